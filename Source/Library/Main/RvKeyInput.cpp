// Key-input strings: editable lines or blocks of text fed from the input-char ring, with length
// limits, character filters, cursor movement, selection and the clipboard.
#include "RvInputString.h"

#include "RvBaseImage.h"
#include "RvChar.h"
#include "RvInput.h"
#include "RvLog.h"
#include "RvMemory.h"
#include "RvWindow.h"

#include <cstring>

namespace Ruvio {

namespace {

// Keeps editable strings in a fixed table, reached through checked handles, and feeds typing to
// the one active string. UpdateActiveKeyInput takes characters from the input-char ring and
// ApplyUnit sends each to an editing routine or to InsertChar. Text is held in UTF-16 while its
// limit counts narrow bytes, so insertion measures by converting. A string is made first, then
// activated, updated repeatedly, checked for its end, read and deleted.
constexpr int kHandleKindBits = 0x2400;  // kind 9 in bits 26-30 once shifted left by 16
constexpr int kCheckNumberMask = 0x3FF;
constexpr int kLineFeed = 10;

// A free slot is all zero. MakeKeyInput relies on this, as it does not set length, cursor or
// display start itself.
KEY_INPUT_RECORD table[KEY_INPUT_MAX];
// Kept apart from the table so that wiping a slot does not restart its count; otherwise an old
// handle could match the slot's next string.
int nextCheckNumber[KEY_INPUT_MAX];
int activeHandle = -1;
int refuseAtEnd = 0;
KEY_INPUT_COLORS colors;

// ---- Handles ----

int MakeHandle(int index, int checkNumber) { return index | ((checkNumber | kHandleKindBits) << 16); }

// Kind, index and check number must all agree. Slot 3 with check number 5 has the handle
// 0x24050003: bits 26-30 give 9, the low 16 bits give 3 and the ten bits from 16 up give 5.
KEY_INPUT_RECORD *FindRecord(int handle) {
    if (handle < 0 || ((handle >> 26) & 0x1F) != KEY_INPUT_HANDLE_KIND) return nullptr;
    int index = handle & 0xFFFF;
    if (index >= KEY_INPUT_MAX) return nullptr;
    KEY_INPUT_RECORD &record = table[index];
    if (!record.inUse || (record.checkNumber << 16) != (handle & (kCheckNumberMask << 16))) return nullptr;
    return &record;
}

int HandleOf(const KEY_INPUT_RECORD *record) {
    int index = static_cast<int>(record - table);
    return MakeHandle(index, record->checkNumber);
}

bool AnySlotInUse() {
    for (const KEY_INPUT_RECORD &record : table) {
        if (record.inUse) return true;
    }
    return false;
}

void FreeRecord(KEY_INPUT_RECORD &record) {
    // Compared before the wipe, because the handle is rebuilt from the record's check number.
    if (HandleOf(&record) == activeHandle) activeHandle = -1;
    FreeTracked(record.text);
    FreeTracked(record.narrowWork);
    std::memset(&record, 0, sizeof record);
}

// Runs after a record is freed; once the last string is gone, the IME is no longer asked for.
void ForgetImeRequestWhenEmpty() {
    if (AnySlotInUse()) return;
    GetKeyInputImeState()->keyInputWanted = 0;
    UpdateImeEnable(0);
}

// Text capacity in UTF-16 units, terminator included: every character takes at least one narrow
// byte and at most two units.
int TextCapacityUnits(int maxLength) { return maxLength * 2 + 4; }

// ---- Walking the text ----

bool IsShiftDown() { return IsKeyDown(0x2A) || IsKeyDown(0x36); }
bool IsCtrlDown() { return IsKeyDown(0x1D) || IsKeyDown(0x9D); }

// Gives 2 when a surrogate pair ends just before the position, so that the cursor never lands
// inside one. Callers make sure that the position is above 0.
int StepBackUnits(const KEY_INPUT_RECORD *record, int position) {
    return position > 1 && GetUtf16UnitKind(record->text, position - 1) == 2 ? 2 : 1;
}

int StepForwardUnits(const KEY_INPUT_RECORD *record, int position) {
    return GetUtf16UnitKind(record->text, position) == 1 ? 2 : 1;
}

// Steps back before it tests, so a position standing on a line feed belongs to the line which that
// feed ends. In "ab\ncd" position 5 gives 3, and position 2, on the feed itself, gives 0.
int LineStartOf(const KEY_INPUT_RECORD *record, int position) {
    if (position <= 0) return 0;
    int at = position;
    do {
        at -= StepBackUnits(record, at);
    } while (at > 0 && record->text[at] != kLineFeed);
    return record->text[at] == kLineFeed ? at + 1 : at;
}

void PullDisplayStartBack(KEY_INPUT_RECORD *record) {
    // A deletion may have left the display start beyond the text, so it is brought back in before
    // the walk.
    if (record->displayStart > record->length) record->displayStart = record->length;
    while (record->displayStart > 0) {
        int step = StepBackUnits(record, record->displayStart);
        // Stops just after a line feed, leaving the display start on the first character of its
        // line.
        if (step == 1 && record->text[record->displayStart - 1] == kLineFeed) break;
        record->displayStart -= step;
    }
}

// Moves the cursor, extending the selection with Shift down and dropping it without.
void MoveCursorSelecting(KEY_INPUT_RECORD *record, int newCursor) {
    if (IsShiftDown()) {
        // The anchor is where the cursor stood before the first shifted move, so it must be taken
        // before the cursor changes. Later shifted moves shift only the other end.
        if (record->selectionAnchor == -1) record->selectionAnchor = record->cursor;
        record->selectionEnd = newCursor;
    } else {
        record->selectionAnchor = record->selectionEnd = -1;
    }
    record->cursor = newCursor;
}

void ClearSelectionUnlessShift(KEY_INPUT_RECORD *record) {
    if (!IsShiftDown()) record->selectionAnchor = record->selectionEnd = -1;
}

void RemoveUnits(KEY_INPUT_RECORD *record, int at, int units) {
    // The extra unit brings the terminator along: removing 2 units at 1 from "abcd" moves "d" and
    // the zero, leaving "ad". The cursor is left to the caller.
    std::memmove(record->text + at, record->text + at + units,
                 static_cast<size_t>(record->length - at - units + 1) * 2);
    record->length -= units;
}

// ---- Narrow sizes ----

int NarrowSizeOfChar(const uint16_t units[2], int count) {
    // The third unit stays zero to end the string for the conversion, even after a pair.
    uint16_t character[3] = {units[0], count == 2 ? units[1] : static_cast<uint16_t>(0), 0};
    char narrow[16] = {};
    ConvertStringEncoding(character, TEXT_ENCODING_UTF16LE, narrow, sizeof narrow, GetNarrowEncoding());
    return GetEncodedStringLength(GetNarrowEncoding(), narrow);
}

// ---- Clipboard ----

void CopySelection(KEY_INPUT_RECORD *record) {
    if (record->selectionAnchor == -1) return;
    // The anchor lies after the other end when the selection was extended backwards, so the two
    // are put in order first.
    int lo = record->selectionAnchor < record->selectionEnd ? record->selectionAnchor : record->selectionEnd;
    int hi = record->selectionAnchor < record->selectionEnd ? record->selectionEnd : record->selectionAnchor;
    wchar_t *block = static_cast<wchar_t *>(AllocTracked((hi - lo) * 2 + 2, RV_HERE));
    if (!block) return;
    std::memcpy(block, record->text + lo, static_cast<size_t>(hi - lo) * 2);
    block[hi - lo] = 0;
    WinWriteClipboardText(block);
    FreeTracked(block);
}

// Pushes the clipboard's text into the ring. Line breaks pass only into multi-line strings, a CR LF
// pair as one break; other control units are not text and are dropped, so that pasted text can
// never act as an editing key (a pasted paste key would paste for ever).
void PasteClipboard(const KEY_INPUT_RECORD *record) {
    // The first call, without a buffer, only asks for the size in bytes; a negative result means
    // there is nothing to paste.
    int bytes = WinReadClipboardText(nullptr);
    if (bytes < 0) return;
    wchar_t *text = static_cast<wchar_t *>(AllocTrackedZeroed(bytes + 2, RV_HERE));
    if (!text) return;
    WinReadClipboardText(text);
    text[bytes / 2] = 0;
    for (int i = 0; text[i] != 0; ++i) {
        unsigned unit = text[i];
        // A pair is pushed as two units in a row, so its second unit skips the tests below and
        // GetInputChar finds the halves together.
        if ((unit & 0xFC00) == 0xD800 && text[i + 1] != 0) {
            PushInputChar(static_cast<int>(unit));
            PushInputChar(text[++i]);
        } else if (unit == 13 || unit == kLineFeed) {
            // Of a CR LF pair the CR is skipped and the LF passes on the next round. A lone CR
            // goes in as 13, which ApplyUnit turns into a line feed.
            if (!record->multiLine || (unit == 13 && text[i + 1] == kLineFeed)) continue;
            PushInputChar(static_cast<int>(unit));
        } else if (unit >= 0x20) {
            PushInputChar(static_cast<int>(unit));
        }
    }
    FreeTracked(text);
}

// ---- Insertion ----

bool PassesNumberFilter(const KEY_INPUT_RECORD *record, unsigned unit) {
    if (unit >= 0x30 && unit <= 0x39) return true;
    // A minus sign is accepted only at the very start; InsertChar has already removed the
    // selection, so the cursor is where the sign would go.
    if (unit == 0x2D) return record->cursor == 0;
    if (unit == 0x2E) {
        // One decimal point is enough: a second is refused wherever it is typed.
        for (int i = 0; i < record->length; ++i) {
            if (record->text[i] == 0x2E) return false;
        }
        return true;
    }
    return false;
}

// Removes the text's last character; its narrow size.
int RemoveLastChar(KEY_INPUT_RECORD *record) {
    int last = 0;
    // Characters are one or two units long, so the last one is found by walking forward; last ends
    // on its first unit.
    for (int at = 0; at < record->length; at += StepForwardUnits(record, at)) last = at;
    uint16_t units[2] = {record->text[last], static_cast<uint16_t>(record->length - last == 2 ? record->text[last + 1] : 0)};
    int size = NarrowSizeOfChar(units, record->length - last);
    // A cursor before the end is at most at the start of the last character, so it stays valid
    // without a change.
    if (record->cursor == record->length) record->cursor = last;
    record->length = last;
    record->text[last] = 0;
    if (record->displayStart > record->length) record->displayStart = record->length;
    return size;
}

void InsertChar(KEY_INPUT_RECORD *record, const uint16_t units[2], int count) {
    // The selection goes first, so that the filters and the byte count below see the text and
    // cursor as they are without it.
    DeleteKeyInputSelection(record);
    if (record->numbersOnly && !PassesNumberFilter(record, units[0])) return;
    int charBytes = NarrowSizeOfChar(units, count);
    int textBytes = MeasureKeyInputNarrow(record);
    if (record->singleByteOnly && charBytes != 1) return;
    if (record->doubleByteOnly && charBytes == 1) return;
    // Applies only when the character would reach past the end of the text. With 5 units, a
    // one-unit character at cursor 5 is refused, but at cursor 4 it goes in and characters are
    // dropped from the end to make room.
    if (refuseAtEnd && textBytes + charBytes > record->maxLength && record->cursor + count > record->length) return;
    // Refused before anything is removed: the character could not fit even into an empty text.
    if (charBytes > record->maxLength) return;
    while (textBytes + charBytes > record->maxLength && record->length > 0) textBytes -= RemoveLastChar(record);
    // Leaves room for the terminator: a limit of 10 bytes gives 24 units, so the text may grow to
    // 23.
    if (record->length + count >= TextCapacityUnits(record->maxLength)) return;
    // Opens the gap from the cursor on, terminator included, so the text stays terminated once the
    // new units fill the gap.
    std::memmove(record->text + record->cursor + count, record->text + record->cursor,
                 static_cast<size_t>(record->length - record->cursor + 1) * 2);
    for (int i = 0; i < count; ++i) record->text[record->cursor + i] = units[i];
    record->cursor += count;
    record->length += count;
}

// ---- Editing keys ----

void Backspace(KEY_INPUT_RECORD *record) {
    if (record->selectionAnchor != -1) {
        DeleteKeyInputSelection(record);
        return;
    }
    if (record->cursor == 0) return;
    int units = StepBackUnits(record, record->cursor);
    // Has to be read before RemoveUnits closes the gap over it.
    bool lineFeed = record->text[record->cursor - units] == kLineFeed;
    record->cursor -= units;
    RemoveUnits(record, record->cursor, units);
    // Removing a line feed joins two lines; if that happened at or above the display start, the
    // view moves back to the start of the joined line.
    if (lineFeed && record->cursor <= record->displayStart) PullDisplayStartBack(record);
}

void DeleteForward(KEY_INPUT_RECORD *record) {
    if (record->selectionAnchor != -1) {
        // With Shift down, Delete cuts: the selection reaches the clipboard before it is removed.
        if (IsShiftDown()) CopySelection(record);
        DeleteKeyInputSelection(record);
        return;
    }
    if (record->cursor >= record->length) return;
    RemoveUnits(record, record->cursor, StepForwardUnits(record, record->cursor));
}

void MoveEnd(KEY_INPUT_RECORD *record) {
    int at = record->cursor;
    // Ctrl goes to the end of the whole text; without it the cursor stops on the line feed that
    // ends its line.
    if (IsCtrlDown()) {
        at = record->length;
    } else {
        while (at < record->length && record->text[at] != kLineFeed) at += StepForwardUnits(record, at);
    }
    MoveCursorSelecting(record, at);
}

void MoveHome(KEY_INPUT_RECORD *record) {
    if (IsCtrlDown()) {
        MoveCursorSelecting(record, 0);
        return;
    }
    if (record->cursor == 0) return;
    MoveCursorSelecting(record, LineStartOf(record, record->cursor));
}

void MoveLeft(KEY_INPUT_RECORD *record) {
    if (record->cursor == 0) return;
    int target = record->cursor - StepBackUnits(record, record->cursor);
    bool lineFeed = record->text[target] == kLineFeed;
    MoveCursorSelecting(record, target);
    // The cursor has crossed into the line above the displayed part, so the view follows it to the
    // start of that line.
    if (lineFeed && record->cursor <= record->displayStart) {
        record->displayStart = record->cursor;
        PullDisplayStartBack(record);
    }
}

void MoveRight(KEY_INPUT_RECORD *record) {
    if (record->cursor >= record->length) return;
    MoveCursorSelecting(record, record->cursor + StepForwardUnits(record, record->cursor));
}

// Steps forward up to count times from a position, stopping at a line feed or the end.
int StepForwardInLine(const KEY_INPUT_RECORD *record, int at, int count) {
    for (int i = 0; i < count && at < record->length && record->text[at] != kLineFeed; ++i) {
        at += StepForwardUnits(record, at);
    }
    return at;
}

// Steps back from the cursor to position 0 or the line feed before it: the steps, and where.
int CountStepsToLineFeed(const KEY_INPUT_RECORD *record, int *reached) {
    int at = record->cursor;
    int steps = 0;
    while (at > 0) {
        at -= StepBackUnits(record, at);
        ++steps;
        if (record->text[at] == kLineFeed) break;
    }
    *reached = at;
    return steps;
}

// Keeps the column, counted in characters. In "abc\ndef" with the cursor at 6, three steps reach
// the line feed at 3, so the column is 2; the line above starts at 0 and the cursor lands at 2.
void MoveUp(KEY_INPUT_RECORD *record) {
    if (record->cursor == 0) return;
    int lineFeed = 0;
    int steps = CountStepsToLineFeed(record, &lineFeed);
    if (record->text[lineFeed] != kLineFeed) {  // already in the first line
        ClearSelectionUnlessShift(record);
        return;
    }
    int target = LineStartOf(record, lineFeed);
    // Scrolls back when the target line begins before the displayed part.
    if (record->displayStart > target) record->displayStart = target;
    MoveCursorSelecting(record, StepForwardInLine(record, target, steps - 1));
}

void MoveDown(KEY_INPUT_RECORD *record) {
    if (record->cursor >= record->length) return;
    int lineFeed = 0;
    int steps = CountStepsToLineFeed(record, &lineFeed);
    // In the first line no line feed was stepped over, so one is added to make steps - 1 the
    // column here too. In "abc\nde" the cursor at 2 gives 2 steps, raised to 3; the next line
    // starts at 4 and the cursor lands at 6.
    if (record->text[lineFeed] != kLineFeed) ++steps;
    // The text length serves as a step count that cannot run out before the line does.
    int lineEnd = StepForwardInLine(record, record->cursor, record->length);
    if (lineEnd >= record->length) {  // already in the last line
        ClearSelectionUnlessShift(record);
        return;
    }
    // If the next line is shorter than the column, the cursor stops at that line's end.
    MoveCursorSelecting(record, StepForwardInLine(record, lineEnd + 1, steps - 1));
}

// Setting ended stops the loop in UpdateActiveKeyInput, so units still waiting stay in the ring.
// The record and its text remain until the handle is deleted.
void EndInput(KEY_INPUT_RECORD *record, int cancelled) {
    record->ended = 1;
    record->cancelled = cancelled;
    activeHandle = -1;
}

void ApplyUnit(KEY_INPUT_RECORD *record, const uint16_t units[2], int count) {
    switch (units[0]) {
        case 3: CopySelection(record); return;
        case 8: Backspace(record); return;
        case 9: return;
        case 13:
            // In a multi-line string Enter inserts a line feed, which passes through the same
            // filters and limits as a typed character; otherwise it ends the input.
            if (record->multiLine) {
                const uint16_t lineFeed[2] = {kLineFeed, 0};
                InsertChar(record, lineFeed, 1);
            } else {
                EndInput(record, 0);
            }
            return;
        case INPUT_EDIT_DELETE: DeleteForward(record); return;
        // Pasted units join the ring behind those already waiting and are then taken by the loop
        // that is running this call.
        case 0x16: PasteClipboard(record); return;
        case 0x18:
            if (record->selectionAnchor == -1) return;
            CopySelection(record);
            DeleteKeyInputSelection(record);
            return;
        case INPUT_EDIT_END: MoveEnd(record); return;
        case INPUT_EDIT_HOME: MoveHome(record); return;
        case 0x1B:
            if (record->cancelAllowed) EndInput(record, 1);
            return;
        case INPUT_EDIT_RIGHT: MoveRight(record); return;
        case INPUT_EDIT_LEFT: MoveLeft(record); return;
        case INPUT_EDIT_UP: MoveUp(record); return;
        case INPUT_EDIT_DOWN: MoveDown(record); return;
        default: InsertChar(record, units, count); return;
    }
}

void SetDefaultColors() {
    static const uint8_t rgb[23][3] = {
        {255, 255, 255}, {0, 0, 0},     {255, 255, 255}, {0, 0, 0},       {128, 128, 128}, {255, 255, 255},
        {0, 0, 0},       {0, 0, 0},     {255, 255, 0},   {0, 255, 255},   {255, 255, 255}, {0, 0, 0},
        {0, 0, 0},       {255, 0, 0},   {255, 255, 255}, {0, 0, 0},       {255, 0, 0},     {0, 0, 0},
        {0, 0, 0},       {255, 255, 0}, {0, 0, 0},       {255, 255, 20},  {0, 0, 0},
    };
    for (int i = 0; i < 23; ++i) colors.colors[i] = MakeScreenColor(rgb[i][0], rgb[i][1], rgb[i][2]);
    // The background colours have values but stay switched off until SetKeyInputDrawColor sets
    // one.
    colors.flags[0] = colors.flags[1] = colors.flags[2] = 0;
}

}  // namespace

// ---- Engine-side calls ----

int InitTextInputState() {
    LogTextUtf16(L"文字コードバッファの初期化を行います... ");
    ClearInputCharState();
    // The records are freed one by one first, since the memset below would lose their buffers.
    for (KEY_INPUT_RECORD &record : table) {
        if (record.inUse) FreeRecord(record);
    }
    // The check numbers are not reset with the table, so handles from before do not match the next
    // strings made in the same slots.
    std::memset(table, 0, sizeof table);
    SetDefaultColors();
    activeHandle = -1;
    LogTextUtf16(L"完了しました\n");
    return 0;
}

int DeleteAllKeyInputHandles() {
    for (KEY_INPUT_RECORD &record : table) {
        if (!record.inUse || !FindRecord(HandleOf(&record))) continue;
        FreeRecord(record);
        ForgetImeRequestWhenEmpty();
    }
    activeHandle = -1;
    return 0;
}

int DeleteKeyInputSelection(KEY_INPUT_RECORD *record) {
    if (record->selectionAnchor == -1) return 0;
    int lo = record->selectionAnchor < record->selectionEnd ? record->selectionAnchor : record->selectionEnd;
    int hi = record->selectionAnchor < record->selectionEnd ? record->selectionEnd : record->selectionAnchor;
    // Both ends are held within the text, so the count passed to RemoveUnits cannot go negative.
    if (hi > record->length) hi = record->length;
    if (lo > hi) lo = hi;
    record->cursor = lo;
    RemoveUnits(record, lo, hi - lo);
    record->selectionAnchor = record->selectionEnd = -1;
    if (record->displayStart > record->length) record->displayStart = record->length;
    return 0;
}

KEY_INPUT_RECORD *GetActiveKeyInputRecord() { return FindRecord(activeHandle); }

KEY_INPUT_RECORD *GetKeyInputRecord(int handle) { return FindRecord(handle); }

// The converted text stays in the record's work buffer, where the next call overwrites it.
int MeasureKeyInputNarrow(KEY_INPUT_RECORD *record) {
    ConvertStringEncoding(record->text, TEXT_ENCODING_UTF16LE, record->narrowWork,
                          static_cast<uint32_t>(record->narrowWorkSize), GetNarrowEncoding());
    return GetEncodedStringLength(GetNarrowEncoding(), record->narrowWork);
}

const KEY_INPUT_COLORS *GetKeyInputColors() { return &colors; }

int SetKeyInputDrawColor(int slot, uint32_t color) {
    if (slot < 0 || slot >= KEY_INPUT_COLOR_SLOTS) return -1;
    // Unpacks the colour byte by byte: 0x00FF8000 becomes red 255, green 128, blue 0.
    colors.colors[slot] = MakeScreenColor((color >> 16) & 0xFF, (color >> 8) & 0xFF, color & 0xFF);
    // A background colour is drawn once it is set.
    if (slot == 7) colors.flags[0] = 1;
    if (slot == 12) colors.flags[1] = 1;
    if (slot == 18) colors.flags[2] = 1;
    return 0;
}

void SetKeyInputRefuseAtEnd(int refuse) { refuseAtEnd = refuse ? 1 : 0; }

int UpdateActiveKeyInput() {
    // Runs before the test for an active string, so that a re-open sequence moves on even when no
    // string takes typing.
    RunImeReopenSequence();
    if (activeHandle == -1) return 0;
    KEY_INPUT_RECORD *record = FindRecord(activeHandle);
    if (!record) return -1;
    if (record->ended) return 0;
    LimitImeComposition(record);
    uint16_t units[2];
    // Tested again after each character, because Enter or Escape may just have ended the string.
    while (!record->ended) {
        int count = GetInputChar(units, 1);
        // Zero means an empty ring or a pair whose second unit is still to come; the first half
        // waits there for a later update.
        if (count == 0) break;
        ResetKeyInputCursorBlink();
        ApplyUnit(record, units, count);
    }
    return 0;
}

// ---- Public calls ----

int MakeKeyInput(int maxLength, int cancelAllowed, int singleByteOnly, int numbersOnly, int doubleByteOnly,
                 int multiLine) {
    // The upper bound keeps the size sums well within an int: 0x100000 gives 2097156 units, or
    // 4194312 bytes.
    if (maxLength <= 0 || maxLength > 0x100000) {
        LogFormatUtf16(L"キー入力ハンドルの最大文字数 %d が不正です", maxLength);
        return -1;
    }
    int index = 0;
    while (index < KEY_INPUT_MAX && table[index].inUse) ++index;
    if (index == KEY_INPUT_MAX) {
        LogTextUtf16(L"キー入力ハンドルの数が上限に達しました\n");
        return -1;
    }
    // A limit of 10 gives 24 units, so 48 bytes of text and a 50-byte work buffer.
    int units = TextCapacityUnits(maxLength);
    KEY_INPUT_RECORD &record = table[index];
    record.text = static_cast<uint16_t *>(AllocTrackedZeroed(units * 2, RV_HERE));
    record.narrowWorkSize = units * 2 + 2;
    record.narrowWork = static_cast<char *>(AllocTrackedZeroed(record.narrowWorkSize, RV_HERE));
    if (!record.text || !record.narrowWork) {
        FreeTracked(record.text);
        FreeTracked(record.narrowWork);
        // Returns the slot to its all-zero free state, so no pointer to a freed buffer stays
        // behind.
        std::memset(&record, 0, sizeof record);
        return -1;
    }
    // Moves on with each string made in this slot, so handles to earlier ones stop matching. It
    // wraps from 1023 to 0, after which old numbers come round again.
    nextCheckNumber[index] = (nextCheckNumber[index] + 1) & kCheckNumberMask;
    record.inUse = 1;
    record.checkNumber = nextCheckNumber[index];
    record.maxLength = maxLength;
    record.selectionAnchor = record.selectionEnd = -1;
    record.cancelAllowed = cancelAllowed ? 1 : 0;
    record.singleByteOnly = singleByteOnly ? 1 : 0;
    record.numbersOnly = numbersOnly ? 1 : 0;
    record.doubleByteOnly = doubleByteOnly ? 1 : 0;
    record.multiLine = multiLine ? 1 : 0;
    GetKeyInputImeState()->keyInputWanted = 1;
    UpdateImeEnable(0);
    return MakeHandle(index, record.checkNumber);
}

int DeleteKeyInput(int handle) {
    KEY_INPUT_RECORD *record = FindRecord(handle);
    if (!record) return -1;
    FreeRecord(*record);
    ForgetImeRequestWhenEmpty();
    return 0;
}

int SetActiveKeyInput(int handle) {
    // Handle -1 just turns typing off; the string that was active keeps its text and state.
    if (handle == -1) {
        activeHandle = -1;
        return 0;
    }
    KEY_INPUT_RECORD *record = FindRecord(handle);
    if (!record) return -1;
    // An ended string can be activated again and goes on with its text and cursor as they were.
    // Without this reset UpdateActiveKeyInput would skip it.
    record->ended = record->cancelled = 0;
    activeHandle = handle;
    ResetKeyInputCursorBlink();
    return 0;
}

int GetActiveKeyInput() { return activeHandle; }

int CheckKeyInput(int handle) {
    const KEY_INPUT_RECORD *record = FindRecord(handle);
    if (!record) return -1;
    // Cancelled is tested first because EndInput sets ended in both cases.
    return record->cancelled ? 2 : record->ended ? 1 : 0;
}

int GetKeyInputString(int handle, wchar_t *buffer, int bufferUnits) {
    const KEY_INPUT_RECORD *record = FindRecord(handle);
    if (!record) return -1;
    // Without a buffer the call only reports the length, so a caller can size one: the length plus
    // one for the terminator.
    if (!buffer) return record->length;
    if (bufferUnits <= 0) return -1;
    int count = 0;
    while (count < record->length) {
        int units = GetUtf16UnitKind(record->text, count) == 1 ? 2 : 1;
        // Keeps a unit for the terminator and never splits a pair. With 4 units of room and "ab"
        // followed by a pair, the copy stops after 2 units.
        if (count + units > bufferUnits - 1) break;
        count += units;
    }
    std::memcpy(buffer, record->text, static_cast<size_t>(count) * 2);
    buffer[count] = 0;
    // The full length is returned even if the copy was cut, which lets the caller notice it.
    return record->length;
}

int SetKeyInputString(int handle, const wchar_t *text) {
    KEY_INPUT_RECORD *record = FindRecord(handle);
    if (!record || !text) return -1;
    record->length = record->cursor = record->displayStart = 0;
    record->text[0] = 0;
    record->selectionAnchor = record->selectionEnd = -1;
    int textBytes = 0;
    for (int i = 0; text[i] != 0;) {
        uint16_t units[2] = {static_cast<uint16_t>(text[i]), 0};
        int count = ((units[0] & 0xFC00) == 0xD800 && text[i + 1] != 0) ? 2 : 1;
        if (count == 2) units[1] = static_cast<uint16_t>(text[i + 1]);
        i += count;
        int charBytes = NarrowSizeOfChar(units, count);
        // Stops before InsertChar is reached, because that would make room by dropping the last
        // character, and the new text is to be cut at its end instead.
        if (textBytes + charBytes > record->maxLength) break;
        if (record->length + count >= TextCapacityUnits(record->maxLength)) break;
        int before = record->length;
        InsertChar(record, units, count);
        // A character refused by the filters leaves the length unchanged and so uses up none of
        // the byte limit.
        if (record->length != before) textBytes += charBytes;
    }
    return 0;
}

}  // namespace Ruvio
