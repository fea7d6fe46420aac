// Font handles: the module's start and end, font creation, the per-font getters and setters, and
// the re-creation of every font after the graphics device was rebuilt.
#include "RvFont.h"

#include "RvASyncLoad.h"
#include "RvFontInternal.h"
#include "RvGraphics.h"
#include "RvLog.h"
#include "RvMemory.h"
#include "RvSystemWin.h"

#include <cstring>
#include <cwchar>

namespace Ruvio {

// Creates font records under handles and keeps them consistent over their life. CreateFontHandle
// reserves a handle, then CreateFontHandleInner fills the record at once or from a queued job: it
// normalises the arguments, creates the platform font and sets up the glyph cache, in that order.
// Most getters and setters go through GetFontRecord, which refuses a font that is still loading.
// Resetting and re-creating fonts both copy the settings out of the old record before deleting it.
// FontModule holds the started flag, the default creation parameters and the glyph level tables
// the cache code reads.
FONT_MODULE_STATE FontModule;

namespace {

// Indexed by charset 0 to 6, so charset 2 gives 949. A charset outside that range does not reach
// this table; CreateFontHandleInner stores 0xFFFF for it.
const uint16_t CHARSET_ENCODINGS[7] = {932, 932, 949, 950, 936, 1252, 32764};

// The graphs start at -1 because the delete callback takes 0 and above as handles to delete.
// PlatformData points into the record itself, so a record must not be moved or copied byte by
// byte.
void InitFontRecordCallback(HANDLE_HEADER *header) {
    FONT_RECORD *font = reinterpret_cast<FONT_RECORD *>(header);
    font->CacheGraph = -1;
    font->EdgeGraph = -1;
    font->PlatformData = &font->Platform;
}

// Releases what the record owns, including after a creation that stopped halfway. Pointers and
// graph handles are reset as they go. The cache graph was given the address of this record's
// CacheGraphPending, so it has to be deleted while the record still exists.
int DeleteFontRecordCallback(HANDLE_HEADER *header) {
    FONT_RECORD *font = reinterpret_cast<FONT_RECORD *>(header);
    WinReleasePlatformFont(font);
    FreeTracked(font->MemoryCachePixels);
    font->MemoryCachePixels = nullptr;
    FreeTracked(font->WorkBuffer);
    font->WorkBuffer = nullptr;
    if (font->CacheGraph >= 0) {
        DeleteHandle(font->CacheGraph);
        if (font->EdgeGraph >= 0) DeleteHandle(font->EdgeGraph);
        font->CacheGraph = -1;
        font->EdgeGraph = -1;
    }
    FreeTracked(font->CacheImage.Pixels);
    font->CacheImage.Pixels = nullptr;
    FreeTracked(font->FontDataBlock);
    font->FontDataBlock = nullptr;
    // Written last, once the font's resources are gone. The int belongs to whoever called
    // SetFontHandleDeleteFlag and must still exist at this point.
    if (font->DeletedFlag != nullptr) *font->DeletedFlag = 1;
    return 0;
}

// Checks the type after the edge bit has been merged in, so the combined value must be on the
// list: 18 and 19 pass, while 4, 16 and 17 are refused.
int IsKnownFontType(int type) {
    switch (type) {
    case 0: case 1: case 2: case 3: case 18: case 19: case 34: case 35: return 1;
    default: return 0;
    }
}

// The saved settings of a font that is re-created under its old handle value.
struct FONT_SAVED_SETTINGS {
    wchar_t FaceName[FONT_FACE_UNITS];
    int Size, Thickness, Type, Charset, EdgeSize, Italic;
    int Spacing, LineSpacingSet, LineSpacing, EncodingOverride;
    int FontData;
    // A separate allocation, or null. Whoever asked for the settings has to free it, as
    // RecreateAllFontHandles does.
    const void *DataSource;
    int DataSize;
};

void SaveFontSettings(const FONT_RECORD *font, FONT_SAVED_SETTINGS *out) {
    std::memcpy(out->FaceName, font->FaceName, sizeof(out->FaceName));
    out->Size = font->Metrics.Size;
    out->Thickness = font->Metrics.Thickness;
    out->Type = (int)font->FontType;
    // 0xFFFF marks a charset that came from the default, so -1 is saved instead of the resolved
    // value. Re-creation then resolves the default again rather than freezing the old one as an
    // explicit choice.
    out->Charset = font->Metrics.CharsetEncoding == 0xFFFF ? -1 : font->Metrics.Charset;
    out->EdgeSize = (int)font->EdgeSize;
    out->Italic = font->Metrics.Italic;
    out->Spacing = font->Spacing;
    out->LineSpacingSet = font->LineSpacingSet;
    out->LineSpacing = font->LineSpacing;
    out->EncodingOverride = font->EncodingOverride;
    out->FontData = font->FontDataFlag;
    // Null stays in place when the font has no font data or the copy cannot be allocated;
    // RecreateFontFromSettings then takes the platform font branch.
    out->DataSource = nullptr;
    out->DataSize = 0;
    // The record's copy of its font data goes with the record: keep one for the new record.
    if (font->FontDataFlag && font->FontDataBlock != nullptr && font->FontDataSourceSize > 0) {
        void *copy = AllocTracked(font->FontDataSourceSize, RV_HERE);
        if (copy != nullptr) {
            std::memcpy(copy, font->FontDataBlock, font->FontDataSourceSize);
            out->DataSource = copy;
            out->DataSize = font->FontDataSourceSize;
        }
    }
}

// Fills a fresh record under the saved handle value: font data again from its copy, else GDI.
int RecreateFontFromSettings(int handle, const FONT_SAVED_SETTINGS &saved) {
    WaitWhileInactiveIfNeeded();
    int font = CreateHandle(HANDLE_KIND_FONT, 0, handle);
    if (font == -1) return -1;
    int result;
    if (saved.FontData && saved.DataSource != nullptr)
        result = CreateFontHandleFromFontDataInner(&FontModule.CreateParams, font, saved.DataSource,
                                                   saved.DataSize, saved.EdgeSize, 0);
    else
        result = CreateFontHandleInner(&FontModule.CreateParams, font,
                                       saved.FaceName[0] ? saved.FaceName : nullptr, saved.Size,
                                       saved.Thickness, saved.Type, saved.Charset, saved.EdgeSize,
                                       saved.Italic, 0);
    // On failure the new record is deleted as well, so the old handle value no longer names a
    // font.
    if (result != 0) {
        DeleteHandle(font);
        return -1;
    }
    // These must follow the creation, because CreateFontHandleInner resets spacing, line spacing
    // and encoding override. Line spacing is set conditionally since its setter also raises
    // LineSpacingSet.
    SetFontHandleSpacing(saved.Spacing, font);
    if (saved.LineSpacingSet) SetFontHandleLineSpacing(saved.LineSpacing, font);
    SetFontHandleTextEncoding(saved.EncodingOverride, font);
    return 0;
}

// Runs the queued creation. The values are unpacked in exactly the order QueueFontCreation packed
// them, one statement at a time, because each call advances the shared offset and C++ does not fix
// the order in which arguments are evaluated.
void CreateFontHandleAsyncJob(ASYNC_LOAD_JOB *job) {
    const uint8_t *params = GetAsyncLoadJobParams(job);
    int offset = 0;
    const FONT_CREATE_PARAMS *options =
        static_cast<const FONT_CREATE_PARAMS *>(UnpackAsyncLoadStruct(params, &offset));
    int font = UnpackAsyncLoadInt(params, &offset);
    const wchar_t *face = UnpackAsyncLoadString(params, &offset);
    int size = UnpackAsyncLoadInt(params, &offset);
    int thick = UnpackAsyncLoadInt(params, &offset);
    int type = UnpackAsyncLoadInt(params, &offset);
    int charset = UnpackAsyncLoadInt(params, &offset);
    int edge = UnpackAsyncLoadInt(params, &offset);
    int italic = UnpackAsyncLoadInt(params, &offset);
    int result =
        CreateFontHandleInner(options, font, face, size, thick, type, charset, edge, italic, 1);
    // The load count must be ended on both outcomes: GetFontRecordDirect hides the font while the
    // count is nonzero.
    if (result != 0) EndFailedHandleAsyncLoad(font);
    else EndHandleAsyncLoad(font);
}

int QueueFontCreation(const FONT_CREATE_PARAMS *params, int font, const wchar_t *faceName,
                      int size, int thick, int fontType, int charset, int edgeSize, int italic) {
    // Counts the terminator at two bytes per unit: an eight-character name needs 18 bytes, a null
    // name none.
    int faceBytes = faceName ? (int)(std::wcslen(faceName) + 1) * 2 : 0;
    // The extra 192 bytes leave room for the seven ints packed beside the struct and the name.
    ASYNC_LOAD_JOB *job = AllocAsyncLoadJob((int)sizeof(*params) + faceBytes + 64 + 16 * 8);
    if (job == nullptr) return -1;
    uint8_t *base = GetAsyncLoadJobParams(job);
    int offset = 0;
    // The job reserves space for the whole struct because params may point at CreateFontHandle's
    // local, which is gone when the job runs.
    PackAsyncLoadStruct(base, &offset, params, sizeof(*params));
    PackAsyncLoadInt(base, &offset, font);
    PackAsyncLoadString(base, &offset, faceName);
    PackAsyncLoadInt(base, &offset, size);
    PackAsyncLoadInt(base, &offset, thick);
    PackAsyncLoadInt(base, &offset, fontType);
    PackAsyncLoadInt(base, &offset, charset);
    PackAsyncLoadInt(base, &offset, edgeSize);
    PackAsyncLoadInt(base, &offset, italic);
    job->Process = CreateFontHandleAsyncJob;
    return QueueHandleLoadJob(job, font);
}

}  // namespace

void InitFontCreateParams(FONT_CREATE_PARAMS *out) { *out = FontModule.CreateParams; }

// Starts the module once; a second call returns -1. The handle kind and the level tables have to
// be ready before ResetFontHandles, which can create the default font and thereby a glyph cache.
int InitFontModule() {
    if (FontModule.Started) return -1;
    // Raised before the rest because CreateFontHandle and the default font lookup refuse to work
    // while it is 0.
    FontModule.Started = 1;
    InitHandleKind(HANDLE_KIND_FONT, sizeof(FONT_RECORD), FONT_MAX_COUNT, InitFontRecordCallback,
                   DeleteFontRecordCallback, L"Font");
    uint16_t space[4] = {0};
    const uint32_t ideographic = 0x3000;
    EncodeChar(ideographic, GetWideEncoding(), space, sizeof(space));
    FontModule.IdeographicSpace = space[0];
    SettleDefaultFontSettings();
    BuildGlyphLevelTables();
    ResetFontHandles(0);
    return 0;
}

// Fonts are deleted while their handle kind is still registered, since the deletion runs through
// that kind's callback.
int TerminateFontModule() {
    if (!FontModule.Started) return -1;
    ResetFontHandles(1);
    TerminateHandleKind(HANDLE_KIND_FONT);
    ReleaseBuiltInFontSheet();
    FontModule.Started = 0;
    return 0;
}

// Deletes the existing fonts and, unless the module is ending, brings the default font back with
// its former settings.
int ResetFontHandles(int ending) {
    LogTextUtf16(L"フォントの初期化を行います\n");
    IncreaseLogIndent();
    FONT_SAVED_SETTINGS saved;
    int hadDefault = 0;
    // The direct lookup is needed here: GetFontRecord would update the default font first,
    // possibly creating the very font that is about to be deleted.
    const FONT_RECORD *old = GetFontRecordDirect(GetDefaultFontHandle());
    // A default font made from font data is not saved, so it is replaced through
    // UpdateDefaultFont. This also means that SaveFontSettings allocates no copy here.
    if (old != nullptr && !old->FontDataFlag) {
        SaveFontSettings(old, &saved);
        hadDefault = 1;
    }
    // Cleared before the deletion so that the default does not go on naming a deleted handle.
    SetDefaultFontHandle(-1);
    DeleteAllHandlesOfKind(HANDLE_KIND_FONT, nullptr);
    if (!ending) {
        if (hadDefault)
            CreateDefaultFontFromSettings(-1, saved.FaceName[0] ? saved.FaceName : nullptr,
                                          saved.Size, saved.Thickness, saved.Type, saved.Charset,
                                          saved.EdgeSize, saved.Italic);
        else
            UpdateDefaultFont();
    }
    DecreaseLogIndent();
    LogTextUtf16(L"フォントの初期化は正常に終了しました\n");
    return 0;
}

// Returns the handle, or -1 with nothing left behind. With async set, the handle comes back before
// the font is usable, and lookups fail until the job has ended. Null params select the module's
// defaults.
int CreateFontHandle(const FONT_CREATE_PARAMS *params, const wchar_t *faceName, int size, int thick,
                     int fontType, int charset, int edgeSize, int italic, int reuseHandle,
                     int async) {
    if (!FontModule.Started) return -1;
    FONT_CREATE_PARAMS options;
    if (params == nullptr) {
        InitFontCreateParams(&options);
        params = &options;
    }
    WaitWhileInactiveIfNeeded();
    int font = CreateHandle(HANDLE_KIND_FONT, 0, reuseHandle);
    if (font == -1) return -1;
    if (!async) {
        if (CreateFontHandleInner(params, font, faceName, size, thick, fontType, charset, edgeSize,
                                  italic, 0) == 0)
            return font;
        DeleteHandle(font);
        return -1;
    }
    if (QueueFontCreation(params, font, faceName, size, thick, fontType, charset, edgeSize,
                          italic) != 0) {
        DeleteHandle(font);
        return -1;
    }
    return font;
}

// Fills the record already reserved under the handle. A failure returns -1 and leaves deleting the
// handle to the caller.
int CreateFontHandleInner(const FONT_CREATE_PARAMS *params, int font, const wchar_t *faceName,
                          int size, int thick, int fontType, int charset, int edgeSize, int italic,
                          int asyncThread) {
    // Read straight from the handle table, because GetFontRecord returns null during an
    // asynchronous load, which is when the job calls this.
    FONT_RECORD *record = static_cast<FONT_RECORD *>(GetHandleRecord(font));
    if (record == nullptr) return -1;
    if (fontType < 0) fontType = 0;
    // An edge wider than 1 turns a plain type into an edge type; an edge size of 1 leaves the type
    // as given.
    if (edgeSize > 1) fontType |= FONT_TYPE_EDGE_BIT;
    if (!IsKnownFontType(fontType)) {
        LogFormatUtf16(L"フォントタイプ %d は使用できません\n", fontType);
        return -1;
    }
    // Negative means default: size 16, thickness 6, edge 1. Zero is kept as passed.
    if (size < 0) size = 16;
    if (thick < 0) thick = 6;
    if (edgeSize < 0) edgeSize = 1;
    int checkFace = 0;
    uint16_t encoding;
    // The unsigned cast turns -1 into a huge number, so one comparison sends both negative and too
    // large values to the default branch.
    if ((unsigned)charset <= 6) {
        encoding = CHARSET_ENCODINGS[charset];
    } else {
        charset = GetDefaultCharset();
        encoding = 0xFFFF;
        checkFace = 1;
    }
    // On an 8-bit screen an antialiased type loses everything but its edge bit.
    if (GetScreenColorBits() == 8 && (fontType & FONT_TYPE_ANTIALIAS_BIT))
        fontType = fontType & FONT_TYPE_EDGE_BIT;
    record->Metrics.Size = (uint16_t)size;
    record->Metrics.Thickness = (uint16_t)thick;
    record->Metrics.Italic = (uint8_t)italic;
    record->Metrics.Charset = (uint16_t)charset;
    record->Metrics.CharsetEncoding = encoding;
    // Type and edge size must be stored before the cache is set up, because cell size, pixel
    // format and glyph writers depend on them.
    record->FontType = (uint32_t)fontType;
    record->EdgeSize = (uint32_t)edgeSize;
    record->Spacing = 0;
    record->LineSpacingSet = 0;
    record->LineSpacing = 0;
    record->EncodingOverride = -1;
    record->DeletedFlag = nullptr;
    record->FontDataFlag = 0;
    record->FaceName[0] = 0;
    if (faceName != nullptr)
        CopyWideStringSized(record->FaceName, sizeof(record->FaceName), faceName);
    // Has to come before SetupGlyphCache, which starts from Metrics.CellSize and LineHeight;
    // neither is set in this method.
    if (WinCreatePlatformFont(record, checkFace) != 0) return -1;
    // Buffers allocated before the failure stay on the record and are freed by its delete
    // callback.
    if (SetupGlyphCache(params, record, asyncThread) != 0) {
        WinDeletePlatformFontObject(record);
        return -1;
    }
    return 0;
}

// Lookup without default font handling: -2 is negative and gives null. So do a handle of another
// kind and a font whose asynchronous load has not ended.
FONT_RECORD *GetFontRecordDirect(int font) {
    HANDLE_KIND_TABLE *table = GetHandleKindTable(HANDLE_KIND_FONT);
    if (table == nullptr || !table->registered || font < 0) return nullptr;
    if ((font & HANDLE_KIND_MASK_BITS) != (HANDLE_KIND_FONT << 26)) return nullptr;
    FONT_RECORD *record = static_cast<FONT_RECORD *>(GetHandleRecord(font));
    if (record == nullptr || record->Header.asyncLoadCount != 0) return nullptr;
    return record;
}

// Resolves FONT_DEFAULT_HANDLE after bringing the default font up to date, so a mere getter may
// create or rebuild that font.
FONT_RECORD *GetFontRecord(int font) {
    if (font == FONT_DEFAULT_HANDLE) {
        if (!FontModule.Started) return nullptr;
        UpdateDefaultFont();
        font = GetDefaultFontHandle();
    }
    return GetFontRecordDirect(font);
}

int IsFontHandleValid(int font) { return GetFontRecord(font) != nullptr ? 1 : 0; }

int GetFontHandleSize(int font) {
    const FONT_RECORD *record = GetFontRecord(font);
    return record ? record->Metrics.Size : -1;
}

// A spacing of -1 and an invalid handle give the same result; IsFontHandleValid tells them apart.
int GetFontHandleSpacing(int font) {
    const FONT_RECORD *record = GetFontRecord(font);
    return record ? record->Spacing : -1;
}

// Null out pointers are skipped, and nothing is written for an invalid font. The name buffer must
// hold FONT_FACE_UNITS characters, since the whole array is copied. The charset is the resolved
// one, even if the font was created with -1.
int GetFontHandleProperties(wchar_t *faceNameOut, int *sizeOut, int *thickOut, int font,
                            int *fontTypeOut, int *charsetOut, int *edgeSizeOut, int *italicOut) {
    const FONT_RECORD *record = GetFontRecord(font);
    if (record == nullptr) return -1;
    if (faceNameOut) std::memcpy(faceNameOut, record->FaceName, sizeof(record->FaceName));
    if (sizeOut) *sizeOut = record->Metrics.Size;
    if (thickOut) *thickOut = record->Metrics.Thickness;
    if (fontTypeOut) *fontTypeOut = (int)record->FontType;
    if (charsetOut) *charsetOut = record->Metrics.Charset;
    if (edgeSizeOut) *edgeSizeOut = (int)record->EdgeSize;
    if (italicOut) *italicOut = record->Metrics.Italic;
    return 0;
}

// The override wins, then the charset's encoding, then the narrow encoding of the moment. A font
// with charset 2 and no override gives 949. FONT_DEFAULT_HANDLE is not resolved here and gives -1.
int GetFontHandleEncoding(int font) {
    const FONT_RECORD *record = GetFontRecordDirect(font);
    if (record == nullptr) return -1;
    if (record->EncodingOverride != -1) return record->EncodingOverride;
    if (record->Metrics.CharsetEncoding != 0xFFFF) return record->Metrics.CharsetEncoding;
    return GetNarrowEncoding();
}

int SetFontHandleSpacing(int spacing, int font) {
    FONT_RECORD *record = GetFontRecord(font);
    if (record == nullptr) return -1;
    record->Spacing = spacing;
    return 0;
}

int SetFontHandleLineSpacing(int lineSpacing, int font) {
    FONT_RECORD *record = GetFontRecord(font);
    if (record == nullptr) return -1;
    record->LineSpacing = lineSpacing;
    record->LineSpacingSet = 1;
    return 0;
}

// Passing -1 removes the override.
int SetFontHandleTextEncoding(int encoding, int font) {
    FONT_RECORD *record = GetFontRecord(font);
    if (record == nullptr) return -1;
    record->EncodingOverride = encoding;
    return 0;
}

// Clears the flag now and has it set to 1 when the font is deleted. A font holds one such pointer,
// so a new call replaces the former one and null detaches it. The int must outlive the font or be
// detached first.
int SetFontHandleDeleteFlag(int font, int *flag) {
    FONT_RECORD *record = GetFontRecord(font);
    if (record == nullptr) return -1;
    record->DeletedFlag = flag;
    if (flag != nullptr) *flag = 0;
    return 0;
}

// Rebuilds the fonts under their old handle values, so handles held by the program keep working.
int RecreateAllFontHandles() {
    HANDLE_KIND_TABLE *table = GetHandleKindTable(HANDLE_KIND_FONT);
    if (table == nullptr || !table->registered) return -1;
    for (int index = table->lowestIndex; index <= table->highestIndex && index < table->maxCount;
         ++index) {
        HANDLE_HEADER *header = table->records[index];
        if (header == nullptr) continue;
        const FONT_RECORD *font = reinterpret_cast<const FONT_RECORD *>(header);
        FONT_SAVED_SETTINGS saved;
        SaveFontSettings(font, &saved);
        // Copied out because the record is gone after DeleteHandle, which in turn must run before
        // the same handle value can be reserved again.
        int handle = header->handle;
        DeleteHandle(handle);
        // A font that cannot be re-created does not stop the loop; the remaining ones are still
        // rebuilt.
        RecreateFontFromSettings(handle, saved);
        FreeTracked(const_cast<void *>(saved.DataSource));
    }
    return 0;
}

}  // namespace Ruvio
