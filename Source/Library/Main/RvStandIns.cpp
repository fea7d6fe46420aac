// Interim bodies for the subsystems that are not linked in yet. Each behaves as the engine does when
// that subsystem is unavailable: module starts succeed or fail quietly, loads return -1, draws draw
// nothing.
#include "RvASyncLoad.h"
#include "RvArchive_.h"
#include "RvBaseImage.h"
#include "RvChar.h"
#include "RvFile.h"
#include "RvFont.h"
#include "RvGraphics.h"
#include "RvHandle.h"
#include "RvLog.h"
#include "RvMask.h"
#include "RvModel.h"
#include "RvMovie.h"
#include "RvSound.h"
#include "RvSystemWin.h"

#include <windows.h>

namespace Ruvio {

// ---- Mask screens: never enabled in this system ---------------------------------------------
int SetMaskUse(int) { return -1; }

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
