// MEMIMG software images: stores, views, fill and copy, the derived run table and premultiplied
// plane, the rasterizer's lookup tables and its copy of the draw settings.
#include "RvMemImg.h"

#include "RvCLib.h"
#include "RvGraphics.h"
#include "RvLog.h"
#include "RvMemory.h"
#include "RvUseCLib.h"

#include <algorithm>

#include <emmintrin.h>

namespace Ruvio {

// Creates, shares, fills and copies software images. A MEMIMG is a window onto a MEMIMG_STORE,
// which owns the pixel blocks and counts the images using it: CreateMemImgView adds a reference,
// ReleaseMemImg drops one and the last release frees the store. The run table and the
// premultiplied plane are derived from the pixels, so fills and copies clear their valid flags,
// and CopyImageToMemImg rebuilds them when it covers a whole store that has a run table.
// InitMemImgTables has to fill the blend tables before they are read. The draw settings are just
// stored in MemImgDrawState.
MEMIMG_DRAW_STATE MemImgDrawState;
int BLEND_PRODUCT_TABLE[256][256];
// The second index is a difference plus 255, so that -255 to 255 maps to 0 to 510.
int BLEND_DIFF_TABLE[256][512];
uint8_t BLEND_MIX6_TABLE[64][64][64];

namespace {

// The largest image side and byte size a store accepts; beyond that sizes overflow an int.
const int64_t kMaxStoreBytes = 0x7FFFFFFF;

// Standard formats: [format index 0/1][alpha][palette], then the two single-channel formats.
COLOR_FORMAT colourFormats[2][2][2];
COLOR_FORMAT channelFormats[2];
bool formatsBuilt = false;

// -1 until the processor has been asked or SetMemImgMmxUsable has decided.
int mmxUsable = -1;

void FillChannelFormat(COLOR_FORMAT *format, int bits) {
    FillBytes(format, 0, sizeof(*format));
    uint32_t mask = bits == 8 ? 0xFFu : 0xFFFFu;
    format->ColorBits = static_cast<uint8_t>(bits);
    format->BytesPerPixel = static_cast<uint8_t>(bits / 8);
    // All four channels cover the same bits, so the single value can be read as any of them.
    format->RedMask = format->GreenMask = format->BlueMask = format->AlphaMask = mask;
    format->RedWidth = format->GreenWidth = format->BlueWidth = format->AlphaWidth =
        static_cast<uint8_t>(bits);
}

void BuildStandardFormats() {
    for (int alpha = 0; alpha < 2; alpha++) {
        for (int palette = 0; palette < 2; palette++) {
            // Format 0 is 16-bit 565. With alpha it grows to 32 bits, the colour staying in the
            // low half and alpha in bits 16 to 23. A palette takes precedence over alpha and gives
            // 8 bits.
            InitColorFormat(&colourFormats[0][alpha][palette], palette ? 8 : alpha ? 32 : 16,
                            0xF800, 0x07E0, 0x001F, alpha ? 0x00FF0000u : 0, 0, 0, 0);
            InitColorFormat(&colourFormats[1][alpha][palette], palette ? 8 : 32, 0x00FF0000,
                            0x0000FF00, 0x000000FF, alpha ? 0xFF000000u : 0, 0, 0, 0);
        }
    }
    FillChannelFormat(&channelFormats[0], 8);
    FillChannelFormat(&channelFormats[1], 16);
    formatsBuilt = true;
}

// Must agree with the depths set in BuildStandardFormats: CreateMemImg works out the pitch from
// this before the store has its format.
int BytesPerPixelOf(int formatIndex, int paletteFlag, int alphaFlag) {
    if (paletteFlag) return 1;
    if (formatIndex == 0) return alphaFlag ? 4 : 2;
    if (formatIndex == 1) return 4;
    return formatIndex == 2 ? 1 : 2;
}

// The pitch shift: log2 of the pitch when it is the smallest power of two not below the row.
int PitchShiftOf(int requested, int pitch) {
    // A row of 250 bytes with a pitch of 256 gives 8; a row of 400 with a pitch of 400 gives -1,
    // as 512 is the next power. 64 bits keep the doubling from overflowing for a very large row.
    int64_t power = 1;
    int shift = 0;
    while (power < requested) {
        power <<= 1;
        shift++;
    }
    return power == pitch ? shift : -1;
}

void *AllocStoreBlock(int64_t size, int line) {
    // Tested in 64 bits before the size is narrowed to the allocator's int.
    if (size <= 0 || size > kMaxStoreBytes) return nullptr;
    return AllocTracked(static_cast<int>(size), "RvMemImg", line);
}

uint32_t ReadPixel(const uint8_t *p, int bytes) {
    switch (bytes) {
        case 1: return p[0];
        case 2: return static_cast<uint32_t>(p[0] | p[1] << 8);
        case 3: return static_cast<uint32_t>(p[0] | p[1] << 8 | p[2] << 16);
        // The top byte is widened to unsigned before the shift, since as an int it could run into
        // the sign bit.
        default: return static_cast<uint32_t>(p[0] | p[1] << 8 | p[2] << 16) | uint32_t(p[3]) << 24;
    }
}

void WritePixel(uint8_t *p, int bytes, uint32_t value) {
    // Writes the lowest byte first, the order ReadPixel takes them in, with no need for alignment.
    for (int i = 0; i < bytes; i++) p[i] = static_cast<uint8_t>(value >> (8 * i));
}

// Converted 32-bit pixels may carry set bits outside the channels (0xFF, or the source alpha);
// stored pixels keep those bits clear so that the whole-word transparent colour test holds.
void ClearSpareBits(const MEMIMG *img, int x, int y, int width, int height) {
    uint32_t keep = ~img->Store->Format->SpareMask;
    // Smaller pixels and formats that use all 32 bits need no pass.
    if (img->Store->Format->BytesPerPixel != 4 || keep == 0xFFFFFFFFu) return;
    for (int row = 0; row < height; row++) {
        uint8_t *p = img->Pixels + static_cast<intptr_t>(y + row) * img->Store->Pitch + static_cast<intptr_t>(x) * 4;
        for (int i = 0; i < width; i++, p += 4) WritePixel(p, 4, ReadPixel(p, 4) & keep);
    }
}

// A palette store's entries as the 8-bit colours of a palette format, for converting from it.
void FillSourcePalette(const MEMIMG_STORE *store, COLOR_FORMAT *format) {
    const COLOR_FORMAT *rgb565 = GetMemImgColorFormat(0, 0, 0);
    for (int i = 0; i < 256; i++) {
        int r, g, b;
        if (store->FormatIndex == 1) {
            uint32_t e = static_cast<const uint32_t *>(store->Palette)[i];
            r = (e >> 16) & 0xFF, g = (e >> 8) & 0xFF, b = e & 0xFF;
        } else {
            UnpackColorFormatPixel(rgb565, static_cast<const uint16_t *>(store->Palette)[i], &r, &g, &b, nullptr);
        }
        format->Palette[i] = {uint8_t(b), uint8_t(g), uint8_t(r), 255};
    }
}

// Stores the 256 colours in the store's own entry size and gives the second palette the same
// contents.
void CopyPalette(MEMIMG_STORE *store, const COLOR_FORMAT &format) {
    if (store->FormatIndex == 1) {
        uint32_t *out = static_cast<uint32_t *>(store->Palette);
        for (int i = 0; i < 256; i++) {
            const COLOR_BGRA8 &e = format.Palette[i];
            out[i] = uint32_t(e.Red) << 16 | uint32_t(e.Green) << 8 | e.Blue;
        }
        CopyBytes(store->SecondPalette, store->Palette, 1024);
    } else {
        uint16_t *out = static_cast<uint16_t *>(store->Palette);
        for (int i = 0; i < 256; i++) {
            const COLOR_BGRA8 &e = format.Palette[i];
            // Drops the low bits of each colour: red 255, green 128, blue 0 becomes 31, 32, 0,
            // packed as 0xFC00.
            out[i] = static_cast<uint16_t>((e.Red >> 3) << 11 | (e.Green >> 2) << 5 | (e.Blue >> 3));
        }
        CopyBytes(store->SecondPalette, store->Palette, 512);
    }
}

// Four 8888 pixels with each colour byte times the pixel's alpha >> 8, the alpha kept.
inline __m128i PremultiplyFour(__m128i v) {
    const __m128i zero = _mm_setzero_si128();
    __m128i lo = _mm_unpacklo_epi8(v, zero), hi = _mm_unpackhi_epi8(v, zero);
    // Selector 0xFF repeats word 3, the alpha, across all four words of each pixel.
    __m128i alphaLo = _mm_shufflehi_epi16(_mm_shufflelo_epi16(lo, 0xFF), 0xFF);
    __m128i alphaHi = _mm_shufflehi_epi16(_mm_shufflelo_epi16(hi, 0xFF), 0xFF);
    // The largest product, 255 * 255 = 65025, still fits 16 bits, so keeping just the low half
    // loses nothing.
    lo = _mm_srli_epi16(_mm_mullo_epi16(lo, alphaLo), 8);
    hi = _mm_srli_epi16(_mm_mullo_epi16(hi, alphaHi), 8);
    const __m128i alphaBytes = _mm_set1_epi32((int)0xFF000000u);
    // The multiplication changed the alpha bytes too, so they are taken from the source again.
    return _mm_or_si128(_mm_andnot_si128(alphaBytes, _mm_packus_epi16(lo, hi)),
                        _mm_and_si128(alphaBytes, v));
}

// Expects a store with alpha, whose pixels are 4 bytes in both formats. The plane has the same
// pitch as the pixels, so one offset fits both.
void BuildPremultipliedPlane(MEMIMG_STORE *store) {
    for (int y = 0; y < store->Height; y++) {
        const uint8_t *s = store->PixelBlock + y * store->Pitch;
        uint8_t *p = store->PremultipliedPlane + y * store->Pitch;
        int x = 0;
        // Four pixels at a time for format 1; the loop below finishes the row. A width of 10 takes
        // 8 pixels here and 2 there.
        if (store->FormatIndex == 1) {
            for (; x + 4 <= store->Width; x += 4, s += 16, p += 16)
                _mm_storeu_si128(reinterpret_cast<__m128i *>(p),
                                 PremultiplyFour(_mm_loadu_si128(reinterpret_cast<const __m128i *>(s))));
        }
        for (; x < store->Width; x++, s += 4, p += 4) {
            uint32_t v = ReadPixel(s, 4);
            uint32_t a = store->FormatIndex == 1 ? v >> 24 : (v >> 16) & 0xFF;
            if (store->FormatIndex == 1) {
                // Must round just as PremultiplyFour does, or the last columns would differ: 200
                // at alpha 128 gives 100 in both.
                p[0] = static_cast<uint8_t>((s[0] * a) >> 8);
                p[1] = static_cast<uint8_t>((s[1] * a) >> 8);
                p[2] = static_cast<uint8_t>((s[2] * a) >> 8);
                p[3] = s[3];
            } else {
                uint32_t c = v & 0xFFFF;
                // Multiplies the three 565 fields where they stand and masks each product 8 bits
                // above its field. Blue 31 at alpha 128 gives 3968, masked to 3840, which the
                // shift turns into 15.
                uint32_t m = ((((c & 0x001F) * a) & 0x1F00) | (((c & 0xF800) * a) & 0xF80000) |
                              (((c & 0x07E0) * a) & 0x7E000)) >> 8;
                WritePixel(p, 4, (m & 0xFFFF) | a << 16);
            }
        }
    }
}

// The class of one pixel for the run table.
int RunKindOf(const MEMIMG_STORE *store, const uint8_t *p, int bytes) {
    uint32_t v = ReadPixel(p, bytes);
    // In a store with alpha just the alpha decides; the transparent colour is not looked at.
    if (store->HasAlpha) {
        uint32_t a = store->FormatIndex == 1 ? v >> 24 : (v >> 16) & 0xFF;
        return a == 0 ? MEMIMG_RUN_SKIP : a == 255 ? MEMIMG_RUN_OPAQUE : MEMIMG_RUN_ALPHA;
    }
    // Compares the whole pixel value, so one set spare bit would turn a transparent pixel opaque.
    return v == store->TransColor ? MEMIMG_RUN_SKIP : MEMIMG_RUN_OPAQUE;
}

// RunKindOf for sixteen 4-byte pixels at a time.
struct RUN_KIND_TEST {
    bool HasAlpha;
    __m128i AlphaShift;  // where the alpha byte lies in the pixel
    __m128i Key;         // the transparent colour of a store without alpha
};

RUN_KIND_TEST MakeRunKindTest(const MEMIMG_STORE *store) {
    return {store->HasAlpha != 0, _mm_cvtsi32_si128(store->FormatIndex == 1 ? 24 : 16),
            _mm_set1_epi32(static_cast<int>(store->TransColor))};
}

// Gives one kind in each 32-bit lane. Skipped pixels come out as 0, so this agrees with RunKindOf
// as long as MEMIMG_RUN_SKIP is 0.
inline __m128i RunKindsOfFour(const RUN_KIND_TEST &t, const uint8_t *p) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
    const __m128i opaque = _mm_set1_epi32(MEMIMG_RUN_OPAQUE);
    if (!t.HasAlpha) return _mm_andnot_si128(_mm_cmpeq_epi32(v, t.Key), opaque);
    const __m128i full = _mm_set1_epi32(255);
    __m128i alpha = _mm_and_si128(_mm_srl_epi32(v, t.AlphaShift), full);
    __m128i isFull = _mm_cmpeq_epi32(alpha, full);
    __m128i isNone = _mm_cmpeq_epi32(alpha, _mm_setzero_si128());
    return _mm_or_si128(_mm_and_si128(isFull, opaque),
                        _mm_andnot_si128(_mm_or_si128(isFull, isNone), _mm_set1_epi32(MEMIMG_RUN_ALPHA)));
}

// One bit per pixel of the sixteen from p: set where the pixel is of the given kind.
inline int SameKindMask(const RUN_KIND_TEST &t, const uint8_t *p, int kind) {
    // Two rounds of packing shrink sixteen lanes to sixteen bytes in pixel order. The kinds fit in
    // two bits, so saturation does not touch them.
    __m128i low = _mm_packs_epi32(RunKindsOfFour(t, p), RunKindsOfFour(t, p + 16));
    __m128i high = _mm_packs_epi32(RunKindsOfFour(t, p + 32), RunKindsOfFour(t, p + 48));
    return _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_packs_epi16(low, high), _mm_set1_epi8(static_cast<char>(kind))));
}

