// Direct3D 9 backend: the records and calls its modules share. Nothing outside the backend and
// its tests includes this header.
#pragma once

#include "RvGraphics.h"
#include "RvGraphicsD3D9.h"

#include "RvASyncLoad.h"

#include <d3d9.h>

#include <cstring>

namespace Ruvio {

// Runs a call on the main thread for an asynchronous-load thread (directly when asyncThread is
// 0); what the call captures stays valid because the loader waits for the result.
template <class F> struct D3D9MainThreadThunk {
    static int Run(MAIN_THREAD_CALL *call) {
        return (int)(*static_cast<F *>(call->Arguments[0]))();
    }
};

template <class F> int D3D9RunOnMainThread(int asyncThread, F call) {
    if (asyncThread == 0) return (int)call();
    MAIN_THREAD_CALL request;
    std::memset(&request, 0, sizeof(request));
    request.Function = &D3D9MainThreadThunk<F>::Run;
    request.Arguments[0] = &call;
    return CallOnMainThread(&request);
}

// ---------------------------------------------------------------- call layer

// The process-wide Direct3D 9 objects.
struct D3D9_API_OBJECTS {
    HMODULE Dll;
    IDirect3D9 *Direct3D;
    IDirect3D9Ex *Direct3DEx;
    IDirect3DDevice9 *Device;
    IDirect3DDevice9Ex *DeviceEx;
    IDirect3DSwapChain9 *SwapChain;
    int NoEx;
    DWORD AdapterVertexShaderVersion;
};
extern D3D9_API_OBJECTS D3D9Api;

// The graphics core's settings that device creation and rebuild read; all 0 by default.
struct D3D9_DEVICE_SETTINGS {
    // Full-scene multisampling (0: off); device creation writes back what the device accepted.
    int MultiSampleCount;
    DWORD MultiSampleQuality;
    // Desktop composition: 0 on in a window and off in full screen, 1 on in a window and left
    // as it is in full screen, 2 off in both.
    int DwmMode;
    void (*BeforeRebuild)(void *);
    void *BeforeRebuildData;
    void (*AfterRebuild)(void *);
    void *AfterRebuildData;
};
extern D3D9_DEVICE_SETTINGS D3D9Settings;

int D3D9LoadDll();
int D3D9UnloadDll();
int D3D9CreateDirect3DObject();
int D3D9ReleaseDirect3DObject();
int D3D9CreateDevice();
int D3D9ReleaseDevice();
int D3D9IsDirect3D9Valid();
int D3D9IsDirect3D9ExValid();

HRESULT Direct3D9_CheckDeviceFormat(UINT adapter, D3DDEVTYPE type, D3DFORMAT adapterFormat,
                                    DWORD usage, D3DRESOURCETYPE resourceType, D3DFORMAT format);
HRESULT Direct3D9_CheckDepthStencilMatch(UINT adapter, D3DDEVTYPE type, D3DFORMAT adapterFormat,
                                         D3DFORMAT renderTargetFormat, D3DFORMAT depthFormat);
int Direct3D9_CheckDeviceMultiSampleType(D3DFORMAT format, int *sampleCount, DWORD *quality,
                                         int noDowngrade);
int Direct3D9_CheckDeviceMultiSampleTypeASync(D3DFORMAT format, int *sampleCount,
                                              DWORD *quality, int noDowngrade, int asyncThread);
HRESULT Direct3D9_GetAdapterIdentifier(UINT adapter, DWORD flags,
                                       D3DADAPTER_IDENTIFIER9 *identifier);
HMONITOR Direct3D9_GetAdapterMonitor(UINT adapter);
HRESULT Direct3D9_GetDeviceCaps(UINT adapter, D3DDEVTYPE type, D3DCAPS9 *caps);

HRESULT Direct3DDevice9_BeginScene();
HRESULT Direct3DDevice9_EndScene();
HRESULT Direct3DDevice9_Clear(DWORD count, const D3DRECT *rects, DWORD flags, D3DCOLOR colour,
                              float z, DWORD stencil);
HRESULT Direct3DDevice9_ColorFill(IDirect3DSurface9 *surface, const RECT *rect, D3DCOLOR colour);
HRESULT Direct3DDevice9_ColorFillASync(IDirect3DSurface9 *surface, const RECT *rect,
                                       D3DCOLOR colour, int asyncThread);
HRESULT Direct3DDevice9_CreateTexture(UINT width, UINT height, UINT levels, DWORD usage,
                                      D3DFORMAT format, D3DPOOL pool, IDirect3DTexture9 **out);
HRESULT Direct3DDevice9_CreateTextureASync(UINT width, UINT height, UINT levels, DWORD usage,
                                           D3DFORMAT format, D3DPOOL pool,
                                           IDirect3DTexture9 **out, int asyncThread);
HRESULT Direct3DDevice9_CreateCubeTexture(UINT length, UINT levels, DWORD usage,
                                          D3DFORMAT format, D3DPOOL pool,
                                          IDirect3DCubeTexture9 **out);
HRESULT Direct3DDevice9_CreateCubeTextureASync(UINT length, UINT levels, DWORD usage,
                                               D3DFORMAT format, D3DPOOL pool,
                                               IDirect3DCubeTexture9 **out, int asyncThread);
HRESULT Direct3DDevice9_CreateDepthStencilSurface(UINT width, UINT height, D3DFORMAT format,
                                                  D3DMULTISAMPLE_TYPE multiSample, DWORD quality,
                                                  BOOL discard, IDirect3DSurface9 **out);
HRESULT Direct3DDevice9_CreateDepthStencilSurfaceASync(UINT width, UINT height, D3DFORMAT format,
                                                       D3DMULTISAMPLE_TYPE multiSample,
                                                       DWORD quality, BOOL discard,
                                                       IDirect3DSurface9 **out, int asyncThread);
HRESULT Direct3DDevice9_CreateOffscreenPlainSurface(UINT width, UINT height, D3DFORMAT format,
                                                    D3DPOOL pool, IDirect3DSurface9 **out);
HRESULT Direct3DDevice9_CreateOffscreenPlainSurfaceASync(UINT width, UINT height,
                                                         D3DFORMAT format, D3DPOOL pool,
                                                         IDirect3DSurface9 **out,
                                                         int asyncThread);
HRESULT Direct3DDevice9_CreateRenderTarget(UINT width, UINT height, D3DFORMAT format,
                                           D3DMULTISAMPLE_TYPE multiSample, DWORD quality,
                                           BOOL lockable, IDirect3DSurface9 **out);
HRESULT Direct3DDevice9_CreateRenderTargetASync(UINT width, UINT height, D3DFORMAT format,
                                                D3DMULTISAMPLE_TYPE multiSample, DWORD quality,
                                                BOOL lockable, IDirect3DSurface9 **out,
                                                int asyncThread);
HRESULT Direct3DDevice9_CreatePixelShader(const DWORD *code, IDirect3DPixelShader9 **out);
HRESULT Direct3DDevice9_CreateVertexShader(const DWORD *code, IDirect3DVertexShader9 **out);
HRESULT Direct3DDevice9_CreatePixelShaderASync(const DWORD *code, IDirect3DPixelShader9 **out,
                                               int asyncThread);
HRESULT Direct3DDevice9_CreateVertexShaderASync(const DWORD *code, IDirect3DVertexShader9 **out,
                                                int asyncThread);
HRESULT Direct3DDevice9_CreateVertexDeclaration(const D3DVERTEXELEMENT9 *elements,
                                                IDirect3DVertexDeclaration9 **out);
HRESULT Direct3DDevice9_CreateVolumeTexture(UINT width, UINT height, UINT depth, UINT levels,
                                            DWORD usage, D3DFORMAT format, D3DPOOL pool,
                                            IDirect3DVolumeTexture9 **out);
int Direct3DDevice9_CreateVertexBufferASync(UINT length, DWORD usage, DWORD fvf, D3DPOOL pool,
                                            IDirect3DVertexBuffer9 **out, int asyncThread);
int Direct3DDevice9_CreateIndexBufferASync(UINT length, DWORD usage, D3DFORMAT format,
                                           D3DPOOL pool, IDirect3DIndexBuffer9 **out,
                                           int asyncThread);
HRESULT Direct3DDevice9_DrawPrimitiveUP(D3DPRIMITIVETYPE type, UINT count, const void *vertices,
                                        UINT stride);
HRESULT Direct3DDevice9_DrawIndexedPrimitiveUP(D3DPRIMITIVETYPE type, UINT minIndex,
                                               UINT vertexCount, UINT primitiveCount,
                                               const void *indices, D3DFORMAT indexFormat,
                                               const void *vertices, UINT stride);
HRESULT Direct3DDevice9_DrawIndexedPrimitive(D3DPRIMITIVETYPE type, INT baseVertex, UINT minIndex,
                                             UINT vertexCount, UINT startIndex, UINT primitiveCount);
HRESULT Direct3DDevice9_GetBackBuffer(UINT swapChain, UINT index, D3DBACKBUFFER_TYPE type,
                                      IDirect3DSurface9 **out);
HRESULT Direct3DDevice9_GetDepthStencilSurface(IDirect3DSurface9 **out);
HRESULT Direct3DDevice9_GetDeviceCaps(D3DCAPS9 *caps);
HRESULT Direct3DDevice9_GetMaterial(D3DMATERIAL9 *material);
HRESULT Direct3DDevice9_GetRenderTargetData(IDirect3DSurface9 *target, IDirect3DSurface9 *dest);
HRESULT Direct3DDevice9_LightEnable(DWORD index, BOOL enable);
HRESULT Direct3DDevice9_SetDepthStencilSurface(IDirect3DSurface9 *surface);
HRESULT Direct3DDevice9_SetDialogBoxMode(BOOL enable);
HRESULT Direct3DDevice9_SetFVF(DWORD fvf);
HRESULT Direct3DDevice9_SetIndices(IDirect3DIndexBuffer9 *buffer);
HRESULT Direct3DDevice9_SetLight(DWORD index, const D3DLIGHT9 *light);
HRESULT Direct3DDevice9_SetMaterial(const D3DMATERIAL9 *material);
HRESULT Direct3DDevice9_SetPixelShader(IDirect3DPixelShader9 *shader);
HRESULT Direct3DDevice9_SetPixelShaderConstantF(UINT start, const float *values, UINT count);
HRESULT Direct3DDevice9_SetPixelShaderConstantI(UINT start, const int *values, UINT count);
HRESULT Direct3DDevice9_SetPixelShaderConstantB(UINT start, const BOOL *values, UINT count);
HRESULT Direct3DDevice9_SetRenderState(D3DRENDERSTATETYPE state, DWORD value);
HRESULT Direct3DDevice9_SetRenderTarget(DWORD index, IDirect3DSurface9 *surface);
HRESULT Direct3DDevice9_SetSamplerState(DWORD sampler, D3DSAMPLERSTATETYPE type, DWORD value);
HRESULT Direct3DDevice9_SetScissorRect(const RECT *rect);
HRESULT Direct3DDevice9_SetStreamSource(UINT stream, IDirect3DVertexBuffer9 *buffer,
                                        UINT offset, UINT stride);
HRESULT Direct3DDevice9_SetTexture(DWORD stage, IDirect3DBaseTexture9 *texture);
HRESULT Direct3DDevice9_SetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type,
                                             DWORD value);
