// The software bridge: graph draws onto the software draw target, thick-circle spans and the
// shared work buffers.
#include "RvMemImgBridge.h"
#include "RvMemory.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

using namespace Ruvio;

namespace {

TEST(MemImgBridge, GraphIsDrawnOntoTheSoftDrawTargetWithTheBlendGraph) {
    // There is no fixture here, so the test sets up the tables and all the draw state it depends
    // on itself.
    InitMemImgTables();
    MEMIMG screen = {}, graph = {}, blend = {};
    ASSERT_EQ(CreateMemImg(&screen, 8, 8, -1, 0, 1, 0, 0, 0, nullptr), 0);
    ASSERT_EQ(CreateMemImg(&graph, 2, 2, -1, 0, 1, 0, 0, 0, nullptr), 0);
    ASSERT_EQ(CreateMemImg(&blend, 2, 2, -1, 0, 2, 0, 0, 0, nullptr), 0);
    FillMemImgRect(&screen, nullptr, 0);
    FillMemImgRect(&graph, nullptr, 0x00FFFFFFu);
    FillMemImgRect(&blend, nullptr, 0);
    RECT area = {0, 0, 8, 8};
    SetMemImgDrawArea(&area);
    SetMemImgDrawBlend(0, 255);
    SetMemImgDrawBright(0xFFFFFF);
    SetMemImgBlendGraphParams(0, 255);  // every weight 255

    // Target and blend graph are global pointers to this test's local images. Both are set back to
    // null before the images are released.
    SetSoftDrawTarget(&screen);
    SetSoftBlendGraph(nullptr);
    EXPECT_EQ(SoftDrawGraphAt(3, 4, &graph, 0), 0);
    EXPECT_EQ(reinterpret_cast<uint32_t *>(screen.Pixels + 4 * screen.Store->Pitch)[3], 0x00FFFFFFu);

    SetSoftBlendGraph(&blend);  // a full weight reaches 254, not 255
    EXPECT_EQ(SoftDrawGraphAt(0, 0, &graph, 0), 0);
    EXPECT_EQ(reinterpret_cast<uint32_t *>(screen.Pixels)[0], 0x00FEFEFEu);

    SetSoftDrawTarget(nullptr);  // no target: nothing drawn, no crash
    // The result is 0 here too, so a caller can't tell from it whether something was drawn.
    EXPECT_EQ(SoftDrawGraphAt(0, 0, &graph, 0), 0);
    SetSoftBlendGraph(nullptr);
    for (MEMIMG *img : {&screen, &graph, &blend}) ReleaseMemImg(img);
}

TEST(MemImgBridge, ThickCircleSpansUseOuterAndInnerRadius) {
    // At radius 10 a thickness of 3 goes one pixel to each side, 11 and 9. An even thickness puts
    // its extra pixel outside: 4 gives 12 and 9.
    struct CASE {
        int Thickness, Outer, Inner;
    } cases[] = {{3, 11, 9}, {4, 12, 9}, {1, 10, 10}};
    for (const CASE &c : cases) {
        RECT area = {0, 0, 64, 64};
        SetMemImgDrawArea(&area);
        // Rows are indexed by screen y, so the array must reach to the bottom of the draw area.
        std::vector<CIRCLE_ROW_SPAN> rows(64);
        BuildThickCircleSpans(30, 30, 10, c.Thickness, rows.data());
        const CIRCLE_ROW_SPAN &middle = rows[30];
        EXPECT_EQ(middle.Flags, 15);
        EXPECT_EQ(middle.OuterLeft, 30 - c.Outer);
        EXPECT_EQ(middle.OuterRight, 30 + c.Outer);
        EXPECT_EQ(middle.InnerLeft, 30 - c.Inner);
        EXPECT_EQ(middle.InnerRight, 30 + c.Inner);
        // The low two flag bits belong to the outer circle. The others are masked out because at
        // thickness 1 the inner circle has the same radius and may reach this row too.
        EXPECT_EQ(rows[30 - c.Outer].Flags & 3, 3);
        EXPECT_EQ(rows[30 - c.Outer - 1].Flags, 0);
    }
    // Rows outside the draw area are not computed.
    RECT area = {0, 25, 64, 35};
    SetMemImgDrawArea(&area);
    // The vector starts zeroed and needs entries for the rows above the area as well. The circle
    // covers y 19 to 41, so rows 19 to 24 would be set if they were computed.
    std::vector<CIRCLE_ROW_SPAN> rows(35);
    BuildThickCircleSpans(30, 30, 10, 3, rows.data());
    for (int y = 0; y < 35; y++) EXPECT_EQ(rows[y].Flags != 0, y >= 25) << y;
}

TEST(MemImgBridge, WorkBuffersGrowAndAreFreed) {
    int before = GetAllocCount();
    EXPECT_EQ(ReserveDrawWorkBuffer(3, 16), -1);
    ASSERT_EQ(ReserveDrawWorkBuffer(1, 100), 0);
    std::memset(GetDrawWorkBuffer(1), 7, 100);
    // Growing must keep the old contents: byte 99, the last one written, is checked.
    ASSERT_EQ(ReserveDrawWorkBuffer(1, 4000), 0);
    EXPECT_EQ(static_cast<uint8_t *>(GetDrawWorkBuffer(1))[99], 7);
    void *kept = GetDrawWorkBuffer(1);
    // A smaller request succeeds and keeps the same block, so pointers to it stay valid.
    EXPECT_EQ(ReserveDrawWorkBuffer(1, 50), 0);
    EXPECT_EQ(GetDrawWorkBuffer(1), kept);
    EXPECT_EQ(ReserveDrawWorkBuffer(0, 0xFFFFFFF0u), -1);
    EXPECT_EQ(FreeDrawWorkBuffers(), 0);
    EXPECT_EQ(GetDrawWorkBuffer(1), nullptr);
    // The count matches only if no work buffer was held when the test began. It also shows that
    // the two refused requests left nothing allocated.
    EXPECT_EQ(GetAllocCount(), before);
}

}  // namespace
