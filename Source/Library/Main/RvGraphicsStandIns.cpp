// Interim bodies of the calls whose modules are not in yet: the Direct3D backends, whose device
// creation fails so that graphics starts on the software path. The real bodies replace them.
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
int D3D9ApplyDrawArea() { return 0; }

// ============================================================ Direct3D backends: later entries
// Without a device: nothing is sent, no graph has a depth surface, no shader model is known.

int D3D9ApplyTextureTransform(int use, const MAT4_F *matrix, int stage) { return 0; }
int D3D9CheckDepthBufferGraph(int depthGraph, GRAPH_RECORD *graph) {
    return graph == nullptr ? 0 : -1;
}
int D3D9ReapplyBlendState() { return -1; }
int D3D9RestoreFogEnable() { return 0; }
int D3D9GetShaderModelVersion() { return 0; }
int D3D11SetWorldMatrix(const MAT4_F *world) { return -1; }
int D3D11ApplyTextureTransform(int use, const MAT4_F *matrix) { return 0; }
int D3D11ReapplyBlendState() { return -1; }
int D3D11SetFogEnable(int enable) { return 0; }
int D3D11GetFeatureLevel() { return 0; }

}  // namespace Ruvio
