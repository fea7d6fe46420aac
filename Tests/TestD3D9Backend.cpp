// The Direct3D 9 backend on a real window under Wine: device start, capabilities and formats,
// the state cache, the vertex batch, textures, the staging pools, the shader-constant layers, a
// forced rebuild, and 2D scenes in every blend mode compared with the software rasterizer.
#include "LogCapture.h"
#include "RvGraphics.h"
#include "RvGraphicsApiChoice.h"
#include "RvFont.h"
#include "RvGraphicsD3D9Internal.h"
#include "RvHandle.h"
#include "RvMask.h"
#include "RvMemory.h"
#include "RvSystemWin.h"
#include "RvWindow.h"
#include "EngineTestSupport.h"
#include "TestSupport.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

// RUVIO_TEST_NEEDS_WINDOW
// RUVIO_TEST_DRAWS_ON_DEVICE

using namespace Ruvio;

namespace {

const int SCREEN_W = 64, SCREEN_H = 48;

// A 16 x 12 picture with an opaque left half in four colours, a half-transparent right half and
// a fully transparent corner.
std::wstring WriteBlendPicture() {
    std::vector<uint32_t> pixels(16 * 12);
    for (int y = 0; y < 12; ++y)
        for (int x = 0; x < 16; ++x) {
            uint32_t rgb = ((x * 16) << 16) | ((y * 20) << 8) | (255 - x * 10);
            uint32_t a = x < 8 ? 255 : 128;
            if (x >= 13 && y >= 9) a = 0;
            pixels[y * 16 + x] = (a << 24) | rgb;
        }
    return RuvioTest::WritePngFile("blend.png", 16, 12, pixels);
}

// The same picture without transparency, for the draws that do not ask for it.
std::wstring WriteOpaquePicture() {
    std::vector<uint32_t> pixels(16 * 12);
    for (int y = 0; y < 12; ++y)
        for (int x = 0; x < 16; ++x)
            pixels[y * 16 + x] = 0xFF000000u | ((x * 16) << 16) | ((y * 20) << 8) | (255 - x * 10);
    return RuvioTest::WritePngFile("opaque.png", 16, 12, pixels);
}

std::wstring WriteSmallPicture() {
    return RuvioTest::WritePngFile("small.png", 4, 2,
                    {0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFFFFFFFF, 0x00000000, 0xFFFF0000,
                     0xFFFF0000, 0xFFFF0000});
}

uint32_t ScreenRgb(int x, int y) { return (uint32_t)ReadScreenPixel(x, y) & 0xFFFFFF; }

// The whole draw screen as 0x00RRGGBB values.
std::vector<uint32_t> CaptureScreen() {
    std::vector<uint32_t> out;
    RECT all = {0, 0, SCREEN_W, SCREEN_H};
    IMAGE_BUFFER image;
    if (LockDrawScreenImage(&all, &image, -1, 0, 0, 0) != 0) return out;
    for (int y = 0; y < SCREEN_H; ++y)
        for (int x = 0; x < SCREEN_W; ++x)
            out.push_back(GetImageBufferPixelArgb(&image, x, y) & 0xFFFFFF);
    UnlockDrawScreenImage();
    return out;
}

int RestartGraphics(int onDirect3D9) {
    CurrentDrawState.SoftwareOnly = onDirect3D9 ? 0 : 1;
    int result = ChangeScreenMode(SCREEN_W, SCREEN_H, 32, 1, 60);
    CurrentDrawState.SoftwareOnly = 0;
    return result;
}

// The largest channel difference of two captures, and where it is.
int LargestDifference(const std::vector<uint32_t> &a, const std::vector<uint32_t> &b, int *at) {
    int worst = 0;
    for (size_t i = 0; i < a.size() && i < b.size(); ++i)
        for (int shift = 0; shift < 24; shift += 8) {
            int d = std::abs((int)((a[i] >> shift) & 0xFF) - (int)((b[i] >> shift) & 0xFF));
            if (d > worst) worst = d, *at = (int)i;
        }
    return worst;
}

class D3D9Backend : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        RuvioTest::StartEngineOnDevice(1, SCREEN_W, SCREEN_H);
    }
    static void TearDownTestSuite() {
        RuvioTest::EndEngineOnDevice();
    }
    void SetUp() override {
        ASSERT_EQ(IsEngineInitialised(), 1);
        ASSERT_EQ(GRAPHICS_API, GRAPHICS_API_D3D9);
        ASSERT_EQ(CurrentDrawState.Hardware, 1);
        ASSERT_EQ(SelectDrawScreen(DRAW_SCREEN_FRONT), 0);
        SetDrawBlend(BLEND_MODE_NONE, 255);
        SetDrawBrightRGB(255, 255, 255);
    }
};

// ---------------------------------------------------------------- device and description

TEST_F(D3D9Backend, DeviceStartsWithItsFormatTableAndCapabilities) {
    EXPECT_EQ(D3D9IsDeviceValid(), 1);
    EXPECT_EQ(D3D9CheckDeviceLost(), 0);
    EXPECT_NE(D3D9Device.BackBuffer, nullptr);
    const D3DFORMAT *f = D3D9Device.Formats;
    EXPECT_TRUE(f[6] == D3DFMT_R5G6B5 || f[6] == D3DFMT_X1R5G5B5);
    EXPECT_EQ(f[7], D3DFMT_X8R8G8B8);
    EXPECT_EQ(f[9], D3DFMT_A8R8G8B8);
    EXPECT_EQ(f[11], D3DFMT_A8R8G8B8);
    int is32 = CurrentDrawState.ColorBits == 32;
    EXPECT_EQ(f[0], is32 ? f[7] : f[6]);
    EXPECT_EQ(f[3], is32 ? f[9] : f[8]);
    EXPECT_EQ(f[5], is32 ? f[11] : f[10]);
    EXPECT_EQ(f[47], is32 ? f[34] : f[33]);
    EXPECT_EQ(f[48], is32 ? f[11] : f[10]);
    for (int i = 17; i <= 21; ++i) EXPECT_EQ(f[i], D3DFMT_UNKNOWN) << i;
    // Without DXT the compressed entries fall back to the alpha formats.
    EXPECT_TRUE(f[12] == D3DFMT_DXT1 || f[12] == f[10]);
    EXPECT_TRUE(f[15] == D3DFMT_DXT4 || f[15] == f[9]);
    EXPECT_GE(CurrentDrawState.RenderTargetCount, 1);
    EXPECT_LE(CurrentDrawState.RenderTargetCount, 8);
    EXPECT_GE(TextureDeviceCaps.MaxTextureSize, 256);
    EXPECT_EQ(CurrentDrawState.PixelCentresAtHalf, 0);
    EXPECT_EQ(D3D9Device.DepthFormats[0], D3DFMT_D16);
    EXPECT_NE(D3D9Device.DepthBuffer, nullptr);
    EXPECT_EQ(D3D9Device.DepthBufferWidth, 64);
    EXPECT_EQ(D3D9Device.DepthBufferHeight, 64);
    // The shader path has every vertex declaration and the colour lookup volume.
    ASSERT_EQ(CurrentDrawState.ShadersAvailable, 1);
    for (auto *d : D3D9Declarations.Basic) EXPECT_NE(d, nullptr);
    for (auto *d : D3D9Declarations.Model) EXPECT_NE(d, nullptr);
    EXPECT_NE(D3D9Device.FullBrightnessLut, nullptr);
    EXPECT_EQ(D3D9SetModelVertexDeclaration(1, 2, 8), 0);
    EXPECT_EQ(D3D9State.VertexDeclaration, D3D9Declarations.Model[53]);
    EXPECT_EQ(D3D9SetModelVertexDeclaration(2, 0, 0), -1);
    D3D9ClearVertexShader(0);
    EXPECT_TRUE(D3D9Device.PixelCentreX == -0.5f || D3D9Device.PixelCentreX == -0.1f ||
                D3D9Device.PixelCentreX == 0.0f);
}

TEST(D3D9Formats, ColourFormatsOfDeviceFormats) {
    struct Row {
        D3DFORMAT Format;
        int Bytes;
        uint32_t R, G, B, A;
    } rows[] = {
        {D3DFMT_X8R8G8B8, 4, 0xFF0000, 0xFF00, 0xFF, 0},
        {D3DFMT_A8R8G8B8, 4, 0xFF0000, 0xFF00, 0xFF, 0xFF000000},
        {D3DFMT_R5G6B5, 2, 0xF800, 0x7E0, 0x1F, 0},
        {D3DFMT_A1R5G5B5, 2, 0x7C00, 0x3E0, 0x1F, 0x8000},
        {D3DFMT_A4R4G4B4, 2, 0xF00, 0xF0, 0xF, 0xF000},
        {D3DFMT_A2B10G10R10, 4, 0x3FF, 0xFFC00, 0x3FF00000, 0xC0000000},
    };
    for (const Row &r : rows) {
        const COLOR_FORMAT *f = D3D9GetColorFormatFromD3DFormat(r.Format);
        ASSERT_NE(f, nullptr) << r.Format;
        EXPECT_EQ(f->BytesPerPixel, r.Bytes) << r.Format;
        EXPECT_EQ(f->RedMask, r.R) << r.Format;
        EXPECT_EQ(f->GreenMask, r.G) << r.Format;
        EXPECT_EQ(f->BlueMask, r.B) << r.Format;
        EXPECT_EQ(f->AlphaMask, r.A) << r.Format;
    }
    const COLOR_FORMAT *half = D3D9GetColorFormatFromD3DFormat(D3DFMT_G16R16F);
    ASSERT_NE(half, nullptr);
    EXPECT_EQ(half->ChannelCount, 2);
    EXPECT_EQ(half->ChannelBits, 16);
    EXPECT_EQ(half->FloatFlag, 1);
    EXPECT_EQ(D3D9GetColorFormatFromD3DFormat(D3DFMT_DXT1), nullptr);
    EXPECT_EQ(D3D9GetColorFormatFromD3DFormat((D3DFORMAT)12345), nullptr);
}