// The length of the run of one kind that starts at x, at most 64 pixels.
int RunLengthAt(const MEMIMG_STORE *store, const RUN_KIND_TEST &test, const uint8_t *row, int x,
                int kind, int bytes) {
    // The pixel at x already has this kind, so the count starts at 1.
    int length = 1;
    if (bytes == 4) {
        // Takes blocks of sixteen just while a whole block lies inside the row, so no pixel beyond
        // the width is read.
        for (; length < 64 && x + length + 16 <= store->Width; length += 16) {
            int same = SameKindMask(test, row + (x + length) * 4, kind);
            // The lowest clear bit marks the first pixel of another kind: at length 17 a mask of
            // 0x0007 ends the run at 17 + 3 = 20.
            if (same != 0xFFFF) return std::min(length + __builtin_ctz(~same), 64);
        }
        // Full blocks take the length through 1, 17, 33, 49 and 65, so it can pass the limit by
        // one.
        if (length >= 64) return 64;
    }
    // Handles the other pixel sizes and the last pixels of a row, where fewer than sixteen remain.
    while (length < 64 && x + length < store->Width &&
           RunKindOf(store, row + (x + length) * bytes, bytes) == kind)
        length++;
    return length;
}

// Writes runs row by row, each row closed by an end mark. The worst row, with a new kind at every
// pixel, takes width + 1 bytes, within the width + 5 that AllocateStoreBlocks reserves.
void BuildRunTable(MEMIMG_STORE *store) {
    int bytes = store->Format->BytesPerPixel;
    RUN_KIND_TEST test = MakeRunKindTest(store);
    uint8_t *out = store->RunTable;
    for (int y = 0; y < store->Height; y++) {
        const uint8_t *row = store->PixelBlock + y * store->Pitch;
        int x = 0;
        while (x < store->Width) {
            int kind = RunKindOf(store, row + x * bytes, bytes);
            // A run byte holds the kind in its top two bits and the length minus one in the low
            // six. A run of 100 equal pixels is therefore split into 64 and 36.
            int length = RunLengthAt(store, test, row, x, kind, bytes);
            *out++ = static_cast<uint8_t>(kind << 6 | (length - 1));
            x += length;
        }
        *out++ = MEMIMG_RUN_END_OF_ROW;
    }
}

