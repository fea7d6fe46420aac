// Present and display modes: the GDI copy of the software screen, the vertical-blank wait with
// its timer pacing, the display table, full-screen mode choice and the CPU view of the screen.
#include "RvGraphics.h"

#include "RvLog.h"
#include "RvSystemWin.h"
#include "RvWindow.h"

#include <ddraw.h>

#include <cstring>

namespace Ruvio {

namespace {

// ---------------------------------------------------------------- vertical blank

typedef HRESULT(WINAPI *DIRECT_DRAW_CREATE_EX)(GUID *, void **, REFIID, IUnknown *);

// Loaded and freed together with DirectDraw below: the object's code lives in this library, so the
// module has to stay loaded as long as the object exists.
HMODULE DirectDrawLibrary = nullptr;
IDirectDraw7 *DirectDraw = nullptr;

// Frame pacing by the high-resolution timer, used when the platform's wait returns at once.
struct VSYNC_PACER {
    int UseTimer;          // 1 when the DirectDraw wait does not block
    LONGLONG Frequency;    // counts per second
    // Zero means that no tick has been paced yet, and the next wait starts the grid at the current
    // time.
    LONGLONG LastTick;     // the refresh tick the last present was paced to
};
// The timer paces presents until WinMeasureVSyncPeriod has timed the platform's wait.
VSYNC_PACER Pacer = {1, 0, 0};

LONGLONG CounterNow() {
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return now.QuadPart;
}

// Asks for the frequency once and keeps it in Pacer. A reported zero becomes 1000, because the
// callers divide by the result.
LONGLONG CounterFrequency() {
    if (Pacer.Frequency == 0) {
        LARGE_INTEGER f;
        QueryPerformanceFrequency(&f);
        Pacer.Frequency = f.QuadPart > 0 ? f.QuadPart : 1000;
    }
    return Pacer.Frequency;
}

// Sleeps most of the way and yields for the last stretch, so the tick is met closely.
void WaitUntilCounter(LONGLONG target) {
    LONGLONG frequency = CounterFrequency();
    for (;;) {
        LONGLONG left = target - CounterNow();
        if (left <= 0) return;
        LONGLONG ms = left * 1000 / frequency;
        // With 10 ms left this sleeps 8 ms and then reads the counter again; at 2 ms or less it
        // passes 0, which only gives up the time slice. The two spare milliseconds absorb a sleep
        // that lasts longer than asked.
        Sleep(ms > 2 ? (DWORD)(ms - 2) : 0);
    }
}

// Frames that come late (a slow present, a late wake-up) are made up by not waiting; only a
// stall of several frames starts the grid again, so the average rate stays the requested one.
const int PACING_CATCH_UP_FRAMES = 5;

// Keeps a grid of ticks one refresh period apart and waits for the next one. At 10,000,000 counts
// per second and 60 Hz the period is 166,666 counts.
void WaitForNextTimerTick() {
    LONGLONG period = CounterFrequency() / GetPresentPacingRate();
    LONGLONG now = CounterNow();
    LONGLONG next = Pacer.LastTick + period;
    // A present up to five periods late does not come in here: its tick has passed, so the wait
    // below returns at once and the grid moves on by one period. Beyond that the grid restarts at
    // now, without waiting.
    if (Pacer.LastTick == 0 || now - next > period * PACING_CATCH_UP_FRAMES) {
        Pacer.LastTick = now;
        return;
    }
    WaitUntilCounter(next);
    // The planned tick is stored, not the time of waking, so that small oversleeps do not add up
    // from frame to frame.
    Pacer.LastTick = next;
}

// Blocks until the vertical blank begins. Without a DirectDraw object it returns at once, so
// WinMeasureVSyncPeriod picks the timer in that case.
void WaitForDirectDrawBlank() {
    if (DirectDraw != nullptr) DirectDraw->WaitForVerticalBlank(DDWAITVB_BLOCKBEGIN, nullptr);
}

// ---------------------------------------------------------------- software present

struct DIB_HEADER {
    BITMAPINFOHEADER Header;
    // Must directly follow the header: with BI_BITFIELDS, GDI reads the red, green and blue masks
    // from there when the structure is passed as a BITMAPINFO.
    DWORD Masks[3];
};

// Builds the bitmap header that lets GDI read the screen's memory in place, with its size, depth
// and channel masks taken from the image's own format.
void DescribeScreen(const MEMIMG &screen, DIB_HEADER *dib) {
    std::memset(dib, 0, sizeof(*dib));
    const COLOR_FORMAT *f = screen.Store->Format;
    // GDI derives the length of a row from biWidth, so the width is rounded up to the padded row:
    // 642 pixels at 16 bits become 648. A width that disagrees with the real row pitch would shear
    // the picture.
    int align = f->ColorBits == 16 ? 8 : 4;
    dib->Header.biSize = 40;
    dib->Header.biWidth = (screen.Width + align - 1) / align * align;
    // A negative height marks the rows as stored from the top down; a positive one would show the
    // picture upside down.
    dib->Header.biHeight = -screen.Height;
    dib->Header.biPlanes = 1;
    dib->Header.biBitCount = (WORD)(f->BytesPerPixel * 8);
    dib->Header.biCompression = BI_BITFIELDS;
    dib->Masks[0] = f->RedMask;
    dib->Masks[1] = f->GreenMask;
    dib->Masks[2] = f->BlueMask;
}

// Picks the copy by display state: full screen one to one or fitted with borders, the fixed
// doubling of a 320x240 screen, or a window at its current scale. Scaling goes through
// StretchDIBits, equal sizes through the plain copy.
void CopyScreenToWindow(HDC dc, const MEMIMG &screen, const DIB_HEADER &dib) {
    const BITMAPINFO *info = reinterpret_cast<const BITMAPINFO *>(&dib);
    int w = CurrentDrawState.ScreenWidth, h = CurrentDrawState.ScreenHeight;
    if (!WinIsWindowed()) {
        // ChooseMultipleMode sets mode 1 only when the display mode has exactly the screen's size,
        // so no scaling is needed.
        if (CurrentDrawState.EffectiveResolutionMode == 1) {
            SetDIBitsToDevice(dc, 0, 0, w, h, 0, 0, 0, h, screen.Pixels, info, DIB_RGB_COLORS);
            return;
        }
        // Worked out anew for each copy, so the rectangle follows changes of the screen size or
        // the display table.
        ComputeFullScreenFitRect();
        const RECT &fit = CurrentDrawState.FitRect;
        StretchDIBits(dc, fit.left, fit.top, fit.right - fit.left, fit.bottom - fit.top, 0, 0, w,
                      h, screen.Pixels, info, DIB_RGB_COLORS, SRCCOPY);
        return;
    }
    // The doubled size is fixed and the window scale is not consulted here.
    if (CurrentDrawState.Doubling320x240) {
        StretchDIBits(dc, 0, 0, 640, 480, 0, 0, 320, 240, screen.Pixels, info, DIB_RGB_COLORS,
                      SRCCOPY);
        return;
    }
    double sx = 1.0, sy = 1.0;
    WinGetWindowScale(&sx, &sy);
    int mainW = 0, mainH = 0;
    GetMainScreenSize(&mainW, &mainH);
    // The target comes from the main screen size and the window scale, with fractions cut off:
    // 640x480 at 1.5 gives 960x720.
    int destW = (int)(mainW * sx), destH = (int)(mainH * sy);
    if (destW == w && destH == h)
        SetDIBitsToDevice(dc, 0, 0, w, h, 0, 0, 0, h, screen.Pixels, info, DIB_RGB_COLORS);
    else
        StretchDIBits(dc, 0, 0, destW, destH, 0, 0, w, h, screen.Pixels, info, DIB_RGB_COLORS,
                      SRCCOPY);
}

// ---------------------------------------------------------------- display table

struct MONITOR_FILL {
    // The same enumeration callback serves two passes: 1 only counts monitors, 0 fills the table.
    int Counting;
    // The running count in the first pass, the next table entry to fill in the second.
    int Index;
};

// Builds the display table on first use. Without a chosen display it answers entry 0; it answers
// null when the table cannot be built or the index lies outside it. The pointer goes stale when
// the table is freed or set up again.
DISPLAY_INFO *SelectedDisplay() {
    if (CurrentDrawState.Displays == nullptr && WinSetupDisplayInfo() != 0) return nullptr;
    int index = CurrentDrawState.UseChosenDisplay ? CurrentDrawState.DisplayIndex : 0;
    if (index < 0 || index >= CurrentDrawState.DisplayCount) return nullptr;
    return &CurrentDrawState.Displays[index];
}

BOOL CALLBACK WinEnumMonitorProc(HMONITOR monitor, HDC, LPRECT, LPARAM data) {
    MONITOR_FILL *fill = reinterpret_cast<MONITOR_FILL *>(data);
    if (fill->Counting) {
        fill->Index += 1;
        return TRUE;
    }
    // A monitor connected between the two passes has no entry, so the enumeration stops here
    // instead of writing past the table.
    if (fill->Index >= CurrentDrawState.DisplayCount) return FALSE;
    DISPLAY_INFO &d = CurrentDrawState.Displays[fill->Index];
    MONITORINFOEXW info;
    std::memset(&info, 0, sizeof(info));
    info.cbSize = sizeof(info);
    if (GetMonitorInfoW(monitor, &info)) {
        d.MonitorRect = info.rcMonitor;
        lstrcpynW(d.DeviceName, info.szDevice, 128);
        // This device context exists only to read the monitor's current mode. If it cannot be
        // created, the mode fields stay zero from the table's allocation.
        HDC dc = CreateDCW(info.szDevice, nullptr, nullptr, nullptr);
        if (dc != nullptr) {
            d.CurrentWidth = GetDeviceCaps(dc, HORZRES);
            d.CurrentHeight = GetDeviceCaps(dc, VERTRES);
            // Depth is planes times bits per plane, for example 1 x 32 = 32.
            d.CurrentColorBits = GetDeviceCaps(dc, PLANES) * GetDeviceCaps(dc, BITSPIXEL);
            d.CurrentRefreshRate = GetDeviceCaps(dc, VREFRESH);
            DeleteDC(dc);
        }
        LogFormat(L"No.%d  モニター名：%s　%dx%d　%dbit　%dHz", fill->Index, d.DeviceName,
                  d.CurrentWidth, d.CurrentHeight, d.CurrentColorBits, d.CurrentRefreshRate);
    }
    // Advances even when the monitor could not be queried, so entry numbers stay in step with the
    // enumeration.
    fill->Index += 1;
    return TRUE;
}

// Counts the modes of 16 bits or more. The filter has to match the one in FillDisplayModes, which
// sizes its array by this count.
int CountDisplayModes(const wchar_t *device) {
    DEVMODEW mode;
    int count = 0;
    for (DWORD i = 0;; ++i) {
        std::memset(&mode, 0, sizeof(mode));
        mode.dmSize = sizeof(mode);
        if (!EnumDisplaySettingsW(device, i, &mode)) break;
        if (mode.dmBitsPerPel >= 16) ++count;
    }
    return count;
}

// Fills at most the counted entries: the list may change between the two passes.
int FillDisplayModes(DISPLAY_INFO *d) {
    int capacity = CountDisplayModes(d->DeviceName);
    // Cleared before anything can fail, so that a count never stands without an array behind it.
    d->ModeCount = 0;
    // A device without usable modes is not an error: its list stays empty. Only a failed
    // allocation answers -1.
    if (capacity == 0) return 0;
    d->Modes = static_cast<DISPLAY_MODE_ENTRY *>(
        HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, capacity * sizeof(DISPLAY_MODE_ENTRY)));
    if (d->Modes == nullptr) return -1;
    DEVMODEW mode;
    int filled = 0;
    for (DWORD i = 0; filled < capacity; ++i) {
        std::memset(&mode, 0, sizeof(mode));
        mode.dmSize = sizeof(mode);
        if (!EnumDisplaySettingsW(d->DeviceName, i, &mode)) break;
        if (mode.dmBitsPerPel < 16) continue;
        d->Modes[filled++] = {(int)mode.dmPelsWidth, (int)mode.dmPelsHeight,
                              (int)mode.dmBitsPerPel, (int)mode.dmDisplayFrequency};
    }
    // The number really stored, which is below the capacity when the list shrank between the
    // passes.
    d->ModeCount = filled;
    return 0;
}

// Widened before multiplying, so that large sizes cannot overflow an int.
long long ModeArea(const DISPLAY_MODE_ENTRY &m) { return (long long)m.width * m.height; }

// Resolution mode 1: a mode that is an integer multiple of the screen size.
int ChooseMultipleMode(const DISPLAY_INFO &d, int w, int h) {
    // Looks for the smallest whole factor in three classes: colour depth and refresh rate match,
    // depth alone matches, anything goes. The caller must pass a non-zero size, since it divides
    // here. Answers -1 and leaves the chosen mode alone when no mode is a multiple.
    int bits = CurrentDrawState.ColorBits, rate = CurrentDrawState.RefreshRate;
    int best[3] = {-1, -1, -1}, bestK[3] = {0, 0, 0};
    for (int i = 0; i < d.ModeCount; ++i) {
        const DISPLAY_MODE_ENTRY &m = d.Modes[i];
        // Both sides need the same factor. For a 640x480 screen 1280x960 passes with 2, while
        // 1920x960 is skipped because 3 and 2 differ.
        if (m.width % w != 0 || m.height % h != 0 || m.width / w != m.height / h) continue;
        int k = m.width / w;
        int bitsOk = m.colorBits == bits, rateOk = rate == 0 || m.refreshRate == rate;
        // A full match at the screen's own size ends the search and selects the unscaled copy. The
        // same size with another depth or rate goes on as an ordinary candidate with factor 1.
        if (bitsOk && rateOk && k == 1) {
            CurrentDrawState.ChosenMode = m;
            CurrentDrawState.EffectiveResolutionMode = 1;
            return 0;
        }
        // A mode enters every class it qualifies for. On equal factors the earlier entry stays,
        // because only a smaller factor replaces it.
        int cls[3] = {bitsOk && rateOk, bitsOk, 1};
        for (int c = 0; c < 3; ++c)
            if (cls[c] && (best[c] < 0 || k < bestK[c])) best[c] = i, bestK[c] = k;
    }
    // The class outranks the factor: with 32 bits at 60 Hz requested, 1280x960 at 32 bits and 60
    // Hz beats 640x480 at 32 bits and 75 Hz.
    for (int c = 0; c < 3; ++c) {
        if (best[c] < 0) continue;
        CurrentDrawState.ChosenMode = d.Modes[best[c]];
        CurrentDrawState.EffectiveResolutionMode = 2;
        return 0;
    }
    return -1;
}

void ChooseLargestMode(const DISPLAY_INFO *d) {
    CurrentDrawState.EffectiveResolutionMode = 2;
    // Stays at -1 when there is no display or no mode; WinChangeDisplayMode then refuses the
    // depth.
    CurrentDrawState.ChosenMode = {-1, -1, -1, -1};
    if (d == nullptr) return;
    int bits = CurrentDrawState.ColorBits, rate = CurrentDrawState.RefreshRate;
    int a = -1, b = -1, l = -1;
    for (int i = 0; i < d->ModeCount; ++i) {
        const DISPLAY_MODE_ENTRY &m = d->Modes[i];
        if (l < 0 || ModeArea(m) > ModeArea(d->Modes[l])) l = i;
        if (m.colorBits != bits) continue;
        if (b < 0 || ModeArea(m) > ModeArea(d->Modes[b])) b = i;
        if ((rate == 0 || m.refreshRate == rate) && (a < 0 || ModeArea(m) > ModeArea(d->Modes[a])))
            a = i;
    }
    if (l < 0) return;
    // Area comes before depth: with 32 bits requested, 1920x1080 at 16 bits beats 1280x720 at 32
    // bits. A mode of the requested depth is preferred when its area equals the largest.
    int chosen = b >= 0 && ModeArea(d->Modes[b]) >= ModeArea(d->Modes[l])   ? b
                 : a >= 0 && ModeArea(d->Modes[a]) >= ModeArea(d->Modes[l]) ? a
                                                                             : l;
    CurrentDrawState.ChosenMode = d->Modes[chosen];
}

}  // namespace

