// 3D models drawn by the Direct3D 11 model renderer with the built-in model shaders: small scenes
// read back from the screen and compared with a CPU copy of the lighting, skinning and blending
// rules.
#include "ModelD3D11Fixture.h"
#include "RvGraphics.h"
#include "RvGraphicsD3D11Internal.h"
#include "RvModel.h"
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

const int W = MODEL_SCREEN_W, H = MODEL_SCREEN_H;

// ---------------------------------------------------------------- clip space

// The screen pixel or map texel under a clip-space point.
int TexelX(float x) { return static_cast<int>((x * 0.5f + 0.5f) * W); }
int TexelY(float y) { return static_cast<int>((0.5f - y * 0.5f) * H); }

uint32_t ScreenAt(float x, float y) { return static_cast<uint32_t>(ReadScreenPixel(TexelX(x), TexelY(y))) & 0xFFFFFF; }

// The map's depth texels, row by row.
std::vector<float> ReadDepths(SHADOW_MAP_RECORD *map) { return ReadD3D11FloatTexture(D3D11ShadowMapObjectsOf(map)->Texture); }

float DepthAt(const std::vector<float> &depths, float x, float y) {
    size_t at = static_cast<size_t>(TexelY(y) * W + TexelX(x));
    return at < depths.size() ? depths[at] : -1.0f;
}

// A move along z, as a frame or bone matrix.
MAT3X4_F Lift(float z) {
    MAT3X4_F m = Identity();
    m.m[2][3] = z;
    return m;
}

int MatrixCountOf(int kind) { return kind == MODEL_LIST_SKIN4 ? 4 : kind == MODEL_LIST_SKIN8 ? 8 : 1; }

class ModelD3D11Draw : public ModelD3D11Scene {};

TEST_F(ModelD3D11Draw, RigidLitMeshMatchesTheLightingRules) {
    MESH mesh = Square(0, 0, 2, 0);
    mesh.diffuse = {0.8f, 0.6f, 0.4f, 1};
    mesh.ambient = {0.5f, 0.25f, 1, 1};
    MAT3X4_F world = RotateYMove(0.6f, 1, 0.5f, 0);
    Draw({mesh}, world, {});
    uint32_t want = D3D11Lit(mesh.diffuse, mesh.ambient, Apply(world, mesh.vertices[0].normal, false));
    const float origin[3] = {0, 0, 0};
    uint32_t got = Pixel(Apply(world, origin, true));
    EXPECT_TRUE(Near(got, want, 2)) << std::hex << got << " want " << want;
    EXPECT_EQ(Pixel({-6, 0, 0}), 0u) << "outside the mesh stays clear";
}

TEST_F(ModelD3D11Draw, FourBoneSkinnedMeshInABentPose) {
    std::vector<MAT3X4_F> bones = {Identity(), RotateXMove(0.3f, 0, 0.5f, 0), RotateYMove(-0.9f, 0, 0, 1),
                                   RotateYMove(1.2f, 0.5f, 0, 0)};
    MESH mesh = HingeMesh(MODEL_LIST_SKIN4, 1, 2, 3);
    mesh.matrixCount = 4;
    Draw({mesh}, Identity(), bones);
    ExpectBentPose({mesh}, {{bones[2], 0.25f}, {bones[3], 0.75f}}, bones[1], D3D11Lit);
}

TEST_F(ModelD3D11Draw, EightBoneSkinnedMeshTakesItsSecondIndexSet) {
    std::vector<MAT3X4_F> bones(8, Identity());
    bones[2] = RotateXMove(-0.4f, 0, -0.5f, 0);
    bones[5] = RotateYMove(0.8f, 0, 0, 1);
    bones[6] = RotateYMove(-0.5f, -0.5f, 0, 0);
    MESH mesh = HingeMesh(MODEL_LIST_SKIN8, 2, 5, 6);
    mesh.matrixCount = 8;
    Draw({mesh}, Identity(), bones);
    ExpectBentPose({mesh}, {{bones[5], 0.25f}, {bones[6], 0.75f}}, bones[2], D3D11Lit);
}

