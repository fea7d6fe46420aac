/*
 * Starts the engine without hardware rendering, then runs one Direct3D 11 device on top of it for
 * a whole suite. Each test changes the engine's global draw state, which SetUp records and
 * TearDown puts back, so the tests can share that device. Draw turns meshes into temporary model
 * handles and sends them through the hardware path. The free functions work on the same globals: a
 * shadow test makes a map, begins and ends its pass, then receives from it, and the read-back
 * functions copy device resources into memory the CPU can read.
 */
#include "ModelD3D11Fixture.h"

#include "D3D11TestDevice.h"
#include "RvSystemWin.h"
#include "RvWindow.h"

#include <algorithm>
#include <iterator>

namespace RuvioTest {

using namespace Ruvio;
using namespace ModelScene;

void SoftwarePathEngineTest::SetUpTestSuite() {
    SetUseHardwareRendering(0);
    ChangeWindowMode(1);
    SetScreenMode(MODEL_SCREEN_W, MODEL_SCREEN_H, 32, 60);
    InitEngine();
}

// Hardware rendering is set back to 1 rather than to a remembered value, so a suite that runs
// later in the same program starts with it on.
void SoftwarePathEngineTest::TearDownTestSuite() {
    EndEngine();
    SetUseHardwareRendering(1);
}

bool ModelD3D11Scene::DeviceStarted = false;

// This static function hides the base's, so the base has to be called by name. A failed device
// start is only recorded here; the assertion in SetUp then fails each test.
void ModelD3D11Scene::SetUpTestSuite() {
    SoftwarePathEngineTest::SetUpTestSuite();
    DeviceStarted = StartDirect3D11() == 0;
}

void ModelD3D11Scene::TearDownTestSuite() {
    if (DeviceStarted) {
        StopDirect3D11();
        EXPECT_EQ(D3D11GetLiveObjectTotal(), 0) << "objects left behind";
    }
    DeviceStarted = false;
    SoftwarePathEngineTest::TearDownTestSuite();
}

// The first failed assertion leaves SetUp and skips the test body, but googletest still calls
// TearDown, which therefore has to cope with a device that never started.
void ModelD3D11Scene::SetUp() {
    ASSERT_EQ(IsEngineInitialised(), 1);
    ASSERT_TRUE(DeviceStarted);
    ASSERT_EQ(D3D11IsDeviceValid(), 1);
    // The state is recorded before the lines below change the draw state, since TearDown writes
    // these values back for the next test.
    const DRAW_SETTINGS &s = CurrentDrawState.Settings;
    saved.aboveLevel9 = D3D11Dev.AboveLevel9;
    saved.drawMode = s.DrawMode;
    std::copy(std::begin(s.AddressU), std::end(s.AddressU), saved.addressU);
    std::copy(std::begin(s.AddressV), std::end(s.AddressV), saved.addressV);
    saved.world = s.World;
    saved.projection = s.Projection;
    CurrentDrawState.Hardware = 1;
    ASSERT_EQ(InitModelModule(), 0);
    SetCameraLookAtF({0, 0, -20}, {0, 0, 0}, {0, 1, 0});
    DeleteAllLightsExceptDefault();
    SetLightingEnable(1);
    ClearScreen(nullptr);
}

void ModelD3D11Scene::TearDown() {
    DRAW_SETTINGS &s = CurrentDrawState.Settings;
    // Shadow maps, user shaders and user textures are unhooked before any handle is deleted, so
    // that the settings no longer name objects that are about to go.
    s.ShadowMapPassFlags = s.ShadowMapCount = 0;
    for (int &map : s.ShadowMaps) map = 0;
    s.UserVertexShader = s.UserPixelShader = 0;
    for (int &texture : s.UserTextures) texture = -1;
    ModelSettings.userShaderMode = 0;
    for (int handle : handles) DeleteHandle(handle);
    handles.clear();
    // The graphics end deletes the graphs; here the built-in model textures go by hand.
    DeleteHandle(GetBuiltInModelTexture(-1));
    DeleteHandle(GetBuiltInModelTexture(-2));
    DeleteHandle(GetBasicModelTexture(1));
    DeleteHandle(GetBasicModelTexture(0));
    TerminateModelModule();
    if (!DeviceStarted) return;
    // What the tests change goes back as the suite's device had it.
    D3D11Dev.AboveLevel9 = saved.aboveLevel9;
    s.DrawMode = saved.drawMode;
    std::copy(std::begin(saved.addressU), std::end(saved.addressU), s.AddressU);
    std::copy(std::begin(saved.addressV), std::end(saved.addressV), s.AddressV);
    // Selecting the screen comes before the matrices because it sets a projection of its own,
    // which would overwrite the saved one.
    SelectDrawScreen(DRAW_SCREEN_FRONT);
    SetWorldMatrixD(&saved.world);
    SetProjectionMatrixD(&saved.projection);
    // The low 16 bits of a light handle are its slot in Lights. Comparing the whole handle as well
    // catches a slot that now holds another light; in that case, or when the slot is empty, a new
    // default light is made.
    const LIGHT_RECORD *light = s.DefaultLight < 0 ? nullptr : CurrentDrawState.Lights[s.DefaultLight & 0xFFFF];
    if (!light || light->Handle != s.DefaultLight) s.DefaultLight = CreateDirectionalLight(VEC3_F{1.0f, -1.0f, 1.0f});
}

// TearDown comes first so that the test's handles and the model module are gone before the live
// objects are counted. Handles the test listed earlier are no longer valid afterwards. If the new
// device does not start, SetUp fails on DeviceStarted.
void ModelD3D11Scene::RestartDevice() {
    TearDown();
    StopDirect3D11();
    EXPECT_EQ(D3D11GetLiveObjectTotal(), 0) << "objects left behind";
    DeviceStarted = StartDirect3D11() == 0;
    SetUp();
}

void ModelD3D11Scene::Draw(const std::vector<MESH> &meshes, const MAT3X4_F &world, const std::vector<MAT3X4_F> &bones,
                           const FINISH &finish) {
    int base = MakeBase(meshes, static_cast<int>(bones.size()));
    MODEL model = MakeModel(base, meshes, world, bones);
    // `finish` runs before the vertex buffers are set up and the model is drawn, so both steps see
    // its changes to the records.
    if (finish) finish(GetModelBaseRecord(base), model.record);
    ASSERT_EQ(HwSetupModelBaseVertexBuffers(base, 1, nullptr), 0);
    ASSERT_EQ(DrawModelRecord(model.record), 0);
    // Batched drawing is flushed while the model and its base still exist; their handles are
    // deleted right after.
    FlushDrawBatches();
    DeleteHandle(model.handle);
    DeleteHandle(base);
}

std::vector<REFERENCE_LIGHT> D3D11ReferenceLights() {
    std::vector<REFERENCE_LIGHT> lights;
    // Reading stops at the first slot that is off, so the lights must be packed from slot 0: with
    // slots 0, 1 and 3 on, two lights come back.
    for (int i = 0; i < 6 && D3D11State.LightEnabled[i]; i++) {
        const LIGHT_PARAMS &light = D3D11State.Lights[i];
        EXPECT_EQ(light.Type, 3) << "the reference knows directional lights only";
        lights.push_back({light.Diffuse, light.Ambient, light.Direction});
    }
    return lights;
}

uint32_t D3D11Lit(const COLOR4_F &diffuse, const COLOR4_F &ambient, VEC3_D normal) {
    return LitColour(diffuse, ambient, normal, D3D11State.GlobalAmbient, D3D11ReferenceLights());
}

// ---------------------------------------------------------------- shadow maps and clip space

void UseIdentityCamera() {
    // The identity goes both to the engine's world and view and directly to the backend. The
    // projection is set in the backend alone, so the engine's own projection setting is not
    // touched here.
    MAT4_F identity;
    MakeIdentityMat4F(&identity);
    SetWorldMatrixF(&identity);
    SetViewMatrixF(&identity);
    D3D11SetWorldMatrix(&identity);
    D3D11SetViewMatrix(&identity);
    D3D11SetProjectionMatrix(&identity);
}

SHADOW_MAP_RECORD *MakeShadowMap(int *handle, double across) {
    *handle = CreateHandle(HANDLE_KIND_SHADOW_MAP, 0, -1);
    SHADOW_MAP_RECORD *map = GetShadowMapRecord(*handle, 0);
    if (!map) return nullptr;
    map->Width = MODEL_SCREEN_W, map->Height = MODEL_SCREEN_H;
    // Builds the diagonal matrix (across, across, 1, 1): with `across` 0.5 a point at x = 1 lands
    // at 0.5, while depth is unchanged.
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) map->LightViewProjection.m[i][j] = i != j ? 0.0 : i < 2 ? across : 1.0;
    return D3D11CreateShadowMapTextures(map, 0) == 0 ? map : nullptr;
}

