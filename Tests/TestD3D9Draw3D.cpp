// 3D drawing on Direct3D 9: small lit and fogged scenes drawn through the fixed-function vertex
// pipeline, read back and compared with a CPU copy of its lighting and fog arithmetic, once with
// the base pixel shaders in use and once on the fixed texture stages alone.
//
// Every scene is one triangle that covers the screen, with view, world and projection identity:
// view space is clip space. The device lights each corner, clamps its two colours and
// interpolates them linearly over the screen; the reference does the same at the pixel centres of
// Direct3D 9, which lie on whole screen coordinates. Vertex fog is a factor per corner,
// interpolated; a device may also interpolate the depth and take the fog formula per pixel (Wine
// does), so either result is accepted.
#include "RvGraphics.h"
#include "RvGraphicsApiChoice.h"
#include "RvGraphicsD3D9Internal.h"
#include "RvHandle.h"
#include "RvSystemWin.h"
#include "RvWindow.h"
#include "Scene3D.h"
#include "EngineTestSupport.h"
#include "TestSupport.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

// RUVIO_TEST_NEEDS_WINDOW
// RUVIO_TEST_DRAWS_ON_DEVICE

using namespace Ruvio;
using namespace RuvioTest;

namespace {

const float FOG_START = 0.3f, FOG_END = 0.8f, FOG_DENSITY = 1.0f;

// The corners of the covering triangle and the vertex quantities as functions of the position.
const float CORNERS[3][2] = {{-1, 1}, {3, 1}, {-1, -3}};
V3 PositionAt(float x, float y) { return {x, y, 0.5f + 0.1f * x + 0.05f * y}; }
V3 RawNormalAt(float x, float y) { return {0.25f * x, 0.2f * y, -1.0f}; }

// Weights of the three corners at a point of the screen.
void Weights(float x, float y, float w[3]) {
    w[1] = (x + 1) / 4;
    w[2] = (1 - y) / 4;
    w[0] = 1 - w[1] - w[2];
}
V3 Mix(const V3 v[3], const float w[3]) { return v[0] * w[0] + v[1] * w[1] + v[2] * w[2]; }
float Mix(const float v[3], const float w[3]) { return v[0] * w[0] + v[1] * w[1] + v[2] * w[2]; }

enum MATERIAL_SOURCE { FROM_MATERIAL, FROM_VERTEX };

struct SCENE {
    const char *Name;
    std::vector<LIGHT_DEF> Lights;  // none: lighting off
    int FogMode;                    // 0 none, 1 exp, 2 exp2, 3 linear
    bool Textured;                  // one flat-coloured texture
    MATERIAL_SOURCE Source;         // diffuse and specular of the material or the vertex colours
    bool Specular;                  // the material has a specular colour
};

const uint32_t TEXTURE_COLOUR = 0xFFC0A080;  // a, r, g, b
V3 TextureRgb() { return {0xC0 / 255.0f, 0xA0 / 255.0f, 0x80 / 255.0f}; }

struct TERMS {
    V3 Ambient, Diffuse, Specular;
};

TERMS LightTerms(const LIGHT_DEF &l, V3 p, V3 n, const SCENE &scene) {
    bool fromVertex = scene.Source == FROM_VERTEX;
    V3 materialDiffuse = fromVertex ? VERTEX_DIFFUSE : MAT_DIFFUSE;
    V3 materialSpecular = fromVertex ? VERTEX_SPECULAR : scene.Specular ? MAT_SPECULAR : V3{0, 0, 0};
    V3 toLight;
    float factor = 1;
    if (l.Type == 3) {
        toLight = Normalise(l.Direction) * -1.0f;
    } else {
        V3 offset = l.Position - p;
        float d2 = Dot(offset, offset), d = std::sqrt(d2);
        toLight = offset * (1.0f / std::max(d, 1e-20f));
        float den = l.Att0 + l.Att1 * d + l.Att2 * d2;
        factor = d2 <= l.Range * l.Range && den > 0 ? 1 / den : 0;
        if (l.Type == 2) {
            float rho = Dot(toLight * -1.0f, Normalise(l.Direction));
            float cosPhi = std::cos(l.Phi / 2), cosTheta = std::cos(l.Theta / 2);
            float cone = 0;
            if (rho > cosTheta) cone = 1;
            else if (rho > cosPhi) cone = std::pow((rho - cosPhi) / (cosTheta - cosPhi), l.Falloff);
            factor *= cone;
        }
    }
    float lambert = std::max(Dot(n, toLight), 0.0f);
    TERMS t;
    t.Ambient = l.Ambient * MAT_AMBIENT * factor;
    t.Diffuse = l.Diffuse * materialDiffuse * (factor * lambert);
    t.Specular = {0, 0, 0};
    if (lambert > 0) {
        V3 halfway = Normalise(toLight + Normalise(p * -1.0f));
        t.Specular = l.Specular * materialSpecular * (factor * std::pow(std::max(Dot(n, halfway), 0.0f), MAT_POWER));
    }
    return t;
}

float FogAt(int mode, float z) {
    const float e = 2.7182817f;
    if (mode == 1) return Sat(1 / std::pow(e, z * FOG_DENSITY));
    if (mode == 2) return Sat(1 / std::pow(e, (z * FOG_DENSITY) * (z * FOG_DENSITY)));
    if (mode == 3) return Sat((FOG_END - z) / (FOG_END - FOG_START));
    return 1;
}

uint32_t ToPixel(V3 c) {
    auto byte = [](float v) { return (uint32_t)std::lround(Sat(v) * 255.0f); };
    return byte(c.x) << 16 | byte(c.y) << 8 | byte(c.z);
}

// What the device computes: per corner the clamped diffuse and specular colours, interpolated;
// then texture x diffuse + specular, and the fog blend towards the fog colour, with the fog factor
// interpolated from the corners or taken from the interpolated depth.
std::vector<uint32_t> Reference(const SCENE &scene, bool fogPerPixel = false) {
    V3 diffuse[3], specular[3];
    float fog[3], depth[3];
    for (int k = 0; k < 3; ++k) {
        float x = CORNERS[k][0], y = CORNERS[k][1];
        V3 p = PositionAt(x, y), n = Normalise(RawNormalAt(x, y));
        fog[k] = FogAt(scene.FogMode, p.z);
        depth[k] = p.z;
        if (scene.Lights.empty()) {
            diffuse[k] = VERTEX_DIFFUSE, specular[k] = VERTEX_SPECULAR;
            continue;
        }
        V3 lit = MAT_EMISSIVE, shine = {0, 0, 0};
        for (const LIGHT_DEF &l : scene.Lights) {
            TERMS t = LightTerms(l, p, n, scene);
            lit = lit + t.Ambient + t.Diffuse;
            shine = shine + t.Specular;
        }
        diffuse[k] = Sat(lit), specular[k] = Sat(shine);
    }
    bool specularOn = scene.Specular || scene.Source == FROM_VERTEX;
    V3 texel = scene.Textured ? TextureRgb() : V3{1, 1, 1};
    V3 fogColour = {((FOG_COLOUR >> 16) & 0xFF) / 255.0f, ((FOG_COLOUR >> 8) & 0xFF) / 255.0f,
                    (FOG_COLOUR & 0xFF) / 255.0f};
    std::vector<uint32_t> out(W * H);
    for (int py = 0; py < H; ++py)
        for (int px = 0; px < W; ++px) {
            float x = (float)px / W * 2 - 1, y = 1 - (float)py / H * 2, w[3];
            Weights(x, y, w);
            V3 rgb = texel * Mix(diffuse, w);
            if (specularOn) rgb = Sat(rgb + Mix(specular, w));
            float f = fogPerPixel ? FogAt(scene.FogMode, Mix(depth, w)) : Mix(fog, w);
            out[py * W + px] = ToPixel(fogColour + (rgb - fogColour) * f);
        }
    return out;
}

// ---------------------------------------------------------------- the device side

#pragma pack(push, 1)
struct VERTEX_3D {
    float x, y, z, nx, ny, nz;
    uint32_t Diffuse, Specular;
    float u, v, u1, v1;
};
#pragma pack(pop)
static_assert(sizeof(VERTEX_3D) == 48, "position, normal, two colours, two coordinate sets");

uint32_t VertexColour(V3 c) {
    return 0xFF000000u | (uint32_t)std::lround(c.x * 255) << 16 | (uint32_t)std::lround(c.y * 255) << 8 |
           (uint32_t)std::lround(c.z * 255);
}

std::vector<VERTEX_3D> CoveringTriangle() {
    std::vector<VERTEX_3D> v(3);
    for (int k = 0; k < 3; ++k) {
        float x = CORNERS[k][0], y = CORNERS[k][1];
        V3 p = PositionAt(x, y), n = RawNormalAt(x, y);
        v[k] = {p.x, p.y, p.z, n.x, n.y, n.z, VertexColour(VERTEX_DIFFUSE), VertexColour(VERTEX_SPECULAR),
                0.5f, 0.5f, 0, 0};
    }
    return v;
}

MAT4_F Identity() {
    MAT4_F m = {};
    for (int i = 0; i < 4; ++i) m.m[i][i] = 1;
    return m;
}

void UseIdentityCamera() {
    MAT4_F identity = Identity();
    MAT4_D identityD = {};
    for (int i = 0; i < 4; ++i) identityD.m[i][i] = 1;
    SetWorldMatrixF(&identity);
    SetViewMatrixF(&identity);
    SetProjectionMatrixD(&identityD);
    D3D9ApplyWorldMatrix(&identity);
}

void UseLights(const std::vector<LIGHT_DEF> &lights) {
    DeleteAllLightsExceptDefault();
    DeleteLight(CurrentDrawState.Settings.DefaultLight);
    SetLightingEnable(lights.empty() ? 0 : 1);
    for (const LIGHT_DEF &l : lights) {
        int handle = CreateDirectionalLight({0, 0, 1});
        ASSERT_NE(handle, -1);
        LIGHT_PARAMS &p = CurrentDrawState.Lights[handle & 0xFFFF]->Params;
        p.Type = l.Type;
        p.Diffuse = {l.Diffuse.x, l.Diffuse.y, l.Diffuse.z, 1};
        p.Specular = {l.Specular.x, l.Specular.y, l.Specular.z, 1};
        p.Ambient = {l.Ambient.x, l.Ambient.y, l.Ambient.z, 1};
        p.Position = {l.Position.x, l.Position.y, l.Position.z};
        p.Direction = {l.Direction.x, l.Direction.y, l.Direction.z};
        p.Range = l.Range, p.Falloff = l.Falloff;
        p.Attenuation0 = l.Att0, p.Attenuation1 = l.Att1, p.Attenuation2 = l.Att2;
        p.Theta = l.Theta, p.Phi = l.Phi;
    }
}

void UseMaterial(const SCENE &scene) {
    DRAW_SETTINGS &s = CurrentDrawState.Settings;
    V3 specular = scene.Specular ? MAT_SPECULAR : V3{0, 0, 0};
    s.Material.Diffuse = {MAT_DIFFUSE.x, MAT_DIFFUSE.y, MAT_DIFFUSE.z, 1};
    s.Material.Ambient = {MAT_AMBIENT.x, MAT_AMBIENT.y, MAT_AMBIENT.z, 1};
    s.Material.Specular = {specular.x, specular.y, specular.z, 1};
    s.Material.Emissive = {MAT_EMISSIVE.x, MAT_EMISSIVE.y, MAT_EMISSIVE.z, 0};
    s.Material.Power = MAT_POWER;
    s.MaterialChanged = 1;
    s.DiffuseFromVertex = s.SpecularFromVertex = scene.Source == FROM_VERTEX ? 1 : 0;
    s.SettingsChanged = 1;
}

void UseFog(int mode) {
    SetFogEnable(mode != 0);
    HwApplyFogMode(mode);
    HwApplyFogColor(FOG_COLOUR);
    HwApplyFogRange(FOG_START, FOG_END);
}

int MakeFlatGraph() {
    std::vector<uint32_t> pixels(4 * 4, TEXTURE_COLOUR);
    IMAGE_BUFFER image = {};
    InitArgb8ColorFormat(&image.Format);
    image.Width = image.Height = 4;
    image.Pitch = 4 * 4;
    image.Pixels = pixels.data();
    return CreateGraphFromImages(&image, nullptr, 0, 0);
}

std::vector<uint32_t> ReadScreen() {
    FlushDrawBatches();
    std::vector<uint32_t> out(W * H);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) out[y * W + x] = (uint32_t)ReadScreenPixel(x, y) & 0xFFFFFF;
    return out;
}

