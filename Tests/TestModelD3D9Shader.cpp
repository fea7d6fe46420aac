// 3D models on a Direct3D 9 device with shaders: the model shaders draw the lists from the device
// buffers, skinned on the GPU, and small scenes read back from the screen match a CPU copy of the
// lighting, skinning, normal-map and blending rules.
#include "RvBaseImage.h"
#include "RvGraphics.h"
#include "RvGraphicsD3D9Internal.h"
#include "RvModel.h"
#include "ModelD3D9Fixture.h"
#include "ModelScene.h"

#include <gtest/gtest.h>
#include <windows.h>

// RUVIO_TEST_NEEDS_WINDOW
// RUVIO_TEST_DRAWS_ON_DEVICE

using namespace Ruvio;
using namespace RuvioTest;
using namespace ModelScene;

namespace {

// A base and an instance whose texture entries show the graphs, one each.
void AddTextures(int baseHandle, MODEL_RECORD *model, const std::vector<int> &graphs) {
    MODEL_BASE_RECORD *base = GetModelBaseRecord(baseHandle);
    int n = static_cast<int>(graphs.size());
    base->textureCount = n;
    base->textures = Own<MODEL_BASE_TEXTURE>(&base->ownedChain, n);
    model->textures = static_cast<MODEL_TEXTURE *>(AllocTrackedZeroed(static_cast<int>(sizeof(MODEL_TEXTURE)) * n, RV_HERE));
    model->texturesOwned = 1;
    for (int i = 0; i < n; i++) {
        base->textures[i].graph = graphs[i];
        MODEL_TEXTURE &texture = model->textures[i];
        texture.base = &base->textures[i];
        texture.addressU = texture.addressV = D3DTADDRESS_WRAP;
        texture.scaleU = texture.scaleV = 1;
    }
}

void AddTexture(int baseHandle, MODEL_RECORD *model, int graph) { AddTextures(baseHandle, model, {graph}); }

// A small graph of one colour.
int UniformGraph(int r, int g, int b) {
    IMAGE_BUFFER image = {};
    EXPECT_EQ(CreateXrgb8ImageBuffer(4, 4, &image), 0);
    for (int y = 0; y < 4; y++)
        for (int x = 0; x < 4; x++) WriteImageBufferPixel(&image, x, y, r, g, b, 255);
    int graph = CreateGraphFromImages(&image, nullptr, 0, 0);
    ReleaseImageBuffer(&image);
    return graph;
}

class ModelD3D9Shader : public ModelD3D9Scene {
protected:
    void SetUp() override {
        ModelD3D9Scene::SetUp();
        ASSERT_EQ(shaders, 1) << "the device runs shaders";
    }

    // A 64 x 64 shadow map whose light sees the world shrunk 8 times across, depth (z + 10) / 20.
    int MakeLightMap() {
        int handle = CreateHandle(HANDLE_KIND_SHADOW_MAP, 0, -1);
        SHADOW_MAP_RECORD *map = GetShadowMapRecord(handle, 0);
        EXPECT_NE(map, nullptr);
        if (!map) return -1;
        map->Width = map->Height = 64;
        MAT4_D light = {};
        light.m[0][0] = light.m[1][1] = 0.125;
        light.m[2][2] = 0.05;
        light.m[3][2] = 0.5;
        light.m[3][3] = 1;
        map->LightViewProjection = light;
        EXPECT_EQ(D3D9CreateShadowMap(map, 0), 0);
        return handle;
    }

    // Draws the meshes into the map, cleared to the farthest depth, as its light sees them.
    void DrawIntoMap(int handle, const std::vector<MESH> &meshes, const PREPARE &prepare = nullptr) {
        SHADOW_MAP_RECORD *map = GetShadowMapRecord(handle, 0);
        ASSERT_EQ(D3D9SelectDrawScreen(handle, 0, nullptr, nullptr, map), 0);
        ASSERT_EQ(Direct3DDevice9_Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFFFFFFFF, 1.0f, 0), D3D_OK);
        MAT4_D identity = {};
        for (int k = 0; k < 4; k++) identity.m[k][k] = 1;
        const MAT4_D projection = CurrentDrawState.Settings.Projection;
        SetViewMatrixD(&identity);
        SetProjectionMatrixD(&map->LightViewProjection);
        CurrentDrawState.Settings.ShadowMapPassFlags = 1;
        Draw(meshes, Identity(), {}, prepare);
        CurrentDrawState.Settings.ShadowMapPassFlags = 0;
        SelectDrawScreen(DRAW_SCREEN_FRONT);
        SetProjectionMatrixD(&projection);
        SetCameraLookAtF({0, 0, -20}, {0, 0, 0}, {0, 1, 0});
    }

    // Draws the receiver on the screen with the map in use.
    void DrawReceiver(int handle, const MESH &receiver) {
        CurrentDrawState.Settings.ShadowMaps[0] = handle;
        CurrentDrawState.Settings.ShadowMapCount = 1;
        HwApplyShadowMapMatrices();
        HwApplyShadowMapParams();
        ClearScreen(nullptr);
        Draw({receiver}, Identity(), {});
        CurrentDrawState.Settings.ShadowMaps[0] = 0;
        CurrentDrawState.Settings.ShadowMapCount = 0;
        HwApplyShadowMapMatrices();
        HwApplyShadowMapParams();
    }
};

