// Image transfers into graphs: whole images, divided sets, the transparent colour turned into
// an alpha channel, and filling a graph with one colour.
#include "RvGraphics.h"

#include "RvLog.h"
#include "RvMemory.h"

#include <cstring>

namespace Ruvio {

namespace {

int IsHardwareSource(const GRAPH_SOURCE *source) {
    return source->Request.Bytes[TFR_HARDWARE] != 0;
}

// Clips a rectangle of the image to the image itself, shifting the destination with it.
int ClipToImage(RECT *rect, int *destX, int *destY, const IMAGE_BUFFER *image) {
    if (rect->left < 0) { *destX -= rect->left; rect->left = 0; }
    if (rect->top < 0) { *destY -= rect->top; rect->top = 0; }
    if (rect->right > image->Width) rect->right = image->Width;
    if (rect->bottom > image->Height) rect->bottom = image->Height;
    return rect->right > rect->left && rect->bottom > rect->top ? 0 : -1;
}

int TransferToSoftwareSource(const RECT &rect, int destX, int destY, GRAPH_RECORD *graph,
                             const IMAGE_BUFFER *image, const IMAGE_BUFFER *alpha,
                             int useTransColor, int sourceCoords) {
    GRAPH_SOURCE *source = graph->Source;
    int width = rect.right - rect.left, height = rect.bottom - rect.top;
    int limitW = sourceCoords ? source->Width : graph->Width;
    int limitH = sourceCoords ? source->Height : graph->Height;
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

int SameRgb(uint32_t a, uint32_t b) { return (a & 0xFFFFFF) == (b & 0xFFFFFF); }

// An ARGB copy in which the transparent colour has alpha 0 and takes a visible neighbour's
// colour, so that filtered edges do not bleed the key colour.
int MakeTransColorAlphaImage(const IMAGE_BUFFER *image, uint32_t key, IMAGE_BUFFER *out) {
    int w = image->Width, h = image->Height;
    if (w <= 0 || h <= 0 || w > 0x7FFFFFFF / 4 / h) return -1;
    uint32_t *pixels = static_cast<uint32_t *>(AllocTracked(w * h * 4, RV_HERE));
    if (pixels == nullptr) return -1;
    int hasAlpha = image->Format.AlphaWidth != 0;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            uint32_t argb = GetImageBufferPixelArgb(image, x, y);
            uint32_t a = SameRgb(argb, key) ? 0 : hasAlpha ? (argb >> 24) : 255;
            pixels[y * w + x] = (argb & 0xFFFFFF) | (a << 24);
        }
    }
    static const int dx[4] = {-1, 0, 1, 0}, dy[4] = {0, -1, 0, 1};
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            uint32_t argb = GetImageBufferPixelArgb(image, x, y);
            if (SameRgb(argb, key)) continue;
            for (int k = 0; k < 4; ++k) {
                int nx = x + dx[k], ny = y + dy[k];
                if (nx < 0 || ny < 0 || nx >= w || ny >= h) continue;
                if (SameRgb(GetImageBufferPixelArgb(image, nx, ny), key))
                    pixels[ny * w + nx] = argb & 0xFFFFFF;
            }
        }
    }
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

int TransferImageToGraph(const RECT *srcRect, int destX, int destY, int graph,
                         const IMAGE_BUFFER *image, const IMAGE_BUFFER *alpha, int isBlendGraph,
                         int useTransColor, int sourceCoords, int asyncThread) {
    if (!CurrentDrawState.GraphicsInitialised) return -1;
    GRAPH_RECORD *record = GetGraphRecord(graph, asyncThread);
    if (record == nullptr || record->Source == nullptr || image == nullptr) return -1;
    if (srcRect->right - srcRect->left <= 0 || srcRect->bottom - srcRect->top <= 0) return 0;
    if (record->Source->Request.Bytes[TFR_CUBE_MAP] != (image->ImageCount == 6 ? 1 : 0))
        return -1;
    if (alpha != nullptr && (alpha->Width != image->Width || alpha->Height != image->Height))
        return -1;
    RECT rect = *srcRect;
    if (ClipToImage(&rect, &destX, &destY, image) != 0) return -1;
    if (IsHardwareSource(record->Source)) {
        IMAGE_BUFFER none;
        std::memset(&none, 0, sizeof(none));
        return HwTransferImageToGraph(&rect, destX, destY, graph, image,
                                      alpha != nullptr ? alpha : &none, isBlendGraph,
                                      useTransColor, sourceCoords, asyncThread) == 0
                   ? 0
                   : -1;
    }
    if (image->Format.Kind != 0) return -1;  // block-compressed images need the decompressor
    return TransferToSoftwareSource(rect, destX, destY, record, image, alpha, useTransColor,
                                    sourceCoords);
}

