// Image transfers into graphs: whole images, divided sets, the transparent colour turned into
// an alpha channel, and filling a graph with one colour.
#include "RvGraphics.h"

#include "RvLog.h"
#include "RvMemory.h"

#include <cstring>

namespace Ruvio {

namespace {

// Decompression, transfer and fill all branch on this test: a set byte sends the work to the Hw
// functions, a zero byte to the memory images kept in the source and the graph record.
int IsHardwareSource(const GRAPH_SOURCE *source) {
    return source->Request.Bytes[TFR_HARDWARE] != 0;
}

// Clips a rectangle of the image to the image itself, shifting the destination with it.
int ClipToImage(RECT *rect, int *destX, int *destY, const IMAGE_BUFFER *image) {
    // Cutting the left or top edge moves the destination by the same amount, so the remaining
    // pixels land where the unclipped rectangle would have put them. With left = -3 and destX =
    // 10, left becomes 0 and destX becomes 13. Cuts at the right and bottom need no shift.
    if (rect->left < 0) { *destX -= rect->left; rect->left = 0; }
    if (rect->top < 0) { *destY -= rect->top; rect->top = 0; }
    if (rect->right > image->Width) rect->right = image->Width;
    if (rect->bottom > image->Height) rect->bottom = image->Height;
    // An empty overlap gives -1, but by then the rectangle and the destination may already have
    // been changed, so the caller must pass copies.
    return rect->right > rect->left && rect->bottom > rect->top ? 0 : -1;
}

// The destination counts from the graph's own corner, or from the corner of the whole source when
// sourceCoords is set. The size is cut against the matching limit first, and SourceX and SourceY
// are added only afterwards. In the other order a cell of a divided sheet would be measured with
// its sheet offset included and cut in the wrong place.
int TransferToSoftwareSource(const RECT &rect, int destX, int destY, GRAPH_RECORD *graph,
                             const IMAGE_BUFFER *image, const IMAGE_BUFFER *alpha,
                             int useTransColor, int sourceCoords) {
    GRAPH_SOURCE *source = graph->Source;
    int width = rect.right - rect.left, height = rect.bottom - rect.top;
    int limitW = sourceCoords ? source->Width : graph->Width;
    int limitH = sourceCoords ? source->Height : graph->Height;
    // In a graph 64 wide, a rectangle of 32 columns at destX 50 is cut to 14 columns. A destX of
    // 64 or more leaves no width, which the check below answers with -1.
    if (width > limitW - destX) width = limitW - destX;
    if (height > limitH - destY) height = limitH - destY;
    if (destX < 0 || destY < 0 || width <= 0 || height <= 0) return -1;
    if (!sourceCoords) {
        destX += graph->SourceX;
        destY += graph->SourceY;
    }
    CopyImageToMemImg(image, alpha, &source->SoftImage, rect.left, rect.top, width, height,
                      destX, destY, useTransColor);
    return 0;
}

// A palette store's key when no entry shows the transparent colour: no index matches it.
const uint32_t NO_TRANSPARENT_INDEX = 0xFFFF;

// The first palette entry of a palette store that shows the current transparent colour.
uint32_t FindTransparentPaletteIndex(const MEMIMG_STORE *store) {
    // The transparent colour is held as 0xRRGGBB. It is packed into the store's own pixel format
    // so that it can be compared with the raw palette entries.
    uint32_t c = CurrentDrawState.CreateSettings.TransColor;
    const COLOR_FORMAT *format = GetMemImgColorFormat(store->FormatIndex, store->HasAlpha, 0);
    if (format == nullptr) return NO_TRANSPARENT_INDEX;
    uint32_t key = PackColorFormatPixel(format, (c >> 16) & 0xFF, (c >> 8) & 0xFF, c & 0xFF, 255);
    for (uint32_t i = 0; i < 256; ++i) {
        // Entries of the 32 bit format are compared without their top byte, so an entry whose
        // alpha differs from the packed 255 still matches. For the other formats the entries are
        // read as 16 bit values and must match in full. Either way the loop may read 256 entries,
        // so the palette must hold that many.
        if (store->FormatIndex == MEMIMG_FORMAT_32BIT) {
            if ((static_cast<const uint32_t *>(store->Palette)[i] & 0xFFFFFF) == (key & 0xFFFFFF))
                return i;
        } else if (static_cast<const uint16_t *>(store->Palette)[i] == (key & 0xFFFF)) {
            return i;
        }
    }
    return NO_TRANSPARENT_INDEX;
}

// The palette is searched after the copy and not before it, so the search sees the entries as the
// copy left them. Stores without a palette are finished after the first copy.
int TransferToSoftwareGraph(const RECT &rect, int destX, int destY, GRAPH_RECORD *graph,
                            const IMAGE_BUFFER *image, const IMAGE_BUFFER *alpha,
                            int useTransColor, int sourceCoords) {
    if (TransferToSoftwareSource(rect, destX, destY, graph, image, alpha, useTransColor,
                                 sourceCoords) != 0)
        return -1;
    MEMIMG_STORE *store = graph->Source->SoftImage.Store;
    if (store == nullptr || !store->HasPalette || store->Palette == nullptr) return 0;
    uint32_t index = FindTransparentPaletteIndex(store);
    // An unchanged index means the copy just made already used the right key, so the second copy
    // is needed only when the index moves.
    if (index == store->TransColor) return 0;
    // The copy built the image's run table with the old key; copying again builds it anew.
    store->TransColor = index;
    return TransferToSoftwareSource(rect, destX, destY, graph, image, alpha, useTransColor,
                                    sourceCoords);
}

// Decompressed copies of block-compressed images, freed when the transfer ends.
struct TRANSFER_IMAGES {
    // Both descriptors start as plain copies of the caller's, sharing the caller's pixels. A
    // decoded flag is raised only after its decompression succeeded, which keeps the destructor
    // from freeing pixels that still belong to the caller. Because the destructor does the
    // freeing, each early return of the transfer is covered too.
    IMAGE_BUFFER Image, Alpha;
    int HasAlpha = 0;
    int ImageDecoded = 0, AlphaDecoded = 0;

