// Direct3D 9 backend: the model shaders, made on first use from the model package, and the
// selector codes that give the model renderer its base shader codes for the current lights and
// fog.
//
// Shader codes are mixed-radix numbers; the digits, lowest first:
//   vertex code: specular (x1, 2), types of lights 0-2 (x2, 20 ranks), fog mode (x40, 4),
//     normal map (x160, 2), skin (x320, 3), group (x960: 0 model, 1 shadow maps in use,
//     2 drawing into a shadow map, 8 outline, 10 outline drawn into a shadow map)
//   pixel code: specular (x1, 2), lights (x2, 10: 0 lighting off, 1 + n with lights 0 to n - 1),
//     normal map (x20), specular map (x40), specular gradation (x80), diffuse gradation (x160),
//     sphere map (x320, 3), material (x960: 0 plain, 2 toon, 3 second toon), multi-texture
//     (x3840, 5), group (x19200: 0 model, 1 drawing into a shadow map, 2 shadow maps in use)
// The variants repeat the digits of the slot within its table; the codes alone choose the slot,
// except that a pixel code with the multi-texture digit takes the vertex shader of the same vertex
// code that passes on the second coordinate set (the renderer declares two sets for it).
// The package holds shader model 3.0 shaders (the extended slots): rigid, four-bone and eight-bone
// vertices with or without a normal map, any fog mode, with or without shadow maps, with one or two
// coordinate sets; per-pixel lighting by up to six lights for plain and toon materials (the
// gradation and sphere-map modes come as constants and the specular map as a texture, so their
// digits share a shader), for plain materials also with each blend kind of a second diffuse
// texture; the outline; and the depth written into a shadow map. Codes without a shader (among
// them variants too long for ps_3_0, and toon materials with the multi-texture digit) report 0, and
// the renderer draws that triangle list without shaders.
#include "RvGraphicsD3D9Internal.h"

#include "RvArchive_.h"
#include "RvChar.h"

#include <cstdio>

