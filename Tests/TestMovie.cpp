// Movies on Ogg Theora files encoded here with libtheora's encoder: decoded pixels against the
// frames put in, seeking and wrapping, the play clock, the frame stock of a paused movie, and
// damaged files.
#include "RvMemory.h"
#include "RvMovie.h"
#include "RvTheora.h"
#include "RvSystemWin.h"
#include "AllocationCost.h"
#include "LogCapture.h"
#include "MovieFixture.h"
#include "TestSupport.h"

#include <gtest/gtest.h>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <list>
#include <vector>
#include <windows.h>

using namespace Ruvio;
using RuvioTest::LogCapture;

namespace {

using namespace MovieFixture;

uint32_t PixelAt(const IMAGE_BUFFER *image, int x, int y) {
    const uint8_t *row = static_cast<const uint8_t *>(image->Pixels) + (size_t)y * image->Pitch;
    uint32_t value;
    std::memcpy(&value, row + x * 4, 4);
    return value;
}

int ExpectedGrey(int luma) {
    int v = (int)((luma - 16) * 1.164);
    return std::max(0, std::min(255, v));
}

// Which grey frame the image shows, by the centre pixel; -1 when none is close.
int ShownFrame(const IMAGE_BUFFER *image, int frameCount) {
    double green = (PixelAt(image, kWidth / 2, kHeight / 2) >> 8) & 0xFF;
    int best = -1;
    double bestDistance = 1.5;
    for (int i = 0; i < frameCount; ++i) {
        double distance = std::abs((LumaOfFrame(i) - 16) * 1.164 - green);
        if (distance < bestDistance) {
            best = i;
            bestDistance = distance;
        }
    }
    return best;
}

// Milliseconds on the clock movies play by (the tick count can lag behind it on a busy machine).
DWORD MovieClockMs() { return (DWORD)(GetMicrosecondCount(0) / 1000); }

struct DecoderOverMemory {
    MEMORY_STREAM *Stream = nullptr;
    THEORA_DECODER *Decoder = nullptr;
    explicit DecoderOverMemory(const Bytes &file, int stock = 20) {
        Stream = OpenMemoryStream(file.data(), (int)file.size());
        Decoder = OpenTheoraDecoder(GetMemoryStreamFunctions(), Stream, stock, 0, 0, nullptr);
    }
    ~DecoderOverMemory() {
        CloseTheoraDecoder(Decoder);
        CloseMemoryStream(Stream);
    }
    int Shown(int frameCount) {
        FetchTheoraFrame(Decoder, 1, 0, 0, nullptr);
        return ShownFrame(&Decoder->FrameImage, frameCount);
    }
};

class TheoraDecoderTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { InitYuvToRgbTables(); }
};

TEST_F(TheoraDecoderTest, DecodesTheFramesPutIn) {
    Bytes file = GreyMovie(30);
    int allocs = GetAllocCount();
    {
        DecoderOverMemory m(file);
        ASSERT_NE(m.Decoder, nullptr);
        THEORA_INFO info;
        GetTheoraInfo(m.Decoder, &info);
        EXPECT_EQ(info.Width, kWidth);
        EXPECT_EQ(info.Height, kHeight);
        EXPECT_EQ(info.FrameCount, 30);
        EXPECT_DOUBLE_EQ(info.FramesPerSecond, 30.0);
        EXPECT_EQ(GetTheoraCurrentFrame(m.Decoder), 0);
        const IMAGE_BUFFER *image = GetTheoraFrameImage(m.Decoder);
        for (int y = 0; y < kHeight; y += 7)
            for (int x = 0; x < kWidth; x += 9) {
                uint32_t pixel = PixelAt(image, x, y);
                int expected = ExpectedGrey(LumaOfFrame(0));
                EXPECT_NEAR((int)(pixel & 0xFF), expected, 2);
                EXPECT_NEAR((int)((pixel >> 16) & 0xFF), expected, 2);
                EXPECT_EQ(pixel >> 24, 255u);
            }
        for (int i = 1; i < 30; ++i) {
            AdvanceTheoraFrames(m.Decoder, 1);
            ASSERT_EQ(m.Shown(30), i);
        }
    }
    EXPECT_EQ(GetAllocCount(), allocs);
}

