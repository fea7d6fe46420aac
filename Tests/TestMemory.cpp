// The tracked allocator: file and line in every block, counts and totals, the dump of live
// blocks, and threads sharing it.
#include "RvHeap.h"
#include "RvMemory.h"
#include "LogCapture.h"

#include <gtest/gtest.h>
#include <windows.h>
#include <cstring>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

using namespace Ruvio;

namespace {

using RuvioTest::LogCapture;

// Exercises the allocator through its public calls, checking return values, the tag stored with a
// block, the running count and byte total, and the text of the log. That bookkeeping is shared by
// the whole process and the expected numbers are absolute, so the fixture demands zero blocks and
// bytes before a test body runs, and a body has to free what it allocates. Where the dump matters,
// a LogCapture is created before the call that writes it and its text is searched afterwards, with
// CountOf counting the matches.
int CountOf(const std::wstring &text, const std::wstring &part) {
    int count = 0;
    for (size_t at = text.find(part); at != std::wstring::npos; at = text.find(part, at + 1)) count++;
    return count;
}

class AllocatorTest : public ::testing::Test {
protected:
    // An ASSERT that fails inside a test body returns before the frees at its end, so the tests
    // after it can fail here too; look at the first failure.
    void SetUp() override {
        ASSERT_EQ(GetAllocCount(), 0) << "an earlier test left blocks behind";
        ASSERT_EQ(GetAllocTotalSize(), 0u);
    }
    void TearDown() override { EXPECT_EQ(CheckAllocatorHeaps(), 0); }
};

// The expected name for the long path is its last 17 characters, which cuts into the file name
// itself and drops the "Rv". A null file is stored as "NoName" and a negative line as 0.
TEST_F(AllocatorTest, BlockKeepsFileAndLineOfTheCaller) {
    struct CASE {
        const char *file;
        int line;
        const char *storedFile;
        int storedLine;
    };
    const CASE cases[] = {
        {"Source/Library/Main/RvExampleModule.cpp", 4321, "ExampleModule.cpp", 4321},
        {"Short.cpp", 70000, "Short.cpp", 70000},      // 18-bit lines keep bits 16-17 in the flags
        {nullptr, 12, "NoName", 12},
        {"X.cpp", -5, "X.cpp", 0},
    };
    for (const CASE &c : cases) {
        void *block = AllocTracked(40, c.file, c.line);
        ASSERT_NE(block, nullptr);
        MEM_TAG *tag = GetMemTagOfBlock(block);
        EXPECT_STREQ(tag->File, c.storedFile);
        // Puts the line together from its two parts: 70000 is 65536 + 4464, so Line holds 4464 and
        // the flag bits hold 1, which shifted by 16 gives back 65536.
        EXPECT_EQ(static_cast<int>(tag->Line | ((tag->Flags & MEM_TAG_FLAG_LINE_HIGH) << 16)), c.storedLine);
        FreeTracked(block);
    }
}

TEST_F(AllocatorTest, CountAndTotalFollowEveryCall) {
    void *first = AllocTracked(100, RV_HERE);
    void *second = AllocTracked(200, RV_HERE);
    EXPECT_EQ(GetAllocTotalSize(), 300u);
    EXPECT_EQ(GetAllocCount(), 2);
    FreeTracked(first);
    EXPECT_EQ(GetAllocTotalSize(), 200u);
    EXPECT_EQ(GetAllocCount(), 1);
    // The new size replaces the old 200 in the total instead of adding to it, and the count stays
    // at 1 because it is still one block.
    second = ReallocTracked(second, 5000, RV_HERE);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(GetAllocTotalSize(), 5000u);
    EXPECT_EQ(GetAllocCount(), 1);
    second = ReallocTracked(second, 150000, RV_HERE);  // moves within its heap
    EXPECT_EQ(GetAllocTotalSize(), 150000u);
    FreeTracked(second);
    EXPECT_EQ(GetAllocTotalSize(), 0u);
    EXPECT_EQ(GetAllocCount(), 0);
    EXPECT_EQ(FreeTracked(nullptr), 0);
    void *fresh = ReallocTracked(nullptr, 64, RV_HERE);  // a null block is allocated
    EXPECT_EQ(GetAllocCount(), 1);
    FreeTracked(fresh);
}

// The limit is inclusive: 65536 bytes still share the heap of a 100-byte block, while one byte
// more goes to another heap.
TEST_F(AllocatorTest, HeapIsChosenBySize) {
    void *small = AllocTracked(100, RV_HERE);
    void *limit = AllocTracked(65536, RV_HERE);
    void *large = AllocTracked(65537, RV_HERE);
    EXPECT_EQ(GetMemTagOfBlock(limit)->Heap, GetMemTagOfBlock(small)->Heap);
    EXPECT_NE(GetMemTagOfBlock(large)->Heap, GetMemTagOfBlock(small)->Heap);
    FreeTracked(small);
    FreeTracked(limit);
    FreeTracked(large);
}

TEST_F(AllocatorTest, ZeroedBlockIsZeroEvenWhenReused) {
    uint8_t *dirty = static_cast<uint8_t *>(AllocTracked(256, RV_HERE));
    // Leaves non-zero bytes behind, so that if the heap hands the same memory out again, a missing
    // clear shows up below.
    std::memset(dirty, 0xFF, 256);
    FreeTracked(dirty);
    uint8_t *clean = static_cast<uint8_t *>(AllocTrackedZeroed(256, RV_HERE));
    ASSERT_NE(clean, nullptr);
    for (int i = 0; i < 256; i++) ASSERT_EQ(clean[i], 0) << i;
    FreeTracked(clean);
}

TEST_F(AllocatorTest, DumpListsExactlyTheLiveBlocks) {
    void *gone = AllocTracked(10, "RvGone.cpp", 11);
    void *first = AllocTracked(20, "RvLeakOne.cpp", 21);
    void *second = AllocTracked(100000, "RvLeakTwo.cpp", 31);
    FreeTracked(gone);
    LogCapture log;
    DumpAllocations();
    std::wstring text = log.Text();
    EXPECT_NE(text.find(L"Alloc memory dump\n"), std::wstring::npos);
    // The leading tab matters: the closing "Total size:" line has a space before "size:", so it is
    // not counted as a block.
    EXPECT_EQ(CountOf(text, L"\tsize:"), 2) << testing::PrintToString(text);
    EXPECT_NE(text.find(L"file:RvLeakOne.cpp"), std::wstring::npos);
    EXPECT_NE(text.find(L"file:RvLeakTwo.cpp"), std::wstring::npos);
    EXPECT_LT(text.find(L"RvLeakOne"), text.find(L"RvLeakTwo"));  // small heap first
    EXPECT_EQ(text.find(L"RvGone"), std::wstring::npos);
    // 20 + 100000 bytes are 100020, and divided by 1024 that is 97.676 kb; the freed 10 bytes must
    // not appear.
    EXPECT_NE(text.find(L"\tTotal size:100020(97.676kb)  Alloc num:2"), std::wstring::npos) << testing::PrintToString(text);
    FreeTracked(first);
    FreeTracked(second);
}

TEST_F(AllocatorTest, FailedRequestsWriteTheDumpAndChangeNothing) {
    void *live = AllocTracked(48, "RvStillHere.cpp", 5);
    struct CASE {
        const char *what;
        // Lambdas without captures convert to this plain function pointer. The two allocation
        // cases ignore the block; the two realloc cases must fail and still leave it allocated.
        void *(*call)(void *live);
    };
    const CASE cases[] = {
        {"size 0", [](void *) { return AllocTracked(0, RV_HERE); }},
        {"negative size", [](void *) { return AllocTracked(-16, RV_HERE); }},
        {"realloc to 0", [](void *block) { return ReallocTracked(block, 0, RV_HERE); }},
        {"realloc to a negative size", [](void *block) { return ReallocTracked(block, -1, RV_HERE); }},
    };
    for (const CASE &c : cases) {
        // A new capture for each case keeps the dump of one case from satisfying the checks of the
        // next.
        LogCapture log;
        EXPECT_EQ(c.call(live), nullptr) << c.what;
        std::wstring text = log.Text();
        EXPECT_NE(text.find(L"Alloc memory dump"), std::wstring::npos) << c.what;
        EXPECT_NE(text.find(L"file:RvStillHere.cpp"), std::wstring::npos) << c.what;
        EXPECT_EQ(text.find(L"mem alloc"), std::wstring::npos) << c.what;
        EXPECT_EQ(GetAllocCount(), 1) << c.what;
        EXPECT_EQ(GetAllocTotalSize(), 48u) << c.what;
        EXPECT_EQ(GetAllocSize(live, 0), 48u) << c.what;
    }
    FreeTracked(live);
}

TEST_F(AllocatorTest, ThreadsAllocateConcurrently) {
    constexpr int kThreads = 4;
    std::vector<std::vector<std::pair<uint8_t *, int>>> kept(kThreads);
    std::vector<int> errors(kThreads, 0);
    // Each thread fills its blocks with its own index, so a block overwritten by another thread
    // shows a wrong first or last byte. kept and errors are sized beforehand and a worker touches
    // just its own element, so they need no lock. The fixed seeds repeat the same random sequence
    // per thread. About half the steps allocate and a third free, so blocks remain at the end.
    auto worker = [&](int index) {
        std::mt19937 random(77u + index);
        std::vector<std::pair<uint8_t *, int>> live;
        for (int step = 0; step < 20000; step++) {
            if (!live.empty() && random() % 2 == 0) {
                size_t pick = random() % live.size();
                auto [block, size] = live[pick];
                if (block[0] != index || block[size - 1] != index) errors[index]++;
                if (random() % 3 == 0) {
                    // Sizes up to 90000 take some blocks past the 65536 limit between heaps, which
                    // the fresh allocations of at most 4096 never reach.
                    int newSize = 1 + static_cast<int>(random() % 90000);
                    uint8_t *moved = static_cast<uint8_t *>(ReallocTracked(block, newSize, RV_HERE));
                    if (!moved) { errors[index]++; continue; }
                    std::memset(moved, index, newSize);
                    live[pick] = {moved, newSize};
                } else {
                    FreeTracked(block);
                    // Fills the gap with the last entry, which is cheap and fine here because the
                    // order of the list has no meaning.
                    live[pick] = live.back();
                    live.pop_back();
                }
            } else {
                int size = 1 + static_cast<int>(random() % 4096);
                uint8_t *block = static_cast<uint8_t *>(AllocTracked(size, RV_HERE));
                if (!block) { errors[index]++; continue; }
                std::memset(block, index, size);
                live.push_back({block, size});
            }
        }
        kept[index] = live;
    };
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; i++) threads.emplace_back(worker, i);
    // Joining comes first because the results below are read without a lock and the totals must
    // have stopped changing.
    for (std::thread &thread : threads) thread.join();

