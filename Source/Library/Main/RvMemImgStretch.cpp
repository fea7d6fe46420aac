// The stretched blit: draws a whole MEMIMG scaled into a rectangle of another, mirrored along an
// axis whose edges are given reversed, clipped to the draw area. Destination pixels map to source
// pixels through 16.16 fixed-point counters, so clipping never shifts the picture.
#include "RvMemImgDraw.h"
#include "RvMemImgBlendSimd.h"
#include "RvMemImgPixel.h"

#include "RvCLib.h"
#include "RvGraphics.h"

namespace Ruvio {

namespace {

// Sides at or above this do not fit the fixed-point stepping.
const int64_t kStretchSideLimit = 32768;
const int kSourceSideLimit = 65536;

struct MEMIMG_STRETCH_WALK {
    uint32_t StepX;
    uint32_t StepY;
    int32_t CounterStartX;
    int32_t RowCounter;
    const uint8_t *Source;
    int SourceColumnStep;
    int SourceRowStep;
    const uint8_t *Blend;
    int BlendColumnStep;
    int BlendRowStep;
    uint8_t *Dest;
    int DestPitch;
    int Columns;
    int Rows;
    MEMIMG_PIXEL_SOURCE Pixel;
};

// Each destination pixel shows the source pixel under the column counter; the counter drops by
// one pixel per destination pixel and the source moves on whenever it runs out.
template <int Depth, int Kind, int Mode, bool Bright, bool Blend, bool Check>
struct STRETCH_LOOP {
    static void Run(const MEMIMG_STRETCH_WALK &k) {
        constexpr int destBytes = Depth == 32 ? 4 : 2;
        const int32_t stepX = static_cast<int32_t>(k.StepX), stepY = static_cast<int32_t>(k.StepY);
        const uint8_t *sourceRow = k.Source;
        const uint8_t *blendRow = k.Blend;
        uint8_t *destRow = k.Dest;
        int32_t rowCounter = k.RowCounter;
        for (int y = 0;;) {
            const uint8_t *s = sourceRow;
            const uint8_t *b = blendRow;
            uint8_t *d = destRow;
            int32_t counter = k.CounterStartX;
            for (int x = 0;;) {
                uint32_t w = Blend ? k.Pixel.Setup.Weights[*b] : 0;
                DrawSourcePixel<Depth, Kind, Mode, Bright, Blend, Check, false>(k.Pixel, s, d, w);
                if (++x == k.Columns) break;
                d += destBytes;
                for (counter -= 65536; counter <= 0; counter += stepX) {
                    s += k.SourceColumnStep;
                    if (Blend) b += k.BlendColumnStep;
                }
            }
            if (++y == k.Rows) break;
            destRow += k.DestPitch;
            for (rowCounter -= 65536; rowCounter <= 0; rowCounter += stepY) {
                sourceRow += k.SourceRowStep;
                if (Blend) blendRow += k.BlendRowStep;
            }
        }
    }
};

// ---- Run form: 32-bit pixels, white bright, no blend image. Every row of one draw shows the same
// source columns, so the column walk is made once per band of columns, each source row is gathered
// once into a row of its own and shown on every destination row that maps to it, and the row is
// drawn with the run mixes. Reading source rows ahead of the one-pixel order needs source and
// destination apart in memory.

const int kStretchBandColumns = 512;

// The column walk of the one-pixel loop: the source byte offset of each destination column.
struct STRETCH_COLUMN_WALK {
    int32_t Counter;
    int32_t Offset;
};

void WalkColumns(const MEMIMG_STRETCH_WALK &k, STRETCH_COLUMN_WALK *walk, int32_t *offsets, int count) {
    const int32_t stepX = static_cast<int32_t>(k.StepX);
    for (int i = 0; i < count; i++) {
        offsets[i] = walk->Offset;
        for (walk->Counter -= 65536; walk->Counter <= 0; walk->Counter += stepX) walk->Offset += k.SourceColumnStep;
    }
}

// Draws a gathered row of count source pixels onto d: a copy, the alpha mix at the blend
// parameter, or the source-alpha mix; the pixels the runs leave go through the one-pixel formula.
template <int Kind, int Mode, bool Check>
void DrawGatheredRow(const MEMIMG_PIXEL_SOURCE &pixel, const uint32_t *row, uint8_t *d, int count) {
    const uint8_t *s = reinterpret_cast<const uint8_t *>(row);
    int64_t done;
    if constexpr (Kind == MEMIMG_SOURCE_PLAIN && Mode == MEMIMG_BLEND_NONE) {
        CopyBytes(d, s, count * 4);
        return;
    } else if constexpr (Kind == MEMIMG_SOURCE_PLAIN) {
        done = AlphaLerpRun32(s, d, count, pixel.Setup.Param);
    } else {
        done = SourceAlphaRun32(s, d, count, Check);
    }
    for (int64_t i = done; i < count; i++)
        DrawSourcePixel<32, Kind, Mode, false, false, Check, false>(pixel, s + i * 4, d + i * 4, 0);
}

template <int Kind, int Mode, bool Check>
void RunGatheredRows(const MEMIMG_STRETCH_WALK &k) {
    int32_t offsets[kStretchBandColumns];
    uint32_t row[kStretchBandColumns];
    const int32_t stepY = static_cast<int32_t>(k.StepY);
    STRETCH_COLUMN_WALK walk = {k.CounterStartX, 0};
    for (int first = 0; first < k.Columns; first += kStretchBandColumns) {
        int count = k.Columns - first < kStretchBandColumns ? k.Columns - first : kStretchBandColumns;
        WalkColumns(k, &walk, offsets, count);
        const uint8_t *sourceRow = k.Source;
        const uint8_t *gathered = nullptr;
        uint8_t *destRow = k.Dest + int64_t(first) * 4;
        int32_t rowCounter = k.RowCounter;
        for (int y = 0;;) {
            if (sourceRow != gathered) {
                for (int i = 0; i < count; i++) row[i] = LoadPixel32(sourceRow + offsets[i]);
                gathered = sourceRow;
            }
            DrawGatheredRow<Kind, Mode, Check>(k.Pixel, row, destRow, count);
            if (++y == k.Rows) break;
            destRow += k.DestPitch;
            for (rowCounter -= 65536; rowCounter <= 0; rowCounter += stepY) sourceRow += k.SourceRowStep;
        }
    }
}

// The first and the last byte address of an image's pixels, whatever the sign of its pitch.
void PixelBytes(const MEMIMG *img, uintptr_t *low, uintptr_t *high) {
    uintptr_t first = reinterpret_cast<uintptr_t>(img->Pixels);
    uintptr_t last = first + uintptr_t(intptr_t(img->Height - 1) * img->Store->Pitch);
    *low = first < last ? first : last;
    *high = (first < last ? last : first) + uintptr_t(img->Width) * GetMemImgBytesPerPixel(img->Store);
}

bool PixelsOverlap(const MEMIMG *a, const MEMIMG *b) {
    uintptr_t aLow, aHigh, bLow, bHigh;
    PixelBytes(a, &aLow, &aHigh);
    PixelBytes(b, &bLow, &bHigh);
    return aLow < bHigh && bLow < aHigh;
}

// Draws with the run form where the choice has one; false leaves the draw to the one-pixel loop.
bool TryGatheredRows(const MEMIMG_STRETCH_WALK &k, const MEMIMG_LOOP_CHOICE &c, const MEMIMG *dst,
                     const MEMIMG *src) {
    if (c.Depth != 32 || c.Bright || c.Blend || PixelsOverlap(dst, src)) return false;
    if (c.Kind == MEMIMG_SOURCE_PLAIN && !c.Check && c.Mode == MEMIMG_BLEND_NONE)
        RunGatheredRows<MEMIMG_SOURCE_PLAIN, MEMIMG_BLEND_NONE, false>(k);
    else if (c.Kind == MEMIMG_SOURCE_PLAIN && !c.Check && c.Mode == MEMIMG_BLEND_ALPHA)
        RunGatheredRows<MEMIMG_SOURCE_PLAIN, MEMIMG_BLEND_ALPHA, false>(k);
    else if (c.Kind == MEMIMG_SOURCE_ALPHA && c.Mode == MEMIMG_BLEND_NONE && c.Check)
        RunGatheredRows<MEMIMG_SOURCE_ALPHA, MEMIMG_BLEND_NONE, true>(k);
    else if (c.Kind == MEMIMG_SOURCE_ALPHA && c.Mode == MEMIMG_BLEND_NONE)
        RunGatheredRows<MEMIMG_SOURCE_ALPHA, MEMIMG_BLEND_NONE, false>(k);
    else
        return false;
    return true;
}

int SourceKind(const MEMIMG_STORE *store) {
    return store->HasPalette ? MEMIMG_SOURCE_PALETTE : store->HasAlpha ? MEMIMG_SOURCE_ALPHA : MEMIMG_SOURCE_PLAIN;
}

bool CanStretch(const MEMIMG *dst, const MEMIMG *src, const MEMIMG *blendImg) {
    if (!IsMemImgValid(dst) || !IsMemImgValid(src)) return false;
    const MEMIMG_STORE *ss = src->Store, *ds = dst->Store;
    if (ss->FormatIndex != MEMIMG_FORMAT_16BIT && ss->FormatIndex != MEMIMG_FORMAT_32BIT) return false;
    // The destination must hold pixels of the source's depth; anything else would be written
    // with the wrong pixel size.
    if (ds->FormatIndex != ss->FormatIndex || ds->HasPalette || ds->HasAlpha) return false;
    if (src->Width <= 0 || src->Height <= 0) return false;
    return blendImg == nullptr || IsUsableBlendImage(blendImg, src);
}

// Skip and counter so that a walk started offset pixels in continues the unclipped mapping.
void StartAxis(int offset, uint32_t step, int *skip, int32_t *counter) {
    int32_t shifted = offset * 65536;
    int32_t s = static_cast<int32_t>(step);
    *skip = shifted / s;
    *counter = s - shifted % s;
}

}  // namespace

void MemImgBlitStretched(MEMIMG *dst, const MEMIMG *src, const RECT *rect, int trans, const MEMIMG *blendImg) {
    if (rect == nullptr || !CanStretch(dst, src, blendImg)) return;
    int dirX = rect->right < rect->left ? -1 : 1, dirY = rect->bottom < rect->top ? -1 : 1;
    int left = dirX > 0 ? rect->left : rect->right, right = dirX > 0 ? rect->right : rect->left;
    int top = dirY > 0 ? rect->top : rect->bottom, bottom = dirY > 0 ? rect->bottom : rect->top;
    int64_t width = int64_t(right) - left, height = int64_t(bottom) - top;
    if (width == 0 || height == 0) return;
    if (width == src->Width && height == src->Height && dirX > 0 && dirY > 0) {
        MemImgBlit(dst, src, left, top, trans, blendImg);
        return;
    }
    // A side outside the fixed-point range would wrap the steps or make them 0, and a source side
    // above 65536 could walk past the source's last pixel.
    if (width >= kStretchSideLimit || height >= kStretchSideLimit) return;
    if (src->Width > kSourceSideLimit || src->Height > kSourceSideLimit) return;
    uint32_t stepX = (static_cast<uint32_t>(width) << 16) / static_cast<uint32_t>(src->Width);
    uint32_t stepY = (static_cast<uint32_t>(height) << 16) / static_cast<uint32_t>(src->Height);
    if (stepX == 0 || stepY == 0) return;

    RECT clipped = {left, top, right, bottom};
    ClipRect(&clipped, &MemImgDrawState.DrawArea);
    RECT bounds = {0, 0, dst->Width, dst->Height};
    ClipRect(&clipped, &bounds);
    MEMIMG_STRETCH_WALK k = {};
    k.StepX = stepX;
    k.StepY = stepY;
    k.Columns = clipped.right - clipped.left;
    k.Rows = clipped.bottom - clipped.top;
    if (k.Columns <= 0 || k.Rows <= 0) return;
    int skipX, skipY;
    StartAxis(clipped.left - left, stepX, &skipX, &k.CounterStartX);
    StartAxis(clipped.top - top, stepY, &skipY, &k.RowCounter);

    const MEMIMG_STORE *ss = src->Store;
    MEMIMG_STORE *ds = dst->Store;
    int sourceBytes = GetMemImgBytesPerPixel(ss);
    int column = dirX > 0 ? skipX : src->Width - skipX - 1;
    int row = dirY > 0 ? skipY : src->Height - skipY - 1;
    k.Source = src->Pixels + int64_t(row) * ss->Pitch + int64_t(column) * sourceBytes;
    k.SourceColumnStep = dirX * sourceBytes;
    k.SourceRowStep = dirY * ss->Pitch;
    if (blendImg != nullptr) {
        int blendPitch = blendImg->Store->Pitch;
        k.Blend = blendImg->Pixels + int64_t(row) * blendPitch + column;
        k.BlendColumnStep = dirX;
        k.BlendRowStep = dirY * blendPitch;
    }
    k.Dest = dst->Pixels + int64_t(clipped.top) * ds->Pitch + int64_t(clipped.left) * GetMemImgBytesPerPixel(ds);
    k.DestPitch = ds->Pitch;
    k.Pixel.Palette = ss->Palette;
    k.Pixel.Key = ss->TransColor;
    int param = ClampedBlendParam();
    InitBlendSetup(&k.Pixel.Setup, param, MemImgDrawState.DrawBright, MemImgDrawState.BlendWeights);

    MEMIMG_LOOP_CHOICE c = {};
    c.Depth = ss->FormatIndex == MEMIMG_FORMAT_32BIT ? 32 : 16;
    c.Kind = SourceKind(ss);
    c.Mode = EffectiveSourceMode(MemImgDrawState.BlendMode, MemImgDrawState.BlendParam, c.Kind == MEMIMG_SOURCE_PALETTE);
    if (c.Mode < 0) return;
    c.Bright = !IsBrightWhite(MemImgDrawState.DrawBright);
    c.Blend = blendImg != nullptr;
    c.Check = trans != 0;
    // The one fast path with its own result: subtract at full strength saturates every byte.
    if (c.Depth == 32 && c.Mode == MEMIMG_BLEND_SUBTRACT && param == 255 && !c.Blend && !c.Bright &&
        c.Kind != MEMIMG_SOURCE_ALPHA && IsMemImgMmxUsable())
        c.Mode = MEMIMG_BLEND_SUBTRACT_BYTES;

    ds->RunTableValid = 0;
    ds->PremultipliedValid = 0;
    if (!TryGatheredRows(k, c, dst, src)) RunChosenLoop<STRETCH_LOOP>(k, c);
}

}  // namespace Ruvio