TEST_F(ModelD3D11Draw, FreeBoneListIsSkinnedOnTheProcessor) {
    std::vector<MAT3X4_F> bones = {RotateYMove(0.7f, 0.5f, 0, 0), RotateXMove(-0.8f, 0, 1, 0)};
    MESH mesh = FreeBoneSquare();
    Draw({mesh}, Identity(), bones);
    ExpectFreeBoneBlend(mesh, bones, D3D11Lit);
}

TEST_F(ModelD3D11Draw, SemiTransparentMeshesBlendOverOpaqueOnesAndHideBehindThem) {
    SetLightingEnable(0);
    // Listed first, so only the sorting puts them after the opaque square.
    MESH front = Square(-2, 0, 2, -2), behind = Square(2, 0, 2, 2), opaque = Square(0, 0, 2, 0);
    front.diffuse = {0, 0, 1, 0.5f};
    behind.diffuse = {0, 1, 0, 0.5f};
    opaque.diffuse = {1, 0, 0, 1};
    Draw({front, behind, opaque}, Identity(), {});
    struct PROBE {
        VEC3_D at;
        uint32_t want;
    } probes[] = {
        {{-1, 0, 0}, 0x800080},  // half blue over red: the opaque square was drawn first
        {{1, 0, 0}, 0xFF0000},   // red hides the green square behind it
        {{3, 0, 2}, 0x008000},  // half green over the clear screen
        {{-3, 0, -2}, 0x000080},
    };
    for (const PROBE &p : probes) {
        uint32_t got = Pixel(p.at);
        EXPECT_TRUE(Near(got, p.want, 2)) << "at " << p.at.x << ": " << std::hex << got << " want " << p.want;
    }
}

TEST_F(ModelD3D11Draw, ToonOutlineSurroundsTheMesh) {
    SetLightingEnable(0);
    MESH mesh = Square(0, 0, 2, 0);
    mesh.type = 1;
    mesh.diffuse = {0, 1, 0, 1};
    mesh.outlineWidth = 2;
    mesh.outlineColor = {1, 0, 1, 1};
    // Normals leaning out and away from the camera: the pushed-out shell lies around and behind.
    for (VERTEX &v : mesh.vertices) {
        v.normal[0] = v.position[0] > 0 ? 1.0f : -1.0f;
        v.normal[1] = v.position[1] > 0 ? 1.0f : -1.0f;
        v.normal[2] = 0.5f;
    }
    mesh.outlineIndices = {0, 1, 2, 2, 1, 3};
    Draw({mesh}, Identity(), {});
    EXPECT_TRUE(Near(Pixel({0, 0, 0}), 0x00FF00, 1)) << std::hex << Pixel({0, 0, 0});
    // Half way between the square's corner and the pushed-out corner.
    double push = 2.0 / 1.5;
    VEC3_D ring = Mid({2, 2, 0}, {2 + push, 2 + push, 0.5 * push});
    EXPECT_TRUE(Near(Pixel(ring), 0xFF00FF, 1)) << std::hex << Pixel(ring);
    EXPECT_EQ(Pixel({5, 5, 0}), 0u);
}

TEST_F(ModelD3D11Draw, ANewDeviceDrawsWithTheSameLightsAndFactorColour) {
    MESH mesh = Square(0, 0, 2, 0);
    mesh.diffuse = {0.3f, 0.9f, 0.6f, 1};
    mesh.ambient = {1, 1, 1, 1};
    Draw({mesh}, Identity(), {});
    uint32_t before = Pixel({0, 0, 0});
    EXPECT_NE(before, 0u);
    RestartDevice();
    Draw({mesh}, Identity(), {});
    EXPECT_EQ(Pixel({0, 0, 0}), before);
}

