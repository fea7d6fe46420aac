// Text-blob decoder. The alphabet: printable ASCII without '"', '\\' and '?' gives the values 0-91
// in byte order, then the bytes 0xA1-0xC4 give 92-127. The packer in Tools/TextTables agrees.
#include "RvTextBlob.h"

#include "RvLog.h"

namespace Ruvio {

namespace {

// Five header characters carry 35 bits, of which the 32-bit payload length uses the first 32.
// After them, each eight characters carry 56 bits, exactly seven bytes.
constexpr uint32_t kHeaderChars = 5;
constexpr uint32_t kGroupChars = 8;
constexpr uint32_t kGroupBytes = 7;

constexpr bool IsExcludedAscii(int c) { return c == '"' || c == '\\' || c == '?'; }

// Counts the allowed characters below c, so '!' gives 1 and '#' gives 2 because '"' is skipped.
constexpr uint8_t ValueOfChar(int c) {
    if (c >= 0x20 && c <= 0x7E && !IsExcludedAscii(c)) {
        int value = 0;
        for (int below = 0x20; below < c; below++)
            if (!IsExcludedAscii(below)) value++;
        return static_cast<uint8_t>(value);
    }
    if (c >= 0xA1 && c <= 0xC4) return static_cast<uint8_t>(92 + c - 0xA1);
    return 0;
}

struct CharValueTable {
    uint8_t Values[256];
    constexpr CharValueTable() : Values() {
        for (int c = 0; c < 256; c++) Values[c] = ValueOfChar(c);
    }
};

// Built at compile time, so the counting loop above costs nothing while decoding.
constexpr CharValueTable kCharValues;

// Byte j (0-6) of a group of eight 7-bit values.
inline uint8_t GroupByte(const uint8_t *values, int j) {
    // Byte 0 is all of value 0 plus the top bit of value 1; byte 6 is the lowest bit of value 6
    // plus all of value 7. The cast drops the bits the previous byte already took.
    return static_cast<uint8_t>((values[j] << (j + 1)) | (values[j + 1] >> (6 - j)));
}

void ReadValues(const uint8_t *text, uint32_t count, uint8_t *values) {
    for (uint32_t i = 0; i < count; i++) values[i] = kCharValues.Values[text[i]];
}

uint32_t ReadPayloadLength(const uint8_t *text) {
    uint8_t values[kGroupChars] = {};
    ReadValues(text, kHeaderChars, values);
    uint32_t length = 0;
    // The length is stored lowest byte first: values 3 and 64 give a first byte of 3 << 1 | 64 >>
    // 6 = 7.
    for (int j = 0; j < 4; j++) length |= static_cast<uint32_t>(GroupByte(values, j)) << (8 * j);
    return length;
}

void UnpackPayload(const uint8_t *text, uint32_t length, uint8_t *dest) {
    const uint8_t *source = text + kHeaderChars;
    uint8_t values[kGroupChars];
    for (uint32_t group = 0; group < length / kGroupBytes; group++) {
        // The whole group is read into values before any byte is written, which unpacking in place
        // relies on.
        ReadValues(source, kGroupChars, values);
        for (int j = 0; j < 7; j++) dest[j] = GroupByte(values, j);
        source += kGroupChars;
        dest += kGroupBytes;
    }
    uint32_t rest = length % kGroupBytes;
    if (rest) {
        // A tail of rest bytes needs one character more: 3 bytes are 24 bits, held in 4
        // characters.
        ReadValues(source, rest + 1, values);
        for (uint32_t j = 0; j < rest; j++) dest[j] = GroupByte(values, static_cast<int>(j));
    }
}

}  // namespace

int GetTextBlobCharValue(uint8_t character) { return kCharValues.Values[character]; }

uint32_t GetTextBlobCharCount(uint32_t payloadBytes) {
    uint32_t rest = payloadBytes % kGroupBytes;
    // For 10 bytes: 5 + 8 + (3 + 1) = 17.
    return kHeaderChars + kGroupChars * (payloadBytes / kGroupBytes) + (rest ? rest + 1 : 0);
}

int UnpackTextBlob(const void *text, void *dest) {
    if (!text) return -1;
    const uint8_t *chars = static_cast<const uint8_t *>(text);
    // The header's length is used unchecked, so text must hold the complete blob and dest the
    // whole payload.
    uint32_t length = ReadPayloadLength(chars);
    if (dest) UnpackPayload(chars, length, static_cast<uint8_t *>(dest));
    return static_cast<int>(length);
}

int UnpackTextBlobBounded(const void *text, uint32_t textBytes, void *dest, uint32_t destBytes) {
    if (!text || textBytes < kHeaderChars) {
        LogFormatUtf16(L"テキストデータが短すぎます");
        return -1;
    }
    const uint8_t *chars = static_cast<const uint8_t *>(text);
    uint32_t length = ReadPayloadLength(chars);
    // A length above 0x7FFFFFFF would turn negative as an int result. The 64-bit sum comes before
    // GetTextBlobCharCount, whose 32-bit sum could wrap.
    if (length > 0x7FFFFFFFu || static_cast<uint64_t>(kHeaderChars) + (length / kGroupBytes + 1) * 8ull > 0xFFFFFFFFull ||
        GetTextBlobCharCount(length) > textBytes) {
        LogFormatUtf16(L"テキストデータのサイズが不正です");
        return -1;
    }
    // A size query ignores destBytes, but the blob has already been checked against textBytes.
    if (!dest) return static_cast<int>(length);
    if (length > destBytes) {
        LogFormatUtf16(L"テキストデータの展開先が小さすぎます");
        return -1;
    }
    UnpackPayload(chars, length, static_cast<uint8_t *>(dest));
    return static_cast<int>(length);
}

}  // namespace Ruvio
