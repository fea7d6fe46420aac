// The engine's own byte-oriented LZ format: archive members and built-in data are stored in it.
#pragma once

#include "RvCommon.h"

namespace Ruvio {

#pragma pack(push, 1)
// The 9-byte head of a packed block, directly followed by the code stream.
struct LZ_HEADER {
    uint32_t DecodedSize;  // bytes after decoding
    uint32_t PackedSize;   // bytes of the whole block, these 9 included
    uint8_t Escape;        // the byte that starts a back-reference
};
#pragma pack(pop)

constexpr uint32_t LZ_HEADER_SIZE = 9;

// The most bytes a block of packedBytes (header included) can decode to: the longest item, a
// back-reference to the previous distance with a length byte, gives 8194 bytes for 3.
uint64_t GetLzDecodedSizeLimit(uint64_t packedBytes);

// Decodes a block whose header sizes are trusted: its packed size bounds the input and its decoded
// size bounds the output. With a null output only the decoded size is returned.
// Returns the decoded size, or -1 for a block whose items do not fit its own sizes.
int DecompressLz(const LZ_HEADER *packed, void *out);

// The same with the real sizes of both blocks: a header that claims more input than packedBytes, more
// output than outBytes or more output than its packed size can give is refused, as is any item that reaches outside either block or before
// the start of the output. Returns the decoded size, or -1 when refused.
int DecompressLzBounded(const void *packed, uint32_t packedBytes, void *out, uint32_t outBytes);

// The decoded size of a block whose items really make it, found by following them without writing:
// a header whose decoded size is not what its items make is refused, so padding counted into a
// block's packed size buys a byte for each byte, not the format's ratio. Costs one pass over the
// packed bytes. Returns -1 when refused.
int MeasureLzBlock(const void *packed, uint32_t packedBytes);

}  // namespace Ruvio
