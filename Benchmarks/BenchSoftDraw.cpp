// Speed of the stretched and the rotated software draws: a 320 x 240 32-bit picture stretched to
// 640 x 480 with alpha blending, and a 256 x 256 picture turned by 30 degrees onto a 640 x 480
// screen. When the benchmark is built with SDL2, each is reported as a ratio against SDL's own
// software paths measured in the same process: SDL_BlitScaled and SDL_RenderCopyEx on a software
// renderer over a surface. A ratio above 1 means the engine is faster than SDL.
#include "BenchTiming.h"
#include "RvMemImg.h"
#include "RvMemImgBlendSimd.h"
#include "RvMemImgDraw.h"

#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#ifdef RUVIO_BENCH_SDL2
#include <SDL.h>
#endif

using namespace Ruvio;

namespace {

// The small picture doubles exactly on both axes to fill the screen. The square, turned by 30
// degrees, spans 256 * (cos 30 + sin 30), about 350 pixels, so it fits inside the 480 rows without
// being clipped.
const int kScreenW = 640, kScreenH = 480;
const int kSmallW = 320, kSmallH = 240;
const int kTurnSide = 256;
const float kAngle = 30.0f * 3.14159265f / 180.0f;

// A striped picture; with alpha its alpha runs across the whole range (0 and 255 included).
std::vector<uint32_t> MakePixels(int w, int h, bool alpha) {
    std::vector<uint32_t> pixels(size_t(w) * h);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            // The alpha climbs by 3 per column and wraps: in row 0 it reaches 255 at x = 85 and
            // restarts at 2 at x = 86. In row 1, x = 85 gives 256, which wraps to 0.
            uint32_t a = alpha ? uint32_t((x * 3 + y) & 0xFF) : 0xFF;
            pixels[size_t(y) * w + x] = a << 24 | ((x * 7) & 0xFF) << 16 | ((y * 3) & 0xFF) << 8 | ((x + y) & 0xFF);
        }
    return pixels;
}

// Wraps the caller's pixels in an image description without copying them, then copies that image
// into a newly created picture. The same alpha flag picks the source format and the picture's own,
// so the two agree.
void MakePicture(MEMIMG *picture, const std::vector<uint32_t> &pixels, int w, int h, bool alpha) {
    IMAGE_BUFFER image = {};
    image.Format = *GetMemImgColorFormat(1, alpha, 0);
    image.Width = w;
    image.Height = h;
    // The pitch counts bytes, 4 per pixel: 1280 for a width of 320.
    image.Pitch = w * 4;
    image.Pixels = const_cast<uint32_t *>(pixels.data());
    CreateMemImg(picture, w, h, -1, 0xFFFFFFFF, 1, 0, alpha, 1, nullptr);
    CopyImageToMemImg(&image, nullptr, picture, 0, 0, w, h, 0, 0, 0);
}

#ifdef RUVIO_BENCH_SDL2
// Copies row by row, since a surface's pitch may be larger than w * 4. The caller owns the surface
// and frees it.
SDL_Surface *MakeSurface(const std::vector<uint32_t> &pixels, int w, int h, Uint32 format) {
    SDL_Surface *surface = SDL_CreateRGBSurfaceWithFormat(0, w, h, 32, format);
    for (int y = 0; y < h; y++)
        std::memcpy(static_cast<uint8_t *>(surface->pixels) + y * surface->pitch, &pixels[size_t(y) * w], w * 4);
    return surface;
}
#endif

}  // namespace

