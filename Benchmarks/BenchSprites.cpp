// Speed of many small sprites through the engine's public drawing calls on the hardware paths:
// 10,000 alpha-blended 32 x 32 sprites a frame into a 640 x 480 screen, on Direct3D 11 and on
// Direct3D 9, each against SDL2's renderer on the same API drawing the same frame in the same
// process (SDL_RenderCopy, batching on). Both sides end every frame the same way: one pixel read
// back, which waits until the frame is drawn, then a present without waiting for the vertical
// blank. The ratio is frames per second of the engine over SDL2's, above 1 when the engine is
// faster.
// Also measured: the CPU time the game's own thread spends on a frame (drawn and presented, as a
// game's frame is) on Direct3D 11 against the software path drawing the same frame (below 1 when
// Direct3D 11 costs the game less).
#include "BenchTiming.h"
#include "Ruvio.h"
#include "RvGraphicsApiChoice.h"

#include <windows.h>

#include <cstdio>
#include <cstdint>
#include <cstring>
#include <vector>

#ifdef RUVIO_BENCH_SDL2
#include <SDL.h>
#endif

using namespace Ruvio;

namespace {

const int kWidth = 640, kHeight = 480, kSprite = 32, kSprites = 10000;
// Frames behind one timing; each repetition takes the better of two timings of each side.
const int kFramesPerTiming = 4;
const int kRepetitions = 21;

struct SPRITE_POS {
    int X, Y;
};

// Places spread over the whole screen, the same on both sides.
std::vector<SPRITE_POS> SpritePlaces() {
    std::vector<SPRITE_POS> places(kSprites);
    uint32_t seed = 12345;
    for (SPRITE_POS &p : places) {
        seed = seed * 1664525u + 1013904223u;
        p.X = int((seed >> 8) % (kWidth - kSprite));
        seed = seed * 1664525u + 1013904223u;
        p.Y = int((seed >> 8) % (kHeight - kSprite));
    }
    return places;
}

// A soft round sprite: opaque in the middle, fading out to clear corners (ARGB, straight alpha).
std::vector<uint32_t> SpritePixels() {
    std::vector<uint32_t> pixels(kSprite * kSprite);
    for (int y = 0; y < kSprite; y++)
        for (int x = 0; x < kSprite; x++) {
            int dx = 2 * x - kSprite + 1, dy = 2 * y - kSprite + 1;
            int distance = dx * dx + dy * dy, edge = kSprite * kSprite;
            uint32_t alpha = distance >= edge ? 0 : uint32_t(255 - 255 * distance / edge);
            pixels[y * kSprite + x] = alpha << 24 | uint32_t(x * 8) << 16 | uint32_t(y * 8) << 8 | 0x80;
        }
    return pixels;
}

// The CPU time the calling thread has used, in seconds.
double ThreadCpuTime() {
    FILETIME created, exited, kernel, user;
    GetThreadTimes(GetCurrentThread(), &created, &exited, &kernel, &user);
    auto seconds = [](const FILETIME &t) { return double(uint64_t(t.dwHighDateTime) << 32 | t.dwLowDateTime) * 1e-7; };
    return seconds(kernel) + seconds(user);
}

// The engine started on one path, with its sprite graph.
class EngineSide {
  public:
    enum PATH { DIRECT3D11, DIRECT3D9, SOFTWARE };

    explicit EngineSide(PATH path) : places(SpritePlaces()) {
        ChangeWindowMode(1);
        SetScreenMode(kWidth, kHeight, 32, 60);
        SetWaitForVSync(0);
        SetUseHardwareRendering(path != SOFTWARE);
        SetUseDirect3D9(path == DIRECT3D9);
        if (InitEngine() == -1) return;
        SelectDrawScreen(DRAW_SCREEN_BACK);
        std::vector<uint32_t> pixels = SpritePixels();
        IMAGE_BUFFER image = {};
        InitArgb8ColorFormat(&image.Format);
        image.Width = kSprite;
        image.Height = kSprite;
        image.Pitch = kSprite * 4;
        image.Pixels = pixels.data();
        graph = CreateGraphFromImages(&image, nullptr, 0, 0);
        started = graph != -1 && (path == SOFTWARE ? GRAPHICS_API == GRAPHICS_API_NONE
                                                   : GRAPHICS_API == (path == DIRECT3D9 ? GRAPHICS_API_D3D9 : GRAPHICS_API_D3D11));
    }
    ~EngineSide() { EndEngine(); }

    bool Started() const { return started; }

    // One frame; readBack waits for it to be drawn, else it ends with the present as a game's does.
    void DrawFrame(bool readBack = true) {
        PumpMessages();
        ClearScreen(nullptr);
        SetDrawBlend(BLEND_MODE_ALPHA, 255);
        for (const SPRITE_POS &p : places) DrawGraphAt(p.X, p.Y, graph, 1);
        SetDrawBlend(BLEND_MODE_NONE, 255);
        if (readBack) lastPixel = ReadScreenPixel(kWidth / 2, kHeight / 2);
        FlipScreen();
    }

