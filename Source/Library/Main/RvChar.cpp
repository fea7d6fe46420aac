// Text encodings, per-character primitives and the engine's string functions.
#include "RvChar.h"

#include "RvMemory.h"

namespace Ruvio {

// Measures, decodes and writes single characters of single-byte, double-byte, UTF-8, UTF-16 and
// UTF-32 text, and builds zero-terminated string functions on top. Length, comparison, copying,
// appending and substring search walk fixed-size units, while character counting, character
// search, uppercasing and number parsing go through DecodeChar and so step over whole characters.
// The narrow and wide wrappers take their encoding from process-wide settings, which are filled
// from the OEM code page when a getter finds its value still 0. Changing a setting later changes
// how the wrappers read text that already exists.
int WideEncoding = 0;
int NarrowEncoding = 0;
int DefaultCharset = 0;

namespace {

// ---- Unit access ----

uint32_t ReadUnit16(const uint8_t *p, bool bigEndian) {
    // Assembled from single bytes, so p needs no alignment and the result does not depend on the
    // machine's own byte order.
    return bigEndian ? (static_cast<uint32_t>(p[0]) << 8 | p[1]) : (p[0] | static_cast<uint32_t>(p[1]) << 8);
}

uint32_t ReadUnit32(const uint8_t *p, bool bigEndian) {
    if (bigEndian)
        return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
               static_cast<uint32_t>(p[2]) << 8 | p[3];
    return p[0] | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

void WriteUnit16(uint8_t *p, uint32_t unit, bool bigEndian) {
    // The unit 0x3042 is stored as 42 30 little-endian and as 30 42 big-endian; bits above the low
    // 16 are dropped.
    p[bigEndian ? 0 : 1] = static_cast<uint8_t>(unit >> 8);
    p[bigEndian ? 1 : 0] = static_cast<uint8_t>(unit);
}

void WriteUnit32(uint8_t *p, uint32_t unit, bool bigEndian) {
    // Byte i, counted from the low end, goes to index i, or to 3 - i when big-endian: 0x0001F600
    // gives 00 F6 01 00 or 00 01 F6 00.
    for (int i = 0; i < 4; i++) p[bigEndian ? 3 - i : i] = static_cast<uint8_t>(unit >> (8 * i));
}

// The unit at p, whatever its size (0 for an unlisted unit size).
uint32_t ReadAnyUnit(const uint8_t *p, int unitSize) {
    // Wider units are read low byte first whatever the encoding. A test for zero has the same
    // answer in both byte orders, and the terminator checks rely on that.
    switch (unitSize) {
        case 1: return p[0];
        case 2: return p[0] | static_cast<uint32_t>(p[1]) << 8;
        case 4: return ReadUnit32(p, false);
        default: return 0;
    }
}

// The bytes 0xA0 to 0xDF lie between the two lead ranges and stand alone, so 0xB1 is a whole
// character while 0x82 needs a second byte.
bool IsCp932LeadByte(uint32_t b) { return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC); }

// The run of leading 1 bits gives the length: 0xE2 & 0xF0 is 0xE0, hence 3 bytes. Continuation
// bytes (0x80 to 0xBF) and 0xFE and 0xFF match no pattern and give -1. The five- and six-byte
// forms are accepted here just as Utf8LengthOfCode produces them.
int Utf8LengthFromLead(uint32_t b) {
    if (b < 0x80) return 1;
    if ((b & 0xE0) == 0xC0) return 2;
    if ((b & 0xF0) == 0xE0) return 3;
    if ((b & 0xF8) == 0xF0) return 4;
    if ((b & 0xFC) == 0xF8) return 5;
    if ((b & 0xFE) == 0xFC) return 6;
    return -1;
}

// Each limit is the largest code whose bits fit: two bytes carry 5 + 6 = 11 bits, so up to 0x7FF,
// and three carry 4 + 6 + 6 = 16. A code with bit 31 set fits no form and gives 0, which
// EncodeChar passes on as a failure.
int Utf8LengthOfCode(uint32_t c) {
    if (c < 0x80) return 1;
    if (c < 0x800) return 2;
    if (c <= 0xFFFF) return 3;
    if (c <= 0x1FFFFF) return 4;
    if (c <= 0x3FFFFFF) return 5;
    if (c <= 0x7FFFFFFF) return 6;
    return 0;
}

bool IsUtf16(TEXT_ENCODING e) { return e == TEXT_ENCODING_UTF16LE || e == TEXT_ENCODING_UTF16BE; }
bool IsUtf32(TEXT_ENCODING e) { return e == TEXT_ENCODING_UTF32LE || e == TEXT_ENCODING_UTF32BE; }
bool IsDoubleByte(TEXT_ENCODING e) {
    return e == TEXT_ENCODING_SHIFT_JIS || e == TEXT_ENCODING_GB2312 || e == TEXT_ENCODING_UHC ||
           e == TEXT_ENCODING_BIG5;
}
bool IsSingleByte(TEXT_ENCODING e) {
    return e == TEXT_ENCODING_WINDOWS_1252 || e == TEXT_ENCODING_EXTRA_SBCS || e == TEXT_ENCODING_ASCII;
}

// A UTF-8 character of the given length; a 0 byte among its continuation bytes cuts it short
// (reported as false, and nothing past that 0 is read).
bool ReadUtf8Payload(const uint8_t *p, int length, uint32_t *code) {
    static const uint8_t kLeadMask[7] = {0, 0xFF, 0x1F, 0x0F, 0x07, 0x03, 0x01};
    // length indexes the mask table, so it must be 1 to 6; DecodeChar has turned away -1 before
    // this call. For E2 82 AC the value goes from 2 to 2 << 6 | 2 = 0x82 and then to 0x82 << 6 |
    // 0x2C = 0x20AC.
    uint32_t value = p[0] & kLeadMask[length];
    for (int i = 1; i < length; i++) {
        if (p[i] == 0) return false;
        value = value << 6 | (p[i] & 0x3F);
    }
    *code = value;
    return true;
}

void WriteUtf8(uint32_t c, int length, uint8_t *p) {
    static const uint8_t kLeadBits[7] = {0, 0, 0xC0, 0xE0, 0xF0, 0xF8, 0xFC};
    static const uint8_t kLeadMask[7] = {0, 0x7F, 0x1F, 0x0F, 0x07, 0x03, 0x01};
    // length has to come from Utf8LengthOfCode, because a shorter one would mask off high bits.
    // 0x20AC with length 3 gives 0xE0 | 2, 0x80 | 2 and 0x80 | 0x2C, that is E2 82 AC.
    p[0] = static_cast<uint8_t>(kLeadBits[length] | ((c >> (6 * (length - 1))) & kLeadMask[length]));
    for (int i = 1; i < length; i++) p[i] = static_cast<uint8_t>(0x80 | ((c >> (6 * (length - 1 - i))) & 0x3F));
}

}  // namespace

// ---- Settings ----

void SetDefaultCharset(int charset) { DefaultCharset = charset; }
void SetNarrowEncoding(int encoding) { NarrowEncoding = encoding; }
void SetWideEncoding(int encoding) { WideEncoding = encoding; }
// Returns the stored value as it is: unlike the two encoding getters, this one does not start the
// default setup, so it can return 0.
int GetDefaultCharset() { return DefaultCharset; }

// A nonzero DefaultCharset means the defaults have been chosen, and then none of the three
// settings is touched. A charset set by hand before the first text call therefore keeps the
// system's code page from being used.
void InitDefaultEncodingsFromCodePage(unsigned oemCodePage) {
    if (DefaultCharset != 0) return;
    SetWideEncoding(TEXT_ENCODING_UTF16LE);
    switch (oemCodePage) {
        case 936: SetNarrowEncoding(936); SetDefaultCharset(TEXT_CHARSET_GB2312); break;
        case 949: SetNarrowEncoding(949); SetDefaultCharset(TEXT_CHARSET_HANGEUL); break;
        case 950: SetNarrowEncoding(950); SetDefaultCharset(TEXT_CHARSET_BIG5); break;
        case 1252: SetNarrowEncoding(1252); SetDefaultCharset(TEXT_CHARSET_WINDOWS_1252); break;
        case 32764: SetNarrowEncoding(32764); SetDefaultCharset(TEXT_CHARSET_EXTRA_SBCS); break;
        // Code pages without a case of their own, 932 and 437 among them, end up as Shift-JIS.
        default: SetNarrowEncoding(932); SetDefaultCharset(TEXT_CHARSET_SHIFT_JIS); break;
    }
}

// The test is repeated here so that the system is not asked for its code page once a charset is
// set.
void InitDefaultEncodings() {
    if (DefaultCharset != 0) return;
    InitDefaultEncodingsFromCodePage(WinGetOemCodePage());
}

// 0 stands for not chosen yet. The first call may therefore set the narrow encoding and the
// charset as well, since all three are filled together.
TEXT_ENCODING GetWideEncoding() {
    if (WideEncoding == 0) InitDefaultEncodings();
    return WideEncoding;
}

TEXT_ENCODING GetNarrowEncoding() {
    if (NarrowEncoding == 0) InitDefaultEncodings();
    return NarrowEncoding;
}

TEXT_ENCODING GetCharsetEncoding(TEXT_CHARSET charset) {
    // The position in this list is the charset number, so the order must follow the charset
    // constants; 0 and 1 both give 932.
    static const TEXT_ENCODING kCharsetEncodings[TEXT_CHARSET_MAX + 1] = {932, 932, 949, 950, 936, 1252, 32764};
    // A number outside the list, such as -1, selects the default charset, which is worked out
    // first if nobody has set it.
    if (charset < 0 || charset > TEXT_CHARSET_MAX) {
        if (DefaultCharset == 0) InitDefaultEncodings();
        charset = DefaultCharset;
    }
    return kCharsetEncodings[charset];
}

// ---- Characters ----

int GetEncodingUnitSize(TEXT_ENCODING encoding) {
    // A unit is the step of the string walks, not the size of a character: a two-byte Shift-JIS
    // character is two units of 1. The -1 for an unlisted encoding doubles as the validity test of
    // the functions below.
    if (IsDoubleByte(encoding) || IsSingleByte(encoding) || encoding == TEXT_ENCODING_UTF8) return 1;
    if (IsUtf16(encoding)) return 2;
    if (IsUtf32(encoding)) return 4;
    return -1;
}

// Judges by the first unit alone, so p must stand at the start of a character; whether the
// remaining bytes are really there is checked in DecodeChar. Null, an unlisted encoding and a byte
// that cannot start a UTF-8 character give -1.
int GetCharByteLength(const void *p, TEXT_ENCODING encoding) {
    if (!p) return -1;
    const uint8_t *bytes = static_cast<const uint8_t *>(p);
    switch (encoding) {
        case TEXT_ENCODING_SHIFT_JIS: return IsCp932LeadByte(bytes[0]) ? 2 : 1;
        case TEXT_ENCODING_GB2312:
        case TEXT_ENCODING_UHC:
        case TEXT_ENCODING_BIG5: return bytes[0] >= 0x80 ? 2 : 1;
        case TEXT_ENCODING_WINDOWS_1252:
        case TEXT_ENCODING_EXTRA_SBCS:
        case TEXT_ENCODING_ASCII: return 1;
        case TEXT_ENCODING_UTF16LE:
        case TEXT_ENCODING_UTF16BE: {
            uint32_t unit = ReadUnit16(bytes, encoding == TEXT_ENCODING_UTF16BE);
            return (unit >= 0xD800 && unit <= 0xDBFF) ? 4 : 2;
        }
        case TEXT_ENCODING_UTF32LE:
        case TEXT_ENCODING_UTF32BE: return 4;
        case TEXT_ENCODING_UTF8: return Utf8LengthFromLead(bytes[0]);
        default: return -1;
    }
}

// A multi-byte character cut short by the terminator reads as the terminator, so no walker ever
// reads past the end of its string.
uint32_t DecodeChar(const void *p, TEXT_ENCODING encoding, int *outBytes) {
    const uint8_t *bytes = static_cast<const uint8_t *>(p);
    int unitSize = GetEncodingUnitSize(encoding);
    if (unitSize < 0 || !p) return 0;
    int length = GetCharByteLength(p, encoding);
    // The terminator and a bad UTF-8 lead byte both return code 0, but the second reports a length
    // of -1. Callers must therefore test the code before they advance by the length, or they would
    // step backwards.
    if (ReadAnyUnit(bytes, unitSize) == 0 || length < 0) {
        if (outBytes) *outBytes = length < 0 ? -1 : unitSize;
        return 0;
    }
    uint32_t code = 0;
    bool whole = true;
    bool bigEndian = encoding == TEXT_ENCODING_UTF16BE || encoding == TEXT_ENCODING_UTF32BE;
    // A two-byte character becomes lead << 8 | trail, so 82 A0 gives 0x82A0. That is a code of its
    // own encoding and not yet Unicode; ConvertCharCode does the mapping.
    if (IsDoubleByte(encoding)) {
        if (length == 1) code = bytes[0];
        else if (bytes[1] == 0) whole = false;
        else code = static_cast<uint32_t>(bytes[0]) << 8 | bytes[1];
    } else if (IsSingleByte(encoding)) {
        code = bytes[0];
    } else if (IsUtf16(encoding)) {
        uint32_t high = ReadUnit16(bytes, bigEndian);
        if (length == 2) {
            code = high;
        } else {
            uint32_t low = ReadUnit16(bytes + 2, bigEndian);
            // Ten bits come from each half, plus 0x10000: for D83D DE00 this is 0x3D << 10 | 0x200
            // = 0xF600, and so 0x1F600.
            if (low == 0) whole = false;
            else code = (((high & 0x3FF) << 10) | (low & 0x3FF)) + 0x10000;
        }
    } else if (IsUtf32(encoding)) {
        code = ReadUnit32(bytes, bigEndian);
    } else {
        whole = ReadUtf8Payload(bytes, length, &code);
    }
    if (!whole) {
        if (outBytes) *outBytes = unitSize;
        return 0;
    }
    if (outBytes) *outBytes = length;
    return code;
}

// Settles the length first, then checks the room and only then writes, so a character that does
// not fit leaves dest untouched. A null dest returns just the length, still limited by destBytes.
// The result is 0 for an unlisted encoding, too little room or a code the encoding cannot hold. No
// terminator is added; encoding code 0 is the way to write one.
int EncodeChar(uint32_t code, TEXT_ENCODING encoding, void *dest, uint32_t destBytes) {
    uint8_t *out = static_cast<uint8_t *>(dest);
    int length;
    if (IsDoubleByte(encoding)) {
        // The code is taken as already belonging to the target encoding, and no table is consulted
        // here. 0x82A0 goes out as 82 A0, and 0x41 as the single byte 41.
        length = code < 256 ? 1 : 2;
    } else if (IsSingleByte(encoding)) {
        length = 1;
    } else if (IsUtf16(encoding)) {
        if (code > 0x10FFFF) return 0;
        length = code <= 0xFFFF ? 2 : 4;
    } else if (IsUtf32(encoding)) {
        length = 4;
    } else if (encoding == TEXT_ENCODING_UTF8) {
        length = Utf8LengthOfCode(code);
        if (length == 0) return 0;
    } else {
        return 0;
    }
    if (static_cast<uint32_t>(length) > destBytes) return 0;
    if (!out) return length;
    bool bigEndian = encoding == TEXT_ENCODING_UTF16BE || encoding == TEXT_ENCODING_UTF32BE;
    if (IsDoubleByte(encoding)) {
        if (length == 1) {
            out[0] = static_cast<uint8_t>(code);
        } else {
            out[0] = static_cast<uint8_t>(code >> 8);
            out[1] = static_cast<uint8_t>(code);
        }
    } else if (IsSingleByte(encoding)) {
        out[0] = static_cast<uint8_t>(code);
    } else if (IsUtf16(encoding)) {
        if (length == 2) {
            WriteUnit16(out, code, bigEndian);
        } else {
            // Taking 64 from code >> 10 equals taking 0x10000 from the code: for 0x1F600, 0x7D -
            // 0x40 = 0x3D gives 0xD83D, and the low ten bits, 0x200, give 0xDE00 for the second
            // unit.
            WriteUnit16(out, (((code >> 10) - 64) & 0x3FF) | 0xD800, bigEndian);
            WriteUnit16(out + 2, (code & 0x3FF) | 0xDC00, bigEndian);
        }
    } else if (IsUtf32(encoding)) {
        WriteUnit32(out, code, bigEndian);
    } else {
        WriteUtf8(code, length, out);
    }
    return length;
}

// The huge size lets every length pass the room check, so the caller must guarantee the space: up
// to 6 bytes in UTF-8 and 4 in UTF-16 or UTF-32.
int EncodeCharUnchecked(uint32_t code, TEXT_ENCODING encoding, void *dest) {
    return EncodeChar(code, encoding, dest, 0xFFFFFFFFu);
}

int GetCharCount(const void *str, TEXT_ENCODING encoding) {
    if (!str || GetEncodingUnitSize(encoding) < 0) return 0;
    const uint8_t *p = static_cast<const uint8_t *>(str);
    int count = 0;
    for (;;) {
        int length = 0;
        // Counts characters, not units, so a surrogate pair counts once. Since code 0 ends the
        // walk, a character cut short or an invalid UTF-8 lead byte ends it as well as the
        // terminator.
        if (DecodeChar(p, encoding, &length) == 0) return count;
        p += length;
        count++;
    }
}

const void *GetCharPointerAt(const void *str, TEXT_ENCODING encoding, int index) {
    if (!str || index < 0) return nullptr;
    if (index == 0) return str;
    if (GetEncodingUnitSize(encoding) < 0) return nullptr;
    const uint8_t *p = static_cast<const uint8_t *>(str);
    // Each step must pass over a real character, so an index equal to the character count yields
    // the terminator's address and a larger one null: for "ab", 2 points at the terminator and 3
    // gives null.
    for (int i = 0; i < index; i++) {
        int length = 0;
        if (DecodeChar(p, encoding, &length) == 0) return nullptr;
        p += length;
    }
    return p;
}

// Returns the bytes the code array takes, its closing 0 included, so "abc" gives 4 * 4 = 16. Call
// it with a null out to learn the size, then again with a buffer of at least that size, because
// the writing pass has no bound. A null str or an unlisted encoding counts as empty text and gives
// 4.
int DecodeStringToCodes(const void *str, TEXT_ENCODING encoding, uint32_t *out) {
    int count = 0;
    if (str && GetEncodingUnitSize(encoding) > 0) {
        const uint8_t *p = static_cast<const uint8_t *>(str);
        for (;;) {
            int length = 0;
            uint32_t code = DecodeChar(p, encoding, &length);
            if (code == 0) break;
            if (out) out[count] = code;
            count++;
            p += length;
        }
    }
    if (out) out[count] = 0;
    return 4 * (count + 1);
}

// ---- String functions ----

namespace {

bool IsUnitSizeValid(int unitSize) { return unitSize == 1 || unitSize == 2 || unitSize == 4; }

int UnitLength(const uint8_t *s, int unitSize) {
    int length = 0;
    while (ReadAnyUnit(s + length * unitSize, unitSize) != 0) length++;
    return length;
}

// A negative count means no limit. Inequality is tested before zero: where one string ends first,
// its 0 differs from the other's unit and the loop returns, so neither string is read past its
// terminator.
int CompareUnits(const uint8_t *a, const uint8_t *b, int unitSize, int count) {
    for (int i = 0; count < 0 || i < count; i++) {
        uint32_t x = ReadAnyUnit(a + i * unitSize, unitSize);
        uint32_t y = ReadAnyUnit(b + i * unitSize, unitSize);
        if (x != y) return x < y ? -1 : 1;
        if (x == 0) return 0;
    }
    return 0;
}

void ClearUnit(uint8_t *p, int unitSize) {
    for (int i = 0; i < unitSize; i++) p[i] = 0;
}

void CopyUnit(uint8_t *dest, const uint8_t *src, int unitSize) {
    for (int i = 0; i < unitSize; i++) dest[i] = src[i];
}

}  // namespace

// The result is in units without the terminator: one surrogate pair counts as 2 here but as 1 in
// GetCharCount.
int GetEncodedStringLength(TEXT_ENCODING encoding, const void *s) {
    int unitSize = GetEncodingUnitSize(encoding);
    if (!s || !IsUnitSizeValid(unitSize)) return 0;
    return UnitLength(static_cast<const uint8_t *>(s), unitSize);
}

int CompareEncodedString(TEXT_ENCODING encoding, const void *a, const void *b) {
    int unitSize = GetEncodingUnitSize(encoding);
    // A null string or an unlisted encoding gives 0, the same answer as equal strings, so a caller
    // that must tell them apart has to check beforehand.
    if (!a || !b || !IsUnitSizeValid(unitSize)) return 0;
    return CompareUnits(static_cast<const uint8_t *>(a), static_cast<const uint8_t *>(b), unitSize, -1);
}

int CompareEncodedStringN(TEXT_ENCODING encoding, const void *a, const void *b, int count) {
    int unitSize = GetEncodingUnitSize(encoding);
    if (!a || !b || !IsUnitSizeValid(unitSize) || count <= 0) return 0;
    return CompareUnits(static_cast<const uint8_t *>(a), static_cast<const uint8_t *>(b), unitSize, count);
}

int CompareEncodedStringToAscii(TEXT_ENCODING encoding, const void *s, const char *ascii) {
    int unitSize = GetEncodingUnitSize(encoding);
    if (!s || !ascii || !IsUnitSizeValid(unitSize)) return 0;
    const uint8_t *p = static_cast<const uint8_t *>(s);
    for (int i = 0;; i++) {
        uint32_t x = ReadAnyUnit(p + i * unitSize, unitSize);
        // Going through uint8_t keeps bytes from 0x80 up positive; a signed char would widen to a
        // huge value and match nothing.
        uint32_t y = static_cast<uint8_t>(ascii[i]);
        if (x != y) return x < y ? -1 : 1;
        if (x == 0) return 0;
    }
}

void CopyEncodedString(TEXT_ENCODING encoding, void *dest, const void *src) {
    int unitSize = GetEncodingUnitSize(encoding);
    if (!dest || !src || !IsUnitSizeValid(unitSize)) return;
    uint8_t *out = static_cast<uint8_t *>(dest);
    const uint8_t *in = static_cast<const uint8_t *>(src);
    int length = UnitLength(in, unitSize);
    // The bound is inclusive so that the terminator is copied too. dest must have room for length
    // + 1 units, as nothing here limits the write.
    for (int i = 0; i <= length; i++) CopyUnit(out + i * unitSize, in + i * unitSize, unitSize);
}

void CopyEncodedStringSized(TEXT_ENCODING encoding, void *dest, uint32_t destBytes, const void *src) {
    int unitSize = GetEncodingUnitSize(encoding);
    if (!dest || !src || !IsUnitSizeValid(unitSize) || destBytes < static_cast<uint32_t>(unitSize)) return;
    uint8_t *out = static_cast<uint8_t *>(dest);
    const uint8_t *in = static_cast<const uint8_t *>(src);
    // One unit is set aside for the terminator, so the result is terminated even when it is cut: 7
    // bytes of UTF-16 give 7 / 2 - 1 = 2 units of text. The earlier size test keeps this
    // subtraction from going below 0.
    uint32_t capacity = destBytes / unitSize - 1;
    uint32_t i = 0;
    for (; i < capacity && ReadAnyUnit(in + i * unitSize, unitSize) != 0; i++)
        CopyUnit(out + i * unitSize, in + i * unitSize, unitSize);
    ClearUnit(out + i * unitSize, unitSize);
}

void CopyEncodedStringN(TEXT_ENCODING encoding, void *dest, const void *src, int count) {
    int unitSize = GetEncodingUnitSize(encoding);
    if (!dest || !src || !IsUnitSizeValid(unitSize) || count <= 0) return;
    uint8_t *out = static_cast<uint8_t *>(dest);
    const uint8_t *in = static_cast<const uint8_t *>(src);
    bool ended = false;
    // Exactly count units are written, as with strncpy: once the source ends, the rest is filled
    // with zeros, and a source of count units or more leaves dest without a terminator.
    for (int i = 0; i < count; i++) {
        if (!ended && ReadAnyUnit(in + i * unitSize, unitSize) == 0) ended = true;
        if (ended) ClearUnit(out + i * unitSize, unitSize);
        else CopyUnit(out + i * unitSize, in + i * unitSize, unitSize);
    }
}

void CopyEncodedStringNSized(TEXT_ENCODING encoding, void *dest, uint32_t destBytes, const void *src, int count) {
    int unitSize = GetEncodingUnitSize(encoding);
    if (!IsUnitSizeValid(unitSize) || destBytes < static_cast<uint32_t>(unitSize)) return;
    uint32_t capacity = destBytes / unitSize;
    // destBytes is in bytes and count in units, so the capacity is converted before the two are
    // compared. It keeps no unit back for a terminator; a count of 0 or less goes through
    // unchanged and copies nothing.
    if (count > 0 && static_cast<uint32_t>(count) > capacity) count = static_cast<int>(capacity);
    CopyEncodedStringN(encoding, dest, src, count);
}

void AppendEncodedString(TEXT_ENCODING encoding, void *dest, const void *src) {
    int unitSize = GetEncodingUnitSize(encoding);
    if (!dest || !src || !IsUnitSizeValid(unitSize)) return;
    uint8_t *out = static_cast<uint8_t *>(dest);
    CopyEncodedString(encoding, out + UnitLength(out, unitSize) * unitSize, src);
}

void AppendEncodedStringSized(TEXT_ENCODING encoding, void *dest, uint32_t destBytes, const void *src) {
    int unitSize = GetEncodingUnitSize(encoding);
    if (!dest || !src || !IsUnitSizeValid(unitSize) || destBytes < static_cast<uint32_t>(unitSize)) return;
    uint8_t *out = static_cast<uint8_t *>(dest);
    // dest must already hold terminated text, because its present length is found by walking to
    // the 0.
    uint32_t used = static_cast<uint32_t>(UnitLength(out, unitSize) * unitSize);
    // Stops when only the terminator's own unit is left. In 8 bytes of UTF-16, "abc" uses 6 and
    // nothing is added; "ab" uses 4, and the 4 bytes passed on hold one more unit and the
    // terminator.
    if (used >= destBytes - unitSize) return;
    CopyEncodedStringSized(encoding, out + used, destBytes - used, src);
}

const void *FindEncodedString(TEXT_ENCODING encoding, const void *haystack, const void *needle) {
    int unitSize = GetEncodingUnitSize(encoding);
    if (!haystack || !needle || !IsUnitSizeValid(unitSize)) return nullptr;
    const uint8_t *h = static_cast<const uint8_t *>(haystack);
    const uint8_t *n = static_cast<const uint8_t *>(needle);
    int needleLength = UnitLength(n, unitSize);
    // An empty needle matches at the first unit, since comparing 0 units gives equality; an empty
    // haystack never enters the loop and gives null.
    for (; ReadAnyUnit(h, unitSize) != 0; h += unitSize)
        if (CompareUnits(h, n, unitSize, needleLength) == 0) return h;
    return nullptr;
}

const void *FindEncodedChar(TEXT_ENCODING encoding, const void *s, uint32_t code) {
    if (!s || !IsUnitSizeValid(GetEncodingUnitSize(encoding))) return nullptr;
    const uint8_t *p = static_cast<const uint8_t *>(s);
    for (;;) {
        int length = 0;
        uint32_t c = DecodeChar(p, encoding, &length);
        // The end test comes before the match test, so searching for code 0 gives null and not the
        // terminator's address.
        if (c == 0) return nullptr;
        if (c == code) return p;
        p += length;
    }
}

void *UppercaseEncodedString(TEXT_ENCODING encoding, void *s) {
    if (!s || !IsUnitSizeValid(GetEncodingUnitSize(encoding))) return s;
    uint8_t *p = static_cast<uint8_t *>(s);
    for (;;) {
        int length = 0;
        uint32_t c = DecodeChar(p, encoding, &length);
        if (c == 0) return s;
        // Only a to z change, and upper and lower case take the same number of bytes, so rewriting
        // in place is possible and length stays right. Whole characters are decoded, so a
        // double-byte trail byte that equals a letter is not altered.
        if (c >= 'a' && c <= 'z') EncodeCharUnchecked(c - 0x20, encoding, p);
        p += length;
    }
}

int ParseEncodedInt(TEXT_ENCODING encoding, const void *s) {
    if (!s) return 0;
    constexpr int kLocalBytes = 4096;
    uint32_t local[kLocalBytes / 4];
    // Counts bytes of decoded codes plus 64 spare. Texts of up to 1007 characters need 4 * 1008 +
    // 64 = 4096 and stay in the local array; longer ones are allocated and must be freed before
    // the return.
    int needed = DecodeStringToCodes(s, encoding, nullptr) + 64;
    uint32_t *codes = local;
    if (needed > kLocalBytes) {
        codes = static_cast<uint32_t *>(AllocTracked(needed, "RvChar", __LINE__));
        if (!codes) return -1;
    }
    DecodeStringToCodes(s, encoding, codes);
    const uint32_t *c = codes;
    while (*c != 0 && *c != '-' && !(*c >= '0' && *c <= '9')) c++;
    bool negative = *c == '-';
    if (negative) c++;
    uint32_t value = 0;
    // Unsigned arithmetic, so a number too large wraps modulo 2^32 instead of being undefined:
    // "4294967295" comes back as -1.
    for (; *c >= '0' && *c <= '9'; c++) value = value * 10 + (*c - '0');
    if (codes != local) FreeTracked(codes);
    return static_cast<int>(negative ? 0u - value : value);
}

void *IntToEncodedString(TEXT_ENCODING encoding, int value, void *dest, int base) {
    if (!dest || base < 2) return dest;
    uint8_t *out = static_cast<uint8_t *>(dest);
    // Base 2 is the longest case, with 32 digits for a 32-bit magnitude, so 40 is enough. Digits
    // are produced lowest first and written out backwards below: 26 in base 16 stores 'a', then
    // '1', and reads "1a".
    char digits[40];
    int count = 0;
    // Negating as unsigned also works for -2147483648, whose magnitude 0x80000000 does not fit an
    // int.
    uint32_t magnitude = value < 0 ? 0u - static_cast<uint32_t>(value) : static_cast<uint32_t>(value);
    // The test stands at the end so that 0 still yields one digit.
    do {
        uint32_t d = magnitude % static_cast<uint32_t>(base);
        digits[count++] = static_cast<char>(d < 10 ? '0' + d : 'a' + d - 10);
        magnitude /= static_cast<uint32_t>(base);
    } while (magnitude != 0);
    // The sign is written for a negative value in any base, so -255 in base 16 is "-ff". dest must
    // have room for sign, digits and terminator, since the encoder is called without a limit.
    if (value < 0) out += EncodeCharUnchecked('-', encoding, out);
    while (count > 0) out += EncodeCharUnchecked(static_cast<uint8_t>(digits[--count]), encoding, out);
    EncodeCharUnchecked(0, encoding, out);
    return dest;
}

// ---- Wrappers on the engine's default encodings ----

int GetNarrowStringLength(const char *s) { return GetEncodedStringLength(GetNarrowEncoding(), s); }
int CompareNarrowString(const char *a, const char *b) { return CompareEncodedString(GetNarrowEncoding(), a, b); }
void CopyNarrowStringSized(char *dest, uint32_t destBytes, const char *src) {
    CopyEncodedStringSized(GetNarrowEncoding(), dest, destBytes, src);
}
void AppendNarrowStringSized(char *dest, uint32_t destBytes, const char *src) {
    AppendEncodedStringSized(GetNarrowEncoding(), dest, destBytes, src);
}
int CompareWideString(const wchar_t *a, const wchar_t *b) { return CompareEncodedString(GetWideEncoding(), a, b); }
void CopyWideString(wchar_t *dest, const wchar_t *src) { CopyEncodedString(GetWideEncoding(), dest, src); }
// destBytes is a size in bytes, not in wchar_t, here and in the other sized wide wrappers; pass
// sizeof the array and not its element count.
void CopyWideStringSized(wchar_t *dest, uint32_t destBytes, const wchar_t *src) {
    CopyEncodedStringSized(GetWideEncoding(), dest, destBytes, src);
}
void CopyWideStringNSized(wchar_t *dest, uint32_t destBytes, const wchar_t *src, int count) {
    CopyEncodedStringNSized(GetWideEncoding(), dest, destBytes, src, count);
}
void AppendWideString(wchar_t *dest, const wchar_t *src) { AppendEncodedString(GetWideEncoding(), dest, src); }
void AppendWideStringSized(wchar_t *dest, uint32_t destBytes, const wchar_t *src) {
    AppendEncodedStringSized(GetWideEncoding(), dest, destBytes, src);
}
const wchar_t *FindWideString(const wchar_t *haystack, const wchar_t *needle) {
    return static_cast<const wchar_t *>(FindEncodedString(GetWideEncoding(), haystack, needle));
}
const wchar_t *FindWideChar(const wchar_t *s, uint32_t code) {
    // The mask keeps the low 16 bits, so this search matches only characters up to 0xFFFF and not
    // ones stored as a surrogate pair.
    return static_cast<const wchar_t *>(FindEncodedChar(GetWideEncoding(), s, code & 0xFFFF));
}
wchar_t *UppercaseWideString(wchar_t *s) {
    return static_cast<wchar_t *>(UppercaseEncodedString(GetWideEncoding(), s));
}
wchar_t *IntToWideString(int value, wchar_t *dest, int base) {
    return static_cast<wchar_t *>(IntToEncodedString(GetWideEncoding(), value, dest, base));
}

// Counts 16-bit units whatever WideEncoding is set to, so it does not trigger the default setup.
int GetUtf16Length(const uint16_t *s) {
    if (!s) return 0;
    int length = 0;
    while (s[length] != 0) length++;
    return length;
}

}  // namespace Ruvio
