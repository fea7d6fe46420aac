#include "AllocationCost.h"

#include "LibraryHeap.h"
#include "RvMemory.h"

namespace RuvioTest {

AllocationCost::AllocationCost() : engineHeld(Ruvio::GetAllocTotalSize()), libraryHeld(LibraryHeapBytes()) {
    Ruvio::ResetAllocPeakSize();
    ResetLibraryHeapPeak();
}

unsigned AllocationCost::EngineBytes() const { return Ruvio::GetAllocPeakSize() - engineHeld; }

int64_t AllocationCost::LibraryBytes() const { return LibraryHeapPeakBytes() - libraryHeld; }

}  // namespace RuvioTest
