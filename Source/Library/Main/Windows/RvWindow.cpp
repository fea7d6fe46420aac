// The main window: public engine entries and the API lock, window start-up and procedure,
// activation, styles and size, cursor, clipboard and the system information at start-up.
#include "RvWindow.h"

#include "RvASyncLoad.h"
#include "RvApiTableWin.h"
#include "RvBaseImage.h"
#include "RvCLib.h"
#include "RvFile.h"
#include "RvGraphics.h"
#include "RvInput.h"
#include "RvInputWin.h"
#include "RvInputString.h"
#include "RvLog.h"
#include "RvMask.h"
#include "RvMemory.h"
#include "RvMovie.h"
#include "RvNetworkWin.h"
#include "RvSound.h"
#include "RvSystemWin.h"

#include <windows.h>
#include <mmsystem.h>
#include <shellapi.h>
#include <cpuid.h>
#include <cstring>

namespace Ruvio {

namespace {

// The one window state that the code here works on; other modules reach it through GetWinState. It
// is static, so it starts zeroed, and it holds the API lock as well, which is why start-up clears
// it around that member and not in one piece.
WIN_STATE win;

// The four tables are indexed by win.styleIndex and have one entry apiece, so the index has to be
// 0. A new style needs an entry in all four, since a mode switch reads the windowed and the
// full-screen tables with the same index.
const DWORD kWindowStyles[] = {0x80CA0000};
const DWORD kWindowExStyles[] = {0x00000300};
const DWORD kFullScreenStyles[] = {0x80000000};
const DWORD kFullScreenExStyles[] = {0x00000008};
const wchar_t kDefaultClassName[] = L"R123987V";
const wchar_t kDefaultTitle[] = L"Ruvio";
const wchar_t kEngineVersion[] = L"1.0";

constexpr int kMaxDroppedFiles = 1000;
// The first droppedFileCount entries own their strings. WinClearDroppedFiles returns them with
// FreeTracked, so a string stored here has to come from the tracked allocator.
wchar_t *droppedFiles[kMaxDroppedFiles];
int droppedFileCount;

// ---- API lock -------------------------------------------------------------------------------

void CreateApiLock(API_LOCK *lock) {
    lock->created = 1;
    for (int slot = 0; slot < kApiLockWaiterCount; slot++) {
        lock->waiters[slot].threadId = 0;
        // The event is manual-reset and starts unsignalled. A signal set after a thread has queued
        // but before it begins to wait therefore stays set and is not lost; EnterApiLock resets it
        // after the wait.
        lock->waiters[slot].event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    }
    WinInitCriticalSection(&lock->section);
}

// Expects the section to be held and releases it, so the caller must not unlock again. A nested
// entry by the owner comes through here too: it raises the count and writes the same owner once
// more.
void TakeApiLock(API_LOCK *lock, DWORD me) {
    lock->recursionCount++;
    lock->owned = 1;
    lock->ownerThreadId = me;
    WinUnlockCriticalSection(&lock->section);
}

// The first waiter leaves the queue; its event moves to the freed last slot.
void RemoveFirstWaiter(API_LOCK *lock) {
    // With one waiter there is nothing to move: slot 0 keeps its event for the next thread that
    // queues, and only the thread id is cleared.
    if (lock->waiterCount == 1) {
        lock->waiters[0].threadId = 0;
        lock->waiterCount = 0;
        return;
    }
    // Each entry moves together with its event, because the thread behind it may already be
    // sleeping on that handle. With waiters A, B, C on events e0, e1, e2 the array becomes B/e1,
    // C/e2, 0/e0 and the count 2, so no event is lost or shared.
    HANDLE event = lock->waiters[0].event;
    std::memmove(&lock->waiters[0], &lock->waiters[1], sizeof(API_LOCK_WAITER) * (lock->waiterCount - 1));
    lock->waiters[lock->waiterCount - 1] = API_LOCK_WAITER{0, event};
    lock->waiterCount--;
}

// Must be called with the section held, since the queue can shift at any other time. Returns -1
// for a thread that has no place yet.
int FindWaiter(API_LOCK *lock, DWORD me) {
    for (int slot = 0; slot < lock->waiterCount; slot++) {
        if (lock->waiters[slot].threadId == me) return slot;
    }
    return -1;
}

// ---- Window state ---------------------------------------------------------------------------

// Clears the window state but keeps the settings made before start-up and the API lock.
void ResetWinStateKeepingSettings() {
    static WIN_STATE saved;
    std::memcpy(&saved, &win, sizeof(WIN_STATE));
    // The two clears stop before apiLock and go on right after it. A thread may hold the lock or
    // wait on it at this moment, and zeroing it would lose the owner, the queue and the event
    // handles.
    std::memset(&win, 0, offsetof(WIN_STATE, apiLock));
    std::memset(reinterpret_cast<char *>(&win) + offsetof(WIN_STATE, apiLock) + sizeof(API_LOCK), 0,
                sizeof(WIN_STATE) - offsetof(WIN_STATE, apiLock) - sizeof(API_LOCK));
    // A setting that may be made before start-up has to be copied back here, or it is silently
    // zero once the window is created. systemInfo is among them because WinInitWindow later reads
    // the Windows version and the processor count from it.
    win.systemInfo = saved.systemInfo;
    win.windowed = saved.windowed;
    win.windowVisible = saved.windowVisible;
    win.styleIndex = saved.styleIndex;
    win.runWhileInactive = saved.runWhileInactive;
    win.scaleX = saved.scaleX;
    win.scaleY = saved.scaleY;
    win.positionX = saved.positionX;
    win.positionY = saved.positionY;
    win.positionGiven = saved.positionGiven;
    win.layeredAlpha = saved.layeredAlpha;
    win.layeredColorKey = saved.layeredColorKey;
    win.layeredKeyColor = saved.layeredKeyColor;
    std::memcpy(win.className, saved.className, sizeof(win.className));
    std::memcpy(win.title, saved.title, sizeof(win.title));
    std::memcpy(win.savedDirectory, saved.savedDirectory, sizeof(win.savedDirectory));
    win.waitingSince = -1;
}

// A function looked up at run time, as the type it is called through.
template <typename Function>
Function FindFunction(HMODULE module, const char *name) {
    // A missing module and a missing function both give null, so callers need a single test. The
    // step through void * keeps the compiler from objecting to a cast between unrelated function
    // types.
    FARPROC found = module ? GetProcAddress(module, name) : nullptr;
    return reinterpret_cast<Function>(reinterpret_cast<void *>(found));
}

template <typename Function>
Function FindUser32Function(const char *name) {
    // GetModuleHandleW takes no reference on the module, so there is nothing to free afterwards.
    return FindFunction<Function>(GetModuleHandleW(L"user32.dll"), name);
}

void EnableImeForWindow(HWND window, BOOL enable) {
    typedef BOOL(WINAPI * EnableImeFn)(HWND, BOOL);
    EnableImeFn enableIme = FindUser32Function<EnableImeFn>("WINNLSEnableIME");
    if (enableIme) enableIme(window, enable);
}

void LogMemorySize() {
    MEMORYSTATUSEX status = {};
    status.dwLength = sizeof(status);
    int known = 0;
    // Depends on the version that LogOperatingSystem stored earlier. If it was not recognised, the
    // value stays 0 and the older query below is used.
    if (win.systemInfo.windowsVersion >= WINDOWS_VERSION_2000) {
        HMODULE kernel = LoadLibraryW(L"Kernel32.dll");
        typedef BOOL(WINAPI * StatusFn)(MEMORYSTATUSEX *);
        StatusFn query = FindFunction<StatusFn>(kernel, "GlobalMemoryStatusEx");
        if (query && query(&status)) {
            win.totalMemoryMb = static_cast<double>(status.ullTotalPhys) / 1048576.0;
            win.freeMemoryMb = static_cast<double>(status.ullAvailPhys) / 1048576.0;
            known = 1;
        }
        // Balances the LoadLibraryW above, and comes after the call because the function pointer
        // is valid only while the module is loaded.
        if (kernel) FreeLibrary(kernel);
    }
    // Fallback for an old system or a failed query. Its fields are pointer-sized, so a 32-bit
    // program cannot be told of more than 4 GB here. Sizes are divided by 1048576: 536870912 bytes
    // are logged as 512.00MB.
    if (!known) {
        MEMORYSTATUS plain = {};
        plain.dwLength = sizeof(plain);
        GlobalMemoryStatus(&plain);
        win.totalMemoryMb = static_cast<double>(plain.dwTotalPhys) / 1048576.0;
        win.freeMemoryMb = static_cast<double>(plain.dwAvailPhys) / 1048576.0;
    }
    LogFormatUtf16(L"メモリ総量:%.2fMB  空きメモリ領域:%.2fMB ", win.totalMemoryMb, win.freeMemoryMb);
}

// Counts how often each timer changes within one second of multimedia time, or 60 changes.
void CompareTimerResolution() {
    int mediaChanges = 0, counterChanges = 0;
    DWORD start = timeGetTime(), lastMedia = start;
    LARGE_INTEGER lastCounter, counter;
    QueryPerformanceCounter(&lastCounter);
    // The loop spins without sleeping so that it sees each change it can. The subtraction is
    // unsigned and stays right when the millisecond time wraps. A 1 ms multimedia timer needs
    // about 60 ms for its 60 changes, while a fine counter can reach 60 within a few dozen turns,
    // which ends the loop early.
    while (timeGetTime() - start < 1000 && mediaChanges < 60 && counterChanges < 60) {
        DWORD media = timeGetTime();
        if (media != lastMedia) mediaChanges++;
        lastMedia = media;
        QueryPerformanceCounter(&counter);
        if (counter.QuadPart != lastCounter.QuadPart) counterChanges++;
        lastCounter = counter;
    }
    LogFormatUtf16(L"精度結果 更新回数 マルチメディアタイマー：%d  パフォーマンスカウンター：%d", mediaChanges,
                   counterChanges);
    LogTextNarrow(" ");
    // A tie goes to the performance counter. With 3 multimedia changes against 60 counter changes
    // the counter stays chosen; the multimedia timer wins only by changing more often.
    if (mediaChanges > counterChanges) {
        LogFormatUtf16(L"Multi Media Timer を使用します Timer 精度 : %d.00 ms ", static_cast<int>(win.timerPeriod));
        win.usePerformanceCounter = 0;
    } else {
        LogFormatUtf16(L"パフォーマンスカウンターを使用します タイマー精度 : %lf KHz ",
                       static_cast<double>(win.counterFrequency) / 1000.0);
    }
    LogTextNarrow(" ");
}

void ChooseTimerSource() {
    LARGE_INTEGER frequency;
    // A failed query is stored as frequency 0, which the next lines read as no performance
    // counter.
    if (!QueryPerformanceFrequency(&frequency)) frequency.QuadPart = 0;
    win.counterFrequency = frequency.QuadPart;
    win.usePerformanceCounter = frequency.QuadPart != 0 ? 1 : 0;
    TIMECAPS caps = {};
    timeGetDevCaps(&caps, sizeof(caps));
    win.timerPeriod = caps.wPeriodMin;
    // Asked for before the comparison, so that the multimedia timer is measured at its finest
    // period. The period is kept in the window state because WinTerminateWindow has to end it with
    // the same value.
    timeBeginPeriod(win.timerPeriod);
    if (!win.usePerformanceCounter) return;
    LogTextUtf16(L"タイマーの精度を検査します\n");
    CompareTimerResolution();
}

int RegisterWindowClass() {
    WNDCLASSEXW windowClass = {};
    windowClass.cbSize = sizeof(windowClass);
    windowClass.style = CS_HREDRAW | CS_VREDRAW;
    windowClass.lpfnWndProc = WinWindowProc;
    windowClass.hInstance = win.instance;
    windowClass.hIcon = LoadIconW(win.instance, MAKEINTRESOURCEW(32512));
    windowClass.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));
    // With the null brush the system erases nothing before WM_PAINT, so the background is left to
    // WinPaintWindow and does not flash between frames.
    windowClass.hbrBackground = static_cast<HBRUSH>(GetStockObject(NULL_BRUSH));
    windowClass.lpszClassName = win.className;
    LogTextUtf16(L"ウインドウクラスを登録します... ");
    if (!RegisterClassExW(&windowClass)) {
        // The quit flag and MarkEngineEnding are set together wherever start-up fails in this
        // module, so that both the window state and the engine know the program is to end.
        win.quit = 1;
        MarkEngineEnding();
        return -1;
    }
    LogTextUtf16(L"登録に成功しました\n");
    return 0;
}

