// 3D models drawn by the Direct3D 11 model renderer with the built-in model shaders: small scenes
// read back from the screen and compared with a CPU copy of the lighting, skinning and blending
// rules.
#include "RvFont.h"
#include "RvGraphics.h"
#include "RvGraphicsD3D11Internal.h"
#include "RvMemory.h"
#include "RvModel.h"
#include "RvSystemWin.h"
#include "RvWindow.h"
#include "TestSupport.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

// RUVIO_TEST_NEEDS_WINDOW

using namespace Ruvio;

namespace {

const int W = 160, H = 120;

// ---------------------------------------------------------------- building records as a loader would

struct VERTEX {
    float position[3];
    float normal[3];
    int bones[8];
    float weights[8];
};

struct MESH {
    int kind = MODEL_LIST_RIGID;
    std::vector<VERTEX> vertices;
    std::vector<unsigned short> indices;
    std::vector<unsigned short> outlineIndices;
    COLOR4_F diffuse = {1, 1, 1, 1};
    COLOR4_F ambient = {0, 0, 0, 0};
    int type = 0;
    float outlineWidth = 0;
    COLOR4_F outlineColor = {0, 0, 0, 1};
    int matrixCount = 1;
};

struct CHAIN_HEAD {
    void *spare[2];
    void *next;
    void *pad;
};

template <typename T>
T *Own(void **chain, int count) {
    auto *head = static_cast<CHAIN_HEAD *>(AllocTrackedZeroed(sizeof(CHAIN_HEAD) + sizeof(T) * (count > 0 ? count : 1), RV_HERE));
    head->next = *chain;
    *chain = head;
    return reinterpret_cast<T *>(head + 1);
}

// Per-vertex entry of a list kind.
void WriteEntry(unsigned char *entry, int kind, const VERTEX &v) {
    auto put = [entry](int at, const void *data, int bytes) { std::memcpy(entry + at, data, bytes); };
    if (kind == MODEL_LIST_RIGID) {
        put(0, v.position, 12);
        put(16, v.normal, 12);
        return;
    }
    put(0, v.weights, 16);
    put(32, v.normal, 12);
    for (int i = 0; i < 4; i++) entry[44 + i] = static_cast<unsigned char>(v.bones[i]);
    if (kind == MODEL_LIST_SKIN4) {
        put(16, v.position, 12);
        return;
    }
    put(16, v.weights + 4, 16);
    put(48, v.position, 12);
    for (int i = 0; i < 4; i++) entry[60 + i] = static_cast<unsigned char>(v.bones[4 + i]);
}

int EntrySize(int kind) { return kind == MODEL_LIST_RIGID ? 32 : kind == MODEL_LIST_SKIN4 ? 48 : 64; }

// One frame holding one mesh (with one triangle list) per description.
int MakeBase(const std::vector<MESH> &meshes, int boneCount) {
    int handle = CreateHandle(HANDLE_KIND_MODEL_BASE, 0, -1);
    auto *base = static_cast<MODEL_BASE_RECORD *>(GetHandleRecord(handle));
    void **chain = &base->ownedChain;
    int n = static_cast<int>(meshes.size());
    int vertexTotal = 0;
    for (const MESH &m : meshes) vertexTotal += static_cast<int>(m.vertices.size());
    base->refCount = 1;
    base->frameCount = 1;
    base->materialCount = base->meshCount = base->triangleListCount = n;
    base->frames = Own<MODEL_BASE_FRAME>(chain, 1);
    base->materials = Own<MODEL_BASE_MATERIAL>(chain, n);
    base->meshes = Own<MODEL_BASE_MESH>(chain, n);
    base->triangleLists = Own<MODEL_BASE_TRIANGLE_LIST>(chain, n);
    MODEL_BASE_FRAME &frame = base->frames[0];
    frame.noBounds = 1;
    frame.meshCount = n;
    frame.firstMesh = base->meshes;
    frame.boneCount = boneCount;
    frame.normalCount = vertexTotal;
    frame.normals = Own<float>(chain, 9 * vertexTotal);
    int normalAt = 0;
    for (int i = 0; i < n; i++) {
        const MESH &desc = meshes[i];
        int count = static_cast<int>(desc.vertices.size());
        MODEL_BASE_MATERIAL &material = base->materials[i];
        material.diffuse = desc.diffuse;
        material.ambient = desc.ambient;
        material.blendMode = 1;
        material.blendParam = 255;
        material.normalMapTexture = -1;
        material.type = desc.type;
        MODEL_BASE_MESH &mesh = base->meshes[i];
        mesh.frame = &frame;
        mesh.material = &material;
        mesh.texCoordSetCount = 1;
        mesh.vertexCount = count;
        mesh.vertexStride = 28;
        auto *records = Own<unsigned char>(chain, 28 * count);
        MODEL_BASE_TRIANGLE_LIST &list = base->triangleLists[i];
        list.mesh = &mesh;
        list.kind = static_cast<unsigned short>(desc.kind);
        list.vertexCount = count;
        list.matrixCount = desc.matrixCount;
        list.vertexIndices = Own<int>(chain, count);
        auto *entries = Own<unsigned char>(chain, EntrySize(desc.kind) * count);
        for (int v = 0; v < count; v++) {
            int normal = normalAt + v;
            std::memcpy(records + 28 * v + 4, &normal, 4);
            std::memset(records + 28 * v + 8, 0xFF, 8);
            std::memcpy(frame.normals + 9 * normal, desc.vertices[v].normal, 12);
            list.vertexIndices[v] = v;
            WriteEntry(entries + EntrySize(desc.kind) * v, desc.kind, desc.vertices[v]);
        }
        normalAt += count;
        mesh.vertices = records;
        list.entries = entries;
        auto *indices = Own<unsigned short>(chain, static_cast<int>(desc.indices.size() + desc.outlineIndices.size()));
        std::copy(desc.indices.begin(), desc.indices.end(), indices);
        std::copy(desc.outlineIndices.begin(), desc.outlineIndices.end(), indices + desc.indices.size());
        list.indexCount1 = static_cast<unsigned short>(desc.indices.size());
        list.indices1 = indices;
        list.indexCount2 = static_cast<unsigned short>(desc.outlineIndices.size());
        list.indices2 = indices + desc.indices.size();
        mesh.firstTriangleList = &list;
        mesh.triangleListCount = 1;
    }
    return handle;
}

MODEL_DRAW_VALUES Shown() {
    MODEL_DRAW_VALUES values = {};
    values.visible = 1;
    values.opacity = 1.0f;
    return values;
}

struct MODEL {
    int handle;
    MODEL_RECORD *record;
};

// An instance whose frame has the given world matrix and bone table.
MODEL MakeModel(int baseHandle, const std::vector<MESH> &meshes, const MAT3X4_F &world, const std::vector<MAT3X4_F> &bones) {
    MODEL_BASE_RECORD *base = GetModelBaseRecord(baseHandle);
    int handle = CreateHandle(HANDLE_KIND_MODEL, 0, -1);
    auto *model = static_cast<MODEL_RECORD *>(GetHandleRecord(handle));
    int n = base->meshCount;
    size_t bytes = 16 + sizeof(MODEL_FRAME) + n * (sizeof(MODEL_MESH) + sizeof(MODEL_MATERIAL) + sizeof(MODEL_LIST_INSTANCE)) +
                   bones.size() * (sizeof(MAT3X4_F) + sizeof(void *)) + 256;
    model->ownedData = AllocTrackedZeroed(static_cast<int>(bytes), RV_HERE);
    auto *at = static_cast<unsigned char *>(model->ownedData);
    auto take = [&at](size_t size) {
        void *p = at;
        at += (size + 7) & ~size_t(7);
        return p;
    };
    model->own = Shown();
    model->changeWordBytes = 4;
    model->changeWords = static_cast<unsigned *>(take(8));
    model->frames = static_cast<MODEL_FRAME *>(take(sizeof(MODEL_FRAME)));
    model->meshes = static_cast<MODEL_MESH *>(take(sizeof(MODEL_MESH) * n));
    model->materials = static_cast<MODEL_MATERIAL *>(take(sizeof(MODEL_MATERIAL) * n));
    model->listInstances = static_cast<MODEL_LIST_INSTANCE *>(take(sizeof(MODEL_LIST_INSTANCE) * n));
    auto *matrices = static_cast<MAT3X4_F *>(take(sizeof(MAT3X4_F) * bones.size()));
    auto *table = static_cast<const void **>(take(sizeof(void *) * bones.size()));
    for (size_t b = 0; b < bones.size(); b++) {
        matrices[b] = bones[b];
        table[b] = &matrices[b];
    }
    model->matrices = matrices;
    model->depthTest = model->depthWrite = 1;
    model->depthFunc = D3D11_COMPARISON_LESS_EQUAL;
    MODEL_FRAME &frame = model->frames[0];
    frame.model = model;
    frame.base = &base->frames[0];
    frame.own = Shown();
    frame.effective = Shown();
    frame.meshes = model->meshes;
    frame.matrixF = world;
    frame.bones = table;
    for (int i = 0; i < n; i++) {
        MODEL_MATERIAL &material = model->materials[i];
        material.base = &base->materials[i];
        material.diffuse = base->materials[i].diffuse;
        material.ambient = base->materials[i].ambient;
        material.blendMode = 1;
        material.blendParam = 255;
        material.outlineWidth = meshes[i].outlineWidth;
        material.outlineColor = meshes[i].outlineColor;
        MODEL_MESH &mesh = model->meshes[i];
        mesh.frame = &frame;
        mesh.base = &base->meshes[i];
        mesh.material = &material;
        mesh.own = Shown();
        mesh.effective = Shown();
        mesh.blendModeOverride = mesh.blendParamOverride = -1;
        model->listInstances[i].mesh = &mesh;
    }
    EXPECT_EQ(AttachModelToBase(model, baseHandle), 0);
    return {handle, model};
}

// ---------------------------------------------------------------- matrices and the CPU reference

MAT3X4_F Identity() {
    MAT3X4_F m = {};
    for (int k = 0; k < 3; k++) m.m[k][k] = 1;
    return m;
}

// Rotation about the y axis by an angle, then a move; rows as the model matrices keep them.
MAT3X4_F RotateYMove(float angle, float x, float y, float z) {
    float c = std::cos(angle), s = std::sin(angle);
    MAT3X4_F m = {{{c, 0, s, x}, {0, 1, 0, y}, {-s, 0, c, z}}};
    return m;
}

MAT3X4_F RotateXMove(float angle, float x, float y, float z) {
    float c = std::cos(angle), s = std::sin(angle);
    MAT3X4_F m = {{{1, 0, 0, x}, {0, c, -s, y}, {0, s, c, z}}};
    return m;
}

MAT3X4_F Blend(const std::vector<std::pair<MAT3X4_F, float>> &parts) {
    MAT3X4_F m = {};
    for (const auto &part : parts)
        for (int r = 0; r < 3; r++)
            for (int c = 0; c < 4; c++) m.m[r][c] += part.second * part.first.m[r][c];
    return m;
}

VEC3_D Apply(const MAT3X4_F &m, const float *p, bool translate) {
    double out[3];
    for (int r = 0; r < 3; r++)
        out[r] = m.m[r][0] * p[0] + m.m[r][1] * p[1] + m.m[r][2] * p[2] + (translate ? m.m[r][3] : 0.0f);
    return {out[0], out[1], out[2]};
}

// The fixed-function lighting of a surface with this world normal under the backend's lights.
uint32_t LitColour(const COLOR4_F &diffuse, const COLOR4_F &ambient, VEC3_D normal) {
    double length = std::sqrt(normal.x * normal.x + normal.y * normal.y + normal.z * normal.z);
    double n[3] = {normal.x / length, normal.y / length, normal.z / length};
    const COLOR4_F &g = D3D11State.GlobalAmbient;
    double colour[3] = {g.r * ambient.r, g.g * ambient.g, g.b * ambient.b};
    const float d[3] = {diffuse.r, diffuse.g, diffuse.b}, a[3] = {ambient.r, ambient.g, ambient.b};
    for (int i = 0; i < 6 && D3D11State.LightEnabled[i]; i++) {
        const LIGHT_PARAMS &light = D3D11State.Lights[i];
        EXPECT_EQ(light.Type, 3) << "the reference knows directional lights only";
        double l[3] = {light.Direction.x, light.Direction.y, light.Direction.z};
        double ll = std::sqrt(l[0] * l[0] + l[1] * l[1] + l[2] * l[2]);
        double nl = std::max(0.0, -(n[0] * l[0] + n[1] * l[1] + n[2] * l[2]) / ll);
        const float ld[3] = {light.Diffuse.r, light.Diffuse.g, light.Diffuse.b};
        const float la[3] = {light.Ambient.r, light.Ambient.g, light.Ambient.b};
        for (int c = 0; c < 3; c++) colour[c] += la[c] * a[c] + ld[c] * d[c] * nl;
    }
    uint32_t out = 0;
    for (int c = 0; c < 3; c++) out = out << 8 | static_cast<uint32_t>(std::lround(std::min(1.0, std::max(0.0, colour[c])) * 255));
    return out;
}

bool Near(uint32_t a, uint32_t b, int tolerance) {
    for (int shift = 0; shift < 24; shift += 8)
        if (std::abs(int((a >> shift) & 0xFF) - int((b >> shift) & 0xFF)) > tolerance) return false;
    return true;
}

uint32_t Pixel(VEC3_D world) {
    VEC3_D screen = ProjectToScreenD(world);
    return static_cast<uint32_t>(ReadScreenPixel(static_cast<int>(screen.x), static_cast<int>(screen.y))) & 0xFFFFFF;
}

VEC3_D Mid(VEC3_D a, VEC3_D b) { return {(a.x + b.x) / 2, (a.y + b.y) / 2, (a.z + b.z) / 2}; }

// A square of side 2 x half in the z = depth plane facing the camera (normal towards -z).
MESH Square(float cx, float cy, float half, float depth, int kind = MODEL_LIST_RIGID) {
    MESH mesh;
    mesh.kind = kind;
    const float corners[4][2] = {{-1, -1}, {1, -1}, {-1, 1}, {1, 1}};
    for (const auto &c : corners) {
        VERTEX v = {};
        v.position[0] = cx + c[0] * half;
        v.position[1] = cy + c[1] * half;
        v.position[2] = depth;
        v.normal[2] = -1;
        v.weights[0] = 1;
        mesh.vertices.push_back(v);
    }
    mesh.indices = {0, 1, 2, 2, 1, 3};
    return mesh;
}

// ---------------------------------------------------------------- the fixture

int StartDirect3D11() {
    GRAPHICS_API = GRAPHICS_API_D3D11;
    if (D3D11InitBackend() != 0) {
        GRAPHICS_API = GRAPHICS_API_NONE;
        return -1;
    }
    HwInitDefaultDrawState();
    ResetDrawState();
    HwFinishDeviceSetup();
    SelectDrawScreen(DRAW_SCREEN_FRONT);
    RecreateAllFontHandles();
    return 0;
}

void StopDirect3D11() {
    TerminateFontModule();
    D3D11TerminateGraphicsDevice();
    GRAPHICS_API = GRAPHICS_API_NONE;
    CurrentDrawState.Hardware = 0;
    ResetDrawState();
    SelectDrawScreen(DRAW_SCREEN_FRONT);
    InitFontModule();
}

class ModelD3D11Draw : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        SetUseHardwareRendering(0);
        ChangeWindowMode(1);
        SetScreenMode(W, H, 32, 60);
        InitEngine();
    }
    static void TearDownTestSuite() {
        EndEngine();
        SetUseHardwareRendering(1);
    }
    void SetUp() override {
        ASSERT_EQ(IsEngineInitialised(), 1);
        ASSERT_EQ(StartDirect3D11(), 0);
        CurrentDrawState.Hardware = 1;
        ASSERT_EQ(InitModelModule(), 0);
        SetCameraLookAtF({0, 0, -20}, {0, 0, 0}, {0, 1, 0});
        DeleteAllLightsExceptDefault();
        SetLightingEnable(1);
        ClearScreen(nullptr);
    }
    void TearDown() override {
        // The graphics end deletes the graphs; here the built-in model textures go by hand.
        DeleteHandle(GetBasicModelTexture(1));
        DeleteHandle(GetBasicModelTexture(0));
        TerminateModelModule();
        StopDirect3D11();
        EXPECT_EQ(D3D11GetLiveObjectTotal(), 0) << "objects left behind";
    }

    // Packs the meshes, draws one instance and leaves the picture on the screen.
    void Draw(const std::vector<MESH> &meshes, const MAT3X4_F &world, const std::vector<MAT3X4_F> &bones) {
        int base = MakeBase(meshes, static_cast<int>(bones.size()));
        MODEL model = MakeModel(base, meshes, world, bones);
        ASSERT_EQ(HwSetupModelBaseVertexBuffers(base, 1, nullptr), 0);
        ASSERT_EQ(DrawModelRecord(model.record), 0);
        FlushDrawBatches();
        DeleteHandle(model.handle);
        DeleteHandle(base);
    }
};