    ~TRANSFER_IMAGES() {
        if (ImageDecoded) FreeTracked(Image.Pixels);
        if (AlphaDecoded) FreeTracked(Alpha.Pixels);
    }
};

int IsDxtKind(int kind) { return kind >= 1 && kind <= 5; }

// Decides which images must be decompressed before the transfer, and decompresses them.
int DecompressForTransfer(const GRAPH_SOURCE *source, TRANSFER_IMAGES *t) {
    int imageKind = t->Image.Format.Kind;
    int alphaKind = t->HasAlpha ? t->Alpha.Format.Kind : 0;
    if (imageKind == 0 && alphaKind == 0) return 0;
    int convert = 0, alphaConvert = 0;
    // For a hardware source HwCheckDxtConversion decides, and a missing alpha image is passed as
    // -1 to tell it from an alpha image of kind 0. For a software source kinds 1 to 5 are
    // decompressed; another nonzero kind stays as it is and is refused later by
    // TransferImageToGraph.
    if (IsHardwareSource(source)) {
        HwCheckDxtConversion(source, imageKind, &convert, t->HasAlpha ? alphaKind : -1,
                             &alphaConvert);
    } else {
        convert = IsDxtKind(imageKind);
        alphaConvert = IsDxtKind(alphaKind);
    }
    if (convert) {
        if (DecompressImageBuffer(&t->Image, 0) != 0)
            return LogText(L"標準イメージ用のメモリ確保に失敗しました\n");
        t->ImageDecoded = 1;
    }
    if (alphaConvert && t->HasAlpha) {
        if (DecompressImageBuffer(&t->Alpha, 0) != 0)
            return LogText(L"標準イメージ用のメモリ確保に失敗しました\n");
        t->AlphaDecoded = 1;
    }
    return 0;
}

int SameRgb(uint32_t a, uint32_t b) { return (a & 0xFFFFFF) == (b & 0xFFFFFF); }

// An ARGB copy in which the transparent colour has alpha 0 and takes a visible neighbour's
// colour, so that filtered edges do not bleed the key colour.
int MakeTransColorAlphaImage(const IMAGE_BUFFER *image, uint32_t key, IMAGE_BUFFER *out) {
    int w = image->Width, h = image->Height;
    // The byte count w * h * 4 must fit in an int. For h = 65536 the limit works out as 8191: that
    // width needs 2147221504 bytes, while 8192 would need exactly 2 to the power of 31 and
    // overflow.
    if (w <= 0 || h <= 0 || w > 0x7FFFFFFF / 4 / h) return -1;
    uint32_t *pixels = static_cast<uint32_t *>(AllocTracked(w * h * 4, RV_HERE));
    if (pixels == nullptr) return -1;
    int hasAlpha = image->Format.AlphaWidth != 0;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            uint32_t argb = GetImageBufferPixelArgb(image, x, y);
            // A key pixel gets alpha 0 even when the image carries its own alpha. The other pixels
            // keep their alpha, or get 255 when the format has no alpha bits.
            uint32_t a = SameRgb(argb, key) ? 0 : hasAlpha ? (argb >> 24) : 255;
            pixels[y * w + x] = (argb & 0xFFFFFF) | (a << 24);
        }
    }
    static const int dx[4] = {-1, 0, 1, 0}, dy[4] = {0, -1, 0, 1};
    // The second pass reads the untouched source image and not the new pixels, so a colour written
    // into a key pixel is not carried on to the next one. Only key pixels directly left, right,
    // above or below a visible pixel are recoloured; the rest keep the key colour with alpha 0.
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            uint32_t argb = GetImageBufferPixelArgb(image, x, y);
            if (SameRgb(argb, key)) continue;
            for (int k = 0; k < 4; ++k) {
                int nx = x + dx[k], ny = y + dy[k];
                if (nx < 0 || ny < 0 || nx >= w || ny >= h) continue;
                // When several visible pixels touch one key pixel, the last one scanned wins, in
                // the order above, left, right, below. With red on its left and blue on its right
                // the key pixel ends up blue. The mask leaves the top byte empty, so its alpha
                // stays 0.
                if (SameRgb(GetImageBufferPixelArgb(image, nx, ny), key))
                    pixels[ny * w + nx] = argb & 0xFFFFFF;
            }
        }
    }
    // Clearing first leaves the fields not set below at zero, among them Format.Kind, which marks
    // the result as needing no decompression. The pixels now belong to the descriptor, and the
    // caller has to release them.
    std::memset(out, 0, sizeof(*out));
    COLOR_FORMAT &f = out->Format;
    f.BytesPerPixel = 4;
    f.ColorBits = 32;
    f.RedWidth = f.GreenWidth = f.BlueWidth = f.AlphaWidth = 8;
    f.RedShift = 16;
    f.GreenShift = 8;
    f.BlueShift = 0;
    f.AlphaShift = 24;
    f.RedMask = 0x00FF0000;
    f.GreenMask = 0x0000FF00;
    f.BlueMask = 0x000000FF;
    f.AlphaMask = 0xFF000000;
    out->Width = w;
    out->Height = h;
    out->Pitch = w * 4;
    out->Pixels = pixels;
    return 0;
}

