// The IME: composition and candidate data kept for drawing, finished results pushed into the
// input-char ring, reconversion of the active key-input string, switching the IME on and off, and
// the upkeep that runs before each key-input update.
#include "RvInputString.h"

#include "RvApiTableWin.h"
#include "RvChar.h"
#include "RvLog.h"
#include "RvMemory.h"
#include "RvSystemWin.h"
#include "RvWindow.h"

#include <cstring>

namespace Ruvio {

namespace {

// Every helper here reaches the IME state through this reference into the key-input module, so a
// change made in one message handler is seen by the next. The pointer is dereferenced unchecked
// and must be valid.
IME_STATE &Ime() { return *GetKeyInputImeState(); }

bool IsVistaOrLater() { return GetWinState()->systemInfo.windowsVersion >= WINDOWS_VERSION_VISTA; }

// The IMM functions come from a table filled at run time, so each wrapper tests its entry first. A
// null result means no IMM support, no window or no context, and the other wrappers accept that
// null and do nothing.
HIMC TakeContext(HWND window) {
    if (!WinApiTable.ImmGetContextFunc || !window) return nullptr;
    return WinApiTable.ImmGetContextFunc(window);
}

// Takes a null context without complaint, which lets callers release on each exit path without
// testing. The window must be the one given to TakeContext.
void ReleaseContext(HWND window, HIMC context) {
    if (context && WinApiTable.ImmReleaseContextFunc) WinApiTable.ImmReleaseContextFunc(window, context);
}

// Returns the number of bytes read, with negative IMM error codes turned into 0 so that callers
// can divide or count without a check. IMM adds no terminating zero, so text buffers have to be
// zeroed before the read.
LONG ReadComposition(HIMC context, DWORD kind, void *buffer, DWORD bytes) {
    if (!context || !WinApiTable.ImmGetCompositionStringWFunc) return 0;
    LONG read = WinApiTable.ImmGetCompositionStringWFunc(context, kind, buffer, bytes);
    return read < 0 ? 0 : read;
}

void ClearCompositionString() { std::memset(Ime().compositionString, 0, IME_STRING_LIMIT); }

void SetOpenStatus(HIMC context, BOOL open) {
    if (context && WinApiTable.ImmSetOpenStatusFunc) WinApiTable.ImmSetOpenStatusFunc(context, open);
}

// CPS_CANCEL throws the composition away, so the IME delivers no result string for it.
void CancelComposition(HIMC context) {
    if (context && WinApiTable.ImmNotifyIMEFunc) {
        WinApiTable.ImmNotifyIMEFunc(context, NI_COMPOSITIONSTR, CPS_CANCEL, 0);
    }
}

// IMM wants the length in bytes while the string length is in UTF-16 units, hence the doubling: a
// text of 3 units is passed as 6 bytes.
void SetComposition(HIMC context, const wchar_t *text) {
    if (!context || !WinApiTable.ImmSetCompositionStringWFunc) return;
    DWORD bytes = static_cast<DWORD>(GetEncodedStringLength(TEXT_ENCODING_UTF16LE, text)) * 2;
    WinApiTable.ImmSetCompositionStringWFunc(context, SCS_SETSTR, const_cast<wchar_t *>(text), bytes, nullptr, 0);
}

// ---- WM_IME_COMPOSITION ----

void PushResultString() {
    const wchar_t *result = Ime().compositionString;
    // Pushes one UTF-16 unit at a time, so a surrogate pair goes into the ring as two entries. The
    // loop relies on the zero left by clearing the buffer before the read.
    for (int i = 0; result[i] != 0; ++i) PushInputChar(result[i]);
}

// The flags say which parts of the composition changed, and each part is fetched on its own. The
// text blocks have to stay ahead of the cursor block, because the cursor is counted against the
// text stored here.
LRESULT HandleComposition(HWND window, LPARAM flags) {
    IME_STATE &ime = Ime();
    HIMC context = TakeContext(window);
    if (flags & GCS_COMPSTR) {
        ClearCompositionString();
        ReadComposition(context, GCS_COMPSTR, ime.compositionString, IME_STRING_LIMIT);
    }
    if (flags & GCS_RESULTSTR) {
        ClearCompositionString();
        ReadComposition(context, GCS_RESULTSTR, ime.compositionString, IME_STRING_LIMIT);
        PushResultString();
        // The result text borrowed the composition buffer. An IME can commit some clauses and go
        // on composing the rest, so the buffer is wiped and the text still being composed is read
        // back.
        std::memset(ime.compositionString, 0, IME_STRING_BYTES);
        ReadComposition(context, GCS_COMPSTR, ime.compositionString, IME_STRING_LIMIT);
        FreeImeCandidateList();
    }
    if (flags & GCS_CURSORPOS) {
        // For GCS_CURSORPOS the position is the return value itself, so no buffer is passed.
        // CountUtf16Chars then turns it into a count over the stored text.
        LONG position = ReadComposition(context, GCS_CURSORPOS, nullptr, 0);
        int cursor = CountUtf16Chars(reinterpret_cast<const uint16_t *>(ime.compositionString), position);
        // A moved cursor makes the stored candidates stale, so they are dropped. After a result
        // string the list is already null and this does nothing.
        if (cursor != ime.compositionCursor && ime.candidateList) FreeImeCandidateList();
        ime.compositionCursor = cursor;
    }
    if (flags & GCS_COMPCLAUSE) {
        std::memset(ime.clauseData, 0, IME_CLAUSE_BYTES);
        // Clause data is an array of 32-bit boundaries, so bytes divided by 4 gives the number of
        // boundaries, not of clauses: 12 bytes are 3 boundaries around 2 clauses.
        ime.clauseCount = ReadComposition(context, GCS_COMPCLAUSE, ime.clauseData, IME_CLAUSE_BYTES) / 4;
    }
    if (flags & GCS_COMPATTR) {
        std::memset(ime.attributeData, 0, IME_ATTRIBUTE_BYTES);
        // Attributes take one byte per composition character, so the byte count serves directly as
        // the entry count.
        ime.attributeCount = ReadComposition(context, GCS_COMPATTR, ime.attributeData, IME_ATTRIBUTE_BYTES);
    }
    ReleaseContext(window, context);
    return 0;
}

// ---- WM_IME_NOTIFY ----

LRESULT ReadCandidateList(HWND window) {
    IME_STATE &ime = Ime();
    HIMC context = TakeContext(window);
    if (!context || !WinApiTable.ImmGetCandidateListWFunc) {
        ReleaseContext(window, context);
        return 0;
    }
    // The first call, with no buffer, asks for the size. The list has a variable length, so its
    // block is allocated anew for each notification. A size of 0 leaves the list already stored in
    // place.
    DWORD size = WinApiTable.ImmGetCandidateListWFunc(context, 0, nullptr, 0);
    if (size == 0) {
        ReleaseContext(window, context);
        return 0;
    }
    ime.candidateListSize = static_cast<int>(size);
    if (ime.candidateList) FreeTracked(ime.candidateList);
    ime.candidateList = static_cast<CANDIDATELIST *>(AllocTracked(static_cast<int>(size), RV_HERE));
    if (!ime.candidateList) {
        ReleaseContext(window, context);
        ExitWithErrorFormatUtf16(L"漢字変換候補を保存するメモリの確保に失敗しました( 確保しようとしたサイズ %d バイト )",
                                 static_cast<int>(size));
    }
    // If the second call fails, the block holds nothing usable. It is freed and the pointer set to
    // null, since other code takes a non-null pointer to mean a filled list.
    if (WinApiTable.ImmGetCandidateListWFunc(context, 0, ime.candidateList, size) == 0) {
        FreeTracked(ime.candidateList);
        ime.candidateList = nullptr;
        ReleaseContext(window, context);
        LogFormatUtf16(L"漢字変換候補の取得に失敗しました  BufSize:%d", static_cast<int>(size));
        return 0;
    }
    ReleaseContext(window, context);
    return 0;
}

// Lets Windows carry out the open-status change, gives messages up to 2000 microseconds (2 ms) to
// arrive, then asks the IME for its real status. A nonzero result from the pump ends the wait
// early.
LRESULT HandleOpenStatusChange(HWND window, WPARAM wParam, LPARAM lParam) {
    IME_STATE &ime = Ime();
    // The default handling and the pump below can bring this same notification in again. The guard
    // makes the nested call return at once instead of starting another wait.
    if (ime.openStatusGuard) return 0;
    ime.openStatusGuard = 1;
    DefWindowProcW(window, WM_IME_NOTIFY, wParam, lParam);
    uint64_t started = GetMicrosecondCount(0);
    while (GetMicrosecondCount(0) - started < 2000) {
        if (PumpMessagesInner() != 0) break;
    }
    ime.openStatusGuard = 0;
    HIMC context = TakeContext(window);
    if (context && WinApiTable.ImmGetOpenStatusFunc) ime.imeOpen = WinApiTable.ImmGetOpenStatusFunc(context) ? 1 : 0;
    ReleaseContext(window, context);
    return 0;
}

// Candidate notifications are answered here and do not reach DefWindowProcW; the open-status case
// calls it from its own handler. Anything unrecognised gets the default handling.
LRESULT HandleNotify(HWND window, WPARAM wParam, LPARAM lParam) {
    switch (wParam) {
        case IMN_CHANGECANDIDATE:
        case IMN_OPENCANDIDATE:
        case IMN_SETCANDIDATEPOS:
            return ReadCandidateList(window);
        case IMN_CLOSECANDIDATE:
            FreeImeCandidateList();
            return 0;
        case IMN_SETOPENSTATUS:
            return HandleOpenStatusChange(window, wParam, lParam);
        default:
            return DefWindowProcW(window, WM_IME_NOTIFY, wParam, lParam);
    }
}

// ---- WM_IME_REQUEST: reconversion of the active key-input string ----

struct RECONVERT_RANGE {
    int start;
    // Length in UTF-16 units, not bytes.
    int units;
    bool selected;
};

// An anchor of -1 means nothing is selected, and the whole text is offered. A selection can run
// backwards, so its ends are sorted first: anchor 7 with end 3 gives start 3 and 4 units.
RECONVERT_RANGE ReconvertRange(const KEY_INPUT_RECORD *record) {
    if (record->selectionAnchor == -1) return {0, record->length, false};
    int lo = record->selectionAnchor < record->selectionEnd ? record->selectionAnchor : record->selectionEnd;
    int hi = record->selectionAnchor < record->selectionEnd ? record->selectionEnd : record->selectionAnchor;
    return {lo, hi - lo, true};
}

// Places the text right behind the 32-byte RECONVERTSTRING header and ends it with a zero unit.
// Offsets in this structure are in bytes but lengths are in characters, so units go in undoubled.
void FillReconvertString(RECONVERTSTRING *request, const KEY_INPUT_RECORD *record, const RECONVERT_RANGE &range) {
    uint16_t *target = reinterpret_cast<uint16_t *>(reinterpret_cast<uint8_t *>(request) + 32);
    std::memcpy(target, record->text + range.start, static_cast<size_t>(range.units) * 2);
    target[range.units] = 0;
    request->dwStrLen = static_cast<DWORD>(range.units);
    request->dwStrOffset = 32;
    request->dwTargetStrLen = 0;
    request->dwTargetStrOffset = 0;
}

LRESULT HandleReconversion(HWND window, LPARAM lParam, KEY_INPUT_RECORD *record) {
    RECONVERT_RANGE range = ReconvertRange(record);
    // With a null lParam the IME is asking how large a block to allocate: 32 bytes of header, 2
    // per unit and 2 for the terminator. Five units need 44 bytes.
    if (lParam == 0) return range.units * 2 + 34;
    RECONVERTSTRING *request = reinterpret_cast<RECONVERTSTRING *>(lParam);
    // The request comes from the IME: never write past the block it says it has.
    if (request->dwSize < static_cast<DWORD>(range.units * 2 + 34)) return 0;
    FillReconvertString(request, record, range);
    HIMC context = TakeContext(window);
    if (!context || !WinApiTable.ImmSetCompositionStringWFunc) {
        ReleaseContext(window, context);
        return 0;
    }
    request->dwCompStrOffset = range.selected ? 0 : static_cast<DWORD>(record->cursor) * 2;
    request->dwCompStrLen = static_cast<DWORD>(range.selected ? range.units : record->length);
    // The query lets the IME adjust the range inside the request to one it can convert; the call
    // after it starts the reconversion with that adjusted range.
    WinApiTable.ImmSetCompositionStringWFunc(context, SCS_QUERYRECONVERTSTRING, request, request->dwSize, nullptr, 0);
    if (WinApiTable.ImmSetCompositionStringWFunc(context, SCS_SETRECONVERTSTRING, request, request->dwSize, nullptr,
                                                 0) &&
        !range.selected) {
        // Without a user selection, the range the IME settled on becomes the selection, so the
        // delete below removes just the text now being recomposed. The offset is in bytes and is
        // halved: offset 6 with length 2 selects units 3 to 5.
        record->selectionAnchor = static_cast<int>(request->dwCompStrOffset / 2);
        record->selectionEnd = record->selectionAnchor + static_cast<int>(request->dwCompStrLen);
        record->cursor = record->selectionAnchor;
    }
    DeleteKeyInputSelection(record);
    ReleaseContext(window, context);
    return 0;
}

// ---- Composition limit ----

// Bytes of a narrow string up to the last whole character that ends within limit bytes.
int NarrowCutPoint(const char *text, int limit) {
    TEXT_ENCODING narrow = GetNarrowEncoding();
    int at = 0;
    while (text[at] != 0) {
        int bytes = GetCharByteLength(text + at, narrow);
        // Stopping on a length of 0 or less keeps the loop from standing still forever. With
        // 2-byte characters and a limit of 5 the cut falls at 4, so no character is split.
        if (bytes <= 0 || at + bytes > limit) break;
        at += bytes;
    }
    return at;
}

// Returns -1 when no limit is exceeded, otherwise the bytes the composition may keep. With
// maxLength 20, 15 bytes of text, a composition of 8 and a maximum of 6, the room left gives 5,
// which is below 6 and wins. If the text alone is over maxLength, the result is 0.
int AllowedCompositionBytes(const IME_STATE &ime, KEY_INPUT_RECORD *record, char *compositionNarrow) {
    int textBytes = MeasureKeyInputNarrow(record);
    ConvertStringEncoding(ime.compositionString, TEXT_ENCODING_UTF16LE, compositionNarrow, IME_STRING_BYTES - 1,
                          GetNarrowEncoding());
    int compositionBytes = GetEncodedStringLength(GetNarrowEncoding(), compositionNarrow);
    int allowed = 65536;
    bool applied = false;
    if (ime.limitToRoomLeft && compositionBytes + textBytes > record->maxLength) {
        allowed = record->maxLength - textBytes;
        applied = true;
    }
    if (ime.maxCompositionBytes > 0 && compositionBytes > ime.maxCompositionBytes) {
        if (ime.maxCompositionBytes < allowed) allowed = ime.maxCompositionBytes;
        applied = true;
    }
    return applied ? (allowed < 0 ? 0 : allowed) : -1;
}

}  // namespace

// Can be called again at no cost, because the pointer is null after the first call.
void FreeImeCandidateList() {
    IME_STATE &ime = Ime();
    if (ime.candidateList) FreeTracked(ime.candidateList);
    ime.candidateList = nullptr;
    ime.candidateListSize = 0;
}

LRESULT WinHandleImeMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    IME_STATE &ime = Ime();
    KEY_INPUT_RECORD *active = GetActiveKeyInputRecord();
    ResetKeyInputCursorBlink();
    switch (message) {
        case WM_IME_STARTCOMPOSITION:
            ime.compositionCursor = 0;
            ime.composing = 1;
            // On Vista and later, the start and end of a composition also drive imeOpen; on older
            // systems the messages handled here change it through the open-status notification
            // alone.
            if (!ime.imeOpen && IsVistaOrLater()) ime.imeOpen = 1;
            return 0;
        case WM_IME_ENDCOMPOSITION:
            ClearCompositionString();
            ime.composing = 0;
            if (ime.imeOpen && IsVistaOrLater()) ime.imeOpen = 0;
            return 0;
        case WM_IME_COMPOSITION:
            return HandleComposition(window, lParam);
        case WM_IME_SETCONTEXT:
            // The zero lParam clears the flags that ask Windows to show its own composition and
            // candidate windows, leaving the drawing to the engine.
            return DefWindowProcW(window, message, wParam, 0);
        case WM_IME_NOTIFY:
            return HandleNotify(window, wParam, lParam);
        case WM_IME_REQUEST:
            if (wParam != IMR_RECONVERTSTRING || !active) {
                DefWindowProcW(window, message, wParam, lParam);
                return 0;
            }
            return HandleReconversion(window, lParam, active);
        default:
            return 0;
    }
}

