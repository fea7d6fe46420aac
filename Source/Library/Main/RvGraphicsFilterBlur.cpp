// Neighbourhood filters: the Gaussian blur, the box down-scale by 2, 4 or 8, and the bicubic
// and Lanczos-3 scalers.
#include "RvCLib.h"
#include "RvGraphicsFilter.h"
#include "RvLog.h"
#include "RvMemory.h"

#include <cmath>
#include <cstring>

#include <emmintrin.h>

namespace Ruvio {

namespace {

// The blur weights last computed, shared by the software and the device path.
struct GAUSS_WEIGHT_CACHE {
    int Width;
    float Amount;
    float Weights[16];
};
// Width 0 equals none of the kernel widths 8, 16 and 32, so the first request always computes the
// weights.
GAUSS_WEIGHT_CACHE GaussCache = {0, -10000000.0f, {}};

// Rounds the request up to a supported width, for example 10 to 16; half of it is the weight count
// n used by the blur passes.
int GaussKernelWidth(int argument) {
    if (argument <= 8) return 8;
    return argument <= 16 ? 16 : 32;
}

// ---------------------------------------------------------------- scaling

const int SCALE_WEIGHT_BITS = 14;
const double PI = 3.14159265358979323846;

// The cubic convolution kernel with a = -0.5. Half-way between two pixels the four taps weigh
// -0.0625, 0.5625, 0.5625 and -0.0625; the negative ones can push results outside 0-255, so later
// steps clamp.
double CubicWeight(double t) {
    const double a = -0.5;
    t = std::fabs(t);
    if (t <= 1.0) return ((a + 2.0) * t - (a + 3.0)) * t * t + 1.0;
    if (t < 2.0) return ((a * t - 5.0 * a) * t + 8.0 * a) * t - 4.0 * a;
    return 0.0;
}

double Lanczos3Weight(double t) {
    t = std::fabs(t);
    // At zero the formula below would divide zero by zero; its limit is 1.
    if (t < 1e-9) return 1.0;
    if (t >= 3.0) return 0.0;
    return 3.0 * std::sin(PI * t) * std::sin(PI * t / 3.0) / (PI * PI * t * t);
}

// Per output position: the first source position of its taps and the integer weights, which
// add up to 1 << SCALE_WEIGHT_BITS. Positions are clamped to the source.
struct SCALE_TAPS {
    int Taps;
    int *Positions;  // count x Taps
    int *Weights;    // count x Taps
};

// On failure one of the two arrays may already be allocated, so the caller must call
// ReleaseScaleTaps in that case as well. first is the position of the first output within the full
// scaled length, which lets a band be built on its own.
int BuildScaleTaps(int srcLength, int fullLength, int first, int count, int taps,
                   SCALE_TAPS *out) {
    out->Taps = taps;
    out->Positions = static_cast<int *>(AllocTracked(count * taps * 4, RV_HERE));
    out->Weights = static_cast<int *>(AllocTracked(count * taps * 4, RV_HERE));
    if (out->Positions == nullptr || out->Weights == nullptr) return -1;
    // The number of taps left of the base position: 1 of 4, or 2 of 6.
    int before = taps / 2 - 1;
    for (int i = 0; i < count; ++i) {
        // Maps pixel centre to pixel centre. Doubling 100 pixels to 200 puts output 0 at -0.25, so
        // base is -1 and frac 0.75, and the four taps -2 to 1 are clamped to 0, 0, 0, 1.
        double centre = (first + i + 0.5) * srcLength / fullLength - 0.5;
        // Floor is needed because centre can be negative: a plain cast would turn -0.25 into 0 and
        // make frac negative.
        int base = (int)std::floor(centre);
        double frac = centre - base;
        int sum = 0, largest = 0;
        for (int k = 0; k < taps; ++k) {
            double t = frac - (k - before);
            double w = taps == 4 ? CubicWeight(t) : Lanczos3Weight(t);
            int p = base - before + k;
            out->Positions[i * taps + k] = p < 0 ? 0 : p >= srcLength ? srcLength - 1 : p;
            int iw = (int)std::lround(w * (1 << SCALE_WEIGHT_BITS));
            out->Weights[i * taps + k] = iw;
            sum += iw;
            if (iw > out->Weights[i * taps + largest]) largest = k;
        }
        // The rounding remainder goes to the largest weight, where it matters least. Without it
        // flat areas would change in brightness: the Lanczos weights at a half-way position add up
        // to only about 0.994.
        out->Weights[i * taps + largest] += (1 << SCALE_WEIGHT_BITS) - sum;
    }
    return 0;
}

void ReleaseScaleTaps(SCALE_TAPS *t) {
    FreeTracked(t->Positions);
    FreeTracked(t->Weights);
}

// ---------------------------------------------------------------- scaling passes (SSE2)

inline __m128i WeightPair(int first, int second) {
    // Packs two signed 16-bit weights into each 32-bit lane, the layout _mm_madd_epi16 multiplies
    // and adds in pairs. The mask stops the sign bits of a negative first weight from overwriting
    // the second.
    return _mm_set1_epi32((int)(((uint32_t)second << 16) | ((uint32_t)first & 0xFFFF)));
}

// One source row to the output width; each channel keeps 6 fraction bits as a 16-bit value.
void ScaleRowAcross(const uint32_t *src, int16_t *out, int outW, const SCALE_TAPS &t) {
    const __m128i zero = _mm_setzero_si128(), round = _mm_set1_epi32(1 << 7);
    for (int x = 0; x < outW; ++x) {
        const int *pos = t.Positions + x * t.Taps, *wt = t.Weights + x * t.Taps;
        __m128i acc = round;
        // Taps are taken two at a time, so the tap count must be even.
        for (int k = 0; k < t.Taps; k += 2) {
            __m128i p0 = _mm_cvtsi32_si128((int)src[pos[k]]);
            __m128i p1 = _mm_cvtsi32_si128((int)src[pos[k + 1]]);
            // Interleaving puts the same channel of both pixels side by side, so each 32-bit lane
            // of the multiply-add holds one channel's sum.
            __m128i both = _mm_unpacklo_epi8(_mm_unpacklo_epi8(p0, p1), zero);
            acc = _mm_add_epi32(acc, _mm_madd_epi16(both, WeightPair(wt[k], wt[k + 1])));
        }
        // Weights have 14 fraction bits; dropping 8 leaves 6, so 255 becomes 16320 and there is
        // room in 16 bits for overshoot on either side.
        __m128i v = _mm_srai_epi32(acc, 8);
        _mm_storel_epi64(reinterpret_cast<__m128i *>(out + x * 4), _mm_packs_epi32(v, v));
    }
}

// One output row from the taps' rows (row indexes into rows) of 16-bit values: rounded,
// clamped bytes.
void ScaleRowsDown(const int16_t *rows, int count, const int *pos, const int *wt, int taps,
                   uint8_t *out) {
    // Half of 1 << 20: the values' 6 fraction bits and the weights' 14 make 20 to round away.
    const __m128i round = _mm_set1_epi32(1 << 19);
    const int16_t *r[6];
    for (int k = 0; k < taps; ++k) r[k] = rows + (intptr_t)pos[k] * count;
    int i = 0;
    for (; i + 8 <= count; i += 8) {
        __m128i lo = round, hi = round;
        for (int k = 0; k < taps; k += 2) {
            __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(r[k] + i));
            __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(r[k + 1] + i));
            __m128i w = WeightPair(wt[k], wt[k + 1]);
            lo = _mm_add_epi32(lo, _mm_madd_epi16(_mm_unpacklo_epi16(a, b), w));
            hi = _mm_add_epi32(hi, _mm_madd_epi16(_mm_unpackhi_epi16(a, b), w));
        }
        // The first pack keeps the sign and the second clamps to 0-255, so overshoot from negative
        // weights cannot wrap round.
        __m128i v = _mm_packs_epi32(_mm_srai_epi32(lo, 20), _mm_srai_epi32(hi, 20));
        _mm_storel_epi64(reinterpret_cast<__m128i *>(out + i), _mm_packus_epi16(v, v));
    }
    // An odd output width leaves one pixel, four values, after the steps of eight; the same sums
    // and rounding are used for it.
    for (; i < count; ++i) {
        int sum = 1 << 19;
        for (int k = 0; k < taps; ++k) sum += wt[k] * r[k][i];
        out[i] = (uint8_t)FilterClampByte(sum >> 20);
    }
}

