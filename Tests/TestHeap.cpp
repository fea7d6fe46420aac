// The engine heap and its consistency check, on heaps of the test's own.
#include "RvHeap.h"
#include "RvLog.h"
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

// Allocates, resizes and frees blocks on TLSF and first-fit heaps, and compares the heap's
// counters, tags and log text with worked-out values. HeapTest holds a TLSF heap that fetches
// regions through the WinHeapPage functions; other tests hand in their own memory, or arrays for
// the tags and regions. A block is named by its user address with flag 0 and by its tag record
// with flag 1. HeapErrorCheck returns 0 or -1 and logs its finding, so a LogCapture must exist
// before the call whose text is read. Detected damage stops the program in FreeMemory, which the
// death tests run in a child process.
class HeapTest : public ::testing::Test {
protected:
    HEAP heap;
    void SetUp() override { ASSERT_EQ(InitTlsf(&heap, 4194304), 0); }
    void TearDown() override { TerminateHeap(&heap); }

    // After the kind come the alignment of 16, the switch for automatic growth, the region size
    // and the page functions. No memory is handed in, and the zeros and nulls at the end keep tags
    // and regions inside the heap's own memory.
    static int InitTlsf(HEAP *target, unsigned regionSize) {
        return InitHeap(target, HEAP_KIND_TLSF, 16, 1, regionSize, nullptr, WinHeapPageAlloc, WinHeapPageAddress,
                        WinHeapPageSize, WinHeapPageFree, nullptr, 0, 0, 0, nullptr, 0, nullptr);
    }
    int RegionCount() {
        int count = 0;
        for (HEAP_MEM_INFO *region = heap.FirstHeapMem; region; region = region->Next) count++;
        return count;
    }
};

TEST_F(HeapTest, FirstAllocationObtainsOneRegionAndFreeingGivesItBack) {
    EXPECT_EQ(HeapErrorCheck(&heap), 0);  // empty heap: every sum is 0
    uint8_t *block = static_cast<uint8_t *>(AllocMemory(&heap, 100, 0, 0, RV_HERE));
    ASSERT_NE(block, nullptr);
    MEM_TAG *tag = GetMemTagOfBlock(block);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % 16, 0u);
    EXPECT_GE(block - reinterpret_cast<uint8_t *>(tag), static_cast<int>(kMemTagUserOffset));
    EXPECT_EQ(std::memcmp(tag->Magic, "RMEM", 4), 0);
    ASSERT_EQ(RegionCount(), 1);
    // The region is larger than the 4194304 bytes given to InitHeap: at least 5 * 1048576 =
    // 5242880, and less than 65536 above that.
    EXPECT_GE(heap.FirstHeapMem->DataSize, 5u * 1048576);
    EXPECT_LT(heap.FirstHeapMem->DataSize, 5u * 1048576 + 65536);
    // The size reported is the one asked for, without head, guard or rounding.
    EXPECT_EQ(GetAllocSize(block, 0), 100u);
    EXPECT_EQ(HeapErrorCheck(&heap), 0);

    FreeMemory(block, 0);
    // Freeing the last block leaves the region wholly free, and a growing heap then gives it back,
    // so no tag remains either.
    EXPECT_EQ(heap.FirstHeapMem, nullptr);
    EXPECT_EQ(heap.FirstTag, nullptr);
    EXPECT_EQ(heap.TotalUseSize + heap.TotalFreeSize, 0);
    EXPECT_EQ(heap.FreeTagNum + heap.UseTagNum, 0);
    EXPECT_EQ(HeapErrorCheck(&heap), 0);
}

TEST_F(HeapTest, UsedTotalsCountWholeTagsNotUserSizes) {
    void *a = AllocMemory(&heap, 100, 0, 0, RV_HERE);
    void *b = AllocMemory(&heap, 200, 0, 0, RV_HERE);
    EXPECT_EQ(heap.UseTagNum, 2);
    EXPECT_EQ(heap.TotalUseSize, static_cast<int64_t>(GetMemTagOfBlock(a)->Size + GetMemTagOfBlock(b)->Size));
    // The two user sizes sum to 300; heads, guards and rounding come on top.
    EXPECT_GT(heap.TotalUseSize, 300);
    FreeMemory(a, 0);
    FreeMemory(b, 0);
}

