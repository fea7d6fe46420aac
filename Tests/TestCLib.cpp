// The engine's C-library substitutes: bytes, mathematics, conversions, 128-bit arithmetic,
// the current directory and the MT19937 generator.
#include "RvCLib.h"
#include "TestSupport.h"

#include <gtest/gtest.h>
#include <windows.h>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <sstream>
#include <string>

using namespace Ruvio;

namespace {

// The two moves work on the same array in turn, so the second starts from the first one's result.
// The 6 at the end lies outside both moves and shows that neither runs past its four bytes.
TEST(ByteFunctions, CopyMoveFillCompare) {
    uint8_t bytes[6] = {1, 2, 3, 4, 5, 6};
    MoveBytes(bytes + 1, bytes, 4);  // overlapping, destination above: copied from the top down
    EXPECT_EQ(std::memcmp(bytes, "\x01\x01\x02\x03\x04\x06", 6), 0);
    // With the destination below the source the copy must run from the bottom up. The bytes 1 2 3
    // 4 at indexes 1 to 4 move to indexes 0 to 3, and index 4 keeps its 4.
    MoveBytes(bytes, bytes + 1, 4);
    EXPECT_EQ(std::memcmp(bytes, "\x01\x02\x03\x04\x04\x06", 6), 0);

    uint8_t copy[6] = {};
    CopyBytes(copy, bytes, 6);
    EXPECT_EQ(CompareBytes(copy, bytes, 6), 0);
    // A count of zero must not touch the destination: the first byte stays 1 and does not become
    // 9.
    CopyBytes(copy, "\x09", 0);
    EXPECT_EQ(copy[0], 1);

    uint8_t filled[4] = {7, 7, 7, 7};
    // Only the low byte of the value is used, so 0x1234 fills with 0x34, and that byte is
    // returned. A count of zero returns 0 instead of the value. The fourth 7 reveals a write past
    // the count.
    EXPECT_EQ(FillBytes(filled, 0x1234, 3), 0x34);
    EXPECT_EQ(std::memcmp(filled, "\x34\x34\x34\x07", 4), 0);
    EXPECT_EQ(FillBytes(filled, 0x55, 0), 0);
    int ints[3] = {0, 0, 9};
    // The count is in ints, not in bytes: 2 fills two elements and the 9 in the third survives.
    FillInts(ints, -2, 2);
    EXPECT_EQ(ints[0], -2);
    EXPECT_EQ(ints[1], -2);
    EXPECT_EQ(ints[2], 9);

    // Unlike memcmp, the result has no sign: a difference gives 1 whichever side is larger, so it
    // can test equality but cannot sort.
    EXPECT_EQ(CompareBytes("abc", "abd", 3), 1);
    EXPECT_EQ(CompareBytes("abd", "abc", 3), 1);
    EXPECT_EQ(CompareBytes("abc", "xyz", 0), 0);
}

// Every start within a 16-byte block, lengths around block ends, limits below, at and above the
// length; the text lies at the very end of a page, followed by one that cannot be read.
TEST(ByteFunctions, BoundedTextLengthAtEveryAlignment) {
    SYSTEM_INFO system;
    GetSystemInfo(&system);
    DWORD page = system.dwPageSize;
    char *pages = static_cast<char *>(VirtualAlloc(nullptr, 2 * page, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
    ASSERT_NE(pages, nullptr);
    DWORD old;
    // The second page loses all access, so a read even one byte past the terminator faults instead
    // of passing unnoticed.
    ASSERT_TRUE(VirtualProtect(pages + page, page, PAGE_NOACCESS, &old));
    int wrong = 0;
    for (size_t length = 0; length < 70; length++) {
        // The terminator lands on the last byte of the readable page: for length 0 the text starts
        // at page - 1, for length 69 at page - 70.
        char *text = pages + page - length - 1;
        std::memset(text, 'x', length);
        text[length] = '\0';
        // The start stops at the terminator at the latest, since a start beyond it would already
        // lie in the page without access.
        for (size_t start = 0; start < 16 && start <= length; start++) {
            for (size_t limit : {size_t(0), size_t(1), size_t(15), size_t(16), size_t(17), size_t(511), ~size_t(0)}) {
                // For length 20, start 3 and limit 16 the rest is 17 characters, so the limit wins
                // and 16 is expected. With a limit of 17 or more the answer is 17.
                size_t expected = std::min(length - start, limit);
                if (BoundedTextLength(text + start, limit) != expected) wrong++;
            }
        }
    }
    EXPECT_EQ(wrong, 0);
    VirtualFree(pages, 0, MEM_RELEASE);
}

// The float results are compared exactly, without a tolerance. The expected value is computed in
// double and rounded once to float, so a substitute that works in float precision throughout could
// miss by the last bit.
TEST(Mathematics, FloatFormsRoundTheDoubleResult) {
    EXPECT_EQ(SqrtF(2.0f), static_cast<float>(std::sqrt(2.0)));
    EXPECT_EQ(SqrtD(2.0), std::sqrt(2.0));
    EXPECT_EQ(ArcCosF(0.5f), static_cast<float>(std::acos(0.5)));
    EXPECT_EQ(ArcTan2D(-1.0, -1.0), std::atan2(-1.0, -1.0));
    EXPECT_EQ(ExpF(1.5f), static_cast<float>(std::exp(1.5)));
    EXPECT_EQ(PowF(2.0f, 0.5f), static_cast<float>(std::pow(2.0, 0.5)));
    EXPECT_EQ(Log10D(1000.0), 3.0);
    float s, c;
    // The sine goes to the first pointer and the cosine to the second.
    SinCosF(1.0f, &s, &c);
    EXPECT_EQ(s, static_cast<float>(std::sin(1.0)));
    EXPECT_EQ(c, static_cast<float>(std::cos(1.0)));
    double sd, cd;
    SinCosD(-2.5, &sd, &cd);
    EXPECT_EQ(sd, std::sin(-2.5));
    EXPECT_EQ(cd, std::cos(-2.5));
}

TEST(Mathematics, ClassifyDouble) {
    // The two zeros compare equal as numbers, so only the sign bit separates them. 1e-310 is below
    // the smallest normal double, about 2.2e-308, and is therefore a denormal.
    const struct {
        double value;
        int expected;
    } cases[] = {
        {std::numeric_limits<double>::signaling_NaN(), FLOAT_CLASS_SIGNALING_NAN},
        {std::numeric_limits<double>::quiet_NaN(), FLOAT_CLASS_QUIET_NAN},
        {-std::numeric_limits<double>::infinity(), FLOAT_CLASS_NEGATIVE_INFINITY},
        {std::numeric_limits<double>::infinity(), FLOAT_CLASS_POSITIVE_INFINITY},
        {-1.0, FLOAT_CLASS_NEGATIVE_NORMAL},
        {1e-310, FLOAT_CLASS_POSITIVE_DENORMAL},
        {-0.0, FLOAT_CLASS_NEGATIVE_ZERO},
        {0.0, FLOAT_CLASS_POSITIVE_ZERO},
        {3.0, FLOAT_CLASS_POSITIVE_NORMAL},
    };
    for (const auto &c : cases) EXPECT_EQ(ClassifyDouble(c.value), c.expected) << c.value;
}

TEST(Conversions, TruncateTowardZero) {
    // INT32_MIN stands for a value out of range, an infinity or a NaN, but it is also a true
    // result: -2147483648.9 truncates to exactly that number. A caller cannot tell the two apart
    // by the result.
    const struct {
        double value;
        int expected;
    } cases[] = {
        {-2.7, -2}, {2.7, 2}, {-0.5, 0}, {2147483647.9, 2147483647}, {-2147483648.9, INT32_MIN},
        {3e9, INT32_MIN}, {-3e9, INT32_MIN}, {std::numeric_limits<double>::quiet_NaN(), INT32_MIN},
        {std::numeric_limits<double>::infinity(), INT32_MIN},
    };
    for (const auto &c : cases) EXPECT_EQ(TruncateDoubleToInt(c.value), c.expected) << c.value;
    EXPECT_EQ(TruncateFloatToInt(-7.9f), -7);
    EXPECT_EQ(TruncateFloatToInt(3e9f), INT32_MIN);

    // Each edge is converted by itself: 1e10 turns only the right edge into INT32_MIN, and -0.1
    // becomes 0, not -1.
    RECT_D inD = {-1.9, 2.9, 1e10, -0.1};
    RECT out;
    ConvertRectDToRect(&inD, &out);
    EXPECT_EQ(out.left, -1);
    EXPECT_EQ(out.top, 2);
    EXPECT_EQ(out.right, INT32_MIN);
    EXPECT_EQ(out.bottom, 0);
    RECT_F inF = {10.5f, -3.5f, 640.99f, 480.0f};
    ConvertRectFToRect(&inF, &out);
    EXPECT_EQ(out.left, 10);
    EXPECT_EQ(out.top, -3);
    EXPECT_EQ(out.right, 640);
    EXPECT_EQ(out.bottom, 480);
}

TEST(Arithmetic128, MultiplyAndDivide) {
    uint64_t all = ~0ull;
    uint64_t product[2];
    // (2^64 - 1) squared is 2^128 - 2^65 + 1, so the low half is 1 and the high half 2^64 - 2.
    // Element 0 holds the low half.
    MultiplyU64ToU128(&all, &all, product);
    EXPECT_EQ(product[0], 1u);
    EXPECT_EQ(product[1], 0xFFFFFFFFFFFFFFFEull);

    // The dividend is high x 2^64 + low: the first row is 2^64 / 2 = 2^63. A quotient wider than
    // 64 bits keeps its low half only.
    const struct {
        uint64_t low, high, divisor, expected;
    } cases[] = {
        {0, 1, 2, 0x8000000000000000ull},
        {1000000, 0, 3, 333333},
        {5, 0, 7, 0},
        {0, 0xFFFFFFFFFFFFFFFEull, 0xFFFFFFFFFFFFFFFFull, 0xFFFFFFFFFFFFFFFEull},  // top bit of the dividend set
        {~0ull, ~0ull, ~0ull, 1},                                                    // low half of 2^64 + 1
        {12345, 0, 0, 0},                                                            // no divisor: 0, no hang
    };
    for (const auto &c : cases) {
        uint64_t dividend[2] = {c.low, c.high};
        // The 99 is none of the expected results, so a division that returns without storing a
        // quotient is noticed, also for the divisor 0.
        uint64_t quotient = 99;
        DivideU128ByU64(dividend, &c.divisor, &quotient);
        EXPECT_EQ(quotient, c.expected) << c.high << ":" << c.low << " / " << c.divisor;
    }

    // value x multiplier / divisor, as the clocks use it: q x d + r = a x b with r < d
    std::mt19937_64 random(5);
    for (int i = 0; i < 300; i++) {
        // The random shifts spread the operands over all bit lengths; unshifted values would
        // nearly always be close to 64 bits long.
        uint64_t a = random() >> (random() % 64), b = random() >> (random() % 64);
        uint64_t wide[2], quotient, back[2];
        MultiplyU64ToU128(&a, &b, wide);
        ASSERT_EQ(wide[0], a * b);
        uint64_t d = (random() >> (random() % 64)) | 1;
        // The quotient fits in 64 bits exactly when the divisor is above the high half of the
        // dividend.
        if (d <= wide[1]) d = wide[1] + 1 + (random() >> 1);  // the quotient fits in 64 bits
        // The sum above can wrap round 2^64 and end up small again; such a round is left out.
        if (d <= wide[1]) continue;
        DivideU128ByU64(wide, &d, &quotient);
        MultiplyU64ToU128(&quotient, &d, back);
        // The remainder is a 128-bit subtraction by halves. The high half gives up one more when
        // the low half had to borrow.
        uint64_t low = wide[0] - back[0];
        uint64_t high = wide[1] - back[1] - (wide[0] < back[0] ? 1 : 0);
        // The product must not exceed the dividend, or the subtraction would have wrapped.
        // Together with a remainder below the divisor this allows just one quotient.
        ASSERT_TRUE(back[1] < wide[1] || (back[1] == wide[1] && back[0] <= wide[0])) << a << " " << b << " " << d;
        ASSERT_EQ(high, 0u) << a << " " << b << " " << d;
        ASSERT_LT(low, d) << a << " " << b << " " << d;
    }
}

TEST(CurrentDirectory, SetAndGet) {
    wchar_t original[1024];
    // The size is given in bytes, not in characters.
    GetProcessCurrentDir(original, sizeof(original));
    std::wstring folder = RuvioTest::TestDir() + L"\\ディレクトリ";
    CreateDirectoryW(folder.c_str(), nullptr);
    ASSERT_EQ(SetProcessCurrentDir(folder.c_str()), 0);
    wchar_t current[1024];
    EXPECT_EQ(GetProcessCurrentDir(current, sizeof(current)), current);
    EXPECT_EQ(std::wstring(current), folder);

    wchar_t small[8];
    wmemset(small, L'#', 8);
    GetProcessCurrentDir(small, 5 * sizeof(wchar_t));  // room for four units and the terminator
    EXPECT_EQ(std::wstring(small), folder.substr(0, 4));
    EXPECT_EQ(small[5], L'#');

    EXPECT_EQ(SetProcessCurrentDir(L"Z:\\no\\such\\folder\\here"), -1);
    std::wstring tooLong(1100, L'a');
    EXPECT_EQ(SetProcessCurrentDir(tooLong.c_str()), -1);
    // Both refused changes must leave the folder set before them in place.
    GetProcessCurrentDir(current, sizeof(current));
    EXPECT_EQ(std::wstring(current), folder);
    // The current directory belongs to the whole process, so it is put back for the tests that run
    // afterwards.
    EXPECT_EQ(SetProcessCurrentDir(original), 0);
}

// The seeding of the 1998 reference code, written out independently.
void ReferenceSeed(uint32_t seed, uint32_t state[624]) {
    // Each word takes two steps of the generator, whose upper 16 bits become first the high and
    // then the low half of the word.
    for (int i = 0; i < 624; i++) {
        state[i] = seed & 0xFFFF0000u;
        seed = 69069u * seed + 1u;
        state[i] |= (seed & 0xFFFF0000u) >> 16;
        seed = 69069u * seed + 1u;
    }
}

TEST(RandomNumbers, SeedingFollowsTheReferenceCode) {
    for (uint32_t seed : {0u, 4357u, 0xDEADBEEFu}) {
        uint32_t expected[624];
        ReferenceSeed(seed, expected);
        SeedRandom(seed);
        RANDOM_STATE *r = GetRandomState();
        // Seeding already produces the first block: the outputs are compared below without a call
        // to RefillRandom.
        EXPECT_EQ(r->ReadIndex, 0);
        // Refill once more from the seeded state with the standard generator to compare.
        std::mt19937 standard;
        std::string text;
        for (int i = 0; i < 624; i++) text += std::to_string(expected[i]) + " ";
        // libstdc++ reads a position after the 624 words. The value 624 marks them as used up, so
        // the first call of standard() generates a new block from them.
        text += "624";
        std::istringstream(text) >> standard;
        for (int i = 0; i < 624; i++) ASSERT_EQ(r->Output[i], standard()) << "seed " << seed << " output " << i;
    }
    SeedRandom(0);
    uint32_t seedZero[624];
    ReferenceSeed(0, seedZero);
    // For seed 0 the first step gives 0 and the second gives 1, whose upper half is also 0, so the
    // whole word is 0.
    EXPECT_EQ(seedZero[0], 0u);
}

// Loads the standard state of seed 5489 and compares the outputs with the standard sequence:
// the first output is 3499211612 and the 10000th is 4123659995.
TEST(RandomNumbers, GeneratorGivesTheStandardSequence) {
    for (int fastPath : {0, 1}) {
        RANDOM_STATE *r = GetRandomState();
        std::mt19937 standard(5489u);
        std::ostringstream saved;
        saved << standard;
        std::istringstream words(saved.str());
        // Only the 624 state words are read; what the stream holds after them is left alone.
        for (int i = 0; i < 624; i++) words >> r->State[i];
        r->FastPath = fastPath;
        uint32_t output = 0;
        for (int i = 0; i < 10000; i++) {
            // One refill yields 624 outputs. 10000 is 16 x 624 + 16, so the loop refills 17 times
            // and ends at index 15 of the last block.
            if (i % 624 == 0) RefillRandom();
            output = r->Output[i % 624];
            if (i == 0) {
                EXPECT_EQ(output, 3499211612u) << "fast path " << fastPath;
            }
        }
        EXPECT_EQ(output, 4123659995u) << "fast path " << fastPath;
    }
}

TEST(RandomNumbers, BothRefillFormsAgree) {
    for (uint32_t seed : {1u, 5489u, 123456789u}) {
        SeedRandom(seed);
        RANDOM_STATE plain = *GetRandomState();
        plain.FastPath = 0;
        RANDOM_STATE mmx = plain;
        mmx.FastPath = 1;
        // Each form goes on from its own previous state, so an error in the state would also carry
        // into the later rounds. FastPath differs by design, so only the state and the outputs are
        // compared.
        for (int round = 0; round < 3; round++) {
            *GetRandomState() = plain;
            RefillRandom();
            plain = *GetRandomState();
            *GetRandomState() = mmx;
            RefillRandom();
            mmx = *GetRandomState();
            ASSERT_EQ(std::memcmp(plain.State, mmx.State, sizeof(plain.State)), 0) << seed;
            ASSERT_EQ(std::memcmp(plain.Output, mmx.Output, sizeof(plain.Output)), 0) << seed;
        }
    }
}

}  // namespace
