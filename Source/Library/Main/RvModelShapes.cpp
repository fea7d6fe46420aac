// 3D models: shape animation. Each mesh with shapes of an instance keeps its vertices' positions
// and normals with the weighted shape offsets added; both Direct3D renderers take them from here
// and write them into their own vertex layouts.
#include "RvLog.h"
#include "RvMemory.h"
#include "RvModel.h"

#include <cstring>

namespace Ruvio {

namespace {

// Weights this small (and negative ones) leave a shape out.
constexpr float SHAPE_WEIGHT_THRESHOLD = 0.0000001f;

// Always returns -1, so a check can log and fail in a single return.
int Refuse(const wchar_t *what, int shape) {
    LogFormat(L"Model: shape %d refused: %ls", shape, what);
    return -1;
}

int ValidateShape(const MODEL_BASE_RECORD &base, const MODEL_BASE_SHAPE &shape, int number) {
    const MODEL_BASE_MESH *mesh = shape.mesh;
    // The pointer has to lie inside the mesh array, because RefreshFrame turns it into an index by
    // subtracting base.meshes.
    if (!mesh || mesh < base.meshes || mesh >= base.meshes + base.meshCount) return Refuse(L"no mesh of this model", number);
    if (shape.offsetCount < 0 || (shape.offsetCount > 0 && !shape.offsets)) return Refuse(L"offset array does not match its count", number);
    // AddShape writes through these indices without a check of its own, so a bad one has to be
    // caught here.
    for (int i = 0; i < shape.offsetCount; i++)
        if (shape.offsets[i].vertex < 0 || shape.offsets[i].vertex >= mesh->vertexCount)
            return Refuse(L"vertex index past the mesh", number);
    return 0;
}

// A frame's shapes lie in the base's shape array and move only meshes of that frame.
int ValidateFrameShapes(const MODEL_BASE_RECORD &base, const MODEL_BASE_FRAME &frame, int number) {
    if (frame.shapeCount == 0) return 0;
    const MODEL_BASE_SHAPE *first = frame.firstShape;
    // The whole run has to fit: with 10 shapes in the model, a frame starting at shape 8 with a
    // count of 3 would end at 11 and is refused.
    if (frame.shapeCount < 0 || !first || first < base.shapes || first + frame.shapeCount > base.shapes + base.shapeCount) {
        LogFormat(L"Model: frame %d names shapes outside the model", number);
        return -1;
    }
    // ValidateModelShapes has already checked every shape's mesh pointer, so it can be followed
    // here without a null test.
    for (int i = 0; i < frame.shapeCount; i++)
        if (first[i].mesh->frame != &frame) return Refuse(L"moves a mesh of another frame", static_cast<int>(first + i - base.shapes));
    return 0;
}

// Position and normal of a source entry, by list kind.
const float *EntryPosition(const MODEL_BASE_TRIANGLE_LIST &list, int vertex) {
    // Byte offsets into one source entry. For kind 2 the position is at byte 48 and the normal at
    // byte 32; kind 3 shares the offsets of kind 0. The mask keeps the index within the four
    // entries.
    static const int offset[4] = {0, 16, 48, 0};
    return reinterpret_cast<const float *>(ModelListEntry(list, vertex) + offset[list.kind & 3]);
}

const float *EntryNormal(const MODEL_BASE_TRIANGLE_LIST &list, int vertex) {
    static const int offset[4] = {16, 32, 32, 16};
    return reinterpret_cast<const float *>(ModelListEntry(list, vertex) + offset[list.kind & 3]);
}

// Back to the source positions and normals, which the mesh's triangle lists hold per vertex.
void ResetShapeVertices(MODEL_MESH &mesh) {
    MODEL_SHAPE_VERTEX *vertices = mesh.shapeVertices;
    if (!vertices) return;
    for (int l = 0; l < mesh.base->triangleListCount; l++) {
        const MODEL_BASE_TRIANGLE_LIST &list = mesh.base->firstTriangleList[l];
        for (int v = 0; v < list.vertexCount; v++) {
            // vertexIndices turns an entry of the list into a vertex of the mesh. When several
            // entries name the same vertex, the last one copied stays.
            MODEL_SHAPE_VERTEX &out = vertices[list.vertexIndices[v]];
            std::memcpy(out.position, EntryPosition(list, v), 12);
            std::memcpy(out.normal, EntryNormal(list, v), 12);
        }
    }
}

// The frame's own weight of a shape plus what every attachment linked to the frame adds.
float ShapeWeight(const MODEL_RECORD &model, int frameIndex, int shape) {
    const MODEL_FRAME &frame = model.frames[frameIndex];
    // The sum is not clamped. An own weight of 0.2 and one attachment with blend rate 0.5 and
    // shape weight 0.6 give 0.2 + 0.3 = 0.5.
    float weight = frame.shapeWeights ? frame.shapeWeights[shape].weight : 0.0f;
    for (int slot = 0; slot < model.slotCount && model.slots && model.links; slot++) {
        if (!model.slots[slot].inUse || model.slots[slot].muted) continue;
        // The links form a table with one row per frame and one column per slot: frame 2 and slot
        // 1 with 4 slots give index 9.
        const MODEL_ATTACHMENT_LINK &link = model.links[frameIndex * model.slotCount + slot];
        const auto *attached = static_cast<const MODEL_ATTACHED_FRAME *>(link.data);
        // An attached frame may have fewer shapes than this one; the shapes beyond its count get
        // nothing from it.
        if (!link.active || !attached || !attached->shapeWeights || shape >= attached->shapeCount) continue;
        weight += link.blendRate * attached->shapeWeights[shape];
    }
    return weight;
}

// Adds to what the vertices already hold, so ResetShapeVertices has to run before the first shape
// of a refresh. Several shapes may move the same vertex and their offsets sum up; the normals are
// not brought back to unit length.
void AddShape(MODEL_MESH &mesh, const MODEL_BASE_SHAPE &shape, float weight) {
    if (!mesh.shapeVertices) return;
    for (int i = 0; i < shape.offsetCount; i++) {
        const MODEL_SHAPE_OFFSET &offset = shape.offsets[i];
        MODEL_SHAPE_VERTEX &vertex = mesh.shapeVertices[offset.vertex];
        for (int c = 0; c < 3; c++) {
            vertex.position[c] += offset.position[c] * weight;
            vertex.normal[c] += offset.normal[c] * weight;
        }
    }
}

bool MeshHasShapes(const MODEL_MESH &mesh) { return mesh.base->hasShapes && mesh.base->frame->shapeCount > 0; }

void RefreshFrame(MODEL_RECORD &model, int frameIndex, MODEL_SHAPE_UPLOAD upload) {
    MODEL_FRAME &frame = model.frames[frameIndex];
    const MODEL_BASE_FRAME &baseFrame = *frame.base;
    frame.shapeRefresh = 0;
    // With shapesOff set no shape is added, but the upload below still runs and carries the source
    // positions.
    for (int s = 0; s < baseFrame.shapeCount && !model.shapesOff; s++) {
        float weight = ShapeWeight(model, frameIndex, s);
        if (weight < SHAPE_WEIGHT_THRESHOLD) continue;
        const MODEL_BASE_SHAPE &shape = baseFrame.firstShape[s];
        // The shape points into the base's meshes; the same index finds the instance's copy.
        AddShape(model.meshes[shape.mesh - model.base->meshes], shape, weight);
    }
    // The upload waits until all shapes are added. It also runs when every weight was below the
    // threshold, so a mesh whose shapes have faded out gets its source form back.
    for (int m = 0; m < baseFrame.meshCount && frame.meshes; m++) {
        MODEL_MESH &mesh = frame.meshes[m];
        if (!MeshHasShapes(mesh)) continue;
        for (int l = 0; l < mesh.base->triangleListCount; l++) {
            MODEL_BASE_TRIANGLE_LIST &list = mesh.base->firstTriangleList[l];
            MODEL_LIST_INSTANCE *instance = GetModelListInstance(&model, list);
            if (instance && upload) upload(&mesh, &list, instance);
        }
    }
}

}  // namespace

// The shapes are checked before the frames, because the frame check follows the mesh pointer of
// each shape. Stops at the first problem with -1.
int ValidateModelShapes(const MODEL_BASE_RECORD *base) {
    if (base->shapeCount < 0 || (base->shapeCount > 0 && !base->shapes)) {
        LogFormat(L"Model: shape array does not match its count");
        return -1;
    }
    for (int i = 0; i < base->shapeCount; i++)
        if (ValidateShape(*base, base->shapes[i], i) != 0) return -1;
    for (int i = 0; i < base->frameCount && base->frames; i++)
        if (ValidateFrameShapes(*base, base->frames[i], i) != 0) return -1;
    return 0;
}

int AllocateModelShapeVertices(MODEL_RECORD *model) {
    if (!model->meshes) return 0;
    for (int i = 0; i < model->base->meshCount; i++) {
        MODEL_MESH &mesh = model->meshes[i];
        // Memory already held is kept, so the call can be repeated. HwSetupModelVertexBuffers
        // relies on that when it runs again for the same Model.
        if (mesh.shapeVertices || !MeshHasShapes(mesh)) continue;
        // A mesh without vertices still gets one element, so null means that the allocation failed
        // or was not made.
        int count = mesh.base->vertexCount > 0 ? mesh.base->vertexCount : 1;
        mesh.shapeVertices = static_cast<MODEL_SHAPE_VERTEX *>(
            AllocTrackedZeroed(count * static_cast<int>(sizeof(MODEL_SHAPE_VERTEX)), "RvModel", __LINE__));
        // Meshes served earlier in the loop keep their memory; FreeModelShapeVertices gives it
        // back.
        if (!mesh.shapeVertices) return -1;
    }
    return 0;
}

void FreeModelShapeVertices(MODEL_RECORD *model) {
    // The number of meshes comes from the base, so this has to run while the Model is still linked
    // to it.
    if (!model->meshes || !model->base) return;
    for (int i = 0; i < model->base->meshCount; i++) {
        FreeTracked(model->meshes[i].shapeVertices);
        model->meshes[i].shapeVertices = nullptr;
    }
}

// Works in two passes over the frames marked for refresh: first their shaped meshes go back to the
// source vertices, then RefreshFrame adds the weighted shapes and uploads the result. An unmarked
// frame keeps the vertices of its last refresh.
int ApplyModelShapes(int handle, MODEL_SHAPE_UPLOAD upload) {
    MODEL_RECORD *model = GetModelRecord(handle);
    if (!model || !model->base) return -1;
    if (!model->shapeRefresh) return 0;
    model->shapeRefresh = 0;
    // Only records that passed the set-up checks are read; the set-up asks for a refresh again.
    MODEL_BASE_RECORD &base = *model->base;
    if (!base.buffersSetUp || !model->frames || !model->meshes) return 0;
    // The resets need a pass of their own, because RefreshFrame clears the frame flag tested here.
    // Resetting a mesh of an unmarked frame would drop its offsets, since nothing would add them
    // again.
    for (int i = 0; i < base.meshCount; i++)
        if (MeshHasShapes(model->meshes[i]) && model->meshes[i].frame->shapeRefresh) ResetShapeVertices(model->meshes[i]);
    for (int f = 0; f < base.frameCount; f++)
        if (base.frames[f].shapeCount > 0 && model->frames[f].shapeRefresh) RefreshFrame(*model, f, upload);
    return 0;
}

// Takes a position within the list, not a mesh vertex. Null means the mesh holds no shaped
// vertices.
const MODEL_SHAPE_VERTEX *GetModelShapedVertex(const MODEL_MESH *mesh, const MODEL_BASE_TRIANGLE_LIST &list, int vertex) {
    if (!mesh->shapeVertices) return nullptr;
    return &mesh->shapeVertices[list.vertexIndices[vertex]];
}

MODEL_LIST_INSTANCE *GetModelListInstance(const MODEL_RECORD *model, const MODEL_BASE_TRIANGLE_LIST &list) {
    const MODEL_BASE_RECORD *base = model->base;
    // The list has to be an element of this base's array, since its distance from the start is the
    // instance's index; a list of another base gives null.
    if (!base || !model->listInstances || &list < base->triangleLists || &list >= base->triangleLists + base->triangleListCount)
        return nullptr;
    return &model->listInstances[&list - base->triangleLists];
}

void *GetModelInstanceVertexBuffer(const MODEL_MESH *mesh, const MODEL_BASE_TRIANGLE_LIST &list) {
    const MODEL_RECORD *model = mesh->frame->model;
    // A copy-batch draw reads several copies of the list; the instance's buffer holds one.
    if (list.kind == MODEL_LIST_SKIN_FREE || model->base->copyBatch) return nullptr;
    MODEL_LIST_INSTANCE *instance = GetModelListInstance(model, list);
    return instance ? instance->vertexBuffer : nullptr;
}

}  // namespace Ruvio