// Two neighbours freed in either order merge with each other and with the free rest.
TEST_F(HeapTest, NeighboursMergeWhicheverIsFreedFirst) {
    for (int order = 0; order < 2; order++) {
        void *a = AllocMemory(&heap, 1000, 0, 0, RV_HERE);
        void *b = AllocMemory(&heap, 1000, 0, 0, RV_HERE);
        void *c = AllocMemory(&heap, 1000, 0, 0, RV_HERE);
        // In the first round b is freed second and joins the free block before it; in the second
        // round a is freed second and joins the one after it.
        FreeMemory(order == 0 ? a : b, 0);
        FreeMemory(order == 0 ? b : a, 0);
        EXPECT_EQ(heap.FreeTagNum, 2) << "order " << order;  // a+b, and the rest after c
        EXPECT_EQ(HeapErrorCheck(&heap), 0);
        // c was the only thing between the two free tags. Freeing it joins them into one that
        // covers the region, which is then given back.
        FreeMemory(c, 0);
        EXPECT_EQ(heap.FirstHeapMem, nullptr);
    }
}

TEST_F(HeapTest, ReallocKeepsPlaceWhenItCan) {
    uint8_t *block = static_cast<uint8_t *>(AllocMemory(&heap, 64, 0, 0, RV_HERE));
    for (int i = 0; i < 64; i++) block[i] = static_cast<uint8_t>(i);
    uint16_t id = GetMemTagOfBlock(block)->ID;

    EXPECT_EQ(ReallocMemory(block, 0, 64, 0, RV_HERE), block);
    // A reallocation to the same size keeps the address but gives the tag a new ID.
    EXPECT_NE(GetMemTagOfBlock(block)->ID, id);

    // The next neighbour is the free rest of the region: growing stays in place.
    EXPECT_EQ(ReallocMemory(block, 0, 5000, 0, RV_HERE), block);
    EXPECT_EQ(GetAllocSize(block, 0), 5000u);
    // Shrinking also stays in place. Only the first 32 bytes are kept from here on, so the later
    // loops compare no more than that.
    EXPECT_EQ(ReallocMemory(block, 0, 32, 0, RV_HERE), block);
    for (int i = 0; i < 32; i++) ASSERT_EQ(block[i], i);
    EXPECT_EQ(HeapErrorCheck(&heap), 0);

    // A used neighbour forces a move; the contents come along.
    void *wall = AllocMemory(&heap, 16, 0, 0, RV_HERE);
    uint8_t *moved = static_cast<uint8_t *>(ReallocMemory(block, 0, 100000, 0, RV_HERE));
    ASSERT_NE(moved, nullptr);
    EXPECT_NE(moved, block);
    for (int i = 0; i < 32; i++) ASSERT_EQ(moved[i], i);
    EXPECT_EQ(ReallocMemory(moved, 0, 0, 0, RV_HERE), nullptr);  // size 0: refused, block stays
    EXPECT_EQ(GetAllocSize(moved, 0), 100000u);
    // The old block was freed by the move, which leaves the moved block and the wall.
    EXPECT_EQ(heap.UseTagNum, 2);
    EXPECT_EQ(HeapErrorCheck(&heap), 0);
    FreeMemory(moved, 0);
    FreeMemory(wall, 0);
    EXPECT_EQ(heap.FirstHeapMem, nullptr);
}

TEST_F(HeapTest, SizeZeroAndHugeRequestsGiveNull) {
    EXPECT_EQ(AllocMemory(&heap, 0, 0, 0, RV_HERE), nullptr);
    EXPECT_EQ(AllocMemory(&heap, 0xFFFFFFF0u, 0, 0, RV_HERE), nullptr);  // would wrap the size arithmetic
    EXPECT_EQ(AllocMemory(&heap, 100, 0x80000000u, 0, RV_HERE), nullptr);
    // The refused requests leave no region behind.
    EXPECT_EQ(heap.FirstHeapMem, nullptr);
}

