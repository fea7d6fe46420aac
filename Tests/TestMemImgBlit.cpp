// The software blit against a slow reference written from the per-channel formulas, over a table
// of depths, source kinds, modes, parameters, brights, blend images, transparency and positions;
// plus the worked examples and the divided-graph (view) case of the run-table path.
#include "RvMemImg.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

using namespace Ruvio;

namespace {

// ---- Reference: per-channel closed forms, one pixel at a time -----------------------------------

int Mul(int a, int b) { return a * b / 255; }

int64_t FloorDiv(int64_t a, int64_t b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }

int Lerp(int d, int t, int64_t f, int n) { return static_cast<int>(d + FloorDiv((t - d) * f, int64_t(1) << (8 * n))); }

int Byte(uint32_t v, int i) { return (v >> (8 * i)) & 0xFF; }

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
    return out | (carry ? 1u << 24 : 0);
}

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

uint32_t RefBytes32(uint32_t s, uint32_t d, bool add) {
    uint32_t out = 0;
    for (int i = 0; i < 4; i++) {
        int v = add ? Byte(s, i) + Byte(d, i) : Byte(d, i) - Byte(s, i);
        out |= static_cast<uint32_t>(std::clamp(v, 0, 255)) << (8 * i);
    }
    return out;
}

struct DRAW {
    int Mode, Param, Bright;
    bool Blend;
};

int BrightByte(const DRAW &dr, int c) { return Byte(static_cast<uint32_t>(dr.Bright), c); }
bool White(const DRAW &dr) { return (dr.Bright & 0xFFFFFF) == 0xFFFFFF; }
bool UsesParam(int mode) { return mode == 1 || mode == 2 || mode == 3 || mode == 10 || mode == 11; }

uint32_t RefPixel32(const DRAW &dr, uint32_t s, uint32_t d, int w, bool alphaForm, int a) {
    int64_t f = 1;
    int n = 0;
    if (UsesParam(dr.Mode)) f *= dr.Param, n++;
    if (dr.Blend) f *= w, n++;
    if (alphaForm) f *= a, n++;
    if (dr.Mode == 0 && n == 0 && White(dr)) return s;
    uint32_t amount = 0, out = d & 0xFF000000u;
    for (int c = 0; c < 3; c++) {
        int sc = Byte(s, c), dc = Byte(d, c);
        int sp = White(dr) ? sc : Mul(BrightByte(dr, c), sc);
        int v = 0;
        switch (dr.Mode) {
            case 0: case 1: v = Lerp(dc, sp, f, n); break;
            case 2: case 3: amount |= static_cast<uint32_t>(n == 1 ? Mul(dr.Param, sp) : static_cast<int>((sp * f) >> (8 * n))) << (8 * c); break;
            case 4: v = static_cast<int>((dc * sp * f) >> (8 * (n + 1))); break;
            case 10: v = Lerp(dc, White(dr) ? 255 - sc : Mul(BrightByte(dr, c), 255 - sc), f, n); break;
            case 11: v = Lerp(dc, dc * sp / 256, f, n); break;
        }
        out |= static_cast<uint32_t>(v) << (8 * c);
    }
    if (dr.Mode == 2) return RefAdd32(amount, d, true);
    if (dr.Mode == 3) return RefSubtract32(amount, d);
    return out;
}

const int kShift[3] = {0, 5, 11};
const int kMax[3] = {31, 63, 31};
int Ch(uint32_t p, int c) { return (p >> kShift[c]) & kMax[c]; }
uint32_t Pack(const int v[3]) { return static_cast<uint32_t>(v[2] << 11 | v[1] << 5 | v[0]); }

