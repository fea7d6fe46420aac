// The default font (handle -2): its settings, its creation on demand, the built-in fallback font
// with its ASCII sheet, and fonts made from "FNTF" font data.
#include "RvASyncLoad.h"
#include "RvFont.h"
#include "RvFontInternal.h"
#include "RvGraphics.h"
#include "RvLog.h"
#include "RvLz.h"
#include "RvMemory.h"
#include "RvSystemWin.h"
#include "RvTextBlob.h"

#include <cstring>

namespace Ruvio {

// Built-in data, generated at build time.
extern const unsigned char BuiltInFontData[];
extern const unsigned BuiltInFontDataSize;
// Not const, because DecodeBuiltInSheet unpacks the blob in place, overwriting its text with the
// packed bytes.
extern char BuiltInFontSheetBlob[];
extern const unsigned BuiltInFontSheetBlobSize;

namespace {

const int FNTF_HEADER_SIZE = 24;
// Decoded info bytes ahead of the first glyph entry: the face name at 0, metrics at 256, ascent at
// 272, its spare at 274 and the antialias kind at 276 are read from here.
const int FNTF_INFO_GLYPHS = 344;
// Fields read from an entry: code at 0, packed flag at 4, three signed 16-bit values at 6, 8 and
// 10, width at 12, height at 14, bitmap offset at 16 and bytes per row at 20.
const int FNTF_GLYPH_SIZE = 32;
const uint32_t FNTF_MAX_BLOCK = 0x10000000;  // 256 MB: no sane font data is larger
// Glyph bitmaps followed to measure the work buffer, in packed bytes per byte of the bitmap area:
// each glyph of real data packs its own bitmap, and one shared by several glyphs is followed once.
const uint64_t FNTF_MOST_WALKED_PER_AREA_BYTE = 2;
// Glyph entries: one per code up to U+FFFF, and the large-code list at most the code points above
// it, so that the info block (32 bytes a glyph) stays within 34 MB however well its entries pack.
const uint32_t FNTF_MOST_SMALL_GLYPHS = 0x10000;
const uint32_t FNTF_MOST_LARGE_GLYPHS = 0x100000;
// Decoded info bytes after the glyph entries, which nothing reads: real data has none.
const uint32_t FNTF_MOST_INFO_SLACK = 0x10000;
const int SHEET_CELLS = 128;

// The ...Given flags record what was set before the font module started, so that
// SettleDefaultFontSettings fills in only the rest.
struct DEFAULT_FONT_SETTINGS {
    wchar_t FaceName[256];
    int Size, Thickness, FontType, Charset, EdgeSize, Italic, Spacing;
    int FaceGiven, SizeGiven, ThicknessGiven, TypeGiven, CharsetGiven, EdgeGiven, ItalicGiven,
        SpacingGiven;
};

DEFAULT_FONT_SETTINGS settings;
// -1 means there is no default font. Its address goes to WatchHandleDeletion, so it has to stay a
// variable with static lifetime.
int defaultFont = -1;
// While this is set, UpdateDefaultFont keeps the current font without comparing it to the
// settings, as long as the sheet graphs exist.
int builtInInUse = 0;
uint8_t *sheetImage = nullptr;
int sheetImageSize = 0;
// Packed length left by the in-place unpacking, 0 until that succeeds. It outlives
// ReleaseBuiltInFontSheet because the blob stays unpacked: a second pass would take packed bytes
// for text.
int sheetUnpacked = 0;
// One graph per character code. 0 means not loaded or released, -1 a failed load.
int sheetGraphs[SHEET_CELLS];

// Little-endian and built from single bytes, so the address needs no alignment. The top byte is
// widened to unsigned first, since shifting it as an int could reach the sign bit.
uint32_t ReadU32(const uint8_t *p) { return p[0] | p[1] << 8 | p[2] << 16 | (uint32_t)p[3] << 24; }
uint16_t ReadU16(const uint8_t *p) { return (uint16_t)(p[0] | p[1] << 8); }

// The edge size counts only when the type has the edge bit; otherwise -1 stands for no edge.
int WantedEdge() { return (settings.FontType & FONT_TYPE_EDGE_BIT) ? settings.EdgeSize : -1; }

int WantedType() {
    int type = settings.FontType == -1 ? 0 : settings.FontType;
    if (WantedEdge() > 1) type |= FONT_TYPE_EDGE_BIT;
    return type;
}

// Puts the same defaults in place of -1 as the setters use (size 16, thickness 6), so an unset
// value doesn't cause a rebuild. Spacing is not compared, as it can be changed on a live font.
int MatchesSettings(const FONT_RECORD *font) {
    int charset = settings.Charset == -1 ? GetDefaultCharset() : settings.Charset;
    int size = settings.Size == -1 ? 16 : settings.Size;
    int thick = settings.Thickness == -1 ? 6 : settings.Thickness;
    int edge = WantedEdge() == -1 ? 1 : WantedEdge();
    return CompareWideString(font->FaceName, settings.FaceName) == 0 &&
           (int)font->FontType == WantedType() && font->Metrics.Size == size &&
           font->Metrics.Thickness == thick && font->Metrics.Charset == charset &&
           (int)font->EdgeSize == edge && font->Metrics.Italic == (uint8_t)settings.Italic;
}

// Cell 0 speaks for the whole sheet: a failed load sets all cells to -1 and a release sets them to
// 0.
int SheetGraphsExist() { return sheetGraphs[0] > 0; }

// Unpacks the built-in sheet once: its blob in place, then the LZ data into a block of its own.
int DecodeBuiltInSheet() {
    if (sheetImage != nullptr) return 0;
    int packed;
    if (!sheetUnpacked) {
        packed = UnpackTextBlobBounded(BuiltInFontSheetBlob, BuiltInFontSheetBlobSize,
                                       BuiltInFontSheetBlob, BuiltInFontSheetBlobSize);
        // Too short to hold even an LZ header. sheetUnpacked is left at 0, so the length is not
        // taken for a finished unpacking.
        if (packed < (int)LZ_HEADER_SIZE) return -1;
        sheetUnpacked = packed;
    }
    packed = sheetUnpacked;
    // With no destination the call only reports the decoded size, which sets the size of the block
    // for the second call.
    int decoded = DecompressLzBounded(BuiltInFontSheetBlob, (uint32_t)packed, nullptr, 0);
    if (decoded <= 0) return -1;
    sheetImage = static_cast<uint8_t *>(AllocTrackedZeroed(decoded, RV_HERE));
    if (sheetImage == nullptr) return -1;
    // A short decode counts as failure. The pointer must go back to null, since a non-null
    // sheetImage is taken as a finished sheet at the top.
    if (DecompressLzBounded(BuiltInFontSheetBlob, (uint32_t)packed, sheetImage, (uint32_t)decoded) != decoded) {
        FreeTracked(sheetImage);
        sheetImage = nullptr;
        return -1;
    }
    sheetImageSize = decoded;
    return 0;
}

int LoadBuiltInSheetGraphs() {
    if (SheetGraphsExist()) return 0;
    // The transparent colour is global drawing state, so it is saved here and magenta is used only
    // for this load.
    uint32_t saved = CurrentDrawState.CreateSettings.TransColor;
    SetTransparentColorRGB(255, 0, 255);
    // Loaded at once even while the user queues loads: text is drawn from it right away.
    GRAPH_LOAD_PARAMS params;
    InitGraphLoadParams(&params);
    // 16 times 8 cells make the 128 of SHEET_CELLS, so a cell's place in the sheet is its
    // character code.
    int result = LoadDividedGraphRequest(&params, 0, sheetImage, sheetImageSize, SHEET_CELLS, 16, 8, 0, 8, 8.0f,
                                         16, 16.0f, sheetGraphs, 1, 0, nullptr, 0, 0, 0);
    // Restored before the result is looked at, so a failed load doesn't leave magenta behind. The
    // saved value is split as 0xRRGGBB.
    SetTransparentColorRGB((saved >> 16) & 0xFF, (saved >> 8) & 0xFF, saved & 0xFF);
    if (result != 0) {
        // -1 keeps SheetGraphsExist false, so a later call tries the load again.
        for (int &graph : sheetGraphs) graph = -1;
        return -1;
    }
    // The loop variable is a reference, so the address handed over is that of the array element,
    // not of a temporary.
    for (int &graph : sheetGraphs) WatchHandleDeletion(graph, &graph);
    return 0;
}

int CreateBuiltInFont() {
    // Edge size 0 makes the font without an edge. With asynchronous loading on, the handle comes
    // back before its data is decoded.
    defaultFont = CreateFontHandleFromFontData(&FontModule.CreateParams, BuiltInFontData,
                                               (int)BuiltInFontDataSize, 0, IsAsyncLoadEnabled());
    if (defaultFont == -1) return -1;
    if (DecodeBuiltInSheet() != 0) return -1;
    // A failed graph load is not fatal: the font stays in use without the sheet's images.
    // UpdateDefaultFont then finds no sheet graphs at its next call and builds the font anew.
    if (LoadBuiltInSheetGraphs() == 0) {
        for (int c = 0; c < SHEET_CELLS; ++c) {
            // A one-character string with its terminator. 'A' is 65, for example, so it gets
            // sheetGraphs[65]; code 0 gives an empty string.
            char one[2] = {(char)c, 0};
            AddFontCharImageEncoded(defaultFont, one, sheetGraphs[c], 0, 0, 8);
        }
    }
    builtInInUse = 1;
    WatchHandleDeletion(defaultFont, &defaultFont);
    return 0;
}

// ---- font data

struct FNTF_LAYOUT {
    uint32_t BitmapOffset, GlyphCount, LargeCount;
    uint32_t InfoBytes;
    // Offsets from the start of one heap block, in rising order: copy of the data, header with
    // decoded info, table by code, list of large codes, work buffer.
    uint32_t CopyOffset, InfoOffset, IndexOffset, LargeOffset, WorkOffset;
};

// The glyph bitmaps of a font-data block: the area after the header's bitmap offset.
struct FNTF_BITMAPS {
    const uint8_t *Base;
    // Bytes from the bitmap offset to the end of the data, the limit for a glyph's own offset.
    uint32_t Bytes;
    int SourceKind;
};

// Rounds up to a multiple of 16: 1000 becomes 1008, and 1008 stays. The value must be small enough
// that adding 15 doesn't wrap.
uint32_t AlignUp(uint32_t value) { return (value + 15u) & ~15u; }

// Logs the reason and returns -1, so that a failed check can return the call directly.
int RefuseFontData(const wchar_t *why) {
    LogFormatUtf16(L"フォントデータが不正です( %s )\n", why);
    return -1;
}

// Checks the header and the packed info block against the real size of the data, and lays out
// the heap block up to the work buffer, whose size the glyphs give.
int MeasureFontData(const uint8_t *data, int dataSize, FNTF_LAYOUT *out) {
    // The lower limit makes the header fields and the LZ header readable. A negative size fails
    // that test too, before the cast to unsigned.
    if (data == nullptr || dataSize < FNTF_HEADER_SIZE + (int)LZ_HEADER_SIZE ||
        (uint32_t)dataSize > FNTF_MAX_BLOCK)
        return RefuseFontData(L"size");
    if (std::memcmp(data, "FNTF", 4) != 0) return RefuseFontData(L"magic");
    out->BitmapOffset = ReadU32(data + 8);
    out->GlyphCount = ReadU32(data + 16);
    out->LargeCount = ReadU32(data + 20);
    // An offset equal to the size passes and gives an empty bitmap area.
    if (out->BitmapOffset > (uint32_t)dataSize) return RefuseFontData(L"bitmap offset");
    // Must come before the next check, which subtracts the large count from the glyph count and
    // would wrap if it were greater.
    if (out->LargeCount > out->GlyphCount || out->LargeCount > FNTF_MOST_LARGE_GLYPHS)
        return RefuseFontData(L"large glyph count");
    if (out->GlyphCount - out->LargeCount > FNTF_MOST_SMALL_GLYPHS) return RefuseFontData(L"glyph count");
    // The info block holds the glyph entries and little else: bytes its header claims beyond them
    // would be decoded and kept for nothing.
    uint32_t infoNeeded = FNTF_INFO_GLYPHS + out->GlyphCount * FNTF_GLYPH_SIZE;
    // 100 glyphs, for example, need 344 + 100 * 32 = 3544 bytes. The count limits above keep that
    // product far below 32 bits.
    int info = MeasureLzBlock(data + FNTF_HEADER_SIZE, (uint32_t)dataSize - FNTF_HEADER_SIZE);
    if (info < FNTF_INFO_GLYPHS || (uint32_t)info > infoNeeded + FNTF_MOST_INFO_SLACK)
        return RefuseFontData(L"info");
    out->InfoBytes = (uint32_t)info;
    // Ensures that the loops over GlyphCount entries stay inside the decoded info.
    if (out->InfoBytes < infoNeeded) return RefuseFontData(L"glyph count");
    uint64_t offset = 0;
    out->CopyOffset = 0;
    offset = AlignUp((uint32_t)dataSize);
    out->InfoOffset = (uint32_t)offset;
    // The header copy and the info share one stretch, so the info itself starts 24 bytes after
    // InfoOffset.
    offset = AlignUp((uint32_t)(offset + FNTF_HEADER_SIZE + out->InfoBytes));
    // The table and the list hold pointers. The table starts on a 16-byte boundary and is a whole
    // number of pointers long, so the list behind it is aligned as well.
    out->IndexOffset = (uint32_t)offset;
    offset += (uint64_t)FONT_CODE_INDEX_SIZE * sizeof(void *);
    out->LargeOffset = (uint32_t)offset;
    offset = AlignUp((uint32_t)(offset + (uint64_t)out->LargeCount * sizeof(void *)));
    // Also keeps the size within the int that the allocation call takes.
    if (offset > FNTF_MAX_BLOCK) return RefuseFontData(L"size");
    out->WorkOffset = (uint32_t)offset;
    return 0;
}

// Smallest row for a width, rounded up to whole bytes: 10 pixels take 2 bytes at 1 bit, 5 pixels
// take 3 at 4 bits, and other kinds take one byte per pixel.
uint32_t RowBytesNeeded(int sourceKind, uint32_t width) {
    if (sourceKind == GLYPH_SOURCE_1BIT) return (width + 7) / 8;
    if (sourceKind == GLYPH_SOURCE_4BIT) return (width + 1) / 2;
    return width;
}

// Checks one glyph entry: its bitmap lies inside the bitmap area with enough bytes for its rows.
// A packed bitmap is no wider or taller than the largest glyph cell (the cache cuts every bitmap to
// its cell) and must decode to exactly its rows, whose length its width gives (rows aligned to 16
// bytes at most), and its header may claim only what its own items make; those are followed only
// when the claim would grow the work buffer beyond workSoFar, and `walked` adds up the packed bytes
// followed. Returns the bytes the bitmap decodes to (0 when it is stored plain or empty), or -1.
int64_t MeasureGlyph(const FNTF_BITMAPS &bitmaps, const uint8_t *entry, uint32_t workSoFar, uint64_t *walked) {
    uint32_t width = ReadU16(entry + 12), height = ReadU16(entry + 14);
    uint32_t offset = ReadU32(entry + 16), rowBytes = ReadU32(entry + 20);
    // Multiplied in 64 bits, since a 32-bit row length times a 16-bit height can pass 32 bits.
    uint64_t bitmapBytes = (uint64_t)rowBytes * height;
    // An empty glyph passes with its offset unchecked, which holds because RenderFontDataGlyph
    // forms no bitmap pointer for it.
    if (width == 0 || height == 0) return 0;
    uint32_t rowBytesNeeded = RowBytesNeeded(bitmaps.SourceKind, width);
    // The offset test has to precede the subtraction below, which would wrap for an offset past
    // the area.
    if (rowBytes < rowBytesNeeded || offset > bitmaps.Bytes) return -1;
    uint32_t available = bitmaps.Bytes - offset;
    // A plain bitmap is drawn straight from the data copy, so it must lie wholly in the area and
    // needs no work buffer.
    if (entry[4] == 0) return bitmapBytes <= available ? 0 : -1;
    // At 1 bit, a width of 10 needs 2 bytes per row, so a row length from 2 to 16 passes.
    if (width > FONT_MAX_CELL_SIZE || height > FONT_MAX_CELL_SIZE || rowBytes > AlignUp(rowBytesNeeded))
        return -1;
    // Without a destination this gives the size the header claims; the items themselves are
    // followed further down.
    int decoded = DecompressLzBounded(bitmaps.Base + offset, available, nullptr, 0);
    if (decoded < 0 || (uint64_t)decoded != bitmapBytes) return -1;
    // A claim within the work size already established can't enlarge the buffer, so its items need
    // not be followed.
    if ((uint32_t)decoded <= workSoFar) return decoded;
    *walked += ReadU32(bitmaps.Base + offset + 4);
    if (*walked > FNTF_MOST_WALKED_PER_AREA_BYTE * (uint64_t)bitmaps.Bytes) return -1;
    return MeasureLzBlock(bitmaps.Base + offset, available) == decoded ? decoded : -1;
}

// The work buffer takes one packed glyph bitmap decoded: the most that any glyph's own packed
// bytes really make, whatever the header states and whatever else the bitmap area holds.
int64_t MeasureGlyphWork(const FNTF_BITMAPS &bitmaps, const uint8_t *firstGlyph, uint32_t glyphCount) {
    // Grows to the largest size confirmed so far. With claims of 100, 80 and 300 bytes, the first
    // and third are followed and the second is accepted on its claim; the result is 300.
    uint32_t work = 0;
    uint64_t walked = 0;
    for (uint32_t i = 0; i < glyphCount; ++i) {
        int64_t decoded = MeasureGlyph(bitmaps, firstGlyph + i * FNTF_GLYPH_SIZE, work, &walked);
        if (decoded < 0) return RefuseFontData(L"glyph bitmap");
        if (decoded > work) work = (uint32_t)decoded;
    }
    return work;
}

int IndexFontDataGlyphs(FONT_RECORD *font, uint32_t glyphCount) {
    // Sorts the entries by code into the table or the list. A repeated code up to U+FFFF keeps its
    // last entry, while for a repeated larger code FindFontDataGlyph returns the first.
    int large = 0;
    for (uint32_t i = 0; i < glyphCount; ++i) {
        const uint8_t *entry = font->FontDataFirstGlyph + i * FNTF_GLYPH_SIZE;
        uint32_t code = ReadU32(entry);
        if (code <= 0xFFFF) {
            font->FontDataCodeIndex[code] = entry;
            continue;
        }
        // Tested before the write, because the list has room for exactly the number the header
        // stated.
        if (large >= font->FontDataLargeCount) return RefuseFontData(L"large glyph count");
        font->FontDataLargeCodes[large++] = entry;
    }
    // Fewer large codes than stated would leave null pointers at the end of the list, which
    // FindFontDataGlyph would read through.
    if (large != font->FontDataLargeCount) return RefuseFontData(L"large glyph count");
    return 0;
}

void ApplyAntialiasKind(FONT_RECORD *font, int kind, int edgeSize) {
    static const int SOURCE_KINDS[3] = {GLYPH_SOURCE_1BIT, GLYPH_SOURCE_4BIT, GLYPH_SOURCE_LEVEL256};
    static const uint32_t TYPES[3] = {0, 18, 34};
    int known = kind >= 0 && kind <= 2;
    // An unknown kind is treated as 1-bit with type 0, so the tables are never indexed outside 0
    // to 2.
    font->FontDataSourceKind = known ? SOURCE_KINDS[kind] : GLYPH_SOURCE_1BIT;
    font->FontType = known ? TYPES[kind] : 0;
    if (edgeSize > 0) font->FontType |= FONT_TYPE_EDGE_BIT;
}

// Decodes the info block behind its header copy; the glyph entries are then in the block.
int DecodeFontDataInfo(uint8_t *block, const uint8_t *data, int dataSize, const FNTF_LAYOUT &layout) {
    std::memcpy(block + layout.CopyOffset, data, dataSize);
    uint8_t *info = block + layout.InfoOffset + FNTF_HEADER_SIZE;
    // Anything but the measured length is refused, as the offsets of the layout rest on it.
    if (DecompressLzBounded(data + FNTF_HEADER_SIZE, (uint32_t)dataSize - FNTF_HEADER_SIZE, info,
                            layout.InfoBytes) != (int)layout.InfoBytes)
        return RefuseFontData(L"info");
    std::memcpy(block + layout.InfoOffset, data, FNTF_HEADER_SIZE);
    return 0;
}

// Fills the record from the checked block: the copy, the decoded info and the indexes. The block
// grows by the work buffer once the glyphs have given its size.
int LoadFontDataIntoRecord(FONT_RECORD *font, const uint8_t *data, int dataSize, int edgeSize,
                           const FNTF_LAYOUT &layout) {
    // Zeroed memory matters: table slots that no glyph fills stay null, which is how
    // FindFontDataGlyph reports a missing character.
    uint8_t *block = static_cast<uint8_t *>(AllocTrackedZeroed((int)layout.WorkOffset, RV_HERE));
    if (block == nullptr) return -1;
    // Stored at once, so that the caller's cleanup finds the block if a later step fails.
    font->FontDataBlock = block;
    font->FontDataSourceSize = dataSize;
    if (DecodeFontDataInfo(block, data, dataSize, layout) != 0) return -1;
    const uint8_t *info = block + layout.InfoOffset + FNTF_HEADER_SIZE;
    // Has to run before the glyphs are measured, because the source kind decides how many bytes a
    // row needs.
    ApplyAntialiasKind(font, info[276], edgeSize);
    // Points into the block's own copy, so drawing glyphs later doesn't depend on the caller's
    // data.
    FNTF_BITMAPS bitmaps = {block + layout.CopyOffset + layout.BitmapOffset,
                            (uint32_t)dataSize - layout.BitmapOffset, font->FontDataSourceKind};
    int64_t workBytes = MeasureGlyphWork(bitmaps, info + FNTF_INFO_GLYPHS, layout.GlyphCount);
    if (workBytes < 0) return -1;
    if (layout.WorkOffset + (uint64_t)workBytes > FNTF_MAX_BLOCK) return RefuseFontData(L"size");
    if (workBytes > 0) {
        // The block may move, so info is worked out again below and bitmaps.Base must not be used
        // after this; only its byte count is.
        block = static_cast<uint8_t *>(ReallocTracked(block, (int)(layout.WorkOffset + workBytes), RV_HERE));
        if (block == nullptr) return -1;
        font->FontDataBlock = block;
        info = block + layout.InfoOffset + FNTF_HEADER_SIZE;
    }
    // Pointers into the block are stored only now that it has its final address.
    font->FontDataInfo = info;
    font->FontDataFirstGlyph = info + FNTF_INFO_GLYPHS;
    font->FontDataBitmapBase = block + layout.CopyOffset + layout.BitmapOffset;
    font->FontDataBitmapBytes = bitmaps.Bytes;
    font->FontDataCodeIndex = reinterpret_cast<const uint8_t **>(block + layout.IndexOffset);
    font->FontDataLargeCodes = reinterpret_cast<const uint8_t **>(block + layout.LargeOffset);
    font->FontDataLargeCount = (int)layout.LargeCount;
    // With no packed glyphs this points just past the block and the size is 0; RenderFontDataGlyph
    // uses it only for packed entries.
    font->FontDataWorkBuffer = block + layout.WorkOffset;
    font->FontDataWorkBytes = (uint32_t)workBytes;
    // Relies on the table, list, count and first-glyph fields set above, and stores entry
    // addresses that last as long as the block.
    if (IndexFontDataGlyphs(font, layout.GlyphCount) != 0) return -1;
    std::memcpy(&font->Metrics, info + 256, sizeof(font->Metrics));
    font->Ascent = ReadU16(info + 272);
    font->AscentSpare = ReadU16(info + 274);
    font->EdgeSize = (uint32_t)edgeSize;
    font->Spacing = 0;
    font->LineSpacingSet = 0;
    font->LineSpacing = 0;
    font->EncodingOverride = -1;
    font->DeletedFlag = nullptr;
    uint16_t face[FONT_FACE_UNITS];
    std::memcpy(face, info, sizeof(face));
    // Ends the name even if it fills its whole field, so the conversion stops inside the local
    // copy.
    face[FONT_FACE_UNITS - 1] = 0;
    ConvertStringEncoding(face, TEXT_ENCODING_UTF16LE, font->FaceName, sizeof(font->FaceName),
                          GetWideEncoding());
    return 0;
}

// Unpacks in the order CreateFontHandleFromFontData packed: options, handle, data pointer, size,
// edge. A change on one side must be made on the other.
void CreateFontFromDataAsyncJob(ASYNC_LOAD_JOB *job) {
    const uint8_t *params = GetAsyncLoadJobParams(job);
    int offset = 0;
    const FONT_CREATE_PARAMS *options =
        static_cast<const FONT_CREATE_PARAMS *>(UnpackAsyncLoadStruct(params, &offset));
    int font = UnpackAsyncLoadInt(params, &offset);
    // The pointer's value was packed, not the bytes behind it, hence the extra dereference.
    const void *data = *static_cast<const void *const *>(UnpackAsyncLoadStruct(params, &offset));
    int dataSize = UnpackAsyncLoadInt(params, &offset);
    int edgeSize = UnpackAsyncLoadInt(params, &offset);
    int result = CreateFontHandleFromFontDataInner(options, font, data, dataSize, edgeSize, 1);
    if (result != 0) EndFailedHandleAsyncLoad(font);
    else EndHandleAsyncLoad(font);
}

}  // namespace

int GetDefaultFontHandle() { return defaultFont; }
int IsBuiltInFontInUse() { return builtInInUse; }
// Only stores the handle. Watching for its deletion is a separate call, and builtInInUse keeps its
// value.
void SetDefaultFontHandle(int font) { defaultFont = font; }
int *GetDefaultFontHandleVariable() { return &defaultFont; }
void WatchDefaultFontHandle() { WatchHandleDeletion(defaultFont, &defaultFont); }

// Keeps what was set before the start and gives the rest its defaults, then clears the flags. It
// also forgets any default font without deleting it.
int SettleDefaultFontSettings() {
    if (!settings.FaceGiven) settings.FaceName[0] = 0;
    if (!settings.TypeGiven) settings.FontType = 0;
    if (!settings.SizeGiven) settings.Size = 16;
    if (!settings.ThicknessGiven) settings.Thickness = 6;
    if (!settings.CharsetGiven) settings.Charset = GetDefaultCharset();
    if (!settings.EdgeGiven) settings.EdgeSize = 1;
    if (!settings.ItalicGiven) settings.Italic = 0;
    if (!settings.SpacingGiven) settings.Spacing = 0;
    settings.FaceGiven = settings.SizeGiven = settings.ThicknessGiven = settings.TypeGiven = 0;
    settings.CharsetGiven = settings.EdgeGiven = settings.ItalicGiven = settings.SpacingGiven = 0;
    defaultFont = -1;
    builtInInUse = 0;
    return 0;
}

int CreateDefaultFontFromSettings(int handleWanted, const wchar_t *faceName, int size, int thick,
                                  int fontType, int charset, int edgeSize, int italic) {
    WaitWhileInactiveIfNeeded();
    int font = CreateHandle(HANDLE_KIND_FONT, 0, handleWanted);
    if (font == -1) return -1;
    if (CreateFontHandleInner(&FontModule.CreateParams, font, faceName, size, thick, fontType,
                              charset, edgeSize, italic, 0) != 0) {
        // The handle was already allocated, so it is given back when the font can't be made.
        DeleteHandle(font);
        defaultFont = -1;
        return -1;
    }
    defaultFont = font;
    builtInInUse = 0;
    // Spacing is not among the creation arguments, so it is applied to the finished font.
    SetFontHandleSpacing(settings.Spacing, font);
    WatchHandleDeletion(font, &defaultFont);
    return 0;
}

// Keeps a font that still fits; otherwise deletes it, tries the settings and falls back to the
// built-in font. Calling it again with nothing changed is cheap.
int UpdateDefaultFont() {
    if (!FontModule.Started) return -1;
    const FONT_RECORD *font = GetFontRecordDirect(defaultFont);
    if (defaultFont > 0 && font != nullptr) {
        if (builtInInUse) {
            if (SheetGraphsExist()) return 0;
        } else if (MatchesSettings(font)) {
            return 0;
        }
        DeleteHandle(defaultFont);
        defaultFont = -1;
    }
    // An empty name is passed as null, and WantedEdge gives -1 when the type has no edge.
    if (CreateDefaultFontFromSettings(-1, settings.FaceName[0] ? settings.FaceName : nullptr,
                                      settings.Size, settings.Thickness, settings.FontType,
                                      settings.Charset, WantedEdge(), settings.Italic) == 0)
        return 0;
    return CreateBuiltInFont();
}

int SetDefaultFontProperties(const wchar_t *faceName, int size, int thick, int fontType, int charset,
                             int edgeSize, int italic) {
    settings.FaceName[0] = 0;
    // The size passed is in bytes, not characters.
    if (faceName != nullptr) CopyWideStringSized(settings.FaceName, sizeof(settings.FaceName), faceName);
    settings.Size = size < 0 ? 16 : size;
    settings.Charset = charset;
    settings.Thickness = thick < 0 ? 6 : thick;
    settings.EdgeSize = edgeSize < 0 ? 1 : edgeSize;
    // An edge size above 1 turns the edge bit on whatever the type: type 0 with edge 2 gets the
    // bit, with edge 1 it doesn't.
    settings.FontType = (fontType < 0 ? 0 : fontType) | (edgeSize > 1 ? (int)FONT_TYPE_EDGE_BIT : 0);
    settings.Italic = italic;
    // The new values take effect at once. The outcome of the update is not passed on; the caller
    // gets 0 either way.
    if (FontModule.Started) {
        UpdateDefaultFont();
        return 0;
    }
    // Marks the values so that SettleDefaultFontSettings doesn't replace them. Spacing is not an
    // argument here, so its flag is left alone.
    settings.FaceGiven = settings.SizeGiven = settings.ThicknessGiven = settings.TypeGiven = 1;
    settings.CharsetGiven = settings.EdgeGiven = settings.ItalicGiven = 1;
    return 0;
}

int SetDefaultFontSize(int size) {
    settings.Size = size == -1 ? 16 : size;
    if (FontModule.Started) UpdateDefaultFont();
    else settings.SizeGiven = 1;
    return 0;
}

int SetDefaultFontSpacing(int spacing) {
    if (!FontModule.Started) {
        settings.Spacing = spacing;
        settings.SpacingGiven = 1;
        return 0;
    }
    // Makes sure there is a current font to take the spacing. The value is stored as well, so that
    // a font rebuilt later from the settings gets it too.
    UpdateDefaultFont();
    settings.Spacing = spacing;
    SetFontHandleSpacing(spacing, defaultFont);
    return 0;
}

void ReleaseBuiltInFontSheet() {
    FreeTracked(sheetImage);
    sheetImage = nullptr;
    sheetImageSize = 0;
    for (int &graph : sheetGraphs) {
        // Skips the 0 and -1 marks. The cell is then set to 0, so the next built-in font loads the
        // sheet afresh.
        if (graph > 0) DeleteHandle(graph);
        graph = 0;
    }
    builtInInUse = 0;
}

int CreateFontHandleFromFontData(const FONT_CREATE_PARAMS *params, const void *data, int dataSize,
                                 int edgeSize, int async) {
    if (!FontModule.Started) return -1;
    FONT_CREATE_PARAMS options;
    // The local defaults may go out of scope before an asynchronous job runs; that works because
    // the job packs the structure's contents, not its address.
    if (params == nullptr) {
        InitFontCreateParams(&options);
        params = &options;
    }
    WaitWhileInactiveIfNeeded();
    int font = CreateHandle(HANDLE_KIND_FONT, 0, -1);
    if (font == -1) return -1;
    if (!async) {
        if (CreateFontHandleFromFontDataInner(params, font, data, dataSize, edgeSize, 0) == 0)
            return font;
        DeleteHandle(font);
        return -1;
    }
    // Room for the options, one pointer and three ints, with bytes to spare.
    ASYNC_LOAD_JOB *job = AllocAsyncLoadJob((int)sizeof(*params) + 64 + (int)sizeof(void *) * 2);
    if (job == nullptr) {
        DeleteHandle(font);
        return -1;
    }
    uint8_t *base = GetAsyncLoadJobParams(job);
    int offset = 0;
    PackAsyncLoadStruct(base, &offset, params, sizeof(*params));
    PackAsyncLoadInt(base, &offset, font);
    // Packs the pointer alone, so in the asynchronous case the caller must keep the data alive and
    // unchanged until the job has finished.
    PackAsyncLoadStruct(base, &offset, &data, sizeof(data));
    PackAsyncLoadInt(base, &offset, dataSize);
    PackAsyncLoadInt(base, &offset, edgeSize);
    job->Process = CreateFontFromDataAsyncJob;
    if (QueueHandleLoadJob(job, font) != 0) {
        DeleteHandle(font);
        return -1;
    }
    // In the asynchronous case the handle is returned while its font may still be loading.
    return font;
}

int CreateFontHandleFromFontDataInner(const FONT_CREATE_PARAMS *params, int font, const void *data,
                                      int dataSize, int edgeSize, int asyncThread) {
    FONT_RECORD *record = static_cast<FONT_RECORD *>(GetHandleRecord(font));
    if (record == nullptr) return -1;
    // Negative means no edge, the same as 0 from here on.
    if (edgeSize < 0) edgeSize = 0;
    const uint8_t *bytes = static_cast<const uint8_t *>(data);
    FNTF_LAYOUT layout;
    if (MeasureFontData(bytes, dataSize, &layout) != 0) return -1;
    record->FontDataFlag = 1;
    // The steps run in order and stop at the first failure. The cleanup below covers all three but
    // leaves the handle to the caller or the job to end.
    if (LoadFontDataIntoRecord(record, bytes, dataSize, edgeSize, layout) != 0 ||
        WinCreatePlatformFont(record, 0) != 0 ||
        SetupGlyphCache(params, record, asyncThread) != 0) {
        WinDeletePlatformFontObject(record);
        FreeTracked(record->FontDataBlock);
        // Cleared so that a later deletion of the handle doesn't free the block a second time.
        record->FontDataBlock = nullptr;
        return -1;
    }
    return 0;
}

const uint8_t *FindFontDataGlyph(const FONT_RECORD *font, uint32_t codePoint) {
    // Codes up to U+FFFF are a single table lookup, null when the font has no such glyph; larger
    // ones are searched in the list one by one.
    if (codePoint <= 0xFFFF) return font->FontDataCodeIndex[codePoint];
    for (int i = 0; i < font->FontDataLargeCount; ++i)
        if (ReadU32(font->FontDataLargeCodes[i]) == codePoint) return font->FontDataLargeCodes[i];
    return nullptr;
}

int RenderFontDataGlyph(FONT_RECORD *font, FONT_GLYPH_ENTRY *slot, const uint8_t *entry,
                        int recordTransfer) {
    uint32_t width = ReadU16(entry + 12), height = ReadU16(entry + 14);
    uint32_t offset = ReadU32(entry + 16), rowBytes = ReadU32(entry + 20);
    const uint8_t *bits = nullptr;
    if (width != 0 && height != 0) {
        bits = font->FontDataBitmapBase + offset;
        if (entry[4] != 0) {
            // The subtraction can't wrap, since MeasureGlyph checked the offset at load. The work
            // buffer belongs to the font and is overwritten by the next packed glyph, so its
            // content counts only for this call.
            if (DecompressLzBounded(bits, font->FontDataBitmapBytes - offset, font->FontDataWorkBuffer,
                                    font->FontDataWorkBytes) < 0)
                return -1;
            bits = font->FontDataWorkBuffer;
        }
    }
    // The three values at 6, 8 and 10 are stored as 16-bit words and cast back to signed, so
    // 0xFFFF is passed as -1. For an empty glyph, bits is null.
    return RenderGlyphIntoCache(font, slot, ReadU32(entry), 0, font->FontDataSourceKind, bits,
                                width, height, rowBytes, (int16_t)ReadU16(entry + 6),
                                (int16_t)ReadU16(entry + 8), (int16_t)ReadU16(entry + 10),
                                recordTransfer);
}

}  // namespace Ruvio