TEST_F(ModelD3D9Shader, RigidLitMeshUnderTwoLightsMatchesTheRules) {
    CreateDirectionalLight({-1, 0.5f, 1});
    MESH mesh = Square(0, 0, 2, 0);
    mesh.diffuse = {0.8f, 0.6f, 0.4f, 1};
    mesh.ambient = {0.5f, 0.25f, 1, 1};
    MAT3X4_F world = RotateYMove(0.6f, 1, 0.5f, 0);
    Draw({mesh}, world, {});
    EXPECT_TRUE(modelShader) << "the list went through the model shaders";
    EXPECT_EQ(draws, 1);
    uint32_t want = D3D9Lit(mesh.diffuse, mesh.ambient, Apply(world, mesh.vertices[0].normal, false));
    const float origin[3] = {0, 0, 0};
    uint32_t got = Pixel(Apply(world, origin, true));
    EXPECT_TRUE(Near(got, want, 2)) << std::hex << got << " want " << want;
    EXPECT_EQ(Pixel({-6, 0, 0}), 0u) << "outside the mesh stays clear";
}

// The highlight is the material specular times the map texel (white without a map) times the
// lights' specular x (N.H)^power, added to the lit colour.
TEST_F(ModelD3D9Shader, SpecularHighlightFollowsTheHalfwayVectorScaledByTheSpecularMap) {
    struct CASE {
        bool mapped;
        int r, g, b;
    } cases[] = {{false, 255, 255, 255}, {true, 128, 255, 64}};
    for (const CASE &c : cases) {
        SCOPED_TRACE(c.mapped ? "specular map" : "no specular map");
        int graph = c.mapped ? UniformGraph(c.r, c.g, c.b) : -1;
        ClearScreen(nullptr);
        MESH mesh = Square(0, 0, 2, 0);
        mesh.diffuse = {0.3f, 0.3f, 0.3f, 1};
        const COLOR4_F specular = {1, 0.5f, 0.75f, 1};
        const float power = 4;
        MAT3X4_F world = RotateYMove(0.4f, 1, 0.5f, 0);
        Draw({mesh}, world, {}, [&](int base, MODEL_RECORD *model) {
            model->materials[0].specular = specular;
            model->materials[0].power = power;
            if (!c.mapped) return;
            AddTexture(base, model, graph);
            model->materials[0].specularMap = 1;
            model->materials[0].specularMapTexture = 0;
        });
        EXPECT_TRUE(modelShader);
        // The camera looks along +z from z = -20: view space is world space moved by 20 along z.
        VEC3_D n = Apply(world, mesh.vertices[0].normal, false);
        const float origin[3] = {0, 0, 0};
        VEC3_D p = Apply(world, origin, true);
        double e[3] = {-p.x, -p.y, -(p.z + 20)}, el = std::sqrt(e[0] * e[0] + e[1] * e[1] + e[2] * e[2]);
        double highlight[3] = {0, 0, 0};
        for (int i = 0; i <= D3D9State.HighestLight; i++) {
            if (!D3D9State.LightEnable[i]) continue;
            const D3DLIGHT9 &light = D3D9State.Lights[i];
            double l[3] = {-light.Direction.x, -light.Direction.y, -light.Direction.z};
            double ll = std::sqrt(l[0] * l[0] + l[1] * l[1] + l[2] * l[2]);
            double h[3], hl = 0;
            for (int k = 0; k < 3; k++) h[k] = l[k] / ll + e[k] / el, hl += h[k] * h[k];
            double nl = (n.x * l[0] + n.y * l[1] + n.z * l[2]) / ll;
            double nh = (n.x * h[0] + n.y * h[1] + n.z * h[2]) / std::sqrt(hl);
            if (nl <= 0 || nh <= 0) continue;
            const float ls[3] = {light.Specular.r, light.Specular.g, light.Specular.b};
            for (int k = 0; k < 3; k++) highlight[k] += ls[k] * std::pow(nh, power);
        }
        uint32_t lit = D3D9Lit(mesh.diffuse, mesh.ambient, n), want = 0;
        const double ms[3] = {specular.r * c.r / 255.0, specular.g * c.g / 255.0, specular.b * c.b / 255.0};
        for (int k = 0; k < 3; k++) {
            double v = ((lit >> (16 - 8 * k)) & 0xFF) / 255.0 + highlight[k] * ms[k];
            want = want << 8 | static_cast<uint32_t>(std::lround(std::min(1.0, v) * 255));
        }
        ASSERT_GT(highlight[0], 0.05) << "the light must catch the surface";
        uint32_t got = Pixel(p);
        EXPECT_TRUE(Near(got, want, 3)) << std::hex << got << " want " << want << " without " << lit;
    }
}

TEST_F(ModelD3D9Shader, FourBoneListIsSkinnedByTheVertexShaderInABentPose) {
    std::vector<MAT3X4_F> bones = {Identity(), RotateXMove(0.3f, 0, 0.5f, 0), RotateYMove(-0.9f, 0, 0, 1),
                                   RotateYMove(1.2f, 0.5f, 0, 0)};
    MESH mesh = HingeMesh(MODEL_LIST_SKIN4, 1, 2, 3);
    mesh.matrixCount = 4;
    Draw({mesh}, Identity(), bones);
    EXPECT_TRUE(modelShader);
    ExpectBentPose({mesh}, {{bones[2], 0.25f}, {bones[3], 0.75f}}, bones[1], D3D9Lit);
}

