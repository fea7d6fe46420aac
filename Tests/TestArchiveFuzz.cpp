// Archives from outside: mutated and hand-broken archives open or fail cleanly, every member of
// what opens reads without a crash, and nothing stays allocated.
#include "AllocationCost.h"
#include "ArchiveTestData.h"
#include "FuzzHarness.h"
#include "LogCapture.h"
#include "RvMemory.h"

#include <gtest/gtest.h>
#include <windows.h>
#include <cstdio>
#include <cstring>
#include <random>

using namespace Ruvio;
using namespace ArchiveTestData;

namespace {

// Opens every member found by walking the archive's folders and reads it in two ways.
void ReadEverything(ARCHIVE *archive, const std::vector<unsigned char> &folder, int depth) {
    if (depth > 8) return;
    std::vector<unsigned char> pattern = folder;
    std::vector<unsigned char> star = ArchiveName(*archive, folder.empty() ? L"*" : L"/*");
    pattern.insert(pattern.end(), star.begin(), star.begin() + 8);
    FILE_FIND_INFO info;
    ARCHIVE_FIND *find = FindFirstInArchive(archive, pattern.data(), &info);
    int entries = 0;
    while (find && entries++ < 64) {
        std::wstring name = info.Name;
        if (name != L"." && name != L"..") {
            std::vector<unsigned char> path = folder;
            if (!path.empty()) path.push_back('/');
            std::vector<unsigned char> own = ArchiveName(*archive, name.c_str());
            size_t ownBytes = 0;
            while (ownBytes < own.size() - 4 && (own[ownBytes] | own[ownBytes + 1] | own[ownBytes + 2] | own[ownBytes + 3]))
                ownBytes++;
            path.insert(path.end(), own.begin(), own.begin() + ownBytes);
            std::vector<unsigned char> terminated = path;
            terminated.insert(terminated.end(), 8, 0);
            if (info.IsDirectory && archive->Encoding == 932) {
                ReadEverything(archive, path, depth + 1);
            } else {
                ARCHIVE_STREAM stream;
                for (int asyncRead = 0; asyncRead <= 1; asyncRead++) {
                    if (OpenArchiveStream(&stream, archive, terminated.data(), asyncRead) != 0) continue;
                    unsigned char buffer[4096];
                    for (int reads = 0; reads < 64 && ReadArchiveStream(&stream, buffer, sizeof(buffer)) > 0; reads++) {}
                    SeekArchiveStream(&stream, -5, SEEK_ORIGIN_END);
                    ReadArchiveStream(&stream, buffer, 7);
                    CloseArchiveStream(&stream);
                }
            }
        }
        if (FindNextInArchive(find, &info) != 0) break;
    }
    FreeTracked(find);
}

void OpenAndReadImage(std::vector<unsigned char> image, int copyImage, int keepUnchanged, const char *key = nullptr) {
    const std::vector<unsigned char> original = image;
    ARCHIVE archive;
    InitArchive(&archive);
    if (OpenArchiveMemoryImage(&archive, image.data(), static_cast<int>(image.size()), copyImage, keepUnchanged, key,
                               nullptr) != 0) {
        EXPECT_EQ(image, original);
        return;
    }
    ReadEverything(&archive, {}, 0);
    CloseArchive(&archive);
    EXPECT_EQ(image, original);
}

void OpenAndReadFile(const std::vector<unsigned char> &image, const std::wstring &path, const char *key = nullptr) {
    RuvioTest::WriteWholeFile(path, image.data(), image.size());
    ARCHIVE archive;
    InitArchive(&archive);
    if (OpenArchiveFile(&archive, path.c_str(), key) != 0) return;
    ReadEverything(&archive, {}, 0);
    CloseArchive(&archive);
}

TEST(ArchiveFuzz, MutatedArchivesNeverCrashOrLeak) {
    std::mt19937 random(20261214);
    std::wstring path = RuvioTest::TestDir() + L"\\mutated.rva";
    struct Seed { const char *name; const char *key; };
    for (const Seed &seed : {Seed{"V2.RVA", nullptr}, Seed{"V4.RVA", nullptr}, Seed{"V5.RVA", nullptr}, Seed{"V6.RVA", nullptr},
                             Seed{"V4_UTF16.RVA", nullptr}, Seed{"SHARED5.RVA", "key"}}) {
        const char *name = seed.name;
        const std::vector<unsigned char> base = RuvioTest::ReadWholeFile(FixtureArchive(name));
        ASSERT_FALSE(base.empty());
        int allocations = GetAllocCount();
        const int rounds = RuvioTest::FuzzRounds(1200);
        for (int round = 0; round < rounds; round++) {
            std::vector<unsigned char> image = base;
            int kind = round % 4;
            if (kind == 3) {
                image.resize(random() % image.size());
            } else {
                // Most flips land in the header and tables (at the end of these archives) where they matter.
                int flips = 1 + static_cast<int>(random() % 4);
                for (int i = 0; i < flips; i++) {
                    size_t at = (kind == 0) ? random() % 48 : (kind == 1) ? image.size() - 1 - random() % 800 : random() % image.size();
                    image[at] ^= static_cast<unsigned char>(1u << (random() % 8));
                }
            }
            SCOPED_TRACE(testing::Message() << name << " round " << round);
            OpenAndReadImage(image, round % 3 == 0, round % 2, seed.key);
            if (round % 8 == 0) OpenAndReadFile(image, path, seed.key);
            if (HasFatalFailure()) return;
        }
        EXPECT_EQ(GetAllocCount(), allocations) << name;
    }
}

// Reads a member whole through the archive-or-directory layer, as loaders do; -1 when it does not open.
int64_t ReadThroughLayer(const std::wstring &path, int asyncRead) {
    FILE_HANDLE_VALUE file = ArchiveLayerOpen(path.c_str(), 0, 1, asyncRead);
    if (file == 0) return -1;
    std::vector<unsigned char> buffer(1 << 16);
    int64_t total = 0;
    for (size_t got; (got = ArchiveLayerRead(buffer.data(), 1, buffer.size(), file)) > 0;) total += got;
    ArchiveLayerClose(file);
    return total;
}

// The archives once found to cost far more than their bytes, mutated under the fuzz harness: a
// watchdog, and a ceiling on what one input may hold in the engine allocator and in the C runtime's
// heap, well below the blocks their members claim.
TEST(ArchiveFuzz, MutatedFindingsStayWithinTheirCeilings) {
    const std::vector<RuvioTest::FUZZ_FIXTURE> fixtures = {
        RuvioTest::ReadFuzzFixture(RuvioTest::FixturePath("Fuzz/archive-packed-member-1GB-decoded-size.rva"),
                                   "archive-packed-member-1GB-decoded-size.rva"),
        RuvioTest::ReadFuzzFixture(RuvioTest::FixturePath("Fuzz/archive-packed-member-256MB-claimed-by-junk-lz-items.rva"),
                                   "archive-packed-member-256MB-claimed-by-junk-lz-items.rva"),
        RuvioTest::ReadFuzzFixture(FixtureArchive("SHORTLZ5.RVA"), "SHORTLZ5.RVA"),
    };
    RuvioTest::FUZZ_LIMITS limits;
    limits.AllocCeilingBytes = 8u << 20;
    limits.LibraryCeilingBytes = 8u << 20;
    int tried = RuvioTest::RunMutationLoop(fixtures, limits, [](const RuvioTest::FuzzBytes &input) {
        for (const char *key : {static_cast<const char *>(nullptr), "key"}) {
            OpenAndReadImage(input, 1, 0, key);
            OpenAndReadImage(input, 0, 1, key);
        }
    });
    std::printf("Archive findings: %d mutated archives\n", tried);
}

// Packed members whose LZ blocks cannot make what their entries claim. Each is refused in every way
// of opening a member (from the file, over an image copied, deciphered in place or left unchanged,
// loaded whole; read at once or asynchronously; through the layer) before a block of the claimed
// size is asked for: its header must give the entry's sizes and its items, followed without
// writing, must make them. The archive stays usable, and nothing stays allocated.
TEST(ArchiveFuzz, PackedMembersAreWalkedBeforeTheirBlockIsAllocated) {
    struct Case {
        const char *what;
        std::wstring path;
        const char *key;
        const wchar_t *broken;
        const wchar_t *good;  // a member that still reads, or null
    };
    const Case cases[] = {
        // 16.7 KB: the entry claims 1 GB, the block's own header does not.
        {"entry and header disagree", RuvioTest::FixturePath("Fuzz/archive-packed-member-1GB-decoded-size.rva"),
         nullptr, L"repeat.bin", L"hello.txt"},
        // 98 KB: header and entry agree on 256 MB, within what 98 KB can make, and the first item
        // reaches before the start of the output.
        {"junk items", RuvioTest::FixturePath("Fuzz/archive-packed-member-256MB-claimed-by-junk-lz-items.rva"),
         nullptr, L"m.bin", nullptr},
        // 98 KB of good items that make 100 bytes less than the 256 MB claimed, named in three
        // folders of an enciphered archive.
        {"items short of the claim, three names", FixtureArchive("SHORTLZ5.RVA"), "key", L"Sub/Short.bin", L"words.txt"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<unsigned char> original = RuvioTest::ReadWholeFile(c.path);
        ASSERT_FALSE(original.empty());
        const unsigned budget = 2 * static_cast<unsigned>(original.size()) + (1u << 20);
        for (OPEN_MODE mode : ALL_OPEN_MODES) {
            for (int asyncRead = 0; asyncRead <= 1; asyncRead++) {
                SCOPED_TRACE(testing::Message() << "mode " << mode << " asyncRead " << asyncRead);
                int allocations = GetAllocCount();
                std::vector<unsigned char> image = original;
                RuvioTest::LogCapture log;
                RuvioTest::AllocationCost cost;
                ARCHIVE archive;
                ASSERT_EQ(OpenInMode(&archive, mode, image, c.path, c.key), 0);
                ARCHIVE_STREAM stream;
                std::vector<unsigned char> name = ArchiveName(archive, c.broken);
                if (OpenArchiveStream(&stream, &archive, name.data(), asyncRead) == 0) {
                    unsigned char buffer[64];
                    EXPECT_EQ(ReadArchiveStream(&stream, buffer, sizeof(buffer)), 0);  // a read waits for the walk
                    CloseArchiveStream(&stream);
                }
                if (c.good) EXPECT_FALSE(ReadMember(&archive, c.good, asyncRead, 4096).empty());
                CloseArchive(&archive);
                EXPECT_LE(cost.EngineBytes(), budget);
                EXPECT_LE(cost.LibraryBytes(), 1 << 20);
                EXPECT_NE(log.Text().find(L"の圧縮データが壊れています"), std::wstring::npos);
                EXPECT_EQ(image, original);
                EXPECT_EQ(GetAllocCount(), allocations);
            }
        }
        std::wstring copy = RuvioTest::TestDir() + L"\\WALKED.RVA";
        RuvioTest::WriteWholeFile(copy, original.data(), original.size());
        const std::wstring member = RuvioTest::TestDir() + L"\\WALKED\\" + c.broken;
        for (int asyncRead = 0; asyncRead <= 1; asyncRead++) {
            int allocations = GetAllocCount();
            RuvioTest::AllocationCost cost;
            EXPECT_LE(ReadThroughLayer(member, asyncRead), 0);
            EXPECT_LE(cost.EngineBytes(), budget);
            TerminateArchiveManager();
            EXPECT_EQ(GetAllocCount(), allocations);
        }
    }
}

// 133 KB whose 700 folders all list the same 950 entries, each naming one 48 KB member (a 12-byte
// pattern repeated): 665,000 names, an even count. The member is deciphered once in every way of
// opening, so opening and reading costs about the file's own bytes in deciphering and memory, and
// it reads plain.
TEST(ArchiveFuzz, FoldersListingOneMemberManyTimesCostItsBytesOnce) {
    std::wstring path = RuvioTest::FixturePath("Fuzz/archive-700-folders-list-950-entries-of-one-member-key.rva");
    const std::vector<unsigned char> original = RuvioTest::ReadWholeFile(path);
    ASSERT_EQ(original.size(), 133028u);
    const int64_t fileBytes = static_cast<int64_t>(original.size());
    const unsigned char pattern[12] = {0xDB, 0xBD, 0xC8, 0xB6, 0xAD, 0xCE, 0xFA, 0xD3, 0x15, 0xAC, 0x2E, 0xD0};
    std::vector<unsigned char> plain;
    while (plain.size() < 49152) plain.insert(plain.end(), pattern, pattern + 12);
    for (OPEN_MODE mode : ALL_OPEN_MODES) {
        SCOPED_TRACE(mode);
        int allocations = GetAllocCount();
        std::vector<unsigned char> image = original;
        int64_t deciphered = GetArchiveKeystreamBytes();
        RuvioTest::AllocationCost cost;
        ARCHIVE archive;
        ASSERT_EQ(OpenInMode(&archive, mode, image, path, "key"), 0);
        EXPECT_EQ(ReadMember(&archive, L"d/f.bin", 0, 1 << 16), plain);
        EXPECT_EQ(ReadMember(&archive, L"D\\F.BIN", 1, 4096), plain);
        CloseArchive(&archive);
        // Deciphered: the header, the tables and the member at most twice each (an image deciphered in
        // place is enciphered again when closed), or the member once for each of the two reads.
        EXPECT_LE(GetArchiveKeystreamBytes() - deciphered, 3 * fileBytes);
        EXPECT_LE(static_cast<int64_t>(cost.EngineBytes()), 2 * fileBytes);
        EXPECT_EQ(image, original);
        EXPECT_EQ(GetAllocCount(), allocations);
    }
}

// ---- hand-broken tables of a version 6 archive ----

uint64_t Field(const std::vector<unsigned char> &bytes, size_t at) {
    uint64_t value;
    memcpy(&value, bytes.data() + at, 8);
    return value;
}
void SetField(std::vector<unsigned char> &bytes, size_t at, uint64_t value) { memcpy(bytes.data() + at, &value, 8); }

// Decrypts header and table block of the version 6 fixture, lets `edit` change them, encrypts again.
std::vector<unsigned char> EditTables(void (*edit)(std::vector<unsigned char> &image, uint64_t table, uint64_t files,
                                                   uint64_t dirs)) {
    std::vector<unsigned char> image = RuvioTest::ReadWholeFile(FixtureArchive("V6.RVA"));
    uint8_t key[12];
    MakeArchiveKey(nullptr, key);
    XorArchiveKeystream(image.data(), 48, 0, key);
    uint32_t tableSize;
    memcpy(&tableSize, image.data() + 4, 4);
    uint64_t table = Field(image, 16);
    XorArchiveKeystream(image.data() + table, tableSize, 0, key);
    edit(image, table, table + Field(image, 24), table + Field(image, 32));
    XorArchiveKeystream(image.data(), 48, 0, key);
    XorArchiveKeystream(image.data() + table, tableSize, 0, key);
    return image;
}

// The file entry of the root's entry `index` (64 bytes each, the root's run first).
size_t RootEntry(const std::vector<unsigned char> &image, uint64_t files, uint64_t dirs, int index) {
    return static_cast<size_t>(files + Field(image, dirs + 24) + 64 * index);
}

TEST(ArchiveFuzz, BrokenTablesAreRefusedWhenOpened) {
    struct Case {
        const char *what;
        void (*edit)(std::vector<unsigned char> &, uint64_t, uint64_t, uint64_t);
    };
    const Case cases[] = {
        {"a folder that contains the root", [](std::vector<unsigned char> &image, uint64_t, uint64_t files, uint64_t dirs) {
             SetField(image, RootEntry(image, files, dirs, 1) + 40, 0);  // Graph's folder entry -> the root
         }},
        {"a root with more entries than the table holds", [](std::vector<unsigned char> &image, uint64_t, uint64_t, uint64_t dirs) {
             SetField(image, dirs + 16, 1u << 30);
         }},
        {"a packed size beyond the file", [](std::vector<unsigned char> &image, uint64_t, uint64_t files, uint64_t dirs) {
             SetField(image, RootEntry(image, files, dirs, 0) + 56, 1u << 20);
         }},
        {"a data offset beyond the file", [](std::vector<unsigned char> &image, uint64_t, uint64_t files, uint64_t dirs) {
             SetField(image, RootEntry(image, files, dirs, 0) + 40, ~0ull - 4);
         }},
        {"a name outside the table block", [](std::vector<unsigned char> &image, uint64_t, uint64_t files, uint64_t dirs) {
             SetField(image, RootEntry(image, files, dirs, 2), 1u << 24);
         }},
        {"a table block beyond the file", [](std::vector<unsigned char> &image, uint64_t, uint64_t, uint64_t) {
             SetField(image, 16, image.size() - 8);
         }},
        {"a directory table beyond the block", [](std::vector<unsigned char> &image, uint64_t, uint64_t, uint64_t) {
             SetField(image, 32, 1ull << 40);
         }},
        {"a file whose data starts inside another's", [](std::vector<unsigned char> &image, uint64_t, uint64_t files, uint64_t dirs) {
             SetField(image, RootEntry(image, files, dirs, 5) + 40, Field(image, RootEntry(image, files, dirs, 0) + 40) + 8);
         }},
        {"two files at one offset with different sizes", [](std::vector<unsigned char> &image, uint64_t, uint64_t files, uint64_t dirs) {
             SetField(image, RootEntry(image, files, dirs, 5) + 40, Field(image, RootEntry(image, files, dirs, 0) + 40));
             SetField(image, RootEntry(image, files, dirs, 5) + 48, 17);  // Hello.txt holds 16 bytes there
         }},
        {"a folder that lists the root's folders again", [](std::vector<unsigned char> &image, uint64_t, uint64_t, uint64_t dirs) {
             SetField(image, dirs + 32 + 24, Field(image, dirs + 24));  // Graph's entries -> the root's
         }},
        {"a directory whose entries start inside an entry", [](std::vector<unsigned char> &image, uint64_t, uint64_t, uint64_t dirs) {
             SetField(image, dirs + 24, Field(image, dirs + 24) + 8);
         }},
        {"two entries naming one name half as long as the table block",
         [](std::vector<unsigned char> &image, uint64_t table, uint64_t files, uint64_t dirs) {
             uint64_t name = Field(image, RootEntry(image, files, dirs, 0));
             uint32_t blockBytes;
             memcpy(&blockBytes, &image[4], 4);
             uint16_t units = static_cast<uint16_t>(blockBytes / 16);
             memcpy(&image[table + name], &units, 2);  // it now runs on over the names and entries after it
             SetField(image, RootEntry(image, files, dirs, 5), name);
         }},
    };
    int allocations = GetAllocCount();
    std::wstring path = RuvioTest::TestDir() + L"\\broken.rva";
    for (const Case &c : cases) {
        std::vector<unsigned char> image = EditTables(c.edit);
        const std::vector<unsigned char> original = image;
        ARCHIVE archive;
        InitArchive(&archive);
        EXPECT_EQ(OpenArchiveMemoryImage(&archive, image.data(), static_cast<int>(image.size()), 0, 0, nullptr, nullptr), -1)
            << c.what;
        EXPECT_EQ(image, original) << c.what;
        EXPECT_EQ(OpenArchiveMemoryImage(&archive, image.data(), static_cast<int>(image.size()), 0, 1, nullptr, nullptr), -1)
            << c.what;
        RuvioTest::WriteWholeFile(path, image.data(), image.size());
        EXPECT_EQ(OpenArchiveFile(&archive, path.c_str(), nullptr), -1) << c.what;
    }
    EXPECT_EQ(GetAllocCount(), allocations);
}

// Entries that name the same bytes share one member; entries whose bytes partly overlap make the
// archive refused at the open, with a log line that says why.
TEST(ArchiveFuzz, MembersThatPartlyOverlapAreRefused) {
    std::vector<unsigned char> shared = EditTables([](std::vector<unsigned char> &image, uint64_t, uint64_t files, uint64_t dirs) {
        SetField(image, RootEntry(image, files, dirs, 5) + 40, Field(image, RootEntry(image, files, dirs, 0) + 40));
        SetField(image, RootEntry(image, files, dirs, 5) + 48, 16);  // Seven.bin names Hello.txt's 16 bytes
    });
    ARCHIVE archive;
    InitArchive(&archive);
    ASSERT_EQ(OpenArchiveMemoryImage(&archive, shared.data(), static_cast<int>(shared.size()), 1, 0, nullptr, nullptr), 0);
    EXPECT_EQ(ReadMember(&archive, L"seven.bin", 0, 64), Bytes("Hello, archive!\n"));
    CloseArchive(&archive);
    std::vector<unsigned char> overlapping =
        EditTables([](std::vector<unsigned char> &image, uint64_t, uint64_t files, uint64_t dirs) {
            SetField(image, RootEntry(image, files, dirs, 5) + 40, Field(image, RootEntry(image, files, dirs, 0) + 40) + 15);
        });
    RuvioTest::LogCapture log;
    EXPECT_EQ(OpenArchiveMemoryImage(&archive, overlapping.data(), static_cast<int>(overlapping.size()), 1, 0, nullptr,
                                     nullptr), -1);
    EXPECT_NE(log.Text().find(L"データが一部重なっている二つのファイルがあります"), std::wstring::npos);
}

// A packed member whose LZ data lies: the read fails, the archive stays usable.
TEST(ArchiveFuzz, BrokenPackedDataFailsTheMemberOnly) {
    std::vector<unsigned char> image = RuvioTest::ReadWholeFile(FixtureArchive("V6.RVA"));
    ARCHIVE archive;
    InitArchive(&archive);
    ASSERT_EQ(OpenArchiveMemoryImage(&archive, image.data(), static_cast<int>(image.size()), 1, 0, nullptr, nullptr), 0);
    int offset = 0;
    ASSERT_EQ(LocateArchiveFile(&archive, 1200, L"packed.bin", &offset, nullptr), 0);
    archive.Image[offset + 13] = 0xF0;  // the back-reference now reaches before the start of the output
    ARCHIVE_STREAM stream;
    EXPECT_EQ(OpenArchiveStream(&stream, &archive, ArchiveName(archive, L"packed.bin").data(), 0), -1);
    EXPECT_EQ(OpenArchiveStream(&stream, &archive, ArchiveName(archive, L"hello.txt").data(), 0), 0);
    CloseArchiveStream(&stream);
    CloseArchive(&archive);
}

}  // namespace