    int count = 0;
    unsigned total = 0;
    for (int i = 0; i < kThreads; i++) {
        EXPECT_EQ(errors[i], 0) << "thread " << i;
        for (auto &entry : kept[i]) count++, total += static_cast<unsigned>(entry.second);
    }
    EXPECT_EQ(GetAllocCount(), count);
    EXPECT_EQ(GetAllocTotalSize(), total);
    EXPECT_EQ(CheckAllocatorHeaps(), 0);
    for (auto &threadBlocks : kept)
        for (auto &entry : threadBlocks) FreeTracked(entry.first);
    EXPECT_EQ(GetAllocCount(), 0);
    EXPECT_EQ(GetAllocTotalSize(), 0u);
}

TEST_F(AllocatorTest, TagsCarryTheTimeOfTheLastUpdate) {
    void *before = AllocTracked(16, RV_HERE);
    ASSERT_EQ(UpdateAllocatorHeaps(), 0);
    void *after = AllocTracked(16, RV_HERE);
    // Mirrors the tag's 16-bit seconds: a tick count of 100000000 ms is 100000 s, kept as 34464.
    // The tolerance of 1 covers a second passing between the update and this reading.
    int seconds = static_cast<int>((GetTickCount() & 0x7FFFFFFF) / 1000) & 0xFFFF;
    EXPECT_NEAR(GetMemTagOfBlock(after)->Time, seconds, 1);
    LogCapture log;
    DumpAllocations();
    wchar_t time[16];
    swprintf(time, 16, L"time:%05d", GetMemTagOfBlock(after)->Time);
    EXPECT_NE(log.Text().find(time), std::wstring::npos) << testing::PrintToString(log.Text());
    FreeTracked(before);
    FreeTracked(after);
}

TEST_F(AllocatorTest, AllocationAfterTerminationStartsAgain) {
    void *block = AllocTracked(32, RV_HERE);
    FreeTracked(block);
    EXPECT_EQ(TerminateAllocator(), 0);
    // No call sets the allocator up again first; the allocation itself must do so, with the count
    // starting from zero.
    block = AllocTracked(32, RV_HERE);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(GetAllocCount(), 1);
    FreeTracked(block);
}

}  // namespace
