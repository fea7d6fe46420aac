// Direct3D 11 and DXGI call layer.
#include "RvGraphicsD3D11Api.h"

#include "RvLog.h"
#include "RvWindow.h"

namespace Ruvio {

// Issues Direct3D 11 and DXGI calls on one shared set of objects in D3D11Api, and manages those
// objects from loading the DLLs to releasing the device. Setup has a fixed order: both libraries,
// then the factory, then D3D11CreateDeviceObjects; the context and device wrappers use the
// resulting pointers unchecked, so they need that setup first. The ASync variants take a flag that
// either sends the same work to the main thread and blocks for the result, or runs it directly on
// the calling thread. Resource, view, shader and state wrappers also keep a tally per object kind,
// which the functions at the end report.
D3D11_API_OBJECTS D3D11Api;
// Read only while a device is being created, so values must be in place before
// D3D11CreateDeviceObjects runs. A later change has no effect here until the device is created
// again.
D3D11_DEVICE_SETTINGS D3D11Settings;
// Written by the D3D11CreateDevice call. Releasing the device does not reset it, which is why
// D3D11GetFeatureLevel tests the device pointer before trusting this value.
D3D_FEATURE_LEVEL D3D11FeatureLevel;

// The device's feature level, 0 without a device.
int D3D11GetFeatureLevel() { return D3D11Api.Device != nullptr ? (int)D3D11FeatureLevel : 0; }

namespace {

// The immediate context, not the deferred one. There is no null check, so callers need a
// successfully created device.
ID3D11DeviceContext *Context() { return D3D11Api.Context; }
ID3D11Device *Device() { return D3D11Api.Device; }

// Counts S_OK alone, not every success code. Direct3D answers S_FALSE when a create call only
// validates its arguments because the output pointer is null, and in that case there is no object
// to count.
void CountCreated(HRESULT hr, D3D11_OBJECT_KIND kind) {
    if (hr == S_OK) ++D3D11Api.LiveCounts[kind];
}

// Counts Release calls rather than destroyed objects: the tally drops by one even if other
// references keep the object alive. One counted creation therefore pairs with one release through
// here. The object must not be null, and the kind must be the one used at creation or two tallies
// drift apart.
ULONG CountedRelease(IUnknown *object, D3D11_OBJECT_KIND kind) {
    --D3D11Api.LiveCounts[kind];
    return object->Release();
}

// Hands a packed call to the main thread and waits for its result.
int RunOnMainThread(int (*callback)(MAIN_THREAD_CALL *), void *a0, void *a1, void *a2,
                    void *a3 = nullptr, void *a4 = nullptr, void *a5 = nullptr) {
    // The call record lives on this stack frame, and so may the data its arguments point to. That
    // works only because CallOnMainThread does not return until the callback has finished.
    MAIN_THREAD_CALL call = {};
    call.Function = callback;
    call.Arguments[0] = a0;
    call.Arguments[1] = a1;
    call.Arguments[2] = a2;
    call.Arguments[3] = a3;
    call.Arguments[4] = a4;
    call.Arguments[5] = a5;
    return CallOnMainThread(&call);
}

// Reads an argument slot back as a pointer. Integers and enums are not read this way; the
// callbacks cast those slots through uintptr_t.
template <typename T> T Arg(MAIN_THREAD_CALL *call, int index) {
    return reinterpret_cast<T>(call->Arguments[index]);
}

}  // namespace

// ---------------------------------------------------------------- context

void D3D11DeviceContext_CSSetShader(ID3D11ComputeShader *shader) {
    // The null and 0 are the class instance list, which is unused for all shader stages here,
    // matching the null class linkage given when shaders are created. A null shader unbinds the
    // stage.
    Context()->CSSetShader(shader, nullptr, 0);
}

void D3D11DeviceContext_ClearDepthStencilView(ID3D11DepthStencilView *view, UINT flags, float depth,
                                              UINT8 stencil) {
    Context()->ClearDepthStencilView(view, flags, depth, stencil);
}

// Unpacks the slots in the order the ASync function below packed them: view, flags, address of the
// depth, stencil. The two must be changed together, since the casts hide any mismatch from the
// compiler.
int D3D11DeviceContext_ClearDepthStencilViewASyncCallback(MAIN_THREAD_CALL *c) {
    D3D11DeviceContext_ClearDepthStencilView(Arg<ID3D11DepthStencilView *>(c, 0),
                                             (UINT)(uintptr_t)c->Arguments[1],
                                             *Arg<const float *>(c, 2),
                                             (UINT8)(uintptr_t)c->Arguments[3]);
    return 0;
}

int D3D11DeviceContext_ClearDepthStencilViewASync(ID3D11DepthStencilView *view, UINT flags,
                                                  float depth, UINT8 stencil, int asyncThread) {
    // Flags and stencil fit inside a pointer slot as integers, but the depth is passed by address.
    // Converting it to an integer would drop the fraction, so 0.5 would arrive as 0. The address
    // of the parameter stays valid because the call blocks.
    if (asyncThread)
        return RunOnMainThread(D3D11DeviceContext_ClearDepthStencilViewASyncCallback, view,
                               (void *)(uintptr_t)flags, &depth, (void *)(uintptr_t)stencil);
    D3D11DeviceContext_ClearDepthStencilView(view, flags, depth, stencil);
    return 0;
}

void D3D11DeviceContext_ClearRenderTargetView(ID3D11RenderTargetView *view, const float rgba[4]) {
    Context()->ClearRenderTargetView(view, rgba);
}

int D3D11DeviceContext_ClearRenderTargetViewASyncCallback(MAIN_THREAD_CALL *c) {
    // Takes a local copy of the four components from the caller's array, which is still alive
    // because the caller is blocked waiting.
    float rgba[4];
    const float *src = Arg<const float *>(c, 1);
    for (int i = 0; i < 4; ++i) rgba[i] = src[i];
    D3D11DeviceContext_ClearRenderTargetView(Arg<ID3D11RenderTargetView *>(c, 0), rgba);
    return 0;
}

int D3D11DeviceContext_ClearRenderTargetViewASync(ID3D11RenderTargetView *view,
                                                  const float rgba[4], int asyncThread) {
    // The cast only removes const so that the colour pointer fits a slot; the callback reads it as
    // const again.
    if (asyncThread)
        return RunOnMainThread(D3D11DeviceContext_ClearRenderTargetViewASyncCallback, view,
                               (void *)rgba, nullptr);
    D3D11DeviceContext_ClearRenderTargetView(view, rgba);
    return 0;
}

void D3D11DeviceContext_CopyResource(ID3D11Resource *dest, ID3D11Resource *src) {
    Context()->CopyResource(dest, src);
}

void D3D11DeviceContext_CopySubresourceRegion(ID3D11Resource *dest, UINT destSub, UINT x, UINT y,
                                              UINT z, ID3D11Resource *src, UINT srcSub,
                                              const D3D11_BOX *box) {
    // A null box copies the whole source subresource. The x, y and z values place the copy in the
    // destination, while the box is in source coordinates.
    Context()->CopySubresourceRegion(dest, destSub, x, y, z, src, srcSub, box);
}

void D3D11DeviceContext_DSSetShader(ID3D11DomainShader *shader) {
    Context()->DSSetShader(shader, nullptr, 0);
}

void D3D11DeviceContext_Draw(UINT count, UINT start) { Context()->Draw(count, start); }

void D3D11DeviceContext_DrawIndexed(UINT count, UINT start, INT baseVertex) {
    Context()->DrawIndexed(count, start, baseVertex);
}

void D3D11DeviceContext_GSSetShader(ID3D11GeometryShader *shader) {
    Context()->GSSetShader(shader, nullptr, 0);
}

void D3D11DeviceContext_HSSetShader(ID3D11HullShader *shader) {
    Context()->HSSetShader(shader, nullptr, 0);
}

void D3D11DeviceContext_IASetIndexBuffer(ID3D11Buffer *buffer, DXGI_FORMAT format, UINT offset) {
    Context()->IASetIndexBuffer(buffer, format, offset);
}

void D3D11DeviceContext_IASetInputLayout(ID3D11InputLayout *layout) {
    Context()->IASetInputLayout(layout);
}

void D3D11DeviceContext_IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY topology) {
    Context()->IASetPrimitiveTopology(topology);
}

