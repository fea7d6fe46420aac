// Pixel formats and in-memory images.
#pragma once

#include "RvCommon.h"

namespace Ruvio {

// One description of a pixel layout: masked, palette, channel or block-compressed pixels.
struct COLOR_FORMAT {
    uint8_t Kind;           // 0 uncompressed; 1..5 DXT1..DXT5
    uint8_t ChannelCount;   // channel formats only
    uint8_t ChannelBits;    // channel formats only: 8, 16 or 32
    uint8_t FloatFlag;      // channel formats only
    uint8_t BytesPerPixel;
    uint8_t ColorBits;      // masked and palette formats; 4 or 8 for compressed ones
    uint8_t SpareShift;
    uint8_t SpareWidth;
    uint8_t RedWidth, GreenWidth, BlueWidth, AlphaWidth;
    uint8_t RedShift, GreenShift, BlueShift, AlphaShift;
    uint32_t RedMask, GreenMask, BlueMask, AlphaMask;
    uint32_t SpareMask;
    int32_t MaxPaletteIndex;
    COLOR_BGRA8 Palette[256];
};

// An in-memory image; rows run top to bottom.
struct IMAGE_BUFFER {
    COLOR_FORMAT Format;
    int32_t Width;
    int32_t Height;
    int32_t Pitch;
    void *Pixels;
    int32_t MipCount;    // 0 for a plain image
    int32_t ImageCount;  // 0 plain, 6 for a cube map
};

}  // namespace Ruvio

namespace Ruvio {

int InitializeImageBufferModule();
int TerminateImageBufferModule();
int InitializeSoftImageManager();
int TerminateSoftImageManager();
int DeleteAllSoftImages();
uint32_t MakeScreenColor(int r, int g, int b);

}  // namespace Ruvio
