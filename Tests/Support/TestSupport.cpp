/*
 * Gives the test programs their paths, whole-file access, a way to run themselves again and the
 * captured sound. Folders come from environment variables holding host paths, which WinePath turns
 * into Windows ones. The capture functions read the whole capture file anew on each call, so a
 * test can note CapturedFrameCount, make a sound and then ask for the frames from there on.
 */
#include "TestSupport.h"

#include <windows.h>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace RuvioTest {

std::wstring WinePath(const std::string &hostPath) {
    std::wstring path = L"Z:";
    // The step through unsigned char keeps bytes from 0x80 up from being sign-extended: 0xE9
    // becomes 0x00E9, not 0xFFE9. A path such as /tmp/a becomes Z:\tmp\a.
    for (char c : hostPath) path += (c == '/') ? L'\\' : static_cast<wchar_t>(static_cast<unsigned char>(c));
    return path;
}

std::string HostPathFromEnvironment(const char *name) {
    const char *value = std::getenv(name);
    // getenv returns null for an unset variable, and a std::string must not be built from null.
    return value ? std::string(value) : std::string();
}

std::wstring TestDir() {
    std::string dir = HostPathFromEnvironment("RUVIO_TEST_DIR");
    if (dir.empty()) {
        wchar_t current[MAX_PATH];
        GetCurrentDirectoryW(MAX_PATH, current);
        return current;
    }
    return WinePath(dir);
}

std::wstring FixturePath(const std::string &relative) {
    return WinePath(HostPathFromEnvironment("RUVIO_FIXTURES") + "/" + relative);
}

std::vector<unsigned char> ReadWholeFile(const std::wstring &path) {
    std::vector<unsigned char> bytes;
    // Sharing for writing lets the file be read while another program still has it open to write.
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return bytes;
    LARGE_INTEGER size;
    if (GetFileSizeEx(file, &size) && size.QuadPart > 0) {
        bytes.resize(static_cast<size_t>(size.QuadPart));
        DWORD got = 0;
        if (!ReadFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &got, nullptr)) got = 0;
        // Keeps only the bytes that arrived; a failed read leaves none.
        bytes.resize(got);
    }
    CloseHandle(file);
    return bytes;
}

int RunThisProgram(const std::wstring &filter, int waitSeconds) {
    wchar_t program[MAX_PATH];
    if (GetModuleFileNameW(nullptr, program, MAX_PATH) == 0) return -1;
    // The report is written once every test has run: a run without it ended early, whatever its exit
    // code (under Wine a process a signal ended can report 0).
    static int runs;
    std::wstring report = TestDir() + L"\\own-run-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                          std::to_wstring(++runs) + L".xml";
    // Process ids are reused, and a report left by an earlier run would make a run that ended
    // early look complete.
    DeleteFileW(report.c_str());
    std::wstring command = L"\"" + std::wstring(program) + L"\" --gtest_also_run_disabled_tests --gtest_output=xml:\"" +
                           report + L"\" --gtest_filter=" + filter;
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process = {};
    // CreateProcessW may write into its command line, so it gets the string's own buffer and not a
    // constant one.
    if (!CreateProcessW(nullptr, &command[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process)) return -1;
    DWORD code = static_cast<DWORD>(-1);
    if (WaitForSingleObject(process.hProcess, static_cast<DWORD>(waitSeconds) * 1000) != WAIT_OBJECT_0) {
        TerminateProcess(process.hProcess, static_cast<UINT>(-1));
        // TerminateProcess only requests the end, so this waits until the process is gone. The
        // code stays -1.
        WaitForSingleObject(process.hProcess, INFINITE);
    } else {
        GetExitCodeProcess(process.hProcess, &code);
    }
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    if (GetFileAttributesW(report.c_str()) == INVALID_FILE_ATTRIBUTES) return -1;
    DeleteFileW(report.c_str());
    return static_cast<int>(code);
}

bool WriteWholeFile(const std::wstring &path, const void *data, size_t size) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    DWORD written = 0;
    // A write that stored fewer bytes than asked counts as failed.
    bool ok = WriteFile(file, data, static_cast<DWORD>(size), &written, nullptr) && written == size;
    CloseHandle(file);
    return ok;
}

std::string NarrowPath(const std::wstring &path) {
    char narrow[1024];
    WideCharToMultiByte(932, 0, path.c_str(), -1, narrow, sizeof(narrow), nullptr, nullptr);
    return narrow;
}

std::string Utf8(const std::wstring &text) {
    // The first call only measures and the second converts. The explicit length leaves the
    // terminator out of the count, and empty text skips the second call.
    int bytes = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string utf8(static_cast<size_t>(bytes), '\0');
    if (bytes > 0) WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), &utf8[0], bytes, nullptr, nullptr);
    return utf8;
}

namespace {

std::wstring CapturePath() { return WinePath(HostPathFromEnvironment("RUVIO_SOUND_CAPTURE")); }

float FiniteSample(const unsigned char *bytes) {
    float value;
    // The bytes need not be aligned for a float, so they are copied, not read through a cast
    // pointer.
    std::memcpy(&value, bytes, 4);
    return std::isfinite(value) ? value : 0.0f;
}

}  // namespace

// A frame is two 4-byte floats. The division drops a last frame that is only partly written.
size_t CapturedFrameCount() { return ReadWholeFile(CapturePath()).size() / 8; }

std::vector<CAPTURED_FRAME> CapturedFramesFrom(size_t firstFrame) {
    std::vector<unsigned char> bytes = ReadWholeFile(CapturePath());
    std::vector<CAPTURED_FRAME> frames;
    // Only whole frames are taken: 20 bytes hold frames 0 and 1, and the last 4 bytes are left
    // out. A first frame beyond the end gives an empty result.
    for (size_t frame = firstFrame; (frame + 1) * 8 <= bytes.size(); frame++)
        frames.push_back({FiniteSample(&bytes[frame * 8]), FiniteSample(&bytes[frame * 8 + 4])});
    return frames;
}

std::vector<float> CapturedLeftFrom(size_t firstFrame) {
    std::vector<float> left;
    for (const CAPTURED_FRAME &frame : CapturedFramesFrom(firstFrame)) left.push_back(frame.Left);
    return left;
}

}  // namespace RuvioTest