// Top-left of a window of the given frame so that it sits centred on the display in use.
POINT CentredWindowPosition(const RECT &frame) {
    int displayWidth = 0, displayHeight = 0, displayLeft = 0, displayTop = 0;
    WinGetDisplayRect(&displayWidth, &displayHeight, nullptr, nullptr, &displayLeft, &displayTop);
    int width = frame.right - frame.left, height = frame.bottom - frame.top;
    POINT at;
    // The frame's left and top are normally negative, as the borders lie outside the client area.
    // On a display 1920 wide starting at 0, a frame from -8 to 648 is 656 wide, so x is (1920 -
    // 656) / 2 - 8 = 624. Adding displayLeft keeps the window on the display in use and not on the
    // primary one.
    at.x = displayLeft + (displayWidth - width) / 2 + frame.left;
    at.y = displayTop + (displayHeight - height) / 2 + frame.top;
    // A position set through WinPlaceWindowAt replaces the centred one entirely and is taken as
    // the outer corner of the window.
    if (win.positionGiven) {
        at.x = win.positionX;
        at.y = win.positionY;
    }
    return at;
}

RECT WantedClientFrame(DWORD style, DWORD exStyle) {
    int width = 0, height = 0;
    WinGetScreenSizeForWindow(&width, &height);
    double scaleX = 1.0, scaleY = 1.0;
    WinGetWindowScale(&scaleX, &scaleY);
    // The rectangle starts as the client area at 0,0 and AdjustWindowRectEx grows it outwards. A
    // 640x480 screen at scale 1.5 gives a 960x720 client area before the borders are added.
    // Fractions of a pixel are cut off.
    RECT frame = {0, 0, static_cast<int>(width * scaleX), static_cast<int>(height * scaleY)};
    AdjustWindowRectEx(&frame, style, FALSE, exStyle);
    return frame;
}

// The extended style of the current mode, with the layered bit while a layered mode is on.
DWORD CurrentExStyle() {
    DWORD exStyle = win.windowed ? kWindowExStyles[win.styleIndex] : kFullScreenExStyles[win.styleIndex];
    // The layered bit is derived afresh each time, so a mode set before the window exists takes
    // effect at creation, and a change of window mode does not drop it.
    return exStyle | (WinIsLayeredWindow() ? WS_EX_LAYERED : 0);
}

HWND CreateWindowedMainWindow() {
    LogTextUtf16(L"ウインドウモード起動用のウインドウを作成します\n");
    DWORD style = kWindowStyles[win.styleIndex] | (win.windowVisible ? WS_VISIBLE : 0);
    DWORD exStyle = CurrentExStyle();
    // Only records the wish; WinInitWindow applies it with WinSetMouseDisplay once the window
    // exists.
    win.cursorRequested = 1;
    RECT frame = WantedClientFrame(style, exStyle);
    // The client area begins at 0, so the frame's negative top is the height of what lies above
    // it: -31 gives 31.
    win.captionHeight = -frame.top;
    POINT at = CentredWindowPosition(frame);
    return CreateWindowExW(exStyle, win.className, win.title, style, at.x, at.y, frame.right - frame.left,
                           frame.bottom - frame.top, nullptr, nullptr, win.instance, nullptr);
}

HWND CreateFullScreenMainWindow() {
    LogTextUtf16(L"フルスクリーンモード用のウインドウを作成します\n");
    win.cursorRequested = 0;
    int width = 0, height = 0, left = 0, top = 0;
    WinGetScreenSizeForWindow(&width, &height);
    // The window is put on the corner of the display in use, which need not be 0,0 when there are
    // several monitors.
    WinGetDisplayRect(nullptr, nullptr, nullptr, nullptr, &left, &top);
    return CreateWindowExW(CurrentExStyle(), win.className, win.title, kFullScreenStyles[win.styleIndex], left,
                           top, width, height, nullptr, nullptr, win.instance, nullptr);
}

void RegisterForTouch(HWND window) {
    typedef BOOL(WINAPI * RegisterTouchFn)(HWND, ULONG);
    // Looked up at run time because Windows has touch windows only from version 7 on; a direct
    // import would keep the program from starting on older systems.
    RegisterTouchFn registerTouch = FindUser32Function<RegisterTouchFn>("RegisterTouchWindow");
    if (registerTouch) registerTouch(window, 0);
}

void RefreshClientRectOnScreen() {
    RECT client;
    // On failure the old rectangle stays. GetClientRect gives a rectangle based at 0,0, so its
    // right and bottom are the size; added to the converted corner they give the screen rectangle
    // that WinScreenToDrawPos subtracts from.
    if (!GetClientRect(win.mainWindow, &client)) return;
    POINT topLeft = {0, 0};
    ClientToScreen(win.mainWindow, &topLeft);
    win.clientRect = RECT{topLeft.x, topLeft.y, topLeft.x + client.right, topLeft.y + client.bottom};
}

void ResumeMoviesAndSounds() {
    ResumeAllMovies();
    PauseAllSoundHandles(0);
    PauseAllSoftSoundPlayers(0);
}

void PauseMoviesAndSounds() {
    PauseAllMovies();
    PauseAllSoundHandles(1);
    PauseAllSoftSoundPlayers(1);
}

void RequestClose() {
    // The flag lets one WM_CLOSE through, however many events ask for the end. The message is
    // posted and not sent, so a caller inside the window procedure finishes before the window is
    // destroyed.
    if (win.closing) return;
    win.closing = 1;
    PostMessageW(win.mainWindow, WM_CLOSE, 0, 0);
}

void HandleActivated() {
    IME_STATE *ime = GetKeyInputImeState();
    if (ime && ime->useIme && ime->imeOpen) ime->imeSequence = 1;
    if (win.windowed) HwCheckDeviceLost();
    // Undoes HandleDeactivated, which released the device resources on leaving full screen. The
    // device is rebuilt before movies and sounds go on. In windowed mode they are resumed only if
    // the program stops while inactive, the same condition under which they were paused.
    if (!win.windowed && IsEngineInitialised()) {
        RebuildGraphicsDevice();
        win.pausedByDeactivation = 0;
        ResumeMoviesAndSounds();
    } else if (!win.runWhileInactive) {
        ResumeMoviesAndSounds();
    }
    WinReacquireInputDevices();
}

int HandleDeactivated(int noRedraw) {
    if (!win.windowed) {
        HwReleaseDeviceResources();
        // ChangeDisplaySettingsA with null returns the desktop to its registered mode. The window
        // is then minimised so that it does not cover the desktop at the wrong size.
        if (win.systemInfo.windowsVersion >= WINDOWS_VERSION_VISTA || !GetUseHardwareRendering()) {
            ChangeDisplaySettingsA(nullptr, 0);
            ShowWindow(win.mainWindow, SW_MINIMIZE);
        }
    }
    // With DirectDraw in full screen the program ends instead of pausing. Desktop composition is
    // turned on again first, as it would otherwise stay off for the rest of the system. The -1
    // tells WinHandleActivation to skip its last step.
    if (!win.windowed && WinGetDirectDraw()) {
        if (win.compositionDisabled) WinSetDwmComposition(1);
        LogTextUtf16(L"復元関数が登録されていないため終了します\n");
        RequestClose();
        return -1;
    }
    // Movies and sounds go quiet unless the program runs on while inactive; HandleActivated tests
    // the same setting for the windowed case, so the two must change together.
    if (!win.runWhileInactive) PauseMoviesAndSounds();
    WinReacquireInputDevices();
    if (!noRedraw && win.mainWindow) {
        HDC dc = GetDC(win.mainWindow);
        WinDrawInactiveImage(dc);
        ReleaseDC(win.mainWindow, dc);
    }
    return 0;
}

