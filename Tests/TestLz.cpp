// The LZ decoder and the text-blob decoder, against blocks made by the build-time encoders and
// against hand-made and damaged blocks.
#include "RvLz.h"
#include "RvTextBlob.h"

#include "TestSupport.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

using namespace Ruvio;

namespace {

// Decodes LZ blocks and text blobs and compares the result byte for byte with the original, or
// expects -1 where a size or an item does not hold. Good blocks come from sample files in the
// build directory, read by ReadSample, or are put together by Block, which writes whatever decoded
// size it is given, so a header can be made to lie. DecodeGuarded runs the bounded decoder and
// watches the bytes behind the output, so even a test that accepts any result still catches a
// stray write.
typedef std::vector<unsigned char> Bytes;

std::wstring SamplePath(const std::string &name) {
    return RuvioTest::WinePath(RuvioTest::HostPathFromEnvironment("RUVIO_BUILD_DIR") + "/Generated/LzSamples/" + name);
}

Bytes ReadSample(const std::string &name) { return RuvioTest::ReadWholeFile(SamplePath(name)); }

// Lays out a nine-byte header and then the items: decoded size and packed size as four bytes each,
// low byte first, then the escape byte. The packed size counts the header too, so three item bytes
// give 12. The decoded size is not checked against the items.
Bytes Block(uint32_t decodedSize, uint8_t escape, const Bytes &items) {
    Bytes block(9);
    uint32_t packedSize = static_cast<uint32_t>(items.size() + 9);
    for (int i = 0; i < 4; i++) {
        block[i] = static_cast<uint8_t>(decodedSize >> (8 * i));
        block[4 + i] = static_cast<uint8_t>(packedSize >> (8 * i));
    }
    block[8] = escape;
    block.insert(block.end(), items.begin(), items.end());
    return block;
}

Bytes Text(const char *text) { return Bytes(text, text + strlen(text)); }

// Decodes into a buffer of capacity bytes followed by guard bytes that must stay untouched.
int DecodeGuarded(const Bytes &block, uint32_t capacity, Bytes *out) {
    const uint8_t kGuard = 0xEE;
    // The 64 guard bytes also keep data() from being null when capacity is 0, so the call below
    // stays a decode and does not become the size query that a null output asks for.
    Bytes buffer(capacity + 64, kGuard);
    int result = DecompressLzBounded(block.data(), static_cast<uint32_t>(block.size()), buffer.data(), capacity);
    for (size_t i = capacity; i < buffer.size(); i++) EXPECT_EQ(buffer[i], kGuard) << "wrote past the output at " << i;
    buffer.resize(capacity);
    *out = buffer;
    return result;
}

TEST(Lz, RoundTripsTheEncoderSamples) {
    const char *names[] = {"empty", "all_bytes", "long_runs", "words", "incompressible",
                           "distance_limits", "previous_distance", "farthest"};
    for (const char *name : names) {
        Bytes original = ReadSample(std::string(name) + ".bin");
        Bytes packed = ReadSample(std::string(name) + ".lz");
        ASSERT_GE(packed.size(), 9u) << name << ": samples missing";
        EXPECT_EQ(DecompressLz(reinterpret_cast<const LZ_HEADER *>(packed.data()), nullptr),
                  static_cast<int>(original.size()));
        EXPECT_EQ(MeasureLzBlock(packed.data(), static_cast<uint32_t>(packed.size())),
                  static_cast<int>(original.size())) << name;
        Bytes decoded;
        EXPECT_EQ(DecodeGuarded(packed, static_cast<uint32_t>(original.size()), &decoded),
                  static_cast<int>(original.size())) << name;
        EXPECT_TRUE(decoded == original) << name;
        // One byte over, so data() is not null for an empty original; a null output would only ask
        // for the size.
        Bytes trusted(original.size() + 1);
        EXPECT_EQ(DecompressLz(reinterpret_cast<const LZ_HEADER *>(packed.data()), trusted.data()),
                  static_cast<int>(original.size()));
        EXPECT_TRUE(std::equal(original.begin(), original.end(), trusted.begin())) << name;
    }
}

TEST(Lz, DecodesEachItemKind) {
    struct Row {
        const char *what;
        Bytes block;
        std::string expected;
    };
    // The byte after the escape is a code: its upper five bits plus 4 give the length, bit 2
    // announces a length byte that adds 32 per unit, and the low two bits choose one, two or three
    // distance bytes or the previous distance. Stored distances are one less than the real one. A
    // code at or above the escape is stored one higher, so that escape twice can mean a literal:
    // with escape 0x10 the stored 0x11 is code 0x10, length 2 + 4 = 6, and 0x07 is distance 8.
    const Row rows[] = {
        {"literal escape", Block(1, 0x41, {0x41, 0x41}), "A"},
        {"one distance byte", Block(14, 0x10, {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 0x10, 0x11, 0x07}),
         "abcdefghabcdef"},
        {"length byte and previous distance plus one",
         Block(19, 0x10, {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 0x10, 0x11, 0x07, 0x10, 0x0F, 0x00}),
         "abcdefghabcdeffghab"},
        {"distance 1 repeats the last byte", Block(10, 0xFF, {'z', 0xFF, 0x28, 0x00}), "zzzzzzzzzz"},
        {"two distance bytes", Block(8, 0xFF, {'w', 'x', 'y', 'z', 0xFF, 0x01, 0x03, 0x00}), "wxyzwxyz"},
        {"three distance bytes", Block(8, 0xFF, {'w', 'x', 'y', 'z', 0xFF, 0x02, 0x03, 0x00, 0x00}), "wxyzwxyz"},
        {"first previous-distance item copies 1 back", Block(5, 0xFF, {'q', 0xFF, 0x03}), "qqqqq"},
        {"overlapping copy with distance 3", Block(13, 0xFF, {'a', 'b', 'c', 0xFF, 0x30, 0x02}), "abcabcabcabca"},
    };
    // In the row with the length byte, code 0x0F follows a copy from 8 back: it takes 1 + 0 * 32 +
    // 4 = 5 bytes from 9 back, which are fghab.
    for (const Row &row : rows) {
        Bytes decoded;
        EXPECT_EQ(DecodeGuarded(row.block, static_cast<uint32_t>(row.expected.size()), &decoded),
                  static_cast<int>(row.expected.size())) << row.what;
        EXPECT_EQ(std::string(decoded.begin(), decoded.end()), row.expected) << row.what;
        EXPECT_EQ(MeasureLzBlock(row.block.data(), static_cast<uint32_t>(row.block.size())),
                  static_cast<int>(row.expected.size())) << row.what;
    }
    // A size query reads the header only; an empty stream cannot give the 5 bytes it claims.
    Bytes shortStream = Block(5, 0, {'x'});
    EXPECT_EQ(DecompressLz(reinterpret_cast<const LZ_HEADER *>(shortStream.data()), nullptr), 5);
    Bytes emptyStream = Block(5, 0, {});
    EXPECT_EQ(DecompressLz(reinterpret_cast<const LZ_HEADER *>(emptyStream.data()), nullptr), -1);
    Bytes decoded;
    EXPECT_EQ(DecodeGuarded(Block(0, 0, {}), 0, &decoded), 0);
}

TEST(Lz, RefusesBlocksWhoseSizesLie) {
    Bytes words = ReadSample("words.lz");
    ASSERT_GT(words.size(), 100u);
    uint32_t wordsSize = static_cast<uint32_t>(ReadSample("words.bin").size());
    Bytes packedTooBig = words;
    packedTooBig[4] += 1;  // claims one byte more than the block holds
    Bytes cutShort = words;
    cutShort.resize(words.size() / 2);
    Bytes cutHeader = Block(100, 0x00, {});
    cutHeader[4] = 8;
    Bytes decodedTooSmall = words;
    decodedTooSmall[0] -= 1;
    Bytes decodedTooBig = words;
    decodedTooBig[0] += 1;
    Bytes huge = words;
    huge[3] = 0xFF;

    struct Row {
        const char *what;
        Bytes block;
        uint32_t capacity;
    };
    // The two rows whose decoded size is off by one pass a capacity equal to the changed value, so
    // the refusal has to come from following the items and not from a small output.
    const Row rows[] = {
        {"packed size beyond the block", packedTooBig, wordsSize},
        {"block cut in half", cutShort, wordsSize},
        {"packed size below the header", cutHeader, 100},
        {"header cut short", Bytes(words.begin(), words.begin() + 5), wordsSize},
        {"output larger than the decoded size", decodedTooSmall, wordsSize - 1},
        {"output smaller than the decoded size", decodedTooBig, wordsSize + 1},
        {"decoded size beyond the output buffer", words, wordsSize - 1},
        {"decoded size beyond 2 GB", huge, wordsSize},
        {"distance before the start", Block(8, 0xFF, {'a', 0xFF, 0x00, 0x05}), 8},
        {"item cut after the escape", Block(4, 0xFF, {'a', 0xFF}), 4},
        {"item cut before its distance", Block(8, 0xFF, {'a', 'b', 0xFF, 0x01, 0x00}), 8},
        {"item cut before its length byte", Block(40, 0xFF, {'a', 0xFF, 0x07}), 40},
        {"literal past the decoded size", Block(1, 0xFF, {'a', 'b'}), 1},
        {"escape past the decoded size", Block(0, 0x41, {0x41, 0x41}), 0},
    };
    for (const Row &row : rows) {
        Bytes decoded;
        EXPECT_EQ(DecodeGuarded(row.block, row.capacity, &decoded), -1) << row.what;
        // Following the items without writing refuses the same blocks, but for the one that only
        // needs a larger output.
        if (row.block != words)
            EXPECT_EQ(MeasureLzBlock(row.block.data(), static_cast<uint32_t>(row.block.size())), -1) << row.what;
    }
    // With trusted sizes the decoder still keeps within the header's sizes.
    Bytes bounded(wordsSize + 64, 0xEE);
    EXPECT_EQ(DecompressLz(reinterpret_cast<const LZ_HEADER *>(decodedTooSmall.data()), bounded.data()), -1);
    for (size_t i = wordsSize - 1; i < bounded.size(); i++) ASSERT_EQ(bounded[i], 0xEE);
}

// A block of back-references of the longest kind (length byte, previous distance: 8194 bytes from 3)
// decodes whole; a decoded size beyond what its packed bytes can give is refused by the size query,
// before a caller allocates for it.
TEST(Lz, DecodedSizesBeyondWhatThePackedBytesCanGiveAreRefused) {
    // With escape 0x00 the stored 248 stands for code 247: upper bits 30, length byte present,
    // previous distance. The length is 30 + 255 * 32 + 4 = 8194. Upper bits 31 would need code
    // 255, which cannot be stored one higher in a byte.
    const uint8_t escape = 0x00, longestCode = 248, lengthByte = 0xFF;
    const int references = 40;
    Bytes items = {'A'};
    for (int i = 0; i < references; i++) items.insert(items.end(), {escape, longestCode, lengthByte});
    const uint32_t decodedSize = 1 + references * 8194;
    Bytes block = Block(decodedSize, escape, items);
    // The block has 130 bytes, 121 of them after the header: one literal and 40 references of
    // three bytes. The limit may be generous, but by less than two more references.
    const uint64_t limit = GetLzDecodedSizeLimit(block.size());
    EXPECT_GE(limit, decodedSize);
    EXPECT_LT(limit, decodedSize + 2 * 8194u);
    Bytes decoded;
    ASSERT_EQ(DecodeGuarded(block, decodedSize, &decoded), static_cast<int>(decodedSize));
    EXPECT_EQ(decoded.back(), 'A');
    EXPECT_EQ(MeasureLzBlock(block.data(), static_cast<uint32_t>(block.size())), static_cast<int>(decodedSize));
    // Padding counted into the packed size passes the size query but not the items' own count.
    Bytes padded = Block(decodedSize + 8194, escape, items);
    // Three literals are added and the packed size goes from 130 to 133, still within its low
    // byte. By size alone they could be a 41st reference, which is what the claimed size assumes;
    // followed as items they give three bytes.
    padded.resize(padded.size() + 3, 'z');
    padded[4] += 3;
    EXPECT_EQ(DecompressLzBounded(padded.data(), static_cast<uint32_t>(padded.size()), nullptr, 0),
              static_cast<int>(decodedSize + 8194));
    EXPECT_EQ(MeasureLzBlock(padded.data(), static_cast<uint32_t>(padded.size())), -1);

    const Bytes lies[] = {Block(static_cast<uint32_t>(limit) + 1, escape, items), Block(0x40000000, 0x00, Text("tiny")),
                          Block(1, 0x00, {})};
    for (const Bytes &lie : lies) EXPECT_EQ(DecompressLzBounded(lie.data(), static_cast<uint32_t>(lie.size()), nullptr, 0), -1);
    EXPECT_EQ(GetLzDecodedSizeLimit(9), 0u);
    EXPECT_EQ(GetLzDecodedSizeLimit(0), 0u);
}

TEST(Lz, SurvivesDamagedBlocks) {
    Bytes words = ReadSample("words.lz");
    uint32_t wordsSize = static_cast<uint32_t>(ReadSample("words.bin").size());
    ASSERT_GT(words.size(), 1000u);
    uint32_t seed = 12345;
    for (int round = 0; round < 200; round++) {
        Bytes damaged = words;
        for (int flips = 0; flips < 4; flips++) {
            seed = seed * 1103515245u + 12345u;
            // The nine header bytes are left alone, so the sizes still hold and the damage reaches
            // the items. The seed is shifted because the low bits of such a generator repeat
            // quickly.
            size_t position = 9 + (seed >> 8) % (damaged.size() - 9);
            damaged[position] = static_cast<uint8_t>(seed >> 3);
        }
        Bytes decoded;
        DecodeGuarded(damaged, wordsSize, &decoded);  // any result, but inside the buffers
    }
}

// ---- Text blobs ----

TEST(TextBlob, UnpacksTheBuildTimePacker) {
    // Seven payload bits go into one character, so lengths around 7 and 14 fill the last character
    // to different degrees.
    const uint32_t lengths[] = {0, 1, 6, 7, 8, 13, 14, 100, 1000};
    for (uint32_t length : lengths) {
        std::string name = "blob_" + std::to_string(length);
        Bytes payload = ReadSample(name + ".bin");
        Bytes chars = ReadSample(name + ".txt");
        ASSERT_EQ(payload.size(), length) << name;
        EXPECT_EQ(chars.size(), GetTextBlobCharCount(length)) << name;
        EXPECT_EQ(UnpackTextBlob(chars.data(), nullptr), static_cast<int>(length));

        Bytes separate(length + 8, 0xEE);
        EXPECT_EQ(UnpackTextBlobBounded(chars.data(), static_cast<uint32_t>(chars.size()), separate.data(), length),
                  static_cast<int>(length));
        EXPECT_TRUE(std::equal(payload.begin(), payload.end(), separate.begin())) << name;
        EXPECT_EQ(separate[length], 0xEE);

        Bytes inPlace = chars;
        EXPECT_EQ(UnpackTextBlob(inPlace.data(), inPlace.data()), static_cast<int>(length));
        EXPECT_TRUE(std::equal(payload.begin(), payload.end(), inPlace.begin())) << name;
    }
    // Five header characters plus one for each started group of 7 bits: 7 bytes are 56 bits, 8 + 5
    // = 13; 8 bytes are 64 bits, 10 + 5 = 15.
    EXPECT_EQ(GetTextBlobCharCount(7), 13u);
    EXPECT_EQ(GetTextBlobCharCount(8), 15u);
}

TEST(TextBlob, RefusesBlobsWhoseSizesLie) {
    Bytes chars = ReadSample("blob_100.txt");
    ASSERT_EQ(chars.size(), 120u);
    Bytes out(200);
    // In turn one character too few, one output byte too few, and fewer characters than the five
    // of the header.
    EXPECT_EQ(UnpackTextBlobBounded(chars.data(), 119, out.data(), 200), -1);
    EXPECT_EQ(UnpackTextBlobBounded(chars.data(), 120, out.data(), 99), -1);
    EXPECT_EQ(UnpackTextBlobBounded(chars.data(), 4, out.data(), 200), -1);
    Bytes huge = Text("~~~~~");  // the largest value in every header character
    EXPECT_EQ(UnpackTextBlobBounded(huge.data(), 5, out.data(), 200), -1);
}

}  // namespace
