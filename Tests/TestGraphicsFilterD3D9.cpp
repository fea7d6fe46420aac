// The image filters through the public calls on the software path and on Direct3D 9: the same
// graphs and arguments must give the same pixels (within rounding) whichever path runs, for
// in-place runs, runs into another graph and rectangles written at a destination point; runs
// the device does not draw keep the software pixels.
#include "MovieFixture.h"
#include "RvArchive_.h"
#include "RvChar.h"
#include "RvGraphicsApiChoice.h"
#include "RvGraphicsD3D9Internal.h"
#include "RvGraphicsFilter.h"
#include "RvGraphicsFilterD3D9.h"
#include "RvHandle.h"
#include "RvMovie.h"
#include "RvTheora.h"
#include "RvWindow.h"
#include "FilterTestGraphs.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

// RUVIO_TEST_NEEDS_WINDOW

using namespace Ruvio;

namespace {

const int GW = 23, GH = 13;  // odd sizes: the device textures are larger than the graphs

using RuvioTest::Pixels;

Pixels RandomPixels(uint32_t seed) { return RuvioTest::RandomFilterPixels(seed, GW * GH); }

// A graph of the top-left width x height pixels of a GW-wide picture.
int MakeSizedGraph(const Pixels &pixels, int width, int height, int drawable) {
    return RuvioTest::MakeFilterGraph(pixels, GW, width, height, drawable);
}

int MakeGraph(const Pixels &pixels, int drawable) { return MakeSizedGraph(pixels, GW, GH, drawable); }

Pixels ReadGraph(int graph) { return RuvioTest::ReadFilterGraph(graph); }

struct RUN_GRAPHS {
    int Source, Second, Dest;
};

typedef std::function<int(const RUN_GRAPHS &)> FILTER_RUN;

// Makes the graphs, runs the filter and reads back the source and the destination.
Pixels RunOnCurrentPath(const FILTER_RUN &run, int drawable, int *result) {
    RUN_GRAPHS g = {MakeGraph(RandomPixels(1), drawable), MakeGraph(RandomPixels(2), 0),
                    MakeGraph(RandomPixels(3), drawable)};
    if (g.Source < 0 || g.Second < 0 || g.Dest < 0) {
        *result = -2;
        return Pixels();
    }
    *result = run(g);
    Pixels source = ReadGraph(g.Source), dest = ReadGraph(g.Dest);
    DeleteHandle(g.Source);
    DeleteHandle(g.Second);
    DeleteHandle(g.Dest);
    source.insert(source.end(), dest.begin(), dest.end());
    return source;
}

struct CASE {
    const char *Name;
    FILTER_RUN Run;
    int Tolerance;
    int AllowedMisses;  // threshold filters: pixels right at the threshold may go either way
    const char *Shader;  // the filter shader the device draws with; null: none by name
    int MixSlot;         // the channel mix of the code table it draws with; -1: none
};

void StartEngine(int direct3D9) {
    SetUseHardwareRendering(direct3D9);
    SetUseDirect3D9(direct3D9);
    ChangeWindowMode(1);
    SetScreenMode(64, 48, 32, 60);
    InitEngine();
}

void StopEngine() {
    EndEngine();
    SetUseDirect3D9(0);
    SetUseHardwareRendering(1);
}

std::vector<Pixels> RunAll(const std::vector<CASE> &cases, int drawable, const char *path) {
    std::vector<Pixels> out;
    for (const CASE &c : cases) {
        int result = 0;
        out.push_back(RunOnCurrentPath(c.Run, drawable, &result));
        EXPECT_EQ(result, 0) << c.Name << " (" << path << ")";
    }
    return out;
}

void Compare(const CASE &c, int drawable, const Pixels &soft, const Pixels &hard) {
    SCOPED_TRACE(std::string(c.Name) + (drawable ? ", drawable graphs" : ""));
    ASSERT_EQ(soft.size(), (size_t)(2 * GW * GH));
    ASSERT_EQ(hard.size(), soft.size());
    int misses = 0;
    for (size_t i = 0; i < soft.size(); ++i) {
        int worst = 0;
        for (int shift = 0; shift < 32; shift += 8) {
            int d = std::abs((int)((soft[i] >> shift) & 255) - (int)((hard[i] >> shift) & 255));
            worst = d > worst ? d : worst;
        }
        if (worst <= c.Tolerance) continue;
        if (++misses > c.AllowedMisses)
            ADD_FAILURE() << (i < (size_t)(GW * GH) ? "source" : "destination") << " pixel "
                          << i % (GW * GH) << ": software " << std::hex << soft[i]
                          << ", Direct3D 9 " << hard[i];
        if (misses > c.AllowedMisses + 3) return;
    }
}

// Every case on the software path, then on Direct3D 9 (loaded and drawable graphs each); the
// graphs must agree, and the device must have drawn the cases that name a shader.
void ExpectSamePixels(const std::vector<CASE> &cases) {
    std::vector<Pixels> soft[2], hard[2];
    StartEngine(0);
    ASSERT_EQ(GRAPHICS_API, GRAPHICS_API_NONE);
    for (int drawable = 0; drawable < 2; ++drawable) soft[drawable] = RunAll(cases, drawable, "software");
    StopEngine();
    StartEngine(1);
    ASSERT_EQ(GRAPHICS_API, GRAPHICS_API_D3D9);
    ASSERT_EQ(CurrentDrawState.ShadersAvailable, 1);
    for (int drawable = 0; drawable < 2; ++drawable) hard[drawable] = RunAll(cases, drawable, "Direct3D 9");
    for (const CASE &c : cases) {
        if (c.Shader != nullptr) {
            EXPECT_TRUE(D3D9FilterShaderLoaded(c.Shader)) << c.Name << " did not draw on the device";
        }
        if (c.MixSlot >= 0) {
            EXPECT_TRUE(D3D9FilterMixShaderLoaded(c.MixSlot)) << c.Name << " did not draw on the device";
        }
    }
    StopEngine();
    for (int drawable = 0; drawable < 2; ++drawable)
        for (size_t i = 0; i < cases.size(); ++i) Compare(cases[i], drawable, soft[drawable][i], hard[drawable][i]);
}

int Blend(const RUN_GRAPHS &g, int type, int ratio, int left, int top, int right, int bottom, int destX,
          int destY) {
    return RunGraphFilter(1, g.Source, g.Second, g.Dest, ratio, type, left, top, right, bottom, 0, 0, 0, destX,
                          destY);
}

TEST(GraphFilterD3D9, FiltersGiveTheSoftwarePixels) {
    const unsigned red = 0xC80A14u, blue = 0x001EFAu;
    std::vector<CASE> cases = {
        {"mono in place", [](const RUN_GRAPHS &g) { return ApplyGraphFilter(g.Source, 0, 40, -60); }, 2, 0, "Mono.pso", -1},
        {"mono into another graph", [](const RUN_GRAPHS &g) { return ApplyGraphFilterToGraph(g.Source, g.Dest, 0, 0, 0); }, 2, 0, "Mono.pso", -1},
        {"invert of a rectangle at a point", [](const RUN_GRAPHS &g) {
             return ApplyGraphFilterRectToGraph(g.Source, g.Dest, 2, 3, 15, 11, 7, 1, 6); }, 0, 0, "Invert.pso", -1},
        {"bright clip less, filled", [red](const RUN_GRAPHS &g) {
             return ApplyGraphFilterToGraph(g.Source, g.Dest, 3, 2, 100, 1, red, 128); }, 1, 3, "BrightClipFillLess.pso", -1},
        {"bright clip greater, filled, in place", [blue](const RUN_GRAPHS &g) {
             return ApplyGraphFilter(g.Source, 3, 5, 150, 1, blue, 255); }, 1, 3, "BrightClipFillGreater.pso", -1},
        {"bright clip less keeps the destination", [](const RUN_GRAPHS &g) {
             return ApplyGraphFilterToGraph(g.Source, g.Dest, 3, 2, 120, 0, 0u, 0); }, 1, 3, "BrightClipLess.pso", -1},
        {"bright clip greater at a point, in place", [](const RUN_GRAPHS &g) {
             return ApplyGraphFilterRectToGraph(g.Source, g.Source, 0, 0, 10, 10, 5, 2, 3, 5, 90, 0, 0u, 0); }, 1, 3, "BrightClipGreater.pso", -1},
        {"two colours", [red, blue](const RUN_GRAPHS &g) {
             return ApplyGraphFilterToGraph(g.Source, g.Dest, 8, 128, red, 255, blue, 100); }, 1, 3, "TwoColor.pso", -1},
        {"premultiplied alpha in place", [](const RUN_GRAPHS &g) { return ApplyGraphFilter(g.Source, 10); }, 2, 0, "PremultipliedAlpha.pso", -1},
        {"interpolated alpha", [](const RUN_GRAPHS &g) { return ApplyGraphFilterToGraph(g.Source, g.Dest, 11); }, 2, 0, "InterpolatedAlpha.pso", -1},
        {"gradient map (the second picture as gradient)", [](const RUN_GRAPHS &g) {
             return ApplyGraphFilterToGraph(g.Source, g.Dest, 9, g.Second, 0); }, 0, 0, "GradientMap.pso", -1},
        {"gradient map reversed, in place", [](const RUN_GRAPHS &g) { return ApplyGraphFilter(g.Source, 9, g.Second, 1); }, 0, 0, "GradientMapRev.pso", -1},
        {"level in place", [](const RUN_GRAPHS &g) { return ApplyGraphFilter(g.Source, 7, 20, 230, 150, 10, 240); }, 0, 0, "Level.pso", -1},
        {"level, empty input range, reversed output", [](const RUN_GRAPHS &g) {
             return ApplyGraphFilterRectToGraph(g.Source, g.Dest, 1, 2, 20, 12, 3, 0, 7, 90, 90, 40, 250, 30); }, 0, 0, "Level.pso", -1},
        // The HSL filters count in whole numbers as the software forms do.
        {"brightness scale", [](const RUN_GRAPHS &g) { return ApplyGraphFilterToGraph(g.Source, g.Dest, 4, 30, 200); }, 0, 0, "BrightnessScale.pso", -1},
        {"brightness scale, min above max, in place", [](const RUN_GRAPHS &g) { return ApplyGraphFilter(g.Source, 4, 250, 40); }, 0, 0, "BrightnessScale.pso", -1},
        {"brightness scale of the full range", [](const RUN_GRAPHS &g) { return ApplyGraphFilterToGraph(g.Source, g.Dest, 4, 0, 255); }, 0, 0, "BrightnessScale.pso", -1},
        {"hsb relative, brighter, more saturated", [](const RUN_GRAPHS &g) { return ApplyGraphFilterToGraph(g.Source, g.Dest, 5, 0, 30, 20, 10); }, 0, 0, "Hsb_HSB_TO_RGB.pso", -1},
        {"hsb relative, hue back, darker, greyer, in place", [](const RUN_GRAPHS &g) { return ApplyGraphFilter(g.Source, 5, 0, -170, -100, -300); }, 0, 0, "Hsb_HSB_TO_RGB.pso", -1},
        {"hsb bright 255 turns white", [](const RUN_GRAPHS &g) { return ApplyGraphFilterToGraph(g.Source, g.Dest, 5, 0, 0, 0, 255); }, 0, 0, "Hsb_HSB_TO_RGB.pso", -1},
        {"hsb absolute hue at a point", [](const RUN_GRAPHS &g) {
             return ApplyGraphFilterRectToGraph(g.Source, g.Dest, 4, 0, 23, 13, 0, 2, 5, 1, 200, 0, 0); }, 0, 0, "Hsb_HSB_HLOCK.pso", -1},
        {"hsb absolute hue 360, saturation -255", [](const RUN_GRAPHS &g) { return ApplyGraphFilterToGraph(g.Source, g.Dest, 5, 1, 360, -255, 0); }, 0, 0, "Hsb_HSB_HLOCK.pso", -1},
    };
    const struct { const char *name, *shader; int type; } blends[] = {
        {"blend normal", "BasBF_Normal.pso", GRAPH_BLEND_NORMAL},
        {"blend multiply", "BasBF_Multiple.pso", GRAPH_BLEND_MULTIPLY},
        {"blend difference", "BasBF_Difference.pso", GRAPH_BLEND_DIFFERENCE},
        {"blend add", "BasBF_Add.pso", GRAPH_BLEND_ADD},
        {"blend screen", "BasBF_Screen.pso", GRAPH_BLEND_SCREEN},
        {"blend darken", "BasBF_Darken.pso", GRAPH_BLEND_DARKEN},
        {"blend lighten", "BasBF_Lighten.pso", GRAPH_BLEND_LIGHTEN},
        {"blend exclusion", "BasBF_Exclusion.pso", GRAPH_BLEND_EXCLUSION},
    };
    for (const auto &b : blends) {
        int type = b.type;
        cases.push_back({b.name, [type](const RUN_GRAPHS &g) { return Blend(g, type, 200, 0, 0, GW, GH, 0, 0); }, 3, 0, b.shader, -1});
    }
    cases.push_back({"blend add, rectangle at a point", [](const RUN_GRAPHS &g) {
                         return Blend(g, GRAPH_BLEND_ADD, 255, 3, 2, 20, 9, 1, 4); }, 3, 0, "BasBF_Add.pso", -1});
    cases.push_back({"blend multiply into the source", [](const RUN_GRAPHS &g) {
                         return RunGraphFilter(1, g.Source, g.Second, g.Source, 255, GRAPH_BLEND_MULTIPLY, 0, 0, GW, GH, 0, 0, 0, 0, 0); },
                     3, 0, "BasBF_Multiple.pso", -1});
    cases.push_back({"blend overlay", [](const RUN_GRAPHS &g) { return Blend(g, GRAPH_BLEND_OVERLAY, 170, 0, 0, GW, GH, 0, 0); }, 0, 0, "BasBF_Overlay.pso", -1});
    // Channel mixes of one picture (the source, or the blend picture with the graphs exchanged)
    // take the code table's slot r x 64 + g x 16 + b x 4 + a; mixes of both take named shaders.
    const struct { int sel[4]; int slot; } mixes[] = {
        {{0, 1, 2, 3}, 27}, {{2, 0, 3, 1}, 141}, {{5, 4, 7, 6}, 78}, {{0, 1, 2, 7}, -1}};
    for (const auto &m : mixes) {
        int r = m.sel[0], gr = m.sel[1], b = m.sel[2], a = m.sel[3];
        cases.push_back({"channel mix", [=](const RUN_GRAPHS &g) {
                             return RunGraphFilter(1, g.Source, g.Second, g.Dest, 255, GRAPH_BLEND_RGBA_MIX, 2, 1, 21, 12, 0, 0, 0, 3, 0, r, gr, b, a); },
                         0, 0, nullptr, m.slot});
    }
    ExpectSamePixels(cases);
}

// Blur, down-scale and the scalers read neighbouring pixels: the rectangle's edges repeat as in
// software, and filtering on the device rounds apart by a little. YUV reads the second graph as
// chroma picture (U its blue, V its green byte) in the layouts of its size.
TEST(GraphFilterD3D9, NeighbourhoodAndYuvFiltersGiveTheSoftwarePixels) {
    auto withChroma = [](int width, int height, const std::function<int(const RUN_GRAPHS &, int)> &run) {
        return [=](const RUN_GRAPHS &g) {
            int uv = MakeSizedGraph(RandomPixels(5), width, height, 0);
            int result = run(g, uv);
            DeleteHandle(uv);
            return result;
        };
    };
    std::vector<CASE> cases = {
        {"gauss 8 in place", [](const RUN_GRAPHS &g) { return ApplyGraphFilter(g.Source, 1, 8, 300); }, 2, 0, "Gauss_08Pixel_PS.pso", -1},
        {"gauss 16 into another graph", [](const RUN_GRAPHS &g) { return ApplyGraphFilterToGraph(g.Source, g.Dest, 1, 16, 800); }, 2, 0, "Gauss_16Pixel_PS.pso", -1},
        {"gauss 32 of a rectangle at a point", [](const RUN_GRAPHS &g) {
             return ApplyGraphFilterRectToGraph(g.Source, g.Dest, 3, 2, 20, 11, 1, 3, 1, 32, 2500); }, 2, 0, "Gauss_32Pixel_PS.pso", -1},
        {"gauss of width 12 takes 8", [](const RUN_GRAPHS &g) { return ApplyGraphFilterToGraph(g.Source, g.Dest, 1, 12, 100); }, 2, 0, "Gauss_08Pixel_PS.pso", -1},
        {"gauss of amount 0 copies", [](const RUN_GRAPHS &g) { return ApplyGraphFilterToGraph(g.Source, g.Dest, 1, 8, 0); }, 0, 0, nullptr, -1},
        {"down-scale 2 in place", [](const RUN_GRAPHS &g) { return ApplyGraphFilter(g.Source, 2, 2); }, 1, 0, "DownScaleX2.pso", -1},
        {"down-scale 4 into another graph", [](const RUN_GRAPHS &g) { return ApplyGraphFilterToGraph(g.Source, g.Dest, 2, 4); }, 2, 0, "DownScaleX4.pso", -1},
        {"down-scale 8 at a point", [](const RUN_GRAPHS &g) {
             return ApplyGraphFilterRectToGraph(g.Source, g.Dest, 1, 0, 23, 13, 5, 6, 2, 8); }, 2, 0, "DownScaleX8.pso", -1},
        {"bicubic 2x into another graph (cut at its edge)", [](const RUN_GRAPHS &g) {
             return ApplyGraphFilterToGraph(g.Source, g.Dest, 16, GW * 2, GH * 2); }, 2, 0, "Bicubic.pso", -1},
        {"bicubic of a rectangle, shrunk, at a point", [](const RUN_GRAPHS &g) {
             return ApplyGraphFilterRectToGraph(g.Source, g.Dest, 2, 1, 21, 12, 3, 2, 16, 13, 7); }, 2, 0, "Bicubic.pso", -1},
        {"lanczos-3 1.5x in place", [](const RUN_GRAPHS &g) { return ApplyGraphFilter(g.Source, 17, 34, 19); }, 3, 0, "Lanczos3.pso", -1},
        {"lanczos-3 shrunk into another graph", [](const RUN_GRAPHS &g) { return ApplyGraphFilterToGraph(g.Source, g.Dest, 17, 15, 9); }, 3, 0, "Lanczos3.pso", -1},
        {"yuv, chroma 1 x 1", [](const RUN_GRAPHS &g) { return ApplyGraphFilterToGraph(g.Source, g.Dest, 13, g.Second); }, 0, 0, "Y2uv1ToRgb.pso", -1},
        {"yuv, chroma 2 x 2 of a rectangle at a point", withChroma(GW / 2, GH / 2, [](const RUN_GRAPHS &g, int uv) {
             return ApplyGraphFilterRectToGraph(g.Source, g.Dest, 2, 1, 19, 12, 3, 0, 13, uv); }), 0, 0, "Y2uv1ToRgb.pso", -1},
        {"yuv, chroma 4 x 1 in place", withChroma(GW / 4, GH, [](const RUN_GRAPHS &g, int uv) {
             return ApplyGraphFilter(g.Source, 13, uv); }), 0, 0, "Y2uv1ToRgb.pso", -1},
        {"yuv, alpha from the right halves", [](const RUN_GRAPHS &g) {
             return ApplyGraphFilterRectToGraph(g.Source, g.Dest, 0, 0, GW / 2, GH, 0, 0, 15, g.Second); }, 0, 0, "Y2uv1ToRgb_RRA.pso", -1},
        {"yuv, alpha, chroma 2 x 1", withChroma(GW / 2, GH, [](const RUN_GRAPHS &g, int uv) {
             return ApplyGraphFilterRectToGraph(g.Source, g.Dest, 0, 0, GW / 2, GH, 0, 0, 15, uv); }), 0, 0, "Y2uv1ToRgb_RRA.pso", -1},
    };
    ExpectSamePixels(cases);
}

// A filter run between two draws leaves the draw settings to the second draw: its colour, blend
// and target are the ones the program set.
// A vertex shader of our own for the checks of the vertex stage: the filter archive's pass
// vertex shader created a second time, so that it is not the object the filters draw with.
IDirect3DVertexShader9 *CreateOtherVertexShader() {
    ARCHIVE *archive = D3D9GetFilterArchive();
    int offset = 0, size = 0;
    IDirect3DVertexShader9 *shader = nullptr;
    if (archive == nullptr ||
        LocateArchiveFile(archive, TEXT_ENCODING_ASCII, "FilterPass.vso", &offset, &size) != 0)
        return nullptr;
    const char *code = static_cast<const char *>(GetArchiveMemoryImage(archive)) + offset;
    if (FAILED(D3D9Api.Device->CreateVertexShader(reinterpret_cast<const DWORD *>(code), &shader))) return nullptr;
    return shader;
}

// The device's vertex stage agrees with the cache and holds what is expected.
void ExpectVertexStage(IDirect3DVertexShader9 *shader, IDirect3DVertexDeclaration9 *declaration, DWORD fvf) {
    EXPECT_EQ(D3D9State.VertexShader, shader);
    EXPECT_EQ(D3D9State.VertexDeclaration, declaration);
    EXPECT_EQ(D3D9State.Fvf, fvf);
    IDirect3DVertexShader9 *deviceShader = nullptr;
    IDirect3DVertexDeclaration9 *deviceDeclaration = nullptr;
    DWORD deviceFvf = 0;
    D3D9Api.Device->GetVertexShader(&deviceShader);
    D3D9Api.Device->GetVertexDeclaration(&deviceDeclaration);
    EXPECT_EQ(deviceShader, shader);
    if (declaration != nullptr) {
        EXPECT_EQ(deviceDeclaration, declaration);
    }
    if (fvf != 0) {
        ASSERT_TRUE(SUCCEEDED(D3D9Api.Device->GetFVF(&deviceFvf)));
        EXPECT_EQ(deviceFvf, fvf);
    }
    if (deviceShader != nullptr) deviceShader->Release();
    if (deviceDeclaration != nullptr) deviceDeclaration->Release();
}

// Shader model 3.0 filters draw with the pass vertex shader and put back the vertex shader and
// the declaration or FVF set before them; drawing afterwards is unchanged.
TEST(GraphFilterD3D9, Model3FiltersPutTheVertexStageBack) {
    StartEngine(1);
    ASSERT_EQ(GRAPHICS_API, GRAPHICS_API_D3D9);
    ASSERT_TRUE(D3D9Device.PixelShader30);
    int source = MakeGraph(RandomPixels(1), 0), dest = MakeGraph(RandomPixels(2), 1);
    ASSERT_GE(source, 0);
    ASSERT_GE(dest, 0);
    IDirect3DVertexShader9 *other = CreateOtherVertexShader();
    ASSERT_NE(other, nullptr);
    ASSERT_EQ(D3D9SetModelVertexDeclaration(0, 0, 1), 0);
    ASSERT_EQ(D3D9SetVertexShader(other, 0), 0);
    IDirect3DVertexDeclaration9 *declaration = D3D9State.VertexDeclaration;
    ASSERT_NE(declaration, nullptr);
    ASSERT_EQ(ApplyGraphFilterToGraph(source, dest, 4, 30, 200), 0);
    EXPECT_TRUE(D3D9FilterShaderLoaded("BrightnessScale.pso"));
    EXPECT_TRUE(D3D9FilterShaderLoaded("FilterPass.vso"));
    ExpectVertexStage(other, declaration, 0);
    D3D9ClearVertexShader(0);
    other->Release();

    const DWORD fvf = D3DFVF_XYZRHW | D3DFVF_DIFFUSE;
    ASSERT_EQ(D3D9SetFVF(fvf), 0);
    ASSERT_EQ(ApplyGraphFilterToGraph(source, dest, 4, 30, 200), 0);
    ExpectVertexStage(nullptr, nullptr, fvf);

    SelectDrawScreen(DRAW_SCREEN_BACK);
    ClearScreen(nullptr);
    SetDrawBlend(BLEND_MODE_ALPHA, 128);
    DrawRectangle(0, 0, 8, 8, 0xFF0000u, 1);
    ASSERT_EQ(ApplyGraphFilterToGraph(source, dest, 4, 30, 200), 0);
    DrawRectangle(8, 0, 16, 8, 0x0000FFu, 1);
    SetDrawBlend(BLEND_MODE_NONE, 255);
    int left = ReadScreenPixel(4, 4) & 0xFFFFFF, right = ReadScreenPixel(12, 4) & 0xFFFFFF;
    EXPECT_NEAR(left >> 16, 128, 2);
    EXPECT_EQ(left & 0xFFFF, 0);
    EXPECT_NEAR(right & 0xFF, 128, 2);
    EXPECT_EQ(right >> 8, 0);
    EXPECT_EQ(ReadScreenPixel(20, 4) & 0xFFFFFF, 0);
    DeleteHandle(source);
    DeleteHandle(dest);
    StopEngine();
}

TEST(GraphFilterD3D9, DrawingAfterAFilterIsUnchanged) {
    StartEngine(1);
    ASSERT_EQ(GRAPHICS_API, GRAPHICS_API_D3D9);
    int source = MakeGraph(RandomPixels(1), 0), dest = MakeGraph(RandomPixels(2), 1);
    ASSERT_GE(source, 0);
    ASSERT_GE(dest, 0);
    SelectDrawScreen(DRAW_SCREEN_BACK);
    ClearScreen(nullptr);
    // The first rectangle waits in the vertex batch while the filter runs.
    SetDrawBlend(BLEND_MODE_ALPHA, 128);
    DrawRectangle(0, 0, 8, 8, 0xFF0000u, 1);
    ASSERT_EQ(ApplyGraphFilterToGraph(source, dest, 6), 0);
    EXPECT_TRUE(D3D9FilterShaderLoaded("Invert.pso"));
    DrawRectangle(8, 0, 16, 8, 0x0000FFu, 1);
    SetDrawBlend(BLEND_MODE_NONE, 255);
    int left = ReadScreenPixel(4, 4) & 0xFFFFFF, right = ReadScreenPixel(12, 4) & 0xFFFFFF;
    EXPECT_NEAR(left >> 16, 128, 2);
    EXPECT_EQ(left & 0xFFFF, 0);
    EXPECT_NEAR(right & 0xFF, 128, 2);
    EXPECT_EQ(right >> 8, 0);

    // The draw area still bounds the drawing after a filter run.
    ClearScreen(nullptr);
    SetDrawAreaRect(0, 0, 8, 48);
    DrawRectangle(0, 0, 4, 4, 0x00FF00u, 1);
    ASSERT_EQ(ApplyGraphFilterToGraph(source, dest, 6), 0);
    DrawRectangle(0, 8, 16, 16, 0x00FF00u, 1);
    SetDrawAreaRect(0, 0, 64, 48);
    EXPECT_EQ(ReadScreenPixel(4, 12) & 0xFFFFFF, 0x00FF00);
    EXPECT_EQ(ReadScreenPixel(12, 12) & 0xFFFFFF, 0);
    DeleteHandle(source);
    DeleteHandle(dest);
    StopEngine();
}

Pixels Opaque(Pixels p) {
    for (uint32_t &pixel : p) pixel |= 0xFF000000u;
    return p;
}

// On the device a blend run reads the blend graph at the blend position (the software path reads
// it under the source rectangle), and a work graph the program deleted is made again.
TEST(GraphFilterD3D9, BlendPositionAndDeletedWorkGraphs) {
    StartEngine(1);
    ASSERT_EQ(GRAPHICS_API, GRAPHICS_API_D3D9);
    Pixels blendPixels = Opaque(RandomPixels(2)), sourcePixels = RandomPixels(1);
    int source = MakeGraph(sourcePixels, 0), blend = MakeGraph(blendPixels, 0), dest = MakeGraph(RandomPixels(3), 1);
    ASSERT_GE(source, 0);
    ASSERT_GE(blend, 0);
    ASSERT_GE(dest, 0);
    // A plain blend of full ratio with an opaque blend picture writes the blend picture's colour.
    ASSERT_EQ(RunGraphFilter(1, source, blend, dest, 255, GRAPH_BLEND_NORMAL, 1, 2, 6, 5, 7, 4, 1, 0, 0), 0);
    EXPECT_TRUE(D3D9FilterShaderLoaded("BasBF_Normal.pso"));
    Pixels out = ReadGraph(dest);
    ASSERT_EQ(out.size(), (size_t)(GW * GH));
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x) {
            EXPECT_EQ(out[y * GW + x] & 0xFFFFFFu, blendPixels[(y + 4) * GW + x + 7] & 0xFFFFFFu) << x << ", " << y;
            EXPECT_EQ(out[y * GW + x] >> 24, sourcePixels[(y + 2) * GW + x + 1] >> 24) << x << ", " << y;
        }

