// The graphics core on the software path: start-up, draw state, graphs from real PNG files,
// the 2D draw calls read back from the screen, camera matrices and the frame pacing.
#include "LogCapture.h"
#include "RvGraphics.h"
#include "RvHandle.h"
#include "RvMask.h"
#include "RvSystemWin.h"
#include "RvWindow.h"
#include "EngineTestSupport.h"
#include "TestSupport.h"

#include <gtest/gtest.h>
#include <unknwn.h>
#include <windows.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

// RUVIO_TEST_NEEDS_WINDOW

using namespace Ruvio;

namespace {

// Pixels are 0xAARRGGBB with alpha in the top byte, so CLEAR is transparent black. Screen
// readbacks are compared without that byte: a RED pixel is expected as 0xFF0000.
const uint32_t RED = 0xFFFF0000, GREEN = 0xFF00FF00, BLUE = 0xFF0000FF, WHITE = 0xFFFFFFFF;
const uint32_t CLEAR = 0x00000000;

// A 4 x 2 picture: red, green, blue, white on top; a transparent pixel and three reds below.
std::wstring WriteSmallPicture() {
    // The list runs row by row, so pixel (x, y) is entry y * 4 + x and the transparent one is (0,
    // 1). Each call writes small.png afresh, so a test that replaced the file does not disturb the
    // next one.
    return RuvioTest::WritePngFile("small.png", 4, 2, {RED, GREEN, BLUE, WHITE, CLEAR, RED, RED, RED});
}

std::vector<uint8_t> FileBytes(const std::wstring &path) {
    return RuvioTest::ReadWholeFile(path);
}

// The mask drops the alpha byte. It also turns the -1 that ReadScreenPixel gives outside the
// screen into 0xFFFFFF, which looks like white, so the out-of-range checks call ReadScreenPixel
// directly.
uint32_t ScreenRgb(int x, int y) { return (uint32_t)ReadScreenPixel(x, y) & 0xFFFFFF; }

class GraphicsCore : public ::testing::Test {
protected:
    // Graphics starts with the engine, in a small window, once for all these tests; each test
    // then gets freshly restarted graphics in that mode.
    static void SetUpTestSuite() {
        // These checks are of the software path.
        SetUseHardwareRendering(0);
        ChangeWindowMode(1);
        // The choice of path has to be made before InitEngine, because a running engine refuses
        // the call with -1.
        SetUseHardwareRendering(0);
        SetScreenMode(64, 48, 32, 60);
        InitEngine();
    }
    // The engine ends first, since the rendering path can only be switched while it is not
    // running. Hardware rendering is then on again for whatever runs next.
    static void TearDownTestSuite() {
        EndEngine();
        SetUseHardwareRendering(1);
    }
    // Runs before each test. A failed ASSERT here skips the test body, so no test draws without a
    // started engine.
    void SetUp() override {
        ASSERT_EQ(IsEngineInitialised(), 1);
        // Even a change to the same 64 x 48 mode restarts graphics, which drops the graphs and
        // settings of the test before. Tests may therefore leave graphs undeleted, and some count
        // on an empty handle table.
        ASSERT_EQ(ChangeScreenMode(64, 48, 32, 1, 60), 0);
        ASSERT_EQ(SelectDrawScreen(DRAW_SCREEN_FRONT), 0);
        // One test sets this flag by hand, so it is checked here before any test relies on the
        // software path.
        ASSERT_EQ(CurrentDrawState.Hardware, 0);
    }
};

// ---------------------------------------------------------------- start-up and settings

TEST(GraphicsSettings, ScreenModeBeforeStartUp) {
    // The rows run in order and share state. StoredBits after a refused call is what the earlier
    // row left: a depth of 0 is stored as 16, and the refused 24 then still reads back 16.
    struct Row {
        int Width, Height, Bits, Rate, Result, StoredBits;
    } rows[] = {
        {640, 480, 0, 60, 0, 16}, {640, 480, 24, 0, -1, 16}, {0, 480, 32, 60, -1, 16},
        {640, 480, 32, 60, 0, 32}, {800, 600, 8, 0, 0, 8},
    };
    for (const Row &r : rows) {
        EXPECT_EQ(SetScreenMode(r.Width, r.Height, r.Bits, r.Rate), r.Result) << r.Bits;
        EXPECT_EQ(GetScreenColorBits(), r.StoredBits) << r.Bits;
    }
    // Before start-up there is no screen to select or flip. SetScreenMode merely stores its values
    // at this stage, whereas with the engine running it restarts graphics at once.
    EXPECT_EQ(SelectDrawScreen(DRAW_SCREEN_BACK), -1);
    EXPECT_EQ(FlipScreen(), -1);
}

TEST_F(GraphicsCore, StartsOnTheSoftwarePathWithDefaults) {
    const DRAW_SETTINGS &s = CurrentDrawState.Settings;
    EXPECT_EQ(GRAPHICS_API, GRAPHICS_API_NONE);
    EXPECT_EQ(GetCurrentDrawScreen(), DRAW_SCREEN_FRONT);
    EXPECT_EQ(s.DrawArea.right, 64);
    EXPECT_EQ(s.DrawArea.bottom, 48);
    EXPECT_EQ(s.BlendMode, BLEND_MODE_NONE);
    // Brightness is held to 0..255 per channel, so the sum reaches 765 only when all three are at
    // full.
    EXPECT_EQ(s.DrawBright.Red + s.DrawBright.Green + s.DrawBright.Blue, 3 * 255);
    EXPECT_EQ(s.FogEnable, 0);
    EXPECT_EQ(s.FogEnd, 1500.0f);
    EXPECT_EQ(s.LightCount, 1);
    // The path is fixed while the engine runs, so asking for hardware now is refused.
    EXPECT_EQ(SetUseHardwareRendering(1), -1);
}

// Leaves a graph and a blend mode behind on purpose, then changes the mode and checks that neither
// survives and that the draw area follows the new size.
TEST_F(GraphicsCore, ScreenModeChangeRestartsGraphics) {
    int graph = LoadGraphFileWide(WriteSmallPicture().c_str(), 0, 0, 0);
    SetDrawBlend(BLEND_MODE_ALPHA, 100);
    ASSERT_EQ(SetScreenMode(32, 24, 32, 60), 0);
    EXPECT_EQ(CurrentDrawState.ScreenWidth, 32);
    EXPECT_EQ(CurrentDrawState.Settings.DrawArea.right, 32);
    EXPECT_EQ(CurrentDrawState.Settings.BlendMode, BLEND_MODE_NONE);
    EXPECT_EQ(DrawGraphAt(0, 0, graph, 0), -1);  // graphs go with the old mode
    // A depth of 24 is refused on a running engine too. The clear and flip after it show that the
    // refusal left the 32 x 24 screen usable.
    EXPECT_EQ(SetScreenMode(32, 24, 24, 60), -1);
    ClearScreen(nullptr);
    EXPECT_EQ(FlipScreen(), 0);
}

// Graphics switched off for the engine, in full screen, as a program started without graphics
// meets a rebuild on reactivation; both flags are back when the guard goes.
class GraphicsSwitchedOffInFullScreen {
public:
    // Sets just the two flags; the display itself is not touched here. The test puts the object in
    // its own block so the flags are back before its last checks.
    GraphicsSwitchedOffInFullScreen() {
        GetEngineInitSettings()->noGraphics = 1;
        WinSetWindowedFlag(0);
    }
    // Writes fixed values instead of saved ones, which fits because the fixture runs in a window
    // with graphics on.
    ~GraphicsSwitchedOffInFullScreen() {
        WinSetWindowedFlag(1);
        GetEngineInitSettings()->noGraphics = 0;
    }
};

DEVMODEW CurrentDisplayMode() {
    DEVMODEW mode = {};
    // EnumDisplaySettingsW needs the structure's size filled in before the call.
    mode.dmSize = sizeof(mode);
    EnumDisplaySettingsW(nullptr, ENUM_CURRENT_SETTINGS, &mode);
    return mode;
}

// The first rebuild, with graphics on, must replace the DirectDraw object. The two after it, with
// graphics off, must keep the object and may record a new mode but not switch the display to it.
TEST_F(GraphicsCore, RebuildWithGraphicsSwitchedOffKeepsDirectDrawAndTheDisplayMode) {
    // The test's own reference keeps each object (and ddraw.dll) alive, so an object made again
    // cannot take the old one's address.
    HMODULE ddraw = LoadLibraryW(L"ddraw.dll");
    ASSERT_NE(ddraw, nullptr);
    auto *first = static_cast<IUnknown *>(WinGetDirectDraw());
    ASSERT_NE(first, nullptr);
    // This extra reference lets the test ask later how many others are left.
    first->AddRef();
    EXPECT_EQ(RebuildGraphicsDevice(), 0);
    auto *rebuilt = static_cast<IUnknown *>(WinGetDirectDraw());
    EXPECT_NE(rebuilt, nullptr);
    EXPECT_NE(rebuilt, first);
    // Release returns the count that remains, so 0 means the test held the last reference. The
    // address comparison has to come before this, while the old object still exists.
    EXPECT_EQ(first->Release(), 0u);  // the rebuild let the engine's reference go
    // The rest calls through this pointer, so a failed rebuild ends the test here, after giving
    // back the library reference.
    if (rebuilt == nullptr) {
        FreeLibrary(ddraw);
        return;
    }

    // The engine holds one reference and this makes two, which is why the Release further down
    // must return 1.
    rebuilt->AddRef();
    DEVMODEW displayBefore = CurrentDisplayMode();
    RuvioTest::LogCapture log;
    struct Row {
        // Both calls ask for 800 x 600, 16 bits, 75 Hz. A row holds what should be on record
        // afterwards: the old 64 x 48 mode for 0, the requested one for 1.
        int ChangeMode, Width, Height, Bits, Rate;
    } rows[] = {{0, 64, 48, 32, 60}, {1, 800, 600, 16, 75}};  // changeMode 0 keeps the mode
    {
        // The guard lives for this block alone. Its destructor has run by the time
        // IsNoGraphicsMode and WinIsWindowed are checked below.
        GraphicsSwitchedOffInFullScreen off;
        for (const Row &r : rows) {
            EXPECT_EQ(HwRebuildDevice(r.ChangeMode, 800, 600, 16, 75), 0) << r.ChangeMode;
            EXPECT_EQ(WinGetDirectDraw(), rebuilt) << r.ChangeMode;
            int width = 0, height = 0, bits = 0, mainWidth = 0, mainHeight = 0;
            QueryScreenMode(&width, &height, &bits);
            GetMainScreenSize(&mainWidth, &mainHeight);
            EXPECT_EQ(width, r.Width) << r.ChangeMode;
            EXPECT_EQ(height, r.Height) << r.ChangeMode;
            EXPECT_EQ(mainWidth, r.Width) << r.ChangeMode;
            EXPECT_EQ(mainHeight, r.Height) << r.ChangeMode;
            EXPECT_EQ(bits, r.Bits) << r.ChangeMode;
            EXPECT_EQ(CurrentDrawState.RefreshRate, r.Rate) << r.ChangeMode;
        }
    }
    EXPECT_EQ(rebuilt->Release(), 1u);  // still the engine's
    FreeLibrary(ddraw);
    DEVMODEW displayAfter = CurrentDisplayMode();
    EXPECT_EQ(displayAfter.dmPelsWidth, displayBefore.dmPelsWidth);
    EXPECT_EQ(displayAfter.dmPelsHeight, displayBefore.dmPelsHeight);
    EXPECT_EQ(displayAfter.dmBitsPerPel, displayBefore.dmBitsPerPel);
    EXPECT_EQ(displayAfter.dmDisplayFrequency, displayBefore.dmDisplayFrequency);
    // The text announces the start of a screen mode change. It must be missing, which together
    // with the equal display modes shows that the new mode was only recorded.
    EXPECT_EQ(log.Text().find(L"画面モードの変更処理を開始します"), std::wstring::npos);
    EXPECT_EQ(IsNoGraphicsMode(), 0);
    EXPECT_EQ(WinIsWindowed(), 1);
    // The last row left 800 x 600 at 16 bits on record, so the usual mode is set again.
    EXPECT_EQ(ChangeScreenMode(64, 48, 32, 1, 60), 0);  // the software screens' size again
}

// Out-of-range values are brought to the nearest limit, and the clamped value is what gets stored
// and compared.
TEST_F(GraphicsCore, SettersClampAndSkipUnchangedValues) {
    SetDrawBlend(BLEND_MODE_ALPHA, 300);
    EXPECT_EQ(CurrentDrawState.Settings.BlendParam, 255);
    SetDrawBlend(BLEND_MODE_ALPHA, -4);
    EXPECT_EQ(CurrentDrawState.Settings.BlendParam, 0);
    // The memory image drawing keeps its own copy of the blend and brightness values, which the
    // setters must update along with the draw settings.
    EXPECT_EQ(MemImgDrawState.BlendParam, 0);
    // Cleared by hand so the next call can show whether it marks a change. The repeated -4 clamps
    // to 0, equals the stored value and must leave the flag at 0.
    CurrentDrawState.Settings.SettingsChanged = 0;
    SetDrawBlend(BLEND_MODE_ALPHA, -4);
    EXPECT_EQ(CurrentDrawState.Settings.SettingsChanged, 0);
    SetDrawBrightRGB(-1, 128, 999);
    // Red is the highest byte: -1 becomes 0x00, 128 is 0x80 and 999 becomes 0xFF, giving 0x0080FF.
    EXPECT_EQ(MemImgDrawState.DrawBright, 0x0080FF);
    SetDrawAlphaTest(2, 400);
    EXPECT_EQ(CurrentDrawState.Settings.AlphaTestRef, 255);
}

// Crossed edges are swapped, so 40,30,20,10 becomes 20,10,40,30. Edges beyond the 64 x 48 screen
// are pulled in. An area with no width is kept as given and turns drawing off.
TEST_F(GraphicsCore, DrawAreaIsNormalisedClampedAndCanSuppressDrawing) {
    struct Row {
        RECT In, Out;
        int Suppressed;
    } rows[] = {
        {{40, 30, 20, 10}, {20, 10, 40, 30}, 0},
        {{-50, -50, 1000, 1000}, {0, 0, 64, 48}, 0},
        {{5, 5, 5, 20}, {5, 5, 5, 20}, 1},
    };
    for (const Row &r : rows) {
        ASSERT_EQ(SetDrawAreaRect(r.In.left, r.In.top, r.In.right, r.In.bottom), 0);
        const RECT &a = CurrentDrawState.Settings.DrawArea;
        EXPECT_EQ(a.left, r.Out.left);
        EXPECT_EQ(a.top, r.Out.top);
        EXPECT_EQ(a.right, r.Out.right);
        EXPECT_EQ(a.bottom, r.Out.bottom);
        EXPECT_EQ(CurrentDrawState.Settings.DrawingSuppressed, r.Suppressed);
    }
    // The zero-width area of the last row is still set, so the draw below reports success yet must
    // put nothing on the screen.
    int graph = LoadGraphFileWide(WriteSmallPicture().c_str(), 0, 0, 0);
    ClearScreen(nullptr);
    EXPECT_EQ(DrawGraphAt(5, 5, graph, 0), 0);
    EXPECT_EQ(ScreenRgb(5, 5), 0u);
}

// Changes the area, the sample mode and the world matrix after the save, so each check passes only
// if the restore really wrote the saved value back.
TEST_F(GraphicsCore, DrawSettingsSurviveASaveAndRestore) {
    DRAW_SETTINGS_SNAPSHOT snapshot;
    SetDrawAreaRect(4, 5, 30, 40);
    SetDrawSampleMode(1);
    ASSERT_EQ(SaveDrawSettings(&snapshot), 0);
    SetDrawAreaRect(0, 0, 10, 10);
    SetDrawSampleMode(0);
    MAT4_D shifted;
    MakeIdentityMat4D(&shifted);
    // Row 3 of the matrix holds the translation, so this moves the world by 7 in x.
    shifted.m[3][0] = 7.0;
    SetWorldMatrixD(&shifted);
    ASSERT_EQ(RestoreDrawSettings(&snapshot), 0);
    const DRAW_SETTINGS &s = CurrentDrawState.Settings;
    EXPECT_EQ(s.DrawArea.left, 4);
    EXPECT_EQ(s.DrawArea.bottom, 40);
    EXPECT_EQ(s.DrawMode, 1);
    // The snapshot was taken before the shift, so the 7.0 must be gone again.
    EXPECT_EQ(s.World.m[3][0], snapshot.World.m[3][0]);
}

// Follows a graph through its life as draw target: selected, drawn into, swapped for one of equal
// size, drawn as a picture, and deleted while selected.
TEST_F(GraphicsCore, DrawableGraphsBecomeTheDrawScreen) {
    GRAPH_CREATE_PARAMS params;
    InitDrawableGraphCreateParams(&params, 32, 0);
    int target = CreateBlankGraph(&params, 16, 8, 0, 0, 0, 0, 0);
    int twin = CreateBlankGraph(&params, 16, 8, 0, 0, 0, 0, 0);
    ASSERT_GE(target, 0);
    // Negative numbers that name no screen are refused, and the current target stays.
    EXPECT_EQ(SelectDrawScreen(-1), -1);
    EXPECT_EQ(SelectDrawScreen(-6), -1);
    ASSERT_EQ(SelectDrawScreen(target), 0);
    // Selecting a target of another size resets the draw area to the whole of it, here 16 x 8 in
    // place of 64 x 48.
    EXPECT_EQ(CurrentDrawState.Settings.DrawArea.right, 16);
    EXPECT_EQ(CurrentDrawState.Settings.DrawArea.bottom, 8);
    ClearScreen(nullptr);
    DrawFilledRectangle(2, 2, 4, 4, MakeScreenColor(255, 0, 0));
    EXPECT_EQ(ScreenRgb(3, 3), 0xFF0000u);
    // Readback follows the selected target: x = 16 is one past the last column of the graph,
    // though the window is 64 wide.
    EXPECT_EQ(ReadScreenPixel(16, 0), -1);
    SetDrawAreaRect(1, 1, 9, 7);
    ASSERT_EQ(SelectDrawScreen(twin), 0);  // same size: the area stays
    EXPECT_EQ(CurrentDrawState.Settings.DrawArea.left, 1);
    ASSERT_EQ(SelectDrawScreen(DRAW_SCREEN_FRONT), 0);
    ClearScreen(nullptr);
    DrawGraphAt(0, 0, target, 0);
    EXPECT_EQ(ScreenRgb(3, 3), 0xFF0000u);
    // Selected again so that the deletion hits the current target. Drawing must then fall back to
    // the front screen with its full area, not stay on a deleted graph.
    SelectDrawScreen(target);
    DeleteHandle(target);
    EXPECT_EQ(GetCurrentDrawScreen(), DRAW_SCREEN_FRONT);
    EXPECT_EQ(CurrentDrawState.Settings.DrawArea.right, 64);
    // The parameters still say no alpha here; the flag changes one line later. This is therefore
    // the graph that can be selected, and alphaTarget the one that cannot.
    int withAlpha = CreateBlankGraph(&params, 4, 4, 0, 0, 0, 0, 0);
    InitDrawableGraphCreateParams(&params, 32, 1);
    int alphaTarget = CreateBlankGraph(&params, 4, 4, 0, 0, 0, 0, 0);
    EXPECT_EQ(SelectDrawScreen(withAlpha), 0);
    EXPECT_EQ(SelectDrawScreen(alphaTarget), -1);  // the rasterizer cannot draw into alpha
    EXPECT_EQ(CreateBlankGraph(&params, 0, 4, 0, 0, 0, 0, 0), -1);
}

// ---------------------------------------------------------------- graphs

TEST_F(GraphicsCore, LoadedGraphDrawsItsPixels) {
    int graph = LoadGraphFileWide(WriteSmallPicture().c_str(), 0, 0, 0);
    ASSERT_GE(graph, 0);
    int w = 0, h = 0;
    ASSERT_EQ(QueryGraphSize(graph, &w, &h), 0);
    EXPECT_EQ(w, 4);
    EXPECT_EQ(h, 2);
    ClearScreen(nullptr);
    ASSERT_EQ(DrawGraphAt(10, 20, graph, 1), 0);
    // The transparent pixel at (0, 1) is skipped by the draw, so the black of the cleared screen
    // shows there.
    uint32_t expected[2][4] = {{0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF},
                               {0x000000, 0xFF0000, 0xFF0000, 0xFF0000}};
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 4; ++x) EXPECT_EQ(ScreenRgb(10 + x, 20 + y), expected[y][x]);
    // The picture covers x = 10 to 13, so columns 9 and 14 must still be black.
    EXPECT_EQ(ScreenRgb(9, 20), 0u);
    EXPECT_EQ(ScreenRgb(14, 21), 0u);
}

