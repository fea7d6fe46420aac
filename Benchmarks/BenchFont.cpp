// Speed of the result scene's text on the software path. The scene sets the default font size two
// or three times every frame, and each change makes the default font anew. One frame here draws
// what the result scene draws (the background picture, the score at size 64, the hit rate or the
// no-shot text at size 32, the grade picture, back to size 20) into a 640 x 480 32-bit screen.
// The reference, measured in the same process, is the same frame's picture draws alone.
// Reported: the time of a frame and the ratio frame / reference.
#include "BenchTiming.h"
#include "Ruvio.h"
#include "RvGraphics.h"

#include <windows.h>

#include <cstdio>

using namespace Ruvio;

namespace {

int MakePicture(int width, int height, int r, int g, int b) {
    GRAPH_CREATE_PARAMS params;
    InitGraphCreateParams(&params);
    int graph = CreateBlankGraph(&params, width, height, 0, 0, 0, 0, 0);
    FillGraph(graph, r, g, b, 255, 0);
    return graph;
}

}  // namespace

int main() {
    ChangeWindowMode(1);
    SetScreenMode(640, 480, 32, 60);
    if (InitEngine() != 0) return 1;
    int background = MakePicture(640, 480, 40, 60, 90);
    int grade = MakePicture(240, 120, 200, 160, 40);
    unsigned red = MakeScreenColor(255, 0, 0);
    const char noShot[] = "\x82\xe2\x82\xe9\x8b\x43\x82\xc8\x82\xb5\x81\x49";  // やる気なし！ (CP932)

    auto pictures = [&] {
        ClearScreen(nullptr);
        DrawGraphAt(0, 0, background, 1);
        DrawGraphRotated(500, 405, 0.75, 0.0, grade, 1, 0);
    };
    auto withHitRate = [&] {
        ClearScreen(nullptr);
        DrawGraphAt(0, 0, background, 1);
        SetDefaultFontSize(64);
        DrawFormattedText(340, 170, red, "%d", 27350);
        DrawFormattedText(340, 250, red, "%3.1f", 87.5);
        SetDefaultFontSize(20);
        DrawGraphRotated(500, 405, 0.75, 0.0, grade, 1, 0);
    };
    auto noShots = [&] {
        ClearScreen(nullptr);
        DrawGraphAt(0, 0, background, 1);
        SetDefaultFontSize(64);
        DrawFormattedText(340, 170, red, "%d", 0);
        SetDefaultFontSize(32);
        DrawTextDefaultFont(300, 270, noShot, red, 0);
        SetDefaultFontSize(20);
        DrawGraphRotated(500, 405, 0.75, 0.0, grade, 1, 0);
    };
    withHitRate();  // the first fonts of the process warm GDI's caches
    noShots();

    BENCH_RATIO hitRate = MedianTimeRatio(pictures, withHitRate, 3);
    BENCH_RATIO none = MedianTimeRatio(pictures, noShots, 3);
    std::printf("result frame, software path, 640 x 480 x 32\n");
    std::printf("  pictures alone (reference):   %7.3f ms\n", hitRate.Reference * 1e3);
    std::printf("  with score and hit rate:      %7.3f ms\n", hitRate.Measured * 1e3);
    std::printf("  with score and no-shot text:  %7.3f ms\n", none.Measured * 1e3);
    ReportRatio("result frame with score and hit rate / pictures alone (time)", hitRate.Ratio, "");
    ReportRatio("result frame with score and no-shot text / pictures alone (time)", none.Ratio, "");
    EndEngine();
    return 0;
}
