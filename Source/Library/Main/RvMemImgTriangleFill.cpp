// The filled triangle: one prepared colour through the blend formulas of each mode.
#include "RvMemImgTriangleRows.h"

#include <cstring>

namespace Ruvio {

namespace {

// Blends one prepared colour over count pixels of row y, reading and writing back each destination
// pixel. Nothing is clipped here: the span must already lie inside the image, as the edge walk's
// DrawSpan ensures.
template <int Depth, int Mode>
void FillRow(const TRI_JOB &j, int y, int px, int count) {
    if (Depth == 32) {
        uint8_t *d = j.Dst + intptr_t(y) * j.DstPitch + intptr_t(px) * 4;
        for (; count > 0; count--, d += 4) {
            uint32_t old;
            std::memcpy(&old, d, 4);
            // Bright is false because PrepareFillColour has already put the colour through the
            // bright rows; switching it on would apply them twice. Without a source there is no
            // texel weight or alpha either, hence the zeros.
            uint32_t out = BlendPixel32<Mode, false, false, false>(j.Setup, j.Colour, old, 0, 0);
            std::memcpy(d, &out, 4);
        }
    } else {
        uint8_t *d = j.Dst + intptr_t(y) * j.DstPitch + intptr_t(px) * 2;
        for (; count > 0; count--, d += 2) {
            uint16_t old;
            std::memcpy(&old, d, 2);
            uint16_t out = static_cast<uint16_t>(BlendPixel16<Mode, false, false, false>(j.Setup, j.Colour, old, 0, 0));
            std::memcpy(d, &out, 2);
        }
    }
}

// Each mode gets its own loop instance, so the blend formula is fixed before the first pixel. A
// null result makes MemImgDrawTriangle return before it touches the destination.
template <int Depth>
TRI_ROW SelectFillMode(int mode) {
    switch (mode) {
        case MEMIMG_BLEND_NONE: return &FillRow<Depth, MEMIMG_BLEND_NONE>;
        case MEMIMG_BLEND_ALPHA: return &FillRow<Depth, MEMIMG_BLEND_ALPHA>;
        case MEMIMG_BLEND_ADD: return &FillRow<Depth, MEMIMG_BLEND_ADD>;
        case MEMIMG_BLEND_SUBTRACT: return &FillRow<Depth, MEMIMG_BLEND_SUBTRACT>;
        case MEMIMG_BLEND_MULTIPLY: return &FillRow<Depth, MEMIMG_BLEND_MULTIPLY>;
        case MEMIMG_BLEND_ALPHA_INVERTED_SOURCE: return &FillRow<Depth, MEMIMG_BLEND_ALPHA_INVERTED_SOURCE>;
        case MEMIMG_BLEND_MULTIPLY_ALPHA: return &FillRow<Depth, MEMIMG_BLEND_MULTIPLY_ALPHA>;
        default: return nullptr;
    }
}

}  // namespace

TRI_ROW SelectFillRow(bool is32, int mode) { return is32 ? SelectFillMode<32>(mode) : SelectFillMode<16>(mode); }

// Reads setup.BrightRow, so InitBlendSetup must have run first.
uint32_t PrepareFillColour(bool is32, uint32_t color, const MEMIMG_BLEND_SETUP &setup) {
    const int *const *rows = setup.BrightRow;  // blue, green, red
    if (!is32) {
        // A 16-bit colour is one 5-6-5 word; bits above it would index past the 32 entries a
        // 5-bit field can select, so only the word is taken.
        uint32_t word = color & 0xFFFF;
        // For example, 0x8410 looks up red 16, green 32 and blue 16.
        return uint32_t(rows[2][word >> 11]) << 11 | uint32_t(rows[1][(word >> 5) & 63]) << 5 |
               uint32_t(rows[0][word & 31]);
    }
    // The top byte passes through unchanged; only the three colour bytes are looked up.
    return (color & 0xFF000000u) | uint32_t(rows[2][(color >> 16) & 0xFF]) << 16 |
           uint32_t(rows[1][(color >> 8) & 0xFF]) << 8 | uint32_t(rows[0][color & 0xFF]);
}

}  // namespace Ruvio
