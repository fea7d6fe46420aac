// The blend modes counted in bytes and the channel mixes of two pictures on Direct3D 9: the same
// graphs and arguments must give the software path's pixels, and a mix whose colour comes from
// the blend picture reads it at the blend position.
#include "RvGraphicsApiChoice.h"
#include "RvGraphicsD3D9Internal.h"
#include "RvGraphicsFilter.h"
#include "RvGraphicsFilterD3D9.h"
#include "RvHandle.h"
#include "RvWindow.h"
#include "FilterTestGraphs.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

// RUVIO_TEST_NEEDS_WINDOW

using namespace Ruvio;

namespace {

const int GW = 21, GH = 11;  // odd sizes: the device textures are larger than the graphs

using RuvioTest::Pixels;

// Random pixels with every kind of alpha, and some black, white and fully transparent ones.
Pixels RandomPixels(uint32_t seed) { return RuvioTest::RandomFilterPixels(seed, GW * GH); }

int MakeGraph(const Pixels &pixels, int drawable) { return RuvioTest::MakeFilterGraph(pixels, GW, GW, GH, drawable); }

Pixels ReadGraph(int graph) { return RuvioTest::ReadFilterGraph(graph); }

struct CASE {
    const char *Name;
    int Type, Ratio;
    int Sel[4];       // channel mixes only
    int InPlace;      // the run writes its source graph
    RECT Rect;        // the source rectangle; written at (DestX, DestY)
    int DestX, DestY;
    int Tolerance, AllowedMisses;
    const char *Shader;  // the filter shader the device must have drawn with
};

int Run(const CASE &c, int source, int blend, int dest) {
    int target = c.InPlace ? source : dest;
    return RunGraphFilter(1, source, blend, target, c.Ratio, c.Type, c.Rect.left, c.Rect.top, c.Rect.right,
                          c.Rect.bottom, 0, 0, 0, c.DestX, c.DestY, c.Sel[0], c.Sel[1], c.Sel[2], c.Sel[3]);
}

// Runs every case on fresh graphs and reads back the source and the destination after each.
std::vector<Pixels> RunAll(const std::vector<CASE> &cases, int drawable, const char *path) {
    std::vector<Pixels> out;
    for (const CASE &c : cases) {
        int source = MakeGraph(RandomPixels(11), drawable), blend = MakeGraph(RandomPixels(12), 0),
            dest = MakeGraph(RandomPixels(13), drawable);
        EXPECT_TRUE(source >= 0 && blend >= 0 && dest >= 0) << c.Name;
        EXPECT_EQ(Run(c, source, blend, dest), 0) << c.Name << " (" << path << ")";
        Pixels both = ReadGraph(source), destPixels = ReadGraph(dest);
        both.insert(both.end(), destPixels.begin(), destPixels.end());
        out.push_back(both);
        DeleteHandle(source);
        DeleteHandle(blend);
        DeleteHandle(dest);
    }
    return out;
}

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
            ADD_FAILURE() << (i < (size_t)(GW * GH) ? "source" : "destination") << " pixel " << i % (GW * GH)
                          << ": software " << std::hex << soft[i] << ", Direct3D 9 " << hard[i];
        if (misses > c.AllowedMisses + 3) return;
    }
}

