// The image filters on the software path: every kernel against a slow reference written from
// the filters' formulas over a table of sizes and parameters, the public calls on real graphs
// in the engine's window (clipping, in-place runs, two-graph runs) and the refused inputs.
#include "LogCapture.h"
#include "RvCLib.h"
#include "RvGraphicsFilter.h"
#include "RvSystemWin.h"
#include "RvWindow.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

// RUVIO_TEST_NEEDS_WINDOW

using namespace Ruvio;

namespace {

// ---------------------------------------------------------------- images

struct Image {
    // Zeroed first, then filled by the constructor. The object owns the pixel memory and the
    // destructor releases it, so copying is deleted: two copies would release the same buffer.
    IMAGE_BUFFER buffer = {};
    Image(int w, int h) { CreateArgb8ImageBuffer(w, h, &buffer); }
    ~Image() { ReleaseImageBuffer(&buffer); }
    Image(const Image &) = delete;
    Image &operator=(const Image &) = delete;
    // Plain indexing into the row: x is not checked here, so callers stay within w() and h() or
    // clamp first, as the blur and scaling references do.
    uint32_t &at(int x, int y) { return FilterRow(&buffer, y)[x]; }
    uint32_t at(int x, int y) const { return FilterRow(&buffer, y)[x]; }
    int w() const { return buffer.Width; }
    int h() const { return buffer.Height; }
};

// A linear congruential step whose unsigned multiplication wraps modulo 2^32. The new state is
// also the result, so one seed gives the same pictures on every run and a failure can be repeated.
uint32_t NextRandom(uint32_t *state) {
    *state = *state * 1664525u + 1013904223u;
    return *state;
}

// Random pixels, with black, white and transparent ones among them.
void FillRandom(Image *image, uint32_t seed) {
    // The seed is a private copy advanced row by row, so a picture depends on both its seed and
    // its width.
    for (int y = 0; y < image->h(); ++y)
        for (int x = 0; x < image->w(); ++x) {
            uint32_t r = NextRandom(&seed);
            // The lowest bits of such a generator repeat after very few steps, so the choice comes
            // from bits 8 to 11. The ordinary pixels below also fold higher bits down with r >> 13
            // for the same reason.
            uint32_t pick = (r >> 8) % 16;
            // Choice 2 clears alpha but leaves the colour bits in place. A transparent pixel with
            // leftover colour shows whether a kernel treats zero alpha as the formulas do, which
            // an all-zero pixel could not.
            image->at(x, y) = pick == 0 ? 0xFF000000u : pick == 1 ? 0xFFFFFFFFu
                              : pick == 2 ? (r & 0x00FFFFFFu) : r ^ (r >> 13);
        }
}

// Blue is the lowest byte and alpha the highest. Alpha needs no mask because the pixel is unsigned
// and the shift brings in zeros.
int B(uint32_t p) { return (int)(p & 0xFF); }
int G(uint32_t p) { return (int)((p >> 8) & 0xFF); }
int R(uint32_t p) { return (int)((p >> 16) & 0xFF); }
int A(uint32_t p) { return (int)(p >> 24); }
// Each value is masked, not limited: 256 would become 0 and -1 would become 255. References whose
// result can leave 0 to 255 must clamp before they call this.
uint32_t Bgra(int b, int g, int r, int a) {
    return (uint32_t)(b & 255) | (uint32_t)(g & 255) << 8 | (uint32_t)(r & 255) << 16 |
           (uint32_t)(a & 255) << 24;
}
int Clamp(int v) { return v < 0 ? 0 : v > 255 ? 255 : v; }
// Brightness in 4096ths. The weights add up to 4094, not 4096, so white gives 255 * 4094 =
// 1043970, and shifting that right by 12 gives 254. Several expected values further down rest on
// this.
int Luma(uint32_t p) { return 466 * B(p) + 2404 * G(p) + 1224 * R(p); }

// Expects every pixel of got to be reference(x, y) (within a tolerance per channel).
void ExpectPixels(const Image &got, std::function<uint32_t(int, int)> reference,
                  int tolerance = 0) {
    // Counts the wrong pixels so that only the first three are reported; a kernel that is wrong
    // everywhere would otherwise flood the log. The failures are non-fatal and the scan goes on.
    int bad = 0;
    for (int y = 0; y < got.h(); ++y)
        for (int x = 0; x < got.w(); ++x) {
            uint32_t g = got.at(x, y), e = reference(x, y);
            // The largest difference over the four channels decides, so alpha is held to the same
            // tolerance as the colours.
            int worst = 0;
            for (int c = 0; c < 32; c += 8) {
                int d = std::abs((int)((g >> c) & 255) - (int)((e >> c) & 255));
                worst = d > worst ? d : worst;
            }
            if (worst > tolerance && bad++ < 3)
                ADD_FAILURE() << "pixel (" << x << ", " << y << ") of " << got.w() << "x"
                              << got.h() << ": got " << std::hex << g << " expected " << e;
        }
}

// The widths include multiples of four and ones that leave one, two or three pixels over (17, 22,
// 203), so a kernel that handles pixels in groups also has its leftovers checked. Single rows,
// columns and pixels test the edges.
const int SIZES[][2] = {{1, 1}, {3, 2}, {1, 9}, {4, 4}, {17, 5}, {22, 7}, {64, 33}, {203, 101}};
// The colour kernels go pixel by pixel, and their references in floating point are slow where the
// processor is emulated: the widest size keeps its long rows, but not the hundred rows the blur needs.
const int PIXEL_SIZES[][2] = {{1, 1}, {3, 2}, {1, 9}, {4, 4}, {17, 5}, {22, 7}, {64, 33}, {203, 3}};

// ---------------------------------------------------------------- references

uint32_t RefMono(uint32_t p, float cbArg, float crArg) {
    // The arguments act within -100 to 100: dividing by 200 and limiting to half a unit makes 500
    // the same as 100, which the over-range case relies on.
    float cb = std::fmax(-0.5f, std::fmin(0.5f, cbArg / 200.0f));
    float cr = std::fmax(-0.5f, std::fmin(0.5f, crArg / 200.0f));
    // The offsets are in 4096ths, the scale of Luma, so they can be added before the one shift.
    // The casts drop the fraction towards zero, and an exact match with the kernel depends on
    // that.
    int offB = (int)(cb * 1.772f * 255.0f * 4096.0f);
    int offG = (int)((cb * 0.34414f - cr * 0.71414f) * 255.0f * 4096.0f);
    int offR = (int)(cr * 1.402f * 255.0f * 4096.0f);
    int y = Luma(p);
    return Bgra(Clamp((y + offB) >> 12), Clamp((y + offG) >> 12), Clamp((y + offR) >> 12), A(p));
}

// Levels in three steps: the input range is stretched to a table index, the table applies gamma,
// and the result is squeezed into the output range. Alpha passes through.
uint32_t RefLevel(uint32_t p, float mn, float mx, float gamma, float omn, float omx) {
    auto n = [](float v) { return std::fmax(0.0f, std::fmin(1.0f, v / 255.0f)); };
    float minN = n(mn), maxN = n(mx), outMinN = n(omn), outMaxN = n(omx);
    // The low end is the smaller of the two limits but the range is measured to the maximum. With
    // 200 and 100 both ends become 100, so the range is 0 and never negative.
    float lo = std::fmin(minN, maxN), outLo = std::fmin(outMinN, outMaxN);
    // The floor keeps 1 / gamma finite; the reversed case passes a gamma of 0.
    gamma = std::fmax(gamma, 0.001f);
    int table[256];
    for (int i = 0; i < 256; ++i) {
        float v = PowF((float)i / 255.0f, 1.0f / gamma) * 255.0f;
        table[i] = v > 255.0f ? 255 : (int)v;
    }
    int inLo = (int)(lo * 255.0f), inRange = (int)(maxN * 255.0f) - inLo;
    int oLo = (int)(outLo * 255.0f), oRange = (int)(outMaxN * 255.0f) - oLo;
    auto channel = [&](int c) {
        int t;
        // With no range to divide by, the filter turns into a threshold: values above the low end
        // take the last table entry, the others the first.
        if (inRange == 0) {
            t = c > inLo ? table[255] : table[0];
        } else {
            // Worked through for 0 to 255 with gamma 1: 128 gives k = 32768 / 255 = 128, and 128 *
            // 255 >> 8 is 127. An input of 255 gives k = 256, which must be held to 255 to stay
            // inside the table.
            int k = ((c - inLo) * 256) / inRange;
            t = table[k < 0 ? 0 : k > 255 ? 255 : k];
        }
        return (oLo * 256 + t * oRange) >> 8;
    };
    return Bgra(channel(B(p)), channel(G(p)), channel(R(p)), A(p));
}

// Largest and smallest channel, lightness from 0 to 255 and saturation from 0 to 256. Pure red has
// 255, 0, 127 and 255 * 256 / 255 = 256.
struct Hsl {
    int mx, mn, l, s;
};
Hsl RefSplit(int r, int g, int b) {
    Hsl h;
    h.mx = std::max(r, std::max(g, b));
    h.mn = std::min(r, std::min(g, b));
    h.l = (h.mx + h.mn) >> 1;
    // Greys are taken out first. That also covers black, where the divisor mx + mn would be 0.
    h.s = h.mx == h.mn ? 0
                       : ((h.mx - h.mn) * 256) / (h.l <= 128 ? h.mx + h.mn : 512 - h.mx - h.mn);
    return h;
}
// Gives how far each channel lies below the largest one, in 256ths of the spread: 0 for the
// largest, 256 for the smallest. Callers must rule out greys, since the spread is the divisor.
void RefCs(int r, int g, int b, const Hsl &h, int *rc, int *gc, int *bc) {
    int d = h.mx - h.mn;
    *rc = ((h.mx - r) * 256) / d;
    *gc = ((h.mx - g) * 256) / d;
    *bc = ((h.mx - b) * 256) / d;
}
// Turns a pure hue back into a pixel. Saturation pulls each channel towards 128, then lightness
// pulls it towards black up to 128 and towards white above. The order matters, because the second
// step expects 128 as its neutral middle.
uint32_t RefRebuild(int r, int g, int b, int s, int l, int a) {
    int c[3] = {r, g, b};
    for (int &v : c) {
        // With s = 0 every channel becomes 128 whatever the hue, so the hue chosen for a grey
        // pixel has no effect.
        v = v + (((128 - v) * (256 - s)) >> 8);
        // Grey at lightness 100 gives 2 * 100 * 128 >> 8 = 100 and stays as it was, while
        // lightness 255 gives 128 + (127 * 254 >> 8) = 254, so white comes back one lower.
        v = l <= 128 ? (2 * l * v) >> 8 : v + (((255 - v) * (l - 128) * 2) >> 8);
    }
    return Bgra(c[2], c[1], c[0], a);
}
// The hue circle has 1536 steps, 256 for each of six sectors, running red, yellow, green, cyan,
// blue, magenta. One channel is full, one is zero and the third moves with the low byte.
void RefHueColor(int h, int *r, int *g, int *b) {
    int f = h & 255;
    int table[6][3] = {{255, f, 0}, {255 - f, 255, 0}, {0, 255, f},
                       {0, 255 - f, 255}, {f, 0, 255}, {255, 0, 255 - f}};
    // The limit only guards the table. A hue of 1536 would land at the start of the last sector,
    // which is magenta and not red, so callers must wrap it to 0 beforehand.
    int sector = h / 256 > 5 ? 5 : h / 256;
    *r = table[sector][0];
    *g = table[sector][1];
    *b = table[sector][2];
}

// Stretches lightness between two limits and rebuilds the pixel with its own hue and saturation.
uint32_t RefBrightScale(uint32_t p, int mn, int mx) {
    mn = std::max(0, std::min(254, mn));
    mx = std::max(1, std::min(255, mx));
    // Equal limits are moved one apart to keep the division below from dividing by zero. A minimum
    // above the maximum is allowed and gives a negative gain.
    if (mn == mx) mx = mn + 1;
    // The gain is 255 in 4096ths divided by the range. With 0 and 255 it is 4096, so pure red
    // keeps lightness 127 and its red becomes 2 * 127 * 255 >> 8 = 253.
    int g = 1044480 / (mx - mn);
    Hsl h = RefSplit(R(p), G(p), B(p));
    int pr = 255, pg = 0, pb = 0;
    if (h.mx != h.mn) {
        int rc, gc, bc;
        RefCs(R(p), G(p), B(p), h, &rc, &gc, &bc);
        // The largest channel is set full and the smallest to zero; the middle one is the
        // difference of the two distances. Ties go to red first, then green. Greys skip this and
        // keep the red default, which zero saturation cancels.
        if (R(p) == h.mx) { pr = 255; pg = bc > gc ? bc - gc : 0; pb = bc > gc ? 0 : gc - bc; }
        else if (G(p) == h.mx) { pg = 255; pb = rc > bc ? rc - bc : 0; pr = rc > bc ? 0 : bc - rc; }
        else { pb = 255; pr = gc > rc ? gc - rc : 0; pg = gc > rc ? 0 : rc - gc; }
    }
    // With limits 200 and 100 the gain is -10444: lightness 100 becomes 254, 200 becomes 0 and
    // anything brighter turns negative, so the range is mirrored.
    int l = ((h.l - mn) * g) >> 12;
    // Below the range the pixel is black but keeps its alpha. The shift rounds down, so even a
    // slightly negative product reaches -1 and is caught here.
    if (l < 0) return Bgra(0, 0, 0, A(p));
    return RefRebuild(pr, pg, pb, h.s, std::min(l, 255), A(p));
}

// Brightness is applied to the channels first, and only then are hue, saturation and lightness
// taken from the result. Mode 0 turns the pixel's own hue; mode 1 replaces it.
uint32_t RefHsb(uint32_t p, int mode, float hue, float satArg, float brightArg) {
    float hn = hue / 360.0f;
    // A relative hue is limited to half a turn either way, an absolute one to a single turn from 0
    // to 360 degrees.
    hn = mode == 0 ? std::fmax(-0.5f, std::fmin(0.5f, hn)) : std::fmax(0.0f, std::fmin(1.0f, hn));
    float sat = std::fmax(-1.0f, std::fmin(1.0f, satArg / 100.0f));
    int H = (int)(hn * 6.0f * 256.0f);
    // Lowering goes down to a factor of 0, but raising is five times as strong: 100 gives 1280,
    // and with the 256 added below that is a factor of 6. The later limit of 256 keeps the
    // saturation in range.
    int sadj = sat <= 0.0f ? (int)(sat * 256.0f) : (int)(sat * 5.0f * 256.0f);
    int badj = std::max(-256, std::min(256, (int)(brightArg / 100.0f * 256.0f)));
    int c[3] = {R(p), G(p), B(p)};
    // A positive amount moves each channel towards 255, a negative one scales it towards 0. At the
    // limits of 256 and -256 the pixel becomes white or black.
    for (int &v : c) v = badj > 0 ? v + (((255 - v) * badj) >> 8) : (v * (badj + 256)) >> 8;
    Hsl h = RefSplit(c[0], c[1], c[2]);
    int s = std::min(256, ((sadj + 256) * h.s) >> 8);
    int hueOut;
    if (mode == 1) {
        // A full turn is the same as no turn; without this the colour table would return magenta.
        hueOut = H == 1536 ? 0 : H;
    } else {
        int own = 0;
        if (h.mx != h.mn) {
            int rc, gc, bc;
            RefCs(c[0], c[1], c[2], h, &rc, &gc, &bc);
            // The offsets 512 and 1024 put green and blue a third and two thirds of the way round.
            // Pure green has rc = bc = 256, so its hue is 0 + 512, the start of the green sector.
            own = c[0] == h.mx ? bc - gc : c[1] == h.mx ? rc - bc + 512 : gc - rc + 1024;
            if (own < 0) own += 1536;
        }
        hueOut = own + H;
        // The own hue lies in 0 to 1535 and the turn within 768 either way, so one correction is
        // enough to bring the sum back onto the circle.
        if (hueOut < 0) hueOut += 1536;
        else if (hueOut >= 1536) hueOut -= 1536;
    }
    int pr, pg, pb;
    RefHueColor(hueOut, &pr, &pg, &pb);
    return RefRebuild(pr, pg, pb, s, h.l, A(p));
}

// The blended value of one channel before ratio and alpha are applied; s is the source and b the
// blend graph. Type 1 takes whole channels by selector and so has no formula here.
int RefBlendValue(int type, int s, int b) {
    switch (type) {
    case 0: return b;
    case 2: return (b * s) >> 8;
    case 3: return std::max(s - b, 0);
    case 4: return std::min(s + b, 255);
    case 5: return 255 - (((255 - b) * (255 - s)) >> 8);
    // The upper branch can pass the limit: for s = b = 255 it gives 511 - 255 = 256, hence the
    // cap. Type 12 uses the same two formulas but chooses between them by b.
    case 6: return s < 128 ? (b * s * 2) >> 8 : std::min(((((256 - b) * s + b * 256) * 2) >> 8) - 255, 255);
    // A full blend channel would make the divisor 0, so it is answered first. The next type adds 1
    // to its divisor and needs no such test.
    case 7: return b == 255 ? 255 : std::min((s * 256) / (255 - b), 255);
    case 8: return std::max(((s - 255) * 256) / (b + 1) + 255, 0);
    case 9: return std::min(s, b);
    case 10: return std::max(s, b);
    case 11: {
        // The exponent falls from 2 at b = 0 to about 1 in the middle and 0.5 at b = 255, so a
        // dark blend channel darkens the source and a bright one lightens it.
        float e = b < 128 ? (1.0f - b / 255.0f) * 2.0f : 0.5f / (b / 255.0f);
        return Clamp((int)(PowF(s / 255.0f, e) * 255.0f));
    }
    case 12: return b < 128 ? (s * b * 2) >> 8 : std::min(((((256 - b) * s + b * 256) * 2) >> 8) - 255, 255);
    default: return std::min((((128 - b) * s + b * 128) * 2) >> 8, 255);
    }
}

uint32_t RefBlend(int type, uint32_t s, uint32_t b, float ratio) {
    // The ratio becomes 0 to 256, so that a ratio of 1 is an exact power of two in the shifts
    // below.
    int rr = (int)(ratio * 256.0f);
    int sc[3] = {B(s), G(s), R(s)}, bc[3] = {B(b), G(b), R(b)}, out[3];
    if (type <= 13) {
        // The blend alpha weights the ratio. The product reaches 255 * 256 = 65280 and not 65536,
        // so even an opaque blend at full ratio stops short: from 0 towards 255 it gives 254. The
        // source's alpha is kept.
        int f = A(b) * rr;
        for (int i = 0; i < 3; ++i) out[i] = (sc[i] * 65536 + (RefBlendValue(type, sc[i], bc[i]) - sc[i]) * f) >> 16;
        return Bgra(out[0], out[1], out[2], A(s));
    }
    int t = (A(b) * rr) >> 8;
    if (type == 14) {
        // Both pictures count by their alpha, and the colours are divided by the combined weight
        // d, whose high byte is the new alpha. When both are fully transparent d is 0 and the
        // pixel is zero.
        unsigned u = 256 - t, d = A(s) * u + t * 256;
        if (d == 0) return 0;
        for (int i = 0; i < 3; ++i) out[i] = (int)((sc[i] * A(s) * u + bc[i] * t * 256u) / d);
        return Bgra(out[0], out[1], out[2], (int)(d >> 8));
    }
    if (type == 15) {
        int d = ((256 - t) * A(s) + t * 256) >> 8;
        if (d == 0) return 0;
        // Here the source colour is weighted by its alpha alone and not reduced by the blend's
        // share, so the quotient can exceed 255: white over white at t = 255 gives 510 before the
        // cap.
        for (int i = 0; i < 3; ++i) out[i] = std::min((bc[i] * t + sc[i] * A(s)) / d, 255);
        return Bgra(out[0], out[1], out[2], d);
    }
    // The source's alpha moves towards its product with the blend's alpha, by the ratio. Type 16
    // changes alpha only; the type after it also rescales the colours.
    int a = ((A(s) * 65536 + (((A(b) * A(s)) >> 8) - A(s)) * rr * 255) >> 16) & 255;
    if (type == 16) return (s & 0xFFFFFF) | (uint32_t)a << 24;
    if (A(s) == 0) return (uint32_t)a << 24;
    // The colour is first divided by the old alpha and then multiplied by the new one, so it stays
    // premultiplied. The return above keeps a zero alpha out of this division.
    for (int i = 0; i < 3; ++i) out[i] = (a * std::min((sc[i] * 256) / A(s), 255)) >> 8;
    return Bgra(out[0], out[1], out[2], a);
}

// Rounds a value in 32768ths down to a byte. Exactly 255 still goes through the shift; anything
// larger saturates and negatives become 0.
int Clamp15(int v) { return v < 0 ? 0 : v < 255 * 32768 + 1 ? v >> 15 : 255; }

// The blur exactly as written: horizontal into bytes, then vertical.
void RefGauss(const Image &src, Image *dest, int n, const int *w) {
    // The first pass is stored in bytes, so its fractions are lost before the second pass. The
    // kernel must do the same, in the same order, to agree bit for bit.
    Image temp(src.w(), src.h());
    auto pass = [&](const Image &in, Image *out, bool across) {
        for (int y = 0; y < in.h(); ++y)
            for (int x = 0; x < in.w(); ++x) {
                auto p = [&](int d, int c) {
                    // Positions beyond the picture repeat the edge pixel, so the weights keep
                    // their full sum at the borders.
                    int xx = across ? std::max(0, std::min(in.w() - 1, x + d)) : x;
                    int yy = across ? y : std::max(0, std::min(in.h() - 1, y + d));
                    return (int)((in.at(xx, yy) >> c) & 255);
                };
                uint32_t result = 0;
                for (int c = 0; c < 32; c += 8) {
                    int sum = 0;
                    // Each weight after the centre serves a pair of pixels on both sides: w[1]
                    // covers distances 1 and 2, w[2] covers 3 and 4. With n = 4 the blur therefore
                    // reaches 6 pixels each way.
                    for (int k = 1; k < n; ++k)
                        sum += w[k] * (p(-2 * k + 1, c) + p(-2 * k, c) + p(2 * k - 1, c) + p(2 * k, c));
                    // Halving the sum makes each pair count as its average. It is done once at the
                    // end, not per tap, as the rounding would differ otherwise. The shift by 16
                    // removes the scale of the weights.
                    result |= (uint32_t)((((sum >> 1) + w[0] * p(0, c)) >> 16) & 255) << c;
                }
                out->at(x, y) = result;
            }
    };
    pass(src, &temp, true);
    pass(temp, dest, false);
}

const double PI = 3.14159265358979323846;

// The weight of a source pixel at distance t: a cubic for four taps, a sinc windowed by a wider
// sinc for six. At t = 0.5 and 1.5 the cubic gives 0.5625 and -0.0625, so four taps around a
// midpoint add up to 1.
double RefScaleWeight(int taps, double t) {
    t = std::fabs(t);
    if (taps == 4) {
        if (t <= 1) return 1.5 * t * t * t - 2.5 * t * t + 1;
        return t < 2 ? -0.5 * t * t * t + 2.5 * t * t - 4 * t + 2 : 0;
    }
    // At distance 0 the formula would be 0 / 0; its limit is 1.
    if (t < 1e-9) return 1;
    return t < 3 ? 3 * std::sin(PI * t) * std::sin(PI * t / 3) / (PI * PI * t * t) : 0;
}

// Direct two-dimensional resampling in double precision.
uint32_t RefScale(const Image &src, int fullW, int fullH, int taps, int x, int y) {
    // Pixel centres are mapped, not corners. Doubling a width of 16, x = 0 lands at 0.5 * 16 / 32
    // - 0.5 = -0.25. The full target size sets the mapping, so a cut or banded result still lines
    // up with the whole.
    double cx = (x + 0.5) * src.w() / fullW - 0.5, cy = (y + 0.5) * src.h() / fullH - 0.5;
    // Floor rounds down for negative positions too: -0.25 gives -1, and four taps then start at
    // -2. A cast alone would give 0 and shift the taps at the left and top edges.
    int bx = (int)std::floor(cx), by = (int)std::floor(cy), before = taps / 2 - 1;
    double sumX = 0, sumY = 0;  // the weights of each axis are normalised to 1
    for (int i = 0; i < taps; ++i) {
        sumX += RefScaleWeight(taps, cx - (bx - before + i));
        sumY += RefScaleWeight(taps, cy - (by - before + i));
    }
    double sum[4] = {0, 0, 0, 0};
    for (int j = 0; j < taps; ++j)
        for (int i = 0; i < taps; ++i) {
            // Only the pixel that is read is held to the edge; the weight still uses the unclamped
            // position, so an edge pixel may be counted several times with different weights.
            int px = std::max(0, std::min(src.w() - 1, bx - before + i));
            int py = std::max(0, std::min(src.h() - 1, by - before + j));
            double w = RefScaleWeight(taps, cx - (bx - before + i)) / sumX *
                       RefScaleWeight(taps, cy - (by - before + j)) / sumY;
            for (int c = 0; c < 4; ++c) sum[c] += w * ((src.at(px, py) >> (8 * c)) & 255);
        }
    // Some weights are negative, so the sum can overshoot 0 or 255 near sharp edges and has to be
    // clamped before packing.
    return Bgra(Clamp((int)std::lround(sum[0])), Clamp((int)std::lround(sum[1])),
                Clamp((int)std::lround(sum[2])), Clamp((int)std::lround(sum[3])));
}

// ---------------------------------------------------------------- graphs

class GraphFilter : public ::testing::Test {
protected:
    // The engine is started once for the whole group of tests. Software rendering, window mode and
    // screen size are all set before InitEngine.
    static void SetUpTestSuite() {
        // These checks are of the software path.
        SetUseHardwareRendering(0);
        ChangeWindowMode(1);
        SetUseHardwareRendering(0);
        SetScreenMode(64, 48, 32, 60);
        InitEngine();
    }
    static void TearDownTestSuite() {
        EndEngine();
        // Set back after the engine has ended, so that suites run later in the same process do not
        // inherit the software setting.
        SetUseHardwareRendering(1);
    }
    void SetUp() override {
        // A fatal failure here stops the test body from running, so no result is judged without an
        // engine or on the hardware path.
        ASSERT_EQ(IsEngineInitialised(), 1);
        ASSERT_EQ(CurrentDrawState.Hardware, 0);
        ASSERT_NE(CurrentDrawState.ShadersAvailable, 1);
    }
    // A 32-bit graph with an alpha channel holding the image's pixels.
    static int MakeGraph(const Image &image) {
        // The returned handle belongs to the caller, who deletes it. If creation fails the
        // negative handle is returned and the copy is skipped.
        GRAPH_CREATE_PARAMS params;
        InitGraphCreateParamsFixed(&params, 32, 1, 0);
        int graph = CreateBlankGraph(&params, image.w(), image.h(), 0, 0, 0, 0, 0);
        RECT all = {0, 0, image.w(), image.h()};
        if (graph >= 0)
            TransferImageToGraph(&all, 0, 0, graph, &image.buffer, nullptr, 0, 0, 0, 0);
        return graph;
    }
    static int MakeFilledGraph(int w, int h, uint32_t pixel) {
        Image image(w, h);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) image.at(x, y) = pixel;
        return MakeGraph(image);
    }
    // Must return void, because the ASSERT macros leave by a plain return. They leave this helper
    // only: the calling test carries on, with the picture not filled in.
    static void ReadGraph(int graph, Image *out) {
        IMAGE_BUFFER read;
        ASSERT_EQ(CopyGraphRectToImage(graph, &read, nullptr), 0);
        ASSERT_EQ(read.Width, out->w());
        ASSERT_EQ(read.Height, out->h());
        CopyImageBuffer(0, 0, &read, &out->buffer);
        ReleaseImageBuffer(&read);
    }
};

