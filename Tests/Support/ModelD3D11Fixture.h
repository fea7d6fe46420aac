// What the Direct3D 11 model tests share: the engine started on the software path, a fixture that
// brings Direct3D 11 and the model module up for each test and draws small model scenes, the
// lighting rules under the backend's lights, shadow-map passes, and read-back of device resources.
#pragma once

#include "../ModelScene.h"
#include "RvGraphics.h"
#include "RvGraphicsD3D11Internal.h"
#include "RvModel.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <vector>

namespace RuvioTest {

// The window the model scenes are drawn in.
const int MODEL_SCREEN_W = 160, MODEL_SCREEN_H = 120;

// The engine starts on the software path once for the suite; each test brings Direct3D 11 up itself.
class SoftwarePathEngineTest : public ::testing::Test {
protected:
    static void SetUpTestSuite();
    static void TearDownTestSuite();
};

// One Direct3D 11 device for the suite, which must leave no device object behind when it ends.
// For each test the model module up, the camera 20 units before the origin, the default light alone
// and lighting on, the screen cleared. Afterwards the handles the test listed, the built-in model
// textures and the module go, and what the tests change of the device's state goes back.
class ModelD3D11Scene : public SoftwarePathEngineTest {
protected:
    static void SetUpTestSuite();
    static void TearDownTestSuite();
    void SetUp() override;
    void TearDown() override;

    // Ends the shared device and starts a new one, for the tests of what a new device does.
    void RestartDevice();

    using FINISH = std::function<void(Ruvio::MODEL_BASE_RECORD *, Ruvio::MODEL_RECORD *)>;

    // Packs the meshes, draws one instance (the test may finish its records first) and leaves the
    // picture on the screen.
    void Draw(const std::vector<ModelScene::MESH> &meshes, const Ruvio::MAT3X4_F &world,
              const std::vector<Ruvio::MAT3X4_F> &bones, const FINISH &finish = nullptr);

    std::vector<int> handles;  // deleted after the test

private:
    static bool DeviceStarted;
    // What a test may change of the shared device's state, as the test found it.
    struct SAVED_STATE {
        int aboveLevel9 = 1;
        int drawMode = 0;
        int addressU[16] = {}, addressV[16] = {};
        Ruvio::MAT4_D world = {}, projection = {};
    } saved;
};

// The backend's enabled lights as the reference lighting takes them (directional lights only).
std::vector<ModelScene::REFERENCE_LIGHT> D3D11ReferenceLights();

// The lighting rules under the backend's lights.
uint32_t D3D11Lit(const Ruvio::COLOR4_F &diffuse, const Ruvio::COLOR4_F &ambient, Ruvio::VEC3_D normal);

// ---------------------------------------------------------------- shadow maps and clip space

// Camera and projection both the identity, so that positions are clip coordinates.
void UseIdentityCamera();

// A map of the screen's size whose light sees clip space shrunk by `across` in x and y; null
// (with the handle made) when its textures cannot be made.
Ruvio::SHADOW_MAP_RECORD *MakeShadowMap(int *handle, double across = 1);

// Makes the map the draw target, cleared to the farthest depth, for the shadow-map pass, seen
// through the identity camera.
void BeginShadowPass(Ruvio::SHADOW_MAP_RECORD *map);

// Back to the front screen, which brings its own projection back.
void EndShadowPass();

// The map shadows the first lights of what is drawn next.
void ReceiveShadowsFrom(int handle);

// ---------------------------------------------------------------- read-back

// A device buffer's bytes; empty when it cannot be read.
std::vector<unsigned char> ReadD3D11Buffer(ID3D11Buffer *buffer);

// The texels of a one-channel float texture, row by row; empty when it cannot be read.
std::vector<float> ReadD3D11FloatTexture(ID3D11Texture2D *texture);

}  // namespace RuvioTest
