// Direct3D 11: a rectangle of the draw screen or of a graph copied into a graph. Drawable graphs
// are drawn into on the device, in each texture the rectangle covers; other graphs receive the
// pixels read back from the screen.
#include "RvGraphicsD3D11Internal.h"

#include "RvLog.h"

namespace Ruvio {

namespace {

bool IsDrawable(const GRAPH_RECORD *graph) {
    return graph->Source != nullptr && graph->Source->TileCount > 0 &&
           graph->Source->Request.Bytes[TFR_DRAWABLE] != 0;
}

// The texture and view a copy reads from; a multisampled graph is resolved first.
void GetCopySource(GRAPH_RECORD *source, ID3D11Texture2D **texture,
                   ID3D11ShaderResourceView **view) {
    *texture = nullptr;
    *view = nullptr;
    if (source == nullptr) {
        ID3D11RenderTargetView *target = nullptr;
        D3D11GetScreenTarget(texture, &target, view);
        return;
    }
    if (source->Source == nullptr || source->Source->TileCount <= 0) return;
    D3D11_TEXTURE_OBJECT *object = TileObject(&source->Source->Tiles[0]);
    if (object->MultisampleTexture != nullptr && object->Texture != nullptr)
        D3D11DeviceContext_ResolveSubresource(object->Texture, 0, object->MultisampleTexture, 0,
                                              D3D11Dev.Formats[source->Source->TextureFormat]);
    *texture = object->Texture;
    *view = object->View;
}

// The rectangle read back from the screen and sent into the graph as an image.
int CopyThroughImage(int destGraph, int screen, int surfaceIndex, const RECT &from, int destX,
                     int destY) {
    IMAGE_BUFFER image = {};
    if (LockDrawScreenImage(&from, &image, screen, surfaceIndex, 0, 0) != 0) return -1;
    RECT whole = {0, 0, from.right - from.left, from.bottom - from.top};
    int result = TransferImageToGraph(&whole, destX, destY, destGraph, &image, nullptr, 0, 0, 0, 0);
    UnlockDrawScreenImage();
    return result != 0 ? -1 : 0;
}

// Whether one of the graph's textures is the given one: a graph copied onto itself cannot be
// sampled while drawn into, so it goes by memory.
bool HasTexture(const GRAPH_RECORD *graph, const ID3D11Texture2D *texture) {
    for (int i = 0; i < graph->DrawTileCount; ++i) {
        const GRAPH_TEXTURE_TILE *tile = graph->DrawTiles[i].Tile;
        if (tile != nullptr && tile->Object != nullptr && TileObject(tile)->Texture == texture)
            return true;
    }
    return false;
}

// Draws the rectangle of the source texture into every draw tile of a drawable graph that the
// destination rectangle at (destX, destY) covers, each at its own place in its texture.
int DrawIntoEachTile(GRAPH_RECORD *dest, ID3D11Texture2D *texture, ID3D11ShaderResourceView *view,
                     const RECT &from, int destX, int destY) {
    return ForEachCoveredDrawTile(dest, from, destX, destY, [&](const GRAPH_DRAW_TILE &tile,
                                                                 const RECT &inTile,
                                                                 const RECT &inSource) {
        D3D11_TEXTURE_OBJECT *target = tile.Tile != nullptr && tile.Tile->Object != nullptr
                                           ? TileObject(tile.Tile)
                                           : nullptr;
        if (target == nullptr || target->TargetViews[0] == nullptr) return -1;
        ID3D11Texture2D *drawnInto =
            target->MultisampleTexture != nullptr ? target->MultisampleTexture : target->Texture;
        return D3D11StretchTexture(texture, view, &inSource, drawnInto, target->TargetViews[0],
                                   &inTile, 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr,
                                   nullptr) != 0
                   ? -1
                   : 0;
    });
}

}  // namespace

int D3D11CopyScreenRectToGraph(GRAPH_RECORD *dest, GRAPH_RECORD *source, int screen,
                               int surfaceIndex, int, int, int x1, int y1, int x2, int y2,
                               int destX, int destY) {
    if (!D3D11IsDeviceValid() || dest == nullptr || dest->Source == nullptr) return -1;
    D3D11FlushPending();
    RECT from = {x1, y1, x2, y2};
    if (IsDrawable(dest)) {
        ID3D11Texture2D *texture = nullptr;
        ID3D11ShaderResourceView *view = nullptr;
        GetCopySource(source, &texture, &view);
        if (texture != nullptr && view != nullptr && !HasTexture(dest, texture))
            return DrawIntoEachTile(dest, texture, view, from, destX, destY);
    }
    return CopyThroughImage(dest->Header.handle, screen, surfaceIndex, from, destX, destY);
}

}  // namespace Ruvio