// ---------------------------------------------------------------- blur passes

// One line of a blur pass: padded holds the line's pixels with n2 = 2n - 2 copies of the end
// pixels on both sides; out receives length pixels at a stride of outStep pixels.
void BlurLine(const uint32_t *padded, int length, int n, const int *w, uint32_t *out,
              intptr_t outStep) {
    // The furthest pixel read is 2k away for k = n - 1, which is exactly the padding on each side:
    // 6 pixels for n = 4.
    int n2 = 2 * n - 2;
    for (int x = 0; x < length; ++x) {
        const uint32_t *p = padded + n2 + x;
        uint32_t result = 0;
        for (int c = 0; c < 32; c += 8) {
            int sum = 0;
            // Each weight covers two neighbouring pixels on both sides, at distances 2k - 1 and
            // 2k, so n weights reach 2n - 2 pixels out.
            for (int k = 1; k < n; ++k)
                sum += w[k] * (int)(((p[1 - 2 * k] >> c) & 0xFF) + ((p[-2 * k] >> c) & 0xFF) +
                                    ((p[2 * k - 1] >> c) & 0xFF) + ((p[2 * k] >> c) & 0xFF));
            // The weights are scaled so that w[0] plus twice the others is about 65536. Four
            // pixels share each outer weight, so their sum is halved before the centre is added.
            int v = ((sum >> 1) + w[0] * (int)((p[0] >> c) & 0xFF)) >> 16;
            result |= (uint32_t)(v & 0xFF) << c;
        }
        out[x * outStep] = result;
    }
}

