// The image filters through the public calls on the software path and on each device (Direct3D 11
// and Direct3D 9): one table of runs, each row run on the devices it names; the same graphs and
// arguments must give the same pixels (within rounding) whichever path runs, for in-place runs,
// runs into another graph and rectangles written at a destination point. The engine starts once on
// the software path, which keeps every row's pixels, then on each device once.
#include "FilterDeviceHarness.h"
#include "LogCapture.h"
#include "MovieFixture.h"
#include "RvArchive_.h"
#include "RvChar.h"
#include "RvGraphicsD3D9Internal.h"
#include "RvGraphicsFilter.h"
#include "RvGraphicsFilterD3D11.h"
#include "RvGraphicsFilterD3D9.h"
#include "RvHandle.h"
#include "RvMovie.h"
#include "RvTheora.h"
#include "RvWindow.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

// RUVIO_TEST_NEEDS_WINDOW
// RUVIO_TEST_DRAWS_ON_DEVICE

using namespace Ruvio;
using namespace RuvioTest;

namespace {

const int GW = FILTER_GW, GH = FILTER_GH;

int MakeGraph(const Pixels &pixels, int drawable) { return MakeFilterTestGraph(pixels, drawable); }

Pixels ReadGraph(int graph) { return ReadFilterGraph(graph); }

// Ends the engine, on whatever path it is, after the last test.
class EngineEnvironment : public ::testing::Environment {
public:
    void TearDown() override { UseFilterPath(FILTER_PATH_OFF); }
};
::testing::Environment *const engineEnvironment = ::testing::AddGlobalTestEnvironment(new EngineEnvironment);

// ---------------------------------------------------------------- the table

// A blend or channel mix of a rectangle written at a point, into the destination or in place.
FILTER_RUN BlendRun(int type, int ratio, RECT rect, int destX, int destY, bool inPlace, const int *sel = nullptr) {
    int r = sel ? sel[0] : 0, gr = sel ? sel[1] : 0, b = sel ? sel[2] : 0, a = sel ? sel[3] : 0;
    return [=](const RUN_GRAPHS &g) {
        return RunGraphFilter(1, g.Source, g.Second, inPlace ? g.Source : g.Dest, ratio, type, rect.left, rect.top,
                              rect.right, rect.bottom, 0, 0, 0, destX, destY, r, gr, b, a);
    };
}

// The chroma picture of a YUV run: the second graph, or a smaller one for the other layouts.
FILTER_RUN WithChroma(int width, int height, const std::function<int(const RUN_GRAPHS &, int)> &run) {
    return [=](const RUN_GRAPHS &g) {
        int uv = MakeSizedFilterTestGraph(FilterPicture(5), width, height, 0);
        int result = run(g, uv);
        DeleteHandle(uv);
        return result;
    };
}

std::string MixName(const char *what, const int *sel) {
    return std::string(what) + " " + std::to_string(sel[0]) + std::to_string(sel[1]) + std::to_string(sel[2]) +
           std::to_string(sel[3]);
}

// The plain filters. The colour arguments are read as red, green and blue on either path.
void AddPlainFilters(std::vector<FILTER_CASE> &cases) {
    const unsigned red = 0xC80A14u, blue = 0x001EFAu;
    std::vector<FILTER_CASE> rows = {
        {"mono in place", [](const RUN_GRAPHS &g) { return ApplyGraphFilter(g.Source, 0, 40, -60); }, 0, {On(2), On(2, "Mono.pso")}},
        {"mono into another graph", [](const RUN_GRAPHS &g) { return ApplyGraphFilterToGraph(g.Source, g.Dest, 0, 0, 0); }, 0, {On(2), On(2, "Mono.pso")}},
        {"invert of a rectangle at a point", [](const RUN_GRAPHS &g) {
             return ApplyGraphFilterRectToGraph(g.Source, g.Dest, 2, 3, 15, 11, 7, 1, 6); }, 0, {On(0), On(0, "Invert.pso")}},
        {"invert in place", [](const RUN_GRAPHS &g) { return ApplyGraphFilter(g.Source, 6); }, 0, {On(0), NotRun}},
        {"bright clip less, filled", [red](const RUN_GRAPHS &g) {
             return ApplyGraphFilterToGraph(g.Source, g.Dest, 3, 2, 100, 1, red, 128); }, 3, {On(1), On(1, "BrightClipFillLess.pso")}},
        {"bright clip greater, filled, in place", [blue](const RUN_GRAPHS &g) {
             return ApplyGraphFilter(g.Source, 3, 5, 150, 1, blue, 255); }, 3, {On(1), On(1, "BrightClipFillGreater.pso")}},
        {"bright clip less keeps the destination", [](const RUN_GRAPHS &g) {
             return ApplyGraphFilterToGraph(g.Source, g.Dest, 3, 2, 120, 0, 0u, 0); }, 3, {On(1), On(1, "BrightClipLess.pso")}},
        {"bright clip greater at a point", [](const RUN_GRAPHS &g) {
             return ApplyGraphFilterRectToGraph(g.Source, g.Dest, 0, 0, 10, 10, 5, 2, 3, 5, 90, 0, 0u, 0); }, 3, {On(1), NotRun}},
        {"bright clip greater at a point, in place", [](const RUN_GRAPHS &g) {
             return ApplyGraphFilterRectToGraph(g.Source, g.Source, 0, 0, 10, 10, 5, 2, 3, 5, 90, 0, 0u, 0); }, 3, {NotRun, On(1, "BrightClipGreater.pso")}},
        {"two colours", [red, blue](const RUN_GRAPHS &g) {
             return ApplyGraphFilterToGraph(g.Source, g.Dest, 8, 128, red, 255, blue, 100); }, 3, {On(1), On(1, "TwoColor.pso")}},
        {"premultiplied alpha in place", [](const RUN_GRAPHS &g) { return ApplyGraphFilter(g.Source, 10); }, 0, {On(2), On(2, "PremultipliedAlpha.pso")}},
        {"interpolated alpha", [](const RUN_GRAPHS &g) { return ApplyGraphFilterToGraph(g.Source, g.Dest, 11); }, 0, {On(2), On(2, "InterpolatedAlpha.pso")}},
        {"gradient map (the second picture as gradient)", [](const RUN_GRAPHS &g) {
             return ApplyGraphFilterToGraph(g.Source, g.Dest, 9, g.Second, 0); }, 0, {On(0), On(0, "GradientMap.pso")}},
        {"gradient map reversed, in place", [](const RUN_GRAPHS &g) { return ApplyGraphFilter(g.Source, 9, g.Second, 1); }, 0, {On(0), On(0, "GradientMapRev.pso")}},
        {"level in place", [](const RUN_GRAPHS &g) { return ApplyGraphFilter(g.Source, 7, 20, 230, 150, 10, 240); }, 0, {On(0, "Level.pso"), On(0, "Level.pso")}},
        {"level, empty input range, reversed output", [](const RUN_GRAPHS &g) {
             return ApplyGraphFilterRectToGraph(g.Source, g.Dest, 1, 2, 20, 12, 3, 0, 7, 90, 90, 40, 250, 30); }, 0, {On(0, "Level.pso"), On(0, "Level.pso")}},
        // The HSL filters count in whole numbers as the software forms do on Direct3D 9.
        {"brightness scale", [](const RUN_GRAPHS &g) { return ApplyGraphFilterToGraph(g.Source, g.Dest, 4, 30, 200); }, 0, {On(0, "BrightnessScale.pso"), On(0, "BrightnessScale.pso")}},
        {"brightness scale, min above max, in place", [](const RUN_GRAPHS &g) { return ApplyGraphFilter(g.Source, 4, 250, 40); }, 0, {On(0, "BrightnessScale.pso"), On(0, "BrightnessScale.pso")}},
        {"brightness scale of the full range", [](const RUN_GRAPHS &g) { return ApplyGraphFilterToGraph(g.Source, g.Dest, 4, 0, 255); }, 0, {NotRun, On(0, "BrightnessScale.pso")}},
        {"hsb relative, brighter, more saturated", [](const RUN_GRAPHS &g) { return ApplyGraphFilterToGraph(g.Source, g.Dest, 5, 0, 30, 20, 10); }, 0, {On(1, "Hsb_HSB_BASE.pso"), On(0, "Hsb_HSB_TO_RGB.pso")}},
        {"hsb relative, hue back, darker, greyer, in place", [](const RUN_GRAPHS &g) { return ApplyGraphFilter(g.Source, 5, 0, -170, -100, -300); }, 0, {On(1, "Hsb_HSB_BASE.pso"), On(0, "Hsb_HSB_TO_RGB.pso")}},
        {"hsb bright 255 turns white", [](const RUN_GRAPHS &g) { return ApplyGraphFilterToGraph(g.Source, g.Dest, 5, 0, 0, 0, 255); }, 0, {NotRun, On(0, "Hsb_HSB_TO_RGB.pso")}},
        {"hsb absolute hue at a point", [](const RUN_GRAPHS &g) {
             return ApplyGraphFilterRectToGraph(g.Source, g.Dest, 4, 0, 23, 13, 0, 2, 5, 1, 200, 0, 0); }, 0, {On(1, "Hsb_HSB_HLOCK.pso"), On(0, "Hsb_HSB_HLOCK.pso")}},
        {"hsb absolute hue 360, saturation -255", [](const RUN_GRAPHS &g) { return ApplyGraphFilterToGraph(g.Source, g.Dest, 5, 1, 360, -255, 0); }, 0, {NotRun, On(0, "Hsb_HSB_HLOCK.pso")}},
    };
    cases.insert(cases.end(), rows.begin(), rows.end());
}

// The blend modes and the channel mixes.
void AddBlends(std::vector<FILTER_CASE> &cases) {
    const RECT all = {0, 0, GW, GH}, part = {2, 1, 19, 9}, mixRect = {2, 1, 21, 12};
    const struct { const char *name, *shader; int type; } modes[] = {
        {"blend normal", "BasBF_Normal.pso", GRAPH_BLEND_NORMAL},
        {"blend multiply", "BasBF_Multiple.pso", GRAPH_BLEND_MULTIPLY},
        {"blend difference", "BasBF_Difference.pso", GRAPH_BLEND_DIFFERENCE},
        {"blend add", "BasBF_Add.pso", GRAPH_BLEND_ADD},
        {"blend screen", "BasBF_Screen.pso", GRAPH_BLEND_SCREEN},
        {"blend darken", "BasBF_Darken.pso", GRAPH_BLEND_DARKEN},
        {"blend lighten", "BasBF_Lighten.pso", GRAPH_BLEND_LIGHTEN},
        {"blend exclusion", "BasBF_Exclusion.pso", GRAPH_BLEND_EXCLUSION},
    };
    for (const auto &m : modes)
        cases.push_back({m.name, BlendRun(m.type, 200, all, 0, 0, false), 0, {On(3), On(3, m.shader)}});
    cases.push_back({"blend add, rectangle at a point", BlendRun(GRAPH_BLEND_ADD, 255, {3, 2, 20, 9}, 1, 4, false), 0,
                     {On(3), On(3, "BasBF_Add.pso")}});
    cases.push_back({"blend multiply into the source", BlendRun(GRAPH_BLEND_MULTIPLY, 255, all, 0, 0, true), 0,
                     {On(3), On(3, "BasBF_Multiple.pso")}});

    // The modes counted in bytes give the software bytes (soft light's power may end one apart
    // before truncation).
    const struct { const char *name, *shader; int type, ratio; RECT rect; int destX, destY; bool inPlace;
                   int tolerance; bool onD3D11, onD3D9; } byteModes[] = {
        {"blend overlay", "BasBF_Overlay.pso", GRAPH_BLEND_OVERLAY, 170, all, 0, 0, false, 0, true, true},
        {"blend dodge", "BasBF_Dodge.pso", GRAPH_BLEND_DODGE, 170, all, 0, 0, false, 0, true, false},
        {"blend burn", "BasBF_Burn.pso", GRAPH_BLEND_BURN, 170, all, 0, 0, false, 0, true, false},
        {"blend soft light", "BasBF_SoftLight.pso", GRAPH_BLEND_SOFT_LIGHT, 170, all, 0, 0, false, 1, true, false},
        {"blend hard light", "BasBF_HardLight.pso", GRAPH_BLEND_HARD_LIGHT, 170, all, 0, 0, false, 0, true, false},
        {"blend normal with alpha", "BasBF_Normal_AlphaCh.pso", GRAPH_BLEND_NORMAL_ALPHA_CH, 170, all, 0, 0, false, 0, true, false},
        {"blend add with alpha", "BasBF_Add_AlphaCh.pso", GRAPH_BLEND_ADD_ALPHA_CH, 170, all, 0, 0, false, 0, true, false},
        {"blend multiply alpha only", "BasBF_Multiple_AOnly.pso", GRAPH_BLEND_MULTIPLY_A_ONLY, 170, all, 0, 0, false, 0, true, false},
        {"blend premultiplied multiply alpha only", "BasBF_PMA_Multiple_AOnly.pso", GRAPH_BLEND_PMA_MULTIPLY_A_ONLY, 170, all, 0, 0, false, 0, true, false},
        {"blend overlay of a rectangle at a point", "BasBF_Overlay.pso", GRAPH_BLEND_OVERLAY, 255, {3, 2, 15, 11}, 4, 1, false, 0, true, false},
        {"blend overlay, ratio 200", "BasBF_Overlay.pso", GRAPH_BLEND_OVERLAY, 200, all, 0, 0, false, 0, false, true},
        {"blend dodge, full ratio", "BasBF_Dodge.pso", GRAPH_BLEND_DODGE, 255, all, 0, 0, false, 0, false, true},
        {"blend burn, in place", "BasBF_Burn.pso", GRAPH_BLEND_BURN, 180, all, 0, 0, true, 0, false, true},
        {"blend soft light, full ratio", "BasBF_SoftLight.pso", GRAPH_BLEND_SOFT_LIGHT, 255, all, 0, 0, false, 1, false, true},
        {"blend hard light, rectangle at a point", "BasBF_HardLight.pso", GRAPH_BLEND_HARD_LIGHT, 128, part, 3, 2, false, 0, false, true},
        {"blend normal with alpha, ratio 230", "BasBF_Normal_AlphaCh.pso", GRAPH_BLEND_NORMAL_ALPHA_CH, 230, all, 0, 0, false, 0, false, true},
        {"blend normal with alpha, full ratio, in place", "BasBF_Normal_AlphaCh.pso", GRAPH_BLEND_NORMAL_ALPHA_CH, 255, all, 0, 0, true, 0, false, true},
        {"blend add with alpha, ratio 200", "BasBF_Add_AlphaCh.pso", GRAPH_BLEND_ADD_ALPHA_CH, 200, all, 0, 0, false, 0, false, true},
        {"blend multiply alpha only, rectangle at a point", "BasBF_Multiple_AOnly.pso", GRAPH_BLEND_MULTIPLY_A_ONLY, 170, part, 1, 2, false, 0, false, true},
        {"blend premultiplied multiply alpha only, full ratio", "BasBF_PMA_Multiple_AOnly.pso", GRAPH_BLEND_PMA_MULTIPLY_A_ONLY, 255, all, 0, 0, false, 0, false, true},
    };
    for (const auto &m : byteModes) {
        FILTER_ON_DEVICE d3d11 = m.onD3D11 ? On(m.tolerance, m.shader) : NotRun;
        FILTER_ON_DEVICE d3d9 = m.onD3D9 ? On(m.tolerance, m.shader) : NotRun;
        cases.push_back({m.name, BlendRun(m.type, m.ratio, m.rect, m.destX, m.destY, m.inPlace), 0, {d3d11, d3d9}});
    }

    // Channel mixes of every kind of shader: one picture (either; a mix of the blend picture alone
    // runs with the graphs exchanged), a picture's colour or one of its channels three times with
    // the other's alpha, and anything else. The mixes of one picture take the filter package's
    // slot r x 64 + g x 16 + b x 4 + a.
    const struct { int sel[4]; RECT rect; int destX, destY; bool inPlace; int ratio; FILTER_ON_DEVICE d3d11, d3d9; } mixes[] = {
        {{0, 1, 2, 3}, mixRect, 2, 1, false, 255, On(0), NotRun},
        {{2, 0, 3, 1}, mixRect, 2, 1, false, 255, On(0), NotRun},
        {{5, 4, 7, 6}, mixRect, 2, 1, false, 255, On(0), NotRun},
        {{0, 1, 2, 7}, mixRect, 2, 1, false, 255, On(0, "RGBAMix_SRSGSBBA.pso"), NotRun},
        {{4, 5, 6, 3}, mixRect, 2, 1, false, 255, On(0, "RGBAMix_SRSGSBBA.pso"), NotRun},
        {{1, 1, 1, 6}, mixRect, 2, 1, false, 255, On(0, "RGBAMix_SGSGSGBB.pso"), NotRun},
        {{6, 6, 6, 1}, mixRect, 2, 1, false, 255, On(0, "RGBAMix_SBSBSBBG.pso"), NotRun},
        {{0, 2, 1, 4}, mixRect, 2, 1, false, 255, On(0, "RGBAMix_Base.pso"), NotRun},
        {{7, 3, 5, 0}, mixRect, 2, 1, false, 255, On(0, "RGBAMix_Base.pso"), NotRun},
        {{0, 1, 2, 3}, mixRect, 3, 0, false, 255, NotRun, On(0, nullptr, 27)},
        {{2, 0, 3, 1}, mixRect, 3, 0, false, 255, NotRun, On(0, nullptr, 141)},
        {{5, 4, 7, 6}, mixRect, 3, 0, false, 255, NotRun, On(0, nullptr, 78)},
        {{0, 1, 2, 7}, mixRect, 3, 0, false, 255, NotRun, On(0)},
        {{0, 1, 2, 7}, part, 1, 1, false, 255, NotRun, On(0, "RGBAMix_SRSGSBBA.pso")},
        {{4, 5, 6, 3}, part, 0, 0, false, 255, NotRun, On(0, "RGBAMix_SRSGSBBA.pso")},
        {{1, 1, 1, 6}, all, 0, 0, true, 255, NotRun, On(0, "RGBAMix_SGSGSGBB.pso")},
        {{6, 6, 6, 0}, all, 0, 0, false, 100, NotRun, On(0, "RGBAMix_SBSBSBBR.pso")},
        {{0, 2, 1, 4}, all, 0, 0, false, 255, NotRun, On(0, "RGBAMix_Base.pso")},
        {{7, 4, 3, 1}, part, 2, 0, true, 255, NotRun, On(0, "RGBAMix_Base.pso")},
        {{3, 3, 3, 5}, all, 0, 0, false, 255, NotRun, On(0, "RGBAMix_Base.pso")},
    };
    for (const auto &m : mixes) {
        std::string name = MixName("channel mix", m.sel) + " of " + std::to_string(m.rect.left) + ", " +
                           std::to_string(m.rect.top) + " - " + std::to_string(m.rect.right) + ", " +
                           std::to_string(m.rect.bottom) + " at " + std::to_string(m.destX) + ", " +
                           std::to_string(m.destY) + (m.inPlace ? ", in place" : "") +
                           (m.ratio != 255 ? ", ratio " + std::to_string(m.ratio) : "");
        cases.push_back({name, BlendRun(GRAPH_BLEND_RGBA_MIX, m.ratio, m.rect, m.destX, m.destY, m.inPlace, m.sel), 0,
                         {m.d3d11, m.d3d9}});
    }
}

// Blur, down-scale and the scalers read neighbouring pixels: the rectangle's edges repeat as in
// software, and filtering on the device rounds apart by a little. YUV reads the second graph as
// chroma picture (U its blue, V its green byte) in the layouts of its size.
void AddNeighbourhoodAndYuvFilters(std::vector<FILTER_CASE> &cases) {
    struct ROW { const char *name; FILTER_RUN run; int tolerance; const char *shader; };
    const ROW rows[] = {
        {"gauss 8 in place", [](const RUN_GRAPHS &g) { return ApplyGraphFilter(g.Source, 1, 8, 300); }, 2, "Gauss_08Pixel_PS.pso"},
        {"gauss 16 into another graph", [](const RUN_GRAPHS &g) { return ApplyGraphFilterToGraph(g.Source, g.Dest, 1, 16, 800); }, 2, "Gauss_16Pixel_PS.pso"},
        {"gauss 32 of a rectangle at a point", [](const RUN_GRAPHS &g) {
             return ApplyGraphFilterRectToGraph(g.Source, g.Dest, 3, 2, 20, 11, 1, 3, 1, 32, 2500); }, 2, "Gauss_32Pixel_PS.pso"},
        // Widths 9 to 16 blur 16 pixels wide on either path.
        {"gauss of width 12 takes 16", [](const RUN_GRAPHS &g) { return ApplyGraphFilterToGraph(g.Source, g.Dest, 1, 12, 100); }, 2, "Gauss_16Pixel_PS.pso"},
        {"gauss of amount 0 copies", [](const RUN_GRAPHS &g) { return ApplyGraphFilterToGraph(g.Source, g.Dest, 1, 8, 0); }, 0, nullptr},
        {"down-scale 2 in place", [](const RUN_GRAPHS &g) { return ApplyGraphFilter(g.Source, 2, 2); }, 1, "DownScaleX2.pso"},
        {"down-scale 4 into another graph", [](const RUN_GRAPHS &g) { return ApplyGraphFilterToGraph(g.Source, g.Dest, 2, 4); }, 2, "DownScaleX4.pso"},
        {"down-scale 8 at a point", [](const RUN_GRAPHS &g) {
             return ApplyGraphFilterRectToGraph(g.Source, g.Dest, 1, 0, 23, 13, 5, 6, 2, 8); }, 2, "DownScaleX8.pso"},
        {"bicubic 2x into another graph (cut at its edge)", [](const RUN_GRAPHS &g) {
             return ApplyGraphFilterToGraph(g.Source, g.Dest, 16, GW * 2, GH * 2); }, 2, "Bicubic.pso"},
        {"bicubic of a rectangle, shrunk, at a point", [](const RUN_GRAPHS &g) {
             return ApplyGraphFilterRectToGraph(g.Source, g.Dest, 2, 1, 21, 12, 3, 2, 16, 13, 7); }, 2, "Bicubic.pso"},
        {"lanczos-3 1.5x in place", [](const RUN_GRAPHS &g) { return ApplyGraphFilter(g.Source, 17, 34, 19); }, 3, "Lanczos3.pso"},
        {"lanczos-3 shrunk into another graph", [](const RUN_GRAPHS &g) { return ApplyGraphFilterToGraph(g.Source, g.Dest, 17, 15, 9); }, 3, "Lanczos3.pso"},
        {"yuv, chroma 1 x 1", [](const RUN_GRAPHS &g) { return ApplyGraphFilterToGraph(g.Source, g.Dest, 13, g.Second); }, 0, "Y2uv1ToRgb.pso"},
        {"yuv, chroma 2 x 2 of a rectangle at a point", WithChroma(GW / 2, GH / 2, [](const RUN_GRAPHS &g, int uv) {
             return ApplyGraphFilterRectToGraph(g.Source, g.Dest, 2, 1, 19, 12, 3, 0, 13, uv); }), 0, "Y2uv1ToRgb.pso"},
        {"yuv, chroma 4 x 1 in place", WithChroma(GW / 4, GH, [](const RUN_GRAPHS &g, int uv) {
             return ApplyGraphFilter(g.Source, 13, uv); }), 0, "Y2uv1ToRgb.pso"},
        {"yuv, alpha from the right halves", [](const RUN_GRAPHS &g) {
             return ApplyGraphFilterRectToGraph(g.Source, g.Dest, 0, 0, GW / 2, GH, 0, 0, 15, g.Second); }, 0, "Y2uv1ToRgb_RRA.pso"},
        {"yuv, alpha, chroma 2 x 1", WithChroma(GW / 2, GH, [](const RUN_GRAPHS &g, int uv) {
             return ApplyGraphFilterRectToGraph(g.Source, g.Dest, 0, 0, GW / 2, GH, 0, 0, 15, uv); }), 0, "Y2uv1ToRgb_RRA.pso"},
    };
    for (const ROW &r : rows) cases.push_back({r.name, r.run, 0, {On(r.tolerance, r.shader), On(r.tolerance, r.shader)}});
}

// Every filter run compared with the software path; each row names the devices it runs on.
const std::vector<FILTER_CASE> &FilterTable() {
    static const std::vector<FILTER_CASE> table = [] {
        std::vector<FILTER_CASE> cases;
        AddPlainFilters(cases);
        AddBlends(cases);
        AddNeighbourhoodAndYuvFilters(cases);
        return cases;
    }();
    return table;
}

// Without shader model 3.0 these keep the software path on Direct3D 9, with its pixels exactly.
const std::vector<FILTER_CASE> &Model3Runs() {
    static const std::vector<FILTER_CASE> runs = {
        {"without model 3: gauss", [](const RUN_GRAPHS &g) { return ApplyGraphFilterToGraph(g.Source, g.Dest, 1, 8, 300); }, 0, {NotRun, On(0, "Gauss_08Pixel_PS.pso")}},
        {"without model 3: hsb", [](const RUN_GRAPHS &g) { return ApplyGraphFilterToGraph(g.Source, g.Dest, 5, 0, 30, 20, 10); }, 0, {NotRun, On(0, "Hsb_HSB_TO_RGB.pso")}},
        {"without model 3: brightness scale", [](const RUN_GRAPHS &g) { return ApplyGraphFilterToGraph(g.Source, g.Dest, 4, 30, 200); }, 0, {NotRun, On(0, "BrightnessScale.pso")}},
        {"without model 3: yuv", [](const RUN_GRAPHS &g) { return ApplyGraphFilterToGraph(g.Source, g.Dest, 13, g.Second); }, 0, {NotRun, On(0, "Y2uv1ToRgb.pso")}},
        {"without model 3: lanczos-3", [](const RUN_GRAPHS &g) { return ApplyGraphFilterToGraph(g.Source, g.Dest, 17, 15, 9); }, 0, {NotRun, On(0, "Lanczos3.pso")}},
    };
    return runs;
}

// ---------------------------------------------------------------- checks on both devices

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

// On the device a Theora movie's frames go through the YUV filter as Y and UV plane graphs; they
// show the colours the RGB conversion gives.
void ExpectTheoraFramesThroughPlanes(FILTER_DEVICE device, const wchar_t *fileName) {
    MovieFixture::Bytes file = BarMovie();
    std::wstring path = TestDir() + L"\\" + fileName;
    ASSERT_TRUE(WriteWholeFile(path, file.data(), file.size()));
    ReleaseDeviceFilterShaders(device);
    const int W = MovieFixture::kWidth, H = MovieFixture::kHeight;
    int graph = LoadGraphFileWide(path.c_str(), 0, 0, 0);
    ASSERT_NE(graph, -1);
    MOVIE_RECORD *movie = GetMovieRecord(GetGraphRecord(graph, 0)->MovieHandle);
    ASSERT_NE(movie, nullptr);
    ASSERT_EQ(movie->Theora, 1);
    ASSERT_EQ(DrawGraphAt(0, 0, graph, 0), 0);
    EXPECT_TRUE(DeviceShaderLoaded(device, "Y2uv1ToRgb.pso"));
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
    EXPECT_TRUE(DeviceShaderLoaded(device, "Y2uv1ToRgb_RRA.pso"));
    ExpectPicture(half, W / 2, H, [&](int x, int y) { return rgbAt(x, y) | (rgbAt(x + W / 2, y) >> 16 & 0xFFu) << 24; }, 3);
    movie->AlphaMovie = 0;
    EXPECT_EQ(DeleteHandle(half), 0);
    EXPECT_EQ(DeleteHandle(graph), 0);
}

// Without a chroma graph the device gives the luma's grey (neutral chroma), with alpha from the
// right half for type 14, which takes only the left half.
void ExpectYuvWithoutChromaOnDevice(FILTER_DEVICE device, int drawableSource) {
    ReleaseDeviceFilterShaders(device);
    ExpectYuvGreyRuns(GW, GH, 1, DeviceName(device), drawableSource);
    EXPECT_TRUE(DeviceShaderLoaded(device, "Y2uv2ToRgb.pso"));
    EXPECT_TRUE(DeviceShaderLoaded(device, "Y2uv2ToRgb_RRA.pso"));
}

// ---------------------------------------------------------------- software

class GraphFilterSoftware : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(UseFilterPath(FILTER_PATH_SOFTWARE)); }
};