  private:
    std::vector<SPRITE_POS> places;
    int graph = -1;
    bool started = false;
    int lastPixel = 0;
};

#ifdef RUVIO_BENCH_SDL2
// SDL2's renderer on one API (its driver name), in a window of its own.
class SdlSide {
  public:
    explicit SdlSide(const char *driver) : places(SpritePlaces()) {
        SDL_SetHint(SDL_HINT_RENDER_BATCHING, "1");
        if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return;
        window = SDL_CreateWindow("SDL2", 0, 0, kWidth, kHeight, 0);
        int index = -1;
        for (int i = 0; i < SDL_GetNumRenderDrivers(); i++) {
            SDL_RendererInfo info;
            if (SDL_GetRenderDriverInfo(i, &info) == 0 && std::strcmp(info.name, driver) == 0) index = i;
        }
        if (!window || index < 0) return;
        renderer = SDL_CreateRenderer(window, index, SDL_RENDERER_ACCELERATED);
        if (!renderer) return;
        std::vector<uint32_t> pixels = SpritePixels();
        texture = SDL_CreateTexture(renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STATIC, kSprite, kSprite);
        if (!texture) return;
        SDL_UpdateTexture(texture, nullptr, pixels.data(), kSprite * 4);
        SDL_SetTextureBlendMode(texture, SDL_BLENDMODE_BLEND);
    }
    ~SdlSide() {
        if (texture) SDL_DestroyTexture(texture);
        if (renderer) SDL_DestroyRenderer(renderer);
        if (window) SDL_DestroyWindow(window);
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
    }

    bool Started() const { return texture != nullptr; }

    void DrawFrame() {
        SDL_PumpEvents();
        SDL_SetRenderDrawColor(renderer, 0, 0, 0, 255);
        SDL_RenderClear(renderer);
        for (const SPRITE_POS &p : places) {
            SDL_Rect to = {p.X, p.Y, kSprite, kSprite};
            SDL_RenderCopy(renderer, texture, nullptr, &to);
        }
        SDL_Rect one = {kWidth / 2, kHeight / 2, 1, 1};
        SDL_RenderReadPixels(renderer, &one, SDL_PIXELFORMAT_ARGB8888, &lastPixel, 4);
        SDL_RenderPresent(renderer);
    }

  private:
    std::vector<SPRITE_POS> places;
    SDL_Window *window = nullptr;
    SDL_Renderer *renderer = nullptr;
    SDL_Texture *texture = nullptr;
    uint32_t lastPixel = 0;
};

// Speed of measured against reference as MedianSpeedRatio gives it, but with the side that goes
// first changing from one round to the next: a frame handed to the device can leave work (its
// present) that the next frame drawn in the process pays for, and each side then pays for the
// other's as often.
template <class R, class M>
BENCH_RATIO AlternatingSpeedRatio(R reference, M measured) {
    std::vector<double> ratios, references, measures;
    reference(), measured();
    for (int i = 0; i < kRepetitions; i++) {
        double r = 1e30, m = 1e30;
        for (int round = 0; round < 2; round++) {
            if (round == 0) r = std::min(r, TimeOfCalls(reference, kFramesPerTiming));
            m = std::min(m, TimeOfCalls(measured, kFramesPerTiming));
            if (round == 1) r = std::min(r, TimeOfCalls(reference, kFramesPerTiming));
        }
        ratios.push_back(r / m);
        references.push_back(r);
        measures.push_back(m);
    }
    return {Median(ratios), Median(references), Median(measures)};
}

// Frames per second of the engine over SDL2's on one API; false where either side cannot start.
bool CompareWithSdl(EngineSide::PATH path, const char *driver, const char *measure) {
    // SDL's window first: the engine's window, made last, is the active one, so the engine draws
    // on rather than waiting for its window to be active again.
    SdlSide sdl(driver);
    EngineSide engine(path);
    if (!engine.Started() || !sdl.Started()) {
        std::printf("%s: not measured, %s could not start\n", measure, engine.Started() ? "SDL2" : "the engine");
        return false;
    }
    BENCH_RATIO r = AlternatingSpeedRatio([&] { sdl.DrawFrame(); }, [&] { engine.DrawFrame(); });
    std::printf("%s: SDL2 %.1f frames/s, engine %.1f frames/s\n", measure, 1 / r.Reference, 1 / r.Measured);
    ReportRatio(measure, r.Ratio, ">=1.0", kRepetitions);
    return true;
}
#endif

// Timings of the CPU time, each over enough frames for the coarse clock of thread times.
const int kCpuTimings = 7, kFramesPerCpuTiming = 8;

// The median CPU time of the game's thread per frame on one path, frames ending with the present.
double EngineCpuTimePerFrame(EngineSide &engine) {
    std::vector<double> times;
    engine.DrawFrame(false);
    for (int i = 0; i < kCpuTimings; i++) {
        double start = ThreadCpuTime();
        for (int frame = 0; frame < kFramesPerCpuTiming; frame++) engine.DrawFrame(false);
        times.push_back((ThreadCpuTime() - start) / kFramesPerCpuTiming);
    }
    return Median(times);
}

}  // namespace

int main() {
    bool failed = false;
#ifdef RUVIO_BENCH_SDL2
    failed |= !CompareWithSdl(EngineSide::DIRECT3D11, "direct3d11",
                              "10,000 alpha sprites, frames/s on Direct3D 11 / SDL2 direct3d11 renderer");
    failed |= !CompareWithSdl(EngineSide::DIRECT3D9, "direct3d",
                              "10,000 alpha sprites, frames/s on Direct3D 9 / SDL2 direct3d renderer");
#endif
    double hardware = 0, software = 0;
    {
        EngineSide engine(EngineSide::DIRECT3D11);
        if (engine.Started()) hardware = EngineCpuTimePerFrame(engine);
    }
    {
        EngineSide engine(EngineSide::SOFTWARE);
        if (engine.Started()) software = EngineCpuTimePerFrame(engine);
    }
    if (hardware <= 0 || software <= 0) {
        std::printf("CPU time per frame: not measured, a path could not start\n");
        return 1;
    }
    std::printf("CPU time of the game's thread per frame: Direct3D 11 %.3f ms, software %.3f ms\n", hardware * 1000,
                software * 1000);
    ReportRatio("10,000 alpha sprites, game thread's CPU time per frame on Direct3D 11 / software (time)",
                hardware / software, "", kCpuTimings);
    return failed ? 1 : 0;
}
