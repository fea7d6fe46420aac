// Real sound output: the engine plays known tones through DirectSound under Wine, and the captured
// output stream (32-bit float stereo at 48000 Hz) shows their frequency, level and length. The
// capture sink takes data as fast as it comes, so the checks compare what was heard with what the
// engine reports rather than with the clock.
#include "Ruvio.h"
#include "RvSoundInternal.h"
#include "RvSoundWin.h"
#include "RvHandle.h"
#include "RvSystemWin.h"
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

std::vector<uint8_t> ToneWave(int rate, int bits, double seconds, double hz, double amplitude) {
    int frames = static_cast<int>(rate * seconds);
    int bytesPerSample = bits / 8;
    uint32_t dataBytes = static_cast<uint32_t>(frames * bytesPerSample);
    std::vector<uint8_t> out;
    auto put = [&out](uint32_t value, int bytes) {
        for (int i = 0; i < bytes; i++) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
    };
    out.insert(out.end(), {'R', 'I', 'F', 'F'});
    put(36 + dataBytes, 4);
    out.insert(out.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    put(16, 4);
    put(1, 2);
    put(1, 2);
    put(static_cast<uint32_t>(rate), 4);
    put(static_cast<uint32_t>(rate * bytesPerSample), 4);
    put(static_cast<uint32_t>(bytesPerSample), 2);
    put(static_cast<uint32_t>(bits), 2);
    out.insert(out.end(), {'d', 'a', 't', 'a'});
    put(dataBytes, 4);
    for (int i = 0; i < frames; i++) {
        double value = amplitude * std::sin(2 * 3.14159265358979 * hz * i / rate);
        if (bits == 16) put(static_cast<uint32_t>(static_cast<int16_t>(value * 32767)) & 0xFFFF, 2);
        else put(static_cast<uint32_t>(128 + static_cast<int>(value * 127)), 1);
    }
    return out;
}

std::string WriteSound(const std::wstring &name, const std::vector<uint8_t> &bytes) {
    std::wstring path = RuvioTest::TestDir() + L"\\" + name;
    RuvioTest::WriteWholeFile(path, bytes.data(), bytes.size());
    return RuvioTest::NarrowPath(path);
}

using RuvioTest::CapturedFrameCount;
using RuvioTest::CapturedFramesFrom;
using RuvioTest::CapturedLeftFrom;

// What one stretch of the captured left channel holds.
struct CAPTURE_SUMMARY {
    double Peak = 0;
    size_t Frames = 0;        // captured since the stretch's start
    size_t ActiveFrom = 0;    // the first sample above the threshold (Frames when there is none)
    size_t ActiveFrames = 0;  // from the first to the last sample above the threshold
    double Frequency = 0;
    double LongestGapSeconds = 0;  // silence inside the active stretch
};

CAPTURE_SUMMARY Summarise(size_t fromFrame, double captureRate = kCaptureRate) {
    std::vector<float> left = CapturedLeftFrom(fromFrame);
    CAPTURE_SUMMARY summary;
    summary.Frames = left.size();
    size_t first = left.size(), last = 0;
    for (size_t i = 0; i < left.size(); i++) {
        summary.Peak = std::max(summary.Peak, static_cast<double>(std::fabs(left[i])));
        if (std::fabs(left[i]) > 0.02f) {
            first = std::min(first, i);
            last = i;
        }
    }
    summary.ActiveFrom = first;
    if (first >= left.size()) return summary;
    summary.ActiveFrames = last - first + 1;
    int crossings = 0;
    size_t quiet = 0, longestQuiet = 0;
    for (size_t i = first; i < last; i++) {
        if ((left[i] < 0) != (left[i + 1] < 0)) crossings++;
        quiet = std::fabs(left[i]) < 0.01f ? quiet + 1 : 0;
        longestQuiet = std::max(longestQuiet, quiet);
    }
    summary.Frequency = crossings / 2.0 / (summary.ActiveFrames / captureRate);
    summary.LongestGapSeconds = longestQuiet / captureRate;
    return summary;
}

// Frequency over the middle half of the active stretch: the quiet spots where a rewritten sound
// fades out carry the sink's noise, whose sign changes are no part of the tone.
double MiddleFrequency(size_t fromFrame, const CAPTURE_SUMMARY &summary) {
    std::vector<float> left = CapturedLeftFrom(fromFrame);
    size_t first = 0;
    while (first < left.size() && std::fabs(left[first]) <= 0.02f) first++;
    size_t from = first + summary.ActiveFrames / 4, to = first + summary.ActiveFrames * 3 / 4;
    int crossings = 0;
    for (size_t i = from; i + 1 < to && i + 1 < left.size(); i++)
        if ((left[i] < 0) != (left[i + 1] < 0)) crossings++;
    return to > from ? crossings / 2.0 / ((to - from) / kCaptureRate) : 0;
}

void PumpFor(int milliseconds) {
    DWORD start = GetTickCount();
    while (GetTickCount() - start < static_cast<DWORD>(milliseconds)) {
        if (PumpMessages() == -1) return;
        Sleep(5);
    }
}

// The longest a test waits for the output: a busy machine may play and write it long after the
// sounds were started.
constexpr DWORD kOutputWaitMs = 60000;

// Waits, pumping messages, until the capture from a frame holds what a check needs. It gives up
// once the capture holds ten seconds past that frame, more than any check here needs, or after the
// longest wait.
template <typename HOLDS_ENOUGH>
CAPTURE_SUMMARY WaitForCapture(size_t fromFrame, HOLDS_ENOUGH holdsEnough, double captureRate = kCaptureRate) {
    constexpr double kMostSeconds = 10;
    DWORD begin = GetTickCount();
    for (;;) {
        CAPTURE_SUMMARY summary = Summarise(fromFrame, captureRate);
        if (holdsEnough(summary) || summary.Frames > kMostSeconds * captureRate ||
            GetTickCount() - begin > kOutputWaitMs || PumpMessages() == -1)
            return summary;
        PumpFor(50);
    }
}

// The sounds were heard and have ended: a tenth of a second of quiet follows them.
bool HeardToTheEnd(const CAPTURE_SUMMARY &summary, double captureRate = kCaptureRate) {
    return summary.ActiveFrames > 0 && summary.Frames - summary.ActiveFrom - summary.ActiveFrames > captureRate / 10;
}

class SoundOutput : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        ChangeWindowMode(1);
        SetScreenMode(640, 480, 32, 60);
        ASSERT_EQ(InitEngine(), 0);
    }
    static void TearDownTestSuite() { EndEngine(); }
};