// While a shadow map is the draw target a model writes its light-space depth, as the 3D shadow
// pass does, whatever its skinning: both faces (no culling) and opaque (no blending) although the
// material is culled and half transparent.
TEST_F(ModelD3D11Draw, ShadowMapPassWritesTheDepthOfEverySkinKind) {
    int handle = -1;
    SHADOW_MAP_RECORD *map = MakeShadowMap(&handle);
    handles.push_back(handle);
    ASSERT_NE(map, nullptr);
    const int kinds[] = {MODEL_LIST_RIGID, MODEL_LIST_SKIN4, MODEL_LIST_SKIN8};
    for (int kind : kinds) {
        // Two squares at z = 0.3 facing opposite ways, moved to 0.5 by the frame or the bones.
        MESH left = Square(-0.5f, 0, 0.3f, 0.3f, kind), right = Square(0.5f, 0, 0.3f, 0.3f, kind);
        right.indices = {0, 2, 1, 2, 3, 1};
        for (MESH *mesh : {&left, &right}) {
            mesh->diffuse = {1, 1, 1, 0.5f};
            mesh->matrixCount = MatrixCountOf(kind);
        }
        bool rigid = kind == MODEL_LIST_RIGID;
        std::vector<MAT3X4_F> bones(rigid ? 0 : MatrixCountOf(kind), Lift(0.2f));
        auto culled = [](MODEL_BASE_RECORD *base, MODEL_RECORD *) {
            for (int i = 0; i < base->meshCount; i++) base->meshes[i].cullMode = 1;
        };
        BeginShadowPass(map);
        Draw({left, right}, rigid ? Lift(0.2f) : Identity(), bones, culled);
        std::vector<float> depths = ReadDepths(map);
        EXPECT_NEAR(DepthAt(depths, -0.5f, 0), 0.5f, 1e-5) << "kind " << kind;
        EXPECT_NEAR(DepthAt(depths, 0.5f, 0), 0.5f, 1e-5) << "kind " << kind << ": the back face is drawn";
        EXPECT_EQ(DepthAt(depths, 0, 0.6f), 1.0f) << "kind " << kind;
        if (!rigid) continue;
        // The same model on the screen: the cull mode hides one of the squares there.
        EndShadowPass();
        UseIdentityCamera();
        ClearScreen(nullptr);
        Draw({left, right}, Lift(0.2f), bones, culled);
        EXPECT_NE(ScreenAt(-0.5f, 0) == 0, ScreenAt(0.5f, 0) == 0) << "exactly one square faces the camera";
    }
}

// A model's shadow darkens a model behind it, lit per pixel and per vertex alike: the shadowed
// part keeps the ambient light only.
TEST_F(ModelD3D11Draw, AModelsShadowFallsOnAnotherModel) {
    int handle = -1;
    SHADOW_MAP_RECORD *map = MakeShadowMap(&handle);
    handles.push_back(handle);
    ASSERT_NE(map, nullptr);
    BeginShadowPass(map);
    Draw({Square(-0.5f, 0, 0.4f, 0.3f)}, Identity(), {});
    EndShadowPass();
    UseIdentityCamera();
    ReceiveShadowsFrom(handle);
    ASSERT_GT(map->DepthBias, 0.0f);
    MESH receiver = Square(0, 0, 0.9f, 0.8f);
    receiver.diffuse = {0.8f, 0.6f, 0.4f, 1};
    receiver.ambient = {0.3f, 0.3f, 0.3f, 1};
    // The lights as they are, and without their diffuse part.
    std::vector<REFERENCE_LIGHT> lights = D3D11ReferenceLights(), ambientOnly = lights;
    for (REFERENCE_LIGHT &light : ambientOnly) light.diffuse = {0, 0, 0, 0};
    ASSERT_FALSE(lights.empty());
    const COLOR4_F &global = D3D11State.GlobalAmbient;
    uint32_t lit = LitColour(receiver.diffuse, receiver.ambient, {0, 0, -1}, global, lights);
    uint32_t shadowed = LitColour(receiver.diffuse, receiver.ambient, {0, 0, -1}, global, ambientOnly);
    ASSERT_NE(lit, shadowed);
    for (int above9 = 1; above9 >= 0; above9--) {
        D3D11Dev.AboveLevel9 = above9;
        ClearScreen(nullptr);
        Draw({receiver}, Identity(), {});
        const char *how = above9 ? "per pixel" : "per vertex";
        EXPECT_TRUE(Near(ScreenAt(-0.5f, 0), shadowed, 2)) << how << ": " << std::hex << ScreenAt(-0.5f, 0) << " want " << shadowed;
        EXPECT_TRUE(Near(ScreenAt(0.5f, 0), lit, 2)) << how << ": " << std::hex << ScreenAt(0.5f, 0) << " want " << lit;
    }
}

