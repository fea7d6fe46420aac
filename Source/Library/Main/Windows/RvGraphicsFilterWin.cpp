// Hardware filter operations: the framework calls the filter dispatcher makes around its passes
// and one operation per filter type. A run goes to the device when the backend has the type's
// shader, its arguments are ones the device form takes, the graphs it reads besides the source
// lie in one texture each, and every work texture its passes need fits one texture of the device
// and could be made: a source spread over several textures is copied into one first, and a
// destination spread over several is written through a work texture that is copied into it at the
// end. Any other run takes the software path: one pass that writes the run's destination, and no
// device work.
#include "RvGraphicsD3D11.h"
#include "RvGraphicsFilterD3D11.h"
#include "RvGraphicsFilterD3D9.h"
#include "RvGraphicsFilterPass.h"

namespace Ruvio {

namespace {

// The device the current run draws on: none (the software path), Direct3D 11 or Direct3D 9.
enum RUN_DEVICE { RUN_SOFTWARE = 0, RUN_D3D11 = 1, RUN_D3D9 = 2 };
int RunOnDevice = RUN_SOFTWARE;
int PassFailed = 0;  // a device pass of the current run could not draw

// Notes a device pass that failed; the kernels that call the operations ignore their result.
int Checked(int result) {
    if (result != 0) PassFailed = 1;
    return result;
}

// The YUV runs the device converts: for the types with a UV graph one it can read, in a layout
// the software form knows, and for the alpha types the left half of the luma graph. The others
// take the software form, which reports what is wrong.
bool YuvRunFitsD3D11(const GRAPH_FILTER_INFO *info, const GRAPH_FILTER_PARAMS *params) {
    int blockW = 0, blockH = 0, w = 0, h = 0;
    int hasUv = info->Type == GRAPH_FILTER_YUV_TO_RGB_UV ||
                info->Type == GRAPH_FILTER_YUV_TO_RGB_UV_RRA;
    if (hasUv && (params->UvGraph < 0 || !D3D11FilterGraphUsable(params->UvGraph) ||
                  !D3D11YuvChromaBlock(info->SrcGraph, params->UvGraph, &blockW, &blockH)))
        return false;
    if (QueryGraphSize(info->SrcGraph, &w, &h) != 0) return false;
    if (info->Type == GRAPH_FILTER_YUV_TO_RGB_UV_RRA || info->Type == GRAPH_FILTER_YUV_TO_RGB_RRA)
        return info->Left == 0 && info->Top == 0 && info->Right == w / 2 && info->Bottom == h;
    return true;
}

bool D3D11HasFilter(const GRAPH_FILTER_INFO *info, const GRAPH_FILTER_PARAMS *params) {
    if (info->BlendFlag)
        return info->Type == GRAPH_BLEND_RGBA_MIX || BlendFilterShaderName(info->Type) != nullptr;
    int w = 0, h = 0;
    switch (info->Type) {
    case GRAPH_FILTER_MONO:
    case GRAPH_FILTER_GAUSS:
    case GRAPH_FILTER_BRIGHT_CLIP:
    case GRAPH_FILTER_BRIGHT_SCALE:
    case GRAPH_FILTER_HSB:
    case GRAPH_FILTER_INVERT:
    case GRAPH_FILTER_LEVEL:
    case GRAPH_FILTER_TWO_COLOR:
    case GRAPH_FILTER_GRADIENT_MAP:
    case GRAPH_FILTER_PREMUL_ALPHA:
    case GRAPH_FILTER_INTERP_ALPHA: return true;
    // A rectangle smaller than one block writes nothing.
    case GRAPH_FILTER_DOWN_SCALE:
        return (info->Right - info->Left) / info->Divisor >= 1 &&
               (info->Bottom - info->Top) / info->Divisor >= 1;
    case GRAPH_FILTER_YUV_TO_RGB:
    case GRAPH_FILTER_YUV_TO_RGB_RRA:
    case GRAPH_FILTER_YUV_TO_RGB_UV:
    case GRAPH_FILTER_YUV_TO_RGB_UV_RRA: return YuvRunFitsD3D11(info, params);
    // Sizes the scaler refuses, or an output that misses the destination, stay in software.
    case GRAPH_FILTER_BICUBIC:
    case GRAPH_FILTER_LANCZOS3: return FilterScaledSize(info, params, &w, &h) != 0;
    default: return false;
    }
}

bool RunFitsD3D11(const GRAPH_FILTER_INFO *info, const GRAPH_FILTER_PARAMS *params) {
    if (GRAPHICS_API != GRAPHICS_API_D3D11 || CurrentDrawState.ShadersAvailable != 1 ||
        !D3D11IsDeviceValid() || !D3D11HasFilter(info, params))
        return false;
    // A gradient graph the device cannot read is refused by the software form with its message.
    if (!info->BlendFlag && info->Type == GRAPH_FILTER_GRADIENT_MAP &&
        !D3D11FilterGraphUsable(params->GradientGraph))
        return false;
    if (!D3D11FilterGraphUsable(info->DestGraph) && !D3D11FilterTiledGraph(info->DestGraph))
        return false;
    if (!D3D11FilterGraphUsable(info->SrcGraph) && !D3D11FilterTiledGraph(info->SrcGraph))
        return false;
    return !info->BlendFlag || D3D11FilterGraphUsable(info->BlendGraph);
}

// The level's curve is a table texture of 256 texels in a row.
const int LEVEL_TABLE_WIDTH = 256;

// Lays the run out on the chosen device and takes the work textures its passes need before any
// pass draws: a graph spread over several textures needs work textures of the power of two of
// its longer side, larger than the device's largest texture, and a pass cannot draw into those.
// When one is too large or cannot be made, the device lets the run go (false).
bool DeviceTakesRun(GRAPH_FILTER_INFO *info, const GRAPH_FILTER_PARAMS *params) {
    if (!info->BlendFlag && info->Type == GRAPH_FILTER_LEVEL &&
        TextureDeviceCaps.MaxTextureSize < LEVEL_TABLE_WIDTH)
        return false;
    bool d3d11 = RunOnDevice == RUN_D3D11;
    int laid = d3d11 ? D3D11GraphFilterLayout(info, params) : D3D9GraphFilterBegin(info, params);
    if (laid == 0 && (d3d11 ? D3D11GraphFilterTakeWorkTextures(info)
                            : D3D9GraphFilterTakeWorkTextures(info)) == 0)
        return true;
    // The finish of a failed run only forgets the run.
    if (d3d11) D3D11GraphFilterFinish(info, info->DestGraph, -1);
    else D3D9GraphFilterFinish(info, info->DestGraph, -1);
    return false;
}

}  // namespace

const char *BlendFilterShaderName(int type) {
    switch (type) {
    case GRAPH_BLEND_NORMAL: return "BasBF_Normal.pso";
    case GRAPH_BLEND_MULTIPLY: return "BasBF_Multiple.pso";
    case GRAPH_BLEND_DIFFERENCE: return "BasBF_Difference.pso";
    case GRAPH_BLEND_ADD: return "BasBF_Add.pso";
    case GRAPH_BLEND_SCREEN: return "BasBF_Screen.pso";
    case GRAPH_BLEND_OVERLAY: return "BasBF_Overlay.pso";
    case GRAPH_BLEND_DODGE: return "BasBF_Dodge.pso";
    case GRAPH_BLEND_BURN: return "BasBF_Burn.pso";
    case GRAPH_BLEND_DARKEN: return "BasBF_Darken.pso";
    case GRAPH_BLEND_LIGHTEN: return "BasBF_Lighten.pso";
    case GRAPH_BLEND_SOFT_LIGHT: return "BasBF_SoftLight.pso";
    case GRAPH_BLEND_HARD_LIGHT: return "BasBF_HardLight.pso";
    case GRAPH_BLEND_EXCLUSION: return "BasBF_Exclusion.pso";
    case GRAPH_BLEND_NORMAL_ALPHA_CH: return "BasBF_Normal_AlphaCh.pso";
    case GRAPH_BLEND_ADD_ALPHA_CH: return "BasBF_Add_AlphaCh.pso";
    case GRAPH_BLEND_MULTIPLY_A_ONLY: return "BasBF_Multiple_AOnly.pso";
    case GRAPH_BLEND_PMA_MULTIPLY_A_ONLY: return "BasBF_PMA_Multiple_AOnly.pso";
    default: return nullptr;
    }
}

int HwFilterRunsOnDevice() { return RunOnDevice != RUN_SOFTWARE ? 1 : 0; }

int HwGraphFilterBegin(GRAPH_FILTER_INFO *info, const GRAPH_FILTER_PARAMS *params) {
    RunOnDevice = RunFitsD3D11(info, params)        ? RUN_D3D11
                  : D3D9FilterRunFits(info, params) ? RUN_D3D9
                                                    : RUN_SOFTWARE;
    PassFailed = 0;
    if (RunOnDevice != RUN_SOFTWARE && !DeviceTakesRun(info, params)) RunOnDevice = RUN_SOFTWARE;
    if (RunOnDevice == RUN_D3D11) return D3D11GraphFilterBegin(info, params);
    if (RunOnDevice == RUN_D3D9) return 0;
    info->PassCount = 1;
    info->UseWorkTarget = !info->BlendFlag && info->Type == GRAPH_FILTER_GAUSS ? 1 : 0;
    if (info->Left != info->DestX || info->Top != info->DestY) info->UseWorkTarget = 1;
    return 0;
}

int HwGraphFilterPreparePass(GRAPH_FILTER_INFO *info, int *passSource, int *passDest) {
    if (RunOnDevice != RUN_SOFTWARE && PassFailed) return -1;
    if (RunOnDevice == RUN_D3D11) return D3D11GraphFilterPreparePass(info, passSource, passDest);
    if (RunOnDevice == RUN_D3D9) return D3D9GraphFilterPreparePass(info, passSource, passDest);
    *passDest = info->DestGraph;
    return 0;
}

int HwGraphFilterEnd() { return 0; }

int HwGraphFilterFinish(const GRAPH_FILTER_INFO *info, int lastPassDest, int lastKernelResult) {
    int device = RunOnDevice;
    if (device == RUN_SOFTWARE) return 0;
    RunOnDevice = RUN_SOFTWARE;
    // Nothing half-made is copied into the destination.
    int kernelResult = PassFailed ? -1 : lastKernelResult;
    int result = device == RUN_D3D11 ? D3D11GraphFilterFinish(info, lastPassDest, kernelResult)
                                     : D3D9GraphFilterFinish(info, lastPassDest, kernelResult);
    return PassFailed ? -1 : result;
}

int HwGraphFilterMono(GRAPH_FILTER_INFO *info, float cb, float cr) {
    if (RunOnDevice == RUN_D3D11) return Checked(D3D11GraphFilterMono(info, cb, cr));
    return RunOnDevice == RUN_D3D9 ? Checked(D3D9GraphFilterMono(info, cb, cr)) : 0;
}
int HwGraphFilterBrightClip(GRAPH_FILTER_INFO *info, int compare, float threshold01, int fill,
                            const COLOR4_F *fillColor) {
    if (RunOnDevice == RUN_D3D11)
        return Checked(D3D11GraphFilterBrightClip(info, compare, threshold01, fill, fillColor));
    return RunOnDevice == RUN_D3D9
               ? Checked(D3D9GraphFilterBrightClip(info, compare, threshold01, fill, fillColor))
               : 0;
}
int HwGraphFilterInvert(GRAPH_FILTER_INFO *info) {
    if (RunOnDevice == RUN_D3D11) return Checked(D3D11GraphFilterInvert(info));
    return RunOnDevice == RUN_D3D9 ? Checked(D3D9GraphFilterInvert(info)) : 0;
}
int HwGraphFilterTwoColor(GRAPH_FILTER_INFO *info, float threshold, const COLOR4_F *low,
                          const COLOR4_F *high) {
    if (RunOnDevice == RUN_D3D11)
        return Checked(D3D11GraphFilterTwoColor(info, threshold, low, high));
    return RunOnDevice == RUN_D3D9 ? Checked(D3D9GraphFilterTwoColor(info, threshold, low, high))
                                   : 0;
}
int HwGraphFilterPremulAlpha(GRAPH_FILTER_INFO *info) {
    if (RunOnDevice == RUN_D3D11) return Checked(D3D11GraphFilterPremulAlpha(info));
    return RunOnDevice == RUN_D3D9 ? Checked(D3D9GraphFilterPremulAlpha(info)) : 0;
}
int HwGraphFilterInterpAlpha(GRAPH_FILTER_INFO *info) {
    if (RunOnDevice == RUN_D3D11) return Checked(D3D11GraphFilterInterpAlpha(info));
    return RunOnDevice == RUN_D3D9 ? Checked(D3D9GraphFilterInterpAlpha(info)) : 0;
}
int HwGraphFilterGradientMap(GRAPH_FILTER_INFO *info, int gradientGraph, int reverse) {
    if (RunOnDevice == RUN_D3D11)
        return Checked(D3D11GraphFilterGradientMap(info, gradientGraph, reverse));
    return RunOnDevice == RUN_D3D9
               ? Checked(D3D9GraphFilterGradientMap(info, gradientGraph, reverse))
               : 0;
}
int HwGraphBlendFilter(GRAPH_FILTER_INFO *info) {
    if (RunOnDevice == RUN_D3D11) return Checked(D3D11GraphBlendFilter(info));
    return RunOnDevice == RUN_D3D9 ? Checked(D3D9GraphBlendFilter(info)) : 0;
}

int HwGraphFilterGauss(GRAPH_FILTER_INFO *info, int pixelWidth, float, const float *weights16) {
    if (RunOnDevice == RUN_D3D11) return Checked(D3D11GraphFilterGauss(info, pixelWidth, weights16));
    return RunOnDevice == RUN_D3D9 ? Checked(D3D9GraphFilterGauss(info, pixelWidth, weights16)) : 0;
}
int HwGraphFilterDownScale(GRAPH_FILTER_INFO *info, int divisor) {
    if (RunOnDevice == RUN_D3D11) return Checked(D3D11GraphFilterDownScale(info, divisor));
    return RunOnDevice == RUN_D3D9 ? Checked(D3D9GraphFilterDownScale(info, divisor)) : 0;
}
int HwGraphFilterBrightScale(GRAPH_FILTER_INFO *info, int min, int max) {
    if (RunOnDevice == RUN_D3D11) return Checked(D3D11GraphFilterBrightScale(info, min, max));
    return RunOnDevice == RUN_D3D9 ? Checked(D3D9GraphFilterBrightScale(info, min, max)) : 0;
}
int HwGraphFilterHsb(GRAPH_FILTER_INFO *info, int mode, float hue, float saturation, float bright) {
    if (RunOnDevice == RUN_D3D11)
        return Checked(D3D11GraphFilterHsb(info, mode, hue, saturation, bright));
    return RunOnDevice == RUN_D3D9
               ? Checked(D3D9GraphFilterHsb(info, mode, hue, saturation, bright))
               : 0;
}
int HwGraphFilterLevel(GRAPH_FILTER_INFO *info, float min, float max, float gamma, float outMin,
                       float outMax) {
    if (RunOnDevice == RUN_D3D11)
        return Checked(D3D11GraphFilterLevel(info, min, max, gamma, outMin, outMax));
    return RunOnDevice == RUN_D3D9 ? Checked(D3D9GraphFilterLevel(info, min, max, outMin, outMax))
                                   : 0;
}
int HwGraphFilterYuvToRgb(GRAPH_FILTER_INFO *info, int uvGraph) {
    if (RunOnDevice == RUN_D3D11) return Checked(D3D11GraphFilterYuvToRgb(info, uvGraph));
    return RunOnDevice == RUN_D3D9 ? Checked(D3D9GraphFilterYuvToRgb(info, uvGraph)) : 0;
}
int HwGraphFilterBicubic(GRAPH_FILTER_INFO *info, int destWidth, int destHeight) {
    if (RunOnDevice == RUN_D3D11) return Checked(D3D11GraphFilterBicubic(info, destWidth, destHeight));
    return RunOnDevice == RUN_D3D9 ? Checked(D3D9GraphFilterBicubic(info, destWidth, destHeight))
                                   : 0;
}
int HwGraphFilterLanczos3(GRAPH_FILTER_INFO *info, int destWidth, int destHeight) {
    if (RunOnDevice == RUN_D3D11)
        return Checked(D3D11GraphFilterLanczos3(info, destWidth, destHeight));
    return RunOnDevice == RUN_D3D9 ? Checked(D3D9GraphFilterLanczos3(info, destWidth, destHeight))
                                   : 0;
}
int HwGraphBlendFilterRgbaMix(GRAPH_FILTER_INFO *info, int selR, int selG, int selB, int selA) {
    if (RunOnDevice == RUN_D3D11)
        return Checked(D3D11GraphBlendFilterRgbaMix(info, selR, selG, selB, selA));
    return RunOnDevice == RUN_D3D9
               ? Checked(D3D9GraphBlendFilterRgbaMix(info, selR, selG, selB, selA))
               : 0;
}

}  // namespace Ruvio
