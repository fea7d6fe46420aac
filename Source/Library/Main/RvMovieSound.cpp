// The movie player's link to sound handles: a movie's Ogg Vorbis track loads as a streamed Sound.
#include "RvMovieSound.h"

#include "RvFile.h"
#include "RvSoundConvert.h"
#include "RvSoundInternal.h"

namespace Ruvio {

int LoadMovieSoundTrack(const wchar_t *fileName, const void *image, int imageSize, int asyncThread) {
    SOUND_LOAD_PARAMS params = GetSoundModuleState()->Global;
    params.KeepFlag = 1;
    params.OlderVorbisfile = 1;
    params.ConverterSkipFlags = -3;
    params.CreateKind = fileName != nullptr ? 3 : 2;
    if (fileName != nullptr) return CreateSoundFromFile(&params, fileName, 1, -1, 0, nullptr);
    return CreateSoundFromMemImage(&params, 1, -1, image, imageSize, 1, -1, 0, nullptr);
}

bool IsRefusedOggSoundFile(const wchar_t *fileName) {
    FILE_HANDLE_VALUE file = OpenFileStream(fileName, 0, 0, 0);
    if (file == 0) return false;
    DATA_STREAM stream = {*GetFileStreamFunctions(), (void *)file};
    bool refused = IsRefusedOwnOggStream(&stream);
    CloseFileStream(file);
    return refused;
}

}  // namespace Ruvio
