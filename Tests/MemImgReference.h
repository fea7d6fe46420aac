// A slow reference of the software rasterizer's per-pixel formulas, written from the per-channel
// closed forms one pixel at a time, and the random source and noise images the rasterizer tests
// draw with. Each test program includes it once.
#pragma once

#include "RvMemImg.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace Ruvio {
namespace {

// Not every test program uses every helper.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"

// ---- Reference: per-channel closed forms, one pixel at a time -----------------------------------

int Mul(int a, int b) { return a * b / 255; }

// Rounds toward minus infinity, where plain division rounds toward zero: -5 over 256 gives -1, not
// 0. The divisor b must be positive.
int64_t FloorDiv(int64_t a, int64_t b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }

// The weight f is a product of n byte factors, so full scale is 256 to the power n. Going from 10
// to 9 with f = 1 and n = 1 already gives 9, because the step is floored, while going from 0 to
// 255 with f = 255 stops at 254. With f = 1 and n = 0 the result is exactly t.
int Lerp(int d, int t, int64_t f, int n) { return static_cast<int>(d + FloorDiv((t - d) * f, int64_t(1) << (8 * n))); }

int Byte(uint32_t v, int i) { return (v >> (8 * i)) & 0xFF; }

// Blue is added in full, but green and red add only their upper seven bits and then set the lowest
// bit if either input had it (when lowBits is set) or the channel below overflowed. So 3 + 5 in
// green gives 2 + 4 + 1 = 7, not 8.
uint32_t RefAdd32(uint32_t s, uint32_t d, bool lowBits) {
    int sum = Byte(s, 0) + Byte(d, 0);
    bool carry = sum >= 256;
    uint32_t out = static_cast<uint32_t>(std::min(sum, 255));
    for (int c = 1; c < 3; c++) {
        int half = (Byte(s, c) & 0xFE) + (Byte(d, c) & 0xFE);
        bool low = (lowBits && ((Byte(s, c) | Byte(d, c)) & 1)) || carry;
        carry = half >= 256;
        out |= static_cast<uint32_t>(carry ? 255 : half + (low ? 1 : 0)) << (8 * c);
    }
    // Red's overflow lands in bit 24; the top bytes of the inputs play no part.
    return out | (carry ? 1u << 24 : 0);
}

// Takes s from d and stops at 0. Green and red force d's lowest bit on, clear that of s and
// subtract the borrow from the channel below: 4 - 4 gives 1 without a borrow and 0 with one.
uint32_t RefSubtract32(uint32_t s, uint32_t d) {
    int blue = Byte(d, 0) - Byte(s, 0);
    bool negative = blue < 0;
    uint32_t out = static_cast<uint32_t>(std::max(blue, 0));
    for (int c = 1; c < 3; c++) {
        int v = (Byte(d, c) | 1) - (Byte(s, c) & 0xFE) - (negative ? 1 : 0);
        negative = v < 0;
        out |= static_cast<uint32_t>(std::max(v, 0)) << (8 * c);
    }
    return out;
}

// Unlike the two above, all four bytes are clamped independently, the top one included, and
// nothing carries between them.
uint32_t RefBytes32(uint32_t s, uint32_t d, bool add) {
    uint32_t out = 0;
    for (int i = 0; i < 4; i++) {
        int v = add ? Byte(s, i) + Byte(d, i) : Byte(d, i) - Byte(s, i);
        out |= static_cast<uint32_t>(std::clamp(v, 0, 255)) << (8 * i);
    }
    return out;
}

// Bright holds one scale per channel, with blue in the lowest byte, and 0xFFFFFF leaves the source
// unscaled. Blend tells whether the weight w passed to the pixel functions counts.
struct DRAW {
    int Mode, Param, Bright;
    bool Blend;
};

int BrightByte(const DRAW &dr, int c) { return Byte(static_cast<uint32_t>(dr.Bright), c); }
bool White(const DRAW &dr) { return (dr.Bright & 0xFFFFFF) == 0xFFFFFF; }
bool UsesParam(int mode) { return mode == 1 || mode == 2 || mode == 3 || mode == 10 || mode == 11; }

// Each active weight multiplies f and raises n, so that they are rounded once together: Param 128
// with w 128 gives 16384 of 65536, a quarter. The values w and a are ignored unless Blend and
// alphaForm ask for them.
uint32_t RefPixel32(const DRAW &dr, uint32_t s, uint32_t d, int w, bool alphaForm, int a) {
    int64_t f = 1;
    int n = 0;
    if (UsesParam(dr.Mode)) f *= dr.Param, n++;
    if (dr.Blend) f *= w, n++;
    if (alphaForm) f *= a, n++;
    // The plain copy returns the source's top byte too, while the blending modes below keep the
    // destination's.
    if (dr.Mode == 0 && n == 0 && White(dr)) return s;
    uint32_t amount = 0, out = d & 0xFF000000u;
    for (int c = 0; c < 3; c++) {
        int sc = Byte(s, c), dc = Byte(d, c);
        int sp = White(dr) ? sc : Mul(BrightByte(dr, c), sc);
        int v = 0;
        switch (dr.Mode) {
            case 0: case 1: v = Lerp(dc, sp, f, n); break;
            // Param alone divides by 255, but any further weight switches to a shift. A full 255
            // thus stays 255 with Param 255, and drops to 253 once w = 255 joins it.
            case 2: case 3: amount |= static_cast<uint32_t>(n == 1 ? Mul(dr.Param, sp) : static_cast<int>((sp * f) >> (8 * n))) << (8 * c); break;
            // The extra 8 bits of shift bring the product of two channels back to one byte, so 255
            // times 255 gives 254.
            case 4: v = static_cast<int>((dc * sp * f) >> (8 * (n + 1))); break;
            case 10: v = Lerp(dc, White(dr) ? 255 - sc : Mul(BrightByte(dr, c), 255 - sc), f, n); break;
            case 11: v = Lerp(dc, dc * sp / 256, f, n); break;
        }
        out |= static_cast<uint32_t>(v) << (8 * c);
    }
    // Adding and subtracting wait until all three channels are ready, because carries and borrows
    // run from one channel to the next.
    if (dr.Mode == 2) return RefAdd32(amount, d, true);
    if (dr.Mode == 3) return RefSubtract32(amount, d);
    return out;
}

const int kShift[3] = {0, 5, 11};
const int kMax[3] = {31, 63, 31};
int Ch(uint32_t p, int c) { return (p >> kShift[c]) & kMax[c]; }
// Nothing is masked here, so a value beyond kMax would spill into the next channel.
uint32_t Pack(const int v[3]) { return static_cast<uint32_t>(v[2] << 11 | v[1] << 5 | v[0]); }

// One-pixel packed add; carryOut receives the red overflow, carryIn adds to blue's lowest bit.
uint32_t RefAdd16(uint32_t y, uint32_t d, bool general, bool pairedRight = false, int carryIn = 0, bool *carryOut = nullptr) {
    int v[3];
    // The right pixel of a pair gives up blue's lowest bit to make room for the carry: 9 + 9 with
    // a carry gives 8 + 8 + 1 = 17 instead of 18.
    int blueSum = pairedRight ? (Ch(y, 0) & 30) + (Ch(d, 0) & 30) + carryIn : Ch(y, 0) + Ch(d, 0);
    v[0] = std::min(blueSum, 31);
    bool carry = blueSum > 31;
    // Green adds its upper five bits and rebuilds the lowest: 5 + 6 becomes (2 + 3) x 2 = 10, then
    // 11 if general is set or blue overflowed.
    int greenUpper = (Ch(y, 1) >> 1) + (Ch(d, 1) >> 1);
    v[1] = std::min(greenUpper, 31) * 2 + (((general && ((Ch(y, 1) | Ch(d, 1)) & 1)) || carry) ? 1 : 0);
    carry = greenUpper > 31;
    int redUpper = (Ch(y, 2) >> 1) + (Ch(d, 2) >> 1);
    v[2] = redUpper > 15 ? 31 : redUpper * 2 + (((general && ((Ch(y, 2) | Ch(d, 2)) & 1)) || carry) ? 1 : 0);
    if (carryOut) *carryOut = redUpper > 15;
    return Pack(v);
}

// Green always comes out even, and red's lowest bit is set only when green did not borrow: red 10
// - 4 gives 7, or 6 after a borrow. Once red itself goes below zero it is 0 whatever green did.
uint32_t RefSubtract16(uint32_t y, uint32_t d, bool pairedRight = false, int borrowIn = 0, bool *borrowOut = nullptr) {
    int v[3];
    int blue = pairedRight ? (Ch(d, 0) | 1) - (Ch(y, 0) & 30) - borrowIn : Ch(d, 0) - Ch(y, 0);
    v[0] = std::max(blue, 0);
    int green = (Ch(d, 1) >> 1) - (Ch(y, 1) >> 1);
    v[1] = green < 0 ? 0 : 2 * green;
    int red = (Ch(d, 2) >> 1) - (Ch(y, 2) >> 1);
    v[2] = red < 0 ? 0 : 2 * red + (green < 0 ? 0 : 1);
    if (borrowOut) *borrowOut = red < 0;
    return Pack(v);
}

uint32_t RefPixel16(const DRAW &dr, uint32_t s, uint32_t d, int w, bool alphaForm, int a) {
    int v[3];
    bool white = White(dr);
    if (dr.Mode == 2 || dr.Mode == 3) {
        int y[3];
        for (int c = 0; c < 3; c++) {
            int sc = Ch(s, c), b = BrightByte(dr, c);
            int vc;
            // The order of the truncating steps matters. With a channel of 3, alpha 128 and
            // brightness 200, alpha first gives 1 and then 0, whereas brightness first gives 2 and
            // then 1.
            if (!dr.Blend && alphaForm) vc = white ? sc * a / 256 : Mul(b, sc * a / 256);
            else {
                int sp = white ? sc : Mul(b, sc);
                vc = dr.Blend ? (alphaForm ? sp * w * a / 65536 : sp * w / 256) : sp;
            }
            y[c] = Mul(dr.Param, vc);
        }
        return dr.Mode == 2 ? RefAdd16(Pack(y), d, true) : RefSubtract16(Pack(y), d);
    }
    if (dr.Mode == 0 && !dr.Blend && !alphaForm && white) return s & 0xFFFF;
    int64_t f = 1;
    // When Param is the only weight, the loop divides by 255 and truncates instead of calling
    // Lerp: going from 10 to 9 with Param 128 stays at 10, where Lerp would give 9.
    int n = 0;
    if (UsesParam(dr.Mode)) f *= dr.Param, n++;
    if (dr.Blend) f *= w, n++;
    if (alphaForm) f *= a, n++;
    for (int c = 0; c < 3; c++) {
        int sc = Ch(s, c), dc = Ch(d, c), m = kMax[c] + 1;
        // The inversion comes before the brightness and uses the channel's own maximum, 63 for
        // green and 31 for the others.
        int x = dr.Mode == 10 ? kMax[c] - sc : sc;
        if (!white) x = Mul(BrightByte(dr, c), x);
        if (dr.Mode == 4) {
            int64_t prod = int64_t(x) * dc * (dr.Blend ? w : 1) * (alphaForm ? a : 1);
            // All factors share a single division, so nothing is lost in between; a full red times
            // a full red gives 961 / 32 = 30.
            v[c] = static_cast<int>(prod / (int64_t(m) << (8 * ((dr.Blend ? 1 : 0) + (alphaForm ? 1 : 0)))));
            continue;
        }
        int t = dr.Mode == 11 ? x * dc / m : x;
        // Green keeps five more fraction bits here: sc * dc / 2 is the target in 32nds, and 1 <<
        // 21 is 32 times the 65536 of the two weights. The general path would truncate the target
        // to a whole number first.
        if (dr.Mode == 11 && alphaForm && !dr.Blend && white && c == 1)
            v[c] = static_cast<int>(dc + FloorDiv((int64_t(sc * dc / 2) - 32 * dc) * a * dr.Param, 1 << 21));
        else if (n == 1 && UsesParam(dr.Mode))
            v[c] = dc + dr.Param * (t - dc) / 255;  // C++ division truncates toward zero
        else
            v[c] = Lerp(dc, t, f, n);
    }
    return Pack(v);
}

// ---- Pixel access --------------------------------------------------------------------------------

struct PIXEL_ACCESS {
    const MEMIMG *Img;
    int Bytes;
    uint8_t *At(int x, int y) const { return Img->Pixels + y * Img->Store->Pitch + x * Bytes; }
    uint32_t Get(int x, int y) const {
        // Starting from zero keeps the upper bytes clear when a pixel has only one or two bytes.
        uint32_t v = 0;
        std::memcpy(&v, At(x, y), std::min(Bytes, 4));
        return v;
    }
    void Set(int x, int y, uint32_t v) const { std::memcpy(At(x, y), &v, Bytes); }
};

int BytesOf(const MEMIMG *img) {
    // The palette is tested first because it means one byte per pixel in any format. A 16-bit
    // image with alpha takes four bytes, as its alpha sits above the colour.
    const MEMIMG_STORE *s = img->Store;
    return s->HasPalette ? 1 : s->FormatIndex == 1 ? 4 : s->HasAlpha ? 4 : 2;
}

// ---- Fixtures ------------------------------------------------------------------------------------

uint32_t nextRandom = 12345;
// The state is shared by all the helpers, so one extra call changes every later image. The lowest
// bits are dropped because they cycle quickly, which leaves 24 bits.
uint32_t Random() {
    nextRandom = nextRandom * 1664525u + 1013904223u;
    return nextRandom >> 8;
}

enum { PLAIN, ALPHA, PALETTE };

const uint32_t kKey32 = 0x00123456u, kKey16 = 0x1234u, kKeyIndex = 5;

// A source converted as a whole, so its run table is valid.
void MakeSource(MEMIMG *img, int formatIndex, int kind, int width, int height) {
    bool is32 = formatIndex == 1;
    uint32_t key = kind == PALETTE ? kKeyIndex : is32 ? kKey32 : kKey16;
    ASSERT_EQ(CreateMemImg(img, width, height, -1, key, formatIndex, kind == PALETTE, kind == ALPHA, 1, nullptr), 0);
    IMAGE_BUFFER image = {};
    image.Format = *GetMemImgColorFormat(formatIndex, kind == ALPHA, kind == PALETTE);
    int bytes = kind == PALETTE ? 1 : (is32 || kind == ALPHA) ? 4 : 2;
    std::vector<uint8_t> pixels(width * height * bytes);
    for (int i = 0; i < 256; i++) {
        uint32_t r = Random();
        image.Format.Palette[i] = {uint8_t(r), uint8_t(r >> 8), uint8_t(r >> 16), 255};
    }
    for (int i = 0; i < width * height; i++) {
        uint32_t r = Random(), v;
        // One pixel in eight is given the key colour. With alpha instead, a quarter are clear, a
        // quarter opaque and the rest random, so both extremes turn up often.
        int pick = Random() % 8;
        // The random indices run from 0 to 11 and can hit the key index as well, so more than an
        // eighth of the pixels are keyed.
        if (kind == PALETTE) v = pick == 0 ? kKeyIndex : r % 12;
        else if (is32) v = kind == ALPHA ? (r & 0xFFFFFF) | uint32_t(pick < 2 ? 0 : pick < 4 ? 255 : Random() & 0xFF) << 24
                                         : pick == 0 ? kKey32 : r & 0xFFFFFF;
        else if (kind == ALPHA) v = (r & 0xFFFF) | uint32_t(pick < 2 ? 0 : pick < 4 ? 255 : Random() & 0xFF) << 16;
        else v = pick == 0 ? kKey16 : r & 0xFFFF;
        std::memcpy(&pixels[i * bytes], &v, bytes);
    }
    image.Width = width;
    image.Height = height;
    image.Pitch = width * bytes;
    image.Pixels = pixels.data();
    // A failed ASSERT leaves only this helper, and the calling test runs on unless it checks for
    // the failure.
    ASSERT_EQ(CopyImageToMemImg(&image, nullptr, img, 0, 0, width, height, 0, 0, 0), 0);
    ASSERT_EQ(img->Store->RunTableValid, 1);
}

void MakeNoise(MEMIMG *img, int formatIndex, int width, int height) {
    ASSERT_EQ(CreateMemImg(img, width, height, -1, 0, formatIndex, 0, 0, 0, nullptr), 0);
    int bytes = formatIndex == 1 ? 4 : formatIndex == 0 ? 2 : 1;
    // Only the visible bytes of each row are filled; padding up to the pitch is left alone.
    for (int y = 0; y < height; y++)
        for (int x = 0; x < width * bytes; x++) img->Pixels[y * img->Store->Pitch + x] = static_cast<uint8_t>(Random());
}

// The size comes from a alone, so b must have the same pitch and height. Row padding is compared
// too.
bool SamePixels(const MEMIMG &a, const MEMIMG &b) {
    return std::memcmp(a.Store->PixelBlock, b.Store->PixelBlock, a.Store->Pitch * a.Store->Height) == 0;
}

#pragma GCC diagnostic pop

}  // namespace
}  // namespace Ruvio
