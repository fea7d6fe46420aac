// Pixel formats and in-memory images.
#pragma once

#include "RvCommon.h"
#include "RvFile.h"

struct tagRECT;
struct tagBITMAPINFO;
struct HBITMAP__;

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

// Colour formats.
int InitColorFormat(COLOR_FORMAT *format, int colorBits, uint32_t redMask, uint32_t greenMask, uint32_t blueMask,
                    uint32_t alphaMask, int channelCount, int channelBits, int floatFlag);
int InitArgb8ColorFormat(COLOR_FORMAT *format);
int InitXrgb8ColorFormat(COLOR_FORMAT *format);
int InitRgb8ColorFormat(COLOR_FORMAT *format);
int InitPalette8ColorFormat(COLOR_FORMAT *format);
int InitGray8ColorFormat(COLOR_FORMAT *format);
int UpdateColorFormatSpareMask(COLOR_FORMAT *format);

// Image buffers.
// The largest picture or movie frame the engine takes: at most kMaxImageSide pixels a side and
// kMaxImagePixels in all (256 MB at 4 bytes a pixel), so that one picture with its conversions and
// textures fits the 32-bit address space. Decoders check a header's size against it before they
// allocate or decode anything.
constexpr int kMaxImageSide = 16384;
constexpr int64_t kMaxImagePixels = int64_t(1) << 26;
inline bool ImageSizeFits(int64_t width, int64_t height) {
    return width > 0 && height > 0 && width <= kMaxImageSide && height <= kMaxImageSide &&
           width * height <= kMaxImagePixels;
}

int InitializeImageBufferModule();
int TerminateImageBufferModule();
int CreateArgb8ImageBuffer(int width, int height, IMAGE_BUFFER *out);
int CreateXrgb8ImageBuffer(int width, int height, IMAGE_BUFFER *out);
int CreateImageBufferOfFormat(int width, int height, const COLOR_FORMAT *format, IMAGE_BUFFER *out);
int CreateImageBufferView(const IMAGE_BUFFER *source, int x1, int y1, int x2, int y2, IMAGE_BUFFER *out);
int ReleaseImageBuffer(IMAGE_BUFFER *buffer);
int GetImageBufferDataSize(const IMAGE_BUFFER *buffer);
int FindImageBufferMaxPaletteIndex(const IMAGE_BUFFER *buffer);
int CopyImageBufferRect(int srcX, int srcY, int width, int height, int destX, int destY, IMAGE_BUFFER *source,
                        IMAGE_BUFFER *dest);
int CopyImageBuffer(int destX, int destY, IMAGE_BUFFER *source, IMAGE_BUFFER *dest);
int ZeroImageBufferRect(IMAGE_BUFFER *buffer, int x, int y, int width, int height);
int FillImageBuffer(IMAGE_BUFFER *buffer, int r, int g, int b, int a);
int FillImageBufferRect(IMAGE_BUFFER *buffer, int x, int y, int width, int height, int r, int g, int b, int a);
int FlipImageBufferHorizontally(IMAGE_BUFFER *buffer);
int RotateImageBuffer180(IMAGE_BUFFER *buffer);
int StretchImageBufferRect(int srcX1, int srcY1, int srcX2, int srcY2, IMAGE_BUFFER *source, int destX1, int destY1,
                           int destX2, int destY2, IMAGE_BUFFER *dest, int bilinear);
int DownsampleRectHalf(const COLOR_FORMAT *format, void *destPixels, int destPitch, const void *srcPixels,
                       int srcPitch, int destX, int destY, int srcX, int srcY, int srcWidth, int srcHeight);
int PremultiplyImageBufferAlpha(IMAGE_BUFFER *buffer);

