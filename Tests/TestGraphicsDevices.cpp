// The graphics core on both Direct3D devices of a real window: filling a graph the device cannot
// draw into, free quads with a blend graph, a screen-mode change after start-up, a device
// rebuild while graphs are still loading, filters of graphs spread over several textures (on the
// device or, where their work textures would exceed the device's largest, in software), graphs
// derived from part of another, and the timer that presents the front screen.
#include "FilterTestGraphs.h"
#include "RvASyncLoad.h"
#include "RvGraphics.h"
#include "RvGraphicsApiChoice.h"
#include "RvGraphicsFilter.h"
#include "RvGraphicsFilterD3D11.h"
#include "RvGraphicsFilterD3D9.h"
#include "RvHandle.h"
#include "RvSystemWin.h"
#include "RvWindow.h"
#include "EngineTestSupport.h"
#include "TestSupport.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

// RUVIO_TEST_NEEDS_WINDOW
// RUVIO_TEST_DRAWS_ON_DEVICE

using namespace Ruvio;
using RuvioTest::Pixels;

namespace {

const int SCREEN_W = 64, SCREEN_H = 48;

struct DIRECT3D11 {
    static constexpr int Direct3D9 = 0, Api = GRAPHICS_API_D3D11;
};
struct DIRECT3D9 {
    static constexpr int Direct3D9 = 1, Api = GRAPHICS_API_D3D9;
};

// Opaque pixels of varied colours.
Pixels OpaquePixels(uint32_t seed, int count) {
    Pixels p = RuvioTest::RandomFilterPixels(seed, count);
    for (uint32_t &pixel : p) pixel |= 0xFF000000u;
    return p;
}

// A rectangle of the draw screen as 0x00RRGGBB values, row after row.
Pixels CaptureRect(int left, int top, int width, int height) {
    Pixels out;
    RECT rect = {left, top, left + width, top + height};
    IMAGE_BUFFER image;
    if (LockDrawScreenImage(&rect, &image, -1, 0, 0, 0) != 0) return out;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) out.push_back(GetImageBufferPixelArgb(&image, x, y) & 0xFFFFFF);
    UnlockDrawScreenImage();
    return out;
}

// A width x height picture turned a quarter clockwise: height x width.
Pixels TurnClockwise(const Pixels &p, int width, int height) {
    Pixels out(p.size());
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) out[x * height + (height - 1 - y)] = p[y * width + x];
    return out;
}

// The engine starts once for each device; the tests run on it in turn.
template <class DEVICE>
class GraphicsDevices : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        RuvioTest::StartEngineOnDevice(DEVICE::Direct3D9, SCREEN_W, SCREEN_H);
    }
    static void TearDownTestSuite() {
        RuvioTest::EndEngineOnDevice();
    }
    void SetUp() override {
        ASSERT_EQ(IsEngineInitialised(), 1);
        ASSERT_EQ(GRAPHICS_API, DEVICE::Api);
        ASSERT_EQ(SelectDrawScreen(DRAW_SCREEN_FRONT), 0);
    }
    void TearDown() override { SetAsyncLoadEnabled(0); }
};

typedef ::testing::Types<DIRECT3D11, DIRECT3D9> BOTH_DEVICES;
TYPED_TEST_SUITE(GraphicsDevices, BOTH_DEVICES);

// A graph that is no render target is filled through an image, which also brings the colour
// back after the device is made again.
TYPED_TEST(GraphicsDevices, FillingAGraphTheDeviceCannotDrawInto) {
    const int w = 23, h = 13;
    int graph = RuvioTest::MakeFilterGraph(RuvioTest::RandomFilterPixels(5, w * h), w, w, h, 0);
    ASSERT_GE(graph, 0);
    ASSERT_EQ(FillGraph(graph, 10, 20, 300, 128, 0), 0);
    EXPECT_EQ(RuvioTest::ReadFilterGraph(graph), Pixels(w * h, 0x800A14FFu));
    ASSERT_EQ(RebuildGraphicsDevice(), 0);
    EXPECT_EQ(RuvioTest::ReadFilterGraph(graph), Pixels(w * h, 0x800A14FFu));
    DeleteHandle(graph);
}

Pixels BlendReferenceOfTheOtherDevice;

