// Direct3D 9 backend: the bodies behind the graphics core's dispatchers that stand on their own:
// default state, clearing, draw screens and render targets, the depth buffer of the draw target,
// reading the screen, draw area, matrices, fog and lights.
#include "RvGraphicsD3D9Internal.h"

#include "RvCLib.h"
#include "RvLog.h"
#include "RvMath.h"
#include "RvModel.h"
#include "RvSystemWin.h"
#include "RvWindow.h"

#include <cstring>

namespace Ruvio {

namespace {

IDirect3DDevice9 *Dev() { return D3D9Api.Device; }

// Each channel is cut to 8 bits and the top byte stays 0: red 255, green 128, blue 0 gives
// 0x00FF8000.
D3DCOLOR BackgroundColour() {
    return ((CurrentDrawState.BackgroundRed & 0xFF) << 16) |
           ((CurrentDrawState.BackgroundGreen & 0xFF) << 8) |
           (CurrentDrawState.BackgroundBlue & 0xFF);
}

// With a sub back buffer, drawing and reading go there, and D3D9FlipScreen copies it to the back
// buffer before presenting.
IDirect3DSurface9 *ScreenSurface() {
    return D3D9Device.SubBackBuffer != nullptr ? D3D9Device.SubBackBuffer : D3D9Device.BackBuffer;
}

// The surface a graph draw screen renders into.
// The surface of one of a graph's texture tiles: its multisample surface, else the level-0
// surface of the face.
IDirect3DSurface9 *GraphSurface(const GRAPH_RECORD *graph, int surfaceIndex, int tileIndex = 0) {
    // Null means that there is nothing to render into: no graph, no source, a tile index out of
    // range or a tile without an object. D3D9DrawScreenSurface and D3D9SelectDrawScreen then fall
    // back to the screen, whereas D3D9LockDrawScreen fails.
    if (graph == nullptr || graph->Source == nullptr || tileIndex < 0 ||
        tileIndex >= graph->Source->TileCount)
        return nullptr;
    D3D9_GRAPH_TEXTURE_OBJECT *o = D3D9GetTileObject(&graph->Source->Tiles[tileIndex]);
    if (o == nullptr) return nullptr;
    if (o->MultiSampleSurface != nullptr) return o->MultiSampleSurface;
    // A face outside 0 to 5 falls back to face 0. The multisample surface above is returned
    // whatever the face, so the face matters again when it is resolved.
    int index = surfaceIndex >= 0 && surfaceIndex < 6 ? surfaceIndex : 0;
    return o->Surfaces[index];
}

// What was drawn into a multisampled graph reaches its texture.
void ResolveGraph(const GRAPH_RECORD *graph, int surfaceIndex) {
    // Works on the first tile and does nothing for a graph without a multisample surface. It is
    // called when a graph stops being a target, so that later sampling sees the finished picture.
    if (graph == nullptr || graph->Source == nullptr || graph->Source->TileCount == 0) return;
    D3D9_GRAPH_TEXTURE_OBJECT *o = D3D9GetTileObject(&graph->Source->Tiles[0]);
    if (o == nullptr || o->MultiSampleSurface == nullptr) return;
    D3D9EndScene();
    D3D9ResolveMultiSampleGraph(&graph->Source->Tiles[0], surfaceIndex);
}

// Brings settings, device and cache into step for the 16 samplers. An address mode of 0, which is
// no valid Direct3D mode, becomes clamp and is written back to the settings; modes already set are
// kept.
void SendSamplerDefaults() {
    DRAW_SETTINGS &s = CurrentDrawState.Settings;
    for (int i = 0; i < 16; ++i) {
        if (s.AddressU[i] == 0) s.AddressU[i] = D3DTADDRESS_CLAMP;
        if (s.AddressV[i] == 0) s.AddressV[i] = D3DTADDRESS_CLAMP;
        if (s.AddressW[i] == 0) s.AddressW[i] = D3DTADDRESS_CLAMP;
        Direct3DDevice9_SetSamplerState(i, D3DSAMP_ADDRESSU, s.AddressU[i]);
        Direct3DDevice9_SetSamplerState(i, D3DSAMP_ADDRESSV, s.AddressV[i]);
        Direct3DDevice9_SetSamplerState(i, D3DSAMP_ADDRESSW, s.AddressW[i]);
        D3D9State.AddressU[i] = s.AddressU[i];
        D3D9State.AddressV[i] = s.AddressV[i];
        D3D9State.AddressW[i] = s.AddressW[i];
        // Rows are the sample modes 0 to 2, columns the magnifying, minifying and mip filters. The
        // anisotropic row uses linear between mip levels because Direct3D 9 has no anisotropic mip
        // filter.
        static const int Filters[3][3] = {
            {D3DTEXF_POINT, D3DTEXF_POINT, D3DTEXF_POINT},
            {D3DTEXF_LINEAR, D3DTEXF_LINEAR, D3DTEXF_LINEAR},
            {D3DTEXF_ANISOTROPIC, D3DTEXF_ANISOTROPIC, D3DTEXF_LINEAR}};
        int mode = D3D9State.SampleMode;
        // Any other mode leaves the cached filters alone and sends them as they are.
        // D3D9InitDefaultDrawState depends on this when it sets mode 3 before the call.
        if (mode >= 0 && mode <= 2) {
            D3D9State.MagFilter[i] = Filters[mode][0];
            D3D9State.MinFilter[i] = Filters[mode][1];
            D3D9State.MipFilter[i] = Filters[mode][2];
        }
        Direct3DDevice9_SetSamplerState(i, D3DSAMP_MAGFILTER, D3D9State.MagFilter[i]);
        Direct3DDevice9_SetSamplerState(i, D3DSAMP_MINFILTER, D3D9State.MinFilter[i]);
        Direct3DDevice9_SetSamplerState(i, D3DSAMP_MIPFILTER, D3D9State.MipFilter[i]);
        D3D9State.Anisotropy[i] = 1;
    }
    D3D9State.AllAnisotropy = 1;
}

// SetRenderState takes a DWORD even for float states, so the bit pattern is passed: 1.0f becomes
// 0x3F800000, where a plain cast would give 1.
DWORD FloatBits(float value) {
    DWORD bits;
    std::memcpy(&bits, &value, sizeof(bits));
    return bits;
}

// Sends the states straight to the device and then writes the cached ones by hand. A value changed
// in the table needs the same change below it, or later comparisons against the cache go wrong.
void SendDefaultRenderStates() {
    struct STATE {
        D3DRENDERSTATETYPE Type;
        DWORD Value;
    } states[] = {
        {D3DRS_CULLMODE, D3DCULL_NONE},      {D3DRS_LIGHTING, TRUE},
        {D3DRS_SHADEMODE, D3DSHADE_FLAT},    {D3DRS_DITHERENABLE, FALSE},
        {D3DRS_SPECULARENABLE, TRUE},        {D3DRS_AMBIENTMATERIALSOURCE, D3DMCS_MATERIAL},
        {D3DRS_NORMALIZENORMALS, TRUE},      {D3DRS_FOGENABLE, FALSE},
        {D3DRS_FOGVERTEXMODE, D3DFOG_NONE},  {D3DRS_FOGCOLOR, 0},
        {D3DRS_FOGSTART, FloatBits(0.0f)},   {D3DRS_FOGEND, FloatBits(1.0f)},
        // Pre-transformed vertices are not clipped to the viewport: the scissor rectangle,
        // which follows the draw area, keeps the draws inside it.
        {D3DRS_SCISSORTESTENABLE, TRUE},
    };
    for (const STATE &s : states) Direct3DDevice9_SetRenderState(s.Type, s.Value);
    D3D9State.CullMode = 0;
    D3D9State.LightingEnable = 1;
    D3D9State.ShadeMode = D3DSHADE_FLAT;
    D3D9State.SpecularEnable = 1;
    D3D9State.FogEnable = 0;
    D3D9State.FogVertexMode = D3DFOG_NONE;
    D3D9State.FogColor = 0;
    D3D9State.FogStart = 0.0f;
    D3D9State.FogEnd = 1.0f;
    // The material is read back from the device, so the cache starts with what is really set
    // there.
    Direct3DDevice9_GetMaterial(&D3D9State.Material);
}

// Is the pixel different from the background colour?
int IsDrawn(int x, int y) {
    int pixel = D3D9ReadScreenPixel(x, y);
    return pixel != -1 && ((uint32_t)pixel & 0xFFFFFF) != BackgroundColour();
}

int ProbePixelCentres() {
    D3D9DrawCircleShape(16, 16, 10, 0xFFFFFF, 1);
    int wrong = IsDrawn(5, 16) || !IsDrawn(26, 16);
    RECT square = {5, 5, 28, 28};
    D3D9ClearScreen(&square);
    return wrong;
}

}  // namespace

// ---------------------------------------------------------------- default state

int D3D9InitDefaultDrawState() {
    // Resets the cached state first and sends it afterwards, so the order matters: the fields must
    // be filled before D3D9ResendCachedState, and the scene is open before D3D9SetupDrawState.
    if (Dev() == nullptr) return -1;
    D3D9InitBatchBuffers();
    // Outside the three filter rows, so SendSamplerDefaults keeps the cached filters.
    D3D9State.SampleMode = 3;
    SendSamplerDefaults();
    SendDefaultRenderStates();
    D3D9State.Viewport = {0, 0, (DWORD)CurrentDrawState.ScreenWidth,
                          (DWORD)CurrentDrawState.ScreenHeight, 0.0f, 1.0f};
    // This only fills the cache; nothing is bound by this line.
    D3D9State.RenderTargets[0] = ScreenSurface();
    std::memset(&D3D9State.Blend, 0, sizeof(D3D9State.Blend));
    D3D9Draw.BlendMode = 0;
    D3D9Draw.DrawTexture = nullptr;
    D3D9Draw.BlendTexture = nullptr;
    D3D9Draw.AlphaTestFunc = -1;
    // Marked dirty together with StateChanged below, so that the blend is set up anew although the
    // cached fields were just zeroed.
    D3D9Draw.BlendDirty = 1;
    D3D9Batch.Colour = 0xFFFFFFFF;
    D3D9Batch.InScene = 0;
    D3D9Batch.Kind = 1;
    D3D9Draw.StateChanged = 1;
    D3D9ResendCachedState();
    D3D9BeginScene();
    D3D9SetupDrawState(0);
    return 0;
}

int D3D9FinishDeviceSetup() {
    if (Dev() == nullptr) return 0;
    D3D9PrepareLayeredScreen();
    D3D9ResendCachedState();
    D3D9Device.PixelCentreX = -0.5f;
    D3D9Device.PixelCentreY = -0.5f;
    D3D9Device.PixelCentreSpare = 0;
    if (ProbePixelCentres()) {
        D3D9Device.PixelCentreX = -0.1f;
        if (ProbePixelCentres()) D3D9Device.PixelCentreX = 0.0f;
    }
    return 0;
}

// ---------------------------------------------------------------- clearing and screens

int D3D9ClearScreen(const RECT *rect) {
    if (Dev() == nullptr) return 0;
    D3D9FlushBeforeStateChange();
    // A window made layered since the last frame gets its screen surface before drawing starts.
    D3D9PrepareLayeredScreen();
    const DRAW_SETTINGS &s = CurrentDrawState.Settings;
    // A clear reaches the real target, also while masked drawing renders into the mask screen.
    IDirect3DSurface9 *mask = D3D9MaskDrawSurface();
    // The mask pointer doubles as a flag: it stays set only if the mask screen was really bound,
    // and then the mask screen is bound again after the clear.
    if (mask != nullptr && D3D9State.RenderTargets[0] == mask)
        D3D9SetRenderTarget(D3D9DrawScreenSurface(), 0);
    else
        mask = nullptr;
    // Direct3D limits a clear to the viewport and, with the scissor test on, to the scissor
    // rectangle. Both are opened to the whole target, or a clear with a small draw area would
    // leave the rest of the target uncleared.
    D3D9SetViewportRect(0, 0, s.DrawTargetWidth, s.DrawTargetHeight);
    RECT whole = {0, 0, s.DrawTargetWidth, s.DrawTargetHeight};
    D3D9SetScissorRect(&whole);
    D3D9BeginScene();
    D3DRECT area;
    if (rect != nullptr) area = {rect->left, rect->top, rect->right, rect->bottom};
    // A count of 0 with a null rectangle clears the whole viewport.
    Direct3DDevice9_Clear(rect != nullptr ? 1 : 0, rect != nullptr ? &area : nullptr,
                          D3DCLEAR_TARGET, BackgroundColour(), 1.0f, 0);
    // A separate call, because Direct3D refuses a clear that names the depth buffer when none is
    // bound; the colour is cleared in any case. Depth goes to 1.0, the far end.
    if (D3D9Device.DepthBuffer != nullptr)
        Direct3DDevice9_Clear(rect != nullptr ? 1 : 0, rect != nullptr ? &area : nullptr,
                              D3DCLEAR_ZBUFFER, 0, 1.0f, 0);
    // Must come before the viewport is restored, since changing target 0 resets the viewport.
    if (mask != nullptr) D3D9SetRenderTarget(mask, 0);
    const RECT &a = s.DrawArea;
    // An empty draw area leaves viewport and scissor rectangle at the whole target.
    if (a.right > a.left && a.bottom > a.top) {
        D3D9SetViewportRect(a.left, a.top, a.right, a.bottom);
        D3D9SetScissorRect(&a);
    }
    return 0;
}

IDirect3DSurface9 *D3D9ScreenSurface() { return ScreenSurface(); }

// The real target, whether or not masking is on. The mask code relies on this to find the surface
// the composite goes to, so the mask screen must never be returned here.
IDirect3DSurface9 *D3D9DrawScreenSurface() {
    const DRAW_SETTINGS &s = CurrentDrawState.Settings;
    IDirect3DSurface9 *surface = GraphSurface(GetGraphRecord(s.DrawScreen, 0), s.SurfaceIndexes[0]);
    return surface != nullptr ? surface : ScreenSurface();
}

// The settings must already describe the new draw screen, because the face and the depth buffer
// are looked up there. The screen being left comes in through previous and previousSurface, which
// is why its face is passed separately.
int D3D9SelectDrawScreen(int, int previousSurface, GRAPH_RECORD *graph, GRAPH_RECORD *previous,
                         void *shadowMap) {
    if (Dev() == nullptr) return -1;
    D3D9FlushBeforeStateChange();
    // The current texture is dropped because the new target may be that same texture, and Direct3D
    // does not allow a texture to be sampled while it is being rendered into.
    if (D3D9Draw.DrawTexture != nullptr || D3D9Draw.Force) {
        D3D9Draw.DrawTexture = nullptr;
        D3D9Draw.TextureDirty = 1;
        D3D9Draw.StateChanged = 1;
    }
    ResolveGraph(previous, previousSurface);
    D3D9_SHADOW_MAP_OBJECTS *map =
        shadowMap != nullptr ? D3D9ShadowMapObjectsOf(static_cast<SHADOW_MAP_RECORD *>(shadowMap))
                             : nullptr;
    // A shadow map brings its own depth surface and returns before the mask is looked at, so
    // drawing into a shadow map is not redirected to the mask screen.
    if (map != nullptr && map->Surface != nullptr) {
        D3D9SetRenderTarget(map->Surface, 0);
        Direct3DDevice9_SetDepthStencilSurface(map->DepthSurface);
        return 0;
    }
    IDirect3DSurface9 *target = GraphSurface(graph, CurrentDrawState.Settings.SurfaceIndexes[0]);
    if (target == nullptr) target = ScreenSurface();
    // While masked drawing is on, drawing goes into the mask screen.
    IDirect3DSurface9 *mask = D3D9MaskDrawSurface();
    D3D9SetRenderTarget(mask != nullptr ? mask : target, 0);
    D3D9BindDrawTargetDepthBuffer();
    return 0;
}

// Serves the extra targets 1 to 7; slot 0 belongs to the draw screen. When a graph is bound, the
// settings of the slot are not written here, while unbinding clears them.
int D3D9BindRenderTarget(int slot, int graphHandle, int surfaceIndex) {
    if (!CurrentDrawState.ShadersAvailable || Dev() == nullptr) return -1;
    if (slot < 1 || slot > 7) return -1;
    D3D9FlushBeforeStateChange();
    if (D3D9Draw.DrawTexture != nullptr || D3D9Draw.Force) {
        D3D9Draw.DrawTexture = nullptr;
        D3D9Draw.TextureDirty = 1;
        D3D9Draw.StateChanged = 1;
    }
    GRAPH_RECORD *graph = GetGraphRecord(graphHandle, 0);
    DRAW_SETTINGS &s = CurrentDrawState.Settings;
    // Finds the graph being replaced through the settings, so they must still name the old one at
    // this point.
    ResolveGraph(GetGraphRecord(s.RenderTargets[slot], 0), s.SurfaceIndexes[slot]);
    if (graph != nullptr) {
        // A graph that cannot be drawn into is refused, and the slot keeps its former target.
        if (graph->Source == nullptr || !graph->Source->Request.Bytes[TFR_DRAWABLE]) return -1;
        D3D9SetRenderTarget(GraphSurface(graph, surfaceIndex), slot);
        return 0;
    }
    s.RenderTargets[slot] = 0;
    s.SurfaceIndexes[slot] = 0;
    D3D9SetRenderTarget(nullptr, slot);
    return 0;
}

// Chooses by the draw screen in the settings: the device's own buffer by default, the shadow map's
// surface for a shadow map, and a graph's own depth surface where it has one.
int D3D9BindDrawTargetDepthBuffer() {
    if (Dev() == nullptr) return -1;
    const DRAW_SETTINGS &s = CurrentDrawState.Settings;
    IDirect3DSurface9 *depth = D3D9Device.DepthBuffer;
    SHADOW_MAP_RECORD *map = GetShadowMapRecord(s.DrawScreen, 0);
    if (map != nullptr) depth = D3D9ShadowMapObjectsOf(map)->DepthSurface;
    GRAPH_RECORD *graph = GetGraphRecord(s.DrawScreen, 0);
    if (graph != nullptr && graph->Source != nullptr && graph->Source->TileCount > 0) {
        D3D9_GRAPH_TEXTURE_OBJECT *o = D3D9GetTileObject(&graph->Source->Tiles[0]);
        // Direct3D needs a depth surface at least as large as the render target. With a 640 by 480
        // buffer, a 1024 by 256 graph without its own depth surface is too wide and gets none, so
        // it is drawn without depth testing.
        if (o != nullptr && o->DepthSurface != nullptr) depth = o->DepthSurface;
        else if (D3D9Device.DepthBufferWidth < graph->Width ||
                 D3D9Device.DepthBufferHeight < graph->Height)
            depth = nullptr;
    }
    Direct3DDevice9_SetDepthStencilSurface(depth);
    return 0;
}

// ---------------------------------------------------------------- reading the screen

int D3D9LockDrawScreen(const RECT *rect, IMAGE_BUFFER *out, int, GRAPH_RECORD *graph,
                       int surfaceIndex, int option, int tileIndex) {
    // Gives access to the pixels of a rectangle, directly or through a copy in system memory.
    // After a return of 0, out->Pixels stays valid until D3D9UnlockDrawScreen, which must follow
    // before the next lock, because the device record holds a single lock.
    if (Dev() == nullptr || rect == nullptr || out == nullptr) return -1;
    D3D9FlushBeforeStateChange();
    D3D9EndScene();
    IDirect3DSurface9 *source =
        graph != nullptr ? GraphSurface(graph, surfaceIndex, tileIndex) : ScreenSurface();
    if (source == nullptr) return -1;
    D3DSURFACE_DESC desc;
    if (FAILED(Direct3DSurface9_GetDesc(source, &desc))) return -1;
    const COLOR_FORMAT *format = D3D9GetColorFormatFromD3DFormat(desc.Format);
    if (format == nullptr) return -1;
    DWORD flags = option ? D3DLOCK_READONLY : 0;
    int w = rect->right - rect->left, h = rect->bottom - rect->top;
    D3DLOCKED_RECT locked;
    // Cleared before either path runs, so that unlocking after a failed lock finds nothing to
    // undo.
    D3D9Device.LockedSurface = nullptr;
    D3D9Device.LockedPoolSurface = nullptr;
    D3D9Device.LockedPoolIndex = -1;
    // The direct lock is tried only for the screen itself and only if the back buffer was set up
    // as lockable. Should it fail, the copying path below takes over.
    if (graph == nullptr && D3D9Device.BackBufferLock &&
        SUCCEEDED(Direct3DSurface9_LockRect(source, &locked, rect, flags))) {
        D3D9Device.LockedSurface = source;
    } else {
        IDirect3DSurface9 *target = nullptr;
        // GetRenderTargetData needs a source without multisampling and a destination of the same
        // size and format. This render target, as large as the rectangle, provides that: the
        // stretch copies the part into it and resolves multisampling on the way.
        if (FAILED(Direct3DDevice9_CreateRenderTarget(w, h, desc.Format, D3DMULTISAMPLE_NONE, 0,
                                                      FALSE, &target)))
            return LogText(L"バックバッファロック用描画可能サーフェスの作成に失敗しました\n");
        int index;
        // Waits for a pool surface rather than failing at once, with window messages handled
        // between tries. A nonzero result of the message pump ends the wait.
        while ((index = D3D9GetPoolSurface(w, h, desc.Format, 0)) < 0) {
            if (PumpMessagesInner() != 0) {
                D3D9ReleaseObject(target);
                return LogText(L"バックバッファロック用システムメモリサーフェスの作成に失敗しました\n");
            }
            Sleep(1);
        }
        IDirect3DSurface9 *staging =
            reinterpret_cast<IDirect3DSurface9 *>(D3D9SurfacePool.Entries[index].Object);
        // The three steps depend on each other, and the first failure stops the chain. The
        // temporary target is then released and the pool surface handed back, so that neither is
        // lost.
        if (FAILED(Direct3DDevice9_StretchRect(source, rect, target, nullptr, D3DTEXF_NONE)) ||
            FAILED(Direct3DDevice9_GetRenderTargetData(target, staging)) ||
            FAILED(Direct3DSurface9_LockRect(staging, &locked, nullptr, flags))) {
            D3D9ReleaseObject(target);
            D3D9ReleasePoolSurface(index, 0);
            return -1;
        }
        // The pixels are in the staging surface by now, so the render target can go while the lock
        // remains.
        D3D9ReleaseObject(target);
        D3D9Device.LockedPoolSurface = staging;
        D3D9Device.LockedPoolIndex = index;
    }
    std::memset(out, 0, sizeof(*out));
    out->Format = *format;
    out->Width = w;
    out->Height = h;
    // The device's pitch, which may exceed width times bytes per pixel; readers must step rows by
    // it.
    out->Pitch = locked.Pitch;
    out->Pixels = locked.pBits;
    return 0;
}

int D3D9UnlockDrawScreen() {
    // The locking path sets one of the two records, and this picks the matching undo. A pool
    // surface goes back to the pool, whereas the locked screen surface is merely unlocked. With no
    // lock held, nothing happens.
    if (D3D9Device.LockedPoolSurface != nullptr) {
        Direct3DSurface9_UnlockRect(D3D9Device.LockedPoolSurface);
        D3D9ReleasePoolSurface(D3D9Device.LockedPoolIndex, 0);
        D3D9Device.LockedPoolSurface = nullptr;
        D3D9Device.LockedPoolIndex = -1;
    } else if (D3D9Device.LockedSurface != nullptr) {
        Direct3DSurface9_UnlockRect(D3D9Device.LockedSurface);
        D3D9Device.LockedSurface = nullptr;
    }
    return 0;
}

int D3D9ReadScreenPixel(int x, int y) {
    if (Dev() == nullptr) return -1;
    RECT rect = {x, y, x + 1, y + 1};
    IMAGE_BUFFER image;
    const DRAW_SETTINGS &s = CurrentDrawState.Settings;
    // The rectangle is checked here because the lock does not clip it to the target.
    if (x < 0 || y < 0 || x >= s.DrawTargetWidth || y >= s.DrawTargetHeight) return -1;
    GRAPH_RECORD *graph = GetGraphRecord(s.DrawScreen, 0);
    if (D3D9LockDrawScreen(&rect, &image, s.DrawScreen, graph, s.SurfaceIndexes[0], 1, 0) != 0)
        return -1;
    uint32_t pixel = 0;
    // Copies at most 4 bytes into a zeroed value, so a 16-bit pixel fills the low half and leaves
    // the high half 0 for the unpacking.
    std::memcpy(&pixel, image.Pixels, image.Format.BytesPerPixel <= 4 ? image.Format.BytesPerPixel : 4);
    int r = 0, g = 0, b = 0, a = 0;
    UnpackColorFormatPixel(&image.Format, pixel, &r, &g, &b, &a);
    D3D9UnlockDrawScreen();
    return (int)(0xFF000000u | ((uint32_t)r << 16) | ((uint32_t)g << 8) | (uint32_t)b);
}

// ---------------------------------------------------------------- draw area, matrices, colour

int D3D9ApplyDrawArea() {
    const RECT &a = CurrentDrawState.Settings.DrawArea;
    // An empty area is refused, leaving viewport, scissor rectangle and projection as they were.
    if (Dev() == nullptr || a.left == a.right || a.top == a.bottom) return -1;
    D3D9SetViewportRect(a.left, a.top, a.right, a.bottom);
    D3D9SetScissorRect(&a);
    // The projection contains the inverse of the area viewport, so it has to be rebuilt whenever
    // the area changes.
    D3D9ApplyProjectionMatrix(&CurrentDrawState.Settings.ProjectionF);
    return 0;
}

int D3D9ApplyProjectionMatrix(const MAT4_F *projection) {
    if (Dev() == nullptr || projection == nullptr) return 0;
    const DRAW_SETTINGS &s = CurrentDrawState.Settings;
    MAT4_F withViewport, product, transposed;
    // If the camera viewport and the area viewport are the same, the two factors cancel out and
    // the plain projection remains. When they differ, the picture keeps its place on the target
    // although the device viewport covers just the draw area.
    MultiplyMat4F(&withViewport, projection, &s.CameraViewportF);
    // The camera viewport leads to draw-area pixels; the inverse of the area viewport brings them
    // back to the device's clip space.
    MultiplyMat4F(&product, &withViewport, &s.AreaViewportInverseF);
    Direct3DDevice9_SetTransform(D3DTS_PROJECTION, reinterpret_cast<const D3DMATRIX *>(&product));
    // The fixed pipeline takes the product as it stands, while the vertex shader constants get it
    // transposed. Both must be updated together, or models drawn with shaders would part from
    // those drawn without.
    TransposeMat4F(&transposed, &product);
    D3D9SetShaderConstants(&D3D9Constants, D3D9_VS_FLOAT, 0, 2, transposed.m, 4, 1);
    return 0;
}

int D3D9ApplyViewMatrix(const MAT4_F *view) { return D3D9SetViewMatrix(view); }

int D3D9ApplyDrawSampleMode(int mode) {
    D3D9SetSampleMode(mode);
    return 0;
}

int D3D9ApplyFogEnable(int enable) {
    D3D9SetFogEnable(enable);
    return 0;
}

int D3D9ApplyFogMode(int mode) {
    D3D9SetFogVertexMode(mode);
    return 0;
}

int D3D9ApplyFogColor(unsigned colour) {
    D3D9SetFogColor(colour);
    return 0;
}

int D3D9ApplyFogRange(float start, float end) {
    D3D9SetFogStartEnd(start, end);
    return 0;
}

int D3D9ApplyLightingEnable(int enable) { return D3D9SetLightingEnable(enable); }

int D3D9ApplyLightEnable(int slot, int enable) { return D3D9SetLightEnable(slot, enable); }

// Translates the engine's light into Direct3D's structure. The type is cast unchanged, so it has
// to use Direct3D's numbers: 1 point, 2 spot, 3 directional.
int D3D9ApplyLightParams(int slot, const LIGHT_PARAMS *params) {
    if (params == nullptr) return -1;
    D3DLIGHT9 light;
    std::memset(&light, 0, sizeof(light));
    light.Type = (D3DLIGHTTYPE)params->Type;
    // The copy length comes from the Direct3D side, so the engine's colours must start with the
    // same four floats: red, green, blue, alpha.
    std::memcpy(&light.Diffuse, &params->Diffuse, sizeof(light.Diffuse));
    std::memcpy(&light.Specular, &params->Specular, sizeof(light.Specular));
    std::memcpy(&light.Ambient, &params->Ambient, sizeof(light.Ambient));
    light.Position = {params->Position.x, params->Position.y, params->Position.z};
    light.Direction = {params->Direction.x, params->Direction.y, params->Direction.z};
    light.Range = params->Range;
    light.Falloff = params->Falloff;
    light.Attenuation0 = params->Attenuation0;
    light.Attenuation1 = params->Attenuation1;
    light.Attenuation2 = params->Attenuation2;
    light.Theta = params->Theta;
    light.Phi = params->Phi;
    return D3D9SetLight(slot, &light);
}

int D3D9SelectBlendGraph(GRAPH_RECORD *graph, int blendType, const int *params) {
    if (Dev() == nullptr) return -1;
    // Uses the first tile alone, and only of a graph held as a hardware texture. Any other graph
    // is treated like no graph: the blend is switched off and the setting becomes -1.
    if (graph != nullptr && graph->Source != nullptr && graph->Source->TileCount > 0 &&
        graph->Source->Request.Bytes[TFR_HARDWARE]) {
        const GRAPH_TEXTURE_TILE &tile = graph->Source->Tiles[0];
        D3D9SetDrawBlendTexture(D3D9GetTileTexture(&tile), tile.TextureWidth, tile.TextureHeight);
        return D3D9SetDrawBlendGraphParams(blendType, params);
    }
    CurrentDrawState.Settings.BlendGraph = -1;
    if (D3D9Draw.BlendTexture != nullptr || D3D9Draw.Force) {
        // Vertices batched so far still need the old blend texture, so they are sent before it is
        // dropped.
        if (!D3D9Draw.Force) D3D9FlushBeforeStateChange();
        D3D9Draw.BlendTexture = nullptr;
        D3D9Draw.BlendDirty = 1;
        D3D9Draw.StateChanged = 1;
    }
    return 0;
}

int D3D9UpdateFrontScreenTimer(int screen) {
    // Other draw screens need no timer, as their contents are presented by an explicit flip.
    if (screen == DRAW_SCREEN_FRONT) WinStartFrontScreenTimer();
    return 0;
}

int D3D9SetDialogBoxMode(int enable) {
    if (Dev() == nullptr) return 0;
    D3D9EndScene();
    Direct3DDevice9_SetDialogBoxMode(enable ? TRUE : FALSE);
    return 0;
}

// ---------------------------------------------------------------- present

int D3D9PrepareSubBackBuffer() {
    // Only full screen asks for the sub back buffer here; a window gets just its layered screen
    // prepared.
    if (!WinIsWindowed()) D3D9CreateSubBackBuffer();
    D3D9PrepareLayeredScreen();
    return 0;
}

namespace {

// A maximised window shows the screen scaled to fit, centred in the client area.
int IsMaximisedFit() {
    const WIN_STATE *win = GetWinState();
    return win->windowed && win->maximised;
}

int ClientWidth() { return GetWinState()->clientRect.right - GetWinState()->clientRect.left; }
int ClientHeight() { return GetWinState()->clientRect.bottom - GetWinState()->clientRect.top; }

}  // namespace

// Where the picture lands in the client area. Outside the maximised case it starts at 0, 0 and has
// the main screen's size times the window scale.
RECT D3D9WindowPresentDestination() {
    int w = 0, h = 0;
    GetMainScreenSize(&w, &h);
    double sx = 1.0, sy = 1.0;
    WinGetWindowScale(&sx, &sy);
    if (!IsMaximisedFit())
        return RECT{0, 0, TruncateDoubleToInt(w * sx), TruncateDoubleToInt(h * sy)};
    int width = TruncateDoubleToInt(CurrentDrawState.ScreenWidth * sx);
    int height = TruncateDoubleToInt(CurrentDrawState.ScreenHeight * sy);
    int cw = ClientWidth(), ch = ClientHeight();
    RECT d;
    // A 640 by 480 screen at scale 2.25 in a 1920 by 1080 client is 1440 by 1080: left is (1920 -
    // 1440) / 2 = 240, top 0, right 1680 and bottom 1080.
    d.left = (cw - width) / 2;
    d.top = (ch - height) / 2;
    d.right = TruncateDoubleToInt(w * sx) + d.left;
    d.bottom = TruncateDoubleToInt(h * sy) + d.top;
    // An edge that falls within a pixel of the client edge is placed on it.
    if (d.left >= -1 && d.left <= 1) d.left = 0;
    if (d.top >= -1 && d.top <= 1) d.top = 0;
    // Truncation can lose a pixel. With a client 1366 wide and a picture 1365 wide, left is 1 / 2
    // = 0 and right 1365, which is moved to 1366 so that no thin border strip remains.
    if (d.right >= cw - 1 && d.right <= cw + 1) d.right = cw;
    if (d.bottom >= ch - 1 && d.bottom <= ch + 1) d.bottom = ch;
    return d;
}

namespace {

// The client area around a fitted picture: painted on the three presents after each request,
// so that the old picture does not stay beside the new one.
void PaintWindowBorders(const RECT &dest) {
    if (!IsMaximisedFit()) return;
    WIN_STATE *win = GetWinState();
    // A new request restarts the count at 3, even if an earlier round is still running.
    if (win->borderRepaintRequest) {
        win->borderRepaintRequest = 0;
        D3D9Device.BorderRepaintCount = 3;
    } else if (D3D9Device.BorderRepaintCount <= 0) {
        return;
    }
    // Counted down before the checks below, so a present on which nothing needs painting uses up
    // its turn as well.
    --D3D9Device.BorderRepaintCount;
    HWND window = WinGetPresentWindow();
    RECT client;
    if (!GetClientRect(window, &client) || EqualRect(&client, &dest)) return;
    HDC dc = GetDC(window);
    if (dc == nullptr) return;
    HBRUSH brush = static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH));
    // The top and bottom strips take the full width and the side strips just the height between
    // them, so the corners are painted once. With a picture from 240 to 1680 in a 1920 by 1080
    // client, the left strip covers 0 to 240, the right one 1680 to 1920, and the other two are
    // skipped.
    RECT strips[4] = {{client.left, client.top, client.right, dest.top},
                      {client.left, dest.bottom, client.right, client.bottom},
                      {client.left, dest.top, dest.left, dest.bottom},
                      {dest.right, dest.top, client.right, dest.bottom}};
    int differs[4] = {dest.top != client.top, dest.bottom != client.bottom,
                      dest.left != client.left, dest.right != client.right};
    for (int i = 0; i < 4; ++i)
        if (differs[i]) FillRect(dc, &strips[i], brush);
    ReleaseDC(window, dc);
}