int TransferWholeImageToGraph(const IMAGE_BUFFER *image, const IMAGE_BUFFER *alpha, int x, int y,
                              int graph, int useTransColor, int asyncThread) {
    GRAPH_RECORD *record = GetGraphRecord(graph, asyncThread);
    if (record == nullptr) return -1;
    record->RestoreX = x;
    record->RestoreY = y;
    record->RestoreXF = (float)x;
    record->RestoreYF = (float)y;
    RECT rect = {x, y, x + image->Width, y + image->Height};
    return TransferImageToGraph(&rect, 0, 0, graph, image, alpha, 0, useTransColor, 0,
                                asyncThread);
}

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
        int sizeOk = QueryGraphSize(graph, &w, &h) == 0 && w == image->Width &&
                     h == image->Height &&
                     (alpha == nullptr || (alpha->Width == w && alpha->Height == h));
        if (sizeOk) {
            TransferWholeImageToGraph(image, alpha, 0, 0, graph, useTransColor, asyncThread);
            result = 0;
        }
    } else {
        result = CreateGraphSourceForImage(params, graph, image, alpha, reserved, asyncThread);
        if (result == 0)
            TransferWholeImageToGraph(image, alpha, 0, 0, graph, useTransColor, asyncThread);
    }
    if (haveConverted) ReleaseImageBuffer(&converted);
    return result;
}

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

int FillGraph(int graph, int r, int g, int b, int a, int asyncThread) {
    GRAPH_RECORD *record = GetGraphRecord(graph, asyncThread);
    if (record == nullptr || record->Source == nullptr) return -1;
    auto clamp = [](int v) { return v < 0 ? 0 : v > 255 ? 255 : v; };
    r = clamp(r);
    g = clamp(g);
    b = clamp(b);
    a = clamp(a);
    if (!IsHardwareSource(record->Source)) {
        const COLOR_FORMAT *f = record->SoftView.Store->Format;
        FillMemImgRect(&record->SoftView, nullptr, PackColorFormatPixel(f, r, g, b, a));
        return 0;
    }
    return HwFillGraphWithColor(record, r, g, b, a, asyncThread) < 0 ? -1 : 0;
}

// A bitmap described as an image over its own bits: the given format, rows rounded to 4 bytes.
int DescribeBitmapAsImage(const COLOR_FORMAT *format, HBITMAP bitmap, IMAGE_BUFFER *out) {
    BITMAP info;
    if (format == nullptr || GetObjectA(bitmap, sizeof(info), &info) == 0 || info.bmBits == nullptr)
        return -1;
    std::memset(out, 0, sizeof(*out));
    out->Format = *format;
    out->Width = info.bmWidth;
    out->Height = info.bmHeight < 0 ? -info.bmHeight : info.bmHeight;
    out->Pitch = (info.bmWidthBytes + 3) / 4 * 4;
    out->Pixels = info.bmBits;
    return 0;
}

int TransferImageRectToGraph(const IMAGE_BUFFER *image, const IMAGE_BUFFER *alpha,
                             const RECT *srcRect, int destX, int destY, int graph,
                             int useTransColor, int asyncThread) {
    GRAPH_RECORD *record = GetGraphRecord(graph, asyncThread);
    if (record == nullptr || image == nullptr || srcRect == nullptr) return -1;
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
    for (int j = 0; j < count; ++j) {
        GRAPH_RECORD *record = GetGraphRecord(graphs[j], asyncThread);
        if (record == nullptr) return -1;
        int column = mirror ? xNum - 1 - j % xNum : j % xNum, row = j / xNum;
        record->RestoreX = column * cellWidth;
        record->RestoreY = row * cellHeight;
        record->RestoreXF = (float)column * cellWidthF;
        record->RestoreYF = (float)row * cellHeightF;
        if (record->Source != first->Source) shared = 0;
    }
    if (shared) {
        RECT whole = {0, 0, first->Source->Width, first->Source->Height};
        return TransferImageToGraph(&whole, 0, 0, graphs[0], image, alpha, 0, useTransColor, 1,
                                    asyncThread);
    }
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
    IMAGE_BUFFER colour = *image, alphaCopy;
    if (alpha != nullptr) alphaCopy = *alpha;
    int result = SetupGraphFromImages(&params.CreateParams, 0, graph, &colour,
                                      alpha != nullptr ? &alphaCopy : nullptr, reserved, 0);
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
    GRAPH_RECORD *source = srcScreen >= 0 ? GetGraphRecord(srcScreen, 0) : nullptr;
    int width = 0, height = 0;
    if (source != nullptr) {
        width = source->Width;
        height = source->Height;
    } else {
        width = CurrentDrawState.Settings.DrawTargetWidth;
        height = CurrentDrawState.Settings.DrawTargetHeight;
    }
    if (x1 < 0 || x1 >= x2 || y1 < 0 || y1 >= y2 || width < x2 || height < y2) return -1;
    if (destX < 0 || destY < 0 || (int64_t)dest->Width < (int64_t)destX + (x2 - x1) ||
        (int64_t)dest->Height < (int64_t)destY + (y2 - y1))
        return -1;
    if (CurrentDrawState.Hardware)
        return HwCopyScreenRectToGraph(dest, source, srcScreen, srcSurfaceIndex, width, height, x1,
                                       y1, x2, y2, destX, destY);
    if (IsHardwareSource(dest->Source) || (source != nullptr && source->Source == nullptr))
        return -1;
    const MEMIMG *from = source != nullptr ? &source->SoftView : CurrentDrawState.SoftDrawTarget;
    if (from == nullptr || !IsMemImgValid(from)) from = &CurrentDrawState.MainScreen;
    RECT rect = {x1, y1, x2, y2};
    return CopyMemImgRect(&dest->SoftView, from, &rect, destX, destY) < 0 ? -1 : 0;
}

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
