// Interim log: sends each message to the debugger output until the log file is written.
#include "RvLog.h"

#include <windows.h>
#include <cstdarg>
#include <cwchar>

namespace Ruvio {

int LogText(const wchar_t *text) {
    OutputDebugStringW(text);
    return -1;
}

int LogTextUtf16(const wchar_t *text) { return LogText(text); }

int LogTextCp932(const char *text) {
    wchar_t wide[1024];
    int length = MultiByteToWideChar(932, 0, text, -1, wide, 1024);
    if (length <= 0) return -1;
    wide[1023] = L'\0';
    return LogText(wide);
}

int LogFormatUtf16(const wchar_t *format, ...) {
    wchar_t text[1024];
    va_list args;
    va_start(args, format);
    vswprintf(text, 1024, format, args);
    va_end(args);
    return LogText(text);
}

int LogFormat(const wchar_t *format, ...) {
    wchar_t text[2048];
    va_list args;
    va_start(args, format);
    vswprintf(text, 2048, format, args);
    va_end(args);
    return LogText(text);
}

int IncreaseLogIndent() { return 0; }
int DecreaseLogIndent() { return 0; }

}  // namespace Ruvio