uint32_t TopLeftColour(const IMAGE_BUFFER *image) {
    return GetImageBufferPixelArgb(image, 0, 0) & 0xFFFFFF;
}

// Steps back from the embedded CreateParams member to the structure around it. This holds only for
// params that really are the CreateParams of a GRAPH_LOAD_PARAMS; a free-standing
// GRAPH_CREATE_PARAMS would make the callers read memory outside it.
const GRAPH_LOAD_PARAMS *LoadParamsOf(const GRAPH_CREATE_PARAMS *params) {
    return reinterpret_cast<const GRAPH_LOAD_PARAMS *>(
        reinterpret_cast<const char *>(params) - offsetof(GRAPH_LOAD_PARAMS, CreateParams));
}

// Loads an image again into an existing divided set, as the cells it was cut into.
int ReloadDividedGraphs(GRAPH_CREATE_PARAMS *params, IMAGE_BUFFER *image, IMAGE_BUFFER *alpha,
                        int count, int xNum, int yNum, int cellWidth, float cellWidthF,
                        int cellHeight, float cellHeightF, int *graphs, int mirror,
                        int asyncThread) {
    const GRAPH_LOAD_PARAMS *load = LoadParamsOf(params);
    if (GetGraphRecord(graphs[0], asyncThread) == nullptr) return -1;
    // The grid must fit in the new image, while a larger image is accepted: 8 columns of 32 need a
    // width of 256, so 300 passes and 255 fails. The products are taken in 64 bits so that large
    // arguments cannot wrap round and pass.
    if ((int64_t)xNum * cellWidth > image->Width || (int64_t)yNum * cellHeight > image->Height)
        return -1;
    if (alpha != nullptr && (alpha->Width != image->Width || alpha->Height != image->Height))
        return -1;
    if (load->TopLeftTransColor) params->TransColor = TopLeftColour(image);
    return TransferImageToDividedGraphs(image, alpha, count, xNum, cellWidth, cellWidthF,
                                        cellHeight, cellHeightF, graphs, mirror,
                                        load->TransColorOff ? 0 : 1, asyncThread);
}

}  // namespace