TEST(D3D9Shaders, PackagesExpand) {
    EXPECT_EQ(D3D9ExpandShaderPackages(), 1);
    EXPECT_EQ(D3D9ExpandShaderPackages(), 1);
    D3D9ReleaseShaderPackages();
    EXPECT_EQ(D3D9ExpandShaderPackages(), 1);
    D3D9ReleaseShaderPackages();
}

TEST(D3D9Formats, FullBrightnessColours) {
    struct Row {
        int R, G, B, OutR, OutG, OutB;
    } rows[] = {
        {200, 100, 50, 255, 128, 64}, {0, 0, 0, 255, 255, 255},   {90, 90, 90, 255, 255, 255},
        {300, 0, 0, 255, 0, 0},       {0, 255, 0, 0, 255, 0},     {100, 100, 50, 255, 255, 128},
        {50, 100, 100, 128, 255, 255},
    };
    for (const Row &r : rows) {
        uint8_t out[3];
        ComputeFullBrightnessRgb(r.R, r.G, r.B, &out[0], &out[1], &out[2]);
        EXPECT_EQ(out[0], r.OutR) << r.R << "," << r.G << "," << r.B;
        EXPECT_EQ(out[1], r.OutG) << r.R << "," << r.G << "," << r.B;
        EXPECT_EQ(out[2], r.OutB) << r.R << "," << r.G << "," << r.B;
    }
}

// ---------------------------------------------------------------- state cache and batch

TEST_F(D3D9Backend, StateCacheSkipsRedundantSets) {
    D3D9FlushVertexBatch(0);
    int before = D3D9Calls.RenderState;
    D3D9SetCullMode(2);
    D3D9SetCullMode(2);
    EXPECT_EQ(D3D9Calls.RenderState - before, 1);
    D3D9Draw.Force = 1;
    before = D3D9Calls.RenderState;
    D3D9SetCullMode(2);
    D3D9SetCullMode(2);
    D3D9Draw.Force = 0;
    EXPECT_EQ(D3D9Calls.RenderState - before, 2);
    // Any other value than 0 and 2 is counter-clockwise; the engine value is what is cached.
    D3D9SetCullMode(1);
    EXPECT_EQ(D3D9State.CullMode, 1);
    // Z enable 2 sends FALSE but caches 2, so a second 2 is skipped.
    D3D9SetZEnable(2);
    before = D3D9Calls.RenderState;
    D3D9SetZEnable(2);
    EXPECT_EQ(D3D9Calls.RenderState, before);
    D3D9SetZEnable(0);
    D3D9SetCullMode(0);
    EXPECT_EQ(D3D9SetRenderTarget(nullptr, 8), -1);
    // A state change draws what is queued first.
    DrawFilledRectangle(0, 0, 4, 4, 0xFFFFFF);
    EXPECT_GT(D3D9Batch.Count, 0);
    int draws = D3D9Calls.DrawPrimitive;
    D3D9SetFillMode(D3DFILL_WIREFRAME);
    EXPECT_EQ(D3D9Batch.Count, 0);
    EXPECT_EQ(D3D9Calls.DrawPrimitive, draws + 1);
    D3D9SetFillMode(D3DFILL_SOLID);
}

TEST_F(D3D9Backend, SampleModesSetEverySampler) {
    D3D9SetSampleMode(2);
    D3D9SetSampleMode(1);
    for (int s = 0; s < 16; ++s) {
        EXPECT_EQ(D3D9State.MagFilter[s], D3DTEXF_LINEAR);
        EXPECT_EQ(D3D9State.MinFilter[s], D3DTEXF_LINEAR);
        EXPECT_EQ(D3D9State.MipFilter[s], D3DTEXF_NONE);
    }
    D3D9SetSamplerFilter(3, 16, D3DTEXF_POINT);
    EXPECT_EQ(D3D9State.SampleMode, 3);
    EXPECT_EQ(D3D9SetSampleMode(7), -1);
    D3D9SetSampleMode(0);
}

TEST_F(D3D9Backend, VertexBatchFillsUpAndRestarts) {
    ClearScreen(nullptr);
    D3D9FlushVertexBatch(0);
    int draws = D3D9Calls.DrawPrimitive;
    for (int i = 0; i < 537; ++i) DrawFilledRectangle(i % 60, 0, i % 60 + 2, 2, 0x00FF00);
    EXPECT_EQ(D3D9Batch.Count, 537 * 6);
    EXPECT_EQ(D3D9Calls.DrawPrimitive, draws);
    DrawFilledRectangle(0, 0, 2, 2, 0x00FF00);
    EXPECT_EQ(D3D9Batch.Count, 6);
    EXPECT_EQ(D3D9Calls.DrawPrimitive, draws + 1);
    // An empty rectangle after clipping draws nothing; an empty flush only rewinds.
    EXPECT_EQ(DrawFilledRectangle(5, 5, 5, 9, 0xFFFFFF), 0);
    EXPECT_EQ(D3D9Batch.Count, 6);
    D3D9FlushVertexBatch(0);
    D3D9FlushVertexBatch(0);
    EXPECT_EQ(D3D9Calls.DrawPrimitive, draws + 2);
    EXPECT_EQ(D3D9Batch.WritePointer, D3D9Batch.BufferStart[D3D9Batch.Kind]);
}

TEST_F(D3D9Backend, ClearRectanglesAndOutlines) {
    CurrentDrawState.BackgroundRed = 0, CurrentDrawState.BackgroundGreen = 0;
    CurrentDrawState.BackgroundBlue = 64;
    ClearScreen(nullptr);
    EXPECT_EQ(ScreenRgb(0, 0), 0x000040u);
    DrawFilledRectangle(10, 10, 20, 15, 0xFF8000);
    EXPECT_EQ(ScreenRgb(10, 10), 0xFF8000u);
    EXPECT_EQ(ScreenRgb(19, 14), 0xFF8000u);
    EXPECT_EQ(ScreenRgb(20, 14), 0x000040u);
    EXPECT_EQ(ScreenRgb(19, 15), 0x000040u);
    DrawRectangleOutline(30, 30, 40, 36, 0xFFFFFF);
    EXPECT_EQ(ScreenRgb(30, 30), 0xFFFFFFu);
    EXPECT_EQ(ScreenRgb(39, 35), 0xFFFFFFu);
    EXPECT_EQ(ScreenRgb(35, 33), 0x000040u);
    RECT part = {10, 10, 12, 12};
    ClearScreen(&part);
    EXPECT_EQ(ScreenRgb(11, 11), 0x000040u);
    EXPECT_EQ(ScreenRgb(12, 12), 0xFF8000u);
    EXPECT_EQ(ReadScreenPixel(-1, 0), -1);
    EXPECT_EQ(ReadScreenPixel(SCREEN_W, 0), -1);
    CurrentDrawState.BackgroundBlue = 0;
}

// ---------------------------------------------------------------- textures and pools

TEST_F(D3D9Backend, LoadedGraphIsTransferredAndDrawn) {
    int graph = LoadGraphFileWide(WriteSmallPicture().c_str(), 0, 0, 0);
    ASSERT_GE(graph, 0);
    GRAPH_RECORD *record = GetGraphRecord(graph, 0);
    ASSERT_NE(record, nullptr);
    ASSERT_NE(D3D9GetTileTexture(&record->Source->Tiles[0]), nullptr);
    ClearScreen(nullptr);
    ASSERT_EQ(DrawGraphAt(10, 20, graph, 1), 0);
    uint32_t expected[2][4] = {{0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF},
                               {0x000000, 0xFF0000, 0xFF0000, 0xFF0000}};
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 4; ++x) EXPECT_EQ(ScreenRgb(10 + x, 20 + y), expected[y][x]) << x << y;
    EXPECT_EQ(ScreenRgb(9, 20), 0u);
    EXPECT_EQ(ScreenRgb(14, 21), 0u);
    // The tile is 4 x 2 used in a texture of the same size: nothing to repeat at the edge.
    EXPECT_EQ(record->Source->Tiles[0].UsedWidth, 4);
    // Filling a graph that cannot be drawn on changes nothing.
    EXPECT_EQ(D3D9FillGraphWithColor(record, 1, 2, 3, 4, 0), 2);
    DeleteHandle(graph);
}

TEST_F(D3D9Backend, DrawableGraphIsFilledAndReadBack) {
    GRAPH_CREATE_PARAMS params;
    InitDrawableGraphCreateParams(&params, 32, 0);
    int graph = CreateBlankGraph(&params, 8, 8, 0, 0, 0, 0, 0);
    ASSERT_GE(graph, 0);
    GRAPH_RECORD *record = GetGraphRecord(graph, 0);
    ASSERT_EQ(D3D9FillGraphWithColor(record, 10, 200, 30, 255, 0), 0);
    ASSERT_EQ(SelectDrawScreen(graph), 0);
    EXPECT_EQ(ScreenRgb(3, 3), 0x0AC81Eu);
    DrawFilledRectangle(0, 0, 2, 2, 0xFFFFFF);
    EXPECT_EQ(ScreenRgb(1, 1), 0xFFFFFFu);
    EXPECT_EQ(ScreenRgb(2, 2), 0x0AC81Eu);
    ASSERT_EQ(SelectDrawScreen(DRAW_SCREEN_FRONT), 0);
    ClearScreen(nullptr);
    DrawGraphAt(5, 5, graph, 0);
    EXPECT_EQ(ScreenRgb(5, 5), 0xFFFFFFu);
    EXPECT_EQ(ScreenRgb(8, 8), 0x0AC81Eu);
    DeleteHandle(graph);
}