// step lets the same code read a row (1) or a column (the pitch in pixels). length must be at
// least 1, and padded must hold length + 2 * n2 pixels.
void PadLine(uint32_t *padded, const uint32_t *line, intptr_t step, int length, int n2) {
    for (int i = 0; i < n2; ++i) padded[i] = line[0];
    for (int x = 0; x < length; ++x) padded[n2 + x] = line[x * step];
    for (int i = 0; i < n2; ++i) padded[n2 + length + i] = line[(length - 1) * step];
}

}  // namespace

// The returned pointer refers to the shared cache, so its contents change when a later call asks
// for another width or amount. Only the first n integer weights are filled, n being half the
// returned width.
int ComputeGaussWeights(int widthArgument, float amount, const float **weights,
                        int integerWeights[16]) {
    int width = GaussKernelWidth(widthArgument), n = width / 2;
    float change = GaussCache.Amount - amount;
    // Amounts within 0.0002 of the cached one reuse its weights.
    if (change > 0.0002f || change < -0.0002f || GaussCache.Width != width) {
        GaussCache.Amount = amount;
        GaussCache.Width = width;
        // Keeps the division in the exponent away from zero for a zero or negative amount; the
        // outer weights then vanish and the centre takes everything.
        float v = amount > 1e-10f ? amount : 1e-10f;
        float total = 0.0f;
        for (int i = 0; i < n; ++i) {
            // amount takes the place of the variance: with amount 1 and n = 4 the raw weights are
            // about 1, 0.607, 0.135 and 0.011. The total counts all but the first twice, as they
            // apply on both sides, and the centre ends near 0.399.
            GaussCache.Weights[i] = ExpF((float)(i * i) * -0.5f / v);
            total += i == 0 ? GaussCache.Weights[i] : 2.0f * GaussCache.Weights[i];
        }
        for (int i = 0; i < n; ++i) GaussCache.Weights[i] /= total;
    }
    *weights = GaussCache.Weights;
    for (int i = 0; i < n; ++i) integerWeights[i] = (int)(GaussCache.Weights[i] * 65536.0f);
    return width;
}