TEST_F(ModelD3D11Draw, RigidLitMeshMatchesTheLightingRules) {
    MESH mesh = Square(0, 0, 2, 0);
    mesh.diffuse = {0.8f, 0.6f, 0.4f, 1};
    mesh.ambient = {0.5f, 0.25f, 1, 1};
    MAT3X4_F world = RotateYMove(0.6f, 1, 0.5f, 0);
    Draw({mesh}, world, {});
    uint32_t want = LitColour(mesh.diffuse, mesh.ambient, Apply(world, mesh.vertices[0].normal, false));
    const float origin[3] = {0, 0, 0};
    uint32_t got = Pixel(Apply(world, origin, true));
    EXPECT_TRUE(Near(got, want, 2)) << std::hex << got << " want " << want;
    EXPECT_EQ(Pixel({-6, 0, 0}), 0u) << "outside the mesh stays clear";
}

// A hinge: the left square follows one bone, the right one a weighted blend of two turned bones.
void ExpectBentPose(const std::vector<MESH> &meshes, const std::vector<std::pair<MAT3X4_F, float>> &rightParts,
                    const MAT3X4_F &left, uint32_t (*pixel)(VEC3_D)) {
    MAT3X4_F right = Blend(rightParts);
    const float centreLeft[3] = {-2.5f, 0, 0}, centreRight[3] = {2.5f, 0, 0}, normal[3] = {0, 0, -1};
    uint32_t wantLeft = LitColour(meshes[0].diffuse, meshes[0].ambient, Apply(left, normal, false));
    uint32_t wantRight = LitColour(meshes[0].diffuse, meshes[0].ambient, Apply(right, normal, false));
    uint32_t gotLeft = pixel(Apply(left, centreLeft, true)), gotRight = pixel(Apply(right, centreRight, true));
    EXPECT_TRUE(Near(gotLeft, wantLeft, 3)) << std::hex << gotLeft << " want " << wantLeft;
    EXPECT_TRUE(Near(gotRight, wantRight, 3)) << std::hex << gotRight << " want " << wantRight;
    EXPECT_NE(wantLeft, wantRight) << "the pose must light the halves differently";
}

