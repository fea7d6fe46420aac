// 3D models: the hardware dispatchers. Each forwards to the renderer of the graphics API in use;
// without a Direct3D device they do nothing.
#include "RvGraphics.h"
#include "RvMemory.h"
#include "RvModel.h"

namespace Ruvio {

// The value of GRAPHICS_API is the index into this table, so the order of the entries has to match
// the API constants. Entry 0 is left empty, and ActiveRenderer hands out an entry only for the two
// Direct3D values.
MODEL_RENDERER ModelRenderers[3] = {{}, GetD3D9ModelRenderer(), GetD3D11ModelRenderer()};

namespace {

// The renderer of the API in use, or null without a Direct3D device.
MODEL_RENDERER *ActiveRenderer() {
    if (GRAPHICS_API != GRAPHICS_API_D3D9 && GRAPHICS_API != GRAPHICS_API_D3D11) return nullptr;
    return &ModelRenderers[GRAPHICS_API];
}

// The renderer gives back its buffers while the blocks are still linked; FreeModelVertexBlocks has
// to come last, since the loop reads the blocks and their next pointers. The blocks are freed even
// when no renderer is active. CreateBlockBuffers also uses this to undo a partial run, so a
// renderer's releaseBlockBuffers has to accept a block that never got its buffers.
void ReleaseBlockBuffers(MODEL_BASE_RECORD *base) {
    MODEL_RENDERER *renderer = ActiveRenderer();
    for (int kind = 0; kind < MODEL_VERTEX_KIND_COUNT; kind++)
        for (MODEL_VERTEX_BUFFER_BLOCK *block = base->firstBlock[kind]; block; block = block->next)
            if (renderer && renderer->releaseBlockBuffers) renderer->releaseBlockBuffers(block);
    FreeModelVertexBlocks(base);
}

// Hardware buffers for every block; -1 undoes them all.
int CreateBlockBuffers(MODEL_BASE_RECORD *base, void *asyncData) {
    MODEL_RENDERER *renderer = ActiveRenderer();
    // A renderer without this entry has nothing to make, which counts as success.
    if (!renderer || !renderer->createBlockBuffers) return 0;
    for (int kind = 0; kind < MODEL_VERTEX_KIND_COUNT; kind++)
        for (MODEL_VERTEX_BUFFER_BLOCK *block = base->firstBlock[kind]; block; block = block->next)
            if (renderer->createBlockBuffers(block, asyncData) != 0) {
                ReleaseBlockBuffers(base);
                return -1;
            }
    return 0;
}

// Every live Model of the base whose load is not pending, in slot order.
template <typename Visit>
void ForEachInstance(MODEL_BASE_RECORD *base, Visit visit) {
    HANDLE_KIND_TABLE *table = GetHandleKindTable(HANDLE_KIND_MODEL);
    if (!table || !table->registered) return;
    // highestIndex is inclusive, and slots between the two bounds may be empty, hence the null
    // test below.
    for (int i = table->lowestIndex; i <= table->highestIndex && i < table->maxCount; i++) {
        auto *model = reinterpret_cast<MODEL_RECORD *>(table->records[i]);
        if (model && model->base == base && model->header.asyncLoadCount == 0) visit(model);
    }
}

// Direct3D 9 makes buffers only while hardware drawing runs on a device.
bool D3D9DrawingDeviceMissing() {
    // Under Direct3D 11 this is false whatever the draw state says.
    return GRAPHICS_API == GRAPHICS_API_D3D9 && !(CurrentDrawState.Hardware && HwIsDeviceValid());
}

}  // namespace

// Zero also stands for no renderer or an empty table entry, so a caller cannot tell from it that
// something was drawn. The dispatchers below follow the same rule.
int HwBeginModelDraw(MODEL_RECORD *model) {
    MODEL_RENDERER *renderer = ActiveRenderer();
    return renderer && renderer->beginDraw ? renderer->beginDraw(model) : 0;
}

int HwDrawModelMesh(MODEL_MESH *mesh, int triangleList) {
    MODEL_RENDERER *renderer = ActiveRenderer();
    return renderer && renderer->drawMesh ? renderer->drawMesh(mesh, triangleList) : 0;
}

int HwEndModelDraw() {
    MODEL_RENDERER *renderer = ActiveRenderer();
    return renderer && renderer->endDraw ? renderer->endDraw() : 0;
}

int HwUpdateModelShapes(int model) {
    MODEL_RENDERER *renderer = ActiveRenderer();
    return renderer && renderer->updateShapes ? renderer->updateShapes(model) : 0;
}

int HwTerminateModelBackend() {
    MODEL_RENDERER *renderer = ActiveRenderer();
    return renderer && renderer->terminate ? renderer->terminate() : 0;
}

int HwReleaseModelBaseExtra(MODEL_BASE_RECORD *) { return 0; }

int HwReleaseTriangleListData(MODEL_BASE_TRIANGLE_LIST *list) {
    for (void *&data : list->backendData) {
        // Each pointer is cleared after the free, so a second call cannot free the same memory
        // twice.
        FreeTracked(data);
        data = nullptr;
    }
    return 0;
}

int HwSetupModelBaseVertexBuffers(int handle, int keep, void *asyncData) {
    // This test comes before the handle is looked up, so without a usable device even a bad handle
    // gives 0 and buffersSetUp stays clear.
    if (!ActiveRenderer() || D3D9DrawingDeviceMissing()) return 0;
    MODEL_BASE_RECORD *base = GetModelBaseRecord(handle);
    if (!base) return -1;
    if (base->buffersSetUp) return 0;
    base->keepWord = keep;
    if (BuildModelVertexBlocks(base, GRAPHICS_API, CurrentDrawState.ShadersAvailable) != 0) return -1;
    if (CreateBlockBuffers(base, asyncData) != 0) return -1;
    // Set only after every block has gone through the renderer. A call that fails earlier leaves
    // it at 0, so the set-up can be tried again, and ApplyModelShapes leaves the instances of this
    // base alone until then.
    base->buffersSetUp = 1;
    ForEachInstance(base, [asyncData](MODEL_RECORD *model) { HwSetupModelVertexBuffers(model->header.handle, asyncData); });
    return 0;
}

int HwSetupModelVertexBuffers(int handle, void *asyncData) {
    MODEL_RECORD *model = static_cast<MODEL_RECORD *>(GetHandleRecord(handle));
    // A handle of another kind can also have a record, so the kind bits, from bit 26 upwards, are
    // compared before a field of the Model is read.
    if (!model || ((handle & HANDLE_KIND_MASK_BITS) >> 26) != HANDLE_KIND_MODEL || !model->base) return -1;
    // While a load is pending, only a caller that brings asyncData may set up the buffers.
    if (!asyncData && model->header.asyncLoadCount > 0) return -1;
    MODEL_RENDERER *renderer = ActiveRenderer();
    if (!renderer || !model->listInstances) return 0;
    bool noDevice = D3D9DrawingDeviceMissing();
    // With shaders available the work goes on without a Direct3D 9 device, but the loop below then
    // skips the rigid lists.
    if (noDevice && !CurrentDrawState.ShadersAvailable) return 0;
    MODEL_BASE_RECORD *base = model->base;
    if (AllocateModelShapeVertices(model) != 0) return -1;
    for (int i = 0; i < base->triangleListCount; i++) {
        MODEL_BASE_TRIANGLE_LIST &list = base->triangleLists[i];
        MODEL_LIST_INSTANCE &instance = model->listInstances[i];
        // Only lists whose mesh is moved by shapes need a vertex buffer per instance.
        if (!list.mesh->hasShapes || !list.mesh->frame->shapeCount) continue;
        if (noDevice && list.kind == MODEL_LIST_RIGID) continue;
        if (renderer->createInstanceBuffer && renderer->createInstanceBuffer(&list, &instance, asyncData) != 0)
            return -1;
        // ApplyModelShapes looks at the Model's flag first and at the frame's flag after it, so
        // both have to be raised for the new buffer to be filled.
        model->shapeRefresh = 1;
        int frameIndex = static_cast<int>(list.mesh->frame - base->frames);
        if (model->frames) model->frames[frameIndex].shapeRefresh = 1;
    }
    return 0;
}

int HwReleaseModelBaseVertexBuffers(int handle) {
    MODEL_BASE_RECORD *base = GetModelBaseRecord(handle);
    if (!base) return -1;
    if (!base->buffersSetUp) return 0;
    ReleaseBlockBuffers(base);
    base->releasedField = 0;
    base->buffersSetUp = 0;
    ForEachInstance(base, [](MODEL_RECORD *model) { HwReleaseModelVertexBuffers(model->header.handle); });
    return 0;
}

int HwReleaseModelVertexBuffers(int handle) {
    MODEL_RECORD *model = static_cast<MODEL_RECORD *>(GetHandleRecord(handle));
    if (!model || ((handle & HANDLE_KIND_MASK_BITS) >> 26) != HANDLE_KIND_MODEL) return -1;
    if (!model->base || !model->listInstances) return 0;
    MODEL_RENDERER *renderer = ActiveRenderer();
    for (int i = 0; i < model->base->triangleListCount; i++) {
        MODEL_LIST_INSTANCE &instance = model->listInstances[i];
        // The renderer is called while the instance still holds its vertexBuffer pointer, which is
        // cleared just below.
        if (renderer && renderer->releaseInstanceBuffer) renderer->releaseInstanceBuffer(&instance);
        FreeTracked(instance.positions);
        instance.positions = nullptr;
        instance.vertexBuffer = nullptr;
    }
    FreeModelShapeVertices(model);
    return 0;
}

}  // namespace Ruvio