int Near(uint32_t a, uint32_t b, int tolerance) {
    for (int shift = 0; shift < 24; shift += 8)
        if (std::abs((int)((a >> shift) & 0xFF) - (int)((b >> shift) & 0xFF)) > tolerance) return 0;
    return 1;
}

// Each pixel within a few levels of the scene's reference with fog per corner or per pixel.
void ExpectScene(const SCENE &scene, const std::vector<uint32_t> &drawn, const std::string &name) {
    std::vector<uint32_t> perCorner = Reference(scene, false), perPixel = Reference(scene, true);
    int differences = 0, first = -1;
    for (size_t i = 0; i < drawn.size(); ++i)
        if (!Near(perCorner[i], drawn[i], 3) && !Near(perPixel[i], drawn[i], 3)) {
            if (first < 0) first = (int)i;
            ++differences;
        }
    int at = first < 0 ? 0 : first;
    EXPECT_EQ(differences, 0) << name << ": first at (" << at % W << ", " << at / W << "): expected "
                              << std::hex << perCorner[at] << " or " << perPixel[at] << ", drawn "
                              << drawn[at];
}

class D3D9Draw3D : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        RuvioTest::StartEngineOnDevice(1, W, H);
    }
    static void TearDownTestSuite() {
        RuvioTest::EndEngineOnDevice();
    }
    void SetUp() override {
        ASSERT_EQ(IsEngineInitialised(), 1);
        ASSERT_EQ(GRAPHICS_API, GRAPHICS_API_D3D9);
        ASSERT_EQ(CurrentDrawState.ShadersAvailable, 1);
        ASSERT_EQ(SelectDrawScreen(DRAW_SCREEN_FRONT), 0);
        SetDrawBlend(BLEND_MODE_NONE, 255);
    }
    void TearDown() override {
        CurrentDrawState.ShadersAvailable = 1;
        D3D9Draw.BlendDirty = 1;
        SetFogEnable(0);
        UseLights({});
    }

    std::vector<uint32_t> DrawScene(const SCENE &scene) {
        UseIdentityCamera();
        UseLights(scene.Lights);
        UseMaterial(scene);
        UseFog(scene.FogMode);
        int graph = scene.Textured ? MakeFlatGraph() : -1;
        ClearScreen(nullptr);
        std::vector<VERTEX_3D> v = CoveringTriangle();
        EXPECT_EQ(D3D9Draw3DVertices(v.data(), 3, nullptr, 0, D3DPT_TRIANGLELIST,
                                     graph != -1 ? GetGraphRecord(graph, 0) : nullptr),
                  0)
            << scene.Name;
        std::vector<uint32_t> screen = ReadScreen();
        if (graph != -1) DeleteHandle(graph);
        return screen;
    }
};

