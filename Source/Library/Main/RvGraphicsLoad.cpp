// Graph loading from picture files: single graphs and divided sets.
#include "RvGraphics.h"

#include "RvChar.h"
#include "RvLog.h"
#include "RvMemory.h"
#include "RvSystemWin.h"

#include <cstring>
#include <cwchar>

namespace Ruvio {

namespace {

const int PATH_STACK_CHARS = 512;

// A narrow path in the engine's wide encoding; short paths use the caller's stack buffer.
struct WIDE_PATH {
    wchar_t Stack[PATH_STACK_CHARS];
    wchar_t *Heap = nullptr;
    const wchar_t *Text = nullptr;
    ~WIDE_PATH() { FreeTracked(Heap); }
};

int ConvertPath(const char *path, WIDE_PATH *out) {
    if (path == nullptr) return 0;
    size_t length = std::strlen(path);
    if (length > 0x3FFFFFF) return -1;
    wchar_t *buffer = out->Stack;
    int chars = (int)length + 16;
    if (chars > PATH_STACK_CHARS) {
        out->Heap = static_cast<wchar_t *>(AllocTracked((int)length * 2 + 32, RV_HERE));
        if (out->Heap == nullptr) return -1;
        buffer = out->Heap;
    }
    ConvertStringEncoding(path, NarrowEncoding, buffer, chars * sizeof(wchar_t), WideEncoding);
    out->Text = buffer;
    return 0;
}

void InitLoadRequest(GRAPH_LOAD_REQUEST *request) {
    std::memset(request, 0, sizeof(*request));
    InitGraphLoadParams(&request->Params);
    request->Graph = -1;
    request->BaseGraph = -1;
}

struct REQUEST_IMAGES {
    IMAGE_BUFFER Colour;
    IMAGE_BUFFER Alpha;
    IMAGE_BUFFER *ColourUsed;
    IMAGE_BUFFER *AlphaUsed;
    int Owned;
};

// Decodes the request's picture (with its "_a" alpha picture); -1 when there is none.
int LoadRequestImages(const GRAPH_LOAD_REQUEST *request, REQUEST_IMAGES *out) {
    std::memset(out, 0, sizeof(*out));
    if (request->FileName != nullptr || request->FileImage != nullptr) {
        int fromMemory = request->FileName == nullptr;
        IMAGE_BUFFER *alphaOut = request->Params.CreateParams.NoAlphaFile ? nullptr : &out->Alpha;
        int result = LoadImageBufferWithAlpha(
            &request->Params.ImageParams, request->FileName, request->FileImage,
            request->FileImageSize, fromMemory, request->AlphaFileImage,
            request->AlphaFileImageSize, request->AlphaFileImage != nullptr, &out->Colour,
            alphaOut, 0);
        if (result < 0) return -1;
        out->Owned = 1;
        out->ColourUsed = &out->Colour;
        out->AlphaUsed = result == 0 && alphaOut != nullptr ? &out->Alpha : nullptr;
    } else if (request->Image != nullptr) {
        out->ColourUsed = request->Image;
        out->AlphaUsed = request->AlphaImage;
    } else {
        return -1;
    }
    if (request->Mirror) {
        FlipImageBufferHorizontally(out->ColourUsed);
        if (out->AlphaUsed) FlipImageBufferHorizontally(out->AlphaUsed);
    }
    return 0;
}

void ReleaseRequestImages(const GRAPH_LOAD_REQUEST *request, REQUEST_IMAGES *images) {
    if (images->Owned) {
        ReleaseImageBuffer(&images->Colour);
        ReleaseImageBuffer(&images->Alpha);
    } else if (request->Mirror && images->ColourUsed != nullptr) {
        FlipImageBufferHorizontally(images->ColourUsed);
        if (images->AlphaUsed) FlipImageBufferHorizontally(images->AlphaUsed);
    }
}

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

void LogMissingPicture(const wchar_t *format, const wchar_t *fileName) {
    if (fileName != nullptr) LogFormat(format, fileName);
}

int LoadGraphWorker(GRAPH_LOAD_REQUEST *request, int asyncThread) {
    REQUEST_IMAGES images;
    if (LoadRequestImages(request, &images) != 0) {
        LogMissingPicture(L"画像ファイル %s がありません", request->FileName);
        return -1;
    }
    int result = SetupGraphFromImages(&request->Params.CreateParams, request->Reuse,
                                      request->Graph, images.ColourUsed, images.AlphaUsed,
                                      request->Reserved, asyncThread);
    if (result == 0) KeepRestoreSource(request, request->Graph, images, -1, asyncThread);
    ReleaseRequestImages(request, &images);
    return result;
}

int StartGraphLoad(GRAPH_LOAD_REQUEST *request, int asyncThread) {
    if (!asyncThread) WaitWhileInactiveIfNeeded();
    if (request->Reuse) {
        if (IsHandleLoading(request->Graph) != 0) return -1;
    } else {
        request->Graph = CreateHandle(HANDLE_KIND_GRAPH, asyncThread, -1);
        if (request->Graph == -1) return -1;
    }
    if (LoadGraphWorker(request, asyncThread) == 0) {
        if (asyncThread) EndHandleAsyncLoad(request->Graph);
        return request->Reuse ? 0 : request->Graph;
    }
    if (asyncThread) EndHandleAsyncLoad(request->Graph);
    if (!request->Reuse) {
        DeleteHandle(request->Graph);
        request->Graph = -1;
    }
    return -1;
}

int LoadDividedGraphWorker(GRAPH_LOAD_REQUEST *request, int asyncThread) {
    REQUEST_IMAGES images;
    if (LoadRequestImages(request, &images) != 0) {
        LogMissingPicture(L"画像ファイル %s のロードに失敗しました", request->FileName);
        return -1;
    }
    int result = CreateDivGraphFromGraphImage(
        &request->Params.CreateParams, request->Reuse, request->BaseGraph, images.ColourUsed,
        images.AlphaUsed, request->Count, request->XCount, request->YCount, request->UseFloat,
        request->CellWidth, request->CellWidthF, request->CellHeight, request->CellHeightF,
        request->Graphs, request->Reserved, request->Mirror, asyncThread);
    if (result == 0) {
        KeepRestoreSource(request, request->Graphs[0], images, -1, asyncThread);
        for (int i = 1; i < request->Count; ++i)
            KeepRestoreSource(request, request->Graphs[i], images, request->Graphs[0],
                              asyncThread);
    }
    ReleaseRequestImages(request, &images);
    return result;
}

// The cells must fit the grid and the grid the picture's cells: refused before any handle.
int CheckDividedLayout(const GRAPH_LOAD_REQUEST *r) {
    if (r->Count <= 0 || r->XCount <= 0 || r->YCount <= 0 || r->Graphs == nullptr) return -1;
    if (r->XCount > 0x7FFF || r->YCount > 0x7FFF || r->Count > r->XCount * r->YCount) return -1;
    if (r->CellWidth <= 0 || r->CellHeight <= 0) return -1;
    if (r->Count > GRAPH_MAX_COUNT) return -1;
    return 0;
}

void DeleteDividedHandles(GRAPH_LOAD_REQUEST *r, int made) {
    for (int i = 0; i < made; ++i) {
        DeleteHandle(r->Graphs[i]);
        r->Graphs[i] = -1;
    }
    if (r->BaseGraph != -1) DeleteHandle(r->BaseGraph);
    r->BaseGraph = -1;
}

int StartDividedGraphLoad(GRAPH_LOAD_REQUEST *request, int asyncThread) {
    WaitWhileInactiveIfNeeded();
    if (CheckDividedLayout(request) != 0) return -1;
    request->BaseGraph = -1;
    if (request->Reuse) return -1;  // only the restore writes into existing divided graphs
    for (int i = 0; i < request->Count; ++i) request->Graphs[i] = -1;
    for (int i = 0; i < request->Count; ++i) {
        request->Graphs[i] = CreateHandle(HANDLE_KIND_GRAPH, asyncThread, -1);
        if (request->Graphs[i] == -1) {
            DeleteDividedHandles(request, i);
            return -1;
        }
    }
    request->BaseGraph = CreateHandle(HANDLE_KIND_GRAPH, asyncThread, -1);
    if (request->BaseGraph == -1 || LoadDividedGraphWorker(request, asyncThread) != 0) {
        DeleteDividedHandles(request, request->Count);
        return -1;
    }
    if (asyncThread)
        for (int i = 0; i < request->Count; ++i) EndHandleAsyncLoad(request->Graphs[i]);
    DeleteHandle(request->BaseGraph);
    request->BaseGraph = -1;
    return 0;
}

}  // namespace

void InitGraphLoadParams(GRAPH_LOAD_PARAMS *out) {
    std::memset(out, 0, sizeof(*out));
    InitImageLoadParams(&out->ImageParams, 0);
    InitGraphCreateParams(&out->CreateParams);
    out->TransColorOff = CurrentDrawState.LoadTransColorOff;
    out->TransColorToAlpha = CurrentDrawState.LoadTransColorToAlpha;
    out->TopLeftTransColor = CurrentDrawState.LoadTopLeftTransColor;
    out->NoRestoreSource = CurrentDrawState.LoadNoRestoreSource;
}

int LoadGraphFileWide(const wchar_t *path, int reserved, int mirror, int movieHint) {
    if (!CurrentDrawState.GraphicsInitialised || path == nullptr) return -1;
    GRAPH_LOAD_REQUEST request;
    InitLoadRequest(&request);
    request.FileName = path;
    request.Reserved = reserved;
    request.Mirror = mirror;
    request.MovieHint = movieHint;
    return StartGraphLoad(&request, 0);
}

int LoadDividedGraphFileWide(const wchar_t *path, int count, int xCount, int yCount, int useFloat,
                             int cellWidth, float cellWidthF, int cellHeight, float cellHeightF,
                             int *graphs, int reserved, int mirror) {
    if (!CurrentDrawState.GraphicsInitialised || path == nullptr) return -1;
    GRAPH_LOAD_REQUEST request;
    InitLoadRequest(&request);
    request.FileName = path;
    request.Count = count;
    request.XCount = xCount;
    request.YCount = yCount;
    request.UseFloat = useFloat;
    request.CellWidth = cellWidth;
    request.CellWidthF = cellWidthF;
    request.CellHeight = cellHeight;
    request.CellHeightF = cellHeightF;
    request.Graphs = graphs;
    request.Reserved = reserved;
    request.Mirror = mirror;
    return StartDividedGraphLoad(&request, 0);
}

int LoadGraphFileConverted(const char *path, int reserved, int mirror, int movieHint) {
    WIDE_PATH wide;
    if (ConvertPath(path, &wide) != 0) return -1;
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

int LoadGraphFile(const char *path, int flag) {
    return LoadGraphFileConverted(path, !flag, 0, 0);
}

int LoadGraphFileDivided(const char *path, int count, int xCount, int yCount, int cellWidth,
                         int cellHeight, int *graphsOut, int flag) {
    return LoadDividedGraphFileConverted(path, count, xCount, yCount, cellWidth, cellHeight,
                                         graphsOut, !flag, 0);
}

int LoadDividedGraphFromMemory(const void *fileImage, int size, int allNum, int xNum, int yNum,
                               int cellWidth, int cellHeight, int *handles, int reserved,
                               int mirror, const void *alphaFileImage, int alphaSize) {
    if (!CurrentDrawState.GraphicsInitialised || fileImage == nullptr || size <= 0) return -1;
    GRAPH_LOAD_REQUEST request;
    InitLoadRequest(&request);
    request.FileImage = fileImage;
    request.FileImageSize = size;
    request.AlphaFileImage = alphaFileImage;
    request.AlphaFileImageSize = alphaSize;
    request.Count = allNum;
    request.XCount = xNum;
    request.YCount = yNum;
    request.CellWidth = cellWidth;
    request.CellWidthF = (float)cellWidth;
    request.CellHeight = cellHeight;
    request.CellHeightF = (float)cellHeight;
    request.Graphs = handles;
    request.Reserved = reserved;
    request.Mirror = mirror;
    return StartDividedGraphLoad(&request, 0);
}

}  // namespace Ruvio
