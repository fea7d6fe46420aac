// The engine's formatted output: its own printf dialect in any encoding.
#include "RvChar.h"

#include "RvMemory.h"

#include <cmath>
#include <cstring>

namespace Ruvio {

namespace {

// The format string is first decoded into 32-bit codes, and this many bytes of stack hold them:
// 4096 / 4 = 1024 codes. Longer formats go to the heap.
constexpr int kLocalCodeBytes = 4096;
constexpr int kLocalStringBytes = 512;
// Room for the longest integer part of a double (309 digits), sign, exponent and prefixes.
constexpr int kFloatTextMargin = 352;
// Precisions up to this one are built on the stack. A larger one needs a heap buffer, and if that
// allocation fails the precision is lowered to this value, which the stack buffer can hold.
constexpr int kLocalFloatPrecision = 1024;
constexpr int kLocalFloatBytes = kLocalFloatPrecision + kFloatTextMargin;

enum FLAG_BITS { FLAG_SPACE = 1, FLAG_ALTERNATE = 2, FLAG_PLUS = 4, FLAG_LEFT = 8, FLAG_ZERO = 16 };
enum ARGUMENT_SIZE { SIZE_NONE, SIZE_SHORT, SIZE_LONG, SIZE_WIDE, SIZE_INT, SIZE_INT32, SIZE_LONG_LONG, SIZE_INT64 };

// Width and Precision hold -1 until given, and the field functions take a negative value as
// absent. The three bools record how far parsing has come, so that a '0' can be told apart as flag
// or digit and parts in the wrong order are refused.
struct FORMAT_DIRECTIVE {
    int Flags;
    int Width;
    int Precision;
    int Size;
    bool WidthStarted;
    bool PrecisionStarted;
    bool SizeGiven;
};

// The output: characters are written only when they fit together with one terminator; the first
// one that does not fit ends the output.
struct FORMAT_OUTPUT {
    // Dest stays at the start of the buffer; the write position is Dest + Written. Room, Written
    // and Terminator are all bytes, not characters or units.
    uint8_t *Dest;
    uint32_t Room;
    uint32_t Written;
    uint32_t Terminator;
    TEXT_ENCODING Encoding;
    bool Full;
};

// Since each write passes this test, Written + Terminator stays within Room and the unsigned
// subtraction cannot wrap. With Room 10, Written 7 and Terminator 1, a 2-byte character fits (3 >=
// 3) but a 3-byte one does not.
bool HasRoom(const FORMAT_OUTPUT &out, uint32_t bytes) {
    return !out.Full && out.Room - out.Written >= bytes + out.Terminator;
}

// Marks the output full as soon as only the terminator still fits, so RunFormat stops without
// running further directives that could not print anything.
void AfterWrite(FORMAT_OUTPUT &out) {
    if (out.Room - out.Written <= out.Terminator) out.Full = true;
}

// Encodes twice: the first call has no destination and only yields the length, so nothing is
// written before the room is known. A code with length 0 ends the whole output; it is not skipped.
void PutCode(FORMAT_OUTPUT &out, uint32_t code) {
    if (out.Full) return;
    int length = EncodeCharUnchecked(code, out.Encoding, nullptr);
    if (length == 0 || !HasRoom(out, static_cast<uint32_t>(length))) {
        out.Full = true;
        return;
    }
    EncodeCharUnchecked(code, out.Encoding, out.Dest + out.Written);
    out.Written += static_cast<uint32_t>(length);
}

// Takes bytes already in the output encoding and writes them all or not at all, so running out of
// room does not leave part of a character behind.
void PutBytes(FORMAT_OUTPUT &out, const uint8_t *bytes, uint32_t count) {
    if (!HasRoom(out, count)) {
        out.Full = true;
        return;
    }
    std::memcpy(out.Dest + out.Written, bytes, count);
    out.Written += count;
}

// A zero or negative count writes nothing. Testing Full in the loop keeps a huge width from
// spinning on after the buffer is used up.
void FillEncodedChars(FORMAT_OUTPUT &out, uint32_t code, int count) {
    for (int i = 0; i < count && !out.Full; i++) PutCode(out, code);
}

// Goes through PutCode for each character, so digits and prefixes built as ASCII also come out
// right when the output uses wider units.
void PutAscii(FORMAT_OUTPUT &out, const char *text, int length) {
    for (int i = 0; i < length && !out.Full; i++) PutCode(out, static_cast<uint8_t>(text[i]));
}

// Leaves *position at the first non-digit; the zero code that ends the format stops the loop too.
// The sum wraps modulo 2^32, and a result that turns negative when the caller casts it to int
// counts as not given.
uint32_t ParseFormatNumber(const uint32_t *codes, int *position) {
    uint32_t value = 0;
    while (codes[*position] >= '0' && codes[*position] <= '9') value = value * 10 + (codes[(*position)++] - '0');
    return value;
}

// ---- Fields ----

void FormatCharField(FORMAT_OUTPUT &out, uint32_t code, const FORMAT_DIRECTIVE &d) {
    // The character counts as one column however many bytes it encodes to. FLAG_LEFT wins over
    // FLAG_ZERO, and zero padding applies to characters too: width 3 with '0' gives two zeros and
    // then the character.
    int pad = d.Width > 1 ? d.Width - 1 : 0;
    if (d.Flags & FLAG_LEFT) {
        PutCode(out, code);
        FillEncodedChars(out, ' ', pad);
    } else {
        FillEncodedChars(out, (d.Flags & FLAG_ZERO) ? '0' : ' ', pad);
        PutCode(out, code);
    }
}

// Writes in a fixed order: spaces, sign, prefix, width zeros, precision zeros, digits, trailing
// spaces. For 42 with "%+06d" the pad is 6 - 1 - 2 = 3, giving "+00042"; for 255 with "%#.4x" two
// precision zeros follow the prefix, giving "0x00ff". The directive is a copy, and the flags are
// adjusted only locally.
void FormatIntegerField(FORMAT_OUTPUT &out, uint64_t magnitude, bool negative, bool isSigned, uint32_t base,
                        FORMAT_DIRECTIVE d, bool upper) {
    int width = d.Width < 0 ? 0 : d.Width;
    bool precisionGiven = d.Precision >= 0;
    int precision = precisionGiven ? d.Precision : 1;
    int flags = d.Flags;
    // Zero padding to the width gives way to left alignment and to an explicit precision, which
    // already fixes the number of zeros. After this line FLAG_LEFT and FLAG_ZERO cannot both be
    // set, so only one of the three padding steps below runs.
    if ((flags & FLAG_LEFT) || precisionGiven) flags &= ~FLAG_ZERO;
    char sign = 0;
    if (isSigned) {
        sign = negative ? '-' : (flags & FLAG_PLUS) ? '+' : (flags & FLAG_SPACE) ? ' ' : 0;
        flags &= ~FLAG_ALTERNATE;
    }
    const char *digitChars = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    // The longest case is a 64-bit value in base 8, which takes 22 digits.
    char digits[72];
    int digitCount = 0;
    // Digits come out lowest first and are written backwards later. The loop body runs at least
    // once, so zero prints as "0" even with a precision of 0.
    do {
        digits[digitCount++] = digitChars[CalcUInt64Remainder(&magnitude, base)];
        magnitude /= base;
    } while (magnitude != 0);
    int leadingZeros = precision > digitCount ? precision - digitCount : 0;
    const char *prefix = "";
    if (flags & FLAG_ALTERNATE) prefix = base == 8 ? "0" : base == 16 ? (upper ? "0X" : "0x") : "";
    int prefixLength = static_cast<int>(std::strlen(prefix));
    int pad = width - (sign ? 1 : 0) - prefixLength - leadingZeros - digitCount;
    if (pad < 0) pad = 0;
    if (!(flags & (FLAG_LEFT | FLAG_ZERO))) FillEncodedChars(out, ' ', pad);
    if (sign) PutCode(out, static_cast<uint8_t>(sign));
    PutAscii(out, prefix, prefixLength);
    if (flags & FLAG_ZERO) FillEncodedChars(out, '0', pad);
    FillEncodedChars(out, '0', leadingZeros);
    while (digitCount > 0 && !out.Full) PutCode(out, static_cast<uint8_t>(digits[--digitCount]));
    if (flags & FLAG_LEFT) FillEncodedChars(out, ' ', pad);
}

// Writes the characters of a string in the output encoding, cut to maxBytes (a precision may
// cut a multi-unit character in half).
void PutStringBytes(FORMAT_OUTPUT &out, const uint8_t *s, uint32_t maxBytes) {
    uint32_t done = 0;
    while (done < maxBytes && !out.Full) {
        int length = GetCharByteLength(s + done, out.Encoding);
        if (length <= 0) break;
        uint32_t take = static_cast<uint32_t>(length);
        // With a precision of 3 and two characters of 2 bytes each in a one-byte-unit encoding,
        // the first goes out whole and only 1 byte of the second follows.
        if (take > maxBytes - done) take = maxBytes - done;
        PutBytes(out, s + done, take);
        done += take;
    }
}

// Width and precision count units of the output encoding, not characters, so a character of two
// units uses two columns. The string is measured in full before the precision cuts it, so even
// "%.3s" needs a terminated string. With 5 units, width 10 and precision 3, the length is 3 and
// the pad 7.
void FormatStringField(FORMAT_OUTPUT &out, const uint8_t *s, const FORMAT_DIRECTIVE &d) {
    int unitSize = GetEncodingUnitSize(out.Encoding);
    int length = GetEncodedStringLength(out.Encoding, s);
    if (d.Precision >= 0 && length > d.Precision) length = d.Precision;
    int pad = d.Width - length;
    if (pad < 0) pad = 0;
    uint32_t bytes = static_cast<uint32_t>(length) * static_cast<uint32_t>(unitSize);
    if (d.Flags & FLAG_LEFT) {
        PutStringBytes(out, s, bytes);
        FillEncodedChars(out, ' ', pad);
    } else {
        FillEncodedChars(out, (d.Flags & FLAG_ZERO) ? '0' : ' ', pad);
        PutStringBytes(out, s, bytes);
    }
}

// ---- Floating-point digits (ASCII text into a buffer the caller sized) ----

struct TEXT_BUFFER {
    char *Text;
    int Length;
    void Add(char c) { Text[Length++] = c; }
    void AddDigit(int d) { Text[Length++] = static_cast<char>('0' + d); }
};

int TruncDigit(double x) { return static_cast<int>(std::trunc(x)); }

// Expects a finite value that is not negative. The first pass cuts the digits off; if the rest is
// more than half of the last place, one unit of that place is added to v and the second pass
// rebuilds the text. 9.96 with precision 1 first gives "9.9", then 10.06 gives "10.0", so the
// carry needs no code of its own.
void FormatFixedFloatDigits(double v, int precision, bool alternate, TEXT_BUFFER &text) {
    int p = precision < 0 ? 6 : precision;
    int start = text.Length;
    for (int pass = 0; pass < 2; pass++) {
        text.Length = start;
        double frac = std::fmod(v, 1.0);
        double ip = v - frac;
        if (v < 1.0) {
            text.Add('0');
        } else {
            int first = text.Length;
            // fmod by 10 yields the integer digits lowest first, so they are reversed in place
            // afterwards.
            while (ip >= 1.0) {
                int d = TruncDigit(std::fmod(ip, 10.0));
                text.AddDigit(d);
                ip = (ip - d) / 10.0;
            }
            for (int a = first, b = text.Length - 1; a < b; a++, b--) {
                char c = text.Text[a];
                text.Text[a] = text.Text[b];
                text.Text[b] = c;
            }
        }
        if (p > 0 || alternate) text.Add('.');
        double unit = 1.0;
        for (int i = 0; i < p; i++) {
            unit /= 10.0;
            double x = frac * 10.0;
            int d = TruncDigit(std::fmod(x, 10.0));
            text.AddDigit(d);
            frac = x - d;
        }
        // The comparison is strict, so an exact half is cut, not rounded up: 2.5 with precision 0
        // gives "2" and 3.5 gives "3". The pass check limits rounding to one step.
        if (pass > 0 || !(std::fmod(frac * 10.0, 10.0) > 5.0)) break;
        v += unit;
    }
}

// Mantissa digits of the exponent form: the lead digit, p digits and the exponent, with the one
// rounding step. Returns the value after rounding.
struct EXP_DIGITS {
    int Lead;
    int Exponent;
    int LastNonZero;  // index of the last nonzero digit after the lead, -1 for none
};

// Scales v to a lead digit of 1 to 9 while unit follows the scale, so that unit ends as the weight
// of the last digit in v itself. 9.99 with p = 1 gives lead 9 and digit 9 with a rest above half;
// v becomes 10.09, and the second pass rescales it to lead 1, digit 0, exponent 1. The value must
// be finite, since infinity would never scale below 10.
double GenerateExpDigits(double v, int p, char *digits, EXP_DIGITS *result) {
    for (int pass = 0; pass < 2; pass++) {
        double m = v;
        int exponent = 0;
        double unit = 1.0;
        // Zero has to skip the scaling, as multiplying it by 10 would never reach 1. Its exponent
        // stays 0.
        if (v != 0.0) {
            while (m < 1.0) { m *= 10.0; exponent--; unit /= 10.0; }
            while (m >= 10.0) { m /= 10.0; exponent++; unit *= 10.0; }
        }
        result->Lead = TruncDigit(m);
        result->Exponent = exponent;
        result->LastNonZero = -1;
        double frac = std::fmod(m, 1.0);
        for (int i = 0; i < p; i++) {
            unit /= 10.0;
            double x = frac * 10.0;
            int d = TruncDigit(std::fmod(x, 10.0));
            digits[i] = static_cast<char>('0' + d);
            if (d != 0) result->LastNonZero = i;
            frac = x - d;
        }
        if (pass > 0 || !(std::fmod(frac * 10.0, 10.0) > 5.0)) break;
        v += unit;
    }
    return v;
}

// The exponent has a sign and exactly three digits, as in "e+005". Three are enough for the
// decimal exponents of a double, whose size stays below 400.
void AddExponent(TEXT_BUFFER &text, int exponent, bool upper) {
    text.Add(upper ? 'E' : 'e');
    text.Add(exponent < 0 ? '-' : '+');
    int magnitude = exponent < 0 ? -exponent : exponent;
    text.AddDigit(magnitude / 100 % 10);
    text.AddDigit(magnitude / 10 % 10);
    text.AddDigit(magnitude % 10);
}

void FormatExpFloatDigits(double v, int precision, bool alternate, bool upper, TEXT_BUFFER &text) {
    int p = precision < 0 ? 6 : precision;
    EXP_DIGITS exp;
    char *digits = text.Text + text.Length + 2;  // generated in place after the lead and the point
    GenerateExpDigits(v, p, digits, &exp);
    text.AddDigit(exp.Lead);
    if (p > 0 || alternate) {
        text.Add('.');
        // The digits already lie in the buffer right after the point, so moving Length over them
        // is all it takes to keep them.
        text.Length += p;
    }
    AddExponent(text, exp.Exponent, upper);
}

// The precision counts significant digits including the lead, hence P - 1 for the digit generator,
// and 0 is raised to 1. With the default of 6, 1234567 has exponent 6, which is not below P, and
// prints as "1.23457e+006", while 100000 has exponent 5 and takes the fixed form.
void FormatGeneralFloatDigits(double v, int precision, bool alternate, bool upper, TEXT_BUFFER &text) {
    int P = precision == 0 ? 1 : precision < 0 ? 6 : precision;
    EXP_DIGITS exp;
    // Scratch space inside the output buffer. The exponent form keeps the digits where they are;
    // the fixed form leaves Length unmoved and writes over them.
    char *digits = text.Text + text.Length + 2;
    double rounded = GenerateExpDigits(v, P - 1, digits, &exp);
    int X = exp.Exponent;
    if (X < -4 || X >= P) {
        // Stops after the last nonzero digit, so trailing zeros vanish, and with no digit left the
        // point goes too. The '#' flag keeps all P - 1 digits and the point.
        int kept = alternate ? P - 1 : exp.LastNonZero + 1;
        text.AddDigit(exp.Lead);
        if (kept > 0 || alternate) {
            text.Add('.');
            text.Length += kept;
        }
        AddExponent(text, X, upper);
        return;
    }
    int q;
    if (alternate) {
        q = P - 1 - X;
    } else {
        // Digit i after the lead stands at decimal place i + 1 - X. For 12.5, X is 1 and the last
        // nonzero digit has index 1, so q = 1. For 1200, X is 3 and the index 0, so q = -2, which
        // becomes 0.
        q = exp.LastNonZero - X + 1;
        if (q < 0) q = 0;
        if (X < 0 && q > P - 1 - X) q = P - 1 - X;
    }
    FormatFixedFloatDigits(rounded, q, alternate, text);
}

// Uses the same two passes as the decimal forms, but scales by 2 to a lead digit of 1 and takes 4
// bits per digit, so unit shrinks by 1/16 each time. The value 10 scales to 1.25 with exponent 3
// and prints as "0x1.400000p+3". An absent precision means 6 digits, not as many as the value
// needs.
void FormatHexFloatDigits(double v, int precision, bool alternate, bool upper, TEXT_BUFFER &text) {
    int p = precision < 0 ? 6 : precision;
    const char *hex = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    int start = text.Length;
    for (int pass = 0; pass < 2; pass++) {
        text.Length = start;
        double m = v;
        int exponent = 0;
        double unit = 1.0;
        if (v != 0.0) {
            while (m < 1.0) { m *= 2.0; exponent--; unit *= 0.5; }
            while (m >= 2.0) { m /= 2.0; exponent++; unit *= 2.0; }
        }
        text.Add('0');
        text.Add('x');
        text.AddDigit(TruncDigit(m));
        if (p > 0 || alternate) text.Add('.');
        double frac = std::fmod(m, 1.0);
        for (int i = 0; i < p; i++) {
            unit *= 0.0625;
            double x = frac * 16.0;
            int d = TruncDigit(std::fmod(x, 16.0));
            text.Add(hex[d]);
            frac = x - d;
        }
        text.Add(upper ? 'P' : 'p');
        text.Add(exponent < 0 ? '-' : '+');
        char digits[12];
        int count = 0;
        int magnitude = exponent < 0 ? -exponent : exponent;
        // The binary exponent is written in decimal without padding, and the loop runs once even
        // for 0, giving "p+0".
        do {
            digits[count++] = static_cast<char>('0' + magnitude % 10);
            magnitude /= 10;
        } while (magnitude != 0);
        while (count > 0) text.Add(digits[--count]);
        if (pass > 0 || !(std::fmod(frac * 16.0, 16.0) > 8.0)) break;
        v += unit;
    }
}

// "1.#QNAN" and "1.#INF", cut to the precision q and padded with zeros when asked.
void FormatSpecialFloatText(bool isNan, int q, bool zeroPad, bool alternate, TEXT_BUFFER &text) {
    // Indexed by text length. In the cut rows from length 3 on, the last character is one code
    // above the one in the full text, as if the cut had rounded it up: '#' becomes '$' and 'N'
    // becomes 'O'.
    static const char *const kNanRows[8] = {"", "1", "1.", "1.$", "1.#R", "1.#QO", "1.#QNB", "1.#QNAN"};
    static const char *const kInfRows[7] = {"", "1", "1.", "1.$", "1.#J", "1.#IO", "1.#INF"};
    if (q < 0) q = 6;
    if (q == 0) {
        text.Add('1');
        if (alternate) text.Add('.');
        return;
    }
    // Length is the precision plus two for "1.", limited to the full text. A precision of 2 gives
    // 4 characters, "1.#R" or "1.#J". With the default 6 and zero padding up to q + 2 = 8,
    // infinity becomes "1.#INF00" and NaN "1.#QNAN0".
    int length = isNan ? (q < 5 ? q : 5) + 2 : (q < 4 ? q : 4) + 2;
    const char *row = isNan ? kNanRows[length] : kInfRows[length];
    for (int i = 0; i < length; i++) text.Add(row[i]);
    if (zeroPad)
        for (int i = length; i < q + 2; i++) text.Add('0');
}

void FormatSpecialExpFloat(bool isNan, int precision, bool alternate, bool upper, TEXT_BUFFER &text) {
    FormatSpecialFloatText(isNan, precision, true, alternate, text);
    AddExponent(text, 0, upper);
}

void FormatSpecialHexFloat(bool isNan, int precision, bool alternate, bool upper, TEXT_BUFFER &text) {
    text.Add('0');
    text.Add('0');
    FormatSpecialFloatText(isNan, precision, true, alternate, text);
    text.Add(upper ? 'P' : 'p');
    text.Add('+');
    text.Add('0');
}

// Works on the absolute value only; the caller writes the sign, because zero padding has to go
// between sign and digits.
void FormatFloatText(double value, uint32_t conversion, int precision, bool alternate, TEXT_BUFFER &text) {
    bool isNan = std::isnan(value);
    bool isInf = std::isinf(value);
    bool upper = conversion == 'E' || conversion == 'G' || conversion == 'A';
    double v = std::fabs(value);
    switch (conversion) {
        case 'f':
            if (isNan || isInf) FormatSpecialFloatText(isNan, precision, true, alternate, text);
            else FormatFixedFloatDigits(v, precision, alternate, text);
            break;
        case 'e':
        case 'E':
            if (isNan || isInf) FormatSpecialExpFloat(isNan, precision, alternate, upper, text);
            else FormatExpFloatDigits(v, precision, alternate, upper, text);
            break;
        case 'g':
        case 'G':
            // In the general form the precision includes the lead digit, so one is taken off
            // before the text is cut. The default thus becomes 5, which fits both texts in full,
            // and no zeros are added.
            if (isNan || isInf)
                FormatSpecialFloatText(isNan, precision < 0 ? 5 : precision > 0 ? precision - 1 : 0, false, alternate,
                                       text);
            else FormatGeneralFloatDigits(v, precision, alternate, upper, text);
            break;
        default:
            if (isNan || isInf) FormatSpecialHexFloat(isNan, precision, alternate, upper, text);
            else FormatHexFloatDigits(v, precision, alternate, upper, text);
            break;
    }
}

// Builds the whole text first, because the padding depends on its length. For -3.14159 with
// "%08.2f" the text is "3.14" and the pad 8 - 4 - 1 = 3, giving "-0003.14".
void FormatFloatField(FORMAT_OUTPUT &out, double value, uint32_t conversion, const FORMAT_DIRECTIVE &d) {
    // Decided before rounding, so a tiny negative value keeps its minus even when all its digits
    // print as zero. Negative zero and NaN get no minus.
    bool negative = !std::isnan(value) && value < 0.0;
    int precision = d.Precision;
    char local[kLocalFloatBytes];
    char *buffer = local;
    if (precision > kLocalFloatPrecision) {
        // Added in 64 bits, since a precision near the int limit plus the margin would overflow an
        // int. A size that does not fit an int is treated like a failed allocation.
        uint64_t needed = static_cast<uint64_t>(precision) + kFloatTextMargin;
        buffer = needed <= 0x7FFFFFFF ? static_cast<char *>(AllocTracked(static_cast<int>(needed), RV_HERE)) : nullptr;
        if (!buffer) {
            buffer = local;
            precision = kLocalFloatPrecision;
        }
    }
    TEXT_BUFFER text = {buffer, 0};
    FormatFloatText(value, conversion, precision, (d.Flags & FLAG_ALTERNATE) != 0, text);
    char sign = negative ? '-' : (d.Flags & FLAG_PLUS) ? '+' : (d.Flags & FLAG_SPACE) ? ' ' : 0;
    int width = d.Width < 0 ? 0 : d.Width;
    int pad = width - text.Length - (sign ? 1 : 0);
    if (pad < 0) pad = 0;
    if (d.Flags & FLAG_LEFT) {
        if (sign) PutCode(out, static_cast<uint8_t>(sign));
        PutAscii(out, text.Text, text.Length);
        FillEncodedChars(out, ' ', pad);
    } else if (d.Flags & FLAG_ZERO) {
        if (sign) PutCode(out, static_cast<uint8_t>(sign));
        FillEncodedChars(out, '0', pad);
        PutAscii(out, text.Text, text.Length);
    } else {
        FillEncodedChars(out, ' ', pad);
        if (sign) PutCode(out, static_cast<uint8_t>(sign));
        PutAscii(out, text.Text, text.Length);
    }
    if (buffer != local) FreeTracked(buffer);
}

// ---- Directives ----

struct FORMAT_ENCODINGS {
    TEXT_ENCODING Own;    // %s and %c
    TEXT_ENCODING Other;  // %S and %C
};

// A character argument arrives promoted to int, so a signed char 0xE9 comes as 0xFFFFFFE9. Cutting
// it to one unit restores 0xE9 before any conversion.
uint32_t CutToUnit(uint32_t value, TEXT_ENCODING encoding) {
    switch (GetEncodingUnitSize(encoding)) {
        case 1: return value & 0xFF;
        case 2: return value & 0xFFFF;
        default: return value;
    }
}

void FormatCharArgument(FORMAT_OUTPUT &out, TEXT_ENCODING argEncoding, int value, const FORMAT_DIRECTIVE &d) {
    uint32_t code = CutToUnit(static_cast<uint32_t>(value), argEncoding);
    if (argEncoding != out.Encoding) code = ConvertCharCode(code, argEncoding, out.Encoding);
    FormatCharField(out, code, d);
}

// A null string prints nothing, not even the padding. Text in another encoding is converted first,
// so width and precision then count units of the converted text. If the conversion reports no size
// or memory runs out, the field is left out and formatting goes on.
void FormatStringArgument(FORMAT_OUTPUT &out, TEXT_ENCODING argEncoding, const void *s, const FORMAT_DIRECTIVE &d) {
    if (!s) return;
    if (argEncoding == out.Encoding) {
        FormatStringField(out, static_cast<const uint8_t *>(s), d);
        return;
    }
    // A call without a destination only measures; the same conversion then runs into a buffer of
    // that many bytes.
    int needed = ConvertStringEncoding(s, argEncoding, nullptr, 0x7FFFFFFF, out.Encoding);
    if (needed <= 0) return;
    uint8_t local[kLocalStringBytes];
    uint8_t *converted = local;
    if (needed > kLocalStringBytes) {
        converted = static_cast<uint8_t *>(AllocTracked(needed, RV_HERE));
        if (!converted) return;
    }
    ConvertStringEncoding(s, argEncoding, converted, static_cast<uint32_t>(needed), out.Encoding);
    FormatStringField(out, converted, d);
    if (converted != local) FreeTracked(converted);
}

// Only "ll" and "I64" read 64 bits. With "l", "w", "I" or "I32" an int is read, so a 64-bit
// argument needs one of the first two or the arguments after it may be misread. With "h" the value
// is cut to 16 bits: 65535 prints as -1 with "%hd".
void FormatIntegerArgument(FORMAT_OUTPUT &out, uint32_t conversion, const FORMAT_DIRECTIVE &d, va_list *args) {
    bool wide = d.Size == SIZE_LONG_LONG || d.Size == SIZE_INT64;
    if (conversion == 'd' || conversion == 'i') {
        int64_t value;
        if (wide) value = va_arg(*args, long long);
        else if (d.Size == SIZE_SHORT) value = static_cast<int16_t>(va_arg(*args, int));
        else value = va_arg(*args, int);
        // Negating in unsigned arithmetic also covers the lowest int64_t, whose magnitude 2^63 has
        // no signed form.
        uint64_t magnitude = value < 0 ? 0ull - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
        FormatIntegerField(out, magnitude, value < 0, true, 10, d, false);
        return;
    }
    uint64_t value;
    if (wide) value = va_arg(*args, unsigned long long);
    else if (d.Size == SIZE_SHORT) value = static_cast<uint16_t>(va_arg(*args, unsigned));
    else value = va_arg(*args, unsigned);
    uint32_t base = conversion == 'o' ? 8 : conversion == 'u' ? 10 : 16;
    FormatIntegerField(out, value, false, false, base, d, conversion == 'X');
}

// Each case must take exactly the argument type its letter stands for, because a wrong or extra
// va_arg would shift the arguments of all later directives.
void FormatConversion(FORMAT_OUTPUT &out, uint32_t conversion, FORMAT_DIRECTIVE &d, const FORMAT_ENCODINGS &enc,
                      va_list *args) {
    switch (conversion) {
        case 'c': FormatCharArgument(out, enc.Own, va_arg(*args, int), d); break;
        case 'C': FormatCharArgument(out, enc.Other, va_arg(*args, int), d); break;
        case 'd': case 'i': case 'o': case 'u': case 'x': case 'X':
            FormatIntegerArgument(out, conversion, d, args);
            break;
        case 'p': {
            uint32_t value = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(va_arg(*args, void *)));
            // Replaces any precision in the format, so a pointer prints as at least eight
            // uppercase digits, such as 00001A2B, and the zero flag loses its effect.
            d.Precision = 8;
            FormatIntegerField(out, value, false, false, 16, d, true);
            break;
        }
        case 'e': case 'E': case 'f': case 'g': case 'G': case 'a': case 'A':
            FormatFloatField(out, va_arg(*args, double), conversion, d);
            break;
        case 's': FormatStringArgument(out, enc.Own, va_arg(*args, const void *), d); break;
        case 'S': FormatStringArgument(out, enc.Other, va_arg(*args, const void *), d); break;
        default: break;  // n and Z print nothing and take no argument
    }
}

// Letters accepted here end the directive and reach FormatConversion, so a new conversion has to
// be added in both places. An uppercase 'F' is not in the list: "%F" is abandoned and prints "F".
bool IsConversion(uint32_t c) {
    switch (c) {
        case 'c': case 'C': case 'd': case 'i': case 'o': case 'u': case 'x': case 'X': case 'e': case 'E':
        case 'f': case 'g': case 'G': case 'a': case 'A': case 'p': case 's': case 'S': case 'n': case 'Z':
            return true;
        default:
            return false;
    }
}

// Reads a size prefix at codes[*i]; false when there is none.
bool ParseSize(const uint32_t *codes, int *i, int *size) {
    uint32_t c = codes[*i];
    if (c == 'h') { *size = SIZE_SHORT; *i += 1; return true; }
    if (c == 'w') { *size = SIZE_WIDE; *i += 1; return true; }
    if (c == 'l') {
        if (codes[*i + 1] == 'l') { *size = SIZE_LONG_LONG; *i += 2; }
        else { *size = SIZE_LONG; *i += 1; }
        return true;
    }
    if (c == 'I') {
        // Each comparison runs only if the one before it matched, so looking ahead does not pass
        // the zero code that ends the format.
        if (codes[*i + 1] == '3' && codes[*i + 2] == '2') { *size = SIZE_INT32; *i += 3; }
        else if (codes[*i + 1] == '6' && codes[*i + 2] == '4') { *size = SIZE_INT64; *i += 3; }
        else { *size = SIZE_INT; *i += 1; }
        return true;
    }
    return false;
}

// Parses and runs one directive starting after its '%'. Returns the position of the next format
// character: after the conversion, or at the character that abandoned the directive.
int RunDirective(FORMAT_OUTPUT &out, const uint32_t *codes, int i, const FORMAT_ENCODINGS &enc, va_list *args) {
    FORMAT_DIRECTIVE d = {0, -1, -1, SIZE_NONE, false, false, false};
    for (;;) {
        uint32_t c = codes[i];
        bool flagsOpen = !d.WidthStarted && !d.PrecisionStarted && !d.SizeGiven;
        // A format that ends inside a directive prints nothing for it. Returning the position of
        // the zero code ends the loop in RunFormat.
        if (c == 0) return i;
        if (flagsOpen && (c == ' ' || c == '#' || c == '+' || c == '-')) {
            d.Flags |= c == ' ' ? FLAG_SPACE : c == '#' ? FLAG_ALTERNATE : c == '+' ? FLAG_PLUS : FLAG_LEFT;
            i++;
        } else if (flagsOpen && c == '0') {
            d.Flags |= FLAG_ZERO;
            i++;
        } else if (c >= '0' && c <= '9' && !d.SizeGiven) {
            uint32_t value = ParseFormatNumber(codes, &i);
            if (d.PrecisionStarted) d.Precision = static_cast<int>(value);
            else { d.Width = static_cast<int>(value); d.WidthStarted = true; }
        } else if (c == '.' && !d.PrecisionStarted && !d.SizeGiven) {
            d.PrecisionStarted = true;
            d.Precision = 0;
            i++;
        } else if (c == '*' && !d.SizeGiven) {
            // The value is taken from the arguments right here, before the one to be converted, so
            // the caller passes them in that order. A negative value means not given. If the
            // directive is abandoned later, the argument stays consumed.
            int value = va_arg(*args, int);
            if (d.PrecisionStarted) d.Precision = value < 0 ? -1 : value;
            else d.Width = value < 0 ? -1 : value;
            i++;
        } else if (ParseSize(codes, &i, &d.Size)) {
            // After a size only another size or the conversion may follow. A repeated prefix
            // replaces the earlier one, so "hh" acts like "h".
            d.SizeGiven = true;
        } else if (IsConversion(c)) {
            FormatConversion(out, c, d, enc, args);
            return i + 1;
        } else {
            return i;  // abandoned: this character is read again as format text
        }
    }
}

// The arguments are passed by pointer so that each directive goes on where the last one stopped.
// RunDirective returns a position beyond its '%', even for an abandoned directive, so the loop
// moves forward on every turn.
void RunFormat(FORMAT_OUTPUT &out, const uint32_t *codes, const FORMAT_ENCODINGS &enc, va_list *args) {
    int i = 0;
    while (codes[i] != 0 && !out.Full) {
        if (codes[i] != '%') {
            PutCode(out, codes[i++]);
        } else if (codes[i + 1] == '%') {
            PutCode(out, '%');
            i += 2;
        } else {
            i = RunDirective(out, codes, i + 1, enc, args);
        }
        AfterWrite(out);
    }
}

}  // namespace

