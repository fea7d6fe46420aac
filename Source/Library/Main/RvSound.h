// Sound: sound handles, playing and the per-frame streaming work.
#pragma once

#include "RvCommon.h"

namespace Ruvio {

int InitSoundConverter();
int InitSoundModule();
int TerminateSoundModule();
int TerminateSoundConverter();
int LoadSoundFile(const char *fileName, int bufferNum, int unionHandle);
int PlaySoundHandle(int sound, int playType, int fromStart);
int StopSoundHandle(int sound);
int DeleteHandleGeneric(int handle);
int StopAndDeleteMusic();
int UpdateAllStreamSounds();
int UpdateSoftSoundPlayers();
int UpdateSoundReverbTails();
int DeleteFinishedSoundHandles();
int UpdateMusicPlayStates();
int PauseAllSoundHandles(int pause);
int PauseAllSoftSoundPlayers(int pause);
int WinHandleMciNotify();

}  // namespace Ruvio
