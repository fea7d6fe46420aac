// The image filters through the public calls on the software path and on Direct3D 11: the same
// graphs and arguments must give the same pixels (within rounding) whichever path runs, for
// in-place runs, runs into another graph and rectangles written at a destination point.
#include "D3D11TestDevice.h"
#include "LogCapture.h"
#include "MovieFixture.h"
#include "RvFont.h"
#include "RvGraphicsD3D11Internal.h"
#include "RvGraphicsFilter.h"
#include "RvGraphicsFilterD3D11.h"
#include "RvHandle.h"
#include "RvMovie.h"
#include "RvSystemWin.h"
#include "RvTheora.h"
#include "RvWindow.h"
#include "FilterTestGraphs.h"
#include "EngineTestSupport.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

// RUVIO_TEST_NEEDS_WINDOW

using namespace Ruvio;
using RuvioTest::StartDirect3D11;
// Each stop deletes every graph before the device, the filters' work graphs among them.
using RuvioTest::StopDirect3D11;
using RuvioTest::LogCapture;

namespace {

const int GW = 23, GH = 13;  // odd sizes: the device textures are larger than the graphs

using RuvioTest::Pixels;

Pixels RandomPixels(uint32_t seed) { return RuvioTest::RandomFilterPixels(seed, GW * GH); }

// A graph of up to GW x GH pixels, from the top-left part of a GW x GH picture.
int MakeSizedGraph(const Pixels &pixels, int width, int height, int drawable) {
    return RuvioTest::MakeFilterGraph(pixels, GW, width, height, drawable);
}

int MakeGraph(const Pixels &pixels, int drawable) { return MakeSizedGraph(pixels, GW, GH, drawable); }

Pixels ReadGraph(int graph) { return RuvioTest::ReadFilterGraph(graph); }

// The three graphs of a run: the source, a second picture (the blend graph) and a destination
// that holds pixels of its own; the run names the graphs it uses.
struct RUN_GRAPHS {
    int Source, Second, Dest;
};

typedef std::function<int(const RUN_GRAPHS &)> FILTER_RUN;

// Makes the graphs, runs the filter and reads back the graph it writes.
Pixels RunOnCurrentPath(const FILTER_RUN &run, int drawableDest, int *result) {
    RUN_GRAPHS g = {MakeGraph(RandomPixels(1), 0), MakeGraph(RandomPixels(2), 0),
                    MakeGraph(RandomPixels(3), drawableDest)};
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
    const char *Shader;  // the filter shader the run draws with on the device; null: software
};

class GraphFilterDevice : public ::testing::Test {
protected:
    // The engine starts on the software path; the tests bring Direct3D 11 up themselves.
    static void SetUpTestSuite() { RuvioTest::StartEngineInSoftware(); }
    static void TearDownTestSuite() { RuvioTest::EndEngineInSoftware(); }

    // Every case on the software path, then every case on Direct3D 11; the graphs must agree.
    static void ExpectSamePixels(const std::vector<CASE> &cases) {
        ASSERT_EQ(CurrentDrawState.Hardware, 0);
        std::vector<Pixels> soft[2];
        for (int drawable = 0; drawable < 2; ++drawable)
            for (const CASE &c : cases) {
                int result = 0;
                soft[drawable].push_back(RunOnCurrentPath(c.Run, drawable, &result));
                EXPECT_EQ(result, 0) << c.Name << " (software)";
            }
        ASSERT_EQ(StartDirect3D11(), 0);
        ASSERT_EQ(CurrentDrawState.ShadersAvailable, 1);
        std::vector<Pixels> hard[2];
        for (int drawable = 0; drawable < 2; ++drawable)
            for (const CASE &c : cases) {
                int result = 0;
                hard[drawable].push_back(RunOnCurrentPath(c.Run, drawable, &result));
                EXPECT_EQ(result, 0) << c.Name << " (Direct3D 11)";
                if (c.Shader != nullptr) {
                    EXPECT_TRUE(D3D11FilterShaderLoaded(c.Shader)) << c.Name << " did not draw on the device";
                }
            }
        StopDirect3D11(true);
        EXPECT_EQ(D3D11GetLiveObjectTotal(), 0);
        for (int drawable = 0; drawable < 2; ++drawable)
            for (size_t i = 0; i < cases.size(); ++i)
                Compare(cases[i], drawable, soft[drawable][i], hard[drawable][i]);
    }

