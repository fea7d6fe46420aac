// Fuzz target of the Theora movie decoder: mutated movies are opened as the engine opens them (a
// stock of 20 frames), a few frames are decoded and fetched, the movie seeks and wraps past its end;
// whatever the bytes, the decoder refuses them or plays, without a crash, a hang, a runaway
// allocation or anything left behind.
#include "AllocationCost.h"
#include "FuzzHarness.h"
#include "MovieFixture.h"
#include "RvFile.h"
#include "RvMemory.h"
#include "RvTheora.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

using namespace Ruvio;
using namespace RuvioTest;

namespace {

const int kEngineStockFrames = 20;

// A picture with detail and motion, so that the inter frames carry real vectors and residue.
MovieFixture::Picture MovingPattern(int frame) {
    using namespace MovieFixture;
    Picture p = FlatPicture(0, 0, 0);
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x)
            p.Y[y * kWidth + x] = (uint8_t)(((x + frame * 3) ^ (y * 5)) * 4 + 16);
    for (size_t i = 0; i < p.Cb.size(); ++i) {
        p.Cb[i] = (uint8_t)(64 + (i * 7 + frame * 11) % 128);
        p.Cr[i] = (uint8_t)(192 - (i * 3 + frame * 5) % 128);
    }
    return p;
}

FuzzBytes MovingMovie(int frames, int keyInterval) {
    std::vector<MovieFixture::Picture> pictures;
    for (int i = 0; i < frames; ++i) pictures.push_back(MovingPattern(i));
    return MovieFixture::EncodeMovie(pictures, keyInterval, false);
}

void OpenDecodeAndSeek(const FuzzBytes &input) {
    MEMORY_STREAM *stream = OpenMemoryStream(input.data(), static_cast<int>(input.size()));
    if (stream == nullptr) return;
    THEORA_DECODER *decoder = OpenTheoraDecoder(GetMemoryStreamFunctions(), stream, kEngineStockFrames, 0, 0, nullptr);
    if (decoder != nullptr) {
        THEORA_INFO info;
        GetTheoraInfo(decoder, &info);
        for (int step = 0; step < 3; ++step) {
            AdvanceTheoraFrames(decoder, 1);
            FetchTheoraFrame(decoder, 1, 0, 0, nullptr);
        }
        SeekTheoraFrame(decoder, info.FrameCount / 2);
        FetchTheoraFrame(decoder, 1, 0, 0, nullptr);
        SeekTheoraFrame(decoder, info.FrameCount - 1);
        AdvanceTheoraFrames(decoder, 2);
        FetchTheoraFrame(decoder, 1, 0, 0, nullptr);
        CloseTheoraDecoder(decoder);
    }
    CloseMemoryStream(stream);
}

// What opening a movie costs in memory, and whether it opened.
struct OPEN_COST {
    bool Opened;
    unsigned EngineBytes;
    int64_t LibraryBytes;
};

OPEN_COST CostOfOpening(const FuzzBytes &file) {
    AllocationCost watch;
    MEMORY_STREAM *stream = OpenMemoryStream(file.data(), static_cast<int>(file.size()));
    THEORA_DECODER *decoder = OpenTheoraDecoder(GetMemoryStreamFunctions(), stream, kEngineStockFrames, 0, 0, nullptr);
    bool opened = decoder != nullptr;
    if (decoder) CloseTheoraDecoder(decoder);
    CloseMemoryStream(stream);
    return {opened, watch.EngineBytes(), watch.LibraryBytes()};
}

// A comment header whose vendor text or number of comments claims more than the file holds: the
// library checks both against its packet, so the movie is refused and costs no more than opening
// the whole movie does.
TEST(MovieFuzz, CommentLengthsClaimingMoreThanTheFileCostNothing) {
    InitYuvToRgbTables();
    const FuzzBytes movie = MovieFixture::GreyMovie(12, 4);
    const FuzzBytes signature = {0x81, 't', 'h', 'e', 'o', 'r', 'a'};
    int live = GetAllocCount();
    OPEN_COST whole = CostOfOpening(movie);
    ASSERT_TRUE(whole.Opened);
    for (MovieFixture::COMMENT_FIELD field : {MovieFixture::kVendorLength, MovieFixture::kCommentCount}) {
        for (uint32_t claim : {1u << 30, 0xFFFFFFFFu}) {
            SCOPED_TRACE("field " + std::to_string(field) + " claims " + std::to_string(claim));
            FuzzBytes file = movie;
            ASSERT_TRUE(MovieFixture::SetCommentField(file, signature, field, claim));
            OPEN_COST cost = CostOfOpening(file);
            EXPECT_FALSE(cost.Opened);
            EXPECT_LE(cost.EngineBytes, whole.EngineBytes);
            EXPECT_LE(cost.LibraryBytes, whole.LibraryBytes + (64 << 10));
        }
    }
    EXPECT_EQ(GetAllocCount(), live);
}

