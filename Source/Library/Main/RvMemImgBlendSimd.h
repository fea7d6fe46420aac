// Four- and eight-pixel forms of blend formulas of RvMemImgBlend.h, giving the same pixels as the
// one-pixel templates named beside each.
#pragma once

#include "RvMemImgBlend.h"

#include <cstdint>

namespace Ruvio {

// BlendPixel32<MEMIMG_BLEND_ALPHA, false, false, false> on four pixels: each channel becomes
// d + floor((s - d) * p / 256). The result is a byte, so only the low byte of the floor matters,
// and that is bits 8..15 of (s - d) * p, which a 16-bit product keeps even where it wraps. Blue
// and red are worked in the low bytes of the 16-bit lanes, green and the fourth byte in the high
// bytes; the fourth byte's factor is 0, so it stays as it was. The bytewise sum wraps to the result.
struct ALPHA_LERP_32X4 {
    __m128i ParamRB;  // p in every lane
    __m128i ParamGX;  // p for green, 0 for the fourth byte

    explicit ALPHA_LERP_32X4(uint32_t p)
        : ParamRB(_mm_set1_epi16(static_cast<short>(p))), ParamGX(_mm_set1_epi32(static_cast<int>(p))) {}

    __m128i operator()(__m128i s, __m128i d) const {
        const __m128i lowBytes = _mm_set1_epi16(0x00FF);
        __m128i diffRB = _mm_sub_epi16(_mm_and_si128(s, lowBytes), _mm_and_si128(d, lowBytes));
        __m128i diffGX = _mm_sub_epi16(_mm_srli_epi16(s, 8), _mm_srli_epi16(d, 8));
        __m128i stepRB = _mm_srli_epi16(_mm_mullo_epi16(diffRB, ParamRB), 8);
        __m128i stepGX = _mm_andnot_si128(lowBytes, _mm_mullo_epi16(diffGX, ParamGX));
        return _mm_add_epi8(d, _mm_or_si128(stepRB, stepGX));
    }
};

// The same mix at p = 128, where each channel is floor((s + d) / 2): the rounding-up byte average
// less the odd bit, with the fourth byte of s replaced by d's so that it stays as it was. The
// bits where s and d differ, left out in the fourth byte, give both that source and the odd bits.
struct ALPHA_HALF_32X4 {
    __m128i operator()(__m128i s, __m128i d) const {
        __m128i differ = _mm_and_si128(_mm_xor_si128(s, d), _mm_set1_epi32(0x00FFFFFF));
        __m128i kept = _mm_xor_si128(d, differ);
        __m128i odd = _mm_and_si128(differ, _mm_set1_epi8(1));
        return _mm_sub_epi8(_mm_avg_epu8(kept, d), odd);
    }
};

// FactorLerpPacked32(d, s, a) on four pixels, a being each source pixel's fourth byte: the mix of
// ALPHA_LERP_32X4 with a factor per pixel. With OpaqueWhole a pixel of alpha 255 becomes the
// source pixel whole, fourth byte included (the opaque form of the transparency test); alpha 0
// leaves the destination as it was either way.
struct SOURCE_ALPHA_32X4 {
    bool OpaqueWhole;

    __m128i operator()(__m128i s, __m128i d) const {
        const __m128i lowBytes = _mm_set1_epi16(0x00FF);
        __m128i alpha = _mm_srli_epi32(s, 24);
        __m128i factorRB = _mm_or_si128(alpha, _mm_slli_epi32(alpha, 16));
        __m128i diffRB = _mm_sub_epi16(_mm_and_si128(s, lowBytes), _mm_and_si128(d, lowBytes));
        __m128i diffGX = _mm_sub_epi16(_mm_srli_epi16(s, 8), _mm_srli_epi16(d, 8));
        __m128i stepRB = _mm_srli_epi16(_mm_mullo_epi16(diffRB, factorRB), 8);
        __m128i stepGX = _mm_andnot_si128(lowBytes, _mm_mullo_epi16(diffGX, alpha));
        __m128i mixed = _mm_add_epi8(d, _mm_or_si128(stepRB, stepGX));
        if (!OpaqueWhole) return mixed;
        __m128i opaque = _mm_cmpeq_epi32(alpha, _mm_set1_epi32(255));
        return _mm_or_si128(_mm_and_si128(opaque, s), _mm_andnot_si128(opaque, mixed));
    }
};

// The run forms below mix a run of 32-bit pixels of one row, eight at a time where the kernels use
// AVX2, else four with SSE2, and return how many they mixed: the whole run, or 0 when it is
// shorter than four pixels, and 0 too where the destination starts inside the source run less than
// 64 bytes after it, since blocks are read a little ahead of the writes; the caller's one-pixel
// loop then does the rest in its own order. The last block of a run ends at its end and may
// overlap the block before it, so that no pixel is left over.

// The alpha mix ALPHA_LERP_32X4 at parameter p (0 to 255); at 128 ALPHA_HALF_32X4.
int64_t AlphaLerpRun32(const uint8_t *s, uint8_t *d, int64_t count, uint32_t p);

// Halve32.
int64_t HalveRun32(const uint8_t *s, uint8_t *d, int64_t count);

// The source-alpha mix SOURCE_ALPHA_32X4.
int64_t SourceAlphaRun32(const uint8_t *s, uint8_t *d, int64_t count, bool opaqueWhole);

// The eight-pixel forms for processors with AVX2: each mixes a run of eight or more whole and
// returns its length, or 0 for a shorter run.
int64_t AlphaLerpRun32Avx2(const uint8_t *s, uint8_t *d, int64_t count, uint32_t p);
int64_t AlphaHalfRun32Avx2(const uint8_t *s, uint8_t *d, int64_t count);
int64_t HalveRun32Avx2(const uint8_t *s, uint8_t *d, int64_t count);
int64_t SourceAlphaRun32Avx2(const uint8_t *s, uint8_t *d, int64_t count, bool opaqueWhole);

// Whether the processor and the system support AVX2.
bool ProcessorHasAvx2();

// Whether the kernels take their AVX2 forms: where the processor has AVX2, unless the environment
// variable RUVIO_SIMD is "sse2" when they are first used, which keeps them to SSE2 so that both
// paths can be measured and checked on one machine. The choice holds for the whole process.
bool MemImgKernelsUseAvx2();

// "AVX2" or "SSE2": the widest instruction set the kernels use.
const char *MemImgKernelPath();

}  // namespace Ruvio
