// The glyph cache: fixed square cells in a texture (hardware devices) or in plain memory, filled
// on demand from the platform's bitmaps or from font data, reused in ring order.
#include "RvFontInternal.h"
#include "RvGraphics.h"
#include "RvLog.h"
#include "RvMemory.h"

#include <cstring>

namespace Ruvio {

namespace {

// Turns code points into glyph bitmaps kept in equal cells and tracks which code occupies which
// cell. A lookup that misses renders into the slot at NextSlot through font data or the platform;
// RenderGlyphIntoCache then unlinks the slot's old code, clips and converts the bitmap, writes the
// cell and registers the new code. Texture caches are drawn in CacheImage first, and the changed
// rectangle goes to the graph when the batch ends. CodeIndex, LargeCodes and GlyphSlots point at
// one another, so they have to change together. SetupGlyphCache must have run before glyphs are
// requested.
const int CODE_BUFFER_UNITS = 1024;
// Shared by calls of DecodeTextToCodePoints with up to 1024 units, so two such calls must not
// overlap.
unsigned collectedStatic[CODE_BUFFER_UNITS];

// A bitmap as the writers read it: kind, pixels, row bytes and its (clipped) size.
struct GLYPH_SOURCE {
    int Kind;
    const uint8_t *Bits;
    unsigned Pitch;
    // Counted in finished glyph pixels. For the oversampled kinds, Bits and Pitch still describe
    // the larger bitmap until ConvertCoverage has replaced them.
    int Width;
    int Height;
};

// The ink value of one source pixel: 0 or 1 for the ink kinds, the level for the level kinds.
int SourceLevel(const GLYPH_SOURCE &src, int x, int y) {
    const uint8_t *row = src.Bits + (size_t)y * src.Pitch;
    switch (src.Kind) {
    // The leftmost pixel is the highest bit: x = 10 reads byte 1 shifted right by 5.
    case GLYPH_SOURCE_1BIT: return (row[x >> 3] >> (7 - (x & 7))) & 1;
    case GLYPH_SOURCE_BYTE_INK: return row[x] != 0 ? 1 : 0;
    default: return row[x];
    }
}

// Rounds towards minus infinity where plain division rounds towards zero: -5 by 4 gives -2, not
// -1. Glyph offsets can be negative, and they would otherwise shift by a pixel.
int FloorDiv(int value, int divisor) {
    int q = value / divisor;
    return (value % divisor != 0 && (value < 0) != (divisor < 0)) ? q - 1 : q;
}

// Meant for a value of 0 or more and a positive divisor: 13 by 4 gives 4.
int CeilDiv(int value, int divisor) { return (value + divisor - 1) / divisor; }

// Averages a 4x or 8x 1-bit rendering into the work buffer, rows aligned to the cell top.
void AverageOversampled(const FONT_RECORD *font, const uint8_t *bits, unsigned pitch, int g, int r,
                        unsigned srcHeight, GLYPH_SOURCE *out) {
    // A 32-bit texture cache takes levels 0 to 64, the others 0 to 16. Both follow from counting
    // the set bits in the g by g block behind one output pixel.
    int level65 = font->TextureCacheFlag && font->CacheBits == 32;
    for (int oy = 0; oy < out->Height; ++oy) {
        for (int ox = 0; ox < out->Width; ++ox) {
            int sum = 0;
            // At 4x a source byte covers two output pixels, at 8x exactly one.
            unsigned byteIndex = g == 4 ? (unsigned)ox >> 1 : (unsigned)ox;
            for (int k = 0; k < g; ++k) {
                // The bitmap starts r rows below the cell's pixel grid. With g = 4 and r = 1,
                // output row 0 takes source rows -1 to 2, and the missing row -1 counts as empty.
                int sy = oy * g - r + k;
                if (sy < 0 || sy >= (int)srcHeight || byteIndex >= pitch) continue;
                uint8_t b = bits[(size_t)sy * pitch + byteIndex];
                // Even output pixels use the high nibble, odd ones the low nibble.
                if (g == 4) b = (ox & 1) ? (b & 0x0F) : (b >> 4);
                sum += FontModule.BitCount[b];
            }
            // A 4x block has 16 bits, so its sum is multiplied by 4 for 65 levels. An 8x block has
            // 64 bits, so its sum is divided by 4 for 17 levels.
            int v = g == 4 ? (level65 ? sum * 4 : sum) : (level65 ? sum : sum / 4);
            font->WorkBuffer[oy * out->Width + ox] = (uint8_t)v;
        }
    }
    out->Kind = level65 ? GLYPH_SOURCE_LEVEL65 : GLYPH_SOURCE_LEVEL17;
    out->Bits = font->WorkBuffer;
    out->Pitch = (unsigned)out->Width;
}

// Maps every source byte through a table into the work buffer (4-bit sources by nibble).
void MapLevels(const FONT_RECORD *font, const GLYPH_SOURCE &in, const uint8_t *table, int nibbles,
               int shift, int outKind, GLYPH_SOURCE *out) {
    // Without a table the value is shifted instead: level 64 shifted by 2 gives 16.
    for (int y = 0; y < in.Height; ++y) {
        const uint8_t *row = in.Bits + (size_t)y * in.Pitch;
        for (int x = 0; x < in.Width; ++x) {
            int v = nibbles ? ((x & 1) ? row[x >> 1] & 0x0F : row[x >> 1] >> 4) : row[x];
            font->WorkBuffer[y * in.Width + x] = table ? table[v] : (uint8_t)(v >> shift);
        }
    }
    *out = in;
    // The output fields change after the loop because callers pass the same object as input and
    // output.
    out->Kind = outKind;
    out->Bits = font->WorkBuffer;
    out->Pitch = (unsigned)in.Width;
}

// Step 5: the bitmap in the kind the cache's writers take.
int ConvertCoverage(const FONT_RECORD *font, GLYPH_SOURCE *src, int g, int r, unsigned srcHeight) {
    // Ink kinds pass unchanged. For a texture cache, 4-bit sources become 65 levels while 65 and
    // 256 level sources stay as they are; a memory cache gets its grey sources as 17 levels.
    // Converted pixels lie in the font's single work buffer and last until the next conversion.
    int texture = font->TextureCacheFlag;
    switch (src->Kind) {
    case GLYPH_SOURCE_1BIT_4X:
    case GLYPH_SOURCE_1BIT_8X:
        AverageOversampled(font, src->Bits, src->Pitch, g, r, srcHeight, src);
        return 0;
    // Oversampling by 16 has no conversion, so the glyph fails.
    case GLYPH_SOURCE_1BIT_16X: return -1;
    case GLYPH_SOURCE_4BIT:
        MapLevels(font, *src, texture ? FontModule.Nibble65 : FontModule.Nibble17, 1, 0,
                  texture ? GLYPH_SOURCE_LEVEL65 : GLYPH_SOURCE_LEVEL17, src);
        return 0;
    case GLYPH_SOURCE_LEVEL65:
        if (!texture) MapLevels(font, *src, nullptr, 0, 2, GLYPH_SOURCE_LEVEL17, src);
        return 0;
    case GLYPH_SOURCE_LEVEL256:
        if (!texture) MapLevels(font, *src, FontModule.Byte17, 0, 0, GLYPH_SOURCE_LEVEL17, src);
        return 0;
    default: return 0;
    }
}

// ---- texture cache pixels

uint8_t *CachePixel(const FONT_RECORD *font, int x, int y) {
    // Addresses the system memory image, not the texture. The edge half is reached by adding
    // CacheWidth to x.
    const IMAGE_BUFFER &img = font->CacheImage;
    return static_cast<uint8_t *>(img.Pixels) + (size_t)y * img.Pitch + (size_t)x * img.Format.BytesPerPixel;
}

uint32_t WhiteBits(const FONT_RECORD *font) {
    const COLOR_FORMAT &f = font->CacheImage.Format;
    return f.RedMask | f.GreenMask | f.BlueMask;
}

// Colour stays white and the glyph's shape lives in alpha. Two-byte formats know just on and off;
// four-byte formats take alpha 0 to 255.
void PutCachePixel(const FONT_RECORD *font, int x, int y, int alpha) {
    const COLOR_FORMAT &f = font->CacheImage.Format;
    uint8_t *p = CachePixel(font, x, y);
    if (f.BytesPerPixel == 2)
        *reinterpret_cast<uint16_t *>(p) = (uint16_t)(WhiteBits(font) | (alpha ? f.AlphaMask : 0));
    else
        *reinterpret_cast<uint32_t *>(p) = WhiteBits(font) | ((uint32_t)alpha << f.AlphaShift);
}

// Clears the cell in both halves of an edge font. Edge fonts are zeroed because WriteTextureEdge
// uses alpha as its scratch area and reads it back; other fonts get transparent white.
void ClearCacheCell(const FONT_RECORD *font, int x, int y, int zero) {
    int cell = font->Metrics.CellSize;
    int halves = FontHasEdge(font) ? 2 : 1;
    for (int half = 0; half < halves; ++half)
        for (int row = 0; row < cell; ++row)
            for (int col = 0; col < cell; ++col) {
                int px = x + col + half * font->CacheWidth;
                if (zero) std::memset(CachePixel(font, px, y + row), 0, font->CacheImage.Format.BytesPerPixel);
                else PutCachePixel(font, px, y + row, 0);
            }
}

// The outline kernel of edge size s: offsets around an ink pixel.
const char *const EDGE_MASK_2[] = {".XXX.", "XXXXX", "XXXXX", "XXXXX", ".XXX."};
// Rows run from dy = -3 to 3 and columns from dx = -3 to 3, with the ink pixel in the centre.
const char *const EDGE_MASK_3[] = {"...X...", ".XXXXX.", ".XXXXX.", "XXXXXXX",
                                   ".XXXXX.", ".XXXXX.", "...X..."};
const char *const EDGE_MASK_4[] = {"..XXXXX..", ".XXXXXXX.", "XXXXXXXXX", "XXXXXXXXX", "XXXXXXXXX",
                                   "XXXXXXXXX", "XXXXXXXXX", ".XXXXXXX.", "..XXXXX.."};

// Offsets must lie within -s to s. Size 1 leaves out the centre and uses four or eight neighbours;
// sizes 2 to 4 use the masks, and a larger size takes the full square. For s = 2, the offset (-2,
// -2) reads mask[0][0], a dot, and is outside, while (2, 0) is inside.
int InKernel(int s, int dx, int dy, int fourNeighbours) {
    if (s == 1) return fourNeighbours ? (dx == 0) != (dy == 0) : !(dx == 0 && dy == 0);
    const char *const *mask = s == 2 ? EDGE_MASK_2 : s == 3 ? EDGE_MASK_3 : s == 4 ? EDGE_MASK_4 : nullptr;
    if (mask == nullptr) return 1;
    return mask[dy + s][dx + s] == 'X';
}

// Visits every kernel position around (x, y).
template <typename Visit>
void ForKernel(int s, int fourNeighbours, Visit visit) {
    for (int dy = -s; dy <= s; ++dy)
        for (int dx = -s; dx <= s; ++dx)
            if (InKernel(s, dx, dy, fourNeighbours)) visit(dx, dy);
}

int WriteTextureNoEdge(const FONT_RECORD *font, const GLYPH_SOURCE &src, int x, int y) {
    int bits = font->CacheBits;
    int inkKinds = src.Kind == GLYPH_SOURCE_1BIT || src.Kind == GLYPH_SOURCE_BYTE_INK;
    // A 16-bit cache stores on or off, so it accepts ink kinds; a 32-bit cache needs real levels.
    // Other pairings fail the glyph.
    if (bits == 16 && !inkKinds) return -1;
    if (bits == 32 && src.Kind != GLYPH_SOURCE_LEVEL65 && src.Kind != GLYPH_SOURCE_LEVEL256) return -1;
    for (int gy = 0; gy < src.Height; ++gy)
        for (int gx = 0; gx < src.Width; ++gx) {
            int v = SourceLevel(src, gx, gy);
            // The clamp keeps the read inside the 65-entry table. Level 32 becomes alpha 127,
            // while 256-level values already are alpha.
            int alpha = bits == 16 ? v : src.Kind == GLYPH_SOURCE_LEVEL65 ? FontModule.Alpha65[v > 64 ? 64 : v] : v;
            PutCachePixel(font, x + gx, y + gy, alpha);
        }
    return 0;
}

// Writes the glyph body into the left half and its outline into the right half at the same cell
// position. The body is inset by s, which leaves room for the outline on each side.
int WriteTextureEdge(const FONT_RECORD *font, const GLYPH_SOURCE &src, int x, int y, int s) {
    int bits = font->CacheBits;
    int edgeX = font->CacheWidth;
    int areaW = src.Width + 2 * s, areaH = src.Height + 2 * s;
    if (bits == 16) {
        if (src.Kind != GLYPH_SOURCE_1BIT && src.Kind != GLYPH_SOURCE_BYTE_INK) return -1;
        // Marks first: alpha bits in the body half and the edge half; then the final pixels.
        for (int gy = 0; gy < src.Height; ++gy)
            for (int gx = 0; gx < src.Width; ++gx) {
                if (!SourceLevel(src, gx, gy)) continue;
                PutCachePixel(font, x + s + gx, y + s + gy, 1);
                ForKernel(s, 0, [&](int dx, int dy) {
                    PutCachePixel(font, edgeX + x + s + gx + dx, y + s + gy + dy, 1);
                });
            }
        const uint16_t alphaMask = (uint16_t)font->CacheImage.Format.AlphaMask;
        for (int ay = 0; ay < areaH; ++ay)
            for (int ax = 0; ax < areaW; ++ax) {
                // Both marks are read before either pixel is rewritten. The body wins: an outline
                // pixel remains where the kernel marked it and no ink covers it.
                int body = (*reinterpret_cast<uint16_t *>(CachePixel(font, x + ax, y + ay)) & alphaMask) != 0;
                int marked = (*reinterpret_cast<uint16_t *>(CachePixel(font, edgeX + x + ax, y + ay)) & alphaMask) != 0;
                PutCachePixel(font, x + ax, y + ay, body);
                PutCachePixel(font, edgeX + x + ax, y + ay, !body && marked);
            }
        return 0;
    }
    int level65 = src.Kind == GLYPH_SOURCE_LEVEL65;
    if (!level65 && src.Kind != GLYPH_SOURCE_LEVEL256) return -1;
    // Levels are kept in the alpha bytes until the final pass.
    int shift = font->CacheImage.Format.AlphaShift;
    auto levelAt = [&](int px, int py) -> uint32_t {
        return *reinterpret_cast<uint32_t *>(CachePixel(font, px, py)) >> shift & 0xFF;
    };
    // Overwrites the whole pixel, colour bits included. The final pass restores white and covers
    // the full area the kernel can reach.
    auto setLevel = [&](int px, int py, uint32_t v) {
        *reinterpret_cast<uint32_t *>(CachePixel(font, px, py)) = v << shift;
    };
    for (int gy = 0; gy < src.Height; ++gy)
        for (int gx = 0; gx < src.Width; ++gx) {
            int v = SourceLevel(src, gx, gy);
            if (v == 0) continue;
            setLevel(x + s + gx, y + s + gy, (uint32_t)v);
            ForKernel(s, 0, [&](int dx, int dy) {
                int px = edgeX + x + s + gx + dx, py = y + s + gy + dy;
                uint32_t e = levelAt(px, py);
                // Adds coverage to what is still uncovered, so overlapping ink approaches the
                // maximum without passing it. In 65 levels, e = 32 and v = 32 give 32 + 32 * 32 /
                // 64 = 48.
                e = level65 ? e + (64 - e) * v / 64 : e + (255 - e) * v / 256;
                setLevel(px, py, e);
            });
        }
    for (int ay = 0; ay < areaH; ++ay)
        for (int ax = 0; ax < areaW; ++ax) {
            uint32_t b = levelAt(x + ax, y + ay), e = levelAt(edgeX + x + ax, y + ay);
            if (level65) {
                // A fully covered body pixel hides its outline; a partly covered one keeps the
                // outline beneath it so the antialiased rim blends into the edge.
                if (b >= 64) {
                    PutCachePixel(font, x + ax, y + ay, 255);
                    PutCachePixel(font, edgeX + x + ax, y + ay, 0);
                } else {
                    PutCachePixel(font, x + ax, y + ay, FontModule.Alpha65[b]);
                    PutCachePixel(font, edgeX + x + ax, y + ay, FontModule.Alpha65[e > 64 ? 64 : e]);
                }
            } else {
                PutCachePixel(font, x + ax, y + ay, (int)b);
                PutCachePixel(font, edgeX + x + ax, y + ay, (int)e);
            }
        }
    return 0;
}

// Memory cache cells are stacked in a single column, so y alone finds a cell and x starts at 0.
uint8_t *MemoryRow(const FONT_RECORD *font, int y) {
    return font->MemoryCachePixels + (size_t)y * font->MemoryCacheRowBytes;
}

int WriteMemoryNoEdge(const FONT_RECORD *font, const GLYPH_SOURCE &src, int y) {
    if (font->FontType == 0) {
        if (src.Kind != GLYPH_SOURCE_1BIT && src.Kind != GLYPH_SOURCE_BYTE_INK) return -1;
        for (int gy = 0; gy < src.Height; ++gy) {
            uint8_t *row = MemoryRow(font, y + gy);
            if (src.Kind == GLYPH_SOURCE_1BIT) {
                // One-bit rows are copied as whole bytes: a width of 10 takes 2. The cap keeps the
                // copy inside the cache row.
                int bytes = (src.Width + 7) / 8;
                if (bytes > font->MemoryCacheRowBytes) bytes = font->MemoryCacheRowBytes;
                std::memcpy(row, src.Bits + (size_t)gy * src.Pitch, bytes);
                continue;
            }
            // Bits are added with OR, which relies on RenderGlyphIntoCache having cleared the
            // cell.
            for (int gx = 0; gx < src.Width; ++gx)
                if (SourceLevel(src, gx, gy)) row[gx >> 3] |= (uint8_t)(0x80 >> (gx & 7));
        }
        return 0;
    }
    if (src.Kind != GLYPH_SOURCE_LEVEL17 || FontHasEdge(font)) return -1;
    for (int gy = 0; gy < src.Height; ++gy) {
        uint8_t *row = MemoryRow(font, y + gy);
        for (int gx = 0; gx < src.Width; ++gx) {
            int v = SourceLevel(src, gx, gy);
            // Levels 1 to 16 are stored as 0 to 15, so 16 becomes 15, and both 1 and 0 become 0.
            row[gx] = (uint8_t)(v > 0 ? (v > 16 ? 15 : v - 1) : 0);
        }
    }
    return 0;
}

// Type 1 stores a byte per pixel, 1 for body and 2 for outline. The other edge types pack both
// levels in one byte, the body in the low nibble and the outline in the high one. Unlike the
// texture writer, size 1 uses four neighbours.
int WriteMemoryEdge(const FONT_RECORD *font, const GLYPH_SOURCE &src, int y, int s) {
    int ink = src.Kind == GLYPH_SOURCE_1BIT || src.Kind == GLYPH_SOURCE_BYTE_INK;
    if (font->FontType == 1 ? !ink : src.Kind != GLYPH_SOURCE_LEVEL17) return -1;
    for (int gy = 0; gy < src.Height; ++gy)
        for (int gx = 0; gx < src.Width; ++gx) {
            int v = SourceLevel(src, gx, gy);
            if (v == 0) continue;
            // The glyph was clipped to the cell less s on both sides, so px + dx and py + dy stay
            // inside the cell.
            int px = s + gx, py = y + s + gy;
            if (font->FontType == 1) {
                MemoryRow(font, py)[px] = 1;
                ForKernel(s, 1, [&](int dx, int dy) {
                    uint8_t &p = MemoryRow(font, py + dy)[px + dx];
                    // Body pixels keep their 1, whichever order the ink pixels are visited in.
                    if (p != 1) p = 2;
                });
                continue;
            }
            int level = (v > 16 ? 16 : v) - 1;
            MemoryRow(font, py)[px] |= (uint8_t)level;
            ForKernel(s, 1, [&](int dx, int dy) {
                uint8_t &p = MemoryRow(font, py + dy)[px + dx];
                // Keeps the strongest outline level reaching this pixel and leaves the body nibble
                // alone: level 15 over a byte 0x37 gives 0xF7.
                if ((p >> 4) < level) p = (uint8_t)((level << 4) | (p & 0x0F));
            });
        }
    return 0;
}

// Makes the slot's old code forget it. Without this, a lookup of the old code would return the
// glyph drawn over it.
void UnlinkSlot(FONT_RECORD *font, FONT_GLYPH_ENTRY *slot) {
    if (!slot->InUse) return;
    if (slot->IndexLink != nullptr) {
        slot->IndexLink->Cached = 0;
        slot->IndexLink->Slot = nullptr;
        slot->IndexLink = nullptr;
    } else {
        // Codes above 0xFFFF have no index link, so the slot is searched in the list and the gap
        // closed, keeping the order of registration.
        for (int i = 0; i < font->LargeCodeCount; ++i) {
            if (font->LargeCodes[i] != slot) continue;
            std::memmove(&font->LargeCodes[i], &font->LargeCodes[i + 1],
                         (font->LargeCodeCount - i - 1) * sizeof(font->LargeCodes[0]));
            font->LargeCodeCount--;
            break;
        }
    }
    slot->InUse = 0;
}

// Links code and slot in both directions. The slot must be unlinked first, and its CodePoint must
// be set, since large codes are found by comparing it.
void RegisterSlot(FONT_RECORD *font, FONT_GLYPH_ENTRY *slot, unsigned code) {
    if (code > 0xFFFF) {
        // A full list drops its oldest entry. That slot is marked unused, so a later UnlinkSlot on
        // it has nothing to undo.
        if (font->LargeCodeCount >= FONT_LARGE_CODE_MAX) {
            font->LargeCodes[0]->InUse = 0;
            std::memmove(&font->LargeCodes[0], &font->LargeCodes[1],
                         (FONT_LARGE_CODE_MAX - 1) * sizeof(font->LargeCodes[0]));
            font->LargeCodeCount--;
        }
        font->LargeCodes[font->LargeCodeCount++] = slot;
        slot->IndexLink = nullptr;
    } else {
        font->CodeIndex[code].Cached = 1;
        font->CodeIndex[code].Slot = slot;
        slot->IndexLink = &font->CodeIndex[code];
    }
    slot->InUse = 1;
    slot->ImageFlag = 0;
}

// Codes up to 0xFFFF are found directly by index, larger ones by a walk through the short list.
FONT_GLYPH_ENTRY *FindCachedGlyph(FONT_RECORD *font, unsigned code) {
    if (code > 0xFFFF) {
        for (int i = 0; i < font->LargeCodeCount; ++i)
            if (font->LargeCodes[i]->CodePoint == code) return font->LargeCodes[i];
        return nullptr;
    }
    return font->CodeIndex[code].Cached ? font->CodeIndex[code].Slot : nullptr;
}

// Renders one code point into the slot at the ring position; the ring moves on success.
int RenderIntoNextSlot(FONT_RECORD *font, unsigned code, int recordTransfer) {
    // The ring overwrites the oldest slot regardless of how recently its glyph was used.
    FONT_GLYPH_ENTRY *slot = &font->GlyphSlots[font->NextSlot];
    int result;
    if (font->FontDataFlag) {
        const uint8_t *entry = FindFontDataGlyph(font, code);
        if (entry == nullptr) return -1;
        result = RenderFontDataGlyph(font, slot, entry, recordTransfer);
    } else {
        result = WinRenderGlyph(font, slot, code, recordTransfer);
    }
    if (result != 0) return -1;
    // The ring moves after success alone, so a failed slot is the next one tried. With 20 slots,
    // 19 wraps to 0.
    font->NextSlot = font->NextSlot + 1 >= font->SlotCount ? 0 : font->NextSlot + 1;
    return 0;
}

// Refuses a texture cache while the device is unusable. EndRendering belongs to a successful call
// and must not follow a failed one.
int BeginRendering(FONT_RECORD *font) {
    if (font->TextureCacheFlag && !HwIsDeviceValid()) return -1;
    if (!font->FontDataFlag) WinBeginGlyphRendering(font);
    return 0;
}

void EndRendering(FONT_RECORD *font) {
    // One flush serves the whole batch, so many new glyphs share a transfer.
    FlushGlyphCache(font);
    if (!font->FontDataFlag) WinEndGlyphRendering(font);
}

int LogCacheTooLarge() {
    LogTextUtf16(L"フォントのサイズが大きすぎて文字キャッシュを作成できません\n");
    return -1;
}

}  // namespace

// The texture grows until it covers about 85 % of the screen or holds enough cells.
int ChooseGlyphTextureGeometry(const FONT_CREATE_PARAMS *params, FONT_RECORD *font) {
    int cell = font->Metrics.CellSize;
    int maxSize = TextureDeviceCaps.MaxTextureSize > 0 ? TextureDeviceCaps.MaxTextureSize : 2048;
    int halves = FontHasEdge(font) ? 2 : 1;
    // An edge font needs body and outline side by side, so even one cell takes twice its width.
    if (cell * halves > maxSize) return LogCacheTooLarge();
    int w = 8, h = 8;
    // Computed in long long so that multiplying by 85 does not overflow on a large screen.
    long long screenArea = (long long)CurrentDrawState.ScreenWidth * CurrentDrawState.ScreenHeight * 85 / 100;
    auto fits = [&]() {
        long long n = (long long)(w / cell) * (h / cell);
        return n >= FONT_GLYPH_SLOTS ? FONT_GLYPH_SLOTS : (int)n;
    };
    int n = fits();
    while (n < FONT_GLYPH_SLOTS) {
        // A requested slot count alone decides when it is given. Otherwise the texture grows until
        // it passes the screen share and holds at least 10 cells.
        int grow = params->GlyphSlotCount > 0 ? n < params->GlyphSlotCount
                                             : ((long long)w * h < screenArea || n < 10);
        if (!grow || (w * halves >= maxSize && h >= maxSize)) break;
        // Width doubles first, then height catches up. With a cell of 32 the sizes run 8x8, 16x8,
        // 16x16, 32x16, 32x32, and the last holds the first cell.
        if ((w > h || w * halves >= maxSize) && h < maxSize) h *= 2;
        else w *= 2;
        n = fits();
    }
    if (n <= 0) return LogCacheTooLarge();
    font->CacheWidth = w;
    font->CacheHeight = h;
    font->SlotCount = n;
    // Slots are numbered down a column before moving right; ResetGlyphCache derives the cell
    // positions from this value.
    font->RowsPerColumn = h / cell;
    return 0;
}

namespace {

int SetupCacheImage(FONT_RECORD *font) {
    IMAGE_BUFFER &img = font->CacheImage;
    std::memset(&img, 0, sizeof(img));
    int antialiased = FontIsAntialiased(font) ? 1 : 0;
    const COLOR_FORMAT *format =
        GetGraphFormatColorData(antialiased, !antialiased, font->CacheBits != 16, 0);
    if (format == nullptr) return -1;
    img.Format = *format;
    // The image holds both halves: body cells from 0, outline cells from CacheWidth.
    img.Width = font->CacheWidth * (FontHasEdge(font) ? 2 : 1);
    img.Height = font->CacheHeight;
    img.Pitch = img.Format.BytesPerPixel * img.Width;
    img.Pixels = AllocTracked(img.Pitch * img.Height, RV_HERE);
    if (img.Pixels == nullptr) {
        LogTextUtf16(L"文字キャッシュ基本イメージ用のメモリの確保に失敗しました\n");
        return -1;
    }
    FillImageBuffer(&img, 255, 255, 255, 0);
    return 0;
}

int SetupMemoryCache(const FONT_CREATE_PARAMS *params, FONT_RECORD *font) {
    int cell = font->Metrics.CellSize;
    font->MemoryCacheBits = font->FontType == 0 ? 1 : 8;
    // Without a requested count the cell area decides: a cell of 32 gives 320 slots, one of 128
    // gives 20. A cell of 256 would give 5 and is raised to 20.
    int slots = params->GlyphSlotCount > 0 ? params->GlyphSlotCount : 327680 / (cell * cell);
    if (slots < 20) slots = 20;
    if (slots > FONT_GLYPH_SLOTS) slots = FONT_GLYPH_SLOTS;
    font->SlotCount = slots;
    // As many rows as slots puts the cells into one column, which MemoryRow depends on.
    font->RowsPerColumn = slots;
    font->CacheWidth = cell;
    font->CacheHeight = cell * slots;
    // Rounded up to whole bytes: a cell of 24 takes 3 bytes at 1 bit and 24 bytes at 8 bits.
    font->MemoryCacheRowBytes = (font->MemoryCacheBits * cell + 7) / 8;
    font->MemoryCachePixels = static_cast<uint8_t *>(
        AllocTrackedZeroed(font->MemoryCacheRowBytes * font->CacheHeight, RV_HERE));
    if (font->MemoryCachePixels == nullptr) {
        LogTextUtf16(L"フォントのキャッシュ用メモリの確保に失敗しました in CreateFontToHandle");
        return -1;
    }
    return 0;
}

unsigned DecodeCountedUnit(const uint16_t *text, int remaining, int *used) {
    unsigned unit = text[0];
    *used = 1;
    // A high surrogate takes the following unit with it: D83D DE00 gives 0x1F600. At the end of
    // the text nothing may be read beyond it, so it is returned alone.
    if (unit >= 0xD800 && unit <= 0xDBFF && remaining >= 2) {
        *used = 2;
        return (((unit & 0x3FF) << 10) | (text[1] & 0x3FF)) + 0x10000;
    }
    return unit;
}

}  // namespace

// The tables must exist before glyphs are rendered. Byte17 scales 0 to 255 down to 0 to 16: 128
// gives 8, and 255 alone gives 16.
void BuildGlyphLevelTables() {
    for (int v = 0; v < 256; ++v) {
        int bits = 0;
        for (int b = v; b; b >>= 1) bits += b & 1;
        FontModule.BitCount[v] = (uint8_t)bits;
        FontModule.Byte17[v] = (uint8_t)(16 * v / 255);
    }
    for (int v = 0; v < 16; ++v) {
        // Level 1 is left out because WriteMemoryNoEdge subtracts 1 again: nibble 7 becomes 8 and
        // is stored as 7.
        FontModule.Nibble17[v] = (uint8_t)(v == 0 ? 0 : v + 1);
        FontModule.Nibble65[v] = (uint8_t)(64 * v / 15);
    }
    FontModule.Alpha65[0] = 0;
    // Level 64 gives 255 and level 1 gives 3. Zero is set apart because the formula would yield
    // -1, which as a byte is 255.
    for (int v = 1; v <= 64; ++v) FontModule.Alpha65[v] = (uint8_t)(4 * v - 1);
}

// Fixes the cell size, then chooses texture or memory cache and allocates the buffers. On -1,
// whatever was allocated stays on the record for its delete callback. The platform metrics must
// already be in place.
int SetupGlyphCache(const FONT_CREATE_PARAMS *params, FONT_RECORD *font, int asyncThread) {
    int cell = font->Metrics.CellSize, line = font->Metrics.LineHeight;
    if (FontHasEdge(font)) {
        // Tested before the edge is added, so a huge edge size cannot overflow the sums below.
        if (font->EdgeSize > FONT_MAX_CELL_SIZE) return LogCacheTooLarge();
        cell += 2 * (int)font->EdgeSize;
        line += 2 * (int)font->EdgeSize;
    }
    // Cells round up to a multiple of 8 and lines to an even number: 33 becomes 40 and 19 becomes
    // 20. The cell is square, so a taller line then raises it.
    cell = (cell + 7) & ~7;
    line = (line + 1) & ~1;
    if (cell < line) cell = line;
    // A cell beyond this would not fit any cache texture and make the work buffers huge.
    if (cell > FONT_MAX_CELL_SIZE || cell <= 0) return LogCacheTooLarge();
    // Stored after the limit check and before the cache setup, which reads CellSize back from the
    // record.
    font->Metrics.CellSize = (uint16_t)cell;
    font->Metrics.LineHeight = (uint16_t)line;
    font->TextureCacheFlag = CurrentDrawState.Hardware && !params->MemoryCacheAlways ? 1 : 0;
    if (!font->PlatformData->TextOutMode)
        font->CacheBits = FontIsAntialiased(font) && font->TextureCacheFlag && !params->Texture16BitAlways ? 32 : 16;
    font->BlackTransparent = params->BlackTransparent;
    font->TransferPending = 0;
    std::memset(&font->PendingRect, 0, sizeof(font->PendingRect));
    if (font->TextureCacheFlag) {
        if (ChooseGlyphTextureGeometry(params, font) != 0) return -1;
        if (SetupCacheImage(font) != 0) return -1;
        // Marks the texture as missing; RestoreFontCacheTexture does nothing unless this is 1.
        font->CacheGraphPending = 1;
        if (RestoreFontCacheTexture(font, asyncThread) != 0) {
            LogTextUtf16(L"テクスチャ文字キャッシュの作成に失敗しました\n");
            // Without a texture the font falls back to the memory cache set up below instead of
            // failing.
            font->TextureCacheFlag = 0;
        }
    }
    if (!font->TextureCacheFlag && SetupMemoryCache(params, font) != 0) return -1;
    font->WorkBufferSize = (cell + 4) * (cell + 4);
    font->WorkBuffer = static_cast<uint8_t *>(AllocTracked(font->WorkBufferSize, RV_HERE));
    if (font->WorkBuffer == nullptr) {
        LogTextUtf16(L"フォントの作業用バッファの作成に失敗しました\n");
        return -1;
    }
    ResetGlyphCache(font);
    return 0;
}

// Creates the cache texture when it is marked missing and otherwise returns at once, so it can be
// called freely. The mark is raised at setup and through the flag registered with
// SetGraphLostFlag.
int RestoreFontCacheTexture(FONT_RECORD *font, int asyncThread) {
    if (font->CacheGraphPending != 1) return 0;
    font->CacheGraphPending = 0;
    GRAPH_CREATE_PARAMS settings;
    if (FontIsAntialiased(font)) InitGraphCreateParamsFixed(&settings, font->CacheBits, 1, 0);
    else InitGraphCreateParamsFixed(&settings, 16, 0, 1);
    if (font->CacheGraph >= 0) DeleteHandle(font->CacheGraph);
    if (font->EdgeGraph >= 0) DeleteHandle(font->EdgeGraph);
    // The old graph knew this flag's address, so the flag is cleared again once that graph has
    // been deleted.
    font->CacheGraphPending = 0;
    font->EdgeGraph = -1;
    font->CacheGraph = CreateBlankGraph(&settings, font->CacheImage.Width, font->CacheHeight, 0, 0,
                                        0, 0, asyncThread);
    if (font->CacheGraph < 0) {
        font->CacheGraph = -1;
        return -1;
    }
    if (FontHasEdge(font))
        font->EdgeGraph = CreateDerivedGraphEx(0, font->CacheWidth, 0.0f, 0, 0.0f, font->CacheWidth,
                                               0.0f, font->CacheHeight, 0.0f, font->CacheGraph,
                                               asyncThread);
    SetGraphLostFlag(font->CacheGraph, &font->CacheGraphPending);
    int w = 0, h = 0;
    // The texture can be larger than the graph, so the reciprocals come from its real size.
    QueryGraphTextureSize(font->CacheGraph, &w, &h);
    font->CacheTextureWidth = w;
    font->CacheTextureHeight = h;
    font->TextureWidthReciprocal = w > 0 ? 1.0f / (float)w : 0.0f;
    font->TextureHeightReciprocal = h > 0 ? 1.0f / (float)h : 0.0f;
    // The new texture is blank, so the old entries would point at empty cells; glyphs are rendered
    // again when asked for.
    ResetGlyphCache(font);
    return 0;
}

// Forgets the cached glyphs and numbers the slots anew. Index, slots and large code list are
// cleared together so that no pointer between them survives. Pixels are left, since a cell is
// cleared when a glyph is drawn into it.
int ResetGlyphCache(FONT_RECORD *font) {
    std::memset(font->CodeIndex, 0, sizeof(font->CodeIndex));
    std::memset(font->GlyphSlots, 0, sizeof(font->GlyphSlots));
    std::memset(font->LargeCodes, 0, sizeof(font->LargeCodes));
    font->LargeCodeCount = 0;
    int perColumn = font->RowsPerColumn > 0 ? font->RowsPerColumn : 1;
    for (int i = 0; i < font->SlotCount; ++i) {
        font->GlyphSlots[i].SlotNumber = i;
        // With 8 rows per column, slot 19 lands in column 2, row 3.
        font->GlyphSlots[i].CellColumn = i / perColumn;
        font->GlyphSlots[i].CellRow = i % perColumn;
    }
    // An end entry follows the last usable slot, so the array must hold one more than SlotCount.
    font->GlyphSlots[font->SlotCount].SlotNumber = -1;
    font->NextSlot = 0;
    return 0;
}

// Returns the cached glyph or renders it at once, texture transfer included. The entry stays valid
// until the ring comes round to its slot, so it should not be kept over further rendering.
FONT_GLYPH_ENTRY *GetFontGlyph(FONT_RECORD *font, unsigned codePoint, int logFailure) {
    FONT_GLYPH_ENTRY *hit = FindCachedGlyph(font, codePoint);
    if (hit != nullptr) return hit;
    FONT_GLYPH_ENTRY *result = nullptr;
    if (BeginRendering(font) == 0) {
        // Remembered before rendering, because success moves NextSlot on.
        int slot = font->NextSlot;
        if (RenderIntoNextSlot(font, codePoint, 1) == 0) result = &font->GlyphSlots[slot];
        EndRendering(font);
    }
    if (result == nullptr && logFailure) LogTextUtf16(L"テキストキャッシュの追加に失敗しました\n");
    return result;
}

FONT_GLYPH_ENTRY *RenderGlyphs(int count, const unsigned *codes, FONT_RECORD *font,
                               int recordTransfer) {
    // Codes are rendered without asking whether they are cached, so the caller has to leave those
    // out. A code that fails is skipped, and the last success is returned, or null if there was
    // none.
    if (font->SlotCount <= 0 || BeginRendering(font) != 0) return nullptr;
    FONT_GLYPH_ENTRY *last = nullptr;
    for (int i = 0; i < count; ++i) {
        int slot = font->NextSlot;
        if (RenderIntoNextSlot(font, codes[i], recordTransfer) == 0) last = &font->GlyphSlots[slot];
    }
    EndRendering(font);
    return last;
}

// Decodes the text and renders its missing glyphs in one batch. A negative length means terminated
// text. The optional codePoints array needs up to one entry per unit.
int DecodeTextToCodePoints(FONT_RECORD *font, const wchar_t *text, int units, unsigned *codePoints,
                           int *count) {
    const uint16_t *p = reinterpret_cast<const uint16_t *>(text);
    if (units < 0) units = GetUtf16Length(p);
    unsigned *collected = collectedStatic;
    if (units > CODE_BUFFER_UNITS) {
        collected = static_cast<unsigned *>(AllocTracked(units * 8, RV_HERE));
        if (collected == nullptr) return -1;
    }
    int characters = 0, found = 0;
    for (int used = 0; used < units;) {
        int step = 1;
        unsigned code = DecodeCountedUnit(p + used, units - used, &step);
        used += step;
        if (codePoints) codePoints[characters] = code;
        characters++;
        // Once a full ring of codes is collected, more would overwrite glyphs of the same batch.
        // Characters are still decoded and counted.
        if (found >= font->SlotCount || FindFontCharImage(font, code) != nullptr) continue;
        if (code <= 0xFFFF) {
            if (font->CodeIndex[code].Cached) continue;
            // The mark stands without a valid slot, so codes up to 0xFFFF must not be looked up
            // until it is removed.
            font->CodeIndex[code].Cached = 1;  // marks the code as collected until the end
        } else {
            int seen = FindCachedGlyph(font, code) != nullptr;
            // Large codes have no index to mark, so repeats are found by searching what was
            // collected so far.
            for (int i = 0; i < found && !seen; ++i) seen = collected[i] == code;
            if (seen) continue;
        }
        collected[found++] = code;
    }
    // Removed before rendering, which sets the real links. Otherwise a code whose rendering fails
    // would stay marked and not be collected again.
    for (int i = 0; i < found; ++i)
        if (collected[i] <= 0xFFFF) font->CodeIndex[collected[i]].Cached = 0;
    if (found > 0) RenderGlyphs(found, collected, font, 1);
    if (collected != collectedStatic) FreeTracked(collected);
    if (count) *count = characters;
    return 0;
}

// Places one rendered bitmap into the slot's cell. The slot is unlinked first and registered last,
// so after a failure it is unused rather than showing a half-written glyph. With recordTransfer 0,
// a texture cell is drawn but not queued for transfer.
int RenderGlyphIntoCache(FONT_RECORD *font, FONT_GLYPH_ENTRY *slot, unsigned codePoint, int blank,
                         int kind, const uint8_t *bits, unsigned width, unsigned height,
                         unsigned pitch, int originX, int originY, int advance, int recordTransfer) {
    UnlinkSlot(font, slot);
    int g = kind == GLYPH_SOURCE_1BIT_4X ? 4 : kind == GLYPH_SOURCE_1BIT_8X ? 8 : kind == GLYPH_SOURCE_1BIT_16X ? 16 : 1;
    // A quarter pixel is added before horizontal values are rounded down: at 4x, an origin of 3
    // gives 1 and an origin of 2 gives 0.
    int h4 = g / 4;
    int s = FontHasEdge(font) ? (int)font->EdgeSize : 0;
    slot->CodePoint = codePoint;
    slot->OffsetX = slot->OffsetY = 0;
    slot->Width = slot->Height = 0;
    slot->Advance = 0;
    // A blank glyph has an advance but no pixels, so its cell is neither cleared nor transferred.
    if (blank) {
        slot->Advance = (int16_t)(FloorDiv(advance + h4, g) + 2 * s);
        RegisterSlot(font, slot, codePoint);
        return 0;
    }
    if (bits == nullptr || width == 0 || height == 0) {
        RegisterSlot(font, slot, codePoint);
        return 0;
    }
    // How far the bitmap's top lies below a whole pixel, kept positive for negative origins. At
    // 4x, originY = -3 gives r = 1 and OffsetY = -1, as -1 * 4 + 1 = -3. A height of 10 then needs
    // 3 rows.
    int r = ((originY % g) + g) % g;
    GLYPH_SOURCE src = {kind, bits, pitch, CeilDiv((int)width, g), CeilDiv((int)height + r, g)};
    // The bitmap is cut to what its cell can hold.
    int cell = font->Metrics.CellSize;
    // Texture glyphs start one pixel inside their cell, which costs one pixel of room. A cell of
    // 32 with an edge of 2 leaves 27.
    int room = cell - 2 * s - (font->TextureCacheFlag ? 1 : 0);
    if (room < 0) room = 0;
    if (src.Width > room) src.Width = room;
    if (src.Height > room) src.Height = room;
    // Rows must be long enough for the clipped width: 20 pixels need 3 bytes at 1 bit. Oversampled
    // bitmaps are checked while they are averaged.
    if (g == 1 && pitch < (unsigned)(kind == GLYPH_SOURCE_1BIT ? (src.Width + 7) / 8 : kind == GLYPH_SOURCE_4BIT ? (src.Width + 1) / 2 : src.Width))
        return -1;
    slot->OffsetX = (int16_t)FloorDiv(originX + h4, g);
    slot->OffsetY = (int16_t)FloorDiv(originY, g);
    slot->Advance = (int16_t)FloorDiv(advance + h4, g);
    int x = slot->CellColumn * cell, y = slot->CellRow * cell;
    if (font->TextureCacheFlag) {
        ClearCacheCell(font, x, y, s > 0 || FontHasEdge(font));
        // Moved after the clearing, so that the cleared area includes the margin.
        x++;
        y++;
    } else {
        // The whole cell is wiped, because the writers touch just the glyph's area and partly
        // combine with what is already there.
        for (int row = 0; row < cell; ++row)
            std::memset(MemoryRow(font, y + row), 0, font->MemoryCacheRowBytes);
    }
    if (ConvertCoverage(font, &src, g, r, height) != 0) return -1;
    int result;
    if (FontHasEdge(font))
        result = font->TextureCacheFlag ? WriteTextureEdge(font, src, x, y, s) : WriteMemoryEdge(font, src, y, s);
    else
        result = font->TextureCacheFlag ? WriteTextureNoEdge(font, src, x, y) : WriteMemoryNoEdge(font, src, y);
    if (result != 0 && !FontHasEdge(font)) return -1;
    slot->Width = (uint16_t)(src.Width + 2 * s);
    slot->Height = (uint16_t)(src.Height + 2 * s);
    slot->Advance = (int16_t)(slot->Advance + 2 * s);
    if (recordTransfer && font->TextureCacheFlag) {
        // Steps back over the one-pixel margin to transfer the whole cell, including pixels left
        // clear around a smaller glyph.
        RECT cellRect = {x - 1, y - 1, x - 1 + cell, y - 1 + cell};
        AddGlyphCacheDirtyRect(font, &cellRect);
    }
    RegisterSlot(font, slot, codePoint);
    return 0;
}

// Grows one rectangle around the changed cells: (0, 0, 32, 32) and (64, 32, 96, 64) become (0, 0,
// 96, 64). Cells in between are sent too. The coordinates refer to the body half.
int AddGlyphCacheDirtyRect(FONT_RECORD *font, const RECT *rect) {
    if (!font->TransferPending) {
        font->PendingRect = *rect;
        font->TransferPending = 1;
        return 0;
    }
    RECT &p = font->PendingRect;
    if (rect->left < p.left) p.left = rect->left;
    if (rect->top < p.top) p.top = rect->top;
    if (rect->right > p.right) p.right = rect->right;
    if (rect->bottom > p.bottom) p.bottom = rect->bottom;
    return 0;
}

int FlushGlyphCache(FONT_RECORD *font) {
    if (!font->TransferPending) return 0;
    font->TransferPending = 0;
    if (font->CacheGraph < 0) return 0;
    RECT rect = font->PendingRect;
    TransferImageToGraph(&rect, rect.left, rect.top, font->CacheGraph, &font->CacheImage, nullptr,
                         0, 0, 0, 0);
    if (FontHasEdge(font)) {
        // The outline lies CacheWidth further right in the same graph, so the second transfer also
        // goes to CacheGraph and not to the derived EdgeGraph.
        RECT edge = {rect.left + font->CacheWidth, rect.top, rect.right + font->CacheWidth, rect.bottom};
        TransferImageToGraph(&edge, edge.left, edge.top, font->CacheGraph, &font->CacheImage,
                             nullptr, 0, 0, 0, 0);
    }
    return 0;
}

// Decodes one character from bytes; anything but UTF16LE is read high byte first. The second unit
// is read after a high surrogate alone, so the text must then have four readable bytes.
unsigned DecodeWideCharCode(const uint8_t *text, TEXT_ENCODING wide, unsigned *bytesRead) {
    auto unitAt = [&](int i) -> unsigned {
        return wide == TEXT_ENCODING_UTF16LE ? (unsigned)(text[i * 2] | text[i * 2 + 1] << 8)
                                             : (unsigned)(text[i * 2] << 8 | text[i * 2 + 1]);
    };
    unsigned first = unitAt(0);
    if (first >= 0xD800 && first <= 0xDBFF) {
        unsigned second = unitAt(1);
        // A zero unit is the terminator and is not swallowed: the surrogate is returned alone with
        // 2 bytes read, and the caller meets the end next.
        if (second != 0) {
            if (bytesRead) *bytesRead = 4;
            return (((first & 0x3FF) << 10) | (second & 0x3FF)) + 0x10000;
        }
    }
    if (bytesRead) *bytesRead = 2;
    return first;
}

// Searches in order, so the first of two images for the same code wins. DecodeTextToCodePoints
// uses it to keep such codes out of the glyph cache.
const FONT_CHAR_IMAGE *FindFontCharImage(const FONT_RECORD *font, uint32_t codePoint) {
    for (int i = 0; i < font->CharImageCount; ++i)
        if (font->CharImages[i].CodePoint == codePoint) return &font->CharImages[i];
    return nullptr;
}

}  // namespace Ruvio