HRESULT Direct3DDevice9_SetTransform(D3DTRANSFORMSTATETYPE state, const D3DMATRIX *matrix);
HRESULT Direct3DDevice9_SetVertexDeclaration(IDirect3DVertexDeclaration9 *declaration);
HRESULT Direct3DDevice9_SetVertexShader(IDirect3DVertexShader9 *shader);
HRESULT Direct3DDevice9_SetVertexShaderConstantF(UINT start, const float *values, UINT count);
HRESULT Direct3DDevice9_SetVertexShaderConstantI(UINT start, const int *values, UINT count);
HRESULT Direct3DDevice9_SetVertexShaderConstantB(UINT start, const BOOL *values, UINT count);
HRESULT Direct3DDevice9_SetViewport(const D3DVIEWPORT9 *viewport);
HRESULT Direct3DDevice9_StretchRect(IDirect3DSurface9 *source, const RECT *sourceRect,
                                    IDirect3DSurface9 *dest, const RECT *destRect,
                                    D3DTEXTUREFILTERTYPE filter);
int Direct3DDevice9_TestCooperativeLevel();
HRESULT Direct3DDevice9_UpdateSurfaceASync(IDirect3DSurface9 *source, const RECT *sourceRect,
                                           IDirect3DSurface9 *dest, const POINT *destPoint,
                                           int asyncThread);