// The whole-image, rectangle and divided transfers all end here. The source rectangle is in image
// pixels, and destX and destY say where its corner lands. The order is checks, clipping,
// decompression and then the device or memory copy. An empty rectangle counts as success with
// nothing done, but one that lies wholly outside the image fails.
int TransferImageToGraph(const RECT *srcRect, int destX, int destY, int graph,
                         const IMAGE_BUFFER *image, const IMAGE_BUFFER *alpha, int isBlendGraph,
                         int useTransColor, int sourceCoords, int asyncThread) {
    if (!CurrentDrawState.GraphicsInitialised) return -1;
    GRAPH_RECORD *record = GetGraphRecord(graph, asyncThread);
    if (record == nullptr || record->Source == nullptr || image == nullptr) return -1;
    if (srcRect->right - srcRect->left <= 0 || srcRect->bottom - srcRect->top <= 0) return 0;
    // Six images in one buffer mean a cube map. The flag and the image count have to agree in both
    // directions, so a cube map refuses a single picture and a plain graph refuses a set of six.
    if (record->Source->Request.Bytes[TFR_CUBE_MAP] != (image->ImageCount == 6 ? 1 : 0))
        return -1;
    if (alpha != nullptr && (alpha->Width != image->Width || alpha->Height != image->Height))
        return -1;
    RECT rect = *srcRect;
    if (ClipToImage(&rect, &destX, &destY, image) != 0) return -1;
    TRANSFER_IMAGES t;
    t.Image = *image;
    t.HasAlpha = alpha != nullptr;
    // The hardware path below receives the address of the alpha descriptor even when there is no
    // alpha image, so it is cleared in that case. The software path gets a null pointer instead.
    if (t.HasAlpha) t.Alpha = *alpha;
    else std::memset(&t.Alpha, 0, sizeof(t.Alpha));
    if (DecompressForTransfer(record->Source, &t) != 0) return -1;
    if (IsHardwareSource(record->Source)) {
        return HwTransferImageToGraph(&rect, destX, destY, graph, &t.Image, &t.Alpha,
                                      isBlendGraph, useTransColor, sourceCoords,
                                      asyncThread) == 0
                   ? 0
                   : -1;
    }
    // The memory copy takes only images of kind 0, so a kind that DecompressForTransfer left alone
    // ends here.
    if (t.Image.Format.Kind != 0 || (t.HasAlpha && t.Alpha.Format.Kind != 0)) return -1;
    return TransferToSoftwareGraph(rect, destX, destY, record, &t.Image,
                                   t.HasAlpha ? &t.Alpha : nullptr, useTransColor, sourceCoords);
}

namespace {

// One axis of a tile clip: the overlap of [start, start + size) with the tile's
// [tileStart, tileStart + tileSize), in tile and in transfer coordinates.
void ClipAxis(int tileStart, int tileSize, int start, int size, LONG *tileLow, LONG *tileHigh,
              LONG *imageLow, LONG *imageHigh) {
    // Say tiles of 256 and a transfer that starts at 200 with size 100. For the tile at 0, 256 is
    // below 300, so the tile range is 200 to 256 and the image range 0 to 56. For the tile at 256,
    // 512 is not below 300, so the tile range is 0 to 44 and the image range 56 to 100. The two
    // image ranges join without gap or overlap.
    int tileEndsFirst = tileStart + tileSize < start + size;
    *tileLow = start >= tileStart ? start - tileStart : 0;
    *tileHigh = tileEndsFirst ? tileSize : start + size - tileStart;
    *imageLow = start < tileStart ? tileStart - start : 0;
    *imageHigh = tileEndsFirst ? tileStart + tileSize - start : size;
}

int ClipRectToTile(int tileX, int tileY, int tileWidth, int tileHeight, int texelX, int texelY,
                   const POINT *imageOrigin, int width, int height, int x, int y,
                   RECT *outTexture, RECT *outImage) {
    // The ranges are half open, so rectangles that merely touch do not overlap. ClipAxis relies on
    // this test, as it would produce reversed ranges for a tile that the transfer misses. On -1
    // the output rectangles are left unchanged.
    if (tileX >= x + width || tileY >= y + height || x >= tileX + tileWidth ||
        y >= tileY + tileHeight)
        return -1;
    RECT texture, picture;
    ClipAxis(tileX, tileWidth, x, width, &texture.left, &texture.right, &picture.left,
             &picture.right);
    ClipAxis(tileY, tileHeight, y, height, &texture.top, &texture.bottom, &picture.top,
             &picture.bottom);
    // Up to here the rectangles are relative to the tile and to the transfer. The offsets turn
    // them into texel positions and, when an origin is given, into positions in the image.
    OffsetRect(&texture, texelX, texelY);
    if (imageOrigin != nullptr) OffsetRect(&picture, imageOrigin->x, imageOrigin->y);
    if (outTexture != nullptr) *outTexture = texture;
    if (outImage != nullptr) *outImage = picture;
    return 0;
}

}  // namespace

