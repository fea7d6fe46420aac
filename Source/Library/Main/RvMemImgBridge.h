// The bridge from the 2D draw calls to the software rasterizer.
#pragma once

#include "RvCommon.h"

namespace Ruvio {

struct GRAPH_RECORD;

int SoftDrawGraphAt(int x, int y, GRAPH_RECORD *graph, int trans);
int SoftDrawGraphStretched(int x1, int y1, int x2, int y2, GRAPH_RECORD *graph, int trans);
int SoftDrawGraphRotated(float x, float y, double scale, double angle, GRAPH_RECORD *graph,
                         int trans, int turn);
int SoftDrawGraphQuadF(float x1, float y1, float x2, float y2, float x3, float y3, float x4,
                       float y4, GRAPH_RECORD *graph, int trans);
int SoftDrawFilledRectangle(int x1, int y1, int x2, int y2, unsigned colour);
int SoftDrawRectangleOutline(int x1, int y1, int x2, int y2, unsigned colour);
int SoftDrawCircleShape(int x, int y, int r, unsigned colour, int fill);
int SoftDrawThickCircle(int x, int y, int r, unsigned colour, int thickness);
int ReserveDrawWorkBuffer(unsigned index, unsigned size);
int FreeDrawWorkBuffers();

}  // namespace Ruvio
