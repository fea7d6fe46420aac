// 3D models on Direct3D 11: the model shader package, the shader objects made from it on first use
// and the input layouts of the six model vertex kinds.
//
// Slots of the package used here (its tables are laid out as the package's size table says):
//   612 + shadow x 480 + bump x 80 + skin x 160 + outline x 40 + fog mode   vertex shaders
//   1596 + alpha-test variant                                 outline pixel shaders
//   2056 + toon x 32 + (bump x 8 + lights) x 2 + variant      pixel shaders, lights 0 unlit, 1 + n lit,
//                                                             toon 0 plain, 1 and 2 the toon kinds (lit);
//                                                             + 96 lit with shadow maps
//   0 + outline x 3 + skin                                    shadow-map pass vertex shaders
//   1598 + alpha-test variant                                 shadow-map pass pixel shaders
//   1936 + ((shadow x 3 + skin) x 4 + fog mode) x 5 + lights  per-vertex lighting vertex shaders,
//                                                             lights 0 unlit, 1 + n lit (n 0-3)
//   1572 + ((shadow x 3 + toon) x 2 + lit) x 2 + variant      per-vertex lighting pixel shaders
// Lighting runs per pixel above the 9_x feature levels when both shaders of the draw exist, else
// per vertex by the first three lights.
#include "RvGraphicsD3D11Internal.h"

#include "RvLog.h"
#include "RvLz.h"
#include "RvMemory.h"
#include "RvTextBlob.h"

#include <cstring>

#if __has_include("RvShaderBlobs.h")
#include "RvShaderBlobs.h"
#define RV_HAVE_SHADER_BLOBS 1
#endif