// The software path refuses YUV runs without a chroma graph and leaves the destination as it was,
// whether the source is drawable or not.
TEST_F(GraphFilterSoftware, YuvWithoutChromaIsRefused) {
    for (int drawableSource = 0; drawableSource < 2; ++drawableSource) {
        SCOPED_TRACE(drawableSource ? "drawable source" : "plain source");
        ExpectYuvGreyRuns(GW, GH, 0, "software", drawableSource);
    }
}

// ---------------------------------------------------------------- Direct3D 11

// The software pixels of the table are kept before the device comes up; the device then stays up
// for every test of the suite, and every graph is deleted and no device object left at its end.
class GraphFilterD3D11 : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        KeepSoftwarePixels(FilterTable(), FILTER_DEVICE_D3D11, DeviceLayouts(FILTER_DEVICE_D3D11));
        UseFilterPath(FILTER_PATH_D3D11);
    }
    static void TearDownTestSuite() { UseFilterPath(FILTER_PATH_SOFTWARE); }
    void SetUp() override {
        ASSERT_TRUE(UseFilterPath(FILTER_PATH_D3D11));
        ASSERT_EQ(CurrentDrawState.ShadersAvailable, 1);
    }
};

TEST_F(GraphFilterD3D11, EveryFilterGivesTheSoftwarePixels) {
    ExpectDeviceGivesSoftwarePixels(FilterTable(), FILTER_DEVICE_D3D11);
}

