// Toon materials on Direct3D 9: the software toon lighting against a CPU copy of its formulas, the
// texture-stage lists of each toon kind, and toon meshes and their outline drawn on a real device
// through the fixed stages and through the toon shaders.
#include "RvBaseImage.h"
#include "RvGraphics.h"
#include "RvGraphicsD3D9Internal.h"
#include "RvModel.h"
#include "RvModelD3D9Toon.h"
#include "ModelD3D9Fixture.h"
#include "ModelScene.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <cmath>
#include <vector>

// RUVIO_TEST_NEEDS_WINDOW
// RUVIO_TEST_DRAWS_ON_DEVICE

using namespace Ruvio;
using namespace RuvioTest;
using namespace ModelScene;

namespace {

// ---------------------------------------------------------------- pure pieces

TEST(ModelD3D9ToonMath, NormalizeColorToMaxOneScalesToTheLargestComponent) {
    struct CASE {
        float in[3], out[3];
    } cases[] = {
        {{0, 0, 0}, {1, 1, 1}},              // black: white
        {{0.5f, 0.5f, 0.5f}, {1, 1, 1}},     // grey: white
        {{1, 0.5f, 0}, {1, 0.5f, 0}},
        {{0.2f, 0.8f, 0.4f}, {0.25f, 1, 0.5f}},
        {{4, 2, 1}, {1, 0.5f, 0.25f}},       // sums above 1
        {{0.3f, 0.3f, 0.6f}, {0.5f, 0.5f, 1}},  // two equal smallest
    };
    for (const CASE &c : cases) {
        float out[3];
        NormalizeColorToMaxOne(c.in[0], c.in[1], c.in[2], &out[0], &out[1], &out[2]);
        for (int k = 0; k < 3; k++) EXPECT_NEAR(out[k], c.out[k], 1e-5) << c.in[0] << " " << c.in[1] << " " << c.in[2];
    }
}

TEST(ModelD3D9ToonMath, MultiplyMat3x4DAppliesFirstThenSecond) {
    MAT3X4_D move = {{{1, 0, 0, 1}, {0, 1, 0, 2}, {0, 0, 1, 3}}};
    MAT3X4_D turn = {{{0, -1, 0, 0}, {1, 0, 0, 0}, {0, 0, 2, 0}}};  // x -> y, y -> -x, z doubled
    MAT3X4_D both;
    MultiplyMat3x4D(&both, &move, &turn);
    auto apply = [](const MAT3X4_D &m, const double *p, double *out) {
        for (int r = 0; r < 3; r++) out[r] = m.m[r][0] * p[0] + m.m[r][1] * p[1] + m.m[r][2] * p[2] + m.m[r][3];
    };
    const double points[3][3] = {{0, 0, 0}, {1, 2, 3}, {-4, 0.5, 2}};
    for (const auto &p : points) {
        double moved[3], want[3], got[3];
        apply(move, p, moved);
        apply(turn, moved, want);
        apply(both, p, got);
        for (int k = 0; k < 3; k++) EXPECT_DOUBLE_EQ(got[k], want[k]);
    }
    MultiplyMat3x4D(&move, &move, &turn);  // the output may be an input
    EXPECT_EQ(std::memcmp(&move, &both, sizeof(both)), 0);
}

TEST(ModelD3D9ToonMath, OnlyAxesOffUnitLengthAskForRenormalising) {
    struct CASE {
        float scale;
        int want;
    } cases[] = {{1.0f, 0}, {1.0004f, 0}, {0.9996f, 0}, {1.001f, 1}, {0.999f, 1}, {2.0f, 1}};
    for (const CASE &c : cases) {
        MAT4_F m;
        MakeIdentityMat4F(&m);
        float angle = 0.7f;
        m.m[0][0] = m.m[2][2] = std::cos(angle) * c.scale;
        m.m[0][2] = std::sin(angle) * c.scale;
        m.m[2][0] = -std::sin(angle) * c.scale;
        m.m[1][1] = c.scale;
        m.m[3][0] = 50;  // the move does not count
        EXPECT_EQ(IsD3D9ToonScaled(m), c.want) << c.scale;
        MAT3X4_F rows = {{{m.m[0][0], m.m[1][0], m.m[2][0], 0}, {m.m[0][1], m.m[1][1], m.m[2][1], 0}, {m.m[0][2], m.m[1][2], m.m[2][2], 0}}};
        EXPECT_EQ(IsD3D9ToonScaledRows(&rows), c.want) << c.scale;
    }
}

// ---------------------------------------------------------------- the toon lighting

// A one-vertex list with its vertex copy, as the fixed-function path holds it.
struct ONE_VERTEX {
    MODEL_BASE_MESH mesh = {};
    MODEL_BASE_TRIANGLE_LIST list = {};
    int index = 0;
    unsigned char record[28] = {};
    float copy[20] = {};  // one coordinate set: 5 x 16 bytes