    // An in-place run goes through a work graph of the source's texture size.
    ASSERT_EQ(ApplyGraphFilter(source, 6), 0);
    int work = D3D9GetFilterWorkTexture(0, GW, GH, 1);
    ASSERT_GE(work, 0);
    EXPECT_EQ(D3D9GetFilterWorkTexture(0, GW, GH, 1), work);
    ASSERT_EQ(DeleteHandle(work), 0);
    ASSERT_EQ(ApplyGraphFilter(source, 6), 0);
    EXPECT_GE(D3D9GetFilterWorkTexture(0, GW, GH, 1), 0);
    EXPECT_EQ(ReadGraph(source), sourcePixels);  // inverted twice

    // Graphs taller than the screen are filtered down to their last row.
    GRAPH_CREATE_PARAMS params;
    InitDrawableGraphCreateParams(&params, 32, 1);
    int tallSource = CreateBlankGraph(&params, 4, 100, 0, 0, 0, 0, 0), tallDest = CreateBlankGraph(&params, 4, 100, 0, 0, 0, 0, 0);
    ASSERT_GE(tallSource, 0);
    ASSERT_GE(tallDest, 0);
    ASSERT_EQ(FillGraph(tallSource, 10, 20, 30, 255, 0), 0);
    ASSERT_EQ(ApplyGraphFilterToGraph(tallSource, tallDest, 6), 0);
    Pixels tall = ReadGraph(tallDest);
    ASSERT_EQ(tall.size(), 400u);
    EXPECT_EQ(tall[0], 0xFFF5EBE1u);
    EXPECT_EQ(tall[399], 0xFFF5EBE1u);
    DeleteHandle(tallSource);
    DeleteHandle(tallDest);
    DeleteHandle(source);
    DeleteHandle(blend);
    DeleteHandle(dest);
    StopEngine();
}

