// The engine's C-library substitutes.
#include "RvCLib.h"
#include "RvUseCLib.h"
#include "RvChar.h"

#include <cmath>
#include <cstring>
#include <emmintrin.h>
#include <mmintrin.h>

namespace Ruvio {

// ---- Byte functions ----

void CopyBytes(void *dest, const void *src, int size) {
    if (size <= 0) return;
    uint8_t *to = static_cast<uint8_t *>(dest);
    const uint8_t *from = static_cast<const uint8_t *>(src);
    // With "abcd" and a destination one byte above the source, copying 3 bytes gives "aaaa", where
    // memmove would give "aabc". Use MoveBytes when overlapping data must survive.
    if (to > from && to < from + size) {
        // An upward byte copy into a range that overlaps above the source repeats its start.
        for (int i = 0; i < size; i++) to[i] = from[i];
        return;
    }
    std::memmove(to, from, static_cast<size_t>(size));
}

void MoveBytes(void *dest, const void *src, int size) {
    if (size > 0 && dest != src) std::memmove(dest, src, static_cast<size_t>(size));
}

// Returns the byte that was stored, or 0 when size is not positive and nothing was written.
int FillBytes(void *dest, int value, int size) {
    if (size <= 0) return 0;
    std::memset(dest, value & 0xFF, static_cast<size_t>(size));
    return value & 0xFF;
}

void FillInts(int *dest, int value, int count) {
    for (int i = 0; i < count; i++) dest[i] = value;
}

// Reports only equal (0) or different (1), so the result cannot be used for sorting. A size of
// zero or less counts as equal.
int CompareBytes(const void *a, const void *b, int size) {
    if (size <= 0) return 0;
    return std::memcmp(a, b, static_cast<size_t>(size)) == 0 ? 0 : 1;
}

namespace {

// Bit i set where byte i of the aligned 16-byte block is zero.
unsigned ZeroBytesOf(const char *block) {
    __m128i bytes = _mm_load_si128(reinterpret_cast<const __m128i *>(block));
    return static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_setzero_si128())));
}

}  // namespace

// Returns the smaller of limit and the distance to the terminator. Blocks are read whole and
// aligned, so bytes around the text are loaded too, but an aligned block cannot cross into another
// memory page.
size_t BoundedTextLength(const char *text, size_t limit) {
    // The first block with the bytes before the text shifted out, then whole blocks.
    uintptr_t address = reinterpret_cast<uintptr_t>(text);
    unsigned skip = static_cast<unsigned>(address & 15);
    const char *block = text - skip;
    // For an address ending in 0xD, skip is 13: the shift drops the 13 bytes before the text, and
    // this block supplies only 3 text bytes.
    unsigned zeros = ZeroBytesOf(block) >> skip;
    size_t examined = 0;
    size_t blockBytes = 16 - skip;
    for (;;) {
        if (zeros != 0) {
            size_t length = examined + static_cast<size_t>(__builtin_ctz(zeros));
            // The zero may lie beyond the limit in the same block, so the length is still capped.
            return length < limit ? length : limit;
        }
        examined += blockBytes;
        // Stops before loading another block once the limit is covered, so text without a
        // terminator is not read further.
        if (examined >= limit) return limit;
        block += 16;
        blockBytes = 16;
        zeros = ZeroBytesOf(block);
    }
}

// ---- Mathematics ----

float SqrtF(float x) { return static_cast<float>(std::sqrt(static_cast<double>(x))); }
double SqrtD(double x) { return std::sqrt(x); }
float ArcCosF(float x) { return static_cast<float>(std::acos(static_cast<double>(x))); }
double ArcTan2D(double y, double x) { return std::atan2(y, x); }
float ExpF(float x) { return static_cast<float>(std::exp(static_cast<double>(x))); }
float PowF(float x, float y) { return static_cast<float>(std::pow(static_cast<double>(x), static_cast<double>(y))); }
double Log10D(double x) { return std::log10(x); }

void SinCosD(double angle, double *outSin, double *outCos) {
    *outSin = std::sin(angle);
    *outCos = std::cos(angle);
}

void SinCosF(float angle, float *outSin, float *outCos) {
    double s, c;
    SinCosD(angle, &s, &c);
    *outSin = static_cast<float>(s);
    *outCos = static_cast<float>(c);
}