TEST_F(TheoraDecoderTest, SeeksAnywhereAndWrapsPastTheEnd) {
    Bytes file = GreyMovie(40, 8);
    DecoderOverMemory m(file);
    ASSERT_NE(m.Decoder, nullptr);
    const int targets[] = {17, 3, 39, 8, 0, 25, 100, -5};
    for (int target : targets) {
        SeekTheoraFrame(m.Decoder, target);
        int expected = std::max(0, std::min(39, target));
        EXPECT_EQ(GetTheoraCurrentFrame(m.Decoder), expected);
        EXPECT_EQ(m.Shown(40), expected) << "seek to " << target;
    }
    SeekTheoraFrame(m.Decoder, 38);
    AdvanceTheoraFrames(m.Decoder, 4);
    EXPECT_EQ(GetTheoraCurrentFrame(m.Decoder), 2);
    EXPECT_EQ(m.Shown(40), 2);
    AdvanceTheoraFrames(m.Decoder, 0);
    AdvanceTheoraFrames(m.Decoder, -3);
    EXPECT_EQ(GetTheoraCurrentFrame(m.Decoder), 2);
}

TEST_F(TheoraDecoderTest, AnotherStreamBeforeTheTheoraStreamIsLeftOut) {
    Bytes file = GreyMovie(12, 4, true);
    DecoderOverMemory m(file);
    ASSERT_NE(m.Decoder, nullptr);
    EXPECT_EQ(m.Decoder->PacketCount, 12);
    EXPECT_EQ(m.Decoder->FrameCount, 12);
    SeekTheoraFrame(m.Decoder, 9);
    EXPECT_EQ(m.Shown(12), 9);
}

TEST_F(TheoraDecoderTest, ColourBarsComeOutInRgb) {
    // Four bars of 16 pixels: red, green, blue, white in BT.601 studio range.
    const int bars[4][3] = {{81, 90, 240}, {145, 54, 34}, {41, 240, 110}, {235, 128, 128}};
    const int rgb[4][3] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255}};
    Picture p = FlatPicture(0, 0, 0);
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            p.Y[y * kWidth + x] = (uint8_t)bars[x / 16][0];
            if (y % 2 == 0 && x % 2 == 0) {
                p.Cb[y / 2 * kWidth / 2 + x / 2] = (uint8_t)bars[x / 16][1];
                p.Cr[y / 2 * kWidth / 2 + x / 2] = (uint8_t)bars[x / 16][2];
            }
        }
    Bytes file = EncodeMovie({p}, 8, false);
    DecoderOverMemory m(file);
    ASSERT_NE(m.Decoder, nullptr);
    const IMAGE_BUFFER *image = GetTheoraFrameImage(m.Decoder);
    for (int bar = 0; bar < 4; ++bar) {
        uint32_t pixel = PixelAt(image, bar * 16 + 8, kHeight / 2);
        EXPECT_NEAR((int)((pixel >> 16) & 0xFF), rgb[bar][0], 6) << "bar " << bar;
        EXPECT_NEAR((int)((pixel >> 8) & 0xFF), rgb[bar][1], 6) << "bar " << bar;
        EXPECT_NEAR((int)(pixel & 0xFF), rgb[bar][2], 6) << "bar " << bar;
    }
}