TEST_F(D3D9Backend, StagingPoolsLimitKeysAndReleaseIdleEntries) {
    std::vector<int> taken;
    for (int i = 0; i < 16; ++i) {
        int index = D3D9GetPoolSurface(32, 16, D3DFMT_A8R8G8B8, 0);
        ASSERT_GE(index, 0);
        taken.push_back(index);
    }
    EXPECT_EQ(D3D9GetPoolSurface(32, 16, D3DFMT_A8R8G8B8, 0), -1);
    int other = D3D9GetPoolSurface(16, 16, D3DFMT_A8R8G8B8, 0);
    EXPECT_GE(other, 0);
    D3D9ReleasePoolSurface(taken[0], 0);
    EXPECT_EQ(D3D9GetPoolSurface(32, 16, D3DFMT_A8R8G8B8, 0), taken[0]);
    EXPECT_EQ(D3D9SurfacePool.Entries[taken[0]].UseCount, 2);
    for (int index : taken) D3D9ReleasePoolSurface(index, 0);
    D3D9ReleasePoolSurface(other, 0);
    uint32_t t = D3D9SurfacePool.Entries[other].ReleaseTime;
    int used = D3D9SurfacePool.Count;
    D3D9ReleaseIdlePoolsAt(t + 1999);
    EXPECT_EQ(D3D9SurfacePool.Entries[other].Used, 1);
    D3D9ReleaseIdlePoolsAt(t + 2000 + 1000);
    EXPECT_EQ(D3D9SurfacePool.Entries[other].Used, 0);
    EXPECT_LT(D3D9SurfacePool.Count, used);
    D3D9PurgePoolSurfaces(0);
    EXPECT_EQ(D3D9SurfacePool.Count, 0);
}

// ---------------------------------------------------------------- blend modes against software

struct BLEND_CASE {
    int Mode;
    int Param;
    int Trans;
    int Opaque;  // draw the picture without alpha
};

// The software rasterizer also weighs a multiplied texel by its alpha, the device's multiply
// does not: the multiply mode is compared on an opaque picture.
const BLEND_CASE BlendCases[] = {
    {BLEND_MODE_NONE, 255, 0, 1},     {BLEND_MODE_NONE, 255, 1, 0},
    {BLEND_MODE_ALPHA, 128, 1, 0},    {BLEND_MODE_ALPHA, 255, 1, 0},
    {BLEND_MODE_ADD, 160, 1, 0},      {BLEND_MODE_SUBTRACT, 200, 1, 0},
    {BLEND_MODE_MULTIPLY, 255, 1, 1}, {BLEND_MODE_ALPHA_INVERTED_SOURCE, 200, 1, 0},
    {BLEND_MODE_MULTIPLY_ALPHA, 180, 1, 0},
};

// One scene: a coloured background, the picture in the blend mode, stretched and rotated copies,
// a filled rectangle in the mode and a darker draw bright.
std::vector<uint32_t> DrawBlendScene(const BLEND_CASE &c) {
    CurrentDrawState.BackgroundRed = 40, CurrentDrawState.BackgroundGreen = 90;
    CurrentDrawState.BackgroundBlue = 140;
    SelectDrawScreen(DRAW_SCREEN_FRONT);
    ClearScreen(nullptr);
    DrawFilledRectangle(0, 24, 64, 48, 0xC06020);
    std::wstring picture = c.Opaque ? WriteOpaquePicture() : WriteBlendPicture();
    int graph = LoadGraphFileWide(picture.c_str(), 0, 0, 0);
    if (graph < 0) return {};
    SetDrawBlend(c.Mode, c.Param);
    DrawGraphAt(2, 2, graph, c.Trans);
    DrawGraphAt(30, 20, graph, c.Trans);
    DrawGraphStretched(2, 30, 34, 42, graph, c.Trans);
    DrawFilledRectangle(40, 2, 60, 10, 0x808080);
    DrawGraphRegion(50, 12, 4, 2, 8, 6, graph, c.Trans, 0);
    DrawGraphRotated(20, 16, 1.0, 0.0, graph, c.Trans, 0);
    // The software text path inverts the glyph after colouring it, the device before; the
    // inverting mode is left out of the text.
    if (c.Mode != BLEND_MODE_ALPHA_INVERTED_SOURCE) DrawFormattedText(36, 0, 0xFFFF00, "%d", 47);
    SetDrawBrightRGB(128, 255, 64);
    DrawGraphAt(46, 30, graph, c.Trans);
    SetDrawBrightRGB(255, 255, 255);
    SetDrawBlend(BLEND_MODE_NONE, 255);
    std::vector<uint32_t> screen = CaptureScreen();
    DeleteHandle(graph);
    CurrentDrawState.BackgroundRed = CurrentDrawState.BackgroundGreen = 0;
    CurrentDrawState.BackgroundBlue = 0;
    return screen;
}

std::vector<std::vector<uint32_t>> DrawEveryBlendScene() {
    std::vector<std::vector<uint32_t>> scenes;
    for (const BLEND_CASE &c : BlendCases) scenes.push_back(DrawBlendScene(c));
    return scenes;
}

void ExpectSameScenes(const std::vector<std::vector<uint32_t>> &software,
                      const std::vector<std::vector<uint32_t>> &direct3d, const char *path) {
    for (size_t i = 0; i < software.size(); ++i) {
        ASSERT_EQ(software[i].size(), (size_t)(SCREEN_W * SCREEN_H)) << i;
        ASSERT_EQ(direct3d[i].size(), software[i].size()) << i;
        int at = 0;
        int worst = LargestDifference(software[i], direct3d[i], &at);
        // The software rasterizer divides by 256 where the device divides by 255; two such
        // roundings on top of each other stay within 6.
        EXPECT_LE(worst, 6) << path << ": mode " << BlendCases[i].Mode << " param "
                            << BlendCases[i].Param << " trans " << BlendCases[i].Trans << " at ("
                            << at % SCREEN_W << ", " << at / SCREEN_W << "): software "
                            << std::hex << software[i][at] << " direct3d " << direct3d[i][at];
    }
}

std::vector<uint32_t> DrawMaskedScene();
std::vector<uint32_t> DrawTargetScene();

// The scenes that are compared with the software rasterizer, drawn on the software path once for
// all the tests that compare them: one restart of graphics there and one back, not a pair each.
struct SOFTWARE_SCENES {
    bool OnSoftwarePath = false;
    std::vector<std::vector<uint32_t>> Blend;
    std::vector<uint32_t> Masked, Target;
};

const SOFTWARE_SCENES &SoftwareScenes() {
    static SOFTWARE_SCENES scenes;
    static bool drawn = false;
    if (!drawn) {
        drawn = true;
        SCOPED_TRACE("drawing the scenes on the software path");
        EXPECT_EQ(RestartGraphics(0), 0);
        scenes.OnSoftwarePath = CurrentDrawState.Hardware == 0;
        scenes.Blend = DrawEveryBlendScene();
        scenes.Masked = DrawMaskedScene();
        scenes.Target = DrawTargetScene();
        EXPECT_EQ(RestartGraphics(1), 0);
    }
    return scenes;
}

// Both ways of the backend: the base pixel shaders, and the fixed-function texture stages that a
// device without 2.0 shaders gets.
TEST_F(D3D9Backend, BlendModesDrawAsTheSoftwareRasterizer) {
    const SOFTWARE_SCENES &software = SoftwareScenes();
    ASSERT_TRUE(software.OnSoftwarePath);
    ASSERT_EQ(GRAPHICS_API, GRAPHICS_API_D3D9);
    ASSERT_EQ(CurrentDrawState.ShadersAvailable, 1);
    ExpectSameScenes(software.Blend, DrawEveryBlendScene(), "shaders");
    CurrentDrawState.ShadersAvailable = 0;
    D3D9Draw.BlendDirty = 1;
    ExpectSameScenes(software.Blend, DrawEveryBlendScene(), "texture stages");
    EXPECT_EQ(D3D9State.PixelShader, nullptr);
    // Back on the shader path for the tests that follow.
    CurrentDrawState.ShadersAvailable = 1;
    D3D9Draw.BlendDirty = 1;
    DrawFilledRectangle(0, 0, 4, 4, 0xFFFFFF);
    D3D9FlushVertexBatch(0);
    EXPECT_NE(D3D9State.PixelShader, nullptr);
}

// A masked scene: a chequered 32 x 24 mask, enlarged to the screen, whose new part lets
// drawing through except in its bottom rows; a rectangle and pictures drawn through it, and an
// unmasked rectangle afterwards.
std::vector<uint32_t> DrawMaskedScene() {
    SelectDrawScreen(DRAW_SCREEN_FRONT);
    ClearScreen(nullptr);
    DrawFilledRectangle(0, 0, SCREEN_W, SCREEN_H, 0x2040C0);
    int graph = LoadGraphFileWide(WriteBlendPicture().c_str(), 0, 0, 0);
    std::vector<uint8_t> chequer(32 * 24);
    for (int y = 0; y < 24; ++y)
        for (int x = 0; x < 32; ++x) chequer[y * 32 + x] = (x / 4 + y / 4) % 2 ? 255 : 0;
    const RECT first = {0, 0, 32, 24}, bottom = {0, SCREEN_H - 8, SCREEN_W, SCREEN_H};
    const std::vector<uint8_t> closed(SCREEN_W * 8, 255);
    EXPECT_EQ(SetUpMaskScreen(1, 32, 24), 0);
    EXPECT_EQ(WriteMaskScreenBytes(&first, chequer.data(), 32), 0);
    EXPECT_EQ(SetUpMaskScreen(1, SCREEN_W, SCREEN_H), 0);
    EXPECT_EQ(WriteMaskScreenBytes(&bottom, closed.data(), SCREEN_W), 0);
    const RECT outside = {60, 40, 70, 48};
    EXPECT_EQ(WriteMaskScreenBytes(&outside, closed.data(), SCREEN_W), -1);
    EXPECT_EQ(SetMaskUse(1), 0);
    EXPECT_EQ(CurrentDrawState.MaskActive, 1);
    if (CurrentDrawState.Hardware) {
        int w = 0, h = 0;
        EXPECT_NE(D3D9GetMaskTexture(0, &w, &h), nullptr);
        EXPECT_EQ(w, 64);
        EXPECT_EQ(h, 64) << "mask textures take the power of two at or above the size";
    }
    DrawFilledRectangle(4, 4, 60, 46, 0xE03010);
    DrawGraphAt(20, 10, graph, 1);
    DrawGraphStretched(28, 20, 60, 44, graph, 1);
    EXPECT_EQ(SetMaskUse(0), 0);
    DrawFilledRectangle(0, 0, 3, 3, 0x00FF00);
    std::vector<uint32_t> screen = CaptureScreen();
    EXPECT_EQ(DestroyMaskScreen(), 0);
    DeleteHandle(graph);
    return screen;
}

