// Conversion between encodings: the code-page tables, single codes and whole strings.
#include "RvChar.h"

#include "RvLz.h"
#include "RvTextBlob.h"

namespace Ruvio {

// Built-in table blobs, generated at build time (writable: they are unpacked in place).
extern char CodePageBlob932[], CodePageBlob936[], CodePageBlob949[], CodePageBlob950[], CodePageBlob1252[],
    CodePageBlob32764[];
extern const unsigned CodePageBlob932Size, CodePageBlob936Size, CodePageBlob949Size, CodePageBlob950Size,
    CodePageBlob1252Size, CodePageBlob32764Size;

namespace {

constexpr int kCodePageCount = 6;
// One entry for each 16-bit value. A double-byte code holds its lead byte in the high half, so it
// serves as the index directly.
constexpr uint32_t kTableEntries = 65536;

// Forward leads from a page's own code to Unicode, Inverse back again, and 0 means no mapping in
// both. The arrays take 6 * 65536 * 2 bytes each, about 1.5 MB together, which is why there is one
// static instance. Its zeroed start matters: entries that loading does not write must read as
// unmapped.
struct CODE_PAGE_TABLES {
    int Built;
    uint16_t Forward[kCodePageCount][kTableEntries];
    uint16_t Inverse[kCodePageCount][kTableEntries];
};

CODE_PAGE_TABLES Tables;

struct BuiltInTable {
    TEXT_ENCODING Encoding;
    char *Blob;
    // A pointer, because the sizes are defined elsewhere and their values are not known when this
    // file is compiled; they are read when the table is loaded.
    const unsigned *BlobSize;
    uint32_t Entries;
};

// The row number is also the table's index in Forward and Inverse, so the order must agree with
// TableIndex and with the literal 0 that the 932 reader and writer use. The last column counts
// 16-bit entries: 256 is enough for single-byte pages.
const BuiltInTable kBuiltInTables[kCodePageCount] = {
    {932, CodePageBlob932, &CodePageBlob932Size, 65536},    {936, CodePageBlob936, &CodePageBlob936Size, 65536},
    {949, CodePageBlob949, &CodePageBlob949Size, 65536},    {950, CodePageBlob950, &CodePageBlob950Size, 65536},
    {1252, CodePageBlob1252, &CodePageBlob1252Size, 256}, {32764, CodePageBlob32764, &CodePageBlob32764Size, 256},
};

// Gives -1 for encodings without a table, which ConvertCharCode uses to tell code pages from the
// rest.
int TableIndex(TEXT_ENCODING encoding) {
    switch (encoding) {
        case 932: return 0;
        case 936: return 1;
        case 949: return 2;
        case 950: return 3;
        case 1252: return 4;
        case 32764: return 5;
        default: return -1;
    }
}

// These encodings all carry Unicode codes, so going from one to another changes only the bytes and
// needs no table.
bool IsUnicode(TEXT_ENCODING e) { return e == 1200 || e == 1201 || e == 32766 || e == 32767 || e == 65001; }

// Unpacks one built-in blob in place and decodes it into its forward table. The sizes of the blob
// and the table bound both steps, so a damaged blob cannot reach outside them.
bool LoadForwardTable(const BuiltInTable &table, uint16_t *forward) {
    // Source and target are the same buffer, so the blob is consumed by this call and cannot be
    // unpacked a second time; the Built flag sees to it that this happens once.
    int packedBytes = UnpackTextBlobBounded(table.Blob, *table.BlobSize, table.Blob, *table.BlobSize);
    if (packedBytes < 0) return false;
    int decoded = DecompressLzBounded(table.Blob, static_cast<uint32_t>(packedBytes), forward, table.Entries * 2);
    // Anything but the full size counts as failure, 131072 bytes for 65536 entries or 512 for 256,
    // so a table that is only partly decoded is not used.
    return decoded == static_cast<int>(table.Entries * 2);
}

// Inverse: the highest code wins; units no code maps to keep 0.
void BuildInverseTable(const uint16_t *forward, uint32_t entries, uint16_t *inverse) {
    // Code 0 is left out because it is the terminator, and entries of 0 because they mean no
    // mapping. Inverse[0] thus stays 0, and an unmapped character stays unmapped when it is passed
    // on to a second page.
    for (uint32_t code = 1; code < entries; code++)
        if (forward[code] != 0) inverse[forward[code]] = static_cast<uint16_t>(code);
}

void EnsureTables() {
    if (!Tables.Built) InitCodePageTables();
}

// The bounds test matters for codes above 0xFFFF, which UTF-8, UTF-32 and surrogate pairs can
// deliver; they read as unmapped instead of indexing past the row.
uint32_t ForwardOf(int table, uint32_t code) { return code < kTableEntries ? Tables.Forward[table][code] : 0; }
uint32_t InverseOf(int table, uint32_t unit) { return unit < kTableEntries ? Tables.Inverse[table][unit] : 0; }

// ---- Direct converters: a source reader and a target writer in one loop ----

// Readers return the next code and advance p; the terminator (or a character cut short by it, or a
// UTF-8 byte that cannot start a character) gives false and stops the conversion.
struct Cp932Reader {
    static constexpr int Unit = 1;
    static bool Read(const uint8_t *&p, uint32_t *code) {
        uint32_t lead = p[0];
        if (lead == 0) return false;
        if ((lead >= 0x81 && lead <= 0x9F) || (lead >= 0xE0 && lead <= 0xFC)) {
            // Returns before p moves. Stepping two bytes here would carry the reader past the
            // terminator.
            if (p[1] == 0) return false;
            *code = ForwardOf(0, lead << 8 | p[1]);
            p += 2;
        } else {
            *code = ForwardOf(0, lead);
            p += 1;
        }
        // True even when the table has no mapping and the code is 0: the end of the text is told
        // by the result, not by the code.
        return true;
    }
};

// The byte order is a template argument, so it is settled at compile time and each direction gets
// its own loop.
template <bool BigEndian>
struct Utf16Reader {
    static uint32_t Unit16(const uint8_t *p) {
        return BigEndian ? (static_cast<uint32_t>(p[0]) << 8 | p[1]) : (p[0] | static_cast<uint32_t>(p[1]) << 8);
    }
    static bool Read(const uint8_t *&p, uint32_t *code) {
        uint32_t unit = Unit16(p);
        if (unit == 0) return false;
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            // The second unit is read only after a nonzero high surrogate, so the read goes no
            // further than the terminator. The pair is joined as in DecodeChar: D83D DE00 becomes
            // 0x1F600.
            uint32_t low = Unit16(p + 2);
            if (low == 0) return false;
            *code = (((unit & 0x3FF) << 10) | (low & 0x3FF)) + 0x10000;
            p += 4;
        } else {
            *code = unit;
            p += 2;
        }
        return true;
    }
};

template <bool BigEndian>
struct Utf32Reader {
    static bool Read(const uint8_t *&p, uint32_t *code) {
        uint32_t unit = BigEndian ? (static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
                                     static_cast<uint32_t>(p[2]) << 8 | p[3])
                                  : (p[0] | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
                                     static_cast<uint32_t>(p[3]) << 24);
        // Values are passed on without a range check; the writers decide what they can store, and
        // the UTF-16 ones leave out anything above 0x10FFFF.
        if (unit == 0) return false;
        *code = unit;
        p += 4;
        return true;
    }
};

// One UTF-8 character; the terminator and a byte that cannot start a character both end the text.
bool ReadUtf8Char(const uint8_t *&p, uint32_t *code) {
    int length = 0;
    uint32_t c = DecodeChar(p, TEXT_ENCODING_UTF8, &length);
    // DecodeChar returns 0 for the terminator, a character cut short and a bad lead byte alike, so
    // one test covers them and p stays where it is.
    if (c == 0) return false;
    *code = c;
    p += length;
    return true;
}

struct Utf8Reader {
    static bool Read(const uint8_t *&p, uint32_t *code) { return ReadUtf8Char(p, code); }
};

// Writers put code c when it fits together with the terminator into the room left; a code that
// does not fit or cannot be written is left out (0 returned). out may be null (measuring).
struct AsciiWriter {
    // The bytes a writer's terminator takes. ConvertDirect sets them aside, and each Put counts
    // them in its room test.
    static constexpr uint32_t Terminator = 1;
    static uint32_t Put(uint32_t c, uint8_t *out, uint32_t room) {
        // Codes 128 to 255 are also stored as one byte. The 2 is the character plus its
        // terminator.
        if (c > 255 || room < 2) return 0;
        if (out) out[0] = static_cast<uint8_t>(c);
        return 1;
    }
};

struct Cp932Writer {
    static constexpr uint32_t Terminator = 1;
    static uint32_t Put(uint32_t c, uint8_t *out, uint32_t room) {
        if (c > 0xFFFF) return 0;
        uint32_t s = InverseOf(0, c);
        // Below 256 the inverse entry is a one-byte character; otherwise it holds lead and trail,
        // so 0x82A0 is written as 82 A0. The room tests, 2 and 3, each include one byte for the
        // terminator.
        if (s < 256) {
            if (room < 2) return 0;
            if (out) out[0] = static_cast<uint8_t>(s);
            return 1;
        }
        if (room < 3) return 0;
        if (out) {
            out[0] = static_cast<uint8_t>(s >> 8);
            out[1] = static_cast<uint8_t>(s);
        }
        return 2;
    }
};

template <bool BigEndian>
void WriteUnit16(uint8_t *p, uint32_t unit) {
    p[BigEndian ? 0 : 1] = static_cast<uint8_t>(unit >> 8);
    p[BigEndian ? 1 : 0] = static_cast<uint8_t>(unit);
}

// The room tests are the character plus a two-byte terminator: 2 + 2 = 4 up to 0xFFFF, and 4 + 2 =
// 6 for a surrogate pair.
template <bool BigEndian>
uint32_t PutUtf16Char(uint32_t c, uint8_t *out, uint32_t room) {
    if (c > 0x10FFFF) return 0;
    if (c <= 0xFFFF) {
        if (room < 4) return 0;
        if (out) WriteUnit16<BigEndian>(out, c);
        return 2;
    }
    if (room < 6) return 0;
    if (out) {
        // Same split as in EncodeChar; the 64 removes the 0x10000 offset after the shift by ten.
        WriteUnit16<BigEndian>(out, (((c >> 10) - 64) & 0x3FF) | 0xD800);
        WriteUnit16<BigEndian>(out + 2, (c & 0x3FF) | 0xDC00);
    }
    return 4;
}

uint32_t PutUtf16LeChar(uint32_t c, uint8_t *out, uint32_t room) { return PutUtf16Char<false>(c, out, room); }
uint32_t PutUtf16BeChar(uint32_t c, uint8_t *out, uint32_t room) { return PutUtf16Char<true>(c, out, room); }

struct Utf16LeWriter {
    static constexpr uint32_t Terminator = 2;
    static uint32_t Put(uint32_t c, uint8_t *out, uint32_t room) { return PutUtf16LeChar(c, out, room); }
};

struct Utf16BeWriter {
    static constexpr uint32_t Terminator = 2;
    static uint32_t Put(uint32_t c, uint8_t *out, uint32_t room) { return PutUtf16BeChar(c, out, room); }
};

template <bool BigEndian>
struct Utf32Writer {
    static constexpr uint32_t Terminator = 4;
    static uint32_t Put(uint32_t c, uint8_t *out, uint32_t room) {
        // Four bytes for the code and four for the terminator.
        if (room < 8) return 0;
        if (out)
            for (int i = 0; i < 4; i++) out[BigEndian ? 3 - i : i] = static_cast<uint8_t>(c >> (8 * i));
        return 4;
    }
};

uint32_t PutUtf8Char(uint32_t c, uint8_t *out, uint32_t room) {
    // The call with a null buffer only measures, so the room can be tested with the terminator
    // included before any byte is written.
    int length = EncodeChar(c, TEXT_ENCODING_UTF8, nullptr, 0xFFFFFFFFu);
    if (length == 0 || room < static_cast<uint32_t>(length) + 1) return 0;
    if (out) EncodeChar(c, TEXT_ENCODING_UTF8, out, static_cast<uint32_t>(length));
    return static_cast<uint32_t>(length);
}

struct Utf8Writer {
    static constexpr uint32_t Terminator = 1;
    static uint32_t Put(uint32_t c, uint8_t *out, uint32_t room) { return PutUtf8Char(c, out, room); }
};

// Runs one reader against one writer until the reader reports the end. The result is the byte
// count with the terminator included, or 0 when not even the terminator fits. A null dest
// measures, still within destBytes. src must not be null; ConvertStringEncoding deals with that
// case first.
template <typename Reader, typename Writer>
int ConvertDirect(const void *src, void *dest, uint32_t destBytes) {
    if (destBytes < Writer::Terminator) return 0;
    const uint8_t *in = static_cast<const uint8_t *>(src);
    uint8_t *out = static_cast<uint8_t *>(dest);
    // Each Put leaves room for the terminator, so destBytes - written cannot wrap and the closing
    // write fits. A character that does not fit is skipped and reading goes on. With 4 bytes of
    // UTF-8 for U+00E9, U+20AC and 'a', the first takes 2, the second needs 3 + 1 and is dropped,
    // and 'a' still fits; the result is 4.
    uint32_t written = 0;
    uint32_t code;
    while (Reader::Read(in, &code)) written += Writer::Put(code, out ? out + written : nullptr, destBytes - written);
    if (out)
        for (uint32_t i = 0; i < Writer::Terminator; i++) out[written + i] = 0;
    return static_cast<int>(written + Writer::Terminator);
}

typedef int (*DIRECT_CONVERTER)(const void *src, void *dest, uint32_t destBytes);

// Gives each template pairing a plain function name, so that the lookup table below can hold its
// address.
#define RV_DIRECT_CONVERTER(Name, Reader, Writer) \
    int Name(const void *src, void *dest, uint32_t destBytes) { return ConvertDirect<Reader, Writer>(src, dest, destBytes); }

RV_DIRECT_CONVERTER(ConvertCp932ToAscii, Cp932Reader, AsciiWriter)
RV_DIRECT_CONVERTER(ConvertCp932ToUtf16Le, Cp932Reader, Utf16LeWriter)
RV_DIRECT_CONVERTER(ConvertCp932ToUtf16Be, Cp932Reader, Utf16BeWriter)
RV_DIRECT_CONVERTER(ConvertCp932ToUtf32Le, Cp932Reader, Utf32Writer<false>)
RV_DIRECT_CONVERTER(ConvertCp932ToUtf32Be, Cp932Reader, Utf32Writer<true>)
RV_DIRECT_CONVERTER(ConvertCp932ToUtf8, Cp932Reader, Utf8Writer)
RV_DIRECT_CONVERTER(ConvertUtf16LeToAscii, Utf16Reader<false>, AsciiWriter)
RV_DIRECT_CONVERTER(ConvertUtf16LeToCp932, Utf16Reader<false>, Cp932Writer)
RV_DIRECT_CONVERTER(ConvertUtf16LeToUtf16Be, Utf16Reader<false>, Utf16BeWriter)
RV_DIRECT_CONVERTER(ConvertUtf16LeToUtf32Le, Utf16Reader<false>, Utf32Writer<false>)
RV_DIRECT_CONVERTER(ConvertUtf16LeToUtf32Be, Utf16Reader<false>, Utf32Writer<true>)
RV_DIRECT_CONVERTER(ConvertUtf16LeToUtf8, Utf16Reader<false>, Utf8Writer)
RV_DIRECT_CONVERTER(ConvertUtf16BeToAscii, Utf16Reader<true>, AsciiWriter)
RV_DIRECT_CONVERTER(ConvertUtf16BeToCp932, Utf16Reader<true>, Cp932Writer)
RV_DIRECT_CONVERTER(ConvertUtf16BeToUtf16Le, Utf16Reader<true>, Utf16LeWriter)
RV_DIRECT_CONVERTER(ConvertUtf16BeToUtf32Le, Utf16Reader<true>, Utf32Writer<false>)
RV_DIRECT_CONVERTER(ConvertUtf16BeToUtf32Be, Utf16Reader<true>, Utf32Writer<true>)
RV_DIRECT_CONVERTER(ConvertUtf16BeToUtf8, Utf16Reader<true>, Utf8Writer)
RV_DIRECT_CONVERTER(ConvertUtf32LeToAscii, Utf32Reader<false>, AsciiWriter)
RV_DIRECT_CONVERTER(ConvertUtf32LeToCp932, Utf32Reader<false>, Cp932Writer)
RV_DIRECT_CONVERTER(ConvertUtf32LeToUtf16Le, Utf32Reader<false>, Utf16LeWriter)
RV_DIRECT_CONVERTER(ConvertUtf32LeToUtf16Be, Utf32Reader<false>, Utf16BeWriter)
RV_DIRECT_CONVERTER(ConvertUtf32LeToUtf32Be, Utf32Reader<false>, Utf32Writer<true>)
RV_DIRECT_CONVERTER(ConvertUtf32LeToUtf8, Utf32Reader<false>, Utf8Writer)
RV_DIRECT_CONVERTER(ConvertUtf32BeToAscii, Utf32Reader<true>, AsciiWriter)
RV_DIRECT_CONVERTER(ConvertUtf32BeToCp932, Utf32Reader<true>, Cp932Writer)
RV_DIRECT_CONVERTER(ConvertUtf32BeToUtf16Le, Utf32Reader<true>, Utf16LeWriter)
RV_DIRECT_CONVERTER(ConvertUtf32BeToUtf16Be, Utf32Reader<true>, Utf16BeWriter)
RV_DIRECT_CONVERTER(ConvertUtf32BeToUtf32Le, Utf32Reader<true>, Utf32Writer<false>)
RV_DIRECT_CONVERTER(ConvertUtf32BeToUtf8, Utf32Reader<true>, Utf8Writer)
RV_DIRECT_CONVERTER(ConvertUtf8ToAscii, Utf8Reader, AsciiWriter)
RV_DIRECT_CONVERTER(ConvertUtf8ToCp932, Utf8Reader, Cp932Writer)
RV_DIRECT_CONVERTER(ConvertUtf8ToUtf16Le, Utf8Reader, Utf16LeWriter)
RV_DIRECT_CONVERTER(ConvertUtf8ToUtf16Be, Utf8Reader, Utf16BeWriter)
RV_DIRECT_CONVERTER(ConvertUtf8ToUtf32Le, Utf8Reader, Utf32Writer<false>)
RV_DIRECT_CONVERTER(ConvertUtf8ToUtf32Be, Utf8Reader, Utf32Writer<true>)

#undef RV_DIRECT_CONVERTER

struct DirectConverterEntry {
    TEXT_ENCODING Source;
    TEXT_ENCODING Target;
    DIRECT_CONVERTER Convert;
};

// Six sources with six targets each: every other member of the group, and ASCII. ASCII as a source
// and the pages 936, 949, 950, 1252 and 32764 have no entry and go through ConvertGeneral.
const DirectConverterEntry kDirectConverters[] = {
    {932, 32765, ConvertCp932ToAscii},       {932, 1200, ConvertCp932ToUtf16Le},
    {932, 1201, ConvertCp932ToUtf16Be},      {932, 32766, ConvertCp932ToUtf32Le},
    {932, 32767, ConvertCp932ToUtf32Be},     {932, 65001, ConvertCp932ToUtf8},
    {1200, 32765, ConvertUtf16LeToAscii},    {1200, 932, ConvertUtf16LeToCp932},
    {1200, 1201, ConvertUtf16LeToUtf16Be},   {1200, 32766, ConvertUtf16LeToUtf32Le},
    {1200, 32767, ConvertUtf16LeToUtf32Be},  {1200, 65001, ConvertUtf16LeToUtf8},
    {1201, 32765, ConvertUtf16BeToAscii},    {1201, 932, ConvertUtf16BeToCp932},
    {1201, 1200, ConvertUtf16BeToUtf16Le},   {1201, 32766, ConvertUtf16BeToUtf32Le},
    {1201, 32767, ConvertUtf16BeToUtf32Be},  {1201, 65001, ConvertUtf16BeToUtf8},
    {32766, 32765, ConvertUtf32LeToAscii},   {32766, 932, ConvertUtf32LeToCp932},
    {32766, 1200, ConvertUtf32LeToUtf16Le},  {32766, 1201, ConvertUtf32LeToUtf16Be},
    {32766, 32767, ConvertUtf32LeToUtf32Be}, {32766, 65001, ConvertUtf32LeToUtf8},
    {32767, 32765, ConvertUtf32BeToAscii},   {32767, 932, ConvertUtf32BeToCp932},
    {32767, 1200, ConvertUtf32BeToUtf16Le},  {32767, 1201, ConvertUtf32BeToUtf16Be},
    {32767, 32766, ConvertUtf32BeToUtf32Le}, {32767, 65001, ConvertUtf32BeToUtf8},
    {65001, 32765, ConvertUtf8ToAscii},      {65001, 932, ConvertUtf8ToCp932},
    {65001, 1200, ConvertUtf8ToUtf16Le},     {65001, 1201, ConvertUtf8ToUtf16Be},
    {65001, 32766, ConvertUtf8ToUtf32Le},    {65001, 32767, ConvertUtf8ToUtf32Be},
};

// Null is a normal answer and sends the caller to the general path.
DIRECT_CONVERTER FindDirectConverter(TEXT_ENCODING source, TEXT_ENCODING target) {
    for (const DirectConverterEntry &entry : kDirectConverters)
        if (entry.Source == source && entry.Target == target) return entry.Convert;
    return nullptr;
}

// Same encoding: whole units up to the terminator or the capacity.
int CopyUnits(const void *src, int unitSize, void *dest, uint32_t destBytes) {
    if (destBytes < static_cast<uint32_t>(unitSize)) return 0;
    const uint8_t *in = static_cast<const uint8_t *>(src);
    uint8_t *out = static_cast<uint8_t *>(dest);
    // One unit is kept for the terminator, so with 5 bytes of UTF-16 the capacity is 5 / 2 - 1 = 1
    // unit. A null dest measures under the same limit.
    uint32_t capacity = destBytes / unitSize - 1;
    uint32_t units = 0;
    for (; units < capacity; units++) {
        const uint8_t *unit = in + units * unitSize;
        // All bytes of the unit must be 0: in UTF-16 the letter 'A' is 41 00, and a single zero
        // byte does not end the text.
        bool zero = true;
        for (int i = 0; i < unitSize; i++) zero = zero && unit[i] == 0;
        if (zero) break;
        if (out)
            for (int i = 0; i < unitSize; i++) out[units * unitSize + i] = unit[i];
    }
    if (out)
        for (int i = 0; i < unitSize; i++) out[units * unitSize + i] = 0;
    return static_cast<int>((units + 1) * unitSize);
}

// Every other pair: decode, convert and encode one character at a time; stops at the first
// character that does not fit.
int ConvertGeneral(const void *src, TEXT_ENCODING srcEncoding, void *dest, uint32_t destBytes,
                   TEXT_ENCODING destEncoding) {
    uint8_t *out = static_cast<uint8_t *>(dest);
    // Measures the terminator and, when there is a buffer, makes dest an empty string at once. 0
    // means that it does not fit or that the target encoding is not listed.
    int terminator = EncodeChar(0, destEncoding, out, destBytes);
    if (terminator == 0) return 0;
    uint32_t t = static_cast<uint32_t>(terminator);
    const uint8_t *in = static_cast<const uint8_t *>(src);
    uint32_t written = 0;
    int length = 0;
    uint32_t code = DecodeChar(in, srcEncoding, &length);
    while (code != 0) {
        uint32_t converted = ConvertCharCode(code, srcEncoding, destEncoding);
        int n = EncodeChar(converted, destEncoding, out ? out + written : nullptr, destBytes - written);
        // The character may have been written already, but it counts only if the terminator fits
        // behind it. With 4 bytes and two-byte characters, the first leaves room 2; the second
        // needs 2 + 1, so the loop ends, the terminator goes over its first byte and the result is
        // 3. A code the target cannot encode gives n = 0 and ends the text too.
        if (n == 0 || destBytes - written < static_cast<uint32_t>(n) + t) break;
        written += static_cast<uint32_t>(n);
        // Only the terminator's space is left, so no further character could be accepted.
        if (destBytes - written <= t) break;
        in += length;
        code = DecodeChar(in, srcEncoding, &length);
    }
    EncodeChar(0, destEncoding, out ? out + written : nullptr, destBytes - written);
    return static_cast<int>(written + t);
}

}  // namespace

