// Direct3D 11 mask surfaces: the mask bytes live in a one-byte texture, masked drawing goes into
// a screen texture, and closing a masked draw copies the drawn rectangle back onto the real
// target through the mask pixel shader, which keeps only the pixels the mask lets through.
#include "RvGraphicsD3D11Internal.h"

#include "RvLog.h"
#include "RvMask.h"
#include "RvModel.h"
#include "RvSystemWin.h"

namespace Ruvio {

namespace {

// The mask bytes are uploaded as they are, so the image texture holds one byte a pixel, read
// as alpha by the mask shader.
const DXGI_FORMAT MASK_IMAGE_FORMAT = DXGI_FORMAT_A8_UNORM;
const DXGI_FORMAT MASK_SCREEN_FORMAT = DXGI_FORMAT_R8G8B8A8_UNORM;

// Screen and OldScreen own their references, which ReleaseTarget gives back. RealTarget also
// returns this type, but filled with pointers borrowed from a graph or the screen, so those must
// not be released.
struct D3D11_MASK_TARGET {
    ID3D11Texture2D *Texture;
    ID3D11ShaderResourceView *View;
    ID3D11RenderTargetView *Target;
};

// A size change goes through three calls in this order: D3D11SetMaskSurfacesAside,
// D3D11CreateMaskSurfaces, D3D11CarryOverMaskSurfaces. OldScreen holds a texture between the first
// call and the last, so what was already drawn survives the change.
struct D3D11_MASK_SURFACES {
    ID3D11Texture2D *ImageTexture;
    ID3D11ShaderResourceView *ImageView;
    D3D11_MASK_TARGET Screen;
    D3D11_MASK_TARGET OldScreen;
    int TextureWidth, TextureHeight;
    D3D11_MASK_TARGET Real;  // the target of the open masked draw
};

// Static storage starts zeroed, so the null tests below already work before the first creation.
D3D11_MASK_SURFACES MaskSurfaces;

// The pointer is set to null after the release, which makes a second release harmless and lets the
// creation code tell by null that the texture has to be made again.
template <typename T> void ReleaseInto(T *&object, ULONG (*release)(T *)) {
    if (object != nullptr) release(object);
    object = nullptr;
}

void ReleaseTarget(D3D11_MASK_TARGET &target) {
    ReleaseInto(target.Target, D3D11RenderTargetView_Release);
    ReleaseInto(target.View, D3D11ShaderResourceView_Release);
    ReleaseInto(target.Texture, D3D11Texture2D_Release);
}

// Rounds up by doubling: 640 gives 1024, 512 stays 512, and 0 or less gives 1. The size must not
// exceed 2 to the power 30, the largest power of two an int holds.
int PowerOfTwoAtLeast(int size) {
    int power = 1;
    while (power < size) power <<= 1;
    return power;
}

// Both textures take their size from TextureWidth and TextureHeight, so these must be set before
// this is called. The same pixel position then means the same place in the image and the screen
// texture.
D3D11_TEXTURE2D_DESC MaskTextureDesc(DXGI_FORMAT format, UINT bind) {
    D3D11_TEXTURE2D_DESC desc = {};
    desc.Width = (UINT)MaskSurfaces.TextureWidth;
    desc.Height = (UINT)MaskSurfaces.TextureHeight;
    desc.MipLevels = 1;
    desc.ArraySize = 1;
    desc.Format = format;
    desc.SampleDesc.Count = 1;
    desc.Usage = D3D11_USAGE_DEFAULT;
    desc.BindFlags = bind;
    return desc;
}

// Sends a rectangle of the mask bytes into the image texture.
void UploadMaskBytes(const RECT &rect) {
    // With no mask bytes or no image texture there is nothing to do. Otherwise the rectangle is
    // clipped to the size of the mask bytes, not to the texture, whose power-of-two size can be
    // larger; reading up to the texture's edge would run past the bytes.
    int pitch = 0, width = 0, height = 0;
    const uint8_t *bytes = GetMaskScreenBytes(&pitch, &width, &height);
    if (bytes == nullptr || MaskSurfaces.ImageTexture == nullptr) return;
    RECT r = rect;
    RECT bounds = {0, 0, width, height};
    ClipRect(&r, &bounds);
    if (r.right <= r.left || r.bottom <= r.top) return;
    D3D11_BOX box = {(UINT)r.left, (UINT)r.top, 0, (UINT)r.right, (UINT)r.bottom, 1};
    // The source pointer is that of the rectangle's first pixel, not of the buffer's start. At one
    // byte a pixel, left 10 and top 2 with a pitch of 640 begin at byte 2 * 640 + 10 = 1290.
    const uint8_t *first = bytes + r.top * pitch + r.left;
    D3D11DeviceContext_UpdateSubresourceASync(MaskSurfaces.ImageTexture, 0, &box, first,
                                              (UINT)pitch, 0, 0);
}

int CreateImageTexture() {
    D3D11_TEXTURE2D_DESC desc = MaskTextureDesc(MASK_IMAGE_FORMAT, D3D11_BIND_SHADER_RESOURCE);
    if (FAILED(D3D11Device_CreateTexture2D(&desc, nullptr, &MaskSurfaces.ImageTexture)))
        ExitWithErrorUtf16(L"マスクイメージ用テクスチャの作成に失敗しました");
    D3D11_SHADER_RESOURCE_VIEW_DESC view = {};
    view.Format = MASK_IMAGE_FORMAT;
    view.ViewDimension = D3D11_SRV_DIMENSION_TEXTURE2D;
    view.Texture2D.MipLevels = 1;
    if (FAILED(D3D11Device_CreateShaderResourceView(MaskSurfaces.ImageTexture, &view,
                                                    &MaskSurfaces.ImageView)))
        ExitWithErrorUtf16(L"マスクイメージテクスチャ用シェーダーリソースビューの作成に失敗しました");
    // A new texture has no defined contents, so the whole mask is sent at once instead of waiting
    // for the next mask update.
    int pitch = 0, width = 0, height = 0;
    GetMaskScreenBytes(&pitch, &width, &height);
    UploadMaskBytes(RECT{0, 0, width, height});
    return 0;
}

int CreateScreenTexture() {
    D3D11_MASK_TARGET &screen = MaskSurfaces.Screen;
    D3D11_TEXTURE2D_DESC desc = MaskTextureDesc(
        MASK_SCREEN_FORMAT, D3D11_BIND_SHADER_RESOURCE | D3D11_BIND_RENDER_TARGET);
    // A failure here is only logged and returned, unlike the failures of the views below.
    // Screen.Texture stays null, and MaskedDrawing then sends drawing to the real target.
    if (FAILED(D3D11Device_CreateTexture2D(&desc, nullptr, &screen.Texture))) {
        screen.Texture = nullptr;
        LogTextUtf16(L"マスク用スクリーンテクスチャの作成に失敗しました\n");
        return -1;
    }
    D3D11_SHADER_RESOURCE_VIEW_DESC view = {};
    view.Format = MASK_SCREEN_FORMAT;
    view.ViewDimension = D3D11_SRV_DIMENSION_TEXTURE2D;
    view.Texture2D.MipLevels = 1;
    if (FAILED(D3D11Device_CreateShaderResourceView(screen.Texture, &view, &screen.View)))
        ExitWithErrorUtf16(L"マスクスクリーンテクスチャ用シェーダーリソースビューの作成に失敗しました");
    D3D11_RENDER_TARGET_VIEW_DESC target = {};
    target.Format = MASK_SCREEN_FORMAT;
    target.ViewDimension = D3D11_RTV_DIMENSION_TEXTURE2D;
    if (FAILED(D3D11Device_CreateRenderTargetView(screen.Texture, &target, &screen.Target)))
        ExitWithErrorUtf16(L"マスクスクリーンテクスチャ用レンダーターゲットビューの作成に失敗しました");
    return 0;
}

// The target masked drawing lands on: the draw screen graph's face, else the main screen.
D3D11_MASK_TARGET RealTarget() {
    const DRAW_SETTINGS &s = CurrentDrawState.Settings;
    D3D11_MASK_TARGET real = {};
    GRAPH_RECORD *graph = GetGraphRecord(s.DrawScreen, 0);
    if (graph != nullptr && graph->Source != nullptr && graph->Source->TileCount > 0) {
        D3D11_TEXTURE_OBJECT *object = TileObject(&graph->Source->Tiles[0]);
        // A surface index outside 0 to 5 falls back to face 0, and so does a face that has no
        // target view of its own.
        int face = s.SurfaceIndexes[0] >= 0 && s.SurfaceIndexes[0] < 6 ? s.SurfaceIndexes[0] : 0;
        real.Texture = object->Texture;
        real.View = object->View;
        real.Target = object->TargetViews[face] != nullptr ? object->TargetViews[face]
                                                           : object->TargetViews[0];
        return real;
    }
    D3D11GetScreenTarget(&real.Texture, &real.Target, &real.View);
    return real;
}

// Both conditions are needed: masking can be switched on while the screen texture does not exist.
bool MaskedDrawing() {
    return CurrentDrawState.MaskActive && MaskSurfaces.Screen.Texture != nullptr;
}

}  // namespace

// The screen texture is moved, not released, because its picture is still to be copied. The image
// texture can go, since its bytes are uploaded again from memory. OldScreen is overwritten, so it
// must have been carried over or released beforehand.
int D3D11SetMaskSurfacesAside() {
    MaskSurfaces.OldScreen = MaskSurfaces.Screen;
    MaskSurfaces.Screen = D3D11_MASK_TARGET{};
    ReleaseInto(MaskSurfaces.ImageView, D3D11ShaderResourceView_Release);
    ReleaseInto(MaskSurfaces.ImageTexture, D3D11Texture2D_Release);
    return 0;
}

// Textures that still exist are kept whatever their size, so for a new size
// D3D11SetMaskSurfacesAside has to come first.
int D3D11CreateMaskSurfaces(int width, int height) {
    if (!D3D11IsDeviceValid()) return -1;
    MaskSurfaces.TextureWidth = PowerOfTwoAtLeast(width);
    MaskSurfaces.TextureHeight = PowerOfTwoAtLeast(height);
    if (MaskSurfaces.ImageTexture == nullptr) CreateImageTexture();
    if (MaskSurfaces.Screen.Texture == nullptr && CreateScreenTexture() != 0) return -1;
    return 0;
}

// Runs after the new surfaces exist. The old size is used for source and destination alike, so the
// picture keeps its scale and its place at the top left.
int D3D11CarryOverMaskSurfaces(int oldWidth, int oldHeight) {
    RECT rect = {0, 0, oldWidth, oldHeight};
    UploadMaskBytes(rect);
    D3D11_MASK_TARGET &old = MaskSurfaces.OldScreen;
    if (old.Texture == nullptr) return 0;
    const D3D11_MASK_TARGET &now = MaskSurfaces.Screen;
    D3D11StretchTexture(old.Texture, old.View, &rect, now.Texture, now.Target, &rect, 0, 0,
                        nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    // Slots still bound to the old texture are moved to the new one before the old one is
    // released; otherwise the cached state would go on naming a texture given back here.
    for (unsigned slot = 0; slot < (unsigned)RENDER_TARGET_SLOTS; ++slot)
        if (D3D11State.Targets[slot].Texture == old.Texture)
            D3D11SetRenderTarget(now.Texture, now.Target, slot);
    ReleaseTarget(old);
    return 0;
}

int D3D11UpdateMaskImage(const RECT *rect) {
    if (rect == nullptr) return 0;
    UploadMaskBytes(*rect);
    return 0;
}

// Copies what the real target shows in the rectangle into the screen texture, so that blended
// drawing mixes with the true background. The target is remembered in Real for D3D11EndMaskedDraw,
// which should get the same rectangle.
int D3D11BeginMaskedDraw(const RECT *rect) {
    if (!MaskedDrawing() || rect == nullptr) return 0;
    MaskSurfaces.Real = RealTarget();
    const D3D11_MASK_TARGET &real = MaskSurfaces.Real, &screen = MaskSurfaces.Screen;
    if (real.Texture == nullptr || real.View == nullptr) return 0;
    D3D11StretchTexture(real.Texture, real.View, rect, screen.Texture, screen.Target, rect, 0, 0,
                        nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    return 0;
}

int D3D11EndMaskedDraw(const RECT *rect) {
    if (!MaskedDrawing() || rect == nullptr) return 0;
    const D3D11_MASK_TARGET &real = MaskSurfaces.Real, &screen = MaskSurfaces.Screen;
    if (real.Texture == nullptr || real.Target == nullptr) return 0;
    // The second shader of the pair serves a reversed mask, so reversing needs no change to the
    // mask bytes.
    ID3D11PixelShader *shader = D3D11Shaders.Mask[IsMaskScreenReversed() ? 1 : 0];
    D3D11StretchTexture(screen.Texture, screen.View, rect, real.Texture, real.Target, rect, 0, 0,
                        nullptr, shader, MaskSurfaces.ImageTexture, MaskSurfaces.ImageView, rect,
                        nullptr);
    return 0;
}

// Real is cleared, not released, because its pointers belong to the graph or the screen.
int D3D11ReleaseMaskSurfaces() {
    ReleaseTarget(MaskSurfaces.Screen);
    ReleaseTarget(MaskSurfaces.OldScreen);
    ReleaseInto(MaskSurfaces.ImageView, D3D11ShaderResourceView_Release);
    ReleaseInto(MaskSurfaces.ImageTexture, D3D11Texture2D_Release);
    MaskSurfaces.Real = D3D11_MASK_TARGET{};
    return 0;
}

// Drawing goes into the mask screen texture while masking is active, else into the real target.
int D3D11ApplyMaskTarget() {
    if (!D3D11IsDeviceValid()) return 0;
    // Batched vertices and pending model drawing were meant for the target bound so far, so they
    // are sent before it changes.
    HwFlushVertexBatch(0);
    FlushPendingModelDraw();
    if (MaskedDrawing()) {
        D3D11SetRenderTarget(MaskSurfaces.Screen.Texture, MaskSurfaces.Screen.Target, 0);
    } else {
        D3D11_MASK_TARGET real = RealTarget();
        D3D11SetRenderTarget(real.Texture, real.Target, 0);
    }
    // The depth buffer and the draw area are applied again after the new target is bound.
    ApplyDrawTargetDepthBuffer();
    D3D11ApplyDrawArea();
    return 0;
}

// While masking is active, every choice of draw screen draws into the mask screen texture.
int D3D11MaskScreenTarget(ID3D11Texture2D **texture, ID3D11RenderTargetView **view) {
    if (!MaskedDrawing()) return 0;
    *texture = MaskSurfaces.Screen.Texture;
    *view = MaskSurfaces.Screen.Target;
    return 1;
}

}  // namespace Ruvio
