// Key-input strings drawn on the software screen: the selection on its background, the cursor where
// the text measures it, and the IME's composition with its converting clause and candidate list.
#include "Ruvio.h"
#include "RvFontInternal.h"
#include "RvGraphics.h"
#include "RvInputString.h"
#include "RvMemory.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>

// RUVIO_TEST_NEEDS_WINDOW

using namespace Ruvio;

namespace {

// Draws key-input strings and judges the result by counting pixels of one colour inside
// rectangles. The expected places are worked out from measured text widths and the font's line
// height, not from fixed numbers. Each test writes the string's record or the IME state directly
// instead of typing, draws once, and then counts. The IME state is shared and not owned by the
// fixture, so the fixture resets it after each test. The colours differ from one another, which
// lets a count tell text, background, cursor and underline apart.
const uint32_t WHITE = 0xFFFFFF, GREY = 0x808080, YELLOW = 0xFFFF00, CYAN = 0x00FFFF, RED = 0xFF0000, BLACK = 0;
const int X = 10, Y = 10;

// Keeps the low 24 bits, so the top byte of a pixel cannot upset a comparison.
uint32_t Pixel(int x, int y) { return static_cast<uint32_t>(ReadScreenPixel(x, y)) & 0xFFFFFF; }

// Measures a prefix to find an edge: X + Width of a is where the second letter begins.
int Width(const wchar_t *text) {
    int width = 0;
    MeasureTextWithFont(text, -1, FONT_DEFAULT_HANDLE, &width, nullptr, nullptr);
    return width;
}

// The right and bottom edges are exclusive, so neighbouring rectangles share no pixels and a
// filled one counts exactly width times height.
int CountInRect(int x1, int y1, int x2, int y2, uint32_t colour) {
    int count = 0;
    for (int y = y1; y < y2; y++)
        for (int x = x1; x < x2; x++) count += Pixel(x, y) == colour;
    return count;
}

class KeyInputDraw : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        ChangeWindowMode(1);
        SetUseHardwareRendering(0);
        SetScreenMode(320, 120, 32, 60);
        ASSERT_EQ(InitEngine(), 0);
    }
    static void TearDownTestSuite() { EndEngine(); }
    void SetUp() override {
        // No test flips the screen, so drawing and reading both use the front one.
        ASSERT_EQ(SelectDrawScreen(DRAW_SCREEN_FRONT), 0);
        SetDefaultFontProperties(nullptr, 16, 6, 0, -1, 1, 0);
        ClearScreen(nullptr);
        handle = MakeKeyInput(32, 0, 0, 0, 0, 0);
        ASSERT_NE(handle, -1);
        // Read after the font properties are set, since the line height depends on them.
        lineHeight = GetFontRecord(FONT_DEFAULT_HANDLE)->Metrics.LineHeight;
    }
    void TearDown() override {
        IME_STATE *ime = GetKeyInputImeState();
        ime->composing = 0;
        std::memset(ime->compositionString, 0, sizeof(ime->compositionString));
        ime->attributeCount = 0;
        // Releases the list that a test handed over to the IME state; the test itself does not
        // free it.
        FreeImeCandidateList();
        SetActiveKeyInput(-1);
        DeleteKeyInput(handle);
    }
    int handle = -1;
    int lineHeight = 0;
};

TEST_F(KeyInputDraw, TheSelectionHasItsBackgroundAndTheCursorStandsWhereTheTextEnds) {
    ASSERT_EQ(SetKeyInputString(handle, L"abcd"), 0);
    KEY_INPUT_RECORD *record = GetKeyInputRecord(handle);
    // The end is exclusive: 1 to 3 selects b and c.
    record->selectionAnchor = 1;
    record->selectionEnd = 3;
    record->cursor = 3;
    ASSERT_EQ(SetActiveKeyInput(handle), 0);
    ASSERT_EQ(DrawKeyInputString(X, Y, handle), 0);

    int a = Width(L"a"), abc = Width(L"abc"), abcd = Width(L"abcd");
    int selectionArea = (abc - a) * lineHeight;
    int grey = CountInRect(X + a, Y, X + abc, Y + lineHeight, GREY);
    // The letters cover part of the background, so the grey is less than the whole area; over half
    // is enough.
    EXPECT_GT(grey, selectionArea / 2) << "the background behind the selected letters";
    EXPECT_GT(CountInRect(X + a, Y, X + abc, Y + lineHeight, WHITE), 0) << "the selected letters on it";
    EXPECT_EQ(CountInRect(X, Y - 2, X + a, Y + lineHeight + 2, GREY), 0);
    // Starts two pixels after the selection to step over the cursor, which stands there and is two
    // pixels wide.
    EXPECT_EQ(CountInRect(X + abc + 2, Y - 2, X + abcd + 4, Y + lineHeight + 2, GREY), 0);
    EXPECT_EQ(CountInRect(X + abc, Y, X + abc + 2, Y + lineHeight, WHITE), 2 * lineHeight) << "the cursor";

    // Not the active string: no cursor.
    ClearScreen(nullptr);
    ASSERT_EQ(SetActiveKeyInput(-1), 0);
    record->selectionAnchor = record->selectionEnd = -1;
    ASSERT_EQ(DrawKeyInputString(X, Y, handle), 0);
    // The letter d may leave some white in this strip, so the check is for less than a full cursor
    // and not for zero.
    EXPECT_LT(CountInRect(X + abc, Y, X + abc + 2, Y + lineHeight, WHITE), 2 * lineHeight);
    EXPECT_GT(CountInRect(X, Y, X + abcd, Y + lineHeight, WHITE), 0);

    EXPECT_EQ(DrawKeyInputString(X, Y, -1), -1);
    EXPECT_EQ(DrawKeyInputString(X, Y, handle + 1), -1);
    EXPECT_EQ(SetKeyInputStringFont(12345, handle), -1);
    EXPECT_EQ(SetKeyInputDrawColor(23, 0), -1);
}

