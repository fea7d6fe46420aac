// The Gaussian blur's line kernel with AVX2, and with AVX-512 where the processor also has its
// 16-bit multiply-add-to-sum instruction (VNNI). Only this file is compiled for them, and each
// form is called only on processors that have it. Both take the lines of
// RvGraphicsFilterBlurSimd (one 16-byte vector of sixteen channels per position); the AVX-512 form
// also has a vertical pass over the rows of an image. All give exactly the results of the
// one-pixel form.
#include <immintrin.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace Ruvio {

void BlurVectorLineAvx2(const __m128i *in, __m128i *out, __m128i *pairs, int length, int n,
                        const int *w);
bool BlurUsesAvx512();
void BlurVectorLineAvx512(const __m128i *in, __m128i *out, __m128i *tables, int length, int n,
                          const int *w);
void BlurRowsDownAvx512(const uint8_t *in, intptr_t inPitch, uint8_t *out, intptr_t outPitch,
                        int rows, int groups, __m128i *ring, int n, const int *w);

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

// ---------------------------------------------------------------- AVX-512 with VNNI
// With D(m) = p(m) + p(m + 1), the four pixels of weight k around position i add up to
// s(k) = D(i - 2k) + D(i + 2k - 1). A stretch of the line is first turned into tables, each
// position's entry three 64-byte registers of sixteen 32-bit lanes in channel order, each lane a
// value in its low half and a partner in its high half:
//   Left(m)  = D(m) with D(m - 2),
//   Right(m) = D(m) with D(m + 2),
//   Centre(m) = p(m) with p(m) x 128.
// Then Left(i - 2k) + Right(i + 2k - 1) holds s(k) with s(k + 1), and
// _mm512_dpwssd_epi32 multiplies both halves by a pair of weights and adds them to a sum in one
// step: per two weights two loads, one addition and one multiply-add, with no shuffle. Outputs
// i and i + 4 are made together: output i + 4 reads the entries of output i one weight further
// out, so each entry is loaded once for both.

#define RV_AVX512 __attribute__((target("avx2,avx512f,avx512bw,avx512vnni")))

RV_AVX512 inline __m512i Load512(const __m512i *p) { return _mm512_loadu_si512(p); }

// The zero-masked forms of the 512-bit shifts and widening keep GCC's 32-bit headers from
// warning of their unset pass-through operand.
const __mmask16 ALL_LANES = 0xFFFF;

RV_AVX512 inline __m512i WeightPair512(int first, int second) {
    return _mm512_set1_epi32((int)(((uint32_t)second << 16) | ((uint32_t)first & 0xFFFF)));
}

RV_AVX512 inline __m512i Paired(__m512i first, __m512i second) {
    return _mm512_or_si512(first, _mm512_maskz_slli_epi32(ALL_LANES, second, 16));
}

const int ENTRY512 = 3;

RV_AVX512 inline __m512i Widen512(const __m128i *p) {
    return _mm512_maskz_cvtepu8_epi32(ALL_LANES, _mm_loadu_si128(p));
}

// Fills the tables for the positions from - 2N + 2 .. to + 2N - 4, the ones that the weights
// reach from the outputs from .. to - 1; entry 0 is position from - 2N + 2.
template <int N>
RV_AVX512 void BuildTables512(const __m128i *in, __m512i *tables, int length, int from, int to) {
    const int first = from - (2 * N - 2), last = to + 2 * N - 4;
    auto entry = [&](int m) { return tables + (intptr_t)(m - first) * ENTRY512; };
    __m512i next = Widen512(in + ClampIndex(first - 2, length));
    __m512i before2 = _mm512_setzero_si512(), before1 = before2;
    for (int m = first - 2; m <= last + 2; ++m) {
        __m512i here = next;
        next = Widen512(in + ClampIndex(m + 1, length));
        __m512i d = _mm512_add_epi32(here, next);
        if (m >= first && m <= last) _mm512_storeu_si512(entry(m), Paired(d, before2));
        if (m - 2 >= first) _mm512_storeu_si512(entry(m - 2) + 1, Paired(before2, d));
        if (m >= from && m < to) {
            __m512i times128 = _mm512_maskz_slli_epi32(ALL_LANES, here, 7);
            _mm512_storeu_si512(entry(m) + 2, Paired(here, times128));
        }
        before2 = before1;
        before1 = d;
    }
}

