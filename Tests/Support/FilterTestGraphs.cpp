#include "FilterTestGraphs.h"

#include "RvGraphics.h"
#include "RvGraphicsFilter.h"

using namespace Ruvio;

namespace RuvioTest {

Pixels RandomFilterPixels(uint32_t seed, int count) {
    Pixels p(count);
    for (uint32_t &pixel : p) {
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

}  // namespace RuvioTest