int FilterGaussPixels(const IMAGE_BUFFER *src, IMAGE_BUFFER *dest, int n, const int *weights) {
    // A zero result means the vector form has done the whole job; otherwise the one-pixel passes
    // below do it.
    if (FilterGaussPixelsSse2(src, dest, n, weights) == 0) return 0;
    int w = src->Width, h = src->Height, n2 = 2 * n - 2;
    // One padded buffer serves rows and columns alike, so it is sized for the longer side.
    int longest = w > h ? w : h;
    IMAGE_BUFFER temp;
    if (CreateArgb8ImageBuffer(w, h, &temp) != 0) return -1;
    uint32_t *padded = static_cast<uint32_t *>(AllocTracked((longest + 2 * n2) * 4, RV_HERE));
    if (padded == nullptr) {
        ReleaseImageBuffer(&temp);
        return -1;
    }
    // The blur is separable: rows go from src to temp, then columns from temp to dest. The column
    // pass must read temp, since it needs every row already blurred across.
    for (int y = 0; y < h; ++y) {
        PadLine(padded, FilterRow(src, y), 1, w, n2);
        BlurLine(padded, w, n, weights, FilterRow(&temp, y), 1);
    }
    // Pitch counts bytes, while BlurLine and PadLine step in 4-byte pixels.
    intptr_t tempStep = temp.Pitch / 4, destStep = dest->Pitch / 4;
    for (int x = 0; x < w; ++x) {
        PadLine(padded, FilterRow(&temp, 0) + x, tempStep, h, n2);
        BlurLine(padded, h, n, weights, FilterRow(dest, 0) + x, destStep);
    }
    FreeTracked(padded);
    ReleaseImageBuffer(&temp);
    return 0;
}

void FilterDownScalePixels(const IMAGE_BUFFER *src, IMAGE_BUFFER *dest, int divisor) {
    // The shift divides by the divisor * divisor pixels of a block: 4, 16 or 64. The average is
    // rounded down, so 10, 11, 11, 11 gives 43 >> 2 = 10.
    int shift = divisor == 2 ? 2 : divisor == 4 ? 4 : 6;
    for (int y = 0; y < dest->Height; ++y) {
        uint32_t *d = FilterRow(dest, y);
        for (int x = 0; x < dest->Width; ++x) {
            int sum[4] = {0, 0, 0, 0};
            for (int j = 0; j < divisor; ++j) {
                const uint32_t *s = FilterRow(src, y * divisor + j) + x * divisor;
                for (int i = 0; i < divisor; ++i)
                    for (int c = 0; c < 4; ++c) sum[c] += (int)((s[i] >> (8 * c)) & 0xFF);
            }
            d[x] = PackFilterPixel(sum[0] >> shift, sum[1] >> shift, sum[2] >> shift, sum[3] >> shift);
        }
    }
}