// Two squares in one skinned list: the first on bone slot a alone, the second split between slots
// b (weight 0.25) and c (0.75); slots go to the vertices' first or second index set.
MESH HingeMesh(int kind, int a, int b, int c) {
    MESH left = Square(-2.5f, 0, 2, 0, kind), right = Square(2.5f, 0, 2, 0, kind);
    MESH mesh = left;
    mesh.diffuse = {0.9f, 0.7f, 0.5f, 1};
    mesh.ambient = {0.2f, 0.2f, 0.2f, 1};
    for (VERTEX &v : mesh.vertices) {
        std::fill(std::begin(v.weights), std::end(v.weights), 0.0f);
        v.bones[a / 4 * 4] = a;
        v.weights[a / 4 * 4] = 1;
    }
    for (VERTEX v : right.vertices) {
        std::fill(std::begin(v.weights), std::end(v.weights), 0.0f);
        v.bones[0] = v.bones[4] = 0;
        v.bones[b / 4 * 4 + 1] = b;
        v.weights[b / 4 * 4 + 1] = 0.25f;
        v.bones[c / 4 * 4 + 2] = c;
        v.weights[c / 4 * 4 + 2] = 0.75f;
        mesh.vertices.push_back(v);
    }
    mesh.indices = {0, 1, 2, 2, 1, 3, 4, 5, 6, 6, 5, 7};
    return mesh;
}

