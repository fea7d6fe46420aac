// Draw state: the settings every draw reads, their setters and the start-of-graphics defaults.
#include "RvGraphics.h"

#include "RvMask.h"
#include "RvSystemWin.h"
#include "RvWindow.h"

#include <cstring>

namespace Ruvio {

// The shared record behind all drawing. The setters below store a value, mostly return early when
// nothing changes, and then tell the backend; the draw calls read the record afresh each time.
// Writing a field directly skips the flush and the push, so the device can fall out of step with
// what is stored here.
DRAW_STATE CurrentDrawState;

namespace {

// Setters clamp before they compare, so asking twice for 300 is seen as the same 255 and returns
// early.
int ClampByte(int value) {
    if (value < 0) return 0;
    if (value > 255) return 255;
    return value;
}

// Packs as 0xRRGGBB, the form the software bridge is given: red 255, green 128 and blue 0 make
// 0xFF8000.
int PackedBright() {
    const COLOR_BGRA8 &b = CurrentDrawState.Settings.DrawBright;
    return (b.Red << 16) | (b.Green << 8) | b.Blue;
}

// Callers pass values from 0 to 255; the cast would wrap 256 round to 0.
void StoreBright(int r, int g, int b) {
    CurrentDrawState.Settings.DrawBright.Red = (uint8_t)r;
    CurrentDrawState.Settings.DrawBright.Green = (uint8_t)g;
    CurrentDrawState.Settings.DrawBright.Blue = (uint8_t)b;
}

// Only the active backend is told. The hardware call takes no argument, so the new brightness must
// be stored before this runs.
void PushBright() {
    if (CurrentDrawState.Hardware) HwUpdateDrawColor();
    else SetMemImgDrawBright(PackedBright());
}

// The size of the current draw screen, or -1 when it has none the draw area can use.
int GetDrawTargetSize(int *width, int *height) {
    int screen = CurrentDrawState.Settings.DrawScreen;
    // Front and back share the size of the main screen; any other value is looked up as a graph
    // handle. On failure the outputs are left untouched.
    if (screen == DRAW_SCREEN_FRONT || screen == DRAW_SCREEN_BACK) {
        *width = CurrentDrawState.ScreenWidth;
        *height = CurrentDrawState.ScreenHeight;
        return 0;
    }
    GRAPH_RECORD *graph = GetGraphRecord(screen, 0);
    if (graph == nullptr) return -1;
    *width = graph->Width;
    *height = graph->Height;
    return 0;
}

// Float copies of the draw area, to be refreshed after the integer rectangle has been stored.
void StoreDrawAreaFloats() {
    DRAW_SETTINGS &s = CurrentDrawState.Settings;
    s.DrawAreaLeftF = (float)s.DrawArea.left;
    s.DrawAreaTopF = (float)s.DrawArea.top;
    s.DrawAreaRightF = (float)s.DrawArea.right;
    s.DrawAreaBottomF = (float)s.DrawArea.bottom;
}

// Builds the viewport from the centre and size of the draw area: 100 to 300 gives centre 200 and
// width 200. The inverse is taken in double precision and only then cut to float. SetDrawAreaRect
// calls this only for an area that is not empty, so neither size is zero when the matrix is
// inverted.
void BuildDrawAreaViewport() {
    DRAW_SETTINGS &s = CurrentDrawState.Settings;
    const RECT &a = s.DrawArea;
    MakeViewportMat4D(&s.AreaViewport, a.left + (a.right - a.left) * 0.5,
                      a.top + (a.bottom - a.top) * 0.5, a.right - a.left, a.bottom - a.top);
    InvertMat4D(&s.AreaViewportInverse, &s.AreaViewport);
    ConvertMat4DToMat4F(&s.AreaViewportF, &s.AreaViewport);
    ConvertMat4DToMat4F(&s.AreaViewportInverseF, &s.AreaViewportInverse);
}

// Each setting is flushed, stored and applied only if it differs. Called after the record was
// zeroed, all three groups differ, so the device is told each of them.
void ResetFogDefaults() {
    DRAW_SETTINGS &s = CurrentDrawState.Settings;
    if (s.FogMode != 3) {
        FlushDrawBatches();
        s.FogMode = 3;
        if (CurrentDrawState.Hardware) HwApplyFogMode(3);
    }
    if (s.FogColor != 0xFFFFFFFFu) {
        FlushDrawBatches();
        s.FogColor = 0xFFFFFFFFu;
        if (CurrentDrawState.Hardware) HwApplyFogColor(0xFFFFFFFFu);
    }
    if (s.FogStart != 0.0f || s.FogEnd != 1500.0f) {
        FlushDrawBatches();
        s.FogStart = 0.0f;
        s.FogEnd = 1500.0f;
        if (CurrentDrawState.Hardware) HwApplyFogRange(0.0f, 1500.0f);
    }
}

// Sets the double matrices and their float versions together so that the two sets agree. A matrix
// added to the settings has to be entered here too, or it stays all zero after a reset.
void ResetMatrices() {
    DRAW_SETTINGS &s = CurrentDrawState.Settings;
    MAT4_D *doubles[] = {&s.World, &s.View, &s.Projection, &s.ProjectionSource,
                         &s.AreaViewport, &s.AreaViewportInverse, &s.CameraViewport,
                         &s.WorldView, &s.ViewProjectionViewport, &s.All, &s.AllInverse,
                         &s.TextureTransform};
    for (MAT4_D *m : doubles) MakeIdentityMat4D(m);
    MAT4_F *floats[] = {&s.WorldF, &s.ViewF, &s.ProjectionF, &s.AreaViewportF,
                        &s.AreaViewportInverseF, &s.CameraViewportF, &s.AllF, &s.AllInverseF,
                        &s.TextureTransformF};
    for (MAT4_F *m : floats) MakeIdentityMat4F(m);
}

void ResetMaterial() {
    DRAW_SETTINGS &s = CurrentDrawState.Settings;
    s.MaterialChanged = 1;
    s.Material.Diffuse = {0.8f, 0.8f, 0.8f, 1.0f};
    s.Material.Ambient = {0.0f, 0.0f, 0.0f, 0.0f};
    s.Material.Specular = {0.8f, 0.8f, 0.8f, 0.0f};
    s.Material.Emissive = {0.0f, 0.0f, 0.0f, 0.0f};
    s.Material.Power = 20.0f;
}

}  // namespace

void WaitWhileInactiveIfNeeded() {
    if (!WinIsWindowActive()) WinWaitWhileInactive();
}

// Setters call this before they change a state, so that vertices already queued are drawn under
// the settings they were queued with.
int FlushDrawBatches() {
    HwFlushVertexBatch(0);
    return 0;
}

// Clamps each edge in place. Against 0, 0, 640, 480 the rectangle -20, 10, 50, 700 becomes 0, 10,
// 50, 480. Edges in the wrong order are collapsed and not swapped: left 30 with right 5 ends as 30
// to 30, so callers that accept reversed corners must sort them first.
int ClipRect(RECT *rect, const RECT *bounds) {
    if (rect->right < rect->left) rect->right = rect->left;
    if (rect->bottom < rect->top) rect->bottom = rect->top;
    LONG *vertical[2] = {&rect->bottom, &rect->top};
    for (LONG *v : vertical) {
        if (*v > bounds->bottom) *v = bounds->bottom;
        else if (*v < bounds->top) *v = bounds->top;
    }
    LONG *horizontal[2] = {&rect->right, &rect->left};
    for (LONG *h : horizontal) {
        if (*h > bounds->right) *h = bounds->right;
        else if (*h < bounds->left) *h = bounds->left;
    }
    return 0;
}

// Both backends share this setter. The software side is told in either mode, the hardware side
// only when it is in use.
int SetDrawBlend(int mode, int param) {
    DRAW_SETTINGS &s = CurrentDrawState.Settings;
    param = ClampByte(param);
    if (s.BlendMode == mode && s.BlendParam == param) return 0;
    WaitWhileInactiveIfNeeded();
    // Only a new mode raises the flag; a change of strength alone is carried by the colour update
    // below.
    if (s.BlendMode != mode) s.SettingsChanged = 1;
    s.BlendMode = mode;
    s.BlendParam = param;
    SetMemImgDrawBlend(mode, param);
    if (CurrentDrawState.Hardware) HwUpdateDrawColor();
    return 0;
}

int SetDrawBrightRGB(int r, int g, int b) {
    r = ClampByte(r);
    g = ClampByte(g);
    b = ClampByte(b);
    const COLOR_BGRA8 &cur = CurrentDrawState.Settings.DrawBright;
    // Compared after clamping and before storing, since the reference shows the live record and
    // would match itself afterwards.
    if (cur.Red == r && cur.Green == g && cur.Blue == b) return 0;
    StoreBright(r, g, b);
    CurrentDrawState.Settings.SettingsChanged = 1;
    PushBright();
    return 0;
}

// The reference is clamped to a byte, but the compare mode is stored as given; ResetDrawState uses
// -1 for it.
int SetDrawAlphaTest(int compareMode, int reference) {
    DRAW_SETTINGS &s = CurrentDrawState.Settings;
    reference = ClampByte(reference);
    if (s.AlphaTestMode == compareMode && s.AlphaTestRef == reference) return 0;
    WaitWhileInactiveIfNeeded();
    s.AlphaTestMode = compareMode;
    s.AlphaTestRef = reference;
    s.SettingsChanged = 1;
    if (CurrentDrawState.Hardware) HwUpdateDrawColor();
    return 0;
}

int SetDrawSampleMode(int mode) {
    DRAW_SETTINGS &s = CurrentDrawState.Settings;
    if (s.DrawMode == mode) return 0;
    s.DrawMode = mode;
    s.SettingsChanged = 1;
    if (CurrentDrawState.Hardware) HwApplyDrawSampleMode(mode);
    return 0;
}

int SetFogEnable(int enable) {
    DRAW_SETTINGS &s = CurrentDrawState.Settings;
    if (s.FogEnable == enable) return 0;
    // The flush must come before the field changes, or queued vertices would be drawn with the new
    // fog setting.
    FlushDrawBatches();
    s.FogEnable = enable;
    s.SettingsChanged = 1;
    if (CurrentDrawState.Hardware) HwApplyFogEnable(enable);
    return 0;
}

// No backend call is made here; the raised SettingsChanged flag is the only sign of the change.
int Set2DDepthTestEnable(int enable) {
    DRAW_SETTINGS &s = CurrentDrawState.Settings;
    if (s.Depth2DTestEnable == enable) return 0;
    FlushDrawBatches();
    s.Depth2DTestEnable = enable;
    s.SettingsChanged = 1;
    return 0;
}

int SetTransparentColorRGB(unsigned r, unsigned g, unsigned b) {
    if (CurrentDrawState.ColorBits == 8) return 0;
    // Each part is masked and not clamped, so 256 counts as 0 here, unlike in the brightness
    // setter. 255, 0, 255 packs to 0xFF00FF.
    uint32_t colour = ((r & 0xFF) << 16) | ((g & 0xFF) << 8) | (b & 0xFF);
    CurrentDrawState.CreateSettings.TransColor = colour;
    SetImageLoadTransparentColor(colour);
    return 0;
}

// Sets the draw area in the order the later steps need: sort, clip to the draw screen, store, tell
// the software side, then build the viewport and tell the device. The raw request is kept before
// the size is looked up, so it is recorded even when the call returns -1.
int SetDrawAreaRect(int left, int top, int right, int bottom) {
    DRAW_SETTINGS &s = CurrentDrawState.Settings;
    FinishPendingMaskedDraw();
    CurrentDrawState.RequestedDrawArea = {left, top, right, bottom};
    int width = 0, height = 0;
    if (GetDrawTargetSize(&width, &height) != 0) return -1;
    // Sorted before clipping because ClipRect would collapse a reversed pair to nothing: 300 to
    // 100 becomes 100 to 300.
    if (right < left) { int t = left; left = right; right = t; }
    if (bottom < top) { int t = top; top = bottom; bottom = t; }
    RECT area = {left, top, right, bottom};
    RECT bounds = {0, 0, width, height};
    ClipRect(&area, &bounds);
    s.DrawArea = area;
    StoreDrawAreaFloats();
    SetMemImgDrawArea(&area);
    // An empty area turns drawing off instead of failing, and returns before a viewport of zero
    // size could be built.
    if (area.left == area.right || area.top == area.bottom) {
        s.DrawingSuppressed = 1;
        return 0;
    }
    // Lifts the suppression left by an earlier empty area; without this, draws would go on
    // returning 0.
    s.DrawingSuppressed = 0;
    BuildDrawAreaViewport();
    if (CurrentDrawState.Hardware) HwApplyDrawArea(area.left, area.top, area.right, area.bottom);
    return 0;
}

int GetCurrentDrawScreen() { return CurrentDrawState.Settings.DrawScreen; }
// The stored flags are negative, so a zeroed record stands for hardware drawing and waiting for
// vertical sync.
int GetUseHardwareRendering() { return CurrentDrawState.SoftwareOnly ? 0 : 1; }
int GetWaitForVSync() { return CurrentDrawState.NoVSync ? 0 : 1; }
int HasGraphReloadCallback() { return CurrentDrawState.GraphReloadCallback != nullptr ? 1 : 0; }

// Brings the record and the backends to the defaults. The steps depend on their order: the clear
// comes first, and the draw screen is chosen before its size is used for the draw area.
int ResetDrawState() {
    DRAW_SETTINGS &s = CurrentDrawState.Settings;
    // 1. Clear the draw settings and the camera; the requested area and the model word stay.
    std::memset(&s, 0, sizeof(s));
    std::memset(&CurrentDrawState.Camera, 0, sizeof(CurrentDrawState.Camera));
    // 2. Texture addressing: clamp.
    for (int i = 0; i < 16; ++i) s.AddressU[i] = s.AddressV[i] = s.AddressW[i] = 3;
    // 3. Plain defaults.
    s.BlendGraph = -1;
    s.LightsChanged = 1;
    s.SettingsChanged = 1;
    s.Draw2DDepth = 0.2f;
    s.DepthFunc = 4;
    s.Depth2DFunc = 4;
    CurrentDrawState.CreateSettings.AlphaTest = 1;
    SetImageLoadUseTransparentColor(1);
    s.MaxAnisotropy = 1;
    s.FillMode = 3;
    s.AlphaTestMode = -1;
    s.AspectScale = 1.0;
    s.ViewportScale = 1.0f;
    s.DefaultLight = -1;
    // Slot 0 keeps the zero from the clear; only the further slots are marked -1.
    for (int i = 1; i < RENDER_TARGET_SLOTS; ++i) s.RenderTargets[i] = -1;
    s.DepthGraph = -2;
    // 4. Draw bright white (the cleared record holds black, so it is pushed).
    StoreBright(255, 255, 255);
    PushBright();
    SetMemImgDrawBlend(0, 0);
    // 5. Fog, compared with what the device was last told (the cleared record holds zeros).
    ResetFogDefaults();
    // 6. Creation colour depth and the mask settings.
    CurrentDrawState.CreateSettings.ColorBits = 0;
    CurrentDrawState.MaskUseRequest = 1;
    CurrentDrawState.MaskActive = 0;
    // 7. Draw screen: the front screen.
    s.DrawScreen = DRAW_SCREEN_BACK;
    s.SurfaceIndexes[0] = 0;
    // The field was just set to the back screen, so this call finds a stored screen that differs
    // from the one it selects.
    SelectDrawScreen(DRAW_SCREEN_FRONT);
    // 8. The whole draw screen as draw area.
    int width = 0, height = 0;
    if (GetDrawTargetSize(&width, &height) == 0) SetDrawAreaRect(0, 0, width, height);
    // 9. The default light.
    s.DefaultLight = CreateDirectionalLight(VEC3_F{1.0f, -1.0f, 1.0f});
    // 10-12. Matrices, projection and material.
    ResetMatrices();
    s.Near = 10.0;
    s.Far = 10000.0;
    s.ProjectionMode = 0;
    s.AspectScale = 1.0;
    // About pi / 3, which is 60 degrees in radians.
    s.FieldOfView = 1.0471975803375244;
    s.OrthoSize = 1.0;
    ResetMaterial();
    s.ViewportScale = 1.0f;
    s.SettingsChanged = 1;
    return 0;
}

// Takes a copy of the screen, camera, projection and draw area settings. Brightness, blend and fog
// are not part of it, so a caller who changes those must put them back separately.
int SaveDrawSettings(DRAW_SETTINGS_SNAPSHOT *out) {
    const DRAW_SETTINGS &s = CurrentDrawState.Settings;
    std::memset(out, 0, sizeof(*out));
    out->HardwareRequested = CurrentDrawState.SoftwareOnly ? 0 : 1;
    out->DrawMode = s.DrawMode;
    out->WaitForVSync = CurrentDrawState.NoVSync ? 0 : 1;
    out->DrawScreen = s.DrawScreen;
    out->View = s.View;
    out->Projection = s.Projection;
    out->CameraViewport = s.CameraViewport;
    out->World = s.World;
    out->ProjectionMode = s.ProjectionMode;
    out->FieldOfView = s.FieldOfView;
    out->OrthoSize = s.OrthoSize;
    out->Near = s.Near;
    out->Far = s.Far;
    out->AspectScale = s.AspectScale;
    out->ProjectionSource = s.ProjectionSource;
    out->DrawArea = s.DrawArea;
    return 0;
}

// Puts a snapshot back through the setters, so the backends and derived values follow. The
// hardware and vertical sync entries of the snapshot are not applied.
int RestoreDrawSettings(const DRAW_SETTINGS_SNAPSHOT *in) {
    DRAW_SETTINGS &s = CurrentDrawState.Settings;
    SetDrawSampleMode(in->DrawMode);
    // The screen has to be selected before the draw area is set, because SetDrawAreaRect clips
    // against the size of the current draw screen.
    SelectDrawScreen(in->DrawScreen);
    s.ProjectionMode = in->ProjectionMode;
    s.FieldOfView = in->FieldOfView;
    s.OrthoSize = in->OrthoSize;
    s.Near = in->Near;
    s.Far = in->Far;
    s.AspectScale = in->AspectScale;
    s.ProjectionSource = in->ProjectionSource;
    SetWorldMatrixD(&in->World);
    SetViewMatrixD(&in->View);
    SetViewportMatrixD(&in->CameraViewport);
    SetProjectionMatrixD(&in->Projection);
    // Going through the setter also rebuilds the float copies and the viewport, and a saved empty
    // area suppresses drawing again.
    SetDrawAreaRect(in->DrawArea.left, in->DrawArea.top, in->DrawArea.right,
                    in->DrawArea.bottom);
    return 0;
}

// The colour of the same hue at full brightness; grey and black give white. Both backends fill
// their full-brightness lookup volume with it.
void ComputeFullBrightnessRgb(int r, int g, int b, uint8_t *outR, uint8_t *outG, uint8_t *outB) {
    // Only the upper end is capped; callers pass values of 0 or more. Uneven values then always
    // have a maximum above 0, which the divisions below need.
    int c[3] = {r > 255 ? 255 : r, g > 255 ? 255 : g, b > 255 ? 255 : b};
    // Equal parts have no hue, and max - min would be 0 as a divisor. The test follows the
    // capping, so 300, 255, 400 also counts as white.
    if (c[0] == c[1] && c[1] == c[2]) {
        *outR = *outG = *outB = 255;
        return;
    }
    int hi = 0, lo = 0;
    for (int i = 1; i < 3; ++i) {
        if (c[i] > c[hi]) hi = i;
        if (c[i] < c[lo]) lo = i;
    }
    // The indexes 0, 1 and 2 add up to 3, so this is the one left over. The highest and lowest
    // cannot be the same index, as the equal case has returned.
    int mid = 3 - hi - lo;
    int max = c[hi], min = c[lo];
    // Integer saturation from 0 to 255. For 200, 100, 50 it is 150 * 255 / 200 = 191, so the
    // lowest part becomes 64.
    int s = (max - min) * 255 / max;
    int out[3];
    out[hi] = 255;
    out[lo] = 255 - s;
    // Places the middle part by its distance from the lowest. In the same example (50 - 100) * 255
    // / 150 is -85, plus 255 is 170, and 191 * 170 / 255 is 127, which leaves 128. The result 255,
    // 128, 64 keeps the proportions of 200, 100, 50.
    out[mid] = 255 - s * ((min - c[mid]) * 255 / (max - min) + 255) / 255;
    *outR = (uint8_t)out[0];
    *outG = (uint8_t)out[1];
    *outB = (uint8_t)out[2];
}

}  // namespace Ruvio
