// The rotated blit: draws a whole MEMIMG turned by an angle and scaled about a centre point of
// another, clipped to the draw area. Each destination pixel of the turned picture's bounding box
// samples the texel under it through an inverse mapping in 14.18 fixed point; a mirrored draw
// goes to the textured quadrilateral.
#include "RvMemImgDraw.h"
#include "RvMemImgPixel.h"

#include "RvCLib.h"
#include "RvGraphics.h"

#include <cmath>

namespace Ruvio {

namespace {

const int kFixedShift = 18;
const float kFixedOne = 262144.0f;
// Source sides at or above this do not fit the 14.18 texel coordinates.
const int kSourceSideLimit = 16384;

struct MEMIMG_ROTATE_WALK {
    uint32_t U;
    uint32_t V;
    uint32_t StepU;
    uint32_t StepV;
    uint32_t RowStepU;  // from the start of one row to the start of the next
    uint32_t RowStepV;
    uint32_t LimitU;
    uint32_t LimitV;
    uint8_t *Dest;
    int DestPitch;
    int Columns;
    int Rows;
    const uint8_t *SourcePixels;
    int SourcePitch;
    const uint8_t *BlendPixels;
    int BlendPitch;
    MEMIMG_PIXEL_SOURCE Pixel;
};

template <int Depth, int Kind, int Mode, bool Bright, bool Blend, bool Check>
struct ROTATE_LOOP {
    // An alpha-0 texel with the check on is still drawn where the translucent form of the mode
    // leaves a mark of its own (multiply, and the inverted source at 32 bits).
    static constexpr bool kZeroAlphaDrawn = Mode == MEMIMG_BLEND_MULTIPLY || Mode == MEMIMG_BLEND_MULTIPLY_ALPHA ||
                                            (Depth == 32 && Mode == MEMIMG_BLEND_ALPHA_INVERTED_SOURCE);

