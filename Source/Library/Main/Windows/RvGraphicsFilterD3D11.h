// Image filters on the Direct3D 11 device (the hardware filter operations' Direct3D 11 bodies).
#pragma once

#include "RvGraphicsFilter.h"

struct ID3D11PixelShader;

namespace Ruvio {

struct ARCHIVE;

struct D3D11_SHADER_CODE_ENTRY;

// The open filter shader archive of the device, or null.
ARCHIVE *D3D11GetFilterArchive();
// The byte code of one of the filter package's 256 shaders, or null when it has none.
const D3D11_SHADER_CODE_ENTRY *D3D11GetFilterPackageCode(int index);
// 1 when the graph lies in one texture tile the filter passes can read and write.
int D3D11FilterGraphUsable(int graph);
// 1 when the graph is spread over several texture tiles that the filter passes can read; the
// first pass then reads a copy of it in a work graph.
int D3D11FilterTiledGraph(int graph);
// The luma pixels one chroma texel serves; 0 when the two graphs' sizes fit no layout.
int D3D11YuvChromaBlock(int lumaGraph, int uvGraph, int *blockW, int *blockH);

int D3D11GetFilterWorkTexture(int floatFlag, int width, int height, int variant);
// Deletes the cached work textures; the next run makes the ones it needs.
void D3D11ReleaseFilterWorkTextures();
// The longer side of the largest cached work texture; 0 when there is none.
int D3D11LargestFilterWorkTexture();
ID3D11PixelShader *D3D11LoadFilterShader(const char *name);
void D3D11ReleaseFilterShaders();
// 1 when the named filter shader, or the channel mix of the filter package's slot, has been made
// on the current device.
int D3D11FilterShaderLoaded(const char *name);
int D3D11FilterMixShaderLoaded(int index);
int D3D11GraphFilterDraw(ID3D11PixelShader *shader, const GRAPH_FILTER_INFO *info, int bilinear,
                         int secondGraph);

// A run's pass count and use of work textures, with no device work.
int D3D11GraphFilterLayout(GRAPH_FILTER_INFO *info, const GRAPH_FILTER_PARAMS *params);
// Takes every work texture the laid-out run's passes will draw into or read: 0, or -1 when one
// is larger than the device's largest texture or cannot be made.
int D3D11GraphFilterTakeWorkTextures(GRAPH_FILTER_INFO *info);
// The device work before the first pass of a laid-out run.
int D3D11GraphFilterBegin(GRAPH_FILTER_INFO *info, const GRAPH_FILTER_PARAMS *params);
int D3D11GraphFilterPreparePass(GRAPH_FILTER_INFO *info, int *passSource, int *passDest);
int D3D11GraphFilterFinish(const GRAPH_FILTER_INFO *info, int lastPassDest, int lastKernelResult);

int D3D11GraphFilterMono(GRAPH_FILTER_INFO *info, float cb, float cr);
int D3D11GraphFilterBrightClip(GRAPH_FILTER_INFO *info, int compare, float threshold01, int fill,
                               const COLOR4_F *fillColor);
int D3D11GraphFilterInvert(GRAPH_FILTER_INFO *info);
int D3D11GraphFilterTwoColor(GRAPH_FILTER_INFO *info, float threshold, const COLOR4_F *low,
                             const COLOR4_F *high);
int D3D11GraphFilterPremulAlpha(GRAPH_FILTER_INFO *info);
int D3D11GraphFilterInterpAlpha(GRAPH_FILTER_INFO *info);
int D3D11GraphFilterGradientMap(GRAPH_FILTER_INFO *info, int gradientGraph, int reverse);
int D3D11GraphBlendFilter(GRAPH_FILTER_INFO *info);
int D3D11GraphBlendFilterRgbaMix(GRAPH_FILTER_INFO *info, int selR, int selG, int selB,
                                 int selA);
int D3D11GraphFilterGauss(GRAPH_FILTER_INFO *info, int pixelWidth, const float *weights16);
int D3D11GraphFilterDownScale(GRAPH_FILTER_INFO *info, int divisor);
int D3D11GraphFilterLevel(GRAPH_FILTER_INFO *info, float min, float max, float gamma,
                          float outMin, float outMax);
int D3D11GraphFilterBrightScale(GRAPH_FILTER_INFO *info, int min, int max);
int D3D11GraphFilterHsb(GRAPH_FILTER_INFO *info, int mode, float hue, float saturation,
                        float bright);
int D3D11GraphFilterYuvToRgb(GRAPH_FILTER_INFO *info, int uvGraph);
int D3D11GraphFilterBicubic(GRAPH_FILTER_INFO *info, int destWidth, int destHeight);
int D3D11GraphFilterLanczos3(GRAPH_FILTER_INFO *info, int destWidth, int destHeight);

}  // namespace Ruvio
