// Movie handles: opening through the Theora decoder or the platform player, the per-draw time
// keeping, pausing and resuming with the window, and the play calls.
#include "RvMovie.h"

#include "RvCLib.h"
#include "RvFile.h"
#include "RvLog.h"
#include "RvMemory.h"
#include "RvMovieSound.h"
#include "RvSound.h"
#include "RvSystemWin.h"
#include "RvTheora.h"

#include <cstring>

namespace Ruvio {

namespace {

// Runs movie handles over two back ends: the Theora decoder, stepped here by a microsecond clock,
// and the platform player behind the Win calls. Opening tries Theora first and falls back to the
// platform only for a named file. For Theora, each UpdateMovieFrame turns elapsed time into a
// target frame and advances the decoder to it, with a separate Sound handle played alongside.
// Playing records that a movie is meant to run and Paused that it is halted now, so a pause over
// all movies can be undone without starting those stopped on purpose.
const int THEORA_STOCK_FRAMES = 20;

// Movie-open options of the module; nothing sets them, so every open gets zeros.
MOVIE_OPEN_PARAMS OpenOptions = {0, 0, 0};

int IsMovieHandle(int movie) {
    return movie >= 0 && ((movie & HANDLE_KIND_MASK_BITS) >> 26) == HANDLE_KIND_MOVIE;
}

int64_t NowMicroseconds() { return (int64_t)GetMicrosecondCount(0); }

// value x multiplier / divisor without overflow (all non-negative).
int64_t ScaleTime(int64_t value, uint64_t multiplier, uint64_t divisor) {
    // The product is held in 128 bits because microseconds times a 16.16 rate can exceed 64 bits.
    // The quotient is rounded down, and a zero or negative value gives 0.
    if (value <= 0) return 0;
    uint64_t a = (uint64_t)value, product[2], quotient = 0;
    MultiplyU64ToU128(&a, &multiplier, product);
    DivideU128ByU64(product, &divisor, &quotient);
    return (int64_t)quotient;
}

// -1 means no handle here. DeleteMovieRecord tests for it, so a record whose open failed halfway
// can still be deleted.
void InitMovieRecord(HANDLE_HEADER *header) {
    MOVIE_RECORD *m = reinterpret_cast<MOVIE_RECORD *>(header);
    m->YPlaneGraph = -1;
    m->UVPlaneGraph = -1;
    m->Sound = -1;
}

// Clearing Stream makes a second call harmless: TryTheora closes the stream on refusal, and
// DeleteMovieRecord calls this again later.
void CloseMovieStream(MOVIE_RECORD *m) {
    if (m->Stream == nullptr) return;
    if (m->MemoryStream)
        CloseMemoryStream(m->Stream);
    else
        CloseFileStream((FILE_HANDLE_VALUE)m->Stream);
    m->Stream = nullptr;
}

int DeleteMovieRecord(HANDLE_HEADER *header) {
    MOVIE_RECORD *m = reinterpret_cast<MOVIE_RECORD *>(header);
    if (m->YPlaneGraph != -1) DeleteHandleGeneric(m->YPlaneGraph);
    if (m->UVPlaneGraph != -1) DeleteHandleGeneric(m->UVPlaneGraph);
    WinReleaseMovie(m);
    // The decoder reads through Stream, so it has to be closed before the stream is.
    if (m->Theora) {
        CloseTheoraDecoder(m->Decoder);
        m->Decoder = nullptr;
    }
    CloseMovieStream(m);
    if (m->Sound != -1) DeleteHandleGeneric(m->Sound);
    m->Sound = -1;
    // Borrowed pixels belong to someone else, so the frame buffer is released only when the record
    // owns it.
    if (!m->BorrowedPixels) ReleaseImageBuffer(&m->FrameImage);
    return 0;
}

// Opens the source as a stream the decoder reads through; -1 when it cannot be opened.
int OpenMovieStream(MOVIE_RECORD *m, const wchar_t *fileName, const void *image, int imageSize,
                    const STREAM_FUNCTIONS **functions) {
    // A file name takes precedence over the memory image. MemoryStream records which kind was
    // opened, since CloseMovieStream needs the matching close call.
    if (fileName != nullptr) {
        FILE_HANDLE_VALUE file = OpenFileStream(fileName, 0, 0, 0);
        if (file == 0) return -1;
        m->Stream = (void *)file;
        m->MemoryStream = 0;
        *functions = GetFileStreamFunctions();
        return 0;
    }
    if (image == nullptr || imageSize <= 0) return -1;
    MEMORY_STREAM *stream = OpenMemoryStream(image, imageSize);
    if (stream == nullptr) return -1;
    m->Stream = stream;
    m->MemoryStream = 1;
    *functions = GetMemoryStreamFunctions();
    return 0;
}

// 0 when the Theora decoder plays the source, -1 when it refuses it, -2 when it refuses it for what
// playing it would cost (the memory its frames would take, the comments or streams it states).
int TryTheora(MOVIE_RECORD *m, const wchar_t *fileName, const void *image, int imageSize,
              int asyncThread) {
    const STREAM_FUNCTIONS *functions = nullptr;
    if (OpenMovieStream(m, fileName, image, imageSize, &functions) != 0) return -1;
    int refusedForSize = 0;
    m->Decoder = OpenTheoraDecoder(functions, m->Stream, THEORA_STOCK_FRAMES, m->Options.Option3,
                                   0, nullptr, &refusedForSize);
    if (m->Decoder == nullptr) {
        CloseMovieStream(m);
        return refusedForSize ? -2 : -1;
    }
    THEORA_INFO info;
    GetTheoraInfo(m->Decoder, &info);
    m->Width = info.Width;
    m->Height = info.Height;
    m->FrameRate = info.FramesPerSecond;
    // Length in milliseconds: 250 frames at 25 per second give 40 x 250 = 10000.
    m->VideoLength = (int)(1000.0 / m->FrameRate * info.FrameCount);
    // The sound track is opened from the same source separately, not through the decoder's stream.
    // A movie without one keeps Sound at -1.
    m->Sound = LoadMovieSoundTrack(fileName, image, imageSize, asyncThread);
    if (m->Sound != -1) {
        m->SoundFrequency = GetSoundFrequency(m->Sound);
        m->SoundLength = GetSoundTotalTime(m->Sound);
    }
    m->PlaySpeed = 1.0;
    m->Theora = 1;
    // Decides who repeats the sound in a looping movie: a longer sound loops by itself, any other
    // is restarted by StepTheoraClock when the picture wraps.
    m->SoundLonger = m->Sound != -1 && m->VideoLength < m->SoundLength;
    m->CurrentFrameImage = GetTheoraFrameImage(m->Decoder);
    m->FrameKind = MOVIE_FRAME_RGB32;
    return 0;
}

int OpenMovieSource(MOVIE_RECORD *m, const MOVIE_OPEN_PARAMS *params, const wchar_t *fileName,
                    const void *image, int imageSize, int formatHint, int asyncThread) {
    // A Theora movie too costly for the decoder goes no further: the platform player would decode
    // the same headers and frames into buffers of its own (under Wine, GStreamer's decoder failed to
    // allocate for a 16384 x 4096 movie and ended the process).
    int theora = TryTheora(m, fileName, image, imageSize, asyncThread);
    if (theora == 0) return 0;
    // The platform player takes only a file name, so a memory image that Theora refuses has
    // nothing left to try.
    if (fileName == nullptr || theora == -2) {
        LogText(L"ムービーファイルオープン処理時に失敗しました");
        return -1;
    }
    int width = 0, height = 0;
    if (WinOpenMovie(m, params, fileName, &width, &height, formatHint, asyncThread) != 0) {
        LogText(L"ムービーファイルオープン処理時にエラーが発生しました");
        return -1;
    }
    m->Width = m->FrameImage.Width;
    m->Height = m->FrameImage.Height;
    m->CurrentFrameImage = &m->FrameImage;
    return 0;
}

// The sound follows the movie: looped with a looping movie when it is the longer of the two,
// else played once in the background.
void PlayMovieSound(MOVIE_RECORD *m, int fromStart) {
    if (m->Sound == -1) return;
    int playType = m->SoundLonger && (m->PlayType & MOVIE_PLAY_LOOP) ? 3 : 1;
    PlaySoundHandle(m->Sound, playType, fromStart);
}

// Adds the time since the last call to ElapsedTime and moves the decoder to the frame due at that
// point. Late draws skip frames rather than slow the movie down.
void StepTheoraClock(MOVIE_RECORD *m) {
    int64_t now = NowMicroseconds();
    int64_t delta = now - m->LastClock;
    // A clock that steps backwards counts as no time passed.
    if (delta < 0) delta = 0;
    // Speeds practically equal to 1 skip the 16.16 scaling, which would otherwise round the delta.
    if (m->PlaySpeed < 0.999999999 || m->PlaySpeed > 1.0000000001)
        delta = ScaleTime(delta, (uint64_t)(int)(m->PlaySpeed * 65536), 65536);
    m->ElapsedTime += delta;
    m->LastClock = now;

    THEORA_INFO info;
    GetTheoraInfo(m->Decoder, &info);
    uint64_t rateFixed = (uint64_t)(int)(m->FrameRate * 65536);
    // Both the rate and the divisor carry the factor 65536. At 30 frames per second, 2000000
    // microseconds x 1966080 / 65536000000 gives frame 60.
    int64_t target = ScaleTime(m->ElapsedTime, rateFixed, 1000000ull * 65536ull);
    // ElapsedTime is not wrapped at the end, so a looping movie takes the remainder on every call,
    // while any other holds its last frame.
    if (target >= info.FrameCount) {
        if (m->PlayType & MOVIE_PLAY_LOOP)
            target %= info.FrameCount;
        else
            target = info.FrameCount - 1;
    }
    int current = GetTheoraCurrentFrame(m->Decoder);
    if (target != current) {
        m->NewFrame = 1;
        int64_t step = target - current;
        if (target < current) {
            // The decoder is moved by a forward count, so a target behind the current frame goes
            // round the end: with 100 frames, from 98 to 3 is -95 + 100 = 5 steps.
            step += info.FrameCount;
            if (!m->SoundLonger && m->Sound != -1) PlaySoundHandle(m->Sound, 1, 1);
        }
        AdvanceTheoraFrames(m->Decoder, (int)step);
        m->LastFrameChange = (int)(now / 1000);
        return;
    }
    // Reached only when the frame did not change. A movie that does not loop stays running on its
    // last frame until its sound has finished too; clearing Playing then keeps ResumeAllMovies
    // from starting it again.
    if (target == info.FrameCount - 1 && !(m->PlayType & MOVIE_PLAY_LOOP)) {
        if (m->Sound == -1 || IsSoundPlaying(m->Sound) != 1) {
            m->Playing = 0;
            m->Paused = 1;
        }
    }
}

void ResumeMovie(MOVIE_RECORD *m) {
    m->NewFrame = 0;
    m->Paused = 0;
    if (m->PlayType == 0) m->PlayType = 1;
    m->Playing = 1;
    if (m->Theora) {
        // The clock restarts at the present moment, so the time spent paused is not counted as
        // played.
        m->LastClock = NowMicroseconds();
        m->ElapsedTime =
            (int64_t)(1000000.0 / m->FrameRate * GetTheoraCurrentFrame(m->Decoder));
        PlayMovieSound(m, 0);
    } else {
        WinRunMovie(m);
    }
}

void PauseMovie(MOVIE_RECORD *m) {
    if (m->Theora) {
        if (m->Sound != -1) StopSoundHandle(m->Sound);
        // This last step must come before Paused is set, because UpdateMovieFrame leaves the clock
        // alone for a paused movie.
        UpdateMovieFrame(m->Header.handle, 0);
        m->Paused = 1;
    } else if (WinPauseMovie(m) == 0) {
        m->Paused = 1;
    }
}

// Runs the action on each live movie that has finished loading; GetMovieRecord returns null for
// the others. Returns -1 when the movie kind is not registered.
template <typename F>
int ForEachLoadedMovie(F action) {
    HANDLE_KIND_TABLE *table = GetHandleKindTable(HANDLE_KIND_MOVIE);
    if (table == nullptr || !table->registered) return -1;
    HANDLE_LIST_NODE *node = table->liveList.head.next;
    while (node != nullptr && node->handle != -1) {
        // The successor is read before the action runs, so the walk does not depend on the node
        // afterwards.
        HANDLE_LIST_NODE *next = node->next;
        MOVIE_RECORD *m = GetMovieRecord(node->handle);
        if (m != nullptr) action(m);
        node = next;
    }
    return 0;
}

}  // namespace

int InitMovieModule() {
    HANDLE_KIND_TABLE *table = GetHandleKindTable(HANDLE_KIND_MOVIE);
    if (table != nullptr && table->registered) return -1;
    return InitHandleKind(HANDLE_KIND_MOVIE, sizeof(MOVIE_RECORD), MOVIE_MAX_COUNT,
                          InitMovieRecord, DeleteMovieRecord, L"Movie");
}

int TerminateMovieModule() {
    HANDLE_KIND_TABLE *table = GetHandleKindTable(HANDLE_KIND_MOVIE);
    if (table == nullptr || !table->registered) return -1;
    // The handles go first, while the kind and its delete function are still registered.
    DeleteAllHandlesOfKind(HANDLE_KIND_MOVIE, nullptr);
    return TerminateHandleKind(HANDLE_KIND_MOVIE);
}

MOVIE_RECORD *GetMovieRecord(int movie) {
    if (!IsMovieHandle(movie)) return nullptr;
    MOVIE_RECORD *m = static_cast<MOVIE_RECORD *>(GetHandleRecord(movie));
    // A movie still loading asynchronously is treated as absent, so the public calls return -1 for
    // it.
    if (m == nullptr || m->Header.asyncLoadCount != 0) return nullptr;
    return m;
}

void InitMovieOpenParams(MOVIE_OPEN_PARAMS *out) { *out = OpenOptions; }

int OpenMovieHandle(const MOVIE_OPEN_PARAMS *params, const wchar_t *fileName, const void *image,
                    int imageSize, int *widthOut, int *heightOut, int formatHint,
                    int asyncThread) {
    int movie = CreateHandle(HANDLE_KIND_MOVIE, asyncThread, -1);
    if (movie == -1) return -1;
    // GetMovieRecord would refuse this handle while its asynchronous load is pending, so the
    // record is fetched directly.
    MOVIE_RECORD *m = static_cast<MOVIE_RECORD *>(GetHandleRecord(movie));
    MOVIE_OPEN_PARAMS defaults;
    InitMovieOpenParams(&defaults);
    m->Options = params != nullptr ? *params : defaults;
    if (OpenMovieSource(m, params != nullptr ? params : &defaults, fileName, image, imageSize,
                        formatHint, asyncThread) != 0) {
        // The pending load is ended before the handle is deleted, just as it is on the success
        // path.
        if (asyncThread) EndHandleAsyncLoad(movie);
        DeleteHandle(movie);
        return -1;
    }
    if (widthOut != nullptr) *widthOut = m->Width;
    if (heightOut != nullptr) *heightOut = m->Height;
    m->NewFrame = 0;
    // A new movie starts paused, which is what makes the first PlayMovieHandle go through
    // ResumeMovie.
    m->Paused = 1;
    m->Playing = 0;
    m->PlayType = 1;
    if (asyncThread) EndHandleAsyncLoad(movie);
    return movie;
}

int UpdateMovieFrame(int movie, int) {
    MOVIE_RECORD *m = GetMovieRecord(movie);
    if (m == nullptr) return -1;
    if (!m->Theora) return WinUpdateMovie(m);
    if (!m->Paused) StepTheoraClock(m);
    // The callback runs on every Theora update, even when paused or when the frame is unchanged.
    if (m->FrameCallback != nullptr) {
        m->FrameCallback(m, m->FrameCallbackUser);
        m->FrameCallbackCalled = 1;
    }
    return 0;
}

int SetMovieFrameCallback(int movie, MOVIE_FRAME_CALLBACK callback, int user) {
    MOVIE_RECORD *m = GetMovieRecord(movie);
    if (m == nullptr) return -1;
    m->FrameCallback = callback;
    m->FrameCallbackUser = user;
    return 0;
}

int MarkMovieSurfaceLost(int movie) {
    MOVIE_RECORD *m = GetMovieRecord(movie);
    if (m == nullptr) return -1;
    if (m->Theora) MarkTheoraSurfaceLost(m->Decoder);
    return 0;
}

// Playing is left set, and ResumeAllMovies uses it to pick the movies to restart.
int PauseAllMovies() {
    return ForEachLoadedMovie([](MOVIE_RECORD *m) {
        if (!m->Paused) PauseMovie(m);
    });
}

int ResumeAllMovies() {
    return ForEachLoadedMovie([](MOVIE_RECORD *m) {
        if (m->Paused && m->Playing) ResumeMovie(m);
    });
}

int PlayMovieHandle(int movie, int playType) {
    MOVIE_RECORD *m = GetMovieRecord(movie);
    if (m == nullptr) return -1;
    // Set before ResumeMovie, which chooses the sound's play type from it. A movie already running
    // only changes its play type.
    m->PlayType = playType;
    m->Playing = 1;
    if (m->Paused) ResumeMovie(m);
    return 0;
}

int PauseMovieHandle(int movie) {
    MOVIE_RECORD *m = GetMovieRecord(movie);
    if (m == nullptr) return -1;
    if (!m->Paused) PauseMovie(m);
    // Unlike PauseAllMovies, this clears Playing, so ResumeAllMovies passes the movie over.
    m->Playing = 0;
    return 0;
}

int SeekMovieHandle(int movie, int milliseconds) {
    MOVIE_RECORD *m = GetMovieRecord(movie);
    if (m == nullptr || milliseconds < 0) return -1;
    // The platform player counts in 100-ns units, 10000 to a millisecond.
    if (!m->Theora) return WinSeekMovie(m, (int64_t)milliseconds * 10000);
    int frame = (int)((double)milliseconds * m->FrameRate / 1000.0);
    SeekTheoraFrame(m->Decoder, frame);
    // The position is read back from the decoder, so the clock follows the frame actually reached
    // and not the one requested.
    int shown = GetTheoraCurrentFrame(m->Decoder);
    m->ElapsedTime = (int64_t)(1000000.0 / m->FrameRate * shown);
    m->LastClock = NowMicroseconds();
    m->NewFrame = 1;
    return 0;
}

int TellMovieHandle(int movie) {
    MOVIE_RECORD *m = GetMovieRecord(movie);
    if (m == nullptr) return -1;
    if (!m->Theora) return (int)(WinTellMovie(m) / 10000);
    return (int)(1000.0 / m->FrameRate * GetTheoraCurrentFrame(m->Decoder));
}

int GetMovieStateHandle(int movie) {
    MOVIE_RECORD *m = GetMovieRecord(movie);
    if (m == nullptr) return -1;
    // Both flags are needed, as a movie halted by PauseAllMovies still has Playing set.
    return m->Playing && !m->Paused ? 1 : 0;
}

int GetMovieTotalFrames(int movie) {
    MOVIE_RECORD *m = GetMovieRecord(movie);
    if (m == nullptr || !m->Theora) return -1;
    THEORA_INFO info;
    GetTheoraInfo(m->Decoder, &info);
    return info.FrameCount;
}

int TellMovieFrame(int movie) {
    MOVIE_RECORD *m = GetMovieRecord(movie);
    if (m == nullptr || !m->Theora) return -1;
    return GetTheoraCurrentFrame(m->Decoder);
}

}  // namespace Ruvio
