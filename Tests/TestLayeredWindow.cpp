// The engine started without graphics, and its main window as a layered window: an image handed to
// the window layer becomes the window's picture, per-pixel alpha included, read back from the screen.
#include "Ruvio.h"
#include "RvBaseImage.h"
#include "RvGraphics.h"
#include "RvWindow.h"

#include <gtest/gtest.h>
#include <windows.h>

// RUVIO_TEST_NEEDS_WINDOW

using namespace Ruvio;

namespace {

class LayeredWindow : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        ASSERT_EQ(SetNoGraphicsMode(1), 0);
        ASSERT_EQ(SetLayeredWindowMode(LAYERED_WINDOW_ALPHA, 0), 0);
        ChangeWindowMode(1);
        ASSERT_EQ(InitEngine(), 0);
    }
    static void TearDownTestSuite() {
        EndEngine();
        SetNoGraphicsMode(0);
        SetLayeredWindowMode(LAYERED_WINDOW_OFF, 0);
    }
};

bool IsLayered() { return (GetWindowLongW(WinGetMainWindow(), GWL_EXSTYLE) & WS_EX_LAYERED) != 0; }

void PumpFor(int milliseconds) {
    DWORD start = GetTickCount();
    while (GetTickCount() - start < static_cast<DWORD>(milliseconds)) {
        PumpMessages();
        Sleep(5);
    }
}

COLORREF ScreenPixel(int x, int y) {
    HDC screen = GetDC(nullptr);
    COLORREF colour = GetPixel(screen, x, y);
    ReleaseDC(nullptr, screen);
    return colour;
}

TEST_F(LayeredWindow, StartsWithoutGraphicsAndRefusesTheSettingOnceStarted) {
    EXPECT_EQ(IsNoGraphicsMode(), 1);
    EXPECT_EQ(CurrentDrawState.GraphicsInitialised, 0);
    EXPECT_EQ(SetNoGraphicsMode(0), -1);
    EXPECT_EQ(PumpMessages(), 0);
}

TEST_F(LayeredWindow, AnImageWithAlphaBecomesTheWindowsPicture) {
    ASSERT_TRUE(IsLayered());
    // Left half opaque red, right half green at half alpha.
    IMAGE_BUFFER image = {};
    ASSERT_EQ(CreateArgb8ImageBuffer(64, 32, &image), 0);
    FillImageBufferRect(&image, 0, 0, 32, 32, 255, 0, 0, 255);
    FillImageBufferRect(&image, 32, 0, 32, 32, 0, 255, 0, 128);
    ASSERT_EQ(WinUpdateLayeredWindow(&image, nullptr), 0);
    PumpFor(300);
    RECT window = {};
    GetWindowRect(WinGetMainWindow(), &window);
    EXPECT_EQ(window.right - window.left, 64) << "the window takes the image's size";
    EXPECT_EQ(window.bottom - window.top, 32);
    COLORREF left = ScreenPixel(window.left + 8, window.top + 16);
    COLORREF right = ScreenPixel(window.left + 48, window.top + 16);
    EXPECT_GT(GetRValue(left), 200);
    EXPECT_LT(GetGValue(left), 40);
    EXPECT_LT(GetRValue(right), 40);
    EXPECT_NEAR(GetGValue(right), 128, 32) << "colours go to the window multiplied by their alpha";

    // A part of the image: the window shows just it.
    RECT part = {32, 0, 48, 16};
    ASSERT_EQ(WinUpdateLayeredWindow(&image, &part), 0);
    PumpFor(200);
    GetWindowRect(WinGetMainWindow(), &window);
    EXPECT_EQ(window.right - window.left, 16);
    EXPECT_EQ(window.bottom - window.top, 16);

    // Refused: no image, a part outside it, an unknown mode, and any image once the mode is off.
    RECT outside = {40, 0, 80, 16};
    EXPECT_EQ(WinUpdateLayeredWindow(nullptr, nullptr), -1);
    EXPECT_EQ(WinUpdateLayeredWindow(&image, &outside), -1);
    EXPECT_EQ(SetLayeredWindowMode(3, 0), -1);
    EXPECT_TRUE(IsLayered());
    ASSERT_EQ(SetLayeredWindowMode(LAYERED_WINDOW_COLOR_KEY, 0x00FF00), 0);
    EXPECT_TRUE(IsLayered());
    EXPECT_EQ(WinUpdateLayeredWindow(&image, nullptr), 0);
    ASSERT_EQ(SetLayeredWindowMode(LAYERED_WINDOW_OFF, 0), 0);
    EXPECT_FALSE(IsLayered());
    EXPECT_EQ(WinUpdateLayeredWindow(&image, nullptr), -1);
    ReleaseImageBuffer(&image);
}

}  // namespace
