// Pixel-format conversion between any two colour formats, and half-float conversion.
#include "RvBaseImage.h"
#include "RvBaseImageInternal.h"

#include <windows.h>
#include <emmintrin.h>
#include <cstring>

namespace Ruvio {

namespace {

// ---- format families -------------------------------------------------------------------------

bool IsChannelFormat(const COLOR_FORMAT &f) { return f.ChannelCount != 0 && f.ChannelBits != 0; }
// With FloatFlag set, 16 bits a channel means half floats and 32 bits means floats, which is why
// the integer tests below exclude the flag.
bool IsFloatFormat(const COLOR_FORMAT &f) { return IsChannelFormat(f) && f.FloatFlag; }
bool Is16BitChannels(const COLOR_FORMAT &f) { return IsChannelFormat(f) && !f.FloatFlag && f.ChannelBits == 16; }
bool Is8BitChannels(const COLOR_FORMAT &f, int count) {
    return IsChannelFormat(f) && !f.FloatFlag && f.ChannelBits == 8 && f.ChannelCount == count;
}
// A one-byte format whose masks all lie inside the byte holds the value itself (a single channel
// read as every colour); any other one-byte format is a palette whose masks describe its entries.
bool IsOneByteMasked(const COLOR_FORMAT &f) {
    // ORing the masks tests all four at once: masks of 0xFF each give 0xFF and a plain value,
    // while 0xFF0000 among them exceeds the byte and means a palette. With no masks at all the
    // format also counts as a palette.
    uint32_t masks = f.RedMask | f.GreenMask | f.BlueMask | f.AlphaMask;
    return !IsChannelFormat(f) && f.BytesPerPixel == 1 && masks != 0 && masks <= 0xFFu;
}
bool IsPalette(const COLOR_FORMAT &f) { return !IsChannelFormat(f) && f.BytesPerPixel == 1 && !IsOneByteMasked(f); }
// Palette formats pass this test too, since it only rules out channel formats. Code that needs
// real masked pixels must also check BytesPerPixel or IsPalette.
bool IsMasked(const COLOR_FORMAT &f) { return !IsChannelFormat(f); }
// For a palette this looks at the format's AlphaWidth and ignores the Alpha bytes stored in the
// entries.
bool HasAlpha(const COLOR_FORMAT &f) { return IsChannelFormat(f) ? f.ChannelCount >= 4 : f.AlphaWidth != 0; }

bool HasMasks(const COLOR_FORMAT &f, int bits, uint32_t r, uint32_t g, uint32_t b, uint32_t a) {
    return IsMasked(f) && f.ColorBits == bits && f.RedMask == r && f.GreenMask == g && f.BlueMask == b &&
           f.AlphaMask == a;
}
// Leaves AlphaMask out of the comparison, so one test accepts a layout both with and without an
// alpha channel.
bool HasColorMasks(const COLOR_FORMAT &f, int bits, uint32_t r, uint32_t g, uint32_t b) {
    return IsMasked(f) && f.ColorBits == bits && f.RedMask == r && f.GreenMask == g && f.BlueMask == b;
}
bool IsStd32Colors(const COLOR_FORMAT &f) { return HasColorMasks(f, 32, 0xFF0000, 0xFF00, 0xFF); }
bool IsAbgr32Colors(const COLOR_FORMAT &f) { return HasColorMasks(f, 32, 0xFF, 0xFF00, 0xFF0000); }
bool IsArgb(const COLOR_FORMAT &f) { return HasMasks(f, 32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000u); }
bool IsXrgb(const COLOR_FORMAT &f) { return HasMasks(f, 32, 0xFF0000, 0xFF00, 0xFF, 0); }
bool IsAbgr(const COLOR_FORMAT &f) { return HasMasks(f, 32, 0xFF, 0xFF00, 0xFF0000, 0xFF000000u); }
bool IsRgb24(const COLOR_FORMAT &f) { return HasMasks(f, 24, 0xFF0000, 0xFF00, 0xFF, 0); }
bool Is565(const COLOR_FORMAT &f) { return HasMasks(f, 16, 0xF800, 0x7E0, 0x1F, 0); }
bool Is555(const COLOR_FORMAT &f) { return HasMasks(f, 16, 0x7C00, 0x3E0, 0x1F, 0); }
bool Is1555(const COLOR_FORMAT &f) { return HasMasks(f, 16, 0x7C00, 0x3E0, 0x1F, 0x8000); }

// A shift by 32 is undefined for a 32-bit value, so full width is handled apart; width 0 gives 0.
uint32_t MaxOfWidth(int width) { return width >= 32 ? 0xFFFFFFFFu : (1u << width) - 1; }

// Narrowing drops low bits; widening scales exactly to floor(v x (2^dest - 1) / (2^source - 1)).
uint32_t ConvertWidth(uint32_t value, int sourceWidth, int destWidth) {
    if (sourceWidth == destWidth) return value;
    if (destWidth < sourceWidth) return value >> (sourceWidth - destWidth);
    // A channel without bits has a maximum of 0, which would be the divisor below.
    if (sourceWidth == 0) return 0;
    int d = destWidth - sourceWidth;
    uint64_t m = MaxOfWidth(sourceWidth);
    // Since 2^dest - 1 = 2^d x (2^source - 1) + (2^d - 1), the shift gives the whole part and the
    // division only the rest. Going from 5 to 8 bits, 16 becomes 128 + 16 x 7 / 31 = 131, and 31
    // becomes 248 + 7 = 255. The 64-bit products keep wide channels from overflowing.
    return static_cast<uint32_t>((static_cast<uint64_t>(value) << d) + static_cast<uint64_t>(value) * MaxOfWidth(d) / m);
}

// Assembles the pixel lowest byte first and touches exactly the given number of bytes, so a 24-bit
// pixel at the end of a row is not read past. The memcpy allows an unaligned address.
uint32_t ReadValue(const uint8_t *at, int bytes) {
    switch (bytes) {
        case 1: return at[0];
        case 2: return static_cast<uint32_t>(at[0] | (at[1] << 8));
        case 3: return static_cast<uint32_t>(at[0] | (at[1] << 8) | (at[2] << 16));
        case 4: {
            uint32_t v;
            std::memcpy(&v, at, 4);
            return v;
        }
        // A size outside 1 to 4 reads as 0, and WriteValue likewise stores nothing for it.
        default: return 0;
    }
}

// Mirror of ReadValue: the lowest byte goes first and no byte beyond the pixel is changed, which
// matters for 24-bit rows written left to right.
void WriteValue(uint8_t *at, int bytes, uint32_t v) {
    switch (bytes) {
        case 1: at[0] = static_cast<uint8_t>(v); break;
        case 2: at[0] = static_cast<uint8_t>(v), at[1] = static_cast<uint8_t>(v >> 8); break;
        case 3:
            at[0] = static_cast<uint8_t>(v), at[1] = static_cast<uint8_t>(v >> 8), at[2] = static_cast<uint8_t>(v >> 16);
            break;
        case 4: std::memcpy(at, &v, 4); break;
        default: break;
    }
}

// Lays the entry out as 0xAARRGGBB. The general routine then splits this value with the palette
// format's own masks, so those masks must describe this layout and not the one-byte index.
uint32_t PaletteEntryValue(const COLOR_FORMAT &f, int index) {
    const COLOR_BGRA8 &e = f.Palette[index];
    return static_cast<uint32_t>(e.Blue) | (static_cast<uint32_t>(e.Green) << 8) | (static_cast<uint32_t>(e.Red) << 16) |
           (static_cast<uint32_t>(e.Alpha) << 24);
}

// ---- one conversion job ----------------------------------------------------------------------

struct CONVERT_JOB {
    // Dest, Src and Alpha already point at the rectangle's first pixel, so the routines count rows
    // and columns from 0. Pitches are in bytes.
    uint8_t *Dest;
    int DestPitch;
    COLOR_FORMAT DestFormat;
    const uint8_t *Src;
    int SrcPitch;
    COLOR_FORMAT SrcFormat;
    const uint8_t *Alpha;
    int AlphaPitch;
    COLOR_FORMAT AlphaFormat;
    // AlphaPassed only says that the caller supplied an alpha image. AlphaInUse also requires a
    // destination that has alpha and a source that has none.
    bool AlphaPassed;
    bool AlphaInUse;
    // Set only when no alpha image was passed and AlphaFromRed is off, so at most one of the key
    // and the alpha image decides a pixel's alpha.
    bool TransparentInForce;
    // Held as 0x00RRGGBB; the top byte is cleared when the job is filled in.
    uint32_t TransparentColor;
    bool ColorToBlack;
    bool AlphaFromRed;
    bool RemapPalette;
    int Width, Height;
};

// The row offset is computed as a signed pointer-sized value, so a negative pitch steps upwards
// through memory.
const uint8_t *SrcRow(const CONVERT_JOB &job, int row) { return job.Src + static_cast<intptr_t>(row) * job.SrcPitch; }
uint8_t *DestRow(const CONVERT_JOB &job, int row) { return job.Dest + static_cast<intptr_t>(row) * job.DestPitch; }

// Takes the row length from the source format alone, so the destination must have the same
// BytesPerPixel. Padding after the last pixel of a row stays untouched, and the rows must not
// overlap because memcpy is used.
void CopyRows(const CONVERT_JOB &job) {
    size_t bytes = static_cast<size_t>(job.Width) * job.SrcFormat.BytesPerPixel;
    for (int y = 0; y < job.Height; y++) std::memcpy(DestRow(job, y), SrcRow(job, y), bytes);
}

// Applies one function to every pixel: f(source pixel address, dest pixel address).
template <typename F>
void ForEachPixel(const CONVERT_JOB &job, F f) {
    // Each side advances by its own pixel size, so a callback has to read and write exactly one
    // pixel of its format.
    int srcBytes = job.SrcFormat.BytesPerPixel, destBytes = job.DestFormat.BytesPerPixel;
    for (int y = 0; y < job.Height; y++) {
        const uint8_t *s = SrcRow(job, y);
        uint8_t *d = DestRow(job, y);
        for (int x = 0; x < job.Width; x++, s += srcBytes, d += destBytes) f(s, d);
    }
}

// ---- direct routines -------------------------------------------------------------------------

void RemapPaletteIndices(const CONVERT_JOB &job) {
    // The colour search runs once for each of the 256 entries, and the pixels then need only a
    // table lookup.
    uint8_t table[256];
    for (int i = 0; i < 256; i++) {
        const COLOR_BGRA8 &e = job.SrcFormat.Palette[i];
        table[i] = static_cast<uint8_t>(PackColorFormatPixel(&job.DestFormat, e.Red, e.Green, e.Blue, 0));
    }
    ForEachPixel(job, [&](const uint8_t *s, uint8_t *d) { *d = table[*s]; });
}

void MaskedToNearestIndex(const CONVERT_JOB &job) {
    int bytes = job.SrcFormat.BytesPerPixel;
    // Only 2, 3 and 4 byte pixels are handled here; for another size the destination is left as it
    // was.
    if (bytes < 2 || bytes > 4) return;
    ForEachPixel(job, [&](const uint8_t *s, uint8_t *d) {
        int r = 0, g = 0, b = 0, a = 0;
        UnpackColorFormatPixel(&job.SrcFormat, ReadValue(s, bytes), &r, &g, &b, &a);
        *d = static_cast<uint8_t>(PackColorFormatPixel(&job.DestFormat, r, g, b, a));
    });
}

// Copies the indices unchanged and reports the largest one met, which becomes the return value of
// the whole conversion. A rectangle holding only index 0 gives 0.
int CopyIndices(const CONVERT_JOB &job) {
    int largest = 0;
    ForEachPixel(job, [&](const uint8_t *s, uint8_t *d) {
        *d = *s;
        if (*s > largest) largest = *s;
    });
    return largest;
}

// Keeps the top five bits of each channel, with red in bits 10 to 14. Bit 15 stays 0, so callers
// can OR in 0x8000 as the alpha bit.
uint16_t Narrow555(uint32_t r, uint32_t g, uint32_t b) {
    return static_cast<uint16_t>(((r >> 3) << 10) | ((g >> 3) << 5) | (b >> 3));
}

// Each shift moves a channel's top bits straight to their final place and the mask drops the rest.
// 0x00FF8040 gives 0xF800, 0x0400 and 0x0008, together 0xFC08; the top byte has no effect.
uint16_t Xrgb32PixelTo565(uint32_t p) {
    return static_cast<uint16_t>(((p >> 8) & 0xF800) | ((p >> 5) & 0x07E0) | ((p >> 3) & 0x001F));
}

// Eight pixels at a time with SSE2: each 32-bit lane is narrowed to its 5:6:5 value, then the
// lanes are packed to 16 bits (offset by 0x8000 around the signed saturating pack).
void Xrgb32To565(const CONVERT_JOB &job) {
    const __m128i red = _mm_set1_epi32(0xF800), green = _mm_set1_epi32(0x07E0), blue = _mm_set1_epi32(0x001F);
    // The pack clamps to -32768..32767, so 0xF800 would turn into 0x7FFF. Subtracting 0x8000 first
    // brings every 16-bit value into range: 0xF800 becomes 0x7800, and flipping the top bit after
    // the pack restores 0xF800.
    const __m128i bias32 = _mm_set1_epi32(0x8000);
    const __m128i bias16 = _mm_set1_epi16(static_cast<short>(0x8000));
    for (int y = 0; y < job.Height; y++) {
        const uint8_t *s = SrcRow(job, y);
        uint8_t *d = DestRow(job, y);
        int x = 0;
        // Runs only while eight whole pixels remain, so neither the 32 bytes read nor the 16
        // written go past the rectangle's row.
        for (; x + 8 <= job.Width; x += 8) {
            __m128i lanes[2];
            for (int half = 0; half < 2; half++) {
                // Unaligned loads and stores are needed because a rectangle may start at any pixel
                // of a row.
                __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i *>(s + (x + half * 4) * 4));
                __m128i v = _mm_or_si128(_mm_and_si128(_mm_srli_epi32(p, 8), red),
                                         _mm_or_si128(_mm_and_si128(_mm_srli_epi32(p, 5), green),
                                                      _mm_and_si128(_mm_srli_epi32(p, 3), blue)));
                lanes[half] = _mm_sub_epi32(v, bias32);
            }
            __m128i packed = _mm_xor_si128(_mm_packs_epi32(lanes[0], lanes[1]), bias16);
            _mm_storeu_si128(reinterpret_cast<__m128i *>(d + x * 2), packed);
        }
        // Finishes the last 0 to 7 pixels with the same arithmetic, so the result does not depend
        // on position: a width of 10 is one block and two single pixels.
        for (; x < job.Width; x++) {
            uint32_t p;
            std::memcpy(&p, s + x * 4, 4);
            WriteValue(d + x * 2, 2, Xrgb32PixelTo565(p));
        }
    }
}

void SwapRedBlue32(const CONVERT_JOB &job) {
    ForEachPixel(job, [](const uint8_t *s, uint8_t *d) {
        // All four bytes are read before the first is written, so the swap also works when both
        // addresses are the same.
        uint8_t b = s[0], g = s[1], r = s[2], a = s[3];
        d[0] = r, d[1] = g, d[2] = b, d[3] = a;
    });
}

void Rgb24ToStd32(const CONVERT_JOB &job) {
    // Blue comes first in both layouts, so the colour bytes keep their order. The fourth byte is
    // made opaque whether or not the destination format has an alpha mask.
    ForEachPixel(job, [](const uint8_t *s, uint8_t *d) { d[0] = s[0], d[1] = s[1], d[2] = s[2], d[3] = 0xFF; });
}

void Rgb24ToAbgr32(const CONVERT_JOB &job) {
    ForEachPixel(job, [](const uint8_t *s, uint8_t *d) { d[0] = s[2], d[1] = s[1], d[2] = s[0], d[3] = 0xFF; });
}

// Red goes to byte 0 because the destination keeps it in its lowest byte. Colours are widened by
// shifting alone, so 31 becomes 248, where ConvertWidth would give 255.
void Argb1555ToAbgr(const CONVERT_JOB &job) {
    ForEachPixel(job, [](const uint8_t *s, uint8_t *d) {
        uint32_t p = ReadValue(s, 2);
        d[0] = static_cast<uint8_t>(((p >> 10) & 0x1F) << 3);
        d[1] = static_cast<uint8_t>(((p >> 5) & 0x1F) << 3);
        d[2] = static_cast<uint8_t>((p & 0x1F) << 3);
        // The single alpha bit becomes either end of the 8-bit range.
        d[3] = (p & 0x8000) ? 0xFF : 0;
    });
}

// 5:6:5 widened by shifting; the low bits stay 0.
void Rgb565ToBytes(const CONVERT_JOB &job, int destBytes) {
    // Green keeps six bits and shifts by 2, while red and blue keep five and shift by 3, so full
    // white comes out as 248, 252, 248.
    ForEachPixel(job, [&](const uint8_t *s, uint8_t *d) {
        uint32_t p = ReadValue(s, 2);
        d[0] = static_cast<uint8_t>((p & 0x1F) << 3);
        d[1] = static_cast<uint8_t>(((p >> 5) & 0x3F) << 2);
        d[2] = static_cast<uint8_t>(((p >> 11) & 0x1F) << 3);
        // The 32-bit destination chosen for this routine has no alpha mask; a 24-bit one has no
        // fourth byte, and writing it would hit the next pixel.
        if (destBytes == 4) d[3] = 0;
    });
}

void Rgb565To555(const CONVERT_JOB &job) {
    ForEachPixel(job, [](const uint8_t *s, uint8_t *d) {
        uint32_t p = ReadValue(s, 2);
        // One shift moves red and green down together. The mask 0x7FE0 then removes green's lowest
        // bit, which would otherwise land in blue's top bit; blue is taken from the unshifted
        // value.
        WriteValue(d, 2, ((p >> 1) & 0x7FE0) | (p & 0x1F));
    });
}

void Rgb555To565(const CONVERT_JOB &job) {
    ForEachPixel(job, [](const uint8_t *s, uint8_t *d) {
        uint32_t p = ReadValue(s, 2);
        uint32_t g5 = (p >> 5) & 0x1F;
        // Green's extra bit repeats its lowest one: 31 becomes 63 and 0 stays 0, while 16 becomes
        // 32 and 17 becomes 35.
        uint32_t g6 = (g5 << 1) | (g5 & 1);
        WriteValue(d, 2, (((p >> 10) & 0x1F) << 11) | (g6 << 5) | (p & 0x1F));
    });
}

// The copies argument must equal the destination's bytes per pixel. With 4, the value lands in the
// fourth byte as well as in the three colours.
void OneChannelToChannels(const CONVERT_JOB &job, int copies) {
    ForEachPixel(job, [&](const uint8_t *s, uint8_t *d) { std::memset(d, *s, static_cast<size_t>(copies)); });
}

// Bytes 0 and 2 get the same value, so the result is the same whether the destination keeps red or
// blue first. The second channel fills bytes 1 and 3.
void TwoChannelsTo32(const CONVERT_JOB &job) {
    ForEachPixel(job, [](const uint8_t *s, uint8_t *d) { d[0] = s[0], d[1] = s[1], d[2] = s[0], d[3] = s[1]; });
}

// The key as it would appear in a palette entry (blue, green, red, fourth byte 0).
uint32_t KeyAsEntry(uint32_t key) { return key & 0x00FFFFFFu; }

void PaletteKeyedTo1555(const CONVERT_JOB &job) {
    uint32_t key = KeyAsEntry(job.TransparentColor);
    ForEachPixel(job, [&](const uint8_t *s, uint8_t *d) {
        uint32_t e = PaletteEntryValue(job.SrcFormat, *s);
        uint32_t v = Narrow555((e >> 16) & 0xFF, (e >> 8) & 0xFF, e & 0xFF);
        // The comparison uses the full 8-bit entry and not the narrowed value, so two colours that
        // share a 5:5:5 value stay distinct. It covers all 32 bits, so an entry whose fourth byte
        // is not 0 never equals the key.
        if (e != key) v |= 0x8000;
        WriteValue(d, 2, v);
    });
}

void PaletteKeyedTo32(const CONVERT_JOB &job, bool swapRedBlue) {
    uint32_t key = KeyAsEntry(job.TransparentColor);
    ForEachPixel(job, [&](const uint8_t *s, uint8_t *d) {
        uint32_t e = PaletteEntryValue(job.SrcFormat, *s);
        uint32_t v;
        if (!swapRedBlue) {
            // A keyed pixel keeps its colour and has alpha 0; any other entry has its fourth byte
            // forced to 255.
            v = e == key ? e : (e | 0xFF000000u);
        } else {
            // Red and blue trade places while green stays, and the alpha is built separately
            // because the key test needs the entry in its unswapped form.
            v = ((e >> 16) & 0xFF) | (e & 0xFF00) | ((e & 0xFF) << 16) | (e == key ? 0 : 0xFF000000u);
        }
        WriteValue(d, 4, v);
    });
}

uint32_t KeyAs555(uint32_t key) { return Narrow555((key >> 16) & 0xFF, (key >> 8) & 0xFF, key & 0xFF); }

// Pixel and key are compared after both are reduced to 5:5:5, so green's lowest bit does not
// count. Key 0xFF00FF becomes 0x7C1F, and both 0xF81F and 0xF83F match it.
void Rgb565KeyedTo1555(const CONVERT_JOB &job) {
    uint32_t key = KeyAs555(job.TransparentColor);
    ForEachPixel(job, [&](const uint8_t *s, uint8_t *d) {
        uint32_t p = ReadValue(s, 2);
        uint32_t v = ((p >> 1) & 0x7FE0) | (p & 0x1F);
        WriteValue(d, 2, v == key ? v : (v | 0x8000));
    });
}

void Rgb565KeyedToArgb(const CONVERT_JOB &job) {
    uint32_t key = KeyAs555(job.TransparentColor);
    ForEachPixel(job, [&](const uint8_t *s, uint8_t *d) {
        uint32_t p = ReadValue(s, 2);
        // The reduced value serves only the key test, which therefore selects the same pixels as
        // the 1555 routine; the colours written below keep all six green bits.
        uint32_t reduced = ((p >> 1) & 0x7FE0) | (p & 0x1F);
        d[0] = static_cast<uint8_t>((p & 0x1F) << 3);
        d[1] = static_cast<uint8_t>(((p >> 5) & 0x3F) << 2);
        d[2] = static_cast<uint8_t>(((p >> 11) & 0x1F) << 3);
        d[3] = reduced == key ? 0 : 0xFF;
    });
}

// Runs the first direct routine whose conditions hold; false when none applies.
bool RunDirectRoutine(const CONVERT_JOB &job, int *result) {
    const COLOR_FORMAT &s = job.SrcFormat, &d = job.DestFormat;
    *result = 0;
    // Remapping is worth its cost only when the palettes differ. Equal ones fall through to the
    // plain index copy, which also reports the largest index.
    if (IsPalette(s) && IsPalette(d) && job.RemapPalette && std::memcmp(s.Palette, d.Palette, sizeof(s.Palette)) != 0) {
        RemapPaletteIndices(job);
        return true;
    }
    // The BytesPerPixel test is needed because IsMasked accepts palettes as well.
    if (IsMasked(s) && s.BytesPerPixel != 1 && IsPalette(d) && !job.AlphaFromRed) {
        MaskedToNearestIndex(job);
        return true;
    }
    // The routines below know nothing of these two options, so such a job goes to the general
    // routine.
    if (job.ColorToBlack || job.AlphaFromRed) return false;
    // The flag plain means that no colour key applies; unmixed means in addition that the caller
    // passed no alpha image, even one that would go unused.
    bool plain = !job.TransparentInForce;
    bool unmixed = plain && !job.AlphaPassed;
    if (IsPalette(s) && IsPalette(d) && plain) {
        *result = CopyIndices(job);
        return true;
    }
    // Needs only plain, since with equal alpha masks the destination has no alpha that the source
    // lacks and a passed alpha image would not be used. Palette pairs were taken above, so their
    // indices do not end up here.
    if (plain && IsMasked(s) && IsMasked(d) && s.ColorBits == d.ColorBits && s.RedMask == d.RedMask &&
        s.GreenMask == d.GreenMask && s.BlueMask == d.BlueMask && s.AlphaMask == d.AlphaMask) {
        CopyRows(job);
        return true;
    }
    if (unmixed) {
        // In these returns the comma operator runs the routine first and then yields true. Pairs
        // that are not listed fall through to the general routine.
        if (Is8BitChannels(s, 1) && Is8BitChannels(d, 1)) return CopyRows(job), true;
        if (Is8BitChannels(s, 1) && Is8BitChannels(d, 2)) return OneChannelToChannels(job, 2), true;
        if (Is8BitChannels(s, 1) && (IsStd32Colors(d) || IsAbgr32Colors(d))) return OneChannelToChannels(job, 4), true;
        if (Is8BitChannels(s, 2) && Is8BitChannels(d, 2)) return CopyRows(job), true;
        if (Is8BitChannels(s, 2) && (IsStd32Colors(d) || IsAbgr32Colors(d))) return TwoChannelsTo32(job), true;
        if (IsArgb(s) && IsAbgr(d)) return SwapRedBlue32(job), true;
        // The whole pixel is copied, so the source's alpha stays behind in the fourth byte, which
        // the destination's masks do not cover.
        if (IsArgb(s) && IsXrgb(d)) return CopyRows(job), true;
        if (IsXrgb(s) && Is565(d)) return Xrgb32To565(job), true;
        if (Is1555(s) && IsAbgr(d)) return Argb1555ToAbgr(job), true;
        if (Is565(s) && IsRgb24(d)) return Rgb565ToBytes(job, 3), true;
        if (Is565(s) && IsXrgb(d)) return Rgb565ToBytes(job, 4), true;
        if (Is565(s) && Is555(d)) return Rgb565To555(job), true;
        if (Is555(s) && Is565(d)) return Rgb555To565(job), true;
        if (IsRgb24(s) && IsStd32Colors(d)) return Rgb24ToStd32(job), true;
        if (IsRgb24(s) && IsAbgr32Colors(d)) return Rgb24ToAbgr32(job), true;
    }
    // With the key in force the destination has alpha and the source has none, so each routine
    // here must write every pixel's alpha itself.
    if (job.TransparentInForce && !job.AlphaPassed) {
        if (IsPalette(s) && Is1555(d)) return PaletteKeyedTo1555(job), true;
        if (IsPalette(s) && IsArgb(d)) return PaletteKeyedTo32(job, false), true;
        if (IsPalette(s) && IsAbgr(d)) return PaletteKeyedTo32(job, true), true;
        if (Is565(s) && Is1555(d)) return Rgb565KeyedTo1555(job), true;
        if (Is565(s) && IsArgb(d)) return Rgb565KeyedToArgb(job), true;
    }
    return false;
}

// ---- general routine -------------------------------------------------------------------------

// A source pixel brought to one of two common forms: a masked value with its format, or four
// channel values (floats or 16-bit integers) for channel dests.
struct CHANNELS {
    // Indexes 0 to 3 hold red, green, blue and alpha in both arrays. F is meaningful for float
    // values only, and U holds 0..65535 or 0..255 depending on the channel size.
    float F[4];
    uint32_t U[4];
};

float ReadFloatChannel(const uint8_t *at, int bits, int c) {
    if (bits == 16) {
        uint16_t h;
        std::memcpy(&h, at + c * 2, 2);
        return ConvertHalfToFloat(h);
    }
    float v;
    std::memcpy(&v, at + c * 4, 4);
    return v;
}

// Clamps to 0..1 and then truncates: 0.5 with a maximum of 255 is 127.5 and becomes 127.
uint32_t ClampFloatTo(float f, uint32_t maximum) {
    if (f > 1.0f) return maximum;
    if (f <= 0.0f) return 0;
    return static_cast<uint32_t>(static_cast<int>(f * static_cast<float>(maximum)));
}

// Reads a channel-format source pixel: floats in F, or 16-bit or 8-bit integers in U; missing
// channels count as full.
void ReadChannelSource(const COLOR_FORMAT &s, const uint8_t *at, CHANNELS *out) {
    for (int c = 0; c < 4; c++) {
        bool present = c < s.ChannelCount;
        if (s.FloatFlag) {
            out->F[c] = present ? ReadFloatChannel(at, s.ChannelBits, c) : 1.0f;
        } else if (s.ChannelBits == 16) {
            uint16_t v = 65535;
            // The value starts at 65535, so a channel the format does not have stays full without
            // a separate branch.
            if (present) std::memcpy(&v, at + c * 2, 2);
            out->U[c] = v;
        } else {
            out->U[c] = present ? at[c * (s.ChannelBits / 8)] : 255;
        }
    }
}

// Each argument must already lie in 0..255, because nothing is masked and larger values would
// spill into the neighbouring channel.
uint32_t ArgbOf(uint32_t r, uint32_t g, uint32_t b, uint32_t a) { return (a << 24) | (r << 16) | (g << 8) | b; }

// The asFloat argument tells which array the caller filled. Integers are stored as they are, so
// the caller must have scaled them to the destination's channel size beforehand.
void WriteChannelDest(const COLOR_FORMAT &d, uint8_t *at, const CHANNELS &values, bool asFloat) {
    for (int c = 0; c < d.ChannelCount && c < 4; c++) {
        if (d.FloatFlag) {
            float f = asFloat ? values.F[c] : 0.0f;
            if (d.ChannelBits == 16) {
                uint16_t h = ConvertFloatToHalf(f);
                std::memcpy(at + c * 2, &h, 2);
            } else {
                std::memcpy(at + c * 4, &f, 4);
            }
        } else if (d.ChannelBits == 16) {
            uint16_t v = static_cast<uint16_t>(values.U[c]);
            std::memcpy(at + c * 2, &v, 2);
        } else if (d.ChannelBits == 8) {
            at[c] = static_cast<uint8_t>(values.U[c]);
        }
    }
}

struct GENERAL_STATE {
    // The layout given to channel sources once their values have been reduced to 8 bits and packed
    // by ArgbOf.
    COLOR_FORMAT Argb;
    // The key's channels in the source's own widths, so they compare directly with unconverted
    // pixel channels.
    uint32_t KeyR, KeyG, KeyB;
};

// Splits a masked value into its four channels.
void SplitMasked(const COLOR_FORMAT &f, uint32_t v, uint32_t *r, uint32_t *g, uint32_t *b, uint32_t *a) {
    *r = (v & f.RedMask) >> f.RedShift;
    *g = (v & f.GreenMask) >> f.GreenShift;
    *b = (v & f.BlueMask) >> f.BlueShift;
    *a = (v & f.AlphaMask) >> f.AlphaShift;
}

// Brings the source pixel to a value plus the format that describes it, splits that into channels,
// and then writes either channel values or a packed pixel. Pairs of float or 16-bit channel
// formats return early, because passing through the 8-bit ARGB value would lose precision.
void ConvertOnePixelGeneral(const CONVERT_JOB &job, const GENERAL_STATE &state, const uint8_t *s, uint8_t *d,
                            const uint8_t *alphaAt) {
    const COLOR_FORMAT &src = job.SrcFormat, &dst = job.DestFormat;
    bool destChannels = IsChannelFormat(dst);
    const COLOR_FORMAT *valueFormat = &src;
    uint32_t value = 0;
    CHANNELS ch = {};
    if (IsChannelFormat(src)) {
        ReadChannelSource(src, s, &ch);
        if (src.FloatFlag) {
            // Float to float skips the clamp, so values outside 0..1 are carried over.
            if (destChannels && dst.FloatFlag) return WriteChannelDest(dst, d, ch, true);
            // A 16-bit destination gets the full 0..65535 range; every other one goes through 8
            // bits.
            uint32_t top = (destChannels && dst.ChannelBits == 16) ? 65535 : 255;
            for (int c = 0; c < 4; c++) ch.U[c] = ClampFloatTo(ch.F[c], top);
            if (destChannels && dst.ChannelBits == 16) return WriteChannelDest(dst, d, ch, false);
        } else if (src.ChannelBits == 16) {
            if (destChannels && dst.FloatFlag) {
                for (int c = 0; c < 4; c++) ch.F[c] = static_cast<float>(ch.U[c]) / 65535.0f;
                return WriteChannelDest(dst, d, ch, true);
            }
            if (destChannels && dst.ChannelBits == 16) return WriteChannelDest(dst, d, ch, false);
            // Keeps the high byte, so 65535 becomes 255 and 32768 becomes 128.
            for (int c = 0; c < 4; c++) ch.U[c] >>= 8;
        }
        value = ArgbOf(ch.U[0], ch.U[1], ch.U[2], ch.U[3]);
        valueFormat = &state.Argb;
    } else if (IsPalette(src)) {
        // The entry's colour replaces the index here, and valueFormat still points at the source
        // because its masks describe the entry.
        value = PaletteEntryValue(src, *s);
    } else {
        value = ReadValue(s, src.BytesPerPixel);
    }
    const COLOR_FORMAT &vf = *valueFormat;
    uint32_t r, g, b, a;
    // The channels come out in the widths of vf, not yet scaled; the key comparison and
    // AlphaFromRed below both rely on that.
    SplitMasked(vf, value, &r, &g, &b, &a);
    if (destChannels) {
        const uint32_t channels[4] = {r, g, b, a};
        const int widths[4] = {vf.RedWidth, vf.GreenWidth, vf.BlueWidth, vf.AlphaWidth};
        for (int c = 0; c < 4; c++) {
            // A width of 0 marks a channel the source does not have, which is then written as
            // full. A 5-bit 16 becomes 16 / 31 as a float, or 16 x 65535 / 31 = 33824 in 16 bits;
            // the 64-bit product is there for channels up to 32 bits wide.
            uint32_t top = widths[c] ? MaxOfWidth(widths[c]) : 0;
            if (dst.FloatFlag) ch.F[c] = top ? static_cast<float>(channels[c]) / static_cast<float>(top) : 1.0f;
            else if (dst.ChannelBits == 16) ch.U[c] = top ? static_cast<uint32_t>(uint64_t(channels[c]) * 65535u / top) : 65535;
            else ch.U[c] = top ? ConvertWidth(channels[c], widths[c], 8) : 255;
        }
        return WriteChannelDest(dst, d, ch, dst.FloatFlag != 0);
    }
    uint32_t destAlphaMax = dst.AlphaWidth ? MaxOfWidth(dst.AlphaWidth) : 0;
    uint32_t alpha;
    // The order sets which source of alpha wins: the colour key, then the alpha image, then opaque
    // for a source without alpha. Only after these is the source's own alpha scaled to the
    // destination.
    if (job.TransparentInForce) {
        alpha = (r == state.KeyR && g == state.KeyG && b == state.KeyB) ? 0 : destAlphaMax;
    } else if (job.AlphaInUse) {
        const COLOR_FORMAT &af = job.AlphaFormat;
        uint32_t av = IsPalette(af) ? PaletteEntryValue(af, *alphaAt) : ReadValue(alphaAt, af.BytesPerPixel);
        // Alpha comes from the alpha image's red channel, so a grey picture can serve as the mask.
        // For a palette image the entry's red is used.
        alpha = ConvertWidth((av & af.RedMask) >> af.RedShift, af.RedWidth, dst.AlphaWidth);
    } else if (!HasAlpha(vf)) {
        alpha = destAlphaMax;
    } else if (!dst.AlphaWidth) {
        alpha = 0;
    } else {
        alpha = ConvertWidth(a, vf.AlphaWidth, dst.AlphaWidth);
    }
    // Replaces whatever alpha was chosen above. Red is taken at its source width and masked
    // without scaling, so 8-bit red passes unchanged into 8-bit alpha.
    if (job.AlphaFromRed) alpha = r & destAlphaMax;
    if (IsPalette(dst)) {
        // Palette dests get the nearest entry, as for masked sources.
        int r8 = job.ColorToBlack ? 0 : static_cast<int>(ConvertWidth(r, vf.RedWidth, 8));
        int g8 = job.ColorToBlack ? 0 : static_cast<int>(ConvertWidth(g, vf.GreenWidth, 8));
        int b8 = job.ColorToBlack ? 0 : static_cast<int>(ConvertWidth(b, vf.BlueWidth, 8));
        *d = static_cast<uint8_t>(PackColorFormatPixel(&dst, r8, g8, b8, 0));
        return;
    }
    r = ConvertWidth(r, vf.RedWidth, dst.RedWidth);
    g = ConvertWidth(g, vf.GreenWidth, dst.GreenWidth);
    b = ConvertWidth(b, vf.BlueWidth, dst.BlueWidth);
    // Comes after alpha has been settled, so a pixel can turn black and still carry alpha taken
    // from its red channel.
    if (job.ColorToBlack) r = g = b = 0;
    uint32_t out = (alpha << dst.AlphaShift) | (b << dst.BlueShift) | (g << dst.GreenShift) | (r << dst.RedShift);
    // Sets the destination's SpareMask bits in 2 and 4 byte pixels; 1 and 3 byte pixels are
    // written without them.
    if (dst.BytesPerPixel == 2 || dst.BytesPerPixel == 4) out |= dst.SpareMask;
    WriteValue(d, dst.BytesPerPixel, out);
}

// Prepares what is the same for all pixels, the ARGB layout and the split key, and then walks
// source, destination and alpha rows in step.
void ConvertGeneral(const CONVERT_JOB &job) {
    GENERAL_STATE state = {};
    InitArgb8ColorFormat(&state.Argb);
    if (job.TransparentInForce) {
        const COLOR_FORMAT &src = job.SrcFormat;
        uint32_t key = job.TransparentColor;
        // The key is packed into the source's layout and split again, so it is compared at the
        // same channel widths as the pixels. For a palette source the packed result is an index,
        // and the key becomes that entry's colour.
        uint32_t packed = PackColorFormatPixel(&src, (key >> 16) & 0xFF, (key >> 8) & 0xFF, key & 0xFF, 255);
        uint32_t keyValue = IsPalette(src) ? PaletteEntryValue(src, static_cast<int>(packed)) : packed;
        uint32_t unusedAlpha;
        SplitMasked(src, keyValue, &state.KeyR, &state.KeyG, &state.KeyB, &unusedAlpha);
    }
    int srcBytes = job.SrcFormat.BytesPerPixel, destBytes = job.DestFormat.BytesPerPixel;
    int alphaBytes = job.AlphaFormat.BytesPerPixel;
    for (int y = 0; y < job.Height; y++) {
        const uint8_t *s = SrcRow(job, y);
        uint8_t *d = DestRow(job, y);
        // Stays null when the alpha image is not in use, so the loop neither advances it nor
        // depends on its format.
        const uint8_t *a = job.AlphaInUse ? job.Alpha + static_cast<intptr_t>(y) * job.AlphaPitch : nullptr;
        for (int x = 0; x < job.Width; x++) {
            ConvertOnePixelGeneral(job, state, s, d, a);
            s += srcBytes;
            d += destBytes;
            if (a) a += alphaBytes;
        }
    }
}

// Two masked formats could also compare equal here, but the only caller has already found a float
// or 16-bit channel format on one side, and equality then makes both sides channel formats.
bool SameChannelLayout(const COLOR_FORMAT &a, const COLOR_FORMAT &b) {
    return a.ChannelCount == b.ChannelCount && a.ChannelBits == b.ChannelBits && a.FloatFlag == b.FloatFlag &&
           a.BytesPerPixel == b.BytesPerPixel;
}

}  // namespace