// Field order and types must match the vertex format given in DrawSubBackBufferQuad: transformed
// position, one colour, one pair of texture coordinates.
struct TRANSFER_VERTEX {
    float X, Y, Z, Rhw;
    uint32_t Diffuse;
    float U, V;
};

// The sub back buffer drawn as one textured quad over the fit rectangle of the back buffer, with
// linear filtering, and every state it touches put back afterwards.
void DrawSubBackBufferQuad(const RECT &source, const RECT &fit) {
    IDirect3DSurface9 *targets[8];
    std::memcpy(targets, D3D9State.RenderTargets, sizeof(targets));
    int mag = D3D9State.MagFilter[0], min = D3D9State.MinFilter[0], zEnable = D3D9State.ZEnable;
    D3DVIEWPORT9 viewport = D3D9State.Viewport;
    RECT scissor = D3D9State.Scissor;
    D3D9SetRenderTarget(D3D9Device.BackBuffer, 0);
    // The extra targets are emptied, since the quad is meant for the back buffer alone and
    // Direct3D wants simultaneous targets to be of one size.
    for (int slot = 1; slot < 8; ++slot) D3D9SetRenderTarget(nullptr, slot);
    // The scissor rectangle follows the draw area, which the fit rectangle may exceed.
    D3DSURFACE_DESC desc;
    std::memset(&desc, 0, sizeof(desc));
    Direct3DSurface9_GetDesc(D3D9Device.BackBuffer, &desc);
    RECT whole = {0, 0, (LONG)desc.Width, (LONG)desc.Height};
    D3D9SetScissorRect(&whole);
    D3D9BeginScene();
    // Sent straight to the device, past the cache. The cached filters therefore keep the engine's
    // values, and the saved copies are sent back after the draw.
    Direct3DDevice9_SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
    Direct3DDevice9_SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_LINEAR);
    D3D9SetZEnable(0);
    D3D9ClearVertexShader(0);
    D3D9ClearPixelShader(0);
    D3D9SetVertexBuffer(nullptr, 0);
    D3D9SetIndexBuffer(nullptr);
    D3D9_CUSTOM_BLEND_DESC d;
    std::memset(&d, 0, sizeof(d));
    d.SrcBlend = d.DestBlend = d.BlendOp = -1;
    d.SrcBlendAlpha = d.DestBlendAlpha = d.BlendOpAlpha = -1;
    d.StageCount = 2;
    // Takes colour and alpha handling from the single texture; the disabled second stage ends the
    // chain.
    d.Stages[0] = {(intptr_t)D3D9Device.SubBackBufferTexture, 0, -1, D3DTA_CURRENT, -1,
                   D3DTOP_SELECTARG1, D3DTA_TEXTURE, -1, D3DTOP_SELECTARG1};
    d.Stages[1] = {0, 0, -1, D3DTA_TEXTURE, 0, D3DTOP_DISABLE, D3DTA_TEXTURE, 0, D3DTOP_DISABLE};
    D3D9SetCustomBlend(&d, 0, 0, 0);
    float tw = (float)D3D9Device.SubBackBufferWidth, th = (float)D3D9Device.SubBackBufferHeight;
    // Moves the corners onto pixel borders, because Direct3D 9 has pixel centres at whole
    // coordinates.
    float l = fit.left - 0.5f, t = fit.top - 0.5f, r = fit.right - 0.5f, b = fit.bottom - 0.5f;
    // Divided by the size of the texture, which need not equal the part of it named by source.
    float u0 = source.left / tw, v0 = source.top / th;
    float u1 = source.right / tw, v1 = source.bottom / th;
    TRANSFER_VERTEX v[4] = {{l, t, 0, 1, 0xFFFFFFFF, u0, v0},
                            {r, t, 0, 1, 0xFFFFFFFF, u1, v0},
                            {l, b, 0, 1, 0xFFFFFFFF, u0, v1},
                            {r, b, 0, 1, 0xFFFFFFFF, u1, v1}};
    D3D9SetFVF(D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX1);
    Direct3DDevice9_DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof(TRANSFER_VERTEX));
    D3D9EndScene();
    // Targets go back first: rebinding slot 0 resets the viewport and would undo a viewport
    // restored earlier.
    for (int slot = 0; slot < 8; ++slot) D3D9SetRenderTarget(targets[slot], slot);
    Direct3DDevice9_SetSamplerState(0, D3DSAMP_MAGFILTER, mag);
    Direct3DDevice9_SetSamplerState(0, D3DSAMP_MINFILTER, min);
    D3D9SetZEnable(zEnable);
    D3D9SetScissorRect(&scissor);
    int force = D3D9Draw.Force;
    // The cached viewport may equal the saved one although the device's was reset by the target
    // change. Force makes the call go through all the same, and its former value is put back
    // afterwards.
    D3D9Draw.Force = 1;
    D3D9SetViewport(&viewport);
    D3D9Draw.Force = force;
}

