// The eight-pixel alpha mix. Only this function is compiled for AVX2, and it is called only on
// processors that have it; it works exactly as ALPHA_LERP_32X4, on twice the width.
#include <immintrin.h>

#include <cstdint>

namespace Ruvio {

int64_t AlphaLerpRun32Avx2(const uint8_t *s, uint8_t *d, int64_t count, uint32_t p);
int64_t AlphaHalfRun32Avx2(const uint8_t *s, uint8_t *d, int64_t count);
int64_t HalveRun32Avx2(const uint8_t *s, uint8_t *d, int64_t count);

__attribute__((target("avx2"))) int64_t AlphaLerpRun32Avx2(const uint8_t *s, uint8_t *d, int64_t count, uint32_t p) {
    const __m256i lowBytes = _mm256_set1_epi16(0x00FF);
    const __m256i paramRB = _mm256_set1_epi16(static_cast<short>(p));
    const __m256i paramGX = _mm256_set1_epi32(static_cast<int>(p));
    auto mix = [&](__m256i sv, __m256i dv) __attribute__((target("avx2"))) {
        __m256i diffRB = _mm256_sub_epi16(_mm256_and_si256(sv, lowBytes), _mm256_and_si256(dv, lowBytes));
        __m256i diffGX = _mm256_sub_epi16(_mm256_srli_epi16(sv, 8), _mm256_srli_epi16(dv, 8));
        __m256i stepRB = _mm256_srli_epi16(_mm256_mullo_epi16(diffRB, paramRB), 8);
        __m256i stepGX = _mm256_andnot_si256(lowBytes, _mm256_mullo_epi16(diffGX, paramGX));
        return _mm256_add_epi8(dv, _mm256_or_si256(stepRB, stepGX));
    };
    int64_t done = 0;
    for (; count - done >= 16; done += 16) {
        const __m256i *src = reinterpret_cast<const __m256i *>(s + done * 4);
        __m256i *dst = reinterpret_cast<__m256i *>(d + done * 4);
        __m256i s0 = _mm256_loadu_si256(src), s1 = _mm256_loadu_si256(src + 1);
        __m256i d0 = _mm256_loadu_si256(dst), d1 = _mm256_loadu_si256(dst + 1);
        _mm256_storeu_si256(dst, mix(s0, d0));
        _mm256_storeu_si256(dst + 1, mix(s1, d1));
    }
    if (count - done >= 8) {
        const __m256i *src = reinterpret_cast<const __m256i *>(s + done * 4);
        __m256i *dst = reinterpret_cast<__m256i *>(d + done * 4);
        _mm256_storeu_si256(dst, mix(_mm256_loadu_si256(src), _mm256_loadu_si256(dst)));
        done += 8;
    }
    return done;
}

// Runs sixteen, then eight pixels at a time of a mix of two blocks of eight.
template <class Mix>
__attribute__((target("avx2"))) inline int64_t MixRun32Avx2(const uint8_t *s, uint8_t *d, int64_t count, Mix mix) {
    int64_t done = 0;
    for (; count - done >= 16; done += 16) {
        const __m256i *src = reinterpret_cast<const __m256i *>(s + done * 4);
        __m256i *dst = reinterpret_cast<__m256i *>(d + done * 4);
        __m256i s0 = _mm256_loadu_si256(src), s1 = _mm256_loadu_si256(src + 1);
        __m256i d0 = _mm256_loadu_si256(dst), d1 = _mm256_loadu_si256(dst + 1);
        _mm256_storeu_si256(dst, mix(s0, d0));
        _mm256_storeu_si256(dst + 1, mix(s1, d1));
    }
    if (count - done >= 8) {
        const __m256i *src = reinterpret_cast<const __m256i *>(s + done * 4);
        __m256i *dst = reinterpret_cast<__m256i *>(d + done * 4);
        _mm256_storeu_si256(dst, mix(_mm256_loadu_si256(src), _mm256_loadu_si256(dst)));
        done += 8;
    }
    return done;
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

}  // namespace Ruvio
