// The engine's own decoders (BMP, TGA, DDS, raw BGRA) on fixtures made by small writers here, and
// JPEG and TIFF on fixtures made by the libraries' encoders; each decoded picture is compared
// pixel by pixel with what it must be.
#include "AllocationCost.h"
#include "LogCapture.h"
#include "TestImageSupport.h"
#include "TestSupport.h"

#include <gtest/gtest.h>
#include <windows.h>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <jpeglib.h>
#include <tiffio.h>
#include <zlib.h>

using namespace Ruvio;
using namespace RuvioTest;

namespace {

const int W = kPatternWidth, H = kPatternHeight;

void ExpectPattern(IMAGE_BUFFER *image, bool alpha, int tolerance = 0) {
    ASSERT_EQ(image->Width, W);
    ASSERT_EQ(image->Height, H);
    for (int y = 0; y < H; y++)
        for (int x = 0; x < W; x++) {
            RGBA want = PatternColor(x, y), got = PixelAt(image, x, y);
            ASSERT_NEAR(got.r, want.r, tolerance) << x << "," << y;
            ASSERT_NEAR(got.g, want.g, tolerance) << x << "," << y;
            ASSERT_NEAR(got.b, want.b, tolerance) << x << "," << y;
            if (alpha) {
                ASSERT_EQ(got.a, want.a) << x << "," << y;
            }
        }
}

// ---- BMP -------------------------------------------------------------------------------------

struct BmpFixture {
    int bitCount = 24;
    uint32_t compression = 0;
    bool topDown = false;
    std::vector<uint32_t> palette;  // BGRA words
    uint32_t colorsUsed = 0;
    uint32_t masks[3] = {};
    std::vector<Bytes> rows;  // top to bottom, without padding (RLE: the whole stream in rows[0])
    int width = W, height = H;
};

Bytes WriteBmp(const BmpFixture &s) {
    Bytes pixels;
    if (s.compression == 1 || s.compression == 2) {
        pixels = s.rows[0];
    } else {
        size_t rowBytes = ((s.bitCount * s.width + 31) / 32) * 4;
        for (int i = 0; i < static_cast<int>(s.rows.size()); i++) {
            const Bytes &row = s.rows[s.topDown ? i : s.rows.size() - 1 - i];
            Bytes padded = row;
            padded.resize(rowBytes, 0);
            pixels.insert(pixels.end(), padded.begin(), padded.end());
        }
    }
    Bytes extra;
    if (s.compression == 3)
        for (uint32_t m : s.masks) PutLE32(extra, m);
    for (uint32_t c : s.palette) PutLE32(extra, c);
    Bytes b = {'B', 'M'};
    PutLE32(b, static_cast<uint32_t>(54 + extra.size() + pixels.size()));
    PutLE32(b, 0);
    PutLE32(b, static_cast<uint32_t>(54 + extra.size()));
    PutLE32(b, 40);
    PutLE32(b, static_cast<uint32_t>(s.width));
    PutLE32(b, static_cast<uint32_t>(s.topDown ? -s.height : s.height));
    PutLE16(b, 1);
    PutLE16(b, s.bitCount);
    PutLE32(b, s.compression);
    PutLE32(b, static_cast<uint32_t>(pixels.size()));
    PutLE32(b, 2835);
    PutLE32(b, 2835);
    PutLE32(b, s.colorsUsed);
    PutLE32(b, 0);
    b.insert(b.end(), extra.begin(), extra.end());
    b.insert(b.end(), pixels.begin(), pixels.end());
    return b;
}

BmpFixture TrueColorBmp(int bitCount, bool topDown, bool zeroAlpha = false) {
    BmpFixture s;
    s.bitCount = bitCount;
    s.topDown = topDown;
    for (int y = 0; y < H; y++) {
        Bytes row;
        for (int x = 0; x < W; x++) {
            RGBA c = PatternColor(x, y);
            row.insert(row.end(), {static_cast<uint8_t>(c.b), static_cast<uint8_t>(c.g), static_cast<uint8_t>(c.r)});
            if (bitCount == 32) row.push_back(zeroAlpha ? 0 : static_cast<uint8_t>(c.a));
        }
        s.rows.push_back(row);
    }
    return s;
}

int IndexAt(int x, int y, int count) { return (x + 3 * y) % count; }
uint32_t PaletteColor(int i) { return static_cast<uint32_t>((i * 40) | ((255 - i * 9) << 8) | ((i * 13) << 16)); }

BmpFixture PaletteBmp(int bitCount, bool topDown) {
    BmpFixture s;
    s.bitCount = bitCount;
    s.topDown = topDown;
    int count = 1 << bitCount;
    for (int i = 0; i < count; i++) s.palette.push_back(PaletteColor(i));
    for (int y = 0; y < H; y++) {
        Bytes row((W * bitCount + 7) / 8, 0);
        for (int x = 0; x < W; x++) {
            int bit = x * bitCount;
            row[bit / 8] |= static_cast<uint8_t>(IndexAt(x, y, count) << (8 - bitCount - bit % 8));
        }
        s.rows.push_back(row);
    }
    return s;
}

void ExpectIndices(IMAGE_BUFFER *image, int count) {
    ASSERT_EQ(image->Format.BytesPerPixel, 1);
    for (int y = 0; y < H; y++)
        for (int x = 0; x < W; x++) {
            int index = IndexAt(x, y, count);
            ASSERT_EQ(static_cast<uint8_t *>(image->Pixels)[y * image->Pitch + x], index) << x << "," << y;
            uint32_t c = PaletteColor(index);
            ASSERT_EQ(PixelAt(image, x, y), (RGBA{(int)(c >> 16) & 255, (int)(c >> 8) & 255, (int)c & 255, 0}));
        }
}

TEST(BmpDecode, TrueColourInBothRowOrders) {
    for (bool topDown : {false, true}) {
        IMAGE_BUFFER image;
        ASSERT_EQ(DecodeBytes(DecodeBmpImage, WriteBmp(TrueColorBmp(24, topDown)), &image), 0);
        EXPECT_EQ(image.Format.BytesPerPixel, 3);
        EXPECT_EQ(image.Pitch, 24);
        ExpectPattern(&image, false);
        ReleaseImageBuffer(&image);
        ASSERT_EQ(DecodeBytes(DecodeBmpImage, WriteBmp(TrueColorBmp(32, topDown)), &image), 0);
        ExpectPattern(&image, true);
        ReleaseImageBuffer(&image);
    }
    IMAGE_BUFFER clear;
    ASSERT_EQ(DecodeBytes(DecodeBmpImage, WriteBmp(TrueColorBmp(32, false, true)), &clear), 0);
    EXPECT_EQ(PixelAt(&clear, 3, 3).a, 0);
    ReleaseImageBuffer(&clear);
}

TEST(BmpDecode, PaletteDepths) {
    for (int bits : {1, 4, 8})
        for (bool topDown : {false, true}) {
            IMAGE_BUFFER image;
            ASSERT_EQ(DecodeBytes(DecodeBmpImage, WriteBmp(PaletteBmp(bits, topDown)), &image), 0) << bits;
            EXPECT_EQ(image.Pitch, 8);
            ExpectIndices(&image, 1 << bits);
            if (bits < 8) {
                EXPECT_EQ(image.Format.MaxPaletteIndex, 15);
            }
            ReleaseImageBuffer(&image);
        }
}

TEST(BmpDecode, RunLengthCoded) {
    // RLE8 of the 8-bit palette picture: each row as one absolute run, bottom row first.
    BmpFixture rle8 = PaletteBmp(8, false);
    Bytes stream;
    for (int y = H - 1; y >= 0; y--) {
        stream.insert(stream.end(), {0, static_cast<uint8_t>(W)});
        for (int x = 0; x < W; x++) stream.push_back(static_cast<uint8_t>(IndexAt(x, y, 256)));
        stream.push_back(0);  // pad to an even count
        stream.insert(stream.end(), {0, 0});
    }
    stream.insert(stream.end(), {0, 1});
    rle8.compression = 1;
    rle8.rows = {stream};
    IMAGE_BUFFER image;
    ASSERT_EQ(DecodeBytes(DecodeBmpImage, WriteBmp(rle8), &image), 0);
    ExpectIndices(&image, 256);
    ReleaseImageBuffer(&image);

    // RLE4: a repeated pair of nibbles, a move, and the end; unwritten pixels stay index 0.
    BmpFixture rle4 = PaletteBmp(4, false);
    rle4.compression = 2;
    rle4.rows = {Bytes{5, 0x12, 0, 2, 1, 1, 3, 0x34, 0, 1}};
    ASSERT_EQ(DecodeBytes(DecodeBmpImage, WriteBmp(rle4), &image), 0);
    const uint8_t *bottom = static_cast<uint8_t *>(image.Pixels) + 4 * image.Pitch;
    const uint8_t *above = static_cast<uint8_t *>(image.Pixels) + 3 * image.Pitch;
    EXPECT_EQ(Bytes(bottom, bottom + 7), (Bytes{1, 2, 1, 2, 1, 0, 0}));
    EXPECT_EQ(Bytes(above, above + 7), (Bytes{0, 0, 0, 0, 0, 0, 3}));
    ReleaseImageBuffer(&image);
}

// A run-length BMP of the given size and codes.
BmpFixture RleBmp(int bitCount, int width, int height, const Bytes &codes) {
    BmpFixture s;
    s.bitCount = bitCount;
    s.compression = bitCount == 8 ? 1 : 2;
    s.palette.assign(static_cast<size_t>(1) << bitCount, 0x00FFFFFF);
    s.width = width, s.height = height;
    s.rows = {codes};
    return s;
}

Bytes WithZeros(Bytes bytes, size_t count) {
    bytes.resize(bytes.size() + count, 0);
    return bytes;
}

Bytes Repeated(const Bytes &code, size_t times, const Bytes &end = {0, 1}) {
    Bytes out;
    for (size_t i = 0; i < times; i++) out.insert(out.end(), code.begin(), code.end());
    out.insert(out.end(), end.begin(), end.end());
    return out;
}

// Every row coded as runs of 255 of one index, as an encoder codes a flat picture, then the end.
Bytes FlatRows(int width, int height, uint8_t value, bool fourBit) {
    Bytes out;
    for (int y = 0; y < height; y++) {
        for (int left = width; left > 0; left -= 255)
            out.insert(out.end(), {static_cast<uint8_t>(left < 255 ? left : 255), fourBit ? static_cast<uint8_t>(value * 17) : value});
        out.insert(out.end(), {0, 0});
    }
    out.insert(out.end(), {0, 1});
    return out;
}

// Run-length data makes at most 255 pixels of every two bytes up to the code that ends the
// picture, and may leave a blank 1024 x 1024 to its escapes: a picture it cannot make is refused
// before its pixel block is taken, whichever escapes skip the pixels; a flat picture coded as
// runs, as encoders write it, decodes. The codes are read as they are decoded: a picture costs
// its block, not its file.
TEST(BmpDecode, RunLengthDataMustBeAbleToMakeThePicture) {
    struct RLE_CASE {
        const char *Name;
        BmpFixture Bmp;
        int Result;
        int Index;  // of every pixel the picture decodes to
    };
    const Bytes endOfLine = {0, 0}, farDelta = {0, 2, 255, 255};
    const RLE_CASE cases[] = {
        {"RLE8 16384 x 4096, only the end", RleBmp(8, 16384, 4096, {0, 1}), -1},
        {"RLE4 8192 x 8192, only the end", RleBmp(4, 8192, 8192, {0, 1}), -1},
        {"RLE8 16384 x 4096, an end of line for every row", RleBmp(8, 16384, 4096, Repeated(endOfLine, 4096)), -1},
        {"RLE4 16384 x 4096, an end of line for every row", RleBmp(4, 16384, 4096, Repeated(endOfLine, 4096)), -1},
        {"RLE8 16384 x 4096, 64 KB of end-of-line codes past the last row", RleBmp(8, 16384, 4096, Repeated(endOfLine, 32768)), -1},
        {"RLE8 16384 x 4096, deltas of 255 rows", RleBmp(8, 16384, 4096, Repeated(farDelta, 17)), -1},
        {"RLE4 4096 x 4096, deltas of 255 rows", RleBmp(4, 4096, 4096, Repeated(farDelta, 17)), -1},
        {"RLE8 16384 x 4096, 64 KB of zeros after the end", RleBmp(8, 16384, 4096, Repeated({0, 1}, 1, Bytes(65536, 0))), -1},
        {"RLE8 2048 x 2048, 255-pixel runs half the rows", RleBmp(8, 2048, 2048, FlatRows(2048, 1024, 7, false)), -1},
        {"RLE8 1024 x 1024, only the end", RleBmp(8, 1024, 1024, {0, 1}), 0, 0},
        {"RLE4 1000 x 1000, deltas of 255 rows", RleBmp(4, 1000, 1000, Repeated(farDelta, 4)), 0, 0},
        {"RLE8 2048 x 2048, 255-pixel runs", RleBmp(8, 2048, 2048, FlatRows(2048, 2048, 7, false)), 0, 7},
        {"RLE4 2048 x 2048, 255-pixel runs", RleBmp(4, 2048, 2048, FlatRows(2048, 2048, 7, true)), 0, 7},
        {"RLE8 2048 x 2048, 255-pixel runs, 4 MB after the end",
         RleBmp(8, 2048, 2048, WithZeros(FlatRows(2048, 2048, 7, false), 4 << 20)), 0, 7},
    };
    for (const RLE_CASE &c : cases) {
        SCOPED_TRACE(c.Name);
        Bytes file = WriteBmp(c.Bmp);
        int before = GetAllocCount();
        AllocationCost cost;
        IMAGE_BUFFER image;
        ASSERT_EQ(DecodeBytes(DecodeBmpImage, file, &image), c.Result);
        int64_t block = static_cast<int64_t>(image.Pitch) * image.Height;
        EXPECT_LT(cost.EngineBytes(), (c.Result == 0 ? block : 0) + (64u << 10));
        EXPECT_LT(cost.LibraryBytes(), 64 << 10);
        if (c.Result == 0) {
            EXPECT_EQ(image.Width, c.Bmp.width);
            EXPECT_EQ(image.Height, c.Bmp.height);
            uint8_t *pixels = static_cast<uint8_t *>(image.Pixels);
            EXPECT_EQ(pixels[0], c.Index);
            EXPECT_EQ(pixels[block - image.Pitch + image.Width - 1], c.Index);
            ReleaseImageBuffer(&image);
        }
        EXPECT_EQ(GetAllocCount(), before);
    }
}

TEST(BmpDecode, SixteenBitAndBitFieldsGoThroughGdiInto24Bits) {
    BmpFixture s;
    s.bitCount = 16;
    for (int y = 0; y < H; y++) {
        Bytes row;
        for (int x = 0; x < W; x++) {
            RGBA c = PatternColor(x, y);
            PutLE16(row, static_cast<unsigned>(((c.r >> 3) << 10) | ((c.g >> 3) << 5) | (c.b >> 3)));
        }
        s.rows.push_back(row);
    }
    IMAGE_BUFFER image;
    ASSERT_EQ(DecodeBytes(DecodeBmpImage, WriteBmp(s), &image), 0);
    EXPECT_EQ(image.Format.BytesPerPixel, 3);
    EXPECT_EQ(image.Pitch, 24);
    ExpectPattern(&image, false, 8);
    ReleaseImageBuffer(&image);

    BmpFixture fields = s;
    fields.compression = 3;
    fields.masks[0] = 0x7C00, fields.masks[1] = 0x3E0, fields.masks[2] = 0x1F;
    ASSERT_EQ(DecodeBytes(DecodeBmpImage, WriteBmp(fields), &image), 0);
    ExpectPattern(&image, false, 8);
    ReleaseImageBuffer(&image);

    // GDI draws about a megabyte of rows at a time: a tall picture in both row orders keeps each
    // row in its place across the bands.
    for (bool topDown : {false, true}) {
        BmpFixture tall;
        tall.bitCount = 16, tall.topDown = topDown;
        tall.width = 1024, tall.height = 1000;
        for (int y = 0; y < tall.height; y++) {
            Bytes row;
            for (int x = 0; x < tall.width; x++) PutLE16(row, static_cast<unsigned>((y % 32) << 10 | (y / 32) << 5 | (x % 32)));
            tall.rows.push_back(row);
        }
        ASSERT_EQ(DecodeBytes(DecodeBmpImage, WriteBmp(tall), &image), 0) << topDown;
        for (int y = 0; y < tall.height; y++)
            for (int x : {0, 513, 1023}) {
                RGBA c = PixelAt(&image, x, y);
                ASSERT_EQ(c.r >> 3, y % 32) << x << "," << y << " " << topDown;
                ASSERT_EQ(c.g >> 3, y / 32) << x << "," << y << " " << topDown;
                ASSERT_EQ(c.b >> 3, x % 32) << x << "," << y << " " << topDown;
            }
        ReleaseImageBuffer(&image);
    }
}

TEST(BmpDecode, BrokenFilesAreRefused) {
    int before = GetAllocCount();
    IMAGE_BUFFER image;
    Bytes full = WriteBmp(TrueColorBmp(24, false));
    Bytes shortRows(full.begin(), full.end() - 30);  // claims more rows than it holds
    EXPECT_EQ(DecodeBytes(DecodeBmpImage, shortRows, &image), -1);
    Bytes headerOnly(full.begin(), full.begin() + 30);
    EXPECT_EQ(DecodeBytes(DecodeBmpImage, headerOnly, &image), -1);
    BmpFixture fewColours = PaletteBmp(8, false);
    fewColours.palette.resize(4);
    fewColours.colorsUsed = 4;  // indices up to 23 are used
    EXPECT_EQ(DecodeBytes(DecodeBmpImage, WriteBmp(fewColours), &image), -1);
    Bytes hugeRows = full;
    hugeRows[22] = 0xFF, hugeRows[23] = 0x7F;  // height 32767
    EXPECT_EQ(DecodeBytes(DecodeBmpImage, hugeRows, &image), -1);
    EXPECT_EQ(GetAllocCount(), before);
}

// A flat picture of the given depth and size: rows of `value`, with a palette of 256 greys for the
// palette depths, and masks of 5:5:5 for 16 bits.
BmpFixture FlatBmp(int bitCount, int width, int height, uint8_t value) {
    BmpFixture s;
    s.bitCount = bitCount;
    s.width = width, s.height = height;
    if (bitCount <= 8)
        for (int i = 0; i < (1 << bitCount); i++) s.palette.push_back(static_cast<uint32_t>(i * 0x010101));
    s.rows.assign(static_cast<size_t>(height), Bytes((static_cast<size_t>(width) * bitCount + 7) / 8, value));
    return s;
}

Bytes TgaRle(int width, int height, int depth, size_t zerosAfter) {
    Bytes b = {0, 0, 10, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    PutLE16(b, static_cast<unsigned>(width)), PutLE16(b, static_cast<unsigned>(height));
    b.insert(b.end(), {static_cast<uint8_t>(depth), 0x20});
    for (int packet = 0; packet < width * height / 128; packet++) {
        b.push_back(0xFF);
        b.insert(b.end(), static_cast<size_t>(depth / 8), 0x40);
    }
    return WithZeros(b, zerosAfter);
}

// The engine's own decoders read what the picture needs and hold nothing but its block, the rows
// of 1 or 4 bits before they are widened, and a band of the rows GDI draws: the stored rows go
// straight into the block, run-length codes are read as they are decoded, and bytes after the
// picture are not read.
TEST(OwnDecoders, EachPictureCostsItsBlock) {
    struct COST_CASE {
        const char *Name;
        IMAGE_LOADER_FN Decoder;
        Bytes File;
        unsigned Beyond;  // what the decode may take beside its picture's block
    };
    const size_t kAfter = 4 << 20;
    const COST_CASE cases[] = {
        {"BMP 24 bits 1024 x 1024", DecodeBmpImage, WriteBmp(FlatBmp(24, 1024, 1024, 9)), 64u << 10},
        {"BMP 32 bits 1024 x 1024, 4 MB after its rows", DecodeBmpImage,
         WithZeros(WriteBmp(FlatBmp(32, 1024, 1024, 9)), kAfter), 64u << 10},
        {"BMP 8 bits 1024 x 1024, 4 MB after its rows", DecodeBmpImage,
         WithZeros(WriteBmp(FlatBmp(8, 1024, 1024, 9)), kAfter), 64u << 10},
        {"BMP 4 bits 1024 x 1024, 4 MB after its rows", DecodeBmpImage,
         WithZeros(WriteBmp(FlatBmp(4, 1024, 1024, 9)), kAfter), (512u << 10) + (64u << 10)},
        {"BMP 16 bits 1024 x 1024 through GDI, 4 MB after its rows", DecodeBmpImage,
         WithZeros(WriteBmp(FlatBmp(16, 1024, 1024, 9)), kAfter), (1u << 20) + (64u << 10)},
        {"TGA run-length 1024 x 1024 in 24 bits, 4 MB after its packets", DecodeTgaImage,
         TgaRle(1024, 1024, 24, kAfter), 64u << 10},
    };
    for (const COST_CASE &c : cases) {
        SCOPED_TRACE(c.Name);
        int before = GetAllocCount();
        AllocationCost cost;
        IMAGE_BUFFER image;
        ASSERT_EQ(DecodeBytes(c.Decoder, c.File, &image), 0);
        EXPECT_EQ(image.Width, 1024);
        EXPECT_EQ(image.Height, 1024);
        EXPECT_LT(cost.EngineBytes(), static_cast<unsigned>(image.Pitch) * image.Height + c.Beyond);
        ReleaseImageBuffer(&image);
        EXPECT_EQ(GetAllocCount(), before);
    }
}

// ---- TGA -------------------------------------------------------------------------------------

struct TgaFixture {
    int type = 2;
    int depth = 24;
    int descriptor = 0x20;  // top-down, left to right
    bool footer = false;
    int originX = 0;
};

Bytes TgaPixel(RGBA c, int depth) {
    Bytes b;
    if (depth == 16) PutLE16(b, static_cast<unsigned>(((c.r >> 3) << 10) | ((c.g >> 3) << 5) | (c.b >> 3)));
    else b = {static_cast<uint8_t>(c.b), static_cast<uint8_t>(c.g), static_cast<uint8_t>(c.r)};
    if (depth == 32) b.push_back(static_cast<uint8_t>(c.a));
    return b;
}

// Stored order of the pattern for the descriptor's row and column order.
RGBA StoredPixel(const TgaFixture &s, int i) {
    int x = i % W, y = i / W;
    if (s.descriptor & 0x10) x = W - 1 - x;
    if (!(s.descriptor & 0x20)) y = H - 1 - y;
    return PatternColor(x, y);
}

Bytes WriteTga(const TgaFixture &s) {
    bool mapped = s.type == 1 || s.type == 9;
    Bytes b = {2, static_cast<uint8_t>(mapped ? 1 : 0), static_cast<uint8_t>(s.type)};
    PutLE16(b, 0);
    PutLE16(b, mapped ? W * H : 0);
    b.push_back(static_cast<uint8_t>(mapped ? s.depth : 0));
    PutLE16(b, static_cast<unsigned>(s.originX));
    PutLE16(b, 0);
    PutLE16(b, W);
    PutLE16(b, H);
    b.push_back(static_cast<uint8_t>(mapped ? 8 : s.depth));
    b.push_back(static_cast<uint8_t>(s.descriptor));
    b.insert(b.end(), {'i', 'd'});
    // Colour-mapped pictures use a map of one entry per pixel (the pattern has 35 pixels).
    std::vector<Bytes> units;
    for (int i = 0; i < W * H; i++) {
        Bytes pixel = TgaPixel(StoredPixel(s, i), s.depth);
        if (mapped) b.insert(b.end(), pixel.begin(), pixel.end());
        units.push_back(mapped ? Bytes{static_cast<uint8_t>(i)} : pixel);
    }
    if (s.type >= 9) {
        // One repeat packet of the first unit twice is not possible with distinct pixels, so use
        // raw packets of 4 units and a final repeat packet for a duplicated pixel count.
        for (size_t i = 0; i < units.size(); i += 4) {
            size_t n = std::min<size_t>(4, units.size() - i);
            b.push_back(static_cast<uint8_t>(n - 1));
            for (size_t k = 0; k < n; k++) b.insert(b.end(), units[i + k].begin(), units[i + k].end());
        }
    } else {
        for (const Bytes &u : units) b.insert(b.end(), u.begin(), u.end());
    }
    if (s.footer) {
        PutLE32(b, 0);
        PutLE32(b, 0);
        const char *sig = "TRUEVISION-XFILE.";
        b.insert(b.end(), sig, sig + 17);
        b.push_back(0);
    }
    return b;
}

TEST(TgaDecode, TypesDepthsOrientationsAndFooter) {
    for (int type : {1, 2, 9, 10})
        for (int depth : {16, 24, 32})
            for (int descriptor : {0x00, 0x10, 0x20, 0x30})
                for (bool footer : {false, true}) {
                    TgaFixture s;
                    s.type = type, s.depth = depth, s.descriptor = descriptor | (depth == 32 ? 8 : 0), s.footer = footer;
                    IMAGE_BUFFER image;
                    ASSERT_EQ(DecodeBytes(DecodeTgaImage, WriteTga(s), &image), 0)
                        << type << " " << depth << " " << descriptor << " " << footer;
                    EXPECT_EQ(image.Format.BytesPerPixel, depth / 8);
                    ExpectPattern(&image, depth == 32, depth == 16 ? 8 : 0);
                    ReleaseImageBuffer(&image);
                }
}

TEST(TgaDecode, RepeatPacketsAndDataEndingAtTheFileEnd) {
    // 4 x 2 true colour, bottom row first: a repeat packet of 3 red, a raw green; then a repeat
    // packet of 4 blue that ends exactly at the end of the file (no footer).
    Bytes b = {0, 0, 10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 4, 0, 2, 0, 24, 0};
    b.insert(b.end(), {0x82, 0, 0, 255, 0x00, 0, 255, 0, 0x83, 255, 0, 0});
    IMAGE_BUFFER image;
    ASSERT_EQ(DecodeBytes(DecodeTgaImage, b, &image), 0);
    for (int x = 0; x < 4; x++) EXPECT_EQ(PixelAt(&image, x, 0), (RGBA{0, 0, 255, -1}));
    EXPECT_EQ(PixelAt(&image, 2, 1), (RGBA{255, 0, 0, -1}));
    EXPECT_EQ(PixelAt(&image, 3, 1), (RGBA{0, 255, 0, -1}));
    ReleaseImageBuffer(&image);
    // A packet that runs past the last pixel is cut at the image's end.
    b[b.size() - 4] = 0x8F;
    ASSERT_EQ(DecodeBytes(DecodeTgaImage, b, &image), 0);
    ReleaseImageBuffer(&image);
}

// 1024 x 1024 in repeat packets of 128 units of one colour, the most a packet can make: every
// packet there decodes; a packet short and nothing is allocated for the pixels.
TEST(TgaDecode, RunLengthDataMustBeAbleToMakeEveryPixel) {
    for (int type : {9, 10})
        for (int depth : {16, 24, 32}) {
            int unit = type == 9 ? 1 : depth / 8;
            Bytes b = {0, static_cast<uint8_t>(type == 9), static_cast<uint8_t>(type)};
            PutLE16(b, 0);
            PutLE16(b, type == 9 ? 1 : 0);
            b.push_back(static_cast<uint8_t>(type == 9 ? depth : 0));
            PutLE16(b, 0), PutLE16(b, 0), PutLE16(b, 1024), PutLE16(b, 1024);
            b.push_back(static_cast<uint8_t>(type == 9 ? 8 : depth));
            b.push_back(0x20);
            if (type == 9) b.insert(b.end(), static_cast<size_t>(depth / 8), 0x40);
            for (int packet = 0; packet < 1024 * 1024 / 128; packet++) {
                b.push_back(0xFF);
                b.insert(b.end(), static_cast<size_t>(unit), 0);
            }
            IMAGE_BUFFER image;
            ASSERT_EQ(DecodeBytes(DecodeTgaImage, b, &image), 0) << type << " " << depth;
            ReleaseImageBuffer(&image);
            Bytes shortOfOne(b.begin(), b.end() - 1 - unit);
            AllocationCost cost;
            EXPECT_EQ(DecodeBytes(DecodeTgaImage, shortOfOne, &image), -1) << type << " " << depth;
            EXPECT_LT(cost.EngineBytes(), 4096u) << type << " " << depth;
        }
}

TEST(TgaDecode, RefusedAndBroken) {
    int before = GetAllocCount();
    IMAGE_BUFFER image;
    Bytes grey = WriteTga(TgaFixture{});
    grey[2] = 3;
    EXPECT_EQ(DecodeBytes(DecodeTgaImage, grey, &image), -1);
    TgaFixture origin;
    origin.originX = 2;
    EXPECT_EQ(DecodeBytes(DecodeTgaImage, WriteTga(origin), &image), -1);
    TgaFixture rle;
    rle.type = 10;
    Bytes full = WriteTga(rle);
    EXPECT_EQ(DecodeBytes(DecodeTgaImage, Bytes(full.begin(), full.end() - 5), &image), -1);
    Bytes plain = WriteTga(TgaFixture{});
    EXPECT_EQ(DecodeBytes(DecodeTgaImage, Bytes(plain.begin(), plain.end() - 1), &image), -1);
    TgaFixture mapped;
    mapped.type = 1;
    Bytes wideMap = WriteTga(mapped);
    wideMap[3] = 250;  // first entry 250 + 35 entries reaches past 255
    EXPECT_EQ(DecodeBytes(DecodeTgaImage, wideMap, &image), -1);
    EXPECT_EQ(GetAllocCount(), before);
}

// ---- DDS -------------------------------------------------------------------------------------

struct DdsFixture {
    int width = W, height = H;
    uint32_t flags = 0x1007;
    uint32_t pitch = 0;
    uint32_t mipCount = 0;
    uint32_t pfFlags = 0x40;
    uint32_t fourCC = 0;
    uint32_t bitCount = 32;
    uint32_t masks[4] = {0xFF0000, 0xFF00, 0xFF, 0xFF000000u};
    uint32_t caps = 0x1000;
    uint32_t caps2 = 0;
};

Bytes DdsHeader(const DdsFixture &s) {
    Bytes b = {'D', 'D', 'S', ' '};
    PutLE32(b, 124);
    PutLE32(b, s.flags);
    PutLE32(b, static_cast<uint32_t>(s.height));
    PutLE32(b, static_cast<uint32_t>(s.width));
    PutLE32(b, s.pitch);
    PutLE32(b, 0);
    PutLE32(b, s.mipCount);
    for (int i = 0; i < 11; i++) PutLE32(b, 0);
    PutLE32(b, 32);
    PutLE32(b, s.pfFlags);
    PutLE32(b, s.fourCC);
    PutLE32(b, s.bitCount);
    for (uint32_t m : s.masks) PutLE32(b, m);
    PutLE32(b, s.caps);
    PutLE32(b, s.caps2);
    for (int i = 0; i < 3; i++) PutLE32(b, 0);
    return b;
}

uint32_t FourCC(const char *code) {
    return static_cast<uint32_t>(code[0]) | (code[1] << 8) | (code[2] << 16) | (static_cast<uint32_t>(code[3]) << 24);
}

TEST(DdsDecode, UncompressedMasksWithPitch) {
    DdsFixture s;
    s.flags |= 8;
    s.pitch = W * 4 + 4;
    Bytes b = DdsHeader(s);
    for (int y = 0; y < H; y++) {
        for (int x = 0; x < W; x++) {
            RGBA c = PatternColor(x, y);
            b.insert(b.end(), {(uint8_t)c.b, (uint8_t)c.g, (uint8_t)c.r, (uint8_t)c.a});
        }
        PutLE32(b, 0xDEADBEEF);
    }
    IMAGE_BUFFER image;
    ASSERT_EQ(DecodeBytes(DecodeDdsImage, b, &image), 0);
    EXPECT_EQ(image.Pitch, W * 4 + 4);
    ExpectPattern(&image, true);
    ReleaseImageBuffer(&image);
}

TEST(DdsDecode, DxtWithOddWidthMipsAndCubeMaps) {
    // DXT1 of 6 x 5: 2 x 2 blocks, each a single colour.
    DdsFixture s;
    s.width = 6, s.height = 5, s.pfFlags = 4, s.fourCC = FourCC("DXT1");
    Bytes b = DdsHeader(s);
    const uint16_t colours[4] = {0xF800, 0x07E0, 0x001F, 0xFFFF};
    for (uint16_t c : colours) {
        PutLE16(b, c);
        PutLE16(b, c);
        PutLE32(b, 0);
    }
    IMAGE_BUFFER image;
    ASSERT_EQ(DecodeBytes(DecodeDdsImage, b, &image), 0);
    EXPECT_EQ(image.Format.Kind, 1);
    EXPECT_EQ(image.Format.ColorBits, 4);
    EXPECT_EQ(GetImageBufferDataSize(&image), 32);
    EXPECT_EQ(PixelAt(&image, 5, 0), (RGBA{0, 255, 0, 255}));
    EXPECT_EQ(PixelAt(&image, 2, 4), (RGBA{0, 0, 255, 255}));
    ReleaseImageBuffer(&image);

    // DXT5 256 x 256 with 9 levels: 87408 bytes of blocks.
    DdsFixture big;
    big.width = big.height = 256, big.pfFlags = 4, big.fourCC = FourCC("DXT5");
    big.flags |= 0x20000, big.caps |= 0x400008, big.mipCount = 9;
    Bytes file = DdsHeader(big);
    file.resize(file.size() + 87408, 0x55);
    ASSERT_EQ(DecodeBytes(DecodeDdsImage, file, &image), 0);
    EXPECT_EQ(image.MipCount, 9);
    EXPECT_EQ(GetImageBufferDataSize(&image), 87408);
    ReleaseImageBuffer(&image);
    file.pop_back();
    EXPECT_EQ(DecodeBytes(DecodeDdsImage, file, &image), -1);

    // A cube map of DXT1 4 x 4 faces.
    DdsFixture cube;
    cube.width = cube.height = 4, cube.pfFlags = 4, cube.fourCC = FourCC("DXT1"), cube.caps2 = 0x200 | 0xFC00;
    Bytes faces = DdsHeader(cube);
    for (int f = 0; f < 6; f++) {
        PutLE16(faces, static_cast<unsigned>(f << 11));
        PutLE16(faces, static_cast<unsigned>(f << 11));
        PutLE32(faces, 0);
    }
    ASSERT_EQ(DecodeBytes(DecodeDdsImage, faces, &image), 0);
    EXPECT_EQ(image.ImageCount, 6);
    EXPECT_EQ(GetImageBufferDataSize(&image), 48);
    ReleaseImageBuffer(&image);
}

TEST(DdsDecode, MoreLevelsThanTheSizeAllowsKeepTheFullChain) {
    struct Row {
        const char *FourCC;  // null: 32-bit uncompressed
        int Width, Height;
        uint32_t MipCount;
        int DataBytes, MipCountOut, BytesOut;
    } rows[] = {
        {"DXT5", 256, 256, 10, 87408, 9, 87408},
        {"DXT1", 8, 4, 0x7FFFFFFF, 5 * 8, 4, 5 * 8},
        {nullptr, 4, 4, 100, (16 + 4 + 1) * 4, 3, (16 + 4 + 1) * 4},
        // Only two of the three levels are in the file: the two read are kept.
        {nullptr, 4, 4, 100, (16 + 4) * 4, 2, (16 + 4) * 4},
    };
    for (const Row &r : rows) {
        DdsFixture s;
        s.width = r.Width, s.height = r.Height, s.mipCount = r.MipCount;
        s.flags |= 0x20000, s.caps |= 0x400008;
        if (r.FourCC) s.pfFlags = 4, s.fourCC = FourCC(r.FourCC);
        Bytes file = DdsHeader(s);
        file.resize(file.size() + r.DataBytes, 0x5A);
        IMAGE_BUFFER image;
        ASSERT_EQ(DecodeBytes(DecodeDdsImage, file, &image), 0) << r.Width << " x " << r.Height;
        EXPECT_EQ(image.MipCount, r.MipCountOut) << r.Width << " x " << r.Height;
        EXPECT_EQ(GetImageBufferDataSize(&image), r.BytesOut) << r.Width << " x " << r.Height;
        ReleaseImageBuffer(&image);
    }
}

TEST(DdsDecode, FloatCodeAndHeaderChecks) {
    DdsFixture s;
    s.pfFlags = 4, s.fourCC = 113, s.width = 2, s.height = 1;
    Bytes b = DdsHeader(s);
    for (uint16_t h : {0x3C00, 0x0000, 0x3800, 0x3C00, 0x0000, 0x3C00, 0x0000, 0x3C00}) PutLE16(b, h);
    IMAGE_BUFFER image;
    ASSERT_EQ(DecodeBytes(DecodeDdsImage, b, &image), 0);
    EXPECT_EQ(image.Format.ChannelCount, 4);
    EXPECT_EQ(image.Format.FloatFlag, 1);
    EXPECT_EQ(image.Format.BytesPerPixel, 8);
    EXPECT_EQ(PixelAt(&image, 0, 0), (RGBA{255, 0, 127, 255}));
    ReleaseImageBuffer(&image);

    Bytes badSize = b;
    badSize[4] = 200;
    EXPECT_EQ(DecodeBytes(DecodeDdsImage, badSize, &image), -1);
    DdsFixture narrow;
    narrow.flags |= 8, narrow.pitch = 8;  // smaller than a row of 7 pixels
    Bytes n = DdsHeader(narrow);
    n.resize(n.size() + 400, 0);
    EXPECT_EQ(DecodeBytes(DecodeDdsImage, n, &image), -1);
}

// ---- raw BGRA --------------------------------------------------------------------------------

TEST(BgraDecode, EightAndSixteenBitChannels) {
    for (bool wide : {false, true}) {
        Bytes b = {'B', 'G', 'R', 'A'};
        PutLE32(b, wide ? 0x10101010u : 0x08080808u);
        PutLE32(b, W);
        PutLE32(b, H);
        for (int y = 0; y < H; y++)
            for (int x = 0; x < W; x++) {
                RGBA c = PatternColor(x, y);
                for (int v : {c.b, c.g, c.r, c.a}) {
                    if (wide) b.push_back(0x77);
                    b.push_back(static_cast<uint8_t>(v));
                }
            }
        IMAGE_BUFFER image;
        ASSERT_EQ(DecodeBytes(DecodeBgraRawImage, b, &image), 0);
        EXPECT_EQ(image.Pitch, W * 4);
        ExpectPattern(&image, true);
        ReleaseImageBuffer(&image);
        EXPECT_EQ(DecodeBytes(DecodeBgraRawImage, Bytes(b.begin(), b.end() - 1), &image), -1);
    }
}

// ---- JPEG ------------------------------------------------------------------------------------

struct JpegSink {
    jpeg_destination_mgr manager;
    Bytes *out;
    uint8_t buffer[4096];
};

void SinkInit(j_compress_ptr c) {
    JpegSink *s = reinterpret_cast<JpegSink *>(c->dest);
    s->manager.next_output_byte = s->buffer;
    s->manager.free_in_buffer = sizeof(s->buffer);
}
boolean SinkEmpty(j_compress_ptr c) {
    JpegSink *s = reinterpret_cast<JpegSink *>(c->dest);
    s->out->insert(s->out->end(), s->buffer, s->buffer + sizeof(s->buffer));
    SinkInit(c);
    return TRUE;
}
void SinkTerm(j_compress_ptr c) {
    JpegSink *s = reinterpret_cast<JpegSink *>(c->dest);
    s->out->insert(s->out->end(), s->buffer, s->buffer + (sizeof(s->buffer) - s->manager.free_in_buffer));
}

// Components: 1 grey, 3 RGB, 4 CMYK (each sample from the pattern).
Bytes WriteJpeg(int components, bool progressive, bool arithmetic = false) {
    Bytes out;
    jpeg_compress_struct c;
    jpeg_error_mgr error;
    c.err = jpeg_std_error(&error);
    jpeg_create_compress(&c);
    JpegSink sink;
    sink.manager.init_destination = SinkInit;
    sink.manager.empty_output_buffer = SinkEmpty;
    sink.manager.term_destination = SinkTerm;
    sink.out = &out;
    c.dest = &sink.manager;
    c.image_width = W;
    c.image_height = H;
    c.input_components = components;
    c.in_color_space = components == 1 ? JCS_GRAYSCALE : components == 3 ? JCS_RGB : JCS_CMYK;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, 100, TRUE);
    for (int i = 0; i < c.num_components; i++) c.comp_info[i].h_samp_factor = c.comp_info[i].v_samp_factor = 1;
    c.arith_code = arithmetic;
    if (progressive) jpeg_simple_progression(&c);
    jpeg_start_compress(&c, TRUE);
    for (int y = 0; y < H; y++) {
        Bytes row;
        for (int x = 0; x < W; x++) {
            RGBA p = PatternColor(x, y);
            int samples[4] = {p.r, p.g, p.b, p.a};
            for (int k = 0; k < components; k++) row.push_back(static_cast<uint8_t>(samples[k]));
        }
        JSAMPROW rows[1] = {row.data()};
        jpeg_write_scanlines(&c, rows, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    return out;
}

TEST(JpegDecode, ColourProgressiveGreyAndCmyk) {
    for (bool progressive : {false, true}) {
        IMAGE_BUFFER image;
        ASSERT_EQ(DecodeBytes(DecodeJpegImage, WriteJpeg(3, progressive), &image), 0);
        EXPECT_EQ(image.Format.BytesPerPixel, 3);
        EXPECT_EQ(image.Pitch, W * 3);
        ExpectPattern(&image, false, 6);
        ReleaseImageBuffer(&image);
    }
    IMAGE_BUFFER grey;
    ASSERT_EQ(DecodeBytes(DecodeJpegImage, WriteJpeg(1, false), &grey), 0);
    EXPECT_EQ(grey.Format.BytesPerPixel, 1);
    EXPECT_EQ(grey.Pitch, W);
    EXPECT_EQ(grey.Format.Palette[90].Green, 90);
    EXPECT_NEAR(static_cast<uint8_t *>(grey.Pixels)[2 * W + 3], PatternColor(3, 2).r, 4);
    ReleaseImageBuffer(&grey);

    IMAGE_BUFFER cmyk;
    ASSERT_EQ(DecodeBytes(DecodeJpegImage, WriteJpeg(4, false), &cmyk), 0);
    EXPECT_EQ(cmyk.Format.BytesPerPixel, 3);
    for (int y = 0; y < H; y++)
        for (int x = 0; x < W; x++) {
            RGBA p = PatternColor(x, y), got = PixelAt(&cmyk, x, y);
            ASSERT_NEAR(got.r, p.r * p.a / 255, 6);
            ASSERT_NEAR(got.g, p.g * p.a / 255, 6);
            ASSERT_NEAR(got.b, p.b * p.a / 255, 6);
        }
    ReleaseImageBuffer(&cmyk);
}

// Arithmetic coding carries the same coefficients as Huffman coding, so the pictures match exactly.
TEST(JpegDecode, ArithmeticCodingDecodesLikeHuffman) {
    for (int components : {1, 3, 4})
        for (bool progressive : {false, true}) {
            SCOPED_TRACE(std::to_string(components) + (progressive ? " progressive" : " sequential"));
            IMAGE_BUFFER huffman, arithmetic;
            ASSERT_EQ(DecodeBytes(DecodeJpegImage, WriteJpeg(components, progressive), &huffman), 0);
            ASSERT_EQ(DecodeBytes(DecodeJpegImage, WriteJpeg(components, progressive, true), &arithmetic), 0);
            EXPECT_EQ(arithmetic.Pitch, huffman.Pitch);
            EXPECT_EQ(arithmetic.Format.BytesPerPixel, huffman.Format.BytesPerPixel);
            EXPECT_EQ(std::memcmp(arithmetic.Pixels, huffman.Pixels, static_cast<size_t>(huffman.Pitch) * H), 0);
            ReleaseImageBuffer(&arithmetic);
            ReleaseImageBuffer(&huffman);
        }
}

TEST(JpegDecode, TruncatedDecodesEmptyIsRefused) {
    Bytes full = WriteJpeg(3, false);
    IMAGE_BUFFER image;
    ASSERT_EQ(DecodeBytes(DecodeJpegImage, Bytes(full.begin(), full.end() - 40), &image), 0);
    EXPECT_EQ(image.Width, W);
    ReleaseImageBuffer(&image);
    int before = GetAllocCount();
    EXPECT_EQ(DecodeBytes(DecodeJpegImage, Bytes{0xFF}, &image), -1);
    EXPECT_EQ(DecodeBytes(DecodeJpegImage, Bytes(full.begin(), full.begin() + 100), &image), -1);
    EXPECT_EQ(DecodeBytes(DecodeJpegImage, Bytes{0x12, 0x34}, &image), -1);
    EXPECT_EQ(GetAllocCount(), before);
}

// ---- TIFF ------------------------------------------------------------------------------------

struct TiffMemory {
    Bytes data;
    size_t at = 0;
};

tmsize_t TiffRead(thandle_t h, void *buf, tmsize_t size) {
    TiffMemory *m = static_cast<TiffMemory *>(h);
    size_t n = std::min<size_t>(static_cast<size_t>(size), m->data.size() - std::min(m->at, m->data.size()));
    std::memcpy(buf, m->data.data() + m->at, n);
    m->at += n;
    return static_cast<tmsize_t>(n);
}
tmsize_t TiffWrite(thandle_t h, void *buf, tmsize_t size) {
    TiffMemory *m = static_cast<TiffMemory *>(h);
    if (m->data.size() < m->at + size) m->data.resize(m->at + size);
    std::memcpy(m->data.data() + m->at, buf, static_cast<size_t>(size));
    m->at += static_cast<size_t>(size);
    return size;
}
toff_t TiffSeek(thandle_t h, toff_t off, int whence) {
    TiffMemory *m = static_cast<TiffMemory *>(h);
    m->at = whence == SEEK_SET ? off : whence == SEEK_CUR ? m->at + off : m->data.size() + off;
    return m->at;
}
int TiffClose(thandle_t) { return 0; }
toff_t TiffSize(thandle_t h) { return static_cast<TiffMemory *>(h)->data.size(); }
int TiffMap(thandle_t, void **, toff_t *) { return 0; }
void TiffUnmap(thandle_t, void *, toff_t) {}

// A tag no reader knows, as a private one of a program's own.
const ttag_t kPrivateTag = 65000;

// With `texts`, the file also carries a description and a private tag of 16 bytes.
Bytes WriteTiff(const char *mode, int rowsPerStrip, bool texts = false) {
    TiffMemory memory;
    TIFF *t = TIFFClientOpen("fixture", mode, &memory, TiffRead, TiffWrite, TiffSeek, TiffClose, TiffSize, TiffMap, TiffUnmap);
    if (texts) {
        static const TIFFFieldInfo privateTag = {kPrivateTag, TIFF_VARIABLE2, TIFF_VARIABLE2, TIFF_UNDEFINED,
                                                 FIELD_CUSTOM, 1, 1, const_cast<char *>("Private")};
        TIFFMergeFieldInfo(t, &privateTag, 1);
        TIFFSetField(t, TIFFTAG_IMAGEDESCRIPTION, "a picture of the pattern");
        static const uint8_t bytes[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
        TIFFSetField(t, kPrivateTag, 16u, bytes);
    }
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, W);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, H);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 4);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    uint16_t extra = EXTRASAMPLE_ASSOCALPHA;  // passed through unscaled by the RGBA reader
    TIFFSetField(t, TIFFTAG_EXTRASAMPLES, 1, &extra);
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, rowsPerStrip);
    for (int y = 0; y < H; y++) {
        Bytes row;
        for (int x = 0; x < W; x++) {
            RGBA c = PatternColor(x, y);
            row.insert(row.end(), {(uint8_t)c.r, (uint8_t)c.g, (uint8_t)c.b, (uint8_t)c.a});
        }
        TIFFWriteScanline(t, row.data(), static_cast<uint32_t>(y), 0);
    }
    TIFFClose(t);
    return memory.data;
}

