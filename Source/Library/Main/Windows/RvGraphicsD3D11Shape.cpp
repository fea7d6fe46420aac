// Direct3D 11 backend: the 2D draws that are more than a rectangle of texels: rotated graphs,
// graphs on free quads (one quad or a grid of them), and circles.
#include "RvGraphicsD3D11Internal.h"

#include "RvMemImgBridge.h"
#include "RvModel.h"
#include "RvSystemWin.h"
#include "RvWindow.h"

#include <cmath>
#include <cstring>

namespace Ruvio {

namespace {

const unsigned FLAG_UNTEXTURED = 0x20, FLAG_TEXTURED = 0x8000;
// Vertices collected before part of a circle is drawn. It has to stay even: rows are added as two
// vertices of a line list, and an odd limit would tear a pair apart between two draws.
const int CIRCLE_CHUNK = 2000;

// The flags of the free-quad draw in progress, for the tiles it draws.
unsigned QuadFlags = FLAG_TEXTURED;

float Depth2D() { return CurrentDrawState.Settings.Draw2DDepth; }

D3D11_VERTEX_TEX TexVertex(float x, float y, float u, float v) {
    return D3D11_VERTEX_TEX{x, y, Depth2D(), 1.0f, D3D11Batch.DrawColour, u, v};
}

// Appends two triangles to the shared batch, picking the four corners through order. The batch
// must hold textured vertices (kind 1), whose seven 4-byte fields make the 28 bytes copied here.
// Nothing is drawn yet; a failed reservation gives -1 with nothing written.
int WriteTriangles(const D3D11_VERTEX_TEX *corners, const int order[6]) {
    if (D3D11Batch.Kind != 1) return -1;
    uint8_t *at = D3D11ReserveBatchVertices(6);
    if (at == nullptr) return -1;
    for (int i = 0; i < 6; ++i) std::memcpy(at + i * 28, &corners[order[i]], 28);
    return 0;
}

// ---------------------------------------------------------------- rotation

struct ROTATION {
    // (HalfW, HalfH) is the point of the graph, in its own pixels, that lands on (Cx, Cy). It is
    // usually half the size, but MakeRotation moves it by half a pixel for some sizes.
    float Cx, Cy, HalfW, HalfH, Sin, Cos, Scale;
    int Turn;
    // Set when the float position differs from the integer one; D3D11DrawGraphRotated then tries
    // to snap both axes of the tiles.
    bool Fractional;
};

bool NearRightAngle(double angle) {
    const double d = 0.06981317007977318;
    if (angle < -d || angle > 6.3529984772593595) return true;
    return (angle > -d && angle < d) || (angle > 1.5009831567151235 && angle < 1.6406094968746698) ||
           (angle > 3.07177948351002 && angle < 3.2114058236695664) ||
           (angle > 4.642575810304916 && angle < 4.782202150464463) ||
           (angle > 6.213372137099813 && angle < 6.3529984772593595);
}

// Picks the centre and the pivot so that an unscaled, unturned graph ends on whole pixel edges.
// The cases below are tried in order: free float placement, a fractional position, a scaled graph
// (left as set above), then the parity of width and height.
ROTATION MakeRotation(int x, int y, float fx, float fy, double scale, double angle,
                      const GRAPH_RECORD *graph, int turn, int intCoords) {
    ROTATION r = {};
    r.Scale = (float)scale;
    r.Turn = turn;
    r.Sin = angle == 0.0 ? 0.0f : sinf((float)angle);
    r.Cos = angle == 0.0 ? 1.0f : cosf((float)angle);
    // Float placement needs both a float call and a draw mode other than 0; it uses the float
    // sizes and no pixel correction.
    if (!intCoords && CurrentDrawState.Settings.DrawMode != 0) {
        r.HalfW = graph->WidthF * 0.5f, r.HalfH = graph->HeightF * 0.5f;
        r.Cx = fx, r.Cy = fy;
        return r;
    }
    int w = graph->Width, h = graph->Height;
    r.HalfW = w * 0.5f, r.HalfH = h * 0.5f;
    r.Cx = (float)x, r.Cy = (float)y;
    // The two positions disagree, so the caller gave a fraction. The centre becomes the middle of
    // pixel (x, y) and the fraction itself is dropped.
    if (fabsf(fx - (float)x) >= 1e-5f || fabsf(fy - (float)y) >= 1e-5f) {
        r.Cx = x + 0.5f, r.Cy = y + 0.5f;
        r.Fractional = true;
    } else if (scale != 1.0) {
    } else if ((w & 1) != (h & 1)) {
        // One odd side: 5 by 4 at x = 10 gets HalfW 2.0, so its columns run from 8 to 13 and not
        // from 7.5 to 12.5.
        if (w & 1) r.HalfW -= 0.5f;
        else r.HalfH -= 0.5f;
    } else if (w & 1) {
        // Both sides odd: here the centre moves instead of the pivot. With 5 by 5 at x = 10 the
        // centre is 9.5 and the edges fall on 7 and 12.
        r.Cx -= 0.5f, r.Cy -= 0.5f;
    } else {
        r.HalfW = (float)(w / 2), r.HalfH = (float)(h / 2);
    }
    return r;
}

// Takes the corner relative to the pivot, scales it, mirrors it in x when Turn is set, rotates it
// and adds the centre. Mirroring comes before the rotation, so the graph flips along its own width
// and not along the screen.
void RotateCorner(const ROTATION &r, float px, float py, float *x, float *y) {
    float ox = (px - r.HalfW) * r.Scale * (r.Turn ? -1.0f : 1.0f), oy = (py - r.HalfH) * r.Scale;
    *x = r.Cx + ox * r.Cos - oy * r.Sin;
    *y = r.Cy + ox * r.Sin + oy * r.Cos;
}

// Moves all four coordinates of one axis by -0.5 when two of them meet on a pixel edge.
void SnapAxis(float *values[4], float tolerance, bool needInteger) {
    for (int a = 0; a < 4; ++a)
        for (int b = a + 1; b < 4; ++b) {
            // Two corners sharing a coordinate mean that an edge runs straight along the other
            // axis. A graph turned by 30 degrees has no such pair and is left where it is.
            if (fabsf(*values[a] - *values[b]) >= 0.01f) continue;
            if (needInteger && fabsf(*values[a] - roundf(*values[a])) >= tolerance) continue;
            // All four values move together, which keeps the shape, and the return after the first
            // match keeps the shift at one half pixel.
            for (int k = 0; k < 4; ++k) *values[k] -= 0.5f;
            return;
        }
}

// ---------------------------------------------------------------- grid of a free quad

D3D11_VERTEX_TEX GridVertices[64];

}  // namespace

// Draws the tiles of the graph one after another with the same rotation, so they stay joined. The
// vertices go into the batch; if a tile fails, those before it remain queued. Blend graphs are
// refused here with -1.
int D3D11DrawGraphRotated(int x, int y, float fx, float fy, double scale, double angle,
                          GRAPH_RECORD *graph, GRAPH_RECORD *blend, int transFlag, int turn,
                          int intCoords) {
    if (!D3D11IsDeviceValid() || graph == nullptr || graph->Source == nullptr || blend != nullptr)
        return -1;
    // A zero scale would fold every tile into a single point.
    if (scale == 0.0) return -1;
    unsigned flags = D3D11GraphDrawFlags(graph, transFlag);
    ROTATION r = MakeRotation(x, y, fx, fy, scale, angle, graph, turn, intCoords);
    bool snapRightAngle = intCoords && !r.Fractional && angle != 0.0 && NearRightAngle(angle);
    // Corners of a graph cut into several tiles get a wider tolerance for lying on a whole pixel.
    // SnapAxis uses it just for fractional positions.
    float tolerance = graph->DrawTileCount > 1 ? 0.001f : 1e-4f;
    // Corners 0 and 3 are opposite each other; the two triangles share the diagonal from 1 to 2.
    static const int order[6] = {0, 1, 2, 3, 2, 1};
    for (int i = 0; i < graph->DrawTileCount; ++i) {
        const GRAPH_DRAW_TILE &tile = graph->DrawTiles[i];
        D3D11UseTileTexture(tile.Tile, flags);
        D3D11_VERTEX_TEX c[4];
        for (int k = 0; k < 4; ++k) {
            float px, py;
            RotateCorner(r, tile.Corners[k].X, tile.Corners[k].Y, &px, &py);
            c[k] = TexVertex(px, py, tile.Corners[k].U, tile.Corners[k].V);
        }
        float *xs[4] = {&c[0].x, &c[1].x, &c[2].x, &c[3].x};
        float *ys[4] = {&c[0].y, &c[1].y, &c[2].y, &c[3].y};
        if (r.Fractional) {
            SnapAxis(xs, tolerance, true);
            SnapAxis(ys, tolerance, true);
        } else if (snapRightAngle) {
            if (graph->Width & 1) SnapAxis(xs, tolerance, false);
            if (graph->Height & 1) SnapAxis(ys, tolerance, false);
        }
        if (WriteTriangles(c, order) != 0) return -1;
    }
    return 0;
}

// Draws a columns by rows lattice, stored row by row, as triangle strips joined into as few draws
// as the index space allows. The pending batch is flushed first, because this draw goes straight
// to the device and would otherwise overtake it. Indices are 16-bit, so columns * rows must stay
// within 65536.
int D3D11DrawTexturedGrid(const D3D11_VERTEX_TEX *vertices, int columns, int rows) {
    if (!D3D11IsDeviceValid()) return 0;
    if (columns < 2 || rows < 2) return -1;
    D3D11FlushPending();
    uint16_t indices[1024];
    int count = 0;
    for (int row = 0; row + 1 < rows; ++row) {
        int needed = 2 * columns + (count > 0 ? 2 : 0);
        // A row that no longer fits starts a new draw and needs no joining indices. An 8 by 8 grid
        // takes 16 + 6 * 18 = 124 indices and goes out in one.
        if (count > 0 && count + needed > 1000) {
            if (D3D11DrawIndexedVertexArray(1, D3D11_PRIMITIVE_TOPOLOGY_TRIANGLESTRIP, vertices,
                                            columns * rows, indices, count,
                                            DXGI_FORMAT_R16_UINT, 1) != 0)
                return -1;
            count = 0;
        }
        if (count > 0) {
            // Repeating the last index and the next row's first one gives triangles without area,
            // which join the strips invisibly. With 8 columns the first row ends 15, 7; then come
            // 7, 16 and the second row's own 16, 8. Two extra indices keep the winding unchanged.
            indices[count] = indices[count - 1];
            indices[count + 1] = (uint16_t)((row + 1) * columns);
            count += 2;
        }
        for (int col = 0; col < columns && count + 2 <= 1000; ++col) {
            indices[count++] = (uint16_t)((row + 1) * columns + col);
            indices[count++] = (uint16_t)(row * columns + col);
        }
    }
    if (count == 0) return 0;
    return D3D11DrawIndexedVertexArray(1, D3D11_PRIMITIVE_TOPOLOGY_TRIANGLESTRIP, vertices,
                                       columns * rows, indices, count, DXGI_FORMAT_R16_UINT, 1);
}

// Corners run top left, top right, bottom left, bottom right. Two triangles map a texture
// correctly just on a parallelogram; on other shapes a kink shows along the diagonal, so those
// become a lattice of 8 by 8 points. A nonzero low byte of noSubdivision forces two triangles.
// QuadFlags must be set beforehand.
int D3D11DrawTexturedQuadSubdivided(float x1, float y1, float x2, float y2, float x3, float y3,
                                    float x4, float y4, const GRAPH_DRAW_TILE *tile,
                                    int noSubdivision) {
    D3D11UseTileTexture(tile->Tile, QuadFlags);
    float u1 = tile->Corners[0].U, v1 = tile->Corners[0].V;
    float u2 = tile->Corners[3].U, v2 = tile->Corners[3].V;
    // Opposite sides may differ by less than one pixel and still count as equal.
    bool parallelogram = fabsf((x2 - x1) - (x4 - x3)) < 1 && fabsf((y2 - y1) - (y4 - y3)) < 1 &&
                         fabsf((x3 - x1) - (x4 - x2)) < 1 && fabsf((y3 - y1) - (y4 - y2)) < 1;
    if ((noSubdivision & 0xFF) == 0 && !parallelogram) {
        float tx1 = tile->Corners[0].X, ty1 = tile->Corners[0].Y;
        float tx2 = tile->Corners[3].X, ty2 = tile->Corners[3].Y;
        // A thousandth of a texel in texture coordinates. A tile 64 wide with U from 0 to 0.25
        // gives about 0.0000039; a tile without width gives 0 and avoids the division.
        float du = tx2 != tx1 ? (u2 - u1) / (tx2 - tx1) * 0.001f : 0.0f;
        float dv = ty2 != ty1 ? (v2 - v1) / (ty2 - ty1) * 0.001f : 0.0f;
        // Edges on the texture's own border stay as they are; inner ones move inwards, so sampling
        // does not reach into the neighbouring texels.
        float left = u1 < 1e-6f ? u1 : u1 + du, right = u2 > 0.99999f ? u2 : u2 - du;
        float top = v1 < 1e-6f ? v1 : v1 + dv, bottom = v2 > 0.99999f ? v2 : v2 - dv;
        for (int j = 0; j < 8; ++j) {
            float t = j / 7.0f;
            float lx = x1 + (x3 - x1) * t, ly = y1 + (y3 - y1) * t;
            float rx = x2 + (x4 - x2) * t, ry = y2 + (y4 - y2) * t;
            for (int i = 0; i < 8; ++i) {
                float s = i / 7.0f;
                GridVertices[j * 8 + i] = TexVertex(lx + (rx - lx) * s, ly + (ry - ly) * s,
                                                    left + (right - left) * s, top + (bottom - top) * t);
            }
        }
        return D3D11DrawTexturedGrid(GridVertices, 8, 8);
    }
    // The plain quad is drawn in by a sixteenth of a texel instead, on all four sides: 0.000244
    // for a texture 256 wide.
    float insetU = 0.0625f / tile->Tile->TextureWidth, insetV = 0.0625f / tile->Tile->TextureHeight;
    D3D11_VERTEX_TEX c[4] = {TexVertex(x1, y1, u1 + insetU, v1 + insetV),
                             TexVertex(x2, y2, u2 - insetU, v1 + insetV),
                             TexVertex(x3, y3, u1 + insetU, v2 - insetV),
                             TexVertex(x4, y4, u2 - insetU, v2 - insetV)};
    // Signs of the turn at corners 1 and 4. An upright 10 by 10 quad gives 100 for both; a
    // mirrored one gives -100 for both and takes the reversed order, so its triangles wind the
    // same way as the upright one's.
    float r = (y3 - y1) * (x2 - x1) - (y2 - y1) * (x3 - x1);
    float s = (x3 - x4) * (y2 - y4) - (x2 - x4) * (y3 - y4);
    static const int facing[6] = {0, 2, 1, 3, 1, 2}, other[6] = {0, 1, 2, 3, 2, 1};
    return WriteTriangles(c, r <= 0 && s <= 0 ? facing : other);
}

// Draws a graph on a free quad with float corners. A one-tile graph uses the corners directly;
// otherwise each tile gets its own quad inside the large one. QuadFlags is set here for all of
// them.
int D3D11DrawGraphQuadF(float x1, float y1, float x2, float y2, float x3, float y3, float x4,
                        float y4, GRAPH_RECORD *graph, GRAPH_RECORD *blend, int transFlag,
                        int flag) {
    if (!D3D11IsDeviceValid() || graph == nullptr || graph->Source == nullptr) return -1;
    // The integer version handles blend graphs and returns here just without one, so the two
    // functions cannot call each other endlessly. The casts drop the fractions.
    if (blend != nullptr)
        return D3D11DrawGraphQuad((int)x1, (int)y1, (int)x2, (int)y2, (int)x3, (int)y3, (int)x4,
                                  (int)y4, graph, blend, transFlag, flag);
    QuadFlags = D3D11GraphDrawFlags(graph, transFlag);
    if (graph->DrawTileCount == 1)
        return D3D11DrawTexturedQuadSubdivided(x1, y1, x2, y2, x3, y3, x4, y4, &graph->DrawTiles[0], 0);
    // Maps a point of the graph into the quad: down the left and right edges by its height
    // fraction, then across by its width fraction. In a graph 256 wide, px = 128 lands halfway
    // between the edges. The same input gives the same point whichever tile asks, which keeps
    // shared corners together.
    auto place = [&](float px, float py, float *ox, float *oy) {
        double fyr = py / (double)graph->HeightF, fxr = px / (double)graph->WidthF;
        double lx = x1 + (x3 - x1) * fyr, ly = y1 + (y3 - y1) * fyr;
        double rx = x2 + (x4 - x2) * fyr, ry = y2 + (y4 - y2) * fyr;
        *ox = (float)(lx + (rx - lx) * fxr);
        *oy = (float)(ly + (ry - ly) * fxr);
    };
    for (int i = 0; i < graph->DrawTileCount; ++i) {
        const GRAPH_DRAW_TILE &tile = graph->DrawTiles[i];
        float p[8];
        for (int k = 0; k < 4; ++k) place(tile.Corners[k].X, tile.Corners[k].Y, &p[2 * k], &p[2 * k + 1]);
        if (D3D11DrawTexturedQuadSubdivided(p[0], p[1], p[2], p[3], p[4], p[5], p[6], p[7], &tile, 0) != 0)
            return -1;
    }
    return 0;
}

// Sorts the quad into the simplest draw that suits it: an upright rectangle, a blended quad, or a
// plain quad in float coordinates.
int D3D11DrawGraphQuad(int x1, int y1, int x2, int y2, int x3, int y3, int x4, int y4,
                       GRAPH_RECORD *graph, GRAPH_RECORD *blend, int transFlag, int reserved) {
    // An upright rectangle is given fully by corners 1 and 4, so it can be stretched, with or
    // without a blend graph.
    if (x1 == x3 && x2 == x4 && y1 == y2 && y3 == y4)
        return D3D11DrawGraphStretched(x1, y1, x4, y4, (float)x1, (float)y1, (float)x4, (float)y4,
                                       graph, blend, transFlag, 1);
    if (blend != nullptr)
        return D3D11DrawGraphQuadBlended(x1, y1, x2, y2, x3, y3, x4, y4, graph, blend, transFlag);
    return D3D11DrawGraphQuadF((float)x1, (float)y1, (float)x2, (float)y2, (float)x3, (float)y3,
                               (float)x4, (float)y4, graph, nullptr, transFlag, reserved);
}

// ---------------------------------------------------------------- circles

namespace {

struct CIRCLE_DRAW {
    D3D11_VERTEX_PLAIN *Vertices;
    int Count;
    uint32_t Colour;
    D3D11_PRIMITIVE_TOPOLOGY Topology;
    RECT Area;
};

// Draws what has been collected and empties the list, so the same memory can be filled again. An
// empty list makes no draw call and counts as success.
int FlushCircle(CIRCLE_DRAW &c) {
    if (c.Count == 0) return 0;
    int result = D3D11DrawVertexArray(0, c.Topology, c.Vertices, c.Count, 1);
    c.Count = 0;
    return result;
}

// Makes room before writing, so Count stays within CIRCLE_CHUNK. A big shape therefore goes out in
// several draws, and the rest waits for the FlushCircle at its end.
void AddVertex(CIRCLE_DRAW &c, float x, float y) {
    if (c.Count >= CIRCLE_CHUNK) FlushCircle(c);
    c.Vertices[c.Count++] = D3D11_VERTEX_PLAIN{x, y, Depth2D(), 1.0f, c.Colour};
}

// Right and bottom of the draw area are exclusive. The 0.1 moves the point off the pixel's edge
// while keeping it inside pixel (x, y).
void AddPoint(CIRCLE_DRAW &c, int x, int y) {
    if (x < c.Area.left || x >= c.Area.right || y < c.Area.top || y >= c.Area.bottom) return;
    AddVertex(c, x + 0.1f, y + 0.1f);
}

// One row of a filled shape from xl to xr, clipped; yOffset places the line inside the row.
void AddRow(CIRCLE_DRAW &c, int row, int xl, int xr, float yOffset) {
    if (row < c.Area.top || row >= c.Area.bottom) return;
    // xr is inclusive, but the area's right edge is not. A row from -5 to 700 in an area from 0 to
    // 640 becomes 0 to 639.
    int left = xl > c.Area.left ? xl : c.Area.left;
    int right = xr < c.Area.right - 1 ? xr : c.Area.right - 1;
    if (right < left) return;
    AddVertex(c, left + 0.1f, row + yOffset);
    // A line leaves out the pixel it ends in, so the end goes one pixel past the last one wanted.
    AddVertex(c, right + 1 + 0.1f, row + yOffset);
}

// Prepares the device and the empty list for one shape. The vertices lie in work buffer 0, 20
// bytes each, so that buffer must not be reserved again before the last FlushCircle; the row
// tables use buffer 1.
int BeginCircle(CIRCLE_DRAW &c, unsigned colour, D3D11_PRIMITIVE_TOPOLOGY topology) {
    // Queued draws go out first, since the texture, flags and blend set below would otherwise
    // apply to them.
    D3D11FlushPending();
    if (!D3D11IsDeviceValid() || ReserveDrawWorkBuffer(0, CIRCLE_CHUNK * 20) != 0) return -1;
    D3D11ClearDrawTexture();
    D3D11SetupDrawIfNeeded(FLAG_UNTEXTURED);
    if (D3D11Draw.ChoiceDirty) D3D11SelectBlendAndShader();
    c.Vertices = static_cast<D3D11_VERTEX_PLAIN *>(GetDrawWorkBuffer(0));
    c.Count = 0;
    c.Colour = D3D11ShapeColour(colour);
    c.Topology = topology;
    c.Area = CurrentDrawState.Settings.DrawArea;
    return 0;
}

}  // namespace

// Walks one eighth of the circle with an integer error term and mirrors each step into the others.
// An outline adds points; a filled circle adds horizontal rows. Radius 0 gives a single pixel, and
// a negative radius adds nothing because the loop does not start.
int D3D11DrawCircleShape(int x, int y, int radius, unsigned colour, int fill) {
    CIRCLE_DRAW c;
    if (BeginCircle(c, colour, fill ? D3D11_PRIMITIVE_TOPOLOGY_LINELIST
                                    : D3D11_PRIMITIVE_TOPOLOGY_POINTLIST) != 0)
        return -1;
    uint8_t *rowDone = nullptr;
    if (fill) {
        // One mark for each row from 0 to the bottom of the draw area. The extra byte keeps the
        // reservation above zero when no row is visible.
        int rows = c.Area.bottom > 0 ? c.Area.bottom : 0;
        if (ReserveDrawWorkBuffer(1, (unsigned)rows + 1) != 0)
            ExitWithErrorUtf16(L"メモリの確保に失敗しました in G_D3D_DrawCircle");
        rowDone = static_cast<uint8_t *>(GetDrawWorkBuffer(1));
        std::memset(rowDone, 0, (size_t)rows + 1);
    }
    // Several steps reach the same row. The mark lets just the first one draw it, so a translucent
    // colour is not blended twice; that first span therefore has to be the widest.
    auto row = [&](int r, int xl, int xr) {
        if (r < 0 || r >= c.Area.bottom || rowDone[r]) return;
        rowDone[r] = 1;
        AddRow(c, r, xl, xr, 0.2f);
    };
    int px = 0, py = radius, d = 3 - 2 * radius;
    bool first = true;
    while (py >= px) {
        bool stepDown = d >= 0;
        if (fill) {
            // At the start px is 0 and mirrored points coincide, so the four tips are handled
            // apart.
            if (first) {
                row(y, x - radius, x + radius);
                if (stepDown) row(y + radius, x, x), row(y - radius, x, x);
            } else {
                row(y + px, x - py, x + py);
                row(y - px, x - py, x + py);
                // Rows at distance py wait until py is about to shrink, when px is at its widest
                // for them. With radius 3, rows y + 3 and y - 3 are skipped at px = 0 and drawn at
                // px = 1, from x - 1 to x + 1.
                if (stepDown) row(y + py, x - px, x + px), row(y - py, x - px, x + px);
            }
        } else if (first) {
            AddPoint(c, x - radius, y), AddPoint(c, x + radius, y);
            AddPoint(c, x, y + radius), AddPoint(c, x, y - radius);
        } else {
            const int pts[8][2] = {{x + px, y + py}, {x - px, y + py}, {x + px, y - py},
                                   {x - px, y - py}, {x + py, y + px}, {x - py, y + px},
                                   {x + py, y - px}, {x - py, y - px}};
            for (const auto &p : pts) AddPoint(c, p[0], p[1]);
        }
        // d starts at 3 - 2 * radius. While it is negative the walk goes sideways; otherwise it
        // also steps one row inwards. Radius 3 gives d = -3, 3, 5 for the points (0,3), (1,3),
        // (2,2), and then px passes py.
        if (d < 0) d += 4 * px + 6;
        else d += 4 * (px - py) + 10, --py;
        ++px;
        first = false;
    }
    return FlushCircle(c);
}

// Draws a ring from a table with one span record for each row, cleared first and then filled by
// BuildThickCircleSpans. A thickness of 1 or less is refused with -1 before anything is touched.
int D3D11DrawThickCircle(int x, int y, int radius, unsigned colour, int thickness) {
    if (thickness <= 1) return -1;
    CIRCLE_DRAW c;
    if (BeginCircle(c, colour, D3D11_PRIMITIVE_TOPOLOGY_LINELIST) != 0) return -1;
    int rows = c.Area.bottom > 0 ? c.Area.bottom : 0;
    if (ReserveDrawWorkBuffer(1, (unsigned)(rows + 1) * sizeof(CIRCLE_ROW_SPAN)) != 0) return -1;
    CIRCLE_ROW_SPAN *spans = static_cast<CIRCLE_ROW_SPAN *>(GetDrawWorkBuffer(1));
    std::memset(spans, 0, (size_t)(rows + 1) * sizeof(CIRCLE_ROW_SPAN));
    BuildThickCircleSpans(x, y, radius, thickness, spans);
    // The table is indexed by screen row from 0, so the loop starts at the top of the draw area or
    // at row 0, whichever is lower on the screen.
    for (int r = c.Area.top > 0 ? c.Area.top : 0; r < rows; ++r) {
        const CIRCLE_ROW_SPAN &s = spans[r];
        if (s.Flags == 0) continue;
        // A row that crosses the hole is drawn as a left and a right piece. When the inner edges
        // meet or cross there is no gap, and one span covers the row.
        if ((s.Flags & 0xC) && s.InnerLeft < s.InnerRight) {
            AddRow(c, r, s.OuterLeft, s.InnerLeft, 0.1f);
            AddRow(c, r, s.InnerRight, s.OuterRight, 0.1f);
        } else {
            AddRow(c, r, s.OuterLeft, s.OuterRight, 0.1f);
        }
    }
    return FlushCircle(c);
}

}  // namespace Ruvio
