// Tracked allocator: every block carries the caller's source file and line.
#pragma once

#include "RvCommon.h"

namespace Ruvio {

void *AllocTracked(int size, const char *file, int line);
void *AllocTrackedAligned(unsigned size, unsigned alignment, const char *file, int line);
void *AllocTrackedZeroed(int size, const char *file, int line);
void *ReallocTracked(void *block, int size, const char *file, int line);
void *ReallocTrackedAligned(void *block, int size, int alignment, const char *file, int line);
int FreeTracked(void *block);

int GetAllocCount();
unsigned GetAllocTotalSize();
void DumpAllocations();

}  // namespace Ruvio