// A draw tile can begin anywhere in its texture, so its texel offset is passed on.
int ClipRectToDrawTile(const GRAPH_DRAW_TILE *tile, const POINT *imageOrigin, int width,
                       int height, int x, int y, RECT *outTexture, RECT *outImage) {
    return ClipRectToTile(tile->DestX, tile->DestY, tile->Width, tile->Height, tile->TexelX,
                          tile->TexelY, imageOrigin, width, height, x, y, outTexture, outImage);
}

// A texture tile is its own texture, so its texels start at 0, and the clip stops at the used
// size.
int ClipRectToTextureTile(const GRAPH_TEXTURE_TILE *tile, const POINT *imageOrigin, int width,
                          int height, int x, int y, RECT *outTexture, RECT *outImage) {
    return ClipRectToTile(tile->X, tile->Y, tile->UsedWidth, tile->UsedHeight, 0, 0, imageOrigin,
                          width, height, x, y, outTexture, outImage);
}

int TransferWholeImageToGraph(const IMAGE_BUFFER *image, const IMAGE_BUFFER *alpha, int x, int y,
                              int graph, int useTransColor, int asyncThread) {
    GRAPH_RECORD *record = GetGraphRecord(graph, asyncThread);
    if (record == nullptr) return -1;
    // The restore position is the image pixel that belongs at the graph's corner. It is stored
    // before the transfer and therefore changes even when the transfer fails.
    record->RestoreX = x;
    record->RestoreY = y;
    record->RestoreXF = (float)x;
    record->RestoreYF = (float)y;
    // The rectangle may reach beyond the image, and TransferImageToGraph clips it. For an image
    // 100 wide, x = 10 gives 10 to 110, cut to 10 to 100 and placed at column 0. With x = -10 it
    // becomes 0 to 90, placed at column 10.
    RECT rect = {x, y, x + image->Width, y + image->Height};
    return TransferImageToGraph(&rect, 0, 0, graph, image, alpha, 0, useTransColor, 0,
                                asyncThread);
}

// With reuse set, the graph keeps its source and only takes new pixels; otherwise a source is
// created to suit the image before the transfer. The params must be embedded in a
// GRAPH_LOAD_PARAMS, and the formats of the passed images are updated in place.
int SetupGraphFromImages(GRAPH_CREATE_PARAMS *params, int reuse, int graph, IMAGE_BUFFER *image,
                         IMAGE_BUFFER *alpha, int reserved, int asyncThread) {
    const GRAPH_LOAD_PARAMS *load = LoadParamsOf(params);
    int useTransColor = load->TransColorOff ? 0 : 1;
    IMAGE_BUFFER converted;
    int haveConverted = 0;
    if (!reuse && load->TransColorToAlpha && !load->TransColorOff) {
        if (MakeTransColorAlphaImage(image, params->TransColor, &converted) != 0) return -1;
        image = &converted;
        haveConverted = 1;
    }
    UpdateColorFormatSpareMask(&image->Format);
    if (alpha != nullptr) UpdateColorFormatSpareMask(&alpha->Format);
    if (load->TopLeftTransColor) params->TransColor = TopLeftColour(image);
    int result = -1;
    if (reuse) {
        int w = 0, h = 0;
        // A reload does not build a new source, so both sides must match exactly: a 64 by 64 graph
        // refuses a 64 by 65 image, and the result stays -1.
        int sizeOk = QueryGraphSize(graph, &w, &h) == 0 && w == image->Width &&
                     h == image->Height &&
                     (alpha == nullptr || (alpha->Width == w && alpha->Height == h));
        if (sizeOk)
            result = TransferWholeImageToGraph(image, alpha, 0, 0, graph, useTransColor,
                                               asyncThread);
    } else {
        // A picture that cannot be put into its graph fails the graph rather than leaving it
        // blank.
        result = CreateGraphSourceForImage(params, graph, image, alpha, reserved, asyncThread);
        if (result == 0)
            result = TransferWholeImageToGraph(image, alpha, 0, 0, graph, useTransColor,
                                               asyncThread);
    }
    // The conversion has no other release, so a return added between it and this line would leak
    // the converted pixels.
    if (haveConverted) ReleaseImageBuffer(&converted);
    return result;
}

