// Helpers shared by the image tests: streams over bytes, fixture writers and pixel access.
#pragma once

#include "RvBaseImage.h"
#include "RvMemory.h"
#include "RvUseCLib.h"

#include <cstdint>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

namespace RuvioTest {

using Bytes = std::vector<uint8_t>;

// A DATA_STREAM over bytes in memory, closed when it goes out of scope.
class ByteStream {
public:
    explicit ByteStream(const Bytes &bytes) {
        stream_.Functions = *Ruvio::GetMemoryStreamFunctions();
        stream_.Handle = Ruvio::OpenMemoryStream(bytes.data(), static_cast<int>(bytes.size()));
    }
    ~ByteStream() { stream_.Functions.Close(stream_.Handle); }
    Ruvio::DATA_STREAM *get() { return &stream_; }

private:
    Ruvio::DATA_STREAM stream_;
};

// Runs one decoder over bytes the way the pipeline does: stream at 0, out zeroed.
inline int DecodeBytes(Ruvio::IMAGE_LOADER_FN decoder, const Bytes &bytes, Ruvio::IMAGE_BUFFER *out,
                       int headerOnly = 0) {
    std::memset(out, 0, sizeof(*out));
    ByteStream stream(bytes);
    return decoder(stream.get(), out, headerOnly);
}

// Walks the built-in table in order; the index of the decoder that took the data, or -1.
inline int DecodeWithTable(const Bytes &bytes, Ruvio::IMAGE_BUFFER *out) {
    ByteStream stream(bytes);
    for (int i = 0; Ruvio::BuiltInImageLoaders[i]; i++) {
        stream.get()->Functions.Seek(stream.get()->Handle, 0, 0);
        std::memset(out, 0, sizeof(*out));
        if (Ruvio::BuiltInImageLoaders[i](stream.get(), out, 0) == 0) return i;
    }
    return -1;
}

// Decodes many mutated copies of a valid file through the whole decoder table: flipped and
// overwritten bytes (half of them in the header), huge size fields, cuts and insertions. Nothing
// may crash, and every block allocated on the way must be freed again.
inline void DecodeMutations(const Bytes &valid, int rounds, uint32_t seed) {
    int before = Ruvio::GetAllocCount();
    uint32_t state = seed;
    auto next = [&state]() {
        state = state * 1664525u + 1013904223u;
        return state >> 8;
    };
    auto position = [&](size_t size) { return (next() & 1) ? next() % std::min<size_t>(size, 64) : next() % size; };
    for (int round = 0; round < rounds; round++) {
        Bytes m = valid;
        int edits = 1 + static_cast<int>(next() % 6);
        for (int e = 0; e < edits && !m.empty(); e++) {
            switch (next() % 5) {
                case 0: m[position(m.size())] ^= static_cast<uint8_t>(1u << (next() % 8)); break;
                case 1: m[position(m.size())] = static_cast<uint8_t>(next()); break;
                case 2: {
                    size_t at = position(m.size());
                    for (size_t k = 0; k < 4 && at + k < m.size(); k++) m[at + k] = k == 3 ? 0x7F : 0xFF;
                    break;
                }
                case 3: m.resize(next() % m.size()); break;
                default: m.insert(m.begin() + static_cast<long>(position(m.size())), static_cast<uint8_t>(next())); break;
            }
        }
        Ruvio::IMAGE_BUFFER out;
        if (DecodeWithTable(m, &out) >= 0) Ruvio::ReleaseImageBuffer(&out);
    }
    EXPECT_EQ(Ruvio::GetAllocCount(), before);
}

struct RGBA {
    int r, g, b, a;
    bool operator==(const RGBA &o) const { return r == o.r && g == o.g && b == o.b && a == o.a; }
};

inline std::ostream &operator<<(std::ostream &os, const RGBA &c) {
    return os << "(" << c.r << "," << c.g << "," << c.b << "," << c.a << ")";
}

// A pixel read through the engine; alpha reads as -1 where the format leaves it unset.
inline RGBA PixelAt(Ruvio::IMAGE_BUFFER *image, int x, int y) {
    RGBA c = {-1, -1, -1, -1};
    Ruvio::ReadImageBufferPixel(image, x, y, &c.r, &c.g, &c.b, &c.a);
    return c;
}

// The picture every fixture shows: a colour that differs at every pixel of a 7 x 5 image.
inline RGBA PatternColor(int x, int y) {
    return RGBA{(x * 37 + y * 11) & 0xFF, (x * 5 + y * 53) & 0xFF, (255 - x * 29 - y * 7) & 0xFF, (x * 31 + y * 40 + 15) & 0xFF};
}

const int kPatternWidth = 7;
const int kPatternHeight = 5;

inline void PutLE16(Bytes &b, unsigned v) {
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
}
inline void PutLE32(Bytes &b, uint32_t v) {
    PutLE16(b, v & 0xFFFF);
    PutLE16(b, v >> 16);
}

}  // namespace RuvioTest