// What is heard, at its frequency and length, depends on the sound being fed in real time.
class SoundOutputRealTime : public SoundOutput {};

TEST_F(SoundOutputRealTime, ATonePlayedAndWaitedForIsHeardWithItsFrequencyLevelAndLength) {
    ASSERT_FALSE(RuvioTest::HostPathFromEnvironment("RUVIO_SOUND_CAPTURE").empty());
    int sound = LoadSoundFile(WriteSound(L"tone.wav", ToneWave(44100, 16, 0.6, 441, 0.5)).c_str(), 3, -1);
    ASSERT_NE(sound, -1);
    PumpFor(1000);  // the new window settles first
    size_t start = CapturedFrameCount();
    DWORD begin = GetTickCount();
    ASSERT_EQ(PlaySoundHandle(sound, SOUND_PLAY_WAIT, 1), 0);
    DWORD waited = GetTickCount() - begin;
    EXPECT_GE(waited, 50u);
    EXPECT_LT(waited, 2000u);
    EXPECT_EQ(IsSoundPlaying(sound), 0);
    PumpFor(300);
    CAPTURE_SUMMARY heard = Summarise(start);
    EXPECT_NEAR(heard.Frequency, 441, 6) << "longest gap " << heard.LongestGapSeconds;
    EXPECT_NEAR(heard.Peak, 0.5, 0.06);
    EXPECT_NEAR(heard.ActiveFrames / kCaptureRate, 0.6, 0.05);
    EXPECT_EQ(DeleteHandleGeneric(sound), 0);
}

