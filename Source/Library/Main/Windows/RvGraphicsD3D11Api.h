// Direct3D 11 and DXGI call layer: one small function per COM method the backend uses, the API
// objects the backend shares, and a live count per kind of Direct3D 11 object. Calls that loader
// threads make have an ASync form that runs the call on the main thread.
#pragma once

#include <d3d11.h>
#include <dxgi.h>

#include "RvASyncLoad.h"

namespace Ruvio {

// Each value is an index into LiveCounts, so the numbering has to run from 0 without gaps.
enum D3D11_OBJECT_KIND {
    D3D11_OBJECT_BUFFER,
    D3D11_OBJECT_TEXTURE1D,
    D3D11_OBJECT_TEXTURE2D,
    D3D11_OBJECT_TEXTURE3D,
    D3D11_OBJECT_SRV,
    D3D11_OBJECT_RTV,
    D3D11_OBJECT_DSV,
    D3D11_OBJECT_INPUT_LAYOUT,
    D3D11_OBJECT_VERTEX_SHADER,
    D3D11_OBJECT_PIXEL_SHADER,
    D3D11_OBJECT_BLEND_STATE,
    D3D11_OBJECT_DEPTH_STENCIL_STATE,
    D3D11_OBJECT_RASTERIZER_STATE,
    D3D11_OBJECT_SAMPLER_STATE,
    // Has to stay last: it equals the number of kinds, here 14 because the sampler state is 13,
    // and it sizes LiveCounts. A kind added after it would index past the array.
    D3D11_OBJECT_KIND_COUNT
};

// The Direct3D 11 objects of the graphics API record.
struct D3D11_API_OBJECTS {
    // The code behind the COM pointers below lives in these two modules, so the objects must be
    // released before the modules are freed.
    HMODULE D3D11Module;
    HMODULE DxgiModule;
    IDXGIDevice1 *DxgiDevice;
    IDXGIAdapter *Adapter;
    IDXGIFactory *Factory;
    // IDXGIFactory1 derives from IDXGIFactory but is held as a pointer of its own. Each COM
    // pointer that is held owns its own reference.
    IDXGIFactory1 *Factory1;
    ID3D11Device *Device;
    ID3D11DeviceContext *Context;
    // A deferred context only records commands. Nothing in it reaches the GPU until the immediate
    // context executes the finished command list.
    ID3D11DeviceContext *DeferredContext;
    // Indexed by D3D11_OBJECT_KIND. The figures match the real objects only while creates and
    // releases both go through this layer.
    int LiveCounts[D3D11_OBJECT_KIND_COUNT];
};

// Settings the device creation reads; all 0 by default.
struct D3D11_DEVICE_SETTINGS {
    // Feature levels compare as numbers: D3D_FEATURE_LEVEL_10_0 is 0xa000 and 11_0 is 0xb000, so a
    // larger value asks for more.
    int MinimumFeatureLevel;  // 0 none, else a D3D_FEATURE_LEVEL value
    int Multithread;
    int DwmMode;  // 0, 1 or 2
};

// One shared set of objects for the whole backend, which is why the functions below take no device
// or context argument.
extern D3D11_API_OBJECTS D3D11Api;
extern D3D11_DEVICE_SETTINGS D3D11Settings;
extern D3D_FEATURE_LEVEL D3D11FeatureLevel;

// ---------------------------------------------------------------- context

void D3D11DeviceContext_CSSetShader(ID3D11ComputeShader *shader);
// The flags select depth, stencil or both. The clear covers the whole view, whatever the viewport
// or scissor rectangle, and depth is clamped to 0..1.
void D3D11DeviceContext_ClearDepthStencilView(ID3D11DepthStencilView *view, UINT flags, float depth,
                                              UINT8 stencil);
// The batch code passes 0 as asyncThread when it is already on the thread that may use the
// context.
int D3D11DeviceContext_ClearDepthStencilViewASync(ID3D11DepthStencilView *view, UINT flags,
                                                  float depth, UINT8 stencil, int asyncThread);
void D3D11DeviceContext_ClearRenderTargetView(ID3D11RenderTargetView *view, const float rgba[4]);
int D3D11DeviceContext_ClearRenderTargetViewASync(ID3D11RenderTargetView *view,
                                                  const float rgba[4], int asyncThread);
// Both resources must have the same type and dimensions and compatible formats, and they must not
// be the same resource.
void D3D11DeviceContext_CopyResource(ID3D11Resource *dest, ID3D11Resource *src);
// Copies without scaling. A null box takes the whole source subresource; the right, bottom and
// back edges of a box are exclusive.
void D3D11DeviceContext_CopySubresourceRegion(ID3D11Resource *dest, UINT destSub, UINT x, UINT y,
                                              UINT z, ID3D11Resource *src, UINT srcSub,
                                              const D3D11_BOX *box);
void D3D11DeviceContext_DSSetShader(ID3D11DomainShader *shader);
void D3D11DeviceContext_Draw(UINT count, UINT start);
// baseVertex is added to each index before the vertex is fetched: index 5 with baseVertex 100
// reads vertex 105.
void D3D11DeviceContext_DrawIndexed(UINT count, UINT start, INT baseVertex);
void D3D11DeviceContext_GSSetShader(ID3D11GeometryShader *shader);
void D3D11DeviceContext_HSSetShader(ID3D11HullShader *shader);
// Direct3D 11 accepts DXGI_FORMAT_R16_UINT or DXGI_FORMAT_R32_UINT as index format; the offset is
// in bytes.
void D3D11DeviceContext_IASetIndexBuffer(ID3D11Buffer *buffer, DXGI_FORMAT format, UINT offset);
void D3D11DeviceContext_IASetInputLayout(ID3D11InputLayout *layout);
void D3D11DeviceContext_IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY topology);
// The three arrays run in parallel with count entries each; strides and offsets are in bytes.
void D3D11DeviceContext_IASetVertexBuffers(UINT start, UINT count, ID3D11Buffer *const *buffers,
                                           const UINT *strides, const UINT *offsets);