// Sorts by bit pattern rather than by comparison, because NaN compares unequal to everything and
// -0.0 equals 0.0.
int ClassifyDouble(double x) {
    uint64_t bits;
    std::memcpy(&bits, &x, sizeof(bits));
    bool negative = (bits >> 63) != 0;
    uint32_t exponent = static_cast<uint32_t>(bits >> 52) & 0x7FF;
    uint64_t mantissa = bits & 0xFFFFFFFFFFFFFull;
    if (exponent == 0x7FF) {
        if (mantissa == 0) return negative ? FLOAT_CLASS_NEGATIVE_INFINITY : FLOAT_CLASS_POSITIVE_INFINITY;
        // The top mantissa bit marks a quiet NaN.
        return (mantissa >> 51) ? FLOAT_CLASS_QUIET_NAN : FLOAT_CLASS_SIGNALING_NAN;
    }
    // A zero exponent field means zero or a denormal, depending on whether any mantissa bit is
    // set.
    if (exponent == 0) {
        if (mantissa == 0) return negative ? FLOAT_CLASS_NEGATIVE_ZERO : FLOAT_CLASS_POSITIVE_ZERO;
        return negative ? FLOAT_CLASS_NEGATIVE_DENORMAL : FLOAT_CLASS_POSITIVE_DENORMAL;
    }
    return negative ? FLOAT_CLASS_NEGATIVE_NORMAL : FLOAT_CLASS_POSITIVE_NORMAL;
}

// ---- Conversions ----

// The SSE conversion truncates whatever the rounding mode; the range test keeps it defined.
int TruncateDoubleToInt(double x) {
    // Written as a negated range so that NaN, which fails both comparisons, also yields INT32_MIN.
    // The bounds are exclusive because fractions are cut: -2147483648.9 still truncates to a valid
    // int.
    if (!(x > -2147483649.0 && x < 2147483648.0)) return INT32_MIN;
    return static_cast<int>(x);
}

int TruncateFloatToInt(float x) { return TruncateDoubleToInt(static_cast<double>(x)); }

// Each edge is cut towards zero, not rounded down, so -1.5 becomes -1 and 1.5 becomes 1.
void ConvertRectDToRect(const RECT_D *in, RECT *out) {
    out->left = TruncateDoubleToInt(in->left);
    out->top = TruncateDoubleToInt(in->top);
    out->right = TruncateDoubleToInt(in->right);
    out->bottom = TruncateDoubleToInt(in->bottom);
}

void ConvertRectFToRect(const RECT_F *in, RECT *out) {
    out->left = TruncateFloatToInt(in->left);
    out->top = TruncateFloatToInt(in->top);
    out->right = TruncateFloatToInt(in->right);
    out->bottom = TruncateFloatToInt(in->bottom);
}

// ---- 128-bit arithmetic ----

namespace {

struct U128 {
    uint64_t Low, High;
};

bool LessOrEqual(const U128 &a, const U128 &b) { return a.High != b.High ? a.High < b.High : a.Low <= b.Low; }

U128 ShiftLeftOne(const U128 &a) { return {a.Low << 1, (a.High << 1) | (a.Low >> 63)}; }

U128 Subtract(const U128 &a, const U128 &b) {
    U128 r;
    r.Low = a.Low - b.Low;
    // Borrows one from the high half when the low half wraps. DivideU128ByU64 subtracts only
    // values no larger than the remainder, so the result does not go negative.
    r.High = a.High - b.High - (a.Low < b.Low ? 1 : 0);
    return r;
}

}  // namespace

// Builds the product from four 32 x 32 bit products, with the low half in out[0]. Both inputs are
// read before out is written, so out may overlap them.
void MultiplyU64ToU128(const uint64_t *a, const uint64_t *b, uint64_t out[2]) {
    uint64_t aLow = *a & 0xFFFFFFFFu, aHigh = *a >> 32;
    uint64_t bLow = *b & 0xFFFFFFFFu, bHigh = *b >> 32;
    uint64_t lowLow = aLow * bLow;
    uint64_t lowHigh = aLow * bHigh;
    uint64_t highLow = aHigh * bLow;
    uint64_t highHigh = aHigh * bHigh;
    // Adds three values below 2^32, so it cannot overflow, and its upper bits are the carry into
    // out[1]. For two factors of 2^64 - 1 it is exactly 2^32, giving out[0] = 1 and out[1] = 2^64
    // - 2.
    uint64_t middle = (lowLow >> 32) + (lowHigh & 0xFFFFFFFFu) + (highLow & 0xFFFFFFFFu);
    out[0] = (lowLow & 0xFFFFFFFFu) | (middle << 32);
    out[1] = highHigh + (lowHigh >> 32) + (highLow >> 32) + (middle >> 32);
}