int main() {
    InitMemImgTables();
    MEMIMG screen = {}, alphaPicture = {}, plainPicture = {}, turnPicture = {};
    if (CreateScreenMemImg(&screen, kScreenW, kScreenH, 1) != 0) return 1;
    std::vector<uint32_t> alphaPixels = MakePixels(kSmallW, kSmallH, true);
    std::vector<uint32_t> plainPixels = MakePixels(kSmallW, kSmallH, false);
    std::vector<uint32_t> turnPixels = MakePixels(kTurnSide, kTurnSide, false);
    MakePicture(&alphaPicture, alphaPixels, kSmallW, kSmallH, true);
    MakePicture(&plainPicture, plainPixels, kSmallW, kSmallH, false);
    MakePicture(&turnPicture, turnPixels, kTurnSide, kTurnSide, false);
    FillMemImgRect(&screen, nullptr, 0x00404040u);
    RECT area = {0, 0, kScreenW, kScreenH};
    SetMemImgDrawArea(&area);
    SetMemImgDrawBright(0xFFFFFF);

    RECT whole = {0, 0, kScreenW, kScreenH};
    // The blend setting outlives the call that makes it, so each of these draws sets its own
    // first. Otherwise an opaque draw timed after stretchParam would still run at alpha 128.
    auto stretchAlpha = [&] {
        SetMemImgDrawBlend(0, 255);
        MemImgBlitStretched(&screen, &alphaPicture, &whole, 1, nullptr);
    };
    auto stretchParam = [&] {
        SetMemImgDrawBlend(1, 128);
        MemImgBlitStretched(&screen, &plainPicture, &whole, 0, nullptr);
    };
    auto turn = [&] {
        SetMemImgDrawBlend(0, 255);
        MemImgBlitRotated(&screen, &turnPicture, kScreenW / 2, kScreenH / 2, kAngle, 1.0f, 0, 0, nullptr);
    };
    // The turned picture covers about as many pixels as it has.
    FillMemImgRect(&screen, nullptr, 0xFFFFFFFFu);
    // One turn over a screen filled with 0xFFFFFFFF lets the loop count the pixels that changed;
    // about 256 * 256 = 65536 are expected. No source pixel is white itself: red is 255 only at x
    // = 73 and green only at y = 85, where blue is 158.
    turn();
    int covered = 0;
    for (int y = 0; y < kScreenH; y++)
        for (int x = 0; x < kScreenW; x++)
            covered += reinterpret_cast<const uint32_t *>(screen.Pixels + y * screen.Store->Pitch)[x] != 0xFFFFFFFFu;
    // BestTime gives seconds per call, the best of 7 rounds of 20 calls, hence the factor of 1000
    // for milliseconds.
    std::printf("stretched 320x240 to 640x480, source alpha:   %.3f ms\n", BestTime(stretchAlpha) * 1000);
    std::printf("stretched 320x240 to 640x480, alpha 128:      %.3f ms\n", BestTime(stretchParam) * 1000);
    std::printf("256x256 turned by 30 degrees:                 %.3f ms (%d pixels drawn)\n", BestTime(turn) * 1000, covered);

#ifdef RUVIO_BENCH_SDL2
    // The kernel path becomes part of every measure's name, so results from different instruction
    // sets stay apart.
    const std::string path = MemImgKernelPath();
    std::printf("features|processor has AVX2: %s; kernels use %s\n", ProcessorHasAvx2() ? "yes" : "no", path.c_str());
    // RGB888 is a 32-bit format whose top byte is unused, so the same pixel values serve SDL
    // without reordering channels.
    SDL_Surface *sdlScreen = SDL_CreateRGBSurfaceWithFormat(0, kScreenW, kScreenH, 32, SDL_PIXELFORMAT_RGB888);
    SDL_Surface *sdlAlpha = MakeSurface(alphaPixels, kSmallW, kSmallH, SDL_PIXELFORMAT_ARGB8888);
    SDL_Surface *sdlPlain = MakeSurface(plainPixels, kSmallW, kSmallH, SDL_PIXELFORMAT_RGB888);
    SDL_Surface *sdlTurn = MakeSurface(turnPixels, kTurnSide, kTurnSide, SDL_PIXELFORMAT_RGB888);
    SDL_Rect target = {0, 0, kScreenW, kScreenH};
    SDL_SetSurfaceBlendMode(sdlAlpha, SDL_BLENDMODE_BLEND);
    // SDL is the reference and the engine the measured side: 2.0 means the engine needs half of
    // SDL's time.
    BENCH_RATIO sdlStretchAlpha =
        KernelSpeedRatio([&] { SDL_BlitScaled(sdlAlpha, nullptr, sdlScreen, &target); }, stretchAlpha);
    // This surface has no alpha channel, so blend mode together with an alpha modulation of 128
    // gives the constant blending that stretchParam does.
    SDL_SetSurfaceBlendMode(sdlPlain, SDL_BLENDMODE_BLEND);
    SDL_SetSurfaceAlphaMod(sdlPlain, 128);
    BENCH_RATIO sdlStretchParam =
        KernelSpeedRatio([&] { SDL_BlitScaled(sdlPlain, nullptr, sdlScreen, &target); }, stretchParam);
    std::printf("SDL2 scaled blit, source alpha %.3f ms, alpha 128 %.3f ms\n", sdlStretchAlpha.Reference * 1000,
                sdlStretchParam.Reference * 1000);
    // The repetition count is passed explicitly because ReportRatio defaults to the count of the
    // median timings, not that of KernelSpeedRatio.
    ReportRatio(("stretched 2x with source alpha / SDL_BlitScaled, " + path).c_str(), sdlStretchAlpha.Ratio, ">=2.0", kKernelRepetitions);
    ReportRatio(("stretched 2x at alpha 128 / SDL_BlitScaled, " + path).c_str(), sdlStretchParam.Ratio, "", kKernelRepetitions);

    // The renderer draws straight into sdlScreen, so that surface has to outlive it. If the
    // renderer or the texture cannot be made, only the rotation comparison is left out.
    SDL_Renderer *renderer = SDL_CreateSoftwareRenderer(sdlScreen);
    SDL_Texture *texture = renderer ? SDL_CreateTextureFromSurface(renderer, sdlTurn) : nullptr;
    if (texture != nullptr) {
        SDL_SetTextureBlendMode(texture, SDL_BLENDMODE_NONE);
        // Centred like the engine's draw: the corner is at 320 - 128 = 192 and 240 - 128 = 112.
        // The null centre passed below turns the picture about the middle of this rectangle.
        SDL_Rect place = {kScreenW / 2 - kTurnSide / 2, kScreenH / 2 - kTurnSide / 2, kTurnSide, kTurnSide};
        // Within this block the name means the timing and hides the surface, which the texture has
        // already been made from and which is freed further down.
        BENCH_RATIO sdlTurn = KernelSpeedRatio(
            [&] {
                // SDL takes the angle in degrees, while kAngle holds the same 30 degrees in
                // radians for the engine.
                SDL_RenderCopyEx(renderer, texture, nullptr, &place, 30.0, nullptr, SDL_FLIP_NONE);
                // SDL may queue render commands, so the flush makes the drawing itself fall inside
                // the timed call.
                SDL_RenderFlush(renderer);
            },
            turn);
        std::printf("SDL2 RenderCopyEx %.3f ms\n", sdlTurn.Reference * 1000);
        ReportRatio(("turned by 30 degrees / SDL_RenderCopyEx, " + path).c_str(), sdlTurn.Ratio, "", kKernelRepetitions);
        SDL_DestroyTexture(texture);
    }
    // The renderer goes before the surfaces because it still refers to sdlScreen.
    if (renderer != nullptr) SDL_DestroyRenderer(renderer);
    for (SDL_Surface *s : {sdlScreen, sdlAlpha, sdlPlain, sdlTurn}) SDL_FreeSurface(s);
#endif
    for (MEMIMG *img : {&screen, &alphaPicture, &plainPicture, &turnPicture}) ReleaseMemImg(img);
    return 0;
}