HRESULT Direct3DDevice9_UpdateTexture(IDirect3DBaseTexture9 *source,
                                      IDirect3DBaseTexture9 *dest);
HRESULT Direct3DDevice9_UpdateTextureASync(IDirect3DBaseTexture9 *source,
                                           IDirect3DBaseTexture9 *dest, int asyncThread);
HRESULT Direct3DCubeTexture9_GetCubeMapSurfaceASync(IDirect3DCubeTexture9 *texture,
                                                    D3DCUBEMAP_FACES face, UINT level,
                                                    IDirect3DSurface9 **out, int asyncThread);
HRESULT Direct3DCubeTexture9_LockRectASync(IDirect3DCubeTexture9 *texture, D3DCUBEMAP_FACES face,
                                           UINT level, D3DLOCKED_RECT *locked, const RECT *rect,
                                           DWORD flags, int asyncThread);
HRESULT Direct3DCubeTexture9_UnlockRectASync(IDirect3DCubeTexture9 *texture,
                                             D3DCUBEMAP_FACES face, UINT level, int asyncThread);
HRESULT Direct3DTexture9_GetSurfaceLevel(IDirect3DTexture9 *texture, UINT level,
                                         IDirect3DSurface9 **out);
HRESULT Direct3DTexture9_GetSurfaceLevelASync(IDirect3DTexture9 *texture, UINT level,
                                              IDirect3DSurface9 **out, int asyncThread);
HRESULT Direct3DTexture9_LockRectASync(IDirect3DTexture9 *texture, UINT level,
                                       D3DLOCKED_RECT *locked, const RECT *rect, DWORD flags,
                                       int asyncThread);