TEST_F(ModelD3D9Shader, EightBoneListTakesItsSecondIndexSetOnTheGpu) {
    std::vector<MAT3X4_F> bones(8, Identity());
    bones[2] = RotateXMove(-0.4f, 0, -0.5f, 0);
    bones[5] = RotateYMove(0.8f, 0, 0, 1);
    bones[6] = RotateYMove(-0.5f, -0.5f, 0, 0);
    MESH mesh = HingeMesh(MODEL_LIST_SKIN8, 2, 5, 6);
    mesh.matrixCount = 8;
    Draw({mesh}, Identity(), bones);
    EXPECT_TRUE(modelShader);
    ExpectBentPose({mesh}, {{bones[5], 0.25f}, {bones[6], 0.75f}}, bones[2], D3D9Lit);
}

TEST_F(ModelD3D9Shader, NormalMapTiltsTheLitNormal) {
    // Normal-map texel (0.6, 0, 0.8) in tangent space; tangent +x, binormal +y, normal -z.
    const int r = 204, g = 128, b = 230;
    int graph = UniformGraph(r, g, b);
    ASSERT_GE(graph, 0);
    MESH mesh = Square(0, 0, 2, 0);
    mesh.diffuse = {0.9f, 0.8f, 0.7f, 1};
    mesh.ambient = {0.1f, 0.1f, 0.1f, 1};
    Draw({mesh}, Identity(), {}, [graph](int base, MODEL_RECORD *model) {
        AddTexture(base, model, graph);
        MODEL_BASE_RECORD *record = GetModelBaseRecord(base);
        record->materials[0].normalMapTexture = 0;
        for (int v = 0; v < 4; v++) {
            float *entry = record->frames[0].normals + 9 * v;
            entry[3] = 1, entry[4] = entry[5] = 0;  // tangent
            entry[6] = 0, entry[7] = 1, entry[8] = 0;  // binormal
        }
    });
    EXPECT_TRUE(modelShader);
    double m[3] = {r / 255.0 * 2 - 1, g / 255.0 * 2 - 1, b / 255.0 * 2 - 1};
    VEC3_D tilted = {m[0], m[1], -m[2]};
    uint32_t want = D3D9Lit(mesh.diffuse, mesh.ambient, tilted);
    uint32_t flat = D3D9Lit(mesh.diffuse, mesh.ambient, {0, 0, -1});
    ASSERT_NE(want, flat) << "the map must change the lighting";
    uint32_t got = Pixel({0, 0, 0});
    EXPECT_TRUE(Near(got, want, 3)) << std::hex << got << " want " << want << " flat " << flat;
}

// The second diffuse texture goes over the lit, textured colour as the fixed-function stage puts
// it: by its alpha, added, multiplied, multiplied by two (each clamped), a kind out of range as by
// its alpha; the alpha stays the first texture's. Its coordinates are the second set, through the
// first texture's transform: the second texture's halves differ, and the first set points at its
// left half everywhere. The fixed-function path (taken by lists without device buffers) draws the
// same picture.
TEST_F(ModelD3D9Shader, SecondDiffuseTextureGoesOverTheFirstByItsBlendKindAsTheFixedStagesDo) {
    const uint32_t first = 0xFFC09060, left = 0x6030A0F0, right = 0xC0E04080;
    MESH mesh = TwoSetSquare();
    auto draw = [&](int kind, float scaleU, bool shaders) {
        ClearScreen(nullptr);
        deviceBuffers = shaders;
        Draw({mesh}, Identity(), {}, [&](int base, MODEL_RECORD *model) {  // the base owns the graphs
            AddTextures(base, model, {UniformGraph(first >> 16 & 0xFF, first >> 8 & 0xFF, first & 0xFF), HalvesGraph(left, right)});
            MODEL_MATERIAL &m = model->materials[0];
            m.diffuseTextureCount = 2;
            m.firstDiffuseTexture = 0;
            m.secondDiffuseTexture = 1;
            m.base->multiTextureBlend = kind;
            model->textures[0].scaleU = scaleU;
        });
        deviceBuffers = true;
    };
    struct CASE {
        int kind;
        float scaleU;  // of the first texture: halves the second set's u too
    } cases[] = {{0, 1}, {1, 1}, {2, 1}, {3, 1}, {4, 1}, {-1, 1}, {3, 0.5f}};
    for (const CASE &c : cases) {
        SCOPED_TRACE(testing::Message() << "kind " << c.kind << ", scale " << c.scaleU);
        uint32_t got[2][2];  // shader path, fixed-function path; left and right probe
        for (int path = 0; path < 2; path++) {
            draw(c.kind, c.scaleU, path == 0);
            EXPECT_EQ(modelShader, path == 0) << "the path drawn";
            EXPECT_EQ(draws, 1);
            got[path][0] = Pixel({-1, 0, 0});
            got[path][1] = Pixel({1, 0, 0});
        }
        uint32_t lit = D3D9Lit(mesh.diffuse, mesh.ambient, {0, 0, -1});
        uint32_t want[2] = {SecondTextureOver(lit, first, left, c.kind), SecondTextureOver(lit, first, c.scaleU < 1 ? left : right, c.kind)};
        for (int probe = 0; probe < 2; probe++) {
            EXPECT_TRUE(Near(got[0][probe], want[probe], 3)) << probe << ": " << std::hex << got[0][probe] << " want " << want[probe];
            EXPECT_TRUE(Near(got[1][probe], got[0][probe], 3)) << probe << ": fixed " << std::hex << got[1][probe];
        }
    }
    // Vertices without a second set cannot feed the shaders: such a list goes without them.
    mesh.texCoordSets = 1;
    draw(2, 1, true);
    EXPECT_FALSE(modelShader);
    EXPECT_EQ(draws, 1);
}

