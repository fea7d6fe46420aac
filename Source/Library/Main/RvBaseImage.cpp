// Colour formats, image buffers and pixel values.
#include "RvBaseImage.h"
#include "RvBaseImageInternal.h"

#include "RvCLib.h"
#include "RvMemory.h"

#include <climits>
#include <cstring>

namespace Ruvio {

namespace {

// Describes pixel formats, allocates image buffers for them, and copies, fills, turns, scales and
// converts their pixels. A COLOR_FORMAT uses channel masks, a palette or whole channels, and a
// non-zero Kind means compressed blocks. Copying, stretching, premultiplying and single-pixel
// access first decompress such a buffer in place, whereas views, flips and half turns refuse it.
// Rows are reached through Pitch, which may exceed the width in bytes, so the same loops serve
// padded buffers and views. Colours pass through the pack and unpack functions as 0 to 255
// components. The flag below records only whether the module was started.
int imageBufferModuleStarted = 0;

// Shift and width of the lowest run of set bits of a mask; both 0 for an empty mask.
void FindMaskRun(uint32_t mask, uint8_t *shift, uint8_t *width) {
    *shift = 0;
    *width = 0;
    // An empty mask has no set bit, so the search loop below would never end.
    if (mask == 0) return;
    uint8_t s = 0;
    // For the mask 0x07E0, five steps reach the first set bit and six more pass the run, giving
    // shift 5 and width 6. Bits above a gap are not counted.
    while (!(mask & 1u)) {
        mask >>= 1;
        s++;
    }
    uint8_t w = 0;
    while (mask & 1u) {
        mask >>= 1;
        w++;
    }
    *shift = s;
    *width = w;
}

uint32_t AllBitsOfDepth(int depth) {
    // Shifting a 32-bit value by 32 is undefined, so a full depth is answered separately. A depth
    // of 8 gives 0xFF.
    if (depth >= 32) return 0xFFFFFFFFu;
    if (depth <= 0) return 0;
    return (1u << depth) - 1;
}

// Places blue in the lowest byte, then green and red. Alpha and spare bits are left to the caller,
// because that is where the formats built on this layout differ.
void SetStandardMasks(COLOR_FORMAT *format) {
    format->RedMask = 0x00FF0000;
    format->GreenMask = 0x0000FF00;
    format->BlueMask = 0x000000FF;
    format->RedWidth = format->GreenWidth = format->BlueWidth = 8;
    format->RedShift = 16;
    format->GreenShift = 8;
    format->BlueShift = 0;
}

// Kind 0 means uncompressed, and a ChannelCount of 0 means that masks, not whole channels,
// describe the pixel.
void SetPlainKind(COLOR_FORMAT *format) {
    format->Kind = 0;
    format->ChannelCount = 0;
    format->ChannelBits = 0;
    format->FloatFlag = 0;
}

// Accepts only the exact layout whose bytes in memory are blue, green, red, alpha, which
// PremultiplyImageBufferAlpha relies on. Another 32-bit mask order fails the test.
bool IsWholeArgb8(const COLOR_FORMAT &f) {
    return f.Kind == 0 && f.ChannelCount == 0 && f.FloatFlag == 0 && f.BytesPerPixel == 4 && f.ColorBits == 32 &&
           f.SpareMask == 0 && f.AlphaMask == 0xFF000000u && f.RedMask == 0x00FF0000u && f.GreenMask == 0x0000FF00u &&
           f.BlueMask == 0x000000FFu;
}

// Scales a channel value of the given width to 0..255.
int ScaleChannelTo8(uint32_t value, int width) {
    // An absent channel has the maximum 0, which would be a division by zero below.
    if (width <= 0) return 0;
    uint32_t maximum = AllBitsOfDepth(width);
    // The full channel value maps to 255: in 5 bits, 31 gives 255 and 16 gives 16 * 255 / 31 =
    // 131. The product is 64 bits wide so that broad channels do not overflow.
    return static_cast<int>(static_cast<uint64_t>(value) * 255u / maximum);
}

// Narrows an 8-bit component to the channel width by dropping low bits.
uint32_t NarrowComponent(int component, int width) {
    // Components wrap and are not clamped, so 256 becomes 0. In 5 bits 255 becomes 31, in 10 bits
    // it becomes 1020, and a width of 0 gives 0.
    uint32_t value = static_cast<uint32_t>(component) & 0xFFu;
    if (width <= 8) return value >> (8 - width);
    return value << (width - 8);
}

// The lowest byte comes first, matching WriteRawPixel. Four bytes are copied because the address
// need not be aligned; any other size reads as 0.
uint32_t ReadRawPixel(const uint8_t *at, int bytes) {
    switch (bytes) {
        case 1: return at[0];
        case 2: return static_cast<uint32_t>(at[0] | (at[1] << 8));
        case 3: return static_cast<uint32_t>(at[0] | (at[1] << 8) | (at[2] << 16));
        case 4: {
            uint32_t value;
            std::memcpy(&value, at, 4);
            return value;
        }
        default: return 0;
    }
}

void WriteRawPixel(uint8_t *at, int bytes, uint32_t value) {
    switch (bytes) {
        case 1: at[0] = static_cast<uint8_t>(value); break;
        case 2:
            at[0] = static_cast<uint8_t>(value);
            at[1] = static_cast<uint8_t>(value >> 8);
            break;
        case 3:
            at[0] = static_cast<uint8_t>(value);
            at[1] = static_cast<uint8_t>(value >> 8);
            at[2] = static_cast<uint8_t>(value >> 16);
            break;
        case 4: std::memcpy(at, &value, 4); break;
        default: break;
    }
}

// The pixel size must not exceed 4, the size of the temporary copy.
void SwapPixels(uint8_t *a, uint8_t *b, int bytes) {
    uint8_t keep[4];
    std::memcpy(keep, a, static_cast<size_t>(bytes));
    std::memcpy(a, b, static_cast<size_t>(bytes));
    std::memcpy(b, keep, static_cast<size_t>(bytes));
}

// Swaps from both ends inward. With width 5 the pairs are 0 and 4, then 1 and 3, and the middle
// pixel stays.
void ReverseRow(uint8_t *row, int width, int bytes) {
    for (int j = 0; j < width / 2; j++) SwapPixels(row + j * bytes, row + (width - 1 - j) * bytes, bytes);
}

// In a whole-channel format the fourth channel is the alpha; in other formats the alpha mask's
// width decides.
bool FormatHasAlpha(const COLOR_FORMAT &f) {
    if (f.ChannelCount != 0) return f.ChannelCount >= 4;
    return f.AlphaWidth != 0;
}

// Decompression changes the buffer itself, so callers look at its format and pixels only after
// this call.
bool DecompressIfNeeded(IMAGE_BUFFER *buffer) {
    if (buffer->Format.Kind == 0) return true;
    return DecompressImageBuffer(buffer, 1) == 0;
}

// Writes one pixel value to a rectangle's rows; 1-4 byte pixels only.
void FillRows(IMAGE_BUFFER *buffer, int x, int y, int width, int height, uint32_t value) {
    // Does no range checks: the rectangle must already lie inside the buffer.
    int bytes = buffer->Format.BytesPerPixel;
    for (int row = 0; row < height; row++) {
        uint8_t *at = static_cast<uint8_t *>(buffer->Pixels) + static_cast<intptr_t>(y + row) * buffer->Pitch +
                      static_cast<intptr_t>(x) * bytes;
        for (int column = 0; column < width; column++, at += bytes) WriteRawPixel(at, bytes, value);
    }
}

// Clips a rectangle to the buffer; false when the rectangle is refused or nothing is left.
bool ClipFillRect(const IMAGE_BUFFER *buffer, int *x, int *y, int *width, int *height) {
    if (*x >= buffer->Width || *width <= 0 || *y >= buffer->Height || *height <= 0) return false;
    // Cutting off the left part moves the origin to 0 and shortens the width: x -3 with width 10
    // becomes x 0 with width 7.
    if (*x < 0) {
        *width += *x;
        *x = 0;
    }
    if (*y < 0) {
        *height += *y;
        *y = 0;
    }
    if (*width > buffer->Width - *x) *width = buffer->Width - *x;
    if (*height > buffer->Height - *y) *height = buffer->Height - *y;
    // A rectangle wholly to the left or above has a size of zero or less by now.
    return *width > 0 && *height > 0;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Colour formats

int InitColorFormat(COLOR_FORMAT *format, int colorBits, uint32_t redMask, uint32_t greenMask, uint32_t blueMask,
                    uint32_t alphaMask, int channelCount, int channelBits, int floatFlag) {
    std::memset(format, 0, sizeof(*format));
    // With both channel arguments set, the masks and colorBits are ignored. Four channels of 16
    // bits give 8 bytes per pixel.
    if (channelCount != 0 && channelBits != 0) {
        format->ChannelCount = static_cast<uint8_t>(channelCount);
        format->ChannelBits = static_cast<uint8_t>(channelBits);
        format->FloatFlag = static_cast<uint8_t>(floatFlag);
        format->BytesPerPixel = static_cast<uint8_t>(channelCount * channelBits / 8);
        return 0;
    }
    format->ColorBits = static_cast<uint8_t>(colorBits);
    format->BytesPerPixel = static_cast<uint8_t>(colorBits / 8);
    format->RedMask = redMask;
    format->GreenMask = greenMask;
    format->BlueMask = blueMask;
    format->AlphaMask = alphaMask;
    // Spare bits are those inside the depth that no channel claims. A 16-bit format with three
    // 5-bit channels in the low 15 bits has the spare mask 0x8000.
    format->SpareMask = AllBitsOfDepth(colorBits) & ~(redMask | greenMask | blueMask | alphaMask);
    FindMaskRun(redMask, &format->RedShift, &format->RedWidth);
    FindMaskRun(greenMask, &format->GreenShift, &format->GreenWidth);
    FindMaskRun(blueMask, &format->BlueShift, &format->BlueWidth);
    FindMaskRun(alphaMask, &format->AlphaShift, &format->AlphaWidth);
    FindMaskRun(format->SpareMask, &format->SpareShift, &format->SpareWidth);
    return 0;
}

// Palette, SpareShift and SpareWidth are not touched, which is why CreateArgb8ImageBuffer starts
// from a zeroed format.
int InitArgb8ColorFormat(COLOR_FORMAT *format) {
    SetPlainKind(format);
    format->BytesPerPixel = 4;
    format->ColorBits = 32;
    SetStandardMasks(format);
    format->AlphaMask = 0xFF000000u;
    format->AlphaWidth = 8;
    format->AlphaShift = 24;
    format->SpareMask = 0;
    format->MaxPaletteIndex = 0;
    return 0;
}

// The top byte turns from alpha into spare bits. PackColorFormatPixel sets spare bits to one, so
// packed pixels carry 0xFF there.
int InitXrgb8ColorFormat(COLOR_FORMAT *format) {
    InitArgb8ColorFormat(format);
    format->AlphaMask = 0;
    format->AlphaWidth = 0;
    format->AlphaShift = 0;
    format->SpareMask = 0xFF000000u;
    format->SpareShift = 24;
    format->SpareWidth = 8;
    return 0;
}

int InitRgb8ColorFormat(COLOR_FORMAT *format) {
    InitXrgb8ColorFormat(format);
    format->BytesPerPixel = 3;
    format->ColorBits = 24;
    // A 3-byte pixel has no fourth byte, so there are no spare bits to set.
    format->SpareMask = 0;
    return 0;
}

// Pixels are indexes into the palette, whose colours the caller has to supply.
int InitPalette8ColorFormat(COLOR_FORMAT *format) {
    InitXrgb8ColorFormat(format);
    format->BytesPerPixel = 1;
    format->ColorBits = 8;
    format->MaxPaletteIndex = 255;
    return 0;
}

int InitGray8ColorFormat(COLOR_FORMAT *format) {
    InitPalette8ColorFormat(format);
    for (int i = 0; i < 256; i++) {
        // Each index stands for the grey of the same value, so index 128 reads back as 128 in all
        // three colours.
        format->Palette[i].Blue = format->Palette[i].Green = format->Palette[i].Red = static_cast<uint8_t>(i);
        format->Palette[i].Alpha = 0;
    }
    return 0;
}

// Needs ColorBits, the masks and the widths to be set already. Channels that fill the depth, such
// as four of 8 bits in 32, leave nothing spare; three of 8 bits in 32 leave one byte.
int UpdateColorFormatSpareMask(COLOR_FORMAT *format) {
    int widths = format->RedWidth + format->GreenWidth + format->BlueWidth + format->AlphaWidth;
    if (widths == format->ColorBits) {
        format->SpareMask = 0;
        return 0;
    }
    format->SpareMask = AllBitsOfDepth(format->ColorBits) &
                        ~(format->RedMask | format->GreenMask | format->BlueMask | format->AlphaMask);
    return 0;
}

// ---------------------------------------------------------------------------------------------
// Image buffers

int InitializeImageBufferModule() {
    // Starting twice, or stopping without a start, changes nothing and returns -1.
    if (imageBufferModuleStarted) return -1;
    imageBufferModuleStarted = 1;
    return 0;
}

int TerminateImageBufferModule() {
    if (!imageBufferModuleStarted) return -1;
    imageBufferModuleStarted = 0;
    return 0;
}

// Rounds a row up to a multiple of 4 bytes: 5 pixels of 3 bytes take 15 and become 16. The result
// is 64 bits wide so that the caller can test it before narrowing.
int64_t ComputeImagePitch(int64_t width, int bytesPerPixel) { return (width * bytesPerPixel + 3) & ~int64_t(3); }

void *AllocImageBlock(int64_t size) {
    // The allocator takes an int, so a larger size is refused before the cast could cut it down.
    if (size <= 0 || size > INT_MAX) return nullptr;
    return AllocTracked(static_cast<int>(size), RV_HERE);
}

int CreateImageBufferOfFormat(int width, int height, const COLOR_FORMAT *format, IMAGE_BUFFER *out) {
    // Built in a local so that out is replaced only on success. On failure just its Pixels becomes
    // null.
    IMAGE_BUFFER made = {};
    made.Format = *format;
    made.Width = width;
    made.Height = height;
    if (width <= 0 || height <= 0) {
        out->Pixels = nullptr;
        return -1;
    }
    int64_t pitch = ComputeImagePitch(width, format->BytesPerPixel);
    // The pitch is tested first because it must fit the 32-bit Pitch field, and the product with
    // an int height then fits 64 bits. A zero pixel size gives an empty block, which
    // AllocImageBlock refuses.
    made.Pixels = pitch <= INT_MAX ? AllocImageBlock(pitch * height) : nullptr;
    if (!made.Pixels) {
        out->Pixels = nullptr;
        return -1;
    }
    made.Pitch = static_cast<int32_t>(pitch);
    *out = made;
    return 0;
}

int CreateArgb8ImageBuffer(int width, int height, IMAGE_BUFFER *out) {
    COLOR_FORMAT format = {};
    InitArgb8ColorFormat(&format);
    return CreateImageBufferOfFormat(width, height, &format, out);
}

int CreateXrgb8ImageBuffer(int width, int height, IMAGE_BUFFER *out) {
    COLOR_FORMAT format = {};
    InitXrgb8ColorFormat(&format);
    return CreateImageBufferOfFormat(width, height, &format, out);
}

int CreateImageBufferView(const IMAGE_BUFFER *source, int x1, int y1, int x2, int y2, IMAGE_BUFFER *out) {
    // The right and lower edges are exclusive, so x2 may equal the width. Nothing is clipped: a
    // rectangle reaching outside is refused.
    if (x1 < 0 || y1 < 0 || x1 >= x2 || y1 >= y2 || x2 > source->Width || y2 > source->Height) return -1;
    // Compressed blocks have no address for a single pixel, so no origin could be computed.
    if (source->Format.Kind != 0) return -1;
    *out = *source;
    out->Width = x2 - x1;
    out->Height = y2 - y1;
    // The view shares the source's memory and keeps its pitch. At (10, 2) with 4-byte pixels and a
    // pitch of 400 it starts 840 bytes in. It is valid only while the source lives and must not go
    // to ReleaseImageBuffer, which would free an address inside the block.
    out->Pixels = static_cast<uint8_t *>(source->Pixels) + static_cast<intptr_t>(x1) * source->Format.BytesPerPixel +
                  static_cast<intptr_t>(y1) * source->Pitch;
    return 0;
}

int ReleaseImageBuffer(IMAGE_BUFFER *buffer) {
    if (!buffer) return -1;
    if (buffer->Pixels) FreeTracked(buffer->Pixels);
    // Clearing the struct leaves Pixels null, so releasing the same buffer again frees nothing.
    std::memset(buffer, 0, sizeof(*buffer));
    return 0;
}

// Sizes round up to blocks of 4 by 4 pixels, 8 bytes each for kind 1 and 16 for the others. A 5 by
// 5 image of kind 1 takes 2 * 2 * 8 = 32 bytes, and a 1 by 1 level still takes a whole block.
int64_t ComputeBlockLevelBytes(int64_t width, int64_t height, int kind) {
    int64_t blockBytes = kind == 1 ? 8 : 16;
    return ((width + 3) / 4) * ((height + 3) / 4) * blockBytes;
}

// Bytes of all images and levels as the decoders lay them out, or -1 when it does not fit an int.
int GetImageBufferDataSize(const IMAGE_BUFFER *buffer) {
    const COLOR_FORMAT &f = buffer->Format;
    if (f.Kind > 5) return -1;
    int64_t images = buffer->ImageCount > 0 ? buffer->ImageCount : 1;
    int levels = buffer->MipCount > 1 ? buffer->MipCount : 1;
    int64_t total = 0;
    // A single uncompressed level is counted with its row padding; several levels are counted as
    // tightly packed rows.
    if (f.Kind == 0 && levels == 1) {
        total = static_cast<int64_t>(buffer->Pitch) * buffer->Height;
    } else {
        int64_t width = buffer->Width, height = buffer->Height;
        // Stops once the sum is past the int limit, since the answer is then -1 in any case.
        for (int level = 0; level < levels && total <= INT_MAX; level++) {
            total += f.Kind == 0 ? width * height * f.BytesPerPixel : ComputeBlockLevelBytes(width, height, f.Kind);
            // Each level halves rounding down and never drops below 1: 5 by 3, then 2 by 1, then 1
            // by 1.
            width = width > 1 ? width / 2 : 1;
            height = height > 1 ? height / 2 : 1;
        }
    }
    total *= images;
    return total > INT_MAX || total < 0 ? -1 : static_cast<int>(total);
}

// Only uncompressed one-byte pixels can hold indexes; others give -1, and an image without pixels
// gives 0.
int FindImageBufferMaxPaletteIndex(const IMAGE_BUFFER *buffer) {
    if (buffer->Format.Kind != 0 || buffer->Format.BytesPerPixel != 1) return -1;
    int largest = 0;
    for (int y = 0; y < buffer->Height; y++) {
        const uint8_t *row = static_cast<const uint8_t *>(buffer->Pixels) + static_cast<intptr_t>(y) * buffer->Pitch;
        for (int x = 0; x < buffer->Width; x++) {
            // No byte can be larger, so the scan ends here.
            if (row[x] == 255) return 255;
            if (row[x] > largest) largest = row[x];
        }
    }
    return largest;
}

int CopyImageBufferRect(int srcX, int srcY, int width, int height, int destX, int destY, IMAGE_BUFFER *source,
                        IMAGE_BUFFER *dest) {
    if (!DecompressIfNeeded(source) || !DecompressIfNeeded(dest)) return -1;
    // Both origins move together to keep pixels paired. With srcX -5, destX 10 and width 20, the
    // copy becomes srcX 0, destX 15 and width 15.
    if (srcX < 0) {
        destX -= srcX;
        width += srcX;
        srcX = 0;
    }
    if (srcY < 0) {
        destY -= srcY;
        height += srcY;
        srcY = 0;
    }
    // This can only raise srcX, so the source clip above stays valid. The right and lower limits
    // have to follow, once both origins are final.
    if (destX < 0) {
        srcX -= destX;
        width += destX;
        destX = 0;
    }
    if (destY < 0) {
        srcY -= destY;
        height += destY;
        destY = 0;
    }
    if (width > dest->Width - destX) width = dest->Width - destX;
    if (width > source->Width - srcX) width = source->Width - srcX;
    if (height > dest->Height - destY) height = dest->Height - destY;
    if (height > source->Height - srcY) height = source->Height - srcY;
    // Nothing left to copy counts as success, unlike the fill functions, which return -1 for an
    // empty rectangle.
    if (width <= 0 || height <= 0) return 0;
    IMAGE_RECT_I rect = {srcX, srcY, srcX + width, srcY + height};
    ConvertColorFormatRectI(dest->Pixels, dest->Pitch, &dest->Format, source->Pixels, source->Pitch, &source->Format,
                            nullptr, 0, nullptr, destX, destY, rect, CONVERT_OPTIONS{0, 0, 0, 0, 0, 0, 0, 1});
    return 0;
}

int CopyImageBuffer(int destX, int destY, IMAGE_BUFFER *source, IMAGE_BUFFER *dest) {
    return CopyImageBufferRect(0, 0, source->Width, source->Height, destX, destY, source, dest);
}

int ZeroImageBufferRect(IMAGE_BUFFER *buffer, int x, int y, int width, int height) {
    if (!ClipFillRect(buffer, &x, &y, &width, &height)) return -1;
    int bytes = buffer->Format.BytesPerPixel;
    for (int row = 0; row < height; row++) {
        uint8_t *at = static_cast<uint8_t *>(buffer->Pixels) + static_cast<intptr_t>(y + row) * buffer->Pitch +
                      static_cast<intptr_t>(x) * bytes;
        // Clears only the rectangle's own bytes in each row, so padding and the pixels beside it
        // keep their values.
        std::memset(at, 0, static_cast<size_t>(width) * bytes);
    }
    return 0;
}

static uint32_t FillValueOf(const IMAGE_BUFFER *buffer, int r, int g, int b, int a) {
    // For one-byte pixels r is the palette index itself, not a colour to look up; g, b and a are
    // ignored.
    if (buffer->Format.BytesPerPixel == 1) return static_cast<uint32_t>(r) & 0xFFu;
    return PackColorFormatPixel(&buffer->Format, r, g, b, a);
}

int FillImageBuffer(IMAGE_BUFFER *buffer, int r, int g, int b, int a) {
    // Pixels larger than 4 bytes, as in wide channel formats, are left unchanged and still
    // reported as success.
    if (buffer->Format.BytesPerPixel < 1 || buffer->Format.BytesPerPixel > 4 || !buffer->Pixels) return 0;
    FillRows(buffer, 0, 0, buffer->Width, buffer->Height, FillValueOf(buffer, r, g, b, a));
    return 0;
}

int FillImageBufferRect(IMAGE_BUFFER *buffer, int x, int y, int width, int height, int r, int g, int b, int a) {
    // An empty or outside rectangle gives -1, whereas an unsupported pixel size below gives 0.
    if (!ClipFillRect(buffer, &x, &y, &width, &height)) return -1;
    if (buffer->Format.BytesPerPixel < 1 || buffer->Format.BytesPerPixel > 4) return 0;
    FillRows(buffer, x, y, width, height, FillValueOf(buffer, r, g, b, a));
    return 0;
}

// Compressed blocks are not pixels: the caller decompresses first.
int FlipImageBufferHorizontally(IMAGE_BUFFER *buffer) {
    if (buffer->Width == 0 || buffer->Height == 0 || buffer->Format.Kind != 0) return -1;
    int bytes = buffer->Format.BytesPerPixel;
    // The swap works through a 4-byte temporary, so wider pixels are left as they are.
    if (bytes < 1 || bytes > 4) return 0;
    for (int y = 0; y < buffer->Height; y++)
        ReverseRow(static_cast<uint8_t *>(buffer->Pixels) + static_cast<intptr_t>(y) * buffer->Pitch, buffer->Width,
                   bytes);
    return 0;
}

// A half turn: rows exchanged top for bottom, each reversed; the middle row of an odd height is
// reversed in place.
int RotateImageBuffer180(IMAGE_BUFFER *buffer) {
    if (buffer->Format.Kind != 0) return -1;
    int bytes = buffer->Format.BytesPerPixel;
    if (bytes < 1 || bytes > 4) return 0;
    uint8_t *pixels = static_cast<uint8_t *>(buffer->Pixels);
    int width = buffer->Width;
    for (int i = 0; i < buffer->Height / 2; i++) {
        uint8_t *top = pixels + static_cast<intptr_t>(i) * buffer->Pitch;
        uint8_t *bottom = pixels + static_cast<intptr_t>(buffer->Height - 1 - i) * buffer->Pitch;
        // Swapping with the mirrored column reverses both rows while exchanging them, so one pass
        // finishes the pair.
        for (int j = 0; j < width; j++) SwapPixels(top + j * bytes, bottom + (width - 1 - j) * bytes, bytes);
    }
    if (buffer->Height & 1) ReverseRow(pixels + static_cast<intptr_t>(buffer->Height / 2) * buffer->Pitch, width, bytes);
    return 0;
}

// Right and lower edges are exclusive. It only tests and never clips, because cutting one
// rectangle would change the scale between the two.
static bool RectFits(int x1, int y1, int x2, int y2, const IMAGE_BUFFER *buffer) {
    return x1 < x2 && y1 < y2 && x1 >= 0 && x1 < buffer->Width && y1 >= 0 && y1 < buffer->Height && x2 > 0 &&
           x2 <= buffer->Width && y2 > 0 && y2 <= buffer->Height;
}

namespace {

// Components are ints because the pixel read and write functions exchange them as ints.
struct PIXEL_RGBA {
    int r, g, b, a;
};

// Reads a pixel as components; alpha is 255 where the format has no alpha channel.
PIXEL_RGBA ReadStretchSource(IMAGE_BUFFER *source, int x, int y, bool sourceHasAlpha) {
    PIXEL_RGBA p = {0, 0, 0, 255};
    ReadImageBufferPixel(source, x, y, &p.r, &p.g, &p.b, &p.a);
    // The read may leave alpha alone or set it to 0 or to a palette value, depending on the
    // format, so it is forced to opaque here.
    if (!sourceHasAlpha) p.a = 255;
    return p;
}

}  // namespace

// Scales a source rectangle into a dest rectangle. The bilinear form takes its right and lower
// neighbours from inside the source: past the last column or row the edge pixel repeats.
int StretchImageBufferRect(int srcX1, int srcY1, int srcX2, int srcY2, IMAGE_BUFFER *source, int destX1, int destY1,
                           int destX2, int destY2, IMAGE_BUFFER *dest, int bilinear) {
    if (!RectFits(srcX1, srcY1, srcX2, srcY2, source) || !RectFits(destX1, destY1, destX2, destY2, dest)) return -1;
    int srcWidth = srcX2 - srcX1, srcHeight = srcY2 - srcY1;
    int destWidth = destX2 - destX1, destHeight = destY2 - destY1;
    // Equal sizes need no scaling, and the copy converts whole rectangles at once.
    if (srcWidth == destWidth && srcHeight == destHeight)
        return CopyImageBufferRect(srcX1, srcY1, srcWidth, srcHeight, destX1, destY1, source, dest);
    if (!DecompressIfNeeded(source) || !DecompressIfNeeded(dest)) return -1;
    bool sourceHasAlpha = FormatHasAlpha(source->Format);
    // Steps are 16.16 fixed point: 100 pixels stretched to 200 give 0x8000, half a source pixel.
    // Rounding down keeps the last sample inside the rectangle: from 100 to 300 the step is 21845,
    // and column 299 reads source column 99. Source sizes and coordinates must stay below 65536 to
    // fit the shift.
    uint32_t stepX = (static_cast<uint32_t>(srcWidth) << 16) / static_cast<uint32_t>(destWidth);
    uint32_t stepY = (static_cast<uint32_t>(srcHeight) << 16) / static_cast<uint32_t>(destHeight);
    for (int i = 0; i < destHeight; i++) {
        uint32_t sy = (static_cast<uint32_t>(srcY1) << 16) + static_cast<uint32_t>(i) * stepY;
        for (int j = 0; j < destWidth; j++) {
            uint32_t sx = (static_cast<uint32_t>(srcX1) << 16) + static_cast<uint32_t>(j) * stepX;
            int x0 = static_cast<int>(sx >> 16), y0 = static_cast<int>(sy >> 16);
            PIXEL_RGBA out;
            if (bilinear != 1) {
                out = ReadStretchSource(source, x0, y0, sourceHasAlpha);
            } else {
                int x1 = x0 + 1 < source->Width ? x0 + 1 : x0;
                int y1 = y0 + 1 < source->Height ? y0 + 1 : y0;
                uint32_t fx = sx & 0xFFFF, fy = sy & 0xFFFF;
                // Using 0xFFFF as one keeps the products within 32 bits. The four weights add up
                // to at most 65534, so a mix of 0 to 255 values cannot pass 255.
                uint32_t w00 = ((0xFFFF - fy) * (0xFFFF - fx)) >> 16, w10 = ((0xFFFF - fy) * fx) >> 16;
                uint32_t w01 = (fy * (0xFFFF - fx)) >> 16, w11 = (fy * fx) >> 16;
                PIXEL_RGBA c00 = ReadStretchSource(source, x0, y0, sourceHasAlpha);
                PIXEL_RGBA c10 = ReadStretchSource(source, x1, y0, sourceHasAlpha);
                PIXEL_RGBA c01 = ReadStretchSource(source, x0, y1, sourceHasAlpha);
                PIXEL_RGBA c11 = ReadStretchSource(source, x1, y1, sourceHasAlpha);
                auto mix = [&](int a, int b, int c, int d) {
                    return static_cast<int>((w00 * static_cast<uint32_t>(a) + w10 * static_cast<uint32_t>(b) +
                                             w01 * static_cast<uint32_t>(c) + w11 * static_cast<uint32_t>(d)) >>
                                            16);
                };
                out.r = mix(c00.r, c10.r, c01.r, c11.r);
                out.g = mix(c00.g, c10.g, c01.g, c11.g);
                out.b = mix(c00.b, c10.b, c01.b, c11.b);
                out.a = sourceHasAlpha ? mix(c00.a, c10.a, c01.a, c11.a) : 255;
            }
            // Writing by component lets source and dest have different formats.
            WriteImageBufferPixel(dest, destX1 + j, destY1 + i, out.r, out.g, out.b, out.a);
        }
    }
    return 0;
}

namespace {

// Sums every channel on its own, so a carry cannot run into its neighbour. The count must equal
// two to the power of shiftDown: 31, 31, 30 and 30 add up to 122, and shifting by 2 gives 30. Bits
// outside the four masks come out as 0.
uint32_t AverageChannels(const COLOR_FORMAT *format, const uint32_t *values, int count, int shiftDown) {
    const uint32_t masks[4] = {format->RedMask, format->GreenMask, format->BlueMask, format->AlphaMask};
    const uint8_t shifts[4] = {format->RedShift, format->GreenShift, format->BlueShift, format->AlphaShift};
    uint32_t result = 0;
    for (int c = 0; c < 4; c++) {
        if (!masks[c]) continue;
        uint64_t sum = 0;
        for (int i = 0; i < count; i++) sum += (values[i] & masks[c]) >> shifts[c];
        result |= (static_cast<uint32_t>(sum >> shiftDown) << shifts[c]) & masks[c];
    }
    return result;
}

}  // namespace

int DownsampleRectHalf(const COLOR_FORMAT *format, void *destPixels, int destPitch, const void *srcPixels,
                       int srcPitch, int destX, int destY, int srcX, int srcY, int srcWidth, int srcHeight) {
    // Odd sizes other than 1 are refused, because their last column or row would have no partner.
    if (((srcWidth & 1) && srcWidth != 1) || ((srcHeight & 1) && srcHeight != 1)) return -1;
    int bytes = format->ColorBits == 16 ? 2 : format->ColorBits == 32 ? 4 : 0;
    const uint8_t *src = static_cast<const uint8_t *>(srcPixels);
    uint8_t *dest = static_cast<uint8_t *>(destPixels);
    auto srcAt = [&](int x, int y) { return src + static_cast<intptr_t>(y) * srcPitch + static_cast<intptr_t>(x) * bytes; };
    auto destAt = [&](int x, int y) { return dest + static_cast<intptr_t>(y) * destPitch + static_cast<intptr_t>(x) * bytes; };
    // A single pixel cannot shrink further and is carried over unchanged.
    if (srcWidth == 1 && srcHeight == 1) {
        if (bytes) std::memcpy(destAt(destX, destY), srcAt(srcX, srcY), static_cast<size_t>(bytes));
        return 0;
    }
    if (!bytes) return -1;
    // A side of length 1 gets step 0, so only the other direction is averaged. An 8 by 1 strip
    // becomes 4 by 1, each output averaging two pixels with a shift of 1.
    int stepX = srcWidth == 1 ? 0 : 1, stepY = srcHeight == 1 ? 0 : 1;
    int outWidth = srcWidth == 1 ? 1 : srcWidth / 2, outHeight = srcHeight == 1 ? 1 : srcHeight / 2;
    int count = (stepX + 1) * (stepY + 1);
    int shiftDown = count == 4 ? 2 : 1;
    for (int i = 0; i < outHeight; i++) {
        for (int j = 0; j < outWidth; j++) {
            int sx = srcX + 2 * j * stepX, sy = srcY + 2 * i * stepY;
            uint32_t values[4];
            int n = 0;
            for (int dy = 0; dy <= stepY; dy++)
                for (int dx = 0; dx <= stepX; dx++) values[n++] = ReadRawPixel(srcAt(sx + dx, sy + dy), bytes);
            WriteRawPixel(destAt(destX + j, destY + i), bytes, AverageChannels(format, values, count, shiftDown));
        }
    }
    return 0;
}

int PremultiplyImageBufferAlpha(IMAGE_BUFFER *buffer) {
    // A format without alpha bits has nothing to multiply and counts as success.
    if (buffer->Format.AlphaWidth == 0) return 0;
    if (!DecompressIfNeeded(buffer)) return -1;
    // The loop below works on single bytes, so any other layout is first converted to 8-bit ARGB.
    if (!IsWholeArgb8(buffer->Format)) {
        IMAGE_BUFFER converted = {};
        if (CreateArgb8ImageBuffer(buffer->Width, buffer->Height, &converted) != 0) return -1;
        CopyImageBufferRect(0, 0, buffer->Width, buffer->Height, 0, 0, buffer, &converted);
        converted.ImageCount = buffer->ImageCount;
        // The old pixels are freed and replaced, so the buffer's format, pitch and address can all
        // change, and views of the old pixels become invalid.
        ReleaseImageBuffer(buffer);
        *buffer = converted;
    }
    for (int y = 0; y < buffer->Height; y++) {
        uint8_t *p = static_cast<uint8_t *>(buffer->Pixels) + static_cast<intptr_t>(y) * buffer->Pitch;
        for (int x = 0; x < buffer->Width; x++, p += 4) {
            unsigned alpha = p[3];
            // With alpha 128 a value of 200 becomes 200 * 128 / 255 = 100. Alpha itself is kept,
            // so a second call would darken the colours again.
            p[0] = static_cast<uint8_t>(p[0] * alpha / 255);
            p[1] = static_cast<uint8_t>(p[1] * alpha / 255);
            p[2] = static_cast<uint8_t>(p[2] * alpha / 255);
        }
    }
    return 0;
}

// ---------------------------------------------------------------------------------------------
// Pixel values

uint32_t PackColorFormatPixel(const COLOR_FORMAT *format, int r, int g, int b, int a) {
    if (format->BytesPerPixel == 1) {
        // The start value is above the largest possible distance for 0 to 255 components, 3 * 255
        // * 255 = 195075, so some entry is always taken. On a tie the lowest index wins, and alpha
        // plays no part.
        uint32_t best = 0xFFFFFF, bestIndex = 0;
        for (uint32_t i = 0; i < 256; i++) {
            const COLOR_BGRA8 &e = format->Palette[i];
            int db = e.Blue - b, dg = e.Green - g, dr = e.Red - r;
            uint32_t distance = static_cast<uint32_t>(db * db) + static_cast<uint32_t>(dg * dg) + static_cast<uint32_t>(dr * dr);
            if (distance < best) {
                best = distance;
                bestIndex = i;
            }
        }
        return bestIndex;
    }
    // Adding works like OR because the channels do not overlap. In a 5-6-5 format, red 255 gives
    // 0xF800 and green 128 gives 32 << 5 = 0x0400, together 0xFC00.
    uint32_t value = (NarrowComponent(r, format->RedWidth) << format->RedShift) +
                     (NarrowComponent(g, format->GreenWidth) << format->GreenShift) +
                     (NarrowComponent(b, format->BlueWidth) << format->BlueShift);
    if (format->AlphaWidth) value += NarrowComponent(a, format->AlphaWidth) << format->AlphaShift;
    // Spare bits are set to ones, which gives formats with an unused top byte 0xFF there.
    return value + format->SpareMask;
}

int UnpackColorFormatPixel(const COLOR_FORMAT *format, uint32_t pixel, int *r, int *g, int *b, int *a) {
    const COLOR_FORMAT &f = *format;
    auto channel = [&](uint32_t mask, int shift) { return (pixel & mask) >> shift; };
    if (f.RedWidth == 8 && f.GreenWidth == 8 && f.BlueWidth == 8) {
        if (r) *r = static_cast<int>(channel(f.RedMask, f.RedShift));
        if (g) *g = static_cast<int>(channel(f.GreenMask, f.GreenShift));
        if (b) *b = static_cast<int>(channel(f.BlueMask, f.BlueShift));
        // Without alpha bits this path leaves *a unchanged, while the general path below stores 0,
        // so a caller that needs a fixed value must set it itself.
        if (a && f.AlphaWidth) *a = ScaleChannelTo8(channel(f.AlphaMask, f.AlphaShift), f.AlphaWidth);
        return 0;
    }
    if (r) *r = ScaleChannelTo8(channel(f.RedMask, f.RedShift), f.RedWidth);
    if (g) *g = ScaleChannelTo8(channel(f.GreenMask, f.GreenShift), f.GreenWidth);
    if (b) *b = ScaleChannelTo8(channel(f.BlueMask, f.BlueShift), f.BlueWidth);
    if (a) *a = f.AlphaWidth ? ScaleChannelTo8(channel(f.AlphaMask, f.AlphaShift), f.AlphaWidth) : 0;
    return 0;
}

static uint8_t *PixelAddress(const IMAGE_BUFFER *buffer, int x, int y) {
    return static_cast<uint8_t *>(buffer->Pixels) + static_cast<intptr_t>(y) * buffer->Pitch +
           static_cast<intptr_t>(x) * buffer->Format.BytesPerPixel;
}

// As unsigned values negative coordinates become very large, so one comparison covers both ends of
// the range.
static bool PixelInside(const IMAGE_BUFFER *buffer, int x, int y) {
    return buffer->Pixels && static_cast<unsigned>(x) < static_cast<unsigned>(buffer->Width) &&
           static_cast<unsigned>(y) < static_cast<unsigned>(buffer->Height);
}

int ReadImageBufferPixel(IMAGE_BUFFER *buffer, int x, int y, int *r, int *g, int *b, int *a) {
    // Decompression comes first because the address and format used below must be those of the
    // uncompressed pixels.
    if (!DecompressIfNeeded(buffer) || !PixelInside(buffer, x, y)) return -1;
    const COLOR_FORMAT &f = buffer->Format;
    const uint8_t *at = PixelAddress(buffer, x, y);
    if (f.FloatFlag) {
        if (f.ChannelBits != 16 && f.ChannelBits != 32) return -1;
        int *outputs[4] = {r, g, b, a};
        // Channels are stored in the order r, g, b, a. Outputs for channels the format lacks are
        // left unchanged.
        for (int c = 0; c < f.ChannelCount && c < 4; c++) {
            float value;
            if (f.ChannelBits == 16) {
                uint16_t half;
                std::memcpy(&half, at + c * 2, 2);
                value = ConvertHalfToFloat(half);
            } else {
                std::memcpy(&value, at + c * 4, 4);
            }
            // The fraction is dropped and nothing is clamped: 0.5 gives 127, and 2.0 gives 510.
            if (outputs[c]) *outputs[c] = static_cast<int>(value * 255.0f);
        }
        return 0;
    }
    switch (f.BytesPerPixel) {
        case 1: {
            const COLOR_BGRA8 &e = f.Palette[at[0]];
            if (r) *r = e.Red;
            if (g) *g = e.Green;
            if (b) *b = e.Blue;
            // The palette's own alpha is returned, which is 0 for the palette made by
            // InitGray8ColorFormat.
            if (a) *a = e.Alpha;
            return 0;
        }
        case 2:
        case 3:
        case 4: return UnpackColorFormatPixel(&f, ReadRawPixel(at, f.BytesPerPixel), r, g, b, a);
        default: return -1;
    }
}

int WriteImageBufferPixel(IMAGE_BUFFER *buffer, int x, int y, int r, int g, int b, int a) {
    if (!DecompressIfNeeded(buffer) || !PixelInside(buffer, x, y)) return -1;
    const COLOR_FORMAT &f = buffer->Format;
    uint8_t *at = PixelAddress(buffer, x, y);
    if (f.FloatFlag) {
        if (f.ChannelBits != 16 && f.ChannelBits != 32) return -1;
        const int components[4] = {r, g, b, a};
        for (int c = 0; c < f.ChannelCount && c < 4; c++) {
            // Dividing by 255 maps 255 to 1.0, the reverse of the scaling in ReadImageBufferPixel.
            float value = static_cast<float>(components[c]) / 255.0f;
            if (f.ChannelBits == 16) {
                uint16_t half = ConvertFloatToHalf(value);
                std::memcpy(at + c * 2, &half, 2);
            } else {
                std::memcpy(at + c * 4, &value, 4);
            }
        }
        return 0;
    }
    // For one-byte pixels this stores the palette index nearest to the colour, unlike the fill
    // functions, which take r as the index.
    if (f.BytesPerPixel >= 1 && f.BytesPerPixel <= 4)
        WriteRawPixel(at, f.BytesPerPixel, PackColorFormatPixel(&f, r, g, b, a));
    return 0;
}

// Neither decompresses nor checks x and y, so the caller must pass an uncompressed buffer and a
// position inside it.
uint32_t GetImageBufferPixelArgb(const IMAGE_BUFFER *buffer, int x, int y) {
    if (!buffer->Pixels) return 0;
    const COLOR_FORMAT &f = buffer->Format;
    int bytes = f.BytesPerPixel;
    // One-byte pixels and those wider than 4 bytes count as 0, so palette colours are not looked
    // up here.
    uint32_t p = bytes >= 2 && bytes <= 4 ? ReadRawPixel(PixelAddress(buffer, x, y), bytes) : 0;
    auto place = [&](uint32_t mask, int shift, int width, int top) -> uint32_t {
        uint32_t value = (p & mask) >> shift;
        // Lines up the channel's highest bit with the top of its place in the result. A 5-bit blue
        // of 31 becomes 31 << 3 = 0xF8, not 255, because the low bits stay zero.
        return width <= top ? value << (top - width) : value >> (width - top);
    };
    uint32_t result = place(f.BlueMask, f.BlueShift, f.BlueWidth, 8) | place(f.GreenMask, f.GreenShift, f.GreenWidth, 16) |
                      place(f.RedMask, f.RedShift, f.RedWidth, 24);
    // Without this test an alpha width of 0 would shift by 32, which is undefined.
    if (f.AlphaWidth) result |= place(f.AlphaMask, f.AlphaShift, f.AlphaWidth, 32);
    return result;
}

// Each component is cut to its low 8 bits and cannot spill into its neighbour: 256 becomes 0 and
// -1 becomes 255.
uint32_t PackArgb8(int r, int g, int b, int a) {
    return (static_cast<uint32_t>(a & 0xFF) << 24) | (static_cast<uint32_t>(r & 0xFF) << 16) |
           (static_cast<uint32_t>(g & 0xFF) << 8) | static_cast<uint32_t>(b & 0xFF);
}

COLOR4_F MakeColor4F(float r, float g, float b, float a) { return COLOR4_F{r, g, b, a}; }

}  // namespace Ruvio