// One-pixel packed add; carryOut receives the red overflow, carryIn adds to blue's lowest bit.
uint32_t RefAdd16(uint32_t y, uint32_t d, bool general, bool pairedRight = false, int carryIn = 0, bool *carryOut = nullptr) {
    int v[3];
    int blueSum = pairedRight ? (Ch(y, 0) & 30) + (Ch(d, 0) & 30) + carryIn : Ch(y, 0) + Ch(d, 0);
    v[0] = std::min(blueSum, 31);
    bool carry = blueSum > 31;
    int greenUpper = (Ch(y, 1) >> 1) + (Ch(d, 1) >> 1);
    v[1] = std::min(greenUpper, 31) * 2 + (((general && ((Ch(y, 1) | Ch(d, 1)) & 1)) || carry) ? 1 : 0);
    carry = greenUpper > 31;
    int redUpper = (Ch(y, 2) >> 1) + (Ch(d, 2) >> 1);
    v[2] = redUpper > 15 ? 31 : redUpper * 2 + (((general && ((Ch(y, 2) | Ch(d, 2)) & 1)) || carry) ? 1 : 0);
    if (carryOut) *carryOut = redUpper > 15;
    return Pack(v);
}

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
    int n = 0;
    if (UsesParam(dr.Mode)) f *= dr.Param, n++;
    if (dr.Blend) f *= w, n++;
    if (alphaForm) f *= a, n++;
    for (int c = 0; c < 3; c++) {
        int sc = Ch(s, c), dc = Ch(d, c), m = kMax[c] + 1;
        int x = dr.Mode == 10 ? kMax[c] - sc : sc;
        if (!white) x = Mul(BrightByte(dr, c), x);
        if (dr.Mode == 4) {
            int64_t prod = int64_t(x) * dc * (dr.Blend ? w : 1) * (alphaForm ? a : 1);
            v[c] = static_cast<int>(prod / (int64_t(m) << (8 * ((dr.Blend ? 1 : 0) + (alphaForm ? 1 : 0)))));
            continue;
        }
        int t = dr.Mode == 11 ? x * dc / m : x;
        if (dr.Mode == 11 && alphaForm && !dr.Blend && white && c == 1)
            v[c] = static_cast<int>(dc + FloorDiv((int64_t(sc * dc / 2) - 32 * dc) * a * dr.Param, 1 << 21));
        else if (n == 1 && UsesParam(dr.Mode))
            v[c] = dc + dr.Param * (t - dc) / 255;  // C++ division truncates toward zero
        else
            v[c] = Lerp(dc, t, f, n);
    }
    return Pack(v);
}

// ---- Reference blit ------------------------------------------------------------------------------

struct PIXEL_ACCESS {
    const MEMIMG *Img;
    int Bytes;
    uint8_t *At(int x, int y) const { return Img->Pixels + y * Img->Store->Pitch + x * Bytes; }
    uint32_t Get(int x, int y) const {
        uint32_t v = 0;
        std::memcpy(&v, At(x, y), std::min(Bytes, 4));
        return v;
    }
    void Set(int x, int y, uint32_t v) const { std::memcpy(At(x, y), &v, Bytes); }
};

int BytesOf(const MEMIMG *img) {
    const MEMIMG_STORE *s = img->Store;
    return s->HasPalette ? 1 : s->FormatIndex == 1 ? 4 : s->HasAlpha ? 4 : 2;
}