TEST_F(GraphFilterD3D11, YuvWithoutChromaGivesTheLumaGrey) { ExpectYuvWithoutChromaOnDevice(FILTER_DEVICE_D3D11, 0); }

TEST_F(GraphFilterD3D11, TheoraFramesThroughPlanesShowTheRgbFrame) {
    ExpectTheoraFramesThroughPlanes(FILTER_DEVICE_D3D11, L"bars.ogv");
}

// The mixes of one picture come from the filter package, slot r x 64 + g x 16 + b x 4 + a; a mix
// of the blend picture alone takes its slot with the graphs exchanged.
TEST_F(GraphFilterD3D11, ChannelMixesOfOnePictureUseThePackageSlot) {
    D3D11ReleaseFilterShaders();
    int source = MakeGraph(FilterPicture(1), 0), blend = MakeGraph(FilterPicture(2), 0);
    int dest = MakeGraph(FilterPicture(3), 1);
    const struct { int sel[4], slot; } cases[] = {{{0, 1, 2, 3}, 27}, {{3, 3, 0, 1}, 241}, {{6, 5, 4, 7}, 147}};
    for (const auto &c : cases) {
        EXPECT_EQ(D3D11FilterMixShaderLoaded(c.slot), 0);
        EXPECT_EQ(RunGraphFilter(1, source, blend, dest, 255, GRAPH_BLEND_RGBA_MIX, 0, 0, GW, GH, 0, 0, 0, 0, 0,
                                 c.sel[0], c.sel[1], c.sel[2], c.sel[3]), 0);
        EXPECT_EQ(D3D11FilterMixShaderLoaded(c.slot), 1) << c.slot;
    }
    // The last one read the blend picture alone: its blue, green, red and alpha.
    uint32_t b = FilterPicture(2)[7];
    EXPECT_EQ(ReadGraph(dest)[7], (b & 0xFF00FF00u) | (b >> 16 & 0xFF) | (b & 0xFF) << 16);
    DeleteHandle(source);
    DeleteHandle(blend);
    DeleteHandle(dest);
}

