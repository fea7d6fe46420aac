/*
 * Draws model scenes on Direct3D 9 with or without shaders by steering one global flag,
 * ShadersAvailable. SetUp remembers the device's own value, UseShaders clears or restores it, and
 * TearDown puts it back. Draw also records how the backend drew, so a test can tell which path was
 * taken.
 */
#include "ModelD3D9Fixture.h"

#include "EngineTestSupport.h"

#include "RvGraphics.h"
#include "RvGraphicsApiChoice.h"
#include "RvGraphicsD3D9Internal.h"
#include "RvSystemWin.h"
#include "RvWindow.h"

namespace RuvioTest {

using namespace Ruvio;
using namespace ModelScene;

void ModelD3D9Scene::SetUpTestSuite() { StartEngineOnDevice(1, MODEL_D3D9_SCREEN_W, MODEL_D3D9_SCREEN_H); }

void ModelD3D9Scene::TearDownTestSuite() { EndEngineOnDevice(); }

void ModelD3D9Scene::SetUp() {
    ASSERT_EQ(GRAPHICS_API, GRAPHICS_API_D3D9);
    shaders = CurrentDrawState.ShadersAvailable;
    SetCameraLookAtF({0, 0, -20}, {0, 0, 0}, {0, 1, 0});
    DeleteAllLightsExceptDefault();
    SetLightingEnable(1);
    ClearScreen(nullptr);
}

void ModelD3D9Scene::TearDown() { CurrentDrawState.ShadersAvailable = shaders; }

void ModelD3D9Scene::UseShaders(bool on) {
    // Turning shaders on restores the remembered value, so a device without them stays without
    // them.
    CurrentDrawState.ShadersAvailable = on ? shaders : 0;
    if (on) D3D9ResendShaderConstants();
    SetCameraLookAtF({0, 0, -20}, {0, 0, 0}, {0, 1, 0});
}

void ModelD3D9Scene::Draw(const std::vector<MESH> &meshes, const MAT3X4_F &world, const std::vector<MAT3X4_F> &bones,
                          const PREPARE &prepare) {
    int base = MakeBase(meshes, static_cast<int>(bones.size()));
    MODEL model = MakeModel(base, meshes, world, bones);
    if (prepare) prepare(base, model.record);
    // With deviceBuffers false this step is skipped and the model is drawn without vertex buffers
    // made for it here.
    if (deviceBuffers) {
        ASSERT_EQ(HwSetupModelBaseVertexBuffers(base, 1, nullptr), 0);
    }
    // The counter runs on across draws, so the difference is taken: 12 before and 15 after gives
    // 3.
    int drawsBefore = D3D9Calls.DrawPrimitive;
    ASSERT_EQ(DrawModelRecord(model.record), 0);
    draws = D3D9Calls.DrawPrimitive - drawsBefore;
    // Read before the flush and the deletions, which could change what is set on the device.
    modelShader = D3D9State.VertexShader != nullptr && D3D9State.VertexDeclaration != nullptr;
    FlushDrawBatches();
    DeleteHandle(model.handle);
    DeleteHandle(base);
}

uint32_t D3D9Lit(const COLOR4_F &diffuse, const COLOR4_F &ambient, VEC3_D normal) {
    std::vector<REFERENCE_LIGHT> lights;
    // Slots that are off are skipped, so gaps between enabled lights do no harm.
    for (int i = 0; i <= D3D9State.HighestLight && i < 256; i++) {
        if (!D3D9State.LightEnable[i]) continue;
        const D3DLIGHT9 &light = D3D9State.Lights[i];
        EXPECT_EQ(light.Type, D3DLIGHT_DIRECTIONAL) << "the reference knows directional lights only";
        lights.push_back({{light.Diffuse.r, light.Diffuse.g, light.Diffuse.b, light.Diffuse.a},
                          {light.Ambient.r, light.Ambient.g, light.Ambient.b, light.Ambient.a},
                          {light.Direction.x, light.Direction.y, light.Direction.z}});
    }
    const float *g = D3D9State.Ambient;
    return LitColour(diffuse, ambient, normal, {g[0], g[1], g[2], g[3]}, lights);
}

}  // namespace RuvioTest