void RefBlit(MEMIMG *dst, const MEMIMG *src, int x0, int y0, int trans, const MEMIMG *blend, bool mmx) {
    const MEMIMG_STORE *ss = src->Store;
    if (ss->FormatIndex != dst->Store->FormatIndex || dst->Store->HasPalette || dst->Store->HasAlpha) return;
    bool is32 = ss->FormatIndex == 1;
    const RECT &area = MemImgDrawState.DrawArea;
    int left = std::max<int>(x0, area.left), top = std::max<int>(y0, area.top);
    int right = std::min<int>(x0 + src->Width, area.right), bottom = std::min<int>(y0 + src->Height, area.bottom);
    if (right <= left || bottom <= top) return;
    DRAW dr = {MemImgDrawState.BlendMode, MemImgDrawState.BlendParam, MemImgDrawState.DrawBright, blend != nullptr};
    bool palette = ss->HasPalette, alpha = ss->HasAlpha;
    if (dr.Mode < 0 || dr.Mode > 11 || (dr.Mode >= 5 && dr.Mode <= 9)) return;
    if (dr.Mode == 1 && dr.Param == 255) dr.Mode = 0;
    if (dr.Param == 0 && (dr.Mode == 1 || dr.Mode == 2 || (dr.Mode == 3 && !palette))) return;
    bool unclipped = right - left == src->Width && bottom - top == src->Height;
    bool whole = src->Pixels == ss->PixelBlock && src->Width == ss->Width && src->Height == ss->Height;
    bool runs = trans == 1 && ss->RunTableValid && unclipped && whole;
    bool fast = !runs && !dr.Blend && White(dr) && !alpha &&
                (dr.Mode == 0 || (dr.Mode == 1 && (dr.Param == 128 || !is32)) ||
                 ((dr.Mode == 2 || dr.Mode == 3) && dr.Param == 255));
    PIXEL_ACCESS s = {src, BytesOf(src)}, d = {dst, BytesOf(dst)};
    auto colourAt = [&](int sx, int sy) -> uint32_t {
        uint32_t v = s.Get(sx, sy);
        if (palette) return is32 ? static_cast<uint32_t *>(ss->Palette)[v & 0xFF] : static_cast<uint16_t *>(ss->Palette)[v & 0xFF];
        return is32 ? v : v & 0xFFFF;
    };
    auto alphaAt = [&](int sx, int sy) { return is32 ? Byte(s.Get(sx, sy), 3) : Byte(s.Get(sx, sy), 2); };
    auto keyed = [&](int sx, int sy) { return trans && (palette ? (s.Get(sx, sy) & 0xFF) : colourAt(sx, sy)) == ss->TransColor; };
    for (int y = top; y < bottom; y++) {
        int sy = y - y0;
        for (int x = left; x < right; x++) {
            int sx = x - x0;
            uint32_t colour = colourAt(sx, sy), dv = d.Get(x, y);
            int w = blend ? MemImgDrawState.BlendWeights[blend->Pixels[sy * blend->Store->Pitch + sx]] : 0;
            if (fast) {
                if (keyed(sx, sy)) continue;
                bool paired = !is32 && (dr.Mode == 2 || dr.Mode == 3);
                int pairStart = left + ((x - left) & ~1);
                if (paired && (x - left) % 2 == 0 && x + 1 < right && !keyed(sx + 1, sy)) {
                    // Both pixels of a pair are drawn: the right one takes the left red's carry.
                    uint32_t c1 = colourAt(sx + 1, sy), d1 = d.Get(x + 1, y);
                    bool carry;
                    if (dr.Mode == 2) {
                        d.Set(x, y, RefAdd16(colour, dv, false, false, 0, &carry));
                        d.Set(x + 1, y, RefAdd16(c1, d1, false, true, carry ? 1 : 0));
                    } else {
                        d.Set(x, y, RefSubtract16(colour, dv, false, 0, &carry));
                        d.Set(x + 1, y, RefSubtract16(c1, d1, true, carry ? 1 : 0));
                    }
                    x++;
                    continue;
                }
                (void)pairStart;
                uint32_t out;
                if (dr.Mode == 0) out = colour;
                else if (dr.Mode == 1 && dr.Param == 128) {
                    int v[3];
                    for (int c = 0; c < 3; c++) v[c] = is32 ? Byte(colour, c) / 2 + Byte(dv, c) / 2 : Ch(colour, c) / 2 + Ch(dv, c) / 2;
                    out = is32 ? uint32_t(v[2] << 16 | v[1] << 8 | v[0]) : Pack(v);
                } else if (dr.Mode == 1) {
                    int v[3], k = dr.Param >> 2;
                    for (int c = 0; c < 3; c++) v[c] = (Ch(colour, c) * k + Ch(dv, c) * (63 - k)) / 63;
                    out = Pack(v);
                } else if (is32) {
                    out = mmx ? RefBytes32(colour, dv, dr.Mode == 2)
                              : dr.Mode == 2 ? RefAdd32(colour & 0xFFFFFF, dv, false) : RefSubtract32(colour, dv);
                } else {
                    out = dr.Mode == 2 ? RefAdd16(colour, dv, false) : RefSubtract16(colour, dv);
                }
                d.Set(x, y, out);
                continue;
            }
            bool alphaForm = false;
            int a = alpha ? alphaAt(sx, sy) : 255;
            if (runs) {
                if (alpha ? a == 0 : keyed(sx, sy)) continue;
                alphaForm = alpha && a != 255;
            } else if (!alpha) {
                if (keyed(sx, sy)) continue;
            } else if (trans) {
                bool zeroDrawn = dr.Mode == 4 || dr.Mode == 11 || (is32 && dr.Mode == 10);
                if (a == 0 && !zeroDrawn) continue;
                alphaForm = a != 255;
            } else if (dr.Mode == 0 && White(dr) && !dr.Blend) {
                d.Set(x, y, colour);
                continue;
            } else {
                alphaForm = true;
            }
            d.Set(x, y, is32 ? RefPixel32(dr, colour, dv, w, alphaForm, a) : RefPixel16(dr, colour, dv, w, alphaForm, a));
        }
    }
}