// Both conversions on hand-made planes: the integer 4:2:0 path and the floating-point path that
// odd chroma geometry takes must agree within rounding.
TEST_F(TheoraDecoderTest, IntegerAndFloatingPointConversionsAgree) {
    const int samples[][3] = {{16, 128, 128}, {235, 128, 128}, {81, 90, 240}, {145, 54, 34},
                              {41, 240, 110}, {0, 0, 0},       {255, 255, 255}, {128, 200, 60}};
    for (const auto &s : samples) {
        uint8_t y[4] = {(uint8_t)s[0], (uint8_t)s[0], (uint8_t)s[0], (uint8_t)s[0]};
        uint8_t uv[4] = {(uint8_t)s[1], (uint8_t)s[2], (uint8_t)s[1], (uint8_t)s[2]};
        THEORA_FRAME half = {1, 0, y, uv, 2, 2, 2, 1, 1, 2};
        THEORA_FRAME odd = {1, 0, y, uv, 2, 2, 2, 2, 1, 4};  // chroma as wide as luma
        IMAGE_BUFFER a, b;
        ASSERT_EQ(CreateXrgb8ImageBuffer(2, 2, &a), 0);
        ASSERT_EQ(CreateXrgb8ImageBuffer(2, 2, &b), 0);
        ConvertYuvFrameToXrgb(&half, &a);
        ConvertYuvFrameToXrgb(&odd, &b);
        double lum = (s[0] - 16) * 1.164;
        int expected[3] = {(int)(lum + 1.596 * (s[2] - 128)),
                           (int)(lum - 0.391 * (s[1] - 128) - 0.813 * (s[2] - 128)),
                           (int)(lum + 2.018 * (s[1] - 128))};
        for (int c = 0; c < 3; ++c) {
            int want = std::max(0, std::min(255, expected[c]));
            int shift = 16 - 8 * c;
            EXPECT_NEAR((int)((PixelAt(&a, 1, 1) >> shift) & 0xFF), want, 1);
            EXPECT_EQ((int)((PixelAt(&b, 1, 1) >> shift) & 0xFF), want);
        }
        ReleaseImageBuffer(&a);
        ReleaseImageBuffer(&b);
    }
}

TEST_F(TheoraDecoderTest, DamagedFilesAreRefusedOrPlayWithoutCrashOrLeak) {
    Bytes file = GreyMovie(16, 4);
    int allocs = GetAllocCount();
    Bytes notOgg = file;
    notOgg[0] = 'X';
    {
        DecoderOverMemory m(notOgg);
        EXPECT_EQ(m.Decoder, nullptr);
    }
    std::vector<Bytes> damaged;
    for (size_t cut : {size_t(3), size_t(30), size_t(200), file.size() / 3, file.size() / 2,
                       file.size() - 10})
        damaged.emplace_back(file.begin(), file.begin() + cut);
    srand(7);
    for (int trial = 0; trial < 24; ++trial) {
        Bytes flipped = file;
        for (int k = 0; k < 6; ++k) flipped[4 + rand() % (flipped.size() - 4)] ^= (uint8_t)(1 + rand() % 255);
        damaged.push_back(flipped);
    }
    for (size_t i = 0; i < damaged.size(); ++i) {
        DecoderOverMemory m(damaged[i]);
        if (m.Decoder == nullptr) continue;
        THEORA_INFO info;
        GetTheoraInfo(m.Decoder, &info);
        for (int step = 0; step < info.FrameCount + 2; ++step) {
            AdvanceTheoraFrames(m.Decoder, 1);
            FetchTheoraFrame(m.Decoder, 1, 0, 0, nullptr);
        }
        SeekTheoraFrame(m.Decoder, info.FrameCount / 2);
        FetchTheoraFrame(m.Decoder, 1, 0, 0, nullptr);
    }
    EXPECT_EQ(GetAllocCount(), allocs);
}

// ---- declared sizes and pictures the library never put out ----

Bytes ReadFixture(const char *name) {
    std::vector<unsigned char> bytes = RuvioTest::ReadWholeFile(RuvioTest::FixturePath(std::string("Fuzz/") + name));
    return Bytes(bytes.begin(), bytes.end());
}

