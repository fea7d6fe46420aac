// Direct3D 9 objects behind ShadowMap handles: a one-channel float render-target texture the
// depth values are drawn into, its level-0 surface and a depth surface of its own; and the
// constants the shaders read from the three shadow-map slots of the draw state.
#include "RvGraphicsD3D9Internal.h"

#include "RvLog.h"

#include <cstddef>

namespace Ruvio {

namespace {

int Fail(const wchar_t *text) {
    LogText(text);
    return -1;
}

}  // namespace

D3D9_SHADOW_MAP_OBJECTS *D3D9ShadowMapObjectsOf(SHADOW_MAP_RECORD *shadowMap) {
    static_assert(sizeof(D3D9_SHADOW_MAP_OBJECTS) <= sizeof(BACKEND_OBJECT_STORAGE),
                  "shadow-map objects fit the record's backend storage");
    return reinterpret_cast<D3D9_SHADOW_MAP_OBJECTS *>(&shadowMap->BackendStorage);
}

int D3D9CreateShadowMap(SHADOW_MAP_RECORD *shadowMap, int asyncThread) {
    if (shadowMap == nullptr || D3D9Api.Device == nullptr) return -1;
    D3DFORMAT format = D3D9Device.Formats[SHADOW_MAP_FORMAT_INDEX];
    D3DFORMAT depthFormat = D3D9Device.DepthFormats[SHADOW_MAP_DEPTH_INDEX];
    if (format == D3DFMT_UNKNOWN || depthFormat == D3DFMT_UNKNOWN)
        return Fail(L"シャドウマップデータ用のフォーマットで作成できるテクスチャフォーマットがありませんでした\n");
    // A map not yet given a size has nothing to make.
    if (shadowMap->Width <= 0 || shadowMap->Height <= 0) return -1;
    D3D9_SHADOW_MAP_OBJECTS *o = D3D9ShadowMapObjectsOf(shadowMap);
    UINT w = (UINT)shadowMap->Width, h = (UINT)shadowMap->Height;
    if (o->DepthSurface == nullptr &&
        FAILED(Direct3DDevice9_CreateDepthStencilSurfaceASync(w, h, depthFormat, D3DMULTISAMPLE_NONE,
                                                              0, FALSE, &o->DepthSurface,
                                                              asyncThread))) {
        o->DepthSurface = nullptr;
        return Fail(L"シャドウマップ用深度サーフェスの作成に失敗しました\n");
    }
    if (o->Texture == nullptr &&
        FAILED(Direct3DDevice9_CreateTextureASync(w, h, 1, D3DUSAGE_RENDERTARGET, format,
                                                  D3DPOOL_DEFAULT, &o->Texture, asyncThread))) {
        o->Texture = nullptr;
        return Fail(L"シャドウマップ用テクスチャの作成に失敗しました\n");
    }
    if (o->Surface == nullptr &&
        FAILED(Direct3DTexture9_GetSurfaceLevelASync(o->Texture, 0, &o->Surface, asyncThread))) {
        o->Surface = nullptr;
        return Fail(L"シャドウマップ用テクスチャのサーフェスアドレスの取得に失敗しました\n");
    }
    return 0;
}

int D3D9ReleaseShadowMap(void *backendData) {
    if (backendData == nullptr) return 0;
    D3D9_SHADOW_MAP_OBJECTS *o = D3D9ShadowMapObjectsOf(ShadowMapRecordOf(backendData));
    // Nothing may keep drawing into or sampling from a map that goes.
    if (o->Surface != nullptr) {
        D3D9FlushBeforeStateChange();
        for (int slot = 0; slot < 8; ++slot)
            if (D3D9State.RenderTargets[slot] == o->Surface)
                D3D9SetRenderTarget(slot == 0 ? D3D9ScreenSurface() : nullptr, slot);
    }
    D3D9ForgetTexture(o->Texture);
    D3D9ReleaseObject(o->DepthSurface);
    D3D9ReleaseObject(o->Surface);
    D3D9ReleaseObject(o->Texture);
    return 0;
}

IDirect3DTexture9 *D3D9GetShadowMapTexture(int shadowMap) {
    SHADOW_MAP_RECORD *record = GetShadowMapRecord(shadowMap, 0);
    return record != nullptr ? D3D9ShadowMapObjectsOf(record)->Texture : nullptr;
}

// The light view-projection of each slot, transposed, in vertex-shader registers 44 to 55; an
// empty slot gets rows of (0, 0, 0, -1), which put every point outside the map.
int D3D9ApplyShadowMapMatrices() {
    const DRAW_SETTINGS &s = CurrentDrawState.Settings;
    for (int slot = 0; slot < 3; ++slot) {
        float rows[16];
        SHADOW_MAP_RECORD *map = GetShadowMapRecord(s.ShadowMaps[slot], 0);
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 4; ++c)
                rows[r * 4 + c] = map != nullptr ? (float)map->LightViewProjection.m[c][r]
                                                 : (c == 3 ? -1.0f : 0.0f);
        D3D9SetShaderConstants(&D3D9Constants, D3D9_VS_FLOAT, 0, 44 + 4 * slot, rows, 4, 1);
    }
    return 0;
}

// Five floats per slot in pixel-shader registers 18 to 21: the two depth biases, then 1.0 for
// each of the first three lights (every light takes part in every map); an empty slot gives
// biases 1 and 0. Float 15 is 0.
int D3D9ApplyShadowMapParams() {
    float values[16] = {};
    for (int slot = 0; slot < 3; ++slot) {
        SHADOW_MAP_RECORD *map = GetShadowMapRecord(CurrentDrawState.Settings.ShadowMaps[slot], 0);
        float *entry = values + 5 * slot;
        entry[0] = map != nullptr ? map->DepthBias : 1.0f;
        entry[1] = map != nullptr ? map->SecondBias : 0.0f;
        entry[2] = entry[3] = entry[4] = 1.0f;
    }
    D3D9SetShaderConstants(&D3D9Constants, D3D9_PS_FLOAT, 0, 18, values, 4, 1);
    return 0;
}

}  // namespace Ruvio