TEST_F(HeapTest, DumpLineShowsTagAndFirstBytes) {
    // File and line are written out here in place of RV_HERE, so that the dumped text is known.
    uint8_t *block = static_cast<uint8_t *>(AllocMemory(&heap, 20, 0, 0, "Source/Deep/Folder/RvSomeModule.cpp", 1234));
    for (int i = 0; i < 20; i++) block[i] = static_cast<uint8_t>(0xA0 + i);
    uint8_t *small = static_cast<uint8_t *>(AllocMemory(&heap, 3, 0, 0, nullptr, 7));
    small[0] = 1, small[1] = 0x2B, small[2] = 0xFF;
    LogCapture log;
    DumpHeap(&heap);
    std::wstring text = log.Text();
    // 20 / 1024 is 0.0195, printed as 0.020.
    EXPECT_NE(text.find(L"user size:        20(     0.020kb)"), std::wstring::npos) << testing::PrintToString(text);
    // The tag keeps 17 characters of the path, here "/RvSomeModule.cpp", and 11 spaces fill the
    // column up to 28.
    std::wstring fileAndLine = L"file:/RvSomeModule.cpp" + std::wstring(11, L' ') + L"line:1234    ID:";
    EXPECT_NE(text.find(fileAndLine), std::wstring::npos) << testing::PrintToString(text);
    // At most 16 bytes are listed, so this block of 20 stops at af, while the block of 3 below
    // lists just its own bytes.
    EXPECT_NE(text.find(L"  data:[a0 a1 a2 a3 a4 a5 a6 a7 a8 a9 aa ab ac ad ae af]\n"), std::wstring::npos) << testing::PrintToString(text);
    EXPECT_NE(text.find(L"file:NoName"), std::wstring::npos);
    EXPECT_NE(text.find(L"  data:[01 2b ff]\n"), std::wstring::npos) << testing::PrintToString(text);
    EXPECT_LT(text.find(L"RvSomeModule"), text.find(L"NoName"));  // tag order
    FreeMemory(block, 0);
    FreeMemory(small, 0);
}

// Each tag keeps the last 17 characters of its own caller's file, zero-padded, whichever file the
// allocation before it named.
TEST_F(HeapTest, EachTagNamesItsOwnSourceFile) {
    struct NAME_CASE {
        const char *File;
        const char *Kept;
    };
    // "in/RvGraphics.cpp" is 3 + 14 = 17 characters, cut in the middle of a folder name.
    // "Seventeen_chars.c" has exactly 17 and stays whole.
    const NAME_CASE cases[] = {
        {"Source/Library/Main/RvGraphics.cpp", "in/RvGraphics.cpp"},
        {"Short.cpp", "Short.cpp"},
        {"Seventeen_chars.c", "Seventeen_chars.c"},
        {nullptr, "NoName"},
        {"C:\\Game\\Scenes\\Title.cpp", "\\Scenes\\Title.cpp"},
    };
    std::vector<std::pair<void *, const char *>> blocks;
    // Each name is used twice in a row and then changes, so a name carried over from the
    // allocation before would show up in the wrong tag.
    for (int round = 0; round < 3; round++)
        for (const NAME_CASE &c : cases) {
            blocks.emplace_back(AllocMemory(&heap, 40, 0, 0, c.File, 1), c.Kept);
            blocks.emplace_back(AllocMemory(&heap, 40, 0, 0, c.File, 2), c.Kept);
        }
    for (auto &[block, kept] : blocks) {
        // Zero-filled to the size of the field, so the comparison also covers the padding after a
        // short name.
        char expected[sizeof(MEM_TAG::File)] = {};
        std::memcpy(expected, kept, std::strlen(kept));
        EXPECT_EQ(std::memcmp(GetMemTagOfBlock(block)->File, expected, sizeof(expected)), 0) << kept;
    }
    for (auto &entry : blocks) FreeMemory(entry.first, 0);
}

TEST_F(HeapTest, DamagedEndGuardIsReportedWithTheTag) {
    uint8_t *block = static_cast<uint8_t *>(AllocMemory(&heap, 64, 0, 0, RV_HERE));
    void *other = AllocMemory(&heap, 64, 0, 0, RV_HERE);
    block[64] ^= 0x01;  // the first byte after the data is the end guard
    LogCapture log;
    EXPECT_EQ(HeapErrorCheck(&heap), -1);
    std::wstring text = log.Text();
    EXPECT_NE(text.find(L"HeapErrorCheck Error : デバッグ領域の破壊を確認しました"), std::wstring::npos) << testing::PrintToString(text);
    wchar_t address[16];
    // The log prints only the low 32 bits of the address, so the expected text is cut the same
    // way.
    swprintf(address, 16, L"addr:%08x", static_cast<unsigned>(reinterpret_cast<uintptr_t>(block)));
    EXPECT_NE(text.find(address), std::wstring::npos) << testing::PrintToString(text);
    // The same XOR restores the guard. It must be whole before FreeMemory, which ends the program
    // on a damaged one.
    block[64] ^= 0x01;
    EXPECT_EQ(HeapErrorCheck(&heap), 0);
    FreeMemory(block, 0);
    FreeMemory(other, 0);
}

