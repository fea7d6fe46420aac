/*
 * Readings subtract the constructor's snapshots from counters shared by all watches, so starting a
 * second watch resets the peaks an earlier one still reads.
 */
#include "AllocationCost.h"

#include "LibraryHeap.h"
#include "RvMemory.h"

namespace RuvioTest {

AllocationCost::AllocationCost()
    : engineHeld(Ruvio::GetAllocTotalSize()), libraryHeld(LibraryHeapBytes()), libraryMade(LibraryHeapBytesMade()) {
    Ruvio::ResetAllocPeakSize();
    ResetLibraryHeapPeak();
}

// With 100 bytes held at the start and a peak of 150, this gives 50.
unsigned AllocationCost::EngineBytes() const { return Ruvio::GetAllocPeakSize() - engineHeld; }

int64_t AllocationCost::LibraryBytes() const { return LibraryHeapPeakBytes() - libraryHeld; }

int64_t AllocationCost::LibraryBytesMade() const { return LibraryHeapBytesMade() - libraryMade; }

}  // namespace RuvioTest
