// The engine's own byte functions, shared by every subsystem.
#pragma once

#include "RvCommon.h"

namespace Ruvio {

void CopyBytes(void *dest, const void *src, int size);
void MoveBytes(void *dest, const void *src, int size);
int FillBytes(void *dest, int value, int size);
void FillInts(int *dest, int value, int count);
int CompareBytes(const void *a, const void *b, int size);

}  // namespace Ruvio