namespace Ruvio {

namespace {

const int VS_TABLE = 612;
const int OUTLINE_PS_TABLE = 1596;
const int PS_TABLE = 2056;
const int SHADOW_PASS_VS_TABLE = 0;
const int SHADOW_PASS_PS_TABLE = 1598;
const int VERTEX_LIT_VS_TABLE = 1936;
const int VERTEX_LIT_PS_TABLE = 1572;
const int VERTEX_LIT_MAX_LIGHTS = 3;

int PackageLoaded = 0;
int BlobUnpackedLength = 0;  // the text packing is undone in place once per run
void *PackageBlock = nullptr;
D3D11_SHADER_CODE_ENTRY Code[D3D11_MODEL_SHADER_COUNT];
ID3D11VertexShader *VertexShaders[D3D11_MODEL_SHADER_COUNT];
ID3D11PixelShader *PixelShaders[D3D11_MODEL_SHADER_COUNT];
ID3D11InputLayout *Layouts[2][3];

void *ExpandBlob(int *size) {
#ifdef RV_HAVE_SHADER_BLOBS
    if (BlobUnpackedLength == 0) {
        int length = UnpackTextBlobBounded(D3D11ModelShaderBlob, D3D11ModelShaderBlobSize, D3D11ModelShaderBlob,
                                           D3D11ModelShaderBlobSize);
        if (length < (int)LZ_HEADER_SIZE) return nullptr;
        BlobUnpackedLength = length;
    }
    int decoded = DecompressLzBounded(D3D11ModelShaderBlob, (uint32_t)BlobUnpackedLength, nullptr, 0);
    if (decoded <= 0) return nullptr;
    void *block = AllocTrackedZeroed(decoded, "..\\..\\..\\..\\..\\Source\\Library\\Main\\Windows\\RvGraphicsD3D11", __LINE__);
    if (block == nullptr) return nullptr;
    if (DecompressLzBounded(D3D11ModelShaderBlob, (uint32_t)BlobUnpackedLength, block, (uint32_t)decoded) != decoded) {
        FreeTracked(block);
        return nullptr;
    }
    *size = decoded;
    return block;
#else
    (void)size;
    return nullptr;
#endif
}

int Slice(const void *block, int size) {
    const uint8_t *bytes = static_cast<const uint8_t *>(block);
    int offset = D3D11_MODEL_SHADER_COUNT * 2;
    if (size < offset) return -1;
    for (int i = 0; i < D3D11_MODEL_SHADER_COUNT; ++i) {
        int entrySize = bytes[i * 2] | bytes[i * 2 + 1] << 8;
        if (offset + entrySize > size) return -1;
        Code[i].ByteCode = entrySize > 0 ? bytes + offset : nullptr;
        Code[i].Size = entrySize;
        offset += entrySize;
    }
    return 0;
}

ID3D11VertexShader *VertexShaderAt(int slot) {
    if (VertexShaders[slot] == nullptr && Code[slot].ByteCode != nullptr &&
        FAILED(D3D11Device_CreateVertexShader(Code[slot].ByteCode, (SIZE_T)Code[slot].Size, &VertexShaders[slot])))
        VertexShaders[slot] = nullptr;
    return VertexShaders[slot];
}

ID3D11PixelShader *PixelShaderAt(int slot) {
    if (PixelShaders[slot] == nullptr && Code[slot].ByteCode != nullptr &&
        FAILED(D3D11Device_CreatePixelShader(Code[slot].ByteCode, (SIZE_T)Code[slot].Size, &PixelShaders[slot])))
        PixelShaders[slot] = nullptr;
    return PixelShaders[slot];
}

int VertexSlot(int skin, int bump, int outline, int fogMode, int shadow = 0) {
    return VS_TABLE + (shadow && !outline ? 480 : 0) + bump * 80 + skin * 160 + outline * 40 + fogMode;
}

int PixelSlot(int bump, int lights, int alphaVariant, int outline, int toon, int shadow) {
    if (outline) return OUTLINE_PS_TABLE + alphaVariant;
    int lit = lights < 0 ? 0 : 1 + lights;
    if (lit == 0 || toon < 0 || toon > 2) toon = 0;  // unlit toon materials draw as plain ones
    if (lit == 0) shadow = 0;                        // and no light is shadowed
    return PS_TABLE + (shadow ? 96 : 0) + toon * 32 + (bump * 8 + lit) * 2 + alphaVariant;
}

struct SHADER_PAIR {
    int vertexSlot, pixelSlot;
};

SHADER_PAIR PerPixelPair(const D3D11_MODEL_SHADER_CHOICE &c) {
    int shadowed = c.shadow && c.lights >= 0 ? 1 : 0;
    return {VertexSlot(c.skin, c.bump, c.outline, c.fogMode, shadowed),
            PixelSlot(c.bump, c.lights, c.alphaVariant, c.outline, c.toon, c.shadow)};
}

// The outline pass is unlit and shares its pair with lighting per pixel.
SHADER_PAIR PerVertexPair(const D3D11_MODEL_SHADER_CHOICE &c) {
    if (c.outline) return PerPixelPair(c);
    int lit = c.lights < 0 ? 0 : 1 + (c.lights < VERTEX_LIT_MAX_LIGHTS ? c.lights : VERTEX_LIT_MAX_LIGHTS);
    int toon = lit && c.toon >= 0 && c.toon <= 2 ? c.toon : 0;
    int shadow = lit && c.shadow ? 1 : 0;
    return {VERTEX_LIT_VS_TABLE + ((shadow * 3 + c.skin) * 4 + c.fogMode) * 5 + lit,
            VERTEX_LIT_PS_TABLE + ((shadow * 3 + toon) * 2 + (lit ? 1 : 0)) * 2 + c.alphaVariant};
}

SHADER_PAIR ShadowPassPair(const D3D11_MODEL_SHADER_CHOICE &c) {
    return {SHADOW_PASS_VS_TABLE + c.outline * 3 + c.skin, SHADOW_PASS_PS_TABLE + c.alphaVariant};
}

bool HasCode(const SHADER_PAIR &pair) {
    return Code[pair.vertexSlot].ByteCode != nullptr && Code[pair.pixelSlot].ByteCode != nullptr;
}

// Model vertex elements: position, normal, two colours, two four-float coordinates, then tangent
// and binormal with a normal map, then one or two sets of bone indices and weights.
int BuildModelElements(int bump, int skin, D3D11_INPUT_ELEMENT_DESC *out) {
    const DXGI_FORMAT F3 = DXGI_FORMAT_R32G32B32_FLOAT, F4 = DXGI_FORMAT_R32G32B32A32_FLOAT;
    const DXGI_FORMAT COLOUR = DXGI_FORMAT_R8G8B8A8_UNORM, BONES = DXGI_FORMAT_R8G8B8A8_UINT;
    int count = 0;
    auto add = [&](const char *semantic, UINT index, DXGI_FORMAT format, UINT offset) {
        out[count++] = {semantic, index, format, 0, offset, D3D11_INPUT_PER_VERTEX_DATA, 0};
    };
    add("POSITION", 0, F3, 0);
    add("NORMAL", 0, F3, 12);
    add("COLOR", 0, COLOUR, 24);
    add("COLOR", 1, COLOUR, 28);
    add("TEXCOORD", 0, F4, 32);
    add("TEXCOORD", 1, F4, 48);
    if (bump) {
        add("TANGENT", 0, F3, 64);
        add("BINORMAL", 0, F3, 76);
    }
    UINT e = bump ? 88 : 64;
    for (int pair = 0; pair < skin; ++pair) {
        add("BLENDINDICES", (UINT)pair, BONES, e + 20 * pair);
        add("BLENDWEIGHT", (UINT)pair, F4, e + 20 * pair + 4);
    }
    return count;
}

}  // namespace

int D3D11LoadModelShaderPackage() {
    if (PackageLoaded) return 1;
    int size = 0;
    void *block = ExpandBlob(&size);
    if (block == nullptr) return 0;
    if (Slice(block, size) != 0) {
        FreeTracked(block);
        return 0;
    }
    PackageBlock = block;
    PackageLoaded = 1;
    return 1;
}

D3D11_SHADER_CODE_ENTRY D3D11GetModelShaderCode(int slot) {
    if (!PackageLoaded || slot < 0 || slot >= D3D11_MODEL_SHADER_COUNT) return {nullptr, 0};
    return Code[slot];
}

int D3D11FreeModelShaderPackage() {
    D3D11ReleaseModelShaders();
    FreeTracked(PackageBlock);
    PackageBlock = nullptr;
    PackageLoaded = 0;
    memset(Code, 0, sizeof(Code));
    return 0;
}

int D3D11ReleaseModelShaders() {
    for (ID3D11VertexShader *&shader : VertexShaders) {
        if (shader == nullptr) continue;
        if (D3D11State.VertexShader == shader) D3D11State.VertexShader = nullptr;
        D3D11VertexShader_Release(shader);
        shader = nullptr;
    }
    for (ID3D11PixelShader *&shader : PixelShaders) {
        if (shader == nullptr) continue;
        if (D3D11State.PixelShader == shader) D3D11State.PixelShader = nullptr;
        D3D11PixelShader_Release(shader);
        shader = nullptr;
    }
    return 0;
}

int Graphics_D3D11_InputLayout_Model_Create(int bumpMap, int skinKind) {
    if (bumpMap < 0 || bumpMap > 1 || skinKind < 0 || skinKind > 2) return -1;
    if (Layouts[bumpMap][skinKind] != nullptr) return 0;
    int first = VertexSlot(skinKind, bumpMap, 0, 0);
    if (VertexShaderAt(first) == nullptr) {
        LogTextUtf16(L"Graphics_D3D11_InputLayout_Model_Create で頂点シェーダーの作成に失敗しました\n");
        return -1;
    }
    D3D11_INPUT_ELEMENT_DESC elements[12];
    int count = BuildModelElements(bumpMap, skinKind, elements);
    if (FAILED(D3D11Device_CreateInputLayout(elements, (UINT)count, Code[first].ByteCode, (SIZE_T)Code[first].Size,
                                             &Layouts[bumpMap][skinKind]))) {
        Layouts[bumpMap][skinKind] = nullptr;
        return -1;
    }
    return 0;
}

int D3D11ReleaseModelInputLayouts() {
    for (auto &row : Layouts)
        for (ID3D11InputLayout *&layout : row) {
            if (layout == nullptr) continue;
            if (D3D11State.InputLayout == layout) D3D11State.InputLayout = nullptr;
            D3D11InputLayout_Release(layout);
            layout = nullptr;
        }
    return 0;
}

int D3D11UsesPerPixelModelLighting(const D3D11_MODEL_SHADER_CHOICE &choice) {
    if (!D3D11Dev.AboveLevel9 || !D3D11LoadModelShaderPackage()) return 0;
    D3D11_MODEL_SHADER_CHOICE c = choice;
    c.shadowPass = 0;
    if (c.fogMode < 0 || c.fogMode > 3) c.fogMode = 0;
    if (c.lights > 6) c.lights = 6;
    return HasCode(PerPixelPair(c)) ? 1 : 0;
}

int D3D11SetupModelShaderChoice(const D3D11_MODEL_SHADER_CHOICE &choice) {
    if (!D3D11LoadModelShaderPackage()) return 0;
    D3D11_MODEL_SHADER_CHOICE c = choice;
    if (c.skin < 0 || c.skin > 2 || c.bump < 0 || c.bump > 1) return 0;
    if (c.fogMode < 0 || c.fogMode > 3) c.fogMode = 0;
    if (c.lights > 6) c.lights = 6;
    c.alphaVariant = c.alphaVariant ? 1 : 0;
    c.outline = c.outline ? 1 : 0;
    int perPixel = D3D11UsesPerPixelModelLighting(c);
    SHADER_PAIR pair = c.shadowPass ? ShadowPassPair(c) : perPixel ? PerPixelPair(c) : PerVertexPair(c);
    ID3D11VertexShader *vs = VertexShaderAt(pair.vertexSlot);
    if (vs == nullptr) {
        LogTextUtf16(perPixel ? L"VE1_D3D11_ShaderSetup で頂点シェーダーの作成に失敗しました その１\n"
                              : L"VE1_D3D11_ShaderSetup で頂点シェーダーの作成に失敗しました その２\n");
        return 0;
    }
    ID3D11PixelShader *ps = PixelShaderAt(pair.pixelSlot);
    if (ps == nullptr) {
        LogTextUtf16(perPixel ? L"VE1_D3D11_ShaderSetup でピクセルシェーダーの作成に失敗しました その１\n"
                              : L"VE1_D3D11_ShaderSetup でピクセルシェーダーの作成に失敗しました その２\n");
        return 0;
    }
    if (D3D11SetModelInputLayout(c.bump, c.skin) != 0) return 0;
    D3D11SetVertexShader(vs, 0);
    D3D11SetPixelShader(ps, 0);
    return 1;
}

int D3D11SetupModelShaders(int skin, int bump, int fogMode, int lights, int alphaVariant, int outline, int toon,
                           int shadow) {
    D3D11_MODEL_SHADER_CHOICE choice = {skin, bump, fogMode, lights, alphaVariant, outline, toon, shadow, 0};
    return D3D11SetupModelShaderChoice(choice);
}

int D3D11SetModelInputLayout(int bump, int skin) {
    if (!D3D11LoadModelShaderPackage() || Graphics_D3D11_InputLayout_Model_Create(bump, skin) != 0) return -1;
    D3D11SetInputLayout(Layouts[bump][skin]);
    return 0;
}

}  // namespace Ruvio