TEST(GraphFilterD3D9Blend, ModesAndMixesGiveTheSoftwarePixels) {
    const RECT all = {0, 0, GW, GH}, part = {2, 1, 19, 9};
    std::vector<CASE> cases = {
        {"overlay", GRAPH_BLEND_OVERLAY, 200, {}, 0, all, 0, 0, 0, 0, "BasBF_Overlay.pso"},
        {"dodge", GRAPH_BLEND_DODGE, 255, {}, 0, all, 0, 0, 0, 0, "BasBF_Dodge.pso"},
        {"burn, in place", GRAPH_BLEND_BURN, 180, {}, 1, all, 0, 0, 0, 0, "BasBF_Burn.pso"},
        // Powers on the device may end one below or above the software's before truncation.
        {"soft light", GRAPH_BLEND_SOFT_LIGHT, 255, {}, 0, all, 0, 0, 1, 0, "BasBF_SoftLight.pso"},
        {"hard light, rectangle at a point", GRAPH_BLEND_HARD_LIGHT, 128, {}, 0, part, 3, 2, 0, 0, "BasBF_HardLight.pso"},
        {"normal with alpha channel", GRAPH_BLEND_NORMAL_ALPHA_CH, 230, {}, 0, all, 0, 0, 0, 0, "BasBF_Normal_AlphaCh.pso"},
        {"normal with alpha channel, full ratio", GRAPH_BLEND_NORMAL_ALPHA_CH, 255, {}, 1, all, 0, 0, 0, 0, "BasBF_Normal_AlphaCh.pso"},
        {"add with alpha channel", GRAPH_BLEND_ADD_ALPHA_CH, 200, {}, 0, all, 0, 0, 0, 0, "BasBF_Add_AlphaCh.pso"},
        {"multiply, alpha only", GRAPH_BLEND_MULTIPLY_A_ONLY, 170, {}, 0, part, 1, 2, 0, 0, "BasBF_Multiple_AOnly.pso"},
        {"premultiplied multiply, alpha only", GRAPH_BLEND_PMA_MULTIPLY_A_ONLY, 255, {}, 0, all, 0, 0, 0, 0, "BasBF_PMA_Multiple_AOnly.pso"},
        // Mixes of both pictures: the source's colour with a blend alpha, one colour channel three
        // times, the same with the pictures exchanged, and the general mix.
        {"mix source colour, blend alpha", GRAPH_BLEND_RGBA_MIX, 255, {0, 1, 2, 7}, 0, part, 1, 1, 0, 0, "RGBAMix_SRSGSBBA.pso"},
        {"mix blend colour, source alpha", GRAPH_BLEND_RGBA_MIX, 255, {4, 5, 6, 3}, 0, part, 0, 0, 0, 0, "RGBAMix_SRSGSBBA.pso"},
        {"mix source green thrice, blend blue", GRAPH_BLEND_RGBA_MIX, 255, {1, 1, 1, 6}, 1, all, 0, 0, 0, 0, "RGBAMix_SGSGSGBB.pso"},
        {"mix blend blue thrice, source red", GRAPH_BLEND_RGBA_MIX, 100, {6, 6, 6, 0}, 0, all, 0, 0, 0, 0, "RGBAMix_SBSBSBBR.pso"},
        {"mix general", GRAPH_BLEND_RGBA_MIX, 255, {0, 2, 1, 4}, 0, all, 0, 0, 0, 0, "RGBAMix_Base.pso"},
        {"mix general, in place at a point", GRAPH_BLEND_RGBA_MIX, 255, {7, 4, 3, 1}, 1, part, 2, 0, 0, 0, "RGBAMix_Base.pso"},
        {"mix of an alpha channel thrice", GRAPH_BLEND_RGBA_MIX, 255, {3, 3, 3, 5}, 0, all, 0, 0, 0, 0, "RGBAMix_Base.pso"},
    };
    std::vector<Pixels> soft[2], hard[2];
    StartEngine(0);
    ASSERT_EQ(GRAPHICS_API, GRAPHICS_API_NONE);
    for (int drawable = 0; drawable < 2; ++drawable) soft[drawable] = RunAll(cases, drawable, "software");
    StopEngine();
    StartEngine(1);
    ASSERT_EQ(GRAPHICS_API, GRAPHICS_API_D3D9);
    ASSERT_EQ(CurrentDrawState.ShadersAvailable, 1);
    for (int drawable = 0; drawable < 2; ++drawable) hard[drawable] = RunAll(cases, drawable, "Direct3D 9");
    for (const CASE &c : cases) EXPECT_TRUE(D3D9FilterShaderLoaded(c.Shader)) << c.Name << " did not draw on the device";
    StopEngine();
    for (int drawable = 0; drawable < 2; ++drawable)
        for (size_t i = 0; i < cases.size(); ++i) Compare(cases[i], drawable, soft[drawable][i], hard[drawable][i]);
}

// With the pictures exchanged the blend picture is read at the blend position and the source
// under the run's rectangle.
TEST(GraphFilterD3D9Blend, ExchangedMixReadsTheBlendPosition) {
    StartEngine(1);
    ASSERT_EQ(GRAPHICS_API, GRAPHICS_API_D3D9);
    Pixels sourcePixels = RandomPixels(21), blendPixels = RandomPixels(22);
    int source = MakeGraph(sourcePixels, 0), blend = MakeGraph(blendPixels, 0), dest = MakeGraph(RandomPixels(23), 1);
    ASSERT_GE(source, 0);
    ASSERT_GE(blend, 0);
    ASSERT_GE(dest, 0);
    ASSERT_EQ(RunGraphFilter(1, source, blend, dest, 255, GRAPH_BLEND_RGBA_MIX, 1, 2, 6, 5, 7, 4, 1, 0, 0, 4, 5, 6, 3), 0);
    EXPECT_TRUE(D3D9FilterShaderLoaded("RGBAMix_SRSGSBBA.pso"));
    Pixels out = ReadGraph(dest);
    ASSERT_EQ(out.size(), (size_t)(GW * GH));
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x) {
            EXPECT_EQ(out[y * GW + x] & 0xFFFFFFu, blendPixels[(y + 4) * GW + x + 7] & 0xFFFFFFu) << x << ", " << y;
            EXPECT_EQ(out[y * GW + x] >> 24, sourcePixels[(y + 2) * GW + x + 1] >> 24) << x << ", " << y;
        }
    DeleteHandle(source);
    DeleteHandle(blend);
    DeleteHandle(dest);
    StopEngine();
}

}  // namespace
