// Direct3D 9 mask surfaces. The mask bytes live in the alpha of the mask image texture; masked
// drawing goes into the mask screen texture, which starts each draw as a copy of the real
// target's rectangle, and at the end of the draw the rectangle is drawn back onto the real target
// through an alpha test on the mask byte, so that only the pixels the mask lets through change.
#include "RvGraphicsD3D9Internal.h"

#include "RvLog.h"
#include "RvMask.h"
#include "RvModel.h"

namespace Ruvio {

namespace {

// The objects of the mask, their spares and the open draw. The Old fields hold the previous set
// between D3D9SetMaskSurfacesAside and D3D9CarryOverMaskSurfaces, so that new textures can be made
// while the old contents still exist.
struct D3D9_MASK_SURFACES {
    IDirect3DTexture9 *ImageTexture;
    IDirect3DTexture9 *ScreenTexture;
    IDirect3DSurface9 *ScreenSurface;
    IDirect3DTexture9 *OldImageTexture;
    IDirect3DTexture9 *OldScreenTexture;
    IDirect3DSurface9 *OldScreenSurface;
    // Size of the textures, not of the mask: both sides are rounded up to powers of two, and
    // DrawComposite divides pixel positions by them to get texture coordinates.
    int TextureWidth, TextureHeight;
    // The open masked draw: the mask screen surface drawn into and the real target.
    IDirect3DSurface9 *DrawSurface;
    IDirect3DSurface9 *RealTarget;
};

D3D9_MASK_SURFACES MaskSurfaces;

const D3DFORMAT MASK_IMAGE_FORMAT = D3DFMT_A8R8G8B8;
// Must describe the same layout as MASK_VERTEX, because DrawComposite hands the device those
// vertices under this code.
const DWORD MASK_VERTEX_FVF = 0x2C4;

// Doubles from 1 until the value is reached: 640 gives 1024, 512 stays 512, and 0 or less gives 1.
int PowerOfTwoAtLeast(int value) {
    int p = 1;
    while (p < value) p <<= 1;
    return p;
}

int Fail(const wchar_t *text) {
    LogText(text);
    return -1;
}

// Fills every row of a freshly made image texture with 0: no pixel masked yet.
int ClearImageTexture(IDirect3DTexture9 *texture) {
    // Reads the size from MaskSurfaces, so TextureWidth and TextureHeight must be set before the
    // call. Rows are stepped by the locked pitch, which may be wider than the 4 bytes per pixel
    // that are cleared.
    D3DLOCKED_RECT locked;
    if (FAILED(Direct3DTexture9_LockRectASync(texture, 0, &locked, nullptr, 0, 0))) return -1;
    int rowBytes = MaskSurfaces.TextureWidth * 4;
    for (int y = 0; y < MaskSurfaces.TextureHeight; ++y)
        std::memset(static_cast<uint8_t *>(locked.pBits) + y * locked.Pitch, 0, (size_t)rowBytes);
    Direct3DTexture9_UnlockRectASync(texture, 0, 0);
    return 0;
}

// The mask flag alone is not enough: without a mask screen surface, drawing goes straight to the
// real target.
int MaskingOn() { return CurrentDrawState.MaskActive && MaskSurfaces.ScreenSurface != nullptr; }

// An empty draw area leaves the viewport as it is.
void SetViewportToDrawArea() {
    const RECT &a = CurrentDrawState.Settings.DrawArea;
    if (a.right > a.left && a.bottom > a.top) D3D9SetViewportRect(a.left, a.top, a.right, a.bottom);
}

// Repoints the slots whose cached target is the given surface. The null check matters because a
// null surface would otherwise match the unused slots.
void RetargetSlots(IDirect3DSurface9 *from, IDirect3DSurface9 *to) {
    for (int slot = 0; slot < 8; ++slot)
        if (from != nullptr && D3D9State.RenderTargets[slot] == from) D3D9SetRenderTarget(to, slot);
}

// The blend of the composite: the mask screen's colour on stage 0, the mask byte as alpha on
// stage 1, and an alpha test that passes where the byte lets drawing through.
void SetCompositeBlend(int reverse) {
    D3D9_CUSTOM_BLEND_DESC d;
    std::memset(&d, 0, sizeof(d));
    d.AlphaTestEnable = 1;
    d.AlphaRef = 0;
    // With the reference at 0, a mask byte of 0 lets the pixel through and any other byte blocks
    // it; the reversed mask swaps the two. A freshly cleared image texture therefore blocks
    // nothing in the normal mode.
    d.AlphaFunc = reverse ? D3DCMP_NOTEQUAL : D3DCMP_EQUAL;
    d.TextureFactor = 0xFFFFFFFF;
    d.SrcBlend = d.DestBlend = d.BlendOp = -1;
    d.SrcBlendAlpha = d.DestBlendAlpha = d.BlendOpAlpha = -1;
    d.StageCount = 3;
    D3D9_CUSTOM_BLEND_STAGE *s = d.Stages;
    s[0] = {(intptr_t)MaskSurfaces.ScreenTexture, 0, -1, D3DTA_CURRENT, -1, D3DTOP_SELECTARG1,
            D3DTA_TEXTURE, -1, D3DTOP_SELECTARG1};
    s[1] = {(intptr_t)MaskSurfaces.ImageTexture, 1, -1, D3DTA_TEXTURE, -1, D3DTOP_SELECTARG1,
            D3DTA_CURRENT, -1, D3DTOP_SELECTARG1};
    // A disabled stage ends the texture stage chain after the two in use.
    s[2] = {0, 0, -1, D3DTA_TEXTURE, 0, D3DTOP_DISABLE, D3DTA_TEXTURE, 0, D3DTOP_DISABLE};
    D3D9SetCustomBlend(&d, 0, 0, 0);
}

struct MASK_VERTEX {
    float X, Y, Z, Rhw;
    uint32_t Diffuse, Specular;
    float U0, V0, U1, V1;
};

void DrawComposite(const RECT &r) {
    float tw = (float)MaskSurfaces.TextureWidth, th = (float)MaskSurfaces.TextureHeight;
    MASK_VERTEX v[4];
    const int xs[4] = {r.left, r.right, r.left, r.right}, ys[4] = {r.top, r.top, r.bottom, r.bottom};
    for (int i = 0; i < 4; ++i) {
        float u = xs[i] / tw, t = ys[i] / th;
        // Direct3D 9 puts pixel centres at whole coordinates and texel centres at halves, hence
        // the shift by half a pixel. At x = 100 in a 1024 wide texture, the vertex lies at 99.5
        // with u = 100/1024, so pixel 100 samples 100.5/1024, the middle of texel 100. Without the
        // shift the copy could blur or slip by a texel.
        v[i] = {xs[i] - 0.5f, ys[i] - 0.5f, 0.0f, 1.0f, 0xFFFFFFFF, 0, u, t, u, t};
    }
    D3D9SetFVF(MASK_VERTEX_FVF);
    Direct3DDevice9_DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof(MASK_VERTEX));
}

}  // namespace

