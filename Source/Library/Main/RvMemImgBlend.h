// Per-pixel blend formulas of the software rasterizer, for 32-bit (0xTTRRGGBB) and 16-bit (RGB565)
// images. Every blit, stretched, rotated and triangle routine applies these; a routine picks one
// instantiation per draw so that no decision is left inside its loops.
//
// Factors: the blend parameter P (modes 1, 2, 3, 10, 11), the blend-image weight W (when a blend
// image is given) and the source alpha A (the translucent form). Each counts as x/256; only the
// product-table rows divide by 255.
#pragma once

#include "RvMemImg.h"

#include <cstring>
#include <emmintrin.h>

namespace Ruvio {

// Unaligned pixel reads and writes of the rasterizer's loops.
inline uint32_t LoadPixel32(const uint8_t *p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}
inline void StorePixel32(uint8_t *p, uint32_t v) { std::memcpy(p, &v, 4); }
inline uint32_t LoadPixel16(const uint8_t *p) {
    uint16_t v;
    std::memcpy(&v, p, 2);
    return v;
}
inline void StorePixel16(uint8_t *p, uint32_t v) {
    uint16_t w = static_cast<uint16_t>(v);
    std::memcpy(p, &w, 2);
}

enum MEMIMG_BLEND_MODE {
    MEMIMG_BLEND_NONE = 0,
    MEMIMG_BLEND_ALPHA = 1,
    MEMIMG_BLEND_ADD = 2,
    MEMIMG_BLEND_SUBTRACT = 3,
    MEMIMG_BLEND_MULTIPLY = 4,
    MEMIMG_BLEND_ALPHA_INVERTED_SOURCE = 10,
    MEMIMG_BLEND_MULTIPLY_ALPHA = 11,
};

// The table rows and settings of one draw, taken from MEMIMG_DRAW_STATE before the first pixel.
struct MEMIMG_BLEND_SETUP {
    uint32_t Param;
    const int *ParamRow;             // BLEND_PRODUCT_TABLE[P]
    const int *DiffRow;              // BLEND_DIFF_TABLE[P] + 255: indexed by a signed difference
    const uint8_t (*Mix6Plane)[64];  // BLEND_MIX6_TABLE[P >> 2]
    const int *BrightRow[3];         // BLEND_PRODUCT_TABLE rows of the bright's blue, green, red
    const uint8_t *Weights;          // blend-image byte -> weight
};

inline void InitBlendSetup(MEMIMG_BLEND_SETUP *setup, int param, int bright, const uint8_t *weights) {
    uint32_t p = static_cast<uint32_t>(param) & 0xFF;
    setup->Param = p;
    setup->ParamRow = BLEND_PRODUCT_TABLE[p];
    setup->DiffRow = BLEND_DIFF_TABLE[p] + 255;
    setup->Mix6Plane = BLEND_MIX6_TABLE[p >> 2];
    setup->BrightRow[0] = BLEND_PRODUCT_TABLE[bright & 0xFF];
    setup->BrightRow[1] = BLEND_PRODUCT_TABLE[(bright >> 8) & 0xFF];
    setup->BrightRow[2] = BLEND_PRODUCT_TABLE[(bright >> 16) & 0xFF];
    setup->Weights = weights;
}

inline bool IsBrightWhite(int bright) { return (bright & 0xFFFFFF) == 0xFFFFFF; }

constexpr bool BlendModeUsesParam(int mode) {
    return mode == 1 || mode == 2 || mode == 3 || mode == 10 || mode == 11;
}

// Lerp toward t with the factor product f and 8 bits of shift per factor. The sum is never
// negative and stays below 2^32 for up to three factors, so unsigned arithmetic is exact.
inline uint32_t FactorLerp(uint32_t d, uint32_t t, uint32_t f, int shift) {
    return ((d << shift) + (t - d) * f) >> shift;
}

// The same lerp with one factor f (0..255) on all three channels of a 32-bit pixel at once:
// d + floor((t - d) f / 256) = floor((d (256 - f) + t f) / 256), red and blue side by side in
// 16-bit lanes. The top byte of d is kept.
inline uint32_t FactorLerpPacked32(uint32_t d, uint32_t t, uint32_t f) {
    uint32_t inv = 256 - f;
    uint32_t rb = (((d & 0x00FF00FFu) * inv + (t & 0x00FF00FFu) * f) >> 8) & 0x00FF00FFu;
    uint32_t g = (((d & 0x0000FF00u) * inv + (t & 0x0000FF00u) * f) >> 8) & 0x0000FF00u;
    return rb | g | (d & 0xFF000000u);
}

// ---- 32-bit packed operations --------------------------------------------------------------

// Saturating add of the amount s (0x00RRGGBB) with guard bits; the top byte gets red's carry.
inline uint32_t PackedAdd32(uint32_t s, uint32_t d) {
    uint32_t v = (s & 0x00FEFEFFu) + (d & 0x00FEFEFFu);
    uint32_t m = v & 0x01010100u;
    return v | (m - (m >> 8)) | ((s | d) & 0x00010100u);
}

// The add without its lowest-bit term (the one-pixel form of add at full parameter).
inline uint32_t PackedAdd32Fast(uint32_t s, uint32_t d) {
    uint32_t v = (s & 0x00FEFEFFu) + (d & 0x00FEFEFFu);
    uint32_t m = v & 0x01010100u;
    return v | (m - (m >> 8));
}

// Saturating subtract of the amount s from d with guard bits; the top byte becomes 0.
inline uint32_t PackedSubtract32(uint32_t s, uint32_t d) {
    uint32_t v = (d | 0x01010100u) - (s & 0x00FEFEFFu);
    uint32_t m = v & 0x01010100u;
    return v & (m - (m >> 8));
}

inline uint32_t Halve32(uint32_t s, uint32_t d) {
    return ((s >> 1) & 0x007F7F7Fu) + ((d >> 1) & 0x007F7F7Fu);
}

inline uint32_t SaturatedAddBytes(uint32_t s, uint32_t d) {
    uint32_t out = 0;
    for (int i = 0; i < 32; i += 8) {
        uint32_t sum = ((s >> i) & 0xFF) + ((d >> i) & 0xFF);
        out |= (sum > 255 ? 255 : sum) << i;
    }
    return out;
}

inline uint32_t SaturatedSubtractBytes(uint32_t s, uint32_t d) {
    uint32_t out = 0;
    for (int i = 0; i < 32; i += 8) {
        int diff = static_cast<int>((d >> i) & 0xFF) - static_cast<int>((s >> i) & 0xFF);
        out |= static_cast<uint32_t>(diff < 0 ? 0 : diff) << i;
    }
    return out;
}

// Four-pixel forms of the same operations (each lane is one pixel, no coupling between lanes).
inline __m128i Halve32x4(__m128i s, __m128i d) {
    const __m128i mask = _mm_set1_epi32(0x007F7F7F);
    return _mm_add_epi32(_mm_and_si128(_mm_srli_epi32(s, 1), mask), _mm_and_si128(_mm_srli_epi32(d, 1), mask));
}

inline __m128i PackedAdd32Fastx4(__m128i s, __m128i d) {
    const __m128i keep = _mm_set1_epi32(0x00FEFEFF);
    __m128i v = _mm_add_epi32(_mm_and_si128(s, keep), _mm_and_si128(d, keep));
    __m128i m = _mm_and_si128(v, _mm_set1_epi32(0x01010100));
    return _mm_or_si128(v, _mm_sub_epi32(m, _mm_srli_epi32(m, 8)));
}

inline __m128i PackedSubtract32x4(__m128i s, __m128i d) {
    const __m128i guard = _mm_set1_epi32(0x01010100);
    __m128i v = _mm_sub_epi32(_mm_or_si128(d, guard), _mm_and_si128(s, _mm_set1_epi32(0x00FEFEFF)));
    __m128i m = _mm_and_si128(v, guard);
    return _mm_and_si128(v, _mm_sub_epi32(m, _mm_srli_epi32(m, 8)));
}

// ---- 32-bit general kernel ------------------------------------------------------------------

// One destination pixel: mode, bright (not white), blend image and the translucent form (A among
// the factors) are fixed per draw. w is the blend weight, a the source alpha.
template <int Mode, bool Bright, bool Blend, bool Alpha>
inline uint32_t BlendPixel32(const MEMIMG_BLEND_SETUP &b, uint32_t src, uint32_t dst, uint32_t w, uint32_t a) {
    constexpr bool usesParam = BlendModeUsesParam(Mode);
    constexpr int count = (usesParam ? 1 : 0) + (Blend ? 1 : 0) + (Alpha ? 1 : 0);
    constexpr int shift = 8 * count;
    if (Mode == MEMIMG_BLEND_NONE && count == 0 && !Bright) return src;
    uint32_t f = 1;
    if (usesParam) f *= b.Param;
    if (Blend) f *= w;
    if (Alpha) f *= a;
    uint32_t out = 0;
    if (Mode == MEMIMG_BLEND_ADD || Mode == MEMIMG_BLEND_SUBTRACT) {
        uint32_t amount = 0;
        for (int c = 0; c < 3; c++) {
            uint32_t s = (src >> (8 * c)) & 0xFF;
            if (Bright) s = static_cast<uint32_t>(b.BrightRow[c][s]);
            s = count == 1 ? static_cast<uint32_t>(b.ParamRow[s]) : (s * f) >> shift;
            amount |= s << (8 * c);
        }
        return Mode == MEMIMG_BLEND_ADD ? PackedAdd32(amount, dst) : PackedSubtract32(amount, dst);
    }
    for (int c = 0; c < 3; c++) {
        uint32_t s = (src >> (8 * c)) & 0xFF;
        uint32_t d = (dst >> (8 * c)) & 0xFF;
        uint32_t v;
        if (Mode == MEMIMG_BLEND_ALPHA_INVERTED_SOURCE) {
            uint32_t t = Bright ? static_cast<uint32_t>(b.BrightRow[c][255 - s]) : 255 - s;
            v = FactorLerp(d, t, f, shift);
        } else {
            if (Bright) s = static_cast<uint32_t>(b.BrightRow[c][s]);
            if (Mode == MEMIMG_BLEND_MULTIPLY) v = (d * s * f) >> (shift + 8);
            else if (Mode == MEMIMG_BLEND_MULTIPLY_ALPHA) v = FactorLerp(d, (d * s) >> 8, f, shift);
            else v = FactorLerp(d, s, f, shift);
        }
        out |= (v & 0xFF) << (8 * c);
    }
    return out | (dst & 0xFF000000u);
}

// ---- 16-bit packed operations ---------------------------------------------------------------

const uint32_t kRgb565Keep = 0xF7DEF7DFu;   // every channel without the bit a carry lands in
const uint32_t kRgb565Guard = 0x08210820u;  // the carry and guard bits just above each channel

inline uint32_t PackedAdd16(uint32_t y, uint32_t d) {
    uint32_t t = (y & kRgb565Keep) + (d & kRgb565Keep);
    uint32_t c = t & kRgb565Guard;
    return ((c - (c >> 5)) | t | ((d | y) & kRgb565Guard)) & 0xFFFF;
}

inline uint32_t PackedAdd16Fast(uint32_t y, uint32_t d) {
    uint32_t t = (y & kRgb565Keep) + (d & kRgb565Keep);
    uint32_t c = t & kRgb565Guard;
    return ((c - (c >> 5)) | t) & 0xFFFF;
}

// Two adjacent pixels in one word: the left red's carry lands in the right pixel's blue.
inline uint32_t PackedAdd16Pair(uint32_t y2, uint32_t d2) {
    uint64_t sum = uint64_t(y2 & kRgb565Keep) + (d2 & kRgb565Keep);
    uint32_t t = static_cast<uint32_t>(sum);
    uint32_t k = static_cast<uint32_t>(sum >> 32);
    uint32_t c = t & kRgb565Guard;
    return (c - ((c >> 5) | (k << 27))) | t;
}

inline uint32_t PackedSubtract16(uint32_t y, uint32_t d) {
    uint32_t t = (d | kRgb565Guard) - (y & kRgb565Keep);
    uint32_t c = t & kRgb565Guard;
    return (t & (c - (c >> 5))) & 0xFFFF;
}

inline uint32_t PackedSubtract16Pair(uint32_t y2, uint32_t d2) {
    uint32_t minuend = d2 | kRgb565Guard;
    uint32_t subtrahend = y2 & kRgb565Keep;
    uint32_t t = minuend - subtrahend;
    uint32_t borrow = minuend < subtrahend ? 1 : 0;
    uint32_t c = t & kRgb565Guard;
    return t & ((c - (c >> 5)) | (borrow ? 0 : 0xF8000000u));
}

inline uint32_t Halve16(uint32_t s, uint32_t d) {
    return ((s >> 1) & 0x7BEFu) + ((d >> 1) & 0x7BEFu);
}

// Channel c of an RGB565 word: 0 blue (5 bits), 1 green (6 bits), 2 red (5 bits).
const int kRgb565Shift[3] = {0, 5, 11};
const int kRgb565Width[3] = {5, 6, 5};
const uint32_t kRgb565Max[3] = {31, 63, 31};

inline uint32_t Rgb565Channel(uint32_t p, int c) { return (p >> kRgb565Shift[c]) & kRgb565Max[c]; }

// Mode 1 at other parameters in the per-pixel fast path: the six-bit mixing table.
inline uint32_t Mix6Pixel16(const MEMIMG_BLEND_SETUP &b, uint32_t s, uint32_t d) {
    uint32_t out = 0;
    for (int c = 0; c < 3; c++)
        out |= uint32_t(b.Mix6Plane[Rgb565Channel(s, c)][Rgb565Channel(d, c)]) << kRgb565Shift[c];
    return out;
}

// ---- 16-bit general kernel ------------------------------------------------------------------

template <int Mode, bool Bright, bool Blend, bool Alpha>
inline uint32_t BlendPixel16(const MEMIMG_BLEND_SETUP &b, uint32_t src, uint32_t dst, uint32_t w, uint32_t a) {
    if (Mode == MEMIMG_BLEND_NONE && !Blend && !Alpha && !Bright) return src & 0xFFFF;
    if (Mode == MEMIMG_BLEND_ADD || Mode == MEMIMG_BLEND_SUBTRACT) {
        uint32_t amount = 0;
        for (int c = 0; c < 3; c++) {
            uint32_t v = Rgb565Channel(src, c);
            if (!Blend && Alpha) {
                v = (v * a) >> 8;  // alpha first, bright second
                if (Bright) v = static_cast<uint32_t>(b.BrightRow[c][v]);
            } else {
                if (Bright) v = static_cast<uint32_t>(b.BrightRow[c][v]);
                if (Blend && Alpha) v = (v * w * a) >> 16;
                else if (Blend) v = (v * w) >> 8;
            }
            amount |= static_cast<uint32_t>(b.ParamRow[v]) << kRgb565Shift[c];
        }
        return Mode == MEMIMG_BLEND_ADD ? PackedAdd16(amount, dst) : PackedSubtract16(amount, dst);
    }
    constexpr bool usesParam = BlendModeUsesParam(Mode);
    constexpr bool tableLerp = usesParam && !Blend && !Alpha;
    constexpr int count = (usesParam ? 1 : 0) + (Blend ? 1 : 0) + (Alpha ? 1 : 0);
    constexpr int shift = 8 * count;
    uint32_t f = 1;
    if (usesParam) f *= b.Param;
    if (Blend) f *= w;
    if (Alpha) f *= a;
    uint32_t out = 0;
    for (int c = 0; c < 3; c++) {
        uint32_t s = Rgb565Channel(src, c);
        uint32_t d = Rgb565Channel(dst, c);
        uint32_t x = Mode == MEMIMG_BLEND_ALPHA_INVERTED_SOURCE ? kRgb565Max[c] - s : s;
        if (Bright) x = static_cast<uint32_t>(b.BrightRow[c][x]);
        uint32_t v;
        if (Mode == MEMIMG_BLEND_MULTIPLY) {
            v = (x * d * f) >> (kRgb565Width[c] + shift);
        } else {
            uint32_t t = Mode == MEMIMG_BLEND_MULTIPLY_ALPHA ? (x * d) >> kRgb565Width[c] : x;
            if (Mode == MEMIMG_BLEND_MULTIPLY_ALPHA && Alpha && !Blend && !Bright && c == 1) {
                // Green keeps five bits below the point of its product before the lerp.
                int fine = static_cast<int>((s * d) >> 1) - static_cast<int>(32 * d);
                v = static_cast<uint32_t>(static_cast<int>(d) + ((fine * static_cast<int>(a * b.Param)) >> 21));
            } else if (tableLerp) {
                v = static_cast<uint32_t>(static_cast<int>(d) + b.DiffRow[static_cast<int>(t) - static_cast<int>(d)]);
            } else {
                v = FactorLerp(d, t, f, shift);
            }
        }
        out |= (v & kRgb565Max[c]) << kRgb565Shift[c];
    }
    return out;
}

}  // namespace Ruvio
