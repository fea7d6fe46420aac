// The Windows methods of the sound converter (ACM WAVE, MP3 through ACM, DirectShow).
// Not built yet: nothing is loaded and no file is accepted, so the portable methods stay the only ones.
#include "RvSoundConvert.h"

namespace Ruvio {

int WinInitSoundConverter() { return 0; }
int WinTerminateSoundConverter() { return 0; }
int OpenWinSoundConverter(SOUND_CONVERTER *, const DATA_STREAM *, int) { return -1; }
int ReadWinConverterBlock(SOUND_CONVERTER *) { return -1; }
int SeekWinConverter(SOUND_CONVERTER *, int) { return -1; }
int GetWinConverterDataSize(SOUND_CONVERTER *) { return 0; }
int CloseWinConverter(SOUND_CONVERTER *) { return -1; }

}  // namespace Ruvio
