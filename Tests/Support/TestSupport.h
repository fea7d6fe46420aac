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
bool WriteWholeFile(const std::wstring &path, const void *data, size_t size);

}  // namespace RuvioTest