// The three arrays are read in parallel, so each needs at least count entries, with entry 0 going
// to slot start.
void D3D11DeviceContext_IASetVertexBuffers(UINT start, UINT count, ID3D11Buffer *const *buffers,
                                           const UINT *strides, const UINT *offsets) {
    Context()->IASetVertexBuffers(start, count, buffers, strides, offsets);
}

// On success the memory in mapped stays valid until the matching unmap of the same subresource.
// The result is passed back untouched, so a caller using the do-not-wait flag still sees the
// "still drawing" error.
HRESULT D3D11DeviceContext_Map(ID3D11Resource *resource, UINT sub, D3D11_MAP type, UINT flags,
                               D3D11_MAPPED_SUBRESOURCE *mapped) {
    return Context()->Map(resource, sub, type, flags, mapped);
}

int D3D11DeviceContext_MapASyncCallback(MAIN_THREAD_CALL *c) {
    return D3D11DeviceContext_Map(Arg<ID3D11Resource *>(c, 0), (UINT)(uintptr_t)c->Arguments[1],
                                  (D3D11_MAP)(uintptr_t)c->Arguments[2],
                                  (UINT)(uintptr_t)c->Arguments[3],
                                  Arg<D3D11_MAPPED_SUBRESOURCE *>(c, 4));
}

// Only the Map call itself moves to the main thread. Once this returns, the caller reads or writes
// the mapped memory from its own thread, then calls D3D11DeviceContext_UnmapASync.
HRESULT D3D11DeviceContext_MapASync(ID3D11Resource *resource, UINT sub, D3D11_MAP type, UINT flags,
                                    D3D11_MAPPED_SUBRESOURCE *mapped, int asyncThread) {
    // HRESULT and int are both 32 bits on Windows, so error codes pass through the main-thread
    // call unchanged.
    if (asyncThread)
        return RunOnMainThread(D3D11DeviceContext_MapASyncCallback, resource,
                               (void *)(uintptr_t)sub, (void *)(uintptr_t)type,
                               (void *)(uintptr_t)flags, mapped);
    return D3D11DeviceContext_Map(resource, sub, type, flags, mapped);
}

int D3D11DeviceContext_UnmapASyncCallback(MAIN_THREAD_CALL *c) {
    Context()->Unmap(Arg<ID3D11Resource *>(c, 0), (UINT)(uintptr_t)c->Arguments[1]);
    return 0;
}

// The subresource must be the one given to Map. Unmap has no result, so both paths return 0.
int D3D11DeviceContext_UnmapASync(ID3D11Resource *resource, UINT sub, int asyncThread) {
    if (asyncThread)
        return RunOnMainThread(D3D11DeviceContext_UnmapASyncCallback, resource,
                               (void *)(uintptr_t)sub, nullptr);
    Context()->Unmap(resource, sub);
    return 0;
}

void D3D11DeviceContext_OMSetBlendState(ID3D11BlendState *state, const float factor[4], UINT mask) {
    Context()->OMSetBlendState(state, factor, mask);
}

void D3D11DeviceContext_OMSetDepthStencilState(ID3D11DepthStencilState *state, UINT reference) {
    Context()->OMSetDepthStencilState(state, reference);
}

// Replaces the whole set of targets: slots from count upward are unbound as well, and a null depth
// view unbinds depth.
void D3D11DeviceContext_OMSetRenderTargets(UINT count, ID3D11RenderTargetView *const *views,
                                           ID3D11DepthStencilView *depth) {
    Context()->OMSetRenderTargets(count, views, depth);
}

void D3D11DeviceContext_PSSetConstantBuffers(UINT start, UINT count, ID3D11Buffer *const *buffers) {
    Context()->PSSetConstantBuffers(start, count, buffers);
}

void D3D11DeviceContext_PSSetSamplers(UINT start, UINT count, ID3D11SamplerState *const *samplers) {
    Context()->PSSetSamplers(start, count, samplers);
}

void D3D11DeviceContext_PSSetShader(ID3D11PixelShader *shader) {
    Context()->PSSetShader(shader, nullptr, 0);
}

void D3D11DeviceContext_PSSetShaderResources(UINT start, UINT count,
                                             ID3D11ShaderResourceView *const *views) {
    Context()->PSSetShaderResources(start, count, views);
}

void D3D11DeviceContext_RSSetState(ID3D11RasterizerState *state) { Context()->RSSetState(state); }

void D3D11DeviceContext_RSSetViewports(UINT count, const D3D11_VIEWPORT *viewports) {
    Context()->RSSetViewports(count, viewports);
}

// Turns a multisampled subresource into a single-sampled one. The format says how to interpret the
// samples, which matters when the resources were created typeless.
void D3D11DeviceContext_ResolveSubresource(ID3D11Resource *dest, UINT destSub, ID3D11Resource *src,
                                           UINT srcSub, DXGI_FORMAT format) {
    Context()->ResolveSubresource(dest, destSub, src, srcSub, format);
}

