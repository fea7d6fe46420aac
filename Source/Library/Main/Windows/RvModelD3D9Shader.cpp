// 3D models on Direct3D 9 with shaders: the per-model constant layers, the shader codes of a mesh,
// its textures in the shader form, the matrices in vertex constants (world rows or the bone
// palette), one indexed draw per triangle list from the model's vertex blocks, and the outline
// pass of toon materials. A list the shaders cannot draw is drawn by the fixed-function path.
#include "RvModelD3D9Internal.h"

#include "RvModelD3D9Toon.h"

#include <cmath>
#include <cstring>

namespace Ruvio {

namespace {

const int KEEP = -1;
const int PALETTE_SIZE = 54;
const int BASE_LAYER = 0;
const int MODEL_LAYER = 2;
const int WORLD_REGISTER = 94;
const int TEXTURE_TRANSFORM_REGISTER = 88;
const int OUTLINE_WIDTH_REGISTER = 42;
const int TOON_OUTLINE_REGISTER = 6;
const int LIGHT_TYPE_REGISTER = 74;
const int PREMULTIPLIED_REGISTER = 22;
const int TOON_MODES_REGISTER = 80;
// Samplers of the shader form beyond the diffuse texture, normal map and specular map.
const int DIFFUSE_GRADATION_STAGE = 3, SPECULAR_GRADATION_STAGE = 4, SPHERE_STAGE = 5, LOOKUP_STAGE = 6;
const int SECOND_TEXTURE_STAGE = 7, FIRST_SHADOW_STAGE = 8, USER_STAGES = 16;

// Which texture set-up was applied last in this mesh draw.
enum STAGE_FORM { FORM_NONE, FORM_FIXED, FORM_SHADER, FORM_OUTLINE };

struct SHADER_CODES {
    int vertex, vertexVariant, pixel, pixelVariant;
};

void SetRegisters(int kind, int layer, int first, const void *values, int count) {
    D3D9SetShaderConstants(&D3D9Constants, kind, layer, first, values, count, 1);
}

// ---------------------------------------------------------------- matrices

bool KeepDouble() {
    const int *maps = CurrentDrawState.Settings.ShadowMaps;
    return GetModelMatrixDoublePrecision() && (maps[0] || maps[1] || maps[2]);
}

bool CombinedWithView(int keepDouble) { return GetModelMatrixDoublePrecision() && !keepDouble; }


void UseIdentityViewIfCombined(int keepDouble) {
    if (!CombinedWithView(keepDouble)) return;
    MAT4_F identity;
    MakeIdentityMat4F(&identity);
    D3D9SetViewMatrix(&identity);
}

void RestoreViewIfCombined(int keepDouble) {
    if (CombinedWithView(keepDouble)) D3D9SetViewMatrix(&CurrentDrawState.Settings.ViewF);
}

// The bone table entry a list matrix names, or null when the table does not hold it.
const void *ListBone(const MODEL_FRAME *frame, const MODEL_BASE_TRIANGLE_LIST &list, int i) {
    int index = list.matrixIndices ? list.matrixIndices[i] : i;
    if (!frame->bones || index < 0 || index >= frame->base->boneCount) return nullptr;
    return frame->bones[index];
}

int SetWorldRows(const MODEL_FRAME *frame, int keepDouble) {
    MAT3X4_F rows;
    ModelMatrixRowsF(&frame->matrixF, keepDouble, &rows);
    SetRegisters(D3D9_VS_FLOAT, BASE_LAYER, WORLD_REGISTER, rows.m, 3);
    return 0;
}

int SetBonePalette(const MODEL_FRAME *frame, const MODEL_BASE_TRIANGLE_LIST &list, int keepDouble) {
    if (list.matrixCount < 1 || list.matrixCount > PALETTE_SIZE) return -1;
    MAT3X4_F palette[PALETTE_SIZE];
    for (int i = 0; i < list.matrixCount; i++) {
        const void *bone = ListBone(frame, list, i);
        if (!bone) return -1;
        ModelMatrixRowsF(bone, keepDouble, &palette[i]);
    }
    SetRegisters(D3D9_VS_FLOAT, BASE_LAYER, WORLD_REGISTER, palette, 3 * list.matrixCount);
    return 0;
}

// ---------------------------------------------------------------- shader codes

bool IsToon(const MODEL_MESH *mesh) {
    int type = ModelMaterialType(mesh);
    return type == 1 || type == 2;
}

// While a shadow map is the draw target models write their depth into it.
bool ShadowMapPass() { return CurrentDrawState.Settings.ShadowMapPassFlags != 0; }

bool ShadowMapsInUse() {
    const int *maps = CurrentDrawState.Settings.ShadowMaps;
    return !ShadowMapPass() && (maps[0] > 0 || maps[1] > 0 || maps[2] > 0);
}

bool HasNormalMap(const MODEL_MESH *mesh) {
    return mesh->material->base && mesh->material->base->normalMapTexture >= 0;
}

// The toon contributions: the material kind with its gradation and sphere-map modes.
void AddToonCodes(SHADER_CODES &codes, const MODEL_MATERIAL &m, int type, int specular) {
    if (type == 1) {
        codes.pixel += 1920, codes.pixelVariant += 161280;
        if (m.diffuseGradMode == 2) codes.pixel += 160, codes.pixelVariant += 1344;
        if (m.specularGradMode == 1 && specular) codes.pixel += 80, codes.pixelVariant += 672;
    }
    if (type == 2) {
        codes.pixel += 2880, codes.pixelVariant += 169344;
        if (m.sphereMapTexture >= 0 && m.sphereMapMode == 2) codes.pixel += 320, codes.pixelVariant += 2688;
        if (m.sphereMapTexture >= 0 && m.sphereMapMode == 1) codes.pixel += 640, codes.pixelVariant += 5376;
    }
}

// The backend's base codes plus what the material adds; into a shadow map only the depth is
// drawn (the normal-map digit keeps the vertex declaration that matches the buffers).
SHADER_CODES MaterialCodes(const MODEL_MESH *mesh, int specular) {
    if (ShadowMapPass()) {
        SHADER_CODES codes = {0, 0, 0, 0};
        D3D9ShadowMapPassModelCodes(&codes.vertex, &codes.pixel);
        if (HasNormalMap(mesh)) codes.vertex += 160;
        return codes;
    }
    const D3D9_MODEL_SHADER_SELECTORS &base = D3D9GetModelShaderSelectors();
    SHADER_CODES codes = {base.VertexCode, base.VertexVariant, base.PixelCode, base.PixelVariant};
    AddToonCodes(codes, *mesh->material, ModelMaterialType(mesh), specular);
    int blend = SecondDiffuseTextureBlend(mesh);
    if (blend >= 0) codes.pixel += 3840 * (blend + 1), codes.pixelVariant += 16128 * (blend + 1);
    if (HasNormalMap(mesh)) codes.vertex += 160, codes.vertexVariant += 4, codes.pixel += 20, codes.pixelVariant += 168;
    if (specular) codes.vertex += 1, codes.pixel += 1, codes.pixelVariant += 1;
    if (mesh->material->specularMap) codes.pixel += 40, codes.pixelVariant += 336;
    return codes;
}

bool SkinnedOrBatched(const MODEL_BASE_TRIANGLE_LIST &list, int copyBatch) {
    return copyBatch || list.kind == MODEL_LIST_SKIN4 || list.kind == MODEL_LIST_SKIN8;
}

void AddSkin(SHADER_CODES &codes, const MODEL_BASE_TRIANGLE_LIST &list, int copyBatch) {
    if (list.kind == MODEL_LIST_SKIN8) codes.vertex += 640, codes.vertexVariant += 16;
    else if (SkinnedOrBatched(list, copyBatch)) codes.vertex += 320, codes.vertexVariant += 8;
}

// The outline's codes before the skin is added: the outline group with the fog mode; into a shadow
// map the outline of the shadow-map pass, which writes the depth of the pushed-out shell.
SHADER_CODES OutlineCodes() {
    if (ShadowMapPass()) {
        SHADER_CODES codes = {0, 0, 0, 0};
        D3D9ShadowMapPassModelCodes(&codes.vertex, &codes.pixel);
        codes.vertex += 40 * 192;
        return codes;
    }
    int fog = D3D9State.FogEnable ? D3D9State.FogVertexMode : 0;
    return {40 * (192 + fog), 0, 0, 0};
}

template <class T>
T *UserShader(int handle, int wantVertex) {
    SHADER_RECORD *record = GetShaderRecord(handle, 0);
    if (record == nullptr || (record->IsVertexShader != 0) != (wantVertex != 0)) return nullptr;
    return static_cast<T *>(D3D9GetUserShaderObject(record));
}

// With the user-shader mode on, the user's shaders replace the model shaders they are set for;
// their codes become -1. False when a user shader that is set cannot be made current.
bool ApplyUserShaders(SHADER_CODES &codes) {
    if (!ModelSettings.userShaderMode) return true;
    const DRAW_SETTINGS &s = CurrentDrawState.Settings;
    if (s.UserVertexShader > 0) {
        IDirect3DVertexShader9 *vs = UserShader<IDirect3DVertexShader9>(s.UserVertexShader, 1);
        if (vs == nullptr || D3D9SetVertexShader(vs, 1) != 0) return false;
        codes.vertex = KEEP;
    }
    if (s.UserPixelShader > 0) {
        IDirect3DPixelShader9 *ps = UserShader<IDirect3DPixelShader9>(s.UserPixelShader, 0);
        if (ps == nullptr || D3D9SetPixelShader(ps, 0) != 0) return false;
        codes.pixel = KEEP;
    }
    return true;
}

// The light types the pixel shaders read (model layer): 0 for a light that is off.
void SetLightTypes() {
    float types[6][4] = {};
    for (int i = 0; i < 6; i++)
        if (D3D9State.LightingEnable && i <= D3D9State.HighestLight && D3D9State.LightEnable[i])
            types[i][0] = (float)D3D9State.Lights[i].Type;
    SetRegisters(D3D9_PS_FLOAT, MODEL_LAYER, LIGHT_TYPE_REGISTER, types, 6);
}

// ---------------------------------------------------------------- textures

const MODEL_TEXTURE *TextureAt(const MODEL_MESH *mesh, int index) {
    const MODEL_RECORD *model = mesh->frame->model;
    if (index < 0 || index >= model->base->textureCount || !model->textures) return nullptr;
    return &model->textures[index];
}

// The sampler of a texture entry: its U and V address modes, W clamp, the filters of its mode.
void SetSampler(const MODEL_TEXTURE *texture, int sampler) {
    if (texture->addressU >= D3DTADDRESS_WRAP && texture->addressU <= D3DTADDRESS_MIRRORONCE)
        D3D9SetTextureAddressU(texture->addressU, sampler);
    if (texture->addressV >= D3DTADDRESS_WRAP && texture->addressV <= D3DTADDRESS_MIRRORONCE)
        D3D9SetTextureAddressV(texture->addressV, sampler);
    D3D9SetTextureAddressW(D3DTADDRESS_CLAMP, sampler);
    static const int Filters[3][3] = {{D3DTEXF_POINT, D3DTEXF_POINT, D3DTEXF_NONE},
                                      {D3DTEXF_LINEAR, D3DTEXF_LINEAR, D3DTEXF_NONE},
                                      {D3DTEXF_LINEAR, D3DTEXF_ANISOTROPIC, D3DTEXF_LINEAR}};
    const int *f = Filters[texture->filterMode >= 0 && texture->filterMode <= 2 ? texture->filterMode : 0];
    D3D9SetSamplerFilter(sampler, 16, f[0]);
    D3D9SetSamplerFilter(sampler, 17, f[1]);
    D3D9SetSamplerFilter(sampler, 18, f[2]);
}

void SetStageTexture(D3D9_CUSTOM_BLEND_STAGE &stage, intptr_t texture) {
    stage = {};
    stage.Texture = texture;
    stage.TexCoordIndex = 0;
    stage.ResultTemp = KEEP;
    stage.AlphaArg1 = stage.AlphaArg2 = stage.AlphaOp = KEEP;
    stage.ColorArg1 = stage.ColorArg2 = stage.ColorOp = KEEP;
}

// The stage of a texture entry, or the white texture when the entry has no graph.
void SetTextureStage(D3D9_CUSTOM_BLEND_DESC &d, int stage, const MODEL_TEXTURE *texture) {
    int graph = texture ? ModelTextureGraph(texture) : -1;
    if (graph < 0) graph = GetBasicModelTexture(0);
    else SetSampler(texture, stage);
    SetStageTexture(d.Stages[stage], graph);
}

void SetTextureTransformRows(const MODEL_MESH *mesh) {
    const MODEL_FRAME *frame = mesh->frame;
    const MODEL_MATERIAL &material = *mesh->material;
    const MODEL_TEXTURE *first = material.diffuseTextureCount > 0 ? TextureAt(mesh, material.firstDiffuseTexture) : nullptr;
    float scaleU = first ? first->scaleU : 1.0f, scaleV = first ? first->scaleV : 1.0f;
    bool scaled = first && (std::fabs(scaleU - 1.0f) > 0.0001f || std::fabs(scaleV - 1.0f) > 0.0001f);
    float rows[2][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}};
    if (frame->textureTransformOn || scaled) {
        MAT4_F m;
        if (frame->textureTransformOn) m = frame->textureTransform;
        else MakeIdentityMat4F(&m);
        m.m[0][0] *= scaleU;
        m.m[1][1] *= scaleV;
        for (int r = 0; r < 2; r++)
            for (int c = 0; c < 4; c++) rows[r][c] = m.m[c][r];
    }
    SetRegisters(D3D9_VS_FLOAT, MODEL_LAYER, TEXTURE_TRANSFORM_REGISTER, rows, 2);
}

void SetFilters(int stage, int mode) {
    static const int Filters[3][3] = {{D3DTEXF_POINT, D3DTEXF_POINT, D3DTEXF_NONE},
                                      {D3DTEXF_LINEAR, D3DTEXF_LINEAR, D3DTEXF_NONE},
                                      {D3DTEXF_LINEAR, D3DTEXF_ANISOTROPIC, D3DTEXF_LINEAR}};
    const int *f = Filters[mode >= 0 && mode <= 2 ? mode : 0];
    D3D9SetSamplerFilter(stage, 16, f[0]);
    D3D9SetSamplerFilter(stage, 17, f[1]);
    D3D9SetSamplerFilter(stage, 18, f[2]);
}

// A stage whose texture is looked up at coordinates the shader computes: clamped in U, V and W,
// with the filters of the mode.
void SetClampedStage(D3D9_CUSTOM_BLEND_DESC &d, int stage, intptr_t texture, int filterMode) {
    SetStageTexture(d.Stages[stage], texture);
    D3D9SetTextureAddressU(D3DTADDRESS_CLAMP, stage);
    D3D9SetTextureAddressV(D3DTADDRESS_CLAMP, stage);
    D3D9SetTextureAddressW(D3DTADDRESS_CLAMP, stage);
    SetFilters(stage, filterMode);
}

// A gradation stage: a texture entry with its filters, or for a negative index a built-in ramp
// (or the white texture where the material kind has no ramp).
void SetGradationStage(D3D9_CUSTOM_BLEND_DESC &d, int stage, const MODEL_MESH *mesh, int index, bool builtInRamp) {
    if (index < 0) {
        int graph = builtInRamp ? GetBuiltInModelTexture(index) : -1;
        SetClampedStage(d, stage, graph >= 0 ? graph : GetBasicModelTexture(0), 1);
        return;
    }
    const MODEL_TEXTURE *texture = TextureAt(mesh, index);
    SetClampedStage(d, stage, GetD3D9ModelEntryGraph(mesh, index), texture ? texture->filterMode : 1);
}

// Toon stages: diffuse gradation (3), specular gradation (4), sphere map (5) and the colour
// look-up volume (6, bound after the description); the outline colour and width and the modes as
// pixel constants.
void SetToonStages(D3D9_CUSTOM_BLEND_DESC &d, const MODEL_MESH *mesh) {
    const MODEL_MATERIAL &m = *mesh->material;
    int type = ModelMaterialType(mesh);
    SetGradationStage(d, DIFFUSE_GRADATION_STAGE, mesh, m.diffuseGradTexture, type == 1);
    SetGradationStage(d, SPECULAR_GRADATION_STAGE, mesh, m.specularGradTexture, true);
    int sphere = m.sphereMapTexture >= 0 ? GetD3D9SphereMapGraph(mesh) : GetBasicModelTexture(0);
    const MODEL_TEXTURE *sphereEntry = TextureAt(mesh, m.sphereMapTexture);
    SetClampedStage(d, SPHERE_STAGE, sphere, sphereEntry ? sphereEntry->filterMode : 1);
    SetClampedStage(d, LOOKUP_STAGE, 0, 1);
    const COLOR4_F &c = m.outlineColor;
    float inverse = m.outlineWidth > 0.0f ? 1.0f / m.outlineWidth : 0.0f;
    float toon[2][4] = {{c.r, c.g, c.b, c.a}, {inverse, inverse, inverse, inverse}};
    SetRegisters(D3D9_PS_FLOAT, MODEL_LAYER, TOON_OUTLINE_REGISTER, toon, 2);
    float sphereMode = m.sphereMapTexture >= 0 ? static_cast<float>(m.sphereMapMode) : -1.0f;
    float modes[4] = {static_cast<float>(m.diffuseGradMode), type == 2 ? sphereMode : static_cast<float>(m.specularGradMode),
                      0, 0};
    SetRegisters(D3D9_PS_FLOAT, MODEL_LAYER, TOON_MODES_REGISTER, modes, 1);
}

// Counts the stages up to and including `stage`, the ones not yet described holding the white texture.
void ExtendStagesTo(D3D9_CUSTOM_BLEND_DESC &d, int stage) {
    for (int gap = d.StageCount; gap < stage; gap++) SetStageTexture(d.Stages[gap], GetBasicModelTexture(0));
    if (stage >= d.StageCount) d.StageCount = stage + 1;
}

// The maps of the draw state's three shadow-map slots in stages 8-10, clamped, linear.
void SetShadowMapStages(D3D9_CUSTOM_BLEND_DESC &d) {
    ExtendStagesTo(d, FIRST_SHADOW_STAGE + 2);
    for (int slot = 0; slot < 3; slot++) {
        int map = CurrentDrawState.Settings.ShadowMaps[slot];
        SetClampedStage(d, FIRST_SHADOW_STAGE + slot, GetShadowMapRecord(map, 0) ? map : 0, 1);
    }
}

bool IsAddressMode(int mode) { return mode >= D3DTADDRESS_WRAP && mode <= D3DTADDRESS_MIRRORONCE; }

// With the user-shader mode on, every user texture slot that holds a graph or a shadow map takes
// the place of its stage, with the user's address modes and the draw mode's filters.
void SetUserTextureStages(D3D9_CUSTOM_BLEND_DESC &d) {
    const DRAW_SETTINGS &s = CurrentDrawState.Settings;
    for (int stage = 0; stage < USER_STAGES; stage++) {
        int handle = s.UserTextures[stage];
        if (handle <= 0 || (!GetGraphRecord(handle, 0) && !GetShadowMapRecord(handle, 0))) continue;
        ExtendStagesTo(d, stage);
        SetStageTexture(d.Stages[stage], handle);
        if (IsAddressMode(s.AddressU[stage])) D3D9SetTextureAddressU(s.AddressU[stage], stage);
        if (IsAddressMode(s.AddressV[stage])) D3D9SetTextureAddressV(s.AddressV[stage], stage);
        if (IsAddressMode(s.AddressW[stage])) D3D9SetTextureAddressW(s.AddressW[stage], stage);
        SetFilters(stage, s.DrawMode);
    }
}

// Puts a texture that is no graph (the colour look-up volume) on a stage, through the cache.
void BindStageObject(int stage, IDirect3DBaseTexture9 *texture) {
    if (D3D9State.Blend.Stages[stage].Texture == reinterpret_cast<intptr_t>(texture)) return;
    Direct3DDevice9_SetTexture(stage, texture);
    D3D9State.Blend.Stages[stage].Texture = reinterpret_cast<intptr_t>(texture);
}

// Shader form of the texture set-up: stage 0 the first diffuse texture, 1 the normal map, 2 the
// specular map (white: the material has none), the toon stages 3-6, the second diffuse texture in
// 7, the shadow maps in 8-10 and the user's textures; the pixel shader does the combining.
void SetupD3D9ModelTexturesForShaders(D3D9_CUSTOM_BLEND_DESC &d, const MODEL_MESH *mesh, int specular) {
    if (GetBasicModelTexture(0) < 0) CreateBasicModelTextures();
    D3D9SetSpecularEnable(specular);
    SetTextureTransformRows(mesh);
    const MODEL_MATERIAL &material = *mesh->material;
    SetTextureStage(d, 0, material.diffuseTextureCount > 0 ? TextureAt(mesh, material.firstDiffuseTexture) : nullptr);
    if (HasNormalMap(mesh)) SetTextureStage(d, 1, TextureAt(mesh, material.base->normalMapTexture));
    else SetStageTexture(d.Stages[1], GetBasicModelTexture(0));
    if (material.specularMap) SetTextureStage(d, 2, TextureAt(mesh, material.specularMapTexture));
    else SetStageTexture(d.Stages[2], GetBasicModelTexture(0));
    d.StageCount = 3;
    bool toon = IsToon(mesh) && !ShadowMapPass();
    if (toon) {
        SetToonStages(d, mesh);
        d.StageCount = LOOKUP_STAGE + 1;
    }
    if (material.diffuseTextureCount >= 2) {
        ExtendStagesTo(d, SECOND_TEXTURE_STAGE);
        SetTextureStage(d, SECOND_TEXTURE_STAGE, TextureAt(mesh, material.secondDiffuseTexture));
    }
    if (ShadowMapsInUse()) SetShadowMapStages(d);
    if (ModelSettings.userShaderMode) SetUserTextureStages(d);
    D3D9SetCustomBlend(&d, 1, 1, 1);
    bool userLookup = ModelSettings.userShaderMode && d.Stages[LOOKUP_STAGE].Texture > 0;
    if (toon && !userLookup) BindStageObject(LOOKUP_STAGE, D3D9Device.FullBrightnessLut);
}

// The outline draws the material's outline colour through the white texture; the colour comes from
// the material, also after a list outlined without shaders (that one takes it from its vertices).
void SetupD3D9ModelOutlineStagesForShaders(D3D9_CUSTOM_BLEND_DESC &d) {
    if (GetBasicModelTexture(0) < 0) CreateBasicModelTextures();
    D3D9SetDiffuseMaterialSource(0);
    D3D9SetSpecularMaterialSource(0);
    SetStageTexture(d.Stages[0], GetBasicModelTexture(0));
    d.StageCount = 3;
    D3D9SetCustomBlend(&d, 1, 1, 1);
    D3D9SetDefaultTexCoordIndices();
}

// ---------------------------------------------------------------- outline material

bool WantsOutline(const MODEL_MESH *mesh) {
    const MODEL_RECORD *model = mesh->frame->model;
    bool on = ModelSettings.userShaderMode ? !model->outlineOffUserShaders : !model->outlineOff;
    const MODEL_MATERIAL &m = *mesh->material;
    int type = ModelMaterialType(mesh);
    return on && (type == 1 || type == 2) && (m.outlineWidth > 0.000001f || m.outlineMinWidth > 0.000001f);
}

// The outline width, widened so that it covers at least the minimum on the screen.
float OutlineWidthOnScreen(const MODEL_MESH *mesh) {
    const MODEL_MATERIAL &m = *mesh->material;
    MAT4_F world;
    ConvertMat3x4ToMat4F(&world, &mesh->frame->matrixF);
    const MAT4_D &view = CurrentDrawState.Settings.View;
    VEC3_D origin = {world.m[3][0], world.m[3][1], world.m[3][2]};
    VEC3_D moved = {origin.x + view.m[0][0] * m.outlineWidth, origin.y + view.m[1][0] * m.outlineWidth,
                    origin.z + view.m[2][0] * m.outlineWidth};
    double d = std::fabs(ProjectToScreenD(origin).x - ProjectToScreenD(moved).x);
    double minimum = m.outlineMinWidth < 0.0000001f ? 1.125 : m.outlineMinWidth;
    if (minimum <= d) return m.outlineWidth;
    return d < 0.00000001 ? m.outlineWidth * 10000000.0f : static_cast<float>(m.outlineWidth * minimum / d);
}

void SetupD3D9ModelOutlineMaterial(D3D9_CUSTOM_BLEND_DESC &d, const MODEL_MESH *mesh, float width) {
    D3DMATERIAL9 material = {};
    const COLOR4_F &c = mesh->material->outlineColor;
    material.Diffuse = {c.r, c.g, c.b, 1.0f};
    CurrentDrawState.Settings.MaterialChanged = 1;
    D3D9Draw.StateChanged = 1;
    D3D9SetMaterial(&material);
    D3D9SetDiffuseMaterialSource(0);
    D3D9SetSpecularMaterialSource(0);
    float widths[4] = {width, width, width, width};
    SetRegisters(D3D9_VS_FLOAT, MODEL_LAYER, OUTLINE_WIDTH_REGISTER, widths, 1);
    D3D9SetCullMode(2);
    d.StageCount = 1;
    D3D9SetSpecularEnable(0);
    D3D9ApplyLightingEnable(0);
}

// ---------------------------------------------------------------- drawing the lists

struct LIST_DRAW {
    int indexCount;
    int indexStart;
    int baseVertex;
};

int FrameIndex(const MODEL_FRAME *frame) { return static_cast<int>(frame - frame->model->frames); }

// The slot a bone table entry has in the instance's matrix array.
int MatrixSlot(const MODEL_RECORD *model, const void *bone) {
    if (!model->matrices || !bone) return -1;
    int size = GetModelMatrixDoublePrecision() ? sizeof(MAT3X4_D) : sizeof(MAT3X4_F);
    long long offset = static_cast<const char *>(bone) - static_cast<const char *>(model->matrices);
    return offset < 0 ? -1 : static_cast<int>(offset / size);
}

void DrawIndexed(const MODEL_BASE_TRIANGLE_LIST &list, const LIST_DRAW &draw, int copies) {
    Direct3DDevice9_DrawIndexedPrimitive(D3DPT_TRIANGLELIST, draw.baseVertex, 0, (UINT)(list.vertexCount * copies),
                                         (UINT)draw.indexStart, (UINT)(draw.indexCount / 3 * copies));
}

// Copy-batch: as many copies per draw as the list was baked for, each with its own matrices.
void DrawCopies(const MODEL_MESH *mesh, const MODEL_BASE_TRIANGLE_LIST &list, const LIST_DRAW &draw) {
    const MODEL_RECORD *model = mesh->frame->model;
    const MODEL_BASE_RECORD *base = model->base;
    int perCopy = list.kind == MODEL_LIST_RIGID ? 1 : list.matrixCount;
    if (perCopy < 1 || list.batchCopyCount < 1 || list.batchCopyCount * perCopy > PALETTE_SIZE) return;
    MAT3X4_F palette[PALETTE_SIZE];
    int done = 0;
    for (int n = model->copyCount; n > 0 && model->copyMatrices;) {
        int m = n < list.batchCopyCount ? n : list.batchCopyCount;
        for (int c = 0; c < m; c++) {
            const MAT3X4_F *copy = model->copyMatrices + (done + c) * base->copySlotCount;
            for (int i = 0; i < perCopy; i++) {
                int slot = list.kind == MODEL_LIST_RIGID ? FrameIndex(mesh->frame) + base->rigidSlotOffset
                                                         : MatrixSlot(model, ListBone(mesh->frame, list, i));
                if (slot < 0 || slot >= base->copySlotCount) return;
                palette[c * perCopy + i] = copy[slot];
            }
        }
        SetRegisters(D3D9_VS_FLOAT, BASE_LAYER, WORLD_REGISTER, palette, 3 * m * perCopy);
        DrawIndexed(list, draw, m);
        done += m;
        n -= m;
    }
}

int DeclarationSets(const MODEL_MESH *mesh, int outline) {
    int wanted = !outline && mesh->material->diffuseTextureCount >= 2 ? 2 : 1;
    int sets = mesh->base->texCoordSetCount;
    return sets < wanted ? sets : wanted;
}

// The multi-texture digit of a pixel code: 0, or 1 + the blend kind of a second diffuse texture.
int MultiTextureDigit(int pixelCode) { return pixelCode < 0 ? 0 : pixelCode / 3840 % 5; }

// A pixel shader that blends the second diffuse texture reads the second coordinate set, which
// vertices without one cannot give it.
bool MissesSecondSet(const MODEL_MESH *mesh, const SHADER_CODES &codes, int outline) {
    return MultiTextureDigit(codes.pixel) != 0 && DeclarationSets(mesh, outline) < 2;
}

// One list through the model shaders; false when it must go through the fixed-function path.
bool DrawListWithShaders(MODEL_MESH *mesh, MODEL_BASE_TRIANGLE_LIST &list, SHADER_CODES codes, int outline,
                         D3D9_CUSTOM_BLEND_DESC &d, STAGE_FORM &form, int specular, int keepDouble) {
    MODEL_VERTEX_BUFFER_BLOCK *block = list.block;
    if (!block || !block->vertexBuffer || !block->indexBuffer || list.kind == MODEL_LIST_SKIN_FREE) return false;
    int copyBatch = mesh->frame->model->base->copyBatch;
    AddSkin(codes, list, copyBatch);
    if (!ApplyUserShaders(codes) || MissesSecondSet(mesh, codes, outline)) return false;
    if (!D3D9SetupModelShaders(codes.vertex, codes.vertexVariant, codes.pixel, codes.pixelVariant)) return false;
    int skin = list.kind == MODEL_LIST_SKIN8 ? 2 : SkinnedOrBatched(list, copyBatch) ? 1 : 0;
    int bump = outline ? 0 : HasNormalMap(mesh) ? 1 : 0;
    if (D3D9SetModelVertexDeclaration(bump, skin, DeclarationSets(mesh, outline)) != 0) return false;
    // An instance with shapes draws the list from its own vertices, which start at vertex 0.
    void *own = GetModelInstanceVertexBuffer(mesh, list);
    D3D9SetVertexBuffer(static_cast<IDirect3DVertexBuffer9 *>(own ? own : block->vertexBuffer), block->stride);
    STAGE_FORM wanted = outline ? FORM_OUTLINE : FORM_SHADER;
    if (form != wanted) {
        if (outline) SetupD3D9ModelOutlineStagesForShaders(d);
        else SetupD3D9ModelTexturesForShaders(d, mesh, specular);
        form = wanted;
    }
    D3D9SetIndexBuffer(static_cast<IDirect3DIndexBuffer9 *>(block->indexBuffer));
    LIST_DRAW draw = {outline ? list.indexCount2 : list.indexCount1, outline ? list.indexStart2 : list.indexStart1,
                      own ? 0 : list.firstVertex};
    if (copyBatch) {
        DrawCopies(mesh, list, draw);
        return true;
    }
    int placed = skin ? SetBonePalette(mesh->frame, list, keepDouble) : SetWorldRows(mesh->frame, keepDouble);
    if (placed != 0) return true;  // a bone the frame does not hold: nothing sensible to draw
    UseIdentityViewIfCombined(keepDouble);
    DrawIndexed(list, draw, 1);
    RestoreViewIfCombined(keepDouble);
    return true;
}

template <typename Draw>
void ForEachList(const MODEL_MESH *mesh, int only, Draw draw) {
    for (int i = 0; i < mesh->base->triangleListCount; i++)
        if (only < 0 || i == only) draw(mesh->base->firstTriangleList[i]);
}

}  // namespace

