// The triangle routine of the software rasterizer: acceptance, fixed-point set-up, texture
// gradients, the edge walk with its span clipping, and the choice of the row loop.
#include "RvMemImgTriangle.h"

#include "RvCLib.h"
#include "RvGraphics.h"
#include "RvMemImgTriangleRows.h"

namespace Ruvio {

namespace {

const int32_t kOnePixel = 1 << kTriFractionBits;
const int32_t kHalfPixel = kOnePixel / 2;

// Positions beyond these make fixed-point values or their differences leave 32 bits. A source
// position may reach 8192, the right or bottom border of the largest source; its fixed-point
// value wraps, and every use of it is a difference or a comparison of wrapped values.
const int32_t kPositionMin = -8192;
const int32_t kPositionMax = 8191;
const int32_t kPositionSpan = 8191;
const int32_t kSourcePositionMax = 8192;
// width << 18 must stay within 2^31 for the unsigned texel test.
const int kSourceSizeMax = 8192;

struct TRI_POINT {
    int32_t X, Y, U, V;  // 18-bit fixed point
};

struct TRI_SEGMENT {
    int32_t StartX;
    int32_t StartY;
    int32_t Rows;
    int32_t Step;
};

struct TRI_EDGE {
    TRI_SEGMENT Segments[2];
    int Count;
};

bool PositionsFit(int32_t a, int32_t b, int32_t c) {
    auto inside = [](int32_t x) { return x >= kPositionMin && x <= kPositionMax; };
    auto close = [](int32_t x, int32_t y) { return (x > y ? x - y : y - x) <= kPositionSpan; };
    return inside(a) && inside(b) && inside(c) && close(a, b) && close(b, c) && close(a, c);
}

bool SourcePositionsFit(int32_t a, int32_t b, int32_t c) {
    auto inside = [](int32_t x) { return x >= kPositionMin && x <= kSourcePositionMax; };
    return inside(a) && inside(b) && inside(c);
}

// Every destination position inside -8192..8191 with no two vertices further apart than 8191,
// and source positions inside -8192..8192, so that nothing the set-up computes overflows; a
// triangle beyond that is not drawn.
bool IsWithinFixedPointRange(const MEMIMG_TRI_VERTEX *v) {
    return PositionsFit(v[0].x, v[1].x, v[2].x) && PositionsFit(v[0].y, v[1].y, v[2].y) &&
           SourcePositionsFit(v[0].u, v[1].u, v[2].u) && SourcePositionsFit(v[0].v, v[1].v, v[2].v);
}

// The exchange sort of (0, 1, 2) by a key; the first entry is the lowest-numbered vertex among
// those with the smallest key.
template <class Key>
void SortVertices(int order[3], Key key) {
    order[0] = 0, order[1] = 1, order[2] = 2;
    for (int i = 0; i < 2; i++)
        for (int j = i + 1; j < 3; j++)
            if (key(order[i]) > key(order[j])) {
                int t = order[i];
                order[i] = order[j];
                order[j] = t;
            }
}

// The four texture gradients and the reference vertex, from the x order; false when the
// vertices are collinear.
bool SetUpGradients(const MEMIMG_TRI_VERTEX *v, const TRI_POINT *p, TRI_JOB *job) {
    int xo[3];
    SortVertices(xo, [p](int i) { return p[i].X; });
    const MEMIMG_TRI_VERTEX &a = v[xo[0]], &b = v[xo[1]], &c = v[xo[2]];
    int32_t dxA = c.x - a.x, dyA = c.y - a.y, duA = c.u - a.u, dvA = c.v - a.v;
    int32_t dxB = b.x - a.x, dyB = b.y - a.y, duB = b.u - a.u, dvB = b.v - a.v;
    int32_t det = dxA * dyB - dxB * dyA;
    if (det == 0) return false;
    auto gradient = [det](int32_t n) { return TruncateDoubleToInt(double(n) * 262144.0 / double(det)); };
    job->Ux = gradient(duA * dyB - duB * dyA);
    job->Uy = gradient(duB * dxA - duA * dxB);
    job->Vx = gradient(dvA * dyB - dvB * dyA);
    job->Vy = gradient(dvB * dxA - dvA * dxB);
    job->RefX = a.x;
    job->RefY = a.y;
    job->RefU = p[xo[0]].U;
    job->RefV = p[xo[0]].V;
    return true;
}

bool MakeSegment(const TRI_POINT &from, int32_t fromX, const TRI_POINT &to, TRI_SEGMENT *segment) {
    int32_t rows = (to.Y - from.Y) >> kTriFractionBits;
    if (rows <= 0) return false;
    segment->StartX = fromX;
    segment->StartY = from.Y;
    segment->Rows = rows;
    segment->Step = (to.X - fromX) / rows;
    return true;
}

// The left and the right edge from the y order: flat top, flat bottom, or a bend at the middle
// vertex on the side where it lies.
bool SetUpEdges(const TRI_POINT *p, TRI_EDGE *left, TRI_EDGE *right) {
    int yo[3];
    SortVertices(yo, [p](int i) { return p[i].Y; });
    const TRI_POINT &top = p[yo[0]], &middle = p[yo[1]], &bottom = p[yo[2]];
    left->Count = right->Count = 1;
    if (top.Y == middle.Y) {
        bool topIsLeft = top.X <= middle.X;
        const TRI_POINT &l = topIsLeft ? top : middle, &r = topIsLeft ? middle : top;
        return MakeSegment(l, l.X, bottom, &left->Segments[0]) && MakeSegment(r, r.X, bottom, &right->Segments[0]);
    }
    if (middle.Y == bottom.Y) {
        bool middleIsLeft = middle.X <= bottom.X;
        const TRI_POINT &l = middleIsLeft ? middle : bottom, &r = middleIsLeft ? bottom : middle;
        return MakeSegment(top, top.X, l, &left->Segments[0]) && MakeSegment(top, top.X, r, &right->Segments[0]);
    }
    int32_t dx02 = (bottom.X - top.X) >> kTriFractionBits, dy02 = (bottom.Y - top.Y) >> kTriFractionBits;
    int32_t dx01 = (middle.X - top.X) >> kTriFractionBits, dy01 = (middle.Y - top.Y) >> kTriFractionBits;
    if (dx02 * dy01 > dx01 * dy02) {
        left->Count = 2;
        return MakeSegment(top, top.X, middle, &left->Segments[0]) &&
               MakeSegment(middle, middle.X, bottom, &left->Segments[1]) &&
               MakeSegment(top, top.X, bottom, &right->Segments[0]);
    }
    // The right edge's second segment starts one unit right of the middle vertex.
    right->Count = 2;
    return MakeSegment(top, top.X, bottom, &left->Segments[0]) &&
           MakeSegment(top, top.X, middle, &right->Segments[0]) &&
           MakeSegment(middle, middle.X + 1, bottom, &right->Segments[1]);
}

// One row of the walk: both ends of the span included, clipped to the area.
inline void DrawSpan(const TRI_JOB &job, TRI_ROW row, const RECT &area, int y, int px, int rightPx) {
    if (y < area.top || y >= area.bottom) return;
    int64_t first = px, last = rightPx;
    if (first < area.left) first = area.left;
    if (last >= area.right) last = area.right - 1;
    if (last < first) return;
    row(job, y, static_cast<int>(first), static_cast<int>(last - first + 1));
}

inline int32_t Advance(int32_t x, int32_t step) { return int32_t(uint32_t(x) + uint32_t(step)); }

// Walks the rows from the top vertex's row to the row above the bottom vertex's row.
void WalkEdges(const TRI_JOB &job, TRI_ROW row, const RECT &area, const TRI_EDGE &left, const TRI_EDGE &right) {
    int li = 0, ri = 0;
    const TRI_SEGMENT *ls = &left.Segments[0], *rs = &right.Segments[0];
    int32_t lx = ls->StartX, rx = rs->StartX;
    int32_t leftRows = ls->Rows, rightRows = rs->Rows;
    int y = ls->StartY >> kTriFractionBits;
    for (;;) {
        DrawSpan(job, row, area, y, lx >> kTriFractionBits, rx >> kTriFractionBits);
        lx = Advance(lx, ls->Step);
        rx = Advance(rx, rs->Step);
        y++;
        if (--leftRows == 0) {
            if (++li == left.Count) return;
            ls = &left.Segments[li];
            lx = ls->StartX;
            leftRows = ls->Rows;
            y = ls->StartY >> kTriFractionBits;
        }
        if (--rightRows == 0) {
            if (++ri == right.Count) return;
            rs = &right.Segments[ri];
            rx = rs->StartX;
            rightRows = rs->Rows;
        }
    }
}

// The mode as drawn, or -1 when mode and parameter draw nothing.
int DrawnMode(int mode, int param, bool paletteSource) {
    if (static_cast<unsigned>(mode) > 11u || (mode >= 5 && mode <= 9)) return -1;
    if (mode == MEMIMG_BLEND_ALPHA && param == 255) return MEMIMG_BLEND_NONE;
    if (param == 0 && (mode == MEMIMG_BLEND_ALPHA || mode == MEMIMG_BLEND_ADD)) return -1;
    if (param == 0 && mode == MEMIMG_BLEND_SUBTRACT && !paletteSource) return -1;
    return mode;
}

bool IsUsableBlendImage(const MEMIMG *blendImg, const MEMIMG *src) {
    return IsMemImgValid(blendImg) && GetMemImgBytesPerPixel(blendImg->Store) == 1 &&
           blendImg->Width >= src->Width && blendImg->Height >= src->Height;
}

// The source's part of the job and its row loop, or null when the source cannot be drawn.
TRI_ROW SetUpSource(const MEMIMG *src, int trans, const MEMIMG *blendImg, int param, TRI_JOB *job) {
    const MEMIMG_STORE *ss = src->Store;
    if (src->Width > kSourceSizeMax || src->Height > kSourceSizeMax) return nullptr;
    if (blendImg && !IsUsableBlendImage(blendImg, src)) return nullptr;
    bool palette = ss->HasPalette != 0;
    int mode = DrawnMode(MemImgDrawState.BlendMode, param, palette);
    if (mode < 0) return nullptr;
    int kind = palette ? TRI_SOURCE_PALETTE : ss->HasAlpha ? TRI_SOURCE_ALPHA : TRI_SOURCE_PLAIN;
    job->Src = src->Pixels;
    job->SrcPitch = ss->Pitch;
    job->Key = ss->TransColor;
    job->Palette = ss->Palette;
    job->LimitU = uint32_t(src->Width) << kTriFractionBits;
    job->LimitV = uint32_t(src->Height) << kTriFractionBits;
    if (blendImg) {
        job->Blend = blendImg->Pixels;
        job->BlendPitch = blendImg->Store->Pitch;
    }
    return SelectTexturedRow(ss->FormatIndex == MEMIMG_FORMAT_32BIT, kind, mode,
                             !IsBrightWhite(MemImgDrawState.DrawBright), blendImg != nullptr, trans != 0);
}

TRI_ROW SetUpFill(bool is32, uint32_t color, int param, TRI_JOB *job) {
    int mode = DrawnMode(MemImgDrawState.BlendMode, param, false);
    if (mode < 0) return nullptr;
    job->Colour = PrepareFillColour(is32, color, job->Setup);
    return SelectFillRow(is32, mode);
}

}  // namespace

void MemImgDrawTriangle(MEMIMG *dst, const MEMIMG *src, const MEMIMG_TRI_VERTEX *vertices, int trans,
                        const MEMIMG *blendImg, uint32_t color) {
    if (!IsMemImgValid(dst) || vertices == nullptr) return;
    if (src && !IsMemImgValid(src)) return;
    MEMIMG_STORE *ds = dst->Store;
    if (src && src->Store->FormatIndex != ds->FormatIndex) return;
    if (ds->HasPalette || ds->HasAlpha) return;
    if (ds->FormatIndex != MEMIMG_FORMAT_16BIT && ds->FormatIndex != MEMIMG_FORMAT_32BIT) return;
    if (!IsWithinFixedPointRange(vertices)) return;

    TRI_POINT p[3];
    for (int i = 0; i < 3; i++) {
        p[i].X = vertices[i].x * kOnePixel + kHalfPixel;
        p[i].Y = vertices[i].y * kOnePixel + kHalfPixel;
        p[i].U = int32_t(uint32_t(vertices[i].u) << kTriFractionBits);
        p[i].V = int32_t(uint32_t(vertices[i].v) << kTriFractionBits);
    }
    TRI_JOB job = {};
    TRI_EDGE left, right;
    if (!SetUpGradients(vertices, p, &job) || !SetUpEdges(p, &left, &right)) return;

    // The parameter selects table rows; a value outside 0..255 would index past them.
    int param = MemImgDrawState.BlendParam < 0 ? 0 : MemImgDrawState.BlendParam > 255 ? 255 : MemImgDrawState.BlendParam;
    InitBlendSetup(&job.Setup, param, MemImgDrawState.DrawBright, MemImgDrawState.BlendWeights);
    bool is32 = ds->FormatIndex == MEMIMG_FORMAT_32BIT;
    TRI_ROW row = src ? SetUpSource(src, trans, blendImg, param, &job) : SetUpFill(is32, color, param, &job);
    if (row == nullptr) return;

    // The draw area, and the destination itself so that an area larger than it cannot write past it.
    RECT area = MemImgDrawState.DrawArea;
    RECT bounds = {0, 0, dst->Width, dst->Height};
    ClipRect(&area, &bounds);
    if (area.right <= area.left || area.bottom <= area.top) return;
    job.Dst = dst->Pixels;
    job.DstPitch = ds->Pitch;
    // The destination's pixels change: its run table and premultiplied plane no longer hold.
    ds->RunTableValid = 0;
    ds->PremultipliedValid = 0;
    WalkEdges(job, row, area, left, right);
}

}  // namespace Ruvio
