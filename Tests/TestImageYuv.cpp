// Video frames in the six YUV layouts: converted into 32-bit images and split into luma and chroma
// planes, checked against a per-pixel reading of each layout at odd and even sizes.
#include "RvBaseImage.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

using namespace Ruvio;

namespace {

using Bytes = std::vector<uint8_t>;
// Checks the YUV frame decoders and plane splitters against a slow reference that looks up one
// pixel at a time. LAYOUTS pairs each layout with its two functions, so the same loops run over
// every layout and size. RandomFrame makes the input, ReadPixel finds the samples of a pixel, and
// ExpectedPixel turns them into the colour the decoder should give. Marker pixels and guard bytes
// around the output reveal writes outside the permitted area. Fixed colours and bad arguments are
// tested separately.
typedef int (*DecodeFn)(const void *, int, int, IMAGE_BUFFER *);
typedef int (*SplitFn)(const void *, int, int, void *, void *);

enum Layout { NV11, NV12, YV12, UYVY, YUY2, YVYU };

struct LayoutCase {
    Layout Kind;
    const char *Name;
    DecodeFn Decode;
    SplitFn Split;
};

const LayoutCase LAYOUTS[] = {
    {NV11, "NV11", DecodeNV11FrameToImageBuffer, SplitNV11FrameToPlanes},
    {NV12, "NV12", DecodeNV12FrameToImageBuffer, SplitNV12FrameToPlanes},
    {YV12, "YV12", DecodeYV12FrameToImageBuffer, SplitYV12FrameToPlanes},
    {UYVY, "UYVY", DecodeUYVYFrameToImageBuffer, SplitUYVYFrameToPlanes},
    {YUY2, "YUY2", DecodeYUY2FrameToImageBuffer, SplitYUY2FrameToPlanes},
    {YVYU, "YVYU", DecodeYVYUFrameToImageBuffer, SplitYVYUFrameToPlanes},
};

size_t FrameBytes(Layout kind, int w, int h) {
    size_t luma = (size_t)w * h;
    switch (kind) {
    case NV11: return luma + (size_t)(w / 2) * h;
    // A chroma row is as wide as a luma row even at odd widths, and an odd last line adds none: 5
    // x 3 takes 15 + 5 = 20 bytes.
    case NV12: return luma + (size_t)w * (h / 2);
    // Both chroma planes are rounded down in each direction: 5 x 3 takes 15 + 2 * 1 * 2 = 19
    // bytes.
    case YV12: return luma + (size_t)(w / 2) * (h / 2) * 2;
    default: return luma * 2;
    }
}

// Horizontal and vertical size of one chroma sample.
int ChromaWidth(Layout kind) { return kind == NV11 ? 4 : 2; }
int ChromaHeight(Layout kind) { return kind == NV12 || kind == YV12 ? 2 : 1; }

struct Sample {
    int Y, U, V;
    bool HasChroma;  // the pixel lies in a whole chroma sample
};

// The layout tables read one pixel at a time.
Sample ReadPixel(Layout kind, const Bytes &f, int w, int h, int x, int y) {
    Sample s = {};
    int cw = ChromaWidth(kind), ch = ChromaHeight(kind);
    // Integer division drops incomplete chroma samples. In a 5 x 3 NV12 frame only x < 4 and y < 2
    // have chroma; column 4 and row 2 have luma alone.
    s.HasChroma = x < w / cw * cw && y < h / ch * ch;
    size_t luma = (size_t)w * h;
    if (kind == NV11 || kind == NV12 || kind == YV12) {
        s.Y = f[(size_t)y * w + x];
        if (!s.HasChroma) return s;
        if (kind == NV11) {
            // One U, V pair serves four pixels of a line, and chroma lines are w / 2 bytes apart.
            // At 8 x 4, pixel (5, 1) reads from 32 + 4 + 2 = 38.
            size_t at = luma + (size_t)y * (w / 2) + (x / 4) * 2;
            s.U = f[at], s.V = f[at + 1];
        } else if (kind == NV12) {
            // One pair serves a 2 x 2 square. At 5 x 3, pixel (3, 1) reads from 15 + 0 + 2 = 17.
            size_t at = luma + (size_t)(y / 2) * w + (x / 2) * 2;
            s.U = f[at], s.V = f[at + 1];
        } else {
            // The same offset serves both planes, with the whole V plane before U. At 8 x 4, pixel
            // (5, 3) has offset 6, so V is at 38 and U at 46.
            size_t at = (size_t)(y / 2) * (w / 2) + x / 2;
            s.V = f[luma + at];
            s.U = f[luma + (size_t)(w / 2) * (h / 2) + at];
        }
        return s;
    }
    // Two pixels share four bytes. At an odd width the last pixel has only the first two of them
    // in its row, enough for its luma but not for both chroma bytes, which is why chroma is read
    // only under HasChroma.
    const uint8_t *pair = &f[(size_t)y * w * 2 + (x / 2) * 4];
    bool second = x & 1;
    if (kind == UYVY) {
        s.Y = pair[second ? 3 : 1];
        if (s.HasChroma) s.U = pair[0], s.V = pair[2];
    } else if (kind == YUY2) {
        s.Y = pair[second ? 2 : 0];
        if (s.HasChroma) s.U = pair[1], s.V = pair[3];
    } else {
        s.Y = pair[second ? 2 : 0];
        if (s.HasChroma) s.V = pair[1], s.U = pair[3];
    }
    return s;
}

// Takes a sum scaled by 32768, clamps it to 0 to 255 and drops the fraction, so results are
// truncated and not rounded.
int Channel(int64_t sum) {
    if (sum < 0) return 0;
    if (sum > 255 * 32768) return 255;
    return (int)(sum / 32768);
}

// Blue, green, red, alpha by the 15-bit BT.601 formula.
uint32_t ExpectedPixel(int y, int u, int v) {
    // Chroma is centred on 128, where it adds nothing. For Y 128, U 128, V 255 red is 128 +
    // 178.05, clamped to 255, green is 128 - 90.68, cut to 37, and blue stays 128.
    int64_t luma = (int64_t)y * 32768;
    int b = Channel(luma + (int64_t)(u - 128) * 58064);
    int g = Channel(luma - (int64_t)(u - 128) * 11272 - (int64_t)(v - 128) * 23396);
    int r = Channel(luma + (int64_t)(v - 128) * 45940);
    return 0xFF000000u | (uint32_t)r << 16 | (uint32_t)g << 8 | (uint32_t)b;
}

// Its top byte is 0x5A while decoded pixels have alpha 0xFF, so no written pixel can pass for the
// marker.
const uint32_t UNTOUCHED = 0x5A5A5A5Au;

// An ARGB image larger than the frame, filled with a marker.
struct Canvas {
    IMAGE_BUFFER Image = {};
    Canvas(int w, int h) {
        EXPECT_EQ(CreateArgb8ImageBuffer(w, h, &Image), 0);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) At(x, y) = UNTOUCHED;
    }
    ~Canvas() { ReleaseImageBuffer(&Image); }
    uint32_t &At(int x, int y) {
        // Pitch is in bytes, so the row is found through a byte pointer before the cast to 32-bit
        // pixels.
        return reinterpret_cast<uint32_t *>(static_cast<uint8_t *>(Image.Pixels) + (size_t)y * Image.Pitch)[x];
    }
};

