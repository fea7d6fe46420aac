// The software blit: draws a whole MEMIMG at a point of another, unscaled, clipped to the draw
// area, through the source's run table or pixel by pixel, with the current blend settings.
#include "RvMemImg.h"
#include "RvMemImgBlend.h"
#include "RvMemImgBlendSimd.h"

#include "RvCLib.h"
#include "RvGraphics.h"

#include <cstring>
#include <type_traits>

namespace Ruvio {

namespace {

enum SOURCE_KIND { SOURCE_PLAIN, SOURCE_ALPHA, SOURCE_PALETTE };

// Everything one draw needs, set up once before the first pixel.
struct BLIT_JOB {
    uint8_t *Dst;
    int DstPitch;
    const uint8_t *Src;
    int SrcPitch;
    const uint8_t *Blend;
    int BlendPitch;
    int Width;
    int Height;
    const uint8_t *Runs;
    uint32_t Key;
    const void *Palette;
    MEMIMG_BLEND_SETUP Setup;
};

// The kernels of one depth, mode, bright and blend-image case.
template <int Depth, int Mode, bool Bright, bool Blend>
struct KERNEL {
    static constexpr int kDstBytes = Depth == 32 ? 4 : 2;
    // Whether an alpha-0 pixel with the check on is still drawn (with A = 0).
    static constexpr bool kAlphaZeroDrawn =
        Mode == MEMIMG_BLEND_MULTIPLY || Mode == MEMIMG_BLEND_MULTIPLY_ALPHA ||
        (Depth == 32 && Mode == MEMIMG_BLEND_ALPHA_INVERTED_SOURCE);
    // Mode 0 with white bright and no blend image copies the colour, alpha ignored.
    static constexpr bool kPlainCopy = Mode == MEMIMG_BLEND_NONE && !Bright && !Blend;

