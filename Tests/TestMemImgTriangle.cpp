// Triangles of the software rasterizer: the worked coverage examples, a slow reference (edge
// positions and u, v computed directly per row and pixel, per-channel closed forms of every blend
// mode) compared pixel for pixel over a table of triangles, images and draw settings, the worked
// kernel examples, shared quad edges and refused input.
#include "RvMemImgTriangle.h"

#include "RvMemImgBlendSimd.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <random>
#include <vector>

using namespace Ruvio;

namespace {

// ---- Images -----------------------------------------------------------------------------------

struct IMAGE {
    MEMIMG Img = {};
    // Format index 1 gives 32-bit pixels, 0 gives 5-6-5 and 2 the one-byte kind used for blend
    // weights. palette and alpha are flags, and key is the transparent colour. A failed creation
    // is recorded as a test failure but does not stop the constructor.
    IMAGE(int w, int h, int formatIndex, int palette = 0, int alpha = 0, uint32_t key = 0) {
        EXPECT_EQ(CreateMemImg(&Img, w, h, -1, key, formatIndex, palette, alpha, 0, nullptr), 0);
    }
    ~IMAGE() { ReleaseMemImg(&Img); }
    // The destructor releases the image, so a copy would release it a second time.
    IMAGE(const IMAGE &) = delete;
    IMAGE &operator=(const IMAGE &) = delete;
    int Bytes() const { return GetMemImgBytesPerPixel(Img.Store); }
    uint8_t *At(int x, int y) { return Img.Pixels + y * Img.Store->Pitch + x * Bytes(); }
    // Copies just the bytes a pixel has and leaves the upper bits zero, so one accessor serves
    // one- to four-byte pixels. Relies on little-endian byte order: the low byte of the value is
    // the first byte of the pixel.
    uint32_t Get(int x, int y) {
        uint32_t v = 0;
        std::memcpy(&v, At(x, y), Bytes());
        return v;
    }
    // Stores the low bytes of v and drops the rest, so a full random value may be handed to a
    // 16-bit image.
    void Set(int x, int y, uint32_t v) { std::memcpy(At(x, y), &v, Bytes()); }
    // The two palette accessors do no check: the caller picks the one that matches the pixel
    // depth, 32-bit entries for format 1 and 16-bit entries for format 0.
    uint32_t &Palette32(int i) { return static_cast<uint32_t *>(Img.Store->Palette)[i]; }
    uint16_t &Palette16(int i) { return static_cast<uint16_t *>(Img.Store->Palette)[i]; }
};

// The same random background in both images: one random value a pixel.
void FillRandomPair(IMAGE &a, IMAGE &b, int w, int h, std::mt19937 &rng) {
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) a.Set(x, y, rng());
    // Rows are copied one by one because the distance between rows is the pitch, which need not be
    // the pixel width of the row. Copying, rather than drawing new random values, is what makes
    // the two backgrounds equal.
    for (int y = 0; y < h; y++) std::memcpy(b.At(0, y), a.At(0, y), size_t(w) * a.Bytes());
}

// Whether two images of one size and format hold the same pixels, compared a row at a time.
bool SamePixels(IMAGE &a, IMAGE &b, int w, int h) {
    for (int y = 0; y < h; y++)
        if (std::memcmp(a.At(0, y), b.At(0, y), size_t(w) * a.Bytes()) != 0) return false;
    return true;
}

// Settings of one draw. The defaults are mode 0 at full parameter with white bright, so a test
// names only what it changes. Area excludes its right column and bottom row.
struct SETTINGS {
    int Mode = 0, Param = 255, Bright = 0xFFFFFF;
    RECT Area = {0, 0, 64, 64};
};

// The draw state is global and lasts until the next call, so a changed SETTINGS has no effect on a
// draw before it is applied again.
void Apply(const SETTINGS &s) {
    SetMemImgDrawBlend(s.Mode, s.Param);
    SetMemImgDrawBright(s.Bright);
    SetMemImgDrawArea(&s.Area);
}

// The suite builds the library's tables once. The blend weights are part of the global draw state
// and some tests overwrite them, so each test starts with all 256 set to zero.
class MemImgTriangle : public ::testing::Test {
protected:
    static void SetUpTestSuite() { InitMemImgTables(); }
    void SetUp() override { std::memset(MemImgDrawState.BlendWeights, 0, 256); }
};

MEMIMG_TRI_VERTEX V(int x, int y, int u = 0, int v = 0) { return {x, y, u, v}; }

// The pixels a filled triangle covers, each with the number of times it was drawn (a fill that
// adds 1 to blue).
std::vector<int> Coverage(const MEMIMG_TRI_VERTEX tri[3], int w = 64, int h = 64) {
    // Mode 2 adds the source to the destination. With colour 1 each draw of a pixel raises its
    // blue byte by one, which turns the image into a draw counter. This relies on a new image
    // being zero.
    IMAGE dst(w, h, 1);
    SETTINGS s;
    s.Mode = 2;
    s.Area = {0, 0, w, h};
    Apply(s);
    MemImgDrawTriangle(&dst.Img, nullptr, tri, 0, nullptr, 1);
    std::vector<int> out(w * h);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) out[y * w + x] = dst.Get(x, y) & 0xFF;
    return out;
}

// ---- Reference scan conversion -----------------------------------------------------------------

struct REF_TRI {
    // A triangle set up for the reference. Positions and texture coordinates are fixed point with
    // 18 fraction bits; XOrder and YOrder hold vertex indices sorted by x and by y. Ux, Uy, Vx and
    // Vy are the change of u and v per pixel to the right and per row down, in the same fixed
    // point. Valid is false for a triangle without area, and then the gradients are not set.
    int64_t X[3], Y[3], U[3], V[3];
    int XOrder[3], YOrder[3];
    int32_t Ux, Uy, Vx, Vy;
    bool Valid;
};

// Writes the vertex indices in rising key order. Equal keys need not keep their input order: keys
// 2, 2, 1 give 2, 1, 0. Users of the order must therefore cope with either order of a tie, as the
// flat-top and flat-bottom cases of RefSpan do by comparing x.
void Order(const int64_t *key, int out[3]) {
    int o[3] = {0, 1, 2};
    for (int i = 0; i < 2; i++)
        for (int j = i + 1; j < 3; j++)
            if (key[o[i]] > key[o[j]]) std::swap(o[i], o[j]);
    std::copy(o, o + 3, out);
}

// Truncates toward zero and gives INT32_MIN for a value that does not fit, as the x86 conversion
// instruction does. The range test comes first because a plain C++ cast of such a value is
// undefined.
int32_t RefTruncate(double x) { return (x > -2147483649.0 && x < 2147483648.0) ? int32_t(x) : INT32_MIN; }

REF_TRI RefSetUp(const MEMIMG_TRI_VERTEX *t) {
    REF_TRI r = {};
    for (int i = 0; i < 3; i++) {
        // Half a pixel is added so that a position stands for the pixel centre: x = 4 becomes 4 *
        // 262144 + 131072 = 1179648. Texture coordinates get no half, so a vertex takes exactly
        // the texel it names.
        r.X[i] = int64_t(t[i].x) * 262144 + 131072;
        r.Y[i] = int64_t(t[i].y) * 262144 + 131072;
        r.U[i] = int64_t(t[i].u) * 262144;
        r.V[i] = int64_t(t[i].v) * 262144;
    }
    Order(r.X, r.XOrder);
    Order(r.Y, r.YOrder);
    const MEMIMG_TRI_VERTEX &a = t[r.XOrder[0]], &b = t[r.XOrder[1]], &c = t[r.XOrder[2]];
    // Twice the signed area, with the vertices taken from left to right. It is zero for collinear
    // or coinciding vertices. Its sign depends on the winding and cancels in the gradients, which
    // have the same sign in their numerators.
    int64_t det = int64_t(c.x - a.x) * (b.y - a.y) - int64_t(b.x - a.x) * (c.y - a.y);
    r.Valid = det != 0;
    if (!r.Valid) return r;
    // For the triangle "general" det is 510 and the numerator of Ux is 189, so Ux = 189 * 262144 /
    // 510 = 97147, about 0.37 texels a pixel. For "gradient beyond 32 bits" det is 1 and the
    // numerator of Uy is 16382; the quotient exceeds 32 bits and Uy becomes INT32_MIN.
    auto g = [det](int64_t n) { return RefTruncate(double(n) * 262144.0 / double(det)); };
    r.Ux = g(int64_t(c.u - a.u) * (b.y - a.y) - int64_t(b.u - a.u) * (c.y - a.y));
    r.Uy = g(int64_t(b.u - a.u) * (c.x - a.x) - int64_t(c.u - a.u) * (b.x - a.x));
    r.Vx = g(int64_t(c.v - a.v) * (b.y - a.y) - int64_t(b.v - a.v) * (c.y - a.y));
    r.Vy = g(int64_t(b.v - a.v) * (c.x - a.x) - int64_t(c.v - a.v) * (b.x - a.x));
    return r;
}

// Whole pixel at or left of a fixed-point position. Negative positions round down too, so -1 gives
// pixel -1 and not 0; otherwise triangles reaching left of the image would be covered differently
// from the same triangles moved right.
int64_t Floor18(int64_t p) { return p >= 0 ? p >> 18 : -((-p + 262143) >> 18); }

