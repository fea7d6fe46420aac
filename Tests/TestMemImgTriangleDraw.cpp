// Pictures on free quads on the software path: a real PNG loaded as a graph, drawn with
// DrawGraphQuadF through the software bridge as two triangles, and read back from the screen.
#include "RvGraphics.h"
#include "RvMemImgBridge.h"
#include "RvMemImgTriangle.h"
#include "RvWindow.h"
#include "TestSupport.h"

#include <gtest/gtest.h>
#include <png.h>

#include <string>
#include <vector>

// RUVIO_TEST_NEEDS_WINDOW

using namespace Ruvio;

namespace {

const uint32_t RED = 0xFFFF0000, GREEN = 0xFF00FF00, BLUE = 0xFF0000FF, WHITE = 0xFFFFFFFF, CLEAR = 0;

// A 4 x 2 picture: red, green, blue, white on top; a transparent pixel and three greens below.
const std::vector<uint32_t> kPicture = {RED, GREEN, BLUE, WHITE, CLEAR, GREEN, GREEN, GREEN};

std::wstring WritePicture() {
    std::vector<uint8_t> bgra;
    for (uint32_t argb : kPicture)
        for (int shift : {0, 8, 16, 24}) bgra.push_back(uint8_t(argb >> shift));
    png_image image = {};
    image.version = PNG_IMAGE_VERSION;
    image.width = 4;
    image.height = 2;
    image.format = PNG_FORMAT_BGRA;
    png_alloc_size_t size = 0;
    png_image_write_to_memory(&image, nullptr, &size, 0, bgra.data(), 0, nullptr);
    std::vector<uint8_t> bytes(size);
    png_image_write_to_memory(&image, bytes.data(), &size, 0, bgra.data(), 0, nullptr);
    std::wstring path = RuvioTest::TestDir() + L"\\quad.png";
    RuvioTest::WriteWholeFile(path, bytes.data(), size);
    return path;
}

uint32_t ScreenRgb(int x, int y) { return uint32_t(ReadScreenPixel(x, y)) & 0xFFFFFF; }
uint32_t Texel(int i, int j) { return kPicture[j * 4 + i] & 0xFFFFFF; }

class QuadOnTheSoftwarePath : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // These checks are of the software path.
        SetUseHardwareRendering(0);
        ChangeWindowMode(1);
        SetUseHardwareRendering(0);
        SetScreenMode(64, 48, 32, 60);
        InitEngine();
    }
    static void TearDownTestSuite() {
        EndEngine();
        SetUseHardwareRendering(1);
    }
};

TEST_F(QuadOnTheSoftwarePath, PictureLandsOnItsCornersPlainAndMirrored) {
    ASSERT_EQ(CurrentDrawState.Hardware, 0);
    int graph = LoadGraphFileWide(WritePicture().c_str(), 0, 0, 0);
    ASSERT_GE(graph, 0);
    ClearScreen(nullptr);
    // Corners clockwise from the top-left, as the public call takes them.
    EXPECT_EQ(DrawGraphQuadF(10, 10, 14, 10, 14, 12, 10, 12, graph, 1), 0);
    EXPECT_EQ(DrawGraphQuadF(30.9f, 20, 26, 20, 26, 22, 30, 22, graph, 1), 0);  // mirrored, 30.9 truncates to 30
    // Without the transparency test even an opaque texel of an alpha picture is mixed by its
    // alpha, 255 / 256: red 255 over black gives 254.
    EXPECT_EQ(DrawGraphQuadF(40, 30, 44, 30, 44, 32, 40, 32, graph, 0), 0);
    EXPECT_EQ(ScreenRgb(40, 30), 0xFE0000u);
    for (int j = 0; j < 2; j++)
        for (int i = 0; i < 4; i++) {
            EXPECT_EQ(ScreenRgb(10 + i, 10 + j), Texel(i, j)) << i << "," << j;
            // Mirrored: the picture's left column lands on the quad's left corner at x = 30.
            EXPECT_EQ(ScreenRgb(30 - i, 20 + j), Texel(i, j)) << i << "," << j;
        }
    // Nothing outside the two quads.
    EXPECT_EQ(ScreenRgb(14, 10), 0u);
    EXPECT_EQ(ScreenRgb(10, 12), 0u);
    EXPECT_EQ(ScreenRgb(26, 20), 0u);
    EXPECT_EQ(DrawGraphQuadF(0, 0, 1, 0, 1, 1, 0, 1, -1, 0), -1);
}

TEST_F(QuadOnTheSoftwarePath, BridgeUsesTheSoftBlendGraphAndNeedsATarget) {
    MEMIMG screen = {}, picture = {}, blend = {};
    ASSERT_EQ(CreateMemImg(&screen, 8, 8, -1, 0, 1, 0, 0, 0, nullptr), 0);
    ASSERT_EQ(CreateMemImg(&picture, 2, 2, -1, 0, 1, 0, 0, 0, nullptr), 0);
    ASSERT_EQ(CreateMemImg(&blend, 2, 2, -1, 0, 2, 0, 0, 0, nullptr), 0);
    FillMemImgRect(&screen, nullptr, 0);
    FillMemImgRect(&picture, nullptr, 0x00FFFFFFu);
    FillMemImgRect(&blend, nullptr, 0);
    MEMIMG *oldTarget = GetSoftDrawTarget();
    const MEMIMG *oldBlend = GetSoftBlendGraph();
    MEMIMG_DRAW_STATE oldState = MemImgDrawState;
    RECT area = {0, 0, 8, 8};
    SetMemImgDrawArea(&area);
    SetMemImgDrawBlend(0, 255);
    SetMemImgDrawBright(0xFFFFFF);
    SetMemImgBlendGraphParams(0, 255);  // every weight 255: white over black reaches 254

    SetSoftDrawTarget(&screen);
    SetSoftBlendGraph(&blend);
    EXPECT_EQ(SoftDrawGraphQuadF(2, 2, 4, 2, 2, 4, 4, 4, &picture, 0), 0);
    for (int y = 0; y < 8; y++)
        for (int x = 0; x < 8; x++) {
            uint32_t pixel = reinterpret_cast<uint32_t *>(screen.Pixels + y * screen.Store->Pitch)[x];
            bool inside = x >= 2 && x < 4 && y >= 2 && y < 4;
            EXPECT_EQ(pixel, inside ? 0x00FEFEFEu : 0u) << x << "," << y;
        }
    SetSoftDrawTarget(nullptr);
    EXPECT_EQ(SoftDrawGraphQuadF(2, 2, 4, 2, 2, 4, 4, 4, &picture, 0), 0);

    SetSoftDrawTarget(oldTarget);
    SetSoftBlendGraph(oldBlend);
    MemImgDrawState = oldState;
    for (MEMIMG *img : {&screen, &picture, &blend}) ReleaseMemImg(img);
}

}  // namespace