// A null box updates the whole subresource. The pitches are in bytes and describe the layout of
// the source data, not of the resource.
void D3D11DeviceContext_UpdateSubresource(ID3D11Resource *resource, UINT sub, const D3D11_BOX *box,
                                          const void *data, UINT rowPitch, UINT depthPitch) {
    Context()->UpdateSubresource(resource, sub, box, data, rowPitch, depthPitch);
}

int D3D11DeviceContext_UpdateSubresourceASyncCallback(MAIN_THREAD_CALL *c) {
    D3D11DeviceContext_UpdateSubresource(
        Arg<ID3D11Resource *>(c, 0), (UINT)(uintptr_t)c->Arguments[1], Arg<const D3D11_BOX *>(c, 2),
        Arg<const void *>(c, 3), (UINT)(uintptr_t)c->Arguments[4], (UINT)(uintptr_t)c->Arguments[5]);
    return 0;
}

// Uses all six argument slots of a main-thread call. The source data is passed by pointer, not
// copied here, so it must stay unchanged until this returns.
int D3D11DeviceContext_UpdateSubresourceASync(ID3D11Resource *resource, UINT sub,
                                              const D3D11_BOX *box, const void *data,
                                              UINT rowPitch, UINT depthPitch, int asyncThread) {
    if (asyncThread)
        return RunOnMainThread(D3D11DeviceContext_UpdateSubresourceASyncCallback, resource,
                               (void *)(uintptr_t)sub, (void *)box, (void *)data,
                               (void *)(uintptr_t)rowPitch, (void *)(uintptr_t)depthPitch);
    D3D11DeviceContext_UpdateSubresource(resource, sub, box, data, rowPitch, depthPitch);
    return 0;
}

void D3D11DeviceContext_VSSetConstantBuffers(UINT start, UINT count, ID3D11Buffer *const *buffers) {
    Context()->VSSetConstantBuffers(start, count, buffers);
}

void D3D11DeviceContext_VSSetShader(ID3D11VertexShader *shader) {
    Context()->VSSetShader(shader, nullptr, 0);
}

// ---------------------------------------------------------------- device

HRESULT D3D11Device_CheckFormatSupport(DXGI_FORMAT format, UINT *support) {
    // The support bits are only meaningful when the call succeeds.
    return Device()->CheckFormatSupport(format, support);
}

// Shows the pattern the creation wrappers share: call the device, tally the result, return the
// HRESULT as it came. The caller owns the new reference and gives it back through the release
// function of the same kind. Direct3D may return an existing state object for an identical
// description, which still adds a reference and so still counts.
HRESULT D3D11Device_CreateBlendState(const D3D11_BLEND_DESC *desc, ID3D11BlendState **out) {
    HRESULT hr = Device()->CreateBlendState(desc, out);
    CountCreated(hr, D3D11_OBJECT_BLEND_STATE);
    return hr;
}

// The initial data may be null, except for immutable buffers, which cannot be filled later.
HRESULT D3D11Device_CreateBuffer(const D3D11_BUFFER_DESC *desc, const D3D11_SUBRESOURCE_DATA *data,
                                 ID3D11Buffer **out) {
    HRESULT hr = Device()->CreateBuffer(desc, data, out);
    CountCreated(hr, D3D11_OBJECT_BUFFER);
    return hr;
}

int D3D11Device_CreateBufferASyncCallback(MAIN_THREAD_CALL *c) {
    return D3D11Device_CreateBuffer(Arg<const D3D11_BUFFER_DESC *>(c, 0),
                                    Arg<const D3D11_SUBRESOURCE_DATA *>(c, 1),
                                    Arg<ID3D11Buffer **>(c, 2));
}

// The tally is updated inside the wrapper that the callback reaches, so both paths count the
// object exactly once.
HRESULT D3D11Device_CreateBufferASync(const D3D11_BUFFER_DESC *desc,
                                      const D3D11_SUBRESOURCE_DATA *data, ID3D11Buffer **out,
                                      int asyncThread) {
    if (asyncThread)
        return RunOnMainThread(D3D11Device_CreateBufferASyncCallback, (void *)desc, (void *)data,
                               out);
    return D3D11Device_CreateBuffer(desc, data, out);
}

HRESULT D3D11Device_CreateDepthStencilState(const D3D11_DEPTH_STENCIL_DESC *desc,
                                            ID3D11DepthStencilState **out) {
    HRESULT hr = Device()->CreateDepthStencilState(desc, out);
    CountCreated(hr, D3D11_OBJECT_DEPTH_STENCIL_STATE);
    return hr;
}

// A null description makes a view with the resource's own format over its whole first mip level.
// The view holds its own reference to the resource, so the two are released separately.
HRESULT D3D11Device_CreateDepthStencilView(ID3D11Resource *resource,
                                           const D3D11_DEPTH_STENCIL_VIEW_DESC *desc,
                                           ID3D11DepthStencilView **out) {
    HRESULT hr = Device()->CreateDepthStencilView(resource, desc, out);
    CountCreated(hr, D3D11_OBJECT_DSV);
    return hr;
}

int D3D11Device_CreateDepthStencilViewASyncCallback(MAIN_THREAD_CALL *c) {
    return D3D11Device_CreateDepthStencilView(Arg<ID3D11Resource *>(c, 0),
                                              Arg<const D3D11_DEPTH_STENCIL_VIEW_DESC *>(c, 1),
                                              Arg<ID3D11DepthStencilView **>(c, 2));
}

HRESULT D3D11Device_CreateDepthStencilViewASync(ID3D11Resource *resource,
                                                const D3D11_DEPTH_STENCIL_VIEW_DESC *desc,
                                                ID3D11DepthStencilView **out, int asyncThread) {
    if (asyncThread)
        return RunOnMainThread(D3D11Device_CreateDepthStencilViewASyncCallback, resource,
                               (void *)desc, out);
    return D3D11Device_CreateDepthStencilView(resource, desc, out);
}

// The code and size are the vertex shader's bytecode, which Direct3D checks against the element
// list; a mismatch in semantics makes the call fail.
HRESULT D3D11Device_CreateInputLayout(const D3D11_INPUT_ELEMENT_DESC *elements, UINT count,
                                      const void *code, SIZE_T size, ID3D11InputLayout **out) {
    HRESULT hr = Device()->CreateInputLayout(elements, count, code, size, out);
    CountCreated(hr, D3D11_OBJECT_INPUT_LAYOUT);
    return hr;
}

// Takes compiled bytecode with its size in bytes. The null argument is the class linkage, in line
// with the empty instance lists passed when shaders are bound.
HRESULT D3D11Device_CreatePixelShader(const void *code, SIZE_T size, ID3D11PixelShader **out) {
    HRESULT hr = Device()->CreatePixelShader(code, size, nullptr, out);
    CountCreated(hr, D3D11_OBJECT_PIXEL_SHADER);
    return hr;
}