void D3D9BeginModelDrawShaders(const MODEL_RECORD *model) {
    int user = ModelSettings.userShaderMode && CurrentDrawState.ShadersAvailable;
    D3D9SelectShaderConstantLayers(&D3D9Constants, user ? 13 : 5);
    D3D9UpdateShaderSelectors();  // the shadow-map slots may have changed since the lights did
    float premultiplied[4] = {model->premultipliedAlpha ? 1.0f : 0.0f, 0, 0, 0};
    SetRegisters(D3D9_PS_FLOAT, BASE_LAYER, PREMULTIPLIED_REGISTER, premultiplied, 1);
}

int D3D9DrawModelMeshWithShaders(MODEL_MESH *mesh, int only) {
    if (!D3D9Api.Device) return 0;
    int keepDouble = KeepDouble() ? 1 : 0;
    D3D9_CUSTOM_BLEND_DESC desc;
    if (!D3D9SetupModelMeshMaterial(mesh, &desc)) return 0;
    int specular = D3D9State.SpecularEnable;
    // Toon shaders light by the device's lights, which the material switched off for the
    // fixed-function path: the codes and light types are taken with the draw state's lighting.
    bool toon = IsToon(mesh);
    if (toon) D3D9ApplyLightingEnable(!CurrentDrawState.Settings.LightingOff);
    SHADER_CODES codes = MaterialCodes(mesh, specular);
    SetLightTypes();
    if (toon) D3D9ApplyLightingEnable(0);
    STAGE_FORM form = FORM_NONE;
    MODEL_RECORD *model = mesh->frame->model;
    if (!model->mainPassOff)
        ForEachList(mesh, only, [&](MODEL_BASE_TRIANGLE_LIST &list) {
            if (DrawListWithShaders(mesh, list, codes, 0, desc, form, specular, keepDouble)) return;
            D3D9DrawModelListFixedFunction(mesh, &list, &desc, form != FORM_FIXED);
            form = FORM_FIXED;
        });
    if (WantsOutline(mesh)) {
        float width = OutlineWidthOnScreen(mesh);
        SetupD3D9ModelOutlineMaterial(desc, mesh, width);
        form = FORM_NONE;
        ForEachList(mesh, only, [&](MODEL_BASE_TRIANGLE_LIST &list) {
            if (list.indexCount2 <= 0 || DrawListWithShaders(mesh, list, OutlineCodes(), 1, desc, form, 0, keepDouble))
                return;
            D3D9DrawModelListOutlineFixedFunction(mesh, &list, &desc, width, form != FORM_FIXED);
            form = FORM_FIXED;
        });
    }
    D3D9ApplyLightingEnable(!CurrentDrawState.Settings.LightingOff);
    return 0;
}

}  // namespace Ruvio
