// PNG and JPEG decoding: fixtures written with the libraries' own encoders, decoded through the
// engine and compared pixel by pixel, and files whose numbers claim more than their bytes hold.
#include "AllocationCost.h"
#include "LogCapture.h"
#include "TestImageSupport.h"

#include <gtest/gtest.h>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <png.h>
#include <jpeglib.h>
#include <tiffio.h>
#include <zlib.h>

using namespace Ruvio;
using namespace RuvioTest;

namespace {

// ---- PNG writer ------------------------------------------------------------------------------

struct PngFixture {
    int width = kPatternWidth, height = kPatternHeight;
    int bitDepth = 8;
    int colorType = PNG_COLOR_TYPE_RGB_ALPHA;
    int interlace = PNG_INTERLACE_NONE;
    std::vector<Bytes> rows;  // as stored in the file: packed bits, 16-bit samples big-endian
    std::vector<png_color> palette;
    Bytes paletteAlpha;
    bool greyKey = false;
    int greyKeyValue = 0;
};

void AppendPngBytes(png_structp png, png_bytep data, png_size_t length) {
    Bytes *out = static_cast<Bytes *>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + length);
}

void FlushNothing(png_structp) {}

// Plain data only in this frame: libpng may jump out of it.
bool WritePngRows(const PngFixture *f, Bytes *out, png_bytep *rowPointers) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_set_write_fn(png, out, AppendPngBytes, FlushNothing);
    png_set_IHDR(png, info, f->width, f->height, f->bitDepth, f->colorType, f->interlace, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    if (!f->palette.empty())
        png_set_PLTE(png, info, const_cast<png_colorp>(f->palette.data()), static_cast<int>(f->palette.size()));
    if (!f->paletteAlpha.empty())
        png_set_tRNS(png, info, const_cast<png_bytep>(f->paletteAlpha.data()), static_cast<int>(f->paletteAlpha.size()),
                     nullptr);
    if (f->greyKey) {
        png_color_16 key = {};
        key.gray = static_cast<png_uint_16>(f->greyKeyValue);
        png_set_tRNS(png, info, nullptr, 0, &key);
    }
    png_write_info(png, info);
    png_write_image(png, rowPointers);
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return true;
}

Bytes WritePng(const PngFixture &f) {
    Bytes out;
    std::vector<png_bytep> pointers;
    for (const Bytes &row : f.rows) pointers.push_back(const_cast<png_bytep>(row.data()));
    EXPECT_TRUE(WritePngRows(&f, &out, pointers.data()));
    return out;
}

// A colour fixture of the pattern; 16-bit samples carry the 8-bit value in the high byte.
PngFixture ColorPng(bool alpha, int bitDepth, int interlace) {
    PngFixture f;
    f.colorType = alpha ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB;
    f.bitDepth = bitDepth;
    f.interlace = interlace;
    for (int y = 0; y < f.height; y++) {
        Bytes row;
        for (int x = 0; x < f.width; x++) {
            RGBA c = PatternColor(x, y);
            int samples[4] = {c.r, c.g, c.b, c.a};
            for (int s = 0; s < (alpha ? 4 : 3); s++) {
                row.push_back(static_cast<uint8_t>(samples[s]));
                if (bitDepth == 16) row.push_back(static_cast<uint8_t>(0x5A ^ samples[s]));
            }
        }
        f.rows.push_back(row);
    }
    return f;
}

int PaletteIndexAt(int x, int y, int bits) { return (x * 3 + y * 5) % (1 << bits); }

// Index rows packed from the most significant bits, as PNG stores them.
PngFixture PalettePng(int bits, int paletteSize) {
    PngFixture f;
    f.colorType = PNG_COLOR_TYPE_PALETTE;
    f.bitDepth = bits;
    for (int i = 0; i < paletteSize; i++)
        f.palette.push_back(png_color{static_cast<png_byte>(i * 10), static_cast<png_byte>(200 - i), static_cast<png_byte>(i * 3)});
    for (int y = 0; y < f.height; y++) {
        Bytes row((f.width * bits + 7) / 8, 0);
        for (int x = 0; x < f.width; x++) {
            int index = PaletteIndexAt(x, y, bits) % paletteSize;
            int bit = x * bits;
            row[bit / 8] |= static_cast<uint8_t>(index << (8 - bits - bit % 8));
        }
        f.rows.push_back(row);
    }
    return f;
}

PngFixture GreyPng(int bits, int withAlpha) {
    PngFixture f;
    f.colorType = withAlpha ? PNG_COLOR_TYPE_GRAY_ALPHA : PNG_COLOR_TYPE_GRAY;
    f.bitDepth = bits;
    for (int y = 0; y < f.height; y++) {
        Bytes row(withAlpha ? f.width * 2 : (f.width * bits + 7) / 8, 0);
        for (int x = 0; x < f.width; x++) {
            int value = (x + y * 2) % (1 << bits);
            if (withAlpha) {
                row[x * 2] = static_cast<uint8_t>(value);
                row[x * 2 + 1] = static_cast<uint8_t>(255 - value);
            } else {
                int bit = x * bits;
                row[bit / 8] |= static_cast<uint8_t>(value << (8 - bits - bit % 8));
            }
        }
        f.rows.push_back(row);
    }
    return f;
}

class PngColorDecode : public ::testing::TestWithParam<std::tuple<bool, int, int>> {};