// A texture entry shows the instance's replacement graph, else its own image, else the base's
// alternative graph while its flag is set, else the base's graph; on the shader path and on the
// fixed-function path (lists without device buffers) alike.
TEST_F(ModelD3D9Shader, TextureEntryShowsTheGraphOfItsChoice) {
    const uint32_t baseColour = 0xE02828, alternativeColour = 0x28E028, ownColour = 0x2828E0, replacementColour = 0xE0E028;
    struct CASE {
        const char *what;
        bool alternative, own, replacement;
        uint32_t want;
    } cases[] = {{"base graph", false, false, false, baseColour},
                 {"base alternative graph", true, false, false, alternativeColour},
                 {"own image", true, true, false, ownColour},
                 {"replacement graph", true, true, true, replacementColour}};
    MESH mesh = Square(0, 0, 2, 0);
    mesh.diffuse = {0.9f, 0.8f, 0.7f, 1};
    mesh.ambient = {0.3f, 0.3f, 0.3f, 1};
    auto graphOf = [](uint32_t c) { return UniformGraph(c >> 16 & 0xFF, c >> 8 & 0xFF, c & 0xFF); };
    std::vector<int> unowned;  // the base's alternative graph and the replacement belong to the test
    for (const CASE &c : cases)
        for (int path = 0; path < 2; path++) {
            SCOPED_TRACE(testing::Message() << c.what << (path == 0 ? ", shaders" : ", fixed function"));
            ClearScreen(nullptr);
            deviceBuffers = path == 0;
            Draw({mesh}, Identity(), {}, [&](int base, MODEL_RECORD *model) {
                AddTexture(base, model, graphOf(baseColour));  // owned by the base, the own image by the instance
                model->materials[0].diffuseTextureCount = 1;
                MODEL_BASE_TEXTURE &entry = GetModelBaseRecord(base)->textures[0];
                MODEL_TEXTURE &texture = model->textures[0];
                unowned.push_back(entry.alternativeGraph = graphOf(alternativeColour));
                unowned.push_back(texture.useGraph = graphOf(replacementColour));
                entry.alternativeGraphFlag = c.alternative;
                texture.useGraphFlag = c.replacement;
                texture.ownImageFlag = c.own;
                texture.ownGraph = graphOf(ownColour);
                if (!c.own) unowned.push_back(texture.ownGraph);
            });
            deviceBuffers = true;
            EXPECT_EQ(modelShader, path == 0) << "the path drawn";
            uint32_t lit = D3D9Lit(mesh.diffuse, mesh.ambient, {0, 0, -1});
            uint32_t want = SecondTextureOver(lit, c.want, 0, 0), got = Pixel({0, 0, 0});
            EXPECT_TRUE(Near(got, want, 3)) << std::hex << got << " want " << want;
        }
    for (int graph : unowned) EXPECT_EQ(DeleteHandle(graph), 0) << "left alone by the model's deletion";
}

TEST_F(ModelD3D9Shader, SemiTransparentMeshesBlendOverOpaqueOnesAndHideBehindThem) {
    MESH front = Square(-2, 0, 2, -2), behind = Square(2, 0, 2, 2), opaque = Square(0, 0, 2, 0);
    front.diffuse = {0, 0, 1, 0.5f};
    behind.diffuse = {0, 1, 0, 0.5f};
    opaque.diffuse = {1, 0, 0, 1};
    Draw({front, behind, opaque}, Identity(), {});
    EXPECT_TRUE(modelShader);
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
        {{-1, 0, 0}, half(lit(front), lit(opaque))},
        {{1, 0, 0}, lit(opaque)},
        {{3, 0, 2}, half(lit(behind), 0)},
        {{-3, 0, -2}, half(lit(front), 0)},
    };
    for (const PROBE &p : probes) {
        uint32_t got = Pixel(p.at);
        EXPECT_TRUE(Near(got, p.want, 2)) << "at " << p.at.x << ": " << std::hex << got << " want " << p.want;
    }
}