TEST(TiffDecode, BothByteOrdersWithSeveralStrips) {
    for (const char *mode : {"wl", "wb"}) {
        Bytes file = WriteTiff(mode, 2);
        EXPECT_EQ(file[0], mode[1] == 'b' ? 'M' : 'I');
        IMAGE_BUFFER image;
        ASSERT_EQ(DecodeBytes(DecodeTiffImage, file, &image), 0) << mode;
        EXPECT_EQ(image.Pitch, W * 4);
        EXPECT_EQ(image.Format.AlphaMask, 0xFF000000u);
        ExpectPattern(&image, true);
        ReleaseImageBuffer(&image);
    }
    IMAGE_BUFFER image;
    Bytes mixed = WriteTiff("wl", 5);
    mixed[1] = 'M';
    EXPECT_EQ(DecodeBytes(DecodeTiffImage, mixed, &image), -1);
    int before = GetAllocCount();
    Bytes full = WriteTiff("wb", 2);
    EXPECT_EQ(DecodeBytes(DecodeTiffImage, Bytes(full.begin(), full.begin() + 60), &image), -1);
    EXPECT_EQ(GetAllocCount(), before);
}

// The directory entry of a tag in a little-endian file says it holds `count` values.
void ClaimTiffValues(Bytes &file, uint16_t tag, uint32_t count) {
    auto le16 = [&file](size_t at) { return static_cast<unsigned>(file[at] | file[at + 1] << 8); };
    size_t directory = file[4] | file[5] << 8 | file[6] << 16 | static_cast<size_t>(file[7]) << 24;
    for (unsigned i = 0; i < le16(directory); i++) {
        size_t entry = directory + 2 + 12 * i;
        if (le16(entry) != tag) continue;
        for (int k = 0; k < 4; k++) file[entry + 4 + k] = static_cast<uint8_t>(count >> (8 * k));
        return;
    }
    ADD_FAILURE() << "no tag " << tag;
}

