// The main window, its styles and size, system information, the public engine entries and the API lock.
#pragma once

#include "RvCommon.h"
#include "RvThread.h"

#include <windows.h>

namespace Ruvio {

// What start-up learns about the machine; kept across the window layer's reset.
struct SYSTEM_INFO_RECORD {
    wchar_t osText[256];
    wchar_t processorName[256];
    int processorMhz;
    int logicalProcessors;
    int directXVersion;
    int windowsVersion;
    int mmxUsable;
    int sseUsable;
    int sse2Usable;
    int timeStampCounter;
    uint64_t processorCyclesPerSecond;
};

// Windows version codes.
constexpr int WINDOWS_VERSION_2000 = 0x106;
constexpr int WINDOWS_VERSION_VISTA = 0x108;

// One waiting thread of the API lock, sleeping on its own event.
struct API_LOCK_WAITER {
    uint32_t threadId;
    HANDLE event;
};

constexpr int kApiLockWaiterCount = 4096;

// The recursive lock of the three public life-cycle calls, handed on in order of arrival.
struct API_LOCK {
    int recursionCount;
    int owned;
    uint32_t ownerThreadId;
    API_LOCK_WAITER waiters[kApiLockWaiterCount];
    int created;
    int waiterCount;
    TRACED_CRITICAL_SECTION section;
};

struct ACTIVATION_ENTRY {
    uint32_t wParam;
    uint32_t lParam;
    int noCallback;
};

constexpr int kActivationRingSize = 512;

struct ACTIVATION_RING {
    ACTIVATION_ENTRY entries[kActivationRingSize];
    int readIndex;
    int writeIndex;
    int count;
};

// The window layer's state; start-up clears it but keeps the settings made before.
struct WIN_STATE {
    SYSTEM_INFO_RECORD systemInfo;
    HINSTANCE instance;
    HWND mainWindow;
    int captionHeight;
    int styleIndex;
    DWORD windowThreadId;
    RECT windowRect;
    RECT clientRect;
    int windowed;
    int modeSwitching;
    int quit;
    int closing;
    int destroyed;
    int active;
    int minimised;
    int painting;
    int painted;  // the window was painted since the last present
    int presenting;
    int shuttingDown;
    int creating;
    int moveOrMenu;
    int maximised;
    int cursorRequested;
    int cursorShown;
    int redrawPending;
    int lastRedrawTime;
    int waitingSince;
    int waiting;
    int usePerformanceCounter;
    int64_t counterFrequency;
    wchar_t className[256];
    wchar_t title[256];
    int runWhileInactive;
    int positionX;
    int positionY;
    int positionGiven;
    double scaleX;
    double scaleY;
    int windowVisible;
    ACTIVATION_RING activationRing;
    wchar_t savedDirectory[3072];
    API_LOCK apiLock;
    // Window styles and size.
    RECT maximisedClientRect;
    RECT maximisedWindowRect;
    RECT restoreRect;
    int restoreRectSet;
    int fullScreenMenuArea;
    int compositionDisabled;
    int pausedByDeactivation;
    UINT timerPeriod;
    double totalMemoryMb;
    double freeMemoryMb;
    // Fields the graphics core reads; they stay 0 in this system.
    int fixedClientWidth;
    int fixedClientHeight;
    int borderRepaintRequest;
    int doNotPresent;
    // Layered window: the two modes (carried across start-up) and the image the presents hand over.
    int layeredAlpha;     // per-pixel alpha from the image
    int layeredColorKey;  // pixels of the key colour are see-through
    uint32_t layeredKeyColor;
    HDC layeredDc;
    HBITMAP layeredBitmap;
    HGDIOBJ layeredOldBitmap;
    void *layeredBits;
    int layeredWidth;
    int layeredHeight;
};

// Settings made before initialisation that change what it starts.
struct ENGINE_INIT_SETTINGS {
    int noGraphics;  // initialisation skips graphics; a device rebuild only stores the screen settings
};

WIN_STATE *GetWinState();

// Public entries.
int InitEngine();
int PumpMessages();
int EndEngine();
int ChangeWindowMode(int windowed);
// Before initialisation: 1 starts the engine without graphics. 0, or -1 once initialised.
int SetNoGraphicsMode(int noGraphics);
int IsNoGraphicsMode();
ENGINE_INIT_SETTINGS *GetEngineInitSettings();
// The layered main window: 0 off, 1 per-pixel alpha of the presented image, 2 the key colour
// (0x00RRGGBB) see-through. Applied to the window at once when it exists. 0 / -1.
constexpr int LAYERED_WINDOW_OFF = 0;
constexpr int LAYERED_WINDOW_ALPHA = 1;
constexpr int LAYERED_WINDOW_COLOR_KEY = 2;
int SetLayeredWindowMode(int mode, uint32_t keyColor);
int WinIsLayeredWindow();

// API lock.
void EnterApiLock();
void LeaveApiLock();
void DestroyApiLock();
int WinSetWindowedFlag(int windowed);

// Main window.
int WinInitWindow();
int WinTerminateWindow();
LRESULT CALLBACK WinWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
int WinQueueActivation(uint32_t wParam, uint32_t lParam, int noCallback, int noRedraw);
int WinHandleActivation(uint32_t wParam, uint32_t lParam, int noCallback, int noRedraw);
int WinPaintWindow(HDC dc, const RECT *paintRect, int forceFill);
int WinUpdateClientRectOnMove(LPARAM position);
void WinForceForeground(HWND window, int topmost);
HWND WinGetMainWindow();
HWND WinGetPresentWindow();
int WinIsWindowActive();
int WinIsWindowed();
int WinGetRunWhileInactive();
int WinGetCloseRequested();

// Styles, size, scale, cursor and clipboard.
int WinApplyWindowStyle(int centre);
int WinFitWindowToScreen();
double WinGetWindowScale(double *x, double *y);
int WinPlaceWindowAt(int x, int y);
int WinGetScreenSizeForWindow(int *width, int *height);
int WinGetDisplayRect(int *width, int *height, int *bits, int *refresh, int *left, int *top);
int WinScreenToDrawPos(int x, int y, int *outX, int *outY);
int WinSetMouseDisplay(int show);
int WinUpdateFullScreenMenu();
int WinSetDwmComposition(int enable);
int WinApplyDragAcceptFiles();
int WinReadClipboardText(wchar_t *buffer);
int WinWriteClipboardText(const wchar_t *text);
void WinConvertFileTimeToDateTime(const FILETIME *time, DATE_TIME *out);
int WinClearDroppedFiles();
int WinDrawInactiveImage(HDC dc);
struct IMAGE_BUFFER;
// Shows an image in the layered main window through UpdateLayeredWindow; the window takes the
// image's size. area (null: the whole image) picks the part shown. 0 / -1.
int WinUpdateLayeredWindow(const IMAGE_BUFFER *image, const RECT *area);

// System information.
int WinLogSystemInfo();
int IsMmxUsable();

}  // namespace Ruvio
