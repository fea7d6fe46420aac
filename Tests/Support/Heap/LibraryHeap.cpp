// The wrapped C runtime allocation functions. A block's size is taken from the runtime itself, so
// that a block the runtime made on its own (strdup and the like) and freed here does no harm.
#include "LibraryHeap.h"

#include <malloc.h>

#include <atomic>
#include <cstddef>

extern "C" {
void *__real_malloc(size_t size);
void *__real_calloc(size_t count, size_t size);
void *__real_realloc(void *block, size_t size);
void __real_free(void *block);
}

namespace {

std::atomic<int64_t> blocks(0), bytes(0), peak(0), made(0);

void NotePeak(int64_t wouldHold) {
    int64_t seen = peak.load();
    while (wouldHold > seen && !peak.compare_exchange_weak(seen, wouldHold)) {
    }
}

int64_t SizeOf(void *block) { return block ? static_cast<int64_t>(_msize(block)) : 0; }

void NoteMade(void *block) {
    if (!block) return;
    blocks++;
    int64_t size = SizeOf(block);
    made += size;
    NotePeak(bytes += size);
}

}  // namespace

extern "C" {

void *__wrap_malloc(size_t size) {
    NotePeak(bytes.load() + static_cast<int64_t>(size));
    void *block = __real_malloc(size);
    NoteMade(block);
    return block;
}

void *__wrap_calloc(size_t count, size_t size) {
    NotePeak(bytes.load() + static_cast<int64_t>(count) * static_cast<int64_t>(size));
    void *block = __real_calloc(count, size);
    NoteMade(block);
    return block;
}

void *__wrap_realloc(void *block, size_t size) {
    int64_t old = SizeOf(block);
    NotePeak(bytes.load() - old + static_cast<int64_t>(size));
    void *moved = __real_realloc(block, size);
    if (moved) {
        if (!block) blocks++;
        int64_t grown = SizeOf(moved) - old;
        if (grown > 0) made += grown;
        NotePeak(bytes += grown);
    } else if (block && size == 0) {  // freed
        blocks--;
        bytes -= old;
    }
    return moved;
}

void __wrap_free(void *block) {
    if (!block) return;
    blocks--;
    bytes -= SizeOf(block);
    __real_free(block);
}

}  // extern "C"

namespace RuvioTest {

int64_t LibraryHeapBlocks() { return blocks.load(); }
int64_t LibraryHeapBytes() { return bytes.load(); }
int64_t LibraryHeapPeakBytes() { return peak.load(); }
void ResetLibraryHeapPeak() { peak.store(bytes.load()); }
int64_t LibraryHeapBytesMade() { return made.load(); }

}  // namespace RuvioTest