TEST_F(GraphFilterD3D11, BadInputOnTheDeviceGivesMinusOneAndALogLine) {
    Pixels pixels = FilterPicture(9);
    int graph = MakeGraph(pixels, 0);
    ASSERT_GE(graph, 0);
    struct BAD {
        const char *name;
        std::function<int()> run;
    } cases[] = {
        {"unknown filter", [graph] { return ApplyGraphFilter(graph, 99); }},
        {"unknown blend", [graph] { return RunGraphFilter(1, graph, graph, graph, 255, 40, 0, 0, GW, GH, 0, 0, 0, 0, 0); }},
        {"bad compare", [graph] { return ApplyGraphFilter(graph, 3, 4, 100, 1, 0u, 255); }},
        {"deleted graph", [] { return ApplyGraphFilter(0x7ffffff, 6); }},
        {"gradient graph of the wrong kind", [graph] { return ApplyGraphFilter(graph, 9, 0x7ffffff, 0); }},
        {"yuv alpha without a chroma graph beyond the left half", [graph] { return ApplyGraphFilter(graph, 14); }},
        {"yuv alpha beyond the left half", [graph] { return ApplyGraphFilter(graph, 15, graph); }},
        {"yuv chroma graph of the wrong kind", [graph] { return ApplyGraphFilter(graph, 13, 0x7ffffff); }},
        {"scaling to no size", [graph] { return ApplyGraphFilter(graph, 16, 0, 5); }},
        {"channel mix selector out of range", [graph] { return RunGraphFilter(1, graph, graph, graph, 255, 1, 0, 0, GW, GH, 0, 0, 0, 0, 0, 0, 1, 2, 8); }},
        {"destination of the wrong kind", [graph] { return ApplyGraphFilterToGraph(graph, 0x7ffffff, 6); }},
        {"blend graph of the wrong kind", [graph] { return RunGraphFilter(1, graph, 0x7ffffff, graph, 255, 0, 0, 0, GW, GH, 0, 0, 0, 0, 0); }},
    };
    for (const BAD &c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        EXPECT_EQ(c.run(), -1);
        EXPECT_FALSE(log.Text().empty());
    }
    EXPECT_EQ(ReadGraph(graph), pixels);
    DeleteHandle(graph);
}

