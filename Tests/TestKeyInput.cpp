// Text input: the input-char ring, key-input strings edited through the real window's messages, the
// clipboard, and the IME's reconversion request.
#include "Ruvio.h"
#include "RvInputString.h"
#include "RvSystemWin.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <string>

// RUVIO_TEST_NEEDS_WINDOW

using namespace Ruvio;

namespace {

// Checks text input at two levels. Plain tests push units straight into the character ring and try
// the UTF-16 helpers, while the KeyInput fixture starts the engine once and edits strings through
// the window. There each test makes a string, makes it active, posts or injects input and pumps,
// and only then reads the text, cursor and state. The window and the ring outlive a single test,
// so a test must not leave units or strings behind for the next one.
void DrainRing() {
    // Two units, because one read can give back a whole surrogate pair.
    uint16_t units[2];
    while (GetInputChar(units, 1) != 0) {
    }
    INPUT_CHAR_RING *ring = GetInputCharRing();
    ring->start = ring->end;  // a lone lead unit stays behind GetInputChar
}

TEST(InputCharRing, HoldsAtMost1024UnitsAndWaitsForASurrogatesPartner) {
    DrainRing();
    for (int i = 0; i < 1024; i++) ASSERT_EQ(PushInputChar('a' + i % 26), 0) << i;
    EXPECT_EQ(PushInputChar('z'), -1);
    DrainRing();

    // Filled with 1 so that the zero expected below shows that a read returning 0 still writes
    // units[0].
    uint16_t units[2] = {1, 1};
    ASSERT_EQ(PushInputChar(0xD83D), 0);
    EXPECT_EQ(GetInputChar(units, 1), 0) << "the lead unit waits for its partner";
    EXPECT_EQ(units[0], 0);
    ASSERT_EQ(PushInputChar(0xDE00), 0);
    // The second argument chooses between looking (0) and taking (1). The result counts units, so
    // one pair gives 2.
    EXPECT_EQ(GetInputChar(units, 0), 2);
    EXPECT_EQ(GetInputChar(units, 0), 2) << "a look-ahead leaves the pair in the ring";
    EXPECT_EQ(GetInputChar(units, 1), 2);
    EXPECT_EQ(units[0], 0xD83D);
    EXPECT_EQ(units[1], 0xDE00);
    EXPECT_EQ(GetInputChar(units, 1), 0);

    ASSERT_EQ(PushInputChar(INPUT_EDIT_LEFT), 0);
    EXPECT_EQ(GetInputChar(units, 1), 1);
    EXPECT_EQ(IsInputEditCode(INPUT_EDIT_LEFT), 1);
    EXPECT_EQ(IsInputEditCode('a'), 0);
}

TEST(InputCharRing, WalksUtf16Text) {
    const uint16_t text[] = {'a', 0xD83D, 0xDE00, 'b', 0};
    const struct {
        int position;
        // Kind 0 is a whole character, 1 a lead unit, 2 a trail unit and -1 the terminator or
        // beyond. Position 9 lies outside the five-unit array, so the helper has to stop at the
        // terminator instead of indexing directly.
        int kind;
    } cases[] = {{0, 0}, {1, 1}, {2, 2}, {3, 0}, {4, -1}, {9, -1}};
    for (const auto &c : cases) EXPECT_EQ(GetUtf16UnitKind(text, c.position), c.kind) << c.position;
    // The limit counts units. Four units are a, the pair and b, so 3 characters; a limit of 2 cuts
    // the pair, and its lead unit still counts as one.
    EXPECT_EQ(CountUtf16Chars(text, 4), 3);
    EXPECT_EQ(CountUtf16Chars(text, 2), 2);
    EXPECT_EQ(CountUtf16Chars(text, 100), 3);
}

class KeyInput : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        ChangeWindowMode(1);
        SetScreenMode(640, 480, 32, 60);
        ASSERT_EQ(InitEngine(), 0);
        window = WinGetMainWindow();
        // SendInput delivers keys to the focused window, so Press works only with this window in
        // front.
        SetForegroundWindow(window);
        Pump();
    }
    static void TearDownTestSuite() {
        PostMessageW(window, WM_CLOSE, 0, 0);
        // The cap of 300 turns keeps a window that does not close from hanging the run.
        for (int i = 0; i < 300 && PumpMessages() != -1; i++) {
        }
        EndEngine();
    }
    void TearDown() override {
        SetActiveKeyInput(-1);
        // The handle is still -1 in a test that never calls Make.
        if (handle != -1) DeleteKeyInput(handle);
    }

    static void Pump() {
        for (int i = 0; i < 5; i++) PumpMessages();
    }
    // Overwrites handle without deleting the earlier string, so a test calling this twice must
    // delete the first one itself. A failed assertion leaves only this helper, not the test.
    void Make(int maxLength, int cancel = 0, int numbers = 0, int multiLine = 0) {
        handle = MakeKeyInput(maxLength, cancel, 0, numbers, 0, multiLine);
        ASSERT_NE(handle, -1);
        ASSERT_EQ(SetActiveKeyInput(handle), 0);
    }
    // Sends each unit as the window's character message; the pump feeds them to the string.
    static void Type(const std::wstring &units) {
        for (wchar_t unit : units) PostMessageW(window, WM_CHAR, unit, 0);
        Pump();
    }
    // Does not pump, so a caller can hold Shift down across other key presses.
    static void Key(WORD virtualKey, bool up) {
        INPUT input = {};
        input.type = INPUT_KEYBOARD;
        input.ki.wVk = virtualKey;
        input.ki.wScan = static_cast<WORD>(MapVirtualKeyW(virtualKey, MAPVK_VK_TO_VSC));
        input.ki.dwFlags = up ? KEYEVENTF_KEYUP : 0;
        // The range runs from Page Up to the Down arrow. These keys share scan codes with the
        // numeric keypad, and the extended flag tells them apart.
        if (virtualKey >= VK_PRIOR && virtualKey <= VK_DOWN) input.ki.dwFlags |= KEYEVENTF_EXTENDEDKEY;
        SendInput(1, &input, sizeof(input));
    }
    static void Press(WORD virtualKey) {
        Key(virtualKey, false);
        Key(virtualKey, true);
        Pump();
    }
    std::wstring Text() const {
        wchar_t buffer[256] = {};
        GetKeyInputString(handle, buffer, 256);
        return buffer;
    }
    // Follows the active string, not handle, so use it only before Enter or Escape has ended the
    // string.
    KEY_INPUT_RECORD *Record() const { return GetActiveKeyInputRecord(); }

    static HWND window;
    int handle = -1;
};

