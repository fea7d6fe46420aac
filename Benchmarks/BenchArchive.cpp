// Reads a 64 MB stored archive member through the file-access table and the same bytes as a plain
// file with ReadFile, in 1 MB pieces, and prints the time ratio (best of several runs each).
// Both files are first copied side by side into a fresh folder, so that they come from the system's
// file cache alike.
// Run from the build folder: Benchmarks\BenchArchive.exe [folder holding BENCH.RVA and big.bin]
#include "RvArchive_.h"
#include "RvFile.h"

#include <windows.h>
#include <cstdio>
#include <string>
#include <vector>

using namespace Ruvio;

namespace {

constexpr size_t kPiece = 1 << 20;

double Seconds() {
    LARGE_INTEGER now, frequency;
    QueryPerformanceCounter(&now);
    QueryPerformanceFrequency(&frequency);
    return static_cast<double>(now.QuadPart) / static_cast<double>(frequency.QuadPart);
}

uint64_t Checksum(const std::vector<unsigned char> &buffer, size_t bytes) {
    uint64_t sum = 0;
    for (size_t i = 0; i < bytes; i += 4096) sum += buffer[i];
    return sum;
}

double ReadPlain(const std::wstring &path, std::vector<unsigned char> &buffer, uint64_t *sum) {
    double start = Seconds();
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return -1;
    DWORD got = 0;
    *sum = 0;
    while (ReadFile(file, buffer.data(), static_cast<DWORD>(kPiece), &got, nullptr) && got > 0) *sum += Checksum(buffer, got);
    CloseHandle(file);
    return Seconds() - start;
}

double ReadThroughTable(const std::wstring &path, std::vector<unsigned char> &buffer, uint64_t *sum) {
    double start = Seconds();
    FILE_HANDLE_VALUE file = OpenFileStream(path.c_str(), 0, 1, 0);
    if (file == 0) return -1;
    *sum = 0;
    for (size_t got; (got = ReadFileStream(buffer.data(), 1, kPiece, file)) > 0;) *sum += Checksum(buffer, got);
    CloseFileStream(file);
    return Seconds() - start;
}

}  // namespace

int main(int argc, char **argv) {
    std::wstring folder = L"Fixtures\\Archive";
    if (argc > 1) {
        wchar_t wide[1024];
        MultiByteToWideChar(CP_ACP, 0, argv[1], -1, wide, 1024);
        folder = wide;
    }
    SetFileAccessFunctions(nullptr);
    InitializeArchiveManager();
    std::vector<unsigned char> buffer(kPiece);
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    std::wstring work = std::wstring(temp) + L"RuvioBenchArchive";
    CreateDirectoryW(work.c_str(), nullptr);
    std::wstring plainPath = work + L"\\big.bin";
    std::wstring memberPath = work + L"\\BENCH\\big.bin";  // member BIG.BIN of BENCH.RVA
    if (!CopyFileW((folder + L"\\big.bin").c_str(), plainPath.c_str(), FALSE) ||
        !CopyFileW((folder + L"\\BENCH.RVA").c_str(), (work + L"\\BENCH.RVA").c_str(), FALSE)) {
        std::printf("cannot copy the files of %ls\n", folder.c_str());
        return 1;
    }
    double bestPlain = 1e9, bestMember = 1e9;
    uint64_t plainSum = 0, memberSum = 0;
    for (int run = 0; run < 15; run++) {
        double plain = ReadPlain(plainPath, buffer, &plainSum);
        double member = ReadThroughTable(memberPath, buffer, &memberSum);
        if (plain < 0 || member < 0) {
            std::printf("cannot open %ls or %ls\n", plainPath.c_str(), memberPath.c_str());
            return 1;
        }
        if (plain < bestPlain) bestPlain = plain;
        if (member < bestMember) bestMember = member;
    }
    if (plainSum != memberSum) {
        std::printf("the member's bytes differ from the plain file\n");
        return 1;
    }
    std::printf("plain ReadFile:            %.1f ms\n", bestPlain * 1000);
    std::printf("stored member (table):     %.1f ms\n", bestMember * 1000);
    std::printf("ratio stored/plain:        %.2f\n", bestMember / bestPlain);
    TerminateArchiveManager();
    DeleteFileW(plainPath.c_str());
    DeleteFileW((work + L"\\BENCH.RVA").c_str());
    RemoveDirectoryW(work.c_str());
    return 0;
}
