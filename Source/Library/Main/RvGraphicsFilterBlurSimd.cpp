// The Gaussian blur with SSE2, sixteen channels at a time. Both passes run one line kernel over
// a line of 16-byte vectors: the horizontal pass over bands of four rows turned so that each
// vector holds one column of the band (source into destination), the vertical pass over strips
// four pixels wide (the destination in place, through the line copies). With AVX-512 the
// horizontal pass writes a temporary image instead, and the vertical pass runs straight over its
// rows into the destination. The results are exactly those of the one-pixel form.
#include "RvGraphicsFilter.h"
#include "RvMemImgBlendSimd.h"
#include "RvMemory.h"

#include <emmintrin.h>

namespace Ruvio {

// The line kernel with AVX2 (RvGraphicsFilterBlurAvx2); Pairs holds the 32-byte positions it needs.
void BlurVectorLineAvx2(const __m128i *in, __m128i *out, __m128i *pairs, int length, int n,
                        const int *w);
// The line kernel with AVX-512 and VNNI, where BlurUsesAvx512; Pairs holds the tables it builds.
bool BlurUsesAvx512();
void BlurVectorLineAvx512(const __m128i *in, __m128i *out, __m128i *tables, int length, int n,
                          const int *w);
// The vertical pass with AVX-512 and VNNI straight over rows of `groups` 16-byte groups.
void BlurRowsDownAvx512(const uint8_t *in, intptr_t inPitch, uint8_t *out, intptr_t outPitch,
                        int rows, int groups, __m128i *ring, int n, const int *w);

namespace {

struct BLUR_SCRATCH {
    __m128i *In;     // the line, one vector per position
    __m128i *Out;    // the blurred line
    __m128i *Pairs;  // sums of neighbouring positions as 16-bit lanes, low and high halves
};

inline int ClampIndex(int i, int length) { return i < 0 ? 0 : i >= length ? length - 1 : i; }

// Two 16-bit weights side by side, the layout _mm_madd_epi16 multiplies lane pairs with.
inline __m128i WeightPair(int first, int second) {
    return _mm_set1_epi32((int)(((uint32_t)second << 16) | ((uint32_t)first & 0xFFFF)));
}

// One pass along a line: out[i] = ((sum over k of W[k] x (p(i-2k+1) + p(i-2k) + p(i+2k-1) +
// p(i+2k))) >> 1 + W[0] x p(i)) >> 16 per channel, positions beyond the ends clamped.
// With D(m) = p(m) + p(m + 1) the four pixels of weight k are D(i - 2k) + D(i + 2k - 1).
template <int N>
void BlurVectorLine(const BLUR_SCRATCH &s, int length, const int *w) {
    const int pad = 2 * N - 2;
    const __m128i zero = _mm_setzero_si128();
    const int lastPair = length - 1 + 2 * N - 3;
    for (int m = -pad; m <= lastPair; ++m) {
        __m128i a = s.In[ClampIndex(m, length)], b = s.In[ClampIndex(m + 1, length)];
        __m128i *d = s.Pairs + 2 * (m + pad);
        d[0] = _mm_add_epi16(_mm_unpacklo_epi8(a, zero), _mm_unpacklo_epi8(b, zero));
        d[1] = _mm_add_epi16(_mm_unpackhi_epi8(a, zero), _mm_unpackhi_epi8(b, zero));
    }
    __m128i weights[N / 2];
    for (int j = 0; j < N / 2; ++j) {
        int k = 1 + 2 * j;
        weights[j] = WeightPair(w[k], k + 1 < N ? w[k + 1] : 0);
    }
    // W[0] x p as (W[0] & 127) x p + (W[0] >> 7) x (p << 7), both factors within 16 bits.
    const __m128i centre = WeightPair(w[0] & 127, w[0] >> 7);
    for (int i = 0; i < length; ++i) {
        const __m128i *c = s.Pairs + 2 * (i + pad);
        __m128i acc0 = zero, acc1 = zero, acc2 = zero, acc3 = zero;
        for (int j = 0; j < N / 2; ++j) {
            int k = 1 + 2 * j;
            __m128i e0lo = _mm_add_epi16(c[-4 * k], c[4 * k - 2]);
            __m128i e0hi = _mm_add_epi16(c[-4 * k + 1], c[4 * k - 1]);
            __m128i e1lo = zero, e1hi = zero;
            if (k + 1 < N) {
                e1lo = _mm_add_epi16(c[-4 * k - 4], c[4 * k + 2]);
                e1hi = _mm_add_epi16(c[-4 * k - 3], c[4 * k + 3]);
            }
            acc0 = _mm_add_epi32(acc0, _mm_madd_epi16(_mm_unpacklo_epi16(e0lo, e1lo), weights[j]));
            acc1 = _mm_add_epi32(acc1, _mm_madd_epi16(_mm_unpackhi_epi16(e0lo, e1lo), weights[j]));
            acc2 = _mm_add_epi32(acc2, _mm_madd_epi16(_mm_unpacklo_epi16(e0hi, e1hi), weights[j]));
            acc3 = _mm_add_epi32(acc3, _mm_madd_epi16(_mm_unpackhi_epi16(e0hi, e1hi), weights[j]));
        }
        __m128i p = s.In[i];
        __m128i plo = _mm_unpacklo_epi8(p, zero), phi = _mm_unpackhi_epi8(p, zero);
        __m128i slo = _mm_slli_epi16(plo, 7), shi = _mm_slli_epi16(phi, 7);
        __m128i r0 = _mm_add_epi32(_mm_srai_epi32(acc0, 1), _mm_madd_epi16(_mm_unpacklo_epi16(plo, slo), centre));
        __m128i r1 = _mm_add_epi32(_mm_srai_epi32(acc1, 1), _mm_madd_epi16(_mm_unpackhi_epi16(plo, slo), centre));
        __m128i r2 = _mm_add_epi32(_mm_srai_epi32(acc2, 1), _mm_madd_epi16(_mm_unpacklo_epi16(phi, shi), centre));
        __m128i r3 = _mm_add_epi32(_mm_srai_epi32(acc3, 1), _mm_madd_epi16(_mm_unpackhi_epi16(phi, shi), centre));
        __m128i lo = _mm_packs_epi32(_mm_srai_epi32(r0, 16), _mm_srai_epi32(r1, 16));
        __m128i hi = _mm_packs_epi32(_mm_srai_epi32(r2, 16), _mm_srai_epi32(r3, 16));
        s.Out[i] = _mm_packus_epi16(lo, hi);
    }
}

void BlurLine(const BLUR_SCRATCH &s, int length, int n, const int *w) {
    if (MemImgKernelsUseAvx2() && BlurUsesAvx512())
        BlurVectorLineAvx512(s.In, s.Out, s.Pairs, length, n, w);
    else if (MemImgKernelsUseAvx2()) BlurVectorLineAvx2(s.In, s.Out, s.Pairs, length, n, w);
    else if (n == 4) BlurVectorLine<4>(s, length, w);
    else if (n == 8) BlurVectorLine<8>(s, length, w);
    else BlurVectorLine<16>(s, length, w);
}

// Turns four rows of four pixels into four columns of four rows; its own inverse.
inline void Transpose4x4(__m128i &a, __m128i &b, __m128i &c, __m128i &d) {
    __m128i t0 = _mm_unpacklo_epi32(a, b), t1 = _mm_unpacklo_epi32(c, d);
    __m128i t2 = _mm_unpackhi_epi32(a, b), t3 = _mm_unpackhi_epi32(c, d);
    a = _mm_unpacklo_epi64(t0, t1);
    b = _mm_unpackhi_epi64(t0, t1);
    c = _mm_unpacklo_epi64(t2, t3);
    d = _mm_unpackhi_epi64(t2, t3);
}

inline __m128i *PixelAt(const IMAGE_BUFFER *image, int x, int y) {
    return reinterpret_cast<__m128i *>(static_cast<uint8_t *>(image->Pixels) +
                                       (intptr_t)y * image->Pitch + (intptr_t)x * 4);
}

// Four rows from y across the whole width; the last block of columns may overlap the one
// before it, which only writes the same values twice.
void BlurBandAcross(const IMAGE_BUFFER *src, IMAGE_BUFFER *dest, int y, const BLUR_SCRATCH &s,
                    int n, const int *w) {
    int width = src->Width;
    for (int x = 0; x < width; x += 4) {
        int x0 = x + 4 <= width ? x : width - 4;
        __m128i a = _mm_loadu_si128(PixelAt(src, x0, y)), b = _mm_loadu_si128(PixelAt(src, x0, y + 1));
        __m128i c = _mm_loadu_si128(PixelAt(src, x0, y + 2)), d = _mm_loadu_si128(PixelAt(src, x0, y + 3));
        Transpose4x4(a, b, c, d);
        s.In[x0] = a;
        s.In[x0 + 1] = b;
        s.In[x0 + 2] = c;
        s.In[x0 + 3] = d;
    }
    BlurLine(s, width, n, w);
    for (int x = 0; x < width; x += 4) {
        int x0 = x + 4 <= width ? x : width - 4;
        __m128i a = s.Out[x0], b = s.Out[x0 + 1], c = s.Out[x0 + 2], d = s.Out[x0 + 3];
        Transpose4x4(a, b, c, d);
        _mm_storeu_si128(PixelAt(dest, x0, y), a);
        _mm_storeu_si128(PixelAt(dest, x0, y + 1), b);
        _mm_storeu_si128(PixelAt(dest, x0, y + 2), c);
        _mm_storeu_si128(PixelAt(dest, x0, y + 3), d);
    }
}

// Columns from x down the whole height, in place: `count` strips of four pixels side by side,
// so that each row's cache line is read and written once. Of each strip only the pixels from
// lane `keepFrom` on are written back.
void BlurStripsDown(IMAGE_BUFFER *image, int x, int count, int keepFrom, __m128i *in,
                    __m128i *out, __m128i *pairs, int stride, int n, const int *w) {
    int height = image->Height;
    for (int y = 0; y < height; ++y)
        for (int j = 0; j < count; ++j) in[j * stride + y] = _mm_loadu_si128(PixelAt(image, x + 4 * j, y));
    for (int j = 0; j < count; ++j) {
        BLUR_SCRATCH s = {in + j * stride, out + j * stride, pairs};
        BlurLine(s, height, n, w);
    }
    for (int y = 0; y < height; ++y) {
        for (int j = 0; j < count; ++j) {
            if (keepFrom == 0) {
                _mm_storeu_si128(PixelAt(image, x + 4 * j, y), out[j * stride + y]);
                continue;
            }
            alignas(16) uint32_t lanes[4];
            _mm_store_si128(reinterpret_cast<__m128i *>(lanes), out[j * stride + y]);
            uint32_t *row = reinterpret_cast<uint32_t *>(PixelAt(image, x + 4 * j, y));
            for (int l = keepFrom; l < 4; ++l) row[l] = lanes[l];
        }
    }
}

// The vertical pass in place, strip by strip through the line kernel.
void BlurDownByStrips(IMAGE_BUFFER *image, __m128i *in, __m128i *out, __m128i *pairs, int stride,
                      int group, int n, const int *w) {
    int width = image->Width, x = 0;
    for (; x + 4 * group <= width; x += 4 * group)
        BlurStripsDown(image, x, group, 0, in, out, pairs, stride, n, w);
    for (; x + 4 <= width; x += 4) BlurStripsDown(image, x, 1, 0, in, out, pairs, stride, n, w);
    // The last columns: a strip ending at the right edge, of which only the columns no strip
    // before has written are kept.
    if (x < width) BlurStripsDown(image, width - 4, 1, 4 - (width - x), in, out, pairs, stride, n, w);
}

// Groups of four pixels that the AVX-512 vertical pass takes side by side.
const int ROW_GROUPS = 4;

// The vertical pass from src into dest straight over the rows, ROW_GROUPS groups of four pixels
// at a time; where the width is not a multiple of four, a last group ends at the right edge and
// writes some columns a second time with the same values.
void BlurDownByRowsAvx512(const IMAGE_BUFFER *src, IMAGE_BUFFER *dest, __m128i *ring, int n,
                          const int *w) {
    int width = src->Width, x = 0;
    auto run = [&](int from, int groups) {
        BlurRowsDownAvx512(reinterpret_cast<const uint8_t *>(PixelAt(src, from, 0)), src->Pitch,
                           reinterpret_cast<uint8_t *>(PixelAt(dest, from, 0)), dest->Pitch,
                           src->Height, groups, ring, n, w);
    };
    for (; x + 4 * ROW_GROUPS <= width; x += 4 * ROW_GROUPS) run(x, ROW_GROUPS);
    if (x + 4 <= width) run(x, (width - x) / 4);
    if (width % 4 != 0) run(width - 4, 1);
}

}  // namespace

int FilterGaussPixelsSse2(const IMAGE_BUFFER *src, IMAGE_BUFFER *dest, int n, const int *w) {
    int width = src->Width, height = src->Height;
    if (width < 4 || height < 4 || (n != 4 && n != 8 && n != 16)) return -1;
    if (dest->Width != width || dest->Height != height) return -1;
    const int group = 4;
    int stride = width > height ? width : height;
    bool avx512 = MemImgKernelsUseAvx2() && BlurUsesAvx512();
    // Per position two vectors for the SSE2 and AVX2 kernels, twelve for the AVX-512 tables,
    // which also hold the ring of the vertical pass.
    int pairVectors = (avx512 ? 12 : 2) * (stride + 4 * n);
    if (avx512 && pairVectors < 8 * n * ROW_GROUPS * 4) pairVectors = 8 * n * ROW_GROUPS * 4;
    // The vertical pass over rows needs its input apart from its output: a temporary image.
    IMAGE_BUFFER temp = {};
    if (avx512 && CreateArgb8ImageBuffer(width, height, &temp) != 0) return -1;
    __m128i *block = static_cast<__m128i *>(
        AllocTrackedAligned((unsigned)(2 * group * stride + pairVectors) * 16, 64, RV_HERE));
    if (block == nullptr) {
        if (avx512) ReleaseImageBuffer(&temp);
        return -1;
    }
    __m128i *in = block, *out = block + group * stride, *pairs = block + 2 * group * stride;
    // Across, from the source into the temporary image or the destination; then down into the
    // destination (through the line copies, the strips may be blurred in place).
    IMAGE_BUFFER *acrossTarget = avx512 ? &temp : dest;
    BLUR_SCRATCH across = {in, out, pairs};
    for (int y = 0; y < height; y += 4)
        BlurBandAcross(src, acrossTarget, y + 4 <= height ? y : height - 4, across, n, w);
    if (avx512) {
        BlurDownByRowsAvx512(&temp, dest, pairs, n, w);
        ReleaseImageBuffer(&temp);
    } else {
        BlurDownByStrips(dest, in, out, pairs, stride, group, n, w);
    }
    FreeTracked(block);
    return 0;
}

}  // namespace Ruvio
