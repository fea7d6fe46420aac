// Graphics-core calls on the software path: block-compressed and palette pictures through the
// graph loader, the tile clips of the transfers, region and matrix calls, the blend-graph forms,
// texture formats, blank graphs made on a loader thread and the dispatchers without a device.
#include "RvASyncLoad.h"
#include "RvGraphics.h"
#include "RvSystemWin.h"
#include "RvWindow.h"
#include "TestSupport.h"

#include <gtest/gtest.h>
#include <png.h>
#include <windows.h>

#include <cstring>
#include <string>
#include <vector>

// RUVIO_TEST_NEEDS_WINDOW

using namespace Ruvio;

namespace {

const uint32_t RED = 0xFF0000, GREEN = 0x00FF00, BLUE = 0x0000FF, MAGENTA = 0xFF00FF;

std::wstring TestFile(const std::string &name) {
    return RuvioTest::TestDir() + L"\\" + std::wstring(name.begin(), name.end());
}

// The screen pixel in the screen's own format, compared with a colour made for it.
bool ScreenShows(int x, int y, uint32_t rgb) {
    uint32_t mask = GetScreenColorBits() == 16 ? 0xFFFF : 0xFFFFFF;
    uint32_t want = MakeScreenColor(rgb >> 16, (rgb >> 8) & 0xFF, rgb & 0xFF);
    return ((uint32_t)ReadScreenPixel(x, y) & mask) == (want & mask);
}

void FillScreen(uint32_t rgb) {
    DrawFilledRectangle(0, 0, 64, 48, MakeScreenColor(rgb >> 16, (rgb >> 8) & 0xFF, rgb & 0xFF));
}

void Put32(std::vector<uint8_t> &b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back((v >> (8 * i)) & 0xFF);
}

void Put16(std::vector<uint8_t> &b, uint32_t v) {
    b.push_back(v & 0xFF);
    b.push_back((v >> 8) & 0xFF);
}

// A DDS header of block-compressed data ("DXT1" to "DXT5"), with mip levels or as a cube map.
std::vector<uint8_t> DdsHeader(int width, int height, char dxt, int mipCount, bool cube) {
    std::vector<uint8_t> b = {'D', 'D', 'S', ' '};
    Put32(b, 124);
    Put32(b, 0x1007 | (mipCount ? 0x20000 : 0));
    Put32(b, height);
    Put32(b, width);
    Put32(b, 0);
    Put32(b, 0);
    Put32(b, mipCount);
    for (int i = 0; i < 11; ++i) Put32(b, 0);
    Put32(b, 32);
    Put32(b, 4);
    Put32(b, 'D' | ('X' << 8) | ('T' << 16) | ((uint32_t)dxt << 24));
    for (int i = 0; i < 5; ++i) Put32(b, 0);
    Put32(b, 0x1000 | (mipCount ? 0x400008 : 0));
    Put32(b, cube ? 0xFE00 : 0);
    for (int i = 0; i < 3; ++i) Put32(b, 0);
    return b;
}

// One 4 x 4 block of a single 5:6:5 colour; DXT2 to DXT5 carry the given alpha for all pixels.
void PutBlock(std::vector<uint8_t> &b, char dxt, uint16_t colour, uint8_t alpha) {
    if (dxt == '2' || dxt == '3') {
        uint16_t nibbles = (uint16_t)((alpha >> 4) * 0x1111);
        for (int i = 0; i < 4; ++i) Put16(b, nibbles);
    } else if (dxt == '4' || dxt == '5') {
        b.push_back(alpha);
        b.push_back(alpha);
        for (int i = 0; i < 6; ++i) b.push_back(0);
    }
    Put16(b, colour);
    Put16(b, colour);
    Put32(b, 0);
}

// An 8 x 4 DDS: a red block beside a blue one whose alpha is blockAlpha; with mip levels the
// smaller levels follow (blue blocks).
std::wstring WriteDxtDds(const std::string &name, char dxt, uint8_t blockAlpha, int mipCount,
                         bool cube = false) {
    std::vector<uint8_t> b = DdsHeader(8, 4, dxt, mipCount, cube);
    int faces = cube ? 6 : 1;
    for (int f = 0; f < faces; ++f) {
        PutBlock(b, dxt, 0xF800, 255);
        PutBlock(b, dxt, 0x001F, blockAlpha);
        for (int level = 1; level < mipCount; ++level) PutBlock(b, dxt, 0x001F, 255);
    }
    std::wstring path = TestFile(name);
    RuvioTest::WriteWholeFile(path, b.data(), b.size());
    return path;
}

// A palette PNG of one row whose pixels are indexes into the given colours.
std::wstring WritePalettePng(const std::string &name, const std::vector<uint32_t> &palette,
                             const std::vector<uint8_t> &indexes) {
    std::vector<uint8_t> colormap;
    for (uint32_t c : palette) colormap.insert(colormap.end(), {uint8_t(c >> 16), uint8_t(c >> 8), uint8_t(c)});
    png_image image = {};
    image.version = PNG_IMAGE_VERSION;
    image.width = (png_uint_32)indexes.size();
    image.height = 1;
    image.format = PNG_FORMAT_RGB_COLORMAP;
    image.colormap_entries = (png_uint_32)palette.size();
    png_alloc_size_t size = 0;
    png_image_write_to_memory(&image, nullptr, &size, 0, indexes.data(), 0, colormap.data());
    std::vector<uint8_t> bytes(size);
    png_image_write_to_memory(&image, bytes.data(), &size, 0, indexes.data(), 0, colormap.data());
    std::wstring path = TestFile(name);
    RuvioTest::WriteWholeFile(path, bytes.data(), size);
    return path;
}

// A 4 x 2 true-colour PNG: red, green, blue, magenta on top and four greens below.
std::wstring WriteSmallPicture() {
    std::vector<uint32_t> argb = {RED, GREEN, BLUE, MAGENTA, GREEN, GREEN, GREEN, GREEN};
    std::vector<uint8_t> bgra;
    for (uint32_t c : argb) bgra.insert(bgra.end(), {uint8_t(c), uint8_t(c >> 8), uint8_t(c >> 16), 255});
    png_image image = {};
    image.version = PNG_IMAGE_VERSION;
    image.width = 4;
    image.height = 2;
    image.format = PNG_FORMAT_BGRA;
    png_alloc_size_t size = 0;
    png_image_write_to_memory(&image, nullptr, &size, 0, bgra.data(), 0, nullptr);
    std::vector<uint8_t> bytes(size);
    png_image_write_to_memory(&image, bytes.data(), &size, 0, bgra.data(), 0, nullptr);
    std::wstring path = TestFile("small.png");
    RuvioTest::WriteWholeFile(path, bytes.data(), size);
    return path;
}

class GraphicsCalls : public ::testing::Test {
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
    void SetUp() override {
        ASSERT_EQ(IsEngineInitialised(), 1);
        ASSERT_EQ(ChangeScreenMode(64, 48, 32, 1, 60), 0);
        ASSERT_EQ(CurrentDrawState.Hardware, 0);
    }
    void TearDown() override { SetTransparentColorRGB(0, 0, 0); }
};

// ---------------------------------------------------------------- transfers into graphs

TEST_F(GraphicsCalls, BlockCompressedPicturesLoadAndDraw) {
    struct Row {
        const char *Name;
        char Dxt;
        uint8_t BlockAlpha;
        int MipCount;
        uint32_t RightHalf;  // what the blue block leaves on a green screen
    } rows[] = {
        {"dxt1.dds", '1', 255, 0, BLUE},        {"dxt1-mips.dds", '1', 255, 4, BLUE},
        {"dxt2.dds", '2', 255, 0, BLUE},        {"dxt3.dds", '3', 255, 0, BLUE},
        {"dxt3-clear.dds", '3', 0, 0, GREEN},   {"dxt4.dds", '4', 255, 0, BLUE},
        {"dxt5.dds", '5', 255, 0, BLUE},        {"dxt5-clear.dds", '5', 0, 0, GREEN},
    };
    for (const Row &r : rows) {
        int graph = LoadGraphFileWide(WriteDxtDds(r.Name, r.Dxt, r.BlockAlpha, r.MipCount).c_str(),
                                      0, 0, 0);
        ASSERT_GE(graph, 0) << r.Name;
        FillScreen(GREEN);
        ASSERT_EQ(DrawGraphAt(10, 20, graph, 1), 0) << r.Name;
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 4; ++x) {
                EXPECT_TRUE(ScreenShows(10 + x, 20 + y, RED)) << r.Name << " " << x << "," << y;
                EXPECT_TRUE(ScreenShows(14 + x, 20 + y, r.RightHalf)) << r.Name << " " << x << "," << y;
            }
        EXPECT_TRUE(ScreenShows(18, 20, GREEN)) << r.Name;
        DeleteHandle(graph);
    }
    // A cube map cannot be shown by the software path: the load fails instead of leaving a
    // blank graph.
    EXPECT_EQ(LoadGraphFileWide(WriteDxtDds("cube.dds", '1', 255, 0, true).c_str(), 0, 0, 0), -1);
}