// A tag whose values claim more than the file holds costs nothing beyond the file's own bytes: an
// optional tag (a known text and a private one) is passed over and the picture decodes, a tag the
// picture needs fails the decode. The last two are files that once made the library allocate by
// the claim.
TEST(TiffDecode, TagsClaimingMoreThanTheFileAllocateNothingForIt) {
    struct CLAIM {
        const char *Name;
        Bytes File;
        int Result;
    };
    auto claiming = [](uint16_t tag, uint32_t count) {
        Bytes file = WriteTiff("wl", 2, true);
        ClaimTiffValues(file, tag, count);
        return file;
    };
    const CLAIM claims[] = {
        {"a description of 200 MB", claiming(TIFFTAG_IMAGEDESCRIPTION, 200u << 20), 0},
        {"a private tag of 200 MB", claiming(kPrivateTag, 200u << 20), 0},
        {"a private tag of 2 GB", claiming(kPrivateTag, 0x7FFFFFFF), 0},
        {"bits per sample of 100 MB", claiming(TIFFTAG_BITSPERSAMPLE, 50u << 20), -1},
        {"tiff-bits-per-sample-claims-100MB.tif", ReadWholeFile(FixturePath("Images/tiff-bits-per-sample-claims-100MB.tif")), -1},
        {"tiff-unknown-tag-claims-84MB.tif", ReadWholeFile(FixturePath("Images/tiff-unknown-tag-claims-84MB.tif")), -1},
    };
    IMAGE_BUFFER plain;
    ASSERT_EQ(DecodeBytes(DecodeTiffImage, WriteTiff("wl", 2, true), &plain), 0);
    ExpectPattern(&plain, true);
    ReleaseImageBuffer(&plain);
    for (const CLAIM &claim : claims) {
        SCOPED_TRACE(claim.Name);
        ASSERT_FALSE(claim.File.empty());
        int before = GetAllocCount();
        AllocationCost cost;
        IMAGE_BUFFER image;
        ASSERT_EQ(DecodeBytes(DecodeTiffImage, claim.File, &image), claim.Result);
        EXPECT_LT(cost.EngineBytes(), 64u << 10);
        EXPECT_LT(cost.LibraryBytes(), 1 << 20);
        if (claim.Result == 0) {
            ExpectPattern(&image, true);
            ReleaseImageBuffer(&image);
        }
        EXPECT_EQ(GetAllocCount(), before);
    }
}

