// 3D drawing on Direct3D 11 with the built-in 3D shaders: small lit, fogged and shadowed scenes
// read back and compared with a CPU copy of the lighting, fog and shadow arithmetic.
//
// Every scene is one triangle that covers the screen, with view, world and projection identity:
// view space is clip space, so each vertex quantity is interpolated linearly over the screen.
// The reference evaluates what the vertex stage computes at the three corners, interpolates it
// at every pixel centre and finishes it as the pixel stage does.
#include "D3D11TestDevice.h"
#include "RvGraphics.h"
#include "RvGraphicsD3D11Internal.h"
#include "RvHandle.h"
#include "RvSystemWin.h"
#include "RvWindow.h"
#include "EngineTestSupport.h"
#include "LogCapture.h"
#include "Scene3D.h"
#include "TestSupport.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

// RUVIO_TEST_NEEDS_WINDOW
// RUVIO_TEST_DRAWS_ON_DEVICE

using namespace Ruvio;
using namespace RuvioTest;
using RuvioTest::StartDirect3D11;
using RuvioTest::StopDirect3D11;

namespace {


// The corners of the covering triangle and the vertex quantities as functions of the position.
const float CORNERS[3][2] = {{-1, 1}, {3, 1}, {-1, -3}};
// Depth is a linear function of the position, so interpolating the corner depths 0.45, 0.85 and
// 0.25 gives the same value as evaluating it at a pixel. On the screen it stays between 0.35 and
// 0.65, which leaves room for the shadow test to put occluders in front at 0.2 and behind at 0.95.
V3 PositionAt(float x, float y) { return {x, y, 0.5f + 0.1f * x + 0.05f * y}; }
// Deliberately not of unit length: the vertices carry it as it is and the vertex stage has to
// normalise it. The negative z turns the surface towards the viewer, so a light shining along +z
// hits it.
V3 RawNormalAt(float x, float y) { return {0.25f * x, 0.2f * y, -1.0f}; }

// Weights of the three corners at a point of the screen.
void Weights(float x, float y, float w[3]) {
    // Solves for the barycentric weights of CORNERS. At (3, 1) this gives w[1] = 1 and w[2] = 0,
    // at (-1, -3) it gives 0 and 1, and at the screen centre the weights are 0.5, 0.25, 0.25.
    // Changing CORNERS means changing these formulas too.
    w[1] = (x + 1) / 4;
    w[2] = (1 - y) / 4;
    w[0] = 1 - w[1] - w[2];
}
V3 Mix(const V3 v[3], const float w[3]) { return v[0] * w[0] + v[1] * w[1] + v[2] * w[2]; }
float Mix(const float v[3], const float w[3]) { return v[0] * w[0] + v[1] * w[1] + v[2] * w[2]; }

// One row of a scene table. PerPixel steers the CPU reference alone; DrawScene ignores it and the
// device chooses by the lights it is given, so the flag has to agree with the number of Lights.
struct SCENE {
    const char *Name;
    std::vector<LIGHT_DEF> Lights;  // none: lighting off
    int FogMode;
    bool PerPixel;                  // more than three lights
    bool Textured;                  // one flat-coloured texture
    bool FromVertex;                // diffuse and specular material from the vertex colours
};

// TextureRgb repeats these channels as fractions; the two have to change together.
const uint32_t TEXTURE_COLOUR = 0xFFC0A080;  // a, r, g, b
V3 TextureRgb() { return {0xC0 / 255.0f, 0xA0 / 255.0f, 0x80 / 255.0f}; }

// Kept apart because a shadow scales diffuse and specular but leaves ambient alone.
struct TERMS {
    V3 Ambient, Diffuse, Specular;
};

// Light of one source at point p with unit normal n, before any shadow or clamping. Type 3 is
// directional and keeps factor 1, type 2 adds a cone to the distance attenuation, and other types
// are attenuated by distance alone.
TERMS LightTerms(const LIGHT_DEF &l, V3 p, V3 n, bool fromVertex) {
    V3 materialDiffuse = fromVertex ? VERTEX_DIFFUSE : MAT_DIFFUSE;
    V3 materialSpecular = fromVertex ? VERTEX_SPECULAR : MAT_SPECULAR;
    V3 toLight;
    float factor = 1;
    if (l.Type == 3) {
        toLight = Normalise(l.Direction) * -1.0f;
    } else {
        V3 offset = l.Position - p;
        float d2 = Dot(offset, offset), d = std::sqrt(d2);
        // The lower bound keeps the division finite when the light sits exactly on the point.
        toLight = offset * (1.0f / std::max(d, 1e-20f));
        float den = l.Att0 + l.Att1 * d + l.Att2 * d2;
        // Beyond the range the light drops to nothing at once instead of fading out, and a
        // denominator of zero or less also counts as no light. With Att0 0.5, Att1 1, Att2 0 and
        // distance 1.5, the factor is 1 / 2 = 0.5.
        factor = d2 <= l.Range * l.Range && den > 0 ? 1 / den : 0;
        if (l.Type == 2) {
            // rho is the cosine between the spot axis and the ray from the light to the point, so
            // larger means closer to the axis. Phi and Theta are full cone angles, hence the
            // halves.
            float rho = Dot(toLight * -1.0f, Normalise(l.Direction));
            float cosPhi = std::cos(l.Phi / 2), cosTheta = std::cos(l.Theta / 2);
            // Equal cone angles leave no falloff zone: inv becomes 0 as a marker, and the next
            // step then gives full light inside the cone and none outside, without dividing by
            // zero.
            float inv = cosTheta != cosPhi ? 1 / (cosTheta - cosPhi) : 0;
            float cone = 0;
            if (rho > cosPhi) cone = inv != 0 ? std::pow(Sat((rho - cosPhi) * inv), l.Falloff) : 1;
            factor *= cone;
        }
    }
    float lambert = std::max(Dot(n, toLight), 0.0f);
    TERMS t;
    // Ambient fades with distance and cone but not with the angle of the surface, so a surface
    // turned away from the light still receives it.
    t.Ambient = l.Ambient * MAT_AMBIENT * factor;
    t.Diffuse = l.Diffuse * materialDiffuse * (factor * lambert);
    t.Specular = {0, 0, 0};
    // Without this guard a surface facing away could still show a highlight, because the halfway
    // vector can lie on the normal's side while the light does not.
    if (lambert > 0) {
        // The eye is the origin of view space, so the direction to the viewer is simply -p.
        V3 halfway = Normalise(toLight + Normalise(p * -1.0f));
        t.Specular = l.Specular * materialSpecular * (factor * std::pow(std::max(Dot(n, halfway), 0.0f), MAT_POWER));
    }
    return t;
}

// Returns the share of the surface colour that survives: 1 is no fog, 0 is fog colour only. In
// linear mode a depth of 0.45 gives 1.6 - 0.9 = 0.7. Start and end must equal the range UseFog
// passes to the device.
float FogAt(int mode, float z) {
    const float density = 1.0f, e = 2.7182817f, start = 0.3f, end = 0.8f;
    if (mode == 1) return Sat(1 / std::pow(e, z * density));
    if (mode == 2) return Sat(1 / std::pow(e, (z * density) * (z * density)));
    if (mode == 3) return Sat(end / (end - start) - z / (end - start));
    return 1;
}

// Rounds to the nearest step and leaves the alpha byte 0; CountDifferent never looks at that byte.
uint32_t ToPixel(V3 c) {
    auto byte = [](float v) { return (uint32_t)std::lround(Sat(v) * 255.0f); };
    return byte(c.x) << 16 | byte(c.y) << 8 | byte(c.z);
}

// shadowLit(x, y): how much of the first three lights reaches the point (1 without shadow maps).
std::vector<uint32_t> Reference(const SCENE &scene, bool perPixel,
                                const std::function<float(float, float)> &shadowLit = nullptr) {
    // Per corner: what no shadow touches, and the diffuse and specular of the first three lights.
    V3 normals[3], base[3], spec[3], shadowed[3];
    float fog[3];
    for (int k = 0; k < 3; ++k) {
        float x = CORNERS[k][0], y = CORNERS[k][1];
        V3 p = PositionAt(x, y);
        // Normalised at the corner, as in the vertex stage. A mix of unit normals is shorter than
        // one, so the per-pixel branch normalises again after interpolating.
        normals[k] = Normalise(RawNormalAt(x, y));
        // The factor is clamped at the corner and then interpolated, which differs from computing
        // it per pixel. In linear mode the upper right of the screen gets (0.7 + 0) / 2 = 0.35,
        // while its own depth of 0.65 would give 0.3.
        fog[k] = FogAt(scene.FogMode, p.z);
        // Emissive starts off the unshadowed sum, so a shadow never darkens it.
        base[k] = MAT_EMISSIVE, spec[k] = {0, 0, 0}, shadowed[k] = {0, 0, 0};
        // Per-vertex lighting handles three lights at most; a fourth is left out here and counts
        // only in the per-pixel branch.
        for (size_t i = 0; i < scene.Lights.size() && i < 3; ++i) {
            TERMS t = LightTerms(scene.Lights[i], p, normals[k], scene.FromVertex);
            base[k] = base[k] + t.Ambient;
            shadowed[k] = shadowed[k] + t.Diffuse;
            spec[k] = spec[k] + t.Specular;
        }
    }
    // White is the neutral factor for scenes without a texture.
    V3 texel = scene.Textured ? TextureRgb() : V3{1, 1, 1};
    V3 fogColour = {((FOG_COLOUR >> 16) & 0xFF) / 255.0f, ((FOG_COLOUR >> 8) & 0xFF) / 255.0f,
                    (FOG_COLOUR & 0xFF) / 255.0f};
    std::vector<uint32_t> out(W * H);
    for (int py = 0; py < H; ++py)
        for (int px = 0; px < W; ++px) {
            // Pixel centres, not pixel corners, with y flipped because row 0 is the top: the first
            // pixel lies at (-1 + 1/W, 1 - 1/H).
            float x = (px + 0.5f) / W * 2 - 1, y = 1 - (py + 0.5f) / H * 2, w[3];
            Weights(x, y, w);
            float shadow = shadowLit ? shadowLit(x, y) : 1.0f;
            V3 lit, specular;
            if (scene.Lights.empty()) {
                // With lighting off the vertex colours pass straight through, and neither material
                // nor shadow plays a part.
                lit = VERTEX_DIFFUSE, specular = VERTEX_SPECULAR;
            } else if (!perPixel) {
                // The lighting is interpolated from the corners but the shadow is looked up at the
                // pixel, so its edge stays sharp even with one triangle over the whole screen.
                lit = Mix(base, w) + Mix(shadowed, w) * shadow;
                specular = Mix(spec, w) * shadow;
            } else {
                V3 p = PositionAt(x, y), n = Normalise(Mix(normals, w));
                lit = MAT_EMISSIVE, specular = {0, 0, 0};
                for (size_t i = 0; i < scene.Lights.size(); ++i) {
                    TERMS t = LightTerms(scene.Lights[i], p, n, scene.FromVertex);
                    // Shadow maps reach the first three lights; the fourth and later ones shine at
                    // full strength inside the shadow.
                    float s = i < 3 ? shadow : 1.0f;
                    lit = lit + t.Ambient + t.Diffuse * s;
                    specular = specular + t.Specular * s;
                }
            }
            // The light is clamped before the texture multiplies it: lit 1.4 on texel 0.5 gives
            // 0.5, not 0.7. Specular is added after the texture, so a highlight is not tinted by
            // it. Fog comes last and covers both.
            V3 rgb = Sat(texel * Sat(lit) + Sat(specular));
            float f = Mix(fog, w);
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
// Twelve fields of four bytes. The draw call receives a bare pointer, so a change in size or field
// order would make the device read wrong values without any compile error.
static_assert(sizeof(VERTEX_3D) == 48, "kind-5 vertex");

// Packs the colour in the byte order the device's vertex layout reads: opaque red is 0xFFFF0000
// with BGRA colours and 0xFF0000FF otherwise. Components must lie in 0 to 1, since a larger one
// would spill into its neighbour.
uint32_t VertexColour(V3 c, int alpha) {
    uint32_t r = (uint32_t)std::lround(c.x * 255), g = (uint32_t)std::lround(c.y * 255),
             b = (uint32_t)std::lround(c.z * 255);
    return D3D11Dev.BgraVertexColours ? (uint32_t)alpha << 24 | r << 16 | g << 8 | b
                                      : (uint32_t)alpha << 24 | b << 16 | g << 8 | r;
}

// Two corners lie far outside the screen, so clipping leaves the full screen covered by a single
// triangle with no inner edge. The texture coordinate is the same at each corner, which suffices
// for a flat-coloured texture.
std::vector<VERTEX_3D> CoveringTriangle() {
    std::vector<VERTEX_3D> v(3);
    for (int k = 0; k < 3; ++k) {
        float x = CORNERS[k][0], y = CORNERS[k][1];
        V3 p = PositionAt(x, y), n = RawNormalAt(x, y);
        v[k] = {p.x, p.y, p.z, n.x, n.y, n.z, VertexColour(VERTEX_DIFFUSE, 255),
                VertexColour(VERTEX_SPECULAR, 255), 0.5f, 0.5f, 0, 0};
    }
    return v;
}

// A quad of the screen's clip rectangle [x1, x2] x [y1, y2] at depth z, as two triangles.
std::vector<VERTEX_3D> FlatQuad(float x1, float y1, float x2, float y2, float z) {
    std::vector<VERTEX_3D> v;
    // y2 is the upper edge. Both triangles run clockwise on screen, the same winding as CORNERS,
    // so they are culled or kept alike.
    const float corners[6][2] = {{x1, y2}, {x2, y2}, {x1, y1}, {x2, y2}, {x2, y1}, {x1, y1}};
    for (const auto &c : corners)
        v.push_back({c[0], c[1], z, 0, 0, -1, VertexColour({1, 1, 1}, 255), 0, 0, 0, 0, 0});
    return v;
}

MAT4_F Identity() {
    MAT4_F m = {};
    for (int i = 0; i < 4; ++i) m.m[i][i] = 1;
    return m;
}

// Sets world and view twice, once through the engine's own calls and once on the Direct3D 11 side,
// so that both agree; the projection is set on the device side alone.
void UseIdentityCamera() {
    MAT4_F identity = Identity();
    SetWorldMatrixF(&identity);
    SetViewMatrixF(&identity);
    D3D11SetWorldMatrix(&identity);
    D3D11SetViewMatrix(&identity);
    D3D11SetProjectionMatrix(&identity);
}

// Replaces the engine's lights with exactly the given list, the default light included, since a
// leftover light would add to the picture. A failed ASSERT here leaves this function only; the
// calling test goes on drawing.
void UseLights(const std::vector<LIGHT_DEF> &lights) {
    DeleteAllLightsExceptDefault();
    DeleteLight(CurrentDrawState.Settings.DefaultLight);
    SetLightingEnable(lights.empty() ? 0 : 1);
    for (const LIGHT_DEF &l : lights) {
        // Each light starts as a directional one and then has its type and parameters overwritten,
        // so one path serves the three types. The low 16 bits of the handle are the index into the
        // light table.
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

// Also switches the vertex-colour sources off, so a scene that wants them has to set them after
// this call, as DrawScene does.
void UseMaterial() {
    DRAW_SETTINGS &s = CurrentDrawState.Settings;
    s.Material.Diffuse = {MAT_DIFFUSE.x, MAT_DIFFUSE.y, MAT_DIFFUSE.z, 1};
    s.Material.Ambient = {MAT_AMBIENT.x, MAT_AMBIENT.y, MAT_AMBIENT.z, 1};
    s.Material.Specular = {MAT_SPECULAR.x, MAT_SPECULAR.y, MAT_SPECULAR.z, 1};
    s.Material.Emissive = {MAT_EMISSIVE.x, MAT_EMISSIVE.y, MAT_EMISSIVE.z, 0};
    s.Material.Power = MAT_POWER;
    s.MaterialChanged = 1;
    s.DiffuseFromVertex = 0;
    s.SpecularFromVertex = 0;
}

// The range must match start and end in FogAt. Density is not set here, so the exponential modes
// rely on the draw state holding the 1.0 that FogAt assumes.
void UseFog(int mode) {
    SetFogEnable(mode != 0);
    HwApplyFogMode(mode);
    HwApplyFogColor(FOG_COLOUR);
    HwApplyFogRange(0.3f, 0.8f);
}

int MakeFlatGraph() {
    std::vector<uint32_t> pixels(4 * 4, TEXTURE_COLOUR);
    IMAGE_BUFFER image = {};
    InitArgb8ColorFormat(&image.Format);
    image.Width = image.Height = 4;
    // Pitch is in bytes: four pixels of four bytes each.
    image.Pitch = 4 * 4;
    image.Pixels = pixels.data();
    return CreateGraphFromImages(&image, nullptr, 0, 0);
}

std::vector<uint32_t> ReadScreen() { return RuvioTest::ReadDrawScreen(W, H); }

// Counts pixels, not channels: the first channel beyond the tolerance settles a pixel. With
// tolerance 3, 0x102030 against 0x102033 passes and against 0x102034 counts. firstAt stays -1 when
// nothing differs, and b must be at least as long as a.
int CountDifferent(const std::vector<uint32_t> &a, const std::vector<uint32_t> &b, int tolerance,
                   int *firstAt) {
    int count = 0;
    *firstAt = -1;
    for (size_t i = 0; i < a.size(); ++i)
        for (int shift = 0; shift < 24; shift += 8)
            if (std::abs((int)((a[i] >> shift) & 0xFF) - (int)((b[i] >> shift) & 0xFF)) > tolerance) {
                if (*firstAt < 0) *firstAt = (int)i;
                ++count;
                break;
            }
    return count;
}

void ExpectPicture(const std::vector<uint32_t> &expected, const std::vector<uint32_t> &drawn,
                   const std::string &name) {
    int first = -1;
    // Three steps of 255 per channel absorb the rounding differences between the GPU and the CPU
    // arithmetic.
    int differences = CountDifferent(expected, drawn, 3, &first);
    EXPECT_EQ(differences, 0) << name << ": first at (" << first % W << ", " << first / W << "): expected "
                              << std::hex << expected[first < 0 ? 0 : first] << ", drawn "
                              << drawn[first < 0 ? 0 : first];
}

// One Direct3D 11 device for every test; ending it at the end must leave no object behind.
class D3D11Draw3D : public ::testing::Test {
protected:
    // The engine starts with hardware rendering off, because the suite brings up the Direct3D 11
    // device itself once the engine runs. A failed start is only remembered here; SetUp then fails
    // each test.
    static void SetUpTestSuite() {
        SetUseHardwareRendering(0);
        ChangeWindowMode(1);
        SetUseHardwareRendering(0);
        SetScreenMode(W, H, 32, 60);
        InitEngine();
        DeviceStarted = StartDirect3D11() == 0;
    }
    // The device has to stop before the count, or its own live objects would be reported. The
    // engine is ended even if the device never started.
    static void TearDownTestSuite() {
        if (DeviceStarted) {
            StopDirect3D11();
            EXPECT_EQ(D3D11GetLiveObjectTotal(), 0) << "objects left behind";
        }
        EndEngine();
        SetUseHardwareRendering(1);
    }
    void SetUp() override {
        ASSERT_TRUE(DeviceStarted);
        ASSERT_EQ(D3D11IsDeviceValid(), 1);
    }
    // Runs after a failed ASSERT too. The draw state is shared by the whole suite, so a test that
    // stopped halfway through a shadow pass or with a user shader set would otherwise spoil the
    // next one.
    void TearDown() override {
        CurrentDrawState.Settings.ShadowMapPassFlags = 0;
        CurrentDrawState.Settings.ShadowMapCount = 0;
        for (int &map : CurrentDrawState.Settings.ShadowMaps) map = 0;
        CurrentDrawState.Settings.UserVertexShader = CurrentDrawState.Settings.UserPixelShader = 0;
        SetFogEnable(0);
        SelectDrawScreen(DRAW_SCREEN_FRONT);
    }
    static bool DeviceStarted;

    // Sets up camera, lights, material and fog anew but leaves shadow maps untouched, which lets
    // the shadow test enter its map first and then draw through here.
    std::vector<uint32_t> DrawScene(const SCENE &scene) {
        UseIdentityCamera();
        UseLights(scene.Lights);
        UseMaterial();
        // Has to follow UseMaterial, which resets both flags to 0.
        CurrentDrawState.Settings.DiffuseFromVertex = CurrentDrawState.Settings.SpecularFromVertex =
            scene.FromVertex ? 1 : 0;
        UseFog(scene.FogMode);
        int graph = scene.Textured ? MakeFlatGraph() : -1;
        ClearScreen(nullptr);
        std::vector<VERTEX_3D> v = CoveringTriangle();
        EXPECT_EQ(D3D11Draw3DVertices(v.data(), 3, nullptr, 0, D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST,
                                      graph != -1 ? GetGraphRecord(graph, 0) : nullptr, 0),
                  0)
            << scene.Name;
        std::vector<uint32_t> screen = ReadScreen();
        if (graph != -1) DeleteHandle(graph);
        return screen;
    }
};

bool D3D11Draw3D::DeviceStarted = false;

// Rows that stop before FromVertex get false for it. The four-light rows mark PerPixel, matching
// the switch away from per-vertex lighting after the third light.
const SCENE SCENES[] = {
    {"unlit with vertex colours", {}, 0, false, false},
    {"directional light", {Directional({0.3f, -0.4f, 1.0f}, {0.9f, 0.8f, 0.7f})}, 0, false, false},
    {"point light", {Point({0.2f, 0.1f, 0.2f}, {1.0f, 0.9f, 0.8f}, 0.5f, 1.0f)}, 0, false, false},
    {"spot light", {Spot({0, 0, 0}, {0.1f, 0.05f, 1}, 0.6f, 1.2f, 1.0f)}, 0, false, false},
    {"three lights of every type",
     {Directional({0, 0, 1}, {0.3f, 0.3f, 0.3f}), Spot({0, 0, 0}, {0, 0, 1}, 0.8f, 1.4f, 2.0f),
      Point({-0.3f, 0.2f, 0.3f}, {0.5f, 0.6f, 0.4f}, 0.5f, 2.0f)},
     0, false, false},
    {"four lights, per pixel",
     {Directional({0, 0, 1}, {0.1f, 0.1f, 0.1f}), Directional({1, 0, 1}, {0.1f, 0.05f, 0.0f}),
      Directional({0, 1, 1}, {0.0f, 0.05f, 0.1f}), Point({0.1f, 0.0f, 0.3f}, {1, 1, 1}, 0.0f, 12.0f)},
     0, true, false},
    {"exponential fog", {Directional({0.3f, -0.4f, 1.0f}, {0.9f, 0.8f, 0.7f})}, 1, false, false},
    {"squared exponential fog", {Directional({0.3f, -0.4f, 1.0f}, {0.9f, 0.8f, 0.7f})}, 2, false, false},
    {"linear fog", {Directional({0.3f, -0.4f, 1.0f}, {0.9f, 0.8f, 0.7f})}, 3, false, false},
    {"textured", {Directional({0.3f, -0.4f, 1.0f}, {0.9f, 0.8f, 0.7f})}, 3, false, true},
    {"material from the vertex colours, per vertex", {Point({0.2f, 0.1f, 0.2f}, {1.0f, 0.9f, 0.8f}, 0.5f, 1.0f)},
     0, false, false, true},
    {"material from the vertex colours, per pixel",
     {Directional({0, 0, 1}, {0.1f, 0.1f, 0.1f}), Directional({1, 0, 1}, {0.1f, 0.05f, 0.0f}),
      Directional({0, 1, 1}, {0.0f, 0.05f, 0.1f}), Point({0.1f, 0.0f, 0.3f}, {1, 1, 1}, 0.0f, 12.0f)},
     0, true, false, true},
};

// Differences are reported without stopping, so one bad scene does not hide the results of the
// others.
TEST_F(D3D11Draw3D, ScenesMatchTheLightingAndFogArithmetic) {
    for (const SCENE &scene : SCENES) {
        std::vector<uint32_t> expected = Reference(scene, scene.PerPixel);
        ExpectPicture(expected, DrawScene(scene), scene.Name);
    }
}

// Lighting per pixel and per vertex must tell apart in the scenes that check them.
TEST_F(D3D11Draw3D, PerPixelAndPerVertexScenesTellTheTwoApart) {
    for (const SCENE &scene : SCENES) {
        if (scene.Lights.empty()) continue;
        int first = -1;
        // Compares two CPU references with each other; nothing is drawn. If they agreed, the scene
        // could not show which lighting method the device had used.
        int apart = CountDifferent(Reference(scene, true), Reference(scene, false), 3, &first);
        // A lone directional light is excused: it has no attenuation or cone that varies across
        // the surface, so the two methods may lie close together. Other lit scenes must differ in
        // more than a twentieth of the pixels.
        if (scene.PerPixel || scene.Lights.size() > 1 || scene.Lights[0].Type != 3) {
            EXPECT_GT(apart, W * H / 20) << scene.Name;
        }
    }
}

// The shadow map holds the depth of two occluders: one in front of the lit surface over the left
// half, one behind it over the upper right quarter. Only the first darkens the light.
TEST_F(D3D11Draw3D, ShadowMapPassAndShadowedScene) {
    UseIdentityCamera();
    int handle = CreateHandle(HANDLE_KIND_SHADOW_MAP, 0, -1);
    ASSERT_NE(handle, -1);
    SHADOW_MAP_RECORD *map = GetShadowMapRecord(handle, 0);
    ASSERT_NE(map, nullptr);
    // The map has the size of the screen and an identity light matrix, so a screen pixel looks up
    // the texel at its own place and the stored depth compares directly with the surface's z.
    map->Width = W, map->Height = H;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) map->LightViewProjection.m[i][j] = i == j ? 1.0 : 0.0;
    ASSERT_EQ(D3D11CreateShadowMapTextures(map, 0), 0);
    D3D11_SHADOW_MAP_OBJECTS *objects = D3D11ShadowMapObjectsOf(map);

    // The pass: depth into the map's colour texture.
    D3D11SetRenderTarget(objects->Texture, objects->TargetView, 0);
    D3D11SetDepthStencilView(objects->DepthTexture, objects->DepthView);
    // Depth 1 is the farthest value, so texels no occluder covers leave the light alone.
    const float farthest[4] = {1, 1, 1, 1};
    D3D11DeviceContext_ClearRenderTargetView(objects->TargetView, farthest);
    D3D11DeviceContext_ClearDepthStencilView(objects->DepthView, D3D11_CLEAR_DEPTH, 1.0f, 0);
    CurrentDrawState.Settings.ShadowMapPassFlags = 1;
    // On screen the surface lies between 0.35 and 0.65, so 0.2 is in front of it everywhere and
    // 0.95 behind it.
    std::vector<VERTEX_3D> front = FlatQuad(-1, -1, 0, 1, 0.2f), behind = FlatQuad(0, 0, 1, 1, 0.95f);
    EXPECT_EQ(D3D11Draw3DVertices(front.data(), 6, nullptr, 0, D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST, nullptr, 0), 0);
    // Same vertex order as without indices; drawing the second quad this way takes the indexed
    // path through the shadow pass as well.
    const uint16_t indices[6] = {0, 1, 2, 3, 4, 5};
    EXPECT_EQ(D3D11Draw3DVertices(behind.data(), 6, indices, 6, D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST, nullptr, 0), 0);
    // Must be cleared before the scenes are drawn, or they would be treated as part of the shadow
    // pass.
    CurrentDrawState.Settings.ShadowMapPassFlags = 0;
    SelectDrawScreen(DRAW_SCREEN_FRONT);
    UseIdentityCamera();

    // The shadowed scenes, lit per vertex and per pixel; the map darkens the first three lights.
    CurrentDrawState.Settings.ShadowMaps[0] = handle;
    CurrentDrawState.Settings.ShadowMapCount = 1;
    HwApplyShadowMapMatrices();
    HwApplyShadowMapParams();
    // The second scene has four lights, so it also checks that the fourth one is not shadowed.
    const SCENE scenes[] = {
        {"shadowed, per vertex", {Directional({0.3f, -0.4f, 1.0f}, {0.9f, 0.8f, 0.7f})}, 0, false, false},
        {"shadowed, per pixel",
         {Directional({0.3f, -0.4f, 1.0f}, {0.6f, 0.5f, 0.4f}), Directional({0, 0, 1}, {0.1f, 0.1f, 0.1f}),
          Directional({0, 1, 1}, {0.1f, 0.0f, 0.1f}), Point({0.1f, 0.0f, 0.3f}, {0.6f, 0.6f, 0.6f}, 0.0f, 12.0f)},
         0, true, false}};
    for (const SCENE &scene : scenes) {
        std::vector<uint32_t> drawn = DrawScene(scene);
        // The reference reads the bias from the map after the draw, so both sides use the same
        // value.
        ASSERT_GT(map->DepthBias, 0.0f);
        std::vector<uint32_t> expected = Reference(scene, scene.PerPixel, [&](float x, float y) {
            // Rebuilds the map from the two quads and the clear value. At (-0.5, 0) the surface
            // depth is 0.45, and less a small bias that still exceeds 0.2, so the point is dark;
            // at (0.5, 0.5) 0.575 is below 0.95, so it is lit.
            float stored = x < 0 ? 0.2f : y > 0 ? 0.95f : 1.0f;
            return PositionAt(x, y).z - map->DepthBias <= stored ? 1.0f : 0.0f;
        });
        ExpectPicture(expected, drawn, scene.Name);
        int first = -1;
        // Guards against a scene in which the shadow is too faint to see: the shadowed reference
        // must differ from the unshadowed one in more than a quarter of the pixels.
        EXPECT_GT(CountDifferent(expected, Reference(scene, scene.PerPixel), 3, &first), W * H / 4)
            << scene.Name << ": the shadow darkens the left half";
    }
    DeleteHandle(handle);
}

// A user pixel shader (and vertex shader) replace the built-in pair: here the shadow pass's,
// which writes the depth into red.
TEST_F(D3D11Draw3D, UserShadersReplaceTheBuiltInPair) {
    ASSERT_EQ(D3D11Load3DShaderPackage(), 1);
    // The shadow pass's pair, and the pixel shader of lighting per vertex without lights, which
    // leaves out the vertex specular colour the built-in unlit pixel shader adds.
    D3D11_SHADER_CODE_ENTRY vsCode = D3D11Get3DShaderCode(2360), psCode = D3D11Get3DShaderCode(2526),
                            noLightsCode = D3D11Get3DShaderCode(2542);
    ASSERT_NE(vsCode.ByteCode, nullptr);
    ASSERT_NE(psCode.ByteCode, nullptr);
    ASSERT_NE(noLightsCode.ByteCode, nullptr);
    // The first argument is 1 for a vertex shader and 0 for a pixel shader.
    int vs = CreateShaderHandle(1, vsCode.ByteCode, vsCode.Size, 0, 0, nullptr);
    int ps = CreateShaderHandle(0, psCode.ByteCode, psCode.Size, 0, 0, nullptr);
    int noLights = CreateShaderHandle(0, noLightsCode.ByteCode, noLightsCode.Size, 0, 0, nullptr);
    ASSERT_NE(vs, -1);
    ASSERT_NE(ps, -1);
    ASSERT_NE(noLights, -1);
    EXPECT_EQ(SetUserPixelShader(vs), -1) << "a vertex shader is no pixel shader";
    // The first round sets a pixel shader alone, with 0 leaving the vertex stage to the built-in
    // shader; the second replaces both.
    for (int withVertexShader = 0; withVertexShader < 2; ++withVertexShader) {
        ASSERT_EQ(SetUserVertexShader(withVertexShader ? vs : 0), 0);
        ASSERT_EQ(SetUserPixelShader(withVertexShader ? ps : noLights), 0);
        UseIdentityCamera();
        UseLights({});
        ClearScreen(nullptr);
        std::vector<VERTEX_3D> v = CoveringTriangle();
        // The last argument is 1 here, while the draws that use the built-in shaders pass 0.
        ASSERT_EQ(D3D11Draw3DVertices(v.data(), 3, nullptr, 0, D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST, nullptr, 1), 0);
        std::vector<uint32_t> drawn = ReadScreen(), expected(W * H);
        // With both shaders replaced, red is the depth: 0.5 near the screen centre gives about
        // 0x80 and the other channels stay 0. With the pixel shader alone the result is the bare
        // vertex diffuse colour.
        for (int py = 0; py < H; ++py)
            for (int px = 0; px < W; ++px)
                expected[py * W + px] =
                    withVertexShader ? ToPixel({PositionAt((px + 0.5f) / W * 2 - 1, 1 - (py + 0.5f) / H * 2).z, 0, 0})
                                     : ToPixel(VERTEX_DIFFUSE);
        ExpectPicture(expected, drawn, withVertexShader ? "user vertex and pixel shader" : "user pixel shader");
    }
    // The settings let go of the shaders before their handles are deleted.
    SetUserVertexShader(0);
    SetUserPixelShader(0);
    DeleteHandle(vs);
    DeleteHandle(ps);
    DeleteHandle(noLights);
}

TEST_F(D3D11Draw3D, LightCombinationRanks) {
    // Types must be in descending order from 3 to 0, and the rank counts such lists in order. Six
    // places with four types give 84 lists, so six 3s rank 83; an ascending pair or a type of 4
    // gives -1.
    struct SIX { int Types[6]; int Rank; } six[] = {
        {{0, 0, 0, 0, 0, 0}, 0}, {{1, 0, 0, 0, 0, 0}, 1}, {{1, 1, 0, 0, 0, 0}, 2},
        {{3, 3, 3, 3, 3, 3}, 83}, {{0, 1, 0, 0, 0, 0}, -1}, {{4, 0, 0, 0, 0, 0}, -1}};
    for (const SIX &c : six) EXPECT_EQ(D3D11SixLightRank(c.Types), c.Rank);
    // Three places give 20 lists: 000 is 0, 100 to 111 are 1 to 3, 200 is 4 and 210 is 5. The
    // expected class ranks fit types 1 and 2 counting as one class, which leaves ten lists: 321
    // becomes 211, rank 6, and 210 becomes 110, rank 2.
    struct THREE { int Types[3]; int Rank, ClassRank; } three[] = {
        {{0, 0, 0}, 0, 0}, {{1, 0, 0}, 1, 1}, {{3, 3, 3}, 19, 9}, {{3, 2, 1}, 14, 6},
        {{2, 1, 0}, 5, 2}, {{1, 3, 0}, -1, -1}};
    for (const THREE &c : three) {
        EXPECT_EQ(D3D11FirstThreeLightRank(c.Types), c.Rank);
        EXPECT_EQ(D3D11LightClassRank(c.Types), c.ClassRank);
    }
}

TEST_F(D3D11Draw3D, PackageLoadsOnceAndBadInputIsRefused) {
    EXPECT_EQ(D3D11Load3DShaderPackage(), 1);
    // Keeps the byte code pointer: a second expansion into new memory would show as a different
    // address.
    D3D11_SHADER_CODE_ENTRY before = D3D11Get3DShaderCode(0);
    EXPECT_EQ(D3D11Load3DShaderPackage(), 1);
    EXPECT_EQ(D3D11Get3DShaderCode(0).ByteCode, before.ByteCode) << "not expanded again";
    // The count itself is the first index past the end.
    EXPECT_EQ(D3D11Get3DShaderCode(D3D11_3D_SHADER_COUNT).ByteCode, nullptr);
    std::vector<VERTEX_3D> v = CoveringTriangle();
    EXPECT_EQ(D3D11Draw3DVertices(nullptr, 3, nullptr, 0, D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST, nullptr, 0), -1);
    EXPECT_EQ(D3D11Draw3DVertices(v.data(), 0, nullptr, 0, D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST, nullptr, 0), -1);
    // An index pointer with a count of zero is refused, unlike a null index pointer, which means
    // drawing without indices.
    const uint16_t none[1] = {0};
    EXPECT_EQ(D3D11Draw3DVertices(v.data(), 3, none, 0, D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST, nullptr, 0), -1);
    // A user shader handle that is gone fails the draw.
    CurrentDrawState.Settings.UserPixelShader = 0x7FFF0001;
    EXPECT_EQ(D3D11Draw3DVertices(v.data(), 3, nullptr, 0, D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST, nullptr, 1), -1);
    CurrentDrawState.Settings.UserPixelShader = 0;
}

// A 3D package that does not decode: the draw fails with a log line and nothing is drawn.
TEST_F(D3D11Draw3D, BrokenPackageFailsTheDraw) {
    // Static, because the blob holds only a pointer to these bytes.
    static char garbage[] = "not a shader package at all";
    D3D11_SHADER_BLOB blob = {garbage, sizeof(garbage)};
    // Earlier tests may already have loaded the good package, so the failing draw also shows that
    // setting a blob drops what was loaded.
    D3D11Set3DShaderBlob(&blob);
    // Created before the draw so that the failure's log line is captured.
    RuvioTest::LogCapture log;
    UseIdentityCamera();
    UseLights({Directional({0, 0, 1}, {1, 1, 1})});
    ClearScreen(nullptr);
    std::vector<VERTEX_3D> v = CoveringTriangle();
    EXPECT_EQ(D3D11Draw3DVertices(v.data(), 3, nullptr, 0, D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST, nullptr, 0), -1);
    EXPECT_EQ(D3D11Load3DShaderPackage(), 0);
    EXPECT_NE(log.Text().find(L"シェーダーコードを展開するメモリ領域の確保に失敗しました"), std::wstring::npos);
    std::vector<uint32_t> screen = ReadScreen();
    // If each pixel equals the first, the screen holds nothing but the clear colour.
    EXPECT_EQ(std::count(screen.begin(), screen.end(), screen[0]), W * H) << "nothing drawn";
    // Null brings back the regular package; without this, later tests would find no 3D shaders.
    D3D11Set3DShaderBlob(nullptr);
    EXPECT_EQ(D3D11Load3DShaderPackage(), 1);
}

}  // namespace