    static void Compare(const CASE &c, int drawable, const Pixels &soft, const Pixels &hard) {
        SCOPED_TRACE(std::string(c.Name) + (drawable ? ", drawable destination" : ""));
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
                              << ", Direct3D 11 " << hard[i];
            if (misses > c.AllowedMisses + 3) return;
        }
    }
};

int Blend(const RUN_GRAPHS &g, int type, int ratio, int left, int top, int right, int bottom,
          int destX, int destY) {
    return RunGraphFilter(1, g.Source, g.Second, g.Dest, ratio, type, left, top, right, bottom, 0,
                          0, 0, destX, destY);
}

TEST_F(GraphFilterDevice, EveryFilterGivesTheSoftwarePixels) {
    const unsigned red = MakeScreenColor(200, 10, 20), blue = MakeScreenColor(0, 30, 250);
    std::vector<CASE> cases = {
        {"mono in place", [](const RUN_GRAPHS &g) { return ApplyGraphFilter(g.Source, 0, 40, -60); }, 2, 0},
        {"mono into another graph", [](const RUN_GRAPHS &g) { return ApplyGraphFilterToGraph(g.Source, g.Dest, 0, 0, 0); }, 2, 0},
        {"invert of a rectangle at a point", [](const RUN_GRAPHS &g) {
             return ApplyGraphFilterRectToGraph(g.Source, g.Dest, 2, 3, 15, 11, 7, 1, 6); }, 0, 0},
        {"invert in place", [](const RUN_GRAPHS &g) { return ApplyGraphFilter(g.Source, 6); }, 0, 0},
        {"bright clip less, filled", [red](const RUN_GRAPHS &g) {
             return ApplyGraphFilterToGraph(g.Source, g.Dest, 3, 2, 100, 1, red, 128); }, 1, 3},
        {"bright clip greater, filled, in place", [blue](const RUN_GRAPHS &g) {
             return ApplyGraphFilter(g.Source, 3, 5, 150, 1, blue, 255); }, 1, 3},
        {"bright clip less keeps the destination", [](const RUN_GRAPHS &g) {
             return ApplyGraphFilterToGraph(g.Source, g.Dest, 3, 2, 120, 0, 0u, 0); }, 1, 3},
        {"bright clip greater at a point", [](const RUN_GRAPHS &g) {
             return ApplyGraphFilterRectToGraph(g.Source, g.Dest, 0, 0, 10, 10, 5, 2, 3, 5, 90, 0, 0u, 0); }, 1, 3},
        {"two colours", [red, blue](const RUN_GRAPHS &g) {
             return ApplyGraphFilterToGraph(g.Source, g.Dest, 8, 128, red, 255, blue, 100); }, 1, 3},
        {"premultiplied alpha in place", [](const RUN_GRAPHS &g) { return ApplyGraphFilter(g.Source, 10); }, 2, 0},
        {"interpolated alpha", [](const RUN_GRAPHS &g) { return ApplyGraphFilterToGraph(g.Source, g.Dest, 11); }, 2, 0},
        {"gradient map (the second picture as gradient)", [](const RUN_GRAPHS &g) {
             return ApplyGraphFilterToGraph(g.Source, g.Dest, 9, g.Second, 0); }, 0, 0},
        {"gradient map reversed, in place", [](const RUN_GRAPHS &g) { return ApplyGraphFilter(g.Source, 9, g.Second, 1); }, 0, 0},
        {"level in place", [](const RUN_GRAPHS &g) { return ApplyGraphFilter(g.Source, 7, 20, 230, 150, 10, 240); }, 0, 0, "Level.pso"},
        {"level, empty input range, reversed output", [](const RUN_GRAPHS &g) {
             return ApplyGraphFilterRectToGraph(g.Source, g.Dest, 1, 2, 20, 12, 3, 0, 7, 90, 90, 40, 250, 30); }, 0, 0, "Level.pso"},
        {"brightness scale", [](const RUN_GRAPHS &g) { return ApplyGraphFilterToGraph(g.Source, g.Dest, 4, 30, 200); }, 0, 0, "BrightnessScale.pso"},
        {"brightness scale, min above max, in place", [](const RUN_GRAPHS &g) { return ApplyGraphFilter(g.Source, 4, 250, 40); }, 0, 0, "BrightnessScale.pso"},
        {"hsb relative, brighter, more saturated", [](const RUN_GRAPHS &g) { return ApplyGraphFilterToGraph(g.Source, g.Dest, 5, 0, 30, 20, 10); }, 1, 0, "Hsb_HSB_BASE.pso"},
        {"hsb relative, hue back, darker, greyer, in place", [](const RUN_GRAPHS &g) { return ApplyGraphFilter(g.Source, 5, 0, -170, -100, -300); }, 1, 0, "Hsb_HSB_BASE.pso"},
        {"hsb absolute hue at a point", [](const RUN_GRAPHS &g) {
             return ApplyGraphFilterRectToGraph(g.Source, g.Dest, 4, 0, 23, 13, 0, 2, 5, 1, 200, 0, 0); }, 1, 0, "Hsb_HSB_HLOCK.pso"},
    };
    const struct { const char *name; int type; } blends[] = {
        {"blend normal", GRAPH_BLEND_NORMAL}, {"blend multiply", GRAPH_BLEND_MULTIPLY},
        {"blend difference", GRAPH_BLEND_DIFFERENCE}, {"blend add", GRAPH_BLEND_ADD},
        {"blend screen", GRAPH_BLEND_SCREEN}, {"blend darken", GRAPH_BLEND_DARKEN},
        {"blend lighten", GRAPH_BLEND_LIGHTEN}, {"blend exclusion", GRAPH_BLEND_EXCLUSION},
    };
    for (const auto &b : blends) {
        int type = b.type;
        cases.push_back({b.name, [type](const RUN_GRAPHS &g) { return Blend(g, type, 200, 0, 0, GW, GH, 0, 0); }, 3, 0});
    }
    // The modes counted in integers give the software bytes (soft light's power may round apart).
    const struct { const char *name, *shader; int type, tolerance; } integerBlends[] = {
        {"blend overlay", "BasBF_Overlay.pso", GRAPH_BLEND_OVERLAY, 0},
        {"blend dodge", "BasBF_Dodge.pso", GRAPH_BLEND_DODGE, 0},
        {"blend burn", "BasBF_Burn.pso", GRAPH_BLEND_BURN, 0},
        {"blend soft light", "BasBF_SoftLight.pso", GRAPH_BLEND_SOFT_LIGHT, 1},
        {"blend hard light", "BasBF_HardLight.pso", GRAPH_BLEND_HARD_LIGHT, 0},
        {"blend normal with alpha", "BasBF_Normal_AlphaCh.pso", GRAPH_BLEND_NORMAL_ALPHA_CH, 0},
        {"blend add with alpha", "BasBF_Add_AlphaCh.pso", GRAPH_BLEND_ADD_ALPHA_CH, 0},
        {"blend multiply alpha only", "BasBF_Multiple_AOnly.pso", GRAPH_BLEND_MULTIPLY_A_ONLY, 0},
        {"blend premultiplied multiply alpha only", "BasBF_PMA_Multiple_AOnly.pso", GRAPH_BLEND_PMA_MULTIPLY_A_ONLY, 0},
    };
    for (const auto &b : integerBlends) {
        int type = b.type;
        cases.push_back({b.name, [type](const RUN_GRAPHS &g) { return Blend(g, type, 170, 0, 0, GW, GH, 0, 0); }, b.tolerance, 0, b.shader});
    }
    // Channel mixes of every kind of shader: one picture (either), a picture's colour or one of
    // its channels three times with the other's alpha, and anything else.
    const struct { int sel[4]; const char *shader; } mixes[] = {
        {{0, 1, 2, 3}, nullptr}, {{2, 0, 3, 1}, nullptr}, {{5, 4, 7, 6}, nullptr},
        {{0, 1, 2, 7}, "RGBAMix_SRSGSBBA.pso"}, {{4, 5, 6, 3}, "RGBAMix_SRSGSBBA.pso"},
        {{1, 1, 1, 6}, "RGBAMix_SGSGSGBB.pso"}, {{6, 6, 6, 1}, "RGBAMix_SBSBSBBG.pso"},
        {{0, 2, 1, 4}, "RGBAMix_Base.pso"}, {{7, 3, 5, 0}, "RGBAMix_Base.pso"}};
    for (const auto &m : mixes) {
        int r = m.sel[0], gr = m.sel[1], b = m.sel[2], a = m.sel[3];
        cases.push_back({"channel mix", [=](const RUN_GRAPHS &g) {
                             return RunGraphFilter(1, g.Source, g.Second, g.Dest, 255, GRAPH_BLEND_RGBA_MIX, 2, 1, 21, 12, 0, 0, 0, 2, 1, r, gr, b, a); },
                         0, 0, m.shader});
    }
    cases.push_back({"blend overlay of a rectangle at a point", [](const RUN_GRAPHS &g) {
                         return RunGraphFilter(1, g.Source, g.Second, g.Dest, 255, GRAPH_BLEND_OVERLAY, 3, 2, 15, 11, 0, 0, 0, 4, 1); },
                     0, 0, "BasBF_Overlay.pso"});
    cases.push_back({"blend add, rectangle at a point", [](const RUN_GRAPHS &g) {
                         return Blend(g, GRAPH_BLEND_ADD, 255, 3, 2, 20, 9, 1, 4); }, 3, 0});
    cases.push_back({"blend multiply into the source", [](const RUN_GRAPHS &g) {
                         return RunGraphFilter(1, g.Source, g.Second, g.Source, 255, GRAPH_BLEND_MULTIPLY, 0, 0, GW, GH, 0, 0, 0, 0, 0); }, 3, 0});
    ExpectSamePixels(cases);
}