void BeginShadowPass(SHADOW_MAP_RECORD *map) {
    D3D11_SHADOW_MAP_OBJECTS *objects = D3D11ShadowMapObjectsOf(map);
    D3D11SetRenderTarget(objects->Texture, objects->TargetView, 0);
    D3D11SetDepthStencilView(objects->DepthTexture, objects->DepthView);
    const float farthest[4] = {1, 1, 1, 1};
    D3D11DeviceContext_ClearRenderTargetView(objects->TargetView, farthest);
    D3D11DeviceContext_ClearDepthStencilView(objects->DepthView, D3D11_CLEAR_DEPTH, 1.0f, 0);
    CurrentDrawState.Settings.ShadowMapPassFlags = 1;
    UseIdentityCamera();
}

void EndShadowPass() {
    // The pass flag is cleared before the screen is selected, so that the front screen is not set
    // up as part of a shadow pass.
    CurrentDrawState.Settings.ShadowMapPassFlags = 0;
    SelectDrawScreen(DRAW_SCREEN_FRONT);
}

void ReceiveShadowsFrom(int handle) {
    CurrentDrawState.Settings.ShadowMaps[0] = handle;
    CurrentDrawState.Settings.ShadowMapCount = 1;
    HwApplyShadowMapMatrices();
    HwApplyShadowMapParams();
}

