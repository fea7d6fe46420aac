// Triangles of the software rasterizer: a source image mapped affinely onto a triangle of a
// software image, or a triangle filled with one colour.
#pragma once

#include "RvMemImg.h"

namespace Ruvio {

// One vertex: destination position (x, y) in whole pixels, the vertex standing at the centre of
// that pixel; source position (u, v) in whole source pixels, at the top-left corner of texel (u, v).
struct MEMIMG_TRI_VERTEX {
    int32_t x;
    int32_t y;
    int32_t u;
    int32_t v;
};

// Draws the triangle of the three vertices (any order, either winding) into dst with the current
// blend mode, parameter, draw bright, draw area and blend weights. With src the triangle shows the
// source without filtering; trans turns the transparency test on and blendImg (one byte per pixel,
// aligned with the source) selects a blend weight per texel. Without src it is filled with color,
// a raw pixel value of dst's format. What cannot be drawn is left undrawn without a report.
void MemImgDrawTriangle(MEMIMG *dst, const MEMIMG *src, const MEMIMG_TRI_VERTEX *vertices, int trans,
                        const MEMIMG *blendImg, uint32_t color);

}  // namespace Ruvio
