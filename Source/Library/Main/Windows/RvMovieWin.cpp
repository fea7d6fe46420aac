// The platform movie player. Files the engine's own decoder refuses are not played: the
// platform's filter graph path is not part of the engine yet, so opening reports the file.
#include "RvLog.h"
#include "RvMovie.h"

namespace Ruvio {

int WinOpenMovie(MOVIE_RECORD *movie, const MOVIE_OPEN_PARAMS *, const wchar_t *fileName,
                 int *, int *, int, int) {
    movie->TemporaryFile = 0;
    LogFormat(L"Movie File Open Error : %s\n", fileName);
    return -1;
}

int WinPauseMovie(MOVIE_RECORD *) { return -1; }
int WinRunMovie(MOVIE_RECORD *) { return 0; }
int WinReleaseMovie(MOVIE_RECORD *) { return 0; }
int WinUpdateMovie(MOVIE_RECORD *) { return 0; }
int WinSeekMovie(MOVIE_RECORD *, int64_t) { return -1; }
int64_t WinTellMovie(MOVIE_RECORD *) { return -1; }

}  // namespace Ruvio