// Pixel-format conversion. The source rectangle's right and bottom are exclusive; nothing is clipped.
int ConvertColorFormatRect(void *destPixels, int destPitch, const COLOR_FORMAT *destFormat, const void *srcPixels,
                           int srcPitch, const COLOR_FORMAT *srcFormat, const void *alphaPixels, int alphaPitch,
                           const COLOR_FORMAT *alphaFormat, int destX, int destY, const ::tagRECT *srcRect,
                           int reserved1, int useTransparentColor, uint32_t transparentColor, int reserved4,
                           int colorToBlack, int alphaFromRed, int reserved7, int remapPalette);
float ConvertHalfToFloat(uint16_t half);
uint16_t ConvertFloatToHalf(float value);

// Block-compressed images: decodes level 0 of every image into 32-bit ARGB, in place.
int DecompressImageBuffer(IMAGE_BUFFER *buffer, int freeCompressed);

// YUV video frames (rows width bytes apart): decoded into the top left of a 32-bit image as blue,
// green, red, 255, or split into a luma plane (width x height) and a plane of U, V pairs in the
// source's chroma sampling (whole pairs only). -1 for sizes below 1, null pointers or a
// destination too small.
int DecodeNV11FrameToImageBuffer(const void *frame, int width, int height, IMAGE_BUFFER *dest);
int DecodeNV12FrameToImageBuffer(const void *frame, int width, int height, IMAGE_BUFFER *dest);
int DecodeYV12FrameToImageBuffer(const void *frame, int width, int height, IMAGE_BUFFER *dest);
int DecodeUYVYFrameToImageBuffer(const void *frame, int width, int height, IMAGE_BUFFER *dest);
int DecodeYUY2FrameToImageBuffer(const void *frame, int width, int height, IMAGE_BUFFER *dest);
int DecodeYVYUFrameToImageBuffer(const void *frame, int width, int height, IMAGE_BUFFER *dest);
int SplitNV11FrameToPlanes(const void *frame, int width, int height, void *luma, void *chroma);
int SplitNV12FrameToPlanes(const void *frame, int width, int height, void *luma, void *chroma);
int SplitYV12FrameToPlanes(const void *frame, int width, int height, void *luma, void *chroma);
int SplitUYVYFrameToPlanes(const void *frame, int width, int height, void *luma, void *chroma);
int SplitYUY2FrameToPlanes(const void *frame, int width, int height, void *luma, void *chroma);
int SplitYVYUFrameToPlanes(const void *frame, int width, int height, void *luma, void *chroma);

// Pixel values.
struct COLOR4_F {
    float r, g, b, a;
};
uint32_t PackColorFormatPixel(const COLOR_FORMAT *format, int r, int g, int b, int a);
int UnpackColorFormatPixel(const COLOR_FORMAT *format, uint32_t pixel, int *r, int *g, int *b, int *a);
int ReadImageBufferPixel(IMAGE_BUFFER *buffer, int x, int y, int *r, int *g, int *b, int *a);
int WriteImageBufferPixel(IMAGE_BUFFER *buffer, int x, int y, int r, int g, int b, int a);
uint32_t GetImageBufferPixelArgb(const IMAGE_BUFFER *buffer, int x, int y);
uint32_t PackArgb8(int r, int g, int b, int a);
COLOR4_F MakeColor4F(float r, float g, float b, float a);

// Image decoders: 0 when the data was decoded into out, -1 when it is not theirs or is broken.
typedef int (*IMAGE_LOADER_FN)(DATA_STREAM *stream, IMAGE_BUFFER *out, int headerOnly);
int DecodeBmpImage(DATA_STREAM *stream, IMAGE_BUFFER *out, int headerOnly);
int DecodeTgaImage(DATA_STREAM *stream, IMAGE_BUFFER *out, int headerOnly);
int DecodeDdsImage(DATA_STREAM *stream, IMAGE_BUFFER *out, int headerOnly);
int DecodeBgraRawImage(DATA_STREAM *stream, IMAGE_BUFFER *out, int headerOnly);
// The built-in decoders in the order tried, ending with null.
extern const IMAGE_LOADER_FN BuiltInImageLoaders[];

