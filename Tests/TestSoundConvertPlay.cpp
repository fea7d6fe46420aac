// Compressed sounds through the public loading call: the engine starts the ACM with its sound
// decoders, an IMA ADPCM WAVE and an MP3 load and are heard with their tone in the captured output,
// the game's own WAVEs stay with the engine's WAVE reader, a file nothing decodes is refused after
// DirectShow's try, and a damaged Ogg Vorbis file without it.
#include "Ruvio.h"
#include "RvFile.h"
#include "RvSoundConvert.h"
#include "RvSoundConvertWin.h"
#include "LogCapture.h"
#include "TestSupport.h"

#include <gtest/gtest.h>
#include <windows.h>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

// RUVIO_TEST_NEEDS_WINDOW

using namespace Ruvio;

namespace {

constexpr double kCaptureRate = 48000.0;


// The left channel of the capture from a frame on: how long it sounded and at what frequency.
struct HEARD {
    double Seconds = 0;
    double Frequency = 0;
    double Peak = 0;
};

HEARD Listen(size_t fromFrame) {
    std::vector<float> left = RuvioTest::CapturedLeftFrom(fromFrame);
    HEARD heard;
    size_t first = left.size(), last = 0;
    for (size_t i = 0; i < left.size(); i++) {
        heard.Peak = std::max(heard.Peak, static_cast<double>(std::fabs(left[i])));
        if (std::fabs(left[i]) > 0.05f) {
            first = std::min(first, i);
            last = i;
        }
    }
    if (first >= left.size()) return heard;
    int halfWaves = 0, side = 0;
    for (size_t i = first; i <= last; i++) {
        int now = left[i] > 0.05f ? 1 : left[i] < -0.05f ? -1 : side;
        if (now != side && side != 0) halfWaves++;
        side = now;
    }
    heard.Seconds = (last - first + 1) / kCaptureRate;
    heard.Frequency = halfWaves / 2.0 / heard.Seconds;
    return heard;
}

void PumpFor(int milliseconds) {
    DWORD start = GetTickCount();
    while (GetTickCount() - start < static_cast<DWORD>(milliseconds)) {
        if (PumpMessages() == -1) return;
        Sleep(5);
    }
}

class SoundConvertPlay : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        ChangeWindowMode(1);
        SetScreenMode(640, 480, 32, 60);
        ASSERT_EQ(InitEngine(), 0);
    }
    static void TearDownTestSuite() {
        EndEngine();
        EXPECT_EQ(GetAcmFunctions()->Module, nullptr) << "the engine's end releases the ACM";
    }
};

// What is heard, at its frequency and length, depends on the sound being fed in real time.
class SoundConvertPlayRealTime : public SoundConvertPlay {};

TEST_F(SoundConvertPlayRealTime, CompressedSoundsLoadAndAreHeard) {
    EXPECT_NE(GetAcmFunctions()->Module, nullptr) << "the engine's start loads the ACM";
    PumpFor(800);  // the new window settles first
    struct Case {
        const char *file;
        double seconds;
    } cases[] = {{"ima-adpcm.wav", 1.5}, {"mpeg2-layer3.mp3", 1.0}};
    for (const Case &c : cases) {
        std::string path = RuvioTest::NarrowPath(RuvioTest::FixturePath(std::string("SoundConvert/") + c.file));
        int sound = LoadSoundFile(path.c_str(), 1, -1);
        ASSERT_NE(sound, -1) << c.file;
        size_t start = RuvioTest::CapturedFrameCount();
        ASSERT_EQ(PlaySoundHandle(sound, SOUND_PLAY_WAIT, 1), 0) << c.file;
        PumpFor(300);
        HEARD heard = Listen(start);
        EXPECT_NEAR(heard.Frequency, 440, 8) << c.file;
        EXPECT_NEAR(heard.Peak, 0.5, 0.1) << c.file;
        EXPECT_NEAR(heard.Seconds, c.seconds, 0.15) << c.file;
        EXPECT_EQ(DeleteHandleGeneric(sound), 0);
    }
}

