// Drawing of key-input strings: the text from the display start with its selection and cursor and,
// while the string is the active one, the IME's composition at the cursor with its converting
// clause and the candidate list under it. Everything goes through the string drawer and the
// graphics core's rectangles.
#include "RvInputString.h"

#include "RvFontInternal.h"
#include "RvGraphics.h"
#include "RvMemory.h"
#include "RvSystemWin.h"

#include <cstring>

namespace Ruvio {

namespace {

// Turns a key-input record into a temporary flat copy with one style byte per unit, then paints
// that copy line by line. DrawKeyInputString resolves the font, has BuildShownText merge the text
// and composition, and splits the result at line feeds. DrawLineRuns cuts each line into runs of
// equal style, with colours from StyleColors. While walking the lines it also notes where the
// cursor and composition fall, because both are painted after the text. The record is only read
// while drawing; the colours, IME state and blink state are shared by all strings.
constexpr int kLineFeed = 10;
constexpr int kCandidateRows = 9;  // the most candidates shown at once

// How one unit of the shown text is drawn.
enum UNIT_STYLE : uint8_t { STYLE_TEXT, STYLE_SELECTED, STYLE_COMPOSING, STYLE_CONVERTING };

// The text as shown: the string from its display start with the composition put in at the cursor.
struct SHOWN_TEXT {
    wchar_t *Units;
    // Runs parallel to Units, one style per unit; the terminator of Units has none.
    uint8_t *Styles;
    int Length;
    int Cursor;           // unit index of the cursor in Units
    int CompositionFrom;  // -1 without a composition
    int CompositionTo;
};

uint32_t Color(int slot) { return GetKeyInputColors()->colors[slot]; }

// Falls back to the default font when the record names none or when its font no longer has a
// record, so a string stays drawable after its font is gone. Returns -1 only when the default font
// cannot be brought up to date.
int ResolveFont(const KEY_INPUT_RECORD *record) {
    if (record->font != 0 && record->font != FONT_DEFAULT_HANDLE && GetFontRecord(record->font) != nullptr)
        return record->font;
    if (UpdateDefaultFont() != 0) return -1;
    return GetDefaultFontHandle();
}

// The anchor may lie on either side of the end, so the two are ordered first. The range is half
// open: anchor 5 and end 2 select units 2, 3 and 4, and equal values select nothing.
bool IsSelected(const KEY_INPUT_RECORD *record, int unit) {
    if (record->selectionAnchor == -1) return false;
    int lo = record->selectionAnchor < record->selectionEnd ? record->selectionAnchor : record->selectionEnd;
    int hi = record->selectionAnchor < record->selectionEnd ? record->selectionEnd : record->selectionAnchor;
    return unit >= lo && unit < hi;
}

// The composition's units in the converting clause (IME attributes 1 and 3 mark target text).
bool IsConvertingUnit(const IME_STATE *ime, int unit) {
    // Units beyond the reported attributes, or beyond the array itself, count as plain composition
    // text.
    if (unit >= ime->attributeCount || unit >= IME_ATTRIBUTE_BYTES) return false;
    return ime->attributeData[unit] == ATTR_TARGET_CONVERTED || ime->attributeData[unit] == ATTR_TARGET_NOTCONVERTED;
}

// Stops at the terminator or after IME_STRING_LIMIT / 2 units, whichever comes first, so an
// unterminated string is not read past that limit.
int CompositionUnits(const IME_STATE *ime) {
    int units = 0;
    while (units < IME_STRING_LIMIT / 2 && ime->compositionString[units] != 0) units++;
    return units;
}

// The unit index of the composition cursor, which the IME counts in characters.
int CompositionCursorUnits(const IME_STATE *ime, int units) {
    int at = 0;
    // A high surrogate with a unit after it advances by two. For a surrogate pair followed by "a",
    // cursor 1 gives unit 2 and cursor 2 gives unit 3; larger values stop at the end of the
    // composition.
    for (int chars = 0; chars < ime->compositionCursor && at < units; chars++)
        at += ((ime->compositionString[at] & 0xFC00) == 0xD800 && at + 1 < units) ? 2 : 1;
    return at;
}

// With text "abcd", display start 1, cursor 3 and composition "XY", the result is "bcXYd" with
// CompositionFrom 2 and CompositionTo 4. On false one buffer may still have been allocated, so the
// caller releases the structure either way.
bool BuildShownText(const KEY_INPUT_RECORD *record, bool active, SHOWN_TEXT *shown) {
    const IME_STATE *ime = GetKeyInputImeState();
    int from = record->displayStart < 0 ? 0 : (record->displayStart > record->length ? record->length
                                                                                      : record->displayStart);
    int composition = active && ime->composing ? CompositionUnits(ime) : 0;
    // The extra unit holds the terminator, which DrawLineRuns also relies on when a run reaches
    // the end of the text.
    int capacity = record->length - from + composition + 1;
    shown->Units = static_cast<wchar_t *>(AllocTracked(capacity * 2, RV_HERE));
    shown->Styles = static_cast<uint8_t *>(AllocTracked(capacity, RV_HERE));
    if (shown->Units == nullptr || shown->Styles == nullptr) return false;
    // A cursor scrolled off before the display start is shown at the first visible unit.
    int cursor = record->cursor < from ? from : record->cursor;
    shown->Length = 0;
    shown->CompositionFrom = shown->CompositionTo = -1;
    // Runs one step past the last unit, because the cursor and composition may stand at the end of
    // the text; the break below leaves before text[length] is copied.
    for (int i = from; i <= record->length; i++) {
        if (i == cursor) {
            shown->Cursor = shown->Length;
            if (composition > 0) {
                shown->CompositionFrom = shown->Length;
                for (int c = 0; c < composition; c++) {
                    shown->Units[shown->Length] = ime->compositionString[c];
                    shown->Styles[shown->Length++] = IsConvertingUnit(ime, c) ? STYLE_CONVERTING : STYLE_COMPOSING;
                }
                shown->CompositionTo = shown->Length;
                // While composing, the cursor moves inside the composition instead of staying at
                // its start.
                shown->Cursor = shown->CompositionFrom + CompositionCursorUnits(ime, composition);
            }
        }
        if (i == record->length) break;
        shown->Units[shown->Length] = record->text[i];
        shown->Styles[shown->Length++] = IsSelected(record, i) ? STYLE_SELECTED : STYLE_TEXT;
    }
    shown->Units[shown->Length] = 0;
    return true;
}

int MeasureWidth(const wchar_t *units, int length, int font) {
    // An empty span, such as the part before the first run of a line, has width 0 and needs no
    // call to the font.
    if (length <= 0) return 0;
    int width = 0;
    MeasureTextWithFont(units, length, font, &width, nullptr, nullptr);
    return width;
}

// A backSlot of -1 means no background is painted. Selected text gets one unconditionally, while
// plain and composition text get theirs only when flags[0] or flags[1] is set.
void StyleColors(uint8_t style, uint32_t *text, uint32_t *edge, int *backSlot) {
    *backSlot = -1;
    switch (style) {
        case STYLE_SELECTED:
            *text = Color(KEY_INPUT_COLOR_SELECTION_TEXT);
            *edge = Color(KEY_INPUT_COLOR_SELECTION_EDGE);
            *backSlot = KEY_INPUT_COLOR_SELECTION_BACK;
            return;
        case STYLE_COMPOSING:
        case STYLE_CONVERTING:
            *text = Color(style == STYLE_CONVERTING ? KEY_INPUT_COLOR_IME_CONVERTING : KEY_INPUT_COLOR_IME_TEXT);
            *edge = Color(KEY_INPUT_COLOR_IME_EDGE);
            if (GetKeyInputColors()->flags[1]) *backSlot = KEY_INPUT_COLOR_IME_BACK;
            return;
        default:
            *text = Color(KEY_INPUT_COLOR_TEXT);
            *edge = Color(KEY_INPUT_COLOR_TEXT_EDGE);
            if (GetKeyInputColors()->flags[0]) *backSlot = KEY_INPUT_COLOR_TEXT_BACK;
            return;
    }
}

// Draws units [from, to) of one line, which starts at unit lineStart, as runs of one style each.
void DrawLineRuns(const SHOWN_TEXT &shown, int lineStart, int lineEnd, int x, int y, int lineHeight, int font) {
    wchar_t *units = shown.Units;
    for (int run = lineStart; run < lineEnd;) {
        int end = run + 1;
        while (end < lineEnd && shown.Styles[end] == shown.Styles[run]) end++;
        // Both edges are measured from the start of the line, not summed run by run, so the right
        // edge of one run is exactly the left edge of the next and backgrounds meet without gaps.
        int left = x + MeasureWidth(units + lineStart, run - lineStart, font);
        int right = x + MeasureWidth(units + lineStart, end - lineStart, font);
        uint32_t text = 0, edge = 0;
        int backSlot = -1;
        StyleColors(shown.Styles[run], &text, &edge, &backSlot);
        if (backSlot >= 0) DrawFilledRectangle(left, y, right, y + lineHeight, Color(backSlot));
        // Composition text is underlined in its own text colour on the lowest pixel row of the
        // line.
        if (shown.Styles[run] == STYLE_COMPOSING || shown.Styles[run] == STYLE_CONVERTING)
            DrawFilledRectangle(left, y + lineHeight - 1, right, y + lineHeight, text);
        // The drawing call takes no length, so the run is terminated in place for its duration.
        // The overwritten unit is the start of the next run, a line feed or the final terminator,
        // and must be put back before the next run is measured.
        wchar_t saved = units[end];
        units[end] = 0;
        DrawTextWithFont(left, y, units + run, text, font, edge, 0);
        units[end] = saved;
        run = end;
    }
}

bool CursorVisible() {
    const KEY_INPUT_CURSOR_BLINK *blink = GetKeyInputCursorBlink();
    // A period of zero or less also means a steady cursor, which keeps the division below from
    // dividing by zero.
    if (!blink->flag || blink->period <= 0) return true;
    int elapsed = GetMillisecondCount() - blink->lastResetTime;
    // A negative difference means the millisecond count has wrapped since the reset; this brings
    // it back into the positive range.
    if (elapsed < 0) elapsed += 0x7FFFFFFF;
    // Even periods show the cursor and odd ones hide it: with a period of 500 it is visible for 0
    // to 499 ms, hidden for 500 to 999, then visible again.
    return (elapsed / blink->period) % 2 == 0;
}

// One candidate's text inside the list block, or null when its offset leaves the block.
const wchar_t *CandidateText(const CANDIDATELIST *list, int size, int index) {
    // The entry of the offset table must itself lie inside the block before it is read.
    int offsetAt = static_cast<int>(offsetof(CANDIDATELIST, dwOffset)) + index * 4;
    if (offsetAt + 4 > size) return nullptr;
    uint32_t offset = list->dwOffset[index];
    // An odd offset would give a misaligned wchar_t pointer, so it is refused like one outside the
    // block.
    if (offset >= static_cast<uint32_t>(size) || (offset & 1)) return nullptr;
    const wchar_t *text = reinterpret_cast<const wchar_t *>(reinterpret_cast<const uint8_t *>(list) + offset);
    // The terminator has to be found within the block, since the caller copies up to it without
    // knowing the block's size.
    int room = (size - static_cast<int>(offset)) / 2;
    for (int i = 0; i < room; i++)
        if (text[i] == 0) return text;
    return nullptr;
}

// The candidate list under the composition: the page that holds the chosen candidate, numbered.
void DrawCandidateList(int x, int y, int lineHeight, int font) {
    const IME_STATE *ime = GetKeyInputImeState();
    const CANDIDATELIST *list = ime->candidateList;
    int size = ime->candidateListSize;
    if (list == nullptr || size < static_cast<int>(sizeof(CANDIDATELIST)) || list->dwCount == 0) return;
    int count = static_cast<int>(list->dwCount > 0x10000 ? 0x10000 : list->dwCount);
    // A missing page size or one above nine becomes nine, which keeps each row number a single
    // digit.
    int pageSize = list->dwPageSize == 0 || list->dwPageSize > kCandidateRows ? kCandidateRows
                                                                              : static_cast<int>(list->dwPageSize);
    int chosen = static_cast<int>(list->dwSelection < list->dwCount ? list->dwSelection : 0);
    // Rounds down to a page boundary. With 15 candidates, pages of 9 and candidate 11 chosen,
    // first is 9, six rows are shown, and the chosen one is the row numbered 3.
    int first = chosen / pageSize * pageSize;
    int rows = count - first < pageSize ? count - first : pageSize;
    wchar_t line[256];
    int width = 0;
    // The first pass only finds the widest row; the second paints the frame at that width and then
    // the rows over it.
    for (int pass = 0; pass < 2; pass++) {
        if (pass == 1) {
            DrawFilledRectangle(x, y, x + width + 8, y + rows * lineHeight + 4,
                                Color(KEY_INPUT_COLOR_CANDIDATE_FRAME_BACK));
            DrawRectangleOutline(x, y, x + width + 8, y + rows * lineHeight + 4, Color(KEY_INPUT_COLOR_CANDIDATE_TEXT));
        }
        for (int row = 0; row < rows; row++) {
            const wchar_t *text = CandidateText(list, size, first + row);
            line[0] = static_cast<wchar_t>('1' + row);
            line[1] = ':';
            int length = 2;
            // The text starts after the two-unit number prefix, hence the offset of 2. Long
            // candidates are cut at 255 units to leave room for the terminator, and an unreadable
            // one shows only its number.
            for (; text != nullptr && text[length - 2] != 0 && length < 255; length++) line[length] = text[length - 2];
            line[length] = 0;
            if (pass == 0) {
                int w = MeasureWidth(line, length, font);
                if (w > width) width = w;
                continue;
            }
            uint32_t color = Color(first + row == chosen ? KEY_INPUT_COLOR_CANDIDATE_CHOSEN
                                                         : KEY_INPUT_COLOR_CANDIDATE_TEXT);
            DrawTextWithFont(x + 4, y + 2 + row * lineHeight, line, color, font, Color(KEY_INPUT_COLOR_CANDIDATE_EDGE),
                             0);
        }
    }
}

void FreeShownText(SHOWN_TEXT *shown) {
    FreeTracked(shown->Units);
    FreeTracked(shown->Styles);
}

}  // namespace

// Returns -1 for an unknown handle, no usable font or failed allocation, before anything is
// painted. An inactive or ended string shows its text and selection but no cursor, composition or
// candidates.
int DrawKeyInputString(int x, int y, int handle) {
    KEY_INPUT_RECORD *record = GetKeyInputRecord(handle);
    if (record == nullptr) return -1;
    int font = ResolveFont(record);
    FONT_RECORD *fontRecord = font == -1 ? nullptr : GetFontRecord(font);
    if (fontRecord == nullptr) return -1;
    int lineHeight = fontRecord->LineSpacingSet ? fontRecord->LineSpacing : fontRecord->Metrics.LineHeight;
    bool active = handle == GetActiveKeyInput() && !record->ended;
    SHOWN_TEXT shown = {};
    if (!BuildShownText(record, active, &shown)) {
        FreeShownText(&shown);
        return -1;
    }
    int lineY = y, cursorX = x, cursorY = y, compositionX = x, compositionY = y;
    for (int lineStart = 0;;) {
        int lineEnd = lineStart;
        while (lineEnd < shown.Length && shown.Units[lineEnd] != kLineFeed) lineEnd++;
        DrawLineRuns(shown, lineStart, lineEnd, x, lineY, lineHeight, font);
        // The unit index of a line feed belongs to the line it ends and the next line starts one
        // further on, so a cursor position matches exactly one line.
        if (shown.Cursor >= lineStart && shown.Cursor <= lineEnd) {
            cursorX = x + MeasureWidth(shown.Units + lineStart, shown.Cursor - lineStart, font);
            cursorY = lineY;
        }
        if (shown.CompositionFrom >= lineStart && shown.CompositionFrom <= lineEnd) {
            compositionX = x + MeasureWidth(shown.Units + lineStart, shown.CompositionFrom - lineStart, font);
            compositionY = lineY;
        }
        // Tested after drawing, so text ending in a line feed still gets a last empty line: for
        // "ab" plus a line feed, cursor 3 lands at the start of the second line.
        if (lineEnd >= shown.Length) break;
        lineStart = lineEnd + 1;
        lineY += lineHeight;
    }
    if (active && CursorVisible()) {
        int slot = shown.CompositionFrom >= 0 ? KEY_INPUT_COLOR_IME_CURSOR : KEY_INPUT_COLOR_CURSOR;
        DrawFilledRectangle(cursorX, cursorY, cursorX + 2, cursorY + lineHeight, Color(slot));
    }
    // Painted last so that the list covers any text lines below the composition.
    if (active && shown.CompositionFrom >= 0)
        DrawCandidateList(compositionX, compositionY + lineHeight + 2, lineHeight, font);
    FreeShownText(&shown);
    return 0;
}

// The default font is stored as 0 and looked up at each drawing, so later changes to it take
// effect. An unknown font leaves the record as it was.
int SetKeyInputStringFont(int font, int handle) {
    KEY_INPUT_RECORD *record = GetKeyInputRecord(handle);
    if (record == nullptr) return -1;
    if (font == FONT_DEFAULT_HANDLE || font == 0) {
        record->font = 0;
        return 0;
    }
    if (GetFontRecord(font) == nullptr) return -1;
    record->font = font;
    return 0;
}

// Takes no handle: the setting applies to whichever string is active.
int SetKeyInputCursorBlink(int blink) {
    GetKeyInputCursorBlink()->flag = blink ? 1 : 0;
    ResetKeyInputCursorBlink();
    return 0;
}

}  // namespace Ruvio