// Loads each page's forward table and derives its inverse. A page that fails is emptied and
// skipped while the others still load. The result is 0 in each case, so it does not tell whether a
// page is missing.
int InitCodePageTables() {
    if (Tables.Built) return 0;
    for (int i = 0; i < kCodePageCount; i++) {
        const BuiltInTable &table = kBuiltInTables[i];
        if (!LoadForwardTable(table, Tables.Forward[i])) {
            // The decoders have logged why; the page is left without mappings.
            for (uint32_t code = 0; code < kTableEntries; code++) Tables.Forward[i][code] = 0;
            continue;
        }
        // Only reached with a complete forward table; a failed page keeps its zeroed inverse, so
        // lookups in both directions give 0.
        BuildInverseTable(Tables.Forward[i], table.Entries, Tables.Inverse[i]);
    }
    // Set even if a page failed: the blobs were unpacked in place, so a second attempt would not
    // start from the original data.
    Tables.Built = 1;
    return 0;
}

// Unicode is the pivot: a page's code goes through its forward table and, if the target is another
// page, on through that page's inverse. From 936 to 950 that is Forward[1], then Inverse[3]. A
// result of 0 means there is no mapping.
uint32_t ConvertCharCode(uint32_t code, TEXT_ENCODING from, TEXT_ENCODING to) {
    EnsureTables();
    if (from == to) return code;
    if (from == TEXT_ENCODING_ASCII) return code;
    int fromTable = TableIndex(from);
    int toTable = TableIndex(to);
    if (fromTable >= 0) {
        // For ASCII the page's own code is tested, without a table lookup: one-byte codes pass
        // unchanged and two-byte codes give 0.
        if (to == TEXT_ENCODING_ASCII) return code < 256 ? code : 0;
        uint32_t unit = ForwardOf(fromTable, code);
        if (IsUnicode(to)) return unit;
        if (toTable >= 0) return InverseOf(toTable, unit);
        return 0;
    }
    if (IsUnicode(from)) {
        // The same code serves all Unicode encodings; only EncodeChar treats them differently.
        if (IsUnicode(to)) return code;
        if (toTable >= 0) return code > 0xFFFF ? 0 : InverseOf(toTable, code);
        if (to == TEXT_ENCODING_ASCII) return code < 256 ? code : 0;
        return 0;
    }
    return 0;
}

