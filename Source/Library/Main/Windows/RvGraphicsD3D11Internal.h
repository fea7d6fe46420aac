// Direct3D 11 backend: the records its modules share (device and swap chains, state mirror,
// draw parameters, vertex batch, shader tables) and the calls between its modules.
#pragma once

#include "RvGraphics.h"
#include "RvGraphicsD3D11.h"
#include "RvGraphicsD3D11Api.h"
#include "RvThread.h"

namespace Ruvio {

// ---------------------------------------------------------------- device and swap chains

const int D3D11_SWAP_CHAIN_SLOTS = 256;
const int D3D11_TEXTURE_FORMAT_COUNT = 49;
const int D3D11_PS_RESOURCE_SLOTS = 128;
const int D3D11_CONSTANT_BUFFER_SLOTS = 14;
const int D3D11_SAMPLER_COUNT = 16;

struct D3D11_SWAP_CHAIN_SLOT {
    int Used;
    IDXGISwapChain *SwapChain;
    DXGI_SWAP_CHAIN_DESC Desc;
    IDXGIOutput *Output;
    ID3D11Texture2D *Buffer;
    D3D11_TEXTURE2D_DESC BufferDesc;
    ID3D11ShaderResourceView *BufferView;
    ID3D11RenderTargetView *BufferTarget;
};

struct D3D11_WINDOW_SWAP_CHAIN {
    D3D11_SWAP_CHAIN_SLOT Slots[D3D11_SWAP_CHAIN_SLOTS];
    int UsedCount;
};

struct D3D11_ADAPTER_ENTRY {
    DXGI_ADAPTER_DESC Desc;
    int OutputCount;
    DXGI_OUTPUT_DESC Outputs[32];
};

struct D3D11_ADAPTER_INFO {
    D3D11_ADAPTER_ENTRY Adapters[16];
    int AdapterCount;
    int Filled;
};

// The device-level objects and choices of the backend.
struct D3D11_DEVICE_RECORD {
    D3D11_WINDOW_SWAP_CHAIN SwapChains;
    int PresentSlot;
    int FullScreen;
    DXGI_FORMAT Formats[D3D11_TEXTURE_FORMAT_COUNT];
    DXGI_FORMAT DepthTextureFormats[3];
    DXGI_FORMAT DepthViewFormats[3];
    ID3D11Texture2D *DepthTexture;
    ID3D11DepthStencilView *DepthView;
    int DepthWidth, DepthHeight;
    int DepthBits;       // 16, 24 or 32
    int RequestedDepthBits;  // 0: the default 16
    ID3D11Texture2D *SubBackBuffer;
    ID3D11RenderTargetView *SubBackBufferTarget;
    ID3D11ShaderResourceView *SubBackBufferView;
    int SubBackBufferWidth, SubBackBufferHeight;
    unsigned ScreenSampleCount, ScreenSampleQuality;  // requested, written back
    int BgraVertexColours;
    int AboveLevel9;
    int PointSampledScaling;
    void (*BeforeRebuild)(void *);
    void *BeforeRebuildData;
    void (*AfterRebuild)(void *);
    void *AfterRebuildData;
};

extern D3D11_DEVICE_RECORD D3D11Dev;
extern D3D11_ADAPTER_INFO D3D11Adapters;

// The backend's layout of a tile's GRAPH_TEXTURE_OBJECT.
struct D3D11_TEXTURE_OBJECT {
    ID3D11Texture2D *MultisampleTexture;
    ID3D11Texture2D *Texture;
    ID3D11ShaderResourceView *View;
    ID3D11RenderTargetView *TargetViews[6];
    ID3D11Texture2D *DepthTexture;
    ID3D11DepthStencilView *DepthView;
};
static_assert(sizeof(D3D11_TEXTURE_OBJECT) <= sizeof(GRAPH_TEXTURE_OBJECT),
              "tile object does not fit");

inline D3D11_TEXTURE_OBJECT *TileObject(const GRAPH_TEXTURE_TILE *tile) {
    return reinterpret_cast<D3D11_TEXTURE_OBJECT *>(tile->Object);
}

// The read-back of a render target: its staging texture stays mapped until the unlock.
struct D3D11_READBACK {
    ID3D11Texture2D *Staging;
};

// ---------------------------------------------------------------- state mirror

struct D3D11_CONST_BUFFER {
    int Size;
    ID3D11Buffer *Buffer;
    void *Data;
    int Dirty;
    D3D11_CONST_BUFFER *Next;
    D3D11_CONST_BUFFER *Previous;
};

enum D3D11_STANDARD_CONST_BUFFER {
    D3D11_CB_COMMON,
    D3D11_CB_TRANSFORM,
    D3D11_CB_SHADOW_AND_TEXTURE,
    D3D11_CB_SKINNING,
    D3D11_CB_PIXEL_PARAMS,
    D3D11_CB_SHADOW_PARAMS,
    D3D11_CB_PIXEL_EXTRA,
    D3D11_CB_COUNT
};

struct D3D11_RENDER_TARGET_SLOT {
    ID3D11Texture2D *Texture;
    ID3D11RenderTargetView *View;
    D3D11_TEXTURE2D_DESC Desc;
};

struct D3D11_STATE_CACHE {
    ID3D11InputLayout *InputLayout;
    ID3D11VertexShader *VertexShader;
    int VertexShaderStandard;
    ID3D11PixelShader *PixelShader;
    int PixelShaderStandard;
    ID3D11Buffer *IndexBuffer;
    DXGI_FORMAT IndexFormat;
    ID3D11Buffer *VertexBuffer;
    UINT VertexStride;
    D3D11_PRIMITIVE_TOPOLOGY Topology;
    D3D11_RENDER_TARGET_SLOT Targets[RENDER_TARGET_SLOTS];
    ID3D11Texture2D *DepthTexture;
    ID3D11DepthStencilView *DepthView;
    D3D11_TEXTURE2D_DESC DepthDesc;
    D3D11_VIEWPORT Viewport;
    ID3D11ShaderResourceView *PSResources[D3D11_PS_RESOURCE_SLOTS];
    ID3D11Buffer *VSConstantBuffers[D3D11_CONSTANT_BUFFER_SLOTS];
    ID3D11Buffer *PSConstantBuffers[D3D11_CONSTANT_BUFFER_SLOTS];
    int AlphaTestOn;
    int AlphaTestVariant;
    int AlphaTestFunc;
    int AlphaTestRef;
    int FogEnable, FogMode;
    unsigned FogColor;
    float FogStart, FogEnd, FogDensity;
    COLOR4_F GlobalAmbient;
    LIGHT_PARAMS Lights[6];
    int LightEnabled[6];
    int HighestEnabledLight;
    int LightingEnable;
    int SpecularEnable;
    MATERIAL_PARAMS Material;
    int DiffuseFromVertex, SpecularFromVertex;
    int DrawMode;
    int MaxAnisotropy;
    int TextureTransformEnable;
    MAT4_F TextureTransform;
    COLOR4_F FactorColor;
    D3D11_RASTERIZER_DESC RasterizerDesc;
    int RasterizerDirty;
    D3D11_DEPTH_STENCIL_DESC DepthStencilDesc;
    int DepthStencilDirty;
    int BlendIndex;
    D3D11_BLEND_DESC CustomBlendDesc;
    int BlendDirty;
    D3D11_SAMPLER_DESC SamplerDescs[D3D11_SAMPLER_COUNT];
    int SamplerDirty[D3D11_SAMPLER_COUNT];
    int AnySamplerDirty;
    ID3D11BlendState *BlendState;
    int BlendStateOwned;
    ID3D11DepthStencilState *DepthStencilState;
    int DepthStencilStateOwned;
    ID3D11RasterizerState *RasterizerState;
    int RasterizerStateOwned;
    ID3D11SamplerState *SamplerStates[D3D11_SAMPLER_COUNT];
    int SamplerStateOwned[D3D11_SAMPLER_COUNT];
    D3D11_CONST_BUFFER *ConstBuffers[D3D11_CB_COUNT];
};

const int D3D11_BLEND_CACHE_SLOTS = 23;
const int D3D11_DEPTH_STENCIL_CACHE_SLOTS = 36;
const int D3D11_RASTERIZER_CACHE_SLOTS = 64;
const int D3D11_SAMPLER_CACHE_SLOTS = 7776;

struct D3D11_STATE_OBJECT_CACHE {
    ID3D11BlendState *Blend[D3D11_BLEND_CACHE_SLOTS];
    ID3D11DepthStencilState *DepthStencil[D3D11_DEPTH_STENCIL_CACHE_SLOTS];
    ID3D11RasterizerState *Rasterizer[D3D11_RASTERIZER_CACHE_SLOTS];
    ID3D11SamplerState *Sampler[D3D11_SAMPLER_CACHE_SLOTS];
    int FilterClassBuilt;
    uint8_t FilterClass[255];
};

// What the next 2D draws use; read by the blend and shader choice.
struct D3D11_DRAW_PARAMS {
    unsigned LastDrawFlags;
    int StateChanged;
    int Force;
    int TextureAlphaBlend;
    int TextureAlphaTest;
    int AlphaTestMode;
    int AlphaTestParam;
    int BlendMode;
    int ChoiceDirty;
    int TextureChanged;
    int ShaderVariant;
    int BlendType;
    int BlendRatio;
    int BlendBorder;
    int BlendRange;
    float BlendTextureInvWidth, BlendTextureInvHeight;
    ID3D11Texture2D *Texture;
    ID3D11ShaderResourceView *TextureView;
    ID3D11Texture2D *BlendTexture;
    ID3D11ShaderResourceView *BlendTextureView;
    int DrawTargetHasAlpha;
};

extern D3D11_STATE_CACHE D3D11State;
extern D3D11_STATE_OBJECT_CACHE D3D11StateObjects;
extern D3D11_DRAW_PARAMS D3D11Draw;

// ---------------------------------------------------------------- vertex batch

const int D3D11_VERTEX_BUFFER_BYTES = 65536;
const int D3D11_VERTEX_KIND_COUNT = 7;
extern const int D3D11VertexStrides[D3D11_VERTEX_KIND_COUNT];

struct D3D11_VERTEX_BATCH {
    ID3D11Buffer *Buffer;
    uint8_t *Mapped;
    uint8_t *Write;
    int Count;
    int Kind;
    D3D11_PRIMITIVE_TOPOLOGY Topology;
    uint32_t DrawColour;
    int BorderFull;
};

struct D3D11_GENERAL_DRAW_BUFFERS {
    ID3D11Buffer *VertexBuffer;
    int VertexCapacity;
    ID3D11Buffer *IndexBuffer;
    int IndexCapacity;
};

extern D3D11_VERTEX_BATCH D3D11Batch;
extern D3D11_GENERAL_DRAW_BUFFERS D3D11GeneralBuffers;

// A vertex of the 2D kinds.
struct D3D11_VERTEX_PLAIN {
    float x, y, z, rhw;
    uint32_t Colour;
};
struct D3D11_VERTEX_TEX {
    float x, y, z, rhw;
    uint32_t Colour;
    float u, v;
};
struct D3D11_VERTEX_BLEND {
    float x, y, z, rhw;
    uint32_t Colour;
    uint32_t Colour2;
    float bu, bv;
    float u, v;
};

// ---------------------------------------------------------------- shaders

struct D3D11_SHADER_CODE_ENTRY {
    const void *ByteCode;
    int Size;
};

const int D3D11_BASE_SHADER_COUNT = 258;
const int D3D11_TEXTURED_PS_TABLE = 56;

// Byte-code slices of the base package and the shader objects made from them.
struct D3D11_STANDARD_SHADERS {
    ID3D11VertexShader *VertexShaders[D3D11_VERTEX_KIND_COUNT];
    ID3D11PixelShader *Untextured[14];
    ID3D11PixelShader *Textured[4][D3D11_TEXTURED_PS_TABLE];
    ID3D11PixelShader *Mask[2];
    ID3D11PixelShader *MaskGroups[2][4];
    ID3D11VertexShader *TransferVS;
    ID3D11VertexShader *TransferVS8;
    ID3D11PixelShader *TransferPS;
    ID3D11InputLayout *Layouts[D3D11_VERTEX_KIND_COUNT];
    ID3D11InputLayout *TransferLayout;
    ID3D11InputLayout *TransferLayout8;
};

struct D3D11_BASE_SHADER_CODE {
    D3D11_SHADER_CODE_ENTRY VertexShaders[D3D11_VERTEX_KIND_COUNT];
    D3D11_SHADER_CODE_ENTRY Untextured[14];
    D3D11_SHADER_CODE_ENTRY Textured[4][D3D11_TEXTURED_PS_TABLE];
    D3D11_SHADER_CODE_ENTRY Mask[2];
    D3D11_SHADER_CODE_ENTRY MaskGroups[2][4];
    D3D11_SHADER_CODE_ENTRY TransferVS;
    D3D11_SHADER_CODE_ENTRY TransferVS8;
    D3D11_SHADER_CODE_ENTRY TransferPS;
};

struct D3D11_STRETCH_STATES {
    ID3D11BlendState *CopyBlend;
    ID3D11BlendState *AlphaBlend;
    ID3D11SamplerState *PointSampler;
    ID3D11SamplerState *LinearSampler;
    ID3D11RasterizerState *Rasterizer;
    ID3D11DepthStencilState *DepthStencil;
};

extern D3D11_STANDARD_SHADERS D3D11Shaders;
extern D3D11_BASE_SHADER_CODE D3D11BaseCode;
extern D3D11_STRETCH_STATES D3D11Stretch;

// ---------------------------------------------------------------- calls between the modules

// Device (bring-up, swap chains, screen objects, rebuild).
int D3D11InitBackend();
int D3D11SetupDeviceAndSwapChain();
int D3D11EnumAdaptersAndOutputs();
int D3D11CreateWindowSwapChain(HWND window, int mainWindow);
int D3D11ResizeWindowSwapChain(unsigned slot, int width, int height);
int D3D11CreateSwapChainViews(unsigned slot);
int D3D11ReleaseWindowSwapChain(HWND window, unsigned slot);
int D3D11CreateScreenDepthBuffer();
int D3D11CreateSubBackBuffer();
// The present's copy of the sub back buffer into a window buffer at its own size; false when the
// picture must be drawn scaled instead.
bool D3D11CopySubBackBufferUnscaled(const D3D11_SWAP_CHAIN_SLOT &slot, const RECT &source,
                                    const RECT &dest);
int D3D11CreateStandardVertexBuffer();
int D3D11ApplyAllCachedState();
int D3D11ReleaseHandleResources();
int D3D11TerminateBackend();
// The colour target drawing goes to when no graph is selected: the sub back buffer, else the
// present slot's buffer.
void D3D11GetScreenTarget(ID3D11Texture2D **texture, ID3D11RenderTargetView **view,
                          ID3D11ShaderResourceView **shaderView);

// Textures and buffers.
const COLOR_FORMAT *D3D11GetColorFormatFromDXGIFormat(DXGI_FORMAT format);
int D3D11UnbindShaderResource(ID3D11ShaderResourceView *view);
int D3D11ReadRenderTarget(ID3D11Texture2D *texture, ID3D11ShaderResourceView *view,
                          const RECT *rect, IMAGE_BUFFER *out, D3D11_READBACK *readback);
int D3D11ReleaseReadback(D3D11_READBACK *readback);
// Resolves a multisampled tile's samples at surfaceIndex into its texture, which the shaders
// read; nothing for a tile without samples.
void D3D11ResolveGraphTexture(D3D11_TEXTURE_OBJECT *object, const GRAPH_SOURCE *source,
                              int surfaceIndex);
int D3D11FreeTransferBuffer();
int Graphics_D3D11_Texture_SetupCommonBuffer(unsigned bytes);
int D3D11RecreateHandleResources();
// The device objects of VertexBuffer, IndexBuffer and Shader handles.
int D3D11ReleaseUserHandleObjects();
int D3D11RecreateUserHandleObjects();
ID3D11Buffer *D3D11GetHandleBuffer(int handle, int kind);
ID3D11VertexShader *D3D11GetUserVertexShader(int shader);
ID3D11PixelShader *D3D11GetUserPixelShader(int shader);

// The device objects of a ShadowMap handle, kept in its record's backend storage.
struct D3D11_SHADOW_MAP_OBJECTS {
    ID3D11Texture2D *Texture;
    ID3D11ShaderResourceView *View;
    ID3D11RenderTargetView *TargetView;
    ID3D11Texture2D *DepthTexture;
    ID3D11DepthStencilView *DepthView;
};
D3D11_SHADOW_MAP_OBJECTS *D3D11ShadowMapObjectsOf(SHADOW_MAP_RECORD *shadowMap);
int D3D11CreateShadowMapTextures(SHADOW_MAP_RECORD *shadowMap, int asyncThread);
int D3D11CreateFullBrightnessVolumeTexture();
int D3D11ReleaseFullBrightnessVolumeTexture();

// State mirror, constant buffers and state objects.
D3D11_CONST_BUFFER *D3D11CreateConstantBuffer(int size, int asyncThread);
int D3D11DeleteConstantBuffer(D3D11_CONST_BUFFER *buffer);
int D3D11UploadConstantBuffer(D3D11_CONST_BUFFER *buffer);
int D3D11CreateStandardConstantBuffers();
int D3D11DeleteStandardConstantBuffers();
int D3D11SetAlphaTestMode(int compareFunc);
int D3D11SetAlphaTestRef(int ref);
int D3D11SetFactorColor(const COLOR4_F *colour);
int D3D11SetPremultipliedAlphaFlag(int flag);
int D3D11SetBlendStateIndex(int row);
int D3D11SetCullMode(int engineCull);
int D3D11SetDepthBias(int bias);
int D3D11SetFillMode(int fillMode);
int D3D11SetZEnable(int enable);
int D3D11SetZWriteEnable(int enable);
int D3D11SetZFunc(int func);
int D3D11SetDrawSampleMode(int drawMode);
int D3D11SetSamplerFilter(D3D11_FILTER filter, int sampler);
int D3D11SetMaxAnisotropy(int maxAnisotropy, int sampler);
int D3D11SetSamplerAddressU(int mode, int sampler);
int D3D11SetSamplerAddressV(int mode, int sampler);
int D3D11SetSamplerAddressW(int mode, int sampler);
int D3D11SetSamplerAddress(int mode, int sampler);
int D3D11SetSamplerAddressUVW(int u, int v, int w, int sampler);
int D3D11SetFogEnable(int enable);
int D3D11SetFogColor(unsigned colour);
int D3D11SetFogRange(float start, float end);
int D3D11UpdateFogConstants();
int D3D11SetLightEnable(int light, int enable);
int D3D11SetLight(int light, const LIGHT_PARAMS *params);
int D3D11SetMaterial(const MATERIAL_PARAMS *material);
int D3D11UpdateLightMaterialConstants();
int D3D11SetSpecularEnable(int enable);
int D3D11SetDiffuseMaterialSource(int fromVertexColor);
int D3D11SetSpecularMaterialSource(int fromVertexColor);
int D3D11SetOutlineWidth(float width);
int D3D11SetViewportMatrix(const MAT4_F *matrix);
int D3D11SetProjectionMatrix(const MAT4_F *matrix);
int D3D11SetViewMatrix(const MAT4_F *matrix);
int D3D11SetWorldMatrix(const MAT4_F *matrix);
int D3D11SetTextureTransform(int enable, const MAT4_F *matrix);
int D3D11UpdateTextureTransformConstants();
int D3D11SetViewport(const D3D11_VIEWPORT *viewport);
int D3D11SetViewportRect(float x1, float y1, float x2, float y2);
int D3D11SetRenderTarget(ID3D11Texture2D *texture, ID3D11RenderTargetView *view, unsigned slot);
// The mask screen texture while masked drawing is active: 1 and the texture and view, else 0.
int D3D11MaskScreenTarget(ID3D11Texture2D **texture, ID3D11RenderTargetView **view);
int D3D11SetDepthStencilView(ID3D11Texture2D *texture, ID3D11DepthStencilView *view);
int D3D11ApplyRenderTargets();
int D3D11SetInputLayout(ID3D11InputLayout *layout);
int D3D11SetVertexBuffer(ID3D11Buffer *buffer, unsigned stride);
int D3D11SetIndexBuffer(ID3D11Buffer *buffer, DXGI_FORMAT format);
int D3D11SetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY topology);
int D3D11SetVertexShader(ID3D11VertexShader *shader, int standard);
int D3D11SetPixelShader(ID3D11PixelShader *shader, int standard);
int D3D11SetVSConstantBuffers(unsigned start, unsigned count, ID3D11Buffer *const *buffers);
int D3D11SetPSConstantBuffers(unsigned start, unsigned count, ID3D11Buffer *const *buffers);
int D3D11SetPSShaderResources(int start, int count, ID3D11ShaderResourceView *const *views);
int D3D11ApplyDirtyState();
int D3D11ApplyBlendState();
int D3D11ApplyDepthStencilState();
int D3D11ApplyRasterizerState();
int D3D11ApplySamplerStates();
int D3D11ResetStagesAndStateObjects();
int D3D11ResendCachedState();
int D3D11ResetShaders(int keepStandard);
int D3D11ReleaseBlendStateCache();
int D3D11ReleaseDepthStencilStateCache();
int D3D11ReleaseRasterizerStateCache();
int D3D11ReleaseSamplerStateCache();
int D3D11InitDefaultDeviceState();
// Forgets every binding of the mirror (views, buffers, shaders, layouts, targets).
void D3D11ForgetCachedBindings();
// Flushes the vertex batch and a pending model draw.
void D3D11FlushPending();
// Clears the draw texture: flushes (unless FORCE) when one is bound.
void D3D11ClearDrawTexture();

