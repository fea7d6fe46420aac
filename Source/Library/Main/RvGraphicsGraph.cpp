// Graph handles: the record callbacks, handle checks, derived graphs and draw tiles.
#include "RvGraphics.h"

#include "RvLog.h"
#include "RvMemImgBridge.h"
#include "RvMemory.h"
#include "RvSystemWin.h"
#include "RvWindow.h"

#include <cstring>

namespace Ruvio {

namespace {

// Live graph handles by record index, so that the reload can walk them in order.
int LiveGraphHandles[GRAPH_MAX_COUNT];
// Static storage starts at zero, while -1 marks an unused index. The constructor fills the table
// during start-up, so GetGraphHandleAtIndex does not report 0 for empty entries.
struct LIVE_GRAPH_TABLE_INIT {
    LIVE_GRAPH_TABLE_INIT() {
        for (int &h : LiveGraphHandles) h = -1;
    }
} LiveGraphTableInit;

int IsHardwareSource(const GRAPH_SOURCE *source) {
    return source != nullptr && source->Request.Bytes[TFR_HARDWARE] != 0;
}

// GRAPH_RECORD already has room for GRAPH_RECORD_INLINE_TILES tiles, so the tiles beyond that
// number are what enlarges the record.
int RecordSizeForTiles(int tileCount) {
    int extra = tileCount > GRAPH_RECORD_INLINE_TILES ? tileCount - GRAPH_RECORD_INLINE_TILES : 0;
    return (int)sizeof(GRAPH_RECORD) + extra * (int)sizeof(GRAPH_DRAW_TILE);
}

// Ranges are half open, so touching edges do not count: a graph starting at 256 misses a tile
// covering 0 to 255.
int TileOverlapsInt(const GRAPH_TEXTURE_TILE &t, const GRAPH_RECORD &g) {
    return t.X < g.SourceX + g.Width && g.SourceX < t.X + t.UsedWidth &&
           t.Y < g.SourceY + g.Height && g.SourceY < t.Y + t.UsedHeight;
}

// Two ranges overlap when either one starts inside the other. The end positions are excluded, as
// in the integer test.
int RangeOverlapsFloat(float origin, float size, int tilePos, int tileUsed) {
    int originInTile = origin >= (float)tilePos && origin < (float)(tilePos + tileUsed);
    int tileInGraph = (float)tilePos >= origin && (float)tilePos < origin + size;
    return originInTile || tileInGraph;
}

int TileOverlapsFloat(const GRAPH_TEXTURE_TILE &t, const GRAPH_RECORD &g) {
    return RangeOverlapsFloat(g.SourceXF, g.WidthF, t.X, t.UsedWidth) &&
           RangeOverlapsFloat(g.SourceYF, g.HeightF, t.Y, t.UsedHeight);
}

// One axis of an integer-mode draw tile.
void PlaceIntAxis(int origin, int size, int tilePos, int tileUsed, int *dest, int *texel,
                  int *length) {
    // Assumes the ranges overlap; otherwise the length could be negative. A graph at 100 with size
    // 300 over two tiles of 256 takes 156 pixels from texel 100 of the first, then 144 from texel
    // 0 of the second, placed at 156.
    if (origin < tilePos) {
        *dest = tilePos - origin;
        *texel = 0;
        *length = tileUsed;
        if (origin + size < tilePos + tileUsed) *length = origin + size - tilePos;
    } else {
        *dest = 0;
        *texel = origin - tilePos;
        *length = size;
        if (tilePos + tileUsed < origin + size) *length = tilePos + tileUsed - origin;
    }
}

// One axis of a float-mode draw tile; the integer length rounds up a remainder above 0.01.
void PlaceFloatAxis(float origin, float size, int tilePos, int tileUsed, float *destF,
                    float *texelF, float *lengthF, int *dest, int *texel, int *length) {
    if (origin < (float)tilePos) {
        *destF = (float)tilePos - origin;
        *texelF = 0.0f;
        *lengthF = (float)(tilePos + tileUsed) > origin + size ? origin + size - (float)tilePos
                                                                : (float)tileUsed;
    } else {
        *destF = 0.0f;
        *texelF = origin - (float)tilePos;
        *lengthF = size;
        // The graph may run past this tile, so its length stops at the used edge and the next tile
        // continues from there.
        float toTileEnd = (float)(tilePos + tileUsed) - origin;
        if (toTileEnd <= size) *lengthF = toTileEnd;
    }
    *dest = (int)*destF;
    *texel = (int)*texelF;
    // The end is measured from the truncated texel, so the integer range also covers the
    // fractional start. Texel 10.5 with length 20.25 gives texel 10, end 20.75 and length 21.
    float end = *texelF + *lengthF - (float)*texel;
    *length = (int)end;
    if (end - (float)*length > 0.01f) {
        *length += 1;
        // Rounding up must not reach texels outside the used part of the tile.
        if (*texel + *length > tileUsed) *length = tileUsed - *texel;
    }
}

void FillCorners(GRAPH_DRAW_TILE *d, const GRAPH_RECORD &g) {
    const GRAPH_TEXTURE_TILE &t = *d->Tile;
    float left = d->DestXF, top = d->DestYF;
    float right = d->DestXF + d->WidthF, bottom = d->DestYF + d->HeightF;
    // Texture coordinates divide by the full texture size, not the used size, because a tile may
    // fill only part of its texture.
    float u0 = d->TexelXF / t.TextureWidth, u1 = (d->TexelXF + d->WidthF) / t.TextureWidth;
    float v0 = d->TexelYF / t.TextureHeight, v1 = (d->TexelYF + d->HeightF) / t.TextureHeight;
    d->Corners[0] = {left, top, u0, v0};
    d->Corners[1] = {right, top, u1, v0};
    d->Corners[2] = {left, bottom, u0, v1};
    d->Corners[3] = {right, bottom, u1, v1};
    // Marks corners on or above the diagonal from the graph's bottom left to its top right. A
    // 200x100 graph on a single tile gets 1, 1, 1, 0. WidthF must not be zero.
    for (int k = 0; k < 4; ++k) {
        float limit = g.HeightF - d->Corners[k].X * (g.HeightF / g.WidthF);
        d->CornerSideFlags[k] = d->Corners[k].Y <= limit ? 1 : 0;
    }
}

void FillDrawTile(GRAPH_DRAW_TILE *d, GRAPH_TEXTURE_TILE *tile, const GRAPH_RECORD &g,
                  int useFloat) {
    d->Tile = tile;
    if (useFloat) {
        PlaceFloatAxis(g.SourceXF, g.WidthF, tile->X, tile->UsedWidth, &d->DestXF, &d->TexelXF,
                       &d->WidthF, &d->DestX, &d->TexelX, &d->Width);
        PlaceFloatAxis(g.SourceYF, g.HeightF, tile->Y, tile->UsedHeight, &d->DestYF,
                       &d->TexelYF, &d->HeightF, &d->DestY, &d->TexelY, &d->Height);
    } else {
        PlaceIntAxis(g.SourceX, g.Width, tile->X, tile->UsedWidth, &d->DestX, &d->TexelX,
                     &d->Width);
        PlaceIntAxis(g.SourceY, g.Height, tile->Y, tile->UsedHeight, &d->DestY, &d->TexelY,
                     &d->Height);
        // FillCorners reads the float fields alone, so integer mode has to copy its results into
        // them before the call.
        d->DestXF = (float)d->DestX;
        d->DestYF = (float)d->DestY;
        d->TexelXF = (float)d->TexelX;
        d->TexelYF = (float)d->TexelY;
        d->WidthF = (float)d->Width;
        d->HeightF = (float)d->Height;
    }
    FillCorners(d, g);
}

// Uses the same tile limit and overlap tests as the filling loop in BuildGraphDrawTiles. They must
// stay identical, or the record could be sized for fewer tiles than are written.
int CountOverlappingTiles(const GRAPH_RECORD &g, int useFloat) {
    const GRAPH_SOURCE *source = g.Source;
    int count = 0;
    int tiles = source->TileCount < GRAPH_MAX_TEXTURE_TILES ? source->TileCount
                                                            : GRAPH_MAX_TEXTURE_TILES;
    for (int i = 0; i < tiles; ++i) {
        const GRAPH_TEXTURE_TILE &t = source->Tiles[i];
        if (useFloat ? TileOverlapsFloat(t, g) : TileOverlapsInt(t, g)) ++count;
    }
    return count;
}

// Drops this graph's share of the source; the textures or image go when the last sharer leaves. A
// software view is released before the image it was made from, and clearing Source makes a second
// call do nothing.
void ReleaseGraphSource(GRAPH_RECORD *graph) {
    GRAPH_SOURCE *source = graph->Source;
    if (source == nullptr) return;
    if (!IsHardwareSource(source)) ReleaseMemImg(&graph->SoftView);
    source->ReferenceCount -= 1;
    if (source->ReferenceCount <= 0) {
        if (IsHardwareSource(source)) HwReleaseGraphTextures(source);
        else ReleaseMemImg(&source->SoftImage);
        FreeTracked(source);
    }
    graph->Source = nullptr;
}

// A graph leaving the draw screen or a render-target slot hands it back to the defaults.
void UnbindDeletedGraph(const GRAPH_RECORD *graph) {
    DRAW_SETTINGS &s = CurrentDrawState.Settings;
    int handle = graph->Header.handle;
    if (s.DrawScreen == handle) SelectDrawScreen(DRAW_SCREEN_FRONT);
    for (int slot = 1; slot < RENDER_TARGET_SLOTS; ++slot) {
        // The slot setting is cleared only after the device has accepted the unbinding, so the
        // stored state keeps matching the device when that call fails.
        if (s.RenderTargets[slot] != handle || !CurrentDrawState.Hardware) continue;
        if (HwBindRenderTarget(slot, -1, 0) == 0) {
            s.RenderTargets[slot] = -1;
            s.SurfaceIndexes[slot] = 0;
            HwRefreshDrawTargetAlphaFlag();
        }
    }
    if (s.BlendGraph == handle) {
        s.BlendGraph = -1;
        UseSoftBlendGraph(nullptr);
    }
    if (s.DepthGraph == handle && CurrentDrawState.GraphicsInitialised) {
        WaitWhileInactiveIfNeeded();
        // The depth graph setting likewise changes only when the check succeeds, and the new depth
        // buffer is bound after the setting is updated.
        if (HwCheckDepthBufferGraph(-2, nullptr) == 0) {
            s.DepthGraph = -2;
            HwBindDrawTargetDepthBuffer();
        }
    }
}

// Returns 0 for a graph that has a source and is marked DiscardOnRestore. A graph without a source
// gets 1 even when marked.
int KeepUnlessDiscarded(void *record) {
    const GRAPH_RECORD *g = static_cast<const GRAPH_RECORD *>(record);
    return g->Source != nullptr && g->DiscardOnRestore ? 0 : 1;
}

}  // namespace

int GetGraphHandleAtIndex(int index) {
    if (index < 0 || index >= GRAPH_MAX_COUNT) return -1;
    return LiveGraphHandles[index];
}

// The cast relies on the header being at the start of GRAPH_RECORD. MovieHandle has to be -1
// because DeleteGraphRecord treats any other value, zero included, as a movie to delete.
void InitGraphRecord(HANDLE_HEADER *record) {
    reinterpret_cast<GRAPH_RECORD *>(record)->MovieHandle = -1;
    // The low 16 bits of a handle are its record index, and DeleteGraphRecord clears the same
    // entry.
    LiveGraphHandles[record->handle & 0xFFFF] = record->handle;
}

int DeleteGraphRecord(HANDLE_HEADER *record) {
    GRAPH_RECORD *graph = reinterpret_cast<GRAPH_RECORD *>(record);
    if (graph->MovieHandle != -1) DeleteHandle(graph->MovieHandle);
    graph->MovieHandle = -1;
    // Unbinding comes before the source is released, so the draw state lets go of the graph while
    // its textures still exist.
    UnbindDeletedGraph(graph);
    ReleaseGraphSource(graph);
    const int noRestore = 1;
    SetGraphRestoreSource(&noRestore, graph->Header.handle, nullptr, nullptr, nullptr, nullptr,
                          nullptr, 0, nullptr, 0, nullptr, nullptr, 0, 0, -1, 1);
    // LostFlag points at a variable outside the record, which lets its owner learn that the graph
    // is gone.
    if (graph->LostFlag != nullptr) *graph->LostFlag = 1;
    LiveGraphHandles[graph->Header.handle & 0xFFFF] = -1;
    return 0;
}

// Returns null for a negative handle, another kind of handle or a missing record. A graph still
// loading is also refused unless asyncThread is set, so ordinary callers never get a half-built
// one.
GRAPH_RECORD *GetGraphRecord(int graph, int asyncThread) {
    if (graph < 0 || ((graph >> 26) & 31) != HANDLE_KIND_GRAPH) return nullptr;
    GRAPH_RECORD *record = static_cast<GRAPH_RECORD *>(GetHandleRecord(graph));
    if (record == nullptr) return nullptr;
    if (!asyncThread && record->Header.asyncLoadCount != 0) return nullptr;
    return record;
}

// Gives 0 both for an invalid handle and for a graph still loading, so the two cannot be told
// apart here.
int IsGraphReady(int graph) { return GetGraphRecord(graph, 0) != nullptr ? 1 : 0; }

int IsGraphMultiSample(int graph) {
    GRAPH_RECORD *record = GetGraphRecord(graph, 0);
    if (record == nullptr || record->Source == nullptr || !IsHardwareSource(record->Source))
        return 0;
    return record->Source->Request.Bytes[TFR_MULTISAMPLE_COUNT] != 0 ? 1 : 0;
}

int IsGraphKeptAtEnd(void *record) {
    return static_cast<GRAPH_RECORD *>(record)->KeepOnGraphicsEnd;
}

// Hardware drawing passes without a size test. In software the blend graph must cover the drawn
// graph in both directions, and a missing blend graph fails.
int CheckBlendGraphSize(const GRAPH_RECORD *drawn) {
    if (CurrentDrawState.Hardware) return 0;
    GRAPH_RECORD *blend = GetGraphRecord(CurrentDrawState.Settings.BlendGraph, 0);
    if (blend == nullptr) return -1;
    if (blend->Width < drawn->Width || blend->Height < drawn->Height) return -1;
    return 0;
}

int BuildGraphDrawTiles(int graph, int useFloat, int asyncThread) {
    // Passing 1 accepts a graph that is still loading, which is needed because the tiles are built
    // before the load is marked as ended.
    GRAPH_RECORD *record = GetGraphRecord(graph, 1);
    if (record == nullptr || record->Source == nullptr) return -1;
    // A software graph needs no tiles: its view selects the rectangle of the shared image.
    if (!IsHardwareSource(record->Source)) {
        CreateMemImgView(&record->SoftView, &record->Source->SoftImage, record->SourceX,
                         record->SourceY, record->Width, record->Height);
        return 0;
    }
    int count = CountOverlappingTiles(*record, useFloat);
    if (count == 0) {
        LogText(L"テクスチャ描画情報の作成に失敗しました\n");
        return -1;
    }
    if (count > GRAPH_RECORD_INLINE_TILES) {
        if (ResizeHandleRecord(graph, RecordSizeForTiles(count)) != 0) {
            LogText(L"画像描画情報格納用メモリの確保に失敗しました\n");
            return -1;
        }
        // The record is looked up again so that no pointer from before the resize is used. The
        // same goes for anything derived from it, which is why source is read afterwards.
        record = GetGraphRecord(graph, 1);
    }
    GRAPH_SOURCE *source = record->Source;
    int tiles = source->TileCount < GRAPH_MAX_TEXTURE_TILES ? source->TileCount
                                                            : GRAPH_MAX_TEXTURE_TILES;
    int filled = 0;
    for (int i = 0; i < tiles; ++i) {
        GRAPH_TEXTURE_TILE &t = source->Tiles[i];
        if (!(useFloat ? TileOverlapsFloat(t, *record) : TileOverlapsInt(t, *record))) continue;
        // Tiles that miss the graph are skipped, so filled tiles sit next to each other and
        // DrawTiles is valid up to DrawTileCount.
        FillDrawTile(&record->DrawTiles[filled++], &t, *record, useFloat);
    }
    record->DrawTileCount = filled;
    return 0;
}

// The child shares the parent's source instead of copying pixels. It must not hold a source yet,
// since the pointer is overwritten without a release.
int InitDerivedGraph(int newGraph, int useFloat, int x, float xF, int y, float yF, int w,
                     float wF, int h, float hF, int srcGraph, int asyncThread) {
    GRAPH_RECORD *parent = GetGraphRecord(srcGraph, asyncThread);
    GRAPH_RECORD *child = GetGraphRecord(newGraph, asyncThread);
    if (parent == nullptr || child == nullptr || parent->Source == nullptr) return -1;
    child->Source = parent->Source;
    // The reference is taken before the tiles are built. If that step fails, the child still holds
    // its share and DeleteGraphRecord gives it back.
    child->Source->ReferenceCount += 1;
    ShareGraphRestoreSource(newGraph, nullptr, 0, 0, srcGraph, asyncThread);
    child->RestoreX = parent->RestoreX + x;
    child->RestoreY = parent->RestoreY + y;
    child->RestoreXF = parent->RestoreXF + xF;
    child->RestoreYF = parent->RestoreYF + yF;
    // Positions add up through the chain, so they are measured from the source and not from the
    // parent. A parent at 100 and an x of 20 give 120.
    child->SourceX = parent->SourceX + x;
    child->SourceY = parent->SourceY + y;
    child->SourceXF = parent->SourceXF + xF;
    child->SourceYF = parent->SourceYF + yF;
    child->Width = w;
    child->Height = h;
    child->WidthF = wF;
    child->HeightF = hF;
    child->KeepOnGraphicsEnd = parent->KeepOnGraphicsEnd;
    return BuildGraphDrawTiles(newGraph, useFloat, asyncThread);
}

// The origin must lie inside the parent, while an oversized rectangle is cut to fit: x 80 and w 50
// in a parent 100 wide leave 20. Integer and float values are both checked whatever useFloat says,
// so callers must fill both sets.
int SetupDerivedGraph(int newGraph, int useFloat, int x, float xF, int y, float yF, int w,
                      float wF, int h, float hF, int srcGraph, int asyncThread) {
    GRAPH_RECORD *parent = GetGraphRecord(srcGraph, asyncThread);
    if (parent == nullptr || GetGraphRecord(newGraph, asyncThread) == nullptr) return -1;
    if (x < 0 || y < 0 || x >= parent->Width || y >= parent->Height) return -1;
    if (xF < 0.0f || yF < 0.0f || xF >= parent->WidthF || yF >= parent->HeightF) return -1;
    // A non-positive size would leave a graph with nothing to draw.
    if (w <= 0 || h <= 0 || wF <= 0.0f || hF <= 0.0f) return -1;
    // Comparing with the remaining width avoids adding x and w, which could overflow for a huge w.
    if (w > parent->Width - x) w = parent->Width - x;
    if (h > parent->Height - y) h = parent->Height - y;
    if (wF > parent->WidthF - xF) wF = parent->WidthF - xF;
    if (hF > parent->HeightF - yF) hF = parent->HeightF - yF;
    return InitDerivedGraph(newGraph, useFloat, x, xF, y, yF, w, wF, h, hF, srcGraph,
                            asyncThread);
}

// Returns -1 on failure and deletes the new handle, so no empty graph is left behind. The
// asynchronous load is ended last, once the graph is complete.
int CreateDerivedGraphEx(int useFloat, int x, float xF, int y, float yF, int w, float wF, int h,
                         float hF, int srcGraph, int asyncThread) {
    int graph = CreateHandle(HANDLE_KIND_GRAPH, asyncThread, -1);
    if (graph == -1) return -1;
    if (SetupDerivedGraph(graph, useFloat, x, xF, y, yF, w, wF, h, hF, srcGraph,
                          asyncThread) != 0) {
        DeleteHandle(graph);
        return -1;
    }
    if (asyncThread) EndHandleAsyncLoad(graph);
    return graph;
}

int CreateDerivedGraph(int x, int y, int w, int h, int srcGraph) {
    if (!CurrentDrawState.GraphicsInitialised) return -1;
    return CreateDerivedGraphEx(0, x, (float)x, y, (float)y, w, (float)w, h, (float)h, srcGraph,
                                0);
}

int DeleteDiscardOnRestoreGraphs() {
    return DeleteAllHandlesOfKind(HANDLE_KIND_GRAPH, KeepUnlessDiscarded);
}

}  // namespace Ruvio
