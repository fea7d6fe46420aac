// The textured row loops of the triangle routine: the texel under each pixel, its transparency
// test and source alpha, then the shared blend formulas of the rasterizer.
#include "RvMemImgTriangleRows.h"

#include "RvMemImgBlendSimd.h"

#include <cstring>

namespace Ruvio {

namespace {

template <int Depth>
inline uint32_t LoadPixel(const uint8_t *p) { return Depth == 32 ? LoadPixel32(p) : LoadPixel16(p); }
template <int Depth>
inline void StorePixel(uint8_t *p, uint32_t v) {
    if (Depth == 32) StorePixel32(p, v);
    else StorePixel16(p, v);
}

template <int Depth, int Kind>
constexpr int TexelBytes() {
    return Kind == TRI_SOURCE_PALETTE ? 1 : Kind == TRI_SOURCE_ALPHA ? 4 : Depth == 32 ? 4 : 2;
}

// The texel's colour: its own value, or its palette entry.
template <int Depth, int Kind>
inline uint32_t TexelColour(const TRI_JOB &j, const uint8_t *s) {
    if (Kind == TRI_SOURCE_PALETTE)
        return Depth == 32 ? static_cast<const uint32_t *>(j.Palette)[*s] : static_cast<const uint16_t *>(j.Palette)[*s];
    return LoadPixel<Depth>(s);
}

// The kernel of one combination for one destination pixel whose texel lies inside the source.
template <int Depth, int Kind, int Mode, bool Bright, bool Blend, bool Trans>
struct TRI_KERNEL {
    // With the transparency test on, alpha 0 is skipped except where the alpha form itself
    // decides: multiply turns the pixel black, and modes 10 (32-bit) and 11 keep it as it was.
    static constexpr bool kAlphaZeroDrawn = Mode == MEMIMG_BLEND_MULTIPLY || Mode == MEMIMG_BLEND_MULTIPLY_ALPHA ||
                                            (Depth == 32 && Mode == MEMIMG_BLEND_ALPHA_INVERTED_SOURCE);

    static uint32_t Full(const TRI_JOB &j, uint32_t s, uint32_t d, uint32_t w) {
        if (Depth == 32) return BlendPixel32<Mode, Bright, Blend, false>(j.Setup, s, d, w, 0);
        return BlendPixel16<Mode, Bright, Blend, false>(j.Setup, s, d, w, 0);
    }
    static uint32_t WithAlpha(const TRI_JOB &j, uint32_t s, uint32_t d, uint32_t w, uint32_t a) {
        if (Depth == 32) return BlendPixel32<Mode, Bright, Blend, true>(j.Setup, s, d, w, a);
        return BlendPixel16<Mode, Bright, Blend, true>(j.Setup, s, d, w, a);
    }

    static inline void Pixel(const TRI_JOB &j, const uint8_t *s, const uint8_t *blendByte, uint8_t *d) {
        if (Kind != TRI_SOURCE_ALPHA) {
            // The index or the whole texel value is compared, never the palette colour.
            if (Trans && (Kind == TRI_SOURCE_PALETTE ? uint32_t(*s) : LoadPixel<Depth>(s)) == j.Key) return;
            uint32_t w = Blend ? j.Setup.Weights[*blendByte] : 0;
            StorePixel<Depth>(d, Full(j, TexelColour<Depth, Kind>(j, s), LoadPixel<Depth>(d), w));
            return;
        }
        uint32_t a = Depth == 32 ? s[3] : s[2];
        if (Trans && a == 0 && !kAlphaZeroDrawn) return;
        uint32_t w = Blend ? j.Setup.Weights[*blendByte] : 0;
        uint32_t colour = LoadPixel<Depth>(s);
        if (Trans && a == 255) StorePixel<Depth>(d, Full(j, colour, LoadPixel<Depth>(d), w));
        else StorePixel<Depth>(d, WithAlpha(j, colour, LoadPixel<Depth>(d), w, a));
    }

    static constexpr bool kPlainCopy = Mode == MEMIMG_BLEND_NONE && Kind == TRI_SOURCE_PLAIN && !Bright && !Blend && !Trans;
    static constexpr bool kPlainAlpha32 =
        Depth == 32 && Mode == MEMIMG_BLEND_ALPHA && Kind == TRI_SOURCE_PLAIN && !Bright && !Blend && !Trans;