// ---- Window procedure helpers --------------------------------------------------------------

void HideCursorForMouseMessage() {
    if (win.cursorRequested) return;
    SetCursor(nullptr);
    // ShowCursor keeps a counter and the cursor shows while it is 0 or more. From 1 the calls
    // return 0 and then -1, which ends the loop. At least one call is made per message, so the
    // counter may sink further; WinSetMouseDisplay raises it in a loop for that reason.
    while (ShowCursor(FALSE) >= 0) {
    }
}

void EnterMoveOrMenu() {
    // Several messages can announce the same move or menu, and the flag makes the first of them
    // count. It is handled as a deactivation at once, not queued, so that sounds pause before the
    // system enters its own modal loop. The last argument leaves out the redraw.
    if (win.moveOrMenu) return;
    win.moveOrMenu = 1;
    WinHandleActivation(0, 0, 0, 1);
}

void LeaveMoveOrMenu() {
    // Does nothing unless EnterMoveOrMenu ran before, so it can be called from frequent messages
    // such as WM_SETCURSOR. The return goes through the queue, unlike the entry.
    if (!win.moveOrMenu) return;
    win.moveOrMenu = 0;
    WinQueueActivation(1, 0, 0, 1);
}

void PushKeyControlChar(WPARAM key) {
    // The table ends at the entry whose virtual key is 0. The search does not stop at a match, so
    // a key listed more than once pushes the code of each of its entries.
    for (const INPUT_EDIT_CODE *code = InputEditCodes; code->virtualKey != 0; ++code) {
        if (static_cast<WPARAM>(code->virtualKey) == key) PushInputChar(code->unit);
    }
}

void PushTypedChar(WPARAM unit) {
    // A line feed is stored as a carriage return, so readers of the input see one code for the end
    // of a line. Of the other units below 32 just the listed ones pass: 8 is kept, 2 is dropped,
    // 65 goes through unchanged.
    if (unit == 10) {
        PushInputChar(13);
        return;
    }
    static const int keptControls[] = {1, 3, 8, 9, 13, 16, 22, 24, 27};
    if (unit >= 32) {
        PushInputChar(static_cast<int>(unit));
        return;
    }
    for (int control : keptControls) {
        if (static_cast<int>(unit) == control) PushInputChar(control);
    }
}

void HandleDisplayChange(WPARAM bits, LPARAM size) {
    // Changes in full screen, or while ChangeWindowMode runs, are taken as the program's own and
    // must not end it.
    if (!win.windowed || win.modeSwitching) return;
    int width = 0, height = 0, colorBits = 0;
    QueryScreenMode(&width, &height, &colorBits);
    // The new size is packed into one value, width in the low word and height in the high word:
    // 0x04380780 is 1920x1080. A message that reports what is already in use is ignored below.
    int newWidth = LOWORD(size), newHeight = HIWORD(size), newBits = static_cast<int>(bits);
    if (newWidth == width && newHeight == height && newBits == colorBits) return;
    // No graph-reload callback of the game's own is installed, so every desktop change ends it.
    LogTextUtf16(L"復元関数が登録されていないためか画面が２４ビットカラーに変更されたため終了します\n");
    LogTextUtf16(L"またはスクリーンが小さすぎるためか色ビット数の違いが大きいためか終了します\n");
    RequestClose();
}

void FillTouchRecord(const TOUCHINPUT *inputs, int count, TOUCH_RECORD *record) {
    *record = TOUCH_RECORD();
    // Milliseconds become microseconds. The cast comes before the multiplication because 5000000
    // ms times 1000 no longer fits 32 bits. inputs[0] is read unconditionally, so count must be at
    // least 1.
    record->time = static_cast<uint64_t>(inputs[0].dwTime) * 1000u;
    for (int at = 0; at < count && record->pointCount < kTouchPointsPerRecord; at++) {
        // Lifted fingers are left out, so a record lists the points still down; when the last
        // finger goes up the record has no points. Points beyond kTouchPointsPerRecord are
        // dropped.
        if (inputs[at].dwFlags & TOUCHEVENTF_UP) continue;
        TOUCH_POINT &point = record->points[record->pointCount++];
        point.deviceId = 0;
        point.pointId = static_cast<int>(inputs[at].dwID);
        // Touch positions come in hundredths of a screen pixel, so 64050 is pixel 640. They are
        // then mapped to drawing coordinates.
        WinScreenToDrawPos(inputs[at].x / 100, inputs[at].y / 100, &point.x, &point.y);
    }
}

void HandleTouch(WPARAM wParam, LPARAM lParam) {
    typedef BOOL(WINAPI * GetTouchFn)(HTOUCHINPUT, UINT, TOUCHINPUT *, int);
    typedef BOOL(WINAPI * CloseTouchFn)(HTOUCHINPUT);
    GetTouchFn getTouch = FindUser32Function<GetTouchFn>("GetTouchInputInfo");
    CloseTouchFn closeTouch = FindUser32Function<CloseTouchFn>("CloseTouchInputHandle");
    if (!getTouch || !closeTouch) return;
    int count = LOWORD(wParam);
    TOUCHINPUT stackInputs[16];
    TOUCHINPUT *inputs = stackInputs;
    // Up to 16 points fit the array on the stack; more need a tracked block, which the last line
    // of the method frees by comparing the pointers.
    if (count > 16) {
        inputs = static_cast<TOUCHINPUT *>(AllocTracked(count * static_cast<int>(sizeof(TOUCHINPUT)), RV_HERE));
        if (!inputs) return;
    }
    HTOUCHINPUT touch = reinterpret_cast<HTOUCHINPUT>(lParam);
    if (count > 0 && getTouch(touch, static_cast<UINT>(count), inputs, sizeof(TOUCHINPUT))) {
        TOUCH_RECORD record;
        FillTouchRecord(inputs, count, &record);
        PushTouchRecord(&record);
    }
    closeTouch(touch);
    if (inputs != stackInputs) FreeTracked(inputs);
}

void HandleMaximise() {
    if (win.maximised) {
        WinFitWindowToScreen();
        return;
    }
    if (!win.minimised) {
        GetWindowRect(win.mainWindow, &win.maximisedWindowRect);
        win.maximisedClientRect = win.clientRect;
        if (!win.restoreRectSet) {
            win.restoreRect = win.maximisedWindowRect;
            win.restoreRectSet = 1;
        }
    }
    // Must be set before the fit: WinFitWindowToScreen and WinGetWindowScale read it to use the
    // rectangles recorded above in place of the scale that was set.
    win.maximised = 1;
    WinFitWindowToScreen();
}

void HandleSize(WPARAM kind) {
    GetWindowRect(win.mainWindow, &win.windowRect);
    win.minimised = kind == SIZE_MINIMIZED ? 1 : 0;
    if (kind == SIZE_MAXIMIZED) {
        HandleMaximise();
        return;
    }
    // Cleared before the fit below, so that a restored window is sized by its own scale again and
    // not by the maximised rectangles.
    win.maximised = 0;
    win.borderRepaintRequest = 1;
    // A minimised window keeps its size; fitting it would restore it.
    if (!win.minimised) WinFitWindowToScreen();
}

LRESULT HandleSysCommand(HWND window, WPARAM command, LPARAM lParam) {
    // The system uses the low four bits of the command itself, so they are masked off before
    // comparing. Dragging the caption sends 0xF012, which becomes 0xF010, SC_MOVE.
    switch (command & 0xFFF0) {
        case SC_MOVE:
            EnterMoveOrMenu();
            break;
        case SC_SCREENSAVE:
        case SC_MONITORPOWER:
            // Answered without DefWindowProcW, which is what keeps the screen saver and the
            // monitor's power saving from starting while the window is in front.
            return 1;
        default:
            break;
    }
    return DefWindowProcW(window, WM_SYSCOMMAND, command, lParam);
}

void HandleDestroy() {
    LogTextUtf16(L"ウインドウが破棄されようとしています\n");
    // This flag ends the wait in WinTerminateWindow; quit and MarkEngineEnding tell the rest of
    // the engine. All of it also happens when the user closes the window, not just at engine end.
    win.destroyed = 1;
    PostQuitMessage(0);
    win.quit = 1;
    MarkEngineEnding();
    LogTextUtf16(L"ソフトを終了する準備が整いました\n");
}

// ---- System information ---------------------------------------------------------------------

struct VERSION_NAME {
    // The codes rise with the releases and the NT line starts at 0x104, above the 95 family. That
    // order lets the rest of the module ask for a version or newer with a plain comparison.
    int code;
    const wchar_t *name;
};

void NameWindowsVersion(DWORD platform, DWORD major, DWORD minor, const wchar_t *service, wchar_t *name) {
    VERSION_NAME found = {-1, L""};
    if (platform == 0) found = {0, L"3.1"};
    if (platform == 1 && minor == 0) found = {1, service[0] == L'C' ? L"95OSR2" : L"95"};
    if (platform == 1 && minor == 10) found = {2, service[0] == L'A' ? L"98SE" : L"98"};
    if (platform == 1 && minor == 90) found = {3, L"Me"};
    if (platform == 2) {
        if (major == 3) found = {0x104, L"NT 3.51"};
        if (major == 4) found = {0x105, L"4.0"};
        if (major == 5 && minor == 0) found = {0x106, L"2000"};
        if (major == 5 && minor == 1) found = {0x107, L"XP"};
        if (major == 6 && minor == 0) found = {0x108, L"Vista"};
        if (major == 6 && minor == 1) found = {0x109, L"7"};
        if (major == 6 && minor == 2) found = {0x10A, L"8"};
        if (major == 6 && minor == 3) found = {0x10B, L"8.1"};
        // Windows 10 reported 6.4 in early previews and 10.0 since. Windows 11 reports 10.0 as
        // well and gets the same code and name.
        if ((major == 6 && minor == 4) || major == 10) found = {0x10C, L"10"};
    }
    // An unknown version leaves both the stored code and the text alone, so the log then says just
    // "Windows". Otherwise the name is appended, and the caller's buffer must have room for it.
    if (found.code < 0) return;
    win.systemInfo.windowsVersion = found.code;
    lstrcatW(name, found.name);
}

