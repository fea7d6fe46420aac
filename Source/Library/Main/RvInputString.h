// Text input: the input-char ring, the IME state and key-input strings.
#pragma once

#include "RvCommon.h"

#include <windows.h>

namespace Ruvio {

// ---- Input-char ring ----

constexpr int INPUT_CHAR_RING_UNITS = 1025;

struct INPUT_CHAR_RING {
    uint16_t units[INPUT_CHAR_RING_UNITS];
    int start;  // next unit to read
    int end;    // next free slot
};

// The ring units of the editing keys.
constexpr int INPUT_EDIT_DELETE = 0x10;
constexpr int INPUT_EDIT_LEFT = 0x1D;
constexpr int INPUT_EDIT_RIGHT = 0x1C;
constexpr int INPUT_EDIT_UP = 0x1E;
constexpr int INPUT_EDIT_DOWN = 0x1F;
constexpr int INPUT_EDIT_HOME = 0x1A;
constexpr int INPUT_EDIT_END = 0x19;
constexpr int INPUT_EDIT_PRIOR = 0x17;
constexpr int INPUT_EDIT_NEXT = 0x15;

struct INPUT_EDIT_CODE {
    int virtualKey;
    int unit;
};

// (virtual key, ring unit) pairs, ended by a zero pair.
extern const INPUT_EDIT_CODE InputEditCodes[];

// ---- IME state ----

constexpr int IME_STRING_BYTES = 2050;
constexpr int IME_STRING_LIMIT = 1024;
constexpr int IME_CLAUSE_BYTES = 4096;
constexpr int IME_ATTRIBUTE_BYTES = 1024;

struct IME_STATE {
    int composing;
    wchar_t compositionString[IME_STRING_BYTES / 2];
    int compositionCursor;
    uint32_t clauseData[IME_CLAUSE_BYTES / 4];
    int clauseCount;
    uint8_t attributeData[IME_ATTRIBUTE_BYTES];
    int attributeCount;
    CANDIDATELIST *candidateList;
    int candidateListSize;
    int imeOpen;
    int useIme;          // the IME-use setting
    int keyInputWanted;  // an active key-input string asks for the IME
    int enableState;     // what UpdateImeEnable last applied
    wchar_t savedComposition[IME_STRING_BYTES / 2];
    int imeSequence;  // re-open sequence step, 0 = idle
    int openStatusGuard;
    int limitToRoomLeft;
    int maxCompositionBytes;
};

struct KEY_INPUT_CURSOR_BLINK {
    int flag;
    int lastResetTime;
    int period;
    int visible;
};

IME_STATE *GetKeyInputImeState();
INPUT_CHAR_RING *GetInputCharRing();
KEY_INPUT_CURSOR_BLINK *GetKeyInputCursorBlink();

int PushInputChar(int utf16Unit);
int GetInputChar(uint16_t out[2], int remove);
int IsInputEditCode(unsigned unit);
int GetUtf16UnitKind(const uint16_t *text, int position);
int CountUtf16Chars(const uint16_t *text, int units);
int ResetKeyInputCursorBlink();
// Clears the ring, the IME state (but its IME-use setting and enable state) and the blink record.
void ClearInputCharState();

// ---- IME (Windows layer) ----

LRESULT WinHandleImeMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
void UpdateImeEnable(int force);
void RunImeReopenSequence();
struct KEY_INPUT_RECORD;
// Keeps the IME composition within the room the active string has left, when a limit is set.
void LimitImeComposition(KEY_INPUT_RECORD *record);
// Frees the held candidate list and sets its size to 0.
void FreeImeCandidateList();

// ---- Key-input strings ----

constexpr int KEY_INPUT_MAX = 256;
constexpr int KEY_INPUT_HANDLE_KIND = 9;

struct KEY_INPUT_RECORD {
    int inUse;
    int checkNumber;
    int ended;
    int cancelled;
    int length;     // UTF-16 units
    int maxLength;  // bytes in the narrow default encoding
    int selectionAnchor;
    int selectionEnd;
    int displayStart;
    int cursor;
    uint16_t *text;
    char *narrowWork;
    int narrowWorkSize;
    int cancelAllowed;
    int singleByteOnly;
    int numbersOnly;
    int doubleByteOnly;
    int multiLine;
    int font;  // font handle of the drawing; 0 = the default font
    int reserved[4];
};

// The key-input drawing colours and the three flags that precede slots 7, 12 and 18 (each flag
// switches on the background colour that follows it).
enum KEY_INPUT_COLOR_SLOT {
    KEY_INPUT_COLOR_TEXT = 0,
    KEY_INPUT_COLOR_TEXT_EDGE = 1,
    KEY_INPUT_COLOR_CURSOR = 2,
    KEY_INPUT_COLOR_SELECTION_BACK = 4,
    KEY_INPUT_COLOR_SELECTION_TEXT = 5,
    KEY_INPUT_COLOR_SELECTION_EDGE = 6,
    KEY_INPUT_COLOR_TEXT_BACK = 7,  // with flag 0
    KEY_INPUT_COLOR_IME_TEXT = 8,
    KEY_INPUT_COLOR_IME_CONVERTING = 9,
    KEY_INPUT_COLOR_IME_EDGE = 11,
    KEY_INPUT_COLOR_IME_BACK = 12,  // with flag 1
    KEY_INPUT_COLOR_IME_CURSOR = 13,
    KEY_INPUT_COLOR_CANDIDATE_TEXT = 14,
    KEY_INPUT_COLOR_CANDIDATE_EDGE = 15,
    KEY_INPUT_COLOR_CANDIDATE_CHOSEN = 16,
    KEY_INPUT_COLOR_CANDIDATE_FRAME_BACK = 17,
};
constexpr int KEY_INPUT_COLOR_SLOTS = 23;

struct KEY_INPUT_COLORS {
    uint32_t colors[23];
    int flags[3];
};

int InitTextInputState();
int UpdateActiveKeyInput();
int DeleteAllKeyInputHandles();
int DeleteKeyInputSelection(KEY_INPUT_RECORD *record);
// The active string's record when the active handle is valid, else null.
KEY_INPUT_RECORD *GetActiveKeyInputRecord();
// The record of a valid handle, else null.
KEY_INPUT_RECORD *GetKeyInputRecord(int handle);
// Converts the record's text into its narrow work buffer; the size in bytes.
int MeasureKeyInputNarrow(KEY_INPUT_RECORD *record);
const KEY_INPUT_COLORS *GetKeyInputColors();
// When 1, a character that does not fit is refused when typed at the end of the text.
void SetKeyInputRefuseAtEnd(int refuse);

// Public calls: make, activate, read, write and delete key-input strings.
// maxLength is in bytes of the narrow default encoding. A handle, or -1.
int MakeKeyInput(int maxLength, int cancelAllowed, int singleByteOnly, int numbersOnly, int doubleByteOnly,
                 int multiLine);
int DeleteKeyInput(int handle);
// Makes the string the one that receives typing (-1: none). 0 / -1.
int SetActiveKeyInput(int handle);
int GetActiveKeyInput();
// 0 while input goes on, 1 when ended with Enter, 2 when cancelled with Escape; -1 for a bad handle.
int CheckKeyInput(int handle);
// Copies the text (UTF-16, terminated) into a buffer of bufferUnits units; the length in units, or -1.
int GetKeyInputString(int handle, wchar_t *buffer, int bufferUnits);
// Replaces the text (cut to the maximum length) and puts the cursor at its end. 0 / -1.
int SetKeyInputString(int handle, const wchar_t *text);

// Drawing (RvKeyInputDraw): the string at (x, y) from its display start, its selection and cursor,
// and for the active string the IME's composition at the cursor and its candidate list. 0 / -1.
int DrawKeyInputString(int x, int y, int handle);
// The font a string is drawn with (0 or -2: the default font). 0 / -1.
int SetKeyInputStringFont(int font, int handle);
// One drawing colour (slot 0..22) as a packed 0x00RRGGBB colour; setting a background slot (7, 12,
// 18) switches its background on. 0 / -1.
int SetKeyInputDrawColor(int slot, uint32_t color);
// 1: the cursor blinks with its period; 0 (the default): it is always shown.
int SetKeyInputCursorBlink(int blink);

}  // namespace Ruvio