// Vertex batch and primitives.
int D3D11SetupDrawState(unsigned drawFlags);
int D3D11SetDrawTexture(ID3D11Texture2D *texture, ID3D11ShaderResourceView *view);
int D3D11SetDrawBlendTexture(ID3D11Texture2D *texture, ID3D11ShaderResourceView *view, int width,
                             int height);
int D3D11SetDrawBlendGraphParams(int blendType, const int *params);
int D3D11SetDrawAlphaTest(int mode, int param);
int D3D11SetDrawBlendMode(int blendMode, int texAlphaTest, int texAlphaBlend);
int D3D11SetDrawShaderVariant(int flag);
int D3D11ReserveGeneralVertexBuffer(int bytes);
int D3D11ReserveGeneralIndexBuffer(int bytes);
int D3D11ReleaseGeneralIndexBuffer();
int D3D11ReleaseGeneralVertexBuffer();
int D3D11DrawVertexArray(int kind, D3D11_PRIMITIVE_TOPOLOGY topology, const void *vertices,
                         int count, int useKindShader);
int D3D11DrawIndexedVertexArray(int kind, D3D11_PRIMITIVE_TOPOLOGY topology, const void *vertices,
                                int vertexCount, const void *indices, int indexCount,
                                DXGI_FORMAT indexFormat, int useKindShader);
