// The image creation pipeline (files and memory, mirroring, premultiplying, the alpha picture,
// DIB output) and the conversions between DIBs and image buffers.
#include "TestImageSupport.h"
#include "TestSupport.h"

#include <gtest/gtest.h>
#include <windows.h>
#include <png.h>

using namespace Ruvio;
using namespace RuvioTest;

namespace {

// Builds three tiny pictures in memory, a PNG written by libpng and a BMP and a DXT1 DDS laid out
// byte by byte, and sends them through the loader with different parameters. Results come back as
// an image buffer, a DIB header with its bits or an HBITMAP, and are compared with PatternColor or
// with literal values. Return codes tell the tests what they own: in the DIB conversions 0 leaves
// nothing to free, while 1 hands over a new block. Tests that include failing loads also compare
// the allocation count before and after.
Bytes PngOfPattern() {
    std::vector<uint8_t> rgba;
    for (int y = 0; y < kPatternHeight; y++)
        for (int x = 0; x < kPatternWidth; x++) {
            RGBA c = PatternColor(x, y);
            rgba.insert(rgba.end(), {(uint8_t)c.r, (uint8_t)c.g, (uint8_t)c.b, (uint8_t)c.a});
        }
    png_image image = {};
    image.version = PNG_IMAGE_VERSION;
    image.width = kPatternWidth;
    image.height = kPatternHeight;
    image.format = PNG_FORMAT_RGBA;
    png_alloc_size_t size = 0;
    // With a null buffer libpng only reports the size needed. The second call writes the file and
    // sets size to the bytes really used, hence the final resize. A row stride of 0 means tightly
    // packed rows.
    png_image_write_to_memory(&image, nullptr, &size, 0, rgba.data(), 0, nullptr);
    Bytes out(size);
    EXPECT_TRUE(png_image_write_to_memory(&image, out.data(), &size, 0, rgba.data(), 0, nullptr));
    out.resize(size);
    return out;
}

// A bottom-up 24-bit BMP of 2 x 2: magenta, white / black, green (top row first).
Bytes SmallBmp() {
    Bytes b = {'B', 'M'};
    // The pixels start at 54, after a 14-byte file header and a 40-byte info header. The 16 bytes
    // are two rows of 8: two 3-byte pixels and 2 bytes of padding to reach a multiple of four.
    PutLE32(b, 54 + 16);
    PutLE32(b, 0);
    PutLE32(b, 54);
    PutLE32(b, 40);
    PutLE32(b, 2);
    PutLE32(b, 2);
    PutLE16(b, 1);
    PutLE16(b, 24);
    for (int i = 0; i < 6; i++) PutLE32(b, 0);
    // Pixels are stored blue, green, red, and the positive height puts the bottom row first in the
    // file.
    Bytes bottom = {0, 0, 0, 0, 255, 0, 0, 0}, top = {255, 0, 255, 255, 255, 255, 0, 0};
    b.insert(b.end(), bottom.begin(), bottom.end());
    b.insert(b.end(), top.begin(), top.end());
    return b;
}

// A DXT1 DDS of 8 x 4: left block red, right block blue.
Bytes SmallDxt() {
    Bytes b = {'D', 'D', 'S', ' '};
    PutLE32(b, 124);
    PutLE32(b, 0x1007);
    // DDS stores the height before the width, so 4 comes first for the 8 x 4 picture.
    PutLE32(b, 4);
    PutLE32(b, 8);
    for (int i = 0; i < 14; i++) PutLE32(b, 0);
    PutLE32(b, 32);
    PutLE32(b, 4);
    b.insert(b.end(), {'D', 'X', 'T', '1'});
    for (int i = 0; i < 5; i++) PutLE32(b, 0);
    PutLE32(b, 0x1000);
    for (int i = 0; i < 4; i++) PutLE32(b, 0);
    // Each 8-byte block covers 4 x 4 pixels: two RGB565 endpoints, then 2-bit indices. With every
    // index 0 all sixteen pixels take the first endpoint. Equal endpoints select the mode in which
    // index 3 is transparent, so the indices must stay 0 for an opaque block.
    for (uint16_t c : {0xF800, 0x001F}) {
        PutLE16(b, c);
        PutLE16(b, c);
        PutLE32(b, 0);
    }
    return b;
}

IMAGE_LOAD_PARAMS Params() {
    IMAGE_LOAD_PARAMS params;
    InitImageLoadParams(&params, 0);
    return params;
}

// The null path makes the bytes the source, and the 0 before mirror asks for an image buffer;
// DibOutput passes 1 there to get a DIB instead. On 0 the caller must release out.
int LoadFromMemory(const IMAGE_LOAD_PARAMS &params, const Bytes &file, IMAGE_BUFFER *out, int mirror = 0) {
    return LoadImageFromSource(&params, nullptr, file.data(), static_cast<int>(file.size()), 1, 0, mirror, out, nullptr,
                               nullptr);
}

TEST(Pipeline, PngFromMemoryAfterTheEarlierDecodersRefused) {
    IMAGE_BUFFER image;
    int before = GetAllocCount();
    ASSERT_EQ(LoadFromMemory(Params(), PngOfPattern(), &image), 0);
    EXPECT_EQ(image.Format.AlphaMask, 0xFF000000u);
    for (int y = 0; y < kPatternHeight; y++)
        for (int x = 0; x < kPatternWidth; x++) ASSERT_EQ(PixelAt(&image, x, y), PatternColor(x, y));
    ReleaseImageBuffer(&image);

    // Each decoder starts at offset 0, whatever the one before it read.
    Bytes png = PngOfPattern();
    {
        ByteStream stream(png);
        // Leaves the stream 17 bytes in, past the PNG signature, so the decode succeeds only if
        // the position is reset first.
        stream.get()->Functions.Seek(stream.get()->Handle, 17, 0);
        IMAGE_LOAD_PARAMS params = Params();
        ASSERT_EQ(DecodeImageStream(&params, stream.get(), &image), 0);
        ReleaseImageBuffer(&image);
    }

    // No decoder accepts a run of 0x33. The failed load must leave no pixels behind, because
    // nothing is released after it and the count must still match.
    EXPECT_EQ(LoadFromMemory(Params(), Bytes(100, 0x33), &image), -1);
    EXPECT_EQ(image.Pixels, nullptr);
    EXPECT_EQ(GetAllocCount(), before);
}

TEST(Pipeline, MirrorDecompressesDxt) {
    IMAGE_BUFFER image;
    // Mirroring has to give plain 4-byte pixels instead of DXT blocks. Pixel (0, 0) then comes
    // from column 7, which is blue, and (7, 3) from column 0, which is red.
    ASSERT_EQ(LoadFromMemory(Params(), SmallDxt(), &image, 1), 0);
    EXPECT_EQ(image.Format.Kind, 0);
    EXPECT_EQ(image.Format.BytesPerPixel, 4);
    EXPECT_EQ(PixelAt(&image, 0, 0), (RGBA{0, 0, 255, 255}));
    EXPECT_EQ(PixelAt(&image, 7, 3), (RGBA{255, 0, 0, 255}));
    ReleaseImageBuffer(&image);
}

TEST(Pipeline, PremultiplyWithTransparentColourAndWithAlpha) {
    IMAGE_LOAD_PARAMS params = Params();
    params.Premultiply = 1;
    params.UseTransparentColor = 1;
    // Magenta, the top left pixel of the BMP. It must become zero in all four channels, while the
    // other pixels gain full alpha although the 24-bit source has none.
    params.TransparentColor = 0xFF00FF;
    IMAGE_BUFFER image;
    ASSERT_EQ(LoadFromMemory(params, SmallBmp(), &image), 0);
    EXPECT_EQ(image.Format.AlphaMask, 0xFF000000u);
    const uint32_t *p = static_cast<uint32_t *>(image.Pixels);
    EXPECT_EQ(p[0], 0x00000000u);
    EXPECT_EQ(p[1], 0xFFFFFFFFu);
    // Pitch counts bytes, so it is divided by 4 to step one row through 32-bit pixels. This is the
    // green pixel in the second row.
    EXPECT_EQ(p[image.Pitch / 4 + 1], 0xFF00FF00u);
    ReleaseImageBuffer(&image);

    ASSERT_EQ(LoadFromMemory(params, PngOfPattern(), &image), 0);
    RGBA c = PatternColor(3, 2);
    // The products are divided by 255 and truncated. PatternColor(3, 2) is (133, 121, 154, 188),
    // which gives (98, 89, 113, 188).
    EXPECT_EQ(PixelAt(&image, 3, 2), (RGBA{c.r * c.a / 255, c.g * c.a / 255, c.b * c.a / 255, c.a}));
    ReleaseImageBuffer(&image);
}

TEST(Pipeline, AlphaImagePath) {
    struct {
        const wchar_t *path, *alpha;
    } cases[] = {{L"Graph\\title.png", L"Graph\\title_a.png"}, {L"noext", L"noext_a"}, {L"a.dir\\file", L"a_a.dir\\file"}};
    for (auto &c : cases) {
        wchar_t out[64];
        MakeAlphaImagePath(c.path, out, sizeof(out));
        EXPECT_STREQ(out, c.alpha);
    }
    wchar_t small[6];
    // The size is in bytes: 12 bytes hold five characters and the terminator, so the path is cut
    // to Graph.
    MakeAlphaImagePath(L"Graph\\title.png", small, sizeof(small));
    EXPECT_STREQ(small, L"Graph");
}

TEST(Pipeline, FilesWithAndWithoutTheirAlphaPicture) {
    std::wstring dir = TestDir();
    // A colour_a.png left by an earlier run would be picked up by the first load, which has to
    // find no alpha picture.
    DeleteFileW((dir + L"\\colour_a.png").c_str());
    Bytes png = PngOfPattern();
    ASSERT_TRUE(WriteWholeFile(dir + L"\\colour.png", png.data(), png.size()));
    IMAGE_LOAD_PARAMS params = Params();
    IMAGE_BUFFER colour, alpha;
    int before = GetAllocCount();
    // 1 means the colour picture was loaded without an alpha picture, so only colour is released.
    EXPECT_EQ(LoadImageBufferWithAlpha(&params, (dir + L"\\colour.png").c_str(), nullptr, 0, 0, nullptr, 0, 0, &colour,
                                       &alpha, 0),
              1);
    EXPECT_EQ(PixelAt(&colour, 6, 4), PatternColor(6, 4));
    ReleaseImageBuffer(&colour);
    Bytes bmp = SmallBmp();
    // BMP data under a .png name: the load works only if the decoder is chosen by content and not
    // by extension.
    ASSERT_TRUE(WriteWholeFile(dir + L"\\colour_a.png", bmp.data(), bmp.size()));
    EXPECT_EQ(LoadImageBufferWithAlpha(&params, (dir + L"\\colour.png").c_str(), nullptr, 0, 0, nullptr, 0, 0, &colour,
                                       &alpha, 1),
              0);
    // The last argument of the load was 1, which mirrors, so column 0 shows the pattern's column
    // 6.
    EXPECT_EQ(PixelAt(&colour, 0, 0), PatternColor(6, 0));
    EXPECT_EQ(alpha.Width, 2);
    ReleaseImageBuffer(&colour);
    ReleaseImageBuffer(&alpha);
    EXPECT_EQ(LoadImageBufferWithAlpha(&params, (dir + L"\\missing.png").c_str(), nullptr, 0, 0, nullptr, 0, 0, &colour,
                                       &alpha, 0),
              -1);
    EXPECT_EQ(GetAllocCount(), before);
}

TEST(Pipeline, DibOutput) {
    IMAGE_LOAD_PARAMS params = Params();
    BITMAPINFO *info = nullptr;
    void *bits = nullptr;
    Bytes bmp = SmallBmp();
    ASSERT_EQ(LoadImageFromSource(&params, nullptr, bmp.data(), static_cast<int>(bmp.size()), 1, 1, 0, nullptr, &info, &bits), 0);
    EXPECT_EQ(info->bmiHeader.biBitCount, 24);
    // A negative height marks a top-down DIB, so the first bytes at bits are the top row, magenta
    // then white.
    EXPECT_EQ(info->bmiHeader.biHeight, -2);
    const uint8_t *row = static_cast<uint8_t *>(bits);
    EXPECT_EQ(Bytes(row, row + 6), (Bytes{255, 0, 255, 255, 255, 255}));
    // Header and bits are separate blocks, and the caller frees both.
    FreeTracked(info);
    FreeTracked(bits);

    HBITMAP bitmap = CreateDIBGraphFromFileOrMemory(nullptr, bmp.data(), static_cast<int>(bmp.size()), 1, 1, nullptr);
    ASSERT_NE(bitmap, nullptr);
    DIBSECTION section;
    // GetObjectW fills a whole DIBSECTION only for a DIB section; for other bitmaps it returns the
    // smaller size of BITMAP.
    ASSERT_EQ(GetObjectW(bitmap, sizeof(section), &section), static_cast<int>(sizeof(section)));
    const uint8_t *top = static_cast<uint8_t *>(section.dsBm.bmBits);
    EXPECT_EQ(Bytes(top, top + 6), (Bytes{255, 255, 255, 255, 0, 255}));  // mirrored: white, magenta
    DeleteObject(bitmap);
}

// ---- DIBs ------------------------------------------------------------------------------------

struct Dib {
    BITMAPINFOHEADER header;
    // Must directly follow the header, where BI_BITFIELDS expects the red, green and blue masks
    // once the struct is cast to BITMAPINFO.
    uint32_t masks[3];
};

Dib DibHeader(int width, int height, int bits, DWORD compression) {
    Dib d = {};
    d.header.biSize = sizeof(BITMAPINFOHEADER);
    d.header.biWidth = width;
    d.header.biHeight = height;
    d.header.biPlanes = 1;
    d.header.biBitCount = static_cast<WORD>(bits);
    d.header.biCompression = compression;
    return d;
}

TEST(Dib, IntoImageBuffers) {
    uint8_t pixels[2 * 8] = {1, 2, 3, 4, 5, 6, 0, 0, 7, 8, 9, 10, 11, 12, 0, 0};
    Dib topDown = DibHeader(2, -2, 24, BI_RGB);
    IMAGE_BUFFER direct, drawn;
    ASSERT_EQ(ConvertDibToImageBuffer(reinterpret_cast<BITMAPINFO *>(&topDown), pixels, &direct, 0), 0);
    // The top-down DIB is used in place: the buffer points into pixels, so direct is never
    // released.
    EXPECT_EQ(direct.Pixels, pixels);
    EXPECT_EQ(direct.Pitch, 8);
    Dib bottomUp = DibHeader(2, 2, 24, BI_RGB);
    ASSERT_EQ(ConvertDibToImageBuffer(reinterpret_cast<BITMAPINFO *>(&bottomUp), pixels, &drawn, 1), 1);
    // Bottom-up rows are turned over into a new buffer, so its top row equals the second row in
    // memory.
    EXPECT_EQ(PixelAt(&drawn, 0, 0), PixelAt(&direct, 0, 1));
    EXPECT_EQ(PixelAt(&drawn, 1, 1), PixelAt(&direct, 1, 0));
    ReleaseImageBuffer(&drawn);

    Dib plain32 = DibHeader(2, -2, 32, BI_RGB);
    IMAGE_BUFFER refused;
    EXPECT_EQ(ConvertDibToImageBuffer(reinterpret_cast<BITMAPINFO *>(&plain32), pixels, &refused, 1), -1);
    Dib fields = DibHeader(2, -1, 32, BI_BITFIELDS);
    fields.masks[0] = 0xFF0000, fields.masks[1] = 0xFF00, fields.masks[2] = 0xFF;
    IMAGE_BUFFER masked;
    ASSERT_EQ(ConvertDibToImageBuffer(reinterpret_cast<BITMAPINFO *>(&fields), pixels, &masked, 1), 1);
    // The three masks leave the high byte uncovered, which is reported as spare and not as alpha.
    // Pixel 1 is the bytes 5, 6, 0, 0, read as blue 5, green 6, red 0 and alpha -1.
    EXPECT_EQ(masked.Format.SpareMask, 0xFF000000u);
    EXPECT_EQ(PixelAt(&masked, 1, 0), (RGBA{0, 6, 5, -1}));
    ReleaseImageBuffer(&masked);
}

TEST(Dib, FromImageBuffers) {
    COLOR_FORMAT grey;
    InitGray8ColorFormat(&grey);
    // BITMAPINFO declares a single palette entry, so this gives room for the 256 that an 8-bit DIB
    // needs.
    struct {
        BITMAPINFOHEADER header;
        RGBQUAD colours[256];
    } info;
    for (int width : {4, 3}) {
        IMAGE_BUFFER image;
        ASSERT_EQ(CreateImageBufferOfFormat(width, 2, &grey, &image), 0);
        image.Pitch = width;  // rows packed without padding
        void *bits = nullptr;
        int result = ConvertImageBufferToDib(&image, reinterpret_cast<BITMAPINFO *>(&info), &bits, 0, 0);
        // DIB rows must be a multiple of four bytes. Packed rows of 4 already fit and give 0; rows
        // of 3 need a padded copy, which gives 1 and has to be freed.
        EXPECT_EQ(result, width == 4 ? 0 : 1);
        EXPECT_EQ(info.header.biBitCount, 8);
        EXPECT_EQ(info.colours[200].rgbRed, 200);
        if (result == 1) FreeTracked(bits);
        ReleaseImageBuffer(&image);
    }
    COLOR_FORMAT c565;
    InitColorFormat(&c565, 16, 0xF800, 0x7E0, 0x1F, 0, 0, 0, 0);
    IMAGE_BUFFER image;
    ASSERT_EQ(CreateImageBufferOfFormat(1, 1, &c565, &image), 0);
    *static_cast<uint16_t *>(image.Pixels) = 0xFFFF;
    void *bits = nullptr;
    ASSERT_EQ(ConvertImageBufferToDib(&image, reinterpret_cast<BITMAPINFO *>(&info), &bits, 0, 0), 1);
    EXPECT_EQ(info.header.biBitCount, 24);
    // Widening shifts the channels up and leaves the low bits zero: 31 << 3 is 0xF8 and 63 << 2 is
    // 0xFC.
    EXPECT_EQ(Bytes(static_cast<uint8_t *>(bits), static_cast<uint8_t *>(bits) + 3), (Bytes{0xF8, 0xFC, 0xF8}));
    FreeTracked(bits);
    ReleaseImageBuffer(&image);
}

}  // namespace
