// MEMIMG: the software image that the software rasterizer draws into and from.
#pragma once

#include "RvBaseImage.h"
#include "RvCommon.h"

#include <windows.h>

namespace Ruvio {

const uint32_t MEMIMG_MARKER = 0x12345678;

enum MEMIMG_FORMAT_INDEX {
    MEMIMG_FORMAT_16BIT = 0,
    MEMIMG_FORMAT_32BIT = 1,
    MEMIMG_FORMAT_8BIT_CHANNEL = 2,
    MEMIMG_FORMAT_16BIT_CHANNEL = 3,
};

struct MEMIMG_STORE {
    int ReferenceCount;
    int Width;
    int Height;
    int Pitch;
    int PitchShift;
    const COLOR_FORMAT *Format;
    uint32_t TransColor;
    int FormatIndex;
    int HasPalette;
    int PaletteSize;
    int HasAlpha;
    int PremultipliedValid;
    int RunTableValid;
    int ExternalPixels;
    void *Palette;
    void *SecondPalette;
    uint8_t *PixelBlock;
    uint8_t *PremultipliedPlane;
    uint8_t *RunTable;
};

struct MEMIMG {
    uint32_t Marker;
    int Width;
    int Height;
    uint8_t *Pixels;
    uint8_t *PremultipliedPlane;
    MEMIMG_STORE *Store;
};

struct MEMIMG_DRAW_STATE {
    uint8_t BlendWeights[256];
    int DefaultFormatIndex;
    RECT DrawArea;
    int BlendMode;
    int BlendParam;
    int DrawBright;
};

extern MEMIMG_DRAW_STATE MemImgDrawState;

int CreateMemImg(MEMIMG *img, int width, int height, int pitch, uint32_t transparentColor,
                 int formatIndex, int paletteFlag, int alphaFlag, int withExtras,
                 void *externalPixels);
int CreateScreenMemImg(MEMIMG *img, int width, int height, int formatIndex);
void ReleaseMemImg(MEMIMG *img);
int IsMemImgValid(const MEMIMG *img);
void CreateMemImgView(MEMIMG *view, const MEMIMG *src, int x, int y, int width, int height);
void FillMemImgRect(MEMIMG *img, const RECT *rect, uint32_t value);
int CopyMemImgRect(MEMIMG *dest, const MEMIMG *src, const RECT *srcRect, int destX, int destY);
int CopyImageToMemImg(const IMAGE_BUFFER *image, const IMAGE_BUFFER *alphaImage, MEMIMG *dest,
                      int srcX, int srcY, int width, int height, int destX, int destY,
                      int useTransparent);
const COLOR_FORMAT *GetMemImgColorFormat(int formatIndex, int alphaFlag, int paletteFlag);
int InitMemImgTables();
void SetMemImgBlendGraphParams(int border, int range);
int SetMemImgScreen32Bit(int formatIndex);
int SetMemImgDrawArea(const RECT *area);
int SetMemImgDrawBlend(int mode, int param);
int SetMemImgDrawBright(int rgb);

}  // namespace Ruvio
