// Draw screens, render targets, screen queries and the blend graph.
#include "RvGraphics.h"

#include "RvMask.h"
#include "RvMemImgBridge.h"
#include "RvSystemWin.h"

#include <cstdarg>

namespace Ruvio {

namespace {

// Both ends are inclusive, so the test relies on the screen identifiers forming one unbroken
// range.
int IsScreenId(int screen) { return screen >= DRAW_SCREEN_EXTRA_5 && screen <= DRAW_SCREEN_BACK; }

// A missing record or one without a source counts as not drawable, so SelectDrawScreen can pass on
// a failed lookup unchecked.
int IsDrawableGraph(const GRAPH_RECORD *graph) {
    if (graph == nullptr || graph->Source == nullptr) return 0;
    const GRAPH_SOURCE *source = graph->Source;
    if (!source->Request.Bytes[TFR_DRAWABLE]) return 0;
    // The rasterizer cannot draw into a software image with alpha.
    if (!source->Request.Bytes[TFR_HARDWARE] && source->SoftImage.Store != nullptr &&
        source->SoftImage.Store->HasAlpha)
        return 0;
    return 1;
}

// A null graph stands for the main screen, not for "no target".
void SetSoftwareDrawTarget(GRAPH_RECORD *graph) {
    UseSoftDrawTarget(graph != nullptr ? &graph->SoftView : &CurrentDrawState.MainScreen);
}

}  // namespace

// The pointer is kept in the draw state and handed to the software drawing code together; setting
// one alone would let the two disagree. The image has to outlive its selection.
void UseSoftDrawTarget(MEMIMG *target) {
    CurrentDrawState.SoftDrawTarget = target;
    SetSoftDrawTarget(target);
}

// Null ends the use of a blend graph, as SelectBlendGraph does when none is chosen.
void UseSoftBlendGraph(MEMIMG *blendGraph) {
    CurrentDrawState.SoftBlendGraph = blendGraph;
    SetSoftBlendGraph(blendGraph);
}

// Switches drawing to a screen or a drawable graph. Graphs are checked before the settings are
// touched, so a refused handle leaves the current target selected.
int SelectDrawScreen(int screen) {
    if (!CurrentDrawState.GraphicsInitialised) return -1;
    WaitWhileInactiveIfNeeded();
    GRAPH_RECORD *graph = nullptr;
    if (!IsScreenId(screen)) {
        graph = GetGraphRecord(screen, 0);
        if (!IsDrawableGraph(graph)) return -1;
    }
    DRAW_SETTINGS &s = CurrentDrawState.Settings;
    // What was drawn to the front screen is presented before the target changes, even when the
    // front screen is selected again.
    if (s.DrawScreen == DRAW_SCREEN_FRONT) {
        if (CurrentDrawState.Hardware) HwPrepareSubBackBuffer();
        PresentFrame();
    }
    // Mask use is off during the switch and restored near the end, once the mask screen has been
    // set up for the new size.
    int maskUse = GetMaskUse();
    SetMaskUse(0);
    // These values are overwritten just below, but the backend needs the old screen and surface,
    // and the area rule needs the old size.
    int previous = s.DrawScreen;
    int previousSurface = s.SurfaceIndexes[0];
    int oldWidth = s.DrawTargetWidth, oldHeight = s.DrawTargetHeight;
    RECT oldArea = s.DrawArea;
    s.DrawScreen = screen;
    s.SurfaceIndexes[0] = 0;
    // For these two screens the size is not queried, so the previous target size remains in force,
    // and so does the drawing area further down.
    if (screen != DRAW_SCREEN_EXTRA_3 && screen != DRAW_SCREEN_EXTRA_5)
        QueryGraphSize(screen, &s.DrawTargetWidth, &s.DrawTargetHeight);
    HwRefreshDrawTargetAlphaFlag();
    if (CurrentDrawState.Hardware)
        HwSelectDrawScreen(screen, previousSurface, graph, GetGraphRecord(previous, 0), nullptr);
    else
        SetSoftwareDrawTarget(graph);
    if (screen != DRAW_SCREEN_EXTRA_3 && screen != DRAW_SCREEN_EXTRA_5) {
        // A target of equal size keeps the drawing area; a different size opens it fully. Going
        // from 640x480 to 256x256 gives (0, 0, 256, 256), since the old rectangle could reach
        // outside.
        if (s.DrawTargetWidth == oldWidth && s.DrawTargetHeight == oldHeight)
            SetDrawAreaRect(oldArea.left, oldArea.top, oldArea.right, oldArea.bottom);
        else
            SetDrawAreaRect(0, 0, s.DrawTargetWidth, s.DrawTargetHeight);
    }
    if (IsMaskScreenPresent()) SetUpMaskScreen(1, s.DrawTargetWidth, s.DrawTargetHeight);
    ResetCameraForDrawTarget(s.DrawTargetWidth, s.DrawTargetHeight);
    SetMaskUse(maskUse);
    HwUpdateFrontScreenTimer(screen);
    return 0;
}

// Slot 0 with surface 0 is the ordinary draw screen and takes the full switch. Other bindings need
// the hardware path; software drawing has a single slot.
int BindRenderTarget(int slot, int graph, int surface) {
    DRAW_SETTINGS &s = CurrentDrawState.Settings;
    int slots = CurrentDrawState.Hardware ? CurrentDrawState.RenderTargetCount : 1;
    if (slot < 0 || slot >= slots || slot >= RENDER_TARGET_SLOTS) return -1;
    if (slot == 0 && surface == 0) return SelectDrawScreen(graph);
    // The backend has to accept the binding before the settings record it, so a failure leaves
    // them describing the targets still in use.
    if (!CurrentDrawState.Hardware || HwBindRenderTarget(slot, graph, surface) != 0) return -1;
    if (slot == 0) s.DrawScreen = graph;
    else s.RenderTargets[slot] = graph;
    s.SurfaceIndexes[slot] = surface;
    HwRefreshDrawTargetAlphaFlag();
    return 0;
}

// Either output may be null. The values are collected in locals, so an unknown handle returns -1
// with the outputs unchanged.
int QueryGraphSize(int handle, int *width, int *height) {
    int w = 0, h = 0;
    if (handle == DRAW_SCREEN_FRONT || handle == DRAW_SCREEN_BACK) {
        w = CurrentDrawState.ScreenWidth;
        h = CurrentDrawState.ScreenHeight;
    } else {
        GRAPH_RECORD *graph = GetGraphRecord(handle, 1);
        if (graph == nullptr) return -1;
        w = graph->Width;
        h = graph->Height;
    }
    if (width) *width = w;
    if (height) *height = h;
    return 0;
}

// Reports the size of the first tile, not the sum of the tiles. A 100x50 graph whose first texture
// is 128x64 gives 128 and 64; without hardware textures the graph's own size is returned.
int QueryGraphTextureSize(int handle, int *width, int *height) {
    GRAPH_RECORD *graph = GetGraphRecord(handle, 0);
    if (graph == nullptr || graph->Source == nullptr) return -1;
    int w = graph->Width, h = graph->Height;
    const GRAPH_SOURCE *source = graph->Source;
    if (source->Request.Bytes[TFR_HARDWARE] && source->TileCount > 0) {
        w = source->Tiles[0].TextureWidth;
        h = source->Tiles[0].TextureHeight;
    }
    if (width) *width = w;
    if (height) *height = h;
    return 0;
}

// On the software path the stored pixel value is returned unconverted, for SplitScreenColor to
// take apart. A 32-bit value with its top bit set comes back negative, so a negative result alone
// does not prove failure.
int ReadScreenPixel(int x, int y) {
    const DRAW_SETTINGS &s = CurrentDrawState.Settings;
    if (x < 0 || y < 0 || x >= s.DrawTargetWidth || y >= s.DrawTargetHeight) return -1;
    if (CurrentDrawState.Hardware) return HwReadScreenPixel(x, y);
    GRAPH_RECORD *graph = GetGraphRecord(s.DrawScreen, 0);
    const MEMIMG *img = graph != nullptr ? &graph->SoftView : &CurrentDrawState.MainScreen;
    if (!IsMemImgValid(img) || x >= img->Width || y >= img->Height) return -1;
    // The pitch counts bytes while x counts pixels. With pitch 1280, pixel (3, 2) at 16 bits lies
    // at byte 2560 + 6.
    const uint8_t *row = img->Pixels + y * img->Store->Pitch;
    int bytes = img->Store->Format->BytesPerPixel;
    if (bytes == 2) return reinterpret_cast<const uint16_t *>(row)[x];
    if (bytes == 4) return (int)reinterpret_cast<const uint32_t *>(row)[x];
    return -1;
}

// The rectangle must match the graph exactly, as nothing is scaled or clipped here: (10, 20) to
// (74, 52) needs a graph of 64x32.
int CaptureScreenToGraph(int x1, int y1, int x2, int y2, int graph) {
    GRAPH_RECORD *record = GetGraphRecord(graph, 0);
    if (record == nullptr || record->Width != x2 - x1 || record->Height != y2 - y1) return -1;
    const DRAW_SETTINGS &s = CurrentDrawState.Settings;
    return CopyDrawScreenToGraph(s.DrawScreen, s.SurfaceIndexes[0], x1, y1, x2, y2, 0, 0, graph);
}

int SelectBlendGraph(int graph, int blendType, const int *params) {
    DRAW_SETTINGS &s = CurrentDrawState.Settings;
    GRAPH_RECORD *record = nullptr;
    // Handles below 1 select no blend graph, stored as -1. An unknown handle returns before the
    // setting changes.
    if (graph >= 1) {
        record = GetGraphRecord(graph, 0);
        if (record == nullptr) return -1;
        s.BlendGraph = graph;
    } else {
        s.BlendGraph = -1;
    }
    WaitWhileInactiveIfNeeded();
    // Parameters are clamped to 0 to 255, so 300 becomes 255. Types without parameters, or a null
    // params, send zeros.
    int values[2] = {0, 0};
    if (record != nullptr && blendType == 0 && params != nullptr) {
        values[0] = params[0] < 0 ? 0 : params[0] > 255 ? 255 : params[0];
    } else if (record != nullptr && blendType == 1 && params != nullptr) {
        values[0] = params[0] < 0 ? 0 : params[0] > 255 ? 255 : params[0];
        values[1] = params[1] < 0 ? 0 : params[1] > 255 ? 255 : params[1];
        s.BlendGraphBorderPosition = values[0];
        s.BlendGraphBorderRange = values[1];
        // The hardware path is finished here. Software drawing continues below, because its blend
        // image still has to be selected after the parameters.
        if (CurrentDrawState.Hardware) return HwSelectBlendGraph(record, 1, values), 0;
        SetMemImgBlendGraphParams(values[0], values[1]);
    }
    if (CurrentDrawState.Hardware) HwSelectBlendGraph(record, blendType, values);
    else UseSoftBlendGraph(record != nullptr ? &record->Source->SoftImage : nullptr);
    return 0;
}

// The type decides how many int arguments are read: one for 0, two for 1, none for 2. A caller
// passing fewer has undefined behaviour. A negative type becomes a large unsigned value and is
// refused.
int SelectBlendGraphTyped(int graph, unsigned blendType, ...) {
    if (blendType > 2) return -1;
    int params[2] = {0, 0};
    va_list args;
    va_start(args, blendType);
    if (blendType == 0) params[0] = va_arg(args, int);
    if (blendType == 1) {
        params[0] = va_arg(args, int);
        params[1] = va_arg(args, int);
    }
    va_end(args);
    return SelectBlendGraph(graph, (int)blendType, params);
}

int SelectBlendGraphWipe(int graph, int borderPosition, int borderRange) {
    return SelectBlendGraphTyped(graph, 1, borderPosition, borderRange);
}

int ApplyDrawTargetDepthBuffer() { return HwBindDrawTargetDepthBuffer(); }

// ---- Colour values for the drawing calls ---------------------------------------------------

namespace {
// The software screen's pixel format: 5:6:5 at 16-bit colour, else 32-bit.
const COLOR_FORMAT *SoftwareScreenFormat() {
    return GetMemImgColorFormat(GetScreenColorBits() == 16 ? 0 : 1, 0, 0);
}

// Stretches a channel so that its largest value becomes 255. Five bits: 31 gives 255, and 16 gives
// 16 * 255 / 31 = 131. A channel of width 0 reads as 0 and avoids dividing by zero.
int ScaleChannelTo8Bits(uint32_t colour, uint32_t mask, int shift, int width) {
    if (width <= 0) return 0;
    return static_cast<int>(((colour & mask) >> shift) * 255u / ((1u << width) - 1u));
}
}  // namespace

// Channels are cut to their low 8 bits, not clamped, so 256 acts as 0. In software the low bits
// are then dropped to fit the format: 200 in a 5-bit channel becomes 200 >> 3 = 25.
uint32_t MakeScreenColor(int r, int g, int b) {
    if (CurrentDrawState.Hardware)
        return 0xFF000000u | (static_cast<uint32_t>(r & 0xFF) << 16) | (static_cast<uint32_t>(g & 0xFF) << 8) |
               static_cast<uint32_t>(b & 0xFF);
    const COLOR_FORMAT *f = SoftwareScreenFormat();
    return ((static_cast<uint32_t>(b & 0xFF) >> (8 - f->BlueWidth)) << f->BlueShift) |
           ((static_cast<uint32_t>(g & 0xFF) >> (8 - f->GreenWidth)) << f->GreenShift) |
           ((static_cast<uint32_t>(r & 0xFF) >> (8 - f->RedWidth)) << f->RedShift) | f->SpareMask;
}

// Reverses MakeScreenColor as far as the format allows: the 25 stored for 200 in five bits returns
// as 25 * 255 / 31 = 205. The three pointers are written without a null test.
int SplitScreenColor(uint32_t colour, int *r, int *g, int *b) {
    if (CurrentDrawState.Hardware) {
        *r = (colour >> 16) & 0xFF;
        *g = (colour >> 8) & 0xFF;
        *b = colour & 0xFF;
        return 0;
    }
    const COLOR_FORMAT *f = SoftwareScreenFormat();
    *r = ScaleChannelTo8Bits(colour, f->RedMask, f->RedShift, f->RedWidth);
    *g = ScaleChannelTo8Bits(colour, f->GreenMask, f->GreenShift, f->GreenWidth);
    *b = ScaleChannelTo8Bits(colour, f->BlueMask, f->BlueShift, f->BlueWidth);
    return 0;
}

}  // namespace Ruvio
