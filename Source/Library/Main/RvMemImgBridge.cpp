// The software bridge: draw calls into rasterizer calls, thick-circle spans and work buffers.
#include "RvMemImgBridge.h"

#include "RvLog.h"
#include "RvMemory.h"

namespace Ruvio {

namespace {

const unsigned kWorkBufferCount = 3;

MEMIMG *softDrawTarget = nullptr;
const MEMIMG *softBlendGraph = nullptr;
void *workBuffers[kWorkBufferCount] = {};
unsigned workCapacities[kWorkBufferCount] = {};

enum SPAN_FLAG { SPAN_OUTER_LEFT = 1, SPAN_OUTER_RIGHT = 2, SPAN_INNER_LEFT = 4, SPAN_INNER_RIGHT = 8 };

// Calls plot(px, py, leftHalf) for the eight symmetric points of each midpoint step.
template <class Plot>
void WalkCircle(int cx, int cy, int radius, Plot plot) {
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

void BuildThickCircleSpans(int x, int y, int r, int thickness, CIRCLE_ROW_SPAN *rows) {
    const RECT &area = MemImgDrawState.DrawArea;
    int top = area.top < 0 ? 0 : static_cast<int>(area.top);
    auto inside = [&](int row) { return row >= top && row < area.bottom; };
    int outer = r + thickness / 2;
    int inner = r - thickness / 2 + (thickness % 2 == 0 ? 1 : 0);
    WalkCircle(x, y, outer, [&](int px, int py, bool) {
        if (!inside(py)) return;
        CIRCLE_ROW_SPAN &span = rows[py];
        if (!(span.Flags & SPAN_OUTER_LEFT) || px < span.OuterLeft) span.OuterLeft = static_cast<int16_t>(px);
        if (!(span.Flags & SPAN_OUTER_RIGHT) || px > span.OuterRight) span.OuterRight = static_cast<int16_t>(px);
        span.Flags |= SPAN_OUTER_LEFT | SPAN_OUTER_RIGHT;
    });
    WalkCircle(x, y, inner, [&](int px, int py, bool leftHalf) {
        if (!inside(py)) return;
        CIRCLE_ROW_SPAN &span = rows[py];
        if (leftHalf) {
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
    if (workCapacities[index] >= size) return 0;
    if (size > 0x7FFFFFFFu) return LogText(L"作業用バッファのサイズが大きすぎます\n");
    void *block = ReallocTracked(workBuffers[index], static_cast<int>(size), "RvGraphics", __LINE__);
    if (!block) return LogText(L"作業用バッファの確保に失敗しました\n");
    workBuffers[index] = block;
    workCapacities[index] = size;
    return 0;
}

void *GetDrawWorkBuffer(unsigned index) { return index < kWorkBufferCount ? workBuffers[index] : nullptr; }

int FreeDrawWorkBuffers() {
    for (unsigned i = 0; i < kWorkBufferCount; i++) {
        FreeTracked(workBuffers[i]);
        workBuffers[i] = nullptr;
        workCapacities[i] = 0;
    }
    return 0;
}

}  // namespace Ruvio
