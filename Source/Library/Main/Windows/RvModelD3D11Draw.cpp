// 3D models on Direct3D 11: the per-model state of a model draw, the drawing of one mesh (material,
// blending, textures, shaders, matrices, one indexed draw per triangle list, the outline pass of
// toon materials) and the software skinning of free-bone lists.
#include "RvGraphicsD3D11Internal.h"

#include "RvLog.h"
#include "RvMemory.h"
#include "RvModel.h"

#include <cmath>
#include <cstring>

namespace Ruvio {

namespace {

// Turns each mesh of a model into Direct3D 11 draws. A begin call resets the device and cached
// draw state for the model; then, mesh by mesh, the material and textures are bound once and each
// triangle list picks its shaders, loads its matrices and issues an indexed draw. Toon meshes that
// want an outline go through the lists a second time with an outline material and the second index
// range. The steps communicate through CurrentDrawState, D3D11State and the skinning constant
// buffer, so material and textures must be set before the lists are drawn, and a view matrix
// replaced for a list is put back after its draw.
const int PALETTE_SIZE = 54;
// Slots 0-7 hold the material's textures and 8-10 the shadow maps. User textures may reach beyond
// these, up to USER_TEXTURE_SLOTS.
const int RESOURCE_SLOTS = 11;
const int USER_TEXTURE_SLOTS = 16;

// Nonzero flags mean that the current draw target is a shadow map; blending, culling, the shadow
// views and the shader choice all depend on this.
bool ShadowPass() { return CurrentDrawState.Settings.ShadowMapPassFlags != 0; }

// ---------------------------------------------------------------- matrices

bool KeepDouble() {
    // True when matrices are double precision and at least one shadow map is in use. The matrices
    // are then not combined with the view, and the device keeps its real view matrix.
    const int *maps = CurrentDrawState.Settings.ShadowMaps;
    return GetModelMatrixDoublePrecision() && (maps[0] || maps[1] || maps[2]);
}


// Where double-precision matrices were combined with the view, the device's view is the identity.
void UseIdentityViewIfCombined(int keepDouble) {
    if (!GetModelMatrixDoublePrecision() || keepDouble) return;
    MAT4_F identity;
    MakeIdentityMat4F(&identity);
    D3D11SetViewMatrix(&identity);
}

// Undoes UseIdentityViewIfCombined, so both must be given the same keepDouble. Otherwise the
// identity view would stay on the device for later draws.
void RestoreViewIfCombined(int keepDouble) {
    if (GetModelMatrixDoublePrecision() && !keepDouble) D3D11SetViewMatrix(&CurrentDrawState.Settings.ViewF);
}

// The matrix is passed untyped because its element type follows the precision setting;
// ModelMatrixRowsF turns it into float rows, which are then widened to the 4x4 world matrix.
int SetD3D11ModelWorldMatrix(const void *matrix, int keepDouble) {
    MAT3X4_F rows;
    ModelMatrixRowsF(matrix, keepDouble, &rows);
    MAT4_F world;
    ConvertMat3x4FToMat4F(&world, &rows);
    D3D11SetWorldMatrix(&world);
    UseIdentityViewIfCombined(keepDouble);
    return 0;
}

// Gives the place of one 3x4 matrix in the skinning constants: 12 floats each, so entry 2 starts
// at float 24. The buffer is marked dirty here, before the caller writes, so the caller must fill
// the entry before the next draw. Null means no buffer or an entry outside 0-53.
float *PaletteEntry(int entry) {
    D3D11_CONST_BUFFER *buffer = D3D11State.ConstBuffers[D3D11_CB_SKINNING];
    if (buffer == nullptr || entry < 0 || entry >= PALETTE_SIZE) return nullptr;
    buffer->Dirty = 1;
    return static_cast<float *>(buffer->Data) + entry * 12;
}

// The bone table entry a list matrix names, or null when the table does not hold it.
const void *ListBone(const MODEL_FRAME *frame, const MODEL_BASE_TRIANGLE_LIST &list, int i) {
    // Without an index table, matrix i of the list is simply bone i of the frame.
    int index = list.matrixIndices ? list.matrixIndices[i] : i;
    int tableSize = frame->base->boneCount;
    if (!frame->bones || index < 0 || index >= tableSize) return nullptr;
    return frame->bones[index];
}

int SetD3D11ModelBoneMatrices(const MODEL_FRAME *frame, const MODEL_BASE_TRIANGLE_LIST &list, int keepDouble) {
    for (int i = 0; i < list.matrixCount; i++) {
        const void *bone = ListBone(frame, list, i);
        float *entry = PaletteEntry(i);
        // Failing here leaves the view untouched, since it is replaced after the loop. That is why
        // DrawList can return on failure without restoring it.
        if (!bone || !entry) return -1;
        ModelMatrixRowsF(bone, keepDouble, reinterpret_cast<MAT3X4_F *>(entry));
    }
    UseIdentityViewIfCombined(keepDouble);
    return 0;
}

// ---------------------------------------------------------------- material

MATERIAL_PARAMS ScaledMaterial(const MODEL_MESH *mesh) {
    // Works on a copy, so the scales of one draw do not build up in the model's material.
    const MODEL_MATERIAL &m = *mesh->material;
    MATERIAL_PARAMS params = {m.diffuse, m.ambient, m.specular, m.emissive, m.power};
    if (!mesh->effective.colorScaleFlag) return params;
    // The scales are 16 floats, four per colour in this order; the green of the specular colour,
    // for example, is scaled by element 2 * 4 + 1 = 9.
    COLOR4_F *colours[4] = {&params.Diffuse, &params.Ambient, &params.Specular, &params.Emissive};
    const float *scale = mesh->effective.colorScales.v;
    for (int c = 0; c < 4; c++) {
        colours[c]->r *= scale[c * 4 + 0];
        colours[c]->g *= scale[c * 4 + 1];
        colours[c]->b *= scale[c * 4 + 2];
        colours[c]->a *= scale[c * 4 + 3];
    }
    return params;
}

// Shadow maps are drawn with mode 0 whatever the mesh asks for. Elsewhere an override of -1 means
// that the material's own mode counts.
int EffectiveBlendMode(const MODEL_MESH *mesh) {
    if (ShadowPass()) return 0;
    return mesh->blendModeOverride != -1 ? mesh->blendModeOverride : mesh->material->blendMode;
}

int EffectiveBlendParam(const MODEL_MESH *mesh) {
    return mesh->blendParamOverride != -1 ? mesh->blendParamOverride : mesh->material->blendParam;
}

// The factor's alpha joins blend parameter and opacity: parameter 128 with opacity 0.5 gives 128 *
// 0.5 / 255, about 0.25. Modes 1 and 2 have separate blend rows, 17 and 18, for models with
// premultiplied alpha.
void SetFactorAndBlend(const MODEL_MESH *mesh) {
    COLOR4_F factor = {1.0f, 1.0f, 1.0f, EffectiveBlendParam(mesh) * mesh->effective.opacity / 255.0f};
    D3D11SetFactorColor(&factor);
    int premultiplied = mesh->frame->model->premultipliedAlpha;
    switch (EffectiveBlendMode(mesh)) {
    case 0: case 4: case 10: case 11: case 14: D3D11SetBlendStateIndex(EffectiveBlendMode(mesh)); break;
    case 1: D3D11SetBlendStateIndex(premultiplied ? 17 : 1); break;
    case 2: D3D11SetBlendStateIndex(premultiplied ? 18 : 2); break;
    default: break;  // other modes keep the current row
    }
}

// Flags the shared draw state as changed, so that code outside the model drawing does not go on
// assuming its own material is still set.
void MarkMaterialChanged() {
    CurrentDrawState.Settings.MaterialChanged = 1;
    D3D11Draw.StateChanged = 1;
}

// 1 draw, 0 skip (the diffuse alpha is practically zero).
int SetupD3D11ModelMaterial(const MODEL_MESH *mesh) {
    MATERIAL_PARAMS params = ScaledMaterial(mesh);
    // The test uses the scaled alpha, so a colour scale can hide a mesh. Returning before any
    // device call leaves the previous state as it was.
    if (params.Diffuse.a <= 0.0000001f) return 0;
    MarkMaterialChanged();
    D3D11SetMaterial(&params);
    D3D11SetCullMode(ShadowPass() ? 0 : mesh->base->cullMode);
    SetFactorAndBlend(mesh);
    const COLOR4_F &s = params.Specular;
    // Specular from the vertices is enabled even if the material's specular is black, as the
    // vertex colours may still supply it. Otherwise one channel above 0.00001 is enough.
    D3D11SetSpecularEnable(mesh->base->specularFromVertex || s.r > 0.00001f || s.g > 0.00001f || s.b > 0.00001f);
    D3D11SetDiffuseMaterialSource(mesh->base->vertexColorFlag);
    D3D11SetSpecularMaterialSource(mesh->base->specularFromVertex);
    return 1;
}

// Starts from zeroed parameters, so apart from the diffuse outline colour nothing of the mesh's
// lighting remains. Alpha is forced to 1 and transparency comes from the factor colour alone.
int SetupD3D11ModelOutlineMaterial(const MODEL_MESH *mesh, float width) {
    MATERIAL_PARAMS params = {};
    params.Diffuse = mesh->material->outlineColor;
    params.Diffuse.a = 1.0f;
    MarkMaterialChanged();
    D3D11SetMaterial(&params);
    D3D11SetOutlineWidth(width);
    D3D11SetCullMode(2);
    SetFactorAndBlend(mesh);
    D3D11SetSpecularEnable(0);
    D3D11SetDiffuseMaterialSource(0);
    return 0;
}

// ---------------------------------------------------------------- textures

ID3D11ShaderResourceView *GraphView(int graph) {
    // Uses the first draw tile of the graph. Negative handles, graphs without tiles and tiles
    // without a texture object all give null, which callers usually replace by white.
    GRAPH_RECORD *record = graph >= 0 ? GetGraphRecord(graph, 0) : nullptr;
    if (!record || record->DrawTileCount < 1 || !record->DrawTiles[0].Tile || !record->DrawTiles[0].Tile->Object)
        return nullptr;
    return TileObject(record->DrawTiles[0].Tile)->View;
}

// Needs the basic model textures, so SetupD3D11ModelTextures creates them before anything asks for
// this view.
ID3D11ShaderResourceView *WhiteView() { return GraphView(GetBasicModelTexture(0)); }

const MODEL_TEXTURE *TextureAt(const MODEL_MESH *mesh, int index) {
    const MODEL_BASE_RECORD *base = mesh->frame->model->base;
    // Returns null for an index outside the model's table as well as for the negative index that
    // stands for no texture; BindTexture turns that null into white.
    if (index < 0 || index >= base->textureCount || !mesh->frame->model->textures) return nullptr;
    return &mesh->frame->model->textures[index];
}

D3D11_FILTER FilterOfMode(int mode) {
    if (mode == 2) return D3D11_FILTER_ANISOTROPIC;
    return mode == 1 ? D3D11_FILTER_MIN_MAG_LINEAR_MIP_POINT : D3D11_FILTER_MIN_MAG_MIP_POINT;
}

// Sets the slot's sampler as well as finding the view; the caller puts the view into its array.
// With a null entry the sampler keeps its settings, and an entry whose graph has no view still
// sets the sampler but yields white.
ID3D11ShaderResourceView *BindTexture(const MODEL_TEXTURE *texture, int slot) {
    if (!texture) return WhiteView();
    D3D11SetSamplerAddressUVW(texture->addressU, texture->addressV, D3D11_TEXTURE_ADDRESS_CLAMP, slot);
    D3D11SetSamplerFilter(FilterOfMode(texture->filterMode), slot);
    ID3D11ShaderResourceView *view = GraphView(ModelTextureGraph(texture));
    return view ? view : WhiteView();
}

void SetupTextureTransform(const MODEL_MESH *mesh) {
    const MODEL_FRAME *frame = mesh->frame;
    const MODEL_MATERIAL &material = *mesh->material;
    // The scale of the first diffuse texture is used for the whole mesh, since there is one
    // texture transform per draw.
    const MODEL_TEXTURE *first = material.diffuseTextureCount > 0 ? TextureAt(mesh, material.firstDiffuseTexture) : nullptr;
    float scaleU = first ? first->scaleU : 1.0f, scaleV = first ? first->scaleV : 1.0f;
    bool scaled = std::fabs(scaleU - 1.0f) > 0.0001f || std::fabs(scaleV - 1.0f) > 0.0001f;
    // Without a frame transform, scales within 0.0001 of 1 count as unscaled, and the transform is
    // switched off instead of sending an identity matrix.
    if (!frame->textureTransformOn && !scaled) {
        D3D11SetTextureTransform(0, nullptr);
        return;
    }
    MAT4_F matrix;
    if (frame->textureTransformOn) matrix = frame->textureTransform;
    else MakeIdentityMat4F(&matrix);
    matrix.m[0][0] *= scaleU;
    matrix.m[1][1] *= scaleV;
    D3D11SetTextureTransform(1, &matrix);
}

// Reduces the material type to the toon kinds the shaders know, 1 and 2; the other types return 0
// and are treated as plain.
int ToonType(const MODEL_MESH *mesh) {
    int type = ModelMaterialType(mesh);
    return type == 1 || type == 2 ? type : 0;
}

// A slot the model shaders sample with clamping and linear filtering.
ID3D11ShaderResourceView *ClampedLinear(ID3D11ShaderResourceView *view, int slot) {
    D3D11SetSamplerAddressUVW(D3D11_TEXTURE_ADDRESS_CLAMP, D3D11_TEXTURE_ADDRESS_CLAMP, D3D11_TEXTURE_ADDRESS_CLAMP, slot);
    D3D11SetSamplerFilter(D3D11_FILTER_MIN_MAG_LINEAR_MIP_POINT, slot);
    return view;
}

// A gradation: a texture entry, or for a negative index a built-in ramp (or white where the
// material kind has none).
ID3D11ShaderResourceView *GradationView(const MODEL_MESH *mesh, int index, int slot, bool builtInRamp) {
    if (index >= 0) return BindTexture(TextureAt(mesh, index), slot);
    ID3D11ShaderResourceView *ramp = builtInRamp ? GraphView(GetBuiltInModelTexture(index)) : nullptr;
    return ClampedLinear(ramp ? ramp : WhiteView(), slot);
}

// The sphere texture; white (sphere mode 2) or black in place of a placeholder.
ID3D11ShaderResourceView *SphereView(const MODEL_MESH *mesh) {
    const MODEL_MATERIAL &m = *mesh->material;
    const MODEL_TEXTURE *texture = TextureAt(mesh, m.sphereMapTexture);
    // The fallback graph is chosen first: basic texture 0 for sphere mode 2, basic texture 1 for
    // the other modes. ModelSphereTextureGraph then decides between it and the texture's own
    // graph.
    int graph = ModelSphereTextureGraph(texture, GetBasicModelTexture(m.sphereMapMode == 2 ? 0 : 1));
    if (texture) BindTexture(texture, 5);  // the entry's own sampler
    ID3D11ShaderResourceView *view = GraphView(graph);
    return view ? view : WhiteView();
}

void SetToonTextures(const MODEL_MESH *mesh, ID3D11ShaderResourceView **views) {
    const MODEL_MATERIAL &m = *mesh->material;
    int type = ToonType(mesh);
    // The built-in diffuse ramps are for toon kind 1, while the specular gradation may use a ramp
    // with either kind.
    views[3] = GradationView(mesh, m.diffuseGradTexture, 3, type == 1);
    views[4] = GradationView(mesh, m.specularGradTexture, 4, true);
    // Without a sphere map the slot stays null; SetModelPixelOptions passes -1 as the sphere mode
    // to toon kind 2 in that case.
    if (m.sphereMapTexture >= 0) views[5] = SphereView(mesh);
    views[6] = ClampedLinear(D3D11GetFullBrightnessVolumeView(), 6);
}

// The modes the model pixel shaders take with the draw: gradation modes, sphere-map mode and the
// blend of a second diffuse texture.
void SetModelPixelOptions(const MODEL_MESH *mesh) {
    D3D11_CONST_BUFFER *buffer = D3D11State.ConstBuffers[D3D11_CB_PIXEL_EXTRA];
    if (!buffer) return;
    const MODEL_MATERIAL &m = *mesh->material;
    int type = ToonType(mesh);
    float second = static_cast<float>(SecondDiffuseTextureBlend(mesh));
    float sphere = m.sphereMapTexture >= 0 ? static_cast<float>(m.sphereMapMode) : -1.0f;
    // The second value has two meanings: the sphere mode for toon kind 2, the specular gradation
    // mode for everything else. The third is the second diffuse texture's blend, where a negative
    // value means there is none.
    float options[4] = {static_cast<float>(m.diffuseGradMode), type == 2 ? sphere : static_cast<float>(m.specularGradMode), second, 0};
    std::memcpy(buffer->Data, options, sizeof(options));
    buffer->Dirty = 1;
}

// The view of a user texture: a shadow map's depth or a graph's texture; null for anything else.
ID3D11ShaderResourceView *UserTextureView(int handle) {
    if (handle <= 0) return nullptr;
    // Shadow maps are looked up before graphs, because both kinds of handle can stand in the same
    // user texture slot.
    if (SHADOW_MAP_RECORD *map = GetShadowMapRecord(handle, 0)) return D3D11ShadowMapObjectsOf(map)->View;
    return GetGraphRecord(handle, 0) ? GraphView(handle) : nullptr;
}

// With the user's shaders: each user texture replaces its slot, sampled with the user's address
// modes and the draw mode's filter. Returns how many slots are to be sent.
int SetUserTextures(ID3D11ShaderResourceView **views) {
    static const D3D11_FILTER DRAW_MODE_FILTERS[3] = {D3D11_FILTER_MIN_MAG_MIP_POINT, D3D11_FILTER_MIN_MAG_MIP_LINEAR,
                                                      D3D11_FILTER_ANISOTROPIC};
    const DRAW_SETTINGS &s = CurrentDrawState.Settings;
    // Starts at the model's own slots, so these are sent even when no user texture is set. A user
    // texture at stage 13 raises the count to 14, and the empty stages between are sent as null.
    int count = RESOURCE_SLOTS;
    for (int stage = 0; stage < USER_TEXTURE_SLOTS; stage++) {
        ID3D11ShaderResourceView *view = UserTextureView(s.UserTextures[stage]);
        if (!view) continue;
        views[stage] = view;
        D3D11SetSamplerAddressUVW(s.AddressU[stage], s.AddressV[stage], s.AddressW[stage], stage);
        // A draw mode outside 0-2 is sampled like mode 0, which also keeps the table index in
        // range.
        int mode = s.DrawMode >= 0 && s.DrawMode <= 2 ? s.DrawMode : 0;
        D3D11SetSamplerFilter(DRAW_MODE_FILTERS[mode], stage);
        if (stage + 1 > count) count = stage + 1;
    }
    return count;
}

void SetupD3D11ModelTextures(const MODEL_MESH *mesh) {
    // The basic textures are made on first use; they must exist before the calls below, which fall
    // back on white.
    if (GetBasicModelTexture(0) < 0) CreateBasicModelTextures();
    SetupTextureTransform(mesh);
    const MODEL_MATERIAL &material = *mesh->material;
    // Cleared first, so a slot this mesh does not use is sent as null and no texture of the
    // previous mesh stays bound there.
    ID3D11ShaderResourceView *views[USER_TEXTURE_SLOTS] = {};
    views[0] = material.diffuseTextureCount > 0 ? BindTexture(TextureAt(mesh, material.firstDiffuseTexture), 0) : WhiteView();
    const MODEL_BASE_MATERIAL *base = material.base;
    if (base && base->normalMapTexture >= 0) views[1] = BindTexture(TextureAt(mesh, base->normalMapTexture), 1);
    views[2] = material.specularMap ? BindTexture(TextureAt(mesh, material.specularMapTexture), 2) : WhiteView();
    if (ToonType(mesh)) SetToonTextures(mesh, views);
    if (SecondDiffuseTextureBlend(mesh) >= 0) views[7] = BindTexture(TextureAt(mesh, material.secondDiffuseTexture), 7);
    // Slots 8-10: the shadow maps in use with their sizes, except while one is the draw target.
    D3D11BindShadowMapViews(ShadowPass() ? 0 : 1);
    // The shadow views are read back from the tracked device state into the array. Without this
    // the single call that sends the slots would overwrite them with null.
    for (int slot = 8; slot < RESOURCE_SLOTS; slot++) views[slot] = D3D11State.PSResources[slot];
    // User textures are applied last, so they can replace any slot, including those of the shadow
    // maps.
    int count = ModelSettings.userShaderMode ? SetUserTextures(views) : RESOURCE_SLOTS;
    D3D11SetPSShaderResources(0, count, views);
    SetModelPixelOptions(mesh);
}

// ---------------------------------------------------------------- shader choice

int DeviceLightCount() {
    // Counts enabled lights from light 0 and stops at the first gap or at six: with lights 0, 1
    // and 3 enabled the result is 2.
    int count = 0;
    while (count < 6 && D3D11State.LightEnabled[count]) count++;
    return count;
}

// Gives the number of bone sets per vertex, four influences each: 0, 1 or 2. Rigid lists of a
// copy-batch model count as skinned, because DrawCopies puts each copy's matrix into the palette
// instead of setting a world matrix.
int ModelSkin(const MODEL_BASE_TRIANGLE_LIST &list, int copyBatch) {
    if (copyBatch && list.kind == MODEL_LIST_RIGID) return 1;
    return list.kind == MODEL_LIST_SKIN4 ? 1 : list.kind == MODEL_LIST_SKIN8 ? 2 : 0;
}

bool HasNormalMap(const MODEL_MESH *mesh) {
    return mesh->material->base && mesh->material->base->normalMapTexture >= 0;
}

// The user's shaders of the user-shader mode; neither when one that is set cannot be made, so that
// the list is drawn with the model shaders.
struct USER_SHADERS {
    // Null leaves the model shader of this stage in place.
    ID3D11VertexShader *vertex;
    ID3D11PixelShader *pixel;
};

USER_SHADERS UserShaders() {
    const DRAW_SETTINGS &s = CurrentDrawState.Settings;
    if (!ModelSettings.userShaderMode) return {nullptr, nullptr};
    USER_SHADERS user = {s.UserVertexShader > 0 ? D3D11GetUserVertexShader(s.UserVertexShader) : nullptr,
                         s.UserPixelShader > 0 ? D3D11GetUserPixelShader(s.UserPixelShader) : nullptr};
    if ((s.UserVertexShader > 0 && !user.vertex) || (s.UserPixelShader > 0 && !user.pixel)) return {nullptr, nullptr};
    return user;
}

// Returns 1 when the list can be drawn and 0 when shaders or input layout could not be set, in
// which case DrawList skips the list.
int VE1_D3D11_ShaderSetup(const MODEL_MESH *mesh, const MODEL_BASE_TRIANGLE_LIST &list, int outline) {
    const MODEL_MATERIAL &material = *mesh->material;
    int variant = 0;
    if (material.alphaTest) {
        variant = D3D11GetAlphaTestShaderIndex(material.alphaTest, material.alphaFunc);
        D3D11SetAlphaTestMode(material.alphaFunc);
        D3D11SetAlphaTestRef(material.alphaRef);
    } else {
        // Replaces the reference value an earlier mesh with an alpha test may have left.
        D3D11SetAlphaTestRef(-1);
    }
    int skin = ModelSkin(list, mesh->frame->model->base->copyBatch);
    int bump = HasNormalMap(mesh) ? 1 : 0;
    int fog = D3D11State.FogEnable ? D3D11State.FogMode : 0;
    // -1 stands for lighting switched off, which is not the same as 0, lighting on with no light
    // enabled; the shader tables have separate entries for the two.
    int lights = D3D11State.LightingEnable ? DeviceLightCount() : -1;
    const int *maps = CurrentDrawState.Settings.ShadowMaps;
    int shadow = maps[0] || maps[1] || maps[2] ? 1 : 0;
    D3D11_MODEL_SHADER_CHOICE choice = {skin, bump, fog, lights, variant, outline, ToonType(mesh), shadow, ShadowPass() ? 1 : 0};
    // A user shader replaces the model shader of its stage; with both, the model shaders are not set.
    USER_SHADERS user = UserShaders();
    if (!(user.vertex && user.pixel) && !D3D11SetupModelShaderChoice(choice)) return 0;
    if (user.vertex) D3D11SetVertexShader(user.vertex, 0);
    if (user.pixel) D3D11SetPixelShader(user.pixel, 0);
    // The layout is set here as well because with both user shaders D3D11SetupModelShaderChoice,
    // which otherwise sets it, is not called.
    return D3D11SetModelInputLayout(bump, skin) == 0 ? 1 : 0;
}

// ---------------------------------------------------------------- free-bone skinning

// The static attributes of the list's vertices in its block's layout, built once and kept.
unsigned char *FreeBoneCache(MODEL_BASE_TRIANGLE_LIST &list, int bump) {
    // A cache that exists is returned whatever bump says, so the layout chosen by the first call
    // stays for the life of the cache.
    if (list.backendData[1]) return static_cast<unsigned char *>(list.backendData[1]);
    int stride = list.block->stride;
    // Asks for at least one byte, so that null means a failed allocation and not a list without
    // vertices.
    auto *cache = static_cast<unsigned char *>(AllocTracked(list.vertexCount * stride > 0 ? list.vertexCount * stride : 1,
                                                            "RvModelD3D11", __LINE__));
    if (!cache) return nullptr;
    for (int v = 0; v < list.vertexCount; v++) WriteModelListVertexD3D11(&list, v, bump, cache + v * stride);
    list.backendData[1] = cache;
    return cache;
}

// The weighted sum of a vertex's bone matrices, kept in double until the final position and normal
// are written.
struct BLEND {
    double m[3][4];
};

// The bone pointer is untyped and its real type follows the model precision setting, so the cast
// must be chosen by the same setting.
void AddBone(BLEND &blend, const void *bone, double weight) {
    for (int r = 0; r < 3; r++)
        for (int c = 0; c < 4; c++)
            blend.m[r][c] += weight * (GetModelMatrixDoublePrecision() ? static_cast<const MAT3X4_D *>(bone)->m[r][c]
                                                                      : static_cast<const MAT3X4_F *>(bone)->m[r][c]);
}

// Normals are passed with translate false, so they are turned but not moved. The result is not
// normalised here.
void ApplyBlend(const BLEND &blend, const float *in, float *out, bool translate) {
    for (int r = 0; r < 3; r++)
        out[r] = static_cast<float>(blend.m[r][0] * in[0] + blend.m[r][1] * in[1] + blend.m[r][2] * in[2] +
                                    (translate ? blend.m[r][3] : 0.0));
}

// The instance's shape-applied positions are skinned when it keeps them, else the source ones.
int SkinD3D11FreeBoneList(const MODEL_MESH *mesh, MODEL_BASE_TRIANGLE_LIST &list) {
    // The outline pass comes back to the same list within one DrawMesh; its vertices are already
    // in the buffer then. DrawMesh clears the flag before the first pass.
    if (list.skinnedThisDraw) return 0;
    unsigned char *cache = FreeBoneCache(list, HasNormalMap(mesh) ? 1 : 0);
    if (!cache) return -1;
    const MODEL_FRAME *frame = mesh->frame;
    int tableSize = frame->base->boneCount;
    // Entries lie at multiples of 16 bytes: a size of 72 becomes (72 + 15) & ~15 = 80. Each holds
    // the position at byte 0, the normal at 16 and, from 32, pairs of bone index and weight of 8
    // bytes each.
    int entryStride = (list.freeEntrySize + 15) & ~15;
    int stride = list.block->stride;
    const MODEL_LIST_INSTANCE *instance = GetModelListInstance(frame->model, list);
    const float *shaped = instance ? static_cast<const float *>(instance->positions) : nullptr;
    for (int v = 0; v < list.vertexCount; v++) {
        const unsigned char *entry = static_cast<const unsigned char *>(list.entries) + v * entryStride;
        BLEND blend = {};
        for (int pair = 0; pair < list.matrixCount; pair++) {
            int bone;
            float weight;
            std::memcpy(&bone, entry + 32 + pair * 8, 4);
            std::memcpy(&weight, entry + 36 + pair * 8, 4);
            // A bone of -1 ends the vertex's pairs early. Later pairs of weight zero are passed
            // over before their bone is checked, while the first pair is checked and added
            // whatever its weight.
            if (bone == -1) break;
            if (pair > 0 && weight == 0.0f) continue;
            // One bad bone gives up the whole list: nothing is uploaded, the flag stays 0 and
            // DrawList does not draw it.
            if (!frame->bones || bone < 0 || bone >= tableSize) return -1;
            AddBone(blend, frame->bones[bone], weight);
        }
        const float *position = shaped ? shaped + 3 * v : reinterpret_cast<const float *>(entry);
        // Position and normal are the first six floats of the vertex layout. Overwriting just
        // these keeps the colours, coordinates and other attributes of the cached vertex.
        float *out = reinterpret_cast<float *>(cache + v * stride);
        float normal[3];
        std::memcpy(normal, entry + 16, 12);
        ApplyBlend(blend, position, out, true);
        ApplyBlend(blend, normal, out + 3, false);
    }
    // The block's buffer is shared by several lists, so the box limits the upload to this list's
    // bytes. With firstVertex 100, 50 vertices and a stride of 64 it covers bytes 6400 to 9600,
    // the end not included.
    D3D11_BOX box = {(UINT)(list.firstVertex * stride), 0, 0, (UINT)((list.firstVertex + list.vertexCount) * stride), 1, 1};
    D3D11DeviceContext_UpdateSubresource(static_cast<ID3D11Resource *>(list.block->vertexBuffer), 0, &box, cache, 0, 0);
    list.skinnedThisDraw = 1;
    return 0;
}

// ---------------------------------------------------------------- drawing the lists

struct LIST_DRAW {
    // The count for one copy; DrawIndexed multiplies it when a batch draws several.
    int indexCount;
    int indexStart;
    int baseVertex;
};

// State set since the last draw, such as palette entries marked dirty, is sent to the device here,
// so matrices must be written before this call. For several copies the index range simply runs on:
// 300 indices and 3 copies draw 900 from the same start.
void DrawIndexed(const LIST_DRAW &draw, int copies) {
    D3D11ApplyDirtyState();
    D3D11DeviceContext_DrawIndexed((UINT)(draw.indexCount * copies), (UINT)draw.indexStart, draw.baseVertex);
}

int FrameIndex(const MODEL_FRAME *frame) { return static_cast<int>(frame - frame->model->frames); }

// The slot a bone table entry has in the instance's matrix array.
int MatrixSlot(const MODEL_RECORD *model, const void *bone) {
    // Bone table entries point into the model's matrix array, so the slot is the byte distance
    // divided by the matrix size of the current precision. Null and pointers before the array give
    // -1.
    if (!model->matrices || !bone) return -1;
    int size = GetModelMatrixDoublePrecision() ? sizeof(MAT3X4_D) : sizeof(MAT3X4_F);
    long long offset = static_cast<const char *>(bone) - static_cast<const char *>(model->matrices);
    return offset < 0 ? -1 : static_cast<int>(offset / size);
}

// Copy-batch: as many copies per draw as the list was baked for, each with its own matrices.
void DrawCopies(const MODEL_MESH *mesh, const MODEL_BASE_TRIANGLE_LIST &list, const LIST_DRAW &draw) {
    const MODEL_RECORD *model = mesh->frame->model;
    const MODEL_BASE_RECORD *base = model->base;
    int perCopy = list.kind == MODEL_LIST_RIGID ? 1 : list.matrixCount;
    int done = 0;
    // Ten copies with a batch size of 4 are drawn as 4, 4 and 2. Without copy matrices nothing is
    // drawn.
    for (int n = model->copyCount; n > 0 && model->copyMatrices;) {
        int m = n < list.batchCopyCount ? n : list.batchCopyCount;
        for (int c = 0; c < m; c++) {
            // Each copy owns copySlotCount matrices in a row. With 4 copies done and 20 slots per
            // copy, copy c = 1 of the next batch starts at matrix (4 + 1) * 20 = 100.
            const MAT3X4_F *copy = model->copyMatrices + (done + c) * base->copySlotCount;
            for (int i = 0; i < perCopy; i++) {
                int slot = list.kind == MODEL_LIST_RIGID ? FrameIndex(mesh->frame) + base->rigidSlotOffset
                                                         : MatrixSlot(model, ListBone(mesh->frame, list, i));
                // Copies stand one after another in the palette: with 12 matrices per copy, matrix
                // 3 of copy 2 goes to entry 27. A missing slot or a full palette ends the drawing
                // of this list, though batches already sent remain.
                float *entry = PaletteEntry(c * perCopy + i);
                if (slot < 0 || slot >= base->copySlotCount || !entry) return;
                std::memcpy(entry, &copy[slot], sizeof(MAT3X4_F));
            }
        }
        DrawIndexed(draw, m);
        done += m;
        n -= m;
    }
}

void DrawList(const MODEL_MESH *mesh, MODEL_BASE_TRIANGLE_LIST &list, int outline, int keepDouble) {
    MODEL_RECORD *model = mesh->frame->model;
    MODEL_VERTEX_BUFFER_BLOCK *block = list.block;
    // Lists whose block has no complete pair of buffers are skipped, for example after a failed
    // creation.
    if (!block || !block->vertexBuffer || !block->indexBuffer) return;
    if (!VE1_D3D11_ShaderSetup(mesh, list, outline)) return;
    // An instance with shapes draws the list from its own vertices, which start at vertex 0.
    void *own = GetModelInstanceVertexBuffer(mesh, list);
    D3D11SetIndexBuffer(static_cast<ID3D11Buffer *>(block->indexBuffer), DXGI_FORMAT_R16_UINT);
    D3D11SetVertexBuffer(static_cast<ID3D11Buffer *>(own ? own : block->vertexBuffer), (unsigned)block->stride);
    // The outline uses the second index range over the same vertices. Indices count from the
    // list's first vertex, so baseVertex shifts them within the shared block and is 0 for an
    // instance's own buffer.
    LIST_DRAW draw = {outline ? list.indexCount2 : list.indexCount1, outline ? list.indexStart2 : list.indexStart1,
                      own ? 0 : list.firstVertex};
    // Free-bone lists are skinned on the CPU and have no palette matrices to copy, so they take
    // the ordinary path below even in a copy-batch model.
    if (model->base->copyBatch && list.kind != MODEL_LIST_SKIN_FREE) {
        DrawCopies(mesh, list, draw);
        return;
    }
    switch (list.kind) {
    case MODEL_LIST_RIGID:
        SetD3D11ModelWorldMatrix(&mesh->frame->matrixF, keepDouble);
        break;
    case MODEL_LIST_SKIN4:
    case MODEL_LIST_SKIN8:
        if (SetD3D11ModelBoneMatrices(mesh->frame, list, keepDouble) != 0) return;
        break;
    default: {
        // Skinning already applies the bone matrices to the vertices, so a world matrix on top
        // would transform them twice.
        MAT4_F identity;
        MakeIdentityMat4F(&identity);
        D3D11SetWorldMatrix(&identity);
        if (SkinD3D11FreeBoneList(mesh, list) != 0) return;
        break;
    }
    }
    DrawIndexed(draw, 1);
    RestoreViewIfCombined(keepDouble);
}

// A negative index visits all lists of the mesh; an index beyond the last one visits none.
template <typename Draw>
void ForEachList(const MODEL_MESH *mesh, int only, Draw draw) {
    for (int i = 0; i < mesh->base->triangleListCount; i++)
        if (only < 0 || i == only) draw(mesh->base->firstTriangleList[i]);
}

// ---------------------------------------------------------------- outline

bool WantsOutline(const MODEL_MESH *mesh) {
    const MODEL_RECORD *model = mesh->frame->model;
    // The outline has two switches per model, one for drawing with user shaders and one for
    // drawing without.
    bool on = ModelSettings.userShaderMode ? !model->outlineOffUserShaders : !model->outlineOff;
    const MODEL_MATERIAL &m = *mesh->material;
    return on && ToonType(mesh) != 0 && (m.outlineWidth > 0.000001f || m.outlineMinWidth > 0.000001f);
}

// The outline width, widened so that it covers at least the minimum on the screen.
float OutlineWidthOnScreen(const MODEL_MESH *mesh) {
    const MODEL_MATERIAL &m = *mesh->material;
    MAT4_F world;
    ConvertMat3x4ToMat4F(&world, &mesh->frame->matrixF);
    // The first column of the view matrix is the camera's sideways axis in world space. Moving the
    // frame's origin along it by the outline width and projecting both points shows how many
    // pixels wide the outline is there.
    const MAT4_D &view = CurrentDrawState.Settings.View;
    VEC3_D origin = {world.m[3][0], world.m[3][1], world.m[3][2]};
    VEC3_D moved = {origin.x + view.m[0][0] * m.outlineWidth, origin.y + view.m[1][0] * m.outlineWidth,
                    origin.z + view.m[2][0] * m.outlineWidth};
    double d = std::fabs(ProjectToScreenD(origin).x - ProjectToScreenD(moved).x);
    // A material without a minimum of its own gets 1.125 pixels.
    double minimum = m.outlineMinWidth < 0.0000001f ? 1.125 : m.outlineMinWidth;
    if (minimum <= d) return m.outlineWidth;
    // Scales the width by the missing factor: width 0.5 covering 0.25 pixels with a minimum of
    // 1.125 becomes 0.5 * 1.125 / 0.25 = 2.25. A projected distance of almost zero takes a large
    // fixed factor instead, which avoids the division.
    return d < 0.00000001 ? m.outlineWidth * 10000000.0f : static_cast<float>(m.outlineWidth * minimum / d);
}

// ---------------------------------------------------------------- the renderer's entries

int DrawMesh(MODEL_MESH *mesh, int only) {
    // Returns 0 in every case, so a mesh skipped for a lost device or a transparent material is no
    // error to the caller.
    if (!D3D11IsDeviceValid()) return 0;
    int keepDouble = KeepDouble() ? 1 : 0;
    D3D11SetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST);
    if (!SetupD3D11ModelMaterial(mesh)) return 0;
    SetupD3D11ModelTextures(mesh);
    // Clears the flag on all lists, even when one list is drawn, so vertices skinned for an
    // earlier draw with other bone matrices are not reused.
    ForEachList(mesh, -1, [](MODEL_BASE_TRIANGLE_LIST &list) { list.skinnedThisDraw = 0; });
    // Switching off the main pass leaves the outline pass below working.
    if (!mesh->frame->model->mainPassOff)
        ForEachList(mesh, only, [&](MODEL_BASE_TRIANGLE_LIST &list) { DrawList(mesh, list, 0, keepDouble); });
    if (!WantsOutline(mesh)) return 0;
    // Must follow the main pass, because it replaces the mesh's material, culling and specular
    // settings.
    SetupD3D11ModelOutlineMaterial(mesh, OutlineWidthOnScreen(mesh));
    ID3D11ShaderResourceView *white = WhiteView();
    // Replaces the diffuse texture alone by white, so that it does not tint the outline colour;
    // the other slots keep the main pass's views.
    D3D11SetPSShaderResources(0, 1, &white);
    ForEachList(mesh, only, [&](MODEL_BASE_TRIANGLE_LIST &list) {
        if (list.indexCount2 > 0) DrawList(mesh, list, 1, keepDouble);
    });
    return 0;
}

int BeginDraw(MODEL_RECORD *model) {
    // Pending batched draws go out first, while the state they were collected under is still set.
    FlushDrawBatches();
    ApplyLightsToDevice();
    D3D11SetZEnable(model->depthTest);
    D3D11SetZWriteEnable(model->depthWrite);
    D3D11SetZFunc(model->depthFunc);
    D3D11SetDepthBias(model->depthBias);
    HwRestoreFogEnable();
    for (int sampler = 0; sampler < 3; sampler++) D3D11SetMaxAnisotropy(model->maxAnisotropy, sampler);
    D3D11SetFillMode(model->wireframe ? D3D11_FILL_WIREFRAME : D3D11_FILL_SOLID);
    // Model draws put their own matrices and textures on the device. Clearing these records keeps
    // later draws from taking the earlier ones for still being in place.
    CurrentDrawState.Settings.WorldApplied = 0;
    CurrentDrawState.Settings.TextureTransformApplied = 0;
    D3D11Draw.Texture = nullptr;
    D3D11Draw.TextureView = nullptr;
    D3D11Draw.StateChanged = 1;
    D3D11Draw.ChoiceDirty = 1;
    D3D11SetPremultipliedAlphaFlag(model->premultipliedAlpha);
    return 0;
}

// Nothing is held here; the renderer's terminate entry releases the model work buffer before it
// calls this.
int Terminate() { return 0; }

}  // namespace

// These three give the functions above external names for the entry table that
// GetD3D11ModelRenderer fills.
int D3D11BeginModelDraw(MODEL_RECORD *model) { return BeginDraw(model); }
int D3D11DrawModelMesh(MODEL_MESH *mesh, int triangleList) { return DrawMesh(mesh, triangleList); }
int D3D11TerminateModelRenderer() { return Terminate(); }

}  // namespace Ruvio