// Headers that would cost more than a movie may are refused before the library allocates for them,
// at about what the file holds, in the engine and in the library. A frame whose decoding would take
// more memory than a movie may hold is refused from the identification header: Theora codes a still
// frame in a few bytes, so its packets bound nothing, and without the refusal a 3.6 KB file cost
// gigabytes. A comment header of more comments than movies carry is refused before the library
// unpacks it: the library keeps each comment in a block of its own, and an empty comment takes 4
// bytes (16 MB of them took 4 s and 53 MB to open, and 64 MB 40 s and 211 MB). A file of more
// streams than files carry is refused at its beginning pages.
TEST(MovieFuzz, HeadersBeyondWhatAMovieMayCostAreRefusedAtAboutTheirFile) {
    using MovieFixture::WithFrameSize;
    InitYuvToRgbTables();
    const FuzzBytes movie = MovieFixture::GreyMovie(12, 4);
    std::vector<FUZZ_FIXTURE> cases = {
        ReadFuzzFixture(FixturePath("Fuzz/theora-16384x4096-frame-from-16x16-packets.ogv"),
                        "16384 x 4096 frame from 16 x 16 packets"),
        {"16384 x 4096, 4:2:0", WithFrameSize(movie, 16384, 4096, TH_PF_420)},
        {"7680 x 4320, 4:2:0", WithFrameSize(movie, 7680, 4320, TH_PF_420)},
        {"4096 x 4096, 4:4:4", WithFrameSize(movie, 4096, 4096, TH_PF_444)},
        {"65537 empty comments", MovieFixture::WithEmptyComments(movie, 65537)},
        {"256 other streams before it", MovieFixture::AfterOtherStreams(movie, 256)},
    };
    int live = GetAllocCount();
    for (const FUZZ_FIXTURE &c : cases) {
        SCOPED_TRACE(c.Name);
        OPEN_COST cost = CostOfOpening(c.Bytes);
        EXPECT_FALSE(cost.Opened);
        EXPECT_LT(cost.EngineBytes, c.Bytes.size() + (64u << 10));
        EXPECT_LT(cost.LibraryBytes, (int64_t)c.Bytes.size() + (256 << 10));
    }
    EXPECT_TRUE(CostOfOpening(MovieFixture::WithEmptyComments(movie, 65536)).Opened) << "as many comments as may be";
    EXPECT_TRUE(CostOfOpening(MovieFixture::AfterOtherStreams(movie, 255)).Opened) << "as many streams as may be";
    EXPECT_EQ(GetAllocCount(), live);
}

// A packet spanning many pages is assembled at a cost near its bytes: libogg grows a stream's
// buffer by each page it takes in, so the packet was copied again for every page, and a packet of
// 32 MB took 9 s to open in the 32-bit program (0.15 s now). The generous limit stays far below
// what the copies cost.
TEST(MovieFuzzRealTime, APacketOverManyPagesOpensAtACostNearItsBytes) {
    InitYuvToRgbTables();
    const size_t packetBytes = 32u << 20;
    const FuzzBytes file = MovieFixture::WithLargePacket(MovieFixture::GreyMovie(12, 4), packetBytes);
    DWORD start = GetTickCount();
    OPEN_COST cost = CostOfOpening(file);
    DWORD took = GetTickCount() - start;
    std::printf("a packet of %u MB: opened in %lu ms, %lld bytes of the library's\n", (unsigned)(packetBytes >> 20), took,
                (long long)cost.LibraryBytes);
    EXPECT_TRUE(cost.Opened);
    EXPECT_LT(took, 4000u);
    EXPECT_LT(cost.LibraryBytes, (int64_t)packetBytes * 2);
    EXPECT_LT(cost.EngineBytes, 1u << 20);
}

TEST(MovieFuzz, TheoraMoviesOpenDecodeAndSeek) {
    InitYuvToRgbTables();
    std::vector<FUZZ_FIXTURE> fixtures = {
        {"grey-12-frames", MovieFixture::GreyMovie(12, 4)},
        {"moving-pattern-10-frames", MovingMovie(10, 5)},
        {"grey-after-another-stream", MovieFixture::GreyMovie(6, 3, true)},
        ReadFuzzFixture(FixturePath("Fuzz/theora-no-picture-before-seek.ogv"), "theora-no-picture-before-seek"),
        ReadFuzzFixture(FixturePath("Fuzz/theora-8192-frame-around-32-picture.ogv"),
                        "theora-8192-frame-around-32-picture"),
        ReadFuzzFixture(FixturePath("Fuzz/theora-8192-frame-around-8192x32-picture-at-far-edge.ogv"),
                        "theora-8192-frame-around-8192x32-picture-at-far-edge"),
        ReadFuzzFixture(FixturePath("Fuzz/theora-16384x4096-frame-from-16x16-packets.ogv"),
                        "theora-16384x4096-frame-from-16x16-packets"),
    };
    // The seeds made here play, so that mutations reach the decoding and the seeking.
    for (size_t i = 0; i < 3; ++i) {
        MEMORY_STREAM *stream = OpenMemoryStream(fixtures[i].Bytes.data(), static_cast<int>(fixtures[i].Bytes.size()));
        THEORA_DECODER *decoder = OpenTheoraDecoder(GetMemoryStreamFunctions(), stream, kEngineStockFrames, 0, 0, nullptr);
        EXPECT_NE(decoder, nullptr) << fixtures[i].Name;
        CloseTheoraDecoder(decoder);
        CloseMemoryStream(stream);
    }
    FUZZ_LIMITS limits;
    limits.Rounds = 300;
    int tried = RunMutationLoop(fixtures, limits, OpenDecodeAndSeek);
    std::printf("Theora: %d mutated movies\n", tried);
}

}  // namespace

