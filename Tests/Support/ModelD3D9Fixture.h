// What the Direct3D 9 model tests share: the engine started on Direct3D 9 once for the suite; each
// test with the camera 20 units before the origin, the default light alone, lighting on and the
// screen cleared; the device's shaders switched off (as on a device without them) and back; small
// model scenes drawn; and the lighting rules under the device's lights.
#pragma once

#include "../ModelScene.h"
#include "RvModel.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <vector>

namespace RuvioTest {

// The window the model scenes are drawn in.
const int MODEL_D3D9_SCREEN_W = 160, MODEL_D3D9_SCREEN_H = 120;

class ModelD3D9Scene : public ::testing::Test {
protected:
    static void SetUpTestSuite();
    static void TearDownTestSuite();
    void SetUp() override;
    void TearDown() override;  // the device's shaders back as it has them

    // The device's shaders on (as the device has them) or off; constants stored while they were
    // off reach the device when they come back, the view among them.
    void UseShaders(bool on);

    using PREPARE = std::function<void(int base, Ruvio::MODEL_RECORD *model)>;

    // Packs the meshes, draws one instance (the test may prepare its records first) and leaves the
    // picture on the screen; draws and modelShader tell how it was drawn.
    void Draw(const std::vector<ModelScene::MESH> &meshes, const Ruvio::MAT3X4_F &world,
              const std::vector<Ruvio::MAT3X4_F> &bones, const PREPARE &prepare = nullptr);

    int shaders = 0;            // whether the device runs shaders
    int draws = 0;              // device draw calls of the last Draw
    bool modelShader = false;   // the last Draw left a model vertex shader and declaration on the device
    bool deviceBuffers = true;  // without them the lists go through the fixed-function path
};

// The lighting rules under the device's lights (directional lights only).
uint32_t D3D9Lit(const Ruvio::COLOR4_F &diffuse, const Ruvio::COLOR4_F &ambient, Ruvio::VEC3_D normal);

}  // namespace RuvioTest
