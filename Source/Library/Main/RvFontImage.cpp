// Text on the software path: memory-cached glyphs written straight into a MEMIMG, or into a text
// work image that is then blitted with the current blend.
#include "RvFontInternal.h"
#include "RvGraphics.h"
#include "RvMemImgBridge.h"

namespace Ruvio {

namespace {

// The cached value of one glyph pixel: the ink bit for 1-bit caches, else the stored byte.
int CachedGlyphPixel(const FONT_RECORD *font, const FONT_GLYPH_ENTRY *glyph, int gx, int gy) {
    int cell = font->Metrics.CellSize;
    // No column offset is added, so the memory cache is one vertical strip of cells: with cell
    // size 20, CellRow 3 and gy 5 read row 65.
    const uint8_t *row = font->MemoryCachePixels +
                         (size_t)(glyph->CellRow * cell + gy) * font->MemoryCacheRowBytes;
    // The leftmost pixel is the high bit of its byte: gx 10 reads byte 1 and shifts it by 5.
    if (font->MemoryCacheBits == 1) return (row[gx >> 3] >> (7 - (gx & 7))) & 1;
    return row[gx];
}

// The blend of body level b and edge level e (0 to 15 each) with its alpha byte; -1 = empty.
int BlendBodyAndEdge(int b, int e, uint32_t body, uint32_t edge, int colorBits, uint32_t *out) {
    if (b == 0 && e == 0) return -1;
    if (b == 0) {
        *out = edge;
        return e * 16;
    }
    if (b == 15) {
        *out = body;
        return 255;
    }
    // Here b is 1 to 14, so alpha is at least 16 and the next division has no zero divisor. Body 8
    // over edge 15 gives 7 * 15 + 128 = 233.
    int alpha = (15 - b) * e + 16 * b;
    // The body's share of the mix in 256ths: 8 * 4096 / 233 = 140. With edge level 0 it is 256,
    // which yields the body colour exactly.
    int t = b * 4096 / alpha;
    const int shifts16[3] = {11, 5, 0}, widths16[3] = {5, 6, 5};
    uint32_t result = 0;
    for (int i = 0; i < 3; ++i) {
        int shift = colorBits == 16 ? shifts16[i] : 16 - 8 * i;
        int mask = colorBits == 16 ? (1 << widths16[i]) - 1 : 0xFF;
        int bc = (int)(body >> shift) & mask, ec = (int)(edge >> shift) & mask;
        int diff = (bc - ec) * t;
        // Rounds down for both signs: at share 140 a channel going from 0 to 255 steps by 139, and
        // one going from 255 to 0 by -140.
        int step = diff >= 0 ? diff / 256 : -((-diff + 255) / 256);
        result |= (uint32_t)((ec + step) & mask) << shift;
    }
    *out = result;
    return alpha > 255 ? 255 : alpha;
}

// The value written for one glyph pixel, or -1 to leave the destination pixel alone.
int64_t GlyphPixelValue(const FONT_RECORD *font, int v, const TEXT_PIXEL_COLOURS *colours,
                        int transparent) {
    int type = (int)font->FontType;
    int bits = colours->ColorBits;
    // The 64-bit result keeps -1 apart from the colour 0xFFFFFFFF. Without transparency an empty
    // pixel is written as 0.
    int64_t empty = transparent ? -1 : 0;
    if (type == 0) return v ? colours->Text : empty;
    if (type == 1) return v == 0 ? empty : v == 1 ? colours->Text : colours->Edge;
    if (bits == 8) return -1;
    // In 16-bit mode the colour fills the low 16 bits and the alpha byte sits just above, which is
    // why such pixels take 4 bytes.
    int alphaShift = bits == 16 ? 16 : 24;
    if (!FontHasEdge(font)) {
        if (v == 0) return empty;
        // The 4-bit level goes into the upper half of the alpha byte, so level 15 gives alpha 240.
        return (int64_t)((uint32_t)v << (alphaShift + 4) | colours->Text);
    }
    uint32_t colour;
    int alpha = BlendBodyAndEdge(v & 0x0F, v >> 4, colours->Text, colours->Edge, bits, &colour);
    if (alpha < 0) return empty;
    return (int64_t)((uint32_t)alpha << alphaShift | colour);
}

int ExpectedPixelBytes(const FONT_RECORD *font, int colorBits) {
    if (colorBits == 8) return 1;
    if (colorBits == 16) return FontIsAntialiased(font) ? 4 : 2;
    return 4;
}

void StorePixel(uint8_t *p, int bytes, uint32_t value) {
    if (bytes == 1) *p = (uint8_t)value;
    else if (bytes == 2) *reinterpret_cast<uint16_t *>(p) = (uint16_t)value;
    else *reinterpret_cast<uint32_t *>(p) = value;
}

}  // namespace

// Answers -1 when the destination or the font's cache cannot be used, and 0 both for a drawn glyph
// and for one clipped away entirely.
int WriteGlyphIntoMemImg(MEMIMG *dest, const RECT *clip, int transparent, const FONT_RECORD *font,
                         const FONT_GLYPH_ENTRY *glyph, int originX, int originY, int pen,
                         int line, int vertical, const TEXT_PIXEL_COLOURS *colours) {
    if (!IsMemImgValid(dest) || font->MemoryCachePixels == nullptr) return -1;
    int bytes = GetMemImgBytesPerPixel(dest->Store);
    // A destination of another pixel size than the screen's would be overrun: nothing is written.
    if (bytes != ExpectedPixelBytes(font, colours->ColorBits)) return -1;
    int w = glyph->Width, h = glyph->Height;
    RECT rect;
    int right = 0, top = 0;
    if (vertical) {
        right = originX + font->Metrics.LineHeight - glyph->OffsetY - line;
        top = originY + pen + glyph->OffsetX;
        rect = {right - h, top, right, top + w};
    } else {
        rect = {originX + pen + glyph->OffsetX, originY + line + glyph->OffsetY, 0, 0};
        rect.right = rect.left + w;
        rect.bottom = rect.top + h;
    }
    // Glyph coordinates are counted from the unclipped rectangle; counted from the clipped one, a
    // glyph cut at the left would show its left part shifted.
    RECT full = rect;
    RECT bounds = {0, 0, dest->Width, dest->Height};
    if (clip != nullptr) ClipRect(&rect, clip);
    // The image bounds apply even with a caller's clip, since that clip may reach outside the
    // image and the loops below write unchecked.
    ClipRect(&rect, &bounds);
    if (rect.left >= rect.right || rect.top >= rect.bottom) return 0;
    for (int dy = rect.top; dy < rect.bottom; ++dy) {
        uint8_t *row = dest->Pixels + (size_t)dy * dest->Store->Pitch;
        for (int dx = rect.left; dx < rect.right; ++dx) {
            // Turned glyphs: pixel (gx, gy) lies at (right - 1 - gy, top + gx).
            int gx = vertical ? dy - full.top : dx - full.left;
            int gy = vertical ? right - 1 - dx : dy - full.top;
            int64_t value = GlyphPixelValue(font, CachedGlyphPixel(font, glyph, gx, gy), colours, transparent);
            if (value >= 0) StorePixel(row + (size_t)dx * bytes, bytes, (uint32_t)value);
        }
    }
    return 0;
}

// Measures the text first, then either draws straight into the target or goes through a work
// image, so that overlapping glyphs are blended with the target as one picture.
int DrawTextIntoSoftScreen(int x, int y, const wchar_t *text, uint32_t colour, FONT_RECORD *font,
                           uint32_t edgeColour, int vertical) {
    int size[2] = {0, 0};
    DrawTextCore(0, 0, 0, 0.0f, 0.0f, 1, 0, 1.0, 1.0, 0, 0.0f, 0.0f, 0.0, text, colour, nullptr,
                 nullptr, 1, font, edgeColour, -1, vertical, size, nullptr, nullptr, 0, nullptr);
    DRAW_SETTINGS &s = CurrentDrawState.Settings;
    MEMIMG *target = GetSoftDrawTarget();
    if (target == nullptr) return 0;
    int plainBlend = s.BlendMode == BLEND_MODE_NONE || (s.BlendMode == BLEND_MODE_ALPHA && s.BlendParam == 255);
    if (plainBlend && !FontIsAntialiased(font)) {
        DrawTextCore(1, x, y, (float)x, (float)y, 1, 0, 1.0, 1.0, 0, 0.0f, 0.0f, 0.0, text, colour,
                     target, &s.DrawArea, 1, font, edgeColour, -1, vertical, nullptr, nullptr,
                     nullptr, 0, nullptr);
        return 0;
    }
    MEMIMG *work = &CurrentDrawState.FontScreens[FontIsAntialiased(font) ? 1 : 0];
    if (!IsMemImgValid(work)) return 0;
    RECT savedArea = s.DrawArea;
    int savedBright = MemImgDrawState.DrawBright;
    RECT rect = {0, 0, size[0], size[1]};
    // Slanted glyphs can lean past the measured width, so half a cell is added.
    if (font->Metrics.Italic) rect.right += font->Metrics.CellSize / 2;
    RECT screen = {0, 0, work->Width, work->Height};
    ClipRect(&rect, &screen);
    s.DrawArea = rect;
    SetMemImgDrawArea(&rect);
    uint32_t trans = 0;
    if (!FontIsAntialiased(font)) {
        // The key colour must differ from both text colours or ink would drop out in the blit: key
        // 0 with text 0 and edge 1 becomes 2.
        trans = work->Store->TransColor;
        while (trans == colour || trans == edgeColour) trans++;
        work->Store->TransColor = trans;
    }
    FillMemImgRect(work, &rect, trans);
    DrawTextCore(1, 0, 0, 0.0f, 0.0f, 1, 0, 1.0, 1.0, 0, 0.0f, 0.0f, 0.0, text, colour, work, &rect,
                 1, font, edgeColour, -1, vertical, nullptr, nullptr, nullptr, 0, nullptr);
    RECT area = {x, y, x + rect.right - rect.left, y + rect.bottom - rect.top};
    ClipRect(&area, &savedArea);
    s.DrawArea = area;
    SetMemImgDrawArea(&area);
    SetMemImgDrawBright(0xFFFFFF);
    if (area.left < area.right && area.top < area.bottom)
        MemImgBlit(target, work, x, y, 1, GetSoftBlendGraph());
    // Both copies of the draw area and the brightness go back; otherwise later draws would stay
    // clipped to this text.
    s.DrawArea = savedArea;
    SetMemImgDrawArea(&savedArea);
    SetMemImgDrawBright(savedBright);
    return 0;
}

}  // namespace Ruvio
