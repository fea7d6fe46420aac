// Image filters on the Direct3D 9 device (the hardware filter operations' Direct3D 9 bodies).
#pragma once

#include "RvGraphicsFilter.h"

namespace Ruvio {

struct ARCHIVE;

// The archive that holds the filter shaders by name (the base archive), or null before the
// packages are expanded.
ARCHIVE *D3D9GetFilterArchive();
// The byte code of one of the 256 single-picture channel mixes, or null when it has none.
const void *D3D9GetFilterCode(int index);

// 1 when the device draws this run: shaders in use, a filter the device has, and graphs in one
// texture each.
int D3D9FilterRunFits(const GRAPH_FILTER_INFO *info, const GRAPH_FILTER_PARAMS *params);
int D3D9GetFilterWorkTexture(int floatFlag, int width, int height, int variant);
// Deletes the cached work textures; the next run makes the ones it needs.
void D3D9ReleaseFilterWorkTextures();
// The longer side of the largest cached work texture; 0 when there is none.
int D3D9LargestFilterWorkTexture();
void D3D9ReleaseFilterShaders();
// 1 when the named filter shader, or the channel mix of the code table's slot, has been made on
// the current device.
int D3D9FilterShaderLoaded(const char *name);
int D3D9FilterMixShaderLoaded(int index);

// A run's pass count, with no device work.
int D3D9GraphFilterBegin(GRAPH_FILTER_INFO *info, const GRAPH_FILTER_PARAMS *params);
// Takes every work texture the begun run's passes will draw into or read: 0, or -1 when one is
// larger than the device's largest texture or cannot be made.
int D3D9GraphFilterTakeWorkTextures(GRAPH_FILTER_INFO *info);
int D3D9GraphFilterPreparePass(GRAPH_FILTER_INFO *info, int *passSource, int *passDest);
int D3D9GraphFilterFinish(const GRAPH_FILTER_INFO *info, int lastPassDest, int lastKernelResult);

int D3D9GraphFilterMono(GRAPH_FILTER_INFO *info, float cb, float cr);
int D3D9GraphFilterBrightClip(GRAPH_FILTER_INFO *info, int compare, float threshold01, int fill,
                              const COLOR4_F *fillColor);
int D3D9GraphFilterInvert(GRAPH_FILTER_INFO *info);
int D3D9GraphFilterTwoColor(GRAPH_FILTER_INFO *info, float threshold, const COLOR4_F *low,
                            const COLOR4_F *high);
int D3D9GraphFilterPremulAlpha(GRAPH_FILTER_INFO *info);
int D3D9GraphFilterInterpAlpha(GRAPH_FILTER_INFO *info);
int D3D9GraphFilterGradientMap(GRAPH_FILTER_INFO *info, int gradientGraph, int reverse);
// The level's gamma curve is the level table graph the kernel has made.
int D3D9GraphFilterLevel(GRAPH_FILTER_INFO *info, float min, float max, float outMin,
                         float outMax);
int D3D9GraphBlendFilter(GRAPH_FILTER_INFO *info);
int D3D9GraphBlendFilterRgbaMix(GRAPH_FILTER_INFO *info, int selR, int selG, int selB, int selA);
// Blur, down-scale, scalers, HSL and YUV; all but the down-scale need shader model 3.0.
int D3D9GraphFilterGauss(GRAPH_FILTER_INFO *info, int pixelWidth, const float *weights16);
int D3D9GraphFilterDownScale(GRAPH_FILTER_INFO *info, int divisor);
int D3D9GraphFilterBrightScale(GRAPH_FILTER_INFO *info, int min, int max);
int D3D9GraphFilterHsb(GRAPH_FILTER_INFO *info, int mode, float hue, float saturation,
                       float bright);
int D3D9GraphFilterYuvToRgb(GRAPH_FILTER_INFO *info, int uvGraph);
int D3D9GraphFilterBicubic(GRAPH_FILTER_INFO *info, int destWidth, int destHeight);
int D3D9GraphFilterLanczos3(GRAPH_FILTER_INFO *info, int destWidth, int destHeight);

}  // namespace Ruvio