int D3D11Device_CreatePixelShaderASyncCallback(MAIN_THREAD_CALL *c) {
    return D3D11Device_CreatePixelShader(Arg<const void *>(c, 0), (SIZE_T)(uintptr_t)c->Arguments[1],
                                         Arg<ID3D11PixelShader **>(c, 2));
}

// The size travels as an integer in slot 1, which is wide enough because SIZE_T and a pointer have
// the same width.
HRESULT D3D11Device_CreatePixelShaderASync(const void *code, SIZE_T size, ID3D11PixelShader **out,
                                           int asyncThread) {
    if (asyncThread)
        return RunOnMainThread(D3D11Device_CreatePixelShaderASyncCallback, (void *)code,
                               (void *)(uintptr_t)size, out);
    return D3D11Device_CreatePixelShader(code, size, out);
}

HRESULT D3D11Device_CreateRasterizerState(const D3D11_RASTERIZER_DESC *desc,
                                          ID3D11RasterizerState **out) {
    HRESULT hr = Device()->CreateRasterizerState(desc, out);
    CountCreated(hr, D3D11_OBJECT_RASTERIZER_STATE);
    return hr;
}

HRESULT D3D11Device_CreateRenderTargetView(ID3D11Resource *resource,
                                           const D3D11_RENDER_TARGET_VIEW_DESC *desc,
                                           ID3D11RenderTargetView **out) {
    HRESULT hr = Device()->CreateRenderTargetView(resource, desc, out);
    CountCreated(hr, D3D11_OBJECT_RTV);
    return hr;
}

int D3D11Device_CreateRenderTargetViewASyncCallback(MAIN_THREAD_CALL *c) {
    return D3D11Device_CreateRenderTargetView(Arg<ID3D11Resource *>(c, 0),
                                              Arg<const D3D11_RENDER_TARGET_VIEW_DESC *>(c, 1),
                                              Arg<ID3D11RenderTargetView **>(c, 2));
}

// Creation can be sent to the main thread, but the matching release for render target views exists
// only in the direct form.
HRESULT D3D11Device_CreateRenderTargetViewASync(ID3D11Resource *resource,
                                                const D3D11_RENDER_TARGET_VIEW_DESC *desc,
                                                ID3D11RenderTargetView **out, int asyncThread) {
    if (asyncThread)
        return RunOnMainThread(D3D11Device_CreateRenderTargetViewASyncCallback, resource,
                               (void *)desc, out);
    return D3D11Device_CreateRenderTargetView(resource, desc, out);
}

HRESULT D3D11Device_CreateSamplerState(const D3D11_SAMPLER_DESC *desc, ID3D11SamplerState **out) {
    HRESULT hr = Device()->CreateSamplerState(desc, out);
    CountCreated(hr, D3D11_OBJECT_SAMPLER_STATE);
    return hr;
}

// The resource must have been created with the shader resource bind flag. A null description gives
// a view over all of it in its own format, which fails for typeless resources.
HRESULT D3D11Device_CreateShaderResourceView(ID3D11Resource *resource,
                                             const D3D11_SHADER_RESOURCE_VIEW_DESC *desc,
                                             ID3D11ShaderResourceView **out) {
    HRESULT hr = Device()->CreateShaderResourceView(resource, desc, out);
    CountCreated(hr, D3D11_OBJECT_SRV);
    return hr;
}

int D3D11Device_CreateShaderResourceViewASyncCallback(MAIN_THREAD_CALL *c) {
    return D3D11Device_CreateShaderResourceView(Arg<ID3D11Resource *>(c, 0),
                                                Arg<const D3D11_SHADER_RESOURCE_VIEW_DESC *>(c, 1),
                                                Arg<ID3D11ShaderResourceView **>(c, 2));
}

HRESULT D3D11Device_CreateShaderResourceViewASync(ID3D11Resource *resource,
                                                  const D3D11_SHADER_RESOURCE_VIEW_DESC *desc,
                                                  ID3D11ShaderResourceView **out, int asyncThread) {
    if (asyncThread)
        return RunOnMainThread(D3D11Device_CreateShaderResourceViewASyncCallback, resource,
                               (void *)desc, out);
    return D3D11Device_CreateShaderResourceView(resource, desc, out);
}

// A non-null data pointer must address one entry per subresource, that is mip levels times array
// size: a texture with 4 mips and 6 slices needs 24 entries.
HRESULT D3D11Device_CreateTexture2D(const D3D11_TEXTURE2D_DESC *desc,
                                    const D3D11_SUBRESOURCE_DATA *data, ID3D11Texture2D **out) {
    HRESULT hr = Device()->CreateTexture2D(desc, data, out);
    CountCreated(hr, D3D11_OBJECT_TEXTURE2D);
    return hr;
}

int D3D11Device_CreateTexture2DASyncCallback(MAIN_THREAD_CALL *c) {
    return D3D11Device_CreateTexture2D(Arg<const D3D11_TEXTURE2D_DESC *>(c, 0),
                                       Arg<const D3D11_SUBRESOURCE_DATA *>(c, 1),
                                       Arg<ID3D11Texture2D **>(c, 2));
}

HRESULT D3D11Device_CreateTexture2DASync(const D3D11_TEXTURE2D_DESC *desc,
                                         const D3D11_SUBRESOURCE_DATA *data, ID3D11Texture2D **out,
                                         int asyncThread) {
    if (asyncThread)
        return RunOnMainThread(D3D11Device_CreateTexture2DASyncCallback, (void *)desc,
                               (void *)data, out);
    return D3D11Device_CreateTexture2D(desc, data, out);
}

// Unlike the other creation callbacks, this one holds the device call and the tally itself instead
// of forwarding to a direct wrapper.
int D3D11Device_CreateTexture3DASyncCallback(MAIN_THREAD_CALL *c) {
    HRESULT hr = Device()->CreateTexture3D(Arg<const D3D11_TEXTURE3D_DESC *>(c, 0),
                                           Arg<const D3D11_SUBRESOURCE_DATA *>(c, 1),
                                           Arg<ID3D11Texture3D **>(c, 2));
    CountCreated(hr, D3D11_OBJECT_TEXTURE3D);
    return hr;
}

