// Interim bodies of the calls whose modules are not in yet: the stretched, rotated and shape
// drawing of the software rasterizer (simple nearest-pixel forms) and the Direct3D backends, whose
// device creation fails so that graphics starts on the software path. The real bodies replace them.
#include "RvBaseImage.h"
#include "RvChar.h"
#include "RvGraphics.h"
#include "RvGraphicsD3D11.h"
#include "RvGraphicsD3D9.h"
#include "RvHandle.h"
#include "RvLog.h"
#include "RvMath.h"
#include "RvMemImg.h"
#include "RvMemImgBridge.h"
#include "RvMemory.h"
#include "RvSystemWin.h"
#include "RvWindow.h"

#include <png.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <mutex>
#include <vector>

namespace Ruvio {

// ============================================================ software bridge

namespace {

uint32_t ReadArgb(const MEMIMG *img, int x, int y) {
    const COLOR_FORMAT *f = img->Store->Format;
    const uint8_t *row = img->Pixels + y * img->Store->Pitch;
    if (f->BytesPerPixel == 4 && f->RedMask == 0xFF0000 && f->GreenMask == 0xFF00) {
        uint32_t v = reinterpret_cast<const uint32_t *>(row)[x];
        return f->AlphaWidth != 0 ? v : (v | 0xFF000000u);
    }
    uint32_t v = f->BytesPerPixel == 4 ? reinterpret_cast<const uint32_t *>(row)[x]
                                       : reinterpret_cast<const uint16_t *>(row)[x];
    IMAGE_BUFFER one;
    std::memset(&one, 0, sizeof(one));
    one.Format = *f;
    one.Width = one.Height = 1;
    one.Pitch = 4;
    one.Pixels = &v;
    uint32_t argb = GetImageBufferPixelArgb(&one, 0, 0);
    if (f->AlphaWidth == 0) argb |= 0xFF000000u;
    return argb;
}

void WritePixel(MEMIMG *img, int x, int y, uint32_t argb) {
    const COLOR_FORMAT *f = img->Store->Format;
    if (f->BytesPerPixel == 4 && f->RedMask == 0xFF0000 && f->GreenMask == 0xFF00) {
        uint32_t alpha = f->AlphaWidth != 0 ? (argb & 0xFF000000u) : f->SpareMask;
        reinterpret_cast<uint32_t *>(img->Pixels + y * img->Store->Pitch)[x] = (argb & 0xFFFFFF) | alpha;
        return;
    }
    uint32_t v = PackColorFormatPixel(f, (argb >> 16) & 0xFF, (argb >> 8) & 0xFF, argb & 0xFF, argb >> 24);
    uint8_t *row = img->Pixels + y * img->Store->Pitch;
    if (f->BytesPerPixel == 4) reinterpret_cast<uint32_t *>(row)[x] = v;
    else reinterpret_cast<uint16_t *>(row)[x] = (uint16_t)v;
}

uint32_t RawPixel(const MEMIMG *img, int x, int y) {
    const uint8_t *row = img->Pixels + y * img->Store->Pitch;
    return img->Store->Format->BytesPerPixel == 4 ? reinterpret_cast<const uint32_t *>(row)[x]
                                                  : reinterpret_cast<const uint16_t *>(row)[x];
}

// Plots one source pixel onto the target with transparency, blend mode and bright.
void PlotSource(MEMIMG *dst, int x, int y, const MEMIMG *src, int sx, int sy, int trans) {
    const RECT &a = MemImgDrawState.DrawArea;
    if (x < a.left || x >= a.right || y < a.top || y >= a.bottom) return;
    if (x < 0 || y < 0 || x >= dst->Width || y >= dst->Height) return;
    if (trans && !src->Store->HasAlpha && RawPixel(src, sx, sy) == src->Store->TransColor) return;
    uint32_t s = ReadArgb(src, sx, sy);
    int bright = MemImgDrawState.DrawBright;
    int opaque = (!src->Store->HasAlpha || !trans || (s >> 24) == 255) &&
                 MemImgDrawState.BlendMode == BLEND_MODE_NONE && (bright & 0xFFFFFF) == 0xFFFFFF;
    if (opaque) {
        WritePixel(dst, x, y, s | 0xFF000000u);
        return;
    }
    if (src->Store->HasAlpha && trans && (s >> 24) == 0 && MemImgDrawState.BlendMode == BLEND_MODE_NONE)
        return;
    int sr = ((s >> 16) & 0xFF) * ((bright >> 16) & 0xFF) / 255;
    int sg = ((s >> 8) & 0xFF) * ((bright >> 8) & 0xFF) / 255;
    int sb = (s & 0xFF) * (bright & 0xFF) / 255;
    int alpha = src->Store->HasAlpha && trans ? (int)(s >> 24) : 255;
    if (MemImgDrawState.BlendMode == BLEND_MODE_ALPHA) alpha = alpha * MemImgDrawState.BlendParam / 255;
    uint32_t d = ReadArgb(dst, x, y);
    int dr = (d >> 16) & 0xFF, dg = (d >> 8) & 0xFF, db = d & 0xFF;
    int r = dr + (sr - dr) * alpha / 255, g = dg + (sg - dg) * alpha / 255, b = db + (sb - db) * alpha / 255;
    WritePixel(dst, x, y, 0xFF000000u | (r << 16) | (g << 8) | b);
}

MEMIMG *Target() { return GetSoftDrawTarget(); }

}  // namespace


int SoftDrawGraphStretched(int x1, int y1, int x2, int y2, const MEMIMG *src, int trans) {
    MEMIMG *dst = Target();
    if (dst == nullptr || !IsMemImgValid(src) || x1 == x2 || y1 == y2) return 0;
    int left = x1 < x2 ? x1 : x2, right = x1 < x2 ? x2 : x1;
    int top = y1 < y2 ? y1 : y2, bottom = y1 < y2 ? y2 : y1;
    for (int y = top; y < bottom; ++y)
        for (int x = left; x < right; ++x) {
            int sx = (x - left) * src->Width / (right - left);
            int sy = (y - top) * src->Height / (bottom - top);
            if (x2 < x1) sx = src->Width - 1 - sx;
            if (y2 < y1) sy = src->Height - 1 - sy;
            PlotSource(dst, x, y, src, sx, sy, trans);
        }
    return 0;
}

int SoftDrawGraphRotated(float x, float y, double scale, double angle, const MEMIMG *src,
                         int trans, int turn) {
    MEMIMG *dst = Target();
    if (dst == nullptr || !IsMemImgValid(src) || scale <= 0) return 0;
    int cx = (int)x, cy = (int)y;
    double c = std::cos(angle), s = std::sin(angle);
    int reach = (int)((src->Width + src->Height) * scale) + 2;
    for (int dy = -reach; dy <= reach; ++dy)
        for (int dx = -reach; dx <= reach; ++dx) {
            double u = (dx * c + dy * s) / scale, v = (-dx * s + dy * c) / scale;
            int sx = (int)std::floor(u + src->Width / 2), sy = (int)std::floor(v + src->Height / 2);
            if (sx < 0 || sy < 0 || sx >= src->Width || sy >= src->Height) continue;
            if (turn) sx = src->Width - 1 - sx;
            PlotSource(dst, cx + dx, cy + dy, src, sx, sy, trans);
        }
    return 0;
}

int SoftDrawGraphQuadF(float, float, float, float, float, float, float, float, const MEMIMG *,
                       int) {
    return 0;
}

int SoftDrawFilledRectangle(int x1, int y1, int x2, int y2, unsigned colour) {
    MEMIMG *dst = Target();
    if (dst == nullptr) return 0;
    RECT r = {x1, y1, x2, y2};
    ClipRect(&r, &MemImgDrawState.DrawArea);
    FillMemImgRect(dst, &r, colour);
    return 0;
}

int SoftDrawRectangleOutline(int, int, int, int, unsigned) { return 0; }
int SoftDrawCircleShape(int, int, int, unsigned, int) { return 0; }
int SoftDrawThickCircle(int, int, int, unsigned, int) { return 0; }

// ============================================================ Direct3D backends

int D3D11InitGraphicsDevice() {
    LogText(L"Direct3D 11 のデバイスはまだ使えません\n");
    return -1;
}

int D3D9InitGraphicsDevice() {
    LogText(L"Direct3D 9 のデバイスはまだ使えません\n");
    return -1;
}

int D3D9InitDefaultDrawState() { return 0; }
int D3D9FinishDeviceSetup() { return 0; }
int D3D9IsDeviceValid() { return 0; }
int D3D9ReleaseDeviceResources() { return 0; }
int D3D9PrepareSubBackBuffer() { return 0; }
int D3D9ReleaseStagingPools() { return 0; }
int D3D9CheckDxtConversion(const GRAPH_SOURCE *source, int imageKind, int *needsConversion,
    int alphaKind, int *alphaNeedsConversion) { return 0; }
int D3D9CreateGraphTextures(GRAPH_SOURCE *source, int async) { return 0; }
int D3D9ReleaseGraphTextures(GRAPH_SOURCE *source) { return 0; }
int D3D9TransferImageToGraph(const RECT *srcRect, int destX, int destY, int graph,
    const IMAGE_BUFFER *image, const IMAGE_BUFFER *alpha, int formatFlag, int useTransColor,
    int flag, int async) { return 0; }
int D3D9FillGraphWithColor(GRAPH_RECORD *graph, int r, int g, int b, int a, int async) { return 0; }
int D3D9ClearScreen(const RECT *rect) { return 0; }
int D3D9DrawGraphAt(int x, int y, float xf, float yf, GRAPH_RECORD *graph, GRAPH_RECORD *blend,
    int trans, int intCoords) { return 0; }
int D3D9DrawGraphStretched(int x1, int y1, int x2, int y2, float x1f, float y1f, float x2f,
    float y2f, GRAPH_RECORD *graph, GRAPH_RECORD *blend, int trans, int intCoords) { return 0; }
int D3D9DrawGraphRotated(int x, int y, float xf, float yf, double scale, double angle,
    GRAPH_RECORD *graph, GRAPH_RECORD *blend, int trans, int turn, int intCoords) { return 0; }
int D3D9DrawGraphQuadF(float x1, float y1, float x2, float y2, float x3, float y3, float x4,
    float y4, GRAPH_RECORD *graph, GRAPH_RECORD *blend, int trans, int flag) { return 0; }
int D3D9DrawGraphQuads(const QUAD_DRAW_PARAMS *quads, GRAPH_RECORD *graph,
    GRAPH_RECORD *blend) { return 0; }
int D3D9DrawFilledRectangle(int x1, int y1, int x2, int y2, unsigned colour) { return 0; }
int D3D9DrawRectangleOutline(int x1, int y1, int x2, int y2, unsigned colour) { return 0; }
int D3D9DrawCircleShape(int x, int y, int r, unsigned colour, int fill) { return 0; }
int D3D9ReadScreenPixel(int x, int y) { return 0; }
int D3D9LockDrawScreen(const RECT *rect, IMAGE_BUFFER *out, int screen, GRAPH_RECORD *graph,
    int surface, int option, int targetIndex) { return 0; }
int D3D9UnlockDrawScreen() { return 0; }
int D3D9ApplyDrawSampleMode(int mode) { return 0; }
int D3D9SelectBlendGraph(GRAPH_RECORD *graph, int blendType, const int *params) { return 0; }
int D3D9SelectDrawScreen(int screen, int previousSurface, GRAPH_RECORD *graph,
    GRAPH_RECORD *previous, void *shadowMap) { return 0; }
int D3D9BindRenderTarget(int slot, int graph, int surface) { return 0; }
int D3D9BindDrawTargetDepthBuffer() { return 0; }
int D3D9ApplyFogEnable(int enable) { return 0; }
int D3D9ApplyFogMode(int mode) { return 0; }
int D3D9ApplyFogColor(unsigned colour) { return 0; }
int D3D9ApplyFogRange(float start, float end) { return 0; }
int D3D9ApplyWorldMatrix(const MAT4_F *world) { return 0; }
int D3D9ApplyViewMatrix(const MAT4_F *view) { return 0; }
int D3D9ApplyProjectionMatrix(const MAT4_F *projection) { return 0; }
int D3D9ApplyLightingEnable(int enable) { return 0; }
int D3D9ApplyLightEnable(int slot, int enable) { return 0; }
int D3D9ApplyLightParams(int slot, const LIGHT_PARAMS *params) { return 0; }
int D3D9RebuildDevice(int changeMode, int width, int height, int colorBits,
    int refreshRate) { return 0; }
int D3D9TerminateGraphicsDevice() { return 0; }
int D3D9PresentScreen() { return 0; }
int D3D9FlushVertexBatch(int async) { return 0; }
int D3D9DrawVertexArray2D(SCREEN_VERTEX_TEX *vertices, int count, int primitiveType,
    GRAPH_RECORD *graph, int trans, int reserved1, int reserved2, int reserved3) { return 0; }
int D3D9DrawThickCircle(int x, int y, int r, unsigned colour, int thickness) { return 0; }
int D3D9UpdateFrontScreenTimer(int screen) { return 0; }
int D3D9SetDialogBoxMode(int enable) { return 0; }
int D3D9ReleaseIdlePoolTextures() { return 0; }
int D3D9ReleaseIdlePoolSurfaces() { return 0; }
int D3D9SetDrawColor(uint32_t argb) { return 0; }
int D3D11InitDefaultDrawState() { return 0; }
int D3D11FinishDeviceSetup() { return 0; }
int D3D11IsDeviceValid() { return 0; }
int D3D11ReleaseDeviceResources() { return 0; }
int D3D11PrepareSubBackBuffer() { return 0; }
int D3D11CheckDxtConversion(const GRAPH_SOURCE *source, int imageKind, int *needsConversion,
    int alphaKind, int *alphaNeedsConversion) { return 0; }
int D3D11CreateGraphTextures(GRAPH_SOURCE *source, int async) { return 0; }
int D3D11ReleaseGraphTextures(GRAPH_SOURCE *source) { return 0; }
int D3D11TransferImageToGraph(const RECT *srcRect, int destX, int destY, int graph,
    const IMAGE_BUFFER *image, const IMAGE_BUFFER *alpha, int formatFlag, int useTransColor,
    int flag, int async) { return 0; }
int D3D11FillGraphWithColor(GRAPH_RECORD *graph, int r, int g, int b, int a,
    int async) { return 0; }
int D3D11ClearScreen(const RECT *rect) { return 0; }
int D3D11DrawGraphAt(int x, int y, float xf, float yf, GRAPH_RECORD *graph, GRAPH_RECORD *blend,
    int trans, int intCoords) { return 0; }
int D3D11DrawGraphStretched(int x1, int y1, int x2, int y2, float x1f, float y1f, float x2f,
    float y2f, GRAPH_RECORD *graph, GRAPH_RECORD *blend, int trans, int intCoords) { return 0; }
int D3D11DrawGraphRotated(int x, int y, float xf, float yf, double scale, double angle,
    GRAPH_RECORD *graph, GRAPH_RECORD *blend, int trans, int turn, int intCoords) { return 0; }
int D3D11DrawGraphQuadF(float x1, float y1, float x2, float y2, float x3, float y3, float x4,
    float y4, GRAPH_RECORD *graph, GRAPH_RECORD *blend, int trans, int flag) { return 0; }
int D3D11DrawGraphQuads(const QUAD_DRAW_PARAMS *quads, GRAPH_RECORD *graph,
    GRAPH_RECORD *blend) { return 0; }
int D3D11DrawFilledRectangle(int x1, int y1, int x2, int y2, unsigned colour) { return 0; }
int D3D11DrawRectangleOutline(int x1, int y1, int x2, int y2, unsigned colour) { return 0; }
int D3D11DrawCircleShape(int x, int y, int r, unsigned colour, int fill) { return 0; }
int D3D11ReadScreenPixel(int x, int y) { return 0; }
int D3D11LockDrawScreen(const RECT *rect, IMAGE_BUFFER *out, int screen, GRAPH_RECORD *graph,
    int surface, int option, int targetIndex) { return 0; }
int D3D11UnlockDrawScreen() { return 0; }
int D3D11ApplyDrawSampleMode(int mode) { return 0; }
int D3D11SelectBlendGraph(GRAPH_RECORD *graph, int blendType, const int *params) { return 0; }
int D3D11SelectDrawScreen(int screen, int previousSurface, GRAPH_RECORD *graph,
    GRAPH_RECORD *previous, void *shadowMap) { return 0; }
int D3D11BindRenderTarget(int slot, int graph, int surface) { return 0; }
int D3D11BindDrawTargetDepthBuffer() { return 0; }
int D3D11ApplyFogEnable(int enable) { return 0; }
int D3D11ApplyFogMode(int mode) { return 0; }
int D3D11ApplyFogColor(unsigned colour) { return 0; }
int D3D11ApplyFogRange(float start, float end) { return 0; }
int D3D11ApplyWorldMatrix(const MAT4_F *world) { return 0; }
int D3D11ApplyViewMatrix(const MAT4_F *view) { return 0; }
int D3D11ApplyProjectionMatrix(const MAT4_F *projection) { return 0; }
int D3D11ApplyLightingEnable(int enable) { return 0; }
int D3D11ApplyLightEnable(int slot, int enable) { return 0; }
int D3D11ApplyLightParams(int slot, const LIGHT_PARAMS *params) { return 0; }
int D3D11RebuildDevice(int changeMode, int width, int height, int colorBits,
    int refreshRate) { return 0; }
int D3D11TerminateGraphicsDevice() { return 0; }
int D3D11PresentScreen() { return 0; }
int D3D11FlushVertexBatch(int flags, int async) { return 0; }
int D3D11DrawVertexArray2D(SCREEN_VERTEX_TEX *vertices, int count, int primitiveType,
    GRAPH_RECORD *graph, int trans, int reserved1, int reserved2, int reserved3) { return 0; }
int D3D11DrawThickCircle(int x, int y, int r, unsigned colour, int thickness) { return 0; }
int D3D11UpdateFrontScreenTimer(int screen) { return 0; }
int D3D11UpdateDrawColor() { return 0; }
int D3D9ApplyDrawArea() { return 0; }
int D3D11ApplyDrawArea() { return 0; }

// ============================================================ movies

// Movie frames into graphs come with the movie module; until then a movie graph keeps its fill.
int MovieFrameToGraph(MOVIE_RECORD *, int) { return 0; }

}  // namespace Ruvio