const LIGHT_DEF SUN = Directional({0.3f, -0.4f, 1.0f}, {0.9f, 0.8f, 0.7f});
const LIGHT_DEF LAMP = Point({0.2f, 0.1f, 0.2f}, {1.0f, 0.9f, 0.8f}, 0.5f, 1.0f);

const SCENE SCENES[] = {
    {"unlit with vertex colours", {}, 0, false, FROM_MATERIAL, true},
    {"directional light", {SUN}, 0, false, FROM_MATERIAL, true},
    {"point light", {LAMP}, 0, false, FROM_MATERIAL, true},
    {"spot light", {Spot({0, 0, 0}, {0.1f, 0.05f, 1}, 0.6f, 1.2f, 1.0f)}, 0, false, FROM_MATERIAL, true},
    {"three lights of every type",
     {Directional({0, 0, 1}, {0.3f, 0.3f, 0.3f}), Spot({0, 0, 0}, {0, 0, 1}, 0.8f, 1.4f, 2.0f),
      Point({-0.3f, 0.2f, 0.3f}, {0.5f, 0.6f, 0.4f}, 0.5f, 2.0f)},
     0, false, FROM_MATERIAL, true},
    {"eight lights",
     {Directional({0, 0, 1}, {0.1f, 0.1f, 0.1f}), Directional({1, 0, 1}, {0.1f, 0.05f, 0.0f}),
      Directional({0, 1, 1}, {0.0f, 0.05f, 0.1f}), Point({0.1f, 0.0f, 0.3f}, {0.4f, 0.4f, 0.4f}, 0.0f, 12.0f),
      Spot({0, 0, 0}, {0.2f, 0, 1}, 0.5f, 1.0f, 1.0f), Point({-0.5f, -0.3f, 0.2f}, {0.2f, 0.1f, 0.3f}, 1.0f, 0.0f),
      Directional({-1, 0, 1}, {0.05f, 0.1f, 0.05f}), Spot({0, 0.2f, 0}, {0, -0.3f, 1}, 0.7f, 1.3f, 3.0f)},
     0, false, FROM_MATERIAL, true},
    {"exponential fog", {SUN}, 1, false, FROM_MATERIAL, true},
    {"squared exponential fog", {SUN}, 2, false, FROM_MATERIAL, true},
    {"linear fog", {SUN}, 3, false, FROM_MATERIAL, true},
    {"textured", {SUN}, 3, true, FROM_MATERIAL, true},
    {"material from the vertex colours", {LAMP}, 0, false, FROM_VERTEX, true},
    {"material from the vertex colours, textured", {SUN, LAMP}, 2, true, FROM_VERTEX, true},
    {"no specular colour", {SUN, LAMP}, 0, false, FROM_MATERIAL, false},
    {"no specular colour, textured and fogged", {SUN}, 3, true, FROM_MATERIAL, false},
};

