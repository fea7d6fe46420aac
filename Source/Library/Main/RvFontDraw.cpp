// String drawing: the public text calls, the routing between the texture and the software path,
// and the one layout routine that measures and draws every string.
#include "RvCLib.h"
#include "RvFont.h"
#include "RvFontInternal.h"
#include "RvGraphics.h"
#include "RvLog.h"
#include "RvMemory.h"

#include <cmath>
#include <cstdarg>
#include <cstring>

namespace Ruvio {

namespace {

// Texts of up to 1024 UTF-16 units decode into this static buffer; longer ones use a heap block.
// Each DrawTextCore call reuses it, so its content lasts only until the next layout.
const int CODE_POINT_BUFFER = 1024;
// Callers of ConvertToWide declare their arrays with 8 units more than this. 512 units of two
// bytes give the 1024 bytes that ConvertToWide states as the local capacity.
const int LOCAL_CONVERT_UNITS = 504;
uint32_t codePointBuffer[CODE_POINT_BUFFER];

// Everything the layout loop needs to place and draw one glyph.
struct TEXT_DRAW_CONTEXT {
    FONT_RECORD *Font;
    int Draw;
    int X, Y;
    float FX, FY;
    // Chooses between the two positions above: X and Y when set, FX and FY when clear. It also
    // makes the glyph placement cut pen and line to whole pixels.
    int IntPosition;
    int Scaled;
    double ScaleX, ScaleY;
    int Rotate;
    // Pivot of the rotation in unscaled text units, relative to the text origin. It is subtracted
    // before the scale is applied.
    float CentreX, CentreY;
    float Sin, Cos;
    int Vertical;
    // Target of the image path; null when the text goes through graphs or is only measured.
    MEMIMG *Dest;
    const RECT *Clip;
    int Transparent;
    uint32_t BrightText, BrightEdge;  // draw-bright forms 0xRRGGBB
    TEXT_PIXEL_COLOURS Pixels;        // pixel forms for the image path
    // Either -0.5 or 0; DrawTextCore sets it from the device's pixel centre rule.
    float PixelOffset;
};

// Splits a text colour into channels: packed RGB on the hardware path, the screen's pixel
// format on the software path.
void SplitColour(uint32_t colour, int *r, int *g, int *b) {
    if (CurrentDrawState.Hardware) {
        *r = (colour >> 16) & 0xFF;
        *g = (colour >> 8) & 0xFF;
        *b = colour & 0xFF;
        return;
    }
    const COLOR_FORMAT *f = GetMemImgColorFormat(GetScreenColorBits() == 16 ? 0 : 1, 0, 0);
    // Stretches a channel of any width to 0..255: in a 5-bit channel 31 becomes 255 and 16 becomes
    // 16 * 255 / 31 = 131. A width of 0 has to leave early because the divisor would be 0.
    auto channel = [&](uint32_t mask, int shift, int width) {
        return width == 0 ? 0 : (int)(((colour & mask) >> shift) * 255 / ((1u << width) - 1));
    };
    *r = channel(f->RedMask, f->RedShift, f->RedWidth);
    *g = channel(f->GreenMask, f->GreenShift, f->GreenWidth);
    *b = channel(f->BlueMask, f->BlueShift, f->BlueWidth);
}

// Reverse of SplitColour: keeps the top bits of each 8-bit channel, so 131 in a 5-bit channel
// gives 131 >> 3 = 16 again. Channel widths must not exceed 8, or the right shift would be
// negative.
uint32_t PackPixelForm(int r, int g, int b) {
    if (CurrentDrawState.Hardware) return (uint32_t)(r << 16 | g << 8 | b);
    const COLOR_FORMAT *f = GetMemImgColorFormat(GetScreenColorBits() == 16 ? 0 : 1, 0, 0);
    auto pack = [&](int v, int shift, int width) {
        return width == 0 ? 0u : ((uint32_t)v >> (8 - width)) << shift;
    };
    return pack(r, f->RedShift, f->RedWidth) | pack(g, f->GreenShift, f->GreenWidth) |
           pack(b, f->BlueShift, f->BlueWidth);
}

// The text and edge colours, scaled by a non-white draw bright.
void PrepareColours(TEXT_DRAW_CONTEXT *c, uint32_t colour, uint32_t edgeColour) {
    const COLOR_BGRA8 &bright = CurrentDrawState.Settings.DrawBright;
    // White would multiply each channel by 255 / 255, so the scaling is skipped for it.
    int scale = !(bright.Red == 255 && bright.Green == 255 && bright.Blue == 255);
    uint32_t *brightForms[2] = {&c->BrightText, &c->BrightEdge};
    uint32_t *pixelForms[2] = {&c->Pixels.Text, &c->Pixels.Edge};
    uint32_t sources[2] = {colour, edgeColour};
    for (int i = 0; i < 2; ++i) {
        int r, g, b;
        SplitColour(sources[i], &r, &g, &b);
        if (scale) {
            // Integer scaling that rounds down: a channel of 200 under a bright of 128 becomes 200
            // * 128 / 255 = 100.
            r = r * bright.Red / 255;
            g = g * bright.Green / 255;
            b = b * bright.Blue / 255;
        }
        *brightForms[i] = (uint32_t)(r << 16 | g << 8 | b);
        *pixelForms[i] = PackPixelForm(r, g, b);
    }
    c->Pixels.ColorBits = GetScreenColorBits();
}

// Sets the draw bright to a colour's low 24 bits and pushes it to the active path.
void ApplyBright(uint32_t rgb) {
    COLOR_BGRA8 &b = CurrentDrawState.Settings.DrawBright;
    uint8_t r = (rgb >> 16) & 0xFF, g = (rgb >> 8) & 0xFF, bl = rgb & 0xFF;
    if (b.Red != r || b.Green != g || b.Blue != bl) {
        b.Red = r;
        b.Green = g;
        b.Blue = bl;
    }
    // The push happens even when the stored value already matched, so the active path receives the
    // colour on every call.
    if (CurrentDrawState.Hardware) HwUpdateDrawColor();
    else SetMemImgDrawBright((int)(rgb & 0xFFFFFF));
}

// Packs the bright in the 0xRRGGBB form that ApplyBright takes, which lets DrawTextCore save it
// before a string and put it back afterwards.
uint32_t CurrentBright() {
    const COLOR_BGRA8 &b = CurrentDrawState.Settings.DrawBright;
    return (uint32_t)(b.Red << 16 | b.Green << 8 | b.Blue);
}

// One glyph from a cache graph region, as the current placement asks.
void DrawGlyphRegion(const TEXT_DRAW_CONTEXT &c, const FONT_GLYPH_ENTRY &glyph, int graph,
                     double pen, double line) {
    const FONT_RECORD *font = c.Font;
    int cell = font->Metrics.CellSize;
    // Glyph pixels begin one pixel inside their cell: column 2 with a cell size of 34 starts at 2
    // * 34 + 1 = 69.
    int srcX = glyph.CellColumn * cell + 1, srcY = glyph.CellRow * cell + 1;
    int w = glyph.Width, h = glyph.Height;
    if (c.Rotate) {
        // A rotated vertical glyph is built upright along the text's own axes and turned by the
        // extra quarter turn in the angle, so the two scales trade places here.
        double sx = c.Vertical ? c.ScaleY : c.ScaleX, sy = c.Vertical ? c.ScaleX : c.ScaleY;
        // Pen and line arrive already scaled. Dividing brings them back to the units of the glyph
        // offsets and the pivot: pen 40 at scale 2 with offset 3 gives 23, and a pivot of 10 then
        // leaves (23 - 10) * 2 = 26 pixels from the origin.
        double left = pen / sx + glyph.OffsetX, top = line / sy + glyph.OffsetY;
        double corners[4][2] = {{left, top}, {left + w, top}, {left, top + h}, {left + w, top + h}};
        float baseX = c.IntPosition ? (float)c.X + c.PixelOffset : c.FX;
        float baseY = c.IntPosition ? (float)c.Y + c.PixelOffset : c.FY;
        float u0 = srcX * font->TextureWidthReciprocal, v0 = srcY * font->TextureHeightReciprocal;
        float u1 = (srcX + w) * font->TextureWidthReciprocal, v1 = (srcY + h) * font->TextureHeightReciprocal;
        // The quad below names CacheGraph for both passes, so the edge picture is reached by
        // moving half the texture width to the right.
        if (graph == font->EdgeGraph) {
            u0 += 0.5f;
            u1 += 0.5f;
        }
        // The texture coordinates follow the order of corners: top left, top right, bottom left,
        // bottom right. Changing one order without the other would twist the picture.
        float us[4] = {u0, u1, u0, u1}, vs[4] = {v0, v0, v1, v1};
        QUAD_DRAW_VERTEX v[4];
        for (int i = 0; i < 4; ++i) {
            float u = (float)((corners[i][0] - c.CentreX) * sx), t = (float)((corners[i][1] - c.CentreY) * sy);
            // With y growing downwards a positive angle turns clockwise on screen: at a quarter
            // turn the point (10, 0) lands on (0, 10), below the origin.
            v[i] = {u * c.Cos - t * c.Sin + baseX, u * c.Sin + t * c.Cos + baseY, us[i], vs[i]};
        }
        QUAD_DRAW_PARAMS quad = {1, v, font->CacheGraph, 1};
        DrawGraphQuads(&quad);
        return;
    }
    if (!c.Scaled && !c.Vertical) {
        if (c.IntPosition)
            DrawGraphRegion(c.X + (int)pen + glyph.OffsetX, c.Y + (int)line + glyph.OffsetY, srcX,
                            srcY, w, h, graph, 1, 0);
        else
            DrawGraphRegionF(c.FX + (float)pen + glyph.OffsetX, c.FY + (float)line + glyph.OffsetY,
                             srcX, srcY, w, h, graph, 1, 0);
        return;
    }
    double ox = c.IntPosition ? c.X : c.FX, oy = c.IntPosition ? c.Y : c.FY;
    // Only the local copies are cut, so pen 10.8 places this glyph from 10 while the layout loop
    // keeps adding to the exact value and rounding errors do not pile up.
    if (c.IntPosition) {
        pen = (int)pen;
        line = (int)line;
    }
    if (!c.Vertical) {
        // Pen and line already contain the scale; only the glyph's own offset and size still need
        // it.
        double left = glyph.OffsetX * c.ScaleX + ox + pen, top = glyph.OffsetY * c.ScaleY + oy + line;
        DrawGraphRegionStretchedF((float)left, (float)top, (float)(left + w * c.ScaleX),
                                  (float)(top + h * c.ScaleY), srcX, srcY, w, h, graph, 1);
        return;
    }
    // Vertical glyphs are turned from a derived graph of the glyph's rectangle.
    int cellGraph = CreateDerivedGraph(srcX, srcY, w, h, graph);
    // A failed derivation skips just this glyph; the caller's layout still advances past it.
    if (cellGraph < 0) return;
    // The glyph's top faces right, so its vertical offset counts leftwards from the line's right
    // side. With origin 100, line height 20, offset 4 and scale 1, the first line's glyph starts
    // at 116 and extends left by its height. Later lines lie further left because line is
    // subtracted.
    double right = ox + (font->Metrics.LineHeight - glyph.OffsetY) * c.ScaleX - line + c.PixelOffset;
    double top = oy + glyph.OffsetX * c.ScaleY + pen + c.PixelOffset;
    double across = h * c.ScaleX, down = w * c.ScaleY;
    DrawGraphQuadF((float)right, (float)top, (float)right, (float)(top + down),
                   (float)(right - across), (float)(top + down), (float)(right - across),
                   (float)top, cellGraph, 1);
    // The derived graph serves one glyph only; without this each vertical glyph drawn would leave
    // a handle behind.
    DeleteHandle(cellGraph);
}

void DrawCharImage(const TEXT_DRAW_CONTEXT &c, const FONT_CHAR_IMAGE &image, double pen, double line) {
    int graph = image.SlotNumber;
    // Needed for fonts with an edge, where DrawTextCore sets no text bright before the loop. The
    // image is tinted by the text colour like a normal glyph.
    ApplyBright(c.BrightText);
    if (c.Dest != nullptr && !c.Font->TextureCacheFlag) {
        // The image path copies the graph's picture in the text colour.
        GRAPH_RECORD *record = GetGraphRecord(graph, 0);
        // Without a graph record the character stays blank, but its advance still counts in the
        // layout.
        if (record == nullptr) return;
        // The image path's bright is separate state here, so it is saved and restored around the
        // copy.
        int saved = MemImgDrawState.DrawBright;
        SetMemImgDrawBright((int)c.BrightText);
        MemImgBlit(c.Dest, &record->SoftView, c.X + (int)pen + image.OffsetX,
                   c.Y + (int)line + image.OffsetY, 1, nullptr);
        SetMemImgDrawBright(saved);
        return;
    }
    double ox = c.IntPosition ? c.X : c.FX, oy = c.IntPosition ? c.Y : c.FY;
    if (c.Vertical || c.Rotate) {
        double right = ox + c.Font->Metrics.LineHeight - image.OffsetY - line;
        double top = oy + pen + image.OffsetX;
        DrawGraphQuadF((float)right, (float)top, (float)right, (float)(top + image.Width),
                       (float)(right - image.Height), (float)(top + image.Width),
                       (float)(right - image.Height), (float)top, graph, 1);
    } else if (c.Scaled) {
        double left = image.OffsetX * c.ScaleX + ox + pen, top = image.OffsetY * c.ScaleY + oy + line;
        DrawGraphStretchedF((float)left, (float)top, (float)(left + image.Width * c.ScaleX),
                            (float)(top + image.Height * c.ScaleY), graph, 1);
    } else if (c.IntPosition) {
        DrawGraphAt(c.X + (int)pen + image.OffsetX, c.Y + (int)line + image.OffsetY, graph, 1);
    } else {
        DrawGraphAtF(c.FX + (float)pen + image.OffsetX, c.FY + (float)line + image.OffsetY, graph, 1);
    }
}

// Draws one laid-out glyph on the active path.
void DrawOneGlyph(const TEXT_DRAW_CONTEXT &c, const FONT_GLYPH_ENTRY &glyph, double pen, double line) {
    // Registered images are tested before the font kind because they come from their own graph and
    // not from the font's glyph cache.
    if (glyph.ImageFlag) {
        DrawCharImage(c, glyph, pen, line);
        return;
    }
    FONT_RECORD *font = c.Font;
    // Fonts without a texture cache are written pixel by pixel into the destination image, using
    // the integer position only. With no destination nothing is drawn.
    if (!font->TextureCacheFlag) {
        if (c.Dest != nullptr)
            WriteGlyphIntoMemImg(c.Dest, c.Clip, c.Transparent, font, &glyph, c.X, c.Y, (int)pen,
                                 (int)line, c.Vertical, &c.Pixels);
        return;
    }
    DRAW_SETTINGS &s = CurrentDrawState.Settings;
    // Copied before the selection changes, since s refers to the live settings and the values are
    // needed to select the blend graph again after the glyph.
    int blendGraph = s.BlendGraph, border = s.BlendGraphBorderPosition, range = s.BlendGraphBorderRange;
    int takeBlendOff = blendGraph > 0 && border == 0;
    if (takeBlendOff) SelectBlendGraphWipe(-1, 0, 0);
    // The edge goes first so that the text covers it. The bright must return to the text colour
    // before the second pass; fonts without an edge rely on the one ApplyBright call before the
    // layout loop.
    if (FontHasEdge(font)) {
        ApplyBright(c.BrightEdge);
        DrawGlyphRegion(c, glyph, font->EdgeGraph, pen, line);
        ApplyBright(c.BrightText);
    }
    DrawGlyphRegion(c, glyph, font->CacheGraph, pen, line);
    if (takeBlendOff) SelectBlendGraphWipe(blendGraph, border, range);
}

void WriteCharInfo(TEXT_CHAR_INFO *info, uint32_t code, float x, float y, float width, float height) {
    // Cleared first so that bytes beyond ByteCount read as zero.
    info->Bytes[0] = info->Bytes[1] = info->Bytes[2] = 0;
    uint32_t narrow = ConvertCharCode(code, GetWideEncoding(), GetNarrowEncoding());
    int written = EncodeChar(narrow, GetNarrowEncoding(), info->Bytes, sizeof(info->Bytes));
    // A character that could not be encoded is recorded with 0 bytes, while its position and size
    // are still filled in.
    info->ByteCount = (uint8_t)(written > 0 ? written : 0);
    info->X = x;
    info->Y = y;
    info->Width = width;
    info->Height = height;
}

// Converts text of a font's encoding to the wide encoding: short texts into the caller's
// buffer, longer ones into a heap block the caller frees.
const wchar_t *ConvertToWide(const char *text, int encoding, wchar_t *local, wchar_t **heap) {
    *heap = nullptr;
    int units = GetEncodedStringLength(encoding, text);
    // Both failure returns leave *heap null, so a caller that stops on a null result has nothing
    // to free.
    if (units < 0) return nullptr;
    wchar_t *dest = local;
    uint32_t bytes = 1024;
    if (units > LOCAL_CONVERT_UNITS) {
        // Two bytes per unit plus 32 spare: 600 units ask for 1232 bytes. The spare room also
        // covers the terminator.
        bytes = (uint32_t)units * 2 + 32;
        *heap = static_cast<wchar_t *>(AllocTracked((int)bytes, RV_HERE));
        if (*heap == nullptr) return nullptr;
        dest = *heap;
    }
    ConvertStringEncoding(text, encoding, dest, bytes, GetWideEncoding());
    return dest;
}

}  // namespace

int DrawFormattedText(int x, int y, uint32_t colour, const char *format, ...) {
    // The default font has to be brought up to date before its encoding is read, because the text
    // is formatted in that encoding.
    if (format == nullptr || UpdateDefaultFont() != 0) return -1;
    int encoding = GetFontHandleEncoding(GetDefaultFontHandle());
    if (encoding == -1) return -1;
    char buffer[2048];
    va_list args;
    va_start(args, format);
    // The capacity is counted in encoding units, not bytes: the 2048-byte buffer holds 1024 units
    // when a unit is two bytes.
    int result = FormatEncodedStringV(encoding, 0, encoding, GetWideEncoding(), buffer,
                                      (int)sizeof(buffer) / GetEncodingUnitSize(encoding), format, args);
    va_end(args);
    if (result != 0) return -1;
    return DrawTextWithFontEncoded(x, y, buffer, colour, FONT_DEFAULT_HANDLE, 0, 0);
}

int DrawTextDefaultFont(int x, int y, const char *text, uint32_t colour, uint32_t edgeColour) {
    return DrawTextWithFontEncoded(x, y, text, colour, FONT_DEFAULT_HANDLE, edgeColour, 0);
}

int DrawTextWithFontEncoded(int x, int y, const char *text, uint32_t colour, int font,
                            uint32_t edgeColour, int vertical) {
    if (font == FONT_DEFAULT_HANDLE) {
        if (UpdateDefaultFont() != 0) return -1;
        font = GetDefaultFontHandle();
    }
    int encoding = GetFontHandleEncoding(font);
    if (encoding == -1) return -1;
    // Null text counts as nothing to draw, but only after the font check, so a bad handle still
    // gives -1.
    if (text == nullptr) return 0;
    wchar_t local[LOCAL_CONVERT_UNITS + 8];
    wchar_t *heap;
    const wchar_t *wide = ConvertToWide(text, encoding, local, &heap);
    if (wide == nullptr) return -1;
    int result = DrawTextWithFont(x, y, wide, colour, font, edgeColour, vertical);
    // Heap is null when the local array was used. The block must live until the draw call has
    // returned, since wide may point into it.
    FreeTracked(heap);
    return result;
}

int DrawTextWithFont(int x, int y, const wchar_t *text, uint32_t colour, int font,
                     uint32_t edgeColour, int vertical) {
    // These cases return 0 before the handle is looked up, so an invalid font goes unreported when
    // there is nothing to draw.
    if (text == nullptr || text[0] == 0 || CurrentDrawState.Settings.DrawingSuppressed) return 0;
    FONT_RECORD *record = GetFontRecord(font);
    if (record == nullptr) {
        LogTextUtf16(L"フォントハンドル値が異常です\n");
        return -1;
    }
    WaitWhileInactiveIfNeeded();
    const DRAW_SETTINGS &s = CurrentDrawState.Settings;
    // Emulation is needed only when subtract blending is asked for, the device lacks blend
    // operations and the font draws through graphs.
    int emulate = s.BlendMode == BLEND_MODE_SUBTRACT && !CurrentDrawState.HasBlendOperations &&
                  record->TextureCacheFlag;
    if (!emulate) {
        if (record->TextureCacheFlag)
            return DrawTextThroughGraphs(x, y, (float)x, (float)y, 1, text, colour, record, edgeColour, vertical);
        return DrawTextIntoSoftScreen(x, y, text, colour, record, edgeColour, vertical);
    }
    // The area to emulate is a strip from the text position to the end of the draw area, so the
    // text need not be measured. For horizontal text at y 100 with size 24 and correction 4, half
    // the correction is 2 and the strip covers 98 to 125.
    int l = (uint16_t)record->Metrics.LeadingCorrection / 2, size = record->Metrics.Size;
    RECT rect = vertical ? RECT{x + l, y, x + l + size + 3, s.DrawArea.bottom}
                         : RECT{x, y - l, s.DrawArea.right, y - l + size + 3};
    if (rect.left >= s.DrawArea.right) return 0;
    ClipRect(&rect, &s.DrawArea);
    // Begin and End enclose the draw and must receive the same clipped rectangle.
    BeginSubtractEmulation(&rect);
    int result = DrawTextThroughGraphs(x, y, (float)x, (float)y, 1, text, colour, record, edgeColour, vertical);
    EndSubtractEmulation(&rect);
    return result;
}

int DrawTextThroughGraphs(int x, int y, float fx, float fy, int intPosition, const wchar_t *text,
                          uint32_t colour, FONT_RECORD *font, uint32_t edgeColour, int vertical) {
    if (!font->TextureCacheFlag) return 0;
    // A pending cache texture must be restored before any glyph is taken from it; if that fails,
    // nothing is drawn and the result is 0.
    if (font->CacheGraphPending && RestoreFontCacheTexture(font, 0) != 0) return 0;
    int units = GetUtf16Length(reinterpret_cast<const uint16_t *>(text));
    DrawTextCore(1, x, y, fx, fy, intPosition, 0, 1.0, 1.0, 0, 0.0f, 0.0f, 0.0, text, colour,
                 nullptr, &CurrentDrawState.Settings.DrawArea, 1, font, edgeColour, units, vertical,
                 nullptr, nullptr, nullptr, 0, nullptr);
    return 0;
}

// Walks the text once for both purposes: mode 1 draws, any other mode only measures, with the same
// pen movement. Returns the pen position on the last line, or -1 on failure; the overall size goes
// to sizeOut.
int DrawTextCore(int mode, int x, int y, float fx, float fy, int intPosition, int scaled,
                 double scaleX, double scaleY, int rotate, float centreX, float centreY,
                 double angle, const wchar_t *text, uint32_t colour, MEMIMG *dest,
                 const RECT *clip, int transparent, FONT_RECORD *font, uint32_t edgeColour,
                 int length, int vertical, int *sizeOut, int *lineCountOut,
                 TEXT_CHAR_INFO *charInfo, int charInfoCapacity, int *charCountOut) {
    if (font == nullptr) return -1;
    if (font->TextureCacheFlag && !HwIsDeviceValid()) return -1;
    // Cleared ahead of the later exits, so empty text reports size 0 and 0 lines.
    if (sizeOut) sizeOut[0] = sizeOut[1] = 0;
    if (lineCountOut) *lineCountOut = 0;
    TEXT_DRAW_CONTEXT c;
    std::memset(&c, 0, sizeof(c));
    c.Font = font;
    c.Draw = mode == 1;
    // Only a texture font without a destination image can use fractional positions, scaling or
    // rotation. Other combinations are forced to integer positions, and scaling or rotation is
    // refused with -1.
    if (!(dest == nullptr && font->TextureCacheFlag)) {
        intPosition = 1;
        if (scaled || rotate) return -1;
    }
    // With the scales forced to 1, the formulas below can multiply by them without checking the
    // flag.
    if (!scaled) scaleX = scaleY = 1.0;
    c.IntPosition = intPosition;
    c.Scaled = scaled;
    c.ScaleX = scaleX;
    c.ScaleY = scaleY;
    c.Rotate = rotate;
    c.CentreX = centreX;
    c.CentreY = centreY;
    c.Vertical = vertical;
    c.Dest = dest;
    c.Clip = clip;
    c.Transparent = transparent;
    c.PixelOffset = CurrentDrawState.Hardware && !ArePixelCentersAtHalf() ? -0.5f : 0.0f;
    // The added quarter turn makes a layout built along x run downwards and sends later lines to
    // the left, matching unrotated vertical text.
    if (rotate) SinCosF((float)(vertical ? angle + 1.5707963267948966 : angle), &c.Sin, &c.Cos);
    int correction = font->Metrics.LeadingCorrection;
    if (correction != 0) {
        // Half of the scaled correction moves the text up, or left when vertical. A correction of
        // 5 at scale 1 shifts the integer position by 2 and the float position by 2.5.
        int shiftInt = (int)(correction * scaleY) / 2;
        float shiftFloat = (float)(correction * scaleY) * 0.5f;
        if (vertical) {
            x -= shiftInt;
            fx -= shiftFloat;
        } else {
            y -= shiftInt;
            fy -= shiftFloat;
        }
    }
    c.X = x;
    c.Y = y;
    c.FX = fx;
    c.FY = fy;
    // Vertical text advances down the screen, so its characters take the y scale and its lines the
    // x scale.
    double advanceScale = vertical ? scaleY : scaleX;
    double lineScale = vertical ? scaleX : scaleY;
    double lineAdvance = (font->LineSpacingSet ? font->LineSpacing : font->Metrics.LineHeight) * lineScale;
    PrepareColours(&c, colour, edgeColour);
    if (text == nullptr || text[0] == 0) return 0;
    if (length < 0) length = GetUtf16Length(reinterpret_cast<const uint16_t *>(text));
    uint32_t *codes = codePointBuffer;
    // UTF-16 text never holds more code points than units, so one 4-byte entry per unit is enough.
    if (length > CODE_POINT_BUFFER) {
        codes = static_cast<uint32_t *>(AllocTracked(length * 4, RV_HERE));
        if (codes == nullptr) return -1;
    }
    int count = 0;
    if (DecodeTextToCodePoints(font, text, length, codes, &count) != 0) {
        if (codes != codePointBuffer) FreeTracked(codes);
        return -1;
    }
    uint32_t savedBright = CurrentBright();
    // One call serves the whole string when there is no edge; with an edge DrawOneGlyph switches
    // colours for each glyph.
    if (c.Draw && !FontHasEdge(font)) ApplyBright(c.BrightText);
    double pen = 0.0, line = 0.0, widest = 0.0;
    int lines = 1;
    float originX = intPosition ? (float)x : fx, originY = intPosition ? (float)y : fy;
    for (int i = 0; i < count; ++i) {
        uint32_t code = codes[i];
        // Registered images are looked up first and so replace the font's own glyph for that code.
        // A line feed (10) is never requested from the font.
        const FONT_GLYPH_ENTRY *glyph = FindFontCharImage(font, code);
        if (glyph == nullptr && code != 10) glyph = GetFontGlyph(font, code, 0);
        // Characters beyond the array's capacity are laid out but not recorded. charCountOut still
        // receives the full count, so a caller can tell that its array was too small.
        if (charInfo != nullptr && i < charInfoCapacity) {
            float width = code == 10 ? 0.0f
                                     : (float)(((glyph ? glyph->Advance : 0) + font->Spacing) * advanceScale);
            float px = vertical ? originX - (float)line : originX + (float)pen;
            float py = vertical ? originY + (float)pen : originY + (float)line;
            WriteCharInfo(&charInfo[i], code, px, py, width, (float)lineAdvance);
        }
        // Spaces and glyphs of size 0 are not drawn but still move the pen. A character without
        // any glyph advances by the font spacing alone.
        int drawable = glyph != nullptr && code != 10 && code != 32 &&
                       code != FontModule.IdeographicSpace && (glyph->Width != 0 || glyph->Height != 0);
        if (c.Draw && drawable) DrawOneGlyph(c, *glyph, pen, line);
        if (code == 10) {
            lines++;
            line += lineAdvance;
            pen = 0.0;
        } else {
            pen += ((glyph ? glyph->Advance : 0) + font->Spacing) * advanceScale;
        }
        // Keeps the longest line, because a line feed sets the pen back to 0.
        if (pen > widest) widest = pen;
    }
    if (c.Draw) ApplyBright(savedBright);
    if (codes != codePointBuffer) FreeTracked(codes);
    // The last line adds its plain height, not the line spacing: two lines with spacing 30 and
    // height 20 measure 30 + 20 = 50.
    double extent = line + font->Metrics.LineHeight * lineScale;
    if (sizeOut) {
        sizeOut[0] = (int)(vertical ? extent : widest);
        sizeOut[1] = (int)(vertical ? widest : extent);
    }
    if (lineCountOut) *lineCountOut = lines;
    if (charCountOut) *charCountOut = count;
    // Differs from the width for several lines: "abc", a line feed and "d" with advances of 10 and
    // no spacing give a width of 30 but return 10.
    return (int)pen;
}

int AddFontCharImage(int font, const wchar_t *oneChar, int graph, int offsetX, int offsetY,
                     int advance) {
    FONT_RECORD *record = GetFontRecord(font);
    if (record == nullptr || oneChar == nullptr) return -1;
    int bytes = 0;
    // Only the first character of the string is used.
    uint32_t code = DecodeChar(oneChar, GetWideEncoding(), &bytes);
    // Registering a character again overwrites its entry, so replacement works even when the table
    // is full.
    FONT_CHAR_IMAGE *entry = const_cast<FONT_CHAR_IMAGE *>(FindFontCharImage(record, code));
    if (entry == nullptr) {
        if (record->CharImageCount >= FONT_CHAR_IMAGE_MAX) return -1;
        entry = &record->CharImages[record->CharImageCount++];
    }
    std::memset(entry, 0, sizeof(*entry));
    int width = 0, height = 0;
    QueryGraphSize(graph, &width, &height);  // an unreadable graph records size 0
    entry->CodePoint = code;
    entry->InUse = 1;
    entry->ImageFlag = 1;
    // Offsets and advance are stored in 16 bits, so they must lie within -32768 to 32767.
    entry->OffsetX = (int16_t)offsetX;
    entry->OffsetY = (int16_t)offsetY;
    entry->Advance = (int16_t)advance;
    entry->Width = (uint16_t)width;
    entry->Height = (uint16_t)height;
    // Only the handle is kept, not a copy of the picture, so the graph must exist for as long as
    // the font draws this character. Its size is the one read at registration.
    entry->SlotNumber = graph;
    return 0;
}

int AddFontCharImageEncoded(int font, const char *oneChar, int graph, int offsetX, int offsetY,
                            int advance) {
    if (font == FONT_DEFAULT_HANDLE) {
        if (UpdateDefaultFont() != 0) return -1;
        font = GetDefaultFontHandle();
    }
    int encoding = GetFontHandleEncoding(font);
    // The default handle is resolved above because the encoding check needs a real font handle.
    if (encoding == -1 || oneChar == nullptr) return -1;
    wchar_t local[LOCAL_CONVERT_UNITS + 8];
    wchar_t *heap;
    const wchar_t *wide = ConvertToWide(oneChar, encoding, local, &heap);
    if (wide == nullptr) return -1;
    int result = AddFontCharImage(font, wide, graph, offsetX, offsetY, advance);
    FreeTracked(heap);
    return result;
}

int MeasureTextWithFont(const wchar_t *text, int length, int font, int *width, int *height,
                        int *lineCount) {
    FONT_RECORD *record = GetFontRecord(font);
    if (record == nullptr) return -1;
    int size[2] = {0, 0};
    // Mode 0 runs the drawing layout without output, so measured and drawn sizes agree. Colours
    // are irrelevant and passed as 0, and a negative length measures up to the terminator.
    int result = DrawTextCore(0, 0, 0, 0.0f, 0.0f, 1, 0, 1.0, 1.0, 0, 0.0f, 0.0f, 0.0, text, 0,
                              nullptr, nullptr, 1, record, 0, length, 0, size, lineCount, nullptr,
                              0, nullptr);
    if (width) *width = size[0];
    if (height) *height = size[1];
    return result < 0 ? -1 : 0;
}

}  // namespace Ruvio