// ---------------------------------------------------------------- kernels against references

TEST_F(GraphFilter, ColourKernelsFollowTheirFormulas) {
    struct CASE {
        const char *name;
        std::function<void(const Image &, Image *)> run;
        // The old destination is passed because a bright clip without fill leaves some pixels
        // unwritten, and these must still hold what was there.
        std::function<uint32_t(uint32_t, uint32_t)> reference;  // (source, old destination)
    };
    uint32_t gradient[256];
    // Every entry is different, so a lookup that is off by one brightness step shows up as a wrong
    // pixel.
    for (int i = 0; i < 256; ++i) gradient[i] = 0x80000000u | (uint32_t)i * 0x010203u;
    // Each entry pairs a kernel call with its reference for the same arguments. The last one
    // differs on purpose: the kernel gets hue 360 and the reference 0, since a full turn has to
    // equal none.
    const CASE cases[] = {
        {"mono 0 0", [](const Image &s, Image *d) { FilterMonoPixels(&s.buffer, &d->buffer, 0, 0); },
         [](uint32_t p, uint32_t) { return RefMono(p, 0, 0); }},
        {"mono tint", [](const Image &s, Image *d) { FilterMonoPixels(&s.buffer, &d->buffer, 100.0f, -40.0f); },
         [](uint32_t p, uint32_t) { return RefMono(p, 100.0f, -40.0f); }},
        {"mono over range", [](const Image &s, Image *d) { FilterMonoPixels(&s.buffer, &d->buffer, 500.0f, -500.0f); },
         [](uint32_t p, uint32_t) { return RefMono(p, 500.0f, -500.0f); }},
        {"invert", [](const Image &s, Image *d) { FilterInvertPixels(&s.buffer, &d->buffer); },
         [](uint32_t p, uint32_t) { return Bgra(255 - B(p), 255 - G(p), 255 - R(p), A(p)); }},
        {"premultiply", [](const Image &s, Image *d) { FilterPremulAlphaPixels(&s.buffer, &d->buffer); },
         [](uint32_t p, uint32_t) { return Bgra(B(p) * A(p) >> 8, G(p) * A(p) >> 8, R(p) * A(p) >> 8, A(p)); }},
        {"un-premultiply", [](const Image &s, Image *d) { FilterInterpAlphaPixels(&s.buffer, &d->buffer); },
         [](uint32_t p, uint32_t) {
             if (A(p) == 0) return 0u;
             // A colour larger than its alpha would pass 255: 200 with alpha 100 gives 510, which
             // is held to 255.
             auto u = [&](int c) { return std::min(c * 255 / A(p), 255); };
             return Bgra(u(B(p)), u(G(p)), u(R(p)), A(p));
         }},
        {"bright clip less, keep", [](const Image &s, Image *d) { FilterBrightClipPixels(&s.buffer, &d->buffer, 2, 128.0f, 0, 0); },
         [](uint32_t p, uint32_t old) { return Luma(p) >= (int)(128.0f / 255.0f * 255.0f * 4096.0f) ? p : old; }},
        {"bright clip greater, fill", [](const Image &s, Image *d) { FilterBrightClipPixels(&s.buffer, &d->buffer, 5, 60.0f, 1, 0x12345678u); },
         [](uint32_t p, uint32_t) { return Luma(p) > (int)(60.0f / 255.0f * 255.0f * 4096.0f) ? 0x12345678u : p; }},
        {"level", [](const Image &s, Image *d) { FilterLevelPixels(&s.buffer, &d->buffer, 30, 200, 1.7f, 10, 240); },
         [](uint32_t p, uint32_t) { return RefLevel(p, 30, 200, 1.7f, 10, 240); }},
        {"level reversed range", [](const Image &s, Image *d) { FilterLevelPixels(&s.buffer, &d->buffer, 200, 100, 0.0f, 255, 0); },
         [](uint32_t p, uint32_t) { return RefLevel(p, 200, 100, 0.0f, 255, 0); }},
        {"two colours", [](const Image &s, Image *d) { FilterTwoColorPixels(&s.buffer, &d->buffer, 100.0f, 0x11223344u, 0xAABBCCDDu); },
         [](uint32_t p, uint32_t) { return Luma(p) < 100 * 4096 ? 0x11223344u : 0xAABBCCDDu; }},
        {"gradient map", [&gradient](const Image &s, Image *d) { FilterGradientMapPixels(&s.buffer, &d->buffer, gradient); },
         [&gradient](uint32_t p, uint32_t) { return gradient[Luma(p) >> 12]; }},
        {"brightness scale", [](const Image &s, Image *d) { FilterBrightScalePixels(&s.buffer, &d->buffer, 40, 220); },
         [](uint32_t p, uint32_t) { return RefBrightScale(p, 40, 220); }},
        {"brightness scale reversed", [](const Image &s, Image *d) { FilterBrightScalePixels(&s.buffer, &d->buffer, 200, 100); },
         [](uint32_t p, uint32_t) { return RefBrightScale(p, 200, 100); }},
        {"hsb relative", [](const Image &s, Image *d) { FilterHsbPixels(&s.buffer, &d->buffer, 0, 75.0f, 30.0f, -20.0f); },
         [](uint32_t p, uint32_t) { return RefHsb(p, 0, 75.0f, 30.0f, -20.0f); }},
        {"hsb absolute", [](const Image &s, Image *d) { FilterHsbPixels(&s.buffer, &d->buffer, 1, 200.0f, -60.0f, 45.0f); },
         [](uint32_t p, uint32_t) { return RefHsb(p, 1, 200.0f, -60.0f, 45.0f); }},
        {"hsb absolute 360", [](const Image &s, Image *d) { FilterHsbPixels(&s.buffer, &d->buffer, 1, 360.0f, 0.0f, 0.0f); },
         [](uint32_t p, uint32_t) { return RefHsb(p, 1, 0.0f, 0.0f, 0.0f); }},
    };
    for (const CASE &c : cases) {
        SCOPED_TRACE(c.name);
        for (const auto &size : PIXEL_SIZES) {
            Image src(size[0], size[1]), dest(size[0], size[1]), old(size[0], size[1]);
            FillRandom(&src, 7u + size[0]);
            // The destination starts as noise from another seed, so a pixel that the kernel fails
            // to write is unlikely to pass by chance.
            FillRandom(&dest, 99u + size[1]);
            // Taken before the run, as the kernel overwrites the destination.
            CopyImageBuffer(0, 0, &dest.buffer, &old.buffer);
            c.run(src, &dest);
            ExpectPixels(dest, [&](int x, int y) { return c.reference(src.at(x, y), old.at(x, y)); });
        }
    }
}

