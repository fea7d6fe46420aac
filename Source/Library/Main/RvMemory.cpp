// Interim allocator over the C runtime: keeps the live count and total so callers can rely on them.
// Each block has a 16-byte header that holds its user size.
#include "RvMemory.h"

#include <malloc.h>
#include <cstring>
#include <atomic>

namespace Ruvio {

namespace {
constexpr size_t kHeaderSize = 16;
std::atomic<int> liveCount{0};
std::atomic<unsigned> totalSize{0};

unsigned &UserSizeOf(void *block) {
    return *reinterpret_cast<unsigned *>(static_cast<char *>(block) - kHeaderSize);
}
}  // namespace

void *AllocTrackedAligned(unsigned size, unsigned, const char *, int) {
    if (size == 0) return nullptr;
    char *base = static_cast<char *>(_aligned_malloc(size + kHeaderSize, 16));
    if (!base) return nullptr;
    void *block = base + kHeaderSize;
    UserSizeOf(block) = size;
    liveCount++;
    totalSize += size;
    return block;
}

void *AllocTracked(int size, const char *file, int line) {
    if (size <= 0) return nullptr;
    return AllocTrackedAligned(static_cast<unsigned>(size), 0, file, line);
}

void *AllocTrackedZeroed(int size, const char *file, int line) {
    void *block = AllocTracked(size, file, line);
    if (block) std::memset(block, 0, static_cast<size_t>(size));
    return block;
}

void *ReallocTrackedAligned(void *block, int size, int, const char *file, int line) {
    if (!block) return AllocTracked(size, file, line);
    if (size <= 0) return nullptr;
    unsigned oldSize = UserSizeOf(block);
    char *base = static_cast<char *>(
        _aligned_realloc(static_cast<char *>(block) - kHeaderSize, static_cast<size_t>(size) + kHeaderSize, 16));
    if (!base) return nullptr;
    void *moved = base + kHeaderSize;
    UserSizeOf(moved) = static_cast<unsigned>(size);
    totalSize += static_cast<unsigned>(size) - oldSize;
    return moved;
}

void *ReallocTracked(void *block, int size, const char *file, int line) {
    return ReallocTrackedAligned(block, size, 0, file, line);
}

int FreeTracked(void *block) {
    if (!block) return 0;
    totalSize -= UserSizeOf(block);
    liveCount--;
    _aligned_free(static_cast<char *>(block) - kHeaderSize);
    return 0;
}

int GetAllocCount() { return liveCount; }
unsigned GetAllocTotalSize() { return totalSize; }
void DumpAllocations() {}

}  // namespace Ruvio