// Asks the version again where the plain query stops at 6.2.
void RefineWindowsVersion(OSVERSIONINFOEXW *version) {
    typedef LONG(WINAPI * RtlGetVersionFn)(OSVERSIONINFOEXW *);
    RtlGetVersionFn rtlGetVersion = FindFunction<RtlGetVersionFn>(GetModuleHandleW(L"ntdll.dll"), "RtlGetVersion");
    if (!rtlGetVersion) return;
    OSVERSIONINFOEXW refined = {};
    refined.dwOSVersionInfoSize = sizeof(refined);
    // RtlGetVersion returns status 0 on success. On failure the first answer is kept, so the
    // caller has a usable version either way.
    if (rtlGetVersion(&refined) == 0) *version = refined;
}

void LogOperatingSystem() {
    LogTextUtf16(L"ＯＳ  ");
    wchar_t name[128] = L"Windows";
    OSVERSIONINFOEXW version = {};
    version.dwOSVersionInfoSize = sizeof(version);
    GetVersionExW(reinterpret_cast<OSVERSIONINFOW *>(&version));
    // Since Windows 8.1, GetVersionExW tells a program whose manifest does not name the newer
    // systems that it runs on 6.2. An answer of 6.2 may thus mean a later system, and it is asked
    // again from a function that does not do this.
    if (version.dwPlatformId == 2 && version.dwMajorVersion >= 6 && version.dwMinorVersion >= 2) {
        RefineWindowsVersion(&version);
    }
    NameWindowsVersion(version.dwPlatformId, version.dwMajorVersion, version.dwMinorVersion, version.szCSDVersion,
                       name);
    // The name follows "Windows" with no space: version 6.1, build 7601 with a service pack gives
    // "Windows7 ( Build 7601 Service Pack 1 )". Without a build number the name stands alone.
    if (version.dwBuildNumber != 0) {
        wsprintfW(win.systemInfo.osText, L"%s ( Build %d %s )", name, static_cast<int>(version.dwBuildNumber),
                  version.szCSDVersion);
    } else {
        lstrcpyW(win.systemInfo.osText, name);
    }
    LogFormat(L"%s", win.systemInfo.osText);
}

void MeasureProcessorSpeed() {
    unsigned low0, high0, low1, high1;
    __asm__ __volatile__("rdtsc" : "=a"(low0), "=d"(high0));
    int start = GetMillisecondCount();
    // Spins for 100 ms instead of sleeping, so that the processor stays busy between the two
    // readings of its time stamp counter. Start-up is held up for that long.
    while (GetMillisecondCount() - start < 100) {
    }
    __asm__ __volatile__("rdtsc" : "=a"(low1), "=d"(high1));
    uint64_t difference = ((static_cast<uint64_t>(high1) << 32) | low1) - ((static_cast<uint64_t>(high0) << 32) | low0);
    // The difference covers a tenth of a second. 300000000 cycles divided by 100000 give 3000 MHz,
    // and times 10 give 3000000000 cycles per second; the log line shows 3.00GHz.
    win.systemInfo.processorMhz = static_cast<int>(difference / 100000);
    win.systemInfo.processorCyclesPerSecond = difference * 10;
    LogFormatUtf16(L"現時点のＣＰＵ動作速度：大体%.2fGHz", static_cast<double>(static_cast<float>(win.systemInfo.processorMhz) / 1000.0f));
}

void LogProcessorLevel(int level) {
    // Level 0 means no CPUID, 1 no MMX, and anything above means MMX is there; 4 adds SSE and 5
    // adds SSE2. The levels build on one another, so a level of 5 sets all three flags.
    switch (level) {
        case 0:
            LogTextUtf16(L"ＣＰＵＩＤ命令は使えません\n");
            return;
        case 1:
            LogTextUtf16(L"ＭＭＸは使えません\n");
            return;
        default:
            break;
    }
    LogTextUtf16(L"ＭＭＸ命令を使用します\n");
    win.systemInfo.mmxUsable = 1;
    if (level >= 4) {
        LogTextUtf16(L"ＳＳＥ命令が使用可能です\n");
        win.systemInfo.sseUsable = 1;
    }
    if (level >= 5) {
        LogTextUtf16(L"ＳＳＥ２命令が使用可能です\n");
        win.systemInfo.sse2Usable = 1;
    }
}

void LogProcessor() {
    win.systemInfo.mmxUsable = 0;
    unsigned a = 0, b = 0, c = 0, d = 0;
    char vendor[13] = {};
    char brand[49] = {};
    int level = 0;
    // Answers 0 where the processor has no CPUID instruction; running it there would fault. Level
    // then stays 0 and nothing more is read.
    if (__get_cpuid_max(0, nullptr) != 0) {
        __cpuid(0, a, b, c, d);
        // The 12 letters of the vendor come in the registers b, d, c, in that order. The
        // thirteenth byte of the array stays zero and ends the text.
        std::memcpy(vendor, &b, 4);
        std::memcpy(vendor + 4, &d, 4);
        std::memcpy(vendor + 8, &c, 4);
        __cpuid(1, a, b, c, d);
        win.systemInfo.timeStampCounter = (d >> 4) & 1;
        level = 1;
        // Bits 23, 25 and 26 of d stand for MMX, SSE and SSE2. Each step asks for the one before
        // it, so a processor that reports SSE2 without SSE stays at level 3.
        if (d & (1u << 23)) level = 3;
        if (level == 3 && (d & (1u << 25))) level = 4;
        if (level == 4 && (d & (1u << 26))) level = 5;
        // The brand text is spread over three extended leaves of 16 bytes each, 48 in all, and the
        // forty-ninth byte ends it. Processors without those leaves leave it empty, which the test
        // on brand[0] below catches.
        if (__get_cpuid_max(0x80000000, nullptr) >= 0x80000004) {
            unsigned *words = reinterpret_cast<unsigned *>(brand);
            for (unsigned leaf = 0; leaf < 3; leaf++) {
                __cpuid(0x80000002 + leaf, words[leaf * 4], words[leaf * 4 + 1], words[leaf * 4 + 2], words[leaf * 4 + 3]);
            }
        }
    }
    // The measurement executes rdtsc, so it runs only where CPUID has reported the time stamp
    // counter.
    if (win.systemInfo.timeStampCounter) MeasureProcessorSpeed();
    LogProcessorLevel(level);
    if (level == 0) return;
    LogTextUtf16(L"ＣＰＵベンダ：");
    LogTextCp932(vendor);
    LogTextUtf16(L"\n");
    if (brand[0] == 0) return;
    // "ＣＰＵ名：%s" in code page 932, the encoding of the narrow log text.
    LogFormatNarrow("\x82\x62\x82\x6F\x82\x74\x96\xBC\x81\x46%s", brand);
    MultiByteToWideChar(20127, 0, brand, -1, win.systemInfo.processorName, 256);
}

// ---- Layered window ---------------------------------------------------------------------------

void ReleaseLayeredImage() {
    if (win.layeredDc) {
        // The original bitmap goes back into the device context first, because GDI does not delete
        // a bitmap that is still selected. The method also copes with a half-made image, which is
        // how PrepareLayeredImage uses it after a failure.
        SelectObject(win.layeredDc, win.layeredOldBitmap);
        DeleteDC(win.layeredDc);
    }
    if (win.layeredBitmap) DeleteObject(win.layeredBitmap);
    win.layeredDc = nullptr;
    win.layeredBitmap = nullptr;
    win.layeredOldBitmap = nullptr;
    // The pixels belong to the section and go with the bitmap, so the pointer is only cleared.
    win.layeredBits = nullptr;
    win.layeredWidth = win.layeredHeight = 0;
}

// The 32-bit top-down section the image is converted into, kept while the size stays.
bool PrepareLayeredImage(int width, int height) {
    if (win.layeredDc && win.layeredWidth == width && win.layeredHeight == height) return true;
    ReleaseLayeredImage();
    BITMAPINFO info = {};
    info.bmiHeader.biSize = sizeof(info.bmiHeader);
    info.bmiHeader.biWidth = width;
    // A negative height makes the first row in memory the top one, the order in which the image is
    // converted into it. At 32 bits a row is exactly width * 4 bytes, without padding, which the
    // pitch passed in WinUpdateLayeredWindow relies on.
    info.bmiHeader.biHeight = -height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    win.layeredBitmap = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &win.layeredBits, nullptr, 0);
    win.layeredDc = CreateCompatibleDC(nullptr);
    if (win.layeredBitmap == nullptr || win.layeredDc == nullptr || win.layeredBits == nullptr) {
        ReleaseLayeredImage();
        return false;
    }
    win.layeredOldBitmap = SelectObject(win.layeredDc, win.layeredBitmap);
    win.layeredWidth = width;
    win.layeredHeight = height;
    return true;
}

// UpdateLayeredWindow takes colours already multiplied by their alpha.
void PremultiplyLayeredImage() {
    uint8_t *p = static_cast<uint8_t *>(win.layeredBits);
    for (int i = 0; i < win.layeredWidth * win.layeredHeight; i++, p += 4) {
        // The fourth byte is alpha and is left as it is. A colour byte of 200 with alpha 128
        // becomes 200 * 128 / 255 = 100. This may run once per conversion; a second pass over the
        // same pixels would darken them again.
        unsigned alpha = p[3];
        p[0] = static_cast<uint8_t>(p[0] * alpha / 255);
        p[1] = static_cast<uint8_t>(p[1] * alpha / 255);
        p[2] = static_cast<uint8_t>(p[2] * alpha / 255);
    }
}

