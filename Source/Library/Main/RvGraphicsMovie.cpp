// Movie frames into graphs: a graph made from a movie file shows the movie's current frame.
#include "RvGraphics.h"

#include "RvLog.h"
#include "RvMemImg.h"
#include "RvMovie.h"
#include "RvTheora.h"

namespace Ruvio {

namespace {

int FrameToSoftwareGraph(MOVIE_RECORD *movie, GRAPH_RECORD *graph) {
    if (movie->Theora) {
        int fresh = FetchTheoraFrame(movie->Decoder, 1, 0, 0, nullptr);
        if (!fresh && movie->FrameShown) return 0;
        movie->FrameShown = 1;
    }
    const IMAGE_BUFFER *frame = movie->CurrentFrameImage;
    if (frame == nullptr || frame->Pixels == nullptr) return -1;
    int width = frame->Width < graph->Width ? frame->Width : graph->Width;
    int height = frame->Height < graph->Height ? frame->Height : graph->Height;
    return CopyImageToMemImg(frame, nullptr, &graph->SoftView, 0, 0, width, height, 0, 0, 0);
}

int FrameToHardwareGraph(MOVIE_RECORD *movie, int graphHandle, GRAPH_RECORD *graph) {
    if (movie->Theora) {
        int fresh = FetchTheoraFrame(movie->Decoder, 1, 0, 0, nullptr);
        if (!fresh && movie->FrameShown) return 0;
    } else if (!movie->NewFrame && movie->FrameShown) {
        return 0;
    }
    movie->NewFrame = 0;
    const IMAGE_BUFFER *frame = movie->CurrentFrameImage;
    if (frame == nullptr || frame->Pixels == nullptr) return -1;
    movie->FrameShown = 1;
    RECT rect = {graph->SourceX, graph->SourceY, graph->SourceX + graph->Width,
                 graph->SourceY + graph->Height};
    IMAGE_BUFFER colour = *frame;
    return TransferImageToGraph(&rect, 0, 0, graphHandle, &colour, nullptr, 0, 0, 0, 0);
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
