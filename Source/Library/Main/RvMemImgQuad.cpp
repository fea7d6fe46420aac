// Textured quadrilaterals: a whole MEMIMG mapped onto four corners as two textured triangles.
#include "RvMemImgDraw.h"
#include "RvMemImgTriangle.h"

namespace Ruvio {

namespace {

// Clamps v into [low, high]: above the upper end first, else below the lower end.
int64_t ClampInto(int64_t v, int64_t low, int64_t high) { return v > high ? high : v < low ? low : v; }

// Whether the corners' box, widened by 2 pixels before and 4 after, reaches into the draw area.
bool ReachesDrawArea(const POINT corners[4]) {
    int64_t minX = corners[0].x, maxX = corners[0].x, minY = corners[0].y, maxY = corners[0].y;
    for (int i = 1; i < 4; i++) {
        minX = corners[i].x < minX ? corners[i].x : minX;
        maxX = corners[i].x > maxX ? corners[i].x : maxX;
        minY = corners[i].y < minY ? corners[i].y : minY;
        maxY = corners[i].y > maxY ? corners[i].y : maxY;
    }
    const RECT &area = MemImgDrawState.DrawArea;
    int64_t left = ClampInto(minX - 2, area.left, area.right), right = ClampInto(maxX + 4, area.left, area.right);
    int64_t top = ClampInto(minY - 2, area.top, area.bottom), bottom = ClampInto(maxY + 4, area.top, area.bottom);
    return left != right && top != bottom;
}

}  // namespace

void MemImgDrawQuad(MEMIMG *dst, const MEMIMG *src, const POINT corners[4], int trans, const MEMIMG *blendImg) {
    if (corners == nullptr || !IsMemImgValid(dst) || !IsMemImgValid(src)) return;
    if (!ReachesDrawArea(corners)) return;
    int w = src->Width, h = src->Height;
    const MEMIMG_TRI_VERTEX a = {corners[0].x, corners[0].y, 0, 0};
    const MEMIMG_TRI_VERTEX b = {corners[1].x, corners[1].y, w, 0};
    const MEMIMG_TRI_VERTEX c = {corners[2].x, corners[2].y, 0, h};
    const MEMIMG_TRI_VERTEX d = {corners[3].x, corners[3].y, w, h};
    const MEMIMG_TRI_VERTEX first[3] = {a, b, c};
    const MEMIMG_TRI_VERTEX second[3] = {b, c, d};
    MemImgDrawTriangle(dst, src, first, trans, blendImg, 0);
    MemImgDrawTriangle(dst, src, second, trans, blendImg, 0);
}

}  // namespace Ruvio
