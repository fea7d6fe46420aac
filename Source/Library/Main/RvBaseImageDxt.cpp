// Decompression of DXT1 to DXT5 block images into 32-bit ARGB.
#include "RvBaseImage.h"
#include "RvBaseImageInternal.h"

#include "RvMemory.h"

#include <cstring>

namespace Ruvio {

namespace {

// Turns the block-compressed pixels of an image buffer into four bytes per pixel, replacing the
// buffer's contents in place. DecompressImageBuffer allocates the output and runs DecodeLevel on
// the top level of each image; DecodeLevel walks the 4 x 4 blocks, has DecodeBlock fill a scratch
// block by kind, and copies out the part inside the image. Colour is decoded first because it also
// writes alpha, which the alpha decoders then overwrite.
struct DECODED_BLOCK {
    uint8_t Pixels[16][4];  // blue, green, red, alpha
};

uint16_t ReadU16(const uint8_t *at) { return static_cast<uint16_t>(at[0] | (at[1] << 8)); }
uint32_t ReadU32(const uint8_t *at) {
    return static_cast<uint32_t>(at[0]) | (static_cast<uint32_t>(at[1]) << 8) | (static_cast<uint32_t>(at[2]) << 16) |
           (static_cast<uint32_t>(at[3]) << 24);
}

// Scales 5-6-5 fields to 0..255, rounding down, so 31 becomes 255 and 16 becomes 131.
void WidenEndpoint(uint16_t c, int rgb[3]) {
    rgb[0] = ((c >> 11) & 0x1F) * 255 / 31;
    rgb[1] = ((c >> 5) & 0x3F) * 255 / 63;
    rgb[2] = (c & 0x1F) * 255 / 31;
}

void DecodeColorBlock(const uint8_t *block, bool allowThreeColor, DECODED_BLOCK *out) {
    uint16_t c0 = ReadU16(block), c1 = ReadU16(block + 2);
    int e0[3], e1[3];
    WidenEndpoint(c0, e0);
    WidenEndpoint(c1, e1);
    int table[4][4];  // red, green, blue, alpha
    // The order of the endpoints selects the mode. When c0 <= c1 and three colours are allowed,
    // entry 2 is the midpoint and entry 3 is transparent.
    bool fourColors = !allowThreeColor || c0 > c1;
    for (int k = 0; k < 3; k++) {
        table[0][k] = e0[k];
        table[1][k] = e1[k];
        table[2][k] = fourColors ? (2 * e0[k] + e1[k]) / 3 : (e0[k] + e1[k]) / 2;
        table[3][k] = fourColors ? (e0[k] + 2 * e1[k]) / 3 : (e0[k] + e1[k]) / 2;
    }
    table[0][3] = table[1][3] = table[2][3] = 255;
    table[3][3] = fourColors ? 255 : 0;
    uint32_t indices = ReadU32(block + 4);
    for (int i = 0; i < 16; i++) {
        const int *c = table[(indices >> (2 * i)) & 3];
        out->Pixels[i][0] = static_cast<uint8_t>(c[2]);
        out->Pixels[i][1] = static_cast<uint8_t>(c[1]);
        out->Pixels[i][2] = static_cast<uint8_t>(c[0]);
        out->Pixels[i][3] = static_cast<uint8_t>(c[3]);
    }
}

void DecodeExplicitAlpha(const uint8_t *block, DECODED_BLOCK *out) {
    for (int i = 0; i < 16; i++) {
        // The low nibble belongs to the even pixel. Multiplying by 17 spreads 0..15 over 0..255,
        // so 8 gives 136.
        int nibble = (block[i / 2] >> ((i & 1) * 4)) & 0xF;
        out->Pixels[i][3] = static_cast<uint8_t>(nibble * 17);
    }
}

void DecodeInterpolatedAlpha(const uint8_t *block, DECODED_BLOCK *out) {
    int a0 = block[0], a1 = block[1];
    int table[8] = {a0, a1};
    // With a0 > a1 six steps lie between the endpoints: 255 and 0 give 218 for k = 1. Otherwise
    // there are four steps plus fixed 0 and 255.
    if (a0 > a1) {
        for (int k = 1; k <= 6; k++) table[k + 1] = ((7 - k) * a0 + k * a1) / 7;
    } else {
        for (int k = 1; k <= 4; k++) table[k + 1] = ((5 - k) * a0 + k * a1) / 5;
        table[6] = 0;
        table[7] = 255;
    }
    // Sixteen 3-bit indices fill 48 bits and straddle bytes (pixel 2 uses bits 6 to 8), so they
    // are gathered into one integer first.
    uint64_t bits = 0;
    for (int i = 0; i < 6; i++) bits |= static_cast<uint64_t>(block[2 + i]) << (8 * i);
    for (int i = 0; i < 16; i++) out->Pixels[i][3] = static_cast<uint8_t>(table[(bits >> (3 * i)) & 7]);
}

// Premultiplied colour back to straight colour; a pixel of alpha 0 keeps its colour.
void Unpremultiply(DECODED_BLOCK *block) {
    for (int i = 0; i < 16; i++) {
        unsigned a = block->Pixels[i][3];
        if (a == 0) continue;
        // For example, 64 at alpha 128 becomes 127.
        for (int k = 0; k < 3; k++) block->Pixels[i][k] = static_cast<uint8_t>(block->Pixels[i][k] * 255u / a);
    }
}

void DecodeBlock(const uint8_t *block, int kind, DECODED_BLOCK *out) {
    if (kind == 1) {
        DecodeColorBlock(block, true, out);
        return;
    }
    DecodeColorBlock(block + 8, false, out);
    if (kind <= 3) DecodeExplicitAlpha(block, out);
    else DecodeInterpolatedAlpha(block, out);
    // Must follow the alpha decoding, since it divides by the final alpha.
    if (kind == 2 || kind == 4) Unpremultiply(out);
}

// Decodes one level of blocks; partial blocks at the right and bottom edges are clipped.
void DecodeLevel(const uint8_t *blocks, int kind, int width, int height, uint8_t *dest) {
    int blockBytes = kind == 1 ? 8 : 16;
    // Rounds up, so a 5 x 5 image has 2 x 2 blocks.
    int blocksAcross = (width + 3) / 4, blocksDown = (height + 3) / 4;
    for (int by = 0; by < blocksDown; by++) {
        for (int bx = 0; bx < blocksAcross; bx++) {
            DECODED_BLOCK decoded;
            DecodeBlock(blocks + (static_cast<intptr_t>(by) * blocksAcross + bx) * blockBytes, kind, &decoded);
            for (int y = 0; y < 4 && by * 4 + y < height; y++)
                for (int x = 0; x < 4 && bx * 4 + x < width; x++)
                    std::memcpy(dest + (static_cast<intptr_t>(by * 4 + y) * width + bx * 4 + x) * 4,
                                decoded.Pixels[y * 4 + x], 4);
        }
    }
}

// Gives the distance from one image to the next, as each is stored with all its levels. An 8 x 8
// image with three levels takes 4 + 1 + 1 blocks.
int64_t BytesOfAllLevels(int width, int height, int levels, int kind) {
    int64_t total = 0;
    for (int level = 0; level < levels; level++) {
        total += ComputeBlockLevelBytes(width, height, kind);
        width = width > 1 ? width / 2 : 1;
        height = height > 1 ? height / 2 : 1;
    }
    return total;
}

}  // namespace

// Returns 0 on success or when kind is 0, and -1 on failure, leaving the buffer unchanged.
int DecompressImageBuffer(IMAGE_BUFFER *buffer, int freeCompressed) {
    int kind = buffer->Format.Kind;
    if (kind == 0) return 0;
    if (kind > 5 || buffer->Width <= 0 || buffer->Height <= 0 || !buffer->Pixels) return -1;
    // Any nonzero ImageCount means six images.
    int images = buffer->ImageCount ? 6 : 1;
    int64_t imageBytes = static_cast<int64_t>(buffer->Width) * 4 * buffer->Height;
    uint8_t *decoded = static_cast<uint8_t *>(AllocImageBlock(imageBytes * images));
    if (!decoded) return -1;
    int levels = buffer->MipCount > 1 ? buffer->MipCount : 1;
    int64_t compressedImageBytes = BytesOfAllLevels(buffer->Width, buffer->Height, levels, kind);
    const uint8_t *source = static_cast<const uint8_t *>(buffer->Pixels);
    for (int f = 0; f < images; f++)
        DecodeLevel(source + f * compressedImageBytes, kind, buffer->Width, buffer->Height, decoded + f * imageBytes);
    // Without freeCompressed the caller must have kept the old pointer, because Pixels is replaced
    // below.
    if (freeCompressed) FreeTracked(buffer->Pixels);
    InitArgb8ColorFormat(&buffer->Format);
    buffer->Format.MaxPaletteIndex = 0;
    buffer->Pixels = decoded;
    buffer->Pitch = buffer->Width * 4;
    // Only the top level was decoded, so no smaller levels remain.
    buffer->MipCount = 0;
    return 0;
}

}  // namespace Ruvio
