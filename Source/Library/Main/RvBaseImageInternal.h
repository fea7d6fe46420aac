// Helpers shared by the image module's source files; not part of the engine's interface.
#pragma once

#include "RvBaseImage.h"

namespace Ruvio {

// A source rectangle, right and bottom exclusive.
struct IMAGE_RECT_I {
    int x1, y1, x2, y2;
};

// The converter's eight option integers, in their order.
struct CONVERT_OPTIONS {
    int Reserved1;
    int UseTransparentColor;
    uint32_t TransparentColor;
    int Reserved4;
    int ColorToBlack;
    int AlphaFromRed;
    int Reserved7;
    int RemapPalette;
};

int ConvertColorFormatRectI(void *destPixels, int destPitch, const COLOR_FORMAT *destFormat, const void *srcPixels,
                            int srcPitch, const COLOR_FORMAT *srcFormat, const void *alphaPixels, int alphaPitch,
                            const COLOR_FORMAT *alphaFormat, int destX, int destY, const IMAGE_RECT_I &rect,
                            const CONVERT_OPTIONS &options);

// Row size rounded up to 4 bytes, in 64 bits so that header sizes cannot overflow it.
int64_t ComputeImagePitch(int64_t width, int bytesPerPixel);

// A tracked block of the given size; null when the size is not positive or exceeds an int.
void *AllocImageBlock(int64_t size);

// Bytes of one level of 4 x 4 blocks, partial blocks counted whole.
int64_t ComputeBlockLevelBytes(int64_t width, int64_t height, int kind);

// Draws DIB pixels through GDI into a new top-down 24-bit image (rows padded to 4 bytes); info is a
// 40-byte header followed by its masks or colours. Fills out's pixels, pitch and format.
int DrawDibAs24BitImage(const void *info, const void *bits, int width, int signedHeight, IMAGE_BUFFER *out);

// Reads the next `bytes` of a DIB's stored rows into `buffer`; false when they cannot be read.
typedef bool (*DIB_ROW_READER)(void *context, void *buffer, int64_t bytes);

// The same, with the stored rows read a band at a time as they are drawn, so that only a band of
// them and of the drawn rows is held beside the image; info is infoBytes long.
int DrawDibRowsAs24BitImage(const void *info, int infoBytes, int width, int signedHeight, DIB_ROW_READER read,
                            void *context, IMAGE_BUFFER *out);

}  // namespace Ruvio