    static uint32_t Opaque(const MEMIMG_BLEND_SETUP &b, uint32_t s, uint32_t d, uint32_t w) {
        if (Depth == 32) return BlendPixel32<Mode, Bright, Blend, false>(b, s, d, w, 0);
        return BlendPixel16<Mode, Bright, Blend, false>(b, s, d, w, 0);
    }
    static uint32_t Translucent(const MEMIMG_BLEND_SETUP &b, uint32_t s, uint32_t d, uint32_t w, uint32_t a) {
        if (Depth == 32) return BlendPixel32<Mode, Bright, Blend, true>(b, s, d, w, a);
        return BlendPixel16<Mode, Bright, Blend, true>(b, s, d, w, a);
    }
    static uint32_t LoadDst(const uint8_t *p) { return Depth == 32 ? LoadPixel32(p) : LoadPixel16(p); }
    static void StoreDst(uint8_t *p, uint32_t v) {
        if (Depth == 32) StorePixel32(p, v);
        else StorePixel16(p, v);
    }
};

template <int Depth, int Kind>
constexpr int SourceBytes() {
    return Kind == SOURCE_PALETTE ? 1 : Kind == SOURCE_ALPHA ? 4 : Depth == 32 ? 4 : 2;
}

// The source colour of a cell: the palette entry, the 16-bit colour word or the 32-bit word.
template <int Depth, int Kind>
inline uint32_t SourceColour(const BLIT_JOB &j, const uint8_t *s) {
    if (Kind == SOURCE_PALETTE) {
        return Depth == 32 ? static_cast<const uint32_t *>(j.Palette)[*s] : static_cast<const uint16_t *>(j.Palette)[*s];
    }
    return Depth == 32 ? LoadPixel32(s) : LoadPixel16(s);
}

template <int Depth>
inline uint32_t SourceAlpha(const uint8_t *s) {
    return Depth == 32 ? s[3] : s[2];
}

// One pixel of the per-pixel path, with its transparency and alpha rules.
template <class K, int Depth, int Kind, bool Check>
inline void DrawPixel(const BLIT_JOB &j, const uint8_t *s, uint8_t *d, uint32_t w) {
    if (Kind == SOURCE_PALETTE || Kind == SOURCE_PLAIN) {
        if (Check && (Kind == SOURCE_PALETTE ? uint32_t(*s) : SourceColour<Depth, Kind>(j, s)) == j.Key) return;
        K::StoreDst(d, K::Opaque(j.Setup, SourceColour<Depth, Kind>(j, s), K::LoadDst(d), w));
        return;
    }
    uint32_t colour = SourceColour<Depth, Kind>(j, s);
    uint32_t a = SourceAlpha<Depth>(s);
    if (Check) {
        if (a == 255) {
            K::StoreDst(d, K::Opaque(j.Setup, colour, K::LoadDst(d), w));
            return;
        }
        if (a == 0 && !K::kAlphaZeroDrawn) return;
    } else if (K::kPlainCopy) {
        K::StoreDst(d, colour);
        return;
    }
    K::StoreDst(d, K::Translucent(j.Setup, colour, K::LoadDst(d), w, a));
}

template <class K, int Depth, int Kind, bool Check>
void WalkPixels(const BLIT_JOB &j) {
    constexpr int sb = SourceBytes<Depth, Kind>();
    constexpr int db = K::kDstBytes;
    for (int y = 0; y < j.Height; y++) {
        const uint8_t *s = j.Src + y * j.SrcPitch;
        uint8_t *d = j.Dst + y * j.DstPitch;
        const uint8_t *bl = j.Blend ? j.Blend + y * j.BlendPitch : nullptr;
        for (int x = 0; x < j.Width; x++, s += sb, d += db) {
            uint32_t w = bl ? j.Setup.Weights[bl[x]] : 0;
            DrawPixel<K, Depth, Kind, Check>(j, s, d, w);
        }
    }
}

// The run-table path: skip runs cost one table byte; opaque and alpha runs need no test.
template <class K, int Depth, int Kind>
void WalkRuns(const BLIT_JOB &j) {
    constexpr int sb = SourceBytes<Depth, Kind>();
    constexpr int db = K::kDstBytes;
    constexpr bool wholeCopy = K::kPlainCopy && Kind != SOURCE_PALETTE && sb == db;
    const uint8_t *run = j.Runs;
    for (int y = 0; y < j.Height; y++) {
        const uint8_t *s = j.Src + y * j.SrcPitch;
        uint8_t *d = j.Dst + y * j.DstPitch;
        const uint8_t *bl = j.Blend ? j.Blend + y * j.BlendPitch : nullptr;
        for (uint8_t code = *run++; code < MEMIMG_RUN_END_OF_ROW; code = *run++) {
            int n = (code & 0x3F) + 1;
            int kind = code >> 6;
            if (kind == MEMIMG_RUN_SKIP) {
            } else if (wholeCopy && (kind == MEMIMG_RUN_OPAQUE || Kind != SOURCE_ALPHA)) {
                CopyBytes(d, s, n * db);
            } else if (kind == MEMIMG_RUN_OPAQUE || Kind != SOURCE_ALPHA) {
                for (int i = 0; i < n; i++) {
                    uint32_t w = bl ? j.Setup.Weights[bl[i]] : 0;
                    K::StoreDst(d + i * db, K::Opaque(j.Setup, SourceColour<Depth, Kind>(j, s + i * sb), K::LoadDst(d + i * db), w));
                }
            } else {
                for (int i = 0; i < n; i++) {
                    uint32_t w = bl ? j.Setup.Weights[bl[i]] : 0;
                    const uint8_t *cell = s + i * sb;
                    K::StoreDst(d + i * db, K::Translucent(j.Setup, SourceColour<Depth, Kind>(j, cell),
                                                           K::LoadDst(d + i * db), w, SourceAlpha<Depth>(cell)));
                }
            }
            s += n * sb;
            d += n * db;
            if (bl) bl += n;
        }
    }
}

template <int Depth, int Mode, bool Bright, bool Blend>
void RunGeneral(const BLIT_JOB &j, int kind, bool runs, bool check) {
    using K = KERNEL<Depth, Mode, Bright, Blend>;
    if (runs) {
        if (kind == SOURCE_PLAIN) WalkRuns<K, Depth, SOURCE_PLAIN>(j);
        else if (kind == SOURCE_ALPHA) WalkRuns<K, Depth, SOURCE_ALPHA>(j);
        else WalkRuns<K, Depth, SOURCE_PALETTE>(j);
    } else if (check) {
        if (kind == SOURCE_PLAIN) WalkPixels<K, Depth, SOURCE_PLAIN, true>(j);
        else if (kind == SOURCE_ALPHA) WalkPixels<K, Depth, SOURCE_ALPHA, true>(j);
        else WalkPixels<K, Depth, SOURCE_PALETTE, true>(j);
    } else {
        if (kind == SOURCE_PLAIN) WalkPixels<K, Depth, SOURCE_PLAIN, false>(j);
        else if (kind == SOURCE_ALPHA) WalkPixels<K, Depth, SOURCE_ALPHA, false>(j);
        else WalkPixels<K, Depth, SOURCE_PALETTE, false>(j);
    }
}

template <int Depth, int Mode>
void RunMode(const BLIT_JOB &j, int kind, bool runs, bool check, bool bright, bool blend) {
    if (bright) {
        if (blend) RunGeneral<Depth, Mode, true, true>(j, kind, runs, check);
        else RunGeneral<Depth, Mode, true, false>(j, kind, runs, check);
    } else {
        if (blend) RunGeneral<Depth, Mode, false, true>(j, kind, runs, check);
        else RunGeneral<Depth, Mode, false, false>(j, kind, runs, check);
    }
}

template <int Depth>
void RunDepth(const BLIT_JOB &j, int mode, int kind, bool runs, bool check, bool bright, bool blend) {
    switch (mode) {
        case MEMIMG_BLEND_NONE: RunMode<Depth, MEMIMG_BLEND_NONE>(j, kind, runs, check, bright, blend); break;
        case MEMIMG_BLEND_ALPHA: RunMode<Depth, MEMIMG_BLEND_ALPHA>(j, kind, runs, check, bright, blend); break;
        case MEMIMG_BLEND_ADD: RunMode<Depth, MEMIMG_BLEND_ADD>(j, kind, runs, check, bright, blend); break;
        case MEMIMG_BLEND_SUBTRACT: RunMode<Depth, MEMIMG_BLEND_SUBTRACT>(j, kind, runs, check, bright, blend); break;
        case MEMIMG_BLEND_MULTIPLY: RunMode<Depth, MEMIMG_BLEND_MULTIPLY>(j, kind, runs, check, bright, blend); break;
        case MEMIMG_BLEND_ALPHA_INVERTED_SOURCE:
            RunMode<Depth, MEMIMG_BLEND_ALPHA_INVERTED_SOURCE>(j, kind, runs, check, bright, blend);
            break;
        case MEMIMG_BLEND_MULTIPLY_ALPHA:
            RunMode<Depth, MEMIMG_BLEND_MULTIPLY_ALPHA>(j, kind, runs, check, bright, blend);
            break;
        default: break;
    }
}

// ---- Fast paths of the per-pixel path: plain or palette source, no blend image, white bright.

struct OP_HALVE32 {
    static uint32_t One(uint32_t s, uint32_t d) { return Halve32(s, d); }
    static __m128i Four(__m128i s, __m128i d) { return Halve32x4(s, d); }
};
struct OP_ADD32_BYTES {
    static uint32_t One(uint32_t s, uint32_t d) { return SaturatedAddBytes(s, d); }
    static __m128i Four(__m128i s, __m128i d) { return _mm_adds_epu8(s, d); }
};
struct OP_ADD32_PACKED {
    static uint32_t One(uint32_t s, uint32_t d) { return PackedAdd32Fast(s, d); }
    static __m128i Four(__m128i s, __m128i d) { return PackedAdd32Fastx4(s, d); }
};
struct OP_SUBTRACT32_BYTES {
    static uint32_t One(uint32_t s, uint32_t d) { return SaturatedSubtractBytes(s, d); }
    static __m128i Four(__m128i s, __m128i d) { return _mm_subs_epu8(d, s); }
};
struct OP_SUBTRACT32_PACKED {
    static uint32_t One(uint32_t s, uint32_t d) { return PackedSubtract32(s, d); }
    static __m128i Four(__m128i s, __m128i d) { return PackedSubtract32x4(s, d); }
};
struct OP_COPY32 {
    static uint32_t One(uint32_t s, uint32_t) { return s; }
    static __m128i Four(__m128i s, __m128i) { return s; }
};

// 32-bit pixels are independent of each other in every fast path, so four go per step.
template <class Op, bool Check>
void FastPlain32(const BLIT_JOB &j) {
    const __m128i key = _mm_set1_epi32(static_cast<int>(j.Key));
    for (int y = 0; y < j.Height; y++) {
        const uint8_t *s = j.Src + y * j.SrcPitch;
        uint8_t *d = j.Dst + y * j.DstPitch;
        int x = 0;
        if constexpr (std::is_same_v<Op, OP_HALVE32> && !Check) x = int(HalveRun32(s, d, j.Width));
        for (; x + 4 <= j.Width; x += 4) {
            __m128i sv = _mm_loadu_si128(reinterpret_cast<const __m128i *>(s + 4 * x));
            __m128i dv = _mm_loadu_si128(reinterpret_cast<const __m128i *>(d + 4 * x));
            __m128i r = Op::Four(sv, dv);
            if (Check) {
                __m128i skip = _mm_cmpeq_epi32(sv, key);
                r = _mm_or_si128(_mm_and_si128(skip, dv), _mm_andnot_si128(skip, r));
            }
            _mm_storeu_si128(reinterpret_cast<__m128i *>(d + 4 * x), r);
        }
        for (; x < j.Width; x++) {
            uint32_t sv = LoadPixel32(s + 4 * x);
            if (Check && sv == j.Key) continue;
            StorePixel32(d + 4 * x, Op::One(sv, LoadPixel32(d + 4 * x)));
        }
    }
}

template <class Op, bool Check>
void FastPalette32(const BLIT_JOB &j) {
    const uint32_t *palette = static_cast<const uint32_t *>(j.Palette);
    for (int y = 0; y < j.Height; y++) {
        const uint8_t *s = j.Src + y * j.SrcPitch;
        uint8_t *d = j.Dst + y * j.DstPitch;
        for (int x = 0; x < j.Width; x++) {
            if (Check && s[x] == j.Key) continue;
            StorePixel32(d + 4 * x, Op::One(palette[s[x]], LoadPixel32(d + 4 * x)));
        }
    }
}

template <class Op>
void RunFast32(const BLIT_JOB &j, int kind, bool check) {
    if (kind == SOURCE_PALETTE) {
        if (check) FastPalette32<Op, true>(j);
        else FastPalette32<Op, false>(j);
    } else {
        if (check) FastPlain32<Op, true>(j);
        else FastPlain32<Op, false>(j);
    }
}

void CopyRows(const BLIT_JOB &j, int bytesPerPixel) {
    for (int y = 0; y < j.Height; y++)
        CopyBytes(j.Dst + y * j.DstPitch, j.Src + y * j.SrcPitch, j.Width * bytesPerPixel);
}

bool TryFast32(const BLIT_JOB &j, int mode, int kind, bool check) {
    uint32_t p = j.Setup.Param;
    bool mmx = IsMemImgMmxUsable() != 0;
    if (mode == MEMIMG_BLEND_NONE) {
        if (!check && kind == SOURCE_PLAIN) CopyRows(j, 4);
        else RunFast32<OP_COPY32>(j, kind, check);
    } else if (mode == MEMIMG_BLEND_ALPHA && p == 128) {
        RunFast32<OP_HALVE32>(j, kind, check);
    } else if (mode == MEMIMG_BLEND_ADD && p == 255) {
        if (mmx) RunFast32<OP_ADD32_BYTES>(j, kind, check);
        else RunFast32<OP_ADD32_PACKED>(j, kind, check);
    } else if (mode == MEMIMG_BLEND_SUBTRACT && p == 255) {
        if (mmx) RunFast32<OP_SUBTRACT32_BYTES>(j, kind, check);
        else RunFast32<OP_SUBTRACT32_PACKED>(j, kind, check);
    } else {
        return false;
    }
    return true;
}

// 16-bit fast paths. Add and subtract at full parameter couple the two pixels of a pair, so
// pairs are formed from the first pixel of each row; an odd last pixel goes alone.
struct OP16_COPY {
    static uint32_t One(const MEMIMG_BLEND_SETUP &, uint32_t s, uint32_t) { return s; }
    static constexpr bool kPaired = false;
};
struct OP16_HALVE {
    static uint32_t One(const MEMIMG_BLEND_SETUP &, uint32_t s, uint32_t d) { return Halve16(s, d); }
    static constexpr bool kPaired = false;
};
struct OP16_MIX6 {
    static uint32_t One(const MEMIMG_BLEND_SETUP &b, uint32_t s, uint32_t d) { return Mix6Pixel16(b, s, d); }
    static constexpr bool kPaired = false;
};
struct OP16_ADD {
    static uint32_t One(const MEMIMG_BLEND_SETUP &, uint32_t s, uint32_t d) { return PackedAdd16Fast(s, d); }
    static uint32_t Pair(uint32_t s2, uint32_t d2) { return PackedAdd16Pair(s2, d2); }
    static constexpr bool kPaired = true;
};
struct OP16_SUBTRACT {
    static uint32_t One(const MEMIMG_BLEND_SETUP &, uint32_t s, uint32_t d) { return PackedSubtract16(s, d); }
    static uint32_t Pair(uint32_t s2, uint32_t d2) { return PackedSubtract16Pair(s2, d2); }
    static constexpr bool kPaired = true;
};

template <int Kind>
inline bool IsKeyed16(const BLIT_JOB &j, const uint8_t *s) {
    return (Kind == SOURCE_PALETTE ? uint32_t(*s) : LoadPixel16(s)) == j.Key;
}

template <class Op, int Kind, bool Check>
void Fast16(const BLIT_JOB &j) {
    constexpr int sb = SourceBytes<16, Kind>();
    for (int y = 0; y < j.Height; y++) {
        const uint8_t *s = j.Src + y * j.SrcPitch;
        uint8_t *d = j.Dst + y * j.DstPitch;
        int x = 0;
        if constexpr (Op::kPaired) {
            for (; x + 2 <= j.Width; x += 2) {
                const uint8_t *s0 = s + x * sb, *s1 = s0 + sb;
                uint8_t *d0 = d + 2 * x, *d1 = d0 + 2;
                bool skip0 = Check && IsKeyed16<Kind>(j, s0);
                bool skip1 = Check && IsKeyed16<Kind>(j, s1);
                uint32_t c0 = SourceColour<16, Kind>(j, s0), c1 = SourceColour<16, Kind>(j, s1);
                if (!skip0 && !skip1) {
                    uint32_t r = Op::Pair(c0 | c1 << 16, LoadPixel16(d0) | LoadPixel16(d1) << 16);
                    StorePixel16(d0, r);
                    StorePixel16(d1, r >> 16);
                } else if (!skip0) {
                    StorePixel16(d0, Op::One(j.Setup, c0, LoadPixel16(d0)));
                } else if (!skip1) {
                    StorePixel16(d1, Op::One(j.Setup, c1, LoadPixel16(d1)));
                }
            }
        }
        for (; x < j.Width; x++) {
            const uint8_t *sp = s + x * sb;
            if (Check && IsKeyed16<Kind>(j, sp)) continue;
            StorePixel16(d + 2 * x, Op::One(j.Setup, SourceColour<16, Kind>(j, sp), LoadPixel16(d + 2 * x)));
        }
    }
}

template <class Op>
void RunFast16(const BLIT_JOB &j, int kind, bool check) {
    if (kind == SOURCE_PALETTE) {
        if (check) Fast16<Op, SOURCE_PALETTE, true>(j);
        else Fast16<Op, SOURCE_PALETTE, false>(j);
    } else {
        if (check) Fast16<Op, SOURCE_PLAIN, true>(j);
        else Fast16<Op, SOURCE_PLAIN, false>(j);
    }
}

bool TryFast16(const BLIT_JOB &j, int mode, int kind, bool check) {
    uint32_t p = j.Setup.Param;
    if (mode == MEMIMG_BLEND_NONE) {
        if (!check && kind == SOURCE_PLAIN) CopyRows(j, 2);
        else RunFast16<OP16_COPY>(j, kind, check);
    } else if (mode == MEMIMG_BLEND_ALPHA) {
        if (p == 128) RunFast16<OP16_HALVE>(j, kind, check);
        else RunFast16<OP16_MIX6>(j, kind, check);
    } else if (mode == MEMIMG_BLEND_ADD && p == 255) {
        RunFast16<OP16_ADD>(j, kind, check);
    } else if (mode == MEMIMG_BLEND_SUBTRACT && p == 255) {
        RunFast16<OP16_SUBTRACT>(j, kind, check);
    } else {
        return false;
    }
    return true;
}

// The blit's own copy of a palette source's palette, refreshed on every draw from one. The
// multi-pixel kernels read their colours from it; it is never cleared, so indices at or above
// the palette's entry count read what an earlier palette left there.
alignas(16) uint8_t MemImgPaletteCache[1024];

void FillPaletteCache(const MEMIMG_STORE *store) {
    int count = store->PaletteSize < 0 ? 0 : store->PaletteSize > 256 ? 256 : store->PaletteSize;
    int entryBytes = store->FormatIndex == MEMIMG_FORMAT_16BIT ? 2 : 4;
    if (store->Palette != nullptr && count > 0)
        CopyBytes(MemImgPaletteCache, store->Palette, count * entryBytes);
}

// The plain copies read the store's palette (with a transparency test, and every 32-bit
// copy); the other multi-pixel kernels read the cache.
const void *FastPathPalette(const MEMIMG_STORE *store, int mode, bool check) {
    bool is32 = store->FormatIndex == MEMIMG_FORMAT_32BIT;
    if (mode == MEMIMG_BLEND_NONE && (check || is32)) return store->Palette;
    return MemImgPaletteCache;
}

// The run table describes the whole store; only an image that is the whole store may use it.
// A view (a divided graph's cell) covers part of the store and is drawn pixel by pixel.
bool CoversWholeStore(const MEMIMG *img) {
    const MEMIMG_STORE *store = img->Store;
    return img->Pixels == store->PixelBlock && img->Width == store->Width && img->Height == store->Height;
}

// The blend mode as drawn, or -1 when the mode and parameter draw nothing.
int EffectiveMode(int mode, int param, bool paletteSource) {
    if (static_cast<unsigned>(mode) > 11u || (mode >= 5 && mode <= 9)) return -1;
    if (mode == MEMIMG_BLEND_ALPHA && param == 255) return MEMIMG_BLEND_NONE;
    if (param == 0 && (mode == MEMIMG_BLEND_ALPHA || mode == MEMIMG_BLEND_ADD)) return -1;
    if (param == 0 && mode == MEMIMG_BLEND_SUBTRACT && !paletteSource) return -1;
    return mode;
}

bool IsUsableBlendImage(const MEMIMG *blendImg, const MEMIMG *src) {
    return IsMemImgValid(blendImg) && blendImg->Store->Format->BytesPerPixel == 1 &&
           blendImg->Width >= src->Width && blendImg->Height >= src->Height;
}

}  // namespace

void MemImgBlit(MEMIMG *dst, const MEMIMG *src, int x, int y, int trans, const MEMIMG *blendImg) {
    if (!IsMemImgValid(dst) || !IsMemImgValid(src)) return;
    const MEMIMG_STORE *ss = src->Store;
    MEMIMG_STORE *ds = dst->Store;
    if (ss->FormatIndex != ds->FormatIndex || ds->HasPalette || ds->HasAlpha) return;
    if (ss->FormatIndex != MEMIMG_FORMAT_16BIT && ss->FormatIndex != MEMIMG_FORMAT_32BIT) return;
    if (blendImg && !IsUsableBlendImage(blendImg, src)) return;

    // Clip to the draw area and, so that a draw area larger than the target cannot write past
    // it, to the destination itself.
    RECT r = {x, y, static_cast<LONG>(int64_t(x) + src->Width > 0x7FFFFFFF ? 0x7FFFFFFF : x + src->Width),
              static_cast<LONG>(int64_t(y) + src->Height > 0x7FFFFFFF ? 0x7FFFFFFF : y + src->Height)};
    ClipRect(&r, &MemImgDrawState.DrawArea);
    RECT bounds = {0, 0, dst->Width, dst->Height};
    ClipRect(&r, &bounds);
    int w = r.right - r.left, h = r.bottom - r.top;
    if (w <= 0 || h <= 0) return;

    bool palette = ss->HasPalette != 0;
    if (palette) FillPaletteCache(ss);
    int mode = EffectiveMode(MemImgDrawState.BlendMode, MemImgDrawState.BlendParam, palette);
    if (mode < 0) return;
    int kind = palette ? SOURCE_PALETTE : ss->HasAlpha ? SOURCE_ALPHA : SOURCE_PLAIN;
    int srcBytes = GetMemImgBytesPerPixel(ss);
    int dstBytes = GetMemImgBytesPerPixel(ds);
    int skipX = r.left - x, skipY = r.top - y;

    BLIT_JOB j = {};
    j.Dst = dst->Pixels + int64_t(r.top) * ds->Pitch + int64_t(r.left) * dstBytes;
    j.DstPitch = ds->Pitch;
    j.Src = src->Pixels + int64_t(skipY) * ss->Pitch + int64_t(skipX) * srcBytes;
    j.SrcPitch = ss->Pitch;
    if (blendImg) {
        j.Blend = blendImg->Pixels + int64_t(skipY) * blendImg->Store->Pitch + skipX;
        j.BlendPitch = blendImg->Store->Pitch;
    }
    j.Width = w;
    j.Height = h;
    j.Runs = ss->RunTable;
    j.Key = ss->TransColor;
    j.Palette = ss->Palette;
    // The parameter is a table row; a value outside 0..255 would index past the tables.
    int param = MemImgDrawState.BlendParam < 0 ? 0 : MemImgDrawState.BlendParam > 255 ? 255 : MemImgDrawState.BlendParam;
    InitBlendSetup(&j.Setup, param, MemImgDrawState.DrawBright, MemImgDrawState.BlendWeights);

    bool runs = trans == 1 && ss->RunTableValid && ss->RunTable && w == src->Width && h == src->Height &&
                CoversWholeStore(src);
    bool check = trans != 0;
    bool bright = !IsBrightWhite(MemImgDrawState.DrawBright);
    bool blend = blendImg != nullptr;

    // The destination's pixels change: its run table and premultiplied plane no longer hold.
    ds->RunTableValid = 0;
    ds->PremultipliedValid = 0;

    bool is32 = ss->FormatIndex == MEMIMG_FORMAT_32BIT;
    if (!runs && !blend && !bright && kind != SOURCE_ALPHA) {
        if (palette) j.Palette = FastPathPalette(ss, mode, check);
        if (is32 ? TryFast32(j, mode, kind, check) : TryFast16(j, mode, kind, check)) return;
        j.Palette = ss->Palette;
    }
    if (is32) RunDepth<32>(j, mode, kind, runs, check, bright, blend);
    else RunDepth<16>(j, mode, kind, runs, check, bright, blend);
}

}  // namespace Ruvio
