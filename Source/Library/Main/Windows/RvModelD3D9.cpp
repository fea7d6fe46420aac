// 3D models on Direct3D 9: the vertex and index buffers of the models' vertex blocks, the
// per-instance dynamic vertex buffers, and the fixed-function drawing of triangle lists from a
// system-memory vertex copy (skinning done on the processor).
#include "RvModelD3D9Internal.h"

#include "RvMask.h"
#include "RvMemory.h"
#include "RvModel.h"
#include "RvModelD3D9Toon.h"

#include <cmath>
#include <cstring>

namespace Ruvio {

namespace {

const int KEEP = -1;
const char *const SourceFile = "RvModelD3D9";

// The fixed-function world matrix is the identity (skinned copies hold world positions).
int IdentityWorld = 0;

// ---------------------------------------------------------------- buffers

// Copies the bytes into the whole buffer, locked and unlocked by the thread that owns the device.
int FillBuffer(IDirect3DVertexBuffer9 *buffer, const void *bytes, UINT size, int asyncThread) {
    void *target = nullptr;
    if (FAILED(Direct3DBuffer9_LockASync(buffer, 0, size, &target, 0, asyncThread))) return -1;
    if (target) std::memcpy(target, bytes, size);
    bool unlocked = SUCCEEDED(Direct3DBuffer9_UnlockASync(buffer, asyncThread));
    return target && unlocked ? 0 : -1;
}

int CreateBlockBuffers(MODEL_VERTEX_BUFFER_BLOCK *block, void *asyncData) {
    int asyncThread = asyncData ? 1 : 0;
    IDirect3DVertexBuffer9 *vertices = nullptr;
    IDirect3DIndexBuffer9 *indices = nullptr;
    UINT vertexBytes = (UINT)(block->vertexCount * block->stride), indexBytes = (UINT)(block->indexCount * 2);
    Direct3DDevice9_CreateVertexBufferASync(vertexBytes, D3DUSAGE_WRITEONLY, block->fvf, D3DPOOL_DEFAULT, &vertices, asyncThread);
    Direct3DDevice9_CreateIndexBufferASync(indexBytes, D3DUSAGE_WRITEONLY, D3DFMT_INDEX16, D3DPOOL_DEFAULT, &indices, asyncThread);
    block->vertexBuffer = vertices;
    block->indexBuffer = indices;
    if (!vertices || !indices) return -1;
    auto *indexBuffer = reinterpret_cast<IDirect3DVertexBuffer9 *>(indices);  // the lock calls take either buffer
    if (FillBuffer(vertices, block->vertexData, vertexBytes, asyncThread) != 0 ||
        FillBuffer(indexBuffer, block->indexData, indexBytes, asyncThread) != 0)
        return -1;
    FreeTracked(block->vertexData);
    FreeTracked(block->indexData);
    block->vertexData = nullptr;
    block->indexData = nullptr;
    return 0;
}

void ReleaseBlockBuffers(MODEL_VERTEX_BUFFER_BLOCK *block) {
    if (block->vertexBuffer) Unknown_Release(static_cast<IUnknown *>(block->vertexBuffer));
    if (block->indexBuffer) Unknown_Release(static_cast<IUnknown *>(block->indexBuffer));
    block->vertexBuffer = block->indexBuffer = nullptr;
}

int CreateInstanceBuffer(const MODEL_BASE_TRIANGLE_LIST *list, MODEL_LIST_INSTANCE *instance, void *asyncData) {
    if (instance->vertexBuffer || !list->block) return 0;
    // Skinned lists are drawn from their own buffer only by the shaders.
    if (list->kind != MODEL_LIST_RIGID && !CurrentDrawState.ShadersAvailable) return 0;
    IDirect3DVertexBuffer9 *buffer = nullptr;
    Direct3DDevice9_CreateVertexBufferASync((UINT)(list->block->stride * list->vertexCount), D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY,
                                            list->block->fvf, D3DPOOL_DEFAULT, &buffer, asyncData ? 1 : 0);
    instance->vertexBuffer = buffer;  // a failed create leaves the list without its own buffer
    return 0;
}

void ReleaseInstanceBuffer(MODEL_LIST_INSTANCE *instance) {
    if (instance->vertexBuffer) Unknown_Release(static_cast<IUnknown *>(instance->vertexBuffer));
    instance->vertexBuffer = nullptr;
}

// ---------------------------------------------------------------- the vertex copy

// Record: position, normal, diffuse, specular, the mesh's coordinate sets and two spare sets.
int CopyStride(const MODEL_BASE_MESH &mesh) { return (mesh.texCoordSetCount + 4) * 16; }

DWORD CopyFvf(const MODEL_BASE_MESH &mesh) {
    static const DWORD bySets[7] = {0xA0200, 0x2A0300, 0xAA0400, 0x2AA0500, 0xAAA0600, 0x2AAA0700, 0xAAAA0800};
    return bySets[mesh.texCoordSetCount] | 0xD2;
}

unsigned char *BuildD3D9ListVertexCache(MODEL_BASE_TRIANGLE_LIST &list) {
    if (list.backendData[0]) return static_cast<unsigned char *>(list.backendData[0]);
    const MODEL_BASE_MESH &mesh = *list.mesh;
    int stride = CopyStride(mesh);
    auto *copy = static_cast<unsigned char *>(AllocTrackedZeroed(list.vertexCount > 0 ? list.vertexCount * stride : 1, SourceFile, __LINE__));
    if (!copy) return nullptr;
    for (int v = 0; v < list.vertexCount; v++) {
        unsigned char *out = copy + v * stride;
        const unsigned char *record = static_cast<const unsigned char *>(mesh.vertices) + list.vertexIndices[v] * mesh.vertexStride;
        std::memcpy(out + 24, record + 8, 8);
        for (int set = 0; set < mesh.texCoordSetCount + 2; set++) {
            float uvzw[4] = {0, 0, 1, 1};
            if (set < mesh.texCoordSetCount) std::memcpy(uvzw, record + 20 + set * 8, 8);
            std::memcpy(out + 32 + set * 16, uvzw, 16);
        }
        if (list.kind == MODEL_LIST_RIGID) {
            std::memcpy(out, ModelListEntry(list, v), 12);
            std::memcpy(out + 12, ModelListEntry(list, v) + 16, 12);
        }
    }
    list.backendData[0] = copy;
    return copy;
}

// ---------------------------------------------------------------- software skinning

struct BLEND {
    double m[3][4];
};

void AddMatrix(BLEND &blend, const void *matrix, double weight) {
    for (int r = 0; r < 3; r++)
        for (int c = 0; c < 4; c++)
            blend.m[r][c] += weight * (GetModelMatrixDoublePrecision() ? static_cast<const MAT3X4_D *>(matrix)->m[r][c]
                                                                      : static_cast<const MAT3X4_F *>(matrix)->m[r][c]);
}

void WriteSkinned(const BLEND &blend, const float *position, const float *normal, float *out) {
    for (int r = 0; r < 3; r++) {
        out[r] = (float)(blend.m[r][0] * position[0] + blend.m[r][1] * position[1] + blend.m[r][2] * position[2] + blend.m[r][3]);
        out[3 + r] = (float)(blend.m[r][0] * normal[0] + blend.m[r][1] * normal[1] + blend.m[r][2] * normal[2]);
    }
}

// The bone table entry a list matrix names, or null when the table does not hold it.
const void *ListBone(const MODEL_FRAME *frame, const MODEL_BASE_TRIANGLE_LIST &list, int i) {
    int index = list.matrixIndices ? list.matrixIndices[i] : i;
    int tableSize = frame->base->boneCount;
    if (!frame->bones || index < 0 || i >= list.matrixCount || index >= tableSize) return nullptr;
    return frame->bones[index];
}

// An instance's deformed position and normal of a list vertex in place of the source ones, when
// its mesh has them.
void TakeShapedVertex(const MODEL_MESH *mesh, const MODEL_BASE_TRIANGLE_LIST &list, int vertex, float *position, float *normal) {
    const MODEL_SHAPE_VERTEX *shaped = GetModelShapedVertex(mesh, list, vertex);
    if (!shaped) return;
    std::memcpy(position, shaped->position, 12);
    std::memcpy(normal, shaped->normal, 12);
}

// Four- and eight-bone lists: the vertices blended by their weights into the copy.
int SkinFixedBoneList(const MODEL_MESH *mesh, const MODEL_BASE_TRIANGLE_LIST &list, unsigned char *copy, int stride) {
    const MODEL_FRAME *frame = mesh->frame;
    int weights = list.kind == MODEL_LIST_SKIN4 ? 4 : 8;
    for (int v = 0; v < list.vertexCount; v++) {
        const unsigned char *entry = ModelListEntry(list, v);
        float w[8], position[3], normal[3];
        unsigned char bones[8];
        std::memcpy(w, entry, 4 * weights);
        std::memcpy(normal, entry + 32, 12);
        std::memcpy(position, entry + (weights == 4 ? 16 : 48), 12);
        TakeShapedVertex(mesh, list, v, position, normal);
        std::memcpy(bones, entry + 44, 4);
        if (weights == 8) std::memcpy(bones + 4, entry + 60, 4);
        BLEND blend = {};
        const void *first = ListBone(frame, list, bones[0]);
        if (!first) return -1;
        AddMatrix(blend, first, w[0] == 1.0f ? 1.0 : w[0]);
        for (int k = 1; k < weights && w[0] != 1.0f; k++) {
            if (w[k] == 0.0f) continue;
            const void *bone = ListBone(frame, list, bones[k]);
            if (!bone) return -1;
            AddMatrix(blend, bone, w[k]);
        }
        WriteSkinned(blend, position, normal, reinterpret_cast<float *>(copy + v * stride));
    }
    return 0;
}

// Free-bone lists: (bone, weight) pairs naming the frame's whole bone table, ended by bone -1.
int SkinFreeBoneList(const MODEL_MESH *mesh, const MODEL_BASE_TRIANGLE_LIST &list, unsigned char *copy, int stride) {
    const MODEL_FRAME *frame = mesh->frame;
    int tableSize = frame->base->boneCount;
    for (int v = 0; v < list.vertexCount; v++) {
        const unsigned char *entry = ModelListEntry(list, v);
        BLEND blend = {};
        for (int pair = 0; pair < list.matrixCount && 32 + pair * 8 + 8 <= ModelListEntryStride(list); pair++) {
            int bone;
            float weight;
            std::memcpy(&bone, entry + 32 + pair * 8, 4);
            std::memcpy(&weight, entry + 36 + pair * 8, 4);
            if (bone == -1) break;
            if (pair > 0 && weight == 0.0f) continue;
            if (!frame->bones || bone < 0 || bone >= tableSize) return -1;
            AddMatrix(blend, frame->bones[bone], weight);
        }
        float position[3], normal[3];
        std::memcpy(position, entry, 12);
        std::memcpy(normal, entry + 16, 12);
        TakeShapedVertex(mesh, list, v, position, normal);
        WriteSkinned(blend, position, normal, reinterpret_cast<float *>(copy + v * stride));
    }
    return 0;
}

// A rigid list of a mesh with shapes: the instance's positions and normals into the shared copy,
// the source ones for an instance that keeps none.
void CopyShapedRigidList(const MODEL_MESH *mesh, const MODEL_BASE_TRIANGLE_LIST &list, unsigned char *copy, int stride) {
    for (int v = 0; v < list.vertexCount; v++) {
        float *out = reinterpret_cast<float *>(copy + v * stride);
        std::memcpy(out, ModelListEntry(list, v), 12);
        std::memcpy(out + 3, ModelListEntry(list, v) + 16, 12);
        TakeShapedVertex(mesh, list, v, out, out + 3);
    }
}

// ---------------------------------------------------------------- material and stages

D3DMATERIAL9 ScaledMaterial(const MODEL_MESH *mesh) {
    const MODEL_MATERIAL &m = *mesh->material;
    D3DMATERIAL9 out;
    const COLOR4_F *colours[4] = {&m.diffuse, &m.ambient, &m.specular, &m.emissive};
    D3DCOLORVALUE *targets[4] = {&out.Diffuse, &out.Ambient, &out.Specular, &out.Emissive};
    for (int c = 0; c < 4; c++) {
        const float *scale = mesh->effective.colorScaleFlag ? mesh->effective.colorScales.v + c * 4 : nullptr;
        targets[c]->r = colours[c]->r * (scale ? scale[0] : 1.0f);
        targets[c]->g = colours[c]->g * (scale ? scale[1] : 1.0f);
        targets[c]->b = colours[c]->b * (scale ? scale[2] : 1.0f);
        targets[c]->a = colours[c]->a * (scale ? scale[3] : 1.0f);
    }
    out.Power = m.power;
    return out;
}

int EffectiveBlendMode(const MODEL_MESH *mesh) {
    if (CurrentDrawState.Settings.ShadowMapPassFlags) return 0;
    return mesh->blendModeOverride != -1 ? mesh->blendModeOverride : mesh->material->blendMode;
}

int EffectiveBlendParam(const MODEL_MESH *mesh) {
    return mesh->blendParamOverride != -1 ? mesh->blendParamOverride : mesh->material->blendParam;
}

void SetBlend(D3D9_CUSTOM_BLEND_DESC &d, const MODEL_MESH *mesh) {
    int premultiplied = mesh->frame->model->premultipliedAlpha;
    int source = premultiplied ? D3DBLEND_ONE : D3DBLEND_SRCALPHA;
    d.SrcBlendAlpha = d.DestBlendAlpha = d.BlendOpAlpha = KEEP;
    d.SeparateAlphaBlendEnable = 0;
    d.AlphaBlendEnable = 1;
    d.BlendOp = D3DBLENDOP_ADD;
    switch (EffectiveBlendMode(mesh)) {
    case 0: d.AlphaBlendEnable = 0, d.SrcBlend = d.DestBlend = KEEP; break;
    case 1: d.SrcBlend = source, d.DestBlend = D3DBLEND_INVSRCALPHA; break;
    case 2: d.SrcBlend = source, d.DestBlend = D3DBLEND_ONE; break;
    case 4: case 11: d.SrcBlend = D3DBLEND_ZERO, d.DestBlend = D3DBLEND_SRCCOLOR; break;
    case 10: d.SrcBlend = D3DBLEND_SRCALPHA, d.DestBlend = D3DBLEND_INVSRCALPHA; break;
    case 14: d.SrcBlend = D3DBLEND_ONE, d.DestBlend = D3DBLEND_ZERO; break;
    default: d.SrcBlend = d.DestBlend = d.BlendOp = KEEP; break;
    }
}

bool IsToon(const MODEL_MESH *mesh) {
    int type = ModelMaterialType(mesh);
    return type == 1 || type == 2;
}

// 1 draw, 0 skip (the diffuse alpha is practically zero).
int SetupD3D9ModelMaterial(const MODEL_MESH *mesh, D3D9_CUSTOM_BLEND_DESC &d) {
    D3DMATERIAL9 material = ScaledMaterial(mesh);
    if (material.Diffuse.a <= 0.0000001f) return 0;
    CurrentDrawState.Settings.MaterialChanged = 1;
    D3D9Draw.StateChanged = 1;
    D3D9SetMaterial(&material);
    D3D9SetCullMode(CurrentDrawState.Settings.ShadowMapPassFlags ? 0 : mesh->base->cullMode);
    const MODEL_MATERIAL &m = *mesh->material;
    d = {};
    d.AlphaTestEnable = m.alphaTest ? 1 : 0;
    d.AlphaFunc = m.alphaTest ? m.alphaFunc : KEEP;
    d.AlphaRef = m.alphaTest ? m.alphaRef : KEEP;
    int alpha = (int)(EffectiveBlendParam(mesh) * mesh->effective.opacity);
    d.TextureFactor = 0xFFFFFFu | (uint32_t)(alpha < 0 ? 0 : alpha > 255 ? 255 : alpha) << 24;
    SetBlend(d, mesh);
    const D3DCOLORVALUE &s = material.Specular;
    // Without shaders toon colours come from the software lighting in the vertices, with the
    // device's lighting off; the toon shaders light by the material like any other.
    bool toon = IsToon(mesh);
    bool softwareToon = toon && !CurrentDrawState.ShadersAvailable;
    D3D9SetSpecularEnable(!softwareToon && (mesh->base->specularFromVertex || s.r > 0.00001f || s.g > 0.00001f || s.b > 0.00001f));
    D3D9SetDiffuseMaterialSource(softwareToon || mesh->base->vertexColorFlag);
    D3D9SetSpecularMaterialSource(softwareToon || mesh->base->specularFromVertex);
    if (toon) D3D9SetLightingEnable(0);
    else SetLightingEnable(!CurrentDrawState.Settings.LightingOff);
    return 1;
}

// The fixed-function stages of the material.
void SetupD3D9ModelTextures(const MODEL_MESH *mesh, D3D9_CUSTOM_BLEND_DESC &d) {
    BuildD3D9FixedFunctionStages(mesh, EffectiveBlendMode(mesh), D3D9Device.TempRegister, d);
    D3D9SetCustomBlend(&d, 0, 1, 1);
}

// The outline: outline colour, no lighting, the material's blending and alpha test.
void SetupD3D9ModelOutline(const MODEL_MESH *mesh, D3D9_CUSTOM_BLEND_DESC &d) {
    D3DMATERIAL9 material = {};
    const COLOR4_F &colour = mesh->material->outlineColor;
    material.Diffuse = {colour.r, colour.g, colour.b, 1.0f};
    CurrentDrawState.Settings.MaterialChanged = 1;
    D3D9Draw.StateChanged = 1;
    D3D9SetMaterial(&material);
    D3D9SetCullMode(2);
    D3D9SetSpecularEnable(0);
    D3D9SetLightingEnable(0);
    D3D9SetDiffuseMaterialSource(1);
    BuildD3D9FixedFunctionOutlineStages(EffectiveBlendMode(mesh), d);
    D3D9SetCustomBlend(&d, 0, 1, 1);
}

// ---------------------------------------------------------------- drawing

void UseIdentityWorld() {
    if (IdentityWorld) return;
    MAT4_F identity;
    MakeIdentityMat4F(&identity);
    SetWorldMatrixDirect(&identity);
    IdentityWorld = 1;
}

void DrawCopy(const MODEL_BASE_TRIANGLE_LIST &list, const unsigned char *copy) {
    D3D9SetVertexShader(nullptr, 0);
    D3D9SetPixelShader(nullptr, 0);
    D3D9SetIndexBuffer(nullptr);
    D3D9SetVertexBuffer(nullptr, 0);
    D3D9SetFVF(CopyFvf(*list.mesh));
    Direct3DDevice9_DrawIndexedPrimitiveUP(D3DPT_TRIANGLELIST, 0, (UINT)list.vertexCount, list.indexCount1 / 3u, list.indices1,
                                           D3DFMT_INDEX16, copy, (UINT)CopyStride(*list.mesh));
}

// 1 when a matrix the list is skinned with does not keep lengths.
int PaletteScaled(const MODEL_FRAME *frame, const MODEL_BASE_TRIANGLE_LIST &list) {
    bool whole = list.kind == MODEL_LIST_SKIN_FREE;
    int count = whole ? frame->base->boneCount : list.matrixCount;
    for (int i = 0; i < count; i++) {
        const void *bone = whole ? (frame->bones ? frame->bones[i] : nullptr) : ListBone(frame, list, i);
        if (bone && IsD3D9ToonScaledRows(bone)) return 1;
    }
    return 0;
}

// Puts the list's positions on the device's world: the frame's matrix for a rigid list, the
// identity for a skinned one (its copy holds world positions). The rigid world is returned.
void ApplyListWorld(const MODEL_MESH *mesh, const MODEL_BASE_TRIANGLE_LIST &list, MAT4_F *world) {
    if (list.kind != MODEL_LIST_RIGID) {
        UseIdentityWorld();
        return;
    }
    // Made on every draw, so that a frame that moved is drawn where it is now.
    ConvertMat3x4ToMat4F(world, &mesh->frame->matrixF);
    SetWorldMatrixDirect(world);
    IdentityWorld = 0;
}

// The fixed-function path draws lists of up to six coordinate sets; a toon list needs at least
// one, as its toon coordinates take the sets after it.
bool DrawableFixedFunction(const MODEL_MESH *mesh, const MODEL_BASE_TRIANGLE_LIST &list) {
    int sets = list.mesh->texCoordSetCount;
    return sets <= 6 && (sets >= 1 || !IsToon(mesh));
}

// One list through the fixed-function pipeline, from its vertex copy.
void DrawListFixedFunction(const MODEL_MESH *mesh, MODEL_BASE_TRIANGLE_LIST &list) {
    if (!DrawableFixedFunction(mesh, list) || list.indexCount1 < 3) return;
    unsigned char *copy = BuildD3D9ListVertexCache(list);
    if (!copy) return;
    int stride = CopyStride(*list.mesh);
    const MODEL_FRAME *frame = mesh->frame;
    MAT4_F world;
    ApplyListWorld(mesh, list, &world);
    if (list.kind != MODEL_LIST_RIGID) {
        int skinned = list.kind == MODEL_LIST_SKIN_FREE ? SkinFreeBoneList(mesh, list, copy, stride)
                                                        : SkinFixedBoneList(mesh, list, copy, stride);
        if (skinned != 0) return;
    } else if (mesh->base->hasShapes) {
        CopyShapedRigidList(mesh, list, copy, stride);
    }
    if (IsToon(mesh)) {
        bool rigid = list.kind == MODEL_LIST_RIGID;
        int renormalize = rigid ? IsD3D9ToonScaled(world) : PaletteScaled(frame, list);
        ComputeD3D9ToonVertexLighting(list, renormalize, rigid ? &world : nullptr, GetD3D9ToonLighting(mesh));
    }
    D3D9ClearVertexShader(0);
    D3D9ClearPixelShader(0);
    DrawCopy(list, copy);
}

// The outline of one list from the positions and normals in its vertex copy, pushed out by width.
void DrawListOutline(const MODEL_MESH *mesh, MODEL_BASE_TRIANGLE_LIST &list, float width) {
    if (list.indexCount2 < 3 || !DrawableFixedFunction(mesh, list) || !BuildD3D9ListVertexCache(list)) return;
    MAT4_F world;
    ApplyListWorld(mesh, list, &world);
    D3D9ClearVertexShader(0);
    D3D9ClearPixelShader(0);
    unsigned char *outline = FillD3D9OutlineVertexCache(list, width, mesh->material->outlineColor);
    if (!outline) return;
    D3D9SetVertexShader(nullptr, 0);
    D3D9SetPixelShader(nullptr, 0);
    D3D9SetIndexBuffer(nullptr);
    D3D9SetVertexBuffer(nullptr, 0);
    D3D9SetFVF(D3DFVF_XYZ | D3DFVF_DIFFUSE);
    Direct3DDevice9_DrawIndexedPrimitiveUP(D3DPT_TRIANGLELIST, 0, (UINT)list.vertexCount, list.indexCount2 / 3u, list.indices2,
                                           D3DFMT_INDEX16, outline, 16);
}

bool WantsOutline(const MODEL_MESH *mesh) {
    const MODEL_RECORD *model = mesh->frame->model;
    bool on = ModelSettings.userShaderMode ? !model->outlineOffUserShaders : !model->outlineOff;
    const MODEL_MATERIAL &m = *mesh->material;
    return on && IsToon(mesh) && (m.outlineWidth > 0.000001f || m.outlineMinWidth > 0.000001f);
}

int DrawMesh(MODEL_MESH *mesh, int only) {
    if (!D3D9Api.Device) return 0;
    if (CurrentDrawState.ShadersAvailable) return D3D9DrawModelMeshWithShaders(mesh, only);
    D3D9_CUSTOM_BLEND_DESC desc;
    if (!SetupD3D9ModelMaterial(mesh, desc)) return 0;
    SetupD3D9ModelTextures(mesh, desc);
    MODEL_BASE_TRIANGLE_LIST *lists = mesh->base->firstTriangleList;
    int count = mesh->base->triangleListCount;
    if (!mesh->frame->model->mainPassOff)
        for (int i = 0; i < count; i++)
            if (only < 0 || i == only) DrawListFixedFunction(mesh, lists[i]);
    if (WantsOutline(mesh)) {
        float width = GetD3D9OutlineWidthOnScreen(mesh);
        SetupD3D9ModelOutline(mesh, desc);
        for (int i = 0; i < count; i++)
            if (only < 0 || i == only) DrawListOutline(mesh, lists[i], width);
    }
    D3D9SetLightingEnable(!CurrentDrawState.Settings.LightingOff);
    return 0;
}

int BeginDraw(MODEL_RECORD *model) {
    // Pending 2D drawing goes out first, with the constants it was batched with.
    FlushDrawBatches();
    D3D9BeginModelDrawShaders(model);
    // Models draw through the mask like everything else: one masked draw over the draw area stays
    // open until the next state change closes it.
    BeginMaskedDrawOverDrawArea();
    ApplyLightsToDevice();
    IdentityWorld = 0;
    D3D9BeginScene();
    D3D9SetZEnable(model->depthTest);
    D3D9SetZWriteEnable(model->depthWrite);
    D3D9SetZFunc(model->depthFunc);
    D3D9SetDepthBias(model->depthBias);
    D3D9SetShadeMode(D3DSHADE_GOURAUD);
    HwRestoreFogEnable();
    for (int sampler = 0; sampler < 3; sampler++) D3D9SetMaxAnisotropy(model->maxAnisotropy, sampler);
    D3D9SetFillMode(model->wireframe ? D3DFILL_WIREFRAME : D3DFILL_SOLID);
    CurrentDrawState.Settings.WorldApplied = 0;
    CurrentDrawState.Settings.TextureTransformApplied = 0;
    D3D9Draw.StateChanged = 1;
    return 0;
}

}  // namespace

int D3D9SetupModelMeshMaterial(MODEL_MESH *mesh, D3D9_CUSTOM_BLEND_DESC *desc) {
    return SetupD3D9ModelMaterial(mesh, *desc);
}

void D3D9DrawModelListFixedFunction(MODEL_MESH *mesh, MODEL_BASE_TRIANGLE_LIST *list, D3D9_CUSTOM_BLEND_DESC *desc,
                                    int applyStages) {
    if (applyStages) SetupD3D9ModelTextures(mesh, *desc);
    DrawListFixedFunction(mesh, *list);
}

void D3D9DrawModelListOutlineFixedFunction(const MODEL_MESH *mesh, MODEL_BASE_TRIANGLE_LIST *list,
                                           D3D9_CUSTOM_BLEND_DESC *desc, float width, int applyStages) {
    if (applyStages) SetupD3D9ModelOutline(mesh, *desc);
    DrawListOutline(mesh, *list, width);
}

MODEL_RENDERER GetD3D9ModelRenderer() {
    MODEL_RENDERER renderer = {};
    renderer.beginDraw = BeginDraw;
    renderer.drawMesh = DrawMesh;
    renderer.updateShapes = D3D9UpdateModelShapes;
    renderer.createBlockBuffers = CreateBlockBuffers;
    renderer.releaseBlockBuffers = ReleaseBlockBuffers;
    renderer.createInstanceBuffer = CreateInstanceBuffer;
    renderer.releaseInstanceBuffer = ReleaseInstanceBuffer;
    return renderer;
}

}  // namespace Ruvio
