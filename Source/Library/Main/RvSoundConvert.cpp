// Sound format converter: not built yet; every call refuses.
#include "RvSoundConvert.h"

namespace Ruvio {

int OpenSoundConverter(SOUND_CONVERTER *, const DATA_STREAM *, int, int, int) { return -1; }
int ReadSoundConverter(SOUND_CONVERTER *, void *, int) { return -1; }
int SeekSoundConverter(SOUND_CONVERTER *, int) { return -1; }
int SetSoundConverterLoopStart(SOUND_CONVERTER *, int) { return -1; }
int GetSoundConverterFormat(SOUND_CONVERTER *, WAVEFORMATEX *) { return -1; }
int GetSoundConverterDataSize(SOUND_CONVERTER *) { return -1; }
int GetSoundConverterLoopPoints(SOUND_CONVERTER *, int *, int *) { return -1; }
int DecodeSoundConverterAll(SOUND_CONVERTER *, WAVEFORMATEX *, void **, int *) { return -1; }
int CloseSoundConverter(SOUND_CONVERTER *) { return -1; }

}  // namespace Ruvio
