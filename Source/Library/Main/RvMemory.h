// Tracked allocator: all engine memory comes from two engine heaps, and every block carries the
// caller's source file and line, so a dump of the live blocks shows where each was made.
#pragma once

#include "RvCommon.h"

namespace Ruvio {

// Requests up to this size come from the small heap, larger ones from the large heap.
constexpr unsigned kSmallHeapLimit = 65536;

void *AllocTracked(int size, const char *file, int line);
void *AllocTrackedAligned(unsigned size, unsigned alignment, const char *file, int line);
void *AllocTrackedZeroed(int size, const char *file, int line);
void *ReallocTracked(void *block, int size, const char *file, int line);
void *ReallocTrackedAligned(void *block, int size, int alignment, const char *file, int line);
int FreeTracked(void *block);

int GetAllocCount();
unsigned GetAllocTotalSize();
// The most the heaps held, or were asked to hold (a refused request counts), since the last reset.
unsigned GetAllocPeakSize();
void ResetAllocPeakSize();
// Writes every live block of both heaps and the totals line to the log.
void DumpAllocations();
int CheckAllocatorHeaps();
int LogAllocTotals();
int InitAllocator();
int UpdateAllocatorHeaps();
int TerminateAllocator();

}  // namespace Ruvio