// Below the 10 feature levels models are lit per vertex: the colours lit at the corners are
// interpolated, where lighting per pixel lights the interpolated normal.
TEST_F(ModelD3D11Draw, DevicesAt9xLightModelsPerVertex) {
    MESH mesh = Square(0, 0, 2, 0);
    mesh.diffuse = {0.7f, 0.5f, 0.3f, 1};
    mesh.ambient = {0.2f, 0.2f, 0.2f, 1};
    for (VERTEX &v : mesh.vertices) {  // normals leaning out from the centre
        v.normal[0] = v.position[0] > 0 ? 1.0f : -1.0f;
        v.normal[1] = v.position[1] > 0 ? 1.0f : -1.0f;
        v.normal[2] = -1.0f;
    }
    // One light along the view axis, so that the two tell apart at the centre.
    DeleteLight(CurrentDrawState.Settings.DefaultLight);
    int light = CreateDirectionalLight({0, 0, 1});
    ASSERT_NE(light, -1);
    const LIGHT_PARAMS &params = CurrentDrawState.Lights[light & 0xFFFF]->Params;
    std::vector<REFERENCE_LIGHT> lights = {{params.Diffuse, params.Ambient, params.Direction}};
    auto litAt = [&](int vertex) {
        const float *n = mesh.vertices[vertex].normal;
        return LitColour(mesh.diffuse, mesh.ambient, {n[0], n[1], n[2]}, D3D11State.GlobalAmbient, lights);
    };
    // The centre lies half way between corners 1 and 2 on the edge the two triangles share.
    uint32_t corner1 = litAt(1), corner2 = litAt(2), perVertex = 0;
    for (int shift = 16; shift >= 0; shift -= 8)
        perVertex = perVertex << 8 | ((((corner1 >> shift) & 0xFF) + ((corner2 >> shift) & 0xFF) + 1) / 2);
    uint32_t perPixel = LitColour(mesh.diffuse, mesh.ambient, {0, 0, -1}, D3D11State.GlobalAmbient, lights);
    ASSERT_FALSE(Near(perVertex, perPixel, 8));
    const struct {
        int above9;
        uint32_t want;
    } cases[] = {{0, perVertex}, {1, perPixel}};
    for (const auto &c : cases) {
        D3D11Dev.AboveLevel9 = c.above9;
        ClearScreen(nullptr);
        Draw({mesh}, Identity(), {});
        uint32_t got = Pixel({0, 0, 0});
        EXPECT_TRUE(Near(got, c.want, 3)) << "above 9_x " << c.above9 << ": " << std::hex << got << " want " << c.want;
    }
}