// Deliberate damage of the heap's own records, one finding each.
TEST_F(HeapTest, CheckNamesEachKindOfDamage) {
    struct CASE {
        const wchar_t *message;
        // Called with undo 0 to damage and with undo 1 to repair. The XOR cases ignore undo, since
        // a second flip restores the value; the counter cases need it to reverse the sign.
        void (*damage)(HEAP *heap, MEM_TAG *tag, int undo);
    };
    // The first case flips a first-level bit alone. The second flips a first-level bit together
    // with a second-level bit beneath it, so the two levels agree with each other and the fault
    // shows in the second table. The last case changes the 32-bit word just before the user data.
    const CASE cases[] = {
        {L"TLSFエラー　　カテゴリ１テーブルエラー",
         [](HEAP *h, MEM_TAG *, int undo) { h->TlsfFirstBitmap ^= 1u << 3; }},
        {L"TLSFエラー　　カテゴリ２テーブルエラー",
         [](HEAP *h, MEM_TAG *, int undo) { h->TlsfFirstBitmap ^= 1u << 9, h->TlsfSecondBitmap[9] ^= 1u << 4; }},
        {L"使用メモリタグの数が一致しません  UseNum:2  Heap->UseTagNum:3",
         [](HEAP *h, MEM_TAG *, int undo) { h->UseTagNum += undo ? -1 : 1; }},
        {L"空きメモリタグの数が一致しません",
         [](HEAP *h, MEM_TAG *, int undo) { h->FreeTagNum += undo ? -1 : 1; }},
        {L"総メモリサイズが一致しません",
         [](HEAP *h, MEM_TAG *, int undo) { h->TotalFreeSize += undo ? -16 : 16; }},
        {L"メモリタグの MagicID が不正です",
         [](HEAP *, MEM_TAG *t, int undo) { t->Magic[1] ^= 0x20; }},
        {L"ユーザーメモリが確保したヒープメモリの範囲にありません",
         [](HEAP *, MEM_TAG *t, int undo) { reinterpret_cast<uint32_t *>(t->UserAddress)[-1] ^= 0x10; }},
    };
    // Exactly two blocks must be live, because one expected message names the counts 2 and 3.
    void *first = AllocMemory(&heap, 300, 0, 0, RV_HERE);
    MEM_TAG *second = GetMemTagOfBlock(AllocMemory(&heap, 300, 0, 0, RV_HERE));
    for (const CASE &c : cases) {
        // A new capture for each case, so a message from an earlier case cannot satisfy this one.
        LogCapture log;
        c.damage(&heap, second, 0);
        EXPECT_EQ(HeapErrorCheck(&heap), -1) << testing::PrintToString(std::wstring(c.message));
        EXPECT_NE(log.Text().find(c.message), std::wstring::npos) << testing::PrintToString(log.Text());
        c.damage(&heap, second, 1);
        // Has to hold before the next case starts; otherwise leftover damage would be reported in
        // place of the new one.
        ASSERT_EQ(HeapErrorCheck(&heap), 0) << testing::PrintToString(std::wstring(c.message));
    }
    FreeMemory(first, 0);
    // second is a tag record and not a user address, hence flag 1.
    FreeMemory(second, 1);
}