// Makes just the objects that are still null, so a call after a partial failure goes on where the
// last one stopped. For a new size the current set must first go through D3D9SetMaskSurfacesAside,
// since existing textures are kept while the stored size is overwritten.
int D3D9CreateMaskSurfaces(int width, int height) {
    if (D3D9Api.Device == nullptr) return -1;
    D3DFORMAT screenFormat = D3D9Device.BackBufferFormat;
    if (screenFormat == D3DFMT_UNKNOWN)
        return Fail(L"マスク描画用カラーバッファで使用できるテクスチャフォーマットがありませんでした\n");
    MaskSurfaces.TextureWidth = PowerOfTwoAtLeast(width);
    MaskSurfaces.TextureHeight = PowerOfTwoAtLeast(height);
    UINT w = (UINT)MaskSurfaces.TextureWidth, h = (UINT)MaskSurfaces.TextureHeight;
    if (MaskSurfaces.ImageTexture == nullptr) {
        // The dynamic usage is what allows a texture in the default pool to be locked, which the
        // clearing and D3D9UpdateMaskImage rely on.
        if (FAILED(Direct3DDevice9_CreateTexture(w, h, 1, D3DUSAGE_DYNAMIC, MASK_IMAGE_FORMAT,
                                                 D3DPOOL_DEFAULT, &MaskSurfaces.ImageTexture))) {
            MaskSurfaces.ImageTexture = nullptr;
            return Fail(L"マスク用イメージテクスチャの作成に失敗しました\n");
        }
        ClearImageTexture(MaskSurfaces.ImageTexture);
    }
    if (MaskSurfaces.ScreenTexture == nullptr &&
        FAILED(Direct3DDevice9_CreateTexture(w, h, 1, D3DUSAGE_RENDERTARGET, screenFormat,
                                             D3DPOOL_DEFAULT, &MaskSurfaces.ScreenTexture))) {
        MaskSurfaces.ScreenTexture = nullptr;
        return Fail(L"マスク用スクリーンテクスチャの作成に失敗しました\n");
    }
    if (MaskSurfaces.ScreenSurface == nullptr &&
        FAILED(Direct3DTexture9_GetSurfaceLevel(MaskSurfaces.ScreenTexture, 0,
                                               &MaskSurfaces.ScreenSurface))) {
        MaskSurfaces.ScreenSurface = nullptr;
        return Fail(L"マスク用スクリーンテクスチャの作成に失敗しました\n");
    }
    return 0;
}