// The base graph receives the whole picture and each cell becomes a derived graph that refers to a
// part of it. A failure part way returns -1 and leaves the base graph and the cells set up so far
// as they are.
int CreateDivGraphFromGraphImage(GRAPH_CREATE_PARAMS *params, int reuse, int baseGraph,
                                 IMAGE_BUFFER *image, IMAGE_BUFFER *alpha, int count, int xNum,
                                 int yNum, int useFloat, int cellWidth, float cellWidthF,
                                 int cellHeight, float cellHeightF, int *graphs, int reserved,
                                 int mirror, int asyncThread) {
    if (count <= 0) return 0;
    if (xNum <= 0 || yNum <= 0 || count > xNum * yNum) return -1;
    UpdateColorFormatSpareMask(&image->Format);
    if (alpha != nullptr) UpdateColorFormatSpareMask(&alpha->Format);
    if (reuse) return ReloadDividedGraphs(params, image, alpha, count, xNum, yNum, cellWidth,
                                          cellWidthF, cellHeight, cellHeightF, graphs, mirror,
                                          asyncThread);
    if (SetupGraphFromImages(params, 0, baseGraph, image, alpha, reserved, asyncThread) != 0)
        return -1;
    int made = 0;
    for (int row = 0; row < yNum && made < count; ++row) {
        // Mirroring reverses the order of the columns, not the pixels. With 4 columns of 32 the
        // positions run 96, 64, 32, 0, so the first handle gets the rightmost cell of the top row.
        // The float position is stepped on its own so that a fractional cell width is not rounded
        // away.
        int x = mirror ? (xNum - 1) * cellWidth : 0;
        float xF = mirror ? (float)(xNum - 1) * cellWidthF : 0.0f;
        for (int column = 0; column < xNum && made < count; ++column) {
            if (SetupDerivedGraph(graphs[made], useFloat, x, xF, row * cellHeight,
                                  (float)row * cellHeightF, cellWidth, cellWidthF, cellHeight,
                                  cellHeightF, baseGraph, asyncThread) != 0) {
                LogText(L"グラフィックの分割に失敗しました in CreateDivGraphFromGraphImage\n");
                return -1;
            }
            ++made;
            x += mirror ? -cellWidth : cellWidth;
            xF += mirror ? -cellWidthF : cellWidthF;
        }
    }
    return 0;
}

namespace {

// A graph the device cannot draw into is filled by writing a filled image into it; the image
// also becomes the graph's restore source.
int FillGraphThroughImage(int graph, int width, int height, int r, int g, int b, int a) {
    IMAGE_BUFFER image;
    if (CreateArgb8ImageBuffer(width, height, &image) != 0) return -1;
    FillImageBuffer(&image, r, g, b, a);
    int result = WriteBitmapToGraph(nullptr, nullptr, nullptr, 0, &image, nullptr, 0, 0, graph);
    ReleaseImageBuffer(&image);
    return result < 0 ? -1 : 0;
}

}  // namespace

int FillGraph(int graph, int r, int g, int b, int a, int asyncThread) {
    GRAPH_RECORD *record = GetGraphRecord(graph, asyncThread);
    if (record == nullptr || record->Source == nullptr) return -1;
    // Components outside 0 to 255 are pulled to the nearer end, so -20 becomes 0 and 300 becomes
    // 255, before either path packs or passes them on.
    auto clamp = [](int v) { return v < 0 ? 0 : v > 255 ? 255 : v; };
    r = clamp(r);
    g = clamp(g);
    b = clamp(b);
    a = clamp(a);
    if (!IsHardwareSource(record->Source)) {
        // The fill goes through the graph's own view and not the source's image, as the source may
        // be shared with other cells.
        const COLOR_FORMAT *f = record->SoftView.Store->Format;
        FillMemImgRect(&record->SoftView, nullptr, PackColorFormatPixel(f, r, g, b, a));
        return 0;
    }
    int result = HwFillGraphWithColor(record, r, g, b, a, asyncThread);
    // Only the answer 2 asks for the detour through an image; other values that are not negative
    // count as success.
    if (result == 2) return FillGraphThroughImage(graph, record->Width, record->Height, r, g, b, a);
    return result < 0 ? -1 : 0;
}

// A bitmap described as an image over its own bits: the given format, rows rounded to 4 bytes.
int DescribeBitmapAsImage(const COLOR_FORMAT *format, HBITMAP bitmap, IMAGE_BUFFER *out) {
    BITMAP info;
    // GetObject fills in bmBits only for a DIB section, so a device-dependent bitmap is refused
    // here. The result borrows the bitmap's memory: the bitmap must outlive it, and the pixels
    // must not be released through it.
    if (format == nullptr || GetObjectA(bitmap, sizeof(info), &info) == 0 || info.bmBits == nullptr)
        return -1;
    std::memset(out, 0, sizeof(*out));
    out->Format = *format;
    out->Width = info.bmWidth;
    out->Height = info.bmHeight < 0 ? -info.bmHeight : info.bmHeight;
    // A row of 10 bytes is stepped over as 12.
    out->Pitch = (info.bmWidthBytes + 3) / 4 * 4;
    out->Pixels = info.bmBits;
    return 0;
}