// Fills in one job, settles which alpha rule applies, and picks a row copy, a direct routine or
// the general one. Returns -1 for an empty or inverted rectangle, the largest index after a plain
// palette copy, and 0 otherwise. Nothing is clipped, so the rectangle must lie inside the source
// and fit the destination at destX, destY.
int ConvertColorFormatRectI(void *destPixels, int destPitch, const COLOR_FORMAT *destFormat, const void *srcPixels,
                            int srcPitch, const COLOR_FORMAT *srcFormat, const void *alphaPixels, int alphaPitch,
                            const COLOR_FORMAT *alphaFormat, int destX, int destY, const IMAGE_RECT_I &rect,
                            const CONVERT_OPTIONS &options) {
    int width = rect.x2 - rect.x1, height = rect.y2 - rect.y1;
    if (width <= 0 || height <= 0) return -1;
    CONVERT_JOB job = {};
    job.DestFormat = *destFormat;
    job.SrcFormat = *srcFormat;
    if (alphaFormat) job.AlphaFormat = *alphaFormat;
    job.Width = width;
    job.Height = height;
    job.DestPitch = destPitch;
    job.SrcPitch = srcPitch;
    job.AlphaPitch = alphaPitch;
    job.Dest = static_cast<uint8_t *>(destPixels) + static_cast<intptr_t>(destY) * destPitch +
               static_cast<intptr_t>(destX) * job.DestFormat.BytesPerPixel;
    job.Src = static_cast<const uint8_t *>(srcPixels) + static_cast<intptr_t>(rect.y1) * srcPitch +
              static_cast<intptr_t>(rect.x1) * job.SrcFormat.BytesPerPixel;
    job.AlphaPassed = alphaPixels != nullptr && alphaFormat != nullptr;
    // The alpha image is addressed with the source rectangle, so it has to line up with the source
    // picture pixel for pixel.
    if (job.AlphaPassed)
        job.Alpha = static_cast<const uint8_t *>(alphaPixels) + static_cast<intptr_t>(rect.y1) * alphaPitch +
                    static_cast<intptr_t>(rect.x1) * job.AlphaFormat.BytesPerPixel;
    const COLOR_FORMAT &s = job.SrcFormat, &d = job.DestFormat;
    bool wideChannels = IsFloatFormat(s) || IsFloatFormat(d) || Is16BitChannels(s) || Is16BitChannels(d);
    // Alpha has to be supplied only when the destination holds it and the source does not: 5:6:5
    // to ARGB qualifies, ARGB to ABGR does not.
    bool alphaWanted = HasAlpha(d) && !HasAlpha(s) && !wideChannels;
    job.ColorToBlack = options.ColorToBlack != 0;
    job.AlphaFromRed = options.AlphaFromRed != 0;
    job.RemapPalette = options.RemapPalette != 0;
    job.TransparentColor = options.TransparentColor & 0x00FFFFFFu;
    job.AlphaInUse = job.AlphaPassed && alphaWanted;
    // A passed alpha image or AlphaFromRed switches the key off, which gives each of them priority
    // over it.
    job.TransparentInForce = options.UseTransparentColor && alphaWanted && !job.AlphaPassed && !job.AlphaFromRed;

    // Float and 16-bit formats bypass the direct routines, which are written for masked, palette
    // and 8-bit channel pixels. An identical layout is copied row by row, so the values survive
    // bit for bit.
    if (wideChannels) {
        bool copyable = SameChannelLayout(s, d) && !job.AlphaInUse && !job.ColorToBlack && !job.AlphaFromRed;
        if (copyable) CopyRows(job);
        else ConvertGeneral(job);
        return 0;
    }
    int result = 0;
    if (!RunDirectRoutine(job, &result)) ConvertGeneral(job);
    return result;
}