TEST_F(ModelD3D11Draw, FourBoneSkinnedMeshInABentPose) {
    std::vector<MAT3X4_F> bones = {Identity(), RotateXMove(0.3f, 0, 0.5f, 0), RotateYMove(-0.9f, 0, 0, 1),
                                   RotateYMove(1.2f, 0.5f, 0, 0)};
    MESH mesh = HingeMesh(MODEL_LIST_SKIN4, 1, 2, 3);
    mesh.matrixCount = 4;
    Draw({mesh}, Identity(), bones);
    ExpectBentPose({mesh}, {{bones[2], 0.25f}, {bones[3], 0.75f}}, bones[1], Pixel);
}

TEST_F(ModelD3D11Draw, EightBoneSkinnedMeshTakesItsSecondIndexSet) {
    std::vector<MAT3X4_F> bones(8, Identity());
    bones[2] = RotateXMove(-0.4f, 0, -0.5f, 0);
    bones[5] = RotateYMove(0.8f, 0, 0, 1);
    bones[6] = RotateYMove(-0.5f, -0.5f, 0, 0);
    MESH mesh = HingeMesh(MODEL_LIST_SKIN8, 2, 5, 6);
    mesh.matrixCount = 8;
    Draw({mesh}, Identity(), bones);
    ExpectBentPose({mesh}, {{bones[5], 0.25f}, {bones[6], 0.75f}}, bones[2], Pixel);
}