// ---------------------------------------------------------------- read-back

namespace {

// Copies the resource into its staging copy and hands the mapped copy to `read`; the staging copy
// is released.
void ReadThroughStaging(ID3D11Resource *resource, ID3D11Resource *staging,
                        const std::function<void(const D3D11_MAPPED_SUBRESOURCE &)> &read) {
    D3D11Api.Context->CopyResource(staging, resource);
    D3D11_MAPPED_SUBRESOURCE mapped = {};
    // Map without the do-not-wait flag blocks until the copy has finished. If it fails, `read` is
    // not called and the caller's result stays empty, but the staging copy is still released.
    if (SUCCEEDED(D3D11Api.Context->Map(staging, 0, D3D11_MAP_READ, 0, &mapped))) {
        read(mapped);
        D3D11Api.Context->Unmap(staging, 0);
    }
    staging->Release();
}

}  // namespace

std::vector<unsigned char> ReadD3D11Buffer(ID3D11Buffer *buffer) {
    D3D11_BUFFER_DESC desc = {};
    buffer->GetDesc(&desc);
    // A staging resource may not have bind flags, so the copied description drops them and asks
    // for CPU read access instead.
    desc.Usage = D3D11_USAGE_STAGING;
    desc.BindFlags = 0;
    desc.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
    ID3D11Buffer *staging = nullptr;
    std::vector<unsigned char> bytes;
    if (FAILED(D3D11Api.Device->CreateBuffer(&desc, nullptr, &staging))) return bytes;
    ReadThroughStaging(buffer, staging, [&](const D3D11_MAPPED_SUBRESOURCE &mapped) {
        const auto *data = static_cast<const unsigned char *>(mapped.pData);
        bytes.assign(data, data + desc.ByteWidth);
    });
    return bytes;
}

std::vector<float> ReadD3D11FloatTexture(ID3D11Texture2D *texture) {
    D3D11_TEXTURE2D_DESC desc = {};
    texture->GetDesc(&desc);
    std::vector<float> texels;
    EXPECT_EQ(desc.Format, DXGI_FORMAT_R32_FLOAT);
    desc.Usage = D3D11_USAGE_STAGING;
    desc.BindFlags = 0;
    desc.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
    desc.MiscFlags = 0;
    ID3D11Texture2D *staging = nullptr;
    if (FAILED(D3D11Api.Device->CreateTexture2D(&desc, nullptr, &staging))) return texels;
    ReadThroughStaging(texture, staging, [&](const D3D11_MAPPED_SUBRESOURCE &mapped) {
        for (UINT y = 0; y < desc.Height; y++) {
            // Rows are stepped by RowPitch because the driver may pad them: 160 floats take 640
            // bytes, but the next row may begin later than that.
            const float *row = reinterpret_cast<const float *>(static_cast<const char *>(mapped.pData) + y * mapped.RowPitch);
            texels.insert(texels.end(), row, row + desc.Width);
        }
    });
    return texels;
}

}  // namespace RuvioTest