// Edge position on row r of a segment from (x0, y0) to (x1, y1) starting at fixed x xs:
// start + k truncated steps.
struct REF_SEGMENT {
    int64_t Xs, Ys, Rows, Step;
};
// Both ends lie on row centres, so the row count is exact. The step is truncated toward zero once
// and then repeated, so an edge may miss its end point slightly: one pixel over five rows steps by
// 52428, not 52428.8. A segment without rows gets step 0 instead of a division by zero.
REF_SEGMENT Seg(int64_t xs, int64_t ys, int64_t xe, int64_t ye) {
    int64_t rows = (ye - ys) / 262144;
    return {xs, ys, rows, rows ? (xe - xs) / rows : 0};
}

// For row yRow, the first and last pixel covered, from the closed form of the edges.
bool RefSpan(const REF_TRI &r, int64_t yRow, int64_t *first, int64_t *last) {
    int t = r.YOrder[0], m = r.YOrder[1], b = r.YOrder[2];
    int64_t top = r.Y[t] >> 18, mid = r.Y[m] >> 18, bot = r.Y[b] >> 18;
    // The top row belongs to the triangle and the bottom row does not, so two triangles that share
    // a horizontal edge do not both draw that row.
    if (yRow < top || yRow >= bot) return false;
    // Position on the current row: the start plus one step for each row below the segment's first.
    auto at = [&](const REF_SEGMENT &s) { return s.Xs + (yRow - (s.Ys >> 18)) * s.Step; };
    int64_t L, R;
    // Flat top: both edges run down to the bottom vertex, and the smaller x of the upper two
    // begins the left one. The flat-bottom case mirrors this from the single top vertex.
    if (r.Y[t] == r.Y[m]) {
        bool tl = r.X[t] <= r.X[m];
        L = at(Seg(tl ? r.X[t] : r.X[m], r.Y[t], r.X[b], r.Y[b]));
        R = at(Seg(tl ? r.X[m] : r.X[t], r.Y[t], r.X[b], r.Y[b]));
    } else if (r.Y[m] == r.Y[b]) {
        bool ml = r.X[m] <= r.X[b];
        L = at(Seg(r.X[t], r.Y[t], ml ? r.X[m] : r.X[b], r.Y[b]));
        R = at(Seg(r.X[t], r.Y[t], ml ? r.X[b] : r.X[m], r.Y[b]));
    } else {
        REF_SEGMENT longEdge = Seg(r.X[t], r.Y[t], r.X[b], r.Y[b]);
        bool upper = yRow < mid;
        int64_t dx02 = (r.X[b] - r.X[t]) >> 18, dy02 = bot - top, dx01 = (r.X[m] - r.X[t]) >> 18, dy01 = mid - top;
        // Compares the slopes of the long edge and the upper short edge, multiplied out to avoid a
        // division; both heights are positive here. If the long edge leans further right, the
        // middle vertex lies on the left side. For (0,0), (6,2), (1,5) the test is 1 * 2 > 6 * 5,
        // which is false, so the middle vertex bounds the right side.
        if (dx02 * dy01 > dx01 * dy02) {
            L = at(upper ? Seg(r.X[t], r.Y[t], r.X[m], r.Y[m]) : Seg(r.X[m], r.Y[m], r.X[b], r.Y[b]));
            R = at(longEdge);
        } else {
            L = at(longEdge);
            // The lower right edge starts one fixed unit, 1/262144 of a pixel, right of the middle
            // vertex; the lower left edge has no such offset. It can change the last pixel only
            // where the position would otherwise fall just short of a pixel border.
            R = at(upper ? Seg(r.X[t], r.Y[t], r.X[m], r.Y[m]) : Seg(r.X[m] + 1, r.Y[m], r.X[b], r.Y[b]));
        }
    }
    *first = Floor18(L);
    *last = Floor18(R);
    return true;
}

// ---- Reference kernels -----------------------------------------------------------------------

struct DRAW {
    int Mode, Param, Bright;
    bool Blend;
};

// Scaling by 255ths, truncated: a factor of 255 returns the other value unchanged, which scaling
// by 256ths would not.
int Mul(int a, int b) { return a * b / 255; }
// Rounds toward minus infinity, where C++ division rounds toward zero. The divisor must be
// positive.
int64_t FloorDiv(int64_t a, int64_t b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }
// Moves d toward t by f / 256^n, where f is the product of n byte factors. As a factor is at most
// 255/256, a rise falls short: 0 toward 255 at 255 gives 254. Without factors (f 1, n 0) the
// result is t. The change is rounded down: 200 toward 0 with two factors of 255 is a change of
// -198.4, taken as -199, giving 1.
int Lerp(int d, int t, int64_t f, int n) { return int(d + FloorDiv((t - d) * f, int64_t(1) << (8 * n))); }
int Byte(uint32_t v, int i) { return (v >> (8 * i)) & 0xFF; }
// Only the three colour bytes count. White has to be told apart because it skips the bright step
// and opens the plain copy path.
bool White(const DRAW &dr) { return (dr.Bright & 0xFFFFFF) == 0xFFFFFF; }
int BrightOf(const DRAW &dr, int c, int x) { return Mul(Byte(uint32_t(dr.Bright), c), x); }

// Adds as the packed arithmetic does, so the channels are not independent. Blue is a full
// saturating sum. Green and red are summed without their low bits; the low bit is then set if
// either input has it or the channel below overflowed. Blue 0x80 + 0x80 saturates to 255 and its
// carry makes green 1, giving 0x0001FF. An overflow of red sets byte 3 to 1, and the destination's
// own byte 3 is lost.
uint32_t RefAdd32(uint32_t e, uint32_t d) {
    int blue = Byte(e, 0) + Byte(d, 0);
    bool carry = blue > 255;
    uint32_t out = uint32_t(std::min(blue, 255));
    for (int c = 1; c < 3; c++) {
        int half = (Byte(e, c) & 0xFE) + (Byte(d, c) & 0xFE);
        int low = (Byte(e, c) & 1) | (Byte(d, c) & 1) | (carry ? 1 : 0);
        carry = half > 255;
        out |= uint32_t(carry ? 255 : half | low) << (8 * c);
    }
    return out | (carry ? 1u << 24 : 0);
}

// The nb flags mean that a channel did not borrow. A channel that borrows becomes 0. Green and red
// are subtracted without their low bits, and the result gets one added when the channel below did
// not borrow. White minus white is thus 0x010100, not 0. Byte 3 of the result is 0.
uint32_t RefSubtract32(uint32_t d, uint32_t s) {
    bool nbB = Byte(s, 0) <= Byte(d, 0);
    bool nbG = (Byte(s, 1) >> 1) <= (Byte(d, 1) >> 1);
    bool nbR = (Byte(s, 2) >> 1) <= (Byte(d, 2) >> 1);
    int blue = nbB ? Byte(d, 0) - Byte(s, 0) : 0;
    int green = nbG ? 2 * ((Byte(d, 1) >> 1) - (Byte(s, 1) >> 1)) + nbB : 0;
    int red = nbR ? 2 * ((Byte(d, 2) >> 1) - (Byte(s, 2) >> 1)) + nbG : 0;
    return uint32_t(blue | green << 8 | red << 16);
}

// Position, largest value and width of the 5-6-5 fields, indexed blue, green, red, the same
// channel order as Byte uses.
const int kShift[3] = {0, 5, 11};
const int kMax[3] = {31, 63, 31};
const int kWidth[3] = {5, 6, 5};
int Field(uint32_t p, int c) { return (p >> kShift[c]) & kMax[c]; }
// Does not mask: a value above its field's maximum would run into the next field.
uint32_t Pack(const int v[3]) { return uint32_t(v[2] << 11 | v[1] << 5 | v[0]); }

// The 5-6-5 form of the addition. Green that overflows becomes 62 or 63, depending on the low bits
// and on blue's carry, while red goes to 31. Green 32 + 32 overflows to 62 and its carry gives red
// 1, which packs to 0x0FC0.
uint32_t RefAdd565(uint32_t e, uint32_t d) {
    int v[3];
    int blue = Field(e, 0) + Field(d, 0);
    bool cb = blue > 31;
    v[0] = std::min(blue, 31);
    int gs = (Field(e, 1) & 0x3E) + (Field(d, 1) & 0x3E);
    int glow = (Field(e, 1) & 1) | (Field(d, 1) & 1) | (cb ? 1 : 0);
    bool cg = gs > 63;
    v[1] = cg ? 62 | glow : gs | glow;
    int rs = (Field(e, 2) & 0x1E) + (Field(d, 2) & 0x1E);
    v[2] = rs > 31 ? 31 : rs | (Field(e, 2) & 1) | (Field(d, 2) & 1) | (cg ? 1 : 0);
    return Pack(v);
}

// Unlike the 32-bit form, blue's borrow has no influence on green; only green's result reaches
// red. White minus white therefore leaves red 1 and nothing else.
uint32_t RefSubtract565(uint32_t d, uint32_t s) {
    int v[3];
    v[0] = Field(s, 0) <= Field(d, 0) ? Field(d, 0) - Field(s, 0) : 0;
    bool nbG = (Field(s, 1) >> 1) <= (Field(d, 1) >> 1);
    v[1] = nbG ? 2 * ((Field(d, 1) >> 1) - (Field(s, 1) >> 1)) : 0;
    bool nbR = (Field(s, 2) >> 1) <= (Field(d, 2) >> 1);
    v[2] = nbR ? 2 * ((Field(d, 2) >> 1) - (Field(s, 2) >> 1)) + (nbG ? 1 : 0) : 0;
    return Pack(v);
}