TEST_F(D3D9Backend, MaskedDrawsMatchTheSoftwarePath) {
    ASSERT_TRUE(SoftwareScenes().OnSoftwarePath);
    const std::vector<uint32_t> &software = SoftwareScenes().Masked;
    ASSERT_EQ(GRAPHICS_API, GRAPHICS_API_D3D9);
    std::vector<uint32_t> direct3d = DrawMaskedScene();
    ASSERT_EQ(software.size(), (size_t)(SCREEN_W * SCREEN_H));
    ASSERT_EQ(direct3d.size(), software.size());
    struct Expected {
        int X, Y;
        uint32_t Rgb;
    } expected[] = {{5, 5, 0xE03010},  {9, 5, 0x2040C0},  {40, 5, 0xE03010},
                    {10, 44, 0x2040C0}, {1, 1, 0x00FF00}, {62, 2, 0x2040C0}};
    for (const Expected &e : expected) {
        EXPECT_EQ(software[e.Y * SCREEN_W + e.X], e.Rgb) << "software at " << e.X << "," << e.Y;
        EXPECT_EQ(direct3d[e.Y * SCREEN_W + e.X], e.Rgb) << "direct3d at " << e.X << "," << e.Y;
    }
    int at = 0;
    EXPECT_LE(LargestDifference(software, direct3d, &at), 6)
        << "at (" << at % SCREEN_W << ", " << at / SCREEN_W << "): software " << std::hex
        << software[at] << " direct3d " << direct3d[at];

    // A rebuild keeps masking on with the mask surfaces made again and the bytes cleared.
    const std::vector<uint8_t> closed(SCREEN_W * SCREEN_H, 255);
    const RECT all = {0, 0, SCREEN_W, SCREEN_H};
    ASSERT_EQ(SetUpMaskScreen(1, SCREEN_W, SCREEN_H), 0);
    ASSERT_EQ(WriteMaskScreenBytes(&all, closed.data(), SCREEN_W), 0);
    ASSERT_EQ(SetMaskUse(1), 0);
    ClearScreen(nullptr);
    DrawFilledRectangle(0, 0, 8, 8, 0xFF0000);
    EXPECT_EQ(ScreenRgb(4, 4), 0u) << "everything masked";
    ASSERT_EQ(RebuildGraphicsDevice(), 0);
    EXPECT_EQ(CurrentDrawState.MaskActive, 1);
    DrawFilledRectangle(0, 0, 8, 8, 0xFF0000);
    EXPECT_EQ(ScreenRgb(4, 4), 0xFF0000u) << "nothing masked after the rebuild";
    EXPECT_EQ(SetMaskUse(0), 0);
    EXPECT_EQ(DestroyMaskScreen(), 0);
}

// Drawing into a graph and showing it twice, through the plain and the stretched draw, on the
// software path and on Direct3D 9.
std::vector<uint32_t> DrawTargetScene() {
    SelectDrawScreen(DRAW_SCREEN_FRONT);
    ClearScreen(nullptr);
    DrawFilledRectangle(0, 0, SCREEN_W, SCREEN_H, 0x304050);
    int picture = LoadGraphFileWide(WriteBlendPicture().c_str(), 0, 0, 0);
    GRAPH_CREATE_PARAMS params;
    InitDrawableGraphCreateParams(&params, 32, 0);
    int target = CreateBlankGraph(&params, 32, 24, 0, 0, 0, 0, 0);
    if (picture < 0 || target < 0) return {};
    EXPECT_EQ(SelectDrawScreen(target), 0);
    ClearScreen(nullptr);
    DrawFilledRectangle(2, 2, 20, 12, 0xC0A030);
    DrawGraphAt(4, 6, picture, 1);
    EXPECT_EQ(SelectDrawScreen(DRAW_SCREEN_FRONT), 0);
    DrawGraphAt(0, 0, target, 0);
    DrawGraphStretched(32, 24, 64, 48, target, 1);
    std::vector<uint32_t> screen = CaptureScreen();
    DeleteHandle(target);
    DeleteHandle(picture);
    return screen;
}

TEST_F(D3D9Backend, RenderTargetsDrawAsTheSoftwareRasterizer) {
    ASSERT_TRUE(SoftwareScenes().OnSoftwarePath);
    const std::vector<uint32_t> &software = SoftwareScenes().Target;
    ASSERT_EQ(GRAPHICS_API, GRAPHICS_API_D3D9);
    std::vector<uint32_t> direct3d = DrawTargetScene();
    ASSERT_EQ(software.size(), (size_t)(SCREEN_W * SCREEN_H));
    ASSERT_EQ(direct3d.size(), software.size());
    int at = 0;
    EXPECT_LE(LargestDifference(software, direct3d, &at), 6)
        << "at (" << at % SCREEN_W << ", " << at / SCREEN_W << "): software " << std::hex
        << software[at] << " direct3d " << direct3d[at];
    EXPECT_EQ(direct3d[5 * SCREEN_W + 5], 0xC0A030u) << "drawn into the graph";
    EXPECT_EQ(direct3d[29 * SCREEN_W + 37], 0xC0A030u) << "the graph drawn again";
}

TEST(D3D9StageLists, PlainListsFollowTheGroupRules) {
    D3D9_CUSTOM_BLEND_STAGE stages[16];
    // Group 0, no modulation, texture alpha blended: colour and alpha straight from the texture.
    ASSERT_EQ(D3D9GetStageList(0, 0, 0, 0, 1, stages), 1);
    EXPECT_EQ(stages[0].ColorOp, D3DTOP_SELECTARG1);
    EXPECT_EQ(stages[0].ColorArg1, D3DTA_TEXTURE);
    EXPECT_EQ(stages[0].AlphaOp, D3DTOP_SELECTARG1);
    EXPECT_EQ(stages[1].ColorOp, D3DTOP_DISABLE);
    // Alpha kind 0 takes the vertex alpha; modulation multiplies by the vertex colour.
    ASSERT_EQ(D3D9GetStageList(0, 0, 1, 1, 0, stages), 1);
    EXPECT_EQ(stages[0].ColorOp, D3DTOP_MODULATE);
    EXPECT_EQ(stages[0].AlphaOp, D3DTOP_SELECTARG2);
    // Group 2 inverts the texture colour; group 1 blends towards the texture factor.
    D3D9GetStageList(2, 0, 0, 0, 1, stages);
    EXPECT_EQ(stages[0].ColorArg1, D3DTA_TEXTURE | D3DTA_COMPLEMENT);
    ASSERT_EQ(D3D9GetStageList(1, 0, 0, 0, 1, stages), 2);
    EXPECT_EQ(stages[1].ColorOp, D3DTOP_BLENDCURRENTALPHA);
    // Group 4 without modulation but with alpha use premultiplies by the vertex alpha.
    D3D9GetStageList(4, 0, 0, 1, 1, stages);
    EXPECT_EQ(stages[0].ColorOp, D3DTOP_MODULATE);
    EXPECT_EQ(stages[0].ColorArg2, D3DTA_DIFFUSE | D3DTA_ALPHAREPLICATE);
    EXPECT_EQ(D3D9GetStageList(6, 0, 1, 1, 1, stages), 2);
    // Group 1 has no lists with a blend texture.
    EXPECT_EQ(D3D9GetStageList(1, 1, 0, 0, 0, stages), 0);
}

// ---------------------------------------------------------------- shader-constant layers

TEST(D3D9ShaderConstants, LayersDecideWhichValuesAreInEffect) {
    static D3D9_SHADER_CONSTANTS store;
    D3D9InitShaderConstants(&store);
    ASSERT_EQ(store.Source[D3D9_VS_FLOAT][0], 255);
    D3D9SelectShaderConstantLayers(&store, 0x1 | 0x2 | 0x8);
    float one[4] = {1, 1, 1, 1}, three[4] = {3, 3, 3, 3};
    D3D9SetShaderConstants(&store, D3D9_VS_FLOAT, 3, 10, three, 1, 1);
    D3D9SetShaderConstants(&store, D3D9_VS_FLOAT, 1, 10, one, 1, 1);
    // Layer 3 covers the register: layer 1's value is kept but layer 3's is in effect.
    float *device = reinterpret_cast<float *>(store.Device[D3D9_VS_FLOAT].Values) + 40;
    EXPECT_EQ(device[0], 3.0f);
    EXPECT_EQ(store.Source[D3D9_VS_FLOAT][10], 3);
    D3D9ClearShaderConstants(&store, D3D9_VS_FLOAT, 3, 10, 1);
    EXPECT_EQ(device[0], 1.0f);
    EXPECT_EQ(store.Source[D3D9_VS_FLOAT][10], 1);
    // Switching layer 1 off leaves the register without a source; back on, it is sent again.
    int runs = D3D9Calls.ConstantRuns;
    D3D9SelectShaderConstantLayers(&store, 0x1);
    EXPECT_EQ(store.Source[D3D9_VS_FLOAT][10], 255);
    D3D9SelectShaderConstantLayers(&store, 0x1 | 0x2);
    EXPECT_EQ(store.Source[D3D9_VS_FLOAT][10], 1);
    EXPECT_GT(D3D9Calls.ConstantRuns, runs);
    runs = D3D9Calls.ConstantRuns;
    D3D9SelectShaderConstantLayers(&store, 0x1 | 0x2);
    EXPECT_EQ(D3D9Calls.ConstantRuns, runs);
    // Out-of-range registers are clipped, not written past the store.
    float many[8] = {5, 5, 5, 5, 6, 6, 6, 6};
    D3D9SetShaderConstants(&store, D3D9_PS_FLOAT, 0, 223, many, 2, 1);
    const D3D9_CONSTANT_AREA &ps = store.Layers[D3D9_PS_FLOAT][0];
    ASSERT_EQ(ps.RangeCount, 1);
    EXPECT_EQ(ps.Ranges[0].End, 224);
    EXPECT_EQ(reinterpret_cast<const float *>(ps.Values)[223 * 4], 5.0f);
    EXPECT_EQ(reinterpret_cast<const float *>(ps.Values)[224 * 4], 0.0f);
    EXPECT_EQ(D3D9SetShaderConstants(&store, D3D9_PS_FLOAT, 0, 224, many, 1, 1), -1);
}