int TransferImageRectToGraph(const IMAGE_BUFFER *image, const IMAGE_BUFFER *alpha,
                             const RECT *srcRect, int destX, int destY, int graph,
                             int useTransColor, int asyncThread) {
    GRAPH_RECORD *record = GetGraphRecord(graph, asyncThread);
    if (record == nullptr || image == nullptr || srcRect == nullptr) return -1;
    // The stored position is the image pixel that would fall on the graph's corner. With the left
    // edge at 100 and destX 30 it is 70, since graph column 30 shows image column 100.
    record->RestoreX = srcRect->left - destX;
    record->RestoreY = srcRect->top - destY;
    record->RestoreXF = (float)record->RestoreX;
    record->RestoreYF = (float)record->RestoreY;
    return TransferImageToGraph(srcRect, destX, destY, graph, image, alpha, 0, useTransColor, 0,
                                asyncThread);
}

int TransferImageToDividedGraphs(const IMAGE_BUFFER *image, const IMAGE_BUFFER *alpha, int count,
                                 int xNum, int cellWidth, float cellWidthF, int cellHeight,
                                 float cellHeightF, const int *graphs, int mirror,
                                 int useTransColor, int asyncThread) {
    if (!CurrentDrawState.GraphicsInitialised || graphs == nullptr || count <= 0 || xNum <= 0)
        return -1;
    GRAPH_RECORD *first = GetGraphRecord(graphs[0], asyncThread);
    if (first == nullptr) return -1;
    int shared = 1;
    // This pass stores each cell's place in the image and also finds out whether the handles all
    // use one source. The copy loop further down takes its rectangles from these stored positions.
    for (int j = 0; j < count; ++j) {
        GRAPH_RECORD *record = GetGraphRecord(graphs[j], asyncThread);
        if (record == nullptr) return -1;
        // With 4 columns, handle 5 belongs to row 1 and column 1, or to column 2 when mirrored.
        int column = mirror ? xNum - 1 - j % xNum : j % xNum, row = j / xNum;
        record->RestoreX = column * cellWidth;
        record->RestoreY = row * cellHeight;
        record->RestoreXF = (float)column * cellWidthF;
        record->RestoreYF = (float)row * cellHeightF;
        if (record->Source != first->Source) shared = 0;
    }
    // Cells of one source are refreshed by a single transfer in source coordinates, so the size
    // and place of the first cell do not limit it.
    if (shared) {
        RECT whole = {0, 0, first->Source->Width, first->Source->Height};
        return TransferImageToGraph(&whole, 0, 0, graphs[0], image, alpha, 0, useTransColor, 1,
                                    asyncThread);
    }
    // Cells with separate sources are copied one at a time. A failure stops the loop, and the
    // cells before it keep their new pixels.
    for (int j = 0; j < count; ++j) {
        GRAPH_RECORD *record = GetGraphRecord(graphs[j], asyncThread);
        if (record == nullptr) return -1;
        RECT cell = {record->RestoreX, record->RestoreY, record->RestoreX + record->Width,
                     record->RestoreY + record->Height};
        if (TransferImageToGraph(&cell, 0, 0, graphs[j], image, alpha, 0, useTransColor, 0,
                                 asyncThread) != 0)
            return -1;
    }
    return 0;
}

int CreateGraphFromImages(const IMAGE_BUFFER *image, const IMAGE_BUFFER *alpha, int reserved,
                          int asyncThread) {
    if (!CurrentDrawState.GraphicsInitialised || image == nullptr) return -1;
    WaitWhileInactiveIfNeeded();
    int graph = CreateHandle(HANDLE_KIND_GRAPH, asyncThread, -1);
    if (graph == -1) return -1;
    GRAPH_LOAD_PARAMS params;
    InitGraphLoadParams(&params);
    // The setup updates the format inside the descriptors it is given, so it works on copies and
    // the caller's const ones stay unchanged. The pixels are still shared.
    IMAGE_BUFFER colour = *image, alphaCopy;
    if (alpha != nullptr) alphaCopy = *alpha;
    int result = SetupGraphFromImages(&params.CreateParams, 0, graph, &colour,
                                      alpha != nullptr ? &alphaCopy : nullptr, reserved, 0);
    // CreateHandle starts the load count at one when asyncThread is set. The count has to be given
    // back before the handle may be deleted, because DeleteHandle waits for a loading record and
    // this thread would then wait for itself.
    if (asyncThread) EndHandleAsyncLoad(graph);
    if (result != 0) {
        DeleteHandle(graph);
        return -1;
    }
    return graph;
}

