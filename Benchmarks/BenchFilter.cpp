// Speed of the image filters on a 640 x 480 32-bit graph: the Gaussian blur with kernel widths 8
// and 32 (graph to graph) and the bicubic scaling to twice the size.
// On the software path the reference, measured in the same process, is a memcpy of the same
// picture's 1.2 MB. Each filter is reported through its public call (reading and writing the
// graphs included) and as the pixel kernel alone; the ratio is filter time / memcpy time.
// On Direct3D 11 and Direct3D 9 each filter's public call (graph to graph, waited for by reading
// one pixel back) is reported against the software kernel of the same filter: device time /
// software time. Under Wine the device is a rasterizer on the processor, so these say little of a
// GPU.
#include "BenchTiming.h"
#include "Ruvio.h"
#include "RvFont.h"
#include "RvGraphicsD3D11Internal.h"
#include "RvGraphicsApiChoice.h"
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

// The pictures and kernel weights every measurement works on.
struct PICTURES {
    IMAGE_BUFFER Picture, Blurred, Scaled;
    int Weights8[16], Weights32[16];
};

void CreatePictures(PICTURES *p) {
    CreateArgb8ImageBuffer(kWidth, kHeight, &p->Picture);
    CreateArgb8ImageBuffer(kWidth, kHeight, &p->Blurred);
    CreateArgb8ImageBuffer(kWidth * 2, kHeight * 2, &p->Scaled);
    FillPicture(&p->Picture);
    const float *floats;
    ComputeGaussWeights(8, 4.0f, &floats, p->Weights8);
    ComputeGaussWeights(32, 100.0f, &floats, p->Weights32);
}

void ReleasePictures(PICTURES *p) {
    ReleaseImageBuffer(&p->Picture);
    ReleaseImageBuffer(&p->Blurred);
    ReleaseImageBuffer(&p->Scaled);
}

// The filters on the device in use against their software kernels.
void MeasureDevice(const char *device, PICTURES *p) {
    IMAGE_BUFFER *picture = &p->Picture, *blurred = &p->Blurred, *scaled = &p->Scaled;
    const int *weights8 = p->Weights8, *weights32 = p->Weights32;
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
        std::printf("image filters, %s, 640 x 480 x 32\n", device);
        std::string name = device;
        ReportDevice((name + " Gaussian blur width 8").c_str(), MedianTimeRatio(
            [&] { FilterGaussPixels(picture, blurred, 4, weights8); },
            [&] { ApplyGraphFilterToGraph(source, blurTarget, 1, 8, 400); waitFor(blurTarget); }, 2));
        ReportDevice((name + " Gaussian blur width 32").c_str(), MedianTimeRatio(
            [&] { FilterGaussPixels(picture, blurred, 16, weights32); },
            [&] { ApplyGraphFilterToGraph(source, blurTarget, 1, 32, 10000); waitFor(blurTarget); }, 2));
        ReportDevice((name + " bicubic 2x").c_str(), MedianTimeRatio(
            [&] { FilterScalePixels(picture, scaled, kWidth * 2, kHeight * 2, 0, 4); },
            [&] { ApplyGraphFilterToGraph(source, scaleTarget, 16, kWidth * 2, kHeight * 2); waitFor(scaleTarget); }, 2));
    }
    if (source >= 0) DeleteHandle(source);
    if (blurTarget >= 0) DeleteHandle(blurTarget);
    if (scaleTarget >= 0) DeleteHandle(scaleTarget);
}

void StartEngine(int hardware, int direct3D9) {
    SetUseHardwareRendering(hardware);
    SetUseDirect3D9(direct3D9);
    ChangeWindowMode(1);
    SetScreenMode(kWidth, kHeight, 32, 60);
}

// Direct3D 9 is chosen at the engine's start: the engine starts again on it.
void MeasureDirect3D9() {
    StartEngine(1, 1);
    if (InitEngine() != 0 || GRAPHICS_API != GRAPHICS_API_D3D9 || CurrentDrawState.ShadersAvailable != 1) {
        std::printf("Direct3D 9 with shaders did not start; no device figures\n");
        EndEngine();
        return;
    }
    PICTURES pictures;
    CreatePictures(&pictures);
    MeasureDevice("Direct3D 9", &pictures);
    ReleasePictures(&pictures);
    EndEngine();
}

}  // namespace

int main() {
    // The engine starts on the software path; the Direct3D 11 figures bring the device up later.
    StartEngine(0, 0);
    if (InitEngine() != 0) return 1;
    PICTURES pictures;
    CreatePictures(&pictures);
    IMAGE_BUFFER &picture = pictures.Picture, &blurred = pictures.Blurred, &scaled = pictures.Scaled;
    const int *weights8 = pictures.Weights8, *weights32 = pictures.Weights32;
    int source = MakeGraph(kWidth, kHeight, &picture);
    int blurTarget = MakeGraph(kWidth, kHeight, nullptr);
    int scaleTarget = MakeGraph(kWidth * 2, kHeight * 2, nullptr);
    if (source < 0 || blurTarget < 0 || scaleTarget < 0) return 1;

    size_t bytes = (size_t)kWidth * kHeight * 4;
    std::vector<uint8_t> copy(bytes);
    auto reference = [&] { std::memcpy(copy.data(), picture.Pixels, bytes); };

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
    if (StartDirect3D11() == 0)
        MeasureDevice("Direct3D 11", &pictures);
    else
        std::printf("Direct3D 11 with shaders did not start; no device figures\n");
    if (GRAPHICS_API == GRAPHICS_API_D3D11) StopDirect3D11();
    ReleasePictures(&pictures);
    EndEngine();
    MeasureDirect3D9();
    return 0;
}