TEST_F(SoundOutputRealTime, APitchedAndStretchedLoadIsHeardAtItsNewFrequencyAndLength) {
    SOUND_LOAD_PARAMS &global = GetSoundModuleState()->Global;
    global.PitchOn = global.TimeStretchOn = 1;
    global.PitchRate = 2.0f;
    global.TimeStretchRate = 1.5f;
    int sound = LoadSoundFile(WriteSound(L"pitched.wav", ToneWave(44100, 16, 0.4, 441, 0.5)).c_str(), 1, -1);
    global.PitchOn = global.TimeStretchOn = 0;
    global.PitchRate = global.TimeStretchRate = 1.0f;
    ASSERT_NE(sound, -1);
    EXPECT_EQ(GetSoundTotalSamples(sound), 26460);
    size_t start = CapturedFrameCount();
    ASSERT_EQ(PlaySoundHandle(sound, SOUND_PLAY_WAIT, 1), 0);
    PumpFor(300);
    CAPTURE_SUMMARY heard = Summarise(start);
    EXPECT_NEAR(MiddleFrequency(start, heard), 882, 12);
    EXPECT_NEAR(heard.Peak, 0.5, 0.08);
    EXPECT_NEAR(heard.ActiveFrames / kCaptureRate, 0.6, 0.06);
    EXPECT_EQ(DeleteHandleGeneric(sound), 0);
}

TEST_F(SoundOutputRealTime, ALoopKeepsPlayingAndAStoppedSoundIsSilent) {
    int sound = LoadSoundFile(WriteSound(L"loop.wav", ToneWave(22050, 16, 0.25, 441, 0.4)).c_str(), 3, -1);
    ASSERT_NE(sound, -1);
    size_t start = CapturedFrameCount();
    ASSERT_EQ(PlaySoundHandle(sound, SOUND_PLAY_LOOP, 1), 0);
    PumpFor(1200);
    EXPECT_EQ(IsSoundPlaying(sound), 1);
    CAPTURE_SUMMARY looping = Summarise(start);
    EXPECT_GT(looping.ActiveFrames / kCaptureRate, 1.0) << "four times the sound's length";
    EXPECT_LT(looping.LongestGapSeconds, 0.05);
    EXPECT_NEAR(looping.Frequency, 441, 6);

    EXPECT_EQ(StopSoundHandle(sound), 0);
    EXPECT_EQ(IsSoundPlaying(sound), 0);
    PumpFor(150);
    size_t afterStop = CapturedFrameCount();
    PumpFor(400);
    EXPECT_LT(Summarise(afterStop).Peak, 0.01) << "nothing sounds after the stop";
    EXPECT_EQ(DeleteHandleGeneric(sound), 0);
}

TEST_F(SoundOutputRealTime, ALongSoundStreamsWithoutGaps) {
    // Over three minutes, so it streams through the one-second ring fed by the sound thread.
    int sound = LoadSoundFile(WriteSound(L"long.wav", ToneWave(8000, 8, 181, 400, 0.5)).c_str(), 3, -1);
    ASSERT_NE(sound, -1);
    ASSERT_EQ(GetSoundRecord(sound, 0)->StreamFlag, 1);
    size_t start = CapturedFrameCount();
    ASSERT_EQ(PlaySoundHandle(sound, SOUND_PLAY_BACKGROUND, 1), 0);
    PumpFor(2500);
    EXPECT_EQ(IsSoundPlaying(sound), 1);
    int position = GetSoundPosition(sound);
    CAPTURE_SUMMARY heard = Summarise(start);
    EXPECT_GT(heard.ActiveFrames / kCaptureRate, 2.2);
    EXPECT_NEAR(position / 8000.0, heard.ActiveFrames / kCaptureRate, 0.5) << "the position follows what was heard";
    EXPECT_LT(heard.LongestGapSeconds, 0.01) << "the refills keep up";
    EXPECT_NEAR(heard.Frequency, 400, 6);
    EXPECT_EQ(DeleteHandleGeneric(sound), 0);
}

