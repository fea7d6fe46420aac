// 3D models on Direct3D 11: shape animation. The deformed vertices of an instance are written in
// the block layout of each list into the model work buffer and uploaded to the instance's own
// vertex buffer; free-bone lists take the deformed positions into the instance's position buffer,
// from which the software skinning starts.
#include "RvGraphicsD3D11Internal.h"
#include "RvLog.h"
#include "RvMemory.h"
#include "RvModel.h"

#include <climits>
#include <cstring>

namespace Ruvio {

namespace {

// The model work buffer, grown on demand and kept until the renderer ends.
void *WorkBuffer = nullptr;
int WorkBufferSize = 0;

void UploadList(MODEL_MESH *mesh, MODEL_BASE_TRIANGLE_LIST *list, MODEL_LIST_INSTANCE *instance) {
    const MODEL_BASE_RECORD *base = mesh->frame->model->base;
    if (list->kind == MODEL_LIST_SKIN_FREE) {
        auto *positions = static_cast<float *>(instance->positions);
        for (int v = 0; v < list->vertexCount && positions; v++) {
            const MODEL_SHAPE_VERTEX *shaped = GetModelShapedVertex(mesh, *list, v);
            std::memcpy(positions + 3 * v, shaped ? shaped->position : reinterpret_cast<const float *>(ModelListEntry(*list, v)), 12);
        }
        return;
    }
    void *buffer = GetModelInstanceVertexBuffer(mesh, *list);
    if (!buffer || !list->block || list->vertexCount <= 0) return;
    int stride = list->block->stride, bytes = stride * list->vertexCount;
    if (ReserveD3D11ModelWorkBuffer(bytes) != 0) return;
    auto *out = static_cast<unsigned char *>(WorkBuffer);
    for (int v = 0; v < list->vertexCount; v++) {
        const MODEL_SHAPE_VERTEX *shaped = GetModelShapedVertex(mesh, *list, v);
        if (!shaped) return;
        WriteModelListVertex(base, list, v, 2, shaped->position, shaped->normal, out + v * stride);
    }
    D3D11_BOX box = {0, 0, 0, (UINT)bytes, 1, 1};
    D3D11DeviceContext_UpdateSubresourceASync(static_cast<ID3D11Resource *>(buffer), 0, &box, WorkBuffer, (UINT)bytes,
                                              (UINT)bytes, 0);
}

}  // namespace

int ReserveD3D11ModelWorkBuffer(int size) {
    if (WorkBufferSize >= size) return 0;
    FreeTracked(WorkBuffer);
    WorkBufferSize = 0;
    // Room beyond the request, rounded to 16 bytes; a size too large for that is refused.
    int bytes = size <= INT_MAX - 16399 ? (size + 16399) / 16 * 16 : 0;
    WorkBuffer = bytes ? AllocTracked(bytes, "RvModelD3D11", __LINE__) : nullptr;
    if (!WorkBuffer) {
        LogFormatUtf16(L"モデル処理用の汎用バッファの作成に失敗しました( サイズ %d byte )\n", size);
        return -1;
    }
    WorkBufferSize = bytes;
    return 0;
}

void D3D11ReleaseModelWorkBuffer() {
    FreeTracked(WorkBuffer);
    WorkBuffer = nullptr;
    WorkBufferSize = 0;
}

int D3D11UpdateModelShapes(int model) { return ApplyModelShapes(model, UploadList); }

}  // namespace Ruvio
