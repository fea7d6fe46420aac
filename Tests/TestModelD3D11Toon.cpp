// The Direct3D 11 model renderer's texture slots beyond the diffuse texture: toon gradations and
// sphere maps, a second diffuse texture and a normal map, in small scenes read back from the
// screen and compared with a CPU copy of the shading rules.
#include "ModelD3D11Fixture.h"
#include "RvGraphics.h"
#include "RvGraphicsD3D11Internal.h"
#include "RvModel.h"
#include "ModelScene.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cmath>
#include <vector>

// RUVIO_TEST_NEEDS_WINDOW
// RUVIO_TEST_DRAWS_ON_DEVICE

using namespace Ruvio;
using namespace RuvioTest;
using namespace ModelScene;

namespace {

// Per colour channel: the lights' diffuse colours, each times its angle to the normal (or not).
void DiffuseSums(VEC3_D n, bool withAngle, double *sum) {
    sum[0] = sum[1] = sum[2] = 0;
    for (const REFERENCE_LIGHT &light : D3D11ReferenceLights()) {
        const VEC3_F &d = light.direction;
        double length = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
        double nl = std::max(0.0, -(n.x * d.x + n.y * d.y + n.z * d.z) / length);
        const float c[3] = {light.diffuse.r, light.diffuse.g, light.diffuse.b};
        for (int k = 0; k < 3; k++) sum[k] += c[k] * (withAngle ? nl : 1.0);
    }
}

uint32_t Pack(const double *c) {
    uint32_t out = 0;
    for (int k = 0; k < 3; k++) out = out << 8 | static_cast<uint32_t>(std::lround(std::min(1.0, std::max(0.0, c[k])) * 255));
    return out;
}

class ModelD3D11Toon : public ModelD3D11Scene {
protected:
    MODEL_TEXTURE textures[2] = {};

    // One texture entry of the instance showing a solid graph.
    void AddTexture(int index, int r, int g, int b) { AddGraphTexture(index, SolidGraph(r, g, b)); }

    // One texture entry of the instance showing the graph, which the test then owns.
    void AddGraphTexture(int index, int graph) {
        ASSERT_GE(graph, 0);
        handles.push_back(graph);
        MODEL_TEXTURE &t = textures[index];
        t.useGraphFlag = 1;
        t.useGraph = graph;
        t.addressU = t.addressV = D3D11_TEXTURE_ADDRESS_WRAP;
        t.filterMode = 1;
        t.scaleU = t.scaleV = 1;
    }