HWND KeyInput::window = nullptr;

TEST_F(KeyInput, TypingFillsTheStringAndAFullStringPushesItsLastCharacterOff) {
    Make(4);
    Type(L"abcd");
    EXPECT_EQ(Text(), L"abcd");
    Press(VK_HOME);
    Press(VK_RIGHT);
    ASSERT_EQ(Record()->cursor, 1);
    // Inserting at 1 would give aXbcd, five bytes in a string of four, so the d drops off.
    Type(L"X");
    EXPECT_EQ(Text(), L"aXbc");
    EXPECT_EQ(Record()->cursor, 2);

    SetKeyInputRefuseAtEnd(1);
    Press(VK_END);
    Type(L"Y");
    EXPECT_EQ(Text(), L"aXbc") << "with refuse-at-end a character typed at the end is dropped";
    // The setting takes no handle and would otherwise carry over to later tests.
    SetKeyInputRefuseAtEnd(0);
}

TEST_F(KeyInput, DoubleByteCharactersCountTwoBytesAndSurrogatePairsGoAsOne) {
    Make(6);
    Type(L"あいう");
    EXPECT_EQ(Text(), L"あいう");
    Type(L"x");
    EXPECT_EQ(Text(), L"あいx") << "6 bytes: the last double-byte character makes room";
    Type(std::wstring(L"\xD83D\xDE00"));
    Press(VK_BACK);
    EXPECT_EQ(Text(), L"あいx") << "backspace removes both units of the pair (or the pair never fitted)";
    EXPECT_EQ(Record()->length, 3);
}

TEST_F(KeyInput, ShiftSelectionIsReplacedByTyping) {
    Make(16);
    Type(L"abc");
    Key(VK_SHIFT, false);
    Pump();
    Press(VK_LEFT);
    Press(VK_LEFT);
    Key(VK_SHIFT, true);
    Pump();
    // The anchor stays where the selection began and the end follows the cursor, so the end can be
    // the smaller of the two.
    EXPECT_EQ(Record()->selectionAnchor, 3);
    EXPECT_EQ(Record()->selectionEnd, 1);
    EXPECT_EQ(Record()->cursor, 1);
    Type(L"z");
    EXPECT_EQ(Text(), L"az");
    EXPECT_EQ(Record()->cursor, 2);
}

TEST_F(KeyInput, NumbersOnlyAcceptsOneMinusAtTheStartAndOneFullStop) {
    Make(16, 0, 1);
    // The second minus, the second full stop and the x are refused, and the other characters join
    // up.
    Type(L"-1-2.5.x7");
    EXPECT_EQ(Text(), L"-12.57");
}

TEST_F(KeyInput, EnterEndsASingleLineAndBreaksAMultiLineString) {
    Make(16);
    Type(L"ok\r");
    EXPECT_EQ(CheckKeyInput(handle), 1);
    EXPECT_EQ(GetActiveKeyInput(), -1);
    Type(L"more");
    EXPECT_EQ(Text(), L"ok") << "an ended string takes nothing";
    // Units typed with no active string may still wait in the ring, and the next string would
    // receive them.
    DrainRing();
    DeleteKeyInput(handle);

    Make(16, 0, 0, 1);
    Type(L"ab\rcd");
    EXPECT_EQ(Text(), L"ab\ncd");
    EXPECT_EQ(CheckKeyInput(handle), 0);
}

