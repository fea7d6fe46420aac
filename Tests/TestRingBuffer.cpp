// The byte ring buffer: growth, wrap-around reads, peeks and refused requests.
#include "RvMemory.h"
#include "RvRingBuffer.h"

#include <gtest/gtest.h>
#include <cstring>
#include <string>

using namespace Ruvio;

namespace {

// What a producer does: reserve, then write at the end, wrapping at the capacity.
void Write(BYTE_RING_BUFFER *rb, const std::string &bytes) {
    ASSERT_EQ(ReserveRingBuffer(rb, static_cast<int>(bytes.size())), 0);
    NormalizeRingBuffer(rb);
    for (char c : bytes) {
        rb->Data[rb->End] = static_cast<uint8_t>(c);
        rb->End = (rb->End + 1) % rb->Capacity;
    }
    rb->Used += static_cast<int>(bytes.size());
}

std::string Read(BYTE_RING_BUFFER *rb, int len, int peek = 0) {
    std::string out(static_cast<size_t>(len), '\0');
    if (ReadRingBuffer(rb, &out[0], len, peek) != 0) return "<refused>";
    return out;
}

class RingBufferTest : public ::testing::Test {
protected:
    void SetUp() override {
        allocations = GetAllocCount();
        InitRingBuffer(&rb);
    }
    void TearDown() override {
        FreeRingBuffer(&rb);
        EXPECT_EQ(rb.Data, nullptr);
        EXPECT_EQ(GetAllocCount(), allocations);
    }
    BYTE_RING_BUFFER rb;
    int allocations = 0;
};

TEST_F(RingBufferTest, ExactReadsAndPeeks) {
    EXPECT_EQ(ReserveRingBuffer(&rb, 10), 0);
    EXPECT_EQ(rb.Capacity, 1010);
    Write(&rb, "abcdef");
    EXPECT_EQ(Read(&rb, 3, 1), "abc");
    EXPECT_EQ(rb.Start, 0);
    EXPECT_EQ(rb.Used, 6);
    EXPECT_EQ(Read(&rb, 7), "<refused>");
    EXPECT_EQ(rb.Used, 6);
    EXPECT_EQ(Read(&rb, 6), "abcdef");
    EXPECT_EQ(rb.Used, 0);
    EXPECT_EQ(Read(&rb, 1), "<refused>");
    EXPECT_EQ(Read(&rb, 0), "");
}

// Reads that cross the end of the store, a start that sits at the capacity, and growth of a
// wrapped ring, which unwraps the bytes to the start of the new store.
TEST_F(RingBufferTest, WrapAroundAndGrowth) {
    ASSERT_EQ(ReserveRingBuffer(&rb, 10), 0);
    std::string filler(1005, 'x');
    Write(&rb, filler);
    EXPECT_EQ(Read(&rb, 1005).size(), 1005u);
    EXPECT_EQ(rb.Start, 1005);
    Write(&rb, "0123456789");  // 5 bytes at the tail, 5 from offset 0
    EXPECT_EQ(rb.End, 5);
    EXPECT_EQ(Read(&rb, 7), "0123456");
    EXPECT_EQ(rb.Start, 2);
    Write(&rb, std::string(1007, 'y'));  // fills the store exactly, wrapped
    EXPECT_EQ(rb.Capacity, 1010);
    EXPECT_EQ(rb.Used, 1010);
    Write(&rb, "END");  // grows: 1010 * 3 / 2 + 3 + 1000
    EXPECT_EQ(rb.Capacity, 2518);
    EXPECT_EQ(rb.Start, 0);
    EXPECT_EQ(rb.End, 1013);
    EXPECT_EQ(Read(&rb, 3), "789");
    EXPECT_EQ(Read(&rb, 1007), std::string(1007, 'y'));
    EXPECT_EQ(Read(&rb, 3), "END");

    BYTE_RING_BUFFER atEnd = rb;
    atEnd.Start = atEnd.Capacity;
    atEnd.End = 4;
    atEnd.Used = 4;
    for (int i = 0; i < 4; i++) atEnd.Data[i] = static_cast<uint8_t>('a' + i);
    EXPECT_EQ(Read(&atEnd, 4), "abcd");
    EXPECT_EQ(atEnd.Start, 4);
}

TEST_F(RingBufferTest, RefusedRequestsChangeNothing) {
    Write(&rb, "keep");
    BYTE_RING_BUFFER before = rb;
    EXPECT_EQ(ReserveRingBuffer(&rb, -1), -1);
    EXPECT_EQ(ReserveRingBuffer(&rb, 0x7FFFFFFF), -1);  // the growth formula would overflow
    EXPECT_EQ(ReserveRingBuffer(&rb, RING_BUFFER_MAX_CAPACITY), -1);
    EXPECT_EQ(memcmp(&before, &rb, sizeof(rb)), 0);
    char out[4];
    EXPECT_EQ(ReadRingBuffer(&rb, out, -1, 0), -1);
    EXPECT_EQ(ReadRingBuffer(&rb, nullptr, 2, 0), -1);
    EXPECT_EQ(ReserveRingBuffer(nullptr, 1), -1);
    EXPECT_EQ(ReadRingBuffer(nullptr, out, 1, 0), -1);
    EXPECT_EQ(Read(&rb, 4), "keep");
}

}  // namespace
