// Reads a 64 MB stored archive member through the file-access table and the same bytes as a plain
// file with ReadFile, in 1 MB pieces, and prints the time ratio (the median of many repetitions,
// each reading both in turn). The member starts on a page boundary of the archive, as the plain
// file's bytes do, so that the system copies both alike.
// Then reads a 512 KB text member packed with the engine's LZ format and the same text stored, and
// sets the packed read against the stored read and against zlib's inflate of the same text.
// The files are first copied side by side into a fresh folder, so that they come from the system's
// file cache alike.
// Usage: BenchArchive.exe [folder holding the BENCH*.RVA and big.bin]; by default the build's
// Fixtures\Archive beside the program's folder, wherever the program is started from.
#include "BenchTiming.h"
#include "RvArchive_.h"
#include "RvFile.h"

#include <windows.h>
#include <zlib.h>
#include <cstdio>
#include <string>
#include <vector>

using namespace Ruvio;

namespace {

constexpr size_t kPiece = 1 << 20;

double Seconds() { return Now(); }

std::wstring DefaultFixturesFolder() {
    wchar_t path[MAX_PATH];
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring folder(path);
    return folder.substr(0, folder.find_last_of(L'\\')) + L"\\..\\Fixtures\\Archive";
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

// The whole member in one read, as a loader reads a picture.
double ReadMemberWhole(const std::wstring &path, std::vector<unsigned char> &buffer, size_t *bytes) {
    double start = Seconds();
    FILE_HANDLE_VALUE file = OpenFileStream(path.c_str(), 0, 1, 0);
    if (file == 0) return -1;
    *bytes = ReadFileStream(buffer.data(), 1, buffer.size(), file);
    CloseFileStream(file);
    return Seconds() - start;
}

double Inflate(const std::vector<unsigned char> &deflated, std::vector<unsigned char> &buffer, size_t *bytes) {
    double start = Seconds();
    uLongf size = static_cast<uLongf>(buffer.size());
    int result = uncompress(buffer.data(), &size, deflated.data(), static_cast<uLong>(deflated.size()));
    *bytes = size;
    return result == Z_OK ? Seconds() - start : -1;
}

template <typename Run> double Best(int runs, Run run) {
    double best = 1e9;
    for (int i = 0; i < runs; i++) {
        double seconds = run();
        if (seconds < 0) return -1;
        if (seconds < best) best = seconds;
    }
    return best;
}

// Packed member against the stored member and against inflate; 0, or 1 when something failed.
int BenchPackedMember(const std::wstring &folder, const std::wstring &work) {
    for (const wchar_t *name : {L"\\BENCHPACK.RVA", L"\\BENCHSTORE.RVA"})
        if (!CopyFileW((folder + name).c_str(), (work + name).c_str(), FALSE)) return 1;
    std::wstring packedPath = work + L"\\BENCHPACK\\packed.txt";
    std::wstring storedPath = work + L"\\BENCHSTORE\\stored.txt";
    std::vector<unsigned char> stored(1 << 20), packed(1 << 20), inflated(1 << 20);
    size_t storedBytes = 0, packedBytes = 0, inflatedBytes = 0;
    if (ReadMemberWhole(storedPath, stored, &storedBytes) < 0 || ReadMemberWhole(packedPath, packed, &packedBytes) < 0) {
        std::printf("cannot open the benchmark members\n");
        return 1;
    }
    std::vector<unsigned char> deflated(compressBound(static_cast<uLong>(storedBytes)));
    uLongf deflatedBytes = static_cast<uLongf>(deflated.size());
    compress2(deflated.data(), &deflatedBytes, stored.data(), static_cast<uLong>(storedBytes), 6);
    deflated.resize(deflatedBytes);
    std::vector<double> packedPerStored, packedPerInflate, storedTimes, packedTimes, inflateTimes;
    for (int run = 0; run < kBenchRepetitions; run++) {
        // Each time is the best of a few reads, which are too short to time one by one.
        double storedTime = Best(7, [&] { return ReadMemberWhole(storedPath, stored, &storedBytes); });
        double packedTime = Best(7, [&] { return ReadMemberWhole(packedPath, packed, &packedBytes); });
        double inflateTime = Best(7, [&] { return Inflate(deflated, inflated, &inflatedBytes); });
        if (storedTime < 0 || packedTime < 0 || inflateTime < 0 || packedBytes != storedBytes ||
            inflatedBytes != storedBytes || memcmp(packed.data(), stored.data(), storedBytes) != 0) {
            std::printf("the packed member's bytes differ from the stored member\n");
            return 1;
        }
        packedPerStored.push_back(packedTime / storedTime);
        packedPerInflate.push_back(packedTime / inflateTime);
        storedTimes.push_back(storedTime);
        packedTimes.push_back(packedTime);
        inflateTimes.push_back(inflateTime);
    }
    std::printf("text member: %u bytes\n", static_cast<unsigned>(storedBytes));
    std::printf("stored member (table):     %.3f ms\n", Median(storedTimes) * 1000);
    std::printf("packed member (table):     %.3f ms\n", Median(packedTimes) * 1000);
    std::printf("zlib inflate, same text:   %.3f ms\n", Median(inflateTimes) * 1000);
    ReportRatio("packed archive member / stored member (time)", Median(packedPerStored), "");
    ReportRatio("packed archive member / zlib inflate (time)", Median(packedPerInflate), "");
    for (const wchar_t *name : {L"\\BENCHPACK.RVA", L"\\BENCHSTORE.RVA"}) DeleteFileW((work + name).c_str());
    return 0;
}

}  // namespace

int main(int argc, char **argv) {
    std::wstring folder = DefaultFixturesFolder();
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
    // The first reads bring both files into the system's cache. Then each repetition reads both in
    // turn, three times each, and the best time of each side counts: one read of 64 MB is easily
    // held up by other work on a shared machine, and the median of the repetitions leaves out those
    // that stayed held up throughout.
    uint64_t plainSum = 0, memberSum = 0;
    bool opened = true, same = true;
    auto plain = [&] { opened = ReadPlain(plainPath, buffer, &plainSum) >= 0 && opened; };
    auto member = [&] {
        opened = ReadThroughTable(memberPath, buffer, &memberSum) >= 0 && opened;
        same = same && memberSum == plainSum;
    };
    BENCH_RATIO stored = MedianTimeRatio(plain, member, 1, kBenchRepetitions, 5);
    if (!opened) {
        std::printf("cannot open %ls or %ls\n", plainPath.c_str(), memberPath.c_str());
        return 1;
    }
    if (!same) {
        std::printf("the member's bytes differ from the plain file\n");
        return 1;
    }
    std::printf("plain ReadFile:            %.1f ms\n", stored.Reference * 1000);
    std::printf("stored member (table):     %.1f ms\n", stored.Measured * 1000);
    ReportRatio("stored archive member / plain ReadFile (time)", stored.Ratio, "<=1.1");
    int failed = BenchPackedMember(folder, work);
    TerminateArchiveManager();
    DeleteFileW(plainPath.c_str());
    DeleteFileW((work + L"\\BENCH.RVA").c_str());
    RemoveDirectoryW(work.c_str());
    return failed;
}
