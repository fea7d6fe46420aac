// JPEG, PNG and TIFF decoding through libjpeg, libpng and libtiff, fed from DATA_STREAMs.
//
// libjpeg and libpng report errors by long jump. The functions that set a jump point and every
// frame a jump can cross hold only plain data: nothing with a destructor lives there. What a
// decode allocates is kept in a plain record owned by the caller, which frees it after a jump.
#include "RvUseCLib.h"
#include "RvBaseImageInternal.h"

#include "RvLog.h"
#include "RvMemory.h"
#include "RvUseCLibTiffDirectory.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <climits>
#include <cpuid.h>

#include <png.h>
#include <zlib.h>
#include <jpeglib.h>
#include <jerror.h>
#include <tiffio.h>

namespace Ruvio {

namespace {

int64_t MeasureBytesToEnd(DATA_STREAM *stream) {
    int64_t start = stream->Functions.Tell(stream->Handle);
    stream->Functions.Seek(stream->Handle, 0, 2);
    int64_t end = stream->Functions.Tell(stream->Handle);
    stream->Functions.Seek(stream->Handle, start, 0);
    return end > start ? end - start : 0;
}

bool ReadExactly(DATA_STREAM *stream, void *buffer, size_t bytes) {
    return stream->Functions.Read(buffer, 1, bytes, stream->Handle) == bytes;
}

int Refuse(const wchar_t *text) {
    LogFormat(L"%ls", text);
    return -1;
}

// Reads the first bytes of the stream and puts the stream back at 0.
bool PeekStart(DATA_STREAM *stream, void *buffer, size_t bytes) {
    bool ok = ReadExactly(stream, buffer, bytes);
    stream->Functions.Seek(stream->Handle, 0, 0);
    return ok;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// PNG

struct PNG_STREAM_SOURCE {
    DATA_STREAM *Stream;
    int64_t BytesLeft;
};

namespace {

// Everything one PNG decode owns, so that a long jump leaves nothing behind.
struct PNG_DECODE_STATE {
    png_structp Png;
    png_infop Info;
    png_bytep *Rows;
    void *Pixels;
    int GreyAlpha;  // the rows hold grey and alpha pairs, to be widened to ARGB
};

// Deflate makes at most 1032 bytes of one, so a file cannot hold more pixel data than that.
const int64_t kDeflateMaxRatio = 1032;

const png_size_t kPngChunkHeadBytes = 8;  // length and type
const int64_t kPngChunkCrcBytes = 4;

// The library reads each chunk's head in one call just before it handles the chunk, and may then
// allocate what the length there says: a chunk that claims more than the rest of the file is
// refused at its head.
void CheckPngChunkLength(png_structp png, const PNG_STREAM_SOURCE *source, png_const_bytep head) {
    if (static_cast<int64_t>(png_get_uint_32(head)) + kPngChunkCrcBytes <= source->BytesLeft) return;
    Refuse(L"PNG: a chunk is longer than the rest of the file");
    png_error(png, "chunk longer than the rest of the file");
}

void PngStreamRead(png_structp png, png_bytep data, png_size_t length) {
    PNG_STREAM_SOURCE *source = static_cast<PNG_STREAM_SOURCE *>(png_get_io_ptr(png));
    if (source->BytesLeft < static_cast<int64_t>(length) || !ReadExactly(source->Stream, data, length))
        png_error(png, "Read Error");
    source->BytesLeft -= static_cast<int64_t>(length);
    if ((png_get_io_state(png) & PNG_IO_MASK_LOC) == PNG_IO_CHUNK_HDR && length == kPngChunkHeadBytes)
        CheckPngChunkLength(png, source, data);
}

// Reads the image data the pixels are made of, as the library takes it: the data of the first run
// of image data chunks. A chunk of another type ends the run, and so does one that runs past the
// end of the file, which is refused at its head. The stream is left anywhere; callers put it back.
struct PNG_IMAGE_DATA_READER {
    DATA_STREAM *Stream;
    int64_t End;        // of the file
    int64_t NextChunk;  // where the head of the next chunk starts
    int64_t At;         // where the unread data of the current chunk starts
    int64_t Left;       // of the current chunk's data
    uLong Crc;          // of the current chunk's type and the data read of it
    bool Started;
    bool Ended;
    bool Damaged;       // a chunk's checksum did not match
};

void StartPngImageData(PNG_IMAGE_DATA_READER *reader, DATA_STREAM *stream, int64_t end) {
    *reader = PNG_IMAGE_DATA_READER{};
    reader->Stream = stream;
    reader->End = end;
    reader->NextChunk = 8;
}

// Moves to the next image data chunk of the run; false when the run has ended.
bool NextPngImageDataChunk(PNG_IMAGE_DATA_READER *reader) {
    png_byte head[kPngChunkHeadBytes];
    DATA_STREAM *stream = reader->Stream;
    while (!reader->Ended && reader->NextChunk + static_cast<int64_t>(kPngChunkHeadBytes) <= reader->End) {
        stream->Functions.Seek(stream->Handle, reader->NextChunk, 0);
        if (!ReadExactly(stream, head, kPngChunkHeadBytes)) break;
        bool imageData = std::memcmp(head + 4, "IDAT", 4) == 0;
        if (!imageData && (reader->Started || std::memcmp(head + 4, "IEND", 4) == 0)) break;
        int64_t length = png_get_uint_32(head);
        reader->At = reader->NextChunk + static_cast<int64_t>(kPngChunkHeadBytes);
        reader->NextChunk = reader->At + length + kPngChunkCrcBytes;
        if (imageData && reader->NextChunk > reader->End) break;
        if (imageData) {
            reader->Left = length;
            reader->Crc = crc32(crc32(0, nullptr, 0), head + 4, 4);
            reader->Started = true;
            return true;
        }
    }
    reader->Ended = true;
    return false;
}

// Checks the checksum of the chunk whose data has been read whole.
bool CheckPngImageDataCrc(PNG_IMAGE_DATA_READER *reader) {
    png_byte stored[kPngChunkCrcBytes];
    DATA_STREAM *stream = reader->Stream;
    stream->Functions.Seek(stream->Handle, reader->At, 0);
    if (ReadExactly(stream, stored, sizeof(stored)) && png_get_uint_32(stored) == (reader->Crc & 0xFFFFFFFFu)) return true;
    reader->Damaged = reader->Ended = true;
    return false;
}

// Reads up to `size` bytes of image data; 0 at the end of the run or at a damaged chunk, after
// which the library reads no further image data either.
size_t ReadPngImageData(PNG_IMAGE_DATA_READER *reader, uint8_t *buffer, size_t size) {
    while (reader->Left == 0) {
        if (reader->Started && !reader->Ended && !CheckPngImageDataCrc(reader)) return 0;
        if (!NextPngImageDataChunk(reader)) return 0;
    }
    size_t step = static_cast<size_t>(std::min(static_cast<int64_t>(size), reader->Left));
    DATA_STREAM *stream = reader->Stream;
    stream->Functions.Seek(stream->Handle, reader->At, 0);
    if (!ReadExactly(stream, buffer, step)) {
        reader->Ended = true;
        return 0;
    }
    reader->Crc = crc32(reader->Crc, buffer, static_cast<uInt>(step));
    reader->At += static_cast<int64_t>(step);
    reader->Left -= static_cast<int64_t>(step);
    return step;
}

// The bytes of image data the file holds: only they back the pixels, not text or other chunks,
// image data chunks after another chunk or past the end of the file, nor bytes after the end chunk.
// The stream is put back where it was.
int64_t CountPngImageDataBytes(DATA_STREAM *stream) {
    int64_t start = stream->Functions.Tell(stream->Handle);
    PNG_IMAGE_DATA_READER reader;
    StartPngImageData(&reader, stream, start + MeasureBytesToEnd(stream));
    int64_t total = 0;
    while (NextPngImageDataChunk(&reader)) total += reader.Left;
    stream->Functions.Seek(stream->Handle, start, 0);
    return total;
}

// The rows of the inflated image data, as the library reads them: the rows of each interlace pass
// (Adam7's seven, or the picture once), each with its filter byte.
struct PNG_ROW_LAYOUT {
    int Passes;
    int64_t Rows[7];
    int64_t RowBytes[7];  // with the filter byte
};

void LayOutPngRows(PNG_ROW_LAYOUT *layout, int64_t width, int64_t height, int pixelBits, bool interlaced) {
    static const int kAdam7[7][4] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                                     {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};
    static const int kWhole[1][4] = {{0, 0, 1, 1}};
    const int(*passes)[4] = interlaced ? kAdam7 : kWhole;
    layout->Passes = 0;
    for (int i = 0; i < (interlaced ? 7 : 1); i++) {
        int64_t columns = (width - passes[i][0] + passes[i][2] - 1) / passes[i][2];
        int64_t rows = (height - passes[i][1] + passes[i][3] - 1) / passes[i][3];
        if (columns <= 0 || rows <= 0) continue;
        layout->Rows[layout->Passes] = rows;
        layout->RowBytes[layout->Passes] = 1 + (columns * pixelBits + 7) / 8;
        layout->Passes++;
    }
}

int64_t PngInflatedBytes(const PNG_ROW_LAYOUT &layout) {
    int64_t total = 0;
    for (int i = 0; i < layout.Passes; i++) total += layout.Rows[i] * layout.RowBytes[i];
    return total;
}

// Follows inflated bytes through the rows: each row must begin with a filter the library knows.
struct PNG_ROW_CURSOR {
    const PNG_ROW_LAYOUT *Layout;
    int Pass;
    int64_t Row;
    int64_t At;  // in the row
};

bool FollowPngRows(PNG_ROW_CURSOR *cursor, const uint8_t *bytes, size_t size) {
    const PNG_ROW_LAYOUT &layout = *cursor->Layout;
    while (size > 0 && cursor->Pass < layout.Passes) {
        if (cursor->At == 0 && bytes[0] >= PNG_FILTER_VALUE_LAST) return false;
        int64_t step = std::min(static_cast<int64_t>(size), layout.RowBytes[cursor->Pass] - cursor->At);
        bytes += step, size -= static_cast<size_t>(step), cursor->At += step;
        if (cursor->At < layout.RowBytes[cursor->Pass]) continue;
        cursor->At = 0;
        if (++cursor->Row == layout.Rows[cursor->Pass]) cursor->Row = 0, cursor->Pass++;
    }
    return true;
}

// Whether the image data makes every row as the library would read it, followed without keeping
// what it makes: the Deflate stream (with the window its zlib header states) inflates to all rows,
// each row has a known filter, and each chunk the rows need whole has a matching checksum. The
// stream is put back where it was.
bool PngImageDataMakesRows(DATA_STREAM *stream, const PNG_ROW_LAYOUT &layout) {
    const size_t kInBytes = 4 << 10, kOutBytes = 16 << 10;
    uint8_t *buffers = static_cast<uint8_t *>(AllocTracked(static_cast<int>(kInBytes + kOutBytes), RV_HERE));
    if (!buffers) return false;
    int64_t start = stream->Functions.Tell(stream->Handle), needed = PngInflatedBytes(layout), made = 0;
    PNG_IMAGE_DATA_READER reader;
    StartPngImageData(&reader, stream, start + MeasureBytesToEnd(stream));
    PNG_ROW_CURSOR rows = {&layout, 0, 0, 0};
    z_stream z = {};
    if (inflateInit2(&z, 0) == Z_OK) {
        for (int status = Z_OK; made < needed && status == Z_OK;) {
            if (z.avail_in == 0) {
                z.avail_in = static_cast<uInt>(ReadPngImageData(&reader, buffers, kInBytes));
                z.next_in = buffers;
                if (z.avail_in == 0) break;
            }
            z.next_out = buffers + kInBytes;
            z.avail_out = static_cast<uInt>(kOutBytes);
            status = inflate(&z, Z_NO_FLUSH);
            size_t got = kOutBytes - z.avail_out;
            if (!FollowPngRows(&rows, buffers + kInBytes, got)) break;
            made += static_cast<int64_t>(got);
        }
        inflateEnd(&z);
    }
    FreeTracked(buffers);
    stream->Functions.Seek(stream->Handle, start, 0);
    return made >= needed;
}

void InitPngStreamSource(png_structp png, PNG_STREAM_SOURCE *source, DATA_STREAM *stream) {
    source->Stream = stream;
    source->BytesLeft = MeasureBytesToEnd(stream);
    png_set_read_fn(png, source, PngStreamRead);
}

// The library's blocks come from the tracked allocator, so that they are counted with the engine's.
png_voidp PngAlloc(png_structp, png_alloc_size_t size) {
    return size <= static_cast<png_alloc_size_t>(INT_MAX) ? AllocTracked(static_cast<int>(size), RV_HERE) : nullptr;
}

void PngFree(png_structp, png_voidp block) { FreeTracked(block); }

// Fills the palette, and alpha from a tRNS chunk, of a palette image.
void SetPngPaletteFormat(PNG_DECODE_STATE *state, COLOR_FORMAT *format) {
    InitPalette8ColorFormat(format);
    png_colorp entries = nullptr;
    int count = 0;
    if (png_get_PLTE(state->Png, state->Info, &entries, &count) && entries) {
        if (count > 256) count = 256;
        for (int i = 0; i < count; i++) {
            format->Palette[i].Blue = entries[i].blue;
            format->Palette[i].Green = entries[i].green;
            format->Palette[i].Red = entries[i].red;
            format->Palette[i].Alpha = 0;
        }
    }
    png_bytep alphas = nullptr;
    int alphaCount = 0;
    if (png_get_valid(state->Png, state->Info, PNG_INFO_tRNS) &&
        png_get_tRNS(state->Png, state->Info, &alphas, &alphaCount, nullptr) && alphas) {
        for (int i = 0; i < 256; i++) format->Palette[i].Alpha = i < alphaCount ? alphas[i] : 255;
        format->AlphaWidth = 8;
        format->AlphaShift = 24;
        format->AlphaMask = 0xFF000000u;
        format->SpareMask = 0;
        format->SpareShift = format->SpareWidth = 0;
    }
}

// Grey and alpha pairs become 32-bit ARGB pixels in place: the library has left each row's pairs in
// the first half of the row, which is widened from its end.
void ExpandGreyAlpha(IMAGE_BUFFER *out) {
    for (int y = 0; y < out->Height; y++) {
        uint8_t *row = static_cast<uint8_t *>(out->Pixels) + static_cast<intptr_t>(y) * out->Pitch;
        for (int x = out->Width - 1; x >= 0; x--) {
            uint8_t grey = row[x * 2], alpha = row[x * 2 + 1];
            uint8_t *d = row + x * 4;
            d[0] = d[1] = d[2] = grey, d[3] = alpha;
        }
    }
}

// A refused picture may cost a pixel block of this size: a larger block is taken only once the image
// data is found to make every row, which the library would otherwise find out only after the block
// was taken (data that is no Deflate stream, a stream that ends early, a file cut between chunks,
// an unknown row filter, a damaged chunk).
const int64_t kPngBlockWithoutInflating = 32 << 20;

void SetPngFormat(PNG_DECODE_STATE *state, int colorType, int channels, int rowBytes, IMAGE_BUFFER *out) {
    COLOR_FORMAT *format = &out->Format;
    switch (colorType) {
        case PNG_COLOR_TYPE_PALETTE: SetPngPaletteFormat(state, format); break;
        case PNG_COLOR_TYPE_GRAY_ALPHA: InitArgb8ColorFormat(format); break;
        case PNG_COLOR_TYPE_RGB:
        case PNG_COLOR_TYPE_RGB_ALPHA:
            if (channels == 4) InitArgb8ColorFormat(format);
            else InitRgb8ColorFormat(format);
            break;
        default:
            if (rowBytes >= out->Width * 2) InitColorFormat(format, 16, 0x00FF, 0x00FF, 0x00FF, 0xFF00, 0, 0, 0);
            else InitGray8ColorFormat(format);
            break;
    }
}

int DecodePngWithLibrary(DATA_STREAM *stream, IMAGE_BUFFER *out, int headerOnly, PNG_DECODE_STATE *state,
                         PNG_STREAM_SOURCE *source) {
    if (setjmp(png_jmpbuf(state->Png))) return -1;
    InitPngStreamSource(state->Png, source, stream);
    png_set_sig_bytes(state->Png, 0);
    // Only the palette and its transparency are used: the other ancillary chunks are read past.
    png_set_keep_unknown_chunks(state->Png, PNG_HANDLE_CHUNK_NEVER, nullptr, -1);
    png_read_info(state->Png, state->Info);
    png_uint_32 width = 0, height = 0;
    int bitDepth = 0, colorType = 0;
    png_get_IHDR(state->Png, state->Info, &width, &height, &bitDepth, &colorType, nullptr, nullptr, nullptr);
    if (!ImageSizeFits(width, height)) return Refuse(L"PNG: the image is larger than a graph can hold");
    PNG_ROW_LAYOUT rows;
    LayOutPngRows(&rows, width, height, png_get_channels(state->Png, state->Info) * bitDepth,
                  png_get_interlace_type(state->Png, state->Info) != PNG_INTERLACE_NONE);
    if (!headerOnly && PngInflatedBytes(rows) > CountPngImageDataBytes(stream) * kDeflateMaxRatio)
        return Refuse(L"PNG: the file is too small for the size it declares");
    png_set_strip_16(state->Png);
    png_set_packing(state->Png);
    png_set_packswap(state->Png);
    if (colorType == PNG_COLOR_TYPE_GRAY && bitDepth <= 8) png_set_expand(state->Png);
    png_set_bgr(state->Png);
    png_set_interlace_handling(state->Png);
    png_read_update_info(state->Png, state->Info);
    png_size_t rowBytes = png_get_rowbytes(state->Png, state->Info);
    int channels = png_get_channels(state->Png, state->Info);
    if (width == 0 || height == 0 || width > INT_MAX / 4 || height > INT_MAX / 4 ||
        static_cast<uint64_t>(rowBytes) * height > INT_MAX || static_cast<uint64_t>(width) * 4 * height > INT_MAX)
        return -1;
    out->Width = static_cast<int32_t>(width);
    out->Height = static_cast<int32_t>(height);
    out->Pitch = static_cast<int32_t>(rowBytes);
    SetPngFormat(state, colorType, channels, static_cast<int>(rowBytes), out);
    if (colorType == PNG_COLOR_TYPE_GRAY_ALPHA) out->Pitch = out->Width * 4;
    if (headerOnly) return 0;

    int64_t blockBytes = static_cast<int64_t>(out->Pitch) * height;
    if (blockBytes > kPngBlockWithoutInflating && !PngImageDataMakesRows(stream, rows))
        return Refuse(L"PNG: the image data does not make the rows the header declares");
    state->Rows = static_cast<png_bytep *>(AllocImageBlock(static_cast<int64_t>(height) * sizeof(png_bytep)));
    state->Pixels = AllocImageBlock(blockBytes);
    if (!state->Rows || !state->Pixels) return -1;
    for (png_uint_32 y = 0; y < height; y++)
        state->Rows[y] = static_cast<png_bytep>(state->Pixels) + static_cast<intptr_t>(y) * out->Pitch;
    png_read_image(state->Png, state->Rows);
    png_read_end(state->Png, nullptr);
    out->Pixels = state->Pixels;
    state->Pixels = nullptr;
    state->GreyAlpha = colorType == PNG_COLOR_TYPE_GRAY_ALPHA;
    return 0;
}

}  // namespace

int DecodePngImage(DATA_STREAM *stream, IMAGE_BUFFER *out, int headerOnly) {
    static const uint8_t signature[8] = {137, 80, 78, 71, 13, 10, 26, 10};
    uint8_t start[8];
    if (!PeekStart(stream, start, 8) || std::memcmp(start, signature, 8) != 0) return -1;
    PNG_DECODE_STATE state = {};
    state.Png = png_create_read_struct_2(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr, nullptr, PngAlloc, PngFree);
    if (!state.Png) return -1;
    state.Info = png_create_info_struct(state.Png);
    if (!state.Info) {
        png_destroy_read_struct(&state.Png, nullptr, nullptr);
        return -1;
    }
    PNG_STREAM_SOURCE source = {};
    int result = DecodePngWithLibrary(stream, out, headerOnly, &state, &source);
    if (result == 0 && state.GreyAlpha) ExpandGreyAlpha(out);
    png_destroy_read_struct(&state.Png, &state.Info, nullptr);
    if (state.Rows) FreeTracked(state.Rows);
    if (state.Pixels) FreeTracked(state.Pixels);
    if (result != 0) out->Pixels = nullptr;
    return result;
}

// ---------------------------------------------------------------------------------------------
// JPEG

struct JPEG_ERROR_HANDLER {
    jpeg_error_mgr Manager;
    jmp_buf Jump;
};

struct JPEG_STREAM_SOURCE {
    jpeg_source_mgr Manager;
    int StartOfFile;
    JOCTET *Buffer;
    DATA_STREAM *Stream;
    int64_t BytesToEnd;
    int64_t BytesRead;
};

namespace {

const int kJpegBufferBytes = 4096;
const JOCTET kFakeEndOfImage[2] = {0xFF, JPEG_EOI};

void JpegErrorExit(j_common_ptr info) {
    (*info->err->output_message)(info);
    JPEG_ERROR_HANDLER *handler = reinterpret_cast<JPEG_ERROR_HANDLER *>(info->err);
    longjmp(handler->Jump, 1);
}

// Quiet message output: the engine has no console to print on.
void JpegOutputMessage(j_common_ptr) {}

void JpegSourceInit(j_decompress_ptr info) {
    reinterpret_cast<JPEG_STREAM_SOURCE *>(info->src)->StartOfFile = 1;
}

boolean JpegSourceFill(j_decompress_ptr info) {
    JPEG_STREAM_SOURCE *source = reinterpret_cast<JPEG_STREAM_SOURCE *>(info->src);
    int64_t left = source->BytesToEnd - source->BytesRead;
    size_t want = left > kJpegBufferBytes - 1 ? kJpegBufferBytes : static_cast<size_t>(left > 0 ? left : 0);
    size_t got = want ? source->Stream->Functions.Read(source->Buffer, 1, want, source->Stream->Handle) : 0;
    if (got == 0) {
        if (source->StartOfFile) ERREXIT(info, JERR_INPUT_EMPTY);
        WARNMS(info, JWRN_JPEG_EOF);
        source->Manager.next_input_byte = kFakeEndOfImage;
        source->Manager.bytes_in_buffer = 2;
    } else {
        source->BytesRead += static_cast<int64_t>(got);
        source->Manager.next_input_byte = source->Buffer;
        source->Manager.bytes_in_buffer = got;
    }
    source->StartOfFile = 0;
    return TRUE;
}

void JpegSourceSkip(j_decompress_ptr info, long count) {
    if (count <= 0) return;
    jpeg_source_mgr *manager = info->src;
    while (count > static_cast<long>(manager->bytes_in_buffer)) {
        count -= static_cast<long>(manager->bytes_in_buffer);
        JpegSourceFill(info);
    }
    manager->next_input_byte += count;
    manager->bytes_in_buffer -= static_cast<size_t>(count);
}

void JpegSourceTerminate(j_decompress_ptr) {}

void InitJpegStreamSource(j_decompress_ptr info, DATA_STREAM *stream) {
    JPEG_STREAM_SOURCE *source = reinterpret_cast<JPEG_STREAM_SOURCE *>(info->src);
    if (!source) {
        source = static_cast<JPEG_STREAM_SOURCE *>(
            (*info->mem->alloc_small)(reinterpret_cast<j_common_ptr>(info), JPOOL_PERMANENT, sizeof(JPEG_STREAM_SOURCE)));
        source->Buffer = static_cast<JOCTET *>(
            (*info->mem->alloc_small)(reinterpret_cast<j_common_ptr>(info), JPOOL_PERMANENT, kJpegBufferBytes));
        info->src = &source->Manager;
    }
    source->Manager.init_source = JpegSourceInit;
    source->Manager.fill_input_buffer = JpegSourceFill;
    source->Manager.skip_input_data = JpegSourceSkip;
    source->Manager.resync_to_restart = jpeg_resync_to_restart;
    source->Manager.term_source = JpegSourceTerminate;
    source->Manager.next_input_byte = nullptr;
    source->Manager.bytes_in_buffer = 0;
    source->Stream = stream;
    source->BytesToEnd = MeasureBytesToEnd(stream);
    source->BytesRead = 0;
}

// A file's scans, read ahead of the library: the coded bytes the library's decoders take of them,
// the blocks they walk together, and the coefficients their AC refinement scans look at (each
// block's whole band, whatever the data says). Bytes the decoders pass over, bytes after the end
// marker and marker segments such as APPn and COM back nothing.
struct JPEG_SCAN_TOTALS {
    int64_t CodedBytes;
    int64_t BlocksWalked;
    int64_t RefinementLooks;
};

// Reads the stream through a buffer of its own, from the start of the file.
struct JPEG_BYTE_READER {
    DATA_STREAM *Stream;
    size_t Count;
    size_t At;
    uint8_t Buffer[kJpegBufferBytes];
};

bool RefillJpegReader(JPEG_BYTE_READER *reader) {
    reader->Count = reader->Stream->Functions.Read(reader->Buffer, 1, sizeof(reader->Buffer), reader->Stream->Handle);
    reader->At = 0;
    return reader->Count > 0;
}

int NextJpegByte(JPEG_BYTE_READER *reader) {
    if (reader->At == reader->Count && !RefillJpegReader(reader)) return -1;
    return reader->Buffer[reader->At++];
}

bool SkipJpegBytes(JPEG_BYTE_READER *reader, int count) {
    while (count > 0) {
        if (reader->At == reader->Count && !RefillJpegReader(reader)) return false;
        size_t step = std::min(static_cast<size_t>(count), reader->Count - reader->At);
        reader->At += step;
        count -= static_cast<int>(step);
    }
    return true;
}

// Passes over the bytes up to the next 0xFF, which stays unread; how many it passed.
int64_t PassToNextFF(JPEG_BYTE_READER *reader) {
    int64_t passed = 0;
    for (;;) {
        if (reader->At == reader->Count && !RefillJpegReader(reader)) return passed;
        const uint8_t *from = reader->Buffer + reader->At;
        size_t buffered = reader->Count - reader->At;
        const void *found = std::memchr(from, 0xFF, buffered);
        size_t step = found ? static_cast<size_t>(static_cast<const uint8_t *>(found) - from) : buffered;
        reader->At += step;
        passed += static_cast<int64_t>(step);
        if (found) return passed;
    }
}

const int kJpegNoMarker = -1;
const int kJpegTemporaryMarker = 0x01;
const int kJpegStartOfImage = 0xD8;
const int kJpegStartOfScan = 0xDA;
const int kJpegRestartInterval = 0xDD;
const int kJpegFirstFrameMarker = 0xC0;

// Reads a 0xFF with the fill bytes after it and returns the code that follows: 0 for a stuffed
// zero, kJpegNoMarker at the end of the file.
int ReadMarkerCode(JPEG_BYTE_READER *reader) {
    int code = NextJpegByte(reader);
    while (code == 0xFF) code = NextJpegByte(reader);
    return code < 0 ? kJpegNoMarker : code;
}

bool IsRestartMarker(int code) { return code >= 0xD0 && code <= 0xD7; }

// The next marker, found the way the library looks for one between segments: other bytes, fill
// bytes and stuffed zeros are passed over. Its code, or kJpegNoMarker at the end of the file.
int NextJpegMarker(JPEG_BYTE_READER *reader) {
    for (;;) {
        PassToNextFF(reader);
        int code = ReadMarkerCode(reader);
        if (code != 0) return code;
    }
}

// Where a restart interval is in force, the restart points a scan has left and the number of the
// restart marker the library expects at the next.
struct JPEG_RESTARTS {
    int64_t Left;
    int Next;
};

// What the library does with the marker it meets at a restart point (its resync to restart): the
// restart marker it expects, or one it cannot place (three to five numbers ahead), is taken and
// the data after it decoded; one of the next two is left for the following restart points, which
// decode nothing until it is theirs; one of the last two, TEM and the reserved codes below the
// frame markers are passed over with the bytes up to the next marker, which is looked at in turn;
// any other marker is left, and ends the scan. True when the data after the marker that `code` is
// left at is decoded; false when that marker ends the scan.
bool TakeJpegRestart(JPEG_BYTE_READER *reader, JPEG_RESTARTS *restarts, int *code) {
    for (;;) {
        if (*code == kJpegNoMarker || (*code >= kJpegFirstFrameMarker && !IsRestartMarker(*code))) return false;
        int ahead = IsRestartMarker(*code) ? (*code - 0xD0 - restarts->Next) & 7 : -1;
        if (ahead < 0 || ahead >= 6) {
            *code = NextJpegMarker(reader);
            continue;
        }
        int64_t points = ahead <= 2 ? ahead + 1 : 1;
        if (restarts->Left < points) return false;
        restarts->Left -= points;
        restarts->Next = ((ahead <= 2 ? *code - 0xD0 : restarts->Next) + 1) & 7;
        return true;
    }
}

// Counts a scan's coded bytes as the library's entropy decoders take them: up to the first marker,
// at which they stop and make the rest of the scan from nothing. Only at a restart point does the
// data go on after a marker. Returns the marker that ends the scan, or kJpegNoMarker at the end of
// the file.
int CountJpegCodedData(JPEG_BYTE_READER *reader, JPEG_RESTARTS *restarts, int64_t *coded) {
    for (;;) {
        *coded += PassToNextFF(reader);
        int code = ReadMarkerCode(reader);
        bool data = code == 0 || (restarts->Left > 0 && TakeJpegRestart(reader, restarts, &code));
        if (!data) return code;
        *coded += 2;
    }
}

int64_t ComponentBlocks(const jpeg_component_info *component) {
    return static_cast<int64_t>(component->width_in_blocks) * component->height_in_blocks;
}

// The frame's component that a scan names; one the frame does not have counts as its largest.
const jpeg_component_info *ScanComponent(j_decompress_ptr info, int id) {
    const jpeg_component_info *largest = &info->comp_info[0];
    for (int i = 0; i < info->num_components; i++) {
        if (info->comp_info[i].component_id == id) return &info->comp_info[i];
        if (ComponentBlocks(&info->comp_info[i]) > ComponentBlocks(largest)) largest = &info->comp_info[i];
    }
    return largest;
}

// The MCUs of a scan of several components: the frame's.
int64_t FrameMcus(j_decompress_ptr info) {
    int mcuWidth = info->max_h_samp_factor * DCTSIZE;
    return (static_cast<int64_t>(info->image_width) + mcuWidth - 1) / mcuWidth * info->total_iMCU_rows;
}

// The blocks a scan walks: one component's blocks, or whole MCUs of several components.
int64_t ScanBlocks(j_decompress_ptr info, const uint8_t *ids, int count) {
    if (count == 1) return ComponentBlocks(ScanComponent(info, ids[0]));
    int64_t blocksPerMcu = 0;
    for (int i = 0; i < count; i++) {
        const jpeg_component_info *component = ScanComponent(info, ids[i]);
        blocksPerMcu += static_cast<int64_t>(component->h_samp_factor) * component->v_samp_factor;
    }
    return FrameMcus(info) * blocksPerMcu;
}

// The restart points of a scan under a restart interval: one before every interval but the first.
JPEG_RESTARTS ScanRestarts(j_decompress_ptr info, const uint8_t *ids, int count, int64_t interval) {
    int64_t mcus = count == 1 ? ComponentBlocks(ScanComponent(info, ids[0])) : FrameMcus(info);
    return {interval > 0 && mcus > 0 ? (mcus - 1) / interval : 0, 0};
}

// The coefficients a scan of the given spectral band and successive approximation looks at in each
// block it walks: an AC refinement scan checks every coefficient of its band for earlier bits.
int64_t RefinementLooksPerBlock(int first, int last, int approximation) {
    if (first == 0 || first >= DCTSIZE2 || (approximation >> 4) == 0 || last < first) return 0;
    return std::min(last, DCTSIZE2 - 1) - first + 1;
}

// Reads a scan's header (its length already read), adds the blocks the scan walks and sets out its
// restart points.
bool AddJpegScanHeader(JPEG_BYTE_READER *reader, j_decompress_ptr info, int length, int64_t restartInterval,
                       JPEG_SCAN_TOTALS *totals, JPEG_RESTARTS *restarts) {
    int count = NextJpegByte(reader);
    if (count < 0) return false;
    length--;
    uint8_t ids[MAX_COMPS_IN_SCAN];
    int named = 0;
    for (int i = 0; i < count && length >= 2; i++, length -= 2) {
        int id = NextJpegByte(reader);
        if (id < 0 || NextJpegByte(reader) < 0) return false;
        if (named < MAX_COMPS_IN_SCAN) ids[named++] = static_cast<uint8_t>(id);
    }
    int64_t blocks = named > 0 ? ScanBlocks(info, ids, named) : 0;
    totals->BlocksWalked += blocks;
    *restarts = named > 0 ? ScanRestarts(info, ids, named, restartInterval) : JPEG_RESTARTS{};
    if (length >= 3) {
        int first = NextJpegByte(reader), last = NextJpegByte(reader), approximation = NextJpegByte(reader);
        if (approximation < 0) return false;
        totals->RefinementLooks += blocks * RefinementLooksPerBlock(first, last, approximation);
        length -= 3;
    }
    return SkipJpegBytes(reader, length);
}

// A 16-bit value of a marker segment; -1 at the end of the file.
int ReadJpegWord(JPEG_BYTE_READER *reader) {
    int high = NextJpegByte(reader), low = NextJpegByte(reader);
    return high < 0 || low < 0 ? -1 : high << 8 | low;
}

// Walks the file's marker segments from its start to the end-of-image marker, as the library
// reads them, and totals its scans. The frame's components come from the header the library read;
// the restart interval in force is the last one set before a scan.
void MeasureJpegScans(JPEG_BYTE_READER *reader, j_decompress_ptr info, JPEG_SCAN_TOTALS *totals) {
    *totals = JPEG_SCAN_TOTALS{};
    int64_t restartInterval = 0;
    int code = NextJpegMarker(reader);
    while (code != kJpegNoMarker && code != JPEG_EOI) {
        if (code == kJpegTemporaryMarker || code == kJpegStartOfImage || IsRestartMarker(code)) {
            code = NextJpegMarker(reader);
            continue;
        }
        int word = ReadJpegWord(reader);
        if (word < 0) return;
        int length = std::max(word - 2, 0);
        if (code == kJpegRestartInterval && length == 2) {
            restartInterval = ReadJpegWord(reader);
            if (restartInterval < 0) return;
            code = NextJpegMarker(reader);
            continue;
        }
        if (code != kJpegStartOfScan) {
            if (!SkipJpegBytes(reader, length)) return;
            code = NextJpegMarker(reader);
            continue;
        }
        JPEG_RESTARTS restarts;
        if (!AddJpegScanHeader(reader, info, length, restartInterval, totals, &restarts)) return;
        code = CountJpegCodedData(reader, &restarts, &totals->CodedBytes);
    }
}

// The scans' totals, read from the file's start; the stream is put back where the library left it.
void MeasureJpegStream(DATA_STREAM *stream, j_decompress_ptr info, JPEG_BYTE_READER *reader, JPEG_SCAN_TOTALS *totals) {
    int64_t position = stream->Functions.Tell(stream->Handle);
    stream->Functions.Seek(stream->Handle, 0, 0);
    reader->Stream = stream;
    reader->Count = reader->At = 0;
    MeasureJpegScans(reader, info, totals);
    stream->Functions.Seek(stream->Handle, position, 0);
}

// Huffman coding spends at least a bit on each block of a scan (the encoder's flat pictures take
// two), so a block the frame declares needs an eighth of a coded byte. Arithmetic coding has no
// such floor: the encoder codes a flat picture of any size in two or three bytes a scan, so beyond
// what the bytes back at the same rate, arithmetic frames get a fixed allowance: 2^18 blocks, up to
// 64 MB with the output and the library's coefficients. Huffman frames get a small one, so that a
// small truncated picture still decodes to its end.
const int64_t kJpegBlocksPerCodedByte = 8;
const int64_t kJpegHuffmanBlocksWithoutData = 4096;
const int64_t kJpegArithmeticBlocksWithoutData = int64_t(1) << 18;

// The library's own progressive scripts walk each block at most six times: the scans together
// may walk sixteen times the blocks the bytes back.
const int64_t kJpegWalksPerBlock = 16;

// The scans' work is bounded by the frame too, as an encoder's scans cover it: the progressive
// scripts of the library's tools walk each block of the frame at most six times and look at most
// 2 x 63 coefficients of a block in AC refinement scans, which cost the most of all walks and
// need no coded bytes in blocks without detail; a sequential frame's scans carry each component
// once. A progressive frame may be walked 8 times with 4 x 63 refinement looks a block, a
// sequential one twice.
const int64_t kJpegProgressiveWalksPerFrameBlock = 8;
const int64_t kJpegSequentialWalksPerFrameBlock = 2;
const int64_t kJpegRefinementLooksPerFrameBlock = 4 * (DCTSIZE2 - 1);

int64_t FrameBlocks(j_decompress_ptr info) {
    int64_t blocks = 0;
    for (int i = 0; i < info->num_components; i++) blocks += ComponentBlocks(&info->comp_info[i]);
    return blocks;
}

// The frame's blocks with the padding of its last MCUs, as a scan of all its components walks them.
int64_t FrameBlocksInMcus(j_decompress_ptr info) {
    int64_t blocksPerMcu = 0;
    for (int i = 0; i < info->num_components; i++)
        blocksPerMcu += static_cast<int64_t>(info->comp_info[i].h_samp_factor) * info->comp_info[i].v_samp_factor;
    return FrameMcus(info) * blocksPerMcu;
}

// Whether the scans walk the frame no more than an encoder's scans do.
bool JpegScansFitFrame(j_decompress_ptr info, const JPEG_SCAN_TOTALS &totals) {
    int64_t blocks = FrameBlocksInMcus(info);
    int64_t walks = info->progressive_mode ? kJpegProgressiveWalksPerFrameBlock : kJpegSequentialWalksPerFrameBlock;
    return totals.BlocksWalked <= blocks * walks && totals.RefinementLooks <= blocks * kJpegRefinementLooksPerFrameBlock;
}

int64_t BlocksBackedBy(j_decompress_ptr info, const JPEG_SCAN_TOTALS &totals) {
    int64_t allowance = info->arith_code ? kJpegArithmeticBlocksWithoutData : kJpegHuffmanBlocksWithoutData;
    return allowance + totals.CodedBytes * kJpegBlocksPerCodedByte;
}

// Refuses, with a log line, a frame or scans larger than the file's coded bytes can back, before
// the library allocates for the frame.
bool JpegSizeBacked(DATA_STREAM *stream, j_decompress_ptr info, JPEG_BYTE_READER *reader) {
    JPEG_SCAN_TOTALS totals;
    MeasureJpegStream(stream, info, reader, &totals);
    int64_t backed = BlocksBackedBy(info, totals);
    if (FrameBlocks(info) > backed) {
        Refuse(L"JPEG: the file is too small for the size it declares");
        return false;
    }
    if (totals.BlocksWalked > backed * kJpegWalksPerBlock) {
        Refuse(L"JPEG: the file's scans walk the image more often than its data can back");
        return false;
    }
    if (!JpegScansFitFrame(info, totals)) {
        Refuse(L"JPEG: the file's scans walk the image more often than an encoder's do");
        return false;
    }
    return true;
}

// Behind the check of the scans' walks against the coded bytes, a backstop as the library reads the
// scans: more than a real encoder writes are refused.
const int kJpegMaxScans = 500;

void JpegProgress(j_common_ptr common) {
    j_decompress_ptr info = reinterpret_cast<j_decompress_ptr>(common);
    if (info->input_scan_number <= kJpegMaxScans) return;
    Refuse(L"JPEG: the file holds too many scans");
    longjmp(reinterpret_cast<JPEG_ERROR_HANDLER *>(info->err)->Jump, 1);
}

struct JPEG_DECODE_STATE {
    jpeg_decompress_struct Info;
    JPEG_ERROR_HANDLER Error;
    jpeg_progress_mgr Progress;
    JPEG_BYTE_READER Reader;
    void *Pixels;
    int Created;
};

// Converts one library row of 1, 3 or 4 components into the image's row.
void ConvertJpegRow(const JSAMPLE *from, uint8_t *to, int width, int components) {
    if (components == 1) {
        std::memcpy(to, from, static_cast<size_t>(width));
    } else if (components == 3) {
        for (int x = 0; x < width; x++, from += 3, to += 3) to[0] = from[2], to[1] = from[1], to[2] = from[0];
    } else {
        for (int x = 0; x < width; x++, from += 4, to += 3) {
            unsigned k = from[3];
            to[0] = static_cast<uint8_t>(from[2] * k / 255);
            to[1] = static_cast<uint8_t>(from[1] * k / 255);
            to[2] = static_cast<uint8_t>(from[0] * k / 255);
        }
    }
}

int DecodeJpegWithLibrary(DATA_STREAM *stream, IMAGE_BUFFER *out, int headerOnly, JPEG_DECODE_STATE *state) {
    j_decompress_ptr info = &state->Info;
    info->err = jpeg_std_error(&state->Error.Manager);
    state->Error.Manager.error_exit = JpegErrorExit;
    state->Error.Manager.output_message = JpegOutputMessage;
    if (setjmp(state->Error.Jump)) return -1;
    jpeg_create_decompress(info);
    state->Created = 1;
    InitJpegStreamSource(info, stream);
    state->Progress.progress_monitor = JpegProgress;
    info->progress = &state->Progress;
    jpeg_read_header(info, TRUE);
    if (!ImageSizeFits(info->image_width, info->image_height))
        return Refuse(L"JPEG: the image is larger than a graph can hold");
    // The library turns only frames of 1, 3 or 4 components into colours the engine takes; any
    // other count is refused before the library allocates for the frame.
    int count = info->num_components;
    if (!headerOnly && count != 1 && count != 3 && count != 4)
        return Refuse(L"JPEG: the number of components is not supported");
    if (!headerOnly && !JpegSizeBacked(stream, info, &state->Reader)) return -1;
    if (headerOnly) {
        out->Width = static_cast<int32_t>(info->image_width);
        out->Height = static_cast<int32_t>(info->image_height);
        out->Pitch = 0;
        if (info->num_components == 1) InitGray8ColorFormat(&out->Format);
        else InitRgb8ColorFormat(&out->Format);
        return 0;
    }
    // Three-component images come out blue first straight from the library.
    bool direct = info->num_components == 3 && (info->jpeg_color_space == JCS_YCbCr || info->jpeg_color_space == JCS_RGB);
    if (direct) info->out_color_space = JCS_EXT_BGR;
    jpeg_start_decompress(info);
    int components = info->output_components;
    if (components != 1 && components != 3 && components != 4) return -1;
    int bytesPerPixel = components == 4 ? 3 : components;
    int64_t pitch = static_cast<int64_t>(info->output_width) * bytesPerPixel;
    state->Pixels = AllocImageBlock(pitch * info->output_height);
    if (!state->Pixels) return -1;
    JSAMPARRAY row = nullptr;
    if (!direct)
        row = (*info->mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(info), JPOOL_IMAGE,
                                         info->output_width * static_cast<JDIMENSION>(components), 1);
    while (info->output_scanline < info->output_height) {
        uint8_t *target = static_cast<uint8_t *>(state->Pixels) + static_cast<intptr_t>(info->output_scanline) * pitch;
        if (direct) {
            JSAMPROW rows[1] = {target};
            jpeg_read_scanlines(info, rows, 1);
        } else {
            jpeg_read_scanlines(info, row, 1);
            ConvertJpegRow(row[0], target, static_cast<int>(info->output_width), components);
        }
    }
    jpeg_finish_decompress(info);
    out->Width = static_cast<int32_t>(info->output_width);
    out->Height = static_cast<int32_t>(info->output_height);
    out->Pitch = static_cast<int32_t>(pitch);
    if (bytesPerPixel == 1) InitGray8ColorFormat(&out->Format);
    else InitRgb8ColorFormat(&out->Format);
    out->Pixels = state->Pixels;
    state->Pixels = nullptr;
    return 0;
}

}  // namespace

int DecodeJpegImage(DATA_STREAM *stream, IMAGE_BUFFER *out, int headerOnly) {
    uint8_t first = 0;
    if (!PeekStart(stream, &first, 1) || first != 0xFF) return -1;
    JPEG_DECODE_STATE *state = static_cast<JPEG_DECODE_STATE *>(AllocTrackedZeroed(sizeof(JPEG_DECODE_STATE), RV_HERE));
    if (!state) return -1;
    int result = DecodeJpegWithLibrary(stream, out, headerOnly, state);
    if (state->Created) jpeg_destroy_decompress(&state->Info);
    if (state->Pixels) FreeTracked(state->Pixels);
    FreeTracked(state);
    if (result != 0) out->Pixels = nullptr;
    return result;
}

// ---------------------------------------------------------------------------------------------
// TIFF

struct TIFF_STREAM_CLIENT {
    DATA_STREAM *Stream;
    int64_t End;
};

namespace {

tmsize_t TiffStreamRead(thandle_t client, void *buffer, tmsize_t size) {
    TIFF_STREAM_CLIENT *c = static_cast<TIFF_STREAM_CLIENT *>(client);
    int64_t left = c->End - c->Stream->Functions.Tell(c->Stream->Handle);
    if (size > left) size = left > 0 ? static_cast<tmsize_t>(left) : 0;
    if (size <= 0) return 0;
    return static_cast<tmsize_t>(c->Stream->Functions.Read(buffer, 1, static_cast<size_t>(size), c->Stream->Handle));
}

tmsize_t TiffStreamWrite(thandle_t, void *, tmsize_t size) { return size; }

toff_t TiffStreamSeek(thandle_t client, toff_t offset, int whence) {
    TIFF_STREAM_CLIENT *c = static_cast<TIFF_STREAM_CLIENT *>(client);
    int origin = (whence == SEEK_CUR || whence == SEEK_END) ? whence : 0;
    c->Stream->Functions.Seek(c->Stream->Handle, static_cast<int64_t>(offset), origin);
    return static_cast<toff_t>(c->Stream->Functions.Tell(c->Stream->Handle));
}

int TiffStreamClose(thandle_t) { return 0; }
toff_t TiffStreamSize(thandle_t client) { return static_cast<toff_t>(static_cast<TIFF_STREAM_CLIENT *>(client)->End); }
// The library checks the size a tag claims against the file only where the file is mapped; the
// file is mapped by reading it whole into one block, so that no tag's data costs more than the
// file's bytes. A file too large for one block is read unmapped.
int TiffStreamMap(thandle_t client, void **base, toff_t *size) {
    TIFF_STREAM_CLIENT *c = static_cast<TIFF_STREAM_CLIENT *>(client);
    if (c->End <= 0 || c->End > INT_MAX) return 0;
    void *block = AllocTracked(static_cast<int>(c->End), RV_HERE);
    if (!block) return 0;
    int64_t at = c->Stream->Functions.Tell(c->Stream->Handle);
    c->Stream->Functions.Seek(c->Stream->Handle, 0, 0);
    bool read = ReadExactly(c->Stream, block, static_cast<size_t>(c->End));
    c->Stream->Functions.Seek(c->Stream->Handle, at, 0);
    if (!read) {
        FreeTracked(block);
        return 0;
    }
    *base = block;
    *size = static_cast<toff_t>(c->End);
    return 1;
}

void TiffStreamUnmap(thandle_t, void *base, toff_t) { FreeTracked(base); }

// libtiff's own handlers may print or open message boxes; the engine keeps it quiet.
void SilenceTiffMessages() {
    static int silenced = 0;
    if (silenced) return;
    TIFFSetErrorHandler(nullptr);
    TIFFSetWarningHandler(nullptr);
    silenced = 1;
}

// The library leaves a strip's rows bottom-up with red in the lowest byte of each pixel; the
// picture keeps them top-down with blue there.
void FinishTiffStrip(uint8_t *strip, int rows, int pitch) {
    for (int i = 0; i < rows / 2; i++) {
        uint8_t *a = strip + static_cast<intptr_t>(i) * pitch;
        uint8_t *b = strip + static_cast<intptr_t>(rows - 1 - i) * pitch;
        for (int k = 0; k < pitch; k++) {
            uint8_t keep = a[k];
            a[k] = b[k], b[k] = keep;
        }
    }
    uint8_t *end = strip + static_cast<intptr_t>(rows) * pitch;
    for (uint8_t *p = strip; p < end; p += 4) {
        uint8_t red = p[0];
        p[0] = p[2], p[2] = red;
    }
}

// How much picture a compression can make of its stored bytes, from the largest ratio that real
// encoders reach (flat pictures) with a margin, or the largest the code itself allows. The
// byte-oriented codes bound the decoded bytes that stored bytes become; the fax codes and NeXT
// bound the rows, which each take at least some bits however wide they are. SGI's log codes make
// only LogLuv and LogL pictures, and are bounded by what they make for the colour conversion.
struct TIFF_CODE_BOUND {
    uint16_t Compression;
    uint16_t Photometric;  // kAnyPhotometric: every kind alike
    int64_t DecodedBytes;  // per StoredBytes; 0: bounded by rows
    int64_t StoredBytes;
    int64_t BitsPerRow;
};

const uint16_t kAnyPhotometric = 0xFFFF;

const TIFF_CODE_BOUND kTiffCodeBounds[] = {
    {COMPRESSION_NONE, kAnyPhotometric, 1, 1, 0},
    {COMPRESSION_PACKBITS, kAnyPhotometric, 64, 1, 0},         // a run of 128 bytes in two
    {COMPRESSION_LZW, kAnyPhotometric, 2048, 1, 0},            // flat: 1333; below 1400 for any encoder that clears its full table
    {COMPRESSION_ADOBE_DEFLATE, kAnyPhotometric, 1032, 1, 0},  // deflate's own limit; flat: 1029
    {COMPRESSION_DEFLATE, kAnyPhotometric, 1032, 1, 0},
    {COMPRESSION_THUNDERSCAN, kAnyPhotometric, 32, 1, 0},      // a run code makes 63 four-bit pixels of one byte
    // A run code makes at most 129 pixels of one byte plane in two bytes: LogLuv has four planes
    // and decodes to 3 bytes a pixel, LogL two planes and 1 byte. SGI log 24 has no runs.
    {COMPRESSION_SGILOG, PHOTOMETRIC_LOGLUV, 3 * 129, 4 * 2, 0},
    {COMPRESSION_SGILOG, PHOTOMETRIC_LOGL, 129, 2 * 2, 0},
    {COMPRESSION_SGILOG24, PHOTOMETRIC_LOGLUV, 3, 3, 0},       // three stored bytes a pixel
    {COMPRESSION_CCITTFAX4, kAnyPhotometric, 0, 1, 1},         // a white row under a white row is one bit
    {COMPRESSION_CCITTFAX3, kAnyPhotometric, 0, 1, 12},        // every row begins with a 12-bit end-of-line code; flat: 15.5
    {COMPRESSION_CCITTRLE, kAnyPhotometric, 0, 1, 8},          // every row begins on a byte
    {COMPRESSION_CCITTRLEW, kAnyPhotometric, 0, 1, 16},        // every row begins on a 16-bit word
    {COMPRESSION_NEXT, kAnyPhotometric, 0, 1, 8},              // every row begins with a code byte
};

// The bound of a compression for the picture's kind; null where the engine knows none, which it
// refuses.
const TIFF_CODE_BOUND *TiffExpansionLimit(uint16_t compression, uint16_t photometric) {
    for (const TIFF_CODE_BOUND &bound : kTiffCodeBounds)
        if (bound.Compression == compression && (bound.Photometric == kAnyPhotometric || bound.Photometric == photometric))
            return &bound;
    return nullptr;
}

// What the library's codec makes of the strips for the colour conversion. Most codecs make the
// samples the directory states. The conversion switches SGI's log codecs to 8-bit samples
// (LogLuv: RGB, LogL: grey), whatever bits the directory states, and they decode each strip
// through a translation buffer of 32-bit (LogLuv) or 16-bit (LogL) values a pixel.
struct TIFF_DECODED_STRIPS {
    int64_t RowBytes;    // of one row of one plane
    int64_t BlockBytes;  // what the library holds to decode one strip
};

TIFF_DECODED_STRIPS MeasureTiffDecodedStrips(TIFF *tiff, uint16_t compression, uint16_t photometric, uint32_t width,
                                             uint32_t height) {
    uint16_t planar = PLANARCONFIG_CONTIG, samples = 1;
    uint32_t rowsPerStrip = height;
    TIFFGetFieldDefaulted(tiff, TIFFTAG_PLANARCONFIG, &planar);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
    if (compression != COMPRESSION_SGILOG && compression != COMPRESSION_SGILOG24) {
        // The block holds every sample of a strip's rows, of three or four planes at once when
        // they are stored apart.
        int64_t planes = planar == PLANARCONFIG_SEPARATE ? 4 : 1;
        return {static_cast<int64_t>(TIFFScanlineSize64(tiff)), static_cast<int64_t>(TIFFStripSize64(tiff)) * planes};
    }
    int64_t row = static_cast<int64_t>(width) * samples;
    int64_t translation = static_cast<int64_t>(width) * (photometric == PHOTOMETRIC_LOGL ? 2 : 4);
    return {row, (row + translation) * std::min(rowsPerStrip, height)};
}

// The strips as byte ranges of the file; false when one is empty or runs past the end.
bool CollectTiffStrips(TIFF *tiff, const TIFF_STREAM_CLIENT &client, TIFF_BYTE_RANGE *ranges, uint32_t strips) {
    for (uint32_t i = 0; i < strips; i++) {
        int64_t offset = static_cast<int64_t>(TIFFGetStrileOffset(tiff, i));
        int64_t bytes = static_cast<int64_t>(TIFFGetStrileByteCount(tiff, i));
        if (bytes <= 0 || offset < 0 || offset > client.End || bytes > client.End - offset) return false;
        ranges[i] = {offset, offset + bytes};
    }
    return true;
}

// Every strip lies inside the file apart from the others, and the strips together can hold the
// rows they decode to. Each strip is its own rows, so real writers store each once: strips that
// share their bytes were counted once for each, so 16,384 of them on one row made a 4096 x 16384
// picture of 12 KB, and the library read the shared bytes again for each.
int CheckTiffStrips(TIFF *tiff, const TIFF_STREAM_CLIENT &client, uint32_t height, const TIFF_CODE_BOUND &bound,
                    const TIFF_DECODED_STRIPS &decoded) {
    const wchar_t *tooSmall = L"TIFF: the file is too small for the size it declares";
    uint16_t planar = PLANARCONFIG_CONTIG, samples = 1;
    TIFFGetFieldDefaulted(tiff, TIFFTAG_PLANARCONFIG, &planar);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLESPERPIXEL, &samples);
    uint32_t strips = TIFFNumberOfStrips(tiff);
    if (strips == 0) return Refuse(tooSmall);
    if (strips > kMaxTiffStrips) return Refuse(L"TIFF: the picture has more strips than a picture needs");
    int rangeBytes = static_cast<int>(strips * sizeof(TIFF_BYTE_RANGE));
    TIFF_BYTE_RANGE *ranges = static_cast<TIFF_BYTE_RANGE *>(AllocTracked(rangeBytes, RV_HERE));
    if (!ranges) return -1;
    bool inside = CollectTiffStrips(tiff, client, ranges, strips);
    int64_t stored = 0;
    for (uint32_t i = 0; inside && i < strips; i++) stored += ranges[i].End - ranges[i].Start;
    bool shared = inside && TiffRangesOverlap(ranges, strips);
    FreeTracked(ranges);
    if (!inside) return Refuse(tooSmall);
    if (shared) return Refuse(L"TIFF: strips of the picture share their bytes");
    int64_t rows = static_cast<int64_t>(height) * (planar == PLANARCONFIG_SEPARATE ? samples : 1);
    if (decoded.RowBytes <= 0) return Refuse(tooSmall);
    bool backed = bound.BitsPerRow > 0 ? rows * bound.BitsPerRow <= stored * 8
                                       : decoded.RowBytes * rows * bound.StoredBytes <= stored * bound.DecodedBytes;
    return backed ? 0 : Refuse(tooSmall);
}

// The library decodes each strip whole into a block of its own. Real pictures take at most twice
// the picture's own bytes there (16-bit samples, four of them, in one strip; LogLuv in one strip
// takes 7 bytes a pixel); the picture's samples per pixel can claim far more: 4,000 samples of a
// 16384 x 1 picture made a 64 MB strip of 64 KB of LZW data.
const int64_t kTiffStripBlockAllowance = 32 << 20;

bool TiffStripBlockFits(const TIFF_DECODED_STRIPS &decoded, uint32_t width, uint32_t height) {
    int64_t picture = static_cast<int64_t>(width) * height * 4;
    return decoded.BlockBytes <= 2 * picture + kTiffStripBlockAllowance;
}

// Refuses what the picture's bytes cannot make before anything is allocated for it.
int CheckTiffImage(TIFF *tiff, const TIFF_STREAM_CLIENT &client, uint32_t width, uint32_t height) {
    uint16_t compression = COMPRESSION_NONE, photometric = 0;
    TIFFGetFieldDefaulted(tiff, TIFFTAG_COMPRESSION, &compression);
    TIFFGetField(tiff, TIFFTAG_PHOTOMETRIC, &photometric);
    const TIFF_CODE_BOUND *bound = TiffExpansionLimit(compression, photometric);
    if (!bound) return Refuse(L"TIFF: the compression is not supported");
    char message[1024];
    if (TIFFIsTiled(tiff) || !TIFFRGBAImageOK(tiff, message))
        return Refuse(L"TIFF: the picture's kind is not supported");
    TIFF_DECODED_STRIPS decoded = MeasureTiffDecodedStrips(tiff, compression, photometric, width, height);
    if (CheckTiffStrips(tiff, client, height, *bound, decoded) != 0) return -1;
    if (!TiffStripBlockFits(decoded, width, height)) return Refuse(L"TIFF: a strip takes more memory than the picture");
    return 0;
}

// Decodes every strip straight into its rows of the picture, through one colour conversion set up
// for the whole picture. The library's TIFFReadRGBAStrip sets the conversion up and takes it down
// again for each strip, which for some kinds (CIE L*a*b*, 16-bit samples, alpha to premultiply,
// palettes) costs far more than a strip of one row: 16,384 such strips of L*a*b* took 13 s.
int ReadTiffStrips(TIFFRGBAImage *conversion, IMAGE_BUFFER *out, uint32_t rowsPerStrip) {
    uint32_t height = static_cast<uint32_t>(out->Height);
    for (uint32_t row = 0; row < height; row += rowsPerStrip) {
        uint8_t *strip = static_cast<uint8_t *>(out->Pixels) + static_cast<intptr_t>(row) * out->Pitch;
        uint32_t rows = height - row < rowsPerStrip ? height - row : rowsPerStrip;
        conversion->row_offset = static_cast<int>(row);
        conversion->col_offset = 0;
        if (!TIFFRGBAImageGet(conversion, reinterpret_cast<uint32_t *>(strip), conversion->width, rows)) return -1;
        FinishTiffStrip(strip, static_cast<int>(rows), out->Pitch);
    }
    return 0;
}

int ReadTiffImage(TIFF *tiff, const TIFF_STREAM_CLIENT &client, IMAGE_BUFFER *out, int headerOnly) {
    uint32_t width = 0, height = 0, rowsPerStrip = 0;
    if (!TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &width) || !TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &height)) return -1;
    if (!TIFFGetField(tiff, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip) || rowsPerStrip == 0) return -1;
    if (width == 0 || height == 0) return Refuse(L"TIFF: impossible image size");
    if (!ImageSizeFits(width, height)) return Refuse(L"TIFF: the image is larger than a graph can hold");
    if (!headerOnly && CheckTiffImage(tiff, client, width, height) != 0) return -1;
    out->Width = static_cast<int32_t>(width);
    out->Height = static_cast<int32_t>(height);
    out->Pitch = out->Width * 4;
    InitArgb8ColorFormat(&out->Format);
    if (headerOnly) return 0;
    char message[1024];
    TIFFRGBAImage conversion;
    if (!TIFFRGBAImageBegin(&conversion, tiff, 0, message)) return Refuse(L"TIFF: the picture's kind is not supported");
    out->Pixels = AllocImageBlock(static_cast<int64_t>(height) * width * 4);
    int result = out->Pixels ? ReadTiffStrips(&conversion, out, rowsPerStrip) : -1;
    TIFFRGBAImageEnd(&conversion);
    if (result != 0 && out->Pixels) {
        FreeTracked(out->Pixels);
        out->Pixels = nullptr;
    }
    return result;
}

}  // namespace

