// The default filling of the file-access table: archives named after folders come before the
// plain files, names are case-insensitive, the last archive is cached, and handles are checked.
#include "ArchiveTestData.h"
#include "RvMemory.h"

#include <gtest/gtest.h>
#include <windows.h>
#include <atomic>
#include <cstdio>
#include <string>
#include <thread>

using namespace Ruvio;
using namespace ArchiveTestData;

namespace {

std::wstring Work(const std::wstring &name) { return RuvioTest::TestDir() + L"\\" + name; }

std::string ReadAll(FILE_HANDLE_VALUE file) {
    std::string text;
    char buffer[64];
    for (size_t got; (got = ReadFileStream(buffer, 1, sizeof(buffer), file)) > 0;) text.append(buffer, got);
    return text;
}

std::string ReadPath(const wchar_t *path) {
    FILE_HANDLE_VALUE file = OpenFileStream(path, 0, 1, 0);
    if (file == 0) return "(not opened)";
    std::string text = ReadAll(file);
    CloseFileStream(file);
    return text;
}

bool CopyFixture(const char *name, const std::wstring &to) {
    return CopyFileW(FixtureArchive(name).c_str(), to.c_str(), FALSE) != 0;
}

class ArchiveLayerTest : public ::testing::Test {
protected:
    void SetUp() override {
        SetCurrentDirectoryW(RuvioTest::TestDir().c_str());
        CreateDirectoryW(Work(L"Graph").c_str(), nullptr);
        RuvioTest::WriteWholeFile(Work(L"Graph\\title.png"), "title from the disk", 19);
        RuvioTest::WriteWholeFile(Work(L"Graph\\disk_only.txt"), "only on disk", 12);
        ASSERT_TRUE(CopyFixture("GRAPHFOLDER.RVA", Work(L"Graph.RVA")));
        allocations = GetAllocCount();
        SetFileAccessFunctions(nullptr);
        InitializeArchiveManager();
    }
    void TearDown() override {
        TerminateArchiveManager();
        EXPECT_EQ(GetAllocCount(), allocations);
        DeleteFileW(Work(L"Graph.RVA").c_str());
    }
    int allocations = 0;
};

TEST_F(ArchiveLayerTest, ArchiveComesBeforeTheFolder) {
    EXPECT_EQ(ReadPath(L"./Graph/title.png"), "title from the archive");
    EXPECT_EQ(ReadPath(L"./graph/start.png"), "start");
    EXPECT_EQ(ReadPath(L"GRAPH\\START.PNG"), "start");
    EXPECT_EQ(ReadPath((RuvioTest::TestDir() + L"\\Graph\\..\\Graph\\Start.png").c_str()), "start");
    EXPECT_EQ(ReadPath(L"./Graph/disk_only.txt"), "only on disk");
    EXPECT_EQ(ReadPath(L"./Graph/nowhere.txt"), "(not opened)");
    FILE_HANDLE_VALUE file = OpenFileStream(L"./Graph/title.png", 0, 1, 0);
    EXPECT_EQ(file & 0xF0000000u, 0xF0000000u);
    EXPECT_EQ(CloseFileStream(file), 0);
    EXPECT_EQ(CloseFileStream(file), -1);
    // The archive stays registered after its last file closed, until unused archives are closed.
    EXPECT_EQ(CloseUnusedArchives(), 1);
    EXPECT_EQ(CloseUnusedArchives(), 0);
}

TEST_F(ArchiveLayerTest, WithoutTheArchiveThePlainFileIsRead) {
    TerminateArchiveManager();
    DeleteFileW(Work(L"Graph.RVA").c_str());
    InitializeArchiveManager();
    FILE_HANDLE_VALUE file = OpenFileStream(L"./Graph/title.png", 0, 1, 0);
    ASSERT_NE(file, 0u);
    EXPECT_EQ(file & 0xF0000000u, 0xF0000000u);
    EXPECT_EQ(ReadAll(file), "title from the disk");
    EXPECT_EQ(CheckFileStreamEof(file), -1);
    EXPECT_EQ(SeekFileStream(file, 6, SEEK_ORIGIN_START), 0);
    EXPECT_EQ(TellFileStream(file), 6);
    EXPECT_EQ(CheckFileStreamIdle(file), 1);
    CloseFileStream(file);
}

// Every folder level is tried from the drive down, so an archive named after the working folder
// wins; once an archive matched, later files below its folder use it without a new walk.
TEST_F(ArchiveLayerTest, TheLastArchiveIsCached) {
    std::wstring dir = RuvioTest::TestDir();
    std::wstring parentArchive = dir + L".RVA";
    EXPECT_EQ(ReadPath(L"./Graph/title.png"), "title from the archive");
    ASSERT_TRUE(CopyFixture("PARENT.RVA", parentArchive));
    EXPECT_EQ(ReadPath(L"./Graph/start.png"), "start");
    TerminateArchiveManager();
    InitializeArchiveManager();
    EXPECT_EQ(ReadPath(L"./Graph/start.png"), "start from the parent archive");
    TerminateArchiveManager();
    DeleteFileW(parentArchive.c_str());
    InitializeArchiveManager();
}

TEST_F(ArchiveLayerTest, MemberStreamsThroughTheTable) {
    FILE_HANDLE_VALUE file = OpenFileStream(L"./Graph/title.png", 0, 1, 0);
    char buffer[32] = {};
    EXPECT_EQ(ReadFileStream(buffer, 0, 4, file), 0u);  // an element size of 0 reads nothing
    EXPECT_EQ(ReadFileStream(buffer, 4, 2, file), 2u);
    EXPECT_EQ(std::string(buffer, 8), "title fr");
    EXPECT_EQ(TellFileStream(file), 8);
    EXPECT_EQ(ReadFileStream(buffer, 5, 10, file), 2u);  // 14 bytes left: two whole elements
    EXPECT_EQ(SeekFileStream(file, -7, SEEK_ORIGIN_END), 0);
    EXPECT_EQ(ReadFileStream(buffer, 1, 32, file), 7u);
    EXPECT_EQ(std::string(buffer, 7), "archive");
    EXPECT_EQ(CheckFileStreamEof(file), 0);
    EXPECT_EQ(ReadFileStream(buffer, 1, 32, file), 0u);
    EXPECT_EQ(CheckFileStreamEof(file), -1);
    EXPECT_EQ(CheckFileStreamIdle(file), 1);
    CloseFileStream(file);
    const STREAM_FUNCTIONS *functions = GetFileStreamFunctions();
    file = OpenFileStream(L"./Graph/start.png", 0, 1, 1);
    void *handle = reinterpret_cast<void *>(file);
    EXPECT_EQ(functions->Read(buffer, 1, 5, handle), 5u);
    EXPECT_EQ(functions->IsIdle(handle), 1);
    EXPECT_EQ(std::string(buffer, 5), "start");
    EXPECT_EQ(functions->Close(handle), 0);
}

TEST_F(ArchiveLayerTest, BadHandlesAreRefused) {
    const FILE_HANDLE_VALUE bad[] = {0, 1, 0x12345678u, 0xF0000000u, 0xF0000000u | 40000u, 0xFFFFFFFFu};
    char buffer[4];
    for (FILE_HANDLE_VALUE file : bad) {
        EXPECT_EQ(CloseFileStream(file), -1);
        EXPECT_EQ(TellFileStream(file), -1);
        EXPECT_EQ(SeekFileStream(file, 0, 0), -1);
        EXPECT_EQ(ReadFileStream(buffer, 1, 4, file), 0u);
        EXPECT_EQ(CheckFileStreamEof(file), -1);
        EXPECT_EQ(CheckFileStreamIdle(file), -1);
    }
    EXPECT_EQ(OpenFileStream(nullptr, 0, 1, 0), 0u);
    EXPECT_EQ(GetFileAccessFunctions()->FindNext(-1, nullptr), -1);
}

constexpr size_t kEngineOpenFileLimit = 32768;

// How many files this process may hold open, from the host's own account (Wine maps the host's root
// to Z:): the soft limit of /proc/self/limits, or 0 where there is no such file, as on Windows,
// whose limit lies far above the engine's.
size_t HostOpenFileLimit() {
    HANDLE file = CreateFileW(L"Z:\\proc\\self\\limits", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return 0;
    std::string text;
    char buffer[1024];
    for (DWORD got; ReadFile(file, buffer, sizeof(buffer), &got, nullptr) && got > 0;) text.append(buffer, got);
    CloseHandle(file);
    size_t at = text.find("Max open files");
    if (at == std::string::npos) return 0;
    unsigned long long soft = 0;
    if (std::sscanf(text.c_str() + at + 14, "%llu", &soft) != 1) return 0;  // "unlimited" reads as none
    return static_cast<size_t>(soft);
}

// The engine holds up to 32768 files open and refuses the next one. Each holds a file of the host
// in the wine server and in this process, so the host must allow that many and some for the other
// programs sharing the server; where it allows fewer the test cannot be made and is skipped, at once.
TEST_F(ArchiveLayerTest, TooManyOpenFilesAreRefused) {
    const size_t hostLimit = HostOpenFileLimit();
    if (hostLimit != 0 && hostLimit < kEngineOpenFileLimit + 4096)
        GTEST_SKIP() << "the host allows " << hostLimit << " open files, fewer than the engine's " << kEngineOpenFileLimit
                     << " and those of the other programs";
    std::vector<FILE_HANDLE_VALUE> files;
    for (size_t i = 0; i < kEngineOpenFileLimit; i++) {
        FILE_HANDLE_VALUE file = OpenFileStream(L"./Graph/disk_only.txt", 0, 1, 0);
        if (file == 0) break;
        files.push_back(file);
    }
    EXPECT_EQ(files.size(), kEngineOpenFileLimit) << "the engine refused a file below its limit";
    FILE_HANDLE_VALUE oneMore = OpenFileStream(L"./Graph/start.png", 0, 1, 0);
    for (FILE_HANDLE_VALUE file : files) CloseFileStream(file);
    if (files.size() == kEngineOpenFileLimit) EXPECT_EQ(oneMore, 0u);
    else if (oneMore != 0) CloseFileStream(oneMore);
    FILE_HANDLE_VALUE again = OpenFileStream(L"./Graph/start.png", 0, 1, 0);
    EXPECT_EQ(again, 0xF0000000u);
    CloseFileStream(again);
}

std::vector<std::wstring> LayerFind(const wchar_t *pattern) {
    std::vector<std::wstring> names;
    const FILE_ACCESS_FUNCTIONS *table = GetFileAccessFunctions();
    FILE_FIND_INFO info;
    FIND_HANDLE_VALUE find = table->FindFirst(pattern, &info);
    if (find == -1) return names;
    do names.push_back(info.Name);
    while (table->FindNext(find, &info) == 0);
    table->FindClose(find);
    return names;
}

TEST_F(ArchiveLayerTest, FindLooksIntoTheArchive) {
    EXPECT_EQ(LayerFind(L"./graph/*.png"), (std::vector<std::wstring>{L"title.png", L"start.png", L"."}));
    std::vector<std::wstring> disk = LayerFind(L"./*.RVA");
    EXPECT_EQ(disk, std::vector<std::wstring>{L"Graph.RVA"});
    EXPECT_TRUE(LayerFind(L"./nothing/*.png").empty());
}

// Finds and opens on other threads share the archive's folder walk; both stay correct.
TEST_F(ArchiveLayerTest, FindsAndOpensFromTwoThreads) {
    std::atomic<int> failures{0};
    std::thread opener([&] {
        for (int i = 0; i < 300; i++)
            if (ReadPath(L"./Graph/start.png") != "start") failures++;
    });
    for (int i = 0; i < 300; i++)
        if (LayerFind(L"./Graph/t*").size() != 1) failures++;
    opener.join();
    EXPECT_EQ(failures.load(), 0);
}

}  // namespace