// A first-fit heap over memory of the caller's: a rest of 144 bytes becomes a free tag of its
// own, a rest of 128 stays with the block.
TEST(FirstFitHeap, RestIsSplitOffOnlyFromMinimumFreeTagSize) {
    alignas(16) static uint8_t memory[8192];
    const int minimum = static_cast<int>(kMemTagMinFreeSize);
    // The offset of the user data rounded up to the alignment: an offset of 40, for example, would
    // give (40 + 15) / 16 * 16 = 48.
    const unsigned head = (kMemTagUserOffset + 15) / 16 * 16;
    // One step of 16 below the limit, then the limit itself.
    for (int rest : {minimum - 16, minimum}) {
        HEAP heap;
        ASSERT_EQ(InitHeap(&heap, HEAP_KIND_FIRST_FIT, 16, 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr, memory,
                           sizeof(memory), 0, 0, nullptr, 0, nullptr), 0);
        uint32_t dataSize = heap.FirstHeapMem->DataSize;
        // A block takes its head up to the user data, the data and the 16-byte end guard.
        unsigned size = dataSize - head - 16 - static_cast<unsigned>(rest);
        void *block = AllocMemory(&heap, size, 0, 0, RV_HERE);
        ASSERT_NE(block, nullptr);
        EXPECT_EQ(heap.FreeTagNum, rest >= minimum ? 1 : 0) << rest;
        // A rest too small to split off is counted in the block's own tag, so the tag sizes still
        // add up to the region.
        EXPECT_EQ(GetMemTagOfBlock(block)->Size, rest >= minimum ? dataSize - rest : dataSize) << rest;
        EXPECT_EQ(HeapErrorCheck(&heap), 0);
        FreeMemory(block, 0);
        EXPECT_EQ(heap.FreeTagNum, 1);
        EXPECT_EQ(heap.TotalFreeSize, dataSize);  // given memory stays with the heap
        EXPECT_EQ(HeapErrorCheck(&heap), 0);
        TerminateHeap(&heap);
    }
}

TEST(FirstFitHeap, TopPlacementUsesTheUpperEnd) {
    alignas(16) static uint8_t memory[16384];
    HEAP heap;
    ASSERT_EQ(InitHeap(&heap, HEAP_KIND_FIRST_FIT, 16, 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr, memory,
                       sizeof(memory), 0, 0, nullptr, 0, nullptr), 0);
    uint8_t *low = static_cast<uint8_t *>(AllocMemory(&heap, 100, 0, 0, RV_HERE));
    uint8_t *high = static_cast<uint8_t *>(AllocMemory(&heap, 100, 0, 1, RV_HERE));
    ASSERT_NE(low, nullptr);
    ASSERT_NE(high, nullptr);
    // The fourth argument 1 asks for the upper end. In 16384 bytes the two blocks then lie more
    // than 8000 apart.
    EXPECT_GT(high, low + 8000);
    // The 100 data bytes and the 16-byte end guard must still lie inside the array.
    EXPECT_LE(high + 100 + 16, memory + sizeof(memory));
    EXPECT_EQ(HeapErrorCheck(&heap), 0);
    FreeMemory(high, 0);
    FreeMemory(low, 0);
    EXPECT_EQ(heap.FreeTagNum, 1);
    EXPECT_EQ(HeapErrorCheck(&heap), 0);
    TerminateHeap(&heap);
}