TEST_P(PngColorDecode, MatchesThePatternPixelByPixel) {
    auto [alpha, bitDepth, interlace] = GetParam();
    IMAGE_BUFFER image;
    ASSERT_EQ(DecodeBytes(DecodePngImage, WritePng(ColorPng(alpha, bitDepth, interlace)), &image), 0);
    EXPECT_EQ(image.Width, kPatternWidth);
    EXPECT_EQ(image.Height, kPatternHeight);
    EXPECT_EQ(image.Format.BytesPerPixel, alpha ? 4 : 3);
    EXPECT_EQ(image.Format.AlphaMask, alpha ? 0xFF000000u : 0u);
    EXPECT_EQ(image.Pitch, kPatternWidth * (alpha ? 4 : 3));
    for (int y = 0; y < kPatternHeight; y++)
        for (int x = 0; x < kPatternWidth; x++) {
            RGBA want = PatternColor(x, y);
            if (!alpha) want.a = -1;
            ASSERT_EQ(PixelAt(&image, x, y), want) << x << "," << y;
        }
    ReleaseImageBuffer(&image);
}

INSTANTIATE_TEST_SUITE_P(Variants, PngColorDecode,
                         ::testing::Values(std::make_tuple(true, 8, PNG_INTERLACE_NONE),
                                           std::make_tuple(false, 8, PNG_INTERLACE_NONE),
                                           std::make_tuple(true, 16, PNG_INTERLACE_NONE),
                                           std::make_tuple(true, 8, PNG_INTERLACE_ADAM7),
                                           std::make_tuple(false, 16, PNG_INTERLACE_ADAM7)));

TEST(PngDecode, PaletteWithTransparencyGivesAlphaToTheFirstEntriesOnly) {
    PngFixture f = PalettePng(8, 20);
    f.paletteAlpha = {0, 100, 200};
    IMAGE_BUFFER image;
    ASSERT_EQ(DecodeBytes(DecodePngImage, WritePng(f), &image), 0);
    EXPECT_EQ(image.Format.BytesPerPixel, 1);
    EXPECT_EQ(image.Format.AlphaMask, 0xFF000000u);
    EXPECT_EQ(image.Format.AlphaWidth, 8);
    EXPECT_EQ(image.Format.Palette[0].Alpha, 0);
    EXPECT_EQ(image.Format.Palette[1].Alpha, 100);
    EXPECT_EQ(image.Format.Palette[2].Alpha, 200);
    EXPECT_EQ(image.Format.Palette[3].Alpha, 255);
    EXPECT_EQ(image.Format.Palette[255].Alpha, 255);
    for (int y = 0; y < kPatternHeight; y++)
        for (int x = 0; x < kPatternWidth; x++) {
            int index = PaletteIndexAt(x, y, 8) % 20;
            ASSERT_EQ(static_cast<uint8_t *>(image.Pixels)[y * image.Pitch + x], index);
            RGBA want = {index * 10, 200 - index, index * 3, index < 3 ? (int)f.paletteAlpha[index] : 255};
            ASSERT_EQ(PixelAt(&image, x, y), want);
        }
    // The game's textures: palette with transparency into 32-bit ARGB keeps each entry's alpha.
    IMAGE_BUFFER argb;
    ASSERT_EQ(CreateArgb8ImageBuffer(image.Width, image.Height, &argb), 0);
    ASSERT_EQ(CopyImageBuffer(0, 0, &image, &argb), 0);
    for (int y = 0; y < kPatternHeight; y++)
        for (int x = 0; x < kPatternWidth; x++) ASSERT_EQ(PixelAt(&argb, x, y), PixelAt(&image, x, y));
    ReleaseImageBuffer(&argb);
    ReleaseImageBuffer(&image);
}

TEST(PngDecode, PackedPaletteBecomesOneBytePerPixelWithoutAlpha) {
    for (int bits : {1, 2, 4}) {
        IMAGE_BUFFER image;
        ASSERT_EQ(DecodeBytes(DecodePngImage, WritePng(PalettePng(bits, 1 << bits)), &image), 0) << bits;
        EXPECT_EQ(image.Format.AlphaWidth, 0);
        EXPECT_EQ(image.Format.Palette[1].Alpha, 0);
        for (int y = 0; y < kPatternHeight; y++)
            for (int x = 0; x < kPatternWidth; x++)
                ASSERT_EQ(static_cast<uint8_t *>(image.Pixels)[y * image.Pitch + x], PaletteIndexAt(x, y, bits));
        ReleaseImageBuffer(&image);
    }
}

TEST(PngDecode, GreyVariants) {
    // 2-bit grey without a key: an 8-bit grey ramp format, values scaled to 8 bits.
    IMAGE_BUFFER grey;
    ASSERT_EQ(DecodeBytes(DecodePngImage, WritePng(GreyPng(2, 0)), &grey), 0);
    EXPECT_EQ(grey.Format.BytesPerPixel, 1);
    EXPECT_EQ(grey.Format.Palette[200].Red, 200);
    EXPECT_EQ(static_cast<uint8_t *>(grey.Pixels)[grey.Pitch * 1 + 2], ((2 + 2) % 4) * 85);
    ReleaseImageBuffer(&grey);

    // With a tRNS key: grey and alpha in 16 bits, the key transparent.
    PngFixture keyed = GreyPng(2, 0);
    keyed.greyKey = true;
    keyed.greyKeyValue = 1;
    IMAGE_BUFFER pair;
    ASSERT_EQ(DecodeBytes(DecodePngImage, WritePng(keyed), &pair), 0);
    EXPECT_EQ(pair.Format.BytesPerPixel, 2);
    EXPECT_EQ(pair.Format.AlphaMask, 0xFF00u);
    EXPECT_EQ(pair.Format.RedMask, 0x00FFu);
    EXPECT_EQ(PixelAt(&pair, 1, 0), (RGBA{85, 85, 85, 0}));
    EXPECT_EQ(PixelAt(&pair, 2, 0), (RGBA{170, 170, 170, 255}));
    ReleaseImageBuffer(&pair);

    // Grey and alpha: 32-bit ARGB.
    IMAGE_BUFFER argb;
    ASSERT_EQ(DecodeBytes(DecodePngImage, WritePng(GreyPng(8, 1)), &argb), 0);
    EXPECT_EQ(argb.Pitch, kPatternWidth * 4);
    EXPECT_EQ(PixelAt(&argb, 3, 1), (RGBA{5, 5, 5, 250}));
    ReleaseImageBuffer(&argb);
}

