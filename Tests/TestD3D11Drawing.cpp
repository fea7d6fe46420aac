// The engine's 2D drawing on the whole Direct3D 11 backend with its built-in shaders, compared
// with the software rasterizer's picture of the same scene.
#include "D3D11TestDevice.h"
#include "EngineTestSupport.h"
#include "RvFont.h"
#include "RvGraphics.h"
#include "RvGraphicsD3D11Internal.h"
#include "RvHandle.h"
#include "RvSystemWin.h"
#include "RvWindow.h"
#include "TestSupport.h"

#include <gtest/gtest.h>
#include <png.h>
#include <windows.h>

#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

// RUVIO_TEST_NEEDS_WINDOW
// RUVIO_TEST_DRAWS_ON_DEVICE

using namespace Ruvio;
using RuvioTest::StartDirect3D11;
using RuvioTest::StopDirect3D11;

namespace {

const int W = 64, H = 48;

// A 6 x 4 picture: opaque colours, a half-transparent row and a clear corner.
std::vector<uint32_t> PicturePixels() {
    std::vector<uint32_t> p(6 * 4);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 6; ++x)
            p[y * 6 + x] = 0xFF000000u | (uint32_t)(x * 40) << 16 | (uint32_t)(y * 60) << 8 | 0x30;
    for (int x = 0; x < 6; ++x) p[6 + x] = 0x80FF0000u;
    p[0] = 0x00000000;
    return p;
}

int MakePicture(std::vector<uint32_t> &pixels) {
    IMAGE_BUFFER image = {};
    InitArgb8ColorFormat(&image.Format);
    image.Width = 6;
    image.Height = 4;
    image.Pitch = 6 * 4;
    image.Pixels = pixels.data();
    return CreateGraphFromImages(&image, nullptr, 0, 0);
}

std::vector<uint32_t> ReadScreen() { return RuvioTest::ReadDrawScreen(W, H); }

// Draws a scene on whichever path runs and reads it back.
std::vector<uint32_t> DrawScene(const std::function<void(int graph)> &scene) {
    std::vector<uint32_t> pixels = PicturePixels();
    int graph = MakePicture(pixels);
    EXPECT_NE(graph, -1);
    SetDrawBlend(BLEND_MODE_NONE, 255);
    SetDrawBrightRGB(255, 255, 255);
    ClearScreen(nullptr);
    scene(graph);
    FlushDrawBatches();
    std::vector<uint32_t> screen = ReadScreen();
    DeleteHandle(graph);
    SetDrawBlend(BLEND_MODE_NONE, 255);
    SetDrawBrightRGB(255, 255, 255);
    return screen;
}

bool Near(uint32_t a, uint32_t b, int tolerance) {
    for (int shift = 0; shift < 24; shift += 8) {
        int ca = (a >> shift) & 0xFF, cb = (b >> shift) & 0xFF;
        if (std::abs(ca - cb) > tolerance) return false;
    }
    return true;
}

// Pixels of one picture that have no match in the other within the colour tolerance, at the
// same place or, with reach 1, at a neighbouring one (resampled pictures may put a texel edge one
// pixel over).
int CountOneWay(const std::vector<uint32_t> &a, const std::vector<uint32_t> &b, int tolerance,
                int reach, int *firstAt) {
    int count = 0;
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            bool found = false;
            for (int dy = -reach; dy <= reach && !found; ++dy)
                for (int dx = -reach; dx <= reach && !found; ++dx) {
                    int nx = x + dx, ny = y + dy;
                    if (nx < 0 || ny < 0 || nx >= W || ny >= H) continue;
                    found = Near(a[ny * W + nx], b[y * W + x], tolerance);
                }
            if (found) continue;
            if (*firstAt < 0) *firstAt = y * W + x;
            ++count;
        }
    return count;
}

int CountDifferences(const std::vector<uint32_t> &a, const std::vector<uint32_t> &b,
                     int tolerance, int reach, int *firstAt) {
    *firstAt = -1;
    return CountOneWay(a, b, tolerance, reach, firstAt) + CountOneWay(b, a, tolerance, reach, firstAt);
}