// The coded frame may exceed its picture only by the padding to whole macroblocks, wherever the
// picture lies in it, and no frame may take more memory than a movie may hold; a picture that
// opens gives a frame image of its own size.
TEST_F(TheoraDecoderTest, DeclaredFrameSizesAreCheckedBeforeTheDecoderAllocates) {
    Bytes file = GreyMovie(6, 2);
    const wchar_t *const opens = nullptr;
    const wchar_t *const badGeometry = L"Theora ムービーの画像サイズが不正です";
    const wchar_t *const tooLarge = L"のデコードに要するメモリ";
    struct Case {
        const char *Name;
        Bytes File;
        const wchar_t *Refusal;
    } cases[] = {
        {"picture padded to whole macroblocks", WithGeometry(file, 64, 48, 50, 35), opens},
        {"picture centred in its padded frame", WithGeometry(file, 64, 48, 50, 35, 6, 7), opens},
        {"picture at the far corner of its padded frame", WithGeometry(file, 64, 48, 50, 35, 14, 13), opens},
        {"frame far beyond its picture", WithGeometry(file, 1024, 1024, 64, 48), badGeometry},
        {"short picture at the far edge of a tall frame", WithGeometry(file, 64, 48, 64, 16), badGeometry},
        {"picture offset past the frame's padding", WithGeometry(file, 80, 48, 64, 48, 16, 0), badGeometry},
        {"frame side beyond the ceiling", WithGeometry(file, 16400, 48, 16400, 48), badGeometry},
        {"frame beyond the pixel ceiling", WithGeometry(file, 12288, 8192, 12288, 8192), tooLarge},
        {"8192 square frame around a 32 square picture", ReadFixture("theora-8192-frame-around-32-picture.ogv"),
         tooLarge},
        {"8192 square frame around an 8192 x 32 picture at its far edge",
         ReadFixture("theora-8192-frame-around-8192x32-picture-at-far-edge.ogv"), tooLarge},
    };
    int allocs = GetAllocCount();
    for (const Case &c : cases) {
        ASSERT_GT(c.File.size(), 100u) << c.Name;
        unsigned heldBefore = GetAllocTotalSize();
        ResetAllocPeakSize();
        LogCapture log;
        DecoderOverMemory m(c.File);
        EXPECT_EQ(m.Decoder != nullptr, c.Refusal == opens) << c.Name;
        if (c.Refusal != opens) {
            EXPECT_NE(log.Text().find(c.Refusal), std::wstring::npos) << c.Name;
            EXPECT_LT(GetAllocPeakSize() - heldBefore, 1u << 20) << c.Name;
        } else if (m.Decoder != nullptr) {
            THEORA_INFO info;
            GetTheoraInfo(m.Decoder, &info);
            const IMAGE_BUFFER *image = GetTheoraFrameImage(m.Decoder);
            EXPECT_EQ(image->Width, info.Width) << c.Name;
            EXPECT_EQ(image->Height, info.Height) << c.Name;
            EXPECT_LT(info.Width, (int)m.Decoder->Info.width) << c.Name;
            uint32_t corner = PixelAt(image, image->Width - 1, image->Height - 1);
            EXPECT_NEAR((int)((corner >> 8) & 0xFF), ExpectedGrey(LumaOfFrame(0)), 2) << c.Name;
        }
    }
    EXPECT_EQ(GetAllocCount(), allocs);
}

// The budget leaves room for a 3840 x 2160 movie in every chroma layout: it opens with the
// engine's stock and shows its frame. What it then holds in the library and in the engine, one
// frame in its stock, stays within the estimate the budget is checked against and near it, so that
// the estimate lets no movie past that takes more, nor turns away one that takes much less. One
// frame each, as encoding them is slow under emulation.
TEST_F(TheoraDecoderTest, MoviesOf3840x2160OpenInEveryChromaLayoutAtTheCostCounted) {
    const int engineStock = 20;
    for (th_pixel_fmt format : {TH_PF_420, TH_PF_422, TH_PF_444}) {
        SCOPED_TRACE("pixel format " + std::to_string(format));
        Bytes file = GreyMovieOf(Geometry{3840, 2160, format}, 1);
        LogCapture log;
        RuvioTest::AllocationCost watch;
        DecoderOverMemory m(file, engineStock);
        ASSERT_NE(m.Decoder, nullptr) << log.Text();
        THEORA_INFO info;
        GetTheoraInfo(m.Decoder, &info);
        EXPECT_EQ(info.Width, 3840);
        EXPECT_EQ(info.Height, 2160);
        EXPECT_EQ(m.Shown(1), 0);
        uint64_t held = watch.EngineBytes() + (uint64_t)watch.LibraryBytes();
        uint64_t estimate = EstimateTheoraDecodingBytes(&m.Decoder->Info, 1);
        EXPECT_LE(held, estimate);
        EXPECT_GE(held, estimate * 2 / 3);
    }
}