// One 32-bit pixel; alphaForm puts a among the factors.
uint32_t RefPixel32(const DRAW &dr, uint32_t s, uint32_t d, int w, bool alphaForm, int a) {
    // Modes 0 and 4 ignore the parameter, so it must not be counted among the factors. f collects
    // the product of the factors and n their number, which sets the later shift by 8 bits each.
    bool usesParam = dr.Mode == 1 || dr.Mode == 2 || dr.Mode == 3 || dr.Mode == 10 || dr.Mode == 11;
    int64_t f = 1;
    int n = 0;
    if (usesParam) f *= dr.Param, n++;
    if (dr.Blend) f *= w, n++;
    if (alphaForm) f *= a, n++;
    // Only this path writes the source's byte 3. The remaining paths through modes 0, 1, 4, 10 and
    // 11 keep the destination's byte 3.
    if (dr.Mode == 0 && n == 0 && White(dr)) return s;
    uint32_t e = 0, out = d & 0xFF000000u;
    for (int c = 0; c < 3; c++) {
        int sc = Byte(s, c), dc = Byte(d, c);
        int t = White(dr) ? sc : BrightOf(dr, c, sc);
        int v = 0;
        switch (dr.Mode) {
            case 0: case 1: v = Lerp(dc, t, f, n); break;
            // With the parameter as the only factor the source is scaled by 255ths, so white at
            // 255 stays 255. Any further factor switches to shifts, and white at parameter 255 and
            // weight 255 gives 255 * 255 * 255 >> 16 = 253.
            case 2: case 3: e |= uint32_t(n == 1 ? Mul(dr.Param, t) : int((t * f) >> (8 * n))) << (8 * c); break;
            case 4: v = int((int64_t(t) * dc * f) >> (8 * n + 8)); break;
            // The source is inverted first and scaled by bright afterwards; the other order would
            // give different colours for any bright but white.
            case 10: v = Lerp(dc, White(dr) ? 255 - sc : BrightOf(dr, c, 255 - sc), f, n); break;
            case 11: v = Lerp(dc, t * dc >> 8, f, n); break;
        }
        out |= uint32_t(v) << (8 * c);
    }
    if (dr.Mode == 2) return RefAdd32(e, d);
    if (dr.Mode == 3) return RefSubtract32(d, e);
    return out;
}

// One 5-6-5 pixel; fineGreen is the weighted multiply's finer green step (direct source, no
// blend image, white bright, alpha form).
uint32_t RefPixel16(const DRAW &dr, uint32_t s, uint32_t d, int w, bool alphaForm, int a, bool direct) {
    bool white = White(dr);
    int v[3];
    if (dr.Mode == 0 && !dr.Blend && !alphaForm && white) return s;
    if (dr.Mode == 2 || dr.Mode == 3) {
        int e[3];
        for (int c = 0; c < 3; c++) {
            int f = Field(s, c), x;
            // With alpha and no blend image, alpha is applied before bright; in the other cases
            // bright comes first. The truncations make the order visible: field 31, alpha 200,
            // bright 128 gives 24, then 12, whereas bright first gives 15, then 11.
            if (!dr.Blend && alphaForm) x = white ? f * a >> 8 : BrightOf(dr, c, f * a >> 8);
            else {
                int t = white ? f : BrightOf(dr, c, f);
                x = dr.Blend ? (alphaForm ? t * w * a >> 16 : t * w >> 8) : t;
            }
            e[c] = Mul(dr.Param, x);
        }
        return dr.Mode == 2 ? RefAdd565(Pack(e), d) : RefSubtract565(d, Pack(e));
    }
    bool usesParam = dr.Mode == 1 || dr.Mode == 10 || dr.Mode == 11;
    // With the parameter as the only factor the mix divides by 255 and truncates toward zero, so
    // 255 reaches the target exactly. At 128 a field going from 31 to 0 changes by -3968 / 255 =
    // -15 and stops at 16. With a blend weight or alpha the Lerp rule applies instead.
    bool table = usesParam && !dr.Blend && !alphaForm;
    int64_t F = 1;
    int n = 0;
    if (usesParam) F *= dr.Param, n++;
    if (dr.Blend) F *= w, n++;
    if (alphaForm) F *= a, n++;
    for (int c = 0; c < 3; c++) {
        int sc = Field(s, c), dc = Field(d, c);
        int x = dr.Mode == 10 ? kMax[c] - sc : sc;
        int t = white ? x : BrightOf(dr, c, x);
        if (dr.Mode == 4) {
            // The shift by the field width undoes the product of two fields: white on white is 31
            // * 31 >> 5 = 30 for red and blue, and 63 * 63 >> 6 = 62 for green.
            v[c] = int((int64_t(t) * dc * F) >> (kWidth[c] + 8 * n));
            continue;
        }
        int target = dr.Mode == 11 ? t * dc >> kWidth[c] : t;
        // Keeps five more bits of the product than the common formula, which cuts it to a whole
        // green value first. Source green 1 on 53 at parameter 255 and alpha 128 gives (26 - 1696)
        // * 255 * 128 / 2^21, rounded down to -26, so 27; the common formula would give 26.
        if (dr.Mode == 11 && c == 1 && direct && alphaForm && !dr.Blend && white)
            v[c] = int(dc + FloorDiv((int64_t((sc * dc) >> 1) - 32 * dc) * dr.Param * a, 1 << 21));
        else if (table) v[c] = dc + dr.Param * (target - dc) / 255;
        else v[c] = Lerp(dc, target, F, n);
    }
    return Pack(v);
}

// ---- Reference triangle ------------------------------------------------------------------------

struct SOURCE_DESC {
    bool Is32;
    int Kind;  // 0 plain, 1 alpha, 2 palette
};

// Draws the expected picture one pixel at a time, taking u and v from x and y afresh instead of
// stepping them along the row. It clips to the draw area only, not to the image, so the area must
// lie inside dst. The blend image must cover the whole source.
void RefDraw(IMAGE &dst, IMAGE *src, const MEMIMG_TRI_VERTEX *t, int trans, IMAGE *blend, uint32_t color,
             const SETTINGS &st) {
    const MEMIMG_STORE *ds = dst.Img.Store;
    bool is32 = ds->FormatIndex == 1;
    if (src && src->Img.Store->FormatIndex != ds->FormatIndex) return;
    // Valid modes are 0 to 4, 10 and 11. The unsigned comparison also refuses negative modes.
    if (unsigned(st.Mode) > 11 || (st.Mode >= 5 && st.Mode <= 9)) return;
    bool palette = src && src->Img.Store->HasPalette;
    int mode = st.Mode;
    // Full alpha is turned into a copy, since the mix formula would stop one below the source.
    if (mode == 1 && st.Param == 255) mode = 0;
    if (st.Param == 0 && (mode == 1 || mode == 2)) return;
    // Subtracting zero still alters pixels, because the low-bit rules rewrite green and red. So it
    // matters that parameter 0 in mode 3 ends the draw here for fills and unpaletted sources,
    // while a palette source goes on.
    if (st.Param == 0 && mode == 3 && !palette) return;
    REF_TRI r = RefSetUp(t);
    if (!r.Valid) return;
    DRAW dr = {mode, st.Param, st.Bright, blend != nullptr};
    uint32_t fill = color;
    if (!src) {
        // The fill colour is scaled by bright once, before the loop. Bright is then set to white
        // so that the pixel formulas do not scale it again. A blend image has no effect on a fill.
        // In the 16-bit branch Field and Pack drop colour bits above the low word.
        dr.Bright = 0xFFFFFF;
        dr.Blend = false;
        if (is32) {
            fill = color & 0xFF000000u;
            for (int c = 0; c < 3; c++) fill |= uint32_t(BrightOf({0, 0, st.Bright, false}, c, Byte(color, c))) << (8 * c);
        } else {
            int f[3];
            for (int c = 0; c < 3; c++) f[c] = BrightOf({0, 0, st.Bright, false}, c, Field(color, c));
            fill = Pack(f);
        }
    }
    // The leftmost vertex is the origin of the texture coordinates. The truncated gradients are
    // multiplied by the distance from it, so another origin could give other texels.
    int xr = t[r.XOrder[0]].x, yr = t[r.XOrder[0]].y;
    uint32_t ur = uint32_t(r.U[r.XOrder[0]]), vr = uint32_t(r.V[r.XOrder[0]]);
    for (int y = st.Area.top; y < st.Area.bottom; y++) {
        int64_t first, last;
        if (!RefSpan(r, y, &first, &last)) continue;
        // Starting at the area's left border needs no correction of u and v, as both are computed
        // from x itself.
        for (int x = int(std::max<int64_t>(first, st.Area.left)); x <= last && x < st.Area.right; x++) {
            uint32_t d = dst.Get(x, y);
            if (!src) {
                dst.Set(x, y, is32 ? RefPixel32(dr, fill, d, 0, false, 0) : RefPixel16(dr, fill, d, 0, false, 0, false));
                continue;
            }
            // Unsigned arithmetic, so that sums beyond 32 bits wrap without undefined behaviour. A
            // negative coordinate becomes a very large value: u = -3 texels is 2^32 - 786432,
            // which the single comparison below then rejects together with values past the right
            // border.
            uint32_t u = uint32_t(x - xr) * uint32_t(r.Ux) + uint32_t(y - yr) * uint32_t(r.Uy) + ur;
            uint32_t v = uint32_t(x - xr) * uint32_t(r.Vx) + uint32_t(y - yr) * uint32_t(r.Vy) + vr;
            if (u >= uint32_t(src->Img.Width) << 18 || v >= uint32_t(src->Img.Height) << 18) continue;
            int tu = int(u >> 18), tv = int(v >> 18);
            const MEMIMG_STORE *ss = src->Img.Store;
            // The weight is looked up at the texel's position, not at the screen position; the
            // blend image holds indices into the weight table.
            int w = blend ? MemImgDrawState.BlendWeights[blend->Get(tu, tv) & 0xFF] : 0;
            uint32_t texel = src->Get(tu, tv), colour, a = 0;
            bool alpha = !ss->HasPalette && ss->HasAlpha;
            if (ss->HasPalette) colour = is32 ? src->Palette32(int(texel)) : src->Palette16(int(texel));
            else if (alpha) {
                colour = is32 ? texel : texel & 0xFFFF;
                a = is32 ? texel >> 24 : (texel >> 16) & 0xFF;
            } else {
                colour = texel;
            }
            bool alphaForm = alpha;
            // The key is compared with the stored texel as a whole: byte 3 of a 32-bit texel
            // counts, and a palette source is compared by index and not by the colour it looks up.
            if (trans && !alpha && texel == ss->TransColor) continue;
            if (trans && alpha) {
                // With transparency on, alpha 0 is skipped except in these modes. In mode 4 this
                // shows, because a zero factor multiplies the pixel to black.
                bool zeroDrawn = mode == 4 || mode == 11 || (is32 && mode == 10);
                if (a == 0 && !zeroDrawn) continue;
                // Full alpha leaves the list of factors, which saves the rounding loss: a white
                // texel copied over black gives 255 instead of 254.
                if (a == 255) alphaForm = false;
            }
            dst.Set(x, y, is32 ? RefPixel32(dr, colour, d, w, alphaForm, int(a))
                               : RefPixel16(dr, colour, d, w, alphaForm, int(a), !ss->HasPalette));
        }
    }
}