TEST_F(GraphicsCore, NarrowPathLoadsAndMissingFilesFail) {
    std::wstring wide = WriteSmallPicture();
    // Copies one char per wide character, which keeps the path intact as long as it is plain
    // ASCII.
    std::string narrow(wide.begin(), wide.end());
    int graph = LoadGraphFile(narrow.c_str(), 0);
    EXPECT_GE(graph, 0);
    EXPECT_EQ(LoadGraphFile("./Graph/no-such-picture.png", 0), -1);
    EXPECT_EQ(LoadGraphFile(nullptr, 0), -1);
    // At 600 characters the name is far beyond MAX_PATH (260), so it must be refused without
    // overrunning a path buffer.
    std::string longPath(600, 'a');
    EXPECT_EQ(LoadGraphFile(longPath.c_str(), 0), -1);
    std::wstring broken = RuvioTest::TestDir() + L"\\broken.png";
    // Just the 8-byte PNG signature and two zero bytes, with no chunk behind it. The length is
    // passed because the data contains zeros.
    RuvioTest::WriteWholeFile(broken, "\x89PNG\r\n\x1a\n\0\0", 10);
    EXPECT_EQ(LoadGraphFileWide(broken.c_str(), 0, 0, 0), -1);
}

TEST_F(GraphicsCore, DividedLoadCutsCellsFromOneSource) {
    std::wstring path = WriteSmallPicture();
    int cells[4] = {-1, -1, -1, -1};
    // Four cells, two across and two down, each 2 x 1 pixels. They are numbered row by row: 0 top
    // left, 1 top right, 2 bottom left, 3 bottom right.
    ASSERT_EQ(LoadDividedGraphFileWide(path.c_str(), 4, 2, 2, 0, 2, 2.0f, 1, 1.0f, cells, 0, 0), 0);
    GRAPH_SOURCE *shared = GetGraphRecord(cells[0], 0)->Source;
    for (int cell : cells) {
        ASSERT_NE(GetGraphRecord(cell, 0), nullptr);
        EXPECT_EQ(GetGraphRecord(cell, 0)->Source, shared);
    }
    // One reference for each cell and none for the loader itself, so the source goes when the last
    // cell is deleted.
    EXPECT_EQ(shared->ReferenceCount, 4);
    ClearScreen(nullptr);
    DrawGraphAt(0, 0, cells[1], 0);  // top right: blue, white
    DrawGraphAt(0, 1, cells[2], 0);  // bottom left: transparent, red
    EXPECT_EQ(ScreenRgb(0, 0), 0x0000FFu);
    EXPECT_EQ(ScreenRgb(1, 0), 0xFFFFFFu);
    EXPECT_EQ(ScreenRgb(1, 1), 0xFF0000u);
    // The source may still be read after this because three cells hold it. The deleted handle no
    // longer draws.
    DeleteHandle(cells[0]);
    EXPECT_EQ(shared->ReferenceCount, 3);
    EXPECT_EQ(DrawGraphAt(0, 0, cells[0], 0), -1);
}