TEST_F(ModelD3D9Shader, BlendParameterScalesTheAlphaThroughTheFactorColour) {
    MESH mesh = Square(0, 0, 2, 0);
    mesh.diffuse = {0.9f, 0.6f, 0.3f, 1};
    Draw({mesh}, Identity(), {}, [](int, MODEL_RECORD *model) { model->materials[0].blendParam = 128; });
    EXPECT_TRUE(modelShader);
    uint32_t lit = D3D9Lit(mesh.diffuse, mesh.ambient, {0, 0, -1}), want = 0;
    for (int shift = 16; shift >= 0; shift -= 8)
        want = want << 8 | static_cast<uint32_t>(std::lround(((lit >> shift) & 0xFF) * 128 / 255.0));
    EXPECT_TRUE(Near(Pixel({0, 0, 0}), want, 2)) << std::hex << Pixel({0, 0, 0}) << " want " << want;
}

TEST_F(ModelD3D9Shader, ToonOutlineIsDrawnByTheOutlineShaders) {
    SetLightingEnable(0);
    MESH mesh = Square(0, 0, 2, 0);
    mesh.type = 1;
    mesh.diffuse = {0, 1, 0, 1};
    mesh.outlineWidth = 2;
    mesh.outlineColor = {1, 0, 1, 1};
    for (VERTEX &v : mesh.vertices) {
        v.normal[0] = v.position[0] > 0 ? 1.0f : -1.0f;
        v.normal[1] = v.position[1] > 0 ? 1.0f : -1.0f;
        v.normal[2] = 0.5f;
    }
    mesh.outlineIndices = {0, 1, 2, 2, 1, 3};
    Draw({mesh}, Identity(), {});
    EXPECT_TRUE(modelShader) << "the outline went through the model shaders";
    EXPECT_EQ(draws, 2) << "the main pass and the outline";
    EXPECT_FALSE(Near(Pixel({0, 0, 0}), 0xFF00FF, 8)) << "the mesh covers its own outline";
    double push = 2.0 / 1.5;
    VEC3_D ring = Mid({2, 2, 0}, {2 + push, 2 + push, 0.5 * push});
    EXPECT_TRUE(Near(Pixel(ring), 0xFF00FF, 1)) << std::hex << Pixel(ring);
    EXPECT_EQ(Pixel({5, 5, 0}), 0u);
}

TEST_F(ModelD3D9Shader, LinearFogMixesTheFogColourByViewDepth) {
    SetLightingEnable(0);
    DRAW_SETTINGS &s = CurrentDrawState.Settings;
    s.FogMode = D3DFOG_LINEAR, s.FogColor = 0x0000FF, s.FogStart = 10, s.FogEnd = 30;
    HwApplyFogMode(s.FogMode);
    HwApplyFogColor(s.FogColor);
    HwApplyFogRange(s.FogStart, s.FogEnd);
    SetFogEnable(1);
    MESH mesh = Square(0, 0, 2, 0);  // 20 in front of the camera: half way into the fog
    mesh.diffuse = {1, 0.5f, 0, 1};
    Draw({mesh}, Identity(), {});
    SetFogEnable(0);
    EXPECT_TRUE(modelShader);
    EXPECT_TRUE(Near(Pixel({0, 0, 0}), 0x804080, 2)) << std::hex << Pixel({0, 0, 0});
}

TEST_F(ModelD3D9Shader, CopyBatchDrawsAsManyCopiesPerCallAsTheListWasBakedFor) {
    MESH mesh = Square(0, 0, 0.2f, 0);
    mesh.diffuse = {0.2f, 0.9f, 0.5f, 1};
    std::vector<MAT3X4_F> copies;
    for (int c = 0; c < 7; c++) copies.push_back(RotateYMove(0, -2.7f + 0.9f * c, 0, 0));
    Draw({mesh}, Identity(), {}, [&copies](int base, MODEL_RECORD *model) {
        MODEL_BASE_RECORD *record = GetModelBaseRecord(base);
        record->copyBatch = 1;
        record->copySlotCount = 1;
        record->triangleLists[0].batchCopyCount = 3;
        model->copyCount = 7;
        model->copyMatrices = copies.data();
    });
    EXPECT_TRUE(modelShader);
    EXPECT_EQ(draws, 3) << "3, 3 and 1 copies";
    uint32_t want = D3D9Lit(mesh.diffuse, mesh.ambient, {0, 0, -1});
    for (int c = 0; c < 7; c++) {
        uint32_t got = Pixel({-2.7 + 0.9 * c, 0, 0});
        EXPECT_TRUE(Near(got, want, 2)) << "copy " << c << ": " << std::hex << got << " want " << want;
        EXPECT_EQ(Pixel({-2.25 + 0.9 * c, 0, 0}), 0u) << "between copies " << c << " and " << c + 1;
    }
}

TEST_F(ModelD3D9Shader, ListsTheShadersCannotDrawGoThroughTheFixedFunctionPath) {
    std::vector<MAT3X4_F> bones = {RotateYMove(0.7f, 0.5f, 0, 0), RotateXMove(-0.8f, 0, 1, 0)};
    MESH mesh = FreeBoneSquare();
    Draw({mesh}, Identity(), bones);
    EXPECT_FALSE(modelShader) << "free-bone lists are skinned on the processor";
    EXPECT_EQ(draws, 1);
    ExpectFreeBoneBlend(mesh, bones, D3D9Lit);
}