TEST(PngDecode, HeaderOnlyGivesSizeAndFormatWithoutPixels) {
    IMAGE_BUFFER image;
    ASSERT_EQ(DecodeBytes(DecodePngImage, WritePng(ColorPng(true, 8, 0)), &image, 1), 0);
    EXPECT_EQ(image.Width, kPatternWidth);
    EXPECT_EQ(image.Format.BytesPerPixel, 4);
    EXPECT_EQ(image.Pixels, nullptr);
}

TEST(PngDecode, BrokenFilesAreRefusedWithoutLeaks) {
    Bytes good = WritePng(ColorPng(true, 8, 0));
    int before = GetAllocCount();
    for (size_t cut : {size_t(8), size_t(20), size_t(40), good.size() - 13, good.size() - 1}) {
        Bytes truncated(good.begin(), good.begin() + cut);
        IMAGE_BUFFER image;
        EXPECT_EQ(DecodeBytes(DecodePngImage, truncated, &image), -1) << cut;
        EXPECT_EQ(image.Pixels, nullptr);
    }
    Bytes notPng = good;
    notPng[1] = 'Q';
    IMAGE_BUFFER image;
    EXPECT_EQ(DecodeBytes(DecodePngImage, notPng, &image), -1);
    EXPECT_EQ(GetAllocCount(), before);
}

// ---- PNG chunk lengths -----------------------------------------------------------------------

void PutBE32(Bytes &b, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) b.push_back(static_cast<uint8_t>(v >> shift));
}

uint32_t BE32At(const Bytes &b, size_t at) {
    return uint32_t(b[at]) << 24 | uint32_t(b[at + 1]) << 16 | uint32_t(b[at + 2]) << 8 | b[at + 3];
}

// A chunk as a file holds it: length, type, data and the checksum of type and data.
Bytes PngChunk(const char *type, const Bytes &data) {
    Bytes chunk;
    PutBE32(chunk, static_cast<uint32_t>(data.size()));
    chunk.insert(chunk.end(), type, type + 4);
    chunk.insert(chunk.end(), data.begin(), data.end());
    PutBE32(chunk, static_cast<uint32_t>(crc32(0, chunk.data() + 4, static_cast<uInt>(data.size() + 4))));
    return chunk;
}

// Where the first chunk of a type starts.
size_t FindPngChunk(const Bytes &png, const char *type) {
    for (size_t at = 8; at + 8 <= png.size(); at += 12 + BE32At(png, at))
        if (std::memcmp(&png[at + 4], type, 4) == 0) return at;
    ADD_FAILURE() << "no " << type << " chunk";
    return png.size();
}

Bytes InsertPngChunk(const Bytes &png, const char *before, const Bytes &chunk) {
    Bytes out = png;
    out.insert(out.begin() + static_cast<long>(FindPngChunk(png, before)), chunk.begin(), chunk.end());
    return out;
}

// The chunk before `before` says it holds `length` bytes (the rest of the file, with `extra`
// more, where `length` is 0).
Bytes WithClaimedLength(const Bytes &png, const char *type, uint32_t length, int extra = 0) {
    Bytes out = png;
    size_t at = FindPngChunk(png, type);
    if (length == 0) length = static_cast<uint32_t>(static_cast<int64_t>(png.size()) - at - 12 + extra);
    for (int i = 0; i < 4; i++) out[at + i] = static_cast<uint8_t>(length >> (24 - 8 * i));
    return out;
}

struct DECODE_COST {
    int Result;
    unsigned EngineBytes;   // the most the engine allocator held, or was asked for, beyond before
    int64_t LibraryBytes;   // the same for the C runtime's heap
    std::wstring Log;
};

DECODE_COST DecodeCounted(const Bytes &bytes, IMAGE_BUFFER *image, int headerOnly = 0,
                          IMAGE_LOADER_FN decoder = DecodePngImage) {
    AllocationCost watch;
    LogCapture log;
    DECODE_COST cost;
    cost.Result = DecodeBytes(decoder, bytes, image, headerOnly);
    cost.EngineBytes = watch.EngineBytes();
    cost.LibraryBytes = watch.LibraryBytes();
    cost.Log = log.Text();
    return cost;
}

const wchar_t kChunkTooLong[] = L"PNG: a chunk is longer than the rest of the file";