// ---- Worked coverage examples --------------------------------------------------------------------

std::vector<std::pair<int, int>> Spans(const std::vector<int> &cov, int w, int rows) {
    // First and last drawn pixel of each row, or (-1, -1) for a row without any.
    std::vector<std::pair<int, int>> out;
    for (int y = 0; y < rows; y++) {
        int first = -1, last = -1;
        for (int x = 0; x < w; x++)
            if (cov[y * w + x]) {
                if (first < 0) first = x;
                last = x;
            }
        out.push_back({first, last});
    }
    return out;
}

// Traced for the second triangle, (2,0), (0,4), (4,4): the edges start at 2.5 and move half a
// pixel a row, so row 1 runs from 2.0 to 3.0 and covers 2 and 3. Row 4 is the bottom row and stays
// empty.
TEST_F(MemImgTriangle, CoversTheWorkedExamplesRowByRow) {
    struct CASE {
        MEMIMG_TRI_VERTEX Tri[3];
        std::vector<std::pair<int, int>> Spans;  // rows 0.. ; (-1, -1) for an empty row
    } cases[] = {
        {{V(0, 0), V(4, 0), V(0, 4)}, {{0, 4}, {0, 3}, {0, 2}, {0, 1}, {-1, -1}}},
        {{V(2, 0), V(0, 4), V(4, 4)}, {{2, 2}, {2, 3}, {1, 3}, {1, 4}, {-1, -1}}},
        {{V(0, 0), V(6, 2), V(1, 5)}, {{0, 0}, {0, 3}, {0, 6}, {1, 4}, {1, 3}, {-1, -1}}},
    };
    for (const CASE &c : cases) {
        std::vector<int> cov = Coverage(c.Tri, 16, 16);
        EXPECT_EQ(Spans(cov, 16, int(c.Spans.size())), c.Spans);
        // The largest count of 1 shows that no pixel is drawn twice within a triangle.
        EXPECT_EQ(*std::max_element(cov.begin(), cov.end()), 1);
    }
}

TEST_F(MemImgTriangle, EveryOrderAndWindingAndWholePixelMoveKeepsTheCoverage) {
    MEMIMG_TRI_VERTEX base[3] = {V(3, 2), V(17, 9), V(6, 20)};
    std::vector<int> expected = Coverage(base, 32, 32);
    // Has to start sorted, otherwise next_permutation would end before all six orders were tried.
    int perm[3] = {0, 1, 2};
    do {
        MEMIMG_TRI_VERTEX t[3] = {base[perm[0]], base[perm[1]], base[perm[2]]};
        EXPECT_EQ(Coverage(t, 32, 32), expected);
    } while (std::next_permutation(perm, perm + 3));
    // Moved up and left by 5 pixels, partly above and left of pixel 0.
    MEMIMG_TRI_VERTEX moved[3] = {V(-2, -3), V(12, 4), V(1, 15)};
    std::vector<int> cov = Coverage(moved, 32, 32);
    // Pixel (x, y) of the moved triangle corresponds to (x + 5, y + 5) of the first, so only 27
    // rows and columns have a partner in the 32 x 32 result.
    for (int y = 0; y < 27; y++)
        for (int x = 0; x < 27; x++) EXPECT_EQ(cov[y * 32 + x], expected[(y + 5) * 32 + x + 5]) << x << "," << y;
}

// A slanted line, a single point, a horizontal line and a vertical line: in each the area is zero.
TEST_F(MemImgTriangle, DegenerateTrianglesDrawNothing) {
    MEMIMG_TRI_VERTEX cases[][3] = {
        {V(1, 1), V(5, 5), V(9, 9)}, {V(3, 3), V(3, 3), V(3, 3)}, {V(0, 4), V(8, 4), V(20, 4)}, {V(2, 0), V(2, 7), V(2, 3)}};
    for (auto &t : cases) {
        std::vector<int> cov = Coverage(t, 24, 24);
        EXPECT_EQ(std::count(cov.begin(), cov.end(), 0), 24 * 24);
    }
}

// A 32 x 16 picture whose texels name their own position, drawn as the two triangles of a quad.
struct QUAD_FIXTURE {
    // Byte 3 of each texel is 1, so that even texel (0, 0) differs from an undrawn zero pixel.
    // Blue holds the column and green the row, which makes a wrong texel readable in a failure.
    IMAGE Src{32, 16, 1};
    IMAGE Dst{80, 60, 1};
    QUAD_FIXTURE() {
        for (int y = 0; y < 16; y++)
            for (int x = 0; x < 32; x++) Src.Set(x, y, uint32_t(0x01000000 | y << 8 | x));
    }
    void Draw(int x1, int y1, int x2, int y2) {
        // The corners are ordered so that entries 0 to 2 and 1 to 3 are the two triangles, sharing
        // the diagonal from top right to bottom left. Texture coordinates end at 32 and 16, one
        // past the last texel, which makes the scale exactly width over width.
        MEMIMG_TRI_VERTEX c[4] = {V(x1, y1, 0, 0), V(x2, y1, 32, 0), V(x1, y2, 0, 16), V(x2, y2, 32, 16)};
        MemImgDrawTriangle(&Dst.Img, &Src.Img, &c[0], 0, nullptr, 0);
        MemImgDrawTriangle(&Dst.Img, &Src.Img, &c[1], 0, nullptr, 0);
    }
};

TEST_F(MemImgTriangle, QuadOfThePictureSizeDrawsEachTexelOnceAndTheDiagonalTwice) {
    QUAD_FIXTURE f;
    SETTINGS s;
    s.Area = {0, 0, 80, 60};
    Apply(s);
    f.Dst.Set(0, 0, 0);
    f.Draw(10, 10, 42, 26);
    int drawn = 0;
    for (int y = 0; y < 60; y++)
        for (int x = 0; x < 80; x++) {
            // The spans reach column 42, but there u is exactly 32, outside the picture, and the
            // pixel is skipped. The drawn columns therefore end at 41.
            bool inside = x >= 10 && x <= 41 && y >= 10 && y <= 25;
            uint32_t expect = inside ? uint32_t(0x01000000 | (y - 10) << 8 | (x - 10)) : 0;
            EXPECT_EQ(f.Dst.Get(x, y), expect) << x << "," << y;
            drawn += inside;
        }
    EXPECT_EQ(drawn, 512);

    // Added instead of copied, the pixels drawn by both triangles show: one per row 11 to 25.
    for (int y = 0; y < 16; y++)
        for (int x = 0; x < 32; x++) f.Src.Set(x, y, 1);
    FillMemImgRect(&f.Dst.Img, nullptr, 0);
    s.Mode = 2;
    Apply(s);
    f.Draw(10, 10, 42, 26);
    int twice = 0, once = 0;
    for (int y = 0; y < 60; y++)
        for (int x = 0; x < 80; x++) {
            int b = f.Dst.Get(x, y) & 0xFF;
            once += b == 1;
            twice += b == 2;
            if (b == 2) {
                // The shared diagonal falls two pixels a row. In row 11 the first triangle ends at
                // pixel 40 and the second begins there, and so on down to pixel 12 in row 25. In
                // row 10 they meet at column 42, which is not drawn.
                EXPECT_TRUE(y >= 11 && y <= 25) << x << "," << y;
            }
        }
    EXPECT_EQ(twice, 15);
    EXPECT_EQ(once + twice, 512);
}

// The truncated gradient brings in the extra column. One pixel is 32 * 262144 / 50 = 167772 units,
// so at column 60 u is 8388600, just under the border at 8388608, and the last texel is drawn once
// more. At picture size the gradient is exact and this does not happen.
TEST_F(MemImgTriangle, StretchedQuadCoversItsRectangleAndTheColumnRightOfIt) {
    QUAD_FIXTURE f;
    SETTINGS s;
    s.Area = {0, 0, 80, 60};
    Apply(s);
    f.Draw(10, 10, 60, 40);
    int inside = 0, column60 = 0, other = 0;
    for (int y = 0; y < 60; y++)
        for (int x = 0; x < 80; x++) {
            if (!f.Dst.Get(x, y)) continue;
            if (x >= 10 && x < 60 && y >= 10 && y < 40) inside++;
            else if (x == 60 && y >= 10 && y < 40) column60++;
            else other++;
        }
    EXPECT_EQ(inside, 1500);
    EXPECT_EQ(column60, 30);
    EXPECT_EQ(other, 0);
}