TEST_F(ModelD3D9Shader, ALiveModelDrawsTheSameAfterADeviceRebuild) {
    std::vector<MAT3X4_F> bones = {Identity(), RotateXMove(0.3f, 0, 0.5f, 0), RotateYMove(-0.9f, 0, 0, 1),
                                   RotateYMove(1.2f, 0.5f, 0, 0)};
    std::vector<MESH> meshes = {HingeMesh(MODEL_LIST_SKIN4, 1, 2, 3)};
    meshes[0].matrixCount = 4;
    int base = MakeBase(meshes, 4);
    MODEL model = MakeModel(base, meshes, Identity(), bones);
    ASSERT_EQ(HwSetupModelBaseVertexBuffers(base, 1, nullptr), 0);
    const float centre[3] = {2.5f, 0, 0};
    VEC3_D probe = Apply(Blend({{bones[2], 0.25f}, {bones[3], 0.75f}}), centre, true);
    ASSERT_EQ(DrawModelRecord(model.record), 0);
    FlushDrawBatches();
    uint32_t before = Pixel(probe);
    EXPECT_NE(before, 0u);
    ASSERT_EQ(RebuildGraphicsDevice(), 0);
    ASSERT_EQ(CurrentDrawState.ShadersAvailable, 1);
    ClearScreen(nullptr);
    ASSERT_NE(GetModelBaseRecord(base)->triangleLists[0].block, nullptr) << "the blocks came back";
    ASSERT_EQ(DrawModelRecord(model.record), 0);
    FlushDrawBatches();
    EXPECT_TRUE(D3D9State.VertexShader != nullptr) << "the model shaders were made again";
    EXPECT_EQ(Pixel(probe), before);
    DeleteHandle(model.handle);
    DeleteHandle(base);
}

TEST_F(ModelD3D9Shader, ShaderCodesSelectThePackagedShaders) {
    struct CASE {
        int vertexCode, pixelCode, ready;
    } cases[] = {
        {0, 0, 1},                     // rigid, unlit
        {1 + 40 * 3, 2 * 5 + 1, 1},    // specular, linear fog, four lights
        {0, 2 * 7, 1},                 // six lights
        {0, 2 * 7 + 1, 0},             // six lights with specular exceed ps_3_0
        {160 + 320, 20 + 2 * 3, 1},    // normal map, four-bone
        {640 + 40 * 2, 2 * 2, 1},      // eight-bone, exp2 fog
        {40 * 192 + 640, 0, 1},        // outline, eight-bone
        {-1, 2 * 3, 1},                // the vertex shader is the caller's
        {0, 1920 + 2 * 3 + 1, 1},      // toon, two lights, specular
        {0, 1920 + 160 + 80 + 2 * 3 + 1, 1},  // its gradation modes share the shader
        {0, 2880 + 640 + 20 + 2 * 6, 1},      // second toon type, sphere map, normal map, five lights
        {0, 1920 + 2 * 7, 0},          // six lights exceed ps_3_0 for toon materials
        {0, 1920, 1},                  // lighting off: the plain unlit shader
        {960 + 320, 2 * 19200 + 2 * 4, 1},    // shadow maps in use, four-bone, three lights
        {960, 2 * 19200 + 2 * 6 + 1, 0},      // shadow maps with specular under five lights exceed ps_3_0
        {1920 + 640 + 160, 19200 + 2880, 1},  // drawing into a shadow map: the depth only
        {0, 3840, 1},                  // a second texture by its alpha, unlit
        {160, 4 * 3840 + 20 + 2 * 3 + 1, 1},  // multiplied x 2, normal map, two lights, specular
        {960, 2 * 19200 + 3 * 3840 + 2 * 4, 1},  // multiplied, shadow maps, three lights
        {0, 2 * 3840 + 2 * 7 + 1, 0},  // six lights with specular exceed ps_3_0 here too
        {0, 3840 + 2 * 7, 1},          // six lights fit beside a second texture
        {0, 3840 + 20 + 2 * 7, 0},     // but not with a normal map as well
        {0, 2 * 3840 + 1920 + 2 * 3, 0},  // toon materials take no second texture
        {0, 960, 0},                   // nor an unknown material kind
        {0, 40 + 2 * 3 + 1, 1},        // the specular map shares the specular shader
        {0, 2880 + 40 + 2 * 2 + 1, 1}, // also for toon materials
    };
    for (const CASE &c : cases) {
        D3D9ClearVertexShader(0);
        D3D9ClearPixelShader(0);
        EXPECT_EQ(D3D9SetupModelShaders(c.vertexCode, 0, c.pixelCode, 0), c.ready) << c.vertexCode << " " << c.pixelCode;
        bool vertexSet = D3D9State.VertexShader != nullptr, pixelSet = D3D9State.PixelShader != nullptr;
        EXPECT_EQ(vertexSet, c.ready && c.vertexCode != -1) << c.vertexCode;
        EXPECT_EQ(pixelSet, c.ready == 1) << c.pixelCode;
    }
    ASSERT_EQ(D3D9SetupModelShaders(320, 0, 0, 0), 1);
    IDirect3DVertexShader9 *oneSet = D3D9State.VertexShader;
    ASSERT_EQ(D3D9SetupModelShaders(320, 0, 3840, 0), 1);
    EXPECT_NE(D3D9State.VertexShader, oneSet) << "a second texture's coordinates come from another vertex shader";
}

