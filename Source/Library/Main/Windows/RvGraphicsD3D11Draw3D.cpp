// Direct3D 11 backend: 3D drawing. The 3D shader package (loaded on the first 3D draw), the
// numbering of light combinations, the choice of the shader pair of a lit, unlit or shadow-map
// draw, and the draw of kind-5 vertices with the draw state's texture, shadow maps and user shaders.
#include "RvGraphicsD3D11Internal.h"

#include "RvLog.h"
#include "RvMemory.h"

#include <cstring>

#if __has_include("RvShaderBlobs.h")
#include "RvShaderBlobs.h"
// Without the header the build still works: BuiltIn3D is then empty, and a 3D package has to be
// supplied through D3D11Set3DShaderBlob.
#define RV_HAVE_SHADER_BLOBS 1
#endif

namespace Ruvio {

namespace {

// Where each table of the package begins.
const int PIXEL_LIT_VS = 0;        // [shadow 2][fog 4]
// Indices count row by row with the last bracket fastest, so the size is 2 * 84 * 7 * 2 = 2352 and
// the next table starts at 8 + 2352 = 2360. A changed dimension moves the tables after it and must
// match the arithmetic in ChoosePair.
const int PIXEL_LIT_PS = 8;        // [shadow 2][six lights 84][class 7][alpha-test variant 2]
const int SHADOW_PASS_VS = 2360;   // 2, the first one is used
const int UNLIT_VS = 2362;         // [fog 4]
const int VERTEX_LIT_VS = 2366;    // [shadow 2][fog 4][first three lights 20]
const int SHADOW_PASS_PS = 2526;   // [alpha-test variant 2]
const int UNLIT_PS = 2528;         // [class 7][alpha-test variant 2]
const int VERTEX_LIT_PS = 2542;    // [shadow 2][light classes 10][class 7][alpha-test variant 2]
static_assert(VERTEX_LIT_PS + 280 == D3D11_3D_SHADER_COUNT, "the 3D tables fill the package");

const int SHADOW_VIEW_SLOT = 8;    // pixel-stage resource slots 8-10 hold the shadow maps
const int UNTEXTURED_FLAG_OFFSET = 24;  // pixel parameters: 1.0 draws without a texture

// Block is the expanded package, owned here and released with FreeTracked. Code is its slicing
// into slots, so the entries are valid only as long as Block is. Unpacked is carried between loads
// so that the text packing is not undone twice.
struct PACKAGE_3D {
    D3D11_SHADER_BLOB Blob;
    int Unpacked;
    int Loaded;
    void *Block;
    D3D11_SHADER_CODE_ENTRY Code[D3D11_3D_SHADER_COUNT];
};

#ifdef RV_HAVE_SHADER_BLOBS
const D3D11_SHADER_BLOB BuiltIn3D = {D3D11Shader3DBlob, D3D11Shader3DBlobSize};
#else
const D3D11_SHADER_BLOB BuiltIn3D = {};
#endif

PACKAGE_3D Package = {BuiltIn3D, 0, 0, nullptr, {}};
int BuiltInUnpacked = 0;  // the built-in blob's text packing is undone once per run
// Both arrays are indexed by package slot, and a slot holds either a vertex or a pixel shader, so
// one of the two entries stays null. Objects are made on first use by ShaderAt.
ID3D11VertexShader *VertexShaders[D3D11_3D_SHADER_COUNT];
ID3D11PixelShader *PixelShaders[D3D11_3D_SHADER_COUNT];

TRACED_CRITICAL_SECTION PackageLock;
// 0: not set up, 1: one thread is setting the lock up, 2: ready.
volatile long PackageLockReady = 0;

const char *const LockFile = "..\\..\\..\\..\\..\\Source\\Library\\Main\\Windows\\RvGraphicsD3D11";

// The first caller moves the flag from 0 to 1 and creates the critical section; callers arriving
// meanwhile wait until it reads 2, since entering a half-made section would be invalid. The caller
// must unlock PackageLock itself.
void LockPackage() {
    if (InterlockedCompareExchange(&PackageLockReady, 1, 0) == 0) {
        WinInitCriticalSection(&PackageLock);
        InterlockedExchange(&PackageLockReady, 2);
    }
    while (PackageLockReady != 2) Sleep(0);
    WinLockCriticalSection(&PackageLock, LockFile, __LINE__);
}

// ---------------------------------------------------------------- light combinations

// Rank of every tuple (read as a number in the given base) among the non-increasing tuples in
// increasing order; -1 for a tuple that increases somewhere.
struct RANK_TABLE {
    int Built;
    // 4096 is 4 to the 6th, the largest table in use (six lights, four types).
    int16_t Rank[4096];
};
// The numbers of non-increasing tuples are 84, 20 and 10, which are the light dimensions of the
// tables above.
RANK_TABLE SixLights, FirstThree, LightClasses;

// Walks all tuples in numeric order and gives the next rank to those that never rise. With length
// 3 and base 3: 000 gets 0, 001 gets -1, 100 gets 1, 110 gets 2, 111 gets 3, 200 gets 4, 210 gets
// 5.
void BuildRanks(RANK_TABLE &table, int length, int base) {
    int total = 1;
    for (int i = 0; i < length; ++i) total *= base;
    int next = 0;
    for (int value = 0; value < total; ++value) {
        // Starting from base, which is above any digit, lets the first digit pass.
        int previous = base, v = value, ok = 1;
        int digits[6];
        for (int i = length - 1; i >= 0; --i, v /= base) digits[i] = v % base;
        for (int i = 0; i < length; ++i) {
            if (digits[i] > previous) ok = 0;
            previous = digits[i];
        }
        table.Rank[value] = (int16_t)(ok ? next++ : -1);
    }
    table.Built = 1;
}

// Builds the table on first use, then reads the digits as one number, first digit highest. Types
// 3, 1, 0 in base 4 give 3 * 16 + 1 * 4 + 0 = 52, whose rank is 11. A digit outside the base gives
// -1 before the table is read.
int RankOf(RANK_TABLE &table, int length, int base, const int *digits) {
    if (!table.Built) BuildRanks(table, length, base);
    int value = 0;
    for (int i = 0; i < length; ++i) {
        if (digits[i] < 0 || digits[i] >= base) return -1;
        value = value * base + digits[i];
    }
    return table.Rank[value];
}

// Types 1 and 2 share a class, which cuts the vertex-lit pixel table from 20 light combinations to
// 10. The mapping never reverses an order, so a non-increasing type tuple stays non-increasing as
// classes.
int LightClassOf(int type) { return type == 3 ? 2 : type == 1 || type == 2 ? 1 : 0; }

// ---------------------------------------------------------------- shader objects

template <typename T, typename CREATE>
T *ShaderAt(T **objects, int slot, CREATE create) {
    // A cached object is returned without looking at the byte code, so the objects must be
    // released whenever the package changes.
    if (objects[slot] != nullptr) return objects[slot];
    const D3D11_SHADER_CODE_ENTRY &code = Package.Code[slot];
    if (code.ByteCode == nullptr || code.Size <= 0) return nullptr;
    T *shader = nullptr;
    // A failed creation leaves the slot null, and the next draw that needs it tries again.
    if (FAILED(create(code.ByteCode, (SIZE_T)code.Size, &shader))) return nullptr;
    objects[slot] = shader;
    return shader;
}

ID3D11VertexShader *VertexShaderAt(int slot) {
    return ShaderAt(VertexShaders, slot, D3D11Device_CreateVertexShader);
}

ID3D11PixelShader *PixelShaderAt(int slot) {
    return ShaderAt(PixelShaders, slot, D3D11Device_CreatePixelShader);
}

bool HasCode(int slot) { return Package.Code[slot].ByteCode != nullptr; }

// The blend row a 3D draw uses, by the same mapping as the 2D choice.
int BlendRowOf3DDraw() {
    const D3D11_DRAW_PARAMS &d = D3D11Draw;
    int row = d.BlendMode;
    if (row == 3) return 16;
    if (row == 0 && d.DrawTargetHasAlpha) row = 14;
    // This tests the draw parameter and not row, so for mode 0 a texture with alpha blending takes
    // row 1 even when the target's alpha had just selected row 14.
    if (d.BlendMode == 0 && d.Texture != nullptr && d.TextureAlphaBlend) row = 1;
    return row;
}

struct PAIR_CHOICE {
    int VertexSlot;
    int PixelSlot;
};

// Which slots of the package serve the current state; -1 when no combination fits.
PAIR_CHOICE ChoosePair() {
    const D3D11_STATE_CACHE &s = D3D11State;
    const DRAW_SETTINGS &settings = CurrentDrawState.Settings;
    int cls = D3D11GetBlendRowClass(BlendRowOf3DDraw());
    int variant = s.AlphaTestVariant ? 1 : 0;
    // Fog switched off and a mode outside 0-3 both use index 0, which keeps the index inside the
    // four fog entries.
    int fog = s.FogEnable && s.FogMode >= 0 && s.FogMode < 4 ? s.FogMode : 0;
    int shadow = settings.ShadowMapCount > 0 ? 1 : 0;
    // The shadow-map pass comes before the lighting test: its pair depends on neither lights, fog
    // nor blend class, only on the alpha-test variant.
    if (settings.ShadowMapPassFlags) return {SHADOW_PASS_VS, SHADOW_PASS_PS + variant};
    if (!s.LightingEnable)
        return {UNLIT_VS + fog, UNLIT_PS + cls * 2 + variant};
    int types[6], active = 0;
    for (int i = 0; i < 6; ++i) {
        types[i] = s.LightEnabled[i] ? s.Lights[i].Type : 0;
        // An unknown type counts as no light, so the digits passed to the rank functions stay in
        // 0-3.
        if (types[i] < 0 || types[i] > 3) types[i] = 0;
        if (types[i] != 0) ++active;
    }
    // Lighting per pixel needs more than three lights and a device above the 9_x levels.
    int sixRank = D3D11SixLightRank(types);
    // If a condition fails, or the package lacks either shader of the pair, the choice falls
    // through to the vertex-lit tables, which look at the first three lights only.
    if (active > 3 && sixRank >= 0 && D3D11Dev.AboveLevel9) {
        PAIR_CHOICE pixel = {PIXEL_LIT_VS + shadow * 4 + fog,
                             PIXEL_LIT_PS + ((shadow * 84 + sixRank) * 7 + cls) * 2 + variant};
        if (HasCode(pixel.VertexSlot) && HasCode(pixel.PixelSlot)) return pixel;
    }
    int threeRank = D3D11FirstThreeLightRank(types);
    int classRank = D3D11LightClassRank(types);
    // Types that rise within the first three lights, such as 0, 1, 0, have no rank, so there is no
    // pair for them.
    if (threeRank < 0 || classRank < 0) return {-1, -1};
    // Example: types 3, 1, 0 have three-light rank 11 and class rank 5. With shadow maps and fog 2
    // the vertex slot is 2366 + (4 + 2) * 20 + 11 = 2497; with class 0 and variant 1 the pixel
    // slot is 2542 + (10 + 5) * 7 * 2 + 1 = 2753.
    return {VERTEX_LIT_VS + (shadow * 4 + fog) * 20 + threeRank,
            VERTEX_LIT_PS + ((shadow * 10 + classRank) * 7 + cls) * 2 + variant};
}

// The handle may name a shadow map or a graph; shadow maps are tried first. Of a graph only the
// first tile is used, and null comes back when there is none.
ID3D11ShaderResourceView *HandleTextureView(int handle) {
    if (SHADOW_MAP_RECORD *map = GetShadowMapRecord(handle, 0))
        return D3D11ShadowMapObjectsOf(map)->View;
    GRAPH_RECORD *graph = GetGraphRecord(handle, 0);
    if (graph == nullptr || graph->Source == nullptr || graph->Source->TileCount <= 0) return nullptr;
    return TileObject(&graph->Source->Tiles[0])->View;
}

// The user's shaders where set (the built-in vertex shader stays without a user one) and the
// user textures in their slots.
int UseUserShaders() {
    const DRAW_SETTINGS &s = CurrentDrawState.Settings;
    if (s.UserVertexShader > 0) {
        ID3D11VertexShader *vs = D3D11GetUserVertexShader(s.UserVertexShader);
        if (vs == nullptr) return -1;
        D3D11SetVertexShader(vs, 0);
    } else if (!Graphics_D3D11_Shader_Normal3DDraw_Setup()) {
        return -1;
    }
    // This must follow the built-in setup above, which binds a pixel shader as well and would
    // otherwise replace the user's.
    if (s.UserPixelShader > 0) {
        ID3D11PixelShader *ps = D3D11GetUserPixelShader(s.UserPixelShader);
        if (ps == nullptr) return -1;
        D3D11SetPixelShader(ps, 0);
    }
    // Stages without a user texture, or whose handle gives no view, are passed as null, which
    // clears what an earlier draw left there.
    ID3D11ShaderResourceView *views[16];
    for (int stage = 0; stage < 16; ++stage)
        views[stage] = s.UserTextures[stage] > 0 ? HandleTextureView(s.UserTextures[stage]) : nullptr;
    int first = s.UserPixelShader > 0 ? 0 : 1;  // the built-in pixel shader keeps its texture
    return D3D11SetPSShaderResources(first, 16 - first, views + first);
}

// The buffer is marked dirty only when the flag really changes, so a run of draws of the same sort
// causes no extra upload from here.
void WriteUntexturedFlag(int untextured) {
    D3D11_CONST_BUFFER *buffer = D3D11State.ConstBuffers[D3D11_CB_PIXEL_PARAMS];
    if (buffer == nullptr) return;
    float *flag = reinterpret_cast<float *>(static_cast<char *>(buffer->Data) + UNTEXTURED_FLAG_OFFSET);
    float value = untextured ? 1.0f : 0.0f;
    if (*flag == value) return;
    *flag = value;
    buffer->Dirty = 1;
}

}  // namespace

// ---------------------------------------------------------------- light combinations

int D3D11SixLightRank(const int types[6]) { return RankOf(SixLights, 6, 4, types); }

// Reads only the first three entries, so ChoosePair can pass its array of six.
int D3D11FirstThreeLightRank(const int types[3]) { return RankOf(FirstThree, 3, 4, types); }

int D3D11LightClassRank(const int types[3]) {
    int classes[3] = {LightClassOf(types[0]), LightClassOf(types[1]), LightClassOf(types[2])};
    return RankOf(LightClasses, 3, 3, classes);
}

// ---------------------------------------------------------------- the package

void D3D11Set3DShaderBlob(const D3D11_SHADER_BLOB *blob) {
    // Freeing first also drops the shader objects, which belong to the old byte code. Nothing is
    // expanded here; the next load does that.
    D3D11Free3DShaderPackage();
    LockPackage();
    // Only the pointer and size are copied, so the caller's text must stay valid while this blob
    // may still be loaded.
    Package.Blob = blob != nullptr ? *blob : BuiltIn3D;
    // A supplied blob starts as still packed, while a return to the built-in one restores the
    // length remembered from its earlier unpacking.
    Package.Unpacked = blob != nullptr ? 0 : BuiltInUnpacked;
    WinUnlockCriticalSection(&PackageLock);
}

int D3D11Load3DShaderPackage() {
    if (Package.Loaded) return 1;
    LockPackage();
    // Tested again under the lock, because another thread may have finished the load while this
    // one waited.
    if (!Package.Loaded) {
        int size = 0;
        void *block = D3D11ExpandShaderPackage(&Package.Blob, &Package.Unpacked, &size);
        if (Package.Blob.Text == BuiltIn3D.Text) BuiltInUnpacked = Package.Unpacked;
        if (block != nullptr &&
            D3D11SliceShaderPackage(block, size, Package.Code, D3D11_3D_SHADER_COUNT) == 0) {
            Package.Block = block;
            Package.Loaded = 1;
        } else {
            FreeTracked(block);
            // A failed slicing may have filled some entries that point into the block just freed.
            // Loaded stays 0, so the next call tries again.
            memset(Package.Code, 0, sizeof(Package.Code));
            LogTextUtf16(L"シェーダーコードを展開するメモリ領域の確保に失敗しました\n");
        }
    }
    int loaded = Package.Loaded;
    WinUnlockCriticalSection(&PackageLock);
    return loaded;
}

int D3D11Free3DShaderPackage() {
    D3D11Release3DShaders();
    LockPackage();
    FreeTracked(Package.Block);
    Package.Block = nullptr;
    Package.Loaded = 0;
    // HasCode and ShaderAt look at the entries without testing Loaded, so stale pointers into the
    // freed block must not remain.
    memset(Package.Code, 0, sizeof(Package.Code));
    WinUnlockCriticalSection(&PackageLock);
    return 1;
}

D3D11_SHADER_CODE_ENTRY D3D11Get3DShaderCode(int slot) {
    if (!Package.Loaded || slot < 0 || slot >= D3D11_3D_SHADER_COUNT) return {nullptr, 0};
    return Package.Code[slot];
}

int D3D11Release3DShaders() {
    for (int i = 0; i < D3D11_3D_SHADER_COUNT; ++i) {
        if (VertexShaders[i] != nullptr) {
            // The mirror must forget the shader before its release: a later object could get the
            // same address, and the comparison in the setup would then take it as already bound.
            if (D3D11State.VertexShader == VertexShaders[i]) D3D11State.VertexShader = nullptr;
            D3D11VertexShader_Release(VertexShaders[i]);
            VertexShaders[i] = nullptr;
        }
        if (PixelShaders[i] != nullptr) {
            if (D3D11State.PixelShader == PixelShaders[i]) D3D11State.PixelShader = nullptr;
            D3D11PixelShader_Release(PixelShaders[i]);
            PixelShaders[i] = nullptr;
        }
    }
    return 0;
}

// ---------------------------------------------------------------- the shader pair

int D3D11GetAlphaTestShaderIndex(int alphaTestEnable, int compareFunc) {
    // Variant 0 serves both a disabled test and the GREATER comparison; any other comparison needs
    // variant 1.
    return alphaTestEnable && compareFunc != D3D11_COMPARISON_GREATER ? 1 : 0;
}

int Graphics_D3D11_Shader_Normal3DDraw_Setup() {
    // Loading comes before the choice, because ChoosePair asks the package which per-pixel shaders
    // it holds.
    if (!D3D11Load3DShaderPackage()) return 0;
    PAIR_CHOICE pair = ChoosePair();
    if (pair.VertexSlot < 0) return 0;
    ID3D11VertexShader *vs = VertexShaderAt(pair.VertexSlot);
    if (vs == nullptr) {
        LogTextUtf16(L"Graphics_D3D11_Shader_Normal3DDraw_Setup で頂点シェーダーの作成に失敗しました\n");
        return 0;
    }
    ID3D11PixelShader *ps = PixelShaderAt(pair.PixelSlot);
    if (ps == nullptr) {
        LogTextUtf16(L"Graphics_D3D11_Shader_Normal3DDraw_Setup でピクセルシェーダーの作成に失敗しました\n");
        return 0;
    }
    // Force binds the shader even when the mirror says it is already current.
    if (D3D11State.VertexShader != vs || D3D11Draw.Force) D3D11SetVertexShader(vs, 0);
    if (D3D11State.PixelShader != ps || D3D11Draw.Force) D3D11SetPixelShader(ps, 0);
    return 1;
}

// ---------------------------------------------------------------- drawing

// The views go to the pixel stage's slots 8-10; each map's size to the last floats of its entry
// in the shadow parameters.
int D3D11BindShadowMapViews(int bind) {
    // The views start as null, so with bind 0, or for a slot without a map, the call at the end
    // unbinds that slot.
    ID3D11ShaderResourceView *views[3] = {};
    D3D11_CONST_BUFFER *params = D3D11State.ConstBuffers[D3D11_CB_SHADOW_PARAMS];
    for (int slot = 0; slot < 3 && bind; ++slot) {
        SHADOW_MAP_RECORD *map = GetShadowMapRecord(CurrentDrawState.Settings.ShadowMaps[slot], 0);
        if (map == nullptr) continue;
        views[slot] = D3D11ShadowMapObjectsOf(map)->View;
        if (params == nullptr) continue;
        // Entries are eight floats apart with the size at floats 5 and 6; slot 2 therefore writes
        // floats 21 and 22.
        float *size = static_cast<float *>(params->Data) + slot * 8 + 5;
        if (size[0] != (float)map->Width || size[1] != (float)map->Height) {
            size[0] = (float)map->Width;
            size[1] = (float)map->Height;
            params->Dirty = 1;
        }
    }
    return D3D11SetPSShaderResources(SHADOW_VIEW_SLOT, 3, views);
}

// Returns -1 for an invalid device, missing vertices, or an index list without a positive count;
// indexCount is ignored when indices is null.
int D3D11Draw3DVertices(const void *vertices, int vertexCount, const uint16_t *indices,
                        int indexCount, D3D11_PRIMITIVE_TOPOLOGY topology, GRAPH_RECORD *graph,
                        int useUserShaders) {
    if (!D3D11IsDeviceValid() || vertices == nullptr || vertexCount <= 0 ||
        (indices != nullptr && indexCount <= 0))
        return -1;
    // Vertices still waiting in the batch belong to earlier draws and must go out before the state
    // changes below.
    D3D11FlushPending();
    unsigned flags = 0x1 | 0x80 | 0x200 | 0x400 | 0x800 | 0x1000 | 0x4000;
    int textured = graph != nullptr && graph->Source != nullptr && graph->Source->TileCount > 0;
    if (textured) {
        flags |= D3D11GraphDrawFlags(graph, 1);
        D3D11_TEXTURE_OBJECT *object = TileObject(&graph->Source->Tiles[0]);
        // The texture is settled before the shader choice, since BlendRowOf3DDraw reads it from
        // the draw parameters.
        D3D11SetDrawTexture(object->Texture, object->View);
    } else {
        D3D11ClearDrawTexture();
    }
    D3D11SetupDrawIfNeeded(flags);
    if (D3D11Draw.ChoiceDirty || D3D11Draw.TextureChanged) D3D11SelectBlendAndShader();
    WriteUntexturedFlag(!textured);
    int shadowPass = CurrentDrawState.Settings.ShadowMapPassFlags != 0;
    // During a shadow-map pass the views are unbound: Direct3D 11 does not allow a resource to be
    // a render target and a shader input at the same time.
    D3D11BindShadowMapViews(!shadowPass && CurrentDrawState.Settings.ShadowMapCount > 0);
    int useKindShader = 1;
    if (useUserShaders) {
        if (UseUserShaders() != 0) return -1;
        // The shaders are already bound at this point, so the draw call is told not to choose its
        // own for the vertex kind.
        useKindShader = 0;
    }
    if (indices == nullptr)
        return D3D11DrawVertexArray(5, topology, vertices, vertexCount, useKindShader);
    return D3D11DrawIndexedVertexArray(5, topology, vertices, vertexCount, indices, indexCount,
                                       DXGI_FORMAT_R16_UINT, useKindShader);
}

}  // namespace Ruvio
