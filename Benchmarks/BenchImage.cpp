// Image speed against references in the same process:
//   a 2048 x 2048 PNG and JPEG decoded through the engine's pipeline vs. libpng / libjpeg directly;
//   a 4-megapixel 32-bit to 16-bit conversion vs. memcpy of the same source bytes.
// Each ratio is engine time / reference time, the median of many runs of both in turn.
#include "BenchTiming.h"
#include "RvBaseImage.h"
#include "RvMemory.h"

#include <windows.h>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>
#include <png.h>
#include <jpeglib.h>

using namespace Ruvio;

namespace {

// Gives 4,194,304 pixels, or 16,777,216 bytes at four bytes each.
const int kSide = 2048;
// One decode of a 2048 x 2048 picture takes tens of milliseconds: a few runs per repetition.
const int kCalls = 1;

// A picture with smooth areas and detail, like a game's artwork.
std::vector<uint8_t> MakePicture() {
    std::vector<uint8_t> rgba(static_cast<size_t>(kSide) * kSide * 4);
    uint32_t noise = 12345;
    for (int y = 0; y < kSide; y++)
        for (int x = 0; x < kSide; x++) {
            // A linear congruential step that relies on unsigned wraparound. The seed is fixed, so
            // every run encodes and decodes the same picture.
            noise = noise * 1103515245u + 12345u;
            uint8_t *p = &rgba[(static_cast<size_t>(y) * kSide + x) * 4];
            // x / 8 climbs from 0 to 255 across the picture and the noise adds 0 to 7. The cast
            // wraps the sum at the right edge: 255 + 7 = 262 is stored as 6.
            p[0] = static_cast<uint8_t>(x / 8 + ((noise >> 16) & 7));
            p[1] = static_cast<uint8_t>(y / 8);
            p[2] = static_cast<uint8_t>((x ^ y) & 0xFF);
            // Alpha falls from 255 at the top left to 0 at the bottom right, where 4094 / 16 =
            // 255, so it cannot leave the byte's range.
            p[3] = static_cast<uint8_t>(255 - (x + y) / 16);
        }
    return rgba;
}

std::vector<uint8_t> EncodePng(const std::vector<uint8_t> &rgba) {
    png_image image = {};
    image.version = PNG_IMAGE_VERSION;
    image.width = kSide;
    image.height = kSide;
    image.format = PNG_FORMAT_RGBA;
    png_alloc_size_t size = 0;
    // With no buffer given, this pass only reports the size needed. The second pass then writes
    // into a vector of that size, and the vector is cut to the bytes really written. The row
    // stride of 0 means tightly packed rows.
    png_image_write_to_memory(&image, nullptr, &size, 0, rgba.data(), 0, nullptr);
    std::vector<uint8_t> out(size);
    png_image_write_to_memory(&image, out.data(), &size, 0, rgba.data(), 0, nullptr);
    out.resize(size);
    return out;
}

std::vector<uint8_t> EncodeJpeg(const std::vector<uint8_t> &rgba) {
    jpeg_compress_struct c;
    jpeg_error_mgr error;
    c.err = jpeg_std_error(&error);
    jpeg_create_compress(&c);
    unsigned char *buffer = nullptr;
    unsigned long size = 0;
    // Starting from a null buffer, libjpeg allocates the output itself and enlarges it as needed.
    // The block belongs to the caller, who has to free it.
    jpeg_mem_dest(&c, &buffer, &size);
    c.image_width = kSide;
    c.image_height = kSide;
    c.input_components = 4;
    // The fourth byte is skipped as padding, so alpha stays out of the JPEG. The input colour
    // space has to be set before jpeg_set_defaults, which derives the file's colour space from it.
    c.in_color_space = JCS_EXT_RGBX;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, 90, TRUE);
    jpeg_start_compress(&c, TRUE);
    while (c.next_scanline < c.image_height) {
        // The cast is needed because libjpeg's row type is not const, though the compressor only
        // reads the row. Each write advances next_scanline, which ends the loop.
        JSAMPROW row = const_cast<JSAMPROW>(&rgba[static_cast<size_t>(c.next_scanline) * kSide * 4]);
        jpeg_write_scanlines(&c, &row, 1);
    }
    // Finishing flushes the last bytes and settles buffer and size, so the copy below must come
    // after it.
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    std::vector<uint8_t> out(buffer, buffer + size);
    free(buffer);
    return out;
}

// A cursor over a file held in memory. It borrows the bytes, so the vector must outlive the
// decoding.
struct MemoryReader {
    const uint8_t *data;
    size_t at;
};

// libpng calls this for each piece of the file in turn and expects exactly length bytes, so the
// position has to advance by the same amount.
void ReadFromMemory(png_structp png, png_bytep out, png_size_t length) {
    MemoryReader *r = static_cast<MemoryReader *>(png_get_io_ptr(png));
    std::memcpy(out, r->data + r->at, length);
    r->at += length;
}