// A picture written by the library's own encoder, all of one value or drawn in stripes; with
// `raw`, one strip of the bytes given, for the codes the library only decodes.
struct TiffPicture {
    uint16_t compression;
    uint32_t width, height;
    uint16_t bitsPerSample = 1, samples = 1, photometric = PHOTOMETRIC_MINISWHITE;
    uint32_t group3Options = 0;
    bool drawn = false;
    Bytes raw;
};

TiffPicture FaxPicture(uint16_t compression, uint32_t width, uint32_t height, uint32_t group3Options = 0) {
    TiffPicture p = {compression, width, height};
    p.group3Options = group3Options;
    return p;
}

TiffPicture GreyPicture(uint16_t compression, uint32_t width, uint32_t height, uint16_t bits, Bytes raw = {}) {
    TiffPicture p = {compression, width, height};
    p.bitsPerSample = bits, p.photometric = PHOTOMETRIC_MINISBLACK, p.raw = raw;
    return p;
}

TiffPicture LogPicture(uint16_t compression, uint32_t width, uint32_t height, uint16_t samples) {
    TiffPicture p = {compression, width, height};
    p.bitsPerSample = 32, p.samples = samples;
    p.photometric = samples == 1 ? PHOTOMETRIC_LOGL : PHOTOMETRIC_LOGLUV;
    return p;
}