// Binary long division. The shifted divisor stops before its top bit would be lost, so a
// dividend with its top bit set still divides correctly.
void DivideU128ByU64(const uint64_t dividend[2], const uint64_t *divisor, uint64_t *quotient) {
    U128 remainder = {dividend[0], dividend[1]};
    U128 d = {*divisor, 0};
    U128 q = {0, 0};
    // A zero divisor gives 0; without this exit the loop below would never end.
    if (*divisor == 0) {
        *quotient = 0;
        return;
    }
    // Each pass subtracts the largest shifted divisor that fits. For 100 / 7 these are 56, 28 and
    // 14, setting bits 3, 2 and 1: the quotient is 14 and the remainder 2 is dropped. Only the low
    // 64 quotient bits are returned, so the dividend's high half must be below the divisor for a
    // complete result.
    while (LessOrEqual(d, remainder)) {
        U128 shifted = d;
        int k = 0;
        while ((shifted.High >> 63) == 0) {
            U128 next = ShiftLeftOne(shifted);
            if (!LessOrEqual(next, remainder)) break;
            shifted = next;
            k++;
        }
        if (k < 64) q.Low |= 1ull << k;
        else q.High |= 1ull << (k - 64);
        remainder = Subtract(remainder, shifted);
    }
    *quotient = q.Low;
}

// ---- Process current directory ----

namespace {
constexpr int kDirUnits = 1024;
}

// The engine's wide encoding is UTF-16 here, so paths are copied unit for unit.
int SetProcessCurrentDir(const wchar_t *path) {
    if (!path) return -1;
    wchar_t buffer[kDirUnits];
    int written = ConvertStringEncoding(path, GetWideEncoding(), buffer, sizeof(buffer), TEXT_ENCODING_UTF16LE);
    // A path cut to fit would name another folder: refuse it instead.
    if (written <= 0 || written >= static_cast<int>(sizeof(buffer))) return -1;
    return SetCurrentDirectoryW(buffer) ? 0 : -1;
}

wchar_t *GetProcessCurrentDir(wchar_t *dest, int destBytes) {
    if (!dest || destBytes < static_cast<int>(sizeof(wchar_t))) return dest;
    wchar_t buffer[kDirUnits];
    DWORD length = GetCurrentDirectoryW(kDirUnits, buffer);
    // On failure the call returns 0, and for a buffer that is too small it returns the size
    // needed. Both give an empty string rather than a partial path.
    int count = (length == 0 || length >= static_cast<DWORD>(kDirUnits)) ? 0 : static_cast<int>(length);
    int destUnits = destBytes / static_cast<int>(sizeof(wchar_t));
    if (count > destUnits - 1) {
        count = destUnits - 1;
        // Never end on the first half of a surrogate pair.
        if (count > 0 && buffer[count - 1] >= 0xD800 && buffer[count - 1] <= 0xDBFF) count--;
    }
    buffer[count] = L'\0';
    ConvertStringEncoding(buffer, TEXT_ENCODING_UTF16LE, dest, static_cast<uint32_t>(destBytes), GetWideEncoding());
    return dest;
}

// ---- MT19937 random numbers ----

