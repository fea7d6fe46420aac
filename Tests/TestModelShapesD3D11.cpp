// Shape animation of models on Direct3D 11: weighted shape offsets (the instance's own weights and
// those of its attachments) move and tilt the vertices an instance draws, read back from the screen
// and compared with a CPU copy of the rules; bad shape records are refused when the buffers are
// set up.
#include "ModelD3D11Fixture.h"
#include "RvGraphics.h"
#include "RvGraphicsD3D11Internal.h"
#include "RvMemory.h"
#include "RvModel.h"
#include "ModelScene.h"
#include "TestSupport.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <climits>
#include <functional>
#include <string>
#include <vector>

// RUVIO_TEST_NEEDS_WINDOW
// RUVIO_TEST_DRAWS_ON_DEVICE

using namespace Ruvio;
using namespace RuvioTest;
using namespace ModelScene;

namespace {

// Reads the log file's bytes as wide characters. The size is halved because wchar_t is two bytes
// on Windows, so an odd last byte is dropped.
std::wstring LogText() {
    std::vector<unsigned char> log = RuvioTest::ReadWholeFile(RuvioTest::TestDir() + L"\\Log.txt");
    return std::wstring(reinterpret_cast<const wchar_t *>(log.data()), log.size() / 2);
}

// Each test calls Make, sets up the buffers of the base, sets weights and draws. The expected
// picture is computed from the same mesh with the stretch and tilt amounts that should result.
class ModelShapesD3D11 : public ModelD3D11Scene {
protected:
    // The instance goes before the base it was made from, and both before the scene's own
    // teardown. Handles still at -1 are skipped, which covers a test that never calls Make.
    void TearDown() override {
        if (model.handle > 0) DeleteHandle(model.handle);
        if (base > 0) DeleteHandle(base);
        ModelD3D11Scene::TearDown();
    }

    // A base and an instance with the stretch and tilt shapes, before its buffers are set up.
    void Make(const MESH &mesh, const std::vector<MAT3X4_F> &bones, float stretch = 3) {
        // The bone count comes from the matrix list, so an empty list makes a base with no bones.
        base = MakeBase({mesh}, static_cast<int>(bones.size()));
        model = MakeModel(base, {mesh}, Identity(), bones);
        AddShapes(base, model.record, StretchAndTilt(stretch));
    }
    void DrawOnce() {
        ClearScreen(nullptr);
        // ASSERT_EQ leaves just this helper on failure: the flush is skipped, but the calling test
        // runs on to its comparison.
        ASSERT_EQ(DrawModelRecord(model.record), 0);
        FlushDrawBatches();
    }

