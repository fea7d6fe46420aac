// What the movie player needs of sound handles.
#pragma once

#include "RvSound.h"

namespace Ruvio {

// Loads a movie's Ogg Vorbis sound track as a streamed Sound handle; -1 when there is none.
int LoadMovieSoundTrack(const wchar_t *fileName, const void *image, int imageSize,
                        int asyncThread);

// Whether the file is an Ogg stream that begins a Vorbis or Opus stream, behind whatever stream
// comes first, and that the engine's own decoders refuse (logged): the platform's player is not
// given it.
bool IsRefusedOggSoundFile(const wchar_t *fileName);

}  // namespace Ruvio