TEST_F(GraphFilter, BlendKernelsFollowTheirFormulas) {
    // Both ends and a middle value: 100 / 255 becomes 100 in 256ths. At ratio 0 the lower types
    // must return the source unchanged.
    const float ratios[] = {0.0f, 100.0f / 255.0f, 1.0f};
    for (int type = 0; type < GRAPH_BLEND_TYPE_COUNT; ++type) {
        // The channel mix takes selectors rather than a ratio and is checked on its own after this
        // loop.
        if (type == GRAPH_BLEND_RGBA_MIX) continue;
        for (float ratio : ratios) {
            SCOPED_TRACE(testing::Message() << "type " << type << " ratio " << ratio);
            Image src(17, 5), blend(17, 5), dest(17, 5);
            FillRandom(&src, 3u);
            FillRandom(&blend, 4u);
            FilterBlendPixels(&src.buffer, &blend.buffer, &dest.buffer, type, ratio);
            ExpectPixels(dest, [&](int x, int y) { return RefBlend(type, src.at(x, y), blend.at(x, y), ratio); });
        }
    }
    Image src(3, 2), blend(3, 2), dest(3, 2);
    FillRandom(&src, 5u);
    FillRandom(&blend, 6u);
    // The four selectors give the source of red, green, blue and alpha, in that order. Values 0 to
    // 3 pick red, green, blue or alpha of the source, 4 to 7 the same of the blend picture; {4, 5,
    // 6, 3} is blend colour with source alpha.
    const int selectors[][4] = {{4, 5, 6, 3}, {0, 1, 2, 7}, {3, 3, 7, 0}};
    for (const auto &s : selectors) {
        FilterRgbaMixPixels(&src.buffer, &blend.buffer, &dest.buffer, s[0], s[1], s[2], s[3]);
        ExpectPixels(dest, [&](int x, int y) {
            auto pick = [&](int sel) {
                uint32_t p = sel < 4 ? src.at(x, y) : blend.at(x, y);
                int shift[4] = {16, 8, 0, 24};
                return (int)((p >> shift[sel & 3]) & 255);
            };
            return Bgra(pick(s[2]), pick(s[1]), pick(s[0]), pick(s[3]));
        });
    }
}