void FreeStore(MEMIMG_STORE *store) {
    // External pixels belong to the caller. SecondPalette needs no release of its own, because it
    // points into the Palette block.
    if (!store->ExternalPixels) FreeTracked(store->PixelBlock);
    FreeTracked(store->PremultipliedPlane);
    FreeTracked(store->RunTable);
    FreeTracked(store->Palette);
    FreeTracked(store);
}

int AllocateStoreBlocks(MEMIMG_STORE *store, int width, int height, int pitch, int64_t rowSize,
                        int64_t actualPitch, uint32_t transparentColor, int formatIndex, int paletteFlag,
                        int alphaFlag, int withExtras, void *externalPixels);

}  // namespace

// Builds the formats on first use and returns a pointer into shared tables, so callers must
// neither free nor change it. The channel formats 2 and 3 ignore both flags; any other index above
// 3 or below 0 gives null.
const COLOR_FORMAT *GetMemImgColorFormat(int formatIndex, int alphaFlag, int paletteFlag) {
    if (!formatsBuilt) BuildStandardFormats();
    if (formatIndex == 0 || formatIndex == 1)
        return &colourFormats[formatIndex][alphaFlag ? 1 : 0][paletteFlag ? 1 : 0];
    if (formatIndex == 2 || formatIndex == 3) return &channelFormats[formatIndex - 2];
    return nullptr;
}