// A chunk whose length claims more than the rest of the file is refused at its head, before
// the library allocates anything for it: the text and other ancillary chunks the library would
// read whole, an unknown one, one after the image data, and the image data itself.
TEST(PngDecode, ChunksLongerThanTheRestOfTheFileAreRefusedAtTheirHead) {
    const Bytes plain = WritePng(ColorPng(true, 8, 0));
    const Bytes small = {'a', 'b', 0, 'c', 'd'};
    struct PLACE {
        const char *Type, *Before;
    } places[] = {{"tEXt", "IDAT"}, {"zTXt", "IDAT"}, {"iTXt", "IDAT"}, {"sPLT", "IDAT"}, {"pCAL", "IDAT"},
                  {"sCAL", "IDAT"}, {"iCCP", "IDAT"}, {"prVt", "IDAT"}, {"tEXt", "IEND"}, {"IDAT", nullptr}};
    const uint32_t claims[] = {256u << 20, 1u << 30, 0x7FFFFFFF, 0xFFFFFFFF, 0 /* one byte past the end */};
    int before = GetAllocCount();
    for (const PLACE &place : places) {
        Bytes file = place.Before ? InsertPngChunk(plain, place.Before, PngChunk(place.Type, small)) : plain;
        for (uint32_t claim : claims) {
            SCOPED_TRACE(std::string(place.Type) + " claims " + std::to_string(claim));
            Bytes hostile = WithClaimedLength(file, place.Type, claim, 1);
            for (int headerOnly : {0, 1}) {
                if (headerOnly && place.Before && std::strcmp(place.Before, "IEND") == 0) continue;
                IMAGE_BUFFER image;
                DECODE_COST cost = DecodeCounted(hostile, &image, headerOnly);
                EXPECT_EQ(cost.Result, -1);
                EXPECT_EQ(image.Pixels, nullptr);
                EXPECT_NE(cost.Log.find(kChunkTooLong), std::wstring::npos);
                EXPECT_LT(cost.EngineBytes, 64u << 10);
                EXPECT_LT(cost.LibraryBytes, 64 << 10);
            }
        }
        // A chunk that ends exactly at the end of the file is not too long (the file then lacks
        // what follows it, and fails for that).
        IMAGE_BUFFER image;
        DECODE_COST exact = DecodeCounted(WithClaimedLength(file, place.Type, 0), &image);
        EXPECT_EQ(exact.Result, -1) << place.Type;
        EXPECT_EQ(exact.Log.find(kChunkTooLong), std::wstring::npos) << place.Type;
    }
    EXPECT_EQ(GetAllocCount(), before);
}

// Chunks of their real size decode as before, with the same pixels, and the ancillary chunks the
// decoder does not use cost nothing beyond reading past them: a large text chunk, damaged or
// unknown ones, chunks after the image data, and a checksum that does not match in one of them.
TEST(PngDecode, AncillaryChunksOfRealSizeChangeNothing) {
    PngFixture palette = PalettePng(8, 20);
    palette.paletteAlpha = {0, 100, 200};
    const Bytes text(2u << 20, 'x');
    const Bytes garbage = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    for (const Bytes &plain : {WritePng(ColorPng(true, 8, 0)), WritePng(ColorPng(false, 16, PNG_INTERLACE_ADAM7)),
                               WritePng(palette)}) {
        IMAGE_BUFFER reference;
        DECODE_COST plainCost = DecodeCounted(plain, &reference);
        ASSERT_EQ(plainCost.Result, 0);
        Bytes spoiled = PngChunk("tEXt", garbage);
        spoiled.back() ^= 0xFF;
        const Bytes variants[] = {
            InsertPngChunk(plain, "IDAT", PngChunk("tEXt", text)),
            InsertPngChunk(plain, "IDAT", PngChunk("zTXt", garbage)),
            InsertPngChunk(plain, "IDAT", PngChunk("iTXt", garbage)),
            InsertPngChunk(plain, "IDAT", PngChunk("sPLT", garbage)),
            InsertPngChunk(plain, "IDAT", PngChunk("iCCP", garbage)),
            InsertPngChunk(plain, "IDAT", PngChunk("gAMA", {0, 0, 0xB1, 0x8F})),
            InsertPngChunk(plain, "IDAT", PngChunk("prVt", text)),
            InsertPngChunk(plain, "IDAT", spoiled),
            InsertPngChunk(plain, "IEND", PngChunk("tEXt", text)),
        };
        for (size_t i = 0; i < sizeof(variants) / sizeof(variants[0]); i++) {
            SCOPED_TRACE("variant " + std::to_string(i));
            IMAGE_BUFFER image;
            DECODE_COST cost = DecodeCounted(variants[i], &image);
            ASSERT_EQ(cost.Result, 0);
            EXPECT_EQ(image.Width, reference.Width);
            EXPECT_EQ(image.Height, reference.Height);
            EXPECT_EQ(image.Pitch, reference.Pitch);
            EXPECT_EQ(std::memcmp(&image.Format, &reference.Format, sizeof(image.Format)), 0);
            int size = GetImageBufferDataSize(&reference);
            EXPECT_EQ(std::memcmp(image.Pixels, reference.Pixels, static_cast<size_t>(size)), 0);
            EXPECT_LT(cost.EngineBytes, plainCost.EngineBytes + (16u << 10));
            EXPECT_LT(cost.LibraryBytes, 64 << 10);
            ReleaseImageBuffer(&image);
        }
        ReleaseImageBuffer(&reference);
    }
}

// The picture of `png` said to be `width` x `height`, its header's checksum made again.
Bytes WithPngSize(const Bytes &png, uint32_t width, uint32_t height) {
    Bytes out = png;
    for (int i = 0; i < 4; i++) {
        out[16 + i] = static_cast<uint8_t>(width >> (24 - 8 * i));
        out[20 + i] = static_cast<uint8_t>(height >> (24 - 8 * i));
    }
    uint32_t crc = static_cast<uint32_t>(crc32(0, out.data() + 12, 17));
    for (int i = 0; i < 4; i++) out[29 + i] = static_cast<uint8_t>(crc >> (24 - 8 * i));
    return out;
}

// A picture of the given header whose image data is `data`, in chunks of `chunkBytes`.
Bytes PngOfImageData(uint32_t width, uint32_t height, int bitDepth, int colorType, const Bytes &data,
                     size_t chunkBytes = 8192) {
    Bytes header;
    PutBE32(header, width);
    PutBE32(header, height);
    header.insert(header.end(), {static_cast<uint8_t>(bitDepth), static_cast<uint8_t>(colorType), 0, 0, 0});
    Bytes out = {137, 80, 78, 71, 13, 10, 26, 10};
    Bytes chunk = PngChunk("IHDR", header);
    out.insert(out.end(), chunk.begin(), chunk.end());
    for (size_t at = 0; at < data.size(); at += chunkBytes) {
        chunk = PngChunk("IDAT", Bytes(data.begin() + static_cast<long>(at),
                                       data.begin() + static_cast<long>(std::min(data.size(), at + chunkBytes))));
        out.insert(out.end(), chunk.begin(), chunk.end());
    }
    chunk = PngChunk("IEND", {});
    out.insert(out.end(), chunk.begin(), chunk.end());
    return out;
}