// ---------------------------------------------------------------- vertical blank

int WinCreateDirectDraw() {
    // A repeated call keeps the existing object.
    if (DirectDraw != nullptr) return 0;
    // Loaded at run time, so a system without the library only makes this call fail, and pacing
    // can fall to the timer.
    DirectDrawLibrary = LoadLibraryW(L"ddraw.dll");
    if (DirectDrawLibrary == nullptr) return -1;
    auto create = reinterpret_cast<DIRECT_DRAW_CREATE_EX>(
        reinterpret_cast<void *>(GetProcAddress(DirectDrawLibrary, "DirectDrawCreateEx")));
    void *object = nullptr;
    if (create == nullptr || FAILED(create(nullptr, &object, IID_IDirectDraw7, nullptr))) {
        // Undoes the load, so a later call starts again from a clean state.
        FreeLibrary(DirectDrawLibrary);
        DirectDrawLibrary = nullptr;
        return -1;
    }
    DirectDraw = static_cast<IDirectDraw7 *>(object);
    return 0;
}

int WinReleaseDirectDraw() {
    // The object is released before its library is unloaded; the other order would call into code
    // that is gone.
    if (DirectDraw != nullptr) DirectDraw->Release();
    DirectDraw = nullptr;
    if (DirectDrawLibrary != nullptr) FreeLibrary(DirectDrawLibrary);
    DirectDrawLibrary = nullptr;
    return 0;
}

