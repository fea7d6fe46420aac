// What a piece of work costs in memory: from the watch's start, the most the engine allocator and
// the C runtime's heap (where the libraries the engine calls allocate) held, or were asked to hold,
// beyond what each held at the start. Starting a watch resets both peaks.
#pragma once

#include <cstdint>

namespace RuvioTest {

class AllocationCost {
public:
    AllocationCost();
    unsigned EngineBytes() const;
    int64_t LibraryBytes() const;
    // Every byte the C runtime's heap handed out since the watch's start, freed or not.
    int64_t LibraryBytesMade() const;

private:
    unsigned engineHeld;
    int64_t libraryHeld;
    int64_t libraryMade;
};

}  // namespace RuvioTest
