// The engine's own image decoders: BMP, TGA, DDS and the raw "BGRA" format, and the decoder table.
#include "RvBaseImage.h"
#include "RvBaseImageInternal.h"
#include "RvUseCLib.h"

#include "RvLog.h"
#include "RvMemory.h"

#include <algorithm>
#include <climits>
#include <cstring>

namespace Ruvio {

// Turns BMP, TGA, DDS and raw "BGRA" files into pixels in an IMAGE_BUFFER and lists those
// decoders, with the JPEG, PNG and TIFF ones, in a table ended by a null. The decoders here check
// the header, fill in size and colour format, and return 0 at that point when headerOnly is set;
// otherwise they compare the bytes in the file with what the picture needs, allocate, read and
// unpack. Input goes through the stream's function table, so the position left by one step is
// where the next one reads. An OWNED_BLOCK holds the pixels until decoding has succeeded and then
// gives them up to the image. The result is 0 for success and -1 for failure, with a logged reason
// in the cases that go through Refuse.
const IMAGE_LOADER_FN BuiltInImageLoaders[] = {DecodeBmpImage, DecodeJpegImage,  DecodePngImage,     DecodeTgaImage,
                                               DecodeDdsImage, DecodeTiffImage, DecodeBgraRawImage, nullptr};

namespace {

// Gives back -1 so that a decoder can log and fail in one statement. In a function returning bool
// the -1 would convert to true, so there the result has to be dropped and false returned
// separately.
int Refuse(const wchar_t *text) {
    // The text is passed as an argument, not as the format, so a percent sign in it is printed as
    // it stands.
    LogFormat(L"%ls", text);
    return -1;
}

int64_t StreamTell(DATA_STREAM *s) { return s->Functions.Tell(s->Handle); }
// The origin follows fseek: 0 counts from the start, 1 from the current position, 2 from the end.
void StreamSeek(DATA_STREAM *s, int64_t offset, int origin) { s->Functions.Seek(s->Handle, offset, origin); }

bool ReadBytes(DATA_STREAM *s, void *buffer, int64_t bytes) {
    // Zero bytes succeed without touching the stream, and a negative size, which the size_t cast
    // below would turn into a huge one, fails.
    if (bytes <= 0) return bytes == 0;
    // With an element size of 1 the returned count is in bytes, so a short read shows as a
    // mismatch.
    return s->Functions.Read(buffer, 1, static_cast<size_t>(bytes), s->Handle) == static_cast<size_t>(bytes);
}

// Measures by seeking to the end and then returns to where the stream stood, so it can be called
// in the middle of a decode.
int64_t BytesLeft(DATA_STREAM *s) {
    int64_t at = StreamTell(s);
    StreamSeek(s, 0, 2);
    int64_t end = StreamTell(s);
    StreamSeek(s, at, 0);
    return end - at;
}

// Unlike BytesLeft, this leaves the stream at the start of the file; ReadBmpHeader relies on that
// for its first read.
int64_t StreamSize(DATA_STREAM *s) {
    StreamSeek(s, 0, 2);
    int64_t size = StreamTell(s);
    StreamSeek(s, 0, 0);
    return size;
}

uint16_t U16(const uint8_t *p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t U32(const uint8_t *p) {
    // The bytes are widened before the shift, because a top byte of 0x80 or more shifted by 24
    // would not fit a signed int.
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}
// Keeps the bit pattern, so FF FF FF FF becomes -1; a BMP height needs its sign for the row order.
int32_t I32(const uint8_t *p) { return static_cast<int32_t>(U32(p)); }

// A tracked block that frees itself unless released to the image; the decoders here are free of
// long jumps, so an owner with a destructor is safe.
struct OWNED_BLOCK {
    // Owners are handed on by pointer: a copied owner would free the same block a second time.
    void *Block = nullptr;
    ~OWNED_BLOCK() {
        if (Block) FreeTracked(Block);
    }
    // Clears the field first, so the destructor finds nothing to free and the caller becomes
    // responsible for the block.
    void *Release() {
        void *b = Block;
        Block = nullptr;
        return b;
    }
};

// Reads a stream forwards through a buffer of its own, up to a given number of bytes: the
// run-length decoders take their codes from it, so that no more of the file than the buffer is held
// however long the data runs.
struct STREAM_BYTES {
    DATA_STREAM *Stream;
    int64_t Unbuffered;  // of the data, the bytes not yet read into the buffer
    // Counts bytes delivered to the caller, not bytes read ahead; BmpRleCanFill uses it to tell
    // how long the codes really are.
    int64_t Used;        // the bytes handed out
    // At is the next byte to hand out and Count the bytes held, with At never above Count; the
    // unsigned subtraction Count - At depends on it.
    size_t At, Count;
    uint8_t Buffer[16 << 10];
};

// Does not seek: reading begins wherever the stream stands, so the caller positions it first. A
// negative size counts as no data.
void StartStreamBytes(STREAM_BYTES *bytes, DATA_STREAM *stream, int64_t size) {
    bytes->Stream = stream;
    bytes->Unbuffered = size > 0 ? size : 0;
    bytes->Used = 0;
    bytes->At = bytes->Count = 0;
}

// Hands out the next `count` bytes, refilling the buffer on the way; false when the data ends first.
bool RefillStreamBytes(STREAM_BYTES *bytes, uint8_t *out, size_t count) {
    while (count > 0) {
        if (bytes->At == bytes->Count) {
            // The refill is capped by what remains of the data, so bytes after it, such as a TGA
            // footer, are not taken for codes.
            size_t want = static_cast<size_t>(std::min<int64_t>(bytes->Unbuffered, sizeof(bytes->Buffer)));
            // On failure the bytes copied in earlier rounds stay in `out` and stay counted in
            // Used.
            if (want == 0 || !ReadBytes(bytes->Stream, bytes->Buffer, static_cast<int64_t>(want))) return false;
            bytes->Unbuffered -= static_cast<int64_t>(want);
            bytes->At = 0, bytes->Count = want;
        }
        size_t step = std::min(count, bytes->Count - bytes->At);
        std::memcpy(out, bytes->Buffer + bytes->At, step);
        bytes->At += step, bytes->Used += static_cast<int64_t>(step);
        out += step, count -= step;
    }
    return true;
}

// Hands out the next `count` bytes; false when the data ends first.
inline bool NextStreamBytes(STREAM_BYTES *bytes, uint8_t *out, size_t count) {
    // Requests that the buffer can meet are copied below without a call; the rest may straddle a
    // refill and take the slower path.
    if (count > bytes->Count - bytes->At) return RefillStreamBytes(bytes, out, count);
    const uint8_t *from = bytes->Buffer + bytes->At;
    for (size_t i = 0; i < count; i++) out[i] = from[i];
    bytes->At += count, bytes->Used += static_cast<int64_t>(count);
    return true;
}

void FlipRows(uint8_t *pixels, int pitch, int height) {
    // Rows are swapped in pieces of at most 4096 bytes, so a fixed stack buffer serves any pitch:
    // a pitch of 10000 goes as 4096, 4096 and 1808.
    uint8_t line[4096];
    // Stops at the middle, since going on would swap the rows back; with an odd height the middle
    // row stays where it is.
    for (int i = 0; i < height / 2; i++) {
        uint8_t *a = pixels + static_cast<intptr_t>(i) * pitch;
        uint8_t *b = pixels + static_cast<intptr_t>(height - 1 - i) * pitch;
        for (int done = 0; done < pitch; done += static_cast<int>(sizeof(line))) {
            int n = pitch - done < static_cast<int>(sizeof(line)) ? pitch - done : static_cast<int>(sizeof(line));
            std::memcpy(line, a + done, static_cast<size_t>(n));
            std::memcpy(a + done, b + done, static_cast<size_t>(n));
            std::memcpy(b + done, line, static_cast<size_t>(n));
        }
    }
}

// Swaps whole pixels from both ends towards the middle, which keeps the byte order inside a pixel.
// `bytes` may be at most 4, the size of `keep`.
void MirrorRows(uint8_t *pixels, int pitch, int width, int height, int bytes) {
    for (int y = 0; y < height; y++) {
        uint8_t *row = pixels + static_cast<intptr_t>(y) * pitch;
        for (int j = 0; j < width / 2; j++) {
            uint8_t keep[4];
            uint8_t *a = row + j * bytes, *b = row + (width - 1 - j) * bytes;
            std::memcpy(keep, a, static_cast<size_t>(bytes));
            std::memcpy(a, b, static_cast<size_t>(bytes));
            std::memcpy(b, keep, static_cast<size_t>(bytes));
        }
    }
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// BMP

namespace {

struct BMP_HEADER {
    uint32_t PixelOffset;
    uint32_t InfoSize;
    // A positive height means that the rows are stored bottom up, a negative one top down; the
    // image itself gets the absolute value.
    int32_t Width, Height;
    int BitCount;
    uint32_t Compression;
    uint32_t ColorsUsed;
    // The first 40 bytes of the info header as stored, kept to build the header that GDI is given
    // for 16-bit and bit-field pictures.
    uint8_t Info[40];
    // Filled only for compression 3, from the three masks that stand at byte 54 of the file.
    uint32_t Masks[3];
    // Stays 0 above 8 bits per pixel, because the header block is allocated zeroed and only the
    // palette branch sets it.
    int PaletteCount;
    COLOR_BGRA8 Palette[256];
};

// Rounds the row up to whole bytes and then to a multiple of four: 10 pixels of 24 bits are 30
// bytes and take 32, 5 pixels of 1 bit take 4. The 64-bit width keeps the product from
// overflowing.
int64_t BmpRowBytes(int64_t width, int bitCount) { return ((bitCount * width + 7) / 8 + 3) & ~int64_t(3); }

// Sets isBmp as soon as the "BM" signature matches. A false result with isBmp unset means another
// format and is passed on silently; with it set, the caller logs a broken header.
bool ReadBmpHeader(DATA_STREAM *stream, BMP_HEADER *h, bool *isBmp) {
    uint8_t file[14], info[44];
    *isBmp = false;
    if (!ReadBytes(stream, file, 14) || file[0] != 'B' || file[1] != 'M') return false;
    *isBmp = true;
    if (!ReadBytes(stream, info, 44)) return false;
    std::memcpy(h->Info, info, 40);
    h->PixelOffset = U32(file + 10);
    h->InfoSize = U32(info);
    h->Width = I32(info + 4);
    h->Height = I32(info + 8);
    h->BitCount = U16(info + 14);
    h->Compression = U32(info + 16);
    h->ColorsUsed = U32(info + 32);
    // INT32_MIN is turned away because its absolute value does not fit the 32-bit height that the
    // image is given.
    if (h->InfoSize < 40 || h->Width <= 0 || h->Height == 0 || h->Height == INT32_MIN || h->BitCount == 0 ||
        h->BitCount > 32)
        return false;
    // The height is widened before it is negated, and the size is settled here, before palette or
    // pixels are read.
    if (!ImageSizeFits(h->Width, h->Height < 0 ? -static_cast<int64_t>(h->Height) : h->Height)) {
        Refuse(L"BMP: the image is larger than a graph can hold");
        return false;
    }
    if (h->BitCount <= 8) {
        int full = 1 << h->BitCount;
        // A count of 0, or one not below the full palette, means the full palette. At 4 bits, 0
        // gives 16 entries, 10 gives 10 and 300 gives 16, so Palette cannot be overrun.
        h->PaletteCount = h->ColorsUsed && h->ColorsUsed < static_cast<uint32_t>(full) ? static_cast<int>(h->ColorsUsed) : full;
        // The palette follows the info header, whose length varies, so its place comes from
        // InfoSize: with 40 it starts at byte 54.
        StreamSeek(stream, 14 + static_cast<int64_t>(h->InfoSize), 0);
        if (!ReadBytes(stream, h->Palette, static_cast<int64_t>(h->PaletteCount) * 4)) return false;
    }
    if (h->Compression == 3) {
        uint8_t masks[12];
        // The masks directly follow the 40-byte header, and longer info headers hold theirs at the
        // same offset, so InfoSize plays no part.
        StreamSeek(stream, 14 + 40, 0);
        if (!ReadBytes(stream, masks, 12)) return false;
        for (int i = 0; i < 3; i++) h->Masks[i] = U32(masks + 4 * i);
    }
    return true;
}

void SetBmpPaletteFormat(const BMP_HEADER &h, COLOR_FORMAT *format) {
    InitPalette8ColorFormat(format);
    for (int i = 0; i < h.PaletteCount; i++) {
        format->Palette[i] = h.Palette[i];
        // The fourth byte of a BMP palette entry is reserved, so whatever the file holds there
        // must not pass as alpha.
        format->Palette[i].Alpha = 0;
    }
}

// Looks at the picture's own pixels and not at the row padding, which may hold any value.
bool IndicesInPalette(const IMAGE_BUFFER *out, int paletteCount) {
    // A byte cannot go beyond 255, so a full palette needs no scan.
    if (paletteCount >= 256) return true;
    for (int y = 0; y < out->Height; y++) {
        const uint8_t *row = static_cast<const uint8_t *>(out->Pixels) + static_cast<intptr_t>(y) * out->Pitch;
        for (int x = 0; x < out->Width; x++)
            if (row[x] >= paletteCount) return false;
    }
    return true;
}

// Walks run-length coded 8- or 4-bit pixels and writes them into the image's block, dropping
// writes outside the image; with no block yet it only walks. Returns the bytes of codes up to the
// one that ends the picture: the end-of-bitmap code, the code that moves past the last row, or the
// end of the data.
int64_t DecodeBmpRle(STREAM_BYTES *codes, bool fourBit, bool bottomUp, IMAGE_BUFFER *out) {
    uint8_t *pixels = static_cast<uint8_t *>(out->Pixels);
    // Both are 64-bit, so a long row of runs and moves cannot overflow them.
    int64_t x = 0, line = 0;
    auto put = [&](int value) {
        int64_t y = bottomUp ? out->Height - 1 - line : line;
        // A run that goes past the right edge is dropped, not wrapped; x goes back to 0 only at an
        // end-of-row code.
        if (x >= 0 && x < out->Width && y >= 0 && y < out->Height)
            pixels[y * out->Pitch + x] = static_cast<uint8_t>(value);
        x++;
    };
    uint8_t code[2], absolute[256];
    // Only `line` and the data decide where the walk ends, and runs do not change `line`. The pass
    // without pixels may therefore skip them and still stop at the same code as the drawing pass.
    while (line < out->Height && NextStreamBytes(codes, code, 2)) {
        int count = code[0], value = code[1];
        if (count > 0) {
            // In 4-bit data a run alternates two indices, the high half first: count 3 with value
            // 0x3A gives 3, 10, 3.
            if (pixels)
                for (int i = 0; i < count; i++) put(fourBit ? ((i & 1) ? value & 0xF : value >> 4) : value);
        } else if (value == 0) {
            x = 0;
            line++;
        } else if (value == 1) {
            break;
        } else if (value == 2) {
            // The move's two distances follow as a further pair, right and then down the stored
            // order; both are unsigned, so a move cannot go back.
            if (!NextStreamBytes(codes, code, 2)) break;
            x += code[0];
            line += code[1];
        } else {
            // A literal run of `value` pixels, 3 to 255, takes one byte each, or half a byte each
            // at 4 bits, so `absolute` is large enough.
            size_t bytes = fourBit ? (value + 1) / 2 : value;
            if (!NextStreamBytes(codes, absolute, bytes)) break;
            if (pixels)
                for (int i = 0; i < value; i++) {
                    int b = absolute[fourBit ? i / 2 : i];
                    put(fourBit ? ((i & 1) ? b & 0xF : b >> 4) : b);
                }
            // Literal runs are padded to an even length: 5 pixels at 4 bits take 3 bytes and one
            // of padding. If the padding is missing at the end of the data, the next code read
            // ends the loop.
            if (bytes & 1) NextStreamBytes(codes, absolute, 1);
        }
    }
    return codes->Used;
}

// The most pixels one code of two bytes makes: a run of 255.
const int64_t kBmpRlePixelsPerTwoBytes = 255;
// The pixels a picture may leave to its escapes beyond what its codes could make: a blank
// 1024 x 1024. Encoders code every pixel as runs and use the escapes to end a row or the picture
// early over background; a picture larger than this must back the pixels it skips too.
const int64_t kBmpRleSkipAllowance = int64_t(1) << 20;

// Whether the codes of the data, counted only up to the one that ends the picture, can make the
// picture the header declares. The stream is put back where it was.
bool BmpRleCanFill(DATA_STREAM *stream, int64_t size, bool fourBit, const IMAGE_BUFFER &image, STREAM_BYTES *codes) {
    IMAGE_BUFFER walk = {};
    walk.Width = image.Width;
    walk.Height = image.Height;
    int64_t start = StreamTell(stream);
    StartStreamBytes(codes, stream, size);
    int64_t used = DecodeBmpRle(codes, fourBit, false, &walk);
    StreamSeek(stream, start, 0);
    int64_t pixels = static_cast<int64_t>(image.Width) * image.Height;
    // Bounds the block by the codes before it is allocated. A 2048 x 2048 picture has 4194304
    // pixels; less the allowance, 3145728 remain, which takes at least 24673 bytes of codes. Up to
    // 1048576 pixels pass with any amount.
    return pixels <= used * kBmpRlePixelsPerTwoBytes / 2 + kBmpRleSkipAllowance;
}

// 1- and 4-bit rows expanded to one byte per pixel, top to bottom.
void ExpandBmpBits(const uint8_t *data, int64_t rowBytes, int bitCount, bool bottomUp, IMAGE_BUFFER *out) {
    for (int y = 0; y < out->Height; y++) {
        const uint8_t *src = data + (bottomUp ? out->Height - 1 - y : y) * rowBytes;
        uint8_t *dest = static_cast<uint8_t *>(out->Pixels) + static_cast<intptr_t>(y) * out->Pitch;
        for (int x = 0; x < out->Width; x++) {
            // The leftmost pixel sits in the highest bits. At 1 bit, x = 10 is in byte 1, shifted
            // down by 5; at 4 bits, even x takes the high half.
            if (bitCount == 1) dest[x] = (src[x >> 3] >> (7 - (x & 7))) & 1;
            else dest[x] = (x & 1) ? src[x >> 1] & 0xF : src[x >> 1] >> 4;
        }
    }
}

// Reads the stored rows straight into the picture's block, which holds them as stored, top down.
int ReadBmpRows(DATA_STREAM *stream, int64_t rowBytes, bool bottomUp, IMAGE_BUFFER *out, OWNED_BLOCK *pixels) {
    pixels->Block = AllocImageBlock(rowBytes * out->Height);
    if (!pixels->Block) return -1;
    // Set before the read, so a failure leaves it pointing into a block that the owner will free;
    // DecodeBmpImage clears it then.
    out->Pixels = pixels->Block;
    if (!ReadBytes(stream, out->Pixels, rowBytes * out->Height)) return Refuse(L"BMP: the file holds fewer rows than its header says");
    if (bottomUp) FlipRows(static_cast<uint8_t *>(out->Pixels), out->Pitch, out->Height);
    return 0;
}

// Reads the bytes the picture's rows take; the data after them is not read.
bool ReadBmpData(DATA_STREAM *stream, int64_t bytes, OWNED_BLOCK *data) {
    data->Block = AllocImageBlock(bytes);
    return data->Block && ReadBytes(stream, data->Block, bytes);
}

// Reads the next stored rows for GDI to draw.
bool ReadDibRows(void *stream, void *buffer, int64_t bytes) {
    return ReadBytes(static_cast<DATA_STREAM *>(stream), buffer, bytes);
}

// Decodes the pixels from the stream, which stands at the pixel data: `size` bytes to the end of
// the file, of which only those the picture's rows or codes take are read.
int DecodeBmpPixels(const BMP_HEADER &h, DATA_STREAM *stream, int64_t size, IMAGE_BUFFER *out, int headerOnly,
                    OWNED_BLOCK *pixels) {
    bool bottomUp = h.Height > 0;
    bool rle = (h.Compression == 1 && h.BitCount == 8) || (h.Compression == 2 && h.BitCount == 4);
    int64_t rowBytes = BmpRowBytes(out->Width, h.BitCount);
    OWNED_BLOCK data;
    if (rle || (h.Compression == 0 && (h.BitCount == 1 || h.BitCount == 4 || h.BitCount == 8))) {
        SetBmpPaletteFormat(h, &out->Format);
        if (h.Compression == 0 && h.BitCount < 8) out->Format.MaxPaletteIndex = 15;
        out->Pitch = static_cast<int32_t>(ComputeImagePitch(out->Width, 1));
        // Uncompressed 8-bit rows are already one byte per pixel, so the image takes the file's
        // row length and they are read in place.
        if (h.Compression == 0 && h.BitCount == 8) out->Pitch = static_cast<int32_t>(rowBytes);
        // Must come before the size checks, because a header-only call passes a size of 0.
        if (headerOnly) return 0;
        if (!rle && size < rowBytes * out->Height) return Refuse(L"BMP: the file holds fewer rows than its header says");
        if (rle) {
            OWNED_BLOCK reader;
            // The reader carries a 16 KB buffer, so it is allocated and not placed on the stack.
            reader.Block = AllocTracked(sizeof(STREAM_BYTES), RV_HERE);
            if (!reader.Block) return -1;
            STREAM_BYTES *codes = static_cast<STREAM_BYTES *>(reader.Block);
            if (!BmpRleCanFill(stream, size, h.BitCount == 4, *out, codes))
                return Refuse(L"BMP: the run-length data is too short for the size its header says");
            pixels->Block = AllocImageBlock(static_cast<int64_t>(out->Pitch) * out->Height);
            if (!pixels->Block) return -1;
            out->Pixels = pixels->Block;
            // Codes may skip pixels or stop early; those pixels then show palette entry 0 and not
            // leftover memory.
            std::memset(out->Pixels, 0, static_cast<size_t>(out->Pitch) * out->Height);
            // The trial walk used up the reader and put the stream back, so the reader is started
            // afresh for the drawing pass.
            StartStreamBytes(codes, stream, size);
            DecodeBmpRle(codes, h.BitCount == 4, bottomUp, out);
        } else if (h.BitCount == 8) {
            if (ReadBmpRows(stream, rowBytes, bottomUp, out, pixels) != 0) return -1;
        } else {
            if (!ReadBmpData(stream, rowBytes * out->Height, &data))
                return Refuse(L"BMP: the file holds fewer rows than its header says");
            pixels->Block = AllocImageBlock(static_cast<int64_t>(out->Pitch) * out->Height);
            if (!pixels->Block) return -1;
            out->Pixels = pixels->Block;
            ExpandBmpBits(static_cast<const uint8_t *>(data.Block), rowBytes, h.BitCount, bottomUp, out);
        }
        // Checked after unpacking, so that one test covers all three palette paths; later palette
        // lookups can then rely on the indices.
        if (!IndicesInPalette(out, h.PaletteCount)) return Refuse(L"BMP: a pixel's palette index lies beyond the palette");
        return 0;
    }
    if (h.Compression == 0 && (h.BitCount == 24 || h.BitCount == 32)) {
        if (h.BitCount == 24) InitRgb8ColorFormat(&out->Format);
        else InitArgb8ColorFormat(&out->Format);
        out->Pitch = static_cast<int32_t>(rowBytes);
        if (headerOnly) return 0;
        if (size < rowBytes * out->Height) return Refuse(L"BMP: the file holds fewer rows than its header says");
        return ReadBmpRows(stream, rowBytes, bottomUp, out, pixels);
    }
    // Everything else is drawn by GDI into 24 bits; only uncompressed and bit-field pixels, whose
    // size the header fixes, are handed over.
    // GDI is given only the depths a DIB may have: a 2- or 7-bit DIB can keep it drawing forever.
    if (h.BitCount != 16 && !(h.BitCount == 32 && h.Compression == 3)) return Refuse(L"BMP: unsupported bit depth");
    InitRgb8ColorFormat(&out->Format);
    out->Pitch = 0;
    if (headerOnly) return 0;
    if (h.Compression != 0 && h.Compression != 3) return Refuse(L"BMP: unsupported compression");
    if (size < rowBytes * out->Height) return Refuse(L"BMP: the file holds fewer rows than its header says");
    uint8_t info[40 + 256 * 4] = {};
    std::memcpy(info, h.Info, 40);
    // The copied size field may name a longer header, but 40 bytes were copied and the masks
    // follow directly, so the size is rewritten as 40, low byte first.
    info[0] = 40;
    info[1] = info[2] = info[3] = 0;
    if (h.Compression == 3) std::memcpy(info + 40, h.Masks, 12);
    else if (h.BitCount <= 8) std::memcpy(info + 40, h.Palette, static_cast<size_t>(h.PaletteCount) * 4);
    if (h.BitCount <= 8) {
        uint32_t used = static_cast<uint32_t>(h.PaletteCount);
        std::memcpy(info + 32, &used, 4);
    }
    int infoBytes = 40 + (h.Compression == 3 ? 12 : 0) + (h.BitCount <= 8 ? h.PaletteCount * 4 : 0);
    // The height goes in with its sign, which carries the row order, while out->Height holds the
    // absolute value.
    return DrawDibRowsAs24BitImage(info, infoBytes, out->Width, h.Height, ReadDibRows, stream, out);
}

}  // namespace

// Keeps the header in an allocated block, as its palette alone takes 1 KB, and frees it on the one
// way out that follows.
int DecodeBmpImage(DATA_STREAM *stream, IMAGE_BUFFER *out, int headerOnly) {
    int64_t fileSize = StreamSize(stream);
    BMP_HEADER *h = static_cast<BMP_HEADER *>(AllocTrackedZeroed(sizeof(BMP_HEADER), RV_HERE));
    if (!h) return -1;
    bool isBmp = false;
    int result = -1;
    if (ReadBmpHeader(stream, h, &isBmp)) {
        out->Width = h->Width;
        out->Height = h->Height < 0 ? -h->Height : h->Height;
        OWNED_BLOCK pixels;
        int64_t size = fileSize - h->PixelOffset;
        if (headerOnly) {
            // Header-only calls skip the check of the pixel offset, since no pixel data will be
            // read.
            result = DecodeBmpPixels(*h, stream, 0, out, 1, &pixels);
        } else if (h->PixelOffset < 14 || size <= 0 || size > INT_MAX) {
            result = Refuse(L"BMP: the pixel data lies outside the file");
        } else {
            // Reading the header left the stream after the palette or the masks, and the pixel
            // data need not start there.
            StreamSeek(stream, h->PixelOffset, 0);
            result = DecodeBmpPixels(*h, stream, size, out, 0, &pixels);
            // Gives up the block only if the image really uses it; a picture drawn by GDI does not
            // come from this owner.
            if (result == 0 && out->Pixels == pixels.Block) pixels.Release();
        }
    } else if (isBmp) {
        result = Refuse(L"BMP: the header is broken or truncated");
    }
    FreeTracked(h);
    // After a failure the owner has already freed its block, so the pointer must not reach the
    // caller.
    if (result != 0) out->Pixels = nullptr;
    return result;
}

// ---------------------------------------------------------------------------------------------
// TGA

namespace {

struct TGA_HEADER {
    int IdLength, MapType, Type;
    int MapFirst, MapLength, MapEntryBits;
    int Width, Height, PixelBits, Descriptor;
};

void SetTgaFormat(int depth, COLOR_FORMAT *format) {
    // 16-bit pixels are read as 5-5-5; the alpha mask is 0, so the top bit is ignored.
    if (depth == 16) InitColorFormat(format, 16, 0x7C00, 0x3E0, 0x1F, 0, 0, 0, 0);
    else if (depth == 24) InitRgb8ColorFormat(format);
    else InitArgb8ColorFormat(format);
}

// Decodes RLE packets of `unit` bytes until `count` units are made; false when the data ends first.
bool DecodeTgaRle(STREAM_BYTES *data, int unit, int64_t count, uint8_t *out) {
    int64_t made = 0;
    while (made < count) {
        // `repeated` holds one unit, so `unit` may be at most 4.
        uint8_t c = 0, repeated[4];
        if (!NextStreamBytes(data, &c, 1)) return false;
        // The low seven bits hold the count less one and the top bit marks a repeat: 0x83 repeats
        // one unit 4 times, 0x03 is followed by 4 separate units.
        int64_t n = (c & 0x7F) + 1;
        // Cuts the last packet to the room left in `out`, which holds exactly `count` units.
        if (n > count - made) n = count - made;
        if (c & 0x80) {
            if (!NextStreamBytes(data, repeated, static_cast<size_t>(unit))) return false;
            for (int64_t i = 0; i < n; i++) std::memcpy(out + (made + i) * unit, repeated, static_cast<size_t>(unit));
        } else if (!NextStreamBytes(data, out + made * unit, static_cast<size_t>(n * unit))) {
            return false;
        }
        made += n;
    }
    return true;
}

// The most units run-length data of this many bytes can make: a repeat packet, one count byte and
// one unit, makes at most 128.
int64_t TgaRleMostUnits(int64_t dataBytes, int unit) { return dataBytes > 0 ? dataBytes / (1 + unit) * 128 : 0; }

// Decodes the run-length data from the current position to the footer or the end, read as the
// packets take it.
bool ReadTgaRunData(DATA_STREAM *stream, int64_t dataEnd, int unit, int64_t count, uint8_t *out) {
    OWNED_BLOCK reader;
    reader.Block = AllocTracked(sizeof(STREAM_BYTES), RV_HERE);
    if (!reader.Block) return false;
    STREAM_BYTES *data = static_cast<STREAM_BYTES *>(reader.Block);
    StartStreamBytes(data, stream, dataEnd - StreamTell(stream));
    return DecodeTgaRle(data, unit, count, out);
}

// Expects the stream just after the ID field, where the colour map or the pixels begin.
int DecodeTgaPixels(DATA_STREAM *stream, const TGA_HEADER &h, int64_t dataEnd, int depth, IMAGE_BUFFER *out) {
    int bytes = depth / 8;
    int64_t pixelCount = static_cast<int64_t>(h.Width) * h.Height;
    bool mapped = h.Type == 1 || h.Type == 9;
    bool rle = h.Type >= 9;
    // Starts zeroed, so an index outside the entries that the file supplies gives zero bytes and
    // not stray memory.
    uint8_t table[256 * 4] = {};
    int64_t mapBytes = static_cast<int64_t>(h.MapLength) * ((h.MapEntryBits + 7) / 8);
    if (mapped) {
        // Keeps the read below inside `table`; with the check passed, the entries go in at
        // MapFirst, so pixel indices can be used unchanged.
        if (h.MapFirst + h.MapLength > 256) return Refuse(L"TGA: the colour map reaches past entry 255");
        if (!ReadBytes(stream, table + h.MapFirst * bytes, static_cast<int64_t>(h.MapLength) * bytes))
            return Refuse(L"TGA: the file is truncated");
    } else if (h.MapType == 1) {
        // A true-colour picture may carry a colour map it does not use, which has to be skipped to
        // reach the pixels.
        StreamSeek(stream, mapBytes, 1);
    }
    // With a colour map the file stores one index byte per pixel, and `bytes` is then the size of
    // a map entry.
    int unit = mapped ? 1 : bytes;
    int64_t dataBytes = dataEnd - StreamTell(stream);
    // Tested before the blocks are allocated, so a short file cannot call for a large picture. For
    // run-length data this is an upper bound; DecodeTgaRle still finds data that ends early.
    if ((!rle && dataBytes < pixelCount * unit) || (rle && TgaRleMostUnits(dataBytes, unit) < pixelCount))
        return Refuse(L"TGA: the file is truncated");
    OWNED_BLOCK pixels, indices;
    pixels.Block = AllocImageBlock(pixelCount * bytes);
    if (!pixels.Block) return -1;
    uint8_t *target = static_cast<uint8_t *>(pixels.Block);
    uint8_t *unpacked = target;
    if (mapped) {
        // Indices need a block of their own, because the finished pixels are two to four bytes
        // each and are looked up from them.
        indices.Block = AllocImageBlock(pixelCount);
        if (!indices.Block) return -1;
        unpacked = static_cast<uint8_t *>(indices.Block);
    }
    if (rle) {
        if (!ReadTgaRunData(stream, dataEnd, unit, pixelCount, unpacked)) return Refuse(L"TGA: the run-length data ends early");
    } else if (!ReadBytes(stream, unpacked, pixelCount * unit)) {
        return Refuse(L"TGA: the file is truncated");
    }
    if (mapped)
        for (int64_t i = 0; i < pixelCount; i++) std::memcpy(target + i * bytes, table + unpacked[i] * bytes, static_cast<size_t>(bytes));
    int pitch = h.Width * bytes;
    // This bit marks rows stored from right to left.
    if (h.Descriptor & 0x10) MirrorRows(target, pitch, h.Width, h.Height, bytes);
    // Without this bit the first stored row is the bottom one, so the rows are turned to run top
    // down.
    if (!(h.Descriptor & 0x20)) FlipRows(target, pitch, h.Height);
    out->Pixels = pixels.Release();
    return 0;
}

}  // namespace

int DecodeTgaImage(DATA_STREAM *stream, IMAGE_BUFFER *out, int headerOnly) {
    int64_t fileSize = StreamSize(stream);
    int64_t dataEnd = fileSize;
    uint8_t footer[26];
    // Below 44 bytes the file cannot hold both the 18-byte header and the 26-byte footer.
    if (fileSize >= 18 + 26) {
        StreamSeek(stream, -26, 2);
        // The footer is cut off the data only if its first four bytes are zero as well; otherwise
        // the data runs to the end of the file.
        if (ReadBytes(stream, footer, 26) && std::memcmp(footer + 8, "TRUEVISION-XFILE", 16) == 0 && U32(footer) == 0)
            dataEnd = fileSize - 26;
    }
    StreamSeek(stream, 0, 0);
    uint8_t raw[18];
    if (!ReadBytes(stream, raw, 18)) return -1;
    TGA_HEADER h = {raw[0], raw[1], raw[2], U16(raw + 3), U16(raw + 5), raw[7], U16(raw + 12), U16(raw + 14),
                    raw[16], raw[17]};
    // TGA has no signature at its start, so these header checks also decide whether the file is
    // one at all; a mismatch returns -1 without a log line.
    if (h.Type != 1 && h.Type != 2 && h.Type != 9 && h.Type != 10) return -1;
    if (U16(raw + 8) != 0 || U16(raw + 10) != 0) return -1;
    if (h.Width <= 0 || h.Height <= 0 || h.Width > 8192 || h.Height > 8192) return -1;
    if (!ImageSizeFits(h.Width, h.Height)) return Refuse(L"TGA: the image is larger than a graph can hold");
    bool mapped = h.Type == 1 || h.Type == 9;
    // The image takes the depth of the colours: for a mapped picture that is the size of a map
    // entry, not of the index.
    int depth = mapped ? h.MapEntryBits : h.PixelBits;
    if (depth != 16 && depth != 24 && depth != 32) return -1;
    if (mapped && (h.PixelBits != 8 || h.MapType != 1)) return -1;
    StreamSeek(stream, 18 + h.IdLength, 0);
    SetTgaFormat(depth, &out->Format);
    out->Width = h.Width;
    out->Height = h.Height;
    out->Pitch = h.Width * (depth / 8);
    if (headerOnly) return 0;
    int result = DecodeTgaPixels(stream, h, dataEnd, depth, out);
    if (result != 0) out->Pixels = nullptr;
    return result;
}

// ---------------------------------------------------------------------------------------------
// DDS

namespace {

// An entry describes its format in one of two ways: by total bits and colour masks, or, with Bits
// at 0, by the number and size of equal channels and whether they are floats.
struct DDS_CODE_FORMAT {
    uint32_t Code;
    int Bits;
    uint32_t Red, Green, Blue, Alpha;
    int ChannelCount, ChannelBits, FloatFlag;
};

// For example, code 23 is 16 bits with masks for 5, 6 and 5 bits, and code 113 is four float
// channels of 16 bits, 8 bytes per pixel.
const DDS_CODE_FORMAT kDdsCodeFormats[] = {
    {20, 24, 0xFF0000, 0xFF00, 0xFF, 0, 0, 0, 0},
    {21, 32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000u, 0, 0, 0},
    {22, 32, 0xFF0000, 0xFF00, 0xFF, 0, 0, 0, 0},
    {23, 16, 0xF800, 0x7E0, 0x1F, 0, 0, 0, 0},
    {24, 16, 0x7C00, 0x3E0, 0x1F, 0, 0, 0, 0},
    {25, 16, 0x7C00, 0x3E0, 0x1F, 0x8000, 0, 0, 0},
    {26, 16, 0xF00, 0xF0, 0xF, 0xF000, 0, 0, 0},
    {27, 8, 0xE0, 0x1C, 0x3, 0, 0, 0, 0},
    {29, 16, 0xE0, 0x1C, 0x3, 0xFF00, 0, 0, 0},
    {30, 16, 0xF00, 0xF0, 0xF, 0, 0, 0, 0},
    {31, 32, 0x3FF, 0xFFC00, 0x3FF00000, 0xC0000000u, 0, 0, 0},
    {32, 32, 0xFF, 0xFF00, 0xFF0000, 0xFF000000u, 0, 0, 0},
    {33, 32, 0xFF, 0xFF00, 0xFF0000, 0, 0, 0, 0},
    {34, 0, 0, 0, 0, 0, 2, 16, 0},
    {35, 32, 0x3FF00000, 0xFFC00, 0x3FF, 0xC0000000u, 0, 0, 0},
    {36, 0, 0, 0, 0, 0, 4, 16, 0},
    {81, 0, 0, 0, 0, 0, 1, 16, 0},
    {111, 0, 0, 0, 0, 0, 1, 16, 1},
    {112, 0, 0, 0, 0, 0, 2, 16, 1},
    {113, 0, 0, 0, 0, 0, 4, 16, 1},
    {114, 0, 0, 0, 0, 0, 1, 32, 1},
    {115, 0, 0, 0, 0, 0, 2, 32, 1},
    {116, 0, 0, 0, 0, 0, 4, 32, 1},
};

// Leaves the format untouched when the code is unknown, so the caller can go on to the next test.
bool FindDdsCodeFormat(uint32_t code, COLOR_FORMAT *format) {
    for (const DDS_CODE_FORMAT &f : kDdsCodeFormats) {
        if (f.Code != code) continue;
        InitColorFormat(format, f.Bits, f.Red, f.Green, f.Blue, f.Alpha, f.ChannelCount, f.ChannelBits, f.FloatFlag);
        return true;
    }
    return false;
}

// Halves the longer side until it is 1: 256 x 64 gives 9 levels.
int MaxMipLevels(int width, int height) {
    int levels = 1;
    for (int side = width > height ? width : height; side > 1; side >>= 1) levels++;
    return levels;
}

// Without mip levels the rows lie pitch bytes apart. With mip levels the levels lie one after
// another, rows exactly width x bytes per pixel long, and only the whole levels the file holds
// are kept; the block is sized from the file, never from the header alone.
int ReadDdsUncompressed(DATA_STREAM *stream, IMAGE_BUFFER *out, int64_t pitch, int images, int levels) {
    int bytes = out->Format.BytesPerPixel;
    int64_t left = BytesLeft(stream), total = 0;
    int kept = 0;
    if (levels < 2) {
        // A missing byte is fatal here, while a file with mip levels may lose its smaller ones.
        total = pitch * out->Height * images;
        if (left < total) return Refuse(L"DDS: the file is truncated");
    } else {
        int64_t width = out->Width, height = out->Height;
        // A side that has reached 1 stays 1 while the other is still halved.
        for (; kept < levels; kept++, width = width > 1 ? width / 2 : 1, height = height > 1 ? height / 2 : 1) {
            int64_t levelBytes = width * height * bytes * images;
            // With 82 bytes left, a 4 x 4 picture of 4 bytes per pixel needs 64, 16 and 4: two
            // levels fit, 80 bytes are read and the third level is dropped.
            if (levelBytes > left - total) break;
            total += levelBytes;
        }
        if (kept == 0) return Refuse(L"DDS: the file is truncated");
    }
    OWNED_BLOCK block;
    block.Block = AllocImageBlock(total);
    if (!block.Block) return Refuse(L"DDS: the image is too large");
    if (!ReadBytes(stream, block.Block, total)) return Refuse(L"DDS: the file is truncated");
    // Replaces the count from the header, so the image does not announce levels that the block
    // lacks.
    if (levels >= 2) out->MipCount = kept;
    out->Pitch = static_cast<int32_t>(pitch);
    out->Pixels = block.Release();
    return 0;
}

}  // namespace

// Does not rewind, so the stream must stand at the start of the file.
int DecodeDdsImage(DATA_STREAM *stream, IMAGE_BUFFER *out, int headerOnly) {
    uint8_t magic[4], sizeBytes[4], hd[124];
    if (!ReadBytes(stream, magic, 4) || std::memcmp(magic, "DDS", 3) != 0) return -1;
    if (!ReadBytes(stream, sizeBytes, 4)) return Refuse(L"DDS: the file is truncated");
    if (U32(sizeBytes) != 124) return Refuse(L"DDS: unexpected header size");
    // The size field is the header's first member; putting it back makes the offsets into `hd`
    // count from the header's start.
    std::memcpy(hd, sizeBytes, 4);
    if (!ReadBytes(stream, hd + 4, 120)) return Refuse(L"DDS: the file is truncated");
    uint32_t flags = U32(hd + 4), pitchField = U32(hd + 16), mipField = U32(hd + 24);
    uint32_t pfFlags = U32(hd + 76), fourCC = U32(hd + 80), bitCount = U32(hd + 84);
    uint32_t caps = U32(hd + 104), caps2 = U32(hd + 108);
    // Height comes before width in the header. Both are read unsigned into 64 bits, so large
    // values do not turn negative before the size check.
    int64_t height = U32(hd + 8), width = U32(hd + 12);
    if (width <= 0 || height <= 0) return Refuse(L"DDS: impossible image size");
    if (!ImageSizeFits(width, height)) return Refuse(L"DDS: the image is larger than a graph can hold");
    COLOR_FORMAT &format = out->Format;
    // Nothing is left to do in this branch, as the lookup has filled the format. If it finds no
    // code, the test for a DXT name follows.
    if (pfFlags == 4 && FindDdsCodeFormat(fourCC, &format)) {
    } else if ((pfFlags & 4) && (fourCC & 0x00FFFFFFu) == 0x00545844u && ((fourCC >> 24) - '1') < 5u) {
        InitArgb8ColorFormat(&format);
        format.Kind = static_cast<uint8_t>((fourCC >> 24) - '0');
        // DXT1 packs a pixel into 4 bits on average, the other kinds into 8.
        format.ColorBits = format.Kind == 1 ? 4 : 8;
    } else if ((pfFlags & 0x40) && (bitCount == 8 || bitCount == 16 || bitCount == 24 || bitCount == 32)) {
        InitColorFormat(&format, static_cast<int>(bitCount), U32(hd + 88), U32(hd + 92), U32(hd + 96), U32(hd + 100), 0,
                        0, 0);
    } else {
        return -1;
    }
    // The mip count is believed only if all three flag bits are set; the mask keeps the cast from
    // making it negative.
    int levels = ((flags & 0x20000) && (caps & 0x8) && (caps & 0x400000)) ? static_cast<int>(mipField & 0x7FFFFFFF) : 0;
    // A count beyond the full chain keeps the levels the image can have.
    int fullChain = MaxMipLevels(static_cast<int>(width), static_cast<int>(height));
    if (levels > fullChain) levels = fullChain;
    // Counts as a cube only with all six face bits set; otherwise it is treated as a single image.
    bool cube = (caps2 & 0x200) && (caps2 & 0xFC00) == 0xFC00;
    int images = cube ? 6 : 1;
    out->Width = static_cast<int32_t>(width);
    out->Height = static_cast<int32_t>(height);
    out->MipCount = levels;
    out->ImageCount = cube ? 6 : 0;
    if (format.Kind != 0) {
        // Compressed blocks have no pixel rows, hence no pitch.
        out->Pitch = 0;
        if (headerOnly) return 0;
        int64_t total = 0, w = width, h = height;
        // Runs at least once, as `levels` is 0 for a picture without mip levels. All levels have
        // to be in the file here, unlike in the uncompressed case.
        for (int level = 0; level < (levels > 1 ? levels : 1); level++, w = w > 1 ? w / 2 : 1, h = h > 1 ? h / 2 : 1)
            total += ComputeBlockLevelBytes(w, h, format.Kind);
        total *= images;
        if (BytesLeft(stream) < total) return Refuse(L"DDS: the file is truncated");
        OWNED_BLOCK block;
        block.Block = AllocImageBlock(total);
        if (!block.Block) return Refuse(L"DDS: the image is too large");
        if (!ReadBytes(stream, block.Block, total)) return Refuse(L"DDS: the file is truncated");
        out->Pixels = block.Release();
        return 0;
    }
    // Mip levels are packed without row padding, so their rows are a row long whatever the header
    // says; only a single level keeps the header's pitch.
    int64_t row = width * format.BytesPerPixel;
    // 5 pixels of 24 bits make a row of 15 bytes; a header pitch of 16 is kept for a single level,
    // while with mip levels the pitch is 15.
    int64_t pitch = (flags & 8) && levels < 2 ? pitchField : row;
    if (pitch < row) return Refuse(L"DDS: the row pitch is smaller than a row");
    // Also makes the cast of the pitch to 32 bits below lossless.
    if (pitch * height * images > INT_MAX) return Refuse(L"DDS: the image is too large");
    out->Pitch = static_cast<int32_t>(pitch);
    if (headerOnly) return 0;
    int result = ReadDdsUncompressed(stream, out, pitch, images, levels);
    if (result != 0) out->Pixels = nullptr;
    return result;
}

// ---------------------------------------------------------------------------------------------
// Raw "BGRA"

int DecodeBgraRawImage(DATA_STREAM *stream, IMAGE_BUFFER *out, int headerOnly) {
    uint8_t header[16];
    if (!ReadBytes(stream, header, 16) || std::memcmp(header, "BGRA", 4) != 0) return -1;
    uint32_t tag = U32(header + 4);
    // The tag sets the channel width: the first value goes with 4 bytes per pixel, the second with
    // 8.
    if (tag != 0x08080808u && tag != 0x10101010u) return -1;
    int64_t width = I32(header + 8), height = I32(header + 12);
    if (width <= 0 || height <= 0) return Refuse(L"BGRA: impossible image size");
    if (!ImageSizeFits(width, height)) return Refuse(L"BGRA: the image is larger than a graph can hold");
    InitArgb8ColorFormat(&out->Format);
    out->Width = static_cast<int32_t>(width);
    out->Height = static_cast<int32_t>(height);
    out->Pitch = static_cast<int32_t>(width * 4);
    if (headerOnly) return 0;
    if (BytesLeft(stream) < width * height * (tag == 0x08080808u ? 4 : 8)) return Refuse(L"BGRA: the file is truncated");
    OWNED_BLOCK block, row;
    block.Block = AllocImageBlock(width * height * 4);
    if (!block.Block) return Refuse(L"BGRA: the image is too large");
    uint8_t *pixels = static_cast<uint8_t *>(block.Block);
    if (tag == 0x08080808u) {
        if (!ReadBytes(stream, pixels, width * height * 4)) return Refuse(L"BGRA: the file is truncated");
    } else {
        // Wide pixels pass through a buffer of one row, so the file's data, twice the size of the
        // result, is not held whole.
        row.Block = AllocImageBlock(width * 8);
        if (!row.Block) return -1;
        const uint8_t *wide = static_cast<const uint8_t *>(row.Block);
        for (int64_t y = 0; y < height; y++) {
            if (!ReadBytes(stream, row.Block, width * 8)) return Refuse(L"BGRA: the file is truncated");
            // Keeps the second byte of each pair, the high one of a little-endian 16-bit channel:
            // 34 12 becomes 12.
            for (int64_t i = 0; i < width * 4; i++) pixels[y * width * 4 + i] = wide[i * 2 + 1];
        }
    }
    out->Pixels = block.Release();
    return 0;
}

}  // namespace Ruvio