// The blur's weights against a Gaussian written out here: the amount is the variance, the kernel
// holds the centre and n - 1 taps on each side, and the taps sum to 1.
TEST_F(GraphFilter, BlurWeightsAreANormalisedGaussian) {
    // The requested width is rounded up to 8, 16 or 32 and limited to 32: 0 gives 8, 12 gives 16
    // and 100 gives 32.
    struct CASE {
        int WidthArgument;
        float Amount;
        int Width;
    };
    const CASE cases[] = {{0, 1.0f, 8}, {8, 4.0f, 8}, {12, 0.3f, 16}, {16, 9.0f, 16}, {17, 25.0f, 32},
                          {100, 400.0f, 32}, {32, 0.01f, 32}};
    for (const CASE &c : cases) {
        SCOPED_TRACE(testing::Message() << "width " << c.WidthArgument << " amount " << c.Amount);
        const float *floats;
        int w[16];
        ASSERT_EQ(ComputeGaussWeights(c.WidthArgument, c.Amount, &floats, w), c.Width);
        // The blur is symmetric, so half the width is enough to store, and 16 entries hold the
        // widest kernel.
        int n = c.Width / 2;
        std::vector<double> gauss(n);
        double total = 0;
        for (int i = 0; i < n; ++i) {
            gauss[i] = std::exp(-0.5 * i * i / c.Amount);
            // The centre counts once and the other taps twice, for the two sides. The sum of the
            // computed weights is formed the same way.
            total += i == 0 ? gauss[i] : 2 * gauss[i];
        }
        double sum = 0;
        for (int i = 0; i < n; ++i) {
            double expected = gauss[i] / total;
            // A fixed allowance plus a relative one: the outer taps are close to 0, where a
            // relative limit alone would be too strict.
            EXPECT_NEAR(floats[i], expected, 1e-5 + 1e-4 * expected) << "tap " << i;
            // The integer weights are in 65536ths, so the allowance is two units for rounding.
            EXPECT_NEAR(w[i], expected * 65536, 2.0) << "tap " << i;
            sum += i == 0 ? floats[i] : 2.0 * floats[i];
        }
        EXPECT_NEAR(sum, 1.0, 1e-5);
    }
    // A tiny amount is the centre tap alone.
    const float *floats;
    int w[16];
    ComputeGaussWeights(8, 1e-12f, &floats, w);
    EXPECT_EQ(w[0], 65536);
    EXPECT_EQ(w[1], 0);
}