HRESULT Direct3DTexture9_UnlockRectASync(IDirect3DTexture9 *texture, UINT level,
                                         int asyncThread);
HRESULT Direct3DSurface9_GetDesc(IDirect3DSurface9 *surface, D3DSURFACE_DESC *desc);
HRESULT Direct3DSurface9_LockRect(IDirect3DSurface9 *surface, D3DLOCKED_RECT *locked,
                                  const RECT *rect, DWORD flags);
HRESULT Direct3DSurface9_LockRectASync(IDirect3DSurface9 *surface, D3DLOCKED_RECT *locked,
                                       const RECT *rect, DWORD flags, int asyncThread);
HRESULT Direct3DSurface9_UnlockRect(IDirect3DSurface9 *surface);
HRESULT Direct3DSurface9_UnlockRectASync(IDirect3DSurface9 *surface, int asyncThread);
HRESULT Direct3DBuffer9_Lock(IDirect3DVertexBuffer9 *buffer, UINT offset, UINT size,
                             void **data, DWORD flags);
HRESULT Direct3DBuffer9_LockASync(IDirect3DVertexBuffer9 *buffer, UINT offset, UINT size,
                                  void **data, DWORD flags, int asyncThread);
HRESULT Direct3DBuffer9_Unlock(IDirect3DVertexBuffer9 *buffer);
HRESULT Direct3DBuffer9_UnlockASync(IDirect3DVertexBuffer9 *buffer, int asyncThread);
ULONG Unknown_Release(IUnknown *object);
ULONG Unknown_ReleaseASync(IUnknown *object, int asyncThread);

// Releases a COM object through the call layer and clears the pointer.
template <class T> void D3D9ReleaseObject(T *&object, int asyncThread = 0) {
    if (object == nullptr) return;
    Unknown_ReleaseASync(reinterpret_cast<IUnknown *>(object), asyncThread);
    object = nullptr;
}

// ---------------------------------------------------------------- device

const int D3D9_FORMAT_COUNT = 49;

struct D3D9_DEVICE_INFO {
    D3DCAPS9 Caps;
    int TextureStageCount;
    int HardwareShader;
    int VertexShader20, PixelShader20, VertexShader30, PixelShader30;
    int TempRegister;
    int BlendOperation;
    int BackBufferLock;
    float PixelCentreX, PixelCentreY;
    int PixelCentreSpare;
    D3DFORMAT BackBufferFormat;
    IDirect3DSurface9 *BackBuffer;
    D3DFORMAT Formats[D3D9_FORMAT_COUNT];
    D3DFORMAT DepthFormats[3];
    int SubBackBufferWidth, SubBackBufferHeight;
    IDirect3DTexture9 *SubBackBufferTexture;
    IDirect3DSurface9 *SubBackBuffer;
    IDirect3DSurface9 *DepthBuffer;
    int DepthBufferWidth, DepthBufferHeight, DepthBufferBits;
    IDirect3DVolumeTexture9 *FullBrightnessLut;
    // The draw-screen lock: the surface locked directly, or the staging surface and its entry.
    IDirect3DSurface9 *LockedSurface;
    IDirect3DSurface9 *LockedPoolSurface;
    int LockedPoolIndex;
    int BorderRepaintCount;
    int PresentDoesNotWait;  // the engine paces the frames itself
};
extern D3D9_DEVICE_INFO D3D9Device;

int D3D9InitDevice();
int D3D9SetupDevice();
int D3D9CheckDepthFormat(UINT adapter, D3DDEVTYPE type, D3DFORMAT adapterFormat,
                         D3DFORMAT renderTargetFormat, D3DFORMAT depthFormat);
int D3D9ChooseFormats();
int D3D9CreateDepthBuffer();
// The full-screen transfer of the sub back buffer rectangle into the fit rectangle of the back
// buffer. 0 / -1.
int D3D9TransferSubBackBuffer(const RECT *source);
// Where a window present puts the screen in the client area: scaled, and in a maximised window
// centred with edges within a pixel of the client's placed on them.
RECT D3D9WindowPresentDestination();
// 1 while the back buffer, the depth buffer and the sub back buffer are multisampled.
int D3D9IsFullSceneMultiSampled();
int D3D9CreateSubBackBuffer();
// The layered main window: the sub back buffer's format (with alpha for per-pixel alpha), making
// or remaking the sub back buffer the window needs, and the present through the window layer.
D3DFORMAT D3D9SubBackBufferFormat();
int D3D9PrepareLayeredScreen();
int D3D9PresentToLayeredWindow();
int D3D9CreateFullBrightnessLut();
const COLOR_FORMAT *D3D9GetColorFormatFromD3DFormat(D3DFORMAT format);
int D3D9StartGraphicsDevice();
int D3D9ShutdownDevice();
int D3D9ReleaseHandleResources();
int D3D9RecreateDeviceResources();
int D3D9CheckDeviceLost();

