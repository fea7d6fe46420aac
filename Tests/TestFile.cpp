// The file-access table, memory streams, full paths and the Windows file layer on real files.
#include "RvFile.h"
#include "RvMemory.h"
#include "Windows/RvFileWin.h"
#include "TestSupport.h"

#include <gtest/gtest.h>
#include <windows.h>
#include <string>
#include <vector>

using namespace Ruvio;

namespace {

// Checks the file layer from the bottom up: memory streams, path building, real disk files, a
// user-supplied access table and handles that own streams. The disk tests write a file into the
// test directory, read it back through the layer and compare bytes, often once with plain reads
// and once with the reader thread. The last two tests work on process-wide state, the access table
// and the file system. They must therefore put the table back and end the file system they
// started, or later tests would run against the wrong setup.
std::wstring WorkFile(const wchar_t *name) { return RuvioTest::TestDir() + L"\\" + name; }

// Builds bytes that reveal a read from the wrong offset. i * 31 alone repeats every 256 bytes, so
// i / 251 shifts the pattern slowly: byte 0 is 0, while byte 256 is (7936 + 1) & 0xFF = 1.
std::vector<unsigned char> PatternBytes(size_t size) {
    std::vector<unsigned char> bytes(size);
    for (size_t i = 0; i < size; i++) bytes[i] = static_cast<unsigned char>((i * 31 + i / 251) & 0xFF);
    return bytes;
}

// Ten bytes read as 4-byte elements: the first call asks for three and stops after the two whole
// ones, and the next call delivers the remaining two bytes and counts them as one element. Disk
// files differ here, because they return 0 for such a remainder.
TEST(MemoryStream, PartialLastElementCountsAsOneAndEndFlagFollows) {
    const char data[10] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    MEMORY_STREAM *stream = OpenMemoryStream(data, 10);
    ASSERT_NE(stream, nullptr);
    char buffer[12] = {};
    EXPECT_EQ(ReadFromMemoryStream(buffer, 4, 3, stream), 2u);
    EXPECT_EQ(buffer[7], 7);
    EXPECT_EQ(ReadFromMemoryStream(buffer, 4, 3, stream), 1u);
    EXPECT_EQ(buffer[0], 8);
    EXPECT_EQ(buffer[1], 9);
    // All ten bytes are consumed, yet the end flag is still clear. It takes a further read that
    // finds nothing to set it, and a seek clears it again.
    EXPECT_EQ(CheckMemoryStreamEof(stream), 0);
    EXPECT_EQ(ReadFromMemoryStream(buffer, 4, 3, stream), 0u);
    EXPECT_NE(CheckMemoryStreamEof(stream), 0);
    EXPECT_EQ(SeekMemoryStream(stream, 0, SEEK_ORIGIN_START), 0);
    EXPECT_EQ(CheckMemoryStreamEof(stream), 0);
    EXPECT_EQ(CloseMemoryStream(stream), 0);
}

TEST(MemoryStream, SeekClampsToTheStream) {
    const char data[10] = {};
    MEMORY_STREAM *stream = OpenMemoryStream(data, 10);
    struct Case { int64_t start; int64_t offset; int origin; int64_t expected; };
    // Each row is start, offset, origin and expected position in a 10-byte stream. From the end,
    // 10 + 5 clamps to 10; from the current position, 3 - 20 clamps to 0. Origin 7 is none of the
    // three known ones and ends at 0, not at the start position 3.
    const Case cases[] = {{3, 5, SEEK_ORIGIN_END, 10}, {3, -20, SEEK_ORIGIN_CURRENT, 0}, {3, 7, 7, 0},
                          {3, 4, SEEK_ORIGIN_CURRENT, 7}, {3, -4, SEEK_ORIGIN_END, 6}, {3, 11, SEEK_ORIGIN_START, 10}};
    for (const Case &c : cases) {
        // Sets a known position first, so that the cases relative to the current position don't
        // depend on the row before.
        SeekMemoryStream(stream, c.start, SEEK_ORIGIN_START);
        SeekMemoryStream(stream, c.offset, c.origin);
        EXPECT_EQ(TellMemoryStream(stream), c.expected) << c.offset << " from " << c.origin;
    }
    const STREAM_FUNCTIONS *functions = GetMemoryStreamFunctions();
    EXPECT_EQ(functions->IsIdle(stream), 1);
    functions->Close(stream);
}

TEST(FullPath, BuildsAbsolutePathsFromTheCurrentDirectory) {
    struct Case { const wchar_t *path; const wchar_t *expected; };
    // A ".." removes the component before it only when a separator follows: "C:/x/../" becomes
    // "C:", while "C:/x/.." keeps its dots. Surplus steps up stop at the drive, so three of them
    // after D:\p still give D:\q. Doubled separators collapse into one, and a leading slash takes
    // just the drive from the current directory.
    const Case cases[] = {
        {L"../a/./b", L"C:\\x\\a\\b"},       {L"/d", L"C:\\d"},
        {L"//srv/share/f", L"\\\\srv\\share\\f"}, {L"abc:/q", L"abc:\\q"},
        {L"a/..", L"C:\\x\\y\\a\\.."},      {L"C:/x/../", L"C:"},
        {L"C:/x/..", L"C:\\x\\.."},          {L"D:\\p\\..\\..\\..\\q", L"D:\\q"},
        {L"f.png", L"C:\\x\\y\\f.png"},      {L"a\\\\b", L"C:\\x\\y\\a\\b"},
    };
    for (const Case &c : cases) {
        wchar_t out[256];
        // The size argument counts bytes, not characters: 512 for these 256 wide characters.
        EXPECT_EQ(BuildFullPath(c.path, out, sizeof(out), L"C:\\x\\y"), 0);
        EXPECT_STREQ(out, c.expected) << c.path;
    }
    wchar_t out[256];
    // A null path yields the current directory itself.
    EXPECT_EQ(BuildFullPath(nullptr, out, sizeof(out), L"C:\\cur"), 0);
    EXPECT_STREQ(out, L"C:\\cur");
}

// Covers two separate limits. "C:\x\abcdefgh" needs 13 characters and a terminator, more than the
// 8 available. The 2000-character component would fit the 4096-character output, but is refused
// for its own length.
TEST(FullPath, RefusesWhatDoesNotFit) {
    wchar_t small[8];
    EXPECT_EQ(BuildFullPath(L"abcdefgh", small, sizeof(small), L"C:\\x"), -1);
    std::wstring longComponent(2000, L'a');
    std::vector<wchar_t> out(4096);
    EXPECT_EQ(BuildFullPath(longComponent.c_str(), out.data(), static_cast<int>(out.size() * 2), L"C:\\x"), -1);
    wchar_t tiny[1];
    EXPECT_EQ(BuildFullPath(L"a", tiny, sizeof(tiny), L"C:\\x"), -1);
}

// Compares the tracked allocation count before and after each disk test, so a test fails if a file
// it opened, or an open that failed, leaves memory behind.
class DiskFileTest : public ::testing::Test {
protected:
    void SetUp() override { allocations = GetAllocCount(); }
    void TearDown() override { EXPECT_EQ(GetAllocCount(), allocations); }
    int allocations = 0;
};

TEST_F(DiskFileTest, WholeElementsOnlyAndTheEndFlag) {
    std::wstring path = WorkFile(L"ten.bin");
    ASSERT_TRUE(RuvioTest::WriteWholeFile(path, "0123456789", 10));
    // The same expectations hold with and without the reader thread; callers should see no
    // difference.
    for (int readAhead = 0; readAhead <= 1; readAhead++) {
        DISK_FILE *file = DiskFileOpen(path.c_str(), readAhead, 1, 0);
        ASSERT_NE(file, nullptr);
        char buffer[16] = {};
        EXPECT_EQ(DiskFileRead(buffer, 4, 3, file), 2u);
        EXPECT_EQ(std::string(buffer, 8), "01234567");
        // Two bytes remain, less than one element, so nothing is counted, but the end flag is set.
        EXPECT_EQ(DiskFileRead(buffer, 4, 1, file), 0u);
        EXPECT_EQ(DiskFileEof(file), -1);
        EXPECT_EQ(DiskFileSeek(file, 0, SEEK_ORIGIN_START), 0);
        EXPECT_EQ(DiskFileEof(file), 0);
        // An element size of zero must return 0 rather than reach a division by it.
        EXPECT_EQ(DiskFileRead(buffer, 0, 3, file), 0u);
        EXPECT_EQ(DiskFileSeek(file, 50, SEEK_ORIGIN_START), 0);
        EXPECT_EQ(DiskFileTell(file), 10);
        EXPECT_EQ(DiskFileSeek(file, -1, SEEK_ORIGIN_START), 0);
        EXPECT_EQ(DiskFileTell(file), 0);
        // Out-of-range targets are clamped and succeed, but an unknown origin fails and must leave
        // the position where it was.
        EXPECT_EQ(DiskFileSeek(file, 1, 3), -1);
        EXPECT_EQ(DiskFileTell(file), 0);
        EXPECT_EQ(DiskFileSeek(file, -3, SEEK_ORIGIN_END), 0);
        EXPECT_EQ(DiskFileRead(buffer, 1, 10, file), 3u);
        EXPECT_EQ(std::string(buffer, 3), "789");
        EXPECT_EQ(DiskFileClose(file), 0);
    }
    EXPECT_EQ(DiskFileOpen(WorkFile(L"missing.bin").c_str(), 0, 1, 0), nullptr);
    EXPECT_EQ(DiskFileOpen(WorkFile(L"missing.bin").c_str(), 1, 1, 0), nullptr);
}

// The reader thread's cache serves reads at its position and refills after reads elsewhere; every
// read gives the same bytes as the file holds.
TEST_F(DiskFileTest, ReaderThreadWithReadAheadGivesTheFileBytes) {
    std::vector<unsigned char> bytes = PatternBytes(300000);
    std::wstring path = WorkFile(L"big.bin");
    ASSERT_TRUE(RuvioTest::WriteWholeFile(path, bytes.data(), bytes.size()));
    DISK_FILE *file = DiskFileOpen(path.c_str(), 1, 1, 0);
    ASSERT_NE(file, nullptr);
    Sleep(1000);  // lets the thread fill its cache
    // This holds only if the file is at least as large as the cache and the thread has filled it
    // within the wait above.
    EXPECT_EQ(file->Thread.CacheValid, DISK_FILE_CACHE_BYTES);
    std::vector<unsigned char> buffer(bytes.size());
    EXPECT_EQ(DiskFileRead(buffer.data(), 1, 100000, file), 100000u);
    EXPECT_EQ(0, memcmp(buffer.data(), bytes.data(), 100000));
    struct Piece { int64_t position; size_t size; };
    // The order matters. 200000 jumps away from the first read's end, 250000 continues exactly
    // where that piece stopped, and 5 goes back. That piece ends at 131077, where the one-byte
    // read begins, and the last piece ends exactly at the end of the file.
    const Piece pieces[] = {{200000, 50000}, {250000, 60000}, {5, 131072}, {131077, 1}, {299990, 10}};
    for (const Piece &piece : pieces) {
        ASSERT_EQ(DiskFileSeek(file, piece.position, SEEK_ORIGIN_START), 0);
        // Only the second piece is shortened: it asks for 60000 bytes at 250000, where 50000 are
        // left.
        size_t expected = std::min<size_t>(piece.size, bytes.size() - static_cast<size_t>(piece.position));
        EXPECT_EQ(DiskFileRead(buffer.data(), 1, piece.size, file), expected);
        EXPECT_EQ(0, memcmp(buffer.data(), bytes.data() + piece.position, expected)) << piece.position;
        EXPECT_EQ(DiskFileIsIdle(file), 1);
    }
    EXPECT_EQ(DiskFileClose(file), 0);
}

// A synchronous read through the reader thread reports the bytes that arrived, not the count asked
// for: here a request that runs past the end of the file.
TEST_F(DiskFileTest, ReaderThreadReportsTheBytesThatArrived) {
    std::vector<unsigned char> bytes = PatternBytes(1000);
    std::wstring path = WorkFile(L"short.bin");
    ASSERT_TRUE(RuvioTest::WriteWholeFile(path, bytes.data(), bytes.size()));
    for (int readAhead = 0; readAhead <= 1; readAhead++) {
        DISK_FILE *file = DiskFileOpen(path.c_str(), readAhead, 1, 0);
        ASSERT_NE(file, nullptr);
        std::vector<unsigned char> buffer(4096);
        // Sets the position directly and calls the lower-level read, so the count checked is the
        // one that layer reports: 1000 - 600 = 400 bytes out of the 4096 requested.
        file->Position = 600;
        EXPECT_EQ(WinReadFile(buffer.data(), 1, 4096, file), 400);
        EXPECT_EQ(0, memcmp(buffer.data(), bytes.data() + 600, 400));
        DiskFileClose(file);
    }
}

TEST_F(DiskFileTest, AsynchronousReadArrivesOnceIdle) {
    std::vector<unsigned char> bytes = PatternBytes(200000);
    std::wstring path = WorkFile(L"async.bin");
    ASSERT_TRUE(RuvioTest::WriteWholeFile(path, bytes.data(), bytes.size()));
    DISK_FILE *file = DiskFileOpen(path.c_str(), 0, 1, 1);
    ASSERT_NE(file, nullptr);
    std::vector<unsigned char> buffer(bytes.size());
    // In asynchronous mode the full count comes back at once, before the data is known to be
    // there. The buffer must stay alive and its contents must not be used until the file reports
    // idle.
    EXPECT_EQ(DiskFileRead(buffer.data(), 1, buffer.size(), file), buffer.size());
    while (!DiskFileIsIdle(file)) Sleep(1);
    EXPECT_EQ(buffer, bytes);
    EXPECT_EQ(DiskFileClose(file), 0);
}

// Sparse files make this cheap: the seek target beyond 4 GB survives in full.
TEST_F(DiskFileTest, SeekBeyondFourGigabytes) {
    std::wstring path = WorkFile(L"huge.bin");
    HANDLE writer = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(writer, INVALID_HANDLE_VALUE);
    LARGE_INTEGER at;
    // Needs more than 32 bits: cut to its low half, 5000000000 would become 705032704, and the
    // read there would find the gap instead of "tail".
    at.QuadPart = 5000000000LL;
    SetFilePointerEx(writer, at, nullptr, FILE_BEGIN);
    DWORD written = 0;
    WriteFile(writer, "tail", 4, &written, nullptr);
    CloseHandle(writer);
    for (int readAhead = 0; readAhead <= 1; readAhead++) {
        DISK_FILE *file = DiskFileOpen(path.c_str(), readAhead, 1, 0);
        ASSERT_NE(file, nullptr);
        EXPECT_EQ(DiskFileSeek(file, 5000000000LL, SEEK_ORIGIN_START), 0);
        char tail[4] = {};
        EXPECT_EQ(DiskFileRead(tail, 1, 4, file), 4u);
        EXPECT_EQ(std::string(tail, 4), "tail");
        if (readAhead) {
            // After the 4-byte read the thread's cache position must have moved to 5000000004, so
            // this field has to keep 64 bits as well.
            EXPECT_EQ(file->Thread.CachePosition, 5000000004LL);
        }
        DiskFileClose(file);
    }
    DeleteFileW(path.c_str());
}

TEST_F(DiskFileTest, FindReportsNamesSizesAndFolders) {
    std::wstring folder = WorkFile(L"finds");
    CreateDirectoryW(folder.c_str(), nullptr);
    CreateDirectoryW((folder + L"\\inner").c_str(), nullptr);
    ASSERT_TRUE(RuvioTest::WriteWholeFile(folder + L"\\one.txt", "12345", 5));
    FILE_FIND_INFO info = {};
    FIND_HANDLE_VALUE find = DiskFindFirst((folder + L"\\*").c_str(), &info);
    ASSERT_NE(find, -1);
    bool sawFile = false, sawFolder = false;
    // DiskFindFirst has already filled the record with the first entry, so it is examined before
    // DiskFindNext overwrites it. Entries are matched by name because their order isn't relied on.
    do {
        if (std::wstring(info.Name) == L"one.txt") {
            sawFile = true;
            EXPECT_EQ(info.Size, 5u);
            EXPECT_EQ(info.IsDirectory, 0);
            EXPECT_GE(info.LastWriteTime.Year, 2020);
        }
        if (std::wstring(info.Name) == L"inner") sawFolder = info.IsDirectory == 1;
    } while (DiskFindNext(find, &info) == 0);
    EXPECT_EQ(DiskFindClose(find), 0);
    EXPECT_TRUE(sawFile);
    EXPECT_TRUE(sawFolder);
    // Without a match the result is -1, and there is no find handle to close.
    EXPECT_EQ(DiskFindFirst((folder + L"\\*.none").c_str(), &info), -1);
}

TEST_F(DiskFileTest, TemporaryFileIsCreatedForWriting) {
    wchar_t path[MAX_PATH] = {};
    HANDLE file = WinCreateTempFile(path, sizeof(path));
    ASSERT_NE(file, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    int written = 0;
    EXPECT_EQ(WriteOutputFile(file, "abcdef", 6, &written), 0);
    EXPECT_EQ(written, 6);
    // Writing one byte at offset 1 replaces the 'b' and leaves the rest, giving "aXcdef". The
    // write that follows also shows that the count pointer may be null.
    EXPECT_EQ(SeekOutputFile(file, 1, SEEK_ORIGIN_START), 0);
    WriteOutputFile(file, "X", 1, nullptr);
    EXPECT_EQ(CloseOutputFile(file), 0);
    std::vector<unsigned char> bytes = RuvioTest::ReadWholeFile(path);
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "aXcdef");
    EXPECT_NE(std::wstring(path).find(L"tmp"), std::wstring::npos);
    DeleteFileW(path);
}

// A user's narrow filling: paths arrive converted, GetDir stands in for a missing GetDirSized, and a
// failed find leaves the caller's record as it was.
std::string lastOpenedPath;
// Records the narrow path it receives and returns 7, a recognisable nonzero handle, so the test
// can tell whether the call got through and with which bytes.
FILE_HANDLE_VALUE UserOpen(const char *path, int, int, int) {
    lastOpenedPath = path;
    return 7;
}
int UserClose(FILE_HANDLE_VALUE) { return 0; }
int UserGetDir(char *buffer) {
    strcpy(buffer, "C:\\\x95\x5C");  // "C:\" and a code-page-932 character whose second byte is a backslash
    return 0;
}
// Changes the size before failing, to expose a wrapper that copies the narrow record back without
// looking at the result.
FIND_HANDLE_VALUE UserFindFirst(const char *, FILE_FIND_INFO_NARROW *info) {
    info->Size = 99;
    return -1;
}

TEST(FileAccessTable, UserNarrowFillingIsWrapped) {
    FILE_ACCESS_FUNCTIONS_NARROW user = {};
    user.Open = UserOpen;
    user.Close = UserClose;
    user.GetDir = UserGetDir;
    user.FindFirst = UserFindFirst;
    SetFileAccessFunctions(&user);
    // U+8868 is 95 5C in code page 932. Its second byte equals a backslash, so path code that
    // works byte by byte would take it for a separator.
    EXPECT_EQ(OpenFileStream(L"\u8868.png", 0, 1, 0), 7u);
    EXPECT_EQ(lastOpenedPath, "\x95\x5C.png");
    wchar_t dir[64] = {};
    EXPECT_EQ(GetFileAccessDir(dir, sizeof(dir)), 0);
    EXPECT_STREQ(dir, L"C:\\\u8868");
    FILE_FIND_INFO info = {};
    info.Size = 1234;
    EXPECT_EQ(GetFileAccessFunctions()->FindFirst(L"*", &info), -1);
    EXPECT_EQ(info.Size, 1234u);
    // A path that does not fit the narrow buffer is refused, never cut into another path.
    lastOpenedPath.clear();
    // 1535 one-byte characters plus the terminator take 1536 bytes and still pass; one more
    // character is refused.
    std::wstring longPath(1535, L'a');
    EXPECT_EQ(OpenFileStream(longPath.c_str(), 0, 1, 0), 7u);
    EXPECT_EQ(lastOpenedPath.size(), 1535u);
    // Cleared so that an empty string afterwards proves UserOpen was not called at all for the
    // longer path.
    lastOpenedPath.clear();
    longPath += L"b";
    EXPECT_EQ(OpenFileStream(longPath.c_str(), 0, 1, 0), 0u);
    EXPECT_TRUE(lastOpenedPath.empty());
    // Drops the user's table; otherwise the tests that follow would go on opening files through
    // UserOpen.
    SetFileAccessFunctions(nullptr);
}

// File handles (kind 17): deleting one, or ending the file system, closes what its record holds.
TEST(FileHandles, DeletionClosesTheFileOrTheMemoryImage) {
    int allocations = GetAllocCount();
    SetFileAccessFunctions(nullptr);
    ASSERT_EQ(InitializeFileSystem(), 0);
    EXPECT_EQ(InitializeFileSystem(), -1);
    std::wstring path = WorkFile(L"handle.bin");
    std::vector<unsigned char> bytes = PatternBytes(100);
    ASSERT_TRUE(RuvioTest::WriteWholeFile(path, bytes.data(), bytes.size()));

    HANDLE_VALUE fromFile = CreateHandle(HANDLE_KIND_FILE, 0, -1);
    ASSERT_NE(fromFile, -1);
    // The kind sits in bits 26 to 30 of the handle, so kind 17 contributes 17 << 26.
    EXPECT_EQ((fromFile >> 26) & 31, HANDLE_KIND_FILE);
    FILE_RECORD *record = static_cast<FILE_RECORD *>(GetHandleRecord(fromFile));
    // The record is filled by hand, as a loader would leave it. SourceKind has to agree with the
    // members set beside it, since deletion must know whether to close a file or release an image.
    record->SourceKind = FILE_SOURCE_TABLE;
    record->File = OpenFileStream(path.c_str(), 0, 1, 0);
    ASSERT_NE(record->File, 0u);
    record->Stream = {*GetFileStreamFunctions(), reinterpret_cast<void *>(record->File)};

    HANDLE_VALUE fromMemory = CreateHandle(HANDLE_KIND_FILE, 0, -1);
    record = static_cast<FILE_RECORD *>(GetHandleRecord(fromMemory));
    record->SourceKind = FILE_SOURCE_MEMORY_IMAGE;
    record->Image = AllocTracked(64, RV_HERE);
    // Makes the record responsible for the 64-byte image. The allocation count at the end of the
    // test shows that both the image and the stream opened on it were released.
    record->OwnsImage = 1;
    record->Stream = {*GetMemoryStreamFunctions(), OpenMemoryStream(record->Image, 64)};

    // The file is open: it cannot be deleted until the handle goes.
    EXPECT_FALSE(DeleteFileW(path.c_str()));
    EXPECT_EQ(DeleteHandle(fromFile), 0);
    EXPECT_EQ(GetHandleRecord(fromFile), nullptr);
    EXPECT_TRUE(DeleteFileW(path.c_str()));
    // A deleted handle is no longer accepted, so a second deletion fails instead of closing the
    // file twice.
    EXPECT_EQ(DeleteHandle(fromFile), -1);

    // The memory handle was deliberately left open: ending the file system has to close it. After
    // that no file handle can be created, and ending it again fails.
    EXPECT_EQ(TerminateFileSystem(), 0);
    EXPECT_EQ(GetHandleRecord(fromMemory), nullptr);
    EXPECT_EQ(CreateHandle(HANDLE_KIND_FILE, 0, -1), -1);
    EXPECT_EQ(TerminateFileSystem(), -1);
    EXPECT_EQ(GetAllocCount(), allocations);
}

}  // namespace