// The reference: libpng straight into one block, blue first as the engine's pixels are.
void DecodePngDirect(const std::vector<uint8_t> &file, uint8_t *pixels, png_bytep *rows) {
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // An error inside libpng jumps back to this point with a nonzero value; the structures are
    // released and the decode ends.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        return;
    }
    MemoryReader reader = {file.data(), 0};
    png_set_read_fn(png, &reader, ReadFromMemory);
    png_read_info(png, info);
    // Must be requested before png_read_update_info, which applies the transformations to the row
    // size read next. For this RGBA picture a row is 2048 * 4 = 8192 bytes.
    png_set_bgr(png);
    png_read_update_info(png, info);
    size_t rowBytes = png_get_rowbytes(png, info);
    // png_read_image wants one pointer per row. The array comes from the caller, so that it is not
    // allocated in every timed run.
    for (int y = 0; y < kSide; y++) rows[y] = pixels + y * rowBytes;
    png_read_image(png, rows);
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
}

// Writes three bytes per pixel in tightly packed rows, so the caller must provide width * height *
// 3 bytes, here 12,582,912.
void DecodeJpegDirect(const std::vector<uint8_t> &file, uint8_t *pixels) {
    jpeg_decompress_struct d;
    jpeg_error_mgr error;
    d.err = jpeg_std_error(&error);
    jpeg_create_decompress(&d);
    jpeg_mem_src(&d, file.data(), static_cast<unsigned long>(file.size()));
    jpeg_read_header(&d, TRUE);
    // Has to stand between reading the header, which sets a default output colour space, and
    // starting the decompression, which fixes it.
    d.out_color_space = JCS_EXT_BGR;
    jpeg_start_decompress(&d);
    while (d.output_scanline < d.output_height) {
        JSAMPROW row = pixels + static_cast<size_t>(d.output_scanline) * d.output_width * 3;
        jpeg_read_scanlines(&d, &row, 1);
    }
    jpeg_finish_decompress(&d);
    jpeg_destroy_decompress(&d);
}

void DecodeThroughPipeline(const std::vector<uint8_t> &file) {
    IMAGE_LOAD_PARAMS params;
    InitImageLoadParams(&params, 0);
    IMAGE_BUFFER image;
    if (LoadImageFromSource(&params, nullptr, file.data(), static_cast<int>(file.size()), 1, 0, 0, &image, nullptr,
                            nullptr) != 0)
        std::printf("pipeline decode failed\n");
    // The release is part of the timed work, as the free is in the references.
    ReleaseImageBuffer(&image);
}

void Report(const char *what, const BENCH_RATIO &r, const char *aim) {
    std::printf("%-40s engine %8.2f ms  reference %8.2f ms\n", what, r.Measured * 1000, r.Reference * 1000);
    ReportRatio(what, r.Ratio, aim);
}

}  // namespace

int main() {
    std::vector<uint8_t> picture = MakePicture();
    std::vector<uint8_t> png = EncodePng(picture), jpeg = EncodeJpeg(picture);
    std::vector<uint8_t> pixels(static_cast<size_t>(kSide) * kSide * 4);
    std::vector<png_bytep> rows(kSide);

    // The references allocate their output per run as the pipeline does.
    BENCH_RATIO r = MedianTimeRatio(
        [&] {
            uint8_t *out = static_cast<uint8_t *>(std::malloc(pixels.size()));
            DecodePngDirect(png, out, rows.data());
            std::free(out);
        },
        [&] { DecodeThroughPipeline(png); }, kCalls, kBenchRepetitions, 1);
    Report("PNG through the pipeline / libpng directly (time)", r, "<=1.05");

    r = MedianTimeRatio(
        [&] {
            // Three bytes per pixel instead of the PNG's four, as the JPEG is decoded without
            // alpha.
            uint8_t *out = static_cast<uint8_t *>(std::malloc(static_cast<size_t>(kSide) * kSide * 3));
            DecodeJpegDirect(jpeg, out);
            std::free(out);
        },
        [&] { DecodeThroughPipeline(jpeg); }, kCalls, kBenchRepetitions, 1);
    Report("JPEG through the pipeline / libjpeg directly (time)", r, "<=1.05");

    COLOR_FORMAT xrgb, c565;
    InitXrgb8ColorFormat(&xrgb);
    // The masks place red in bits 11 to 15, green in bits 5 to 10 and blue in bits 0 to 4.
    InitColorFormat(&c565, 16, 0xF800, 0x7E0, 0x1F, 0, 0, 0, 0);
    std::vector<uint8_t> narrow(static_cast<size_t>(kSide) * kSide * 2), copy(pixels.size());
    RECT all = {0, 0, kSide, kSide};
    // The memcpy reads and writes 16 MB, while the conversion reads the same 16 MB but writes only
    // 8 MB.
    r = MedianTimeRatio([&] { std::memcpy(copy.data(), picture.data(), picture.size()); },
                        [&] {
                            // The pitches are in bytes: 4096 for a 16-bit row and 8192 for a
                            // 32-bit row.
                            ConvertColorFormatRect(narrow.data(), kSide * 2, &c565, picture.data(), kSide * 4, &xrgb,
                                                   nullptr, 0, nullptr, 0, 0, &all, 0, 0, 0, 0, 0, 0, 0, 0);
                        },
                        kCalls, kBenchRepetitions, 1);
    Report("4 MP 32-bit to 16-bit / memcpy (time)", r, "");
    return 0;
}
