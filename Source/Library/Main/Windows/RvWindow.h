// The main window: its handle, state and scale.
#pragma once

#include "RvCommon.h"

#include <windows.h>

namespace Ruvio {

HWND WinGetMainWindow();
HWND WinGetPresentWindow();
int WinIsWindowActive();
int WinIsWindowed();
double WinGetWindowScale(double *x, double *y);

}  // namespace Ruvio
