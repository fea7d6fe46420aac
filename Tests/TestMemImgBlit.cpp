// The software blit against a slow reference written from the per-channel formulas, over a table
// of depths, source kinds, modes, parameters, brights, blend images, transparency and positions;
// plus the worked examples and the divided-graph (view) case of the run-table path.
#include "MemImgReference.h"
#include "RvMemImg.h"
#include "RvMemImgBlendSimd.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

using namespace Ruvio;

namespace {

// ---- Reference blit ------------------------------------------------------------------------------

void RefBlit(MEMIMG *dst, const MEMIMG *src, int x0, int y0, int trans, const MEMIMG *blend, bool mmx) {
    const MEMIMG_STORE *ss = src->Store;
    // Both images must have the same depth, and a destination with a palette or an alpha channel
    // is refused. The code below therefore only has plain 16-bit or 32-bit destination pixels to
    // deal with.
    if (ss->FormatIndex != dst->Store->FormatIndex || dst->Store->HasPalette || dst->Store->HasAlpha) return;
    bool is32 = ss->FormatIndex == 1;
    const RECT &area = MemImgDrawState.DrawArea;
    // Clips the source, placed at x0, y0, to the draw area. Right and bottom are exclusive: a
    // source 7 wide at x 10 against an area ending at 15 covers x 10 to 14. The destination's own
    // size is not consulted, so the area must lie inside it.
    int left = std::max<int>(x0, area.left), top = std::max<int>(y0, area.top);
    int right = std::min<int>(x0 + src->Width, area.right), bottom = std::min<int>(y0 + src->Height, area.bottom);
    if (right <= left || bottom <= top) return;
    DRAW dr = {MemImgDrawState.BlendMode, MemImgDrawState.BlendParam, MemImgDrawState.DrawBright, blend != nullptr};
    bool palette = ss->HasPalette, alpha = ss->HasAlpha;
    if (dr.Mode < 0 || dr.Mode > 11 || (dr.Mode >= 5 && dr.Mode <= 9)) return;
    // Mode 1 at 255 counts as a plain copy. This has to come before the fast test below, which
    // accepts mode 0 at any parameter but mode 1 in 32-bit only at 128.
    if (dr.Mode == 1 && dr.Param == 255) dr.Mode = 0;
    // A parameter of 0 ends the draw for modes 1 and 2, and for mode 3 unless the source has a
    // palette. A palette source in mode 3 goes on and is computed pixel by pixel.
    if (dr.Param == 0 && (dr.Mode == 1 || dr.Mode == 2 || (dr.Mode == 3 && !palette))) return;
    bool unclipped = right - left == src->Width && bottom - top == src->Height;
    bool whole = src->Pixels == ss->PixelBlock && src->Width == ss->Width && src->Height == ss->Height;
    // The run-table form needs trans to be exactly 1, a valid table, no clipping and a source that
    // covers its whole store. A view of part of a store fails the last condition and takes one of
    // the other forms.
    bool runs = trans == 1 && ss->RunTableValid && unclipped && whole;
    // Cases with their own rounding: no blend image, white bright and no alpha channel, with a
    // mode and parameter from this list. They are kept apart because their results differ from the
    // general formula in the low bits, so a case moved in or out changes the expected pixels.
    bool fast = !runs && !dr.Blend && White(dr) && !alpha &&
                (dr.Mode == 0 || (dr.Mode == 1 && (dr.Param == 128 || !is32)) ||
                 ((dr.Mode == 2 || dr.Mode == 3) && dr.Param == 255));
    PIXEL_ACCESS s = {src, BytesOf(src)}, d = {dst, BytesOf(dst)};
    // Gives the source colour without a 16-bit pixel's alpha. A palette source is looked up
    // through the low byte of its pixel; a 32-bit colour keeps its top byte.
    auto colourAt = [&](int sx, int sy) -> uint32_t {
        uint32_t v = s.Get(sx, sy);
        if (palette) return is32 ? static_cast<uint32_t *>(ss->Palette)[v & 0xFF] : static_cast<uint16_t *>(ss->Palette)[v & 0xFF];
        return is32 ? v : v & 0xFFFF;
    };
    // Alpha sits right above the colour: byte 3 of a 32-bit pixel, byte 2 of a 16-bit one, whose
    // colour takes bytes 0 and 1.
    auto alphaAt = [&](int sx, int sy) { return is32 ? Byte(s.Get(sx, sy), 3) : Byte(s.Get(sx, sy), 2); };
    // A palette source is compared by index, not by colour, so two entries with the same colour
    // are still told apart. Any nonzero trans turns the key on.
    auto keyed = [&](int sx, int sy) { return trans && (palette ? (s.Get(sx, sy) & 0xFF) : colourAt(sx, sy)) == ss->TransColor; };
    for (int y = top; y < bottom; y++) {
        // Source coordinates count from the unclipped position. With y0 at -1 and the area
        // starting at 1, the first row drawn is source row 2.
        int sy = y - y0;
        for (int x = left; x < right; x++) {
            int sx = x - x0;
            uint32_t colour = colourAt(sx, sy), dv = d.Get(x, y);
            // The blend image is read at the source's coordinates, not the screen's, so it moves
            // with the source and must be at least as large. Its byte is an index into the weight
            // table, not the weight itself.
            int w = blend ? MemImgDrawState.BlendWeights[blend->Pixels[sy * blend->Store->Pitch + sx]] : 0;
            if (fast) {
                if (keyed(sx, sy)) continue;
                bool paired = !is32 && (dr.Mode == 2 || dr.Mode == 3);
                // Pairs are counted from the clipped left edge, not from the source's first
                // column, so clipping can change which pixels are coupled.
                int pairStart = left + ((x - left) & ~1);
                if (paired && (x - left) % 2 == 0 && x + 1 < right && !keyed(sx + 1, sy)) {
                    // Both pixels of a pair are drawn: the right one takes the left red's carry.
                    uint32_t c1 = colourAt(sx + 1, sy), d1 = d.Get(x + 1, y);
                    bool carry;
                    // The carry out of the left pixel feeds the right one, so the left pixel has
                    // to be computed first. Both destination values were read before either was
                    // written.
                    if (dr.Mode == 2) {
                        d.Set(x, y, RefAdd16(colour, dv, false, false, 0, &carry));
                        d.Set(x + 1, y, RefAdd16(c1, d1, false, true, carry ? 1 : 0));
                    } else {
                        d.Set(x, y, RefSubtract16(colour, dv, false, 0, &carry));
                        d.Set(x + 1, y, RefSubtract16(c1, d1, true, carry ? 1 : 0));
                    }
                    // The right pixel is finished too, so this step skips it in addition to the
                    // loop's own increment.
                    x++;
                    continue;
                }
                (void)pairStart;
                uint32_t out;
                if (dr.Mode == 0) out = colour;
                else if (dr.Mode == 1 && dr.Param == 128) {
                    // Each side is halved before the sum, so both lose their low bit: 3 and 3 give
                    // 1 + 1 = 2. The 32-bit result is built from three channels only, which leaves
                    // its top byte 0.
                    int v[3];
                    for (int c = 0; c < 3; c++) v[c] = is32 ? Byte(colour, c) / 2 + Byte(dv, c) / 2 : Ch(colour, c) / 2 + Ch(dv, c) / 2;
                    out = is32 ? uint32_t(v[2] << 16 | v[1] << 8 | v[0]) : Pack(v);
                } else if (dr.Mode == 1) {
                    // Reached in 16-bit only. The parameter is cut to six bits and the two weights
                    // add up to 63: at 100, k is 25 and the destination gets 38, so a full green
                    // of 63 over 0 gives 25.
                    int v[3], k = dr.Param >> 2;
                    for (int c = 0; c < 3; c++) v[c] = (Ch(colour, c) * k + Ch(dv, c) * (63 - k)) / 63;
                    out = Pack(v);
                } else if (is32) {
                    // The one place where the mmx flag changes the result. The MMX form works on
                    // all four bytes, while the other add drops the source's top byte first.
                    out = mmx ? RefBytes32(colour, dv, dr.Mode == 2)
                              : dr.Mode == 2 ? RefAdd32(colour & 0xFFFFFF, dv, false) : RefSubtract32(colour, dv);
                } else {
                    // Used for a 16-bit pixel without a drawn partner, such as the last one of an
                    // odd row or the neighbour of a keyed pixel. No carry comes in from the left.
                    out = dr.Mode == 2 ? RefAdd16(colour, dv, false) : RefSubtract16(colour, dv);
                }
                d.Set(x, y, out);
                continue;
            }
            // From here on the general formula applies. The branches decide whether the pixel is
            // skipped and whether its alpha takes part; a source without alpha uses 255 and the
            // form without alpha.
            bool alphaForm = false;
            int a = alpha ? alphaAt(sx, sy) : 255;
            if (runs) {
                // In the run-table form a pixel with alpha 0 is skipped in every mode. The
                // per-pixel form below still draws it in some modes, so the same source can give
                // different pixels once it is clipped.
                if (alpha ? a == 0 : keyed(sx, sy)) continue;
                alphaForm = alpha && a != 255;
            } else if (!alpha) {
                if (keyed(sx, sy)) continue;
            } else if (trans) {
                // These modes change the destination even where alpha is 0, so the pixel can't be
                // skipped. Mode 10 belongs to them in 32-bit only.
                bool zeroDrawn = dr.Mode == 4 || dr.Mode == 11 || (is32 && dr.Mode == 10);
                if (a == 0 && !zeroDrawn) continue;
                alphaForm = a != 255;
            } else if (dr.Mode == 0 && White(dr) && !dr.Blend) {
                // An alpha source drawn with trans 0, mode 0, white bright and no blend image is
                // copied as it is, its alpha ignored.
                d.Set(x, y, colour);
                continue;
            } else {
                // With trans 0, any other draw uses the alpha form even at alpha 255, unlike the
                // branches above, which switch to the plain form there.
                alphaForm = true;
            }
            d.Set(x, y, is32 ? RefPixel32(dr, colour, dv, w, alphaForm, a) : RefPixel16(dr, colour, dv, w, alphaForm, a));
        }
    }
}

// Mode, parameter and bright are global state that both the blit and the reference read, so this
// has to run before a pair of draws and not between them.
void SetDraw(int mode, int param, int bright) {
    SetMemImgDrawBlend(mode, param);
    SetMemImgDrawBright(bright);
}

class MemImgBlitTest : public ::testing::Test {
protected:
    // The draw settings are global and outlive a test, so each test starts from these values.
    // Tests that draw at 0, 0 set their own area, since this one begins at 1, 1.
    void SetUp() override {
        InitMemImgTables();
        SetMemImgBlendGraphParams(100, 180);
        RECT area = {1, 1, 15, 11};  // a border of canary pixels around the draw area
        SetMemImgDrawArea(&area);
    }
    // Tests leave the MMX switch at the value of their last case, so it is turned on again for
    // whatever runs next.
    void TearDown() override { SetMemImgMmxUsable(1); }
};

// ---- The kernels against the reference -----------------------------------------------------------

TEST_F(MemImgBlitTest, EveryCombinationMatchesTheReference) {
    // Modes 5, 12 and -1 are refused and must leave the destination as it was. They stand for the
    // gap from 5 to 9 and for both ends of the range.
    const int modes[] = {0, 1, 2, 3, 4, 10, 11, 5, 12, -1};
    // 0, 128 and 255 each select a special case. 1 and 254 are the neighbours of the two ends,
    // where a wrong comparison would show.
    const int params[] = {0, 1, 100, 128, 254, 255};
    // 0x7FFFFFFF has the same low 24 bits as white and differs only in its top byte. 0xFFFFFE is
    // one step off white in a single channel.
    const int brights[] = {0xFFFFFF, 0x7FFFFFFF, 0xFFFFFE, 0x808080, 0x000000};
    // With the 7x5 source, 3, 2 is unclipped, -2, -1 is cut at the left and top, and 10, 7 at the
    // right and bottom. The 14x10 source fits the area exactly at 1, 1 and is clipped at the
    // others.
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
                                            // Both images are filled with different noise, so the
                                            // pixels are copied over to give the blit and the
                                            // reference the same start. Any later difference then
                                            // comes from the draw.
                                            std::memcpy(b.Pixels, a.Pixels, a.Store->Pitch * 12);
                                            SetDraw(mode, param, bright);
                                            SetMemImgMmxUsable(mmx);
                                            MemImgBlit(&a, &src, pos[0], pos[1], trans, withBlend ? &blend : nullptr);
                                            RefBlit(&b, &src, pos[0], pos[1], trans, withBlend ? &blend : nullptr, mmx);
                                            // The counter rises only on a mismatch. The first ten
                                            // are described and the rest merely counted, to keep
                                            // the log readable when a whole mode is wrong.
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
    // Only the low two bytes of the values are copied for 16-bit. This relies on little-endian
    // order.
    int bytes = formatIndex ? 4 : 2;
    std::memcpy(src.Pixels, &source, bytes);
    std::memcpy(dst.Pixels, &dest, bytes);
    // The fixture's area starts at 1, 1 and would clip away the only pixel.
    RECT area = {0, 0, 1, 1};
    SetMemImgDrawArea(&area);
    MemImgBlit(&dst, &src, 0, 0, trans, nullptr);
    // Starts at 0 so that a 16-bit result has clear upper bits and can be compared as a 32-bit
    // value.
    uint32_t out = 0;
    std::memcpy(&out, dst.Pixels, bytes);
    ReleaseMemImg(&src);
    ReleaseMemImg(&dst);
    return out;
}

// The halving run of the blit at 128 (eight or four pixels a block, overlapping at the ends) over
// every run length up to 40 and every destination offset within a vector: a run of four or more
// is halved whole by the one-pixel formula, a shorter one is left alone, and nothing around it.
TEST_F(MemImgBlitTest, HalvingRunsEqualTheOnePixelFormulaAtEveryLengthAndAlignment) {
    for (int count = 0; count <= 40; count++)
        for (int offset = 0; offset < 8; offset++) {
            // The 16 spare pixels leave room for the largest offset, 7, and at least 9 pixels
            // behind the run to catch writes past its end.
            std::vector<uint32_t> src(count + 16), dst(count + 16), before;
            for (auto &v : src) v = Random();
            for (auto &v : dst) v = Random();
            before = dst;
            int64_t done = HalveRun32(reinterpret_cast<const uint8_t *>(src.data() + offset),
                                      reinterpret_cast<uint8_t *>(dst.data() + offset), count);
            // The return value is the number of pixels done, which tells the caller what is left.
            // It is either the whole run or nothing, not a multiple of the block size.
            ASSERT_EQ(done, count < 4 ? 0 : count) << count;
            for (int i = 0; i < count + 16; i++) {
                int k = i - offset;
                // The expected value is taken from the saved destination. A pixel that lies in two
                // overlapping blocks and is halved twice would mix in the source again and fail
                // here.
                uint32_t expected = k >= 0 && k < done ? Halve32(src[i], before[i]) : before[i];
                ASSERT_EQ(dst[i], expected) << "count " << count << " offset " << offset << " pixel " << k;
            }
        }
}

TEST_F(MemImgBlitTest, WorkedExamples) {
    // Traces by hand: the MMX add of 0x80 and 0x90 in the top byte is 0x110 and stops at 0xFF. In
    // 16-bit, 0x0821 holds 1 in each channel, so halving it with itself at 128 gives 0 + 0
    // everywhere.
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
        // The key is the same for all cases but matters only where Trans is 1. There the source
        // 0x01123456 and the key 0x00123456 share their colour bits.
        EXPECT_EQ(DrawOne(c.FormatIndex, c.Source, c.Dest, c.Trans, 0x00123456), c.Expected)
            << std::hex << "mode " << c.Mode << " param " << std::dec << c.Param << " mmx " << c.Mmx;
    }
}