// The pointer is lent without an added reference and is null while no object exists.
void *WinGetDirectDraw() { return DirectDraw; }

// Falls back to 60 when no rate is requested. The result is never zero, which WaitForNextTimerTick
// relies on when it divides by it.
int GetPresentPacingRate() { return CurrentDrawState.RefreshRate > 0 ? CurrentDrawState.RefreshRate : 60; }

// Times a few platform waits: a wait that returns at once cannot pace frames, and then the
// timer takes over at the requested rate.
int WinMeasureVSyncPeriod() {
    // Call this after WinCreateDirectDraw: without the object no wait is made and the timer is
    // selected.
    const int waits = 4;
    LONGLONG start = CounterNow();
    for (int i = 0; i < waits && DirectDraw != nullptr; ++i) WaitForDirectDrawBlank();
    LONGLONG elapsed = CounterNow() - start;
    // At 10,000,000 counts per second this is 80,000 counts, or 8 ms for the four waits. Real
    // blanks at 60 Hz take about 66 ms, far above it.
    LONGLONG minimum = CounterFrequency() * waits / 1000 * 2;  // two milliseconds a wait
    Pacer.UseTimer = DirectDraw == nullptr || elapsed < minimum ? 1 : 0;
    // Drops the old grid, so the first timed present after measuring starts a new one.
    Pacer.LastTick = 0;
    // The average length of a wait in whole milliseconds, cut down: 66 ms over four waits gives
    // 16.
    return (int)(elapsed * 1000 / CounterFrequency() / waits);
}