TEST_F(GraphFilterD3D11, DeletedWorkGraphIsMadeAgain) {
    int graph = MakeGraph(FilterPicture(4), 1);
    ASSERT_EQ(ApplyGraphFilter(graph, 6), 0);
    // The in-place run drew into the cached work graph and copied the result back from it.
    int work = D3D11GetFilterWorkTexture(0, GW, GH, 1);
    ASSERT_GE(work, 0);
    IMAGE_BUFFER drawn;
    RECT area = {0, 0, GW, GH};
    ASSERT_EQ(CopyGraphRectToImage(work, &drawn, &area), 0);
    Pixels inverted = ReadGraph(graph);
    ASSERT_EQ(inverted.size(), (size_t)(GW * GH));
    EXPECT_EQ(inverted[5], FilterPicture(4)[5] ^ 0x00FFFFFFu);
    for (int i = 0; i < GW * GH; ++i)
        if (FilterRow(&drawn, i / GW)[i % GW] != inverted[i]) {
            ADD_FAILURE() << "work graph pixel " << i;
            break;
        }
    ReleaseImageBuffer(&drawn);
    DeleteHandle(work);
    ASSERT_EQ(ApplyGraphFilter(graph, 6), 0);
    EXPECT_EQ(ReadGraph(graph), FilterPicture(4));  // inverted twice
    DeleteHandle(graph);
}