// Tags and regions kept in arrays of the caller's: the blocks have no head and no guards, a block
// is named by its tag record, and running out of records fails the allocation.
TEST(SeparateInfoHeap, BlocksAreNamedByTheCallersRecords) {
    for (int kind : {HEAP_KIND_TLSF, HEAP_KIND_FIRST_FIT}) {
        alignas(16) static uint8_t memory[4096];
        MEM_TAG tags[4];
        HEAP_MEM_INFO regions[1];
        HEAP heap;
        ASSERT_EQ(InitHeap(&heap, kind, 16, 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr, memory, sizeof(memory), 1,
                           4, tags, 1, regions), 0);
        // One record is already taken by the single free tag that covers the memory.
        EXPECT_EQ(heap.SepTagArrayUseNum, 1);
        EXPECT_EQ(heap.SepHeapMemArrayUseNum, 1);
        MEM_TAG *blocks[3];
        for (int i = 0; i < 3; i++) {
            blocks[i] = static_cast<MEM_TAG *>(AllocMemory(&heap, 100, 0, 0, RV_HERE));
            ASSERT_TRUE(blocks[i] >= tags && blocks[i] < tags + 4) << kind;
            // 100 rounds up to 112, so the blocks begin at 0, 112 and 224.
            EXPECT_EQ(blocks[i]->UserAddress, memory + 112 * i) << kind;  // one after the other, no gaps
        }
        // Each allocation splits the free tag and takes one more record: 1 + 3 = 4.
        EXPECT_EQ(heap.SepTagArrayUseNum, 4);
        // 4096 - 336 = 3760 bytes are still free; the missing record alone makes this fail.
        EXPECT_EQ(AllocMemory(&heap, 100, 0, 0, RV_HERE), nullptr) << kind;  // no record left for the rest
        EXPECT_EQ(HeapErrorCheck(&heap), 0);

        // Both neighbours are in use, so nothing merges and all four records stay taken.
        FreeMemory(blocks[1], 1);
        FreeMemory(blocks[0], 1);  // merges with its free neighbour: one record comes back
        EXPECT_EQ(heap.SepTagArrayUseNum, 3);
        // Joins the free tags on both sides, which returns two records: 3 becomes 1.
        FreeMemory(blocks[2], 1);
        EXPECT_EQ(heap.SepTagArrayUseNum, 1);
        EXPECT_EQ(heap.FreeTagNum, 1);
        EXPECT_EQ(heap.TotalFreeSize, 4096);
        EXPECT_EQ(HeapErrorCheck(&heap), 0);

        MEM_TAG *grown = static_cast<MEM_TAG *>(AllocMemory(&heap, 100, 0, 0, RV_HERE));
        std::memset(grown->UserAddress, 0x5A, 100);
        // The free rest follows the block, so it grows in place and keeps its record.
        EXPECT_EQ(ReallocMemory(grown, 1, 1000, 0, RV_HERE), grown);
        EXPECT_EQ(GetAllocSize(grown, 1), 1000u);
        EXPECT_EQ(grown->UserAddress[99], 0x5A);

        // All records in use and a used neighbour: the shrink cannot split, the block stays as it was.
        MEM_TAG *wall = static_cast<MEM_TAG *>(AllocMemory(&heap, 100, 0, 0, RV_HERE));
        MEM_TAG *filler = static_cast<MEM_TAG *>(AllocMemory(&heap, 100, 0, 0, RV_HERE));
        ASSERT_NE(filler, nullptr);
        EXPECT_EQ(heap.SepTagUnused, nullptr);
        // The 500 bytes cut off would need a record of their own, and the used neighbour cannot
        // absorb them.
        EXPECT_EQ(ReallocMemory(grown, 1, 500, 0, RV_HERE), nullptr);
        EXPECT_EQ(GetAllocSize(grown, 1), 1000u);
        EXPECT_EQ(HeapErrorCheck(&heap), 0);
        FreeMemory(wall, 1);
        FreeMemory(filler, 1);

        LogCapture log;
        // Only grown and the free rest remain, so the check counts 2 tags, as the message says,
        // against a counter raised to 3.
        heap.SepTagArrayUseNum++;
        EXPECT_EQ(HeapErrorCheck(&heap), -1);
        EXPECT_NE(log.Text().find(L"タグ配列分離タイプの未使用タグの数が一致しません  TagNum:2"), std::wstring::npos)
            << testing::PrintToString(log.Text());
        heap.SepTagArrayUseNum--;
        FreeMemory(grown, 1);
        EXPECT_EQ(HeapErrorCheck(&heap), 0);
        TerminateHeap(&heap);
    }
}

TEST(SeparateInfoHeap, GrowsAndGivesRegionsBack) {
    static MEM_TAG tags[64];
    static HEAP_MEM_INFO regions[4];
    HEAP heap;
    ASSERT_EQ(InitHeap(&heap, HEAP_KIND_TLSF, 16, 1, 65536, nullptr, WinHeapPageAlloc, WinHeapPageAddress,
                       WinHeapPageSize, WinHeapPageFree, nullptr, 0, 1, 64, tags, 4, regions), 0);
    std::vector<MEM_TAG *> blocks;
    // Sizes run from 1000 to 96000. The larger ones exceed the region size of 65536, so the heap
    // must obtain regions big enough for the request.
    for (int i = 0; i < 20; i++) {
        MEM_TAG *block = static_cast<MEM_TAG *>(AllocMemory(&heap, 1000 + 5000 * i, 0, 0, RV_HERE));
        ASSERT_NE(block, nullptr) << i;
        std::memset(block->UserAddress, i, block->UserSize);
        blocks.push_back(block);
    }
    EXPECT_NE(heap.FirstHeapMem, nullptr);
    EXPECT_EQ(HeapErrorCheck(&heap), 0);
    for (MEM_TAG *block : blocks) FreeMemory(block, 1);
    // With all blocks freed, the regions are given back and the records of both arrays are unused
    // again.
    EXPECT_EQ(heap.FirstHeapMem, nullptr);
    EXPECT_EQ(heap.SepTagArrayUseNum, 0);
    EXPECT_EQ(heap.SepHeapMemArrayUseNum, 0);
    EXPECT_EQ(HeapErrorCheck(&heap), 0);
    TerminateHeap(&heap);
}