int WinIsVSyncWaitTimed() { return Pacer.UseTimer; }

void WinWaitVSync() {
    if (Pacer.UseTimer) WaitForNextTimerTick();
    else WaitForDirectDrawBlank();
}

// ---------------------------------------------------------------- present

int WinPresentSoftwareScreen() {
    const MEMIMG &screen = CurrentDrawState.MainScreen;
    // Nothing is shown until both software screens exist; like a missing window below, this is
    // reported as success.
    if (!IsMemImgValid(&screen) || !IsMemImgValid(&CurrentDrawState.AuxScreen)) return 0;
    // The wait comes directly before the copy, so that the copy starts near the blank or the
    // timer's tick.
    if (!CurrentDrawState.NoVSync && !CurrentDrawState.RefreshInProgress) WinWaitVSync();
    DIB_HEADER dib;
    DescribeScreen(screen, &dib);
    HWND window = WinGetPresentWindow();
    HDC dc = window != nullptr ? GetDC(window) : nullptr;
    if (dc == nullptr) return 0;
    CopyScreenToWindow(dc, screen, dib);
    ReleaseDC(window, dc);
    return 0;
}

// ---------------------------------------------------------------- display table

int WinSetupDisplayInfo() {
    // Replaces the display table in two passes over the monitors, first counting and then filling,
    // and afterwards reads each display's mode list, which needs the device name stored by the
    // second pass.
    LogText(L"ディスプレイ情報のセットアップ開始");
    IncreaseLogIndent();
    WinFreeDisplayInfo();
    MONITOR_FILL fill = {1, 0};
    EnumDisplayMonitors(nullptr, nullptr, WinEnumMonitorProc, reinterpret_cast<LPARAM>(&fill));
    // At least one entry is allocated, so the table is usable even when the enumeration reports no
    // monitor.
    int monitors = fill.Index > 0 ? fill.Index : 1;
    LogFormat(L"モニターの数：%d  ディスプレイデバイスの数：%d", monitors, monitors);
    CurrentDrawState.Displays = static_cast<DISPLAY_INFO *>(
        HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, monitors * sizeof(DISPLAY_INFO)));
    if (CurrentDrawState.Displays == nullptr) {
        LogText(L"[エラー]ディスプレイ情報保存用のメモリ確保に失敗しました");
        DecreaseLogIndent();
        return -1;
    }
    // Has to be set before the second enumeration, because the callback checks its index against
    // it.
    CurrentDrawState.DisplayCount = monitors;
    fill = {0, 0};
    EnumDisplayMonitors(nullptr, nullptr, WinEnumMonitorProc, reinterpret_cast<LPARAM>(&fill));
    for (int i = 0; i < CurrentDrawState.DisplayCount; ++i) {
        if (FillDisplayModes(&CurrentDrawState.Displays[i]) != 0) {
            DecreaseLogIndent();
            return -1;
        }
    }
    DecreaseLogIndent();
    LogText(L"ディスプレイ情報のセットアップ完了");
    return 0;
}