// A free quad with a blend graph turns the graph a quarter; it must show what the plain draw at
// a point with the same blend graph shows, turned. The reference is taken on the device itself
// and must agree with the other device's too.
TYPED_TEST(GraphicsDevices, FreeQuadsCarryTheBlendGraph) {
    const int w = 8, h = 6, x = 40, y = 10;
    int graph = RuvioTest::MakeFilterGraph(OpaquePixels(7, w * h), w, w, h, 0);
    int blend = RuvioTest::MakeFilterGraph(OpaquePixels(8, w * h), w, w, h, 0);
    ASSERT_GE(graph, 0);
    ASSERT_GE(blend, 0);
    ClearScreen(nullptr);
    ASSERT_EQ(DrawGraphAt(4, 4, graph, 0), 0);
    Pixels unblended = CaptureRect(4, 4, w, h);
    const int ratio[1] = {160};
    ASSERT_EQ(SelectBlendGraph(blend, 0, ratio), 0);
    ASSERT_EQ(DrawGraphAt(4, 4, graph, 0), 0);
    Pixels reference = CaptureRect(4, 4, w, h);
    ASSERT_GT(RuvioTest::WorstChannelDifference(reference, unblended), 8) << "the blend shows nothing";
    if (!BlendReferenceOfTheOtherDevice.empty()) {
        EXPECT_LE(RuvioTest::WorstChannelDifference(reference, BlendReferenceOfTheOtherDevice), 2);
    }
    BlendReferenceOfTheOtherDevice = reference;
    Pixels expected = TurnClockwise(reference, w, h);
    // Top-left, top-right, bottom-right, bottom-left of the turned graph.
    const float c[8] = {(float)(x + h), (float)y, (float)(x + h), (float)(y + w),
                        (float)x, (float)(y + w), (float)x, (float)y};
    for (int ex = 0; ex < 2; ++ex) {
        SCOPED_TRACE(ex ? "DrawGraphQuadFEx" : "DrawGraphQuadF");
        ClearScreen(nullptr);
        int result = ex ? DrawGraphQuadFEx(c[0], c[1], c[2], c[3], c[4], c[5], c[6], c[7], graph, 0, 1)
                        : DrawGraphQuadF(c[0], c[1], c[2], c[3], c[4], c[5], c[6], c[7], graph, 0);
        EXPECT_EQ(result, 0);
        EXPECT_LE(RuvioTest::WorstChannelDifference(CaptureRect(x, y, h, w), expected), 2);
    }
    SelectBlendGraph(-1, 0, nullptr);
    DeleteHandle(blend);
    DeleteHandle(graph);
}

// A screen size set after start-up in a window resizes the window's client area.
TYPED_TEST(GraphicsDevices, ScreenModeChangedAfterStartUpResizesTheWindow) {
    ASSERT_EQ(SetScreenMode(96, 80, 32, 60), 0);
    RECT client = {};
    ASSERT_TRUE(GetClientRect(WinGetMainWindow(), &client));
    EXPECT_EQ(client.right - client.left, 96);
    EXPECT_EQ(client.bottom - client.top, 80);
    EXPECT_EQ(GRAPHICS_API, TypeParam::Api);
    int width = 0, height = 0;
    GetMainScreenSize(&width, &height);
    EXPECT_EQ(width, 96);
    EXPECT_EQ(height, 80);
    ASSERT_EQ(SetScreenMode(SCREEN_W, SCREEN_H, 32, 60), 0);
    ASSERT_TRUE(GetClientRect(WinGetMainWindow(), &client));
    EXPECT_EQ(client.right - client.left, SCREEN_W);
}

int AsyncLoadSeenByReload = -1;

void RecordingReload() {
    AsyncLoadSeenByReload = IsAsyncLoadEnabled();
    ReloadAllGraphs();
}