TEST_F(GraphicsCalls, PalettePicturesKeepTheirTransparentColour) {
    struct Row {
        int ColorBits;
        std::vector<uint32_t> Palette;
        uint32_t Drawn[4];  // on a green screen, drawn with transparency
    } rows[] = {
        {32, {RED, MAGENTA, BLUE}, {RED, GREEN, BLUE, GREEN}},
        {16, {RED, MAGENTA, BLUE}, {RED, GREEN, BLUE, GREEN}},
        {32, {MAGENTA, RED, BLUE}, {GREEN, RED, GREEN, BLUE}},
        // Without the transparent colour in its palette every pixel is drawn.
        {32, {RED, 0x123456, BLUE}, {RED, 0x123456, BLUE, 0x123456}},
    };
    for (const Row &r : rows) {
        ASSERT_EQ(ChangeScreenMode(64, 48, r.ColorBits, 1, 60), 0);
        SetTransparentColorRGB(255, 0, 255);
        std::vector<uint8_t> indexes = {0, 1, 2, 1};
        if (r.Palette[0] == MAGENTA) indexes = {0, 1, 0, 2};
        int graph = LoadGraphFileWide(WritePalettePng("palette.png", r.Palette, indexes).c_str(), 0, 0, 0);
        ASSERT_GE(graph, 0);
        ASSERT_NE(GetGraphRecord(graph, 0)->Source->SoftImage.Store->HasPalette, 0);
        FillScreen(GREEN);
        DrawGraphAt(10, 20, graph, 1);
        for (int x = 0; x < 4; ++x)
            EXPECT_TRUE(ScreenShows(10 + x, 20, r.Drawn[x])) << r.ColorBits << " bits, pixel " << x;
        DrawGraphAt(10, 21, graph, 0);  // without transparency the key colour is drawn
        for (int x = 0; x < 4; ++x)
            EXPECT_TRUE(ScreenShows(10 + x, 21, r.Palette[indexes[x]])) << r.ColorBits << " bits, pixel " << x;
        DeleteHandle(graph);
    }
}