TEST(D3D9ShaderConstants, UsedRangesMergeAndSplit) {
    D3D9_CONSTANT_AREA area;
    std::memset(&area, 0, sizeof(area));
    D3D9UpdateShaderConstantRanges(&area, 1, 10, 5);
    D3D9UpdateShaderConstantRanges(&area, 1, 20, 5);
    D3D9UpdateShaderConstantRanges(&area, 1, 15, 5);
    ASSERT_EQ(area.RangeCount, 1);
    EXPECT_EQ(area.Ranges[0].Start, 10);
    EXPECT_EQ(area.Ranges[0].End, 25);
    D3D9UpdateShaderConstantRanges(&area, 0, 12, 3);
    ASSERT_EQ(area.RangeCount, 2);
    EXPECT_EQ(area.Ranges[0].End, 12);
    EXPECT_EQ(area.Ranges[1].Start, 15);
    D3D9UpdateShaderConstantRanges(&area, 0, 0, 100);
    EXPECT_EQ(area.RangeCount, 0);
}

// ---------------------------------------------------------------- rebuild

TEST_F(D3D9Backend, ForcedRebuildBringsGraphsBack) {
    int graph = LoadGraphFileWide(WriteSmallPicture().c_str(), 0, 0, 0);
    ASSERT_GE(graph, 0);
    RECT area = {1, 2, 40, 30};
    SetDrawAreaRect(area.left, area.top, area.right, area.bottom);
    IDirect3DDevice9 *old = D3D9Api.Device;
    ASSERT_EQ(RebuildGraphicsDevice(), 0);
    ASSERT_NE(D3D9Api.Device, nullptr);
    (void)old;
    EXPECT_EQ(CurrentDrawState.Settings.DrawArea.left, 1);
    EXPECT_EQ(CurrentDrawState.Settings.DrawArea.bottom, 30);
    EXPECT_EQ(D3D9Batch.Count, 0);
    SetDrawAreaRect(0, 0, SCREEN_W, SCREEN_H);
    ClearScreen(nullptr);
    ASSERT_EQ(DrawGraphAt(10, 20, graph, 1), 0);
    EXPECT_EQ(ScreenRgb(10, 20), 0xFF0000u);
    EXPECT_EQ(ScreenRgb(11, 20), 0x00FF00u);
    EXPECT_EQ(ScreenRgb(10, 21), 0u);
    DeleteHandle(graph);
}

// The game's result screen changes the default font's size twice a frame, so that the font and
// its glyph cache are made again every frame. After hundreds of such frames the same texts are
// drawn as on the first frame, pixel for pixel.
TEST_F(D3D9Backend, TextSurvivesAFontMadeAgainEveryFrame) {
    // Draws one frame's texts; the picture is read before the flip.
    auto frame = [](int value, std::vector<uint32_t> *picture) {
        ClearScreen(nullptr);
        SetDefaultFontSize(24);
        DrawFormattedText(2, 2, 0xFF0000, "%d", value * 37);
        SetDefaultFontSize(10);
        DrawFormattedText(2, 30, 0xFF0000, "%3.1f", value / 7.0);
        if (picture) *picture = CaptureScreen();
        return FlipScreen();
    };
    // Red pixels (edges blended over black included) in the rows of the large and of the small text.
    auto redIn = [](const std::vector<uint32_t> &picture, int top, int bottom) {
        int count = 0;
        for (int y = top; y < bottom; ++y)
            for (int x = 0; x < SCREEN_W; ++x) {
                uint32_t p = picture[y * SCREEN_W + x];
                count += (p >> 16) >= 0x80 && (p & 0xFFFF) == 0;
            }
        return count;
    };
    std::vector<uint32_t> first, last;
    ASSERT_EQ(frame(8, &first), 0);
    ASSERT_EQ(first.size(), static_cast<size_t>(SCREEN_W * SCREEN_H));
    EXPECT_GT(redIn(first, 2, 28), 20) << "\"296\" at size 24";
    EXPECT_GT(redIn(first, 30, 42), 5) << "\"1.1\" at size 10";
    for (int value = 0; value < 30; ++value) ASSERT_EQ(frame(value, nullptr), 0);
    int allocations = GetAllocCount();
    for (int value = 0; value < 240; ++value) ASSERT_EQ(frame(value, nullptr), 0);
    EXPECT_EQ(GetAllocCount(), allocations);
    ASSERT_EQ(frame(8, &last), 0);
    int differing = 0;
    for (size_t i = 0; i < first.size() && i < last.size(); ++i) differing += first[i] != last[i];
    EXPECT_EQ(differing, 0) << "the same texts after 270 frames of fonts made again";
    SetDefaultFontSize(16);
}

TEST_F(D3D9Backend, FlipPresentsAndTextDraws) {
    ClearScreen(nullptr);
    EXPECT_EQ(DrawFormattedText(2, 2, 0xFFFFFF, "12"), 0);
    int lit = 0;
    std::vector<uint32_t> screen = CaptureScreen();
    for (uint32_t p : screen) lit += p != 0;
    EXPECT_GT(lit, 10);
    EXPECT_EQ(FlipScreen(), 0);
    EXPECT_EQ(D3D9Batch.InScene, 0);
}

// A pixel of the window as the screen shows it, the window serviced first: until the pixel is as
// wanted (for two seconds at most), or once when nothing is wanted.
COLORREF ShownPixel(int x, int y, const std::function<bool(COLORREF)> &wanted = nullptr) {
    COLORREF shown = CLR_INVALID;
    for (int i = 0; i < 200; ++i) {
        PumpMessages();
        RECT window = {};
        GetWindowRect(WinGetMainWindow(), &window);
        HDC screen = GetDC(nullptr);
        shown = GetPixel(screen, window.left + x, window.top + y);
        ReleaseDC(nullptr, screen);
        if (!wanted || wanted(shown)) break;
        Sleep(10);
    }
    return shown;
}

// A layered main window gets each flipped frame through the window layer, alpha included: what
// was only cleared stays see-through although the background colour is blue. Switched off
// again, the swap chain presents once more.
TEST_F(D3D9Backend, LayeredWindowShowsTheFlippedFrameWithItsAlpha) {
    CurrentDrawState.BackgroundBlue = 255;
    ASSERT_EQ(SetLayeredWindowMode(LAYERED_WINDOW_ALPHA, 0), 0);
    ClearScreen(nullptr);
    DrawFilledRectangle(0, 0, SCREEN_W / 2, SCREEN_H, 0xFF0000);
    EXPECT_EQ(FlipScreen(), 0);
    // The drawn half is waited for; the frame is then on the screen for the other.
    COLORREF drawn = ShownPixel(SCREEN_W / 4, SCREEN_H / 2, [](COLORREF shown) {
        return GetRValue(shown) > 200 && GetGValue(shown) + GetBValue(shown) < 40;
    });
    COLORREF cleared = ShownPixel(SCREEN_W * 3 / 4, SCREEN_H / 2);
    EXPECT_GT(GetRValue(drawn), 200);
    EXPECT_LT(GetGValue(drawn) + GetBValue(drawn), 40);
    EXPECT_LT(GetBValue(cleared), 40) << "the cleared half is see-through";
    RECT window = {};
    GetWindowRect(WinGetMainWindow(), &window);
    EXPECT_EQ(window.right - window.left, SCREEN_W) << "the window takes the frame's size";
    // The colour-key mode shows the key colour's pixels see-through and the rest as drawn.
    ASSERT_EQ(SetLayeredWindowMode(LAYERED_WINDOW_COLOR_KEY, 0x0000FF), 0);
    ClearScreen(nullptr);
    DrawFilledRectangle(0, 0, SCREEN_W / 2, SCREEN_H, 0x00FF00);
    EXPECT_EQ(FlipScreen(), 0);
    EXPECT_GT(GetGValue(ShownPixel(SCREEN_W / 4, SCREEN_H / 2, [](COLORREF shown) { return GetGValue(shown) > 200; })),
              200);
    EXPECT_LT(GetBValue(ShownPixel(SCREEN_W * 3 / 4, SCREEN_H / 2)), 40);
    ASSERT_EQ(SetLayeredWindowMode(LAYERED_WINDOW_OFF, 0), 0);
    CurrentDrawState.BackgroundBlue = 0;
    ClearScreen(nullptr);
    DrawFilledRectangle(0, 0, 8, 8, 0xFF0000);
    EXPECT_EQ(FlipScreen(), 0);
    EXPECT_EQ(ScreenRgb(2, 2), 0xFF0000u);
}