    // Draws count pixels whose texels follow each other in one source row, all inside the source.
    static void Run(const TRI_JOB &j, const uint8_t *s, const uint8_t *blendByte, uint8_t *d, int64_t count) {
        constexpr int db = Depth == 32 ? 4 : 2;
        constexpr int sb = TexelBytes<Depth, Kind>();
        if constexpr (kPlainCopy) {
            std::memmove(d, s, size_t(count) * db);  // an image drawn onto itself may overlap
            return;
        }
        if constexpr (kPlainAlpha32) {
            int64_t done = AlphaLerpRun32(s, d, count, j.Setup.Param);
            s += done * 4, d += done * 4, count -= done;
        }
        for (; count > 0; count--, s += sb, d += db) {
            Pixel(j, s, blendByte, d);
            if (Blend) blendByte++;
        }
    }
};

const int32_t kUnitStep = 1 << kTriFractionBits;

int64_t FloorDiv(int64_t a, int64_t b) {  // b > 0
    return a >= 0 ? a / b : -((-a + b - 1) / b);
}

// Narrows [*first, *end) to the steps i for which base + i * step lies in [0, limit). Returns
// false when the values of the span leave the 32-bit range, so that they wrap and the pixels
// must be tested one by one. Only a span that crosses a side of the source needs a division.
bool NarrowToInside(int32_t base, int32_t step, uint32_t limit, int count, int64_t *first, int64_t *end) {
    int64_t b = base, l = limit;
    int64_t last = b + int64_t(step) * (count - 1);
    if (last < INT32_MIN || last > INT32_MAX) return false;
    int64_t lo = 0, hi = count;
    if (step == 0) {
        if (b < 0 || b >= l) hi = 0;
    } else if (step > 0) {
        if (b < 0) lo = FloorDiv(-b + step - 1, step);
        if (last >= l) hi = FloorDiv(l - b + step - 1, step);
    } else {
        int64_t down = -int64_t(step);
        if (b >= l) lo = FloorDiv(b - l, down) + 1;
        if (last < 0) hi = FloorDiv(b, down) + 1;
    }
    if (lo > *first) *first = lo;
    if (hi < *end) *end = hi;
    return true;
}

// Whether the count texels from (u, v) on, one texel per pixel along a source row, all lie
// inside the source: then no pixel of the span needs a test and no end needs narrowing.
inline bool IsUnscaledSpanInside(const TRI_JOB &j, uint32_t u, uint32_t v, int count) {
    return j.Ux == kUnitStep && j.Vx == 0 && v < j.LimitV && u < j.LimitU &&
           (j.LimitU - u - 1) >> kTriFractionBits >= uint32_t(count - 1);
}

// Draws count pixels from d whose texels follow each other in one source row from (u, v) on.
template <class K, int Sb, bool Blend>
inline void UnscaledRun(const TRI_JOB &j, uint32_t u, uint32_t v, uint8_t *d, int64_t count) {
    uint32_t tu = u >> kTriFractionBits, tv = v >> kTriFractionBits;
    const uint8_t *blendByte = Blend ? j.Blend + intptr_t(tv) * j.BlendPitch + tu : nullptr;
    K::Run(j, j.Src + intptr_t(tv) * j.SrcPitch + intptr_t(tu) * Sb, blendByte, d, count);
}

template <class K, int Depth, int Kind, bool Blend>
void TexturedRow(const TRI_JOB &j, int y, int px, int count) {
    constexpr int db = Depth == 32 ? 4 : 2;
    constexpr int sb = TexelBytes<Depth, Kind>();
    // u and v afresh from the reference vertex on every row, in 32-bit arithmetic that wraps.
    uint32_t dx = uint32_t(px) - uint32_t(j.RefX), dy = uint32_t(y) - uint32_t(j.RefY);
    uint32_t u = dx * uint32_t(j.Ux) + dy * uint32_t(j.Uy) + uint32_t(j.RefU);
    uint32_t v = dx * uint32_t(j.Vx) + dy * uint32_t(j.Vy) + uint32_t(j.RefV);
    uint8_t *d = j.Dst + intptr_t(y) * j.DstPitch + intptr_t(px) * db;
    if (IsUnscaledSpanInside(j, u, v, count)) {
        // The common case of a picture drawn upright at its own size, at the least cost per span.
        UnscaledRun<K, sb, Blend>(j, u, v, d, count);
        return;
    }

    int64_t first = 0, end = count;
    if (NarrowToInside(int32_t(u), j.Ux, j.LimitU, count, &first, &end) &&
        NarrowToInside(int32_t(v), j.Vx, j.LimitV, count, &first, &end)) {
        // No wrap: the pixels whose texel lies inside form one run, visited without tests.
        u += uint32_t(first) * uint32_t(j.Ux);
        v += uint32_t(first) * uint32_t(j.Vx);
        d += first * db;
        if (j.Ux == kUnitStep && j.Vx == 0 && end > first) {
            // Unscaled and unturned: the texels of the run follow each other in one source row.
            UnscaledRun<K, sb, Blend>(j, u, v, d, end - first);
            return;
        }
        for (int64_t i = first; i < end; i++, d += db, u += uint32_t(j.Ux), v += uint32_t(j.Vx)) {
            uint32_t tu = u >> kTriFractionBits, tv = v >> kTriFractionBits;
            const uint8_t *blendByte = Blend ? j.Blend + intptr_t(tv) * j.BlendPitch + tu : nullptr;
            K::Pixel(j, j.Src + intptr_t(tv) * j.SrcPitch + intptr_t(tu) * sb, blendByte, d);
        }
        return;
    }
    for (; count > 0; count--, d += db, u += uint32_t(j.Ux), v += uint32_t(j.Vx)) {
        if (u >= j.LimitU || v >= j.LimitV) continue;
        uint32_t tu = u >> kTriFractionBits, tv = v >> kTriFractionBits;
        const uint8_t *blendByte = Blend ? j.Blend + intptr_t(tv) * j.BlendPitch + tu : nullptr;
        K::Pixel(j, j.Src + intptr_t(tv) * j.SrcPitch + intptr_t(tu) * sb, blendByte, d);
    }
}

template <int Depth, int Kind, int Mode, bool Bright, bool Blend, bool Trans>
TRI_ROW RowOf() {
    return &TexturedRow<TRI_KERNEL<Depth, Kind, Mode, Bright, Blend, Trans>, Depth, Kind, Blend>;
}

template <int Depth, int Kind, int Mode>
TRI_ROW SelectVariant(bool bright, bool blend, bool trans) {
    int index = (bright ? 4 : 0) | (blend ? 2 : 0) | (trans ? 1 : 0);
    switch (index) {
        case 0: return RowOf<Depth, Kind, Mode, false, false, false>();
        case 1: return RowOf<Depth, Kind, Mode, false, false, true>();
        case 2: return RowOf<Depth, Kind, Mode, false, true, false>();
        case 3: return RowOf<Depth, Kind, Mode, false, true, true>();
        case 4: return RowOf<Depth, Kind, Mode, true, false, false>();
        case 5: return RowOf<Depth, Kind, Mode, true, false, true>();
        case 6: return RowOf<Depth, Kind, Mode, true, true, false>();
        default: return RowOf<Depth, Kind, Mode, true, true, true>();
    }
}

template <int Depth, int Kind>
TRI_ROW SelectMode(int mode, bool bright, bool blend, bool trans) {
    switch (mode) {
        case MEMIMG_BLEND_NONE: return SelectVariant<Depth, Kind, MEMIMG_BLEND_NONE>(bright, blend, trans);
        case MEMIMG_BLEND_ALPHA: return SelectVariant<Depth, Kind, MEMIMG_BLEND_ALPHA>(bright, blend, trans);
        case MEMIMG_BLEND_ADD: return SelectVariant<Depth, Kind, MEMIMG_BLEND_ADD>(bright, blend, trans);
        case MEMIMG_BLEND_SUBTRACT: return SelectVariant<Depth, Kind, MEMIMG_BLEND_SUBTRACT>(bright, blend, trans);
        case MEMIMG_BLEND_MULTIPLY: return SelectVariant<Depth, Kind, MEMIMG_BLEND_MULTIPLY>(bright, blend, trans);
        case MEMIMG_BLEND_ALPHA_INVERTED_SOURCE:
            return SelectVariant<Depth, Kind, MEMIMG_BLEND_ALPHA_INVERTED_SOURCE>(bright, blend, trans);
        case MEMIMG_BLEND_MULTIPLY_ALPHA:
            return SelectVariant<Depth, Kind, MEMIMG_BLEND_MULTIPLY_ALPHA>(bright, blend, trans);
        default: return nullptr;
    }
}

template <int Depth>
TRI_ROW SelectKind(int kind, int mode, bool bright, bool blend, bool trans) {
    switch (kind) {
        case TRI_SOURCE_PLAIN: return SelectMode<Depth, TRI_SOURCE_PLAIN>(mode, bright, blend, trans);
        case TRI_SOURCE_ALPHA: return SelectMode<Depth, TRI_SOURCE_ALPHA>(mode, bright, blend, trans);
        case TRI_SOURCE_PALETTE: return SelectMode<Depth, TRI_SOURCE_PALETTE>(mode, bright, blend, trans);
        default: return nullptr;
    }
}

}  // namespace

TRI_ROW SelectTexturedRow(bool is32, int kind, int mode, bool bright, bool blend, bool trans) {
    return is32 ? SelectKind<32>(kind, mode, bright, blend, trans) : SelectKind<16>(kind, mode, bright, blend, trans);
}

}  // namespace Ruvio
