// A growable circular byte queue. Producers reserve room and write at End themselves (wrapping at
// Capacity); consumers read or peek from Start. Growing unwraps the content into a larger store.
#pragma once

#include "RvCommon.h"

namespace Ruvio {

struct BYTE_RING_BUFFER {
    uint8_t *Data;     // null until the first reservation
    int32_t Start;     // oldest byte
    int32_t End;       // just after the newest byte
    int32_t Used;
    int32_t Capacity;
};

// The largest store a ring may have; requests beyond it are refused.
constexpr int32_t RING_BUFFER_MAX_CAPACITY = 0x7FFFF000;

int InitRingBuffer(BYTE_RING_BUFFER *rb);
// Makes room for addBytes more bytes. -1 for a negative or unrepresentable request (the buffer is
// left as it was) or when the allocation fails (the buffer is emptied and released).
int ReserveRingBuffer(BYTE_RING_BUFFER *rb, int addBytes);
// Copies len bytes from Start; unless peek they are consumed. -1 when fewer are held.
int ReadRingBuffer(BYTE_RING_BUFFER *rb, void *dest, int len, int peek);
int FreeRingBuffer(BYTE_RING_BUFFER *rb);
// A Start or End equal to Capacity means 0.
BYTE_RING_BUFFER *NormalizeRingBuffer(BYTE_RING_BUFFER *rb);

}  // namespace Ruvio