// Frees the mode lists before the table that holds their pointers. It also copes with no table and
// with entries that have no list, and the null it leaves makes the next lookup build the table
// again.
int WinFreeDisplayInfo() {
    if (CurrentDrawState.Displays != nullptr) {
        for (int i = 0; i < CurrentDrawState.DisplayCount; ++i)
            if (CurrentDrawState.Displays[i].Modes != nullptr)
                HeapFree(GetProcessHeap(), 0, CurrentDrawState.Displays[i].Modes);
        HeapFree(GetProcessHeap(), 0, CurrentDrawState.Displays);
    }
    CurrentDrawState.Displays = nullptr;
    CurrentDrawState.DisplayCount = 0;
    return 0;
}

DISPLAY_INFO *GetDisplayInUse() { return SelectedDisplay(); }

// Tells a display without modes (0) from a table that cannot be built or an index outside it (-1).
int GetDisplayModeCount(int display) {
    if (CurrentDrawState.Displays == nullptr && WinSetupDisplayInfo() != 0) return -1;
    if (display < 0 || display >= CurrentDrawState.DisplayCount) return -1;
    return CurrentDrawState.Displays[display].ModeCount;
}

DISPLAY_MODE_ENTRY *GetDisplayModeEntry(DISPLAY_MODE_ENTRY *out, int mode, int display) {
    *out = {-1, -1, -1, -1};
    // This call also builds the table when needed and checks the display index, so it must come
    // before the table is read.
    if (GetDisplayModeCount(display) < 0) return out;
    const DISPLAY_INFO &d = CurrentDrawState.Displays[display];
    if (mode >= 0 && mode < d.ModeCount) *out = d.Modes[mode];
    return out;
}