TEST_F(KeyInput, EscapeCancelsOnlyWhereAllowed) {
    Make(16);
    Type(L"a\x1B");
    EXPECT_EQ(CheckKeyInput(handle), 0);
    EXPECT_EQ(GetActiveKeyInput(), handle);
    DeleteKeyInput(handle);
    Make(16, 1);
    Type(L"a\x1B");
    // State 2 tells a cancelled string from one ended with Enter, which gives 1.
    EXPECT_EQ(CheckKeyInput(handle), 2);
    EXPECT_EQ(GetActiveKeyInput(), -1);
}

TEST_F(KeyInput, UpInTheFirstLineAndDownInTheLastStay) {
    Make(32, 0, 0, 1);
    Type(L"abc\rde\rfghi");
    // The lines start at 0, 4 and 7, and the cursor stands at 11, column 4 of the last line.
    int end = Record()->cursor;
    Press(VK_DOWN);
    EXPECT_EQ(Record()->cursor, end);
    Press(VK_UP);
    EXPECT_EQ(Record()->cursor, 6) << "column 4 in a two-letter line stops at its end";
    Press(VK_UP);
    // The column comes from the present position, not the original one: 6 is column 2 of its line,
    // so Up lands on 2 and not on 3.
    EXPECT_EQ(Record()->cursor, 2);
    Press(VK_UP);
    EXPECT_EQ(Record()->cursor, 2);
    Press(VK_DOWN);
    EXPECT_EQ(Record()->cursor, 6);
}

TEST_F(KeyInput, PasteTakesTextOnlyAndCutCopiesThroughTheClipboard) {
    Make(32);
    ASSERT_EQ(WinWriteClipboardText(L"a\r\nb\x16\x08"), 0);
    // 0x16 is the character of Ctrl+V, and 0x18 below that of Ctrl+X. Typed as input, the pasted
    // 0x16 would paste again and the 0x08 would erase.
    Type(L"\x16");
    EXPECT_EQ(Text(), L"ab") << "line breaks and control units of pasted text are not typed";

    Record()->selectionAnchor = 0;
    Record()->selectionEnd = 1;
    Type(L"\x18");
    EXPECT_EQ(Text(), L"b");
    wchar_t clip[16] = {};
    // A null buffer asks for the size without copying.
    ASSERT_GT(WinReadClipboardText(nullptr), 0);
    WinReadClipboardText(clip);
    EXPECT_EQ(std::wstring(clip), L"a");

    DeleteKeyInput(handle);
    Make(32, 0, 0, 1);
    WinWriteClipboardText(L"x\r\ny");
    Type(L"\x16");
    EXPECT_EQ(Text(), L"x\ny") << "a CR LF pair is one line break";
}

TEST_F(KeyInput, ReconversionAsksForTheSelectionsSize) {
    Make(32);
    Type(L"hello world");
    Record()->selectionAnchor = 0;
    Record()->selectionEnd = 5;
    // A null lParam asks for the size: the 32-byte RECONVERTSTRING header plus hello and its
    // terminator, 6 units or 12 bytes.
    EXPECT_EQ(WinHandleImeMessage(window, WM_IME_REQUEST, IMR_RECONVERTSTRING, 0), 44);
}

TEST_F(KeyInput, BadHandlesAreRefusedAndTheTableHasRoomFor256) {
    EXPECT_EQ(SetActiveKeyInput(12345), -1);
    EXPECT_EQ(CheckKeyInput(-5), -1);
    EXPECT_EQ(MakeKeyInput(0, 0, 0, 0, 0, 0), -1);
    int handles[256];
    // Needs an empty table, so every earlier test must have deleted its strings.
    for (int &h : handles) ASSERT_NE(h = MakeKeyInput(8, 0, 0, 0, 0, 0), -1);
    EXPECT_EQ(MakeKeyInput(8, 0, 0, 0, 0, 0), -1);
    ASSERT_EQ(DeleteKeyInput(handles[7]), 0);
    EXPECT_EQ(DeleteKeyInput(handles[7]), -1) << "a deleted handle is stale";
    // Only the slot just freed is available, so this call must reuse it.
    int again = MakeKeyInput(8, 0, 0, 0, 0, 0);
    EXPECT_NE(again, handles[7]) << "the reused slot has a new check number";
    EXPECT_EQ(CheckKeyInput(handles[7]), -1);
    handles[7] = again;
    for (int h : handles) DeleteKeyInput(h);
}

}  // namespace