// The engine on the software path for the whole program; each suite brings Direct3D 11 up once
// for its tests.
class EngineEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        SetUseHardwareRendering(0);
        ChangeWindowMode(1);
        SetUseHardwareRendering(0);
        SetScreenMode(W, H, 32, 60);
        InitEngine();
    }
    void TearDown() override {
        EndEngine();
        SetUseHardwareRendering(1);
    }
};
::testing::Environment *const engineEnvironment = ::testing::AddGlobalTestEnvironment(new EngineEnvironment);

// Ends a suite's device: the engine is back on the software path with no object left behind.
void EndSuiteDevice(bool started) {
    if (!started) return;
    StopDirect3D11();
    EXPECT_EQ(D3D11GetLiveObjectTotal(), 0) << "objects left behind";
}

// The tests of bringing the device up, presenting and rebuilding start and end a device each.
class D3D11Drawing : public ::testing::Test {};

TEST_F(D3D11Drawing, BringUpWithTheBuiltInShadersSucceedsAndEndsClean) {
    ASSERT_EQ(StartDirect3D11(), 0);
    EXPECT_EQ(D3D11IsDeviceValid(), 1);
    EXPECT_EQ(CurrentDrawState.Hardware, 1);
    EXPECT_EQ(CurrentDrawState.ShadersAvailable, 1);
    EXPECT_NE(D3D11Shaders.VertexShaders[1], nullptr);
    EXPECT_NE(D3D11Shaders.Layouts[1], nullptr);
    EXPECT_NE(D3D11Shaders.TransferPS, nullptr);
    StopDirect3D11();
    EXPECT_EQ(D3D11GetLiveObjectTotal(), 0);
}

// A pixel of the screen at a point of the window (the client area's, or the whole window's).
COLORREF ScreenPixelOfWindow(int x, int y, bool client) {
    POINT point = {x, y};
    if (client) {
        ClientToScreen(WinGetMainWindow(), &point);
    } else {
        RECT window = {};
        GetWindowRect(WinGetMainWindow(), &window);
        point.x += window.left, point.y += window.top;
    }
    HDC screen = GetDC(nullptr);
    COLORREF shown = GetPixel(screen, point.x, point.y);
    ReleaseDC(nullptr, screen);
    return shown;
}

// The pixel as the screen shows it once the window has been serviced until it is as wanted, for
// two seconds at most; what it then shows.
COLORREF ShownPixel(int x, int y, const std::function<bool(COLORREF)> &wanted, bool client = true) {
    COLORREF shown = CLR_INVALID;
    for (int i = 0; i < 200; ++i) {
        PumpMessages();
        shown = ScreenPixelOfWindow(x, y, client);
        if (wanted(shown)) break;
        Sleep(10);
    }
    return shown;
}

COLORREF ShownPixel(int x, int y, COLORREF expected) {
    return ShownPixel(x, y, [&](COLORREF shown) { return shown == expected; });
}

// Each flip puts the frame drawn since the last one on the screen.
TEST_F(D3D11Drawing, FlipPresentsTheFrame) {
    ASSERT_EQ(StartDirect3D11(), 0);
    for (COLORREF colour : {RGB(255, 0, 0), RGB(0, 0, 255)}) {
        SCOPED_TRACE(testing::Message() << "colour " << std::hex << colour);
        ClearScreen(nullptr);
        DrawFilledRectangle(0, 0, 10, 10, MakeScreenColor(GetRValue(colour), GetGValue(colour), GetBValue(colour)));
        EXPECT_EQ(FlipScreen(), 0);
        EXPECT_EQ(D3D11Batch.Count, 0);
        EXPECT_EQ(ShownPixel(5, 5, colour), colour);
        EXPECT_EQ(ShownPixel(30, 30, RGB(0, 0, 0)), RGB(0, 0, 0));
    }
    StopDirect3D11();
    EXPECT_EQ(D3D11GetLiveObjectTotal(), 0);
}

// A texture of the sub back buffer's kind with its render-target view, standing for a window's
// buffer.
struct WINDOW_BUFFER {
    D3D11_SWAP_CHAIN_SLOT Slot = {};
    ID3D11RenderTargetView *Target = nullptr;

