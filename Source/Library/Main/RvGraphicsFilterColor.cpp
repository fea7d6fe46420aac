// Colour filters: each pixel changes from its own value alone (mono, bright clip, invert, level,
// two colours, gradient map and the two alpha conversions).
#include "RvCLib.h"
#include "RvGraphicsFilter.h"
#include "RvLog.h"

namespace Ruvio {

namespace {

// Far below the gammas both table updates receive, which are raised to at least 0.001, so the
// first comparison against it fails and the curve gets built.
const float GAMMA_UNSET = -10000000.0f;

// The software level curve, shared by every run, and the gamma it holds.
int LevelTable[256];
// Tells which gamma LevelTable was last built for; the two must change together, or a later run
// would reuse a stale curve.
float LevelTableGamma = GAMMA_UNSET;

// Each GraphFilter function asks this once its arguments are checked; non-zero hands the work to
// its HwGraphFilter counterpart, and the pixel loops here never run.
int UsesShaderFilters() { return HwFilterRunsOnDevice(); }

float Clamp01(float v) { return v < 0.0f ? 0.0f : v > 1.0f ? 1.0f : v; }

// A colour-difference argument (x 100 / 255) as an offset of -0.5 to 0.5.
float MonoOffset(float argument) {
    // Arguments beyond -100 to 100 saturate: 50 gives 0.25, while 255 gives 1.275 and is held at
    // 0.5.
    float v = argument / 200.0f;
    return v < -0.5f ? -0.5f : v > 0.5f ? 0.5f : v;
}

float Abs(float v) { return v < 0.0f ? -v : v; }

// Gamma must not be zero, which the callers ensure with their 0.001 floor. Gammas above 1 brighten
// the middle: entry 64 at gamma 2 is the root of 0.251 times 255, about 127.7, cut to 127.
int LevelCurveEntry(int i, float gamma) {
    float v = PowF((float)i / 255.0f, 1.0f / gamma) * 255.0f;
    return v > 255.0f ? 255 : (int)v;
}

void UpdateLevelTable(float gamma) {
    // Runs with an unchanged gamma skip the 256 power calculations; the small tolerance avoids an
    // exact float comparison.
    if (Abs(LevelTableGamma - gamma) <= 0.0001f) return;
    for (int i = 0; i < 256; ++i) LevelTable[i] = LevelCurveEntry(i, gamma);
    LevelTableGamma = gamma;
}

// The device's copy of the level curve: a 256 x 1 graph made on first use after each set-up.
int UpdateLevelTableGraph(float gamma) {
    // Both pointers lead to storage kept elsewhere, so the handle and gamma written through them
    // last into the next call.
    int *graph = GetFilterLevelTableGraph();
    float *held = GetFilterLevelTableGamma();
    if (*graph == -1) {
        GRAPH_CREATE_PARAMS params;
        InitGraphCreateParamsFixed(&params, 32, 0, 0);
        *graph = CreateBlankGraph(&params, 256, 1, 0, 0, 0, 0, 0);
        if (*graph == -1) return -1;
        WatchHandleDeletion(*graph, graph);
        *held = GAMMA_UNSET;
    }
    // A graph just created has its gamma unset, so it always gets past this test and is filled.
    if (Abs(*held - gamma) <= 0.0001f) return 0;
    IMAGE_BUFFER image;
    // A failure here leaves the held gamma as it was, so the next call tries the upload again
    // instead of trusting an unfilled graph.
    if (CreateXrgb8ImageBuffer(256, 1, &image) != 0) return -1;
    uint32_t *row = FilterRow(&image, 0);
    // The multiplication repeats the entry in all four bytes, 0x7F becoming 0x7F7F7F7F, so the
    // curve can be read from whichever channel is sampled.
    for (int i = 0; i < 256; ++i) row[i] = 0x01010101u * (uint32_t)LevelCurveEntry(i, gamma);
    WriteBitmapToGraph(nullptr, nullptr, nullptr, 0, &image, nullptr, 0, 0, *graph);
    *held = gamma;
    ReleaseImageBuffer(&image);
    return 0;
}

// Reads the shared LevelTable, so UpdateLevelTable must have run for the wanted gamma beforehand.
int LevelChannel(int c, int inLo, int inRange, int oLo, int oRange) {
    int t;
    if (inRange == 0) {
        // An empty input range is a step at its lower end.
        t = c > inLo ? LevelTable[255] : LevelTable[0];
    } else {
        // Stretches the input range over the table: with inLo 50 and inRange 100, a channel of 100
        // gives 50 * 256 / 100 = 128. The top of the range gives 256, one past the table, so both
        // ends are clipped.
        int k = ((c - inLo) * 256) / inRange;
        t = k < 0 ? LevelTable[0] : k > 255 ? LevelTable[255] : LevelTable[k];
    }
    // Table values scale the output range in 1/256 steps: oLo 20, oRange 200 and t 128 give (5120
    // + 25600) >> 8 = 120.
    return (oLo * 256 + t * oRange) >> 8;
}

// Plain function pointers cannot carry captures, so parameters travel through context. The loop
// finishes before this returns, which lets callers pass the address of a local. If the set-up
// fails, neither the loop nor the write-back runs.
int RunColorLoop(GRAPH_FILTER_INFO *info, int freshDest,
                 void (*loop)(GRAPH_FILTER_INFO *info, const void *context),
                 const void *context) {
    if (SetupFilterImages(info, freshDest, -1, -1, nullptr) != 0) return -1;
    loop(info, context);
    return WriteBackFilterImage(info);
}

}  // namespace

// ---------------------------------------------------------------- pixel loops

void FilterMonoPixels(const IMAGE_BUFFER *src, IMAGE_BUFFER *dest, float cbArgument,
                      float crArgument) {
    // The offsets are scaled by 4096 to match FilterLuma, so they can be added before the shift.
    // With cb at 100 the blue offset is 0.5 * 1.772 * 255, about 225.9, and a luma of 20 gives
    // blue 245.
    float cb = MonoOffset(cbArgument), cr = MonoOffset(crArgument);
    int offB = (int)(cb * 1.772f * 255.0f * 4096.0f);
    int offG = (int)((cb * 0.34414f - cr * 0.71414f) * 255.0f * 4096.0f);
    int offR = (int)(cr * 1.402f * 255.0f * 4096.0f);
    ForEachFilterPixel(src, dest, [=](uint32_t s, uint32_t) {
        int y = FilterLuma(s);
        // The sums can fall below 0 or rise above 255, so each channel is clamped before packing,
        // or it would not fit its byte.
        return PackFilterPixel(FilterClampByte((y + offB) >> 12), FilterClampByte((y + offG) >> 12),
                        FilterClampByte((y + offR) >> 12), (int)(s >> 24));
    });
}

void FilterInvertPixels(const IMAGE_BUFFER *src, IMAGE_BUFFER *dest) {
    // Flipping the low 24 bits turns each colour channel c into 255 - c; the zero top byte of the
    // mask keeps alpha.
    ForEachFilterPixel(src, dest, [](uint32_t s, uint32_t) { return s ^ 0x00FFFFFFu; });
}

void FilterPremulAlphaPixels(const IMAGE_BUFFER *src, IMAGE_BUFFER *dest) {
    ForEachFilterPixel(src, dest, [](uint32_t s, uint32_t) {
        int a = (int)(s >> 24);
        // The shift divides by 256: a channel of 200 at alpha 128 becomes 25600 >> 8 = 100.
        return PackFilterPixel(((int)(s & 0xFF) * a) >> 8, ((int)((s >> 8) & 0xFF) * a) >> 8,
                        ((int)((s >> 16) & 0xFF) * a) >> 8, a);
    });
}

void FilterInterpAlphaPixels(const IMAGE_BUFFER *src, IMAGE_BUFFER *dest) {
    ForEachFilterPixel(src, dest, [](uint32_t s, uint32_t) {
        int a = (int)(s >> 24);
        // Alpha 0 would divide by zero below, so such a pixel becomes zero in all channels.
        if (a == 0) return 0u;
        // A channel larger than its alpha would overflow the byte: 100 at alpha 50 gives 510 and
        // is capped at 255, while 100 at alpha 128 gives 199.
        auto un = [a](int c) { int v = c * 255 / a; return v > 255 ? 255 : v; };
        return PackFilterPixel(un((int)(s & 0xFF)), un((int)((s >> 8) & 0xFF)),
                        un((int)((s >> 16) & 0xFF)), a);
    });
}

void FilterBrightClipPixels(const IMAGE_BUFFER *src, IMAGE_BUFFER *dest, int compare,
                            float value, int fill, uint32_t fillPixel) {
    // The threshold takes the 4096 scale of FilterLuma, so the comparison keeps the fraction of
    // the luma.
    int t = (int)(Clamp01(value / 255.0f) * 255.0f * 4096.0f);
    int greater = compare == GRAPH_FILTER_COMPARE_GREATER;
    ForEachFilterPixel(src, dest, [=](uint32_t s, uint32_t d) {
        int y = FilterLuma(s);
        // Both comparisons are strict, so a luma equal to the threshold is not a hit in either
        // mode.
        int hit = greater ? y > t : y < t;
        if (fill) return hit ? fillPixel : s;
        // Without a fill, a hit keeps the pixel the destination already had, so the destination
        // must hold its real contents.
        return hit ? d : s;
    });
}

void FilterLevelPixels(const IMAGE_BUFFER *src, IMAGE_BUFFER *dest, float min, float max,
                       float gamma, float outMin, float outMax) {
    float minN = Clamp01(min / 255.0f), maxN = Clamp01(max / 255.0f);
    float outMinN = Clamp01(outMin / 255.0f), outMaxN = Clamp01(outMax / 255.0f);
    // The upper ends stay maxN and outMaxN, so a reversed pair collapses to an empty range instead
    // of a negative one: min 200 with max 100 becomes a step at 100.
    float lo = minN < maxN ? minN : maxN, outLo = outMinN < outMaxN ? outMinN : outMaxN;
    // Must come before the pixel loop, whose LevelChannel calls read the table.
    UpdateLevelTable(gamma < 0.001f ? 0.001f : gamma);
    int inLo = (int)(lo * 255.0f), inRange = (int)(maxN * 255.0f) - inLo;
    int oLo = (int)(outLo * 255.0f), oRange = (int)(outMaxN * 255.0f) - oLo;
    ForEachFilterPixel(src, dest, [=](uint32_t s, uint32_t) {
        return PackFilterPixel(LevelChannel((int)(s & 0xFF), inLo, inRange, oLo, oRange),
                        LevelChannel((int)((s >> 8) & 0xFF), inLo, inRange, oLo, oRange),
                        LevelChannel((int)((s >> 16) & 0xFF), inLo, inRange, oLo, oRange),
                        (int)(s >> 24));
    });
}

void FilterTwoColorPixels(const IMAGE_BUFFER *src, IMAGE_BUFFER *dest, float threshold,
                          uint32_t low, uint32_t high) {
    // Threshold is in luma units of 0 to 255, and a luma exactly on it takes the high colour.
    int t = (int)(threshold * 4096.0f);
    ForEachFilterPixel(src, dest,
                       [=](uint32_t s, uint32_t) { return FilterLuma(s) < t ? low : high; });
}

void FilterGradientMapPixels(const IMAGE_BUFFER *src, IMAGE_BUFFER *dest,
                             const uint32_t table[256]) {
    // The array parameter is really a pointer, so the lambda copies only that and the caller's
    // table must outlive the loop. The shift drops the luma's fraction to give the index.
    ForEachFilterPixel(src, dest, [=](uint32_t s, uint32_t) { return table[FilterLuma(s) >> 12]; });
}

// ---------------------------------------------------------------- kernels

int GraphFilterMono(GRAPH_FILTER_INFO *info, float cb, float cr) {
    if (UsesShaderFilters()) {
        // The device takes converted offsets; the software path passes the raw arguments, since
        // FilterMonoPixels converts them itself.
        HwGraphFilterMono(info, MonoOffset(cb), MonoOffset(cr));
        return 0;
    }
    struct ARGS { float cb, cr; } args = {cb, cr};
    return RunColorLoop(info, 1, [](GRAPH_FILTER_INFO *f, const void *c) {
        const ARGS *a = static_cast<const ARGS *>(c);
        FilterMonoPixels(&f->SrcImage, &f->DestImage, a->cb, a->cr);
    }, &args);
}

int GraphFilterBrightClip(GRAPH_FILTER_INFO *info, int compare, float value, int fill,
                          const COLOR4_F *fillColour) {
    if (compare != GRAPH_FILTER_COMPARE_LESS && compare != GRAPH_FILTER_COMPARE_GREATER)
        return LogFormat(L"明るさクリップフィルターの比較モードが不正です %d", compare);
    if (fill == 1 && fillColour == nullptr)
        return LogText(L"明るさクリップフィルターの塗りつぶし色がありません\n");
    if (UsesShaderFilters()) {
        HwGraphFilterBrightClip(info, compare, Clamp01(value / 255.0f), fill, fillColour);
        return 0;
    }
    struct ARGS { int compare; float value; int fill; uint32_t pixel; } args = {
        compare, value, fill, fillColour != nullptr ? PackFilterColor(fillColour) : 0u};
    // The only loop here that reads old destination pixels, hence freshDest 0.
    return RunColorLoop(info, 0, [](GRAPH_FILTER_INFO *f, const void *c) {
        const ARGS *a = static_cast<const ARGS *>(c);
        FilterBrightClipPixels(&f->SrcImage, &f->DestImage, a->compare, a->value, a->fill,
                               a->pixel);
    }, &args);
}

int GraphFilterInvert(GRAPH_FILTER_INFO *info) {
    if (UsesShaderFilters()) {
        HwGraphFilterInvert(info);
        return 0;
    }
    return RunColorLoop(info, 1, [](GRAPH_FILTER_INFO *f, const void *) {
        FilterInvertPixels(&f->SrcImage, &f->DestImage);
    }, nullptr);
}

int GraphFilterLevel(GRAPH_FILTER_INFO *info, float min, float max, float gamma, float outMin,
                     float outMax) {
    if (UsesShaderFilters()) {
        // Repeats the normalising and ordering of FilterLevelPixels; a change to one must be made
        // in the other for both paths to agree.
        float minN = Clamp01(min / 255.0f), maxN = Clamp01(max / 255.0f);
        float outMinN = Clamp01(outMin / 255.0f), outMaxN = Clamp01(outMax / 255.0f);
        float g = gamma < 0.001f ? 0.001f : gamma;
        // Without its curve the device cannot draw the level; the run fails and leaves the
        // destination as it was.
        if (UpdateLevelTableGraph(g) != 0)
            return LogText(L"レベル補正フィルターのテーブルの作成に失敗しました\n");
        HwGraphFilterLevel(info, minN < maxN ? minN : maxN, maxN, g,
                           outMinN < outMaxN ? outMinN : outMaxN, outMaxN);
        return 0;
    }
    struct ARGS { float min, max, gamma, outMin, outMax; } args = {min, max, gamma, outMin, outMax};
    return RunColorLoop(info, 1, [](GRAPH_FILTER_INFO *f, const void *c) {
        const ARGS *a = static_cast<const ARGS *>(c);
        FilterLevelPixels(&f->SrcImage, &f->DestImage, a->min, a->max, a->gamma, a->outMin,
                          a->outMax);
    }, &args);
}

int GraphFilterTwoColor(GRAPH_FILTER_INFO *info, float threshold, const COLOR4_F *low,
                        const COLOR4_F *high) {
    // Checked ahead of both paths, as PackFilterColor below is given the two pointers
    // unconditionally.
    if (low == nullptr || high == nullptr)
        return LogText(L"２値化フィルターの色がありません\n");
    if (UsesShaderFilters()) {
        HwGraphFilterTwoColor(info, threshold, low, high);
        return 0;
    }
    struct ARGS { float threshold; uint32_t low, high; } args = {
        threshold, PackFilterColor(low), PackFilterColor(high)};
    return RunColorLoop(info, 1, [](GRAPH_FILTER_INFO *f, const void *c) {
        const ARGS *a = static_cast<const ARGS *>(c);
        FilterTwoColorPixels(&f->SrcImage, &f->DestImage, a->threshold, a->low, a->high);
    }, &args);
}

int GraphFilterGradientMap(GRAPH_FILTER_INFO *info, int gradientGraph, int reverse) {
    if (UsesShaderFilters()) {
        HwGraphFilterGradientMap(info, gradientGraph, reverse);
        return 0;
    }
    int w = 0, h = 0;
    IMAGE_BUFFER gradient;
    if (QueryGraphSize(gradientGraph, &w, &h) != 0 ||
        CopyGraphRectToImage(gradientGraph, &gradient, nullptr) != 0)
        return LogFormat(L"グラデーションマップのグラフィックハンドルが不正です Handle:0x%08x",
                         gradientGraph);
    uint32_t table[256];
    const uint32_t *row = FilterRow(&gradient, 0);
    // Samples the first row at 256 even steps: at width 64, i = 255 reads column 63, so the index
    // stays inside the row. Reversing fills the table from its far end.
    for (int i = 0; i < 256; ++i) table[reverse ? 255 - i : i] = row[(i * gradient.Width) >> 8];
    // The table holds its own copy of the colours, so the image can go before the loop runs.
    ReleaseImageBuffer(&gradient);
    return RunColorLoop(info, 1, [](GRAPH_FILTER_INFO *f, const void *c) {
        FilterGradientMapPixels(&f->SrcImage, &f->DestImage, static_cast<const uint32_t *>(c));
    }, table);
}

int GraphFilterPremulAlpha(GRAPH_FILTER_INFO *info) {
    if (UsesShaderFilters()) {
        HwGraphFilterPremulAlpha(info);
        return 0;
    }
    return RunColorLoop(info, 1, [](GRAPH_FILTER_INFO *f, const void *) {
        FilterPremulAlphaPixels(&f->SrcImage, &f->DestImage);
    }, nullptr);
}

int GraphFilterInterpAlpha(GRAPH_FILTER_INFO *info) {
    if (UsesShaderFilters()) {
        HwGraphFilterInterpAlpha(info);
        return 0;
    }
    // The loop ignores the old destination pixel and needs no parameters, hence freshDest 1 and a
    // null context.
    return RunColorLoop(info, 1, [](GRAPH_FILTER_INFO *f, const void *) {
        FilterInterpAlphaPixels(&f->SrcImage, &f->DestImage);
    }, nullptr);
}

}  // namespace Ruvio