// D3D11_MAP_WRITE_DISCARD needs a dynamic resource and returns memory with undefined contents, so
// the caller rewrites what it will use. The resource must be unmapped before the GPU reads it.
HRESULT D3D11DeviceContext_Map(ID3D11Resource *resource, UINT sub, D3D11_MAP type, UINT flags,
                               D3D11_MAPPED_SUBRESOURCE *mapped);
HRESULT D3D11DeviceContext_MapASync(ID3D11Resource *resource, UINT sub, D3D11_MAP type, UINT flags,
                                    D3D11_MAPPED_SUBRESOURCE *mapped, int asyncThread);
// Unmap is declared in this form alone, so code on the main thread calls it too, with asyncThread
// 0.
int D3D11DeviceContext_UnmapASync(ID3D11Resource *resource, UINT sub, int asyncThread);
// The factor counts only when the state uses a blend-factor mode. The mask holds one bit per
// sample, and 0xFFFFFFFF writes them all.
void D3D11DeviceContext_OMSetBlendState(ID3D11BlendState *state, const float factor[4], UINT mask);
void D3D11DeviceContext_OMSetDepthStencilState(ID3D11DepthStencilState *state, UINT reference);
// A texture cannot be shader input and render target at once, so a texture about to be drawn to
// must leave its shader slots.
void D3D11DeviceContext_OMSetRenderTargets(UINT count, ID3D11RenderTargetView *const *views,
                                           ID3D11DepthStencilView *depth);