    // -1 marks "nothing made", the value TearDown checks against.
    int base = -1;
    MODEL model = {-1, nullptr};
};

TEST_F(ModelShapesD3D11, TwoShapesWithAnAttachmentFollowTheCpuReference) {
    MESH mesh = ShapeSquare();
    Make(mesh, {});
    // The attachment adds half of the tilt; the instance's own weights move the edge.
    AttachShapeWeights(model.record, 0.5f, {0, 1});
    ASSERT_EQ(HwSetupModelBaseVertexBuffers(base, 1, nullptr), 0);
    EXPECT_NE(model.record->listInstances[0].vertexBuffer, nullptr) << "the instance has a buffer of its own";
    // The tilt expected is the attachment's 0.5 times its second weight of 1, so it stays at 0.5
    // while the instance's own weight takes the stretch from 0 to 1.
    for (float weight : {0.0f, 0.5f, 1.0f}) {
        SetShapeWeights(model.record, {weight, 0});
        DrawOnce();
        ExpectStretchedAndTilted(mesh, Identity(), weight, 0.5f, D3D11Lit, "own weights and attachment");
    }
    // A muted attachment adds nothing.
    model.record->slots[0].muted = 1;
    // The weights are set again although the stretch is already 1: this asks for a rebuild,
    // without which the vertices built with the attachment's tilt would be drawn again.
    SetShapeWeights(model.record, {1, 0});
    DrawOnce();
    ExpectStretchedAndTilted(mesh, Identity(), 1, 0, D3D11Lit, "muted attachment");
}

TEST_F(ModelShapesD3D11, ShapesOffDrawsTheSourceVertices) {
    MESH mesh = ShapeSquare();
    Make(mesh, {});
    ASSERT_EQ(HwSetupModelBaseVertexBuffers(base, 1, nullptr), 0);
    model.record->shapesOff = 1;
    SetShapeWeights(model.record, {1, 1});
    DrawOnce();
    ExpectStretchedAndTilted(mesh, Identity(), 0, 0, D3D11Lit, "shapes off");
    model.record->shapesOff = 0;
    // The same weights as before are set once more, since clearing shapesOff is not by itself a
    // request to rebuild the vertices.
    SetShapeWeights(model.record, {1, 1});
    DrawOnce();
    ExpectStretchedAndTilted(mesh, Identity(), 1, 1, D3D11Lit, "shapes on again");
}

TEST_F(ModelShapesD3D11, WeightsBelowTheThresholdLeaveTheShapeOut) {
    // An edge offset so large that even the smallest weights would move the edge visibly.
    MESH mesh = ShapeSquare();
    // The stretch is 3e7 instead of 3, so a weight of 1e-7 gives 3e7 * 1e-7 = 3, the full usual
    // stretch. A weight of 5e-8 would give 1.5, a clearly visible half, if it were not left out.
    Make(mesh, {}, 3e7f);
    ASSERT_EQ(HwSetupModelBaseVertexBuffers(base, 1, nullptr), 0);
    // The cases lie on both sides of the threshold: a negative weight and 5e-8 must leave the edge
    // in place, while 1e-7 must already count in full.
    const struct {
        float weight;
        float stretch;  // in units of the usual 3
    } cases[] = {{-0.5f, 0}, {5e-8f, 0}, {1e-7f, 1}};
    for (const auto &c : cases) {
        SetShapeWeights(model.record, {c.weight, 0});
        DrawOnce();
        ExpectStretchedAndTilted(mesh, Identity(), c.stretch, 0, D3D11Lit, std::to_string(c.weight).c_str());
    }
}

TEST_F(ModelShapesD3D11, VerticesAreRebuiltOnlyWhenTheRefreshBytesAreSet) {
    MESH mesh = ShapeSquare();
    Make(mesh, {});
    ASSERT_EQ(HwSetupModelBaseVertexBuffers(base, 1, nullptr), 0);
    SetShapeWeights(model.record, {0.5f, 0});
    DrawOnce();
    ExpectStretchedAndTilted(mesh, Identity(), 0.5f, 0, D3D11Lit, "first draw");
    // Writing the weight straight into the frame goes round SetShapeWeights, so no refresh byte is
    // raised and the next draw must still show 0.5.
    model.record->frames[0].shapeWeights[0].weight = 1;
    DrawOnce();
    ExpectStretchedAndTilted(mesh, Identity(), 0.5f, 0, D3D11Lit, "no refresh byte");
    // The instance's byte alone does not rebuild anything, yet the draw clears it. That is why
    // both bytes have to be set afresh for the last step.
    model.record->shapeRefresh = 1;
    DrawOnce();
    ExpectStretchedAndTilted(mesh, Identity(), 0.5f, 0, D3D11Lit, "the frame's byte clear");
    EXPECT_EQ(model.record->shapeRefresh, 0);
    model.record->shapeRefresh = model.record->frames[0].shapeRefresh = 1;
    DrawOnce();
    ExpectStretchedAndTilted(mesh, Identity(), 1, 0, D3D11Lit, "both bytes");
    EXPECT_EQ(model.record->frames[0].shapeRefresh, 0);
}

TEST_F(ModelShapesD3D11, FreeBoneListSkinsTheDeformedPositions) {
    // The two bones differ in both rotation and offset, so a wrong blend of them would show in the
    // picture.
    std::vector<MAT3X4_F> bones = {RotateYMove(0.3f, 0.5f, 0, 0), RotateXMove(-0.4f, 0, 0.5f, 0)};
    MESH mesh = FreeBoneSquare();
    Make(mesh, bones);
    ASSERT_EQ(HwSetupModelBaseVertexBuffers(base, 1, nullptr), 0);
    EXPECT_NE(model.record->listInstances[0].positions, nullptr);
    EXPECT_EQ(model.record->listInstances[0].vertexBuffer, nullptr) << "a free-bone list is skinned into its block";
    // The skinning takes the deformed positions with the source normals.
    SetShapeWeights(model.record, {0.5f, 1});
    DrawOnce();
    // The expected matrix mixes the bones 0.75 to 0.25. The tilt is given as 0 although its weight
    // is 1, because the normals stay those of the source.
    ExpectStretchedAndTilted(mesh, Blend({{bones[0], 0.75f}, {bones[1], 0.25f}}), 0.5f, 0, D3D11Lit, "free-bone");
}

// Each case makes a fresh model, spoils one field of its base record and expects set-up to fail.
// Where a mend is given, it then undoes the damage on the same record and expects set-up and
// drawing to work.
TEST_F(ModelShapesD3D11, BadShapeRecordsAreRefusedAtSetUp) {
    struct BAD {
        const char *name;
        const wchar_t *logged;
        std::function<void(MODEL_BASE_RECORD *)> spoil, mend;
    };
    // The mesh has four vertices, so index 3 is the last valid one and 4 the first outside. The
    // model has two shapes, so a frame that names three is out of range. A null mend ends the case
    // after the refusal.
    const BAD cases[] = {
        {"vertex past the mesh", L"Model: shape 0 refused: vertex index past the mesh",
         [](MODEL_BASE_RECORD *b) { const_cast<MODEL_SHAPE_OFFSET *>(b->shapes[0].offsets)[1].vertex = 4; },
         [](MODEL_BASE_RECORD *b) { const_cast<MODEL_SHAPE_OFFSET *>(b->shapes[0].offsets)[1].vertex = 3; }},
        {"negative vertex", L"Model: shape 1 refused: vertex index past the mesh",
         [](MODEL_BASE_RECORD *b) { const_cast<MODEL_SHAPE_OFFSET *>(b->shapes[1].offsets)[0].vertex = -1; },
         [](MODEL_BASE_RECORD *b) { const_cast<MODEL_SHAPE_OFFSET *>(b->shapes[1].offsets)[0].vertex = 0; }},
        {"no mesh", L"Model: shape 1 refused: no mesh of this model",
         [](MODEL_BASE_RECORD *b) { b->shapes[1].mesh = nullptr; },
         [](MODEL_BASE_RECORD *b) { b->shapes[1].mesh = &b->meshes[0]; }},
        {"offsets missing", L"Model: shape 0 refused: offset array does not match its count",
         [](MODEL_BASE_RECORD *b) { b->shapes[0].offsets = nullptr; }, nullptr},
        {"frame names too many shapes", L"Model: frame 0 names shapes outside the model",
         [](MODEL_BASE_RECORD *b) { b->frames[0].shapeCount = 3; },
         [](MODEL_BASE_RECORD *b) { b->frames[0].shapeCount = 2; }},
    };
    MESH mesh = ShapeSquare();
    for (const BAD &c : cases) {
        Make(mesh, {});
        MODEL_BASE_RECORD *record = GetModelBaseRecord(base);
        c.spoil(record);
        EXPECT_EQ(HwSetupModelBaseVertexBuffers(base, 1, nullptr), -1) << c.name;
        EXPECT_EQ(record->buffersSetUp, 0) << c.name;
        // The logged texts differ from case to case, so a line left by an earlier case cannot
        // satisfy a later one.
        EXPECT_NE(LogText().find(c.logged), std::wstring::npos) << c.name;
        SetShapeWeights(model.record, {1, 1});
        DrawOnce();  // nothing to draw from, and nothing breaks
        if (c.mend) {
            c.mend(record);
            EXPECT_EQ(HwSetupModelBaseVertexBuffers(base, 1, nullptr), 0) << c.name << ": a mended record is taken";
            SetShapeWeights(model.record, {1, 0});
            DrawOnce();
            ExpectStretchedAndTilted(mesh, Identity(), 1, 0, D3D11Lit, c.name);
        }
        DeleteHandle(model.handle);
        DeleteHandle(base);
        // Both handles are reset after deletion so that TearDown does not delete the last case's
        // handles a second time.
        model.handle = base = -1;
    }
}

TEST_F(ModelShapesD3D11, WorkBufferGrowsWithRoomAndIsReleasedAtTheEnd) {
    EXPECT_EQ(ReserveD3D11ModelWorkBuffer(100), 0);
    // The count is taken after the first reservation, so it includes the work buffer; "before - 1"
    // further down therefore means that the buffer is gone.
    int before = GetAllocCount();
    EXPECT_EQ(ReserveD3D11ModelWorkBuffer(16000), 0) << "the first reservation left room";
    EXPECT_EQ(GetAllocCount(), before);
    // This size may need a new block. The count after termination shows that a replaced block was
    // freed too, as otherwise it would stay above before - 1.
    EXPECT_EQ(ReserveD3D11ModelWorkBuffer(20000), 0);
    EXPECT_EQ(HwTerminateModelBackend(), 0);
    EXPECT_EQ(GetAllocCount(), before - 1);
    // A size the buffer cannot be made for is refused with its size in the log, and nothing is kept.
    EXPECT_EQ(ReserveD3D11ModelWorkBuffer(INT_MAX - 10), -1);
    EXPECT_NE(LogText().find(L"モデル処理用の汎用バッファの作成に失敗しました( サイズ 2147483637 byte )\r\n"), std::wstring::npos);
    EXPECT_EQ(GetAllocCount(), before - 1);
    EXPECT_EQ(ReserveD3D11ModelWorkBuffer(64), 0) << "a later reservation starts afresh";
    // Releases the 64-byte reservation so that the test leaves no work buffer behind.
    EXPECT_EQ(HwTerminateModelBackend(), 0);
}

}  // namespace