TEST_F(SoundConvertPlay, AFileNothingDecodesIsRefused) {
    std::vector<uint8_t> junk(4000, 0x5A);
    std::wstring path = RuvioTest::TestDir() + L"\\junk.wav";
    ASSERT_TRUE(RuvioTest::WriteWholeFile(path, junk.data(), junk.size()));
    RuvioTest::LogCapture log;
    EXPECT_EQ(LoadSoundFile(RuvioTest::NarrowPath(path).c_str(), 1, -1), -1);
    std::wstring text = log.Text();
    EXPECT_NE(text.find(L"グラフの構築に失敗しました"), std::wstring::npos) << "DirectShow had the last try";
}

// A damaged Ogg Vorbis file ends with the Vorbis method's refusal: under Wine GStreamer's Vorbis
// decoder, behind DirectShow, ended the whole process on it. The program goes on, and a good sound
// loads and is heard afterwards.
TEST_F(SoundConvertPlay, ADamagedVorbisFileIsRefusedAndTheProgramGoesOn) {
    std::string damaged = RuvioTest::NarrowPath(
        RuvioTest::FixturePath("SoundDamaged/vorbis-damaged-headers-directshow-kills-process.ogg"));
    {
        RuvioTest::LogCapture log;
        EXPECT_EQ(LoadSoundFile(damaged.c_str(), 1, -1), -1);
        std::wstring text = log.Text();
        EXPECT_NE(text.find(L"Ogg Vorbis: the stream's headers are damaged"), std::wstring::npos)
            << std::string(text.begin(), text.end());
        EXPECT_EQ(text.find(L"グラフの構築に失敗しました"), std::wstring::npos) << "DirectShow never had it";
    }
    std::string good = RuvioTest::NarrowPath(RuvioTest::FixturePath("SoundConvert/ima-adpcm.wav"));
    int sound = LoadSoundFile(good.c_str(), 1, -1);
    ASSERT_NE(sound, -1);
    size_t start = RuvioTest::CapturedFrameCount();
    ASSERT_EQ(PlaySoundHandle(sound, SOUND_PLAY_WAIT, 1), 0);
    // A busy machine may write the output long after the sound was played.
    DWORD begin = GetTickCount();
    while (Listen(start).Peak < 0.3 && GetTickCount() - begin < 60000) PumpFor(100);
    EXPECT_NEAR(Listen(start).Peak, 0.5, 0.1);
    EXPECT_EQ(DeleteHandleGeneric(sound), 0);
}

TEST_F(SoundConvertPlay, TheGamesWavesStayWithTheEnginesWaveReader) {
    std::string soundDir = RuvioTest::HostPathFromEnvironment("RUVIO_GAME_DIR") + "/Sound/";
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW(RuvioTest::WinePath(soundDir + "*.wav").c_str(), &found);
    ASSERT_NE(search, INVALID_HANDLE_VALUE);
    int files = 0;
    do {
        std::wstring path = RuvioTest::WinePath(soundDir) + found.cFileName;
        std::vector<unsigned char> bytes = RuvioTest::ReadWholeFile(path);
        MEMORY_STREAM *memory = OpenMemoryStream(bytes.data(), static_cast<int>(bytes.size()));
        DATA_STREAM stream = {*GetMemoryStreamFunctions(), memory};
        SOUND_CONVERTER converter;
        ASSERT_EQ(OpenSoundConverter(&converter, &stream, 0, 2, 0), 0);
        EXPECT_EQ(converter.Method, SOUND_CONVERT_METHOD_WAVE);
        CloseSoundConverter(&converter);
        CloseMemoryStream(memory);
        files++;
    } while (FindNextFileW(search, &found));
    FindClose(search);
    EXPECT_GT(files, 5);
}

}  // namespace