// Fills in a missing size or depth, then tries the requested resolution mode and falls back: a
// whole multiple, then the desktop's mode, then the largest mode. It answers 0 in every case; a
// missing mode shows only as -1 values in ChosenMode.
int ChooseFullScreenMode() {
    if (CurrentDrawState.ScreenWidth == 0 || CurrentDrawState.ScreenHeight == 0) StoreScreenSize(640, 480);
    if (CurrentDrawState.ColorBits == 0) {
        CurrentDrawState.ColorBits = 16;
        SetMemImgScreen32Bit(0);
    }
    int w = CurrentDrawState.ScreenWidth, h = CurrentDrawState.ScreenHeight;
    int mode = CurrentDrawState.FullScreenResolutionMode;
    DISPLAY_INFO *d = SelectedDisplay();
    if (mode == 1) {
        if (d != nullptr && ChooseMultipleMode(*d, w, h) == 0) return 0;
        mode = 0;
    }
    // The desktop's mode is kept only when the whole screen fits into it: 1280x720 fits a
    // 1920x1080 desktop, but 1280x1200 does not and goes on to the largest mode.
    if (mode == 0 && d != nullptr && d->CurrentWidth >= w && d->CurrentHeight >= h) {
        CurrentDrawState.ChosenMode = {d->CurrentWidth, d->CurrentHeight, d->CurrentColorBits,
                                d->CurrentRefreshRate};
        CurrentDrawState.EffectiveResolutionMode = 0;
        return 0;
    }
    ChooseLargestMode(d);
    return 0;
}