// The pixel stage of a 3D draw: a base pixel shader where the draw has no specular colour to add,
// else the fixed texture stages, which add it.
TEST_F(D3D9Draw3D, ScenesMatchTheFixedFunctionArithmeticWithShaders) {
    for (const SCENE &scene : SCENES) {
        ExpectScene(scene, DrawScene(scene), scene.Name);
        bool specular = scene.Specular || scene.Source == FROM_VERTEX;
        EXPECT_EQ(D3D9State.BasePixelShader, specular ? 0 : 1) << scene.Name;
    }
}

TEST_F(D3D9Draw3D, ScenesMatchTheFixedFunctionArithmeticOnTextureStages) {
    CurrentDrawState.ShadersAvailable = 0;
    D3D9Draw.BlendDirty = 1;
    for (const SCENE &scene : SCENES) {
        ExpectScene(scene, DrawScene(scene), scene.Name);
        EXPECT_EQ(D3D9State.PixelShader, nullptr) << scene.Name;
    }
}

// A 3D draw after 2D draws that left a base pixel shader bound, and 2D draws after a 3D draw:
// each kind of draw brings the device back to its own state.
TEST_F(D3D9Draw3D, TwoDimensionalAndThreeDimensionalDrawsTakeTurns) {
    const SCENE &lit = SCENES[9];  // textured, fogged, with specular
    for (int round = 0; round < 2; ++round) {
        ClearScreen(nullptr);
        DrawFilledRectangle(0, 0, 8, 8, 0x00FF00);
        FlushDrawBatches();
        ExpectScene(lit, DrawScene(lit), "3D after 2D");
        DrawFilledRectangle(0, 0, 8, 8, 0x00FF00);
        FlushDrawBatches();
        EXPECT_EQ((uint32_t)ReadScreenPixel(4, 4) & 0xFFFFFF, 0x00FF00u) << "2D after 3D: neither lit nor fogged";
        EXPECT_EQ(D3D9State.LightingEnable, 0);
        EXPECT_EQ(D3D9State.FogEnable, 0);
    }
}

