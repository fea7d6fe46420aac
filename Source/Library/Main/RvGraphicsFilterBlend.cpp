// Blend filters: a source graph combined with a blend graph pixel by pixel in one of the blend
// modes, weighted by the blend graph's alpha and the blend ratio, or the RGBA channel mix.
#include "RvCLib.h"
#include "RvGraphicsFilter.h"

namespace Ruvio {

namespace {

// The shift picks the channel: 0 is blue, 8 green, 16 red and 24 alpha, so loops over 8 * i with i
// below 3 touch colour only.
int Channel(uint32_t p, int shift) { return (int)((p >> shift) & 0xFF); }

int Min255(int v) { return v > 255 ? 255 : v; }

// The source is raised to a power set by b: 2 at b = 0 (darker), close to 1 around 128, 0.5 at 255
// (brighter). With s = 64 and b = 255 the result is about sqrt(0.251) * 255, or 127.
int SoftLight(int s, int b) {
    float bn = (float)b / 255.0f;
    float e = b < 128 ? (1.0f - bn) * 2.0f : 0.5f / bn;
    return FilterClampByte((int)(PowF((float)s / 255.0f, e) * 255.0f));
}

// A doubled screen less 255: s = 200, b = 100 gives 443 - 255 = 188. It is non-negative only if s
// or b is at least 128, which both callers check first; s = b = 0 would give -255.
int HardMix(int s, int b) { return Min255(((((256 - b) * s + b * 256) * 2) >> 8) - 255); }

// The mode's value v of one colour channel.
int BlendValue(int type, int s, int b) {
    switch (type) {
    case GRAPH_BLEND_NORMAL: return b;
    case GRAPH_BLEND_MULTIPLY: return (b * s) >> 8;
    case GRAPH_BLEND_DIFFERENCE: return s - b > 0 ? s - b : 0;
    case GRAPH_BLEND_ADD: return Min255(s + b);
    case GRAPH_BLEND_SCREEN: return 255 - (((255 - b) * (255 - s)) >> 8);
    case GRAPH_BLEND_OVERLAY: return s < 128 ? (b * s * 2) >> 8 : HardMix(s, b);
    // The test for 255 keeps the divisor above zero. With s = 50 and b = 155 the value is 12800 /
    // 100 = 128.
    case GRAPH_BLEND_DODGE: return b == 255 ? 255 : Min255((s * 256) / (255 - b));
    // b + 1 keeps the divisor above zero, and the quotient is zero or negative: s = 200, b = 127
    // gives -14080 / 128 + 255 = 145.
    case GRAPH_BLEND_BURN: {
        int v = ((s - 255) * 256) / (b + 1) + 255;
        return v < 0 ? 0 : v;
    }
    case GRAPH_BLEND_DARKEN: return s < b ? s : b;
    case GRAPH_BLEND_LIGHTEN: return s > b ? s : b;
    case GRAPH_BLEND_SOFT_LIGHT: return SoftLight(s, b);
    case GRAPH_BLEND_HARD_LIGHT: return b < 128 ? (s * b * 2) >> 8 : HardMix(s, b);
    case GRAPH_BLEND_EXCLUSION: return Min255((((128 - b) * s + b * 128) * 2) >> 8);
    // Returning s makes the difference in MixModePixel zero, so an unknown mode leaves the source
    // pixel as it was.
    default: return s;
    }
}

uint32_t MixModePixel(int type, uint32_t s, uint32_t b, int ratio) {
    // The weight is in 65536ths: blend alpha (0-255) times ratio (0-256), at most 65280.
    int f = Channel(b, 24) * ratio;
    int out[3];
    for (int i = 0; i < 3; ++i) {
        int sc = Channel(s, 8 * i), bc = Channel(b, 8 * i);
        // Moves from the source towards the mode's value: source 100, value 200, alpha 128 and
        // ratio 128 give f = 16384 and a result of 125.
        out[i] = (sc * 65536 + (BlendValue(type, sc, bc) - sc) * f) >> 16;
    }
    return PackFilterPixel(out[0], out[1], out[2], Channel(s, 24));
}

// Unwritten pixels of the alpha-channel modes (combined alpha 0) are transparent black.
uint32_t NormalAlphaPixel(uint32_t s, uint32_t b, int ratio) {
    // t is the blend pixel's weight and u the rest of 256. With ratio at most 256, t stays at or
    // below 255 and u at or above 1.
    unsigned t = (unsigned)(Channel(b, 24) * ratio) >> 8, u = 256 - t;
    unsigned sA = (unsigned)Channel(s, 24);
    // d is the combined alpha times 256 and also the divisor that turns the alpha-weighted colours
    // back into plain ones. Source alpha 255 and t = 128 give d = 65408; colours 100 and 200 then
    // give 150, with alpha 255.
    unsigned d = sA * u + t * 256;
    if (d == 0) return 0;
    int out[3];
    for (int i = 0; i < 3; ++i)
        out[i] = (int)(((unsigned)Channel(s, 8 * i) * sA * u +
                        (unsigned)Channel(b, 8 * i) * t * 256) / d);
    return PackFilterPixel(out[0], out[1], out[2], (int)(d >> 8));
}

uint32_t AddAlphaPixel(uint32_t s, uint32_t b, int ratio) {
    int t = (Channel(b, 24) * ratio) >> 8, sA = Channel(s, 24);
    // The same combined alpha as in NormalAlphaPixel, but already brought down to 0-255. It is
    // zero only where both alphas contribute nothing.
    int d = ((256 - t) * sA + t * 256) >> 8;
    if (d == 0) return 0;
    int out[3];
    // The source colour is not reduced by 256 - t, so the sum can pass 255 and needs the cap:
    // colours 200 and 200 with sA = 255, t = 128 and d = 255 give 300.
    for (int i = 0; i < 3; ++i) out[i] = Min255((Channel(b, 8 * i) * t + Channel(s, 8 * i) * sA) / d);
    return PackFilterPixel(out[0], out[1], out[2], d);
}

// Moves sA towards sA * bA / 256 by the ratio, with 255 standing where MixModePixel has the blend
// alpha. sA = 200, bA = 128 and ratio 256 give 100.
int MultipliedAlpha(int sA, int bA, int ratio) {
    return (sA * 65536 + (((bA * sA) >> 8) - sA) * ratio * 255) >> 16;
}

uint32_t PmaMultiplyAlphaPixel(uint32_t s, uint32_t b, int ratio) {
    int sA = Channel(s, 24), a = MultipliedAlpha(sA, Channel(b, 24), ratio) & 0xFF;
    // Without source alpha the colour cannot be divided back out; a is zero here too, so the pixel
    // becomes transparent black.
    if (sA == 0) return (uint32_t)a << 24;
    int out[3];
    // The colour is divided by its old alpha, capped, then multiplied by the new one: colour 64 at
    // alpha 128 becomes 128, and at new alpha 64 it is stored as 32.
    for (int i = 0; i < 3; ++i) out[i] = (a * Min255((Channel(s, 8 * i) * 256) / sA)) >> 8;
    return PackFilterPixel(out[0], out[1], out[2], a);
}

// Only the four modes named here can change alpha; the rest go to MixModePixel, which keeps the
// source's.
uint32_t BlendPixel(int type, uint32_t s, uint32_t b, int ratio) {
    switch (type) {
    case GRAPH_BLEND_NORMAL_ALPHA_CH: return NormalAlphaPixel(s, b, ratio);
    case GRAPH_BLEND_ADD_ALPHA_CH: return AddAlphaPixel(s, b, ratio);
    case GRAPH_BLEND_MULTIPLY_A_ONLY:
        return (s & 0x00FFFFFFu) |
               (uint32_t)(MultipliedAlpha(Channel(s, 24), Channel(b, 24), ratio) & 0xFF) << 24;
    case GRAPH_BLEND_PMA_MULTIPLY_A_ONLY: return PmaMultiplyAlphaPixel(s, b, ratio);
    default: return MixModePixel(type, s, b, ratio);
    }
}

// Selector 0-3: source R, G, B, A; 4-7: blend R, G, B, A.
int SelectChannel(uint32_t s, uint32_t b, int selector) {
    static const int shifts[4] = {16, 8, 0, 24};
    // The low two bits choose the channel within either pixel: selector 6 reads the blend pixel at
    // shifts[2], its blue.
    return Channel(selector < 4 ? s : b, shifts[selector & 3]);
}

}  // namespace

void FilterBlendPixels(const IMAGE_BUFFER *src, const IMAGE_BUFFER *blend, IMAGE_BUFFER *dest,
                       int type, float ratio) {
    // The channel mix needs four selectors that this signature lacks, so dest is left untouched;
    // FilterRgbaMixPixels does that work.
    if (type == GRAPH_BLEND_RGBA_MIX) return;
    // A ratio of 0 to 1 becomes 0 to 256, the range on which the pixel functions' shifts and
    // weights rely.
    int r = (int)(ratio * 256.0f);
    for (int y = 0; y < dest->Height; ++y) {
        const uint32_t *s = FilterRow(src, y), *b = FilterRow(blend, y);
        uint32_t *d = FilterRow(dest, y);
        for (int x = 0; x < dest->Width; ++x) d[x] = BlendPixel(type, s[x], b[x], r);
    }
}

void FilterRgbaMixPixels(const IMAGE_BUFFER *src, const IMAGE_BUFFER *blend, IMAGE_BUFFER *dest,
                         int selR, int selG, int selB, int selA) {
    for (int y = 0; y < dest->Height; ++y) {
        const uint32_t *s = FilterRow(src, y), *b = FilterRow(blend, y);
        uint32_t *d = FilterRow(dest, y);
        for (int x = 0; x < dest->Width; ++x)
            d[x] = PackFilterPixel(SelectChannel(s[x], b[x], selB), SelectChannel(s[x], b[x], selG),
                            SelectChannel(s[x], b[x], selR), SelectChannel(s[x], b[x], selA));
    }
}

int GraphBlendFilter(GRAPH_FILTER_INFO *info) {
    if (HwFilterRunsOnDevice()) {
        HwGraphBlendFilter(info);
        return 0;
    }
    if (SetupFilterImages(info, 1, -1, -1, nullptr) != 0) return -1;
    FilterBlendPixels(&info->SrcImage, &info->BlendImage, &info->DestImage, info->Type,
                      info->BlendRatio);
    return WriteBackFilterImage(info);
}

int GraphBlendFilterRgbaMix(GRAPH_FILTER_INFO *info, int selR, int selG, int selB, int selA) {
    if (HwFilterRunsOnDevice()) {
        HwGraphBlendFilterRgbaMix(info, selR, selG, selB, selA);
        return 0;
    }
    int selectors[4] = {selR, selG, selB, selA};
    // The selectors are checked before any image is set up, so this return has nothing to release.
    for (int s : selectors)
        if (s < 0 || s > 7) return -1;
    if (SetupFilterImages(info, 1, -1, -1, nullptr) != 0) return -1;
    FilterRgbaMixPixels(&info->SrcImage, &info->BlendImage, &info->DestImage, selR, selG, selB,
                        selA);
    return WriteBackFilterImage(info);
}

}  // namespace Ruvio