// Whether the library had put out a picture when the stock copied it depended on what the heap
// held before, so many decoders run one after another.
TEST_F(TheoraDecoderTest, APictureTheLibraryNeverPutOutIsNeverCopied) {
    Bytes file = ReadFixture("theora-no-picture-before-seek.ogv");
    ASSERT_GT(file.size(), 1000u);
    int allocs = GetAllocCount();
    for (int run = 0; run < 300; ++run) {
        LogCapture log;
        DecoderOverMemory m(file);
        if (m.Decoder != nullptr) {
            SeekTheoraFrame(m.Decoder, 3);
            m.Shown(8);
            AdvanceTheoraFrames(m.Decoder, 2);
            m.Shown(8);
        }
        ASSERT_EQ(m.Decoder, nullptr) << "run " << run;
        ASSERT_NE(log.Text().find(L"Theora ムービーの最初のフレームをデコードできませんでした"), std::wstring::npos);
    }
    EXPECT_EQ(GetAllocCount(), allocs);
}

// ---- movie handles ----

class MovieHandleTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { InitYuvToRgbTables(); }
    void SetUp() override { ASSERT_EQ(InitMovieModule(), 0); }
    void TearDown() override { EXPECT_EQ(TerminateMovieModule(), 0); }

    // A movie opened from memory reads it in place until it is deleted, so the fixture keeps
    // each image alive past TearDown, where the movies still open are closed.
    int Open(const Bytes &file) {
        const Bytes &kept = openedImages.emplace_back(file);
        return OpenMovieHandle(nullptr, nullptr, kept.data(), (int)kept.size(), &width, &height,
                               0, 0);
    }
    int ShownNow(int movie, int frameCount) {
        EXPECT_EQ(UpdateMovieFrame(movie, 0), 0);
        MOVIE_RECORD *m = GetMovieRecord(movie);
        return ShownFrame(GetTheoraFrameImage(m->Decoder), frameCount);
    }
    int width = 0, height = 0;
    std::list<Bytes> openedImages;
};

TEST_F(MovieHandleTest, OpensPausedAndGivesTheFrameSize) {
    Bytes file = GreyMovie(30);
    int movie = Open(file);
    ASSERT_NE(movie, -1);
    EXPECT_EQ(width, kWidth);
    EXPECT_EQ(height, kHeight);
    MOVIE_RECORD *m = GetMovieRecord(movie);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->Theora, 1);
    EXPECT_EQ(m->Paused, 1);
    EXPECT_EQ(m->Playing, 0);
    EXPECT_EQ(m->PlayType, 1);
    EXPECT_EQ(m->VideoLength, 1000);
    EXPECT_EQ(m->Sound, -1);
    EXPECT_EQ(GetMovieStateHandle(movie), 0);
    EXPECT_EQ(GetMovieTotalFrames(movie), 30);
    WinSleep(100);
    EXPECT_EQ(ShownNow(movie, 30), 0);  // a paused clock stands still
    EXPECT_EQ(DeleteHandle(movie), 0);
    EXPECT_EQ(GetMovieRecord(movie), nullptr);
    EXPECT_EQ(UpdateMovieFrame(movie, 0), -1);
}

TEST_F(MovieHandleTest, FramesFollowTheClock) {
    Bytes file = GreyMovie(60);
    int movie = Open(file);
    ASSERT_NE(movie, -1);
    ASSERT_EQ(PlayMovieHandle(movie, 1), 0);
    EXPECT_EQ(GetMovieStateHandle(movie), 1);
    DWORD start = MovieClockMs();
    WinSleep(400);
    int shown = ShownNow(movie, 60);
    double seconds = (MovieClockMs() - start) / 1000.0;
    EXPECT_GE(shown, 9);
    EXPECT_LE(shown, (int)(seconds * 30) + 2);
    EXPECT_EQ(TellMovieFrame(movie), shown);
    EXPECT_NEAR(TellMovieHandle(movie), shown * 1000 / 30, 1);
}

