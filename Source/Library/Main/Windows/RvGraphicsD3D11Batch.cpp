// Direct3D 11 backend: the 2D vertex batch, temporary draws through the general buffers, the
// draw set-up from the core's draw state, and the 2D primitives.
#include "RvGraphicsD3D11Internal.h"

#include "RvLog.h"
#include "RvMemImgBridge.h"
#include "RvModel.h"
#include "RvSystemWin.h"

#include <cmath>
#include <cstring>

namespace Ruvio {

// Vertex sizes in bytes, indexed by vertex kind. They must equal the sizes of the vertex structs:
// kind 0 is four floats and a colour, 20 bytes, and kind 1 adds two floats for 28. The quad
// writers below repeat 20, 28 and 40 as literals, so a layout change touches both places.
const int D3D11VertexStrides[D3D11_VERTEX_KIND_COUNT] = {20, 28, 40, 16, 24, 48, 88};

// While the buffer is mapped, Write stays Count vertices past Mapped. Kind and Topology apply to
// all pending vertices, so they may change only when the batch is empty.
D3D11_VERTEX_BATCH D3D11Batch = {};
// Separate from the batch, and refilled from the start by each array draw.
D3D11_GENERAL_DRAW_BUFFERS D3D11GeneralBuffers = {};

namespace {

// One bit per property of a draw. D3D11DrawVertexArray2D writes some combinations as plain
// numbers, so changing a bit here means changing those too.
const unsigned FLAG_TRANS = 0x1, FLAG_INT_COORDS = 0x2, FLAG_UNTEXTURED = 0x20, FLAG_FOG = 0x80,
               FLAG_SKIP_CHOICE = 0x100, FLAG_LIGHTING = 0x200, FLAG_SPECULAR = 0x400,
               FLAG_3D_Z = 0x800, FLAG_ADDRESS = 0x1000, FLAG_CULL = 0x4000,
               FLAG_TEXTURED = 0x8000, FLAG_TEX_ALPHA = 0x10000, FLAG_TEX_ALPHA_TEST = 0x20000;

// Rounds down, so a partial vertex at the end of the buffer is not counted.
int Capacity(int kind) { return D3D11_VERTEX_BUFFER_BYTES / D3D11VertexStrides[kind]; }

// Makes room for count vertices of a triangle list, flushing when the batch is full.
uint8_t *ReserveVertices(int count) {
    // A model draw still waiting was issued earlier, so it goes out first to keep the drawing
    // order.
    FlushPendingModelDraw();
    // The >= keeps the batch below full capacity: with room for 100 vertices, 94 pending plus 6
    // new ones already flushes.
    if (D3D11Batch.Topology != D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST ||
        D3D11Batch.Count + count >= Capacity(D3D11Batch.Kind)) {
        // Flush before the topology changes, because the flush draws the pending vertices with the
        // stored topology.
        D3D11FlushVertexBatch(0, 0);
        D3D11Batch.Topology = D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST;
    }
    // Write is null after a flush that could not map the buffer, or when there is no buffer.
    if (D3D11Batch.Write == nullptr) return nullptr;
    uint8_t *at = D3D11Batch.Write;
    D3D11Batch.Write += count * D3D11VertexStrides[D3D11Batch.Kind];
    // Count includes the new vertices before they are written, so the caller must fill all of them
    // before anything can flush.
    D3D11Batch.Count += count;
    return at;
}

// The packed draw colour times a primitive colour, channel by channel.
uint32_t ShapeColour(unsigned colour) {
    // Alpha comes from the draw colour alone. The other channels multiply as integers and round
    // down: 200 times 128 / 255 gives 100.
    int r = 0, g = 0, b = 0;
    SplitScreenColor(colour, &r, &g, &b);
    uint32_t d = D3D11Batch.DrawColour;
    uint32_t alpha = d >> 24;
    // The draw colour is already packed in the device's channel order, so the two branches differ
    // only in their shifts: red sits in bits 16 to 23 here and in the lowest byte below.
    if (D3D11Dev.BgraVertexColours) {
        uint32_t dr = (d >> 16) & 0xFF, dg = (d >> 8) & 0xFF, db = d & 0xFF;
        return alpha << 24 | (dr * r / 255) << 16 | (dg * g / 255) << 8 | (db * b / 255);
    }
    uint32_t dr = d & 0xFF, dg = (d >> 8) & 0xFF, db = (d >> 16) & 0xFF;
    return alpha << 24 | (db * b / 255) << 16 | (dg * g / 255) << 8 | (dr * r / 255);
}

float Depth2D() { return CurrentDrawState.Settings.Draw2DDepth; }

// Fills one 20-byte vertex; the colour must already be in device order, as ShapeColour returns it.
void WritePlain(uint8_t *at, float x, float y, uint32_t colour) {
    D3D11_VERTEX_PLAIN v = {x, y, Depth2D(), 1.0f, colour};
    memcpy(at, &v, sizeof(v));
}

// Takes the draw colour unchanged, so a textured quad is tinted by it and has no colour argument.
void WriteTextured(uint8_t *at, float x, float y, float u, float v) {
    D3D11_VERTEX_TEX vertex = {x, y, Depth2D(), 1.0f, D3D11Batch.DrawColour, u, v};
    memcpy(at, &vertex, sizeof(vertex));
}

// One plain quad: corners top-left, top-right, bottom-left, bottom-right.
int PlainQuad(float x1, float y1, float x2, float y2, uint32_t colour) {
    // The batch must already be of kind 0, since the 20-byte steps below match that stride alone.
    // Callers clear the draw texture and bring the state up to date first.
    uint8_t *at = ReserveVertices(6);
    if (at == nullptr) return -1;
    // Gives the triangles (top-left, top-right, bottom-left) and (bottom-right, bottom-left,
    // top-right), which share one diagonal and wind the same way.
    const float xs[6] = {x1, x2, x1, x2, x1, x2}, ys[6] = {y1, y1, y2, y2, y2, y1};
    for (int i = 0; i < 6; ++i) WritePlain(at + i * 20, xs[i], ys[i], colour);
    return 0;
}

// Working form of a corner between placement and the vertex write. Corners come in the order
// top-left, top-right, bottom-left, bottom-right, which the clamping in DrawGraphTiles relies on.
struct CORNER {
    float x, y, u, v;
    float bu, bv;  // blend-texture coordinates (kind 2)
};

// One textured quad of kind 1 or 2 as the triangles (c0, c1, c2) and (c3, c2, c1).
int TexturedQuad(const CORNER c[4]) {
    int kind = D3D11Batch.Kind;
    // Tested before any room is reserved, so a refused quad leaves no unwritten vertices in the
    // batch.
    if (kind != 1 && kind != 2) return -1;
    uint8_t *at = ReserveVertices(6);
    if (at == nullptr) return -1;
    static const int order[6] = {0, 1, 2, 3, 2, 1};
    for (int i = 0; i < 6; ++i) {
        const CORNER &k = c[order[i]];
        if (kind == 1) {
            WriteTextured(at + i * 28, k.x, k.y, k.u, k.v);
            continue;
        }
        // The blend coordinates come before the texture's own. Position 16 bytes, colour 4, the
        // zero field 4 and four coordinates 16 make up the stride of 40.
        D3D11_VERTEX_BLEND v = {k.x, k.y, Depth2D(), 1.0f, D3D11Batch.DrawColour, 0, k.bu, k.bv,
                                k.u, k.v};
        memcpy(at + i * 40, &v, sizeof(v));
    }
    return 0;
}

// The alpha bits come from the request stored with the graph's source, so graph->Source must not
// be null. They affect blending only together with FLAG_TRANS.
unsigned GraphFlags(const GRAPH_RECORD *graph, int transFlag) {
    unsigned flags = (transFlag ? FLAG_TRANS : 0) | FLAG_TEXTURED;
    const TEXTURE_FORMAT_REQUEST &r = graph->Source->Request;
    if (r.Bytes[TFR_ALPHA]) flags |= FLAG_TEX_ALPHA;
    if (r.Bytes[TFR_ALPHA_TEST]) flags |= FLAG_TEX_ALPHA_TEST;
    return flags;
}

bool SetupIfNeeded(unsigned flags) {
    // Lets a run of similar draws skip the set-up. The flags are compared too, because the same
    // settings give different device state for different flags.
    if (D3D11Draw.StateChanged || CurrentDrawState.Settings.SettingsChanged ||
        D3D11Draw.LastDrawFlags != flags)
        D3D11SetupDrawState(flags);
    return true;
}

// Makes a tile's texture the draw texture and runs the choice when it changed.
void UseTileTexture(const GRAPH_TEXTURE_TILE *tile, unsigned flags) {
    // The order matters: setting the texture flushes vertices that belong to the old one and marks
    // the state as changed, and the set-up then sees the new texture.
    D3D11_TEXTURE_OBJECT *object = TileObject(tile);
    D3D11SetDrawTexture(object->Texture, object->View);
    SetupIfNeeded(flags);
    // The set-up normally runs the choice itself; this covers flags with FLAG_SKIP_CHOICE, where
    // it does not.
    if (D3D11Draw.TextureChanged || D3D11Draw.ChoiceDirty) D3D11SelectBlendAndShader();
}

// The blend graph's tile that goes with tile i of the drawn graph: the same one when both have
// as many tiles, else its first.
const GRAPH_DRAW_TILE *BlendTileFor(const GRAPH_RECORD *graph, const GRAPH_RECORD *blend, int i) {
    // Null means that the tile is drawn without a blend texture.
    if (blend == nullptr || blend->DrawTileCount <= 0) return nullptr;
    // With 4 tiles on both sides, tile 2 goes with tile 2; with 4 against 1, all four use tile 0.
    return &blend->DrawTiles[blend->DrawTileCount == graph->DrawTileCount ? i : 0];
}

// Draws every tile of a graph with its corners moved by place(); with a blend graph its tile's
// texture goes beside each tile's own and the corners carry its coordinates too.
template <typename PLACE>
int DrawGraphTiles(GRAPH_RECORD *graph, GRAPH_RECORD *blend, unsigned flags, const RECT &bounds,
                   PLACE place) {
    if (graph == nullptr || graph->Source == nullptr || graph->DrawTileCount <= 0) return -1;
    const RECT &area = CurrentDrawState.Settings.DrawArea;
    // Decided once for the whole graph. A caller that passes the draw area itself as bounds turns
    // the clamping below off.
    bool inside = bounds.left >= area.left && bounds.top >= area.top &&
                  bounds.right <= area.right && bounds.bottom <= area.bottom;
    for (int i = 0; i < graph->DrawTileCount; ++i) {
        const GRAPH_DRAW_TILE &tile = graph->DrawTiles[i];
        const GRAPH_DRAW_TILE *blendTile = BlendTileFor(graph, blend, i);
        if (blendTile != nullptr) {
            // Set before the tile's own texture, because UseTileTexture runs the set-up and that
            // must see both. It also sets the inverse sizes that the corner loop uses.
            D3D11_TEXTURE_OBJECT *object = TileObject(blendTile->Tile);
            D3D11SetDrawBlendTexture(object->Texture, object->View, blendTile->Tile->TextureWidth,
                                     blendTile->Tile->TextureHeight);
        }
        UseTileTexture(tile.Tile, flags);
        CORNER c[4];
        for (int k = 0; k < 4; ++k) {
            place(tile.Corners[k].X, tile.Corners[k].Y, &c[k].x, &c[k].y);
            c[k].u = tile.Corners[k].U;
            c[k].v = tile.Corners[k].V;
            c[k].bu = c[k].bv = 0.0f;
            if (blendTile != nullptr) {
                // Graph pixels become coordinates within the blend tile: X 40 on a tile that
                // starts at 8 with a 64-pixel texture gives 32 / 64 = 0.5.
                c[k].bu = (tile.Corners[k].X - blendTile->Tile->X) * D3D11Draw.BlendTextureInvWidth;
                c[k].bv = (tile.Corners[k].Y - blendTile->Tile->Y) * D3D11Draw.BlendTextureInvHeight;
            }
        }
        if (!inside) {
            // Clamp each edge to the draw area and move its texture coordinates with it.
            float w = c[1].x - c[0].x != 0 ? c[1].x - c[0].x : 1;
            // An extent of 0 is replaced by 1 so that the divisions below stay defined. A mirrored
            // tile has a negative extent, and its slopes keep the right sign.
            float h = c[2].y - c[0].y != 0 ? c[2].y - c[0].y : 1;
            // Texture change per screen pixel, taken before any corner moves. A tile from x -10 to
            // 90 with u from 0 to 1 has du 0.01; clamping its left edge to 0 then moves u to 0.1.
            float du = (c[1].u - c[0].u) / w, dv = (c[2].v - c[0].v) / h;
            float dbu = (c[1].bu - c[0].bu) / w, dbv = (c[2].bv - c[0].bv) / h;
            for (int k = 0; k < 4; ++k) {
                // A tile wholly outside the area collapses onto an edge and covers no pixels.
                // Clamping corner by corner needs upright rectangles, so freely shaped quads must
                // not come through here.
                float x = fminf(fmaxf(c[k].x, (float)area.left), (float)area.right);
                float y = fminf(fmaxf(c[k].y, (float)area.top), (float)area.bottom);
                c[k].u += (x - c[k].x) * du;
                c[k].v += (y - c[k].y) * dv;
                c[k].bu += (x - c[k].x) * dbu;
                c[k].bv += (y - c[k].y) * dbv;
                // Stored last, because the four lines above measure the move from the old
                // position.
                c[k].x = x;
                c[k].y = y;
            }
        }
        // Tiles already written stay in the batch when a later one fails.
        if (TexturedQuad(c) != 0) return -1;
    }
    return 0;
}

}  // namespace

// These forwarders let other source files use the helpers of the unnamed namespace.
uint8_t *D3D11ReserveBatchVertices(int count) { return ReserveVertices(count); }
uint32_t D3D11ShapeColour(unsigned colour) { return ShapeColour(colour); }
unsigned D3D11GraphDrawFlags(const GRAPH_RECORD *graph, int transFlag) {
    return GraphFlags(graph, transFlag);
}
void D3D11SetupDrawIfNeeded(unsigned flags) { SetupIfNeeded(flags); }
void D3D11UseTileTexture(const GRAPH_TEXTURE_TILE *tile, unsigned flags) {
    UseTileTexture(tile, flags);
}

// ---------------------------------------------------------------- the batch buffer

int D3D11MapBatchBuffer() {
    // A buffer that is already mapped keeps its Write position, so vertices waiting in it are not
    // overwritten. Having no buffer counts as success.
    if (D3D11Batch.Mapped != nullptr || D3D11Batch.Buffer == nullptr) return 0;
    D3D11_MAPPED_SUBRESOURCE mapped = {};
    // Discarding gives fresh memory while the GPU may still read the last batch, and the old
    // contents are lost. On failure Mapped stays null.
    if (FAILED(D3D11DeviceContext_Map(D3D11Batch.Buffer, 0, D3D11_MAP_WRITE_DISCARD, 0, &mapped)))
        return -1;
    D3D11Batch.Mapped = static_cast<uint8_t *>(mapped.pData);
    D3D11Batch.Write = D3D11Batch.Mapped;
    return 0;
}

int D3D11UnmapBatchBuffer() {
    if (D3D11Batch.Mapped == nullptr) return 0;
    // Count stays as it is, since the flush still needs it for the draw that follows.
    D3D11DeviceContext_UnmapASync(D3D11Batch.Buffer, 0, 0);
    D3D11Batch.Mapped = nullptr;
    return 0;
}

// Runs on the main thread with the mode unpacked from the pointer-sized argument. It passes 0 as
// asyncThread so that the flush is carried out and not handed over again.
int D3D11FlushVertexBatchASyncCallback(MAIN_THREAD_CALL *call) {
    return D3D11FlushVertexBatch((int)(intptr_t)call->Arguments[0], 0);
}

int D3D11FlushVertexBatch(int mode, int asyncThread) {
    if (asyncThread) {
        MAIN_THREAD_CALL call = {};
        call.Function = D3D11FlushVertexBatchASyncCallback;
        call.Arguments[0] = (void *)(intptr_t)mode;
        return CallOnMainThread(&call);
    }
    if (!D3D11IsDeviceValid()) return -1;
    D3D11_VERTEX_BATCH &b = D3D11Batch;
    // When one of these tests fails, pending vertices are dropped rather than kept for later,
    // because Count is reset either way.
    if (b.Count > 0 && !IsEngineEnding() && !b.BorderFull) {
        // Direct3D 11 does not allow a draw from a buffer that is still mapped.
        D3D11UnmapBatchBuffer();
        D3D11SetPrimitiveTopology(b.Topology);
        D3D11SetInputLayout(D3D11Shaders.Layouts[b.Kind]);
        // Also set again when the shader matches but is not marked as the standard one.
        if (D3D11State.VertexShader != D3D11Shaders.VertexShaders[b.Kind] ||
            !D3D11State.VertexShaderStandard)
            D3D11SetVertexShader(D3D11Shaders.VertexShaders[b.Kind], 1);
        D3D11SetVertexBuffer(b.Buffer, (unsigned)D3D11VertexStrides[b.Kind]);
        // Comes after the setters above, so that what they changed is applied before the draw.
        D3D11ApplyDirtyState();
        D3D11DeviceContext_Draw((UINT)b.Count, 0);
    }
    b.Count = 0;
    // Mapped again at once, so that ReserveVertices can hand out memory without mapping.
    D3D11MapBatchBuffer();
    // Needed when nothing was drawn: the buffer is then still mapped, and the call above returns
    // without moving Write back to the start. After a failed map it makes Write null, which
    // ReserveVertices tests.
    b.Write = b.Mapped;
    return 0;
}

// ---------------------------------------------------------------- general buffers

namespace {

// Grows a buffer when it is too small and never shrinks it. Growing replaces the buffer and loses
// its contents, so callers reserve first, then copy and bind.
int ReserveGeneral(ID3D11Buffer **buffer, int *capacity, int bytes, UINT bind,
                   const wchar_t *failure) {
    if (*capacity >= bytes && *buffer != nullptr) return 0;
    // Adds 16384 bytes of slack and rounds up to a multiple of 16, so slightly larger requests do
    // not recreate the buffer: 100 bytes give 16496.
    int size = (bytes + 16399) / 16 * 16;
    if (*buffer != nullptr) {
        // The state cache must forget a buffer that is released, since a later buffer could get
        // the same address and look as if it were already bound.
        if (bind == D3D11_BIND_VERTEX_BUFFER && D3D11State.VertexBuffer == *buffer)
            D3D11State.VertexBuffer = nullptr;
        if (bind == D3D11_BIND_INDEX_BUFFER && D3D11State.IndexBuffer == *buffer) {
            D3D11State.IndexBuffer = nullptr;
            D3D11State.IndexFormat = DXGI_FORMAT_R16_UINT;
        }
        D3D11Buffer_Release(*buffer);
        *buffer = nullptr;
        *capacity = 0;
    }
    D3D11_BUFFER_DESC desc = {};
    desc.ByteWidth = (UINT)size;
    // Dynamic usage with CPU write access is what the discard map in CopyIntoDynamic requires.
    desc.Usage = D3D11_USAGE_DYNAMIC;
    desc.BindFlags = bind;
    desc.CPUAccessFlags = D3D11_CPU_ACCESS_WRITE;
    // The old buffer is gone and the capacity is 0 by now, so after a failure the next call simply
    // tries again.
    if (FAILED(D3D11Device_CreateBuffer(&desc, nullptr, buffer))) {
        *buffer = nullptr;
        LogFormatUtf16(failure, size);
        return -1;
    }
    *capacity = size;
    return 0;
}

// The bytes must fit the buffer; callers reserve that much first.
int CopyIntoDynamic(ID3D11Buffer *buffer, const void *data, int bytes) {
    D3D11_MAPPED_SUBRESOURCE mapped = {};
    // The whole buffer is discarded, so the data starts at offset 0 and replaces that of the
    // previous draw.
    if (FAILED(D3D11DeviceContext_Map(buffer, 0, D3D11_MAP_WRITE_DISCARD, 0, &mapped))) return -1;
    memcpy(mapped.pData, data, (size_t)bytes);
    D3D11DeviceContext_UnmapASync(buffer, 0, 0);
    return 0;
}

// Binds the general vertex buffer, so it has to run after the reserve, which may have replaced
// that buffer. With useKindShader 0 the current vertex shader stays.
int BindKind(int kind, D3D11_PRIMITIVE_TOPOLOGY topology, int useKindShader) {
    D3D11SetPrimitiveTopology(topology);
    D3D11SetInputLayout(D3D11Shaders.Layouts[kind]);
    // Lit 3D vertices take the shader pair of the 3D package.
    if (useKindShader && kind == 5) {
        if (!Graphics_D3D11_Shader_Normal3DDraw_Setup()) return -1;
    } else if (useKindShader) {
        D3D11SetVertexShader(D3D11Shaders.VertexShaders[kind], 1);
    }
    D3D11SetVertexBuffer(D3D11GeneralBuffers.VertexBuffer, (unsigned)D3D11VertexStrides[kind]);
    return 0;
}

}  // namespace

int D3D11ReserveGeneralVertexBuffer(int bytes) {
    return ReserveGeneral(&D3D11GeneralBuffers.VertexBuffer, &D3D11GeneralBuffers.VertexCapacity,
                          bytes, D3D11_BIND_VERTEX_BUFFER,
                          L"汎用描画用の頂点バッファの作成に失敗しました( サイズ %d byte )\n");
}

int D3D11ReserveGeneralIndexBuffer(int bytes) {
    return ReserveGeneral(&D3D11GeneralBuffers.IndexBuffer, &D3D11GeneralBuffers.IndexCapacity,
                          bytes, D3D11_BIND_INDEX_BUFFER,
                          L"汎用描画用のインデックスバッファの作成に失敗しました( サイズ %d byte )\n");
}

// A second call finds null and does nothing. Capacity 0 makes the next reserve create a new
// buffer.
int D3D11ReleaseGeneralIndexBuffer() {
    D3D11_GENERAL_DRAW_BUFFERS &g = D3D11GeneralBuffers;
    if (g.IndexBuffer != nullptr) {
        if (D3D11State.IndexBuffer == g.IndexBuffer) D3D11State.IndexBuffer = nullptr;
        D3D11Buffer_Release(g.IndexBuffer);
    }
    g.IndexBuffer = nullptr;
    g.IndexCapacity = 0;
    return 0;
}

int D3D11ReleaseGeneralVertexBuffer() {
    D3D11_GENERAL_DRAW_BUFFERS &g = D3D11GeneralBuffers;
    if (g.VertexBuffer != nullptr) {
        // Clears the cached binding before the release, so the cache never points to a freed
        // buffer.
        if (D3D11State.VertexBuffer == g.VertexBuffer) D3D11State.VertexBuffer = nullptr;
        D3D11Buffer_Release(g.VertexBuffer);
    }
    g.VertexBuffer = nullptr;
    g.VertexCapacity = 0;
    return 0;
}

int D3D11DrawVertexArray(int kind, D3D11_PRIMITIVE_TOPOLOGY topology, const void *vertices,
                         int count, int useKindShader) {
    // Does not flush the batch. A caller that mixes both kinds of drawing flushes first to keep
    // the order, as D3D11DrawVertexArray2D does.
    if (!D3D11IsDeviceValid() || kind < 0 || kind >= D3D11_VERTEX_KIND_COUNT || count <= 0)
        return -1;
    // For example, 6 vertices of kind 1 take 6 * 28 = 168 bytes.
    int bytes = count * D3D11VertexStrides[kind];
    if (D3D11ReserveGeneralVertexBuffer(bytes) != 0 ||
        CopyIntoDynamic(D3D11GeneralBuffers.VertexBuffer, vertices, bytes) != 0)
        return -1;
    if (BindKind(kind, topology, useKindShader) != 0) return -1;
    D3D11ApplyDirtyState();
    D3D11DeviceContext_Draw((UINT)count, 0);
    return 0;
}

int D3D11DrawIndexedVertexArray(int kind, D3D11_PRIMITIVE_TOPOLOGY topology, const void *vertices,
                                int vertexCount, const void *indices, int indexCount,
                                DXGI_FORMAT indexFormat, int useKindShader) {
    if (!D3D11IsDeviceValid() || kind < 0 || kind >= D3D11_VERTEX_KIND_COUNT || vertexCount <= 0 ||
        indexCount <= 0)
        return -1;
    int bytes = vertexCount * D3D11VertexStrides[kind];
    // Formats other than R32_UINT count as 16-bit: 36 such indices take 72 bytes.
    int indexBytes = indexCount * (indexFormat == DXGI_FORMAT_R32_UINT ? 4 : 2);
    // The chain stops at the first failure, so nothing is bound or drawn with half of the data.
    if (D3D11ReserveGeneralVertexBuffer(bytes) != 0 ||
        D3D11ReserveGeneralIndexBuffer(indexBytes) != 0 ||
        CopyIntoDynamic(D3D11GeneralBuffers.VertexBuffer, vertices, bytes) != 0 ||
        CopyIntoDynamic(D3D11GeneralBuffers.IndexBuffer, indices, indexBytes) != 0)
        return -1;
    if (BindKind(kind, topology, useKindShader) != 0) return -1;
    D3D11SetIndexBuffer(D3D11GeneralBuffers.IndexBuffer, indexFormat);
    D3D11ApplyDirtyState();
    D3D11DeviceContext_DrawIndexed((UINT)indexCount, 0, 0);
    return 0;
}

// ---------------------------------------------------------------- draw parameters

int D3D11SetDrawTexture(ID3D11Texture2D *texture, ID3D11ShaderResourceView *view) {
    D3D11_DRAW_PARAMS &d = D3D11Draw;
    // Drawing again from the same texture leaves the batch open, which is how many small draws
    // merge into one. Force turns this shortcut off.
    if (d.Texture == texture && !d.Force) return 0;
    // Pending vertices belong to the old texture, so they are drawn before the fields change.
    D3D11FlushPending();
    // The choice depends on whether there is a texture, not on which one, so swapping two textures
    // does not mark it as dirty.
    if ((d.Texture == nullptr) != (texture == nullptr)) d.ChoiceDirty = 1;
    d.Texture = texture;
    d.TextureView = view;
    d.TextureChanged = 1;
    d.StateChanged = 1;
    return 0;
}

int D3D11SetDrawBlendTexture(ID3D11Texture2D *texture, ID3D11ShaderResourceView *view, int width,
                             int height) {
    D3D11_DRAW_PARAMS &d = D3D11Draw;
    if (d.BlendTexture == texture && !d.Force) return 0;
    D3D11FlushPending();
    if ((d.BlendTexture == nullptr) != (texture == nullptr)) d.ChoiceDirty = 1;
    d.BlendTexture = texture;
    d.BlendTextureView = view;
    // Stored as inverses so that corners multiply instead of divide: width 256 gives 0.00390625. A
    // size of 0 or less gives 0, and the coordinates become 0.
    d.BlendTextureInvWidth = width > 0 ? 1.0f / width : 0.0f;
    d.BlendTextureInvHeight = height > 0 ? 1.0f / height : 0.0f;
    d.TextureChanged = 1;
    d.StateChanged = 1;
    return 0;
}

namespace {

// Call this before changing a field, because the flush must still draw the pending vertices with
// the old values.
void ParamsChanged() {
    D3D11FlushPending();
    D3D11Draw.StateChanged = 1;
    D3D11Draw.ChoiceDirty = 1;
}

}  // namespace

int D3D11SetDrawBlendGraphParams(int blendType, const int *params) {
    D3D11_DRAW_PARAMS &d = D3D11Draw;
    // params is read for types 0 (one value) and 1 (two values) only, so other types may pass
    // null. A type outside 0 to 2 counts as a change on each call.
    bool same = d.BlendType == blendType;
    if (blendType == 0) same = same && d.BlendRatio == params[0];
    else if (blendType == 1) same = same && d.BlendBorder == params[0] && d.BlendRange == params[1];
    else if (blendType != 2) same = false;
    if (same && !d.Force) return 0;
    ParamsChanged();
    d.BlendType = blendType;
    if (blendType == 0) d.BlendRatio = params[0];
    if (blendType == 1) d.BlendBorder = params[0], d.BlendRange = params[1];
    return 0;
}

int D3D11SetDrawAlphaTest(int mode, int param) {
    D3D11_DRAW_PARAMS &d = D3D11Draw;
    // The set-up calls this on each run that makes the choice, so an unchanged pair must return
    // without flushing.
    if (d.AlphaTestMode == mode && d.AlphaTestParam == param && !d.Force) return 0;
    ParamsChanged();
    d.AlphaTestMode = mode;
    d.AlphaTestParam = param;
    return 0;
}

int D3D11SetDrawBlendMode(int blendMode, int texAlphaTest, int texAlphaBlend) {
    D3D11_DRAW_PARAMS &d = D3D11Draw;
    // All three values are compared together, so one change costs a single flush.
    if (d.BlendMode == blendMode && d.TextureAlphaTest == texAlphaTest &&
        d.TextureAlphaBlend == texAlphaBlend && !d.Force)
        return 0;
    ParamsChanged();
    d.BlendMode = blendMode;
    d.TextureAlphaTest = texAlphaTest;
    d.TextureAlphaBlend = texAlphaBlend;
    return 0;
}

int D3D11SetDrawShaderVariant(int flag) {
    D3D11_DRAW_PARAMS &d = D3D11Draw;
    if (d.ShaderVariant == flag && !d.Force) return 0;
    ParamsChanged();
    d.ShaderVariant = flag;
    return 0;
}

// ---------------------------------------------------------------- draw set-up

int D3D11SetupDrawState(unsigned flags) {
    if (!D3D11IsDeviceValid()) return -1;
    D3D11_DRAW_PARAMS &d = D3D11Draw;
    DRAW_SETTINGS &s = CurrentDrawState.Settings;
    // Both marks are cleared first, because steps below can set StateChanged again, and the next
    // draw must then repeat the set-up.
    d.StateChanged = 0;
    s.SettingsChanged = 0;
    if ((flags & FLAG_LIGHTING) && !s.LightingOff) {
        // Changed lights are sent in full; otherwise lighting is only switched back on if an
        // earlier draw turned it off.
        if (s.LightsChanged) ApplyLightsToDevice();
        else if (!D3D11State.LightingEnable) D3D11ApplyLightingEnable(1);
    } else if (D3D11State.LightingEnable) {
        D3D11ApplyLightingEnable(0);
    }
    if (s.MaterialChanged) {
        s.MaterialChanged = 0;
        D3D11SetMaterial(&s.Material);
    }
    D3D11SetDiffuseMaterialSource(s.DiffuseFromVertex);
    D3D11SetSpecularMaterialSource(s.SpecularFromVertex);
    D3D11SetSpecularEnable((flags & FLAG_SPECULAR) ? 1 : 0);
    // 2D and 3D draws keep separate depth settings, and this bit selects the set for test, write,
    // compare and bias.
    bool z3 = (flags & FLAG_3D_Z) != 0;
    int zEnable = z3 ? s.DepthTestEnable : s.Depth2DTestEnable;
    if (zEnable) {
        D3D11SetZEnable(1);
        D3D11SetZWriteEnable(z3 ? s.DepthWriteEnable : s.Depth2DWriteEnable);
        D3D11SetZFunc(z3 ? s.DepthFunc : s.Depth2DFunc);
        D3D11SetDepthBias(z3 ? s.DepthBias : s.Depth2DBias);
    } else {
        D3D11SetZEnable(0);
        // Writing is switched off as well, so a draw without the depth test leaves the depth
        // buffer alone.
        D3D11SetZWriteEnable(0);
    }
    // 2 and 3 are the Direct3D 11 values for wireframe and solid; other values leave the fill mode
    // unchanged.
    if (s.FillMode == 2 || s.FillMode == 3) D3D11SetFillMode(s.FillMode);
    D3D11SetFogEnable((flags & FLAG_FOG) ? s.FogEnable : 0);
    if (!(flags & FLAG_SKIP_CHOICE)) {
        int alphaTest = 0, alphaBlend = 0;
        bool texturedTrans = (flags & (FLAG_TEXTURED | FLAG_TRANS)) == (FLAG_TEXTURED | FLAG_TRANS);
        // Texture alpha counts only for a textured draw that asks for transparency and whose graph
        // has one of the alpha bits.
        if (texturedTrans && (flags & (FLAG_TEX_ALPHA | FLAG_TEX_ALPHA_TEST))) {
            // These cases always blend and never test. Otherwise the graph's bits decide: with
            // blend mode 0, integer coordinates and just FLAG_TEX_ALPHA_TEST set, the result is
            // test 1 and blend 0.
            if ((s.BlendMode != 0 && s.BlendMode != 8) ||
                (!(flags & FLAG_INT_COORDS) && s.DrawMode == 1)) {
                alphaBlend = 1;
            } else {
                alphaTest = (flags & FLAG_TEX_ALPHA_TEST) ? 1 : 0;
                alphaBlend = (flags & FLAG_TEX_ALPHA) ? 1 : 0;
            }
        }
        if (d.DrawTargetHasAlpha != s.DrawTargetHasAlpha) {
            d.DrawTargetHasAlpha = s.DrawTargetHasAlpha;
            d.ChoiceDirty = 1;
        }
        // Changed values flush the batch and mark the choice dirty, so these two calls come before
        // the test below.
        D3D11SetDrawBlendMode(s.BlendMode, alphaTest, alphaBlend);
        D3D11SetDrawAlphaTest(s.AlphaTestMode, s.AlphaTestRef);
        if (d.ChoiceDirty || d.TextureChanged ||
            (CurrentDrawState.ShadersAvailable && !D3D11State.PixelShaderStandard))
            D3D11SelectBlendAndShader();
    }
    if (s.DrawMode != D3D11State.DrawMode) D3D11SetDrawSampleMode(s.DrawMode);
    if (s.MaxAnisotropy > 0 && s.MaxAnisotropy != D3D11State.MaxAnisotropy)
        D3D11SetMaxAnisotropy(s.MaxAnisotropy, -1);
    // Draws without FLAG_CULL get cull mode 0, whatever the current setting.
    D3D11SetCullMode((flags & FLAG_CULL) ? s.CullMode : 0);
    if (!s.TextureTransformApplied) {
        D3D11SetTextureTransform(s.TextureTransformStage >= 0 ? 1 : 0, &s.TextureTransformF);
        s.TextureTransformApplied = 1;
        // Marked after the reset at the top, so the next draw runs the set-up once more.
        d.StateChanged = 1;
    }
    for (int i = 0; i < D3D11_SAMPLER_COUNT; ++i) {
        const D3D11_SAMPLER_DESC &desc = D3D11State.SamplerDescs[i];
        if (flags & FLAG_ADDRESS) {
            int u = s.AddressU[i], v = s.AddressV[i];
            // Equal modes take one call for both axes, and only when the sampler differs from
            // them.
            if (u != v) {
                D3D11SetSamplerAddressU(u, i);
                D3D11SetSamplerAddressV(v, i);
            } else if (desc.AddressU != u || desc.AddressV != v) {
                D3D11SetSamplerAddress(u, i);
            }
        } else if (desc.AddressU != D3D11_TEXTURE_ADDRESS_CLAMP ||
                   desc.AddressV != D3D11_TEXTURE_ADDRESS_CLAMP) {
            // Without FLAG_ADDRESS the samplers clamp, so filtering at a picture's edge does not
            // pull in texels from the opposite side.
            D3D11SetSamplerAddress(D3D11_TEXTURE_ADDRESS_CLAMP, i);
        }
    }
    // Recorded last; SetupIfNeeded compares the next draw's flags with it.
    d.LastDrawFlags = flags;
    return 0;
}

// ---------------------------------------------------------------- primitives

int D3D11DrawFilledRectangle(int x1, int y1, int x2, int y2, unsigned colour) {
    if (!D3D11IsDeviceValid()) return -1;
    // The corners may come in any order: x 10 and 4 become left 4 and right 10. Right and bottom
    // are exclusive.
    RECT r = {x1 < x2 ? x1 : x2, y1 < y2 ? y1 : y2, x1 < x2 ? x2 : x1, y1 < y2 ? y2 : y1};
    ClipRect(&r, &CurrentDrawState.Settings.DrawArea);
    // Nothing visible is a success, and it returns before the draw state is touched.
    if (r.right <= r.left || r.bottom <= r.top) return 0;
    // The texture goes first, so that the set-up and the choice work for an untextured draw before
    // the vertices are reserved.
    D3D11ClearDrawTexture();
    SetupIfNeeded(FLAG_UNTEXTURED);
    if (D3D11Draw.ChoiceDirty) D3D11SelectBlendAndShader();
    return PlainQuad((float)r.left, (float)r.top, (float)r.right, (float)r.bottom,
                     ShapeColour(colour));
}

int D3D11DrawRectangleOutline(int x1, int y1, int x2, int y2, unsigned colour) {
    if (!D3D11IsDeviceValid()) return -1;
    int left = x1, top = y1, right = x2, bottom = y2;
    if (x2 < x1 || y2 < y1) left = x2, top = y2, right = x1, bottom = y1;
    D3D11ClearDrawTexture();
    SetupIfNeeded(FLAG_UNTEXTURED);
    if (D3D11Draw.ChoiceDirty) D3D11SelectBlendAndShader();
    uint32_t c = ShapeColour(colour);
    float l = (float)left, t = (float)top, r = (float)right, b = (float)bottom;
    // The strips do not overlap, so a translucent outline blends each pixel once. For 0,0 to 10,10
    // the top covers x 0 to 10, the sides y 1 to 10 and the bottom x 1 to 9. The bitwise or runs
    // all four even if one fails.
    int failed = PlainQuad(l, t, r, t + 1, c) | PlainQuad(r - 1, t + 1, r, b, c) |
                 PlainQuad(l, t + 1, l + 1, b, c) | PlainQuad(l + 1, b - 1, r - 1, b, c);
    return failed ? -1 : 0;
}

int D3D11DrawGraphAt(int x, int y, float fx, float fy, GRAPH_RECORD *graph, GRAPH_RECORD *blend,
                     int transFlag, int intCoords) {
    if (!D3D11IsDeviceValid() || graph == nullptr) return -1;
    unsigned flags = GraphFlags(graph, transFlag) | (intCoords ? FLAG_INT_COORDS : 0);
    // The integer position is used for the clipping test alone; the vertices take the float
    // position.
    RECT bounds = {x, y, x + graph->Width, y + graph->Height};
    return DrawGraphTiles(graph, blend, flags, bounds, [&](float px, float py, float *ox, float *oy) {
        *ox = px + fx;
        *oy = py + fy;
    });
}

int D3D11DrawGraphStretched(int x1, int y1, int x2, int y2, float fx1, float fy1, float fx2,
                            float fy2, GRAPH_RECORD *graph, GRAPH_RECORD *blend, int transFlag,
                            int intCoords) {
    if (!D3D11IsDeviceValid() || graph == nullptr) return -1;
    // A stretch to zero width or height is an error here, unlike an empty filled rectangle.
    if (x1 == x2 || y1 == y2) return -1;
    unsigned flags = GraphFlags(graph, transFlag);
    if (intCoords && CurrentDrawState.Settings.DrawMode != 1) flags |= FLAG_INT_COORDS;
    // Put in order for the clipping test only. The scales below keep their sign, so reversed
    // corners mirror the picture.
    RECT bounds = {x1 < x2 ? x1 : x2, y1 < y2 ? y1 : y2, x1 < x2 ? x2 : x1, y1 < y2 ? y2 : y1};
    // A 64-pixel-wide graph drawn from 10 to 138 has scale 2, so its column 32 lands at 74.
    float sx = (fx2 - fx1) / graph->WidthF, sy = (fy2 - fy1) / graph->HeightF;
    return DrawGraphTiles(graph, blend, flags, bounds, [&](float px, float py, float *ox, float *oy) {
        *ox = fx1 + px * sx;
        *oy = fy1 + py * sy;
    });
}

int D3D11DrawGraphQuadBlended(int x1, int y1, int x2, int y2, int x3, int y3, int x4, int y4,
                              GRAPH_RECORD *graph, GRAPH_RECORD *blend, int transFlag) {
    if (!D3D11IsDeviceValid() || graph == nullptr || graph->Source == nullptr) return -1;
    D3D11FlushPending();
    unsigned flags = GraphFlags(graph, transFlag) | FLAG_INT_COORDS;
    // A graph point goes through the affine map of the triangle it lies in: the upper-left one
    // from corner 1, the lower-right one from corner 4. The quad is clipped by the draw area's
    // scissor rectangle, not by moving its corners.
    const float w = graph->WidthF, h = graph->HeightF;
    // Passing the draw area as its own bounds makes the inside test true, so the corners are not
    // clamped.
    return DrawGraphTiles(graph, blend, flags, CurrentDrawState.Settings.DrawArea,
                          [&](float px, float py, float *ox, float *oy) {
                              float u = px / w, v = py / h;
                              // For a 100 by 50 graph, point (50, 10) is in the upper-left
                              // triangle because 10 <= 25. On the diagonal both maps give the same
                              // position, so the halves meet without a gap.
                              if (py <= h - px * (h / w)) {
                                  *ox = x1 + u * (x2 - x1) + v * (x3 - x1);
                                  *oy = y1 + u * (y2 - y1) + v * (y3 - y1);
                              } else {
                                  *ox = x4 + (1.0f - u) * (x3 - x4) + (1.0f - v) * (x2 - x4);
                                  *oy = y4 + (1.0f - u) * (y3 - y4) + (1.0f - v) * (y2 - y4);
                              }
                          });
}

int D3D11DrawGraphQuads(const QUAD_DRAW_PARAMS *quads, GRAPH_RECORD *graph, GRAPH_RECORD *blend) {
    if (!D3D11IsDeviceValid() || quads == nullptr || graph == nullptr || blend != nullptr)
        return -1;
    // The quads share one texture and their coordinates are used as given, so a graph split into
    // several tiles is refused.
    if (graph->DrawTileCount != 1 || graph->Source == nullptr) return -1;
    unsigned flags = (unsigned)quads->One2 | GraphFlags(graph, 0);
    // Done once before the loop, so all quads can collect in the same batch.
    UseTileTexture(graph->DrawTiles[0].Tile, flags);
    for (int q = 0; q < quads->One; ++q) {
        // Four vertices per quad in CORNER order: quad 2 uses vertices 8 to 11.
        const QUAD_DRAW_VERTEX *v = quads->Vertices + q * 4;
        CORNER c[4];
        for (int k = 0; k < 4; ++k) c[k] = {v[k].x, v[k].y, v[k].u, v[k].v, 0.0f, 0.0f};
        if (TexturedQuad(c) != 0) return -1;
    }
    return 0;
}

int D3D11DrawVertexArray2D(SCREEN_VERTEX_TEX *vertices, int count, int primitiveType,
                           GRAPH_RECORD *graph, int transFlag, int flag3d, int, int tileIndex) {
    if (!D3D11IsDeviceValid() || vertices == nullptr || count <= 0) return -1;
    // This draw bypasses the batch, so what is pending must be drawn first to keep the order.
    D3D11FlushPending();
    // 0x880 is FLAG_3D_Z with FLAG_FOG.
    unsigned flags = (transFlag ? FLAG_TRANS : 0) | (flag3d ? 0x880u : 0u);
    if (graph != nullptr && graph->Source != nullptr && tileIndex < graph->Source->TileCount) {
        // 0xd000 is FLAG_TEXTURED, FLAG_CULL and FLAG_ADDRESS; 0x1d000 adds FLAG_TEX_ALPHA.
        flags |= graph->Source->Request.Bytes[TFR_ALPHA] ? 0x1d000u : 0xd000u;
        if (graph->Source->Request.Bytes[TFR_ALPHA_TEST]) flags |= FLAG_TEX_ALPHA_TEST;
        D3D11_TEXTURE_OBJECT *object = TileObject(&graph->Source->Tiles[tileIndex]);
        D3D11SetDrawTexture(object->Texture, object->View);
    } else {
        // FLAG_CULL and FLAG_ADDRESS without a texture, used when there is no graph or the tile
        // index is past its last tile.
        flags |= 0x5000u;
        D3D11ClearDrawTexture();
    }
    SetupIfNeeded(flags);
    if (D3D11Draw.ChoiceDirty || D3D11Draw.TextureChanged) D3D11SelectBlendAndShader();
    auto swapRedBlue = [&]() {
        for (int i = 0; i < count; ++i) {
            uint8_t t = vertices[i].Colour.Red;
            vertices[i].Colour.Red = vertices[i].Colour.Blue;
            vertices[i].Colour.Blue = t;
        }
    };
    // Works in the caller's own array, which must therefore be writable, and saves a copy.
    if (!D3D11Dev.BgraVertexColours) swapRedBlue();
    // The vertices are copied as they are, so SCREEN_VERTEX_TEX has to match the 28-byte layout of
    // kind 1.
    int result = D3D11DrawVertexArray(1, (D3D11_PRIMITIVE_TOPOLOGY)primitiveType, vertices, count, 1);
    // Swapping again restores the caller's colours. The result is kept until then, so this also
    // happens after a failed draw.
    if (!D3D11Dev.BgraVertexColours) swapRedBlue();
    return result;
}

}  // namespace Ruvio
