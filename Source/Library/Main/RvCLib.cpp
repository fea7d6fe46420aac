#include "RvCLib.h"

#include <cstring>

namespace Ruvio {

void CopyBytes(void *dest, const void *src, int size) {
    if (size > 0) std::memcpy(dest, src, static_cast<size_t>(size));
}

void MoveBytes(void *dest, const void *src, int size) {
    if (size > 0 && dest != src) std::memmove(dest, src, static_cast<size_t>(size));
}

int FillBytes(void *dest, int value, int size) {
    if (size <= 0) return 0;
    std::memset(dest, value & 0xFF, static_cast<size_t>(size));
    return value & 0xFF;
}

void FillInts(int *dest, int value, int count) {
    for (int i = 0; i < count; i++) dest[i] = value;
}

int CompareBytes(const void *a, const void *b, int size) {
    if (size <= 0) return 0;
    return std::memcmp(a, b, static_cast<size_t>(size)) == 0 ? 0 : 1;
}

}  // namespace Ruvio
