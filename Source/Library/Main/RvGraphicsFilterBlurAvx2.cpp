// The Gaussian blur's line kernel with AVX2. Only this file is compiled for AVX2, and it is called
// only on processors that have it. It takes the lines of RvGraphicsFilterBlurSimd (one 16-byte
// vector of sixteen channels per position) and works on all sixteen channels of a position as
// 16-bit lanes of one register, with exactly the arithmetic of the SSE2 form.
#include <immintrin.h>

#include <cstdint>

namespace Ruvio {

void BlurVectorLineAvx2(const __m128i *in, __m128i *out, __m128i *pairs, int length, int n,
                        const int *w);

namespace {

inline int ClampIndex(int i, int length) { return i < 0 ? 0 : i >= length ? length - 1 : i; }

__attribute__((target("avx2"))) inline __m256i Widen(const __m128i *p) {
    return _mm256_cvtepu8_epi16(_mm_loadu_si128(p));
}

__attribute__((target("avx2"))) inline __m256i Load(const __m256i *p) {
    return _mm256_loadu_si256(p);
}

__attribute__((target("avx2"))) inline __m256i WeightPair(int first, int second) {
    return _mm256_set1_epi32((int)(((uint32_t)second << 16) | ((uint32_t)first & 0xFFFF)));
}

// out[i] = ((sum over k of W[k] x (D(i - 2k) + D(i + 2k - 1))) >> 1 + W[0] x p(i)) >> 16 per
// channel, with D(m) = p(m) + p(m + 1) and positions beyond the ends clamped.
template <int N>
__attribute__((target("avx2"))) void BlurLineAvx2(const __m128i *in, __m128i *out,
                                                  __m256i *pairs, int length, const int *w) {
    const int pad = 2 * N - 2;
    const int lastPair = length - 1 + 2 * N - 3;
    for (int m = -pad; m <= lastPair; ++m)
        _mm256_storeu_si256(pairs + m + pad, _mm256_add_epi16(Widen(in + ClampIndex(m, length)),
                                                              Widen(in + ClampIndex(m + 1, length))));
    __m256i weights[N / 2];
    for (int j = 0; j < N / 2; ++j) {
        int k = 1 + 2 * j;
        weights[j] = WeightPair(w[k], k + 1 < N ? w[k + 1] : 0);
    }
    // W[0] x p as (W[0] & 127) x p + (W[0] >> 7) x (p << 7), both factors within 16 bits.
    const __m256i centre = WeightPair(w[0] & 127, w[0] >> 7);
    const __m256i zero = _mm256_setzero_si256();
    for (int i = 0; i < length; ++i) {
        const __m256i *c = pairs + i + pad;
        // Channels 0-3 and 8-11 in low, 4-7 and 12-15 in high (the 128-bit halves work apart).
        __m256i low = zero, high = zero;
        for (int j = 0; j < N / 2; ++j) {
            int k = 1 + 2 * j;
            __m256i e0 = _mm256_add_epi16(Load(c - 2 * k), Load(c + 2 * k - 1));
            __m256i e1 = zero;
            if (k + 1 < N) e1 = _mm256_add_epi16(Load(c - 2 * k - 2), Load(c + 2 * k + 1));
            low = _mm256_add_epi32(low, _mm256_madd_epi16(_mm256_unpacklo_epi16(e0, e1), weights[j]));
            high = _mm256_add_epi32(high, _mm256_madd_epi16(_mm256_unpackhi_epi16(e0, e1), weights[j]));
        }
        __m256i p = Widen(in + i), shifted = _mm256_slli_epi16(p, 7);
        low = _mm256_add_epi32(_mm256_srai_epi32(low, 1),
                               _mm256_madd_epi16(_mm256_unpacklo_epi16(p, shifted), centre));
        high = _mm256_add_epi32(_mm256_srai_epi32(high, 1),
                                _mm256_madd_epi16(_mm256_unpackhi_epi16(p, shifted), centre));
        __m256i words = _mm256_packs_epi32(_mm256_srai_epi32(low, 16), _mm256_srai_epi32(high, 16));
        _mm_storeu_si128(out + i, _mm_packus_epi16(_mm256_castsi256_si128(words),
                                                   _mm256_extracti128_si256(words, 1)));
    }
}

}  // namespace

// pairs holds at least length + 4n - 4 positions of 32 bytes.
void BlurVectorLineAvx2(const __m128i *in, __m128i *out, __m128i *pairs, int length, int n,
                        const int *w) {
    __m256i *wide = reinterpret_cast<__m256i *>(pairs);
    if (n == 4) BlurLineAvx2<4>(in, out, wide, length, w);
    else if (n == 8) BlurLineAvx2<8>(in, out, wide, length, w);
    else BlurLineAvx2<16>(in, out, wide, length, w);
}

}  // namespace Ruvio