// Every shader the codes promise up to two lights exists and the device takes it: plain, toon and
// second toon materials, plain ones also with each blend of a second texture, with and without
// shadow maps, normal map and specular; and the vertex shaders of every group, skin and fog mode,
// the model groups also with the second coordinate set.
TEST_F(ModelD3D9Shader, EveryVariantUpToTwoLightsIsMade) {
    for (int group = 0; group <= 2; group += 2)
        for (int material : {0, 2, 3})
            for (int blend = 0; blend <= (material == 0 ? 4 : 0); blend++)
                for (int bump = 0; bump < 2; bump++)
                    for (int lights = 0; lights <= 3; lights++)
                        for (int specular = 0; specular < 2; specular++) {
                            int code = specular + 2 * lights + 20 * bump + 960 * material + 3840 * blend + 19200 * group;
                            EXPECT_EQ(D3D9SetupModelShaders(-1, 0, code, 0), 1) << "pixel code " << code;
                        }
    for (int group : {0, 1, 2, 8, 10})
        for (int secondSet = 0; secondSet < (group <= 1 ? 2 : 1); secondSet++)
            for (int skin = 0; skin < 3; skin++)
                for (int bump = 0; bump < (group >= 8 ? 1 : 2); bump++)
                    for (int fog = 0; fog < (group == 2 || group == 10 ? 1 : 4); fog++) {
                        int code = 40 * fog + 160 * bump + 320 * skin + 960 * group;
                        EXPECT_EQ(D3D9SetupModelShaders(code, 0, secondSet ? 3840 : -1, 0), 1) << "vertex code " << code;
                    }
}

TEST_F(ModelD3D9Shader, SelectorsFollowLightsAndFog) {
    SetLightingEnable(0);
    FlushDrawBatches();
    D3D9UpdateShaderSelectors();
    EXPECT_EQ(D3D9GetModelShaderSelectors().PixelCode, 0) << "lighting off";
    SetLightingEnable(1);
    CreateDirectionalLight({0, 0, 1});
    ApplyLightsToDevice();
    D3D9UpdateShaderSelectors();
    const D3D9_MODEL_SHADER_SELECTORS &s = D3D9GetModelShaderSelectors();
    EXPECT_EQ(s.PixelCode, 2 * (1 + 2)) << "two directional lights";
    EXPECT_EQ(s.VertexCode % 40 / 2, 16) << "the rank of two directional lights and one off";
    EXPECT_EQ(s.UpperLightsOn, 0);
}

// Two squares drawn into a shadow map write their depth there: one in front of the receiver over
// the left half, half transparent (blending is off in the map), and one behind it over the right
// half. The receiver, drawn with the map in use, loses the lights' diffuse term only where the
// front square hides it; its ambient term stays.
TEST_F(ModelD3D9Shader, ModelsDrawIntoAShadowMapAndAReceiverShowsTheShadow) {
    int handle = MakeLightMap();
    ASSERT_NE(handle, -1);
    MESH front = Square(-2, 0, 2, -5), behind = Square(2, 0, 2, 5), receiver = Square(0, 0, 4, 0);
    front.diffuse = {1, 1, 1, 0.5f};
    receiver.diffuse = {0.8f, 0.7f, 0.6f, 1};
    receiver.ambient = {0.3f, 0.3f, 0.3f, 1};
    DrawIntoMap(handle, {front, behind});
    EXPECT_TRUE(modelShader) << "the depth went through the model shaders";
    EXPECT_EQ(draws, 2);
    DrawReceiver(handle, receiver);
    EXPECT_TRUE(modelShader) << "the receiver went through the model shaders";
    uint32_t lit = D3D9Lit(receiver.diffuse, receiver.ambient, {0, 0, -1});
    uint32_t shadowed = D3D9Lit({0, 0, 0, 1}, receiver.ambient, {0, 0, -1});
    ASSERT_NE(lit, shadowed);
    struct PROBE {
        VEC3_D at;
        uint32_t want;
        const char *what;
    } probes[] = {{{-2, 0, 0}, shadowed, "behind the front square"},
                  {{2, 0, 0}, lit, "in front of the square behind"},
                  {{0, 3, 0}, lit, "beside both"}};
    for (const PROBE &p : probes) {
        uint32_t got = Pixel(p.at);
        EXPECT_TRUE(Near(got, p.want, 2)) << p.what << ": " << std::hex << got << " want " << p.want;
    }
    DeleteHandle(handle);
}