// The IME is wanted if either the program or the key input asks for it. Nothing happens when the
// state already matches, unless force is set. Switching off also drops the candidates and
// composition, so no stale text is left to draw.
void UpdateImeEnable(int force) {
    IME_STATE &ime = Ime();
    int wanted = (ime.useIme != 0 || ime.keyInputWanted != 0) ? 1 : 0;
    if (wanted == ime.enableState && !force) return;
    if (WinApiTable.WINNLSEnableIMEFunc) WinApiTable.WINNLSEnableIMEFunc(GetWinState()->mainWindow, wanted);
    ime.enableState = wanted;
    if (!wanted) {
        FreeImeCandidateList();
        ClearCompositionString();
        ime.composing = 0;
    }
}

// Closes and reopens the IME while carrying the composition across: save and cancel, close, open,
// then restore. All remaining steps run in one call, starting at imeSequence, so 1 runs all four
// and 3 only reopens and restores. Values outside 1 to 4 just reset it to 0.
void RunImeReopenSequence() {
    IME_STATE &ime = Ime();
    HWND window = GetWinState()->mainWindow;
    for (; ime.imeSequence >= 1 && ime.imeSequence <= 4; ++ime.imeSequence) {
        HIMC context = TakeContext(window);
        switch (ime.imeSequence) {
            case 1:
                ClearCompositionString();
                std::memset(ime.savedComposition, 0, IME_STRING_LIMIT);
                ReadComposition(context, GCS_COMPSTR, ime.savedComposition, IME_STRING_LIMIT);
                CancelComposition(context);
                break;
            case 2:
                SetOpenStatus(context, FALSE);
                break;
            case 3:
                SetOpenStatus(context, TRUE);
                break;
            case 4:
                SetOpenStatus(context, TRUE);
                SetComposition(context, ime.savedComposition);
                break;
        }
        ReleaseContext(window, context);
    }
    ime.imeSequence = 0;
}