// A device whose Present does not wait for the vertical blank would let the frame rate run
// free: three flips in a row sooner than the refresh period mark the device as one that never
// waits, and from then on the engine waits for the blank itself after every flip. A repaint of
// the front screen is neither paced nor counted: coming between two flips, it would make a
// device that waits look like one that does not.
void PaceAfterPresent(uint64_t presentStart) {
    if (CurrentDrawState.RefreshInProgress) return;
    static uint64_t lastPresent = 0;
    static int earlyPresents = 0;
    uint64_t now = GetMicrosecondCount(0);
    // A rate of 0 or less counts as 60, which also avoids a division by zero. At 60 the period is
    // 16666 microseconds, and a flip counts as early when it comes less than 14999 after the last.
    uint64_t period = 1000000 / (uint64_t)(GetPresentPacingRate() > 0 ? GetPresentPacingRate() : 60);
    // A Present that returns within half a millisecond cannot have waited for the blank this time,
    // although one such case does not mark the device.
    int quick = now - presentStart < 500;
    // One flip that is not early sets the count back to 0, so three in a row are needed. The mark
    // itself is not taken back here.
    earlyPresents = now - lastPresent < period * 9 / 10 ? earlyPresents + 1 : 0;
    // Taken before the wait below, so the time spent waiting counts towards the next interval.
    lastPresent = now;
    if (earlyPresents >= 3) D3D9Device.PresentDoesNotWait = 1;
    if (!CurrentDrawState.NoVSync &&
        ((quick && WinGetRunWhileInactive()) || D3D9Device.PresentDoesNotWait))
        WinWaitVSync();
}

}  // namespace

