// Fuzz target of the Theora movie decoder: mutated movies are opened as the engine opens them (a
// stock of 20 frames), a few frames are decoded and fetched, the movie seeks and wraps past its end;
// whatever the bytes, the decoder refuses them or plays, without a crash, a hang, a runaway
// allocation or anything left behind.
#include "FuzzHarness.h"
#include "MovieFixture.h"
#include "RvFile.h"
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