int D3D11MapBatchBuffer();
// Room for count vertices of the current kind at the write position (null without a mapping).
uint8_t *D3D11ReserveBatchVertices(int count);
uint32_t D3D11ShapeColour(unsigned colour);
unsigned D3D11GraphDrawFlags(const GRAPH_RECORD *graph, int transFlag);
void D3D11SetupDrawIfNeeded(unsigned flags);
void D3D11UseTileTexture(const GRAPH_TEXTURE_TILE *tile, unsigned flags);
int D3D11DrawTexturedGrid(const D3D11_VERTEX_TEX *vertices, int columns, int rows);
int D3D11DrawTexturedQuadSubdivided(float x1, float y1, float x2, float y2, float x3, float y3,
                                    float x4, float y4, const GRAPH_DRAW_TILE *tile,
                                    int noSubdivision);
// A free quad with a blend graph: integer corners top-left, top-right, bottom-left, bottom-right.
int D3D11DrawGraphQuadBlended(int x1, int y1, int x2, int y2, int x3, int y3, int x4, int y4,
                              GRAPH_RECORD *graph, GRAPH_RECORD *blend, int transFlag);
int D3D11DrawGraphQuad(int x1, int y1, int x2, int y2, int x3, int y3, int x4, int y4,
                       GRAPH_RECORD *graph, GRAPH_RECORD *blendGraph, int transFlag, int reserved);
