// HSL filters: the brightness scale and the hue, saturation and bright filter, both over one
// integer HSL model (lightness 0-255, saturation on 256, hue on 1536 for a full turn).
#include "RvGraphicsFilter.h"

namespace Ruvio {

namespace {

struct HSL_PARTS {
    int Max, Min, L, S;
};

// S divides the channel spread by roughly the widest spread that lightness allows, so L picks the
// divisor. For (200, 100, 50), L is 125, d is 250 and S is 150 * 256 / 250 = 153.
HSL_PARTS SplitHsl(int r, int g, int b) {
    HSL_PARTS p;
    p.Max = r > g ? (r > b ? r : b) : (g > b ? g : b);
    p.Min = r < g ? (r < b ? r : b) : (g < b ? g : b);
    p.L = (p.Max + p.Min) >> 1;
    // Black would make d zero, so equal channels never reach the division.
    if (p.Max == p.Min) {
        p.S = 0;
    } else {
        int d = p.L <= 128 ? p.Max + p.Min : 512 - p.Max - p.Min;
        p.S = ((p.Max - p.Min) * 256) / d;
    }
    return p;
}

// The pure colour of the pixel's own hue (full saturation at lightness 128).
void PureColorOf(int r, int g, int b, const HSL_PARTS &p, int *pr, int *pg, int *pb) {
    // Grey has no hue and would divide by zero below. Returning red has no effect on it, because
    // its S is 0 and RebuildChannel then turns any c into 128.
    if (p.Max == p.Min) {
        *pr = 255;
        *pg = 0;
        *pb = 0;
        return;
    }
    int d = p.Max - p.Min;
    // Distances from Max are scaled to 0-256, and the difference of the two weaker channels sets
    // the middle one. (200, 100, 50) gives gc 170 and bc 256, so the pure colour is (255, 86, 0).
    int rc = ((p.Max - r) * 256) / d, gc = ((p.Max - g) * 256) / d, bc = ((p.Max - b) * 256) / d;
    if (r == p.Max) {
        *pr = 255;
        *pg = bc > gc ? bc - gc : 0;
        *pb = bc > gc ? 0 : gc - bc;
    } else if (g == p.Max) {
        *pg = 255;
        *pb = rc > bc ? rc - bc : 0;
        *pr = rc > bc ? 0 : bc - rc;
    } else {
        *pb = 255;
        *pr = gc > rc ? gc - rc : 0;
        *pg = gc > rc ? 0 : rc - gc;
    }
}

// Red sits at 0, green at 512 and blue at 1024, with the other two channels shifting the hue by up
// to 256 either way. Magenta (255, 0, 255) gives 0 - 256 = -256, which wraps to 1280.
int HueOf(int r, int g, int b, const HSL_PARTS &p) {
    if (p.Max == p.Min) return 0;
    int d = p.Max - p.Min;
    int rc = ((p.Max - r) * 256) / d, gc = ((p.Max - g) * 256) / d, bc = ((p.Max - b) * 256) / d;
    int h = r == p.Max ? bc - gc : g == p.Max ? rc - bc + 512 : gc - rc + 1024;
    return h < 0 ? h + 1536 : h;
}

// Expects h from 0 to 1535. A full turn of 1536 would fall into the last branch and give magenta
// instead of red, so HsbPixel wraps the hue first.
void PureColorOfHue(int h, int *r, int *g, int *b) {
    int f = h & 255;
    if (h < 256) { *r = 255; *g = f; *b = 0; }
    else if (h < 512) { *r = 255 - f; *g = 255; *b = 0; }
    else if (h < 768) { *r = 0; *g = 255; *b = f; }
    else if (h < 1024) { *r = 0; *g = 255 - f; *b = 255; }
    else if (h < 1280) { *r = f; *g = 0; *b = 255; }
    else { *r = 255; *g = 0; *b = 255 - f; }
}

// Saturation first pulls the channel towards 128, then lightness scales it towards 0 or 255. With
// c 86, s 153 and l 125, c becomes 86 + 16 = 102 and the result is 250 * 102 >> 8 = 99; the shifts
// truncate, so a source value of 100 comes back one lower.
int RebuildChannel(int c, int s, int l) {
    c = c + (((128 - c) * (256 - s)) >> 8);
    if (l <= 128) return (2 * l * c) >> 8;
    return c + (((255 - c) * (l - 128) * 2) >> 8);
}

uint32_t RebuildPixel(int r, int g, int b, int s, int l, uint32_t alphaOf) {
    return PackFilterPixel(RebuildChannel(b, s, l), RebuildChannel(g, s, l), RebuildChannel(r, s, l),
                    (int)(alphaOf >> 24));
}

uint32_t BrightScalePixel(uint32_t src, int min, int g) {
    int b = (int)(src & 0xFF), gr = (int)((src >> 8) & 0xFF), r = (int)((src >> 16) & 0xFF);
    HSL_PARTS p = SplitHsl(r, gr, b);
    int pr, pg, pb;
    PureColorOf(r, gr, b, p, &pr, &pg, &pb);
    int l = ((p.L - min) * g) >> 12;
    // Lightness below min becomes black, but the pixel keeps its alpha.
    if (l < 0) return src & 0xFF000000u;
    if (l > 255) l = 255;
    return RebuildPixel(pr, pg, pb, p.S, l, src);
}

// Positive badj moves c towards 255 and negative towards 0: 100 becomes 177 at 128 and 50 at -128.
int Brighten(int c, int badj) {
    return badj > 0 ? c + (((255 - c) * badj) >> 8) : (c * (badj + 256)) >> 8;
}

struct HSB_FACTORS {
    int Mode, H, Sadj, Badj;
};

uint32_t HsbPixel(uint32_t src, const HSB_FACTORS &k) {
    int b = Brighten((int)(src & 0xFF), k.Badj);
    int g = Brighten((int)((src >> 8) & 0xFF), k.Badj);
    int r = Brighten((int)((src >> 16) & 0xFF), k.Badj);
    HSL_PARTS p = SplitHsl(r, g, b);
    // Saturation is multiplied, so grey stays grey whatever Sadj is. The cap keeps 256 - s in
    // RebuildChannel from going negative.
    int s = ((k.Sadj + 256) * p.S) >> 8;
    if (s > 256) s = 256;
    int h;
    if (k.Mode == 1) {
        h = k.H == 1536 ? 0 : k.H;
    } else {
        // HueOf stays below 1536 and k.H is at most one turn in size, so a single wrap is enough.
        h = HueOf(r, g, b, p) + k.H;
        if (h < 0) h += 1536;
        else if (h >= 1536) h -= 1536;
    }
    int pr, pg, pb;
    PureColorOfHue(h, &pr, &pg, &pb);
    return RebuildPixel(pr, pg, pb, s, p.L, src);
}

}  // namespace

void FilterBrightScalePixels(const IMAGE_BUFFER *src, IMAGE_BUFFER *dest, int min, int max) {
    // 1044480 is 255 * 4096, matching the shift by 12 in BrightScalePixel. For the range 50 to
    // 150, g is 10444 and lightness 100 maps to 127. max must differ from min.
    int g = 1044480 / (max - min);
    ForEachFilterPixel(src, dest, [=](uint32_t s, uint32_t) { return BrightScalePixel(s, min, g); });
}

void FilterHsbPixels(const IMAGE_BUFFER *src, IMAGE_BUFFER *dest, int mode, float hue,
                     float saturation, float bright) {
    float hueN = hue / 360.0f;
    if (mode == 0) hueN = hueN < -0.5f ? -0.5f : hueN > 0.5f ? 0.5f : hueN;
    else hueN = hueN < 0.0f ? 0.0f : hueN > 1.0f ? 1.0f : hueN;
    float sat = saturation / 100.0f;
    sat = sat < -1.0f ? -1.0f : sat > 1.0f ? 1.0f : sat;
    HSB_FACTORS k;
    k.Mode = mode;
    k.H = (int)(hueN * 6.0f * 256.0f);
    // Reductions run down to -256, which removes the colour, while increases are five times
    // steeper: +100 percent gives 1280, a factor of six before the cap in HsbPixel.
    k.Sadj = sat <= 0.0f ? (int)(sat * 256.0f) : (int)(sat * 5.0f * 256.0f);
    k.Badj = (int)(bright / 100.0f * 256.0f);
    // Beyond full black or white the channel arithmetic would wrap.
    k.Badj = k.Badj < -256 ? -256 : k.Badj > 256 ? 256 : k.Badj;
    ForEachFilterPixel(src, dest, [=](uint32_t s, uint32_t) { return HsbPixel(s, k); });
}

int GraphFilterBrightScale(GRAPH_FILTER_INFO *info, int min, int max) {
    min = min < 0 ? 0 : min > 254 ? 254 : min;
    max = max < 1 ? 1 : max > 255 ? 255 : max;
    // Equal limits would divide by zero in FilterBrightScalePixels. min is at most 254 here, so
    // max stays within 255.
    if (min == max) max = min + 1;
    if (HwFilterRunsOnDevice()) {
        HwGraphFilterBrightScale(info, min, max);
        return 0;
    }
    if (SetupFilterImages(info, 1, -1, -1, nullptr) != 0) return -1;
    FilterBrightScalePixels(&info->SrcImage, &info->DestImage, min, max);
    return WriteBackFilterImage(info);
}

int GraphFilterHsb(GRAPH_FILTER_INFO *info, int mode, float hue, float saturation,
                   float bright) {
    if (HwFilterRunsOnDevice()) {
        // These clamps repeat those in FilterHsbPixels and must change together with them. The
        // device takes the hue in sixths of a turn and the other two as fractions, not on 256.
        float hueN = hue / 360.0f;
        if (mode == 0) hueN = hueN < -0.5f ? -0.5f : hueN > 0.5f ? 0.5f : hueN;
        else hueN = hueN < 0.0f ? 0.0f : hueN > 1.0f ? 1.0f : hueN;
        float sat = saturation / 100.0f;
        sat = sat < -1.0f ? -1.0f : sat > 1.0f ? 1.0f : sat;
        HwGraphFilterHsb(info, mode, hueN * 6.0f, sat, bright / 100.0f);
        return 0;
    }
    if (SetupFilterImages(info, 1, -1, -1, nullptr) != 0) return -1;
    FilterHsbPixels(&info->SrcImage, &info->DestImage, mode, hue, saturation, bright);
    return WriteBackFilterImage(info);
}

}  // namespace Ruvio
