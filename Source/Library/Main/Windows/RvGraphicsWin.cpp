// Hardware dispatch layer: every device-dependent operation of the graphics core goes to the
// active backend here. On the software path the dispatchers do nothing and answer 0.
#include "RvGraphics.h"

#include "RvASyncLoad.h"
#include "RvGraphicsApiChoice.h"
#include "RvGraphicsD3D11.h"
#include "RvGraphicsD3D9.h"
#include "RvGraphicsFilter.h"
#include "RvHandle.h"
#include "RvLog.h"
#include "RvSystemWin.h"
#include "RvThread.h"
#include "RvWindow.h"

namespace Ruvio {

// The nested conditional evaluates just the call it selects, so the arguments written for the
// other backend are never run. Any value of GRAPHICS_API besides the two Direct3D constants falls
// through to 0. Callers therefore cannot tell a skipped operation from a backend that answered 0.
// Functions below that need a different answer on the software path test GRAPHICS_API themselves.
// A plain constant may stand in for a backend that has no such operation.
#define HW_DISPATCH(d3d9Call, d3d11Call)                      \
    (GRAPHICS_API == GRAPHICS_API_D3D9    ? (d3d9Call)        \
     : GRAPHICS_API == GRAPHICS_API_D3D11 ? (d3d11Call)       \
                                          : 0)

namespace {

// SetTimer with an id already in use on the same window replaces the pending timer, so this fixed
// id keeps at most one front-screen timer per window however often it is started.
const UINT_PTR FRONT_SCREEN_TIMER_ID = 0x7fff;
const UINT FRONT_SCREEN_TIMER_MS = 32;
// Kept whichever backend is active; SetAllowGdiDrawing acts on it at once only with a Direct3D 9
// device running.
int AllowGdiDrawing = 0;
// Counts only the timer's own presents for which RefreshScreen answered 0. Nothing here sets it
// back, so a reader interested in an interval compares two readings.
int FrontScreenTimerPresents = 0;

// Starts the software path: a DirectDraw object for the vertical-blank wait and, in
// full-screen mode, the display mode.
int InitSoftwareDevice() {
    // A failure here leaves nothing to undo, unlike a failed mode change below, which must give
    // the object back.
    if (WinCreateDirectDraw() != 0) return -1;
    // The short circuit keeps a windowed program from ever touching the display mode. In
    // full-screen mode the start goes on only if the mode change answers 0.
    if (WinIsWindowed() || WinChangeDisplayMode() == 0) {
        // Measured after the mode change, because a new display mode can have another refresh rate
        // and so another period.
        WinMeasureVSyncPeriod();
        return 0;
    }
    // The mode change failed, so the DirectDraw object made above is released and a failed start
    // leaves none behind.
    WinReleaseDirectDraw();
    return -1;
}

}  // namespace

// While the front screen is the draw screen it is presented every 32 ms, so that a picture drawn
// piece by piece shows without a flip. The timer runs on while the window is inactive, so that
// the repaints start again as soon as it is back.
void CALLBACK WinFrontScreenTimerProc(HWND window, UINT, UINT_PTR id, DWORD) {
    // A SetTimer timer repeats by itself. Killing it first turns it into a one-shot, so it cannot
    // fire again while the refresh below is still running, and the early return leaves it stopped.
    KillTimer(window, id);
    const DRAW_SETTINGS &s = CurrentDrawState.Settings;
    // Once graphics are down, or drawing has moved to another screen or surface, the timer is not
    // armed again. This is how it ends: code that leaves the front screen need not stop it, but
    // code that comes back to it must start it.
    if (!CurrentDrawState.GraphicsInitialised || s.DrawScreen != DRAW_SCREEN_FRONT ||
        s.SurfaceIndexes[0] != 0)
        return;
    // An inactive window skips the refresh but still reaches the restart below. A failed refresh
    // is not counted and is tried again at the next tick.
    if (WinIsWindowActive() && RefreshScreen() == 0) ++FrontScreenTimerPresents;
    // Armed after the present, so the 32 ms run from the end of the refresh and slow refreshes do
    // not pile up.
    WinStartFrontScreenTimer();
}

// Starts the timer, or sets a running one back to its full period. The procedure is called from
// message dispatch, so it runs only while the window's thread handles its messages.
int WinStartFrontScreenTimer() {
    HWND window = WinGetMainWindow();
    // Without a main window no timer is started, and the answer is still 0.
    if (window != nullptr)
        SetTimer(window, FRONT_SCREEN_TIMER_ID, FRONT_SCREEN_TIMER_MS, WinFrontScreenTimerProc);
    return 0;
}

// A flip shows the front screen as it stands, so the timer starts its period again: it presents
// only once that long passes without a flip. Its present right after a flip would show the same
// picture again, and the device would hold the next frame until it had shown it once more.
void WinRestartFrontScreenTimerAfterFlip() {
    const DRAW_SETTINGS &s = CurrentDrawState.Settings;
    // A refresh in progress leaves the timer alone. When the timer procedure began that refresh,
    // it arms the timer itself once RefreshScreen returns.
    if (CurrentDrawState.RefreshInProgress || s.DrawScreen != DRAW_SCREEN_FRONT ||
        s.SurfaceIndexes[0] != 0)
        return;
    // Each flip pushes the deadline back by the full period. With flips every 16 ms the 32 ms
    // never run out and the timer presents nothing; a pause of 40 ms between flips lets it fire
    // once.
    WinStartFrontScreenTimer();
}

int WinGetFrontScreenTimerPresentCount() { return FrontScreenTimerPresents; }

// Tries Direct3D 11, then Direct3D 9, then software, and answers 0 at the first that starts. The
// result is -1 only when the software path fails too. SoftwareOnly skips both hardware attempts.
int HwInitGraphicsDevice() {
    if (!CurrentDrawState.SoftwareOnly) {
        // Set before the backend starts, so that anything dispatched during its start already goes
        // to that backend.
        GRAPHICS_API = GRAPHICS_API_D3D11;
        // A request for Direct3D 9 short-circuits the test, so the Direct3D 11 start is not even
        // attempted.
        if (!GetUseDirect3D9() && D3D11InitGraphicsDevice() == 0) return 0;
        // A start that failed partway may have raised the flag. It is cleared before the next
        // attempt, because HwPresentScreen chooses its path by it.
        CurrentDrawState.Hardware = 0;
        GRAPHICS_API = GRAPHICS_API_D3D9;
        if (D3D9InitGraphicsDevice() == 0) return 0;
        CurrentDrawState.Hardware = 0;
    }
    GRAPHICS_API = GRAPHICS_API_NONE;
    CurrentDrawState.Hardware = 0;
    // The message says that drawing uses software rendering. It is logged both after failed
    // hardware starts and when SoftwareOnly asked for this path.
    LogTextUtf16(L"ソフトウェアレンダリングで描画します\n");
    return InitSoftwareDevice();
}

namespace {

// The filters' shader handles and level table are made again on first use on a new device; a
// table graph that outlives the old device goes with it.
void ForgetFilterWorkState() {
    // The handle is fetched and its graph deleted before the reset, so the state is not forgotten
    // while the graph still exists. The value -1 means no table was made, and the record lookup
    // skips a handle whose graph is already gone.
    int table = *GetFilterLevelTableGraph();
    if (table != -1 && GetGraphRecord(table, 0) != nullptr) DeleteHandle(table);
    ResetGraphFilterState();
}

// Queued loads finish before the device goes away; the calls they hand to this thread run meanwhile.
void WaitForQueuedLoads() {
    // With several processors a pause of 0 merely yields, as the loader can run on another one. On
    // a single processor the 2 ms pause gives the loader time to work.
    int pause = GetWinState()->systemInfo.logicalProcessors > 1 ? 0 : 2;
    while (GetAsyncLoadJobCount() > 0) {
        // A job may be waiting for a call that only this thread can run. Without this step such a
        // job would never finish and the loop would not end.
        ProcessMainThreadCalls();
        WinSleep(pause);
    }
}

}  // namespace

// Loads are drained and filter state dropped first, since both may still use the old device; then
// the active backend rebuilds itself. The rest of the function is the software path. The API in
// use does not change here.
int HwRebuildDevice(int changeMode, int width, int height, int colorBits, int refreshRate) {
    WaitForQueuedLoads();
    if (GRAPHICS_API != GRAPHICS_API_NONE) ForgetFilterWorkState();
    if (GRAPHICS_API == GRAPHICS_API_D3D9)
        return D3D9RebuildDevice(changeMode, width, height, colorBits, refreshRate);
    if (GRAPHICS_API == GRAPHICS_API_D3D11)
        return D3D11RebuildDevice(changeMode, width, height, colorBits, refreshRate);
    // With graphics switched off the DirectDraw object and the display mode stay as they are.
    int noGraphics = IsNoGraphicsMode();
    // InitSoftwareDevice creates a new DirectDraw object, so the old one is released first.
    if (!noGraphics) WinReleaseDirectDraw();
    // InitSoftwareDevice takes no arguments, so a new size, depth and rate must be in the shared
    // state before it runs. With any changeMode other than 1 the values passed in are ignored
    // here: a call with 0, 800 and 600 keeps the stored size.
    if (changeMode == 1) {
        StoreScreenSize(width, height);
        CurrentDrawState.ColorBits = colorBits;
        CurrentDrawState.RefreshRate = refreshRate;
    }
    // With graphics switched off a requested size has still been recorded above, but no device is
    // started.
    if (noGraphics) return 0;
    // The mode in effect goes back to the requested one, so the new start does not inherit the
    // mode of the last one.
    CurrentDrawState.EffectiveResolutionMode = CurrentDrawState.FullScreenResolutionMode;
    return InitSoftwareDevice();
}

int HwTerminateGraphicsDevice() {
    int result = HW_DISPATCH(D3D9TerminateGraphicsDevice(), D3D11TerminateGraphicsDevice());
    // On the hardware paths the DirectDraw object of InitSoftwareDevice is not in use, so only the
    // software path releases it.
    if (GRAPHICS_API == GRAPHICS_API_NONE) WinReleaseDirectDraw();
    WinFreeDisplayInfo();
    CurrentDrawState.Hardware = 0;
    return result;
}

int HwReleaseDeviceResources() {
    // Answers -2 instead of the macro's 0, so a caller can tell that there was no device to
    // release from.
    if (GRAPHICS_API == GRAPHICS_API_NONE) return -2;
    return HW_DISPATCH(D3D9ReleaseDeviceResources(), D3D11ReleaseDeviceResources());
}

int HwReleaseIdleStagingResources() {
    if (GRAPHICS_API == GRAPHICS_API_D3D9) {
        D3D9ReleaseIdlePoolTextures();
        return D3D9ReleaseIdlePoolSurfaces();
    }
    return GRAPHICS_API - 1;
}

// Direct3D 9 devices can be lost, for example on a display mode switch, and must then be reset.
// The other paths report 0 without asking.
int HwCheckDeviceLost() { return GRAPHICS_API == GRAPHICS_API_D3D9 ? D3D9CheckDeviceLost() : 0; }

int HwPresentScreen() {
    // The choice rests on the Hardware flag, not on GRAPHICS_API, so the software present is used
    // whenever no hardware device is marked as running.
    if (CurrentDrawState.Hardware) return HW_DISPATCH(D3D9PresentScreen(), D3D11PresentScreen());
    return WinPresentSoftwareScreen();
}

int HwSetDialogBoxMode(int enable) { return D3D9SetDialogBoxMode(enable); }

int HwFlushVertexBatch(int async) {
    return HW_DISPATCH(D3D9FlushVertexBatch(async), D3D11FlushVertexBatch(-1, async));
}

int HwDrawVertexArray2D(SCREEN_VERTEX_TEX *vertices, int count, int primitiveType,
                        GRAPH_RECORD *graph, int trans) {
    return HW_DISPATCH(
        D3D9DrawVertexArray2D(vertices, count, primitiveType, graph, trans, 0, 0, 0),
        D3D11DrawVertexArray2D(vertices, count, primitiveType, graph, trans, 0, 0, 0));
}

int HwDrawThickCircle(int x, int y, int r, unsigned colour, int thickness) {
    // The lower limit applies to the hardware paths only: a thickness of 1 gives -1 there but 0 on
    // the software path, where nothing is drawn.
    if (GRAPHICS_API != GRAPHICS_API_NONE && thickness < 2) return -1;
    return HW_DISPATCH(D3D9DrawThickCircle(x, y, r, colour, thickness),
                       D3D11DrawThickCircle(x, y, r, colour, thickness));
}

// Direct3D 9 is handed a packed colour built here, while the Direct3D 11 call takes no argument
// and so works from the stored state. The settings must be updated before this is called.
int HwUpdateDrawColor() {
    const DRAW_SETTINGS &s = CurrentDrawState.Settings;
    if (GRAPHICS_API == GRAPHICS_API_D3D9) {
        // Without blending the alpha is 255 whatever BlendParam holds. With blending on,
        // BlendParam 128 and brightness 255, 128, 0, the packed value is 0x80FF8000. Each part
        // must lie within 0 to 255, or its bits spill into the neighbouring channel.
        uint32_t alpha = s.BlendMode != BLEND_MODE_NONE ? (uint32_t)s.BlendParam : 255;
        return D3D9SetDrawColor((alpha << 24) | (s.DrawBright.Red << 16) |
                                (s.DrawBright.Green << 8) | s.DrawBright.Blue);
    }
    if (GRAPHICS_API == GRAPHICS_API_D3D11) return D3D11UpdateDrawColor();
    return 0;
}

int HwApplyDrawArea(int left, int top, int right, int bottom) {
    return HW_DISPATCH(D3D9ApplyDrawArea(), D3D11ApplyDrawArea());
}

// Works out whether the draw target carries alpha: the flag is 1 only for a single target whose
// graph was requested with both alpha and hardware. It must be called again after the draw screen
// or an extra target changes.
int HwRefreshDrawTargetAlphaFlag() {
    if (GRAPHICS_API == GRAPHICS_API_NONE) return 0;
    DRAW_SETTINGS &s = CurrentDrawState.Settings;
    int flag = 0;
    int extraTargets = 0;
    // Both 0 and -1 count as an empty slot. One bound extra target is enough to hold the flag at
    // 0.
    for (int i = 1; i < RENDER_TARGET_SLOTS; ++i)
        if (s.RenderTargets[i] != 0 && s.RenderTargets[i] != -1) extraTargets = 1;
    // A draw screen with no graph record, or a record with no source, keeps the flag at 0.
    GRAPH_RECORD *graph = GetGraphRecord(s.DrawScreen, 0);
    if (!extraTargets && graph != nullptr && graph->Source != nullptr) {
        const TEXTURE_FORMAT_REQUEST &r = graph->Source->Request;
        flag = r.Bytes[TFR_ALPHA] && r.Bytes[TFR_HARDWARE] ? 1 : 0;
    }
    // SettingsChanged is raised only when the flag really changes, so repeated calls cause no
    // needless update.
    if (flag != s.DrawTargetHasAlpha) {
        s.DrawTargetHasAlpha = flag;
        s.SettingsChanged = 1;
    }
    return 0;
}

int HwUpdateFrontScreenTimer(int screen) {
    if (GRAPHICS_API != GRAPHICS_API_NONE)
        return HW_DISPATCH(D3D9UpdateFrontScreenTimer(screen), D3D11UpdateFrontScreenTimer(screen));
    // Leaving the front screen needs no counterpart, since WinFrontScreenTimerProc sees the change
    // at its next tick and does not arm itself again.
    if (screen == DRAW_SCREEN_FRONT) WinStartFrontScreenTimer();
    return 0;
}

int GetAllowGdiDrawing() { return AllowGdiDrawing; }

int SetAllowGdiDrawing(int allow) {
    AllowGdiDrawing = allow;
    if (CurrentDrawState.Hardware && GRAPHICS_API == GRAPHICS_API_D3D9) {
        // The mode is switched off before it may be switched on: allowing sends 0 and then 1,
        // forbidding sends only 0.
        D3D9SetDialogBoxMode(0);
        if (allow) D3D9SetDialogBoxMode(1);
    }
    return 0;
}

int HwInitDefaultDrawState() {
    // Runs on the software path too, as it stands outside the dispatch. Unlike
    // ForgetFilterWorkState, this function does not delete the level table graph itself.
    ResetGraphFilterState();
    return HW_DISPATCH(D3D9InitDefaultDrawState(), D3D11InitDefaultDrawState());
}

int HwFinishDeviceSetup() {
    return HW_DISPATCH(D3D9FinishDeviceSetup(), D3D11FinishDeviceSetup());
}

int HwIsDeviceValid() {
    return HW_DISPATCH(D3D9IsDeviceValid(), D3D11IsDeviceValid());
}

int HwPrepareSubBackBuffer() {
    return HW_DISPATCH(D3D9PrepareSubBackBuffer(), D3D11PrepareSubBackBuffer());
}

int HwReleaseStagingPools() {
    // Only Direct3D 9 has work to do here; the Direct3D 11 branch is a constant 0.
    return HW_DISPATCH(D3D9ReleaseStagingPools(), 0);
}

int HwCheckDxtConversion(const GRAPH_SOURCE *source, int imageKind, int *needsConversion,
    int alphaKind, int *alphaNeedsConversion) {
    // On the software path neither output is written, so callers must give both a starting value.
    return HW_DISPATCH(D3D9CheckDxtConversion(source, imageKind, needsConversion, alphaKind,
        alphaNeedsConversion), D3D11CheckDxtConversion(source, imageKind, needsConversion,
        alphaKind, alphaNeedsConversion));
}

// The software path's 0 does not mean that textures exist, as none are made there.
int HwCreateGraphTextures(GRAPH_SOURCE *source, int async) {
    return HW_DISPATCH(D3D9CreateGraphTextures(source, async), D3D11CreateGraphTextures(source,
        async));
}

int HwReleaseGraphTextures(GRAPH_SOURCE *source) {
    return HW_DISPATCH(D3D9ReleaseGraphTextures(source), D3D11ReleaseGraphTextures(source));
}

int HwTransferImageToGraph(const RECT *srcRect, int destX, int destY, int graph,
    const IMAGE_BUFFER *image, const IMAGE_BUFFER *alpha, int formatFlag, int useTransColor,
    int flag, int async) {
    return HW_DISPATCH(D3D9TransferImageToGraph(srcRect, destX, destY, graph, image, alpha,
        formatFlag, useTransColor, flag, async), D3D11TransferImageToGraph(srcRect, destX, destY,
        graph, image, alpha, formatFlag, useTransColor, flag, async));
}

int HwFillGraphWithColor(GRAPH_RECORD *graph, int r, int g, int b, int a, int async) {
    return HW_DISPATCH(D3D9FillGraphWithColor(graph, r, g, b, a, async),
        D3D11FillGraphWithColor(graph, r, g, b, a, async));
}

// The rectangle goes to the backend as it stands, null included; no clipping is done here.
int HwClearScreen(const RECT *rect) {
    return HW_DISPATCH(D3D9ClearScreen(rect), D3D11ClearScreen(rect));
}

// Integer and float coordinates are both handed on with intCoords. Nothing converts one form into
// the other here, so the caller fills in both.
int HwDrawGraphAt(int x, int y, float xf, float yf, GRAPH_RECORD *graph, GRAPH_RECORD *blend,
    int trans, int intCoords) {
    return HW_DISPATCH(D3D9DrawGraphAt(x, y, xf, yf, graph, blend, trans, intCoords),
        D3D11DrawGraphAt(x, y, xf, yf, graph, blend, trans, intCoords));
}

int HwDrawGraphStretched(int x1, int y1, int x2, int y2, float x1f, float y1f, float x2f,
    float y2f, GRAPH_RECORD *graph, GRAPH_RECORD *blend, int trans, int intCoords) {
    return HW_DISPATCH(D3D9DrawGraphStretched(x1, y1, x2, y2, x1f, y1f, x2f, y2f, graph, blend,
        trans, intCoords), D3D11DrawGraphStretched(x1, y1, x2, y2, x1f, y1f, x2f, y2f, graph,
        blend, trans, intCoords));
}

int HwDrawGraphRotated(int x, int y, float xf, float yf, double scale, double angle,
    GRAPH_RECORD *graph, GRAPH_RECORD *blend, int trans, int turn, int intCoords) {
    return HW_DISPATCH(D3D9DrawGraphRotated(x, y, xf, yf, scale, angle, graph, blend, trans, turn,
        intCoords), D3D11DrawGraphRotated(x, y, xf, yf, scale, angle, graph, blend, trans, turn,
        intCoords));
}

int HwDrawGraphQuadF(float x1, float y1, float x2, float y2, float x3, float y3, float x4,
    float y4, GRAPH_RECORD *graph, GRAPH_RECORD *blend, int trans, int flag) {
    return HW_DISPATCH(D3D9DrawGraphQuadF(x1, y1, x2, y2, x3, y3, x4, y4, graph, blend, trans,
        flag), D3D11DrawGraphQuadF(x1, y1, x2, y2, x3, y3, x4, y4, graph, blend, trans, flag));
}

int HwDrawGraphQuads(const QUAD_DRAW_PARAMS *quads, GRAPH_RECORD *graph, GRAPH_RECORD *blend) {
    return HW_DISPATCH(D3D9DrawGraphQuads(quads, graph, blend), D3D11DrawGraphQuads(quads, graph,
        blend));
}

int HwDrawFilledRectangle(int x1, int y1, int x2, int y2, unsigned colour) {
    return HW_DISPATCH(D3D9DrawFilledRectangle(x1, y1, x2, y2, colour),
        D3D11DrawFilledRectangle(x1, y1, x2, y2, colour));
}

int HwDrawRectangleOutline(int x1, int y1, int x2, int y2, unsigned colour) {
    return HW_DISPATCH(D3D9DrawRectangleOutline(x1, y1, x2, y2, colour),
        D3D11DrawRectangleOutline(x1, y1, x2, y2, colour));
}

int HwDrawCircleShape(int x, int y, int r, unsigned colour, int fill) {
    return HW_DISPATCH(D3D9DrawCircleShape(x, y, r, colour, fill), D3D11DrawCircleShape(x, y, r,
        colour, fill));
}

int HwReadScreenPixel(int x, int y) {
    return HW_DISPATCH(D3D9ReadScreenPixel(x, y), D3D11ReadScreenPixel(x, y));
}

int HwLockDrawScreen(const RECT *rect, IMAGE_BUFFER *out, int screen, GRAPH_RECORD *graph,
    int surface, int option, int targetIndex) {
    // On the software path the answer is 0 although out has not been filled, so a caller must not
    // take 0 alone as proof of a locked image.
    return HW_DISPATCH(D3D9LockDrawScreen(rect, out, screen, graph, surface, option, targetIndex),
        D3D11LockDrawScreen(rect, out, screen, graph, surface, option, targetIndex));
}

int HwUnlockDrawScreen() {
    return HW_DISPATCH(D3D9UnlockDrawScreen(), D3D11UnlockDrawScreen());
}

int HwApplyDrawSampleMode(int mode) {
    return HW_DISPATCH(D3D9ApplyDrawSampleMode(mode), D3D11ApplyDrawSampleMode(mode));
}

int HwSelectBlendGraph(GRAPH_RECORD *graph, int blendType, const int *params) {
    return HW_DISPATCH(D3D9SelectBlendGraph(graph, blendType, params),
        D3D11SelectBlendGraph(graph, blendType, params));
}

int HwSelectDrawScreen(int screen, int previousSurface, GRAPH_RECORD *graph,
    GRAPH_RECORD *previous, void *shadowMap) {
    // The macro chooses by the current API and not by where shadowMap came from, so the pointer
    // must belong to the active backend.
    return HW_DISPATCH(D3D9SelectDrawScreen(screen, previousSurface, graph, previous, shadowMap),
        D3D11SelectDrawScreen(screen, previousSurface, graph, previous, shadowMap));
}

int HwBindRenderTarget(int slot, int graph, int surface) {
    return HW_DISPATCH(D3D9BindRenderTarget(slot, graph, surface), D3D11BindRenderTarget(slot,
        graph, surface));
}

int HwBindDrawTargetDepthBuffer() {
    return HW_DISPATCH(D3D9BindDrawTargetDepthBuffer(), D3D11BindDrawTargetDepthBuffer());
}

int HwApplyFogEnable(int enable) {
    return HW_DISPATCH(D3D9ApplyFogEnable(enable), D3D11ApplyFogEnable(enable));
}

int HwApplyFogMode(int mode) {
    return HW_DISPATCH(D3D9ApplyFogMode(mode), D3D11ApplyFogMode(mode));
}

int HwApplyFogColor(unsigned colour) {
    return HW_DISPATCH(D3D9ApplyFogColor(colour), D3D11ApplyFogColor(colour));
}

int HwApplyFogRange(float start, float end) {
    return HW_DISPATCH(D3D9ApplyFogRange(start, end), D3D11ApplyFogRange(start, end));
}

int HwApplyWorldMatrix(const MAT4_F *world) {
    return HW_DISPATCH(D3D9ApplyWorldMatrix(world), D3D11ApplyWorldMatrix(world));
}

int HwApplyViewMatrix(const MAT4_F *view) {
    return HW_DISPATCH(D3D9ApplyViewMatrix(view), D3D11ApplyViewMatrix(view));
}

int HwApplyProjectionMatrix(const MAT4_F *projection) {
    return HW_DISPATCH(D3D9ApplyProjectionMatrix(projection),
        D3D11ApplyProjectionMatrix(projection));
}

int HwApplyLightingEnable(int enable) {
    return HW_DISPATCH(D3D9ApplyLightingEnable(enable), D3D11ApplyLightingEnable(enable));
}

int HwApplyLightEnable(int slot, int enable) {
    return HW_DISPATCH(D3D9ApplyLightEnable(slot, enable), D3D11ApplyLightEnable(slot, enable));
}

int HwApplyLightParams(int slot, const LIGHT_PARAMS *params) {
    return HW_DISPATCH(D3D9ApplyLightParams(slot, params), D3D11ApplyLightParams(slot, params));
}

int HwApplyWorldMatrixDirect(const MAT4_F *world) {
    // Differs from HwApplyWorldMatrix only on Direct3D 11, which goes through D3D11SetWorldMatrix;
    // the Direct3D 9 call is the same in both.
    return HW_DISPATCH(D3D9ApplyWorldMatrix(world), D3D11SetWorldMatrix(world));
}

int HwApplyTextureTransform(int use, const MAT4_F *matrix, int stage) {
    // The stage reaches Direct3D 9 only; the Direct3D 11 call has no parameter for it.
    return HW_DISPATCH(D3D9ApplyTextureTransform(use, matrix, stage),
        D3D11ApplyTextureTransform(use, matrix));
}

int HwCheckDepthBufferGraph(int depthGraph, GRAPH_RECORD *graph) {
    // Direct3D 11 answers 0 without looking at either graph.
    return HW_DISPATCH(D3D9CheckDepthBufferGraph(depthGraph, graph), 0);
}

int HwReapplyBlendState() {
    return HW_DISPATCH(D3D9ReapplyBlendState(), D3D11ReapplyBlendState());
}

// The backends' fog-enable setters keep the value last sent and send only a change.
int HwRestoreFogEnable() {
    // Direct3D 9 takes no argument, while Direct3D 11 is given the stored FogEnable again.
    return HW_DISPATCH(D3D9RestoreFogEnable(),
        D3D11SetFogEnable(CurrentDrawState.Settings.FogEnable));
}

namespace {

// Shader model x 100 of a Direct3D 11 feature level (D3D_FEATURE_LEVEL numbering).
int ShaderModelOfFeatureLevel(int level) {
    // Levels in one group are not told apart: 0xa000 and 0xa100 both give 400, and 0xb000, which
    // is level 11_0, gives 500 for shader model 5.0. A level not listed gives 0, the same answer
    // as on the software path.
    switch (level) {
    case 0x9100: case 0x9200: case 0x9300: return 200;
    case 0xa000: case 0xa100: return 400;
    case 0xb000: case 0xb100: return 500;
    default: return 0;
    }
}

}  // namespace

int HwGetShaderModelLevel() {
    return HW_DISPATCH(D3D9GetShaderModelVersion(),
        ShaderModelOfFeatureLevel(D3D11GetFeatureLevel()));
}

int HwCopyScreenRectToGraph(GRAPH_RECORD *dest, GRAPH_RECORD *source, int srcScreen,
                            int srcSurfaceIndex, int sourceWidth, int sourceHeight, int x1, int y1,
                            int x2, int y2, int destX, int destY) {
    // The source size is passed to Direct3D 11 only; Direct3D 9 manages with the rectangle and the
    // surface index.
    return HW_DISPATCH(D3D9CopyScreenRectToGraph(dest, source, srcScreen, srcSurfaceIndex, x1, y1,
                                                 x2, y2, destX, destY),
                       D3D11CopyScreenRectToGraph(dest, source, srcScreen, srcSurfaceIndex,
                                                  sourceWidth, sourceHeight, x1, y1, x2, y2,
                                                  destX, destY));
}

int HwCreateUserShader(int shader, int isVertexShader, const void *code, int size, int freeCode,
                       int async) {
    if (GRAPHICS_API == GRAPHICS_API_D3D9)
        return D3D9CreateUserShader(shader, isVertexShader, code, size, freeCode, async);
    if (GRAPHICS_API == GRAPHICS_API_D3D11)
        return D3D11CreateUserShader(shader, isVertexShader, code, size, freeCode, async);
    // Written out instead of using the macro, whose 0 would report success for a shader that no
    // backend holds.
    return -1;
}

// backendData is an untyped pointer and the current API decides who interprets it. Backend objects
// must therefore be released while the API that made them is still selected; the same holds for
// the other functions that take backendData.
int HwReleaseUserShader(void *backendData) {
    return HW_DISPATCH(D3D9ReleaseUserShader(backendData), D3D11ReleaseUserShader(backendData));
}

int HwReleaseBufferObject(void *backendData) {
    return HW_DISPATCH(D3D9ReleaseBufferObject(backendData),
                       D3D11ReleaseBufferObject(backendData));
}

int HwWriteVertexBufferData(void *backendData, int start, const void *data, int bytes) {
    // Direct3D 9 has separate writers for vertex and index data, while on Direct3D 11 one function
    // serves both, here and in HwWriteIndexBufferData.
    return HW_DISPATCH(D3D9WriteVertexBufferData(backendData, start, data, bytes),
                       D3D11WriteBufferData(backendData, start, data, bytes));
}

int HwWriteIndexBufferData(void *backendData, int start, const void *data, int bytes) {
    return HW_DISPATCH(D3D9WriteIndexBufferData(backendData, start, data, bytes),
                       D3D11WriteBufferData(backendData, start, data, bytes));
}

int HwReleaseShadowMap(void *backendData) {
    return HW_DISPATCH(D3D9ReleaseShadowMap(backendData), D3D11ReleaseShadowMap(backendData));
}

int HwReleaseShaderConstantBuffer(void *backendData) {
    // Direct3D 9 has no shader constant buffers.
    return HW_DISPATCH(-1, D3D11ReleaseShaderConstantBuffer(backendData));
}

int HwApplyShadowMapParams() {
    return HW_DISPATCH(D3D9ApplyShadowMapParams(), D3D11ApplyShadowMapParams());
}

int HwApplyShadowMapMatrices() {
    return HW_DISPATCH(D3D9ApplyShadowMapMatrices(), D3D11ApplyShadowMapMatrices());
}

// Mask surfaces.
int HwApplyMaskTarget() { return HW_DISPATCH(D3D9ApplyMaskTarget(), D3D11ApplyMaskTarget()); }
int HwBeginMaskedDraw(const RECT *rect) {
    return HW_DISPATCH(D3D9BeginMaskedDraw(rect), D3D11BeginMaskedDraw(rect));
}
int HwEndMaskedDraw(const RECT *rect) {
    return HW_DISPATCH(D3D9EndMaskedDraw(rect), D3D11EndMaskedDraw(rect));
}
int HwCreateMaskSurfaces(int width, int height) {
    return HW_DISPATCH(D3D9CreateMaskSurfaces(width, height), D3D11CreateMaskSurfaces(width, height));
}
int HwReleaseMaskSurfaces() { return HW_DISPATCH(D3D9ReleaseMaskSurfaces(), D3D11ReleaseMaskSurfaces()); }
int HwSetMaskSurfacesAside() {
    return HW_DISPATCH(D3D9SetMaskSurfacesAside(), D3D11SetMaskSurfacesAside());
}
int HwCarryOverMaskSurfaces(int oldWidth, int oldHeight) {
    return HW_DISPATCH(D3D9CarryOverMaskSurfaces(oldWidth, oldHeight),
                       D3D11CarryOverMaskSurfaces(oldWidth, oldHeight));
}
int HwUpdateMaskImage(const RECT *rect) {
    return HW_DISPATCH(D3D9UpdateMaskImage(rect), D3D11UpdateMaskImage(rect));
}

// On Direct3D 11 this does nothing and answers 0.
int HwUpdateLightingConstants() { return HW_DISPATCH(D3D9UpdateLightingConstants(), 0); }

int HwCopyMovieFrameToGraph(MOVIE_RECORD *movie, GRAPH_RECORD *graph) {
    // Only Direct3D 9 copies the frame here. On the other paths the graph keeps its contents
    // although the answer is 0.
    return HW_DISPATCH(D3D9CopyMovieFrameToGraph(movie, graph), 0);
}

}  // namespace Ruvio