// A rebuild asked for while graphs are still loading waits for them, and the reload after it
// loads on the main thread with asynchronous loading back on afterwards.
TYPED_TEST(GraphicsDevices, RebuildWaitsForQueuedLoadsAndReloadsSynchronously) {
    const int w = 48, h = 40;
    Pixels picture = OpaquePixels(11, w * h);
    std::wstring path = RuvioTest::WritePngFile("loading.png", w, h, picture);
    SetAsyncLoadEnabled(1);
    std::vector<int> graphs;
    for (int i = 0; i < 24; ++i) graphs.push_back(LoadGraphFileWide(path.c_str(), 0, 0, 0));
    SetGraphReloadCallback(RecordingReload);
    AsyncLoadSeenByReload = -1;
    ASSERT_EQ(RebuildGraphicsDevice(), 0);
    EXPECT_EQ(GetAsyncLoadJobCount(), 0);
    EXPECT_EQ(AsyncLoadSeenByReload, 0);
    EXPECT_EQ(IsAsyncLoadEnabled(), 1);
    SetAsyncLoadEnabled(0);
    SetGraphReloadCallback(nullptr);
    for (int graph : graphs) {
        ASSERT_GE(graph, 0);
        EXPECT_EQ(RuvioTest::ReadFilterGraph(graph), picture);
        DeleteHandle(graph);
    }
}

// A graph of the picture spread over several textures.
int MakeTiledGraph(const Pixels &picture, int width, int height, int drawable) {
    TEXTURE_DEVICE_CAPS caps = TextureDeviceCaps;
    TextureDeviceCaps.MaxTextureSize = 16;
    int graph = RuvioTest::MakeFilterGraph(picture, width, width, height, drawable);
    TextureDeviceCaps = caps;
    GRAPH_RECORD *record = graph >= 0 ? GetGraphRecord(graph, 0) : nullptr;
    return record != nullptr && record->DrawTileCount > 1 ? graph : -1;
}

template <class DEVICE>
void ReleaseFilterShaders() {
    if (DEVICE::Direct3D9) D3D9ReleaseFilterShaders();
    else D3D11ReleaseFilterShaders();
}

template <class DEVICE>
bool FilterShaderLoaded(const char *d3d9Name, const char *d3d11Name) {
    return DEVICE::Direct3D9 ? D3D9FilterShaderLoaded(d3d9Name) : D3D11FilterShaderLoaded(d3d11Name);
}

// A graph spread over several textures reads back as it was written, every texture in its place.
TYPED_TEST(GraphicsDevices, AGraphOverSeveralTexturesReadsBackWhole) {
    const int w = 23, h = 13;
    Pixels pixels = RuvioTest::RandomFilterPixels(24, w * h);
    for (int drawable = 0; drawable < 2; ++drawable) {
        int graph = MakeTiledGraph(pixels, w, h, drawable);
        ASSERT_GE(graph, 0);
        EXPECT_EQ(RuvioTest::ReadFilterGraph(graph), pixels) << (drawable ? "drawable" : "plain");
        DeleteHandle(graph);
    }
}

// The width x height part at (x, y) of a picture pictureWidth pixels wide.
Pixels PartOf(const Pixels &picture, int pictureWidth, int x, int y, int width, int height) {
    Pixels out;
    for (int row = y; row < y + height; ++row)
        out.insert(out.end(), picture.begin() + row * pictureWidth + x,
                   picture.begin() + row * pictureWidth + x + width);
    return out;
}

// Filters go to the software path while the shaders are switched off: it reads its graphs back.
struct SHADERS_OFF {
    int Kept = CurrentDrawState.ShadersAvailable;
    SHADERS_OFF() { CurrentDrawState.ShadersAvailable = 0; }
    ~SHADERS_OFF() { CurrentDrawState.ShadersAvailable = Kept; }
};

struct DERIVED_PART {
    int X, Y, Width, Height;
};

// Parts of a 23 x 13 picture: at the origin, inside the first of 16-pixel textures, across their
// borders, and wholly inside a later one.
const DERIVED_PART DERIVED_PARTS[] = {{0, 0, 9, 5}, {2, 3, 11, 7}, {7, 1, 14, 11}, {17, 4, 6, 9}};

