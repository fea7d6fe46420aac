// 3D models on Direct3D 9: shape animation. The deformed vertices of an instance are written in
// the Direct3D 9 layout of each list's block straight into the instance's dynamic vertex buffer;
// the fixed-function path reads them from the instance's shape vertices instead.
#include "RvModelD3D9Internal.h"

#include "RvModel.h"

namespace Ruvio {

namespace {

void UploadList(MODEL_MESH *mesh, MODEL_BASE_TRIANGLE_LIST *list, MODEL_LIST_INSTANCE *) {
    auto *buffer = static_cast<IDirect3DVertexBuffer9 *>(GetModelInstanceVertexBuffer(mesh, *list));
    if (!buffer || !list->block || list->vertexCount <= 0) return;
    int stride = list->block->stride;
    void *target = nullptr;
    if (FAILED(Direct3DBuffer9_Lock(buffer, 0, (UINT)(stride * list->vertexCount), &target, D3DLOCK_DISCARD)) || !target) return;
    auto *out = static_cast<unsigned char *>(target);
    const MODEL_BASE_RECORD *base = mesh->frame->model->base;
    for (int v = 0; v < list->vertexCount; v++) {
        const MODEL_SHAPE_VERTEX *shaped = GetModelShapedVertex(mesh, *list, v);
        if (!shaped) break;
        WriteModelListVertex(base, list, v, 1, shaped->position, shaped->normal, out + v * stride);
    }
    Direct3DBuffer9_Unlock(buffer);
}

}  // namespace

int D3D9UpdateModelShapes(int model) { return ApplyModelShapes(model, UploadList); }

}  // namespace Ruvio
