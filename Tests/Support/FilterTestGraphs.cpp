/*
 * Makes repeatable pictures, turns them into graphs, reads graphs back and measures how far two
 * pictures differ. ExpectYuvGreyRuns ties these together: it applies the YUV filters to a source
 * and a destination graph, then holds the result against YuvGreyReference, which computes the same
 * pixels on the CPU from the original pictures.
 */
#include "FilterTestGraphs.h"

#include "RvGraphics.h"
#include "RvGraphicsFilter.h"

#include <gtest/gtest.h>

#include <string>

using namespace Ruvio;

namespace RuvioTest {

Pixels RandomFilterPixels(uint32_t seed, int count) {
    Pixels p(count);
    for (uint32_t &pixel : p) {
        // A linear congruential step: the same seed gives the same picture, which lets separate
        // runs be compared. Its low bits repeat quickly, so the choice below uses bits 8 to 11 and
        // ordinary pixels fold higher bits down.
        seed = seed * 1664525u + 1013904223u;
        uint32_t pick = (seed >> 8) % 16;
        pixel = pick == 0 ? 0xFF000000u : pick == 1 ? 0xFFFFFFFFu : pick == 2 ? 0u : seed ^ (seed >> 13);
    }
    return p;
}

int MakeFilterGraph(const Pixels &picture, int pictureWidth, int width, int height, int drawable) {
    GRAPH_CREATE_PARAMS params;
    if (drawable) InitDrawableGraphCreateParams(&params, 32, 1);
    else InitGraphCreateParamsFixed(&params, 32, 1, 0);
    int graph = CreateBlankGraph(&params, width, height, 0, 0, 0, 0, 0);
    if (graph < 0) return -1;
    IMAGE_BUFFER image = {};
    InitArgb8ColorFormat(&image.Format);
    image.Width = width;
    image.Height = height;
    // The pitch spans a whole picture row, not a graph row: a graph 10 pixels wide from a 23-pixel
    // picture still steps 92 bytes per row. The picture needs at least height rows of pictureWidth
    // pixels.
    image.Pitch = pictureWidth * 4;
    image.Pixels = const_cast<uint32_t *>(picture.data());
    RECT all = {0, 0, width, height};
    TransferImageToGraph(&all, 0, 0, graph, &image, nullptr, 0, 0, 0, 0);
    return graph;
}

Pixels ReadFilterGraph(int graph) {
    Pixels out;
    IMAGE_BUFFER read;
    if (CopyGraphRectToImage(graph, &read, nullptr) != 0) return out;
    for (int y = 0; y < read.Height; ++y)
        for (int x = 0; x < read.Width; ++x) out.push_back(FilterRow(&read, y)[x]);
    ReleaseImageBuffer(&read);
    return out;
}

namespace {

// Drops the 15 fraction bits without rounding and limits the result to 0..255. The bound 255 *
// 32768 + 1 lets exactly 255.0 through to the shift; anything larger is 255 anyway.
int Clamp15(int v) { return v < 0 ? 0 : v < 255 * 32768 + 1 ? v >> 15 : 255; }

// One pixel of the YUV formula in 17.15 fixed point, as ARGB.
uint32_t YuvReferencePixel(int y, int u, int v, int alpha) {
    // With y 100 and u 138, blue is (3276800 + 580640) >> 15 = 117. At u = v = 128 the chroma
    // terms vanish and all three colours equal y.
    int b = Clamp15(y * 32768 + (u - 128) * 58064);
    int g = Clamp15(y * 32768 - (u - 128) * 11272 - (v - 128) * 23396);
    int r = Clamp15(y * 32768 + (v - 128) * 45940);
    return (uint32_t)alpha << 24 | (uint32_t)r << 16 | (uint32_t)g << 8 | (uint32_t)b;
}

}  // namespace

Pixels YuvGreyReference(const Pixels &luma, const Pixels &dest, int width, const YUV_GREY_RUN &run) {
    Pixels out = dest;
    if (run.Result != 0) return out;
    int height = (int)(dest.size() / (size_t)width);
    bool withAlpha = run.Type == GRAPH_FILTER_YUV_TO_RGB_RRA;
    for (int y = run.Top; y < run.Bottom; ++y)
        for (int x = run.Left; x < run.Right; ++x) {
            int dx = run.DestX + x - run.Left, dy = run.DestY + y - run.Top;
            // Clips at the right and bottom edges only, so DestX and DestY must not be negative.
            if (dx >= width || dy >= height) continue;
            int alpha = 255;
            // The alpha sample lies width / 2 to the right: in a 23-pixel row, the pixel at x = 2
            // takes its alpha from x = 13.
            if (withAlpha) alpha = Clamp15((int)(luma[y * width + x + width / 2] & 255) * 32768);
            out[dy * width + dx] = YuvReferencePixel((int)(luma[y * width + x] & 255), 128, 128, alpha);
        }
    return out;
}

void ExpectYuvGreyRuns(int width, int height, int onDevice, const char *pathName, int drawableSource) {
    // The second run reads up to column 18 and row 11, so the graphs must be at least 19 x 12. The
    // last two reach past the left half, leaving no full right half for alpha, and must be
    // refused.
    const YUV_GREY_RUN runs[] = {
        {"opaque, the whole graph", GRAPH_FILTER_YUV_TO_RGB, 0, 0, width, height, 0, 0, 0},
        {"opaque, a rectangle at a point", GRAPH_FILTER_YUV_TO_RGB, 2, 1, 19, 12, 3, 0, 0},
        {"alpha from the right half", GRAPH_FILTER_YUV_TO_RGB_RRA, 0, 0, width / 2, height, 0, 0, 0},
        {"alpha, a rectangle off the left half", GRAPH_FILTER_YUV_TO_RGB_RRA, 1, 0, width / 2 + 1,
         height, 0, 0, -1},
        {"alpha, the whole graph", GRAPH_FILTER_YUV_TO_RGB_RRA, 0, 0, width, height, 0, 0, -1},
    };
    for (int drawable = 0; drawable < 2; ++drawable)
        for (const auto &run : runs) {
            SCOPED_TRACE(std::string(run.Name) + ", " + (onDevice ? pathName : "software") +
                         (drawable ? ", drawable destination" : ""));
            Pixels luma = RandomFilterPixels(1, width * height);
            Pixels before = RandomFilterPixels(3, width * height);
            int source = MakeFilterGraph(luma, width, width, height, drawableSource ? drawable : 0);
            int dest = MakeFilterGraph(before, width, width, height, drawable);
            ASSERT_GE(source, 0);
            ASSERT_GE(dest, 0);
            int result = ApplyGraphFilterRectToGraph(source, dest, run.Left, run.Top, run.Right,
                                                     run.Bottom, run.DestX, run.DestY, run.Type);
            Pixels after = ReadFilterGraph(dest);
            DeleteHandle(source);
            DeleteHandle(dest);
            YUV_GREY_RUN expected = run;
            // Expecting -1 also makes YuvGreyReference return the untouched destination, so a
            // refused run that still wrote pixels fails.
            if (!onDevice) expected.Result = -1;
            EXPECT_EQ(result, expected.Result);
            EXPECT_LE(WorstChannelDifference(after, YuvGreyReference(luma, before, width, expected)), 1);
        }
}

int WorstChannelDifference(const Pixels &a, const Pixels &b) {
    // 256 is above any real channel difference, so a graph that could not be read fails every
    // tolerance.
    if (a.size() != b.size()) return 256;
    int worst = 0;
    for (size_t i = 0; i < a.size(); ++i)
        for (int shift = 0; shift < 32; shift += 8) {
            int d = (int)((a[i] >> shift) & 255) - (int)((b[i] >> shift) & 255);
            worst = d < 0 ? (-d > worst ? -d : worst) : (d > worst ? d : worst);
        }
    return worst;
}

}  // namespace RuvioTest
