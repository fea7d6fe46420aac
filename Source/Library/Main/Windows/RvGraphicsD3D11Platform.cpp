// Direct3D 11 backend: the bodies behind the graphics core's hardware dispatchers that are not
// texture or batch work (clear, draw-screen and render-target choice, draw area, draw colour,
// fog and light switches), and the screen flip.
#include "RvGraphicsD3D11Internal.h"

#include "RvLog.h"
#include "RvModel.h"
#include "RvWindow.h"

#include <cstring>

namespace Ruvio {

namespace {

// The first tile of a graph that can be drawn into, or null.
D3D11_TEXTURE_OBJECT *TargetObjectOf(GRAPH_RECORD *graph) {
    // Whether the graph was made for drawing is not tested here. D3D11BindRenderTarget checks that
    // itself, and D3D11SelectBlendGraph uses this for a texture it only reads. A result other than
    // null also proves that graph and graph->Source are not null, which callers rely on.
    if (graph == nullptr || graph->Source == nullptr || graph->Source->TileCount <= 0) return nullptr;
    return TileObject(&graph->Source->Tiles[0]);
}

// Indexes outside 0 to 5 and faces without a view use face 0, as for the mask's real target.
ID3D11RenderTargetView *TargetViewOf(D3D11_TEXTURE_OBJECT *object, int surfaceIndex) {
    int face = surfaceIndex >= 0 && surfaceIndex < 6 ? surfaceIndex : 0;
    return object->TargetViews[face] != nullptr ? object->TargetViews[face] : object->TargetViews[0];
}

}  // namespace

// A multisampled texture cannot be read like a plain one, so its samples are merged into
// object->Texture when drawing moves to another target. Without a multisample texture, drawing
// went straight into Texture and nothing is done. The source is read only past that test, so
// object may be null.
void D3D11ResolveGraphTexture(D3D11_TEXTURE_OBJECT *object, const GRAPH_SOURCE *source,
                              int surfaceIndex) {
    if (object == nullptr || object->MultisampleTexture == nullptr) return;
    D3D11DeviceContext_ResolveSubresource(object->Texture, (UINT)surfaceIndex,
                                          object->MultisampleTexture, (UINT)surfaceIndex,
                                          D3D11Dev.Formats[source->TextureFormat]);
}

// ---------------------------------------------------------------- clear and targets

int D3D11ClearScreen(const RECT *) {
    // The rectangle is ignored: a view is cleared whole, whatever the draw area. Colour parts go
    // from 0-255 to 0-1, so 128 becomes about 0.502, and alpha is cleared to 0.
    if (!D3D11IsDeviceValid()) return 0;
    const float colour[4] = {CurrentDrawState.BackgroundRed / 255.0f,
                             CurrentDrawState.BackgroundGreen / 255.0f,
                             CurrentDrawState.BackgroundBlue / 255.0f, 0.0f};
    // A count of 0 still clears one target, and the count is capped at the number of slots. Slot 0
    // without a view stands for the main screen; other empty slots are skipped.
    int targets = CurrentDrawState.RenderTargetCount > 0 ? CurrentDrawState.RenderTargetCount : 1;
    for (int n = 0; n < targets && n < RENDER_TARGET_SLOTS; ++n) {
        ID3D11RenderTargetView *view = D3D11State.Targets[n].View;
        if (n == 0 && view == nullptr) {
            ID3D11Texture2D *texture = nullptr;
            D3D11GetScreenTarget(&texture, &view, nullptr);
        }
        if (view == nullptr) continue;
        // Drawing still waiting in the batch was ordered before the clear, so it has to reach the
        // target first or it would appear on top of the cleared screen.
        D3D11FlushPending();
        D3D11DeviceContext_ClearRenderTargetView(view, colour);
    }
    // Depth is reset to 1.0, the far end of the viewport's depth range set in D3D11ApplyDrawArea.
    if (D3D11State.DepthView != nullptr)
        D3D11DeviceContext_ClearDepthStencilView(D3D11State.DepthView, D3D11_CLEAR_DEPTH, 1.0f, 0);
    return 0;
}

int D3D11SelectDrawScreen(int, int, GRAPH_RECORD *newGraph, GRAPH_RECORD *previousGraph, void *) {
    if (!D3D11IsDeviceValid()) return -1;
    const DRAW_SETTINGS &s = CurrentDrawState.Settings;
    // Pending drawing belongs to the old target and must go out before the resolve below, which
    // would otherwise miss it.
    D3D11FlushPending();
    D3D11ClearDrawTexture();
    // Direct3D 11 does not allow one texture to be shader input and render target at the same
    // time. Emptying the resource slots lets a graph that was just drawn from become the draw
    // screen.
    ID3D11ShaderResourceView *none[D3D11_PS_RESOURCE_SLOTS] = {};
    D3D11SetPSShaderResources(0, D3D11_PS_RESOURCE_SLOTS, none);
    if (previousGraph != nullptr && previousGraph->Source != nullptr)
        D3D11ResolveGraphTexture(TargetObjectOf(previousGraph), previousGraph->Source,
                                 s.SurfaceIndexes[0]);
    D3D11_TEXTURE_OBJECT *object = TargetObjectOf(newGraph);
    ID3D11Texture2D *maskTexture = nullptr;
    ID3D11RenderTargetView *maskView = nullptr;
    // The mask texture comes before the chosen graph; D3D11EndMaskedDraw later copies the result
    // to that graph. Without mask or graph the target is the main screen.
    if (D3D11MaskScreenTarget(&maskTexture, &maskView)) {
        D3D11SetRenderTarget(maskTexture, maskView, 0);
    } else if (object != nullptr && object->Texture != nullptr) {
        D3D11SetRenderTarget(object->Texture, TargetViewOf(object, s.SurfaceIndexes[0]), 0);
    } else {
        ID3D11Texture2D *texture = nullptr;
        ID3D11RenderTargetView *view = nullptr;
        D3D11GetScreenTarget(&texture, &view, nullptr);
        D3D11SetRenderTarget(texture, view, 0);
    }
    D3D11BindDrawTargetDepthBuffer();
    return 0;
}

// Binds one of several targets for shader drawing. A handle without a graph means the main screen
// for slot 0 and an empty slot for the others. Slot and device are checked before anything is
// flushed or changed.
int D3D11BindRenderTarget(int slot, int graphHandle, int surfaceIndex) {
    if (!CurrentDrawState.ShadersAvailable || !D3D11IsDeviceValid()) return -1;
    if (slot < 0 || slot >= RENDER_TARGET_SLOTS) return -1;
    DRAW_SETTINGS &s = CurrentDrawState.Settings;
    D3D11FlushPending();
    D3D11ClearDrawTexture();
    // The graph leaving the slot is resolved first, while s.RenderTargets and s.SurfaceIndexes
    // still describe it.
    GRAPH_RECORD *current = GetGraphRecord(s.RenderTargets[slot], 0);
    if (current != nullptr && current->Source != nullptr)
        D3D11ResolveGraphTexture(TargetObjectOf(current), current->Source,
                                 s.SurfaceIndexes[slot]);
    GRAPH_RECORD *graph = GetGraphRecord(graphHandle, 0);
    if (graph != nullptr) {
        D3D11_TEXTURE_OBJECT *object = TargetObjectOf(graph);
        // The null test has to stand first: a null object is what guards the read through
        // graph->Source. A graph not made drawable is refused, and the slot keeps the target it
        // had.
        if (object == nullptr || !graph->Source->Request.Bytes[TFR_DRAWABLE]) return -1;
        D3D11SetRenderTarget(object->Texture, TargetViewOf(object, surfaceIndex), (unsigned)slot);
        return 0;
    }
    if (slot == 0) {
        ID3D11Texture2D *texture = nullptr;
        ID3D11RenderTargetView *view = nullptr;
        D3D11GetScreenTarget(&texture, &view, nullptr);
        D3D11SetRenderTarget(texture, view, 0);
        return 0;
    }
    s.RenderTargets[slot] = 0;
    s.SurfaceIndexes[slot] = 0;
    D3D11SetRenderTarget(nullptr, nullptr, (unsigned)slot);
    return 0;
}

// Picks depth in order of preference: the chosen depth graph if it covers the target, then the
// target's own depth, then the device's shared one, then none. For a 640x480 target a 512x512
// depth graph is passed over, because 512 is less than 640.
int D3D11BindDrawTargetDepthBuffer() {
    if (!D3D11IsDeviceValid()) return -1;
    const DRAW_SETTINGS &s = CurrentDrawState.Settings;
    GRAPH_RECORD *target = GetGraphRecord(s.DrawScreen, 0);
    GRAPH_RECORD *depth = GetGraphRecord(s.DepthGraph, 0);
    D3D11_TEXTURE_OBJECT *t = TargetObjectOf(target), *d = TargetObjectOf(depth);
    ID3D11Texture2D *texture = D3D11Dev.DepthTexture;
    ID3D11DepthStencilView *view = D3D11Dev.DepthView;
    if (t != nullptr) {
        if (d != nullptr && d->DepthView != nullptr && depth->Width >= target->Width &&
            depth->Height >= target->Height) {
            texture = d->DepthTexture, view = d->DepthView;
        } else if (t->DepthView != nullptr) {
            // A size test is not needed here, since this depth texture belongs to the same tile as
            // the target.
            texture = t->DepthTexture, view = t->DepthView;
        } else if (target->Source->Tiles[0].TextureWidth > D3D11Dev.DepthWidth ||
                   target->Source->Tiles[0].TextureHeight > D3D11Dev.DepthHeight) {
            // The shared depth buffer is too small for this target, so drawing goes on without
            // depth. The tile's texture size is compared, which may differ from the graph's own
            // size.
            texture = nullptr, view = nullptr;
        }
    } else if (d != nullptr && d->DepthView != nullptr &&
               depth->Width >= CurrentDrawState.ScreenWidth &&
               depth->Height >= CurrentDrawState.ScreenHeight) {
        // On the main screen a depth graph must cover the whole screen, or the device's own depth
        // buffer stays in use.
        texture = d->DepthTexture, view = d->DepthView;
    }
    return D3D11SetDepthStencilView(texture, view);
}

// Sets the second texture that drawing is blended with. A null graph, or one whose texture is not
// a hardware one, ends blending and stores -1 as the blend graph.
int D3D11SelectBlendGraph(GRAPH_RECORD *blendGraph, int blendType, const int *params) {
    if (!D3D11IsDeviceValid()) return -1;
    D3D11_TEXTURE_OBJECT *object = TargetObjectOf(blendGraph);
    if (object != nullptr && blendGraph->Source->Request.Bytes[TFR_HARDWARE]) {
        const GRAPH_TEXTURE_TILE &tile = blendGraph->Source->Tiles[0];
        D3D11SetDrawBlendTexture(object->Texture, object->View, tile.TextureWidth,
                                 tile.TextureHeight);
        D3D11SetDrawBlendGraphParams(blendType, params);
        return 0;
    }
    CurrentDrawState.Settings.BlendGraph = -1;
    D3D11_DRAW_PARAMS &d = D3D11Draw;
    // With no blend texture set there is nothing to undo, so the batch is not broken up. While
    // Force is on, the flush is left out and the state is marked changed anyway.
    if (d.BlendTexture != nullptr || d.Force) {
        if (!d.Force) D3D11FlushPending();
        d.BlendTexture = nullptr;
        d.BlendTextureView = nullptr;
        d.ChoiceDirty = 1;
        d.StateChanged = 1;
    }
    return 0;
}

// ---------------------------------------------------------------- draw area and colour

int D3D11UpdateProjectionConstants() {
    // The order matters: projection first, then the camera viewport to pixel positions, then the
    // inverse of the area viewport back to the range the device expects. This lets the camera's
    // centre differ from the centre of the draw area. The second call has m as both input and
    // output, so MultiplyMat4F must allow that.
    const DRAW_SETTINGS &s = CurrentDrawState.Settings;
    MAT4_F m;
    MultiplyMat4F(&m, &s.ProjectionF, &s.CameraViewportF);
    MultiplyMat4F(&m, &m, &s.AreaViewportInverseF);
    return D3D11SetProjectionMatrix(&m);
}

// The argument is not used. The matrices come from the current settings, so these must be up to
// date before the call.
int D3D11ApplyProjectionMatrix(const MAT4_F *) {
    D3D11UpdateProjectionConstants();
    return 0;
}

int D3D11ApplyDrawArea() {
    if (!D3D11IsDeviceValid()) return -1;
    const RECT &a = CurrentDrawState.Settings.DrawArea;
    // An area without width or height keeps the previous viewport and matrices and returns -1.
    if (a.left == a.right || a.top == a.bottom) return -1;
    // Left 100, top 50, right 740, bottom 530 gives a viewport at 100, 50 of 640 by 480. The
    // projection has to follow, because it contains the inverse of the area viewport.
    D3D11_VIEWPORT viewport = {(float)a.left, (float)a.top, (float)(a.right - a.left),
                               (float)(a.bottom - a.top), 0.0f, 1.0f};
    D3D11SetViewport(&viewport);
    D3D11UpdateProjectionConstants();
    CurrentDrawState.Settings.SettingsChanged = 1;
    // The 2D vertex shader maps pixel positions into the draw area's viewport with this matrix.
    D3D11SetViewportMatrix(&CurrentDrawState.Settings.AreaViewportInverseF);
    return 0;
}

// Alpha is the low byte of the blend parameter, or 255 when no blend mode is set. Alpha 128, red
// 255, green 64 and blue 0 pack to 0x80FF4000 for BGRA vertices and to 0x800040FF otherwise, so
// the value must match the vertex format in use.
uint32_t D3D11PackDrawColor() {
    const DRAW_SETTINGS &s = CurrentDrawState.Settings;
    uint32_t a = s.BlendMode != BLEND_MODE_NONE ? (uint32_t)s.BlendParam & 0xFF : 255;
    uint32_t r = s.DrawBright.Red, g = s.DrawBright.Green, b = s.DrawBright.Blue;
    if (D3D11Dev.BgraVertexColours) return a << 24 | r << 16 | g << 8 | b;
    return a << 24 | b << 16 | g << 8 | r;
}

// The packed colour is kept with the batch and not as device state, so no flush is made. It has to
// be called again when brightness, blend mode or blend parameter change.
int D3D11UpdateDrawColor() {
    D3D11Batch.DrawColour = D3D11PackDrawColor();
    return 0;
}

int D3D11ApplyDrawSampleMode(int mode) {
    D3D11SetDrawSampleMode(mode);
    return 0;
}

// ---------------------------------------------------------------- cached switches and matrices

namespace {

// An unchanged value returns early, which keeps the batch whole. On a change the flush comes
// before the mirror is written, so that waiting drawing still uses the old value. StateChanged
// marks the draw state for renewal. While Force is on, equal values go through too.
int ApplyCachedFlag(int &mirror, int value, int noDeviceResult) {
    if (!D3D11IsDeviceValid()) return noDeviceResult;
    if (mirror == value && !D3D11Draw.Force) return 0;
    D3D11FlushPending();
    mirror = value;
    D3D11Draw.StateChanged = 1;
    return 0;
}

}  // namespace

// Without a device this one reports -1, while the two fog switches report 0.
int D3D11ApplyLightingEnable(int enable) { return ApplyCachedFlag(D3D11State.LightingEnable, enable, -1); }
int D3D11ApplyFogEnable(int enable) { return ApplyCachedFlag(D3D11State.FogEnable, enable, 0); }
int D3D11ApplyFogMode(int mode) { return ApplyCachedFlag(D3D11State.FogMode, mode, 0); }

int D3D11ApplyFogColor(unsigned colour) {
    D3D11SetFogColor(colour);
    return 0;
}

int D3D11ApplyFogRange(float start, float end) {
    D3D11SetFogRange(start, end);
    return 0;
}

int D3D11ApplyWorldMatrix(const MAT4_F *world) {
    D3D11SetWorldMatrix(world);
    return 0;
}

int D3D11ApplyViewMatrix(const MAT4_F *view) {
    D3D11SetViewMatrix(view);
    return 0;
}

int D3D11ApplyLightEnable(int slot, int enable) { return D3D11SetLightEnable(slot, enable); }

int D3D11ApplyLightParams(int slot, const LIGHT_PARAMS *params) { return D3D11SetLight(slot, params); }

// ---------------------------------------------------------------- flip

namespace {

// Where the sub back buffer goes in the window's buffer.
RECT PresentDestination(int slot, int clientWidth, int clientHeight, RECT *source) {
    // The source is the whole picture unless the doubled 320x240 mode narrows it. In full screen,
    // mode 1 shows the picture at its own size and the other modes use the fitted rectangle,
    // computed afresh for each flip.
    int width = CurrentDrawState.ScreenWidth, height = CurrentDrawState.ScreenHeight;
    *source = RECT{0, 0, width, height};
    if (!WinIsWindowed()) {
        if (CurrentDrawState.EffectiveResolutionMode == 1) return RECT{0, 0, width, height};
        ComputeFullScreenFitRect();
        return CurrentDrawState.FitRect;
    }
    if (slot == 0 && CurrentDrawState.Doubling320x240) {
        *source = RECT{0, 0, 320, 240};
        return RECT{0, 0, 640, 480};
    }
    double sx = 1.0, sy = 1.0;
    WinGetWindowScale(&sx, &sy);
    // A 640x480 picture at scale 1.5 becomes 960x720. In a maximized window with a 1920x1080
    // client area it is centred at 480, 180; otherwise it starts at 0, 0.
    int w = (int)(width * sx), h = (int)(height * sy);
    int x = 0, y = 0;
    if (IsZoomed(WinGetMainWindow())) x = (clientWidth - w) / 2, y = (clientHeight - h) / 2;
    return RECT{x, y, x + w, y + h};
}

// Cuts the destination at the buffer's edge and shortens the source in proportion, so the scale is
// kept. With dest.right 1000, a buffer 800 wide and source.right 500, the excess of 200 takes 200
// * 500 / 1000 = 100 from the source and leaves 400.
void ClampToBuffer(RECT &dest, RECT &source, int bufferWidth, int bufferHeight) {
    if (dest.right > bufferWidth && dest.right > 0) {
        source.right -= (LONG)((unsigned)(dest.right - bufferWidth) * (unsigned)source.right /
                               (unsigned)dest.right);
        dest.right = bufferWidth;
    }
    if (dest.bottom > bufferHeight && dest.bottom > 0) {
        source.bottom -= (LONG)((unsigned)(dest.bottom - bufferHeight) * (unsigned)source.bottom /
                                (unsigned)dest.bottom);
        dest.bottom = bufferHeight;
    }
}

// Presents of a device whose vertical-blank wait does not block (a virtual display) do not
// pace the frames. The time between two paced presents tells: where most of the last sixteen
// came sooner than three quarters of a refresh, the frames are paced to the refresh rate by the
// platform's timer from then on, as on the software path. How long a present itself takes says
// nothing here (a loaded machine or a CPU rasterizer makes a non-waiting present slow), and a
// few quick presents while a waiting device fills its queue do not count as most. A repaint of
// the front screen is not paced.
struct PRESENT_PACING {
    // In microseconds; 0 means there is no earlier paced present to measure from.
    LONGLONG LastPresent;
    unsigned RecentFast;  // one bit per recent interval, newest lowest
    // Once set it stays set, and intervals are no longer measured.
    int UseTimer;
};
PRESENT_PACING Pacing = {};
// Must stay below 32, because the history is a mask in one unsigned value.
const int PACING_WINDOW = 16;
const int PACING_FAST_NEEDED = 12;

// Returns 0 where no counter frequency is given, which LastPresent takes as no earlier present.
LONGLONG Microseconds() {
    LARGE_INTEGER now, frequency;
    QueryPerformanceCounter(&now);
    QueryPerformanceFrequency(&frequency);
    return frequency.QuadPart > 0 ? now.QuadPart * 1000000 / frequency.QuadPart : 0;
}

int CountBits(unsigned bits) {
    int count = 0;
    // Each round removes the lowest set bit, so binary 1011 takes three rounds.
    for (; bits != 0; bits &= bits - 1) ++count;
    return count;
}

void NotePacedPresent(LONGLONG now) {
    if (Pacing.LastPresent != 0) {
        // At a rate of 60 the refresh is 16666 microseconds, and an interval counts as fast up to
        // 12499. Multiplying by 4 and 3 keeps the comparison in whole numbers. The rate must not
        // be 0.
        LONGLONG refresh = 1000000 / GetPresentPacingRate();
        bool fast = (now - Pacing.LastPresent) * 4 < refresh * 3;
        // The newest interval enters at the bottom and the one seventeen back falls out at the
        // top. The history starts empty, so the timer needs at least twelve measured intervals to
        // be switched on.
        Pacing.RecentFast = ((Pacing.RecentFast << 1) | (fast ? 1u : 0u)) & ((1u << PACING_WINDOW) - 1);
        if (CountBits(Pacing.RecentFast) >= PACING_FAST_NEEDED) Pacing.UseTimer = 1;
    }
    Pacing.LastPresent = now;
}

int PresentPaced(const D3D11_SWAP_CHAIN_SLOT &slot) {
    // A front screen repaint still presents with the vertical-blank wait but is left out of the
    // pacing.
    int wait = !CurrentDrawState.NoVSync;
    bool paced = wait && !CurrentDrawState.RefreshInProgress;
    if (paced && Pacing.UseTimer) WinWaitVSync();
    if (FAILED(DXGISwapChain_Present(slot.SwapChain, wait ? 1 : 0, 0))) return -1;
    // Forgetting the time keeps the gap around an unpaced present from being judged as a frame
    // interval.
    if (!paced) Pacing.LastPresent = 0;
    else if (!Pacing.UseTimer) NotePacedPresent(Microseconds());
    return 0;
}

// A layered main window shows the screen through the window layer instead of the swap chain:
// the picture, alpha included, is read back and handed over once a frame.
int PresentToLayeredWindow() {
    if (!CurrentDrawState.NoVSync && !CurrentDrawState.RefreshInProgress) WinWaitVSync();
    RECT whole = {0, 0, CurrentDrawState.ScreenWidth, CurrentDrawState.ScreenHeight};
    IMAGE_BUFFER image = {};
    // A failed lock returns before the unlock. After a good one the image is used only until
    // UnlockDrawScreenImage, so the window's result is saved first.
    if (LockDrawScreenImage(&whole, &image, DRAW_SCREEN_BACK, 0, 0, 0) != 0) return -1;
    int result = WinUpdateLayeredWindow(&image, nullptr);
    UnlockDrawScreenImage();
    return result;
}

}  // namespace

// Copies the sub back buffer into the window's buffer when the picture is shown at its own size:
// the same pixels a one-to-one textured draw gives, without a draw. False when it must be drawn.
bool D3D11CopySubBackBufferUnscaled(const D3D11_SWAP_CHAIN_SLOT &slot, const RECT &source,
                                    const RECT &dest) {
    // A plain copy cannot scale, so both rectangles must have the same size. It also needs
    // matching formats, no multisampling, and rectangles inside their buffers, since nothing clips
    // them here.
    if (D3D11Dev.SubBackBuffer == nullptr || slot.Buffer == nullptr) return false;
    if (dest.right - dest.left != source.right - source.left ||
        dest.bottom - dest.top != source.bottom - source.top || dest.left < 0 || dest.top < 0 ||
        source.left < 0 || source.top < 0 || source.right <= source.left ||
        source.bottom <= source.top)
        return false;
    D3D11_TEXTURE2D_DESC from = {};
    D3D11Texture2D_GetDesc(D3D11Dev.SubBackBuffer, &from);
    if (from.SampleDesc.Count > 1 || from.Format != slot.BufferDesc.Format ||
        slot.BufferDesc.SampleDesc.Count > 1 || (UINT)source.right > from.Width ||
        (UINT)source.bottom > from.Height || (UINT)dest.right > slot.BufferDesc.Width ||
        (UINT)dest.bottom > slot.BufferDesc.Height)
        return false;
    // The copy bypasses the batch, so drawing still waiting for the sub back buffer must be sent
    // first.
    D3D11FlushPending();
    D3D11_BOX box = {(UINT)source.left, (UINT)source.top, 0, (UINT)source.right,
                     (UINT)source.bottom, 1};
    D3D11DeviceContext_CopySubresourceRegion(slot.Buffer, 0, (UINT)dest.left, (UINT)dest.top, 0,
                                             D3D11Dev.SubBackBuffer, 0, &box);
    return true;
}

int D3D11PresentScreen() {
    if (!D3D11IsDeviceValid()) return -1;
    int slotIndex = D3D11Dev.PresentSlot;
    D3D11_SWAP_CHAIN_SLOT &slot = D3D11Dev.SwapChains.Slots[slotIndex];
    // When full screen scales the picture, drawing needs a buffer of its own size apart from the
    // window's buffer.
    if (!WinIsWindowed() && CurrentDrawState.EffectiveResolutionMode != 1) D3D11CreateSubBackBuffer();
    RECT client = {};
    GetClientRect(slotIndex == 0 ? WinGetMainWindow() : slot.Desc.OutputWindow, &client);
    int clientWidth = client.right - client.left, clientHeight = client.bottom - client.top;
    // A client area of zero, as with a minimized window, leaves the swap chain alone. On any other
    // difference the sub back buffer is asked for first, so the picture is kept at its own size
    // when the window's buffer is resized.
    if (slot.Buffer != nullptr && clientWidth > 0 && clientHeight > 0 &&
        ((UINT)clientWidth != slot.BufferDesc.Width || (UINT)clientHeight != slot.BufferDesc.Height)) {
        D3D11CreateSubBackBuffer();
        D3D11ResizeWindowSwapChain((unsigned)slotIndex, clientWidth, clientHeight);
    }
    if (D3D11Dev.SubBackBuffer != nullptr && slot.Buffer != nullptr) {
        RECT source;
        RECT dest = PresentDestination(slotIndex, clientWidth, clientHeight, &source);
        ClampToBuffer(dest, source, (int)slot.BufferDesc.Width, (int)slot.BufferDesc.Height);
        // With different sizes the picture may not cover the whole buffer, so the rest is filled
        // with the background colour before the picture is put in.
        if ((int)slot.BufferDesc.Width != D3D11Dev.SubBackBufferWidth ||
            (int)slot.BufferDesc.Height != D3D11Dev.SubBackBufferHeight) {
            const float colour[4] = {CurrentDrawState.BackgroundRed / 255.0f,
                                     CurrentDrawState.BackgroundGreen / 255.0f,
                                     CurrentDrawState.BackgroundBlue / 255.0f, 0.0f};
            D3D11DeviceContext_ClearRenderTargetView(slot.BufferTarget, colour);
        }
        // The copy is tried first and the textured draw takes over when it declines. Filtering is
        // on unless point-sampled scaling was asked for.
        if (!D3D11CopySubBackBufferUnscaled(slot, source, dest))
            D3D11StretchTexture(D3D11Dev.SubBackBuffer, D3D11Dev.SubBackBufferView, &source,
                                slot.Buffer, slot.BufferTarget, &dest, !D3D11Dev.PointSampledScaling,
                                0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    }
    D3D11FlushPending();
    if (WinIsLayeredWindow()) {
        // The layered path replaces the swap chain present altogether. A minimized main window
        // presents nothing, and the flip still counts as done.
        if (PresentToLayeredWindow() != 0) return -1;
    } else if (slot.SwapChain != nullptr && !IsIconic(WinGetMainWindow()) &&
               PresentPaced(slot) != 0) {
        return -1;
    }
    WinRestartFrontScreenTimerAfterFlip();
    D3D11ReapplyBlendState();
    return 0;
}

// Sends the whole state again although the cached values have not changed. Force is raised because
// setters such as ApplyCachedFlag skip equal values, and it must drop back to 0 afterwards, or
// later calls would lose that saving.
int D3D11ReapplyBlendState() {
    if (!D3D11IsDeviceValid()) return -1;
    D3D11ResendCachedState();
    D3D11Draw.Force = 1;
    D3D11SetDrawBlendMode(D3D11Draw.BlendMode, D3D11Draw.TextureAlphaTest, D3D11Draw.TextureAlphaBlend);
    D3D11SetupDrawState(D3D11Draw.LastDrawFlags);
    D3D11Draw.Force = 0;
    return 0;
}

// Drawing straight to the front screen has no flip to show it, so a timer is started for that
// screen; other screens need none.
int D3D11UpdateFrontScreenTimer(int drawScreen) {
    if (drawScreen == DRAW_SCREEN_FRONT) WinStartFrontScreenTimer();
    return 0;
}

}  // namespace Ruvio