// The screen copy goes straight into a graph drawn into, and through an image into a picture.
TEST_F(D3D9Backend, ScreenRectanglesAreCopiedIntoGraphs) {
    ClearScreen(nullptr);
    DrawFilledRectangle(10, 10, 14, 14, 0xFF0000);
    DrawFilledRectangle(14, 10, 18, 14, 0x00FF00);
    GRAPH_CREATE_PARAMS params;
    InitDrawableGraphCreateParams(&params, 32, 0);
    int drawable = CreateBlankGraph(&params, 8, 8, 0, 0, 0, 0, 0);
    int picture = LoadGraphFileWide(WriteSmallPicture().c_str(), 0, 0, 0);
    ASSERT_GE(drawable, 0);
    ASSERT_GE(picture, 0);
    ASSERT_EQ(D3D9FillGraphWithColor(GetGraphRecord(drawable, 0), 0, 0, 255, 255, 0), 0);
    ASSERT_EQ(CopyDrawScreenToGraph(DRAW_SCREEN_FRONT, 0, 10, 10, 18, 14, 0, 2, drawable), 0);
    ASSERT_EQ(CopyDrawScreenToGraph(DRAW_SCREEN_FRONT, 0, 12, 12, 16, 14, 0, 0, picture), 0);
    // Rectangles outside either side are refused.
    EXPECT_EQ(CopyDrawScreenToGraph(DRAW_SCREEN_FRONT, 0, 0, 0, 9, 9, 0, 0, drawable), -1);
    EXPECT_EQ(CopyDrawScreenToGraph(DRAW_SCREEN_FRONT, 0, 60, 0, 70, 4, 0, 0, drawable), -1);
    ASSERT_EQ(SelectDrawScreen(drawable), 0);
    struct Expected {
        int X, Y;
        uint32_t Rgb;
    } inDrawable[] = {{0, 2, 0xFF0000}, {3, 5, 0xFF0000}, {4, 2, 0x00FF00}, {7, 5, 0x00FF00},
                      {0, 0, 0x0000FF}, {7, 1, 0x0000FF}, {0, 6, 0x0000FF}};
    for (const Expected &e : inDrawable)
        EXPECT_EQ(ScreenRgb(e.X, e.Y), e.Rgb) << e.X << "," << e.Y;
    ASSERT_EQ(SelectDrawScreen(DRAW_SCREEN_FRONT), 0);
    ClearScreen(nullptr);
    ASSERT_EQ(DrawGraphAt(30, 30, picture, 0), 0);
    Expected inPicture[] = {{30, 30, 0xFF0000}, {31, 31, 0xFF0000}, {32, 30, 0x00FF00},
                            {33, 31, 0x00FF00}};
    for (const Expected &e : inPicture)
        EXPECT_EQ(ScreenRgb(e.X, e.Y), e.Rgb) << e.X << "," << e.Y;
    DeleteHandle(drawable);
    DeleteHandle(picture);
}

// ---------------------------------------------------------------- mip levels and cube faces

// An 8 x 8 ARGB image with its own levels (or faces) one after another, each filled by colourAt.
struct LEVELLED_IMAGE {
    std::vector<uint32_t> Pixels;
    IMAGE_BUFFER Image;
};

void MakeLevelledImage(LEVELLED_IMAGE *out, int levels, int faces,
                       uint32_t (*colourAt)(int face, int level, int x, int y)) {
    out->Pixels.clear();
    for (int face = 0; face < faces; ++face)
        for (int level = 0; level < levels; ++level) {
            int size = 8 >> level;
            for (int y = 0; y < size; ++y)
                for (int x = 0; x < size; ++x) out->Pixels.push_back(colourAt(face, level, x, y));
        }
    std::memset(&out->Image, 0, sizeof(out->Image));
    InitArgb8ColorFormat(&out->Image.Format);
    out->Image.Width = out->Image.Height = 8;
    out->Image.Pitch = 32;
    out->Image.Pixels = out->Pixels.data();
    out->Image.MipCount = levels > 1 ? levels : 0;
    out->Image.ImageCount = faces == 6 ? 6 : 0;
}

int MakeLevelledGraph(int mipLevels, int cube, int drawable) {
    GRAPH_CREATE_PARAMS params;
    if (drawable) InitDrawableGraphCreateParams(&params, 32, 1);
    else InitGraphCreateParamsFixed(&params, 32, 1, 0);
    params.MipLevels = mipLevels;
    params.CubeMap = cube;
    return CreateBlankGraph(&params, 8, 8, 0, 0, 0, 0, 0);
}

// The colour a graph shows drawn into a square of the given size: the mip level of that size
// (the anisotropic sampling mode filters between levels).
uint32_t ShownAtSize(int graph, int size, int x, int y) {
    ClearScreen(nullptr);
    SetDrawSampleMode(2);
    DrawGraphStretched(10, 10, 10 + size, 10 + size, graph, 0);
    SetDrawSampleMode(0);
    return ScreenRgb(10 + x, 10 + y);
}

TEST_F(D3D9Backend, MipLevelsAndCubeFacesReachTheirTextures) {
    const RECT all = {0, 0, 8, 8};
    // The image's own levels: one colour each.
    LEVELLED_IMAGE own;
    MakeLevelledImage(&own, 4, 1, [](int, int level, int, int) {
        const uint32_t colours[4] = {0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFFFFFFFF};
        return colours[level];
    });
    int levelled = MakeLevelledGraph(4, 0, 0);
    ASSERT_GE(levelled, 0);
    ASSERT_EQ(TransferImageRectToGraph(&own.Image, nullptr, &all, 0, 0, levelled, 0, 0), 0);
    const uint32_t expected[4] = {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF};
    for (int level = 0; level < 4; ++level)
        EXPECT_EQ(ShownAtSize(levelled, 8 >> level, 0, 0), expected[level]) << "level " << level;

    // Levels made from a plain image: the smallest is the average of a red and a blue half; a
    // later partial transfer of green reaches its part of every level.
    LEVELLED_IMAGE plain;
    MakeLevelledImage(&plain, 1, 1, [](int, int, int x, int) -> uint32_t {
        return x < 4 ? 0xFFFF0000 : 0xFF0000FF;
    });
    int generated = MakeLevelledGraph(4, 0, 0);
    ASSERT_GE(generated, 0);
    ASSERT_EQ(TransferImageRectToGraph(&plain.Image, nullptr, &all, 0, 0, generated, 0, 0), 0);
    uint32_t average = ShownAtSize(generated, 1, 0, 0);
    EXPECT_NEAR((int)(average >> 16), 128, 8);
    EXPECT_NEAR((int)(average & 0xFF), 128, 8);
    EXPECT_EQ(ShownAtSize(generated, 4, 0, 0), 0xFF0000u);
    EXPECT_EQ(ShownAtSize(generated, 4, 3, 0), 0x0000FFu);
    LEVELLED_IMAGE green;
    MakeLevelledImage(&green, 1, 1, [](int, int, int, int) -> uint32_t { return 0xFF00FF00; });
    const RECT corner = {0, 0, 4, 4};
    ASSERT_EQ(TransferImageRectToGraph(&green.Image, nullptr, &corner, 4, 4, generated, 0, 0), 0);
    EXPECT_EQ(ShownAtSize(generated, 8, 6, 6), 0x00FF00u);
    EXPECT_EQ(ShownAtSize(generated, 4, 3, 3), 0x00FF00u);
    EXPECT_EQ(ShownAtSize(generated, 4, 0, 3), 0xFF0000u);

    // Cube maps: each face of the image reaches its face, read back from a drawable cube; a plain
    // cube takes every face too, and an image without faces is refused.
    LEVELLED_IMAGE faces;
    MakeLevelledImage(&faces, 1, 6, [](int face, int, int, int) -> uint32_t {
        return 0xFF000000u | (uint32_t)(face * 40 + 10) << 16 | (uint32_t)(200 - face * 30);
    });
    int drawableCube = MakeLevelledGraph(1, 1, 1), cube = MakeLevelledGraph(3, 1, 0);
    ASSERT_GE(drawableCube, 0);
    ASSERT_GE(cube, 0);
    ASSERT_EQ(TransferImageRectToGraph(&faces.Image, nullptr, &all, 0, 0, drawableCube, 0, 0), 0);
    ASSERT_EQ(TransferImageRectToGraph(&faces.Image, nullptr, &all, 0, 0, cube, 0, 0), 0);
    EXPECT_EQ(TransferImageRectToGraph(&plain.Image, nullptr, &all, 0, 0, cube, 0, 0), -1);
    for (int face = 0; face < 6; ++face) {
        IMAGE_BUFFER shown;
        ASSERT_EQ(LockDrawScreenImage(&all, &shown, drawableCube, face, 1, 0), 0) << face;
        EXPECT_EQ(GetImageBufferPixelArgb(&shown, 5, 5) & 0xFFFFFF, faces.Pixels[face * 64] & 0xFFFFFF)
            << "face " << face;
        UnlockDrawScreenImage();
    }
    for (int graph : {levelled, generated, drawableCube, cube}) DeleteHandle(graph);
}

// ---------------------------------------------------------------- user objects

// ps_2_0: def c0, 1, 0, 0, 1; mov oC0, c0.
const DWORD RedPixelShader[] = {0xFFFF0200, 0x05000051, 0xA00F0000, 0x3F800000, 0x00000000,
                                0x00000000, 0x3F800000, 0x02000001, 0x800F0800, 0xA0E40000,
                                0x0000FFFF};
// The same shader behind a comment block that holds a constant table of two entries.
const DWORD TabledPixelShader[] = {0xFFFF0200, 0x0008FFFE, 0x42415443, 28, 0, 0xFFFF0200, 2, 28,
                                   0, 0, 0x05000051, 0xA00F0000, 0x3F800000, 0x00000000,
                                   0x00000000, 0x3F800000, 0x02000001, 0x800F0800, 0xA0E40000,
                                   0x0000FFFF};