// ---- Fixtures ------------------------------------------------------------------------------------

uint32_t nextRandom = 12345;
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
        int pick = Random() % 8;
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
    ASSERT_EQ(CopyImageToMemImg(&image, nullptr, img, 0, 0, width, height, 0, 0, 0), 0);
    ASSERT_EQ(img->Store->RunTableValid, 1);
}

void MakeNoise(MEMIMG *img, int formatIndex, int width, int height) {
    ASSERT_EQ(CreateMemImg(img, width, height, -1, 0, formatIndex, 0, 0, 0, nullptr), 0);
    int bytes = formatIndex == 1 ? 4 : formatIndex == 0 ? 2 : 1;
    for (int y = 0; y < height; y++)
        for (int x = 0; x < width * bytes; x++) img->Pixels[y * img->Store->Pitch + x] = static_cast<uint8_t>(Random());
}

bool SamePixels(const MEMIMG &a, const MEMIMG &b) {
    return std::memcmp(a.Store->PixelBlock, b.Store->PixelBlock, a.Store->Pitch * a.Store->Height) == 0;
}

void SetDraw(int mode, int param, int bright) {
    SetMemImgDrawBlend(mode, param);
    SetMemImgDrawBright(bright);
}

class MemImgBlitTest : public ::testing::Test {
protected:
    void SetUp() override {
        InitMemImgTables();
        SetMemImgBlendGraphParams(100, 180);
        RECT area = {1, 1, 15, 11};  // a border of canary pixels around the draw area
        SetMemImgDrawArea(&area);
    }
    void TearDown() override { SetMemImgMmxUsable(1); }
};

// ---- The kernels against the reference -----------------------------------------------------------

