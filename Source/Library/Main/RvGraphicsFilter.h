// Image filters: colour filters, blurs, scaling, YUV conversion and the blend filters that
// combine two graphs. One dispatcher checks and clips the arguments and runs a filter in one or
// more passes; every kernel has a hardware form (the Hw... filter operations) and a software
// form on 32-bit ARGB copies of the processed rectangle.
#pragma once

#include "RvBaseImage.h"
#include "RvGraphics.h"

namespace Ruvio {

enum GRAPH_FILTER_TYPE {
    GRAPH_FILTER_MONO = 0,
    GRAPH_FILTER_GAUSS = 1,
    GRAPH_FILTER_DOWN_SCALE = 2,
    GRAPH_FILTER_BRIGHT_CLIP = 3,
    GRAPH_FILTER_BRIGHT_SCALE = 4,
    GRAPH_FILTER_HSB = 5,
    GRAPH_FILTER_INVERT = 6,
    GRAPH_FILTER_LEVEL = 7,
    GRAPH_FILTER_TWO_COLOR = 8,
    GRAPH_FILTER_GRADIENT_MAP = 9,
    GRAPH_FILTER_PREMUL_ALPHA = 10,
    GRAPH_FILTER_INTERP_ALPHA = 11,
    GRAPH_FILTER_YUV_TO_RGB = 12,
    GRAPH_FILTER_YUV_TO_RGB_UV = 13,
    GRAPH_FILTER_YUV_TO_RGB_RRA = 14,
    GRAPH_FILTER_YUV_TO_RGB_UV_RRA = 15,
    GRAPH_FILTER_BICUBIC = 16,
    GRAPH_FILTER_LANCZOS3 = 17,
    GRAPH_FILTER_TYPE_COUNT = 18,
};

enum GRAPH_BLEND_TYPE {
    GRAPH_BLEND_NORMAL = 0,
    GRAPH_BLEND_RGBA_MIX = 1,
    GRAPH_BLEND_MULTIPLY = 2,
    GRAPH_BLEND_DIFFERENCE = 3,
    GRAPH_BLEND_ADD = 4,
    GRAPH_BLEND_SCREEN = 5,
    GRAPH_BLEND_OVERLAY = 6,
    GRAPH_BLEND_DODGE = 7,
    GRAPH_BLEND_BURN = 8,
    GRAPH_BLEND_DARKEN = 9,
    GRAPH_BLEND_LIGHTEN = 10,
    GRAPH_BLEND_SOFT_LIGHT = 11,
    GRAPH_BLEND_HARD_LIGHT = 12,
    GRAPH_BLEND_EXCLUSION = 13,
    GRAPH_BLEND_NORMAL_ALPHA_CH = 14,
    GRAPH_BLEND_ADD_ALPHA_CH = 15,
    GRAPH_BLEND_MULTIPLY_A_ONLY = 16,
    GRAPH_BLEND_PMA_MULTIPLY_A_ONLY = 17,
    GRAPH_BLEND_TYPE_COUNT = 18,
};

// Bright-clip comparisons.
enum { GRAPH_FILTER_COMPARE_LESS = 2, GRAPH_FILTER_COMPARE_GREATER = 5 };

// The converted arguments of one run; zero-filled before they are stored.
struct GRAPH_FILTER_PARAMS {
    int GaussWidth;
    float GaussAmount;
    int ClipCompare;
    float ClipValue;
    int ClipFill;
    COLOR4_F ClipFillColor;
    int BrightScaleMin, BrightScaleMax;
    int HsbMode;
    float HsbHue, HsbSaturation, HsbBright;
    float MonoCb, MonoCr;
    float LevelMin, LevelMax, LevelGamma, LevelOutMin, LevelOutMax;
    float TwoColorThreshold;
    COLOR4_F TwoColorLow, TwoColorHigh;
    int GradientGraph, GradientReverse;
    int UvGraph;
    int ScaleWidth, ScaleHeight;
    int MixSelR, MixSelG, MixSelB, MixSelA;
};

// One filter run, owned by the dispatcher. Right and bottom of the rectangle are exclusive.
struct GRAPH_FILTER_INFO {
    int BlendFlag;
    int Type;
    int SrcGraph;
    int BlendGraph;
    int DestGraph;
    int ClearSource;
    float BlendRatio;
    int PassIndex;
    int Left, Top, Right, Bottom;
    int Divisor;
    int BlendX, BlendY;
    int UseBlendPosition;
    int DestX, DestY;
    int PassCount;
    int UseWorkTarget;
    int WorkWidth, WorkHeight;
    IMAGE_BUFFER SrcImage, BlendImage, DestImage;
    GRAPH_RECORD *SrcRecord;
    GRAPH_RECORD *DestRecord;
    GRAPH_RECORD *BlendRecord;
    GRAPH_RECORD *DrawScreenRecord;
};

// ---------------------------------------------------------------- entry points and dispatcher

// The public calls ApplyGraphFilter, ApplyGraphFilterToGraph and ApplyGraphFilterRectToGraph
// are declared in RvGraphics.h.
// The one dispatcher of plain (blendFlag 0) and blend (blendFlag 1) runs; the variable
// arguments are those of the filter or blend type.
// The blend filter's shader name on either Direct3D device, or null for the channel mix and
// unknown types.
const char *BlendFilterShaderName(int type);

int RunGraphFilter(int blendFlag, int srcGraph, int blendGraph, int destGraph, int blendRatio,
                   int type, int left, int top, int right, int bottom, int blendX, int blendY,
                   int useBlendPosition, int destX, int destY, ...);
int SetupFilterImages(GRAPH_FILTER_INFO *info, int freshDest, int width, int height,
                      const RECT *rect);
int WriteBackFilterImage(GRAPH_FILTER_INFO *info);
int CopyGraphRectToImage(int graph, IMAGE_BUFFER *out, const RECT *rect);
int ResetGraphFilterState();
// Writes transparent black over the run's source rectangle in the source graph (the in-place
// down-scale leaves only the reduced picture).
int ClearFilterSourceArea(const GRAPH_FILTER_INFO *info);

// ---------------------------------------------------------------- kernels

int GraphFilterMono(GRAPH_FILTER_INFO *info, float cb, float cr);
int GraphFilterGauss(GRAPH_FILTER_INFO *info, int width, float amount);
int GraphFilterDownScale(GRAPH_FILTER_INFO *info, int divisor);
int GraphFilterBrightClip(GRAPH_FILTER_INFO *info, int compare, float value, int fill,
                          const COLOR4_F *fillColour);
int GraphFilterBrightScale(GRAPH_FILTER_INFO *info, int min, int max);
int GraphFilterHsb(GRAPH_FILTER_INFO *info, int mode, float hue, float saturation,
                   float bright);
int GraphFilterInvert(GRAPH_FILTER_INFO *info);
int GraphFilterLevel(GRAPH_FILTER_INFO *info, float min, float max, float gamma, float outMin,
                     float outMax);
int GraphFilterTwoColor(GRAPH_FILTER_INFO *info, float threshold, const COLOR4_F *low,
                        const COLOR4_F *high);
int GraphFilterGradientMap(GRAPH_FILTER_INFO *info, int gradientGraph, int reverse);
int GraphFilterPremulAlpha(GRAPH_FILTER_INFO *info);
int GraphFilterInterpAlpha(GRAPH_FILTER_INFO *info);
int GraphFilterYuvToRgb(GRAPH_FILTER_INFO *info, int uvGraph);
int GraphFilterBicubic(GRAPH_FILTER_INFO *info, int destWidth, int destHeight);
int GraphFilterLanczos3(GRAPH_FILTER_INFO *info, int destWidth, int destHeight);
int GraphBlendFilter(GRAPH_FILTER_INFO *info);
int GraphBlendFilterRgbaMix(GRAPH_FILTER_INFO *info, int selR, int selG, int selB, int selA);

// ---------------------------------------------------------------- software pixel loops
// The kernels' software forms over ARGB images of equal size, taking the values as
// GRAPH_FILTER_PARAMS holds them (src and dest may be the same image where a loop reads each
// pixel before it writes it).

// Fixed-point luma 466 B + 2404 G + 1224 R, 0 to 255 x 4094.
inline int FilterLuma(uint32_t p) {
    return 466 * (int)(p & 0xFF) + 2404 * (int)((p >> 8) & 0xFF) + 1224 * (int)((p >> 16) & 0xFF);
}
inline const uint32_t *FilterRow(const IMAGE_BUFFER *image, int y) {
    return reinterpret_cast<const uint32_t *>(static_cast<const uint8_t *>(image->Pixels) +
                                              (intptr_t)y * image->Pitch);
}
inline uint32_t *FilterRow(IMAGE_BUFFER *image, int y) {
    return reinterpret_cast<uint32_t *>(static_cast<uint8_t *>(image->Pixels) +
                                        (intptr_t)y * image->Pitch);
}
// Runs fn(source pixel, destination pixel) -> new destination pixel over the images' common size.
template <class Fn>
void ForEachFilterPixel(const IMAGE_BUFFER *src, IMAGE_BUFFER *dest, Fn fn) {
    int w = src->Width < dest->Width ? src->Width : dest->Width;
    int h = src->Height < dest->Height ? src->Height : dest->Height;
    for (int y = 0; y < h; ++y) {
        const uint32_t *s = FilterRow(src, y);
        uint32_t *d = FilterRow(dest, y);
        for (int x = 0; x < w; ++x) d[x] = fn(s[x], d[x]);
    }
}
inline uint32_t PackFilterPixel(int b, int g, int r, int a) {
    return (uint32_t)(b & 0xFF) | (uint32_t)(g & 0xFF) << 8 | (uint32_t)(r & 0xFF) << 16 |
           (uint32_t)(a & 0xFF) << 24;
}
inline int FilterClampByte(int v) { return v < 0 ? 0 : v > 255 ? 255 : v; }

// A COLOR4_F as a packed BGRA pixel, each component x 255 truncated and clamped.
uint32_t PackFilterColor(const COLOR4_F *colour);

void FilterMonoPixels(const IMAGE_BUFFER *src, IMAGE_BUFFER *dest, float cb, float cr);
void FilterInvertPixels(const IMAGE_BUFFER *src, IMAGE_BUFFER *dest);
void FilterPremulAlphaPixels(const IMAGE_BUFFER *src, IMAGE_BUFFER *dest);
void FilterInterpAlphaPixels(const IMAGE_BUFFER *src, IMAGE_BUFFER *dest);
void FilterBrightClipPixels(const IMAGE_BUFFER *src, IMAGE_BUFFER *dest, int compare,
                            float value, int fill, uint32_t fillPixel);
void FilterLevelPixels(const IMAGE_BUFFER *src, IMAGE_BUFFER *dest, float min, float max,
                       float gamma, float outMin, float outMax);
void FilterTwoColorPixels(const IMAGE_BUFFER *src, IMAGE_BUFFER *dest, float threshold,
                          uint32_t low, uint32_t high);
void FilterGradientMapPixels(const IMAGE_BUFFER *src, IMAGE_BUFFER *dest,
                             const uint32_t table[256]);
void FilterBrightScalePixels(const IMAGE_BUFFER *src, IMAGE_BUFFER *dest, int min, int max);
void FilterHsbPixels(const IMAGE_BUFFER *src, IMAGE_BUFFER *dest, int mode, float hue,
                     float saturation, float bright);
// The blur weights of a width argument and an amount: the kernel width (8, 16 or 32) is
// answered, n = width / 2 weights as floats (cached per width and amount) and as 16.16 integers.
int ComputeGaussWeights(int widthArgument, float amount, const float **weights,
                        int integerWeights[16]);
// Both blur passes, horizontal then vertical; dest must not be src. -1 when scratch memory fails.
int FilterGaussPixels(const IMAGE_BUFFER *src, IMAGE_BUFFER *dest, int n, const int *weights);
// The same with SSE2, for images of at least 4 x 4 pixels; -1 when it cannot run.
int FilterGaussPixelsSse2(const IMAGE_BUFFER *src, IMAGE_BUFFER *dest, int n, const int *weights);
void FilterDownScalePixels(const IMAGE_BUFFER *src, IMAGE_BUFFER *dest, int divisor);
// Scales the whole of src to fullWidth x fullHeight, of which dest receives the part from row
// firstRow and column 0: taps 4 (bicubic) or 6 (Lanczos-3). -1 when scratch memory fails.
int FilterScalePixels(const IMAGE_BUFFER *src, IMAGE_BUFFER *dest, int fullWidth,
                      int fullHeight, int firstRow, int taps);
void FilterBlendPixels(const IMAGE_BUFFER *src, const IMAGE_BUFFER *blend, IMAGE_BUFFER *dest,
                       int type, float ratio);
void FilterRgbaMixPixels(const IMAGE_BUFFER *src, const IMAGE_BUFFER *blend, IMAGE_BUFFER *dest,
                         int selR, int selG, int selB, int selA);
// YUV of the luma image (blue byte) and UV image (U blue, V green) into dest; blockW x blockH
// luma pixels share a chroma pixel; withAlpha takes alpha from the right halves.
void FilterYuvPixels(const IMAGE_BUFFER *luma, const IMAGE_BUFFER *uv, IMAGE_BUFFER *dest,
                     int blockW, int blockH, int withAlpha);

// ---------------------------------------------------------------- hardware filter operations

int HwGraphFilterBegin(GRAPH_FILTER_INFO *info, const GRAPH_FILTER_PARAMS *params);
// 1 while the current run's passes draw on the device (set by the begin operation); the kernels
// take their software form otherwise.
int HwFilterRunsOnDevice();
int HwGraphFilterPreparePass(GRAPH_FILTER_INFO *info, int *passSource, int *passDest);
int HwGraphFilterEnd();
int HwGraphFilterFinish(const GRAPH_FILTER_INFO *info, int lastPassDest, int lastKernelResult);
int HwGraphFilterMono(GRAPH_FILTER_INFO *info, float cb, float cr);
int HwGraphFilterGauss(GRAPH_FILTER_INFO *info, int pixelWidth, float amount,
                       const float *weights16);
int HwGraphFilterDownScale(GRAPH_FILTER_INFO *info, int divisor);
int HwGraphFilterBrightClip(GRAPH_FILTER_INFO *info, int compare, float threshold01, int fill,
                            const COLOR4_F *fillColor);
int HwGraphFilterBrightScale(GRAPH_FILTER_INFO *info, int min, int max);
int HwGraphFilterHsb(GRAPH_FILTER_INFO *info, int mode, float hue, float saturation,
                     float bright);
int HwGraphFilterInvert(GRAPH_FILTER_INFO *info);
int HwGraphFilterLevel(GRAPH_FILTER_INFO *info, float min, float max, float gamma, float outMin,
                       float outMax);
int HwGraphFilterTwoColor(GRAPH_FILTER_INFO *info, float threshold, const COLOR4_F *low,
                          const COLOR4_F *high);
int HwGraphFilterGradientMap(GRAPH_FILTER_INFO *info, int gradientGraph, int reverse);
int HwGraphFilterPremulAlpha(GRAPH_FILTER_INFO *info);
int HwGraphFilterInterpAlpha(GRAPH_FILTER_INFO *info);
int HwGraphFilterYuvToRgb(GRAPH_FILTER_INFO *info, int uvGraph);
int HwGraphFilterBicubic(GRAPH_FILTER_INFO *info, int destWidth, int destHeight);
int HwGraphFilterLanczos3(GRAPH_FILTER_INFO *info, int destWidth, int destHeight);
int HwGraphBlendFilter(GRAPH_FILTER_INFO *info);
int HwGraphBlendFilterRgbaMix(GRAPH_FILTER_INFO *info, int selR, int selG, int selB, int selA);

// The hardware level table graph and the gamma its pixels hold, in the filter work-state block.
int *GetFilterLevelTableGraph();
float *GetFilterLevelTableGamma();

}  // namespace Ruvio