int GetMemImgBytesPerPixel(const MEMIMG_STORE *store) {
    return BytesPerPixelOf(store->FormatIndex, store->HasPalette, store->HasAlpha);
}

// Marker and Store are read before they are set, so img must be zeroed or released beforehand. An
// image that is still marked is refused, which protects the store it holds.
int CreateMemImg(MEMIMG *img, int width, int height, int pitch, uint32_t transparentColor,
                 int formatIndex, int paletteFlag, int alphaFlag, int withExtras,
                 void *externalPixels) {
    if (!img || img->Marker == MEMIMG_MARKER) return -1;
    if (formatIndex < 0 || formatIndex > 3 || width < 0 || height < 0 || pitch < -1)
        return LogText(L"MEMIMG の作成パラメータが不正です\n");
    // Channel formats have neither palette nor alpha, and a palette rules out alpha. The flags are
    // settled before the pixel size is worked out from them.
    if (formatIndex >= 2) paletteFlag = alphaFlag = 0;
    if (paletteFlag) alphaFlag = 0;
    int bytes = BytesPerPixelOf(formatIndex, paletteFlag, alphaFlag);
    int64_t rowSize = int64_t(width) * bytes;
    // -1 asks for rows aligned to 16 bytes: 101 pixels of 4 bytes are 404 bytes and get a pitch of
    // 416.
    int64_t actualPitch = pitch == -1 ? (rowSize + 15) / 16 * 16 : pitch;
    // Calculated in 64 bits: a pitch of 160000 over 20000 rows is 3.2 billion bytes and is
    // refused. The second product is the size of the run table.
    if (actualPitch < rowSize || actualPitch * height > kMaxStoreBytes ||
        (int64_t(width) + 5) * height > kMaxStoreBytes)
        return LogText(L"MEMIMG のサイズが大きすぎます\n");
    // A store already in img is used again. Blocks it holds are not allocated anew, so they must
    // be large enough for the new size.
    bool newStore = !img->Store;
    if (newStore) {
        img->Store = static_cast<MEMIMG_STORE *>(AllocTrackedZeroed(sizeof(MEMIMG_STORE), "RvMemImg", __LINE__));
        if (!img->Store) return LogText(L"MEMIMG_STORE の確保に失敗しました\n");
    }
    if (AllocateStoreBlocks(img->Store, width, height, pitch, rowSize, actualPitch, transparentColor,
                            formatIndex, paletteFlag, alphaFlag, withExtras, externalPixels) != 0) {
        // A store made by this call goes again; a store the caller left keeps what it got.
        if (newStore) FreeStore(img->Store);
        if (newStore) img->Store = nullptr;
        return -1;
    }
    img->Width = width;
    img->Height = height;
    // Set after the blocks exist, so a failed creation leaves an image that IsMemImgValid rejects.
    img->Marker = MEMIMG_MARKER;
    img->Pixels = img->Store->PixelBlock;
    img->PremultipliedPlane = img->Store->PremultipliedPlane;
    return 0;
}