TEST_F(GraphicsCalls, TileClipsCutTheTransferRectangle) {
    GRAPH_DRAW_TILE drawTile = {};
    drawTile.DestX = 4, drawTile.DestY = 0, drawTile.Width = 8, drawTile.Height = 4;
    drawTile.TexelX = 16, drawTile.TexelY = 2;
    GRAPH_TEXTURE_TILE textureTile = {};
    textureTile.X = 256, textureTile.Y = 0, textureTile.UsedWidth = 44, textureTile.UsedHeight = 100;
    POINT origin = {100, 50};
    struct Row {
        bool TextureTile;
        int X, Y, Width, Height, Result;
        RECT Texture, Image;
    } rows[] = {
        {false, 0, 0, 6, 2, 0, {16, 2, 18, 4}, {104, 50, 106, 52}},
        {false, 6, 1, 10, 10, 0, {18, 3, 24, 6}, {100, 50, 106, 53}},
        {false, 12, 0, 2, 2, -1, {}, {}},
        {false, 0, 0, 4, 4, -1, {}, {}},
        {false, 0, 4, 8, 8, -1, {}, {}},
        {true, 250, 10, 20, 200, 0, {0, 10, 14, 100}, {106, 50, 120, 140}},
        {true, 300, 0, 4, 4, -1, {}, {}},
    };
    for (const Row &r : rows) {
        RECT texture = {-1, -1, -1, -1}, image = {-1, -1, -1, -1};
        int result = r.TextureTile
                         ? ClipRectToTextureTile(&textureTile, &origin, r.Width, r.Height, r.X, r.Y, &texture, &image)
                         : ClipRectToDrawTile(&drawTile, &origin, r.Width, r.Height, r.X, r.Y, &texture, &image);
        ASSERT_EQ(result, r.Result) << r.X << "," << r.Y;
        if (result != 0) continue;
        EXPECT_TRUE(EqualRect(&texture, &r.Texture)) << r.X << "," << r.Y << ": " << texture.left << ","
                                                     << texture.top << "," << texture.right << "," << texture.bottom;
        EXPECT_TRUE(EqualRect(&image, &r.Image)) << r.X << "," << r.Y << ": " << image.left << ","
                                                 << image.top << "," << image.right << "," << image.bottom;
    }
}