TEST(HeapRegion, TooSmallRegionIsRefused) {
    alignas(16) static uint8_t memory[512];
    HEAP heap;
    // Neither growth nor memory is given, so the heap starts empty and AddHeapMemory supplies its
    // only region.
    ASSERT_EQ(InitHeap(&heap, HEAP_KIND_TLSF, 16, 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0, 0, 0,
                       nullptr, 0, nullptr), 0);
    LogCapture log;
    EXPECT_EQ(AddHeapMemory(&heap, memory, kHeapMinRegionSize - 16), -1);
    wchar_t message[128];
    // Built from the constant, so the expected text follows it if the minimum changes.
    swprintf(message, 128, L"ヒープのサイズ( %ubyte )が小さすぎます、最低でも %ubyte 必要です", kHeapMinRegionSize - 16,
             kHeapMinRegionSize);
    EXPECT_NE(log.Text().find(message), std::wstring::npos) << testing::PrintToString(log.Text());
    EXPECT_EQ(AddHeapMemory(&heap, memory, kHeapMinRegionSize), 0);
    EXPECT_EQ(HeapErrorCheck(&heap), 0);
    EXPECT_EQ(AllocMemory(&heap, 100, 0, 0, RV_HERE), nullptr);  // growth off: nothing fits
    TerminateHeap(&heap);
}

// Several threads allocate, grow, shrink and free blocks of random sizes, each filling its
// blocks with its own pattern; afterwards every byte and every block is accounted for. Both
// placement kinds, with automatic growth.
class HeapStressTest : public ::testing::TestWithParam<int> {
protected:
    HEAP heap;
    void SetUp() override {
        ASSERT_EQ(InitHeap(&heap, GetParam(), 16, 1, 1048576, nullptr, WinHeapPageAlloc, WinHeapPageAddress,
                           WinHeapPageSize, WinHeapPageFree, nullptr, 0, 0, 0, nullptr, 0, nullptr), 0);
    }
    void TearDown() override { TerminateHeap(&heap); }
};

INSTANTIATE_TEST_SUITE_P(Kinds, HeapStressTest, ::testing::Values(HEAP_KIND_TLSF, HEAP_KIND_FIRST_FIT));