int CreateScreenMemImg(MEMIMG *img, int width, int height, int formatIndex) {
    if (!img) return -1;
    // Wipes img without releasing it, so an image still in use must be released first.
    FillBytes(img, 0, sizeof(*img));
    // -1 selects the format last given to SetMemImgScreen32Bit.
    if (formatIndex == -1) formatIndex = MemImgDrawState.DefaultFormatIndex;
    return CreateMemImg(img, width, height, -1, 0, formatIndex, 0, 0, 0, nullptr);
}

namespace {

// Fills in the store's description and allocates just the blocks it lacks. On failure the blocks
// made so far stay in the store for CreateMemImg to free or keep.
int AllocateStoreBlocks(MEMIMG_STORE *store, int width, int height, int pitch, int64_t rowSize,
                        int64_t actualPitch, uint32_t transparentColor, int formatIndex, int paletteFlag,
                        int alphaFlag, int withExtras, void *externalPixels) {
    store->Width = width;
    store->Height = height;
    // Stands for the image being created; each view adds one.
    store->ReferenceCount = 1;
    store->TransColor = transparentColor;
    store->FormatIndex = formatIndex;
    store->HasPalette = paletteFlag;
    store->HasAlpha = alphaFlag;
    store->PremultipliedValid = 0;
    store->RunTableValid = 0;
    if (paletteFlag && !store->Palette) {
        // Room for two palettes of 256 entries at up to 4 bytes; the second one starts at byte
        // 1024.
        store->Palette = AllocStoreBlock(2048, __LINE__);
        if (!store->Palette) return LogText(L"MEMIMG のパレットの確保に失敗しました\n");
        FillBytes(store->Palette, 0, 2048);
    }
    store->SecondPalette = store->Palette ? static_cast<uint8_t *>(store->Palette) + 1024 : nullptr;
    store->Pitch = static_cast<int>(actualPitch);
    // An explicit pitch has a shift just when it is a power of two itself: 512 gives 9, 416 gives
    // -1.
    store->PitchShift = PitchShiftOf(pitch == -1 ? static_cast<int>(rowSize) : pitch, store->Pitch);
    store->Format = GetMemImgColorFormat(formatIndex, alphaFlag, paletteFlag);
    int64_t blockSize = actualPitch * height;
    // The caller's memory must hold pitch * height bytes and outlive every image that uses the
    // store.
    if (externalPixels) {
        store->PixelBlock = static_cast<uint8_t *>(externalPixels);
        store->ExternalPixels = 1;
    } else if (!store->PixelBlock) {
        // An empty image still gets a small block so that its pixel pointer is valid.
        store->PixelBlock = static_cast<uint8_t *>(AllocStoreBlock(blockSize ? blockSize : 16, __LINE__));
        if (!store->PixelBlock) return LogText(L"MEMIMG のピクセルメモリの確保に失敗しました\n");
    }
    if (alphaFlag && withExtras && !store->PremultipliedPlane) {
        store->PremultipliedPlane = static_cast<uint8_t *>(AllocStoreBlock(blockSize ? blockSize : 16, __LINE__));
        if (!store->PremultipliedPlane) return LogText(L"MEMIMG の乗算済みプレーンの確保に失敗しました\n");
    }
    // The 8-bit channel format gets no run table. The size is an upper bound, as the runs are not
    // known yet.
    if (formatIndex != 2 && withExtras && !store->RunTable) {
        int64_t runSize = (int64_t(width) + 5) * height;
        store->RunTable = static_cast<uint8_t *>(AllocStoreBlock(runSize ? runSize : 16, __LINE__));
        if (!store->RunTable) return LogText(L"MEMIMG のランテーブルの確保に失敗しました\n");
    }
    return 0;
}

}  // namespace

