// Movies: module start and end, pausing on deactivation.
#pragma once

#include "RvCommon.h"

namespace Ruvio {

void InitYuvToRgbTables();
int InitMovieModule();
int TerminateMovieModule();
int PauseAllMovies();
int ResumeAllMovies();

// The three options of a movie open; nothing sets them, so they are all 0.
struct MOVIE_OPEN_PARAMS {
    int Options[3];
};

struct MOVIE_RECORD;
typedef int (*MOVIE_FRAME_CALLBACK)(MOVIE_RECORD *movie, int user);

void InitMovieOpenParams(MOVIE_OPEN_PARAMS *out);
// Opens a movie from a file or a file image held in memory; gives its frame size.
int OpenMovieHandle(const MOVIE_OPEN_PARAMS *params, const wchar_t *fileName, const void *image,
                    int imageSize, int *widthOut, int *heightOut, int formatHint, int asyncThread);
int SetMovieFrameCallback(int movie, MOVIE_FRAME_CALLBACK callback, int user);
int UpdateMovieFrame(int movie, int reserved);

}  // namespace Ruvio
