// Speed of the stretched and the rotated software draws: a 320 x 240 32-bit picture stretched to
// 640 x 480 with alpha blending, and a 256 x 256 picture turned by 30 degrees onto a 640 x 480
// screen. When the benchmark is built with SDL2, each is reported as a ratio against SDL's own
// software paths measured in the same process: SDL_BlitScaled and SDL_RenderCopyEx on a software
// renderer over a surface. A ratio above 1 means the engine is faster than SDL.
#include "BenchTiming.h"
#include "RvMemImg.h"
#include "RvMemImgDraw.h"

#include <windows.h>

#include <cstdio>
#include <cstring>
#include <vector>

#ifdef RUVIO_BENCH_SDL2
#include <SDL.h>
#endif

using namespace Ruvio;

namespace {

const int kScreenW = 640, kScreenH = 480;
const int kSmallW = 320, kSmallH = 240;
const int kTurnSide = 256;
const float kAngle = 30.0f * 3.14159265f / 180.0f;

// A striped picture; with alpha its alpha runs across the whole range (0 and 255 included).
std::vector<uint32_t> MakePixels(int w, int h, bool alpha) {
    std::vector<uint32_t> pixels(size_t(w) * h);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            uint32_t a = alpha ? uint32_t((x * 3 + y) & 0xFF) : 0xFF;
            pixels[size_t(y) * w + x] = a << 24 | ((x * 7) & 0xFF) << 16 | ((y * 3) & 0xFF) << 8 | ((x + y) & 0xFF);
        }
    return pixels;
}

void MakePicture(MEMIMG *picture, const std::vector<uint32_t> &pixels, int w, int h, bool alpha) {
    IMAGE_BUFFER image = {};
    image.Format = *GetMemImgColorFormat(1, alpha, 0);
    image.Width = w;
    image.Height = h;
    image.Pitch = w * 4;
    image.Pixels = const_cast<uint32_t *>(pixels.data());
    CreateMemImg(picture, w, h, -1, 0xFFFFFFFF, 1, 0, alpha, 1, nullptr);
    CopyImageToMemImg(&image, nullptr, picture, 0, 0, w, h, 0, 0, 0);
}

#ifdef RUVIO_BENCH_SDL2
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
    SetMemImgDrawBlend(0, 255);
    double stretchAlpha = BestTime([&] { MemImgBlitStretched(&screen, &alphaPicture, &whole, 1, nullptr); });
    SetMemImgDrawBlend(1, 128);
    double stretchParam = BestTime([&] { MemImgBlitStretched(&screen, &plainPicture, &whole, 0, nullptr); });
    SetMemImgDrawBlend(0, 255);
    // The turned picture covers about as many pixels as it has.
    FillMemImgRect(&screen, nullptr, 0xFFFFFFFFu);
    MemImgBlitRotated(&screen, &turnPicture, kScreenW / 2, kScreenH / 2, kAngle, 1.0f, 0, 0, nullptr);
    int covered = 0;
    for (int y = 0; y < kScreenH; y++)
        for (int x = 0; x < kScreenW; x++)
            covered += reinterpret_cast<const uint32_t *>(screen.Pixels + y * screen.Store->Pitch)[x] != 0xFFFFFFFFu;
    double turn = BestTime([&] {
        MemImgBlitRotated(&screen, &turnPicture, kScreenW / 2, kScreenH / 2, kAngle, 1.0f, 0, 0, nullptr);
    });
    std::printf("stretched 320x240 to 640x480, source alpha:   %.3f ms\n", stretchAlpha * 1000);
    std::printf("stretched 320x240 to 640x480, alpha 128:      %.3f ms\n", stretchParam * 1000);
    std::printf("256x256 turned by 30 degrees:                 %.3f ms (%d pixels drawn)\n", turn * 1000, covered);

#ifdef RUVIO_BENCH_SDL2
    SDL_Surface *sdlScreen = SDL_CreateRGBSurfaceWithFormat(0, kScreenW, kScreenH, 32, SDL_PIXELFORMAT_RGB888);
    SDL_Surface *sdlAlpha = MakeSurface(alphaPixels, kSmallW, kSmallH, SDL_PIXELFORMAT_ARGB8888);
    SDL_Surface *sdlPlain = MakeSurface(plainPixels, kSmallW, kSmallH, SDL_PIXELFORMAT_RGB888);
    SDL_Surface *sdlTurn = MakeSurface(turnPixels, kTurnSide, kTurnSide, SDL_PIXELFORMAT_RGB888);
    SDL_Rect target = {0, 0, kScreenW, kScreenH};
    SDL_SetSurfaceBlendMode(sdlAlpha, SDL_BLENDMODE_BLEND);
    double sdlStretchAlpha = BestTime([&] { SDL_BlitScaled(sdlAlpha, nullptr, sdlScreen, &target); });
    SDL_SetSurfaceBlendMode(sdlPlain, SDL_BLENDMODE_BLEND);
    SDL_SetSurfaceAlphaMod(sdlPlain, 128);
    double sdlStretchParam = BestTime([&] { SDL_BlitScaled(sdlPlain, nullptr, sdlScreen, &target); });

    SDL_Renderer *renderer = SDL_CreateSoftwareRenderer(sdlScreen);
    SDL_Texture *texture = renderer ? SDL_CreateTextureFromSurface(renderer, sdlTurn) : nullptr;
    double sdlTurnTime = 0;
    if (texture != nullptr) {
        SDL_SetTextureBlendMode(texture, SDL_BLENDMODE_NONE);
        SDL_Rect place = {kScreenW / 2 - kTurnSide / 2, kScreenH / 2 - kTurnSide / 2, kTurnSide, kTurnSide};
        sdlTurnTime = BestTime([&] {
            SDL_RenderCopyEx(renderer, texture, nullptr, &place, 30.0, nullptr, SDL_FLIP_NONE);
            SDL_RenderFlush(renderer);
        });
    }
    std::printf("SDL2 scaled blit, source alpha %.3f ms, alpha 128 %.3f ms; RenderCopyEx %.3f ms\n",
                sdlStretchAlpha * 1000, sdlStretchParam * 1000, sdlTurnTime * 1000);
    std::printf("stretched source alpha against SDL_BlitScaled   %.2f\n", sdlStretchAlpha / stretchAlpha);
    std::printf("stretched alpha 128 against SDL_BlitScaled      %.2f\n", sdlStretchParam / stretchParam);
    if (texture != nullptr) std::printf("turned against SDL_RenderCopyEx                 %.2f\n", sdlTurnTime / turn);
    if (texture != nullptr) SDL_DestroyTexture(texture);
    if (renderer != nullptr) SDL_DestroyRenderer(renderer);
    for (SDL_Surface *s : {sdlScreen, sdlAlpha, sdlPlain, sdlTurn}) SDL_FreeSurface(s);
#endif
    for (MEMIMG *img : {&screen, &alphaPicture, &plainPicture, &turnPicture}) ReleaseMemImg(img);
    return 0;
}