HRESULT D3D11Device_CreateTexture3DASync(const D3D11_TEXTURE3D_DESC *desc,
                                         const D3D11_SUBRESOURCE_DATA *data, ID3D11Texture3D **out,
                                         int asyncThread) {
    if (asyncThread)
        return RunOnMainThread(D3D11Device_CreateTexture3DASyncCallback, (void *)desc,
                               (void *)data, out);
    // The direct path packs the same three arguments and runs the callback on the current thread.
    // Function stays null because nothing dispatches this record.
    MAIN_THREAD_CALL call = {};
    call.Arguments[0] = (void *)desc;
    call.Arguments[1] = (void *)data;
    call.Arguments[2] = out;
    return D3D11Device_CreateTexture3DASyncCallback(&call);
}

HRESULT D3D11Device_CreateVertexShader(const void *code, SIZE_T size, ID3D11VertexShader **out) {
    HRESULT hr = Device()->CreateVertexShader(code, size, nullptr, out);
    CountCreated(hr, D3D11_OBJECT_VERTEX_SHADER);
    return hr;
}

int D3D11Device_CreateVertexShaderASyncCallback(MAIN_THREAD_CALL *c) {
    return D3D11Device_CreateVertexShader(Arg<const void *>(c, 0),
                                          (SIZE_T)(uintptr_t)c->Arguments[1],
                                          Arg<ID3D11VertexShader **>(c, 2));
}

HRESULT D3D11Device_CreateVertexShaderASync(const void *code, SIZE_T size,
                                            ID3D11VertexShader **out, int asyncThread) {
    if (asyncThread)
        return RunOnMainThread(D3D11Device_CreateVertexShaderASyncCallback, (void *)code,
                               (void *)(uintptr_t)size, out);
    return D3D11Device_CreateVertexShader(code, size, out);
}

void D3D11Texture2D_GetDesc(ID3D11Texture2D *texture, D3D11_TEXTURE2D_DESC *desc) {
    texture->GetDesc(desc);
}

// ---------------------------------------------------------------- DXGI

HRESULT DXGIAdapter_EnumOutputs(IDXGIAdapter *adapter, UINT index, IDXGIOutput **out) {
    // Fails with DXGI_ERROR_NOT_FOUND once the index passes the last output, which is how a caller
    // ends its loop. The returned output carries a reference that is not tallied.
    return adapter->EnumOutputs(index, out);
}

HRESULT DXGIAdapter_GetDesc(IDXGIAdapter *adapter, DXGI_ADAPTER_DESC *desc) {
    return adapter->GetDesc(desc);
}

// Needs both the factory and the device, because a Direct3D 11 swap chain is tied to the device
// that renders into it. The swap chain is not part of the live counts.
HRESULT DXGIFactory_CreateSwapChain(DXGI_SWAP_CHAIN_DESC *desc, IDXGISwapChain **out) {
    return D3D11Api.Factory->CreateSwapChain(D3D11Api.Device, desc, out);
}

HRESULT DXGIFactory_EnumAdapters(UINT index, IDXGIAdapter **out) {
    return D3D11Api.Factory->EnumAdapters(index, out);
}

// The association belongs to this factory object, so it has to be made again after the factory is
// recreated.
HRESULT DXGIFactory_MakeWindowAssociation(HWND window, UINT flags) {
    return D3D11Api.Factory->MakeWindowAssociation(window, flags);
}

HRESULT DXGIOutput_GetDesc(IDXGIOutput *output, DXGI_OUTPUT_DESC *desc) {
    return output->GetDesc(desc);
}

// Blocks the calling thread until the output's next vertical blank.
HRESULT DXGIOutput_WaitForVBlank(IDXGIOutput *output) { return output->WaitForVBlank(); }

// Adds a reference to the back buffer and tallies it as a 2D texture whatever iid asks for, so it
// suits ID3D11Texture2D requests. Release it through D3D11Texture2D_Release to keep the tally
// level.
HRESULT DXGISwapChain_GetBuffer(IDXGISwapChain *swapChain, UINT buffer, REFIID iid, void **out) {
    HRESULT hr = swapChain->GetBuffer(buffer, iid, out);
    CountCreated(hr, D3D11_OBJECT_TEXTURE2D);
    return hr;
}

HRESULT DXGISwapChain_GetContainingOutput(IDXGISwapChain *swapChain, IDXGIOutput **out) {
    return swapChain->GetContainingOutput(out);
}

HRESULT DXGISwapChain_GetDesc(IDXGISwapChain *swapChain, DXGI_SWAP_CHAIN_DESC *desc) {
    return swapChain->GetDesc(desc);
}

HRESULT DXGISwapChain_Present(IDXGISwapChain *swapChain, UINT syncInterval, UINT flags) {
    return swapChain->Present(syncInterval, flags);
}

// DXGI refuses to resize while references to the back buffers remain, so buffers fetched with
// DXGISwapChain_GetBuffer and views made on them must be released first. A count of 0 keeps the
// present number of buffers.
HRESULT DXGISwapChain_ResizeBuffers(IDXGISwapChain *swapChain, UINT count, UINT width, UINT height,
                                    DXGI_FORMAT format, UINT flags) {
    return swapChain->ResizeBuffers(count, width, height, format, flags);
}

// The target must be null when leaving full screen. A swap chain has to be back in windowed mode
// before its final release.
HRESULT DXGISwapChain_SetFullscreenState(IDXGISwapChain *swapChain, BOOL fullScreen,
                                         IDXGIOutput *target) {
    return swapChain->SetFullscreenState(fullScreen, target);
}

// ---------------------------------------------------------------- releases

#define RV_D3D11_RELEASE(Name, Type, Kind) \
    ULONG Name##_Release(Type *object) { return CountedRelease(object, Kind); }

// Generates three functions from one name: the direct release, its main-thread callback and the
// ASync entry. The reference count returned by Release goes through int and back to ULONG without
// changing its value.
#define RV_D3D11_RELEASE_ASYNC(Name, Type, Kind)                                   \
    RV_D3D11_RELEASE(Name, Type, Kind)                                             \
    int Name##_ReleaseASyncCallback(MAIN_THREAD_CALL *c) {                         \
        return (int)Name##_Release(Arg<Type *>(c, 0));                             \
    }                                                                              \
    ULONG Name##_ReleaseASync(Type *object, int asyncThread) {                     \
        if (asyncThread)                                                           \
            return (ULONG)RunOnMainThread(Name##_ReleaseASyncCallback, object,     \
                                          nullptr, nullptr);                       \
        return Name##_Release(object);                                             \
    }