TEST_F(GraphFilter, BlurAndScalersMatchTheirReferences) {
    const int widths[] = {0, 8, 9, 16, 17, 100};
    // 0.01: the centre weight alone, 65536.
    const float amounts[] = {0.01f, 0.3f, 1.0f, 25.0f, 400.0f};
    for (int width : widths) {
        for (float amount : amounts) {
            const float *floats;
            int w[16];
            int kernel = ComputeGaussWeights(width, amount, &floats, w);
            EXPECT_EQ(kernel, width <= 8 ? 8 : width <= 16 ? 16 : 32);
            // Beyond the shared sizes, a tall one whose rows pass through the vertical pass's
            // ring of table rows several times.
            std::vector<std::array<int, 2>> sizes;
            for (const auto &size : SIZES) sizes.push_back({size[0], size[1]});
            sizes.push_back({38, 300});
            for (const auto &size : sizes) {
                SCOPED_TRACE(testing::Message() << "width " << width << " amount " << amount
                                                << " size " << size[0] << "x" << size[1]);
                Image src(size[0], size[1]), dest(size[0], size[1]), ref(size[0], size[1]);
                FillRandom(&src, 11u * size[0] + size[1]);
                ASSERT_EQ(FilterGaussPixels(&src.buffer, &dest.buffer, kernel / 2, w), 0);
                // Kernel and reference receive the same integer weights, so this compares only the
                // convolution and must match exactly. The weights have their own test above.
                RefGauss(src, &ref, kernel / 2, w);
                ExpectPixels(dest, [&](int x, int y) { return ref.at(x, y); });
            }
        }
    }
    // Close amounts share their weights.
    const float *first, *second;
    int w1[16], w2[16];
    ComputeGaussWeights(16, 2.0f, &first, w1);
    ComputeGaussWeights(16, 2.0001f, &second, w2);
    // Width 16 uses eight weights, and those eight must be identical, not just close.
    EXPECT_EQ(std::memcmp(w1, w2, sizeof(int) * 8), 0);

    for (int divisor : {2, 4, 8}) {
        // Integer division drops the columns and rows that do not fill a whole block: 19 by 17
        // divided by 8 gives 2 by 2.
        Image src(19, 17), dest(19 / divisor, 17 / divisor);
        FillRandom(&src, 21u);
        FilterDownScalePixels(&src.buffer, &dest.buffer, divisor);
        ExpectPixels(dest, [&](int x, int y) {
            int sum[4] = {0, 0, 0, 0};
            for (int j = 0; j < divisor; ++j)
                for (int i = 0; i < divisor; ++i)
                    for (int c = 0; c < 4; ++c) sum[c] += (src.at(x * divisor + i, y * divisor + j) >> (8 * c)) & 255;
            // The shift divides by the number of pixels in a block, 4, 16 or 64, and drops the
            // fraction.
            int shift = divisor == 2 ? 2 : divisor == 4 ? 4 : 6;
            return Bgra(sum[0] >> shift, sum[1] >> shift, sum[2] >> shift, sum[3] >> shift);
        });
    }
    // Enlarging, shrinking, a single pixel spread over several, and an unchanged size.
    const int scales[][4] = {{9, 7, 18, 14}, {16, 12, 7, 5}, {1, 1, 3, 2}, {5, 3, 5, 3}};
    for (int taps : {4, 6}) {
        for (const auto &s : scales) {
            SCOPED_TRACE(testing::Message() << "taps " << taps << " " << s[0] << "x" << s[1]
                                            << " to " << s[2] << "x" << s[3]);
            Image src(s[0], s[1]), dest(s[2], s[3]);
            FillRandom(&src, 31u);
            ASSERT_EQ(FilterScalePixels(&src.buffer, &dest.buffer, s[2], s[3], 0, taps), 0);
            // The reference works in double precision, so two steps per channel are allowed here.
            ExpectPixels(dest, [&](int x, int y) { return RefScale(src, s[2], s[3], taps, x, y); }, 2);
            // A target of one row would leave the band below with no rows at all.
            if (s[3] < 2) continue;
            Image band(s[2], s[3] - 1);  // the rows from 1 on
            ASSERT_EQ(FilterScalePixels(&src.buffer, &band.buffer, s[2], s[3], 1, taps), 0);
            // No tolerance this time: starting at row 1 has to give the very rows of the full run,
            // or pictures written in bands would show seams.
            ExpectPixels(band, [&](int x, int y) { return dest.at(x, y + 1); });
        }
    }
}