// The vertex declarations of the shader path.
const int D3D9_BASIC_DECLARATIONS = 12;
const int D3D9_MODEL_DECLARATIONS = 54;
struct D3D9_VERTEX_DECLARATIONS {
    IDirect3DVertexDeclaration9 *Basic[D3D9_BASIC_DECLARATIONS];
    IDirect3DVertexDeclaration9 *Model[D3D9_MODEL_DECLARATIONS];
};
extern D3D9_VERTEX_DECLARATIONS D3D9Declarations;
int D3D9CreateVertexDeclarations();
int D3D9ReleaseVertexDeclarations();
int D3D9SetModelVertexDeclaration(int bump, int skin, int extra);

// The backend's per-tile objects; the core keeps a pointer to them in the tile's object words.
struct D3D9_GRAPH_TEXTURE_OBJECT {
    IDirect3DBaseTexture9 *Texture;
    IDirect3DSurface9 *Surfaces[6];
    IDirect3DSurface9 *MultiSampleSurface;
    IDirect3DSurface9 *DepthSurface;
};
D3D9_GRAPH_TEXTURE_OBJECT *D3D9GetTileObject(const GRAPH_TEXTURE_TILE *tile);
// Frees the tile-object blocks kept for reuse.
int D3D9FreeSpareTileObjects();
IDirect3DTexture9 *D3D9GetTileTexture(const GRAPH_TEXTURE_TILE *tile);
// A tile drawn through its multisample surface: the samples are resolved into the level-0
// surface of surfaceIndex, so that the texture can be read. 0.
int D3D9ResolveMultiSampleGraph(const GRAPH_TEXTURE_TILE *tile, int surfaceIndex);

// ---------------------------------------------------------------- staging pools

const int D3D9_STAGING_POOL_SIZE = 2048;

struct D3D9_STAGING_POOL_ENTRY {
    uint8_t Used;
    uint8_t InUse;
    uint8_t Cube;
    uint8_t MipCount;
    int Width, Height;
    D3DFORMAT Format;
    int UseCount;
    uint32_t ReleaseTime;
    IUnknown *Object;
};

struct D3D9_STAGING_POOL {
    D3D9_STAGING_POOL_ENTRY Entries[D3D9_STAGING_POOL_SIZE];
    int Count;
    int Dumped;
};
extern D3D9_STAGING_POOL D3D9SurfacePool, D3D9TexturePool;

int D3D9GetPoolSurface(int width, int height, D3DFORMAT format, int asyncThread);
int D3D9GetPoolTexture(int cube, int width, int height, int mipCount, D3DFORMAT format,
                       int asyncThread);
int D3D9ReleasePoolSurface(int index, int asyncThread);
int D3D9ReleasePoolTexture(int index, int asyncThread);
int D3D9PurgePoolSurfaces(int freeOnly);
int D3D9PurgePoolTextures(int freeOnly);
int D3D9ReleaseIdlePoolsAt(uint32_t now);
int D3D9CreatePoolSurfaceObject(D3D9_STAGING_POOL_ENTRY *entry, int asyncThread);
int D3D9CreatePoolTextureObject(D3D9_STAGING_POOL_ENTRY *entry, int asyncThread);

// ---------------------------------------------------------------- state cache

struct D3D9_CUSTOM_BLEND_STAGE {
    intptr_t Texture;
    int TexCoordIndex;
    int ResultTemp;
    int16_t AlphaArg1, AlphaArg2, AlphaOp, ColorArg1, ColorArg2, ColorOp;
};

struct D3D9_CUSTOM_BLEND_DESC {
    int AlphaTestEnable, AlphaRef, AlphaFunc;
    int AlphaBlendEnable, SeparateAlphaBlendEnable;
    uint32_t TextureFactor;
    int SrcBlend, DestBlend, BlendOp, SrcBlendAlpha, DestBlendAlpha, BlendOpAlpha;
    int StageCount;
    D3D9_CUSTOM_BLEND_STAGE Stages[16];
};