// The image creation pipeline.
typedef int (*IMAGE_USER_LOADER_FN)(DATA_STREAM *stream, IMAGE_BUFFER *out);
struct IMAGE_LOAD_PARAMS {
    IMAGE_USER_LOADER_FN UserLoaders[10];
    int32_t UserLoaderCount;
    int32_t HeaderOnly;
    FILE_ACCESS_FUNCTIONS FileAccess;
    STREAM_FUNCTIONS FileStreamFunctions;
    STREAM_FUNCTIONS MemoryStreamFunctions;
    int32_t Premultiply;
    int32_t UseTransparentColor;
    uint32_t TransparentColor;  // 0x00RRGGBB
};

// Options copied into every new IMAGE_LOAD_PARAMS.
int SetImageLoadPremultiply(int premultiply);
int SetImageLoadUseTransparentColor(int useTransparentColor);
int SetImageLoadTransparentColor(uint32_t color);

int InitImageLoadParamsLoaders(IMAGE_LOAD_PARAMS *params, int headerOnly);
int InitImageLoadParams(IMAGE_LOAD_PARAMS *params, int headerOnly);
int DecodeImageStream(const IMAGE_LOAD_PARAMS *params, DATA_STREAM *stream, IMAGE_BUFFER *out);
// fromMemory 0 reads the file at path, else memSize bytes at memImage; toDib nonzero hands out a
// BITMAPINFO (1068 bytes) and its bits, both tracked blocks the caller frees.
int LoadImageFromSource(const IMAGE_LOAD_PARAMS *params, const wchar_t *path, const void *memImage, int memSize,
                        int fromMemory, int toDib, int mirror, IMAGE_BUFFER *out, ::tagBITMAPINFO **outInfo,
                        void **outBits);
int LoadImageFromSourceNarrow(const char *path, const void *memImage, int memSize, int fromMemory, int toDib,
                              int mirror, IMAGE_BUFFER *out, ::tagBITMAPINFO **outInfo, void **outBits);
int LoadImageBufferNarrow(const char *path, const void *memImage, int memSize, int fromMemory, IMAGE_BUFFER *out,
                          int mirror);
// -1 when the colour image fails; 0 when the alpha image loaded too; 1 when it did not.
int LoadImageBufferWithAlpha(const IMAGE_LOAD_PARAMS *params, const wchar_t *path, const void *memImage, int memSize,
                             int fromMemory, const void *alphaMemImage, int alphaMemSize, int alphaSource,
                             IMAGE_BUFFER *outColor, IMAGE_BUFFER *outAlpha, int mirror);
int MakeAlphaImagePath(const wchar_t *path, wchar_t *out, int outBytes);

// Bitmaps: DIBs to and from image buffers.
int ConvertDibToImageBuffer(const ::tagBITMAPINFO *info, const void *bits, IMAGE_BUFFER *out, int copyPixels);
int ConvertImageBufferToDib(IMAGE_BUFFER *image, ::tagBITMAPINFO *info, void **bits, int forceCopy, int force24);
::HBITMAP__ *CreateDIBGraph(const ::tagBITMAPINFO *info, const void *bits, int mirror, COLOR_FORMAT *format);
::HBITMAP__ *CreateDIBGraphFromFileOrMemory(const wchar_t *path, const void *memImage, int memSize, int fromMemory,
                                                 int mirror, COLOR_FORMAT *format);
::HBITMAP__ *CreateDIBGraphFromFile(const wchar_t *path, int mirror, COLOR_FORMAT *format);

// Soft images: the SoftImage handle kind (2, at most 8192 handles), each record owning one image.
int InitializeSoftImageManager();
int TerminateSoftImageManager();
int DeleteAllSoftImages();

}  // namespace Ruvio

namespace Ruvio {

int InitializeImageBufferModule();
int TerminateImageBufferModule();
int InitializeSoftImageManager();
int TerminateSoftImageManager();
int DeleteAllSoftImages();
uint32_t MakeScreenColor(int r, int g, int b);
int SplitScreenColor(uint32_t colour, int *r, int *g, int *b);

}  // namespace Ruvio
