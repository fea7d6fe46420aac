// The software bridge: draw calls into rasterizer calls, thick-circle spans and work buffers.
#include "RvMemImgBridge.h"

#include "RvCLib.h"
#include "RvLog.h"
#include "RvMemImgDraw.h"
#include "RvMemory.h"

namespace Ruvio {

namespace {

// Bounds both arrays below and each index check; the thick circle keeps its row table in block 1.
const unsigned kWorkBufferCount = 3;

// Borrowed pointers: nothing here frees them, so whoever sets an image must keep it alive until
// another, or null, is set.
MEMIMG *softDrawTarget = nullptr;
const MEMIMG *softBlendGraph = nullptr;
void *workBuffers[kWorkBufferCount] = {};
// Sizes in bytes, zero while no block is held; an entry must change together with its pointer in
// workBuffers.
unsigned workCapacities[kWorkBufferCount] = {};

// An edge in a CIRCLE_ROW_SPAN means something only when its bit is set, because 0 is also a valid
// x.
enum SPAN_FLAG { SPAN_OUTER_LEFT = 1, SPAN_OUTER_RIGHT = 2, SPAN_INNER_LEFT = 4, SPAN_INNER_RIGHT = 8 };

// Calls plot(px, py, leftHalf) for the eight symmetric points of each midpoint step.
template <class Plot>
void WalkCircle(int cx, int cy, int radius, Plot plot) {
    // Integer midpoint walk over one octant, mirrored into eight. Radius 3 starts with d = -3 and
    // visits (0,3), (1,3), (2,2) before i passes j. A negative radius plots nothing. Points repeat
    // where i is 0 or equals j, so plot must tolerate duplicates.
    int i = 0, j = radius, d = 3 - 2 * radius;
    while (i <= j) {
        plot(cx - i, cy - j, true);
        plot(cx + i, cy - j, false);
        plot(cx - i, cy + j, true);
        plot(cx + i, cy + j, false);
        plot(cx - j, cy - i, true);
        plot(cx + j, cy - i, false);
        plot(cx - j, cy + i, true);
        plot(cx + j, cy + i, false);
        if (d < 0) {
            d += 4 * i + 6;
        } else {
            d += 4 * (i - j) + 10;
            j--;
        }
        i++;
    }
}

}  // namespace

void SetSoftDrawTarget(MEMIMG *target) { softDrawTarget = target; }
MEMIMG *GetSoftDrawTarget() { return softDrawTarget; }
void SetSoftBlendGraph(const MEMIMG *blendGraph) { softBlendGraph = blendGraph; }
const MEMIMG *GetSoftBlendGraph() { return softBlendGraph; }

int SoftDrawGraphAt(int x, int y, const MEMIMG *graphImage, int trans) {
    MemImgBlit(softDrawTarget, graphImage, x, y, trans, softBlendGraph);
    return 0;
}

int SoftDrawGraphStretched(int x1, int y1, int x2, int y2, const MEMIMG *graphImage, int trans) {
    // The corners stay unsorted, since reversed edges select mirroring.
    RECT rect = {x1, y1, x2, y2};
    MemImgBlitStretched(softDrawTarget, graphImage, &rect, trans, softBlendGraph);
    return 0;
}

int SoftDrawGraphRotated(float x, float y, double scale, double angle, const MEMIMG *graphImage,
                         int trans, int turn) {
    // The rasterizer takes angle before scale, the reverse of this function's parameters.
    MemImgBlitRotated(softDrawTarget, graphImage, TruncateFloatToInt(x), TruncateFloatToInt(y),
                      static_cast<float>(angle), static_cast<float>(scale), trans, turn, softBlendGraph);
    return 0;
}

int SoftDrawGraphQuadF(float x1, float y1, float x2, float y2, float x3, float y3, float x4,
                       float y4, const MEMIMG *graphImage, int trans) {
    const POINT corners[4] = {{TruncateFloatToInt(x1), TruncateFloatToInt(y1)},
                              {TruncateFloatToInt(x2), TruncateFloatToInt(y2)},
                              {TruncateFloatToInt(x3), TruncateFloatToInt(y3)},
                              {TruncateFloatToInt(x4), TruncateFloatToInt(y4)}};
    MemImgDrawQuad(softDrawTarget, graphImage, corners, trans, softBlendGraph);
    return 0;
}

int SoftDrawFilledRectangle(int x1, int y1, int x2, int y2, unsigned colour) {
    RECT rect = {x1, y1, x2, y2};
    MemImgFillRect(softDrawTarget, &rect, colour);
    return 0;
}

// The outline from (x1, y1) to (x2 - 1, y2 - 1) as four lines whose ends meet, so that every
// pixel is drawn once.
int SoftDrawRectangleOutline(int x1, int y1, int x2, int y2, unsigned colour) {
    int param = MemImgDrawState.BlendParam;
    // Each line omits its end point, which the next line draws as its start. For (0,0)-(4,3) the
    // first line covers x 0 to 2 and the second starts at (3,0). A corner drawn twice would be
    // blended twice.
    const MEMIMG_LINE lines[4] = {{x1, y1, x2 - 1, y1, colour, param},
                                  {x2 - 1, y1, x2 - 1, y2 - 1, colour, param},
                                  {x2 - 1, y2 - 1, x1, y2 - 1, colour, param},
                                  {x1, y2 - 1, x1, y1, colour, param}};
    MemImgDrawLines(softDrawTarget, lines, 4);
    return 0;
}

int SoftDrawCircleShape(int x, int y, int r, unsigned colour, int fill) {
    MemImgDrawCircle(softDrawTarget, x, y, r, colour, fill);
    return 0;
}

int SoftDrawThickCircle(int x, int y, int r, unsigned colour, int thickness) {
    const RECT &area = MemImgDrawState.DrawArea;
    // The bottom edge is the row count, so it must be positive before the unsigned cast.
    if (softDrawTarget == nullptr || area.bottom <= 0) return 0;
    // Rows are indexed by absolute y, so the table starts at row 0 even when the area's top is
    // lower down.
    unsigned bytes = static_cast<unsigned>(area.bottom) * sizeof(CIRCLE_ROW_SPAN);
    if (ReserveDrawWorkBuffer(1, bytes) != 0) return -1;
    auto *rows = static_cast<CIRCLE_ROW_SPAN *>(GetDrawWorkBuffer(1));
    // The block keeps what its last user left, and stale flags would pass for edges.
    FillBytes(rows, 0, static_cast<int>(bytes));
    BuildThickCircleSpans(x, y, r, thickness, rows);
    for (int i = area.top < 0 ? 0 : static_cast<int>(area.top); i < area.bottom; i++) {
        const CIRCLE_ROW_SPAN &span = rows[i];
        if (span.Flags == 0) continue;
        // With a gap between the inner edges the row is two pieces, otherwise one solid run. For
        // centre (10,10), radius 3, thickness 1, row 7 has both inner edges at 10 and is drawn
        // from 9 to 11, while row 8 draws only x 8 and x 12. The + 1 is there because a line's end
        // point is not drawn.
        if ((span.Flags & (SPAN_INNER_LEFT | SPAN_INNER_RIGHT)) && span.InnerLeft < span.InnerRight) {
            MemImgDrawLine(softDrawTarget, span.OuterLeft, i, span.InnerLeft + 1, i, colour);
            MemImgDrawLine(softDrawTarget, span.InnerRight, i, span.OuterRight + 1, i, colour);
        } else {
            MemImgDrawLine(softDrawTarget, span.OuterLeft, i, span.OuterRight + 1, i, colour);
        }
    }
    return 0;
}

void BuildThickCircleSpans(int x, int y, int r, int thickness, CIRCLE_ROW_SPAN *rows) {
    const RECT &area = MemImgDrawState.DrawArea;
    int top = area.top < 0 ? 0 : static_cast<int>(area.top);
    auto inside = [&](int row) { return row >= top && row < area.bottom; };
    int outer = r + thickness / 2;
    // An even thickness moves the inner radius out by one to keep the width exact: radius 10 with
    // thickness 4 gives 9 to 12, with thickness 3 gives 9 to 11.
    int inner = r - thickness / 2 + (thickness % 2 == 0 ? 1 : 0);
    WalkCircle(x, y, outer, [&](int px, int py, bool) {
        if (!inside(py)) return;
        CIRCLE_ROW_SPAN &span = rows[py];
        // Several points of the walk can share a row; the outer edges keep the widest pair.
        if (!(span.Flags & SPAN_OUTER_LEFT) || px < span.OuterLeft) span.OuterLeft = static_cast<int16_t>(px);
        if (!(span.Flags & SPAN_OUTER_RIGHT) || px > span.OuterRight) span.OuterRight = static_cast<int16_t>(px);
        span.Flags |= SPAN_OUTER_LEFT | SPAN_OUTER_RIGHT;
    });
    WalkCircle(x, y, inner, [&](int px, int py, bool leftHalf) {
        if (!inside(py)) return;
        CIRCLE_ROW_SPAN &span = rows[py];
        if (leftHalf) {
            // The inner edges keep the points nearest the centre, so the inner circle's own pixels
            // all belong to the ring.
            if (!(span.Flags & SPAN_INNER_LEFT) || px > span.InnerLeft) span.InnerLeft = static_cast<int16_t>(px);
            span.Flags |= SPAN_INNER_LEFT;
        } else {
            if (!(span.Flags & SPAN_INNER_RIGHT) || px < span.InnerRight) span.InnerRight = static_cast<int16_t>(px);
            span.Flags |= SPAN_INNER_RIGHT;
        }
    });
}

int ReserveDrawWorkBuffer(unsigned index, unsigned size) {
    if (index >= kWorkBufferCount) return -1;
    // Blocks only grow here; a smaller request keeps the present block and its contents.
    if (workCapacities[index] >= size) return 0;
    if (size > 0x7FFFFFFFu) return LogText(L"作業用バッファのサイズが大きすぎます\n");
    void *block = ReallocTracked(workBuffers[index], static_cast<int>(size), "RvGraphics", __LINE__);
    if (!block) return LogText(L"作業用バッファの確保に失敗しました\n");
    // Pointer and capacity are updated only after success. Pointers fetched earlier must be
    // fetched again, as growth can move the block.
    workBuffers[index] = block;
    workCapacities[index] = size;
    return 0;
}

void *GetDrawWorkBuffer(unsigned index) { return index < kWorkBufferCount ? workBuffers[index] : nullptr; }

int FreeDrawWorkBuffers() {
    for (unsigned i = 0; i < kWorkBufferCount; i++) {
        FreeTracked(workBuffers[i]);
        workBuffers[i] = nullptr;
        // Without this reset a later reserve would report success while the pointer is null.
        workCapacities[i] = 0;
    }
    return 0;
}

}  // namespace Ruvio