TEST_F(GraphicsCore, DividedLoadRefusesLayoutsThatDoNotFit) {
    std::wstring path = WriteSmallPicture();
    // Five cells do not fit a 2 x 2 grid. The other rows have a zero or negative count, no
    // columns, or no rows.
    struct Row {
        int Count, XCount, YCount;
    } rows[] = {{5, 2, 2}, {1, 0, 1}, {0, 2, 2}, {-1, 2, 2}, {3, 1, 0}};
    for (const Row &r : rows) {
        // The value 7 is a marker: if it is still there after the call, the array was not written
        // to.
        int cells[8] = {7, 7, 7, 7, 7, 7, 7, 7};
        EXPECT_EQ(LoadDividedGraphFileWide(path.c_str(), r.Count, r.XCount, r.YCount, 0, 2, 2.0f, 1,
                                           1.0f, cells, 0, 0),
                  -1);
        EXPECT_EQ(cells[0], 7) << "no handle may be made for a refused layout";
    }
    // Looks through the whole table for handles left by the refused loads. This works because
    // SetUp has just emptied it.
    for (int i = 0; i < GRAPH_MAX_COUNT; ++i) EXPECT_EQ(GetGraphHandleAtIndex(i), -1);
}

TEST_F(GraphicsCore, DerivedGraphsClipToTheParentAndShareItsSource) {
    int graph = LoadGraphFileWide(WriteSmallPicture().c_str(), 0, 0, 0);
    // Asks for 10 x 10 starting at x = 2 of a 4 x 2 parent, so 2 x 2 is left after clipping.
    int part = CreateDerivedGraph(2, 0, 10, 10, graph);
    ASSERT_GE(part, 0);
    int w = 0, h = 0;
    QueryGraphSize(part, &w, &h);
    EXPECT_EQ(w, 2);
    EXPECT_EQ(h, 2);
    // Positions count from the parent, but SourceX counts from the shared source: 2 + 1 = 3. The
    // pixel shown is therefore (3, 1) of the picture, a red one.
    int inner = CreateDerivedGraph(1, 1, 1, 1, part);
    ASSERT_GE(inner, 0);
    EXPECT_EQ(GetGraphRecord(inner, 0)->SourceX, 3);
    ClearScreen(nullptr);
    DrawGraphAt(0, 0, inner, 0);
    EXPECT_EQ(ScreenRgb(0, 0), 0xFF0000u);
    // x = 4 is the first column past the parent, so nothing would be left after clipping. Negative
    // origins and sizes are refused outright.
    EXPECT_EQ(CreateDerivedGraph(4, 0, 1, 1, graph), -1);
    EXPECT_EQ(CreateDerivedGraph(-1, 0, 1, 1, graph), -1);
    EXPECT_EQ(CreateDerivedGraph(0, 0, -3, 1, graph), -1);
    // The parents go first. The derived graph keeps the source alive by its own reference, and the
    // count falls from 3 to 1.
    DeleteHandle(graph);
    DeleteHandle(part);
    EXPECT_EQ(GetGraphRecord(inner, 0)->Source->ReferenceCount, 1);
    int lost = -1;
    // Registering writes 0 to the flag at once, and deleting the handle writes 1 later. The
    // variable must therefore live at least as long as the handle.
    EXPECT_EQ(SetGraphLostFlag(inner, &lost), 0);
    EXPECT_EQ(lost, 0);
    DeleteHandle(inner);
    EXPECT_EQ(lost, 1);
}