Bytes RandomFrame(Layout kind, int w, int h, unsigned seed) {
    // A fixed seed gives the same frame on every run, so a failure can be repeated.
    std::mt19937 random(seed);
    Bytes f(FrameBytes(kind, w, h));
    for (uint8_t &b : f) b = (uint8_t)random();
    return f;
}

// Includes sizes that leave a remainder of a chroma sample, and some with no whole sample at all:
// width 1 has none in any layout, and 7 x 1 has none in NV12 or YV12.
const int SIZES[][2] = {{1, 1}, {2, 2}, {3, 3}, {4, 2}, {5, 3}, {6, 5}, {7, 1}, {1, 6}, {8, 4}, {9, 7}, {12, 6}};

TEST(ImageYuv, DecodeMatchesTheLayoutAtEverySize) {
    for (const LayoutCase &layout : LAYOUTS) {
        for (const auto &size : SIZES) {
            int w = size[0], h = size[1];
            SCOPED_TRACE(testing::Message() << layout.Name << " " << w << "x" << h);
            Bytes frame = RandomFrame(layout.Kind, w, h, w * 131 + h);
            // Two spare columns and rows make writes past the right or bottom edge visible.
            Canvas canvas(w + 2, h + 2);
            ASSERT_EQ(layout.Decode(frame.data(), w, h, &canvas.Image), 0);
            int wrong = 0;
            for (int y = 0; y < h + 2; ++y) {
                for (int x = 0; x < w + 2; ++x) {
                    // The marker must survive outside the frame and also at frame pixels without
                    // whole chroma, which the decoders leave alone.
                    uint32_t expected = UNTOUCHED;
                    if (x < w && y < h) {
                        Sample s = ReadPixel(layout.Kind, frame, w, h, x, y);
                        if (s.HasChroma) expected = ExpectedPixel(s.Y, s.U, s.V);
                    }
                    // Only mismatches reach the counter, and the first three of each frame are
                    // reported so that a broken decoder does not flood the log.
                    if (canvas.At(x, y) != expected && wrong++ < 3)
                        ADD_FAILURE() << "pixel " << x << "," << y << std::hex << " got " << canvas.At(x, y)
                                      << " want " << expected;
                }
            }
        }
    }
}

