// Software images: creation and pitch, views and the shared store, fill, the transfer of images
// with the run table and premultiplied plane it derives, lookup tables and blend weights.
#include "RvGraphics.h"
#include "RvMemImg.h"
#include "RvMemory.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

using namespace Ruvio;

namespace {

// Creates small software images, fills them or copies pictures into them, and compares the stored
// bytes with values worked out by hand. Image32 wraps a vector as the source picture,
// CopyImageToMemImg converts it into the image's store and derives the run table and premultiplied
// plane, and the tests read those from the store. ReferenceRunTable works the run table out again
// from the stored pixels to check random pictures. The allocation count and the screen depth are
// shared by the whole program, so tests compare differences in the count and set the depth before
// creating screens.
struct PITCH_CASE {
    int Width, Height, FormatIndex;
    int Pitch, PitchShift;
};

// The shared clamp: an inverted rectangle first grows to empty at its left and top, then every
// side is clamped into the bounds.
TEST(MemImg, ClipRectRaisesThenClamps) {
    const RECT bounds = {10, 20, 100, 200};
    struct Row {
        RECT In, Out;
    } rows[] = {
        {{15, 25, 50, 60}, {15, 25, 50, 60}},       // inside
        {{0, 0, 300, 300}, {10, 20, 100, 200}},     // larger than the bounds
        {{50, 60, 30, 40}, {50, 60, 50, 60}},       // inverted: empty at its left and top
        {{150, 250, 120, 230}, {100, 200, 100, 200}},  // inverted and outside
        {{-5, -5, 5, 5}, {10, 20, 10, 20}},         // wholly before the bounds
    };
    for (const Row &row : rows) {
        RECT r = row.In;
        EXPECT_EQ(ClipRect(&r, &bounds), 0);
        EXPECT_EQ(r.left, row.Out.left);
        EXPECT_EQ(r.top, row.Out.top);
        EXPECT_EQ(r.right, row.Out.right);
        EXPECT_EQ(r.bottom, row.Out.bottom);
    }
}

TEST(MemImg, AutomaticPitchAndShift) {
    // Format index 1 has 4 bytes a pixel and index 0 has 2, and rows are rounded up to 16 bytes:
    // 10 pixels of 2 bytes are 20, so 32. The shift is the exponent when the pitch is a power of
    // two, 64 being 1 << 6; 400 is none and gives -1. A pitch of 16 gives -1 too, although it is 1
    // << 4.
    const PITCH_CASE cases[] = {
        {100, 10, 1, 400, -1},
        {16, 1, 1, 64, 6},
        {10, 1, 0, 32, 5},
        {1, 1, 1, 16, -1},
    };
    for (const PITCH_CASE &c : cases) {
        MEMIMG img = {};
        ASSERT_EQ(CreateMemImg(&img, c.Width, c.Height, -1, 0, c.FormatIndex, 0, 0, 0, nullptr), 0);
        EXPECT_EQ(img.Store->Pitch, c.Pitch) << c.Width << "x" << c.Height;
        EXPECT_EQ(img.Store->PitchShift, c.PitchShift) << c.Width << "x" << c.Height;
        ReleaseMemImg(&img);
    }
}

TEST(MemImg, SecondCreateIsRefusedAndReleaseFreesEverything) {
    int before = GetAllocCount();
    MEMIMG img = {};
    ASSERT_EQ(CreateMemImg(&img, 8, 8, -1, 0, 1, 1, 0, 1, nullptr), 0);
    EXPECT_EQ(CreateMemImg(&img, 8, 8, -1, 0, 1, 0, 0, 0, nullptr), -1);
    EXPECT_EQ(IsMemImgValid(&img), 1);
    ReleaseMemImg(&img);
    EXPECT_EQ(IsMemImgValid(&img), 0);
    EXPECT_EQ(GetAllocCount(), before);
}

TEST(MemImg, BadSizesAreRefused) {
    // At 4 bytes a pixel, 0x10000 by 0x10000 needs 2^34 bytes, which is 0 in 32 bits, and a width
    // of 0x7FFFFFFF overflows in its row size alone. A wrapped size would allocate a block too
    // small for the image.
    const int sizes[][2] = {{-1, 4}, {4, -1}, {0x10000, 0x10000}, {0x7FFFFFFF, 1}};
    for (const auto &s : sizes) {
        MEMIMG img = {};
        EXPECT_EQ(CreateMemImg(&img, s[0], s[1], -1, 0, 1, 0, 0, 0, nullptr), -1);
        EXPECT_EQ(IsMemImgValid(&img), 0);
        if (img.Store) {
            img.Marker = MEMIMG_MARKER;  // release what a failed creation left on the store
            ReleaseMemImg(&img);
        }
    }
    MEMIMG img = {};
    EXPECT_EQ(CreateMemImg(&img, 8, 2, 16, 0, 1, 0, 0, 0, nullptr), -1) << "pitch below the row size";
}

TEST(MemImg, ViewsShareTheStoreUntilTheLastRelease) {
    MEMIMG img = {}, view = {}, corner = {}, outside = {};
    ASSERT_EQ(CreateMemImg(&img, 8, 4, -1, 0, 1, 0, 0, 0, nullptr), 0);
    CreateMemImgView(&view, &img, 2, 1, 4, 2);
    ASSERT_EQ(IsMemImgValid(&view), 1);
    EXPECT_EQ(view.Pixels, img.Pixels + 2 * 4 + 1 * img.Store->Pitch);
    // An empty view may sit exactly on the far corner, while one that starts at -1 is refused and
    // takes no reference, which leaves three: img, view and corner.
    CreateMemImgView(&corner, &img, 8, 4, 0, 0);
    EXPECT_EQ(IsMemImgValid(&corner), 1);
    CreateMemImgView(&outside, &img, -1, 0, 1, 1);
    EXPECT_EQ(IsMemImgValid(&outside), 0);
    EXPECT_EQ(img.Store->ReferenceCount, 3);
    int count = GetAllocCount();
    // The image the views were made from goes first; the pixels must live on until view, the last
    // holder, is released.
    ReleaseMemImg(&img);
    ReleaseMemImg(&corner);
    EXPECT_EQ(GetAllocCount(), count);
    ReleaseMemImg(&view);
    EXPECT_LT(GetAllocCount(), count);
}

TEST(MemImg, FillClipsToTheImage) {
    MEMIMG img = {};
    ASSERT_EQ(CreateMemImg(&img, 4, 3, -1, 0, 0, 0, 0, 0, nullptr), 0);
    FillMemImgRect(&img, nullptr, 0x1111);
    RECT r = {2, -5, 9, 2};
    FillMemImgRect(&img, &r, 0xABCD);
    for (int y = 0; y < 3; y++)
        for (int x = 0; x < 4; x++) {
            uint16_t v;
            std::memcpy(&v, img.Pixels + y * img.Store->Pitch + 2 * x, 2);
            EXPECT_EQ(v, (x >= 2 && y < 2) ? 0xABCD : 0x1111) << x << "," << y;
        }
    ReleaseMemImg(&img);
}

// The picture points into the vector and copies nothing, so the vector must outlive it and must
// not be resized meanwhile. Rows follow each other without padding, 4 bytes a pixel.
IMAGE_BUFFER Image32(std::vector<uint32_t> &pixels, int width, int height, bool alpha) {
    IMAGE_BUFFER image = {};
    image.Format = *GetMemImgColorFormat(1, alpha, 0);
    image.Width = width;
    image.Height = height;
    image.Pitch = width * 4;
    image.Pixels = pixels.data();
    return image;
}

TEST(MemImg, WholeCopyBuildsRunTableAndPremultipliedPlane) {
    // Row 0: one transparent, 64 opaque, 3 translucent; row 1: 67 opaque, one transparent.
    const int width = 68;
    std::vector<uint32_t> pixels(width * 2, 0xFF102030u);
    pixels[0] = 0x00102030u;
    for (int x = 65; x < 68; x++) pixels[x] = 0x80402010u;
    pixels[width + 67] = 0x00000000u;
    IMAGE_BUFFER image = Image32(pixels, width, 2, true);
    MEMIMG img = {};
    ASSERT_EQ(CreateMemImg(&img, width, 2, -1, 0, 1, 0, 1, 1, nullptr), 0);
    ASSERT_EQ(CopyImageToMemImg(&image, nullptr, &img, 0, 0, width, 2, 0, 0, 0), 0);
    EXPECT_EQ(img.Store->RunTableValid, 1);
    EXPECT_EQ(img.Store->PremultipliedValid, 1);
    // The two upper bits give the kind, 0 transparent, 1 opaque, 2 translucent, 3 the end of a
    // row, and the lower six the length less one. Three translucent pixels are 2 << 6 | 2 = 0x82;
    // the 67 opaque ones of row 1 exceed 64 and split into 0x7F for 64 and 0x42 for 3.
    const uint8_t expected[] = {0x00, 0x7F, 0x82, 0xC0, 0x7F, 0x42, 0x00, 0xC0};
    EXPECT_EQ(std::memcmp(img.Store->RunTable, expected, sizeof(expected)), 0);
    uint32_t premultiplied;
    std::memcpy(&premultiplied, img.PremultipliedPlane + 65 * 4, 4);
    EXPECT_EQ(premultiplied, 0x80201008u);  // each channel times 0x80 >> 8, alpha kept

    // A partial copy leaves the derived data marked invalid.
    ASSERT_EQ(CopyImageToMemImg(&image, nullptr, &img, 0, 0, 10, 2, 0, 0, 0), 0);
    EXPECT_EQ(img.Store->RunTableValid, 0);
    EXPECT_EQ(img.Store->PremultipliedValid, 0);
    ReleaseMemImg(&img);
}

// The run table as the stored pixels give it, one pixel at a time.
std::vector<uint8_t> ReferenceRunTable(const MEMIMG &img) {
    const MEMIMG_STORE &s = *img.Store;
    int bytes = s.Format->BytesPerPixel;
    // Without alpha a pixel is either the key colour or opaque, so kind 2 cannot occur. With
    // alpha, format index 1 keeps it in the top byte and index 0 in bits 16 to 23, above the 16
    // colour bits.
    auto kindAt = [&](int x, int y) {
        const uint8_t *p = s.PixelBlock + y * s.Pitch + x * bytes;
        uint32_t v = 0;
        for (int i = 0; i < bytes; i++) v |= uint32_t(p[i]) << (8 * i);
        if (!s.HasAlpha) return v == s.TransColor ? 0 : 1;
        uint32_t a = s.FormatIndex == 1 ? v >> 24 : (v >> 16) & 0xFF;
        return a == 0 ? 0 : a == 255 ? 1 : 2;
    };
    std::vector<uint8_t> table;
    for (int y = 0; y < s.Height; y++) {
        for (int x = 0; x < s.Width;) {
            // A run stops at 64 because its length less one has six bits, and at the row's end
            // because every row is closed by its own 0xC0, even if the next row goes on with the
            // same kind.
            int kind = kindAt(x, y), length = 1;
            while (length < 64 && x + length < s.Width && kindAt(x + length, y) == kind) length++;
            table.push_back(static_cast<uint8_t>(kind << 6 | (length - 1)));
            x += length;
        }
        table.push_back(0xC0);
    }
    return table;
}

TEST(MemImg, RunTableAndPremultipliedPlaneMatchThePixelsOfEveryStoreKind) {
    // Rows of runs of random length and kind: transparent, opaque, translucent and the key colour.
    const uint32_t key = 0x00FF00FFu, kinds[] = {0x00123456u, 0xFF654321u, 0x7F808080u, 0xFFFF00FFu};
    struct CASE { int formatIndex, alpha; } cases[] = {{1, 1}, {1, 0}, {0, 1}, {0, 0}};
    uint32_t seed = 5;
    auto next = [&seed] { return (seed = seed * 1664525u + 1013904223u) >> 8; };
    for (const CASE &c : cases) {
        for (int width : {1, 3, 15, 16, 17, 64, 65, 80, 131, 203}) {
            SCOPED_TRACE(testing::Message() << "format " << c.formatIndex << " alpha " << c.alpha
                                            << " width " << width);
            const int height = 6;
            std::vector<uint32_t> pixels(width * height);
            for (size_t i = 0; i < pixels.size();) {
                uint32_t base = kinds[next() % 4];
                // Runs are 1 to 90 pixels long and flow over row ends, so they can exceed the
                // limit of 64. About a third of the pixels get the lowest two bits of their
                // colours flipped at random; alpha is untouched, but in a 32-bit store without
                // alpha a changed key pixel no longer equals the key and counts as opaque.
                for (size_t n = 1 + next() % 90; n > 0 && i < pixels.size(); n--, i++)
                    pixels[i] = base ^ (next() % 3 == 0 ? (next() & 0x00030303u) : 0);
            }
            IMAGE_BUFFER image = Image32(pixels, width, height, true);
            MEMIMG img = {};
            uint32_t storeKey = c.formatIndex == 1 ? key : 0xF81F;
            ASSERT_EQ(CreateMemImg(&img, width, height, -1, storeKey, c.formatIndex, 0, c.alpha, 1, nullptr), 0);
            ASSERT_EQ(CopyImageToMemImg(&image, nullptr, &img, 0, 0, width, height, 0, 0, 0), 0);
            std::vector<uint8_t> expected = ReferenceRunTable(img);
            EXPECT_EQ(std::memcmp(img.Store->RunTable, expected.data(), expected.size()), 0);
            if (c.alpha && c.formatIndex == 1) {
                for (int y = 0; y < height; y++)
                    for (int x = 0; x < width; x++) {
                        const uint8_t *s = img.Store->PixelBlock + y * img.Store->Pitch + x * 4;
                        const uint8_t *p = img.PremultipliedPlane + y * img.Store->Pitch + x * 4;
                        // The product is shifted and not divided by 255, so even opaque pixels
                        // darken: 0x65 under alpha 0xFF gives 25755 >> 8 = 0x64.
                        for (int i = 0; i < 3; i++) ASSERT_EQ(p[i], (s[i] * s[3]) >> 8) << x << "," << y;
                        ASSERT_EQ(p[3], s[3]);
                    }
            }
            ReleaseMemImg(&img);
        }
    }
}

TEST(MemImg, StoredPixelsKeepTheUnusedByteClearSoTheKeyMatches) {
    // A 24-bit picture and a 32-bit one with alpha, both into a 32-bit store without alpha.
    const uint8_t rgb[] = {0xFF, 0x00, 0xFF, 0x30, 0x20, 0x10};
    IMAGE_BUFFER picture = {};
    InitRgb8ColorFormat(&picture.Format);
    picture.Width = 2;
    picture.Height = 1;
    picture.Pitch = 8;
    picture.Pixels = const_cast<uint8_t *>(rgb);
    MEMIMG img = {};
    ASSERT_EQ(CreateMemImg(&img, 2, 1, -1, 0x00FF00FFu, 1, 0, 0, 1, nullptr), 0);
    ASSERT_EQ(CopyImageToMemImg(&picture, nullptr, &img, 0, 0, 2, 1, 0, 0, 0), 0);
    uint32_t stored[2];
    std::memcpy(stored, img.Pixels, 8);
    EXPECT_EQ(stored[0], 0x00FF00FFu);
    EXPECT_EQ(stored[1], 0x00102030u);
    const uint8_t runs[] = {0x00, 0x40, 0xC0};
    EXPECT_EQ(std::memcmp(img.Store->RunTable, runs, sizeof(runs)), 0) << "the keyed pixel is skipped";

    // Alpha 0x80 has to be dropped on the way in; left in the top byte, 0x80FF00FF would not equal
    // the key and the pixel would count as opaque.
    std::vector<uint32_t> translucent = {0x80FF00FFu, 0x80102030u};
    IMAGE_BUFFER withAlpha = Image32(translucent, 2, 1, true);
    ASSERT_EQ(CopyImageToMemImg(&withAlpha, nullptr, &img, 0, 0, 2, 1, 0, 0, 0), 0);
    std::memcpy(stored, img.Pixels, 8);
    EXPECT_EQ(stored[0], 0x00FF00FFu);
    EXPECT_EQ(stored[1], 0x00102030u);
    ReleaseMemImg(&img);
}

TEST(MemImg, SingleChannelStoresTakeThePictureRed) {
    // Red is 0x10, 0xC0, 0xFF and 0x00, and alpha plays no part, even where it is 0. The 16-bit
    // store takes the same numbers unscaled: 0xFF stays 0x00FF.
    std::vector<uint32_t> pixels = {0xFF102030u, 0x00C0FFEEu, 0x80FF0000u, 0xFF000000u};
    IMAGE_BUFFER image = Image32(pixels, 4, 1, true);
    MEMIMG blend = {}, wide = {};
    ASSERT_EQ(CreateMemImg(&blend, 4, 1, -1, 0, MEMIMG_FORMAT_8BIT_CHANNEL, 0, 0, 0, nullptr), 0);
    ASSERT_EQ(CreateMemImg(&wide, 4, 1, -1, 0, MEMIMG_FORMAT_16BIT_CHANNEL, 0, 0, 0, nullptr), 0);
    ASSERT_EQ(CopyImageToMemImg(&image, nullptr, &blend, 0, 0, 4, 1, 0, 0, 0), 0);
    ASSERT_EQ(CopyImageToMemImg(&image, nullptr, &wide, 0, 0, 4, 1, 0, 0, 0), 0);
    const uint8_t expected8[] = {0x10, 0xC0, 0xFF, 0x00};
    const uint16_t expected16[] = {0x10, 0xC0, 0xFF, 0x00};
    EXPECT_EQ(std::memcmp(blend.Pixels, expected8, sizeof(expected8)), 0);
    EXPECT_EQ(std::memcmp(wide.Pixels, expected16, sizeof(expected16)), 0);

    // A blend image copied into another keeps its values.
    MEMIMG copy = {};
    ASSERT_EQ(CreateMemImg(&copy, 4, 1, -1, 0, MEMIMG_FORMAT_8BIT_CHANNEL, 0, 0, 0, nullptr), 0);
    EXPECT_EQ(CopyMemImgRect(&copy, &blend, nullptr, 0, 0), 0);
    EXPECT_EQ(std::memcmp(copy.Pixels, expected8, sizeof(expected8)), 0);
    ReleaseMemImg(&copy);
    ReleaseMemImg(&wide);
    ReleaseMemImg(&blend);
}

TEST(MemImg, CopyRefusesRectanglesOutsideEitherImage) {
    std::vector<uint32_t> pixels(16, 0);
    IMAGE_BUFFER image = Image32(pixels, 4, 4, false);
    MEMIMG img = {};
    ASSERT_EQ(CreateMemImg(&img, 4, 4, -1, 0, 1, 0, 0, 1, nullptr), 0);
    // Moved right by one, the 4 by 4 rectangle ends at 5 in an image 4 wide, once through each
    // pair of coordinates. A width of 0 is refused as well, not taken as nothing to do.
    EXPECT_EQ(CopyImageToMemImg(&image, nullptr, &img, 1, 0, 4, 4, 0, 0, 0), -1);
    EXPECT_EQ(CopyImageToMemImg(&image, nullptr, &img, 0, 0, 4, 4, 1, 0, 0), -1);
    EXPECT_EQ(CopyImageToMemImg(&image, nullptr, &img, 0, 0, 0, 4, 0, 0, 0), -1);
    ReleaseMemImg(&img);
}

TEST(MemImg, PaletteCopyKeepsIndicesAndConvertsThePalette) {
    std::vector<uint8_t> indices = {0, 3, 2, 1};
    for (int formatIndex = 0; formatIndex < 2; formatIndex++) {
        IMAGE_BUFFER image = {};
        image.Format = *GetMemImgColorFormat(1, 0, 1);
        image.Format.Palette[3] = {0xFF, 0x80, 0x08, 0xFF};  // blue, green, red, alpha
        image.Width = 4;
        image.Height = 1;
        image.Pitch = 4;
        image.Pixels = indices.data();
        MEMIMG img = {};
        ASSERT_EQ(CreateMemImg(&img, 4, 1, -1, 0, formatIndex, 1, 0, 1, nullptr), 0);
        ASSERT_EQ(CopyImageToMemImg(&image, nullptr, &img, 0, 0, 4, 1, 0, 0, 0), 0);
        EXPECT_EQ(img.Store->PaletteSize, 4);
        EXPECT_EQ(std::memcmp(img.Pixels, indices.data(), 4), 0);
        // The palette entry has red 0x08, green 0x80 and blue 0xFF. The 32-bit store drops its
        // alpha; 5-6-5 keeps the upper bits, 0x08 >> 3 = 1, 0x80 >> 2 = 32 and 0xFF >> 3 = 31.
        if (formatIndex == 1) EXPECT_EQ(static_cast<uint32_t *>(img.Store->Palette)[3], 0x000880FFu);
        else EXPECT_EQ(static_cast<uint16_t *>(img.Store->Palette)[3], (1 << 11) | (32 << 5) | 31);
        ReleaseMemImg(&img);
    }
}

TEST(MemImg, ScreensAndRectangleCopies) {
    SetMemImgScreen32Bit(0);
    MEMIMG screen = {}, other = {};
    ASSERT_EQ(CreateScreenMemImg(&screen, 6, 4, -1), 0);
    EXPECT_EQ(screen.Store->FormatIndex, 0);
    ReleaseMemImg(&screen);
    // The setting counts for screens created after it, so the 16-bit screen is released and
    // created anew.
    SetMemImgScreen32Bit(1);
    ASSERT_EQ(CreateScreenMemImg(&screen, 6, 4, -1), 0);
    ASSERT_EQ(CreateScreenMemImg(&other, 6, 4, 1), 0);
    FillMemImgRect(&screen, nullptr, 0x00102030u);
    FillMemImgRect(&other, nullptr, 0);
    // Two pixels wide and one high: at x = 4 it fills columns 4 and 5, the last of six, and at x =
    // 5 it would need a column 6.
    RECT source = {1, 1, 3, 2};
    EXPECT_EQ(CopyMemImgRect(&other, &screen, &source, 4, 3), 0);
    const uint32_t *row = reinterpret_cast<uint32_t *>(other.Pixels + 3 * other.Store->Pitch);
    EXPECT_EQ(row[3], 0u);
    EXPECT_EQ(row[4], 0x00102030u);
    EXPECT_EQ(row[5], 0x00102030u);
    EXPECT_EQ(CopyMemImgRect(&other, &screen, &source, 5, 3), -1) << "past the right edge";
    RECT empty = {2, 2, 2, 3};
    EXPECT_EQ(CopyMemImgRect(&other, &screen, &empty, 0, 0), -1);
    ReleaseMemImg(&screen);
    ReleaseMemImg(&other);
}

TEST(MemImg, TablesAndBlendWeights) {
    InitMemImgTables();
    EXPECT_EQ(BLEND_PRODUCT_TABLE[255][255], 255);
    EXPECT_EQ(BLEND_PRODUCT_TABLE[254][1], 0);
    // The second index is a difference plus 255, so 254 means -1. The values fit a division by 255
    // that rounds toward zero: 128 * -1 / 255 gives 0, where a shift would give -1, and 100 * 63 /
    // 255 = 24.7 gives 24.
    EXPECT_EQ(BLEND_DIFF_TABLE[128][255 - 1], 0);
    EXPECT_EQ(BLEND_DIFF_TABLE[100][255 + 63], 24);
    EXPECT_EQ(BLEND_DIFF_TABLE[255][0], -255);
    EXPECT_EQ(BLEND_MIX6_TABLE[25][63][0], 25);
    SetMemImgBlendGraphParams(0, 255);
    for (int i = 0; i < 256; i++) EXPECT_EQ(MemImgDrawState.BlendWeights[i], 255);
    SetMemImgBlendGraphParams(128, 0);  // r = 1: a = 128 * 65792 / 256
    EXPECT_EQ(MemImgDrawState.BlendWeights[0], 0);
    EXPECT_EQ(MemImgDrawState.BlendWeights[1], 0);
}

TEST(MemImg, StandardFormats) {
    EXPECT_EQ(GetMemImgColorFormat(4, 0, 0), nullptr);
    const COLOR_FORMAT *f = GetMemImgColorFormat(0, 1, 0);
    EXPECT_EQ(f->ColorBits, 32);
    EXPECT_EQ(f->AlphaMask, 0x00FF0000u);
    // A palette image has one index byte a pixel, even when alpha is asked for.
    EXPECT_EQ(GetMemImgColorFormat(1, 1, 1)->BytesPerPixel, 1);
    EXPECT_EQ(GetMemImgColorFormat(3, 0, 0)->RedMask, 0xFFFFu);
}

}  // namespace