// Moves the current set to the Old fields without releasing it. The Old fields are overwritten, so
// an earlier set must already have been carried over.
int D3D9SetMaskSurfacesAside() {
    MaskSurfaces.OldImageTexture = MaskSurfaces.ImageTexture;
    MaskSurfaces.OldScreenTexture = MaskSurfaces.ScreenTexture;
    MaskSurfaces.OldScreenSurface = MaskSurfaces.ScreenSurface;
    MaskSurfaces.ImageTexture = nullptr;
    MaskSurfaces.ScreenTexture = nullptr;
    MaskSurfaces.ScreenSurface = nullptr;
    return 0;
}

int D3D9CarryOverMaskSurfaces(int oldWidth, int oldHeight) {
    RECT rect = {0, 0, oldWidth, oldHeight};
    // The new image texture is refilled from the mask bytes in system memory, so the old image
    // texture need not be read. The mask screen has no such copy and is transferred on the device
    // below.
    D3D9UpdateMaskImage(&rect);
    D3D9ForgetTexture(MaskSurfaces.OldImageTexture);
    D3D9ReleaseObject(MaskSurfaces.OldImageTexture);
    if (MaskSurfaces.OldScreenSurface != nullptr && MaskSurfaces.ScreenSurface != nullptr) {
        D3D9FlushBeforeStateChange();
        D3D9EndScene();
        Direct3DDevice9_StretchRect(MaskSurfaces.OldScreenSurface, &rect, MaskSurfaces.ScreenSurface,
                                    &rect, D3DTEXF_NONE);
        // Slots still bound to the old surface move to the new one before the old one is released.
        RetargetSlots(MaskSurfaces.OldScreenSurface, MaskSurfaces.ScreenSurface);
    }
    D3D9ForgetTexture(MaskSurfaces.OldScreenTexture);
    D3D9ReleaseObject(MaskSurfaces.OldScreenSurface);
    D3D9ReleaseObject(MaskSurfaces.OldScreenTexture);
    return 0;
}

int D3D9UpdateMaskImage(const RECT *area) {
    int pitch = 0, width = 0, height = 0;
    const uint8_t *bytes = GetMaskScreenBytes(&pitch, &width, &height);
    if (area == nullptr || bytes == nullptr || MaskSurfaces.ImageTexture == nullptr) return 0;
    RECT rect = *area;
    // Clipped to the draw area and then to the mask's own size, so that neither the lock nor the
    // read of the mask bytes leaves its bounds. An empty rest is no error.
    ClipRect(&rect, &CurrentDrawState.Settings.DrawArea);
    RECT inside = {0, 0, width, height};
    ClipRect(&rect, &inside);
    if (rect.right <= rect.left || rect.bottom <= rect.top) return 0;
    // Draws already batched must go out with the mask as it was before this update.
    D3D9FlushBeforeStateChange();
    D3DLOCKED_RECT locked;
    if (FAILED(Direct3DTexture9_LockRectASync(MaskSurfaces.ImageTexture, 0, &locked, &rect, 0, 0)))
        return 0;
    for (int y = rect.top; y < rect.bottom; ++y) {
        uint8_t *row = static_cast<uint8_t *>(locked.pBits) + (y - rect.top) * locked.Pitch;
        // The locked pointer stands at the corner of the locked rectangle, while the mask bytes
        // are indexed from the screen's origin. Alpha is byte 3 of an A8R8G8B8 pixel in memory:
        // for x = rect.left + 2 the byte at 2 * 4 + 3 = 11 is written. The colour bytes stay
        // untouched.
        for (int x = rect.left; x < rect.right; ++x) row[(x - rect.left) * 4 + 3] = bytes[y * pitch + x];
    }
    Direct3DTexture9_UnlockRectASync(MaskSurfaces.ImageTexture, 0, 0);
    return 0;
}

