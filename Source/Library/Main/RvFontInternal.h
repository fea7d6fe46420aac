// Fonts inside the engine: the font record, the glyph cache, the GDI layer and the string drawer.
#pragma once

#include "RvBaseImage.h"
#include "RvChar.h"
#include "RvCommon.h"
#include "RvFont.h"
#include "RvHandle.h"
#include "RvMemImg.h"

#include <windows.h>

namespace Ruvio {

struct ASYNC_LOAD_JOB;

const int FONT_MAX_COUNT = 40;
const int FONT_GLYPH_SLOTS = 2024;
const int FONT_CODE_INDEX_SIZE = 65536;
const int FONT_LARGE_CODE_MAX = 1024;
const int FONT_CHAR_IMAGE_MAX = 256;
const int FONT_FACE_UNITS = 128;
const int FONT_DEFAULT_HANDLE = -2;
// The largest cell a glyph cache takes; larger fonts or edges are refused at creation.
const int FONT_MAX_CELL_SIZE = 1024;

// FONT_TYPE bits and values.
enum FONT_TYPE_BITS : uint32_t {
    FONT_TYPE_EDGE_BIT = 1,
    FONT_TYPE_ANTIALIAS_BIT = 2,
    FONT_TYPE_4X4 = 16,
    FONT_TYPE_8X8 = 32,
};

// The format of a bitmap handed to the glyph cache.
enum GLYPH_SOURCE_KIND {
    GLYPH_SOURCE_1BIT = 0,
    GLYPH_SOURCE_1BIT_4X = 1,
    GLYPH_SOURCE_1BIT_8X = 2,
    GLYPH_SOURCE_1BIT_16X = 3,
    GLYPH_SOURCE_4BIT = 4,
    GLYPH_SOURCE_BYTE_INK = 5,
    GLYPH_SOURCE_LEVEL17 = 6,
    GLYPH_SOURCE_LEVEL65 = 7,
    GLYPH_SOURCE_LEVEL256 = 8,
};

// Creation options; all four are 0 in this system.
struct FONT_CREATE_PARAMS {
    int32_t MemoryCacheAlways;
    int32_t Texture16BitAlways;
    int32_t GlyphSlotCount;
    int32_t BlackTransparent;
};

struct FONT_PLATFORM_DATA {
    int32_t TextOutMode;
    HBITMAP DibSection;
    uint8_t *DibBits;
    int32_t DibRowBytes;
    HFONT FontObject;
    uint8_t *FetchBuffer;
    int32_t FetchBufferSize;
};

struct FONT_CODE_INDEX_ENTRY;

// One glyph slot; FONT_CHAR_IMAGE shares the layout.
struct FONT_GLYPH_ENTRY {
    uint32_t CodePoint;
    uint8_t InUse;
    uint8_t ImageFlag;
    int16_t OffsetX;
    int16_t OffsetY;
    int16_t Advance;
    uint16_t Width;
    uint16_t Height;
    int32_t SlotNumber;  // a character image keeps its graph handle here
    int32_t CellColumn;
    int32_t CellRow;
    FONT_CODE_INDEX_ENTRY *IndexLink;
};

typedef FONT_GLYPH_ENTRY FONT_CHAR_IMAGE;

struct FONT_CODE_INDEX_ENTRY {
    int32_t Cached;
    FONT_GLYPH_ENTRY *Slot;
};

// The font metrics block; font data stores it in the same layout.
#pragma pack(push, 1)
struct FONT_METRICS {
    uint16_t Thickness;
    uint16_t Size;
    uint16_t LineHeight;
    int16_t LeadingCorrection;
    uint8_t Italic;
    uint8_t Spare;
    uint16_t CellSize;
    uint16_t Charset;
    uint16_t CharsetEncoding;
};
#pragma pack(pop)
static_assert(sizeof(FONT_METRICS) == 16, "the metrics block is 16 bytes");

struct FONT_RECORD {
    HANDLE_HEADER Header;
    FONT_PLATFORM_DATA *PlatformData;
    int *DeletedFlag;
    int32_t FontDataFlag;
    uint8_t *FontDataBlock;
    const uint8_t *FontDataInfo;
    const uint8_t *FontDataFirstGlyph;
    const uint8_t *FontDataBitmapBase;
    int32_t FontDataSourceKind;
    const uint8_t **FontDataCodeIndex;
    const uint8_t **FontDataLargeCodes;
    uint8_t *FontDataWorkBuffer;
    // Sizes of the font-data parts, so that every glyph read is checked.
    uint32_t FontDataBitmapBytes;
    uint32_t FontDataWorkBytes;
    int32_t FontDataLargeCount;
    int32_t FontDataSourceSize;  // bytes of the data copy at the start of the block
    FONT_GLYPH_ENTRY GlyphSlots[FONT_GLYPH_SLOTS + 1];
    FONT_CODE_INDEX_ENTRY CodeIndex[FONT_CODE_INDEX_SIZE];
    int32_t LargeCodeCount;
    FONT_GLYPH_ENTRY *LargeCodes[FONT_LARGE_CODE_MAX];
    int32_t NextSlot;
    int32_t SlotCount;
    uint8_t *MemoryCachePixels;
    int32_t MemoryCacheRowBytes;
    int32_t MemoryCacheBits;
    int32_t CharImageCount;
    FONT_CHAR_IMAGE CharImages[FONT_CHAR_IMAGE_MAX];
    wchar_t FaceName[FONT_FACE_UNITS];
    FONT_METRICS Metrics;
    uint16_t Ascent;
    uint16_t AscentSpare;
    int32_t EncodingOverride;
    int32_t Spacing;
    int32_t LineSpacingSet;
    int32_t LineSpacing;
    uint32_t FontType;
    uint32_t EdgeSize;
    int32_t CacheWidth, CacheHeight;
    int32_t RowsPerColumn;
    uint8_t *WorkBuffer;
    int32_t WorkBufferSize;
    int32_t CacheGraph;
    int32_t EdgeGraph;
    int32_t CacheGraphPending;
    IMAGE_BUFFER CacheImage;
    int32_t CacheBits;
    int32_t BlackTransparent;
    int32_t CacheTextureWidth, CacheTextureHeight;
    float TextureWidthReciprocal, TextureHeightReciprocal;
    int32_t TransferPending;
    RECT PendingRect;
    int32_t TextureCacheFlag;
    FONT_PLATFORM_DATA Platform;
};

struct FONT_ENUM_STATE {
    wchar_t *Names;
    int Count;
    int MaxCount;
    const wchar_t *FaceFilter;
};

// One laid-out character of a measured string.
struct TEXT_CHAR_INFO {
    char Bytes[13];
    uint8_t ByteCount;
    uint8_t Unused[2];
    float X, Y;
    float Width;
    float Height;
};
static_assert(sizeof(TEXT_CHAR_INFO) == 32, "a character record is 32 bytes");

// Module state shared by the font files.
struct FONT_MODULE_STATE {
    int Started;
    FONT_CREATE_PARAMS CreateParams;
    uint32_t IdeographicSpace;
    uint8_t BitCount[256];
    uint8_t Nibble17[16];
    uint8_t Nibble65[16];
    uint8_t Byte17[256];
    uint8_t Alpha65[65];
};
extern FONT_MODULE_STATE FontModule;

inline int FontOversampling(uint32_t type) {
    if (type & FONT_TYPE_8X8) return 8;
    if (type & FONT_TYPE_4X4) return 4;
    return 1;
}
inline int FontHasEdge(const FONT_RECORD *font) { return (font->FontType & FONT_TYPE_EDGE_BIT) != 0; }
inline int FontIsAntialiased(const FONT_RECORD *font) {
    return (font->FontType & FONT_TYPE_ANTIALIAS_BIT) != 0;
}

// ---- handles (RvFont.cpp)
int ResetFontHandles(int ending);
void InitFontCreateParams(FONT_CREATE_PARAMS *out);
int CreateFontHandle(const FONT_CREATE_PARAMS *params, const wchar_t *faceName, int size, int thick,
                     int fontType, int charset, int edgeSize, int italic, int reuseHandle, int async);
int CreateFontHandleInner(const FONT_CREATE_PARAMS *params, int font, const wchar_t *faceName,
                          int size, int thick, int fontType, int charset, int edgeSize, int italic,
                          int asyncThread);
FONT_RECORD *GetFontRecord(int font);
int GetFontHandleSize(int font);
int GetFontHandleEncoding(int font);
int SetFontHandleSpacing(int spacing, int font);
int SetFontHandleLineSpacing(int lineSpacing, int font);
int SetFontHandleTextEncoding(int encoding, int font);
int SetFontHandleDeleteFlag(int font, int *flag);
// The record of a handle without resolving -2 (null for bad or loading handles).
FONT_RECORD *GetFontRecordDirect(int font);

// ---- GDI layer (Windows/RvFontWin.cpp)
int WinCreatePlatformFont(FONT_RECORD *font, int checkFaceInCharset);
int WinDeletePlatformFontObject(FONT_RECORD *font);
int WinReleasePlatformFont(FONT_RECORD *font);
int WinBeginGlyphRendering(FONT_RECORD *font);
int WinEndGlyphRendering(FONT_RECORD *font);
int WinRenderGlyph(FONT_RECORD *font, FONT_GLYPH_ENTRY *slot, unsigned codePoint, int recordTransfer);
int ListFontFaceNames(wchar_t *names, int maxCount, const wchar_t *faceFilter, int charset);
int WinEnumFontFaces(FONT_ENUM_STATE *state, int charset);
// Test seam: makes every CreateFontW call of the layer fail.
void WinSetFontCreationFailure(int fail);

// ---- glyph cache (RvFontCache.cpp)
void BuildGlyphLevelTables();
int SetupGlyphCache(const FONT_CREATE_PARAMS *params, FONT_RECORD *font, int asyncThread);
// The texture cache's size and slot count for the font's (final) cell size; -1 when no cell fits.
int ChooseGlyphTextureGeometry(const FONT_CREATE_PARAMS *params, FONT_RECORD *font);
int RestoreFontCacheTexture(FONT_RECORD *font, int asyncThread);
int ResetGlyphCache(FONT_RECORD *font);
FONT_GLYPH_ENTRY *GetFontGlyph(FONT_RECORD *font, unsigned codePoint, int logFailure);
int DecodeTextToCodePoints(FONT_RECORD *font, const wchar_t *text, int units, unsigned *codePoints,
                           int *count);
FONT_GLYPH_ENTRY *RenderGlyphs(int count, const unsigned *codes, FONT_RECORD *font,
                               int recordTransfer);
int RenderGlyphIntoCache(FONT_RECORD *font, FONT_GLYPH_ENTRY *slot, unsigned codePoint, int blank,
                         int kind, const uint8_t *bits, unsigned width, unsigned height,
                         unsigned pitch, int originX, int originY, int advance, int recordTransfer);
int AddGlyphCacheDirtyRect(FONT_RECORD *font, const RECT *rect);
int FlushGlyphCache(FONT_RECORD *font);
unsigned DecodeWideCharCode(const uint8_t *text, TEXT_ENCODING wide, unsigned *bytesRead);
const FONT_CHAR_IMAGE *FindFontCharImage(const FONT_RECORD *font, uint32_t codePoint);

// ---- default font and font data (RvFontDefault.cpp)
int GetDefaultFontHandle();
int UpdateDefaultFont();
int SettleDefaultFontSettings();
int CreateDefaultFontFromSettings(int handleWanted, const wchar_t *faceName, int size, int thick,
                                  int fontType, int charset, int edgeSize, int italic);
int CreateFontHandleFromFontData(const FONT_CREATE_PARAMS *params, const void *data, int dataSize,
                                 int edgeSize, int async);
int CreateFontHandleFromFontDataInner(const FONT_CREATE_PARAMS *params, int font, const void *data,
                                      int dataSize, int edgeSize, int asyncThread);
void ReleaseBuiltInFontSheet();
int IsBuiltInFontInUse();
void WatchDefaultFontHandle();
void SetDefaultFontHandle(int font);
int *GetDefaultFontHandleVariable();
// Finds the font-data glyph entry of a code point (null when the font has none).
const uint8_t *FindFontDataGlyph(const FONT_RECORD *font, uint32_t codePoint);
// Renders one font-data glyph into a slot; -1 when its bitmap does not fit the data.
int RenderFontDataGlyph(FONT_RECORD *font, FONT_GLYPH_ENTRY *slot, const uint8_t *entry,
                        int recordTransfer);

// ---- string drawing (RvFontDraw.cpp, RvFontImage.cpp)
int DrawTextWithFontEncoded(int x, int y, const char *text, uint32_t colour, int font,
                            uint32_t edgeColour, int vertical);
int DrawTextWithFont(int x, int y, const wchar_t *text, uint32_t colour, int font,
                     uint32_t edgeColour, int vertical);
int DrawTextThroughGraphs(int x, int y, float fx, float fy, int intPosition, const wchar_t *text,
                          uint32_t colour, FONT_RECORD *font, uint32_t edgeColour, int vertical);
int DrawTextCore(int mode, int x, int y, float fx, float fy, int intPosition, int scaled,
                 double scaleX, double scaleY, int rotate, float centreX, float centreY,
                 double angle, const wchar_t *text, uint32_t colour, MEMIMG *dest,
                 const RECT *clip, int transparent, FONT_RECORD *font, uint32_t edgeColour,
                 int length, int vertical, int *sizeOut, int *lineCountOut,
                 TEXT_CHAR_INFO *charInfo, int charInfoCapacity, int *charCountOut);
int AddFontCharImage(int font, const wchar_t *oneChar, int graph, int offsetX, int offsetY,
                     int advance);
int AddFontCharImageEncoded(int font, const char *oneChar, int graph, int offsetX, int offsetY,
                            int advance);
int DrawTextIntoSoftScreen(int x, int y, const wchar_t *text, uint32_t colour, FONT_RECORD *font,
                           uint32_t edgeColour, int vertical);
// Measures a string of a font (-2 = default) in pixels: width, height and line count.
int MeasureTextWithFont(const wchar_t *text, int length, int font, int *width, int *height,
                        int *lineCount);

// Pixel writers of the image path.
struct TEXT_PIXEL_COLOURS {
    uint32_t Text;
    uint32_t Edge;
    int ColorBits;
};
// Writes one memory-cached glyph at the pen position (pen along the line, line across lines).
int WriteGlyphIntoMemImg(MEMIMG *dest, const RECT *clip, int transparent, const FONT_RECORD *font,
                         const FONT_GLYPH_ENTRY *glyph, int originX, int originY, int pen,
                         int line, int vertical, const TEXT_PIXEL_COLOURS *colours);

}  // namespace Ruvio