// The stripes of a drawn bilevel picture: 1 is black.
int StripeBit(uint32_t x, uint32_t y) { return ((x + 2 * y) / 5) & 1; }

Bytes WriteTiffPicture(const TiffPicture &p) {
    TiffMemory memory;
    TIFF *t = TIFFClientOpen("fixture", "wl", &memory, TiffRead, TiffWrite, TiffSeek, TiffClose, TiffSize, TiffMap, TiffUnmap);
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, p.width);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, p.height);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, p.bitsPerSample);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, p.samples);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, p.photometric);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(t, TIFFTAG_COMPRESSION, p.compression);
    if (p.compression == COMPRESSION_CCITTFAX3) TIFFSetField(t, TIFFTAG_GROUP3OPTIONS, p.group3Options);
    if (p.photometric == PHOTOMETRIC_LOGL || p.photometric == PHOTOMETRIC_LOGLUV) {
        TIFFSetField(t, TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_IEEEFP);
        TIFFSetField(t, TIFFTAG_SGILOGDATAFMT, SGILOGDATAFMT_FLOAT);
    }
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, p.height);
    if (!p.raw.empty()) {
        EXPECT_EQ(TIFFWriteRawStrip(t, 0, const_cast<uint8_t *>(p.raw.data()), static_cast<tmsize_t>(p.raw.size())),
                  static_cast<tmsize_t>(p.raw.size()));
    } else {
        for (uint32_t y = 0; y < p.height; y++) {
            Bytes row(static_cast<size_t>(TIFFScanlineSize(t)), 0);
            for (uint32_t x = 0; p.drawn && x < p.width; x++)
                row[x / 8] |= static_cast<uint8_t>(StripeBit(x, y) << (7 - x % 8));
            EXPECT_EQ(TIFFWriteScanline(t, row.data(), y, 0), 1);
        }
    }
    TIFFClose(t);
    return memory.data;
}

// Sets the value of a tag of one SHORT or LONG value in a little-endian file.
void SetTiffValue(Bytes &file, uint16_t tag, uint32_t value) {
    auto le16 = [&file](size_t at) { return static_cast<unsigned>(file[at] | file[at + 1] << 8); };
    size_t directory = file[4] | file[5] << 8 | file[6] << 16 | static_cast<size_t>(file[7]) << 24;
    for (unsigned i = 0; i < le16(directory); i++) {
        size_t entry = directory + 2 + 12 * i;
        if (le16(entry) != tag) continue;
        int bytes = le16(entry + 2) == TIFF_SHORT ? 2 : 4;
        for (int k = 0; k < bytes; k++) file[entry + 8 + k] = static_cast<uint8_t>(value >> (8 * k));
        return;
    }
    ADD_FAILURE() << "no tag " << tag;
}

// The picture's header claims another size in one strip; its strip stays as written.
Bytes ClaimingSize(const TiffPicture &p, uint32_t width, uint32_t height) {
    Bytes file = WriteTiffPicture(p);
    SetTiffValue(file, TIFFTAG_IMAGEWIDTH, width);
    SetTiffValue(file, TIFFTAG_IMAGELENGTH, height);
    SetTiffValue(file, TIFFTAG_ROWSPERSTRIP, height);
    return file;
}

Bytes ClaimingHugeSize(const TiffPicture &p) { return ClaimingSize(p, 16384, 4096); }

// The picture's header claims one row more than the library's encoder wrote.
Bytes ClaimingARowMore(const TiffPicture &p) { return ClaimingSize(p, p.width, p.height + 1); }

struct TIFF_DECODE {
    int Result;
    unsigned EngineBytes;
    int64_t LibraryBytes;
    std::wstring Log;
};