// The area cuts seven columns and two rows off the quad. Pixel (17, 12) must show texel (7, 2),
// not texel (0, 0).
TEST_F(MemImgTriangle, SpanStartingLeftOfTheAreaTakesTheTexelOfItsFirstPixel) {
    QUAD_FIXTURE f;
    SETTINGS s;
    s.Area = {17, 12, 30, 20};
    Apply(s);
    f.Draw(10, 10, 42, 26);
    for (int y = 0; y < 60; y++)
        for (int x = 0; x < 80; x++) {
            bool inside = x >= 17 && x < 30 && y >= 12 && y < 20;
            EXPECT_EQ(f.Dst.Get(x, y), inside ? uint32_t(0x01000000 | (y - 10) << 8 | (x - 10)) : 0u) << x << "," << y;
        }
}

// ---- Reference comparison over a table --------------------------------------------------------

struct TRI_CASE {
    const char *Name;
    MEMIMG_TRI_VERTEX Tri[3];
};

// Texture coordinates are chosen for a 9 x 7 source. Several go outside it on purpose: with u
// starting at -3 and a scale of one, the first three pixels of a row have no texel and keep the
// background.
const TRI_CASE kTriangles[] = {
    {"general", {V(4, 3, 0, 0), V(30, 9, 9, 0), V(10, 24, 0, 7)}},
    {"rotated texture", {V(20, 1, 0, 0), V(35, 16, 9, 0), V(5, 16, 0, 7)}},
    {"mirrored", {V(33, 2, 0, 0), V(3, 4, 9, 0), V(18, 26, 9, 7)}},
    {"thin", {V(1, 2, 0, 0), V(38, 4, 9, 1), V(2, 3, 1, 7)}},
    {"crosses every side", {V(-12, -9, -2, -1), V(52, 6, 11, 3), V(14, 44, 3, 10)}},
    {"off screen", {V(-30, -20, 0, 0), V(-5, -20, 9, 0), V(-30, -4, 0, 7)}},
    {"flat top, minified", {V(2, 5, 0, 0), V(11, 5, 40, 0), V(6, 26, 0, 60)}},
    {"flat bottom", {V(20, 0, 4, 0), V(0, 27, 0, 7), V(39, 27, 9, 7)}},
    {"gradient beyond 32 bits", {V(10, 10, 0, 0), V(11, 11, 8191, 0), V(12, 11, 0, 7)}},
    {"u wraps along the row", {V(2, 2, 0, 0), V(30, 3, 8191, 1), V(5, 25, 3, 7)}},
    {"picture size", {V(6, 6, 0, 0), V(15, 6, 9, 0), V(6, 13, 0, 7)}},
    {"unscaled, inside the picture", {V(8, 5, 1, 1), V(15, 5, 8, 1), V(8, 11, 1, 7)}},
    {"unscaled, left part outside", {V(2, 4, -3, 0), V(14, 4, 9, 0), V(2, 11, -3, 7)}},
    {"collinear", {V(1, 1, 0, 0), V(9, 5, 9, 0), V(17, 9, 0, 7)}},
};

// Source texels: a few transparent ones, alpha 0 and 255 among the others.
void FillSource(IMAGE &src, const SOURCE_DESC &sd, std::mt19937 &rng, uint32_t key) {
    // Random texels would seldom hit the values that choose another path, so they are mixed in:
    // about a fifth are the key, and for alpha sources about a quarter each have alpha 0 and 255.
    for (int y = 0; y < src.Img.Height; y++)
        for (int x = 0; x < src.Img.Width; x++) {
            uint32_t r = rng();
            uint32_t v;
            if (sd.Kind == 2) v = (r % 5 == 0) ? key : (r >> 8) & 0xFF;
            else if (sd.Kind == 1) {
                uint32_t a = (r % 4 == 0) ? 0 : (r % 4 == 1) ? 255 : (r >> 24);
                // For 16-bit alpha texels the bits above the alpha byte are set as well, where the
                // pixel has room for them; they must not enter alpha or colour.
                v = sd.Is32 ? ((r >> 3) & 0xFFFFFF) | a << 24 : ((r >> 5) & 0xFFFF) | a << 16 | 0xAB000000u;
            } else v = (r % 5 == 0) ? key : sd.Is32 ? r : (r >> 7) & 0xFFFF;
            src.Set(x, y, v);
        }
    if (sd.Kind == 2)
        for (int i = 0; i < 256; i++) {
            if (sd.Is32) src.Palette32(i) = rng() & 0xFFFFFF;
            else src.Palette16(i) = uint16_t(rng());
        }
}

// Compares 50,400 draws: six sources, 14 triangles, ten modes, five parameters, three brights and
// four variants. Modes 5, 12 and -1 are refused and must leave the background alone. The fixed
// seed makes a failure repeatable.
TEST_F(MemImgTriangle, MatchesTheReferenceInEveryModeAndVariant) {
    std::mt19937 rng(12345);
    for (int i = 0; i < 256; i++) MemImgDrawState.BlendWeights[i] = uint8_t(rng());
    const SOURCE_DESC sources[] = {{true, 0}, {true, 1}, {true, 2}, {false, 0}, {false, 1}, {false, 2}};
    const int modes[] = {0, 1, 2, 3, 4, 10, 11, 5, 12, -1};
    const int params[] = {0, 1, 128, 254, 255};
    const int brights[] = {0xFFFFFF, 0x7F80FE, 0x00000000};
    int compared = 0;
    for (const SOURCE_DESC &sd : sources) {
        uint32_t key = sd.Kind == 2 ? 7u : sd.Is32 ? 0x00123456u : 0x1234u;
        IMAGE src(9, 7, sd.Is32 ? 1 : 0, sd.Kind == 2, sd.Kind == 1, key);
        // Larger than the 9 x 7 source, so that each source texel has a weight.
        IMAGE blend(11, 8, 2);
        FillSource(src, sd, rng, key);
        for (int y = 0; y < 8; y++)
            for (int x = 0; x < 11; x++) blend.Set(x, y, rng() & 0xFF);
        for (const TRI_CASE &tc : kTriangles)
            for (int mode : modes)
                for (int param : params)
                    for (int bright : brights)
                        for (int variant = 0; variant < 4; variant++) {
                            // Bit 0 of the variant adds the blend image, bit 1 turns transparency
                            // on.
                            bool withBlend = variant & 1;
                            int trans = variant >> 1;
                            SETTINGS st;
                            // The area leaves a margin on all four sides of the 40 x 30 image. As
                            // whole images are compared, a write outside the area shows up as a
                            // difference.
                            st.Mode = mode, st.Param = param, st.Bright = bright, st.Area = {3, 2, 37, 27};
                            IMAGE got(40, 30, sd.Is32 ? 1 : 0), want(40, 30, sd.Is32 ? 1 : 0);
                            FillRandomPair(got, want, 40, 30, rng);
                            Apply(st);
                            MemImgDrawTriangle(&got.Img, &src.Img, tc.Tri, trans, withBlend ? &blend.Img : nullptr, 0);
                            RefDraw(want, &src, tc.Tri, trans, withBlend ? &blend : nullptr, 0, st);
                            compared++;
                            // The row comparison decides quickly; the slow loop runs only after a
                            // mismatch, and its first failing ASSERT ends the test.
                            if (SamePixels(got, want, 40, 30)) continue;
                            // The first pixel that differs, named.
                            for (int y = 0; y < 30; y++)
                                for (int x = 0; x < 40; x++)
                                    ASSERT_EQ(got.Get(x, y), want.Get(x, y))
                                        << tc.Name << " depth " << (sd.Is32 ? 32 : 16) << " kind " << sd.Kind << " mode " << mode
                                        << " param " << param << " bright " << std::hex << bright << std::dec << " blend "
                                        << withBlend << " trans " << trans << " at " << x << "," << y;
                        }
    }
    EXPECT_GT(compared, 0);
}

// Without a source there are no texture, weight or transparency variants, but bright and parameter
// still matter. Modes 7 and 13 stand for the refused ones.
TEST_F(MemImgTriangle, FilledTrianglesMatchTheReferenceInEveryMode) {
    std::mt19937 rng(777);
    const int modes[] = {0, 1, 2, 3, 4, 10, 11, 7, 13};
    const int params[] = {0, 1, 128, 255};
    const int brights[] = {0xFFFFFF, 0x80FF40};
    for (bool is32 : {true, false})
        for (const TRI_CASE &tc : kTriangles)
            for (int mode : modes)
                for (int param : params)
                    for (int bright : brights) {
                        uint32_t color = is32 ? rng() : rng() & 0xFFFF;
                        SETTINGS st;
                        st.Mode = mode, st.Param = param, st.Bright = bright, st.Area = {3, 2, 37, 27};
                        IMAGE got(40, 30, is32 ? 1 : 0), want(40, 30, is32 ? 1 : 0);
                        FillRandomPair(got, want, 40, 30, rng);
                        Apply(st);
                        MemImgDrawTriangle(&got.Img, nullptr, tc.Tri, 0, nullptr, color);
                        RefDraw(want, nullptr, tc.Tri, 0, nullptr, color, st);
                        if (SamePixels(got, want, 40, 30)) continue;
                        for (int y = 0; y < 30; y++)
                            for (int x = 0; x < 40; x++)
                                ASSERT_EQ(got.Get(x, y), want.Get(x, y)) << tc.Name << " depth " << (is32 ? 32 : 16)
                                                                        << " mode " << mode << " param " << param << " at "
                                                                        << x << "," << y;
                    }
}