int D3D11UnmapBatchBuffer();

// Blend table and 2D shader choice.
int D3D11SelectBlendAndShader();
int D3D11GetBlendRowClass(int row);
int D3D11IsBlendRowEnabled(int row);
const D3D11_RENDER_TARGET_BLEND_DESC *D3D11GetBlendRowDesc(int row);

// Shaders, input layouts and the texture copy.
int D3D11LoadBaseShaderPackage();
int D3D11FreeBaseShaderPackage();
int D3D11CreateStandardShaders();
int D3D11ReleaseStandardShaders();
int D3D11CreateInputLayouts();
int D3D11ReleaseInputLayouts();
int D3D11CreateStretchStates();
int D3D11ReleaseStretchStates();
int D3D11StretchTexture(ID3D11Texture2D *src, ID3D11ShaderResourceView *srcView,
                        const RECT *srcRect, ID3D11Texture2D *dest,
                        ID3D11RenderTargetView *destView, const RECT *destRect, int bilinear,
                        int alphaBlend, ID3D11VertexShader *vs, ID3D11PixelShader *ps,
                        ID3D11Texture2D *second, ID3D11ShaderResourceView *secondView,
                        const RECT *secondRect, const float *customVertices);
// Where the base package's byte code comes from; the build's embedded blobs by default.
struct D3D11_SHADER_BLOB {
    char *Text;
    unsigned Size;
};
void D3D11SetBaseShaderBlobs(const D3D11_SHADER_BLOB *base, const D3D11_SHADER_BLOB *filter,
                             const D3D11_SHADER_BLOB *filterArchive);