void ApplyLayeredStyle() {
    // Before the window exists there is nothing to change: the flags are already stored, and
    // CurrentExStyle reads them when the window is made.
    if (!win.mainWindow) return;
    LONG exStyle = GetWindowLongW(win.mainWindow, GWL_EXSTYLE);
    LONG wanted = WinIsLayeredWindow() ? (exStyle | WS_EX_LAYERED) : (exStyle & ~WS_EX_LAYERED);
    if (wanted != exStyle) SetWindowLongW(win.mainWindow, GWL_EXSTYLE, wanted);
    if (!WinIsLayeredWindow()) {
        ReleaseLayeredImage();
        // Once the layered bit is gone the system no longer keeps the picture of the window, so
        // the client area, frame and children are asked to paint again.
        RedrawWindow(win.mainWindow, nullptr, nullptr, RDW_ERASE | RDW_INVALIDATE | RDW_FRAME | RDW_ALLCHILDREN);
    }
}

}  // namespace

WIN_STATE *GetWinState() { return &win; }

// ---- Public entries and the API lock --------------------------------------------------------

void EnterApiLock() {
    // A recursive lock that serves its waiters in order. The critical section guards just the
    // bookkeeping and is held briefly; the long wait happens on the waiter's own event. After each
    // wake the loop starts over and checks the state again under the section.
    API_LOCK *lock = &win.apiLock;
    if (!lock->created) CreateApiLock(lock);
    DWORD me = GetCurrentThreadId();
    for (;;) {
        WinLockCriticalSection(&lock->section, RV_HERE);
        // The owner enters again without queuing; it would otherwise wait for itself.
        if (lock->owned && lock->ownerThreadId == me) return TakeApiLock(lock, me);
        if (!lock->owned) {
            // A free lock goes to a newcomer only when nobody queues. With waiters present it is
            // reserved for the first of them, so a thread that calls in a tight loop cannot
            // overtake the others.
            if (lock->waiterCount == 0) return TakeApiLock(lock, me);
            if (lock->waiters[0].threadId == me) {
                RemoveFirstWaiter(lock);
                return TakeApiLock(lock, me);
            }
        }
        // A woken thread that must wait again keeps its place in the queue.
        int slot = FindWaiter(lock, me);
        // With all slots taken the thread has no event to sleep on, so it lets go of the section
        // and tries again a millisecond later. It holds no place in the order until a slot is
        // free.
        if (slot < 0 && lock->waiterCount == kApiLockWaiterCount) {
            WinUnlockCriticalSection(&lock->section);
            Sleep(1);
            continue;
        }
        if (slot < 0) {
            slot = lock->waiterCount++;
            lock->waiters[slot].threadId = me;
        }
        // Copied while the section is still held, because the entry can move to another slot as
        // soon as it is released. The handle itself moves with the entry and stays right.
        HANDLE event = lock->waiters[slot].event;
        WinUnlockCriticalSection(&lock->section);
        WaitForSingleObject(event, INFINITE);
        ResetEvent(event);
    }
}

void LeaveApiLock() {
    API_LOCK *lock = &win.apiLock;
    if (!lock->created) return;
    WinLockCriticalSection(&lock->section, RV_HERE);
    HANDLE wake = nullptr;
    // The lock is given up only by the outermost leave. After two entries the first call lowers
    // the count from 2 to 1 and keeps the owner; the second frees the lock. Only the thread that
    // entered may call this.
    if (lock->recursionCount == 1) {
        lock->owned = 0;
        lock->ownerThreadId = 0xFFFFFFFF;
        // The first waiter stays in the queue and takes itself out when it runs. Until then its
        // place keeps newcomers from taking the free lock.
        if (lock->waiterCount > 0) wake = lock->waiters[0].event;
    }
    if (lock->recursionCount > 0) lock->recursionCount--;
    WinUnlockCriticalSection(&lock->section);
    if (wake) {
        // Signalled after the section is released, so that the woken thread does not run straight
        // into it. Sleep(0) offers it the rest of this thread's time slice.
        SetEvent(wake);
        Sleep(0);
    }
}

void DestroyApiLock() {
    API_LOCK *lock = &win.apiLock;
    if (!lock->created) return;
    // A later EnterApiLock finds the flag cleared and builds the lock anew, which allows the
    // engine to be started again. No thread may hold the lock or wait on it here, since its events
    // are closed.
    lock->created = 0;
    for (int slot = 0; slot < kApiLockWaiterCount; slot++) {
        if (lock->waiters[slot].event) CloseHandle(lock->waiters[slot].event);
        lock->waiters[slot] = API_LOCK_WAITER{0, nullptr};
    }
    lock->waiterCount = 0;
    lock->recursionCount = 0;
    lock->owned = 0;
    WinDeleteCriticalSection(&lock->section);
}

int InitEngine() {
    // A repeated call succeeds without touching the lock. PumpMessages and EndEngine take the lock
    // the same way, around an inner function that does the work.
    if (IsEngineInitialised()) return 0;
    EnterApiLock();
    int result = InitEngineInner();
    LeaveApiLock();
    return result;
}

int PumpMessages() {
    EnterApiLock();
    int result = PumpMessagesInner();
    LeaveApiLock();
    return result;
}

int EndEngine() {
    if (!IsEngineInitialised()) return 0;
    EnterApiLock();
    int result = EndEngineInner();
    LeaveApiLock();
    // Comes after LeaveApiLock, which still needs the section and the events that are destroyed
    // here.
    DestroyApiLock();
    return result;
}

int WinSetWindowedFlag(int windowed) {
    win.windowed = windowed;
    LogTextUtf16(windowed == 1 ? L"ウインドウモードフラグが立てられました\n" : L"ウインドウモードフラグが倒されました\n");
    return 0;
}

int ChangeWindowMode(int windowed) {
    LogTextUtf16(L"ChangeWindowMode実行 \n");
    if (windowed == win.windowed) return 0;
    win.windowVisible = 1;
    if (WinSetWindowedFlag(windowed) != 0) return -1;
    // Before start-up the stored flag is enough: WinInitWindow keeps it and creates the window in
    // that mode.
    if (!win.mainWindow) return 0;
    // While this is set, WM_DISPLAYCHANGE does not end the program and WM_MOVE does not rewrite
    // the client rectangle. Both arrive as a result of the two calls below, so it must cover them
    // both.
    win.modeSwitching = 1;
    WinApplyWindowStyle(1);
    int result = ChangeScreenMode(-1, -1, -1, 1, -1);
    win.modeSwitching = 0;
    if (!windowed) win.fullScreenMenuArea = 0;
    return result;
}

// ---- Main window ----------------------------------------------------------------------------

int WinInitWindow() {
    // Has to come first, since later steps write into the state it clears. WinLogSystemInfo should
    // have run before: LogMemorySize and StartAsyncLoadThreads use its Windows version and
    // processor count, which survive the reset.
    ResetWinStateKeepingSettings();
    win.instance = GetModuleHandleW(nullptr);
    win.windowThreadId = GetCurrentThreadId();
    InitializeAsyncLoad(static_cast<int>(win.windowThreadId));
    InitializeFileSystem();
    // The class name falls back to the title and then to the default. The default title is filled
    // in only after this, so a program that sets neither gets the default class name and not the
    // title as its class.
    if (win.className[0] == 0) lstrcpyW(win.className, win.title[0] ? win.title : kDefaultClassName);
    LogMemorySize();
    ChooseTimerSource();
    SeedRandom(static_cast<unsigned>(GetMillisecondCount()));
    // A system-wide setting that outlives the window, so WinTerminateWindow switches it on again.
    SystemParametersInfoW(SPI_SETSCREENSAVEACTIVE, FALSE, nullptr, SPIF_SENDCHANGE);

    LogTextUtf16(L"ソフトの二重起動検査... ");
    // A running copy is recognised by its window class alone. Two programs that use the same class
    // name, or the same title without one, therefore count as the same program.
    if (FindWindowW(win.className, nullptr)) {
        LogTextUtf16(L"二重起動されています、ソフトを終了します\n");
        win.quit = 1;
        MarkEngineEnding();
        return -1;
    }
    LogTextUtf16(L"二重起動はされていませんでした\n");

    // Creating and showing the window sends activation messages before the engine is ready for
    // them. While this is set, WinHandleActivation just stores the state and the queue is
    // bypassed.
    win.creating = 1;
    RegisterWindowClass();
    if (win.title[0] == 0) lstrcpyW(win.title, kDefaultTitle);
    win.mainWindow = win.windowed ? CreateWindowedMainWindow() : CreateFullScreenMainWindow();
    if (!win.mainWindow) {
        win.quit = 1;
        MarkEngineEnding();
        win.creating = 0;
        return LogTextUtf16(L"ウインドウの作成に失敗しました\n");
    }
    LogTextUtf16(L"ウインドウの作成に成功しました\n");
    LogTextUtf16(L"ウインドウを表示します\n");
    ShowWindow(win.mainWindow, SW_SHOW);
    UpdateWindow(win.mainWindow);
    RegisterForTouch(win.mainWindow);
    win.closing = 0;
    win.destroyed = 0;
    win.active = 1;
    if (!win.windowed) {
        LogTextUtf16(L"カーソルを不可視にしました\n");
        SetCursor(nullptr);
    }
    LogTextUtf16(L"ＩＭＥを無効にしました\n");
    IME_STATE *ime = GetKeyInputImeState();
    EnableImeForWindow(win.mainWindow, (ime && ime->useIme) ? TRUE : FALSE);
    if (win.windowed) RefreshClientRectOnScreen();
    WinSetMouseDisplay(win.cursorRequested);
    win.shuttingDown = 0;
    BringWindowToTop(win.mainWindow);
    WinFitWindowToScreen();
    win.creating = 0;
    // The position has served its purpose once the window is placed. Left set, it would pull the
    // window back at a later fit.
    win.positionGiven = 0;

    if (StartAsyncLoadThreads(win.systemInfo.logicalProcessors) < 0) {
        LogTextUtf16(L"非同期読み込み処理を行うスレッドの立ち上げに失敗しました\n");
        win.quit = 1;
        MarkEngineEnding();
        return -1;
    }
    return 0;
}

