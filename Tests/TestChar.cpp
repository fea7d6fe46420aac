// Encodings, character functions, conversion between encodings and the string functions.
#include "RvChar.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

using namespace Ruvio;

namespace {

// Bytes from a literal, embedded zeros included.
#define BYTES(literal) std::string(literal, sizeof(literal) - 1)

// A source string: the bytes followed by a terminator of the encoding's unit size.
std::string Terminated(const std::string &bytes, TEXT_ENCODING encoding) {
    // An encoding without a positive unit size still gets one zero byte, so that the tests can
    // pass unknown encodings as well.
    int unit = GetEncodingUnitSize(encoding);
    return bytes + std::string(unit > 0 ? unit : 1, '\0');
}

std::string Hex(const std::string &bytes) {
    std::string out;
    char part[4];
    // The unsigned type matters: a signed char 0x82 would be widened to a negative int and print
    // as FFFFFF82.
    for (unsigned char c : bytes) {
        snprintf(part, sizeof(part), "%02X ", c);
        out += part;
    }
    return out;
}

// ---- Characters ----

TEST(CharDecode, ReadsCharactersOfEveryKind) {
    struct Row {
        TEXT_ENCODING encoding;
        std::string bytes;
        uint32_t code;
        int length;
    };
    // In the double-byte code pages the code is the lead byte times 256 plus the trail byte, not a
    // Unicode value. A surrogate pair is joined: D83D DE00 gives 0x10000 + 0x3D x 0x400 + 0x200 =
    // 0x1F600, while a low surrogate on its own comes back unchanged. At the end of the text, or
    // at a character cut short by it, the code is 0 and the length is one unit of the encoding.
    const Row rows[] = {
        {932, BYTES("\x82\xA0"), 0x82A0, 2},
        {932, BYTES("\xA0"), 0xA0, 1},
        {932, BYTES("\x95\x5C"), 0x955C, 2},
        {936, BYTES("\x80\x41"), 0x8041, 2},
        {1252, BYTES("\x80"), 0x80, 1},
        {1200, BYTES("\x3D\xD8\x00\xDE"), 0x1F600, 4},
        {1200, BYTES("\x00\xDE\x41\x00"), 0xDE00, 2},
        {1201, BYTES("\xD8\x3D\xDE\x00"), 0x1F600, 4},
        {32766, BYTES("\x00\xF6\x01\x00"), 0x1F600, 4},
        {32767, BYTES("\x00\x01\xF6\x00"), 0x1F600, 4},
        {65001, BYTES("\xE3\x81\x82"), 0x3042, 3},
        {65001, BYTES("\xFD\xBF\xBF\xBF\xBF\xBF"), 0x7FFFFFFF, 6},
        {65001, BYTES("\xC0\x80"), 0, 2},  // over-long forms are taken as they come
        {65001, BYTES("\x80"), 0, -1},     // cannot start a character: reads as the end
        {65001, BYTES("\xE3\x81"), 0, 1},  // cut short by the terminator: nothing past it is read
        {1200, BYTES("\x3D\xD8"), 0, 2},   // high surrogate before the terminator
        {932, BYTES("\x82"), 0, 1},        // lead byte before the terminator
        {1200, BYTES(""), 0, 2},
        {32766, BYTES(""), 0, 4},
    };
    for (const Row &row : rows) {
        std::string text = Terminated(row.bytes, row.encoding);
        // The 99 matches no expected length, so a call that fails to store one is noticed.
        int length = 99;
        EXPECT_EQ(DecodeChar(text.data(), row.encoding, &length), row.code) << row.encoding << " " << Hex(row.bytes);
        EXPECT_EQ(length, row.length) << row.encoding << " " << Hex(row.bytes);
    }
    int untouched = 77;
    // An unknown encoding reads as the end of the text but, unlike a real end, leaves the length
    // variable alone.
    EXPECT_EQ(DecodeChar("A", 12345, &untouched), 0u);
    EXPECT_EQ(untouched, 77);
}

TEST(CharEncode, WritesWithinTheRoomOnly) {
    struct Row {
        uint32_t code;
        TEXT_ENCODING encoding;
        uint32_t room;
        std::string expected;  // empty: 0 returned, nothing written
    };
    // Each limit is tried from both sides: 0x7FFFFFFF needs six bytes in UTF-8, so a room of 5
    // returns 0 and writes nothing, not a part. 0x80000000 is too large even for six bytes, and
    // 0x110000 is beyond what a surrogate pair can hold. A single-byte code page keeps only the
    // low byte, so 0x8140 becomes 0x40 in 1252.
    const Row rows[] = {
        {0x1F600, 1200, 3, ""},
        {0x1F600, 1200, 4, BYTES("\x3D\xD8\x00\xDE")},
        {0x1F600, 1201, 4, BYTES("\xD8\x3D\xDE\x00")},
        {0x110000, 1200, 8, ""},
        {0xD800, 1200, 2, BYTES("\x00\xD8")},
        {0x80000000u, 65001, 8, ""},
        {0x7FFFFFFF, 65001, 6, BYTES("\xFD\xBF\xBF\xBF\xBF\xBF")},
        {0x7FFFFFFF, 65001, 5, ""},
        {0x3042, 65001, 3, BYTES("\xE3\x81\x82")},
        {0x41, 932, 0, ""},
        {0x41, 1200, 0, ""},
        {0x8140, 1252, 1, BYTES("\x40")},
        {0x8140, 932, 1, ""},
        {0x8140, 932, 2, BYTES("\x81\x40")},
        {0xFFFFFFFF, 32767, 4, BYTES("\xFF\xFF\xFF\xFF")},
        {0x12345678, 32766, 4, BYTES("\x78\x56\x34\x12")},
        {0x41, 4242, 8, ""},
    };
    for (const Row &row : rows) {
        unsigned char out[8];
        memset(out, 0xCC, sizeof(out));
        int written = EncodeChar(row.code, row.encoding, out, row.room);
        EXPECT_EQ(written, static_cast<int>(row.expected.size())) << std::hex << row.code << " " << std::dec << row.encoding;
        EXPECT_EQ(std::string(reinterpret_cast<char *>(out), row.expected.size()), row.expected);
        // The byte after the character must keep its filler. In a refused row this is the first
        // byte, which proves that nothing was written.
        EXPECT_EQ(out[row.expected.size()], 0xCC) << "wrote past the character";
        // Without a destination the call only measures, but the room still counts: a character
        // that does not fit gives 0 here too.
        EXPECT_EQ(EncodeChar(row.code, row.encoding, nullptr, row.room), written);
    }
}

TEST(CharWalk, CountsAndFindsCharacters) {
    // The literal is split before the B because B is a hexadecimal digit and would otherwise be
    // read as part of the escape.
    const char sjis[] = "A\x82\xA0" "B";
    EXPECT_EQ(GetCharCount(sjis, 932), 3);
    EXPECT_EQ(GetCharPointerAt(sjis, 932, 0), sjis);
    // The index counts characters, the result is an address: A takes one byte and 82 A0 two, so
    // character 2 is at byte 3.
    EXPECT_EQ(GetCharPointerAt(sjis, 932, 2), sjis + 3);
    EXPECT_EQ(GetCharPointerAt(sjis, 932, 3), sjis + 4);  // the terminator
    EXPECT_EQ(GetCharPointerAt(sjis, 932, 4), nullptr);
    EXPECT_EQ(GetCharPointerAt(sjis, 4242, 1), nullptr);
    EXPECT_EQ(GetCharCount(sjis, 4242), 0);

    uint32_t codes[5];
    // The result is the size in bytes with the terminator: three characters and a zero, four codes
    // of four bytes, make 16.
    EXPECT_EQ(DecodeStringToCodes(sjis, 932, codes), 16);
    EXPECT_EQ(codes[1], 0x82A0u);
    EXPECT_EQ(codes[3], 0u);
    EXPECT_EQ(DecodeStringToCodes("", 932, codes), 4);
    EXPECT_EQ(codes[0], 0u);
    EXPECT_EQ(DecodeStringToCodes("AB", 4242, codes), 4);

    const char brokenUtf8[] = "ab\xBF" "cd";
    // The byte BF cannot start a UTF-8 character and reads as the end, so c and d are not counted.
    EXPECT_EQ(GetCharCount(brokenUtf8, 65001), 2);

    EXPECT_EQ(GetCharByteLength(nullptr, 932), -1);
    EXPECT_EQ(DecodeChar(nullptr, 932, nullptr), 0u);
    EXPECT_EQ(GetCharCount(nullptr, 1200), 0);
    // A null source converts like an empty text: the two bytes are the terminator of encoding
    // 1200.
    EXPECT_EQ(ConvertStringEncoding(nullptr, 932, codes, 16, 1200), 2);
}

TEST(CharDefaults, ChooseTheNarrowEncodingFromTheOemCodePage) {
    struct Row {
        unsigned oem;
        int narrow;
        int charset;
    };
    // An OEM code page without an encoding of its own, here 437, falls back to Japanese: 932 with
    // charset 1.
    const Row rows[] = {{437, 932, 1}, {932, 932, 1}, {936, 936, 4}, {949, 949, 2},
                        {950, 950, 3}, {1252, 1252, 5}, {32764, 32764, 6}};
    for (const Row &row : rows) {
        // The defaults are chosen only once, so each row first clears the charset to make the next
        // call choose again.
        SetDefaultCharset(0);
        InitDefaultEncodingsFromCodePage(row.oem);
        EXPECT_EQ(NarrowEncoding, row.narrow) << row.oem;
        EXPECT_EQ(DefaultCharset, row.charset) << row.oem;
        EXPECT_EQ(WideEncoding, 1200);
        InitDefaultEncodingsFromCodePage(936);  // a second call changes nothing
        EXPECT_EQ(NarrowEncoding, row.narrow);
    }
    SetDefaultCharset(0);
    InitDefaultEncodings();  // this machine runs with the Japanese code pages
    EXPECT_EQ(NarrowEncoding, 932);
    EXPECT_EQ(GetCharsetEncoding(TEXT_CHARSET_HANGEUL), 949);
    EXPECT_EQ(GetCharsetEncoding(99), 932);
}

// ---- Conversion ----

struct ConversionRow {
    TEXT_ENCODING from;
    TEXT_ENCODING to;
    // Written without a terminator; the tests append one in the unit size of the source encoding.
    std::string input;
    std::string expected;  // without the terminator
};

TEST(CharConvert, ConvertsBetweenAllEncodings) {
    // Unmapped is not the same as left out. A character missing from a table becomes a zero unit
    // in the middle of the output, while one beyond the range of the target is dropped on the
    // direct path. The general path differs for 32765: B0 A1 from 936 leaves a zero byte, where 82
    // A0 from 932 leaves nothing.
    const ConversionRow rows[] = {
        // Shift-JIS, with a character whose trail byte is 0x5C (a backslash in ASCII)
        {932, 1200, BYTES("\x82\xA0" "A"), BYTES("\x42\x30" "A\0")},
        {932, 1200, BYTES("\x95\x5C" "\\"), BYTES("\x68\x88\x5C\x00")},
        {932, 65001, BYTES("\x95\x5C"), BYTES("\xE8\xA1\xA8")},
        {932, 1201, BYTES("\x95\x5C"), BYTES("\x88\x68")},
        {932, 32766, BYTES("\xB1"), BYTES("\x71\xFF\x00\x00")},  // half-width katakana
        {932, 32767, BYTES("\x82\xA0"), BYTES("\x00\x00\x30\x42")},
        {932, 32765, BYTES("\x82\xA0" "A"), BYTES("A")},        // U+3042 does not fit ASCII: left out
        {1200, 932, BYTES("\x68\x88\x5C\x00"), BYTES("\x95\x5C\x5C")},
        {65001, 932, BYTES("\xE3\x81\x82"), BYTES("\x82\xA0")},
        {932, 1200, BYTES("\x85\x40" "A"), BYTES("\x00\x00" "A\0")},  // unmapped: a 0 unit
        {1200, 932, BYTES("A\0\xE9\x00" "B\0"), BYTES("A\0B")},       // unmapped: a 0 byte
        {932, 1200, BYTES("A\x82"), BYTES("A\0")},                    // lead byte cut by the end
        // Unicode forms, with surrogate pairs
        {1200, 65001, BYTES("\x3D\xD8\x00\xDE"), BYTES("\xF0\x9F\x98\x80")},
        {1200, 1201, BYTES("\x3D\xD8\x00\xDE"), BYTES("\xD8\x3D\xDE\x00")},
        {1200, 32766, BYTES("\x3D\xD8\x00\xDE"), BYTES("\x00\xF6\x01\x00")},
        {1200, 32767, BYTES("A\0"), BYTES("\x00\x00\x00" "A")},
        {1200, 65001, BYTES("A\0\x3D\xD8"), BYTES("A")},  // high surrogate cut by the end
        {1201, 1200, BYTES("\xD8\x3D\xDE\x00"), BYTES("\x3D\xD8\x00\xDE")},
        {1201, 65001, BYTES("\x30\x42"), BYTES("\xE3\x81\x82")},
        {1201, 32767, BYTES("\x00" "A"), BYTES("\x00\x00\x00" "A")},
        {32766, 65001, BYTES("\x00\x00\x11\x00"), BYTES("\xF4\x90\x80\x80")},
        {32766, 1200, BYTES("\x00\x00\x11\x00" "A\0\0\0"), BYTES("A\0")},  // above U+10FFFF: left out
        {32767, 1200, BYTES("\x00\x01\xF6\x00"), BYTES("\x3D\xD8\x00\xDE")},
        {32767, 32766, BYTES("\x12\x34\x56\x78"), BYTES("\x78\x56\x34\x12")},
        {65001, 1201, BYTES("\xF0\x9F\x98\x80"), BYTES("\xD8\x3D\xDE\x00")},
        {65001, 32766, BYTES("\xE3\x81\x82"), BYTES("\x42\x30\x00\x00")},
        {65001, 1200, BYTES("A\x80" "B"), BYTES("A\0")},  // invalid UTF-8 ends the conversion
        {65001, 1200, BYTES("A\xE3\x81"), BYTES("A\0")},  // cut short by the terminator
        {65001, 32765, BYTES("\xC3\xA9\xC4\x80"), BYTES("\xE9")},
        // Other code pages (general path)
        {936, 1200, BYTES("\xB0\xA1"), BYTES("\x4A\x55")},
        {1200, 936, BYTES("\x4A\x55"), BYTES("\xB0\xA1")},
        {949, 65001, BYTES("\xB0\xA1"), BYTES("\xEA\xB0\x80")},
        {950, 1200, BYTES("\xA4\x40"), BYTES("\x00\x4E")},
        {950, 932, BYTES("\xA4\x40"), BYTES("\x88\xEA")},  // 一 through both tables
        {1252, 1200, BYTES("\x80\xE9"), BYTES("\xAC\x20\xE9\x00")},
        {65001, 1252, BYTES("\xE2\x82\xAC"), BYTES("\x80")},
        {65001, 936, BYTES("A\x80" "B"), BYTES("A")},  // invalid UTF-8 ends the general path too
        {32764, 1200, BYTES("\xA4"), BYTES("\xAC\x20")},
        {1200, 32764, BYTES("\xAC\x20"), BYTES("\xA4")},
        {32765, 1200, BYTES("\xE9"), BYTES("\xE9\x00")},
        {32765, 932, BYTES("\xE9"), BYTES("\xE9")},
        {1200, 32765, BYTES("\xE9\x00\x00\x01"), BYTES("\xE9")},
        {936, 32765, BYTES("\xB0\xA1"), BYTES("\0")},
        {1252, 1252, BYTES("abc"), BYTES("abc")},
    };
    for (const ConversionRow &row : rows) {
        std::string input = Terminated(row.input, row.from);
        std::string expected = Terminated(row.expected, row.to);
        // The buffer is larger than the 48 bytes offered to the call and is prefilled, so an
        // unwritten byte shows up as 7F and not as a zero that could pass for a terminator.
        std::vector<char> out(64, '\x7F');
        int written = ConvertStringEncoding(input.data(), row.from, out.data(), 48, row.to);
        // The count is in bytes and includes the terminator: 82 A0 41 to 1200 gives two units and
        // a zero unit, so 6.
        EXPECT_EQ(written, static_cast<int>(expected.size())) << row.from << " -> " << row.to << ": " << Hex(row.input);
        // The comparison goes by length and not by string functions, because an unmapped character
        // puts zeros inside the text.
        EXPECT_EQ(Hex(std::string(out.data(), expected.size())), Hex(expected))
            << row.from << " -> " << row.to << ": " << Hex(row.input);
        // A null destination returns the size the conversion needs, the same number that a real
        // one reports as written.
        EXPECT_EQ(ConvertStringEncoding(input.data(), row.from, nullptr, 0x7FFFFFFF, row.to), written);
    }
}

TEST(CharConvert, KeepsWithinTheBuffer) {
    struct Row {
        TEXT_ENCODING from;
        TEXT_ENCODING to;
        std::string input;
        uint32_t room;
        int result;
        std::string expected;  // terminator included
    };
    // Space for the terminator is set aside first. With 3 bytes for UTF-8, the three-byte U+3042
    // would leave none for it and is skipped; the A after it still fits, so 2 bytes result. The
    // general path stops at the first character that does not fit: with 2 bytes for 936 even the A
    // is missing. An odd room is rounded down to whole units, 7 to 6 for encoding 1200, and a room
    // too small for the terminator returns 0.
    const Row rows[] = {
        {1200, 65001, BYTES("A\0B\0"), 3, 3, BYTES("AB\0")},
        {1200, 65001, BYTES("A\0B\0"), 2, 2, BYTES("A\0")},
        {1200, 65001, BYTES("\x42\x30" "A\0"), 3, 2, BYTES("A\0")},  // direct: the long one is left out
        {1200, 936, BYTES("\x4A\x55" "A\0"), 2, 1, BYTES("\0")},     // general: stops at the long one
        {1200, 936, BYTES("\x4A\x55" "A\0"), 3, 3, BYTES("\xB0\xA1\0")},
        {1200, 1200, BYTES("a\0b\0c\0d\0"), 6, 6, BYTES("a\0b\0\0\0")},
        {1200, 1200, BYTES("a\0b\0"), 7, 6, BYTES("a\0b\0\0\0")},
        {1200, 1200, BYTES("a\0"), 1, 0, BYTES("")},
        {932, 1200, BYTES("AB"), 1, 0, BYTES("")},
        {1200, 32766, BYTES("A\0"), 7, 4, BYTES("\0\0\0\0")},
        {1200, 4242, BYTES("A\0"), 8, 0, BYTES("")},
        {4242, 1200, BYTES("A\0"), 8, 2, BYTES("\0\0")},
    };
    for (const Row &row : rows) {
        std::string input = Terminated(row.input, row.from);
        std::vector<char> out(16, '\x7F');
        EXPECT_EQ(ConvertStringEncoding(input.data(), row.from, out.data(), row.room, row.to), row.result)
            << row.from << " -> " << row.to << " room " << row.room;
        EXPECT_EQ(Hex(std::string(out.data(), row.expected.size())), Hex(row.expected));
        // The first byte beyond the room must still hold the filler, also in the rows that return
        // 0.
        EXPECT_EQ(out[row.room], '\x7F') << "wrote past the buffer";
    }
    // With the same unknown encoding on both sides the result is -1, not the 0 that an unknown
    // target gives in the rows above.
    EXPECT_EQ(ConvertStringEncoding("A", 4242, nullptr, 8, 4242), -1);
}

TEST(CharConvert, MapsSingleCodes) {
    EXPECT_EQ(ConvertCharCode(0x82A0, 932, 1200), 0x3042u);
    // For a Unicode encoding the code is the character number and not its bytes: U+3042 is passed
    // for 65001, not E3 81 82.
    EXPECT_EQ(ConvertCharCode(0x3042, 65001, 932), 0x82A0u);
    EXPECT_EQ(ConvertCharCode(0x1F600, 1200, 932), 0u);
    EXPECT_EQ(ConvertCharCode(0x82A0, 932, 32765), 0u);
    EXPECT_EQ(ConvertCharCode(0x41, 932, 32765), 0x41u);
    // A double-byte code has at most 16 bits; a larger one gives 0, the same answer as for a
    // character without a mapping.
    EXPECT_EQ(ConvertCharCode(0x12345, 932, 1200), 0u);
    EXPECT_EQ(ConvertCharCode(0x41, 4242, 1200), 0u);
    // An unknown target returns the code unchanged when it comes from 32765, whereas an unknown
    // source gives 0.
    EXPECT_EQ(ConvertCharCode(0xE9, 32765, 4242), 0xE9u);
    // Several Shift-JIS codes map to U+2252 (NEC and JIS rows): the highest code wins.
    EXPECT_EQ(ConvertCharCode(0x81E0, 932, 1200), 0x2252u);
    EXPECT_EQ(ConvertCharCode(0x8790, 932, 1200), 0x2252u);
    // The way there and back need not end at the same code: 0x81E0 becomes U+2252 and returns as
    // 0x8790.
    EXPECT_EQ(ConvertCharCode(0x2252, 1200, 932), 0x8790u);
    EXPECT_EQ(ConvertCharCode(0, 1200, 932), 0u);
    EXPECT_EQ(ConvertCharCode(0x80, 936, 1200), 0x20ACu);  // Windows' euro sign in code page 936
}

// ---- String functions ----

TEST(CharString, CopiesAndAppendsWithinTheirSizes) {
    wchar_t out[12];
    wmemset(out, L'#', 12);
    // The size is in bytes: 6 bytes are three units, two for the text and one for the terminator.
    CopyEncodedStringSized(1200, out, 6, L"hello");
    EXPECT_EQ(std::wstring(out, 3), std::wstring(L"he\0", 3));

    wmemset(out, L'#', 12);
    // The smaller of the two limits applies: 8 bytes are four units, although the count allows
    // ten. A copy that fills the room gets no terminator, so the caller has to add it.
    CopyEncodedStringNSized(1200, out, 8, L"abcdef", 10);
    EXPECT_EQ(std::wstring(out, 5), L"abcd#");  // no terminator

    wmemset(out, L'#', 12);
    // A text shorter than the count is padded with zeros up to the count, as strncpy does: two
    // letters and three zeros, with the sixth unit untouched.
    CopyEncodedStringN(1200, out, L"ab", 5);
    EXPECT_EQ(std::wstring(out, 6), std::wstring(L"ab\0\0\0#", 6));

    wchar_t full[4] = L"abc";
    // The size covers the whole destination with the text already in it. Three letters and the
    // terminator fill all four units, so nothing is appended.
    AppendEncodedStringSized(1200, full, sizeof(full), L"x");
    EXPECT_STREQ(full, L"abc");
    wchar_t room[6] = L"ab";
    // Six units hold ab and the terminator, which leaves three for cde; the rest is cut off and
    // the text stays terminated.
    AppendWideStringSized(room, sizeof(room), L"cdefg");
    EXPECT_STREQ(room, L"abcde");

    char narrow[8] = "xx";
    // With a size of zero there is no room even for a terminator, so the destination keeps its
    // text. An unknown encoding leaves it alone as well.
    CopyEncodedStringSized(932, narrow, 0, "abc");
    EXPECT_STREQ(narrow, "xx");
    CopyEncodedStringSized(4242, narrow, 8, "abc");
    EXPECT_STREQ(narrow, "xx");
}

TEST(CharString, ComparesAndSearches) {
    EXPECT_EQ(CompareEncodedString(1200, L"ab", L"abc"), -1);
    // Bytes compare as unsigned values: 0x82 is 130 and above the 65 of A. As a signed char it
    // would be negative and sort below.
    EXPECT_EQ(CompareEncodedString(932, "\x82", "A"), 1);
    EXPECT_EQ(CompareEncodedString(932, "same", "same"), 0);
    EXPECT_EQ(CompareEncodedStringN(1200, L"abcd", L"abxx", 2), 0);
    EXPECT_EQ(CompareEncodedStringN(1200, L"abcd", L"abxx", 3), -1);
    EXPECT_EQ(CompareEncodedStringToAscii(1200, L"Log", "Log"), 0);
    // The two sides step by different widths, four bytes for the text in 32766 and one for the
    // ASCII string. The f before g decides.
    EXPECT_EQ(CompareEncodedStringToAscii(32766, U"Lof", "Log"), -1);

    const wchar_t *hay = L"abcabd";
    // The first ab is followed by c, so the search has to give up that start and try again further
    // on.
    EXPECT_EQ(FindEncodedString(1200, hay, L"abd"), hay + 3);
    EXPECT_EQ(FindEncodedString(1200, hay, L""), hay);
    // An empty pattern is found at the start of a text, but an empty text contains nothing, not
    // even the empty pattern.
    EXPECT_EQ(FindEncodedString(1200, L"", L""), nullptr);
    EXPECT_EQ(FindEncodedString(1200, hay, L"abx"), nullptr);

    // 0x82 0xA0 0x82 0xA0: the pair A0 82 straddles two characters and is not 0xA082.
    const char sjis[] = "\x82\xA0\x82\xA0";
    EXPECT_EQ(FindEncodedChar(932, sjis, 0xA082), nullptr);
    EXPECT_EQ(FindEncodedChar(932, sjis + 0, 0x82A0), sjis);
    // The terminator is not part of the text, so a search for code 0 finds nothing.
    EXPECT_EQ(FindEncodedChar(932, sjis, 0), nullptr);
    const wchar_t withF600[] = {L'a', 0xF600, 0};
    // The wide search compares single 16-bit units and drops the upper bits of the code, so
    // 0x1F600 matches the unit 0xF600. It does not look for a surrogate pair.
    EXPECT_EQ(FindWideChar(withF600, 0x1F600), withF600 + 1);
}

TEST(CharString, UppercasesAndConvertsNumbers) {
    char utf8[] = "a\xE3\x81\x82z\xC3\xA9";
    // Only the ASCII letters change: the two bytes of the accented letter at the end stay as they
    // are.
    UppercaseEncodedString(65001, utf8);
    EXPECT_STREQ(utf8, "A\xE3\x81\x82Z\xC3\xA9");
    char sjis[] = "\x82\x61" "b";  // the trail byte 0x61 is not a letter of its own
    UppercaseEncodedString(932, sjis);
    EXPECT_STREQ(sjis, "\x82\x61" "B");

    struct Row {
        const wchar_t *text;
        int value;
    };
    // The first number in the text counts, with whatever precedes it skipped. A minus belongs to
    // it only if a digit follows at once; in -x5 the minus ends the search with 0. Digits beyond
    // the range wrap: 4294967297 is 2^32 + 1 and gives 1. Leading zeros do not mean octal.
    const Row rows[] = {{L"level -12x", -12}, {L"x-5", -5}, {L"-x5", 0}, {L"abc", 0},
                        {L"4294967297", 1}, {L"007", 7}, {L"", 0}};
    for (const Row &row : rows) EXPECT_EQ(ParseEncodedInt(1200, row.text), row.value) << row.text;
    EXPECT_EQ(ParseEncodedInt(1200, nullptr), 0);
    std::wstring longText(3000, L'x');
    longText += L"42";
    EXPECT_EQ(ParseEncodedInt(1200, longText.c_str()), 42);  // work buffer from the allocator

    wchar_t number[40];
    // The smallest int has no positive counterpart in the same type, so simply negating it before
    // taking the digits would overflow.
    EXPECT_STREQ(IntToWideString(-2147483647 - 1, number, 10), L"-2147483648");
    EXPECT_STREQ(IntToWideString(255, number, 16), L"ff");
    EXPECT_STREQ(IntToWideString(0, number, 2), L"0");
    char32_t wide32[40];
    // The digits are written in the unit size of the encoding, four bytes each for 32766, with a
    // terminator of the same width.
    IntToEncodedString(32766, -5, wide32, 10);
    EXPECT_EQ(std::u32string(wide32), U"-5");
}

}  // namespace