// With the user's shaders, each user texture (a graph or a shadow map) takes its slot with the
// user's address modes and the draw mode's filter, and the slots are sent up to the last one used.
TEST_F(ModelD3D11Draw, UserShadersSampleTheUserTextures) {
    // The model renderer's own unlit pair, handed in as the user's: it samples slot 0.
    ASSERT_EQ(D3D11LoadModelShaderPackage(), 1);
    SetLightingEnable(0);
    D3D11_SHADER_CODE_ENTRY vsCode = D3D11GetModelShaderCode(612), psCode = D3D11GetModelShaderCode(2056);
    ASSERT_NE(vsCode.ByteCode, nullptr);
    ASSERT_NE(psCode.ByteCode, nullptr);
    int vs = CreateShaderHandle(1, vsCode.ByteCode, vsCode.Size, 0, 0, nullptr);
    int ps = CreateShaderHandle(0, psCode.ByteCode, psCode.Size, 0, 0, nullptr);
    int graph = SolidGraph(40, 200, 120), spare = SolidGraph(0, 0, 255), map = -1;
    handles = {vs, ps, graph, spare};
    ASSERT_NE(MakeShadowMap(&map), nullptr);
    handles.push_back(map);
    ASSERT_EQ(SetUserVertexShader(vs), 0);
    ASSERT_EQ(SetUserPixelShader(ps), 0);
    ASSERT_EQ(SetUserShaderTexture(0, graph), 0);
    ASSERT_EQ(SetUserShaderTexture(12, spare), 0);
    ASSERT_EQ(SetUserShaderTexture(9, map), 0);
    DRAW_SETTINGS &s = CurrentDrawState.Settings;
    s.AddressU[12] = D3D11_TEXTURE_ADDRESS_MIRROR;
    s.AddressV[12] = D3D11_TEXTURE_ADDRESS_WRAP;
    s.DrawMode = 1;
    ModelSettings.userShaderMode = 1;
    MESH mesh = Square(0, 0, 2, 0);
    mesh.diffuse = {1, 1, 1, 1};
    Draw({mesh}, Identity(), {});
    EXPECT_TRUE(Near(Pixel({0, 0, 0}), 0x28C878, 1)) << std::hex << Pixel({0, 0, 0});
    EXPECT_EQ(D3D11State.PSResources[9], D3D11ShadowMapObjectsOf(GetShadowMapRecord(map, 0))->View);
    ASSERT_NE(D3D11State.PSResources[12], nullptr) << "sent up to the last user slot";
    const D3D11_SAMPLER_DESC &sampler = D3D11State.SamplerDescs[12];
    EXPECT_EQ(sampler.AddressU, D3D11_TEXTURE_ADDRESS_MIRROR);
    EXPECT_EQ(sampler.AddressV, D3D11_TEXTURE_ADDRESS_WRAP);
    EXPECT_EQ(sampler.Filter, D3D11_FILTER_MIN_MAG_MIP_LINEAR);
}

// A user shader that is set but cannot be made leaves the list to the model shaders, which draw it
// lit as ever; a user shader that can be made is not used alone with a model shader.
TEST_F(ModelD3D11Draw, UserShaderThatCannotBeMadeLeavesTheListToTheModelShaders) {
    ASSERT_EQ(D3D11LoadModelShaderPackage(), 1);
    D3D11_SHADER_CODE_ENTRY vsCode = D3D11GetModelShaderCode(612), psCode = D3D11GetModelShaderCode(2056);
    int vs = CreateShaderHandle(1, vsCode.ByteCode, vsCode.Size, 0, 0, nullptr);
    int ps = CreateShaderHandle(0, psCode.ByteCode, psCode.Size, 0, 0, nullptr);
    ASSERT_GT(vs, 0);
    ASSERT_GT(ps, 0);
    handles = {vs, ps};
    const int gone = 0x7FFF0001;
    const struct {
        int vertex, pixel;
    } cases[] = {{vs, gone}, {gone, ps}};
    MESH mesh = Square(0, 0, 2, 0);
    mesh.diffuse = {0.8f, 0.6f, 0.4f, 1};
    mesh.ambient = {0.5f, 0.25f, 1, 1};
    ModelSettings.userShaderMode = 1;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.vertex == gone ? "vertex shader gone" : "pixel shader gone");
        CurrentDrawState.Settings.UserVertexShader = c.vertex;
        CurrentDrawState.Settings.UserPixelShader = c.pixel;
        ClearScreen(nullptr);
        Draw({mesh}, Identity(), {});
        uint32_t want = D3D11Lit(mesh.diffuse, mesh.ambient, {0, 0, -1}), got = Pixel({0, 0, 0});
        EXPECT_TRUE(Near(got, want, 3)) << std::hex << got << " want " << want;
    }
}