// ---------------------------------------------------------------- draw calls and matrices

TEST_F(GraphicsCalls, StretchedRegionsDrawOneRectangleOfTheGraph) {
    int graph = LoadGraphFileWide(WriteSmallPicture().c_str(), 0, 0, 0);
    ASSERT_GE(graph, 0);
    struct Row {
        float X1, X2;
        int SrcX, W, H, Result;
        uint32_t Left, Right;  // the colours of the two halves of the top row
    } rows[] = {
        {10, 14, 1, 2, 2, 0, GREEN, BLUE},
        {14, 10, 1, 2, 2, 0, BLUE, GREEN},  // right to left mirrors
        {10, 14, 1, 0, 2, -1, 0, 0},
        {10, 14, 1, 2, -1, -1, 0, 0},
    };
    for (const Row &r : rows) {
        ClearScreen(nullptr);
        ASSERT_EQ(DrawGraphRegionStretchedF(r.X1, 10.0f, r.X2, 14.0f, r.SrcX, 0, r.W, r.H, graph, 1),
                  r.Result);
        if (r.Result != 0) continue;
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 4; ++x) {
                uint32_t want = y >= 2 ? GREEN : x < 2 ? r.Left : r.Right;
                EXPECT_TRUE(ScreenShows(10 + x, 10 + y, want)) << r.X1 << ": " << x << "," << y;
            }
        EXPECT_TRUE(ScreenShows(14, 10, 0)) << r.X1;
    }
    ClearScreen(nullptr);
    EXPECT_EQ(DrawGraphRegionStretchedF(0, 0, 4, 4, 9, 0, 2, 2, graph, 1), 0);
    EXPECT_TRUE(ScreenShows(1, 1, 0)) << "a region outside the graph draws nothing";
}

TEST_F(GraphicsCalls, FloatAndDirectMatrixForms) {
    DRAW_SETTINGS &s = CurrentDrawState.Settings;
    MAT4_F viewF;
    MakeIdentityMat4F(&viewF);
    viewF.m[3][0] = 2.5f, viewF.m[3][1] = -4.0f, viewF.m[0][1] = 0.25f;
    VEC3_D before = ProjectToScreenD({0, 0, 0});
    ASSERT_EQ(SetViewMatrixF(&viewF), 0);
    EXPECT_EQ(s.View.m[3][0], 2.5);
    EXPECT_EQ(s.View.m[0][1], 0.25);
    EXPECT_EQ(s.ViewF.m[3][1], -4.0f);
    EXPECT_NE(ProjectToScreenD({0, 0, 0}).x, before.x) << "the combined matrices follow";

    SetCameraLookAtD({1, 2, -30}, {1, 2, 0}, {0, 1, 0});
    MAT4_D viewD = s.View;
    CAMERA_RECORD cameraD = CurrentDrawState.Camera;
    ASSERT_EQ(SetCameraLookAtF({1, 2, -30}, {1, 2, 0}, {0, 1, 0}), 0);
    EXPECT_EQ(std::memcmp(&viewD, &s.View, sizeof(viewD)), 0);
    EXPECT_EQ(CurrentDrawState.Camera.VerticalAngle, cameraD.VerticalAngle);

    // The direct forms go to the device only, and say that the stored matrices must be sent again.
    MAT4_D world = s.World;
    s.WorldApplied = 1;
    s.TextureTransformApplied = 1;
    ASSERT_EQ(SetWorldMatrixDirect(&viewF), 0);
    ASSERT_EQ(SetTextureCoordTransform(1, &viewF, 2), 0);
    EXPECT_EQ(std::memcmp(&world, &s.World, sizeof(world)), 0);
    EXPECT_EQ(s.WorldApplied, 0);
    EXPECT_EQ(s.TextureTransformApplied, 0);
}

// ---------------------------------------------------------------- blend graph and depth buffer