    static void Run(const MEMIMG_ROTATE_WALK &k) {
        constexpr int destBytes = Depth == 32 ? 4 : 2;
        constexpr int cellBytes = SourceCellBytes<Depth, Kind>();
        uint32_t rowU = k.U, rowV = k.V;
        uint8_t *destRow = k.Dest;
        for (int y = 0; y < k.Rows; y++, rowU += k.RowStepU, rowV += k.RowStepV, destRow += k.DestPitch) {
            uint32_t u = rowU, v = rowV;
            uint8_t *d = destRow;
            for (int x = 0; x < k.Columns; x++, u += k.StepU, v += k.StepV, d += destBytes) {
                // One unsigned test per axis also rejects negative coordinates.
                if (u >= k.LimitU || v >= k.LimitV) continue;
                uint32_t row = v >> kFixedShift, column = u >> kFixedShift;
                const uint8_t *s = k.SourcePixels + intptr_t(row) * k.SourcePitch + intptr_t(column) * cellBytes;
                uint32_t w = Blend ? k.Pixel.Setup.Weights[k.BlendPixels[intptr_t(row) * k.BlendPitch + column]] : 0;
                DrawSourcePixel<Depth, Kind, Mode, Bright, Blend, Check, kZeroAlphaDrawn>(k.Pixel, s, d, w);
            }
        }
    }
};

struct FIXED_POINT {
    int32_t x;
    int32_t y;
};

int32_t Wrap(uint32_t v) { return static_cast<int32_t>(v); }

// Whole pixels of a fixed-point value, truncated toward zero.
int32_t ToPixels(int32_t v) { return v / (1 << kFixedShift); }

bool CanRotate(const MEMIMG *dst, const MEMIMG *src, float angle, float scale, const MEMIMG *blendImg) {
    if (!IsMemImgValid(dst) || !IsMemImgValid(src)) return false;
    const MEMIMG_STORE *ss = src->Store, *ds = dst->Store;
    if (ss->FormatIndex != ds->FormatIndex || ds->HasPalette || ds->HasAlpha) return false;
    if (!std::isfinite(angle) || !std::isfinite(scale)) return false;
    if (src->Width >= kSourceSideLimit || src->Height >= kSourceSideLimit) return false;
    return blendImg == nullptr || IsUsableBlendImage(blendImg, src);
}

// The corners of the turned picture: top left, bottom left, bottom right, top right.
void TurnedCorners(const MEMIMG *src, int cx, int cy, int32_t s, int32_t c, float scale, FIXED_POINT out[4]) {
    float hw = (static_cast<float>(src->Width) * scale) * 0.5f;
    float hh = (static_cast<float>(src->Height) * scale) * 0.5f;
    float fc = static_cast<float>(c), fs = static_cast<float>(s);
    float a = fc * hw, b = fs * hw, cc = fc * hh, d = fs * hh;
    const float offsets[4][2] = {{-a + d, -(cc + b)}, {-a - d, cc - b}, {a - d, cc + b}, {a + d, b - cc}};
    uint32_t baseX = static_cast<uint32_t>(cx) << kFixedShift, baseY = static_cast<uint32_t>(cy) << kFixedShift;
    for (int i = 0; i < 4; i++) {
        out[i].x = Wrap(baseX + static_cast<uint32_t>(TruncateFloatToInt(offsets[i][0])));
        out[i].y = Wrap(baseY + static_cast<uint32_t>(TruncateFloatToInt(offsets[i][1])));
    }
}

void DrawMirrored(MEMIMG *dst, const MEMIMG *src, const FIXED_POINT corners[4], int trans, const MEMIMG *blendImg) {
    const int order[4] = {3, 0, 2, 1};
    POINT quad[4];
    for (int i = 0; i < 4; i++) {
        quad[i].x = ToPixels(corners[order[i]].x);
        quad[i].y = ToPixels(corners[order[i]].y);
    }
    MemImgDrawQuad(dst, src, quad, trans, blendImg);
}

// The box the turned picture can touch: 2 pixels before and 4 after the corners' range.
RECT BoundingBox(const FIXED_POINT corners[4]) {
    FIXED_POINT lo = corners[0], hi = corners[0];
    for (int i = 1; i < 4; i++) {
        if (corners[i].x < lo.x) lo.x = corners[i].x;
        if (corners[i].y < lo.y) lo.y = corners[i].y;
        if (corners[i].x > hi.x) hi.x = corners[i].x;
        if (corners[i].y > hi.y) hi.y = corners[i].y;
    }
    return {ToPixels(lo.x) - 2, ToPixels(lo.y) - 2, ToPixels(hi.x) + 4, ToPixels(hi.y) + 4};
}

// Texel coordinate of a destination point, relative to the centre, before the centre offset.
uint32_t InverseAxis(uint32_t along, uint32_t across, int32_t cosine, int32_t sine, bool isV, float scale) {
    uint32_t product = isV ? along * static_cast<uint32_t>(cosine) + across * static_cast<uint32_t>(sine)
                           : along * static_cast<uint32_t>(cosine) - across * static_cast<uint32_t>(sine);
    return static_cast<uint32_t>(TruncateFloatToInt(static_cast<float>(Wrap(product)) / scale));
}

}  // namespace

void MemImgBlitRotated(MEMIMG *dst, const MEMIMG *src, int cx, int cy, float angle, float scale, int trans,
                       int turn, const MEMIMG *blendImg) {
    if (!CanRotate(dst, src, angle, scale, blendImg)) return;
    float sinInvF, cosInvF, sinF, cosF;
    SinCosF(-angle, &sinInvF, &cosInvF);
    SinCosF(angle, &sinF, &cosF);
    int32_t sInv = TruncateFloatToInt(sinInvF * kFixedOne), cInv = TruncateFloatToInt(cosInvF * kFixedOne);
    int32_t s = TruncateFloatToInt(sinF * kFixedOne), c = TruncateFloatToInt(cosF * kFixedOne);
    FIXED_POINT corners[4];
    TurnedCorners(src, cx, cy, s, c, scale, corners);
    if (turn) {
        DrawMirrored(dst, src, corners, trans, blendImg);
        return;
    }

    RECT box = BoundingBox(corners);
    ClipRect(&box, &MemImgDrawState.DrawArea);
    RECT bounds = {0, 0, dst->Width, dst->Height};
    ClipRect(&box, &bounds);
    int columns = box.right - box.left, rows = box.bottom - box.top;
    if (columns <= 0 || rows <= 0) return;
    if (corners[0].y == corners[1].y && corners[0].y == corners[2].y && corners[0].y == corners[3].y) return;

    const MEMIMG_STORE *ss = src->Store;
    MEMIMG_STORE *ds = dst->Store;
    if (ss->FormatIndex != MEMIMG_FORMAT_16BIT && ss->FormatIndex != MEMIMG_FORMAT_32BIT) return;
    uint32_t centreU = static_cast<uint32_t>(src->Width >> 1) << kFixedShift;
    uint32_t centreV = static_cast<uint32_t>(src->Height >> 1) << kFixedShift;
    uint32_t rx = static_cast<uint32_t>(box.left) - static_cast<uint32_t>(cx);
    uint32_t ryTop = static_cast<uint32_t>(box.top) - static_cast<uint32_t>(cy);
    uint32_t ryBottom = static_cast<uint32_t>(box.bottom) - static_cast<uint32_t>(cy);
    uint32_t uTop = InverseAxis(rx, ryTop, cInv, sInv, false, scale) + centreU;
    uint32_t vTop = InverseAxis(ryTop, rx, cInv, sInv, true, scale) + centreV;
    uint32_t uBottom = InverseAxis(rx, ryBottom, cInv, sInv, false, scale) + centreU;
    uint32_t vBottom = InverseAxis(ryBottom, rx, cInv, sInv, true, scale) + centreV;

    MEMIMG_ROTATE_WALK k = {};
    k.U = uTop;
    k.V = vTop;
    k.StepU = static_cast<uint32_t>(TruncateFloatToInt(static_cast<float>(c) / scale));
    k.StepV = static_cast<uint32_t>(TruncateFloatToInt(static_cast<float>(sInv) / scale));
    k.RowStepU = static_cast<uint32_t>(Wrap(uBottom - uTop) / rows);
    k.RowStepV = static_cast<uint32_t>(Wrap(vBottom - vTop) / rows);
    k.LimitU = static_cast<uint32_t>(src->Width) << kFixedShift;
    k.LimitV = static_cast<uint32_t>(src->Height) << kFixedShift;
    k.Dest = dst->Pixels + int64_t(box.top) * ds->Pitch + int64_t(box.left) * GetMemImgBytesPerPixel(ds);
    k.DestPitch = ds->Pitch;
    k.Columns = columns;
    k.Rows = rows;
    k.SourcePixels = src->Pixels;
    k.SourcePitch = ss->Pitch;
    if (blendImg != nullptr) {
        k.BlendPixels = blendImg->Pixels;
        k.BlendPitch = blendImg->Store->Pitch;
    }
    k.Pixel.Palette = ss->Palette;
    k.Pixel.Key = ss->TransColor;
    InitBlendSetup(&k.Pixel.Setup, ClampedBlendParam(), MemImgDrawState.DrawBright, MemImgDrawState.BlendWeights);

    MEMIMG_LOOP_CHOICE choice = {};
    choice.Depth = ss->FormatIndex == MEMIMG_FORMAT_32BIT ? 32 : 16;
    choice.Kind = ss->HasPalette ? MEMIMG_SOURCE_PALETTE : ss->HasAlpha ? MEMIMG_SOURCE_ALPHA : MEMIMG_SOURCE_PLAIN;
    choice.Mode = EffectiveSourceMode(MemImgDrawState.BlendMode, MemImgDrawState.BlendParam,
                                      choice.Kind == MEMIMG_SOURCE_PALETTE);
    if (choice.Mode < 0) return;
    choice.Bright = !IsBrightWhite(MemImgDrawState.DrawBright);
    choice.Blend = blendImg != nullptr;
    choice.Check = trans != 0;
    ds->RunTableValid = 0;
    ds->PremultipliedValid = 0;
    RunChosenLoop<ROTATE_LOOP>(k, choice);
}

}  // namespace Ruvio