TEST_F(MovieHandleTest, LoopingMovieStartsAgainAndAPlainOneStopsAtItsEnd) {
    Bytes file = GreyMovie(15);  // half a second
    int looping = Open(file);
    int once = Open(file);
    ASSERT_NE(looping, -1);
    ASSERT_NE(once, -1);
    DWORD before = MovieClockMs();
    PlayMovieHandle(looping, MOVIE_PLAY_LOOP);
    PlayMovieHandle(once, 1);
    DWORD started = MovieClockMs();
    WinSleep(650);
    DWORD asked = MovieClockMs();
    int loopShown = ShownNow(looping, 15);
    DWORD after = MovieClockMs();
    // The clock ran past the end, so the frame shown is the elapsed frames taken round the loop.
    int fewest = (int)((asked - started) * 30 / 1000) - 1;
    int most = (int)((after - before) * 30 / 1000) + 1;
    ASSERT_GE(fewest, 15);
    bool matches = false;
    for (int frames = fewest; frames <= most; ++frames) matches |= frames % 15 == loopShown;
    EXPECT_TRUE(matches) << loopShown << " not in " << fewest << ".." << most;
    EXPECT_EQ(ShownNow(once, 15), 14);
    UpdateMovieFrame(once, 0);
    EXPECT_EQ(GetMovieStateHandle(once), 0);  // ended: no sound track holds it
    EXPECT_EQ(GetMovieStateHandle(looping), 1);
}

TEST_F(MovieHandleTest, PausedMovieKeepsItsFrameAndAFullStockAhead) {
    Bytes file = GreyMovie(90, 16);
    int movie = Open(file);
    ASSERT_NE(movie, -1);
    PlayMovieHandle(movie, 1);
    WinSleep(200);
    UpdateMovieFrame(movie, 0);
    ASSERT_EQ(PauseAllMovies(), 0);
    MOVIE_RECORD *m = GetMovieRecord(movie);
    EXPECT_EQ(m->Paused, 1);
    EXPECT_EQ(m->Playing, 1);
    int frame = TellMovieFrame(movie);
    WinSleep(300);
    EXPECT_EQ(ShownNow(movie, 90), frame);
    // The decode thread has filled the stock with the frames from the shown one on.
    THEORA_DECODER *d = m->Decoder;
    int valid = 0;
    for (int i = 0; i < d->StockSize; ++i)
        if (d->Stock[i].Valid) {
            ++valid;
            EXPECT_GE(d->Stock[i].PacketPosition, d->WantedPacket);
            EXPECT_LT(d->Stock[i].PacketPosition, d->WantedPacket + d->StockSize);
        }
    EXPECT_EQ(valid, d->StockSize);
    EXPECT_EQ(d->State, THEORA_THREAD_IDLE);
    ASSERT_EQ(ResumeAllMovies(), 0);
    EXPECT_EQ(m->Paused, 0);
    WinSleep(150);
    int later = ShownNow(movie, 90);
    EXPECT_GT(later, frame);
    EXPECT_LE(later, frame + 12);
}

TEST_F(MovieHandleTest, SeekMovesTheShownFrame) {
    Bytes file = GreyMovie(45, 10);
    int movie = Open(file);
    ASSERT_NE(movie, -1);
    EXPECT_EQ(SeekMovieHandle(movie, 1000), 0);
    EXPECT_EQ(ShownNow(movie, 45), 30);
    EXPECT_EQ(TellMovieHandle(movie), 1000);
    EXPECT_EQ(SeekMovieHandle(movie, -1), -1);
    EXPECT_EQ(SeekMovieHandle(12345, 0), -1);
}

