// A second instance is refused while a window of the engine's class exists.
#include "Ruvio.h"
#include "RvSystemWin.h"
#include "TestSupport.h"

#include <gtest/gtest.h>
#include <windows.h>
#include <string>
#include <vector>

// RUVIO_TEST_NEEDS_WINDOW

using namespace Ruvio;

namespace {

// Opens a bare popup window of a class it registers itself under the name R123987V, then checks
// that InitEngine returns -1, leaves no engine window and writes both refusal texts to the log.
LRESULT CALLBACK PlainProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    return DefWindowProcW(window, message, wParam, lParam);
}

TEST(LifeCycleSecondInstance, StartUpIsRefusedWhileTheFirstWindowExists) {
    WNDCLASSEXW windowClass = {};
    windowClass.cbSize = sizeof(windowClass);
    windowClass.lpfnWndProc = PlainProc;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.lpszClassName = L"R123987V";
    ASSERT_NE(RegisterClassExW(&windowClass), 0);
    HWND first = CreateWindowExW(0, L"R123987V", L"first", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr,
                                 GetModuleHandleW(nullptr), nullptr);
    ASSERT_NE(first, nullptr);

    // The first window must already exist here, as it plays the part of the running instance.
    ChangeWindowMode(1);
    EXPECT_EQ(InitEngine(), -1);
    EXPECT_EQ(IsEngineInitialised(), 0);
    EXPECT_EQ(WinGetMainWindow(), nullptr);

    std::vector<unsigned char> bytes = RuvioTest::ReadWholeFile(RuvioTest::TestDir() + L"\\Log.txt");
    // Two bytes make one wchar_t; the byte-order mark stays in front as one extra character, which
    // a search for substrings passes over.
    std::wstring log(reinterpret_cast<const wchar_t *>(bytes.data()), bytes.size() / 2);
    EXPECT_NE(log.find(L"ソフトの二重起動検査... 二重起動されています、ソフトを終了します\r\n"), std::wstring::npos);
    EXPECT_NE(log.find(L"ルヴィオの初期化処理失敗\r\n"), std::wstring::npos);
    DestroyWindow(first);
}

}  // namespace