// The kind in each line must equal the one its creation wrapper passes to CountCreated. Types
// listed with the plain macro can only be released directly on the calling thread.
RV_D3D11_RELEASE(D3D11BlendState, ID3D11BlendState, D3D11_OBJECT_BLEND_STATE)
RV_D3D11_RELEASE_ASYNC(D3D11Buffer, ID3D11Buffer, D3D11_OBJECT_BUFFER)
RV_D3D11_RELEASE(D3D11DepthStencilState, ID3D11DepthStencilState, D3D11_OBJECT_DEPTH_STENCIL_STATE)
RV_D3D11_RELEASE_ASYNC(D3D11DepthStencilView, ID3D11DepthStencilView, D3D11_OBJECT_DSV)
RV_D3D11_RELEASE(D3D11InputLayout, ID3D11InputLayout, D3D11_OBJECT_INPUT_LAYOUT)
RV_D3D11_RELEASE_ASYNC(D3D11PixelShader, ID3D11PixelShader, D3D11_OBJECT_PIXEL_SHADER)
RV_D3D11_RELEASE(D3D11RasterizerState, ID3D11RasterizerState, D3D11_OBJECT_RASTERIZER_STATE)
RV_D3D11_RELEASE(D3D11RenderTargetView, ID3D11RenderTargetView, D3D11_OBJECT_RTV)
RV_D3D11_RELEASE(D3D11SamplerState, ID3D11SamplerState, D3D11_OBJECT_SAMPLER_STATE)
RV_D3D11_RELEASE(D3D11ShaderResourceView, ID3D11ShaderResourceView, D3D11_OBJECT_SRV)
RV_D3D11_RELEASE_ASYNC(D3D11Texture2D, ID3D11Texture2D, D3D11_OBJECT_TEXTURE2D)
RV_D3D11_RELEASE_ASYNC(D3D11Texture3D, ID3D11Texture3D, D3D11_OBJECT_TEXTURE3D)
RV_D3D11_RELEASE_ASYNC(D3D11VertexShader, ID3D11VertexShader, D3D11_OBJECT_VERTEX_SHADER)

// ---------------------------------------------------------------- multisampling

namespace {

// Lowers the count until the device reports quality levels for the format; -1 with strict set.
int LowerSampleCount(DXGI_FORMAT format, unsigned *count, UINT *levels, int strict) {
    // Expects a count above 1. Asked for 8 samples on a device that supports the format at 4 but
    // not at 5 to 8, the loop tries 8, 7, 6, 5 and 4, then returns with the count at 4 and its
    // quality levels filled in.
    for (;;) {
        *levels = 0;
        // A supported call can still report 0 levels, which means that this count is not available
        // for the format, so both the result and the level number are tested.
        HRESULT hr = Device()->CheckMultisampleQualityLevels(format, *count, levels);
        if (hr == S_OK && *levels > 0) return 0;
        // Strict mode leaves the count as it was requested, so the caller can see which one was
        // refused.
        if (strict) return -1;
        --*count;
        // Reaching 1 means no multisampling and still counts as success. The level number may be 0
        // on this path, so callers must check the count before using it.
        if (*count <= 1) return 0;
    }
}

}  // namespace

// Adjusts the requested sample count and quality in place so that the colour format and a 16-bit
// depth format both accept the count. Returns -1 only in strict mode, when the exact count is
// refused, and quality is then 0.
int D3D11FindSupportedMultisample(DXGI_FORMAT format, unsigned *sampleCount, unsigned *quality,
                                  int strict) {
    // Counts of 0 and 1 both mean no multisampling and become 1 with quality 0. This path asks the
    // device nothing.
    if (*sampleCount <= 1) {
        *sampleCount = 1;
        *quality = 0;
        return 0;
    }
    UINT colourLevels = 0, depthLevels = 0;
    if (LowerSampleCount(format, sampleCount, &colourLevels, strict) != 0) {
        *quality = 0;
        return -1;
    }
    // Stops before the subtraction further down: at one sample the level number can be 0, and 0 -
    // 1 in unsigned arithmetic would give a huge quality limit.
    if (*sampleCount <= 1) {
        *quality = 0;
        return 0;
    }
    // Starts from the count that colour accepted, so the depth test can keep it or lower it but
    // never raise it.
    if (LowerSampleCount(DXGI_FORMAT_D16_UNORM, sampleCount, &depthLevels, strict) != 0) {
        *quality = 0;
        return -1;
    }
    if (*sampleCount <= 1) {
        *quality = 0;
        return 0;
    }
    // Quality values start at 0, so the limit is one less than the number of levels. With 17
    // colour levels and 9 depth levels the limit is 8, and a requested quality of 20 becomes 8
    // while 3 stays 3. Both numbers are at least 1 here, so the subtraction cannot wrap.
    unsigned highest = (colourLevels < depthLevels ? colourLevels : depthLevels) - 1;
    if (*quality > highest) *quality = highest;
    return 0;
}

int D3D11FindSupportedMultisampleASyncCallback(MAIN_THREAD_CALL *c) {
    return D3D11FindSupportedMultisample((DXGI_FORMAT)(uintptr_t)c->Arguments[0],
                                         Arg<unsigned *>(c, 1), Arg<unsigned *>(c, 2),
                                         (int)(uintptr_t)c->Arguments[3]);
}

// The count and quality pointers are both input and output. On the main-thread path the callback
// writes straight through them, and the values are ready when this returns.
int D3D11FindSupportedMultisampleASync(DXGI_FORMAT format, unsigned *sampleCount,
                                       unsigned *quality, int strict, int asyncThread) {
    if (asyncThread)
        return RunOnMainThread(D3D11FindSupportedMultisampleASyncCallback,
                               (void *)(uintptr_t)format, sampleCount, quality,
                               (void *)(uintptr_t)strict);
    return D3D11FindSupportedMultisample(format, sampleCount, quality, strict);
}

// ---------------------------------------------------------------- libraries and factory

int D3D11LoadD3D11Library() {
    LogTextUtf16(L"d3d11.dll の読み込み.... ");
    D3D11Api.D3D11Module = LoadLibraryW(L"d3d11.dll");
    if (D3D11Api.D3D11Module == nullptr) {
        LogTextUtf16(L"失敗\n");
        return -1;
    }
    LogTextUtf16(L"成功\n");
    return 0;
}

// Meant to run after D3D11LoadD3D11Library. On failure it also unloads d3d11.dll, so the caller
// has no half-loaded pair to clean up.
int D3D11LoadDXGILibrary() {
    LogTextUtf16(L"dxgi.dll の読み込み.... ");
    D3D11Api.DxgiModule = LoadLibraryW(L"dxgi.dll");
    if (D3D11Api.DxgiModule == nullptr) {
        D3D11FreeD3D11Library();
        LogTextUtf16(L"失敗\n");
        return -1;
    }
    LogTextUtf16(L"成功\n");
    return 0;
}

// Does nothing when the library is not loaded, so a repeated call is harmless. Objects that came
// from the DLL must be gone first, because their code is unmapped with it.
int D3D11FreeD3D11Library() {
    if (D3D11Api.D3D11Module == nullptr) return 0;
    LogTextUtf16(L"d3d11.dll の解放 1\n");
    FreeLibrary(D3D11Api.D3D11Module);
    D3D11Api.D3D11Module = nullptr;
    return 0;
}

