// Runs of the mixes: eight pixels at a time where the kernels use AVX2, else four with SSE2.
#include "RvMemImgBlendSimd.h"

#include <cstdlib>
#include <cstring>

namespace Ruvio {

bool ProcessorHasAvx2() {
    // The check includes the system's saving of the wide registers.
    static const bool has = __builtin_cpu_supports("avx2");
    return has;
}

bool MemImgKernelsUseAvx2() {
    static const bool use = [] {
        const char *path = std::getenv("RUVIO_SIMD");
        return ProcessorHasAvx2() && !(path != nullptr && _stricmp(path, "sse2") == 0);
    }();
    return use;
}

const char *MemImgKernelPath() { return MemImgKernelsUseAvx2() ? "AVX2" : "SSE2"; }

namespace {

// True when a block read of the count source pixels would see pixels before the writes to d that
// the one-pixel order makes first: the destination starts inside the source run, less than a
// block after it.
bool ReadsAheadOfWrites(const uint8_t *s, const uint8_t *d, int64_t count) {
    return d > s && d - s < 64 && d - s < count * 4;
}

// Mixes a run of at least four pixels whole: sixteen pixels a step, then four, and a last block
// of four that ends at the end and may overlap the block before it. Both are read before either
// is written, so an overlapped pixel gets the same value from both. No block is read more than
// eight pixels ahead of a pixel not yet written. Returns count, or 0 for a run shorter than four.
template <class Mix>
int64_t MixRun32Sse2(const uint8_t *s, uint8_t *d, int64_t count, const Mix &mix) {
    auto at = [&](int64_t i) { return mix(_mm_loadu_si128(reinterpret_cast<const __m128i *>(s + i * 4)),
                                          _mm_loadu_si128(reinterpret_cast<const __m128i *>(d + i * 4))); };
    auto store = [&](int64_t i, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i *>(d + i * 4), v); };
    if (count < 4) return 0;
    const int64_t lastAt = count - 4;
    int64_t i = 0;
    for (; i + 16 <= lastAt; i += 16) {
        __m128i a = at(i), b = at(i + 4), c = at(i + 8), e = at(i + 12);
        store(i, a);
        store(i + 4, b);
        store(i + 8, c);
        store(i + 12, e);
    }
    for (; i + 4 <= lastAt; i += 4) store(i, at(i));
    __m128i last = at(lastAt);
    if (i < lastAt) store(i, at(i));
    store(lastAt, last);
    return count;
}

}  // namespace

int64_t AlphaLerpRun32(const uint8_t *s, uint8_t *d, int64_t count, uint32_t p) {
    if (ReadsAheadOfWrites(s, d, count)) return 0;
    bool avx2 = MemImgKernelsUseAvx2();
    if (p == 128) {
        if (avx2 && count >= 8) return AlphaHalfRun32Avx2(s, d, count);
        return MixRun32Sse2(s, d, count, ALPHA_HALF_32X4());
    }
    if (avx2 && count >= 8) return AlphaLerpRun32Avx2(s, d, count, p);
    return MixRun32Sse2(s, d, count, ALPHA_LERP_32X4(p));
}

int64_t HalveRun32(const uint8_t *s, uint8_t *d, int64_t count) {
    if (ReadsAheadOfWrites(s, d, count)) return 0;
    if (MemImgKernelsUseAvx2() && count >= 8) return HalveRun32Avx2(s, d, count);
    return MixRun32Sse2(s, d, count, Halve32x4);
}

int64_t SourceAlphaRun32(const uint8_t *s, uint8_t *d, int64_t count, bool opaqueWhole) {
    if (ReadsAheadOfWrites(s, d, count)) return 0;
    if (MemImgKernelsUseAvx2() && count >= 8) return SourceAlphaRun32Avx2(s, d, count, opaqueWhole);
    return MixRun32Sse2(s, d, count, SOURCE_ALPHA_32X4{opaqueWhole});
}

}  // namespace Ruvio
