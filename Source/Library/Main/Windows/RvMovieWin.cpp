// The platform movie player: a DirectShow filter graph that ends in the engine's renderer filter.
#include "RvApiTableWin.h"
#include "RvDirectShowWorkerWin.h"
#include "RvFile.h"
#include "RvFileWin.h"
#include "RvGraphics.h"
#include "RvHandle.h"
#include "RvLog.h"
#include "RvMemory.h"
#include "RvMovie.h"
#include "RvMovieRenderWin.h"
#include "RvMovieSound.h"
#include "RvWatchedCallWin.h"

#include <dshow.h>

#include <cstring>
#include <cwchar>

namespace Ruvio {

struct MOVIE_PLATFORM {
    IGraphBuilder *Graph;
    IMediaControl *Control;
    IMediaSeeking *Seeking;
    IBasicAudio *Audio;
    R_CMovieRender *Renderer;
    int GraphStuck;  // its building never returned: it holds its lock, so it is not stopped
};

namespace {

const int COPY_CHUNK_BYTES = 1 << 20;
const DWORD kBuiltGraphStallLimitMs = 120000;
const int64_t SIXTIETH_SECOND = 166666;  // 100-ns units

template <typename T>
void ReleaseInterface(T **object) {
    if (*object != nullptr) (*object)->Release();
    *object = nullptr;
}

void ReleaseGraph(MOVIE_PLATFORM *p) {
    ReleaseInterface(&p->Audio);
    ReleaseInterface(&p->Seeking);
    ReleaseInterface(&p->Control);
    ReleaseInterface(&p->Graph);
    if (p->Renderer != nullptr) p->Renderer->Release();
    p->Renderer = nullptr;
}

// The name with '\\' separators; -1 when it does not fit the path buffer.
int CopyMoviePath(MOVIE_RECORD *movie, const wchar_t *fileName) {
    size_t length = wcslen(fileName);
    if (length >= (size_t)MOVIE_PATH_CHARS) return -1;
    for (size_t i = 0; i <= length; ++i) movie->Path[i] = fileName[i] == L'/' ? L'\\' : fileName[i];
    return 0;
}

// Copies the file (through the file-access table, so archived files work) into a temporary file
// named in the path buffer.
int CopyToTemporaryFile(MOVIE_RECORD *movie, const wchar_t *fileName) {
    FILE_HANDLE_VALUE source = OpenFileStream(fileName, 0, 0, 0);
    if (source == 0) return -1;
    SeekFileStream(source, 0, SEEK_END);
    int64_t remaining = TellFileStream(source);
    SeekFileStream(source, 0, SEEK_SET);
    HANDLE target = WinCreateTempFile(movie->Path, (int)sizeof(movie->Path));
    if (target == INVALID_HANDLE_VALUE || target == nullptr) {
        CloseFileStream(source);
        return -1;
    }
    movie->TemporaryFile = 1;
    void *buffer = AllocTracked(COPY_CHUNK_BYTES, RV_HERE);
    while (buffer != nullptr && remaining > 0) {
        size_t chunk = remaining < COPY_CHUNK_BYTES ? (size_t)remaining : COPY_CHUNK_BYTES;
        size_t got = ReadFileStream(buffer, 1, chunk, source);
        DWORD written = 0;
        if (got == 0 || !WriteFile(target, buffer, (DWORD)got, &written, nullptr) ||
            written != got)
            break;
        remaining -= (int64_t)got;
    }
    FreeTracked(buffer);
    CloseHandle(target);
    CloseFileStream(source);
    return 0;
}

void DeleteTemporaryFile(MOVIE_RECORD *movie) {
    if (!movie->TemporaryFile) return;
    DeleteFileW(movie->Path);
    movie->TemporaryFile = 0;
}

// RenderFile runs as a watched call: on a damaged file DirectShow's graph building can go on for
// ever. The job holds a reference to the graph of its own and the path it renders; a caller that
// gives up leaves the job to the call's thread, which lets go of both (and deletes a temporary
// copy) once the call returns.
struct RENDER_JOB {
    IGraphBuilder *Graph;
    int TemporaryFile;
    wchar_t Path[MOVIE_PATH_CHARS];
};

int RenderOnWatchedThread(WATCHED_CALL *, void *context) {
    RENDER_JOB *job = static_cast<RENDER_JOB *>(context);
    return SUCCEEDED(job->Graph->RenderFile(job->Path, nullptr)) ? 0 : -1;
}

void ReleaseRenderJob(void *context) {
    RENDER_JOB *job = static_cast<RENDER_JOB *>(context);
    job->Graph->Release();
    if (job->TemporaryFile) DeleteFileW(job->Path);
    FreeTracked(job);
}

// One attempt at rendering the path buffer: 0, -1 when RenderFile failed, or the watched call's
// outcome when the graph was given up (it is stuck, and the temporary copy is the job's) or
// RenderFile was not called (too many graphs are stuck, or the engine is ending). A worker renders
// the file first: only a file a graph has rendered there without a stall is rendered here.
int AttemptRenderPath(MOVIE_RECORD *movie, int asyncThread) {
    int probed = ProbeMovieInWorker(movie->Path, asyncThread == 0);
    if (probed != 0 && probed != DIRECTSHOW_WORKER_UNAVAILABLE) return probed;
    // A graph the worker built builds here too, though slowly on a busy machine.
    DWORD leastStallLimit = probed == 0 ? kBuiltGraphStallLimitMs : 0;
    RENDER_JOB *job = static_cast<RENDER_JOB *>(AllocTracked(sizeof(RENDER_JOB), RV_HERE));
    if (job == nullptr) return -1;
    job->Graph = movie->Platform->Graph;
    job->Graph->AddRef();
    job->TemporaryFile = movie->TemporaryFile;
    std::memcpy(job->Path, movie->Path, sizeof(job->Path));
    // A loader thread has no window to keep alive.
    int outcome = RunWatchedCallOneAtATime(RenderOnWatchedThread, ReleaseRenderJob, job, asyncThread == 0, leastStallLimit);
    if (outcome == WATCHED_CALL_STALLED || outcome == WATCHED_CALL_PROGRAM_ENDING) {
        movie->TemporaryFile = 0;
        movie->Platform->GraphStuck = 1;
        return outcome;
    }
    job->TemporaryFile = 0;
    ReleaseRenderJob(job);
    if (outcome == 0 || outcome == WATCHED_CALL_BUSY || outcome == WATCHED_CALL_ENGINE_ENDING) return outcome;
    return -1;
}

struct RENDER_ATTEMPT {
    MOVIE_RECORD *Movie;
    int AsyncThread;
};

int AttemptRender(void *context) {
    RENDER_ATTEMPT *attempt = static_cast<RENDER_ATTEMPT *>(context);
    return AttemptRenderPath(attempt->Movie, attempt->AsyncThread);
}

// Renders the path buffer as one piece of DirectShow work, made again alone when it failed beside
// other work.
int RenderPath(MOVIE_RECORD *movie, int asyncThread) {
    RENDER_ATTEMPT attempt = {movie, asyncThread};
    // A loader thread has no window to keep alive.
    return RunDirectShowWork(AttemptRender, &attempt, asyncThread == 0);
}

// RenderFile on the file, or on a temporary copy of it when the file itself fails.
int RenderFileOrCopy(MOVIE_RECORD *movie, const wchar_t *fileName, int asyncThread) {
    int rendered = CopyMoviePath(movie, fileName) == 0 ? RenderPath(movie, asyncThread) : -1;
    if (rendered != -1) return rendered;
    if (movie->TemporaryFile || CopyToTemporaryFile(movie, fileName) != 0) return -1;
    rendered = RenderPath(movie, asyncThread);
    if (rendered == -1) DeleteTemporaryFile(movie);
    return rendered;
}

int RenderMovieFile(MOVIE_RECORD *movie, const wchar_t *fileName, int asyncThread) {
    if (IsRefusedOggSoundFile(fileName)) return -1;
    int rendered = RenderFileOrCopy(movie, fileName, asyncThread);
    if (rendered == WATCHED_CALL_BUSY)
        LogFormat(L"DirectShow の処理から戻らない呼び出しが上限の %d 件に達しているため、"
                  L"ムービーファイル %s を開けません\n",
                  CountStuckWatchedCalls(), fileName);
    return rendered;
}

int QueryGraphInterfaces(MOVIE_PLATFORM *p) {
    if (FAILED(p->Graph->QueryInterface(IID_IBasicAudio, (void **)&p->Audio))) {
        LogText(L"QueryInterface Error : IID_IBasicAudio\n");
        return -1;
    }
    if (FAILED(p->Graph->QueryInterface(IID_IMediaControl, (void **)&p->Control))) {
        LogText(L"QueryInterface Error : IID_IMediaControl\n");
        return -1;
    }
    if (FAILED(p->Graph->QueryInterface(IID_IMediaSeeking, (void **)&p->Seeking))) {
        LogText(L"QueryInterface Error : IID_IMediaSeeking\n");
        return -1;
    }
    return 0;
}

void DescribeFrameImage(MOVIE_RECORD *movie) {
    R_CMovieRender *r = movie->Platform->Renderer;
    IMAGE_BUFFER *image = &movie->FrameImage;
    std::memset(image, 0, sizeof(*image));
    if (r->FrameKind == 0)
        InitRgb8ColorFormat(&image->Format);
    else if (movie->Options.Option2)
        InitArgb8ColorFormat(&image->Format);
    else
        InitXrgb8ColorFormat(&image->Format);
    image->Width = r->Width;
    image->Height = r->Height;
    image->Pitch = r->Pitch;
    image->Pixels = r->FrameBuffer;
    movie->BorrowedPixels = 1;
    movie->FrameKind = r->FrameKind;
}

// A plane graph of 8-bit channels, made on first use and watched.
int MakePlaneGraph(int *graph, int channels, int width, int height) {
    if (*graph != -1) return 0;
    GRAPH_CREATE_PARAMS params;
    InitGraphCreateParams(&params);
    params.ChannelCount = channels;
    params.ChannelBits = 8;
    *graph = CreateBlankGraph(&params, width, height, 0, 0, 0, 0, 0);
    if (*graph == -1) return -1;
    WatchHandleDeletion(*graph, graph);
    return 0;
}

int TransferPlane(int graph, int channels, int width, int height, int pitch, uint8_t *pixels) {
    IMAGE_BUFFER plane;
    std::memset(&plane, 0, sizeof(plane));
    InitColorFormat(&plane.Format, 0, 0, 0, 0, 0, channels, 8, 0);
    plane.Width = width;
    plane.Height = height;
    plane.Pitch = pitch;
    plane.Pixels = pixels;
    RECT all = {0, 0, width, height};
    return TransferImageToGraph(&all, 0, 0, graph, &plane, nullptr, 0, 0, 0, 0);
}

// Puts the renderer's new frame where the frame callback reads it: its planes into the plane
// graphs, or the frame buffer as the frame image. False when there is nothing to show.
bool TakeRendererFrame(MOVIE_RECORD *movie, R_CMovieRender *renderer) {
    if (renderer->PlaneBlock != nullptr) return TransferRendererPlanes(movie, renderer) == 0;
    if (renderer->FrameBuffer == nullptr) return false;
    DescribeFrameImage(movie);
    movie->CurrentFrameImage = &movie->FrameImage;
    return true;
}

int WinOpenMovieGraph(MOVIE_RECORD *movie, const wchar_t *fileName, int *widthOut,
                      int *heightOut, int asyncThread) {
    movie->CurrentFrameImage = nullptr;
    movie->FrameCallbackCalled = 0;
    MOVIE_PLATFORM *p = movie->Platform;
    if (FAILED(WinCoCreateInstanceASync(&CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER,
                                        &IID_IGraphBuilder, (void **)&p->Graph, asyncThread))) {
        LogText(L"CoCreateInstance Error : CLSID_FilterGraph\n");
        return -1;
    }
    HRESULT created = S_OK;
    p->Renderer = CreateMovieRenderFilter(nullptr, &created);
    if (p->Renderer == nullptr || FAILED(p->Graph->AddFilter(p->Renderer, L"MovieRenderer"))) {
        LogText(L"Could not add renderer filter to graph!\n");
        return -1;
    }
    if (QueryGraphInterfaces(p) != 0) return -1;
    if (RenderMovieFile(movie, fileName, asyncThread) != 0) {
        LogFormat(L"Movie File Open Error : %s\n", fileName);
        return -1;
    }
    movie->Duration = 0;
    if (FAILED(p->Seeking->GetDuration(&movie->Duration)) || movie->Duration == 0)
        movie->Duration = SIXTIETH_SECOND;
    if (FAILED(p->Seeking->GetStopPosition(&movie->StopPosition)))
        movie->StopPosition = movie->Duration;
    DescribeFrameImage(movie);
    *widthOut = movie->FrameImage.Width;
    *heightOut = movie->FrameImage.Height;
    return 0;
}

}  // namespace

int RenderMovieForWorker(const wchar_t *path) {
    IGraphBuilder *graph = nullptr;
    if (FAILED(WinCoCreateInstanceASync(&CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, &IID_IGraphBuilder,
                                        (void **)&graph, 0)))
        return -1;
    HRESULT created = S_OK;
    R_CMovieRender *renderer = CreateMovieRenderFilter(nullptr, &created);
    int rendered = renderer != nullptr && SUCCEEDED(graph->AddFilter(renderer, L"MovieRenderer")) &&
                           SUCCEEDED(graph->RenderFile(path, nullptr))
                       ? 0
                       : -1;
    graph->Release();
    if (renderer != nullptr) renderer->Release();
    return rendered;
}

int WinOpenMovie(MOVIE_RECORD *movie, const MOVIE_OPEN_PARAMS *, const wchar_t *fileName,
                 int *widthOut, int *heightOut, int, int asyncThread) {
    movie->TemporaryFile = 0;
    movie->Platform =
        static_cast<MOVIE_PLATFORM *>(AllocTrackedZeroed(sizeof(MOVIE_PLATFORM), RV_HERE));
    if (movie->Platform == nullptr) return -1;
    if (WinOpenMovieGraph(movie, fileName, widthOut, heightOut, asyncThread) != 0) {
        WinReleaseMovie(movie);
        return -1;
    }
    return 0;
}

int WinPauseMovie(MOVIE_RECORD *movie) {
    if (movie->Platform == nullptr || movie->Platform->Control == nullptr) return -1;
    movie->Platform->Control->Pause();
    return 0;
}

int WinRunMovie(MOVIE_RECORD *movie) {
    if (movie->Platform != nullptr && movie->Platform->Control != nullptr)
        movie->Platform->Control->Run();
    return 0;
}

int WinReleaseMovie(MOVIE_RECORD *movie) {
    DeleteTemporaryFile(movie);
    if (movie->Platform == nullptr) return 0;
    if (movie->Platform->Control != nullptr && !movie->Platform->GraphStuck) movie->Platform->Control->Stop();
    ReleaseGraph(movie->Platform);
    FreeTracked(movie->Platform);
    movie->Platform = nullptr;
    if (movie->BorrowedPixels) std::memset(&movie->FrameImage, 0, sizeof(movie->FrameImage));
    movie->BorrowedPixels = 0;
    return 0;
}

int WinUpdateMovie(MOVIE_RECORD *movie) {
    MOVIE_PLATFORM *p = movie->Platform;
    if (p == nullptr) return 0;
    if (InterlockedExchange(&p->Renderer->NewFrame, 0) != 0) {
        movie->NewFrame = 1;
        if (movie->FrameCallback != nullptr && TakeRendererFrame(movie, p->Renderer)) {
            movie->FrameCallback(movie, movie->FrameCallbackUser);
            movie->FrameCallbackCalled = 1;
        }
    }
    if (p->Seeking == nullptr || p->Control == nullptr) return 0;
    LONGLONG position = 0;
    if (SUCCEEDED(p->Seeking->GetCurrentPosition(&position)) && position >= movie->StopPosition) {
        if (movie->PlayType & MOVIE_PLAY_LOOP) {
            LONGLONG start = 0;
            p->Seeking->SetPositions(&start, AM_SEEKING_AbsolutePositioning, nullptr,
                                     AM_SEEKING_NoPositioning);
            p->Control->Run();
        } else {
            p->Control->Pause();
            movie->Playing = 0;
            movie->Paused = 1;
        }
    }
    return 0;
}

int TransferRendererPlanes(MOVIE_RECORD *movie, R_CMovieRender *renderer) {
    EnterCriticalSection(&renderer->Lock);
    R_CMovieRender &r = *renderer;
    int result = -1;
    if (r.PlaneBlock != nullptr && MakePlaneGraph(&movie->YPlaneGraph, 1, r.YWidth, r.YHeight) == 0 &&
        MakePlaneGraph(&movie->UVPlaneGraph, 2, r.UVWidth, r.UVHeight) == 0 &&
        TransferPlane(movie->YPlaneGraph, 1, r.YWidth, r.YHeight, r.YPitch, r.PlaneBlock) == 0 &&
        TransferPlane(movie->UVPlaneGraph, 2, r.UVWidth, r.UVHeight, r.UVPitch, r.UVPlane) == 0)
        result = 0;
    if (result != 0) {
        // Planes that cannot be shown are given up: the following frames come in colour.
        r.DropPlanes();
        if (movie->YPlaneGraph != -1) DeleteHandle(movie->YPlaneGraph);
        if (movie->UVPlaneGraph != -1) DeleteHandle(movie->UVPlaneGraph);
    }
    LeaveCriticalSection(&renderer->Lock);
    return result;
}

int WinSeekMovie(MOVIE_RECORD *movie, int64_t position) {
    MOVIE_PLATFORM *p = movie->Platform;
    if (p == nullptr || p->Seeking == nullptr) return -1;
    LONGLONG at = position;
    return SUCCEEDED(p->Seeking->SetPositions(&at, AM_SEEKING_AbsolutePositioning, nullptr,
                                              AM_SEEKING_NoPositioning))
               ? 0
               : -1;
}

int64_t WinTellMovie(MOVIE_RECORD *movie) {
    MOVIE_PLATFORM *p = movie->Platform;
    LONGLONG position = 0;
    if (p == nullptr || p->Seeking == nullptr || FAILED(p->Seeking->GetCurrentPosition(&position)))
        return -1;
    return position;
}

}  // namespace Ruvio
