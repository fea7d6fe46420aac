// 3D models on Direct3D 11: the vertex and index buffers of the models' vertex blocks, the
// per-instance vertex buffers of lists whose vertices an instance changes, and the renderer's
// table of entries (the drawing itself is in RvModelD3D11Draw).
#include "RvGraphicsD3D11Internal.h"
#include "RvMemory.h"
#include "RvModel.h"

namespace Ruvio {

namespace {

ID3D11Buffer *CreateFilledBuffer(UINT bytes, UINT bind, const void *data, void *asyncData) {
    D3D11_BUFFER_DESC desc = {};
    desc.ByteWidth = bytes;
    desc.Usage = D3D11_USAGE_DEFAULT;
    desc.BindFlags = bind;
    ID3D11Buffer *buffer = nullptr;
    int asyncThread = asyncData ? 1 : 0;
    if (FAILED(D3D11Device_CreateBufferASync(&desc, nullptr, &buffer, asyncThread)) || !buffer) return nullptr;
    if (data) {
        D3D11_BOX box = {0, 0, 0, bytes, 1, 1};
        D3D11DeviceContext_UpdateSubresourceASync(buffer, 0, &box, data, bytes, bytes, asyncThread);
    }
    return buffer;
}

// Makes both buffers of a block from its system copies, which are freed after the upload.
int CreateBlockBuffers(MODEL_VERTEX_BUFFER_BLOCK *block, void *asyncData) {
    ID3D11Buffer *vertices = CreateFilledBuffer(block->vertexCount * block->stride, D3D11_BIND_VERTEX_BUFFER,
                                                block->vertexData, asyncData);
    ID3D11Buffer *indices = CreateFilledBuffer(block->indexCount * 2, D3D11_BIND_INDEX_BUFFER, block->indexData, asyncData);
    block->vertexBuffer = vertices;
    block->indexBuffer = indices;
    if (!vertices || !indices) return -1;
    FreeTracked(block->vertexData);
    FreeTracked(block->indexData);
    block->vertexData = nullptr;
    block->indexData = nullptr;
    return 0;
}

void ReleaseBlockBuffers(MODEL_VERTEX_BUFFER_BLOCK *block) {
    if (block->vertexBuffer) D3D11Buffer_Release(static_cast<ID3D11Buffer *>(block->vertexBuffer));
    if (block->indexBuffer) D3D11Buffer_Release(static_cast<ID3D11Buffer *>(block->indexBuffer));
    block->vertexBuffer = block->indexBuffer = nullptr;
}

int CreateInstanceBuffer(const MODEL_BASE_TRIANGLE_LIST *list, MODEL_LIST_INSTANCE *instance, void *asyncData) {
    if (list->kind == MODEL_LIST_SKIN_FREE) {
        if (!instance->positions)
            instance->positions = AllocTracked(12 * (list->vertexCount ? list->vertexCount : 1), "RvModelD3D11", __LINE__);
        return instance->positions ? 0 : -1;
    }
    if (instance->vertexBuffer || !list->block) return 0;
    instance->vertexBuffer =
        CreateFilledBuffer(list->block->stride * list->vertexCount, D3D11_BIND_VERTEX_BUFFER, nullptr, asyncData);
    return instance->vertexBuffer ? 0 : -1;
}

void ReleaseInstanceBuffer(MODEL_LIST_INSTANCE *instance) {
    if (instance->vertexBuffer) D3D11Buffer_Release(static_cast<ID3D11Buffer *>(instance->vertexBuffer));
    instance->vertexBuffer = nullptr;
}

// The world matrix of the draw state goes back on the device after a model draw.
int EndModelDraw() { return D3D11SetWorldMatrix(&CurrentDrawState.Settings.WorldF); }

int TerminateRenderer() {
    D3D11ReleaseModelWorkBuffer();
    return D3D11TerminateModelRenderer();
}

}  // namespace

MODEL_RENDERER GetD3D11ModelRenderer() {
    MODEL_RENDERER renderer = {};
    renderer.beginDraw = D3D11BeginModelDraw;
    renderer.drawMesh = D3D11DrawModelMesh;
    renderer.terminate = TerminateRenderer;
    renderer.updateShapes = D3D11UpdateModelShapes;
    renderer.endDraw = EndModelDraw;
    renderer.createBlockBuffers = CreateBlockBuffers;
    renderer.releaseBlockBuffers = ReleaseBlockBuffers;
    renderer.createInstanceBuffer = CreateInstanceBuffer;
    renderer.releaseInstanceBuffer = ReleaseInstanceBuffer;
    return renderer;
}

}  // namespace Ruvio