// `rows` rows of `rowBytes` bytes of `value`, each after the filter byte `filter`, deflated.
Bytes DeflatedRows(int rows, size_t rowBytes, uint8_t filter, uint8_t value) {
    Bytes raw;
    raw.reserve(static_cast<size_t>(rows) * (rowBytes + 1));
    for (int y = 0; y < rows; y++) {
        raw.push_back(filter);
        raw.insert(raw.end(), rowBytes, value);
    }
    uLongf size = compressBound(static_cast<uLong>(raw.size()));
    Bytes out(size);
    EXPECT_EQ(compress2(out.data(), &size, raw.data(), static_cast<uLong>(raw.size()), 9), Z_OK);
    out.resize(size);
    return out;
}

Bytes Cut(const Bytes &bytes, size_t size) { return Bytes(bytes.begin(), bytes.begin() + static_cast<long>(size)); }

struct PNG_COST_CASE {
    const char *Name;
    Bytes File;
    int Width, Height;     // of the picture it decodes to; 0 where it is refused
    const wchar_t *Log;    // what a refusal logs
    unsigned EngineBytes;  // the most the decode may cost the engine allocator (the library's blocks with it)
};

// Only the image data backs the pixels: the first run of image data chunks, of which a chunk that
// runs past the end of the file backs nothing. A picture whose data cannot make it is refused before
// its pixels are allocated, whatever else the file holds to make up the bytes: a 4096 x 4096 picture
// (64 MB) with a small picture's data. Where the pixels would take more than 32 MB, the data is
// inflated ahead of the library, without keeping what it makes, and must make every row as the
// library reads them: an 8192 x 4200 grey picture (34 MB) is refused before its block is taken when
// its data is no Deflate stream, ends early, stops at a cut between chunks, has a row of no known
// filter, or a damaged checksum in a chunk its rows need whole. Grey and alpha pictures cost only
// their ARGB block.
TEST(PngDecode, OnlyTheImageDataBacksThePixels) {
    const Bytes plain = WritePng(ColorPng(true, 8, 0));
    const Bytes large = WithPngSize(plain, 4096, 4096);
    const Bytes padding(80u << 10, 0);
    Bytes zerosAfterEnd = large;
    zerosAfterEnd.insert(zerosAfterEnd.end(), padding.begin(), padding.end());
    Bytes secondDataPastEnd = Cut(large, FindPngChunk(large, "IEND"));
    Bytes pastEnd = PngChunk("IDAT", padding);
    pastEnd.resize(8);
    for (int i = 0; i < 4; i++) pastEnd[i] = i == 0 ? 0x7F : 0xFF;
    secondDataPastEnd.insert(secondDataPastEnd.end(), pastEnd.begin(), pastEnd.end());
    const Bytes dataAfterText =
        InsertPngChunk(InsertPngChunk(large, "IEND", PngChunk("tEXt", {'a', 0, 'b'})), "IEND", PngChunk("IDAT", padding));

    const int kWide = 8192, kTall = 4200;  // 1-bit grey, 8-bit in the picture: 34 MB
    const size_t kRowBytes = kWide / 8;
    const size_t kChunk = 256;
    const Bytes flat = DeflatedRows(kTall, kRowBytes, 0, 0xA5);
    const Bytes flatPicture = PngOfImageData(kWide, kTall, 1, PNG_COLOR_TYPE_GRAY, flat, kChunk);
    const size_t chunks = (flat.size() + kChunk - 1) / kChunk;
    auto chunkAt = [&](size_t i) { return 33 + i * (kChunk + 12); };
    Bytes junk(64u << 10);
    for (size_t i = 0; i < junk.size(); i++) junk[i] = static_cast<uint8_t>(i * 2654435761u >> 13);
    junk[0] = 0x78, junk[1] = 0x9C;
    Bytes shortStream = DeflatedRows(4, kRowBytes, 0, 0xA5);
    shortStream.insert(shortStream.end(), padding.begin(), padding.end());
    Bytes damaged = flatPicture;
    damaged[chunkAt(chunks / 2) + 8 + kChunk] ^= 0xFF;
    const unsigned kLargePicture = kWide * kTall;

    PngFixture greyAlpha = GreyPng(8, 1);
    greyAlpha.width = greyAlpha.height = 2048;
    greyAlpha.rows.assign(2048, Bytes(2048 * 2, 0x40));
    PngFixture flatColor;
    flatColor.width = flatColor.height = 2048;
    flatColor.rows.assign(2048, Bytes(2048 * 4, 0x40));

    const wchar_t kTooSmall[] = L"PNG: the file is too small for the size it declares";
    const wchar_t kNoRows[] = L"PNG: the image data does not make the rows the header declares";
    const unsigned kRefused = 64u << 10;
    const PNG_COST_CASE cases[] = {
        {"a text chunk before the image data", InsertPngChunk(large, "IDAT", PngChunk("tEXt", padding)), 0, 0,
         kTooSmall, kRefused},
        {"an unknown chunk after the image data", InsertPngChunk(large, "IEND", PngChunk("prVt", padding)), 0, 0,
         kTooSmall, kRefused},
        {"zeros after the end chunk", zerosAfterEnd, 0, 0, kTooSmall, kRefused},
        {"a second image data chunk that runs 2 GB past the end", secondDataPastEnd, 0, 0, kTooSmall, kRefused},
        {"image data chunks after a text chunk", dataAfterText, 0, 0, kTooSmall, kRefused},
        {"flat RGBA", WritePng(flatColor), 2048, 2048, nullptr, (16u << 20) + (128u << 10)},
        {"flat grey and alpha: its ARGB block only", WritePng(greyAlpha), 2048, 2048, nullptr,
         (16u << 20) + (128u << 10)},
        {"large flat grey", flatPicture, kWide, kTall, nullptr, kLargePicture + (128u << 10)},
        {"large, its image data no Deflate stream", PngOfImageData(kWide, kTall, 1, PNG_COLOR_TYPE_GRAY, junk), 0, 0,
         kNoRows, kRefused},
        {"large, its Deflate stream ends after 4 rows, zeros after it",
         PngOfImageData(kWide, kTall, 1, PNG_COLOR_TYPE_GRAY, shortStream), 0, 0, kNoRows, kRefused},
        {"large, cut after half its image data chunks", Cut(flatPicture, chunkAt(chunks / 2)), 0, 0, kNoRows, kRefused},
        {"large, a row of no known filter",
         PngOfImageData(kWide, kTall, 1, PNG_COLOR_TYPE_GRAY, DeflatedRows(kTall, kRowBytes, 5, 0xA5), kChunk), 0, 0,
         kNoRows, kRefused},
        {"large, a damaged checksum in a chunk its rows need whole", damaged, 0, 0, kNoRows, kRefused},
    };
    int before = GetAllocCount();
    for (const PNG_COST_CASE &c : cases) {
        SCOPED_TRACE(c.Name);
        IMAGE_BUFFER image;
        DECODE_COST cost = DecodeCounted(c.File, &image);
        EXPECT_LE(cost.EngineBytes, c.EngineBytes);
        EXPECT_LT(cost.LibraryBytes, 64 << 10);
        if (c.Log) {
            EXPECT_EQ(cost.Result, -1);
            EXPECT_EQ(image.Pixels, nullptr);
            EXPECT_NE(cost.Log.find(c.Log), std::wstring::npos);
            continue;
        }
        ASSERT_EQ(cost.Result, 0);
        EXPECT_EQ(image.Width, c.Width);
        EXPECT_EQ(image.Height, c.Height);
        ReleaseImageBuffer(&image);
    }
    EXPECT_EQ(GetAllocCount(), before);
}

