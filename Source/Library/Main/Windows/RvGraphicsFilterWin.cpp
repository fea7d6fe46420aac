// Hardware filter operations: the framework calls the filter dispatcher makes around its passes
// and one operation per filter type. Without a device that runs filter shaders they answer what
// the software path needs: one pass that writes the run's destination, and no device work.
#include "RvGraphicsFilter.h"

namespace Ruvio {

int HwGraphFilterBegin(GRAPH_FILTER_INFO *info, const GRAPH_FILTER_PARAMS *params) {
    (void)params;
    info->PassCount = 1;
    info->UseWorkTarget = !info->BlendFlag && info->Type == GRAPH_FILTER_GAUSS ? 1 : 0;
    if (info->Left != info->DestX || info->Top != info->DestY) info->UseWorkTarget = 1;
    return 0;
}

int HwGraphFilterPreparePass(GRAPH_FILTER_INFO *info, int *passSource, int *passDest) {
    (void)passSource;
    *passDest = info->DestGraph;
    return 0;
}

int HwGraphFilterEnd() { return 0; }

int HwGraphFilterFinish(const GRAPH_FILTER_INFO *info, int lastPassDest, int lastKernelResult) {
    (void)info;
    (void)lastPassDest;
    (void)lastKernelResult;
    return 0;
}

int HwGraphFilterMono(GRAPH_FILTER_INFO *, float, float) { return 0; }
int HwGraphFilterGauss(GRAPH_FILTER_INFO *, int, float, const float *) { return 0; }
int HwGraphFilterDownScale(GRAPH_FILTER_INFO *, int) { return 0; }
int HwGraphFilterBrightClip(GRAPH_FILTER_INFO *, int, float, int, const COLOR4_F *) { return 0; }
int HwGraphFilterBrightScale(GRAPH_FILTER_INFO *, int, int) { return 0; }
int HwGraphFilterHsb(GRAPH_FILTER_INFO *, int, float, float, float) { return 0; }
int HwGraphFilterInvert(GRAPH_FILTER_INFO *) { return 0; }
int HwGraphFilterLevel(GRAPH_FILTER_INFO *, float, float, float, float, float) { return 0; }
int HwGraphFilterTwoColor(GRAPH_FILTER_INFO *, float, const COLOR4_F *, const COLOR4_F *) {
    return 0;
}
int HwGraphFilterGradientMap(GRAPH_FILTER_INFO *, int, int) { return 0; }
int HwGraphFilterPremulAlpha(GRAPH_FILTER_INFO *) { return 0; }
int HwGraphFilterInterpAlpha(GRAPH_FILTER_INFO *) { return 0; }
int HwGraphFilterYuvToRgb(GRAPH_FILTER_INFO *, int) { return 0; }
int HwGraphFilterBicubic(GRAPH_FILTER_INFO *, int, int) { return 0; }
int HwGraphFilterLanczos3(GRAPH_FILTER_INFO *, int, int) { return 0; }
int HwGraphBlendFilter(GRAPH_FILTER_INFO *) { return 0; }
int HwGraphBlendFilterRgbaMix(GRAPH_FILTER_INFO *, int, int, int, int) { return 0; }

}  // namespace Ruvio
