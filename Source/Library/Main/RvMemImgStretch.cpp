// The stretched blit: draws a whole MEMIMG scaled into a rectangle of another, mirrored along an
// axis whose edges are given reversed, clipped to the draw area. Destination pixels map to source
// pixels through 16.16 fixed-point counters, so clipping never shifts the picture.
#include "RvMemImgDraw.h"
#include "RvMemImgPixel.h"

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
    RunChosenLoop<STRETCH_LOOP>(k, c);
}

}  // namespace Ruvio