int ConvertColorFormatRect(void *destPixels, int destPitch, const COLOR_FORMAT *destFormat, const void *srcPixels,
                           int srcPitch, const COLOR_FORMAT *srcFormat, const void *alphaPixels, int alphaPitch,
                           const COLOR_FORMAT *alphaFormat, int destX, int destY, const struct tagRECT *srcRect,
                           int reserved1, int useTransparentColor, uint32_t transparentColor, int reserved4,
                           int colorToBlack, int alphaFromRed, int reserved7, int remapPalette) {
    // The alpha image and its format may be null; if either one is, the conversion runs without an
    // alpha image.
    if (!srcRect || !destPixels || !srcPixels || !destFormat || !srcFormat) return -1;
    IMAGE_RECT_I rect = {srcRect->left, srcRect->top, srcRect->right, srcRect->bottom};
    // The braces fill the options by position, so this order must follow the field order of
    // CONVERT_OPTIONS.
    CONVERT_OPTIONS options = {reserved1,    useTransparentColor, transparentColor, reserved4,
                               colorToBlack, alphaFromRed,        reserved7,        remapPalette};
    return ConvertColorFormatRectI(destPixels, destPitch, destFormat, srcPixels, srcPitch, srcFormat, alphaPixels,
                                   alphaPitch, alphaFormat, destX, destY, rect, options);
}

