// The archive reader and member streams over the archives the archive tool writes: every version,
// every way of opening, case-insensitive names, packed members, finds and the keystream.
#include "ArchiveTestData.h"
#include "RvMemory.h"

#include <gtest/gtest.h>
#include <windows.h>

using namespace Ruvio;
using namespace ArchiveTestData;

namespace {

// One archive to open, with the version and encoding the reader must report for it once it is
// open.
struct VERSION_CASE {
    const char *File;
    int Version;
    int Encoding;  // the encoding the names are read in
    // Null opens without a key string, which does not mean the bytes are stored plain: EditTables
    // in TestArchiveFuzz.cpp has to decipher V6.RVA with the key MakeArchiveKey gives for null.
    const char *Key;
};

// Holds no state of its own. The single body below runs for the 14 archives of AllVersions and the
// 9 of Enciphered.
class ArchiveVersions : public ::testing::TestWithParam<VERSION_CASE> {};

// Every member reads back whole and in 7-byte pieces, in every opening mode; an image opened in place
// is handed back exactly as it was passed, and nothing stays allocated.
TEST_P(ArchiveVersions, MembersReadBackInEveryMode) {
    const VERSION_CASE &c = GetParam();
    std::wstring path = FixtureArchive(c.File);
    const std::vector<unsigned char> original = RuvioTest::ReadWholeFile(path);
    ASSERT_FALSE(original.empty());
    for (OPEN_MODE mode : {FROM_FILE, IMAGE_COPIED, IMAGE_IN_PLACE, IMAGE_UNCHANGED, WHOLE_FILE_LOAD}) {
        SCOPED_TRACE(mode);
        int allocations = GetAllocCount();
        // A fresh copy for this mode, because an image opened in place is deciphered inside the
        // caller's buffer.
        std::vector<unsigned char> image = original;
        ARCHIVE archive;
        ASSERT_EQ(OpenInMode(&archive, mode, image, path, c.Key), 0);
        EXPECT_EQ(archive.Header.Version, c.Version);
        EXPECT_EQ(archive.Encoding, c.Encoding);
        // IMAGE_IN_PLACE is left out here: its buffer holds deciphered bytes while the archive is
        // open, so it can be compared only after CloseArchive, as is done below.
        if (mode == IMAGE_UNCHANGED || mode == IMAGE_COPIED) {
            EXPECT_EQ(image, original);
        }
        for (const MEMBER &member : SampleMembers()) {
            if (member.MinVersion > c.Version) continue;
            SCOPED_TRACE(testing::Message() << std::string(member.Path, member.Path + wcslen(member.Path)));
            EXPECT_EQ(ReadMember(&archive, member.Path, 0, 1 << 16), member.Data);
            // 7 shares no factor with the 12-byte key, so successive pieces start at key positions
            // 0, 7, 2, 9, 4 and so on. A member of 84 bytes or more has a piece starting at each
            // of the 12 positions.
            EXPECT_EQ(ReadMember(&archive, member.Path, 0, 7), member.Data);
            EXPECT_EQ(ReadMember(&archive, member.Path, 1, 4096), member.Data);
        }
        EXPECT_EQ(CloseArchive(&archive), 0);
        EXPECT_EQ(image, original);
        // The image vector is still alive here, so this count does not include the test's own
        // vectors. It must be read after CloseArchive, which releases what the open took.
        EXPECT_EQ(GetAllocCount(), allocations);
    }
}

// Encoding is what the open archive must report, which can differ from the number in the file
// name: V5_32765.RVA expects 932. GoogleTest names these cases by their index, so a case inserted
// in the middle renames those after it.
INSTANTIATE_TEST_SUITE_P(AllVersions, ArchiveVersions,
                         ::testing::Values(VERSION_CASE{"V0.RVA", 0, 932, nullptr}, VERSION_CASE{"V1.RVA", 1, 932, nullptr},
                                           VERSION_CASE{"V2.RVA", 2, 932, nullptr}, VERSION_CASE{"V3.RVA", 3, 932, nullptr},
                                           VERSION_CASE{"V4.RVA", 4, 932, nullptr}, VERSION_CASE{"V5.RVA", 5, 932, nullptr},
                                           VERSION_CASE{"V6.RVA", 6, 932, nullptr}, VERSION_CASE{"V5_32765.RVA", 5, 932, nullptr},
                                           VERSION_CASE{"V4_UTF16.RVA", 4, 1200, nullptr},
                                           VERSION_CASE{"V6_UTF8.RVA", 6, 65001, nullptr},
                                           VERSION_CASE{"V5_UTF32BE.RVA", 5, 32767, nullptr},
                                           VERSION_CASE{"FALLBACK.RVA", 6, 932, nullptr},
                                           VERSION_CASE{"PACKED6.RVA", 6, 932, nullptr},
                                           VERSION_CASE{"ALIGNED6.RVA", 6, 932, nullptr}));

// The same archives enciphered with a key string: the keystream positions of every version.
INSTANTIATE_TEST_SUITE_P(Enciphered, ArchiveVersions,
                         ::testing::Values(VERSION_CASE{"K0.RVA", 0, 932, "key"}, VERSION_CASE{"K1.RVA", 1, 932, "key"},
                                           VERSION_CASE{"K2.RVA", 2, 932, "key"}, VERSION_CASE{"K3.RVA", 3, 932, "key"},
                                           VERSION_CASE{"K4.RVA", 4, 932, "key"}, VERSION_CASE{"K5.RVA", 5, 932, "key"},
                                           VERSION_CASE{"K6.RVA", 6, 932, "key"},
                                           VERSION_CASE{"PACKED3.RVA", 3, 932, "key"},
                                           VERSION_CASE{"ALIGNEDK3.RVA", 3, 932, "key"}));

// Entries may share one member's stored bytes: every name reads the plain bytes, whether the member
// has an odd or an even number of names (deciphering once per name would leave it enciphered when
// even), and an image deciphered in place is handed back as it was passed.
TEST(ArchiveShared, EveryNameOfASharedMemberReadsItsPlainBytes) {
    for (const char *file : {"SHARED3.RVA", "SHARED5.RVA", "SHARED6.RVA"}) {
        std::wstring path = FixtureArchive(file);
        const std::vector<unsigned char> original = RuvioTest::ReadWholeFile(path);
        ASSERT_FALSE(original.empty()) << file;
        for (OPEN_MODE mode : ALL_OPEN_MODES) {
            SCOPED_TRACE(testing::Message() << file << " mode " << mode);
            int allocations = GetAllocCount();
            std::vector<unsigned char> image = original;
            ARCHIVE archive;
            ASSERT_EQ(OpenInMode(&archive, mode, image, path, "key"), 0);
            // The names are read one after another from the same open archive. Enciphering is an
            // XOR, so a second pass over shared bytes would undo the first and show up in a later
            // name's data.
            for (const MEMBER &member : SharedMembers()) {
                SCOPED_TRACE(testing::Message() << std::string(member.Path, member.Path + wcslen(member.Path)));
                EXPECT_EQ(ReadMember(&archive, member.Path, 0, 1 << 16), member.Data);
                EXPECT_EQ(ReadMember(&archive, member.Path, 1, 333), member.Data);
            }
            CloseArchive(&archive);
            // For the image opened in place this checks the way back too: closing has to encipher
            // the shared bytes once, not once for each name.
            EXPECT_EQ(image, original);
            EXPECT_EQ(GetAllocCount(), allocations);
        }
    }
}

// The archive tool packs with the project's LZ encoder whatever gets smaller; the reader decodes it.
TEST(ArchivePacked, ToolPackedMembersDecode) {
    struct PACKED_CASE { const char *File; const char *Key; };
    for (const PACKED_CASE &c : {PACKED_CASE{"PACKED6.RVA", nullptr}, PACKED_CASE{"PACKED3.RVA", "key"}}) {
        SCOPED_TRACE(c.File);
        ARCHIVE archive;
        InitArchive(&archive);
        ASSERT_EQ(OpenArchiveFile(&archive, FixtureArchive(c.File).c_str(), c.Key), 0);
        ARCHIVE_FILE_ENTRY entry;
        // Reading the right data would also succeed if these members were stored plain. Checking
        // the packed state is what shows that these archives exercise the decoder.
        for (const wchar_t *packed : {L"graph/title.png", L"graph/sub/deep.bin", L"words.txt"}) {
            ASSERT_EQ(FindArchiveEntry(&archive, ArchiveName(archive, packed).data(), &entry), 0);
            EXPECT_EQ(IsArchiveEntryPacked(&archive, &entry), 1);
        }
        ASSERT_EQ(FindArchiveEntry(&archive, ArchiveName(archive, L"hello.txt").data(), &entry), 0);
        EXPECT_EQ(IsArchiveEntryPacked(&archive, &entry), 0);  // packing would not make it smaller
        // 20000 bytes in pieces of 1000 make 20 exact reads, so the last piece ends right at the
        // end of the member. The count is of decoded bytes, not of the smaller stored block.
        std::vector<unsigned char> words = ReadMember(&archive, L"words.txt", 1, 1000);
        EXPECT_EQ(words.size(), 20000u);
        CloseArchive(&archive);
    }
}

// Names of encoding 32764 are ISO 8859-15: the euro sign is byte 0xA4.
TEST(ArchiveEncoding, NamesOfTheFurtherSingleByteSet) {
    ARCHIVE archive;
    InitArchive(&archive);
    ASSERT_EQ(OpenArchiveFile(&archive, FixtureArchive("V5_32764.RVA").c_str(), nullptr), 0);
    EXPECT_EQ(archive.Encoding, 32764);
    std::vector<unsigned char> name = ArchiveName(archive, L"\u20ACURO.TXT");
    EXPECT_EQ(name[0], 0xA4);
    EXPECT_EQ(ReadMember(&archive, L"\u20acuro.txt", 0, 16), Bytes("euro"));
    EXPECT_EQ(ReadMember(&archive, L"CAF\u00e9/X.BIN", 0, 16), Bytes("x"));
    FILE_FIND_INFO info;
    ARCHIVE_FIND *find = FindFirstInArchive(&archive, ArchiveName(archive, L"*").data(), &info);
    ASSERT_NE(find, nullptr);
    EXPECT_STREQ(info.Name, L"\u20acuro.txt");
    ASSERT_EQ(FindNextInArchive(find, &info), 0);
    EXPECT_STREQ(info.Name, L"caf\u00e9");
    FreeTracked(find);
    // A name the archive's encoding cannot hold is not cut short into another name.
    std::vector<unsigned char> out(64, 0x7F);
    EXPECT_EQ(ConvertWideToArchiveText(32764, L"\u20acuro\u8868.txt", out.data(), 64), -1);
    // The name is 8 characters, one byte each in this encoding, and the terminator makes 9. A
    // buffer of 8 is therefore refused and one of 9 is just enough.
    EXPECT_EQ(ConvertWideToArchiveText(32764, L"\u20acuro.txt", out.data(), 8), -1);
    EXPECT_EQ(ConvertWideToArchiveText(32764, L"\u20acuro.txt", out.data(), 9), 0);
    CloseArchive(&archive);
}

// Opens V6.RVA anew for each test, so a current folder changed by one test does not reach the
// next.
class ArchiveTest : public ::testing::Test {
protected:
    void SetUp() override {
        allocations = GetAllocCount();
        // GoogleTest runs TearDown even when an assertion in SetUp fails, so the archive must be
        // initialised before the open that may fail.
        InitArchive(&archive);
        ASSERT_EQ(OpenArchiveFile(&archive, FixtureArchive("V6.RVA").c_str(), nullptr), 0);
    }
    void TearDown() override {
        CloseArchive(&archive);
        // Covers what the test body took as well as the archive itself, so finds and streams must
        // be released before the body ends.
        EXPECT_EQ(GetAllocCount(), allocations);
    }
    // Encodes the path in the open archive's encoding, so it needs SetUp to have succeeded. The
    // vector is a temporary: its data() lasts until the end of the full expression, which suits a
    // call argument but not a stored pointer.
    std::vector<unsigned char> Name(const wchar_t *path) { return ArchiveName(archive, path); }
    ARCHIVE archive;
    int allocations = 0;
};

TEST_F(ArchiveTest, LookupWalksFoldersWithoutRegardToCase) {
    ARCHIVE_FILE_ENTRY entry;
    EXPECT_EQ(FindArchiveEntry(&archive, Name(L"a/b").data(), &entry), 0);
    EXPECT_EQ(entry.DataSize, 14u);
    // A holds a file named B but no folder B.
    EXPECT_EQ(FindArchiveEntry(&archive, Name(L"A/B/f").data(), &entry), -1);
    // FindArchiveEntry gives files only. Graph and Graph/sub exist, but as folders, and so are
    // refused like a missing name.
    EXPECT_EQ(FindArchiveEntry(&archive, Name(L"Graph").data(), &entry), -1);
    EXPECT_EQ(FindArchiveEntry(&archive, Name(L"Graph/sub").data(), &entry), -1);
    EXPECT_EQ(FindArchiveEntry(&archive, Name(L"nothing.txt").data(), &entry), -1);
    // The lookups above walked into folders, some of them without success. The current folder must
    // still be the root, or the next relative name would be resolved from somewhere else.
    EXPECT_EQ(archive.CurrentDir, 0u);
    int offset = 0, size = 0;
    EXPECT_EQ(LocateArchiveFile(&archive, archive.Encoding, Name(L"hello.TXT").data(), &offset, &size), 0);
    EXPECT_EQ(size, 16);
    EXPECT_EQ(LocateArchiveFile(&archive, 1200, L"HELLO.txt", nullptr, &size), 0);
    // In encoding 932 this character is the bytes 0x95 0x5C, and 0x5C alone is a backslash, which
    // also separates folders. The lookup must take the two bytes as one character or it would
    // split the name.
    EXPECT_EQ(LocateArchiveFile(&archive, 1200, L"\u8868.txt", nullptr, &size), 0);
    EXPECT_EQ(size, 4);
}

TEST_F(ArchiveTest, ChangingFolders) {
    EXPECT_EQ(ChangeArchiveDir(&archive, Name(L"..").data(), 1, nullptr), -1);
    EXPECT_EQ(archive.CurrentDir, 0u);
    EXPECT_EQ(ChangeArchiveDir(&archive, Name(L"graph/SUB").data(), 1, nullptr), 0);
    ARCHIVE_FILE_ENTRY entry;
    // Found without its folders, which shows that lookups start from the current folder.
    EXPECT_EQ(FindArchiveEntry(&archive, Name(L"deep.bin").data(), &entry), 0);
    EXPECT_EQ(ChangeArchiveDir(&archive, Name(L"..").data(), 1, nullptr), 0);
    EXPECT_EQ(FindArchiveEntry(&archive, Name(L"Title.png").data(), &entry), 0);
    uint64_t graph = archive.CurrentDir;
    // A refused change must leave the current folder where it was, so that relative names keep
    // their meaning after a failure.
    EXPECT_EQ(ChangeArchiveDir(&archive, Name(L"missing/sub").data(), 1, nullptr), -1);
    EXPECT_EQ(archive.CurrentDir, graph);
    EXPECT_EQ(ChangeArchiveDir(&archive, Name(L".").data(), 1, nullptr), 0);
    EXPECT_EQ(archive.CurrentDir, graph);
    EXPECT_EQ(ChangeArchiveDir(&archive, Name(L"/").data(), 1, nullptr), 0);
    EXPECT_EQ(archive.CurrentDir, 0u);
}

TEST_F(ArchiveTest, ReadAtTheEndSetsTheEndFlagAndSeekClearsIt) {
    ARCHIVE_STREAM stream;
    ASSERT_EQ(OpenArchiveStream(&stream, &archive, Name(L"Hello.txt").data(), 0), 0);
    char buffer[32];
    EXPECT_EQ(ReadArchiveStream(&stream, buffer, 32), 16);
    // A short read is not yet the end: asking for 32 bytes gave 16, and the flag stays clear. The
    // next read, which finds nothing left, sets it.
    EXPECT_EQ(stream.EndFlag, 0);
    EXPECT_EQ(ReadArchiveStream(&stream, buffer, 32), 0);
    EXPECT_EQ(stream.EndFlag, 1);
    // Six bytes before the end of 16 is position 10, so the next 5 bytes of "Hello, archive!\n"
    // are "hive!" and the position becomes 15.
    EXPECT_EQ(SeekArchiveStream(&stream, -6, SEEK_ORIGIN_END), 0);
    EXPECT_EQ(stream.EndFlag, 0);
    EXPECT_EQ(ReadArchiveStream(&stream, buffer, 5), 5);
    EXPECT_EQ(std::string(buffer, 5), "hive!");
    // A seek outside the member succeeds and is clamped: 15 + 100 becomes 16, the size, and -100
    // from the start becomes 0.
    EXPECT_EQ(SeekArchiveStream(&stream, 100, SEEK_ORIGIN_CURRENT), 0);
    EXPECT_EQ(stream.Position, 16);
    EXPECT_EQ(SeekArchiveStream(&stream, -100, SEEK_ORIGIN_START), 0);
    EXPECT_EQ(stream.Position, 0);
    CloseArchiveStream(&stream);
    // A failed open leaves nothing to close; TearDown's allocation check covers this.
    EXPECT_EQ(OpenArchiveStream(&stream, &archive, Name(L"Graph").data(), 0), -1);
    EXPECT_EQ(OpenArchiveStream(&stream, &archive, Name(L"none").data(), 0), -1);
}

// Gathers the matching names in the order the reader reports them. FindFirstInArchive fills info
// with the first match, hence the loop that stores before it advances. No match gives an empty
// list, and the find is released here.
std::vector<std::wstring> FindAll(ARCHIVE *archive, const wchar_t *pattern) {
    std::vector<std::wstring> names;
    FILE_FIND_INFO info;
    ARCHIVE_FIND *find = FindFirstInArchive(archive, ArchiveName(*archive, pattern).data(), &info);
    if (!find) return names;
    do names.push_back(info.Name);
    while (FindNextInArchive(find, &info) == 0);
    FreeTracked(find);
    return names;
}

TEST_F(ArchiveTest, FindListsEntriesThenDotFolders) {
    EXPECT_EQ(FindAll(&archive, L"graph/*"), (std::vector<std::wstring>{L"Title.PNG", L"sub", L".", L".."}));
    EXPECT_EQ(FindAll(&archive, L"GRAPH/SUB/*"), (std::vector<std::wstring>{L"Deep.bin", L".", L".."}));
    std::vector<std::wstring> root = FindAll(&archive, L"*");
    ASSERT_FALSE(root.empty());
    // The root has no parent, so its list ends with "." and has no "..".
    EXPECT_EQ(root.back(), L".");
    // A match ends when either text ends, so "." and the short name "A" match too.
    EXPECT_EQ(FindAll(&archive, L"*.txt"), (std::vector<std::wstring>{L"Hello.txt", L"Empty.txt", L"\u8868.txt", L"."}));
    // "A" and "." spend their single character on the question mark and end before the e is
    // compared, which counts as a match. Empty.txt goes on to compare m with e and fails.
    EXPECT_EQ(FindAll(&archive, L"?e*"), (std::vector<std::wstring>{L"Hello.txt", L"A", L"Seven.bin", L"Repeat.bin", L"."}));
    EXPECT_EQ(FindAll(&archive, L"*.none"), (std::vector<std::wstring>{L"."}));
    EXPECT_TRUE(FindAll(&archive, L"x*").empty());
    EXPECT_TRUE(FindAll(&archive, L"missing/*").empty());
    FILE_FIND_INFO info;
    ARCHIVE_FIND *find = FindFirstInArchive(&archive, Name(L"graph/title.png").data(), &info);
    ASSERT_NE(find, nullptr);
    EXPECT_EQ(info.Size, 10240u);
    EXPECT_EQ(info.IsDirectory, 0);
    EXPECT_EQ(info.LastWriteTime.Year, 2019);
    FreeTracked(find);
    // A find without a wildcard reports the folder itself, where FindArchiveEntry refuses the same
    // name.
    find = FindFirstInArchive(&archive, Name(L"graph").data(), &info);
    ASSERT_NE(find, nullptr);
    EXPECT_EQ(info.IsDirectory, 1);
    FreeTracked(find);
}

TEST_F(ArchiveTest, WildcardMatchEndsWhenEitherTextEnds) {
    struct Case { const char *name; const char *pattern; int expected; };
    // The last name is written as two literals because a hex escape takes as many hex digits as
    // follow: joined, the A would become part of \x5C.
    const Case cases[] = {{"ABC", "AB", 0},       {"A", "AB", 0},          {"X.BMP", "*.PNG", -1},
                          {"X.PNG", "*.PNG", 0},  {"ABC", "A?C", 0},       {"ABC", "A?D", -1},
                          {"ABC", "**", 0},       {"AXBXC", "*X*C", 0},    {"\x95\x5C" "A", "*A", 0}};
    for (const Case &c : cases)
        EXPECT_EQ(MatchArchiveWildcard(&archive, reinterpret_cast<const uint8_t *>(c.name),
                                       reinterpret_cast<const uint8_t *>(c.pattern)), c.expected)
            << c.name << " " << c.pattern;
}

// Version 5 starts each member's keystream at its data size, so equal members are stored equally;
// version 4 uses file offsets.
TEST(ArchiveKeystream, EqualMembersOfVersionFiveAreStoredEqually) {
    for (int version : {4, 5}) {
        std::wstring path = FixtureArchive(version == 4 ? "SAME4.RVA" : "SAME5.RVA");
        // These are the stored, still enciphered bytes, read apart from the archive. The offsets
        // from LocateArchiveFile index straight into them.
        std::vector<unsigned char> raw = RuvioTest::ReadWholeFile(path);
        ARCHIVE archive;
        InitArchive(&archive);
        ASSERT_EQ(OpenArchiveFile(&archive, path.c_str(), "secret"), 0);
        int first = 0, second = 0, size = 0;
        ASSERT_EQ(LocateArchiveFile(&archive, 1200, L"x1.bin", &first, &size), 0);
        ASSERT_EQ(LocateArchiveFile(&archive, 1200, L"x2.bin", &second, nullptr), 0);
        bool equal = memcmp(raw.data() + first, raw.data() + second, size) == 0;
        // The key repeats every 12 bytes. In version 4, equal members 60 bytes apart meet the same
        // key positions and are stored equally, while members 100 bytes apart are shifted by 4 and
        // differ. Version 5 does not depend on the distance.
        EXPECT_EQ(equal, version == 5 || (second - first) % 12 == 0) << version;
        CloseArchive(&archive);
    }
}

TEST(ArchiveKeystream, KeyStringsAndRefusals) {
    int allocations = GetAllocCount();
    ARCHIVE archive;
    InitArchive(&archive);
    EXPECT_EQ(OpenArchiveFile(&archive, FixtureArchive("KEYED.RVA").c_str(), nullptr), -1);
    // The same ARCHIVE is used again without InitArchive, so a refused open must leave it ready
    // for another.
    EXPECT_EQ(OpenArchiveFile(&archive, FixtureArchive("KEYED.RVA").c_str(), "secret"), 0);
    EXPECT_EQ(ReadMember(&archive, L"hello.txt", 0, 64), Bytes("Hello, archive!\n"));
    EXPECT_EQ(OpenArchiveFile(&archive, FixtureArchive("V6.RVA").c_str(), nullptr), -1);  // already holds one
    CloseArchive(&archive);
    EXPECT_EQ(OpenArchiveFile(&archive, FixtureArchive("missing.RVA").c_str(), nullptr), -1);
    std::vector<unsigned char> notAnArchive(100, 0x11);
    EXPECT_EQ(OpenArchiveMemoryImage(&archive, notAnArchive.data(), 100, 0, 0, nullptr, nullptr), -1);
    // The open was asked neither to copy the image nor to keep it unchanged, yet a refusal must
    // still hand back the bytes as they were passed.
    EXPECT_EQ(notAnArchive, std::vector<unsigned char>(100, 0x11));
    uint8_t key[12], same[12];
    MakeArchiveKey("ab", key);
    // The 2-character string and its 16-character repetition must give the same 12-byte key, as
    // they do when a short string is repeated and a long one is cut at 12.
    MakeArchiveKey("abababababababab", same);
    EXPECT_EQ(memcmp(key, same, 12), 0);
    EXPECT_EQ(GetAllocCount(), allocations);
}

// The shader packages' use: an image decrypted in place, members read straight from it by offset.
TEST(ArchiveImage, MembersLocatedInTheImage) {
    std::vector<unsigned char> image = RuvioTest::ReadWholeFile(FixtureArchive("K5.RVA"));
    const std::vector<unsigned char> original = image;
    ARCHIVE archive;
    InitArchive(&archive);
    ASSERT_EQ(OpenArchiveMemoryImage(&archive, image.data(), static_cast<int>(image.size()), 0, 0, "key", nullptr), 0);
    int offset = 0, size = 0;
    ASSERT_EQ(LocateArchiveFile(&archive, 32765, "GRAPH\\SUB\\DEEP.BIN", &offset, &size), 0);
    // The offset counts from the start of the image, and the bytes there are plain only while the
    // archive is open: closing enciphers the buffer again and the image pointer becomes null.
    const unsigned char *bytes = static_cast<const unsigned char *>(GetArchiveMemoryImage(&archive)) + offset;
    EXPECT_EQ(std::string(bytes, bytes + 8), "deepdeep");
    EXPECT_EQ(size, 4000);
    EXPECT_EQ(LocateArchiveFile(&archive, 32765, "GRAPH\\NONE.BIN", &offset, &size), -1);
    CloseArchive(&archive);
    EXPECT_EQ(image, original);
    EXPECT_EQ(GetArchiveMemoryImage(&archive), nullptr);
}

TEST(ArchiveLz, DecoderRefusesWhatDoesNotFit) {
    // "ab" then 6 bytes at distance 2 (code 0x11 with escape 0x10: k 16, field byte 1).
    const uint8_t good[] = {8, 0, 0, 0, 14, 0, 0, 0, 0x10, 'a', 'b', 0x10, 0x11, 1};
    uint8_t out[8];
    EXPECT_EQ(DecompressArchiveLz(good, sizeof(good), out, 8), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(out), 8), "abababab");
    EXPECT_EQ(DecompressArchiveLz(good, sizeof(good), out, 7), -1);  // decoded size differs
    uint8_t distant[sizeof(good)];
    memcpy(distant, good, sizeof(good));
    // Field byte 1 meant distance 2, so 5 means distance 6, with only 2 bytes written so far.
    distant[13] = 5;  // reaches before the start of the output
    EXPECT_EQ(DecompressArchiveLz(distant, sizeof(distant), out, 8), -1);
    // The header gives 13, the true length, so the sizes agree and the decoder must itself notice
    // that the copy lacks its field byte.
    const uint8_t cut[] = {8, 0, 0, 0, 13, 0, 0, 0, 0x10, 'a', 'b', 0x10, 0x11};
    EXPECT_EQ(DecompressArchiveLz(cut, sizeof(cut), out, 8), -1);
    // Header alone: 9 packed bytes that decode to none are valid.
    const uint8_t empty[] = {0, 0, 0, 0, 9, 0, 0, 0, 0x41};
    EXPECT_EQ(DecompressArchiveLz(empty, sizeof(empty), out, 0), 0);
    // The escape byte written twice stands for one literal of that value, so 9 header bytes and 2
    // more decode to a single 0x41.
    const uint8_t escaped[] = {1, 0, 0, 0, 11, 0, 0, 0, 0x41, 0x41, 0x41};
    EXPECT_EQ(DecompressArchiveLz(escaped, sizeof(escaped), out, 1), 0);
    EXPECT_EQ(out[0], 0x41);
}

}  // namespace
