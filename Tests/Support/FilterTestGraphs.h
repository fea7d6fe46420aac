// Graphs for the image-filter comparisons: random pictures with every kind of alpha, graphs made
// from part of such a picture, and a graph's pixels read back.
#pragma once

#include <cstdint>
#include <vector>

namespace RuvioTest {

typedef std::vector<uint32_t> Pixels;

// count pixels with every kind of alpha, and some black, white and fully transparent ones.
Pixels RandomFilterPixels(uint32_t seed, int count);

// A graph of the top-left width x height pixels of a picture pictureWidth pixels wide; -1 on failure.
int MakeFilterGraph(const Pixels &picture, int pictureWidth, int width, int height, int drawable);

// The graph's pixels row after row; empty when it cannot be read.
Pixels ReadFilterGraph(int graph);

// A YUV run without a chroma graph and the destination it leaves.
struct YUV_GREY_RUN {
    const char *Name;
    int Type, Left, Top, Right, Bottom, DestX, DestY;
    int Result;  // -1: the run is refused and the destination keeps its pixels
};

// The destination after a run over a width x height luma picture (luma in the blue byte): the
// YUV formula at neutral chroma (U = V = 128) for the rectangle, written at the destination
// point; alpha 255, or for the alpha type that formula on the luma half the width to the right.
Pixels YuvGreyReference(const Pixels &luma, const Pixels &dest, int width, const YUV_GREY_RUN &run);

// Runs every YUV run without a chroma graph over width x height graphs on the current path and
// checks each destination against YuvGreyReference within 1; off the device (onDevice 0) every
// run must be refused. Each run goes to a plain and to a drawable destination, whose source is
// drawable too when drawableSource is set. pathName names the path in the failure messages.
void ExpectYuvGreyRuns(int width, int height, int onDevice, const char *pathName, int drawableSource);

// The largest difference of one channel between two pictures of the same size; 256 when the
// sizes differ.
int WorstChannelDifference(const Pixels &a, const Pixels &b);

}  // namespace RuvioTest
