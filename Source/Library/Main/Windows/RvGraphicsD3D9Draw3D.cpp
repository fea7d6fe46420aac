// Direct3D 9 backend: 3D draws of positioned, lit vertices. The vertex stage is the fixed-function
// pipeline (world, view and projection transforms, the device lights, the material and vertex fog);
// the pixel stage is the blend builder's: its fixed texture stages, or a base pixel shader where
// the draw allows one.
#include "RvGraphicsD3D9Internal.h"

namespace Ruvio {

namespace {

// Position, normal, diffuse, specular and two texture-coordinate sets: 48 bytes.
const DWORD DRAW_3D_FVF = 0x2D2;
const UINT DRAW_3D_STRIDE = 48;

// Transparent, Gouraud, fog as the core's, 3D, lit, the second Z set, the core's address modes
// and culling; specular is added where there is any.
const uint32_t DRAW_3D_FLAGS = 0x1 | 0x8 | 0x80 | 0x100 | 0x200 | 0x800 | 0x1000 | 0x4000;

int PrimitiveCountOf(D3DPRIMITIVETYPE type, int count) {
    switch (type) {
    case D3DPT_POINTLIST: return count;
    case D3DPT_LINELIST: return count / 2;
    case D3DPT_LINESTRIP: return count - 1;
    case D3DPT_TRIANGLELIST: return count / 3;
    case D3DPT_TRIANGLESTRIP:
    case D3DPT_TRIANGLEFAN: return count - 2;
    default: return 0;
    }
}

// Specular light comes from the vertices' second colour or from a material that shines.
int HasSpecular() {
    const DRAW_SETTINGS &s = CurrentDrawState.Settings;
    const COLOR4_F &c = s.Material.Specular;
    return s.SpecularFromVertex || c.r > 0.00001f || c.g > 0.00001f || c.b > 0.00001f;
}

int IsTexturedGraph(const GRAPH_RECORD *graph) {
    return graph != nullptr && graph->Source != nullptr && graph->Source->TileCount > 0 &&
           D3D9GetTileTexture(&graph->Source->Tiles[0]) != nullptr;
}

// The 3D flags leave the 2D blend inputs alone, so the draw sets them itself: the lit vertex
// colour always modulates the texture, and the texture's alpha is tested or blended as a 2D draw
// that is not placed exactly would have it.
void SetBlendInputs(uint32_t flags) {
    const DRAW_SETTINGS &s = CurrentDrawState.Settings;
    int alphaTested = 0, alphaBlended = 0;
    if ((flags & HW_DRAW_TEXTURED) && (flags & (HW_DRAW_TEXTURE_ALPHA | HW_DRAW_TEXTURE_ALPHA_TEST))) {
        if ((s.BlendMode != BLEND_MODE_NONE && s.BlendMode != BLEND_MODE_KEEP_DEST) || s.DrawMode == 1) {
            alphaBlended = 1;
        } else {
            alphaTested = (flags & HW_DRAW_TEXTURE_ALPHA_TEST) != 0;
            alphaBlended = (flags & HW_DRAW_TEXTURE_ALPHA) != 0;
        }
    }
    D3D9SetDrawIgnoreTextureColor(0);
    D3D9SetDrawColorModulation(1);
    D3D9SetDrawAlphaUse(1);
    D3D9SetDrawBlendMode(s.BlendMode, alphaTested, alphaBlended);
    D3D9SetDrawAlphaTest(s.AlphaTestMode <= 0 ? -1 : s.AlphaTestMode, s.AlphaTestRef);
}

// Every index must name one of the given vertices: the device reads the vertices it names.
int IndicesInRange(const uint16_t *indices, int indexCount, int vertexCount) {
    for (int i = 0; i < indexCount; ++i)
        if (indices[i] >= vertexCount) return 0;
    return 1;
}

}  // namespace

int D3D9Draw3DVertices(const void *vertices, int vertexCount, const uint16_t *indices,
                       int indexCount, D3DPRIMITIVETYPE type, GRAPH_RECORD *graph) {
    if (D3D9Api.Device == nullptr || vertices == nullptr || vertexCount <= 0 ||
        (indices != nullptr && (indexCount <= 0 || !IndicesInRange(indices, indexCount, vertexCount))))
        return -1;
    int primitives = PrimitiveCountOf(type, indices != nullptr ? indexCount : vertexCount);
    if (primitives <= 0) return -1;
    D3D9FlushBeforeStateChange();
    D3D9BeginScene();
    D3D9SetDrawBlendTexture(nullptr, 0, 0);
    uint32_t flags = DRAW_3D_FLAGS | (HasSpecular() ? HW_DRAW_SPECULAR : 0u);
    IDirect3DTexture9 *texture = nullptr;
    if (IsTexturedGraph(graph)) {
        flags |= HW_DRAW_TEXTURED;
        const TEXTURE_FORMAT_REQUEST &r = graph->Source->Request;
        if (r.Bytes[TFR_ALPHA]) flags |= HW_DRAW_TEXTURE_ALPHA;
        if (r.Bytes[TFR_ALPHA_TEST]) flags |= HW_DRAW_TEXTURE_ALPHA_TEST;
        texture = D3D9GetTileTexture(&graph->Source->Tiles[0]);
    }
    D3D9SetDrawTexture(texture);
    SetBlendInputs(flags);
    if (CurrentDrawState.Settings.SettingsChanged || D3D9Draw.StateChanged ||
        D3D9Draw.LastDrawFlags != flags)
        D3D9SetupDrawState(flags);
    if (D3D9Draw.BlendDirty || D3D9Draw.TextureDirty)
        D3D9BuildBlendState(nullptr, 0, 0, !D3D9State.SpecularEnable);
    D3D9SetFVF(DRAW_3D_FVF);
    if (indices == nullptr)
        Direct3DDevice9_DrawPrimitiveUP(type, (UINT)primitives, vertices, DRAW_3D_STRIDE);
    else
        Direct3DDevice9_DrawIndexedPrimitiveUP(type, 0, (UINT)vertexCount, (UINT)primitives, indices,
                                               D3DFMT_INDEX16, vertices, DRAW_3D_STRIDE);
    return 0;
}

}  // namespace Ruvio
