// The engine's life under Wine: start-up opens the game's window, input arrives through it,
// closing the window ends the pump, and the log holds every step in order.
#include "Ruvio.h"
#include "RvSystemWin.h"
#include "TestSupport.h"

#include <gtest/gtest.h>
#include <windows.h>
#include <regex>
#include <string>
#include <vector>

// RUVIO_TEST_NEEDS_WINDOW

using namespace Ruvio;

namespace {

// Runs one whole engine life and judges it twice: live, through the window, keys, mouse and
// clipboard, and afterwards through the log. ExpectTheLog reads the file, splits it into lines and
// sorts them: machine details are dropped, the graphics device's lines are searched for failures,
// and the rest must match a table in order. The log is read only after EndEngine, because the
// table also covers the shutdown. The table mirrors the calls the test makes, so a change to one
// usually needs a change to the other.
std::wstring ReadLog() {
    std::vector<unsigned char> bytes = RuvioTest::ReadWholeFile(RuvioTest::TestDir() + L"\\Log.txt");
    // The bytes FF FE mark little-endian UTF-16. A missing file or mark gives an empty string,
    // which ExpectTheLog reports as a failure.
    if (bytes.size() < 2 || bytes[0] != 0xFF || bytes[1] != 0xFE) return std::wstring();
    // Skips the two bytes of the mark; the division drops an odd byte at the end.
    return std::wstring(reinterpret_cast<const wchar_t *>(bytes.data() + 2), (bytes.size() - 2) / 2);
}

// Splits at CR LF and takes off the "milliseconds:" prefix; a line without the prefix stays as it is.
std::vector<std::wstring> LogLines(const std::wstring &log) {
    std::vector<std::wstring> lines;
    static const std::wregex prefix(L"^[0-9]+:");
    size_t start = 0;
    // Each turn moves start past the two units of CR LF, so an empty line is kept as an empty
    // entry.
    for (size_t end; (end = log.find(L"\r\n", start)) != std::wstring::npos; start = end + 2) {
        lines.push_back(std::regex_replace(log.substr(start, end - start), prefix, L"",
                                           std::regex_constants::format_first_only));
    }
    // Keeps a last line that has no line end; a log ending in CR LF adds no empty entry.
    if (start < log.size()) lines.push_back(log.substr(start));
    return lines;
}

// Processor and sound-device details differ between machines: they are checked apart from the fixed steps.
bool IsProcessorDetail(const std::wstring &line) {
    static const std::wregex device(L"^\tModule Name : .*$");
    if (std::regex_match(line, device)) return true;
    static const std::wregex detail(L"^\t\t(現時点のＣＰＵ動作速度：大体[0-9.]+GHz|ＭＭＸ命令を使用します|ＳＳＥ命令が使用可能です|"
                                    L"ＳＳＥ２命令が使用可能です|ＣＰＵ名：.*|ＣＰＵベンダ：.*)$");
    // The whole line must match, so other lines with two tabs, such as the engine's version, stay
    // among the fixed steps.
    return std::regex_match(line, detail);
}

// Each entry is a regular expression for one whole line, compared by index, so a line added or
// lost in the middle shifts every later comparison. Lines after the last entry are allowed. The
// table expects exactly one monitor.
const wchar_t *const kExpectedLog[] = {
    L"ChangeWindowMode実行 ",
    L"ウインドウモードフラグが立てられました",
    L"ChangeWindowMode実行 ",
    L"ルヴィオの初期化処理開始",
    L"\tシステムの情報を出力します",
    L"\t\tルヴィオ Ver[0-9.]+",
    L"\t\t論理プロセッサの数 : [0-9]+",
    L"\t\tＯＳ  Windows[0-9A-Za-z. ]*( \\( Build [0-9]+ .*\\))?",
    L"\tＣＯＭの初期化... 成功しました",
    L"\tメモリ総量:[0-9]+\\.[0-9]{2}MB  空きメモリ領域:[0-9]+\\.[0-9]{2}MB ",
    L"\tタイマーの精度を検査します",
    L"\t精度結果 更新回数 マルチメディアタイマー：[0-9]+  パフォーマンスカウンター：[0-9]+",
    L"\t (パフォーマンスカウンターを使用します タイマー精度 : [0-9]+\\.[0-9]+ KHz |"
    L"Multi Media Timer を使用します Timer 精度 : [0-9]+\\.00 ms )",
    L"\t ソフトの二重起動検査... 二重起動はされていませんでした",
    L"\tウインドウクラスを登録します... 登録に成功しました",
    L"\tウインドウモード起動用のウインドウを作成します",
    // The window is centred on the display in use: the display table is built here.
    L"\tディスプレイ情報のセットアップ開始モニターの数：1  ディスプレイデバイスの数：[0-9]+",
    L"\t\tNo\\.0  モニター名：.+　[0-9]+x[0-9]+　[0-9]+bit　[0-9]+Hz",
    L"\tディスプレイ情報のセットアップ完了ウインドウの作成に成功しました",
    L"\tウインドウを表示します",
    L"\tＩＭＥを無効にしました",
    L"\tDirectInput関係初期化処理",
    L"\t\tXInput DLL の読み込み中... (成功|失敗、XInputは使用しません)",
    L"\t\tDirectInput7 の取得中... DirectInput8 の取得を試みます...成功",
    L"\t\t\t引き続き初期化処理... 初期化成功",
    L"\t\tジョイパッドの初期化... ",
    L"\t\tジョイパッドの初期化は正常に終了しました",
    L"\t\tマウスデバイスの初期化... 初期化成功",
    L"\t\tキーボードデバイスの初期化... 初期化成功",
    L"\tDirectInput 関連の初期化は正常に終了しました",
    L"\tDirectSound の初期化を行います",
    L"\tDirectSound インターフェースの取得を行います....  成功",
    L"\t引き続きインターフェースの初期化処理...  成功",
    L"\tDirectSound デバイスを列挙します",
    L"\t最大サンプリングレート:[0-9.]+KHz 最小サンプリングレート:[0-9.]+KHz ",
    L"\t総サウンドメモリ領域:[0-9.]+KB 空きサウンドメモリ領域:[0-9.]+KB ",
    L"\t利用可能サンプリング精度",
    L"\t  Primary    16bit = (OK|NO)  8bit = (OK|NO) ",
    L"\t  Secondary  16bit = (OK|NO)  8bit = (OK|NO) ",
    L"\t利用可能チャンネル",
    L"\t  Primary    MONO = (OK|NO)   STEREO = (OK|NO) ",
    L"\t  Secondary  MONO = (OK|NO)   STEREO = (OK|NO) ",
    L"\tDirectSound の初期化は正常に終了しました",
    L"\tフォントの初期化を行います",
    L"\tフォントの初期化は正常に終了しました",
    L"\t文字コードバッファの初期化を行います... 完了しました",
    L"ルヴィオの初期化処理終了",
    L"ウインドウを閉じようとしています",
    L"ウインドウが破棄されようとしています",
    L"ソフトを終了する準備が整いました",
    L"フォントの初期化を行います",
    L"フォントの初期化は正常に終了しました",
    // The Direct3D 11 device ends with every one of its objects released.
    L"d3d11.dll の解放 1",
    L"dxgi.dll の解放 1",
    L"Direct3D11 のオブジェクト数を出力",
    L"Direct3D11 のオブジェクト合計数 : 0",
    L"DirectInput 関連の終了処理... 完了",
    L"DirectSound の終了処理は正常に終了しました",
    L"ＣＯＭを終了... 完了",
};

void PumpFor(int milliseconds) {
    DWORD start = GetTickCount();
    // The unsigned difference stays right when the tick count wraps: from 0xFFFFFFF0 to 0x10 is 32
    // milliseconds.
    while (GetTickCount() - start < static_cast<DWORD>(milliseconds)) {
        // Once the pump reports the end, waiting longer serves nothing.
        if (PumpMessages() == -1) return;
        Sleep(2);
    }
}

void SendKey(WORD virtualKey, WORD scanCode, bool up) {
    INPUT input = {};
    input.type = INPUT_KEYBOARD;
    input.ki.wVk = virtualKey;
    input.ki.wScan = scanCode;
    input.ki.dwFlags = up ? KEYEVENTF_KEYUP : 0;
    SendInput(1, &input, sizeof(input));
}

void SendLeftButton(bool up) {
    INPUT input = {};
    input.type = INPUT_MOUSE;
    input.mi.dwFlags = up ? MOUSEEVENTF_LEFTUP : MOUSEEVENTF_LEFTDOWN;
    SendInput(1, &input, sizeof(input));
}

// Waits, pumping, until the query gives the wanted value.
template <typename Query>
bool PumpUntil(Query query, int wanted) {
    // Asks before pumping, so a state already reached returns at once. 200 tries of 5 milliseconds
    // give up after about a second.
    for (int tries = 0; tries < 200; tries++) {
        if (query() == wanted) return true;
        PumpFor(5);
    }
    return false;
}

void ExpectTheGameWindow(HWND window) {
    // Leaves only this helper when there is no window; the test itself goes on.
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(FindWindowW(L"R123987V", L"Ruvio"), window);
    RECT client;
    GetClientRect(window, &client);
    // A client rectangle starts at 0, 0, so right and bottom are its size, here the one given to
    // SetScreenMode.
    EXPECT_EQ(client.right, 640);
    EXPECT_EQ(client.bottom, 480);
    EXPECT_TRUE(IsWindowVisible(window));
    EXPECT_EQ(WinIsWindowActive(), 1);
}

void ExpectKeysAndMouse(HWND window) {
    // Injected keys go to the focused window, so it comes to the front first and gets 50
    // milliseconds to become active.
    SetForegroundWindow(window);
    PumpFor(50);
    EXPECT_EQ(IsKeyDown(1), 0);
    SendKey(VK_ESCAPE, 1, false);
    EXPECT_TRUE(PumpUntil([] { return IsKeyDown(1); }, 1)) << "Escape pressed";
    SendKey(VK_ESCAPE, 1, true);
    EXPECT_TRUE(PumpUntil([] { return IsKeyDown(1); }, 0)) << "Escape released";
    SendKey(VK_RETURN, 0x1C, false);
    // The sum reaches 2 only while both codes are down at the same time.
    EXPECT_TRUE(PumpUntil([] { return IsKeyDown(0x1C) + IsKeyDown(0x9C); }, 2)) << "Return sets both codes";
    SendKey(VK_RETURN, 0x1C, true);
    // Waits for the release without checking it, so that Return is no longer held when the mouse
    // steps begin.
    PumpUntil([] { return IsKeyDown(0x1C); }, 0);

    POINT origin = {0, 0};
    // SetCursorPos takes screen coordinates while the engine reports client ones, so the window's
    // origin is added.
    ClientToScreen(window, &origin);
    SetCursorPos(origin.x + 100, origin.y + 50);
    // The query writes these by reference, so a failure message shows the last position read, or
    // -1 if none was written.
    int x = -1, y = -1;
    EXPECT_TRUE(PumpUntil([&] { GetMousePosition(&x, &y); return (x == 100 && y == 50) ? 1 : 0; }, 1))
        << "mouse at " << x << ", " << y;
    EXPECT_EQ(GetMousePosition(nullptr, nullptr), 0);
    SendLeftButton(false);
    EXPECT_TRUE(PumpUntil([] { return GetMouseButtons() & 1; }, 1)) << "left button down";
    SendLeftButton(true);
    EXPECT_TRUE(PumpUntil([] { return GetMouseButtons() & 1; }, 0)) << "left button up";
}

// The graphics device's start-up, between the sound's start and the font's, names the adapter,
// formats and limits of the machine: it is checked apart from the fixed steps. It must come up on
// Direct3D 11 without a failure.
void ExpectTheDeviceStartUp(const std::vector<std::wstring> &device) {
    bool featureLevel = false;
    for (const std::wstring &line : device) {
        // One line naming the feature level is enough, but the failure word is looked for in every
        // line. An empty list fails, since the flag is never set.
        featureLevel = featureLevel || line.find(L"使用する機能レベル:") != std::wstring::npos;
        EXPECT_EQ(line.find(L"失敗"), std::wstring::npos) << "device start-up: " << std::string(line.begin(), line.end());
    }
    EXPECT_TRUE(featureLevel) << "no Direct3D 11 device in " << device.size() << " lines";
}

void ExpectTheLog() {
    std::wstring log = ReadLog();
    ASSERT_FALSE(log.empty()) << "Log.txt is missing or has no byte-order mark";
    std::vector<std::wstring> lines, device;
    bool inDevice = false;
    for (const std::wstring &line : LogLines(log)) {
        // The order of these steps matters. The flag is cleared before the line is sorted and set
        // only after it, so both boundary lines, the font's start and the sound's end, go to the
        // fixed lines where the table expects them.
        if (line == L"\tフォントの初期化を行います") inDevice = false;
        if (inDevice) device.push_back(line);
        else if (!IsProcessorDetail(line)) lines.push_back(line);
        if (line == L"\tDirectSound の初期化は正常に終了しました") inDevice = true;
    }
    ExpectTheDeviceStartUp(device);
    size_t expectedCount = sizeof(kExpectedLog) / sizeof(kExpectedLog[0]);
    // Stops here on a short log, because the loop below indexes lines by the table's length.
    ASSERT_GE(lines.size(), expectedCount);
    for (size_t at = 0; at < expectedCount; at++) {
        EXPECT_TRUE(std::regex_match(lines[at], std::wregex(kExpectedLog[at]))) << "line " << at;
    }
    for (size_t at = expectedCount; at < lines.size(); at++) {
        EXPECT_EQ(lines[at].find(L"失敗"), std::wstring::npos) << "line " << at;
    }
    // Compares only the first line end: the first LF must come right after the CR of the first CR
    // LF.
    EXPECT_EQ(log.find(L"\n", 0) - 1, log.find(L"\r\n", 0)) << "lines end with CR LF";
}

void ExpectClipboardTextRoundTrip() {
    EXPECT_EQ(WinWriteClipboardText(L"ルヴィオ 1.0"), 0);
    int bytes = WinReadClipboardText(nullptr);
    // The text has 8 units, 9 with its terminator, so 18 bytes. The clipboard's block may be
    // larger, hence at least and not equal.
    ASSERT_GE(bytes, static_cast<int>(sizeof(L"ルヴィオ 1.0")));
    // One unit more than the block holds, so the zero-filled vector ends the string in any case.
    std::vector<wchar_t> text(static_cast<size_t>(bytes) / 2 + 1);
    EXPECT_EQ(WinReadClipboardText(text.data()), 0);
    EXPECT_EQ(std::wstring(text.data()), L"ルヴィオ 1.0");
    ASSERT_TRUE(OpenClipboard(WinGetMainWindow()));
    EmptyClipboard();
    CloseClipboard();
    // With a null buffer -1 means that there is no text, as against a size in bytes before.
    EXPECT_EQ(WinReadClipboardText(nullptr), -1);
}

TEST(LifeCycle, TheGameWindowRunsAndClosingItEndsTheEngine) {
    ASSERT_EQ(ChangeWindowMode(1), 0);
    // The repeated call succeeds but logs only its first line, which is the table's third entry.
    EXPECT_EQ(ChangeWindowMode(1), 0);
    SetScreenMode(640, 480, 32, 60);
    ASSERT_EQ(InitEngine(), 0);
    // Starting again returns 0 and must not log a second start-up, which would break the order the
    // table expects.
    EXPECT_EQ(InitEngine(), 0);
    HWND window = WinGetMainWindow();
    ExpectTheGameWindow(window);
    ExpectKeysAndMouse(window);
    ExpectClipboardTextRoundTrip();

    // Posted and not sent, so the window closes inside PumpMessages, as it does for a player.
    PostMessageW(window, WM_CLOSE, 0, 0);
    int frames = 0;
    while (PumpMessages() != -1 && frames < 300) frames++;
    EXPECT_LT(frames, 300);
    // The end is lasting: a further call still gives -1.
    EXPECT_EQ(PumpMessages(), -1);
    EXPECT_EQ(EndEngine(), 0);
    // Looks for the class alone, so a window with another title would be found too.
    EXPECT_EQ(FindWindowW(L"R123987V", nullptr), nullptr);
    EXPECT_EQ(IsEngineInitialised(), 0);
    ExpectTheLog();
}

}  // namespace