    WINDOW_BUFFER(int width, int height) {
        D3D11Texture2D_GetDesc(D3D11Dev.SubBackBuffer, &Slot.BufferDesc);
        Slot.BufferDesc.Width = (UINT)width;
        Slot.BufferDesc.Height = (UINT)height;
        if (SUCCEEDED(D3D11Device_CreateTexture2D(&Slot.BufferDesc, nullptr, &Slot.Buffer)))
            D3D11Device_CreateRenderTargetView(Slot.Buffer, nullptr, &Target);
    }
    ~WINDOW_BUFFER() {
        if (Target != nullptr) D3D11RenderTargetView_Release(Target);
        if (Slot.Buffer != nullptr) D3D11Texture2D_Release(Slot.Buffer);
    }
    // Every pixel, alpha included.
    std::vector<uint32_t> Pixels() const {
        D3D11_READBACK readback = {};
        IMAGE_BUFFER image = {};
        std::vector<uint32_t> out;
        if (D3D11ReadRenderTarget(Slot.Buffer, nullptr, nullptr, &image, &readback) != 0) return out;
        for (int y = 0; y < image.Height; ++y)
            for (int x = 0; x < image.Width; ++x)
                out.push_back(static_cast<const uint32_t *>(
                    static_cast<const void *>(static_cast<const uint8_t *>(image.Pixels) + y * image.Pitch))[x]);
        D3D11ReleaseReadback(&readback);
        return out;
    }
};

// Shown at its own size, the screen reaches the window's buffer as a copy that holds exactly what
// the scaled draw gives, alpha included, with the vertices still queued drawn first; other sizes
// and places are left to the draw.
TEST_F(D3D11Drawing, UnscaledPresentCopiesWhatTheDrawWouldShow) {
    ASSERT_EQ(StartDirect3D11(), 0);
    ASSERT_EQ(D3D11CreateSubBackBuffer(), 0);
    int w = D3D11Dev.SubBackBufferWidth, h = D3D11Dev.SubBackBufferHeight;
    {
        std::vector<uint32_t> pixels = PicturePixels();
        int graph = MakePicture(pixels);
        ClearScreen(nullptr);
        DrawFilledRectangle(0, 0, w, h, MakeScreenColor(20, 40, 60));
        SetDrawBlend(BLEND_MODE_ALPHA, 128);
        DrawGraphStretched(3, 5, w - 10, h - 6, graph, 1);
        SetDrawBlend(BLEND_MODE_NONE, 255);
        DrawGraphAt(w - 8, 2, graph, 1);
        EXPECT_GT(D3D11Batch.Count, 0);

        WINDOW_BUFFER copied(w, h), drawn(w, h);
        ASSERT_NE(copied.Target, nullptr);
        ASSERT_NE(drawn.Target, nullptr);
        RECT whole = {0, 0, w, h};
        EXPECT_TRUE(D3D11CopySubBackBufferUnscaled(copied.Slot, whole, whole));
        EXPECT_EQ(D3D11Batch.Count, 0);
        ASSERT_EQ(D3D11StretchTexture(D3D11Dev.SubBackBuffer, D3D11Dev.SubBackBufferView, &whole,
                                      drawn.Slot.Buffer, drawn.Target, &whole, 1, 0, nullptr, nullptr,
                                      nullptr, nullptr, nullptr, nullptr),
                  0);
        std::vector<uint32_t> a = copied.Pixels(), b = drawn.Pixels();
        ASSERT_EQ(a.size(), (size_t)(w * h));
        EXPECT_EQ(a, b);
        EXPECT_NE(a[0], a[(h / 2) * w + w / 2]);

        RECT half = {0, 0, w / 2, h / 2}, shifted = {4, 0, w + 4, h}, inner = {2, 2, w - 2, h - 2};
        EXPECT_FALSE(D3D11CopySubBackBufferUnscaled(copied.Slot, whole, half));
        EXPECT_FALSE(D3D11CopySubBackBufferUnscaled(copied.Slot, whole, shifted));
        EXPECT_TRUE(D3D11CopySubBackBufferUnscaled(copied.Slot, inner, inner));
        WINDOW_BUFFER small(w / 2, h / 2);
        EXPECT_FALSE(D3D11CopySubBackBufferUnscaled(small.Slot, whole, whole));
        DeleteHandle(graph);
    }
    EXPECT_EQ(FlipScreen(), 0);
    StopDirect3D11();
    EXPECT_EQ(D3D11GetLiveObjectTotal(), 0);
}

