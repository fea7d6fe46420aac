// YUV to RGB filter: a luma graph (blue byte) and a chroma graph (U blue, V green) into 32-bit
// colour, opaque or with alpha made from the right half of both pictures.
#include "RvGraphicsFilter.h"
#include "RvLog.h"

namespace Ruvio {

namespace {

// Takes a value with 15 fraction bits. The upper test lets exactly 255 * 32768 through to the
// shift and turns anything larger into 255.
int Clamp15(int v) {
    if (v < 0) return 0;
    return v < 255 * 32768 + 1 ? v >> 15 : 255;
}

// The factors are scaled by 32768, so 45940 is about 1.402, and chroma 128 is neutral. With y 100,
// u 128 and v 178 the result is red 170, green 64 and blue 100.
uint32_t YuvPixel(int y, int u, int v, int alpha) {
    int b = Clamp15(y * 32768 + (u - 128) * 58064);
    int g = Clamp15(y * 32768 - (u - 128) * 11272 - (v - 128) * 23396);
    int r = Clamp15(y * 32768 + (v - 128) * 45940);
    return PackFilterPixel(b, g, r, alpha);
}

// Alpha is the red value YuvPixel would compute from the right half, so luma and V both
// contribute.
int AlphaOfRightHalf(int ya, int va) { return Clamp15(ya * 32768 + (va - 128) * 45940); }

// The luma pixels one chroma pixel serves, from the two pictures' sizes; 0 when they do not
// fit one of the layouts.
int ChooseChromaBlock(int yW, int yH, int uvW, int uvH, int *blockW, int *blockH) {
    struct LAYOUT { int divW, divH; };
    static const LAYOUT layouts[5] = {{1, 1}, {2, 2}, {2, 1}, {1, 2}, {4, 1}};
    for (const LAYOUT &l : layouts) {
        // The divisions truncate, so odd luma sizes fit too: 641x480 luma with 320x240 chroma
        // matches the 2 by 2 layout. The first match in the table wins.
        if (uvW == yW / l.divW && uvH == yH / l.divH) {
            *blockW = l.divW;
            *blockH = l.divH;
            return 1;
        }
    }
    return 0;
}

}  // namespace

void FilterYuvPixels(const IMAGE_BUFFER *luma, const IMAGE_BUFFER *uv, IMAGE_BUFFER *dest,
                     int blockW, int blockH, int withAlpha) {
    // With alpha, dest must be no wider than lumaHalf, since l is read at x + lumaHalf as well as
    // at x.
    int lumaHalf = luma->Width / 2, uvHalf = uv->Width / 2;
    for (int y = 0; y < dest->Height; ++y) {
        const uint32_t *l = FilterRow(luma, y);
        int uvY = y / blockH < uv->Height ? y / blockH : uv->Height - 1;
        const uint32_t *c = FilterRow(uv, uvY);
        uint32_t *d = FilterRow(dest, y);
        for (int x = 0; x < dest->Width; ++x) {
            // An odd luma size can point one past the last chroma pixel. With width 641 and blocks
            // of 2, x 640 gives 320, which is held at 319.
            int uvX = x / blockW < uv->Width ? x / blockW : uv->Width - 1;
            uint32_t chroma = c[uvX];
            int alpha = 255;
            if (withAlpha) {
                // Past the chroma row, the neutral 128 leaves alpha equal to the luma value.
                int va = uvX + uvHalf < uv->Width ? (int)((c[uvX + uvHalf] >> 8) & 0xFF) : 128;
                alpha = AlphaOfRightHalf((int)(l[x + lumaHalf] & 0xFF), va);
            }
            d[x] = YuvPixel((int)(l[x] & 0xFF), (int)(chroma & 0xFF), (int)((chroma >> 8) & 0xFF),
                            alpha);
        }
    }
}

int GraphFilterYuvToRgb(GRAPH_FILTER_INFO *info, int uvGraph) {
    // The device path returns before the range and layout checks below, which therefore apply to
    // the software path alone.
    if (HwFilterRunsOnDevice()) {
        HwGraphFilterYuvToRgb(info, uvGraph);
        return 0;
    }
    int withAlpha = info->Type == GRAPH_FILTER_YUV_TO_RGB_RRA ||
                    info->Type == GRAPH_FILTER_YUV_TO_RGB_UV_RRA;
    int yW = 0, yH = 0;
    if (QueryGraphSize(info->SrcGraph, &yW, &yH) != 0) return -1;
    if (withAlpha && (info->Left != 0 || info->Top != 0 || info->Right != yW / 2 ||
                      info->Bottom != yH))
        return LogText(L"アルファ付き YUV フィルターの範囲は輝度グラフィックの左半分だけです\n");
    IMAGE_BUFFER uv;
    if (uvGraph < 0 || CopyGraphRectToImage(uvGraph, &uv, nullptr) != 0)
        return LogText(L"YUV フィルターの UV グラフィックが読めません\n");
    int blockW = 1, blockH = 1;
    if (!ChooseChromaBlock(yW, yH, uv.Width, uv.Height, &blockW, &blockH)) {
        ReleaseImageBuffer(&uv);
        return LogFormat(L"YUV フィルターの UV グラフィックのサイズに対応していません Size:%dx%d",
                         uv.Width, uv.Height);
    }
    // With alpha the source must cover the whole luma picture, because the right half holds the
    // alpha data although the filter range is the left half.
    RECT whole = {0, 0, yW, yH};
    if (SetupFilterImages(info, 1, -1, -1, withAlpha ? &whole : nullptr) != 0) {
        ReleaseImageBuffer(&uv);
        return -1;
    }
    if (withAlpha) info->WorkWidth = yW / 2;
    // The copy narrows the width for the filter loop and leaves info->DestImage as it was. It
    // shares that image's pixels, so it is not released separately.
    IMAGE_BUFFER picture = info->DestImage;
    picture.Width = info->WorkWidth;
    FilterYuvPixels(&info->SrcImage, &uv, &picture, blockW, blockH, withAlpha);
    ReleaseImageBuffer(&uv);
    return WriteBackFilterImage(info);
}

}  // namespace Ruvio