TEST_F(GraphFilter, YuvKernelFollowsItsFormula) {
    // Both inputs are twice as wide as needed for the 4 by 4 result: the left half carries the
    // colour, the right half carries the alpha in the same form. Chroma has half the resolution in
    // each direction.
    Image luma(8, 4), uv(4, 2), dest(4, 4);
    FillRandom(&luma, 41u);
    FillRandom(&uv, 42u);
    for (int withAlpha : {0, 1}) {
        FilterYuvPixels(&luma.buffer, &uv.buffer, &dest.buffer, 2, 2, withAlpha);
        ExpectPixels(dest, [&](int x, int y) {
            // Brightness sits in the blue channel of the first picture, the two chroma values in
            // blue and green of the second. One chroma pixel serves a block of 2 by 2.
            int Y = B(luma.at(x, y)), U = B(uv.at(x / 2, y / 2)), V = G(uv.at(x / 2, y / 2));
            // Alpha is worked out like a red channel from the right half, 4 columns over in luma
            // and 2 in chroma. With chroma at the neutral 128 it equals the stored brightness.
            int a = withAlpha ? Clamp15(B(luma.at(x + 4, y)) * 32768 + (G(uv.at(x / 2 + 2, y / 2)) - 128) * 45940) : 255;
            return Bgra(Clamp15(Y * 32768 + (U - 128) * 58064),
                        Clamp15(Y * 32768 - (U - 128) * 11272 - (V - 128) * 23396),
                        Clamp15(Y * 32768 + (V - 128) * 45940), a);
        });
    }
}

// ---------------------------------------------------------------- the public calls on graphs

