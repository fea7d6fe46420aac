// The image module's Windows half: pictures drawn through GDI.
#include "RvBaseImage.h"
#include "RvBaseImageInternal.h"

#include "RvChar.h"
#include "RvLog.h"
#include "RvMemory.h"

#include <windows.h>
#include <algorithm>
#include <climits>
#include <cstring>

namespace Ruvio {

namespace {

// A top-down 24-bit DIB section selected into a memory device context, which GDI draws into.
struct DIB_TARGET {
    HDC Dc;
    HBITMAP Section;
    // The bitmap the new context came with. It has to go back before the section is deleted, since
    // GDI does not delete a bitmap that is still selected.
    HGDIOBJ Previous;
    // Belongs to Section and is gone once that is deleted.
    void *Bits;
};

bool CreateDibTarget(int width, int height, DIB_TARGET *target) {
    *target = DIB_TARGET{};
    target->Dc = CreateCompatibleDC(nullptr);
    BITMAPINFO format = {};
    format.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    format.bmiHeader.biWidth = width;
    // A negative height makes the section top-down, so Bits points at the picture's top row.
    format.bmiHeader.biHeight = -height;
    format.bmiHeader.biPlanes = 1;
    format.bmiHeader.biBitCount = 24;
    format.bmiHeader.biCompression = BI_RGB;
    if (target->Dc) target->Section = CreateDIBSection(target->Dc, &format, DIB_RGB_COLORS, &target->Bits, nullptr, 0);
    // A failure releases whatever was made here, so the caller must not pass the target to
    // DestroyDibTarget afterwards.
    if (!target->Section || !target->Bits) {
        if (target->Section) DeleteObject(target->Section);
        if (target->Dc) DeleteDC(target->Dc);
        LogTextUtf16(L"ＤＩＢの作成に失敗しました3\n");
        return false;
    }
    target->Previous = SelectObject(target->Dc, target->Section);
    return true;
}

void DestroyDibTarget(DIB_TARGET *target) {
    SelectObject(target->Dc, target->Previous);
    DeleteObject(target->Section);
    DeleteDC(target->Dc);
}

// Draws `rows` rows of a DIB into the target's first rows; false when GDI draws nothing.
bool DrawDibRows(DIB_TARGET *target, const void *info, const void *bits, int width, int rows) {
    int drawn = SetDIBitsToDevice(target->Dc, 0, 0, static_cast<DWORD>(width), static_cast<DWORD>(rows), 0, 0, 0,
                                  static_cast<UINT>(rows), bits, static_cast<const BITMAPINFO *>(info), DIB_RGB_COLORS);
    // GDI may batch its drawing, and the callers read the section's memory directly, so the batch
    // has to be finished first.
    GdiFlush();
    if (drawn > 0) return true;
    LogFormat(L"BMP: GDI could not draw the pixels");
    return false;
}

void *AllocDrawnImage(int64_t bytes) {
    void *pixels = AllocImageBlock(bytes);
    if (!pixels) LogTextUtf16(L"２４ビットカラー化したグラフィックを格納するメモリ領域の確保に失敗しました\n");
    return pixels;
}

}  // namespace

// The sign of signedHeight is only dropped to get the row count; GDI takes the row order from the
// header in `info`. Sets Format, Pitch and Pixels alone, leaving Width and Height to the caller,
// who also owns the new pixel block.
int DrawDibAs24BitImage(const void *info, const void *bits, int width, int signedHeight, IMAGE_BUFFER *out) {
    int height = signedHeight < 0 ? -signedHeight : signedHeight;
    DIB_TARGET target;
    if (!CreateDibTarget(width, height, &target)) return -1;
    int64_t pitch = ComputeImagePitch(width, 3);
    // The block is allocated only after the drawing worked, so a null pointer stands for either
    // failure and the target is destroyed on one path.
    void *pixels = DrawDibRows(&target, info, bits, width, height) ? AllocDrawnImage(pitch * height) : nullptr;
    // Copies all rows in one piece, which needs the image pitch to equal the section's row length,
    // padded to 4 bytes: 5 pixels take 15 bytes, stored as 16.
    if (pixels) std::memcpy(pixels, target.Bits, static_cast<size_t>(pitch) * height);
    DestroyDibTarget(&target);
    if (!pixels) return -1;
    InitRgb8ColorFormat(&out->Format);
    out->Pitch = static_cast<int32_t>(pitch);
    out->Pixels = pixels;
    return 0;
}

namespace {

// The stored rows a band of the drawing takes: about a megabyte of them, at least one.
const int64_t kDibBandBytes = 1 << 20;

// Draws the stored rows band after band into the image: each band is drawn by GDI as a DIB of its
// own, at the place of its rows in the picture.
bool DrawDibBands(uint8_t *info, int width, int signedHeight, DIB_ROW_READER read, void *context, DIB_TARGET *target,
                  int bandRows, uint8_t *rows, uint8_t *pixels) {
    int height = signedHeight < 0 ? -signedHeight : signedHeight;
    // Bytes 14 and 15 of the header are the bit count, and rows are padded to 32 bits. A width of
    // 5 at 24 bits gives (120 + 31) / 32 * 4 = 16 bytes; at 4 bits it gives 4.
    int64_t storedRowBytes = (static_cast<int64_t>(info[14] | info[15] << 8) * width + 31) / 32 * 4;
    int64_t pitch = ComputeImagePitch(width, 3);
    for (int stored = 0; stored < height; stored += bandRows) {
        int count = std::min(bandRows, height - stored);
        int32_t bandHeight = signedHeight < 0 ? -count : count;
        // Offset 8 is the header's height. GDI must see a DIB of just this band, and the kept sign
        // preserves the row order inside it.
        std::memcpy(info + 8, &bandHeight, 4);
        // The reader has to continue where the last call stopped, since the bands are asked for in
        // stored order.
        if (!read(context, rows, storedRowBytes * count)) {
            LogFormat(L"BMP: the file holds fewer rows than its header says");
            return false;
        }
        if (!DrawDibRows(target, info, rows, width, count)) return false;
        // A bottom-up file stores the last rows first. With 1000 rows in bands of 300, the first
        // band goes to row 700 and the last one, 100 rows from stored row 900, to row 0.
        int top = signedHeight < 0 ? stored : height - stored - count;
        // Only `count` rows are taken, because a shorter last band leaves rows of the band before
        // it further down in the target.
        std::memcpy(pixels + top * pitch, target->Bits, static_cast<size_t>(pitch * count));
    }
    return true;
}

}  // namespace

// Needs memory for the finished image and one band of stored rows, not for the whole stored
// picture. `out` is written only on success.
int DrawDibRowsAs24BitImage(const void *info, int infoBytes, int width, int signedHeight, DIB_ROW_READER read,
                            void *context, IMAGE_BUFFER *out) {
    int height = signedHeight < 0 ? -signedHeight : signedHeight;
    // A private copy, since the height in it is rewritten for every band. Zeroing it makes the
    // colours after a short table black.
    uint8_t bandInfo[40 + 256 * 4] = {};
    // The lower bound covers the header fields read by offset; the upper one is a 40-byte header
    // with 256 colours, 1064 bytes.
    if (infoBytes < 40 || infoBytes > static_cast<int>(sizeof(bandInfo))) return -1;
    std::memcpy(bandInfo, info, static_cast<size_t>(infoBytes));
    int64_t storedRowBytes = (static_cast<int64_t>(bandInfo[14] | bandInfo[15] << 8) * width + 31) / 32 * 4;
    int64_t pitch = ComputeImagePitch(width, 3);
    // Divides by the longer of the stored and the drawn row, so both bands stay within about a
    // megabyte. Rows of 12,000 bytes give 87 rows a band, a picture of 50 such rows gets one band
    // of 50, and a row longer than a megabyte still gets a band of one.
    int bandRows = static_cast<int>(std::max<int64_t>(1, std::min<int64_t>(height, kDibBandBytes / std::max(storedRowBytes, pitch))));
    DIB_TARGET target;
    if (!CreateDibTarget(width, bandRows, &target)) return -1;
    void *rows = AllocImageBlock(storedRowBytes * bandRows);
    void *pixels = rows ? AllocDrawnImage(pitch * height) : nullptr;
    bool drawn = pixels && DrawDibBands(bandInfo, width, signedHeight, read, context, &target, bandRows,
                                        static_cast<uint8_t *>(rows), static_cast<uint8_t *>(pixels));
    DestroyDibTarget(&target);
    if (rows) FreeTracked(rows);
    // Covers a failed allocation as well as a failed band; a partly drawn image is freed and never
    // handed out.
    if (!drawn) {
        if (pixels) FreeTracked(pixels);
        return -1;
    }
    InitRgb8ColorFormat(&out->Format);
    out->Pitch = static_cast<int32_t>(pitch);
    out->Pixels = pixels;
    return 0;
}

namespace {

// Shift and width of a bit-field mask; an empty mask has width 0 and shift 0.
void MaskRun(uint32_t mask, uint8_t *shift, uint8_t *width) {
    *shift = *width = 0;
    // Without this the first loop would never end on an empty mask. The mask 0x3E0 gives shift 5
    // and width 5.
    if (!mask) return;
    while (!(mask & 1u)) mask >>= 1, (*shift)++;
    while (mask & 1u) mask >>= 1, (*width)++;
}

// True for three-byte pixels with blue in the lowest byte, the order a 24-bit DIB stores, so rows
// can be copied without conversion.
bool IsStandardRgb24(const COLOR_FORMAT &f) {
    return f.Kind == 0 && f.ChannelCount == 0 && f.BytesPerPixel == 3 && f.RedMask == 0x00FF0000u &&
           f.GreenMask == 0x0000FF00u && f.BlueMask == 0x000000FFu;
}

// Takes a top-down DIB of 16, 24 or 32 bits as it stands; false when it must be drawn by GDI.
bool ReadDirectDibFormat(const BITMAPINFO *info, COLOR_FORMAT *format) {
    const BITMAPINFOHEADER &h = info->bmiHeader;
    int bits = h.biBitCount;
    // A positive height means bottom-up rows, which cannot be taken as they stand.
    if (h.biHeight >= 0 || (bits != 16 && bits != 24 && bits != 32)) return false;
    std::memset(format, 0, sizeof(*format));
    if (h.biCompression == BI_BITFIELDS) {
        // After a 40-byte header the red, green and blue masks are the three words where a colour
        // table would otherwise begin.
        const uint32_t *masks = reinterpret_cast<const uint32_t *>(reinterpret_cast<const uint8_t *>(info) + h.biSize);
        format->ColorBits = static_cast<uint8_t>(bits);
        format->BytesPerPixel = static_cast<uint8_t>(bits / 8);
        format->RedMask = masks[0];
        format->GreenMask = masks[1];
        format->BlueMask = masks[2];
        MaskRun(masks[0], &format->RedShift, &format->RedWidth);
        MaskRun(masks[1], &format->GreenShift, &format->GreenWidth);
        MaskRun(masks[2], &format->BlueShift, &format->BlueWidth);
        UpdateColorFormatSpareMask(format);
        return true;
    }
    if (h.biCompression != BI_RGB) return false;
    // Without masks a 16-bit DIB has five bits a channel and an unused top bit.
    if (bits == 16) InitColorFormat(format, 16, 0x7C00, 0x3E0, 0x1F, 0, 0, 0, 0);
    else if (bits == 24) InitRgb8ColorFormat(format);
    else return false;
    UpdateColorFormatSpareMask(format);
    return true;
}

}  // namespace

// Returns 0 when out->Pixels is the caller's own `bits`, 1 when it is a new block that the caller
// must free, and -1 on failure. A DIB that GDI has to draw gives a new block even with copyPixels
// zero.
int ConvertDibToImageBuffer(const BITMAPINFO *info, const void *bits, IMAGE_BUFFER *out, int copyPixels) {
    std::memset(out, 0, sizeof(*out));
    const BITMAPINFOHEADER &h = info->bmiHeader;
    // LONG_MIN has no positive counterpart in 32 bits, so the negations further down would
    // overflow.
    if (h.biWidth <= 0 || h.biHeight == 0 || h.biHeight == LONG_MIN) return -1;
    if (!ImageSizeFits(h.biWidth, h.biHeight < 0 ? -static_cast<int64_t>(h.biHeight) : h.biHeight)) {
        LogTextUtf16(L"DIB: the image is larger than a graph can hold\n");
        return -1;
    }
    out->Width = h.biWidth;
    out->Height = h.biHeight < 0 ? -h.biHeight : h.biHeight;
    // Only the top-down form is refused here; a bottom-up 32-bit DIB without masks goes on to GDI
    // and comes out as 24 bits.
    if (h.biHeight < 0 && h.biBitCount == 32 && h.biCompression == BI_RGB) return -1;
    if (ReadDirectDibFormat(info, &out->Format)) {
        int64_t pitch = ComputeImagePitch(out->Width, out->Format.BytesPerPixel);
        out->Pitch = static_cast<int32_t>(pitch);
        if (!copyPixels) {
            out->Pixels = const_cast<void *>(bits);
            return 0;
        }
        out->Pixels = AllocImageBlock(pitch * out->Height);
        if (!out->Pixels) return -1;
        std::memcpy(out->Pixels, bits, static_cast<size_t>(pitch) * out->Height);
        return 1;
    }
    // The height keeps its sign here, unlike out->Height.
    return DrawDibAs24BitImage(info, bits, out->Width, h.biHeight, out) == 0 ? 1 : -1;
}

// Returns 0 when *bits is the image's own pixel block, 1 when it is a new one for the caller to
// free, and -1 on failure. `info` needs room for 256 colours when the image has one byte a pixel
// and force24 is zero.
int ConvertImageBufferToDib(IMAGE_BUFFER *image, BITMAPINFO *info, void **bits, int forceCopy, int force24) {
    if (image->Format.Kind != 0) return -1;
    BITMAPINFOHEADER &h = info->bmiHeader;
    std::memset(&h, 0, sizeof(h));
    h.biSize = sizeof(BITMAPINFOHEADER);
    h.biWidth = image->Width;
    // Negative, because the image's rows run from the top down.
    h.biHeight = -image->Height;
    h.biPlanes = 1;
    h.biCompression = BI_RGB;
    bool indexed = image->Format.BytesPerPixel == 1 && !force24;
    h.biBitCount = indexed ? 8 : 24;
    int64_t rowBytes = ComputeImagePitch(image->Width, indexed ? 1 : 3);
    if (indexed) std::memcpy(info->bmiColors, image->Format.Palette, 256 * sizeof(RGBQUAD));
    bool sameRows = indexed || IsStandardRgb24(image->Format);
    // The pixels can be shared only if the rows are as long as a DIB's: 5 pixels of 24 bits need a
    // pitch of 16. Only the value 1 forces a copy.
    if (sameRows && forceCopy != 1 && rowBytes == image->Pitch) {
        *bits = image->Pixels;
        return 0;
    }
    uint8_t *copy = static_cast<uint8_t *>(AllocImageBlock(rowBytes * image->Height));
    if (!copy) return -1;
    if (sameRows) {
        // Just the pixels of each row are copied, since the two pitches may differ and the padding
        // carries nothing.
        size_t used = static_cast<size_t>(image->Width) * (indexed ? 1 : 3);
        for (int y = 0; y < image->Height; y++)
            std::memcpy(copy + y * rowBytes, static_cast<uint8_t *>(image->Pixels) + static_cast<intptr_t>(y) * image->Pitch, used);
    } else {
        COLOR_FORMAT rgb;
        InitRgb8ColorFormat(&rgb);
        IMAGE_RECT_I rect = {0, 0, image->Width, image->Height};
        ConvertColorFormatRectI(copy, static_cast<int>(rowBytes), &rgb, image->Pixels, image->Pitch, &image->Format,
                                nullptr, 0, nullptr, 0, 0, rect, CONVERT_OPTIONS{});
    }
    *bits = copy;
    return 1;
}

// Returns a top-down section that the caller must delete. An uncompressed 8-bit source keeps its
// colour table; everything else is drawn into 24 bits.
HBITMAP CreateDIBGraph(const BITMAPINFO *info, const void *bits, int mirror, COLOR_FORMAT *) {
    const BITMAPINFOHEADER &source = info->bmiHeader;
    int width = source.biWidth, height = source.biHeight < 0 ? -source.biHeight : source.biHeight;
    HDC dc = CreateCompatibleDC(nullptr);
    if (!dc) return nullptr;
    // BITMAPINFO itself has room for one colour only, so space for all 256 is asked for.
    BITMAPINFO *made = static_cast<BITMAPINFO *>(AllocTrackedZeroed(sizeof(BITMAPINFOHEADER) + 256 * sizeof(RGBQUAD), RV_HERE));
    if (!made) {
        LogTextUtf16(L"メモリの確保に失敗しました in CreateDIBGraph \n");
        DeleteDC(dc);
        return nullptr;
    }
    made->bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    made->bmiHeader.biWidth = width;
    made->bmiHeader.biHeight = -height;
    made->bmiHeader.biPlanes = 1;
    made->bmiHeader.biBitCount = 24;
    made->bmiHeader.biCompression = BI_RGB;
    if (source.biBitCount == 8 && source.biCompression == BI_RGB) {
        // Only the colours the source really carries are copied; the rest stay black.
        uint32_t used = source.biClrUsed && source.biClrUsed < 256 ? source.biClrUsed : 256;
        made->bmiHeader.biBitCount = 8;
        made->bmiHeader.biClrUsed = 256;
        // The table is found through the source's own header size, as a DIB header may be longer
        // than 40 bytes.
        std::memcpy(made->bmiColors, reinterpret_cast<const uint8_t *>(info) + source.biSize, used * sizeof(RGBQUAD));
    }
    void *sectionBits = nullptr;
    HBITMAP section = CreateDIBSection(dc, made, DIB_RGB_COLORS, &sectionBits, nullptr, 0);
    // The section keeps its own format and colours, so the description can go whether or not it
    // was made.
    FreeTracked(made);
    if (!section) {
        LogTextUtf16(L"ＤＩＢの作成に失敗しました3\n");
        DeleteDC(dc);
        return nullptr;
    }
    if (!sectionBits) {
        LogTextUtf16(L"ＤＩＢの作成に失敗しました2\n");
        DeleteObject(section);
        DeleteDC(dc);
        return nullptr;
    }
    HGDIOBJ previous = SelectObject(dc, section);
    // A negative source width makes StretchDIBits flip left and right. For a width of 4 it starts
    // at column 3 and reads 3, 2, 1, 0.
    if (mirror)
        StretchDIBits(dc, 0, 0, width, height, width - 1, 0, -width, height, bits, info, DIB_RGB_COLORS, SRCCOPY);
    else
        SetDIBitsToDevice(dc, 0, 0, static_cast<DWORD>(width), static_cast<DWORD>(height), 0, 0, 0,
                          static_cast<UINT>(height), bits, info, DIB_RGB_COLORS);
    GdiFlush();
    // Takes the section out of the context, so that it can be returned while the context is
    // deleted.
    SelectObject(dc, previous);
    DeleteDC(dc);
    return section;
}

HBITMAP CreateDIBGraphFromFileOrMemory(const wchar_t *path, const void *memImage, int memSize, int fromMemory,
                                       int mirror, COLOR_FORMAT *format) {
    IMAGE_LOAD_PARAMS params;
    InitImageLoadParams(&params, 0);
    BITMAPINFO *info = nullptr;
    void *bits = nullptr;
    // Asks for a DIB without mirroring, because CreateDIBGraph does the mirroring; doing it in
    // both places would cancel out.
    if (LoadImageFromSource(&params, path, memImage, memSize, fromMemory, 1, 0, nullptr, &info, &bits) != 0)
        return nullptr;
    HBITMAP bitmap = CreateDIBGraph(info, bits, mirror, format);
    // The bitmap has its own copy of the pixels by now, and both blocks are freed even when it
    // could not be made.
    FreeTracked(info);
    FreeTracked(bits);
    return bitmap;
}

HBITMAP CreateDIBGraphFromFile(const wchar_t *path, int mirror, COLOR_FORMAT *format) {
    return CreateDIBGraphFromFileOrMemory(path, nullptr, 0, 0, mirror, format);
}

// The narrow path is in the engine's narrow encoding.
int LoadImageFromSourceNarrow(const char *path, const void *memImage, int memSize, int fromMemory, int toDib,
                              int mirror, IMAGE_BUFFER *out, BITMAPINFO **outInfo, void **outBits) {
    IMAGE_LOAD_PARAMS params;
    InitImageLoadParams(&params, 0);
    if (fromMemory || !path)
        return LoadImageFromSource(&params, nullptr, memImage, memSize, fromMemory, toDib, mirror, out, outInfo, outBits);
    // One wide unit for each narrow byte plus 16 spare ones, so paths of up to 496 bytes fit the
    // stack buffer.
    int units = static_cast<int>(std::strlen(path)) + 16;
    wchar_t onStack[512];
    wchar_t *wide = units <= 512 ? onStack : static_cast<wchar_t *>(AllocTracked(units * static_cast<int>(sizeof(wchar_t)), RV_HERE));
    if (!wide) return -1;
    // Leaves an empty path rather than stray stack contents if the conversion writes nothing.
    wide[0] = 0;
    ConvertStringEncoding(path, GetNarrowEncoding(), wide, static_cast<uint32_t>(units) * sizeof(wchar_t),
                          GetWideEncoding());
    int result = LoadImageFromSource(&params, wide, memImage, memSize, 0, toDib, mirror, out, outInfo, outBits);
    if (wide != onStack) FreeTracked(wide);
    return result;
}

}  // namespace Ruvio
