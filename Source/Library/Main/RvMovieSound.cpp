// The movie player's link to sound handles. While the sound system is not part of the engine a
// movie's sound track does not load, so movies play silently.
#include "RvMovieSound.h"

namespace Ruvio {

int IsSoundPlaying(int) { return -1; }
int GetSoundFrequency(int) { return -1; }
int GetSoundTotalTime(int) { return -1; }

int LoadMovieSoundTrack(const wchar_t *, const void *, int, int) { return -1; }

}  // namespace Ruvio
