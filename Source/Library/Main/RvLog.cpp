// The engine's log file and the on-screen log's life cycle.
#include "RvLog.h"

#include "RvChar.h"
#include "RvFile.h"
#include "RvGraphics.h"
#include "RvMemory.h"
#include "RvWindow.h"
#include "RvSystemWin.h"

#include <windows.h>
#include <cstdarg>
#include <cstdio>

namespace Ruvio {

namespace {

LOG_STATE logState;
SRWLOCK logWriteLock = SRWLOCK_INIT;
LOG_SINK logSink;

constexpr int kStackChars = 1024;
constexpr int kScreenLogLines = 80;
constexpr int kScreenLogLineChars = 255;

struct SCREEN_LOG_STATE {
    int started;
    int fontSize;
    int fontHandle;
    int fontNeedsCreate;
    int enabled;
    wchar_t lines[kScreenLogLines][kScreenLogLineChars + 1];
};
SCREEN_LOG_STATE screenLog;

int TextLength(const wchar_t *text) {
    int length = 0;
    while (text[length] != 0) length++;
    return length;
}

// Formats into dest (destChars characters) and returns the length of the result.
int FormatUtf16V(wchar_t *dest, int destChars, const wchar_t *format, va_list args) {
    dest[0] = 0;
    FormatEncodedStringV(TEXT_ENCODING_UTF16LE, 1, GetNarrowEncoding(), TEXT_ENCODING_UTF16LE, dest, destChars,
                         format, args);
    return TextLength(dest);
}

int NarrowLength(const char *text) {
    int length = 0;
    while (text[length] != 0) length++;
    return length;
}

// Logs narrow text of one encoding through a stack buffer, or a heap one for long texts.
int LogNarrowInEncoding(TEXT_ENCODING encoding, const char *text) {
    if (!text) return -1;
    int needed = NarrowLength(text) + 16;
    wchar_t stackBuffer[512];
    wchar_t *buffer = stackBuffer;
    if (needed > 512) {
        buffer = static_cast<wchar_t *>(AllocTracked(needed * 2, RV_HERE));
        if (!buffer) return -1;
    }
    ConvertStringEncoding(text, encoding, buffer, static_cast<uint32_t>(needed) * 2, GetWideEncoding());
    AppendLogText(buffer);
    if (buffer != stackBuffer) FreeTracked(buffer);
    return -1;
}

int WritePrefix(wchar_t *buffer) {
    int length = swprintf(buffer, 16, L"%d:", GetMillisecondCount() - logState.startTime);
    if (length < 0) length = 0;
    for (int level = 0; level < logState.indentLevel; level++) buffer[length++] = L'\t';
    return length;
}

// Copies the text, turning lone line feeds into CR LF until a line that already uses CR LF.
int CopyWithLineEnds(wchar_t *dest, const wchar_t *text) {
    int out = 0;
    int converting = 1;
    for (int at = 0; text[at] != 0; at++) {
        wchar_t unit = text[at];
        if (converting && unit == L'\n') {
            if (at > 0 && text[at - 1] == L'\r') {
                converting = 0;
            } else {
                dest[out++] = L'\r';
            }
        }
        dest[out++] = unit;
    }
    dest[out] = 0;
    return out;
}

}  // namespace

// The file is made under the write lock: two threads logging their first texts at once would
// otherwise both make it anew, and the second would delete what the first had written. The path
// is read before the lock: it goes through the file access functions, which can be replaced.
int OpenLogFile() {
    if (logState.opened) return 0;
    lstrcpyW(logState.fileName, L"Log.txt");
    wchar_t path[1024];
    GetLogFilePath(path, sizeof(path));
    AcquireSRWLockExclusive(&logWriteLock);
    int result = 0;
    if (!logState.opened) {
        result = WinCreateLogFile(path) < 0 ? -1 : 0;
        if (result == 0) {
            logState.continuingLine = 0;
            logState.indentLevel = 0;
            logState.startTime = GetMillisecondCount();
            logState.opened = 1;
        }
    }
    ReleaseSRWLockExclusive(&logWriteLock);
    return result;
}

void GetLogFilePath(wchar_t *buffer, int bufferBytes) {
    int chars = bufferBytes / 2;
    buffer[0] = 0;
    GetFileAccessDir(buffer, bufferBytes);
    int length = TextLength(buffer);
    if (length > 0 && buffer[length - 1] != L'\\' && length + 1 < chars) {
        buffer[length++] = L'\\';
        buffer[length] = 0;
    }
    lstrcpynW(buffer + length, logState.fileName, chars - length);
}

int WinCreateLogFile(const wchar_t *path) {
    DeleteFileW(path);
    HANDLE file = CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return 0;
    const unsigned char byteOrderMark[2] = {0xFF, 0xFE};
    DWORD written = 0;
    WriteFile(file, byteOrderMark, 2, &written, nullptr);
    CloseHandle(file);
    return 0;
}

// The file is opened without sharing, so a second thread's open would fail while the first one
// writes and its text would be lost: threads write one at a time (the lock is also the opening's).
int WinAppendLogFile(const wchar_t *path, const wchar_t *text) {
    AcquireSRWLockExclusive(&logWriteLock);
    HANDLE file = CreateFileW(path, GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
        SetFilePointer(file, 0, nullptr, FILE_END);
        DWORD written = 0;
        WriteFile(file, text, static_cast<DWORD>(TextLength(text) * 2), &written, nullptr);
        OutputDebugStringW(text);
        CloseHandle(file);
    }
    ReleaseSRWLockExclusive(&logWriteLock);
    return 0;
}

int AppendLogText(const wchar_t *text) {
    if (logSink != nullptr) {
        if (text) logSink(text);
        return -1;
    }
    if (!logState.opened && OpenLogFile() < 0) return -1;
    if (!text) return -1;
    int needed = logState.indentLevel + 2 * (TextLength(text) + 8) + 16;
    wchar_t stackBuffer[kStackChars];
    wchar_t *buffer = stackBuffer;
    if (needed > kStackChars - 1) {
        buffer = static_cast<wchar_t *>(AllocTracked(needed * 2, nullptr, 0));
        if (!buffer) return -1;
    }
    int length = logState.continuingLine ? 0 : WritePrefix(buffer);
    length += CopyWithLineEnds(buffer + length, text);
    logState.continuingLine = (length == 0 || buffer[length - 1] != L'\n') ? 1 : 0;
    wchar_t path[1536];
    GetLogFilePath(path, sizeof(path));
    WinAppendLogFile(path, buffer);
    if (buffer != stackBuffer) FreeTracked(buffer);
    return -1;
}

void RedirectLog(LOG_SINK sink) { logSink = sink; }

int LogText(const wchar_t *text) { return AppendLogText(text); }

int LogTextUtf16(const wchar_t *text) { return AppendLogText(text); }

int LogTextCp932(const char *text) { return LogNarrowInEncoding(932, text); }

int LogTextNarrow(const char *text) { return LogNarrowInEncoding(GetNarrowEncoding(), text); }

int LogFormatUtf16(const wchar_t *format, ...) {
    wchar_t text[1024 + 2];
    va_list args;
    va_start(args, format);
    int length = FormatUtf16V(text, 1024, format, args);
    va_end(args);
    text[length] = L'\n';
    text[length + 1] = 0;
    return LogTextUtf16(text);
}

int LogFormat(const wchar_t *format, ...) {
    wchar_t text[2048 + 2];
    va_list args;
    va_start(args, format);
    text[0] = 0;
    FormatWideStringNV(text, 2048, format, args);
    int length = TextLength(text);
    va_end(args);
    text[length] = L'\n';
    text[length + 1] = 0;
    return AppendLogText(text);
}

void LogFormatNarrow(const char *format, ...) {
    char text[2048 + 2];
    va_list args;
    va_start(args, format);
    text[0] = 0;
    FormatNarrowStringV(text, 2048, format, args);
    int length = NarrowLength(text);
    va_end(args);
    text[length] = '\n';
    text[length + 1] = 0;
    LogTextCp932(text);
}

int IncreaseLogIndent() {
    logState.indentLevel++;
    return 0;
}

int DecreaseLogIndent() {
    if (logState.indentLevel > 0) logState.indentLevel--;
    return 0;
}

int WinCanDrawScreenLog() {
    if (!WinGetMainWindow()) return 0;
    return (WinGetDirectDraw() != nullptr || D3D11IsDeviceValid()) ? 1 : 0;
}

int InitScreenLog() {
    if (!WinCanDrawScreenLog()) return -1;
    if (screenLog.started) return 0;
    screenLog = SCREEN_LOG_STATE();
    screenLog.started = 1;
    screenLog.fontSize = 16;
    screenLog.fontHandle = -1;
    screenLog.fontNeedsCreate = 1;
    return 0;
}

int TerminateScreenLog() {
    if (!screenLog.started) return 0;
    screenLog.fontNeedsCreate = 1;
    screenLog.fontHandle = -1;
    screenLog.started = 0;
    return 0;
}

int IsScreenLogEnabled() { return screenLog.enabled; }

}  // namespace Ruvio