TEST_F(GraphFilter, KnownPixelsThroughThePublicCalls) {
    // The expected pixels are written as literals, not taken from the references, so an error
    // shared by a kernel and its reference would still be found here.
    struct CASE {
        const char *name;
        uint32_t in;
        std::function<int(int)> run;
        uint32_t out;
    };
    // White at threshold 255 counts as below it, because its brightness 1043970 is less than 255 *
    // 4096 = 1044480; it takes the first colour, with alpha 4. Premultiplied white is 255 * 255 >>
    // 8 = 254.
    const CASE cases[] = {
        {"mono of white", 0xFFFFFFFFu, [](int g) { return ApplyGraphFilter(g, 0, 0, 0); }, 0xFFFEFEFEu},
        {"level identity drops one", 0xFF010080u, [](int g) { return ApplyGraphFilter(g, 7, 0, 255, 100, 0, 255); }, 0xFF00007Fu},
        {"premultiply of white", 0xFFFFFFFFu, [](int g) { return ApplyGraphFilter(g, 10); }, 0xFFFEFEFEu},
        {"two colours at 255", 0xFFFFFFFFu, [](int g) { return ApplyGraphFilter(g, 8, 255, MakeScreenColor(1, 2, 3), 4, MakeScreenColor(9, 9, 9), 255); }, 0x04010203u},
        {"hsb bright 255", 0xFF204060u, [](int g) { return ApplyGraphFilter(g, 5, 0, 0, 0, 255); }, 0xFFFEFEFEu},
        {"brightness scale red", 0xFFFF0000u, [](int g) { return ApplyGraphFilter(g, 4, 0, 255); }, 0xFFFD0000u},
        {"hsb grey stays", 0xFF646464u, [](int g) { return ApplyGraphFilter(g, 5, 0, 120, 0, 0); }, 0xFF646464u},
        {"blur of uniform", 0xFF808080u, [](int g) { return ApplyGraphFilter(g, 1, 32, 500); }, 0xFF7F7F7Fu},
        {"gauss amount 0 copies", 0xFF123456u, [](int g) { return ApplyGraphFilter(g, 1, 8, 0); }, 0xFF123456u},
    };
    int gradient = MakeFilledGraph(1, 4, 0x80112233u);  // one pixel wide: one colour for all
    const CASE more[] = {
        {"gradient map one pixel wide", 0xFF405060u, [gradient](int g) { return ApplyGraphFilter(g, 9, gradient, 0); }, 0x80112233u},
        {"gradient map reversed", 0xFFFFFFFFu, [gradient](int g) { return ApplyGraphFilter(g, 9, gradient, 1); }, 0x80112233u},
    };
    // Only pointers are gathered, so both tables have to stay alive through the loop.
    std::vector<const CASE *> all;
    for (const CASE &c : cases) all.push_back(&c);
    for (const CASE &c : more) all.push_back(&c);
    for (const CASE *pc : all) {
        const CASE &c = *pc;
        SCOPED_TRACE(c.name);
        int graph = MakeFilledGraph(5, 3, c.in);
        ASSERT_GE(graph, 0);
        EXPECT_EQ(c.run(graph), 0);
        Image out(5, 3);
        ReadGraph(graph, &out);
        uint32_t expected = c.out;
        if (std::string(c.name) == "blur of uniform") {
            // Each pass keeps a channel's value or loses one to the truncated weights.
            EXPECT_LE(std::abs(G(out.at(2, 1)) - 0x80), 2);  // at most one per pass
            // The middle pixel becomes the expected value for the rest, so the comparison below
            // checks that the result is still uniform.
            expected = out.at(2, 1);
        }
        ExpectPixels(out, [&](int, int) { return expected; });
        DeleteHandle(graph);
    }
    DeleteHandle(gradient);
}

TEST_F(GraphFilter, RectanglesAreClippedAndWrittenAtTheDestinationPoint) {
    Image picture(16, 12);
    FillRandom(&picture, 51u);
    int src = MakeGraph(picture);
    int dest = MakeFilledGraph(20, 15, 0xFF0000FFu);
    ASSERT_GE(src, 0);
    ASSERT_GE(dest, 0);
    // A rectangle starting at (-10, -5) reads from (0, 0) and writes at (10, 5), cut at the
    // destination's right and bottom edges.
    ASSERT_EQ(ApplyGraphFilterRectToGraph(src, dest, -10, -5, 16, 12, 0, 0, 6), 0);
    Image out(20, 15);
    ReadGraph(dest, &out);
    ExpectPixels(out, [&](int x, int y) {
        // The 10 columns and 5 rows before the destination point must keep the original fill.
        if (x < 10 || y < 5) return 0xFF0000FFu;
        uint32_t p = picture.at(x - 10, y - 5);
        return Bgra(255 - B(p), 255 - G(p), 255 - R(p), A(p));
    });
    // Wholly outside: 0 and nothing changes.
    EXPECT_EQ(ApplyGraphFilterRectToGraph(src, dest, 30, 0, 40, 5, 0, 0, 6), 0);
    // The source rectangle is valid but the destination point is right of the 20-pixel-wide graph,
    // so nothing is left after clipping.
    EXPECT_EQ(ApplyGraphFilterRectToGraph(src, dest, 0, 0, 5, 5, 25, 0, 6), 0);
    Image again(20, 15);
    ReadGraph(dest, &again);
    ExpectPixels(again, [&](int x, int y) { return out.at(x, y); });

    // Down-scale: argument 1 -> 2, 3 -> 4, 5 -> 8; the source is cut in destination pixels
    // times the divisor.
    const int arguments[][2] = {{1, 2}, {3, 4}, {5, 8}};
    for (const auto &a : arguments) {
        // Filled with a solid colour so that areas the reduced picture does not reach can be told
        // apart.
        int small = MakeFilledGraph(3, 2, 0xFF00FF00u);
        ASSERT_EQ(ApplyGraphFilterToGraph(src, small, 2, a[0]), 0);
        Image got(3, 2);
        ReadGraph(small, &got);
        Image reduced(16 / a[1], 12 / a[1]);
        FilterDownScalePixels(&picture.buffer, &reduced.buffer, a[1]);
        ExpectPixels(got, [&](int x, int y) {
            // Divided by 8 the picture is only 2 by 1, which leaves part of the 3 by 2 graph
            // untouched; divided by 2 or 4 it is larger and gets cut.
            return x < reduced.w() && y < reduced.h() ? reduced.at(x, y) : 0xFF00FF00u;
        });
        DeleteHandle(small);
    }
    DeleteHandle(src);
    DeleteHandle(dest);
}