// The source must not be null here: the quad path reads it directly. The fit rectangle is computed
// afresh on each call, so it follows changes of screen or resolution mode.
int D3D9TransferSubBackBuffer(const RECT *source) {
    if (Dev() == nullptr || D3D9Device.SubBackBuffer == nullptr) return -1;
    ComputeFullScreenFitRect();
    const RECT fit = CurrentDrawState.FitRect;
    // Without a texture the buffer cannot be sampled and a stretch copy has to do. Linear
    // filtering is asked for only where the device reports it for magnifying stretches; otherwise
    // points are used.
    if (D3D9Device.SubBackBufferTexture == nullptr) {
        D3DTEXTUREFILTERTYPE filter =
            (D3D9Device.Caps.StretchRectFilterCaps & D3DPTFILTERCAPS_MAGFLINEAR) ? D3DTEXF_LINEAR
                                                                                : D3DTEXF_POINT;
        HRESULT hr = Direct3DDevice9_StretchRect(D3D9Device.SubBackBuffer, source,
                                                 D3D9Device.BackBuffer, &fit, filter);
        if (FAILED(hr))
            return LogFormatUtf16(L"Direct3DDevice9 StretchRect 失敗 箇所３ 戻り値 0x%08x",
                                  (unsigned)hr);
        return 0;
    }
    DrawSubBackBufferQuad(*source, fit);
    return 0;
}