void D3D11DeviceContext_PSSetConstantBuffers(UINT start, UINT count, ID3D11Buffer *const *buffers);
void D3D11DeviceContext_PSSetSamplers(UINT start, UINT count, ID3D11SamplerState *const *samplers);
void D3D11DeviceContext_PSSetShader(ID3D11PixelShader *shader);
void D3D11DeviceContext_PSSetShaderResources(UINT start, UINT count,
                                             ID3D11ShaderResourceView *const *views);
void D3D11DeviceContext_RSSetState(ID3D11RasterizerState *state);
void D3D11DeviceContext_RSSetViewports(UINT count, const D3D11_VIEWPORT *viewports);
// Turns a multisampled source into a single-sampled destination; both must suit the given format.
void D3D11DeviceContext_ResolveSubresource(ID3D11Resource *dest, UINT destSub, ID3D11Resource *src,
                                           UINT srcSub, DXGI_FORMAT format);
// rowPitch is the distance in bytes between rows of data, and depthPitch matters for 3D textures
// only. Dynamic and immutable resources cannot be updated this way.
void D3D11DeviceContext_UpdateSubresource(ID3D11Resource *resource, UINT sub, const D3D11_BOX *box,
                                          const void *data, UINT rowPitch, UINT depthPitch);
// The data travels as a pointer, so it must stay readable until the call has run on the main
// thread.
int D3D11DeviceContext_UpdateSubresourceASync(ID3D11Resource *resource, UINT sub,
                                              const D3D11_BOX *box, const void *data,
                                              UINT rowPitch, UINT depthPitch, int asyncThread);
void D3D11DeviceContext_VSSetConstantBuffers(UINT start, UINT count, ID3D11Buffer *const *buffers);
void D3D11DeviceContext_VSSetShader(ID3D11VertexShader *shader);

// ---------------------------------------------------------------- device

HRESULT D3D11Device_CheckFormatSupport(DXGI_FORMAT format, UINT *support);
HRESULT D3D11Device_CreateBlendState(const D3D11_BLEND_DESC *desc, ID3D11BlendState **out);
// Null data leaves the contents undefined, which suits a dynamic buffer that is mapped and filled
// later; an immutable buffer needs data.
HRESULT D3D11Device_CreateBuffer(const D3D11_BUFFER_DESC *desc, const D3D11_SUBRESOURCE_DATA *data,
                                 ID3D11Buffer **out);
HRESULT D3D11Device_CreateBufferASync(const D3D11_BUFFER_DESC *desc,
                                      const D3D11_SUBRESOURCE_DATA *data, ID3D11Buffer **out,
                                      int asyncThread);
HRESULT D3D11Device_CreateDepthStencilState(const D3D11_DEPTH_STENCIL_DESC *desc,
                                            ID3D11DepthStencilState **out);
// A null description gives a view of mip 0 in the resource's own format, so a typeless resource
// needs an explicit one.
HRESULT D3D11Device_CreateDepthStencilView(ID3D11Resource *resource,
                                           const D3D11_DEPTH_STENCIL_VIEW_DESC *desc,
                                           ID3D11DepthStencilView **out);
HRESULT D3D11Device_CreateDepthStencilViewASync(ID3D11Resource *resource,
                                                const D3D11_DEPTH_STENCIL_VIEW_DESC *desc,
                                                ID3D11DepthStencilView **out, int asyncThread);
// The code is compiled vertex shader bytecode. Its input signature is checked against the
// elements, and the layout then fits shaders with the same signature.
HRESULT D3D11Device_CreateInputLayout(const D3D11_INPUT_ELEMENT_DESC *elements, UINT count,
                                      const void *code, SIZE_T size, ID3D11InputLayout **out);
HRESULT D3D11Device_CreatePixelShader(const void *code, SIZE_T size, ID3D11PixelShader **out);
HRESULT D3D11Device_CreatePixelShaderASync(const void *code, SIZE_T size, ID3D11PixelShader **out,
                                           int asyncThread);
HRESULT D3D11Device_CreateRasterizerState(const D3D11_RASTERIZER_DESC *desc,
                                          ID3D11RasterizerState **out);
