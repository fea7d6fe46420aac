// Video frames in the YUV layouts a movie player delivers: converted into 32-bit colour images, or
// copied into a luma plane and an interleaved chroma plane for conversion on the graphics device.
//
// Frames are tightly packed: luma rows are width bytes apart. Only whole chroma samples are used,
// so pixels without a complete chroma sample at an odd right or bottom edge are left unwritten,
// and the chroma plane gets whole U, V pairs only (two bytes per pair, U first).
#include "RvBaseImage.h"

#include <cstring>

namespace Ruvio {

namespace {

// The value 255 in the 15-bit fixed point of WriteYuvPixel, that is 8355840.
const int32_t CHANNEL_LIMIT = 255 << 15;

// Clamps before shifting, since strong chroma can push a sum below 0 or above 255. The shift drops
// the fraction, so 37.3 becomes 37.
uint8_t ClampChannel(int32_t sum) {
    if (sum < 0) return 0;
    if (sum > CHANNEL_LIMIT) return 255;
    return static_cast<uint8_t>(sum >> 15);
}

// Full-range BT.601 in 15-bit fixed point, written as blue, green, red, 255.
void WriteYuvPixel(uint8_t *out, int y, int u, int v) {
    // The factors are scaled by 32768: 58064 is about 1.772, 11272 about 0.344, 23396 about 0.714
    // and 45940 about 1.402. The largest sum, 255 * 32768 + 127 * 58064 = 15729968, fits easily in
    // 32 bits.
    int32_t luma = y * 32768;
    int32_t cb = u - 128, cr = v - 128;
    // With y = 128, u = 128 and v = 255, blue stays 128, green is (4194304 - 127 * 23396) >> 15 =
    // 37, and red reaches 10028684, which is over the limit and becomes 255.
    out[0] = ClampChannel(luma + cb * 58064);
    out[1] = ClampChannel(luma - cb * 11272 - cr * 23396);
    out[2] = ClampChannel(luma + cr * 45940);
    out[3] = 255;
}

// The destination may be larger than the frame, and pixels outside the frame are not touched. The
// pitch test is done in 64 bits so width * 4 cannot overflow, and it also rejects a negative
// pitch, which DestRow relies on.
bool IsDecodeTargetUsable(const void *frame, int width, int height, const IMAGE_BUFFER *dest) {
    return frame != nullptr && width > 0 && height > 0 && dest != nullptr && dest->Pixels != nullptr &&
           dest->Format.Kind == 0 && dest->Format.BytesPerPixel == 4 && dest->Width >= width &&
           dest->Height >= height && dest->Pitch >= int64_t(width) * 4;
}

// Checks only pointers and dimensions. The plane sizes are not passed in, so the caller must
// provide width * height luma bytes and enough room for the chroma pairs.
bool AreSplitArgumentsUsable(const void *frame, int width, int height, const void *luma, const void *chroma) {
    return frame != nullptr && width > 0 && height > 0 && luma != nullptr && chroma != nullptr;
}

uint8_t *DestRow(const IMAGE_BUFFER *dest, int y) {
    return static_cast<uint8_t *>(dest->Pixels) + static_cast<size_t>(y) * dest->Pitch;
}

// ---------------------------------------------------------------- 4:2:0 layouts

// Where the chroma of the 2 x 2 block at (column pair, row pair) is read from.
struct PLANAR_CHROMA {
    // U and V point at the first sample of each kind. With Stride and Step they let the same loops
    // read interleaved and separate chroma planes.
    const uint8_t *U;
    const uint8_t *V;
    size_t Stride;  // bytes between chroma rows
    int Step;       // bytes between neighbouring samples in a row
};

// U and V alternate in one plane after the luma, so V starts one byte after U and the samples of
// each kind are two bytes apart. Chroma rows are width bytes apart, like the luma rows.
PLANAR_CHROMA Nv12Chroma(const uint8_t *frame, int width, int height) {
    const uint8_t *uv = frame + static_cast<size_t>(width) * height;
    return {uv, uv + 1, static_cast<size_t>(width), 2};
}

// YV12 keeps V before U, each plane (width / 2) x (height / 2).
PLANAR_CHROMA Yv12Chroma(const uint8_t *frame, int width, int height) {
    const uint8_t *v = frame + static_cast<size_t>(width) * height;
    // Halves are rounded down: a 5 x 4 frame has 20 luma bytes and a stride of 2, so V starts at
    // byte 20 and U at 20 + 2 * 2 = 24.
    size_t stride = static_cast<size_t>(width / 2);
    return {v + stride * (height / 2), v, stride, 1};
}

// Handles two rows at a time, because each chroma sample colours a 2 x 2 block. The halved loop
// bounds stop before an odd last row or column.
void Decode420Frame(const uint8_t *frame, int width, int height, const PLANAR_CHROMA &chroma, IMAGE_BUFFER *dest) {
    for (int pairRow = 0; pairRow < height / 2; ++pairRow) {
        const uint8_t *luma0 = frame + static_cast<size_t>(pairRow) * 2 * width;
        const uint8_t *luma1 = luma0 + width;
        uint8_t *out0 = DestRow(dest, pairRow * 2);
        uint8_t *out1 = DestRow(dest, pairRow * 2 + 1);
        size_t chromaRow = chroma.Stride * pairRow;
        for (int pair = 0; pair < width / 2; ++pair) {
            // One offset serves both pointers, since U and V share the same stride and step. In
            // NV12 with width 8, pair 3 of row 1 is at 8 + 3 * 2 = 14.
            size_t at = chromaRow + static_cast<size_t>(pair) * chroma.Step;
            int u = chroma.U[at], v = chroma.V[at];
            int x = pair * 2;
            WriteYuvPixel(out0 + x * 4, luma0[x], u, v);
            WriteYuvPixel(out0 + x * 4 + 4, luma0[x + 1], u, v);
            WriteYuvPixel(out1 + x * 4, luma1[x], u, v);
            WriteYuvPixel(out1 + x * 4 + 4, luma1[x + 1], u, v);
        }
    }
}

void Split420Frame(const uint8_t *frame, int width, int height, const PLANAR_CHROMA &chroma, uint8_t *luma,
                   uint8_t *chromaOut) {
    // Luma is copied whole, including an odd last row or column; only chroma is limited to
    // complete samples.
    std::memcpy(luma, frame, static_cast<size_t>(width) * height);
    int pairs = width / 2;
    for (int row = 0; row < height / 2; ++row) {
        // Output rows are packed to pairs * 2 bytes, which for an odd width is one byte less than
        // the NV12 source stride.
        uint8_t *out = chromaOut + static_cast<size_t>(row) * pairs * 2;
        size_t chromaRow = chroma.Stride * row;
        for (int pair = 0; pair < pairs; ++pair) {
            size_t at = chromaRow + static_cast<size_t>(pair) * chroma.Step;
            out[pair * 2] = chroma.U[at];
            out[pair * 2 + 1] = chroma.V[at];
        }
    }
}

// ---------------------------------------------------------------- packed 4:2:2 layouts

// Byte positions inside one 4-byte group of two pixels.
struct PACKED_LAYOUT {
    // Y0 and Y1 are the left and right pixels, which share the group's single U and V.
    int Y0, U, Y1, V;
};

const PACKED_LAYOUT UYVY_LAYOUT = {1, 0, 3, 2};
const PACKED_LAYOUT YUY2_LAYOUT = {0, 1, 2, 3};
const PACKED_LAYOUT YVYU_LAYOUT = {0, 3, 2, 1};

// Two pixels take four bytes, so a row is width * 2 bytes long.
const uint8_t *PackedRow(const uint8_t *frame, int width, int y) {
    return frame + static_cast<size_t>(y) * width * 2;
}

// Chroma is halved only horizontally here, so every row is decoded, including the last row of an
// odd height.
void DecodePackedFrame(const uint8_t *frame, int width, int height, const PACKED_LAYOUT &layout, IMAGE_BUFFER *dest) {
    for (int y = 0; y < height; ++y) {
        const uint8_t *source = PackedRow(frame, width, y);
        uint8_t *out = DestRow(dest, y);
        for (int pair = 0; pair < width / 2; ++pair) {
            const uint8_t *group = source + pair * 4;
            WriteYuvPixel(out + pair * 8, group[layout.Y0], group[layout.U], group[layout.V]);
            WriteYuvPixel(out + pair * 8 + 4, group[layout.Y1], group[layout.U], group[layout.V]);
        }
    }
}

// Keeps a chroma row for each luma row, so the chroma plane is height rows high, twice as many as
// the 4:2:0 split produces for an even height.
void SplitPackedFrame(const uint8_t *frame, int width, int height, const PACKED_LAYOUT &layout, uint8_t *luma,
                      uint8_t *chroma) {
    int pairs = width / 2;
    for (int y = 0; y < height; ++y) {
        const uint8_t *source = PackedRow(frame, width, y);
        uint8_t *lumaRow = luma + static_cast<size_t>(y) * width;
        uint8_t *chromaRow = chroma + static_cast<size_t>(y) * pairs * 2;
        // Unlike chroma, luma is taken for an odd last column too. With width 5 and YUY2, x = 4
        // reads byte 8 of a 10-byte row.
        for (int x = 0; x < width; ++x) lumaRow[x] = source[(x / 2) * 4 + ((x & 1) ? layout.Y1 : layout.Y0)];
        for (int pair = 0; pair < pairs; ++pair) {
            chromaRow[pair * 2] = source[pair * 4 + layout.U];
            chromaRow[pair * 2 + 1] = source[pair * 4 + layout.V];
        }
    }
}

// ---------------------------------------------------------------- NV11 (4:1:1)

const uint8_t *Nv11ChromaRow(const uint8_t *frame, int width, int height, int y) {
    // Chroma rows follow the whole luma plane, width / 2 bytes apart, one for each luma row.
    return frame + static_cast<size_t>(width) * height + static_cast<size_t>(y) * (width / 2);
}

}  // namespace

int DecodeNV11FrameToImageBuffer(const void *frame, int width, int height, IMAGE_BUFFER *dest) {
    if (!IsDecodeTargetUsable(frame, width, height, dest)) return -1;
    const uint8_t *bytes = static_cast<const uint8_t *>(frame);
    for (int y = 0; y < height; ++y) {
        const uint8_t *luma = bytes + static_cast<size_t>(y) * width;
        const uint8_t *chroma = Nv11ChromaRow(bytes, width, height, y);
        uint8_t *out = DestRow(dest, y);
        // One U, V pair colours four neighbouring pixels, so up to three pixels at the right edge
        // stay unwritten when width is not a multiple of 4.
        for (int group = 0; group < width / 4; ++group) {
            int u = chroma[group * 2], v = chroma[group * 2 + 1];
            for (int k = 0; k < 4; ++k) WriteYuvPixel(out + (group * 4 + k) * 4, luma[group * 4 + k], u, v);
        }
    }
    return 0;
}

int DecodeNV12FrameToImageBuffer(const void *frame, int width, int height, IMAGE_BUFFER *dest) {
    if (!IsDecodeTargetUsable(frame, width, height, dest)) return -1;
    const uint8_t *bytes = static_cast<const uint8_t *>(frame);
    Decode420Frame(bytes, width, height, Nv12Chroma(bytes, width, height), dest);
    return 0;
}

int DecodeYV12FrameToImageBuffer(const void *frame, int width, int height, IMAGE_BUFFER *dest) {
    if (!IsDecodeTargetUsable(frame, width, height, dest)) return -1;
    const uint8_t *bytes = static_cast<const uint8_t *>(frame);
    // Yv12Chroma has already put U and V in their places, so the loop shared with NV12 needs no
    // special case for the swapped planes.
    Decode420Frame(bytes, width, height, Yv12Chroma(bytes, width, height), dest);
    return 0;
}

int DecodeUYVYFrameToImageBuffer(const void *frame, int width, int height, IMAGE_BUFFER *dest) {
    if (!IsDecodeTargetUsable(frame, width, height, dest)) return -1;
    DecodePackedFrame(static_cast<const uint8_t *>(frame), width, height, UYVY_LAYOUT, dest);
    return 0;
}

int DecodeYUY2FrameToImageBuffer(const void *frame, int width, int height, IMAGE_BUFFER *dest) {
    if (!IsDecodeTargetUsable(frame, width, height, dest)) return -1;
    DecodePackedFrame(static_cast<const uint8_t *>(frame), width, height, YUY2_LAYOUT, dest);
    return 0;
}

int DecodeYVYUFrameToImageBuffer(const void *frame, int width, int height, IMAGE_BUFFER *dest) {
    if (!IsDecodeTargetUsable(frame, width, height, dest)) return -1;
    DecodePackedFrame(static_cast<const uint8_t *>(frame), width, height, YVYU_LAYOUT, dest);
    return 0;
}

int SplitNV11FrameToPlanes(const void *frame, int width, int height, void *luma, void *chroma) {
    if (!AreSplitArgumentsUsable(frame, width, height, luma, chroma)) return -1;
    const uint8_t *bytes = static_cast<const uint8_t *>(frame);
    std::memcpy(luma, bytes, static_cast<size_t>(width) * height);
    // Only whole pairs are copied, so output rows can be shorter than source rows: width 10 has a
    // source stride of 5 but gives 4 bytes per row.
    size_t rowBytes = static_cast<size_t>(width / 4) * 2;
    for (int y = 0; y < height; ++y)
        std::memcpy(static_cast<uint8_t *>(chroma) + rowBytes * y, Nv11ChromaRow(bytes, width, height, y), rowBytes);
    return 0;
}

int SplitNV12FrameToPlanes(const void *frame, int width, int height, void *luma, void *chroma) {
    if (!AreSplitArgumentsUsable(frame, width, height, luma, chroma)) return -1;
    const uint8_t *bytes = static_cast<const uint8_t *>(frame);
    Split420Frame(bytes, width, height, Nv12Chroma(bytes, width, height), static_cast<uint8_t *>(luma),
                  static_cast<uint8_t *>(chroma));
    return 0;
}

int SplitYV12FrameToPlanes(const void *frame, int width, int height, void *luma, void *chroma) {
    if (!AreSplitArgumentsUsable(frame, width, height, luma, chroma)) return -1;
    const uint8_t *bytes = static_cast<const uint8_t *>(frame);
    Split420Frame(bytes, width, height, Yv12Chroma(bytes, width, height), static_cast<uint8_t *>(luma),
                  static_cast<uint8_t *>(chroma));
    return 0;
}

int SplitUYVYFrameToPlanes(const void *frame, int width, int height, void *luma, void *chroma) {
    if (!AreSplitArgumentsUsable(frame, width, height, luma, chroma)) return -1;
    SplitPackedFrame(static_cast<const uint8_t *>(frame), width, height, UYVY_LAYOUT, static_cast<uint8_t *>(luma),
                     static_cast<uint8_t *>(chroma));
    return 0;
}

int SplitYUY2FrameToPlanes(const void *frame, int width, int height, void *luma, void *chroma) {
    if (!AreSplitArgumentsUsable(frame, width, height, luma, chroma)) return -1;
    // The layout only selects the source bytes. The output is U first for all three packed
    // formats, so one conversion on the device can serve them all.
    SplitPackedFrame(static_cast<const uint8_t *>(frame), width, height, YUY2_LAYOUT, static_cast<uint8_t *>(luma),
                     static_cast<uint8_t *>(chroma));
    return 0;
}

int SplitYVYUFrameToPlanes(const void *frame, int width, int height, void *luma, void *chroma) {
    if (!AreSplitArgumentsUsable(frame, width, height, luma, chroma)) return -1;
    SplitPackedFrame(static_cast<const uint8_t *>(frame), width, height, YVYU_LAYOUT, static_cast<uint8_t *>(luma),
                     static_cast<uint8_t *>(chroma));
    return 0;
}

}  // namespace Ruvio
