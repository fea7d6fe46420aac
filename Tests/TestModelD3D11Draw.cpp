// 3D models drawn by the Direct3D 11 model renderer with the built-in model shaders: small scenes
// read back from the screen and compared with a CPU copy of the lighting, skinning and blending
// rules.
#include "D3D11TestDevice.h"
#include "RvFont.h"
#include "RvGraphics.h"
#include "RvGraphicsD3D11Internal.h"
#include "RvMemory.h"
#include "RvModel.h"
#include "RvSystemWin.h"
#include "RvWindow.h"
#include "ModelScene.h"
#include "TestSupport.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

// RUVIO_TEST_NEEDS_WINDOW

using namespace Ruvio;
using RuvioTest::StartDirect3D11;
using RuvioTest::StopDirect3D11;
using namespace ModelScene;

namespace {

const int W = 160, H = 120;

// The lighting rules under the backend's lights.
uint32_t D3D11Lit(const COLOR4_F &diffuse, const COLOR4_F &ambient, VEC3_D normal) {
    std::vector<REFERENCE_LIGHT> lights;
    for (int i = 0; i < 6 && D3D11State.LightEnabled[i]; i++) {
        const LIGHT_PARAMS &light = D3D11State.Lights[i];
        EXPECT_EQ(light.Type, 3) << "the reference knows directional lights only";
        lights.push_back({light.Diffuse, light.Ambient, light.Direction});
    }
    return LitColour(diffuse, ambient, normal, D3D11State.GlobalAmbient, lights);
}

// ---------------------------------------------------------------- the fixture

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
        DeleteHandle(GetBuiltInModelTexture(-1));
        DeleteHandle(GetBuiltInModelTexture(-2));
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
    uint32_t want = D3D11Lit(mesh.diffuse, mesh.ambient, Apply(world, mesh.vertices[0].normal, false));
    const float origin[3] = {0, 0, 0};
    uint32_t got = Pixel(Apply(world, origin, true));
    EXPECT_TRUE(Near(got, want, 2)) << std::hex << got << " want " << want;
    EXPECT_EQ(Pixel({-6, 0, 0}), 0u) << "outside the mesh stays clear";
}

TEST_F(ModelD3D11Draw, FourBoneSkinnedMeshInABentPose) {
    std::vector<MAT3X4_F> bones = {Identity(), RotateXMove(0.3f, 0, 0.5f, 0), RotateYMove(-0.9f, 0, 0, 1),
                                   RotateYMove(1.2f, 0.5f, 0, 0)};
    MESH mesh = HingeMesh(MODEL_LIST_SKIN4, 1, 2, 3);
    mesh.matrixCount = 4;
    Draw({mesh}, Identity(), bones);
    ExpectBentPose({mesh}, {{bones[2], 0.25f}, {bones[3], 0.75f}}, bones[1], D3D11Lit);
}

TEST_F(ModelD3D11Draw, EightBoneSkinnedMeshTakesItsSecondIndexSet) {
    std::vector<MAT3X4_F> bones(8, Identity());
    bones[2] = RotateXMove(-0.4f, 0, -0.5f, 0);
    bones[5] = RotateYMove(0.8f, 0, 0, 1);
    bones[6] = RotateYMove(-0.5f, -0.5f, 0, 0);
    MESH mesh = HingeMesh(MODEL_LIST_SKIN8, 2, 5, 6);
    mesh.matrixCount = 8;
    Draw({mesh}, Identity(), bones);
    ExpectBentPose({mesh}, {{bones[5], 0.25f}, {bones[6], 0.75f}}, bones[2], D3D11Lit);
}

TEST_F(ModelD3D11Draw, FreeBoneListIsSkinnedOnTheProcessor) {
    std::vector<MAT3X4_F> bones = {RotateYMove(0.7f, 0.5f, 0, 0), RotateXMove(-0.8f, 0, 1, 0)};
    MESH mesh = FreeBoneSquare();
    Draw({mesh}, Identity(), bones);
    ExpectFreeBoneBlend(mesh, bones, D3D11Lit);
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
