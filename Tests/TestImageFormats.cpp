// Colour formats, pixel values, half floats and the pixel-format converter.
#include "TestImageSupport.h"

#include <gtest/gtest.h>
#include <windows.h>

using namespace Ruvio;
using namespace RuvioTest;

namespace {

// Checks how colour formats are described, how single pixels are packed and unpacked, how half
// floats map to floats, and how ConvertColorFormatRect moves a rectangle from one format to
// another. Small builders return formats by value, so a test can alter its own copy without
// touching another test. In the table test each row goes through ConvertOne, which converts a
// single pixel and returns its bytes as an integer. The later converter tests call the converter
// directly for what one mask-sized pixel cannot show: channel output, alpha images, palette
// remapping, long rows and dest offsets. Expected values are exact bits, because the format pair
// decides how a channel is widened.
COLOR_FORMAT Masked(int bits, uint32_t r, uint32_t g, uint32_t b, uint32_t a) {
    COLOR_FORMAT f;
    InitColorFormat(&f, bits, r, g, b, a, 0, 0, 0);
    return f;
}
// The masks and bit depth stay zero because a nonzero channel count makes InitColorFormat ignore
// them; BuiltFromMasks checks that rule.
COLOR_FORMAT Channels(int count, int bits, int isFloat) {
    COLOR_FORMAT f;
    InitColorFormat(&f, 0, 0, 0, 0, 0, count, bits, isFloat);
    return f;
}
COLOR_FORMAT Argb() { return Masked(32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000u); }
// The top byte belongs to no channel, so it lands in SpareMask. Several expected values below
// depend on that: packing into this format sets the spare byte to 0xFF.
COLOR_FORMAT Xrgb() { return Masked(32, 0xFF0000, 0xFF00, 0xFF, 0); }
COLOR_FORMAT Abgr() { return Masked(32, 0xFF, 0xFF00, 0xFF0000, 0xFF000000u); }
COLOR_FORMAT Rgb24() { return Masked(24, 0xFF0000, 0xFF00, 0xFF, 0); }
COLOR_FORMAT F565() { return Masked(16, 0xF800, 0x7E0, 0x1F, 0); }
COLOR_FORMAT F555() { return Masked(16, 0x7C00, 0x3E0, 0x1F, 0); }
COLOR_FORMAT F1555() { return Masked(16, 0x7C00, 0x3E0, 0x1F, 0x8000); }
COLOR_FORMAT F4444() { return Masked(16, 0xF00, 0xF0, 0xF, 0xF000); }
// Entry i of this palette has red, green and blue all equal to i, so an index can be read directly
// as a grey level in the expected values.
COLOR_FORMAT Grey8() {
    COLOR_FORMAT f;
    InitGray8ColorFormat(&f);
    return f;
}

TEST(ColorFormat, BuiltFromMasks) {
    COLOR_FORMAT x = Xrgb();
    EXPECT_EQ(x.SpareMask, 0xFF000000u);
    EXPECT_EQ(x.SpareShift, 24);
    EXPECT_EQ(x.SpareWidth, 8);
    EXPECT_EQ(x.AlphaWidth, 0);
    EXPECT_EQ(x.AlphaShift, 0);

    COLOR_FORMAT c = F565();
    EXPECT_EQ(std::make_tuple(c.RedWidth, c.GreenWidth, c.BlueWidth, c.AlphaWidth), std::make_tuple(5, 6, 5, 0));
    EXPECT_EQ(std::make_tuple(c.RedShift, c.GreenShift, c.BlueShift), std::make_tuple(11, 5, 0));
    EXPECT_EQ(c.SpareMask, 0u);
    EXPECT_EQ(c.BytesPerPixel, 2);

    // Masks and channels are both given here, and the channels win: 2 channels of 16 bits make 4
    // bytes, while ColorBits and the masks are left at 0.
    COLOR_FORMAT ch;
    InitColorFormat(&ch, 32, 0xFF0000, 0xFF00, 0xFF, 0, 2, 16, 0);
    EXPECT_EQ(ch.BytesPerPixel, 4);
    EXPECT_EQ(ch.ColorBits, 0);
    EXPECT_EQ(ch.RedMask, 0u);

    // With a channel count of 0 the 32 channel bits mean nothing, and the format is built from its
    // masks.
    COLOR_FORMAT masked;
    InitColorFormat(&masked, 32, 0xFF0000, 0xFF00, 0xFF, 0, 0, 32, 0);
    EXPECT_EQ(masked.ChannelCount, 0);
    EXPECT_EQ(masked.ColorBits, 32);

    // A mask with a gap is measured by its lowest run of ones only: 0x0F0F gives shift 0 and width
    // 4, not 8 or 12.
    COLOR_FORMAT gap = Masked(16, 0x0F0F, 0, 0, 0);
    EXPECT_EQ(gap.RedShift, 0);
    EXPECT_EQ(gap.RedWidth, 4);

    // Editing the masks by hand leaves SpareMask stale until UpdateColorFormatSpareMask is called;
    // the former alpha byte then counts as spare.
    COLOR_FORMAT odd = Argb();
    odd.AlphaWidth = 0;
    odd.AlphaMask = 0;
    UpdateColorFormatSpareMask(&odd);
    EXPECT_EQ(odd.SpareMask, 0xFF000000u);
}

TEST(ColorFormat, FixedFormats) {
    COLOR_FORMAT f;
    // Filling the struct with junk first shows that the init function sets the checked fields
    // itself and does not rely on a zeroed struct.
    std::memset(&f, 0x77, sizeof(f));
    InitArgb8ColorFormat(&f);
    EXPECT_EQ(f.Kind, 0);
    EXPECT_EQ(f.BytesPerPixel, 4);
    EXPECT_EQ(f.AlphaMask, 0xFF000000u);
    EXPECT_EQ(f.SpareMask, 0u);
    InitRgb8ColorFormat(&f);
    EXPECT_EQ(f.BytesPerPixel, 3);
    EXPECT_EQ(f.AlphaWidth, 0);
    EXPECT_EQ(f.SpareMask, 0u);
    InitPalette8ColorFormat(&f);
    EXPECT_EQ(f.MaxPaletteIndex, 255);
    EXPECT_EQ(f.SpareMask, 0xFF000000u);
    InitGray8ColorFormat(&f);
    EXPECT_EQ(f.Palette[77].Red, 77);
    EXPECT_EQ(f.Palette[77].Alpha, 0);
}

TEST(PixelValue, PackAndUnpack) {
    COLOR_FORMAT c565 = F565(), xrgb = Xrgb();
    EXPECT_EQ(PackColorFormatPixel(&c565, 255, 255, 255, 9), 0xFFFFu);
    // Each channel loses its low bits: 8 >> 3, 4 >> 2 and 8 >> 3 are all 1, which gives 0x0800 +
    // 0x0020 + 0x0001 = 0x0821.
    EXPECT_EQ(PackColorFormatPixel(&c565, 8, 4, 8, 0), 0x0821u);
    EXPECT_EQ(PackColorFormatPixel(&xrgb, 0, 0, 0, 0), 0xFF000000u);
    COLOR_FORMAT palette = Grey8();
    // Two equal entries make a tie, and the lower index, 3, must win. The initialiser runs blue,
    // green, red, alpha, so this is red 250.
    palette.Palette[3] = palette.Palette[7] = COLOR_BGRA8{1, 2, 250, 0};
    EXPECT_EQ(PackColorFormatPixel(&palette, 250, 2, 1, 0), 3u);

    // The 99 in a is a marker. Unpacking 565 overwrites it with 0, while unpacking XRGB leaves the
    // caller's value alone, so callers must set alpha beforehand.
    int r = 0, g = 0, b = 0, a = 99;
    UnpackColorFormatPixel(&c565, 0xFFFF, &r, &g, &b, &a);
    EXPECT_EQ(std::make_tuple(r, g, b, a), std::make_tuple(255, 255, 255, 0));
    a = 99;
    UnpackColorFormatPixel(&xrgb, 0xFF102030, &r, &g, &b, &a);
    EXPECT_EQ(std::make_tuple(r, g, b, a), std::make_tuple(0x10, 0x20, 0x30, 99));
    COLOR_FORMAT c555 = F555();
    // Red 16 of 31 scales to 16 * 255 / 31 = 131.6 and is cut to 131; repeating the high bits
    // would have given 132. Null is accepted for channels the caller does not want.
    UnpackColorFormatPixel(&c555, 16u << 10, &r, nullptr, nullptr, nullptr);
    EXPECT_EQ(r, 131);
    // Each argument is cut to its low byte, so 0x112 becomes 0x12 and 0x178 becomes 0x78 instead
    // of spilling into the neighbouring channel.
    EXPECT_EQ(PackArgb8(0x112, 0x34, 0x56, 0x178), 0x78123456u);
}

TEST(PixelValue, ReadWriteAndArgb) {
    IMAGE_BUFFER image;
    COLOR_FORMAT f = F565();
    ASSERT_EQ(CreateImageBufferOfFormat(3, 2, &f, &image), 0);
    EXPECT_EQ(WriteImageBufferPixel(&image, 2, 1, 255, 255, 255, 255), 0);
    // This read widens by shifting, 31 << 3 = 0xF8 and 63 << 2 = 0xFC, with a top byte of 0,
    // whereas UnpackColorFormatPixel gives 255 for the same white.
    EXPECT_EQ(GetImageBufferPixelArgb(&image, 2, 1), 0x00F8FCF8u);
    int r;
    // Coordinates run from 0 to size - 1: x = -1, x equal to the width 3 and y equal to the height
    // 2 are all refused.
    EXPECT_EQ(ReadImageBufferPixel(&image, -1, 0, &r, &r, &r, &r), -1);
    EXPECT_EQ(ReadImageBufferPixel(&image, 3, 0, &r, &r, &r, &r), -1);
    EXPECT_EQ(WriteImageBufferPixel(&image, 0, 2, 1, 1, 1, 1), -1);
    ReleaseImageBuffer(&image);

    COLOR_FORMAT floats = Channels(4, 32, 1);
    ASSERT_EQ(CreateImageBufferOfFormat(1, 1, &floats, &image), 0);
    // Each byte is stored as v / 255 and must come back unchanged; an error that fell just below v
    // would show up as v - 1 in a read that truncates.
    for (int v = 0; v < 256; v++) {
        WriteImageBufferPixel(&image, 0, 0, v, 0, 0, 0);
        RGBA c = PixelAt(&image, 0, 0);
        ASSERT_EQ(c, (RGBA{v, 0, 0, 0}));
    }
    WriteImageBufferPixel(&image, 0, 0, 128, 0, 0, 0);
    EXPECT_EQ(static_cast<float *>(image.Pixels)[0], 128 / 255.0f);
    ReleaseImageBuffer(&image);
}

TEST(ProcessorProbe, ReportsMmxOnThisProcessor) { EXPECT_EQ(CheckMmxSupport(), 1); }

TEST(HalfFloat, KnownValuesAndEveryHalfRoundTrips) {
    EXPECT_EQ(ConvertFloatToHalf(1.0f), 0x3C00);
    EXPECT_EQ(ConvertFloatToHalf(65536.0f), 0x7C00);
    EXPECT_EQ(ConvertFloatToHalf(1e-6f), 0);
    EXPECT_EQ(ConvertHalfToFloat(0x3C00), 1.0f);
    // The pattern 0x8000 is not negative zero here: its exponent field of 0 gives 2 to the power 0
    // - 15, hence -1/32768.
    EXPECT_EQ(ConvertHalfToFloat(0x8000), -1.0f / 32768.0f);
    // Covers all 65536 bit patterns, so no two halves may share a float, not even those with the
    // top exponent.
    for (int h = 0; h < 65536; h++) ASSERT_EQ(ConvertFloatToHalf(ConvertHalfToFloat(static_cast<uint16_t>(h))), h);
}

// ---- converter -------------------------------------------------------------------------------

// One 8-bit value read as every channel: all four masks cover the byte, no palette.
COLOR_FORMAT Single8() {
    // The fields left at zero matter too: all four shifts are 0, and there is no channel count and
    // no MaxPaletteIndex, which InitPalette8ColorFormat sets to 255.
    COLOR_FORMAT f = {};
    f.ColorBits = 8;
    f.BytesPerPixel = 1;
    f.RedMask = f.GreenMask = f.BlueMask = f.AlphaMask = 0xFF;
    f.RedWidth = f.GreenWidth = f.BlueWidth = f.AlphaWidth = 8;
    return f;
}

// Rows that stop after expected get 0 for the remaining fields, which means no colour key, no
// blackening and no alpha from red.
struct CONVERT_CASE {
    const char *name;
    COLOR_FORMAT source, dest;
    Bytes pixel;  // one source pixel
    uint32_t expected;
    int transparent;
    uint32_t key;
    int toBlack, alphaFromRed;
};

// Lowest byte first, as a pixel lies in memory: 0x112233 in 3 bytes becomes 33 22 11.
Bytes Le(uint32_t v, int bytes) {
    Bytes b;
    for (int i = 0; i < bytes; i++) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
    return b;
}

// Values are given in channel order, red first, and each is copied as its raw 4 bytes.
Bytes FloatPixel(std::initializer_list<float> values) {
    Bytes b;
    for (float v : values) {
        uint8_t raw[4];
        std::memcpy(raw, &v, 4);
        b.insert(b.end(), raw, raw + 4);
    }
    return b;
}

// Sixteen bytes hold the widest pixel used here, four 32-bit floats. The pitches of 16 are never
// stepped over because the rectangle has one row.
uint32_t ConvertOne(const CONVERT_CASE &c) {
    uint8_t dest[16] = {};
    RECT rect = {0, 0, 1, 1};
    EXPECT_EQ(ConvertColorFormatRect(dest, 16, &c.dest, c.pixel.data(), 16, &c.source, nullptr, 0, nullptr, 0, 0, &rect,
                                     0, c.transparent, c.key, 0, c.toBlack, c.alphaFromRed, 0, 0),
              0);
    uint32_t v = 0;
    // Only the bytes of one dest pixel are compared, at most four, so a 16-bit result leaves the
    // upper half of v at 0.
    std::memcpy(&v, dest, c.dest.BytesPerPixel < 4 ? c.dest.BytesPerPixel : 4);
    return v;
}

// The other 254 entries are cleared, so neither the key nor a nearest-colour search can meet a
// leftover colour.
COLOR_FORMAT PaletteWith(COLOR_BGRA8 entry0, COLOR_BGRA8 entry1) {
    COLOR_FORMAT f;
    InitPalette8ColorFormat(&f);
    std::memset(f.Palette, 0, sizeof(f.Palette));
    f.Palette[0] = entry0;
    f.Palette[1] = entry1;
    return f;
}

// How a channel widens depends on the pair of formats: 565 white becomes F8 FC F8 in XRGB by
// shifting but FF FF FF in ARGB, and 555 red 16 becomes 131 (0x83) in XRGB. Missing channels vary
// as well: a one-channel float counts the others as 1.0, while two 8-bit channels repeat, so 11 22
// fills ARGB as 0x22112211.
TEST(Convert, OnePixelTable) {
    // Both entries are the key colour and differ only in the fourth byte: entry 0 is matched by
    // the key, while entry 1, with 0xFF there, stays opaque.
    COLOR_BGRA8 magenta = {0xFF, 0x00, 0xFF, 0x00}, magentaFull = {0xFF, 0x00, 0xFF, 0xFF};
    // A keyed pixel keeps its colour and loses only its alpha, which in 1555 is bit 15: 0x123456
    // becomes 2, 6 and 10 in five bits each, 0x08CA, plus 0x8000 when it is not the key. With
    // blackening and alpha from red both on, alpha takes the red from before the blackening, so
    // 0xC0 survives in the one-byte format.
    const CONVERT_CASE cases[] = {
        {"565 white to XRGB widens by shifting", F565(), Xrgb(), Le(0xFFFF, 2), 0x00F8FCF8u},
        {"565 white to ARGB widens exactly", F565(), Argb(), Le(0xFFFF, 2), 0xFFFFFFFFu},
        {"ARGB to XRGB keeps the alpha byte", Argb(), Xrgb(), Le(0x80112233u, 4), 0x80112233u},
        {"XRGB to ARGB gives alpha 255", Xrgb(), Argb(), Le(0x00112233u, 4), 0xFF112233u},
        {"ARGB to ABGR swaps red and blue", Argb(), Abgr(), Le(0x80112233u, 4), 0x80332211u},
        {"RGB24 to ARGB", Rgb24(), Argb(), Le(0x112233, 3), 0xFF112233u},
        {"RGB24 to ABGR", Rgb24(), Abgr(), Le(0x112233, 3), 0xFF332211u},
        {"XRGB to 565 drops low bits", Xrgb(), F565(), Le(0x00080408u, 4), 0x0821u},
        {"565 to 555 drops green's low bit", F565(), F555(), Le(0xFFFF, 2), 0x7FFFu},
        {"555 to 565 repeats green's low bit", F555(), F565(), Le(1u << 5, 2), 3u << 5},
        {"1555 to ABGR by shifting", F1555(), Abgr(), Le(0xFFFF, 2), 0xFFF8F8F8u},
        {"1555 without top bit to ABGR", F1555(), Abgr(), Le(0x7FFF, 2), 0x00F8F8F8u},
        {"565 to RGB24 by shifting", F565(), Rgb24(), Le(0xFFFF, 2), 0xF8FCF8u},
        {"555 red 16 widens to 131", F555(), Xrgb(), Le(16u << 10, 2), 0xFF830000u},
        {"4444 to ARGB", F4444(), Argb(), Le(0xF8C4, 2), 0xFF88CC44u},
        {"ARGB to 4444 drops low bits", Argb(), F4444(), Le(0x80FF7F10u, 4), 0x8F71u},
        {"float to ARGB clamps and truncates", Channels(4, 32, 1), Argb(), FloatPixel({1.5f, -0.2f, 0.5f, 1.0f}),
         0xFFFF007Fu},
        {"float of 1 channel counts the others as 1.0", Channels(1, 32, 1), Argb(), FloatPixel({0.0f}), 0xFF00FFFFu},
        {"16-bit channels to XRGB keep the high byte", Channels(4, 16, 0), Xrgb(),
         Bytes{0xFF, 0x80, 0x34, 0x12, 0xFF, 0xFF, 0, 0}, 0xFF8012FFu},
        {"1 channel of 8 bits to XRGB fills every byte", Channels(1, 8, 0), Xrgb(), Bytes{0x5C}, 0x5C5C5C5Cu},
        {"2 channels of 8 bits to ARGB", Channels(2, 8, 0), Argb(), Bytes{0x11, 0x22}, 0x22112211u},
        {"colour to black", Xrgb(), Argb(), Le(0x00123456u, 4), 0xFF000000u, 0, 0, 1, 0},
        {"alpha from red", Xrgb(), Argb(), Le(0x00803456u, 4), 0x80803456u, 0, 0, 0, 1},
        {"keyed XRGB pixel becomes transparent", Xrgb(), Argb(), Le(0x00FF00FFu, 4), 0x00FF00FFu, 1, 0xFF00FF},
        {"other XRGB pixel stays opaque", Xrgb(), Argb(), Le(0x00123456u, 4), 0xFF123456u, 1, 0xFF00FF},
        {"keyed RGB24 into 1555 clears bit 15", Rgb24(), F1555(), Le(0xFF00FF, 3), 0x7C1Fu, 1, 0xFF00FF},
        {"other RGB24 into 1555 sets bit 15", Rgb24(), F1555(), Le(0x123456, 3), 0x88CAu, 1, 0xFF00FF},
        {"keyed palette entry into ARGB", PaletteWith(magenta, magentaFull), Argb(), Bytes{0}, 0x00FF00FFu, 1, 0xFF00FF},
        {"palette entry with a full fourth byte is never the key", PaletteWith(magenta, magentaFull), Argb(), Bytes{1},
         0xFFFF00FFu, 1, 0xFF00FF},
        {"keyed palette entry into ABGR", PaletteWith(magenta, magentaFull), Abgr(), Bytes{0}, 0x00FF00FFu, 1, 0xFF00FF},
        {"keyed palette entry into 1555", PaletteWith(magenta, magentaFull), F1555(), Bytes{0}, 0x7C1Fu, 1, 0xFF00FF},
        {"keyed 565 into ARGB compares in 5:5:5", F565(), Argb(), Le(0xFFFF, 2), 0x00F8FCF8u, 1, 0xFFFFFF},
        {"keyed 565 into 1555", F565(), F1555(), Le(0xF81F, 2), 0x7C1Fu, 1, 0xFF00FF},
        {"palette without key into XRGB", PaletteWith(magenta, magentaFull), Xrgb(), Bytes{0}, 0xFFFF00FFu},
        {"palette into 565", PaletteWith(magenta, magentaFull), F565(), Bytes{0}, 0xF81Fu},
        {"float into a grey palette takes the nearest entry", Channels(4, 32, 1), Grey8(),
         FloatPixel({0.5f, 0.5f, 0.5f, 1.0f}), 127u},
        {"palette to palette with colour to black", PaletteWith(magenta, magentaFull), Grey8(), Bytes{1}, 0u, 0, 0, 1},
        {"red into a one-byte value by alpha from red", Argb(), Single8(), Le(0x80C01020u, 4), 0xC0u, 0, 0, 1, 1},
        {"palette red into a one-byte value", PaletteWith(magenta, magentaFull), Single8(), Bytes{0}, 0xFFu, 0, 0, 1, 1},
        {"one-byte value is read as itself, not as an index", Single8(), Xrgb(), Bytes{0x5C}, 0xFF5C5C5Cu},
        {"one-byte values copy unchanged", Single8(), Single8(), Bytes{0xC8}, 0xC8u},
    };
    // EXPECT lets the remaining rows run after a mismatch, and the row's name says which one
    // failed.
    for (const CONVERT_CASE &c : cases) EXPECT_EQ(ConvertOne(c), c.expected) << c.name;
}

TEST(Convert, IntoChannelFormats) {
    uint8_t dest[16] = {};
    RECT rect = {0, 0, 1, 1};
    COLOR_FORMAT argb = Argb(), floats = Channels(4, 32, 1), halves = Channels(2, 16, 1), wide = Channels(4, 16, 0);
    // Alpha 255, red 0, green 255, blue 128; the channel formats store them in memory as red,
    // green, blue, alpha.
    uint32_t pixel = 0xFF00FF80u;
    ConvertColorFormatRect(dest, 16, &floats, &pixel, 4, &argb, nullptr, 0, nullptr, 0, 0, &rect, 0, 0, 0, 0, 0, 0, 0, 0);
    float f[4];
    std::memcpy(f, dest, 16);
    EXPECT_EQ(f[0], 0.0f);
    EXPECT_EQ(f[1], 1.0f);
    EXPECT_EQ(f[2], 128 / 255.0f);
    EXPECT_EQ(f[3], 1.0f);
    // Reads the four floats written by the first call and overwrites them in the same buffer, so
    // it must follow that call. Two channels keep only red and green.
    ConvertColorFormatRect(dest, 16, &halves, dest, 16, &floats, nullptr, 0, nullptr, 0, 0, &rect, 0, 0, 0, 0, 0, 0, 0, 0);
    uint16_t h[2];
    std::memcpy(h, dest, 4);
    EXPECT_EQ(h[0], 0);
    EXPECT_EQ(h[1], 0x3C00);
    ConvertColorFormatRect(dest, 16, &wide, &pixel, 4, &argb, nullptr, 0, nullptr, 0, 0, &rect, 0, 0, 0, 0, 0, 0, 0, 0);
    uint16_t w[4];
    std::memcpy(w, dest, 8);
    // A byte widens to 16 bits by multiplying by 257, which repeats it: 128 gives 0x8080 and 255
    // gives 0xFFFF.
    EXPECT_EQ(std::make_tuple(w[0], w[1], w[2], w[3]), std::make_tuple(0, 65535, 128 * 257, 65535));
}

TEST(Convert, AlphaImageGivesAlphaFromItsRedChannel) {
    COLOR_FORMAT xrgb = Xrgb(), argb = Argb(), grey = Grey8();
    uint32_t colour[2] = {0x00102030u, 0x00405060u};
    // Indices into the grey palette, whose red equals the index, so these bytes are the expected
    // alphas. Without an alpha image XRGB to ARGB would give 255.
    uint8_t alpha[2] = {0x40, 0xC0};
    uint32_t dest[2] = {};
    RECT rect = {0, 0, 2, 1};
    ConvertColorFormatRect(dest, 8, &argb, colour, 8, &xrgb, alpha, 2, &grey, 0, 0, &rect, 0, 0, 0, 0, 0, 0, 0, 0);
    EXPECT_EQ(dest[0], 0x40102030u);
    EXPECT_EQ(dest[1], 0xC0405060u);
}

TEST(Convert, PaletteCopiesAndRemaps) {
    COLOR_FORMAT grey = Grey8();
    uint8_t source[6] = {3, 17, 9, 0, 1, 2};
    uint8_t dest[6] = {};
    RECT rect = {0, 0, 3, 2};
    // With equal palettes the indices are copied as they are and the result is 17, the highest
    // index in source, so success is not always 0; failure is -1.
    EXPECT_EQ(ConvertColorFormatRect(dest, 3, &grey, source, 3, &grey, nullptr, 0, nullptr, 0, 0, &rect, 0, 0, 0, 0, 0, 0, 0, 1),
              17);
    EXPECT_EQ(std::memcmp(dest, source, 6), 0);

    // Different palettes with the remap option: each index goes to the nearest dest entry.
    COLOR_FORMAT inverted = Grey8();
    // Entry i holds grey 255 - i, so source index 3 must become 252 and 17 must become 238.
    for (int i = 0; i < 256; i++) inverted.Palette[i] = grey.Palette[255 - i];
    EXPECT_EQ(ConvertColorFormatRect(dest, 3, &inverted, source, 3, &grey, nullptr, 0, nullptr, 0, 0, &rect, 0, 0, 0, 0, 0, 0, 0, 1),
              0);
    EXPECT_EQ(dest[0], 252);
    EXPECT_EQ(dest[1], 238);

    // Masked colour into a palette: nearest entry.
    COLOR_FORMAT xrgb = Xrgb();
    uint32_t colour = 0x00646464u;
    RECT one = {0, 0, 1, 1};
    ConvertColorFormatRect(dest, 3, &grey, &colour, 4, &xrgb, nullptr, 0, nullptr, 0, 0, &one, 0, 0, 0, 0, 0, 0, 0, 0);
    EXPECT_EQ(dest[0], 100);

    // Left equals right, so the rectangle has no width and the call reports -1 instead of
    // succeeding with nothing done.
    RECT empty = {2, 0, 2, 1};
    EXPECT_EQ(ConvertColorFormatRect(dest, 3, &grey, source, 3, &grey, nullptr, 0, nullptr, 0, 0, &empty, 0, 0, 0, 0, 0, 0, 0, 0),
              -1);
}

TEST(Convert, WideRowsOf32BitInto565MatchThePixelRule) {
    COLOR_FORMAT xrgb = Xrgb(), c565 = F565();
    // An odd width leaves pixels over after any loop that takes 2, 4 or 8 at a time, so the tail
    // of the row is checked as well.
    std::vector<uint32_t> source(37);
    // The products wrap modulo 2^32, which also varies the spare top byte; it must not reach the
    // 565 result.
    for (size_t i = 0; i < source.size(); i++) source[i] = 0x01000000u * (uint32_t)i + 0x00F0E0D0u * (uint32_t)(i * 7 + 1);
    std::vector<uint16_t> dest(37);
    RECT rect = {0, 0, 37, 1};
    ConvertColorFormatRect(dest.data(), 74, &c565, source.data(), 148, &xrgb, nullptr, 0, nullptr, 0, 0, &rect, 0, 0, 0, 0,
                           0, 0, 0, 0);
    for (size_t i = 0; i < source.size(); i++) {
        uint32_t p = source[i];
        ASSERT_EQ(dest[i], PackColorFormatPixel(&c565, (p >> 16) & 255, (p >> 8) & 255, p & 255, 0)) << i;
    }
}

TEST(Convert, RectangleLandsAtTheDestOffsetAndNothingElseChanges) {
    COLOR_FORMAT xrgb = Xrgb(), c565 = F565();
    uint32_t source[4 * 3];
    for (int i = 0; i < 12; i++) source[i] = 0x00FFFFFFu;
    uint16_t dest[5 * 4];
    for (uint16_t &d : dest) d = 0x1234;
    // Right and bottom are exclusive, so this is a 2 by 2 block of the source. Its top left corner
    // goes to (2, 1) in dest, covering x 2 to 3 and y 1 to 2.
    RECT rect = {1, 1, 3, 3};
    ConvertColorFormatRect(dest, 10, &c565, source, 16, &xrgb, nullptr, 0, nullptr, 2, 1, &rect, 0, 0, 0, 0, 0, 0, 0, 0);
    for (int y = 0; y < 4; y++)
        for (int x = 0; x < 5; x++) {
            bool inside = x >= 2 && x < 4 && y >= 1 && y < 3;
            // The 0x1234 filled in beforehand must survive outside the block, which exposes a
            // wrong pitch or a write one pixel too far.
            ASSERT_EQ(dest[y * 5 + x], inside ? 0xFFFF : 0x1234) << x << "," << y;
        }
}

}  // namespace
