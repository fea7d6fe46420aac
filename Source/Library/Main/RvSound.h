// Sound: sound handles, playing and the per-frame streaming work.
#pragma once

#include "RvCommon.h"

namespace Ruvio {

// Play types of PlaySoundHandle.
enum {
    SOUND_PLAY_WAIT = 0,      // returns when the sound has ended
    SOUND_PLAY_BACKGROUND = 1,
    SOUND_PLAY_LOOP = 3,
};

int InitSoundConverter();
int InitSoundModule();
int TerminateSoundModule();
int TerminateSoundConverter();
int LoadSoundFile(const char *fileName, int bufferNum, int unionHandle);
int PlaySoundHandle(int sound, int playType, int fromStart);
int StopSoundHandle(int sound);
int IsSoundPlaying(int sound);
int DeleteHandleGeneric(int handle);

// Settings: volume 0 to 10000, pan -10000 (left) to 10000 (right), frequency in Hz (-1 or 0 for
// the data's own rate), positions in bytes of PCM.
int SetSoundVolume(int volume, int sound);
int SetSoundPan(int pan, int sound);
int SetSoundFrequency(int hz, int sound);
int SetSoundPosition(int bytes, int sound);
int GetSoundChannelVolume(int channel, int sound);
int GetSoundFrequency(int sound);
int GetSoundPan(int sound);
int GetSoundPosition(int sound);
int GetSoundTotalSamples(int sound);
int GetSoundTotalTime(int sound);
int MillisecondsToSamples(int rate, int ms);
int SamplesToMilliseconds(int rate, int samples);

int StopAndDeleteMusic();
int IsMusicPlaying(int music);
int StopMusic(int music);
int UpdateAllStreamSounds();
int UpdateSoftSoundPlayers();
int UpdateSoundReverbTails();
int DeleteFinishedSoundHandles();
int UpdateMusicPlayStates();
int PauseAllSoundHandles(int pause);
int PauseAllSoftSoundPlayers(int pause);
int WinHandleMciNotify();

}  // namespace Ruvio