// The store lives until its last user goes, so an image and its views can be released in any
// order. Clearing the marker makes a second release of the same image do nothing.
void ReleaseMemImg(MEMIMG *img) {
    if (!img || img->Marker != MEMIMG_MARKER) return;
    MEMIMG_STORE *store = img->Store;
    if (store && --store->ReferenceCount <= 0) FreeStore(store);
    img->Store = nullptr;
    img->Marker = 0;
}

int IsMemImgValid(const MEMIMG *img) {
    return img && img->Marker == MEMIMG_MARKER && img->Store ? 1 : 0;
}

// x and y count from src, which may itself be a view. A request outside src is dropped silently
// and leaves view as it was. view must not hold an image, since its fields are overwritten without
// a release.
void CreateMemImgView(MEMIMG *view, const MEMIMG *src, int x, int y, int width, int height) {
    if (!view || !IsMemImgValid(src) || width < 0 || height < 0) return;
    if (x < 0 || y < 0 || int64_t(x) + width > src->Width || int64_t(y) + height > src->Height) return;
    MEMIMG_STORE *store = src->Store;
    // At 4 bytes per pixel and a pitch of 416, the point (10, 2) lies at 40 + 832 = 872. The same
    // offset fits the premultiplied plane.
    int64_t offset = int64_t(x) * store->Format->BytesPerPixel + int64_t(y) * store->Pitch;
    view->Marker = MEMIMG_MARKER;
    view->Width = width;
    view->Height = height;
    view->Pixels = src->Pixels + offset;
    view->PremultipliedPlane = src->PremultipliedPlane ? src->PremultipliedPlane + offset : nullptr;
    view->Store = store;
    store->ReferenceCount++;
}

