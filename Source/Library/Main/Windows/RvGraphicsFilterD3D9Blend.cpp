// Blend filters on the Direct3D 9 device: the channel mixes of two pictures with the named shader
// that fits the selectors or the general one.
#include "RvGraphicsFilterD3D9Blend.h"

#include <cstdio>

namespace Ruvio {

int D3D9MixSelectorsValid(const int sel[4]) {
    for (int i = 0; i < 4; ++i)
        if (sel[i] < 0 || sel[i] > 7) return 0;
    return 1;
}

namespace {

// The shader of a mix of both pictures: a named one for the source's colour (or one colour
// channel three times) with a blend channel as alpha, the general one otherwise. When the colour
// comes from the blend picture, the pictures trade places and the selectors follow (exchanged).
void ChooseMixShaderName(int sel[4], int *exchanged, char *name, size_t size) {
    static const char letters[] = "RGBA";
    *exchanged = 0;
    bool sourceColour = sel[0] == 0 && sel[1] == 1 && sel[2] == 2;
    bool blendColour = sel[0] == 4 && sel[1] == 5 && sel[2] == 6;
    bool oneChannel = sel[0] == sel[1] && sel[1] == sel[2] && (sel[0] & 3) != 3;
    // The named shaders take the alpha from the other picture than the colour.
    bool alphaOpposite = (sel[0] >= 4) != (sel[3] >= 4);
    if (!(sourceColour || blendColour || oneChannel) || !alphaOpposite) {
        std::snprintf(name, size, "RGBAMix_Base.pso");
        return;
    }
    if (sel[0] >= 4) {
        *exchanged = 1;
        for (int i = 0; i < 3; ++i) sel[i] -= 4;
        sel[3] += 4;
    }
    std::snprintf(name, size, "RGBAMix_S%cS%cS%cB%c.pso", letters[sel[0]], letters[sel[1]],
                  letters[sel[2]], letters[sel[3] - 4]);
}

}  // namespace

int D3D9GraphBlendFilterTwoPictureMix(GRAPH_FILTER_INFO *info, const int selectors[4]) {
    int sel[4] = {selectors[0], selectors[1], selectors[2], selectors[3]}, exchanged = 0;
    if (!D3D9MixSelectorsValid(sel)) return -1;
    char name[32];
    ChooseMixShaderName(sel, &exchanged, name, sizeof(name));
    GRAPH_FILTER_INFO pass = *info;
    if (exchanged) {
        // The blend graph is read where the run reads it, and the source where the blend was.
        pass.SrcGraph = info->BlendGraph;
        pass.BlendGraph = info->SrcGraph;
        if (info->UseBlendPosition) {
            pass.Left = info->BlendX;
            pass.Top = info->BlendY;
            pass.Right = info->BlendX + (info->Right - info->Left);
            pass.Bottom = info->BlendY + (info->Bottom - info->Top);
            pass.BlendX = info->Left;
            pass.BlendY = info->Top;
        }
    }
    float r = info->BlendRatio;
    const float c[8] = {r, r, r, r, sel[0] + 0.5f, sel[1] + 0.5f, sel[2] + 0.5f, sel[3] + 0.5f};
    return D3D9RunNamedFilterShader(&pass, name, c, 2, 0);
}

}  // namespace Ruvio