// A texture entry shows the instance's replacement graph, else its own image, else the base's
// alternative graph while its flag is set, else the base's graph.
TEST_F(ModelD3D11Draw, TextureEntryShowsTheGraphOfItsChoice) {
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
    auto graphOf = [](uint32_t c) { return SolidGraph(c >> 16 & 0xFF, c >> 8 & 0xFF, c & 0xFF); };
    for (const CASE &c : cases) {
        SCOPED_TRACE(c.what);
        ClearScreen(nullptr);
        MODEL_BASE_TEXTURE entry = {};
        MODEL_TEXTURE texture = {};
        Draw({mesh}, Identity(), {}, [&](MODEL_BASE_RECORD *base, MODEL_RECORD *model) {
            base->textureCount = 1;
            base->textures = &entry;
            model->textures = &texture;
            model->materials[0].diffuseTextureCount = 1;
            texture.base = &entry;
            texture.addressU = texture.addressV = D3D11_TEXTURE_ADDRESS_WRAP;
            texture.scaleU = texture.scaleV = 1;
            entry.graph = graphOf(baseColour);  // the base deletes its graph, the instance its own image
            handles.push_back(entry.alternativeGraph = graphOf(alternativeColour));
            handles.push_back(texture.useGraph = graphOf(replacementColour));
            entry.alternativeGraphFlag = c.alternative;
            texture.useGraphFlag = c.replacement;
            texture.ownImageFlag = c.own;
            texture.ownGraph = graphOf(ownColour);
            if (!c.own) handles.push_back(texture.ownGraph);
        });
        uint32_t lit = D3D11Lit(mesh.diffuse, mesh.ambient, {0, 0, -1});
        uint32_t want = SecondTextureOver(lit, c.want, 0, 0), got = Pixel({0, 0, 0});
        EXPECT_TRUE(Near(got, want, 3)) << std::hex << got << " want " << want;
    }
}

// Every choice, lit per pixel and per vertex, in the shadow-map pass or not, finds its shaders.
TEST_F(ModelD3D11Draw, EveryPackagedVariantBecomesADeviceObject) {
    ASSERT_EQ(D3D11LoadModelShaderPackage(), 1);
    for (int above9 = 0; above9 < 2; above9++) {
        D3D11Dev.AboveLevel9 = above9;
        for (int bump = 0; bump < 2; bump++)
            for (int skin = 0; skin < 3; skin++) {
                EXPECT_EQ(Graphics_D3D11_InputLayout_Model_Create(bump, skin), 0) << bump << skin;
                for (int outline = 0; outline < 2; outline++)
                    for (int fog = 0; fog < 4; fog++)
                        for (int lights = -1; lights <= 6; lights++)
                            for (int variant = 0; variant < 2; variant++)
                                for (int toon = 0; toon < 3; toon++)
                                    for (int shadow = 0; shadow < 2; shadow++)
                                        for (int pass = 0; pass < 2; pass++) {
                                            D3D11_MODEL_SHADER_CHOICE c = {skin, bump, fog, lights, variant, outline, toon, shadow, pass};
                                            ASSERT_EQ(D3D11SetupModelShaderChoice(c), 1)
                                                << above9 << bump << skin << outline << fog << lights << variant << toon
                                                << shadow << pass;
                                        }
            }
    }
}

}  // namespace