int WinTerminateWindow() {
    if (!win.mainWindow) return 0;
    SystemParametersInfoW(SPI_SETSCREENSAVEACTIVE, TRUE, nullptr, SPIF_SENDCHANGE);
    EnableImeForWindow(win.mainWindow, TRUE);
    WinSetMouseDisplay(1);
    RequestClose();
    // WM_CLOSE was only posted, so messages are pumped until WM_DESTROY has been handled, or until
    // the pump itself reports the end.
    while (!win.destroyed && PumpMessagesInner() == 0) {
    }
    // Windows refuses to unregister a class while a window of it exists, hence after the wait. The
    // loading threads are then ended before the file system and the loading state are taken down.
    UnregisterClassW(win.className, win.instance);
    ReleaseLayeredImage();
    DeleteAllKeyInputHandles();
    WinClearDroppedFiles();
    TerminateAsyncLoadThreads();
    TerminateFileSystem();
    TerminateAsyncLoad();
    timeEndPeriod(win.timerPeriod);
    return 0;
}

// A case that breaks still passes its message to DefWindowProcW; a case that returns keeps it from
// the default handling. HandleDestroy, HandleSize and the other helpers change the shared state,
// and messages may arrive nested while one of them runs.
LRESULT CALLBACK WinWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_DESTROY:
            HandleDestroy();
            break;
        case WM_MOVE:
            GetWindowRect(window, &win.windowRect);
            win.borderRepaintRequest = 1;
            if (win.windowed && !win.modeSwitching) WinUpdateClientRectOnMove(lParam);
            break;
        case WM_SIZE:
            // While CreateWindowExW runs, win.mainWindow is still null, so the size messages sent
            // during creation are skipped.
            if (window == win.mainWindow) HandleSize(wParam);
            break;
        case WM_ACTIVATE:
            WinQueueActivation(static_cast<uint32_t>(wParam), static_cast<uint32_t>(lParam), 0, 0);
            break;
        case WM_ACTIVATEAPP:
            // Only the loss of activation is taken from this message; gaining it comes through
            // WM_ACTIVATE.
            if (wParam == 0) WinQueueActivation(static_cast<uint32_t>(wParam), static_cast<uint32_t>(lParam), 1, 0);
            break;
        case WM_PAINT: {
            PAINTSTRUCT paint;
            // BeginPaint also marks the area as painted. It is called in full screen too, where
            // nothing is drawn, because otherwise WM_PAINT would come again without end.
            HDC dc = BeginPaint(window, &paint);
            if (win.windowed) {
                win.painting = 1;
                WinPaintWindow(dc, &paint.rcPaint, 0);
                win.painting = 0;
            }
            EndPaint(window, &paint);
            return 0;
        }
        case WM_CLOSE:
            LogTextUtf16(L"ウインドウを閉じようとしています\n");
            // DestroyWindow sends WM_DESTROY before it returns, so HandleDestroy has already run
            // when shuttingDown is set. A value set earlier is kept.
            DestroyWindow(window);
            if (win.shuttingDown == 0) win.shuttingDown = 4;
            return 0;
        case WM_SETCURSOR:
            LeaveMoveOrMenu();
            HideCursorForMouseMessage();
            break;
        case WM_MOUSEMOVE:
        case WM_LBUTTONDOWN:
        case WM_LBUTTONUP:
        case WM_RBUTTONDOWN:
        case WM_RBUTTONUP:
        case WM_MBUTTONDOWN:
        case WM_MBUTTONUP:
            HideCursorForMouseMessage();
            break;
        case WM_NCHITTEST:
            // In full screen with hardware rendering the top 8 rows count as a menu. The height is
            // read as a signed word, since it is negative on a monitor above the primary one.
            if (GetUseHardwareRendering() && !win.windowed && static_cast<short>(HIWORD(lParam)) - win.windowRect.top < 8) {
                return HTMENU;
            }
            break;
        case WM_NCRBUTTONDOWN:
        case WM_ENTERMENULOOP:
        case WM_ENTERSIZEMOVE:
            if (win.windowed) EnterMoveOrMenu();
            break;
        case WM_EXITMENULOOP:
        case WM_EXITSIZEMOVE:
            LeaveMoveOrMenu();
            break;
        case WM_SYSCOMMAND:
            return HandleSysCommand(window, wParam, lParam);
        case WM_SYSCHAR:
            // Swallowed because the default handling would beep or open the system menu for Alt
            // with a key.
            return 0;
        case WM_KEYDOWN:
            PushKeyControlChar(wParam);
            break;
        case WM_CHAR:
            PushTypedChar(wParam);
            break;
        case WM_IME_STARTCOMPOSITION:
        case WM_IME_ENDCOMPOSITION:
        case WM_IME_COMPOSITION:
        case WM_IME_SETCONTEXT:
        case WM_IME_NOTIFY:
        case WM_IME_REQUEST:
            return WinHandleImeMessage(window, message, wParam, lParam);
        case WM_MOVING:
            GetWindowRect(window, &win.windowRect);
            // Writing the present rectangle back into the message cancels the drag, so a
            // full-screen window cannot be moved.
            if (!win.windowed) *reinterpret_cast<RECT *>(lParam) = win.windowRect;
            break;
        case NETWORK_EVENT_MESSAGE:
            return HandleNetworkEvent(window, message, wParam, lParam);
        case WM_DISPLAYCHANGE:
            HandleDisplayChange(wParam, lParam);
            break;
        case WM_TOUCH:
            HandleTouch(wParam, lParam);
            break;
        case 0x3B9:  // MM_MCINOTIFY
            WinHandleMciNotify();
            break;
        default:
            break;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

int WinQueueActivation(uint32_t wParam, uint32_t lParam, int noCallback, int noRedraw) {
    ACTIVATION_RING *ring = &win.activationRing;
    // An activation that arrives during the pump is put off, as handling it may rebuild the
    // graphics device. During creation, outside the pump or with a full ring it is handled at
    // once, so none is dropped. A queued entry does not carry noRedraw.
    if (GetEngineState()->inPump && !win.creating && ring->count < kActivationRingSize) {
        ring->entries[ring->writeIndex] = ACTIVATION_ENTRY{wParam, lParam, noCallback};
        ring->writeIndex = (ring->writeIndex + 1) % kActivationRingSize;
        ring->count++;
        return 0;
    }
    return WinHandleActivation(wParam, lParam, noCallback, noRedraw);
}

int WinHandleActivation(uint32_t wParam, uint32_t lParam, int noCallback, int noRedraw) {
    // The low word tells active from inactive, and a high word other than 0 means minimised, which
    // counts as inactive: 0x00200001 ends up as 0. While the window is being created the high word
    // is not looked at.
    int active = LOWORD(wParam) != 0 ? 1 : 0;
    if (win.creating) {
        win.active = active;
        return 0;
    }
    if (HIWORD(wParam) != 0) active = 0;
    // Several messages can report the same change. Stopping here keeps pauses, resumes and device
    // rebuilds to one per real change.
    if (active == win.active) return 0;
    win.active = active;
    int result = 0;
    if (active) {
        HandleActivated();
    } else {
        result = HandleDeactivated(noRedraw);
    }
    if (result == 0) ApplyPadVibration();
    return result;
}

