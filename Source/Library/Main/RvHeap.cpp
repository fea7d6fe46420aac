// The engine heap: in-band tags, guards, TLSF and first-fit placement, region growth and release.
#include "RvHeap.h"

#include "RvChar.h"

#include "RvCLib.h"
#include "RvLog.h"

#include <cstdio>
#include <cstring>

namespace Ruvio {

namespace {

// Hands out memory blocks from regions that the caller supplies or that page callbacks obtain.
// AllocMemory looks for a free tag that fits, by TLSF class or by first fit, carves the block out
// of it and, when nothing fits, adds a region and tries once more. FreeMemory turns the block back
// into a free tag, merges it with free neighbours of the same region and gives an emptied callback
// region back. Every tag stands in one tag list and also in either the used list or the free
// structure, while the counters in HEAP follow each move. These structures are changed under the
// heap's lock, and HeapErrorCheck recounts them from scratch. InitHeap must come first, since it
// creates that lock.
const char kMagic[4] = {'R', 'M', 'E', 'M'};
// 1 MiB, the least amount GrowHeap adds per round when it enlarges a TLSF request.
constexpr uint32_t kGrowStep = 1048576;
constexpr uint64_t kMaxRequest = 0x7FFFFFFFu;  // nothing larger fits in the address space

// As macros these expand RV_HERE at the line that takes the lock, not inside a shared helper.
#define HEAP_LOCK(heap) WinLockCriticalSection(&(heap)->Lock, RV_HERE)
#define HEAP_UNLOCK(heap) WinUnlockCriticalSection(&(heap)->Lock)

uint8_t *Bytes(const void *pointer) { return const_cast<uint8_t *>(static_cast<const uint8_t *>(pointer)); }
uintptr_t Address(const void *pointer) { return reinterpret_cast<uintptr_t>(pointer); }
MEM_TAG *TagAt(uintptr_t address) { return reinterpret_cast<MEM_TAG *>(address); }

// Alignments are almost always powers of two, which need no division (a 64-bit one is a library
// call on 32-bit x86).
bool IsPowerOfTwo(uint32_t value) { return (value & (value - 1)) == 0; }
// The alignment must not be 0. Powers of two are masked, others divided: 100 with alignment 48
// gives 100 / 48 * 48 = 96.
uint64_t RoundDown(uint64_t value, uint32_t alignment) {
    if (IsPowerOfTwo(alignment)) return value & ~static_cast<uint64_t>(alignment - 1);
    return value / alignment * alignment;
}
// Adds one less than the alignment and rounds down, so exact multiples stay put: 100 with
// alignment 48 gives RoundDown(147) = 144, and 144 stays 144.
uint64_t RoundUp(uint64_t value, uint32_t alignment) { return RoundDown(value + alignment - 1, alignment); }

bool IsUsed(const MEM_TAG *tag) { return (tag->Flags & MEM_TAG_FLAG_USED) != 0; }
bool HasMagic(const MEM_TAG *tag) { return std::memcmp(tag->Magic, kMagic, 4) == 0; }
// Found through Size, so whoever changes a tag's Size must see to it that a guard stands at the
// new end.
uint8_t *EndGuard(const MEM_TAG *tag) { return Bytes(tag) + tag->Size - kHeapGuardSize; }

// Call this only after Size is set, because the end guard's place is derived from it.
void WriteGuards(MEM_TAG *tag) {
    std::memset(tag->FrontGuard, kHeapGuardByte, kHeapGuardSize);
    std::memset(EndGuard(tag), kHeapGuardByte, kHeapGuardSize);
}

// Sixteen bytes are spelled out here. If kHeapGuardSize grew, the rest of the array would be zero
// and no written guard would compare equal, so both must change together.
const uint8_t kIntactGuard[kHeapGuardSize] = {kHeapGuardByte, kHeapGuardByte, kHeapGuardByte, kHeapGuardByte,
                                              kHeapGuardByte, kHeapGuardByte, kHeapGuardByte, kHeapGuardByte,
                                              kHeapGuardByte, kHeapGuardByte, kHeapGuardByte, kHeapGuardByte,
                                              kHeapGuardByte, kHeapGuardByte, kHeapGuardByte, kHeapGuardByte};

bool GuardIntact(const uint8_t *guard) { return std::memcmp(guard, kIntactGuard, kHeapGuardSize) == 0; }

bool GuardsIntact(const MEM_TAG *tag) { return GuardIntact(tag->FrontGuard) && GuardIntact(EndGuard(tag)); }

// With separate records the tags and regions live in the caller's arrays, the blocks have no
// head and no guards, and a block is named by its tag record.
bool Separate(const HEAP *heap) { return heap->UseSeparateInfo != 0; }
// In-band, the tag itself is the first thing in its block, so the tag's address is the block's
// address.
uint8_t *BlockStart(const MEM_TAG *tag) { return tag->Heap->UseSeparateInfo ? tag->AllocAddress : Bytes(tag); }
// Least distance from a block's start to its user data; alignment can push the data further up.
uint32_t HeadRoom(const HEAP *heap) { return Separate(heap) ? 0 : kMemTagUserOffset; }
uint32_t TailGuard(const HEAP *heap) { return Separate(heap) ? 0 : kHeapGuardSize; }
// Smallest leftover that becomes a free tag of its own. In-band it has to hold a tag record with
// its guards; with separate records 16 bytes are enough.
uint32_t MinSplit(const HEAP *heap) { return Separate(heap) ? 16 : kMemTagMinFreeSize; }

// Pops a record from the chain of unused ones, which runs through ListNext, and returns null when
// the caller's array is used up. The link is read before the record is zeroed, or the rest of the
// chain would be lost.
MEM_TAG *TakeTagRecord(HEAP *heap) {
    MEM_TAG *tag = heap->SepTagUnused;
    if (!tag) return nullptr;
    heap->SepTagUnused = tag->ListNext;
    heap->SepTagArrayUseNum++;
    FillBytes(tag, 0, sizeof(MEM_TAG));
    return tag;
}

// Zeroes the record first and links it afterwards; the other order would wipe the link just
// written. Nothing may read the tag's old fields after this call.
void ReturnTagRecord(HEAP *heap, MEM_TAG *tag) {
    FillBytes(tag, 0, sizeof(MEM_TAG));
    tag->ListNext = heap->SepTagUnused;
    heap->SepTagUnused = tag;
    heap->SepTagArrayUseNum--;
}

// Works like TakeTagRecord, but the unused region records are chained through Next.
HEAP_MEM_INFO *TakeRegionRecord(HEAP *heap) {
    HEAP_MEM_INFO *region = heap->SepHeapMemUnused;
    if (!region) return nullptr;
    heap->SepHeapMemUnused = region->Next;
    heap->SepHeapMemArrayUseNum++;
    FillBytes(region, 0, sizeof(HEAP_MEM_INFO));
    return region;
}

void ReturnRegionRecord(HEAP *heap, HEAP_MEM_INFO *region) {
    FillBytes(region, 0, sizeof(HEAP_MEM_INFO));
    region->Next = heap->SepHeapMemUnused;
    heap->SepHeapMemUnused = region;
    heap->SepHeapMemArrayUseNum--;
}

// Puts the line number together again: the low 16 bits come from Line, the bits above them from
// the part of Flags that MEM_TAG_FLAG_LINE_HIGH covers.
uint32_t TagLine(const MEM_TAG *tag) { return tag->Line | (static_cast<uint32_t>(tag->Flags & MEM_TAG_FLAG_LINE_HIGH) << 16); }

// The tag name of a source file: its last 17 characters, zero-padded.
void MakeTagName(char (&out)[sizeof(MEM_TAG::File)], const char *name) {
    // One byte of the field is kept for the closing zero.
    constexpr size_t kKept = sizeof(out) - 1;
    size_t length = BoundedTextLength(name, ~static_cast<size_t>(0));
    // Long paths keep their end, where the file name stands: "Source/Library/Main/RvHeap.cpp" has
    // 30 characters and is stored as "y/Main/RvHeap.cpp".
    if (length >= kKept) {
        std::memcpy(out, name + length - kKept, kKept);
        out[kKept] = '\0';
        return;
    }
    std::memset(out, 0, sizeof(out));
    std::memcpy(out, name, length);
}

// The name of every free tag, zero-padded to the field's size.
const char kFreeName[sizeof(MEM_TAG::File)] = "Free";

// Only 16 bits are returned, so IDs repeat after 65536 stamps. Free tags draw numbers as well, so
// consecutive allocations need not have consecutive IDs.
uint16_t NextId(HEAP *heap) { return heap->TagIdCounter++; }

// Magic, file, line, ID and time of a tag that is (again) handed out.
void StampUsedTag(HEAP *heap, MEM_TAG *tag, const char *file, int line) {
    std::memcpy(tag->Magic, kMagic, 4);
    const char *name = file ? file : "NoName";
    // Compares addresses, not text, so the name is rebuilt only when the pointer changes. This
    // relies on one address standing for one text, as it does with __FILE__ literals.
    if (name != heap->LastFile) {
        MakeTagName(heap->LastFileTagName, name);
        heap->LastFile = name;
    }
    std::memcpy(tag->File, heap->LastFileTagName, sizeof(tag->File));
    tag->Reserved = 0;
    tag->Heap = heap;
    // A negative line is stored as 0.
    uint32_t storedLine = line < 0 ? 0 : static_cast<uint32_t>(line);
    tag->Line = static_cast<uint16_t>(storedLine & 0xFFFF);
    // Replaces only the line bits and keeps the used and region flags, which the callers set
    // before stamping.
    tag->Flags = static_cast<uint8_t>((tag->Flags & ~MEM_TAG_FLAG_LINE_HIGH) | ((storedLine >> 16) & MEM_TAG_FLAG_LINE_HIGH));
    tag->ID = NextId(heap);
    tag->Time = heap->TimeStamp;
}

// Builds a tag from nothing: zeroing also clears its links in both lists, so the caller has to
// link and file it afterwards. CarveTop also uses this as the first step for a used tag, passing
// the used flag in flags.
void StampFreeTag(HEAP *heap, MEM_TAG *tag, uint8_t flags, uint32_t size, HEAP_MEM_INFO *region, uint8_t *start) {
    std::memset(static_cast<void *>(tag), 0, sizeof(MEM_TAG));
    std::memcpy(tag->Magic, kMagic, 4);
    std::memcpy(tag->File, kFreeName, sizeof(tag->File));
    tag->Flags = flags;
    tag->ID = NextId(heap);
    tag->Time = heap->TimeStamp;
    tag->Size = size;
    tag->Heap = heap;
    tag->UseHeapMem = region;
    // A separate tag must remember where its block is; an in-band tag is at that place already and
    // gets guards instead.
    if (Separate(heap)) tag->AllocAddress = start;
    else WriteGuards(tag);
}

void LogDumpLine(const MEM_TAG *tag) { DumpHeapTag(const_cast<MEM_TAG *>(tag), 1); }

// Does not return, so code after a failed check may assume that the check held.
[[noreturn]] void Stop() { WinStopOnHeapDamage(); }

// ---- TLSF classes ----

int HighestBit(uint32_t value) { return 31 - __builtin_clz(value); }
// The value must not be 0, for which __builtin_ctz has no defined result; the same goes for
// __builtin_clz in HighestBit. TlsfFindFrom tests its bitmaps before it calls this.
int LowestBit(uint32_t value) { return __builtin_ctz(value); }

// Splits a non-zero size into the position of its highest bit (fli) and the five bits below it
// (sli, 0 to 31). For 1000 the highest bit is 9 (512), the rest is 488 and 488 >> 4 = 30, so class
// (9, 30) holds sizes 992 to 1007. Below 32 the rest is shifted up instead: 20 gives (4, 8).
void TlsfClassOf(uint32_t size, int *fli, int *sli) {
    int first = HighestBit(size);
    uint32_t rest = size ^ (1u << first);
    *fli = first;
    *sli = first >= 5 ? static_cast<int>(rest >> (first - 5)) : static_cast<int>(rest << (5 - first));
}

// The class after a size's class: every tag filed there or above is larger than the size.
void TlsfNextClassOf(uint32_t size, int *fli, int *sli) {
    TlsfClassOf(size, fli, sli);
    // Past the last second-level class the search goes on with the first class of the next power
    // of two: 1020 is in (9, 31), so its next class is (10, 0).
    if (++*sli == kTlsfLevels) {
        *sli = 0;
        ++*fli;
    }
}

// Files a free tag at the head of its class list. Size must be final, because the class follows
// from it; a tag that is to grow or shrink has to be taken out first and filed again.
void TlsfInsert(HEAP *heap, MEM_TAG *tag) {
    int fli, sli;
    TlsfClassOf(tag->Size, &fli, &sli);
    // The class is stored in the tag, so TlsfRemove finds the right list without working it out
    // again.
    tag->FLI = static_cast<uint8_t>(fli);
    tag->SLI = static_cast<uint8_t>(sli);
    // A reference to the list slot in the heap, so the assignment to head below changes the heap's
    // own list.
    MEM_TAG *&head = heap->TlsfFreeList[fli][sli];
    tag->ListPrev = nullptr;
    tag->ListNext = head;
    if (head) head->ListPrev = tag;
    head = tag;
    // A bit is set exactly while its list holds a tag; TlsfFindFrom goes by these bits alone and
    // does not look for empty lists.
    heap->TlsfSecondBitmap[fli] |= 1u << sli;
    heap->TlsfFirstBitmap |= 1u << fli;
}

void TlsfRemove(HEAP *heap, MEM_TAG *tag) {
    int fli = tag->FLI, sli = tag->SLI;
    if (tag->ListPrev) tag->ListPrev->ListNext = tag->ListNext;
    else heap->TlsfFreeList[fli][sli] = tag->ListNext;
    if (tag->ListNext) tag->ListNext->ListPrev = tag->ListPrev;
    tag->ListPrev = tag->ListNext = nullptr;
    // When the last tag of a list goes, its second-level bit is cleared, and when that was the
    // last such bit the first-level bit goes too. A bit left standing would lead the search to an
    // empty list.
    if (!heap->TlsfFreeList[fli][sli]) {
        heap->TlsfSecondBitmap[fli] &= ~(1u << sli);
        if (!heap->TlsfSecondBitmap[fli]) heap->TlsfFirstBitmap &= ~(1u << fli);
    }
}

// The head of the lowest non-empty class at or above (fli, sli), or null.
MEM_TAG *TlsfFindFrom(HEAP *heap, int fli, int sli) {
    // TlsfNextClassOf can step past the last first-level class, for which there is no bitmap to
    // read.
    if (fli >= kTlsfLevels) return nullptr;
    // Masks away the classes below sli, whose tags may be too small.
    uint32_t second = heap->TlsfSecondBitmap[fli] & (~0u << sli);
    if (!second) {
        // Nothing is left in this power of two, so take the lowest higher one that holds a tag.
        // The test keeps the shift from reaching kTlsfLevels.
        uint32_t first = fli + 1 < kTlsfLevels ? heap->TlsfFirstBitmap & (~0u << (fli + 1)) : 0;
        if (!first) return nullptr;
        fli = LowestBit(first);
        second = heap->TlsfSecondBitmap[fli];
    }
    return heap->TlsfFreeList[fli][LowestBit(second)];
}

// ---- First-fit free list (address order) ----

void FreeListInsertAfter(HEAP *heap, MEM_TAG *tag, MEM_TAG *after) {
    // A null after puts the tag at the front. The list follows the order of the tag list: regions
    // newest first, addresses rising within a region.
    tag->ListPrev = after;
    tag->ListNext = after ? after->ListNext : heap->FreeFirstTag;
    if (tag->ListNext) tag->ListNext->ListPrev = tag;
    else heap->FreeLastTag = tag;
    if (after) after->ListNext = tag;
    else heap->FreeFirstTag = tag;
}

void FreeListRemove(HEAP *heap, MEM_TAG *tag) {
    if (tag->ListPrev) tag->ListPrev->ListNext = tag->ListNext;
    else heap->FreeFirstTag = tag->ListNext;
    if (tag->ListNext) tag->ListNext->ListPrev = tag->ListPrev;
    else heap->FreeLastTag = tag->ListPrev;
    tag->ListPrev = tag->ListNext = nullptr;
}

// Puts another tag in the place a tag holds in the free list.
void FreeListReplace(HEAP *heap, MEM_TAG *old, MEM_TAG *tag) {
    // Lets a block that swallows its free upper neighbour take over that neighbour's entry, which
    // is already in the right order, so no search for a place is needed.
    tag->ListPrev = old->ListPrev;
    tag->ListNext = old->ListNext;
    if (tag->ListPrev) tag->ListPrev->ListNext = tag;
    else heap->FreeFirstTag = tag;
    if (tag->ListNext) tag->ListNext->ListPrev = tag;
    else heap->FreeLastTag = tag;
    old->ListPrev = old->ListNext = nullptr;
}

// Walks down the tag list until a tag of the wanted state turns up, crossing region borders if
// need be. The cost grows with the number of tags of the other state in between.
MEM_TAG *NearestLowerTag(MEM_TAG *tag, bool used) {
    for (MEM_TAG *t = tag->Prev; t; t = t->Prev)
        if (IsUsed(t) == used) return t;
    return nullptr;
}

// Free and used lists share ListPrev and ListNext, so a tag has to leave one before it enters the
// other.
void UnfileFreeTag(HEAP *heap, MEM_TAG *tag) {
    if (heap->Kind == HEAP_KIND_TLSF) TlsfRemove(heap, tag);
    else FreeListRemove(heap, tag);
}

// ---- Used list (tag-list order) and tag list ----

void UsedListInsert(HEAP *heap, MEM_TAG *tag) {
    // Needs the tag to be in the tag list already, since its place is found by walking back
    // through Prev. This keeps the used list in tag-list order.
    MEM_TAG *after = NearestLowerTag(tag, true);
    tag->ListPrev = after;
    tag->ListNext = after ? after->ListNext : heap->UseFirstTag;
    if (tag->ListNext) tag->ListNext->ListPrev = tag;
    else heap->UseLastTag = tag;
    if (after) after->ListNext = tag;
    else heap->UseFirstTag = tag;
}

void UsedListRemove(HEAP *heap, MEM_TAG *tag) {
    if (tag->ListPrev) tag->ListPrev->ListNext = tag->ListNext;
    else heap->UseFirstTag = tag->ListNext;
    if (tag->ListNext) tag->ListNext->ListPrev = tag->ListPrev;
    else heap->UseLastTag = tag->ListPrev;
    tag->ListPrev = tag->ListNext = nullptr;
}

// after must not be null. A tag split off from another goes directly behind it, which keeps each
// region's tags in address order.
void TagListInsertAfter(HEAP *heap, MEM_TAG *tag, MEM_TAG *after) {
    tag->Prev = after;
    tag->Next = after->Next;
    if (after->Next) after->Next->Prev = tag;
    else heap->LastTag = tag;
    after->Next = tag;
}

// The removed tag keeps its own Prev and Next; only its neighbours and the heap's ends are
// changed.
void TagListRemove(HEAP *heap, MEM_TAG *tag) {
    if (tag->Prev) tag->Prev->Next = tag->Next;
    else heap->FirstTag = tag->Next;
    if (tag->Next) tag->Next->Prev = tag->Prev;
    else heap->LastTag = tag->Prev;
}

// ---- Carving and releasing ----

void *CarveBottom(HEAP *heap, MEM_TAG *tag, uint8_t *user, unsigned size, uint32_t rounded, const char *file, int line) {
    // Read before the tag is unfiled, which clears ListPrev.
    MEM_TAG *freePlace = tag->ListPrev;  // first fit: where a split-off rest goes in the free list
    UnfileFreeTag(heap, tag);
    tag->Flags |= MEM_TAG_FLAG_USED;
    StampUsedTag(heap, tag, file, line);
    tag->UserSize = size;
    tag->UserAddress = user;
    // The four bytes before the user data hold the distance back to the tag, which
    // GetMemTagOfBlock subtracts. If alignment put the data 256 bytes past the tag, 256 is stored.
    if (!Separate(heap)) *reinterpret_cast<uint32_t *>(user - 4) = static_cast<uint32_t>(user - Bytes(tag));
    UsedListInsert(heap, tag);

    // In-band the next tag starts at least 16 bytes after the data, leaving room for the guard.
    uint8_t *start = BlockStart(tag);
    // Example in-band: data at 0x1040 with 48 rounded bytes ends at 0x1070; adding 31 gives
    // 0x108F, rounded down to 0x1080, so the guard fills 0x1070 to 0x107F.
    uintptr_t next = Separate(heap) ? Address(user) + rounded
                                    : static_cast<uintptr_t>(RoundDown(Address(user) + rounded + 31, 16));
    uintptr_t end = Address(start) + tag->Size;
    // Without the comparison, a next address beyond the block's end would wrap round to a huge
    // rest.
    uint32_t rest = next <= end ? static_cast<uint32_t>(end - next) : 0;
    // A smaller leftover stays inside the block as slack, so Size can exceed what the request
    // needs. ReallocMemory can later grow into that slack.
    if (rest >= MinSplit(heap)) {
        // TakeTagRecord cannot return null here, because CarveBlock has already refused when no
        // record was left.
        MEM_TAG *split = Separate(heap) ? TakeTagRecord(heap) : TagAt(next);
        // The rest takes over the tag's link to an upper neighbour. This is read before the tag
        // itself gets its next flag below, otherwise the rest would claim a neighbour even at the
        // region's end.
        uint8_t flags = static_cast<uint8_t>(MEM_TAG_FLAG_PREV_IN_REGION | (tag->Flags & MEM_TAG_FLAG_NEXT_IN_REGION));
        StampFreeTag(heap, split, flags, rest, tag->UseHeapMem, reinterpret_cast<uint8_t *>(next));
        TagListInsertAfter(heap, split, tag);
        tag->Flags |= MEM_TAG_FLAG_NEXT_IN_REGION;
        if (heap->Kind == HEAP_KIND_TLSF) TlsfInsert(heap, split);
        else FreeListInsertAfter(heap, split, freePlace);
        // Shrinking Size moves the place of the end guard, so the guards are written anew.
        tag->Size = static_cast<uint32_t>(next - Address(start));
        if (!Separate(heap)) WriteGuards(tag);
    } else {
        // With a split one free tag is used up and another appears, so the count changes only when
        // the whole tag is taken.
        heap->FreeTagNum--;
    }
    // Uses the final Size, after any split, so that the sum of both totals stays the same.
    heap->TotalFreeSize -= tag->Size;
    heap->TotalUseSize += tag->Size;
    // With separate records callers hold the tag as the block's name and must pass it back with
    // isTag set.
    return Separate(heap) ? static_cast<void *>(tag) : user;
}

// First fit, top placement: a new used tag in the upper part of the free tag when the lower
// rest is large enough to stay a free tag.
void *CarveTop(HEAP *heap, MEM_TAG *tag, uint8_t *user, unsigned size, uint32_t rounded, uint32_t alignment,
               const char *file, int line) {
    uint8_t *start = BlockStart(tag);
    uintptr_t usedAddress = Separate(heap) ? Address(user)
        : static_cast<uintptr_t>(RoundDown(RoundDown(Address(user) - kMemTagUserOffset, alignment), 16));
    uint32_t lower = static_cast<uint32_t>(usedAddress - Address(start));
    // A lower rest too small for a tag of its own cannot stay free, so CarveBottom takes the tag
    // from its start, with the data still at the address the top search chose.
    if (lower < MinSplit(heap)) return CarveBottom(heap, tag, user, size, rounded, file, line);
    MEM_TAG *used = Separate(heap) ? TakeTagRecord(heap) : TagAt(usedAddress);
    // The used block reaches to the end of the old free tag, so nothing is split off above it.
    uint32_t usedSize = static_cast<uint32_t>(Address(start) + tag->Size - usedAddress);
    uint8_t flags = static_cast<uint8_t>(MEM_TAG_FLAG_PREV_IN_REGION | MEM_TAG_FLAG_USED |
                                         (tag->Flags & MEM_TAG_FLAG_NEXT_IN_REGION));
    // Clears the new tag and sets its size, region and guards; StampUsedTag then replaces the name
    // and keeps the used flag already passed in.
    StampFreeTag(heap, used, flags, usedSize, tag->UseHeapMem, reinterpret_cast<uint8_t *>(usedAddress));
    StampUsedTag(heap, used, file, line);
    used->UserSize = size;
    used->UserAddress = user;
    if (!Separate(heap)) *reinterpret_cast<uint32_t *>(user - 4) = static_cast<uint32_t>(user - Bytes(used));
    // Must precede UsedListInsert, which looks for its place through the tag list.
    TagListInsertAfter(heap, used, tag);
    UsedListInsert(heap, used);
    // The lower part stays the same free tag at the same place in the free list and only shrinks,
    // so neither the list nor FreeTagNum changes. In-band its end guard moves and is rewritten.
    tag->Size = lower;
    tag->Flags |= MEM_TAG_FLAG_NEXT_IN_REGION;
    if (!Separate(heap)) WriteGuards(tag);
    heap->TotalFreeSize -= used->Size;
    heap->TotalUseSize += used->Size;
    return Separate(heap) ? static_cast<void *>(used) : user;
}

void *CarveBlock(HEAP *heap, MEM_TAG *tag, uint8_t *user, unsigned size, uint32_t rounded, uint32_t alignment,
                 int fromTop, const char *file, int line) {
    if (Separate(heap) && !heap->SepTagUnused) return nullptr;  // a split or top placement may need one
    heap->UseTagNum++;
    tag->UseHeapMem->UseMemTagCount++;
    // Top placement is for first fit only: it shrinks a free tag without refiling it, which would
    // leave a TLSF tag in the wrong class.
    if (fromTop && heap->Kind == HEAP_KIND_FIRST_FIT)
        return CarveTop(heap, tag, user, size, rounded, alignment, file, line);
    return CarveBottom(heap, tag, user, size, rounded, file, line);
}

// Merges a tag's upper neighbour into it (the neighbour is free and already unfiled).
void AbsorbNext(HEAP *heap, MEM_TAG *tag) {
    MEM_TAG *next = tag->Next;
    // In-band the enlarged tag ends where the neighbour ended, so the neighbour's end guard now
    // serves as its own and no guard has to be written.
    tag->Size += next->Size;
    // The merged tag has an upper neighbour only if the absorbed one had.
    tag->Flags = static_cast<uint8_t>((tag->Flags & ~MEM_TAG_FLAG_NEXT_IN_REGION) | (next->Flags & MEM_TAG_FLAG_NEXT_IN_REGION));
    TagListRemove(heap, next);
    if (Separate(heap)) ReturnTagRecord(heap, next);
    heap->FreeTagNum--;
}

int SubHeapMemoryLocked(HEAP *heap, void *address);

// Makes a used tag free again and merges it. keepPlace is for ReallocMemory: the tag is then not
// merged downwards and its region is not given back, so the block keeps its address and can be
// carved again at once.
void ReleaseBlock(HEAP *heap, MEM_TAG *tag, int keepPlace) {
    HEAP_MEM_INFO *region = tag->UseHeapMem;
    heap->UseTagNum--;
    region->UseMemTagCount--;
    heap->FreeTagNum++;
    // The totals are moved before merging, while Size still covers this block alone.
    heap->TotalUseSize -= tag->Size;
    heap->TotalFreeSize += tag->Size;
    tag->Flags &= ~MEM_TAG_FLAG_USED;
    UsedListRemove(heap, tag);

    bool mergedPrev = false, mergedNext = false;
    // The region flag is tested first: tags of different regions also follow each other in the tag
    // list but must not be merged. In a first-fit heap the lower tag keeps its list entry; in a
    // TLSF heap it leaves its class, because its size is about to change.
    if (!keepPlace && (tag->Flags & MEM_TAG_FLAG_PREV_IN_REGION) && !IsUsed(tag->Prev)) {
        MEM_TAG *prev = tag->Prev;
        if (heap->Kind == HEAP_KIND_TLSF) TlsfRemove(heap, prev);
        AbsorbNext(heap, prev);
        tag = prev;
        mergedPrev = true;
    }
    // Three cases for the upper neighbour: TLSF takes it out of its class; after a downward merge
    // its first-fit entry is surplus, since the lower tag already has one; otherwise this tag
    // takes over that entry.
    if ((tag->Flags & MEM_TAG_FLAG_NEXT_IN_REGION) && !IsUsed(tag->Next)) {
        MEM_TAG *next = tag->Next;
        if (heap->Kind == HEAP_KIND_TLSF) TlsfRemove(heap, next);
        else if (mergedPrev) FreeListRemove(heap, next);
        else FreeListReplace(heap, next, tag);
        AbsorbNext(heap, tag);
        mergedNext = true;
    }
    // A TLSF tag is filed only now, with its merged size. A first-fit tag needs an entry of its
    // own only when neither merge gave it one.
    if (heap->Kind == HEAP_KIND_TLSF) TlsfInsert(heap, tag);
    else if (!mergedPrev && !mergedNext) FreeListInsertAfter(heap, tag, NearestLowerTag(tag, false));

    // With no used block left, merging has left one free tag over the whole region, as
    // SubHeapMemoryLocked demands. Regions supplied by the caller stay in the heap. tag and region
    // may be gone after this call.
    if (!keepPlace && region->UseMemTagCount == 0 && (region->Flags & HEAP_MEM_FLAG_OBTAINED))
        SubHeapMemoryLocked(heap, region->RawAddress);
}

// ---- Placement ----

struct PLACEMENT {
    // Null when nothing fits.
    MEM_TAG *Tag;
    uint8_t *User;
};

PLACEMENT FindTlsf(HEAP *heap, uint32_t rounded, uint32_t alignment) {
    uint32_t overhead = Separate(heap) ? 0 : kMemTagMinFreeSize;
    // Adds the in-band overhead and the most that aligning the data can waste. With separate
    // records, 64 bytes at alignment 16 give 64 + 32 - 1 = 95, rounded down to 80; the search then
    // begins at the class after that of 80, whose smallest size is 82.
    uint64_t classSize = RoundDown(static_cast<uint64_t>(rounded) + overhead + 2ull * alignment - 1, alignment);
    if (classSize > kMaxRequest) return {nullptr, nullptr};
    int fli, sli;
    TlsfNextClassOf(static_cast<uint32_t>(classSize), &fli, &sli);
    // Any tag from the next class up is large enough, so the first one found is taken without
    // walking a list.
    MEM_TAG *tag = TlsfFindFrom(heap, fli, sli);
    if (!tag) return {nullptr, nullptr};
    uint64_t user = RoundUp(Address(BlockStart(tag)) + HeadRoom(heap), alignment);
    uint64_t end = Address(BlockStart(tag)) + static_cast<uint64_t>(tag->Size);
    // By the choice of class the tag must fit. If it does not, the class lists and the tag sizes
    // disagree, and the program is stopped.
    if (user > end || end - user < static_cast<uint64_t>(rounded) + TailGuard(heap)) {
        LogFormatUtf16(Separate(heap) ? L"TLSF カテゴリ構造エラー 1  MemTag->Size %d" : L"TLSF カテゴリ構造エラー 2  MemTag->Size %d",
                       static_cast<int>(tag->Size));
        Stop();
    }
    return {tag, reinterpret_cast<uint8_t *>(static_cast<uintptr_t>(user))};
}

PLACEMENT FindFirstFitBottom(HEAP *heap, uint32_t rounded, uint32_t alignment) {
    for (MEM_TAG *tag = heap->FreeFirstTag; tag; tag = tag->ListNext) {
        uint64_t start = Address(BlockStart(tag));
        uint64_t user = RoundUp(start + HeadRoom(heap), alignment);
        uint64_t roomEnd = start + static_cast<uint64_t>(tag->Size) - TailGuard(heap);
        // user <= roomEnd comes first because the subtraction is unsigned and would wrap when
        // aligning has moved the data past the room.
        if (user <= roomEnd && RoundDown(roomEnd - user, alignment) >= rounded)
            return {tag, reinterpret_cast<uint8_t *>(static_cast<uintptr_t>(user))};
    }
    return {nullptr, nullptr};
}

PLACEMENT FindFirstFitTop(HEAP *heap, uint32_t rounded, uint32_t alignment) {
    for (MEM_TAG *tag = heap->FreeLastTag; tag; tag = tag->ListPrev) {
        // Skipping tags that are too small also keeps the subtraction in the next step from going
        // below the tag's start.
        if (static_cast<uint64_t>(tag->Size) < static_cast<uint64_t>(rounded) + HeadRoom(heap) + TailGuard(heap)) continue;
        uint64_t start = Address(BlockStart(tag));
        // Puts the data as high as the alignment allows. With separate records, a tag at 0x1010 of
        // size 0x100 ends at 0x1110; 64 bytes at alignment 64 start at 0x10D0 rounded down, which
        // is 0x10C0.
        uint64_t user = RoundDown(start + static_cast<uint64_t>(tag->Size) - rounded - TailGuard(heap), alignment);
        // Rounding down may have moved the data into the space the tag needs; such a tag is passed
        // over.
        if (user >= start + HeadRoom(heap))
            return {tag, reinterpret_cast<uint8_t *>(static_cast<uintptr_t>(user))};
    }
    return {nullptr, nullptr};
}

uint32_t EffectiveAlignment(HEAP *heap, unsigned alignment) {
    // 0 selects the heap's own alignment; values below 16 are raised to 16.
    if (alignment == 0) return heap->Aligned;
    return alignment < 16 ? 16 : alignment;
}

// Places a block without growing the heap; null when nothing fits.
void *PlaceBlock(HEAP *heap, unsigned size, uint32_t rounded, uint32_t alignment, int fromTop, const char *file,
                 int line) {
    PLACEMENT place;
    if (heap->Kind == HEAP_KIND_TLSF) {
        place = FindTlsf(heap, rounded, alignment);
        // TLSF heaps have no top placement, so the caller's wish is dropped.
        fromTop = 0;
    } else {
        place = fromTop ? FindFirstFitTop(heap, rounded, alignment) : FindFirstFitBottom(heap, rounded, alignment);
    }
    if (!place.Tag) return nullptr;
    return CarveBlock(heap, place.Tag, place.User, size, rounded, alignment, fromTop, file, line);
}

int AddHeapMemoryLocked(HEAP *heap, void *address, unsigned size);

// Adds a region large enough for the request, then places the block in it once.
void *GrowHeap(HEAP *heap, unsigned size, uint32_t rounded, uint32_t alignment, int fromTop, const char *file,
               int line) {
    if (!heap->AutoGrow) return nullptr;
    uint64_t grow = rounded;
    if (heap->Kind == HEAP_KIND_TLSF) {
        int nextFli, nextSli;
        // FindTlsf takes no tag from the request's own class, so the new region must be large
        // enough to be filed in a higher one.
        TlsfNextClassOf(rounded, &nextFli, &nextSli);
        for (;;) {
            // Adds one percent or 1 MiB, whichever is more. A request of 300,000,000 is in class
            // (28, 3); one round makes it 303,000,000, which is in (28, 4), and the loop ends.
            grow += grow / 100 > kGrowStep ? grow / 100 : kGrowStep;
            if (grow > kMaxRequest) return nullptr;
            int fli, sli;
            TlsfClassOf(static_cast<uint32_t>(grow), &fli, &sli);
            if (fli > nextFli || (fli == nextFli && sli >= nextSli)) break;
        }
        // Room for the region record, the tag and the guards on top of the class size.
        grow += 2 * kMemTagMinFreeSize + 2ull * alignment;
    }
    // The heap's region size comes on top of the request, so an automatic region usually has space
    // left for later blocks.
    uint64_t request = grow + heap->RegionSize;
    if (request > 0xFFFFFFF0u) return nullptr;
    if (AddHeapMemoryLocked(heap, nullptr, static_cast<unsigned>(request)) != 0) return nullptr;
    return PlaceBlock(heap, size, rounded, alignment, fromTop, file, line);
}

// ---- Regions ----

HEAP_MEM_INFO *RegionAt(void *rawAddress) {
    // An in-band region record stands at the region's first multiple of 16, where
    // AddHeapMemoryLocked puts it, so the raw address is enough to find it.
    return reinterpret_cast<HEAP_MEM_INFO *>(static_cast<uintptr_t>(RoundUp(Address(rawAddress), 16)));
}

// With an address it takes in the caller's memory; with null it obtains a region of at least size
// bytes through the page callbacks, which needs AutoGrow. The region starts out as one free tag.
// Returns 0, or -1 with the heap's lists and counters as they were.
int AddHeapMemoryLocked(HEAP *heap, void *address, unsigned size) {
    PAGE_MEMORY_INFO pageInfo = {};
    uint32_t flags = 0;
    if (address) {
        if (size == 0) return -1;
        uint64_t start = RoundUp(Address(address), 16);
        uint64_t end = RoundDown(Address(address) + static_cast<uint64_t>(size), 16);
        // Signed, because in a tiny piece of memory the rounded end can lie below the rounded
        // start.
        int64_t usable = static_cast<int64_t>(end) - static_cast<int64_t>(start);
        if (!Separate(heap) && usable < static_cast<int64_t>(kHeapMinRegionSize)) {
            LogFormatUtf16(L"ヒープのサイズ( %dbyte )が小さすぎます、最低でも %dbyte 必要です", static_cast<int>(usable),
                           static_cast<int>(kHeapMinRegionSize));
            return -1;
        }
    } else {
        if (!heap->AutoGrow || !heap->PageAlloc) return -1;
        uint64_t wanted = size > heap->RegionSize ? size : heap->RegionSize;
        // Leaves at least 16 bytes more than wanted, since aligning the start can cost up to 15:
        // 1000 becomes 1031 rounded down, 1024.
        uint64_t request = RoundDown(wanted + 31, 16);
        if (!Separate(heap) && request < kHeapMinRegionSize) {
            LogFormatUtf16(L"ヒープの自動確保サイズ( %dbyte )が小さすぎます、最低でも %dbyte 必要です", static_cast<int>(request),
                           static_cast<int>(kHeapMinRegionSize));
            return -1;
        }
        if (request > 0xFFFFFFF0u || heap->PageAlloc(heap->CallbackParameter, &pageInfo, static_cast<uint32_t>(request)) < 0) {
            LogFormatUtf16(L"ヒープ用メモリの確保に失敗しました");
            return -1;
        }
        // From here on the address and size reported by the callbacks count, not the request.
        address = heap->PageAddress(heap->CallbackParameter, &pageInfo);
        size = heap->PageSize(heap->CallbackParameter, &pageInfo);
        flags = HEAP_MEM_FLAG_OBTAINED;
    }
    uint64_t rawEnd = Address(address) + static_cast<uint64_t>(size);
    uint8_t *start = reinterpret_cast<uint8_t *>(static_cast<uintptr_t>(RoundUp(Address(address), 16)));
    // In-band the region record takes the front of the memory and the first tag follows it; with
    // separate records the whole aligned range is data.
    uint8_t *dataAddress = Separate(heap) ? start : start + RoundUp(sizeof(HEAP_MEM_INFO), 16);
    uint64_t dataEnd = RoundDown(rawEnd, 16);
    // Set to 0 when nothing is left behind the record; the subtraction would wrap otherwise.
    uint32_t dataSize = dataEnd > Address(dataAddress) ? static_cast<uint32_t>(dataEnd - Address(dataAddress)) : 0;
    HEAP_MEM_INFO *region = nullptr;
    MEM_TAG *tag = nullptr;
    if (Separate(heap)) {
        region = TakeRegionRecord(heap);
        tag = region ? TakeTagRecord(heap) : nullptr;
    } else {
        region = reinterpret_cast<HEAP_MEM_INFO *>(start);
        tag = reinterpret_cast<MEM_TAG *>(dataAddress);
    }
    if (!region || !tag || dataSize < 16) {
        // No record left, or no room for a block: nothing of the region is kept.
        if (Separate(heap) && tag) ReturnTagRecord(heap, tag);
        if (Separate(heap) && region) ReturnRegionRecord(heap, region);
        if (flags & HEAP_MEM_FLAG_OBTAINED) heap->PageFree(heap->CallbackParameter, &pageInfo);
        return -1;
    }
    FillBytes(region, 0, sizeof(HEAP_MEM_INFO));
    region->RawAddress = Bytes(address);
    region->RawSize = size;
    region->AlignedAddress = start;
    region->AlignedSize = static_cast<uint32_t>(dataEnd - Address(start));
    region->DataAddress = dataAddress;
    region->DataSize = dataSize;
    region->Flags = flags;
    region->PageInfo = pageInfo;
    // New regions go to the front, and so does their first tag below, so the region list and the
    // tag list run in the same order.
    region->Next = heap->FirstHeapMem;
    if (region->Next) region->Next->Prev = region;
    heap->FirstHeapMem = region;

    // Flags are 0: the tag has no neighbour in its region, so it is not merged with another region
    // even if their memory touches.
    StampFreeTag(heap, tag, 0, region->DataSize, region, dataAddress);
    // Stays valid while the region lives, because splits and merges leave the lowest tag in place.
    region->FirstTag = tag;
    tag->Prev = nullptr;
    tag->Next = heap->FirstTag;
    if (tag->Next) tag->Next->Prev = tag;
    else heap->LastTag = tag;
    heap->FirstTag = tag;
    heap->FreeTagNum++;
    heap->TotalFreeSize += tag->Size;
    if (heap->Kind == HEAP_KIND_TLSF) TlsfInsert(heap, tag);
    else FreeListInsertAfter(heap, tag, nullptr);
    return 0;
}

// In-band the record is computed straight from the address, so the address must be the one the
// region was added with. With separate records it is searched for, and an unknown address stops
// the program.
HEAP_MEM_INFO *FindRegion(HEAP *heap, void *address) {
    if (!Separate(heap)) return RegionAt(address);
    for (HEAP_MEM_INFO *region = heap->FirstHeapMem; region; region = region->Next)
        if (region->RawAddress == address) return region;
    LogFormatUtf16(L"SubHeapMemory Error : 指定されたメモリアドレスを持つヒープメモリが見つかりません  HeapAddress:0x%016llx",
                   static_cast<unsigned long long>(Address(address)));
    Stop();
}

// Takes a region out of the heap. It must be wholly free, as one single tag; the tests for that
// come before the first change and stop the program when they fail.
int SubHeapMemoryLocked(HEAP *heap, void *address) {
    HEAP_MEM_INFO *region = FindRegion(heap, address);
    MEM_TAG *tag = region->FirstTag;
    if (region->UseMemTagCount != 0) {
        LogFormatUtf16(L"SubHeapMemory Error : 使用しているメモリタグがある状態でヒープメモリを外そうとしました  HeapMemInfo->UseMemTagCount:%d",
                       region->UseMemTagCount);
        Stop();
    }
    if (IsUsed(tag)) {
        LogFormatUtf16(L"SubHeapMemory Error : ヒープメモリを使用している先頭タグが使用メモリタグでした");
        LogDumpLine(tag);
        Stop();
    }
    if (tag->UseHeapMem != region) {
        LogFormatUtf16(L"SubHeapMemory Error : ヒープメモリを使用している先頭タグが使用しているヒープメモリ情報と一致しません MemTag->UseHeapMem:0x%016llx  HeapMemInfo:0x%016llx",
                       static_cast<unsigned long long>(Address(tag->UseHeapMem)),
                       static_cast<unsigned long long>(Address(region)));
        LogDumpLine(tag);
        Stop();
    }
    if (tag->Flags & (MEM_TAG_FLAG_NEXT_IN_REGION | MEM_TAG_FLAG_PREV_IN_REGION)) {
        LogFormatUtf16(L"SubHeapMemory Error : ヒープメモリを使用している使用メモリタグが二つ以上あります");
        LogDumpLine(tag);
        Stop();
    }
    heap->FreeTagNum--;
    heap->TotalFreeSize -= tag->Size;
    TagListRemove(heap, tag);
    UnfileFreeTag(heap, tag);
    if (region->Prev) region->Prev->Next = region->Next;
    else heap->FirstHeapMem = region->Next;
    if (region->Next) region->Next->Prev = region->Prev;
    // Copied out first: ReturnRegionRecord zeroes the record, and an in-band record lies inside
    // the very memory that PageFree gives back.
    PAGE_MEMORY_INFO pageInfo = region->PageInfo;
    bool obtained = (region->Flags & HEAP_MEM_FLAG_OBTAINED) != 0;
    if (Separate(heap)) {
        ReturnTagRecord(heap, tag);
        ReturnRegionRecord(heap, region);
    }
    if (obtained) heap->PageFree(heap->CallbackParameter, &pageInfo);
    return 0;
}

// The tag of a block argument; a wrong magic is logged with the caller's name and stops.
MEM_TAG *CheckedTag(void *block, int isTag, const wchar_t *magicMessage) {
    // isTag tells whether block is a tag or user data. The magic is compared before callers use
    // any other field of the tag.
    MEM_TAG *tag = isTag ? static_cast<MEM_TAG *>(block) : GetMemTagOfBlock(block);
    if (!HasMagic(tag)) {
        LogFormatUtf16(magicMessage);
        Stop();
    }
    return tag;
}

}  // namespace

MEM_TAG *GetMemTagOfBlock(void *block) {
    // Works only for in-band blocks, where CarveBottom and CarveTop stored the distance in front
    // of the data.
    uint8_t *user = static_cast<uint8_t *>(block);
    return reinterpret_cast<MEM_TAG *>(user - *reinterpret_cast<const uint32_t *>(user - 4));
}

int InitHeap(HEAP *heap, int kind, int alignment, int autoGrow, unsigned regionSize, void *callbackParameter,
             HEAP_PAGE_ALLOC_FN pageAlloc, HEAP_PAGE_ADDRESS_FN pageAddress, HEAP_PAGE_SIZE_FN pageSize,
             HEAP_PAGE_FREE_FN pageFree, void *firstAddress, unsigned firstSize, int useSeparateInfo,
             int tagCount, MEM_TAG *tagArray, int regionCount, HEAP_MEM_INFO *regionArray) {
    if (kind != HEAP_KIND_FIRST_FIT && kind != HEAP_KIND_TLSF) return -1;
    // 0 is allowed and means 16. Other values must be multiples of 16 but need not be powers of
    // two.
    if (alignment < 0 || alignment % 16 != 0) return -1;
    if (useSeparateInfo && (tagCount <= 0 || regionCount <= 0 || !tagArray || !regionArray)) return -1;
    FillBytes(heap, 0, sizeof(HEAP));
    if (useSeparateInfo) {
        heap->UseSeparateInfo = 1;
        FillBytes(tagArray, 0, tagCount * static_cast<int>(sizeof(MEM_TAG)));
        FillBytes(regionArray, 0, regionCount * static_cast<int>(sizeof(HEAP_MEM_INFO)));
        // Chains all records as unused. The last one's link is null from the zeroing above and
        // ends the chain.
        for (int i = 0; i + 1 < tagCount; i++) tagArray[i].ListNext = &tagArray[i + 1];
        for (int i = 0; i + 1 < regionCount; i++) regionArray[i].Next = &regionArray[i + 1];
        heap->SepTagArrayLength = tagCount;
        heap->SepTagArray = tagArray;
        heap->SepTagUnused = tagArray;
        heap->SepHeapMemArrayLength = regionCount;
        heap->SepHeapMemArray = regionArray;
        heap->SepHeapMemUnused = regionArray;
    }
    WinInitCriticalSection(&heap->Lock);
    heap->AutoGrow = autoGrow;
    heap->RegionSize = regionSize;
    heap->CallbackParameter = callbackParameter;
    heap->PageAlloc = pageAlloc;
    heap->PageAddress = pageAddress;
    heap->PageSize = pageSize;
    heap->PageFree = pageFree;
    heap->Kind = kind;
    heap->Aligned = alignment == 0 ? 16 : static_cast<uint32_t>(alignment);
    // Comes last because AddHeapMemory takes the lock and reads the kind and the record lists. If
    // it fails the heap is zeroed again and must not be used. Without first memory the heap starts
    // empty and relies on AutoGrow or a later AddHeapMemory.
    if (firstAddress && firstSize && AddHeapMemory(heap, firstAddress, firstSize) != 0) {
        WinDeleteCriticalSection(&heap->Lock);
        FillBytes(heap, 0, sizeof(HEAP));
        return -1;
    }
    return 0;
}

int AddHeapMemory(HEAP *heap, void *address, unsigned size) {
    HEAP_LOCK(heap);
    int result = AddHeapMemoryLocked(heap, address, size);
    HEAP_UNLOCK(heap);
    return result;
}

int SubHeapMemory(HEAP *heap, void *address) {
    HEAP_LOCK(heap);
    int result = SubHeapMemoryLocked(heap, address);
    HEAP_UNLOCK(heap);
    return result;
}

// Returns user data, or the tag with separate records. Null means size 0, a size or alignment
// beyond the limits, or no room even after growing.
void *AllocMemory(HEAP *heap, unsigned size, unsigned alignment, int fromTop, const char *file, int line) {
    if (size == 0) return nullptr;
    uint32_t align = EffectiveAlignment(heap, alignment);
    // Sizes are handled as multiples of the alignment, but the tag remembers the size asked for:
    // 100 bytes at alignment 16 take 112.
    uint64_t rounded = RoundUp(size, align);
    if (rounded > kMaxRequest || align > kMaxRequest / 4) return nullptr;
    HEAP_LOCK(heap);
    void *block = PlaceBlock(heap, size, static_cast<uint32_t>(rounded), align, fromTop, file, line);
    if (!block) block = GrowHeap(heap, size, static_cast<uint32_t>(rounded), align, fromTop, file, line);
    HEAP_UNLOCK(heap);
    return block;
}

// Null is accepted and does nothing. A wrong magic, a broken guard or a block that is already free
// is logged and stops the program. For separate records pass the tag with isTag set.
int FreeMemory(void *block, int isTag) {
    if (!block) return 0;
    MEM_TAG *tag = CheckedTag(block, isTag,
        L"FreeMemory Error : メモリタグの MagicID が不正です、誤ったメモリアドレスが渡されたか、メモリが破壊されています");
    HEAP *heap = tag->Heap;
    HEAP_LOCK(heap);
    if (!Separate(heap) && !GuardsIntact(tag)) {
        LogFormatUtf16(L"FreeMemory Error : デバッグ領域の破壊を確認しました、メモリの不正なアクセスが発生したことが考えられます");
        LogDumpLine(tag);
        Stop();
    }
    if (!IsUsed(tag)) {
        LogFormatUtf16(L"FreeMemory Error : 解放済みのメモリに対して再度解放しようとしました");
        LogDumpLine(tag);
        Stop();
    }
    // The tag may vanish here together with its region, so only heap is used afterwards.
    ReleaseBlock(heap, tag, 0);
    HEAP_UNLOCK(heap);
    return 0;
}

unsigned GetAllocSize(void *block, int isTag) {
    MEM_TAG *tag = CheckedTag(block, isTag,
        L"GetAllocSize Error : メモリタグの MagicID が不正です、誤ったメモリアドレスが渡されたか、メモリが破壊されています");
    if (!IsUsed(tag)) {
        LogFormatUtf16(L"GetAllocSize Error : 解放済みのメモリに対して確保メモリサイズの取得を行おうとしました");
        LogDumpLine(tag);
        Stop();
    }
    // The size last asked for, without rounding or slack.
    return tag->UserSize;
}

// Changes a block's size, in place if possible, else by allocating, copying and freeing. Unlike
// C's realloc, a null block yields null instead of a new block, and a new size of 0 yields null
// while the block stays allocated.
void *ReallocMemory(void *block, int isTag, unsigned newSize, unsigned alignment, const char *file, int line) {
    if (!block) return nullptr;
    MEM_TAG *tag = CheckedTag(block, isTag,
        L"ReallocMemory Error : メモリタグの MagicID が不正です、誤ったメモリアドレスが渡されたか、メモリが破壊されています");
    HEAP *heap = tag->Heap;
    HEAP_LOCK(heap);
    if (newSize == 0) {
        HEAP_UNLOCK(heap);
        return nullptr;
    }
    if (!Separate(heap) && !GuardsIntact(tag)) {
        LogFormatUtf16(L"ReallocMemory Error : デバッグ領域の破壊を確認しました、メモリの不正なアクセスが発生したことが考えられます");
        LogDumpLine(tag);
        Stop();
    }
    if (!IsUsed(tag)) {
        LogFormatUtf16(L"ReallocMemory Error : 解放済みのメモリに対して再確保をしようとしました");
        LogDumpLine(tag);
        Stop();
    }
    // Same size: only file, line, ID and time are renewed. The alignment argument is not looked
    // at.
    if (newSize == tag->UserSize) {
        StampUsedTag(heap, tag, file, line);
        HEAP_UNLOCK(heap);
        return Separate(heap) ? static_cast<void *>(tag) : tag->UserAddress;
    }
    uint32_t align = EffectiveAlignment(heap, alignment);
    uint64_t rounded = RoundUp(newSize, align);
    uint8_t *user = tag->UserAddress;
    // Bytes from the data to the end of the block without the guard, so slack from an earlier
    // carve counts as room.
    uint64_t room = Address(BlockStart(tag)) + tag->Size - TailGuard(heap) - Address(user);
    bool aligned = Address(user) % align == 0;
    bool nextFree = (tag->Flags & MEM_TAG_FLAG_NEXT_IN_REGION) && !IsUsed(tag->Next);
    // With separate records the carve needs a spare record; merging the free neighbour frees one.
    bool recordReady = !Separate(heap) || heap->SepTagUnused || nextFree;
    // In place needs the present address to suit the new alignment and enough room, alone or with
    // the free neighbour. Growing to 100 at alignment 16 needs 112: a room of 64 is too small, but
    // a free neighbour of 64 bytes makes it 128.
    if (rounded <= kMaxRequest && aligned && recordReady &&
        (RoundDown(room, align) >= rounded || (nextFree && RoundDown(room + tag->Next->Size, align) >= rounded))) {
        // Frees and carves again at the same user address. The contents survive, because merging
        // upwards writes nothing into the data and a split-off rest begins behind the rounded
        // size.
        ReleaseBlock(heap, tag, 1);
        void *same = CarveBlock(heap, tag, user, newSize, static_cast<uint32_t>(rounded), align, 0, file, line);
        HEAP_UNLOCK(heap);
        return same;
    }
    uint32_t oldSize = tag->UserSize;
    // AllocMemory and FreeMemory take the heap's lock again, so it must allow nested locking by
    // its owner. If no block is found, the old one stays valid.
    void *moved = AllocMemory(heap, newSize, alignment, 0, file, line);
    if (!moved) {
        HEAP_UNLOCK(heap);
        return nullptr;
    }
    void *movedUser = Separate(heap) ? static_cast<MEM_TAG *>(moved)->UserAddress : moved;
    // Copies no more than both blocks hold, and before the old block is freed, since its region
    // may go with it.
    CopyBytes(movedUser, user, static_cast<int>(oldSize < newSize ? oldSize : newSize));
    if (Separate(heap)) FreeMemory(tag, 1);
    else FreeMemory(user, 0);
    HEAP_UNLOCK(heap);
    return moved;
}

int DumpHeap(HEAP *heap) {
    HEAP_LOCK(heap);
    for (MEM_TAG *tag = heap->UseFirstTag; tag; tag = tag->ListNext) DumpHeapTag(tag, 1);
    HEAP_UNLOCK(heap);
    return 0;
}

void DumpHeapTag(void *block, int isTag) {
    const MEM_TAG *tag = isTag ? static_cast<MEM_TAG *>(block) : GetMemTagOfBlock(block);
    char line[512];
    // The 18 bytes of the name field and a closing zero.
    char file[19];
    CopyBytes(file, tag->File, 18);
    file[18] = '\0';
    FormatNarrowString(line, static_cast<int>(sizeof(line)),
        "\tsize:%10d(%10.3fkb)  user size:%10d(%10.3fkb)  time:%05d  file:%-26s  line:%-6d  ID:%-5d  addr:%08x",
        static_cast<int>(tag->Size), static_cast<double>(static_cast<float>(tag->Size) * (1.0f / 1024)),
        static_cast<int>(tag->UserSize), static_cast<double>(static_cast<float>(tag->UserSize) * (1.0f / 1024)),
        static_cast<int>(tag->Time), file, static_cast<int>(TagLine(tag)), static_cast<int>(tag->ID),
        static_cast<unsigned>(Address(tag->UserAddress)));
    int length = static_cast<int>(std::strlen(line));
    // Leaves space for the data part: 400 + 8 for its heading + 16 * 3 for the bytes + 2 for the
    // ending make 458 of 512.
    if (length > 400) length = 400;
    FormatNarrowString(line + length, static_cast<int>(sizeof(line)) - length, "  data:[");
    length += static_cast<int>(std::strlen(line + length));
    uint32_t count = tag->UserSize < 16 ? tag->UserSize : 16;
    for (uint32_t i = 0; i < count; i++) {
        FormatNarrowString(line + length, static_cast<int>(sizeof(line)) - length, "%02x ", tag->UserAddress[i]);
        length += static_cast<int>(std::strlen(line + length));
    }
    // With no data bytes there is no blank to overwrite, and stepping back would eat the opening
    // bracket.
    if (count > 0) length--;  // the closing bracket goes over the last blank
    FormatNarrowString(line + length, static_cast<int>(sizeof(line)) - length, "]\n");
    LogTextCp932(line);
}

int SetHeapTimeStamp(HEAP *heap, int value) {
    // Kept in 16 bits, so 70000 becomes 4464. Tags stamped from now on carry it; existing ones
    // keep theirs until stamped again.
    heap->TimeStamp = static_cast<uint16_t>(value);
    return 0;
}

// Gives all callback regions back, whether or not blocks are still in use, so every block of the
// heap becomes invalid. Memory supplied by the caller is left to the caller.
int TerminateHeap(HEAP *heap) {
    HEAP_LOCK(heap);
    HEAP_MEM_INFO *region = heap->FirstHeapMem;
    while (region) {
        // Read before PageFree, because an in-band record is part of the memory being given back.
        HEAP_MEM_INFO *next = region->Next;
        if (region->Flags & HEAP_MEM_FLAG_OBTAINED) {
            PAGE_MEMORY_INFO pageInfo = region->PageInfo;
            heap->PageFree(heap->CallbackParameter, &pageInfo);
        }
        region = next;
    }
    HEAP_UNLOCK(heap);
    WinDeleteCriticalSection(&heap->Lock);
    FillBytes(heap, 0, sizeof(HEAP));
    return 0;
}

// ---- Consistency check ----

namespace {

unsigned long long Hex64(const void *pointer) { return static_cast<unsigned long long>(Address(pointer)); }

// Each check logs its finding and returns false at the first one.
bool Fail(const wchar_t *message, const MEM_TAG *tag = nullptr) {
    // The result is constantly false so that a check can log and return in one statement.
    LogFormatUtf16(message);
    if (tag) LogDumpLine(tag);
    return false;
}

bool CheckTagPlaces(HEAP *heap) {
    for (MEM_TAG *tag = heap->FirstTag; tag; tag = tag->Next) {
        // Tested first and reported without a dump, since the fields of a tag without its magic
        // say nothing reliable.
        if (!HasMagic(tag))
            return Fail(L"HeapErrorCheck Error : メモリタグの MagicID が不正です、誤ったメモリアドレスが渡されたか、メモリが破壊されています");
        const HEAP_MEM_INFO *region = tag->UseHeapMem;
        uint8_t *start = BlockStart(tag);
        if (start < region->DataAddress || start >= region->DataAddress + region->DataSize)
            return Fail(Separate(heap) ? L"HeapErrorCheck Error : メモリタグが確保したヒープメモリの範囲にありません  Heap->UseSeparateInfo = TRUE"
                                       : L"HeapErrorCheck Error : メモリタグが確保したヒープメモリの範囲にありません  Heap->UseSeparateInfo = FALSE",
                        tag);
        if (!Separate(heap) && !GuardsIntact(tag))
            return Fail(L"HeapErrorCheck Error : デバッグ領域の破壊を確認しました、メモリの不正なアクセスが発生したことが考えられます", tag);
    }
    for (MEM_TAG *tag = heap->FirstTag; tag; tag = tag->Next)
        if (Address(BlockStart(tag)) % 16 != 0)
            return Fail(Separate(heap) ? L"HeapErrorCheck Error : メモリタグのアラインが不正です  Heap->UseSeparateInfo = TRUE"
                                       : L"HeapErrorCheck Error : メモリタグのアラインが不正です  Heap->UseSeparateInfo = FALSE",
                        tag);
    return true;
}

// Compares three independent sums: the sizes of all tags, the data sizes of all regions and the
// heap's two running totals. Each byte of region data must belong to exactly one tag.
bool CheckTotals(HEAP *heap) {
    long long totalSize = 0, totalSize2 = 0;
    for (MEM_TAG *tag = heap->FirstTag; tag; tag = tag->Next) totalSize += tag->Size;
    for (HEAP_MEM_INFO *region = heap->FirstHeapMem; region; region = region->Next) totalSize2 += region->DataSize;
    long long sum = heap->TotalUseSize + heap->TotalFreeSize;
    if (totalSize != sum) {
        LogFormatUtf16(L"HeapErrorCheck Error : 総メモリサイズが一致しません  TotalSize:%lld   ( Heap->TotalUseSize + Heap->TotalFreeSize ):%lld",
                       totalSize, sum);
        return false;
    }
    if (totalSize != totalSize2) {
        LogFormatUtf16(L"HeapErrorCheck Error : 総メモリサイズが一致しません  TotalSize:%lld   TotalSize2:%lld", totalSize, totalSize2);
        return false;
    }
    return true;
}

bool CheckLinks(HEAP *heap) {
    bool separate = Separate(heap);
    for (MEM_TAG *tag = heap->FirstTag; tag; tag = tag->Next) {
        uint8_t *start = BlockStart(tag);
        // A flagged neighbour must end exactly where this tag starts; a missing one counts as a
        // mismatch, because prevEnd is then null.
        if (tag->Flags & MEM_TAG_FLAG_PREV_IN_REGION) {
            uint8_t *prevEnd = tag->Prev ? BlockStart(tag->Prev) + tag->Prev->Size : nullptr;
            if (prevEnd != start) {
                LogFormatUtf16(separate ? L"HeapErrorCheck Error : メモリタグの連結情報が不正です  ( MemTag->Prev->AllocAddress + MemTag->Prev->Size ):0x%016llx  MemTag->AllocAddress:0x%016llx"
                                        : L"HeapErrorCheck Error : メモリタグの連結情報が不正です  ( MemTag->Prev + MemTag->Prev->Size ):0x%016llx  MemTag:0x%016llx",
                               Hex64(prevEnd), Hex64(start));
                LogDumpLine(tag);
                return false;
            }
        }
        if ((tag->Flags & MEM_TAG_FLAG_NEXT_IN_REGION) && (!tag->Next || start + tag->Size != BlockStart(tag->Next))) {
            uint8_t *next = tag->Next ? BlockStart(tag->Next) : nullptr;
            if (separate) {
                LogFormatUtf16(L"HeapErrorCheck Error : メモリタグの連結情報が不正です  MemTag->Next->AllocAddress:0x%016llx  ( MemTag->AllocAddress + MemTag->Size ):0x%016llx",
                               Hex64(next), Hex64(start + tag->Size));
            } else {
                LogFormatUtf16(L"HeapErrorCheck Error : メモリタグの連結情報が不正です  MemTag->Next:0x%016llx  ( MemTag + MemTag->Size ):0x%016llx",
                               Hex64(next), Hex64(start + tag->Size));
                LogDumpLine(tag);
            }
            return false;
        }
    }
    // Two free tags side by side in one region mean that a merge was missed. The loop above has
    // already shown that flagged neighbours exist, so they are read without a null test.
    for (MEM_TAG *tag = heap->FirstTag; tag; tag = tag->Next) {
        if (IsUsed(tag)) continue;
        if ((tag->Flags & MEM_TAG_FLAG_PREV_IN_REGION) && !IsUsed(tag->Prev))
            return Fail(L"HeapErrorCheck Error : 空きメモリタグが下位メモリアドレス方向に連続しています", tag);
        if ((tag->Flags & MEM_TAG_FLAG_NEXT_IN_REGION) && !IsUsed(tag->Next))
            return Fail(L"HeapErrorCheck Error : 空きメモリタグが上位メモリアドレス方向に連続しています", tag);
    }
    return true;
}

bool CheckUnusedRecords(HEAP *heap) {
    // In-band heaps have no record arrays to count.
    if (!Separate(heap)) return true;
    int tagNum = 0, heapMemNum = 0;
    for (MEM_TAG *tag = heap->SepTagUnused; tag; tag = tag->ListNext) tagNum++;
    for (HEAP_MEM_INFO *region = heap->SepHeapMemUnused; region; region = region->Next) heapMemNum++;
    if (tagNum != heap->SepTagArrayLength - heap->SepTagArrayUseNum) {
        LogFormatUtf16(L"HeapErrorCheck Error : タグ配列分離タイプの未使用タグの数が一致しません  TagNum:%d  ( Heap->SepTagArrayLength - Heap->SepTagArrayUseNum ):%d",
                       tagNum, heap->SepTagArrayLength - heap->SepTagArrayUseNum);
        return false;
    }
    if (heapMemNum != heap->SepHeapMemArrayLength - heap->SepHeapMemArrayUseNum) {
        LogFormatUtf16(L"HeapErrorCheck Error : ヒープメモリ情報分離タイプの未使用情報の数が一致しません  HeapMemNum:%d  ( Heap->SepHeapMemArrayLength - Heap->SepHeapMemArrayUseNum ):%d",
                       heapMemNum, heap->SepHeapMemArrayLength - heap->SepHeapMemArrayUseNum);
        return false;
    }
    return true;
}

// Recounts the used list and compares the number and the sum of sizes with the heap's counters.
bool CheckUsedList(HEAP *heap) {
    int useNum = 0;
    long long totalUseSize = 0;
    for (MEM_TAG *tag = heap->UseFirstTag; tag; tag = tag->ListNext) {
        if (!IsUsed(tag)) return Fail(L"HeapErrorCheck Error : 使用メモリタグのリストの中に空きメモリタグがありました", tag);
        useNum++;
        totalUseSize += tag->Size;
    }
    if (useNum != heap->UseTagNum) {
        LogFormatUtf16(L"HeapErrorCheck Error : 使用メモリタグの数が一致しません  UseNum:%d  Heap->UseTagNum:%d", useNum, heap->UseTagNum);
        return false;
    }
    if (totalUseSize != heap->TotalUseSize) {
        LogFormatUtf16(L"HeapErrorCheck Error : 使用メモリのサイズが一致しません  TotalUseSize:%lld  Heap->TotalUseSize:%lld",
                       totalUseSize, static_cast<long long>(heap->TotalUseSize));
        return false;
    }
    return true;
}

// Goes through the lists whose bits are set. Each must hold a tag, and each tag's size must give
// the class it is filed in as well as the class stored in it. Adds what it finds to freeNum and
// totalFreeSize, which the caller sets to 0.
bool CheckTlsfClasses(HEAP *heap, int *freeNum, long long *totalFreeSize) {
    for (int i = 0; i < kTlsfLevels; i++) {
        if (!(heap->TlsfFirstBitmap & (1u << i))) continue;
        if (!heap->TlsfSecondBitmap[i]) return Fail(L"HeapErrorCheck Error : TLSFエラー　　カテゴリ１テーブルエラー");
        for (int j = 0; j < kTlsfLevels; j++) {
            if (!(heap->TlsfSecondBitmap[i] & (1u << j))) continue;
            if (!heap->TlsfFreeList[i][j]) return Fail(L"HeapErrorCheck Error : TLSFエラー　　カテゴリ２テーブルエラー");
            for (MEM_TAG *tag = heap->TlsfFreeList[i][j]; tag; tag = tag->ListNext) {
                int msb, sli;
                TlsfClassOf(tag->Size, &msb, &sli);
                if (msb != i || sli != j) {
                    LogFormatUtf16(L"HeapErrorCheck Error : TLSFエラー　　空きメモリタグサイズエラー  MSB:%d  i:%d  SLI:%d  j:%d", msb, i, sli, j);
                    return false;
                }
                if (tag->FLI != msb || tag->SLI != sli) {
                    LogFormatUtf16(L"HeapErrorCheck Error : TLSFエラー　　空きメモリタグカテゴリ情報エラー  MemTag->FLI:%d  MSB:%d  MemTag->SLI:%d  SLI:%d",
                                   tag->FLI, msb, tag->SLI, sli);
                    return false;
                }
                if (IsUsed(tag))
                    return Fail(L"HeapErrorCheck Error : TLSFエラー　　空きメモリタグリストに使用メモリタグが含まれていました", tag);
                ++*freeNum;
                *totalFreeSize += tag->Size;
            }
        }
    }
    return true;
}

bool CheckFreeStructure(HEAP *heap) {
    int freeNum = 0;
    long long totalFreeSize = 0;
    if (heap->Kind == HEAP_KIND_TLSF) {
        if (!CheckTlsfClasses(heap, &freeNum, &totalFreeSize)) return false;
    } else {
        for (MEM_TAG *tag = heap->FreeFirstTag; tag; tag = tag->ListNext) {
            if (IsUsed(tag)) return Fail(L"HeapErrorCheck Error : 空きメモリタグのリストの中に使用メモリタグがありました", tag);
            freeNum++;
            totalFreeSize += tag->Size;
        }
    }
    // A free tag missing from the lists, or filed under a cleared bit, shows up here as a wrong
    // count.
    if (freeNum != heap->FreeTagNum) {
        LogFormatUtf16(L"HeapErrorCheck Error : 空きメモリタグの数が一致しません  FreeNum:%d  Heap->FreeTagNum:%d", freeNum, heap->FreeTagNum);
        return false;
    }
    if (totalFreeSize != heap->TotalFreeSize) {
        LogFormatUtf16(L"HeapErrorCheck Error : 空きメモリのサイズが一致しません  TotalFreeSize:%lld  Heap->TotalFreeSize:%lld",
                       totalFreeSize, static_cast<long long>(heap->TotalFreeSize));
        return false;
    }
    return true;
}

bool CheckUserAddresses(HEAP *heap) {
    for (MEM_TAG *tag = heap->UseFirstTag; tag; tag = tag->ListNext) {
        if (Address(tag->UserAddress) % heap->Aligned != 0) {
            LogFormatUtf16(L"HeapErrorCheck Error : ユーザーメモリのアラインが指定されたアラインと異なります  MemTag->UserAddress:0x%016llx  Heap->Aligned:0x%08x",
                           Hex64(tag->UserAddress), heap->Aligned);
            LogDumpLine(tag);
            return false;
        }
        // With separate records the data must lie inside the region; in-band the distance stored
        // before the data must lead back to this very tag.
        if (Separate(heap)) {
            const HEAP_MEM_INFO *region = tag->UseHeapMem;
            if (tag->UserAddress < region->DataAddress || tag->UserAddress >= region->DataAddress + region->DataSize)
                return Fail(L"HeapErrorCheck Error : ユーザーメモリが確保したヒープメモリの範囲にありません  Heap->UseSeparateInfo = TRUE", tag);
        } else if (GetMemTagOfBlock(tag->UserAddress) != tag) {
            return Fail(L"HeapErrorCheck Error : ユーザーメモリが確保したヒープメモリの範囲にありません  Heap->UseSeparateInfo = FALSE", tag);
        }
    }
    return true;
}

}  // namespace

// Returns 0 when every check passes and -1 after the first that fails, which has logged its
// finding. The order matters: the tags' magic and places are checked before later checks follow
// their sizes and links. The lock is held throughout, so other threads wait.
int HeapErrorCheck(HEAP *heap) {
    HEAP_LOCK(heap);
    bool ok = CheckTagPlaces(heap) && CheckTotals(heap) && CheckLinks(heap) && CheckUnusedRecords(heap) && CheckUsedList(heap) &&
              CheckFreeStructure(heap) && CheckUserAddresses(heap);
    HEAP_UNLOCK(heap);
    return ok ? 0 : -1;
}

}  // namespace Ruvio
