// The row loops of the triangle routine: one loop per combination of destination depth, source
// family, blend mode and variant switches, chosen once per triangle, so that no switch is tested
// per pixel. The edge walk hands each loop one clipped span at a time.
#pragma once

#include "RvMemImgBlend.h"

namespace Ruvio {

// Fixed-point positions carry 18 fraction bits: one pixel is 1 << 18.
const int kTriFractionBits = 18;

enum TRI_SOURCE_KIND { TRI_SOURCE_PLAIN, TRI_SOURCE_ALPHA, TRI_SOURCE_PALETTE };

// Everything the row loops of one triangle read, fetched once before the first row.
struct TRI_JOB {
    uint8_t *Dst;
    int DstPitch;
    const uint8_t *Src;
    int SrcPitch;
    const uint8_t *Blend;
    int BlendPitch;
    uint32_t Key;          // the source's transparent colour
    const void *Palette;   // the source's palette: 4-byte entries (32-bit) or 5-6-5 words (16-bit)
    uint32_t LimitU;       // source width << 18; u and v are compared unsigned with these
    uint32_t LimitV;
    int32_t Ux, Uy, Vx, Vy;  // texture gradients per destination pixel right and row down
    int32_t RefX, RefY;      // the reference vertex's pixel and its source position
    int32_t RefU, RefV;
    uint32_t Colour;         // the prepared fill colour
    MEMIMG_BLEND_SETUP Setup;
};

// Draws count pixels of row y from px on; the span lies inside the draw area.
typedef void (*TRI_ROW)(const TRI_JOB &job, int y, int px, int count);

// The loop of a textured triangle; mode is the mode as drawn (mode 1 at 255 already made 0).
TRI_ROW SelectTexturedRow(bool is32, int kind, int mode, bool bright, bool blend, bool trans);

// The loop of a filled triangle.
TRI_ROW SelectFillRow(bool is32, int mode);

// The fill colour through the bright rows, once per triangle (a row of 255 keeps a value).
uint32_t PrepareFillColour(bool is32, uint32_t color, const MEMIMG_BLEND_SETUP &setup);

}  // namespace Ruvio