namespace Ruvio {

namespace {

// 24 model shaders, 12 outline shaders, 24 model shaders with shadow maps, 3 shadow-map passes,
// the 48 model shaders (without and with shadow maps) that pass on a second coordinate set, then 3
// shadow-map passes of the outline.
const int VERTEX_SLOTS = 114, MODEL_VERTEX_SHADERS = 24;
const int OUTLINE_VERTEX_SLOT = 24, SHADOWED_VERTEX_SLOT = 36, PASS_VERTEX_SLOT = 60, SECOND_SET_VERTEX_SLOT = 63;
const int PASS_OUTLINE_VERTEX_SLOT = 111;
// Plain, toon and second toon materials without and with shadow maps, the shadow-map pass, then
// plain materials with a second diffuse texture by its four blend kinds, without and with shadow
// maps.
const int PIXEL_SLOTS = 449;
const int PASS_PIXEL_SLOT = 192, SECOND_TEXTURE_PIXEL_SLOT = 193;
const int MULTI_TEXTURE_DIGIT = 3840, MULTI_TEXTURE_RANKS = 5;
const int PIXEL_GROUP = MULTI_TEXTURE_DIGIT * MULTI_TEXTURE_RANKS;

struct D3D9_MODEL_SHADERS {
    IDirect3DVertexShader9 *Vertex[VERTEX_SLOTS];
    IDirect3DPixelShader9 *Pixel[PIXEL_SLOTS];
    // Slots already tried without success (the package lacks them, or the device refused them):
    // the lists that need them go without shaders, and the package is not searched again.
    bool VertexMissing[VERTEX_SLOTS];
    bool PixelMissing[PIXEL_SLOTS];
};

D3D9_MODEL_SHADERS ModelShaders;
D3D9_MODEL_SHADER_SELECTORS Selectors;

// The rank of the light types (0 off, 1 point, 2 spot, 3 directional) of lights 0-2, taken in
// falling order, among the 20 such falling triples ordered as numbers.
int LightTypeRank(int a, int b, int c) {
    int t[3] = {a, b, c};
    for (int i = 0; i < 3; ++i)
        for (int j = i + 1; j < 3; ++j)
            if (t[j] > t[i]) {
                int swap = t[i];
                t[i] = t[j];
                t[j] = swap;
            }
    int rank = 0;
    for (int x = 0; x < 4; ++x)
        for (int y = 0; y <= x; ++y)
            for (int z = 0; z <= y; ++z) {
                if (x == t[0] && y == t[1] && z == t[2]) return rank;
                ++rank;
            }
    return 0;
}

int DeviceLightType(int index) {
    if (!D3D9State.LightingEnable || index > D3D9State.HighestLight || !D3D9State.LightEnable[index])
        return 0;
    int type = (int)D3D9State.Lights[index].Type;
    return type >= 1 && type <= 3 ? type : 0;
}

// The blend of a second diffuse texture: 0 none, else 1 + its blend kind.
int MultiTextureDigit(int pixelCode) { return pixelCode < 0 ? 0 : pixelCode / MULTI_TEXTURE_DIGIT % MULTI_TEXTURE_RANKS; }

// The code's vertex slot, or -1 when the package has no shader for it. With secondSet the model
// shaders also pass on the second coordinate set.
int VertexSlot(int code, bool secondSet) {
    if (code < 0) return -1;
    int fog = code / 40 % 4, bump = code / 160 % 2, skin = code / 320 % 3, group = code / 960;
    int model = (skin * 2 + bump) * 4 + fog;
    switch (group) {
    case 0: return secondSet ? SECOND_SET_VERTEX_SLOT + model : model;
    case 1: return secondSet ? SECOND_SET_VERTEX_SLOT + MODEL_VERTEX_SHADERS + model : SHADOWED_VERTEX_SLOT + model;
    case 2: return PASS_VERTEX_SLOT + skin;
    case 8: return bump ? -1 : OUTLINE_VERTEX_SLOT + skin * 4 + fog;
    case 10: return bump ? -1 : PASS_OUTLINE_VERTEX_SLOT + skin;
    default: return -1;
    }
}

// The gradation and sphere-map digits select no shader of their own: their modes are constants.
// Nor does the specular-map digit: every specular shader scales by sampler 2, white without a map.
// Toon materials blend no second diffuse texture: no shader has both.
int PixelSlot(int code) {
    if (code < 0) return -1;
    int specular = code % 2, lights = code / 2 % 10, bump = code / 20 % 2;
    int material = code / 960 % 4, multiTexture = MultiTextureDigit(code), group = code / PIXEL_GROUP;
    if (group == 1) return PASS_PIXEL_SLOT;
    if (lights > 7 || material == 1 || group > 2 || (multiTexture && material != 0)) return -1;
    int toon = material == 0 || lights == 0 ? 0 : material - 1;
    int shadow = group == 2 && lights > 0 ? 1 : 0;
    if (multiTexture)
        return SECOND_TEXTURE_PIXEL_SLOT + ((((multiTexture - 1) * 2 + shadow) * 2 + bump) * 8 + lights) * 2 + specular;
    return (((shadow * 3 + toon) * 2 + bump) * 8 + lights) * 2 + specular;
}

void VertexName(int slot, char *name, size_t size) {
    if (slot >= PASS_OUTLINE_VERTEX_SLOT) {
        std::snprintf(name, size, "vs30_pass_outline_s%d.vso", slot - PASS_OUTLINE_VERTEX_SLOT);
    } else if (slot >= SECOND_SET_VERTEX_SLOT) {
        int model = (slot - SECOND_SET_VERTEX_SLOT) % MODEL_VERTEX_SHADERS;
        bool shadowed = slot - SECOND_SET_VERTEX_SLOT >= MODEL_VERTEX_SHADERS;
        std::snprintf(name, size, "vs30_s%d_b%d_f%d_uv2%s.vso", model / 8, model / 4 % 2, model % 4, shadowed ? "_sh" : "");
    } else if (slot >= PASS_VERTEX_SLOT)
        std::snprintf(name, size, "vs30_pass_s%d.vso", slot - PASS_VERTEX_SLOT);
    else if (slot >= SHADOWED_VERTEX_SLOT)
        std::snprintf(name, size, "vs30_s%d_b%d_f%d_sh.vso", (slot - SHADOWED_VERTEX_SLOT) / 8,
                      (slot - SHADOWED_VERTEX_SLOT) / 4 % 2, slot % 4);
    else if (slot >= OUTLINE_VERTEX_SLOT)
        std::snprintf(name, size, "vs30_outline_s%d_f%d.vso", (slot - OUTLINE_VERTEX_SLOT) / 4, slot % 4);
    else
        std::snprintf(name, size, "vs30_s%d_b%d_f%d.vso", slot / 8, slot / 4 % 2, slot % 4);
}

void PixelName(int slot, char *name, size_t size) {
    if (slot == PASS_PIXEL_SLOT) {
        std::snprintf(name, size, "ps30_pass.pso");
        return;
    }
    char kind[8] = "";
    int shadow;
    if (slot >= SECOND_TEXTURE_PIXEL_SLOT) {
        slot -= SECOND_TEXTURE_PIXEL_SLOT;
        std::snprintf(kind, sizeof(kind), "_m%d", slot / 64);
        shadow = slot / 32 % 2;
    } else {
        if (slot / 32 % 3) std::snprintf(kind, sizeof(kind), "_t%d", slot / 32 % 3);
        shadow = slot / 96;
    }
    int specular = slot % 2, lights = slot / 2 % 8, bump = slot / 16 % 2;
    std::snprintf(name, size, "ps30%s_b%d_l%d_sp%d%s.pso", kind, bump, lights, specular, shadow ? "_sh" : "");
}

const DWORD *PackageCode(const char *name) {
    const uint8_t *image = nullptr;
    ARCHIVE *archive = D3D9GetModelArchive(&image);
    int offset = 0, size = 0;
    if (archive == nullptr ||
        LocateArchiveFile(archive, TEXT_ENCODING_ASCII, name, &offset, &size) != 0 || size < 8)
        return nullptr;
    return reinterpret_cast<const DWORD *>(image + offset);
}

bool ExtendedUsable() { return D3D9Device.VertexShader30 && D3D9Device.PixelShader30; }

IDirect3DVertexShader9 *VertexShaderOf(int code, bool secondSet) {
    int slot = VertexSlot(code, secondSet);
    if (slot < 0 || !ExtendedUsable()) return nullptr;
    if (ModelShaders.Vertex[slot] == nullptr && !ModelShaders.VertexMissing[slot]) {
        char name[64];
        VertexName(slot, name, sizeof(name));
        const DWORD *bytes = PackageCode(name);
        if (bytes == nullptr ||
            FAILED(Direct3DDevice9_CreateVertexShader(bytes, &ModelShaders.Vertex[slot])))
            ModelShaders.Vertex[slot] = nullptr;
        ModelShaders.VertexMissing[slot] = ModelShaders.Vertex[slot] == nullptr;
    }
    return ModelShaders.Vertex[slot];
}

IDirect3DPixelShader9 *PixelShaderOf(int code) {
    int slot = PixelSlot(code);
    if (slot < 0 || !ExtendedUsable()) return nullptr;
    if (ModelShaders.Pixel[slot] == nullptr && !ModelShaders.PixelMissing[slot]) {
        char name[64];
        PixelName(slot, name, sizeof(name));
        const DWORD *bytes = PackageCode(name);
        if (bytes == nullptr ||
            FAILED(Direct3DDevice9_CreatePixelShader(bytes, &ModelShaders.Pixel[slot])))
            ModelShaders.Pixel[slot] = nullptr;
        ModelShaders.PixelMissing[slot] = ModelShaders.Pixel[slot] == nullptr;
    }
    return ModelShaders.Pixel[slot];
}

}  // namespace

int D3D9UpdateShaderSelectors() {
    if (!CurrentDrawState.ShadersAvailable) return 0;
    int types[6];
    int lights = 0;
    for (int i = 0; i < 6; ++i) {
        types[i] = DeviceLightType(i);
        if (types[i] != 0) lights = i + 1;
    }
    int fog = D3D9State.FogEnable ? D3D9State.FogVertexMode : 0;
    if (fog < 0 || fog > 3) fog = 0;
    const int *maps = CurrentDrawState.Settings.ShadowMaps;
    int shadows = maps[0] > 0 || maps[1] > 0 || maps[2] > 0;
    int lightDigit = D3D9State.LightingEnable ? 1 + lights : 0;
    Selectors.VertexCode = 2 * LightTypeRank(types[0], types[1], types[2]) + 40 * fog + 960 * shadows;
    Selectors.VertexVariant = fog;
    Selectors.PixelCode = 2 * lightDigit + (shadows ? 2 * PIXEL_GROUP : 0);
    Selectors.PixelVariant = 2 * lightDigit;
    Selectors.UpperLightsOn = types[3] != 0 || types[4] != 0 || types[5] != 0;
    return 0;
}

const D3D9_MODEL_SHADER_SELECTORS &D3D9GetModelShaderSelectors() { return Selectors; }

int D3D9ShadowMapPassModelCodes(int *vertexCode, int *pixelCode) {
    *vertexCode = 2 * 960;
    *pixelCode = PIXEL_GROUP;
    return 0;
}

int D3D9SetupModelShaders(int vertexCode, int vertexVariant, int pixelCode, int pixelVariant) {
    (void)vertexVariant;
    (void)pixelVariant;
    if (!CurrentDrawState.ShadersAvailable || D3D9Api.Device == nullptr) return 0;
    IDirect3DVertexShader9 *vs = nullptr;
    IDirect3DPixelShader9 *ps = nullptr;
    if (vertexCode != -1 && (vs = VertexShaderOf(vertexCode, MultiTextureDigit(pixelCode) != 0)) == nullptr) return 0;
    if (pixelCode != -1 && (ps = PixelShaderOf(pixelCode)) == nullptr) return 0;
    if (vs != nullptr) D3D9SetVertexShader(vs, 0);
    if (ps != nullptr) D3D9SetPixelShader(ps, 0);
    return 1;
}

int D3D9ReleaseModelShaders() {
    for (IDirect3DVertexShader9 *&shader : ModelShaders.Vertex) {
        if (shader != nullptr && D3D9State.VertexShader == shader) D3D9ClearVertexShader(0);
        D3D9ReleaseObject(shader);
    }
    for (IDirect3DPixelShader9 *&shader : ModelShaders.Pixel) {
        if (shader != nullptr && D3D9State.PixelShader == shader) D3D9ClearPixelShader(0);
        D3D9ReleaseObject(shader);
    }
    for (bool &missing : ModelShaders.VertexMissing) missing = false;
    for (bool &missing : ModelShaders.PixelMissing) missing = false;
    return 0;
}

}  // namespace Ruvio