TEST_F(GraphicsCore, ReloadPutsPixelsBackAndClipsToAChangedFile) {
    std::wstring path = WriteSmallPicture();
    int cells[2];
    ASSERT_EQ(LoadDividedGraphFileWide(path.c_str(), 2, 2, 1, 0, 2, 2.0f, 2, 2.0f, cells, 0, 0), 0);
    // Both cells are painted opaque black so that the picture can come back only through the
    // reload.
    FillGraph(cells[0], 0, 0, 0, 255, 0);
    FillGraph(cells[1], 0, 0, 0, 255, 0);
    ASSERT_EQ(ReloadAllGraphs(), 0);
    ClearScreen(nullptr);
    DrawGraphAt(0, 0, cells[1], 0);
    // Cell 1 starts at (2, 0) in the file, so its corner is blue and its (1, 1) is file pixel (3,
    // 1), red.
    EXPECT_EQ(ScreenRgb(0, 0), 0x0000FFu);
    EXPECT_EQ(ScreenRgb(1, 1), 0xFF0000u);
    // The file shrinks on disk: the second cell's origin now lies outside it.
    RuvioTest::WritePngFile("small.png", 1, 1, {GREEN});
    FillGraph(cells[0], 0, 0, 0, 255, 0);
    FillGraph(cells[1], 0, 0, 0, 255, 0);
    ASSERT_EQ(ReloadAllGraphs(), 0);
    ClearScreen(nullptr);
    DrawGraphAt(0, 0, cells[0], 0);
    DrawGraphAt(10, 0, cells[1], 0);
    // Only pixel (0, 0) still exists in the file, so cell 0 gets one green pixel and keeps the
    // black fill elsewhere. Cell 1 starts at x = 2, gets nothing, and the reload still succeeds.
    EXPECT_EQ(ScreenRgb(0, 0), 0x00FF00u);
    EXPECT_EQ(ScreenRgb(1, 1), 0x000000u);
    EXPECT_EQ(ScreenRgb(10, 0), 0x000000u);
}

TEST_F(GraphicsCore, WideSourcesAreTiledAndDrawTilesGrowTheRecord) {
    // The capabilities and the Hardware flag are global, so both are put back before the test
    // ends.
    TEXTURE_DEVICE_CAPS saved = TextureDeviceCaps;
    // The first value is the largest texture side. With 64, a side of 158 splits into 64 + 64 +
    // 30, and the last 30 need a 32 texture.
    TextureDeviceCaps = {64, 1, 0, 0, 0};
    CurrentDrawState.Hardware = 1;  // tile as a device would; the dispatch has no backend behind it
    int graph = CreateHandle(HANDLE_KIND_GRAPH, 0, -1);
    GRAPH_CREATE_PARAMS params;
    InitGraphCreateParamsFixed(&params, 32, 1, 0);
    ASSERT_EQ(CreateGraphSource(&params, graph, 158, 158, 0, 1, 0, 0, 0, 1, 0), 0);
    GRAPH_RECORD *record = GetGraphRecord(graph, 0);
    EXPECT_EQ(record->Source->TileCount, 9);  // 64 + 64 + 32 on each axis
    EXPECT_EQ(record->DrawTileCount, 9);
    const GRAPH_DRAW_TILE &last = record->DrawTiles[record->DrawTileCount - 1];
    // The draw tile covers just the 30 columns in use, although its texture is 32 wide.
    EXPECT_EQ(last.Width, 30);
    EXPECT_EQ(last.Tile->TextureWidth, 32);
    const uint8_t flags[4] = {1, 1, 1, 0};
    // This 64 x 64 part matches the first tile exactly, so it must need one draw tile and not
    // touch its neighbours.
    int square = CreateDerivedGraphEx(0, 0, 0.0f, 0, 0.0f, 64, 64.0f, 64, 64.0f, graph, 0);
    GRAPH_RECORD *squareRecord = GetGraphRecord(square, 0);
    ASSERT_EQ(squareRecord->DrawTileCount, 1);
    for (int k = 0; k < 4; ++k) EXPECT_EQ(squareRecord->DrawTiles[0].CornerSideFlags[k], flags[k]);
    // The float origin and size decide here: 0.5 + 63 = 63.5 stays inside the first tile. The
    // whole numbers 1 and 64 would reach 65 and call for a second one.
    int half = CreateDerivedGraphEx(1, 0, 0.5f, 0, 0.0f, 64, 63.0f, 1, 1.0f, graph, 0);
    GRAPH_RECORD *halfRecord = GetGraphRecord(half, 0);
    ASSERT_EQ(halfRecord->DrawTileCount, 1);
    EXPECT_EQ(halfRecord->DrawTiles[0].Width, 64);  // 0.5 + 63 ends half a texel in
    // The handles are deleted while Hardware is still 1, the setting their tiles were made under.
    DeleteHandle(square);
    DeleteHandle(half);
    DeleteHandle(graph);
    CurrentDrawState.Hardware = 0;
    TextureDeviceCaps = saved;
    int huge = CreateHandle(HANDLE_KIND_GRAPH, 0, -1);
    CurrentDrawState.Hardware = 1;
    TextureDeviceCaps = {16, 1, 0, 0, 0};
    // With 16 as the largest side this width needs 33 tiles in a row, which is more than a source
    // accepts.
    EXPECT_EQ(CreateGraphSource(&params, huge, 16 * 33, 16, 0, 1, 0, 0, 0, 1, 0), -1);
    CurrentDrawState.Hardware = 0;
    TextureDeviceCaps = saved;
    DeleteHandle(huge);
}

