// Direct3D 11: a rectangle of the draw screen or of a graph copied into a graph. Drawable graphs
// are drawn into on the device; other graphs receive the pixels read back from the screen.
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

}  // namespace

int D3D11CopyScreenRectToGraph(GRAPH_RECORD *dest, GRAPH_RECORD *source, int screen,
                               int surfaceIndex, int, int, int x1, int y1, int x2, int y2,
                               int destX, int destY) {
    if (!D3D11IsDeviceValid() || dest == nullptr || dest->Source == nullptr) return -1;
    D3D11FlushPending();
    RECT from = {x1, y1, x2, y2};
    RECT to = {destX, destY, destX + x2 - x1, destY + y2 - y1};
    if (IsDrawable(dest)) {
        ID3D11Texture2D *texture = nullptr;
        ID3D11ShaderResourceView *view = nullptr;
        GetCopySource(source, &texture, &view);
        D3D11_TEXTURE_OBJECT *target = TileObject(&dest->Source->Tiles[0]);
        // A graph copied onto itself cannot be sampled while drawn into; it goes by memory.
        if (texture != nullptr && view != nullptr && texture != target->Texture &&
            target->TargetViews[0] != nullptr) {
            ID3D11Texture2D *drawnInto =
                target->MultisampleTexture != nullptr ? target->MultisampleTexture : target->Texture;
            return D3D11StretchTexture(texture, view, &from, drawnInto, target->TargetViews[0], &to,
                                       0, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr) != 0
                       ? -1
                       : 0;
        }
    }
    return CopyThroughImage(dest->Header.handle, screen, surfaceIndex, from, destX, destY);
}

}  // namespace Ruvio