float ConvertHalfToFloat(uint16_t half) {
    // Without this test, zero would come out as 2^-15, because the exponent below is adjusted even
    // when it is 0.
    if (half == 0) return 0.0f;
    uint32_t sign = static_cast<uint32_t>(half >> 15) << 31;
    // Half exponents are biased by 15 and float exponents by 127, hence the 112. For 0x3C00, 15 +
    // 112 = 127 with an empty mantissa gives 1.0.
    uint32_t exponent = ((half >> 10) & 0x1Fu) + 112u;
    uint32_t bits = sign | (exponent << 23) | (static_cast<uint32_t>(half & 0x3FF) << 13);
    float value;
    std::memcpy(&value, &bits, 4);
    return value;
}

// Reverses ConvertHalfToFloat by taking 112 off the exponent and cutting the mantissa to its top
// 10 bits without rounding. For 0.5 the exponent 126 becomes 14, which gives 0x3800.
uint16_t ConvertFloatToHalf(float value) {
    uint32_t bits;
    std::memcpy(&bits, &value, 4);
    if (bits == 0) return 0;
    int exponent = static_cast<int>((bits >> 23) & 0xFF) - 112;
    // Magnitudes below 2^-15 have no exponent left in five bits and become 0.
    if (exponent < 0) return 0;
    // Keeps a large exponent from running into the sign bit; the mantissa bits are still taken
    // from the value.
    if (exponent > 31) exponent = 31;
    return static_cast<uint16_t>(((bits >> 31) << 15) | (static_cast<uint32_t>(exponent) << 10) | ((bits >> 13) & 0x3FF));
}

}  // namespace Ruvio