// ---------------------------------------------------------------- draw calls

TEST_F(GraphicsCore, MirroredAndRotatedDrawsTurnThePicture) {
    int graph = LoadGraphFileWide(WriteSmallPicture().c_str(), 0, 0, 0);
    ClearScreen(nullptr);
    // With the transparency check on, the picture's opaque pixels are copied exactly (without it
    // a picture with alpha is blended by its alpha, which takes 255 to 254).
    ASSERT_EQ(DrawGraphMirrored(0, 0, graph, 1), 0);
    // Mirrored, the top row reads white, blue, green, red.
    EXPECT_EQ(ScreenRgb(0, 0), 0xFFFFFFu);
    EXPECT_EQ(ScreenRgb(3, 0), 0xFF0000u);
    ClearScreen(nullptr);
    // The position is the centre of the picture. At scale 1 and angle 0 the 4 x 2 picture covers x
    // = 18 to 21 and y = 19 to 20.
    ASSERT_EQ(DrawGraphRotated(20, 20, 1.0, 0.0, graph, 1, 0), 0);
    EXPECT_EQ(ScreenRgb(18, 19), 0xFF0000u);
    EXPECT_EQ(ScreenRgb(21, 19), 0xFFFFFFu);
    EXPECT_EQ(DrawGraphRotated(20, 20, 1.0, 0.0, -1, 0, 0), -1);
}

TEST_F(GraphicsCore, ClearScreenAndShapes) {
    DrawFilledRectangle(0, 0, 64, 48, MakeScreenColor(0, 255, 0));
    EXPECT_EQ(ScreenRgb(63, 47), 0x00FF00u);
    // Right and bottom edges are exclusive: 0,0,2,2 clears up to pixel (1, 1), and (2, 2) stays
    // green.
    RECT part = {0, 0, 2, 2};
    ClearScreen(&part);
    EXPECT_EQ(ScreenRgb(1, 1), 0u);
    EXPECT_EQ(ScreenRgb(2, 2), 0x00FF00u);
    // A rectangle with a negative edge is not clipped; the whole screen is cleared, so even the
    // far corner (63, 47) turns black.
    RECT negative = {-1, 0, 2, 2};
    ClearScreen(&negative);
    EXPECT_EQ(ScreenRgb(63, 47), 0u);
    EXPECT_EQ(DrawCircleShape(5, 5, -1, 0, 1, 1), 0);
    EXPECT_EQ(ReadScreenPixel(-1, 0), -1);
    EXPECT_EQ(ReadScreenPixel(64, 0), -1);
}

// The checks on count, pointer and graph handle must come before any vertex is read, since the
// array holds three entries whatever count is passed.
TEST_F(GraphicsCore, VertexArraysCheckTheirCountFirst) {
    SCREEN_VERTEX_TEX v[3] = {};
    SetDrawBrightRGB(128, 128, 128);
    EXPECT_EQ(DrawVertexArray2D(v, -1, 4, GRAPH_NONE, 0), -1);
    // This count times the size of a vertex does not fit in an int, so it has to be refused before
    // a buffer size is worked out.
    EXPECT_EQ(DrawVertexArray2D(v, 0x7FFFFFFF, 4, GRAPH_NONE, 0), -1);
    EXPECT_EQ(DrawVertexArray2D(nullptr, 3, 4, GRAPH_NONE, 0), -1);
    EXPECT_EQ(DrawVertexArray2D(v, 3, 4, GRAPH_NONE, 0), 0);  // the software path draws nothing
    // The count is fine here, but 12345 is no graph handle, so the call fails where GRAPH_NONE
    // passed.
    EXPECT_EQ(DrawVertexArray2D(v, 3, 4, 12345, 0), -1);
}

TEST_F(GraphicsCore, LightTableRefusesWhenFull) {
    std::vector<int> lights;
    // Starts at 1 because the default light already takes one place in the table.
    for (int i = 1; i < LIGHT_MAX_COUNT; ++i) lights.push_back(CreateDirectionalLight({0, 0, 1}));
    EXPECT_NE(lights.back(), -1);
    EXPECT_EQ(CreateDirectionalLight({0, 0, 1}), -1);
    EXPECT_EQ(DeleteLight(lights[0]), 0);
    // A handle that was deleted once is refused the second time. The place it freed is available
    // again, as the next creation shows.
    EXPECT_EQ(DeleteLight(lights[0]), -1);
    EXPECT_NE(CreateDirectionalLight({0, 0, 1}), -1);
}

TEST_F(GraphicsCore, DisplayModesAreCountedAndFilledAlike) {
    for (int pass = 0; pass < 2; ++pass) {  // the table is rebuilt: the old lists are freed
        ASSERT_EQ(WinSetupDisplayInfo(), 0);
        int count = GetDisplayModeCount(0);
        ASSERT_GE(count, 0);
        for (int mode = 0; mode < count; ++mode) {
            DISPLAY_MODE_ENTRY entry;
            GetDisplayModeEntry(&entry, mode, 0);
            EXPECT_GT(entry.width, 0);
            EXPECT_GE(entry.colorBits, 16);
        }
        // An index one past the end does not leave the entry unset: its width becomes -1, which a
        // caller can test for.
        DISPLAY_MODE_ENTRY past;
        GetDisplayModeEntry(&past, count, 0);
        EXPECT_EQ(past.width, -1);
    }
    // Displays are numbered from 0, so the display count itself is the first invalid index.
    EXPECT_EQ(GetDisplayModeCount(CurrentDrawState.DisplayCount), -1);
}

// ---------------------------------------------------------------- camera

TEST_F(GraphicsCore, CameraLooksAtTheScreenCentre) {
    ASSERT_EQ(SelectDrawScreen(DRAW_SCREEN_FRONT), 0);  // the camera reset of a screen change
    const MAT4_D &view = CurrentDrawState.Settings.View;
    // The distance at which half the screen height fills half the view angle: 24 / tan(30
    // degrees), about 41.57. World units on the plane z = 0 then match screen pixels.
    double d = (float)(48 / 2) / 0.57735026f;
    EXPECT_NEAR(view.m[3][0], -32.0, 1e-6);
    EXPECT_NEAR(view.m[3][1], -24.0, 1e-6);
    EXPECT_NEAR(view.m[3][2], d, 1e-3);
    EXPECT_NEAR(view.m[1][1], 1.0, 1e-9);
    const MAT4_D &projection = CurrentDrawState.Settings.Projection;
    // The number is 60 degrees in radians as a float holds it. A more exact value would miss the
    // 1e-9 tolerance, because the engine's angle carries the float rounding.
    double c = 1.0 / std::tan(1.0471975803375244 / 2);
    EXPECT_NEAR(projection.m[1][1], c, 1e-9);
    // The x scale is reduced by 48 / 64 = 0.75 so that pixels stay square.
    EXPECT_NEAR(projection.m[0][0], c * 0.75, 1e-9);
    EXPECT_EQ(projection.m[2][3], 1.0);
    VEC3_D points[] = {{32, 24, 0}, {42, 24, 0}, {0, 0, 0}, {64, 48, 0}, {10, 30, 500}};
    for (const VEC3_D &p : points) {
        VEC3_D s = ProjectToScreenD(p);
        if (p.z == 0) {  // the plane z = 0 fills the screen, world y pointing up
            EXPECT_NEAR(s.x, p.x, 1e-3);
            EXPECT_NEAR(s.y, 48.0 - p.y, 1e-3);
        }
        // Unprojecting must give back the starting point. This is the only check on the point at
        // depth 500, which does not lie on the screen plane.
        VEC3_D back = UnprojectFromScreenD(s);
        EXPECT_NEAR(back.x, p.x, 1e-3);
        EXPECT_NEAR(back.y, p.y, 1e-3);
        EXPECT_NEAR(back.z, p.z, 1e-2);
    }
}