void FillMemImgRect(MEMIMG *img, const RECT *rect, uint32_t value) {
    if (!IsMemImgValid(img)) return;
    RECT area = {0, 0, img->Width, img->Height};
    if (rect) {
        // The image's own bounds limit the rectangle, so filling a view cannot spill into the rest
        // of its store.
        RECT bounds = area;
        area = *rect;
        ClipRect(&area, &bounds);
    }
    if (area.left == area.right || area.top == area.bottom) return;
    MEMIMG_STORE *store = img->Store;
    int bytes = store->Format->BytesPerPixel;
    if (bytes != 1 && bytes != 2 && bytes != 4) return;
    // The pixels change: what was derived from them no longer holds.
    store->RunTableValid = 0;
    // The flags belong to the store, so a fill through one view invalidates them for every image
    // sharing it.
    store->PremultipliedValid = 0;
    for (int y = area.top; y < area.bottom; y++) {
        uint8_t *row = img->Pixels + int64_t(y) * store->Pitch + area.left * bytes;
        int count = area.right - area.left;
        if (bytes == 1) {
            // Just the low byte of value counts here, and just the low 16 bits in the 2-byte case.
            FillBytes(row, static_cast<int>(value), count);
        } else if (bytes == 2) {
            uint16_t *p = reinterpret_cast<uint16_t *>(row);
            for (int i = 0; i < count; i++) p[i] = static_cast<uint16_t>(value);
        } else {
            FillInts(reinterpret_cast<int *>(row), static_cast<int>(value), count);
        }
    }
}

// Converts between formats while copying. A rectangle that leaves either image is refused, not
// clipped, and an empty one returns -1.
int CopyMemImgRect(MEMIMG *dest, const MEMIMG *src, const RECT *srcRect, int destX, int destY) {
    if (!IsMemImgValid(dest) || !IsMemImgValid(src)) return -1;
    RECT r = srcRect ? *srcRect : RECT{0, 0, src->Width, src->Height};
    if (r.right <= r.left || r.bottom <= r.top) return -1;
    if (r.left < 0 || r.top < 0 || r.right > src->Width || r.bottom > src->Height || destX < 0 ||
        destY < 0 || int64_t(destX) + (r.right - r.left) > dest->Width ||
        int64_t(destY) + (r.bottom - r.top) > dest->Height)
        return LogText(L"MEMIMG の転送範囲が画像の外にはみ出しています\n");
    // A copy, because the palette is filled in next and the original is a shared standard format.
    COLOR_FORMAT format = *src->Store->Format;
    if (src->Store->HasPalette) FillSourcePalette(src->Store, &format);
    dest->Store->RunTableValid = 0;
    dest->Store->PremultipliedValid = 0;
    int result = ConvertColorFormatRect(dest->Pixels, dest->Store->Pitch, dest->Store->Format, src->Pixels,
                                        src->Store->Pitch, &format, nullptr, 0, nullptr, destX, destY, &r, 0, 0, 0,
                                        0, 0, 0, 0, 0);
    // Has to follow the conversion, which is what can leave bits set outside the channels.
    ClearSpareBits(dest, destX, destY, r.right - r.left, r.bottom - r.top);
    return result;
}

