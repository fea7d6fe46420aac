// What the movie player needs of sound handles beyond the playing calls.
#pragma once

#include "RvCommon.h"

namespace Ruvio {

int IsSoundPlaying(int sound);
int GetSoundFrequency(int sound);
int GetSoundTotalTime(int sound);

// Loads a movie's Ogg Vorbis sound track as a streamed Sound handle; -1 when there is none.
int LoadMovieSoundTrack(const wchar_t *fileName, const void *image, int imageSize,
                        int asyncThread);

}  // namespace Ruvio
