/*
 * Collects debugger output by catching the exceptions that carry it. The constructor registers a
 * process-wide handler that appends each text to one string, and Text returns a copy of that
 * string. The string and its lock are shared by every instance, so constructing a LogCapture
 * empties what an earlier one gathered.
 */
#include "LogCapture.h"

#include <windows.h>
#include <mutex>

namespace RuvioTest {

namespace {
std::mutex capturedLock;
std::wstring captured;

constexpr DWORD kWideDebugPrint = 0x4001000A;
constexpr DWORD kNarrowDebugPrint = 0x40010006;

LONG CALLBACK CaptureDebugOutput(EXCEPTION_POINTERS *info) {
    const EXCEPTION_RECORD *record = info->ExceptionRecord;
    if (record->NumberParameters < 2) return EXCEPTION_CONTINUE_SEARCH;
    if (record->ExceptionCode == kWideDebugPrint) {
        std::lock_guard<std::mutex> hold(capturedLock);
        captured += reinterpret_cast<const wchar_t *>(record->ExceptionInformation[1]);
        // Resuming marks the print as handled, so Windows does not raise the same text again in
        // narrow form and it is added once.
        return EXCEPTION_CONTINUE_EXECUTION;
    }
    if (record->ExceptionCode == kNarrowDebugPrint) {
        const char *text = reinterpret_cast<const char *>(record->ExceptionInformation[1]);
        wchar_t wide[4096];
        // Length -1 converts the terminator too, so the buffer can be appended as a string; a
        // failed conversion returns 0 and adds nothing.
        int length = MultiByteToWideChar(CP_ACP, 0, text, -1, wide, 4096);
        std::lock_guard<std::mutex> hold(capturedLock);
        if (length > 0) captured += wide;
        return EXCEPTION_CONTINUE_EXECUTION;
    }
    return EXCEPTION_CONTINUE_SEARCH;
}
}  // namespace

LogCapture::LogCapture() : handler(AddVectoredExceptionHandler(1, CaptureDebugOutput)) {
    std::lock_guard<std::mutex> hold(capturedLock);
    captured.clear();
}

LogCapture::~LogCapture() { RemoveVectoredExceptionHandler(handler); }

std::wstring LogCapture::Text() const {
    std::lock_guard<std::mutex> hold(capturedLock);
    std::wstring text;
    text.reserve(captured.size());
    for (size_t i = 0; i < captured.size(); i++) {
        // Only a '\r' directly before '\n' is dropped: "a\r\nb" reads as "a\nb", while a lone '\r'
        // stays.
        if (captured[i] == L'\r' && i + 1 < captured.size() && captured[i + 1] == L'\n') continue;
        text += captured[i];
    }
    return text;
}

}  // namespace RuvioTest
