// Hardware filter operations: the framework calls the filter dispatcher makes around its passes
// and one operation per filter type. A run goes to the device when the backend has the type's
// shader and every graph of the run lies in one texture; any other run takes the software path:
// one pass that writes the run's destination, and no device work.
#include "RvGraphicsD3D11.h"
#include "RvGraphicsFilterD3D11.h"

namespace Ruvio {

namespace {

int RunOnDevice = 0;

bool D3D11HasFilter(const GRAPH_FILTER_INFO *info) {
    if (info->BlendFlag) return D3D11BlendFilterShaderName(info->Type) != nullptr;
    switch (info->Type) {
    case GRAPH_FILTER_MONO:
    case GRAPH_FILTER_BRIGHT_CLIP:
    case GRAPH_FILTER_INVERT:
    case GRAPH_FILTER_TWO_COLOR:
    case GRAPH_FILTER_GRADIENT_MAP:
    case GRAPH_FILTER_PREMUL_ALPHA:
    case GRAPH_FILTER_INTERP_ALPHA: return true;
    default: return false;
    }
}

bool RunFitsD3D11(const GRAPH_FILTER_INFO *info, const GRAPH_FILTER_PARAMS *params) {
    if (GRAPHICS_API != GRAPHICS_API_D3D11 || CurrentDrawState.ShadersAvailable != 1 ||
        !D3D11IsDeviceValid() || !D3D11HasFilter(info))
        return false;
    // A gradient graph the device cannot read is refused by the software form with its message.
    if (!info->BlendFlag && info->Type == GRAPH_FILTER_GRADIENT_MAP &&
        !D3D11FilterGraphUsable(params->GradientGraph))
        return false;
    if (!D3D11FilterGraphUsable(info->SrcGraph) || !D3D11FilterGraphUsable(info->DestGraph))
        return false;
    return !info->BlendFlag || D3D11FilterGraphUsable(info->BlendGraph);
}

}  // namespace

int HwFilterRunsOnDevice() { return RunOnDevice; }

int HwGraphFilterBegin(GRAPH_FILTER_INFO *info, const GRAPH_FILTER_PARAMS *params) {
    RunOnDevice = RunFitsD3D11(info, params) ? 1 : 0;
    if (RunOnDevice) return D3D11GraphFilterBegin(info);
    info->PassCount = 1;
    info->UseWorkTarget = !info->BlendFlag && info->Type == GRAPH_FILTER_GAUSS ? 1 : 0;
    if (info->Left != info->DestX || info->Top != info->DestY) info->UseWorkTarget = 1;
    return 0;
}

int HwGraphFilterPreparePass(GRAPH_FILTER_INFO *info, int *passSource, int *passDest) {
    if (RunOnDevice) return D3D11GraphFilterPreparePass(info, passSource, passDest);
    *passDest = info->DestGraph;
    return 0;
}

int HwGraphFilterEnd() { return 0; }

int HwGraphFilterFinish(const GRAPH_FILTER_INFO *info, int lastPassDest, int lastKernelResult) {
    if (!RunOnDevice) return 0;
    RunOnDevice = 0;
    return D3D11GraphFilterFinish(info, lastPassDest, lastKernelResult);
}

int HwGraphFilterMono(GRAPH_FILTER_INFO *info, float cb, float cr) {
    return RunOnDevice ? D3D11GraphFilterMono(info, cb, cr) : 0;
}
int HwGraphFilterBrightClip(GRAPH_FILTER_INFO *info, int compare, float threshold01, int fill,
                            const COLOR4_F *fillColor) {
    return RunOnDevice ? D3D11GraphFilterBrightClip(info, compare, threshold01, fill, fillColor)
                       : 0;
}
int HwGraphFilterInvert(GRAPH_FILTER_INFO *info) {
    return RunOnDevice ? D3D11GraphFilterInvert(info) : 0;
}
int HwGraphFilterTwoColor(GRAPH_FILTER_INFO *info, float threshold, const COLOR4_F *low,
                          const COLOR4_F *high) {
    return RunOnDevice ? D3D11GraphFilterTwoColor(info, threshold, low, high) : 0;
}
int HwGraphFilterPremulAlpha(GRAPH_FILTER_INFO *info) {
    return RunOnDevice ? D3D11GraphFilterPremulAlpha(info) : 0;
}
int HwGraphFilterInterpAlpha(GRAPH_FILTER_INFO *info) {
    return RunOnDevice ? D3D11GraphFilterInterpAlpha(info) : 0;
}
int HwGraphFilterGradientMap(GRAPH_FILTER_INFO *info, int gradientGraph, int reverse) {
    return RunOnDevice ? D3D11GraphFilterGradientMap(info, gradientGraph, reverse) : 0;
}
int HwGraphBlendFilter(GRAPH_FILTER_INFO *info) {
    return RunOnDevice ? D3D11GraphBlendFilter(info) : 0;
}

// Types without a device form: their runs never reach these on the device.
int HwGraphFilterGauss(GRAPH_FILTER_INFO *, int, float, const float *) { return 0; }
int HwGraphFilterDownScale(GRAPH_FILTER_INFO *, int) { return 0; }
int HwGraphFilterBrightScale(GRAPH_FILTER_INFO *, int, int) { return 0; }
int HwGraphFilterHsb(GRAPH_FILTER_INFO *, int, float, float, float) { return 0; }
int HwGraphFilterLevel(GRAPH_FILTER_INFO *, float, float, float, float, float) { return 0; }
int HwGraphFilterYuvToRgb(GRAPH_FILTER_INFO *, int) { return 0; }
int HwGraphFilterBicubic(GRAPH_FILTER_INFO *, int, int) { return 0; }
int HwGraphFilterLanczos3(GRAPH_FILTER_INFO *, int, int) { return 0; }
int HwGraphBlendFilterRgbaMix(GRAPH_FILTER_INFO *, int, int, int, int) { return 0; }

}  // namespace Ruvio
