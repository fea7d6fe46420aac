// Direct3D 9 backend: device rebuild. The device is never reset: a lost device or a mode change
// tears it down and builds a new one, then every device object is made again from what the
// engine keeps in system memory.
#include "RvGraphicsD3D9Internal.h"

#include "RvInput.h"
#include "RvLog.h"
#include "RvMask.h"
#include "RvMemImg.h"
#include "RvModel.h"
#include "RvMovie.h"
#include "RvSystemWin.h"
#include "RvWindow.h"

namespace Ruvio {

namespace {

// Walks the handle table by index and skips free slots, marked by handle -1. Since f is only
// called with a non-null Source, callbacks may dereference it unchecked.
template <class F> void ForEachGraphSource(F f) {
    for (int index = 0; index < GRAPH_MAX_COUNT; ++index) {
        int handle = GetGraphHandleAtIndex(index);
        if (handle == -1) continue;
        GRAPH_RECORD *graph = GetGraphRecord(handle, 1);
        if (graph != nullptr && graph->Source != nullptr) f(graph);
    }
}

// Before the device objects go: a loader still working on a graph finishes first (its device
// calls are served meanwhile), and a movie's YUV surface is marked lost.
void ReleaseGraphObjects() {
    for (int index = 0; index < GRAPH_MAX_COUNT; ++index) {
        int handle = GetGraphHandleAtIndex(index);
        if (handle == -1) continue;
        WaitUntilHandleLoaded(handle);
        // The record is fetched after the wait, so it shows the state the loader left behind; a
        // record that is gone by then is skipped.
        GRAPH_RECORD *graph = GetGraphRecord(handle, 1);
        if (graph == nullptr) continue;
        if (graph->Source != nullptr) D3D9ReleaseGraphTextures(graph->Source);
        // Tested apart from Source, so a movie's surface is marked even when its graph has no
        // textures to release.
        if (graph->MovieHandle != -1) MarkMovieSurfaceLost(graph->MovieHandle);
    }
}

// Used stays set on the entries, which is how RecreatePoolObjects later knows which ones to build
// again.
void ReleasePoolObjects(D3D9_STAGING_POOL *pool) {
    for (auto &e : pool->Entries)
        if (e.Used) D3D9ReleaseObject(e.Object);
}

// The flag must match the pool: 1 makes texture objects, 0 plain surface objects.
void RecreatePoolObjects(D3D9_STAGING_POOL *pool, int textures) {
    for (auto &e : pool->Entries) {
        if (!e.Used) continue;
        if (textures) D3D9CreatePoolTextureObject(&e, 0);
        else D3D9CreatePoolSurfaceObject(&e, 0);
    }
}

}  // namespace

int D3D9ReleaseHandleResources() {
    ReleaseGraphObjects();
    D3D9ReleaseUserHandleObjects();
    ReleasePoolObjects(&D3D9TexturePool);
    ReleasePoolObjects(&D3D9SurfacePool);
    return 0;
}

// Goes from the inside out: objects made by the device, the device, the Direct3D object, and the
// DLL last, because each release runs code inside it.
int D3D9ShutdownDevice() {
    D3D9ReleaseMaskSurfaces();
    D3D9ReleaseVertexDeclarations();
    D3D9ReleaseBaseShaders();
    D3D9ReleaseObject(D3D9Device.DepthBuffer);
    D3D9ReleaseObject(D3D9Device.SubBackBuffer);
    D3D9ReleaseObject(D3D9Device.SubBackBufferTexture);
    D3D9ReleaseObject(D3D9Device.BackBuffer);
    D3D9ReleaseObject(D3D9Device.FullBrightnessLut);
    // Cached pointers and bindings are dropped so that no later comparison or draw uses an object
    // of the old device.
    D3D9Draw.DrawTexture = nullptr;
    D3D9Draw.BlendTexture = nullptr;
    D3D9ForgetObjectBindings();
    D3D9ReleaseDevice();
    // Queued vertices are discarded, not flushed, as the device that would draw them is gone.
    D3D9Batch.InScene = 0;
    D3D9Batch.Count = 0;
    D3D9ReleaseDirect3DObject();
    WinReleaseDirectDraw();
    D3D9UnloadDll();
    return 0;
}

// Everything that belongs to the device is released before the device itself is shut down.
int D3D9ReleaseDeviceResources() {
    ReleaseAllModelVertexBuffers();
    ReleaseMaskSurfaces();
    D3D9ReleaseHandleResources();
    D3D9ShutdownDevice();
    return 0;
}

// Counterpart of D3D9ReleaseHandleResources; model vertex buffers and the mask screen are restored
// by D3D9RebuildDevice.
int D3D9RecreateDeviceResources() {
    RecreatePoolObjects(&D3D9TexturePool, 1);
    RecreatePoolObjects(&D3D9SurfacePool, 0);
    ForEachGraphSource([](GRAPH_RECORD *graph) { HwCreateGraphTextures(graph->Source, 0); });
    D3D9RecreateUserHandleObjects();
    return 0;
}

// Final teardown: unlike a rebuild, it also gives up the staging pools, shader packages and spare
// tile objects, since nothing will be recreated from them.
int D3D9TerminateGraphicsDevice() {
    D3D9ReleaseStagingPools();
    D3D9ShutdownDevice();
    D3D9ReleaseShaderPackages();
    D3D9FreeSpareTileObjects();
    return 0;
}

// The size, colour and refresh arguments count only when changeMode is 1; otherwise input is
// restarted. AfterRebuild runs only once a new device exists.
int D3D9RebuildDevice(int changeMode, int width, int height, int colorBits, int refreshRate) {
    DRAW_SETTINGS &s = CurrentDrawState.Settings;
    const D3D9_DEVICE_SETTINGS &settings = D3D9Settings;
    if (settings.BeforeRebuild != nullptr) settings.BeforeRebuild(settings.BeforeRebuildData);
    int noGraphics = IsNoGraphicsMode();
    if (!noGraphics) D3D9ReleaseDeviceResources();
    if (changeMode == 1) {
        // Stored before D3D9InitDevice so the new device starts from the new mode; a colorBits of
        // 32 turns the 32-bit screen flag on, 16 turns it off.
        StoreScreenSize(width, height);
        CurrentDrawState.RefreshRate = refreshRate;
        CurrentDrawState.ColorBits = colorBits;
        SetMemImgScreen32Bit(colorBits == 32);
    } else {
        TerminateInputSystem();
        InitInputSystem();
    }
    if (noGraphics) return 0;
    CurrentDrawState.EffectiveResolutionMode = CurrentDrawState.FullScreenResolutionMode;
    if (D3D9InitDevice() != 0) return 0;
    D3D9RecreateDeviceResources();
    RestoreMaskScreen();
    // Copied before the setup, reload and callback below, so nothing they do to the camera or draw
    // area reaches the values put back at the end.
    MAT4_D view = s.View, projection = s.Projection, viewport = s.CameraViewport;
    RECT area = s.DrawArea;
    D3D9InitBatchBuffers();
    // Render target 0 is bound by the backend itself: the core's screen selection would present
    // and reset the camera before the device has its state back.
    GRAPH_RECORD *graph = GetGraphRecord(s.DrawScreen, 0);
    D3D9SelectDrawScreen(s.DrawScreen, s.SurfaceIndexes[0], graph, nullptr, nullptr);
    D3D9ApplyInitialDeviceState();
    DeleteDiscardOnRestoreGraphs();
    ReloadGraphicsResources();
    if (settings.AfterRebuild != nullptr) settings.AfterRebuild(settings.AfterRebuildData);
    D3D9ResendCachedState();
    CreateAllModelVertexBuffers(nullptr);
    // A new device holds no lights, so they are flagged to be sent again.
    s.ReapplyAllLights = 1;
    // After a mode change the saved area and camera are not put back, as they were set for the
    // previous screen.
    if (changeMode == 0) {
        SetDrawAreaRect(area.left, area.top, area.right, area.bottom);
        MAT4_D world = s.World;
        SetWorldMatrixD(&world);
        SetViewMatrixD(&view);
        SetUserProjectionMatrix(&projection);
        SetViewportMatrixD(&viewport);
    }
    // Slot 0 was bound above, so the loop starts at 1 and does nothing when there is only one
    // render target.
    int slots = CurrentDrawState.RenderTargetCount < RENDER_TARGET_SLOTS
                    ? CurrentDrawState.RenderTargetCount
                    : RENDER_TARGET_SLOTS;
    for (int slot = 1; slot < slots; ++slot)
        BindRenderTarget(slot, s.RenderTargets[slot], s.SurfaceIndexes[slot]);
    return 0;
}

// Any result but D3D_OK, whether the device is still lost or ready for a reset, leads to a full
// rebuild. Without a device there is nothing to test and 0 is returned.
int D3D9CheckDeviceLost() {
    if (D3D9Api.Device == nullptr) return 0;
    D3D9EndScene();
    if (Direct3DDevice9_TestCooperativeLevel() != 0) return RebuildGraphicsDevice();
    return 0;
}

}  // namespace Ruvio