TEST_F(GraphicsCore, FrustumAndCameraAngles) {
    ASSERT_EQ(SelectDrawScreen(DRAW_SCREEN_FRONT), 0);
    VEC3_F inside[8], left[8];
    for (int i = 0; i < 8; ++i) {
        // The three bits of i choose the corner of a unit box: i = 5 is x + 1, y + 0 and z = 1, so
        // the corner is (31, 20, 1).
        inside[i] = {30.0f + (i & 1), 20.0f + ((i >> 1) & 1), (float)(i >> 2)};
        left[i] = {-500.0f + (i & 1), 20.0f + ((i >> 1) & 1), (float)(i >> 2)};
    }
    EXPECT_EQ(IsBoxOutsideViewFrustum(inside), 0);
    EXPECT_EQ(IsBoxOutsideViewFrustum(left), 1);
    // The camera looks straight down the y axis. The vertical angle is then half of pi, and the
    // view line has no horizontal part to take a heading from, so 0 is expected.
    SetCameraLookAtD({0, 10, 0}, {0, 0, 0}, {0, 0, 1});
    EXPECT_NEAR(CurrentDrawState.Camera.VerticalAngle, 3.14159265358979 / 2, 1e-9);
    EXPECT_NEAR(CurrentDrawState.Camera.HorizontalAngle, 0.0, 1e-9);
    SetDrawAreaRect(0, 0, 0, 0);
    MAT4_D identity;
    MakeIdentityMat4D(&identity);
    SetWorldMatrixD(&identity);  // the frustum follows the matrices
    // With an empty draw area, not even the box that was outside a moment ago is reported as
    // outside.
    EXPECT_EQ(IsBoxOutsideViewFrustum(left), 0);
}

// ---------------------------------------------------------------- present

// ---------------------------------------------------------------- loading forms

// Asynchronous loading is switched on for one test and off again whatever happens.
struct ASYNC_LOADING {
    ASYNC_LOADING() { SetAsyncLoadEnabled(1); }
    ~ASYNC_LOADING() { SetAsyncLoadEnabled(0); }
};

// While loading is asynchronous a load call returns a handle before the file is read. The test
// must wait on each handle before it looks at its record or draws it.
TEST_F(GraphicsCore, QueuedLoadsAnswerAtOnceAndFinishOnAWorker) {
    std::wstring path = WriteSmallPicture();
    ASYNC_LOADING async;
    int graph = LoadGraphFileWide(path.c_str(), 0, 0, 0);
    int missing = LoadGraphFileWide(L"no-such-picture.png", 0, 0, 0);
    int cells[4] = {-1, -1, -1, -1};
    ASSERT_EQ(LoadDividedGraphFileWide(path.c_str(), 4, 2, 2, 0, 2, 2.0f, 1, 1.0f, cells, 0, 0), 0);
    ASSERT_GE(graph, 0);
    ASSERT_GE(missing, 0) << "the handle is made before the file is looked at";
    EXPECT_EQ(WaitUntilHandleLoaded(graph), 0);
    for (int cell : cells) EXPECT_EQ(WaitUntilHandleLoaded(cell), 0);
    WaitUntilHandleLoaded(missing);
    EXPECT_EQ(IsGraphReady(graph), 1);
    EXPECT_EQ(IsGraphReady(missing), 0) << "a failed job deletes its handle";
    std::vector<uint8_t> bytes = FileBytes(RuvioTest::TestDir() + L"\\Log.txt");
    // The log is UTF-16, two bytes per character, hence the halved size.
    std::wstring text(reinterpret_cast<const wchar_t *>(bytes.data()), bytes.size() / 2);
    EXPECT_NE(text.find(L"画像ファイル " + RuvioTest::TestDir() + L"\\no-such-picture.png がありません"),
              std::wstring::npos)
        << "the worker's log names the full path";
    ClearScreen(nullptr);
    DrawGraphAt(0, 0, graph, 1);
    // Cell 3 is the bottom right pair, both red, so the pixel read at (11, 0) is its second one.
    DrawGraphAt(10, 0, cells[3], 0);
    EXPECT_EQ(ScreenRgb(2, 0), 0x0000FFu);
    EXPECT_EQ(ScreenRgb(11, 0), 0xFF0000u);
    EXPECT_EQ(GetGraphRecord(cells[0], 0)->Source->ReferenceCount, 4) << "no base graph is left";
    // Deleting a handle whose load is still queued waits for the job.
    int pending = LoadGraphFileWide(path.c_str(), 0, 0, 0);
    EXPECT_EQ(DeleteHandle(pending), 0);
    EXPECT_EQ(IsGraphReady(pending), 0);
}

// A caller that polls the cells of a queued divided load finds them loaded only once the
// load is over: the base graph is gone by then, and the cells of a failed load are gone too.
TEST_F(GraphicsCore, DividedCellsAnswerLoadedOnlyWhenTheLoadIsOver) {
    std::wstring path = WriteSmallPicture();
    ASYNC_LOADING async;
    for (int round = 0; round < 20; ++round) {
        // Odd rounds ask for a missing file, so successful and failed loads take turns.
        bool fails = (round & 1) != 0;
        int cells[4] = {-1, -1, -1, -1};
        ASSERT_EQ(LoadDividedGraphFileWide(fails ? L"no-such-picture.png" : path.c_str(), 4, 2, 2,
                                           0, 2, 2.0f, 1, 1.0f, cells, 0, 0), 0);
        // Polls without a pause instead of waiting on the handle, so that a cell which answers too
        // early is caught at that very moment.
        for (int cell : cells)
            while (IsHandleLoading(cell) == 1) {
            }
        if (fails) {
            for (int cell : cells) EXPECT_EQ(IsGraphReady(cell), 0) << "round " << round;
            // A failed load has already removed its cells, so this round has nothing to delete.
            continue;
        }
        GRAPH_RECORD *first = GetGraphRecord(cells[0], 0);
        ASSERT_NE(first, nullptr);
        int references = first->Source->ReferenceCount;
        EXPECT_EQ(references, 4) << "round " << round << ": the base graph outlived the load";
        for (int cell : cells) DeleteHandle(cell);
    }
}

TEST_F(GraphicsCore, ReuseLoadsWriteIntoExistingGraphsOfTheSameSize) {
    std::wstring path = WriteSmallPicture();
    int graph = LoadGraphFileWide(path.c_str(), 0, 0, 0);
    std::vector<uint8_t> greens = FileBytes(RuvioTest::WritePngFile("greens.png", 4, 2, std::vector<uint32_t>(8, GREEN)));
    std::vector<uint8_t> tiny = FileBytes(RuvioTest::WritePngFile("tiny.png", 1, 1, {BLUE}));
    GRAPH_LOAD_PARAMS params;
    InitGraphLoadParams(&params);
    // The second argument, 1, asks for a load into the given graph. The handle stays the same and
    // just its pixels change, so the picture must have the graph's size.
    EXPECT_EQ(LoadGraphFromMemoryWithSettings(&params, 1, graph, greens.data(), (int)greens.size(),
                                              nullptr, 0, 0, 0, 0), 0);
    EXPECT_EQ(LoadGraphFromMemoryWithSettings(&params, 1, graph, tiny.data(), (int)tiny.size(),
                                              nullptr, 0, 0, 0, 0), -1) << "size differs";
    EXPECT_EQ(LoadGraphFromMemoryWithSettings(&params, 1, 12345, greens.data(), (int)greens.size(),
                                              nullptr, 0, 0, 0, 0), -1);
    EXPECT_EQ(IsGraphReady(graph), 1) << "a failed reuse keeps the graph";
    ClearScreen(nullptr);
    DrawGraphAt(0, 0, graph, 0);
    EXPECT_EQ(ScreenRgb(0, 0), 0x00FF00u);
    EXPECT_EQ(ScreenRgb(3, 1), 0x00FF00u);

    // A mirrored divided set loaded again: cell 0 shows the top left cell of the picture, mirrored.
    std::vector<uint8_t> small = FileBytes(path);
    int cells[4];
    ASSERT_EQ(LoadDividedGraphRequest(&params, 0, greens.data(), (int)greens.size(), 4, 2, 2, 0, 2,
                                      2.0f, 1, 1.0f, cells, 0, 1, nullptr, 0, 0, 0), 0);
    // The same cells are passed again with reuse on. The top left cell is red, green in the file,
    // so mirrored it must show green, red.
    ASSERT_EQ(LoadDividedGraphRequest(&params, 1, small.data(), (int)small.size(), 4, 2, 2, 0, 2,
                                      2.0f, 1, 1.0f, cells, 0, 1, nullptr, 0, 0, 0), 0);
    ClearScreen(nullptr);
    DrawGraphAt(0, 0, cells[0], 0);
    EXPECT_EQ(ScreenRgb(0, 0), 0x00FF00u);
    EXPECT_EQ(ScreenRgb(1, 0), 0xFF0000u);
}