// fullWidth and fullHeight set the scale, while dest may hold only part of the picture: its left
// columns, and the rows from firstRow on.
int FilterScalePixels(const IMAGE_BUFFER *src, IMAGE_BUFFER *dest, int fullWidth,
                      int fullHeight, int firstRow, int taps) {
    int outW = dest->Width, outH = dest->Height;
    // The pointers start as null because the failure path releases both tables, even when the
    // second was never built.
    SCALE_TAPS across = {}, down = {};
    // The source rows scaled across, one slot per row modulo the tap count: the rows an output
    // row reads are consecutive, and they only move down.
    int16_t *slots = nullptr;
    // Held in 64 bits so that the size test below sees the true product before it is narrowed to
    // int.
    int64_t slotBytes = (int64_t)outW * 4 * 2;
    int failed = BuildScaleTaps(src->Width, fullWidth, 0, outW, taps, &across) != 0 ||
                 BuildScaleTaps(src->Height, fullHeight, firstRow, outH, taps, &down) != 0 ||
                 slotBytes * taps > 0x7FFFFFFF;
    if (!failed) slots = static_cast<int16_t *>(AllocTracked((int)(slotBytes * taps), RV_HERE));
    if (failed || slots == nullptr) {
        FreeTracked(slots);
        ReleaseScaleTaps(&across);
        ReleaseScaleTaps(&down);
        return -1;
    }
    // No source row is -1, so every slot is filled on first use.
    int slotRow[6] = {-1, -1, -1, -1, -1, -1};
    int rowAt[6];
    for (int y = 0; y < outH; ++y) {
        const int *pos = down.Positions + y * taps;
        for (int k = 0; k < taps; ++k) {
            // With four taps, rows 5 to 8 use slots 1, 2, 3 and 0; moving on to rows 6 to 9 scales
            // only row 9, into the slot of row 5. Rows repeated by clamping at an edge share one
            // slot.
            int slot = pos[k] % taps;
            if (slotRow[slot] != pos[k]) {
                ScaleRowAcross(FilterRow(src, pos[k]), slots + (intptr_t)slot * outW * 4, outW,
                               across);
                slotRow[slot] = pos[k];
            }
            rowAt[k] = slot;
        }
        ScaleRowsDown(slots, outW * 4, rowAt, down.Weights + y * taps, taps,
                      reinterpret_cast<uint8_t *>(FilterRow(dest, y)));
    }
    FreeTracked(slots);
    ReleaseScaleTaps(&across);
    ReleaseScaleTaps(&down);
    return 0;
}

// ---------------------------------------------------------------- kernels

int GraphFilterGauss(GRAPH_FILTER_INFO *info, int width, float amount) {
    const float *weights = nullptr;
    int integerWeights[16];
    // Computed before the branch because both paths need it: the device takes the float weights,
    // the software passes the integer ones.
    int kernelWidth = ComputeGaussWeights(width, amount, &weights, integerWeights);
    if (HwFilterRunsOnDevice()) {
        HwGraphFilterGauss(info, kernelWidth, amount, weights);
        return 0;
    }
    if (SetupFilterImages(info, 1, -1, -1, nullptr) != 0) return -1;
    // Next to no blur leaves only the centre weight, so the picture is copied instead of filtered.
    if (amount < 1e-7f) {
        CopyImageBuffer(0, 0, &info->SrcImage, &info->DestImage);
        return WriteBackFilterImage(info);
    }
    if (FilterGaussPixels(&info->SrcImage, &info->DestImage, kernelWidth / 2, integerWeights) !=
        0) {
        // This path leaves without WriteBackFilterImage, so it releases both images itself.
        ReleaseImageBuffer(&info->SrcImage);
        ReleaseImageBuffer(&info->DestImage);
        return LogText(L"ガウスフィルター用の作業メモリの確保に失敗しました\n");
    }
    return WriteBackFilterImage(info);
}

int GraphFilterDownScale(GRAPH_FILTER_INFO *info, int divisor) {
    if (HwFilterRunsOnDevice()) {
        HwGraphFilterDownScale(info, divisor);
        return 0;
    }
    // FilterDownScalePixels has shifts for these three divisors only, and the test also keeps zero
    // out of the divisions below.
    if (divisor != 2 && divisor != 4 && divisor != 8)
        return LogFormat(L"縮小フィルターの縮小率が不正です %d", divisor);
    // Whole blocks only: a width of 101 by 4 gives 25, and the last column is not read.
    unsigned reducedW = (unsigned)(info->Right - info->Left) / (unsigned)divisor;
    unsigned reducedH = (unsigned)(info->Bottom - info->Top) / (unsigned)divisor;
    if (reducedW == 0 || reducedH == 0) return 0;  // smaller than one block: nothing to write
    if (SetupFilterImages(info, 1, (int)reducedW, (int)reducedH, nullptr) != 0) return -1;
    FilterDownScalePixels(&info->SrcImage, &info->DestImage, divisor);
    // The clearing comes before the write-back, so that on a shared graph it cannot remove the new
    // picture.
    if (info->ClearSource && info->SrcGraph == info->DestGraph) ClearFilterSourceArea(info);
    return WriteBackFilterImage(info);
}