// A layered main window gets each flipped frame through the window layer, not the swap chain.
TEST_F(D3D11Drawing, LayeredWindowShowsTheFlippedFrame) {
    ASSERT_EQ(StartDirect3D11(), 0);
    ASSERT_EQ(SetLayeredWindowMode(LAYERED_WINDOW_COLOR_KEY, 0x000000), 0);
    ClearScreen(nullptr);
    DrawFilledRectangle(0, 0, W, H, MakeScreenColor(255, 0, 0));
    EXPECT_EQ(FlipScreen(), 0);
    auto red = [](COLORREF shown) { return GetRValue(shown) > 200 && GetGValue(shown) + GetBValue(shown) < 40; };
    COLORREF shown = ShownPixel(W / 2, H / 2, red, false);
    RECT window = {};
    GetWindowRect(WinGetMainWindow(), &window);
    EXPECT_EQ(window.right - window.left, W) << "the window takes the frame's size";
    EXPECT_GT(GetRValue(shown), 200);
    EXPECT_LT(GetGValue(shown) + GetBValue(shown), 40);
    SetLayeredWindowMode(LAYERED_WINDOW_OFF, 0);
    StopDirect3D11();
    EXPECT_EQ(D3D11GetLiveObjectTotal(), 0);
}

// A PNG file of the picture, for graphs that are reloaded from their file.
std::wstring WritePicturePng() {
    std::vector<uint32_t> argb = PicturePixels();
    png_image image = {};
    image.version = PNG_IMAGE_VERSION;
    image.width = 6;
    image.height = 4;
    image.format = PNG_FORMAT_BGRA;
    png_alloc_size_t size = 0;
    png_image_write_to_memory(&image, nullptr, &size, 0, argb.data(), 0, nullptr);
    std::vector<uint8_t> bytes(size);
    png_image_write_to_memory(&image, bytes.data(), &size, 0, argb.data(), 0, nullptr);
    std::wstring path = RuvioTest::TestDir() + L"\\picture.png";
    RuvioTest::WriteWholeFile(path, bytes.data(), size);
    return path;
}

TEST_F(D3D11Drawing, RebuildBringsGraphsAndStateBack) {
    std::wstring path = WritePicturePng();
    ASSERT_EQ(StartDirect3D11(), 0);
    int graph = LoadGraphFileWide(path.c_str(), 0, 0, 0);
    ASSERT_NE(graph, -1);
    auto scene = [&] {
        ClearScreen(nullptr);
        DrawFilledRectangle(0, 0, W, H, MakeScreenColor(0, 0, 255));
        SetDrawBlend(BLEND_MODE_ALPHA, 160);
        DrawGraphAt(2, 2, graph, 1);
        SetDrawBlend(BLEND_MODE_NONE, 255);
        DrawFormattedText(2, 20, MakeScreenColor(255, 255, 255), "Go");
        FlushDrawBatches();
        return ReadScreen();
    };
    std::vector<uint32_t> before = scene();
    ASSERT_EQ(RebuildGraphicsDevice(), 0);
    EXPECT_EQ(D3D11IsDeviceValid(), 1);
    std::vector<uint32_t> after = scene();
    int first = -1;
    EXPECT_EQ(CountDifferences(before, after, 0, 0, &first), 0)
        << "first at (" << first % W << ", " << first / W << ")";
    DeleteHandle(graph);
    StopDirect3D11();
    EXPECT_EQ(D3D11GetLiveObjectTotal(), 0);
}

// ---------------------------------------------------------------- pictures against the software path

// A scene drawn on the software path and on Direct3D 11, whose pictures must agree within the
// colour tolerance, at the same pixel or, with reach 1, at a neighbouring one.
struct PICTURE_SCENE {
    const char *Name;
    void (*Draw)(int graph);
    int Tolerance, Reach;
};

