// Blend filters on the Direct3D 9 device: the channel mixes of two pictures with the named shader
// that fits the selectors or the general one.
#include "RvGraphicsFilterD3D9Blend.h"
#include "RvGraphicsFilterPass.h"

namespace Ruvio {

int D3D9MixSelectorsValid(const int sel[4]) {
    for (int i = 0; i < 4; ++i)
        if (sel[i] < 0 || sel[i] > 7) return 0;
    return 1;
}

int D3D9GraphBlendFilterTwoPictureMix(GRAPH_FILTER_INFO *info, const int selectors[4]) {
    int sel[4] = {selectors[0], selectors[1], selectors[2], selectors[3]}, exchanged = 0;
    if (!D3D9MixSelectorsValid(sel)) return -1;
    char name[32];
    ChooseFilterMixShaderName(sel, &exchanged, name, sizeof(name));
    GRAPH_FILTER_INFO pass = *info;
    if (exchanged) ExchangeFilterPictures(info, &pass);
    float r = info->BlendRatio;
    const float c[8] = {r, r, r, r, sel[0] + 0.5f, sel[1] + 0.5f, sel[2] + 0.5f, sel[3] + 0.5f};
    return D3D9RunNamedFilterShader(&pass, name, c, 2, 0);
}

}  // namespace Ruvio