// Blur, down-scale and the scalers read neighbouring pixels: the rectangle's edges repeat as in
// software, and filtering on the device rounds apart by a little.
TEST_F(GraphFilterDevice, NeighbourhoodFiltersGiveTheSoftwarePixels) {
    std::vector<CASE> cases = {
        {"gauss 8 in place", [](const RUN_GRAPHS &g) { return ApplyGraphFilter(g.Source, 1, 8, 300); }, 2, 0, "Gauss_08Pixel_PS.pso"},
        {"gauss 16 into another graph", [](const RUN_GRAPHS &g) { return ApplyGraphFilterToGraph(g.Source, g.Dest, 1, 16, 800); }, 2, 0, "Gauss_16Pixel_PS.pso"},
        {"gauss 32 of a rectangle at a point", [](const RUN_GRAPHS &g) {
             return ApplyGraphFilterRectToGraph(g.Source, g.Dest, 3, 2, 20, 11, 1, 3, 1, 32, 2500); }, 2, 0, "Gauss_32Pixel_PS.pso"},
        {"gauss of width 12 takes 8", [](const RUN_GRAPHS &g) { return ApplyGraphFilterToGraph(g.Source, g.Dest, 1, 12, 100); }, 2, 0, "Gauss_08Pixel_PS.pso"},
        {"gauss of amount 0 copies", [](const RUN_GRAPHS &g) { return ApplyGraphFilterToGraph(g.Source, g.Dest, 1, 8, 0); }, 0, 0},
        {"down-scale 2 in place", [](const RUN_GRAPHS &g) { return ApplyGraphFilter(g.Source, 2, 2); }, 1, 0, "DownScaleX2.pso"},
        {"down-scale 4 into another graph", [](const RUN_GRAPHS &g) { return ApplyGraphFilterToGraph(g.Source, g.Dest, 2, 4); }, 2, 0, "DownScaleX4.pso"},
        {"down-scale 8 at a point", [](const RUN_GRAPHS &g) {
             return ApplyGraphFilterRectToGraph(g.Source, g.Dest, 1, 0, 23, 13, 5, 6, 2, 8); }, 2, 0, "DownScaleX8.pso"},
        {"bicubic 2x into another graph (cut at its edge)", [](const RUN_GRAPHS &g) {
             return ApplyGraphFilterToGraph(g.Source, g.Dest, 16, GW * 2, GH * 2); }, 2, 0, "Bicubic.pso"},
        {"bicubic of a rectangle, shrunk, at a point", [](const RUN_GRAPHS &g) {
             return ApplyGraphFilterRectToGraph(g.Source, g.Dest, 2, 1, 21, 12, 3, 2, 16, 13, 7); }, 2, 0, "Bicubic.pso"},
        {"lanczos-3 1.5x in place", [](const RUN_GRAPHS &g) { return ApplyGraphFilter(g.Source, 17, 34, 19); }, 3, 0, "Lanczos3.pso"},
        {"lanczos-3 shrunk into another graph", [](const RUN_GRAPHS &g) { return ApplyGraphFilterToGraph(g.Source, g.Dest, 17, 15, 9); }, 3, 0, "Lanczos3.pso"},
    };
    ExpectSamePixels(cases);
}

