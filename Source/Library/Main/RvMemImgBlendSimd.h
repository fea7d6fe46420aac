// Four-pixel forms of blend formulas of RvMemImgBlend.h, giving the same pixels as the one-pixel
// templates named beside each.
#pragma once

#include "RvMemImgBlend.h"

namespace Ruvio {

// BlendPixel32<MEMIMG_BLEND_ALPHA, false, false, false> on four pixels: each channel becomes
// d + floor((s - d) * p / 256). Blue and red, and green and the fourth byte, are worked in 16-bit
// lanes, where the high half of ((s - d) << 7) * 2p is that floor exactly. The fourth byte's
// difference is cleared, so it stays as it was.
inline __m128i AlphaLerp32x4(__m128i s, __m128i d, uint32_t p) {
    const __m128i lowBytes = _mm_set1_epi32(0x00FF00FF);
    const __m128i greenLane = _mm_set1_epi32(0x0000FFFF);
    const __m128i twiceParam = _mm_set1_epi16(static_cast<short>(2 * p));
    __m128i dRB = _mm_and_si128(d, lowBytes), dGX = _mm_srli_epi16(d, 8);
    __m128i diffRB = _mm_sub_epi16(_mm_and_si128(s, lowBytes), dRB);
    __m128i diffG = _mm_and_si128(_mm_sub_epi16(_mm_srli_epi16(s, 8), dGX), greenLane);
    __m128i rb = _mm_add_epi16(dRB, _mm_mulhi_epi16(_mm_slli_epi16(diffRB, 7), twiceParam));
    __m128i gx = _mm_add_epi16(dGX, _mm_mulhi_epi16(_mm_slli_epi16(diffG, 7), twiceParam));
    return _mm_or_si128(rb, _mm_slli_epi16(gx, 8));
}

}  // namespace Ruvio