// Without shader model 3.0 the filters that need it keep the software path and its pixels; the
// down-scale still draws on the device.
TEST(GraphFilterD3D9, WithoutShaderModel3TheFiltersStayInSoftware) {
    StartEngine(1);
    ASSERT_EQ(GRAPHICS_API, GRAPHICS_API_D3D9);
    ASSERT_TRUE(D3D9Device.PixelShader30);
    D3D9Device.PixelShader30 = 0;
    const struct { const char *name, *shader; FILTER_RUN run; } runs[] = {
        {"gauss", "Gauss_08Pixel_PS.pso", [](const RUN_GRAPHS &g) { return ApplyGraphFilterToGraph(g.Source, g.Dest, 1, 8, 300); }},
        {"hsb", "Hsb_HSB_TO_RGB.pso", [](const RUN_GRAPHS &g) { return ApplyGraphFilterToGraph(g.Source, g.Dest, 5, 0, 30, 20, 10); }},
        {"brightness scale", "BrightnessScale.pso", [](const RUN_GRAPHS &g) { return ApplyGraphFilterToGraph(g.Source, g.Dest, 4, 30, 200); }},
        {"yuv", "Y2uv1ToRgb.pso", [](const RUN_GRAPHS &g) { return ApplyGraphFilterToGraph(g.Source, g.Dest, 13, g.Second); }},
        {"lanczos-3", "Lanczos3.pso", [](const RUN_GRAPHS &g) { return ApplyGraphFilterToGraph(g.Source, g.Dest, 17, 15, 9); }},
    };
    std::vector<Pixels> hard;
    for (const auto &r : runs) {
        int result = 0;
        hard.push_back(RunOnCurrentPath(r.run, 0, &result));
        EXPECT_EQ(result, 0) << r.name;
        EXPECT_FALSE(D3D9FilterShaderLoaded(r.shader)) << r.name << " drew on the device";
    }
    int result = 0;
    RunOnCurrentPath([](const RUN_GRAPHS &g) { return ApplyGraphFilterToGraph(g.Source, g.Dest, 2, 4); }, 0, &result);
    EXPECT_EQ(result, 0);
    EXPECT_TRUE(D3D9FilterShaderLoaded("DownScaleX4.pso"));
    D3D9Device.PixelShader30 = 1;
    StopEngine();
    StartEngine(0);
    for (size_t i = 0; i < sizeof(runs) / sizeof(runs[0]); ++i)
        EXPECT_EQ(RunOnCurrentPath(runs[i].run, 0, &result), hard[i]) << runs[i].name;
    StopEngine();
}

