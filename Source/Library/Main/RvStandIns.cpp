// Interim bodies for the subsystems that are not linked in yet. Each behaves as the engine does when
// that subsystem is unavailable: module starts succeed or fail quietly, loads return -1, draws draw
// nothing, and graphics runs on the software path with nothing to present.
#include "RvASyncLoad.h"
#include "RvArchive_.h"
#include "RvBaseImage.h"
#include "RvChar.h"
#include "RvFile.h"
#include "RvFont.h"
#include "RvGraphics.h"
#include "RvHandle.h"
#include "RvInputString.h"
#include "RvLog.h"
#include "RvMask.h"
#include "RvModel.h"
#include "RvMovie.h"
#include "RvSound.h"
#include "RvSystemWin.h"

#include <windows.h>

#ifndef CREATE_WAITABLE_TIMER_HIGH_RESOLUTION
#define CREATE_WAITABLE_TIMER_HIGH_RESOLUTION 0x00000002
#endif

namespace Ruvio {

namespace {

struct STAND_IN_SCREEN {
    int width;
    int height;
    int colorBits;
    int refreshRate;
    int drawScreen;
    int graphicsStarted;
    int allowGdiDrawing;
    int64_t nextFlipTicks;
    HANDLE frameTimer;
};

STAND_IN_SCREEN screen = {0, 0, 0, 0, -4, 0, 0, 0, nullptr};
KEY_INPUT_IME_STATE imeState;

int64_t PerformanceTicks() {
    LARGE_INTEGER counter;
    QueryPerformanceCounter(&counter);
    return counter.QuadPart;
}

// Sleeps until the given performance-counter tick on a waitable timer, high resolution where offered.
void WaitUntilTicks(int64_t target, int64_t frequency) {
    if (!screen.frameTimer) {
        screen.frameTimer = CreateWaitableTimerExW(nullptr, nullptr, CREATE_WAITABLE_TIMER_HIGH_RESOLUTION, TIMER_ALL_ACCESS);
        if (!screen.frameTimer) screen.frameTimer = CreateWaitableTimerW(nullptr, TRUE, nullptr);
    }
    int64_t remaining = target - PerformanceTicks();
    if (remaining <= 0) return;
    LARGE_INTEGER due;
    due.QuadPart = -(remaining * 10000000 / frequency);
    if (screen.frameTimer && SetWaitableTimer(screen.frameTimer, &due, 0, nullptr, nullptr, FALSE)) {
        WaitForSingleObject(screen.frameTimer, INFINITE);
    } else {
        Sleep(static_cast<DWORD>(remaining * 1000 / frequency));
    }
}

}  // namespace


// ---- Image buffers and soft images ----------------------------------------------------------

uint32_t MakeScreenColor(int r, int g, int b) {
    return 0xFF000000u | (static_cast<uint32_t>(r & 0xFF) << 16) | (static_cast<uint32_t>(g & 0xFF) << 8) |
           static_cast<uint32_t>(b & 0xFF);
}

// ---- Graphics: the software path with nothing behind it -------------------------------------
int SetScreenMode(int width, int height, int colorBits, int refreshRate) {
    screen.width = width;
    screen.height = height;
    screen.colorBits = colorBits;
    screen.refreshRate = refreshRate;
    return 0;
}

int GetMainScreenSize(int *width, int *height) {
    if (width) *width = screen.width ? screen.width : 640;
    if (height) *height = screen.height ? screen.height : 480;
    return 0;
}

int GetScreenColorBits() { return screen.colorBits ? screen.colorBits : 16; }

int QueryScreenMode(int *width, int *height, int *colorBits) {
    GetMainScreenSize(width, height);
    if (colorBits) *colorBits = GetScreenColorBits();
    return 0;
}

int SetGraphReloadCallback(void (*)(void)) { return 0; }

int InitGraphicsSystem() {
    screen.graphicsStarted = 1;
    return 0;
}

int TerminateGraphicsSystem() {
    screen.graphicsStarted = 0;
    if (screen.frameTimer) CloseHandle(screen.frameTimer);
    screen.frameTimer = nullptr;
    return 0;
}

int ChangeScreenMode(int, int, int, int, int) { return 0; }
int RebuildGraphicsDevice() { return 0; }
int RefreshScreen() { return 0; }

// Until the present with its vertical-blank wait exists, each flip waits for the next 60 Hz frame.
int FlipScreen() {
    if (IsEngineEnding()) return 0;
    LARGE_INTEGER frequency;
    if (!QueryPerformanceFrequency(&frequency) || frequency.QuadPart == 0) {
        Sleep(16);
        return 0;
    }
    int64_t frame = frequency.QuadPart / 60;
    int64_t now = PerformanceTicks();
    if (screen.nextFlipTicks == 0 || now - screen.nextFlipTicks > frame) screen.nextFlipTicks = now;
    screen.nextFlipTicks += frame;
    WaitUntilTicks(screen.nextFlipTicks, frequency.QuadPart);
    return 0;
}

int SelectDrawScreen(int drawScreen) {
    if (!screen.graphicsStarted) return -1;
    if (drawScreen != -2 && drawScreen != -3 && drawScreen != -4 && drawScreen != -5) return -1;
    screen.drawScreen = drawScreen;
    return 0;
}

int ClearScreen(const RECT *) { return 0; }
int DrawGraphAt(int, int, int, int) { return -1; }
int DrawGraphMirrored(int, int, int, int) { return -1; }
int DrawGraphRotated(int, int, double, double, int, int, int) { return -1; }
int LoadGraphFile(const char *, int) { return -1; }

int LoadGraphFileDivided(const char *, int count, int, int, int, int, int *graphsOut, int) {
    for (int at = 0; graphsOut && at < count; at++) graphsOut[at] = -1;
    return -1;
}

int GetDisplayModeCount(int) { return -1; }

DISPLAY_MODE_ENTRY *GetDisplayModeEntry(DISPLAY_MODE_ENTRY *out, int, int) {
    *out = DISPLAY_MODE_ENTRY{-1, -1, -1, -1};
    return out;
}

int ChooseFullScreenMode() { return 0; }
int ConvertClientToScreenPoint(int, int, int *, int *) { return -1; }
int GetUseHardwareRendering() { return 0; }
int GetCurrentDrawScreen() { return screen.drawScreen; }
int GetAllowGdiDrawing() { return screen.allowGdiDrawing; }

int SetAllowGdiDrawing(int allow) {
    screen.allowGdiDrawing = allow;
    return 0;
}

int HwCheckDeviceLost() { return 0; }
int HwReleaseDeviceResources() { return -2; }
int HwReleaseIdleStagingResources() { return -1; }
void *WinGetDirectDraw() { return nullptr; }
int D3D11IsDeviceValid() { return 0; }
int SetMaskUse(int) { return -1; }

// ---- Fonts: no default font can be made ----------------------------------------------------
int DrawFormattedText(int, int, uint32_t, const char *, ...) { return -1; }
int DrawTextDefaultFont(int, int, const char *, uint32_t, uint32_t) { return -1; }
int SetDefaultFontSize(int) { return 0; }

// ---- Key-input strings ----------------------------------------------------------------------
KEY_INPUT_IME_STATE *GetKeyInputImeState() { return &imeState; }

int InitTextInputState() {
    LogTextUtf16(L"文字コードバッファの初期化を行います... ");
    return 0;
}

int UpdateActiveKeyInput() { return 0; }
int PushInputChar(int) { return 0; }

LRESULT WinHandleImeMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    return DefWindowProcW(window, message, wParam, lParam);
}