// Returns the bytes written with the terminator included, 0 when not even that fits, and -1 for an
// unlisted encoding given as both source and target. With a null dest it returns the size needed,
// as far as destBytes allows, so pass a large destBytes when measuring.
int ConvertStringEncoding(const void *src, TEXT_ENCODING srcEncoding, void *dest, uint32_t destBytes,
                          TEXT_ENCODING destEncoding) {
    // Must come first, because the direct 932 readers and writers index the tables without
    // checking that they are built.
    EnsureTables();
    if (srcEncoding == destEncoding) {
        int unitSize = GetEncodingUnitSize(srcEncoding);
        if (unitSize < 0) return -1;
        if (!src) return EncodeChar(0, destEncoding, dest, destBytes);
        return CopyUnits(src, unitSize, dest, destBytes);
    }
    // A null source counts as empty text: only a terminator is written, and its size is the
    // result.
    if (!src) return EncodeChar(0, destEncoding, dest, destBytes);
    // The two paths treat a full buffer differently: the direct converters skip a character that
    // does not fit and try the next, while the general one stops there.
    DIRECT_CONVERTER direct = FindDirectConverter(srcEncoding, destEncoding);
    if (direct) return direct(src, dest, destBytes);
    return ConvertGeneral(src, srcEncoding, dest, destBytes, destEncoding);
}

}  // namespace Ruvio
