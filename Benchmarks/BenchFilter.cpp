// Speed of the image filters on the software path, on a 640 x 480 32-bit graph: the Gaussian
// blur with kernel widths 8 and 32 (graph to graph) and the bicubic scaling to twice the size.
// The reference, measured in the same process, is a memcpy of the same picture's 1.2 MB. Each
// filter is reported through its public call (reading and writing the graphs included) and as
// the pixel kernel alone; the ratio is filter time / memcpy time.
#include "BenchTiming.h"
#include "Ruvio.h"
#include "RvGraphicsFilter.h"

#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

using namespace Ruvio;

namespace {

const int kWidth = 640, kHeight = 480;

// A picture with smooth areas and detail.
void FillPicture(IMAGE_BUFFER *image) {
    uint32_t noise = 12345;
    for (int y = 0; y < image->Height; ++y) {
        uint32_t *row = FilterRow(image, y);
        for (int x = 0; x < image->Width; ++x) {
            noise = noise * 1103515245u + 12345u;
            row[x] = 0xFF000000u | (uint32_t)((x / 3 + (noise >> 28)) & 0xFF) << 16 |
                     (uint32_t)((y / 2) & 0xFF) << 8 | ((noise >> 16) & 0xFF);
        }
    }
}

int MakeGraph(int w, int h, const IMAGE_BUFFER *image) {
    GRAPH_CREATE_PARAMS params;
    InitGraphCreateParamsFixed(&params, 32, 1, 0);
    int graph = CreateBlankGraph(&params, w, h, 0, 0, 0, 0, 0);
    if (graph >= 0 && image != nullptr) {
        RECT all = {0, 0, w, h};
        TransferImageToGraph(&all, 0, 0, graph, image, nullptr, 0, 0, 0, 0);
    }
    return graph;
}

void Report(const char *name, const BENCH_RATIO &r) {
    std::printf("  %-34s %8.3f ms\n", name, r.Measured * 1e3);
    ReportRatio((std::string(name) + " / memcpy of the picture (time)").c_str(), r.Ratio, "");
}

}  // namespace

int main() {
    ChangeWindowMode(1);
    SetScreenMode(640, 480, 32, 60);
    if (InitEngine() != 0) return 1;
    IMAGE_BUFFER picture, blurred, scaled;
    CreateArgb8ImageBuffer(kWidth, kHeight, &picture);
    CreateArgb8ImageBuffer(kWidth, kHeight, &blurred);
    CreateArgb8ImageBuffer(kWidth * 2, kHeight * 2, &scaled);
    FillPicture(&picture);
    int source = MakeGraph(kWidth, kHeight, &picture);
    int blurTarget = MakeGraph(kWidth, kHeight, nullptr);
    int scaleTarget = MakeGraph(kWidth * 2, kHeight * 2, nullptr);
    if (source < 0 || blurTarget < 0 || scaleTarget < 0) return 1;

    size_t bytes = (size_t)kWidth * kHeight * 4;
    std::vector<uint8_t> copy(bytes);
    auto reference = [&] { std::memcpy(copy.data(), picture.Pixels, bytes); };

    const float *floats;
    int weights8[16], weights32[16];
    ComputeGaussWeights(8, 4.0f, &floats, weights8);
    ComputeGaussWeights(32, 100.0f, &floats, weights32);
    std::printf("image filters, software path, 640 x 480 x 32\n");
    Report("Gaussian blur width 8, graphs",
           MedianTimeRatio(reference, [&] { ApplyGraphFilterToGraph(source, blurTarget, 1, 8, 400); }, 2));
    Report("Gaussian blur width 32, graphs",
           MedianTimeRatio(reference, [&] { ApplyGraphFilterToGraph(source, blurTarget, 1, 32, 10000); }, 2));
    Report("bicubic 2x, graphs",
           MedianTimeRatio(reference, [&] { ApplyGraphFilterToGraph(source, scaleTarget, 16, kWidth * 2, kHeight * 2); }, 2));
    Report("Gaussian blur width 8, kernel",
           MedianTimeRatio(reference, [&] { FilterGaussPixels(&picture, &blurred, 4, weights8); }, 2));
    Report("Gaussian blur width 32, kernel",
           MedianTimeRatio(reference, [&] { FilterGaussPixels(&picture, &blurred, 16, weights32); }, 2));
    Report("bicubic 2x, kernel",
           MedianTimeRatio(reference, [&] { FilterScalePixels(&picture, &scaled, kWidth * 2, kHeight * 2, 0, 4); }, 2));
    ReleaseImageBuffer(&picture);
    ReleaseImageBuffer(&blurred);
    ReleaseImageBuffer(&scaled);
    EndEngine();
    return 0;
}
