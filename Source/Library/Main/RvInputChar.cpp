// The input-char ring that carries typed characters and editing keys from the window procedure to
// key-input editing, the IME state it shares with the IME handler, and UTF-16 walking helpers.
#include "RvInputString.h"

#include "RvSystemWin.h"

#include <cstring>

namespace Ruvio {

// Carries typed units from PushInputChar to GetInputChar through a fixed ring, first in, first
// out, with this table marking which units are editing keys. The ring, the IME state and the
// cursor blink record are single static objects that other code reaches through pointers.
// ClearInputCharState resets the three together. The UTF-16 helpers treat a lead unit and the unit
// after it as one character.
const INPUT_EDIT_CODE InputEditCodes[] = {
    {VK_DELETE, INPUT_EDIT_DELETE}, {VK_LEFT, INPUT_EDIT_LEFT}, {VK_RIGHT, INPUT_EDIT_RIGHT},
    {VK_UP, INPUT_EDIT_UP},         {VK_DOWN, INPUT_EDIT_DOWN}, {VK_HOME, INPUT_EDIT_HOME},
    {VK_END, INPUT_EDIT_END},       {VK_PRIOR, INPUT_EDIT_PRIOR}, {VK_NEXT, INPUT_EDIT_NEXT},
    {0, 0},
};

namespace {

INPUT_CHAR_RING ring;
IME_STATE imeState;
KEY_INPUT_CURSOR_BLINK cursorBlink = {0, 0, 500, 1};

int NextRingIndex(int index) { return index == INPUT_CHAR_RING_UNITS - 1 ? 0 : index + 1; }

bool IsLeadUnit(unsigned unit) { return (unit & 0xFC00) == 0xD800; }

}  // namespace

IME_STATE *GetKeyInputImeState() { return &imeState; }
INPUT_CHAR_RING *GetInputCharRing() { return &ring; }
KEY_INPUT_CURSOR_BLINK *GetKeyInputCursorBlink() { return &cursorBlink; }

int PushInputChar(int utf16Unit) {
    int next = NextRingIndex(ring.end);
    // One slot stays empty so that start equal to end can only mean an empty ring; the 1025 slots
    // thus hold 1024 units, and a push beyond that is dropped with -1.
    if (next == ring.start) return -1;
    ring.units[ring.end] = static_cast<uint16_t>(utf16Unit);
    ring.end = next;
    return 0;
}

int GetInputChar(uint16_t out[2], int remove) {
    out[0] = out[1] = 0;
    if (ring.start == ring.end) return 0;
    uint16_t first = ring.units[ring.start];
    int second = NextRingIndex(ring.start);
    int taken = 1;
    if (!IsInputEditCode(first) && IsLeadUnit(first)) {
        if (second == ring.end) return 0;  // the pair's second unit has not arrived yet
        out[1] = ring.units[second];
        taken = 2;
    }
    out[0] = first;
    // With remove at 0 the character is only looked at and the next call returns it again.
    if (remove) ring.start = taken == 2 ? NextRingIndex(second) : second;
    return taken;
}

int IsInputEditCode(unsigned unit) {
    for (const INPUT_EDIT_CODE *code = InputEditCodes; code->virtualKey != 0; ++code) {
        if (static_cast<unsigned>(code->unit) == unit) return 1;
    }
    return 0;
}

int GetUtf16UnitKind(const uint16_t *text, int position) {
    // Walks from the start of the text, so the cost grows with the position. For D83D DE00 0041,
    // positions 0, 1 and 2 give 1, 2 and 0; meeting the terminator first gives -1.
    for (int i = 0;; ++i) {
        if (text[i] == 0) return -1;
        if (IsLeadUnit(text[i])) {
            if (i == position) return 1;
            if (text[i + 1] == 0) return -1;
            if (i + 1 == position) return 2;
            ++i;
        } else if (i == position) {
            return 0;
        }
    }
}

int CountUtf16Chars(const uint16_t *text, int units) {
    int count = 0;
    for (int i = 0; i < units && text[i] != 0; ++count) i += IsLeadUnit(text[i]) ? 2 : 1;
    return count;
}

int ResetKeyInputCursorBlink() {
    cursorBlink.lastResetTime = GetMillisecondCount();
    cursorBlink.visible = 1;
    return 0;
}

void ClearInputCharState() {
    std::memset(&ring, 0, sizeof ring);
    int useIme = imeState.useIme;
    int enableState = imeState.enableState;
    // Has to come before the memset, which would wipe the pointer to the list still to be freed.
    FreeImeCandidateList();
    std::memset(&imeState, 0, sizeof imeState);
    imeState.useIme = useIme;
    imeState.enableState = enableState;
    cursorBlink = {0, 0, 500, 1};
}

}  // namespace Ruvio