TEST_F(GraphFilter, InPlaceRunsAndTwoGraphFilters) {
    Image picture(16, 12);
    FillRandom(&picture, 61u);
    // The in-place down-scale leaves the reduced picture at the corner, the rest transparent.
    int graph = MakeGraph(picture);
    ASSERT_EQ(ApplyGraphFilter(graph, 2, 4), 0);
    Image reduced(4, 3), out(16, 12);
    FilterDownScalePixels(&picture.buffer, &reduced.buffer, 4);
    ReadGraph(graph, &out);
    ExpectPixels(out, [&](int x, int y) { return x < 4 && y < 3 ? reduced.at(x, y) : 0u; });
    DeleteHandle(graph);

    // Blur in place equals the blur of a copy.
    graph = MakeGraph(picture);
    ASSERT_EQ(ApplyGraphFilter(graph, 1, 16, 300), 0);
    const float *floats;
    int w[16];
    // The public call takes the amount in hundredths, so 300 there corresponds to 3.0 here.
    ComputeGaussWeights(16, 3.0f, &floats, w);
    Image blurred(16, 12);
    // Computed from the untouched picture: a run in place that read pixels it had already blurred
    // would differ.
    RefGauss(picture, &blurred, 8, w);
    ReadGraph(graph, &out);
    ExpectPixels(out, [&](int x, int y) { return blurred.at(x, y); });
    DeleteHandle(graph);

    // Bicubic 2x into a larger graph and Lanczos-3 down into a smaller one.
    int src = MakeGraph(picture);
    int big = MakeFilledGraph(32, 24, 0);
    ASSERT_EQ(ApplyGraphFilterToGraph(src, big, 16, 32, 24), 0);
    Image scaled(32, 24);
    ReadGraph(big, &scaled);
    ExpectPixels(scaled, [&](int x, int y) { return RefScale(picture, 32, 24, 4, x, y); }, 2);
    int wide = MakeFilledGraph(4096, 40, 0);  // written in several bands of rows
    ASSERT_EQ(ApplyGraphFilterToGraph(src, wide, 16, 4096, 40), 0);
    Image wideOut(4096, 40);
    ReadGraph(wide, &wideOut);
    ExpectPixels(wideOut, [&](int x, int y) { return RefScale(picture, 4096, 40, 4, x, y); }, 2);
    DeleteHandle(wide);
    int small = MakeFilledGraph(6, 5, 0);
    ASSERT_EQ(ApplyGraphFilterToGraph(src, small, 17, 8, 6), 0);  // cut at the graph's edge
    Image down(6, 5);
    ReadGraph(small, &down);
    // The reference uses the requested 8 by 6, not the graph's 6 by 5: cutting must not change the
    // scale.
    ExpectPixels(down, [&](int x, int y) { return RefScale(picture, 8, 6, 6, x, y); }, 2);

    // A blend run: multiply with a blend graph at half ratio, and the channel mix.
    Image other(16, 12);
    FillRandom(&other, 62u);
    int blend = MakeGraph(other);
    int target = MakeFilledGraph(16, 12, 0);
    ASSERT_EQ(RunGraphFilter(1, src, blend, target, 128, 2, 0, 0, 16, 12, 0, 0, 0, 0, 0), 0);
    ReadGraph(target, &out);
    ExpectPixels(out, [&](int x, int y) {
        // The public ratio runs from 0 to 255. 128 / 255 becomes 128 in 256ths, half of the full
        // weight.
        return RefBlend(2, picture.at(x, y), other.at(x, y), 128 / 255.0f);
    });
    // The ratio is clamped: 300 acts as 255, -5 as 0.
    const int ratios[][2] = {{300, 255}, {-5, 0}};
    for (const auto &r : ratios) {
        ASSERT_EQ(RunGraphFilter(1, src, blend, target, r[0], 0, 0, 0, 16, 12, 0, 0, 0, 0, 0), 0);
        ReadGraph(target, &out);
        ExpectPixels(out, [&](int x, int y) {
            return RefBlend(0, picture.at(x, y), other.at(x, y), r[1] / 255.0f);
        });
    }
    ASSERT_EQ(RunGraphFilter(1, src, blend, target, 0, 1, 0, 0, 16, 12, 0, 0, 0, 0, 0, 4, 5, 6, 3), 0);
    ReadGraph(target, &out);
    // The ratio passed is 0, yet the blend colours appear in full: the mix goes by its selectors
    // alone.
    ExpectPixels(out, [&](int x, int y) { return (other.at(x, y) & 0xFFFFFF) | (picture.at(x, y) & 0xFF000000u); });

    // YUV with a half-size chroma graph, opaque and with alpha from the right half.
    Image luma(16, 12), chroma(8, 6);
    FillRandom(&luma, 63u);
    FillRandom(&chroma, 64u);
    int lumaGraph = MakeGraph(luma), uvGraph = MakeGraph(chroma);
    ASSERT_EQ(ApplyGraphFilterToGraph(lumaGraph, target, 13, uvGraph), 0);
    ReadGraph(target, &out);
    Image expected(16, 12);
    // The kernel is compared with its formula in another test, so here it can supply the expected
    // picture for the public call.
    FilterYuvPixels(&luma.buffer, &chroma.buffer, &expected.buffer, 2, 2, 0);
    ExpectPixels(out, [&](int x, int y) { return expected.at(x, y); });
    // Half the width of the luma graph, since the right half is used up as alpha.
    int half = MakeFilledGraph(8, 12, 0);
    ASSERT_EQ(ApplyGraphFilterRectToGraph(lumaGraph, half, 0, 0, 8, 12, 0, 0, 15, uvGraph), 0);
    Image halfOut(8, 12), halfExpected(8, 12);
    ReadGraph(half, &halfOut);
    FilterYuvPixels(&luma.buffer, &chroma.buffer, &halfExpected.buffer, 2, 2, 1);
    ExpectPixels(halfOut, [&](int x, int y) { return halfExpected.at(x, y); });
    for (int g : {src, big, small, blend, target, lumaGraph, uvGraph, half}) DeleteHandle(g);
}

// Each refused call must return -1, write to the log and leave the target graph as it was; the
// picture is compared after every case.
TEST_F(GraphFilter, BadInputIsRefusedWithALogLine) {
    Image picture(12, 9);
    FillRandom(&picture, 71u);
    int graph = MakeGraph(picture);
    int third = MakeFilledGraph(4, 9, 0xFF808080u);
    int tiny = MakeFilledGraph(1, 1, 0);
    // A quarter of the width and about half the height of the 12 by 9 graph.
    int quarterHalf = MakeFilledGraph(3, 4, 0xFF808080u);  // accepted sizes, no chroma layout
    ASSERT_GE(graph, 0);
    struct CASE {
        const char *name;
        std::function<int()> run;
    };
    // The calls capture the handles by reference and run before any of the graphs is deleted. Most
    // use the same graph as source and destination, so a call that wrote anything before refusing
    // would change the picture.
    const CASE cases[] = {
        {"type 18", [&] { return ApplyGraphFilter(graph, 18); }},
        {"type -1", [&] { return ApplyGraphFilter(graph, -1); }},
        {"bad handle", [&] { return ApplyGraphFilter(0x7FFFFFF, 6); }},
        {"handle of another kind", [&] { return ApplyGraphFilterToGraph((HANDLE_KIND_FONT << 26) | 1, graph, 6); }},
        {"bad destination", [&] { return ApplyGraphFilterToGraph(graph, -1, 6); }},
        {"empty rectangle", [&] { return ApplyGraphFilterRectToGraph(graph, graph, 5, 0, 5, 9, 0, 0, 6); }},
        {"bright clip compare 3", [&] { return ApplyGraphFilter(graph, 3, 3, 128, 0, 0, 0); }},
        {"uv a third wide", [&] { return ApplyGraphFilterToGraph(graph, graph, 13, third); }},
        {"uv of no chroma layout", [&] { return ApplyGraphFilterToGraph(graph, graph, 13, quarterHalf); }},
        {"uv not a graph", [&] { return ApplyGraphFilterToGraph(graph, graph, 13, -1); }},
        {"yuv without uv in software", [&] { return ApplyGraphFilter(graph, 12); }},
        {"rra not the left half", [&] { return ApplyGraphFilterToGraph(graph, graph, 15, graph); }},
        {"gradient not a graph", [&] { return ApplyGraphFilter(graph, 9, -1, 0); }},
        {"scale to nothing", [&] { return ApplyGraphFilter(graph, 16, 0, 5); }},
        {"blend graph missing", [&] { return RunGraphFilter(1, graph, -1, graph, 255, 0, 0, 0, 12, 9, 0, 0, 0, 0, 0); }},
        {"blend type 18", [&] { return RunGraphFilter(1, graph, graph, graph, 255, 18, 0, 0, 12, 9, 0, 0, 0, 0, 0); }},
        {"mix selector 8", [&] { return RunGraphFilter(1, graph, graph, graph, 255, 1, 0, 0, 12, 9, 0, 0, 0, 0, 0, 0, 1, 2, 8); }},
        {"blend graph too small", [&] { return RunGraphFilter(1, graph, tiny, graph, 255, 0, 0, 0, 12, 9, 0, 0, 0, 0, 0); }},
    };
    for (const CASE &c : cases) {
        SCOPED_TRACE(c.name);
        // Created before the call and anew for each case, so a line logged by an earlier case
        // cannot satisfy the check.
        RuvioTest::LogCapture log;
        EXPECT_EQ(c.run(), -1);
        EXPECT_FALSE(log.Text().empty());
        Image out(12, 9);
        ReadGraph(graph, &out);
        ExpectPixels(out, [&](int x, int y) { return picture.at(x, y); });
    }
    DeleteHandle(graph);
    DeleteHandle(third);
    DeleteHandle(tiny);
    DeleteHandle(quarterHalf);
}

}  // namespace