TEST_F(MemImgBlitTest, EveryCombinationMatchesTheReference) {
    const int modes[] = {0, 1, 2, 3, 4, 10, 11, 5, 12, -1};
    const int params[] = {0, 1, 100, 128, 254, 255};
    const int brights[] = {0xFFFFFF, 0x7FFFFFFF, 0xFFFFFE, 0x808080, 0x000000};
    const int positions[][2] = {{3, 2}, {-2, -1}, {10, 7}, {1, 1}};
    const int sizes[][2] = {{7, 5}, {1, 3}, {14, 10}};
    int failures = 0;
    for (int formatIndex = 0; formatIndex < 2; formatIndex++)
        for (int kind = PLAIN; kind <= PALETTE; kind++)
            for (const auto &size : sizes) {
                MEMIMG src = {}, blend = {};
                MakeSource(&src, formatIndex, kind, size[0], size[1]);
                MakeNoise(&blend, 2, size[0], size[1]);
                for (int mode : modes)
                    for (int param : params)
                        for (int bright : brights)
                            for (int withBlend = 0; withBlend < 2; withBlend++)
                                for (int trans = 0; trans < 3; trans++)
                                    for (int mmx = 0; mmx < 2; mmx++)
                                        for (const auto &pos : positions) {
                                            // Keep the table's size in check: one random brightness
                                            // subset per position, all of them at the first one.
                                            if (pos[0] != 3 && bright != 0xFFFFFF && Random() % 3) continue;
                                            MEMIMG a = {}, b = {};
                                            MakeNoise(&a, formatIndex, 16, 12);
                                            MakeNoise(&b, formatIndex, 16, 12);
                                            std::memcpy(b.Pixels, a.Pixels, a.Store->Pitch * 12);
                                            SetDraw(mode, param, bright);
                                            SetMemImgMmxUsable(mmx);
                                            MemImgBlit(&a, &src, pos[0], pos[1], trans, withBlend ? &blend : nullptr);
                                            RefBlit(&b, &src, pos[0], pos[1], trans, withBlend ? &blend : nullptr, mmx);
                                            if (!SamePixels(a, b) && ++failures <= 10)
                                                ADD_FAILURE() << "depth " << (formatIndex ? 32 : 16) << " kind " << kind
                                                              << " size " << size[0] << "x" << size[1] << " mode " << mode
                                                              << " param " << param << " bright " << std::hex << bright
                                                              << std::dec << " blend " << withBlend << " trans " << trans
                                                              << " mmx " << mmx << " at " << pos[0] << "," << pos[1];
                                            ReleaseMemImg(&a);
                                            ReleaseMemImg(&b);
                                        }
                ReleaseMemImg(&src);
                ReleaseMemImg(&blend);
            }
    EXPECT_EQ(failures, 0);
}

// ---- Worked examples -----------------------------------------------------------------------------

struct PAIR_CASE {
    int FormatIndex, Mode, Param, Mmx, Trans;
    uint32_t Source, Dest, Expected;
};

// One source pixel drawn onto one destination pixel.
uint32_t DrawOne(int formatIndex, uint32_t source, uint32_t dest, int trans, uint32_t key = 0xFFFFFFFF) {
    MEMIMG src = {}, dst = {};
    EXPECT_EQ(CreateMemImg(&src, 1, 1, -1, key, formatIndex, 0, 0, 0, nullptr), 0);
    EXPECT_EQ(CreateMemImg(&dst, 1, 1, -1, 0, formatIndex, 0, 0, 0, nullptr), 0);
    int bytes = formatIndex ? 4 : 2;
    std::memcpy(src.Pixels, &source, bytes);
    std::memcpy(dst.Pixels, &dest, bytes);
    RECT area = {0, 0, 1, 1};
    SetMemImgDrawArea(&area);
    MemImgBlit(&dst, &src, 0, 0, trans, nullptr);
    uint32_t out = 0;
    std::memcpy(&out, dst.Pixels, bytes);
    ReleaseMemImg(&src);
    ReleaseMemImg(&dst);
    return out;
}

