// LZ decoding speed against zlib's inflate on the same data, in output bytes per second.
// Usage: BenchLz [samples folder]; by default the samples the build made beside the benchmarks.
#include "BenchTiming.h"
#include "RvLz.h"

#include <windows.h>
#include <zlib.h>
#include <cstdio>
#include <string>
#include <vector>

using namespace Ruvio;

namespace {

typedef std::vector<unsigned char> Bytes;

// A file that cannot be opened gives an empty vector, which main reports as a missing sample.
Bytes ReadFileBytes(const std::wstring &path) {
    Bytes bytes;
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return bytes;
    DWORD size = GetFileSize(file, nullptr), got = 0;
    bytes.resize(size);
    // The buffer is first sized to the whole file, then cut to the bytes that actually arrived, so
    // a failed read also ends as an empty vector.
    if (!ReadFile(file, bytes.data(), size, &got, nullptr)) got = 0;
    bytes.resize(got);
    CloseHandle(file);
    return bytes;
}

std::wstring DefaultSamplesFolder() {
    wchar_t path[MAX_PATH];
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring folder(path);
    // Cutting at the last backslash drops the program's name: C:\b\bin\BenchLz.exe leaves
    // C:\b\bin, and the samples are looked up in Generated\LzSamples beside bin.
    folder = folder.substr(0, folder.find_last_of(L'\\'));
    return folder + L"\\..\\Generated\\LzSamples";
}

}  // namespace

int main(int argc, char **argv) {
    std::wstring folder = DefaultSamplesFolder();
    if (argc > 1) {
        wchar_t given[MAX_PATH];
        // The length of -1 converts the terminating null too, so the buffer can be assigned as a
        // string.
        MultiByteToWideChar(CP_ACP, 0, argv[1], -1, given, MAX_PATH);
        folder = given;
    }
    Bytes original = ReadFileBytes(folder + L"\\bench.bin");
    Bytes packed = ReadFileBytes(folder + L"\\bench.lz");
    if (original.empty() || packed.empty()) {
        std::printf("samples not found (bench.bin, bench.lz)\n");
        return 1;
    }
    // compressBound gives the worst-case size. compress2 takes it as the room available and
    // overwrites it with the size really used, to which the buffer is then cut.
    uLongf deflatedSize = compressBound(static_cast<uLong>(original.size()));
    Bytes deflated(deflatedSize);
    compress2(deflated.data(), &deflatedSize, original.data(), static_cast<uLong>(original.size()), 6);
    deflated.resize(deflatedSize);

    Bytes out(original.size());
    // Both decoders are checked before timing, because the timed calls below ignore their results.
    // The decode stands left of && so that it has filled the buffer before the comparison.
    bool lzCorrect = DecompressLzBounded(packed.data(), static_cast<uint32_t>(packed.size()), out.data(),
                                         static_cast<uint32_t>(out.size())) == static_cast<int>(original.size()) &&
                     out == original;
    uLongf inflatedSize = static_cast<uLongf>(out.size());
    bool zlibCorrect = uncompress(out.data(), &inflatedSize, deflated.data(), static_cast<uLong>(deflated.size())) == Z_OK &&
                       out == original;
    if (!lzCorrect || !zlibCorrect) {
        std::printf("decoding failed (lz %d, zlib %d)\n", lzCorrect, zlibCorrect);
        return 1;
    }

    // zlib is the reference, so the ratio is zlib's time over the LZ time, above 1 when LZ is
    // faster. Each batch makes 5 calls.
    BENCH_RATIO r = MedianSpeedRatio(
        [&] {
            // uncompress overwrites the size with the decoded length, so every call starts from
            // the full capacity again.
            uLongf size = static_cast<uLongf>(out.size());
            uncompress(out.data(), &size, deflated.data(), static_cast<uLong>(deflated.size()));
        },
        [&] {
            DecompressLzBounded(packed.data(), static_cast<uint32_t>(packed.size()), out.data(),
                                static_cast<uint32_t>(out.size()));
        },
        5);
    std::printf("data: %u bytes; LZ block %u bytes, zlib stream %u bytes\n", static_cast<unsigned>(original.size()),
                static_cast<unsigned>(packed.size()), static_cast<unsigned>(deflated.size()));
    // Times are seconds per call and a megabyte is 1,000,000 bytes: 1,000,000 bytes in 0.002 s
    // print as 500.0.
    std::printf("LZ decode:    %8.1f MB/s\n", double(out.size()) / r.Measured / 1e6);
    std::printf("zlib inflate: %8.1f MB/s\n", double(out.size()) / r.Reference / 1e6);
    ReportRatio("LZ decode / zlib inflate (speed)", r.Ratio, "");
    return 0;
}