// Keeps the composition within the room the active key-input string has left.
void LimitImeComposition(KEY_INPUT_RECORD *record) {
    IME_STATE &ime = Ime();
    if (!record || record->ended || (!ime.limitToRoomLeft && ime.maxCompositionBytes <= 0)) return;
    // AllowedCompositionBytes writes up to IME_STRING_BYTES - 1 bytes here, so the two sizes must
    // change together.
    char narrow[IME_STRING_BYTES - 1];
    int allowed = AllowedCompositionBytes(ime, record, narrow);
    if (allowed < 0) return;
    HWND window = GetWinState()->mainWindow;
    HIMC context = TakeContext(window);
    wchar_t composition[IME_STRING_BYTES / 2] = {};
    // The limit was worked out from the stored composition, but the cut is made on text read
    // afresh from the IME. If that already fits, it is left alone.
    ReadComposition(context, GCS_COMPSTR, composition, IME_STRING_LIMIT);
    ConvertStringEncoding(composition, TEXT_ENCODING_UTF16LE, narrow, sizeof narrow, GetNarrowEncoding());
    if (GetEncodedStringLength(GetNarrowEncoding(), narrow) > allowed) {
        narrow[NarrowCutPoint(narrow, allowed)] = 0;
        ConvertStringEncoding(narrow, GetNarrowEncoding(), composition, sizeof composition, TEXT_ENCODING_UTF16LE);
        // The old composition is cancelled before the shortened text is set, so the IME starts
        // over from the cut text.
        CancelComposition(context);
        SetComposition(context, composition);
    }
    ReleaseContext(window, context);
}

}  // namespace Ruvio