int DeleteAllKeyInputHandles() { return 0; }

// ---- Sound: the sound system is down --------------------------------------------------------
int InitSoundConverter() { return -1; }
int InitSoundModule() { return -1; }
int TerminateSoundModule() { return 0; }
int TerminateSoundConverter() { return 0; }
int LoadSoundFile(const char *, int, int) { return -1; }
int PlaySoundHandle(int, int, int) { return -1; }
int StopSoundHandle(int) { return -1; }
int DeleteHandleGeneric(int handle) { return DeleteHandle(handle); }
int StopAndDeleteMusic() { return 0; }
int UpdateAllStreamSounds() { return 0; }
int UpdateSoftSoundPlayers() { return 0; }
int UpdateSoundReverbTails() { return 0; }
int DeleteFinishedSoundHandles() { return 0; }
int UpdateMusicPlayStates() { return 0; }
int PauseAllSoundHandles(int) { return 0; }
int PauseAllSoftSoundPlayers(int) { return 0; }
int WinHandleMciNotify() { return 0; }

// ---- Movies and models ----------------------------------------------------------------------
void InitYuvToRgbTables() {}
int InitMovieModule() { return 0; }
int TerminateMovieModule() { return 0; }
int PauseAllMovies() { return 0; }
int ResumeAllMovies() { return 0; }
int InitModelModule() { return 0; }
int TerminateModelModule() { return 0; }
int GetModelMatrixDoublePrecision() { return 0; }

}  // namespace Ruvio