// A zero divisor yields 0 instead of a division fault.
uint32_t CalcUInt64Remainder(const uint64_t *value, uint32_t divisor) {
    return divisor ? static_cast<uint32_t>(*value % divisor) : 0;
}

// Returns a status, not a length: -1 only when memory for the decoded format cannot be had, in
// which case dest is left untouched, and 0 otherwise, even when the text was cut or the arguments
// gave no room to write. The format must be in the output encoding.
int FormatEncodedStringV(TEXT_ENCODING outputEncoding, int wideOutput, TEXT_ENCODING narrowEncoding,
                         TEXT_ENCODING wideEncoding, void *dest, int destUnits, const void *format, va_list args) {
    int unitSize = GetEncodingUnitSize(outputEncoding);
    if (!dest || unitSize < 0 || destUnits <= 0) return 0;
    uint64_t room64 = static_cast<uint64_t>(destUnits) * static_cast<uint32_t>(unitSize);
    // The unbounded variants pass 0x7FFFFFFF units; at 4 bytes each that exceeds 32 bits, so the
    // product is made in 64 bits and capped.
    uint32_t room = room64 > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<uint32_t>(room64);
    int terminator = EncodeChar(0, outputEncoding, nullptr, room);
    if (terminator == 0) return 0;

    int needed = DecodeStringToCodes(format, outputEncoding, nullptr) + 64;
    uint32_t local[kLocalCodeBytes / 4];
    uint32_t *codes = local;
    if (needed > kLocalCodeBytes) {
        codes = static_cast<uint32_t *>(AllocTracked(needed, "RvChar", __LINE__));
        if (!codes) return -1;
    }
    // Decoding lets the parser index whole characters and compare them with plain ASCII letters,
    // whatever the encoding of the format.
    DecodeStringToCodes(format, outputEncoding, codes);

    FORMAT_OUTPUT out = {static_cast<uint8_t *>(dest), room, 0, static_cast<uint32_t>(terminator), outputEncoding,
                         false};
    // The meaning of "%s" follows the output: wide output reads wide strings with it and narrow
    // ones with "%S", and narrow output the reverse.
    FORMAT_ENCODINGS enc = {wideOutput ? wideEncoding : narrowEncoding, wideOutput ? narrowEncoding : wideEncoding};
    va_list work;
    // Where va_list is an array type, a va_list parameter is really a pointer and its address has
    // the wrong type for the helpers. The local copy avoids this and leaves the caller's list
    // where it was.
    va_copy(work, args);
    RunFormat(out, codes, enc, &work);
    va_end(work);
    // Room for the terminator is still there, because HasRoom held it back on each write.
    EncodeChar(0, outputEncoding, out.Dest + out.Written, room - out.Written);
    if (codes != local) FreeTracked(codes);
    return 0;
}

