// Fuzz targets for the picture parsers (BMP, JPEG, PNG, TGA, DDS, TIFF, raw BGRA) and for graph
// loading from memory, each a bounded mutation loop over its fixtures in Tests/Fixtures/Images; and
// the inputs that once broke a parser, each with the result the engine must give.
//
// Graph loading needs the engine's window:
// RUVIO_TEST_NEEDS_WINDOW
#include "AllocationCost.h"
#include "FuzzHarness.h"
#include "LogCapture.h"
#include "RvGraphics.h"
#include "RvHandle.h"
#include "RvSystemWin.h"
#include "RvWindow.h"
#include "TestImageSupport.h"
#include "EngineTestSupport.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <initializer_list>
#include <string>
#include <vector>

using namespace Ruvio;
using namespace RuvioTest;

namespace {

// Mutated inputs per fixture in CI; RUVIO_FUZZ_ROUNDS sets a longer run.
const int kDecoderRounds = 300;
const int kGraphRounds = 25;

FUZZ_FIXTURE Fixture(const std::string &name) { return ReadFuzzFixture(FixturePath("Images/" + name), name); }

std::vector<FUZZ_FIXTURE> Fixtures(std::initializer_list<const char *> names) {
    std::vector<FUZZ_FIXTURE> fixtures;
    for (const char *name : names) fixtures.push_back(Fixture(name));
    return fixtures;
}

// Whether every row that a reader stepping by Pitch visits lies inside the bytes the image says
// it holds.
bool RowsInsideBlock(const IMAGE_BUFFER &image) {
    int size = GetImageBufferDataSize(&image);
    if (image.Format.Kind != 0) return size > 0;
    int64_t row = static_cast<int64_t>(image.Width) * image.Format.BytesPerPixel;
    return size > 0 && image.Pitch >= row && static_cast<int64_t>(image.Pitch) * (image.Height - 1) + row <= size;
}

// Uses a decoded picture the way the engine does: the converter, the mirror and the half turn step
// through its rows by Pitch, and a block image is decompressed on the way. Large pictures are only
// read at their corners, to keep a run short.
void UseDecodedImage(IMAGE_BUFFER *image) {
    int r, g, b, a;
    if (static_cast<int64_t>(image->Width) * image->Height > (1 << 16)) {
        ReadImageBufferPixel(image, image->Width - 1, image->Height - 1, &r, &g, &b, &a);
        return;
    }
    IMAGE_BUFFER argb;
    if (CreateArgb8ImageBuffer(image->Width, image->Height, &argb) == 0) {
        CopyImageBuffer(0, 0, image, &argb);
        ReleaseImageBuffer(&argb);
    }
    FlipImageBufferHorizontally(image);
    RotateImageBuffer180(image);
    for (int y = 0; y < image->Height; y++)
        for (int x = 0; x < image->Width; x++) ReadImageBufferPixel(image, x, y, &r, &g, &b, &a);
}

// One decoder on one input: the header alone, then the whole picture. A picture it takes must fit
// the size ceiling and its rows must lie inside its block; a refusal leaves nothing behind.
void DecodeAndUse(IMAGE_LOADER_FN decoder, const FuzzBytes &input) {
    IMAGE_BUFFER image;
    if (DecodeBytes(decoder, input, &image, 1) == 0) {
        EXPECT_EQ(image.Pixels, nullptr);
    }
    if (DecodeBytes(decoder, input, &image) != 0) {
        EXPECT_EQ(image.Pixels, nullptr);
        return;
    }
    EXPECT_TRUE(ImageSizeFits(image.Width, image.Height)) << image.Width << " x " << image.Height;
    bool inside = image.Pixels != nullptr && RowsInsideBlock(image);
    EXPECT_TRUE(inside) << image.Width << " x " << image.Height << ", pitch " << image.Pitch;
    if (inside) UseDecodedImage(&image);
    ReleaseImageBuffer(&image);
    EXPECT_EQ(CheckAllocatorHeaps(), 0);
}

int FuzzDecoder(IMAGE_LOADER_FN decoder, std::initializer_list<const char *> names) {
    FUZZ_LIMITS limits;
    limits.Rounds = kDecoderRounds;
    int tried = RunMutationLoop(Fixtures(names), limits, [decoder](const FuzzBytes &input) { DecodeAndUse(decoder, input); });
    std::printf("%d mutated inputs tried\n", tried);
    return tried;
}

TEST(ImageFuzz, Bmp) {
    FuzzDecoder(DecodeBmpImage, {"bmp-palette4.bmp", "bmp-palette8.bmp", "bmp-rgb24.bmp", "bmp-rle8.bmp", "bmp-rgb555.bmp",
                                 "bmp-rle8-end-of-bitmap-16384x4096.bmp"});
}

TEST(ImageFuzz, Jpeg) {
    FuzzDecoder(DecodeJpegImage, {"jpeg-baseline.jpg", "jpeg-progressive.jpg", "jpeg-grey.jpg", "jpeg-arithmetic.jpg",
                                  "jpeg-arithmetic-progressive.jpg", "jpeg-restart-markers.jpg",
                                  "jpeg-huffman-2048x2048-restart-interval-tem-marker-then-zeros.jpg"});
}

TEST(ImageFuzz, Png) {
    FuzzDecoder(DecodePngImage,
                {"png-rgba.png", "png-palette.png", "png-grey16.png", "png-grey-alpha.png", "png-interlaced.png",
                 "png-16384x4096-second-image-data-chunk-past-the-end.png"});
}

TEST(ImageFuzz, Tga) {
    FuzzDecoder(DecodeTgaImage, {"tga-plain24.tga", "tga-rle24.tga", "tga-rle32.tga", "tga-mapped.tga"});
}

TEST(ImageFuzz, Dds) {
    FuzzDecoder(DecodeDdsImage, {"dds-argb-pitch-mips.dds", "dds-rgb24-padded-pitch.dds", "dds-dxt1-mips.dds",
                                 "dds-dxt5.dds", "dds-dxt3-cube.dds", "dds-half-float.dds",
                                 "dds-huge-pitch-with-mips.dds", "dds-wide-pitch-with-mips.dds"});
}

TEST(ImageFuzz, Tiff) {
    FuzzDecoder(DecodeTiffImage, {"tiff-plain-strips.tif", "tiff-bigendian.tif", "tiff-lzw.tif", "tiff-deflate.tif",
                                  "tiff-packbits.tif", "tiff-g4-fax-16384x4096-one-byte-strip.tif",
                                  "tiff-4080-unknown-tags-name-one-block.tif", "tiff-16384-strips-on-one-row.tif",
                                  "tiff-lab16-lzw.tif", "tiff-ycbcr-subsampled.tif", "tiff-palette4.tif", "tiff-grey2.tif",
                                  "tiff-rgba16-planes-deflate.tif", "tiff-cmyk-planes.tif", "tiff-sgi-log-l.tif",
                                  "tiff-sgi-log-luv.tif", "tiff-logl-4096x4096-bits-per-sample-1.tif"});
}

TEST(ImageFuzz, BgraRaw) { FuzzDecoder(DecodeBgraRawImage, {"bgra-8bit.bgra", "bgra-16bit.bgra"}); }

// ---- inputs that broke a parser --------------------------------------------------------------

struct FINDING {
    const char *File;
    int Result;
    int Width, Height, Pitch, MipCount;
    const wchar_t *Log;  // what the refusal logs
};

// A DDS whose header pitch disagrees with its packed mip levels gets rows a row apart; pictures
// larger than a graph can hold are refused from their header, before the decoder starts; a BMP of
// a depth no DIB has is not handed to GDI; a PNG chunk that claims more than the file holds is
// refused before anything is allocated for it, as are run-length BMP data and a fax strip far too
// small for the size their headers claim; a JPEG frame larger than its coded bytes back (an
// arithmetic frame from two bytes, a Huffman frame with zeros after its end marker, or after a
// marker at which the library stops reading the scan: TEM, a restart marker without a restart
// interval or past the scan's last restart point, TEM inside a restart interval) is refused before
// the library allocates for it; so is a PNG whose second image data chunk runs 2 GB past the end of
// the file (it backs nothing), a TIFF directory of thousands of tags naming one block, TIFF strips
// that name the same bytes, and LogLuv and LogL strips sized by the 1-bit samples they state,
// which their codec decodes as 8-bit ones. Real LogLuv and LogL pictures and a JPEG with restart
// markers decode.
TEST(ImageFindings, EachInputGivesItsResult) {
    const wchar_t *jpegTooSmall = L"JPEG: the file is too small for the size it declares";
    const wchar_t *tiffTooSmall = L"TIFF: the file is too small for the size it declares";
    const FINDING findings[] = {
        {"dds-huge-pitch-with-mips.dds", 0, 4, 4, 16, 1, nullptr},
        {"dds-wide-pitch-with-mips.dds", 0, 1, 4, 4, 3, nullptr},
        {"dds-dxt1-256x3.dds", 0, 256, 3, 0, 0, nullptr},
        {"jpeg-progressive-65407x61695.jpg", -1, 0, 0, 0, 0, L"JPEG: the image is larger than a graph can hold"},
        {"jpeg-baseline-16387x16386.jpg", -1, 0, 0, 0, 0, L"JPEG: the image is larger than a graph can hold"},
        {"jpeg-arithmetic-16384x4096-from-two-zero-bytes.jpg", -1, 0, 0, 0, 0, jpegTooSmall},
        {"jpeg-huffman-16384x4096-zeros-after-end.jpg", -1, 0, 0, 0, 0, jpegTooSmall},
        {"jpeg-huffman-16384x4096-tem-marker-then-zeros.jpg", -1, 0, 0, 0, 0, jpegTooSmall},
        {"jpeg-huffman-2048x2048-restart-marker-without-interval-then-zeros.jpg", -1, 0, 0, 0, 0, jpegTooSmall},
        {"jpeg-arithmetic-444-3072x2048-tem-marker-then-zeros.jpg", -1, 0, 0, 0, 0, jpegTooSmall},
        {"jpeg-progressive-444-1024x1024-tem-marker-then-zeros.jpg", -1, 0, 0, 0, 0, jpegTooSmall},
        {"jpeg-huffman-2048x2048-restart-interval-tem-marker-then-zeros.jpg", -1, 0, 0, 0, 0, jpegTooSmall},
        {"jpeg-huffman-2048x2048-restart-markers-past-the-last-interval.jpg", -1, 0, 0, 0, 0, jpegTooSmall},
        {"jpeg-restart-markers.jpg", 0, 100, 60, 300, 0, nullptr},
        {"tiff-declares-2GB-of-pixels.tif", -1, 0, 0, 0, 0, L"TIFF: the image is larger than a graph can hold"},
        {"bmp-2-bit-depth.bmp", -1, 0, 0, 0, 0, L"BMP: unsupported bit depth"},
        {"png-text-chunk-claims-1GB.png", -1, 0, 0, 0, 0, L"PNG: a chunk is longer than the rest of the file"},
        {"png-16384x4096-second-image-data-chunk-past-the-end.png", -1, 0, 0, 0, 0,
         L"PNG: the file is too small for the size it declares"},
        {"bmp-rle8-end-of-bitmap-16384x4096.bmp", -1, 0, 0, 0, 0, L"BMP: the run-length data is too short for the size its header says"},
        {"tiff-g4-fax-16384x4096-one-byte-strip.tif", -1, 0, 0, 0, 0, tiffTooSmall},
        {"tiff-4080-unknown-tags-name-one-block.tif", -1, 0, 0, 0, 0, L"TIFF: the directory has more entries than a picture needs"},
        {"tiff-cielab-16384-row-strips-on-three-bytes.tif", -1, 0, 0, 0, 0, L"TIFF: strips of the picture share their bytes"},
        {"tiff-16384-strips-on-one-row.tif", -1, 0, 0, 0, 0, L"TIFF: strips of the picture share their bytes"},
        {"tiff-logluv-16384x4096-bits-per-sample-1.tif", -1, 0, 0, 0, 0, tiffTooSmall},
        {"tiff-logl-4096x4096-bits-per-sample-1.tif", -1, 0, 0, 0, 0, tiffTooSmall},
        {"tiff-sgi-log-luv.tif", 0, 160, 24, 640, 0, nullptr},
        {"tiff-sgi-log-l.tif", 0, 4, 8, 16, 0, nullptr},
    };
    for (const FINDING &f : findings) {
        SCOPED_TRACE(f.File);
        FuzzBytes bytes = Fixture(f.File).Bytes;
        int before = GetAllocCount();
        AllocationCost cost;
        LogCapture log;
        IMAGE_BUFFER image;
        ASSERT_EQ(DecodeWithTable(bytes, &image) >= 0 ? 0 : -1, f.Result);
        if (f.Result == 0) {
            EXPECT_EQ(image.Width, f.Width);
            EXPECT_EQ(image.Height, f.Height);
            EXPECT_EQ(image.Pitch, f.Pitch);
            EXPECT_EQ(image.MipCount, f.MipCount);
            EXPECT_TRUE(RowsInsideBlock(image));
            UseDecodedImage(&image);
            ReleaseImageBuffer(&image);
        } else {
            EXPECT_NE(log.Text().find(f.Log), std::wstring::npos);
            EXPECT_LT(cost.EngineBytes(), 1u << 20);
            EXPECT_LT(cost.LibraryBytes(), 1 << 20);
        }
        EXPECT_EQ(CheckAllocatorHeaps(), 0);
        EXPECT_EQ(GetAllocCount(), before);
    }
}

// ---- graph loading from memory ---------------------------------------------------------------

class GraphLoadFuzz : public ::testing::Test {
protected:
    static void SetUpTestSuite() { RuvioTest::StartEngineInSoftware(); }
    static void TearDownTestSuite() { RuvioTest::EndEngineInSoftware(); }
    void SetUp() override { ASSERT_EQ(IsEngineInitialised(), 1); }
};

// Loads bytes as a graph, plain or mirrored, with the same bytes as its alpha picture, and as a
// divided set; every graph made is deleted again.
void LoadGraphs(const FuzzBytes &input, int mirror) {
    GRAPH_LOAD_PARAMS params;
    InitGraphLoadParams(&params);
    int size = static_cast<int>(input.size());
    int graph = LoadGraphFromMemoryWithSettings(&params, 0, -1, input.data(), size, nullptr, 0, 1, mirror, 0);
    if (graph != -1) DeleteHandle(graph);
    graph = LoadGraphFromMemoryWithSettings(&params, 0, -1, input.data(), size, input.data(), size, 1, mirror, 0);
    if (graph != -1) DeleteHandle(graph);
    int cells[4] = {-1, -1, -1, -1};
    if (LoadDividedGraphFromMemory(input.data(), size, 4, 2, 2, 4, 4, cells, 1, mirror, nullptr, 0) == 0)
        for (int cell : cells) DeleteHandle(cell);
}

// A picture of the caller's, mirrored for the load, is as it was afterwards.
void CreateGraphFromCallersImage(const FuzzBytes &input, int mirror) {
    IMAGE_BUFFER image;
    if (DecodeWithTable(input, &image) < 0) return;
    int size = GetImageBufferDataSize(&image);
    FuzzBytes before;
    if (size > 0) before.assign(static_cast<uint8_t *>(image.Pixels), static_cast<uint8_t *>(image.Pixels) + size);
    GRAPH_LOAD_PARAMS params;
    InitGraphLoadParams(&params);
    int graph = CreateGraphFromImagesWithSettings(&params, 0, -1, &image, nullptr, 1, mirror, 0, 0);
    if (graph != -1) DeleteHandle(graph);
    if (size > 0) {
        EXPECT_EQ(GetImageBufferDataSize(&image), size);
        EXPECT_TRUE(std::equal(before.begin(), before.end(), static_cast<uint8_t *>(image.Pixels)));
    }
    ReleaseImageBuffer(&image);
}

TEST_F(GraphLoadFuzz, FromMemoryPlainAndMirrored) {
    FUZZ_LIMITS limits;
    limits.Rounds = kGraphRounds;
    // The decoded picture, its graph's image and the conversion between them may be alive at once.
    limits.AllocCeilingBytes = 800u << 20;
    limits.ProcessGrowthCeilingBytes = 1000u << 20;
    int round = 0;
    int tried = RunMutationLoop(Fixtures({"png-rgba.png", "jpeg-baseline.jpg", "bmp-rle8.bmp", "tga-rle32.tga",
                                          "dds-dxt1-mips.dds", "dds-argb-pitch-mips.dds", "tiff-lzw.tif",
                                          "bgra-8bit.bgra"}),
                                limits, [&round](const FuzzBytes &input) {
                                    int mirror = round++ & 1;
                                    LoadGraphs(input, mirror);
                                    CreateGraphFromCallersImage(input, mirror);
                                    EXPECT_EQ(CheckAllocatorHeaps(), 0);
                                });
    std::printf("%d mutated inputs tried\n", tried);
}

// A picture whose bytes cannot make the size it claims is refused as a graph too, before any
// block of that size is taken.
TEST_F(GraphLoadFuzz, PicturesTheirBytesCannotMakeCostNothingAsGraphs) {
    GRAPH_LOAD_PARAMS params;
    InitGraphLoadParams(&params);
    for (const char *name : {"bmp-rle8-end-of-bitmap-16384x4096.bmp", "tiff-g4-fax-16384x4096-one-byte-strip.tif",
                             "tiff-logluv-16384x4096-bits-per-sample-1.tif", "tiff-logl-4096x4096-bits-per-sample-1.tif",
                             "jpeg-huffman-16384x4096-tem-marker-then-zeros.jpg",
                             "jpeg-huffman-2048x2048-restart-marker-without-interval-then-zeros.jpg",
                             "jpeg-arithmetic-444-3072x2048-tem-marker-then-zeros.jpg",
                             "jpeg-progressive-444-1024x1024-tem-marker-then-zeros.jpg"}) {
        SCOPED_TRACE(name);
        FuzzBytes bytes = Fixture(name).Bytes;
        AllocationCost cost;
        EXPECT_EQ(LoadGraphFromMemoryWithSettings(&params, 0, -1, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0, 1, 0, 0),
                  -1);
        EXPECT_LT(cost.EngineBytes(), 1u << 20);
        EXPECT_LT(cost.LibraryBytes(), 1 << 20);
        EXPECT_EQ(CheckAllocatorHeaps(), 0);
    }
}

// The DXT1 picture that a mirrored load once flipped as 32-bit pixels, from a file and from the
// caller's own image.
TEST_F(GraphLoadFuzz, MirroredBlockPictureLoads) {
    FuzzBytes bytes = Fixture("dds-dxt1-256x3.dds").Bytes;
    GRAPH_LOAD_PARAMS params;
    InitGraphLoadParams(&params);
    for (int mirror : {0, 1}) {
        int graph = LoadGraphFromMemoryWithSettings(&params, 0, -1, bytes.data(), static_cast<int>(bytes.size()),
                                                    nullptr, 0, 1, mirror, 0);
        ASSERT_NE(graph, -1);
        int w = 0, h = 0;
        EXPECT_EQ(QueryGraphSize(graph, &w, &h), 0);
        EXPECT_EQ(w, 256);
        EXPECT_EQ(h, 3);
        DeleteHandle(graph);
        EXPECT_EQ(CheckAllocatorHeaps(), 0);
    }
    IMAGE_BUFFER image;
    ASSERT_GE(DecodeWithTable(bytes, &image), 0);
    ASSERT_EQ(image.Format.Kind, 1);
    FuzzBytes blocks(static_cast<uint8_t *>(image.Pixels), static_cast<uint8_t *>(image.Pixels) + 512);
    int graph = CreateGraphFromImagesWithSettings(&params, 0, -1, &image, nullptr, 1, 1, 0, 0);
    EXPECT_NE(graph, -1);
    DeleteHandle(graph);
    EXPECT_EQ(image.Format.Kind, 1);
    EXPECT_TRUE(std::equal(blocks.begin(), blocks.end(), static_cast<uint8_t *>(image.Pixels)));
    ReleaseImageBuffer(&image);
    EXPECT_EQ(CheckAllocatorHeaps(), 0);
}

}  // namespace