TEST_F(GraphicsCalls, TypedBlendGraphSelection) {
    int graph = LoadGraphFileWide(WriteSmallPicture().c_str(), 0, 0, 0);
    ASSERT_GE(graph, 0);
    const DRAW_SETTINGS &s = CurrentDrawState.Settings;
    EXPECT_EQ(SelectBlendGraphTyped(graph, 3, 1, 2), -1);
    EXPECT_EQ(s.BlendGraph, -1) << "a refused type changes nothing";
    ASSERT_EQ(SelectBlendGraphTyped(graph, 1, 300, -5), 0);
    EXPECT_EQ(s.BlendGraph, graph);
    EXPECT_EQ(s.BlendGraphBorderPosition, 255);
    EXPECT_EQ(s.BlendGraphBorderRange, 0);
    ASSERT_EQ(SelectBlendGraphWipe(graph, 40, 60), 0);
    EXPECT_EQ(s.BlendGraphBorderPosition, 40);
    EXPECT_EQ(s.BlendGraphBorderRange, 60);
    EXPECT_EQ(SelectBlendGraphTyped(graph, 0, 128), 0);
    EXPECT_EQ(SelectBlendGraphTyped(graph, 2), 0);
    EXPECT_EQ(SelectBlendGraphTyped(graph | 0xFFFF, 0, 0), -1);
    ASSERT_EQ(SelectBlendGraphTyped(0, 0, 0), 0);
    EXPECT_EQ(s.BlendGraph, -1);
    EXPECT_EQ(CurrentDrawState.SoftBlendGraph, nullptr);
    EXPECT_EQ(ApplyDrawTargetDepthBuffer(), 0);
}

// ---------------------------------------------------------------- texture formats and queries

TEST_F(GraphicsCalls, TextureFormatTableAndQueries) {
    struct Row {
        int Index, Kind, Bits, Bytes;
        uint32_t Red, Alpha;
        int Channels, ChannelBits, Float;
    } rows[] = {
        {0, 0, 0, 0, 0, 0, 0, 0, 0},
        {6, 0, 16, 2, 0xF800, 0, 0, 0, 0},
        {7, 0, 32, 4, 0xFF0000, 0, 0, 0, 0},
        {8, 0, 16, 2, 0x0F00, 0xF000, 0, 0, 0},
        {9, 0, 32, 4, 0xFF0000, 0xFF000000u, 0, 0, 0},
        {10, 0, 16, 2, 0x7C00, 0x8000, 0, 0, 0},
        {11, 0, 32, 4, 0xFF0000, 0xFF000000u, 0, 0, 0},
        {12, 1, 4, 4, 0xFF0000, 0xFF000000u, 0, 0, 0},
        {16, 5, 8, 4, 0xFF0000, 0xFF000000u, 0, 0, 0},
        {20, 9, 8, 4, 0xFF0000, 0xFF000000u, 0, 0, 0},
        {21, 0, 0, 0, 0, 0, 0, 0, 0},
        {22, 0, 0, 8, 0, 0, 4, 16, 0},
        {24, 0, 0, 16, 0, 0, 4, 32, 1},
        {25, 0, 0, 1, 0, 0, 1, 8, 0},
        {32, 0, 0, 8, 0, 0, 2, 32, 1},
        {33, 0, 16, 2, 0xF800, 0, 0, 0, 0},
        {35, 0, 32, 4, 0xFF0000, 0xFF000000u, 0, 0, 0},
        {41, 0, 0, 2, 0, 0, 1, 16, 1},
        {46, 0, 0, 8, 0, 0, 2, 32, 1},
    };
    for (const Row &r : rows) {
        const COLOR_FORMAT *f = GetTextureFormatColorData(r.Index);
        ASSERT_NE(f, nullptr) << r.Index;
        EXPECT_EQ(f->Kind, r.Kind) << r.Index;
        EXPECT_EQ(f->ColorBits, r.Bits) << r.Index;
        EXPECT_EQ(f->BytesPerPixel, r.Bytes) << r.Index;
        EXPECT_EQ(f->RedMask, r.Red) << r.Index;
        EXPECT_EQ(f->AlphaMask, r.Alpha) << r.Index;
        EXPECT_EQ(f->ChannelCount, r.Channels) << r.Index;
        EXPECT_EQ(f->ChannelBits, r.ChannelBits) << r.Index;
        EXPECT_EQ(f->FloatFlag, r.Float) << r.Index;
    }
    EXPECT_EQ(GetTextureFormatColorData(47), nullptr);
    EXPECT_EQ(GetTextureFormatColorData(-1), nullptr);

    struct GraphRow {
        int Alpha, AlphaTest, Is32, Drawable, Index;
    } graphRows[] = {
        {0, 0, 0, 0, 6}, {0, 0, 1, 0, 7}, {1, 0, 0, 0, 8}, {1, 1, 1, 0, 9},
        {0, 1, 0, 0, 10}, {0, 1, 1, 0, 11}, {0, 0, 0, 1, 33}, {0, 0, 1, 1, 34}, {0, 1, 0, 1, 35},
    };
    for (const GraphRow &r : graphRows)
        EXPECT_EQ(GetGraphFormatColorData(r.Alpha, r.AlphaTest, r.Is32, r.Drawable),
                  GetTextureFormatColorData(r.Index))
            << r.Index;

    int red = -1, green = -1, blue = -1;
    SetTransparentColorRGB(255, 0, 255);
    ASSERT_EQ(QueryTransparentColor(&red, &green, &blue), 0);
    EXPECT_EQ(red, 255);
    EXPECT_EQ(green, 0);
    EXPECT_EQ(blue, 255);
    EXPECT_EQ(ArePixelCentersAtHalf(), 0);
    EXPECT_EQ(HwGetShaderModelLevel(), 0);
}

