// Source reading and the per-pixel transparency rules shared by the stretched and the rotated
// blit, and the dispatch that turns the options of one draw into one specialised loop.
#pragma once

#include "RvMemImgBlend.h"

#include <cstring>

namespace Ruvio {

enum MEMIMG_SOURCE_KIND { MEMIMG_SOURCE_PLAIN, MEMIMG_SOURCE_ALPHA, MEMIMG_SOURCE_PALETTE };

// Subtract at full parameter on a processor with MMX: every byte, the top byte included,
// saturates on its own. Used as a mode by the loops that have this form.
const int MEMIMG_BLEND_SUBTRACT_BYTES = 103;

// What a loop needs to turn a source cell into a drawn pixel.
struct MEMIMG_PIXEL_SOURCE {
    const void *Palette;
    uint32_t Key;  // the source store's transparent colour, compared as a whole value
    MEMIMG_BLEND_SETUP Setup;
};

template <int Depth, int Kind>
constexpr int SourceCellBytes() {
    return Kind == MEMIMG_SOURCE_PALETTE ? 1 : Kind == MEMIMG_SOURCE_ALPHA ? 4 : Depth == 32 ? 4 : 2;
}

// The raw value the transparency test compares: the index byte or the colour word.
template <int Depth, int Kind>
inline uint32_t SourceKeyValue(const uint8_t *s) {
    if (Kind == MEMIMG_SOURCE_PALETTE) return *s;
    return Depth == 32 ? LoadPixel32(s) : LoadPixel16(s);
}

template <int Depth, int Kind>
inline uint32_t SourceColour(const MEMIMG_PIXEL_SOURCE &src, const uint8_t *s) {
    if (Kind == MEMIMG_SOURCE_PALETTE) {
        return Depth == 32 ? static_cast<const uint32_t *>(src.Palette)[*s]
                           : static_cast<const uint16_t *>(src.Palette)[*s];
    }
    return Depth == 32 ? LoadPixel32(s) : LoadPixel16(s);
}

template <int Depth>
inline uint32_t SourceAlpha(const uint8_t *s) {
    return Depth == 32 ? s[3] : s[2];
}

template <int Depth, int Mode, bool Bright, bool Blend, bool Alpha>
inline uint32_t BlendSourcePixel(const MEMIMG_BLEND_SETUP &b, uint32_t s, uint32_t d, uint32_t w, uint32_t a) {
    // Plain alpha blending by a single factor, the most frequent case, takes the packed lerp.
    constexpr int factors = (Mode == MEMIMG_BLEND_ALPHA ? 1 : 0) + (Blend ? 1 : 0) + (Alpha ? 1 : 0);
    constexpr bool packedLerp =
        Depth == 32 && !Bright && factors == 1 && (Mode == MEMIMG_BLEND_NONE || Mode == MEMIMG_BLEND_ALPHA);
    if constexpr (Mode == MEMIMG_BLEND_SUBTRACT_BYTES) return SaturatedSubtractBytes(s, d);
    else if constexpr (packedLerp) return FactorLerpPacked32(d, s, Mode == MEMIMG_BLEND_ALPHA ? b.Param : Blend ? w : a);
    else if constexpr (Depth == 32) return BlendPixel32<Mode, Bright, Blend, Alpha>(b, s, d, w, a);
    else return BlendPixel16<Mode, Bright, Blend, Alpha>(b, s, d, w, a);
}

// Draws one source cell onto one destination pixel. With the check on, a plain or palette cell
// equal to the key is skipped; an alpha cell of 255 is opaque and one of 0 is skipped unless
// ZeroAlphaDrawn, when it is drawn in the translucent form. With the check off every alpha cell
// is translucent.
template <int Depth, int Kind, int Mode, bool Bright, bool Blend, bool Check, bool ZeroAlphaDrawn>
inline void DrawSourcePixel(const MEMIMG_PIXEL_SOURCE &src, const uint8_t *s, uint8_t *d, uint32_t w) {
    uint32_t colour;
    uint32_t result;
    uint32_t dv = 0;
    if constexpr (Kind != MEMIMG_SOURCE_ALPHA) {
        if (Check && SourceKeyValue<Depth, Kind>(s) == src.Key) return;
        colour = SourceColour<Depth, Kind>(src, s);
        dv = Depth == 32 ? LoadPixel32(d) : LoadPixel16(d);
        result = BlendSourcePixel<Depth, Mode, Bright, Blend, false>(src.Setup, colour, dv, w, 0);
    } else {
        uint32_t a = SourceAlpha<Depth>(s);
        colour = SourceColour<Depth, Kind>(src, s);
        if (Check && a == 0 && !ZeroAlphaDrawn) return;
        dv = Depth == 32 ? LoadPixel32(d) : LoadPixel16(d);
        if (Check && a == 255) result = BlendSourcePixel<Depth, Mode, Bright, Blend, false>(src.Setup, colour, dv, w, 0);
        else result = BlendSourcePixel<Depth, Mode, Bright, Blend, true>(src.Setup, colour, dv, w, a);
    }
    if (Depth == 32) StorePixel32(d, result);
    else StorePixel16(d, result);
}

// The blend mode as drawn from a source of this kind, or -1 when the mode and parameter draw
// nothing: alpha at 255 is drawn as none; alpha and add at 0, and subtract at 0 from a colour
// source, draw nothing.
inline int EffectiveSourceMode(int mode, int param, bool paletteSource) {
    if (static_cast<unsigned>(mode) > 11u || (mode >= 5 && mode <= 9)) return -1;
    if (mode == MEMIMG_BLEND_ALPHA && param == 255) return MEMIMG_BLEND_NONE;
    if (param == 0 && (mode == MEMIMG_BLEND_ALPHA || mode == MEMIMG_BLEND_ADD)) return -1;
    if (param == 0 && mode == MEMIMG_BLEND_SUBTRACT && !paletteSource) return -1;
    return mode;
}

// The options of one draw, decided once before its loop.
struct MEMIMG_LOOP_CHOICE {
    int Depth;  // 32 or 16
    int Kind;   // MEMIMG_SOURCE_KIND
    int Mode;   // an effective mode, or MEMIMG_BLEND_SUBTRACT_BYTES
    bool Bright;
    bool Blend;
    bool Check;
};

// Runs Loop<Depth, Kind, Mode, Bright, Blend, Check>::Run(job) for the choice.
template <template <int, int, int, bool, bool, bool> class Loop, class Job, int Depth, int Kind, int Mode>
void RunLoopOfMode(const Job &job, const MEMIMG_LOOP_CHOICE &c) {
    if (c.Bright) {
        if (c.Blend) {
            if (c.Check) Loop<Depth, Kind, Mode, true, true, true>::Run(job);
            else Loop<Depth, Kind, Mode, true, true, false>::Run(job);
        } else {
            if (c.Check) Loop<Depth, Kind, Mode, true, false, true>::Run(job);
            else Loop<Depth, Kind, Mode, true, false, false>::Run(job);
        }
    } else {
        if (c.Blend) {
            if (c.Check) Loop<Depth, Kind, Mode, false, true, true>::Run(job);
            else Loop<Depth, Kind, Mode, false, true, false>::Run(job);
        } else {
            if (c.Check) Loop<Depth, Kind, Mode, false, false, true>::Run(job);
            else Loop<Depth, Kind, Mode, false, false, false>::Run(job);
        }
    }
}

template <template <int, int, int, bool, bool, bool> class Loop, class Job, int Depth, int Kind>
void RunLoopOfKind(const Job &job, const MEMIMG_LOOP_CHOICE &c) {
    switch (c.Mode) {
        case MEMIMG_BLEND_NONE: RunLoopOfMode<Loop, Job, Depth, Kind, MEMIMG_BLEND_NONE>(job, c); break;
        case MEMIMG_BLEND_ALPHA: RunLoopOfMode<Loop, Job, Depth, Kind, MEMIMG_BLEND_ALPHA>(job, c); break;
        case MEMIMG_BLEND_ADD: RunLoopOfMode<Loop, Job, Depth, Kind, MEMIMG_BLEND_ADD>(job, c); break;
        case MEMIMG_BLEND_SUBTRACT: RunLoopOfMode<Loop, Job, Depth, Kind, MEMIMG_BLEND_SUBTRACT>(job, c); break;
        case MEMIMG_BLEND_MULTIPLY: RunLoopOfMode<Loop, Job, Depth, Kind, MEMIMG_BLEND_MULTIPLY>(job, c); break;
        case MEMIMG_BLEND_ALPHA_INVERTED_SOURCE:
            RunLoopOfMode<Loop, Job, Depth, Kind, MEMIMG_BLEND_ALPHA_INVERTED_SOURCE>(job, c);
            break;
        case MEMIMG_BLEND_MULTIPLY_ALPHA:
            RunLoopOfMode<Loop, Job, Depth, Kind, MEMIMG_BLEND_MULTIPLY_ALPHA>(job, c);
            break;
        case MEMIMG_BLEND_SUBTRACT_BYTES:
            // Only with white bright, no blend image and no source alpha, at 32 bits.
            if constexpr (Depth == 32 && Kind != MEMIMG_SOURCE_ALPHA) {
                if (c.Check) Loop<Depth, Kind, MEMIMG_BLEND_SUBTRACT_BYTES, false, false, true>::Run(job);
                else Loop<Depth, Kind, MEMIMG_BLEND_SUBTRACT_BYTES, false, false, false>::Run(job);
            }
            break;
        default: break;
    }
}

template <template <int, int, int, bool, bool, bool> class Loop, class Job>
void RunChosenLoop(const Job &job, const MEMIMG_LOOP_CHOICE &c) {
    if (c.Depth == 32) {
        if (c.Kind == MEMIMG_SOURCE_PLAIN) RunLoopOfKind<Loop, Job, 32, MEMIMG_SOURCE_PLAIN>(job, c);
        else if (c.Kind == MEMIMG_SOURCE_ALPHA) RunLoopOfKind<Loop, Job, 32, MEMIMG_SOURCE_ALPHA>(job, c);
        else RunLoopOfKind<Loop, Job, 32, MEMIMG_SOURCE_PALETTE>(job, c);
    } else {
        if (c.Kind == MEMIMG_SOURCE_PLAIN) RunLoopOfKind<Loop, Job, 16, MEMIMG_SOURCE_PLAIN>(job, c);
        else if (c.Kind == MEMIMG_SOURCE_ALPHA) RunLoopOfKind<Loop, Job, 16, MEMIMG_SOURCE_ALPHA>(job, c);
        else RunLoopOfKind<Loop, Job, 16, MEMIMG_SOURCE_PALETTE>(job, c);
    }
}

// The blend parameter as a table row; a value outside 0..255 would index past the tables.
inline int ClampedBlendParam() {
    int p = MemImgDrawState.BlendParam;
    return p < 0 ? 0 : p > 255 ? 255 : p;
}

// A blend image is an 8-bit image at least as large as the source it weights.
inline bool IsUsableBlendImage(const MEMIMG *blendImg, const MEMIMG *src) {
    return IsMemImgValid(blendImg) && blendImg->Store->Format->BytesPerPixel == 1 &&
           blendImg->Width >= src->Width && blendImg->Height >= src->Height;
}

}  // namespace Ruvio
