// Speed of the software blit: a 640 x 480 32-bit picture drawn into a 640 x 480 32-bit screen,
// opaque, with a transparent colour, alpha blended at 128 and added. Each is reported as a ratio
// against references measured in the same process: a memcpy of the same bytes and, when the
// benchmark is built with SDL2, SDL's own software blitter (plain and blended).
// A ratio above 1 means the blit is faster than the reference.
#include "BenchTiming.h"
#include "RvMemImg.h"
#include "RvMemImgBlendSimd.h"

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

// Screen, picture and the SDL surfaces all share this size, so a draw at 0, 0 covers the whole
// target.
const int kWidth = 640, kHeight = 480;
// The picture's body must never produce this colour, or it would gain holes. It does not: red 255
// needs x % 256 == 73 and green 0 needs y % 256 == 0, which leaves blue at 73 instead of 255.
const uint32_t kKey = 0x00FF00FFu;

// A picture with a transparent frame and a striped body, converted as a whole so that its
// run table is valid.
void MakePicture(MEMIMG *picture) {
    std::vector<uint32_t> pixels(kWidth * kHeight);
    for (int y = 0; y < kHeight; y++)
        for (int x = 0; x < kWidth; x++) {
            // The frame is 32 columns at the left and right only. Inside it, 16 x 16 cells form
            // diagonal stripes: x = 40, y = 48 gives 2 + 3 = 5 and is transparent, while x = 40, y
            // = 32 gives 4 and is opaque. A row thus alternates between runs of 64 opaque and 16
            // transparent pixels.
            bool transparent = x < 32 || x >= kWidth - 32 || ((x / 16 + y / 16) % 5 == 0);
            // Packs red, green and blue from bit 16 downwards with the top byte zero, as in the
            // key: x = 100, y = 50 gives 0x00BC9696.
            pixels[y * kWidth + x] = transparent ? kKey : 0x00000000u | ((x * 7) & 0xFF) << 16 | ((y * 3) & 0xFF) << 8 | ((x + y) & 0xFF);
        }
    IMAGE_BUFFER image = {};
    image.Format = *GetMemImgColorFormat(1, 0, 0);
    image.Width = kWidth;
    image.Height = kHeight;
    image.Pitch = kWidth * 4;
    // The image only points into the local vector, so the transfer into the picture has to happen
    // before this function returns.
    image.Pixels = pixels.data();
    CreateMemImg(picture, kWidth, kHeight, -1, kKey, 1, 0, 0, 1, nullptr);
    CopyImageToMemImg(&image, nullptr, picture, 0, 0, kWidth, kHeight, 0, 0, 0);
}

}  // namespace