int FormatEncodedString(TEXT_ENCODING outputEncoding, int wideOutput, TEXT_ENCODING narrowEncoding,
                        TEXT_ENCODING wideEncoding, void *dest, int destUnits, const void *format, ...) {
    va_list args;
    va_start(args, format);
    int result = FormatEncodedStringV(outputEncoding, wideOutput, narrowEncoding, wideEncoding, dest, destUnits,
                                      format, args);
    va_end(args);
    return result;
}

// There is no real limit here: the caller must make sure that dest can hold the whole result and
// its terminator.
int FormatEncodedStringUnboundedV(TEXT_ENCODING outputEncoding, int wideOutput, TEXT_ENCODING narrowEncoding,
                                  TEXT_ENCODING wideEncoding, void *dest, const void *format, va_list args) {
    return FormatEncodedStringV(outputEncoding, wideOutput, narrowEncoding, wideEncoding, dest, 0x7FFFFFFF, format,
                                args);
}

int FormatEncodedStringUnbounded(TEXT_ENCODING outputEncoding, int wideOutput, TEXT_ENCODING narrowEncoding,
                                 TEXT_ENCODING wideEncoding, void *dest, const void *format, ...) {
    va_list args;
    va_start(args, format);
    int result = FormatEncodedStringUnboundedV(outputEncoding, wideOutput, narrowEncoding, wideEncoding, dest,
                                               format, args);
    va_end(args);
    return result;
}