TEST_F(ModelD3D11Draw, SemiTransparentMeshesBlendOverOpaqueOnesAndHideBehindThem) {
    SetLightingEnable(0);
    // Listed first, so only the sorting puts them after the opaque square.
    MESH front = Square(-2, 0, 2, -2), behind = Square(2, 0, 2, 2), opaque = Square(0, 0, 2, 0);
    front.diffuse = {0, 0, 1, 0.5f};
    behind.diffuse = {0, 1, 0, 0.5f};
    opaque.diffuse = {1, 0, 0, 1};
    Draw({front, behind, opaque}, Identity(), {});
    struct PROBE {
        VEC3_D at;
        uint32_t want;
    } probes[] = {
        {{-1, 0, 0}, 0x800080},  // half blue over red: the opaque square was drawn first
        {{1, 0, 0}, 0xFF0000},   // red hides the green square behind it
        {{3, 0, 2}, 0x008000},  // half green over the clear screen
        {{-3, 0, -2}, 0x000080},
    };
    for (const PROBE &p : probes) {
        uint32_t got = Pixel(p.at);
        EXPECT_TRUE(Near(got, p.want, 2)) << "at " << p.at.x << ": " << std::hex << got << " want " << p.want;
    }
}

TEST_F(ModelD3D11Draw, ToonOutlineSurroundsTheMesh) {
    SetLightingEnable(0);
    MESH mesh = Square(0, 0, 2, 0);
    mesh.type = 1;
    mesh.diffuse = {0, 1, 0, 1};
    mesh.outlineWidth = 2;
    mesh.outlineColor = {1, 0, 1, 1};
    // Normals leaning out and away from the camera: the pushed-out shell lies around and behind.
    for (VERTEX &v : mesh.vertices) {
        v.normal[0] = v.position[0] > 0 ? 1.0f : -1.0f;
        v.normal[1] = v.position[1] > 0 ? 1.0f : -1.0f;
        v.normal[2] = 0.5f;
    }
    mesh.outlineIndices = {0, 1, 2, 2, 1, 3};
    Draw({mesh}, Identity(), {});
    EXPECT_TRUE(Near(Pixel({0, 0, 0}), 0x00FF00, 1)) << std::hex << Pixel({0, 0, 0});
    // Half way between the square's corner and the pushed-out corner.
    double push = 2.0 / 1.5;
    VEC3_D ring = Mid({2, 2, 0}, {2 + push, 2 + push, 0.5 * push});
    EXPECT_TRUE(Near(Pixel(ring), 0xFF00FF, 1)) << std::hex << Pixel(ring);
    EXPECT_EQ(Pixel({5, 5, 0}), 0u);
}