// A graph derived from part of another reads back that part, whether the other lies in one
// texture or in several, and the software path of a filter reads and writes it in its place.
TYPED_TEST(GraphicsDevices, DerivedGraphsReadBackAndFilterOnTheSoftwarePath) {
    const int w = 23, h = 13;
    Pixels pixels = RuvioTest::RandomFilterPixels(25, w * h);
    for (int tiled = 0; tiled < 2; ++tiled)
        for (int drawable = 0; drawable < 2; ++drawable)
            for (const DERIVED_PART &part : DERIVED_PARTS) {
                SCOPED_TRACE(std::string(tiled ? "several textures" : "one texture") +
                             (drawable ? ", drawable" : "") + ", part at " +
                             std::to_string(part.X) + "," + std::to_string(part.Y));
                int whole = tiled ? MakeTiledGraph(pixels, w, h, drawable)
                                  : RuvioTest::MakeFilterGraph(pixels, w, w, h, drawable);
                ASSERT_GE(whole, 0);
                int derived = CreateDerivedGraph(part.X, part.Y, part.Width, part.Height, whole);
                ASSERT_GE(derived, 0);
                Pixels expected = PartOf(pixels, w, part.X, part.Y, part.Width, part.Height);
                EXPECT_EQ(RuvioTest::ReadFilterGraph(derived), expected);

                // Inverted into a graph of its own, then in place: only the part changes.
                int plainPart = RuvioTest::MakeFilterGraph(expected, part.Width, part.Width,
                                                           part.Height, 0);
                int out = RuvioTest::MakeFilterGraph(pixels, w, part.Width, part.Height, 0);
                ASSERT_GE(plainPart, 0);
                ASSERT_GE(out, 0);
                {
                    SHADERS_OFF off;
                    EXPECT_EQ(ApplyGraphFilterToGraph(derived, out, 6), 0);
                    EXPECT_EQ(ApplyGraphFilter(plainPart, 6), 0);
                    EXPECT_EQ(ApplyGraphFilter(derived, 6), 0);
                }
                Pixels inverted = RuvioTest::ReadFilterGraph(plainPart);
                ASSERT_NE(inverted, expected);
                EXPECT_EQ(RuvioTest::ReadFilterGraph(out), inverted);
                Pixels after = pixels;
                for (int y = 0; y < part.Height; ++y)
                    for (int x = 0; x < part.Width; ++x)
                        after[(part.Y + y) * w + part.X + x] = inverted[y * part.Width + x];
                EXPECT_EQ(RuvioTest::ReadFilterGraph(whole), after);
                for (int graph : {derived, whole, plainPart, out}) DeleteHandle(graph);
            }
}