// vs_2_0: dcl_position v0; mov oPos, v0.
const DWORD PassVertexShader[] = {0xFFFE0200, 0x0200001F, 0x80000000, 0x900F0000, 0x02000001,
                                  0xC00F0000, 0x90E40000, 0x0000FFFF};
// A version no device knows.
const DWORD UnknownVersionShader[] = {0xFFFF0900, 0x0000FFFF};

TEST_F(D3D9Backend, UserShadersAreMadeKeptAcrossARebuildAndReleased) {
    int plain = LoadPixelShaderFromMemory(RedPixelShader, sizeof(RedPixelShader));
    int tabled = LoadPixelShaderFromMemory(TabledPixelShader, sizeof(TabledPixelShader));
    int vertex = CreateShaderHandle(1, PassVertexShader, sizeof(PassVertexShader), 0, 0, nullptr);
    ASSERT_GE(plain, 0);
    ASSERT_GE(tabled, 0);
    ASSERT_GE(vertex, 0);
    SHADER_RECORD *p = GetShaderRecord(plain, 0), *t = GetShaderRecord(tabled, 0);
    EXPECT_NE(D3D9GetUserShaderObject(p), nullptr);
    EXPECT_EQ(p->IsVertexShader, 0);
    ASSERT_EQ(p->CodeSize, (int)sizeof(RedPixelShader));
    EXPECT_NE(p->Code, (const void *)RedPixelShader);
    EXPECT_EQ(std::memcmp(p->Code, RedPixelShader, sizeof(RedPixelShader)), 0);
    const void *table = nullptr;
    EXPECT_EQ(D3D9GetUserShaderConstantTable(p, &table), 0);
    EXPECT_EQ(table, nullptr);
    EXPECT_EQ(D3D9GetUserShaderConstantTable(t, &table), 2);
    EXPECT_EQ(table, (const void *)((const uint8_t *)t->Code + 40));
    EXPECT_EQ(GetShaderRecord(vertex, 0)->IsVertexShader, 1);
    EXPECT_EQ(SetUserVertexShader(vertex), 0);
    EXPECT_EQ(SetUserPixelShader(vertex), -1);
    {
        RuvioTest::LogCapture log;
        int before = GetAllocCount();
        EXPECT_EQ(LoadPixelShaderFromMemory(UnknownVersionShader, sizeof(UnknownVersionShader)), -1);
        EXPECT_NE(log.Text().find(L"ピクセルシェーダーの作成に失敗しました"), std::wstring::npos);
        EXPECT_EQ(GetAllocCount(), before);
    }
    // A rebuild makes every shader again from the code its handle keeps.
    ASSERT_EQ(RebuildGraphicsDevice(), 0);
    ASSERT_NE(D3D9Api.Device, nullptr);
    for (int shader : {plain, tabled, vertex})
        EXPECT_NE(D3D9GetUserShaderObject(GetShaderRecord(shader, 0)), nullptr) << shader;
    EXPECT_EQ(D3D9GetUserShaderConstantTable(GetShaderRecord(tabled, 0), &table), 2);
    SetUserVertexShader(0);
    // Each handle gives back its record and its copy of the code.
    int allocations = GetAllocCount();
    for (int shader : {plain, tabled, vertex}) EXPECT_EQ(DeleteHandle(shader), 0);
    EXPECT_EQ(GetAllocCount(), allocations - 6);
}

// A buffer handle the way a creator of one sets it up: element size and count and a system copy.
int MakeBufferHandle(int kind, int elementSize, int count) {
    int handle = CreateHandle(kind, 0, -1);
    if (handle == -1) return -1;
    VERTEX_BUFFER_RECORD *record = static_cast<VERTEX_BUFFER_RECORD *>(GetHandleRecord(handle));
    record->ElementSize = elementSize;
    record->ElementCount = count;
    record->SystemCopy = AllocTracked((size_t)elementSize * count, RV_HERE);
    std::memset(record->SystemCopy, 0, (size_t)elementSize * count);
    return handle;
}

struct ClipVertex {
    float X, Y, Z, W;
    uint32_t Colour;
};

// Draws the user's buffers with the user's shaders (declaration 1: a float4 position and a
// colour), then an engine rectangle, which must not go through the user's shaders.
void DrawUserBuffers(int vertexBuffer, int indexBuffer) {
    ClearScreen(nullptr);
    D3D9BeginScene();
    D3D9SetupShaderDrawState(0, 1, 1, 0);
    D3D9SetVertexBuffer(static_cast<IDirect3DVertexBuffer9 *>(
                            D3D9GetHandleBuffer(vertexBuffer, HANDLE_KIND_VERTEX_BUFFER)),
                        sizeof(ClipVertex));
    D3D9SetIndexBuffer(static_cast<IDirect3DIndexBuffer9 *>(
        D3D9GetHandleBuffer(indexBuffer, HANDLE_KIND_INDEX_BUFFER)));
    EXPECT_EQ(D3D9Api.Device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, 4, 0, 2), D3D_OK);
    DrawFilledRectangle(40, 10, 50, 20, 0x00FF00);
}

// The user's shaders and buffers draw, a rebuild brings them back from the copies their handles
// keep, and deleting the handles gives everything back.
TEST_F(D3D9Backend, UserBuffersAndShadersDrawAndComeBackAfterARebuild) {
    int allocations = GetAllocCount();
    int vertexBuffer = MakeBufferHandle(HANDLE_KIND_VERTEX_BUFFER, sizeof(ClipVertex), 4);
    int indexBuffer = MakeBufferHandle(HANDLE_KIND_INDEX_BUFFER, 2, 6);
    ASSERT_NE(vertexBuffer, -1);
    ASSERT_NE(indexBuffer, -1);
    // The left half of the screen in clip space; written in two parts, the second over the first.
    const ClipVertex corners[4] = {{-1, 1, 0.5f, 1, 0xFFFFFFFF}, {0, 1, 0.5f, 1, 0xFFFFFFFF},
                                   {-1, -1, 0.5f, 1, 0xFFFFFFFF}, {0, -1, 0.5f, 1, 0xFFFFFFFF}};
    const ClipVertex wrong[2] = {};
    ASSERT_EQ(WriteVertexBufferData(0, wrong, 2, vertexBuffer), 0);
    ASSERT_EQ(WriteVertexBufferData(0, corners, 4, vertexBuffer), 0);
    const uint16_t indices[6] = {0, 1, 2, 2, 1, 3};
    ASSERT_EQ(WriteIndexBufferData(0, indices, 3, indexBuffer), 0);
    ASSERT_EQ(WriteIndexBufferData(3, indices + 3, 3, indexBuffer), 0);
    EXPECT_NE(D3D9GetHandleBuffer(vertexBuffer, HANDLE_KIND_VERTEX_BUFFER), nullptr);
    EXPECT_EQ(D3D9GetHandleBuffer(vertexBuffer, HANDLE_KIND_INDEX_BUFFER), nullptr);
    // Refused: past the end, before the start, no data.
    EXPECT_EQ(WriteIndexBufferData(5, indices, 2, indexBuffer), -1);
    EXPECT_EQ(WriteVertexBufferData(-1, corners, 1, vertexBuffer), -1);
    EXPECT_EQ(WriteVertexBufferData(0, nullptr, 1, vertexBuffer), -1);
    EXPECT_EQ(D3D9WriteVertexBufferData(
                  static_cast<VERTEX_BUFFER_RECORD *>(GetHandleRecord(vertexBuffer))->BackendData, 3,
                  corners, 2 * sizeof(ClipVertex)),
              -1);

    int pixel = LoadPixelShaderFromMemory(RedPixelShader, sizeof(RedPixelShader));
    int vertex = CreateShaderHandle(1, PassVertexShader, sizeof(PassVertexShader), 0, 0, nullptr);
    ASSERT_GE(pixel, 0);
    ASSERT_GE(vertex, 0);
    ASSERT_EQ(SetUserPixelShader(pixel), 0);
    ASSERT_EQ(SetUserVertexShader(vertex), 0);
    struct Expected {
        int X, Y;
        uint32_t Rgb;
    } expected[] = {{0, 0, 0xFF0000}, {31, 47, 0xFF0000}, {12, 20, 0xFF0000},
                    {32, 0, 0},       {63, 47, 0},        {45, 15, 0x00FF00}};
    for (int round = 0; round < 2; ++round) {
        DrawUserBuffers(vertexBuffer, indexBuffer);
        for (const Expected &e : expected) {
            EXPECT_EQ(ScreenRgb(e.X, e.Y), e.Rgb) << "round " << round << " at " << e.X << "," << e.Y;
        }
        if (round == 0) {
            ASSERT_EQ(RebuildGraphicsDevice(), 0);
        }
    }
    SetUserPixelShader(0);
    SetUserVertexShader(0);
    for (int handle : {vertexBuffer, indexBuffer, pixel, vertex}) EXPECT_EQ(DeleteHandle(handle), 0);
    EXPECT_EQ(D3D9State.StreamBuffer, nullptr);
    EXPECT_EQ(D3D9State.IndexBuffer, nullptr);
    EXPECT_EQ(GetAllocCount(), allocations);
}

float ConstantAt(int kind, int reg, int component) {
    float value;
    std::memcpy(&value, D3D9Constants.Layers[kind][0].Values + reg * 16 + component * 4,
                sizeof(value));
    return value;
}