// The format and "%s" use the current narrow encoding, and "%S" takes wide strings, which are
// converted.
int FormatNarrowStringV(char *dest, int destUnits, const char *format, va_list args) {
    TEXT_ENCODING narrow = GetNarrowEncoding();
    return FormatEncodedStringV(narrow, 0, narrow, GetWideEncoding(), dest, destUnits, format, args);
}

int FormatNarrowString(char *dest, int destUnits, const char *format, ...) {
    va_list args;
    va_start(args, format);
    int result = FormatNarrowStringV(dest, destUnits, format, args);
    va_end(args);
    return result;
}

// The size is in wide units, not bytes, and "%s" expects a wide string here; narrow ones need
// "%S".
int FormatWideStringNV(wchar_t *dest, int destUnits, const wchar_t *format, va_list args) {
    TEXT_ENCODING wide = GetWideEncoding();
    return FormatEncodedStringV(wide, 1, GetNarrowEncoding(), wide, dest, destUnits, format, args);
}

int FormatWideStringN(wchar_t *dest, int destUnits, const wchar_t *format, ...) {
    va_list args;
    va_start(args, format);
    int result = FormatWideStringNV(dest, destUnits, format, args);
    va_end(args);
    return result;
}

// Unlike the other wide variants this one takes no size, so dest must be large enough for any
// result the arguments can produce.
int FormatWideString(wchar_t *dest, const wchar_t *format, ...) {
    va_list args;
    va_start(args, format);
    int result = FormatWideStringNV(dest, 0x7FFFFFFF, format, args);
    va_end(args);
    return result;
}

}  // namespace Ruvio