// Filters of graphs spread over several textures run on the device, to the pixels the same run
// gives with graphs in one texture each: a source is read from a copy in one work texture, and
// a destination is written through one and copied into each of its textures.
TYPED_TEST(GraphicsDevices, FiltersOfGraphsOverSeveralTexturesStayOnTheDevice) {
    const int w = 23, h = 13;
    Pixels pixels = RuvioTest::RandomFilterPixels(21, w * h);
    static int chroma = -1;
    chroma = RuvioTest::MakeFilterGraph(RuvioTest::RandomFilterPixels(23, w * h), w, w, h, 0);
    ASSERT_GE(chroma, 0);
    enum { SOURCE = 1, DEST = 2, IN_PLACE = 4 };
    const struct {
        const char *Name;
        int Tiled;
        const char *D3D9Shader, *D3D11Shader;  // the shaders the run draws with
        std::function<int(int, int)> Run;
    } rows[] = {
        {"invert", SOURCE, "Invert.pso", "Invert.pso",
         [](int s, int d) { return ApplyGraphFilterToGraph(s, d, 6); }},
        {"gauss", SOURCE, "Gauss_08Pixel_PS.pso", "Gauss_08Pixel_PS.pso",
         [](int s, int d) { return ApplyGraphFilterToGraph(s, d, 1, 8, 300); }},
        {"mono of a rectangle at a point", SOURCE, "Mono.pso", "Mono.pso",
         [](int s, int d) { return ApplyGraphFilterRectToGraph(s, d, 3, 2, 20, 11, 1, 1, 0, 30, -40); }},
        {"invert into a destination", DEST, "Invert.pso", "Invert.pso",
         [](int s, int d) { return ApplyGraphFilterToGraph(s, d, 6); }},
        {"gauss of a rectangle between two", SOURCE | DEST, "Gauss_16Pixel_PS.pso", "Gauss_16Pixel_PS.pso",
         [](int s, int d) { return ApplyGraphFilterRectToGraph(s, d, 2, 1, 21, 12, 1, 0, 1, 16, 500); }},
        {"gauss in place", IN_PLACE, "Gauss_08Pixel_PS.pso", "Gauss_08Pixel_PS.pso",
         [](int s, int d) { return ApplyGraphFilterToGraph(s, d, 1, 8, 300); }},
        // Without a fill the pixels that do not match keep the destination's.
        {"bright clip without fill into a destination", DEST, "BrightClipLess.pso", "BrightClipLess.pso",
         [](int s, int d) { return ApplyGraphFilterRectToGraph(s, d, 1, 1, 20, 12, 2, 0, 3, 2, 120, 0, 0, 0); }},
        {"yuv without chroma", SOURCE, "Y2uv2ToRgb.pso", "Y2uv2ToRgb.pso",
         [](int s, int d) { return ApplyGraphFilterRectToGraph(s, d, 2, 1, 20, 12, 1, 0, 12); }},
        {"yuv with alpha without chroma", SOURCE | DEST, "Y2uv2ToRgb_RRA.pso", "Y2uv2ToRgb_RRA.pso",
         [](int s, int d) { return ApplyGraphFilterRectToGraph(s, d, 0, 0, w / 2, h, 3, 0, 14); }},
        {"yuv with chroma", SOURCE, "Y2uv1ToRgb.pso", "Y2uv1ToRgb.pso",
         [](int s, int d) { return ApplyGraphFilterToGraph(s, d, 13, chroma); }},
        {"yuv with alpha and chroma", SOURCE | DEST, "Y2uv1ToRgb_RRA.pso", "Y2uv1ToRgb_RRA.pso",
         [](int s, int d) { return ApplyGraphFilterRectToGraph(s, d, 0, 0, w / 2, h, 0, 0, 15, chroma); }},
        // The second pass reads the source's alpha beside what the first pass wrote.
        {"relative hsb", SOURCE, "Hsb_HSB_TO_RGB.pso", "Hsb_HSB_BASE.pso",
         [](int s, int d) { return ApplyGraphFilterToGraph(s, d, 5, 0, 40, 60, -30); }},
        {"relative hsb in place", IN_PLACE, "Hsb_HSB_TO_RGB.pso", "Hsb_HSB_BASE.pso",
         [](int s, int d) { return ApplyGraphFilterToGraph(s, d, 5, 0, -70, -40, 20); }},
    };
    int tiledSource = MakeTiledGraph(pixels, w, h, 0);
    int wholeSource = RuvioTest::MakeFilterGraph(pixels, w, w, h, 0);
    ASSERT_GE(tiledSource, 0);
    ASSERT_GE(wholeSource, 0);
    for (const auto &row : rows)
        for (int drawable = 0; drawable < 2; ++drawable) {
            SCOPED_TRACE(std::string(row.Name) + (drawable ? ", drawable destination" : ""));
            bool inPlace = (row.Tiled & IN_PLACE) != 0;
            Pixels before = inPlace ? pixels : RuvioTest::RandomFilterPixels(22, w * h);
            int toTiled = row.Tiled & (DEST | IN_PLACE) ? MakeTiledGraph(before, w, h, drawable)
                                                        : RuvioTest::MakeFilterGraph(before, w, w, h, drawable);
            int toWhole = RuvioTest::MakeFilterGraph(before, w, w, h, drawable);
            ASSERT_GE(toTiled, 0);
            ASSERT_GE(toWhole, 0);
            int fromTiled = inPlace ? toTiled : row.Tiled & SOURCE ? tiledSource : wholeSource;
            int fromWhole = inPlace ? toWhole : wholeSource;
            // The shader is made again only when the run draws on the device.
            ReleaseFilterShaders<TypeParam>();
            EXPECT_EQ(row.Run(fromTiled, toTiled), 0);
            EXPECT_TRUE(FilterShaderLoaded<TypeParam>(row.D3D9Shader, row.D3D11Shader))
                << "the run left the device";
            EXPECT_EQ(row.Run(fromWhole, toWhole), 0);
            Pixels expected = RuvioTest::ReadFilterGraph(toWhole);
            EXPECT_NE(expected, before);
            EXPECT_LE(RuvioTest::WorstChannelDifference(RuvioTest::ReadFilterGraph(toTiled), expected), 1);
            DeleteHandle(toTiled);
            DeleteHandle(toWhole);
        }
    DeleteHandle(tiledSource);
    DeleteHandle(wholeSource);
    DeleteHandle(chroma);
}

// Keeps the device's largest texture at a size for as long as it lives, as a device that small
// would: graphs are made over several textures and the filters meet the limit.
class TextureLimit {
public:
    explicit TextureLimit(int size) : Saved(TextureDeviceCaps) { TextureDeviceCaps.MaxTextureSize = size; }
    ~TextureLimit() { TextureDeviceCaps = Saved; }

private:
    TEXTURE_DEVICE_CAPS Saved;
};