RV_AVX512 inline void StoreBlurred512(__m128i *out, __m512i sum) {
    __m512i value = _mm512_maskz_srai_epi32(ALL_LANES, sum, 17);
    _mm_storeu_si128(out, _mm512_maskz_cvtepi32_epi8(ALL_LANES, value));
}

// Outputs i and i + 4, c the tables' entry of output i. With Left(q) = Left(i - 4q - 2) and
// Right(q) = Right(i + 4q + 1), output i adds Left(j) + Right(j) and output i + 4 adds
// Left(j - 1) + Right(j + 1), for weight pair j.
template <int N>
RV_AVX512 inline void BlurTwo512(const __m512i *c, __m128i *out, const __m512i *weights,
                                 __m512i centre) {
    const int J = N / 2;
    const __m512i zero = _mm512_setzero_si512();
    __m512i left[J + 1], right[J + 1];
#pragma GCC unroll 9
    for (int q = 0; q <= J; ++q) {
        left[q] = Load512(c - (4 * q - 2) * ENTRY512);      // Left(q - 1)
        right[q] = Load512(c + (4 * q + 1) * ENTRY512 + 1);  // Right(q)
    }
    __m512i a = _mm512_dpwssd_epi32(zero, Load512(c + 2), centre);
    __m512i b = _mm512_dpwssd_epi32(zero, Load512(c + 4 * ENTRY512 + 2), centre);
#pragma GCC unroll 8
    for (int j = 0; j < J; ++j) {
        a = _mm512_dpwssd_epi32(a, _mm512_add_epi16(left[j + 1], right[j]), weights[j]);
        b = _mm512_dpwssd_epi32(b, _mm512_add_epi16(left[j], right[j + 1]), weights[j]);
    }
    StoreBlurred512(out, a);
    StoreBlurred512(out + 4, b);
}

// out(i) = ((sum over k of W[k] x s(k)) >> 1 + W[0] x p(i)) >> 16, computed as
// (sum over k of W[k] x s(k) + 2 W[0] x p(i)) >> 17, which is the same for sums of whole numbers.
// 2 W[0] x p is taken as (2 W[0] & 127) x p + (2 W[0] >> 7) x (p x 128), all within 16 bits.
template <int N>
RV_AVX512 void BlurFromTables512(const __m512i *tables, __m128i *out, int count, const int *w) {
    const int J = N / 2, pad = 2 * N - 2;
    __m512i weights[J];
    for (int j = 0; j < J; ++j) {
        int k = 1 + 2 * j;
        weights[j] = WeightPair512(w[k], k + 1 < N ? w[k + 1] : 0);
    }
    const __m512i centre = WeightPair512((2 * w[0]) & 127, (2 * w[0]) >> 7);
    const __m512i zero = _mm512_setzero_si512();
    auto entry = [&](int i) { return tables + (intptr_t)(i + pad) * ENTRY512; };
    // Blocks of eight outputs, each of the first four made together with the one four further on.
    int i = 0;
    for (; i + 8 <= count; i += 8)
        for (int r = i; r < i + 4; ++r) BlurTwo512<N>(entry(r), out + r, weights, centre);
    for (; i < count; ++i) {
        const __m512i *c = entry(i);
        __m512i a = _mm512_dpwssd_epi32(zero, Load512(c + 2), centre);
#pragma GCC unroll 8
        for (int j = 0; j < J; ++j) {
            int k = 1 + 2 * j;
            __m512i s = _mm512_add_epi16(Load512(c - 2 * k * ENTRY512),
                                         Load512(c + (2 * k - 1) * ENTRY512 + 1));
            a = _mm512_dpwssd_epi32(a, s, weights[j]);
        }
        StoreBlurred512(out + i, a);
    }
}

// ---------------------------------------------------------------- AVX-512 down the rows
// The vertical pass straight over the rows of an image, `groups` 16-byte groups side by side
// (sixteen channels each), with no copy of the columns. Per input row m one table entry per group
// is kept in a ring of 8N rows: T(m) = D(m) with D(m - 2). Left of output i, T(i - 4j - 2) holds
// the pair D(i - 2k), D(i - 2k - 2) of weights k = 2j + 1 and k + 1; right of it,
// T(i + 4j + 3) holds D(i + 2k + 1), D(i + 2k - 1), the same pair with its halves swapped, so
// turned it adds to the left one. Outputs i and i + 4 are made together, as across.