// The second graph as chroma picture: U its blue, V its green byte, in the layouts of its size.
TEST_F(GraphFilterDevice, YuvConversionGivesTheSoftwarePixels) {
    auto withChroma = [](int width, int height, const std::function<int(const RUN_GRAPHS &, int)> &run) {
        return [=](const RUN_GRAPHS &g) {
            int uv = MakeSizedGraph(RandomPixels(5), width, height, 0);
            int result = run(g, uv);
            DeleteHandle(uv);
            return result;
        };
    };
    std::vector<CASE> cases = {
        {"chroma 1 x 1", [](const RUN_GRAPHS &g) { return ApplyGraphFilterToGraph(g.Source, g.Dest, 13, g.Second); }, 0, 0, "Y2uv1ToRgb.pso"},
        {"chroma 2 x 2 of a rectangle at a point", withChroma(GW / 2, GH / 2, [](const RUN_GRAPHS &g, int uv) {
             return ApplyGraphFilterRectToGraph(g.Source, g.Dest, 2, 1, 19, 12, 3, 0, 13, uv); }), 0, 0, "Y2uv1ToRgb.pso"},
        {"chroma 4 x 1 in place", withChroma(GW / 4, GH, [](const RUN_GRAPHS &g, int uv) {
             return ApplyGraphFilter(g.Source, 13, uv); }), 0, 0, "Y2uv1ToRgb.pso"},
        {"alpha from the right halves", [](const RUN_GRAPHS &g) {
             return ApplyGraphFilterRectToGraph(g.Source, g.Dest, 0, 0, GW / 2, GH, 0, 0, 15, g.Second); }, 0, 0, "Y2uv1ToRgb_RRA.pso"},
        {"alpha, chroma 2 x 1", withChroma(GW / 2, GH, [](const RUN_GRAPHS &g, int uv) {
             return ApplyGraphFilterRectToGraph(g.Source, g.Dest, 0, 0, GW / 2, GH, 0, 0, 15, uv); }), 0, 0, "Y2uv1ToRgb_RRA.pso"},
    };
    ExpectSamePixels(cases);
}