// Opens a masked draw without binding a target: the mask screen is bound by D3D9ApplyMaskTarget or
// D3D9SelectDrawScreen. An empty rectangle skips the copy but still records the two surfaces for
// D3D9EndMaskedDraw.
int D3D9BeginMaskedDraw(const RECT *rect) {
    if (!MaskingOn() || rect == nullptr) return 0;
    D3D9FlushBeforeStateChange();
    D3D9EndScene();
    MaskSurfaces.DrawSurface = MaskSurfaces.ScreenSurface;
    MaskSurfaces.RealTarget = D3D9DrawScreenSurface();
    if (rect->right > rect->left && rect->bottom > rect->top)
        Direct3DDevice9_StretchRect(MaskSurfaces.RealTarget, rect, MaskSurfaces.DrawSurface, rect,
                                    D3DTEXF_NONE);
    return 0;
}

int D3D9EndMaskedDraw(const RECT *rect) {
    if (!MaskingOn() || rect == nullptr || MaskSurfaces.RealTarget == nullptr) return 0;
    // The mask screen has to stop being the render target before the composite can sample its
    // texture.
    D3D9SetRenderTarget(MaskSurfaces.RealTarget, 0);
    D3D9BeginScene();
    int zEnable = D3D9State.ZEnable;
    D3D9SetZEnable(0);
    D3D9ClearVertexShader(0);
    D3D9ClearPixelShader(0);
    D3D9SetVertexBuffer(nullptr, 0);
    D3D9SetIndexBuffer(nullptr);
    // Direct3D resets the viewport to the whole surface when render target 0 changes, so the draw
    // area is set again here and after the switch back.
    SetViewportToDrawArea();
    SetCompositeBlend(IsMaskScreenReversed());
    DrawComposite(*rect);
    D3D9EndScene();
    D3D9BeginScene();
    D3D9SetZEnable(zEnable);
    // Drawing goes on in the mask screen, ready for the next masked draw.
    D3D9SetRenderTarget(MaskSurfaces.DrawSurface, 0);
    SetViewportToDrawArea();
    return 0;
}

int D3D9ApplyMaskTarget() {
    if (D3D9Api.Device == nullptr) return 0;
    // Pending vertices and model draws belong to the old target and must be sent before it
    // changes.
    D3D9FlushVertexBatch(0);
    FlushPendingModelDraw();
    D3D9SetRenderTarget(MaskingOn() ? MaskSurfaces.ScreenSurface : D3D9DrawScreenSurface(), 0);
    ApplyDrawTargetDepthBuffer();
    SetViewportToDrawArea();
    return 0;
}

int D3D9ReleaseMaskSurfaces() {
    D3D9ForgetTexture(MaskSurfaces.ImageTexture);
    D3D9ForgetTexture(MaskSurfaces.ScreenTexture);
    if (MaskSurfaces.ScreenSurface != nullptr && D3D9Api.Device != nullptr) {
        // Slot 0 cannot be empty in Direct3D 9, so it falls back to the real draw screen; the
        // other slots that hold the surface are then emptied. Both happen before the surface is
        // released.
        if (D3D9State.RenderTargets[0] == MaskSurfaces.ScreenSurface)
            D3D9SetRenderTarget(D3D9DrawScreenSurface(), 0);
        RetargetSlots(MaskSurfaces.ScreenSurface, nullptr);
    }
    D3D9ReleaseObject(MaskSurfaces.ImageTexture);
    D3D9ReleaseObject(MaskSurfaces.ScreenSurface);
    D3D9ReleaseObject(MaskSurfaces.ScreenTexture);
    MaskSurfaces.DrawSurface = nullptr;
    MaskSurfaces.RealTarget = nullptr;
    return 0;
}

IDirect3DSurface9 *D3D9MaskDrawSurface() { return MaskingOn() ? MaskSurfaces.ScreenSurface : nullptr; }

// Reports the power-of-two texture size, for example 1024 by 512 for a 640 by 480 mask. Either
// size pointer may be null.
IDirect3DTexture9 *D3D9GetMaskTexture(int screen, int *width, int *height) {
    if (width != nullptr) *width = MaskSurfaces.TextureWidth;
    if (height != nullptr) *height = MaskSurfaces.TextureHeight;
    return screen ? MaskSurfaces.ScreenTexture : MaskSurfaces.ImageTexture;
}

}  // namespace Ruvio
