// Theora movies on Direct3D 9: a decoded 4:2:0 frame written into the decoder's YUV surface, which
// the device converts to RGB as it copies it into the movie's graph.
#include "RvGraphicsD3D9Internal.h"
#include "RvTheora.h"

namespace Ruvio {

namespace {

constexpr uint32_t FourCc(char a, char b, char c, char d) {
    return (uint32_t)(uint8_t)a | ((uint32_t)(uint8_t)b << 8) | ((uint32_t)(uint8_t)c << 16) |
           ((uint32_t)(uint8_t)d << 24);
}

const uint32_t FOURCC_YV12 = FourCc('Y', 'V', '1', '2');
const uint32_t FOURCC_YUY2 = FourCc('Y', 'U', 'Y', '2');
const uint32_t FOURCC_UYVY = FourCc('U', 'Y', 'V', 'Y');

struct FRAME_VIEW {
    const THEORA_FRAME *Frame;
    int Width, Height;  // even, within both the frame and the surface
    uint8_t Y(int x, int y) const { return Frame->YPlane[y * Frame->YPitch + x]; }
    uint8_t U(int x, int y) const { return Frame->UVPlane[(y / 2) * Frame->UVPitch + (x / 2) * 2]; }
    uint8_t V(int x, int y) const {
        return Frame->UVPlane[(y / 2) * Frame->UVPitch + (x / 2) * 2 + 1];
    }
};

// Planar: the Y rows, then the V plane and the U plane at half the pitch.
void WriteYv12(const FRAME_VIEW &f, uint8_t *bits, int pitch, int surfaceHeight) {
    for (int y = 0; y < f.Height; ++y)
        for (int x = 0; x < f.Width; ++x) bits[y * pitch + x] = f.Y(x, y);
    uint8_t *vPlane = bits + pitch * surfaceHeight;
    uint8_t *uPlane = vPlane + (pitch / 2) * (surfaceHeight / 2);
    for (int y = 0; y < f.Height / 2; ++y)
        for (int x = 0; x < f.Width / 2; ++x) {
            vPlane[y * (pitch / 2) + x] = f.V(x * 2, y * 2);
            uPlane[y * (pitch / 2) + x] = f.U(x * 2, y * 2);
        }
}

// Packed: each pair of pixels shares one U and V, in the order of the format.
void WritePacked(const FRAME_VIEW &f, uint8_t *bits, int pitch, int uyvy) {
    for (int y = 0; y < f.Height; ++y) {
        uint8_t *row = bits + y * pitch;
        for (int x = 0; x < f.Width; x += 2, row += 4) {
            uint8_t y0 = f.Y(x, y), y1 = f.Y(x + 1, y), u = f.U(x, y), v = f.V(x, y);
            if (uyvy) row[0] = u, row[1] = y0, row[2] = v, row[3] = y1;
            else row[0] = y0, row[1] = u, row[2] = y1, row[3] = v;
        }
    }
}

}  // namespace

int WinCopyFrameToTheoraSurface(THEORA_DECODER *decoder, const THEORA_FRAME *frame) {
    if (GRAPHICS_API != GRAPHICS_API_D3D9 || D3D9Api.Device == nullptr) return -1;
    if (frame->UVWidth * 2 != frame->YWidth || frame->UVHeight * 2 != frame->YHeight) return -1;
    uint32_t format = decoder->SurfaceFormat;
    if (format != FOURCC_YV12 && format != FOURCC_YUY2 && format != FOURCC_UYVY) return -1;
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (!decoder->SurfaceUsable || decoder->SurfaceLost) return -1;
        IDirect3DSurface9 *surface = static_cast<IDirect3DSurface9 *>(GetTheoraYuvSurface(decoder));
        if (surface == nullptr) return -1;
        D3DSURFACE_DESC desc;
        std::memset(&desc, 0, sizeof(desc));
        D3DLOCKED_RECT locked;
        if (FAILED(Direct3DSurface9_GetDesc(surface, &desc)) ||
            FAILED(Direct3DSurface9_LockRect(surface, &locked, nullptr, 0))) {
            ResetTheoraSurface(decoder, nullptr);
            continue;
        }
        FRAME_VIEW view = {frame, (int)desc.Width < frame->YWidth ? (int)desc.Width : frame->YWidth,
                           (int)desc.Height < frame->YHeight ? (int)desc.Height : frame->YHeight};
        view.Width &= ~1;
        view.Height &= ~1;
        uint8_t *bits = static_cast<uint8_t *>(locked.pBits);
        if (format == FOURCC_YV12) WriteYv12(view, bits, locked.Pitch, (int)desc.Height);
        else WritePacked(view, bits, locked.Pitch, format == FOURCC_UYVY);
        Direct3DSurface9_UnlockRect(surface);
        decoder->SurfaceUpToDate = 1;
        return 0;
    }
    return -1;
}

}  // namespace Ruvio
