// The bridge from the 2D draw calls to the software rasterizer: each bridge call turns a draw
// call's arguments into rasterizer calls on the software draw target with the software blend
// graph; the rasterizer takes blend, bright and draw area from MEMIMG_DRAW_STATE.
#pragma once

#include "RvMemImg.h"

namespace Ruvio {

// One row of a thick circle: outer and inner edges and which of them are set
// (bit 0 outer left, bit 1 outer right, bit 2 inner left, bit 3 inner right).
struct CIRCLE_ROW_SPAN {
    int16_t OuterLeft;
    int16_t OuterRight;
    int16_t InnerLeft;
    int16_t InnerRight;
    int16_t Flags;
};

// The software draw target and blend graph, kept in step by the graphics core when it selects a
// draw screen or a blend graph (null for none).
void SetSoftDrawTarget(MEMIMG *target);
MEMIMG *GetSoftDrawTarget();
void SetSoftBlendGraph(const MEMIMG *blendGraph);
const MEMIMG *GetSoftBlendGraph();

// Draws a graph's image (its MEMIMG view) unscaled at (x, y).
int SoftDrawGraphAt(int x, int y, const MEMIMG *graphImage, int trans);

// Stretched into the rectangle (x1, y1)-(x2, y2); reversed edges mirror the picture.
int SoftDrawGraphStretched(int x1, int y1, int x2, int y2, const MEMIMG *graphImage, int trans);
// Turned by angle (radians) and scaled about its centre, which lands on (x, y).
int SoftDrawGraphRotated(float x, float y, double scale, double angle, const MEMIMG *graphImage,
                         int trans, int turn);
// Onto a free quad, corners top-left, top-right, bottom-left, bottom-right.
int SoftDrawGraphQuadF(float x1, float y1, float x2, float y2, float x3, float y3, float x4,
                       float y4, const MEMIMG *graphImage, int trans);
int SoftDrawGraphQuad(int x1, int y1, int x2, int y2, int x3, int y3, int x4, int y4, const MEMIMG *graphImage,
                      int trans);
int SoftDrawFilledRectangle(int x1, int y1, int x2, int y2, unsigned colour);
int SoftDrawRectangleOutline(int x1, int y1, int x2, int y2, unsigned colour);
int SoftDrawCircleShape(int x, int y, int r, unsigned colour, int fill);
int SoftDrawThickCircle(int x, int y, int r, unsigned colour, int thickness);

// Fills rows (one zeroed entry per row up to the draw area's bottom) with the spans of a circle
// outline of the given thickness; rows outside the draw area are not computed.
void BuildThickCircleSpans(int x, int y, int r, int thickness, CIRCLE_ROW_SPAN *rows);

// Three growable scratch blocks shared by the draw code.
int ReserveDrawWorkBuffer(unsigned index, unsigned size);
void *GetDrawWorkBuffer(unsigned index);
int FreeDrawWorkBuffers();

}  // namespace Ruvio
