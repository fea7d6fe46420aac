// The software bridge of pictures on free quads: two textured triangles sharing the diagonal from
// the top-right to the bottom-left corner.
#include "RvMemImgBridge.h"

#include "RvMemImgTriangle.h"

namespace Ruvio {

int SoftDrawGraphQuad(int x1, int y1, int x2, int y2, int x3, int y3, int x4, int y4, const MEMIMG *graphImage,
                      int trans) {
    MEMIMG *dst = GetSoftDrawTarget();
    if (dst == nullptr || !IsMemImgValid(graphImage)) return 0;
    int w = graphImage->Width, h = graphImage->Height;
    const MEMIMG_TRI_VERTEX corners[4] = {{x1, y1, 0, 0}, {x2, y2, w, 0}, {x3, y3, 0, h}, {x4, y4, w, h}};
    const MEMIMG *blendImg = GetSoftBlendGraph();
    MemImgDrawTriangle(dst, graphImage, &corners[0], trans, blendImg, 0);
    MemImgDrawTriangle(dst, graphImage, &corners[1], trans, blendImg, 0);
    return 0;
}

}  // namespace Ruvio