TEST(ImageYuv, SplitCopiesLumaAndWholeChromaPairs) {
    for (const LayoutCase &layout : LAYOUTS) {
        for (const auto &size : SIZES) {
            int w = size[0], h = size[1];
            SCOPED_TRACE(testing::Message() << layout.Name << " " << w << "x" << h);
            Bytes frame = RandomFrame(layout.Kind, w, h, w * 71 + h * 3);
            int cw = ChromaWidth(layout.Kind), ch = ChromaHeight(layout.Kind);
            int pairs = w / cw, rows = h / ch;
            const uint8_t guard = 0xA5;
            // Chroma is packed without row padding, two bytes for each whole pair: 5 x 3 NV12
            // gives 2 pairs in 1 row, 4 bytes. The 8 extra guard bytes catch overruns, and are the
            // whole buffer when there are no pairs.
            Bytes luma((size_t)w * h + 8, guard), chroma((size_t)pairs * 2 * rows + 8, guard);
            ASSERT_EQ(layout.Split(frame.data(), w, h, luma.data(), chroma.data()), 0);
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x)
                    ASSERT_EQ(luma[(size_t)y * w + x], ReadPixel(layout.Kind, frame, w, h, x, y).Y) << x << "," << y;
            for (int r = 0; r < rows; ++r) {
                for (int p = 0; p < pairs; ++p) {
                    // The top left pixel of a chroma sample stands for the whole sample and always
                    // has chroma.
                    Sample s = ReadPixel(layout.Kind, frame, w, h, p * cw, r * ch);
                    // The output order is U then V for every layout, also for YV12 and YVYU, which
                    // store V first.
                    ASSERT_EQ(chroma[((size_t)r * pairs + p) * 2], s.U) << p << "," << r;
                    ASSERT_EQ(chroma[((size_t)r * pairs + p) * 2 + 1], s.V) << p << "," << r;
                }
            }
            for (int i = 0; i < 8; ++i) {
                EXPECT_EQ(luma[(size_t)w * h + i], guard);
                EXPECT_EQ(chroma[(size_t)pairs * 2 * rows + i], guard);
            }
        }
    }
}

