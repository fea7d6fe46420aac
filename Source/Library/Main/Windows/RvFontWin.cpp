// The Windows side of fonts: GDI font objects with their fallbacks and metrics, single glyphs for
// the glyph cache, and the listing of installed font names.
#include "RvFontInternal.h"
#include "RvLog.h"
#include "RvMemory.h"
#include "RvSystemWin.h"

#include <windows.h>

#include <cstring>

namespace Ruvio {

namespace {

// Creates GDI fonts, turns single characters into bitmaps for the glyph cache and lists installed
// faces. WinCreatePlatformFont builds the font object, corrects its height for leading, measures
// the cell and settles whether glyphs come from GetGlyphOutlineW or from TextOutW into a DIB
// section. Rendering is bracketed: WinBeginGlyphRendering opens the shared glyphContext,
// WinRenderGlyph draws through it and hands the result to RenderGlyphIntoCache, and
// WinEndGlyphRendering closes it. Since there is one context, batches for two fonts must not
// overlap. Listing runs apart from this, with CollectFaceName filling a FONT_ENUM_STATE.
const wchar_t DEFAULT_FACE[] = L"ＭＳ ゴシック";
// Width of one name slot in wchar_t units, terminator included; name i of a list starts at i * 64.
// Allocations multiply by 2 more to get bytes.
const int FACE_SLOT_UNITS = 64;
const int LOCAL_FACE_SLOTS = 16;

// The one device context glyphs are rendered through, open only around a lookup or a batch.
struct GLYPH_CONTEXT {
    HDC Context;
    // What SelectObject returned for the context; it is selected back before the context goes,
    // because GDI does not delete an object that is still selected.
    HGDIOBJ PreviousFont;
    // Set and put back only in TextOutW mode, the one mode that selects a bitmap.
    HGDIOBJ PreviousBitmap;
    TEXTMETRICA Metrics;
};
GLYPH_CONTEXT glyphContext;
// While nonzero, MakeFont returns null at once, so the fallback and error paths run as if GDI had
// refused the font.
int failFontCreation = 0;

const BYTE GDI_CHARSETS[7] = {DEFAULT_CHARSET, SHIFTJIS_CHARSET, HANGUL_CHARSET,
                              CHINESEBIG5_CHARSET, GB2312_CHARSET, ANSI_CHARSET, ANSI_CHARSET};

BYTE GdiCharset(int charset) {
    // The unsigned cast turns a negative charset into a large number, so one comparison catches
    // both ends: -1 and 7 both give DEFAULT_CHARSET.
    return (unsigned)charset <= 6 ? GDI_CHARSETS[charset] : (BYTE)DEFAULT_CHARSET;
}

HFONT MakeFont(int height, int weight, int italic, BYTE charset, const wchar_t *face) {
    if (failFontCreation) return nullptr;
    // A positive height asks GDI for a cell height, internal leading included, not a character
    // height. WinCreatePlatformFont makes up for that difference.
    return CreateFontW(height, 0, 0, 0, weight, italic ? TRUE : FALSE, FALSE, FALSE, charset,
                       OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, NONANTIALIASED_QUALITY,
                       FIXED_PITCH, face);
}

// Whether the face is installed in the charset; a long listing goes through a heap list.
int IsFaceInCharset(const wchar_t *face, int charset) {
    wchar_t local[LOCAL_FACE_SLOTS * FACE_SLOT_UNITS];
    int count = ListFontFaceNames(local, LOCAL_FACE_SLOTS, face, charset);
    wchar_t *names = local;
    // A full local list may have been cut short: 16 names back can mean 16 or more, so the names
    // are counted first and then listed again into a block of that size.
    if (count >= LOCAL_FACE_SLOTS) {
        count = ListFontFaceNames(nullptr, 0, face, charset);
        names = static_cast<wchar_t *>(AllocTracked(count * FACE_SLOT_UNITS * 2, RV_HERE));
        if (names == nullptr) return 0;
        count = ListFontFaceNames(names, count, face, charset);
    }
    int found = 0;
    for (int i = 0; i < count && !found; ++i)
        found = CompareWideString(names + i * FACE_SLOT_UNITS, face) == 0;
    if (names != local) FreeTracked(names);
    return found;
}

// Step 3 of font creation: the font object with its face and charset fallbacks.
int CreateFontObject(FONT_RECORD *font, int height, int checkFaceInCharset) {
    FONT_PLATFORM_DATA *p = font->PlatformData;
    // Drops an earlier font object first, which lets the height correction call this twice without
    // leaking one. It also leaves FontObject null, the condition the tries below depend on.
    WinDeletePlatformFontObject(font);
    int weight = font->Metrics.Thickness * 100;
    int italic = font->Metrics.Italic;
    if (font->FaceName[0] != 0) {
        // The charset is changed in the font record itself, so the choice outlasts this call. It
        // has to happen before the list of tries is built from it.
        if (checkFaceInCharset && !IsFaceInCharset(font->FaceName, font->Metrics.Charset))
            font->Metrics.Charset = 0;
        BYTE tries[3] = {GdiCharset(font->Metrics.Charset), DEFAULT_CHARSET, SHIFTJIS_CHARSET};
        // Stops at the first charset that yields a font object. A named face is kept through all
        // three tries and is not swapped for the default face here.
        for (int i = 0; i < 3 && p->FontObject == nullptr; ++i)
            p->FontObject = MakeFont(height, weight, italic, tries[i], font->FaceName);
        if (p->FontObject == nullptr) {
            LogTextUtf16(L"指定のフォントの作成に失敗しました\n");
            return -1;
        }
        return 0;
    }
    p->FontObject = MakeFont(height, weight, italic, GdiCharset(font->Metrics.Charset), DEFAULT_FACE);
    if (p->FontObject == nullptr) p->FontObject = MakeFont(height, weight, 0, DEFAULT_CHARSET, DEFAULT_FACE);
    // The last resort names no face and leaves the choice of font to GDI; italic was already given
    // up one step earlier.
    if (p->FontObject == nullptr) p->FontObject = MakeFont(height, weight, 0, DEFAULT_CHARSET, nullptr);
    if (p->FontObject == nullptr) {
        LogTextUtf16(L"フォントの作成に失敗しました\n");
        return -1;
    }
    return 0;
}

// GetGlyphOutlineW requires a transform. MAT2 holds fixed-point numbers whose value field is the
// whole part, so ones on the diagonal leave the glyph unchanged.
MAT2 IdentityMatrix() {
    MAT2 m;
    std::memset(&m, 0, sizeof(m));
    m.eM11.value = 1;
    m.eM22.value = 1;
    return m;
}

// The TextOutW mode: glyphs drawn white on black into an 8-bit DIB section of one cell.
void SwitchToTextOutMode(FONT_RECORD *font, HDC context) {
    FONT_PLATFORM_DATA *p = font->PlatformData;
    p->TextOutMode = 1;
    font->CacheBits = 16;
    // An antialiased type keeps at most its edge bit, because the glyphs now come from plain text
    // output and not from a gray outline format.
    if (font->FontType & FONT_TYPE_ANTIALIAS_BIT) font->FontType &= FONT_TYPE_EDGE_BIT;
    int cell = font->Metrics.CellSize;
    int infoBytes = (int)sizeof(BITMAPINFOHEADER) + 256 * (int)sizeof(RGBQUAD);
    BITMAPINFO *info = static_cast<BITMAPINFO *>(AllocTrackedZeroed(infoBytes, RV_HERE));
    if (info == nullptr) ExitWithErrorUtf16(L"メモリの確保に失敗しました in CFont");
    info->bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info->bmiHeader.biWidth = cell;
    // A negative height makes the DIB top-down, so DibBits points at the top row and rows follow
    // downwards, as the glyph reader walks them.
    info->bmiHeader.biHeight = -cell;
    info->bmiHeader.biPlanes = 1;
    info->bmiHeader.biBitCount = 8;
    info->bmiHeader.biCompression = BI_RGB;
    info->bmiHeader.biSizeImage = (DWORD)(cell * cell);
    for (int i = 0; i < 256; ++i) {
        info->bmiColors[i].rgbBlue = (BYTE)i;
        info->bmiColors[i].rgbRed = (BYTE)i;
    }
    void *bits = nullptr;
    // The colour table holds RGB entries, so it is given as such.
    p->DibSection = CreateDIBSection(context, info, DIB_RGB_COLORS, &bits, nullptr, 0);
    p->DibBits = static_cast<uint8_t *>(bits);
    BITMAP object;
    std::memset(&object, 0, sizeof(object));
    // The row length is taken from the bitmap because DIB rows are padded to 4 bytes: a cell 30
    // pixels wide has rows of 32 bytes.
    if (p->DibSection != nullptr && GetObjectA(p->DibSection, sizeof(object), &object) != 0)
        p->DibRowBytes = object.bmWidthBytes;
    FreeTracked(info);
}

// Returns a buffer of at least the needed size, reusing the present one if it is large enough. Old
// contents are not carried over, and a pointer from an earlier call is dead once the buffer has
// grown. Failure to allocate ends the program, so callers need no null check.
uint8_t *GrowFetchBuffer(FONT_PLATFORM_DATA *p, int needed) {
    if (p->FetchBufferSize < needed) {
        FreeTracked(p->FetchBuffer);
        p->FetchBuffer = static_cast<uint8_t *>(AllocTracked(needed, RV_HERE));
        if (p->FetchBuffer == nullptr)
            ExitWithErrorUtf16(L"アンチエイリアス文字取得用バッファの確保に失敗しました");
        p->FetchBufferSize = needed;
    }
    return p->FetchBuffer;
}

int RenderThroughTextOut(FONT_RECORD *font, FONT_GLYPH_ENTRY *slot, unsigned code,
                         int recordTransfer) {
    FONT_PLATFORM_DATA *p = font->PlatformData;
    wchar_t text[8] = {0};
    int units = 1;
    if (code > 0xFFFF) {
        // UTF-16 needs two units above 0xFFFF: 0x20000 leaves 0x10000 after the subtraction, which
        // gives 0xD840 and 0xDC00.
        text[0] = (wchar_t)(0xD800 + ((code - 0x10000) >> 10));
        text[1] = (wchar_t)(0xDC00 + ((code - 0x10000) & 0x3FF));
        units = 2;
    } else {
        text[0] = (wchar_t)code;
    }
    SIZE extent = {0, 0};
    GetTextExtentPoint32W(glyphContext.Context, text, units, &extent);
    TextOutW(glyphContext.Context, 0, 0, text, units);
    // GDI may queue drawing calls, so the queue is flushed before the DIB memory is read directly;
    // without this the bits could still show the previous glyph.
    GdiFlush();
    int cell = font->Metrics.CellSize;
    // The bitmap is one cell square, so the area read is clipped to it, while the unclipped
    // extent.cx still goes on as the advance.
    unsigned width = (unsigned)(extent.cx < cell ? extent.cx : cell);
    unsigned height = (unsigned)(extent.cy < cell ? extent.cy : cell);
    // Without a DIB section the glyph is passed on with no pixels, so its null pointer is not
    // read.
    if (p->DibBits == nullptr) width = height = 0;
    return RenderGlyphIntoCache(font, slot, code, 0, GLYPH_SOURCE_BYTE_INK, p->DibBits, width,
                                height, (unsigned)p->DibRowBytes, 0, 0, extent.cx, recordTransfer);
}

// Picks the GetGlyphOutlineW format and the matching source kind together, since the kind tells
// RenderGlyphIntoCache how to read the bytes. The two must stay in step: GGO_GRAY8_BITMAP delivers
// levels 0 to 64 and GGO_GRAY4_BITMAP 0 to 16.
int OutlineFormatAndKind(const FONT_RECORD *font, UINT *format) {
    switch (font->FontType) {
    case 18: case 19: *format = GGO_BITMAP; return GLYPH_SOURCE_1BIT_4X;
    case 34: case 35: *format = GGO_BITMAP; return GLYPH_SOURCE_1BIT_8X;
    case 2: case 3:
        if (font->TextureCacheFlag && font->CacheBits == 32) {
            *format = GGO_GRAY8_BITMAP;
            return GLYPH_SOURCE_LEVEL65;
        }
        *format = GGO_GRAY4_BITMAP;
        return GLYPH_SOURCE_LEVEL17;
    default: *format = GGO_BITMAP; return GLYPH_SOURCE_1BIT;
    }
}

// The glyph index of a code point above 0xFFFF, through its surrogate pair.
int GlyphIndexOfLargeCode(unsigned code, unsigned *index) {
    wchar_t pair[2] = {(wchar_t)(0xD800 + ((code - 0x10000) >> 10)),
                       (wchar_t)(0xDC00 + ((code - 0x10000) & 0x3FF))};
    // The pair shapes into a single glyph, whose index is in the first slot; the array has two
    // because two units go in.
    wchar_t glyphs[2] = {0, 0};
    GCP_RESULTSW results;
    std::memset(&results, 0, sizeof(results));
    results.lStructSize = sizeof(results);
    results.lpGlyphs = glyphs;
    results.nGlyphs = 2;
    if (GetCharacterPlacementW(glyphContext.Context, pair, 2, 0, &results, GCP_GLYPHSHAPE) == 0) {
        LogTextUtf16(L"Win32API GetCharacterPlacement が失敗しました\n");
        return -1;
    }
    *index = (unsigned)(uint16_t)glyphs[0];
    return 0;
}

int CALLBACK CollectFaceName(const LOGFONTW *logFont, const TEXTMETRICW *, DWORD, LPARAM param) {
    FONT_ENUM_STATE *state = reinterpret_cast<FONT_ENUM_STATE *>(param);
    const wchar_t *name = reinterpret_cast<const ENUMLOGFONTEXW *>(logFont)->elfFullName;
    // Names starting with @ are the vertical-writing twins of East Asian faces and are left out;
    // returning 1 carries on with the enumeration.
    if (name[0] == L'@') return 1;
    for (int i = 0; i < state->Count; ++i)
        if (CompareWideString(state->Names + i * FACE_SLOT_UNITS, name) == 0) return 1;
    CopyWideStringSized(state->Names + state->Count * FACE_SLOT_UNITS, FACE_SLOT_UNITS * 2, name);
    state->Count++;
    // Returning 0 ends the enumeration once the list is full, which keeps the next copy inside the
    // array. A MaxCount of 0 means no limit, so the caller's array must then hold every name.
    return state->MaxCount != 0 && state->Count >= state->MaxCount ? 0 : 1;
}

}  // namespace

void WinSetFontCreationFailure(int fail) { failFontCreation = fail; }

int WinCreatePlatformFont(FONT_RECORD *font, int checkFaceInCharset) {
    if (IsEngineEnding()) return -1;
    // A font with this flag set needs no GDI object, so success is reported with nothing created.
    if (font->FontDataFlag) return 0;
    FONT_PLATFORM_DATA *p = font->PlatformData;
    int factor = FontOversampling(font->FontType);
    int h = font->Metrics.Size * factor;
    int extra = 0, firstHeight = 0, corrected = 0;
    HDC context = nullptr;
    HGDIOBJ previous = nullptr;
    TEXTMETRICA tm;
    // Runs at most twice: once at the requested height and, if the font has leading, once more at
    // a larger height that makes up for it.
    for (;;) {
        if (CreateFontObject(font, h + extra, checkFaceInCharset) != 0) return -1;
        // The first pass has already settled the charset in the font record, so the costly face
        // listing is not repeated.
        checkFaceInCharset = 0;
        context = CreateCompatibleDC(nullptr);
        if (context == nullptr) {
            LogTextUtf16(L"デバイスコンテキストの取得に失敗しました\n");
            WinDeletePlatformFontObject(font);
            return -1;
        }
        previous = SelectObject(context, p->FontObject);
        std::memset(&tm, 0, sizeof(tm));
        GetTextMetricsA(context, &tm);
        int leading = tm.tmInternalLeading + tm.tmExternalLeading;
        if (corrected || leading <= 0 || tm.tmHeight <= leading) break;
        // Scales the height so that what remains without leading is near the requested size: h 32
        // with tmHeight 32 and leading 4 gives 32 / 0.875 = 36.57, so extra becomes 4. The earlier
        // test on tmHeight keeps the divisor above zero.
        float wanted = (float)h / (1.0f - (float)leading / (float)tm.tmHeight);
        extra = (int)wanted - h;
        firstHeight = tm.tmHeight;
        corrected = 1;
        // The old font is selected back before the context is deleted, so the next pass can delete
        // the font object it replaces.
        SelectObject(context, previous);
        DeleteDC(context);
    }
    // The growth in real height, brought back from oversampled to final pixels; it is 0 when no
    // second pass was needed.
    font->Metrics.LeadingCorrection = (int16_t)(corrected ? (tm.tmHeight - firstHeight) / factor : 0);
    // Slanted glyphs overhang, so an italic cell is about 1.35 times the upright one: a maximum
    // width of 32 at factor 1 gives 36 upright and (4320 + 540) / 100 = 48 italic.
    int cell = font->Metrics.Italic ? (tm.tmMaxCharWidth * 135 / factor + 540) / 100
                                    : tm.tmMaxCharWidth / factor + 4;
    int line = tm.tmHeight / factor + 1;
    font->Metrics.CellSize = (uint16_t)(cell > 0xFFFF ? 0xFFFF : cell);
    font->Metrics.LineHeight = (uint16_t)(line > 0xFFFF ? 0xFFFF : line);
    font->Ascent = (uint16_t)(tm.tmAscent / factor);
    GLYPHMETRICS metrics;
    MAT2 identity = IdentityMatrix();
    // Asks for the metrics of a space as a probe. Fonts without outlines, such as raster fonts,
    // fail here, and their glyphs are drawn with TextOutW from then on.
    if (GetGlyphOutlineW(context, 0x20, GGO_BITMAP, &metrics, 0, nullptr, &identity) == GDI_ERROR)
        SwitchToTextOutMode(font, context);
    SelectObject(context, previous);
    DeleteDC(context);
    return 0;
}

int WinDeletePlatformFontObject(FONT_RECORD *font) {
    FONT_PLATFORM_DATA *p = font->PlatformData;
    if (p != nullptr && p->FontObject != nullptr) {
        DeleteObject(p->FontObject);
        p->FontObject = nullptr;
    }
    return 0;
}

// Frees the fetch buffer, the font object and the DIB section, and clears each pointer so that a
// second call does nothing. DibBits is only cleared, since its memory belongs to the section. No
// batch may be open for the font, as its objects would still be selected.
int WinReleasePlatformFont(FONT_RECORD *font) {
    FONT_PLATFORM_DATA *p = font->PlatformData;
    if (p == nullptr) return 0;
    FreeTracked(p->FetchBuffer);
    p->FetchBuffer = nullptr;
    p->FetchBufferSize = 0;
    WinDeletePlatformFontObject(font);
    if (p->DibSection != nullptr) DeleteObject(p->DibSection);
    p->DibSection = nullptr;
    p->DibBits = nullptr;
    return 0;
}

// Must come before WinRenderGlyph and be matched by WinEndGlyphRendering, which restores what is
// selected here. The font object has to exist already; a failed selection ends the program.
int WinBeginGlyphRendering(FONT_RECORD *font) {
    FONT_PLATFORM_DATA *p = font->PlatformData;
    glyphContext.Context = CreateCompatibleDC(nullptr);
    glyphContext.PreviousFont = nullptr;
    if (glyphContext.Context != nullptr) {
        glyphContext.PreviousFont = SelectObject(glyphContext.Context, p->FontObject);
        if (glyphContext.PreviousFont == nullptr) DeleteDC(glyphContext.Context);
    }
    if (glyphContext.Context == nullptr || glyphContext.PreviousFont == nullptr)
        ExitWithErrorUtf16(L"テキストキャッシュサーフェスのデバイスコンテキストの取得に失敗しました");
    GetTextMetricsA(glyphContext.Context, &glyphContext.Metrics);
    if (p->TextOutMode) {
        glyphContext.PreviousBitmap = SelectObject(glyphContext.Context, p->DibSection);
        SetTextColor(glyphContext.Context, 0xFFFFFF);
        SetBkColor(glyphContext.Context, 0);
        // Opaque mode makes TextOutW paint the black background too, which wipes the previous
        // glyph from the area about to be read.
        SetBkMode(glyphContext.Context, OPAQUE);
    }
    return 0;
}

int WinEndGlyphRendering(FONT_RECORD *font) {
    // With no open context there is nothing to restore, so an extra call is harmless.
    if (glyphContext.Context == nullptr) return 0;
    SelectObject(glyphContext.Context, glyphContext.PreviousFont);
    if (font->PlatformData->TextOutMode) SelectObject(glyphContext.Context, glyphContext.PreviousBitmap);
    DeleteDC(glyphContext.Context);
    glyphContext.Context = nullptr;
    return 0;
}

int WinRenderGlyph(FONT_RECORD *font, FONT_GLYPH_ENTRY *slot, unsigned codePoint,
                   int recordTransfer) {
    FONT_PLATFORM_DATA *p = font->PlatformData;
    int spaceKind = codePoint == 0x20 ? 1 : codePoint == FontModule.IdeographicSpace ? 2 : 0;
    if (p->TextOutMode) return RenderThroughTextOut(font, slot, codePoint, recordTransfer);
    UINT format = GGO_BITMAP;
    int kind = OutlineFormatAndKind(font, &format);
    unsigned code = codePoint;
    if (codePoint > 0xFFFF) {
        if (GlyphIndexOfLargeCode(codePoint, &code) != 0) return -1;
        format |= GGO_GLYPH_INDEX;
    }
    GLYPHMETRICS gm;
    std::memset(&gm, 0, sizeof(gm));
    MAT2 identity = IdentityMatrix();
    // With no buffer this call only returns the byte count and fills in the metrics; the second
    // call below fetches the pixels.
    DWORD size = GetGlyphOutlineW(glyphContext.Context, code, format, &gm, 0, nullptr, &identity);
    if (size == GDI_ERROR) {
        LogTextUtf16(L"Win32API GetGlyphOutline が失敗しました\n");
        return -1;
    }
    // Spaces have no pixels and would fall into the empty case below, which passes an advance of
    // 0. They are handled first to keep their real advance, gmCellIncX.
    if (spaceKind != 0)
        return RenderGlyphIntoCache(font, slot, codePoint, 1, kind, nullptr, 0, 0, 0, 0, 0,
                                    gm.gmCellIncX, recordTransfer);
    // Also guards the division by gmBlackBoxY that follows.
    if (size == 0 || gm.gmBlackBoxY == 0)
        return RenderGlyphIntoCache(font, slot, codePoint, 0, 0, nullptr, 0, 0, 0, 0, 0, 0,
                                    recordTransfer);
    unsigned rowBytes = (size / gm.gmBlackBoxY) & ~3u;
    if (size > 0x4000000) return -1;
    // Leaves spare zeroed rows around the bitmap, gmBlackBoxY + 1 before it and one after. A 20 by
    // 10 one-bit glyph has size 40 and rowBytes 4, so 88 bytes are needed, the bitmap starts at
    // byte 44 and 4 bytes remain behind it.
    int needed = (int)(size + (gm.gmBlackBoxY + 2) * rowBytes);
    uint8_t *buffer = GrowFetchBuffer(p, needed);
    std::memset(buffer, 0, needed);
    uint8_t *bitmap = buffer + (gm.gmBlackBoxY + 1) * rowBytes;
    if (GetGlyphOutlineW(glyphContext.Context, code, format, &gm, size, bitmap, &identity) ==
        GDI_ERROR) {
        LogTextUtf16(L"Win32API GetGlyphOutline が失敗しました\n");
        return -1;
    }
    // The glyph origin is measured up from the baseline, so the top offset within the line is the
    // ascent minus it: ascent 28 and origin 24 put the glyph 4 rows down.
    return RenderGlyphIntoCache(font, slot, codePoint, 0, kind, bitmap, gm.gmBlackBoxX,
                                gm.gmBlackBoxY, rowBytes, gm.gmptGlyphOrigin.x,
                                glyphContext.Metrics.tmAscent - gm.gmptGlyphOrigin.y,
                                gm.gmCellIncX, recordTransfer);
}

// Returns the number of distinct names, or -1 if the scratch list cannot be allocated. With names
// null the caller's maxCount is ignored and the count stops at 4096.
int ListFontFaceNames(wchar_t *names, int maxCount, const wchar_t *faceFilter, int charset) {
    FONT_ENUM_STATE state = {names, 0, maxCount, faceFilter};
    wchar_t *scratch = nullptr;
    if (names == nullptr) {
        // Only the count is wanted: the names still have to be kept to drop repeats.
        const int scratchSlots = 4096;
        scratch = static_cast<wchar_t *>(AllocTracked(scratchSlots * FACE_SLOT_UNITS * 2, RV_HERE));
        if (scratch == nullptr) return -1;
        state.Names = scratch;
        state.MaxCount = scratchSlots;
    }
    WinEnumFontFaces(&state, charset);
    FreeTracked(scratch);
    return state.Count;
}

int WinEnumFontFaces(FONT_ENUM_STATE *state, int charset) {
    LOGFONTW logFont;
    // Zeroing also clears lfPitchAndFamily, which EnumFontFamiliesExW requires to be 0. An empty
    // lfFaceName, left so without a filter, asks for one entry per face.
    std::memset(&logFont, 0, sizeof(logFont));
    logFont.lfCharSet = charset < 0 ? (BYTE)DEFAULT_CHARSET : GdiCharset(charset);
    if (state->FaceFilter != nullptr)
        CopyWideStringNSized(logFont.lfFaceName, sizeof(logFont.lfFaceName), state->FaceFilter, 31);
    HDC screen = GetDC(nullptr);
    EnumFontFamiliesExW(screen, &logFont, CollectFaceName, reinterpret_cast<LPARAM>(state), 0);
    ReleaseDC(nullptr, screen);
    return 0;
}

}  // namespace Ruvio