    ONE_VERTEX(VEC3_F p, VEC3_F n) {
        mesh.texCoordSetCount = 1;
        mesh.vertexStride = 28;
        mesh.vertices = record;
        list.mesh = &mesh;
        list.vertexCount = 1;
        list.vertexIndices = &index;
        list.backendData[0] = copy;
        const float pn[6] = {p.x, p.y, p.z, n.x, n.y, n.z};
        std::memcpy(copy, pn, sizeof(pn));
    }
    unsigned char Byte(int colour, int at) const { return reinterpret_cast<const unsigned char *>(copy + 6 + colour)[at]; }
};

D3D9_TOON_LIGHT Light(int type, VEC3_F position, VEC3_F direction, float r, float g, float b) {
    D3D9_TOON_LIGHT l = {};
    l.type = type;
    l.position = position;
    l.direction = direction;
    l.diffuse[0] = r, l.diffuse[1] = g, l.diffuse[2] = b;
    l.specular[0] = l.specular[1] = l.specular[2] = 0.5f;
    l.ambient[0] = l.ambient[1] = l.ambient[2] = 0.1f;
    l.attenuation[0] = 0.5f, l.attenuation[1] = 0.1f, l.attenuation[2] = 0.01f;
    l.cosHalfPhi = std::cos(0.6f), l.cosHalfTheta = std::cos(0.2f);
    return l;
}

D3D9_TOON_LIGHTING Lighting(int type, std::vector<D3D9_TOON_LIGHT> lights) {
    D3D9_TOON_LIGHTING in = {};
    in.toonType = type;
    in.lightCount = static_cast<int>(lights.size());
    for (size_t i = 0; i < lights.size(); i++) in.lights[i] = lights[i];
    const float global[3] = {0.05f, 0.1f, 0.15f}, diffuse[4] = {0.8f, 0.6f, 1.0f, 0.75f}, specular[4] = {1, 1, 0.5f, 1};
    std::memcpy(in.globalTerm, global, sizeof(global));
    std::memcpy(in.diffuse, diffuse, sizeof(diffuse));
    std::memcpy(in.specular, specular, sizeof(specular));
    in.power = 8;
    MakeIdentityMat4F(&in.view);
    in.view.m[3][2] = 10;  // the camera 10 in front of the origin
    return in;
}

// The formulas once more, in double precision: per light the direction, attenuation, spot factor,
// diffuse factor and specular factor.
struct REFERENCE {
    double diffuse[3] = {}, ambient[3] = {}, specular[3] = {}, total[3] = {}, intensity = 0;
};

REFERENCE Reference(const D3D9_TOON_LIGHTING &in, const double *p, const double *n) {
    REFERENCE out;
    for (int i = 0; i < in.lightCount; i++) {
        const D3D9_TOON_LIGHT &l = in.lights[i];
        double L[3] = {l.direction.x, l.direction.y, l.direction.z}, a = 1, s = 1;
        if (l.type != 3) {
            double v[3] = {l.position.x - p[0], l.position.y - p[1], l.position.z - p[2]};
            double dist = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
            for (int k = 0; k < 3; k++) L[k] = -v[k] / dist;
            a = 1 / (l.attenuation[0] + l.attenuation[1] * dist + l.attenuation[2] * dist * dist);
            if (l.type == 2) {
                double rho = L[0] * l.direction.x + L[1] * l.direction.y + L[2] * l.direction.z;
                s = rho < l.cosHalfPhi ? 0 : rho > l.cosHalfTheta ? 1 : (rho - l.cosHalfPhi) / (l.cosHalfTheta - l.cosHalfPhi);
            }
        }
        double d = std::max(0.0, -(L[0] * n[0] + L[1] * n[1] + L[2] * n[2]));
        // View space is the world moved by the view's fourth row; directions do not change.
        double pv[3] = {p[0] + in.view.m[3][0], p[1] + in.view.m[3][1], p[2] + in.view.m[3][2]};
        double pl = std::sqrt(pv[0] * pv[0] + pv[1] * pv[1] + pv[2] * pv[2]);
        double h[3] = {-pv[0] / pl - L[0], -pv[1] / pl - L[1], -pv[2] / pl - L[2]};
        double hl = std::sqrt(h[0] * h[0] + h[1] * h[1] + h[2] * h[2]);
        double hn = (h[0] * n[0] + h[1] * n[1] + h[2] * n[2]) / hl;
        double k = hn > 0 ? std::pow(hn, in.power) : 0;
        for (int c = 0; c < 3; c++) {
            if (in.toonType == 1) {
                out.diffuse[c] += l.diffuse[c] * d * a * s;
                out.total[c] += (l.diffuse[c] * d + l.ambient[c]) * a * s;
            } else {
                out.diffuse[c] += l.diffuse[c];
                out.ambient[c] += l.ambient[c];
            }
            out.specular[c] += l.specular[c] * k * a * s;
        }
        out.intensity += d * a * s;
    }
    return out;
}

double Largest(const double *c) { return std::max(c[0], std::max(c[1], c[2])); }

// Type 1: the colours are the material's scaled to the hue of the sums; the coordinates are the
// largest lit and specular components.
void ExpectToonType1(const D3D9_TOON_LIGHTING &in, const char *what) {
    const double p[3] = {0.5, -0.25, 1}, n[3] = {0, 0.6, -0.8};
    ONE_VERTEX v({0.5f, -0.25f, 1}, {0, 0.6f, -0.8f});
    ComputeD3D9ToonVertexLighting(v.list, 0, nullptr, in);
    REFERENCE r = Reference(in, p, n);
    double total[3];
    for (int c = 0; c < 3; c++) total[c] = r.total[c] + in.globalTerm[c];
    float hue[3], shine[3];
    NormalizeColorToMaxOne((float)r.diffuse[0], (float)r.diffuse[1], (float)r.diffuse[2], &hue[0], &hue[1], &hue[2]);
    NormalizeColorToMaxOne((float)r.specular[0], (float)r.specular[1], (float)r.specular[2], &shine[0], &shine[1], &shine[2]);
    for (int c = 0; c < 3; c++) {
        int at = 2 - c;  // blue, green, red
        EXPECT_NEAR(v.Byte(0, at), (int)(std::floor(in.diffuse[c] * 255) * hue[c]), 1) << what << " diffuse " << c;
        EXPECT_NEAR(v.Byte(1, at), (int)(std::floor(in.specular[c] * 255) * shine[c]), 1) << what << " specular " << c;
    }
    EXPECT_EQ(v.Byte(0, 3), 191) << what;  // 0.75 x 255, truncated
    EXPECT_NEAR(v.copy[12], Largest(total), 1e-4) << what;
    EXPECT_EQ(v.copy[12], v.copy[13]) << what;
    EXPECT_NEAR(v.copy[16], Largest(r.specular), 1e-4) << what;
}

TEST(ModelD3D9ToonLighting, TypeOneUnderEachKindOfLight) {
    ExpectToonType1(Lighting(1, {}), "no light");
    ExpectToonType1(Lighting(1, {Light(3, {}, {0.48f, -0.6f, 0.64f}, 1, 0.5f, 0.25f)}), "directional");
    ExpectToonType1(Lighting(1, {Light(1, {2, 3, -4}, {}, 0.2f, 0.9f, 0.4f)}), "point");
    // Aimed 0.4 beside the vertex: between the inner cone (0.2) and the outer one (0.6).
    VEC3_F to = NormalizeVec3F({0.5f - 1.0f, -0.25f - 2.0f, 1.0f + 3.0f});
    VEC3_F side = NormalizeVec3F({to.z, 0, -to.x});
    float c = std::cos(0.4f), s = std::sin(0.4f);
    VEC3_F aim = {to.x * c + side.x * s, to.y * c + side.y * s, to.z * c + side.z * s};
    ExpectToonType1(Lighting(1, {Light(2, {1, 2, -3}, aim, 1, 1, 1)}), "spot");
    ExpectToonType1(Lighting(1, {Light(3, {}, {0, -0.6f, 0.8f}, 0.3f, 0.3f, 0.9f), Light(1, {-1, 1, -2}, {}, 0.7f, 0.2f, 0.2f)}),
                    "two lights");
}

TEST(ModelD3D9ToonLighting, TypeOneWithoutLightsTakesTheAmbientTermAndNoShine) {
    ONE_VERTEX v({0, 0, 0}, {0, 0, -1});
    ComputeD3D9ToonVertexLighting(v.list, 0, nullptr, Lighting(1, {}));
    EXPECT_FLOAT_EQ(v.copy[12], 0.15f);
    EXPECT_FLOAT_EQ(v.copy[16], 0.0f);
    EXPECT_EQ(v.Byte(0, 2), 204);  // the material's red, unscaled
}

TEST(ModelD3D9ToonLighting, TypeTwoSumsLightsIntoTheColourAndShadesByIntensity) {
    D3D9_TOON_LIGHTING in = Lighting(2, {Light(3, {}, {0, -0.6f, 0.8f}, 0.5f, 0.25f, 0.125f), Light(1, {2, 3, -4}, {}, 0.4f, 0.4f, 0.4f)});
    in.sphereMap = 1;
    in.view.m[0][0] = in.view.m[1][1] = 0;  // the view swaps x and y
    in.view.m[0][1] = in.view.m[1][0] = 1;
    const double p[3] = {0.5, -0.25, 1}, n[3] = {0.8, 0, -0.6};
    ONE_VERTEX v({0.5f, -0.25f, 1}, {0.8f, 0, -0.6f});
    ComputeD3D9ToonVertexLighting(v.list, 0, nullptr, in);
    // The colour and the intensity do not depend on the view; the reference knows a moving one only.
    in.view.m[0][0] = in.view.m[1][1] = 1;
    in.view.m[0][1] = in.view.m[1][0] = 0;
    REFERENCE r = Reference(in, p, n);
    const int material[3] = {204, 153, 255};
    for (int c = 0; c < 3; c++) {
        double value = material[c] * r.diffuse[c] + (in.globalTerm[c] + r.ambient[c]) * 255;
        EXPECT_NEAR(v.Byte(0, 2 - c), (int)std::min(254.9999, value), 1) << c;
    }
    EXPECT_NEAR(v.copy[12], r.intensity, 1e-4);
    EXPECT_NEAR(v.copy[16], 0 * 0.5 + 0.5, 1e-5) << "sphere u from the view's x of the normal (its y)";
    EXPECT_NEAR(v.copy[17], 0.5 - 0.8 * 0.5, 1e-5) << "sphere v from the view's y of the normal (its x)";
}

TEST(ModelD3D9ToonLighting, TypeTwoSpecularBytesStopAtFull) {
    D3D9_TOON_LIGHTING in = Lighting(2, {});
    for (int i = 0; i < 3; i++) {  // three lights straight from the eye: the sum reaches 1.5
        in.lights[i] = Light(3, {}, {0, 0, 1}, 1, 1, 1);
        in.lightCount++;
    }
    in.power = 1;
    ONE_VERTEX v({0, 0, 0}, {0, 0, -1});
    ComputeD3D9ToonVertexLighting(v.list, 0, nullptr, in);
    EXPECT_EQ(v.Byte(1, 2), 255);
    EXPECT_EQ(v.Byte(1, 0), 190);  // the material's blue 127 x 1.5, truncated
    EXPECT_EQ(v.Byte(0, 2), 254) << "diffuse stops below 255";
}

TEST(ModelD3D9ToonLighting, RenormalizeRescalesLongNormalsOfSkinnedCopies) {
    D3D9_TOON_LIGHTING in = Lighting(2, {Light(3, {}, {0, 0, 1}, 1, 1, 1)});
    ONE_VERTEX plain({0, 0, 0}, {0, 0, -2}), rescaled({0, 0, 0}, {0, 0, -2});
    ComputeD3D9ToonVertexLighting(plain.list, 0, nullptr, in);
    ComputeD3D9ToonVertexLighting(rescaled.list, 1, nullptr, in);
    EXPECT_FLOAT_EQ(plain.copy[12], 2.0f);
    EXPECT_FLOAT_EQ(rescaled.copy[12], 1.0f);
    // With a world matrix the normal is normalised on the way, whatever its scale.
    MAT4_F world;
    MakeIdentityMat4F(&world);
    world.m[0][0] = world.m[1][1] = world.m[2][2] = 2;
    ONE_VERTEX scaled({0, 0, 0}, {0, 0, -1});
    ComputeD3D9ToonVertexLighting(scaled.list, 0, &world, in);
    EXPECT_FLOAT_EQ(scaled.copy[12], 1.0f);
}

TEST(ModelD3D9ToonLighting, ACopyWithoutCoordinateSetsIsLeftAlone) {
    ONE_VERTEX v({0, 0, 0}, {0, 0, -1});
    v.mesh.texCoordSetCount = 0;  // its record ends before the toon coordinates
    float before[20];
    std::memcpy(before, v.copy, sizeof(before));
    ComputeD3D9ToonVertexLighting(v.list, 0, nullptr, Lighting(1, {}));
    EXPECT_EQ(std::memcmp(before, v.copy, sizeof(before)), 0);
}

// ---------------------------------------------------------------- on a real device

class ModelD3D9Toon : public ModelD3D9Scene {
protected:
    // As on a device without shaders: toon lighting and this outline belong to the fixed stages.
    void SetUp() override {
        ModelD3D9Scene::SetUp();
        UseShaders(false);
    }

