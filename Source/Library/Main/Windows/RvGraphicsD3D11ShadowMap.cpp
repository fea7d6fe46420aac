// Direct3D 11 objects behind ShadowMap handles (a colour texture the depth values are written
// into, with its views, and a depth buffer of its own) and behind ShaderConstantBuffer handles.
#include "RvGraphicsD3D11Internal.h"

#include "RvHandle.h"
#include "RvLog.h"

#include <cstddef>
#include <cstring>

namespace Ruvio {

namespace {

// Null is skipped and the caller's pointer is cleared after the release, so releasing the same map
// twice finds nothing to do the second time.
template <typename T> void ReleaseInto(T *&object, ULONG (*release)(T *)) {
    if (object != nullptr) release(object);
    object = nullptr;
}

int Fail(const wchar_t *text) {
    LogTextUtf16(text);
    return -1;
}

int FailWithSize(const wchar_t *format, DXGI_FORMAT dxgiFormat, const SHADOW_MAP_RECORD *map) {
    LogFormatUtf16(format, (int)dxgiFormat, map->Width, map->Height);
    return -1;
}

// Makes the depth texture and then its view, passing over whichever exists already. After a
// failure the finished pieces stay in the record, so a repeated call resumes at the missing one;
// D3D11ReleaseShadowMap is what frees them.
int CreateDepthObjects(D3D11_SHADOW_MAP_OBJECTS *o, const SHADOW_MAP_RECORD *map, int asyncThread) {
    if (o->DepthTexture == nullptr) {
        D3D11_TEXTURE2D_DESC desc = {(UINT)map->Width, (UINT)map->Height, 1, 1,
                                     D3D11Dev.DepthTextureFormats[SHADOW_MAP_DEPTH_INDEX], {1, 0},
                                     D3D11_USAGE_DEFAULT, D3D11_BIND_DEPTH_STENCIL, 0, 0};
        // The pointer goes back to null on failure, because null is what a later call reads as
        // "not made yet".
        if (FAILED(D3D11Device_CreateTexture2DASync(&desc, nullptr, &o->DepthTexture, asyncThread))) {
            o->DepthTexture = nullptr;
            return Fail(L"シャドウマップ用深度バッファテクスチャの作成に失敗しました\n");
        }
    }
    if (o->DepthView == nullptr) {
        D3D11_DEPTH_STENCIL_VIEW_DESC view = {};
        view.Format = D3D11Dev.DepthViewFormats[SHADOW_MAP_DEPTH_INDEX];
        view.ViewDimension = D3D11_DSV_DIMENSION_TEXTURE2D;
        if (FAILED(D3D11Device_CreateDepthStencilViewASync(o->DepthTexture, &view, &o->DepthView,
                                                           asyncThread))) {
            o->DepthView = nullptr;
            return Fail(L"シャドウマップ用深度ステンシルビューの作成に失敗しました\n");
        }
    }
    return 0;
}

// One texture serves two uses, so it carries both bind flags: it is drawn to through TargetView
// and sampled through View. Both views are made from the texture, which therefore has to come
// first. Existing pieces are kept, as in CreateDepthObjects.
int CreateColourObjects(D3D11_SHADOW_MAP_OBJECTS *o, const SHADOW_MAP_RECORD *map,
                        DXGI_FORMAT format, int asyncThread) {
    if (o->Texture == nullptr) {
        D3D11_TEXTURE2D_DESC desc = {(UINT)map->Width, (UINT)map->Height, 1, 1, format, {1, 0},
                                     D3D11_USAGE_DEFAULT,
                                     D3D11_BIND_SHADER_RESOURCE | D3D11_BIND_RENDER_TARGET, 0, 0};
        if (FAILED(D3D11Device_CreateTexture2DASync(&desc, nullptr, &o->Texture, asyncThread))) {
            o->Texture = nullptr;
            return Fail(L"シャドウマップ用テクスチャの作成に失敗しました\n");
        }
    }
    if (o->TargetView == nullptr) {
        D3D11_RENDER_TARGET_VIEW_DESC view = {};
        view.Format = format;
        view.ViewDimension = D3D11_RTV_DIMENSION_TEXTURE2D;
        if (FAILED(D3D11Device_CreateRenderTargetViewASync(o->Texture, &view, &o->TargetView,
                                                           asyncThread))) {
            o->TargetView = nullptr;
            return FailWithSize(L"シャドウマップ用レンダーターゲットビューの作成に失敗しました  Format:%d  SizeX:%d  SizeY:%d \n",
                                format, map);
        }
    }
    if (o->View == nullptr) {
        D3D11_SHADER_RESOURCE_VIEW_DESC view = {};
        view.Format = format;
        view.ViewDimension = D3D11_SRV_DIMENSION_TEXTURE2D;
        // The texture has a single mip level. Left at the zero from the clearing above, the view
        // would ask for no level at all.
        view.Texture2D.MipLevels = 1;
        if (FAILED(D3D11Device_CreateShaderResourceViewASync(o->Texture, &view, &o->View,
                                                             asyncThread))) {
            o->View = nullptr;
            return FailWithSize(L"シャドウマップ用シェーダーリソースビューの作成に失敗しました  Format:%d  SizeX:%d  SizeY:%d \n",
                                format, map);
        }
    }
    return 0;
}

}  // namespace

// The objects lie inside the record's own BackendStorage and not in an allocation of their own, so
// the result lives as long as the record and must not be freed. The static_assert stops the build
// if a field added to D3D11_SHADOW_MAP_OBJECTS makes it outgrow that storage.
D3D11_SHADOW_MAP_OBJECTS *D3D11ShadowMapObjectsOf(SHADOW_MAP_RECORD *shadowMap) {
    static_assert(sizeof(D3D11_SHADOW_MAP_OBJECTS) <= sizeof(BACKEND_OBJECT_STORAGE),
                  "shadow-map objects fit the record's backend storage");
    return reinterpret_cast<D3D11_SHADOW_MAP_OBJECTS *>(&shadowMap->BackendStorage);
}

// Checks the device, the two formats and the size before making anything, then builds the depth
// objects and the colour objects. A failure in the depth half leaves the colour half untouched. A
// missing format is logged; an unset size gives -1 without a message.
int D3D11CreateShadowMapTextures(SHADOW_MAP_RECORD *shadowMap, int asyncThread) {
    if (shadowMap == nullptr || !D3D11IsDeviceValid()) return -1;
    DXGI_FORMAT format = D3D11Dev.Formats[SHADOW_MAP_FORMAT_INDEX];
    if (format == DXGI_FORMAT_UNKNOWN ||
        D3D11Dev.DepthTextureFormats[SHADOW_MAP_DEPTH_INDEX] == DXGI_FORMAT_UNKNOWN)
        return Fail(L"シャドウマップデータ用のフォーマットで作成できるテクスチャフォーマットがありませんでした\n");
    // A map not yet given a size has nothing to make.
    if (shadowMap->Width <= 0 || shadowMap->Height <= 0) return -1;
    D3D11_SHADOW_MAP_OBJECTS *objects = D3D11ShadowMapObjectsOf(shadowMap);
    if (CreateDepthObjects(objects, shadowMap, asyncThread) != 0) return -1;
    return CreateColourObjects(objects, shadowMap, format, asyncThread);
}

// backendData is the storage inside the record, so the record is found from it first. Views go
// before the textures they look at. Since the pointers end up null, the map can be released again,
// or filled again by D3D11CreateShadowMapTextures. Null input counts as success.
int D3D11ReleaseShadowMap(void *backendData) {
    if (backendData == nullptr) return 0;
    D3D11_SHADOW_MAP_OBJECTS *o = D3D11ShadowMapObjectsOf(ShadowMapRecordOf(backendData));
    if (o->View != nullptr) {
        D3D11UnbindShaderResource(o->View);
        o->View = nullptr;
    }
    ReleaseInto(o->TargetView, D3D11RenderTargetView_Release);
    ReleaseInto(o->Texture, D3D11Texture2D_Release);
    ReleaseInto(o->DepthView, D3D11DepthStencilView_Release);
    ReleaseInto(o->DepthTexture, D3D11Texture2D_Release);
    return 0;
}

// The light view-projection of each shadow-map slot, transposed, in the vertex stage's shadow
// constants; an empty slot gets rows of (0, 0, 0, -1), which put every point outside the map.
int D3D11ApplyShadowMapMatrices() {
    D3D11_CONST_BUFFER *buffer = D3D11State.ConstBuffers[D3D11_CB_SHADOW_AND_TEXTURE];
    if (!D3D11IsDeviceValid() || buffer == nullptr) return 0;
    float *rows = static_cast<float *>(buffer->Data);
    // Each slot takes 16 floats, 64 bytes, so the three matrices fill bytes 0 to 191 of the
    // buffer. The texture transform starts at byte 192 of the same buffer, so a fourth slot would
    // overwrite it.
    for (int slot = 0; slot < 3; ++slot, rows += 16) {
        SHADOW_MAP_RECORD *map = GetShadowMapRecord(CurrentDrawState.Settings.ShadowMaps[slot], 0);
        for (int row = 0; row < 4; ++row)
            for (int column = 0; column < 4; ++column)
                rows[row * 4 + column] =
                    map != nullptr ? (float)map->LightViewProjection.m[column][row]
                                   : (column == 3 ? -1.0f : 0.0f);
    }
    // Just the system copy has changed so far; D3D11UploadConstantBuffer sends it to the device
    // and clears the mark.
    buffer->Dirty = 1;
    return 0;
}

// Per shadow-map slot, 8 floats of the pixel stage: the two depth biases (1 and 0 for an empty
// slot), then 1.0 for each of the first three lights (every light takes part in every map); the
// last three floats are left as they are.
int D3D11ApplyShadowMapParams() {
    D3D11_CONST_BUFFER *buffer = D3D11State.ConstBuffers[D3D11_CB_SHADOW_PARAMS];
    if (!D3D11IsDeviceValid() || buffer == nullptr) return 0;
    float *entry = static_cast<float *>(buffer->Data);
    for (int slot = 0; slot < 3; ++slot, entry += 8) {
        SHADOW_MAP_RECORD *map = GetShadowMapRecord(CurrentDrawState.Settings.ShadowMaps[slot], 0);
        entry[0] = map != nullptr ? map->DepthBias : 1.0f;
        entry[1] = map != nullptr ? map->SecondBias : 0.0f;
        entry[2] = entry[3] = entry[4] = 1.0f;
    }
    buffer->Dirty = 1;
    return 0;
}

// The backend data holds one pointer to the buffer. It is read and written with memcpy, so nothing
// is assumed about the alignment or type of the raw bytes. Null is stored back after the deletion,
// which makes a second release harmless.
int D3D11ReleaseShaderConstantBuffer(void *backendData) {
    if (backendData == nullptr) return 0;
    D3D11_CONST_BUFFER *buffer = nullptr;
    std::memcpy(&buffer, backendData, sizeof(buffer));
    if (buffer != nullptr) D3D11DeleteConstantBuffer(buffer);
    buffer = nullptr;
    std::memcpy(backendData, &buffer, sizeof(buffer));
    return 0;
}

}  // namespace Ruvio
