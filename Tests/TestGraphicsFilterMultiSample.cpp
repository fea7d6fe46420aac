// Image filters into, from and in place on multisampled graphs: on Direct3D 11 they run on the
// device, draw into the graphs' multisample textures and give the pixels of the software path;
// a multisampled graph a filter wrote then draws what it holds.
#include "D3D11TestDevice.h"
#include "FilterTestGraphs.h"
#include "RvBaseImage.h"
#include "RvGraphics.h"
#include "RvGraphicsD3D11Internal.h"
#include "RvGraphicsFilter.h"
#include "RvGraphicsFilterD3D11.h"
#include "RvGraphicsFilterPass.h"
#include "RvHandle.h"
#include "EngineTestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

// RUVIO_TEST_NEEDS_WINDOW
// RUVIO_TEST_DRAWS_ON_DEVICE

using namespace Ruvio;
using RuvioTest::Pixels;

namespace {

const int GW = 23, GH = 13;  // odd sizes: the device textures are larger than the graphs

Pixels RandomPixels(uint32_t seed) { return RuvioTest::RandomFilterPixels(seed, GW * GH); }

// A multisampled render-target graph holding the picture, drawn into it from a plain graph (an
// upload reaches only the graph's resolved texture, not its samples).
int MakeMultiSampleGraph(const Pixels &pixels) {
    GRAPH_CREATE_PARAMS params;
    InitDrawableGraphCreateParams(&params, 32, 1);
    params.MultiSampleCount = 4;
    int graph = CreateBlankGraph(&params, GW, GH, 0, 0, 0, 0, 0);
    int plain = RuvioTest::MakeFilterGraph(pixels, GW, GW, GH, 0);
    if (graph < 0 || plain < 0 || CopyDrawScreenToGraph(plain, 0, 0, 0, GW, GH, 0, 0, graph) != 0)
        graph = -1;
    DeleteHandle(plain);
    return graph;
}

// 1 when the graph draws into a multisample texture of the device.
bool HasSamplesOnTheDevice(int graph) {
    GRAPH_RECORD *record = GetGraphRecord(graph, 0);
    return IsGraphMultiSample(graph) && record != nullptr && record->Source->TileCount == 1 &&
           TileObject(&record->Source->Tiles[0])->MultisampleTexture != nullptr;
}

struct RUN_GRAPHS {
    int Source, Second, Dest;
};

typedef std::function<int(const RUN_GRAPHS &)> FILTER_RUN;

struct CASE {
    const char *Name;
    int MultiSampled;  // MS_SOURCE, MS_SECOND and MS_DEST: the graphs made multisampled
    FILTER_RUN Run;
    int Tolerance;
    int AllowedMisses;  // threshold filters: pixels right at the threshold may go either way
    const char *Shader;  // the filter shader the run draws with on the device
};

enum { MS_SOURCE = 1, MS_SECOND = 2, MS_DEST = 4 };

int MakeRunGraph(uint32_t seed, int multiSampled) {
    return multiSampled ? MakeMultiSampleGraph(RandomPixels(seed))
                        : RuvioTest::MakeFilterGraph(RandomPixels(seed), GW, GW, GH, 0);
}

// Makes the graphs, runs the filter and reads back the source and the destination.
Pixels RunOnCurrentPath(const CASE &c, int onDevice, int *result) {
    RUN_GRAPHS g = {MakeRunGraph(1, c.MultiSampled & MS_SOURCE),
                    MakeRunGraph(2, c.MultiSampled & MS_SECOND),
                    MakeRunGraph(3, c.MultiSampled & MS_DEST)};
    *result = -2;
    Pixels out;
    if (g.Source >= 0 && g.Second >= 0 && g.Dest >= 0) {
        if (onDevice) {
            const int graphs[3] = {g.Source, g.Second, g.Dest};
            for (int i = 0; i < 3; ++i)
                EXPECT_EQ(HasSamplesOnTheDevice(graphs[i]), (c.MultiSampled >> i & 1) != 0)
                    << c.Name << ": graph " << i;
        }
        *result = c.Run(g);
        out = RuvioTest::ReadFilterGraph(g.Source);
        Pixels dest = RuvioTest::ReadFilterGraph(g.Dest);
        out.insert(out.end(), dest.begin(), dest.end());
    }
    DeleteHandle(g.Source);
    DeleteHandle(g.Second);
    DeleteHandle(g.Dest);
    return out;
}

int Blend(const RUN_GRAPHS &g, int type, int ratio) {
    return RunGraphFilter(1, g.Source, g.Second, g.Dest, ratio, type, 0, 0, GW, GH, 0, 0, 0, 0, 0);
}

int CountMisses(const Pixels &soft, const Pixels &hard, int tolerance) {
    int misses = 0;
    for (size_t i = 0; i < soft.size(); ++i)
        for (int shift = 0; shift < 32; shift += 8) {
            int d = (int)((soft[i] >> shift) & 255) - (int)((hard[i] >> shift) & 255);
            if (d > tolerance || -d > tolerance) {
                ++misses;
                break;
            }
        }
    return misses;
}

class GraphFilterMultiSample : public ::testing::Test {
protected:
    // The engine starts on the software path; the tests bring Direct3D 11 up themselves.
    static void SetUpTestSuite() { RuvioTest::StartEngineInSoftware(); }
    static void TearDownTestSuite() { RuvioTest::EndEngineInSoftware(); }
};

TEST_F(GraphFilterMultiSample, FiltersOnDirect3D11GiveTheSoftwarePixels) {
    const std::vector<CASE> cases = {
        {"invert into a multisampled graph", MS_DEST,
         [](const RUN_GRAPHS &g) { return ApplyGraphFilterToGraph(g.Source, g.Dest, 6); }, 0, 0, "Invert.pso"},
        {"mono of a rectangle at a point into a multisampled graph", MS_DEST, [](const RUN_GRAPHS &g) {
             return ApplyGraphFilterRectToGraph(g.Source, g.Dest, 2, 3, 15, 11, 7, 1, 0, 40, -60); }, 2, 0, "Mono.pso"},
        {"gauss into a multisampled graph", MS_DEST,
         [](const RUN_GRAPHS &g) { return ApplyGraphFilterToGraph(g.Source, g.Dest, 1, 8, 300); }, 2, 0, "Gauss_08Pixel_PS.pso"},
        {"bright clip keeps the multisampled destination", MS_DEST, [](const RUN_GRAPHS &g) {
             return ApplyGraphFilterToGraph(g.Source, g.Dest, 3, 2, 120, 0, 0u, 0); }, 1, 3, FilterBrightClipShaderName(2, 0)},
        {"mono from a multisampled graph", MS_SOURCE,
         [](const RUN_GRAPHS &g) { return ApplyGraphFilterToGraph(g.Source, g.Dest, 0, 0, 0); }, 2, 0, "Mono.pso"},
        {"invert of a multisampled graph in place", MS_SOURCE,
         [](const RUN_GRAPHS &g) { return ApplyGraphFilter(g.Source, 6); }, 0, 0, "Invert.pso"},
        {"gauss of a multisampled graph in place", MS_SOURCE,
         [](const RUN_GRAPHS &g) { return ApplyGraphFilter(g.Source, 1, 16, 800); }, 2, 0, "Gauss_16Pixel_PS.pso"},
        {"hsb from one multisampled graph into another", MS_SOURCE | MS_DEST, [](const RUN_GRAPHS &g) {
             return ApplyGraphFilterToGraph(g.Source, g.Dest, 5, 1, 200, 30, 0); }, 1, 0, "Hsb_HSB_HLOCK.pso"},
        {"blend overlay with a multisampled blend graph into a multisampled graph", MS_SECOND | MS_DEST,
         [](const RUN_GRAPHS &g) { return Blend(g, GRAPH_BLEND_OVERLAY, 170); }, 0, 0, "BasBF_Overlay.pso"},
        {"gradient map by a multisampled gradient", MS_SECOND,
         [](const RUN_GRAPHS &g) { return ApplyGraphFilterToGraph(g.Source, g.Dest, 9, g.Second, 0); }, 0, 0, "GradientMap.pso"},
    };
    ASSERT_EQ(CurrentDrawState.Hardware, 0);
    std::vector<Pixels> soft;
    for (const CASE &c : cases) {
        int result = 0;
        soft.push_back(RunOnCurrentPath(c, 0, &result));
        EXPECT_EQ(result, 0) << c.Name << " (software)";
    }
    ASSERT_EQ(RuvioTest::StartDirect3D11(), 0);
    ASSERT_EQ(CurrentDrawState.ShadersAvailable, 1);
    std::vector<Pixels> hard;
    for (const CASE &c : cases) {
        // The shader is made again only when this run draws on the device.
        D3D11ReleaseFilterShaders();
        int result = 0;
        hard.push_back(RunOnCurrentPath(c, 1, &result));
        EXPECT_EQ(result, 0) << c.Name << " (Direct3D 11)";
        EXPECT_TRUE(D3D11FilterShaderLoaded(c.Shader)) << c.Name << " did not draw on the device";
    }
    RuvioTest::StopDirect3D11(true);
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].Name);
        ASSERT_EQ(soft[i].size(), (size_t)(2 * GW * GH));
        ASSERT_EQ(hard[i].size(), soft[i].size());
        EXPECT_LE(CountMisses(soft[i], hard[i], cases[i].Tolerance), cases[i].AllowedMisses);
    }
}