// A movie of colour bars over a luma ramp, whose right half is the alpha of its left in the
// alpha layout.
MovieFixture::Bytes BarMovie() {
    using namespace MovieFixture;
    Picture p = FlatPicture(0, 128, 128);
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) p.Y[y * kWidth + x] = (uint8_t)(16 + (x * 219 + y * 37) % 220);
    for (int y = 0; y < kHeight / 2; ++y)
        for (int x = 0; x < kWidth / 2; ++x) {
            p.Cb[y * kWidth / 2 + x] = (uint8_t)(16 + x * 7 % 225);
            p.Cr[y * kWidth / 2 + x] = (uint8_t)(240 - y * 9 % 225);
        }
    return EncodeMovie({p, p}, 8, false);
}

// Each pixel of the graph's picture within tol of the expected one: (x, y) -> ARGB.
void ExpectPicture(int graph, int width, int height, const std::function<uint32_t(int, int)> &want, int tol) {
    IMAGE_BUFFER read;
    ASSERT_EQ(CopyGraphRectToImage(graph, &read, nullptr), 0);
    ASSERT_EQ(read.Width, width);
    int misses = 0;
    for (int y = 0; y < height && misses < 4; ++y)
        for (int x = 0; x < width && misses < 4; ++x) {
            uint32_t got = FilterRow(&read, y)[x], expected = want(x, y);
            for (int shift = 0; shift < 32; shift += 8)
                if (std::abs((int)((got >> shift) & 255) - (int)((expected >> shift) & 255)) > tol) {
                    ADD_FAILURE() << "pixel " << x << ", " << y << ": " << std::hex << got << ", expected " << expected;
                    ++misses;
                    break;
                }
        }
    ReleaseImageBuffer(&read);
}