TEST(ImageYuv, KnownColoursAndBytes) {
    struct Row {
        int Y, U, V;
        int R, G, B;
    } rows[] = {
        {255, 128, 128, 255, 255, 255},
        {0, 128, 128, 0, 0, 0},
        {128, 128, 255, 255, 37, 128},
        {0, 0, 128, 0, 44, 0},
    };
    for (const Row &r : rows) {
        // One YUY2 pair of two equal pixels.
        uint8_t frame[4] = {(uint8_t)r.Y, (uint8_t)r.U, (uint8_t)r.Y, (uint8_t)r.V};
        Canvas canvas(2, 1);
        ASSERT_EQ(DecodeYUY2FrameToImageBuffer(frame, 2, 1, &canvas.Image), 0);
        const uint8_t *p = static_cast<const uint8_t *>(canvas.Image.Pixels);
        // In memory the 32-bit pixel lies as blue, green, red, alpha.
        EXPECT_EQ(p[0], r.B) << r.Y << " " << r.U << " " << r.V;
        EXPECT_EQ(p[1], r.G);
        EXPECT_EQ(p[2], r.R);
        EXPECT_EQ(p[3], 255);
    }
    const uint8_t bytes[4] = {10, 20, 30, 40};
    uint8_t luma[2], chroma[2];
    ASSERT_EQ(SplitYUY2FrameToPlanes(bytes, 2, 1, luma, chroma), 0);
    EXPECT_EQ(luma[0], 10);
    EXPECT_EQ(luma[1], 30);
    EXPECT_EQ(chroma[0], 20);
    EXPECT_EQ(chroma[1], 40);
    ASSERT_EQ(SplitYVYUFrameToPlanes(bytes, 2, 1, luma, chroma), 0);
    // The same bytes as above with the chroma roles swapped: YVYU holds V in the second byte and U
    // in the fourth.
    EXPECT_EQ(chroma[0], 40);
    EXPECT_EQ(chroma[1], 20);
    Canvas canvas(2, 1);
    ASSERT_EQ(DecodeYUY2FrameToImageBuffer(bytes, 2, 1, &canvas.Image), 0);
    EXPECT_EQ(canvas.At(0, 0), ExpectedPixel(10, 20, 40));
    // Both pixels of the pair share U 20 and V 40 and differ only in luma.
    EXPECT_EQ(canvas.At(1, 0), ExpectedPixel(30, 20, 40));
}

TEST(ImageYuv, BadArgumentsWriteNothing) {
    Bytes frame(64 * 3, 99);
    Canvas canvas(4, 4);
    // The altered copies share the canvas pixels, so a stray write through most of them would show
    // in the final marker check. Only canvas releases the memory.
    IMAGE_BUFFER narrowPitch = canvas.Image;
    // One byte less than four 32-bit pixels need.
    narrowPitch.Pitch = 4 * 4 - 1;
    IMAGE_BUFFER narrow = canvas.Image;
    narrow.Width = 3;
    IMAGE_BUFFER shallow = canvas.Image;
    shallow.Height = 3;
    IMAGE_BUFFER noPixels = canvas.Image;
    noPixels.Pixels = nullptr;
    IMAGE_BUFFER rgb24 = canvas.Image;
    InitRgb8ColorFormat(&rgb24.Format);
    struct Row {
        const char *What;
        const void *Frame;
        int W, H;
        IMAGE_BUFFER *Dest;
    } rows[] = {
        {"null frame", nullptr, 4, 4, &canvas.Image},
        {"zero width", frame.data(), 0, 4, &canvas.Image},
        {"negative height", frame.data(), 4, -2, &canvas.Image},
        {"null image", frame.data(), 4, 4, nullptr},
        {"no pixels", frame.data(), 4, 4, &noPixels},
        {"pitch below the width", frame.data(), 4, 4, &narrowPitch},
        {"image too narrow", frame.data(), 4, 4, &narrow},
        {"image too short", frame.data(), 4, 4, &shallow},
        {"24-bit image", frame.data(), 4, 4, &rgb24},
    };
    uint8_t luma[32], chroma[32];
    for (const LayoutCase &layout : LAYOUTS) {
        for (const Row &r : rows) EXPECT_EQ(layout.Decode(r.Frame, r.W, r.H, r.Dest), -1) << layout.Name << " " << r.What;
        EXPECT_EQ(layout.Split(nullptr, 4, 4, luma, chroma), -1) << layout.Name;
        EXPECT_EQ(layout.Split(frame.data(), 4, 4, nullptr, chroma), -1) << layout.Name;
        EXPECT_EQ(layout.Split(frame.data(), 4, 4, luma, nullptr), -1) << layout.Name;
        EXPECT_EQ(layout.Split(frame.data(), 4, 0, luma, chroma), -1) << layout.Name;
    }
    // After all the refused calls the canvas must still hold only markers.
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) EXPECT_EQ(canvas.At(x, y), UNTOUCHED);
}

}  // namespace