TIFF_DECODE DecodeTiffCounted(const Bytes &file, IMAGE_BUFFER *image) {
    AllocationCost cost;
    LogCapture log;
    TIFF_DECODE d;
    d.Result = DecodeBytes(DecodeTiffImage, file, image);
    d.EngineBytes = cost.EngineBytes();
    d.LibraryBytes = cost.LibraryBytes();
    d.Log = log.Text();
    return d;
}

// The file is refused with the log line, at no more than its size and `engineSlack` of the engine
// allocator and `libraryLimit` bytes of the libraries' heap, and leaves no block behind.
void ExpectTiffRefusedCheaply(const Bytes &file, const wchar_t *logLine, unsigned engineSlack, int64_t libraryLimit) {
    int before = GetAllocCount();
    IMAGE_BUFFER image;
    TIFF_DECODE d = DecodeTiffCounted(file, &image);
    EXPECT_EQ(d.Result, -1);
    EXPECT_EQ(image.Pixels, nullptr);
    EXPECT_NE(d.Log.find(logLine), std::wstring::npos);
    EXPECT_LT(d.EngineBytes, file.size() + engineSlack);
    EXPECT_LT(d.LibraryBytes, libraryLimit);
    EXPECT_EQ(GetAllocCount(), before);
}

// Every compression is held to what real encoders make of its bytes, before the picture's block
// is taken: the fax codes and NeXT to some bits a row, however wide the row, the others to bytes
// per stored byte. A strip far too small for the size its header claims is refused at the cost
// of the file, as is a compression with no known bound for the picture's kind. SGI's log codes
// make only LogLuv and LogL pictures, and are held to the most their runs can make, counted in the
// 8-bit samples they decode to whatever the directory states: flat pictures of theirs (which
// decode) claiming a row more are refused.
TEST(TiffDecode, StripsTooSmallForTheClaimedSizeAreRefused) {
    struct CLAIM {
        const char *Name;
        Bytes File;
        const wchar_t *Log;
    };
    const wchar_t *tooSmall = L"TIFF: the file is too small for the size it declares";
    const wchar_t *unknown = L"TIFF: the compression is not supported";
    auto withCompression = [](uint16_t compression) {
        Bytes file = WriteTiffPicture(GreyPicture(COMPRESSION_NONE, 64, 8, 8));
        SetTiffValue(file, TIFFTAG_COMPRESSION, compression);
        return file;
    };
    const CLAIM claims[] = {
        {"G4", ClaimingHugeSize(FaxPicture(COMPRESSION_CCITTFAX4, 64, 8)), tooSmall},
        {"G3 1D", ClaimingHugeSize(FaxPicture(COMPRESSION_CCITTFAX3, 64, 8)), tooSmall},
        {"G3 2D", ClaimingHugeSize(FaxPicture(COMPRESSION_CCITTFAX3, 64, 8, GROUP3OPT_2DENCODING)), tooSmall},
        {"modified Huffman RLE", ClaimingHugeSize(FaxPicture(COMPRESSION_CCITTRLE, 64, 8)), tooSmall},
        {"modified Huffman RLE in words", ClaimingHugeSize(FaxPicture(COMPRESSION_CCITTRLEW, 64, 8)), tooSmall},
        {"ThunderScan", ClaimingHugeSize(GreyPicture(COMPRESSION_THUNDERSCAN, 63, 1, 4, {0x3F})), tooSmall},
        {"NeXT", ClaimingHugeSize(GreyPicture(COMPRESSION_NEXT, 63, 1, 2, {0xFF})), tooSmall},
        {"SGI log L", ClaimingHugeSize(LogPicture(COMPRESSION_SGILOG, 64, 8, 1)), tooSmall},
        {"SGI log 24", ClaimingHugeSize(LogPicture(COMPRESSION_SGILOG24, 64, 8, 3)), tooSmall},
        {"SGI log L, a row more than its runs", ClaimingARowMore(LogPicture(COMPRESSION_SGILOG, 129, 64, 1)), tooSmall},
        {"SGI log Luv, a row more than its runs", ClaimingARowMore(LogPicture(COMPRESSION_SGILOG, 129, 64, 3)), tooSmall},
        {"SGI log 24, a row more than its pixels", ClaimingARowMore(LogPicture(COMPRESSION_SGILOG24, 64, 8, 3)), tooSmall},
        {"LZW", ClaimingHugeSize(GreyPicture(COMPRESSION_LZW, 64, 8, 8)), tooSmall},
        {"Deflate", ClaimingHugeSize(GreyPicture(COMPRESSION_ADOBE_DEFLATE, 64, 8, 8)), tooSmall},
        {"PackBits", ClaimingHugeSize(GreyPicture(COMPRESSION_PACKBITS, 64, 8, 8)), tooSmall},
        {"JPEG", withCompression(COMPRESSION_JPEG), unknown},
        {"old JPEG", withCompression(COMPRESSION_OJPEG), unknown},
        {"LZMA", withCompression(COMPRESSION_LZMA), unknown},
        {"ZSTD", withCompression(COMPRESSION_ZSTD), unknown},
        {"WebP", withCompression(COMPRESSION_WEBP), unknown},
        {"a code no one knows", withCompression(40000), unknown},
        {"SGI log on a grey picture", withCompression(COMPRESSION_SGILOG), unknown},
    };
    for (const CLAIM &claim : claims) {
        SCOPED_TRACE(claim.Name);
        ExpectTiffRefusedCheaply(claim.File, claim.Log, 16u << 10, 256 << 10);
    }
}

// Pictures the library's encoders make at their largest ratios (flat ones, and for the fax codes
// the narrowest rows) decode, each in one strip and at no cost beyond its pixels; so do drawn fax
// pages and the codes the library only decodes, written by hand at their largest ratios.
TEST(TiffDecode, FlatPicturesAtTheLargestRealRatiosDecode) {
    struct FLAT {
        const char *Name;
        TiffPicture Picture;
        RGBA Corner;
    };
    const RGBA white = {255, 255, 255, 255}, black = {0, 0, 0, 255};
    TiffPicture drawnG4 = FaxPicture(COMPRESSION_CCITTFAX4, 100, 40);
    TiffPicture drawnG3 = FaxPicture(COMPRESSION_CCITTFAX3, 100, 40, GROUP3OPT_2DENCODING | GROUP3OPT_FILLBITS);
    drawnG4.drawn = drawnG3.drawn = true;
    const FLAT flats[] = {
        {"G4 16384 wide", FaxPicture(COMPRESSION_CCITTFAX4, 16384, 64), white},
        {"G4 7 wide", FaxPicture(COMPRESSION_CCITTFAX4, 7, 4096), white},
        {"G3 1D 7 wide", FaxPicture(COMPRESSION_CCITTFAX3, 7, 4096), white},
        {"G3 2D 7 wide", FaxPicture(COMPRESSION_CCITTFAX3, 7, 4096, GROUP3OPT_2DENCODING), white},
        {"G3 2D with fill 16384 wide", FaxPicture(COMPRESSION_CCITTFAX3, 16384, 64, GROUP3OPT_2DENCODING | GROUP3OPT_FILLBITS), white},
        {"modified Huffman RLE 7 wide", FaxPicture(COMPRESSION_CCITTRLE, 7, 4096), white},
        {"modified Huffman RLE in words 7 wide", FaxPicture(COMPRESSION_CCITTRLEW, 7, 4096), white},
        {"drawn G4", drawnG4, white},
        {"drawn G3 2D", drawnG3, white},
        {"SGI log L", LogPicture(COMPRESSION_SGILOG, 129, 64, 1), black},
        {"SGI log Luv", LogPicture(COMPRESSION_SGILOG, 129, 64, 3), black},
        {"SGI log 24", LogPicture(COMPRESSION_SGILOG24, 64, 8, 3), black},
        {"Deflate", GreyPicture(COMPRESSION_ADOBE_DEFLATE, 16384, 64, 8), black},
        {"PackBits", GreyPicture(COMPRESSION_PACKBITS, 16384, 64, 8), black},
        {"ThunderScan, a run of 63 a row", GreyPicture(COMPRESSION_THUNDERSCAN, 63, 64, 4, Bytes(64, 0x3F)), black},
        {"NeXT, one run code a row", GreyPicture(COMPRESSION_NEXT, 63, 64, 2, Bytes(64, 0xFF)), white},
    };
    for (const FLAT &flat : flats) {
        SCOPED_TRACE(flat.Name);
        Bytes file = WriteTiffPicture(flat.Picture);
        IMAGE_BUFFER image;
        TIFF_DECODE d = DecodeTiffCounted(file, &image);
        ASSERT_EQ(d.Result, 0);
        ASSERT_EQ(image.Width, static_cast<int>(flat.Picture.width));
        ASSERT_EQ(image.Height, static_cast<int>(flat.Picture.height));
        EXPECT_LT(d.EngineBytes, file.size() + static_cast<unsigned>(image.Pitch) * image.Height + (16u << 10));
        EXPECT_EQ(PixelAt(&image, 0, 0), flat.Corner);
        if (flat.Picture.drawn) {
            for (int y = 0; y < image.Height; y++)
                for (int x = 0; x < image.Width; x++)
                    ASSERT_EQ(PixelAt(&image, x, y), StripeBit(x, y) ? black : white) << x << "," << y;
        } else {
            EXPECT_EQ(PixelAt(&image, image.Width - 1, image.Height - 1), flat.Corner);
        }
        ReleaseImageBuffer(&image);
    }
}

// ---- TIFF directories and strips written by hand ----------------------------------------------

// One entry of a hand-written directory: `Value` is the value itself when the values fit the
// entry, else the offset of the values.
struct RAW_TIFF_ENTRY {
    uint16_t Tag, Type;
    uint64_t Count, Value;
};

// Where a hand-written file's data begins, in either kind of header.
const uint64_t kRawTiffData = 16;

void PutLE64(Bytes &b, uint64_t v) {
    PutLE32(b, static_cast<uint32_t>(v));
    PutLE32(b, static_cast<uint32_t>(v >> 32));
}

// A little-endian file of the header, `data` at kRawTiffData and the directory after it, entries in
// the order given, and no next directory; BigTIFF with `big`.
Bytes RawTiff(const std::vector<RAW_TIFF_ENTRY> &entries, const Bytes &data, bool big = false) {
    Bytes file = {'I', 'I'};
    uint64_t directory = kRawTiffData + data.size() + (data.size() & 1);
    if (big) {
        PutLE16(file, 43), PutLE16(file, 8), PutLE16(file, 0), PutLE64(file, directory);
    } else {
        PutLE16(file, 42), PutLE32(file, static_cast<uint32_t>(directory)), PutLE32(file, 0), PutLE32(file, 0);
    }
    file.insert(file.end(), data.begin(), data.end());
    file.resize(directory, 0);
    big ? PutLE64(file, entries.size()) : PutLE16(file, static_cast<unsigned>(entries.size()));
    for (const RAW_TIFF_ENTRY &e : entries) {
        PutLE16(file, e.Tag), PutLE16(file, e.Type);
        big ? PutLE64(file, e.Count) : PutLE32(file, static_cast<uint32_t>(e.Count));
        big ? PutLE64(file, e.Value) : PutLE32(file, static_cast<uint32_t>(e.Value));
    }
    big ? PutLE64(file, 0) : PutLE32(file, 0);
    return file;
}