int D3D11FreeDXGILibrary() {
    if (D3D11Api.DxgiModule == nullptr) return 0;
    LogTextUtf16(L"dxgi.dll の解放 1\n");
    FreeLibrary(D3D11Api.DxgiModule);
    D3D11Api.DxgiModule = nullptr;
    return 0;
}

// Factory and Factory1 can point to the same object but hold just one reference between them, so
// it is released once and both pointers are cleared.
int D3D11ReleaseDXGIFactory() {
    if (D3D11Api.Factory != nullptr) Unknown_Release(D3D11Api.Factory);
    D3D11Api.Factory = nullptr;
    D3D11Api.Factory1 = nullptr;
    return 0;
}

int D3D11IsDXGIFactoryValid() { return D3D11Api.Factory != nullptr ? 1 : 0; }

namespace {

typedef HRESULT(WINAPI *CREATE_FACTORY_FUNCTION)(REFIID, void **);

// Returns null both when dxgi.dll is not loaded and when it lacks the export; the caller treats
// the two cases alike.
CREATE_FACTORY_FUNCTION FindFactoryFunction(const char *name) {
    if (D3D11Api.DxgiModule == nullptr) return nullptr;
    return reinterpret_cast<CREATE_FACTORY_FUNCTION>(
        reinterpret_cast<void *>(GetProcAddress(D3D11Api.DxgiModule, name)));
}

}  // namespace

// Tries the newer IDXGIFactory1 first and falls back to IDXGIFactory if the export is missing or
// the creation fails. Returns 0 with Factory set, or -1 with it null. After the fallback Factory1
// stays null, so code that needs the newer interface must test it.
int D3D11CreateDXGIFactory() {
    // Drops an earlier factory first. Without this its reference would be lost, and the check
    // after the first attempt could mistake the old object for a new one.
    D3D11ReleaseDXGIFactory();
    LogTextUtf16(L"API CreateDXGIFactory1 のアドレスを取得します.... ");
    CREATE_FACTORY_FUNCTION create1 = FindFactoryFunction("CreateDXGIFactory1");
    if (create1 != nullptr) {
        LogTextUtf16(L"成功\n");
        LogTextUtf16(L"IDXGIFactory1 を作成します.... ");
        void *factory = nullptr;
        if (create1(__uuidof(IDXGIFactory1), &factory) == S_OK && factory != nullptr) {
            D3D11Api.Factory1 = static_cast<IDXGIFactory1 *>(factory);
            // Copies the pointer without adding a reference, which is why the release function
            // treats both fields as one object.
            D3D11Api.Factory = D3D11Api.Factory1;
            LogTextUtf16(L"成功\n");
        } else {
            LogTextUtf16(L"失敗\n");
        }
    } else {
        LogTextUtf16(L"失敗\n");
    }
    if (D3D11Api.Factory != nullptr) return 0;
    LogTextUtf16(L"API CreateDXGIFactory のアドレスを取得します.... ");
    CREATE_FACTORY_FUNCTION create = FindFactoryFunction("CreateDXGIFactory");
    if (create == nullptr) {
        LogTextUtf16(L"失敗\n");
        return -1;
    }
    LogTextUtf16(L"成功\n");
    LogTextUtf16(L"IDXGIFactory を作成します.... ");
    void *factory = nullptr;
    if (create(__uuidof(IDXGIFactory), &factory) != S_OK || factory == nullptr) {
        LogTextUtf16(L"失敗\n");
        return -1;
    }
    D3D11Api.Factory = static_cast<IDXGIFactory *>(factory);
    LogTextUtf16(L"成功\n");
    return 0;
}

// ---------------------------------------------------------------- device

namespace {

// The levels asked for: 11_1 and 11_0 by default, else every level down to the minimum.
int BuildFeatureLevels(D3D_FEATURE_LEVEL *levels) {
    // Zero or less selects the default, under which hardware below level 11_0 makes device
    // creation fail. The array passed in needs room for all seven levels, since the other path can
    // fill that many.
    if (D3D11Settings.MinimumFeatureLevel <= 0) {
        LogTextUtf16(L"Direct3D 11 FeatureLevel 11_0 以上を対象とします\n");
        levels[0] = D3D_FEATURE_LEVEL_11_1;
        levels[1] = D3D_FEATURE_LEVEL_11_0;
        return 2;
    }
    LogTextUtf16(L"指定の Direct3D 11 FeatureLevel 以上を対象とします\n");
    // Ordered from highest to lowest because device creation takes the first level the adapter
    // supports. The enum values grow with the level, so a plain comparison filters them: a minimum
    // of D3D_FEATURE_LEVEL_10_0 keeps 11_1, 11_0, 10_1 and 10_0 and returns 4. A minimum above
    // 11_1 returns 0.
    static const D3D_FEATURE_LEVEL all[] = {
        D3D_FEATURE_LEVEL_11_1, D3D_FEATURE_LEVEL_11_0, D3D_FEATURE_LEVEL_10_1,
        D3D_FEATURE_LEVEL_10_0, D3D_FEATURE_LEVEL_9_3,  D3D_FEATURE_LEVEL_9_2,
        D3D_FEATURE_LEVEL_9_1};
    int count = 0;
    for (D3D_FEATURE_LEVEL level : all)
        if ((int)level >= D3D11Settings.MinimumFeatureLevel) levels[count++] = level;
    return count;
}

// Takes the pointer by reference so that it can be cleared after the release, which makes a second
// call do nothing.
template <typename T> void ReleaseUnknown(T *&object) {
    if (object != nullptr) Unknown_Release(object);
    object = nullptr;
}

// Ends the log line that is still open, undoes whatever part of the device setup had succeeded and
// returns -1 for the caller to pass on. The factory and the libraries stay, so creation can be
// tried again.
int FailDeviceCreation() {
    LogTextUtf16(L"失敗\n");
    ReleaseUnknown(D3D11Api.DeferredContext);
    ReleaseUnknown(D3D11Api.Context);
    ReleaseUnknown(D3D11Api.Device);
    ReleaseUnknown(D3D11Api.Adapter);
    ReleaseUnknown(D3D11Api.DxgiDevice);
    return -1;
}

void ReleaseContext(ID3D11DeviceContext *&context) {
    if (context == nullptr) return;
    // Bound resources are kept alive by the pipeline, so the state is cleared before the context
    // is given up. On the immediate context the flush then lets Direct3D carry out destruction it
    // has put off.
    context->ClearState();
    context->Flush();
    context->Release();
    context = nullptr;
}

}  // namespace