TEST_F(MemImgBlitTest, WorkedExamples) {
    const PAIR_CASE cases[] = {
        // Add at full parameter: without MMX green and red lose their lowest bit.
        {1, 2, 255, 0, 0, 0x00010101, 0x00000000, 0x00000001},
        {1, 2, 255, 1, 0, 0x00010101, 0x00000000, 0x00010101},
        {1, 2, 255, 1, 0, 0x80FFFFFF, 0x90010203, 0xFFFFFFFF},
        // Subtract at full parameter: MMX takes the top bytes too.
        {1, 3, 255, 0, 0, 0x00010101, 0x00020202, 0x00030301},
        {1, 3, 255, 0, 0, 0x00000006, 0x00000005, 0x00010000},
        {1, 3, 255, 1, 0, 0x10000006, 0x30000005, 0x20000000},
        {1, 3, 255, 0, 0, 0x00000000, 0x00123456, 0x00133556},
        // Halving at 128: 1 and 1 give 0, the top byte becomes 0.
        {1, 1, 128, 1, 0, 0x00010101, 0xFF010101, 0x00000000},
        // Modes 10 and 11 still scale by 255/256 at 255; mode 4 ignores the parameter.
        {1, 11, 255, 0, 0, 0x00FFFFFF, 0x00C8C8C8, 0x00C7C7C7},
        {1, 4, 7, 0, 0, 0x00FFFFFF, 0x00FFFFFF, 0x00FEFEFE},
        // A pixel that differs from the key only in its top byte is drawn.
        {1, 0, 0, 0, 1, 0x01123456, 0x00000000, 0x01123456},
        // 16-bit: fast add alone, general add, table-lerp against the six-bit table.
        {0, 2, 255, 0, 0, 0xFFFF, 0x0000, 0xF7DF},
        {0, 2, 255, 0, 0, 0x0001, 0x001F, 0x003F},
        {0, 2, 255, 0, 0, 0x0821, 0x0000, 0x0001},
        {0, 1, 128, 0, 0, 0x0821, 0x0821, 0x0000},
        {0, 1, 100, 0, 0, 0x07E0, 0x0000, 25 << 5},
        {0, 4, 9, 0, 0, 0xFFFF, 0xFFFF, 0xF7DE},
        {0, 3, 255, 0, 0, 0x0000, 0x0000, 0x0800},
        {0, 3, 255, 0, 0, 0x0000, 0xFFFF, 0xFFDF},
    };
    for (const PAIR_CASE &c : cases) {
        SetDraw(c.Mode, c.Param, 0xFFFFFF);
        SetMemImgMmxUsable(c.Mmx);
        EXPECT_EQ(DrawOne(c.FormatIndex, c.Source, c.Dest, c.Trans, 0x00123456), c.Expected)
            << std::hex << "mode " << c.Mode << " param " << std::dec << c.Param << " mmx " << c.Mmx;
    }
}

// Two pixels of one row through the 16-bit pair forms.
TEST_F(MemImgBlitTest, SixteenBitPairsCoupleThroughTheirCarry) {
    struct CASE {
        int Mode;
        uint16_t Source[2], Dest[2], Expected[2];
    } cases[] = {
        {2, {0xF800, 0x0000}, {0xF800, 0x0000}, {0xF800, 0x0001}},
        {2, {0xFFFF, 0xFFFF}, {0x0000, 0x0000}, {0xF7DF, 0xF7DE}},
        {3, {0x0000, 0x0000}, {0x0000, 0x0000}, {0x0800, 0x0801}},
    };
    for (const CASE &c : cases) {
        MEMIMG src = {}, dst = {};
        ASSERT_EQ(CreateMemImg(&src, 2, 1, -1, 0x1234, 0, 0, 0, 0, nullptr), 0);
        ASSERT_EQ(CreateMemImg(&dst, 2, 1, -1, 0, 0, 0, 0, 0, nullptr), 0);
        std::memcpy(src.Pixels, c.Source, 4);
        std::memcpy(dst.Pixels, c.Dest, 4);
        RECT area = {0, 0, 2, 1};
        SetMemImgDrawArea(&area);
        SetDraw(c.Mode, 255, 0xFFFFFF);
        MemImgBlit(&dst, &src, 0, 0, 0, nullptr);
        uint16_t out[2];
        std::memcpy(out, dst.Pixels, 4);
        EXPECT_EQ(out[0], c.Expected[0]) << "mode " << c.Mode;
        EXPECT_EQ(out[1], c.Expected[1]) << "mode " << c.Mode;
        ReleaseMemImg(&src);
        ReleaseMemImg(&dst);
    }
}

// ---- Run-table path and views ----------------------------------------------------------------------

