// Graph loading from picture files: single graphs and divided sets.
#include "RvGraphics.h"

#include "RvASyncLoad.h"
#include "RvChar.h"
#include "RvFile.h"
#include "RvLog.h"
#include "RvMemory.h"
#include "RvSystemWin.h"

#include <cstring>
#include <cwchar>

namespace Ruvio {

namespace {

// Turns a path, a block of memory or the caller's own images into one graph, or into a set of
// cells cut from one picture. The public entry points fill a request and pass it to a start
// routine, which prepares the handles and then runs a worker at once or packs the request into a
// job whose callback runs that same worker. The worker decodes, builds the graphs, records the
// restore source and releases the images, in that order. A single picture that does not decode may
// still become a movie graph.
const int PATH_STACK_CHARS = 512;

// A narrow path in the engine's wide encoding; short paths use the caller's stack buffer.
struct WIDE_PATH {
    wchar_t Stack[PATH_STACK_CHARS];
    wchar_t *Heap = nullptr;
    // Points into Stack or at Heap, so the struct must stay where it is and outlive each use of
    // the text.
    const wchar_t *Text = nullptr;
    ~WIDE_PATH() { FreeTracked(Heap); }
};

// A null path succeeds and leaves Text null; the wide loaders then refuse it. -1 means the path is
// too long or memory ran out.
int ConvertPath(const char *path, WIDE_PATH *out) {
    if (path == nullptr) return 0;
    size_t length = std::strlen(path);
    // Keeps the int arithmetic below from overflowing: at the limit, 67108863 * 2 + 32 is about
    // 134 million.
    if (length > 0x3FFFFFF) return -1;
    wchar_t *buffer = out->Stack;
    int chars = (int)length + 16;
    // The 16 spare characters count towards the limit: 496 bytes of path give 512 and stay on the
    // stack, while 497 give 513 and go to the heap.
    if (chars > PATH_STACK_CHARS) {
        // The size is in bytes at two per wide character, which matches chars: 497 * 2 + 32 is
        // 1026 bytes, or 513 characters.
        out->Heap = static_cast<wchar_t *>(AllocTracked((int)length * 2 + 32, RV_HERE));
        if (out->Heap == nullptr) return -1;
        buffer = out->Heap;
    }
    ConvertStringEncoding(path, NarrowEncoding, buffer, chars * sizeof(wchar_t), WideEncoding);
    out->Text = buffer;
    return 0;
}

// The handles need -1 after the clearing, because -1 is the value that the later steps test for
// "no graph".
void InitLoadRequest(GRAPH_LOAD_REQUEST *request) {
    std::memset(request, 0, sizeof(*request));
    InitGraphLoadParams(&request->Params);
    request->Graph = -1;
    request->BaseGraph = -1;
}

// The two buffers are our own storage; the two pointers name what the load really reads, which may
// be these buffers or the caller's images. As they can point into the struct itself, it must not
// be copied.
struct REQUEST_IMAGES {
    IMAGE_BUFFER Colour;
    IMAGE_BUFFER Alpha;
    IMAGE_BUFFER *ColourUsed;
    IMAGE_BUFFER *AlphaUsed;
    // Set when both buffers came from the decoder, so that nothing of the caller's has to be
    // turned back.
    int Owned;
    int FlippedInPlace;  // the caller's own images, mirrored for the load and turned back after it
};

// Mirrors a caller's image for the load: in place when it holds pixels; a compressed one is
// decompressed into a copy of ours, so that the caller's blocks stay as they were.
int MirrorCallerImage(IMAGE_BUFFER *image, IMAGE_BUFFER *copy, IMAGE_BUFFER **used) {
    *used = image;
    // Kind 0 is the uncompressed case: the caller's own pixels are changed and stay mirrored until
    // ReleaseRequestImages.
    if (image->Format.Kind == 0) return FlipImageBufferHorizontally(image) == 0 ? 0 : -1;
    int bytes = GetImageBufferDataSize(image);
    if (bytes <= 0 || !image->Pixels) return -1;
    *copy = *image;
    // The struct copy above still shares the caller's pixel pointer. It gets its own block here,
    // before anything can decompress, flip or release it.
    copy->Pixels = AllocTracked(bytes, RV_HERE);
    if (copy->Pixels == nullptr) return -1;
    std::memcpy(copy->Pixels, image->Pixels, (size_t)bytes);
    if (DecompressImageBuffer(copy, 1) != 0 || FlipImageBufferHorizontally(copy) != 0) {
        ReleaseImageBuffer(copy);
        return -1;
    }
    *used = copy;
    // Only now does the caller's pointer give way to the copy, which is how the release step knows
    // that the caller's image was not touched.
    return 0;
}

// Ends what LoadRequestImages began, and must come after the last use of ColourUsed and AlphaUsed.
void ReleaseRequestImages(const GRAPH_LOAD_REQUEST *request, REQUEST_IMAGES *images) {
    if (!images->Owned && images->FlippedInPlace) {
        // A pointer that still equals the request's image means it was flipped in place, and a
        // second flip restores it. A decompressed copy differs from it and is just released below.
        if (images->ColourUsed == request->Image) FlipImageBufferHorizontally(images->ColourUsed);
        if (images->AlphaUsed != nullptr && images->AlphaUsed == request->AlphaImage)
            FlipImageBufferHorizontally(images->AlphaUsed);
    }
    ReleaseImageBuffer(&images->Colour);
    ReleaseImageBuffer(&images->Alpha);
}

// Decodes the request's picture (with its "_a" alpha picture); -1 when there is none. A mirrored
// load is mirrored by the pipeline, which decompresses block images first.
int LoadRequestImages(const GRAPH_LOAD_REQUEST *request, REQUEST_IMAGES *out) {
    // Clears both buffers first, since the release step runs on them even when only one or neither
    // was filled.
    std::memset(out, 0, sizeof(*out));
    if (request->FileName != nullptr || request->FileImage != nullptr) {
        // The name wins when a request carries both a name and a memory block.
        int fromMemory = request->FileName == nullptr;
        // With no place to put it, no alpha picture is asked for.
        IMAGE_BUFFER *alphaOut = request->Params.CreateParams.NoAlphaFile ? nullptr : &out->Alpha;
        int result = LoadImageBufferWithAlpha(
            &request->Params.ImageParams, request->FileName, request->FileImage,
            request->FileImageSize, fromMemory, request->AlphaFileImage,
            request->AlphaFileImageSize, request->AlphaFileImage != nullptr, &out->Colour,
            alphaOut, request->Mirror ? 1 : 0);
        if (result < 0) return -1;
        out->Owned = 1;
        out->ColourUsed = &out->Colour;
        // Only a result of 0 brings an alpha image along; a positive result is still a loaded
        // picture, but with colour alone.
        out->AlphaUsed = result == 0 && alphaOut != nullptr ? &out->Alpha : nullptr;
        return 0;
    }
    // No file, no memory block and no image: nothing to load.
    if (request->Image == nullptr) return -1;
    out->ColourUsed = request->Image;
    out->AlphaUsed = request->AlphaImage;
    if (!request->Mirror) return 0;
    out->FlippedInPlace = 1;
    if (MirrorCallerImage(request->Image, &out->Colour, &out->ColourUsed) != 0 ||
        (request->AlphaImage != nullptr &&
         MirrorCallerImage(request->AlphaImage, &out->Alpha, &out->AlphaUsed) != 0)) {
        LogFormat(L"Image Mirror Error : the picture cannot be mirrored\n");
        ReleaseRequestImages(request, out);
        return -1;
    }
    return 0;
}

// Hands over the name or memory block when there is one, and the images only when there is
// neither. Call it before ReleaseRequestImages, as ColourUsed may be a copy that is freed there.
// The workers ignore its result, so a graph without a restore source still counts as loaded.
int KeepRestoreSource(GRAPH_LOAD_REQUEST *request, int graph, const REQUEST_IMAGES &images,
                      int shareFrom, int asyncThread) {
    const int *noRestore = &request->Params.NoRestoreSource;
    return SetGraphRestoreSource(
        noRestore, graph, request->FileName, nullptr, nullptr, nullptr, request->FileImage,
        request->FileImageSize, request->AlphaFileImage, request->AlphaFileImageSize,
        request->FileName == nullptr && request->FileImage == nullptr ? images.ColourUsed
                                                                       : nullptr,
        request->FileName == nullptr && request->FileImage == nullptr ? images.AlphaUsed
                                                                       : nullptr,
        request->Mirror, request->Params.ImageParams.Premultiply, shareFrom, asyncThread);
}

const int FULL_PATH_CHARS = 1024;

// The file's full path for the log and the job; the name as given when it cannot be built.
const wchar_t *FullPathOf(const wchar_t *fileName, wchar_t *buffer) {
    if (BuildFullPath(fileName, buffer, FULL_PATH_CHARS * (int)sizeof(wchar_t), nullptr) != 0)
        return fileName;
    return buffer;
}

// The movie is opened first because its size decides the size of the graph. Until the graph's
// record holds the movie handle, each failure has to delete the movie here; the graph itself is
// left to the caller.
int SetupMovieGraph(GRAPH_LOAD_REQUEST *request, int graph, int asyncThread) {
    int width = 0, height = 0;
    int movie = OpenMovieHandle(&request->Params.MovieParams, request->FileName,
                                request->FileImage, request->FileImageSize, &width, &height,
                                request->MovieHint, asyncThread);
    const wchar_t *name = request->FileName != nullptr ? request->FileName : L"";
    if (movie == -1) {
        LogFormat(L"Image File Load Error : %s \n", name);
        return -1;
    }
    // Works on a copy, so the request keeps the settings it came with.
    GRAPH_CREATE_PARAMS params = request->Params.CreateParams;
    // A colour depth of 0 in the draw state falls back to 16 bits.
    params.ColorBits = CurrentDrawState.ColorBits == 0 ? 16 : CurrentDrawState.ColorBits;
    params.AlphaChannel = 0;
    params.ChannelCount = params.ChannelBits = params.AlphaTest = params.CubeMap = 0;
    params.ManagedTexture = params.MipLevels = 0;
    params.Reserved = 1;
    params.ExtraFlag = 1;
    params.BackendFormat = 0;
    // With shaders the frames are drawn into the graph by filters, so it has to be a drawable one.
    if (CurrentDrawState.ShadersAvailable) {
        params.Drawable = 1;
        params.DrawableAlphaChannel = params.DrawableFloatChannels = params.DepthBuffer = 0;
        params.DrawableChannelCount = params.DepthBits = 0;
        params.MultiSampleCount = params.MultiSampleQuality = 0;
    }
    if (CreateGraphSource(&params, graph, width, height, 1, 0, 0, 0, 0, -1, asyncThread) != 0) {
        LogFormat(L"Graph Handle Setup Error : %s", name);
        DeleteHandle(movie);
        return -1;
    }
    GRAPH_RECORD *record = GetGraphRecord(graph, asyncThread);
    if (record == nullptr) {
        DeleteHandle(movie);
        return -1;
    }
    // From here on the graph's record names its movie. The callback is set last, when the graph
    // has its source and can take a frame.
    record->MovieHandle = movie;
    SetMovieFrameCallback(movie, MovieFrameToGraph, graph);
    return 0;
}

// Whether bytes begin with the signature of a still picture format (PNG, JPEG, BMP, DDS). A file
// that carries one but that no decoder took is a broken picture, not a movie: handing it to the
// system's media framework can leave that waiting forever for the rest of the picture.
bool HasPictureSignature(const unsigned char *head, size_t size) {
    // The lengths are stored beside the bytes, and the longest is 8, the size of the buffer that
    // LoadGraphAsMovie fills. A longer signature needs a larger buffer there.
    static const struct {
        const char *bytes;
        size_t length;
    } signatures[] = {{"\x89PNG\r\n\x1a\n", 8}, {"\xff\xd8\xff", 3}, {"BM", 2}, {"DDS ", 4}};
    for (const auto &signature : signatures)
        if (size >= signature.length && std::memcmp(head, signature.bytes, signature.length) == 0)
            return true;
    return false;
}

// No decoder took the picture: a file that exists is tried as a movie.
int LoadGraphAsMovie(GRAPH_LOAD_REQUEST *request, int asyncThread) {
    // A movie is given only to a new graph; a graph that is being reloaded fails and is not turned
    // into one.
    if (request->Reuse) return -1;
    // A request made from the caller's images has no stream to open as a movie.
    if (request->FileName == nullptr && request->FileImage == nullptr) return -1;
    unsigned char head[8] = {};
    size_t headSize = 0;
    if (request->FileName != nullptr) {
        // Opening the file also tells a missing file from one that merely failed to decode, so
        // each gets its own log line.
        FILE_HANDLE_VALUE file = OpenFileStream(request->FileName, 0, 1, 0);
        if (file == 0) {
            wchar_t fullPath[FULL_PATH_CHARS];
            LogFormat(L"画像ファイル %s がありません", FullPathOf(request->FileName, fullPath));
            return -1;
        }
        headSize = ReadFileStream(head, 1, sizeof(head), file);
        CloseFileStream(file);
    } else {
        // A negative size becomes 0, and a block under 8 bytes is read only as far as it goes:
        // with 3 bytes, only the signatures of 2 and 3 bytes can match.
        size_t available = request->FileImageSize > 0 ? size_t(request->FileImageSize) : 0;
        headSize = available < sizeof(head) ? available : sizeof(head);
        std::memcpy(head, request->FileImage, headSize);
    }
    if (HasPictureSignature(head, headSize)) {
        const wchar_t *name = request->FileName != nullptr ? request->FileName : L"";
        LogFormat(L"Image File Load Error : %s \n", name);
        return -1;
    }
    if (SetupMovieGraph(request, request->Graph, asyncThread) != 0) return -1;
    // Gives the graph defined contents until the first frame arrives.
    FillGraph(request->Graph, 0, 0, 0, 0, asyncThread);
    return 0;
}

// Shared by direct and queued loads. It neither creates nor deletes the handle; the caller does
// that according to the result.
int LoadGraphWorker(GRAPH_LOAD_REQUEST *request, int asyncThread) {
    REQUEST_IMAGES images;
    if (LoadRequestImages(request, &images) != 0) return LoadGraphAsMovie(request, asyncThread);
    int result = SetupGraphFromImages(&request->Params.CreateParams, request->Reuse,
                                      request->Graph, images.ColourUsed, images.AlphaUsed,
                                      request->Reserved, asyncThread);
    // Must stand before the release, which frees or turns back the images passed here.
    if (result == 0) KeepRestoreSource(request, request->Graph, images, -1, asyncThread);
    ReleaseRequestImages(request, &images);
    return result;
}

// ---------------------------------------------------------------- queued jobs

// The parts of a request that travel with its job, in their packing order.
struct PACKED_REQUEST {
    GRAPH_LOAD_REQUEST Request;
    IMAGE_BUFFER Image;
    IMAGE_BUFFER AlphaImage;
};

// With a null base it is run just to get the size; the second run, on the job's block, writes.
// Both runs need the same arguments, or the block would not fit. UnpackRequest has to read the
// parts in this same order.
int PackRequest(uint8_t *base, const GRAPH_LOAD_REQUEST *request, const wchar_t *fileName,
                int packHandles) {
    int offset = 0;
    // The struct goes in with its raw pointers. For the name, the handles and the image headers
    // they only tell the unpacking side what follows, but file blocks and pixels are not copied,
    // so the caller must keep them until the job is done.
    PackAsyncLoadStruct(base, &offset, request, (int)sizeof(*request));
    if (packHandles)
        for (int i = 0; i < request->Count; ++i) PackAsyncLoadInt(base, &offset, request->Graphs[i]);
    // The name may differ from the one in the request, but both must be null or both set, since
    // unpacking tests the request's.
    if (fileName != nullptr) PackAsyncLoadString(base, &offset, fileName);
    if (request->Image != nullptr)
        PackAsyncLoadStruct(base, &offset, request->Image, (int)sizeof(IMAGE_BUFFER));
    if (request->AlphaImage != nullptr)
        PackAsyncLoadStruct(base, &offset, request->AlphaImage, (int)sizeof(IMAGE_BUFFER));
    return offset;
}

// Unpacks into aligned copies; the handle array (divided loads) is written to handles.
void UnpackRequest(ASYNC_LOAD_JOB *job, PACKED_REQUEST *out, int **handles) {
    const uint8_t *base = GetAsyncLoadJobParams(job);
    int offset = 0;
    std::memcpy(&out->Request, UnpackAsyncLoadStruct(base, &offset), sizeof(out->Request));
    GRAPH_LOAD_REQUEST &r = out->Request;
    if (handles != nullptr) {
        *handles = static_cast<int *>(AllocTracked(r.Count * (int)sizeof(int), RV_HERE));
        for (int i = 0; i < r.Count; ++i) {
            // Read even when the array could not be allocated, because the name and images behind
            // it are found by the running offset.
            int handle = UnpackAsyncLoadInt(base, &offset);
            if (*handles != nullptr) (*handles)[i] = handle;
        }
        r.Graphs = *handles;
    }
    if (r.FileName != nullptr) r.FileName = UnpackAsyncLoadString(base, &offset);
    if (r.Image != nullptr) {
        std::memcpy(&out->Image, UnpackAsyncLoadStruct(base, &offset), sizeof(IMAGE_BUFFER));
        r.Image = &out->Image;
    }
    if (r.AlphaImage != nullptr) {
        std::memcpy(&out->AlphaImage, UnpackAsyncLoadStruct(base, &offset), sizeof(IMAGE_BUFFER));
        r.AlphaImage = &out->AlphaImage;
    }
}

// Measures, allocates and packs. The job is not queued yet, so a caller that fails before queuing
// still owns it.
ASYNC_LOAD_JOB *MakeLoadJob(const GRAPH_LOAD_REQUEST *request, const wchar_t *fileName,
                            int packHandles, void (*process)(ASYNC_LOAD_JOB *)) {
    ASYNC_LOAD_JOB *job = AllocAsyncLoadJob(PackRequest(nullptr, request, fileName, packHandles));
    if (job == nullptr) return nullptr;
    PackRequest(GetAsyncLoadJobParams(job), request, fileName, packHandles);
    job->Process = process;
    return job;
}

void LoadGraphASyncCallback(ASYNC_LOAD_JOB *job) {
    PACKED_REQUEST packed;
    UnpackRequest(job, &packed, nullptr);
    GRAPH_LOAD_REQUEST &request = packed.Request;
    int result = LoadGraphWorker(&request, 1);
    // A new graph is dropped with its failed load, as its number was already given out; a reused
    // one keeps its handle and only stops loading.
    if (result != 0 && !request.Reuse) EndFailedHandleAsyncLoad(request.Graph);
    else EndHandleAsyncLoad(request.Graph);
}

// The handle is marked as loading before the job is queued, so that a worker that finishes
// first cannot end the load before it began; deletion then waits for the job.
int QueueGraphLoad(GRAPH_LOAD_REQUEST *request) {
    wchar_t fullPath[FULL_PATH_CHARS];
    // The full path travels with the job, so that the worker does not depend on the current
    // directory at the time it runs.
    const wchar_t *fileName =
        request->FileName != nullptr ? FullPathOf(request->FileName, fullPath) : nullptr;
    ASYNC_LOAD_JOB *job = MakeLoadJob(request, fileName, 0, LoadGraphASyncCallback);
    if (job == nullptr) return -1;
    return QueueHandleLoadJob(job, request->Graph);
}

// Returns the new handle, or 0 for a reused one, and -1 on failure. For a queued load, success
// only means that the job was accepted; the picture may still fail later in the callback.
int StartGraphLoad(GRAPH_LOAD_REQUEST *request, int queue, int asyncThread) {
    if (!asyncThread) WaitWhileInactiveIfNeeded();
    if (request->Reuse) {
        // A graph that is still loading must not be given a second load.
        if (IsHandleLoading(request->Graph) != 0) return -1;
        if (asyncThread) BeginHandleAsyncLoad(request->Graph, -1);
    } else {
        request->Graph = CreateHandle(HANDLE_KIND_GRAPH, asyncThread, -1);
        if (request->Graph == -1) return -1;
    }
    int result;
    // A call already on a load thread runs the worker directly and does not queue another job.
    if (queue && !asyncThread) {
        result = QueueGraphLoad(request);
    } else {
        result = LoadGraphWorker(request, asyncThread);
        if (asyncThread) EndHandleAsyncLoad(request->Graph);
    }
    if (result == 0) return request->Reuse ? 0 : request->Graph;
    // Only a handle made above is deleted on failure; a reused one belongs to the caller.
    if (!request->Reuse) {
        DeleteHandle(request->Graph);
        request->Graph = -1;
    }
    return -1;
}

// One decoded picture serves the whole set. BaseGraph is the graph the cells are cut from, and is
// -1 for a reused set.
int LoadDividedGraphWorker(GRAPH_LOAD_REQUEST *request, int asyncThread) {
    REQUEST_IMAGES images;
    if (LoadRequestImages(request, &images) != 0) {
        if (request->FileName != nullptr) {
            wchar_t fullPath[FULL_PATH_CHARS];
            LogFormat(L"画像ファイル %s のロードに失敗しました",
                      FullPathOf(request->FileName, fullPath));
        }
        return -1;
    }
    int result = CreateDivGraphFromGraphImage(
        &request->Params.CreateParams, request->Reuse, request->BaseGraph, images.ColourUsed,
        images.AlphaUsed, request->Count, request->XCount, request->YCount, request->UseFloat,
        request->CellWidth, request->CellWidthF, request->CellHeight, request->CellHeightF,
        request->Graphs, request->Reserved, request->Mirror, asyncThread);
    if (result == 0) {
        // The first cell takes the source itself and the others name it as the one to share from,
        // so it has to come first. Count is at least 1 here, as CheckDividedLayout ran before.
        KeepRestoreSource(request, request->Graphs[0], images, -1, asyncThread);
        for (int i = 1; i < request->Count; ++i)
            KeepRestoreSource(request, request->Graphs[i], images, request->Graphs[0],
                              asyncThread);
    }
    ReleaseRequestImages(request, &images);
    return result;
}

// The cells must fit the grid: refused before any handle is made.
int CheckDividedLayout(const GRAPH_LOAD_REQUEST *r) {
    if (r->Count <= 0 || r->XCount <= 0 || r->YCount <= 0 || r->Graphs == nullptr) return -1;
    // Both limits keep the product within an int: 32767 * 32767 is 1073676289. The last row may be
    // incomplete: with 4 x 2 cells a count of 7 passes and 9 is refused.
    if (r->XCount > 0x7FFF || r->YCount > 0x7FFF || r->Count > r->XCount * r->YCount) return -1;
    // The whole-number sizes must be positive even when UseFloat is set.
    if (r->CellWidth <= 0 || r->CellHeight <= 0) return -1;
    if (r->Count > GRAPH_MAX_COUNT) return -1;
    return 0;
}

// Deletes the first made cells and the base graph, and puts -1 in their place so that the caller's
// array holds no dead handles.
void DeleteDividedHandles(GRAPH_LOAD_REQUEST *r, int made) {
    for (int i = 0; i < made; ++i) {
        DeleteHandle(r->Graphs[i]);
        r->Graphs[i] = -1;
    }
    if (r->BaseGraph != -1) DeleteHandle(r->BaseGraph);
    r->BaseGraph = -1;
}

// Only ends the loading marks and deletes nothing; the caller still decides about the handles.
void EndDividedLoad(const GRAPH_LOAD_REQUEST *r) {
    if (r->BaseGraph != -1) EndHandleAsyncLoad(r->BaseGraph);
    for (int i = 0; i < r->Count; ++i) EndHandleAsyncLoad(r->Graphs[i]);
}

// A failed load's new handle goes with the load; a reused one stays.
void EndLoadOf(int graph, int reuse) {
    if (reuse) EndHandleAsyncLoad(graph);
    else EndFailedHandleAsyncLoad(graph);
}

// Without memory for the handle array the load fails: its handles are read from the job.
void FailDividedJob(ASYNC_LOAD_JOB *job, const GRAPH_LOAD_REQUEST &request) {
    const uint8_t *base = GetAsyncLoadJobParams(job);
    int offset = 0;
    // Steps over the request to reach the handles, which were packed right behind it.
    UnpackAsyncLoadStruct(base, &offset);
    EndLoadOf(request.BaseGraph, request.Reuse);
    for (int i = 0; i < request.Count; ++i) EndLoadOf(UnpackAsyncLoadInt(base, &offset), request.Reuse);
}

void LoadDividedGraphASyncCallback(ASYNC_LOAD_JOB *job) {
    PACKED_REQUEST packed;
    int *handles = nullptr;
    UnpackRequest(job, &packed, &handles);
    GRAPH_LOAD_REQUEST &request = packed.Request;
    if (handles == nullptr) {
        FailDividedJob(job, request);
        return;
    }
    // The 1 marks this as the load thread.
    int result = LoadDividedGraphWorker(&request, 1);
    // The base graph goes before any cell answers: a waiter that sees its cells loaded
    // must find the shared source held by the cells alone, and a failed cell never
    // shows as loaded before it is deleted.
    if (request.BaseGraph != -1) EndLoadOf(request.BaseGraph, request.Reuse);
    // A new set with result 0 passes 1 and its cells stay; with -1 it passes 0 and they are
    // dropped. Reused cells stay in both cases.
    for (int i = 0; i < request.Count; ++i) EndLoadOf(handles[i], request.Reuse || result == 0);
    FreeTracked(handles);
}

// All or nothing: a failure part way deletes what was made. It relies on BaseGraph being -1 on
// entry, since DeleteDividedHandles would otherwise delete it too.
int CreateDividedHandles(GRAPH_LOAD_REQUEST *request, int asyncThread) {
    for (int i = 0; i < request->Count; ++i) request->Graphs[i] = -1;
    for (int i = 0; i < request->Count; ++i) {
        request->Graphs[i] = CreateHandle(HANDLE_KIND_GRAPH, asyncThread, -1);
        if (request->Graphs[i] == -1) {
            // Entry i is the one that failed, so only the i cells before it exist.
            DeleteDividedHandles(request, i);
            return -1;
        }
    }
    request->BaseGraph = CreateHandle(HANDLE_KIND_GRAPH, asyncThread, -1);
    if (request->BaseGraph == -1) {
        DeleteDividedHandles(request, request->Count);
        return -1;
    }
    return 0;
}

// Every handle of the set is marked before the job is queued (see QueueGraphLoad).
int QueueDividedGraphLoad(GRAPH_LOAD_REQUEST *request) {
    ASYNC_LOAD_JOB *job =
        MakeLoadJob(request, request->FileName, 1, LoadDividedGraphASyncCallback);
    // Nothing is marked yet at this point, so there is nothing to end.
    if (job == nullptr) return -1;
    if (request->BaseGraph != -1) BeginHandleAsyncLoad(request->BaseGraph, -1);
    for (int i = 0; i < request->Count; ++i) BeginHandleAsyncLoad(request->Graphs[i], -1);
    if (QueueAsyncLoadJob(job) != 0) {
        // No callback will run for this job, so the marks are ended and the job freed here.
        // Deleting the handles is left to StartDividedGraphLoad.
        EndDividedLoad(request);
        FreeTracked(job);
        return -1;
    }
    return 0;
}

// Returns 0 or -1; the handles come back in the caller's array. A queued set can still fail later
// in its callback.
int StartDividedGraphLoad(GRAPH_LOAD_REQUEST *request, int queue, int asyncThread) {
    if (!asyncThread) WaitWhileInactiveIfNeeded();
    if (CheckDividedLayout(request) != 0) return -1;
    request->BaseGraph = -1;
    if (request->Reuse) {
        // The whole set is checked before any cell is marked, so a refusal leaves no marks behind.
        for (int i = 0; i < request->Count; ++i)
            if (IsHandleLoading(request->Graphs[i]) != 0) return -1;
        if (asyncThread)
            for (int i = 0; i < request->Count; ++i) BeginHandleAsyncLoad(request->Graphs[i], -1);
    } else if (CreateDividedHandles(request, asyncThread) != 0) {
        return -1;
    }
    if (queue && !asyncThread) {
        if (QueueDividedGraphLoad(request) == 0) return 0;
        if (!request->Reuse) DeleteDividedHandles(request, request->Count);
        return -1;
    }
    int result = LoadDividedGraphWorker(request, asyncThread);
    // Comes before the handles are deleted below, so that none is still marked as loading then.
    if (asyncThread) EndDividedLoad(request);
    if (request->Reuse) return result;
    if (result != 0) {
        DeleteDividedHandles(request, request->Count);
        return -1;
    }
    // The base graph is needed only for the cutting; afterwards the cells hold the shared source
    // themselves.
    DeleteHandle(request->BaseGraph);
    request->BaseGraph = -1;
    return 0;
}

void FillDividedRequest(GRAPH_LOAD_REQUEST *r, int count, int xCount, int yCount, int useFloat,
                        int cellWidth, float cellWidthF, int cellHeight, float cellHeightF,
                        int *graphs, int reserved, int mirror) {
    r->Count = count;
    r->XCount = xCount;
    r->YCount = yCount;
    r->UseFloat = useFloat;
    r->CellWidth = cellWidth;
    r->CellWidthF = cellWidthF;
    r->CellHeight = cellHeight;
    r->CellHeightF = cellHeightF;
    // The caller's array, not a copy: new handles are written straight into it. A queued job
    // carries its own copy of the numbers, so the array need not outlive the call.
    r->Graphs = graphs;
    r->Reserved = reserved;
    r->Mirror = mirror;
}

// The built-in 8 x 8 white picture: a run-length TGA with its version 2.0 footer.
const uint8_t PlaceholderTga[84] = {
    0, 0, 10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 8, 0, 8, 0, 32, 8,
    0x87, 0xFF, 0xFF, 0xFF, 0xFF, 0x87, 0xFF, 0xFF, 0xFF, 0xFF,
    0x87, 0xFF, 0xFF, 0xFF, 0xFF, 0x87, 0xFF, 0xFF, 0xFF, 0xFF,
    0x87, 0xFF, 0xFF, 0xFF, 0xFF, 0x87, 0xFF, 0xFF, 0xFF, 0xFF,
    0x87, 0xFF, 0xFF, 0xFF, 0xFF, 0x87, 0xFF, 0xFF, 0xFF, 0xFF,
    0, 0, 0, 0, 0, 0, 0, 0,
    'T', 'R', 'U', 'E', 'V', 'I', 'S', 'I', 'O', 'N', '-', 'X', 'F', 'I', 'L', 'E', '.', 0};

// Made at the first request and kept. -1 means that there is none yet.
int PlaceholderGraph = -1;

}  // namespace

void InitGraphLoadParams(GRAPH_LOAD_PARAMS *out) {
    std::memset(out, 0, sizeof(*out));
    InitImageLoadParams(&out->ImageParams, 0);
    InitMovieOpenParams(&out->MovieParams);
    InitGraphCreateParams(&out->CreateParams);
    // Takes these four settings as they are now, so a change made after the call does not reach a
    // load that is already queued.
    out->TransColorOff = CurrentDrawState.LoadTransColorOff;
    out->TransColorToAlpha = CurrentDrawState.LoadTransColorToAlpha;
    out->TopLeftTransColor = CurrentDrawState.LoadTopLeftTransColor;
    out->NoRestoreSource = CurrentDrawState.LoadNoRestoreSource;
}

// With asynchronous loading on, the handle returned may still be loading.
int LoadGraphFileWide(const wchar_t *path, int reserved, int mirror, int movieHint) {
    if (!CurrentDrawState.GraphicsInitialised || path == nullptr) return -1;
    GRAPH_LOAD_REQUEST request;
    InitLoadRequest(&request);
    request.FileName = path;
    request.Reserved = reserved;
    request.Mirror = mirror;
    request.MovieHint = movieHint;
    return StartGraphLoad(&request, IsAsyncLoadEnabled(), 0);
}

int LoadDividedGraphFileRequest(const GRAPH_LOAD_PARAMS *params, int reuse, const wchar_t *path,
                                int count, int xCount, int yCount, int useFloat, int cellWidth,
                                float cellWidthF, int cellHeight, float cellHeightF, int *graphs,
                                int reserved, int mirror, int queue, int asyncThread) {
    if (!CurrentDrawState.GraphicsInitialised || params == nullptr || path == nullptr) return -1;
    GRAPH_LOAD_REQUEST request;
    InitLoadRequest(&request);
    // Replaces the defaults from InitLoadRequest as a whole, so params must have been fully
    // initialised.
    request.Params = *params;
    request.Reuse = reuse;
    request.FileName = path;
    FillDividedRequest(&request, count, xCount, yCount, useFloat, cellWidth, cellWidthF,
                       cellHeight, cellHeightF, graphs, reserved, mirror);
    return StartDividedGraphLoad(&request, queue, asyncThread);
}

int LoadDividedGraphRequest(const GRAPH_LOAD_PARAMS *params, int reuse, const void *fileImage,
                            int size, int count, int xCount, int yCount, int useFloat,
                            int cellWidth, float cellWidthF, int cellHeight, float cellHeightF,
                            int *graphs, int reserved, int mirror, const void *alphaFileImage,
                            int alphaSize, int queue, int asyncThread) {
    if (!CurrentDrawState.GraphicsInitialised || params == nullptr || fileImage == nullptr ||
        size <= 0)
        return -1;
    GRAPH_LOAD_REQUEST request;
    InitLoadRequest(&request);
    request.Params = *params;
    request.Reuse = reuse;
    request.FileImage = fileImage;
    request.FileImageSize = size;
    request.AlphaFileImage = alphaFileImage;
    // A size without a block would mean nothing, so it is dropped.
    request.AlphaFileImageSize = alphaFileImage != nullptr ? alphaSize : 0;
    FillDividedRequest(&request, count, xCount, yCount, useFloat, cellWidth, cellWidthF,
                       cellHeight, cellHeightF, graphs, reserved, mirror);
    return StartDividedGraphLoad(&request, queue, asyncThread);
}

int LoadDividedGraphFileWide(const wchar_t *path, int count, int xCount, int yCount, int useFloat,
                             int cellWidth, float cellWidthF, int cellHeight, float cellHeightF,
                             int *graphs, int reserved, int mirror) {
    GRAPH_LOAD_PARAMS params;
    InitGraphLoadParams(&params);
    return LoadDividedGraphFileRequest(&params, 0, path, count, xCount, yCount, useFloat,
                                       cellWidth, cellWidthF, cellHeight, cellHeightF, graphs,
                                       reserved, mirror, IsAsyncLoadEnabled(), 0);
}

// With mirror set, an uncompressed image of the caller's is flipped in place during the load, so
// it must be writable and not in use elsewhere. In a queued load its pixels must stay until the
// job ends.
int CreateGraphFromImagesWithSettings(const GRAPH_LOAD_PARAMS *params, int reuse, int graph,
                                      IMAGE_BUFFER *image, IMAGE_BUFFER *alpha, int reserved,
                                      int mirror, int queue, int asyncThread) {
    if (!CurrentDrawState.GraphicsInitialised || params == nullptr || image == nullptr) return -1;
    GRAPH_LOAD_REQUEST request;
    InitLoadRequest(&request);
    request.Params = *params;
    request.Reuse = reuse;
    // The handle passed in counts only for a reload; otherwise a new one is made and returned.
    request.Graph = reuse ? graph : -1;
    request.Image = image;
    request.AlphaImage = alpha;
    request.Reserved = reserved;
    request.Mirror = mirror;
    return StartGraphLoad(&request, queue, asyncThread);
}

// Takes no thread flag and starts as an ordinary thread, so it may wait while the program is
// inactive.
int LoadGraphFromMemoryWithSettings(const GRAPH_LOAD_PARAMS *params, int reuse, int graph,
                                    const void *fileImage, int size, const void *alphaFileImage,
                                    int alphaSize, int reserved, int mirror, int queue) {
    if (!CurrentDrawState.GraphicsInitialised || params == nullptr || fileImage == nullptr ||
        size <= 0)
        return -1;
    GRAPH_LOAD_REQUEST request;
    InitLoadRequest(&request);
    request.Params = *params;
    request.Reuse = reuse;
    request.Graph = reuse ? graph : -1;
    request.FileImage = fileImage;
    request.FileImageSize = size;
    request.AlphaFileImage = alphaFileImage;
    request.AlphaFileImageSize = alphaFileImage != nullptr ? alphaSize : 0;
    request.Reserved = reserved;
    request.Mirror = mirror;
    return StartGraphLoad(&request, queue, 0);
}

int LoadDividedGraphFromMemory(const void *fileImage, int size, int allNum, int xNum, int yNum,
                               int cellWidth, int cellHeight, int *handles, int reserved,
                               int mirror, const void *alphaFileImage, int alphaSize) {
    GRAPH_LOAD_PARAMS params;
    InitGraphLoadParams(&params);
    // UseFloat is 0 here, and the float sizes just repeat the whole-number ones.
    return LoadDividedGraphRequest(&params, 0, fileImage, size, allNum, xNum, yNum, 0, cellWidth,
                                   (float)cellWidth, cellHeight, (float)cellHeight, handles,
                                   reserved, mirror, alphaFileImage, alphaSize,
                                   IsAsyncLoadEnabled(), 0);
}

int GetPlaceholderGraph() {
    if (PlaceholderGraph > 0) return PlaceholderGraph;
    GRAPH_LOAD_PARAMS params;
    InitGraphLoadParams(&params);
    InitGraphCreateParamsFixed(&params.CreateParams, 16, 1, 0);
    params.CreateParams.TransColor = 0xFF00FF;
    // Never queued, whatever the asynchronous setting, so the graph is complete when it is
    // returned. The table is static, so its address stays valid for a later restore.
    PlaceholderGraph = LoadGraphFromMemoryWithSettings(&params, 0, -1, PlaceholderTga,
                                                       (int)sizeof(PlaceholderTga), nullptr, 0, 1,
                                                       0, 0);
    if (PlaceholderGraph == -1) return -1;
    // The variable's address is handed over, so it has to be one that outlives the graph.
    WatchHandleDeletion(PlaceholderGraph, &PlaceholderGraph);
    SetGraphDiscardOnRestore(PlaceholderGraph, 1);
    return PlaceholderGraph;
}

int LoadGraphFileConverted(const char *path, int reserved, int mirror, int movieHint) {
    WIDE_PATH wide;
    if (ConvertPath(path, &wide) != 0) return -1;
    // The wide text ends with this call; a queued load has packed its own copy by then.
    return LoadGraphFileWide(wide.Text, reserved, mirror, movieHint);
}

int LoadDividedGraphFileConverted(const char *path, int count, int xCount, int yCount,
                                  int cellWidth, int cellHeight, int *graphs, int reserved,
                                  int mirror) {
    WIDE_PATH wide;
    if (ConvertPath(path, &wide) != 0) return -1;
    return LoadDividedGraphFileWide(wide.Text, count, xCount, yCount, 0, cellWidth,
                                    (float)cellWidth, cellHeight, (float)cellHeight, graphs,
                                    reserved, mirror);
}

// The flag is inverted on its way down: 0 is passed as reserved 1, and any other value as 0.
int LoadGraphFile(const char *path, int flag) {
    return LoadGraphFileConverted(path, !flag, 0, 0);
}

// Inverts the flag as LoadGraphFile does, and returns 0 or -1 and not a handle.
int LoadGraphFileDivided(const char *path, int count, int xCount, int yCount, int cellWidth,
                         int cellHeight, int *graphsOut, int flag) {
    return LoadDividedGraphFileConverted(path, count, xCount, yCount, cellWidth, cellHeight,
                                         graphsOut, !flag, 0);
}

}  // namespace Ruvio