HRESULT D3D11Device_CreateRenderTargetView(ID3D11Resource *resource,
                                           const D3D11_RENDER_TARGET_VIEW_DESC *desc,
                                           ID3D11RenderTargetView **out);
HRESULT D3D11Device_CreateRenderTargetViewASync(ID3D11Resource *resource,
                                                const D3D11_RENDER_TARGET_VIEW_DESC *desc,
                                                ID3D11RenderTargetView **out, int asyncThread);
HRESULT D3D11Device_CreateSamplerState(const D3D11_SAMPLER_DESC *desc, ID3D11SamplerState **out);
HRESULT D3D11Device_CreateShaderResourceView(ID3D11Resource *resource,
                                             const D3D11_SHADER_RESOURCE_VIEW_DESC *desc,
                                             ID3D11ShaderResourceView **out);
HRESULT D3D11Device_CreateShaderResourceViewASync(ID3D11Resource *resource,
                                                  const D3D11_SHADER_RESOURCE_VIEW_DESC *desc,
                                                  ID3D11ShaderResourceView **out, int asyncThread);
// The data array needs one entry per subresource, numbered mip + slice * mipCount: with 4 mips,
// mip 1 of slice 2 is entry 9.
HRESULT D3D11Device_CreateTexture2D(const D3D11_TEXTURE2D_DESC *desc,
                                    const D3D11_SUBRESOURCE_DATA *data, ID3D11Texture2D **out);
HRESULT D3D11Device_CreateTexture2DASync(const D3D11_TEXTURE2D_DESC *desc,
                                         const D3D11_SUBRESOURCE_DATA *data, ID3D11Texture2D **out,
                                         int asyncThread);
// Creating a 3D texture has no plain form here, so a caller on the main thread uses this one with
// asyncThread 0.
HRESULT D3D11Device_CreateTexture3DASync(const D3D11_TEXTURE3D_DESC *desc,
                                         const D3D11_SUBRESOURCE_DATA *data, ID3D11Texture3D **out,
                                         int asyncThread);
HRESULT D3D11Device_CreateVertexShader(const void *code, SIZE_T size, ID3D11VertexShader **out);
HRESULT D3D11Device_CreateVertexShaderASync(const void *code, SIZE_T size,
                                            ID3D11VertexShader **out, int asyncThread);
void D3D11Texture2D_GetDesc(ID3D11Texture2D *texture, D3D11_TEXTURE2D_DESC *desc);

// ---------------------------------------------------------------- DXGI

HRESULT DXGIAdapter_EnumOutputs(IDXGIAdapter *adapter, UINT index, IDXGIOutput **out);
HRESULT DXGIAdapter_GetDesc(IDXGIAdapter *adapter, DXGI_ADAPTER_DESC *desc);
HRESULT DXGIFactory_CreateSwapChain(DXGI_SWAP_CHAIN_DESC *desc, IDXGISwapChain **out);
HRESULT DXGIFactory_EnumAdapters(UINT index, IDXGIAdapter **out);
HRESULT DXGIFactory_MakeWindowAssociation(HWND window, UINT flags);
HRESULT DXGIOutput_GetDesc(IDXGIOutput *output, DXGI_OUTPUT_DESC *desc);
// Blocks the calling thread until the next vertical blank of that output.
HRESULT DXGIOutput_WaitForVBlank(IDXGIOutput *output);
// iid must name the interface type that out points to. The reference obtained here has to be
// released before the buffers can be resized.
HRESULT DXGISwapChain_GetBuffer(IDXGISwapChain *swapChain, UINT buffer, REFIID iid, void **out);
HRESULT DXGISwapChain_GetContainingOutput(IDXGISwapChain *swapChain, IDXGIOutput **out);
HRESULT DXGISwapChain_GetDesc(IDXGISwapChain *swapChain, DXGI_SWAP_CHAIN_DESC *desc);
// Interval 0 presents without waiting, 1 to 4 wait for that many vertical blanks.
// DXGI_STATUS_OCCLUDED is a success code, so a FAILED test does not catch it.
HRESULT DXGISwapChain_Present(IDXGISwapChain *swapChain, UINT syncInterval, UINT flags);
// Fails while a back buffer or a view of one is still referenced. Count 0 keeps the number of
// buffers, and width or height 0 takes the window's client size.
HRESULT DXGISwapChain_ResizeBuffers(IDXGISwapChain *swapChain, UINT count, UINT width, UINT height,
                                    DXGI_FORMAT format, UINT flags);