// ---- Worked kernel examples -----------------------------------------------------------------------

// One pixel: a 1 x 1 source drawn onto pixel (0, 0) of a destination whose draw area is that pixel.
struct ONE_PIXEL {
    bool Is32 = true;
    int Kind = 0;  // 0 plain, 1 alpha, 2 palette
    int Mode = 0, Param = 255, Bright = 0xFFFFFF, Trans = 0, Weight = -1;  // weight -1: no blend image
    uint32_t Texel = 0, Dst = 0, Key = 0, Entry = 0;
    uint32_t Expected = 0;
};

// Source coordinates run at one texel a pixel, so pixel (0, 0) takes the only texel. All 256
// palette entries get the same colour, so the texel value affects only the transparency test. The
// weight goes through index 9 of the global table, overwriting what was there.
uint32_t DrawOnePixel(const ONE_PIXEL &c) {
    IMAGE src(1, 1, c.Is32 ? 1 : 0, c.Kind == 2, c.Kind == 1, c.Key);
    IMAGE dst(4, 4, c.Is32 ? 1 : 0);
    IMAGE blend(1, 1, 2);
    src.Set(0, 0, c.Texel);
    if (c.Kind == 2) {
        for (int i = 0; i < 256; i++) {
            if (c.Is32) src.Palette32(i) = c.Entry;
            else src.Palette16(i) = uint16_t(c.Entry);
        }
    }
    dst.Set(0, 0, c.Dst);
    blend.Set(0, 0, 9);
    MemImgDrawState.BlendWeights[9] = uint8_t(c.Weight < 0 ? 0 : c.Weight);
    SETTINGS st;
    st.Mode = c.Mode, st.Param = c.Param, st.Bright = c.Bright, st.Area = {0, 0, 1, 1};
    Apply(st);
    MEMIMG_TRI_VERTEX t[3] = {V(0, 0, 0, 0), V(4, 0, 4, 0), V(0, 4, 0, 4)};
    MemImgDrawTriangle(&dst.Img, &src.Img, t, c.Trans, c.Weight < 0 ? nullptr : &blend.Img, 0);
    return dst.Get(0, 0);
}

ONE_PIXEL P32(int mode, int param, uint32_t texel, uint32_t dst, uint32_t expected) {
    ONE_PIXEL c;
    c.Mode = mode, c.Param = param, c.Texel = texel, c.Dst = dst, c.Expected = expected;
    return c;
}

TEST_F(MemImgTriangle, WorkedKernelExamples) {
    // The expected values are written out by hand, so they check the drawing code without relying
    // on the reference formulas above.
    std::vector<ONE_PIXEL> cases;
    // Opaque: the whole texel; with bright blue 254 blue scales and byte 3 keeps its value.
    cases.push_back(P32(0, 0, 0x40302010, 0x99000000, 0x40302010));
    { ONE_PIXEL c = P32(0, 255, 0x00FFFFFF, 0x77000000, 0x77FFFFFE); c.Bright = 0xFFFFFE; cases.push_back(c); }
    // Alpha source: trans on copies at 255, off mixes to 254; blend weight 255 gives 254 / 253.
    { ONE_PIXEL c = P32(0, 0, 0xFFFFFFFF, 0x00000000, 0xFFFFFFFF); c.Kind = 1, c.Trans = 1; cases.push_back(c); }
    { ONE_PIXEL c = P32(0, 0, 0xFFFFFFFF, 0x00000000, 0x00FEFEFE); c.Kind = 1; cases.push_back(c); }
    { ONE_PIXEL c = P32(0, 0, 0xFFFFFFFF, 0x00000000, 0x00FDFDFD); c.Kind = 1, c.Weight = 255; cases.push_back(c); }
    { ONE_PIXEL c = P32(0, 0, 0x00FFFFFF, 0x00000000, 0x00FEFEFE); c.Weight = 255; cases.push_back(c); }
    { ONE_PIXEL c = P32(0, 0, 0xFF000000, 0x00C8C8C8, 0x00010101); c.Kind = 1, c.Weight = 255; cases.push_back(c); }
    // Alpha blend: p = 1 and p = 128 examples, the largest factors.
    cases.push_back(P32(1, 1, 0x00636363, 0x00646464, 0x00636363));
    // Together with the case before, this shows the rounding: at parameter 1 a change of -1/256 is
    // rounded down to -1 and 100 becomes 99, while +1/256 is rounded to 0 and 99 stays.
    cases.push_back(P32(1, 1, 0x00646464, 0x00636363, 0x00636363));
    // 255 * 128 / 256 = 127.5, cut to 127.
    cases.push_back(P32(1, 128, 0x00FFFFFF, 0x00000000, 0x007F7F7F));
    { ONE_PIXEL c = P32(1, 254, 0xFEFFFFFF, 0x00000000, 0x00FAFAFA); c.Kind = 1, c.Weight = 255; cases.push_back(c); }
    { ONE_PIXEL c = P32(1, 254, 0xFFFFFFFF, 0x00000000, 0x00FDFDFD); c.Kind = 1, c.Trans = 1; cases.push_back(c); }
    { ONE_PIXEL c = P32(1, 254, 0xFFFFFFFF, 0x00000000, 0x00FCFCFC); c.Kind = 1; cases.push_back(c); }
    // Additive: white on white sets the fourth byte to 1; green 1 + 1 stays 1; blue carries.
    cases.push_back(P32(2, 255, 0x00FFFFFF, 0x00FFFFFF, 0x01FFFFFF));
    // Blue adds up to 2, but the low bits of green are combined with OR, so two ones remain one.
    cases.push_back(P32(2, 255, 0x00000101, 0x00000101, 0x00000102));
    cases.push_back(P32(2, 255, 0x00000080, 0x00000080, 0x000001FF));
    { ONE_PIXEL c = P32(2, 255, 0x00FFFFFF, 0x00000000, 0x00FDFDFD); c.Weight = 255; cases.push_back(c); }
    // Subtractive: white minus white; one off each channel; palette at p = 0 still rewrites.
    cases.push_back(P32(3, 255, 0x00FFFFFF, 0x00FFFFFF, 0x00010100));
    // Subtracting 1 raises green and red: without low bits 0x20 loses nothing, and blue, having
    // not borrowed, adds one, giving 0x21. Only blue falls, from 0x30 to 0x2F.
    cases.push_back(P32(3, 255, 0x00010101, 0x00102030, 0x0011212F));
    // Blue 10 - 20 borrows and becomes 0, so green gets no extra one and stays 0x80. Green did not
    // borrow, so red becomes 0x81.
    cases.push_back(P32(3, 255, 0x00000014, 0x0080800A, 0x00818000));
    { ONE_PIXEL c = P32(3, 0, 3, 0x80402010, 0x00412110); c.Kind = 2, c.Entry = 0x00FFFFFF; cases.push_back(c); }
    { ONE_PIXEL c = P32(3, 255, 0xFFFFFFFF, 0x00FFFFFF, 0x00030302); c.Kind = 1; cases.push_back(c); }
    // Multiply: white on white 254, with weight 255 253; alpha 0 turns black even with trans on.
    cases.push_back(P32(4, 0, 0x00FFFFFF, 0x33FFFFFF, 0x33FEFEFE));
    { ONE_PIXEL c = P32(4, 77, 0x00FFFFFF, 0x00FFFFFF, 0x00FDFDFD); c.Weight = 255; cases.push_back(c); }
    { ONE_PIXEL c = P32(4, 77, 0x00FFFFFF, 0x00FFFFFF, 0x00000000); c.Weight = 0; cases.push_back(c); }
    { ONE_PIXEL c = P32(4, 77, 0x00FFFFFF, 0x00FFFFFF, 0x00000000); c.Kind = 1, c.Trans = 1; cases.push_back(c); }
    { ONE_PIXEL c = P32(4, 77, 0xFFFFFFFF, 0x00FFFFFF, 0x00FCFCFC); c.Kind = 1, c.Weight = 255; cases.push_back(c); }
    // Inverted source: black over black 254 at p = 255; white over white 0; p = 0 keeps.
    cases.push_back(P32(10, 255, 0x00000000, 0x00000000, 0x00FEFEFE));
    // Going down, rounding helps: -255 * 255 / 256 is rounded to -255 and the channel reaches 0,
    // although going up it stops at 254.
    cases.push_back(P32(10, 255, 0x00FFFFFF, 0x00FFFFFF, 0x00000000));
    cases.push_back(P32(10, 0, 0x00000000, 0x12345678, 0x12345678));
    { ONE_PIXEL c = P32(10, 255, 0x00000000, 0x00000000, 0x007F7F7F); c.Bright = 0x808080; cases.push_back(c); }
    // Weighted multiply: white darkens by one; black at 128 halves.
    cases.push_back(P32(11, 200, 0x00FFFFFF, 0x44FF8001, 0x44FE7F00));
    // Target 0 at 128: 255 falls by 128 to 127, 128 falls by 64, and 1 falls by a half, rounded to
    // a whole step, to 0.
    cases.push_back(P32(11, 128, 0x00000000, 0x00FF8001, 0x007F4000));
    { ONE_PIXEL c = P32(11, 255, 0xFF000000, 0x00FF8000, 0x00010000); c.Kind = 1; cases.push_back(c); }
    // Transparency: a fourth byte differing from the key is drawn; a palette index, not its colour.
    { ONE_PIXEL c = P32(0, 0, 0x01123456, 0x00000000, 0x01123456); c.Key = 0x00123456, c.Trans = 1; cases.push_back(c); }
    { ONE_PIXEL c = P32(0, 0, 0x00123456, 0x00ABCDEF, 0x00ABCDEF); c.Key = 0x00123456, c.Trans = 1; cases.push_back(c); }
    { ONE_PIXEL c = P32(0, 0, 5, 0x00ABCDEF, 0x00ABCDEF); c.Kind = 2, c.Key = 5, c.Trans = 1, c.Entry = 0x111111; cases.push_back(c); }
    { ONE_PIXEL c = P32(0, 0, 6, 0x00ABCDEF, 0x00111111); c.Kind = 2, c.Key = 5, c.Trans = 1, c.Entry = 0x111111; cases.push_back(c); }
    // 16-bit: bright 128 halves fields; the table rule at p = 128; add and subtract in 5-6-5.
    auto p16 = [](int mode, int param, uint32_t texel, uint32_t dst, uint32_t expected) {
        ONE_PIXEL c = P32(mode, param, texel, dst, expected);
        c.Is32 = false;
        return c;
    };
    { ONE_PIXEL c = p16(0, 0, 0xFFFF, 0, 15 << 11 | 31 << 5 | 15); c.Bright = 0x808080; cases.push_back(c); }
    cases.push_back(p16(1, 128, 0xFFFF, 0x0000, 15 << 11 | 31 << 5 | 15));
    // The change is truncated toward zero, so a fall from 31 moves by 15, as the rise in the case
    // before does, and ends at 16.
    cases.push_back(p16(1, 128, 0x0000, 0xFFFF, 16 << 11 | 32 << 5 | 16));
    cases.push_back(p16(2, 255, 0x0400, 0x0400, 0x0FC0));
    cases.push_back(p16(2, 255, 0x7BEF, 0x7BEF, 29 << 11 | 61 << 5 | 30));
    // Blue 1 + 31 overflows to 31, and the carry appears as the low bit of green.
    cases.push_back(p16(2, 255, 0x0001, 0x001F, 0x003F));
    // Blue is 16 - 1 = 15. Green is 2 * (16 - 1) = 30. Red loses its low bits, 2 * (8 - 0), and
    // gains one because green did not borrow: 17.
    cases.push_back(p16(3, 255, 1 << 11 | 2 << 5 | 1, 16 << 11 | 32 << 5 | 16, 17 << 11 | 30 << 5 | 15));
    cases.push_back(p16(3, 255, 0xFFFF, 0xFFFF, 1 << 11));
    cases.push_back(p16(4, 0, 0xFFFF, 0xFFFF, 30 << 11 | 62 << 5 | 30));
    // Division by 255 reaches the target fully; the same draw in 32 bits stops at 254.
    cases.push_back(p16(10, 255, 0x0000, 0x1234, 0xFFFF));
    // The target is one below the destination in each field, and -254 / 255 is truncated to 0, so
    // nothing changes. At 255 the step is a whole -1, as the next case shows.
    cases.push_back(p16(11, 254, 0xFFFF, 0xFFFF, 0xFFFF));
    cases.push_back(p16(11, 255, 0xFFFF, 0xFFFF, 30 << 11 | 62 << 5 | 30));
    { ONE_PIXEL c = p16(11, 255, 0x00800020, 53 << 5, 27 << 5); c.Kind = 1; cases.push_back(c); }
    { ONE_PIXEL c = p16(0, 0, 0x1234, 0x4321, 0x1234); c.Key = 0x11234, c.Trans = 1; cases.push_back(c); }
    { ONE_PIXEL c = p16(3, 0, 9, 0xFFFF, 31 << 11 | 62 << 5 | 31); c.Kind = 2, c.Entry = 0; cases.push_back(c); }
    // The second call stands in the failure message, which is evaluated only when the comparison
    // fails; it repeats the draw to print the result in hexadecimal.
    for (size_t i = 0; i < cases.size(); i++)
        EXPECT_EQ(DrawOnePixel(cases[i]), cases[i].Expected) << "case " << i << std::hex << " got 0x" << DrawOnePixel(cases[i]);
}

