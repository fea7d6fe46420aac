// The engine's formatted output: its own conversions and the places where it differs from C.
#include "RvChar.h"

#include <gtest/gtest.h>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

using namespace Ruvio;

namespace {

// The buffer starts full of '#', so the terminator that ends the returned string can have come
// only from the formatter. Arguments are taken by value, so a string literal arrives as a plain
// pointer.
template <typename... Args>
std::wstring Wide(const wchar_t *format, Args... args) {
    wchar_t out[256];
    wmemset(out, L'#', 256);
    FormatWideStringN(out, 256, format, args...);
    return out;
}

template <typename... Args>
std::string Narrow(int units, const char *format, Args... args) {
    // The formatter is told of fewer units than the buffer has. A write a few bytes past the limit
    // stays in owned memory and shows up as a wrong string.
    std::vector<char> out(units + 8, '#');
    FormatNarrowString(out.data(), units, format, args...);
    return out.data();
}

const double kInfinity = std::numeric_limits<double>::infinity();
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// The text is formatted while the table is being built, before the first comparison. Comparing it
// with the expected pointer compares contents, because one side is a std::wstring.
struct Row {
    std::wstring actual;
    const wchar_t *expected;
};

TEST(CharFormat, FloatingPointFollowsTheEngineDialect) {
    // The exponent has at least three digits, and negative zero loses its sign. Infinity and NaN
    // put letters where the fraction goes: six places give "#INF00", and %g strips the padding
    // zeros. With two places "#QNAN" is cut to "#Q", and the N that follows counts as more than 5,
    // so Q rounds up to R.
    const Row rows[] = {
        {Wide(L"%5.1f", 2.25), L"  2.2"},  // a remainder of exactly 5 does not round up
        {Wide(L"%5.1f", 2.26), L"  2.3"},
        {Wide(L"%.0f", 2.5), L"2"},
        {Wide(L"%.0f", 2.6), L"3"},
        {Wide(L"%f", 0.0), L"0.000000"},
        {Wide(L"%#.0f", 3.0), L"3."},
        {Wide(L"%3.1f", 66.6666), L"66.7"},
        {Wide(L"%08.2f", -3.14159), L"-0003.14"},
        {Wide(L"%-8.2f|", 3.14159), L"3.14    |"},
        {Wide(L"%+.1f % .1f", 1.0, 1.0), L"+1.0  1.0"},
        {Wide(L"%f", -0.0), L"0.000000"},
        {Wide(L"%e", 1234.5), L"1.234500e+003"},
        {Wide(L"%E", 0.0), L"0.000000E+000"},
        {Wide(L"%.2e", 1e-300), L"1.00e-300"},
        {Wide(L"%g", 0.0001), L"0.0001"},
        {Wide(L"%g", 0.00001), L"1e-005"},
        {Wide(L"%#g", 1.0), L"1.00000"},
        {Wide(L"%g", 1000000.0), L"1e+006"},
        {Wide(L"%g", 123.25), L"123.25"},
        {Wide(L"%G", 1.5e-10), L"1.5E-010"},
        {Wide(L"%a", 1.0), L"0x1.000000p+0"},
        {Wide(L"%A", 0.5), L"0x1.000000P-1"},
        {Wide(L"%.1a", 3.0), L"0x1.8p+1"},
        {Wide(L"%f", kInfinity), L"1.#INF00"},
        {Wide(L"%f", -kInfinity), L"-1.#INF00"},
        {Wide(L"%.2f", kNaN), L"1.#R"},
        {Wide(L"%f", kNaN), L"1.#QNAN0"},
        {Wide(L"%e", kNaN), L"1.#QNAN0e+000"},
        {Wide(L"%g", kInfinity), L"1.#INF"},
        {Wide(L"%.0f", kInfinity), L"1"},
        {Wide(L"%a", kInfinity), L"001.#INF00p+0"},
        {Wide(L"%010f", kInfinity), L"001.#INF00"},
        {Wide(L"%Lf", 1.0), L"Lf"},  // L is refused: printed as text, no argument taken
        {Wide(L"%F|%d", 7), L"F|7"},
    };
    // EXPECT lets the remaining rows run after a mismatch. The rows share one source line, so the
    // two printed strings are what identifies a failing row.
    for (const Row &row : rows) EXPECT_EQ(row.actual, row.expected);
}

TEST(CharFormat, IntegersFlagsAndSizes) {
    // Unlike C, the # prefix is added to zero as well ("00", "0X0"), and %.0d of 0 still prints a
    // digit. %hd keeps the low 16 bits, so 65535 becomes -1 and 65537 read as unsigned becomes 1.
    // %n and %Z print nothing and must take no argument, since none is passed.
    const Row rows[] = {
        {Wide(L"%5d", -42), L"  -42"},
        {Wide(L"%-5d|", -42), L"-42  |"},
        {Wide(L"%05d", -42), L"-0042"},
        {Wide(L"%+d", 7), L"+7"},
        {Wide(L"%+u", 7u), L"7"},
        {Wide(L"% d", 7), L" 7"},
        {Wide(L"%#o", 8), L"010"},
        {Wide(L"%#o", 0), L"00"},
        {Wide(L"%#x", 255), L"0xff"},
        {Wide(L"%#X", 0), L"0X0"},
        {Wide(L"%#u", 5u), L"5"},
        {Wide(L"%#08x", 255), L"0x0000ff"},
        {Wide(L"%.0d", 0), L"0"},
        {Wide(L"%.3d", 7), L"007"},
        {Wide(L"%05.3d", 7), L"  007"},  // a precision drops the zero flag
        {Wide(L"%p", reinterpret_cast<void *>(0x1234)), L"00001234"},
        {Wide(L"%#p", reinterpret_cast<void *>(0x1234)), L"0X00001234"},
        {Wide(L"%I64d", -1LL), L"-1"},
        {Wide(L"%lld", -1LL), L"-1"},
        {Wide(L"%I64u", 9223372036854775808ULL), L"9223372036854775808"},
        {Wide(L"%llX", 0x123456789ABCDEFULL), L"123456789ABCDEF"},
        {Wide(L"%I32d %Id %ld %wd", 1, 2, 3, 4), L"1 2 3 4"},
        {Wide(L"%hd", 65535), L"-1"},
        {Wide(L"%hu", 65537), L"1"},
        {Wide(L"%d", -2147483647 - 1), L"-2147483648"},
        {Wide(L"%Ld", 5), L"Ld"},
        {Wide(L"%zd|%jd|%td", 1), L"zd|jd|td"},
        {Wide(L"%5%d", 3), L"3"},  // the second percent sign starts a new directive
        {Wide(L"%5-d", 3), L"-d"},  // a flag after the width abandons the directive
        {Wide(L"%*d|%-*d|", 4, 1, 3, 2), L"   1|2  |"},
        {Wide(L"%*d|", -4, 1), L"1|"},  // a negative width gives no padding
        {Wide(L"%*05d", 3, 1), L"00001"},  // '*' does not close the flags
        {Wide(L"%.*d", 4, 1), L"0001"},
        {Wide(L"a%nb%Zc"), L"abc"},
        {Wide(L"100%%"), L"100%"},
        {Wide(L"abc%"), L"abc"},
    };
    for (const Row &row : rows) EXPECT_EQ(row.actual, row.expected);
}

TEST(CharFormat, CharactersAndStrings) {
    // A null string prints as empty but still uses up its argument, or the %d after it would not
    // print 5. Width and precision of %S count units after conversion: the two bytes 82 A0 become
    // one unit, so the name is 5 units long and width 8 adds three spaces.
    const Row rows[] = {
        {Wide(L"[%s]", static_cast<const wchar_t *>(nullptr)), L"[]"},
        {Wide(L"%s%d", static_cast<const wchar_t *>(nullptr), 5), L"5"},
        {Wide(L"%.2s", L"abc"), L"ab"},
        {Wide(L"%5s|%-5s|", L"ab", L"cd"), L"   ab|cd   |"},
        {Wide(L"%05s", L"ab"), L"000ab"},
        {Wide(L"%-3c|", L'x'), L"x  |"},
        {Wide(L"%03c", L'x'), L"00x"},
        {Wide(L"%c", 0x3042), L"\x3042"},
        {Wide(L"%C", 0x4141), L"A"},  // a narrow character is one byte
        {Wide(L"%S", "\x82\xA0.png"), L"\x3042.png"},
        {Wide(L"%8S|%.2S", "\x82\xA0.png", "\x82\xA0.png"), L"   \x3042.png|\x3042."},
    };
    for (const Row &row : rows) EXPECT_EQ(row.actual, row.expected);

    // The limit includes the terminator: 4 units hold three characters.
    EXPECT_EQ(Narrow(4, "%s", "abcdef"), "abc");
    EXPECT_EQ(Narrow(32, "%S|%c", L"\x3042", 'x'), "\x82\xA0|x");
    // The second bytes of these characters are the ASCII codes of X, R and A, so the format has to
    // be walked by whole characters, not by bytes.
    EXPECT_EQ(Narrow(32, "\x83\x58\x83\x52\x83\x41: %d", 120), "\x83\x58\x83\x52\x83\x41: 120");
    EXPECT_EQ(Narrow(4, "ab\x82\xA0"), "ab");  // a character that does not fit whole ends the output
    EXPECT_EQ(Narrow(5, "%d", 123456), "1234");

    char utf8[32];
    // The format is narrow, yet here %s takes the wide argument and %S the code page 932 one, the
    // reverse of the narrow calls above. Both come out as UTF-8.
    FormatEncodedString(65001, 1, 932, 1200, utf8, 32, "%s|%S", L"\x00E9", "\x82\xA0");
    EXPECT_STREQ(utf8, "\xC3\xA9|\xE3\x81\x82");
}

TEST(CharFormat, StaysInsideItsBuffers) {
    wchar_t untouched[4] = {L'#', L'#', L'#', 0};
    // With a size of 0 there is no room even for a terminator, so nothing may be written.
    EXPECT_EQ(FormatWideStringN(untouched, 0, L"abc"), 0);
    EXPECT_STREQ(untouched, L"###");

    // Large values with a large precision: the digit buffer must hold 309 integer digits.
    std::vector<wchar_t> big(4096, L'#');
    FormatWideStringN(big.data(), 4096, L"%.40f", 1e300);
    EXPECT_EQ(wcslen(big.data()), 301u + 1 + 40);
    FormatWideStringN(big.data(), 4096, L"%.2000f", 1e308);
    EXPECT_EQ(wcslen(big.data()), 309u + 1 + 2000);
    FormatWideStringN(big.data(), 4096, L"%.1500e", 1.0);
    // The last 5 characters are the exponent, "e+000".
    EXPECT_EQ(wcslen(big.data()), 1u + 1 + 1500 + 5);
    // The precision far exceeds the output: 16 units leave "1.", 13 zeros and the terminator.
    FormatWideStringN(big.data(), 16, L"%.100000f", 1.0);
    EXPECT_STREQ(big.data(), L"1.0000000000000");

    // A format longer than the local work buffer.
    std::wstring longFormat(3000, L'x');
    // The directive comes after the long text, so the argument must still be found once the format
    // has outgrown the buffer.
    longFormat += L"%d";
    std::vector<wchar_t> out(4000);
    FormatWideStringN(out.data(), 4000, longFormat.c_str(), 9);
    EXPECT_EQ(std::wstring(out.data()), std::wstring(3000, L'x') + L"9");

    wchar_t unbounded[64];
    FormatWideString(unbounded, L"%s=%d", L"count", 3);
    EXPECT_STREQ(unbounded, L"count=3");
}

}  // namespace
