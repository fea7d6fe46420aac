// Direct3D 11 backend: the entry points the hardware dispatch layer calls.
#pragma once

#include "RvGraphics.h"

namespace Ruvio {

// Declares free functions for the whole life of a Direct3D 11 device: setup and rebuild, textures
// and buffers, mask surfaces, drawing, render state and presenting. None of them takes a device or
// context, so those are state the functions share and not something callers pass. Images arrive as
// graph records or integer handles, while buffers, shaders and shadow maps go by untyped
// backendData pointers. Results beyond the int return value come back through pointer parameters.
int D3D11InitDefaultDrawState();
int D3D11ApplyDrawArea();

// Mask surfaces.
int D3D11SetMaskSurfacesAside();
int D3D11CreateMaskSurfaces(int width, int height);
int D3D11CarryOverMaskSurfaces(int oldWidth, int oldHeight);
int D3D11UpdateMaskImage(const RECT *rect);
int D3D11BeginMaskedDraw(const RECT *rect);
int D3D11EndMaskedDraw(const RECT *rect);
int D3D11ReleaseMaskSurfaces();
int D3D11ApplyMaskTarget();
int D3D11FinishDeviceSetup();
int D3D11IsDeviceValid();
int D3D11ReleaseDeviceResources();
int D3D11PrepareSubBackBuffer();
// Answers separately for the colour image and its alpha image, each through its own pointer, so
// one can need conversion without the other.
int D3D11CheckDxtConversion(const GRAPH_SOURCE *source, int imageKind, int *needsConversion,
    int alphaKind, int *alphaNeedsConversion);
int D3D11CreateGraphTextures(GRAPH_SOURCE *source, int async);
int D3D11ReleaseGraphTextures(GRAPH_SOURCE *source);
int D3D11TransferImageToGraph(const RECT *srcRect, int destX, int destY, int graph,
    const IMAGE_BUFFER *image, const IMAGE_BUFFER *alpha, int formatFlag, int useTransColor,
    int flag, int async);
int D3D11FillGraphWithColor(GRAPH_RECORD *graph, int r, int g, int b, int a, int async);
int D3D11ClearScreen(const RECT *rect);
int D3D11DrawGraphAt(int x, int y, float xf, float yf, GRAPH_RECORD *graph, GRAPH_RECORD *blend,
    int trans, int intCoords);
int D3D11DrawGraphStretched(int x1, int y1, int x2, int y2, float x1f, float y1f, float x2f,
    float y2f, GRAPH_RECORD *graph, GRAPH_RECORD *blend, int trans, int intCoords);
int D3D11DrawGraphRotated(int x, int y, float xf, float yf, double scale, double angle,
    GRAPH_RECORD *graph, GRAPH_RECORD *blend, int trans, int turn, int intCoords);
int D3D11DrawGraphQuadF(float x1, float y1, float x2, float y2, float x3, float y3, float x4,
    float y4, GRAPH_RECORD *graph, GRAPH_RECORD *blend, int trans, int flag);
// Direct3D 11 has no quad primitive, so each quad has to reach the device as triangles.
int D3D11DrawGraphQuads(const QUAD_DRAW_PARAMS *quads, GRAPH_RECORD *graph, GRAPH_RECORD *blend);
int D3D11DrawFilledRectangle(int x1, int y1, int x2, int y2, unsigned colour);
int D3D11DrawRectangleOutline(int x1, int y1, int x2, int y2, unsigned colour);
int D3D11DrawCircleShape(int x, int y, int r, unsigned colour, int fill);
int D3D11ReadScreenPixel(int x, int y);
// A Direct3D 11 back buffer cannot be mapped for the CPU directly, so its pixels have to pass
// through a copy in a staging resource.
int D3D11LockDrawScreen(const RECT *rect, IMAGE_BUFFER *out, int screen, GRAPH_RECORD *graph,
    int surface, int option, int targetIndex);
// Takes no arguments, so what was locked has to be remembered from D3D11LockDrawScreen.
int D3D11UnlockDrawScreen();
int D3D11CopyScreenRectToGraph(GRAPH_RECORD *dest, GRAPH_RECORD *source, int screen,
    int surfaceIndex, int sourceWidth, int sourceHeight, int x1, int y1, int x2, int y2,
    int destX, int destY);
int D3D11WriteBufferData(void *backendData, int start, const void *data, int bytes);
int D3D11ReleaseBufferObject(void *backendData);
// The byte code must match isVertexShader, because Direct3D 11 creates vertex and pixel shaders as
// different object types through different calls.
int D3D11CreateUserShader(int shaderHandle, int isVertexShader, const void *byteCode, int size,
    int freeCode, int asyncThread);
int D3D11ReleaseUserShader(void *backendData);
int D3D11ReleaseShadowMap(void *backendData);
int D3D11ApplyShadowMapMatrices();
int D3D11ApplyShadowMapParams();
int D3D11ReleaseShaderConstantBuffer(void *backendData);
int D3D11ApplyDrawSampleMode(int mode);
int D3D11SelectBlendGraph(GRAPH_RECORD *graph, int blendType, const int *params);
int D3D11SelectDrawScreen(int screen, int previousSurface, GRAPH_RECORD *graph,
    GRAPH_RECORD *previous, void *shadowMap);
int D3D11BindRenderTarget(int slot, int graph, int surface);
// Direct3D 11 binds render targets and the depth view in one call, so changing either means giving
// both again.
int D3D11BindDrawTargetDepthBuffer();
// Direct3D 11 has no fixed-function fog; this and the other fog settings can only act through
// shaders.
int D3D11ApplyFogEnable(int enable);
int D3D11ApplyFogMode(int mode);
int D3D11ApplyFogColor(unsigned colour);
int D3D11ApplyFogRange(float start, float end);
int D3D11ApplyWorldMatrix(const MAT4_F *world);
int D3D11ApplyViewMatrix(const MAT4_F *view);
int D3D11ApplyProjectionMatrix(const MAT4_F *projection);
// Lighting is likewise not a device state in Direct3D 11, so switches and light parameters matter
// only to shaders that use them.
int D3D11ApplyLightingEnable(int enable);
int D3D11ApplyLightEnable(int slot, int enable);
int D3D11ApplyLightParams(int slot, const LIGHT_PARAMS *params);
int D3D11InitGraphicsDevice();
// Direct3D 11 resources belong to the device that created them, so textures, buffers and shaders
// of an old device cannot be used with a new one.
int D3D11RebuildDevice(int changeMode, int width, int height, int colorBits, int refreshRate);
int D3D11TerminateGraphicsDevice();
int D3D11PresentScreen();
int D3D11FlushVertexBatch(int flags, int async);
int D3D11DrawVertexArray2D(SCREEN_VERTEX_TEX *vertices, int count, int primitiveType,
    GRAPH_RECORD *graph, int trans, int reserved1, int reserved2, int reserved3);
int D3D11DrawThickCircle(int x, int y, int r, unsigned colour, int thickness);
int D3D11UpdateFrontScreenTimer(int screen);
int D3D11UpdateDrawColor();
int D3D11SetWorldMatrix(const MAT4_F *world);
int D3D11ApplyTextureTransform(int use, const MAT4_F *matrix);
int D3D11ReapplyBlendState();
int D3D11SetFogEnable(int enable);
// The device's D3D_FEATURE_LEVEL, 0 without a device.
int D3D11GetFeatureLevel();

}  // namespace Ruvio