// Without a chroma graph the device gives the luma's grey (neutral chroma), with alpha from the
// right half for type 14, which takes only the left half.
TEST(GraphFilterD3D9, YuvWithoutChromaGivesTheLumaGrey) {
    StartEngine(0);
    RuvioTest::ExpectYuvGreyRuns(GW, GH, 0, "Direct3D 9", 1);
    StopEngine();
    StartEngine(1);
    ASSERT_EQ(GRAPHICS_API, GRAPHICS_API_D3D9);
    RuvioTest::ExpectYuvGreyRuns(GW, GH, 1, "Direct3D 9", 1);
    EXPECT_TRUE(D3D9FilterShaderLoaded("Y2uv2ToRgb.pso"));
    EXPECT_TRUE(D3D9FilterShaderLoaded("Y2uv2ToRgb_RRA.pso"));
    StopEngine();
}

// On the device a Theora movie's frames go through the YUV filter as Y and UV plane graphs of
// one and two channels; they show the colours the RGB conversion gives.
TEST(GraphFilterD3D9, TheoraFramesThroughPlanesShowTheRgbFrame) {
    MovieFixture::Bytes file = BarMovie();
    std::wstring path = RuvioTest::TestDir() + L"\\bars9.ogv";
    ASSERT_TRUE(RuvioTest::WriteWholeFile(path, file.data(), file.size()));
    StartEngine(1);
    ASSERT_EQ(GRAPHICS_API, GRAPHICS_API_D3D9);
    const int W = MovieFixture::kWidth, H = MovieFixture::kHeight;
    int graph = LoadGraphFileWide(path.c_str(), 0, 0, 0);
    ASSERT_NE(graph, -1);
    MOVIE_RECORD *movie = GetMovieRecord(GetGraphRecord(graph, 0)->MovieHandle);
    ASSERT_NE(movie, nullptr);
    ASSERT_EQ(movie->Theora, 1);
    ASSERT_EQ(DrawGraphAt(0, 0, graph, 0), 0);
    EXPECT_TRUE(D3D9FilterShaderLoaded("Y2uv1ToRgb.pso"));
    EXPECT_NE(GetTheoraYPlaneGraph(movie->Decoder), -1);

    // The RGB conversion of the same frame.
    const IMAGE_BUFFER *rgb = GetTheoraFrameImage(movie->Decoder);
    ASSERT_EQ(rgb->Width, W);
    auto rgbAt = [rgb](int x, int y) { return FilterRow(rgb, y)[x] & 0x00FFFFFFu; };
    ExpectPicture(graph, W, H, [&](int x, int y) { return rgbAt(x, y) | 0xFF000000u; }, 3);

    // The alpha layout: colour from the left half, alpha from the luma of the right half.
    GRAPH_CREATE_PARAMS params;
    InitGraphCreateParamsFixed(&params, 32, 1, 0);
    int half = CreateBlankGraph(&params, W / 2, H, 0, 0, 0, 0, 0);
    ASSERT_NE(half, -1);
    movie->AlphaMovie = 1;
    movie->FrameShown = 0;
    ASSERT_EQ(MovieFrameToGraph(movie, half), 0);
    EXPECT_TRUE(D3D9FilterShaderLoaded("Y2uv1ToRgb_RRA.pso"));
    ExpectPicture(half, W / 2, H, [&](int x, int y) {
        return rgbAt(x, y) | (rgbAt(x + W / 2, y) >> 16 & 0xFFu) << 24; }, 3);
    movie->AlphaMovie = 0;
    EXPECT_EQ(DeleteHandle(half), 0);
    EXPECT_EQ(DeleteHandle(graph), 0);
    StopEngine();
}

}  // namespace
