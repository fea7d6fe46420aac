// The stretched and the rotated blit against slow references written from the mapping and the
// per-pixel rules, over tables of sizes, mirrorings, angles, scales, blend modes and clipped
// positions, with a border of canary pixels around the draw area; plus the mapping examples and
// the cases outside the fixed-point range.
#include "MemImgReference.h"
#include "RvCLib.h"
#include "RvMemImgBlendSimd.h"
#include "RvMemImgDraw.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace Ruvio;

namespace {

// The area stops one pixel short of the image on all four sides, so a blit that writes past its
// clip changes a border pixel and the whole-image comparison catches it.
const int kDestW = 24, kDestH = 16;
const RECT kArea = {1, 1, 23, 15};

// The rules shared by both references: which form a source cell is drawn with, if any.
struct CELL {
    // False means the destination pixel keeps its value whatever the blend mode is.
    bool Drawn;
    // True selects the formula that weighs by the source's own alpha; false treats the cell as
    // opaque.
    bool AlphaForm;
};

// Without alpha, a cell is skipped only when the transparency test is on and its key matches. With
// alpha, the key plays no part: test off, all cells use the alpha form, even alpha 255; test on,
// alpha 255 becomes opaque, and alpha 0 is dropped unless the caller passes zeroAlphaDrawn.
CELL Classify(const MEMIMG *src, int sx, int sy, int trans, bool zeroAlphaDrawn) {
    const MEMIMG_STORE *ss = src->Store;
    PIXEL_ACCESS s = {src, BytesOf(src)};
    uint32_t raw = s.Get(sx, sy);
    if (!ss->HasAlpha) {
        // The key is compared at the width of the source's pixel: the palette index, the whole
        // 32-bit value including its top byte, or the low 16 bits. A 32-bit pixel that differs
        // from the key just in its top byte is therefore drawn.
        uint32_t key = ss->HasPalette ? raw & 0xFF : ss->FormatIndex == 1 ? raw : raw & 0xFFFF;
        return {!(trans && key == ss->TransColor), false};
    }
    // Alpha sits above the colour: byte 3 in a 32-bit pixel, byte 2 in a 16-bit one. For example
    // 0x00FF001F is colour 0x001F with alpha 255.
    int a = Byte(raw, ss->FormatIndex == 1 ? 3 : 2);
    if (!trans) return {true, true};
    if (a == 0) return {zeroAlphaDrawn, true};
    return {true, a != 255};
}

// Returns the colour before any blending. A palette source is looked up by its low byte in a table
// whose entries have the destination's depth; a 32-bit source keeps its top byte.
uint32_t ColourOf(const MEMIMG *src, int sx, int sy) {
    const MEMIMG_STORE *ss = src->Store;
    uint32_t raw = PIXEL_ACCESS{src, BytesOf(src)}.Get(sx, sy);
    bool is32 = ss->FormatIndex == 1;
    if (ss->HasPalette) return is32 ? static_cast<uint32_t *>(ss->Palette)[raw & 0xFF] : static_cast<uint16_t *>(ss->Palette)[raw & 0xFF];
    return is32 ? raw : raw & 0xFFFF;
}

// The mode as drawn, or -1.
int DrawnMode(int mode, int param, bool palette) {
    // Modes 5 to 9 and those outside 0 to 11 draw nothing. Mode 1 at 255 turns into the plain copy
    // of mode 0. A zero parameter makes modes 1 and 2 draw nothing, and mode 3 too unless the
    // source has a palette; that palette case still goes through the subtraction and can change
    // the destination.
    if (mode < 0 || mode > 11 || (mode >= 5 && mode <= 9)) return -1;
    if (mode == 1 && param == 255) return 0;
    if (param == 0 && (mode == 1 || mode == 2 || (mode == 3 && !palette))) return -1;
    return mode;
}

// Draws one destination pixel from one source cell. It does no clipping and no range check, so
// both callers must pass coordinates inside the two images, and both return early when DrawnMode
// gives -1.
void RefDrawCell(MEMIMG *dst, int x, int y, const MEMIMG *src, int sx, int sy, int trans, const MEMIMG *blend,
                 bool mmx, bool zeroAlphaDrawnInMode) {
    const MEMIMG_STORE *ss = src->Store;
    bool is32 = ss->FormatIndex == 1;
    DRAW dr = {DrawnMode(MemImgDrawState.BlendMode, MemImgDrawState.BlendParam, ss->HasPalette),
               MemImgDrawState.BlendParam, MemImgDrawState.DrawBright, blend != nullptr};
    CELL cell = Classify(src, sx, sy, trans, zeroAlphaDrawnInMode);
    if (!cell.Drawn) return;
    PIXEL_ACCESS d = {dst, BytesOf(dst)};
    uint32_t colour = ColourOf(src, sx, sy), dv = d.Get(x, y);
    int a = ss->HasAlpha ? Byte(PIXEL_ACCESS{src, BytesOf(src)}.Get(sx, sy), is32 ? 3 : 2) : 255;
    // The blend image holds one byte per pixel and is indexed with source coordinates, not
    // destination ones, so its weights stretch, mirror and turn together with the picture. It must
    // be at least as large as the source.
    int w = blend ? MemImgDrawState.BlendWeights[blend->Pixels[sy * blend->Store->Pitch + sx]] : 0;
    // With the vector path on, a full-strength mode 3 draw of an opaque 32-bit source works on
    // separate bytes, and the result differs from the packed formula. Taking 0x01000010 from
    // 0x80000020 gives 0x7F000010 here and 0x00010110 below. Any blend image, brightness, source
    // alpha or smaller parameter leads back to the packed formula.
    if (is32 && mmx && dr.Mode == 3 && dr.Param == 255 && !dr.Blend && White(dr) && !ss->HasAlpha) {
        d.Set(x, y, RefBytes32(colour, dv, false));
        return;
    }
    d.Set(x, y, is32 ? RefPixel32(dr, colour, dv, w, cell.AlphaForm, a) : RefPixel16(dr, colour, dv, w, cell.AlphaForm, a));
}

// ---- Stretched reference: destination pixel j from the start edge shows source j x 65536 / step.

void RefStretch(MEMIMG *dst, const MEMIMG *src, RECT rc, int trans, const MEMIMG *blend, bool mmx) {
    // A rectangle with its edges swapped asks for mirroring on that axis. The edges are then
    // sorted, so everything after this works on an ordinary rectangle.
    bool mirrorX = rc.right < rc.left, mirrorY = rc.bottom < rc.top;
    int left = std::min(rc.left, rc.right), right = std::max(rc.left, rc.right);
    int top = std::min(rc.top, rc.bottom), bottom = std::max(rc.top, rc.bottom);
    if (right == left || bottom == top) return;
    if (DrawnMode(MemImgDrawState.BlendMode, MemImgDrawState.BlendParam, src->Store->HasPalette) < 0) return;
    // The steps are destination pixels per source pixel with 16 fractional bits, rounded down. Six
    // columns into four give 4 x 65536 / 6 = 43690, so destination columns 0 to 3 show source
    // columns 0, 1, 3 and 4. A step must not be 0, because the loop divides by it.
    int64_t stepX = (int64_t(right - left) << 16) / src->Width, stepY = (int64_t(bottom - top) << 16) / src->Height;
    const RECT &area = MemImgDrawState.DrawArea;
    // Clipping limits the loop but not the mapping, which still counts from the unclipped edge.
    // With the rectangle from -5 to 20 and six source columns, the first visible x is 1, which is
    // offset 6 and shows source column 1.
    for (int y = std::max<int>(top, area.top); y < std::min<int>(bottom, area.bottom); y++)
        for (int x = std::max<int>(left, area.left); x < std::min<int>(right, area.right); x++) {
            // The shift is done in 64 bits because an offset of 32768 or more would no longer fit
            // in 32 bits.
            int sx = static_cast<int>((int64_t(x - left) << 16) / stepX);
            int sy = static_cast<int>((int64_t(y - top) << 16) / stepY);
            // Mirroring flips the source index and leaves the destination order alone. The offset
            // is still counted from the left edge, so rounding falls the same way as in the
            // unmirrored draw.
            if (mirrorX) sx = src->Width - 1 - sx;
            if (mirrorY) sy = src->Height - 1 - sy;
            // The last argument is false because a stretched draw skips alpha 0 in all modes while
            // the transparency test is on, unlike the rotated one.
            RefDrawCell(dst, x, y, src, sx, sy, trans, blend, mmx, false);
        }
}

// ---- Rotated reference: the box and the inverse mapping, each pixel's texel computed on its own.

int32_t Fixed(float v) { return TruncateFloatToInt(v * 262144.0f); }

// Maps each destination pixel back into the source in fixed point with 18 fractional bits. The
// float roundings, truncations and the order of operations are part of the expected result, so
// rearranging the arithmetic can move a pixel to a neighbouring texel.
void RefRotate(MEMIMG *dst, const MEMIMG *src, int cx, int cy, float angle, float scale, int trans, const MEMIMG *blend) {
    const MEMIMG_STORE *ss = src->Store;
    if (DrawnMode(MemImgDrawState.BlendMode, MemImgDrawState.BlendParam, ss->HasPalette) < 0) return;
    float si, ci, sf, cf;
    // The negated angle serves the mapping from destination back to source; the angle as given
    // serves the bounding box of the turned picture.
    SinCosF(-angle, &si, &ci);
    SinCosF(angle, &sf, &cf);
    int32_t sInv = Fixed(si), cInv = Fixed(ci), s = Fixed(sf), c = Fixed(cf);
    float hw = (float(src->Width) * scale) * 0.5f, hh = (float(src->Height) * scale) * 0.5f;
    float A = float(c) * hw, B = float(s) * hw, C = float(c) * hh, D = float(s) * hh;
    // These are the four corner offsets from the centre of the scaled, turned picture. At angle 0
    // the sine terms B and D vanish, leaving plus or minus half the width and half the height.
    const float ex[4] = {-A + D, -A - D, A - D, A + D}, ey[4] = {-(C + B), C - B, C + B, B - C};
    int32_t minX = INT32_MAX, minY = INT32_MAX, maxX = INT32_MIN, maxY = INT32_MIN;
    // Stays true when all four corners share one y, as with scale 0, where half width and half
    // height are both 0. Such a picture has no area, and returning on it also keeps the mapping
    // below from dividing by a zero scale.
    bool flat = true;
    int32_t firstY = 0;
    for (int i = 0; i < 4; i++) {
        int32_t px = cx * 262144 + TruncateFloatToInt(ex[i]), py = cy * 262144 + TruncateFloatToInt(ey[i]);
        if (i == 0) firstY = py;
        flat = flat && py == firstY;
        minX = std::min(minX, px), maxX = std::max(maxX, px), minY = std::min(minY, py), maxY = std::max(maxY, py);
    }
    const RECT &area = MemImgDrawState.DrawArea;
    // The box gets a margin of 2 pixels before and 4 after. Seven columns centred on 12 span 8.5
    // to 15.5, giving 6 to 19 before clipping. Surplus pixels are rejected by the texel test, but
    // the margins still matter: the stepping starts at this corner and divides by this row count,
    // so other margins would round differently.
    int left = std::max<int>(minX / 262144 - 2, area.left), right = std::min<int>(maxX / 262144 + 4, area.right);
    int top = std::max<int>(minY / 262144 - 2, area.top), bottom = std::min<int>(maxY / 262144 + 4, area.bottom);
    if (flat || right <= left || bottom <= top) return;
    // Source x for a destination position. The centre offset is a whole number of texels, so with
    // width 5 the destination centre shows the start of texel 2 rather than 2.5.
    auto u = [&](int x, int y) {
        return int32_t(TruncateFloatToInt(float((x - cx) * cInv - (y - cy) * sInv) / scale) + ((src->Width >> 1) << 18));
    };
    auto v = [&](int x, int y) {
        return int32_t(TruncateFloatToInt(float((y - cy) * cInv + (x - cx) * sInv) / scale) + ((src->Height >> 1) << 18));
    };
    int rows = bottom - top;
    // The row step is the difference between the top and bottom of the clipped box divided by the
    // row count, truncated. It is not the exact sine or cosine, and a different clip can give a
    // slightly different step.
    int32_t rowU = (u(left, bottom) - u(left, top)) / rows, rowV = (v(left, bottom) - v(left, top)) / rows;
    // Going one column right moves this far through the source. At angle 0 and scale 2 stepU is
    // 262144 / 2 = 131072, half a texel, so each texel covers two columns.
    int32_t stepU = TruncateFloatToInt(float(c) / scale), stepV = TruncateFloatToInt(float(sInv) / scale);
    bool is32 = ss->FormatIndex == 1;
    int mode = DrawnMode(MemImgDrawState.BlendMode, MemImgDrawState.BlendParam, ss->HasPalette);
    // In these modes a rotated draw processes alpha 0 cells even with the transparency test on.
    // Mode 10 does so at 32 bits only.
    bool zeroDrawn = mode == 4 || mode == 11 || (is32 && mode == 10);
    for (int i = 0; i < rows; i++)
        for (int k = 0; k < right - left; k++) {
            uint32_t tu = uint32_t(u(left, top) + i * rowU + k * stepU), tv = uint32_t(v(left, top) + i * rowV + k * stepV);
            // The coordinates are unsigned, so a negative one wraps to a huge value and this
            // single comparison rejects both ends. The source size shifted by 18 must fit in 32
            // bits, which holds below 16384 pixels per side.
            if (tu >= uint32_t(src->Width) << 18 || tv >= uint32_t(src->Height) << 18) continue;
            // The vector flag is passed as false: the rotated draw is expected to give the packed
            // subtraction whether the vector path is on or off.
            RefDrawCell(dst, left + k, top + i, src, int(tu >> 18), int(tv >> 18), trans, blend, false, zeroDrawn);
        }
}

// The blits read their settings from shared global state, so the fixture puts the area, mode,
// parameter and brightness back to known values before each test. A test is free to change them
// without restoring them.
class MemImgStretchTest : public ::testing::Test {
protected:
    void SetUp() override {
        InitMemImgTables();
        SetMemImgBlendGraphParams(100, 180);
        SetMemImgDrawArea(&kArea);
        SetMemImgDrawBlend(0, 255);
        SetMemImgDrawBright(0xFFFFFF);
    }
    // SetUp does not touch the vector switch, so it is restored here. CompareOverSettings ends
    // with the switch off, which would otherwise change how a following test subtracts.
    void TearDown() override { SetMemImgMmxUsable(1); }
};

// The last two modes draw nothing; they check that the blit leaves the destination untouched for
// an undrawn mode inside the range and for a negative one.
const int kModes[] = {0, 1, 2, 3, 4, 10, 11, 5, -1};
// The ends reach the special cases: 0 makes some modes draw nothing, and 255 turns mode 1 into a
// copy.
const int kParams[] = {0, 77, 128, 255};
// The second brightness scales the three channels by different amounts, so mixing up two channels
// would show.
const int kBrights[] = {0xFFFFFF, 0x80C0FF};

// Runs draw and reference on copies of one noise image for every blend setting; counts differences.
template <class Draw, class Ref>
int CompareOverSettings(int formatIndex, Draw draw, Ref ref, const char *what) {
    // One call covers 320 combinations: 32 for each of the eight modes other than 3, and 64 for
    // mode 3, which runs with the vector path off and on.
    int failures = 0;
    for (int mode : kModes)
        for (int param : kParams)
            for (int bright : kBrights)
                for (int withBlend = 0; withBlend < 2; withBlend++)
                    for (int trans = 0; trans < 2; trans++)
                        for (int mmx = 0; mmx < (mode == 3 ? 2 : 1); mmx++) {
                            MEMIMG a = {}, b = {};
                            MakeNoise(&a, formatIndex, kDestW, kDestH);
                            MakeNoise(&b, formatIndex, kDestW, kDestH);
                            // Both images must start out equal, since the modes read the
                            // destination and untouched pixels are compared too.
                            std::memcpy(b.Pixels, a.Pixels, a.Store->Pitch * kDestH);
                            SetMemImgDrawBlend(mode, param);
                            SetMemImgDrawBright(bright);
                            SetMemImgMmxUsable(mmx);
                            draw(&a, trans, withBlend != 0);
                            ref(&b, trans, withBlend != 0, mmx != 0);
                            // The counter rises only on a difference, and only the first five of a
                            // call are printed; the rest still count towards the total that the
                            // caller checks against 0.
                            if (!SamePixels(a, b) && ++failures <= 5)
                                ADD_FAILURE() << what << " depth " << (formatIndex ? 32 : 16) << " mode " << mode << " param "
                                              << param << " bright " << std::hex << bright << std::dec << " blend "
                                              << withBlend << " trans " << trans << " mmx " << mmx;
                            ReleaseMemImg(&a);
                            ReleaseMemImg(&b);
                        }
    return failures;
}

// ---- Stretched -----------------------------------------------------------------------------------

TEST_F(MemImgStretchTest, StretchedDrawsMatchTheReference) {
    const RECT rects[] = {
        {2, 2, 14, 10},    // doubling
        {2, 2, 5, 4},      // halving
        {3, 3, 7, 5},      // six columns into four
        {14, 10, 2, 2},    // doubled and mirrored on both axes
        {8, 2, 2, 6},      // same size, mirrored left to right
        {-5, -3, 20, 9},   // off the left and top of the draw area
        {10, 8, 31, 27},   // off the right and bottom
        {30, 30, 40, 40},  // outside
    };
    int failures = 0;
    for (int formatIndex = 0; formatIndex < 2; formatIndex++)
        for (int kind = PLAIN; kind <= PALETTE; kind++) {
            MEMIMG src = {}, blend = {};
            MakeSource(&src, formatIndex, kind, 6, 4);
            // Format index 2 has one byte per pixel. The blend image matches the source size
            // because it is read at source positions.
            MakeNoise(&blend, 2, 6, 4);
            for (const RECT &rc : rects)
                failures += CompareOverSettings(
                    formatIndex,
                    [&](MEMIMG *dst, int trans, bool withBlend) { MemImgBlitStretched(dst, &src, &rc, trans, withBlend ? &blend : nullptr); },
                    [&](MEMIMG *dst, int trans, bool withBlend, bool mmx) { RefStretch(dst, &src, rc, trans, withBlend ? &blend : nullptr, mmx); },
                    "stretched");
            ReleaseMemImg(&src);
            ReleaseMemImg(&blend);
        }
    EXPECT_EQ(failures, 0);
}

// Wide 32-bit rectangles, whose rows go whole through the vector runs in bands of columns: copy,
// alpha at a parameter, and source alpha with and without the transparency test; enlarged,
// reduced, mirrored, clipped and wider than one band. A source inside the destination itself is
// drawn in the one-pixel order.
TEST_F(MemImgStretchTest, WideStretchedRowsMatchTheReference) {
    const int w = 1100, h = 7;
    // The area leaves two columns on the left, three on the right and the top row as untouched
    // border, and reaches down to the last row of the image.
    const RECT area = {2, 1, 1097, 7};
    const RECT rects[] = {{3, 1, 1096, 7}, {1096, 7, 3, 1}, {-60, -4, 1190, 14}, {5, 2, 40, 6}, {900, 0, 980, 7}};
    struct SETTING {
        int Kind, Mode, Param, Trans;
    } settings[] = {{PLAIN, 0, 255, 0}, {PLAIN, 1, 77, 0}, {PLAIN, 1, 128, 0}, {ALPHA, 0, 255, 1}, {ALPHA, 0, 255, 0}};
    for (const SETTING &st : settings)
        for (const RECT &rc : rects)
            for (int selfDraw = 0; selfDraw < 2; selfDraw++) {
                // The views used for self-drawing lie in an image without source alpha, so the
                // alpha settings run with the separate source alone.
                if (selfDraw && st.Kind != PLAIN) continue;
                MEMIMG src = {}, a = {}, b = {}, viewA = {}, viewB = {};
                MakeSource(&src, 1, st.Kind, 61, 5);
                MakeNoise(&a, 1, w, h);
                MakeNoise(&b, 1, w, h);
                std::memcpy(b.Pixels, a.Pixels, a.Store->Pitch * h);
                // Each image gets a view of its own pixels. When a draw reads from the image it
                // writes to, it can meet pixels it has already changed, so the result depends on
                // the drawing order. The reference must read from b, because a has been drawn on
                // by then.
                CreateMemImgView(&viewA, &a, 500, 1, 300, 5);
                CreateMemImgView(&viewB, &b, 500, 1, 300, 5);
                SetMemImgDrawArea(&area);
                SetMemImgDrawBlend(st.Mode, st.Param);
                MemImgBlitStretched(&a, selfDraw ? &viewA : &src, &rc, st.Trans, nullptr);
                RefStretch(&b, selfDraw ? &viewB : &src, rc, st.Trans, nullptr, true);
                EXPECT_TRUE(SamePixels(a, b)) << "kind " << st.Kind << " mode " << st.Mode << " param " << st.Param
                                              << " trans " << st.Trans << " rect " << rc.left << "," << rc.top << ","
                                              << rc.right << "," << rc.bottom << " self " << selfDraw;
                for (MEMIMG *img : {&src, &a, &b, &viewA, &viewB}) ReleaseMemImg(img);
            }
}

// The source-alpha run over every length up to 40 and every destination offset within a vector:
// a run of four or more follows the one-pixel formula whole (alpha 255 copying the source pixel
// where the test is on), a shorter one is left alone, and nothing around it changes.
TEST_F(MemImgStretchTest, SourceAlphaRunsEqualTheOnePixelFormulaAtEveryLengthAndAlignment) {
    for (int opaqueWhole = 0; opaqueWhole < 2; opaqueWhole++)
        for (int count = 0; count <= 40; count++)
            for (int offset = 0; offset < 8; offset++) {
                // The 16 spare pixels leave at least nine untouched ones behind the run, even at
                // offset 7, and room for the source's start at pixel 3.
                std::vector<uint32_t> src(count + 16), dst(count + 16), before;
                for (auto &v : src) {
                    // A quarter of the pixels gets alpha 0 and another quarter alpha 255, the
                    // special values that plain random bytes would rarely hit.
                    uint32_t pick = Random() % 4;
                    v = (Random() & 0xFFFFFF) | (pick == 0 ? 0 : pick == 1 ? 255u : Random() & 0xFF) << 24;
                }
                for (auto &v : dst) v = Random();
                before = dst;
                int64_t done = SourceAlphaRun32(reinterpret_cast<const uint8_t *>(src.data() + 3),
                                                reinterpret_cast<uint8_t *>(dst.data() + offset), count, opaqueWhole != 0);
                ASSERT_EQ(done, count < 4 ? 0 : count) << count;
                for (int i = 0; i < count + 16; i++) {
                    // Position within the run: negative in front of it, and at or beyond done
                    // behind it. Both sides must keep their old value.
                    int k = i - offset;
                    uint32_t expected = before[i];
                    if (k >= 0 && k < done) {
                        uint32_t s = src[3 + k], alpha = s >> 24;
                        // Alpha 255 is not the same as a copy: the lerp loses a little and keeps
                        // the destination's top byte, as in 0xFF0000FF over 0x55000000 giving
                        // 0x550000FE. That is why the whole copy needs its own case.
                        expected = opaqueWhole && alpha == 255 ? s : FactorLerpPacked32(before[i], s, alpha);
                    }
                    ASSERT_EQ(dst[i], expected) << "count " << count << " offset " << offset << " pixel " << k;
                }
            }
}

// The source column each destination column of row 0 shows, for a source whose pixels are their index.
std::vector<int> ColumnsShown(int srcWidth, RECT rc) {
    MEMIMG src = {}, dst = {};
    EXPECT_EQ(CreateMemImg(&src, srcWidth, 1, -1, 0xFFFFFFFF, 1, 0, 0, 0, nullptr), 0);
    EXPECT_EQ(CreateMemImg(&dst, kDestW, kDestH, -1, 0, 1, 0, 0, 0, nullptr), 0);
    for (int x = 0; x < srcWidth; x++) reinterpret_cast<uint32_t *>(src.Pixels)[x] = uint32_t(x);
    // The fill value marks untouched pixels. It lies far above the column numbers used here, so a
    // drawn pixel cannot be mistaken for it.
    FillMemImgRect(&dst, nullptr, 0xEEEEEEEE);
    MemImgBlitStretched(&dst, &src, &rc, 0, nullptr);
    std::vector<int> shown;
    for (int x = 0; x < kDestW; x++) {
        // With mirrored rows the top is the larger value, so the drawn row is the smaller of the
        // two.
        uint32_t v = reinterpret_cast<uint32_t *>(dst.Pixels + std::min(rc.top, rc.bottom) * dst.Store->Pitch)[x];
        if (v != 0xEEEEEEEE) shown.push_back(int(v));
    }
    ReleaseMemImg(&src);
    ReleaseMemImg(&dst);
    return shown;
}

TEST_F(MemImgStretchTest, DestinationColumnsShowTheSourceColumnsOfTheMapping) {
    EXPECT_EQ(ColumnsShown(4, {2, 2, 10, 3}), (std::vector<int>{0, 0, 1, 1, 2, 2, 3, 3}));
    // The step is 4 x 65536 / 8 = 32768, so offset j shows column 2j and the odd columns are
    // dropped.
    EXPECT_EQ(ColumnsShown(8, {2, 2, 6, 3}), (std::vector<int>{0, 2, 4, 6}));
    // The step is 2 x 65536 / 3 = 43690; offset 1 gives 65536 / 43690 = 1, and the last source
    // column is not shown.
    EXPECT_EQ(ColumnsShown(3, {2, 2, 4, 3}), (std::vector<int>{0, 1}));
    EXPECT_EQ(ColumnsShown(5, {7, 2, 2, 3}), (std::vector<int>{4, 3, 2, 1, 0}));
    EXPECT_EQ(ColumnsShown(4, {2, 3, 6, 2}), (std::vector<int>{0, 1, 2, 3}));  // mirrored rows only
    EXPECT_TRUE(ColumnsShown(4, {5, 2, 5, 3}).empty());
    EXPECT_TRUE(ColumnsShown(4, {2, 2, 6, 2}).empty());
}

TEST_F(MemImgStretchTest, AnUnscaledUnmirroredRectangleIsDrawnByTheBlit) {
    for (int kind = PLAIN; kind <= PALETTE; kind++) {
        MEMIMG src = {}, a = {}, b = {};
        MakeSource(&src, 1, kind, 6, 4);
        MakeNoise(&a, 1, kDestW, kDestH);
        MakeNoise(&b, 1, kDestW, kDestH);
        std::memcpy(b.Pixels, a.Pixels, a.Store->Pitch * kDestH);
        SetMemImgDrawBlend(1, 128);
        // The rectangle is exactly the source's 6 x 4 and starts left of the image, so the
        // comparison with the plain blit includes clipping.
        RECT rc = {-2, 3, 4, 7};
        MemImgBlitStretched(&a, &src, &rc, 1, nullptr);
        MemImgBlit(&b, &src, -2, 3, 1, nullptr);
        EXPECT_TRUE(SamePixels(a, b)) << "kind " << kind;
        ReleaseMemImg(&src);
        ReleaseMemImg(&a);
        ReleaseMemImg(&b);
    }
}

// One source pixel stretched over a 2 x 1 rectangle: the first destination pixel's new value.
uint32_t StretchOne(int formatIndex, int kind, uint32_t source, uint32_t dest, int trans) {
    // The rectangle is twice as wide as the source so that the draw counts as scaled; at equal
    // size the plain blit's rules would apply instead.
    MEMIMG src = {}, dst = {};
    EXPECT_EQ(CreateMemImg(&src, 1, 1, -1, 0xFFFFFFFF, formatIndex, kind == PALETTE, kind == ALPHA, 0, nullptr), 0);
    EXPECT_EQ(CreateMemImg(&dst, 2, 1, -1, 0, formatIndex, 0, 0, 0, nullptr), 0);
    int bytes = BytesOf(&src), dbytes = formatIndex ? 4 : 2;
    // For a palette source the given value becomes entry 0, and the pixel itself becomes index 0.
    if (kind == PALETTE) {
        if (formatIndex) static_cast<uint32_t *>(src.Store->Palette)[0] = source;
        else static_cast<uint16_t *>(src.Store->Palette)[0] = uint16_t(source);
        source = 0;
    }
    std::memcpy(src.Pixels, &source, bytes);
    std::memcpy(dst.Pixels, &dest, dbytes);
    // The fixture's area starts at (1, 1) and would clip away the single row, so the area is set
    // to the whole small image.
    RECT area = {0, 0, 2, 1}, rc = {0, 0, 2, 1};
    SetMemImgDrawArea(&area);
    MemImgBlitStretched(&dst, &src, &rc, trans, nullptr);
    // Starts at 0 so that the upper half stays clear when only two bytes are copied from a 16-bit
    // image.
    uint32_t out = 0;
    std::memcpy(&out, dst.Pixels, dbytes);
    ReleaseMemImg(&src);
    ReleaseMemImg(&dst);
    return out;
}

// The lerp results fit a factor over 256, rounded down: 255 x 255 / 256 = 254 or 0xFE, green 63 x
// 100 / 256 = 24, blue 31 x 128 / 256 = 15, and 16-bit alpha 31 x 255 / 256 = 30 or 0x1E. A full
// factor therefore falls one short of the source.
TEST_F(MemImgStretchTest, WorkedExamples) {
    struct CASE {
        int FormatIndex, Kind, Mode, Param, Mmx, Trans;
        uint32_t Source, Dest, Expected;
    } cases[] = {
        {1, PLAIN, 3, 255, 1, 0, 0x01000010, 0x80000020, 0x7F000010},  // every byte saturates
        {1, PLAIN, 3, 255, 0, 0, 0x01000010, 0x80000020, 0x00010110},  // packed subtract
        {1, PALETTE, 3, 0, 1, 0, 0x00000000, 0x77123456, 0x00133556},  // a palette source subtracts 0
        {1, PLAIN, 3, 0, 1, 0, 0x00000000, 0x77123456, 0x77123456},    // a colour source draws nothing
        {1, ALPHA, 0, 255, 1, 0, 0xFF0000FF, 0x55000000, 0x550000FE},  // lerp by A, top byte kept
        {1, ALPHA, 0, 255, 1, 0, 0x000000FF, 0x55000000, 0x55000000},
        {1, ALPHA, 4, 255, 1, 1, 0x00FFFFFF, 0x00808080, 0x00808080},  // alpha 0 skipped in every mode
        {1, PLAIN, 1, 128, 1, 0, 0x00010101, 0x99010101, 0x99010101},  // general lerp, no halving
        {1, PLAIN, 2, 255, 1, 0, 0x00010101, 0xFF000000, 0x00010101},  // general add: top byte = red carry
        {1, PLAIN, 10, 255, 1, 0, 0x00000000, 0x00000000, 0x00FEFEFE},
        {1, PLAIN, 11, 255, 1, 0, 0x00FFFFFF, 0x00C8C8C8, 0x00C7C7C7},
        {0, PLAIN, 1, 128, 1, 0, 0x0821, 0x0821, 0x0821},
        {0, PLAIN, 1, 128, 1, 0, 0x001F, 0x0000, 0x000F},
        {0, PLAIN, 1, 100, 1, 0, 0x07E0, 0x0000, 24 << 5},
        {0, PLAIN, 2, 255, 1, 0, 0xFFFF, 0x0000, 0xFFFF},
        {0, PLAIN, 3, 255, 1, 0, 0x0000, 0xFFFF, 0xFFDF},
        {0, PALETTE, 3, 0, 1, 0, 0x0000, 0x0000, 0x0800},
        {0, ALPHA, 0, 255, 1, 0, 0x00FF001F, 0x0000, 0x001E},
    };
    for (const CASE &c : cases) {
        SetMemImgDrawBlend(c.Mode, c.Param);
        SetMemImgMmxUsable(c.Mmx);
        EXPECT_EQ(StretchOne(c.FormatIndex, c.Kind, c.Source, c.Dest, c.Trans), c.Expected)
            << "depth " << (c.FormatIndex ? 32 : 16) << " kind " << c.Kind << " mode " << c.Mode << " param " << c.Param;
    }
}

// The blit is compared with an untouched copy instead of RefStretch, because the reference works
// in 64 bits and would draw some of these rectangles. A side of 40000 shifted left by 16 already
// exceeds a signed 32-bit value.
TEST_F(MemImgStretchTest, RectanglesOutsideTheFixedPointRangeDrawNothing) {
    MEMIMG src = {}, a = {}, b = {};
    MakeSource(&src, 1, PLAIN, 6, 4);
    MakeNoise(&a, 1, kDestW, kDestH);
    MakeNoise(&b, 1, kDestW, kDestH);
    std::memcpy(b.Pixels, a.Pixels, a.Store->Pitch * kDestH);
    const RECT rects[] = {{0, 0, 65536, 8}, {0, 0, 8, 131072}, {-65536, 0, 0, 8}, {0, 0, 40000, 8},
                          {INT32_MIN, 0, INT32_MAX, 8}, {INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN}};
    for (const RECT &rc : rects) MemImgBlitStretched(&a, &src, &rc, 0, nullptr);
    EXPECT_TRUE(SamePixels(a, b));
    // A source wider than 65536 times its destination makes the step 0.
    MEMIMG wide = {};
    ASSERT_EQ(CreateMemImg(&wide, 70000, 1, -1, 0, 1, 0, 0, 0, nullptr), 0);
    // One column from 70000 gives 65536 / 70000 = 0 as the step.
    RECT one = {2, 2, 3, 3};
    MemImgBlitStretched(&a, &wide, &one, 0, nullptr);
    EXPECT_TRUE(SamePixels(a, b));
    ReleaseMemImg(&wide);
    ReleaseMemImg(&src);
    ReleaseMemImg(&a);
    ReleaseMemImg(&b);
}

TEST_F(MemImgStretchTest, MismatchedImagesAndBadArgumentsDrawNothing) {
    MEMIMG src16 = {}, src32 = {}, dst32 = {}, small = {};
    MakeSource(&src16, 0, PLAIN, 6, 4);
    MakeSource(&src32, 1, PLAIN, 6, 4);
    MakeNoise(&dst32, 1, kDestW, kDestH);
    MakeNoise(&small, 2, 3, 3);
    // One snapshot serves all the calls below, so a failure shows that some call drew but not
    // which one.
    std::vector<uint8_t> before(dst32.Pixels, dst32.Pixels + dst32.Store->Pitch * kDestH);
    RECT rc = {2, 2, 14, 10};
    MemImgBlitStretched(&dst32, &src16, &rc, 0, nullptr);    // depths differ
    MemImgBlitStretched(&dst32, &src32, &rc, 0, &small);     // blend image smaller than the source
    MemImgBlitStretched(&dst32, &src32, nullptr, 0, nullptr);
    MemImgBlitStretched(nullptr, &src32, &rc, 0, nullptr);
    MemImgBlitRotated(&dst32, &src16, 10, 8, 0.5f, 1.0f, 0, 0, nullptr);
    MemImgBlitRotated(&dst32, &src32, 10, 8, NAN, 1.0f, 0, 0, nullptr);
    MemImgBlitRotated(&dst32, &src32, 10, 8, 0.5f, INFINITY, 0, 0, nullptr);
    MemImgBlitRotated(&dst32, &src32, 10, 8, 0.5f, 0.0f, 0, 0, nullptr);  // scale 0
    EXPECT_EQ(std::memcmp(before.data(), dst32.Pixels, before.size()), 0);
    for (MEMIMG *img : {&src16, &src32, &dst32, &small}) ReleaseMemImg(img);
}

// ---- Rotated -------------------------------------------------------------------------------------

TEST_F(MemImgStretchTest, RotatedDrawsMatchTheReference) {
    // The places include centres near the corners, so that the box is clipped, and a negative
    // scale, which turns the box's corners inside out.
    struct PLACE {
        int X, Y;
        float Angle, Scale;
    } places[] = {
        {12, 8, 0.0f, 1.0f}, {12, 8, 0.5f, 1.0f}, {11, 7, 2.5f, 0.75f}, {2, 3, -1.0f, 2.3f}, {22, 14, 4.0f, 1.5f},
        {12, 8, -0.3f, -1.0f},
    };
    int failures = 0;
    for (int formatIndex = 0; formatIndex < 2; formatIndex++)
        for (int kind = PLAIN; kind <= PALETTE; kind++) {
            MEMIMG src = {}, blend = {};
            MakeSource(&src, formatIndex, kind, 7, 4);
            MakeNoise(&blend, 2, 7, 4);
            for (const PLACE &p : places)
                failures += CompareOverSettings(
                    formatIndex,
                    [&](MEMIMG *dst, int trans, bool withBlend) {
                        // The argument after trans asks for the mirrored picture. It stays 0
                        // because RefRotate has no such option; mirroring has its own test.
                        MemImgBlitRotated(dst, &src, p.X, p.Y, p.Angle, p.Scale, trans, 0, withBlend ? &blend : nullptr);
                    },
                    [&](MEMIMG *dst, int trans, bool withBlend, bool) {
                        RefRotate(dst, &src, p.X, p.Y, p.Angle, p.Scale, trans, withBlend ? &blend : nullptr);
                    },
                    "rotated");
            ReleaseMemImg(&src);
            ReleaseMemImg(&blend);
        }
    EXPECT_EQ(failures, 0);
}

// An image whose pixels are their own coordinates (x in the low byte, y in the next).
void MakeCoordinateImage(MEMIMG *img, int width, int height) {
    // A failed ASSERT in a helper leaves only the helper, so the calling test would carry on. Rows
    // above 255 spill into the third byte, which leaves the low byte of the row readable on its
    // own.
    ASSERT_EQ(CreateMemImg(img, width, height, -1, 0xFFFFFFFF, 1, 0, 0, 0, nullptr), 0);
    for (int y = 0; y < height; y++)
        for (int x = 0; x < width; x++)
            reinterpret_cast<uint32_t *>(img->Pixels + y * img->Store->Pitch)[x] = uint32_t(x | y << 8 | 0x55 << 24);
}

// Reads four bytes per pixel and checks no bounds, so it suits 32-bit images and positions inside
// them.
uint32_t PixelAt(const MEMIMG &img, int x, int y) { return reinterpret_cast<const uint32_t *>(img.Pixels + y * img.Store->Pitch)[x]; }

TEST_F(MemImgStretchTest, UnturnedAndQuarterTurnedPicturesLandOnTheirTexels) {
    MEMIMG src = {}, dst = {};
    MakeCoordinateImage(&src, 5, 4);
    ASSERT_EQ(CreateMemImg(&dst, kDestW, kDestH, -1, 0, 1, 0, 0, 0, nullptr), 0);
    FillMemImgRect(&dst, nullptr, 0xEEEEEEEE);
    MemImgBlitRotated(&dst, &src, 10, 8, 0.0f, 1.0f, 0, 0, nullptr);
    // Column 2 of the odd width and row 2 land on the centre; the top-left texel at (8, 6).
    for (int y = 0; y < 4; y++)
        for (int x = 0; x < 5; x++) EXPECT_EQ(PixelAt(dst, 8 + x, 6 + y), uint32_t(x | y << 8 | 0x55 << 24));
    // The columns directly beside the picture lie inside the widened box but map outside the
    // source, so they must stay unchanged.
    EXPECT_EQ(PixelAt(dst, 7, 6), 0xEEEEEEEEu);
    EXPECT_EQ(PixelAt(dst, 13, 6), 0xEEEEEEEEu);
    // A quarter turn clockwise: destination (cx + rx, cy + ry) shows texel (2 + ry, 2 - rx).
    FillMemImgRect(&dst, nullptr, 0xEEEEEEEE);
    // The 5 x 4 picture now covers four columns and five rows. Texel (0, 0) belongs to rx = 2, ry
    // = -2, so the top-left corner has moved to the top right, at (12, 6).
    MemImgBlitRotated(&dst, &src, 10, 8, 1.5707964f, 1.0f, 0, 0, nullptr);
    for (int ry = -2; ry <= 2; ry++)
        for (int rx = -1; rx <= 2; rx++) EXPECT_EQ(PixelAt(dst, 10 + rx, 8 + ry), uint32_t((2 + ry) | (2 - rx) << 8 | 0x55 << 24));
    ReleaseMemImg(&src);
    ReleaseMemImg(&dst);
}

TEST_F(MemImgStretchTest, ATurnedDrawShowsThePictureMirrored) {
    MEMIMG src = {}, dst = {};
    ASSERT_EQ(CreateMemImg(&src, 8, 8, -1, 0xFFFFFFFF, 1, 0, 0, 0, nullptr), 0);
    RECT leftHalf = {0, 0, 4, 8}, rightHalf = {4, 0, 8, 8};
    FillMemImgRect(&src, &leftHalf, 0x00FF0000);
    FillMemImgRect(&src, &rightHalf, 0x000000FF);
    ASSERT_EQ(CreateMemImg(&dst, kDestW, kDestH, -1, 0, 1, 0, 0, 0, nullptr), 0);
    FillMemImgRect(&dst, nullptr, 0);
    MemImgBlitRotated(&dst, &src, 12, 8, 0.0f, 1.0f, 0, 1, nullptr);
    // Unmirrored, columns 8 to 11 would show the left half, 0xFF0000. Finding the right half's
    // colour at column 9 and the left half's at 14 proves the flip. The mask leaves the top byte
    // out of the check.
    EXPECT_EQ(PixelAt(dst, 9, 8) & 0xFFFFFF, 0x0000FFu);
    EXPECT_EQ(PixelAt(dst, 14, 8) & 0xFFFFFF, 0xFF0000u);
    // Outside the draw area by more than the margins: nothing is drawn.
    FillMemImgRect(&dst, nullptr, 0);
    MemImgBlitRotated(&dst, &src, 60, 8, 0.0f, 1.0f, 0, 1, nullptr);
    MemImgBlitRotated(&dst, &src, 12, -40, 0.3f, 1.0f, 0, 1, nullptr);
    for (int y = 0; y < kDestH; y++)
        for (int x = 0; x < kDestW; x++) ASSERT_EQ(PixelAt(dst, x, y), 0u);
    ReleaseMemImg(&src);
    ReleaseMemImg(&dst);
}

TEST_F(MemImgStretchTest, ASourceTallerThan4096RowsIsDrawnWithoutOverflow) {
    MEMIMG src = {}, a = {}, b = {};
    // In 18-bit fixed point the height is 5000 x 262144 = 1310720000, which still fits in a signed
    // 32-bit value.
    MakeCoordinateImage(&src, 3, 5000);
    MakeNoise(&a, 1, kDestW, kDestH);
    MakeNoise(&b, 1, kDestW, kDestH);
    std::memcpy(b.Pixels, a.Pixels, a.Store->Pitch * kDestH);
    MemImgBlitRotated(&a, &src, 12, 8, 0.2f, 1.0f, 0, 0, nullptr);
    RefRotate(&b, &src, 12, 8, 0.2f, 1.0f, 0, nullptr);
    EXPECT_TRUE(SamePixels(a, b));
    // The middle rows of the source (row 2500 and about) are the ones shown.
    EXPECT_EQ((PixelAt(a, 12, 8) >> 8) & 0xFF, (2500u >> 0) & 0xFF);
    ReleaseMemImg(&src);
    ReleaseMemImg(&a);
    ReleaseMemImg(&b);
}

}  // namespace