TEST_P(HeapStressTest, ThreadsShareTheHeapWithoutLosingAByte) {
    constexpr int kThreads = 6;
    constexpr int kSlots = 300;
    struct SLOT {
        uint8_t *Block;
        unsigned Size;
    };
    // Each thread touches only its own row here and its own element of corrupt, so the heap is the
    // only thing the threads share.
    std::vector<std::vector<SLOT>> slots(kThreads, std::vector<SLOT>(kSlots, SLOT{nullptr, 0}));
    std::vector<int> corrupt(kThreads, 0);
    auto worker = [&](int index) {
        // Fixed seeds repeat each thread's sequence of draws on every run; only the interleaving
        // of the threads varies.
        std::mt19937 random(1234u + index);
        // The patterns run from 0x11 to 0x66, so a byte written by another thread's block shows.
        uint8_t pattern = static_cast<uint8_t>(0x11 * (index + 1));
        for (int step = 0; step < 30000; step++) {
            SLOT &slot = slots[index][random() % kSlots];
            if (slot.Block) {
                // Samples offsets 0, 61, 122 and so on, before the block is resized or freed.
                for (unsigned i = 0; i < slot.Size; i += 61)
                    if (slot.Block[i] != pattern) corrupt[index]++;
                // About one visit in four to a filled slot resizes the block; the others free it.
                if (random() % 4 == 0) {
                    unsigned size = 1 + random() % (random() % 8 == 0 ? 200000 : 3000);
                    uint8_t *moved = static_cast<uint8_t *>(ReallocMemory(slot.Block, 0, size, 0, RV_HERE));
                    // A refused resize leaves the old block valid, so the slot is left as it is
                    // and the failure is counted.
                    if (!moved) { corrupt[index]++; continue; }
                    // The whole block is filled again, because bytes gained by growing do not
                    // carry the pattern yet.
                    std::memset(moved, pattern, size);
                    slot = {moved, size};
                } else {
                    FreeMemory(slot.Block, 0);
                    slot = {nullptr, 0};
                }
            } else {
                unsigned size = 1 + random() % (random() % 16 == 0 ? 100000 : 2000);
                int fromTop = static_cast<int>(random() % 2);  // first fit places at either end
                slot.Block = static_cast<uint8_t *>(AllocMemory(&heap, size, 0, fromTop, RV_HERE));
                if (!slot.Block) { corrupt[index]++; continue; }
                slot.Size = size;
                std::memset(slot.Block, pattern, size);
            }
        }
    };
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; i++) threads.emplace_back(worker, i);
    // The slots and counters below are read without a lock, so all threads must have ended.
    for (std::thread &thread : threads) thread.join();

    for (int i = 0; i < kThreads; i++) EXPECT_EQ(corrupt[i], 0) << "thread " << i;
    EXPECT_EQ(HeapErrorCheck(&heap), 0);
    int live = 0;
    uint64_t userBytes = 0;
    for (auto &threadSlots : slots)
        for (SLOT &slot : threadSlots)
            if (slot.Block) live++, userBytes += slot.Size;
    uint64_t listedBytes = 0;
    // Walks the heap's own list of used tags, to compare its total with what the threads recorded
    // in their slots.
    for (MEM_TAG *tag = heap.UseFirstTag; tag; tag = tag->ListNext) listedBytes += tag->UserSize;
    EXPECT_EQ(heap.UseTagNum, live);
    EXPECT_EQ(listedBytes, userBytes);
    int64_t regionBytes = 0;
    for (HEAP_MEM_INFO *region = heap.FirstHeapMem; region; region = region->Next) regionBytes += region->DataSize;
    // Tag sizes include heads and guards, so used and free tags together cover the data area of
    // the regions without a gap.
    EXPECT_EQ(heap.TotalUseSize + heap.TotalFreeSize, regionBytes);

    for (auto &threadSlots : slots)
        for (SLOT &slot : threadSlots) FreeMemory(slot.Block, 0);
    EXPECT_EQ(heap.FirstHeapMem, nullptr);
    EXPECT_EQ(heap.UseTagNum + heap.FreeTagNum, 0);
    EXPECT_EQ(HeapErrorCheck(&heap), 0);
}

// Detected damage stops the program: the heap must not go on with a broken structure.
using HeapDeathTest = HeapTest;

TEST_F(HeapDeathTest, DoubleFreeStopsTheProgram) {
    // In this style the child process runs the test again from its start instead of continuing
    // from the parent's state.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    void *block = AllocMemory(&heap, 100, 0, 0, RV_HERE);
    // Keeps the region in the heap after the first free; otherwise it would be given back and the
    // second free would meet memory no longer held.
    void *keep = AllocMemory(&heap, 100, 0, 0, RV_HERE);
    FreeMemory(block, 0);
    EXPECT_EXIT(FreeMemory(block, 0), ::testing::ExitedWithCode(-1), "");
    // The second free happened only in the child, so the parent's heap is still intact here.
    FreeMemory(keep, 0);
}

TEST_F(HeapDeathTest, FreeingABlockWithDamagedGuardStopsTheProgram) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    uint8_t *block = static_cast<uint8_t *>(AllocMemory(&heap, 32, 0, 0, RV_HERE));
    // The parent runs this line too, so its own block is damaged as well.
    block[-20] = 0;  // inside the front guard
    EXPECT_EXIT(FreeMemory(block, 0), ::testing::ExitedWithCode(-1), "");
    // Puts the guard byte back, because the free that follows runs in the parent and would end the
    // test program.
    block[-20] = kHeapGuardByte;
    FreeMemory(block, 0);
}

}  // namespace