    // Packs one mesh with the instance's two texture entries, lets the test finish the records,
    // draws one instance.
    void Draw(const MESH &mesh, const FINISH &finish) {
        ModelD3D11Scene::Draw({mesh}, Identity(), {}, [&](MODEL_BASE_RECORD *base, MODEL_RECORD *model) {
            base->textureCount = 2;
            model->textures = textures;
            finish(base, model);
        });
    }
};

MESH LitSquare(int type) {
    MESH mesh = Square(0, 0, 2, 0);
    mesh.type = type;
    mesh.diffuse = {0.8f, 0.6f, 0.4f, 1};
    return mesh;
}

TEST_F(ModelD3D11Toon, EveryToonAndShadowVariantBecomesADeviceObject) {
    for (int toon = 0; toon <= 2; toon++)
        for (int bump = 0; bump < 2; bump++)
            for (int lights = -1; lights <= 6; lights++)
                for (int variant = 0; variant < 2; variant++)
                    for (int shadow = 0; shadow < 2; shadow++)
                        EXPECT_EQ(D3D11SetupModelShaders(0, bump, 0, lights, variant, 0, toon, shadow), 1)
                            << toon << bump << lights << variant << shadow;
}

// Toon: the material colour in the hue of the light, times the grey ramp at the lit value.
TEST_F(ModelD3D11Toon, ToonSquareIsShadedByItsGradation) {
    MESH mesh = LitSquare(1);
    mesh.diffuseGradTexture = -2;
    mesh.diffuseGradMode = 2;
    for (int above9 : {1, 0}) {  // lit per pixel, then per vertex: alike on a flat square
        D3D11Dev.AboveLevel9 = above9;
        ClearScreen(nullptr);
        Draw(mesh, [](MODEL_BASE_RECORD *, MODEL_RECORD *) {});
        double sum[3];
        DiffuseSums({0, 0, -1}, true, sum);  // the lights the draw put on the device
        double lit = *std::max_element(sum, sum + 3), ramp = std::max(0.0, lit * 256 - 0.5) / 255;
        ASSERT_GT(lit, 0.1);
        ASSERT_LT(lit, 0.9);
        double colour[3] = {0.8 * sum[0] / lit * ramp, 0.6 * sum[1] / lit * ramp, 0.4 * sum[2] / lit * ramp};
        uint32_t want = Pack(colour), got = Pixel({0.5, 0.5, 0});
        EXPECT_TRUE(Near(got, want, 3)) << above9 << ": " << std::hex << got << " want " << want;
    }
}

// Second toon type: the lights' colours whatever their angle, plus the sphere map added.
TEST_F(ModelD3D11Toon, SecondToonTypeAddsItsSphereMap) {
    MESH mesh = LitSquare(2);
    mesh.diffuse = {0.3f, 0.2f, 0.1f, 1};
    mesh.diffuseGradMode = 2;  // times white: no shading
    mesh.sphereMapTexture = 0;
    mesh.sphereMapMode = 1;
    AddTexture(0, 0x40, 0x80, 0x20);
    for (int above9 : {1, 0}) {  // lit per pixel, then per vertex
        D3D11Dev.AboveLevel9 = above9;
        ClearScreen(nullptr);
        Draw(mesh, [](MODEL_BASE_RECORD *, MODEL_RECORD *) {});
        double sum[3];
        DiffuseSums({0, 0, -1}, false, sum);  // the lights the draw put on the device
        double colour[3] = {0.3 * sum[0] + 0x40 / 255.0, 0.2 * sum[1] + 0x80 / 255.0, 0.1 * sum[2] + 0x20 / 255.0};
        uint32_t want = Pack(colour), got = Pixel({0.5, 0.5, 0});
        EXPECT_TRUE(Near(got, want, 3)) << above9 << ": " << std::hex << got << " want " << want;
    }
}

// A plain material's second diffuse texture goes over the lit colour times the first texel by
// the blend kind, before the specular term and fog, as the Direct3D 9 stages put it: by its alpha,
// added, multiplied, multiplied by two (each clamped), kinds out of range as by its alpha; lit per
// pixel and per vertex. Its coordinates are the second set, through the first texture's transform:
// the first set points at one spot, the second texture's halves differ. Toon materials take no
// second texture.
TEST_F(ModelD3D11Toon, SecondDiffuseTextureGoesOverTheLitTexelByItsBlendKind) {
    const uint32_t first = 0xFFC09060, left = 0x6030A0F0, right = 0xC0E04080;
    AddTexture(0, first >> 16 & 0xFF, first >> 8 & 0xFF, first & 0xFF);
    AddGraphTexture(1, HalvesGraph(left, right));
    auto draw = [&](const MESH &mesh, int kind, int textureCount, float scaleU = 1) {
        ClearScreen(nullptr);
        textures[0].scaleU = scaleU;
        Draw(mesh, [&](MODEL_BASE_RECORD *, MODEL_RECORD *model) {
            MODEL_MATERIAL &m = model->materials[0];
            m.diffuseTextureCount = textureCount;
            m.firstDiffuseTexture = 0;
            m.secondDiffuseTexture = 1;
            m.base->multiTextureBlend = kind;
        });
    };
    MESH mesh = TwoSetSquare();
    struct CASE {
        int kind;
        float scaleU;  // of the first texture: halves the second set's u too
    } cases[] = {{0, 1}, {1, 1}, {2, 1}, {3, 1}, {4, 1}, {-1, 1}, {3, 0.5f}};
    for (int above9 : {1, 0})  // lit per pixel, then per vertex
        for (const CASE &c : cases) {
            SCOPED_TRACE(testing::Message() << "per pixel " << above9 << ", kind " << c.kind << ", scale " << c.scaleU);
            D3D11Dev.AboveLevel9 = above9;
            draw(mesh, c.kind, 2, c.scaleU);
            uint32_t lit = D3D11Lit(mesh.diffuse, mesh.ambient, {0, 0, -1});
            uint32_t got[2] = {Pixel({-1, 0, 0}), Pixel({1, 0, 0})};
            uint32_t want[2] = {SecondTextureOver(lit, first, left, c.kind),
                                SecondTextureOver(lit, first, c.scaleU < 1 ? left : right, c.kind)};
            for (int probe = 0; probe < 2; probe++)
                EXPECT_TRUE(Near(got[probe], want[probe], 3)) << probe << ": " << std::hex << got[probe] << " want " << want[probe];
        }
    MESH toon = TwoSetSquare();
    toon.type = 1;
    toon.diffuseGradTexture = -2;
    draw(toon, 2, 1);
    uint32_t firstOnly = Pixel({1, 0, 0});
    draw(toon, 2, 2);
    uint32_t withSecond = Pixel({1, 0, 0});
    EXPECT_TRUE(Near(withSecond, firstOnly, 1)) << std::hex << withSecond << " want " << firstOnly;
}

// A black specular map takes the highlight away; without the map the highlight is there.
TEST_F(ModelD3D11Toon, SpecularMapMasksTheHighlight) {
    MESH mesh = LitSquare(0);
    mesh.specular = {1, 1, 1, 1};
    mesh.power = 10;
    AddTexture(0, 0, 0, 0);
    Draw(mesh, [](MODEL_BASE_RECORD *, MODEL_RECORD *) {});
    uint32_t shiny = Pixel({0.5, 0.5, 0});
    ClearScreen(nullptr);
    Draw(mesh, [](MODEL_BASE_RECORD *, MODEL_RECORD *model) {
        model->materials[0].specularMap = 1;
        model->materials[0].specularMapTexture = 0;
    });
    uint32_t lit = D3D11Lit(mesh.diffuse, mesh.ambient, {0, 0, -1}), masked = Pixel({0.5, 0.5, 0});
    EXPECT_TRUE(Near(masked, lit, 3)) << std::hex << masked << " want " << lit;
    EXPECT_FALSE(Near(shiny, lit, 8)) << "the highlight without the map";
}

// The 3D vertex the shadow-map pass draws the occluder with.
struct OCCLUDER_VERTEX {
    float x, y, z, nx, ny, nz;
    uint32_t diffuse, specular;
    float u, v, u1, v1;
};

// A shadow map (its light clip space is the world shrunk 8 times across) holding depth 0.2 over
// x < 0 and nothing elsewhere: the square behind it at depth 0.5 loses the first light's diffuse
// term on the left.
TEST_F(ModelD3D11Toon, ShadowMapDarkensTheFirstLightBehindAnOccluder) {
    int handle = -1;
    SHADOW_MAP_RECORD *map = MakeShadowMap(&handle, 0.125);
    handles.push_back(handle);
    ASSERT_NE(map, nullptr);
    BeginShadowPass(map);
    std::vector<OCCLUDER_VERTEX> quad;
    const float corners[6][2] = {{-1, 1}, {0, 1}, {-1, -1}, {0, 1}, {0, -1}, {-1, -1}};
    for (const auto &c : corners) quad.push_back({c[0], c[1], 0.2f, 0, 0, -1, 0xFFFFFFFFu, 0, 0, 0, 0, 0});
    EXPECT_EQ(D3D11Draw3DVertices(quad.data(), 6, nullptr, 0, D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST, nullptr, 0), 0);
    EndShadowPass();
    SetCameraLookAtF({0, 0, -20}, {0, 0, 0}, {0, 1, 0});

    ReceiveShadowsFrom(handle);
    MESH mesh = Square(0, 0, 2, 0.5f);
    mesh.diffuse = {0.8f, 0.6f, 0.4f, 1};
    mesh.ambient = {0.5f, 0.5f, 0.5f, 1};
    Draw(mesh, [](MODEL_BASE_RECORD *, MODEL_RECORD *) {});
    CurrentDrawState.Settings.ShadowMaps[0] = 0;
    CurrentDrawState.Settings.ShadowMapCount = 0;

    std::vector<REFERENCE_LIGHT> dark = D3D11ReferenceLights();
    ASSERT_FALSE(dark.empty());
    dark[0].diffuse = {0, 0, 0, 0};
    uint32_t lit = D3D11Lit(mesh.diffuse, mesh.ambient, {0, 0, -1});
    uint32_t shadowed = LitColour(mesh.diffuse, mesh.ambient, {0, 0, -1}, D3D11State.GlobalAmbient, dark);
    uint32_t left = Pixel({-1, 0, 0.5}), right = Pixel({1, 0, 0.5});
    EXPECT_TRUE(Near(left, shadowed, 3)) << std::hex << left << " want " << shadowed;
    EXPECT_TRUE(Near(right, lit, 3)) << std::hex << right << " want " << lit;
    EXPECT_FALSE(Near(lit, shadowed, 8)) << "the first light must light the square";
}

// A normal map turns the lit normal: tangent x, binormal y and the square's normal -z.
TEST_F(ModelD3D11Toon, BumpMappedSquareIsLitByItsMappedNormal) {
    MESH mesh = LitSquare(0);
    const int r = 204, g = 128, b = 229;
    AddTexture(0, r, g, b);
    Draw(mesh, [](MODEL_BASE_RECORD *base, MODEL_RECORD *) {
        base->materials[0].normalMapTexture = 0;
        MODEL_BASE_FRAME &frame = base->frames[0];
        for (int v = 0; v < frame.normalCount; v++) {
            float *tangents = frame.normals + 9 * v + 3;
            const float tb[6] = {1, 0, 0, 0, 1, 0};
            std::copy(tb, tb + 6, tangents);
        }
    });
    double m[3] = {r / 255.0 * 2 - 1, g / 255.0 * 2 - 1, b / 255.0 * 2 - 1};
    uint32_t want = D3D11Lit(mesh.diffuse, mesh.ambient, {m[0], m[1], -m[2]}), flat = D3D11Lit(mesh.diffuse, mesh.ambient, {0, 0, -1});
    uint32_t got = Pixel({0.5, 0.5, 0});
    EXPECT_TRUE(Near(got, want, 3)) << std::hex << got << " want " << want;
    EXPECT_FALSE(Near(want, flat, 3)) << "the mapped normal must light differently from the flat one";
}

}  // namespace