// The XAudio2 output is off unless its option is set before the sound system starts.
TEST_F(SoundOutputRealTime, XAudio2PlaysAMonoSoundOnBothChannelsAndEndsIt) {
    ASSERT_EQ(TerminateSoundModule(), 0);
    GetSoundOutputState()->XAudio2Option = 1;
    ASSERT_EQ(InitSoundModule(), 0);
    EXPECT_EQ(GetSoundOutputState()->XAudio2Ready, 1) << "Wine provides XAudio2 2.8";
    int sound = LoadSoundFile(WriteSound(L"xaudio2.wav", ToneWave(44100, 16, 0.5, 441, 0.5)).c_str(), 2, -1);
    ASSERT_NE(sound, -1);
    size_t start = CapturedFrameCount();
    ASSERT_EQ(PlaySoundHandle(sound, SOUND_PLAY_BACKGROUND, 1), 0);
    for (DWORD begin = GetTickCount(); IsSoundPlaying(sound) == 1 && GetTickCount() - begin < kOutputWaitMs;)
        PumpFor(10);
    EXPECT_EQ(IsSoundPlaying(sound), 0) << "the voice stops once every frame was submitted";
    // Wine opens the device at the mastering voice's rate, so this stretch of the capture is 44100 Hz.
    CAPTURE_SUMMARY heard =
        WaitForCapture(start, [](const CAPTURE_SUMMARY &s) { return HeardToTheEnd(s, 44100); }, 44100);
    EXPECT_NEAR(heard.Frequency, 441, 6);
    EXPECT_NEAR(heard.ActiveFrames / 44100.0, 0.5, 0.05);
    double difference = 0;
    for (const RuvioTest::CAPTURED_FRAME &frame : CapturedFramesFrom(start))
        difference = std::max(difference, static_cast<double>(std::fabs(frame.Left - frame.Right)));
    EXPECT_LT(difference, 0.01) << "both channels equal";
    EXPECT_EQ(DeleteHandleGeneric(sound), 0);
    ASSERT_EQ(TerminateSoundModule(), 0);
    GetSoundOutputState()->XAudio2Option = 0;
    ASSERT_EQ(InitSoundModule(), 0);
    EXPECT_EQ(GetSoundOutputState()->XAudio2Ready, 0);
}

TEST_F(SoundOutput, ShortSoundsWithLoopPointsStreamAndPlayOnWaitingEnds) {
    std::string name = WriteSound(L"short.wav", ToneWave(44100, 16, 0.3, 441, 0.5));
    int sound = LoadSoundFile(name.c_str(), 1, -1);
    ASSERT_NE(sound, -1);
    EXPECT_EQ(GetSoundRecord(sound, 0)->StreamFlag, 0);
    // A side file makes the same sound a stream that loops its stretch.
    std::string side = "LOOPSTART=0\r\nLOOPEND=13000";
    RuvioTest::WriteWholeFile(RuvioTest::TestDir() + L"\\looped_loop.txt", side.data(), side.size());
    int looped = LoadSoundFile(WriteSound(L"looped.wav", ToneWave(44100, 16, 0.3, 441, 0.5)).c_str(), 1, -1);
    ASSERT_NE(looped, -1);
    EXPECT_EQ(GetSoundRecord(looped, 0)->StreamFlag, 1);
    size_t start = CapturedFrameCount();
    ASSERT_EQ(PlaySoundHandle(looped, SOUND_PLAY_BACKGROUND, 1), 0);
    CAPTURE_SUMMARY heard =
        WaitForCapture(start, [](const CAPTURE_SUMMARY &s) { return s.ActiveFrames / kCaptureRate > 0.8; });
    EXPECT_EQ(IsSoundPlaying(looped), 1) << "loop points loop whatever the play type";
    EXPECT_GT(heard.ActiveFrames / kCaptureRate, 0.8);
    EXPECT_EQ(StopSoundHandle(looped), 0);
    EXPECT_EQ(DeleteHandleGeneric(looped), 0);
    EXPECT_EQ(DeleteHandleGeneric(sound), 0);
}

