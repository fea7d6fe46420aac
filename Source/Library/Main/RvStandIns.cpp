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

// ---- Fonts: no default font can be made ----------------------------------------------------
int DrawFormattedText(int, int, uint32_t, const char *, ...) { return -1; }
int DrawTextDefaultFont(int, int, const char *, uint32_t, uint32_t) { return -1; }
int SetDefaultFontSize(int) { return 0; }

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