const PICTURE_SCENE PICTURE_SCENES[] = {
    {"ClearAndFilledRectangles", [](int) {
        DrawFilledRectangle(4, 4, 20, 12, MakeScreenColor(255, 0, 0));
        DrawFilledRectangle(30, 20, 10, 40, MakeScreenColor(10, 200, 30));
        DrawRectangleOutline(40, 5, 60, 30, MakeScreenColor(255, 255, 255));
     }, 0, 0},
    {"PicturesWithAndWithoutTransparency", [](int graph) {
        DrawFilledRectangle(0, 0, W, H, MakeScreenColor(0, 0, 255));
        DrawGraphAt(2, 2, graph, 0);
        DrawGraphAt(20, 2, graph, 1);
        DrawGraphAt(60, 45, graph, 1);
        DrawGraphAt(-3, 30, graph, 1);
     }, 2, 0},
    {"BlendModesAndBrightness", [](int graph) {
        DrawFilledRectangle(0, 0, W, H, MakeScreenColor(40, 80, 120));
        SetDrawBlend(BLEND_MODE_ALPHA, 128);
        DrawGraphAt(2, 2, graph, 1);
        DrawFilledRectangle(10, 20, 30, 30, MakeScreenColor(255, 255, 0));
        SetDrawBlend(BLEND_MODE_ADD, 200);
        DrawGraphAt(30, 2, graph, 1);
        SetDrawBlend(BLEND_MODE_NONE, 255);
        SetDrawBrightRGB(128, 255, 64);
        DrawGraphAt(40, 30, graph, 1);
     }, 3, 0},
    {"StretchedPictures", [](int graph) {
        DrawGraphStretched(4, 4, 28, 20, graph, 1);
        DrawGraphStretched(40, 10, 52, 43, graph, 1);
        DrawGraphStretched(20, 30, 33, 47, graph, 1);
     }, 3, 1},
    {"TextThroughTheDefaultFont", [](int) {
        DrawFilledRectangle(0, 0, W, H, MakeScreenColor(20, 40, 60));
        DrawFormattedText(2, 2, MakeScreenColor(255, 255, 255), "Score %d", 42);
        DrawFormattedText(2, 24, MakeScreenColor(255, 200, 0), "AB");
     }, 8, 1},
    {"DrawingIntoAGraphAndShowingIt", [](int graph) {
        GRAPH_CREATE_PARAMS params;
        InitDrawableGraphCreateParams(&params, 32, 0);
        int target = CreateBlankGraph(&params, 32, 16, 0, 0, 0, 0, 0);
        ASSERT_NE(target, -1);
        ASSERT_EQ(SelectDrawScreen(target), 0);
        DrawFilledRectangle(0, 0, 32, 16, MakeScreenColor(200, 100, 50));
        DrawGraphAt(4, 4, graph, 1);
        DrawFilledRectangle(20, 2, 30, 14, MakeScreenColor(0, 255, 0));
        ASSERT_EQ(SelectDrawScreen(DRAW_SCREEN_FRONT), 0);
        DrawGraphAt(10, 10, target, 0);
        DrawGraphStretched(0, 30, 64, 46, target, 0);
        FlushDrawBatches();
        DeleteHandle(target);
     }, 3, 1},
    {"RotatedPictures", [](int graph) {
        DrawGraphRotated(12, 12, 1.0, 0.0, graph, 1, 0);
        DrawGraphRotated(40, 12, 2.0, 3.14159265358979 / 2, graph, 1, 0);
     }, 3, 1},
    {"Circles", [](int) {
        DrawCircleShape(16, 16, 10, MakeScreenColor(255, 255, 0), 1, 1);
        DrawCircleShape(44, 16, 10, MakeScreenColor(0, 255, 255), 0, 1);
        DrawCircleShape(30, 36, 9, MakeScreenColor(255, 0, 255), 0, 3);
     }, 0, 1},
    // One cell of the screen per blend mode that both paths draw (the software rasterizer draws
    // nothing in the others): a picture and a rectangle over a two-tone ground. Multiply takes the
    // rectangle alone, since the two paths weigh a picture's partly transparent texels differently
    // in that mode.
    {"EveryBlendModeGivesTheSoftwarePicture", [](int graph) {
        static const int modes[] = {BLEND_MODE_NONE, BLEND_MODE_ALPHA, BLEND_MODE_ADD,
                                    BLEND_MODE_SUBTRACT, BLEND_MODE_MULTIPLY,
                                    BLEND_MODE_ALPHA_INVERTED_SOURCE, BLEND_MODE_MULTIPLY_ALPHA};
        DrawFilledRectangle(0, 0, W, H / 2, MakeScreenColor(40, 160, 220));
        DrawFilledRectangle(0, H / 2, W, H, MakeScreenColor(200, 90, 30));
        int cell = 0;
        for (int mode : modes) {
            int x = cell % 4 * 16, y = cell / 4 * 24;
            for (int parameter : {255, 96}) {
                SetDrawBlend(mode, parameter);
                if (mode != BLEND_MODE_MULTIPLY) DrawGraphAt(x + 1, y + 1, graph, 1);
                DrawFilledRectangle(x + 2, y + 7, x + 10, y + 11, MakeScreenColor(250, 240, 10));
                y += 12;
            }
            ++cell;
        }
        SetDrawBlend(BLEND_MODE_NONE, 255);
     }, 3, 0},
    {"MirrorsRegionsAndQuads", [](int graph) {
        DrawFilledRectangle(0, 0, W, H, MakeScreenColor(30, 30, 60));
        DrawGraphMirrored(2, 2, graph, 1);
        DrawGraphRegion(12, 2, 1, 1, 4, 3, graph, 1, 0);
        DrawGraphRegion(20, 2, 1, 1, 4, 3, graph, 1, 1);
        // The opaque rows: the software path draws a quad as two triangles that both cover
        // their shared edge, which shows only where a texel is partly transparent.
        int opaque = CreateDerivedGraph(0, 2, 6, 2, graph);
        ASSERT_NE(opaque, -1);
        DrawGraphQuadF(30.0f, 2.0f, 54.0f, 6.0f, 50.0f, 22.0f, 26.0f, 18.0f, opaque, 1);
        DeleteHandle(opaque);
     }, 3, 1},
};