void D3D11UseBuiltInShaderBlobs();
// A stored package expanded into a new block (null when it does not decode), and its slicing.
// unpacked keeps the length of the undone text packing, which happens once per run.
void *D3D11ExpandShaderPackage(D3D11_SHADER_BLOB *blob, int *unpacked, int *size);
int D3D11SliceShaderPackage(const void *block, int size, D3D11_SHADER_CODE_ENTRY *entries, int count);

// 3D drawing: the 3D package and the shader pair of lit, unlit and shadow-map draws.
const int D3D11_3D_SHADER_COUNT = 2822;
int D3D11Load3DShaderPackage();
int D3D11Free3DShaderPackage();
// Where the 3D package comes from (null: the build's embedded blob); frees a loaded one.
void D3D11Set3DShaderBlob(const D3D11_SHADER_BLOB *blob);
int D3D11Release3DShaders();
// Slot k of the loaded 3D package (empty entry when not loaded or out of range).
D3D11_SHADER_CODE_ENTRY D3D11Get3DShaderCode(int slot);
int Graphics_D3D11_Shader_Normal3DDraw_Setup();
int D3D11GetAlphaTestShaderIndex(int alphaTestEnable, int compareFunc);
// Ranks of light combinations: six light types, the first three types, the first three classes
// (-1 for a combination the tables do not hold).
int D3D11SixLightRank(const int types[6]);
int D3D11FirstThreeLightRank(const int types[3]);
int D3D11LightClassRank(const int types[3]);
// Binds the shadow maps in use to the pixel stage's shadow slots (8-10), or unbinds them.
int D3D11BindShadowMapViews(int bind);
// A 3D draw of kind-5 vertices (indices optional, 16-bit) with the draw state's texture, lights,
// fog and shadow maps; with useUserShaders the draw state's user shaders and textures replace
// the built-in pair where set.
int D3D11Draw3DVertices(const void *vertices, int vertexCount, const uint16_t *indices,
                        int indexCount, D3D11_PRIMITIVE_TOPOLOGY topology, GRAPH_RECORD *graph,
                        int useUserShaders);

