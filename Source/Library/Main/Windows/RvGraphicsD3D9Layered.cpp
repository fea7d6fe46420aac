// Direct3D 9 backend: the present of a layered main window. The screen is drawn into the sub back
// buffer, with an alpha channel when the window takes per-pixel alpha, and each presented frame is
// read back and handed to the window layer instead of the swap chain.
#include "RvGraphicsD3D9Internal.h"

#include "RvModel.h"
#include "RvWindow.h"

namespace Ruvio {

namespace {

D3DFORMAT SurfaceFormat(IDirect3DSurface9 *surface) {
    D3DSURFACE_DESC desc = {};
    if (surface == nullptr || FAILED(Direct3DSurface9_GetDesc(surface, &desc))) return D3DFMT_UNKNOWN;
    return desc.Format;
}

// Makes the sub back buffer (again, when it has the wrong format), keeping the picture drawn so
// far; a draw screen that was the screen moves to it, any other stays as it was.
void RemakeSubBackBuffer() {
    IDirect3DSurface9 *old = D3D9Device.SubBackBuffer;
    IDirect3DTexture9 *oldTexture = D3D9Device.SubBackBufferTexture;
    IDirect3DSurface9 *target = D3D9State.RenderTargets[0];
    int onScreen = target == nullptr || target == old || target == D3D9Device.BackBuffer;
    D3D9Device.SubBackBuffer = nullptr;
    D3D9Device.SubBackBufferTexture = nullptr;
    if (D3D9CreateSubBackBuffer() != 0 || D3D9Device.SubBackBuffer == nullptr) {
        D3D9ReleaseObject(D3D9Device.SubBackBufferTexture);
        D3D9ReleaseObject(D3D9Device.SubBackBuffer);
        D3D9Device.SubBackBuffer = old;
        D3D9Device.SubBackBufferTexture = oldTexture;
    } else if (old != nullptr) {
        Direct3DDevice9_StretchRect(old, nullptr, D3D9Device.SubBackBuffer, nullptr, D3DTEXF_NONE);
        D3D9ReleaseObject(old);
        D3D9ReleaseObject(oldTexture);
    }
    int force = D3D9Draw.Force;
    D3D9Draw.Force = 1;
    D3D9SetRenderTarget(onScreen ? D3D9ScreenSurface() : target, 0);
    D3D9Draw.Force = force;
}

}  // namespace

D3DFORMAT D3D9SubBackBufferFormat() {
    if (WinIsLayeredWindow() && GetWinState()->layeredAlpha) return D3DFMT_A8R8G8B8;
    return D3D9Device.BackBufferFormat;
}

int D3D9PrepareLayeredScreen() {
    if (D3D9Api.Device == nullptr || !WinIsLayeredWindow()) return 0;
    if (D3D9Device.SubBackBuffer == nullptr ||
        SurfaceFormat(D3D9Device.SubBackBuffer) != D3D9SubBackBufferFormat())
        RemakeSubBackBuffer();
    return 0;
}

int D3D9PresentToLayeredWindow() {
    if (D3D9Api.Device == nullptr || CurrentDrawState.ScreenImageLocked) return -1;
    D3D9PrepareLayeredScreen();
    D3D9FlushVertexBatch(0);
    FlushPendingModelDraw();
    D3D9EndScene();
    if (!CurrentDrawState.NoVSync && !CurrentDrawState.RefreshInProgress) WinWaitVSync();
    RECT whole = {0, 0, CurrentDrawState.ScreenWidth, CurrentDrawState.ScreenHeight};
    IMAGE_BUFFER image = {};
    if (D3D9LockDrawScreen(&whole, &image, DRAW_SCREEN_BACK, nullptr, 0, 1, 0) != 0) return -1;
    int result = WinUpdateLayeredWindow(&image, nullptr);
    D3D9UnlockDrawScreen();
    return result;
}

}  // namespace Ruvio
