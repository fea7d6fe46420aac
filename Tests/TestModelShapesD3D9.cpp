// Shape animation of models on Direct3D 9, through the model shaders (from the instance's dynamic
// vertex buffer) and through the fixed-function path (from the shared vertex copy): the read-back
// screen matches a CPU copy of the rules.
#include "RvGraphics.h"
#include "RvGraphicsD3D9Internal.h"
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

// Run once with the device's shaders and once as on a device without them.
class ModelShapesD3D9 : public ModelD3D9Scene, public ::testing::WithParamInterface<bool> {
protected:
    void SetUp() override {
        ModelD3D9Scene::SetUp();
        ASSERT_EQ(shaders, 1) << "the device runs shaders";
        CurrentDrawState.ShadersAvailable = GetParam() ? 1 : 0;
    }
    void TearDown() override {
        if (model.handle > 0) DeleteHandle(model.handle);
        if (base > 0) DeleteHandle(base);
        ModelD3D9Scene::TearDown();
    }

    void Make(const MESH &mesh, const std::vector<MAT3X4_F> &bones) {
        base = MakeBase({mesh}, static_cast<int>(bones.size()));
        model = MakeModel(base, {mesh}, world, bones);
        AddShapes(base, model.record, StretchAndTilt());
    }
    void DrawOnce() {
        ClearScreen(nullptr);
        ASSERT_EQ(DrawModelRecord(model.record), 0);
        // The shader path leaves the model shaders on the device, the fixed-function path none.
        EXPECT_EQ(D3D9State.VertexShader != nullptr, GetParam());
        FlushDrawBatches();
    }

    int base = -1;
    MODEL model = {-1, nullptr};
    MAT3X4_F world = RotateYMove(0.3f, 0.5f, 0.5f, 0);
};

TEST_P(ModelShapesD3D9, TwoShapesWithAnAttachmentFollowTheCpuReference) {
    MESH mesh = ShapeSquare();
    Make(mesh, {});
    AttachShapeWeights(model.record, 0.5f, {0, 1});
    ASSERT_EQ(HwSetupModelBaseVertexBuffers(base, 1, nullptr), 0);
    EXPECT_NE(model.record->listInstances[0].vertexBuffer, nullptr) << "a rigid list gets a dynamic buffer";
    for (float weight : {0.0f, 0.5f, 1.0f}) {
        SetShapeWeights(model.record, {weight, 0});
        DrawOnce();
        ExpectStretchedAndTilted(mesh, world, weight, 0.5f, D3D9Lit, "own weights and attachment");
    }
}

TEST_P(ModelShapesD3D9, ShapesOffDrawsTheSourceVertices) {
    MESH mesh = ShapeSquare();
    Make(mesh, {});
    ASSERT_EQ(HwSetupModelBaseVertexBuffers(base, 1, nullptr), 0);
    SetShapeWeights(model.record, {1, 1});
    DrawOnce();
    ExpectStretchedAndTilted(mesh, world, 1, 1, D3D9Lit, "shapes on");
    model.record->shapesOff = 1;
    SetShapeWeights(model.record, {1, 1});
    DrawOnce();
    ExpectStretchedAndTilted(mesh, world, 0, 0, D3D9Lit, "shapes off");
}

TEST_P(ModelShapesD3D9, SkinnedListTakesTheDeformedVertices) {
    std::vector<MAT3X4_F> bones = {RotateXMove(0.3f, 0, 0.5f, 0)};
    MESH mesh = ShapeSquare(MODEL_LIST_SKIN4);
    world = Identity();
    Make(mesh, bones);
    ASSERT_EQ(HwSetupModelBaseVertexBuffers(base, 1, nullptr), 0);
    SetShapeWeights(model.record, {0.5f, 1});
    DrawOnce();
    ExpectStretchedAndTilted(mesh, bones[0], 0.5f, 1, D3D9Lit, "four-bone");
}

// An instance's own buffer for a rigid list needs hardware drawing on the device, for a skinned
// list the shaders; with neither the set-up returns at once and asks for no refresh.
TEST_P(ModelShapesD3D9, InstanceBuffersNeedTheDrawingDeviceOrTheShaders) {
    for (int kind : {MODEL_LIST_RIGID, MODEL_LIST_SKIN4}) {
        SCOPED_TRACE(kind == MODEL_LIST_RIGID ? "rigid" : "four-bone");
        bool rigid = kind == MODEL_LIST_RIGID;
        std::vector<MAT3X4_F> bones;
        if (!rigid) bones.push_back(Identity());
        Make(ShapeSquare(kind), bones);
        ASSERT_EQ(HwSetupModelBaseVertexBuffers(base, 1, nullptr), 0);
        EXPECT_EQ(model.record->listInstances[0].vertexBuffer != nullptr, rigid || GetParam());

        ASSERT_EQ(HwReleaseModelVertexBuffers(model.handle), 0);
        model.record->shapeRefresh = 0;
        CurrentDrawState.Hardware = 0;
        EXPECT_EQ(HwSetupModelVertexBuffers(model.handle, nullptr), 0);
        CurrentDrawState.Hardware = 1;
        bool made = !rigid && GetParam();
        EXPECT_EQ(model.record->listInstances[0].vertexBuffer != nullptr, made) << "without hardware drawing";
        EXPECT_EQ(model.record->shapeRefresh != 0, made);

        DeleteHandle(model.handle);
        DeleteHandle(base);
        model = {-1, nullptr};
        base = -1;
    }
}

INSTANTIATE_TEST_SUITE_P(Paths, ModelShapesD3D9, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool> &info) { return info.param ? "Shaders" : "FixedFunction"; });

}  // namespace