// Without a chroma graph the device gives the luma's grey (neutral chroma), with alpha from the
// right half for type 14, which takes only the left half; software refuses both types.
TEST_F(GraphFilterDevice, YuvWithoutChromaGivesTheLumaGrey) {
    RuvioTest::ExpectYuvGreyRuns(GW, GH, 0, "Direct3D 11", 0);
    ASSERT_EQ(StartDirect3D11(), 0);
    RuvioTest::ExpectYuvGreyRuns(GW, GH, 1, "Direct3D 11", 0);
    EXPECT_TRUE(D3D11FilterShaderLoaded("Y2uv2ToRgb.pso"));
    EXPECT_TRUE(D3D11FilterShaderLoaded("Y2uv2ToRgb_RRA.pso"));
    StopDirect3D11(true);
    EXPECT_EQ(D3D11GetLiveObjectTotal(), 0);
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
void ExpectPicture(int graph, int width, int height, const std::function<uint32_t(int, int)> &want,
                   int tol) {
    IMAGE_BUFFER read;
    ASSERT_EQ(CopyGraphRectToImage(graph, &read, nullptr), 0);
    ASSERT_EQ(read.Width, width);
    int misses = 0;
    for (int y = 0; y < height && misses < 4; ++y)
        for (int x = 0; x < width && misses < 4; ++x) {
            uint32_t got = FilterRow(&read, y)[x], expected = want(x, y);
            for (int shift = 0; shift < 32; shift += 8)
                if (std::abs((int)((got >> shift) & 255) - (int)((expected >> shift) & 255)) > tol) {
                    ADD_FAILURE() << "pixel " << x << ", " << y << ": " << std::hex << got
                                  << ", expected " << expected;
                    ++misses;
                    break;
                }
        }
    ReleaseImageBuffer(&read);
}

// On the device a Theora movie's frames go through the YUV filter as Y and UV plane graphs; they
// show the colours the RGB conversion gives.
TEST_F(GraphFilterDevice, TheoraFramesThroughPlanesShowTheRgbFrame) {
    MovieFixture::Bytes file = BarMovie();
    std::wstring path = RuvioTest::TestDir() + L"\\bars.ogv";
    ASSERT_TRUE(RuvioTest::WriteWholeFile(path, file.data(), file.size()));
    ASSERT_EQ(StartDirect3D11(), 0);
    const int W = MovieFixture::kWidth, H = MovieFixture::kHeight;
    int graph = LoadGraphFileWide(path.c_str(), 0, 0, 0);
    ASSERT_NE(graph, -1);
    MOVIE_RECORD *movie = GetMovieRecord(GetGraphRecord(graph, 0)->MovieHandle);
    ASSERT_NE(movie, nullptr);
    ASSERT_EQ(movie->Theora, 1);
    ASSERT_EQ(DrawGraphAt(0, 0, graph, 0), 0);
    EXPECT_TRUE(D3D11FilterShaderLoaded("Y2uv1ToRgb.pso"));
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
    EXPECT_TRUE(D3D11FilterShaderLoaded("Y2uv1ToRgb_RRA.pso"));
    ExpectPicture(half, W / 2, H, [&](int x, int y) {
        return rgbAt(x, y) | (rgbAt(x + W / 2, y) >> 16 & 0xFFu) << 24; }, 3);
    movie->AlphaMovie = 0;
    EXPECT_EQ(DeleteHandle(half), 0);
    EXPECT_EQ(DeleteHandle(graph), 0);
    StopDirect3D11(true);
    EXPECT_EQ(D3D11GetLiveObjectTotal(), 0);
}

// The mixes of one picture come from the filter package, slot r x 64 + g x 16 + b x 4 + a; a mix
// of the blend picture alone takes its slot with the graphs exchanged.
TEST_F(GraphFilterDevice, ChannelMixesOfOnePictureUseThePackageSlot) {
    ASSERT_EQ(StartDirect3D11(), 0);
    int source = MakeGraph(RandomPixels(1), 0), blend = MakeGraph(RandomPixels(2), 0);
    int dest = MakeGraph(RandomPixels(3), 1);
    const struct { int sel[4], slot; } cases[] = {{{0, 1, 2, 3}, 27}, {{3, 3, 0, 1}, 241}, {{6, 5, 4, 7}, 147}};
    for (const auto &c : cases) {
        EXPECT_EQ(D3D11FilterMixShaderLoaded(c.slot), 0);
        EXPECT_EQ(RunGraphFilter(1, source, blend, dest, 255, GRAPH_BLEND_RGBA_MIX, 0, 0, GW, GH, 0, 0, 0, 0, 0,
                                 c.sel[0], c.sel[1], c.sel[2], c.sel[3]), 0);
        EXPECT_EQ(D3D11FilterMixShaderLoaded(c.slot), 1) << c.slot;
    }
    // The last one read the blend picture alone: its blue, green, red and alpha.
    uint32_t b = RandomPixels(2)[7];
    EXPECT_EQ(ReadGraph(dest)[7], (b & 0xFF00FF00u) | (b >> 16 & 0xFF) | (b & 0xFF) << 16);
    DeleteHandle(source);
    DeleteHandle(blend);
    DeleteHandle(dest);
    StopDirect3D11(true);
    EXPECT_EQ(D3D11GetLiveObjectTotal(), 0);
}

TEST_F(GraphFilterDevice, BadInputOnTheDeviceGivesMinusOneAndALogLine) {
    ASSERT_EQ(StartDirect3D11(), 0);
    Pixels pixels = RandomPixels(9);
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
    StopDirect3D11(true);
    EXPECT_EQ(D3D11GetLiveObjectTotal(), 0);
}

TEST_F(GraphFilterDevice, DeletedWorkGraphIsMadeAgain) {
    ASSERT_EQ(StartDirect3D11(), 0);
    int graph = MakeGraph(RandomPixels(4), 1);
    ASSERT_EQ(ApplyGraphFilter(graph, 6), 0);
    // The in-place run drew into the cached work graph and copied the result back from it.
    int work = D3D11GetFilterWorkTexture(0, GW, GH, 1);
    ASSERT_GE(work, 0);
    IMAGE_BUFFER drawn;
    RECT area = {0, 0, GW, GH};
    ASSERT_EQ(CopyGraphRectToImage(work, &drawn, &area), 0);
    Pixels inverted = ReadGraph(graph);
    ASSERT_EQ(inverted.size(), (size_t)(GW * GH));
    EXPECT_EQ(inverted[5], RandomPixels(4)[5] ^ 0x00FFFFFFu);
    for (int i = 0; i < GW * GH; ++i)
        if (FilterRow(&drawn, i / GW)[i % GW] != inverted[i]) {
            ADD_FAILURE() << "work graph pixel " << i;
            break;
        }
    ReleaseImageBuffer(&drawn);
    DeleteHandle(work);
    ASSERT_EQ(ApplyGraphFilter(graph, 6), 0);
    EXPECT_EQ(ReadGraph(graph), RandomPixels(4));  // inverted twice
    DeleteHandle(graph);
    StopDirect3D11(true);
    EXPECT_EQ(D3D11GetLiveObjectTotal(), 0);
}

}  // namespace