    int base = -1;
    MODEL model = {-1, nullptr};

    void Make(const std::vector<MESH> &meshes) {
        base = MakeBase(meshes, 0);
        model = MakeModel(base, meshes, Identity(), {});
    }
    void TearDown() override {
        if (model.handle >= 0) DeleteHandle(model.handle);
        if (base >= 0) DeleteHandle(base);
        ModelD3D9Scene::TearDown();
    }
    void DrawIt() {
        ASSERT_EQ(DrawModelRecord(model.record), 0);
        FlushDrawBatches();
    }
};

MESH ToonSquare(int type) {
    MESH mesh = Square(0, 0, 2, 0);
    mesh.type = type;
    mesh.diffuse = {0.8f, 0.8f, 0.8f, 1};
    return mesh;
}

struct STAGE_WANT {
    int colorArg1, colorOp, colorArg2, coord;
};

void ExpectStages(const D3D9_CUSTOM_BLEND_DESC &d, const std::vector<STAGE_WANT> &want, const char *what) {
    ASSERT_EQ(d.StageCount, static_cast<int>(want.size()) + 1) << what;
    for (size_t i = 0; i < want.size(); i++) {
        const D3D9_CUSTOM_BLEND_STAGE &s = d.Stages[i];
        EXPECT_EQ(s.ColorArg1, want[i].colorArg1) << what << " stage " << i;
        EXPECT_EQ(s.ColorOp, want[i].colorOp) << what << " stage " << i;
        EXPECT_EQ(s.ColorArg2, want[i].colorArg2) << what << " stage " << i;
        EXPECT_EQ(s.TexCoordIndex, want[i].coord) << what << " stage " << i;
    }
    EXPECT_EQ(d.Stages[want.size()].ColorOp, D3DTOP_DISABLE) << what;
    EXPECT_EQ(d.Stages[want.size()].AlphaOp, D3DTOP_DISABLE) << what;
}

TEST_F(ModelD3D9Toon, StageListsOfEachMaterialKind) {
    MESH sphere = ToonSquare(2);
    sphere.sphereMapTexture = 0;
    sphere.sphereMapMode = 1;
    Make({ToonSquare(0), ToonSquare(1), sphere, ToonSquare(2)});
    const int T = D3DTA_TEXTURE, C = D3DTA_CURRENT, D = D3DTA_DIFFUSE, K = -1;
    const STAGE_WANT diffuse = {T, D3DTOP_MODULATE, D, 0};
    MODEL_MESH *meshes = model.record->meshes;
    D3D9_CUSTOM_BLEND_DESC d = {};
    d.TextureFactor = 0xFFFFFFFFu;

    model.record->materials[0].diffuseTextureCount = 2;
    model.record->materials[0].firstDiffuseTexture = model.record->materials[0].secondDiffuseTexture = -1;
    model.record->materials[0].base->multiTextureBlend = 3;
    BuildD3D9FixedFunctionStages(&meshes[0], 1, 1, d);
    ExpectStages(d, {diffuse, {T, D3DTOP_MODULATE2X, C, 1}}, "two diffuse textures");

    BuildD3D9FixedFunctionStages(&meshes[1], 1, 0, d);
    ExpectStages(d, {diffuse, {T, D3DTOP_BLENDTEXTUREALPHA, C, 1}, {T, D3DTOP_BLENDTEXTUREALPHA, C, 2}}, "type 1, no temp");
    model.record->materials[1].specularGradMode = 1;
    BuildD3D9FixedFunctionStages(&meshes[1], 1, 1, d);
    ExpectStages(d,
                 {diffuse, {T, D3DTOP_BLENDTEXTUREALPHA, C, 1}, {T, D3DTOP_MODULATE, D3DTA_SPECULAR, 2},
                  {D3DTA_TEMP, D3DTOP_ADD, C, 0}},
                 "type 1, temp, specular gradation added");
    EXPECT_EQ(d.Stages[1].ResultTemp, 1) << "the diffuse gradation goes to the temporary register";
    EXPECT_EQ(d.Stages[3].AlphaArg1, D3DTA_TEMP);
    model.record->materials[1].specularGradMode = 2;  // no further stage, operations left standing
    BuildD3D9FixedFunctionStages(&meshes[1], 1, 1, d);
    ExpectStages(d, {diffuse, {T, D3DTOP_BLENDTEXTUREALPHA, C, 1}, {T, D3DTOP_MODULATE, D3DTA_SPECULAR, 2}}, "type 1, mode 2");

    BuildD3D9FixedFunctionStages(&meshes[2], 1, 1, d);
    ExpectStages(d,
                 {diffuse, {T, D3DTOP_ADD, C, 2}, {T, D3DTOP_BLENDTEXTUREALPHA, C, 1}, {D3DTA_SPECULAR, D3DTOP_ADD, C, K}},
                 "type 2 with a sphere map");
    model.record->materials[3].diffuseGradMode = 1;  // a mode without operations of its own
    d.TextureFactor = 0x80FFFFFFu;
    BuildD3D9FixedFunctionStages(&meshes[3], 11, 1, d);
    ExpectStages(d, {diffuse, {K, K, K, 1}, {D3DTA_SPECULAR, D3DTOP_ADD, C, K}, {C, D3DTOP_BLENDFACTORALPHA, D3DTA_TFACTOR, 0}},
                 "type 2, factor stage of blend mode 11");
    BuildD3D9FixedFunctionStages(&meshes[3], 1, 1, d);
    EXPECT_EQ(d.Stages[3].AlphaOp, D3DTOP_MODULATE);
    EXPECT_EQ(d.Stages[3].AlphaArg2, D3DTA_TFACTOR);

    EXPECT_EQ(BuildD3D9FixedFunctionOutlineStages(1, d), 3) << "a see-through outline gets the factor stage";
    d.TextureFactor = 0xFFFFFFFFu;
    EXPECT_EQ(BuildD3D9FixedFunctionOutlineStages(1, d), 2) << "an opaque outline does not";
}

// The sphere-map and gradation stages sample with the filters of the texture entry they show; a
// built-in ramp with linear filtering.
TEST_F(ModelD3D9Toon, FixedStagesTakeTheFiltersOfTheirTextureEntries) {
    MESH sphere = ToonSquare(2), typeOne = ToonSquare(1);
    sphere.sphereMapTexture = 0;
    sphere.sphereMapMode = 1;
    sphere.diffuseGradTexture = 1;
    typeOne.diffuseGradTexture = -1;
    typeOne.specularGradTexture = 2;
    Make({sphere, typeOne});
    MODEL_TEXTURE textures[3] = {};
    const int modes[3] = {0, 2, 0};
    for (int i = 0; i < 3; i++) textures[i].filterMode = modes[i], textures[i].scaleU = textures[i].scaleV = 1;
    GetModelBaseRecord(base)->textureCount = 3;
    model.record->textures = textures;
    struct FILTERS {
        int mag, min, mip;
    } const byMode[3] = {{D3DTEXF_POINT, D3DTEXF_POINT, D3DTEXF_NONE},
                         {D3DTEXF_LINEAR, D3DTEXF_LINEAR, D3DTEXF_NONE},
                         {D3DTEXF_LINEAR, D3DTEXF_ANISOTROPIC, D3DTEXF_LINEAR}};
    struct CASE {
        int mesh, stage, mode;
        const char *what;
    } cases[] = {{0, 1, 0, "sphere map"}, {0, 2, 2, "diffuse gradation"}, {1, 1, 1, "built-in ramp"}, {1, 2, 0, "specular gradation"}};
    D3D9_CUSTOM_BLEND_DESC d = {};
    d.TextureFactor = 0xFFFFFFFFu;
    for (const CASE &c : cases) {
        // Each stage starts from filters that differ from the ones it should set.
        for (int which : {16, 17, 18}) D3D9SetSamplerFilter(c.stage, which, D3DTEXF_GAUSSIANQUAD);
        BuildD3D9FixedFunctionStages(&model.record->meshes[c.mesh], 1, 0, d);
        EXPECT_EQ(D3D9State.MagFilter[c.stage], byMode[c.mode].mag) << c.what;
        EXPECT_EQ(D3D9State.MinFilter[c.stage], byMode[c.mode].min) << c.what;
        EXPECT_EQ(D3D9State.MipFilter[c.stage], byMode[c.mode].mip) << c.what;
    }
    model.record->textures = nullptr;
}

// The pixel a toon type 1 square shows under the device's lights: its material colour times the
// grey ramp at the lit value (the gradation multiplies), with no specular. The fixed stages (with
// device lighting off) and the toon shaders follow the same formulas.
TEST_F(ModelD3D9Toon, TypeOneSquareIsShadedByItsGradationOnBothPaths) {
    MESH mesh = ToonSquare(1);
    mesh.diffuseGradTexture = -2;  // the smooth grey ramp: the lit value shows directly
    mesh.diffuseGradMode = 2;
    mesh.specularGradMode = 1;
    int light = CreateDirectionalLight({0.3f, -0.2f, 1});
    ASSERT_GE(light, 0);
    CurrentDrawState.Lights[light & 0xFFFF]->Params.Diffuse = {0.25f, 0.05f, 0.0f, 1};  // gives the lit sum a hue
    for (int withShaders = 0; withShaders < 2; withShaders++) {
        SCOPED_TRACE(withShaders ? "toon shaders" : "fixed stages");
        UseShaders(withShaders);
        ClearScreen(nullptr);
        Make({mesh});
        if (withShaders) {
            ASSERT_EQ(HwSetupModelBaseVertexBuffers(base, 1, nullptr), 0);
        }
        DrawIt();
        D3D9_TOON_LIGHTING in = GetD3D9ToonLighting(&model.record->meshes[0]);
        EXPECT_EQ(D3D9State.PixelShader != nullptr, withShaders == 1) << "the path taken";
        EXPECT_EQ(D3D9State.LightingEnable, CurrentDrawState.Settings.LightingOff ? 0 : 1) << "lighting is back after the draw";
        ASSERT_EQ(in.lightCount, 2);
        const double p[3] = {0, 0, 0}, n[3] = {0, 0, -1};
        REFERENCE r = Reference(in, p, n);
        double lit = 0;
        for (int c = 0; c < 3; c++) lit = std::max(lit, r.total[c] + in.globalTerm[c]);
        ASSERT_GT(lit, 0.1);
        ASSERT_LT(lit, 0.9);
        float hue[3];
        NormalizeColorToMaxOne((float)r.diffuse[0], (float)r.diffuse[1], (float)r.diffuse[2], &hue[0], &hue[1], &hue[2]);
        ASSERT_LT(std::min(hue[0], std::min(hue[1], hue[2])), 0.9f) << "a hue that is not white";
        double ramp = std::min(255.0, std::max(0.0, lit * 256 - 0.5)) / 255;  // linear filtering between columns
        uint32_t want = 0;
        for (int c = 0; c < 3; c++) want = want << 8 | static_cast<uint32_t>(std::lround((int)(204 * hue[c]) * ramp));
        uint32_t got = Pixel({0.5, 0.5, 0});
        EXPECT_TRUE(Near(got, want, 3)) << std::hex << got << " want " << want;
        DeleteHandle(model.handle);
        DeleteHandle(base);
        model.handle = base = -1;
    }
}

// A shiny toon type 1 square on the shader path: the specular gradation at the largest specular
// component, times the material specular in the hue of the specular sum, added to the shaded
// colour (specular-gradation mode 1).
TEST_F(ModelD3D9Toon, TypeOneHighlightAddsItsSpecularGradationOnTheShaderPath) {
    UseShaders(1);
    MESH mesh = ToonSquare(1);
    mesh.diffuseGradTexture = mesh.specularGradTexture = -2;
    mesh.diffuseGradMode = 2;
    mesh.specularGradMode = 1;
    mesh.specular = {0.3f, 0.2f, 0.1f, 1};
    mesh.power = 2;
    ClearScreen(nullptr);
    Make({mesh});
    ASSERT_EQ(HwSetupModelBaseVertexBuffers(base, 1, nullptr), 0);
    DrawIt();
    EXPECT_NE(D3D9State.PixelShader, nullptr);
    D3D9_TOON_LIGHTING in = GetD3D9ToonLighting(&model.record->meshes[0]);
    // The camera is 20 in front of the origin.
    in.view = {};
    for (int k = 0; k < 4; k++) in.view.m[k][k] = 1;
    in.view.m[3][2] = 20;
    const double p[3] = {0.5, 0.5, 0}, n[3] = {0, 0, -1};
    REFERENCE r = Reference(in, p, n);
    double lit = 0;
    for (int c = 0; c < 3; c++) lit = std::max(lit, r.total[c] + in.globalTerm[c]);
    double shine = Largest(r.specular);
    ASSERT_GT(shine, 0.1) << "a highlight to see";
    ASSERT_LT(lit, 0.9);
    float hue[3], shineHue[3];
    NormalizeColorToMaxOne((float)r.diffuse[0], (float)r.diffuse[1], (float)r.diffuse[2], &hue[0], &hue[1], &hue[2]);
    NormalizeColorToMaxOne((float)r.specular[0], (float)r.specular[1], (float)r.specular[2], &shineHue[0], &shineHue[1],
                           &shineHue[2]);
    auto ramp = [](double x) { return std::min(255.0, std::max(0.0, x * 256 - 0.5)) / 255; };
    const double specular[3] = {0.3, 0.2, 0.1};
    uint32_t want = 0;
    for (int c = 0; c < 3; c++) {
        double colour = 0.8 * hue[c] * ramp(lit) + ramp(shine) * specular[c] * shineHue[c];
        want = want << 8 | static_cast<uint32_t>(std::lround(std::min(1.0, colour) * 255));
    }
    uint32_t got = Pixel({0.5, 0.5, 0});
    EXPECT_TRUE(Near(got, want, 3)) << std::hex << got << " want " << want;
    DeleteHandle(model.handle);
    DeleteHandle(base);
    model.handle = base = -1;
}

// The second toon type on the shader path: the lights' colours whatever their angle, shaded by a
// white gradation, with the sphere map added (mode 1) or multiplied (mode 2), and the highlight.
TEST_F(ModelD3D9Toon, SecondToonTypeAddsOrMultipliesItsSphereMapOnTheShaderPath) {
    UseShaders(1);
    IMAGE_BUFFER image = {};
    ASSERT_EQ(CreateXrgb8ImageBuffer(8, 8, &image), 0);
    for (int y = 0; y < 8; y++)
        for (int x = 0; x < 8; x++) WriteImageBufferPixel(&image, x, y, 0x40, 0x80, 0x20, 255);
    int sphere = CreateGraphFromImages(&image, nullptr, 0, 0);
    ReleaseImageBuffer(&image);
    ASSERT_GE(sphere, 0);
    MODEL_TEXTURE texture = {};
    texture.useGraphFlag = 1;
    texture.useGraph = sphere;
    texture.filterMode = 1;
    texture.scaleU = texture.scaleV = 1;
    const double sphereColour[3] = {0x40 / 255.0, 0x80 / 255.0, 0x20 / 255.0};
    for (int mode = 1; mode <= 2; mode++) {
        SCOPED_TRACE(mode == 1 ? "added" : "multiplied");
        MESH mesh = ToonSquare(2);
        mesh.diffuse = {0.3f, 0.2f, 0.1f, 1};
        mesh.diffuseGradMode = 2;  // times white: no shading
        mesh.sphereMapTexture = 0;
        mesh.sphereMapMode = mode;
        ClearScreen(nullptr);
        Make({mesh});
        GetModelBaseRecord(base)->textureCount = 1;
        model.record->textures = &texture;
        ASSERT_EQ(HwSetupModelBaseVertexBuffers(base, 1, nullptr), 0);
        DrawIt();
        D3D9_TOON_LIGHTING in = GetD3D9ToonLighting(&model.record->meshes[0]);
        EXPECT_NE(D3D9State.PixelShader, nullptr);
        const double p[3] = {0, 0, 0}, n[3] = {0, 0, -1};
        REFERENCE r = Reference(in, p, n);
        double colour[3];
        for (int c = 0; c < 3; c++) {
            double lit = std::min(1.0, in.diffuse[c] * r.diffuse[c] + in.globalTerm[c] + r.ambient[c]);
            colour[c] = mode == 1 ? std::min(1.0, lit + sphereColour[c]) : lit * sphereColour[c];
        }
        uint32_t want = 0;
        for (int c = 0; c < 3; c++) want = want << 8 | static_cast<uint32_t>(std::lround(colour[c] * 255));
        uint32_t got = Pixel({0.5, 0.5, 0});
        EXPECT_TRUE(Near(got, want, 3)) << std::hex << got << " want " << want;
        model.record->textures = nullptr;
        DeleteHandle(model.handle);
        DeleteHandle(base);
        model.handle = base = -1;
    }
    DeleteHandle(sphere);
}

// Both paths push the outline out along the normals and draw it in the outline colour: the fixed
// stages, the outline shaders, and the fixed stages again for a model whose lists have no hardware
// buffers on a device with shaders.
TEST_F(ModelD3D9Toon, OutlineIsDrawnAroundTheMeshInItsColour) {
    MESH mesh = ToonSquare(2);
    mesh.outlineWidth = 1;
    mesh.outlineColor = {1, 0, 0, 1};
    // Normals lean outwards and away from the camera, so the outline lies behind the square's
    // edges; both windings, so that the outline's cull mode keeps one of them.
    for (VERTEX &v : mesh.vertices) {
        v.normal[0] = v.position[0] > 0 ? 0.5f : -0.5f;
        v.normal[1] = v.position[1] > 0 ? 0.5f : -0.5f;
        v.normal[2] = 0.5f;
    }
    mesh.outlineIndices = {0, 1, 2, 2, 1, 3, 0, 2, 1, 2, 3, 1};
    struct CASE {
        int buffers, shadersOn;
        const char *what;
    } cases[] = {{0, 0, "fixed stages"}, {1, shaders, "outline shaders"}, {0, shaders, "no hardware buffers"}};
    for (const CASE &c : cases) {
        SCOPED_TRACE(c.what);
        CurrentDrawState.ShadersAvailable = c.shadersOn;
        SetCameraLookAtF({0, 0, -20}, {0, 0, 0}, {0, 1, 0});  // the view reaches the shader constants too
        Make({mesh});
        if (c.buffers) {
            ASSERT_EQ(HwSetupModelBaseVertexBuffers(base, 1, nullptr), 0);
        }
        ClearScreen(nullptr);
        DrawIt();
        EXPECT_EQ(D3D9State.VertexShader != nullptr, c.buffers && c.shadersOn) << "the outline's path";
        EXPECT_EQ(Pixel({2.25, 0, 0.25}), 0xFF0000u) << "the rim";
        EXPECT_EQ(Pixel({0, 2.25, 0.25}), 0xFF0000u) << "the rim";
        EXPECT_NE(Pixel({0.5, 0.5, 0}), 0xFF0000u) << "the square itself";
        EXPECT_EQ(Pixel({3.5, 0, 0.5}), 0u) << "beyond the outline";

        ClearScreen(nullptr);
        model.record->outlineOff = 1;
        DrawIt();
        EXPECT_EQ(Pixel({2.25, 0, 0.25}), 0u) << "switched off";
        DeleteHandle(model.handle);
        DeleteHandle(base);
        model.handle = base = -1;
    }
}

}  // namespace