// Group g of a row, sixteen channels widened to 32-bit lanes.
RV_AVX512 inline __m512i GroupOf(const uint8_t *line, int g) {
    return Widen512(reinterpret_cast<const __m128i *>(line + 16 * g));
}

// The ring of table rows; Entry(m) is row m's entry of the first group.
struct ROW_RING {
    __m512i *Slots;
    int Groups, Mask;
    __m512i *Entry(int m) const { return Slots + (intptr_t)((m + Mask + 1) & Mask) * Groups; }
};

// 2 W[0] x p for the sixteen channels of group g, as dpwssd adds it: p with p x 128.
RV_AVX512 inline __m512i CentreSum(const uint8_t *line, int g, __m512i centre) {
    __m512i p = GroupOf(line, g);
    return _mm512_dpwssd_epi32(_mm512_setzero_si512(),
                               _mm512_or_si512(p, _mm512_maskz_slli_epi32(ALL_LANES, p, 23)), centre);
}

RV_AVX512 inline __m512i PairAcross(const __m512i *left, const __m512i *right) {
    return _mm512_add_epi16(Load512(left), _mm512_maskz_rol_epi32(ALL_LANES, Load512(right), 16));
}

// Makes T(m) of every group, for m from *built through last, and moves *built on.
RV_AVX512 void BuildRowEntries(const uint8_t *in, intptr_t inPitch, int rows, const ROW_RING &ring,
                               int *built, int last) {
    auto row = [&](int m) { return in + (intptr_t)ClampIndex(m, rows) * inPitch; };
    for (int m = *built; m <= last; ++m) {
        const uint8_t *a = row(m - 2), *b = row(m - 1), *c = row(m), *d = row(m + 1);
        __m512i *entry = ring.Entry(m);
        for (int g = 0; g < ring.Groups; ++g) {
            __m512i before = _mm512_add_epi32(GroupOf(a, g), GroupOf(b, g));
            __m512i here = _mm512_add_epi32(GroupOf(c, g), GroupOf(d, g));
            _mm512_storeu_si512(entry + g, Paired(here, before));
        }
    }
    if (last >= *built) *built = last + 1;
}

template <int N>
RV_AVX512 void BlurRowsDown512(const uint8_t *in, intptr_t inPitch, uint8_t *out,
                               intptr_t outPitch, int rows, int groups, __m512i *slots,
                               const int *w) {
    const int J = N / 2;
    const ROW_RING ring = {slots, groups, 8 * N - 1};
    __m512i weights[J];
    for (int j = 0; j < J; ++j) {
        int k = 1 + 2 * j;
        weights[j] = WeightPair512(w[k], k + 1 < N ? w[k + 1] : 0);
    }
    const __m512i centre = WeightPair512((2 * w[0]) & 127, (2 * w[0]) >> 7);
    int built = -(2 * N - 2);
    auto target = [out, outPitch](int i, int g) {
        return reinterpret_cast<__m128i *>(out + (intptr_t)i * outPitch) + g;
    };
    int i = 0;
    // Blocks of eight rows, each of the first four made together with the one four further down:
    // with L(q) = T(i + 2 - 4q) and R(q) = T(i + 4q + 3), output i adds L(j + 1) + R(j) and
    // output i + 4 adds L(j) + R(j + 1).
    for (; i + 8 <= rows; i += 8) {
        BuildRowEntries(in, inPitch, rows, ring, &built, i + 7 + 2 * N - 1);
        for (int r = i; r < i + 4; ++r) {
            const __m512i *left[J + 1], *right[J + 1];
            for (int q = 0; q <= J; ++q) {
                left[q] = ring.Entry(r + 2 - 4 * q);
                right[q] = ring.Entry(r + 4 * q + 3);
            }
            const uint8_t *line = in + (intptr_t)r * inPitch, *below = line + 4 * inPitch;
            for (int g = 0; g < groups; ++g) {
                __m512i l[J + 1], t[J + 1];
#pragma GCC unroll 9
                for (int q = 0; q <= J; ++q) {
                    l[q] = Load512(left[q] + g);
                    t[q] = _mm512_maskz_rol_epi32(ALL_LANES, Load512(right[q] + g), 16);
                }
                __m512i a = CentreSum(line, g, centre), b = CentreSum(below, g, centre);
#pragma GCC unroll 8
                for (int j = 0; j < J; ++j) {
                    a = _mm512_dpwssd_epi32(a, _mm512_add_epi16(l[j + 1], t[j]), weights[j]);
                    b = _mm512_dpwssd_epi32(b, _mm512_add_epi16(l[j], t[j + 1]), weights[j]);
                }
                StoreBlurred512(target(r, g), a);
                StoreBlurred512(target(r + 4, g), b);
            }
        }
    }
    for (; i < rows; ++i) {
        BuildRowEntries(in, inPitch, rows, ring, &built, i + 2 * N - 1);
        const __m512i *left[J], *right[J];
        for (int j = 0; j < J; ++j) {
            left[j] = ring.Entry(i - 4 * j - 2);
            right[j] = ring.Entry(i + 4 * j + 3);
        }
        const uint8_t *line = in + (intptr_t)i * inPitch;
        for (int g = 0; g < groups; ++g) {
            __m512i sum = CentreSum(line, g, centre);
#pragma GCC unroll 8
            for (int j = 0; j < J; ++j)
                sum = _mm512_dpwssd_epi32(sum, PairAcross(left[j] + g, right[j] + g), weights[j]);
            StoreBlurred512(target(i, g), sum);
        }
    }
}

