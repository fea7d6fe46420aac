// Shapes of the software rasterizer: filled rectangles, lines and circles in one colour, with the
// blend formulas of the blits (the colour as source, the blend parameter as the only factor).
#include "RvMemImgDraw.h"
#include "RvMemImgPixel.h"

#include "RvGraphics.h"
#include "RvMemory.h"

namespace Ruvio {

namespace {

// The colour, the pixels and the clip of one shape draw; Depth and Mode are fixed per draw.
template <int Depth, int Mode>
struct SHAPE_PEN {
    static constexpr int kBytes = Depth == 32 ? 4 : 2;
    uint8_t *Pixels;
    int Pitch;
    uint32_t Colour;
    RECT Clip;  // the draw area within the destination: nothing outside it is written
    MEMIMG_BLEND_SETUP Setup;

    uint8_t *At(int x, int y) const { return Pixels + intptr_t(y) * Pitch + intptr_t(x) * kBytes; }

    void Put(uint8_t *p) const {
        if (Depth == 32) StorePixel32(p, BlendPixel32<Mode, false, false, false>(Setup, Colour, LoadPixel32(p), 0, 0));
        else StorePixel16(p, BlendPixel16<Mode, false, false, false>(Setup, Colour, LoadPixel16(p), 0, 0));
    }
    bool Inside(int64_t x, int64_t y) const {
        return x >= Clip.left && x < Clip.right && y >= Clip.top && y < Clip.bottom;
    }
    void Plot(int64_t x, int64_t y) const {
        if (Inside(x, y)) Put(At(static_cast<int>(x), static_cast<int>(y)));
    }
    // Pixels x1 to x2 of a row, both inside the clip, left to right.
    void Span(int y, int x1, int x2) const {
        uint8_t *p = At(x1, y);
        for (int x = x1; x <= x2; x++, p += kBytes) Put(p);
    }
};

// Scales each colour channel once by the draw bright (c x bright >> 8); 32-bit colours keep their
// top byte.
uint32_t BrightenColour(uint32_t colour, int depth) {
    int bright = MemImgDrawState.DrawBright;
    if (IsBrightWhite(bright)) return colour;
    uint32_t b[3] = {uint32_t(bright) & 0xFF, (uint32_t(bright) >> 8) & 0xFF, (uint32_t(bright) >> 16) & 0xFF};
    uint32_t out = 0;
    for (int c = 0; c < 3; c++) {
        if (depth == 32) out |= ((((colour >> (8 * c)) & 0xFF) * b[c]) >> 8) << (8 * c);
        else out |= ((Rgb565Channel(colour, c) * b[c]) >> 8) << kRgb565Shift[c];
    }
    return depth == 32 ? out | (colour & 0xFF000000u) : out;
}

// The shape mode as drawn: alpha at 255 as none; alpha, add and subtract at 0, and modes that
// draw nothing, give -1.
int EffectiveShapeMode() {
    int mode = MemImgDrawState.BlendMode, param = MemImgDrawState.BlendParam;
    if (static_cast<unsigned>(mode) > 11u || (mode >= 5 && mode <= 9)) return -1;
    if (mode == MEMIMG_BLEND_ALPHA && param == 255) return MEMIMG_BLEND_NONE;
    if (param == 0 && (mode == MEMIMG_BLEND_ALPHA || mode == MEMIMG_BLEND_ADD || mode == MEMIMG_BLEND_SUBTRACT))
        return -1;
    return mode;
}

// The clip of a shape draw: the draw area within the destination.
RECT ShapeClip(const MEMIMG *dst) {
    RECT clip = MemImgDrawState.DrawArea;
    RECT bounds = {0, 0, dst->Width, dst->Height};
    ClipRect(&clip, &bounds);
    return clip;
}

template <int Depth, int Mode, class Fn>
void WithPenOf(MEMIMG *dst, uint32_t colour, Fn fn) {
    SHAPE_PEN<Depth, Mode> pen;
    pen.Pixels = dst->Pixels;
    pen.Pitch = dst->Store->Pitch;
    pen.Colour = Depth == 16 ? colour & 0xFFFF : colour;
    pen.Clip = ShapeClip(dst);
    InitBlendSetup(&pen.Setup, ClampedBlendParam(), 0xFFFFFF, MemImgDrawState.BlendWeights);
    fn(pen);
}

template <int Depth, class Fn>
void WithPenOfDepth(MEMIMG *dst, int mode, uint32_t colour, Fn fn) {
    switch (mode) {
        case MEMIMG_BLEND_NONE: WithPenOf<Depth, MEMIMG_BLEND_NONE>(dst, colour, fn); break;
        case MEMIMG_BLEND_ALPHA: WithPenOf<Depth, MEMIMG_BLEND_ALPHA>(dst, colour, fn); break;
        case MEMIMG_BLEND_ADD: WithPenOf<Depth, MEMIMG_BLEND_ADD>(dst, colour, fn); break;
        case MEMIMG_BLEND_SUBTRACT: WithPenOf<Depth, MEMIMG_BLEND_SUBTRACT>(dst, colour, fn); break;
        case MEMIMG_BLEND_MULTIPLY: WithPenOf<Depth, MEMIMG_BLEND_MULTIPLY>(dst, colour, fn); break;
        case MEMIMG_BLEND_ALPHA_INVERTED_SOURCE:
            WithPenOf<Depth, MEMIMG_BLEND_ALPHA_INVERTED_SOURCE>(dst, colour, fn);
            break;
        case MEMIMG_BLEND_MULTIPLY_ALPHA: WithPenOf<Depth, MEMIMG_BLEND_MULTIPLY_ALPHA>(dst, colour, fn); break;
        default: break;
    }
}

// Calls fn with the pen of the destination's depth and the current mode; nothing for an image
// the shapes cannot draw into or a mode that draws nothing.
template <class Fn>
void WithPen(MEMIMG *dst, uint32_t colour, Fn fn) {
    if (!IsMemImgValid(dst)) return;
    const MEMIMG_STORE *store = dst->Store;
    if (store->HasPalette || store->HasAlpha) return;
    int mode = EffectiveShapeMode();
    if (mode < 0) return;
    if (store->FormatIndex == MEMIMG_FORMAT_32BIT) {
        WithPenOfDepth<32>(dst, mode, BrightenColour(colour, 32), fn);
    } else if (store->FormatIndex == MEMIMG_FORMAT_16BIT) {
        WithPenOfDepth<16>(dst, mode, BrightenColour(colour & 0xFFFF, 16), fn);
    }
    dst->Store->RunTableValid = 0;
    dst->Store->PremultipliedValid = 0;
}

// ---- Lines ----

// Double to integer, truncating toward zero and saturating at the int range.
int64_t SaturatingTruncate(double v) {
    if (v != v) return 0;
    if (v <= -2147483648.0) return INT32_MIN;
    if (v >= 2147483647.0) return INT32_MAX;
    return static_cast<int64_t>(v);
}

int64_t ClampInto(int64_t v, int64_t low, int64_t high) { return v > high ? high : v < low ? low : v; }

struct LINE_WALK {
    int64_t StartX, StartY;
    int64_t DeltaX, DeltaY;  // absolute
    int StepX, StepY;
};

// The start clipped into the draw area and the end clamped to one pixel beyond it, as the walk
// takes them.
bool PrepareLine(int x1, int y1, int x2, int y2, LINE_WALK *walk) {
    const RECT &area = MemImgDrawState.DrawArea;
    const int64_t left = area.left, top = area.top, right = area.right, bottom = area.bottom;
    if (right <= left || bottom <= top) return false;
    if ((y1 < y2 ? y1 : y2) > bottom - 1 || (x1 < x2 ? x1 : x2) > right - 1) return false;
    if ((y1 > y2 ? y1 : y2) < top || (x1 > x2 ? x1 : x2) < left) return false;
    double dx = double(x2) - x1, dy = double(y2) - y1;
    double a = y1 == y2 ? 0.0 : dx / dy, b = x1 == x2 ? 0.0 : dy / dx;
    double y0 = y1 - x1 * b, x0 = x1 - y1 * a;
    int64_t sx = x1, sy = y1, ex = x2, ey = y2;
    if (x1 < left) sx = left, sy = SaturatingTruncate(left * b + y0);
    else if (x1 >= right) sx = right - 1, sy = SaturatingTruncate((right - 1) * b + y0);
    if (x2 < left) ex = left - 1, ey = SaturatingTruncate((left - 1) * b + y0);
    else if (x2 >= right) ex = right, ey = SaturatingTruncate(right * b + y0);
    if (sy < top) sx = SaturatingTruncate(top * a + x0), sy = top;
    else if (sy >= bottom) sx = SaturatingTruncate((bottom - 1) * a + x0), sy = bottom - 1;
    if (ey < top) ex = SaturatingTruncate((top - 1) * a + x0), ey = top - 1;
    else if (ey >= bottom) ex = SaturatingTruncate(bottom * a + x0), ey = bottom;
    sx = ClampInto(sx, left, right - 1);
    sy = ClampInto(sy, top, bottom - 1);
    ex = ClampInto(ex, left - 1, right);
    ey = ClampInto(ey, top - 1, bottom);
    int64_t deltaX = ex - sx, deltaY = ey - sy;
    if (deltaX == 0 && deltaY == 0) return false;
    *walk = {sx, sy, deltaX < 0 ? -deltaX : deltaX, deltaY < 0 ? -deltaY : deltaY, deltaX < 0 ? -1 : 1,
             deltaY < 0 ? -1 : 1};
    return true;
}

// The walk along the longer axis; the end point is not drawn. The walk can pass the row or the
// column just beyond the draw area before it reaches the end, so each pixel is tested.
template <class Pen>
void WalkLine(const Pen &pen, const LINE_WALK &w) {
    int64_t x = w.StartX, y = w.StartY;
    if (w.DeltaX >= w.DeltaY) {
        int64_t error = w.DeltaX / 2;
        for (int64_t i = 0; i < w.DeltaX; i++) {
            pen.Plot(x, y);
            x += w.StepX;
            error += w.DeltaY;
            if (error >= w.DeltaX) y += w.StepY, error -= w.DeltaX;
        }
    } else {
        int64_t error = w.DeltaY / 2;
        for (int64_t i = 0; i < w.DeltaY; i++) {
            pen.Plot(x, y);
            y += w.StepY;
            error += w.DeltaX;
            if (error >= w.DeltaY) x += w.StepX, error -= w.DeltaY;
        }
    }
}

// ---- Circles ----

template <class Pen>
void CircleOutline(const Pen &pen, int64_t cx, int64_t cy, int64_t r) {
    pen.Plot(cx - r, cy);
    pen.Plot(cx + r, cy);
    pen.Plot(cx, cy + r);
    pen.Plot(cx, cy - r);
    int64_t p = 3 - 2 * r, h = r;
    if (p >= 0) h = r - 1, p -= 4 * (r - 1);
    p += 6;
    if (h < 1) return;
    for (int64_t i = 1;; i++) {
        pen.Plot(cx - h, cy + i);
        pen.Plot(cx + h, cy + i);
        pen.Plot(cx - h, cy - i);
        pen.Plot(cx + h, cy - i);
        pen.Plot(cx - i, cy + h);
        pen.Plot(cx + i, cy + h);
        pen.Plot(cx - i, cy - h);
        pen.Plot(cx + i, cy - h);
        if (p >= 0) p -= 4 * h - 4, h--;
        if (h < i + 1) return;
        p += 4 * i + 6;
    }
}

// Draws each row of a disc once: the row marker remembers the rows already drawn.
template <class Pen>
struct DISC_SPANS {
    const Pen &P;
    uint8_t *Marked;
    void Span(int64_t row, int64_t x1, int64_t x2) const {
        const RECT &c = P.Clip;
        if (row < c.top || row >= c.bottom || x1 > c.right - 1 || x2 < c.left || Marked[row]) return;
        Marked[row] = 1;
        P.Span(static_cast<int>(row), static_cast<int>(x1 < c.left ? c.left : x1),
               static_cast<int>(x2 > c.right - 1 ? c.right - 1 : x2));
    }
};

template <class Pen>
void FilledDisc(const Pen &pen, uint8_t *marked, int64_t cx, int64_t cy, int64_t r) {
    DISC_SPANS<Pen> d = {pen, marked};
    d.Span(cy, cx - r, cx + r);
    int64_t p = 3 - 2 * r, h = r;
    if (p >= 0) {
        d.Span(cy + r, cx, cx);
        d.Span(cy - r, cx, cx);
        h = r - 1;
        p -= 4 * (r - 1);
    }
    p += 6;
    for (int64_t i = 1; h >= i;) {
        d.Span(cy + i, cx - h, cx + h);
        d.Span(cy - i, cx - h, cx + h);
        if (p >= 0) {
            d.Span(cy + h, cx - i, cx + i);
            d.Span(cy - h, cx - i, cx + i);
            p -= 4 * h - 4;
            h--;
        }
        i++;
        p += 4 * i + 2;
    }
}

}  // namespace

void MemImgFillRect(MEMIMG *dst, const RECT *rect, uint32_t colour) {
    if (!IsMemImgValid(dst)) return;
    RECT r = {0, 0, dst->Width, dst->Height};
    if (rect != nullptr) {
        r.left = rect->left < rect->right ? rect->left : rect->right;
        r.right = rect->left < rect->right ? rect->right : rect->left;
        r.top = rect->top < rect->bottom ? rect->top : rect->bottom;
        r.bottom = rect->top < rect->bottom ? rect->bottom : rect->top;
    }
    WithPen(dst, colour, [&](const auto &pen) {
        RECT clipped = r;
        ClipRect(&clipped, &pen.Clip);
        for (int y = clipped.top; y < clipped.bottom; y++)
            if (clipped.left < clipped.right) pen.Span(y, clipped.left, clipped.right - 1);
    });
}

int MemImgDrawLine(MEMIMG *dst, int x1, int y1, int x2, int y2, uint32_t colour) {
    LINE_WALK walk;
    if (!PrepareLine(x1, y1, x2, y2, &walk)) return 0;
    WithPen(dst, colour, [&](const auto &pen) { WalkLine(pen, walk); });
    return 0;
}

void MemImgDrawLines(MEMIMG *dst, const MEMIMG_LINE *lines, int count) {
    if (lines == nullptr) return;
    for (int i = 0; i < count; i++) MemImgDrawLine(dst, lines[i].x1, lines[i].y1, lines[i].x2, lines[i].y2, lines[i].colour);
}

int MemImgDrawCircle(MEMIMG *dst, int cx, int cy, int r, uint32_t colour, int fill) {
    if (!IsMemImgValid(dst) || r < 0) return 0;
    if (!fill) {
        WithPen(dst, colour, [&](const auto &pen) { CircleOutline(pen, cx, cy, r); });
        return 0;
    }
    RECT clip = ShapeClip(dst);
    int rows = clip.bottom > 0 ? static_cast<int>(clip.bottom) : 1;
    auto *marked = static_cast<uint8_t *>(AllocTrackedZeroed(rows, "RvMemImgShape", __LINE__));
    if (marked == nullptr) return -1;
    WithPen(dst, colour, [&](const auto &pen) { FilledDisc(pen, marked, cx, cy, r); });
    FreeTracked(marked);
    return 0;
}

}  // namespace Ruvio