int ComputeFullScreenFitRect() {
    int mode = CurrentDrawState.EffectiveResolutionMode;
    // Mode 1 copies one to one and needs no fitted rectangle, so FitRect is left as it is.
    if (mode != 0 && mode != 2) return 0;
    int W, H;
    if (mode == 0) {
        DISPLAY_INFO *d = SelectedDisplay();
        if (d == nullptr) return -1;
        W = d->CurrentWidth;
        H = d->CurrentHeight;
    } else {
        W = CurrentDrawState.ChosenMode.width;
        H = CurrentDrawState.ChosenMode.height;
    }
    int w = CurrentDrawState.ScreenWidth, h = CurrentDrawState.ScreenHeight;
    if (w <= 0 || h <= 0) return -1;
    // Tries the full display height first: 640x480 on 1920x1080 gives a width of 1440 and so a
    // rectangle from 240 to 1680. If that width exceeds the display, the full width is used:
    // 1280x720 on 1280x1024 stays 720 high, starting at 152. The products are 64-bit to avoid
    // overflow.
    long long fitW = (long long)H * w / h, fitH = H;
    if (fitW >= W) {
        fitW = W;
        fitH = (long long)W * h / w;
    }
    RECT &r = CurrentDrawState.FitRect;
    r.left = (int)((W - fitW) / 2);
    r.top = (int)((H - fitH) / 2);
    r.right = r.left + (int)fitW;
    r.bottom = r.top + (int)fitH;
    return 0;
}

int WinChangeDisplayMode() {
    LogFormat(L"画面モードの変更処理を開始します %u x %u  %u bit ", CurrentDrawState.ScreenWidth,
              CurrentDrawState.ScreenHeight, CurrentDrawState.ColorBits);
    IncreaseLogIndent();
    ChooseFullScreenMode();
    int bits = CurrentDrawState.ChosenMode.colorBits;
    // Also catches the -1 that ChooseLargestMode leaves when it found nothing.
    if (bits != 16 && bits != 32) {
        DecreaseLogIndent();
        return -1;
    }
    LogText(L"画面解像度を変更します... ");
    DEVMODEA mode;
    std::memset(&mode, 0, sizeof(mode));
    mode.dmSize = 156;
    mode.dmBitsPerPel = CurrentDrawState.ColorBits;
    mode.dmPelsWidth = CurrentDrawState.ChosenMode.width;
    mode.dmPelsHeight = CurrentDrawState.ChosenMode.height;
    mode.dmFields = DM_BITSPERPEL | DM_PELSWIDTH | DM_PELSHEIGHT;
    if (CurrentDrawState.RefreshRate != 0) {
        mode.dmDisplayFrequency = CurrentDrawState.RefreshRate;
        mode.dmFields |= DM_DISPLAYFREQUENCY;
    }
    if (ChangeDisplaySettingsA(&mode, CDS_FULLSCREEN) != DISP_CHANGE_SUCCESSFUL) {
        // The second try leaves the refresh rate to the system. The request is cleared for good,
        // so from here on GetPresentPacingRate answers 60.
        CurrentDrawState.RefreshRate = 0;
        mode.dmDisplayFrequency = 0;
        mode.dmFields &= ~DM_DISPLAYFREQUENCY;
        if (ChangeDisplaySettingsA(&mode, 0) != DISP_CHANGE_SUCCESSFUL) {
            LogText(L"画面モードの変更に失敗しました\n");
            DecreaseLogIndent();
            return -1;
        }
    }
    LogText(L"成功しました\n");
    DecreaseLogIndent();
    return 0;
}

// Turns a point into screen pixels by taking off the monitor's origin and, in the fitted modes,
// the border and the scale. Either output may be null. Outputs stay untouched on failure.
int ConvertClientToScreenPoint(int x, int y, int *outX, int *outY) {
    int mode = CurrentDrawState.EffectiveResolutionMode;
    DISPLAY_INFO *d = SelectedDisplay();
    int monitorLeft = d != nullptr ? d->MonitorRect.left : 0;
    int monitorTop = d != nullptr ? d->MonitorRect.top : 0;
    if (mode == 0 || mode == 2) {
        if (ComputeFullScreenFitRect() != 0) return -1;
        const RECT &fit = CurrentDrawState.FitRect;
        int fitW = fit.right - fit.left, fitH = fit.bottom - fit.top;
        if (fitW <= 0 || fitH <= 0) return -1;
        // For 640x480 fitted on a 1920x1080 monitor at the origin, x = 960 gives (960 - 240) * 640
        // / 1440 = 320. Points on the borders are not clamped: x = 0 gives -106.
        if (outX) *outX = (x - monitorLeft - fit.left) * CurrentDrawState.ScreenWidth / fitW;
        if (outY) *outY = (y - monitorTop - fit.top) * CurrentDrawState.ScreenHeight / fitH;
    } else if (mode == 1) {
        if (outX) *outX = x - monitorLeft;
        if (outY) *outY = y - monitorTop;
    }
    return 0;
}

