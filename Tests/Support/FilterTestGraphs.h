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

}  // namespace RuvioTest