// Sends what is pending, closes the scene, brings the sub back buffer into the back buffer and
// presents. Pending draws must go first, or they would miss this frame.
int D3D9FlipScreen() {
    int w = CurrentDrawState.ScreenWidth, h = CurrentDrawState.ScreenHeight;
    int windowed = WinIsWindowed();
    RECT source = {0, 0, w, h};
    RECT dest = windowed ? D3D9WindowPresentDestination() : source;
    D3D9FlushVertexBatch(0);
    FlushPendingModelDraw();
    D3D9EndScene();
    // The doubled mode presents the top left 320 by 240 pixels at twice the size and ignores the
    // window scale computed above.
    if (windowed && CurrentDrawState.Doubling320x240) source = {0, 0, 320, 240}, dest = {0, 0, 640, 480};
    if (D3D9Device.SubBackBuffer != nullptr) {
        RECT whole = {0, 0, w, h};
        // Full screen with a resolution mode other than 1 goes through the fit rectangle. In a
        // window, or in mode 1, the picture is copied to the whole back buffer, and scaling in a
        // window is left to Present.
        if (!windowed && CurrentDrawState.EffectiveResolutionMode != 1) {
            if (D3D9TransferSubBackBuffer(&whole) != 0)
                return LogTextUtf16(L"サブバックバッファの内容をバックバッファへ転送する処理が失敗しました");
        } else {
            HRESULT hr = Direct3DDevice9_StretchRect(D3D9Device.SubBackBuffer, &whole,
                                                     D3D9Device.BackBuffer, nullptr, D3DTEXF_NONE);
            if (FAILED(hr))
                return LogFormatUtf16(
                    windowed ? L"Direct3DDevice9 StretchRect 失敗 箇所１ 戻り値 0x%08x"
                             : L"Direct3DDevice9 StretchRect 失敗 箇所２ 戻り値 0x%08x",
                    (unsigned)hr);
        }
    }
    // With no swap chain there is nothing to show, and the flip still counts as done.
    if (D3D9Api.SwapChain == nullptr) return 0;
    // Taken after the transfer, so that PaceAfterPresent measures Present alone.
    uint64_t start = GetMicrosecondCount(0);
    HRESULT hr = windowed ? D3D9Api.SwapChain->Present(&source, &dest, WinGetPresentWindow(),
                                                        nullptr, 0)
                          : D3D9Api.SwapChain->Present(nullptr, nullptr, WinGetPresentWindow(),
                                                        nullptr, 0);
    if (FAILED(hr)) return -1;
    // Painted after Present and only if it succeeded, because the strips are drawn with GDI on the
    // window and not into the back buffer.
    if (windowed) PaintWindowBorders(dest);
    PaceAfterPresent(start);
    return 0;
}

int D3D9PresentScreen() {
    if (Dev() == nullptr) return -1;
    if (!WinIsWindowed() &&
        !(CurrentDrawState.EffectiveResolutionMode == 1))
        D3D9CreateSubBackBuffer();
    // A layered window is shown by its own path and skips the swap chain, the border painting and
    // the pacing of D3D9FlipScreen.
    int result = WinIsLayeredWindow() ? D3D9PresentToLayeredWindow() : D3D9FlipScreen();
    // The front screen timer is restarted only after a successful present.
    if (result == 0) WinRestartFrontScreenTimerAfterFlip();
    return result;
}

}  // namespace Ruvio
