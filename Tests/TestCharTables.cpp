// The built-in code-page tables against the system's own conversion, for every character code.
#include "RvChar.h"

#include <gtest/gtest.h>
#include <windows.h>

using namespace Ruvio;

namespace {

// The UTF-16 unit the system gives one character code, 0 when it has none (or not a single unit).
uint32_t SystemUnit(UINT codePage, uint32_t code) {
    char bytes[2];
    int count = 0;
    if (code > 0xFF) bytes[count++] = static_cast<char>(code >> 8);
    bytes[count++] = static_cast<char>(code);
    wchar_t units[4] = {};
    int got = MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, bytes, count, units, 4);
    return got == 1 ? units[0] : 0;
}

// Every code the code page can hold: single bytes that are not lead bytes, and lead + trail.
bool IsCharacterCode(UINT codePage, uint32_t code, bool doubleByte) {
    if (code < 0x100) return !doubleByte || !IsDBCSLeadByteEx(codePage, static_cast<BYTE>(code));
    return doubleByte && IsDBCSLeadByteEx(codePage, static_cast<BYTE>(code >> 8)) && (code & 0xFF) != 0;
}

TEST(CharTables, MatchTheSystemCodePages) {
    struct Page {
        TEXT_ENCODING encoding;
        UINT systemCodePage;
        bool doubleByte;
    };
    // 28605 is the system's number for ISO/IEC 8859-15, the engine's set 32764.
    const Page pages[] = {{932, 932, true}, {936, 936, true}, {949, 949, true}, {950, 950, true},
                          {1252, 1252, false}, {32764, 28605, false}};
    for (const Page &page : pages) {
        if (!IsValidCodePage(page.systemCodePage)) {
            ADD_FAILURE() << "code page " << page.systemCodePage << " is not installed";
            continue;
        }
        int mismatches = 0;
        for (uint32_t code = 1; code < (page.doubleByte ? 0x10000u : 0x100u); code++) {
            if (!IsCharacterCode(page.systemCodePage, code, page.doubleByte)) continue;
            uint32_t expected = SystemUnit(page.systemCodePage, code);
            uint32_t actual = ConvertCharCode(code, page.encoding, TEXT_ENCODING_UTF16LE);
            if (expected != actual && ++mismatches <= 5)
                ADD_FAILURE() << page.encoding << ": code " << std::hex << code << " gives " << actual
                              << ", the system " << expected;
        }
        EXPECT_EQ(mismatches, 0) << page.encoding;
    }
}

TEST(CharTables, InverseTablesRoundTripEveryMappedCode) {
    const TEXT_ENCODING pages[] = {932, 936, 949, 950, 1252, 32764};
    for (TEXT_ENCODING page : pages) {
        int failures = 0;
        for (uint32_t code = 1; code < 0x10000; code++) {
            uint32_t unit = ConvertCharCode(code, page, TEXT_ENCODING_UTF16LE);
            if (unit == 0) continue;
            uint32_t back = ConvertCharCode(unit, TEXT_ENCODING_UTF16LE, page);
            // Several codes may share a unit; the highest of them is the one written back.
            if ((back == 0 || back < code || ConvertCharCode(back, page, TEXT_ENCODING_UTF16LE) != unit) &&
                ++failures <= 5)
                ADD_FAILURE() << page << ": code " << std::hex << code << " -> " << unit << " -> " << back;
        }
        EXPECT_EQ(failures, 0) << page;
    }
}

}  // namespace