// An 8x2 store holding two 4x2 cells, each with transparent pixels, drawn as views like the cells
// of a divided graph: only the cell's own 4x2 rectangle may change.
TEST_F(MemImgBlitTest, DividedGraphCellsStayInsideTheirRectangle) {
    MEMIMG sheet = {};
    MakeSource(&sheet, 1, PLAIN, 8, 2);
    uint32_t *pixels = reinterpret_cast<uint32_t *>(sheet.Pixels);
    for (int x = 0; x < 8; x++) {
        pixels[x] = x % 4 == 1 ? kKey32 : 0x00AA0000u + x;
        pixels[sheet.Store->Pitch / 4 + x] = 0x00BB0000u + x;
    }
    std::vector<uint32_t> image(16);
    for (int y = 0; y < 2; y++) std::memcpy(&image[y * 8], sheet.Pixels + y * sheet.Store->Pitch, 32);
    IMAGE_BUFFER buffer = {};
    buffer.Format = *GetMemImgColorFormat(1, 0, 0);
    buffer.Width = 8;
    buffer.Height = 2;
    buffer.Pitch = 32;
    buffer.Pixels = image.data();
    ASSERT_EQ(CopyImageToMemImg(&buffer, nullptr, &sheet, 0, 0, 8, 2, 0, 0, 0), 0);
    ASSERT_EQ(sheet.Store->RunTableValid, 1);
    MEMIMG cell = {};
    CreateMemImgView(&cell, &sheet, 4, 0, 4, 2);

    MEMIMG screen = {}, expected = {};
    ASSERT_EQ(CreateMemImg(&screen, 16, 12, -1, 0, 1, 0, 0, 0, nullptr), 0);
    ASSERT_EQ(CreateMemImg(&expected, 16, 12, -1, 0, 1, 0, 0, 0, nullptr), 0);
    FillMemImgRect(&screen, nullptr, 0x00777777u);
    FillMemImgRect(&expected, nullptr, 0x00777777u);
    RECT area = {0, 0, 16, 12};
    SetMemImgDrawArea(&area);
    SetDraw(0, 255, 0xFFFFFF);
    MemImgBlit(&screen, &cell, 2, 10, 1, nullptr);  // the bottom rows of the screen
    for (int y = 0; y < 2; y++)
        for (int x = 0; x < 4; x++) {
            uint32_t v = reinterpret_cast<uint32_t *>(cell.Pixels + y * sheet.Store->Pitch)[x];
            if (v != kKey32) reinterpret_cast<uint32_t *>(expected.Pixels + (10 + y) * expected.Store->Pitch)[2 + x] = v;
        }
    EXPECT_TRUE(SamePixels(screen, expected));

    // The whole sheet, unclipped, still goes through its run table with the same picture.
    MemImgBlit(&screen, &sheet, 0, 0, 1, nullptr);
    RefBlit(&expected, &sheet, 0, 0, 1, nullptr, true);
    EXPECT_TRUE(SamePixels(screen, expected));
    ReleaseMemImg(&cell);
    ReleaseMemImg(&sheet);
    ReleaseMemImg(&screen);
    ReleaseMemImg(&expected);
}