// The entries of an uncompressed grey picture of `width` x `height`, `rowsPerStrip` rows a strip, whose
// strip tables are at `offsets` and `counts` (or the one strip's offset and size themselves).
std::vector<RAW_TIFF_ENTRY> GreyEntries(uint32_t width, uint32_t height, uint32_t rowsPerStrip, uint64_t strips,
                                        uint64_t offsets, uint64_t counts) {
    return {{TIFFTAG_IMAGEWIDTH, TIFF_LONG, 1, width},
            {TIFFTAG_IMAGELENGTH, TIFF_LONG, 1, height},
            {TIFFTAG_BITSPERSAMPLE, TIFF_SHORT, 1, 8},
            {TIFFTAG_COMPRESSION, TIFF_SHORT, 1, COMPRESSION_NONE},
            {TIFFTAG_PHOTOMETRIC, TIFF_SHORT, 1, PHOTOMETRIC_MINISBLACK},
            {TIFFTAG_STRIPOFFSETS, TIFF_LONG, strips, offsets},
            {TIFFTAG_SAMPLESPERPIXEL, TIFF_SHORT, 1, 1},
            {TIFFTAG_ROWSPERSTRIP, TIFF_LONG, 1, rowsPerStrip},
            {TIFFTAG_STRIPBYTECOUNTS, TIFF_LONG, strips, counts}};
}

// Sets the value of the entry of `tag`, or makes it the entry of `newTag` too.
void SetEntry(std::vector<RAW_TIFF_ENTRY> &entries, uint16_t tag, uint64_t value, uint16_t newTag = 0) {
    for (RAW_TIFF_ENTRY &e : entries)
        if (e.Tag == tag) e.Value = value, e.Tag = newTag ? newTag : tag;
}

// A grey pixel of 0x80 at kRawTiffData with the entries given after the picture's own; the data
// holds `data` after the pixel, at kRawTiffData + 2.
Bytes PixelWithEntries(std::vector<RAW_TIFF_ENTRY> more, const Bytes &data = {}, bool big = false) {
    std::vector<RAW_TIFF_ENTRY> entries = GreyEntries(1, 1, 1, 1, kRawTiffData, 1);
    entries.insert(entries.end(), more.begin(), more.end());
    Bytes all = {0x80, 0};
    all.insert(all.end(), data.begin(), data.end());
    return RawTiff(entries, all, big);
}

const ttag_t kFirstPrivateTag = 40000;

// `count` private tags of `bytes` bytes each, every one at `offset` plus `step` times its index.
std::vector<RAW_TIFF_ENTRY> PrivateTags(int count, uint32_t bytes, uint64_t offset, uint64_t step = 0) {
    std::vector<RAW_TIFF_ENTRY> tags;
    for (int i = 0; i < count; i++)
        tags.push_back({static_cast<uint16_t>(kFirstPrivateTag + i), TIFF_UNDEFINED, bytes, offset + step * i});
    return tags;
}

// A directory costs the library what its bytes back, or it is refused before the library reads
// it: the library registers every tag it does not know (longer for each one before it) and keeps a
// copy of the values of every tag, so 4,080 tags naming one 25 KB block took 100 MB and a second,
// and a picture whose strip tables are shorter than its strips got tables of zeros by its size.
// Real directories (a few private tags of their own, an entry written twice, a chain or a loop of
// further directories, which are not read) load at the cost of their bytes.
TEST(TiffDecode, DirectoriesCostingMoreThanTheirBytesAreRefusedBeforeTheLibraryReadsThem) {
    const wchar_t *entries = L"TIFF: the directory has more entries than a picture needs";
    const wchar_t *shared = L"TIFF: tags of the directory name the same bytes";
    const wchar_t *shortTables = L"TIFF: the strip tables are shorter than the picture's strips";
    const wchar_t *manyStrips = L"TIFF: the picture has more strips than a picture needs";
    const wchar_t *large = L"TIFF: the image is larger than a graph can hold";
    struct DIRECTORY {
        const char *Name;
        Bytes File;
        const wchar_t *Log;  // null: the pixel loads
    };
    const uint64_t block = kRawTiffData + 2;
    Bytes kilobytes25(25000, 0x5A), texts(1000, 'x');
    texts.back() = 0;
    std::vector<RAW_TIFF_ENTRY> sameTexts;
    for (uint16_t tag : {TIFFTAG_DOCUMENTNAME, TIFFTAG_IMAGEDESCRIPTION, TIFFTAG_MAKE, TIFFTAG_MODEL, TIFFTAG_SOFTWARE,
                         TIFFTAG_ARTIST})
        sameTexts.push_back({tag, TIFF_ASCII, texts.size(), block});
    std::vector<RAW_TIFF_ENTRY> twice = PrivateTags(1, 16, block);
    twice.push_back(twice[0]);
    Bytes ownBytes;
    for (int i = 0; i < 1000; i++) ownBytes.insert(ownBytes.end(), 16, static_cast<uint8_t>(i));
    Bytes chain = PixelWithEntries({});
    for (int i = 0; i < 1000; i++) {  // each directory's next is a copy after it
        size_t directory = chain.size() - 4 - 2 - 9 * 12;
        Bytes copy(chain.begin() + static_cast<long>(directory), chain.end());
        uint32_t at = static_cast<uint32_t>(chain.size());
        for (int k = 0; k < 4; k++) chain[chain.size() - 4 + k] = static_cast<uint8_t>(at >> (8 * k));
        chain.insert(chain.end(), copy.begin(), copy.end());
    }
    Bytes loop = PixelWithEntries({});
    uint32_t self = static_cast<uint32_t>(loop.size() - 4 - 2 - 9 * 12);
    for (int k = 0; k < 4; k++) loop[loop.size() - 4 + k] = static_cast<uint8_t>(self >> (8 * k));
    std::vector<RAW_TIFF_ENTRY> planes = GreyEntries(1, 16384, 1, 2, block, block + 8);
    SetEntry(planes, TIFFTAG_SAMPLESPERPIXEL, 65);
    planes.push_back({TIFFTAG_PLANARCONFIG, TIFF_SHORT, 1, PLANARCONFIG_SEPARATE});
    std::vector<RAW_TIFF_ENTRY> tiles = GreyEntries(8192, 8192, 16, 2, block, block + 8);
    tiles.push_back({TIFFTAG_TILEWIDTH, TIFF_SHORT, 1, 16});
    tiles.push_back({TIFFTAG_TILELENGTH, TIFF_SHORT, 1, 16});
    SetEntry(tiles, TIFFTAG_STRIPOFFSETS, block, TIFFTAG_TILEOFFSETS);
    SetEntry(tiles, TIFFTAG_STRIPBYTECOUNTS, block + 8, TIFFTAG_TILEBYTECOUNTS);
    std::vector<RAW_TIFF_ENTRY> stripsThenTiles = tiles;  // the library takes the later table
    stripsThenTiles.insert(stripsThenTiles.begin(), {{TIFFTAG_STRIPOFFSETS, TIFF_LONG, 512 * 512, 0},
                                                     {TIFFTAG_STRIPBYTECOUNTS, TIFF_LONG, 512 * 512, 0}});
    std::vector<RAW_TIFF_ENTRY> shortStrips = GreyEntries(1, 16384, 1, 2, block, block + 8);
    const DIRECTORY directories[] = {
        {"1,016 private tags of 4 bytes", PixelWithEntries(PrivateTags(1016, 4, 0)), entries},
        {"1,000 private tags naming one 25 KB block", PixelWithEntries(PrivateTags(1000, 25000, block), kilobytes25),
         shared},
        {"the same in BigTIFF", PixelWithEntries(PrivateTags(1000, 25000, block), kilobytes25, true), shared},
        {"1,000 private tags, each a byte further into one block",
         PixelWithEntries(PrivateTags(1000, 24000, block, 1), kilobytes25), shared},
        {"six texts naming one block", PixelWithEntries(sameTexts, texts), shared},
        {"a picture 16,385 pixels wide", RawTiff(GreyEntries(16385, 1, 1, 1, kRawTiffData, 1), Bytes(16385)), large},
        {"a row a strip in 65 planes of 16,384 rows", RawTiff(planes, Bytes(16)), manyStrips},
        {"strip tables of 2 for 16,384 strips", RawTiff(shortStrips, Bytes(18)), shortTables},
        {"tile tables of 2 for 512 x 512 tiles", RawTiff(tiles, Bytes(18)), shortTables},
        {"the same after strip tables of 512 x 512", RawTiff(stripsThenTiles, Bytes(18)), shortTables},
        {"1,000 private tags with bytes of their own", PixelWithEntries(PrivateTags(1000, 16, block, 16), ownBytes),
         nullptr},
        {"a private tag written twice", PixelWithEntries(twice, Bytes(16)), nullptr},
        {"a chain of 1,000 more directories", chain, nullptr},
        {"a directory that is its own next", loop, nullptr},
    };
    for (const DIRECTORY &d : directories) {
        SCOPED_TRACE(d.Name);
        int before = GetAllocCount();
        IMAGE_BUFFER image;
        TIFF_DECODE decode = DecodeTiffCounted(d.File, &image);
        if (d.Log) {
            EXPECT_EQ(decode.Result, -1);
            EXPECT_NE(decode.Log.find(d.Log), std::wstring::npos);
            EXPECT_LT(decode.EngineBytes, 64u << 10);
            EXPECT_LT(decode.LibraryBytes, 16 << 10);
        } else {
            ASSERT_EQ(decode.Result, 0);
            EXPECT_EQ(PixelAt(&image, 0, 0), (RGBA{0x80, 0x80, 0x80, 255}));
            EXPECT_LT(decode.EngineBytes, d.File.size() + (64u << 10));
            EXPECT_LT(decode.LibraryBytes, 1 << 20);
            ReleaseImageBuffer(&image);
        }
        EXPECT_EQ(GetAllocCount(), before);
    }
}

