// Movie frames into graphs: a graph made from a movie file shows the movie's current frame.
#include "RvGraphics.h"

#include "RvLog.h"
#include "RvMemImg.h"
#include "RvMovie.h"
#include "RvTheora.h"

#include <cstring>

namespace Ruvio {

namespace {

// A movie that carries its alpha beside the picture: the frame's left half is the colour image and
// its right half, in the same format and pitch, the alpha image.
void SplitAlphaMovieFrame(const IMAGE_BUFFER *frame, IMAGE_BUFFER *colour, IMAGE_BUFFER *alpha) {
    *colour = *frame;
    colour->Width = frame->Width / 2;
    *alpha = *colour;
    alpha->Pixels = static_cast<uint8_t *>(frame->Pixels) +
                    static_cast<size_t>(colour->Width) * frame->Format.BytesPerPixel;
}

// A frame already in the graph's pixel format goes in row by row, as much as the graph holds.
int CopyFrameRowsToMemImg(const IMAGE_BUFFER *frame, MEMIMG *dest) {
    int width = frame->Width < dest->Width ? frame->Width : dest->Width;
    int height = frame->Height < dest->Height ? frame->Height : dest->Height;
    size_t rowBytes = static_cast<size_t>(width) * frame->Format.BytesPerPixel;
    const uint8_t *source = static_cast<const uint8_t *>(frame->Pixels);
    MEMIMG_STORE *store = dest->Store;
    for (int row = 0; row < height; ++row)
        std::memcpy(dest->Pixels + static_cast<intptr_t>(row) * store->Pitch,
                    source + static_cast<intptr_t>(row) * frame->Pitch, rowBytes);
    store->RunTableValid = 0;
    store->PremultipliedValid = 0;
    return 0;
}

bool CanCopyFrameRows(const MOVIE_RECORD *movie, const IMAGE_BUFFER *frame, const MEMIMG *dest) {
    const COLOR_FORMAT *format = dest->Store->Format;
    return movie->FrameKind != MOVIE_FRAME_YV12 && !movie->AlphaMovie &&
           frame->Format.Kind == 0 && frame->Format.ColorBits == format->ColorBits &&
           frame->Format.BytesPerPixel == format->BytesPerPixel &&
           frame->Format.RedMask == format->RedMask && frame->Format.GreenMask == format->GreenMask &&
           frame->Format.BlueMask == format->BlueMask;
}

int FrameToSoftwareGraph(MOVIE_RECORD *movie, GRAPH_RECORD *graph) {
    if (movie->Theora) {
        int fresh = FetchTheoraFrame(movie->Decoder, 1, 0, 0, nullptr);
        if (!fresh && movie->FrameShown) return 0;
        movie->FrameShown = 1;
    }
    const IMAGE_BUFFER *frame = movie->CurrentFrameImage;
    MEMIMG *dest = &graph->SoftView;
    if (frame == nullptr || frame->Pixels == nullptr || !IsMemImgValid(dest)) return -1;
    if (CanCopyFrameRows(movie, frame, dest)) return CopyFrameRowsToMemImg(frame, dest);
    IMAGE_BUFFER colour = *frame, alpha = {};
    if (movie->AlphaMovie) SplitAlphaMovieFrame(frame, &colour, &alpha);
    int width = colour.Width < dest->Width ? colour.Width : dest->Width;
    int height = colour.Height < dest->Height ? colour.Height : dest->Height;
    return CopyImageToMemImg(&colour, movie->AlphaMovie ? &alpha : nullptr, dest, 0, 0, width,
                             height, 0, 0, 0);
}

// The Y and UV plane graphs through the YUV filter; an alpha movie's left half is the picture.
int PlanesToGraph(int yGraph, int uvGraph, int alphaMovie, int graphHandle) {
    if (yGraph == -1 || uvGraph == -1) return -1;
    if (!alphaMovie) return ApplyGraphFilterToGraph(yGraph, graphHandle, 13, uvGraph);
    int width = 0, height = 0;
    if (QueryGraphSize(yGraph, &width, &height) != 0) return -1;
    return ApplyGraphFilterRectToGraph(yGraph, graphHandle, 0, 0, width / 2, height, 0, 0, 15,
                                       uvGraph);
}

int FrameToHardwareGraph(MOVIE_RECORD *movie, int graphHandle, GRAPH_RECORD *graph) {
    if (movie->Theora && !movie->AlphaMovie && GetTheoraYuvSurface(movie->Decoder) != nullptr) {
        // The decoder's YUV surface: the device converts the frame as it copies it.
        int fresh = FetchTheoraFrame(movie->Decoder, 0, 0, 1, nullptr);
        if (!fresh && movie->FrameShown) return 0;
        if (HwCopyMovieFrameToGraph(movie, graph) == 0) {
            movie->FrameShown = 1;
            return 0;
        }
    }
    if (movie->Theora) {
        // With the filter shaders the frame goes to the device as planes; should that fail, the
        // RGB frame is taken, so no frame is lost.
        int planes = CurrentDrawState.ShadersAvailable == 1 && !movie->Decoder->NoPlanesOption;
        int fresh = FetchTheoraFrame(movie->Decoder, !planes, planes, 0, nullptr);
        if (!fresh && movie->FrameShown) return 0;
        if (planes && PlanesToGraph(GetTheoraYPlaneGraph(movie->Decoder),
                                    GetTheoraUVPlaneGraph(movie->Decoder), movie->AlphaMovie,
                                    graphHandle) == 0) {
            movie->FrameShown = 1;
            return 0;
        }
        if (planes) FetchTheoraFrame(movie->Decoder, 1, 0, 0, nullptr);
    } else if (!movie->NewFrame && movie->FrameShown) {
        return 0;
    } else if (movie->YPlaneGraph != -1) {
        movie->NewFrame = 0;
        movie->FrameShown = 1;
        return ApplyGraphFilterToGraph(movie->YPlaneGraph, graphHandle, 13, movie->UVPlaneGraph);
    }
    movie->NewFrame = 0;
    const IMAGE_BUFFER *frame = movie->CurrentFrameImage;
    if (frame == nullptr || frame->Pixels == nullptr) return -1;
    movie->FrameShown = 1;
    RECT rect = {graph->SourceX, graph->SourceY, graph->SourceX + graph->Width,
                 graph->SourceY + graph->Height};
    IMAGE_BUFFER colour = *frame, alpha = {};
    if (movie->AlphaMovie) SplitAlphaMovieFrame(frame, &colour, &alpha);
    return TransferImageToGraph(&rect, 0, 0, graphHandle, &colour,
                                movie->AlphaMovie ? &alpha : nullptr, 0, 0, 0, 0);
}

}  // namespace

// The frame callback of a movie graph: puts the movie's new frame into the graph.
int MovieFrameToGraph(MOVIE_RECORD *movie, int graph) {
    GRAPH_RECORD *record = GetGraphRecord(graph, 0);
    if (record == nullptr || record->Source == nullptr) return -1;
    if (!CurrentDrawState.Hardware) return FrameToSoftwareGraph(movie, record);
    return FrameToHardwareGraph(movie, graph, record);
}

}  // namespace Ruvio
