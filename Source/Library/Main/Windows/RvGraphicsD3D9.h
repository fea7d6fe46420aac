// Direct3D 9 backend: the entry points the hardware dispatch layer calls.
#pragma once

#include "RvGraphics.h"

namespace Ruvio {

int D3D9InitDefaultDrawState();
int D3D9ApplyDrawArea();
int D3D9FinishDeviceSetup();
// Nonzero while the backend holds a device pointer. The driver is not asked, so a lost device
// still answers as valid until its pointer is released.
int D3D9IsDeviceValid();
int D3D9ReleaseDeviceResources();
int D3D9PrepareSubBackBuffer();
int D3D9ReleaseStagingPools();
// The two answers come back through needsConversion and alphaNeedsConversion, the only pointers
// here that can be written through, which leaves the return value free for a status.
int D3D9CheckDxtConversion(const GRAPH_SOURCE *source, int imageKind, int *needsConversion,
    int alphaKind, int *alphaNeedsConversion);
int D3D9CreateGraphTextures(GRAPH_SOURCE *source, int async);
int D3D9ReleaseGraphTextures(GRAPH_SOURCE *source);
int D3D9TransferImageToGraph(const RECT *srcRect, int destX, int destY, int graph,
    const IMAGE_BUFFER *image, const IMAGE_BUFFER *alpha, int formatFlag, int useTransColor,
    int flag, int async);
int D3D9FillGraphWithColor(GRAPH_RECORD *graph, int r, int g, int b, int a, int async);
int D3D9ClearScreen(const RECT *rect);
// The position travels twice, once as integers and once as floats, with intCoords beside them.
// Callers have to fill both forms in the order shown, because the compiler converts silently
// between int and float and will not catch a swap.
int D3D9DrawGraphAt(int x, int y, float xf, float yf, GRAPH_RECORD *graph, GRAPH_RECORD *blend,
    int trans, int intCoords);
int D3D9DrawGraphStretched(int x1, int y1, int x2, int y2, float x1f, float y1f, float x2f,
    float y2f, GRAPH_RECORD *graph, GRAPH_RECORD *blend, int trans, int intCoords);
int D3D9DrawGraphRotated(int x, int y, float xf, float yf, double scale, double angle,
    GRAPH_RECORD *graph, GRAPH_RECORD *blend, int trans, int turn, int intCoords);
int D3D9DrawGraphQuadF(float x1, float y1, float x2, float y2, float x3, float y3, float x4,
    float y4, GRAPH_RECORD *graph, GRAPH_RECORD *blend, int trans, int flag);
int D3D9DrawGraphQuadI(int x1, int y1, int x2, int y2, int x3, int y3, int x4, int y4,
    GRAPH_RECORD *graph, GRAPH_RECORD *blend, int trans, int flag);
int D3D9DrawGraphQuads(const QUAD_DRAW_PARAMS *quads, GRAPH_RECORD *graph, GRAPH_RECORD *blend);
int D3D9DrawFilledRectangle(int x1, int y1, int x2, int y2, unsigned colour);
int D3D9DrawRectangleOutline(int x1, int y1, int x2, int y2, unsigned colour);
int D3D9DrawCircleShape(int x, int y, int r, unsigned colour, int fill);
int D3D9ReadScreenPixel(int x, int y);
int D3D9LockDrawScreen(const RECT *rect, IMAGE_BUFFER *out, int screen, GRAPH_RECORD *graph,
    int surface, int option, int targetIndex);
// Takes no argument, so whatever is needed to undo the lock has to be kept by the backend and
// cannot come from the caller. A pointer obtained through D3D9LockDrawScreen should not be used
// after this call.
int D3D9UnlockDrawScreen();
int D3D9ApplyDrawSampleMode(int mode);
int D3D9SelectBlendGraph(GRAPH_RECORD *graph, int blendType, const int *params);
int D3D9SelectDrawScreen(int screen, int previousSurface, GRAPH_RECORD *graph,
    GRAPH_RECORD *previous, void *shadowMap);
int D3D9BindRenderTarget(int slot, int graph, int surface);
int D3D9BindDrawTargetDepthBuffer();
int D3D9ApplyFogEnable(int enable);
int D3D9ApplyFogMode(int mode);
int D3D9ApplyFogColor(unsigned colour);
int D3D9ApplyFogRange(float start, float end);
// The matrix is passed as the library's own MAT4_F, so callers of this header need no Direct3D
// matrix type.
int D3D9ApplyWorldMatrix(const MAT4_F *world);
int D3D9ApplyViewMatrix(const MAT4_F *view);
int D3D9ApplyProjectionMatrix(const MAT4_F *projection);
int D3D9ApplyLightingEnable(int enable);
int D3D9ApplyLightEnable(int slot, int enable);
int D3D9ApplyLightParams(int slot, const LIGHT_PARAMS *params);
int D3D9InitGraphicsDevice();
int D3D9RebuildDevice(int changeMode, int width, int height, int colorBits, int refreshRate);
int D3D9TerminateGraphicsDevice();
int D3D9PresentScreen();
int D3D9FlushVertexBatch(int async);
int D3D9DrawVertexArray2D(SCREEN_VERTEX_TEX *vertices, int count, int primitiveType,
    GRAPH_RECORD *graph, int trans, int reserved1, int reserved2, int reserved3);
int D3D9DrawThickCircle(int x, int y, int r, unsigned colour, int thickness);
int D3D9UpdateFrontScreenTimer(int screen);
int D3D9SetDialogBoxMode(int enable);
int D3D9ReleaseIdlePoolTextures();
int D3D9ReleaseIdlePoolSurfaces();
int D3D9SetDrawColor(uint32_t argb);
int D3D9ApplyTextureTransform(int use, const MAT4_F *matrix, int stage);
int D3D9CheckDepthBufferGraph(int depthGraph, GRAPH_RECORD *graph);
int D3D9ReapplyBlendState();
int D3D9RestoreFogEnable();
int D3D9GetShaderModelVersion();
int D3D9FlipScreen();
int D3D9CheckDxtConversion(const GRAPH_SOURCE *source, int imageKind, int *needsConversion,
    int alphaKind, int *alphaNeedsConversion);
int D3D9CheckDeviceLost();

int D3D9StartGraphicsDevice();
// The code arrives as an untyped pointer with its size beside it, and isVertexShader is the one
// argument that tells the two shader kinds apart. A wrong flag therefore cannot be noticed at
// compile time.
int D3D9CreateUserShader(int shaderHandle, int isVertexShader, const void *code, int size,
    int freeCode, int asyncThread);
// backendData is an untyped pointer, here and in the buffer and shadow map functions below, which
// keeps Direct3D types out of this header. The compiler cannot tell a shader's data from a
// buffer's, so the caller must pair each pointer with the function for its kind.
int D3D9ReleaseUserShader(void *backendData);
// The size is counted in bytes, and src must stay readable for that many bytes during the call.
int D3D9WriteVertexBufferData(void *backendData, int start, const void *src, int bytes);
int D3D9WriteIndexBufferData(void *backendData, int start, const void *src, int bytes);
int D3D9ReleaseBufferObject(void *backendData);
int D3D9ApplyShadowMapMatrices();
int D3D9ApplyShadowMapParams();
int D3D9ReleaseShadowMap(void *backendData);
int D3D9CreateMaskSurfaces(int width, int height);
int D3D9SetMaskSurfacesAside();
int D3D9CarryOverMaskSurfaces(int oldWidth, int oldHeight);
int D3D9UpdateMaskImage(const RECT *rect);
int D3D9BeginMaskedDraw(const RECT *rect);
int D3D9EndMaskedDraw(const RECT *rect);
int D3D9ApplyMaskTarget();
int D3D9ReleaseMaskSurfaces();
int D3D9UpdateLightingConstants();
int D3D9CopyMovieFrameToGraph(MOVIE_RECORD *movie, GRAPH_RECORD *graph);
// The source area is given by two corners and the destination by a single point, so the signature
// has no room for a destination size and the copy cannot be asked to scale.
int D3D9CopyScreenRectToGraph(GRAPH_RECORD *dest, GRAPH_RECORD *source, int screen,
    int surfaceIndex, int x1, int y1, int x2, int y2, int destX, int destY);

}  // namespace Ruvio
