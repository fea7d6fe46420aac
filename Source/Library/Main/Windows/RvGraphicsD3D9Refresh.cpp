// Direct3D 9 backend: device start, and the small bodies that bring cached state back in line
// with the draw state or answer questions about the device.
#include "RvGraphicsD3D9Internal.h"

#include "RvLog.h"

#include <cstring>

namespace Ruvio {

int D3D9InitGraphicsDevice() { return D3D9StartGraphicsDevice(); }

int D3D9UpdateLightingConstants() {
    D3D9UpdateShaderSelectors();
    return 0;
}

int D3D9ApplyTextureTransform(int use, const MAT4_F *matrix, int stage) {
    D3D9SetTextureTransform(use, matrix, stage);
    return 0;
}

// 0 for no graph, or for a drawable graph that has a depth surface of its own.
int D3D9CheckDepthBufferGraph(int, GRAPH_RECORD *graph) {
    if (graph == nullptr) return 0;
    const GRAPH_SOURCE *source = graph->Source;
    if (source == nullptr || !source->Request.Bytes[TFR_DRAWABLE] || source->TileCount == 0)
        return -1;
    D3D9_GRAPH_TEXTURE_OBJECT *object = D3D9GetTileObject(&source->Tiles[0]);
    return object != nullptr && object->DepthSurface != nullptr ? 0 : -1;
}

int D3D9ReapplyBlendState() {
    if (D3D9Api.Device == nullptr) return -1;
    D3D9ResendCachedState();
    D3D9Draw.Force = 1;
    D3D9SetDrawBlendMode(D3D9Draw.BlendMode, D3D9Draw.TextureAlphaTested,
                         D3D9Draw.TextureAlphaBlended);
    D3D9SetupDrawState(0);
    D3D9Draw.Force = 0;
    return 0;
}

int D3D9RestoreFogEnable() {
    int wanted = CurrentDrawState.Settings.FogEnable;
    if (D3D9State.FogEnable != wanted) D3D9SetFogEnable(wanted);
    return 0;
}

// 0, 200 or 300 from the adapter's shader versions; 0 while the device draws without shaders.
int D3D9GetShaderModelVersion() {
    if (D3D9Api.Device != nullptr && !CurrentDrawState.ShadersAvailable) return 0;
    if (D3D9Api.Direct3D == nullptr) return 0;
    D3DCAPS9 caps;
    std::memset(&caps, 0, sizeof(caps));
    if (FAILED(Direct3D9_GetDeviceCaps(0, D3DDEVTYPE_HAL, &caps))) return 0;
    int vertex = caps.VertexShaderVersion & 0xFFFF, pixel = caps.PixelShaderVersion & 0xFFFF;
    if (vertex < 0x200 && pixel < 0x200) return 0;
    return vertex >= 0x300 && pixel >= 0x300 ? 300 : 200;
}

}  // namespace Ruvio