namespace {

constexpr int kStateWords = 624;
constexpr int kShift = 397;
constexpr uint32_t kMatrix = 0x9908B0DFu;
constexpr uint32_t kUpperMask = 0x80000000u;
constexpr uint32_t kLowerMask = 0x7FFFFFFFu;

RANDOM_STATE randomState;

// Joins the top bit of one word with the low 31 bits of the next. The low bit of y comes from
// following, so that bit decides whether the matrix is applied.
inline uint32_t TwistWord(uint32_t current, uint32_t following, uint32_t distant) {
    uint32_t y = (current & kUpperMask) | (following & kLowerMask);
    return distant ^ (y >> 1) ^ ((following & 1) ? kMatrix : 0);
}

inline uint32_t Temper(uint32_t y) {
    y ^= y >> 11;
    y ^= (y << 7) & 0x9D2C5680u;
    y ^= (y << 15) & 0xEFC60000u;
    y ^= y >> 18;
    return y;
}

void RefillPlain(RANDOM_STATE *r) {
    uint32_t *s = r->State;
    int k = 0;
    // Words 0 to 226 read a word 397 places ahead that still holds its old value.
    for (; k < kStateWords - kShift; k++) s[k] = TwistWord(s[k], s[k + 1], s[k + kShift]);
    // State needs this extra word so that word 623 can read its successor, the new word 0, without
    // a wrap test. It must be set after word 0 is rewritten.
    s[kStateWords] = s[0];
    // From word 227 on, the distant word lies 227 places back and has already been renewed, so the
    // order of the loop matters.
    for (; k < kStateWords; k++) s[k] = TwistWord(s[k], s[k + 1], s[k - (kStateWords - kShift)]);
    // Tempering goes to a separate array, because the next refill needs the untempered state.
    for (k = 0; k < kStateWords; k++) r->Output[k] = Temper(s[k]);
}

inline __m64 LoadPair(const uint32_t *p) {
    __m64 v;
    std::memcpy(&v, p, sizeof(v));
    return v;
}

inline void StorePair(uint32_t *p, __m64 v) { std::memcpy(p, &v, sizeof(v)); }

// Two neighbouring words at once: both read their inputs before either is written, which is what
// the one-word loop sees too, since word k + 1 is only written after word k has read it.
inline void TwistPair(uint32_t *s, int k, int distant) {
    const __m64 upper = _mm_set1_pi32(static_cast<int>(kUpperMask));
    const __m64 lower = _mm_set1_pi32(static_cast<int>(kLowerMask));
    const __m64 one = _mm_set1_pi32(1);
    const __m64 matrix = _mm_set1_pi32(static_cast<int>(kMatrix));
    __m64 current = LoadPair(s + k);
    __m64 following = LoadPair(s + k + 1);
    __m64 y = _mm_or_si64(_mm_and_si64(current, upper), _mm_and_si64(following, lower));
    __m64 odd = _mm_cmpeq_pi32(_mm_and_si64(following, one), one);
    __m64 result = _mm_xor_si64(LoadPair(s + distant), _mm_srli_pi32(y, 1));
    StorePair(s + k, _mm_xor_si64(result, _mm_and_si64(odd, matrix)));
}

// Must give the same numbers as RefillPlain, so that a seed yields one sequence on either path.
void RefillMmx(RANDOM_STATE *r) {
    uint32_t *s = r->State;
    int k = 0;
    for (; k + 1 < kStateWords - kShift; k += 2) TwistPair(s, k, k + kShift);
    s[k] = TwistWord(s[k], s[k + 1], s[k + kShift]);  // word 226: the first run has an odd length
    k++;
    s[kStateWords] = s[0];
    for (; k + 1 < kStateWords; k += 2) TwistPair(s, k, k - (kStateWords - kShift));
    // Word 623 is left over, because the second run covers 397 words, also an odd number.
    for (; k < kStateWords; k++) s[k] = TwistWord(s[k], s[k + 1], s[k - (kStateWords - kShift)]);
    const __m64 mask7 = _mm_set1_pi32(static_cast<int>(0x9D2C5680u));
    const __m64 mask15 = _mm_set1_pi32(static_cast<int>(0xEFC60000u));
    for (k = 0; k < kStateWords; k += 2) {
        __m64 y = LoadPair(s + k);
        y = _mm_xor_si64(y, _mm_srli_pi32(y, 11));
        y = _mm_xor_si64(y, _mm_and_si64(_mm_slli_pi32(y, 7), mask7));
        y = _mm_xor_si64(y, _mm_and_si64(_mm_slli_pi32(y, 15), mask15));
        y = _mm_xor_si64(y, _mm_srli_pi32(y, 18));
        StorePair(r->Output + k, y);
    }
    // MMX shares its registers with the x87 unit, so later x87 arithmetic would fail without this
    // reset.
    _mm_empty();
}

}  // namespace

int SeedRandom(unsigned seed) {
    uint32_t x = seed;
    for (int i = 0; i < kStateWords; i++) {
        // Each word takes its upper half from x and its lower half from the top of the next step,
        // x * 69069 + 1.
        randomState.State[i] = (x & 0xFFFF0000u) | ((x * 69069u + 1u) >> 16);
        // Takes two of those steps at once: 69069 * 69069 is 475559465 modulo 2^32, and 69069 + 1
        // is 69070.
        x = x * 475559465u + 69070u;
    }
    // Must be set before RefillRandom, which picks its path by this flag.
    randomState.FastPath = CheckMmxSupport() ? 1 : 0;
    RefillRandom();
    return 0;
}

void RefillRandom() {
    if (randomState.FastPath) RefillMmx(&randomState);
    else RefillPlain(&randomState);
    randomState.ReadIndex = 0;
}

RANDOM_STATE *GetRandomState() { return &randomState; }

}  // namespace Ruvio
