// Tracked allocator over the two engine heaps.
#include "RvMemory.h"

#include "RvSystemWin.h"

#include "RvCLib.h"
#include "RvHeap.h"
#include "RvLog.h"
#include "RvThread.h"

namespace Ruvio {

namespace {

// Serves tracked allocations from two heaps split by request size and keeps the byte total, live
// block count and peak beside them in one shared state. The calls that change this state take one
// lock, which is made on first use. They also nest: an allocation may build the heaps, and a
// refused one dumps and checks them while the lock is held, so the same thread must be able to
// take it again. The first allocation builds the heaps if InitAllocator has not run yet.
constexpr unsigned kSmallRegionSize = 4194304;
constexpr unsigned kLargeRegionSize = 33554432;

// Debug settings, fixed in this build.
constexpr int kTraceAll = 0;
constexpr int kPrintTotals = 0;
constexpr int kCheckEveryCall = 0;
// A negative value traces all sizes, any other only requests of exactly that size. At 0, with
// kTraceAll off, only zero-byte blocks are logged.
constexpr int kTraceSize = 0;

struct ALLOCATOR_STATE {
    TRACED_CRITICAL_SECTION Lock;
    volatile LONG LockState;  // 0 none, 1 being made, 2 ready
    int Initialised;
    HEAP SmallHeap;
    HEAP LargeHeap;
    unsigned TotalSize;
    int LiveCount;
    unsigned PeakSize;  // the most held, or asked for on top of what was held, since the last reset
};

ALLOCATOR_STATE allocator;

// The lock exists from the first allocator call of any kind; threads that race to make it wait.
void EnsureLock() {
    if (allocator.LockState == 2) return;
    // Only the thread that moves LockState from 0 to 1 builds the lock, and it sets 2 afterwards,
    // so no thread enters a half-made critical section. The others yield until they see 2.
    if (InterlockedCompareExchange(&allocator.LockState, 1, 0) == 0) {
        WinInitCriticalSection(&allocator.Lock);
        InterlockedExchange(&allocator.LockState, 2);
        return;
    }
    while (allocator.LockState != 2) Sleep(0);
}

void Lock() {
    EnsureLock();
    WinLockCriticalSection(&allocator.Lock, RV_HERE);
}

void Unlock() { WinUnlockCriticalSection(&allocator.Lock); }

// The limit itself still counts as small: 65536 bytes go to the small heap, 65537 to the large
// one.
HEAP *HeapForSize(unsigned size) { return size <= kSmallHeapLimit ? &allocator.SmallHeap : &allocator.LargeHeap; }

bool Traced(unsigned size) { return kTraceSize < 0 || size == static_cast<unsigned>(kTraceSize) || kTraceAll == 1; }

void Trace(const wchar_t *what, unsigned size, void *block) {
    if (!Traced(size)) return;
    LogText(what);
    DumpHeapTag(block, 0);
}

// Called under the lock with what the heaps would hold if the request at hand went through.
void NotePeak(uint64_t wouldHold) {
    // The sum arrives in 64 bits so that it cannot wrap: 4000000000 held plus 500000000 asked for
    // is recorded as 4294967295, not as a small remainder.
    unsigned capped = wouldHold > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<unsigned>(wouldHold);
    if (capped > allocator.PeakSize) allocator.PeakSize = capped;
}

void AfterCall() {
    if (kPrintTotals == 1) LogAllocTotals();
    if (kCheckEveryCall == 1) CheckAllocatorHeaps();
}

int InitHeapWithPages(HEAP *heap, unsigned regionSize) {
    return InitHeap(heap, HEAP_KIND_TLSF, 16, 1, regionSize, nullptr, WinHeapPageAlloc, WinHeapPageAddress,
                    WinHeapPageSize, WinHeapPageFree, nullptr, 0, 0, 0, nullptr, 0, nullptr);
}

}  // namespace

void *AllocTrackedAligned(unsigned size, unsigned alignment, const char *file, int line) {
    Lock();
    if (!allocator.Initialised) InitAllocator();
    NotePeak(uint64_t(allocator.TotalSize) + size);
    void *block = AllocMemory(HeapForSize(size), size, alignment, 0, file, line);
    if (!block) {
        DumpAllocations();
        CheckAllocatorHeaps();
        Unlock();
        return nullptr;
    }
    Trace(L"mem alloc  ", size, block);
    allocator.TotalSize += size;  // the block's user size is the size asked for
    allocator.LiveCount++;
    AfterCall();
    Unlock();
    return block;
}

// A negative size turns into a huge unsigned one, -1 into 4294967295, and is then asked of the
// large heap.
void *AllocTracked(int size, const char *file, int line) {
    return AllocTrackedAligned(static_cast<unsigned>(size), 0, file, line);
}

void *AllocTrackedZeroed(int size, const char *file, int line) {
    void *block = AllocTracked(size, file, line);
    if (block) FillBytes(block, 0, size);
    return block;
}

void *ReallocTrackedAligned(void *block, int size, int alignment, const char *file, int line) {
    if (!block) return AllocTrackedAligned(static_cast<unsigned>(size), static_cast<unsigned>(alignment), file, line);
    Lock();
    // The old size has to be read now, because the block may be gone once ReallocMemory returns.
    unsigned oldSize = GetAllocSize(block, 0);
    // The old block is taken out of the sum: with 1000 bytes held, growing a block from 200 to 500
    // notes 1300.
    NotePeak(uint64_t(allocator.TotalSize) - oldSize + static_cast<unsigned>(size));
    void *result = ReallocMemory(block, 0, static_cast<unsigned>(size), static_cast<unsigned>(alignment), file, line);
    if (!result) {
        DumpAllocations();
        Unlock();
        return nullptr;
    }
    // The live count stays as it is, since one block replaces another.
    allocator.TotalSize = allocator.TotalSize - oldSize + GetAllocSize(result, 0);
    Trace(L"mem realloc  ", static_cast<unsigned>(size), result);
    AfterCall();
    Unlock();
    return result;
}

void *ReallocTracked(void *block, int size, const char *file, int line) {
    return ReallocTrackedAligned(block, size, 0, file, line);
}

int FreeTracked(void *block) {
    if (!block) return 0;
    Lock();
    if (kCheckEveryCall == 1) CheckAllocatorHeaps();
    // Size and trace both read the block's tag, so they come before FreeMemory.
    unsigned size = GetAllocSize(block, 0);
    allocator.TotalSize -= size;
    allocator.LiveCount--;
    Trace(L"mem free  ", size, block);
    FreeMemory(block, 0);
    if (kPrintTotals == 1) LogAllocTotals();
    Unlock();
    return 0;
}

int GetAllocCount() { return allocator.LiveCount; }

unsigned GetAllocTotalSize() { return allocator.TotalSize; }

unsigned GetAllocPeakSize() { return allocator.PeakSize; }

void ResetAllocPeakSize() {
    Lock();
    allocator.PeakSize = allocator.TotalSize;
    Unlock();
}

int LogAllocTotals() {
    unsigned total = allocator.TotalSize;
    // For example, 1536 bytes are logged as 1.500kb.
    double kilobytes = static_cast<double>(static_cast<float>(total) * (1.0f / 1024));
    LogFormat(L"\tTotal size:%d(%.3fkb)  Alloc num:%d", static_cast<int>(total), kilobytes, allocator.LiveCount);
    return 0;
}

void DumpAllocations() {
    Lock();
    LogText(L"\n");
    LogText(L"Alloc memory dump\n");
    if (allocator.Initialised) {
        DumpHeap(&allocator.SmallHeap);
        DumpHeap(&allocator.LargeHeap);
    }
    LogAllocTotals();
    LogText(L"\n");
    Unlock();
}

int CheckAllocatorHeaps() {
    Lock();
    int result = 0;
    // The large heap is checked only if the small one passes; before the heaps exist the result is
    // 0.
    if (allocator.Initialised &&
        (HeapErrorCheck(&allocator.SmallHeap) != 0 || HeapErrorCheck(&allocator.LargeHeap) != 0))
        result = -1;
    Unlock();
    return result;
}

int InitAllocator() {
    Lock();
    if (!allocator.Initialised) {
        allocator.Initialised = 1;
        InitHeapWithPages(&allocator.SmallHeap, kSmallRegionSize);
        InitHeapWithPages(&allocator.LargeHeap, kLargeRegionSize);
    }
    Unlock();
    return 0;
}

// The heaps stamp each tag with the time in seconds of the engine's millisecond clock.
int UpdateAllocatorHeaps() {
    Lock();
    if (allocator.Initialised) {
        int seconds = GetMillisecondCount() / 1000;
        // The stamp keeps the low 16 bits and so wraps after 65536 seconds, about 18 hours:
        // 70000000 ms is 70000 s, stamped as 4464.
        SetHeapTimeStamp(&allocator.SmallHeap, seconds & 0xFFFF);
        SetHeapTimeStamp(&allocator.LargeHeap, seconds & 0xFFFF);
    }
    Unlock();
    return 0;
}

int TerminateAllocator() {
    Lock();
    if (allocator.Initialised) {
        // With the flag cleared, the next allocation builds both heaps again.
        allocator.Initialised = 0;
        TerminateHeap(&allocator.SmallHeap);
        TerminateHeap(&allocator.LargeHeap);
    }
    Unlock();
    return 0;
}

}  // namespace Ruvio