TEST_F(D3D9Backend, ShadowMapsAreMadeSampledAndBroughtBackByARebuild) {
    int sized = CreateHandle(HANDLE_KIND_SHADOW_MAP, 0, -1);
    int unsized = CreateHandle(HANDLE_KIND_SHADOW_MAP, 0, -1);
    ASSERT_NE(sized, -1);
    ASSERT_NE(unsized, -1);
    SHADOW_MAP_RECORD *map = GetShadowMapRecord(sized, 0);
    map->Width = 32;
    map->Height = 16;
    ASSERT_EQ(D3D9CreateShadowMap(map, 0), 0);
    D3D9_SHADOW_MAP_OBJECTS *o = D3D9ShadowMapObjectsOf(map);
    IDirect3DTexture9 *texture = o->Texture;
    ASSERT_NE(texture, nullptr);
    EXPECT_EQ(D3D9CreateShadowMap(map, 0), 0);
    EXPECT_EQ(o->Texture, texture) << "a second call makes nothing new";
    EXPECT_EQ(D3D9CreateShadowMap(GetShadowMapRecord(unsized, 0), 0), -1);

    ASSERT_EQ(RebuildGraphicsDevice(), 0);
    map = GetShadowMapRecord(sized, 0);
    o = D3D9ShadowMapObjectsOf(map);
    ASSERT_NE(o->Texture, nullptr);
    ASSERT_NE(o->Surface, nullptr);
    ASSERT_NE(o->DepthSurface, nullptr);
    D3DSURFACE_DESC desc = {};
    ASSERT_EQ(o->Surface->GetDesc(&desc), D3D_OK);
    EXPECT_EQ(desc.Width, 32u);
    EXPECT_EQ(desc.Height, 16u);
    EXPECT_EQ(desc.Format, D3DFMT_R32F);
    EXPECT_EQ(desc.Usage, (DWORD)D3DUSAGE_RENDERTARGET);
    // The map takes drawing with its own depth surface, and the screen comes back afterwards.
    ASSERT_EQ(D3D9SelectDrawScreen(sized, 0, nullptr, nullptr, map), 0);
    EXPECT_EQ(D3D9State.RenderTargets[0], o->Surface);
    EXPECT_EQ(Direct3DDevice9_Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFFFFFFFF,
                                    1.0f, 0),
              D3D_OK);
    ASSERT_EQ(SelectDrawScreen(DRAW_SCREEN_FRONT), 0);
    EXPECT_EQ(D3D9State.RenderTargets[0], D3D9ScreenSurface());
    // A shader draw samples it as a user texture.
    ASSERT_EQ(SetUserShaderTexture(2, sized), 0);
    D3D9SetupShaderDrawState(0, -1, 1, 0);
    EXPECT_EQ(D3D9State.Blend.Stages[2].Texture, (intptr_t)o->Texture);

    // Slot 1 holds the map, slots 0 and 2 are empty: the shaders' constants follow.
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) map->LightViewProjection.m[r][c] = r * 4 + c + 1;
    map->DepthBias = 0.25f;
    CurrentDrawState.Settings.ShadowMaps[1] = sized;
    CurrentDrawState.Settings.ShadowMapCount = 1;
    EXPECT_EQ(HwApplyShadowMapMatrices(), 0);
    EXPECT_EQ(HwApplyShadowMapParams(), 0);
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) {
            EXPECT_EQ(ConstantAt(D3D9_VS_FLOAT, 48 + r, c), (float)(c * 4 + r + 1)) << r << "," << c;
            EXPECT_EQ(ConstantAt(D3D9_VS_FLOAT, 44 + r, c), c == 3 ? -1.0f : 0.0f);
        }
    const float params[16] = {1, 0, 1, 1, 1, 0.25f, 0.0007f, 1, 1, 1, 1, 0, 1, 1, 1, 0};
    for (int i = 0; i < 16; ++i) EXPECT_EQ(ConstantAt(D3D9_PS_FLOAT, 18 + i / 4, i % 4), params[i]) << i;
    // Deleting a map in use empties its slot, its constants and the stage that sampled it.
    EXPECT_EQ(DeleteHandle(sized), 0);
    EXPECT_EQ(CurrentDrawState.Settings.ShadowMaps[1], 0);
    EXPECT_EQ(ConstantAt(D3D9_VS_FLOAT, 48, 3), -1.0f);
    EXPECT_EQ(ConstantAt(D3D9_PS_FLOAT, 19, 1), 1.0f);
    EXPECT_EQ(D3D9State.Blend.Stages[2].Texture, 0);
    SetUserShaderTexture(2, -1);
    EXPECT_EQ(DeleteHandle(unsized), 0);
}

TEST_F(D3D9Backend, CachedStateIsBroughtBackInLineWithTheDrawState) {
    // Fog enable.
    CurrentDrawState.Settings.FogEnable = 1;
    EXPECT_EQ(D3D9RestoreFogEnable(), 0);
    EXPECT_EQ(D3D9State.FogEnable, 1);
    CurrentDrawState.Settings.FogEnable = 0;
    EXPECT_EQ(D3D9RestoreFogEnable(), 0);
    EXPECT_EQ(D3D9State.FogEnable, 0);
    // Texture-coordinate transform of one stage.
    MAT4_F scale = {{{2, 0, 0, 0}, {0, 2, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}};
    EXPECT_EQ(D3D9ApplyTextureTransform(1, &scale, 1), 0);
    EXPECT_EQ(D3D9State.TextureTransformUse[1], 1);
    EXPECT_EQ(D3D9State.TextureTransform[1].m[0][0], 2.0f);
    EXPECT_EQ(D3D9ApplyTextureTransform(0, nullptr, 1), 0);
    EXPECT_EQ(D3D9State.TextureTransformUse[1], 0);
    // The blend mode survives a full re-send, and the force flag is dropped afterwards.
    SetDrawBlend(BLEND_MODE_ADD, 200);
    ClearScreen(nullptr);
    DrawFilledRectangle(0, 0, 4, 4, 0x404040);
    FlushDrawBatches();
    int mode = D3D9Draw.BlendMode;
    EXPECT_EQ(D3D9ReapplyBlendState(), 0);
    EXPECT_EQ(D3D9Draw.Force, 0);
    EXPECT_EQ(D3D9Draw.BlendMode, mode);
    SetDrawBlend(BLEND_MODE_NONE, 255);
    // Shader model: 2.0 or 3.0 with shaders in use, none without.
    int model = D3D9GetShaderModelVersion();
    EXPECT_TRUE(model == 200 || model == 300) << model;
    CurrentDrawState.ShadersAvailable = 0;
    EXPECT_EQ(D3D9GetShaderModelVersion(), 0);
    CurrentDrawState.ShadersAvailable = 1;
    // Depth-buffer graphs: none is always usable, a picture without a depth surface is not.
    EXPECT_EQ(D3D9CheckDepthBufferGraph(-2, nullptr), 0);
    int graph = LoadGraphFileWide(WriteSmallPicture().c_str(), 0, 0, 0);
    ASSERT_GE(graph, 0);
    EXPECT_EQ(D3D9CheckDepthBufferGraph(graph, GetGraphRecord(graph, 0)), -1);
    DeleteHandle(graph);
    // Empty shadow-map slots give rows that put every point behind the light.
    EXPECT_EQ(D3D9ApplyShadowMapMatrices(), 0);
    const D3D9_CONSTANT_AREA &vs = D3D9Constants.Layers[D3D9_VS_FLOAT][0];
    for (int reg = 44; reg < 56; ++reg) {
        float row[4];
        std::memcpy(row, vs.Values + reg * 16, sizeof(row));
        EXPECT_EQ(row[0], 0.0f) << reg;
        EXPECT_EQ(row[3], -1.0f) << reg;
    }
}

// ---------------------------------------------------------------- without a device

// After the engine has ended there is no device: every call answers at once, none crashes.
TEST(D3D9WithoutDevice, CallsAnswerWithoutTouchingTheDevice) {
    ASSERT_EQ(D3D9Api.Device, nullptr);
    EXPECT_EQ(D3D9IsDeviceValid(), 0);
    EXPECT_EQ(D3D9DrawFilledRectangle(0, 0, 4, 4, 0xFFFFFF), -1);
    EXPECT_EQ(D3D9DrawRectangleOutline(0, 0, 4, 4, 0xFFFFFF), -1);
    EXPECT_EQ(D3D9DrawCircleShape(5, 5, 3, 0xFFFFFF, 1), -1);
    EXPECT_EQ(D3D9DrawThickCircle(5, 5, 3, 0xFFFFFF, 1), -1);
    EXPECT_EQ(D3D9FlushVertexBatch(0), -1);
    EXPECT_EQ(D3D9SetZEnable(1), -1);
    EXPECT_EQ(D3D9SetCullMode(2), 0);
    EXPECT_EQ(D3D9SetRenderTarget(nullptr, 0), -1);
    EXPECT_EQ(D3D9SetDrawBlendMode(1, 0, 1), -1);
    EXPECT_EQ(D3D9BuildBlendState(nullptr, 0, 0, 1), -1);
    EXPECT_EQ(D3D9CreateGraphTextures(nullptr, 0), -1);
    EXPECT_EQ(D3D9ReadScreenPixel(0, 0), -1);
    EXPECT_EQ(D3D9ClearScreen(nullptr), 0);
    EXPECT_EQ(D3D9PresentScreen(), -1);
    EXPECT_EQ(D3D9CheckDeviceLost(), 0);
    EXPECT_EQ(D3D9SetDialogBoxMode(1), 0);
    EXPECT_EQ(D3D9ReapplyBlendState(), -1);
    EXPECT_EQ(D3D9CopyScreenRectToGraph(nullptr, nullptr, 0, 0, 0, 0, 1, 1, 0, 0), -1);
    EXPECT_EQ(D3D9CreateUserShader(1, 0, RedPixelShader, sizeof(RedPixelShader), 0, 0), -1);
    EXPECT_EQ(Direct3DDevice9_CreateVertexBufferASync(64, 0, 0, D3DPOOL_DEFAULT, nullptr, 0), -1);
    EXPECT_EQ(GetAllocCount(), 0);
}

}  // namespace