// A queued load of a missing file answers at once with a handle; once that handle stops
// loading it is gone, never seen loaded first. A file queued beside it loads.
TEST_F(SoundOutput, QueuedLoadsThatFailAreGoneOnceTheyStopLoading) {
    std::string good = WriteSound(L"queued.wav", ToneWave(8000, 16, 0.1, 400, 0.3));
    std::string missing = RuvioTest::NarrowPath(RuvioTest::TestDir() + L"\\no-such-sound.wav");
    struct ASYNC_LOADING {
        ASYNC_LOADING() { SetAsyncLoadEnabled(1); }
        ~ASYNC_LOADING() { SetAsyncLoadEnabled(0); }
    } async;
    for (int round = 0; round < 20; ++round) {
        bool fails = (round & 1) != 0;
        int sound = LoadSoundFile(fails ? missing.c_str() : good.c_str(), 1, -1);
        ASSERT_NE(sound, -1) << "round " << round;
        while (IsHandleLoading(sound) == 1) {
        }
        if (fails) {
            EXPECT_EQ(GetSoundRecord(sound, 0), nullptr) << "round " << round;
            continue;
        }
        EXPECT_NE(GetSoundRecord(sound, 0), nullptr) << "round " << round;
        EXPECT_EQ(DeleteHandleGeneric(sound), 0);
    }
}

// A wave that holds one level: heard together with another, the levels add wherever they overlap,
// whatever the moment each was started.
std::vector<uint8_t> LevelWave(double seconds, double level) {
    std::vector<uint8_t> wave = ToneWave(44100, 16, seconds, 0, 0);
    int16_t sample = static_cast<int16_t>(level * 32767);
    for (size_t i = 44; i + 1 < wave.size(); i += 2) {
        wave[i] = static_cast<uint8_t>(sample & 0xFF);
        wave[i + 1] = static_cast<uint8_t>((sample >> 8) & 0xFF);
    }
    return wave;
}

// The output mixes the sounds that play at one time by adding them, at full volume without any
// gain of its own: what plays together must share full scale.
TEST_F(SoundOutput, SoundsPlayingTogetherAreHeardAsTheirSum) {
    int first = LoadSoundFile(WriteSound(L"level1.wav", LevelWave(0.6, 0.3)).c_str(), 1, -1);
    int second = LoadSoundFile(WriteSound(L"level2.wav", LevelWave(0.6, 0.3)).c_str(), 1, -1);
    ASSERT_NE(first, -1);
    ASSERT_NE(second, -1);
    size_t start = CapturedFrameCount();
    ASSERT_EQ(PlaySoundHandle(first, SOUND_PLAY_BACKGROUND, 1), 0);
    ASSERT_EQ(PlaySoundHandle(second, SOUND_PLAY_BACKGROUND, 1), 0);
    EXPECT_NEAR(WaitForCapture(start, [](const CAPTURE_SUMMARY &s) { return HeardToTheEnd(s); }).Peak, 0.6, 0.06);
    EXPECT_EQ(DeleteHandleGeneric(first), 0);
    EXPECT_EQ(DeleteHandleGeneric(second), 0);
}

// The peak of a 16-bit PCM wave file's samples, or -1 when the file cannot be read.
double WavePeak(const std::wstring &path) {
    std::vector<unsigned char> file = RuvioTest::ReadWholeFile(path);
    for (size_t at = 12; at + 8 <= file.size();) {
        uint32_t size = file[at + 4] | file[at + 5] << 8 | file[at + 6] << 16 | static_cast<uint32_t>(file[at + 7]) << 24;
        if (std::memcmp(&file[at], "data", 4) == 0) {
            double peak = 0;
            for (size_t i = at + 8; i + 1 < file.size() && i < at + 8 + size; i += 2)
                peak = std::max(peak, std::fabs(static_cast<int16_t>(file[i] | file[i + 1] << 8) / 32768.0));
            return peak;
        }
        at += 8 + size + (size & 1);
    }
    return -1;
}

