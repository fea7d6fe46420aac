// 3D models: drawing one Model. Derived visibility, colour scales and opacity flow down the frame
// tree under change bits; visible meshes are sorted into an opaque list and two semi-transparent
// lists and handed to the backend's renderer.
#include "RvGraphics.h"
#include "RvMemory.h"
#include "RvModel.h"
#include "RvMovie.h"

namespace Ruvio {

namespace {

struct MODEL_SORT_BUFFER {
    MODEL_MESH **meshes;  // three arrays of capacity entries: opaque, semi-transparent A and B
    int capacity;
};

// Shared by all models and refilled by each draw, so the lists in it hold good only until the next
// model is drawn.
MODEL_SORT_BUFFER sortBuffer = {};

// The word holds the bits of several items, and the mask picks those of this one. An item without
// info or word counts as unchanged.
bool IsChanged(const MODEL_CHANGE_INFO *info, const unsigned *word) {
    return info && word && (*word & info->mask) != 0;
}

bool IsOne(float value) { return value == 1.0f; }

int EnsureSortBuffer(int meshCount) {
    // The buffer grows but doesn't shrink, and old entries aren't carried over because each draw
    // builds its lists anew.
    if (meshCount <= sortBuffer.capacity) return 0;
    FreeTracked(sortBuffer.meshes);
    sortBuffer.meshes = static_cast<MODEL_MESH **>(AllocTracked(meshCount * 3 * (int)sizeof(MODEL_MESH *), "RvModel", __LINE__));
    if (!sortBuffer.meshes) return -1;
    sortBuffer.capacity = meshCount;
    return 0;
}

// E's effective values from its parent's.
void DeriveValues(MODEL_DRAW_VALUES *effective, const MODEL_DRAW_VALUES &own, const MODEL_DRAW_VALUES &parent) {
    // When neither side has scales, the effective array keeps its old numbers and the cleared flag
    // tells readers to ignore them.
    if (parent.colorScaleFlag) {
        for (int i = 0; i < 16; i++)
            effective->colorScales.v[i] =
                own.colorScaleFlag ? own.colorScales.v[i] * parent.colorScales.v[i] : parent.colorScales.v[i];
        effective->colorScaleFlag = 1;
    } else {
        if (own.colorScaleFlag) effective->colorScales = own.colorScales;
        effective->colorScaleFlag = own.colorScaleFlag;
    }
    // Opacity multiplies down the tree: 0.5 under a parent of 0.5 gives 0.25. A hidden parent
    // hides everything below it.
    effective->opacity = own.opacity * parent.opacity;
    effective->visible = own.visible && parent.visible;
}

void DeriveMesh(MODEL_MESH *mesh) {
    DeriveValues(&mesh->effective, mesh->own, mesh->frame->effective);
    // Opacity or colour scales may have changed, so the cached answer of
    // IsModelMeshSemiTransparent is dropped here.
    mesh->semiTransparencyComputed = 0;
}

// The parent's effective values must be up to date already; WalkFrames sees to that by handling
// parents first. A frame without a parent takes the values set on the model itself.
void DeriveFrame(MODEL_FRAME *frame) {
    const MODEL_DRAW_VALUES &parent = frame->parent ? frame->parent->effective : frame->model->own;
    DeriveValues(&frame->effective, frame->own, parent);
    frame->derived = 0;
    for (int i = 0; i < frame->base->meshCount && frame->meshes; i++) DeriveMesh(&frame->meshes[i]);
}

struct FRAME_STACK_ENTRY {
    MODEL_FRAME *frame;
    // False for the start of a partial update, whose siblings aren't affected by the change.
    bool visitSiblings;
};

// Depth-first from the start frame; the stack grows as the tree needs.
void WalkFrames(MODEL_FRAME *start, bool visitSiblings) {
    int capacity = 1024;
    FRAME_STACK_ENTRY *stack =
        static_cast<FRAME_STACK_ENTRY *>(AllocTracked(capacity * (int)sizeof(FRAME_STACK_ENTRY), "RvModel", __LINE__));
    if (!stack) return;
    int count = 0;
    stack[count++] = {start, visitSiblings};
    while (count > 0) {
        FRAME_STACK_ENTRY entry = stack[--count];
        // Derived before its children go on the stack, since they read this frame's effective
        // values.
        DeriveFrame(entry.frame);
        // One round pushes at most two entries, a sibling and a child, so room for two is enough.
        if (count + 2 > capacity) {
            FRAME_STACK_ENTRY *grown = static_cast<FRAME_STACK_ENTRY *>(
                AllocTracked(capacity * 2 * (int)sizeof(FRAME_STACK_ENTRY), "RvModel", __LINE__));
            if (!grown) break;
            for (int i = 0; i < count; i++) grown[i] = stack[i];
            FreeTracked(stack);
            stack = grown;
            capacity *= 2;
        }
        // The sibling goes in first so that the child comes out first and the whole subtree is
        // done before the next sibling.
        if (entry.visitSiblings && entry.frame->nextSibling) stack[count++] = {entry.frame->nextSibling, true};
        if (entry.frame->firstChild) stack[count++] = {entry.frame->firstChild, true};
    }
    FreeTracked(stack);
}

void UpdateFrameTree(MODEL_FRAME *frame) {
    MODEL_RECORD *model = frame->model;
    // Bit 0 of the first word marks the whole model as changed. All words are then cleared and the
    // walk from frame 0 with its siblings makes smaller updates needless.
    if (model->changeWords && (model->changeWords[0] & 1)) {
        for (int i = 0; i < model->changeWordBytes / 4; i++) model->changeWords[i] = 0;
        WalkFrames(&model->frames[0], true);
        return;
    }
    // Climbs while the direct parent is changed as well, because deriving from a stale parent
    // would give stale values. If a frame, its parent and its grandparent are all changed, the
    // walk starts at the grandparent and covers all three.
    MODEL_FRAME *top = frame;
    while (top->parent && IsChanged(top->parent->changeInfo, top->parent->changeWord)) top = top->parent;
    if (top->changeInfo && top->changeWord) ClearChangeBits(top->changeInfo, top->changeWord);
    WalkFrames(top, false);
}

// An override of -1 means the material's own value is used.
int EffectiveBlendMode(const MODEL_MESH *mesh) {
    return mesh->blendModeOverride != -1 ? mesh->blendModeOverride : mesh->material->blendMode;
}

int EffectiveBlendParam(const MODEL_MESH *mesh) {
    return mesh->blendParamOverride != -1 ? mesh->blendParamOverride : mesh->material->blendParam;
}

// Follows the order of replacement: a graph set for the texture comes before the model's own
// image, and that before the shared base texture with its possible alternative.
bool TextureHasAlpha(const MODEL_TEXTURE &texture) {
    if (texture.useGraphFlag) return texture.replacementAlphaFlag != 0;
    if (texture.ownImageFlag) return texture.ownAlphaFlag != 0;
    const MODEL_BASE_TEXTURE *base = texture.base;
    if (!base) return false;
    return base->alternativeGraphFlag ? base->alternativeAlphaFlag != 0 : base->alphaFlag != 0;
}

bool ComputeSemiTransparent(const MODEL_RECORD *model, const MODEL_MESH *mesh) {
    // Mode 1 at parameter 255 is the single combination that can count as opaque.
    if (EffectiveBlendMode(mesh) != 1 || EffectiveBlendParam(mesh) != 255) return true;
    // With vertex colours in use the vertex alpha decides, and neither the material's diffuse
    // alpha nor the colour scale is looked at.
    if (mesh->base->vertexColorFlag) {
        if (mesh->base->vertexAlphaFlag) return true;
    } else {
        if (!IsOne(mesh->material->diffuse.a)) return true;
        if (mesh->effective.colorScaleFlag && !IsOne(mesh->effective.colorScales.v[3])) return true;
    }
    // An exact comparison: any opacity other than 1, even one above it, puts the mesh with the
    // semi-transparent ones.
    if (!IsOne(mesh->effective.opacity)) return true;
    const MODEL_MATERIAL *material = mesh->material;
    // Just the first diffuse texture is examined; alpha in further layers has no influence.
    if (material->diffuseTextureCount > 0 && model->textures) {
        int index = material->firstDiffuseTexture;
        if (index >= 0 && index < model->base->textureCount && TextureHasAlpha(model->textures[index])) return true;
    }
    return false;
}

void UpdateMovieTextures(MODEL_RECORD *model) {
    if (!model->textures) return;
    for (int i = 0; i < model->base->textureCount; i++) {
        if (!model->textures[i].useGraphFlag) continue;
        // The handle may no longer name a graph, so the result is tested before use.
        GRAPH_RECORD *graph = GetGraphRecord(model->textures[i].useGraph, 0);
        if (graph && graph->MovieHandle != -1) UpdateMovieFrame(graph->MovieHandle, 0);
    }
}

// Tests the frame's bounding box, moved by the frame's current matrix, against the view.
bool IsFrameOutsideView(const MODEL_FRAME *frame) {
    const MODEL_BASE_FRAME *base = frame->base;
    VEC3_F corners[8];
    for (int i = 0; i < 8; i++) {
        // The three low bits of i choose max or min per axis: corner 5 is max x, min y, max z.
        double p[3] = {(i & 1) ? base->boxMax[0] : base->boxMin[0], (i & 2) ? base->boxMax[1] : base->boxMin[1],
                       (i & 4) ? base->boxMax[2] : base->boxMin[2]};
        float out[3];
        for (int r = 0; r < 3; r++) {
            if (GetModelMatrixDoublePrecision()) {
                const double *row = frame->matrixD.m[r];
                // Summed in double and rounded once at the end, so that large translations cost as
                // little precision as possible.
                out[r] = static_cast<float>(p[0] * row[0] + p[1] * row[1] + p[2] * row[2] + row[3]);
            } else {
                const float *row = frame->matrixF.m[r];
                out[r] = (float)p[0] * row[0] + (float)p[1] * row[1] + (float)p[2] * row[2] + row[3];
            }
        }
        corners[i] = {out[0], out[1], out[2]};
    }
    return IsBoxOutsideViewFrustum(corners) == 1;
}

int MaterialIndex(const MODEL_RECORD *model, const MODEL_MESH *mesh) {
    // The distance between pointers is the index, which requires the mesh's material to lie in the
    // base's material array.
    return static_cast<int>(mesh->base->material - model->base->materials);
}

void InsertByMaterial(const MODEL_RECORD *model, MODEL_MESH **list, int *count, MODEL_MESH *mesh) {
    int index = MaterialIndex(model, mesh);
    int at = *count;
    // Stops at the first larger index, so meshes with the same material keep the order they came
    // in. Inserting index 2 into 1, 2, 2, 4 puts it at position 3.
    for (int i = 0; i < *count; i++)
        if (MaterialIndex(model, list[i]) > index) {
            at = i;
            break;
        }
    for (int i = *count; i > at; i--) list[i] = list[i - 1];
    list[at] = mesh;
    (*count)++;
}

// Each list has room for all meshes of the model and a mesh enters one list once, so adding needs
// no bounds check.
struct MESH_LISTS {
    MODEL_MESH **opaque, **listA, **listB;
    int opaqueCount, countA, countB;
};

void SortFrameMeshes(MODEL_RECORD *model, MODEL_FRAME *frame, MESH_LISTS *lists) {
    for (int i = 0; i < frame->base->meshCount; i++) {
        MODEL_MESH *mesh = &frame->meshes[i];
        // Must come before the visibility test, which reads the derived values.
        if (IsChanged(mesh->changeInfo, mesh->changeWord)) UpdateModelDrawColors(nullptr, mesh);
        if (!mesh->effective.visible) continue;
        // Models that ask for material order put every visible mesh in the opaque list,
        // semi-transparent ones too, so all of them are drawn in the opaque pass.
        if (model->base->materialOrder) {
            InsertByMaterial(model, lists->opaque, &lists->opaqueCount, mesh);
            continue;
        }
        if (!mesh->semiTransparencyComputed)
            IsModelMeshSemiTransparent(model->header.handle, static_cast<int>(mesh - model->meshes));
        if (!mesh->semiTransparent) lists->opaque[lists->opaqueCount++] = mesh;
        else if (mesh->base->lateDraw) lists->listB[lists->countB++] = mesh;
        else lists->listA[lists->countA++] = mesh;
    }
}

void DrawList(MODEL_MESH **list, int count) {
    for (int i = 0; i < count; i++) HwDrawModelMesh(list[i], -1);
}

}  // namespace

void FreeModelSortBuffer() {
    FreeTracked(sortBuffer.meshes);
    // Resetting the capacity as well makes the next draw allocate again instead of using the freed
    // arrays.
    sortBuffer = {};
}

void UpdateModelDrawColors(MODEL_FRAME *frame, MODEL_MESH *mesh) {
    // If the mesh's frame is changed too, the mesh can't be derived alone; updating the frame
    // derives its meshes along the way.
    if (!frame && mesh && IsChanged(mesh->frame->changeInfo, mesh->frame->changeWord)) frame = mesh->frame;
    if (frame) {
        UpdateFrameTree(frame);
        return;
    }
    if (!mesh) return;
    DeriveMesh(mesh);
    // Clears this mesh's bits and leaves those of others in the same word.
    if (mesh->changeInfo && mesh->changeWord) *mesh->changeWord &= ~mesh->changeInfo->mask;
}

int IsModelMeshSemiTransparent(int handle, int meshIndex) {
    MODEL_RECORD *model = GetModelRecord(handle);
    if (!model || !model->base || meshIndex < 0 || meshIndex >= model->base->meshCount) return -1;
    MODEL_MESH *mesh = &model->meshes[meshIndex];
    // Refreshing a changed mesh also discards the cached answer, so this has to come before the
    // cache is consulted.
    if (IsChanged(mesh->changeInfo, mesh->changeWord)) UpdateModelDrawColors(nullptr, mesh);
    if (mesh->semiTransparencyComputed) return mesh->semiTransparent;
    mesh->semiTransparent = ComputeSemiTransparent(model, mesh) ? 1 : 0;
    mesh->semiTransparencyComputed = 1;
    return mesh->semiTransparent;
}

int DrawModelRecord(MODEL_RECORD *model) {
    if (!GetModelRecord(model->header.handle) || !model->base) return -1;
    MODEL_BASE_RECORD *base = model->base;
    UpdateMovieTextures(model);
    if (EnsureSortBuffer(base->meshCount) != 0) return -1;
    // The three lists are laid out by this model's mesh count, not the capacity, which may be
    // larger from an earlier model.
    MESH_LISTS lists = {sortBuffer.meshes, sortBuffer.meshes + base->meshCount,
                        sortBuffer.meshes + 2 * base->meshCount, 0, 0, 0};
    if (base->shapeCount > 0) HwUpdateModelShapes(model->header.handle);
    HwBeginModelDraw(model);
    // The box test knows a single matrix per frame, so it is left out for copy batches; shadow map
    // passes go without it as well.
    bool cull = !base->copyBatch && !CurrentDrawState.Settings.ShadowMapPassFlags;
    for (int i = 0; i < base->frameCount; i++) {
        MODEL_FRAME *frame = &model->frames[i];
        if (frame->base->meshCount == 0) continue;
        // Visibility is derived, so a changed frame is updated before it can be skipped as hidden.
        if (IsChanged(frame->changeInfo, frame->changeWord)) UpdateModelDrawColors(frame, nullptr);
        if (!frame->effective.visible) continue;
        if (cull && !frame->base->noBounds && IsFrameOutsideView(frame)) continue;
        SortFrameMeshes(model, frame, &lists);
    }
    int pass = ModelSettings.semiTransparentPass;
    // Pass 0 draws everything, 2 the opaque list alone and 1 the semi-transparent lists alone.
    // Opaque meshes come first so that the others can blend over them, and list B follows list A.
    if (pass == 0 || pass == 2) DrawList(lists.opaque, lists.opaqueCount);
    if (pass == 0 || pass == 1) {
        DrawList(lists.listA, lists.countA);
        DrawList(lists.listB, lists.countB);
    }
    HwEndModelDraw();
    // Copies gathered for this draw are used up; the next one starts from none. The early returns
    // above leave the count as it was.
    model->copyCount = 0;
    return 0;
}

}  // namespace Ruvio
