// What the archive fixtures written at build time hold, where they are, and how the tests open
// and read them.
#pragma once

#include "RvArchive_.h"
#include "TestSupport.h"

#include <gtest/gtest.h>
#include <windows.h>
#include <string>
#include <vector>

namespace ArchiveTestData {

using namespace Ruvio;

// The path is rooted in the directory that RUVIO_BUILD_DIR names, so a test needs that variable
// set before it asks for a fixture.
inline std::wstring FixtureArchive(const std::string &name) {
    return RuvioTest::WinePath(RuvioTest::HostPathFromEnvironment("RUVIO_BUILD_DIR") + "/Fixtures/Archive/" + name);
}

inline std::vector<unsigned char> Bytes(const std::string &text) { return std::vector<unsigned char>(text.begin(), text.end()); }

// Path is borrowed, not copied. The lists below fill it with string literals, which outlive every
// list.
struct MEMBER {
    const wchar_t *Path;
    std::vector<unsigned char> Data;
    int MinVersion;
};

// The paths mix upper and lower case, both slash directions and one name outside ASCII, and one
// member has no data. These contents must match the fixtures byte for byte.
inline std::vector<MEMBER> SampleMembers() {
    std::vector<unsigned char> title, seven, packed;
    for (int r = 0; r < 40; r++)
        for (int i = 0; i < 256; i++) title.push_back(static_cast<unsigned char>(i));
    // As 7 is odd, the low byte passes through all 256 values before it repeats: i = 37 gives 259,
    // stored as 3.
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
    // The buffer starts zeroed and is returned at its full 2048 bytes, so its size is not the
    // length of the name.
    std::vector<unsigned char> name(2048);
    Ruvio::ConvertWideToArchiveText(archive.Encoding, path, name.data(), static_cast<int>(name.size()));
    return name;
}

// A member path of an archive file opened in one of the reader's ways: from the file, over an image
// (copied, deciphered in place, or left unchanged), or loaded whole.
enum OPEN_MODE { FROM_FILE, IMAGE_COPIED, IMAGE_IN_PLACE, IMAGE_UNCHANGED, WHOLE_FILE_LOAD };
// Nothing ties this list to the enum: a new mode must be added here too, or loops over the list
// skip it.
constexpr OPEN_MODE ALL_OPEN_MODES[] = {FROM_FILE, IMAGE_COPIED, IMAGE_IN_PLACE, IMAGE_UNCHANGED, WHOLE_FILE_LOAD};

inline std::vector<unsigned char> ReadMember(ARCHIVE *archive, const wchar_t *path, int asyncRead, size_t piece) {
    std::vector<unsigned char> name = ArchiveName(*archive, path);
    ARCHIVE_STREAM stream;
    std::vector<unsigned char> data;
    // A failed open returns empty data, just as an empty member does; only the recorded test
    // failure tells them apart.
    if (OpenArchiveStream(&stream, archive, name.data(), asyncRead) != 0) {
        ADD_FAILURE() << "cannot open member";
        return data;
    }
    std::vector<unsigned char> buffer(piece);
    for (int64_t got; (got = ReadArchiveStream(&stream, buffer.data(), piece)) > 0;) {
        if (asyncRead) CompleteArchiveStreamLoad(&stream);
        while (!CompleteArchiveStreamLoad(&stream)) Sleep(1);
        // The bytes are taken only after the wait above reports the load complete. Only got bytes
        // count, since the last piece may be shorter than the buffer.
        data.insert(data.end(), buffer.begin(), buffer.begin() + got);
    }
    // A negative result ends the loop just as the end of the data does, so the end flag is checked
    // separately.
    EXPECT_EQ(stream.EndFlag, 1);
    CloseArchiveStream(&stream);
    return data;
}

// The image contents matter only to the three image modes. The image is not const because one of
// them deciphers it in place, so each such open needs a fresh copy.
inline int OpenInMode(ARCHIVE *archive, OPEN_MODE mode, std::vector<unsigned char> &image,
                      const std::wstring &path, const char *key) {
    InitArchive(archive);
    int size = static_cast<int>(image.size());
    switch (mode) {
    case FROM_FILE: return OpenArchiveFile(archive, path.c_str(), key);
    case WHOLE_FILE_LOAD: return LoadArchiveFile(archive, path.c_str(), key, 0);
    case IMAGE_COPIED: return OpenArchiveMemoryImage(archive, image.data(), size, 1, 0, key, nullptr);
    case IMAGE_IN_PLACE: return OpenArchiveMemoryImage(archive, image.data(), size, 0, 0, key, nullptr);
    default: return OpenArchiveMemoryImage(archive, image.data(), size, 0, 1, key, nullptr);
    }
}

// Bytes that do not pack, as the archive tool makes them.
inline std::vector<unsigned char> Noise(size_t size, uint32_t seed) {
    std::vector<unsigned char> out;
    for (size_t i = 0; i < size; i++) {
        // The state keeps 31 bits and the byte comes from bits 16 to 23, as the low bits of such a
        // generator repeat quickly. Seed 1 steps to 1103527590 and yields 0xC6.
        seed = (seed * 1103515245u + 12345u) & 0x7FFFFFFFu;
        out.push_back(static_cast<unsigned char>(seed >> 16));
    }
    return out;
}

inline std::vector<unsigned char> Repeated(const std::string &text, int times) {
    std::string out;
    for (int i = 0; i < times; i++) out += text;
    return Bytes(out);
}

// SHARED*.RVA: members stored once and named by one to four entries, stored and packed.
inline std::vector<MEMBER> SharedMembers() {
    std::vector<unsigned char> once = Noise(701, 1), twice = Noise(1000, 2);
    // The texts are 25 and 11 characters long, which makes members of 1025 and 1023 bytes.
    std::vector<unsigned char> thrice = Repeated("three names, one member. ", 41), four = Repeated("four names ", 93);
    return {
        {L"Once.bin", once, 0},          {L"Twice-a.bin", twice, 0},      {L"Sub/Twice-b.bin", twice, 0},
        {L"Thrice-a.txt", thrice, 0},    {L"Sub/Thrice-b.txt", thrice, 0}, {L"Other/Thrice-c.txt", thrice, 0},
        {L"Sub/Four-a.txt", four, 0},    {L"Sub/Four-b.txt", four, 0},    {L"Other/Four-c.txt", four, 0},
        {L"Other/Four-d.txt", four, 0},
    };
}

}  // namespace ArchiveTestData
