// Direct3D 9 backend: device rebuild. The device is never reset: a lost device or a mode change
// tears it down and builds a new one, then every device object is made again from what the
// engine keeps in system memory.
#include "RvGraphicsD3D9Internal.h"

#include "RvInput.h"
#include "RvLog.h"
#include "RvMask.h"
#include "RvMemImg.h"
#include "RvModel.h"
#include "RvSystemWin.h"
#include "RvWindow.h"

namespace Ruvio {

namespace {

template <class F> void ForEachGraphSource(F f) {
    for (int index = 0; index < GRAPH_MAX_COUNT; ++index) {
        int handle = GetGraphHandleAtIndex(index);
        if (handle == -1) continue;
        GRAPH_RECORD *graph = GetGraphRecord(handle, 1);
        if (graph != nullptr && graph->Source != nullptr) f(graph);
    }
}

void ReleasePoolObjects(D3D9_STAGING_POOL *pool) {
    for (auto &e : pool->Entries)
        if (e.Used) D3D9ReleaseObject(e.Object);
}

void RecreatePoolObjects(D3D9_STAGING_POOL *pool, int textures) {
    for (auto &e : pool->Entries) {
        if (!e.Used) continue;
        if (textures) D3D9CreatePoolTextureObject(&e, 0);
        else D3D9CreatePoolSurfaceObject(&e, 0);
    }
}

}  // namespace

int D3D9ReleaseHandleResources() {
    ForEachGraphSource([](GRAPH_RECORD *graph) { D3D9ReleaseGraphTextures(graph->Source); });
    D3D9ReleaseUserHandleObjects();
    ReleasePoolObjects(&D3D9TexturePool);
    ReleasePoolObjects(&D3D9SurfacePool);
    return 0;
}

int D3D9ShutdownDevice() {
    D3D9ReleaseMaskSurfaces();
    D3D9ReleaseVertexDeclarations();
    D3D9ReleaseBaseShaders();
    D3D9ReleaseObject(D3D9Device.DepthBuffer);
    D3D9ReleaseObject(D3D9Device.SubBackBuffer);
    D3D9ReleaseObject(D3D9Device.SubBackBufferTexture);
    D3D9ReleaseObject(D3D9Device.BackBuffer);
    D3D9ReleaseObject(D3D9Device.FullBrightnessLut);
    D3D9Draw.DrawTexture = nullptr;
    D3D9Draw.BlendTexture = nullptr;
    D3D9ForgetObjectBindings();
    D3D9ReleaseDevice();
    D3D9Batch.InScene = 0;
    D3D9Batch.Count = 0;
    D3D9ReleaseDirect3DObject();
    WinReleaseDirectDraw();
    D3D9UnloadDll();
    return 0;
}

int D3D9ReleaseDeviceResources() {
    ReleaseAllModelVertexBuffers();
    ReleaseMaskSurfaces();
    D3D9ReleaseHandleResources();
    D3D9ShutdownDevice();
    return 0;
}

int D3D9RecreateDeviceResources() {
    RecreatePoolObjects(&D3D9TexturePool, 1);
    RecreatePoolObjects(&D3D9SurfacePool, 0);
    ForEachGraphSource([](GRAPH_RECORD *graph) { HwCreateGraphTextures(graph->Source, 0); });
    D3D9RecreateUserHandleObjects();
    return 0;
}

int D3D9TerminateGraphicsDevice() {
    D3D9ReleaseStagingPools();
    D3D9ShutdownDevice();
    D3D9ReleaseShaderPackages();
    D3D9FreeSpareTileObjects();
    return 0;
}

int D3D9RebuildDevice(int changeMode, int width, int height, int colorBits, int refreshRate) {
    DRAW_SETTINGS &s = CurrentDrawState.Settings;
    D3D9ReleaseDeviceResources();
    if (changeMode == 1) {
        StoreScreenSize(width, height);
        CurrentDrawState.RefreshRate = refreshRate;
        CurrentDrawState.ColorBits = colorBits;
        SetMemImgScreen32Bit(colorBits == 32);
    }
    CurrentDrawState.EffectiveResolutionMode = CurrentDrawState.FullScreenResolutionMode;
    if (D3D9InitDevice() != 0) return 0;
    D3D9RecreateDeviceResources();
    RestoreMaskScreen();
    MAT4_D view = s.View, projection = s.Projection, viewport = s.CameraViewport;
    RECT area = s.DrawArea;
    D3D9InitBatchBuffers();
    GRAPH_RECORD *graph = GetGraphRecord(s.DrawScreen, 0);
    D3D9SelectDrawScreen(s.DrawScreen, s.SurfaceIndexes[0], graph, nullptr, nullptr);
    D3D9ApplyInitialDeviceState();
    DeleteDiscardOnRestoreGraphs();
    ReloadGraphicsResources();
    D3D9ResendCachedState();
    s.ReapplyAllLights = 1;
    if (changeMode == 0) {
        SetDrawAreaRect(area.left, area.top, area.right, area.bottom);
        MAT4_D world = s.World;
        SetWorldMatrixD(&world);
        SetViewMatrixD(&view);
        SetUserProjectionMatrix(&projection);
        SetViewportMatrixD(&viewport);
    }
    CreateAllModelVertexBuffers(nullptr);
    return 0;
}

int D3D9CheckDeviceLost() {
    if (D3D9Api.Device == nullptr) return 0;
    D3D9EndScene();
    if (Direct3DDevice9_TestCooperativeLevel() != 0) return RebuildGraphicsDevice();
    return 0;
}

}  // namespace Ruvio
