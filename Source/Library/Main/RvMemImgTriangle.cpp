// Triangles of the software rasterizer, in an interim form: each pixel centre inside the triangle
// takes the nearest texel, copied as it is (the transparent colour skipped), until the triangle
// module with its blend modes is in.
#include "RvMemImgTriangle.h"

#include "RvGraphics.h"

#include <cstring>

namespace Ruvio {

void MemImgDrawTriangle(MEMIMG *dst, const MEMIMG *src, const MEMIMG_TRI_VERTEX *v, int trans,
                        const MEMIMG *, uint32_t) {
    if (!IsMemImgValid(dst) || !IsMemImgValid(src) || v == nullptr) return;
    const MEMIMG_STORE *ss = src->Store;
    if (ss->FormatIndex != dst->Store->FormatIndex || ss->HasPalette || ss->HasAlpha) return;
    if (ss->FormatIndex != 0 && ss->FormatIndex != 1) return;
    double area = double(v[1].x - v[0].x) * (v[2].y - v[0].y) - double(v[2].x - v[0].x) * (v[1].y - v[0].y);
    if (area == 0) return;
    RECT box = {dst->Width, dst->Height, 0, 0};
    for (int i = 0; i < 3; ++i) {
        box.left = v[i].x < box.left ? v[i].x : box.left;
        box.top = v[i].y < box.top ? v[i].y : box.top;
        box.right = v[i].x + 1 > box.right ? v[i].x + 1 : box.right;
        box.bottom = v[i].y + 1 > box.bottom ? v[i].y + 1 : box.bottom;
    }
    ClipRect(&box, &MemImgDrawState.DrawArea);
    RECT bounds = {0, 0, dst->Width, dst->Height};
    ClipRect(&box, &bounds);
    int bytes = ss->FormatIndex == 1 ? 4 : 2;
    for (int y = box.top; y < box.bottom; ++y)
        for (int x = box.left; x < box.right; ++x) {
            double px = x + 0.5, py = y + 0.5;
            double w1 = ((px - v[0].x) * (v[2].y - v[0].y) - (v[2].x - v[0].x) * (py - v[0].y)) / area;
            double w2 = ((v[1].x - v[0].x) * (py - v[0].y) - (px - v[0].x) * (v[1].y - v[0].y)) / area;
            if (w1 < 0 || w2 < 0 || w1 + w2 > 1) continue;
            int u = (int)(v[0].u + w1 * (v[1].u - v[0].u) + w2 * (v[2].u - v[0].u));
            int t = (int)(v[0].v + w1 * (v[1].v - v[0].v) + w2 * (v[2].v - v[0].v));
            if (u < 0 || t < 0 || u >= src->Width || t >= src->Height) continue;
            uint32_t texel = 0;
            std::memcpy(&texel, src->Pixels + t * ss->Pitch + u * bytes, bytes);
            if (trans && texel == ss->TransColor) continue;
            std::memcpy(dst->Pixels + y * dst->Store->Pitch + x * bytes, &texel, bytes);
        }
}

}  // namespace Ruvio