TEST(PngDecode, MutatedFilesFailCleanly) {
    PngFixture palette = PalettePng(8, 20);
    palette.paletteAlpha = {0, 100, 200};
    DecodeMutations(WritePng(ColorPng(true, 8, PNG_INTERLACE_ADAM7)), 2000, 11);
    DecodeMutations(WritePng(palette), 2000, 12);
}

// ---- JPEG sizes against the coded bytes --------------------------------------------------------

// A flat mid-grey picture of the given size, as the library's encoder writes it: grey, or colour
// with its chroma halved both ways; progressive by the library's own script or by `script`. A noisy
// picture holds as many coded bytes as a photograph.
Bytes WriteFlatJpeg(int width, int height, int components, bool arithmetic, bool progressive,
                    const std::vector<jpeg_scan_info> &script = {}, bool noisy = false) {
    jpeg_compress_struct c;
    jpeg_error_mgr error;
    c.err = jpeg_std_error(&error);
    jpeg_create_compress(&c);
    unsigned char *data = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&c, &data, &size);
    c.image_width = static_cast<JDIMENSION>(width);
    c.image_height = static_cast<JDIMENSION>(height);
    c.input_components = components;
    c.in_color_space = components == 1 ? JCS_GRAYSCALE : JCS_RGB;
    jpeg_set_defaults(&c);
    c.arith_code = arithmetic;
    c.optimize_coding = !arithmetic;
    if (progressive) jpeg_simple_progression(&c);
    if (!script.empty()) {
        c.scan_info = script.data();
        c.num_scans = static_cast<int>(script.size());
    }
    jpeg_start_compress(&c, TRUE);
    Bytes row(static_cast<size_t>(width) * components, 128);
    JSAMPROW rows[1] = {row.data()};
    while (c.next_scanline < c.image_height) {
        if (noisy)
            for (size_t x = 0; x < row.size(); x++) row[x] = static_cast<uint8_t>((x * 7919 + c.next_scanline * 104729) >> 3);
        jpeg_write_scanlines(&c, rows, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    Bytes out(data, data + size);
    free(data);
    return out;
}

bool IsJpegFrameMarker(int code) {
    return code >= 0xC0 && code <= 0xCF && code != 0xC4 && code != 0xC8 && code != 0xCC;
}

// Whether a marker starts at `at` that ends a scan's coded data (not a stuffed zero or a restart).
bool EndsJpegScan(const Bytes &jpeg, size_t at) {
    return jpeg[at] == 0xFF && jpeg[at + 1] != 0 && (jpeg[at + 1] & 0xF8) != 0xD0;
}

// Where each marker segment of a file starts, with a scan's coded data counted in its segment;
// the end-of-image marker is the last.
std::vector<size_t> JpegSegmentStarts(const Bytes &jpeg) {
    std::vector<size_t> starts;
    size_t at = 2;
    while (at + 4 <= jpeg.size() && jpeg[at + 1] != 0xD9) {
        starts.push_back(at);
        int code = jpeg[at + 1];
        at += 2 + (jpeg[at + 2] << 8 | jpeg[at + 3]);
        if (code == 0xDA)
            while (at + 1 < jpeg.size() && !EndsJpegScan(jpeg, at)) at++;
    }
    starts.push_back(at);
    return starts;
}

// The file with its frame header saying another size, its scans unchanged.
Bytes WithJpegFrameSize(const Bytes &jpeg, int width, int height) {
    Bytes out = jpeg;
    for (size_t at : JpegSegmentStarts(jpeg))
        if (IsJpegFrameMarker(jpeg[at + 1])) {
            out[at + 5] = static_cast<uint8_t>(height >> 8), out[at + 6] = static_cast<uint8_t>(height);
            out[at + 7] = static_cast<uint8_t>(width >> 8), out[at + 8] = static_cast<uint8_t>(width);
        }
    return out;
}

// The file with `copies` more copies of one of its scans, each walking its blocks again: its last
// scan of AC coefficients, or its first scan.
Bytes WithRepeatedScan(const Bytes &jpeg, int copies, bool lastAcScan = true) {
    std::vector<size_t> starts = JpegSegmentStarts(jpeg);
    size_t from = 0, to = 0;
    for (size_t i = 0; i + 1 < starts.size(); i++) {
        size_t at = starts[i];
        if (jpeg[at + 1] != 0xDA || (lastAcScan && jpeg[at + 5 + 2 * jpeg[at + 4]] == 0)) continue;
        from = at, to = starts[i + 1];
        if (!lastAcScan) break;
    }
    EXPECT_NE(from, to) << "no such scan";
    auto scan = jpeg.begin() + static_cast<long>(from), next = jpeg.begin() + static_cast<long>(to);
    Bytes out(jpeg.begin(), next);
    for (int i = 0; i < copies; i++) out.insert(out.end(), scan, next);
    out.insert(out.end(), next, jpeg.end());
    return out;
}

Bytes WithRepeatedAcScan(const Bytes &jpeg, int copies) { return WithRepeatedScan(jpeg, copies); }

// The file with its frame header listing `count` components of full resolution, its scans unchanged.
Bytes WithJpegComponentCount(const Bytes &jpeg, int count) {
    for (size_t at : JpegSegmentStarts(jpeg)) {
        if (!IsJpegFrameMarker(jpeg[at + 1])) continue;
        size_t end = at + 2 + (jpeg[at + 2] << 8 | jpeg[at + 3]);
        Bytes frame(jpeg.begin() + static_cast<long>(at), jpeg.begin() + static_cast<long>(at) + 9);
        frame[2] = static_cast<uint8_t>((8 + 3 * count) >> 8), frame[3] = static_cast<uint8_t>(8 + 3 * count);
        frame.push_back(static_cast<uint8_t>(count));
        for (int i = 1; i <= count; i++) frame.insert(frame.end(), {static_cast<uint8_t>(i), 0x11, 0});
        Bytes out(jpeg.begin(), jpeg.begin() + static_cast<long>(at));
        out.insert(out.end(), frame.begin(), frame.end());
        out.insert(out.end(), jpeg.begin() + static_cast<long>(end), jpeg.end());
        return out;
    }
    ADD_FAILURE() << "no frame header";
    return jpeg;
}

// A progressive script for one grey component: its DC, its AC coefficients without their `bits`
// low bits, and a refinement scan for each of those bits.
std::vector<jpeg_scan_info> GreyRefinementScript(int bits) {
    std::vector<jpeg_scan_info> script = {{1, {0}, 0, 0, 0, 0}, {1, {0}, 1, 63, 0, bits}};
    for (int bit = bits; bit > 0; bit--) script.push_back({1, {0}, 1, 63, bit, bit - 1});
    return script;
}

// The file with a comment segment of `bytes` zeros before its frame header.
Bytes WithComment(const Bytes &jpeg, int bytes) {
    Bytes comment = {0xFF, 0xFE, static_cast<uint8_t>((bytes + 2) >> 8), static_cast<uint8_t>(bytes + 2)};
    comment.resize(comment.size() + static_cast<size_t>(bytes), 0);
    Bytes out = jpeg;
    out.insert(out.begin() + 2, comment.begin(), comment.end());
    return out;
}

Bytes WithZerosAfterEnd(const Bytes &jpeg, int bytes) {
    Bytes out = jpeg;
    out.resize(out.size() + static_cast<size_t>(bytes), 0);
    return out;
}

const wchar_t kJpegTooSmall[] = L"JPEG: the file is too small for the size it declares";
const wchar_t kJpegTooManyWalks[] = L"JPEG: the file's scans walk the image more often than its data can back";
const wchar_t kJpegWalksPastEncoders[] = L"JPEG: the file's scans walk the image more often than an encoder's do";

struct JPEG_COST_CASE {
    const char *Name;
    Bytes File;
    int Width, Height;        // of the picture it decodes to; 0 where it is refused
    const wchar_t *Log;       // what a refusal logs
    unsigned EngineBytes;     // the most the decode may cost the engine allocator
    int64_t LibraryBytes;     // and the C runtime's heap, where the library allocates
};

// Arithmetic coding codes a flat picture of any size in two or three bytes a scan, so such files
// are held to a fixed allowance beyond what their bytes back; Huffman files to a bit a block. Real
// pictures within that decode with the output and the library's coefficients as their cost; a
// frame declared larger than its coded bytes back, and scans that walk the frame more often than
// they back, are refused before the library allocates for them: the bytes after the end marker,
// and those of a comment segment, count for nothing. However many bytes back them, the scans may
// walk the frame only as often as an encoder's: a progressive frame's blocks 8 times, with at most
// 4 x 63 coefficients a block looked at by refinement scans (the library's script walks a grey
// block 6 times, 2 of them refinements of 63), a sequential frame's twice; and only frames of 1, 3
// or 4 components are handed to the library.
TEST(JpegDecode, EachFileCostsWhatItsCodedBytesBack) {
    const unsigned kRefusedCost = 64u << 10;
    const Bytes arithmeticGrey = WriteFlatJpeg(64, 64, 1, true, false);
    const Bytes arithmeticGreyProgressive = WriteFlatJpeg(64, 64, 1, true, true);
    const Bytes huffmanGrey = WriteFlatJpeg(64, 64, 1, false, false);
    const Bytes huffmanProgressive = WriteFlatJpeg(1024, 1024, 1, false, true);
    const Bytes noisyProgressive = WriteFlatJpeg(256, 256, 1, false, true, {}, true);
    const Bytes smallProgressive = WriteFlatJpeg(128, 64, 1, false, true);
    const Bytes huffmanGreyProgressive = WriteFlatJpeg(512, 512, 1, false, true);
    const std::vector<jpeg_scan_info> scanPerComponent = {{1, {0}, 0, 63, 0, 0}, {1, {1}, 0, 63, 0, 0},
                                                          {1, {2}, 0, 63, 0, 0}};
    const JPEG_COST_CASE cases[] = {
        {"flat arithmetic colour, progressive", WriteFlatJpeg(1024, 1024, 3, true, true), 1024, 1024, nullptr,
         (3u << 20) + (64u << 10), (3 << 20) + (1 << 20)},
        {"flat arithmetic grey", WriteFlatJpeg(2048, 2048, 1, true, false), 2048, 2048, nullptr,
         (4u << 20) + (64u << 10), 256 << 10},
        {"flat Huffman grey, progressive", huffmanProgressive, 1024, 1024, nullptr, (1u << 20) + (64u << 10),
         (2 << 20) + (1 << 20)},
        {"arithmetic grey declared 16384 x 4096", WithJpegFrameSize(arithmeticGrey, 16384, 4096), 0, 0, kJpegTooSmall,
         kRefusedCost, kRefusedCost},
        {"arithmetic grey declared just past the allowance", WithJpegFrameSize(arithmeticGrey, 4096, 4112), 0, 0,
         kJpegTooSmall, kRefusedCost, kRefusedCost},
        {"arithmetic grey within the allowance, an AC scan sixty times more",
         WithRepeatedAcScan(WithJpegFrameSize(arithmeticGreyProgressive, 4096, 4096), 60), 0, 0, kJpegTooManyWalks,
         kRefusedCost, kRefusedCost},
        {"Huffman progressive, an AC scan sixty times more", WithRepeatedAcScan(huffmanProgressive, 60), 0, 0,
         kJpegTooManyWalks, kRefusedCost, kRefusedCost},
        {"Huffman grey declared 2048 x 2048 with zeros after its end",
         WithZerosAfterEnd(WithJpegFrameSize(huffmanGrey, 2048, 2048), 16 << 10), 0, 0, kJpegTooSmall, kRefusedCost,
         kRefusedCost},
        {"Huffman grey declared 2048 x 2048 with zeros in a comment",
         WithComment(WithJpegFrameSize(huffmanGrey, 2048, 2048), 16 << 10), 0, 0, kJpegTooSmall, kRefusedCost,
         kRefusedCost},
        {"progressive grey of 128 blocks, its refinement scan repeated to 500 scans",
         WithRepeatedAcScan(smallProgressive, 494), 0, 0, kJpegWalksPastEncoders, kRefusedCost, kRefusedCost},
        {"progressive grey, its refinement scan twice more: 8 walks, 4 x 63 looks",
         WithRepeatedAcScan(huffmanGreyProgressive, 2), 512, 512, nullptr, (256u << 10) + (64u << 10),
         (512 << 10) + (256 << 10)},
        {"progressive grey, its refinement scan three times more: 9 walks",
         WithRepeatedAcScan(huffmanGreyProgressive, 3), 0, 0, kJpegWalksPastEncoders, kRefusedCost, kRefusedCost},
        {"progressive grey of five refinement scans: 7 walks, 5 x 63 looks",
         WriteFlatJpeg(512, 512, 1, false, true, GreyRefinementScript(5)), 0, 0, kJpegWalksPastEncoders,
         kRefusedCost, kRefusedCost},
        {"sequential colour of a scan per component", WriteFlatJpeg(512, 512, 3, false, false, scanPerComponent), 512,
         512, nullptr, (768u << 10) + (64u << 10), (1 << 20) + (256 << 10)},
        {"sequential colour, its first scan four times more",
         WithRepeatedScan(WriteFlatJpeg(512, 512, 3, false, false, scanPerComponent), 4, false), 0, 0,
         kJpegWalksPastEncoders, kRefusedCost, kRefusedCost},
        {"noisy progressive grey said to have 2 components", WithJpegComponentCount(noisyProgressive, 2), 0, 0,
         L"JPEG: the number of components is not supported", kRefusedCost, kRefusedCost},
        {"noisy progressive grey said to have 10 components", WithJpegComponentCount(noisyProgressive, 10), 0, 0,
         L"JPEG: the number of components is not supported", kRefusedCost, kRefusedCost},
    };
    int before = GetAllocCount();
    for (const JPEG_COST_CASE &c : cases) {
        SCOPED_TRACE(c.Name);
        IMAGE_BUFFER image;
        DECODE_COST cost = DecodeCounted(c.File, &image, 0, DecodeJpegImage);
        EXPECT_LE(cost.EngineBytes, c.EngineBytes);
        EXPECT_LE(cost.LibraryBytes, c.LibraryBytes);
        if (c.Log) {
            EXPECT_EQ(cost.Result, -1);
            EXPECT_EQ(image.Pixels, nullptr);
            EXPECT_NE(cost.Log.find(c.Log), std::wstring::npos);
            continue;
        }
        ASSERT_EQ(cost.Result, 0);
        EXPECT_EQ(image.Width, c.Width);
        EXPECT_EQ(image.Height, c.Height);
        EXPECT_EQ(PixelAt(&image, c.Width - 1, c.Height - 1).g, 128);
        ReleaseImageBuffer(&image);
    }
    EXPECT_EQ(GetAllocCount(), before);
}

}  // namespace