int DecodeTiffImage(DATA_STREAM *stream, IMAGE_BUFFER *out, int headerOnly) {
    TIFF_STREAM_CLIENT client = {stream, 0};
    int64_t start = stream->Functions.Tell(stream->Handle);
    stream->Functions.Seek(stream->Handle, 0, 2);
    client.End = stream->Functions.Tell(stream->Handle);
    stream->Functions.Seek(stream->Handle, start, 0);
    uint8_t order[2];
    if (!ReadExactly(stream, order, 2) || order[0] != order[1] || (order[0] != 'I' && order[0] != 'M')) return -1;
    stream->Functions.Seek(stream->Handle, -2, 1);
    if (CheckTiffDirectory(stream, client.End) != 0) return -1;
    SilenceTiffMessages();
    // The library's own blocks are held to what one picture of the largest size takes.
    TIFFOpenOptions *options = TIFFOpenOptionsAlloc();
    if (!options) return -1;
    TIFFOpenOptionsSetMaxSingleMemAlloc(options, static_cast<tmsize_t>(kMaxImagePixels * 4));
    TIFF *tiff = TIFFClientOpenExt("Read", "r", &client, TiffStreamRead, TiffStreamWrite, TiffStreamSeek,
                                   TiffStreamClose, TiffStreamSize, TiffStreamMap, TiffStreamUnmap, options);
    TIFFOpenOptionsFree(options);
    if (!tiff) return -1;
    int result = ReadTiffImage(tiff, client, out, headerOnly);
    TIFFClose(tiff);
    return result;
}

// ---------------------------------------------------------------------------------------------

int CheckMmxSupport() {
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (__get_cpuid_max(0, nullptr) == 0) return 0;
    if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx)) return 0;
    return (edx & (1u << 23)) ? 1 : 0;
}

}  // namespace Ruvio
