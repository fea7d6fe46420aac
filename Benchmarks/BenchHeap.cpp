// The engine heap against the C runtime's malloc and free, in the same process: random sizes
// from 16 to 4096 bytes, a million operations, with 1 and 4 threads. A ratio above 1 means the
// engine heap has the higher throughput.
#include "BenchTiming.h"
#include "RvMemory.h"

#include <windows.h>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <thread>
#include <vector>

using namespace Ruvio;

namespace {

constexpr int kOperations = 1000000;
constexpr int kSlots = 2048;

struct RUNTIME_ALLOCATOR {
    static void *Alloc(int size) { return std::malloc(static_cast<size_t>(size)); }
    static void Free(void *block) { std::free(block); }
};

struct ENGINE_ALLOCATOR {
    static void *Alloc(int size) { return AllocTracked(size, RV_HERE); }
    static void Free(void *block) { FreeTracked(block); }
};

// Each thread keeps a table of slots: a full slot is freed, an empty one gets a new block.
template <typename ALLOCATOR>
void RunOperations(int operations, unsigned seed) {
    std::mt19937 random(seed);
    std::vector<void *> slots(kSlots, nullptr);
    for (int i = 0; i < operations; i++) {
        void *&slot = slots[random() % kSlots];
        if (slot) {
            ALLOCATOR::Free(slot);
            slot = nullptr;
        } else {
            int size = 16 + static_cast<int>(random() % (4096 - 16 + 1));
            slot = ALLOCATOR::Alloc(size);
            static_cast<char *>(slot)[0] = 1;
        }
    }
    for (void *slot : slots)
        if (slot) ALLOCATOR::Free(slot);
}


template <typename ALLOCATOR>
double TimeRun(int threadCount) {
    double start = Now();
    std::vector<std::thread> threads;
    for (int i = 0; i < threadCount; i++)
        threads.emplace_back(RunOperations<ALLOCATOR>, kOperations / threadCount, 1000u + i);
    for (std::thread &thread : threads) thread.join();
    return Now() - start;
}

}  // namespace

int main() {
    for (int threadCount : {1, 4}) {
        // Each repetition is a long run: fewer of them make the median.
        BENCH_RATIO r = MedianSpeedRatio([&] { TimeRun<RUNTIME_ALLOCATOR>(threadCount); },
                                         [&] { TimeRun<ENGINE_ALLOCATOR>(threadCount); }, 1, 7, 1);
        std::printf("%d thread(s): malloc/free %.3f s, engine heap %.3f s\n", threadCount, r.Reference, r.Measured);
        char measure[96];
        std::snprintf(measure, sizeof measure, "engine heap / malloc and free, %d thread(s) (speed)", threadCount);
        ReportRatio(measure, r.Ratio, "", 7);
    }
    return GetAllocCount() == 0 ? 0 : 1;
}