// ---------------------------------------------------------------- graph records and sources

TEST_F(GraphicsCalls, MultiSampleGraphsAreHardwareGraphsThatAskForSamples) {
    GRAPH_CREATE_PARAMS params;
    InitDrawableGraphCreateParams(&params, 32, 0);
    params.MultiSampleCount = 4;
    int graph = CreateBlankGraph(&params, 8, 8, 0, 0, 0, 0, 0);
    ASSERT_GE(graph, 0);
    EXPECT_EQ(IsGraphMultiSample(graph), 0) << "a software graph has no samples";
    EXPECT_EQ(IsGraphMultiSample(-1), 0);
    EXPECT_EQ(IsGraphMultiSample(graph + 1), 0);
    // The same request on a source that lives in device textures.
    TEXTURE_FORMAT_REQUEST &request = GetGraphRecord(graph, 0)->Source->Request;
    TEXTURE_FORMAT_REQUEST saved = request;
    request.Bytes[TFR_HARDWARE] = 1;
    EXPECT_EQ(IsGraphMultiSample(graph), 1);
    request.Bytes[TFR_MULTISAMPLE_COUNT] = 0;
    EXPECT_EQ(IsGraphMultiSample(graph), 0);
    request = saved;
    DeleteHandle(graph);
}

TEST_F(GraphicsCalls, QueuedBlankGraphsAreMadeOnALoaderThread) {
    GRAPH_CREATE_PARAMS params;
    InitDrawableGraphCreateParams(&params, 32, 0);
    struct Row {
        int Width, Queued, Made;
    } rows[] = {{12, 1, 1}, {0, 1, 0}, {12, 0, 1}, {0, 0, 0}};
    for (const Row &r : rows) {
        int graph = CreateBlankGraph(&params, r.Width, 6, 0, 0, 0, r.Queued, 0);
        if (!r.Queued && !r.Made) {
            EXPECT_EQ(graph, -1);
            continue;
        }
        ASSERT_GE(graph, 0) << "the queued form answers the handle before the graph is made";
        WaitUntilHandleLoaded(graph);
        EXPECT_EQ(IsGraphReady(graph), r.Made) << "a graph that cannot be made is deleted";
        if (!r.Made) continue;
        int w = 0, h = 0;
        ASSERT_EQ(QueryGraphSize(graph, &w, &h), 0);
        EXPECT_EQ(w, 12);
        EXPECT_EQ(h, 6);
        ASSERT_EQ(SelectDrawScreen(graph), 0);
        ClearScreen(nullptr);
        DrawFilledRectangle(0, 0, 12, 6, MakeScreenColor(0, 0, 255));
        SelectDrawScreen(DRAW_SCREEN_FRONT);
        ClearScreen(nullptr);
        DrawGraphAt(30, 30, graph, 0);
        EXPECT_TRUE(ScreenShows(41, 35, BLUE));
        DeleteHandle(graph);
    }
}

// ---------------------------------------------------------------- dispatchers without a device

TEST_F(GraphicsCalls, DispatchersDoNothingOnTheSoftwarePath) {
    MAT4_F identity;
    MakeIdentityMat4F(&identity);
    SetFogEnable(1);
    int results[] = {
        HwApplyWorldMatrixDirect(&identity), HwApplyTextureTransform(1, &identity, 0),
        HwCheckDepthBufferGraph(-2, nullptr), HwReapplyBlendState(), HwRestoreFogEnable(),
        HwGetShaderModelLevel(),
    };
    for (int result : results) EXPECT_EQ(result, 0);
    SetFogEnable(0);
}

}  // namespace