// ---------------------------------------------------------------- Direct3D 9

// As on Direct3D 11; the engine starts again on Direct3D 9 once, after the software pixels (those
// of the runs without shader model 3.0 among them) are kept.
class GraphFilterD3D9 : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        KeepSoftwarePixels(FilterTable(), FILTER_DEVICE_D3D9, DeviceLayouts(FILTER_DEVICE_D3D9));
        KeepSoftwarePixels(Model3Runs(), FILTER_DEVICE_D3D9, {FILTER_GRAPHS_PLAIN});
        UseFilterPath(FILTER_PATH_D3D9);
    }
    void SetUp() override {
        ASSERT_TRUE(UseFilterPath(FILTER_PATH_D3D9));
        ASSERT_EQ(GRAPHICS_API, GRAPHICS_API_D3D9);
        ASSERT_EQ(CurrentDrawState.ShadersAvailable, 1);
    }
};

TEST_F(GraphFilterD3D9, EveryFilterGivesTheSoftwarePixels) {
    ExpectDeviceGivesSoftwarePixels(FilterTable(), FILTER_DEVICE_D3D9);
}

TEST_F(GraphFilterD3D9, YuvWithoutChromaGivesTheLumaGrey) { ExpectYuvWithoutChromaOnDevice(FILTER_DEVICE_D3D9, 1); }