TEST_F(MemImgTriangle, WorkedFillExamples) {
    // Subtracting black at parameter 1 still changes pixels: 0xFFFF becomes 0xFFDF, because green
    // loses its low bit and red regains its own from green. Mixing 0x123456 at 128 halves the
    // bytes to 0x091A2B and keeps the destination's 0x77.
    struct CASE {
        bool Is32;
        int Mode, Param, Bright;
        uint32_t Color, Dst, Expected;
    } cases[] = {
        {false, 0, 255, 0x808080, 0xFFFF, 0x0000, 0x7BEF},
        {true, 0, 0, 0xFFFFFF, 0xAB123456, 0x00000000, 0xAB123456},
        {true, 1, 128, 0xFFFFFF, 0xAB123456, 0x77000000, 0x77091A2B},
        {false, 2, 255, 0xFFFFFF, 0x0400, 0x0400, 0x0FC0},
        {true, 2, 255, 0xFFFFFF, 0x00808080, 0x00808080, 0x01FFFFFF},
        {false, 3, 1, 0xFFFFFF, 0x0000, 0xFFFF, 0xFFDF},
        {false, 3, 1, 0xFFFFFF, 0x0000, 0x0000, 0x0800},
        {true, 3, 1, 0xFFFFFF, 0x00000000, 0x55102030, 0x00112130},
        {false, 4, 0, 0xFFFFFF, 0xFFFF, 0xFFFF, 30 << 11 | 62 << 5 | 30},
        {false, 1, 128, 0xFFFFFF, 31 << 11, 0, 15 << 11},
        {false, 1, 128, 0xFFFFFF, 0, 31 << 11, 16 << 11},
        {true, 10, 0, 0xFFFFFF, 0x00FFFFFF, 0x66123456, 0x66123456},
        {true, 4, 255, 0xFFFFFF, 0x00FFFFFF, 0x99FFFFFF, 0x99FEFEFE},
        // Bits above a 16-bit colour's word are not part of it.
        {false, 0, 255, 0xFFFFFF, 0xFFFF1234, 0x0000, 0x1234},
    };
    for (const CASE &c : cases) {
        IMAGE dst(8, 8, c.Is32 ? 1 : 0);
        dst.Set(1, 1, c.Dst);
        SETTINGS st;
        // The area holds just pixel (1, 1), which lies well inside the triangle, so the edges play
        // no part.
        st.Mode = c.Mode, st.Param = c.Param, st.Bright = c.Bright, st.Area = {1, 1, 2, 2};
        Apply(st);
        MEMIMG_TRI_VERTEX t[3] = {V(0, 0), V(6, 0), V(0, 6)};
        MemImgDrawTriangle(&dst.Img, nullptr, t, 0, nullptr, c.Color);
        EXPECT_EQ(dst.Get(1, 1), c.Expected) << "mode " << c.Mode << std::hex << " colour 0x" << c.Color;
    }
}

// 8192 texels over 64 pixels is a step of 128, so pixel x shows texel 128 * x. The width in fixed
// point is 2^31, beyond a signed 32-bit integer, so comparisons of u must be unsigned. Texels hold
// their column plus one, so that the first differs from an undrawn pixel; at column 64 u equals
// the width and nothing is drawn.
TEST_F(MemImgTriangle, SourceOfTheLargestWidthIsDrawnToItsRightBorder) {
    IMAGE src(8192, 1, 1), dst(70, 2, 1);
    for (int x = 0; x < 8192; x++) src.Set(x, 0, uint32_t(x + 1));
    SETTINGS st;
    st.Area = {0, 0, 70, 2};
    Apply(st);
    MEMIMG_TRI_VERTEX c[4] = {V(0, 0, 0, 0), V(64, 0, 8192, 0), V(0, 1, 0, 1), V(64, 1, 8192, 1)};
    MemImgDrawTriangle(&dst.Img, &src.Img, &c[0], 0, nullptr, 0);
    MemImgDrawTriangle(&dst.Img, &src.Img, &c[1], 0, nullptr, 0);
    for (int x = 0; x < 70; x++) EXPECT_EQ(dst.Get(x, 0), x < 64 ? uint32_t(128 * x + 1) : 0u) << x;
}

// ---- Refused input ----------------------------------------------------------------------------------

