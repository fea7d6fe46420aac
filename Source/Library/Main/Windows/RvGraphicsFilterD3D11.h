// Image filters on the Direct3D 11 device (the hardware filter operations' Direct3D 11 bodies).
#pragma once

#include "RvGraphicsFilter.h"

struct ID3D11PixelShader;

namespace Ruvio {

struct ARCHIVE;

// The open filter shader archive of the device, or null.
ARCHIVE *D3D11GetFilterArchive();
// 1 when the graph lies in one texture tile the filter passes can read and write.
int D3D11FilterGraphUsable(int graph);
// The blend filter's shader name, or null for a blend type without one.
const char *D3D11BlendFilterShaderName(int type);

int D3D11GetFilterWorkTexture(int floatFlag, int width, int height, int variant);
ID3D11PixelShader *D3D11LoadFilterShader(const char *name);
void D3D11ReleaseFilterShaders();
int D3D11GraphFilterDraw(ID3D11PixelShader *shader, const GRAPH_FILTER_INFO *info, int bilinear,
                         int secondGraph);

int D3D11GraphFilterBegin(GRAPH_FILTER_INFO *info);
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

}  // namespace Ruvio