// Draws that differ only in their specular colour: the one with it leaves the base pixel shader
// for the stages, which add it, and the one without goes back to the shader.
TEST_F(D3D9Draw3D, SpecularDrawsLeaveTheBasePixelShader) {
    const SCENE &plain = SCENES[12], &shining = SCENES[2];  // no specular; a point light
    ASSERT_FALSE(plain.Specular);
    ASSERT_TRUE(shining.Specular);
    for (const SCENE *scene : {&plain, &shining, &plain, &shining}) {
        ExpectScene(*scene, DrawScene(*scene), scene->Name);
        EXPECT_EQ(D3D9State.BasePixelShader, scene->Specular ? 0 : 1) << scene->Name;
    }
}

TEST_F(D3D9Draw3D, BadInputIsRefused) {
    std::vector<VERTEX_3D> v = CoveringTriangle();
    const uint16_t inRange[3] = {0, 1, 2}, outOfRange[3] = {0, 1, 3};
    EXPECT_EQ(D3D9Draw3DVertices(nullptr, 3, nullptr, 0, D3DPT_TRIANGLELIST, nullptr), -1);
    EXPECT_EQ(D3D9Draw3DVertices(v.data(), 0, nullptr, 0, D3DPT_TRIANGLELIST, nullptr), -1);
    EXPECT_EQ(D3D9Draw3DVertices(v.data(), 2, nullptr, 0, D3DPT_TRIANGLELIST, nullptr), -1);
    EXPECT_EQ(D3D9Draw3DVertices(v.data(), 3, inRange, 0, D3DPT_TRIANGLELIST, nullptr), -1);
    EXPECT_EQ(D3D9Draw3DVertices(v.data(), 3, outOfRange, 3, D3DPT_TRIANGLELIST, nullptr), -1)
        << "an index past the vertices";
    EXPECT_EQ(D3D9Draw3DVertices(v.data(), 3, inRange, 3, (D3DPRIMITIVETYPE)9, nullptr), -1);
    UseIdentityCamera();
    UseLights({});
    ClearScreen(nullptr);
    EXPECT_EQ(D3D9Draw3DVertices(v.data(), 3, inRange, 3, D3DPT_TRIANGLELIST, nullptr), 0);
    EXPECT_EQ((uint32_t)ReadScreenPixel(W / 2, H / 2) & 0xFFFFFF, Reference(SCENES[0])[H / 2 * W + W / 2]) << "indexed";
}

}  // namespace
