// 3D models on a real Direct3D 11 device: the vertex blocks of a ModelBase become device buffers
// holding exactly the packed vertices and indices, and they go and come back with the device.
#include "ModelD3D11Fixture.h"
#include "RvGraphics.h"
#include "RvGraphicsD3D11Internal.h"
#include "RvMemory.h"
#include "RvModel.h"
#include "RvSystemWin.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>
#include <vector>

// RUVIO_TEST_NEEDS_WINDOW
// RUVIO_TEST_DRAWS_ON_DEVICE

using namespace Ruvio;
using ModelScene::Own;
using RuvioTest::ReadD3D11Buffer;

namespace {

// A base with one mesh holding a rigid and a four-bone list of four vertices each.
int MakeBase() {
    int handle = CreateHandle(HANDLE_KIND_MODEL_BASE, 0, -1);
    auto *base = static_cast<MODEL_BASE_RECORD *>(GetHandleRecord(handle));
    void **chain = &base->ownedChain;
    base->refCount = 1;
    base->frameCount = base->materialCount = base->meshCount = 1;
    base->frames = Own<MODEL_BASE_FRAME>(chain, 1);
    base->materials = Own<MODEL_BASE_MATERIAL>(chain, 1);
    base->materials[0].normalMapTexture = -1;
    base->meshes = Own<MODEL_BASE_MESH>(chain, 1);
    MODEL_BASE_FRAME &frame = base->frames[0];
    frame.normalCount = 4;
    frame.normals = Own<float>(chain, 36);
    for (int i = 0; i < 36; i++) frame.normals[i] = 0.5f * i;
    MODEL_BASE_MESH &mesh = base->meshes[0];
    mesh.frame = &frame;
    mesh.material = &base->materials[0];
    mesh.texCoordSetCount = 1;
    mesh.vertexCount = 4;
    mesh.vertexStride = 28;
    auto *records = Own<unsigned char>(chain, 28 * 4);
    for (int v = 0; v < 4; v++) {
        std::memcpy(records + 28 * v + 4, &v, 4);
        for (int b = 8; b < 28; b++) records[28 * v + b] = static_cast<unsigned char>(v * 16 + b);
    }
    mesh.vertices = records;
    base->triangleListCount = 2;
    base->triangleLists = Own<MODEL_BASE_TRIANGLE_LIST>(chain, 2);
    static const unsigned short indices[6] = {0, 1, 2, 2, 1, 3};
    for (int l = 0; l < 2; l++) {
        MODEL_BASE_TRIANGLE_LIST &list = base->triangleLists[l];
        list.mesh = &mesh;
        list.kind = static_cast<unsigned short>(l);
        list.vertexCount = 4;
        list.matrixCount = 4;
        list.vertexIndices = Own<int>(chain, 4);
        auto *entries = Own<float>(chain, 12 * 4);
        for (int v = 0; v < 4; v++) {
            list.vertexIndices[v] = 3 - v;
            for (int k = 0; k < 12; k++) entries[12 * v + k] = float(10 * v + k);
            if (l == 1) std::memset(reinterpret_cast<unsigned char *>(entries + 12 * v) + 44, v, 4);
        }
        list.entries = entries;
        list.indexCount1 = 6;
        list.indices1 = indices;
    }
    mesh.firstTriangleList = base->triangleLists;
    mesh.triangleListCount = 2;
    return handle;
}

std::vector<unsigned char> Bytes(const void *data, int size) {
    return std::vector<unsigned char>(static_cast<const unsigned char *>(data), static_cast<const unsigned char *>(data) + size);
}

// A device of its own, brought up step by step without the standard shaders; the backend's
// termination is what releases it.
class ModelD3D11 : public RuvioTest::SoftwarePathEngineTest {
protected:
    void SetUp() override {
        ASSERT_EQ(IsEngineInitialised(), 1);
        ASSERT_EQ(D3D11LoadD3D11Library(), 0);
        ASSERT_EQ(D3D11LoadDXGILibrary(), 0);
        ASSERT_EQ(D3D11SetupDeviceAndSwapChain(), 0);
        ASSERT_EQ(D3D11CreateStandardVertexBuffer(), 0);
        ASSERT_EQ(D3D11CreateScreenDepthBuffer(), 0);
        ASSERT_EQ(D3D11CreateStandardConstantBuffers(), 0);
        ASSERT_EQ(D3D11CreateStretchStates(), 0);
        GRAPHICS_API = GRAPHICS_API_D3D11;
        CurrentDrawState.Hardware = 1;
        ASSERT_EQ(D3D11InitDefaultDeviceState(), 0);
        ASSERT_EQ(InitModelModule(), 0);
    }
    void TearDown() override {
        D3D11TerminateBackend();
        TerminateModelModule();
        GRAPHICS_API = GRAPHICS_API_NONE;
        CurrentDrawState.Hardware = 0;
        EXPECT_EQ(D3D11GetLiveObjectTotal(), 0) << "objects left behind";
    }
};

TEST_F(ModelD3D11, BlocksBecomeDeviceBuffersOfThePackedData) {
    // The packing the device buffers must hold, made in system memory from an equal base.
    int reference = MakeBase();
    auto *expected = static_cast<MODEL_BASE_RECORD *>(GetHandleRecord(reference));
    ASSERT_EQ(BuildModelVertexBlocks(expected, 2, 1), 0);
    int handle = MakeBase();
    MODEL_BASE_RECORD *base = GetModelBaseRecord(handle);
    int live = D3D11GetLiveObjectTotal();
    ASSERT_EQ(HwSetupModelBaseVertexBuffers(handle, 1, nullptr), 0);
    EXPECT_EQ(base->blockCountTotal, 2);
    EXPECT_EQ(D3D11GetLiveObjectTotal(), live + 4);
    for (int skin = 0; skin < 2; skin++) {
        int kind = ModelVertexKind(skin, 0, 2);
        MODEL_VERTEX_BUFFER_BLOCK *block = base->firstBlock[kind];
        const MODEL_VERTEX_BUFFER_BLOCK *want = expected->firstBlock[kind];
        ASSERT_NE(block, nullptr);
        EXPECT_EQ(block->vertexData, nullptr);  // the system copy is gone after the upload
        EXPECT_EQ(ReadD3D11Buffer(static_cast<ID3D11Buffer *>(block->vertexBuffer)), Bytes(want->vertexData, want->vertexCount * want->stride));
        EXPECT_EQ(ReadD3D11Buffer(static_cast<ID3D11Buffer *>(block->indexBuffer)), Bytes(want->indexData, want->indexCount * 2));
    }
    FreeModelVertexBlocks(expected);
    DeleteHandle(reference);

    // A device loss releases them; the rebuild makes them again.
    EXPECT_EQ(ReleaseAllModelVertexBuffers(), 0);
    EXPECT_EQ(D3D11GetLiveObjectTotal(), live);
    EXPECT_EQ(base->buffersSetUp, 0);
    EXPECT_EQ(CreateAllModelVertexBuffers(nullptr), 0);
    EXPECT_EQ(D3D11GetLiveObjectTotal(), live + 4);
    EXPECT_EQ(base->buffersSetUp, 1);
    // Terminating the backend releases them as its first step (checked in TearDown).
}

}  // namespace