// A Theora movie that would cost more than a movie may (frames that would take more memory than a
// movie may hold, more comments than movies carry, more streams than files carry) fails at the Theora decoder's refusal, having
// cost about its file: the platform player is not tried, as it would decode the same headers and
// frames.
TEST_F(MovieHandleTest, MovieTooCostlyToDecodeFailsWithoutThePlatformPlayer) {
    struct CASE {
        const wchar_t *Name;
        Bytes File;
        const wchar_t *Refusal;
    } cases[] = {
        {L"too-large.ogv", ReadFixture("theora-16384x4096-frame-from-16x16-packets.ogv"),
         L"Theora ムービーのフレーム( 16384 x 4096"},
        {L"many-comments.ogv", MovieFixture::WithEmptyComments(GreyMovie(4), 65537),
         L"Theora ムービーのコメントの数( 65537 )が上限( 65536 )を超えています"},
        {L"many-streams.ogv", MovieFixture::AfterOtherStreams(GreyMovie(4), 256),
         L"Theora ムービーファイルのストリームの数が上限( 256 )を超えています"},
    };
    for (const CASE &c : cases) {
        std::wstring path = RuvioTest::TestDir() + L"\\" + c.Name;
        ASSERT_TRUE(RuvioTest::WriteWholeFile(path, c.File.data(), c.File.size()));
        int allocs = GetAllocCount();
        for (bool fromFile : {true, false}) {
            SCOPED_TRACE(std::string(fromFile ? "from a file: " : "from memory: ") + std::string(c.Name, c.Name + wcslen(c.Name)));
            const Bytes &image = openedImages.emplace_back(c.File);
            LogCapture log;
            RuvioTest::AllocationCost watch;
            int movie = fromFile ? OpenMovieHandle(nullptr, path.c_str(), nullptr, 0, &width, &height, 0, 0)
                                 : OpenMovieHandle(nullptr, nullptr, image.data(), (int)image.size(), &width, &height, 0, 0);
            EXPECT_EQ(movie, -1);
            EXPECT_LT(watch.EngineBytes(), c.File.size() + (64u << 10));
            EXPECT_LT(watch.LibraryBytes(), (int64_t)c.File.size() + (256 << 10));
            std::wstring text = log.Text();
            EXPECT_NE(text.find(c.Refusal), std::wstring::npos);
            EXPECT_NE(text.find(L"ムービーファイルオープン処理時に失敗しました"), std::wstring::npos);
            EXPECT_EQ(text.find(L"Movie File Open Error"), std::wstring::npos);
        }
        EXPECT_EQ(GetAllocCount(), allocs);
    }
}

TEST_F(MovieHandleTest, OpensFromAFileAndRefusesWhatItCannotPlay) {
    Bytes file = GreyMovie(10);
    std::wstring path = RuvioTest::TestDir() + L"\\clip.ogv";
    ASSERT_TRUE(RuvioTest::WriteWholeFile(path, file.data(), file.size()));
    int movie = OpenMovieHandle(nullptr, path.c_str(), nullptr, 0, &width, &height, 0, 0);
    ASSERT_NE(movie, -1);
    EXPECT_EQ(ShownNow(movie, 10), 0);
    EXPECT_EQ(DeleteHandle(movie), 0);

    int allocs = GetAllocCount();
    Bytes junk(500, 0x5A);
    LogCapture log;
    EXPECT_EQ(Open(junk), -1);
    EXPECT_NE(log.Text().find(L"ムービーファイルオープン処理時に失敗しました"), std::wstring::npos);
    std::wstring junkPath = RuvioTest::TestDir() + L"\\junk.avi";
    ASSERT_TRUE(RuvioTest::WriteWholeFile(junkPath, junk.data(), junk.size()));
    EXPECT_EQ(OpenMovieHandle(nullptr, junkPath.c_str(), nullptr, 0, &width, &height, 0, 0), -1);
    EXPECT_NE(log.Text().find(L"ムービーファイルオープン処理時にエラーが発生しました"),
              std::wstring::npos);
    EXPECT_EQ(OpenMovieHandle(nullptr, nullptr, nullptr, 0, nullptr, nullptr, 0, 0), -1);
    EXPECT_EQ(GetAllocCount(), allocs);
    EXPECT_EQ(PlayMovieHandle(-1, 1), -1);
    EXPECT_EQ(GetMovieStateHandle(0x18000000), -1);
}

}  // namespace
