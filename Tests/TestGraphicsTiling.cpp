// Texture tiling, texture format numbers and full-screen fitting: the arithmetic of the graphics
// core that needs no device.
#include "RvGraphics.h"

#include <gtest/gtest.h>

#include <vector>

using namespace Ruvio;

namespace {

// Sets the global device caps and draw state that the graphics core reads, calls its sizing and
// format functions, and compares what they give with fixed numbers. The splitting tests hold a
// CapsScope, which replaces TextureDeviceCaps for one test body and puts the old caps back in its
// destructor, and go through Split, which turns the filled segment array into a vector. The
// request and fitting tests write CurrentDrawState directly before their call.
struct CapsScope {
    // This initialiser runs before the constructor body, so the copy holds the caps as they were
    // before the assignments.
    TEXTURE_DEVICE_CAPS Saved = TextureDeviceCaps;
    CapsScope(int maxSize, int powerOfTwoOnly, int squareOnly) {
        TextureDeviceCaps.MaxTextureSize = maxSize;
        TextureDeviceCaps.PowerOfTwoOnly = powerOfTwoOnly;
        TextureDeviceCaps.NonPowerOfTwoConditional = 0;
        TextureDeviceCaps.SquareOnly = squareOnly;
    }
    ~CapsScope() { TextureDeviceCaps = Saved; }
};

// A refusal comes back as the one-element vector {-1}, so tests compare it like any other split.
// The array has 40 slots, more than the 32 segments of the longest split accepted here.
std::vector<int> Split(int length, int allowSingle, int maxSize = 0) {
    int16_t segments[40] = {};
    int count = SplitTextureLength(length, segments, allowSingle, 0, maxSize);
    if (count < 0) return {-1};
    return std::vector<int>(segments, segments + count);
}

// The last segment is rounded up: 3000 takes 2048, and the remaining 952 becomes 1024; 2049 leaves
// 1, which is itself a power of two.
TEST(GraphicsTiling, SplitsLengthsIntoPowerOfTwoSegments) {
    CapsScope caps(2048, 1, 0);
    struct Row {
        int Length;
        std::vector<int> Expected;
    } rows[] = {
        {300, {512}},         {2048, {2048}},     {2500, {2048, 512}},  {3000, {2048, 1024}},
        {4096, {2048, 2048}}, {2049, {2048, 1}},  {1, {1}},             {64, {64}},
    };
    for (const Row &row : rows) EXPECT_EQ(Split(row.Length, 1), row.Expected) << row.Length;
}

// An exact length holds for what fits in one texture, such as 640. In a split the rest is still
// rounded, so 3000 ends in 1024 and not 952.
TEST(GraphicsTiling, NonPowerOfTwoDeviceTakesExactLengths) {
    CapsScope caps(2048, 0, 0);
    EXPECT_EQ(Split(640, 1), std::vector<int>{640});
    EXPECT_EQ(Split(3000, 1), (std::vector<int>{2048, 1024}));
}

TEST(GraphicsTiling, RefusesLengthsBeyondThirtyTwoTextures) {
    CapsScope caps(64, 1, 0);
    EXPECT_EQ(Split(64 * 32, 1), std::vector<int>(32, 64));
    EXPECT_EQ(Split(64 * 32 + 1, 1), std::vector<int>{-1});
}

// The longer side decides: 256, 128, 64, 32, 16, 8, 4, 2, 1 are 9 levels.
TEST(GraphicsTiling, FullMipChainCountsEveryHalving) {
    GRAPH_CREATE_PARAMS params;
    InitGraphCreateParamsFixed(&params, 32, 0, 0);
    params.MipLevels = -1;
    TEXTURE_FORMAT_REQUEST request;
    int savedHardware = CurrentDrawState.Hardware;
    CurrentDrawState.Hardware = 1;
    BuildTextureFormatRequest(&request, &params, 256, 64, 0, 0, 0, 0, -1);
    CurrentDrawState.Hardware = savedHardware;
    EXPECT_EQ(request.Bytes[TFR_MIP_LEVELS], 9);
    EXPECT_EQ(request.Bytes[TFR_HARDWARE], 1);
}

TEST(GraphicsTiling, SoftwareRequestIsDrawableUnlessBlendGraph) {
    GRAPH_CREATE_PARAMS params;
    InitGraphCreateParamsFixed(&params, 32, 1, 1);
    TEXTURE_FORMAT_REQUEST request;
    CurrentDrawState.Hardware = 0;
    BuildTextureFormatRequest(&request, &params, 16, 16, 1, 0, 0, 3, -1);
    EXPECT_EQ(request.Bytes[TFR_SOFTWARE], 1);
    EXPECT_EQ(request.Bytes[TFR_DRAWABLE], 1);
    EXPECT_EQ(request.Bytes[TFR_COMPRESSION], 0);
    EXPECT_EQ(request.Bytes[TFR_MIP_LEVELS], 0);
    params.BlendGraph = 1;
    BuildTextureFormatRequest(&request, &params, 16, 16, 0, 0, 0, 0, -1);
    EXPECT_EQ(request.Bytes[TFR_DRAWABLE], 0);
}

TEST(GraphicsTiling, TextureFormatNumbers) {
    struct Row {
        int ColorBits, Alpha, AlphaTest, Drawable, Compression, Expected;
    } rows[] = {
        {16, 0, 0, 0, 0, 6},  {32, 0, 0, 0, 0, 7},  {16, 1, 0, 0, 0, 8},  {32, 1, 0, 0, 0, 9},
        {16, 0, 1, 0, 0, 10}, {32, 0, 1, 0, 0, 11}, {16, 0, 0, 1, 0, 33}, {32, 0, 0, 1, 0, 34},
        {32, 1, 0, 1, 0, 35}, {32, 0, 0, 0, 3, 14}, {8, 0, 0, 0, 0, 1},   {4, 0, 1, 0, 0, 4},
    };
    for (const Row &r : rows) {
        // Zeroed because the rows set only some of the request's bytes.
        TEXTURE_FORMAT_REQUEST request = {};
        request.Bytes[TFR_HARDWARE] = 1;
        request.Bytes[TFR_COLOR_BITS] = (uint8_t)r.ColorBits;
        request.Bytes[TFR_ALPHA] = (uint8_t)r.Alpha;
        request.Bytes[TFR_ALPHA_TEST] = (uint8_t)r.AlphaTest;
        request.Bytes[TFR_DRAWABLE] = (uint8_t)r.Drawable;
        request.Bytes[TFR_COMPRESSION] = (uint8_t)r.Compression;
        EXPECT_EQ(GetTextureFormatIndex(&request), r.Expected) << r.ColorBits << r.Alpha;
    }
}

// The scale is the smaller of 1920/640 = 3 and 1080/480 = 2.25. The width becomes 640 * 2.25 =
// 1440, which leaves (1920 - 1440) / 2 = 240 on each side.
TEST(GraphicsTiling, FitRectangleKeepsTheAspect) {
    DISPLAY_INFO display = {};
    display.CurrentWidth = 1920;
    display.CurrentHeight = 1080;
    CurrentDrawState.Displays = &display;
    CurrentDrawState.DisplayCount = 1;
    CurrentDrawState.ScreenWidth = 640;
    CurrentDrawState.ScreenHeight = 480;
    CurrentDrawState.EffectiveResolutionMode = 0;
    ASSERT_EQ(ComputeFullScreenFitRect(), 0);
    EXPECT_EQ(CurrentDrawState.FitRect.left, 240);
    EXPECT_EQ(CurrentDrawState.FitRect.top, 0);
    EXPECT_EQ(CurrentDrawState.FitRect.right, 1680);
    EXPECT_EQ(CurrentDrawState.FitRect.bottom, 1080);
    DISPLAY_MODE_ENTRY entry;
    GetDisplayModeEntry(&entry, 999, 0);
    EXPECT_EQ(entry.width, -1);
    EXPECT_EQ(GetDisplayModeCount(-1), -1);
    // The global points at a local of this test, so it is cleared before the local goes away.
    CurrentDrawState.Displays = nullptr;
    CurrentDrawState.DisplayCount = 0;
}

}  // namespace