// ---------------------------------------------------------------- CPU view of the screen

namespace {

// The area a lock may read: the draw target, or a graph's pixels. On a device a graph is read one
// texture at a time in texel coordinates, so the area is the part of that texture the graph's
// source fills: a graph derived from part of another lies at an offset in it, beyond its own size.
int LockableExtent(const GRAPH_RECORD *graph, int textureIndex, int *width, int *height) {
    if (graph == nullptr) {
        *width = CurrentDrawState.Settings.DrawTargetWidth;
        *height = CurrentDrawState.Settings.DrawTargetHeight;
        return 0;
    }
    *width = graph->Width;
    *height = graph->Height;
    // In software, or for a graph without textures, the graph's own size is the limit and the
    // texture index is not looked at.
    if (!CurrentDrawState.Hardware || graph->Source == nullptr || graph->Source->TileCount == 0)
        return 0;
    if (textureIndex < 0 || textureIndex >= graph->Source->TileCount) return -1;
    const GRAPH_TEXTURE_TILE &tile = graph->Source->Tiles[textureIndex];
    *width = tile.UsedWidth;
    *height = tile.UsedHeight;
    return 0;
}

}  // namespace

int LockDrawScreenImage(const RECT *rect, IMAGE_BUFFER *out, int screen, int surface, int option,
                        int targetIndex) {
    // Only one lock can be held at a time; a second request fails until UnlockDrawScreenImage
    // runs.
    if (rect == nullptr || out == nullptr || CurrentDrawState.ScreenImageLocked) return -1;
    // Screen -1 stands for the current draw target and replaces the surface argument as well; for
    // a named screen, surface -1 means the first.
    if (screen == -1) {
        screen = CurrentDrawState.Settings.DrawScreen;
        surface = CurrentDrawState.Settings.SurfaceIndexes[0];
    } else if (surface == -1) {
        surface = 0;
    }
    GRAPH_RECORD *graph = GetGraphRecord(screen, 0);
    int width = 0, height = 0;
    if (LockableExtent(graph, targetIndex, &width, &height) != 0) return -1;
    // The rectangle must be non-empty and lie wholly inside the area; it is refused rather than
    // clipped.
    if (rect->left < 0 || rect->left >= rect->right || rect->right > width || rect->top < 0 ||
        rect->top >= rect->bottom || rect->bottom > height)
        return -1;
    if (CurrentDrawState.Hardware) {
        if (HwLockDrawScreen(rect, out, screen, graph, surface, option, targetIndex) != 0)
            return -1;
    } else {
        const MEMIMG *img = graph != nullptr ? &graph->SoftView : &CurrentDrawState.MainScreen;
        if (!IsMemImgValid(img)) return -1;
        std::memset(out, 0, sizeof(*out));
        out->Format = *img->Store->Format;
        out->Width = rect->right - rect->left;
        out->Height = rect->bottom - rect->top;
        out->Pitch = img->Store->Pitch;
        // Points into the image itself, not a copy, so rows step by the full image's pitch. With
        // left 10, top 2, 4 bytes per pixel and a pitch of 2560, the offset is 40 + 5120 = 5160
        // bytes.
        out->Pixels = img->Pixels + rect->left * img->Store->Format->BytesPerPixel +
                      rect->top * img->Store->Pitch;
    }
    // Set only once the lock has succeeded, so a failed call needs no unlock.
    CurrentDrawState.ScreenImageLocked = 1;
    return 0;
}

int UnlockDrawScreenImage() {
    // The device is asked to unlock only when a lock is held, so a surplus call does nothing.
    if (CurrentDrawState.ScreenImageLocked && CurrentDrawState.Hardware) HwUnlockDrawScreen();
    CurrentDrawState.ScreenImageLocked = 0;
    return 0;
}

}  // namespace Ruvio
