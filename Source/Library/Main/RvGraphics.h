// Graphics core: screens, the draw calls, graph loading and the screen flip.
#pragma once

#include "RvCommon.h"

#include <windows.h>

namespace Ruvio {

// Settings and life cycle.
int SetScreenMode(int width, int height, int colorBits, int refreshRate);
int GetMainScreenSize(int *width, int *height);
int GetScreenColorBits();
int QueryScreenMode(int *width, int *height, int *colorBits);
int SetGraphReloadCallback(void (*callback)(void));
int InitGraphicsSystem();
int TerminateGraphicsSystem();
int ChangeScreenMode(int width, int height, int colorBits, int force, int refreshRate);
int RebuildGraphicsDevice();
int RefreshScreen();
int FlipScreen();

// Draw screens and drawing.
int SelectDrawScreen(int screen);
int ClearScreen(const RECT *rect);
int DrawGraphAt(int x, int y, int graph, int trans);
int DrawGraphMirrored(int x, int y, int graph, int trans);
int DrawGraphRotated(int x, int y, double scale, double angle, int graph, int trans, int turn);

// Graphs from files; paths are in the engine's narrow encoding.
int LoadGraphFile(const char *path, int flag);
int LoadGraphFileDivided(const char *path, int count, int xCount, int yCount, int cellWidth, int cellHeight,
                         int *graphsOut, int flag);

// Displays and their modes.
struct DISPLAY_MODE_ENTRY {
    int width;
    int height;
    int colorBits;
    int refreshRate;
};
int GetDisplayModeCount(int display);
DISPLAY_MODE_ENTRY *GetDisplayModeEntry(DISPLAY_MODE_ENTRY *out, int mode, int display);
int ChooseFullScreenMode();
int ConvertClientToScreenPoint(int x, int y, int *outX, int *outY);
int GetUseHardwareRendering();
int GetCurrentDrawScreen();
int GetAllowGdiDrawing();
int SetAllowGdiDrawing(int allow);

// Hardware dispatch layer.
int HwCheckDeviceLost();
int HwReleaseDeviceResources();
int HwReleaseIdleStagingResources();
void *WinGetDirectDraw();
int D3D11IsDeviceValid();

}  // namespace Ruvio
