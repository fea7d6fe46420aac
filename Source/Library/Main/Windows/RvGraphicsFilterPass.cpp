// The filter pass values both Direct3D devices share.
#include "RvGraphicsFilterPass.h"

#include "RvHandle.h"
#include "RvLog.h"

#include <cstdio>
#include <cstring>

namespace Ruvio {

namespace {

// The colour filters' luma weights of red, green and blue, and a zero.
const float FILTER_LUMA[4] = {0.299f, 0.587f, 0.114f, 0.0f};

void CopyColor(const COLOR4_F &colour, float *out) {
    out[0] = colour.r;
    out[1] = colour.g;
    out[2] = colour.b;
    out[3] = colour.a;
}

// Returns the smallest i with 1 << i at least size: 640 gives 10 (1024), and sizes of 1 or less
// give 0. The search stops at 15, so a size above 32768 also returns 15 and the caller must check
// that the power really covers it.
int SizeExponent(int size) {
    int i = 0;
    while (i < 15 && (1 << i) < size) ++i;
    return i;
}

}  // namespace

// Fills two groups of four floats: the luma weights, then the red, green and blue offsets made
// from cb and cr. With cb and cr both 0 the offsets are 0, which leaves a plain grey.
void FilterMonoConstants(float cb, float cr, float out[8]) {
    const float c[8] = {FILTER_LUMA[0], FILTER_LUMA[1], FILTER_LUMA[2], 0.0f,
                        cr * 1.402f, cb * 0.34414f - cr * 0.71414f, cb * 1.772f, 0.0f};
    std::memcpy(out, c, sizeof(c));
}

// The threshold, already on the 0 to 1 scale, is repeated over four floats. A null fillColor
// leaves the last group at zero.
void FilterBrightClipConstants(float threshold01, const COLOR4_F *fillColor, float out[12]) {
    for (int i = 0; i < 4; ++i) {
        out[i] = threshold01;
        out[4 + i] = FILTER_LUMA[i];
        out[8 + i] = 0.0f;
    }
    if (fillColor != nullptr) CopyColor(*fillColor, out + 8);
}

// The index adds 1 for a fill and 2 for the greater comparison, so a filled greater clip takes
// entry 3. A fill other than 1 counts as no fill, and any other comparison counts as less.
const char *FilterBrightClipShaderName(int compare, int fill) {
    static const char *const names[4] = {"BrightClipLess.pso", "BrightClipFillLess.pso",
                                         "BrightClipGreater.pso", "BrightClipFillGreater.pso"};
    return names[(fill == 1) + 2 * (compare == GRAPH_FILTER_COMPARE_GREATER)];
}

// Unlike the bright clip, the threshold comes on the byte scale and is divided here: 51 becomes
// 0.2. It shares the first four floats with the luma weights, so just three weights are copied.
// Both colours are read without a null test.
void FilterTwoColorConstants(float threshold, const COLOR4_F *low, const COLOR4_F *high,
                             float out[12]) {
    std::memcpy(out, FILTER_LUMA, 3 * sizeof(float));
    out[3] = threshold / 255.0f;
    CopyColor(*low, out + 4);
    CopyColor(*high, out + 8);
}

// The reciprocals are of the whole texture's size, while the width and offsets stay in texels: the
// gradient may be a part of a larger texture, so its own width cannot normalise a coordinate.
void FilterGradientMapConstants(int gradientWidth, const FILTER_TEXTURE_PLACE &gradient,
                                float out[12]) {
    const float c[12] = {FILTER_LUMA[0], FILTER_LUMA[1], FILTER_LUMA[2], FILTER_LUMA[3],
                         1.0f / (float)gradient.TextureWidth, 1.0f / (float)gradient.TextureHeight,
                         0.0f, 0.0f,
                         (float)gradientWidth, (float)gradient.OffsetX, (float)gradient.OffsetY,
                         0.0f};
    std::memcpy(out, c, sizeof(c));
}

void FilterLevelConstants(float min, float max, float outMin, float outMax, int tableX,
                          int tableY, float out[10]) {
    // The byte bounds the software level counts with, worked out the same way.
    int inLo = (int)(min * 255.0f), outLo = (int)(outMin * 255.0f);
    // Equal or reversed input bounds give a scale of 0 instead of a division by zero. The byte
    // spans are differences of truncated bounds, not truncated differences: 0.25 to 0.75 gives 63
    // and 191, a span of 128, where truncating 0.5 * 255 would give 127.
    const float c[10] = {min, max > min ? 1.0f / (max - min) : 0.0f, outMin, outMax,
                         (float)inLo, (float)((int)(max * 255.0f) - inLo),
                         (float)outLo, (float)((int)(outMax * 255.0f) - outLo),
                         (float)tableX, (float)tableY};
    std::memcpy(out, c, sizeof(c));
}

// Gives the same range twice, on the 0 to 1 scale and in byte units. max must differ from min,
// since both scales divide by the difference. The second scale is an integer division before the
// cast: min 55 and max 255 give 1.275 and 5222, not 5222.4.
void FilterBrightScaleConstants(int min, int max, float out[8]) {
    const float c[8] = {(float)min / 255.0f, 255.0f / (float)(max - min), 0.0f, 0.0f,
                        (float)min, (float)(1044480 / (max - min)), 0.0f, 0.0f};
    std::memcpy(out, c, sizeof(c));
}

// A positive saturation is stretched five times and a negative one kept, in both the float and the
// integer form: 0.5 gives 2.5 and 640, -0.5 gives -0.5 and -128. The clamp to -256..256 applies to
// the integer brightness; the float one goes through as given.
void FilterHsbConstants(float hue, float saturation, float bright, float out[16]) {
    int badj = (int)(bright * 256.0f);
    badj = badj < -256 ? -256 : badj > 256 ? 256 : badj;
    int sadj = saturation <= 0.0f ? (int)(saturation * 256.0f) : (int)(saturation * 5.0f * 256.0f);
    const float c[16] = {hue, saturation > 0.0f ? saturation * 5.0f : saturation, bright, 0.0f,
                         0.5f, 0.5f, 0.5f, 0.5f, 1.0f, 1.0f, 1.0f, 1.0f,
                         (float)(int)(hue * 256.0f), (float)sadj, (float)badj, 0.0f};
    std::memcpy(out, c, sizeof(c));
}

// Takes the pass and width that FilterGaussPass chose. Half the width is the number of weights
// read, so width 8 reads four from weights16 and the rest become 0. Pass 0 steps along x, the
// other pass along y.
void FilterGaussConstants(int width, const float *weights16, const GRAPH_FILTER_INFO *pass,
                          const FILTER_TEXTURE_PLACE &source, GAUSS_PASS_CONSTANTS *out) {
    float texW = (float)source.TextureWidth, texH = (float)source.TextureHeight;
    int passIndex = pass->PassIndex;
    RECT texels = FilterSourceRect(pass, source);
    for (int i = 0; i < 16; ++i) out->Weights[i] = i < width / 2 ? weights16[i] : 0.0f;
    for (int k = 0; k < 16; ++k) {
        // Tap 0 sits on the texel itself and the others midway between two texel centres: k = 1
        // gives 1.5, k = 2 gives 3.5. One tap therefore stands for a pair of texels.
        float offset = k == 0 ? 0.0f : 2.0f * (float)k - 0.5f;
        out->Offsets[k][0] = passIndex == 0 ? offset / texW : 0.0f;
        out->Offsets[k][1] = passIndex == 0 ? 0.0f : offset / texH;
    }
    // The centres of the rectangle's edge texels bound the taps: beyond them the edge repeats.
    out->Bounds[0] = ((float)texels.left + 0.5f) / texW;
    out->Bounds[1] = ((float)texels.top + 0.5f) / texH;
    // Right and bottom are exclusive, so the last texel's centre lies half a texel before them:
    // right 20 gives 19.5.
    out->Bounds[2] = ((float)texels.right - 0.5f) / texW;
    out->Bounds[3] = ((float)texels.bottom - 0.5f) / texH;
}

// Widths other than 16 and 32 fall back to 8, and the corrected width goes back to the caller so
// that the weights match the named shader. The second pass reads the work area the first one drew,
// not the picture's rectangle.
const char *FilterGaussPass(const GRAPH_FILTER_INFO *info, int pixelWidth, const RECT &workArea,
                            GRAPH_FILTER_INFO *pass, int *width) {
    *width = pixelWidth == 16 || pixelWidth == 32 ? pixelWidth : 8;
    *pass = *info;
    if (info->PassIndex == 1) {
        pass->Left = workArea.left;
        pass->Top = workArea.top;
        pass->Right = workArea.right;
        pass->Bottom = workArea.bottom;
    }
    return *width == 32   ? "Gauss_32Pixel_PS.pso"
           : *width == 16 ? "Gauss_16Pixel_PS.pso"
                          : "Gauss_08Pixel_PS.pso";
}

// Divisors other than 4 and 8 become 2. The rectangle is cut to a multiple of the divisor: a width
// of 103 with divisor 4 reads 100 texels, and FilterPassDestRect then makes 25 from the stored
// divisor.
int FilterDownScalePass(const GRAPH_FILTER_INFO *info, int divisor, GRAPH_FILTER_INFO *pass) {
    int d = divisor == 4 || divisor == 8 ? divisor : 2;
    *pass = *info;
    pass->Divisor = d;
    // Only whole blocks are read.
    pass->Right = info->Left + (info->Right - info->Left) / d * d;
    pass->Bottom = info->Top + (info->Bottom - info->Top) / d * d;
    return d;
}

// Expects the divisor FilterDownScalePass returned. Taps lie two texels apart around the centre,
// one for each 2x2 group of the block: divisor 4 uses -1 and 1 on both axes, divisor 8 uses -3,
// -1, 1 and 3. For divisor 8, k = 6 gives x = 1, y = -1. Entries past the returned count stay
// zero.
int FilterDownScaleOffsets(int divisor, int textureWidth, int textureHeight,
                           float offsets[16][2]) {
    static const float x4[8] = {-1, -1, 1, -1, -1, 1, 1, 1};
    int d = divisor, taps = d == 2 ? 1 : d == 4 ? 4 : 16;
    for (int k = 0; k < 16; ++k) offsets[k][0] = offsets[k][1] = 0.0f;
    for (int k = 0; k < taps; ++k) {
        float x = d == 4 ? x4[2 * k] : d == 8 ? (float)(k % 4 * 2 - 3) : 0.0f;
        float y = d == 4 ? x4[2 * k + 1] : d == 8 ? (float)(k / 4 * 2 - 3) : 0.0f;
        offsets[k][0] = x / (float)textureWidth;
        offsets[k][1] = y / (float)textureHeight;
    }
    return taps;
}

// Rectangles are passed as position and size, in texels of the whole texture, so the positions
// include the graph's offset. The tap step is normalised by the width alone.
void FilterScalerConstants(const GRAPH_FILTER_INFO *info, float tapStep, int destWidth,
                           int destHeight, const FILTER_TEXTURE_PLACE &source,
                           const FILTER_TEXTURE_PLACE &target, float out[12]) {
    float texW = (float)source.TextureWidth, texH = (float)source.TextureHeight;
    const float c[12] = {texW, texH, tapStep / texW, 0.0f,
                         (float)(info->DestX + target.OffsetX), (float)(info->DestY + target.OffsetY),
                         (float)destWidth, (float)destHeight,
                         (float)(info->Left + source.OffsetX), (float)(info->Top + source.OffsetY),
                         (float)(info->Right - info->Left), (float)(info->Bottom - info->Top)};
    std::memcpy(out, c, sizeof(c));
}

RECT FilterSourceRect(const GRAPH_FILTER_INFO *info, const FILTER_TEXTURE_PLACE &source) {
    return {info->Left + source.OffsetX, info->Top + source.OffsetY, info->Right + source.OffsetX,
            info->Bottom + source.OffsetY};
}

// The size comes from the source rectangle, so both pictures are read over equal areas. Without a
// blend position the second picture is read at the source's own coordinates.
RECT FilterSecondRect(const GRAPH_FILTER_INFO *info, const FILTER_TEXTURE_PLACE &second) {
    int x = (info->UseBlendPosition ? info->BlendX : info->Left) + second.OffsetX;
    int y = (info->UseBlendPosition ? info->BlendY : info->Top) + second.OffsetY;
    return {x, y, x + (info->Right - info->Left), y + (info->Bottom - info->Top)};
}

// A positive outWidth gives the size outright and outHeight is then taken with it. Otherwise the
// size is the source's over the divisor, where 0 or less counts as 1.
RECT FilterPassDestRect(const GRAPH_FILTER_INFO *info, int outWidth, int outHeight, int offsetX,
                        int offsetY) {
    int divisor = info->Divisor > 0 ? info->Divisor : 1;
    int x = info->DestX + offsetX, y = info->DestY + offsetY;
    if (outWidth > 0) return {x, y, x + outWidth, y + outHeight};
    return {x, y, x + (info->Right - info->Left) / divisor,
            y + (info->Bottom - info->Top) / divisor};
}

// Clips the scaled size at the destination's right and bottom: ScaleWidth 100 at DestX 600 of a
// 640 wide graph gives 40. Returns 0 when nothing is left to draw; if the size query fails, width
// and height are not written.
int FilterScaledSize(const GRAPH_FILTER_INFO *info, const GRAPH_FILTER_PARAMS *params, int *width,
                     int *height) {
    int graphW = 0, graphH = 0;
    if (QueryGraphSize(info->DestGraph, &graphW, &graphH) != 0) return 0;
    *width = params->ScaleWidth < graphW - info->DestX ? params->ScaleWidth : graphW - info->DestX;
    *height =
        params->ScaleHeight < graphH - info->DestY ? params->ScaleHeight : graphH - info->DestY;
    return params->ScaleWidth >= 1 && params->ScaleHeight >= 1 && *width >= 1 && *height >= 1;
}

// passDest comes in as the destination graph and is replaced when the pass must draw into a work
// graph. Returns -1 when that graph cannot be had.
int ChooseFilterPassDest(const GRAPH_FILTER_INFO *info, int slots[64], int destDrawable,
                         const FILTER_TEXTURE_PLACE &source, const RECT &workArea,
                         int passSource, int *passDest) {
    bool direct = destDrawable && !(info->UseWorkTarget && *passDest == passSource);
    // The last pass has index PassCount - 1, so its parity differs from the count's and it can go
    // to the destination. Two passes run work, destination; three run destination, work,
    // destination. If the destination is not drawable, the two variants alternate, so a pass does
    // not read the graph it draws.
    bool even = info->UseWorkTarget && (info->PassIndex & 1) == (info->PassCount & 1);
    if (direct && !even) return 0;
    int width = source.TextureWidth > workArea.right ? source.TextureWidth : workArea.right;
    int height = source.TextureHeight > workArea.bottom ? source.TextureHeight : workArea.bottom;
    int work = GetFilterWorkGraph(slots, 0, width, height, even ? 0 : 1);
    if (work == -1) return -1;
    *passDest = work;
    return 0;
}

int FilterWorkGraphFits(int width, int height) {
    int longer = width > height ? width : height;
    int size = 1 << SizeExponent(longer);
    // The first test catches sizes beyond the exponent's cap: 40000 gets 32768, which is too
    // small. The limit applies to the rounded size, so with a largest texture of 4096, 3000 fits
    // and 4097 does not.
    return size >= longer && size <= TextureDeviceCaps.MaxTextureSize ? 1 : 0;
}

int GetFilterWorkGraph(int slots[64], int floatFlag, int width, int height, int variant) {
    // Larger than the device's largest texture the graph would be spread over several, and a
    // pass cannot draw into that: the device is not asked for it.
    if (!FilterWorkGraphFits(width, height)) return -1;
    int exponent = SizeExponent(width > height ? width : height);
    // Slots go by format, exponent and variant: 640x480 has exponent 10, so variant 1 is slot 21,
    // or 53 with the float flag. The exponent never passes 15, which keeps the index within 63. It
    // is a reference because the new handle is stored through it.
    int &slot = slots[(floatFlag ? 32 : 0) + exponent * 2 + (variant ? 1 : 0)];
    GRAPH_RECORD *record = slot != -1 ? GetGraphRecord(slot, 0) : nullptr;
    if (record != nullptr && record->Source != nullptr) return slot;
    GRAPH_CREATE_PARAMS params;
    InitDrawableGraphCreateParams(&params, 32, 1);
    // The graph is a square of the longer side's power of two, so one slot serves wide and tall
    // pictures alike.
    int size = 1 << exponent;
    slot = CreateBlankGraph(&params, size, size, 0, 0, 0, 0, 0);
    // The slot already holds -1 here, so a later call tries again.
    if (slot == -1) {
        LogFormat(L"作業用描画可能テクスチャの作成に失敗しました Size:%dx%d", size, size);
        return -1;
    }
    // The address of the array's own slot is handed over, so the array must stay in place while
    // the graph is watched.
    WatchHandleDeletion(slot, &slot);
    return slot;
}

// Walks the passes without drawing, on a copy whose PassIndex moves. Each pass reads what the one
// before it was given as destination, as in the real run. The first nonzero result ends the walk
// and is returned.
int TakeFilterPassWorkGraphs(const GRAPH_FILTER_INFO *info, FILTER_PASS_PREPARE prepare) {
    int passSource = info->SrcGraph, result = 0;
    GRAPH_FILTER_INFO pass = *info;
    for (pass.PassIndex = 0; result == 0 && pass.PassIndex < info->PassCount; ++pass.PassIndex) {
        int passDest = info->DestGraph;
        result = prepare(&pass, 0, &passSource, &passDest);
        passSource = passDest;
    }
    return result;
}

void ReleaseFilterWorkGraphs(int slots[64]) {
    for (int i = 0; i < 64; ++i) {
        // The slot is emptied before the deletion, so it no longer names the graph while
        // DeleteHandle runs.
        int graph = slots[i];
        slots[i] = -1;
        if (graph != -1) DeleteHandle(graph);
    }
}

int LargestFilterWorkGraph(const int slots[64]) {
    int largest = 0;
    for (int i = 0; i < 64; ++i) {
        GRAPH_RECORD *record = slots[i] != -1 ? GetGraphRecord(slots[i], 0) : nullptr;
        // A handle without a record no longer counts towards the size.
        if (record == nullptr) continue;
        if (record->Width > largest) largest = record->Width;
        if (record->Height > largest) largest = record->Height;
    }
    return largest;
}

// Selectors 0 to 3 are the source's red, green, blue and alpha, 4 to 7 the blend picture's; they
// must be checked beforehand, as they index the letters. A named shader needs the colour in order
// from one picture, or one colour channel three times. When exchanged is set, sel has been
// rewritten and the caller must swap the pictures too.
void ChooseFilterMixShaderName(int sel[4], int *exchanged, char *name, size_t size) {
    static const char letters[] = "RGBA";
    *exchanged = 0;
    bool sourceColour = sel[0] == 0 && sel[1] == 1 && sel[2] == 2;
    bool blendColour = sel[0] == 4 && sel[1] == 5 && sel[2] == 6;
    bool oneChannel = sel[0] == sel[1] && sel[1] == sel[2] && (sel[0] & 3) != 3;
    // The named shaders take the alpha from the other picture than the colour.
    bool alphaOpposite = (sel[0] >= 4) != (sel[3] >= 4);
    if (!(sourceColour || blendColour || oneChannel) || !alphaOpposite) {
        std::snprintf(name, size, "RGBAMix_Base.pso");
        return;
    }
    // Named shaders take the colour from the source, so a blend colour is renumbered as if the
    // pictures had changed places: 4, 5, 6, 3 becomes 0, 1, 2, 7 and the name
    // RGBAMix_SRSGSBBA.pso. The alpha test above ensures sel[3] ends between 4 and 7.
    if (sel[0] >= 4) {
        *exchanged = 1;
        for (int i = 0; i < 3; ++i) sel[i] -= 4;
        sel[3] += 4;
    }
    std::snprintf(name, size, "RGBAMix_S%cS%cS%cB%c.pso", letters[sel[0]], letters[sel[1]],
                  letters[sel[2]], letters[sel[3] - 4]);
}

// pass must start as a copy of info and be a separate object: other fields are left alone, and
// info is still read after pass is written. Without a blend position both pictures share the same
// coordinates, so swapping the graphs is enough.
void ExchangeFilterPictures(const GRAPH_FILTER_INFO *info, GRAPH_FILTER_INFO *pass) {
    pass->SrcGraph = info->BlendGraph;
    pass->BlendGraph = info->SrcGraph;
    if (!info->UseBlendPosition) return;
    pass->Left = info->BlendX;
    pass->Top = info->BlendY;
    pass->Right = info->BlendX + (info->Right - info->Left);
    pass->Bottom = info->BlendY + (info->Bottom - info->Top);
    pass->BlendX = info->Left;
    pass->BlendY = info->Top;
}

void LogFilterShaderFailure(const char *name) {
    // The channel mixes of built names say so in their message.
    const wchar_t *format = std::strncmp(name, "RGBAMix_S", 9) == 0
                                ? L"RGBAMixS フィルター用シェーダーの作成に失敗しました %s"
                                : L"フィルター用シェーダーの作成に失敗しました %s";
    wchar_t wide[64] = {};
    // Stopping at 63 keeps the last zero as terminator, cutting longer names. The cast through
    // unsigned char keeps bytes above 127 from turning negative.
    for (int i = 0; i < 63 && name[i] != 0; ++i) wide[i] = (wchar_t)(unsigned char)name[i];
    LogFormat(format, wide);
}

}  // namespace Ruvio
