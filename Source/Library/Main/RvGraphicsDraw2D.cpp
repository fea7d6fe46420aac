// The 2D draw calls: graphs plain, stretched, mirrored, rotated and on quads, shapes, and
// clearing the draw screen. Each goes to the hardware dispatch layer or the software bridge.
#include "RvGraphics.h"
#include "RvMovie.h"

#include "RvMask.h"
#include "RvMemImgBridge.h"
#include "RvMemory.h"
#include "RvSystemWin.h"

#include <climits>
#include <cmath>
#include <cstring>

namespace Ruvio {

namespace {

// Picks the backend for a graph draw from the graph's own source, while the shape draws go by the
// global Hardware flag. A software graph therefore goes to the Soft calls even when hardware
// drawing is on. A record without a source would count as software, but the draws refuse it before
// they ask.
int IsHardwareGraph(const GRAPH_RECORD *graph) {
    return graph->Source != nullptr && graph->Source->Request.Bytes[TFR_HARDWARE] != 0;
}

// Subtract is emulated only on the hardware path and only while no blend operations are set. The
// answer changes once the emulation has begun, because the mode is then BLEND_MODE_ADD_2, so it
// has to be taken once per draw and kept.
int NeedsSubtractEmulation(int hardware) {
    return CurrentDrawState.Settings.BlendMode == BLEND_MODE_SUBTRACT && !CurrentDrawState.HasBlendOperations &&
           hardware;
}

// Works on a copy, so the draw itself still gets the caller's unclipped corners. A rectangle
// wholly outside collapses onto the nearest edge: with an area from 0 to 640, a span of 700 to 800
// becomes 640 to 640.
RECT ClampToDrawArea(RECT rect) {
    ClipRect(&rect, &CurrentDrawState.Settings.DrawArea);
    return rect;
}

// Steps 4 to 6 of every graph draw; null when the graph (or its blend graph) cannot be drawn.
GRAPH_RECORD *PrepareGraph(int graph, GRAPH_RECORD **blend) {
    WaitWhileInactiveIfNeeded();
    GRAPH_RECORD *record = GetGraphRecord(graph, 0);
    if (record == nullptr || record->Source == nullptr) return nullptr;
    if (record->MovieHandle != -1) UpdateMovieFrame(record->MovieHandle, 0);
    *blend = nullptr;
    // Both -1, the reset value, and 0 mean that no blend graph is set. The output pointer is
    // written only after the graph itself has passed, so callers must test the returned record
    // before they touch the blend record.
    if (CurrentDrawState.Settings.BlendGraph >= 1) {
        *blend = GetGraphRecord(CurrentDrawState.Settings.BlendGraph, 0);
        if (CheckBlendGraphSize(record) != 0) return nullptr;
    }
    return record;
}

// The common bracket of a draw that needs the mask or the subtract emulation.
template <typename DRAW>
int DrawWithBrackets(int hardware, const RECT &rect, DRAW draw) {
    int emulate = NeedsSubtractEmulation(hardware);
    int masked = CurrentDrawState.MaskActive;
    if (!emulate && !masked) return draw();
    // The mask opens first and closes last, so both inverting fills of the emulation fall inside
    // the masked section along with the draw. Each End call gets the same rectangle as its Begin.
    if (masked) BeginMaskedDraw(rect.left, rect.top, rect.right, rect.bottom);
    if (emulate) BeginSubtractEmulation(&rect);
    int result = draw();
    if (emulate) EndSubtractEmulation(&rect);
    if (masked) EndMaskedDraw(rect.left, rect.top, rect.right, rect.bottom);
    return result;
}

// Does the work of SetDrawBlend without the clamp, the early return and the Hardware test, so the
// state is pushed even when mode and parameter already have the wanted values.
void ApplyEmulationBlend(int mode, int param) {
    DRAW_SETTINGS &s = CurrentDrawState.Settings;
    WaitWhileInactiveIfNeeded();
    if (s.BlendMode != mode) s.SettingsChanged = 1;
    s.BlendMode = mode;
    s.BlendParam = param;
    SetMemImgDrawBlend(mode, param);
    HwUpdateDrawColor();
}

// Fills the rectangle with white in subtract mode at full strength. It puts the brightness back
// but leaves the blend at BLEND_MODE_SUBTRACT and 255, so the caller must save the parameter
// before the call and set the blend it wants afterwards.
void InvertRect(const RECT *rect) {
    DRAW_SETTINGS &s = CurrentDrawState.Settings;
    COLOR_BGRA8 bright = s.DrawBright;
    // The fill has to be pure white; a dimmed draw brightness would otherwise darken it and spoil
    // the inversion.
    s.DrawBright.Red = s.DrawBright.Green = s.DrawBright.Blue = 255;
    HwUpdateDrawColor();
    ApplyEmulationBlend(BLEND_MODE_SUBTRACT, 255);
    HwDrawFilledRectangle(rect->left, rect->top, rect->right, rect->bottom,
                          MakeScreenColor(255, 255, 255));
    s.DrawBright = bright;
    HwUpdateDrawColor();
}

// Sorts the corners for the bracket rectangle only. Without this, ClipRect would collapse a
// reversed pair to zero width instead of swapping it.
RECT NormalisedRect(int x1, int y1, int x2, int y2) {
    RECT r = {x1 < x2 ? x1 : x2, y1 < y2 ? y1 : y2, x1 < x2 ? x2 : x1, y1 < y2 ? y2 : y1};
    return r;
}

// Bounding box of the graph turned about its centre at (x, y). Each of the four corners is rotated
// and scaled, and the extremes are kept. A 100 by 50 graph at (200, 100) with scale 1 and angle 0
// spans 150 to 250 and 75 to 125, which the margin widens to 145 to 255 and 70 to 130.
RECT RotatedBounds(int x, int y, int w, int h, double scale, double angle) {
    float a = (float)angle;
    double c = std::cos(a), s = std::sin(a);
    // An odd size puts the extra pixel on the right or bottom: a width of 5 gives -2 and 3, so the
    // two halves still add up to the full width.
    double xs[2] = {(double)-(w / 2), (double)(w - w / 2)};
    double ys[2] = {(double)-(h / 2), (double)(h - h / 2)};
    double minX = 1e300, minY = 1e300, maxX = -1e300, maxY = -1e300;
    for (double X : xs) {
        for (double Y : ys) {
            double px = x + (X * c - Y * s) * scale, py = y + (Y * c + X * s) * scale;
            minX = px < minX ? px : minX;
            maxX = px > maxX ? px : maxX;
            minY = py < minY ? py : minY;
            maxY = py > maxY ? py : maxY;
        }
    }
    RECT r = {(int)(minX - 5), (int)(minY - 5), (int)(maxX + 5), (int)(maxY + 5)};
    return r;
}

// DrawingSuppressed is raised by SetDrawAreaRect when the draw area is empty. Draws then return 0,
// as there is nothing to do, rather than an error.
int CanDraw() { return !CurrentDrawState.Settings.DrawingSuppressed; }

}  // namespace

// Subtraction is built from an addition between two inversions: 255 - ((255 - d) + s) equals d -
// s. With d = 200 and s = 50 the steps give 55, 105 and 150. If the sum saturates at 255, the
// second inversion gives 0, so the result stops at black.
int BeginSubtractEmulation(const RECT *rect) {
    int param = CurrentDrawState.Settings.BlendParam;
    InvertRect(rect);
    SetDrawBlend(BLEND_MODE_ADD_2, param);
    return 0;
}

// Second half of the bracket. The parameter is read first because InvertRect overwrites it with
// 255; the last call puts back the mode and parameter that were in force before the bracket. With
// a parameter of 255 that call returns early, since the state already matches.
int EndSubtractEmulation(const RECT *rect) {
    int param = CurrentDrawState.Settings.BlendParam;
    InvertRect(rect);
    SetDrawBlend(BLEND_MODE_SUBTRACT, param);
    return 0;
}

int DrawGraphAt(int x, int y, int graph, int trans) {
    if (!IsEngineInitialised() || !CurrentDrawState.GraphicsInitialised) return -1;
    // Tested before the handle is looked up, so an invalid graph is not reported while drawing is
    // suppressed.
    if (!CanDraw()) return 0;
    GRAPH_RECORD *blend;
    GRAPH_RECORD *g = PrepareGraph(graph, &blend);
    if (g == nullptr) return -1;
    int hw = IsHardwareGraph(g);
    RECT rect = ClampToDrawArea({x, y, x + g->Width, y + g->Height});
    return DrawWithBrackets(hw, rect, [&] {
        return hw ? HwDrawGraphAt(x, y, (float)x, (float)y, g, blend, trans, 1)
                  : SoftDrawGraphAt(x, y, &g->SoftView, trans);
    });
}

// The software path and the bracket rectangle use the coordinates cut to whole pixels; only the
// hardware call receives the fractions.
int DrawGraphAtF(float x, float y, int graph, int trans) {
    if (!CanDraw()) return 0;
    GRAPH_RECORD *blend;
    GRAPH_RECORD *g = PrepareGraph(graph, &blend);
    if (g == nullptr) return -1;
    int hw = IsHardwareGraph(g), xi = (int)x, yi = (int)y;
    RECT rect = ClampToDrawArea({xi, yi, xi + g->Width, yi + g->Height});
    return DrawWithBrackets(hw, rect, [&] {
        return hw ? HwDrawGraphAt(xi, yi, x, y, g, blend, trans, 0)
                  : SoftDrawGraphAt(xi, yi, &g->SoftView, trans);
    });
}

// The corners go to the backend in the order given. Reversed corners are allowed, and
// DrawGraphMirrored relies on that to flip the picture; only the bracket rectangle is sorted.
int DrawGraphStretched(int x1, int y1, int x2, int y2, int graph, int trans) {
    if (!CanDraw()) return 0;
    GRAPH_RECORD *blend;
    GRAPH_RECORD *g = PrepareGraph(graph, &blend);
    if (g == nullptr) return -1;
    int hw = IsHardwareGraph(g);
    RECT rect = ClampToDrawArea(NormalisedRect(x1, y1, x2, y2));
    return DrawWithBrackets(hw, rect, [&] {
        return hw ? HwDrawGraphStretched(x1, y1, x2, y2, (float)x1, (float)y1, (float)x2,
                                         (float)y2, g, blend, trans, 1)
                  : SoftDrawGraphStretched(x1, y1, x2, y2, &g->SoftView, trans);
    });
}

int DrawGraphStretchedF(float x1, float y1, float x2, float y2, int graph, int trans) {
    if (!CanDraw()) return 0;
    GRAPH_RECORD *blend;
    GRAPH_RECORD *g = PrepareGraph(graph, &blend);
    if (g == nullptr) return -1;
    int hw = IsHardwareGraph(g);
    int a = (int)x1, b = (int)y1, c = (int)x2, d = (int)y2;
    RECT rect = ClampToDrawArea(NormalisedRect(a, b, c, d));
    return DrawWithBrackets(hw, rect, [&] {
        return hw ? HwDrawGraphStretched(a, b, c, d, x1, y1, x2, y2, g, blend, trans, 0)
                  : SoftDrawGraphStretched(a, b, c, d, &g->SoftView, trans);
    });
}

// Mirrors by handing over the right edge as the first corner: x = 10 with a width of 64 stretches
// from 74 to 10. The handle is checked here before the stretched draw tests for suppression, so a
// bad graph gives -1 even while drawing is suppressed.
int DrawGraphMirrored(int x, int y, int graph, int trans) {
    GRAPH_RECORD *g = GetGraphRecord(graph, 0);
    if (g == nullptr) return -1;
    return DrawGraphStretched(x + g->Width, y, x, y + g->Height, graph, trans);
}

int DrawGraphMirroredF(float x, float y, int graph, int trans) {
    GRAPH_RECORD *g = GetGraphRecord(graph, 0);
    if (g == nullptr) return -1;
    return DrawGraphStretchedF(x + g->WidthF, y, x, y + g->HeightF, graph, trans);
}

int DrawGraphRotated(int x, int y, double scale, double angle, int graph, int trans, int turn) {
    if (!CanDraw()) return 0;
    GRAPH_RECORD *blend;
    GRAPH_RECORD *g = PrepareGraph(graph, &blend);
    if (g == nullptr) return -1;
    int hw = IsHardwareGraph(g);
    // The exact outline of a turned graph is not needed here, only a box that surely covers it,
    // since the mask and the emulation work on upright rectangles.
    RECT rect = ClampToDrawArea(RotatedBounds(x, y, g->Width, g->Height, scale, angle));
    return DrawWithBrackets(hw, rect, [&] {
        return hw ? HwDrawGraphRotated(x, y, (float)x, (float)y, scale, angle, g, blend, trans,
                                       turn, 1)
                  : SoftDrawGraphRotated((float)x, (float)y, scale, angle, &g->SoftView, trans, turn);
    });
}

// Draws the graph on four free corners. The bracket rectangle is their bounding box in whole
// pixels, and the flag reaches only the hardware call.
int DrawGraphQuadFEx(float x1, float y1, float x2, float y2, float x3, float y3, float x4,
                     float y4, int graph, int trans, int flag) {
    if (!CanDraw()) return 0;
    GRAPH_RECORD *blend;
    GRAPH_RECORD *g = PrepareGraph(graph, &blend);
    if (g == nullptr) return -1;
    int hw = IsHardwareGraph(g);
    int xs[4] = {(int)x1, (int)x2, (int)x3, (int)x4}, ys[4] = {(int)y1, (int)y2, (int)y3, (int)y4};
    RECT rect = {xs[0], ys[0], xs[0], ys[0]};
    for (int i = 1; i < 4; ++i) {
        rect.left = xs[i] < rect.left ? xs[i] : rect.left;
        rect.right = xs[i] > rect.right ? xs[i] : rect.right;
        rect.top = ys[i] < rect.top ? ys[i] : rect.top;
        rect.bottom = ys[i] > rect.bottom ? ys[i] : rect.bottom;
    }
    // The last two corners are swapped for the backends, which take them in the order 1, 2, 4, 3.
    // Corners given round the edge as (0,0), (10,0), (10,10), (0,10) are passed on as (0,0),
    // (10,0), (0,10), (10,10).
    return DrawWithBrackets(hw, rect, [&] {
        return hw ? HwDrawGraphQuadF(x1, y1, x2, y2, x4, y4, x3, y3, g, blend, trans, flag)
                  : SoftDrawGraphQuadF(x1, y1, x2, y2, x4, y4, x3, y3, &g->SoftView, trans);
    });
}

int DrawGraphQuadF(float x1, float y1, float x2, float y2, float x3, float y3, float x4,
                   float y4, int graph, int trans) {
    return DrawGraphQuadFEx(x1, y1, x2, y2, x3, y3, x4, y4, graph, trans, 0);
}

// Draws the whole graph shifted, with the draw area narrowed to the wanted w by h window, so no
// part graph has to be created. For x = 100 and srcX = 32 the graph starts at 68 and its column 32
// lands on 100.
int DrawGraphRegion(int x, int y, int srcX, int srcY, int w, int h, int graph, int trans,
                    int turn) {
    if (w <= 0 || h <= 0) return -1;
    DRAW_SETTINGS &s = CurrentDrawState.Settings;
    RECT oldArea = s.DrawArea;
    RECT area = {x, y, x + w, y + h};
    // Clipping against the old area keeps the temporary window from reaching outside what the
    // caller had allowed.
    ClipRect(&area, &oldArea);
    s.DrawArea = area;
    if (!CurrentDrawState.Hardware) SetMemImgDrawArea(&area);
    int result;
    if (turn) {
        GRAPH_RECORD *g = GetGraphRecord(graph, 0);
        // Mirroring reverses the columns, so the shift is counted from the right edge. With x =
        // 100, srcX = 32, w = 16 and a width of 128 the graph starts at 20, and column 32 lands on
        // 115, the last column of the window.
        result = g == nullptr ? -1
                              : DrawGraphMirrored(x + srcX + w - g->Width, y - srcY, graph, trans);
    } else {
        result = DrawGraphAt(x - srcX, y - srcY, graph, trans);
    }
    // The old area must come back whatever the draw returned, because every later draw reads it.
    s.DrawArea = oldArea;
    if (!CurrentDrawState.Hardware) SetMemImgDrawArea(&oldArea);
    return result;
}

// Cuts the region out as a temporary derived graph, so the fractional position survives. Only an
// empty size gives -1; otherwise the result is 0, whether or not anything was drawn.
int DrawGraphRegionF(float x, float y, int srcX, int srcY, int w, int h, int graph, int trans,
                     int turn) {
    if (w <= 0 || h <= 0) return -1;
    int part = CreateDerivedGraph(srcX, srcY, w, h, graph);
    if (part == -1) return 0;
    if (turn) DrawGraphMirroredF(x, y, part, trans);
    else DrawGraphAtF(x, y, part, trans);
    // The part belongs to this call and is deleted on each use, so drawing the same region
    // repeatedly creates and frees a handle every time.
    DeleteHandle(part);
    return 0;
}

int DrawGraphRegionStretchedF(float x1, float y1, float x2, float y2, int srcX, int srcY, int w,
                              int h, int graph, int trans) {
    if (w <= 0 || h <= 0) return -1;
    int part = CreateDerivedGraph(srcX, srcY, w, h, graph);
    if (part == -1) return 0;
    DrawGraphStretchedF(x1, y1, x2, y2, part, trans);
    DeleteHandle(part);
    return 0;
}

int DrawGraphQuads(const QUAD_DRAW_PARAMS *quads) {
    if (!IsEngineInitialised() || quads == nullptr || quads->Vertices == nullptr) return -1;
    if (!CanDraw()) return 0;
    GRAPH_RECORD *blend;
    GRAPH_RECORD *g = PrepareGraph(quads->Graph, &blend);
    if (g == nullptr) return -1;
    // There is no software version of this draw; such a graph is accepted and nothing is drawn.
    if (!IsHardwareGraph(g)) return 0;
    // Left and top start very high so that the first vertex lowers them. Right and bottom start at
    // 0 and so never go below it.
    RECT rect = {0x0FFFFFFF, 0x0FFFFFFF, 0, 0};
    for (int i = 0; i < 4; ++i) {
        int vx = (int)quads->Vertices[i].x, vy = (int)quads->Vertices[i].y;
        rect.left = vx < rect.left ? vx : rect.left;
        rect.top = vy < rect.top ? vy : rect.top;
        rect.right = vx > rect.right ? vx : rect.right;
        rect.bottom = vy > rect.bottom ? vy : rect.bottom;
    }
    return DrawWithBrackets(1, rect, [&] { return HwDrawGraphQuads(quads, g, blend); });
}

// Draws a caller's vertex list, with or without a graph. Brightness and blend strength are worked
// into a copy of the vertex colours, so the caller's array is not changed here.
int DrawVertexArray2D(const SCREEN_VERTEX_TEX *v, int count, int primitiveType, int graph,
                      int trans) {
    WaitWhileInactiveIfNeeded();
    // The count sizes a buffer: refuse what cannot be a vertex list before anything is sized.
    const int maxCount = INT_MAX / (int)sizeof(SCREEN_VERTEX_TEX);
    if (v == nullptr || count <= 0 || count > maxCount) return -1;
    GRAPH_RECORD *g = nullptr;
    int hw = CurrentDrawState.Hardware;
    if (graph != GRAPH_NONE) {
        g = GetGraphRecord(graph, 0);
        if (g == nullptr || g->Source == nullptr) return -1;
        if (g->MovieHandle != -1) UpdateMovieFrame(g->MovieHandle, 0);
        hw = IsHardwareGraph(g);
    }
    const DRAW_SETTINGS &s = CurrentDrawState.Settings;
    const SCREEN_VERTEX_TEX *vertices = v;
    // The copy is skipped when it would change nothing: white brightness, and either no blend mode
    // or a parameter of 255.
    int recolour = !(s.DrawBright.Red == 255 && s.DrawBright.Green == 255 &&
                     s.DrawBright.Blue == 255) ||
                   (s.BlendMode != 0 && s.BlendParam != 255);
    if (recolour) {
        unsigned bytes = (unsigned)count * sizeof(SCREEN_VERTEX_TEX);
        // The buffer is kept between calls and only grows, so a smaller list reuses the larger
        // block.
        if (CurrentDrawState.VertexColourBufferBytes < bytes) {
            FreeTracked(CurrentDrawState.VertexColourBuffer);
            // The size is zeroed before the allocation, so that a failure leaves a size of 0 and
            // the next call allocates again instead of writing to the freed block.
            CurrentDrawState.VertexColourBufferBytes = 0;
            CurrentDrawState.VertexColourBuffer = AllocTracked((int)bytes, RV_HERE);
            if (CurrentDrawState.VertexColourBuffer == nullptr) return -1;
            CurrentDrawState.VertexColourBufferBytes = bytes;
        }
        auto *out = static_cast<SCREEN_VERTEX_TEX *>(CurrentDrawState.VertexColourBuffer);
        for (int i = 0; i < count; ++i) {
            out[i] = v[i];
            out[i].Colour.Blue = (uint8_t)(v[i].Colour.Blue * s.DrawBright.Blue / 255);
            out[i].Colour.Green = (uint8_t)(v[i].Colour.Green * s.DrawBright.Green / 255);
            // Scales with truncation: a red of 200 at brightness 128 gives 25600 / 255, which is
            // 100.
            out[i].Colour.Red = (uint8_t)(v[i].Colour.Red * s.DrawBright.Red / 255);
            if (s.BlendMode != 0) out[i].Colour.Alpha = (uint8_t)(v[i].Colour.Alpha * s.BlendParam / 255);
        }
        vertices = out;
    }
    if (!hw) return 0;
    // The extent of the vertices is not measured; the whole draw area serves as the bracket
    // rectangle.
    RECT rect = s.DrawArea;
    return DrawWithBrackets(1, rect, [&] {
        return HwDrawVertexArray2D(const_cast<SCREEN_VERTEX_TEX *>(vertices), count,
                                   primitiveType, g, trans);
    });
}

// Shapes have no graph to ask, so the global Hardware flag picks the backend.
int DrawFilledRectangle(int x1, int y1, int x2, int y2, unsigned colour) {
    if (!CanDraw()) return 0;
    WaitWhileInactiveIfNeeded();
    int hw = CurrentDrawState.Hardware;
    RECT rect = ClampToDrawArea({x1, y1, x2, y2});
    return DrawWithBrackets(hw, rect, [&] {
        return hw ? HwDrawFilledRectangle(x1, y1, x2, y2, colour)
                  : SoftDrawFilledRectangle(x1, y1, x2, y2, colour);
    });
}

int DrawRectangleOutline(int x1, int y1, int x2, int y2, unsigned colour) {
    if (!CanDraw()) return 0;
    WaitWhileInactiveIfNeeded();
    int hw = CurrentDrawState.Hardware;
    RECT rect = ClampToDrawArea({x1, y1, x2, y2});
    return DrawWithBrackets(hw, rect, [&] {
        return hw ? HwDrawRectangleOutline(x1, y1, x2, y2, colour)
                  : SoftDrawRectangleOutline(x1, y1, x2, y2, colour);
    });
}

int DrawRectangle(int x1, int y1, int x2, int y2, unsigned colour, int fill) {
    return fill ? DrawFilledRectangle(x1, y1, x2, y2, colour)
                : DrawRectangleOutline(x1, y1, x2, y2, colour);
}

// A negative radius is ignored with 0. The fill choice counts only at thickness 1; at other
// thicknesses it is not used.
int DrawCircleShape(int x, int y, int r, unsigned colour, int fill, int thickness) {
    if (r < 0 || !CanDraw()) return 0;
    WaitWhileInactiveIfNeeded();
    int hw = CurrentDrawState.Hardware;
    // One pixel is added all round to cover the rim: a radius of 10 at x = 50 gives 39 to 61.
    RECT rect = ClampToDrawArea({x - r - 1, y - r - 1, x + r + 1, y + r + 1});
    return DrawWithBrackets(hw, rect, [&] {
        if (thickness == 1)
            return hw ? HwDrawCircleShape(x, y, r, colour, fill)
                      : SoftDrawCircleShape(x, y, r, colour, fill);
        return hw ? HwDrawThickCircle(x, y, r, colour, thickness)
                  : SoftDrawThickCircle(x, y, r, colour, thickness);
    });
}

// Ignores DrawingSuppressed, so clearing goes ahead even with an empty draw area. A pending masked
// draw is finished first, while the picture it belongs to is still there.
int ClearScreen(const RECT *rect) {
    if (!CurrentDrawState.GraphicsInitialised) return -1;
    FinishPendingMaskedDraw();
    // A negative left or top drops the whole rectangle rather than clipping it; the backend is
    // then called with null.
    if (rect != nullptr && (rect->left < 0 || rect->top < 0)) rect = nullptr;
    if (CurrentDrawState.Hardware) {
        HwClearScreen(rect);
        return 0;
    }
    GRAPH_RECORD *graph = GetGraphRecord(CurrentDrawState.Settings.DrawScreen, 0);
    // The main screen stands in when the draw screen handle has no graph record.
    MEMIMG *target = graph != nullptr ? &graph->SoftView : &CurrentDrawState.MainScreen;
    if (!IsMemImgValid(target)) return -1;
    uint32_t pixel = PackColorFormatPixel(target->Store->Format, CurrentDrawState.BackgroundRed,
                                          CurrentDrawState.BackgroundGreen, CurrentDrawState.BackgroundBlue, 0);
    FillMemImgRect(target, rect, pixel);
    return 0;
}

}  // namespace Ruvio