// The model shader package (expanded on the model renderer's first need, kept until the backend
// ends), the model shader objects and the model input layouts made from it.
const int D3D11_MODEL_SHADER_COUNT = 2456;
int D3D11LoadModelShaderPackage();
int D3D11FreeModelShaderPackage();
D3D11_SHADER_CODE_ENTRY D3D11GetModelShaderCode(int slot);  // empty for a bad slot or before loading
int D3D11ReleaseModelShaders();
int Graphics_D3D11_InputLayout_Model_Create(int bumpMap, int skinKind);
int D3D11ReleaseModelInputLayouts();
// Makes the model shaders of one draw current: skin 0 rigid, 1 four-bone, 2 eight-bone; fog mode
// 0-3; lights -1 unlit, else the number of device lights (0-6); outline 0/1. 1 ready, 0 failed.
int D3D11SetupModelShaders(int skin, int bump, int fogMode, int lights, int alphaVariant, int outline, int toon = 0,
                           int shadow = 0);
// The same with every choice: toon 0 plain, 1 and 2 the toon kinds; shadow: shadow maps in use;
// shadowPass: a shadow map is the draw target (the depth-writing pair).
struct D3D11_MODEL_SHADER_CHOICE {
    int skin, bump, fogMode, lights, alphaVariant, outline, toon, shadow, shadowPass;
};
int D3D11SetupModelShaderChoice(const D3D11_MODEL_SHADER_CHOICE &choice);
// 1 when the draw is lit per pixel: above the 9_x feature levels with both its shaders packaged.
int D3D11UsesPerPixelModelLighting(const D3D11_MODEL_SHADER_CHOICE &choice);
// The colour look-up volume texture of the toon materials (null before the device has made it).
ID3D11ShaderResourceView *D3D11GetFullBrightnessVolumeView();
int D3D11SetModelInputLayout(int bump, int skin);
// The model renderer's draw entries.
struct MODEL_RECORD;
struct MODEL_MESH;
int D3D11BeginModelDraw(MODEL_RECORD *model);
int D3D11DrawModelMesh(MODEL_MESH *mesh, int triangleList);
int D3D11TerminateModelRenderer();
// Shape animation: the deformed vertices of an instance into its buffers; the model work buffer
// (at least size bytes) they are built in, and its release.
int D3D11UpdateModelShapes(int model);
int ReserveD3D11ModelWorkBuffer(int size);
void D3D11ReleaseModelWorkBuffer();

// Platform operations.
uint32_t D3D11PackDrawColor();
int D3D11ReapplyBlendState();
int D3D11UpdateProjectionConstants();

}  // namespace Ruvio