// Fills the adapter, device, context and DXGI device in D3D11Api, plus a deferred context when
// multithreading is set. Returns 0 on success and -1 on failure. It does not release objects from
// an earlier run, so D3D11DestroyDeviceObjects has to come first when recreating.
int D3D11CreateDeviceObjects() {
    if (D3D11Api.D3D11Module == nullptr || D3D11Api.Factory == nullptr) return -1;
    // Applies to windowed mode only: DwmMode 2 passes 0, and any other value passes 1.
    if (WinIsWindowed() == 1) WinSetDwmComposition(D3D11Settings.DwmMode == 2 ? 0 : 1);
    LogTextUtf16(L"API D3D11CreateDevice のアドレスを取得します.... ");
    PFN_D3D11_CREATE_DEVICE create = reinterpret_cast<PFN_D3D11_CREATE_DEVICE>(
        reinterpret_cast<void *>(GetProcAddress(D3D11Api.D3D11Module, "D3D11CreateDevice")));
    // A plain return is enough here, as this function has not acquired any object yet.
    if (create == nullptr) {
        LogTextUtf16(L"失敗\n");
        return -1;
    }
    LogTextUtf16(L"成功\n");
    LogTextUtf16(L"IDXGIAdapter を取得します.... ");
    // Adapter 0 is the one that shows the primary desktop.
    if (FAILED(DXGIFactory_EnumAdapters(0, &D3D11Api.Adapter))) return FailDeviceCreation();
    LogTextUtf16(L"成功\n");
    D3D_FEATURE_LEVEL levels[7];
    int levelCount = BuildFeatureLevels(levels);
    LogTextUtf16(L"ID3D11Device オブジェクトを取得します.... ");
    // The single-threaded flag removes Direct3D's internal locking and also rules out deferred
    // contexts, so it is set only when Multithread is off.
    UINT flags = D3D11Settings.Multithread ? 0 : D3D11_CREATE_DEVICE_SINGLETHREADED;
    // An explicit adapter requires the UNKNOWN driver type; asking for HARDWARE together with an
    // adapter is rejected. The literal 7 fills the SDK version parameter and does not depend on
    // the size of the levels array. The device, chosen level and immediate context go straight
    // into the globals.
    HRESULT hr = create(D3D11Api.Adapter, D3D_DRIVER_TYPE_UNKNOWN, nullptr, flags, levels,
                        (UINT)levelCount, 7, &D3D11Api.Device, &D3D11FeatureLevel,
                        &D3D11Api.Context);
    if (hr != S_OK) return FailDeviceCreation();
    LogTextUtf16(L"成功\n");
    if (D3D11Settings.Multithread) {
        LogTextUtf16(L"ID3D11DeviceContext( DeferredContext ) オブジェクトを取得します.... ");
        if (FAILED(D3D11Api.Device->CreateDeferredContext(0, &D3D11Api.DeferredContext)))
            return FailDeviceCreation();
        LogTextUtf16(L"成功\n");
    }
    LogTextUtf16(L"IDXGIDevice1 を取得します.... ");
    void *dxgiDevice = nullptr;
    // Failure here is not fatal. The device already works, so the function still returns 0, with
    // DxgiDevice left unset and the frame latency at its default.
    if (FAILED(D3D11Api.Device->QueryInterface(__uuidof(IDXGIDevice1), &dxgiDevice))) {
        LogTextUtf16(L"失敗\n");
        return 0;
    }
    D3D11Api.DxgiDevice = static_cast<IDXGIDevice1 *>(dxgiDevice);
    LogTextUtf16(L"成功\n");
    // Lets at most one frame wait in the queue, which shortens the delay between input and display
    // but gives the CPU less room to run ahead of the GPU.
    D3D11Api.DxgiDevice->SetMaximumFrameLatency(1);
    LogTextUtf16(L"IDXGIDevice1->SetMaximunFrameLatency( 1 ); を実行しました\n");
    return 0;
}

// Releases the contexts while the device is still held, then the device and its adapter. The
// factory goes too, so D3D11CreateDXGIFactory must run again before a new device can be made. The
// DLLs stay loaded, and the live counts are left alone so that leaks can still be reported.
int D3D11DestroyDeviceObjects() {
    ReleaseContext(D3D11Api.DeferredContext);
    ReleaseContext(D3D11Api.Context);
    ReleaseUnknown(D3D11Api.DxgiDevice);
    ReleaseUnknown(D3D11Api.Device);
    ReleaseUnknown(D3D11Api.Adapter);
    D3D11ReleaseDXGIFactory();
    return 0;
}

int D3D11IsDeviceValid() { return D3D11Api.Device != nullptr ? 1 : 0; }

// ---------------------------------------------------------------- live counts

namespace {

// Indexed by object kind together with LiveCounts, so the order must follow D3D11_OBJECT_KIND; a
// misplaced entry would log a count under the wrong name.
const wchar_t *const ObjectCountFormats[D3D11_OBJECT_KIND_COUNT] = {
    L"ID3D11Buffer : %d",           L"ID3D11Texture1D : %d",
    L"ID3D11Texture2D : %d",        L"ID3D11Texture3D : %d",
    L"ID3D11ShaderResourceView : %d", L"ID3D11RenderTargetView : %d",
    L"ID3D11DepthStencilView : %d", L"ID3D11InputLayout : %d",
    L"ID3D11VertexShader : %d",     L"ID3D11PixelShader : %d",
    L"ID3D11BlendState : %d",       L"ID3D11DepthStencilState : %d",
    L"ID3D11RasterizerState : %d",  L"ID3D11SamplerState : %d"};

}  // namespace

// Skips negative tallies, which arise when more references are released than were counted. Counts
// of 3, -1 and 2 give 5 rather than 4, so an extra release of one kind cannot hide a leak in
// another.
int D3D11GetLiveObjectTotal() {
    int total = 0;
    for (int count : D3D11Api.LiveCounts)
        if (count > 0) total += count;
    return total;
}

// Kinds with nothing alive are left out, but the total is logged even when it is 0. Run after
// shutdown, any kind listed points to objects whose release did not go through this layer.
void D3D11DumpObjectCounts() {
    LogTextUtf16(L"Direct3D11 のオブジェクト数を出力\n");
    for (int i = 0; i < D3D11_OBJECT_KIND_COUNT; ++i)
        if (D3D11Api.LiveCounts[i] > 0) LogFormat(ObjectCountFormats[i], D3D11Api.LiveCounts[i]);
    LogFormatUtf16(L"Direct3D11 のオブジェクト合計数 : %d", D3D11GetLiveObjectTotal());
}

}  // namespace Ruvio
