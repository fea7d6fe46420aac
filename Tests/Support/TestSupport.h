// Helpers shared by the test programs: where fixtures and the test's working folder are.
#pragma once

#include <string>
#include <vector>

namespace RuvioTest {

// A host path as the Windows program sees it (the Z: drive maps the host's root).
std::wstring WinePath(const std::string &hostPath);

// A host path taken from an environment variable set by the test runner; empty when unset.
std::string HostPathFromEnvironment(const char *name);

// The test program's own working folder (fresh for each run), as a Windows path.
std::wstring TestDir();

// A file of the committed fixtures, as a Windows path.
std::wstring FixturePath(const std::string &relative);

// Whole-file read and write; an empty vector when the file cannot be read.
std::vector<unsigned char> ReadWholeFile(const std::wstring &path);
// Runs this test program again for the tests `filter` names (disabled ones too) and waits for it:
// its exit code, -1 when it could not be started, did not end within `waitSeconds` or ended before
// its tests had all run. A test whose failure would end the process runs there.
int RunThisProgram(const std::wstring &filter, int waitSeconds = 300);
bool WriteWholeFile(const std::wstring &path, const void *data, size_t size);

// A path in the engine's narrow encoding on a Japanese system (code page 932).
std::string NarrowPath(const std::wstring &path);

// Text as UTF-8, to print (the engine's log lines are Japanese).
std::string Utf8(const std::wstring &text);

// The sound the test runner captures from the sound device: interleaved stereo float frames.
struct CAPTURED_FRAME {
    float Left, Right;  // a sample that is not finite reads as 0
};
size_t CapturedFrameCount();
std::vector<CAPTURED_FRAME> CapturedFramesFrom(size_t firstFrame);
std::vector<float> CapturedLeftFrom(size_t firstFrame);

}  // namespace RuvioTest
