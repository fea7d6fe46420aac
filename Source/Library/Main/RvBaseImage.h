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


// Parameters of one image decode (the fields the graphics core reads).
struct IMAGE_LOAD_PARAMS {
    int HeaderOnly;
    int Premultiply;
    int UseTransparentColor;
    uint32_t TransparentColor;
};

// Module-wide image-loading settings copied into every new IMAGE_LOAD_PARAMS.
int SetImageLoadUseTransparentColor(int use);
int SetImageLoadTransparentColor(uint32_t colour);

void InitImageLoadParams(IMAGE_LOAD_PARAMS *params, int headerOnly);
int LoadImageBufferWithAlpha(const IMAGE_LOAD_PARAMS *params, const wchar_t *path,
                             const void *memImage, int memSize, int fromMemory,
                             const void *alphaMemImage, int alphaMemSize, int alphaSource,
                             IMAGE_BUFFER *outColor, IMAGE_BUFFER *outAlpha, int mirror);
int ReleaseImageBuffer(IMAGE_BUFFER *buffer);
int FlipImageBufferHorizontally(IMAGE_BUFFER *buffer);
int UpdateColorFormatSpareMask(COLOR_FORMAT *format);
uint32_t PackColorFormatPixel(const COLOR_FORMAT *format, int r, int g, int b, int a);
uint32_t GetImageBufferPixelArgb(const IMAGE_BUFFER *buffer, int x, int y);
uint32_t MakeScreenColor(int r, int g, int b);

}  // namespace Ruvio