int main() {
    // The tables are set up before any colour format is looked up or any MEMIMG is created.
    InitMemImgTables();
    MEMIMG screen = {}, picture = {};
    if (CreateScreenMemImg(&screen, kWidth, kHeight, 1) != 0) return 1;
    MakePicture(&picture);
    FillMemImgRect(&screen, nullptr, 0x00404040u);
    RECT area = {0, 0, kWidth, kHeight};
    SetMemImgDrawArea(&area);
    // Draw area and brightness are set once and hold for all blits below; the cases change only
    // the blend mode and its parameter.
    SetMemImgDrawBright(0xFFFFFF);

    size_t bytes = size_t(screen.Store->Pitch) * kHeight;
    // The memcpy source is a separate snapshot of the picture, counted with the screen's pitch, so
    // picture and screen must have the same pitch.
    std::vector<uint8_t> copySource(picture.Pixels, picture.Pixels + bytes);
    // Writes to the same screen memory as the blits, so both sides of a ratio have the same
    // target.
    auto copy = [&] { std::memcpy(screen.Pixels, copySource.data(), bytes); };

    // The order of the rows matters: the SDL2 section picks them again by index, 0 to 3.
    struct CASE {
        const char *Name;
        int Mode, Param, Trans;
        const char *Aim;
    } cases[] = {
        {"opaque blit", 0, 255, 0, ""},
        {"blit with transparent colour", 0, 255, 1, ""},
        {"alpha blit at 128", 1, 128, 0, ">=0.6"},
        {"added blit", 2, 255, 0, ""},
    };
    const std::string path = MemImgKernelPath();
    std::printf("features|processor has AVX2: %s; kernels use %s\n", ProcessorHasAvx2() ? "yes" : "no", path.c_str());
    BENCH_RATIO results[4];
    for (int i = 0; i < 4; i++) {
        const CASE &c = cases[i];
        // The reference goes first and the measured work second. Setting the blend is part of the
        // timed work.
        results[i] = KernelSpeedRatio(copy, [&] {
            SetMemImgDrawBlend(c.Mode, c.Param);
            MemImgBlit(&screen, &picture, 0, 0, c.Trans, nullptr);
        });
    }
    // Each case times its own memcpy; the one printed here belongs to the first case.
    std::printf("memcpy of %u bytes: %.3f ms\n", unsigned(bytes), results[0].Reference * 1000);
    for (int i = 0; i < 4; i++) {
        std::printf("%-30s %.3f ms\n", cases[i].Name, results[i].Measured * 1000);
        ReportRatio((std::string(cases[i].Name) + " / memcpy of the same bytes, " + path).c_str(), results[i].Ratio,
                    cases[i].Aim, kKernelRepetitions);
    }
#ifdef RUVIO_BENCH_SDL2
    SDL_Surface *sdlScreen = SDL_CreateRGBSurfaceWithFormat(0, kWidth, kHeight, 32, SDL_PIXELFORMAT_RGB888);
    SDL_Surface *sdlPicture = SDL_CreateRGBSurfaceWithFormat(0, kWidth, kHeight, 32, SDL_PIXELFORMAT_RGB888);
    // Copied row by row, because SDL chooses its own pitch. Taking the pixels from the engine's
    // picture gives both blitters the same colours.
    for (int y = 0; y < kHeight; y++)
        std::memcpy(static_cast<uint8_t *>(sdlPicture->pixels) + y * sdlPicture->pitch,
                    picture.Pixels + y * picture.Store->Pitch, kWidth * 4);
    auto sdlBlit = [&] { SDL_BlitSurface(sdlPicture, nullptr, sdlScreen, nullptr); };
    // Returns a callable for one case. The index is captured by value, since the parameter is gone
    // by the time the callable runs.
    auto engineBlit = [&](int i) {
        return [&, i] {
            SetMemImgDrawBlend(cases[i].Mode, cases[i].Param);
            MemImgBlit(&screen, &picture, 0, 0, cases[i].Trans, nullptr);
        };
    };
    SDL_SetSurfaceBlendMode(sdlPicture, SDL_BLENDMODE_NONE);
    BENCH_RATIO sdlPlain = KernelSpeedRatio(sdlBlit, engineBlit(0));
    SDL_SetColorKey(sdlPicture, SDL_TRUE, kKey);
    BENCH_RATIO sdlKeyed = KernelSpeedRatio(sdlBlit, engineBlit(1));
    // The surface keeps its state between measurements, so the key is switched off before
    // blending, to match case 2, which draws without transparency.
    SDL_SetColorKey(sdlPicture, SDL_FALSE, 0);
    SDL_SetSurfaceBlendMode(sdlPicture, SDL_BLENDMODE_BLEND);
    SDL_SetSurfaceAlphaMod(sdlPicture, 128);
    BENCH_RATIO sdlBlend = KernelSpeedRatio(sdlBlit, engineBlit(2));
    SDL_SetSurfaceBlendMode(sdlPicture, SDL_BLENDMODE_ADD);
    // Back to full alpha; otherwise the 128 from the blended case would also halve the added
    // colours.
    SDL_SetSurfaceAlphaMod(sdlPicture, 255);
    BENCH_RATIO sdlAdd = KernelSpeedRatio(sdlBlit, engineBlit(3));
    // In these results the Reference time is SDL's, not that of memcpy.
    std::printf("SDL2 plain %.3f ms, colour key %.3f ms, blended 128 %.3f ms, add %.3f ms\n", sdlPlain.Reference * 1000,
                sdlKeyed.Reference * 1000, sdlBlend.Reference * 1000, sdlAdd.Reference * 1000);
    ReportRatio(("opaque blit / SDL2 plain blit, " + path).c_str(), sdlPlain.Ratio, "", kKernelRepetitions);
    ReportRatio(("blit with transparent colour / SDL2 colour key, " + path).c_str(), sdlKeyed.Ratio, "", kKernelRepetitions);
    ReportRatio(("alpha blit at 128 / SDL2 blended blit, " + path).c_str(), sdlBlend.Ratio, "", kKernelRepetitions);
    ReportRatio(("added blit / SDL2 added blit, " + path).c_str(), sdlAdd.Ratio, "", kKernelRepetitions);
    SDL_FreeSurface(sdlPicture);
    SDL_FreeSurface(sdlScreen);
#endif
    ReleaseMemImg(&picture);
    ReleaseMemImg(&screen);
    return 0;
}