TEST_F(GraphFilterD3D9, TheoraFramesThroughPlanesShowTheRgbFrame) {
    ExpectTheoraFramesThroughPlanes(FILTER_DEVICE_D3D9, L"bars9.ogv");
}

// Without shader model 3.0 the filters that need it keep the software path and its pixels; the
// down-scale still draws on the device.
TEST_F(GraphFilterD3D9, WithoutShaderModel3TheFiltersStayInSoftware) {
    ASSERT_TRUE(D3D9Device.PixelShader30);
    D3D9ReleaseFilterShaders();
    D3D9Device.PixelShader30 = 0;
    for (const FILTER_CASE &r : Model3Runs()) {
        int result = 0;
        Pixels hard = RunOnCurrentPath(r.Run, FILTER_GRAPHS_PLAIN, &result);
        EXPECT_EQ(result, 0) << r.Name;
        EXPECT_FALSE(D3D9FilterShaderLoaded(r.Device[FILTER_DEVICE_D3D9].Shader)) << r.Name << " drew on the device";
        EXPECT_EQ(hard, SoftwarePixels(r.Name, FILTER_GRAPHS_PLAIN)) << r.Name;
    }
    int result = 0;
    RunOnCurrentPath([](const RUN_GRAPHS &g) { return ApplyGraphFilterToGraph(g.Source, g.Dest, 2, 4); },
                     FILTER_GRAPHS_PLAIN, &result);
    EXPECT_EQ(result, 0);
    EXPECT_TRUE(D3D9FilterShaderLoaded("DownScaleX4.pso"));
    D3D9Device.PixelShader30 = 1;
}

