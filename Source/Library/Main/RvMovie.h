// Movies: movie handles whose frames end up in a graph, the per-draw time keeping, pausing on
// deactivation, and the play calls.
#pragma once

#include "RvBaseImage.h"
#include "RvCommon.h"
#include "RvHandle.h"

namespace Ruvio {

struct THEORA_DECODER;
struct MOVIE_RECORD;
struct MOVIE_PLATFORM;

struct MOVIE_OPEN_PARAMS {
    int Option1;
    int Option2;  // asks for an ARGB frame image when the frames are 32-bit RGB
    int Option3;  // the Theora decoder's surface option
};

typedef int (*MOVIE_FRAME_CALLBACK)(MOVIE_RECORD *movie, int user);

enum MOVIE_FRAME_KIND {
    MOVIE_FRAME_RGB24 = 0,
    MOVIE_FRAME_RGB32 = 1,
    MOVIE_FRAME_YV12 = 2,
    MOVIE_FRAME_NV12 = 3,
    MOVIE_FRAME_YUY2 = 4,
    MOVIE_FRAME_UYVY = 5,
    MOVIE_FRAME_YVYU = 6,
    MOVIE_FRAME_NV11 = 7,
};

const int MOVIE_MAX_COUNT = 100;
const int MOVIE_PATH_CHARS = 1536;
const int MOVIE_PLAY_LOOP = 2;

struct MOVIE_RECORD {
    HANDLE_HEADER Header;
    int PlayType;
    int Theora;
    THEORA_DECODER *Decoder;
    int64_t LastClock;    // microseconds
    int64_t ElapsedTime;  // microseconds
    int VideoLength;      // milliseconds
    void *Stream;
    int MemoryStream;
    double FrameRate;
    int SoundLonger;
    int Sound;
    int SoundFrequency;
    int SoundLength;  // milliseconds
    double PlaySpeed;
    int LastFrameChange;  // milliseconds
    int64_t StopPosition;  // 100-ns units
    int Width, Height;
    MOVIE_OPEN_PARAMS Options;
    int Playing;
    int Paused;
    int FrameCallbackCalled;
    IMAGE_BUFFER FrameImage;
    int BorrowedPixels;
    int NewFrame;
    const IMAGE_BUFFER *CurrentFrameImage;
    int YPlaneGraph;
    int UVPlaneGraph;
    MOVIE_FRAME_CALLBACK FrameCallback;
    int FrameCallbackUser;
    int FrameShown;  // the graph has received a frame once
    int AlphaMovie;  // the right half of each frame holds the alpha of the left half
    int FrameKind;
    MOVIE_PLATFORM *Platform;  // the DirectShow objects
    int64_t Duration;          // 100-ns units
    int TemporaryFile;
    wchar_t Path[MOVIE_PATH_CHARS];
};

void InitYuvToRgbTables();
int InitMovieModule();
int TerminateMovieModule();
int PauseAllMovies();
int ResumeAllMovies();

MOVIE_RECORD *GetMovieRecord(int movie);
void InitMovieOpenParams(MOVIE_OPEN_PARAMS *out);
int OpenMovieHandle(const MOVIE_OPEN_PARAMS *params, const wchar_t *fileName, const void *image,
                    int imageSize, int *widthOut, int *heightOut, int formatHint,
                    int asyncThread);
int UpdateMovieFrame(int movie, int reserved);
int SetMovieFrameCallback(int movie, MOVIE_FRAME_CALLBACK callback, int user);
int MarkMovieSurfaceLost(int movie);

// Playing one movie: play type 1 plays once, 2 loops.
int PlayMovieHandle(int movie, int playType);
int PauseMovieHandle(int movie);
int SeekMovieHandle(int movie, int milliseconds);
int TellMovieHandle(int movie);            // milliseconds / -1
int GetMovieStateHandle(int movie);        // 1 playing, 0 not, -1 bad handle
int GetMovieTotalFrames(int movie);        // Theora only
int TellMovieFrame(int movie);             // Theora only

// Platform part (DirectShow).
int WinOpenMovie(MOVIE_RECORD *movie, const MOVIE_OPEN_PARAMS *params, const wchar_t *fileName,
                 int *widthOut, int *heightOut, int formatHint, int asyncThread);
int WinPauseMovie(MOVIE_RECORD *movie);
int WinRunMovie(MOVIE_RECORD *movie);
int WinReleaseMovie(MOVIE_RECORD *movie);
int WinUpdateMovie(MOVIE_RECORD *movie);
int WinSeekMovie(MOVIE_RECORD *movie, int64_t position);
int64_t WinTellMovie(MOVIE_RECORD *movie);

}  // namespace Ruvio
