// Sound output through XAudio2 under Wine, version 2.8 (XAudio2_8.dll) and 2.7 (the COM class, taken
// when XAudio2_8.dll cannot be loaded): tones heard in the captured output, dry and as 3D sounds with
// their reverb, the reverb tail and its end, and the converted reverb presets. Each version runs in a
// program of its own (this one started again), so that the captured file holds one device's output.
#include "Ruvio.h"
#include "RvSoundInternal.h"
#include "RvSoundWin.h"
#include "TestSupport.h"

#include <gtest/gtest.h>
#include <windows.h>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

// RUVIO_TEST_NEEDS_WINDOW

using namespace Ruvio;

namespace {

// Set in the started program: the XAudio2 version it must find.
int ExpectedVersion() {
    const char *value = std::getenv("RUVIO_XAUDIO2_VERSION");
    return value ? std::atoi(value) : 0;
}

std::vector<uint8_t> MonoToneWave(int rate, double seconds, double hz, double amplitude) {
    int frames = static_cast<int>(rate * seconds);
    std::vector<uint8_t> out;
    auto put = [&out](uint32_t value, int bytes) {
        for (int i = 0; i < bytes; i++) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
    };
    out.insert(out.end(), {'R', 'I', 'F', 'F'});
    put(36 + frames * 2, 4);
    out.insert(out.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    put(16, 4);
    put(1, 2);
    put(1, 2);
    put(static_cast<uint32_t>(rate), 4);
    put(static_cast<uint32_t>(rate * 2), 4);
    put(2, 2);
    put(16, 2);
    out.insert(out.end(), {'d', 'a', 't', 'a'});
    put(static_cast<uint32_t>(frames * 2), 4);
    for (int i = 0; i < frames; i++) {
        double value = amplitude * std::sin(2 * 3.14159265358979 * hz * i / rate);
        put(static_cast<uint32_t>(static_cast<int16_t>(value * 32767)) & 0xFFFF, 2);
    }
    return out;
}

int LoadTone(const wchar_t *name, double seconds, int is3D) {
    std::wstring path = RuvioTest::TestDir() + L"\\" + name;
    std::vector<uint8_t> bytes = MonoToneWave(44100, seconds, 441, 0.5);
    RuvioTest::WriteWholeFile(path, bytes.data(), bytes.size());
    GetSoundModuleState()->Create3D = is3D;
    int sound = LoadSoundFile(RuvioTest::NarrowPath(path).c_str(), 1, -1);
    GetSoundModuleState()->Create3D = 0;
    return sound;
}

void PumpFor(int milliseconds) {
    DWORD start = GetTickCount();
    while (GetTickCount() - start < static_cast<DWORD>(milliseconds)) {
        if (PumpMessages() == -1) return;
        Sleep(5);
    }
}

void PlayToTheEnd(int sound) {
    ASSERT_EQ(PlaySoundHandle(sound, SOUND_PLAY_BACKGROUND, 1), 0);
    for (int i = 0; i < 300 && IsSoundPlaying(sound) == 1; i++) PumpFor(10);
    EXPECT_EQ(IsSoundPlaying(sound), 0);
}

// What a stretch of the captured left channel holds, at the mastering voice's rate of 44100 Hz.
struct HEARD {
    double Seconds = 0;    // from the first to the last sample above the threshold
    double Frequency = 0;  // over the first 0.2 seconds of it
};

HEARD Listen(size_t fromFrame, float threshold) {
    std::vector<float> left = RuvioTest::CapturedLeftFrom(fromFrame);
    size_t first = left.size(), last = 0;
    for (size_t i = 0; i < left.size(); i++) {
        if (std::fabs(left[i]) > threshold) {
            if (first == left.size()) first = i;
            last = i;
        }
    }
    HEARD heard;
    if (first >= left.size()) return heard;
    heard.Seconds = (last - first + 1) / 44100.0;
    size_t end = first + 8820 < left.size() ? first + 8820 : left.size();
    int crossings = 0;
    for (size_t i = first; i + 1 < end; i++)
        if ((left[i] < 0) != (left[i + 1] < 0)) crossings++;
    heard.Frequency = crossings / 2.0 / ((end - first) / 44100.0);
    return heard;
}

class XAudio2Output : public ::testing::Test {
protected:
    // The engine on the software path, in a small window and with XAudio2 from the start: these
    // tests need no graphics device and no other sound output.
    static void SetUpTestSuite() {
        if (ExpectedVersion() == 0) return;
        ChangeWindowMode(1);
        SetUseHardwareRendering(0);
        SetScreenMode(160, 120, 32, 60);
        GetSoundOutputState()->XAudio2Option = 1;
        ASSERT_EQ(InitEngine(), 0);
    }
    static void TearDownTestSuite() {
        if (ExpectedVersion() != 0) EndEngine();
    }
    void SetUp() override {
        if (ExpectedVersion() == 0) GTEST_SKIP() << "runs in the program started for one XAudio2 version";
        ASSERT_EQ(GetSoundOutputState()->XAudio2Ready, 1);
        ASSERT_EQ(XA2GetVersion(), ExpectedVersion());
    }
};

// What is heard, at its frequency and length, depends on the sound being fed in real time.
class XAudio2OutputRealTime : public XAudio2Output {};

TEST_F(XAudio2OutputRealTime, ATonePlaysDryAndAs3DWithAReverbTailThatEnds) {
    int dry = LoadTone(L"dry.wav", 0.3, 0);
    int spatial = LoadTone(L"spatial.wav", 0.3, 1);
    ASSERT_NE(dry, -1);
    ASSERT_NE(spatial, -1);
    PumpFor(500);

    size_t start = RuvioTest::CapturedFrameCount();
    PlayToTheEnd(dry);
    PumpFor(1200);
    HEARD heardDry = Listen(start, 0.02f);
    EXPECT_NEAR(heardDry.Frequency, 441, 8);
    EXPECT_NEAR(heardDry.Seconds, 0.3, 0.05);

    SOUND_RECORD *record = GetSoundRecord(spatial, 0);
    ASSERT_NE(record, nullptr);
    record->Position3D = VEC3_F{0, 0, 2};
    start = RuvioTest::CapturedFrameCount();
    PlayToTheEnd(spatial);
    EXPECT_EQ(record->OnReverbTailList, 1);
    PumpFor(1200);
    HEARD heard3D = Listen(start, 0.005f);
    EXPECT_NEAR(heard3D.Frequency, 441, 12);
    EXPECT_GT(heard3D.Seconds, 0.3 + 0.3) << "the reverb rings on after the tone";

    // Three seconds after the end the tail is over: the effect is off and the sound leaves the list.
    PumpFor(2500);
    EXPECT_EQ(record->OnReverbTailList, 0);
    for (int i = 0; i < record->VoiceCount; i++) EXPECT_EQ(record->Voices[i].ReverbTailState, 0) << i;
    EXPECT_EQ(DeleteHandleGeneric(dry), 0);
    EXPECT_EQ(DeleteHandleGeneric(spatial), 0);
}

// Loudness of each channel over the first quarter second of what was heard.
void ChannelLevels(size_t fromFrame, double *left, double *right) {
    std::vector<RuvioTest::CAPTURED_FRAME> frames = RuvioTest::CapturedFramesFrom(fromFrame);
    size_t first = 0;
    while (first < frames.size() && std::fabs(frames[first].Left) < 0.005f && std::fabs(frames[first].Right) < 0.005f)
        first++;
    double sumLeft = 0, sumRight = 0;
    for (size_t i = first; i < first + 11025 && i < frames.size(); i++) {
        sumLeft += frames[i].Left * frames[i].Left;
        sumRight += frames[i].Right * frames[i].Right;
    }
    *left = std::sqrt(sumLeft);
    *right = std::sqrt(sumRight);
}

// X3DAudio places the sound: to the listener's left it is louder on the left; beyond its radius of
// 14 it is silent, its reverb too.
TEST_F(XAudio2Output, A3DSoundIsPlacedForTheListener) {
    int sound = LoadTone(L"placed.wav", 0.3, 1);
    ASSERT_NE(sound, -1);
    SOUND_RECORD *record = GetSoundRecord(sound, 0);
    record->Position3D = VEC3_F{-3, 0, 0.5f};
    size_t start = RuvioTest::CapturedFrameCount();
    PlayToTheEnd(sound);
    PumpFor(300);
    double left = 0, right = 0;
    ChannelLevels(start, &left, &right);
    EXPECT_GT(left, 0.0);
    EXPECT_GT(left, right * 2) << "left " << left << " right " << right;
    PumpFor(2500);  // the first play's reverb dies away

    record->Position3D = VEC3_F{0, 0, 40};
    start = RuvioTest::CapturedFrameCount();
    PlayToTheEnd(sound);
    PumpFor(600);
    EXPECT_LT(Listen(start, 0.005f).Seconds, 0.01) << "out of reach: at most a click where the voice starts";
    EXPECT_EQ(DeleteHandleGeneric(sound), 0);
}

TEST_F(XAudio2Output, ReverbPresetsAreConvertedOnce) {
    XA2_REVERB_PARAMETERS presets[XA2_REVERB_PRESET_COUNT];
    for (int i = 0; i < XA2_REVERB_PRESET_COUNT; i++) {
        ASSERT_EQ(WinGetReverbPreset(&presets[i], i), 0) << i;
        const XA2_REVERB_PARAMETERS &p = presets[i];
        EXPECT_EQ(p.WetDryMix, 100.0f) << i;
        EXPECT_GE(p.ReflectionsDelay, 1u) << i;
        EXPECT_LE(p.ReflectionsDelay, 299u) << i;
        EXPECT_LE(p.ReverbDelay, 84) << i;
        EXPECT_LE(p.EarlyDiffusion, 15) << i;
        EXPECT_EQ(p.EarlyDiffusion, p.LateDiffusion) << i;
        EXPECT_LE(p.LowEQGain, 8) << i;
        EXPECT_LE(p.HighEQGain, 8) << i;
        EXPECT_GT(p.DecayTime, 0.0f) << i;
        EXPECT_EQ(p.RoomSize, 100.0f) << i;
        EXPECT_EQ(p.RearDelay, 5) << i;
    }
    // FOREST (0): delays 162 and 88 ms (cut to 84), diffusion 79 % of 15, high frequencies decaying faster.
    EXPECT_EQ(presets[0].ReflectionsDelay, 162u);
    EXPECT_EQ(presets[0].ReverbDelay, 84);
    EXPECT_EQ(presets[0].EarlyDiffusion, 11);
    EXPECT_FLOAT_EQ(presets[0].RoomFilterMain, -10.0f);
    EXPECT_FLOAT_EQ(presets[0].RoomFilterHF, -33.0f);
    EXPECT_FLOAT_EQ(presets[0].ReverbGain, -6.13f);
    EXPECT_EQ(presets[0].HighEQGain, 7);
    EXPECT_EQ(presets[0].LowEQGain, 8);
    // DEFAULT (1) is silent; CAVE (10) decays longer in the highs, which lengthens its decay.
    EXPECT_FLOAT_EQ(presets[1].RoomFilterMain, -100.0f);
    EXPECT_FLOAT_EQ(presets[1].ReverbGain, -100.0f);
    EXPECT_EQ(presets[10].HighEQGain, 8);
    EXPECT_EQ(presets[10].LowEQGain, 8);
    EXPECT_NEAR(presets[10].DecayTime, 2.91f * 1.30f, 1e-4);
    EXPECT_EQ(presets[12].LowEQGain, 8) << "HANGAR";

    XA2_REVERB_PARAMETERS untouched = {};
    EXPECT_EQ(WinGetReverbPreset(&untouched, -1), -1);
    EXPECT_EQ(WinGetReverbPreset(&untouched, XA2_REVERB_PRESET_COUNT), -1);
    EXPECT_EQ(untouched.RoomSize, 0.0f);
    EXPECT_EQ(WinGetReverbPreset(nullptr, 3), 0);

    // A new 3D sound starts with preset 0.
    int sound = LoadTone(L"preset.wav", 0.1, 1);
    ASSERT_NE(sound, -1);
    EXPECT_EQ(memcmp(GetSoundRecord(sound, 0)->ReverbParams3D, &presets[0], sizeof(presets[0])), 0);
    EXPECT_EQ(DeleteHandleGeneric(sound), 0);
}

// Starts this program again for one version and waits for its result. For 2.7 a copy of it runs
// under a name for which Wine's settings switch XAudio2_8.dll off, so that the engine takes the
// 2.7 class.
int RunForVersion(int version, const wchar_t *tests) {
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring program = self;
    const wchar_t *overrides = L"Software\\Wine\\AppDefaults\\XAudio27Child.exe\\DllOverrides";
    if (version == 7) {
        program = RuvioTest::TestDir() + L"\\XAudio27Child.exe";
        if (!CopyFileW(self, program.c_str(), FALSE)) return -1;
        HKEY key = nullptr;
        if (RegCreateKeyExW(HKEY_CURRENT_USER, overrides, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr) !=
            ERROR_SUCCESS)
            return -1;
        RegSetValueExW(key, L"xaudio2_8", 0, REG_SZ, reinterpret_cast<const BYTE *>(L""), sizeof(wchar_t));
        RegCloseKey(key);
    }
    std::wstring command = L"\"" + program + L"\" --gtest_filter=" + tests;
    SetEnvironmentVariableW(L"RUVIO_XAUDIO2_VERSION", version == 7 ? L"7" : L"8");
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process = {};
    BOOL started = CreateProcessW(nullptr, &command[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                                  &process);
    SetEnvironmentVariableW(L"RUVIO_XAUDIO2_VERSION", nullptr);
    DWORD code = 1;
    if (started) {
        if (WaitForSingleObject(process.hProcess, 120000) != WAIT_OBJECT_0) TerminateProcess(process.hProcess, 1);
        WaitForSingleObject(process.hProcess, INFINITE);
        GetExitCodeProcess(process.hProcess, &code);
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
    }
    if (version == 7) RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\Wine\\AppDefaults\\XAudio27Child.exe");
    return started ? static_cast<int>(code) : -1;
}

TEST(XAudio2Versions, Version28PlacesSoundsAndConvertsPresets) {
    if (ExpectedVersion() != 0) GTEST_SKIP();
    EXPECT_EQ(RunForVersion(8, L"XAudio2Output.*"), 0);
}

TEST(XAudio2Versions, Version27PlacesSoundsAndConvertsPresets) {
    if (ExpectedVersion() != 0) GTEST_SKIP();
    EXPECT_EQ(RunForVersion(7, L"XAudio2Output.*"), 0);
}

TEST(XAudio2VersionsRealTime, Version28IsHeard) {
    if (ExpectedVersion() != 0) GTEST_SKIP();
    EXPECT_EQ(RunForVersion(8, L"XAudio2OutputRealTime.*"), 0);
}

TEST(XAudio2VersionsRealTime, Version27IsHeard) {
    if (ExpectedVersion() != 0) GTEST_SKIP();
    EXPECT_EQ(RunForVersion(7, L"XAudio2OutputRealTime.*"), 0);
}

}  // namespace
