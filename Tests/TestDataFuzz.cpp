// Fuzz targets of the engine's own data formats: LZ blocks, text blobs and "FNTF" font data.
// Mutated copies of small fixtures go through the same calls the engine makes on them; each is
// refused or decoded inside its buffers, with no crash, hang, runaway allocation or leak.
#include "FuzzHarness.h"
#include "RvFont.h"
#include "RvFontInternal.h"
#include "RvHandle.h"
#include "RvLz.h"
#include "RvMemory.h"
#include "RvTextBlob.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace Ruvio;
using namespace RuvioTest;

namespace {

std::vector<FUZZ_FIXTURE> Fixtures(std::initializer_list<const char *> names) {
    std::vector<FUZZ_FIXTURE> fixtures;
    for (const char *name : names) fixtures.push_back(ReadFuzzFixture(FixturePath(std::string("Fuzz/") + name), name));
    return fixtures;
}

// As the engine unpacks its built-in data: the size asked first, then a block of that size.
void DecodeLz(const FuzzBytes &input) {
    uint32_t size = static_cast<uint32_t>(input.size());
    int decoded = DecompressLzBounded(input.data(), size, nullptr, 0);
    if (decoded < 0) return;
    void *out = AllocTracked(decoded > 0 ? decoded : 1, RV_HERE);
    ASSERT_NE(out, nullptr);
    int result = DecompressLzBounded(input.data(), size, out, static_cast<uint32_t>(decoded));
    EXPECT_TRUE(result == decoded || result == -1);
    FreeTracked(out);
}

TEST(DataFuzz, LzBlocks) {
    FUZZ_LIMITS limits;
    limits.Rounds = 2000;
    int tried = RunMutationLoop(Fixtures({"lz-words.lz", "lz-long-run.lz", "lz-escapes.lz"}), limits, DecodeLz);
    std::printf("LZ: %d mutated blocks\n", tried);
}

// Into a block of the size asked, and in place over a copy of the characters as built-in blobs are.
void UnpackBlob(const FuzzBytes &input) {
    uint32_t size = static_cast<uint32_t>(input.size());
    int length = UnpackTextBlobBounded(input.data(), size, nullptr, 0);
    if (length < 0) return;
    void *out = AllocTracked(length > 0 ? length : 1, RV_HERE);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(UnpackTextBlobBounded(input.data(), size, out, static_cast<uint32_t>(length)), length);
    FreeTracked(out);
    FuzzBytes inPlace = input;
    EXPECT_EQ(UnpackTextBlobBounded(inPlace.data(), size, inPlace.data(), size), length);
}

TEST(DataFuzz, TextBlobs) {
    FUZZ_LIMITS limits;
    limits.Rounds = 2000;
    int tried = RunMutationLoop(Fixtures({"blob-0.txt", "blob-6.txt", "blob-7.txt", "blob-30.txt"}), limits, UnpackBlob);
    std::printf("Text blobs: %d mutated blobs\n", tried);
}

// A font made from the data, its glyphs rendered into the glyph cache, and the font deleted.
void MakeFontFromData(const FuzzBytes &input) {
    for (int edge = 0; edge <= 2; edge += 2) {
        int font = CreateFontHandleFromFontData(nullptr, input.data(), static_cast<int>(input.size()), edge, 0);
        if (font == -1) return;
        FONT_RECORD *record = GetFontRecord(font);
        ASSERT_NE(record, nullptr);
        for (unsigned code : {0x41u, 0x42u, 0x3042u, 0x1F600u, 0xFFFDu}) GetFontGlyph(record, code, 0);
        DeleteHandle(font);
    }
}

TEST(DataFuzz, FontData) {
    ASSERT_EQ(InitFontModule(), 0);
    std::vector<FUZZ_FIXTURE> fixtures = Fixtures({"font-1bit.fntf", "font-4bit-packed.fntf", "font-8bit-packed.fntf",
                                                   "font-work-buffer-beyond-its-bitmaps.fntf",
                                                   "font-work-buffer-stated-64MB-beside-24KB-of-padding.fntf"});
    // The seeds themselves make fonts whose glyphs render, so that mutations reach the glyph code.
    for (size_t i = 0; i < 3; ++i) {
        const FuzzBytes &seed = fixtures[i].Bytes;
        int font = CreateFontHandleFromFontData(nullptr, seed.data(), static_cast<int>(seed.size()), 0, 0);
        ASSERT_NE(font, -1) << fixtures[i].Name;
        EXPECT_NE(GetFontGlyph(GetFontRecord(font), i == 2 ? 0x3042u : 0x41u, 0), nullptr) << fixtures[i].Name;
        DeleteHandle(font);
    }
    FUZZ_LIMITS limits;
    limits.Rounds = 600;
    int tried = RunMutationLoop(fixtures, limits, MakeFontFromData);
    std::printf("Font data: %d mutated files\n", tried);
    TerminateFontModule();
}

}  // namespace
