// Engine start-up, shut-down and the per-frame message pump; clocks and the fatal exit.
#include "RvSystemWin.h"

#include "RvApiTableWin.h"
#include "RvASyncLoad.h"
#include "RvArchive_.h"
#include "RvBaseImage.h"
#include "RvChar.h"
#include "RvDirectShowWorkerWin.h"
#include "RvFile.h"
#include "RvGraphics.h"
#include "RvInput.h"
#include "RvInputString.h"
#include "RvLog.h"
#include "RvMemory.h"
#include "RvModel.h"
#include "RvMovie.h"
#include "RvNetworkWin.h"
#include "RvSound.h"
#include "RvWatchedCallWin.h"
#include "RvWindow.h"

#include <windows.h>
#include <mmsystem.h>
#include <objbase.h>
#include <cstdarg>
#include <cwchar>

namespace Ruvio {

namespace {

// Both records are file-level statics, so they start zeroed. Other modules reach the same copies
// through the pointers from GetEngineState and GetEngineInitSettings.
ENGINE_STATE engine;
ENGINE_INIT_SETTINGS initSettings;
// Set only after CoInitializeEx succeeds, so that CoUninitialize runs once for each successful
// start.
int comStarted;

// In milliseconds. The test is strictly greater, so a redraw last done at 1000 is repeated at 1065
// at the earliest, not at 1064.
constexpr int kInactiveRedrawInterval = 64;
constexpr int kShutDownPassLimit = 10;

// A minimised window counts as inactive even while its active flag is still set.
int IsWindowInactive() {
    WIN_STATE *win = GetWinState();
    return (!win->active || win->minimised) ? 1 : 0;
}

int ShouldWaitForWindow() { return IsWindowInactive() && !GetWinState()->runWhileInactive; }

// Log the failure, leave the indent and report -1 from start-up.
int FailStartUp() {
    DecreaseLogIndent();
    LogFormatUtf16(L"ルヴィオの初期化処理失敗");
    engine.starting = 0;
    return -1;
}

// For failures after engine.initialised is set. Before that point EndEngineInner would return
// without doing anything, so the earlier failures call FailStartUp directly.
int FailStartUpAfterInit() {
    EndEngineInner();
    return FailStartUp();
}

// Returns as soon as the current mode is found in the display's list. Only an unlisted 640x480 at
// 16 bits is changed, to 32 bits, and then checked again. Any other unlisted mode is logged and
// start-up goes on with it.
void CheckFullScreenModes() {
    for (;;) {
        int width = 0, height = 0;
        int bits = GetScreenColorBits();
        GetMainScreenSize(&width, &height);
        LogFormatUtf16(L"設定されている画面設定 %dx%d %dbit color", width, height, bits);
        int count = GetDisplayModeCount(0);
        for (int mode = 0; mode < count; mode++) {
            DISPLAY_MODE_ENTRY entry;
            GetDisplayModeEntry(&entry, mode, 0);
            if (entry.width == width && entry.height == height && entry.colorBits == bits) return;
        }
        LogFormatUtf16(L"対応している画面モードなし");
        if (width != 640 || height != 480 || bits != 16) return;
        int refresh = 0;
        WinGetDisplayRect(nullptr, nullptr, nullptr, &refresh, nullptr, nullptr);
        SetScreenMode(640, 480, 32, refresh);
    }
}

// Colour depth is planes times bits per pixel, so 1 plane of 24 bits gives 24. The desktop's depth
// counts only in windowed mode, while the engine's own screen depth counts in both modes.
int IsTwentyFourBitRequested() {
    HDC screen = GetDC(nullptr);
    int desktopBits = GetDeviceCaps(screen, PLANES) * GetDeviceCaps(screen, BITSPIXEL);
    ReleaseDC(nullptr, screen);
    return ((desktopBits == 24 && GetWinState()->windowed) || GetScreenColorBits() == 24) ? 1 : 0;
}

// A counter that cannot be queried leaves the frequency at 0, which sends GetMicrosecondCount to
// timeGetTime instead.
void ChooseTimer() {
    WIN_STATE *win = GetWinState();
    LARGE_INTEGER frequency;
    if (!QueryPerformanceFrequency(&frequency)) frequency.QuadPart = 0;
    win->counterFrequency = frequency.QuadPart;
    win->usePerformanceCounter = frequency.QuadPart != 0 ? 1 : 0;
}

// Takes the next message: any waiting one, else a thread message, else one of the main window.
int TakeMessage(MSG *message) {
    if (PeekMessageW(message, nullptr, 0, 0, PM_NOREMOVE)) return PeekMessageW(message, nullptr, 0, 0, PM_REMOVE);
    if (PeekMessageW(message, reinterpret_cast<HWND>(-1), 0, 0, PM_REMOVE)) return 1;
    return PeekMessageW(message, GetWinState()->mainWindow, 0, 0, PM_REMOVE);
}

// The pump advances the sound streams itself only on a machine with a single logical processor.
// With more than one, this does nothing.
void RunSoundStreamingOnPump() {
    if (GetWinState()->systemInfo.logicalProcessors > 1) return;
    UpdateAllStreamSounds();
    UpdateSoftSoundPlayers();
    UpdateSoundReverbTails();
}

void RunIdleServices() {
    RunSoundStreamingOnPump();
    DeleteFinishedSoundHandles();
    UpdateAllocatorHeaps();
    ProcessNetworkMessages(1);
    HwReleaseIdleStagingResources();
    ProcessMainThreadCalls();
    // Together with the Sleep(1) in WaitOnePassWhileInactive, this holds a waiting pass to at
    // least about 25 ms, so an inactive program uses little processor time.
    Sleep(24);
}

void WaitOnePassWhileInactive(int *firstWait) {
    WIN_STATE *win = GetWinState();
    // The start time is taken once per DispatchMessages call, so waitingSince marks the beginning
    // of the wait and not its latest pass.
    if (*firstWait) {
        win->waitingSince = GetMillisecondCount();
        win->waiting = 1;
        *firstWait = 0;
    }
    Sleep(1);
    int now = GetMillisecondCount();
    if (win->redrawPending && now - win->lastRedrawTime > kInactiveRedrawInterval) {
        RefreshScreen();
        win->lastRedrawTime = now;
        win->redrawPending = 0;
    }
}

// Dispatches one pass of messages; returns 1 when the pump must leave at once.
int DispatchPass(int *tookMessage) {
    WIN_STATE *win = GetWinState();
    MSG message;
    *tookMessage = 0;
    while (TakeMessage(&message)) {
        // The flag is updated here, before dispatch, so the ShouldWaitForWindow tests that follow
        // this pass already see the new state.
        if (message.message == WM_ACTIVATEAPP && win->windowed) win->active = LOWORD(message.wParam) != 0;
        // A message taken after quit was set is dropped without being dispatched. WM_QUIT itself
        // still goes through the loop below, and the next message, if there is one, ends the pass
        // here.
        if (win->quit) return 1;
        if (message.message == WM_QUIT) {
            win->quit = 1;
            engine.ending = 1;
        }
        TranslateMessage(&message);
        DispatchMessageW(&message);
        *tookMessage = 1;
    }
    return 0;
}

// Repeats passes until one finds the queue empty. While the window is inactive and may not run in
// that state, an empty queue does not end the loop, so the caller is held here and the idle
// services keep running between passes.
void DispatchMessages() {
    WIN_STATE *win = GetWinState();
    int firstWait = 1;
    for (int pass = 1;; pass++) {
        if (ShouldWaitForWindow()) WaitOnePassWhileInactive(&firstWait);
        int tookMessage = 0;
        if (DispatchPass(&tookMessage)) return;
        if (ShouldWaitForWindow()) RunIdleServices();
        // Only the thread that owns the window may be held here. A call from another thread leaves
        // after one pass.
        if (win->quit || GetCurrentThreadId() != win->windowThreadId) return;
        // During shut-down the loop ends after the tenth pass, even if messages keep arriving or
        // the window stays inactive.
        if ((engine.shuttingDown || win->shuttingDown) && pass >= kShutDownPassLimit) return;
        // A queued activation ends the wait, because ReplayActivations handles it only after this
        // function has returned.
        if (ShouldWaitForWindow() && !win->closing && win->activationRing.count == 0) continue;
        if (!tookMessage) return;
    }
}

void ReplayActivations() {
    ACTIVATION_RING *ring = &GetWinState()->activationRing;
    while (ring->count > 0) {
        ACTIVATION_ENTRY entry = ring->entries[ring->readIndex];
        // The entry is copied out and removed before its handler runs, so a nested pump cannot
        // replay it. The index wraps from the last slot to 0, and count is read again each time
        // round, so entries added by a handler are replayed too.
        ring->readIndex = (ring->readIndex + 1) % kActivationRingSize;
        ring->count--;
        WinHandleActivation(entry.wParam, entry.lParam, entry.noCallback, 0);
    }
}

void RunFrameServices() {
    RunSoundStreamingOnPump();
    DeleteFinishedSoundHandles();
    HwReleaseIdleStagingResources();
    if (!GetWinState()->quit) ProcessMainThreadCalls();
    UpdateMusicPlayStates();
    UpdateInputState(0);
    UpdatePadVibrationTimers();
    ProcessNetworkMessages(1);
    UpdateAllocatorHeaps();
}

void WaitUntilWindowGone() {
    WIN_STATE *win = GetWinState();
    UnregisterClassW(win->className, win->instance);
    while (win->mainWindow && FindWindowW(win->className, nullptr) == win->mainWindow) {
        DestroyWindow(win->mainWindow);
        Sleep(100);
    }
}

}  // namespace

ENGINE_STATE *GetEngineState() { return &engine; }

ENGINE_INIT_SETTINGS *GetEngineInitSettings() { return &initSettings; }

// Works only before start-up, since InitEngineInner reads the setting when it decides whether to
// start graphics. Once the engine is initialised it returns -1 and changes nothing.
int SetNoGraphicsMode(int noGraphics) {
    if (engine.initialised) return -1;
    initSettings.noGraphics = noGraphics ? 1 : 0;
    return 0;
}

int IsNoGraphicsMode() { return initSettings.noGraphics; }

// Returns 0 at once if the engine is already running. A failing step returns -1 through one of the
// two failure helpers, chosen by whether engine.initialised has been set yet.
int InitEngineInner() {
    if (engine.initialised) return 0;
    LogFormatUtf16(L"ルヴィオの初期化処理開始");
    IncreaseLogIndent();
    engine.starting = 1;
    WIN_STATE *win = GetWinState();
    win->quit = 0;
    engine.ending = 0;

    InitCodePageTables();
    InitDefaultEncodings();
    WinLoadApiTable();
    InitYuvToRgbTables();
    InitializeArchiveManager();
    SetFileAccessFunctions(nullptr);
    // EndEngineInner changes back to this directory near its end.
    GetFileAccessDir(win->savedDirectory, sizeof(win->savedDirectory));
    OpenLogFile();

    if (!win->windowed) CheckFullScreenModes();
    if (IsTwentyFourBitRequested()) {
        LogTextUtf16(L"ルヴィオは２４ビットカラーモードに対応していません\n");
        return FailStartUp();
    }
    ChooseTimer();
    WinLogSystemInfo();
    SetGraphReloadCallback(nullptr);
    WinInitCom();
    if (WinInitWindow() == -1) return FailStartUp();
    if (InitInputSystem() == -1) return FailStartUp();
    InitSoundConverter();
    InitSoundModule();
    InitializeImageBufferModule();
    InitializeSoftImageManager();
    InitMovieModule();
    if (!initSettings.noGraphics && InitGraphicsSystem() < 0) return FailStartUp();
    InitTextInputState();
    // Must be set before InitModelModule, because the clean-up after a failure there relies on
    // EndEngineInner, which does nothing while this is 0.
    engine.initialised = 1;
    if (!win->windowed) WinForceForeground(win->mainWindow, 1);
    InitScreenLog();
    SelectDrawScreen(-2);
    SelectDrawScreen(-4);
    if (InitModelModule() < 0) return FailStartUpAfterInit();
    engine.starting = 0;
    DecreaseLogIndent();
    LogFormatUtf16(L"ルヴィオの初期化処理終了");
    return 0;
}

// Modules end first, then the window's remaining messages are pumped, and the archive manager,
// allocator and API table go last. A second call returns 0 because initialised is cleared on the
// way.
int EndEngineInner() {
    if (!engine.initialised) return 0;
    engine.shuttingDown = 1;
    GiveUpWatchedCalls();  // a load stuck in a system call must not hold up the modules' ends
    EndDirectShowWorkers();
    DeleteAllSoftImages();
    TerminateScreenLog();
    TerminateNetworkModule();
    StopAndDeleteMusic();
    TerminateModelModule();
    TerminateGraphicsSystem();
    TerminateImageBufferModule();
    TerminateSoftImageManager();
    TerminateMovieModule();
    TerminateInputSystem();
    TerminateSoundModule();
    TerminateSoundConverter();
    WinTerminateWindow();
    WinTerminateCom();
    engine.initialised = 0;

    WIN_STATE *win = GetWinState();
    // The empty body is intended, as the pump does the work. shuttingDown is still set here, so
    // each call makes a limited number of passes.
    while (!win->quit && !win->destroyed && PumpMessagesInner() == 0) {
    }
    WaitUntilWindowGone();
    ChangeFileAccessDir(win->savedDirectory);
    TerminateArchiveManager();
    LeaveWatchedCallsToProcessEnd();  // before the heaps their contexts came from go
    DumpAllocations();
    TerminateAllocator();
    WinFreeApiTable();
    engine.shuttingDown = 0;
    return 0;
}

// Returns -1 once quit is set, else 0. Without a main window it dispatches nothing and only
// reports the quit state.
int PumpMessagesInner() {
    if (engine.keyInputGuard) return 0;
    WIN_STATE *win = GetWinState();
    engine.inPump = 1;
    if (win->mainWindow) {
        DispatchMessages();
        if (GetCurrentThreadId() == win->windowThreadId) WinUpdateFullScreenMenu();
        if (!win->closing) ReplayActivations();
        RunFrameServices();
        // UpdateActiveKeyInput may lead back into the pump. The guard makes such a nested call
        // return 0 at once instead of recursing.
        engine.keyInputGuard = 1;
        UpdateActiveKeyInput();
        engine.keyInputGuard = 0;
    }
    engine.inPump = 0;
    return win->quit ? -1 : 0;
}

// No waiting while a present or paint is in progress, or when the program asked to run while
// inactive.
int WinShouldWaitWhileInactive() {
    WIN_STATE *win = GetWinState();
    if (win->presenting || win->painting || win->runWhileInactive) return 0;
    return IsWindowInactive();
}

void WinWaitWhileInactive() {
    WIN_STATE *win = GetWinState();
    if (!WinShouldWaitWhileInactive() || win->quit || !win->mainWindow) return;
    win->waitingSince = GetMillisecondCount();
    win->waiting = 1;
    while (PumpMessagesInner() == 0 && IsWindowInactive()) {
    }
}

// Clearing the top bit keeps the result from being negative as an int. The count returns to 0
// about every 24.9 days.
int GetMillisecondCount() { return static_cast<int>(timeGetTime() & 0x7FFFFFFF); }

uint64_t GetMicrosecondCount(int) {
    WIN_STATE *win = GetWinState();
    if (win->usePerformanceCounter && win->counterFrequency > 0) {
        LARGE_INTEGER counter;
        QueryPerformanceCounter(&counter);
        uint64_t frequency = static_cast<uint64_t>(win->counterFrequency);
        uint64_t ticks = static_cast<uint64_t>(counter.QuadPart);
        // Split so that the product with one million cannot overflow 64 bits.
        return ticks / frequency * 1000000u + ticks % frequency * 1000000u / frequency;
    }
    return static_cast<uint64_t>(timeGetTime()) * 1000u;
}

int GetLocalDateTime(DATE_TIME *out) {
    SYSTEMTIME time;
    GetLocalTime(&time);
    *out = DATE_TIME{time.wYear, time.wMonth, time.wDay, time.wHour, time.wMinute, time.wSecond};
    return 0;
}

// The text is logged before shut-down begins, and null skips the logging. It can be called before
// start-up too, as EndEngineInner then returns at once.
void ExitWithError(const wchar_t *text) {
    if (text) {
        LogText(text);
        LogText(L"\n");
    }
    EndEngineInner();
    DestroyApiLock();
    ExitProcess(static_cast<UINT>(-1));
}

// The engine's wide encoding is UTF-16LE, so the text needs no conversion buffer and the exit
// cannot be stopped by a failed allocation.
int ExitWithErrorUtf16(const wchar_t *text) { ExitWithError(text); }

int ExitWithErrorFormatUtf16(const wchar_t *format, ...) {
    wchar_t text[1024];
    va_list args;
    va_start(args, format);
    // Leaves an empty string to log if the formatter writes nothing.
    text[0] = 0;
    FormatEncodedStringV(TEXT_ENCODING_UTF16LE, 1, GetNarrowEncoding(), TEXT_ENCODING_UTF16LE, text, 1024, format,
                         args);
    va_end(args);
    ExitWithErrorUtf16(text);
}

void MarkEngineEnding() { engine.ending = 1; }
int IsEngineEnding() { return engine.ending; }
void ClearEngineEnding() { engine.ending = 0; }
int IsEngineInitialised() { return engine.initialised; }

int SetAsyncLoadEnabled(int enabled) {
    engine.asyncLoadEnabled = enabled;
    return 0;
}

// The setter stores its argument unchanged, so this reduces it to 0 or 1. A stored 5 is reported
// as 1.
int IsAsyncLoadEnabled() { return engine.asyncLoadEnabled != 0 ? 1 : 0; }

int WinInitCom() {
    if (comStarted) return -1;
    LogTextUtf16(L"ＣＯＭの初期化... ");
    // FAILED lets S_FALSE through, which means COM was already initialised on this thread. That
    // result also needs its own CoUninitialize, so it counts as started.
    if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) {
        return LogTextUtf16(L"ＣＯＭの初期化に失敗しました\n");
    }
    LogTextUtf16(L"成功しました\n");
    comStarted = 1;
    return 0;
}

// CoUninitialize has to run on the thread that called WinInitCom. Without a successful start this
// does nothing.
int WinTerminateCom() {
    if (!comStarted) return 0;
    CoUninitialize();
    LogTextUtf16(L"ＣＯＭを終了... 完了\n");
    comStarted = 0;
    return 0;
}

}  // namespace Ruvio
