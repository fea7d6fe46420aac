// Direct3D 9 backend: copying a rectangle of the draw screen, or of a graph drawn into, into a
// graph; a multisampled graph resolved into its texture; a movie's YUV frame into its graph.
#include "RvGraphicsD3D9Internal.h"

#include "RvTheora.h"

namespace Ruvio {

namespace {

IDirect3DSurface9 *CopySourceSurface(const GRAPH_RECORD *source, int surfaceIndex) {
    if (source == nullptr)
        return D3D9Device.SubBackBuffer != nullptr ? D3D9Device.SubBackBuffer
                                                   : D3D9Device.BackBuffer;
    if (source->Source == nullptr || source->Source->TileCount == 0) return nullptr;
    D3D9_GRAPH_TEXTURE_OBJECT *object = D3D9GetTileObject(&source->Source->Tiles[0]);
    if (object == nullptr) return nullptr;
    if (object->MultiSampleSurface != nullptr) return object->MultiSampleSurface;
    return object->Surfaces[surfaceIndex >= 0 && surfaceIndex < 6 ? surfaceIndex : 0];
}

// The level-0 surface of a drawable graph's texture tile; null when it has none.
IDirect3DSurface9 *DrawableLevelZero(const GRAPH_RECORD *dest, const GRAPH_TEXTURE_TILE *tile) {
    const GRAPH_SOURCE *source = dest->Source;
    if (source == nullptr || !source->Request.Bytes[TFR_DRAWABLE] || tile == nullptr)
        return nullptr;
    D3D9_GRAPH_TEXTURE_OBJECT *object = D3D9GetTileObject(tile);
    return object != nullptr ? object->Surfaces[0] : nullptr;
}

bool IsDrawableGraph(const GRAPH_RECORD *dest) {
    if (dest->DrawTileCount < 1) return false;
    for (int i = 0; i < dest->DrawTileCount; ++i)
        if (DrawableLevelZero(dest, dest->DrawTiles[i].Tile) == nullptr) return false;
    return true;
}

// Stretches the rectangle of the surface into every draw tile of a drawable graph that the
// destination rectangle at (destX, destY) covers, each at its own place in its texture.
int StretchIntoEachTile(const GRAPH_RECORD *dest, IDirect3DSurface9 *surface, const RECT &from,
                        int destX, int destY) {
    return ForEachCoveredDrawTile(dest, from, destX, destY, [&](const GRAPH_DRAW_TILE &tile,
                                                                 const RECT &inTile,
                                                                 const RECT &inSource) {
        return FAILED(Direct3DDevice9_StretchRect(surface, &inSource,
                                                  DrawableLevelZero(dest, tile.Tile), &inTile,
                                                  D3DTEXF_NONE))
                   ? -1
                   : 0;
    });
}

// A graph that cannot be drawn into is filled through an image of the screen rectangle.
int CopyThroughImage(GRAPH_RECORD *dest, const GRAPH_RECORD *source, int screen, int surfaceIndex,
                     const RECT &rect, int destX, int destY) {
    IMAGE_BUFFER image;
    if (LockDrawScreenImage(&rect, &image, source != nullptr ? screen : -1, surfaceIndex, 0, 0) !=
        0)
        return -1;
    RECT whole = {0, 0, rect.right - rect.left, rect.bottom - rect.top};
    int result = TransferImageRectToGraph(&image, nullptr, &whole, destX, destY,
                                          dest->Header.handle, 0, 0);
    UnlockDrawScreenImage();
    return result == 0 ? 0 : -1;
}

}  // namespace

int D3D9CopyScreenRectToGraph(GRAPH_RECORD *dest, GRAPH_RECORD *source, int screen,
                              int surfaceIndex, int x1, int y1, int x2, int y2, int destX,
                              int destY) {
    if (D3D9Api.Device == nullptr || dest == nullptr) return -1;
    D3D9FlushBeforeStateChange();
    D3D9EndScene();
    RECT from = {x1, y1, x2, y2};
    if (!IsDrawableGraph(dest))
        return CopyThroughImage(dest, source, screen, surfaceIndex, from, destX, destY);
    IDirect3DSurface9 *surface = CopySourceSurface(source, surfaceIndex);
    if (surface == nullptr) return -1;
    return StretchIntoEachTile(dest, surface, from, destX, destY);
}

int D3D9ResolveMultiSampleGraph(const GRAPH_TEXTURE_TILE *tile, int surfaceIndex) {
    D3D9_GRAPH_TEXTURE_OBJECT *object = tile != nullptr ? D3D9GetTileObject(tile) : nullptr;
    if (object == nullptr || object->MultiSampleSurface == nullptr) return 0;
    int index = surfaceIndex >= 0 && surfaceIndex < 6 ? surfaceIndex : 0;
    IDirect3DSurface9 *level = object->Surfaces[index];
    if (level == nullptr) return 0;
    Direct3DDevice9_StretchRect(object->MultiSampleSurface, nullptr, level, nullptr, D3DTEXF_NONE);
    return 0;
}

// The device converts the decoder's YUV surface into the graph's texture as it copies.
int D3D9CopyMovieFrameToGraph(MOVIE_RECORD *movie, GRAPH_RECORD *graph) {
    if (D3D9Api.Device == nullptr) return -1;
    if (movie == nullptr || !movie->Theora || graph == nullptr || graph->Source == nullptr ||
        graph->Source->TileCount == 0)
        return -1;
    IDirect3DSurface9 *frame =
        static_cast<IDirect3DSurface9 *>(GetTheoraYuvSurface(movie->Decoder));
    IDirect3DTexture9 *texture = D3D9GetTileTexture(&graph->Source->Tiles[0]);
    if (frame == nullptr || texture == nullptr) return -1;
    IDirect3DSurface9 *level = nullptr;
    if (FAILED(Direct3DTexture9_GetSurfaceLevel(texture, 0, &level))) return -1;
    D3D9FlushBeforeStateChange();
    D3D9EndScene();
    RECT area = {0, 0, graph->Source->Width, graph->Source->Height};
    HRESULT hr = Direct3DDevice9_StretchRect(frame, &area, level, &area, D3DTEXF_NONE);
    D3D9ReleaseObject(level);
    return FAILED(hr) ? -1 : 0;
}

}  // namespace Ruvio