// The tables of a stretch of BLOCK outputs stay in the first-level cache.
const int BLOCK = 96;

template <int N>
RV_AVX512 void BlurLineAvx512(const __m128i *in, __m128i *out, __m512i *tables, int length,
                              const int *w) {
    for (int from = 0; from < length; from += BLOCK) {
        int to = from + BLOCK < length ? from + BLOCK : length;
        BuildTables512<N>(in, tables, length, from, to);
        BlurFromTables512<N>(tables, out + from, to - from, w);
    }
}

}  // namespace

// ring holds at least 8n x groups positions of 64 bytes.
void BlurRowsDownAvx512(const uint8_t *in, intptr_t inPitch, uint8_t *out, intptr_t outPitch,
                        int rows, int groups, __m128i *ring, int n, const int *w) {
    __m512i *wide = reinterpret_cast<__m512i *>(ring);
    if (n == 4) BlurRowsDown512<4>(in, inPitch, out, outPitch, rows, groups, wide, w);
    else if (n == 8) BlurRowsDown512<8>(in, inPitch, out, outPitch, rows, groups, wide, w);
    else BlurRowsDown512<16>(in, inPitch, out, outPitch, rows, groups, wide, w);
}

// pairs holds at least length + 4n - 4 positions of 32 bytes.
void BlurVectorLineAvx2(const __m128i *in, __m128i *out, __m128i *pairs, int length, int n,
                        const int *w) {
    __m256i *wide = reinterpret_cast<__m256i *>(pairs);
    if (n == 4) BlurLineAvx2<4>(in, out, wide, length, w);
    else if (n == 8) BlurLineAvx2<8>(in, out, wide, length, w);
    else BlurLineAvx2<16>(in, out, wide, length, w);
}

// Where the AVX2 kernels are used and the processor has AVX-512 with VNNI, unless the environment
// variable RUVIO_SIMD is "avx2", which keeps the blur to AVX2 so that its form can be measured and
// checked on such a processor.
bool BlurUsesAvx512() {
    static const bool use = [] {
        const char *path = std::getenv("RUVIO_SIMD");
        return __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vnni") &&
               !(path != nullptr && _stricmp(path, "avx2") == 0);
    }();
    return use;
}

// tables holds at least (length + 4n) x 3 positions of 64 bytes.
void BlurVectorLineAvx512(const __m128i *in, __m128i *out, __m128i *tables, int length, int n,
                          const int *w) {
    __m512i *wide = reinterpret_cast<__m512i *>(tables);
    if (n == 4) BlurLineAvx512<4>(in, out, wide, length, w);
    else if (n == 8) BlurLineAvx512<8>(in, out, wide, length, w);
    else BlurLineAvx512<16>(in, out, wide, length, w);
}

}  // namespace Ruvio