TEST_F(GraphicsCore, PicturesFromMemoryAndThePlaceholder) {
    std::vector<uint8_t> small = FileBytes(WriteSmallPicture());
    int cells[2] = {-1, -1};
    // Cutting 20 bytes takes more than the closing 12-byte IEND chunk, so the chunk before it is
    // damaged too. The load must fail without writing to the cells.
    EXPECT_EQ(LoadDividedGraphFromMemory(small.data(), (int)small.size() - 20, 2, 2, 1, 2, 2, cells,
                                         0, 0, nullptr, 0), -1) << "a truncated file";
    EXPECT_EQ(cells[0], -1);
    ASSERT_EQ(LoadDividedGraphFromMemory(small.data(), (int)small.size(), 2, 2, 1, 2, 2, cells, 0,
                                         0, nullptr, 0), 0);
    ClearScreen(nullptr);
    DrawGraphAt(0, 0, cells[1], 0);
    EXPECT_EQ(ScreenRgb(0, 0), 0x0000FFu);
    EXPECT_EQ(ScreenRgb(1, 1), 0xFF0000u);

    int white = GetPlaceholderGraph();
    ASSERT_GT(white, 0);
    // The second call returns the cached handle and makes no new graph.
    EXPECT_EQ(GetPlaceholderGraph(), white);
    int w = 0, h = 0;
    QueryGraphSize(white, &w, &h);
    EXPECT_EQ(w, 8);
    EXPECT_EQ(h, 8);
    // A 16-bit picture with alpha: its software image holds 5:6:5 white and alpha 255.
    const MEMIMG &image = GetGraphRecord(white, 0)->SoftView;
    ASSERT_EQ(image.Store->Format->BytesPerPixel, 4);
    uint32_t pixel = 0;
    // Reads the last pixel, (7, 7). Rows are stepped by Pitch, which may be more than 8 * 4 bytes.
    std::memcpy(&pixel, image.Pixels + 7 * image.Store->Pitch + 7 * 4, 4);
    EXPECT_EQ(pixel & 0xFFFFFF, 0xFFFFFFu);
    // The image reference above points into this graph's record, so it must not be used from here
    // on.
    DeleteHandle(white);
    int again = GetPlaceholderGraph();
    EXPECT_GT(again, 0);
    EXPECT_NE(again, white) << "deletion clears the cached handle";
}

TEST_F(GraphicsCore, FilesNoDecoderTakesAreTriedAsMovies) {
    std::wstring text = RuvioTest::TestDir() + L"\\notes.txt";
    RuvioTest::WriteWholeFile(text, "not a picture", 13);
    RuvioTest::LogCapture log;
    EXPECT_EQ(LoadGraphFileWide(text.c_str(), 0, 0, 0), -1);
    EXPECT_NE(log.Text().find(L"Image File Load Error : " + text + L" \n"), std::wstring::npos);
    // The failed load must also have given back its handle, so the table is empty.
    for (int i = 0; i < GRAPH_MAX_COUNT; ++i) EXPECT_EQ(GetGraphHandleAtIndex(i), -1);
}

TEST_F(GraphicsCore, BitmapsAndImagesWrittenIntoAGraphAreKeptForTheReload) {
    int graph = LoadGraphFileWide(WriteSmallPicture().c_str(), 0, 0, 0);
    IMAGE_BUFFER image;
    ASSERT_EQ(CreateXrgb8ImageBuffer(2, 2, &image), 0);
    FillImageBuffer(&image, 0, 255, 0, 255);
    EXPECT_EQ(WriteBitmapToGraph(nullptr, nullptr, nullptr, 0, &image, nullptr, 0, 0, graph), 0);
    // Freed before the reload, so the green pixels can only come from a copy the graph kept. The
    // black fill removes those already in the graph.
    ReleaseImageBuffer(&image);
    FillGraph(graph, 0, 0, 0, 255, 0);
    ASSERT_EQ(ReloadAllGraphs(), 0);
    ClearScreen(nullptr);
    DrawGraphAt(0, 0, graph, 0);
    EXPECT_EQ(ScreenRgb(0, 0), 0x00FF00u) << "the kept copy, not the caller's freed image";
    EXPECT_EQ(ScreenRgb(1, 1), 0x00FF00u);

    BITMAPINFO info = {};
    info.bmiHeader.biSize = sizeof(info.bmiHeader);
    info.bmiHeader.biWidth = 4;
    // A negative height makes the rows run from top to bottom, the same order as in the graph.
    info.bmiHeader.biHeight = -2;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    void *bits = nullptr;
    HBITMAP bitmap = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    ASSERT_NE(bitmap, nullptr);
    for (int i = 0; i < 8; ++i) static_cast<uint32_t *>(bits)[i] = 0xFF0000FF;
    COLOR_FORMAT format;
    InitXrgb8ColorFormat(&format);
    EXPECT_EQ(WriteBitmapToGraph(&format, bitmap, nullptr, 1, nullptr, nullptr, 0, 0, graph), 0);
    // With neither a bitmap nor an image there is nothing to write. The refused call must also
    // leave the kept bitmap in place, which the blue pixel after the reload confirms.
    EXPECT_EQ(WriteBitmapToGraph(&format, nullptr, nullptr, 1, nullptr, nullptr, 0, 0, graph), -1);
    DeleteObject(bitmap);
    FillGraph(graph, 0, 0, 0, 255, 0);
    ReloadAllGraphs();
    ClearScreen(nullptr);
    DrawGraphAt(0, 0, graph, 0);
    EXPECT_EQ(ScreenRgb(3, 1), 0x0000FFu);
}

TEST_F(GraphicsCore, ScreenCapturesCopyARegionIntoAGraphOfItsSize) {
    int graph = LoadGraphFileWide(WriteSmallPicture().c_str(), 0, 0, 0);
    ClearScreen(nullptr);
    DrawFilledRectangle(10, 10, 14, 12, MakeScreenColor(0, 255, 0));
    // Paints the right half of the lower row white, so the region reads green four times, then
    // green, green, white, white.
    DrawFilledRectangle(12, 11, 14, 12, MakeScreenColor(255, 255, 255));
    EXPECT_EQ(CaptureScreenToGraph(10, 10, 13, 12, graph), -1) << "3 wide into a 4 wide graph";
    EXPECT_EQ(CaptureScreenToGraph(62, 0, 66, 2, graph), -1) << "outside the screen";
    EXPECT_EQ(CaptureScreenToGraph(10, 10, 14, 12, 12345), -1);
    ASSERT_EQ(CaptureScreenToGraph(10, 10, 14, 12, graph), 0);
    // The screen is wiped after the capture, so the colours read below can come from the graph
    // alone.
    ClearScreen(nullptr);
    DrawGraphAt(30, 30, graph, 0);
    EXPECT_EQ(ScreenRgb(30, 30), 0x00FF00u);
    EXPECT_EQ(ScreenRgb(33, 31), 0xFFFFFFu);
    EXPECT_EQ(ScreenRgb(31, 31), 0x00FF00u);
}

