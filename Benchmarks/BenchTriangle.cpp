// Speed of textured triangles: a 640 x 480 32-bit picture drawn onto the whole 640 x 480 screen as
// the two triangles of a quad, opaque and alpha blended at 128, each reported as a ratio against
// the opaque unscaled blit of the same picture, measured in the same process. A ratio of 1 means
// the triangles fill the screen as fast as the blit.
#include "BenchTiming.h"
#include "RvMemImg.h"
#include "RvMemImgTriangle.h"

#include <windows.h>

#include <cstdio>
#include <vector>

using namespace Ruvio;

namespace {

const int kWidth = 640, kHeight = 480;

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

    SetMemImgDrawBlend(0, 255);
    double blit = BestTime([&] { MemImgBlit(&screen, &picture, 0, 0, 0, nullptr); });
    double opaque = BestTime([&] { DrawQuad(&screen, &picture); });
    SetMemImgDrawBlend(1, 128);
    double blended = BestTime([&] { DrawQuad(&screen, &picture); });

    std::printf("opaque blit of 640 x 480:          %.3f ms\n", blit * 1000);
    std::printf("two triangles, opaque:             %.3f ms   ratio against the blit %.2f\n", opaque * 1000, blit / opaque);
    std::printf("two triangles, alpha blend 128:    %.3f ms   ratio against the blit %.2f\n", blended * 1000,
                blit / blended);
    ReleaseMemImg(&picture);
    ReleaseMemImg(&screen);
    return 0;
}