namespace {

// The software scalers write the part of the scaled picture that lies in the destination, in
// bands of rows, so that the work image stays small.
int ScaleSoftware(GRAPH_FILTER_INFO *info, int destWidth, int destHeight, int taps) {
    if (destWidth < 1 || destHeight < 1)
        return LogFormat(L"拡大縮小フィルターの出力サイズが不正です %dx%d", destWidth,
                         destHeight);
    int graphW = 0, graphH = 0;
    if (QueryGraphSize(info->DestGraph, &graphW, &graphH) != 0) return -1;
    // Cuts the output at the graph's right edge without changing the scale: width 800 at DestX 100
    // in a graph 640 wide writes 540 columns.
    int outW = destWidth < graphW - info->DestX ? destWidth : graphW - info->DestX;
    int outH = destHeight < graphH - info->DestY ? destHeight : graphH - info->DestY;
    // A picture wholly beyond the right or bottom edge counts as success with nothing drawn.
    if (outW < 1 || outH < 1) return 0;
    // About 65536 pixels per band but at least 8 rows: 102 rows at width 640, 8 at width 10000.
    int bandRows = 65536 / outW < 8 ? 8 : 65536 / outW;
    if (bandRows > outH) bandRows = outH;
    if (SetupFilterImages(info, 1, outW, bandRows, nullptr) != 0) return -1;
    int result = 0;
    for (int y = 0; y < outH && result == 0; y += bandRows) {
        // A copy of the descriptor that shares the pixels: the last band can be made shorter while
        // info->DestImage keeps its own height and is still the one released.
        IMAGE_BUFFER band = info->DestImage;
        band.Height = outH - y < bandRows ? outH - y : bandRows;
        RECT rect = {0, 0, outW, band.Height};
        // Passing y as the first row places each band's taps as in the whole picture, so no seam
        // appears between bands.
        if (FilterScalePixels(&info->SrcImage, &band, destWidth, destHeight, y, taps) != 0)
            result = LogText(L"拡大縮小フィルター用の作業メモリの確保に失敗しました\n");
        else
            result = TransferImageToGraph(&rect, info->DestX, info->DestY + y, info->DestGraph,
                                          &band, nullptr, 0, 0, 0, 0);
    }
    // The bands are already in the graph, so the work image is released before the closing call,
    // whose result does not affect the return value.
    ReleaseImageBuffer(&info->DestImage);
    WriteBackFilterImage(info);
    return result == 0 ? 0 : -1;
}

}  // namespace

int GraphFilterBicubic(GRAPH_FILTER_INFO *info, int destWidth, int destHeight) {
    if (HwFilterRunsOnDevice()) {
        HwGraphFilterBicubic(info, destWidth, destHeight);
        return 0;
    }
    // The tap count also chooses the kernel: BuildScaleTaps uses CubicWeight for 4 and
    // Lanczos3Weight otherwise.
    return ScaleSoftware(info, destWidth, destHeight, 4);
}

int GraphFilterLanczos3(GRAPH_FILTER_INFO *info, int destWidth, int destHeight) {
    if (HwFilterRunsOnDevice()) {
        HwGraphFilterLanczos3(info, destWidth, destHeight);
        return 0;
    }
    // Six taps cover the kernel's reach of three pixels on each side, and six is also the most
    // that the fixed arrays of the scaling passes hold.
    return ScaleSoftware(info, destWidth, destHeight, 6);
}

}  // namespace Ruvio