// A toon model's outline is drawn into a shadow map too: the shell pushed out along the normals
// writes its depth, so it shadows the receiver beyond the square's edges, unless switched off.
TEST_F(ModelD3D9Shader, ToonOutlineCastsItsShadowToo) {
    int handle = MakeLightMap();
    ASSERT_NE(handle, -1);
    MESH caster = Square(0, 0, 2, -5), receiver = Square(0, 0, 4, 0);
    caster.type = 2;
    caster.outlineWidth = 1.5f;
    for (VERTEX &v : caster.vertices) v.normal[0] = v.position[0] > 0 ? 1.0f : -1.0f, v.normal[2] = 0;  // out sideways
    caster.outlineIndices = {0, 1, 2, 2, 1, 3, 0, 2, 1, 2, 3, 1};  // both windings
    receiver.diffuse = {0.8f, 0.7f, 0.6f, 1};
    receiver.ambient = {0.3f, 0.3f, 0.3f, 1};
    uint32_t lit = D3D9Lit(receiver.diffuse, receiver.ambient, {0, 0, -1});
    uint32_t shadowed = D3D9Lit({0, 0, 0, 1}, receiver.ambient, {0, 0, -1});
    for (int outlineOff = 0; outlineOff < 2; outlineOff++) {
        SCOPED_TRACE(outlineOff ? "outline off" : "outline on");
        DrawIntoMap(handle, {caster}, [outlineOff](int, MODEL_RECORD *model) { model->outlineOff = outlineOff; });
        EXPECT_EQ(draws, outlineOff ? 1 : 2) << "the square, then its outline";
        EXPECT_TRUE(modelShader) << "through the model shaders";
        DrawReceiver(handle, receiver);
        struct PROBE {
            VEC3_D at;
            uint32_t want;
        } probes[] = {{{0, 0, 0}, shadowed}, {{2.75, 0, 0}, outlineOff ? lit : shadowed}, {{0, 3, 0}, lit}};
        for (const PROBE &p : probes) {
            uint32_t got = Pixel(p.at);
            EXPECT_TRUE(Near(got, p.want, 2)) << "at " << p.at.x << ", " << p.at.y << ": " << std::hex << got << " want " << p.want;
        }
    }
    DeleteHandle(handle);
}

// A ps_3_0 pixel shader of the user's: the tint in c30 times the texture of stage 5 at its centre.
//   float4 Tint : register(c30); sampler2D UserTexture : register(s5);
//   float4 main() : COLOR0 { return Tint * tex2D(UserTexture, float2(0.5, 0.5)); }
const DWORD TintedStageFiveShader[] = {
    0xFFFF0300, 0x0028FFFE, 0x42415443, 0x0000001C, 0x00000078, 0xFFFF0300,
    0x00000002, 0x0000001C, 0x00000000, 0x00000000, 0x00000044, 0x001E0002,
    0x00000001, 0x0000004C, 0x00000000, 0x0000005C, 0x00050003, 0x00000001,
    0x00000068, 0x00000000, 0x746E6954, 0xABABAB00, 0x00030001, 0x00040001,
    0x00000001, 0x00000001, 0x72657355, 0x74786554, 0x00657275, 0x000C0004,
    0x00010001, 0x00000001, 0x00000001, 0x33646B76, 0x68732D64, 0x72656461,
    0x312E3220, 0x65442820, 0x6E616962, 0x312E3220, 0x2D73642B, 0xAB002931,
    0x05000051, 0xA00F0000, 0x3F000000, 0x3F000000, 0x00000000, 0x00000000,
    0x0200001F, 0x90000000, 0xA00F0805, 0x03000042, 0x800F0000, 0xA0040000,
    0xA0E40805, 0x03000005, 0x800F0800, 0xA0E4001E, 0x80E40000, 0x0000FFFF,
};

// With the user-shader mode on, the user's pixel shader replaces the model's (a vertex shader
// handle of 0 keeps the model vertex shader), the user's texture slot replaces its stage and the
// user's constant layer reaches the shader; with the mode off the model draws as it always does.
TEST_F(ModelD3D9Shader, UserShaderModeReplacesThePixelShaderTexturesAndConstants) {
    int pixel = LoadPixelShaderFromMemory(TintedStageFiveShader, sizeof(TintedStageFiveShader));
    ASSERT_GE(pixel, 0);
    int graph = UniformGraph(0x80, 0xFF, 0x40);
    ASSERT_GE(graph, 0);
    ASSERT_EQ(SetUserPixelShader(pixel), 0);
    ASSERT_EQ(SetUserShaderTexture(5, graph), 0);
    const float tint[4] = {1, 0.5f, 0.25f, 1};
    D3D9SetShaderConstants(&D3D9Constants, D3D9_PS_FLOAT, 3, 30, tint, 1, 1);
    MESH mesh = Square(0, 0, 2, 0);
    mesh.diffuse = {0.8f, 0.6f, 0.4f, 1};
    ModelSettings.userShaderMode = 1;
    Draw({mesh}, Identity(), {});
    ModelSettings.userShaderMode = 0;
    EXPECT_TRUE(modelShader) << "the model's vertex shader stays";
    uint32_t got = Pixel({0.5, 0.5, 0});
    EXPECT_TRUE(Near(got, 0x808010, 2)) << std::hex << got;

    ClearScreen(nullptr);
    Draw({mesh}, Identity(), {});
    uint32_t want = D3D9Lit(mesh.diffuse, mesh.ambient, {0, 0, -1});
    got = Pixel({0.5, 0.5, 0});
    EXPECT_TRUE(Near(got, want, 2)) << "mode off: " << std::hex << got << " want " << want;
    SetUserShaderTexture(5, -1);
    SetUserPixelShader(0);
    D3D9ClearShaderConstants(&D3D9Constants, D3D9_PS_FLOAT, 3, 30, 1);
    DeleteHandle(graph);
    DeleteHandle(pixel);
}

}  // namespace
