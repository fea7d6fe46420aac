// Image buffers: creation, sizes, copies, fills, turns, stretching, reduction, premultiplying, and
// the decompression of DXT blocks.
#include "TestImageSupport.h"

#include <gtest/gtest.h>

using namespace Ruvio;
using namespace RuvioTest;

namespace {

// An ARGB buffer holding the pattern.
IMAGE_BUFFER PatternImage(int width = kPatternWidth, int height = kPatternHeight) {
    IMAGE_BUFFER image;
    // EXPECT rather than ASSERT, because a gtest ASSERT returns without a value and so does not
    // compile in a function that returns one.
    EXPECT_EQ(CreateArgb8ImageBuffer(width, height, &image), 0);
    for (int y = 0; y < height; y++)
        for (int x = 0; x < width; x++) {
            RGBA c = PatternColor(x, y);
            WriteImageBufferPixel(&image, x, y, c.r, c.g, c.b, c.a);
        }
    return image;
}

TEST(ImageBuffer, PitchRoundsRowsToFourBytes) {
    COLOR_FORMAT rgb;
    InitRgb8ColorFormat(&rgb);
    IMAGE_BUFFER a, b, c;
    ASSERT_EQ(CreateArgb8ImageBuffer(3, 2, &a), 0);
    ASSERT_EQ(CreateImageBufferOfFormat(3, 2, &rgb, &b), 0);
    ASSERT_EQ(CreateImageBufferOfFormat(4, 2, &rgb, &c), 0);
    // Three pixels take 12 bytes at four bytes each. At three bytes each they take 9, rounded up
    // to 12, and four pixels fill 12 with no padding.
    EXPECT_EQ(a.Pitch, 12);
    EXPECT_EQ(b.Pitch, 12);
    EXPECT_EQ(c.Pitch, 12);
    for (IMAGE_BUFFER *x : {&a, &b, &c}) ReleaseImageBuffer(x);
    ReleaseImageBuffer(&a);  // a second release of a cleared record is harmless
    IMAGE_BUFFER bad;
    // At four bytes a pixel this size would need 2^34 bytes, more than a 32-bit count can hold.
    // The refusal must also leave Pixels null, so that the failed record owns nothing.
    EXPECT_EQ(CreateArgb8ImageBuffer(0x10000, 0x10000, &bad), -1);
    EXPECT_EQ(bad.Pixels, nullptr);
    EXPECT_EQ(CreateArgb8ImageBuffer(-4, 4, &bad), -1);
}

TEST(ImageBuffer, DataSizeCountsFacesLevelsAndPartialBlocks) {
    // The size is worked out from the record's fields alone, so the record is filled in by hand,
    // has no pixels and needs no release.
    IMAGE_BUFFER image = {};
    image.Format.Kind = 1;
    image.Width = image.Height = 256;
    image.MipCount = 3;
    // Kind 1 stores each 4 x 4 block in 8 bytes: 64 x 64 blocks make 32768, then the levels of 128
    // and 64 pixels add 32 x 32 x 8 and 16 x 16 x 8.
    EXPECT_EQ(GetImageBufferDataSize(&image), 32768 + 8192 + 2048);
    image.ImageCount = 6;
    EXPECT_EQ(GetImageBufferDataSize(&image), 6 * (32768 + 8192 + 2048));
    // Counts of 0 stand for a single image with a single level, so only the block rounding is left
    // to check: 6 x 5 pixels need 2 x 2 blocks.
    image.ImageCount = 0;
    image.MipCount = 0;
    image.Width = 6;
    image.Height = 5;
    EXPECT_EQ(GetImageBufferDataSize(&image), 2 * 2 * 8);
    image.Format.Kind = 5;
    image.Width = image.Height = 4;
    image.MipCount = 3;  // 4x4, 2x2, 1x1: one 16-byte block each
    EXPECT_EQ(GetImageBufferDataSize(&image), 48);
    IMAGE_BUFFER plain;
    ASSERT_EQ(CreateArgb8ImageBuffer(5, 3, &plain), 0);
    EXPECT_EQ(GetImageBufferDataSize(&plain), 60);
    ReleaseImageBuffer(&plain);
}

TEST(ImageBuffer, ViewsAndMaxPaletteIndex) {
    IMAGE_BUFFER image = PatternImage();
    IMAGE_BUFFER view;
    // The rectangle is given by its edges, right and bottom exclusive: 2 to 5 is 3 pixels wide.
    // The view's pixel (0, 0) is the image's (2, 1).
    ASSERT_EQ(CreateImageBufferView(&image, 2, 1, 5, 4, &view), 0);
    EXPECT_EQ(view.Width, 3);
    EXPECT_EQ(PixelAt(&view, 0, 0), PatternColor(2, 1));
    // Views are refused, not clipped: the pattern is 7 pixels wide, so a right edge of 8 fails,
    // and so does an empty rectangle whose left and right are both 3.
    EXPECT_EQ(CreateImageBufferView(&image, 2, 1, 8, 4, &view), -1);
    EXPECT_EQ(CreateImageBufferView(&image, 3, 1, 3, 4, &view), -1);
    EXPECT_EQ(FindImageBufferMaxPaletteIndex(&image), -1);
    ReleaseImageBuffer(&image);

    COLOR_FORMAT grey;
    InitGray8ColorFormat(&grey);
    IMAGE_BUFFER indices;
    ASSERT_EQ(CreateImageBufferOfFormat(3, 2, &grey, &indices), 0);
    FillImageBuffer(&indices, 4, 0, 0, 0);
    // The highest index goes into the last pixel of the last row, so the search must step by the
    // pitch and reach the end of both rows to find it.
    static_cast<uint8_t *>(indices.Pixels)[indices.Pitch + 2] = 90;
    EXPECT_EQ(FindImageBufferMaxPaletteIndex(&indices), 90);
    // The fill writes the low byte of red as the index.
    EXPECT_EQ(FillImageBufferRect(&indices, 0, 0, 1, 1, 300, 0, 0, 0), 0);
    // 300 does not fit in a byte: 300 - 256 = 44.
    EXPECT_EQ(static_cast<uint8_t *>(indices.Pixels)[0], 44);
    ReleaseImageBuffer(&indices);
}

TEST(ImageBuffer, CopyClipsNegativeAndOversizedRectangles) {
    IMAGE_BUFFER source = PatternImage();
    IMAGE_BUFFER dest;
    ASSERT_EQ(CreateArgb8ImageBuffer(12, 5, &dest), 0);
    // The zeros mark the pixels the copy must leave alone.
    ZeroImageBufferRect(&dest, 0, 0, 12, 5);
    // Source columns -2 to 7 would land on columns 0 to 9. Only 0 to 6 exist, so columns 2 to 8
    // are written, while 0, 1 and 9 keep their zeros.
    ASSERT_EQ(CopyImageBufferRect(-2, 0, 10, 5, 0, 0, &source, &dest), 0);
    EXPECT_EQ(PixelAt(&dest, 1, 0), (RGBA{0, 0, 0, 0}));
    for (int x = 0; x < kPatternWidth; x++) EXPECT_EQ(PixelAt(&dest, x + 2, 3), PatternColor(x, 3));
    EXPECT_EQ(PixelAt(&dest, 9, 0), (RGBA{0, 0, 0, 0}));
    // Converting copy into 5:6:5 and back keeps the top bits.
    COLOR_FORMAT c565;
    InitColorFormat(&c565, 16, 0xF800, 0x7E0, 0x1F, 0, 0, 0, 0);
    IMAGE_BUFFER narrow;
    ASSERT_EQ(CreateImageBufferOfFormat(3, 3, &c565, &narrow), 0);
    // The offset places the source's corner at (-4, -2), so the destination's first pixel comes
    // from source pixel (4, 2).
    EXPECT_EQ(CopyImageBuffer(-4, -2, &source, &narrow), 0);
    // The mask keeps the top 5, 6 and 5 bits of red, green and blue, which are all that the narrow
    // format stores, and drops alpha.
    EXPECT_EQ(GetImageBufferPixelArgb(&narrow, 0, 0) & 0xF8FCF8, PackArgb8(PatternColor(4, 2).r, PatternColor(4, 2).g,
                                                                          PatternColor(4, 2).b, 0) & 0xF8FCF8);
    // Position (20, 20) lies wholly outside the 3 x 3 destination. A copy clipped to nothing still
    // succeeds, whereas a fill clipped to nothing returns -1.
    EXPECT_EQ(CopyImageBufferRect(0, 0, 5, 5, 20, 20, &source, &narrow), 0);
    ReleaseImageBuffer(&narrow);
    ReleaseImageBuffer(&dest);
    ReleaseImageBuffer(&source);
}

TEST(ImageBuffer, FillRectClipsAndRefuses) {
    IMAGE_BUFFER image = PatternImage();
    // Four columns from -2 leave columns 0 and 1, and three rows from -2 leave row 0 alone. The
    // checks below look at the last pixel filled and at its neighbours to the right and below.
    EXPECT_EQ(FillImageBufferRect(&image, -2, -2, 4, 3, 1, 2, 3, 4), 0);
    EXPECT_EQ(PixelAt(&image, 1, 0), (RGBA{1, 2, 3, 4}));
    EXPECT_EQ(PixelAt(&image, 2, 0), PatternColor(2, 0));
    EXPECT_EQ(PixelAt(&image, 0, 1), PatternColor(0, 1));
    // These rectangles touch no pixel: one starts just past the last column, 6, one ends where
    // column 0 begins, and one has no width.
    EXPECT_EQ(FillImageBufferRect(&image, 7, 0, 1, 1, 0, 0, 0, 0), -1);
    EXPECT_EQ(FillImageBufferRect(&image, -3, 0, 3, 1, 0, 0, 0, 0), -1);
    EXPECT_EQ(ZeroImageBufferRect(&image, 0, 0, 0, 1), -1);
    ReleaseImageBuffer(&image);
}

TEST(ImageBuffer, FlipAndHalfTurn) {
    IMAGE_BUFFER image = PatternImage();
    ASSERT_EQ(FlipImageBufferHorizontally(&image), 0);
    // Column x changes places with 6 - x, so the middle column, 3, stays where it is.
    EXPECT_EQ(PixelAt(&image, 0, 2), PatternColor(6, 2));
    EXPECT_EQ(PixelAt(&image, 3, 2), PatternColor(3, 2));
    ReleaseImageBuffer(&image);

    // Odd height: every pixel, the middle row included, lands at the opposite corner.
    image = PatternImage();
    ASSERT_EQ(RotateImageBuffer180(&image), 0);
    for (int y = 0; y < kPatternHeight; y++)
        for (int x = 0; x < kPatternWidth; x++)
            ASSERT_EQ(PixelAt(&image, x, y), PatternColor(kPatternWidth - 1 - x, kPatternHeight - 1 - y)) << x << "," << y;
    ReleaseImageBuffer(&image);

    IMAGE_BUFFER column = PatternImage(1, 3);
    ASSERT_EQ(FlipImageBufferHorizontally(&column), 0);
    EXPECT_EQ(PixelAt(&column, 0, 1), PatternColor(0, 1));
    ReleaseImageBuffer(&column);
}

TEST(ImageBuffer, StretchNearestAndBilinear) {
    IMAGE_BUFFER source = PatternImage(2, 2);
    IMAGE_BUFFER dest;
    ASSERT_EQ(CreateArgb8ImageBuffer(4, 4, &dest), 0);
    // The last argument chooses the filter: 0 repeats the nearest pixel, and 1, used further down,
    // blends neighbours.
    ASSERT_EQ(StretchImageBufferRect(0, 0, 2, 2, &source, 0, 0, 4, 4, &dest, 0), 0);
    for (int y = 0; y < 4; y++)
        for (int x = 0; x < 4; x++) ASSERT_EQ(PixelAt(&dest, x, y), PatternColor(x / 2, y / 2));
    // A stretch does not clip its source: 3 columns of a 2-pixel picture are refused. So is a
    // destination whose left and right edges are both 1.
    EXPECT_EQ(StretchImageBufferRect(0, 0, 3, 2, &source, 0, 0, 4, 4, &dest, 0), -1);
    EXPECT_EQ(StretchImageBufferRect(0, 0, 2, 2, &source, 1, 0, 1, 4, &dest, 0), -1);
    ReleaseImageBuffer(&source);

    // A uniform source without alpha: the last column and row take their neighbours from the
    // edge, so the colour stays uniform (255 comes out as 254 by the weights) and alpha is 255.
    COLOR_FORMAT rgb;
    InitRgb8ColorFormat(&rgb);
    IMAGE_BUFFER flat;
    ASSERT_EQ(CreateImageBufferOfFormat(3, 3, &rgb, &flat), 0);
    FillImageBuffer(&flat, 255, 255, 255, 0);
    IMAGE_BUFFER big;
    ASSERT_EQ(CreateArgb8ImageBuffer(7, 7, &big), 0);
    ASSERT_EQ(StretchImageBufferRect(0, 0, 3, 3, &flat, 0, 0, 7, 7, &big, 1), 0);
    for (int y = 0; y < 7; y++)
        for (int x = 0; x < 7; x++) {
            RGBA c = PixelAt(&big, x, y);
            ASSERT_GE(c.r, 254);
            ASSERT_EQ(c.a, 255);
        }
    ReleaseImageBuffer(&big);
    ReleaseImageBuffer(&flat);
    ReleaseImageBuffer(&dest);
}

TEST(ImageBuffer, DownsampleAveragesEachChannel) {
    COLOR_FORMAT argb;
    InitArgb8ColorFormat(&argb);
    uint32_t source[2 * 4] = {0x10204080u, 0x30406080u, 0x00000000u, 0xFFFFFFFFu,
                              0x50607080u, 0x70809080u, 0x00000000u, 0xFFFFFFFFu};
    uint32_t dest[2] = {};
    EXPECT_EQ(DownsampleRectHalf(&argb, dest, 8, source, 16, 0, 0, 0, 0, 4, 2), 0);
    // Each channel is averaged on its own over a 2 x 2 square. For green, 0x40 + 0x60 + 0x70 +
    // 0x90 = 0x1A0, and a quarter of that is 0x68.
    EXPECT_EQ(dest[0], 0x40506880u);
    // Two pixels of 0 and two of 255 average 127.5, which is rounded down to 127.
    EXPECT_EQ(dest[1], 0x7F7F7F7Fu);
    // An odd width is refused, but a width of 1 is a case of its own: the column below is averaged
    // in vertical pairs, (0x10 + 0x30) / 2 = 0x20.
    EXPECT_EQ(DownsampleRectHalf(&argb, dest, 8, source, 16, 0, 0, 0, 0, 3, 2), -1);
    uint32_t column[4] = {0x00000010u, 0x00000030u, 0x00000001u, 0x00000003u};
    uint32_t out[2] = {};
    EXPECT_EQ(DownsampleRectHalf(&argb, out, 4, column, 4, 0, 0, 0, 0, 1, 4), 0);
    EXPECT_EQ(out[0], 0x20u);
    EXPECT_EQ(out[1], 0x02u);
}

TEST(ImageBuffer, PremultiplyConvertsToArgbFirst) {
    COLOR_FORMAT a4444;
    InitColorFormat(&a4444, 16, 0xF00, 0xF0, 0xF, 0xF000, 0, 0, 0);
    IMAGE_BUFFER image;
    ASSERT_EQ(CreateImageBufferOfFormat(1, 1, &a4444, &image), 0);
    *static_cast<uint16_t *>(image.Pixels) = 0x8F80;  // alpha 136, red 255, green 136
    ASSERT_EQ(PremultiplyImageBufferAlpha(&image), 0);
    EXPECT_EQ(image.Format.BytesPerPixel, 4);
    // Red is 255 * 136 / 255 = 136, and green is 136 * 136 / 255 = 72 after rounding down.
    EXPECT_EQ(PixelAt(&image, 0, 0), (RGBA{136, 136 * 136 / 255, 0, 136}));
    ReleaseImageBuffer(&image);
}

// ---- DXT -------------------------------------------------------------------------------------

IMAGE_BUFFER CompressedImage(int kind, int width, int height, const Bytes &blocks, int imageCount = 0) {
    IMAGE_BUFFER image = {};
    InitArgb8ColorFormat(&image.Format);
    image.Format.Kind = static_cast<uint8_t>(kind);
    // Kind 1 packs 16 pixels into 8 bytes, 4 bits each; the other kinds use 16 bytes, 8 bits each.
    image.Format.ColorBits = kind == 1 ? 4 : 8;
    image.Width = width;
    image.Height = height;
    image.ImageCount = imageCount;
    // The blocks are copied into a tracked allocation because the record goes on to
    // DecompressImageBuffer and ReleaseImageBuffer, while the vector keeps its own memory.
    image.Pixels = AllocTracked(static_cast<int>(blocks.size()), RV_HERE);
    std::memcpy(image.Pixels, blocks.data(), blocks.size());
    return image;
}

Bytes ColorBlock(uint16_t c0, uint16_t c1, uint32_t indices) {
    Bytes b;
    PutLE16(b, c0);
    PutLE16(b, c1);
    PutLE32(b, indices);
    return b;
}

TEST(Dxt, ColorBlocks) {
    // The first colour is the greater, so the block has four colours. 0xAA repeats index 2, which
    // is two thirds of white and one third of black: 2 * 255 / 3 = 170.
    IMAGE_BUFFER image = CompressedImage(1, 4, 4, ColorBlock(0xFFFF, 0x0000, 0xAAAAAAAA));
    ASSERT_EQ(DecompressImageBuffer(&image, 1), 0);
    EXPECT_EQ(image.Format.Kind, 0);
    EXPECT_EQ(image.Pitch, 16);
    for (int i = 0; i < 16; i++) ASSERT_EQ(PixelAt(&image, i % 4, i / 4), (RGBA{170, 170, 170, 255}));
    ReleaseImageBuffer(&image);

    // The first colour is not the greater, so index 3 is transparent. The expected pixel keeps the
    // midpoint of the two colours, 255 / 2 = 127 in red, under alpha 0.
    image = CompressedImage(1, 4, 4, ColorBlock(0x0000, 0xF800, 0xFFFFFFFF));
    ASSERT_EQ(DecompressImageBuffer(&image, 1), 0);
    EXPECT_EQ(PixelAt(&image, 3, 3), (RGBA{127, 0, 0, 0}));
    ReleaseImageBuffer(&image);
}

TEST(Dxt, AlphaBlocks) {
    // Alpha takes four bits a pixel, low half first: 8 becomes 8 * 17 = 136 for pixel 0, and 0xF
    // becomes 255 for pixel 1.
    Bytes dxt3 = {0xF8, 0, 0, 0, 0, 0, 0, 0};
    Bytes colour = ColorBlock(0xFFFF, 0xFFFF, 0);
    dxt3.insert(dxt3.end(), colour.begin(), colour.end());
    IMAGE_BUFFER image = CompressedImage(3, 4, 4, dxt3);
    ASSERT_EQ(DecompressImageBuffer(&image, 1), 0);
    EXPECT_EQ(PixelAt(&image, 0, 0).a, 136);
    EXPECT_EQ(PixelAt(&image, 1, 0).a, 255);
    ReleaseImageBuffer(&image);

    // DXT5: a0 255, a1 0: index 2 gives 218. Then a0 0, a1 255: index 6 gives 0, 7 gives 255.
    Bytes dxt5 = {255, 0, 2, 0, 0, 0, 0, 0};
    dxt5.insert(dxt5.end(), colour.begin(), colour.end());
    Bytes second = {0, 255, 6 | (7 << 3), 0, 0, 0, 0, 0};
    second.insert(second.end(), colour.begin(), colour.end());
    dxt5.insert(dxt5.end(), second.begin(), second.end());
    // The picture is 8 pixels wide, so the second block starts at column 4.
    image = CompressedImage(5, 8, 4, dxt5);
    ASSERT_EQ(DecompressImageBuffer(&image, 1), 0);
    // With a0 above a1, index 2 is (6 * 255 + 1 * 0) / 7 = 218. In the second block a0 is the
    // smaller, which turns indices 6 and 7 into fixed 0 and 255.
    EXPECT_EQ(PixelAt(&image, 0, 0).a, 218);
    EXPECT_EQ(PixelAt(&image, 4, 0).a, 0);
    EXPECT_EQ(PixelAt(&image, 5, 0).a, 255);
    ReleaseImageBuffer(&image);

    // DXT4 with alpha 0 keeps its colour instead of dividing by zero.
    Bytes dxt4 = {0, 0, 0, 0, 0, 0, 0, 0};
    Bytes red = ColorBlock(0xF800, 0xF800, 0);
    dxt4.insert(dxt4.end(), red.begin(), red.end());
    image = CompressedImage(4, 4, 4, dxt4);
    ASSERT_EQ(DecompressImageBuffer(&image, 1), 0);
    EXPECT_EQ(PixelAt(&image, 2, 2), (RGBA{255, 0, 0, 0}));
    ReleaseImageBuffer(&image);
}

TEST(Dxt, WidthNotAMultipleOfFourUsesPartialBlocks) {
    // 6 x 5: two blocks across, two down; each block one colour.
    const uint16_t colours[4] = {0xF800, 0x07E0, 0x001F, 0xFFFF};
    Bytes blocks;
    for (uint16_t c : colours) {
        Bytes b = ColorBlock(c, c, 0);
        blocks.insert(blocks.end(), b.begin(), b.end());
    }
    IMAGE_BUFFER image = CompressedImage(1, 6, 5, blocks);
    ASSERT_EQ(DecompressImageBuffer(&image, 1), 0);
    // Blocks are stored row by row. Each pixel checked lies in a different block; those of the
    // right column supply only 2 of their 4 columns, and those of the bottom row only 1 of their 4
    // rows.
    EXPECT_EQ(PixelAt(&image, 3, 3), (RGBA{255, 0, 0, 255}));
    EXPECT_EQ(PixelAt(&image, 5, 0), (RGBA{0, 255, 0, 255}));
    EXPECT_EQ(PixelAt(&image, 0, 4), (RGBA{0, 0, 255, 255}));
    EXPECT_EQ(PixelAt(&image, 5, 4), (RGBA{255, 255, 255, 255}));
    ReleaseImageBuffer(&image);
}

TEST(Dxt, CubeMapKeepsSixDifferentFaces) {
    Bytes blocks;
    for (int f = 0; f < 6; f++) {
        // The shift puts the face number into the five bits of red, so each face has a colour of
        // its own.
        Bytes b = ColorBlock(static_cast<uint16_t>(f << 11), static_cast<uint16_t>(f << 11), 0);
        blocks.insert(blocks.end(), b.begin(), b.end());
    }
    IMAGE_BUFFER image = CompressedImage(1, 4, 4, blocks, 6);
    ASSERT_EQ(DecompressImageBuffer(&image, 1), 0);
    EXPECT_EQ(image.ImageCount, 6);
    // A decoded face is 4 x 4 x 4 = 64 bytes, and the faces follow one another. Byte 2 of a pixel
    // is red; for face 5 it is 5 * 255 / 31 = 41.
    for (int f = 0; f < 6; f++) EXPECT_EQ(static_cast<uint8_t *>(image.Pixels)[f * 64 + 2], f * 255 / 31);
    ReleaseImageBuffer(&image);

    IMAGE_BUFFER plain = PatternImage();
    // A picture that is not compressed counts as done: the call succeeds and the pixel block stays
    // the same one.
    void *before = plain.Pixels;
    EXPECT_EQ(DecompressImageBuffer(&plain, 1), 0);
    EXPECT_EQ(plain.Pixels, before);
    ReleaseImageBuffer(&plain);
}

}  // namespace