// The graphics background colour; black (the stock brush) when none is set.
void FillWithBackgroundColour(HDC dc, const RECT *rect) {
    int r = CurrentDrawState.BackgroundRed, g = CurrentDrawState.BackgroundGreen,
        b = CurrentDrawState.BackgroundBlue;
    HBRUSH brush = nullptr;
    if (r != 0 || g != 0 || b != 0) brush = CreateSolidBrush(RGB(r, g, b));
    FillRect(dc, rect, brush != nullptr ? brush : static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
    // Only a brush made here is deleted; the stock brush belongs to the system.
    if (brush != nullptr) DeleteObject(brush);
}

int WinPaintWindow(HDC dc, const RECT *paintRect, int forceFill) {
    win.painted = 1;
    if (!IsEngineInitialised() || forceFill) FillWithBackgroundColour(dc, paintRect);
    if (!IsEngineInitialised() || GetCurrentDrawScreen() != -2) return 0;
    RECT client;
    GetClientRect(win.mainWindow, &client);
    int now = GetMillisecondCount();
    // A request for the whole client area redraws at once. For partial ones the first just notes
    // the time, and later ones redraw when more than 64 ms have passed: requests at 0, 30 and 65
    // ms give one redraw, at 65.
    if (EqualRect(&client, paintRect)) {
        RefreshScreen();
    } else if (win.redrawPending) {
        if (now - win.lastRedrawTime > 64) {
            RefreshScreen();
            win.lastRedrawTime = now;
        }
    } else {
        win.redrawPending = 1;
        win.lastRedrawTime = now;
    }
    return 0;
}

int WinUpdateClientRectOnMove(LPARAM position) {
    int width = win.clientRect.right - win.clientRect.left;
    int height = win.clientRect.bottom - win.clientRect.top;
    // Read as signed words, because a window left of or above the primary monitor has negative
    // coordinates: 0xFF38 is -200. Width and height are carried over, since a move does not change
    // them.
    win.clientRect.left = static_cast<short>(LOWORD(position));
    win.clientRect.top = static_cast<short>(HIWORD(position));
    win.clientRect.right = win.clientRect.left + width;
    win.clientRect.bottom = win.clientRect.top + height;
    if (IsEngineInitialised() && GetCurrentDrawScreen() == -4) {
        SetMaskUse(0);
        SetMaskUse(1);
    }
    return 0;
}

void WinForceForeground(HWND window, int topmost) {
    DWORD foregroundThread = GetWindowThreadProcessId(GetForegroundWindow(), nullptr);
    DWORD ownThread = GetWindowThreadProcessId(window, nullptr);
    // Windows lets a background program take the foreground only under certain conditions. Joining
    // the input of the thread in front and setting the lock timeout to 0 get around the refusal;
    // both are undone right after SetForegroundWindow.
    AttachThreadInput(ownThread, foregroundThread, TRUE);
    DWORD timeout = 0;
    SystemParametersInfoW(SPI_GETFOREGROUNDLOCKTIMEOUT, 0, &timeout, 0);
    SystemParametersInfoW(SPI_SETFOREGROUNDLOCKTIMEOUT, 0, nullptr, 0);
    SetForegroundWindow(window);
    // For this action the value itself is passed in the pointer argument, not its address.
    SystemParametersInfoW(SPI_SETFOREGROUNDLOCKTIMEOUT, 0, reinterpret_cast<void *>(static_cast<uintptr_t>(timeout)), 0);
    AttachThreadInput(ownThread, foregroundThread, FALSE);
    if (topmost) SetWindowPos(win.mainWindow, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOREDRAW);
}

HWND WinGetMainWindow() { return win.mainWindow; }
HWND WinGetPresentWindow() { return win.mainWindow; }
int WinIsWindowActive() { return win.active; }
int WinIsWindowed() { return win.windowed; }
int WinGetRunWhileInactive() { return win.runWhileInactive; }
int WinGetCloseRequested() { return win.closing; }

// ---- Styles, size, scale, cursor and clipboard ----------------------------------------------

int WinApplyWindowStyle(int centre) {
    if (!win.mainWindow) return 0;
    RECT windowRect, clientRect;
    GetWindowRect(win.mainWindow, &windowRect);
    GetClientRect(win.mainWindow, &clientRect);
    int width = 0, height = 0;
    WinGetScreenSizeForWindow(&width, &height);
    int show = 1;
    if (win.windowed) {
        LogTextUtf16(L"ウインドウスタイルをウインドウモード用に変更します... ");
        DWORD style = kWindowStyles[win.styleIndex] | (win.windowVisible ? WS_VISIBLE : 0);
        DWORD exStyle = CurrentExStyle();
        SetWindowLongW(win.mainWindow, GWL_EXSTYLE, static_cast<LONG>(exStyle));
        SetWindowLongW(win.mainWindow, GWL_STYLE, static_cast<LONG>(style));
        RECT frame = WantedClientFrame(style, exStyle);
        POINT at = centre ? CentredWindowPosition(frame) : POINT{windowRect.left, windowRect.top};
        if (win.positionGiven) at = POINT{win.positionX, win.positionY};
        // Takes away the topmost state that full screen gave the window. The next call then places
        // and sizes it at the top of the ordinary windows.
        SetWindowPos(win.mainWindow, HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
        SetWindowPos(win.mainWindow, HWND_TOP, at.x, at.y, frame.right - frame.left, frame.bottom - frame.top, 0);
        RefreshClientRectOnScreen();
        // Brings a client area that begins left of or above the screen origin back to it: a left
        // edge at -20 shifts the window by 20. A position given by the program is left alone, even
        // when it lies outside.
        int shiftX = win.clientRect.left < 0 ? -win.clientRect.left : 0;
        int shiftY = win.clientRect.top < 0 ? -win.clientRect.top : 0;
        if ((shiftX || shiftY) && !win.positionGiven) {
            SetWindowPos(win.mainWindow, nullptr, at.x + shiftX, at.y + shiftY, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
            RefreshClientRectOnScreen();
        }
    } else {
        LogTextUtf16(L"ウインドウスタイルをフルスクリーンモード用に変更します... ");
        SetWindowLongW(win.mainWindow, GWL_EXSTYLE, static_cast<LONG>(CurrentExStyle()));
        SetWindowLongW(win.mainWindow, GWL_STYLE, static_cast<LONG>(kFullScreenStyles[win.styleIndex]));
        win.clientRect = RECT{0, 0, width, height};
        ShowWindow(win.mainWindow, SW_SHOW);
        UpdateWindow(win.mainWindow);
        SetWindowPos(win.mainWindow, HWND_TOPMOST, 0, 0, width, height, SWP_NOREDRAW);
        show = 0;
    }
    WinSetMouseDisplay(show);
    LogTextUtf16(L"完了\n");
    SetActiveWindow(win.mainWindow);
    // Posted so that the window procedure looks at the cursor again without the mouse having to
    // move.
    PostMessageW(win.mainWindow, WM_SETCURSOR, reinterpret_cast<WPARAM>(win.mainWindow), HTCLIENT);
    return 0;
}

int WinFitWindowToScreen() {
    if (!win.mainWindow) return 0;
    int width = 0, height = 0;
    WinGetScreenSizeForWindow(&width, &height);
    double scaleX = 1.0, scaleY = 1.0;
    WinGetWindowScale(&scaleX, &scaleY);
    int wantedWidth = static_cast<int>(width * scaleX), wantedHeight = static_cast<int>(height * scaleY);
    RECT windowRect, client;
    GetWindowRect(win.mainWindow, &windowRect);
    if (!GetClientRect(win.mainWindow, &client)) return 0;
    // Only right and bottom are renewed; left and top are kept from the last move or refresh, so
    // the rectangle stays in screen coordinates.
    win.clientRect.right = win.clientRect.left + client.right;
    win.clientRect.bottom = win.clientRect.top + client.bottom;
    RECT placed = windowRect;
    // Swaps the client size for the wanted one and keeps the borders. A window from 0 to 656 with
    // a client width of 640 and a wanted width of 960 gets 656 - 640 + 960 = 976.
    placed.right = windowRect.right - client.right + wantedWidth;
    placed.bottom = windowRect.bottom - client.bottom + wantedHeight;
    if (win.positionGiven) {
        OffsetRect(&placed, win.positionX - placed.left, win.positionY - placed.top);
        // A given position is used once. During engine start it is kept, because the window may be
        // fitted several times before WinInitWindow clears it.
        if (!GetEngineState()->starting) win.positionGiven = 0;
    } else if (win.maximised) {
        placed = win.maximisedWindowRect;
    }
    // A change of size sends WM_SIZE at once, and HandleSize calls this method again. The nested
    // call ends the chain, as a move that changes no size sends no further WM_SIZE.
    MoveWindow(win.mainWindow, placed.left, placed.top, placed.right - placed.left, placed.bottom - placed.top, TRUE);
    if (win.windowed && !win.windowVisible) {
        // Set before the style is applied, because WinApplyWindowStyle reads it to add WS_VISIBLE.
        win.windowVisible = 1;
        WinApplyWindowStyle(1);
    }
    return 0;
}

double WinGetWindowScale(double *x, double *y) {
    // A scale of 0, as in a cleared state, or a negative one is replaced for good by 1.0, so
    // callers may divide by the result.
    if (win.scaleX <= 0) win.scaleX = 1.0;
    if (win.scaleY <= 0) win.scaleY = 1.0;
    double scaleX = win.scaleX, scaleY = win.scaleY;
    if (!win.windowed) {
        scaleX = scaleY = 1.0;
    } else if (win.maximised) {
        int width = 0, height = 0;
        GetMainScreenSize(&width, &height);
        double clientWidth = win.maximisedClientRect.right - win.maximisedClientRect.left;
        double clientHeight = win.maximisedClientRect.bottom - win.maximisedClientRect.top;
        // The smaller ratio is used for both directions, so the picture fits and keeps its shape.
        // A client area of 1921x1081 with a 640x480 screen gives 1920 / 640 = 3.0 and 1080 / 480 =
        // 2.25, so the scale is 2.25.
        double byWidth = (clientWidth - 1) / width, byHeight = (clientHeight - 1) / height;
        scaleX = scaleY = byWidth < byHeight ? byWidth : byHeight;
    }
    if (x) *x = scaleX;
    if (y) *y = scaleY;
    return scaleX;
}

int WinPlaceWindowAt(int x, int y) {
    win.positionX = x;
    win.positionY = y;
    // Without a window the fit returns at once and the position waits here until the window is
    // created.
    win.positionGiven = 1;
    return WinFitWindowToScreen();
}

int WinGetScreenSizeForWindow(int *width, int *height) {
    int screenWidth = 640, screenHeight = 480;
    if (win.windowed) {
        GetMainScreenSize(&screenWidth, &screenHeight);
    } else {
        ChooseFullScreenMode();
        const DISPLAY_MODE_ENTRY &mode = CurrentDrawState.ChosenMode;
        // Full screen takes the size of the chosen display mode, which can differ from the size
        // the program draws at; without a usable mode the drawing size serves.
        if (mode.width > 0 && mode.height > 0) {
            screenWidth = mode.width;
            screenHeight = mode.height;
        } else {
            GetMainScreenSize(&screenWidth, &screenHeight);
        }
    }
    if (width) *width = screenWidth;
    if (height) *height = screenHeight;
    return screenHeight;
}

int WinGetDisplayRect(int *width, int *height, int *bits, int *refresh, int *left, int *top) {
    DISPLAY_INFO none = {};
    const DISPLAY_INFO *display = GetDisplayInUse();
    // With no display known, an empty entry stands in and the outputs asked for become 0.
    if (display == nullptr) display = &none;
    if (width) *width = display->CurrentWidth;
    if (height) *height = display->CurrentHeight;
    if (bits) *bits = display->CurrentColorBits;
    if (refresh) *refresh = display->CurrentRefreshRate;
    if (left) *left = display->MonitorRect.left;
    if (top) *top = display->MonitorRect.top;
    return 0;
}

int WinScreenToDrawPos(int x, int y, int *outX, int *outY) {
    int drawX = x, drawY = y;
    if (win.windowed) {
        double scaleX = 1.0, scaleY = 1.0;
        WinGetWindowScale(&scaleX, &scaleY);
        // In windowed mode the corner of the client area is taken off and the rest divided by the
        // scale: x 400 with the corner at 100 and scale 1.5 is 200. Points outside the window are
        // not clipped and may be negative. In full screen a failed conversion gives the input
        // back.
        drawX = static_cast<int>((x - win.clientRect.left) / scaleX);
        drawY = static_cast<int>((y - win.clientRect.top) / scaleY);
    } else if (ConvertClientToScreenPoint(x, y, &drawX, &drawY) != 0) {
        drawX = x;
        drawY = y;
    }
    if (outX) *outX = drawX;
    if (outY) *outY = drawY;
    return 0;
}

int WinSetMouseDisplay(int show) {
    // Passing -1 keeps the present wish and applies it again, skipping the early return below.
    // Only a wish of 1 shows the cursor.
    if (show != -1) win.cursorRequested = show;
    int wantShown = win.cursorRequested == 1 ? 1 : 0;
    if (show != -1 && wantShown == win.cursorShown) return 0;
    if (wantShown) {
        // Raises the system's counter until it is 0 or more, however far the hiding loops have
        // lowered it.
        while (ShowCursor(TRUE) < 0) {
        }
    } else {
        while (ShowCursor(FALSE) >= 0) {
        }
    }
    if (win.mainWindow) PostMessageW(win.mainWindow, WM_SETCURSOR, reinterpret_cast<WPARAM>(win.mainWindow), HTCLIENT);
    win.cursorShown = wantShown;
    return 0;
}

int WinUpdateFullScreenMenu() {
    if (win.windowed) return 0;
    int y = 0;
    GetMousePosition(nullptr, &y);
    if (GetUseHardwareRendering()) {
        if (y < 60) WinSetMouseDisplay(win.cursorRequested);
        return 0;
    }
    win.fullScreenMenuArea = y < 60 ? 1 : 0;
    SetAllowGdiDrawing(GetAllowGdiDrawing());
    WinSetMouseDisplay(win.cursorRequested);
    return 0;
}

int WinSetDwmComposition(int enable) {
    // The stored flag is the opposite of the argument, so this returns when the state is already
    // as asked.
    if (win.compositionDisabled == (enable ? 0 : 1)) return 0;
    HMODULE dwm = GetModuleHandleW(L"dwmapi.dll");
    if (!dwm) dwm = LoadLibraryW(L"dwmapi.dll");
    typedef HRESULT(WINAPI * ComposeFn)(UINT);
    ComposeFn compose = FindFunction<ComposeFn>(dwm, "DwmEnableComposition");
    if (compose) compose(enable ? 1 : 0);
    // Recorded even when the function is not found, so that the same request does not search for
    // it again.
    win.compositionDisabled = enable ? 0 : 1;
    return 0;
}

int WinApplyDragAcceptFiles() {
    if (win.mainWindow) DragAcceptFiles(win.mainWindow, FALSE);
    return 0;
}

int WinReadClipboardText(wchar_t *buffer) {
    if (!OpenClipboard(win.mainWindow)) return -1;
    HANDLE data = IsClipboardFormatAvailable(CF_UNICODETEXT) ? GetClipboardData(CF_UNICODETEXT) : nullptr;
    if (!data) {
        CloseClipboard();
        return -1;
    }
    int result = 0;
    const wchar_t *text = static_cast<const wchar_t *>(GlobalLock(data));
    // A null buffer asks for the size: the block's size in bytes plus 1, not a count of
    // characters. The caller then allocates and calls again. No length is passed for the copy, so
    // the buffer must hold the whole text and its end mark.
    if (!buffer) {
        result = static_cast<int>(GlobalSize(data)) + 1;
    } else if (text) {
        lstrcpyW(buffer, text);
    }
    GlobalUnlock(data);
    CloseClipboard();
    return result;
}

int WinWriteClipboardText(const wchar_t *text) {
    if (!text) return -1;
    // Two bytes per unit with the end mark included: "abc" takes 8.
    size_t bytes = (static_cast<size_t>(lstrlenW(text)) + 1) * 2;
    // A fixed block's handle is its address, which is why the text can be copied in without
    // locking it.
    HGLOBAL block = GlobalAlloc(GMEM_FIXED, bytes);
    if (!block) return -1;
    std::memcpy(block, text, bytes);
    if (!OpenClipboard(win.mainWindow)) {
        GlobalFree(block);
        return 0;
    }
    EmptyClipboard();
    // On success the clipboard owns the block and it must not be freed here; on failure it is
    // still ours.
    if (!SetClipboardData(CF_UNICODETEXT, block)) GlobalFree(block);
    CloseClipboard();
    return 0;
}

void WinConvertFileTimeToDateTime(const FILETIME *time, DATE_TIME *out) {
    FILETIME local;
    SYSTEMTIME system;
    // The file time is in UTC. This conversion applies the daylight-saving rule in force today,
    // not on the file's date, so a summer file read in winter can show an hour's difference.
    FileTimeToLocalFileTime(time, &local);
    FileTimeToSystemTime(&local, &system);
    *out = DATE_TIME{system.wYear, system.wMonth, system.wDay, system.wHour, system.wMinute, system.wSecond};
}

int WinClearDroppedFiles() {
    for (int at = 0; at < droppedFileCount; at++) {
        FreeTracked(droppedFiles[at]);
        droppedFiles[at] = nullptr;
    }
    droppedFileCount = 0;
    return 0;
}

int WinDrawInactiveImage(HDC) { return win.shuttingDown ? 0 : -1; }

// ---- System information ---------------------------------------------------------------------

int WinLogSystemInfo() {
    LogTextUtf16(L"システムの情報を出力します\n");
    IncreaseLogIndent();
    wchar_t versionLine[256];
    wsprintfW(versionLine, L"ルヴィオ Ver%s\n", kEngineVersion);
    LogTextUtf16(versionLine);
    SYSTEM_INFO system;
    GetSystemInfo(&system);
    // Kept through the reset at window start-up and used there to start the loading threads.
    win.systemInfo.logicalProcessors = static_cast<int>(system.dwNumberOfProcessors);
    LogFormatUtf16(L"論理プロセッサの数 : %d", win.systemInfo.logicalProcessors);
    LogOperatingSystem();
    win.systemInfo.directXVersion = 0x70000;
    TIMECAPS caps = {};
    timeGetDevCaps(&caps, sizeof(caps));
    // Asks for the finest timer period before LogProcessor, whose speed measurement depends on 100
    // ms being timed well.
    timeBeginPeriod(caps.wPeriodMin);
    LogProcessor();
    DecreaseLogIndent();
    return 0;
}

int IsMmxUsable() { return win.systemInfo.mmxUsable; }


int SetLayeredWindowMode(int mode, uint32_t keyColor) {
    // A mode outside the known range changes nothing. Otherwise at most one of the two flags ends
    // up set, as WinUpdateLayeredWindow expects. The key colour loses its top byte: 0xFF00FF00 is
    // stored as 0x00FF00.
    if (mode < LAYERED_WINDOW_OFF || mode > LAYERED_WINDOW_COLOR_KEY) return -1;
    win.layeredAlpha = mode == LAYERED_WINDOW_ALPHA;
    win.layeredColorKey = mode == LAYERED_WINDOW_COLOR_KEY;
    win.layeredKeyColor = keyColor & 0xFFFFFF;
    ApplyLayeredStyle();
    return 0;
}

int WinIsLayeredWindow() { return (win.layeredAlpha || win.layeredColorKey) ? 1 : 0; }

int WinUpdateLayeredWindow(const IMAGE_BUFFER *image, const RECT *area) {
    if (image == nullptr || image->Pixels == nullptr || !win.mainWindow || !WinIsLayeredWindow()) return -1;
    if (WinApiTable.UpdateLayeredWindowFunc == nullptr) return -1;
    // Without an area the whole image is shown. An area that reaches outside the image or is empty
    // is refused below, before the conversion reads from it.
    RECT source = area ? *area : RECT{0, 0, image->Width, image->Height};
    if (source.left < 0 || source.top < 0 || source.right > image->Width || source.bottom > image->Height ||
        source.right <= source.left || source.bottom <= source.top)
        return -1;
    int width = source.right - source.left, height = source.bottom - source.top;
    if (!PrepareLayeredImage(width, height)) return -1;
    COLOR_FORMAT argb;
    InitArgb8ColorFormat(&argb);
    if (ConvertColorFormatRect(win.layeredBits, width * 4, &argb, image->Pixels, image->Pitch, &image->Format,
                               nullptr, 0, nullptr, 0, 0, &source, 0, 0, 0, 0, 0, 0, 0, 0) != 0)
        return -1;
    // An image without alpha is made opaque. Otherwise the alpha bytes would depend on the
    // conversion, and a value of 0 would make the window invisible.
    if (image->Format.AlphaWidth == 0) {
        uint8_t *p = static_cast<uint8_t *>(win.layeredBits);
        for (int i = 0; i < width * height; i++) p[i * 4 + 3] = 255;
    }
    // Only for the alpha mode: with a colour key the colours must stay as they are, or they would
    // no longer match the key.
    if (win.layeredAlpha) PremultiplyLayeredImage();
    SIZE size = {width, height};
    POINT origin = {0, 0};
    BLENDFUNCTION blend = {AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
    uint32_t key = win.layeredKeyColor;
    // The key is kept with red in the high byte while a COLORREF has it in the low one: 0xFF8000
    // is split into 255, 128, 0 and becomes 0x0080FF.
    COLORREF keyRef = RGB((key >> 16) & 0xFF, (key >> 8) & 0xFF, key & 0xFF);
    DWORD flags = win.layeredAlpha ? ULW_ALPHA : ULW_COLORKEY;
    // The null position leaves the window where it is, while its size becomes that of the area
    // shown.
    BOOL done = WinApiTable.UpdateLayeredWindowFunc(win.mainWindow, nullptr, nullptr, &size, win.layeredDc, &origin,
                                                    keyRef, &blend, flags);
    return done ? 0 : -1;
}

}  // namespace Ruvio
