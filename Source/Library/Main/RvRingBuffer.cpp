// Byte ring buffer: grows by half the held amount plus the request plus 1000 bytes.
#include "RvRingBuffer.h"

#include "RvCLib.h"
#include "RvLog.h"
#include "RvMemory.h"

namespace Ruvio {

namespace {

// Keeps a byte queue in one circular store that grows on demand. Producers call ReserveRingBuffer
// before writing at End, and ReadRingBuffer takes bytes from Start. Used tells a full ring from an
// empty one, since Start and End coincide in both.
constexpr int64_t kGrowthExtra = 1000;

// Copies the held bytes, in order, to the start of dest.
void CopyHeldBytes(const BYTE_RING_BUFFER *rb, uint8_t *dest) {
    if (rb->Used == 0) return;
    // The content wraps: with Capacity 10, Start 7 and Used 5, 3 bytes come from the end and 2
    // from the beginning.
    if (rb->Start + rb->Used > rb->Capacity) {
        int tail = rb->Capacity - rb->Start;
        CopyBytes(dest, rb->Data + rb->Start, tail);
        CopyBytes(dest + tail, rb->Data, rb->Used - tail);
    } else {
        CopyBytes(dest, rb->Data + rb->Start, rb->Used);
    }
}

int LogGrowthFailure(int64_t capacity) {
    // The message prints an int, so larger sizes are shown as the int maximum.
    int shown = capacity > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(capacity);
    return LogFormatUtf16(L"リングバッファの再確保に失敗しました(確保しようとしたサイズ %d byte)", shown);
}

}  // namespace

int InitRingBuffer(BYTE_RING_BUFFER *rb) {
    if (!rb) return -1;
    *rb = BYTE_RING_BUFFER();
    return 0;
}

BYTE_RING_BUFFER *NormalizeRingBuffer(BYTE_RING_BUFFER *rb) {
    if (rb->Start == rb->Capacity) rb->Start = 0;
    if (rb->End == rb->Capacity) rb->End = 0;
    return rb;
}

int ReserveRingBuffer(BYTE_RING_BUFFER *rb, int addBytes) {
    if (!rb || addBytes < 0) return -1;
    NormalizeRingBuffer(rb);
    if (static_cast<int64_t>(rb->Capacity) >= static_cast<int64_t>(rb->Used) + addBytes) return 0;
    // Computed in 64 bits so it cannot overflow: 2000 held bytes and a request for 500 give 3000 +
    // 500 + 1000 = 4500.
    int64_t capacity = static_cast<int64_t>(rb->Used) * 3 / 2 + addBytes + kGrowthExtra;
    if (capacity > RING_BUFFER_MAX_CAPACITY) {
        // Beyond what an int-sized ring can index: refused, the held bytes stay.
        return LogGrowthFailure(capacity);
    }
    uint8_t *store = static_cast<uint8_t *>(AllocTracked(static_cast<int>(capacity), RV_HERE));
    if (!store) {
        // The held bytes are lost here, unlike in the refusal above.
        FreeRingBuffer(rb);
        return LogGrowthFailure(capacity);
    }
    // Must precede freeing the old store; it also unwraps the content, hence Start 0 and End at
    // Used.
    CopyHeldBytes(rb, store);
    FreeTracked(rb->Data);
    rb->Data = store;
    rb->Capacity = static_cast<int32_t>(capacity);
    rb->Start = 0;
    rb->End = rb->Used;
    return 0;
}

int ReadRingBuffer(BYTE_RING_BUFFER *rb, void *dest, int len, int peek) {
    if (!rb || len < 0 || rb->Used < len || (!dest && len > 0)) return -1;
    if (len == 0) return 0;
    NormalizeRingBuffer(rb);
    uint8_t *out = static_cast<uint8_t *>(dest);
    if (rb->Start + len > rb->Capacity) {
        int tail = rb->Capacity - rb->Start;
        CopyBytes(out, rb->Data + rb->Start, tail);
        CopyBytes(out + tail, rb->Data, len - tail);
        // After a wrapped read, Start lands just behind the bytes taken from the beginning.
        if (!peek) rb->Start = len - tail;
    } else {
        CopyBytes(out, rb->Data + rb->Start, len);
        if (!peek) rb->Start += len;
    }
    if (!peek) rb->Used -= len;
    return 0;
}

int FreeRingBuffer(BYTE_RING_BUFFER *rb) {
    if (!rb) return -1;
    // The reset that follows leaves an empty ring that can be reserved again.
    FreeTracked(rb->Data);
    *rb = BYTE_RING_BUFFER();
    return 0;
}

}  // namespace Ruvio