// Strips that share bytes are refused, as is a strip whose samples take far more memory than the
// picture: each strip is rows of its own, so real writers store each once, and the library reads
// every strip whole into a block with all its samples (for SGI's log codes 8-bit ones, and a
// translation buffer of 4 bytes a pixel for LogLuv and 2 for LogL). Strips counted once for each that named them made 16,384 of them on
// one 12 KB row pass for a 4096 x 16384 picture.
TEST(TiffDecode, StripsCostingMoreThanThePictureAreRefused) {
    struct STRIPS {
        const char *Name;
        Bytes File;
        const wchar_t *Log;
    };
    const wchar_t *shared = L"TIFF: strips of the picture share their bytes";
    const uint32_t rows = 16384, width = 4096;
    // All strips of `planes` planes of one-row strips of `stripBytes`, each `step` bytes after the one
    // before, on `strip`.
    auto stripsOn = [&](uint32_t stripBytes, uint32_t step, uint32_t planes, Bytes strip,
                        uint16_t compression = COMPRESSION_NONE) {
        uint32_t strips = rows * planes;
        uint64_t tables = kRawTiffData + strip.size() + step * strips;
        Bytes data = strip;
        data.resize(tables - kRawTiffData, 0);
        for (uint32_t i = 0; i < strips; i++) PutLE32(data, static_cast<uint32_t>(kRawTiffData + step * i));
        for (uint32_t i = 0; i < strips; i++) PutLE32(data, stripBytes);
        std::vector<RAW_TIFF_ENTRY> entries = GreyEntries(width, rows, 1, strips, tables, tables + 4 * strips);
        SetEntry(entries, TIFFTAG_COMPRESSION, compression);
        SetEntry(entries, TIFFTAG_SAMPLESPERPIXEL, planes);
        if (planes > 1) entries.push_back({TIFFTAG_PLANARCONFIG, TIFF_SHORT, 1, PLANARCONFIG_SEPARATE});
        return RawTiff(entries, data);
    };
    Bytes packBits;  // 4096 zeros in runs of 128
    for (int i = 0; i < 32; i++) packBits.insert(packBits.end(), {0x81, 0});
    // 2,100 samples of a 16384 x 1 picture in one Deflate strip of zeros: a 34 MB strip.
    const uint32_t samples = 2100;
    Bytes zeros(static_cast<size_t>(16384) * samples, 0), deflated(compressBound(static_cast<uLong>(zeros.size())));
    uLongf deflatedBytes = static_cast<uLongf>(deflated.size());
    ASSERT_EQ(compress2(deflated.data(), &deflatedBytes, zeros.data(), static_cast<uLong>(zeros.size()), 1), Z_OK);
    deflated.resize(deflatedBytes);
    Bytes().swap(zeros);
    std::vector<RAW_TIFF_ENTRY> wide = GreyEntries(16384, 1, 1, 1, kRawTiffData, deflated.size());
    SetEntry(wide, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
    SetEntry(wide, TIFFTAG_SAMPLESPERPIXEL, samples);
    // LogL of 8 samples a pixel in one strip of as many bytes as its runs need: 8-bit samples of
    // 8 bytes a pixel, within twice the picture and 32 MB, and a translation buffer of 2 more.
    const uint32_t logWidth = 4160, logHeight = 4096;
    Bytes logRuns(static_cast<size_t>(logWidth) * logHeight * 8 * 4 / 129 + 1, 0);
    std::vector<RAW_TIFF_ENTRY> logL = GreyEntries(logWidth, logHeight, logHeight, 1, kRawTiffData, logRuns.size());
    SetEntry(logL, TIFFTAG_COMPRESSION, COMPRESSION_SGILOG);
    SetEntry(logL, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_LOGL);
    SetEntry(logL, TIFFTAG_SAMPLESPERPIXEL, 8);
    const STRIPS cases[] = {
        {"16,384 strips on one row", stripsOn(width, 0, 1, Bytes(width)), shared},
        {"each strip one byte further", stripsOn(width, 1, 1, Bytes(width + rows)), shared},
        {"PackBits strips on one block", stripsOn(64, 0, 1, packBits, COMPRESSION_PACKBITS), shared},
        {"three planes on one row", stripsOn(width, 0, 3, Bytes(width)), shared},
        {"2,100 samples a pixel in one strip", RawTiff(wide, deflated),
         L"TIFF: a strip takes more memory than the picture"},
        {"LogL of 8 samples a pixel in one strip", RawTiff(logL, logRuns),
         L"TIFF: a strip takes more memory than the picture"},
    };
    for (const STRIPS &s : cases) {
        SCOPED_TRACE(s.Name);
        ExpectTiffRefusedCheaply(s.File, s.Log, 1u << 20, 1 << 20);
    }
}

// One kind of picture the decoder turns into colours, written by the library in strips of zeros.
struct TIFF_KIND {
    const char *Name;
    uint16_t Photometric, Bits, Samples;
    uint16_t Planar = PLANARCONFIG_CONTIG;
    uint16_t Alpha = 0;  // the extra sample's kind, 0 for none
    uint16_t Compression = COMPRESSION_NONE;
    uint16_t Subsampling = 1;  // of YCbCr, both ways
};

Bytes WriteZeroStrips(const TIFF_KIND &k, uint32_t width, uint32_t height) {
    TiffMemory memory;
    TIFF *t = TIFFClientOpen("fixture", "wl", &memory, TiffRead, TiffWrite, TiffSeek, TiffClose, TiffSize, TiffMap, TiffUnmap);
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, height);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, k.Bits);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, k.Samples);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, k.Photometric);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, k.Planar);
    TIFFSetField(t, TIFFTAG_COMPRESSION, k.Compression);
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, static_cast<uint32_t>(k.Subsampling));
    if (k.Alpha) TIFFSetField(t, TIFFTAG_EXTRASAMPLES, 1, &k.Alpha);
    if (k.Photometric == PHOTOMETRIC_YCBCR) TIFFSetField(t, TIFFTAG_YCBCRSUBSAMPLING, k.Subsampling, k.Subsampling);
    std::vector<uint16_t> map(static_cast<size_t>(1) << (k.Bits <= 8 ? k.Bits : 0));
    for (size_t i = 0; i < map.size(); i++) map[i] = static_cast<uint16_t>(i * 0x1111);
    if (k.Photometric == PHOTOMETRIC_PALETTE) TIFFSetField(t, TIFFTAG_COLORMAP, map.data(), map.data(), map.data());
    if (k.Photometric == PHOTOMETRIC_LOGL || k.Photometric == PHOTOMETRIC_LOGLUV) {
        TIFFSetField(t, TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_IEEEFP);
        TIFFSetField(t, TIFFTAG_SGILOGDATAFMT, SGILOGDATAFMT_FLOAT);
    }
    Bytes strip(static_cast<size_t>(TIFFStripSize(t)), 0);
    for (uint32_t s = 0; s < TIFFNumberOfStrips(t); s++)
        EXPECT_NE(TIFFWriteEncodedStrip(t, s, strip.data(), static_cast<tmsize_t>(strip.size())), -1);
    TIFFClose(t);
    return memory.data;
}

// The library's conversion into colours (tables of up to 64 KB, thousands of pow calls for
// L*a*b*) is set up once for a picture, not once for each strip: what the library allocates in all
// for a picture of 1,024 one-row strips stays below what one set-up a strip would take, for every
// kind of picture the decoder takes. Set up for each strip, 16,384 strips of L*a*b* took 13 s.
TEST(TiffDecode, TheColourConversionIsSetUpOncePerPicture) {
    const TIFF_KIND kinds[] = {
        {"L*a*b*", PHOTOMETRIC_CIELAB, 8, 3},
        {"L*a*b* of 16 bits", PHOTOMETRIC_CIELAB, 16, 3},
        {"RGB with alpha to premultiply", PHOTOMETRIC_RGB, 8, 4, PLANARCONFIG_CONTIG, EXTRASAMPLE_UNASSALPHA},
        {"16-bit RGB with alpha to premultiply", PHOTOMETRIC_RGB, 16, 4, PLANARCONFIG_CONTIG, EXTRASAMPLE_UNASSALPHA},
        {"16-bit RGB with alpha", PHOTOMETRIC_RGB, 16, 4, PLANARCONFIG_CONTIG, EXTRASAMPLE_ASSOCALPHA},
        {"16-bit RGB", PHOTOMETRIC_RGB, 16, 3},
        {"RGB planes with alpha to premultiply", PHOTOMETRIC_RGB, 8, 4, PLANARCONFIG_SEPARATE, EXTRASAMPLE_UNASSALPHA},
        {"16-bit RGB planes", PHOTOMETRIC_RGB, 16, 3, PLANARCONFIG_SEPARATE},
        {"grey of 1 bit", PHOTOMETRIC_MINISWHITE, 1, 1},
        {"grey of 4 bits", PHOTOMETRIC_MINISBLACK, 4, 1},
        {"grey of 8 bits", PHOTOMETRIC_MINISBLACK, 8, 1},
        {"grey of 16 bits", PHOTOMETRIC_MINISBLACK, 16, 1},
        {"palette of 1 bit", PHOTOMETRIC_PALETTE, 1, 1},
        {"palette of 8 bits", PHOTOMETRIC_PALETTE, 8, 1},
        {"YCbCr", PHOTOMETRIC_YCBCR, 8, 3},
        {"YCbCr subsampled 2 x 2", PHOTOMETRIC_YCBCR, 8, 3, PLANARCONFIG_CONTIG, 0, COMPRESSION_NONE, 2},
        {"CMYK", PHOTOMETRIC_SEPARATED, 8, 4},
        {"CMYK planes", PHOTOMETRIC_SEPARATED, 8, 4, PLANARCONFIG_SEPARATE},
        {"SGI log L", PHOTOMETRIC_LOGL, 32, 1, PLANARCONFIG_CONTIG, 0, COMPRESSION_SGILOG},
        {"SGI log Luv", PHOTOMETRIC_LOGLUV, 32, 3, PLANARCONFIG_CONTIG, 0, COMPRESSION_SGILOG},
        {"LZW", PHOTOMETRIC_RGB, 8, 3, PLANARCONFIG_CONTIG, 0, COMPRESSION_LZW},
        {"Deflate", PHOTOMETRIC_RGB, 8, 3, PLANARCONFIG_CONTIG, 0, COMPRESSION_ADOBE_DEFLATE},
        {"G4 fax", PHOTOMETRIC_MINISWHITE, 1, 1, PLANARCONFIG_CONTIG, 0, COMPRESSION_CCITTFAX4},
    };
    const uint32_t width = 4, height = 1024;
    for (const TIFF_KIND &kind : kinds) {
        SCOPED_TRACE(kind.Name);
        Bytes file = WriteZeroStrips(kind, width, height);
        IMAGE_BUFFER image;
        AllocationCost cost;
        ASSERT_EQ(DecodeBytes(DecodeTiffImage, file, &image), 0);
        EXPECT_LT(cost.LibraryBytesMade(), 512 << 10);
        EXPECT_EQ(image.Width, static_cast<int>(width));
        EXPECT_EQ(image.Height, static_cast<int>(height));
        EXPECT_EQ(PixelAt(&image, 0, 0), PixelAt(&image, width - 1, height - 1));
        ReleaseImageBuffer(&image);
    }
}

// ---- the table -------------------------------------------------------------------------------

TEST(DecoderTable, EachFormatIsTakenByItsOwnDecoder) {
    IMAGE_BUFFER image;
    EXPECT_EQ(DecodeWithTable(WriteBmp(TrueColorBmp(24, false)), &image), 0);
    ReleaseImageBuffer(&image);
    EXPECT_EQ(DecodeWithTable(WriteJpeg(3, false), &image), 1);
    ReleaseImageBuffer(&image);
    EXPECT_EQ(DecodeWithTable(WriteTga(TgaFixture{}), &image), 3);
    ReleaseImageBuffer(&image);
    EXPECT_EQ(DecodeWithTable(WriteTiff("wb", 2), &image), 5);
    ReleaseImageBuffer(&image);
    EXPECT_EQ(DecodeWithTable(Bytes(64, 0x42), &image), -1);
}

TEST(DecoderTable, MutatedFilesOfEveryOwnFormatFailCleanly) {
    TgaFixture rle;
    rle.type = 9;
    rle.depth = 32;
    DdsFixture dxt;
    dxt.width = 6, dxt.height = 5, dxt.pfFlags = 4, dxt.fourCC = FourCC("DXT5");
    dxt.flags |= 0x20000, dxt.caps |= 0x400008, dxt.mipCount = 3;
    Bytes dds = DdsHeader(dxt);
    dds.resize(dds.size() + 4 * 16 + 16 + 16, 0x3C);
    Bytes bgra = {'B', 'G', 'R', 'A', 8, 8, 8, 8, 3, 0, 0, 0, 2, 0, 0, 0};
    bgra.resize(bgra.size() + 24, 0x81);
    BmpFixture rle8 = PaletteBmp(8, false);
    rle8.compression = 1;
    rle8.rows = {Bytes{3, 7, 0, 4, 1, 2, 3, 4, 0, 2, 1, 1, 2, 9, 0, 0, 5, 5, 0, 1}};
    BmpFixture fields = TrueColorBmp(32, true);
    fields.compression = 3;
    fields.masks[0] = 0xFF0000, fields.masks[1] = 0xFF00, fields.masks[2] = 0xFF;
    const Bytes files[] = {WriteBmp(TrueColorBmp(24, false)), WriteBmp(PaletteBmp(4, true)), WriteBmp(rle8),
                           WriteBmp(fields),  WriteTga(rle), WriteTga(TgaFixture{}), dds, bgra,
                           WriteJpeg(3, true), WriteTiff("wb", 2)};
    uint32_t seed = 1;
    for (const Bytes &file : files) DecodeMutations(file, 1500, seed++);
}

}  // namespace
