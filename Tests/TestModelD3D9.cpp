// 3D models on a real Direct3D 9 device: the vertex blocks become device buffers, and triangle
// lists drawn through the fixed-function pipeline (skinned on the processor) match a CPU copy of
// the lighting and skinning rules.
#include "RvGraphics.h"
#include "RvGraphicsD3D9Internal.h"
#include "RvMask.h"
#include "RvModel.h"
#include "ModelD3D9Fixture.h"
#include "ModelScene.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <vector>

// RUVIO_TEST_NEEDS_WINDOW
// RUVIO_TEST_DRAWS_ON_DEVICE

using namespace Ruvio;
using namespace RuvioTest;
using namespace ModelScene;

namespace {

const int W = MODEL_D3D9_SCREEN_W, H = MODEL_D3D9_SCREEN_H;

class ModelD3D9 : public ModelD3D9Scene {
protected:
    // As on a device without shaders: the shader path has tests of its own.
    void SetUp() override {
        ModelD3D9Scene::SetUp();
        UseShaders(false);
    }
};

TEST_F(ModelD3D9, RigidListsGetDeviceBuffersAndSkinnedOnesOnlyWithShaders) {
    std::vector<MESH> meshes = {Square(0, 0, 2, 0), Square(0, 0, 2, 0, MODEL_LIST_SKIN4)};
    int base = MakeBase(meshes, 1);
    ASSERT_EQ(HwSetupModelBaseVertexBuffers(base, 1, nullptr), 0);
    MODEL_BASE_RECORD *record = GetModelBaseRecord(base);
    MODEL_VERTEX_BUFFER_BLOCK *rigid = record->triangleLists[0].block;
    ASSERT_NE(rigid, nullptr);
    EXPECT_NE(rigid->vertexBuffer, nullptr);
    EXPECT_NE(rigid->indexBuffer, nullptr);
    EXPECT_EQ(rigid->fvf, 0xD2u | 0x100u | 0x20000u);  // one four-component coordinate set
    EXPECT_EQ(rigid->vertexData, nullptr);  // the system copy is gone after the upload
    EXPECT_EQ(record->triangleLists[1].block, nullptr) << "skinned vertex layouts need shaders";
    EXPECT_EQ(HwReleaseModelBaseVertexBuffers(base), 0);
    EXPECT_EQ(record->triangleLists[0].block, nullptr);
    DeleteHandle(base);
}

// Without hardware drawing on a Direct3D 9 device the set-up returns at once, before it even looks
// at the handle.
TEST_F(ModelD3D9, SetUpWithoutTheDrawingDeviceReturnsAtOnce) {
    std::vector<MESH> meshes = {Square(0, 0, 2, 0)};
    int base = MakeBase(meshes, 1);
    IDirect3DDevice9 *device = D3D9Api.Device;
    struct CASE {
        const char *what;
        int hardware;
        IDirect3DDevice9 *device;
    } cases[] = {{"no device", 1, nullptr}, {"no hardware drawing", 0, device}};
    for (const CASE &c : cases) {
        SCOPED_TRACE(c.what);
        CurrentDrawState.Hardware = c.hardware;
        D3D9Api.Device = c.device;
        EXPECT_EQ(HwSetupModelBaseVertexBuffers(base, 1, nullptr), 0);
        EXPECT_EQ(HwSetupModelBaseVertexBuffers(-1, 1, nullptr), 0);
        CurrentDrawState.Hardware = 1;
        D3D9Api.Device = device;
        EXPECT_EQ(GetModelBaseRecord(base)->buffersSetUp, 0);
        EXPECT_EQ(GetModelBaseRecord(base)->triangleLists[0].block, nullptr);
    }
    EXPECT_EQ(HwSetupModelBaseVertexBuffers(-1, 1, nullptr), -1) << "with the device the handle is checked";
    DeleteHandle(base);
}

// A loader thread's set-up has the main thread create, lock and unlock the buffers; what it wrote
// is what the model shaders then draw.
struct LOADER_SETUP {
    int base;
    volatile LONG done;
    int result;
};
LOADER_SETUP LoaderSetup;

void SetUpOnLoader(ASYNC_LOAD_JOB *) {
    int token = 1;
    LoaderSetup.result = HwSetupModelBaseVertexBuffers(LoaderSetup.base, 1, &token);
    InterlockedExchange(&LoaderSetup.done, 1);
}

TEST_F(ModelD3D9, SetUpFromALoaderThreadFillsTheBuffersOnTheMainThread) {
    MESH mesh = Square(0, 0, 2, 0);
    mesh.diffuse = {0.8f, 0.6f, 0.4f, 1};
    mesh.ambient = {0.5f, 0.25f, 1, 1};
    UseShaders(true);
    deviceBuffers = false;  // set up here, before the draw
    Draw({mesh}, Identity(), {}, [](int base, MODEL_RECORD *) {
        LoaderSetup = {base, 0, -2};
        ASYNC_LOAD_JOB *job = AllocAsyncLoadJob(0);
        ASSERT_NE(job, nullptr);
        job->Process = SetUpOnLoader;
        ASSERT_EQ(QueueAsyncLoadJob(job), 0);
        DWORD start = GetTickCount();
        while (!LoaderSetup.done && GetTickCount() - start < 10000) {
            ProcessMainThreadCalls();
            Sleep(1);
        }
        ASSERT_EQ(LoaderSetup.done, 1);
        EXPECT_EQ(LoaderSetup.result, 0);
        MODEL_VERTEX_BUFFER_BLOCK *block = GetModelBaseRecord(base)->triangleLists[0].block;
        ASSERT_NE(block, nullptr);
        EXPECT_NE(block->vertexBuffer, nullptr);
        EXPECT_NE(block->indexBuffer, nullptr);
    });
    deviceBuffers = true;
    EXPECT_TRUE(modelShader) << "drawn from the device buffers";
    uint32_t want = D3D9Lit(mesh.diffuse, mesh.ambient, {0, 0, -1});
    EXPECT_TRUE(Near(Pixel({0, 0, 0}), want, 2)) << std::hex << Pixel({0, 0, 0}) << " want " << want;
}

// The instances of a base get their own buffers, and give them back, in slot order, whatever order
// they were linked to the base in.
std::vector<MODEL_RECORD *> instanceOrder;
MODEL_RENDERER realRenderer;

int RecordCreate(const MODEL_BASE_TRIANGLE_LIST *list, MODEL_LIST_INSTANCE *instance, void *asyncData) {
    instanceOrder.push_back(instance->mesh->frame->model);
    return realRenderer.createInstanceBuffer(list, instance, asyncData);
}

void RecordRelease(MODEL_LIST_INSTANCE *instance) {
    instanceOrder.push_back(instance->mesh->frame->model);
    realRenderer.releaseInstanceBuffer(instance);
}

TEST_F(ModelD3D9, InstancesAreVisitedInSlotOrder) {
    std::vector<MESH> meshes = {ShapeSquare()};
    int base = MakeBase(meshes, 0);
    MODEL first = MakeModel(base, meshes, Identity(), {}), second = MakeModel(base, meshes, Identity(), {});
    AddShapes(base, first.record, StretchAndTilt());
    ASSERT_LT(first.handle & HANDLE_INDEX_MASK, second.handle & HANDLE_INDEX_MASK);
    // Linked the other way round.
    MODEL_BASE_RECORD *record = GetModelBaseRecord(base);
    record->firstModel = second.record, record->lastModel = first.record;
    second.record->prev = first.record->next = nullptr;
    second.record->next = first.record, first.record->prev = second.record;
    realRenderer = ModelRenderers[GRAPHICS_API_D3D9];
    ModelRenderers[GRAPHICS_API_D3D9].createInstanceBuffer = RecordCreate;
    ModelRenderers[GRAPHICS_API_D3D9].releaseInstanceBuffer = RecordRelease;
    instanceOrder.clear();
    EXPECT_EQ(HwSetupModelBaseVertexBuffers(base, 1, nullptr), 0);
    EXPECT_EQ(instanceOrder, (std::vector<MODEL_RECORD *>{first.record, second.record})) << "set-up";
    instanceOrder.clear();
    EXPECT_EQ(HwReleaseModelBaseVertexBuffers(base), 0);
    EXPECT_EQ(instanceOrder, (std::vector<MODEL_RECORD *>{first.record, second.record})) << "release";
    ModelRenderers[GRAPHICS_API_D3D9] = realRenderer;
    DeleteHandle(first.handle);
    DeleteHandle(second.handle);
    DeleteHandle(base);
}

TEST_F(ModelD3D9, RigidLitMeshThroughTheFixedFunctionPipeline) {
    MESH mesh = Square(0, 0, 2, 0);
    mesh.diffuse = {0.8f, 0.6f, 0.4f, 1};
    mesh.ambient = {0.5f, 0.25f, 1, 1};
    MAT3X4_F world = RotateYMove(0.6f, 1, 0.5f, 0);
    Draw({mesh}, world, {});
    uint32_t want = D3D9Lit(mesh.diffuse, mesh.ambient, Apply(world, mesh.vertices[0].normal, false));
    const float origin[3] = {0, 0, 0};
    uint32_t got = Pixel(Apply(world, origin, true));
    EXPECT_TRUE(Near(got, want, 2)) << std::hex << got << " want " << want;
    EXPECT_EQ(Pixel({-6, 0, 0}), 0u) << "outside the mesh stays clear";
}

TEST_F(ModelD3D9, FourBoneSkinnedOnTheProcessorInABentPose) {
    std::vector<MAT3X4_F> bones = {Identity(), RotateXMove(0.3f, 0, 0.5f, 0), RotateYMove(-0.9f, 0, 0, 1),
                                   RotateYMove(1.2f, 0.5f, 0, 0)};
    MESH mesh = HingeMesh(MODEL_LIST_SKIN4, 1, 2, 3);
    mesh.matrixCount = 4;
    Draw({mesh}, Identity(), bones);
    ExpectBentPose({mesh}, {{bones[2], 0.25f}, {bones[3], 0.75f}}, bones[1], D3D9Lit);
}

TEST_F(ModelD3D9, EightBoneSkinnedOnTheProcessorTakesItsSecondIndexSet) {
    std::vector<MAT3X4_F> bones(8, Identity());
    bones[2] = RotateXMove(-0.4f, 0, -0.5f, 0);
    bones[5] = RotateYMove(0.8f, 0, 0, 1);
    bones[6] = RotateYMove(-0.5f, -0.5f, 0, 0);
    MESH mesh = HingeMesh(MODEL_LIST_SKIN8, 2, 5, 6);
    mesh.matrixCount = 8;
    Draw({mesh}, Identity(), bones);
    ExpectBentPose({mesh}, {{bones[5], 0.25f}, {bones[6], 0.75f}}, bones[2], D3D9Lit);
}

TEST_F(ModelD3D9, FreeBoneListIsSkinnedOnTheProcessor) {
    std::vector<MAT3X4_F> bones = {RotateYMove(0.7f, 0.5f, 0, 0), RotateXMove(-0.8f, 0, 1, 0)};
    MESH mesh = FreeBoneSquare();
    Draw({mesh}, Identity(), bones);
    ExpectFreeBoneBlend(mesh, bones, D3D9Lit);
}

TEST_F(ModelD3D9, SemiTransparentMeshesBlendOverOpaqueOnesAndHideBehindThem) {
    // Listed first, so only the sorting puts them after the opaque square.
    MESH front = Square(-2, 0, 2, -2), behind = Square(2, 0, 2, 2), opaque = Square(0, 0, 2, 0);
    front.diffuse = {0, 0, 1, 0.5f};
    behind.diffuse = {0, 1, 0, 0.5f};
    opaque.diffuse = {1, 0, 0, 1};
    Draw({front, behind, opaque}, Identity(), {});
    VEC3_D normal = {0, 0, -1};
    auto lit = [&normal](const MESH &m) { return D3D9Lit(m.diffuse, m.ambient, normal); };
    auto half = [](uint32_t a, uint32_t b) {
        uint32_t out = 0;
        for (int shift = 16; shift >= 0; shift -= 8) out = out << 8 | (((a >> shift) & 0xFF) + ((b >> shift) & 0xFF)) / 2;
        return out;
    };
    struct PROBE {
        VEC3_D at;
        uint32_t want;
    } probes[] = {
        {{-1, 0, 0}, half(lit(front), lit(opaque))},  // the opaque square was drawn first
        {{1, 0, 0}, lit(opaque)},                     // and hides the one behind it
        {{3, 0, 2}, half(lit(behind), 0)},
        {{-3, 0, -2}, half(lit(front), 0)},
    };
    for (const PROBE &p : probes) {
        uint32_t got = Pixel(p.at);
        EXPECT_TRUE(Near(got, p.want, 2)) << "at " << p.at.x << ": " << std::hex << got << " want " << p.want;
    }
}

// A model drawn while a mask screen is in use shows only where the mask lets drawing through (the
// left half here), through the fixed-function pipeline and through the model shaders alike.
TEST_F(ModelD3D9, MaskedModelShowsOnlyWhereTheMaskIsOpen) {
    std::vector<uint8_t> bytes(W * H, 255);
    for (int y = 0; y < H; y++)
        for (int x = 0; x < W / 2; x++) bytes[y * W + x] = 0;
    const RECT all = {0, 0, W, H};
    MESH mesh = Square(0, 0, 4, 0);
    mesh.diffuse = {0.9f, 0.6f, 0.3f, 1};
    uint32_t want = D3D9Lit(mesh.diffuse, mesh.ambient, {0, 0, -1});
    for (int withShaders = 0; withShaders < 2; withShaders++) {
        SCOPED_TRACE(withShaders ? "model shaders" : "fixed function");
        UseShaders(withShaders);
        ASSERT_EQ(SetUpMaskScreen(1, W, H), 0);
        ASSERT_EQ(WriteMaskScreenBytes(&all, bytes.data(), W), 0);
        ASSERT_EQ(SetMaskUse(1), 0);
        ClearScreen(nullptr);
        Draw({mesh}, Identity(), {});
        ASSERT_EQ(SetMaskUse(0), 0);  // closes the masked draw the model opened
        EXPECT_TRUE(Near(Pixel({-1, 0, 0}), want, 2)) << std::hex << Pixel({-1, 0, 0}) << " want " << want;
        EXPECT_EQ(Pixel({1, 0, 0}), 0u) << "behind the closed half of the mask";
        ASSERT_EQ(DestroyMaskScreen(), 0);
        ClearScreen(nullptr);
        Draw({mesh}, Identity(), {});
        EXPECT_TRUE(Near(Pixel({1, 0, 0}), want, 2)) << "without the mask the whole square shows";
    }
}

}  // namespace
