// The single-thread loop of Benchmarks/BenchHeap.cpp over one allocator: "engine", "malloc", or
// "none" (the loop alone, whose cost the script subtracts); two runs with different seeds.
#include "RvMemory.h"
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>
using namespace Ruvio;
// Drives a repeatable random mix of allocations and frees through one allocator picked by argv[1],
// so that runs differ in the cost of Alloc and Free alone. RunOperations keeps a table of kSlots
// blocks: each step draws a slot, frees it if occupied or fills it if empty. The allocator is a
// template argument and its functions are marked noinline, so each stays a real call.
constexpr int kSlots = 2048;
struct RUNTIME_ALLOCATOR {
    __attribute__((noinline)) static void *Alloc(int size) { return std::malloc(static_cast<size_t>(size)); }
    __attribute__((noinline)) static void Free(void *block) { std::free(block); }
};
struct ENGINE_ALLOCATOR {
    __attribute__((noinline)) static void *Alloc(int size) { return AllocTracked(size, RV_HERE); }
    __attribute__((noinline)) static void Free(void *block) { FreeTracked(block); }
};
struct NONE_ALLOCATOR {  // the loop alone
    static char buffer[4096];
    __attribute__((noinline)) static void *Alloc(int) { return buffer; }
    __attribute__((noinline)) static void Free(void *) {}
};
char NONE_ALLOCATOR::buffer[4096];
template <typename ALLOCATOR>
__attribute__((noinline)) void RunOperations(int operations, unsigned seed) {
    std::mt19937 random(seed);
    std::vector<void *> slots(kSlots, nullptr);
    for (int i = 0; i < operations; i++) {
        void *&slot = slots[random() % kSlots];
        if (slot) { ALLOCATOR::Free(slot); slot = nullptr; }
        else {
            // The remainder runs from 0 to 4080, so sizes run from 16 to 4096, the length of the
            // buffer NONE_ALLOCATOR hands out.
            int size = 16 + static_cast<int>(random() % (4096 - 16 + 1));
            slot = ALLOCATOR::Alloc(size);
            static_cast<char *>(slot)[0] = 1;
        }
    }
    // Releases what is still in the table after the last step, so no block outlives the run.
    for (void *slot : slots) if (slot) ALLOCATOR::Free(slot);
}
int main(int argc, char **argv) {
    int ops = argc > 2 ? atoi(argv[2]) : 1000000;
    if (!strcmp(argv[1], "engine")) { RunOperations<ENGINE_ALLOCATOR>(ops, 999); RunOperations<ENGINE_ALLOCATOR>(ops, 1000); }
    else if (!strcmp(argv[1], "malloc")) { RunOperations<RUNTIME_ALLOCATOR>(ops, 999); RunOperations<RUNTIME_ALLOCATOR>(ops, 1000); }
    else { RunOperations<NONE_ALLOCATOR>(ops, 999); RunOperations<NONE_ALLOCATOR>(ops, 1000); }
    std::printf("live %d\n", GetAllocCount());
    return 0;
}