template <class DEVICE>
void ReleaseFilterWorkTextures() {
    if (DEVICE::Direct3D9) D3D9ReleaseFilterWorkTextures();
    else D3D11ReleaseFilterWorkTextures();
}

template <class DEVICE>
int LargestFilterWorkTexture() {
    return DEVICE::Direct3D9 ? D3D9LargestFilterWorkTexture() : D3D11LargestFilterWorkTexture();
}

// With the device's largest texture in force during the run, a graph over several textures needs
// work textures larger than the device has: such runs take the software path and give what the
// run gives with graphs in one texture, and the device is asked for no texture over its limit.
// A destination over several textures whose written area fits one work texture stays on the
// device. Graphs are split across, down, and both ways.
TYPED_TEST(GraphicsDevices, FiltersNeedingWorkTexturesOverTheDeviceLimitRunInSoftware) {
    const int LIMIT = 16, SMALL = 12;
    enum { SOURCE = 1, DEST = 2, IN_PLACE = 4 };
    static int chroma = -1;  // a chroma picture of 2 x 2 blocks, in one texture
    const struct {
        const char *Name;
        int Tiled;  // which graphs are over several textures; a destination alone is fed SMALL x SMALL
        int OnDevice;
        int Tolerance;  // between the device's and the software's kernels
        const char *D3D9Shader, *D3D11Shader;
        std::function<int(int, int, int, int)> Run;  // source, destination, width, height
    } rows[] = {
        {"invert", SOURCE, 0, 0, "Invert.pso", "Invert.pso",
         [](int s, int d, int, int) { return ApplyGraphFilterToGraph(s, d, 6); }},
        {"gauss", SOURCE, 0, 2, "Gauss_08Pixel_PS.pso", "Gauss_08Pixel_PS.pso",
         [](int s, int d, int, int) { return ApplyGraphFilterToGraph(s, d, 1, 8, 300); }},
        {"mono of a rectangle at a point", SOURCE | DEST, 0, 2, "Mono.pso", "Mono.pso",
         [](int s, int d, int w, int h) { return ApplyGraphFilterRectToGraph(s, d, 3, 2, w - 2, h - 1, 1, 1, 0, 30, -40); }},
        {"gauss in place", IN_PLACE, 0, 2, "Gauss_08Pixel_PS.pso", "Gauss_08Pixel_PS.pso",
         [](int s, int d, int, int) { return ApplyGraphFilterToGraph(s, d, 1, 8, 300); }},
        {"relative hsb", SOURCE | DEST, 0, 1, "Hsb_HSB_TO_RGB.pso", "Hsb_HSB_BASE.pso",
         [](int s, int d, int, int) { return ApplyGraphFilterToGraph(s, d, 5, 0, 40, 60, -30); }},
        {"relative hsb in place", IN_PLACE, 0, 1, "Hsb_HSB_TO_RGB.pso", "Hsb_HSB_BASE.pso",
         [](int s, int d, int, int) { return ApplyGraphFilterToGraph(s, d, 5, 0, -70, -40, 20); }},
        {"yuv with chroma", SOURCE | DEST, 0, 0, "Y2uv1ToRgb.pso", "Y2uv1ToRgb.pso",
         [](int s, int d, int, int) { return ApplyGraphFilterToGraph(s, d, 13, chroma); }},
        // Written at the far corner, the area reaches past the largest texture.
        {"invert into a destination at its far corner", DEST, 0, 0, "Invert.pso", "Invert.pso",
         [](int s, int d, int w, int h) { return ApplyGraphFilterRectToGraph(s, d, 0, 0, SMALL, SMALL, w - SMALL, h - SMALL, 6); }},
        // Written at the origin, the area fits one work texture.
        {"invert into a destination", DEST, 1, 0, "Invert.pso", "Invert.pso",
         [](int s, int d, int, int) { return ApplyGraphFilterToGraph(s, d, 6); }},
    };
    const struct { const char *Name; int Width, Height; } shapes[] = {
        {"across", 30, 13}, {"down", 13, 30}, {"both ways", 29, 27}};
    for (const auto &shape : shapes) {
        const int w = shape.Width, h = shape.Height;
        Pixels pixels = RuvioTest::RandomFilterPixels(31, w * h);
        Pixels small = RuvioTest::RandomFilterPixels(32, SMALL * SMALL);
        Pixels uv = RuvioTest::RandomFilterPixels(33, (w / 2) * (h / 2));
        for (const auto &row : rows)
            for (int drawable = 0; drawable < 2; ++drawable) {
                SCOPED_TRACE(std::string(row.Name) + ", graphs " + shape.Name +
                             (drawable ? ", drawable destination" : ""));
                bool inPlace = (row.Tiled & IN_PLACE) != 0, smallSource = row.Tiled == DEST;
                Pixels before = inPlace ? pixels : RuvioTest::RandomFilterPixels(34, w * h);
                const Pixels &source = smallSource ? small : pixels;
                int sourceW = smallSource ? SMALL : w, sourceH = smallSource ? SMALL : h;
                Pixels got;
                {
                    TextureLimit limit(LIMIT);
                    ReleaseFilterShaders<TypeParam>();
                    ReleaseFilterWorkTextures<TypeParam>();
                    chroma = RuvioTest::MakeFilterGraph(uv, w / 2, w / 2, h / 2, 0);
                    int to = RuvioTest::MakeFilterGraph(before, w, w, h, drawable);
                    int from = inPlace ? to : RuvioTest::MakeFilterGraph(source, sourceW, sourceW, sourceH, 0);
                    ASSERT_GE(chroma, 0);
                    ASSERT_GE(to, 0);
                    ASSERT_GE(from, 0);
                    ASSERT_GT(GetGraphRecord(to, 0)->DrawTileCount, 1);
                    ASSERT_EQ(GetGraphRecord(from, 0)->DrawTileCount > 1, !smallSource);
                    EXPECT_EQ(row.Run(from, to, w, h), 0);
                    got = RuvioTest::ReadFilterGraph(to);
                    EXPECT_EQ(FilterShaderLoaded<TypeParam>(row.D3D9Shader, row.D3D11Shader), row.OnDevice != 0)
                        << (row.OnDevice ? "the run left the device" : "the run stayed on the device");
                    EXPECT_LE(LargestFilterWorkTexture<TypeParam>(), LIMIT);
                    if (!inPlace) DeleteHandle(from);
                    DeleteHandle(to);
                }
                int to = RuvioTest::MakeFilterGraph(before, w, w, h, drawable);
                int from = inPlace ? to : RuvioTest::MakeFilterGraph(source, sourceW, sourceW, sourceH, 0);
                ASSERT_GE(to, 0);
                ASSERT_GE(from, 0);
                ASSERT_EQ(GetGraphRecord(to, 0)->DrawTileCount, 1);
                EXPECT_EQ(row.Run(from, to, w, h), 0);
                Pixels expected = RuvioTest::ReadFilterGraph(to);
                EXPECT_NE(expected, before);
                int tolerance = row.Tolerance > 1 ? row.Tolerance : 1;
                EXPECT_LE(RuvioTest::WorstChannelDifference(got, expected), tolerance);
                if (!inPlace) DeleteHandle(from);
                DeleteHandle(to);
                DeleteHandle(chroma);
            }
    }
}