// The target must be null when leaving full screen. A swap chain has to be back in windowed mode
// before its last release.
HRESULT DXGISwapChain_SetFullscreenState(IDXGISwapChain *swapChain, BOOL fullScreen,
                                         IDXGIOutput *target);

// ---------------------------------------------------------------- releases

ULONG D3D11BlendState_Release(ID3D11BlendState *object);
ULONG D3D11Buffer_Release(ID3D11Buffer *object);
ULONG D3D11Buffer_ReleaseASync(ID3D11Buffer *object, int asyncThread);
ULONG D3D11DepthStencilState_Release(ID3D11DepthStencilState *object);
ULONG D3D11DepthStencilView_Release(ID3D11DepthStencilView *object);
ULONG D3D11DepthStencilView_ReleaseASync(ID3D11DepthStencilView *object, int asyncThread);
ULONG D3D11InputLayout_Release(ID3D11InputLayout *object);
ULONG D3D11PixelShader_Release(ID3D11PixelShader *object);
ULONG D3D11PixelShader_ReleaseASync(ID3D11PixelShader *object, int asyncThread);
ULONG D3D11RasterizerState_Release(ID3D11RasterizerState *object);
ULONG D3D11RenderTargetView_Release(ID3D11RenderTargetView *object);
ULONG D3D11SamplerState_Release(ID3D11SamplerState *object);
ULONG D3D11ShaderResourceView_Release(ID3D11ShaderResourceView *object);
ULONG D3D11Texture2D_Release(ID3D11Texture2D *object);
ULONG D3D11Texture2D_ReleaseASync(ID3D11Texture2D *object, int asyncThread);
ULONG D3D11Texture3D_Release(ID3D11Texture3D *object);
ULONG D3D11Texture3D_ReleaseASync(ID3D11Texture3D *object, int asyncThread);
ULONG D3D11VertexShader_Release(ID3D11VertexShader *object);
ULONG D3D11VertexShader_ReleaseASync(ID3D11VertexShader *object, int asyncThread);
// DXGI objects have no typed release here and no D3D11_OBJECT_KIND.
ULONG Unknown_Release(IUnknown *object);  // shared with the Direct3D 9 call layer

// ---------------------------------------------------------------- set-up

int D3D11FindSupportedMultisample(DXGI_FORMAT format, unsigned *sampleCount, unsigned *quality,
                                  int strict);
int D3D11FindSupportedMultisampleASync(DXGI_FORMAT format, unsigned *sampleCount,
                                       unsigned *quality, int strict, int asyncThread);
int D3D11LoadD3D11Library();
int D3D11LoadDXGILibrary();
// Release the objects that came from the library first, since their code is unloaded with it.
int D3D11FreeD3D11Library();
int D3D11FreeDXGILibrary();
int D3D11CreateDXGIFactory();
int D3D11IsDXGIFactoryValid();
int D3D11ReleaseDXGIFactory();
int D3D11CreateDeviceObjects();
int D3D11DestroyDeviceObjects();
// The drawing functions of the batch test this first and return -1 without touching any state when
// it fails.
int D3D11IsDeviceValid();
void D3D11DumpObjectCounts();
// The sum of the live counts above 0.
int D3D11GetLiveObjectTotal();

}  // namespace Ruvio