// ---------------------------------------------------------------- masks, shaders, lights

TEST_F(GraphicsCore, MaskStaysInactiveWithoutAMaskScreen) {
    EXPECT_EQ(SetMaskUse(1), -1);
    EXPECT_EQ(CurrentDrawState.MaskActive, 0);
    EXPECT_EQ(SetUpMaskScreen(0, 10, 10), 0);
    ASSERT_EQ(SetUpMaskScreen(1, 100, 50), 0);
    EXPECT_EQ(SetMaskUse(1), 0);
    EXPECT_EQ(CurrentDrawState.MaskActive, 0) << "mask bytes alone make no mask screen";
    EXPECT_EQ(SetUpMaskScreen(1, 20, 20), 0) << "never shrinks";
    ClearScreen(nullptr);
    DrawFilledRectangle(0, 0, 2, 2, MakeScreenColor(255, 0, 0));
    EXPECT_EQ(ScreenRgb(1, 1), 0xFF0000u);
    BeginMaskedDraw(0, 0, 10, 10);
    // Begins may be nested, and each needs its own end: two begins, two matching ends, then one
    // end too many, which must do no harm.
    BeginMaskedDraw(0, 0, 10, 10);
    EXPECT_EQ(EndMaskedDraw(0, 0, 10, 10), 0);
    EXPECT_EQ(EndMaskedDraw(0, 0, 0, 0), 0);
    EXPECT_EQ(EndMaskedDraw(0, 0, 10, 10), 0) << "an unmatched end does nothing";
    EXPECT_EQ(DestroyMaskScreen(), 0);
    EXPECT_EQ(SetMaskUse(1), -1);
}

TEST_F(GraphicsCore, ShaderCallsWithoutAHardwareDevice) {
    const uint32_t code[4] = {0xFFFF0200, 0, 0, 0x0000FFFF};
    EXPECT_EQ(LoadPixelShaderFromMemory(code, sizeof(code)), -1);
    EXPECT_EQ(CreateShaderHandle(1, code, sizeof(code), 0, 0, nullptr), -1);
    // Choosing no shader works without a device, but a number that names no shader is refused.
    EXPECT_EQ(SetUserPixelShader(0), 0);
    EXPECT_EQ(SetUserVertexShader(-1), 0);
    EXPECT_EQ(SetUserPixelShader(12345), -1);
    int graph = LoadGraphFileWide(WriteSmallPicture().c_str(), 0, 0, 0);
    // Texture slot 16 is out of range, while slot 0 takes the graph's handle and -1 empties it
    // again.
    EXPECT_EQ(SetUserShaderTexture(16, graph), -1);
    EXPECT_EQ(SetUserShaderTexture(0, graph), 0);
    EXPECT_EQ(CurrentDrawState.Settings.UserTextures[0], graph);
    EXPECT_EQ(SetUserShaderTexture(0, -1), 0);
    EXPECT_EQ(CurrentDrawState.Settings.UserTextures[0], -1);
    EXPECT_EQ(SetUserShaderTexture(1, 12345), -1);
    EXPECT_EQ(WriteVertexBufferData(0, code, 1, 12345), -1);
    EXPECT_EQ(SetShadowMapLightDirection(12345, VEC3_F{0, -1, 0}), -1);
}

TEST_F(GraphicsCore, TheDefaultLightIsOneNormalisedDirectionalLight) {
    EXPECT_EQ(CurrentDrawState.Settings.LightCount, 1);
    // The low 16 bits of a light handle are its place in the light table.
    const LIGHT_RECORD *light = CurrentDrawState.Lights[CurrentDrawState.Settings.DefaultLight & 0xFFFF];
    ASSERT_NE(light, nullptr);
    EXPECT_EQ(light->Params.Type, 3);
    EXPECT_TRUE(light->Enabled);
    // The direction is (1, -1, 1) brought to length 1, so each part is about 0.577.
    float k = 1.0f / std::sqrt(3.0f);
    EXPECT_NEAR(light->Params.Direction.x, k, 1e-6);
    EXPECT_NEAR(light->Params.Direction.y, -k, 1e-6);
    EXPECT_NEAR(light->Params.Direction.z, k, 1e-6);
    // Gives the light its device slot and clears the changed flag, also when there is no hardware
    // device.
    EXPECT_EQ(ApplyLightsToDevice(), 0);
    EXPECT_EQ(light->DeviceSlot, 0);
    EXPECT_EQ(CurrentDrawState.Settings.LightsChanged, 0);
}

TEST_F(GraphicsCore, TheWindowSitsOnTheDisplayOfTheTable) {
    int width = 0, height = 0, bits = 0, refresh = 0, left = -1, top = -1;
    EXPECT_EQ(WinGetDisplayRect(&width, &height, &bits, &refresh, &left, &top), 0);
    const DISPLAY_INFO *display = GetDisplayInUse();
    ASSERT_NE(display, nullptr);
    EXPECT_EQ(width, display->CurrentWidth);
    EXPECT_EQ(height, display->CurrentHeight);
    EXPECT_EQ(bits, display->CurrentColorBits);
    // Only compared with the table, not with 0, because a monitor left of or above the main one
    // has negative coordinates.
    EXPECT_EQ(left, display->MonitorRect.left);
    EXPECT_EQ(top, display->MonitorRect.top);
    EXPECT_GT(width, 0);
}

TEST_F(GraphicsCore, AForcedPaintFillsWithTheBackgroundColour) {
    HDC screen = GetDC(nullptr);
    HDC dc = CreateCompatibleDC(screen);
    // Made from the screen's context on purpose: a fresh memory context holds a 1 x 1 monochrome
    // bitmap, and a bitmap compatible with that could not store the colours.
    HBITMAP bitmap = CreateCompatibleBitmap(screen, 4, 4);
    ReleaseDC(nullptr, screen);
    HGDIOBJ old = SelectObject(dc, bitmap);
    RECT rect = {0, 0, 4, 4};
    CurrentDrawState.BackgroundRed = 10;
    CurrentDrawState.BackgroundGreen = 20;
    CurrentDrawState.BackgroundBlue = 30;
    WinPaintWindow(dc, &rect, 1);
    EXPECT_EQ(GetPixel(dc, 2, 2), RGB(10, 20, 30));
    // Back to black for a second paint, which shows that the colour is read on each call. It also
    // leaves black as the background for later tests.
    CurrentDrawState.BackgroundRed = CurrentDrawState.BackgroundGreen = 0;
    CurrentDrawState.BackgroundBlue = 0;
    WinPaintWindow(dc, &rect, 1);
    EXPECT_EQ(GetPixel(dc, 2, 2), RGB(0, 0, 0));
    // A bitmap must not be deleted while it is selected into a context, so the old one goes back
    // first.
    SelectObject(dc, old);
    DeleteObject(bitmap);
    DeleteDC(dc);
}

// The frame rate is measured in real time.
class GraphicsCoreRealTime : public GraphicsCore {};

// The derived fixture is a suite of its own, so the engine is started again for it, and a test
// filter can pick or leave out this timed test by name.
TEST_F(GraphicsCoreRealTime, FlipRunsAtSixtyFramesPerSecond) {
    int graph = LoadGraphFileWide(WriteSmallPicture().c_str(), 0, 0, 0);
    // One flip before the clock starts, so that the measurement begins at a frame boundary.
    FlipScreen();
    LARGE_INTEGER start, end, frequency;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&start);
    for (int frame = 0; frame < 60; ++frame) {
        ClearScreen(nullptr);
        DrawGraphAt(frame % 60, 10, graph, 1);
        ASSERT_EQ(FlipScreen(), 0);
        // The window's messages are handled between frames so that the window stays responsive
        // during the run.
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
    }
    QueryPerformanceCounter(&end);
    double seconds = (double)(end.QuadPart - start.QuadPart) / (double)frequency.QuadPart;
    // Sixty frames at 60 per second take one second; one frame either way is allowed, from about
    // 0.983 to 1.017 seconds.
    EXPECT_GT(seconds, 59.0 / 60.0);
    EXPECT_LT(seconds, 61.0 / 60.0);
}

}  // namespace
