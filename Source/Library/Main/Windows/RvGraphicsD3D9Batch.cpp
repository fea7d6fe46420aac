// Direct3D 9 backend: the 2D vertex batch and the primitives. Quads are appended as two
// triangles of pre-transformed vertices and drawn with one DrawPrimitiveUP when the batch is
// flushed: on a state change, a new vertex kind, an overflow or the flip.
#include "RvGraphicsD3D9Internal.h"

#include "RvASyncLoad.h"
#include "RvBaseImage.h"
#include "RvMemImgBridge.h"
#include "RvModel.h"
#include "RvSystemWin.h"

#include <cmath>
#include <cstring>

namespace Ruvio {

// Turns rectangles, graphs, free quads, grids and circles into Direct3D 9 draw calls, with
// D3D9Batch as the shared state: vertex kind, count, write pointer and colour. A batched primitive
// first runs Preamble, which sets scissor, scene, texture and render state, and then a quad writer
// that takes its room from Reserve. Preamble has to come first, because the writer picks its
// vertex layout from the state in force when it runs. Grids, vertex arrays and circles bypass the
// queue and draw at once, so they flush first to keep the drawing order.
D3D9_VERTEX_BATCH D3D9Batch;

// Columns are FVF, stride in bytes and capacity in vertices; the row is Is3D * 3 + Kind. The first
// three rows hold pre-transformed positions (x, y, z, rhw), the next two plain x, y, z. Each
// stride must equal the size of the struct written for that kind, and capacity times stride must
// fit one batch buffer: 2340 * 28 = 65520 of 65536 bytes.
const D3D9_VERTEX_KIND D3D9VertexKinds[6] = {
    {0x44, 20, 3225}, {0x144, 28, 2340}, {0x2C4, 40, 1638},
    {0x42, 16, 4096}, {0x142, 24, 2730}, {0x144, 0, 0},
};

namespace {

const int BATCH_BYTES = 65536;
alignas(16) uint8_t BatchBuffers[4][BATCH_BYTES];

// Field order and size follow the FVF layout, so a field added or moved here also needs a new FVF
// and stride in D3D9VertexKinds. This one is kind 0, 20 bytes.
struct VERTEX_UNTEXTURED {
    float x, y, z, rhw;
    uint32_t colour;
};

struct VERTEX_TEXTURED {
    float x, y, z, rhw;
    uint32_t colour;
    float u, v;
};

// Kind 2, 40 bytes. The blend texture's coordinates are the first texture coordinate set and the
// graph's own are the second.
struct VERTEX_BLEND {
    float x, y, z, rhw;
    uint32_t colour, specular;
    float bu, bv, u, v;
};

// A corner of a quad before it is written: position and texture coordinates.
struct QUAD_CORNER {
    float x, y, u, v;
};

IDirect3DDevice9 *Dev() { return D3D9Api.Device; }

float Depth() { return CurrentDrawState.Settings.Draw2DDepth; }

// Vertices left over are dropped by the division: 7 vertices as a triangle list give 2 triangles.
// Strips and fans give zero or less when there are too few vertices, so callers test for a result
// <= 0 before drawing.
int PrimitiveCount(int type, int n) {
    switch (type) {
    case D3DPT_POINTLIST: return n;
    case D3DPT_LINELIST: return n / 2;
    case D3DPT_LINESTRIP: return n - 1;
    case D3DPT_TRIANGLELIST: return n / 3;
    case D3DPT_TRIANGLESTRIP:
    case D3DPT_TRIANGLEFAN: return n - 2;
    default: return 0;
    }
}

// Empties the queue without drawing it and points the writer at the buffer of the current kind. It
// must run after every change of Kind or Is3D, otherwise vertices land in the buffer of the
// previous kind.
void ResetBatch() {
    D3D9Batch.Count = 0;
    D3D9Batch.WritePointer = D3D9Batch.BufferStart[D3D9Batch.Is3D * 3 + D3D9Batch.Kind];
}

// Draws the queue but leaves Count and WritePointer alone; callers follow it with ResetBatch. When
// drawing is suppressed or the engine is ending, that reset discards the vertices undrawn.
void DrawPending() {
    D3D9_VERTEX_BATCH &b = D3D9Batch;
    if (b.Count <= 0 || IsEngineEnding()) return;
    D3D9BeginScene();
    if (b.DrawingSuppressed) return;
    int index = b.Is3D * 3 + b.Kind;
    int primitives = PrimitiveCount(b.PrimitiveType, b.Count);
    if (primitives <= 0) return;
    D3D9SetFVF(D3D9VertexKinds[index].Fvf);
    Direct3DDevice9_DrawPrimitiveUP((D3DPRIMITIVETYPE)b.PrimitiveType, primitives,
                                    b.BufferStart[index], D3D9VertexKinds[index].Stride);
}

// Room for n more vertices of the current kind; a full batch or another type is drawn first.
uint8_t *Reserve(int n) {
    D3D9_VERTEX_BATCH &b = D3D9Batch;
    const D3D9_VERTEX_KIND &kind = D3D9VertexKinds[b.Kind];
    // The test is >=, so a batch never fills completely: for textured quads 2328 + 6 = 2334 is
    // accepted, and the next quad (2340 >= 2340) draws first. DrawPending has to run before Is3D
    // and PrimitiveType are overwritten, as it reads both to interpret the queued vertices.
    if (b.Is3D || b.PrimitiveType != D3DPT_TRIANGLELIST || b.Count + n >= kind.Capacity) {
        DrawPending();
        b.Is3D = 0;
        b.PrimitiveType = D3DPT_TRIANGLELIST;
        ResetBatch();
    }
    uint8_t *at = b.WritePointer;
    // The pointer moves by the stride of the current kind, so the caller must write the struct
    // that belongs to that kind.
    b.WritePointer += n * kind.Stride;
    b.Count += n;
    return at;
}

// The batch colour scaled by a 0x00RRGGBB colour, the batch alpha kept.
uint32_t ScaledColour(uint32_t colour) {
    // Each channel is multiplied and divided by 255, rounding down. With a batch colour of
    // 0x80FF8040 and a colour of 0x808080, red is 255 * 128 / 255 = 128, green 128 * 128 / 255 =
    // 64 and blue 64 * 128 / 255 = 32, giving 0x80804020.
    uint32_t c = D3D9Batch.Colour;
    int r = (int)((c >> 16) & 0xFF) * (int)((colour >> 16) & 0xFF) / 255;
    int g = (int)((c >> 8) & 0xFF) * (int)((colour >> 8) & 0xFF) / 255;
    int bl = (int)(c & 0xFF) * (int)(colour & 0xFF) / 255;
    return (c & 0xFF000000u) | (r << 16) | (g << 8) | bl;
}

// Writes p0, p1, p2, p3, p2, p1 of a quad. Every vertex gets the colour: which vertex of a
// triangle gives the colour under flat shading differs between drivers.
void WriteUntexturedQuad(const float *xy, uint32_t colour) {
    // Needs kind 0 to be current, since Reserve steps by that kind's stride. rhw is not written
    // here: it keeps the 1.0 that D3D9InitBatchBuffers stored in every slot.
    VERTEX_UNTEXTURED *v = reinterpret_cast<VERTEX_UNTEXTURED *>(Reserve(6));
    static const int Order[6] = {0, 1, 2, 3, 2, 1};
    for (int i = 0; i < 6; ++i) {
        v[i].x = xy[Order[i] * 2];
        v[i].y = xy[Order[i] * 2 + 1];
        v[i].z = Depth();
        v[i].colour = colour;
    }
}

// Corners come in the order top left, top right, bottom left, bottom right. Kind 2 writes the
// wider blend vertex and anything else the plain textured one. Without blend coordinates, the
// blend set repeats the graph's own, so both sets always hold defined values.
void WriteTexturedQuad(const QUAD_CORNER *c, uint32_t colour, const QUAD_CORNER *blend) {
    static const int Order[6] = {0, 1, 2, 3, 2, 1};
    if (D3D9Batch.Kind == 2) {
        VERTEX_BLEND *v = reinterpret_cast<VERTEX_BLEND *>(Reserve(6));
        for (int i = 0; i < 6; ++i) {
            const QUAD_CORNER &p = c[Order[i]];
            v[i].x = p.x, v[i].y = p.y, v[i].z = Depth();
            v[i].u = p.u, v[i].v = p.v;
            v[i].bu = blend != nullptr ? blend[Order[i]].u : p.u;
            v[i].bv = blend != nullptr ? blend[Order[i]].v : p.v;
            v[i].colour = colour;
        }
        return;
    }
    VERTEX_TEXTURED *v = reinterpret_cast<VERTEX_TEXTURED *>(Reserve(6));
    for (int i = 0; i < 6; ++i) {
        const QUAD_CORNER &p = c[Order[i]];
        v[i].x = p.x, v[i].y = p.y, v[i].z = Depth();
        v[i].u = p.u, v[i].v = p.v;
        v[i].colour = colour;
    }
}

// Common preamble of a batched primitive. The scissor rectangle follows the draw area, which
// the graphics core narrows by itself for a draw of a part of a graph.
int Preamble(IDirect3DTexture9 *texture, uint32_t flags) {
    if (Dev() == nullptr) return -1;
    // The scene is begun before the flags are compared because beginning one clears LastDrawFlags,
    // which makes the first nonzero flag word of a scene run the state setup again.
    D3D9SetScissorRect(&CurrentDrawState.Settings.DrawArea);
    D3D9BeginScene();
    D3D9SetDrawTexture(texture);
    if (CurrentDrawState.Settings.SettingsChanged || D3D9Draw.StateChanged ||
        D3D9Draw.LastDrawFlags != flags)
        D3D9SetupDrawState(flags);
    FlushPendingModelDraw();
    return 0;
}

// Reads graph->Source unchecked, so callers test IsDrawableGraph first. The two alpha flags come
// from the format the texture was requested with, not from the call.
uint32_t GraphFlags(const GRAPH_RECORD *graph, int trans, int exact) {
    uint32_t flags = HW_DRAW_TEXTURED;
    if (trans) flags |= HW_DRAW_TRANSPARENT;
    if (exact) flags |= HW_DRAW_EXACT;
    const TEXTURE_FORMAT_REQUEST &r = graph->Source->Request;
    if (r.Bytes[TFR_ALPHA]) flags |= HW_DRAW_TEXTURE_ALPHA;
    if (r.Bytes[TFR_ALPHA_TEST]) flags |= HW_DRAW_TEXTURE_ALPHA_TEST;
    return flags;
}

int IsDrawableGraph(const GRAPH_RECORD *graph) {
    return graph != nullptr && graph->Source != nullptr && graph->Source->TileCount > 0;
}

IDirect3DTexture9 *DrawTileTexture(const GRAPH_DRAW_TILE &tile) {
    return D3D9GetTileTexture(tile.Tile);
}

// Blend-texture coordinates of one corner, graph-local.
void BlendCorner(const GRAPH_RECORD *blend, int tileIndex, float localX, float localY,
                 QUAD_CORNER *out) {
    const DRAW_SETTINGS &s = CurrentDrawState.Settings;
    const GRAPH_DRAW_TILE *tiles = blend->DrawTiles;
    // A blend graph with fewer draw tiles than the index falls back to its first tile. The corner
    // is then taken relative to that tile's origin and scaled to 0..1: local x 64 in a tile
    // starting at 0, with a 256 wide blend texture, gives 0.25.
    const GRAPH_DRAW_TILE &t = tileIndex < blend->DrawTileCount ? tiles[tileIndex] : tiles[0];
    (void)s;
    out->u = (localX - t.DestXF) * D3D9Draw.BlendTextureInvWidth;
    out->v = (localY - t.DestYF) * D3D9Draw.BlendTextureInvHeight;
}

// Draws every draw tile of a graph through a map from graph-local corners to the screen.
template <class MAP>
int DrawGraphTiles(GRAPH_RECORD *graph, GRAPH_RECORD *blend, uint32_t flags, MAP map) {
    // The map only decides where graph-local corners land on screen; texture coordinates stay with
    // their corner, so a map that mirrors positions mirrors the picture. A failing Preamble
    // returns -1 at once, but tiles already queued stay queued.
    if (Dev() == nullptr) return -1;
    if (!IsDrawableGraph(graph)) return -1;
    for (int i = 0; i < graph->DrawTileCount; ++i) {
        const GRAPH_DRAW_TILE &tile = graph->DrawTiles[i];
        if (Preamble(DrawTileTexture(tile), flags) != 0) return -1;
        QUAD_CORNER corners[4], blendCorners[4];
        for (int k = 0; k < 4; ++k) {
            const GRAPH_DRAW_TILE_CORNER &c = tile.Corners[k];
            map(c.X, c.Y, &corners[k].x, &corners[k].y);
            corners[k].u = c.U;
            corners[k].v = c.V;
            if (blend != nullptr && IsDrawableGraph(blend))
                BlendCorner(blend, blend->DrawTileCount == graph->DrawTileCount ? i : 0, c.X, c.Y,
                            &blendCorners[k]);
        }
        WriteTexturedQuad(corners, D3D9Batch.Colour,
                          blend != nullptr && D3D9Batch.Kind == 2 ? blendCorners : nullptr);
    }
    return 0;
}

// Direct3D 9 has pixel centres at whole coordinates, so odd and even sizes need different centres
// to cover whole pixels. Size 5 at position 10 gives centre 10 and half 2.5, spanning 7.5 to 12.5,
// pixels 8 to 12. Size 4 gives centre 9.5 and half 2, spanning 7.5 to 11.5, pixels 8 to 11.
float HalfSizeCentre(int position, int size, float *centre) {
    *centre = (size & 1) ? (float)position : (float)position - 0.5f;
    return size / 2.0f;
}

}  // namespace

// ---------------------------------------------------------------- batch and scene

void D3D9InitBatchBuffers() {
    std::memset(BatchBuffers, 0, sizeof(BatchBuffers));
    for (int k = 0; k < 3; ++k) D3D9Batch.BufferStart[k] = BatchBuffers[k];
    // Both 3D kinds share the fourth buffer, which works because only one kind is queued at a
    // time. The last slot has no buffer.
    D3D9Batch.BufferStart[3] = D3D9Batch.BufferStart[4] = BatchBuffers[3];
    D3D9Batch.BufferStart[5] = nullptr;
    // z, rhw and specular are filled in once for every slot. The quad writers rely on this for rhw
    // and specular, so nothing else may overwrite those fields in the 2D buffers. The loop bounds
    // are the capacities from D3D9VertexKinds and have to change with them.
    for (int i = 0; i < 3225; ++i) {
        VERTEX_UNTEXTURED *v = reinterpret_cast<VERTEX_UNTEXTURED *>(BatchBuffers[0]) + i;
        v->z = 0.0f, v->rhw = 1.0f;
    }
    for (int i = 0; i < 2340; ++i) {
        VERTEX_TEXTURED *v = reinterpret_cast<VERTEX_TEXTURED *>(BatchBuffers[1]) + i;
        v->z = 0.0f, v->rhw = 1.0f;
    }
    for (int i = 0; i < 1638; ++i) {
        VERTEX_BLEND *v = reinterpret_cast<VERTEX_BLEND *>(BatchBuffers[2]) + i;
        v->z = 0.0f, v->rhw = 1.0f, v->specular = 0xFFFFFFFF;
    }
    D3D9Batch.Is3D = 0;
    D3D9Batch.PrimitiveType = D3DPT_TRIANGLELIST;
    ResetBatch();
}

void D3D9BeginScene() {
    if (D3D9Api.Direct3D == nullptr || Dev() == nullptr || D3D9Batch.InScene == 1) return;
    Direct3DDevice9_BeginScene();
    D3D9Batch.InScene = 1;
    // Makes the next primitive compare unequal to any nonzero flag word and set its state up
    // again.
    D3D9Draw.LastDrawFlags = 0;
}

// Does not flush: vertices still queued here are drawn by a later flush, which begins a new scene
// for them. Flush beforehand if they belong to this one.
void D3D9EndScene() {
    if (D3D9Api.Direct3D == nullptr || Dev() == nullptr || !D3D9Batch.InScene) return;
    Direct3DDevice9_EndScene();
    D3D9Batch.InScene = 0;
}

int D3D9SetVertexKind(int kind) {
    if (D3D9Batch.Kind == kind) return 0;
    // The flush comes before Kind changes because DrawPending takes FVF, stride and buffer from
    // Kind; in the other order, 20-byte vertices could be drawn as 28-byte ones. The reset
    // afterwards moves the write pointer to the new kind's buffer.
    D3D9FlushVertexBatch(0);
    D3D9Batch.Kind = kind;
    ResetBatch();
    return 0;
}

// A nonzero asyncThread hands the work to the main thread, where the same function runs again with
// 0. The queue is empty after a successful return, whether or not its vertices could be drawn.
int D3D9FlushVertexBatch(int asyncThread) {
    if (asyncThread != 0) {
        MAIN_THREAD_CALL call;
        std::memset(&call, 0, sizeof(call));
        call.Function = [](MAIN_THREAD_CALL *) { return D3D9FlushVertexBatch(0); };
        return CallOnMainThread(&call);
    }
    if (Dev() == nullptr) return -1;
    // Sets the buffers up on first use. The queue is then empty, so DrawPending has nothing to do.
    if (D3D9Batch.BufferStart[0] == nullptr) D3D9InitBatchBuffers();
    DrawPending();
    ResetBatch();
    return 0;
}

int D3D9SetDrawColor(uint32_t argb) {
    // No flush is needed: the colour is copied into each vertex as it is written, so quads already
    // queued keep the old one.
    D3D9Batch.Colour = argb;
    return 0;
}

// ---------------------------------------------------------------- rectangles

int D3D9DrawFilledRectangle(int x1, int y1, int x2, int y2, unsigned colour) {
    if (Dev() == nullptr) return -1;
    // Corners may come in either order. Right and bottom are exclusive: x from 10 to 20 fills
    // pixels 10 to 19. No half-pixel shift is applied, as there are no texels to line up with the
    // pixels.
    RECT r = {x1 < x2 ? x1 : x2, y1 < y2 ? y1 : y2, x1 < x2 ? x2 : x1, y1 < y2 ? y2 : y1};
    ClipRect(&r, &CurrentDrawState.Settings.DrawArea);
    // A rectangle of zero width or height counts as success and queues nothing.
    if (r.left == r.right || r.top == r.bottom) return 0;
    if (Preamble(nullptr, HW_DRAW_COLOR_MODULATE) != 0) return -1;
    float xy[8] = {(float)r.left, (float)r.top, (float)r.right, (float)r.top,
                   (float)r.left, (float)r.bottom, (float)r.right, (float)r.bottom};
    WriteUntexturedQuad(xy, ScaledColour(colour));
    return 0;
}

int D3D9DrawRectangleOutline(int x1, int y1, int x2, int y2, unsigned colour) {
    if (Dev() == nullptr) return -1;
    if (x1 > x2 || y1 > y2) {
        int tx = x1, ty = y1;
        x1 = x2, y1 = y2, x2 = tx, y2 = ty;
    }
    if (D3D9Draw.DrawTexture != nullptr) D3D9SetDrawTexture(nullptr);
    if (Preamble(nullptr, HW_DRAW_COLOR_MODULATE) != 0) return -1;
    uint32_t c = ScaledColour(colour);
    // Top, right, left and bottom bars, each one pixel thick and sharing no pixel, so a
    // translucent outline does not blend twice at its corners. For (0, 0) to (10, 8) they are
    // (0,0)-(10,1), (9,1)-(10,8), (0,1)-(1,8) and (1,7)-(9,8).
    const int bars[4][4] = {
        {x1, y1, x2, y1 + 1}, {x2 - 1, y1 + 1, x2, y2}, {x1, y1 + 1, x1 + 1, y2},
        {x1 + 1, y2 - 1, x2 - 1, y2}};
    for (const auto &b : bars) {
        float xy[8] = {(float)b[0], (float)b[1], (float)b[2], (float)b[1],
                       (float)b[0], (float)b[3], (float)b[2], (float)b[3]};
        WriteUntexturedQuad(xy, c);
    }
    return 0;
}

// ---------------------------------------------------------------- graphs

int D3D9DrawGraphAt(int x, int y, float xf, float yf, GRAPH_RECORD *graph, GRAPH_RECORD *blend,
                    int trans, int exact) {
    if (!IsDrawableGraph(graph)) return -1;
    // The half-pixel shift puts texel centres on pixel centres. At x = 10 the left edge lies at
    // 9.5, so pixel 10 samples 0.5 into the graph, the middle of its first texel. With exact set
    // the integer position is used and the float one ignored.
    float ox = exact ? (float)x - 0.5f : xf - 0.5f, oy = exact ? (float)y - 0.5f : yf - 0.5f;
    return DrawGraphTiles(graph, blend, GraphFlags(graph, trans, exact),
                          [&](float lx, float ly, float *sx, float *sy) {
                              *sx = lx + ox;
                              *sy = ly + oy;
                          });
}

int D3D9DrawGraphStretched(int x1, int y1, int x2, int y2, float x1f, float y1f, float x2f,
                           float y2f, GRAPH_RECORD *graph, GRAPH_RECORD *blend, int trans,
                           int exact) {
    // The empty test uses the integer corners while the scale below comes from the float ones, so
    // callers must pass both in agreement.
    if (x1 == x2 || y1 == y2 || !IsDrawableGraph(graph)) return -1;
    int exactFlag = exact && CurrentDrawState.Settings.DrawMode != 1;
    // Reversed corners give a negative scale and so a mirrored picture. A graph 64 wide drawn from
    // 100 to 228 has sx = 2, and local x 10 lands at 10 * 2 + 99.5 = 119.5.
    float sx = (x2f - x1f) / graph->WidthF, sy = (y2f - y1f) / graph->HeightF;
    float ox = x1f - 0.5f, oy = y1f - 0.5f;
    return DrawGraphTiles(graph, blend, GraphFlags(graph, trans, exactFlag),
                          [&](float lx, float ly, float *px, float *py) {
                              *px = lx * sx + ox;
                              *py = ly * sy + oy;
                          });
}

int D3D9DrawGraphRotated(int x, int y, float xf, float yf, double scale, double angle,
                         GRAPH_RECORD *graph, GRAPH_RECORD *blend, int trans, int turn,
                         int exact) {
    if (scale == 0.0 || !IsDrawableGraph(graph)) return -1;
    float cx, cy, hw, hh;
    // The float centre is used only when exact is off and DrawMode is not 0. In all other cases
    // the centre comes from the integer position, adjusted for odd and even sizes.
    if (!exact && CurrentDrawState.Settings.DrawMode != 0) {
        cx = xf - 0.5f, cy = yf - 0.5f;
        hw = graph->WidthF / 2.0f, hh = graph->HeightF / 2.0f;
    } else {
        hw = HalfSizeCentre(x, graph->Width, &cx);
        hh = HalfSizeCentre(y, graph->Height, &cy);
        // A scaled picture is centred on the pixel itself: its centre texel maps onto (x, y),
        // as the software rasterizer maps it.
        if (scale != 1.0) cx = (float)x, cy = (float)y;
    }
    double c = 1.0, s = 0.0;
    if (angle != 0.0) c = std::cos(angle), s = std::sin(angle);
    float fs = (float)scale;
    float gw = graph->WidthF;
    return DrawGraphTiles(graph, blend, GraphFlags(graph, trans, exact),
                          [&](float lx, float ly, float *px, float *py) {
                              // Turning mirrors x inside the graph before the centre is
                              // subtracted, so the picture flips in place: with width 32, local 0
                              // becomes 32 and then +16 from the centre. Scaling follows, then
                              // rotation, then the move to the screen centre. As screen y points
                              // down, a positive angle turns clockwise.
                              float rx = ((turn ? gw - lx : lx) - hw) * fs;
                              float ry = (ly - hh) * fs;
                              *px = (float)(rx * c - ry * s) + cx;
                              *py = (float)(rx * s + ry * c) + cy;
                          });
}

// Draws one tile with its corners already in screen space, in the order top left, top right,
// bottom left, bottom right. Corners 0 and 3 of the tile supply the texture range. Any half-pixel
// shift is up to the caller.
int D3D9DrawGraphQuadTile(float ax, float ay, float bx, float by, float cx, float cy, float dx,
                          float dy, const GRAPH_DRAW_TILE *tile, int noSubdivide, uint32_t flags) {
    if (Preamble(DrawTileTexture(*tile), flags) != 0) return -1;
    const GRAPH_TEXTURE_TILE &t = *tile->Tile;
    float u0 = tile->Corners[0].U, v0 = tile->Corners[0].V;
    float u1 = tile->Corners[3].U, v1 = tile->Corners[3].V;
    // Two triangles map a texture evenly only if opposite edges match; otherwise the picture bends
    // along the diagonal. Each pair may differ by less than one pixel. With a top edge of 100 and
    // a bottom edge of 60 the difference is 40, so the tile is drawn as a grid unless noSubdivide
    // is set.
    int parallelogram = std::fabs((bx - ax) - (dx - cx)) < 1.0f &&
                        std::fabs((by - ay) - (dy - cy)) < 1.0f &&
                        std::fabs((cx - ax) - (dx - bx)) < 1.0f &&
                        std::fabs((cy - ay) - (dy - by)) < 1.0f;
    if (!noSubdivide && !parallelogram) {
        const int N = 8;
        SCREEN_VERTEX_TEX grid[N * N];
        float du = 0.001f / t.TextureWidth, dv = 0.001f / t.TextureHeight;
        // Only edges lying inside the texture are pulled in, by a thousandth of a texel; edges on
        // the texture border keep their coordinates.
        float gu0 = u0 > 1e-6f ? u0 + du : u0, gu1 = u1 < 0.99999f ? u1 - du : u1;
        float gv0 = v0 > 1e-6f ? v0 + dv : v0, gv1 = v1 < 0.99999f ? v1 - dv : v1;
        for (int r = 0; r < N; ++r)
            for (int c = 0; c < N; ++c) {
                // Dividing by N - 1 puts the last row and column exactly on the far edges. Each
                // vertex is found on the left and right edges at height q and then between them at
                // s, so 64 vertices make 49 small cells that follow the shape closely.
                float s = c / (float)(N - 1), q = r / (float)(N - 1);
                float lx = ax + (cx - ax) * q, ly = ay + (cy - ay) * q;
                float rx = bx + (dx - bx) * q, ry = by + (dy - by) * q;
                SCREEN_VERTEX_TEX &v = grid[r * N + c];
                v.x = lx + (rx - lx) * s;
                v.y = ly + (ry - ly) * s;
                v.z = Depth();
                v.rhw = 1.0f;
                std::memcpy(&v.Colour, &D3D9Batch.Colour, 4);
                v.u = gu0 + (gu1 - gu0) * s;
                v.v = gv0 + (gv1 - gv0) * q;
            }
        return D3D9DrawTexturedGrid(grid, N, N);
    }
    // Coordinates are drawn in by a sixteenth of a texel on each side, which keeps edge samples
    // inside the tile. For a texture 256 wide that is 0.0625 / 256, about 0.00024.
    float iu = 0.0625f / t.TextureWidth, iv = 0.0625f / t.TextureHeight;
    QUAD_CORNER corners[4] = {{ax, ay, u0 + iu, v0 + iv},
                              {bx, by, u1 - iu, v0 + iv},
                              {cx, cy, u0 + iu, v1 - iv},
                              {dx, dy, u1 - iu, v1 - iv}};
    WriteTexturedQuad(corners, D3D9Batch.Colour, nullptr);
    return 0;
}

int D3D9DrawGraphQuadF(float x1, float y1, float x2, float y2, float x3, float y3, float x4,
                       float y4, GRAPH_RECORD *graph, GRAPH_RECORD *blend, int trans, int flag) {
    if (Dev() == nullptr || !IsDrawableGraph(graph)) return -1;
    // The integer version handles blending, so coordinates lose their fraction here (10.7 becomes
    // 10). That version calls back only when blend is null, so the two cannot call each other
    // endlessly.
    if (blend != nullptr)
        return D3D9DrawGraphQuadI((int)x1, (int)y1, (int)x2, (int)y2, (int)x3, (int)y3, (int)x4,
                                  (int)y4, graph, blend, trans, flag);
    uint32_t flags = GraphFlags(graph, trans, 0);
    for (int i = 0; i < graph->DrawTileCount; ++i) {
        const GRAPH_DRAW_TILE &tile = graph->DrawTiles[i];
        float p[4][2];
        for (int k = 0; k < 4; ++k) {
            // Tile corners become fractions of the whole graph and are placed between the quad's
            // left and right edges, so neighbouring tiles compute the same screen points along a
            // shared edge.
            float s = tile.Corners[k].X / graph->WidthF, t = tile.Corners[k].Y / graph->HeightF;
            float lx = x1 + (x3 - x1) * t, ly = y1 + (y3 - y1) * t;
            float rx = x2 + (x4 - x2) * t, ry = y2 + (y4 - y2) * t;
            p[k][0] = lx + (rx - lx) * s - 0.5f;
            p[k][1] = ly + (ry - ly) * s - 0.5f;
        }
        if (D3D9DrawGraphQuadTile(p[0][0], p[0][1], p[1][0], p[1][1], p[2][0], p[2][1], p[3][0],
                                  p[3][1], &tile, flag, flags) != 0)
            return -1;
    }
    return 0;
}

int D3D9DrawGraphQuadI(int ax, int ay, int bx, int by, int cx, int cy, int dx, int dy,
                       GRAPH_RECORD *graph, GRAPH_RECORD *blend, int trans, int flag) {
    if (Dev() == nullptr || !IsDrawableGraph(graph)) return -1;
    // An upright rectangle needs no per-triangle map and goes to the stretched draw, which rejects
    // zero width or height with -1.
    if (ax == cx && bx == dx && ay == by && cy == dy)
        return D3D9DrawGraphStretched(ax, ay, dx, dy, (float)ax, (float)ay, (float)dx, (float)dy,
                                      graph, blend, trans, 1);
    if (blend == nullptr)
        return D3D9DrawGraphQuadF((float)ax, (float)ay, (float)bx, (float)by, (float)cx,
                                  (float)cy, (float)dx, (float)dy, graph, nullptr, trans, flag);
    D3D9FlushVertexBatch(0);
    // Each tile corner goes through the affine map of the triangle it lies in: (A, B, C) above
    // the quad's diagonal, (D, C, B) below it; the blend texture follows the graph's own pixels.
    const float a[2] = {(float)ax, (float)ay}, b[2] = {(float)bx, (float)by};
    const float c[2] = {(float)cx, (float)cy}, d[2] = {(float)dx, (float)dy};
    uint32_t flags = GraphFlags(graph, trans, 1);
    for (int i = 0; i < graph->DrawTileCount; ++i) {
        const GRAPH_DRAW_TILE &tile = graph->DrawTiles[i];
        if (Preamble(DrawTileTexture(tile), flags) != 0) return -1;
        QUAD_CORNER corners[4], blendCorners[4];
        for (int k = 0; k < 4; ++k) {
            const GRAPH_DRAW_TILE_CORNER &t = tile.Corners[k];
            float u = t.X / graph->WidthF, v = t.Y / graph->HeightF;
            const float *o = a, *e1 = b, *e2 = c;
            // Below the diagonal the fractions are measured back from D. With A (0,0), B (100,0),
            // C (0,100), D (120,100) and a corner at u = 0.75, v = 0.5, they become 0.25 and 0.5:
            // x = 120 - 30 - 10 = 80 and y = 100 - 50 = 50, then less the half pixel.
            if (!tile.CornerSideFlags[k]) o = d, e1 = c, e2 = b, u = 1.0f - u, v = 1.0f - v;
            corners[k].x = o[0] + u * (e1[0] - o[0]) + v * (e2[0] - o[0]) - 0.5f;
            corners[k].y = o[1] + u * (e1[1] - o[1]) + v * (e2[1] - o[1]) - 0.5f;
            corners[k].u = t.U;
            corners[k].v = t.V;
            if (IsDrawableGraph(blend))
                BlendCorner(blend, blend->DrawTileCount == graph->DrawTileCount ? i : 0, t.X, t.Y,
                            &blendCorners[k]);
        }
        WriteTexturedQuad(corners, D3D9Batch.Colour,
                          D3D9Batch.Kind == 2 && IsDrawableGraph(blend) ? blendCorners : nullptr);
    }
    return 0;
}

int D3D9DrawGraphQuads(const QUAD_DRAW_PARAMS *quads, GRAPH_RECORD *graph, GRAPH_RECORD *blend) {
    if (Dev() == nullptr || quads == nullptr || !IsDrawableGraph(graph)) return -1;
    // The caller's vertices carry texture coordinates for a single texture, so a graph split over
    // several draw tiles is refused.
    if (graph->DrawTileCount != 1) return -1;
    (void)blend;
    if (Preamble(DrawTileTexture(graph->DrawTiles[0]), GraphFlags(graph, 1, 0)) != 0) return -1;
    // Each quad takes four consecutive vertices. Positions are used as given, without a half-pixel
    // shift, and the colour is the batch colour.
    for (int q = 0; q < quads->One; ++q) {
        const QUAD_DRAW_VERTEX *v = quads->Vertices + q * 4;
        QUAD_CORNER corners[4];
        for (int k = 0; k < 4; ++k) corners[k] = {v[k].x, v[k].y, v[k].u, v[k].v};
        WriteTexturedQuad(corners, D3D9Batch.Colour, nullptr);
    }
    return 0;
}

// ---------------------------------------------------------------- unbatched draws

int D3D9DrawTexturedGrid(const SCREEN_VERTEX_TEX *vertices, int columns, int rows) {
    if (Dev() == nullptr || columns < 2 || rows < 2) return 0;
    // This draw bypasses the batch, so whatever was queued earlier has to reach the device first
    // or it would end up on top.
    D3D9FlushVertexBatch(0);
    uint16_t indices[1000];
    int count = 0;
    auto drawBlock = [&] {
        if (count < 3) return;
        D3D9SetFVF(D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX1);
        Direct3DDevice9_DrawIndexedPrimitiveUP(D3DPT_TRIANGLESTRIP, 0, columns * rows, count - 2,
                                               indices, D3DFMT_INDEX16, vertices, 28);
        count = 0;
    };
    for (int r = 0; r + 1 < rows; ++r) {
        // Later rows need two extra indices for the join. An 8 by 8 grid takes 16 + 6 * 18 = 124
        // indices and goes out in one draw; a larger one is split between rows.
        int needed = 2 * columns + (count > 0 ? 2 : 0);
        if (count + needed > 1000) drawBlock();
        // Repeating the last index and the next row's first one joins the rows by triangles of no
        // area. With 8 columns, the first row ends in 15, 7; then come 7, 16 and the new row 16,
        // 8, 17, 9. Adding exactly two keeps the row start even, so its triangles keep their
        // winding.
        if (count > 0) {
            indices[count] = indices[count - 1];
            indices[count + 1] = (uint16_t)(columns * (r + 1));
            count += 2;
        }
        for (int c = 0; c < columns; ++c) {
            indices[count++] = (uint16_t)(columns * (r + 1) + c);
            indices[count++] = (uint16_t)(columns * r + c);
        }
    }
    drawBlock();
    return 0;
}

// Draws straight from the caller's array, whose vertices must be 28 bytes: position, rhw, colour
// and one texture coordinate set. A null or undrawable graph means drawing without a texture.
// Unlike Preamble, this does not set the scissor rectangle.
int D3D9DrawVertexArray2D(SCREEN_VERTEX_TEX *vertices, int count, int primitiveType,
                          GRAPH_RECORD *graph, int trans, int fogAndSecondZSet, int, int tile) {
    if (Dev() == nullptr || vertices == nullptr) return -1;
    D3D9FlushBeforeStateChange();
    D3D9BeginScene();
    D3D9SetDrawBlendTexture(nullptr, 0, 0);
    uint32_t flags = trans ? (uint32_t)HW_DRAW_TRANSPARENT : 0u;
    if (fogAndSecondZSet) flags |= 0x880;
    IDirect3DTexture9 *texture = nullptr;
    if (IsDrawableGraph(graph)) {
        flags |= 0xD078;
        const TEXTURE_FORMAT_REQUEST &r = graph->Source->Request;
        if (r.Bytes[TFR_ALPHA]) flags |= HW_DRAW_TEXTURE_ALPHA;
        if (r.Bytes[TFR_ALPHA_TEST]) flags |= HW_DRAW_TEXTURE_ALPHA_TEST;
        // A tile number out of range selects tile 0. It indexes the source's texture tiles, not
        // the draw tiles used by the graph functions.
        int index = tile >= 0 && tile < graph->Source->TileCount ? tile : 0;
        texture = D3D9GetTileTexture(&graph->Source->Tiles[index]);
    } else {
        flags |= 0x5078;
    }
    D3D9SetDrawTexture(texture);
    if (CurrentDrawState.Settings.SettingsChanged || D3D9Draw.StateChanged ||
        D3D9Draw.LastDrawFlags != flags)
        D3D9SetupDrawState(flags);
    int primitives = PrimitiveCount(primitiveType, count);
    // Too few vertices, or a primitive type PrimitiveCount does not know, returns success without
    // drawing.
    if (primitives <= 0) return 0;
    D3D9SetFVF(0x144);
    Direct3DDevice9_DrawPrimitiveUP((D3DPRIMITIVETYPE)primitiveType, primitives, vertices, 28);
    return 0;
}

// ---------------------------------------------------------------- circles

namespace {

// Lines or points gathered into runs of up to 2000 vertices and drawn directly.
struct LINE_RUN {
    VERTEX_UNTEXTURED *Vertices;
    int Count;
    D3DPRIMITIVETYPE Type;
    uint32_t Colour;
    void Add(float x, float y) {
        VERTEX_UNTEXTURED &v = Vertices[Count++];
        v.x = x, v.y = y, v.z = Depth(), v.rhw = 1.0f, v.colour = Colour;
        int perPrimitive = Type == D3DPT_LINELIST ? 2 : 1;
        // Draws only when the last primitive is complete, so a line is never split between two
        // runs. Callers must still call Draw at the end for the remainder.
        if (Count >= 2000 && Count % perPrimitive == 0) Draw();
    }
    void Draw() {
        if (Count == 0) return;
        D3D9SetFVF(0x44);
        Direct3DDevice9_DrawPrimitiveUP(Type, PrimitiveCount(Type, Count), Vertices,
                                        sizeof(VERTEX_UNTEXTURED));
        Count = 0;
    }
};

// Prepares a run that bypasses the batch. The 40000 bytes hold exactly 2000 vertices of 20 bytes,
// the limit at which Add draws, so the two numbers must change together. Queued quads are flushed
// before any circle vertex is drawn.
int StartCircle(LINE_RUN *run, unsigned colour, D3DPRIMITIVETYPE type) {
    D3D9FlushBeforeStateChange();
    if (ReserveDrawWorkBuffer(0, 40000) != 0) return -1;
    if (Preamble(nullptr, HW_DRAW_COLOR_MODULATE) != 0) return -1;
    D3D9FlushVertexBatch(0);
    run->Vertices = static_cast<VERTEX_UNTEXTURED *>(GetDrawWorkBuffer(0));
    run->Count = 0;
    run->Type = type;
    run->Colour = ScaledColour(colour);
    return 0;
}

// left and right are both inclusive and are cut to the draw area; a row outside it or an empty
// span adds nothing. The line ends one past the last pixel: 5 to 9 becomes a line from 5 to 10,
// before the offsets.
void AddSpan(LINE_RUN *run, int row, int left, int right, float offsetStart, float offsetEnd) {
    const RECT &a = CurrentDrawState.Settings.DrawArea;
    if (row < a.top || row >= a.bottom) return;
    if (left < a.left) left = a.left;
    if (right > a.right - 1) right = a.right - 1;
    if (left > right) return;
    run->Add((float)left + offsetStart, (float)row);
    run->Add((float)right + 1 + offsetEnd, (float)row);
}

}  // namespace

int D3D9DrawCircleShape(int x, int y, int r, unsigned colour, int fill) {
    if (Dev() == nullptr) return -1;
    LINE_RUN run;
    if (StartCircle(&run, colour, fill ? D3DPT_LINELIST : D3DPT_POINTLIST) != 0) return -1;
    const RECT &area = CurrentDrawState.Settings.DrawArea;
    uint8_t *rowsDone = nullptr;
    if (fill) {
        // One flag byte for each row from 0 to the bottom of the draw area; at least one byte is
        // reserved even when the area is empty.
        int rows = area.bottom > 0 ? area.bottom : 1;
        if (ReserveDrawWorkBuffer(1, rows) != 0)
            ExitWithErrorUtf16(L"メモリの確保に失敗しました in G_D3D_DrawCircle");
        rowsDone = static_cast<uint8_t *>(GetDrawWorkBuffer(1));
        std::memset(rowsDone, 0, rows);
    }
    float ox = D3D9Device.PixelCentreX, oy = D3D9Device.PixelCentreY;
    auto span = [&](int row, int half) {
        // A row is drawn by the first span that reaches it and later ones are ignored, as the walk
        // below meets the same row more than once and a translucent circle would blend twice. The
        // range test also protects the index into rowsDone.
        if (row < 0 || row >= area.bottom || rowsDone[row]) return;
        rowsDone[row] = 1;
        AddSpan(&run, row, x - half, x + half, ox, oy);
    };
    auto point = [&](int px, int py) {
        if (px >= area.left && px < area.right && py >= area.top && py < area.bottom)
            run.Add((float)px, (float)py);
    };
    // Walks one eighth of the circle with integers and mirrors each step into the other seven; d
    // decides when cy drops. For r = 3 the steps are (0,3), (1,3) and (2,2). A negative radius
    // skips the loop and draws nothing.
    int cx = 0, cy = r, d = 3 - 2 * r;
    while (cx <= cy) {
        if (fill) {
            span(y - cy, cx), span(y + cy, cx), span(y - cx, cy), span(y + cx, cy);
        } else {
            point(x + cx, y + cy), point(x - cx, y + cy), point(x + cx, y - cy),
                point(x - cx, y - cy), point(x + cy, y + cx), point(x - cy, y + cx),
                point(x + cy, y - cx), point(x - cy, y - cx);
        }
        if (d < 0) d += 4 * cx + 6;
        else d += 4 * (cx - cy) + 10, --cy;
        ++cx;
    }
    run.Draw();
    return 0;
}

int D3D9DrawThickCircle(int x, int y, int r, unsigned colour, int thickness) {
    // A ring needs a thickness of at least 2; thinner requests fail before anything is flushed.
    if (thickness < 2) return -1;
    if (Dev() == nullptr) return -1;
    LINE_RUN run;
    if (StartCircle(&run, colour, D3DPT_LINELIST) != 0) return -1;
    const RECT &area = CurrentDrawState.Settings.DrawArea;
    int rows = area.bottom > 0 ? area.bottom : 1;
    if (ReserveDrawWorkBuffer(1, rows * (unsigned)sizeof(CIRCLE_ROW_SPAN)) != 0) return -1;
    CIRCLE_ROW_SPAN *spans = static_cast<CIRCLE_ROW_SPAN *>(GetDrawWorkBuffer(1));
    // Zeroed flags mark rows the circle does not touch, and the loop below skips them.
    std::memset(spans, 0, rows * sizeof(CIRCLE_ROW_SPAN));
    // The vertex pointer is fetched again after the second reservation so that the run uses the
    // buffer's current address.
    run.Vertices = static_cast<VERTEX_UNTEXTURED *>(GetDrawWorkBuffer(0));
    BuildThickCircleSpans(x, y, r, thickness, spans);
    for (int row = area.top; row < area.bottom; ++row) {
        const CIRCLE_ROW_SPAN &s = spans[row];
        if (s.Flags == 0) continue;
        // A row that crosses the hole gets one span on each side. With outer 10 to 30 and inner 15
        // to 25, pixels 10 to 15 and 25 to 30 are drawn and 16 to 24 stay untouched. Other rows
        // get a single span across.
        if ((s.Flags & 0xC) && s.InnerLeft < s.InnerRight) {
            AddSpan(&run, row, s.OuterLeft, s.InnerLeft, 0, 0);
            AddSpan(&run, row, s.InnerRight, s.OuterRight, 0, 0);
        } else {
            AddSpan(&run, row, s.OuterLeft, s.OuterRight, 0, 0);
        }
    }
    run.Draw();
    return 0;
}

}  // namespace Ruvio
