// What the archive fixtures written at build time hold, and where they are.
#pragma once

#include "RvArchive_.h"
#include "TestSupport.h"

#include <string>
#include <vector>

namespace ArchiveTestData {

inline std::wstring FixtureArchive(const std::string &name) {
    return RuvioTest::WinePath(RuvioTest::HostPathFromEnvironment("RUVIO_BUILD_DIR") + "/Fixtures/Archive/" + name);
}

inline std::vector<unsigned char> Bytes(const std::string &text) { return std::vector<unsigned char>(text.begin(), text.end()); }

struct MEMBER {
    const wchar_t *Path;
    std::vector<unsigned char> Data;
    int MinVersion;
};

inline std::vector<MEMBER> SampleMembers() {
    std::vector<unsigned char> title, seven, packed;
    for (int r = 0; r < 40; r++)
        for (int i = 0; i < 256; i++) title.push_back(static_cast<unsigned char>(i));
    for (int i = 0; i < 1000; i++) seven.push_back(static_cast<unsigned char>((i * 7) & 0xFF));
    for (int i = 0; i < 100; i++) packed.insert(packed.end(), {'A', 'B', 'C'});
    packed.push_back(0xFF);
    std::string deep;
    for (int i = 0; i < 1000; i++) deep += "deep";
    return {
        {L"Hello.txt", Bytes("Hello, archive!\n"), 0},
        {L"graph/title.png", title, 0},
        {L"GRAPH\\SUB\\deep.BIN", Bytes(deep), 0},
        {L"a/b", Bytes("a file named B"), 0},
        {L"Empty.txt", {}, 0},
        {L"\u8868.TXT", Bytes("hyou"), 0},
        {L"seven.bin", seven, 0},
        {L"Packed.bin", packed, 2},
        {L"repeat.BIN", Bytes("xyxyxyxyxyyxyyx"), 2},
    };
}

// The member path in the archive's own encoding.
inline std::vector<unsigned char> ArchiveName(const Ruvio::ARCHIVE &archive, const wchar_t *path) {
    std::vector<unsigned char> name(2048);
    Ruvio::ConvertWideToArchiveText(archive.Encoding, path, name.data(), static_cast<int>(name.size()));
    return name;
}

}  // namespace ArchiveTestData
