// Speed of textured triangles: a 640 x 480 32-bit picture drawn onto the whole 640 x 480 screen as
// the two triangles of a quad, opaque and alpha blended at 128, each reported as a ratio against
// the opaque unscaled blit of the same picture, measured in the same process. A ratio of 1 means
// the triangles fill the screen as fast as the blit. The kernels' instruction set (AVX2 where the
// processor has it, SSE2 with RUVIO_SIMD=sse2) is named in the report, since the aims differ.
#include "BenchTiming.h"
#include "RvMemImg.h"
#include "RvMemImgBlendSimd.h"
#include "RvMemImgTriangle.h"

#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

using namespace Ruvio;

namespace {

const int kWidth = 640, kHeight = 480;
// The draws take a tenth of a millisecond: more repetitions, so that the best batches of each side
// come from more moments of every processor.
const int kRepetitions = 4 * kKernelRepetitions;

void MakePicture(MEMIMG *picture) {
    std::vector<uint32_t> pixels(kWidth * kHeight);
    for (int y = 0; y < kHeight; y++)
        for (int x = 0; x < kWidth; x++)
            pixels[y * kWidth + x] = uint32_t((x * 7) & 0xFF) << 16 | uint32_t((y * 3) & 0xFF) << 8 | uint32_t((x + y) & 0xFF);
    IMAGE_BUFFER image = {};
    image.Format = *GetMemImgColorFormat(1, 0, 0);
    image.Width = kWidth;
    image.Height = kHeight;
    image.Pitch = kWidth * 4;
    image.Pixels = pixels.data();
    CreateMemImg(picture, kWidth, kHeight, -1, 0, 1, 0, 0, 1, nullptr);
    CopyImageToMemImg(&image, nullptr, picture, 0, 0, kWidth, kHeight, 0, 0, 0);
}

// The picture onto the whole screen as two triangles sharing the top-right to bottom-left diagonal.
void DrawQuad(MEMIMG *screen, const MEMIMG *picture) {
    const MEMIMG_TRI_VERTEX corners[4] = {
        {0, 0, 0, 0}, {kWidth, 0, kWidth, 0}, {0, kHeight, 0, kHeight}, {kWidth, kHeight, kWidth, kHeight}};
    MemImgDrawTriangle(screen, picture, &corners[0], 0, nullptr, 0);
    MemImgDrawTriangle(screen, picture, &corners[1], 0, nullptr, 0);
}

}  // namespace

int main() {
    InitMemImgTables();
    MEMIMG screen = {}, picture = {};
    if (CreateScreenMemImg(&screen, kWidth, kHeight, 1) != 0) return 1;
    MakePicture(&picture);
    FillMemImgRect(&screen, nullptr, 0x00404040u);
    RECT area = {0, 0, kWidth, kHeight};
    SetMemImgDrawArea(&area);
    SetMemImgDrawBright(0xFFFFFF);

    auto blit = [&] {
        SetMemImgDrawBlend(0, 255);
        MemImgBlit(&screen, &picture, 0, 0, 0, nullptr);
    };
    BENCH_RATIO opaque = KernelSpeedRatio(blit, [&] {
        SetMemImgDrawBlend(0, 255);
        DrawQuad(&screen, &picture);
    }, 10, kRepetitions);
    BENCH_RATIO blended = KernelSpeedRatio(blit, [&] {
        SetMemImgDrawBlend(1, 128);
        DrawQuad(&screen, &picture);
    }, 10, kRepetitions);

    const std::string path = MemImgKernelPath();
    std::printf("features|processor has AVX2: %s; kernels use %s\n", ProcessorHasAvx2() ? "yes" : "no", path.c_str());
    std::printf("opaque blit of 640 x 480:          %.3f ms\n", opaque.Reference * 1000);
    std::printf("two triangles, opaque:             %.3f ms\n", opaque.Measured * 1000);
    std::printf("two triangles, alpha blend 128:    %.3f ms\n", blended.Measured * 1000);
    ReportRatio(("opaque textured triangles / opaque blit, " + path).c_str(), opaque.Ratio, "", kRepetitions);
    ReportRatio(("alpha-blended textured triangles / opaque blit, " + path).c_str(), blended.Ratio,
                path == "AVX2" ? ">=0.5" : ">=0.3", kRepetitions);
    ReleaseMemImg(&picture);
    ReleaseMemImg(&screen);
    return 0;
}
