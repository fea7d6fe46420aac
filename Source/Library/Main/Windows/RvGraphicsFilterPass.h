// What the filter passes of both Direct3D devices work out alike: the per-filter constants as
// floats in the order the filter shaders read them (each device writes them into its own
// registers), the pass rectangles, the scalers' output size, the work textures and the log line
// of a filter shader that cannot be made.
#pragma once

#include "RvGraphicsFilter.h"

namespace Ruvio {

// Where a graph lies in the texture a pass reads or writes: its first texel and the texture's
// size.
struct FILTER_TEXTURE_PLACE {
    int OffsetX, OffsetY;
    int TextureWidth, TextureHeight;
};

// Luma weights; the chroma offsets of red, green and blue.
void FilterMonoConstants(float cb, float cr, float out[8]);
// The threshold four times; luma weights; the fill colour (zero without one).
void FilterBrightClipConstants(float threshold01, const COLOR4_F *fillColor, float out[12]);
// The bright clip's shader for its comparison and fill flag.
const char *FilterBrightClipShaderName(int compare, int fill);
// Luma weights and the threshold on 1; the low colour; the high colour.
void FilterTwoColorConstants(float threshold, const COLOR4_F *low, const COLOR4_F *high,
                             float out[12]);
// Luma weights; the gradient texture's texel size; the gradient's width and first texel.
void FilterGradientMapConstants(int gradientWidth, const FILTER_TEXTURE_PLACE &gradient,
                                float out[12]);
// The input minimum and inverse range and the output range on 1; the same ranges in bytes as
// the software level counts them (minimum and width); the level table's first texel.
void FilterLevelConstants(float min, float max, float outMin, float outMax, int tableX,
                          int tableY, float out[10]);
// The minimum on 1 and the gain on 255; the minimum and the software form's 4.12 gain.
void FilterBrightScaleConstants(int min, int max, float out[8]);
// Hue, saturation (x 5 when raised) and bright; 0.5 and 1.0 four times each; the software
// form's hue step and saturation and bright adjustments.
void FilterHsbConstants(float hue, float saturation, float bright, float out[16]);

// One Gaussian pass: the weights, the tap offsets in texture coordinates (across in the first
// pass, down in the second) and the centres of the pass rectangle's first and last texels.
struct GAUSS_PASS_CONSTANTS {
    float Weights[16];
    float Offsets[16][2];
    float Bounds[4];
};
void FilterGaussConstants(int width, const float *weights16, const GRAPH_FILTER_INFO *pass,
                          const FILTER_TEXTURE_PLACE &source, GAUSS_PASS_CONSTANTS *out);
// The Gaussian kernel width (8, 16 or 32) of a width argument, its shader, and the pass of the
// run: the second pass reads what the first wrote at workArea, the destination rectangle in
// its work texture.
const char *FilterGaussPass(const GRAPH_FILTER_INFO *info, int pixelWidth, const RECT &workArea,
                            GRAPH_FILTER_INFO *pass, int *width);
// The divisor the down-scale runs with (2, 4 or 8) and its pass: the run cut to whole blocks.
int FilterDownScalePass(const GRAPH_FILTER_INFO *info, int divisor, GRAPH_FILTER_INFO *pass);
// The down-scale's tap offsets in texture coordinates; the tap count is answered.
int FilterDownScaleOffsets(int divisor, int textureWidth, int textureHeight,
                           float offsets[16][2]);

// The scalers' texture size and tap step on its width; the pass target's pixel of the output's
// top left and the full output size; the source rectangle's first texel and size.
void FilterScalerConstants(const GRAPH_FILTER_INFO *info, float tapStep, int destWidth,
                           int destHeight, const FILTER_TEXTURE_PLACE &source,
                           const FILTER_TEXTURE_PLACE &target, float out[12]);

// The run's source rectangle in the source texture.
RECT FilterSourceRect(const GRAPH_FILTER_INFO *info, const FILTER_TEXTURE_PLACE &source);
// The blend picture's rectangle in its texture: the source rectangle's size at the blend
// position, or under the source rectangle.
RECT FilterSecondRect(const GRAPH_FILTER_INFO *info, const FILTER_TEXTURE_PLACE &second);
// The rectangle a pass writes at the destination point moved by the offset: outWidth x
// outHeight when set (the scalers), else the run's rectangle divided by the down-scale divisor.
RECT FilterPassDestRect(const GRAPH_FILTER_INFO *info, int outWidth, int outHeight, int offsetX,
                        int offsetY);
// The scalers' output size: the requested size, cut at the destination's edge; 0 when nothing
// is left.
int FilterScaledSize(const GRAPH_FILTER_INFO *info, const GRAPH_FILTER_PARAMS *params, int *width,
                     int *height);
// Picks where a pass draws: the pass destination when it can be drawn into and the pass is not
// one that goes through a work texture; otherwise a work graph of slots large enough for the
// source texture and workArea. -1 when no work graph can be made.
int ChooseFilterPassDest(const GRAPH_FILTER_INFO *info, int slots[64], int destDrawable,
                         const FILTER_TEXTURE_PLACE &source, const RECT &workArea,
                         int passSource, int *passDest);
// Whether the square work graph that holds width x height lies in one texture of the device.
int FilterWorkGraphFits(int width, int height);
// The drawable square work graph of a slot table of 64 (plain and float, 2 variants per power
// of two) that holds width x height, made when missing; -1 when it is larger than the device's
// largest texture (nothing asked of the device) or cannot be made (logged).
int GetFilterWorkGraph(int slots[64], int floatFlag, int width, int height, int variant);
// A backend's preparation of one pass: the graphs it reads and writes, the source copied into a
// work graph in the first pass only when copySource is set.
typedef int (*FILTER_PASS_PREPARE)(GRAPH_FILTER_INFO *info, int copySource, int *passSource,
                                   int *passDest);
// Walks the laid-out run's passes as the run will make them, without drawing, and so takes every
// work graph they use: 0, or -1 when one is larger than the device's largest texture or cannot be
// made.
int TakeFilterPassWorkGraphs(const GRAPH_FILTER_INFO *info, FILTER_PASS_PREPARE prepare);
// Deletes every work graph of a slot table.
void ReleaseFilterWorkGraphs(int slots[64]);
// The longer side of the largest work graph of a slot table; 0 when there is none.
int LargestFilterWorkGraph(const int slots[64]);
// The shader of a channel mix of both pictures: a named one for the source's colour (or one
// colour channel three times) with a blend channel as alpha, the general one otherwise. When the
// colour comes from the blend picture, the pictures trade places and the selectors follow
// (exchanged is set).
void ChooseFilterMixShaderName(int sel[4], int *exchanged, char *name, size_t size);
// A mix's pass whose pictures trade places: the blend graph is read where the run reads it, and
// the source where the blend was.
void ExchangeFilterPictures(const GRAPH_FILTER_INFO *info, GRAPH_FILTER_INFO *pass);
// Logs a filter shader of the archive that could not be made.
void LogFilterShaderFailure(const char *name);

}  // namespace Ruvio