int CopyDrawScreenToGraph(int srcScreen, int srcSurfaceIndex, int x1, int y1, int x2, int y2,
                          int destX, int destY, int destGraph) {
    GRAPH_RECORD *dest = GetGraphRecord(destGraph, 0);
    if (dest == nullptr || dest->Source == nullptr) return -1;
    // A negative handle, or one without a record, falls back to the size of the current draw
    // target.
    GRAPH_RECORD *source = srcScreen >= 0 ? GetGraphRecord(srcScreen, 0) : nullptr;
    int width = 0, height = 0;
    if (source != nullptr) {
        width = source->Width;
        height = source->Height;
    } else {
        width = CurrentDrawState.Settings.DrawTargetWidth;
        height = CurrentDrawState.Settings.DrawTargetHeight;
    }
    // Nothing is clipped here: a rectangle that leaves the source or does not fit in the
    // destination fails as a whole. The right and bottom edges are exclusive, so x2 may equal the
    // width.
    if (x1 < 0 || x1 >= x2 || y1 < 0 || y1 >= y2 || width < x2 || height < y2) return -1;
    if (destX < 0 || destY < 0 || (int64_t)dest->Width < (int64_t)destX + (x2 - x1) ||
        (int64_t)dest->Height < (int64_t)destY + (y2 - y1))
        return -1;
    if (CurrentDrawState.Hardware)
        return HwCopyScreenRectToGraph(dest, source, srcScreen, srcSurfaceIndex, width, height, x1,
                                       y1, x2, y2, destX, destY);
    if (IsHardwareSource(dest->Source) || (source != nullptr && source->Source == nullptr))
        return -1;
    // The source is the given graph or the current software target, and the main screen steps in
    // when that image is missing or not valid.
    const MEMIMG *from = source != nullptr ? &source->SoftView : CurrentDrawState.SoftDrawTarget;
    if (from == nullptr || !IsMemImgValid(from)) from = &CurrentDrawState.MainScreen;
    RECT rect = {x1, y1, x2, y2};
    return CopyMemImgRect(&dest->SoftView, from, &rect, destX, destY) < 0 ? -1 : 0;
}

// With fromBitmaps set, the images come from the two bitmaps and the image arguments are ignored;
// otherwise the bitmaps are ignored. A missing alpha is allowed in both cases.
int WriteBitmapToGraph(const COLOR_FORMAT *format, HBITMAP colourBitmap, HBITMAP alphaBitmap,
                       int fromBitmaps, const IMAGE_BUFFER *colourImage,
                       const IMAGE_BUFFER *alphaImage, int x, int y, int graph) {
    if (!CurrentDrawState.GraphicsInitialised) return -1;
    IMAGE_BUFFER colour, alpha;
    const IMAGE_BUFFER *colourUsed = colourImage, *alphaUsed = alphaImage;
    if (fromBitmaps) {
        if (DescribeBitmapAsImage(format, colourBitmap, &colour) != 0) return -1;
        colourUsed = &colour;
        alphaUsed = nullptr;
        if (alphaBitmap != nullptr) {
            if (DescribeBitmapAsImage(format, alphaBitmap, &alpha) != 0) return -1;
            alphaUsed = &alpha;
        }
    }
    if (colourUsed == nullptr) return -1;
    int result = TransferWholeImageToGraph(colourUsed, alphaUsed, x, y, graph,
                                           CurrentDrawState.LoadTransColorOff ? 0 : 1, 0);
    if (result != 0) return result;
    // The restore source is replaced only after a successful transfer, so a failed write keeps the
    // earlier one. It is given the caller's own bitmaps or images, because the local descriptors
    // end with this call.
    const int *noRestore = &CurrentDrawState.LoadNoRestoreSource;
    if (fromBitmaps)
        SetGraphRestoreSource(noRestore, graph, nullptr, format, colourBitmap, alphaBitmap,
                              nullptr, 0, nullptr, 0, nullptr, nullptr, 0, 0, -1, 0);
    else
        SetGraphRestoreSource(noRestore, graph, nullptr, nullptr, nullptr, nullptr, nullptr, 0,
                              nullptr, 0, colourImage, alphaImage, 0, 0, -1, 0);
    return 0;
}

}  // namespace Ruvio
