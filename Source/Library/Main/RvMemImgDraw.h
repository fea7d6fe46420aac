// The software rasterizer's scaled, turned and shape drawing into a MEMIMG: stretched and
// mirrored images, rotated images, textured quadrilaterals, filled rectangles, lines and circles.
// Every routine takes blend mode, parameter, draw bright and draw area from MEMIMG_DRAW_STATE and
// never writes outside the draw area or the destination.
#pragma once

#include "RvMemImg.h"

namespace Ruvio {

// One line of MemImgDrawLines; blendParam records the parameter when the line was made and is
// not read (the current parameter is used).
struct MEMIMG_LINE {
    int32_t x1;
    int32_t y1;
    int32_t x2;
    int32_t y2;
    uint32_t colour;
    int32_t blendParam;
};

// Draws the whole of src scaled into rect (right and bottom exclusive); x2 < x1 mirrors left to
// right, y2 < y1 top to bottom. A same-size, unmirrored rectangle is drawn by MemImgBlit.
void MemImgBlitStretched(MEMIMG *dst, const MEMIMG *src, const RECT *rect, int trans, const MEMIMG *blendImg);

// Draws src turned by angle (radians, clockwise on screen) and scaled, its centre on (cx, cy);
// turn mirrors it left to right.
void MemImgBlitRotated(MEMIMG *dst, const MEMIMG *src, int cx, int cy, float angle, float scale, int trans,
                       int turn, const MEMIMG *blendImg);

// Maps the whole of src onto four corners: top-left, top-right, bottom-left, bottom-right.
void MemImgDrawQuad(MEMIMG *dst, const MEMIMG *src, const POINT corners[4], int trans, const MEMIMG *blendImg);

// Fills rect (either corner order; null for the whole image) with a pixel value of dst's format.
void MemImgFillRect(MEMIMG *dst, const RECT *rect, uint32_t colour);

// A one-pixel line; the start point is drawn, the end point is not.
int MemImgDrawLine(MEMIMG *dst, int x1, int y1, int x2, int y2, uint32_t colour);
void MemImgDrawLines(MEMIMG *dst, const MEMIMG_LINE *lines, int count);

// A one-pixel circle outline, or a filled disc when fill is nonzero.
int MemImgDrawCircle(MEMIMG *dst, int cx, int cy, int r, uint32_t colour, int fill);

}  // namespace Ruvio