// A candidate list as Imm32 hands it over: the header, one offset per candidate, the texts.
CANDIDATELIST *MakeCandidates(const wchar_t *const *texts, int count, int chosen, int *size) {
    // Counts from dwOffset because the structure already declares one offset, which sizeof would
    // include. For one and two the header is 24 + 2 * 4 = 32 bytes and each text takes 8, so the
    // block is 48 bytes.
    int header = static_cast<int>(offsetof(CANDIDATELIST, dwOffset)) + count * 4;
    int bytes = header;
    for (int i = 0; i < count; i++) bytes += static_cast<int>(wcslen(texts[i]) + 1) * 2;
    CANDIDATELIST *list = static_cast<CANDIDATELIST *>(AllocTrackedZeroed(bytes, RV_HERE));
    list->dwSize = static_cast<DWORD>(bytes);
    list->dwCount = static_cast<DWORD>(count);
    list->dwSelection = static_cast<DWORD>(chosen);
    list->dwPageSize = static_cast<DWORD>(count);
    int at = header;
    for (int i = 0; i < count; i++) {
        // Offsets are in bytes from the start of the block: 32 and 40 in that example.
        list->dwOffset[i] = static_cast<DWORD>(at);
        std::memcpy(reinterpret_cast<uint8_t *>(list) + at, texts[i], (wcslen(texts[i]) + 1) * 2);
        at += static_cast<int>(wcslen(texts[i]) + 1) * 2;
    }
    *size = bytes;
    return list;
}

TEST_F(KeyInputDraw, TheCompositionSitsAtTheCursorWithItsCandidatesBelow) {
    ASSERT_EQ(SetKeyInputString(handle, L"ab"), 0);
    ASSERT_EQ(SetActiveKeyInput(handle), 0);
    IME_STATE *ime = GetKeyInputImeState();
    ime->composing = 1;
    std::wcscpy(ime->compositionString, L"xy");
    // One attribute for each unit of the composition: x is still being typed and y is being
    // converted, which decides their underline colours.
    ime->attributeData[0] = ATTR_INPUT;
    ime->attributeData[1] = ATTR_TARGET_CONVERTED;
    ime->attributeCount = 2;
    ime->compositionCursor = 2;
    const wchar_t *candidates[] = {L"one", L"two"};
    ime->candidateList = MakeCandidates(candidates, 2, 1, &ime->candidateListSize);
    ASSERT_EQ(DrawKeyInputString(X, Y, handle), 0);

    int ab = Width(L"ab"), abx = Width(L"abx"), abxy = Width(L"abxy");
    // The underline is the last pixel row of the text line.
    int underline = Y + lineHeight - 1;
    EXPECT_EQ(CountInRect(X + ab, underline, X + abx, underline + 1, YELLOW), abx - ab) << "composing";
    EXPECT_EQ(CountInRect(X + abx, underline, X + abxy, underline + 1, CYAN), abxy - abx) << "converting";
    EXPECT_EQ(CountInRect(X + abxy, Y, X + abxy + 2, Y + lineHeight - 1, RED), 2 * (lineHeight - 1))
        << "the composition cursor after its two characters";

    // The list begins two pixels under the line, at the left edge of the composition. Its rows
    // start another two pixels down and are each one line high.
    int top = Y + lineHeight + 2, left = X + ab;
    EXPECT_EQ(Pixel(left, top), WHITE) << "the list's frame";
    EXPECT_EQ(Pixel(left + 1, top + 1), BLACK) << "its background";
    EXPECT_GT(CountInRect(left, top + 2, left + 80, top + 2 + lineHeight, WHITE), 10) << "1:one";
    // Starts one pixel in, past the frame. The chosen index is 1, so red belongs only to the
    // second row.
    EXPECT_EQ(CountInRect(left + 1, top + 2, left + 80, top + 2 + lineHeight, RED), 0);
    EXPECT_GT(CountInRect(left + 1, top + 2 + lineHeight, left + 80, top + 2 + 2 * lineHeight, RED), 10)
        << "2:two, the chosen one";

    // A list whose offsets point outside its block is not read beyond it.
    ClearScreen(nullptr);
    // Only the second offset is spoiled, and drawing must still succeed.
    ime->candidateList->dwOffset[1] = 0x7FFFFFF0;
    EXPECT_EQ(DrawKeyInputString(X, Y, handle), 0);
}

}  // namespace