template <class DEVICE>
int GetFilterWorkTexture(int width, int height) {
    return DEVICE::Direct3D9 ? D3D9GetFilterWorkTexture(0, width, height, 0)
                             : D3D11GetFilterWorkTexture(0, width, height, 0);
}

// A work texture is one texture of the device: a size over the device's largest, lowered or
// real, is refused without asking the device.
TYPED_TEST(GraphicsDevices, WorkTexturesOverTheDeviceLimitAreRefused) {
    ReleaseFilterWorkTextures<TypeParam>();
    {
        TextureLimit limit(16);
        EXPECT_EQ(GetFilterWorkTexture<TypeParam>(17, 3), -1);
        EXPECT_EQ(GetFilterWorkTexture<TypeParam>(3, 17), -1);
        EXPECT_EQ(LargestFilterWorkTexture<TypeParam>(), 0);
        int work = GetFilterWorkTexture<TypeParam>(16, 9);
        ASSERT_GE(work, 0);
        EXPECT_EQ(GetGraphRecord(work, 0)->DrawTileCount, 1);
        EXPECT_EQ(LargestFilterWorkTexture<TypeParam>(), 16);
    }
    EXPECT_EQ(GetFilterWorkTexture<TypeParam>(40000, 1), -1);
    EXPECT_EQ(LargestFilterWorkTexture<TypeParam>(), 16);
    ReleaseFilterWorkTextures<TypeParam>();
}

