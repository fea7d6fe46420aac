// Speed of the image filters on a 640 x 480 32-bit graph: the Gaussian blur with kernel widths 8
// and 32 (graph to graph) and the bicubic scaling to twice the size.
// On the software path the reference, measured in the same process, is a memcpy of the same
// picture's 1.2 MB. Each filter is reported through its public call (reading and writing the
// graphs included) and as the pixel kernel alone; the ratio is filter time / memcpy time.
// On Direct3D 11 each filter's public call (graph to graph, waited for by reading one pixel
// back) is reported against the software kernel of the same filter: device time / software
// time. Under Wine the device is a rasterizer on the processor, so these say little of a GPU.
#include "BenchTiming.h"
#include "Ruvio.h"
#include "RvFont.h"
#include "RvGraphicsD3D11Internal.h"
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

void ReportDevice(const char *name, const BENCH_RATIO &r) {
    std::printf("  %-34s %8.3f ms (software kernel %.3f ms)\n", name, r.Measured * 1e3,
                r.Reference * 1e3);
    ReportRatio((std::string(name) + " / software kernel (time)").c_str(), r.Ratio, "");
}

// Brings Direct3D 11 up over the engine started on the software path, as the engine's own
// start does; 0 when it runs.
int StartDirect3D11() {
    GRAPHICS_API = GRAPHICS_API_D3D11;
    if (D3D11InitBackend() != 0) {
        GRAPHICS_API = GRAPHICS_API_NONE;
        return -1;
    }
    HwInitDefaultDrawState();
    ResetDrawState();
    HwFinishDeviceSetup();
    SelectDrawScreen(DRAW_SCREEN_FRONT);
    RecreateAllFontHandles();
    return CurrentDrawState.ShadersAvailable == 1 ? 0 : -1;
}

void StopDirect3D11() {
    TerminateFontModule();
    DeleteAllHandlesOfKind(HANDLE_KIND_GRAPH, nullptr);
    D3D11TerminateGraphicsDevice();
    GRAPHICS_API = GRAPHICS_API_NONE;
    CurrentDrawState.Hardware = 0;
    ResetDrawState();
    SelectDrawScreen(DRAW_SCREEN_FRONT);
    InitFontModule();
}

// The filters on the device against their software kernels.
void MeasureDevice(IMAGE_BUFFER *picture, IMAGE_BUFFER *blurred, IMAGE_BUFFER *scaled,
                   const int *weights8, const int *weights32) {
    if (StartDirect3D11() != 0) {
        std::printf("Direct3D 11 did not start; no device figures\n");
        return;
    }
    GRAPH_CREATE_PARAMS params;
    InitDrawableGraphCreateParams(&params, 32, 1);
    int source = MakeGraph(kWidth, kHeight, picture);
    int blurTarget = CreateBlankGraph(&params, kWidth, kHeight, 0, 0, 0, 0, 0);
    int scaleTarget = CreateBlankGraph(&params, kWidth * 2, kHeight * 2, 0, 0, 0, 0, 0);
    if (source >= 0 && blurTarget >= 0 && scaleTarget >= 0) {
        // Reading one pixel back waits until the device has drawn.
        auto waitFor = [](int graph) {
            IMAGE_BUFFER pixel;
            RECT one = {0, 0, 1, 1};
            if (CopyGraphRectToImage(graph, &pixel, &one) == 0) ReleaseImageBuffer(&pixel);
        };
        std::printf("image filters, Direct3D 11, 640 x 480 x 32\n");
        ReportDevice("Direct3D 11 Gaussian blur width 8", MedianTimeRatio(
            [&] { FilterGaussPixels(picture, blurred, 4, weights8); },
            [&] { ApplyGraphFilterToGraph(source, blurTarget, 1, 8, 400); waitFor(blurTarget); }, 2));
        ReportDevice("Direct3D 11 Gaussian blur width 32", MedianTimeRatio(
            [&] { FilterGaussPixels(picture, blurred, 16, weights32); },
            [&] { ApplyGraphFilterToGraph(source, blurTarget, 1, 32, 10000); waitFor(blurTarget); }, 2));
        ReportDevice("Direct3D 11 bicubic 2x", MedianTimeRatio(
            [&] { FilterScalePixels(picture, scaled, kWidth * 2, kHeight * 2, 0, 4); },
            [&] { ApplyGraphFilterToGraph(source, scaleTarget, 16, kWidth * 2, kHeight * 2); waitFor(scaleTarget); }, 2));
    }
    StopDirect3D11();
}

}  // namespace

int main() {
    // The engine starts on the software path; the device figures bring Direct3D 11 up later.
    SetUseHardwareRendering(0);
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
    DeleteHandle(source);
    DeleteHandle(blurTarget);
    DeleteHandle(scaleTarget);
    MeasureDevice(&picture, &blurred, &scaled, weights8, weights32);
    ReleaseImageBuffer(&picture);
    ReleaseImageBuffer(&blurred);
    ReleaseImageBuffer(&scaled);
    EndEngine();
    return 0;
}