// A multisampled graph that a filter wrote shows the result when drawn, before anything reads it
// back.
TEST_F(GraphFilterMultiSample, AFilteredGraphDrawsWhatItHolds) {
    ASSERT_EQ(RuvioTest::StartDirect3D11(), 0);
    int source = RuvioTest::MakeFilterGraph(RandomPixels(4), GW, GW, GH, 0);
    int graph = MakeMultiSampleGraph(RandomPixels(5));
    ASSERT_GE(source, 0);
    ASSERT_GE(graph, 0);
    ASSERT_TRUE(HasSamplesOnTheDevice(graph));
    ASSERT_EQ(ApplyGraphFilterRectToGraph(source, graph, 0, 0, 15, 9, 4, 2, 6), 0);
    SetDrawBlend(BLEND_MODE_NONE, 255);
    ClearScreen(nullptr);
    ASSERT_EQ(DrawGraphAt(0, 0, graph, 0), 0);
    Pixels shown;
    RECT rect = {0, 0, GW, GH};
    IMAGE_BUFFER image;
    ASSERT_EQ(LockDrawScreenImage(&rect, &image, -1, 0, 0, 0), 0);
    for (int y = 0; y < GH; ++y)
        for (int x = 0; x < GW; ++x) shown.push_back(GetImageBufferPixelArgb(&image, x, y) & 0xFFFFFF);
    UnlockDrawScreenImage();
    Pixels held = RuvioTest::ReadFilterGraph(graph);
    for (uint32_t &pixel : held) pixel &= 0xFFFFFF;
    EXPECT_EQ(shown, held);
    DeleteHandle(source);
    DeleteHandle(graph);
    RuvioTest::StopDirect3D11(true);
}

}  // namespace