// On the device a blend run reads the blend graph at the blend position (the software path reads
// it under the source rectangle): a plain blend of full ratio with an opaque blend picture, and a
// mix with the pictures exchanged, write the blend picture's colour there with the source's alpha.
TEST_F(GraphFilterD3D9, BlendRunsReadTheBlendPosition) {
    const struct { const char *name, *shader; int type, sel[4]; bool opaqueBlend; } runs[] = {
        {"plain blend", "BasBF_Normal.pso", GRAPH_BLEND_NORMAL, {0, 0, 0, 0}, true},
        {"exchanged mix", "RGBAMix_SRSGSBBA.pso", GRAPH_BLEND_RGBA_MIX, {4, 5, 6, 3}, false},
    };
    for (const auto &r : runs) {
        SCOPED_TRACE(r.name);
        Pixels sourcePixels = FilterPicture(21), blendPixels = FilterPicture(22);
        if (r.opaqueBlend)
            for (uint32_t &pixel : blendPixels) pixel |= 0xFF000000u;
        int source = MakeGraph(sourcePixels, 0), blend = MakeGraph(blendPixels, 0), dest = MakeGraph(FilterPicture(23), 1);
        ASSERT_GE(source, 0);
        ASSERT_GE(blend, 0);
        ASSERT_GE(dest, 0);
        ASSERT_EQ(RunGraphFilter(1, source, blend, dest, 255, r.type, 1, 2, 6, 5, 7, 4, 1, 0, 0, r.sel[0], r.sel[1],
                                 r.sel[2], r.sel[3]), 0);
        EXPECT_TRUE(D3D9FilterShaderLoaded(r.shader));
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
    }
}

// An in-place run goes through a work graph of the source's texture size, made again once the
// program deleted it; graphs taller than the screen are filtered down to their last row.
TEST_F(GraphFilterD3D9, DeletedWorkGraphsAndTallGraphs) {
    Pixels sourcePixels = FilterPicture(1);
    int source = MakeGraph(sourcePixels, 0);
    ASSERT_GE(source, 0);
    ASSERT_EQ(ApplyGraphFilter(source, 6), 0);
    int work = D3D9GetFilterWorkTexture(0, GW, GH, 1);
    ASSERT_GE(work, 0);
    EXPECT_EQ(D3D9GetFilterWorkTexture(0, GW, GH, 1), work);
    ASSERT_EQ(DeleteHandle(work), 0);
    ASSERT_EQ(ApplyGraphFilter(source, 6), 0);
    EXPECT_GE(D3D9GetFilterWorkTexture(0, GW, GH, 1), 0);
    EXPECT_EQ(ReadGraph(source), sourcePixels);  // inverted twice
    DeleteHandle(source);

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
}

// A vertex shader of our own for the checks of the vertex stage: the filter archive's pass
// vertex shader created a second time, so that it is not the object the filters draw with.
IDirect3DVertexShader9 *CreateOtherVertexShader() {
    ARCHIVE *archive = D3D9GetFilterArchive();
    int offset = 0, size = 0;
    IDirect3DVertexShader9 *shader = nullptr;
    if (archive == nullptr || LocateArchiveFile(archive, TEXT_ENCODING_ASCII, "FilterPass.vso", &offset, &size) != 0)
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

// Two half-transparent rectangles drawn around a filter run: the second keeps the colour, blend
// and target the program set.
void ExpectDrawingAroundAFilter(const std::function<int()> &filter) {
    SelectDrawScreen(DRAW_SCREEN_BACK);
    ClearScreen(nullptr);
    // The first rectangle waits in the vertex batch while the filter runs.
    SetDrawBlend(BLEND_MODE_ALPHA, 128);
    DrawRectangle(0, 0, 8, 8, 0xFF0000u, 1);
    ASSERT_EQ(filter(), 0);
    DrawRectangle(8, 0, 16, 8, 0x0000FFu, 1);
    SetDrawBlend(BLEND_MODE_NONE, 255);
    int left = ReadScreenPixel(4, 4) & 0xFFFFFF, right = ReadScreenPixel(12, 4) & 0xFFFFFF;
    EXPECT_NEAR(left >> 16, 128, 2);
    EXPECT_EQ(left & 0xFFFF, 0);
    EXPECT_NEAR(right & 0xFF, 128, 2);
    EXPECT_EQ(right >> 8, 0);
    EXPECT_EQ(ReadScreenPixel(20, 4) & 0xFFFFFF, 0);
}

// Shader model 3.0 filters draw with the pass vertex shader and put back the vertex shader and
// the declaration or FVF set before them; drawing afterwards is unchanged.
TEST_F(GraphFilterD3D9, Model3FiltersPutTheVertexStageBack) {
    ASSERT_TRUE(D3D9Device.PixelShader30);
    D3D9ReleaseFilterShaders();
    int source = MakeGraph(FilterPicture(1), 0), dest = MakeGraph(FilterPicture(2), 1);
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

    ExpectDrawingAroundAFilter([&] { return ApplyGraphFilterToGraph(source, dest, 4, 30, 200); });
    DeleteHandle(source);
    DeleteHandle(dest);
}

// A filter run between two draws leaves the draw settings to the second draw: its colour, blend
// and target are the ones the program set, and the draw area still bounds the drawing.
TEST_F(GraphFilterD3D9, DrawingAfterAFilterIsUnchanged) {
    D3D9ReleaseFilterShaders();
    int source = MakeGraph(FilterPicture(1), 0), dest = MakeGraph(FilterPicture(2), 1);
    ASSERT_GE(source, 0);
    ASSERT_GE(dest, 0);
    ExpectDrawingAroundAFilter([&] { return ApplyGraphFilterToGraph(source, dest, 6); });
    EXPECT_TRUE(D3D9FilterShaderLoaded("Invert.pso"));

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
}

}  // namespace
