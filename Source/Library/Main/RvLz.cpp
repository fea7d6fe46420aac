// LZ decoder: one pass, no allocation, every read and write checked against the two blocks.
#include "RvLz.h"

#include "RvLog.h"

#include <emmintrin.h>
#include <cstring>

namespace Ruvio {

namespace {

// Decodes a block made of a header and a stream in which an escape byte introduces everything that
// is not a plain literal. ReadHeader checks the sizes first; then DecodeItems alternates between
// copying literals up to the next escape and handling what follows it, a literal escape byte or a
// back-reference into the output already made. WalkItems takes the same path without writing, so a
// block can be checked with no output buffer. Both share ReadReference, and any change to the item
// format must keep the two loops in step.
constexpr uint32_t kMinMatch = 4;
constexpr uint64_t kLongestItemBytes = 3;
// Reached by an item of escape, code and length byte that takes no distance bytes. Its code value
// is at most 247, giving 30 from the code, 8160 from the length byte and the minimum of 4.
constexpr uint64_t kLongestItemLength = 8194;
constexpr ptrdiff_t kVectorBytes = 16;

uint32_t ReadUInt32(const uint8_t *p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

// The first occurrence of value in [p, end), or end.
const uint8_t *FindByte(const uint8_t *p, const uint8_t *end, uint8_t value) {
    const __m128i pattern = _mm_set1_epi8(static_cast<char>(value));
    // Whole vectors are loaded only while 16 bytes remain, so nothing past end is read; the byte
    // loop finishes the tail.
    while (end - p >= kVectorBytes) {
        __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
        int mask = _mm_movemask_epi8(_mm_cmpeq_epi8(block, pattern));
        // Bit n of the mask stands for byte n of the vector, so the lowest set bit is the first
        // match.
        if (mask) return p + __builtin_ctz(static_cast<unsigned>(mask));
        p += kVectorBytes;
    }
    while (p < end && *p != value) p++;
    return p;
}

void Copy16(uint8_t *dest, const uint8_t *src) {
    _mm_storeu_si128(reinterpret_cast<__m128i *>(dest), _mm_loadu_si128(reinterpret_cast<const __m128i *>(src)));
}

// Copies length bytes from distance bytes back; the result equals a front-to-back byte copy.
// slack says how many bytes past the copy may be scribbled on (they are rewritten later).
void CopyMatch(uint8_t *out, uint32_t distance, uint32_t length, ptrdiff_t slack) {
    const uint8_t *src = out - distance;
    // Whole vectors may write up to 15 bytes past the copy, hence the slack. A distance of at
    // least 16 keeps each load clear of bytes its own store is about to write.
    if (distance >= kVectorBytes && slack >= kVectorBytes) {
        for (uint32_t done = 0; done < length; done += kVectorBytes) Copy16(out + done, src + done);
        return;
    }
    if (distance == 1) {
        std::memset(out, *src, length);
        return;
    }
    // The repeated pattern doubles with every chunk copied.
    while (length > distance) {
        std::memcpy(out, src, distance);
        out += distance;
        length -= distance;
        distance *= 2;
    }
    std::memcpy(out, out - distance, length);
}

bool ReadHeader(const uint8_t *block, uint32_t packedBytes, LZ_HEADER *header) {
    if (!block || packedBytes < LZ_HEADER_SIZE) return false;
    header->DecodedSize = ReadUInt32(block);
    header->PackedSize = ReadUInt32(block + 4);
    header->Escape = block[8];
    // PackedSize includes the header and may be smaller than the given block. DecodedSize must fit
    // the int that the public functions return, and a size the stream could not possibly produce
    // is refused before decoding.
    return header->PackedSize >= LZ_HEADER_SIZE && header->PackedSize <= packedBytes &&
           header->DecodedSize <= 0x7FFFFFFFu && header->DecodedSize <= GetLzDecodedSizeLimit(header->PackedSize);
}

// Reads the rest of a back-reference whose escape and code byte are read: its copy length and
// distance. False when its bytes run past the end of the code stream. Always inlined, so that the
// decoder's loop keeps its cursor in a register.
__attribute__((always_inline)) inline bool ReadReference(const uint8_t **cursor, const uint8_t *inEnd, uint32_t code,
                                                         uint8_t escape, uint32_t *previousDistance, uint32_t *length,
                                                         uint32_t *distance) {
    const uint8_t *in = *cursor;
    // A code equal to the escape means a literal escape, so it never arrives here; codes above it
    // move down by one to close the gap. With escape 0x20, code 0x2E gives k 0x2D: length bits 5,
    // a length byte and two distance bytes. A length byte of 2 then makes 5 + 64 + 4 = 73.
    uint32_t k = code > escape ? code - 1 : code;
    *length = k >> 3;
    if (k & 4) {
        if (in == inEnd) return false;
        *length |= static_cast<uint32_t>(*in++) << 5;
    }
    *length += kMinMatch;
    uint32_t field;
    // The low two bits choose how many little-endian distance bytes follow. The stored value is
    // one less than the distance, so one byte reaches back 256 bytes and two reach 65536.
    switch (k & 3) {
        case 0:
            if (inEnd - in < 1) return false;
            field = in[0];
            in += 1;
            break;
        case 1:
            if (inEnd - in < 2) return false;
            field = in[0] | static_cast<uint32_t>(in[1]) << 8;
            in += 2;
            break;
        case 2:
            if (inEnd - in < 3) return false;
            field = in[0] | static_cast<uint32_t>(in[1]) << 8 | static_cast<uint32_t>(in[2]) << 16;
            in += 3;
            break;
        default:
            field = *previousDistance;
            break;
    }
    *distance = field + 1;
    *previousDistance = *distance;
    *cursor = in;
    return true;
}

// Decodes the code stream; false when an item does not fit the blocks.
bool DecodeItems(const uint8_t *in, const uint8_t *inEnd, uint8_t escape, uint8_t *outStart, uint8_t *outEnd) {
    uint8_t *out = outStart;
    uint32_t previousDistance = 0;
    while (in < inEnd) {
        const uint8_t *nextEscape = FindByte(in, inEnd, escape);
        ptrdiff_t run = nextEscape - in;
        if (run) {
            if (run > outEnd - out) return false;
            // Short runs are copied as one fixed 16-byte move when both blocks have that much
            // room. The surplus bytes land in output that later items overwrite.
            if (run <= kVectorBytes && inEnd - in >= kVectorBytes && outEnd - out >= kVectorBytes)
                Copy16(out, in);
            else
                std::memcpy(out, in, static_cast<size_t>(run));
            out += run;
            in = nextEscape;
            // A stream may end in literals; an escape, however, needs at least one byte after it.
            if (in == inEnd) break;
        }
        if (inEnd - in < 2) return false;
        uint32_t code = in[1];
        in += 2;
        if (code == escape) {
            if (out == outEnd) return false;
            *out++ = escape;
            continue;
        }
        uint32_t length, distance;
        if (!ReadReference(&in, inEnd, code, escape, &previousDistance, &length, &distance)) return false;
        // The source must not start before the output and the copy must not pass its end. Both
        // differences fit 32 bits because the decoded size is below 2^31.
        if (distance > static_cast<uint32_t>(out - outStart) || length > static_cast<uint32_t>(outEnd - out))
            return false;
        CopyMatch(out, distance, length, (outEnd - out) - static_cast<ptrdiff_t>(length));
        out += length;
    }
    // Stopping short of the announced size is a failure too, not just running over it.
    return out == outEnd;
}

// Follows the code stream as DecodeItems does, writing nothing: true when its items make exactly
// decodedSize bytes and every back-reference stays inside what they made before it.
bool WalkItems(const uint8_t *in, const uint8_t *inEnd, uint8_t escape, uint32_t decodedSize) {
    uint64_t made = 0;
    uint32_t previousDistance = 0;
    while (in < inEnd) {
        const uint8_t *nextEscape = FindByte(in, inEnd, escape);
        made += static_cast<uint64_t>(nextEscape - in);
        in = nextEscape;
        // Checked before going on, because the subtraction from decodedSize further down would
        // wrap if made were larger.
        if (made > decodedSize) return false;
        if (in == inEnd) break;
        if (inEnd - in < 2) return false;
        uint32_t code = in[1];
        in += 2;
        if (code == escape) {
            if (++made > decodedSize) return false;
            continue;
        }
        uint32_t length, distance;
        if (!ReadReference(&in, inEnd, code, escape, &previousDistance, &length, &distance)) return false;
        if (distance > made || length > decodedSize - made) return false;
        made += length;
    }
    return made == decodedSize;
}

}  // namespace

// Rounds the stream up to whole three-byte items and credits each with the longest length: 4
// stream bytes count as two items, giving 16388. It is an upper bound, not an estimate.
uint64_t GetLzDecodedSizeLimit(uint64_t packedBytes) {
    if (packedBytes <= LZ_HEADER_SIZE) return 0;
    uint64_t items = packedBytes - LZ_HEADER_SIZE;
    return (items + kLongestItemBytes - 1) / kLongestItemBytes * kLongestItemLength;
}

// A null out returns the decoded size from the header alone, without looking at the stream. When
// decoding fails partway, the output may already hold part of the data.
int DecompressLzBounded(const void *packed, uint32_t packedBytes, void *out, uint32_t outBytes) {
    const uint8_t *block = static_cast<const uint8_t *>(packed);
    LZ_HEADER header;
    if (!ReadHeader(block, packedBytes, &header)) {
        LogFormatUtf16(L"LZ データのヘッダが不正です");
        return -1;
    }
    if (!out) return static_cast<int>(header.DecodedSize);
    if (header.DecodedSize > outBytes) {
        LogFormatUtf16(L"LZ データの展開後サイズが出力先に収まりません");
        return -1;
    }
    uint8_t *output = static_cast<uint8_t *>(out);
    if (!DecodeItems(block + LZ_HEADER_SIZE, block + header.PackedSize, header.Escape, output,
                     output + header.DecodedSize)) {
        LogFormatUtf16(L"LZ データが壊れています");
        return -1;
    }
    return static_cast<int>(header.DecodedSize);
}

// Unlike a size query with a null output, this follows the whole stream, so a non-negative result
// means DecompressLzBounded will accept the same bytes given enough room.
int MeasureLzBlock(const void *packed, uint32_t packedBytes) {
    const uint8_t *block = static_cast<const uint8_t *>(packed);
    LZ_HEADER header;
    if (!ReadHeader(block, packedBytes, &header)) {
        LogFormatUtf16(L"LZ データのヘッダが不正です");
        return -1;
    }
    if (!WalkItems(block + LZ_HEADER_SIZE, block + header.PackedSize, header.Escape, header.DecodedSize)) {
        LogFormatUtf16(L"LZ データが壊れています");
        return -1;
    }
    return static_cast<int>(header.DecodedSize);
}

// Both bounds come from the block's own header, so the caller must make sure that the whole packed
// block is readable and that out has room for the decoded size.
int DecompressLz(const LZ_HEADER *packed, void *out) {
    if (!packed) return -1;
    const uint8_t *block = reinterpret_cast<const uint8_t *>(packed);
    uint32_t packedSize = ReadUInt32(block + 4);
    uint32_t decodedSize = ReadUInt32(block);
    return DecompressLzBounded(packed, packedSize, out, decodedSize);
}

}  // namespace Ruvio
