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
    if (D3D9BackendEnabled) return D3D9StartGraphicsDevice();
    LogText(L"Direct3D 9 のデバイスはまだ使えません\n");
    return -1;
}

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
int D3D11ApplyDrawArea() { return 0; }

}  // namespace Ruvio