// The multi-pixel kernels read a palette source's colours from the blit's own copy of the
// palette, refreshed from each source's entries in use; the plain 32-bit copy reads the store.
TEST_F(MemImgBlitTest, PaletteKernelsReadTheBlitsOwnCopyOfThePalette) {
    MEMIMG first = {}, second = {}, dst = {};
    ASSERT_EQ(CreateMemImg(&first, 2, 1, -1, 255, 1, 1, 0, 1, nullptr), 0);
    ASSERT_EQ(CreateMemImg(&second, 2, 1, -1, 255, 1, 1, 0, 1, nullptr), 0);
    ASSERT_EQ(CreateMemImg(&dst, 2, 1, -1, 0, 1, 0, 0, 0, nullptr), 0);
    RECT area = {0, 0, 2, 1};
    SetMemImgDrawArea(&area);
    auto *firstPalette = static_cast<uint32_t *>(first.Store->Palette);
    auto *secondPalette = static_cast<uint32_t *>(second.Store->Palette);
    firstPalette[0] = 0x00FF0000;
    first.Store->PaletteSize = 1;
    secondPalette[0] = 0x0000FF00;
    second.Store->PaletteSize = 0;  // no entry in use: the copy keeps the first palette
    first.Pixels[0] = first.Pixels[1] = 0;
    second.Pixels[0] = second.Pixels[1] = 0;

    SetDraw(0, 0, 0xFFFFFF);
    MemImgBlit(&dst, &first, 0, 0, 0, nullptr);
    uint32_t *out = reinterpret_cast<uint32_t *>(dst.Pixels);
    EXPECT_EQ(out[0] & 0xFFFFFF, 0xFF0000u);
    MemImgBlit(&dst, &second, 0, 0, 0, nullptr);
    EXPECT_EQ(out[0] & 0xFFFFFF, 0x00FF00u) << "the plain copy reads the store's palette";
    out[0] = out[1] = 0;
    SetDraw(2, 255, 0xFFFFFF);  // add
    MemImgBlit(&dst, &second, 0, 0, 0, nullptr);
    EXPECT_EQ(out[0] & 0xFFFFFF, 0xFF0000u) << "add at full strength reads the copy";
    EXPECT_EQ(out[1] & 0xFFFFFF, 0xFF0000u);
    ReleaseMemImg(&first);
    ReleaseMemImg(&second);
    ReleaseMemImg(&dst);
}

TEST_F(MemImgBlitTest, RefusedDrawsLeaveTheDestinationUntouched) {
    MEMIMG src32 = {}, src16 = {}, dst = {}, before = {}, alphaDst = {}, smallBlend = {};
    MakeSource(&src32, 1, PLAIN, 4, 4);
    MakeSource(&src16, 0, PLAIN, 4, 4);
    MakeNoise(&dst, 1, 16, 12);
    MakeNoise(&before, 1, 16, 12);
    std::memcpy(before.Pixels, dst.Pixels, dst.Store->Pitch * 12);
    MakeNoise(&smallBlend, 2, 2, 2);
    SetDraw(0, 255, 0xFFFFFF);
    MemImgBlit(&dst, &src16, 2, 2, 0, nullptr);            // depth mismatch
    MemImgBlit(&dst, &src32, 20, 2, 0, nullptr);           // wholly outside the draw area
    MemImgBlit(&dst, &src32, 2, 2, 0, &smallBlend);        // blend image smaller than the source
    MemImgBlit(&dst, nullptr, 2, 2, 0, nullptr);
    MemImgBlit(nullptr, &src32, 2, 2, 0, nullptr);
    EXPECT_TRUE(SamePixels(dst, before));

    // A draw area larger than the destination is cut to the destination.
    RECT area = {-50, -50, 500, 500};
    SetMemImgDrawArea(&area);
    MEMIMG tiny = {};
    ASSERT_EQ(CreateMemImg(&tiny, 2, 2, -1, 0, 1, 0, 0, 0, nullptr), 0);
    MemImgBlit(&tiny, &src32, -1, -1, 0, nullptr);
    EXPECT_EQ(reinterpret_cast<uint32_t *>(tiny.Pixels)[0],
              reinterpret_cast<uint32_t *>(src32.Pixels + src32.Store->Pitch)[1]);

    ASSERT_EQ(CreateMemImg(&alphaDst, 8, 8, -1, 0, 1, 0, 1, 0, nullptr), 0);
    FillMemImgRect(&alphaDst, nullptr, 0x11223344u);
    MemImgBlit(&alphaDst, &src32, 0, 0, 0, nullptr);
    EXPECT_EQ(reinterpret_cast<uint32_t *>(alphaDst.Pixels)[0], 0x11223344u);
    for (MEMIMG *img : {&src32, &src16, &dst, &before, &alphaDst, &smallBlend, &tiny}) ReleaseMemImg(img);
}

}  // namespace
