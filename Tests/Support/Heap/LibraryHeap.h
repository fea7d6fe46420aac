// What the C runtime's heap holds for the program's own code. The libraries the engine decodes
// with (PNG, JPEG, TIFF, Ogg, Vorbis, Opus, Theora, zlib) allocate there, outside the engine's
// allocator: every test program is linked with malloc, calloc, realloc and free wrapped, so that
// those blocks are counted too.
#pragma once

#include <cstdint>

namespace RuvioTest {

int64_t LibraryHeapBlocks();
int64_t LibraryHeapBytes();
// The most the heap held, or was asked to hold (a refused request counts), since the last reset.
int64_t LibraryHeapPeakBytes();
void ResetLibraryHeapPeak();
// Every byte the heap has handed out since the program began, freed or not (a realloc counts what
// it grew by): work a library repeats shows here even when it frees what it made each time.
int64_t LibraryHeapBytesMade();

}  // namespace RuvioTest