struct D3D9_STATE_CACHE {
    D3D9_CUSTOM_BLEND_DESC Blend;
    IDirect3DPixelShader9 *BlendPixelShader;
    int CullMode;
    int DepthBias;
    int SampleMode;
    float TextureFactor[4];
    int FillMode;
    int FogEnable, FogVertexMode;
    uint32_t FogColor;
    float FogStart, FogEnd, FogDensity;
    float Ambient[4];
    int HighestLight;
    int LightEnable[256];
    D3DLIGHT9 Lights[256];
    int LightingEnable;
    D3DMATERIAL9 Material;
    int DiffuseFromVertex, SpecularFromVertex;
    int AllAnisotropy;
    int Anisotropy[16];
    int MagFilter[16], MinFilter[16], MipFilter[16];
    RECT Scissor;
    DWORD Fvf;
    IDirect3DIndexBuffer9 *IndexBuffer;
    int VertexShaderFlag;
    int BasePixelShader;
    IDirect3DPixelShader9 *PixelShader;
    IDirect3DVertexDeclaration9 *VertexDeclaration;
    IDirect3DVertexShader9 *VertexShader;
    IDirect3DVertexBuffer9 *StreamBuffer;
    int StreamStride;
    int ShadeMode;
    IDirect3DSurface9 *RenderTargets[8];
    int AddressU[16], AddressV[16], AddressW[16];
    int TexCoordIndex[16];
    int TextureTransformUse[16];
    MAT4_F TextureTransform[16];
    int SpecularEnable;
    D3DVIEWPORT9 Viewport;
    int ZEnable, ZFunc, ZWriteEnable;
    int StagesInUse;
};
extern D3D9_STATE_CACHE D3D9State;

// Counts of device calls, for checks that a redundant set is skipped.
struct D3D9_CALL_COUNTS {
    int RenderState;
    int SamplerState;
    int TextureStageState;
    int SetTexture;
    int DrawPrimitive;
    int ConstantRuns;
};
extern D3D9_CALL_COUNTS D3D9Calls;

void D3D9FlushBeforeStateChange();
int D3D9SetCullMode(int mode);
int D3D9SetDepthBias(int bias);
int D3D9SetFillMode(int mode);
int D3D9SetShadeMode(int mode);
int D3D9SetSpecularEnable(int enable);
int D3D9SetZEnable(int enable);
int D3D9SetZWriteEnable(int enable);
int D3D9SetZFunc(int func);
int D3D9SetDiffuseMaterialSource(int fromVertex);
int D3D9SetSpecularMaterialSource(int fromVertex);
int D3D9SetFogEnable(int enable);
int D3D9SetFogVertexMode(int mode);
int D3D9SetFogColor(uint32_t colour);
int D3D9SetFogDensity(float density);
int D3D9SetFogStartEnd(float start, float end);
int D3D9SetAmbientColor(uint32_t argb);
int D3D9SetLightEnable(int index, int enable);
int D3D9SetLight(int index, const D3DLIGHT9 *light);
int D3D9SetMaterial(const D3DMATERIAL9 *material);
int D3D9SetLightingEnable(int enable);
int D3D9SetSampleMode(int mode);
int D3D9SetSamplerFilter(int sampler, int which, int filter);
int D3D9SetMaxAnisotropy(int value, int sampler);
int D3D9SetTextureAddress(int mode, int sampler);
int D3D9SetTextureAddressU(int mode, int sampler);
int D3D9SetTextureAddressV(int mode, int sampler);
int D3D9SetTextureAddressW(int mode, int sampler);
int D3D9SetTextureTransform(int use, const MAT4_F *matrix, int stage);
int D3D9SetRenderTarget(IDirect3DSurface9 *surface, int index);
int D3D9SetViewport(const D3DVIEWPORT9 *viewport);
int D3D9SetViewportRect(int left, int top, int right, int bottom);
int D3D9SetScissorRect(const RECT *rect);
int D3D9SetFVF(DWORD fvf);
int D3D9SetVertexShader(IDirect3DVertexShader9 *shader, int flag);
int D3D9SetPixelShader(IDirect3DPixelShader9 *shader, int isBase);
int D3D9ClearVertexShader(int keepFlagged);
int D3D9ClearPixelShader(int keepBaseShader);
int D3D9SetVertexBuffer(IDirect3DVertexBuffer9 *buffer, int stride);
int D3D9SetIndexBuffer(IDirect3DIndexBuffer9 *buffer);
int D3D9SetDefaultTexCoordIndices();
int D3D9SetViewMatrix(const MAT4_F *matrix);
int D3D9ResetBaseState();
int D3D9ApplyInitialDeviceState();
int D3D9ResendCachedState();
void D3D9ForgetObjectBindings();

// ---------------------------------------------------------------- draw settings

struct D3D9_DRAW_PARAMS {
    uint32_t LastDrawFlags;
    int StateChanged;
    int TextureAlphaBlended;
    int TextureAlphaTested;
    int AlphaTestFunc, AlphaTestRef;
    int BlendMode;
    int BlendDirty;
    int TextureDirty;
    int IgnoreTextureColor;
    int ColorModulation;
    int AlphaUse;
    int BlendGraphType;
    int CrossFadeRatio;
    int WipePosition, WipeRange;
    float BlendTextureWidth, BlendTextureHeight, BlendTextureInvWidth, BlendTextureInvHeight;
    IDirect3DTexture9 *DrawTexture;
    IDirect3DTexture9 *BlendTexture;
    int Force;
};
extern D3D9_DRAW_PARAMS D3D9Draw;