TEST_F(ModelD3D11Draw, ANewDeviceDrawsWithTheSameLightsAndFactorColour) {
    MESH mesh = Square(0, 0, 2, 0);
    mesh.diffuse = {0.3f, 0.9f, 0.6f, 1};
    mesh.ambient = {1, 1, 1, 1};
    Draw({mesh}, Identity(), {});
    uint32_t before = Pixel({0, 0, 0});
    EXPECT_NE(before, 0u);
    TearDown();
    SetUp();
    Draw({mesh}, Identity(), {});
    EXPECT_EQ(Pixel({0, 0, 0}), before);
}

TEST_F(ModelD3D11Draw, EveryPackagedVariantBecomesADeviceObject) {
    ASSERT_EQ(D3D11LoadModelShaderPackage(), 1);
    for (int bump = 0; bump < 2; bump++)
        for (int skin = 0; skin < 3; skin++) {
            EXPECT_EQ(Graphics_D3D11_InputLayout_Model_Create(bump, skin), 0) << bump << skin;
            for (int outline = 0; outline < 2; outline++)
                for (int fog = 0; fog < 4; fog++)
                    for (int lights = -1; lights <= 6; lights++)
                        for (int variant = 0; variant < 2; variant++)
                            EXPECT_EQ(D3D11SetupModelShaders(skin, bump, fog, lights, variant, outline), 1)
                                << skin << bump << fog << lights << variant << outline;
        }
}

}  // namespace