TEST_F(MemImgTriangle, RefusedInputLeavesTheDestinationAsItWas) {
    IMAGE dst32(16, 16, 1), dst16(16, 16, 0), src16(4, 4, 0), src32(4, 4, 1);
    IMAGE paletteDst(16, 16, 1, 1), alphaDst(16, 16, 1, 0, 1);
    // One column wider than the largest width drawn in the test before.
    IMAGE big(8193, 2, 1);
    // The sources are white and the destinations zero, so a single pixel drawn by mistake would
    // show.
    for (int y = 0; y < 4; y++)
        for (int x = 0; x < 4; x++) src32.Set(x, y, 0x00FFFFFF), src16.Set(x, y, 0xFFFF);
    SETTINGS st;
    st.Area = {0, 0, 16, 16};
    Apply(st);
    MEMIMG invalid = {};
    MEMIMG_TRI_VERTEX good[3] = {V(0, 0, 0, 0), V(8, 0, 4, 0), V(0, 8, 0, 4)};
    // Extreme coordinates, an extent of 16,000 pixels made of two moderate ones, and a texture
    // coordinate out of range. All four are also tried as fills, so the last one must be refused
    // even where no texture is read.
    MEMIMG_TRI_VERTEX huge[][3] = {
        {V(INT_MIN, 0), V(8, 0), V(0, 8)},
        {V(0, 0), V(INT_MAX, 0), V(0, INT_MAX)},
        {V(-8000, 0), V(8000, 0), V(0, 8)},
        {V(0, 0, 0, 0), V(8, 0, INT_MAX, 0), V(0, 8, 0, 4)},
    };
    MemImgDrawTriangle(nullptr, &src32.Img, good, 0, nullptr, 0);
    MemImgDrawTriangle(&dst32.Img, &src32.Img, nullptr, 0, nullptr, 0);
    MemImgDrawTriangle(&invalid, &src32.Img, good, 0, nullptr, 0);
    MemImgDrawTriangle(&dst32.Img, &invalid, good, 0, nullptr, 0);
    MemImgDrawTriangle(&dst32.Img, &src16.Img, good, 0, nullptr, 0);
    MemImgDrawTriangle(&dst16.Img, &src32.Img, good, 0, nullptr, 0);
    MemImgDrawTriangle(&paletteDst.Img, &src32.Img, good, 0, nullptr, 0);
    MemImgDrawTriangle(&alphaDst.Img, &src32.Img, good, 0, nullptr, 0);
    MemImgDrawTriangle(&dst32.Img, &big.Img, good, 0, nullptr, 0);
    MemImgDrawTriangle(&dst32.Img, &src32.Img, good, 0, &src16.Img, 0);  // not a one-byte image
    for (auto &t : huge) MemImgDrawTriangle(&dst32.Img, &src32.Img, t, 0, nullptr, 0);
    for (auto &t : huge) MemImgDrawTriangle(&dst32.Img, nullptr, t, 0, nullptr, 0x00FFFFFF);
    for (int y = 0; y < 16; y++)
        for (int x = 0; x < 16; x++) {
            EXPECT_EQ(dst32.Get(x, y), 0u);
            EXPECT_EQ(dst16.Get(x, y), 0u);
            EXPECT_EQ(paletteDst.Get(x, y), 0u);
            EXPECT_EQ(alphaDst.Get(x, y), 0u);
        }
    // A draw area larger than the destination is held to the destination.
    IMAGE canvas(20, 20, 1);
    // The area has the canvas's size while the view covers only 6 x 6 pixels from (2, 2). Without
    // the limit to the view, the triangle would write into canvas pixels around it.
    st.Area = {0, 0, 20, 20};
    Apply(st);
    MEMIMG view = {};
    CreateMemImgView(&view, &canvas.Img, 2, 2, 6, 6);
    MEMIMG_TRI_VERTEX wide[3] = {V(-5, -5), V(30, -5), V(-5, 30)};
    MemImgDrawTriangle(&view, nullptr, wide, 0, nullptr, 0x00FFFFFF);
    for (int y = 0; y < 20; y++)
        for (int x = 0; x < 20; x++) {
            bool inside = x >= 2 && x < 8 && y >= 2 && y < 8;
            EXPECT_EQ(canvas.Get(x, y), inside ? 0x00FFFFFFu : 0u) << x << "," << y;
        }
    // The view is a plain MEMIMG and not an IMAGE, so nothing else releases it.
    ReleaseMemImg(&view);
}

// The four-pixel alpha mix of unscaled rows against the one-pixel formula, for every parameter and
// every pair of source and destination values, each channel in turn and a fourth byte to keep.
TEST_F(MemImgTriangle, FourPixelAlphaMixEqualsTheOnePixelFormulaEverywhere) {
    MEMIMG_BLEND_SETUP setup;
    for (uint32_t p = 0; p < 256; p++) {
        InitBlendSetup(&setup, int(p), 0xFFFFFF, MemImgDrawState.BlendWeights);
        const ALPHA_LERP_32X4 lerp(p);
        int failures = 0;
        for (uint32_t s = 0; s < 256; s++)
            for (uint32_t d = 0; d < 256; d++) {
                // The tested value sits in blue, green, red and again in green as its complement,
                // so the channels are checked at once. The other bytes are filled so that a spill
                // between channels or from the source's byte 3 changes the result.
                uint32_t src[4] = {s, s << 8 | 0x7F, s << 16 | 0xFF000000u, (255 - s) << 8 | s << 24};
                uint32_t dst[4] = {d | 0x80000000u, d << 8, d << 16 | 0x01000000u, d << 8 | (255 - d) << 24};
                uint32_t out[4];
                __m128i mixed = lerp(_mm_loadu_si128(reinterpret_cast<const __m128i *>(src)),
                                     _mm_loadu_si128(reinterpret_cast<const __m128i *>(dst)));
                _mm_storeu_si128(reinterpret_cast<__m128i *>(out), mixed);
                // At most three failures are reported for a parameter, and after the first failing
                // parameter the test ends; otherwise one error could produce millions of messages.
                for (int i = 0; i < 4 && failures < 3; i++) {
                    uint32_t expected = BlendPixel32<MEMIMG_BLEND_ALPHA, false, false, false>(setup, src[i], dst[i], 0, 0);
                    if (out[i] == expected) continue;
                    failures++;
                    ADD_FAILURE() << "param " << p << " pixel " << i << std::hex << " src " << src[i] << " dst " << dst[i]
                                  << " got " << out[i] << " expected " << expected;
                }
            }
        if (failures) return;
    }
}

}  // namespace

namespace {

// The run form (eight pixels at a time where the processor allows, else four, with overlapping
// blocks at the ends) over every run length up to 40 and every destination offset within a
// vector, at a random parameter and at 128, which has a form of its own: a run of four or more is
// mixed whole by the one-pixel formula, a shorter one is left alone, and nothing around it changes.
TEST_F(MemImgTriangle, AlphaMixRunsEqualTheOnePixelFormulaAtEveryLengthAndAlignment) {
    std::mt19937 rng(11);
    MEMIMG_BLEND_SETUP setup;
    for (int run = 0; run <= 81; run++)
        for (int offset = 0; offset < 8; offset++) {
            // Each length from 0 to 40 comes twice in a row, the even run with a random parameter
            // and the odd one with 128.
            int count = run / 2;
            uint32_t p = run % 2 ? 128 : rng() & 0xFF;
            InitBlendSetup(&setup, int(p), 0xFFFFFF, MemImgDrawState.BlendWeights);
            // The 16 extra pixels leave at least nine after the run at the largest offset of 7,
            // enough to notice writes past its end.
            std::vector<uint32_t> src(count + 16), dst(count + 16), before;
            for (auto &v : src) v = rng();
            for (auto &v : dst) v = rng();
            before = dst;
            // The source starts at 7 - offset. The two offsets add up to an odd number and so are
            // never equal, which keeps source and destination differently aligned within their
            // buffers' groups of eight.
            int64_t done = AlphaLerpRun32(reinterpret_cast<const uint8_t *>(src.data() + (7 - offset)),
                                          reinterpret_cast<uint8_t *>(dst.data() + offset), count, p);
            ASSERT_EQ(done, count < 4 ? 0 : count) << count;
            for (int i = 0; i < count + 16; i++) {
                int k = i - offset;
                // The expected value is mixed once from the saved destination. A pixel that lies
                // in two overlapping blocks and is mixed twice would therefore differ.
                uint32_t expected = k >= 0 && k < done ? BlendPixel32<MEMIMG_BLEND_ALPHA, false, false, false>(
                                                             setup, src[7 - offset + k], before[i], 0, 0)
                                                       : before[i];
                ASSERT_EQ(dst[i], expected) << "p " << p << " count " << count << " offset " << offset << " pixel " << k;
            }
        }
}

// An image alpha-drawn onto itself along one row reads, for each pixel, what the pixels drawn
// before it left there, whatever the distance between source and destination.
TEST_F(MemImgTriangle, AlphaDrawOntoItselfReadsPixelsInDrawingOrder) {
    SETTINGS s;
    s.Mode = MEMIMG_BLEND_ALPHA;
    s.Param = 100;
    s.Area = {0, 0, 64, 1};
    MEMIMG_BLEND_SETUP setup;
    InitBlendSetup(&setup, s.Param, 0xFFFFFF, MemImgDrawState.BlendWeights);
    // Distances below, at and just above the block sizes of four, eight and sixteen pixels. For
    // negative shifts the source lies ahead of the destination and is read before it is
    // overwritten.
    for (int shift : {1, 3, 7, 8, 15, 16, 17, 30, -1, -9}) {
        IMAGE img(64, 2, 1);
        std::mt19937 rng(shift + 100);
        for (int x = 0; x < 64; x++) img.Set(x, 0, rng() & 0xFFFFFF), img.Set(x, 1, 0);
        std::vector<uint32_t> expected(64);
        for (int x = 0; x < 64; x++) expected[x] = img.Get(x, 0);
        // Destination pixel x takes source pixel x - shift.
        for (int x = std::max(shift, 0); x < 64 && x - shift < 64; x++)
            expected[x] = BlendPixel32<MEMIMG_BLEND_ALPHA, false, false, false>(setup, expected[x - shift], expected[x], 0, 0);
        Apply(s);
        int x0 = std::max(shift, 0), u0 = x0 - shift;
        // One texel a pixel, starting at the first pixel that has a source. The triangle is wider
        // than the row and the area limits it to row 0; pixels whose u reaches the width are
        // skipped, as in the loop that builds the expected row.
        const MEMIMG_TRI_VERTEX tri[3] = {V(x0, 0, u0, 0), V(x0 + 128, 0, u0 + 128, 0), V(x0, 2, u0, 2)};
        MemImgDrawTriangle(&img.Img, &img.Img, tri, 0, nullptr, 0);
        for (int x = 0; x < 64; x++) EXPECT_EQ(img.Get(x, 0), expected[x]) << "shift " << shift << " pixel " << x;
    }
}

}  // namespace