// Bits of the description of one hardware draw.
enum HW_DRAW_FLAG_BITS : uint32_t {
    HW_DRAW_TRANSPARENT = 0x1,
    HW_DRAW_EXACT = 0x2,
    HW_DRAW_GOURAUD = 0x8,
    HW_DRAW_COLOR_MODULATE = 0x20,
    HW_DRAW_ALPHA_USE = 0x40,
    HW_DRAW_FOG = 0x80,
    HW_DRAW_3D = 0x100,
    HW_DRAW_LIGHTING = 0x200,
    HW_DRAW_SPECULAR = 0x400,
    HW_DRAW_SECOND_Z = 0x800,
    HW_DRAW_CORE_ADDRESS = 0x1000,
    HW_DRAW_KEEP_SHADERS = 0x2000,
    HW_DRAW_CULL = 0x4000,
    HW_DRAW_TEXTURED = 0x8000,
    HW_DRAW_TEXTURE_ALPHA = 0x10000,
    HW_DRAW_TEXTURE_ALPHA_TEST = 0x20000,
};

int D3D9SetDrawTexture(IDirect3DTexture9 *texture);
int D3D9SetDrawBlendTexture(IDirect3DTexture9 *texture, int width, int height);
int D3D9SetDrawBlendMode(int mode, int alphaTested, int alphaBlended);
int D3D9SetDrawAlphaTest(int func, int ref);
int D3D9SetDrawIgnoreTextureColor(int flag);
int D3D9SetDrawColorModulation(int flag);
int D3D9SetDrawAlphaUse(int flag);
int D3D9SetDrawBlendGraphParams(int type, const int *params);
void D3D9SetupDrawState(uint32_t drawFlags);
int D3D9BuildBlendState(const D3D9_CUSTOM_BLEND_DESC *desc, int shaderDraw,
                        int texturesAreHandles, int allowShader);
int D3D9SetCustomBlend(const D3D9_CUSTOM_BLEND_DESC *desc, int shaderDraw,
                       int texturesAreHandles, int allowShader);
// Unbinds a texture that is about to be released, wherever the draw settings hold it.
void D3D9ForgetTexture(IDirect3DBaseTexture9 *texture);
// The fixed-function stage list of a blend: the list and its stage count (0 when none).
int D3D9GetStageList(int group, int blendKind, int colorModulation, int alphaUse, int alphaKind,
                     D3D9_CUSTOM_BLEND_STAGE *stagesOut);
// A 3D draw of 48-byte vertices (position, normal, diffuse, specular, two texture-coordinate sets;
// 16-bit indices optional) with the fixed-function lights, material and fog of the draw state and
// the graph's first texture (null: untextured). -1 without a device or for bad input.
int D3D9Draw3DVertices(const void *vertices, int vertexCount, const uint16_t *indices,
                       int indexCount, D3DPRIMITIVETYPE type, GRAPH_RECORD *graph);

// ---------------------------------------------------------------- vertex batch

struct D3D9_VERTEX_BATCH {
    int Is3D;
    int Count;
    int Kind;
    int PrimitiveType;
    uint32_t Colour;
    int InScene;
    int DrawingSuppressed;
    uint8_t *BufferStart[6];
    uint8_t *WritePointer;
};
extern D3D9_VERTEX_BATCH D3D9Batch;

struct D3D9_VERTEX_KIND {
    DWORD Fvf;
    int Stride;
    int Capacity;
};
extern const D3D9_VERTEX_KIND D3D9VertexKinds[6];

void D3D9InitBatchBuffers();
void D3D9BeginScene();
void D3D9EndScene();
int D3D9SetVertexKind(int kind);
int D3D9DrawTexturedGrid(const SCREEN_VERTEX_TEX *vertices, int columns, int rows);
int D3D9DrawGraphQuadTile(float ax, float ay, float bx, float by, float cx, float cy, float dx,
                          float dy, const GRAPH_DRAW_TILE *tile, int noSubdivide, uint32_t flags);
void D3D9FlushForDevice();

// ---------------------------------------------------------------- shader constants

struct D3D9_CONSTANT_RANGE {
    uint16_t Start, End;
};

struct D3D9_CONSTANT_AREA {
    D3D9_CONSTANT_RANGE Ranges[256];
    int RangeCount;
    int RegisterCount;
    int ElementSize;
    uint8_t Values[256 * 16];
};

struct D3D9_SHADER_CONSTANTS {
    int LayerEnabled[4];
    uint32_t LayerMask;
    D3D9_CONSTANT_AREA Layers[6][4];
    uint8_t RegisterSet[6][4][256];
    D3D9_CONSTANT_AREA Device[6];
    uint8_t Source[6][256];
};
extern D3D9_SHADER_CONSTANTS D3D9Constants;

