// Rectangle fill, lines and circles: the fill against the per-channel reference over every mode,
// parameter and bright; the worked examples of lines and circles; and randomised lines and
// circles that cross the draw area's edges, checked for pixels written outside it.
#include "MemImgReference.h"
#include "RvMemImgBridge.h"
#include "RvMemImgDraw.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <utility>

using namespace Ruvio;

namespace {

const int kW = 40, kH = 30;
// Leaves a margin on all four sides of the image, so a write just outside the area still lands in
// the image and is found.
const RECT kArea = {3, 2, 35, 26};

class MemImgShapeTest : public ::testing::Test {
protected:
    void SetUp() override {
        InitMemImgTables();
        SetMemImgDrawArea(&kArea);
        SetMemImgDrawBlend(0, 255);
        SetMemImgDrawBright(0xFFFFFF);
    }
};

using POINT_SET = std::set<std::pair<int, int>>;

// Pixels that differ between two images of the same size.
POINT_SET Changed(const MEMIMG &a, const MEMIMG &b) {
    // Compares stored bytes, so a pixel that was drawn with the value it already had is not
    // reported.
    POINT_SET out;
    int bytes = BytesOf(&a);
    for (int y = 0; y < a.Height; y++)
        for (int x = 0; x < a.Width; x++)
            if (std::memcmp(a.Pixels + y * a.Store->Pitch + x * bytes, b.Pixels + y * b.Store->Pitch + x * bytes, bytes))
                out.insert({x, y});
    return out;
}

bool InArea(const std::pair<int, int> &p, const RECT &area) {
    // Right and bottom are exclusive: with kArea, x 34 is inside and 35 is not.
    return p.first >= area.left && p.first < area.right && p.second >= area.top && p.second < area.bottom;
}

// A black 32-bit image and a copy of it.
struct CANVAS {
    MEMIMG Before = {}, After = {};
    explicit CANVAS(int formatIndex = 1, int w = kW, int h = kH) {
        // EXPECT is used because the fatal ASSERT macros return from the function, which a
        // constructor does not allow.
        EXPECT_EQ(CreateMemImg(&Before, w, h, -1, 0, formatIndex, 0, 0, 0, nullptr), 0);
        EXPECT_EQ(CreateMemImg(&After, w, h, -1, 0, formatIndex, 0, 0, 0, nullptr), 0);
        FillMemImgRect(&Before, nullptr, 0);
        FillMemImgRect(&After, nullptr, 0);
    }
    ~CANVAS() {
        ReleaseMemImg(&Before);
        ReleaseMemImg(&After);
    }
    // Before stays black, so shapes have to be drawn in a colour other than black to be seen.
    POINT_SET Drawn() const { return Changed(Before, After); }
    uint32_t At(int x, int y) const { return PIXEL_ACCESS{&After, BytesOf(&After)}.Get(x, y); }
};

// ---- Rectangle fill ------------------------------------------------------------------------------

// The fill colour after the bright step: each channel x bright >> 8, the top byte kept.
uint32_t RefBrighten(uint32_t colour, int bright, bool is32) {
    // The top byte of the bright is ignored, so 0x12FFFFFF leaves the colour alone too. Without
    // this exit white would darken it, since 255 x 255 >> 8 is 254.
    if ((bright & 0xFFFFFF) == 0xFFFFFF) return colour;
    if (is32) {
        uint32_t out = colour & 0xFF000000u;
        for (int c = 0; c < 3; c++) out |= uint32_t(Byte(colour, c) * Byte(uint32_t(bright), c) >> 8) << (8 * c);
        return out;
    }
    int v[3];
    // The same 8-bit factors apply to the narrower channels: at a bright of 0x80 a blue of 31
    // becomes 31 x 128 >> 8 = 15.
    for (int c = 0; c < 3; c++) v[c] = Ch(colour, c) * Byte(uint32_t(bright), c) >> 8;
    return Pack(v);
}

void RefFill(MEMIMG *dst, RECT r, uint32_t colour) {
    const MEMIMG_STORE *s = dst->Store;
    bool is32 = s->FormatIndex == 1;
    int mode = MemImgDrawState.BlendMode, param = MemImgDrawState.BlendParam;
    if (mode < 0 || mode > 11 || (mode >= 5 && mode <= 9)) return;
    if (mode == 1 && param == 255) mode = 0;
    // Unlike the blit's reference, mode 3 at 0 has no exception here, since a fill has no palette
    // source.
    if (param == 0 && (mode == 1 || mode == 2 || mode == 3)) return;
    // The bright is given as white because the colour is scaled once, on the next line. Passing
    // the real bright would apply it a second time to each pixel.
    DRAW dr = {mode, param, 0xFFFFFF, false};
    uint32_t c = RefBrighten(is32 ? colour : colour & 0xFFFF, MemImgDrawState.DrawBright, is32);
    const RECT &area = MemImgDrawState.DrawArea;
    PIXEL_ACCESS d = {dst, BytesOf(dst)};
    // The corners may come in either order, so the smaller one is the start and the larger the
    // exclusive end. The upper limits come from the draw area alone, which must not reach past the
    // image.
    for (int y = std::max<int>({std::min(r.top, r.bottom), area.top, 0}); y < std::min<int>(std::max(r.top, r.bottom), area.bottom); y++)
        for (int x = std::max<int>({std::min(r.left, r.right), area.left, 0}); x < std::min<int>(std::max(r.left, r.right), area.right); x++)
            d.Set(x, y, is32 ? RefPixel32(dr, c, d.Get(x, y), 0, false, 0) : RefPixel16(dr, c, d.Get(x, y), 0, false, 0));
}

TEST_F(MemImgShapeTest, FilledRectanglesMatchTheReference) {
    const int modes[] = {0, 1, 2, 3, 4, 10, 11, 5, 12, -1};
    const int params[] = {0, 1, 100, 128, 255};
    const int brights[] = {0xFFFFFF, 0x12FFFFFF, 0xFFFFFE, 0x80C040, 0};
    // The second rectangle is the first with its corners swapped. Then come one larger than the
    // image, a single pixel, one of zero width and one wholly at negative coordinates; the last
    // two must draw nothing.
    const RECT rects[] = {{5, 4, 20, 13}, {20, 13, 5, 4}, {0, 0, 60, 60}, {10, 5, 11, 6}, {7, 7, 7, 20}, {-9, -9, -1, -1}};
    int failures = 0;
    for (int formatIndex = 0; formatIndex < 2; formatIndex++)
        for (int mode : modes)
            for (int param : params)
                for (int bright : brights)
                    for (const RECT &r : rects) {
                        MEMIMG a = {}, b = {};
                        MakeNoise(&a, formatIndex, kW, kH);
                        MakeNoise(&b, formatIndex, kW, kH);
                        std::memcpy(b.Pixels, a.Pixels, a.Store->Pitch * kH);
                        uint32_t colour = Random() | (formatIndex ? Random() << 24 : 0);
                        // A 16-bit colour has no bits above the low 16.
                        if (!formatIndex) colour &= 0xFFFF;
                        SetMemImgDrawBlend(mode, param);
                        SetMemImgDrawBright(bright);
                        MemImgFillRect(&a, &r, colour);
                        RefFill(&b, r, colour);
                        if (!SamePixels(a, b) && ++failures <= 5)
                            ADD_FAILURE() << "depth " << (formatIndex ? 32 : 16) << " mode " << mode << " param " << param
                                          << " bright " << std::hex << bright;
                        ReleaseMemImg(&a);
                        ReleaseMemImg(&b);
                    }
    EXPECT_EQ(failures, 0);
}

TEST_F(MemImgShapeTest, FillWorkedExamples) {
    // Two of them by hand: the 16-bit blue 0x1F at 128 is 31 / 2 + 0 = 15, or 0x0F. In mode 10 at
    // parameter 0 the destination stays as it was, although the mode is not refused.
    struct CASE {
        int FormatIndex, Mode, Param, Bright;
        uint32_t Colour, Dest, Expected;
    } cases[] = {
        {1, 1, 255, 0xFFFFFF, 0xAB123456, 0x00000000, 0xAB123456},  // alpha at 255 writes the whole colour
        {1, 10, 255, 0xFFFFFF, 0x00000000, 0x77000000, 0x77FEFEFE},  // inverted black reaches only 254
        {1, 10, 0, 0xFFFFFF, 0x00000000, 0x77123456, 0x77123456},
        {1, 0, 255, 0x0000FF, 0xFF0000FF, 0x00000000, 0xFF0000FE},  // a bright of 255 maps 255 to 254
        {1, 3, 255, 0xFFFFFF, 0x00000000, 0x00123456, 0x00133556},  // subtracting 0 sets green's and red's low bits
        {0, 0, 255, 0xFFFFFF, 0xF81F, 0x0000, 0xF81F},
        {0, 2, 255, 0xFFFFFF, 0x0001, 0x001F, 0x003F},
        {0, 1, 128, 0xFFFFFF, 0x001F, 0x0000, 0x000F},
        {0, 4, 7, 0xFFFFFF, 0xFFFF, 0xFFFF, 0xF7DE},
    };
    for (const CASE &c : cases) {
        CANVAS canvas(c.FormatIndex, 3, 1);
        RECT area = {0, 0, 3, 1}, one = {0, 0, 1, 1};
        SetMemImgDrawArea(&area);
        // Only the After image gets the start value, through the same pixel access that the check
        // uses.
        PIXEL_ACCESS{&canvas.After, BytesOf(&canvas.After)}.Set(0, 0, c.Dest);
        SetMemImgDrawBlend(c.Mode, c.Param);
        SetMemImgDrawBright(c.Bright);
        MemImgFillRect(&canvas.After, &one, c.Colour);
        EXPECT_EQ(canvas.At(0, 0), c.Expected) << "mode " << c.Mode << " param " << c.Param;
        // The rectangle ends at x 1, so the neighbour must still be black.
        EXPECT_EQ(canvas.At(1, 0), 0u);
    }
}

TEST_F(MemImgShapeTest, AnOddWidth16BitFillStopsAtItsLastPixel) {
    CANVAS canvas(0);
    // Five columns by two rows, 10 pixels. A fill that writes 16-bit pixels in twos would spill
    // into x 9 if it did not treat the last one separately.
    RECT r = {4, 3, 9, 5};
    MemImgFillRect(&canvas.After, &r, 0xFFFF);
    EXPECT_EQ(canvas.Drawn().size(), 10u);
    EXPECT_EQ(canvas.At(9, 3), 0u);
    MemImgFillRect(&canvas.After, nullptr, 0x1234);  // the whole image, but only the draw area
    for (const auto &p : canvas.Drawn()) ASSERT_TRUE(InArea(p, kArea));
}

TEST_F(MemImgShapeTest, ImagesTheShapesCannotDrawIntoStayUnchanged) {
    MEMIMG palette = {}, alpha = {}, channel = {};
    ASSERT_EQ(CreateMemImg(&palette, kW, kH, -1, 0, 1, 1, 0, 0, nullptr), 0);
    ASSERT_EQ(CreateMemImg(&alpha, kW, kH, -1, 0, 1, 0, 1, 0, nullptr), 0);
    ASSERT_EQ(CreateMemImg(&channel, kW, kH, -1, 0, 2, 0, 0, 0, nullptr), 0);
    for (MEMIMG *img : {&palette, &alpha, &channel}) {
        // Cleared directly, since the fill is one of the functions under test here.
        std::memset(img->Pixels, 0, img->Store->Pitch * kH);
        MemImgFillRect(img, nullptr, 0xFFFFFFFF);
        MemImgDrawLine(img, 3, 3, 20, 9, 0xFFFFFFFF);
        MemImgDrawCircle(img, 12, 12, 5, 0xFFFFFFFF, 1);
        MemImgDrawCircle(img, 12, 12, 5, 0xFFFFFFFF, 0);
        // The comparison takes in the full pitch, so writes into the padding of a row count as
        // well.
        std::vector<uint8_t> zero(img->Store->Pitch * kH, 0);
        EXPECT_EQ(std::memcmp(img->Pixels, zero.data(), zero.size()), 0);
        ReleaseMemImg(img);
    }
    MemImgFillRect(nullptr, nullptr, 0);
    // A null image with a line count of 3 must return before it reads the null line list.
    MemImgDrawLines(nullptr, nullptr, 3);
}

// ---- Lines ---------------------------------------------------------------------------------------

// The pixels of a line by the plain midpoint walk (start drawn, end not), for lines inside the area.
POINT_SET RefLine(int x1, int y1, int x2, int y2) {
    POINT_SET out;
    int dx = std::abs(x2 - x1), dy = std::abs(y2 - y1), sx = x2 < x1 ? -1 : 1, sy = y2 < y1 ? -1 : 1;
    int x = x1, y = y1;
    // The error starts at half the longer side, which centres the steps. From 0, 0 to 4, 1 it runs
    // 2, 3, 4, and at 4 the row changes: the pixels are 0, 0 then 1, 0 then 2, 1 then 3, 1. Equal
    // end points give n = 0 and an empty set.
    int n = std::max(dx, dy), error = n / 2;
    for (int i = 0; i < n; i++) {
        out.insert({x, y});
        if (dx >= dy) {
            x += sx;
            error += dy;
            if (error >= dx) y += sy, error -= dx;
        } else {
            y += sy;
            error += dx;
            if (error >= dy) x += sx, error -= dy;
        }
    }
    return out;
}

TEST_F(MemImgShapeTest, LineWorkedExamples) {
    // Since the end point is left out, direction matters: 5 to 9 draws columns 5 to 8, while 9 to
    // 5 draws 9 down to 6.
    struct CASE {
        int X1, Y1, X2, Y2;
        POINT_SET Expected;
    } cases[] = {
        {10, 10, 10, 10, {}},
        {10, 10, 11, 10, {{10, 10}}},
        {5, 7, 9, 7, {{5, 7}, {6, 7}, {7, 7}, {8, 7}}},
        {9, 7, 5, 7, {{9, 7}, {8, 7}, {7, 7}, {6, 7}}},
        {6, 6, 10, 10, {{6, 6}, {7, 7}, {8, 8}, {9, 9}}},
        {-5, 10, 5, 10, {{3, 10}, {4, 10}}},       // starts at the left edge
        {30, 4, 50, 4, {{30, 4}, {31, 4}, {32, 4}, {33, 4}, {34, 4}}},  // runs up to the last column
        {-7, 7, 8, -8, {{3, 2}}},                  // passes outside the area's corner: the clamped start
    };
    for (const CASE &c : cases) {
        CANVAS canvas;
        MemImgDrawLine(&canvas.After, c.X1, c.Y1, c.X2, c.Y2, 0xFFFFFFFF);
        EXPECT_EQ(canvas.Drawn(), c.Expected) << c.X1 << "," << c.Y1 << " to " << c.X2 << "," << c.Y2;
    }
}

TEST_F(MemImgShapeTest, ALineEndingBelowTheAreaWritesNothingBelowIt) {
    // The walk reaches the row below the area several pixels before its clamped end.
    CANVAS canvas(1, 100, 101);
    // The image is one row taller than the area, so a write to row 100 lands in real memory and
    // shows up in the comparison.
    RECT area = {0, 0, 100, 100};
    SetMemImgDrawArea(&area);
    // The line falls 15 rows over 99 columns, so it leaves the area at about two thirds of its
    // length.
    MemImgDrawLine(&canvas.After, 0, 90, 99, 105, 0xFFFFFFFF);
    MemImgDrawLine(&canvas.After, 10, 10, -5, 99, 0xFFFFFFFF);
    POINT_SET drawn = canvas.Drawn();
    // Without this the loop below would also pass if nothing had been drawn.
    EXPECT_FALSE(drawn.empty());
    for (const auto &p : drawn) EXPECT_TRUE(InArea(p, area)) << p.first << "," << p.second;
}

TEST_F(MemImgShapeTest, RandomLinesAndCirclesWriteOnlyInsideTheDrawArea) {
    for (int round = 0; round < 400; round++) {
        CANVAS canvas;
        // Coordinates run from 10 before the image to 9 past it, so lines that cross an edge or
        // miss the area turn up along with those inside.
        int x1 = int(Random() % 60) - 10, y1 = int(Random() % 50) - 10, x2 = int(Random() % 60) - 10, y2 = int(Random() % 50) - 10;
        SetMemImgDrawBlend(round % 3 == 0 ? 2 : 0, 200);
        MemImgDrawLine(&canvas.After, x1, y1, x2, y2, 0x00808080);
        POINT_SET line = canvas.Drawn();
        for (const auto &p : line) ASSERT_TRUE(InArea(p, kArea)) << x1 << "," << y1 << " to " << x2 << "," << y2;
        // The plain walk knows nothing of clipping, so it can be compared only when both ends are
        // inside the area. A line between them then stays inside too.
        bool inside = InArea({x1, y1}, kArea) && InArea({x2, y2}, kArea);
        if (inside) {
            EXPECT_EQ(line, RefLine(x1, y1, x2, y2)) << x1 << "," << y1 << " to " << x2 << "," << y2;
        }

        CANVAS circles;
        int cx = int(Random() % 60) - 10, cy = int(Random() % 50) - 10, r = int(Random() % 25);
        MemImgDrawCircle(&circles.After, cx, cy, r, 0x00808080, 0);
        MemImgDrawCircle(&circles.After, cx + 3, cy, r, 0x00404040, 1);
        for (const auto &p : circles.Drawn()) ASSERT_TRUE(InArea(p, kArea)) << cx << "," << cy << " r " << r;
    }
}

TEST_F(MemImgShapeTest, HugeCoordinatesAreClippedWithoutOverflow) {
    CANVAS canvas;
    // The difference of the two ends is 4294967295, which does not fit a 32-bit int, so the
    // clipping needs wider arithmetic.
    MemImgDrawLine(&canvas.After, INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX, 0xFFFFFFFF);
    MemImgDrawLine(&canvas.After, INT32_MIN, 10, INT32_MAX, 11, 0xFFFFFFFF);
    // The centre plus the radius lies above the largest int.
    MemImgDrawCircle(&canvas.After, INT32_MAX, 0, 100, 0xFFFFFFFF, 1);
    for (const auto &p : canvas.Drawn()) EXPECT_TRUE(InArea(p, kArea));
}

// ---- Circles -------------------------------------------------------------------------------------

// How often each pixel was drawn: with add at a small colour, the count shows in blue.
std::map<std::pair<int, int>, int> DrawCounts(int cx, int cy, int r, int fill) {
    CANVAS canvas;
    // Leaves the global blend at add with 255, so a caller that wants another mode afterwards must
    // set it again. Blue is used because the add without MMX drops the lowest bit of green and
    // red, so a 1 there would be lost.
    SetMemImgDrawBlend(2, 255);
    MemImgDrawCircle(&canvas.After, cx, cy, r, 0x00000001, fill);
    std::map<std::pair<int, int>, int> counts;
    for (const auto &p : canvas.Drawn()) counts[p] = int(canvas.At(p.first, p.second) & 0xFF);
    return counts;
}

TEST_F(MemImgShapeTest, CircleWorkedExamples) {
    // At radius 0 the outline hits its centre four times and the disc once. With add, that makes
    // the outline's dot four times as strong.
    EXPECT_EQ(DrawCounts(10, 10, 0, 0), (std::map<std::pair<int, int>, int>{{{10, 10}, 4}}));
    EXPECT_EQ(DrawCounts(10, 10, 0, 1), (std::map<std::pair<int, int>, int>{{{10, 10}, 1}}));
    auto plus = std::map<std::pair<int, int>, int>{{{9, 10}, 1}, {{11, 10}, 1}, {{10, 9}, 1}, {{10, 11}, 1}};
    EXPECT_EQ(DrawCounts(10, 10, 1, 0), plus);
    plus[{10, 10}] = 1;
    EXPECT_EQ(DrawCounts(10, 10, 1, 1), plus);
    EXPECT_EQ(DrawCounts(10, 10, 2, 0).size(), 12u);
    auto disc2 = DrawCounts(10, 10, 2, 1);
    // The rows of the disc from top to bottom, 21 pixels in all. Its corners, such as 8, 8, stay
    // empty.
    EXPECT_EQ(disc2.size(), 3u + 5u + 5u + 5u + 3u);
    for (const auto &p : disc2) EXPECT_EQ(p.second, 1);
    EXPECT_TRUE(disc2.count({9, 8}) && disc2.count({11, 12}) && disc2.count({8, 9}) && !disc2.count({8, 8}));
    auto ring3 = DrawCounts(15, 12, 3, 0);
    for (int sx : {-2, 2})
        for (int sy : {-2, 2}) EXPECT_EQ((ring3[{15 + sx, 12 + sy}]), 2);
}

TEST_F(MemImgShapeTest, ADiscFillsEachRowBetweenItsOutlinesEnds) {
    // At the largest radius, 11, the circle covers x 7 to 29 and y 3 to 25, just within the area,
    // so clipping does not disturb the comparison.
    for (int r = 0; r < 12; r++) {
        auto ring = DrawCounts(18, 14, r, 0), disc = DrawCounts(18, 14, r, 1);
        std::map<int, std::pair<int, int>> ends;
        for (const auto &p : ring) {
            // Collects the smallest and largest x of the outline for each row.
            auto it = ends.find(p.first.second);
            if (it == ends.end()) ends[p.first.second] = {p.first.first, p.first.first};
            else it->second = {std::min(it->second.first, p.first.first), std::max(it->second.second, p.first.first)};
        }
        std::map<std::pair<int, int>, int> expected;
        for (const auto &row : ends)
            for (int x = row.second.first; x <= row.second.second; x++)
                if (InArea({x, row.first}, kArea)) expected[{x, row.first}] = 1;
        // The maps hold counts as well as positions, so a row that the disc fills twice fails too.
        EXPECT_EQ(disc, expected) << "radius " << r;
    }
}

TEST_F(MemImgShapeTest, ADiscStartingInTheLastColumnDrawsThatPixel) {
    CANVAS canvas;
    // The leftmost column of the circle is 37 - 3 = 34, the last one inside the area. Each of the
    // three spans is cut to that single pixel.
    MemImgDrawCircle(&canvas.After, 34 + 3, 14, 3, 0xFFFFFFFF, 1);
    EXPECT_EQ(canvas.Drawn(), (POINT_SET{{34, 13}, {34, 14}, {34, 15}}));
}

// ---- Bridge shapes -------------------------------------------------------------------------------

TEST_F(MemImgShapeTest, TheRectangleOutlineDrawsEachPixelOnce) {
    CANVAS canvas;
    SetSoftDrawTarget(&canvas.After);
    // Add makes a corner drawn by two sides come out as 2 instead of 1.
    SetMemImgDrawBlend(2, 255);
    SoftDrawRectangleOutline(5, 4, 12, 9, 0x00000001);
    POINT_SET drawn = canvas.Drawn();
    // Right and bottom are exclusive, so the outline is 7 wide and 5 high: two full rows and the 3
    // rows between them at both sides.
    EXPECT_EQ(drawn.size(), 2u * 7 + 2u * 3);
    for (const auto &p : drawn) {
        EXPECT_EQ(canvas.At(p.first, p.second), 1u);
        EXPECT_TRUE(p.first == 5 || p.first == 11 || p.second == 4 || p.second == 8);
    }
    // A one-pixel rectangle makes four lines from the pixel to itself, and a line's end point is
    // never drawn.
    CANVAS one;
    SetSoftDrawTarget(&one.After);
    SoftDrawRectangleOutline(7, 7, 8, 8, 0x00000001);
    EXPECT_TRUE(one.Drawn().empty());
    // The target is global and the canvases end with this scope, so it must not go on pointing at
    // them.
    SetSoftDrawTarget(nullptr);
}

TEST_F(MemImgShapeTest, AThickCircleIsARingInsideTheArea) {
    CANVAS canvas;
    SetSoftDrawTarget(&canvas.After);
    EXPECT_EQ(SoftDrawThickCircle(18, 14, 8, 0xFFFFFFFF, 3), 0);
    POINT_SET drawn = canvas.Drawn();
    // Radius 8 with thickness 3 runs from 7 to 9, and both limits belong to the ring. The points
    // test the middle, the outer edge and the inner edge.
    EXPECT_TRUE(drawn.count({18 + 8, 14}) && drawn.count({18, 14 - 9}) && drawn.count({18 - 7, 14}));
    EXPECT_FALSE(drawn.count({18, 14}) || drawn.count({18 + 5, 14}));
    for (const auto &p : drawn) EXPECT_TRUE(InArea(p, kArea));
    CANVAS edge;
    SetSoftDrawTarget(&edge.After);
    // The centre lies one column outside the area, so only part of the ring is visible and its
    // spans have to be clipped.
    EXPECT_EQ(SoftDrawThickCircle(2, 2, 12, 0xFFFFFFFF, 4), 0);
    for (const auto &p : edge.Drawn()) EXPECT_TRUE(InArea(p, kArea));
    SetSoftDrawTarget(nullptr);
}

}  // namespace