// The game plays every sound at full volume. For each scene, the sounds that can sound at one
// moment (its music and each effect it may start meanwhile) stay within full scale even with
// their peaks on the same sample, and played together through the output they are heard so.
TEST_F(SoundOutput, TheGameSoundsThatCanSoundTogetherStayWithinFullScale) {
    std::string game = RuvioTest::HostPathFromEnvironment("RUVIO_GAME_DIR");
    ASSERT_FALSE(game.empty());
    std::wstring folder = RuvioTest::WinePath(game) + L"\\Sound\\";
    struct GROUP {
        const char *Scene;
        std::vector<const wchar_t *> Sounds;
    };
    const GROUP groups[] = {
        {"title: the music and the click", {L"Nivaro_タイトル.wav", L"SE_5.wav"}},
        {"explanation: the speech alone", {L"Nivaro_操作説明SE.wav"}},
        {"play: the music, the start fanfare, a throw, both hits and a miss",
         {L"Nivaro_BGM.wav", L"SE_9.wav", L"SE_5.wav", L"SE_4.wav", L"SE_2.wav", L"SE_6.wav"}},
        {"play: the music and the countdown", {L"Nivaro_BGM.wav", L"SE_10.wav"}},
        {"result: the music and the end whistle", {L"Nivaro_リザルト_BGM.wav", L"SE_7.wav"}},
    };
    for (const GROUP &group : groups) {
        SCOPED_TRACE(group.Scene);
        double sum = 0;
        std::vector<int> sounds;
        for (const wchar_t *name : group.Sounds) {
            double peak = WavePeak(folder + name);
            ASSERT_GT(peak, 0.05) << "Sound\\" << RuvioTest::NarrowPath(name) << " is missing or silent";
            sum += peak;
            sounds.push_back(LoadSoundFile(RuvioTest::NarrowPath(folder + name).c_str(), 3, -1));
            ASSERT_NE(sounds.back(), -1);
        }
        EXPECT_LE(sum, 1.0) << "the sum of the peaks";
        size_t start = CapturedFrameCount();
        for (int sound : sounds) ASSERT_EQ(PlaySoundHandle(sound, SOUND_PLAY_BACKGROUND, 1), 0);
        // 0.4 s from the first sound heard: the effects and the speech reach their peaks within it.
        double heard = WaitForCapture(start, [](const CAPTURE_SUMMARY &s) {
                           return s.ActiveFrames > 0 && s.Frames - s.ActiveFrom > 0.4 * kCaptureRate;
                       }).Peak;
        EXPECT_LE(heard, 1.0) << "the peak heard";
        EXPECT_GT(heard, 0.05) << "the sounds were heard";
        for (int sound : sounds) EXPECT_EQ(DeleteHandleGeneric(sound), 0);
    }
}

DWORD WINAPI CloseTheWindowSoon(void *window) {
    Sleep(400);
    PostMessageW(static_cast<HWND>(window), WM_CLOSE, 0, 0);
    return 0;
}

// Last: it closes the engine's window.
TEST_F(SoundOutput, WaitingForASoundEndsWhenTheWindowCloses) {
    int sound = LoadSoundFile(WriteSound(L"endless.wav", ToneWave(8000, 8, 181, 400, 0.3)).c_str(), 1, -1);
    ASSERT_NE(sound, -1);
    HANDLE closer = CreateThread(nullptr, 0, CloseTheWindowSoon, WinGetMainWindow(), 0, nullptr);
    DWORD begin = GetTickCount();
    EXPECT_EQ(PlaySoundHandle(sound, SOUND_PLAY_WAIT, 1), 0);
    EXPECT_LT(GetTickCount() - begin, 60000u) << "long before the sound's three minutes, however busy the machine";
    EXPECT_EQ(PumpMessages(), -1);
    WaitForSingleObject(closer, INFINITE);
    CloseHandle(closer);
}

}  // namespace