enum D3D9_CONSTANT_KIND {
    D3D9_VS_FLOAT = 0, D3D9_VS_INT = 1, D3D9_VS_BOOL = 2,
    D3D9_PS_FLOAT = 3, D3D9_PS_INT = 4, D3D9_PS_BOOL = 5,
};

int D3D9InitShaderConstants(D3D9_SHADER_CONSTANTS *store);
int D3D9SetShaderConstants(D3D9_SHADER_CONSTANTS *store, int kind, int layer, int start,
                           const void *values, int count, int markUsed);
int D3D9ClearShaderConstants(D3D9_SHADER_CONSTANTS *store, int kind, int layer, int start,
                             int count);
int D3D9SelectShaderConstantLayers(D3D9_SHADER_CONSTANTS *store, uint32_t mask);
int D3D9UploadShaderConstants(D3D9_SHADER_CONSTANTS *store, int kind, int start,
                              const void *values, int count);
int D3D9UpdateShaderConstantRanges(D3D9_CONSTANT_AREA *area, int add, int start, int count);
int D3D9ResendShaderConstants();
// Writes one float4 register of layer 0 of the engine's store.
void D3D9SetEngineFloat4(int kind, int reg, float x, float y, float z, float w);

// ---------------------------------------------------------------- shaders

int D3D9ExpandShaderPackages();
int D3D9ReleaseShaderPackages();
int D3D9CreateBaseShaders();
int D3D9ReleaseBaseShaders();
IDirect3DPixelShader9 *D3D9GetBaseShader(int textured, int blend, int type, int ignoreColor,
                                         int ignoreAlpha);
int D3D9UpdateShaderSelectors();
// The model shaders: base codes for the current lights, fog and shadow maps (kept by
// D3D9UpdateShaderSelectors), the shaders of a code combination made current (1) or not
// available (0; a code of -1 keeps that stage's shader), their release, and the model package.
struct ARCHIVE;
struct D3D9_MODEL_SHADER_SELECTORS {
    int VertexCode, VertexVariant, PixelCode, PixelVariant;
    int UpperLightsOn;  // one of lights 3-5 is enabled
};
const D3D9_MODEL_SHADER_SELECTORS &D3D9GetModelShaderSelectors();
int D3D9SetupModelShaders(int vertexCode, int vertexVariant, int pixelCode, int pixelVariant);
// The codes of the shaders that draw models into a shadow map (before the skin is added).
int D3D9ShadowMapPassModelCodes(int *vertexCode, int *pixelCode);
int D3D9ReleaseModelShaders();
ARCHIVE *D3D9GetModelArchive(const uint8_t **image);

// The device objects of user handles.
IUnknown *D3D9GetUserShaderObject(const SHADER_RECORD *record);
int D3D9GetUserShaderConstantTable(const SHADER_RECORD *record, const void **table);
// The device buffer of a VertexBuffer or IndexBuffer handle, or null.
IUnknown *D3D9GetHandleBuffer(int handle, int kind);
int D3D9ReleaseUserHandleObjects();
int D3D9RecreateUserHandleObjects();

// The objects of a ShadowMap handle, kept in its record's backend storage.
struct D3D9_SHADOW_MAP_OBJECTS {
    IDirect3DSurface9 *DepthSurface;
    IDirect3DTexture9 *Texture;
    IDirect3DSurface9 *Surface;
};
D3D9_SHADOW_MAP_OBJECTS *D3D9ShadowMapObjectsOf(SHADOW_MAP_RECORD *shadowMap);
int D3D9CreateShadowMap(SHADOW_MAP_RECORD *shadowMap, int asyncThread);
IDirect3DTexture9 *D3D9GetShadowMapTexture(int shadowMap);
// The screen's render-target surface: the sub back buffer, else the back buffer.
IDirect3DSurface9 *D3D9ScreenSurface();
// The surface the current draw screen renders into: a graph's, else the screen's.
IDirect3DSurface9 *D3D9DrawScreenSurface();
// The mask screen surface while masked drawing is on, else null.
IDirect3DSurface9 *D3D9MaskDrawSurface();
// The mask image texture (screen 0) or mask screen texture (screen 1) and their size.
IDirect3DTexture9 *D3D9GetMaskTexture(int screen, int *width, int *height);

// Brings the device in line with the draw state for a draw with the user's shaders and shader
// textures: declIndex -1 draws with the fixed vertex formats, else with that basic declaration
// and the user vertex shader; filterConstants selects the filters' constant layer.
void D3D9SetupShaderDrawState(uint32_t drawFlags, int declIndex, int is2D, int filterConstants);
// Source and destination factors and operation of a blend mode for a shader draw.
void D3D9GetBlendModeFactors(int mode, int *src, int *dest, int *op);

}  // namespace Ruvio