// Every scene is drawn on the software path first; then Direct3D 11 comes up once and draws them
// one test each.
class D3D11Pictures : public ::testing::TestWithParam<size_t> {
protected:
    static void SetUpTestSuite() {
        DrawnInSoftware = CurrentDrawState.Hardware == 0;
        for (const PICTURE_SCENE &scene : PICTURE_SCENES) {
            SCOPED_TRACE(scene.Name);
            Software.push_back(DrawScene(scene.Draw));
        }
        DeviceStarted = StartDirect3D11() == 0;
    }
    static void TearDownTestSuite() {
        EndSuiteDevice(DeviceStarted);
        Software.clear();
    }
    static bool DrawnInSoftware, DeviceStarted;
    static std::vector<std::vector<uint32_t>> Software;
};
bool D3D11Pictures::DrawnInSoftware = false, D3D11Pictures::DeviceStarted = false;
std::vector<std::vector<uint32_t>> D3D11Pictures::Software;

TEST_P(D3D11Pictures, MatchTheSoftwarePath) {
    ASSERT_TRUE(DrawnInSoftware) << "the engine was not on the software path";
    ASSERT_TRUE(DeviceStarted);
    ASSERT_EQ(CurrentDrawState.Hardware, 1);
    const PICTURE_SCENE &scene = PICTURE_SCENES[GetParam()];
    const std::vector<uint32_t> &soft = Software[GetParam()];
    std::vector<uint32_t> hard = DrawScene(scene.Draw);
    int first = -1;
    int differences = CountDifferences(soft, hard, scene.Tolerance, scene.Reach, &first);
    if (differences != 0 && getenv("RUVIO_DUMP_PICTURES") != nullptr)
        for (int y = 0; y < H; ++y) {
            for (int x = 0; x < W; ++x)
                printf("%c%c", soft[y * W + x] == soft[0] ? '.' : '#', hard[y * W + x] == hard[0] ? '.' : '#');
            printf("\n");
        }
    EXPECT_EQ(differences, 0) << "first at (" << first % W << ", " << first / W << "): software " << std::hex
                              << soft[first < 0 ? 0 : first] << ", Direct3D 11 " << hard[first < 0 ? 0 : first];
}

INSTANTIATE_TEST_SUITE_P(Scenes, D3D11Pictures, ::testing::Range<size_t>(0, std::size(PICTURE_SCENES)),
                         [](const ::testing::TestParamInfo<size_t> &info) {
                             return std::string(PICTURE_SCENES[info.param].Name);
                         });

}  // namespace