// YUV without a chroma graph has no software form: where its work textures would exceed the
// device's largest texture the run is refused and leaves the destination as it was.
TYPED_TEST(GraphicsDevices, YuvWithoutChromaNeedingWorkTexturesOverTheDeviceLimitIsRefused) {
    const int w = 30, h = 13;
    TextureLimit limit(16);
    ReleaseFilterWorkTextures<TypeParam>();
    Pixels before = RuvioTest::RandomFilterPixels(35, w * h);
    int from = RuvioTest::MakeFilterGraph(RuvioTest::RandomFilterPixels(36, w * h), w, w, h, 0);
    int to = RuvioTest::MakeFilterGraph(before, w, w, h, 1);
    ASSERT_GE(from, 0);
    ASSERT_GE(to, 0);
    EXPECT_EQ(ApplyGraphFilterRectToGraph(from, to, 2, 1, w - 1, h, 1, 0, 12), -1);
    EXPECT_EQ(RuvioTest::ReadFilterGraph(to), before);
    EXPECT_LE(LargestFilterWorkTexture<TypeParam>(), 16);
    DeleteHandle(from);
    DeleteHandle(to);
}

// ---------------------------------------------------------------- front-screen timer

// Keeps the main window active for a test: the front-screen timer presents only for an active
// window, and a window of a test program under a busy virtual screen may not have become one.
class ActiveWindow {
public:
    ActiveWindow() : saved(GetWinState()->active) { GetWinState()->active = 1; }
    ~ActiveWindow() { GetWinState()->active = saved; }

private:
    int saved;
};

// Takes the engine's messages as they come until the front-screen timer has presented `wanted`
// times more, within a generous minute; answers how many times it presented.
int PumpUntilTimerPresents(int wanted) {
    int first = WinGetFrontScreenTimerPresentCount();
    DWORD began = GetTickCount();
    while (WinGetFrontScreenTimerPresentCount() - first < wanted && GetTickCount() - began < 60000) {
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 1000, QS_ALLINPUT);
        if (PumpMessages() != 0) break;
    }
    return WinGetFrontScreenTimerPresentCount() - first;
}

// A program that draws on the front screen and never flips has its picture presented by the
// timer, again and again.
TYPED_TEST(GraphicsDevices, FrontScreenDrawnWithoutFlipsIsPresentedByTheTimer) {
    ActiveWindow active;
    ASSERT_EQ(DrawFilledRectangle(4, 4, 20, 20, 0xFF0000), 0);
    EXPECT_EQ(PumpUntilTimerPresents(3), 3);
}

// A program that flips every frame shows the front screen with its flips: each flip starts the
// timer's period again, so the timer presents only after a frame that took longer than its
// period. A timer present within a frame that came sooner (on a busy machine a frame may not) is
// the same picture shown once more, which holds the next frame on the device.
TYPED_TEST(GraphicsDevices, FlipsEveryFrameLeaveTheTimerNothingToPresent) {
    ActiveWindow active;
    const uint64_t QUICK_FRAME_US = 24000;  // well inside the timer's 32 ms
    ASSERT_EQ(FlipScreen(), 0);
    uint64_t previous = GetMicrosecondCount(0);
    int quickFrames = 0, timerPresentsInQuickFrames = 0;
    for (int frame = 0; frame < 180; ++frame) {
        int before = WinGetFrontScreenTimerPresentCount();
        ASSERT_EQ(PumpMessages(), 0);
        ASSERT_EQ(ClearScreen(nullptr), 0);
        ASSERT_EQ(DrawFilledRectangle(frame % 40, 4, frame % 40 + 8, 12, 0x00FF00), 0);
        ASSERT_EQ(FlipScreen(), 0);
        uint64_t now = GetMicrosecondCount(0);
        if (now - previous < QUICK_FRAME_US) {
            ++quickFrames;
            timerPresentsInQuickFrames += WinGetFrontScreenTimerPresentCount() - before;
        }
        previous = now;
    }
    EXPECT_EQ(timerPresentsInQuickFrames, 0) << "over " << quickFrames << " frames shorter than 24 ms";
}

}  // namespace