// Loads a picture, optionally with alpha from a second one that must be at least as large. The
// whole range has to lie inside both picture and image.
int CopyImageToMemImg(const IMAGE_BUFFER *image, const IMAGE_BUFFER *alphaImage, MEMIMG *dest,
                      int srcX, int srcY, int width, int height, int destX, int destY,
                      int useTransparent) {
    if (!image || !image->Pixels || !IsMemImgValid(dest)) return -1;
    if (width <= 0 || height <= 0 || srcX < 0 || srcY < 0 || destX < 0 || destY < 0 ||
        int64_t(srcX) + width > image->Width || int64_t(srcY) + height > image->Height ||
        int64_t(destX) + width > dest->Width || int64_t(destY) + height > dest->Height ||
        (alphaImage && (!alphaImage->Pixels || alphaImage->Width < image->Width ||
                        alphaImage->Height < image->Height)))
        return LogText(L"MEMIMG へ転送する範囲が不正です\n");
    MEMIMG_STORE *store = dest->Store;
    if (image->Format.Kind != 0 || image->Format.BytesPerPixel == 0 || image->Format.BytesPerPixel > 4)
        return LogText(L"MEMIMG へ転送できない画素形式です\n");
    // Single-channel stores take the red channel of the picture as their value.
    bool channel = store->FormatIndex >= 2;
    // A channel store holds one value per pixel, so a separate alpha picture is ignored, as are
    // the transparent colour settings below.
    const IMAGE_BUFFER *alpha = channel ? nullptr : alphaImage;
    RECT source = {srcX, srcY, srcX + width, srcY + height};
    store->PremultipliedValid = 0;
    store->RunTableValid = 0;
    int result = ConvertColorFormatRect(
        dest->Pixels, store->Pitch, store->Format, image->Pixels, image->Pitch, &image->Format,
        alpha ? alpha->Pixels : nullptr, alpha ? alpha->Pitch : 0, alpha ? &alpha->Format : nullptr, destX, destY,
        &source, 0, channel ? 0 : useTransparent, channel ? 0 : store->TransColor, 0, channel, channel, 0, 0);
    if (result < 0) return -1;
    ClearSpareBits(dest, destX, destY, width, height);
    if (store->HasPalette) {
        if (!alphaImage) store->PaletteSize = result + 1;
        // Copying just part of a picture still replaces all 256 palette entries.
        CopyPalette(store, image->Format);
    }
    // The derived data describes the entire store, so it is rebuilt just when this copy replaced
    // every pixel. After a partial copy the flags stay cleared.
    bool whole = width == store->Width && height == store->Height && dest->Pixels == store->PixelBlock;
    if (whole && store->FormatIndex < 2 && store->RunTable) {
        store->RunTableValid = 1;
        if (store->HasAlpha && store->PremultipliedPlane) {
            store->PremultipliedValid = 1;
            BuildPremultipliedPlane(store);
        }
        BuildRunTable(store);
    }
    return 0;
}

int InitMemImgTables() {
    for (int i = 0; i < 256; i++) {
        // A product of two 0 to 255 values scaled back to that range: 100 and 200 give 78.
        for (int j = 0; j < 256; j++) BLEND_PRODUCT_TABLE[i][j] = i * j / 255;
        // Column 155 stands for a difference of -100, so row 128 holds -12800 / 255 = -50 there.
        // The 512th column is not filled.
        for (int j = 0; j < 511; j++) BLEND_DIFF_TABLE[i][j] = i * (j - 255) / 255;
    }
    // Mixes two 6-bit values by weight k: 63 gives r alone, 0 gives j alone, and k = 21 with r =
    // 63 and j = 0 gives 21.
    for (int k = 0; k < 64; k++)
        for (int r = 0; r < 64; r++)
            for (int j = 0; j < 64; j++)
                BLEND_MIX6_TABLE[k][r][j] = static_cast<uint8_t>((k * r + (63 - k) * j) / 63);
    return 0;
}

// Builds a ramp that turns a graph value of 0 to 255 into a blend weight; border moves it and
// range sets its width. With border 128 and range 63, a is 640 and the weight is 4 * i - 384: 0 up
// to value 96, 128 at value 128 and 255 from 160 on. With border 0 every weight is 255.
void SetMemImgBlendGraphParams(int border, int range) {
    int r = range + 1;
    if (r == 0) r = 1;  // a range of -1 would divide by zero
    int a = (border * (65536 / r + 256)) / 256;
    for (int i = 0; i < 256; i++) {
        int w = (i * 256) / r + 256 - a;
        MemImgDrawState.BlendWeights[i] = static_cast<uint8_t>(w < 0 ? 0 : w > 255 ? 255 : w);
    }
}

int SetMemImgScreen32Bit(int formatIndex) {
    // Takes effect at the next CreateScreenMemImg with format -1; images already made keep their
    // format.
    MemImgDrawState.DefaultFormatIndex = formatIndex;
    return 0;
}

int SetMemImgDrawArea(const RECT *area) {
    // A null area keeps the previous one. The rectangle is stored as given, without clipping.
    if (area) MemImgDrawState.DrawArea = *area;
    return 0;
}

int SetMemImgDrawBlend(int mode, int param) {
    MemImgDrawState.BlendMode = mode;
    MemImgDrawState.BlendParam = param;
    return 0;
}

int SetMemImgDrawBright(int rgb) {
    MemImgDrawState.DrawBright = rgb;
    return 0;
}

int IsMemImgMmxUsable() {
    // The processor is asked once and the answer kept.
    if (mmxUsable < 0) mmxUsable = CheckMmxSupport() ? 1 : 0;
    return mmxUsable;
}

// Overrides the processor check: once set, IsMemImgMmxUsable returns this answer without asking.
void SetMemImgMmxUsable(int usable) { mmxUsable = usable ? 1 : 0; }

}  // namespace Ruvio
