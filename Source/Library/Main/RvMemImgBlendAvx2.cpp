// The eight-pixel forms of the run mixes. Only this file is compiled for AVX2, and its functions
// are called only on processors that have it; each mix works exactly as its four-pixel form in
// RvMemImgBlendSimd, on twice the width.
#include <immintrin.h>

#include <cstdint>

namespace Ruvio {

int64_t AlphaLerpRun32Avx2(const uint8_t *s, uint8_t *d, int64_t count, uint32_t p);
int64_t AlphaHalfRun32Avx2(const uint8_t *s, uint8_t *d, int64_t count);
int64_t HalveRun32Avx2(const uint8_t *s, uint8_t *d, int64_t count);
int64_t SourceAlphaRun32Avx2(const uint8_t *s, uint8_t *d, int64_t count, bool opaqueWhole);

namespace {

__attribute__((target("avx2"))) inline __m256i Load8(const uint8_t *p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p));
}

__attribute__((target("avx2"))) inline void Store8(uint8_t *p, __m256i v) {
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(p), v);
}

// The blocks of MixRun32Sse2 at eight pixels: sixteen a step, then eight, and a last block ending
// at the end, read before the block it overlaps is written. Returns count, or 0 for a run shorter
// than eight.
template <class Mix>
__attribute__((target("avx2"))) inline int64_t MixRun32Avx2(const uint8_t *s, uint8_t *d, int64_t count, Mix mix) {
    if (count < 8) return 0;
    const int64_t lastAt = count - 8;
    int64_t i = 0;
    for (; i + 16 <= lastAt; i += 16) {
        __m256i a = mix(Load8(s + i * 4), Load8(d + i * 4)), b = mix(Load8(s + i * 4 + 32), Load8(d + i * 4 + 32));
        Store8(d + i * 4, a);
        Store8(d + i * 4 + 32, b);
    }
    for (; i + 8 <= lastAt; i += 8) Store8(d + i * 4, mix(Load8(s + i * 4), Load8(d + i * 4)));
    __m256i last = mix(Load8(s + lastAt * 4), Load8(d + lastAt * 4));
    if (i < lastAt) Store8(d + i * 4, mix(Load8(s + i * 4), Load8(d + i * 4)));
    Store8(d + lastAt * 4, last);
    return count;
}

// d + floor((s - d) f / 256) per channel, keeping d's fourth byte, as ALPHA_LERP_32X4 does it: the
// factor of blue and red in every 16-bit lane (factorRB), of green in the low lane of each pixel
// and 0 for the fourth byte in the high lane (factorGX).
__attribute__((target("avx2"))) inline __m256i Lerp8(__m256i s, __m256i d, __m256i factorRB, __m256i factorGX) {
    const __m256i lowBytes = _mm256_set1_epi16(0x00FF);
    __m256i diffRB = _mm256_sub_epi16(_mm256_and_si256(s, lowBytes), _mm256_and_si256(d, lowBytes));
    __m256i diffGX = _mm256_sub_epi16(_mm256_srli_epi16(s, 8), _mm256_srli_epi16(d, 8));
    __m256i stepRB = _mm256_srli_epi16(_mm256_mullo_epi16(diffRB, factorRB), 8);
    __m256i stepGX = _mm256_andnot_si256(lowBytes, _mm256_mullo_epi16(diffGX, factorGX));
    return _mm256_add_epi8(d, _mm256_or_si256(stepRB, stepGX));
}

}  // namespace

__attribute__((target("avx2"))) int64_t AlphaLerpRun32Avx2(const uint8_t *s, uint8_t *d, int64_t count, uint32_t p) {
    const __m256i factorRB = _mm256_set1_epi16(static_cast<short>(p));
    const __m256i factorGX = _mm256_set1_epi32(static_cast<int>(p));
    return MixRun32Avx2(s, d, count, [&](__m256i sv, __m256i dv) __attribute__((target("avx2"))) {
        return Lerp8(sv, dv, factorRB, factorGX);
    });
}

// The alpha mix at 128 as ALPHA_HALF_32X4 does it, on twice the width.
__attribute__((target("avx2"))) int64_t AlphaHalfRun32Avx2(const uint8_t *s, uint8_t *d, int64_t count) {
    const __m256i fourth = _mm256_set1_epi32(int(0xFF000000u));
    const __m256i ones = _mm256_set1_epi8(1);
    return MixRun32Avx2(s, d, count, [&](__m256i sv, __m256i dv) __attribute__((target("avx2"))) {
        __m256i kept = _mm256_blendv_epi8(sv, dv, fourth);
        __m256i odd = _mm256_and_si256(_mm256_xor_si256(kept, dv), ones);
        return _mm256_sub_epi8(_mm256_avg_epu8(kept, dv), odd);
    });
}

// Halve32 on eight pixels at a time, as Halve32x4 does it.
__attribute__((target("avx2"))) int64_t HalveRun32Avx2(const uint8_t *s, uint8_t *d, int64_t count) {
    const __m256i mask = _mm256_set1_epi32(0x007F7F7F);
    return MixRun32Avx2(s, d, count, [&](__m256i sv, __m256i dv) __attribute__((target("avx2"))) {
        return _mm256_add_epi32(_mm256_and_si256(_mm256_srli_epi32(sv, 1), mask),
                                _mm256_and_si256(_mm256_srli_epi32(dv, 1), mask));
    });
}

// The source-alpha mix as SOURCE_ALPHA_32X4 does it, on twice the width.
__attribute__((target("avx2"))) int64_t SourceAlphaRun32Avx2(const uint8_t *s, uint8_t *d, int64_t count,
                                                             bool opaqueWhole) {
    const __m256i opaque = _mm256_set1_epi32(255);
    return MixRun32Avx2(s, d, count, [&](__m256i sv, __m256i dv) __attribute__((target("avx2"))) {
        __m256i alpha = _mm256_srli_epi32(sv, 24);
        __m256i mixed = Lerp8(sv, dv, _mm256_or_si256(alpha, _mm256_slli_epi32(alpha, 16)), alpha);
        if (!opaqueWhole) return mixed;
        return _mm256_blendv_epi8(mixed, sv, _mm256_cmpeq_epi32(alpha, opaque));
    });
}

}  // namespace Ruvio