// Two pixels of one row through the 16-bit pair forms.
TEST_F(MemImgBlitTest, SixteenBitPairsCoupleThroughTheirCarry) {
    // In the first case red is 31 + 31 and overflows, and the carry appears as the lowest blue bit
    // of the right pixel, 0x0001. In the last one both pixels have equal input, yet the right
    // result is one higher.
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
        // The area starts at the first pixel, so the two form one pair; starting at 1 would leave
        // the second to be drawn alone.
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
    // Puts the key into column 1 of each cell in the top row and gives every other pixel a value
    // of its own, so a shifted or swapped column shows.
    for (int x = 0; x < 8; x++) {
        pixels[x] = x % 4 == 1 ? kKey32 : 0x00AA0000u + x;
        pixels[sheet.Store->Pitch / 4 + x] = 0x00BB0000u + x;
    }
    std::vector<uint32_t> image(16);
    // The buffer below has a pitch of 32 bytes, 8 pixels of 4 bytes, while the store may have a
    // longer one. The rows are therefore packed one at a time.
    for (int y = 0; y < 2; y++) std::memcpy(&image[y * 8], sheet.Pixels + y * sheet.Store->Pitch, 32);
    IMAGE_BUFFER buffer = {};
    buffer.Format = *GetMemImgColorFormat(1, 0, 0);
    buffer.Width = 8;
    buffer.Height = 2;
    buffer.Pitch = 32;
    buffer.Pixels = image.data();
    // The pixels go back in through the copy function, after which the store must have a valid run
    // table. Without it the draws below would not test the run-table case.
    ASSERT_EQ(CopyImageToMemImg(&buffer, nullptr, &sheet, 0, 0, 8, 2, 0, 0, 0), 0);
    ASSERT_EQ(sheet.Store->RunTableValid, 1);
    MEMIMG cell = {};
    // The right-hand cell. Its pixels start inside the store, so a draw that used the store's run
    // table or width would bring in the left cell.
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
            // A view shares the store of its sheet, so its rows are a full sheet pitch apart, not
            // 4 pixels.
            uint32_t v = reinterpret_cast<uint32_t *>(cell.Pixels + y * sheet.Store->Pitch)[x];
            if (v != kKey32) reinterpret_cast<uint32_t *>(expected.Pixels + (10 + y) * expected.Store->Pitch)[2 + x] = v;
        }
    EXPECT_TRUE(SamePixels(screen, expected));

    // The whole sheet, unclipped, still goes through its run table with the same picture.
    MemImgBlit(&screen, &sheet, 0, 0, 1, nullptr);
    // Both images still hold the cell drawn before, so the comparison covers that part as well.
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
    // The reference reads the store's palette in all cases, so it can't show which palette a
    // kernel used. Two sources with different colours at index 0 can.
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
    // This draw has to come first: it brings red into the blit's copy, which the add below is
    // expected to find there.
    MemImgBlit(&dst, &first, 0, 0, 0, nullptr);
    uint32_t *out = reinterpret_cast<uint32_t *>(dst.Pixels);
    EXPECT_EQ(out[0] & 0xFFFFFF, 0xFF0000u);
    MemImgBlit(&dst, &second, 0, 0, 0, nullptr);
    EXPECT_EQ(out[0] & 0xFFFFFF, 0x00FF00u) << "the plain copy reads the store's palette";
    // Add builds on what is in the destination, so the green of the last draw must be cleared or
    // it would show in the sum.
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
    // A null source or destination must simply return.
    MemImgBlit(&dst, nullptr, 2, 2, 0, nullptr);
    MemImgBlit(nullptr, &src32, 2, 2, 0, nullptr);
    // One comparison serves all five draws, since a write by any of them would remain visible.
    EXPECT_TRUE(SamePixels(dst, before));

    // A draw area larger than the destination is cut to the destination.
    RECT area = {-50, -50, 500, 500};
    SetMemImgDrawArea(&area);
    MEMIMG tiny = {};
    ASSERT_EQ(CreateMemImg(&tiny, 2, 2, -1, 0, 1, 0, 0, 0, nullptr), 0);
    // Drawn at -1, -1, the source's pixel 1, 1 lands on 0, 0, which is why the check reads entry 1
    // of the second source row.
    MemImgBlit(&tiny, &src32, -1, -1, 0, nullptr);
    EXPECT_EQ(reinterpret_cast<uint32_t *>(tiny.Pixels)[0],
              reinterpret_cast<uint32_t *>(src32.Pixels + src32.Store->Pitch)[1]);

    ASSERT_EQ(CreateMemImg(&alphaDst, 8, 8, -1, 0, 1, 0, 1, 0, nullptr), 0);
    // The fill does write to an image with alpha, so the value that remains after the blit shows
    // that the blit was refused.
    FillMemImgRect(&alphaDst, nullptr, 0x11223344u);
    MemImgBlit(&alphaDst, &src32, 0, 0, 0, nullptr);
    EXPECT_EQ(reinterpret_cast<uint32_t *>(alphaDst.Pixels)[0], 0x11223344u);
    for (MEMIMG *img : {&src32, &src16, &dst, &before, &alphaDst, &smallBlend, &tiny}) ReleaseMemImg(img);
}

}  // namespace
