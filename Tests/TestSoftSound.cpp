// Soft sounds, players, the WAVE writers, resampling, time stretch and the pitch and time-stretch
// road of a sound load, through the test output whose voices are plain memory.
#include "LogCapture.h"
#include "RvASyncLoad.h"
#include "RvChar.h"
#include "RvFile.h"
#include "RvMemory.h"
#include "RvSoftSound.h"
#include "RvSoundResample.h"
#include "RvSystemWin.h"
#include "SoundTestOutput.h"
#include "TestSupport.h"

#include <gtest/gtest.h>
#include <windows.h>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

using namespace Ruvio;
using RuvioTest::kTestOutput;
using RuvioTest::testOutput;
using RuvioTest::Tv;

namespace {

constexpr double kPi = 3.14159265358979323846;

// ---- Fixtures ----

void Put16(std::vector<uint8_t> &out, int value) {
    // Writes the low byte first, as WAVE fields need. A negative sample keeps its two's complement
    // bytes, so -2 goes out as FE FF.
    out.push_back(static_cast<uint8_t>(value));
    out.push_back(static_cast<uint8_t>(value >> 8));
}
void Put32(std::vector<uint8_t> &out, uint32_t value) {
    Put16(out, static_cast<int>(value & 0xFFFF));
    Put16(out, static_cast<int>(value >> 16));
}
// Copies exactly four characters without a terminator, so the tag must be at least four characters
// long.
void PutTag(std::vector<uint8_t> &out, const char *tag) { out.insert(out.end(), tag, tag + 4); }
// The top byte is widened to unsigned before its shift, since a value of 0x80 or more moved up 24
// bits would not fit a signed int.
uint32_t Read32(const uint8_t *at) { return at[0] | (at[1] << 8) | (at[2] << 16) | (static_cast<uint32_t>(at[3]) << 24); }
int Read16(const uint8_t *at) { return at[0] | (at[1] << 8); }

// 16-bit mono PCM WAVE file of a sine.
std::vector<uint8_t> SineWave(int rate, double hz, int frames, double amplitude = 12000.0) {
    std::vector<uint8_t> out;
    PutTag(out, "RIFF");
    // The RIFF size leaves out its own 8-byte header: 4 for "WAVE", 24 for the fmt chunk and 8 for
    // the data chunk's header make 36, plus two bytes for each frame.
    Put32(out, 36 + frames * 2);
    PutTag(out, "WAVE");
    PutTag(out, "fmt ");
    Put32(out, 16);
    Put16(out, 1);
    Put16(out, 1);
    Put32(out, static_cast<uint32_t>(rate));
    Put32(out, static_cast<uint32_t>(rate * 2));
    Put16(out, 2);
    Put16(out, 16);
    PutTag(out, "data");
    Put32(out, static_cast<uint32_t>(frames * 2));
    for (int i = 0; i < frames; i++) Put16(out, static_cast<int>(std::lround(amplitude * std::sin(2 * kPi * hz * i / rate))));
    return out;
}

// Sign changes from negative to not negative, per frame, between two frames.
template <typename Sample>
double RisingCrossingsPerFrame(const Sample *samples, int from, int to, double zero = 0) {
    // Starts one past `from` because each step looks back at the sample before it. Counting rising
    // crossings only gives one per cycle of a sine, so the result times the sample rate is the
    // frequency in Hz: 441 Hz at 44100 gives about 0.01 per frame.
    int crossings = 0;
    for (int i = from + 1; i < to; i++)
        if (samples[i - 1] < zero && samples[i] >= zero) crossings++;
    return static_cast<double>(crossings) / (to - from);
}

// Gives the live record itself, so tests can read and set its inner fields. A handle that no
// longer exists gives null, which callers of this helper do not expect.
SOFT_SOUND_RECORD *Record(int handle) { return static_cast<SOFT_SOUND_RECORD *>(GetHandleRecord(handle)); }

// The caller must name the sample type that fits the handle's format, as nothing here checks it.
// The pointer leads into the record's own buffer and is of use only while the handle lives.
template <typename Sample>
Sample *Samples(int handle) {
    return static_cast<Sample *>(Record(handle)->SampleData);
}

// Runs each test on a freshly started sound module whose output is the test one. Tests make soft
// sounds through the helpers here, reach into their records with Record and Samples, and compare
// the live handle count and the allocation count to show that refused or finished work leaves
// nothing behind.
class SoftSound : public ::testing::Test {
protected:
    void SetUp() override {
        InitCodePageTables();
        SetFileAccessFunctions(nullptr);
        // Clears the counters and state an earlier test left, so a check such as the one on
        // Releases starts from zero.
        testOutput = RuvioTest::TEST_OUTPUT_STATE{};
        ASSERT_EQ(SetSoundOutputOperations(&kTestOutput), 0);
        ASSERT_EQ(InitSoundModule(), 0);
        // Taken after the module has started, so that its own allocations belong to the baseline
        // and only what a test adds shows up.
        allocations = GetAllocCount();
    }
    void TearDown() override {
        // The module ends while the test output is still installed, because ending it releases the
        // voices of live players through that output. Taking the output away first would leave
        // those releases with nowhere to go.
        EXPECT_EQ(TerminateSoundModule(), 0);
        SetSoundOutputOperations(nullptr);
    }

    // A plain soft sound made at once.
    int Make(int channels, int bits, int rate, int length, int isFloat = 0) {
        // The leading 0 asks for a plain sound rather than a player, -1 means no handle to copy
        // the format from, and the last 0 makes it at once rather than on a loader thread.
        return MakeSoftSound(0, channels, bits, rate, length, isFloat, -1, 0);
    }
    int MakeFloat(const std::vector<float> &samples, int channels = 1, int rate = 44100) {
        // The length counts frames, not values, so the vector must hold whole frames. Seven values
        // in stereo would make room for 3 frames, or 6 values, while the copy below moves all 7.
        int handle = Make(channels, 32, rate, static_cast<int>(samples.size()) / channels, 1);
        if (handle != -1) std::memcpy(Samples<float>(handle), samples.data(), samples.size() * sizeof(float));
        return handle;
    }
    int MakeSine16(int rate, double hz, int frames) {
        int handle = Make(1, 16, rate, frames);
        int16_t *out = Samples<int16_t>(handle);
        for (int i = 0; i < frames; i++) out[i] = static_cast<int16_t>(std::lround(12000 * std::sin(2 * kPi * hz * i / rate)));
        return handle;
    }
    // Counts players as well as plain soft sounds, since both are handles of the same kind.
    int LiveSoftSounds() { return GetHandleKindTable(HANDLE_KIND_SOFT_SOUND)->liveCount; }

    // Allocation count at the start of the test, compared with the count after work that should
    // free everything it took.
    int allocations = 0;
};

// ---- Making, loading and deleting ----

TEST_F(SoftSound, MadeSoftSoundsTellTheirFormatAndLength) {
    int pcm = Make(2, 16, 22050, 100);
    ASSERT_NE(pcm, -1);
    // `isFloat` starts at -1 so that the 0 expected below proves the call wrote it.
    int channels = 0, bits = 0, rate = 0, isFloat = -1;
    ASSERT_EQ(GetSoftSoundFormat(pcm, &channels, &bits, &rate, &isFloat), 0);
    EXPECT_EQ(channels, 2);
    EXPECT_EQ(bits, 16);
    EXPECT_EQ(rate, 22050);
    EXPECT_EQ(isFloat, 0);
    EXPECT_EQ(GetSoftSoundSampleCount(pcm), 100);

    // Float is always 32 bits; a like handle gives its format, not the values passed.
    int floating = MakeSoftSound(0, 1, 8, 8000, 10, 1, -1, 0);
    ASSERT_EQ(GetSoftSoundFormat(floating, &channels, &bits, &rate, &isFloat), 0);
    EXPECT_EQ(bits, 32);
    EXPECT_EQ(isFloat, 1);
    int like = MakeSoftSound(0, 1, 8, 8000, 7, 0, pcm, 0);
    ASSERT_EQ(GetSoftSoundFormat(like, &channels, &bits, &rate, &isFloat), 0);
    EXPECT_EQ(channels, 2);
    EXPECT_EQ(rate, 22050);
    EXPECT_EQ(GetSoftSoundSampleCount(like), 7);
    // Both derived fields follow the copied format: 2 channels of 2 bytes make a 4-byte frame, and
    // 22050 frames of 4 bytes make 88200 bytes per second.
    EXPECT_EQ(Record(like)->Format.nBlockAlign, 4);
    EXPECT_EQ(Record(like)->Format.nAvgBytesPerSec, 88200u);
}

TEST_F(SoftSound, ImpossibleFormatsAndBadHandlesAreRefused) {
    // Each row spoils one argument of an otherwise good call. The length 0x40000000 is positive,
    // but at 4 bytes a frame it needs 2^32 bytes, which would wrap to 0 in a 32-bit size. The last
    // two rows name format models that do not exist.
    struct Case {
        int channels, bits, rate, length, isFloat, like;
    } cases[] = {
        {0, 16, 44100, 10, 0, -1},     {2, 0, 44100, 10, 0, -1},       {2, 12, 44100, 10, 0, -1},
        {2, 16, 0, 10, 0, -1},         {2, 16, 44100, -1, 0, -1},      {2, 16, 44100, 0x40000000, 0, -1},
        {2, 16, 44100, 10, 0, 12345},  {2, 16, 44100, 10, 0, 0x10000001},
    };
    for (const Case &c : cases)
        EXPECT_EQ(MakeSoftSound(0, c.channels, c.bits, c.rate, c.length, c.isFloat, c.like, 0), -1)
            << c.channels << " " << c.bits << " " << c.rate << " " << c.length;
    // A refused call must also give back the handle and the memory it may have taken before it
    // found the fault in its arguments.
    EXPECT_EQ(LiveSoftSounds(), 0);
    EXPECT_EQ(GetSoftSoundSampleCount(-1), -1);
    EXPECT_EQ(DeleteSoftSound(-1), -1);
    int channels = 0;
    EXPECT_EQ(GetSoftSoundFormat(0x10000001, &channels, nullptr, nullptr, nullptr), -1);
    EXPECT_EQ(GetAllocCount(), allocations);
}

TEST_F(SoftSound, PlayersAreRefusedByPlainCallsAndEndWithTheModule) {
    int plain = Make(1, 16, 44100, 10);
    int player = MakeSoftSound(1, 2, 16, 44100, 0, 0, -1, 0);
    ASSERT_NE(player, -1);
    SOFT_SOUND_RECORD *record = Record(player);
    // A player's buffer holds one second: 44100 frames of 4 bytes.
    EXPECT_EQ(record->BufferBytes, 176400);
    // 44100 * 12 / 256 is 2067.19, cut to 2067 whole frames of 4 bytes, or 8268. Cutting after the
    // change to bytes could split a frame.
    EXPECT_EQ(record->Margin, 8268) << "12/256 s in whole frames";
    // -1 means that no end of data is marked in the buffer; 0 could not serve, as it is a real
    // position.
    EXPECT_EQ(record->EndPosition, -1);
    EXPECT_EQ(Tv(&record->Voice)->Data.size(), 176400u);
    EXPECT_EQ(DeleteSoftSound(player), -1);
    EXPECT_EQ(GetSoftSoundSampleCount(player), -1);
    EXPECT_EQ(GetSoftSoundFormat(player, nullptr, nullptr, nullptr, nullptr), -1);
    EXPECT_EQ(CopySoftSoundData(plain, player), -1);
    // Channels, bits and rate are all 0 here, so the call could succeed only by taking its format
    // from the player.
    EXPECT_EQ(MakeSoftSound(0, 0, 0, 0, 5, 0, player, 0), -1) << "a player is no format model";
    EXPECT_EQ(DeleteSoftSound(plain), 0);
    EXPECT_EQ(LiveSoftSounds(), 1);
    EXPECT_EQ(TerminateSoundModule(), 0);
    EXPECT_EQ(testOutput.Releases, 1) << "the module end releases the player's voice";
    // Started again because TearDown ends the module once more and expects that to succeed.
    ASSERT_EQ(InitSoundModule(), 0);
}

// Loads the same bytes by path and from memory and expects equal results. The image load also
// shows that the parameter block may be null.
TEST_F(SoftSound, SoundFilesAndImagesLoadAsDecodedSamples) {
    std::vector<uint8_t> wave = SineWave(8000, 500, 400);
    std::wstring path = RuvioTest::TestDir() + L"\\soft.wav";
    RuvioTest::WriteWholeFile(path, wave.data(), wave.size());
    SOUND_LOAD_PARAMS params;
    InitSoundLoadParams(&params);
    int fromFile = LoadSoftSound(&params, path.c_str(), nullptr, 0, 0);
    int fromImage = LoadSoftSound(nullptr, nullptr, wave.data(), static_cast<int>(wave.size()), 0);
    ASSERT_NE(fromFile, -1);
    ASSERT_NE(fromImage, -1);
    for (int handle : {fromFile, fromImage}) {
        int channels = 0, bits = 0, rate = 0, isFloat = 0;
        ASSERT_EQ(GetSoftSoundFormat(handle, &channels, &bits, &rate, &isFloat), 0);
        // Checks two values at once: 1 channel and 16 bits give 116.
        EXPECT_EQ(channels * 100 + bits, 116);
        EXPECT_EQ(rate, 8000);
        EXPECT_EQ(GetSoftSoundSampleCount(handle), 400);
        // The file's header takes 44 bytes (12 for RIFF, 24 for fmt, 8 for the data header), and
        // 400 mono frames of 2 bytes follow it. PCM of this kind must arrive byte for byte.
        EXPECT_EQ(std::memcmp(Samples<uint8_t>(handle), wave.data() + 44, 800), 0);
    }

    RuvioTest::LogCapture log;
    std::vector<uint8_t> notSound(300, 0x41);
    EXPECT_EQ(LoadSoftSound(&params, nullptr, notSound.data(), 300, 0), -1);
    EXPECT_NE(log.Text().find(L"ソフトサウンド用の音声ファイルのＰＣＭへの変換に失敗しました"), std::wstring::npos);
    EXPECT_EQ(LoadSoftSound(&params, L"no-such-file.wav", nullptr, 0, 0), -1);
    EXPECT_EQ(LoadSoftSound(&params, nullptr, nullptr, 0, 0), -1);
    // Only the two good sounds remain, so none of the three failed loads left a handle.
    EXPECT_EQ(LiveSoftSounds(), 2);
}

TEST_F(SoftSound, QueuedMakingAndLoadingFinishOnTheLoaderThreads) {
    InitializeAsyncLoad(static_cast<int>(GetCurrentThreadId()));
    StartAsyncLoadThreads(2);
    std::vector<uint8_t> wave = SineWave(8000, 500, 400);
    int made = MakeSoftSound(0, 1, 16, 8000, 321, 0, -1, 1);
    int loaded = LoadSoftSound(nullptr, nullptr, wave.data(), static_cast<int>(wave.size()), 1);
    // Zero channels is refused at once in a direct call, but a queued call has already handed out
    // its handle by the time the job finds out. The caller learns of the failure only when the
    // handle has gone.
    int failed = MakeSoftSound(0, 0, 16, 8000, 321, 0, -1, 1);
    ASSERT_NE(made, -1);
    ASSERT_NE(loaded, -1);
    ASSERT_NE(failed, -1) << "the handle comes back before the job runs";
    // The loader threads fill the records, so sample counts and the failed handle may be looked at
    // only after these waits.
    for (int handle : {made, loaded, failed}) WaitUntilHandleLoaded(handle);
    EXPECT_EQ(GetSoftSoundSampleCount(made), 321);
    EXPECT_EQ(GetSoftSoundSampleCount(loaded), 400);
    EXPECT_EQ(GetHandleRecord(failed), nullptr) << "a failed job deletes its handle";
    // Taken down in the reverse order of starting: first the threads, then the state they work
    // with, and all of it before TearDown ends the sound module.
    TerminateAsyncLoadThreads();
    TerminateAsyncLoad();
}

// ---- Conversions ----

TEST_F(SoftSound, FloatSamplesBecomeTruncatedClampedPcm) {
    const std::vector<float> in = {1.0f, -1.0f, 0.0f, 0.5f, -0.5f, 2.0f, -2.0f, -0.001f, NAN};
    // Eight-bit values are x * 128 + 127, cut to an integer and held within 0 to 255: -0.001 gives
    // 126.872 and so 126, while 2.0 gives 383 and so 255. NaN comes out as 127, the value of
    // silence.
    const int expected8[] = {255, 0, 127, 191, 63, 255, 0, 126, 127};
    // Sixteen-bit values are x * 32768, cut towards zero and clamped: 1.0 would be 32768 and
    // becomes 32767, and -0.001 gives -32.768 and so -32. NaN becomes 0.
    const int expected16[] = {32767, -32768, 0, 16384, -16384, 32767, -32768, -32, 0};
    int source = MakeFloat(in);
    int pcm8 = Make(1, 8, 44100, static_cast<int>(in.size()));
    int pcm16 = Make(1, 16, 44100, static_cast<int>(in.size()));
    ASSERT_EQ(ConvertSoftSoundFloatToPcm(source, pcm8), 0);
    ASSERT_EQ(ConvertSoftSoundFloatToPcm(source, pcm16), 0);
    for (size_t i = 0; i < in.size(); i++) {
        EXPECT_EQ(Samples<uint8_t>(pcm8)[i], expected8[i]) << in[i];
        EXPECT_EQ(Samples<int16_t>(pcm16)[i], expected16[i]) << in[i];
    }
}

TEST_F(SoftSound, PcmSamplesBecomeFloats) {
    int pcm8 = Make(1, 8, 44100, 3);
    int pcm16 = Make(1, 16, 44100, 3);
    const uint8_t bytes[] = {127, 255, 0};
    const int16_t words[] = {0, -32768, 16384};
    std::memcpy(Samples<uint8_t>(pcm8), bytes, 3);
    std::memcpy(Samples<int16_t>(pcm16), words, 6);
    int out8 = Make(1, 32, 44100, 3, 1), out16 = Make(1, 32, 44100, 3, 1);
    ASSERT_EQ(ConvertSoftSoundPcmToFloat(pcm8, out8), 0);
    ASSERT_EQ(ConvertSoftSoundPcmToFloat(pcm16, out16), 0);
    // The way back is (v - 127) / 128 for 8 bits and v / 32768 for 16 bits. The 8-bit range is
    // lopsided: 255 gives 1.0 but 0 gives only -127/128. These values are exact in binary, so they
    // can be compared for equality.
    const float expected8[] = {0.0f, 1.0f, -0.9921875f}, expected16[] = {0.0f, -1.0f, 0.5f};
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(Samples<float>(out8)[i], expected8[i]);
        EXPECT_EQ(Samples<float>(out16)[i], expected16[i]);
    }
}

// Pairs differ in the one property named beside the check where possible, so a refusal can be
// traced to its cause. A matching pair at the end shows that the copy does work.
TEST_F(SoftSound, ConversionsAndCopiesRefuseMismatchedPairs) {
    int float3 = Make(1, 32, 44100, 3, 1), floatStereo = Make(2, 32, 44100, 3, 1), float4 = Make(1, 32, 44100, 4, 1);
    int pcm3 = Make(1, 16, 44100, 3), pcm8 = Make(1, 8, 44100, 3), pcm4 = Make(1, 16, 44100, 4);
    EXPECT_EQ(ConvertSoftSoundFloatToPcm(float3, pcm4), -1) << "sample counts";
    EXPECT_EQ(ConvertSoftSoundFloatToPcm(floatStereo, pcm3), -1) << "channels";
    EXPECT_EQ(ConvertSoftSoundFloatToPcm(pcm3, pcm8), -1) << "source PCM";
    EXPECT_EQ(ConvertSoftSoundFloatToPcm(float3, float3), -1) << "destination float";
    EXPECT_EQ(ConvertSoftSoundPcmToFloat(float3, float3), -1) << "source float";
    EXPECT_EQ(ConvertSoftSoundPcmToFloat(pcm3, pcm8), -1) << "destination PCM";
    EXPECT_EQ(ConvertSoftSoundPcmToFloat(pcm4, float3), -1);
    EXPECT_EQ(CopySoftSoundData(pcm3, pcm8), -1) << "bits";
    EXPECT_EQ(CopySoftSoundData(pcm3, float3), -1) << "tag";
    EXPECT_EQ(CopySoftSoundData(float3, float4), -1) << "sample counts";
    Samples<int16_t>(pcm3)[2] = -7;
    int other = Make(1, 16, 44100, 3);
    ASSERT_EQ(CopySoftSoundData(pcm3, other), 0);
    EXPECT_EQ(Samples<int16_t>(other)[2], -7);
}

// ---- WAVE writers ----

TEST_F(SoftSound, WaveImageHoldsHeaderFormatAndData) {
    // Field order is tag, channels, rate, bytes per second, frame size, bits and extra size.
    // Passing 18 bytes below includes the extra-size field, which makes the format chunk 2 bytes
    // longer than the 16 that SineWave writes.
    WAVEFORMATEX format = {1, 2, 44100, 176400, 4, 16, 0};
    const uint8_t data[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    void *image = nullptr;
    int size = 0;
    ASSERT_EQ(BuildWaveImage(&image, &size, &format, 18, data, 10), 0);
    const uint8_t *bytes = static_cast<const uint8_t *>(image);
    // 12 bytes of RIFF header, 8 + 18 of format chunk, 8 of data header and 10 of data make 56.
    // The RIFF size field then holds 48, as it leaves out the first 8 bytes.
    EXPECT_EQ(size, 56);
    EXPECT_EQ(std::memcmp(bytes, "RIFF", 4), 0);
    EXPECT_EQ(Read32(bytes + 4), 48u);
    EXPECT_EQ(std::memcmp(bytes + 8, "WAVEfmt ", 8), 0);
    EXPECT_EQ(Read32(bytes + 16), 18u);
    EXPECT_EQ(std::memcmp(bytes + 20, &format, 18), 0);
    EXPECT_EQ(std::memcmp(bytes + 38, "data", 4), 0);
    EXPECT_EQ(Read32(bytes + 42), 10u);
    EXPECT_EQ(std::memcmp(bytes + 46, data, 10), 0);
    // The image belongs to the caller. Without this the allocation count at the end of the test
    // would be one too high.
    FreeTracked(image);

    EXPECT_EQ(BuildWaveImage(&image, &size, &format, 18, nullptr, 10), -1);
    EXPECT_EQ(BuildWaveImage(&image, &size, &format, 18, data, -1), -1);
    // This size fits an int by itself, but adding the 46 header bytes would pass the largest int.
    // The refusal must come before any copying, since `data` really holds 10 bytes.
    EXPECT_EQ(BuildWaveImage(&image, &size, &format, 18, data, 0x7FFFFFF0), -1);
    EXPECT_EQ(GetAllocCount(), allocations);
}

TEST_F(SoftSound, EndingACaptureWritesItsHeaderOverTheStartOfTheFile) {
    EXPECT_EQ(EndSoundCapture(), -1) << "no capture runs";
    std::wstring path = RuvioTest::TestDir() + L"\\capture.wav";
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    // Leaves 46 bytes of room for the header and 16 for samples, all filled with one value so that
    // any byte the header write does not touch can be told apart.
    std::vector<uint8_t> body(46 + 16, 0xAB);
    DWORD written = 0;
    WriteFile(file, body.data(), static_cast<DWORD>(body.size()), &written, nullptr);
    SOUND_MODULE_STATE *module = GetSoundModuleState();
    module->Capturing = 1;
    // Set by hand to look like a running capture. The count is far more than the 16 sample bytes
    // in the file, so the sizes checked below must come from this counter and not from the file's
    // length.
    module->CapturedFrames = 44100;
    module->CaptureFile = file;
    ASSERT_EQ(EndSoundCapture(), 0);
    EXPECT_EQ(module->Capturing, 0);
    // Ending clears the capturing flag, so a second call is refused like one made before any
    // capture.
    EXPECT_EQ(EndSoundCapture(), -1);

    // The file was opened without sharing, so it can be read back only because EndSoundCapture has
    // closed the handle.
    std::vector<unsigned char> bytes = RuvioTest::ReadWholeFile(path);
    ASSERT_EQ(bytes.size(), body.size());
    const uint8_t *b = bytes.data();
    EXPECT_EQ(std::memcmp(b, "RIFFxxxxWAVEfmt ", 4), 0);
    // Four bytes for each stereo 16-bit frame, plus 38 for everything in the header after the
    // first 8 bytes: 4 + 26 + 8.
    EXPECT_EQ(Read32(b + 4), 44100u * 4 + 38);
    EXPECT_EQ(std::memcmp(b + 8, "WAVEfmt ", 8), 0);
    const uint32_t fields[] = {Read32(b + 16), static_cast<uint32_t>(Read16(b + 20)), static_cast<uint32_t>(Read16(b + 22)),
                               Read32(b + 24), Read32(b + 28), static_cast<uint32_t>(Read16(b + 32)),
                               static_cast<uint32_t>(Read16(b + 34)), static_cast<uint32_t>(Read16(b + 36))};
    const uint32_t expected[] = {18, 1, 2, 44100, 176400, 4, 16, 0};
    for (int i = 0; i < 8; i++) EXPECT_EQ(fields[i], expected[i]) << "field " << i;
    EXPECT_EQ(std::memcmp(b + 38, "data", 4), 0);
    EXPECT_EQ(Read32(b + 42), 44100u * 4);
    EXPECT_EQ(b[46], 0xAB) << "the captured samples stay";
}

// ---- Players ----

void QueueFrames(SOFT_SOUND_RECORD *player, const std::vector<uint8_t> &bytes) {
    // Puts bytes straight into a player's ring, standing in for the calls that normally queue
    // sound. Pass whole frames, since the ring counts bytes and QueuedFrames counts frames and the
    // two must agree. A failed assertion here returns from this helper only, not from the test
    // that called it.
    BYTE_RING_BUFFER *ring = &player->RingBuffer;
    // Room must be reserved before the first write, because the loop wraps at Capacity and does
    // not check for overtaking unread bytes.
    ASSERT_EQ(ReserveRingBuffer(ring, static_cast<int>(bytes.size())), 0);
    for (uint8_t byte : bytes) {
        ring->Data[ring->End] = byte;
        ring->End = (ring->End + 1) % ring->Capacity;
        ring->Used++;
    }
    player->QueuedFrames += static_cast<int>(bytes.size()) / player->Format.nBlockAlign;
}

TEST_F(SoftSound, PlayersAreToppedUpWithQueuedFramesThenSilenceAndMarkTheirEnd) {
    int handle = MakeSoftSound(1, 2, 16, 44100, 0, 0, -1, 0);
    SOFT_SOUND_RECORD *player = Record(handle);
    RuvioTest::TEST_VOICE *voice = Tv(&player->Voice);
    // An update writes nothing unless Started is set, which the test does by hand afterwards.
    ASSERT_EQ(UpdateSoftSoundPlayers(), 0);
    EXPECT_EQ(player->WritePosition, 0) << "a player that is not started is left alone";

    player->Started = 1;
    std::vector<uint8_t> ramp(4000);
    // Steps of 7, wrapped to a byte, make neighbouring bytes differ, so swapped or shifted bytes
    // show in the comparison.
    for (size_t i = 0; i < ramp.size(); i++) ramp[i] = static_cast<uint8_t>(i * 7);
    QueueFrames(player, ramp);
    ASSERT_EQ(UpdateSoftSoundPlayers(), 0);
    // The update wants two margins, 16536 bytes, but finds 4000. It writes what there is and stops
    // there; silence and the end mark come only from a later update that finds nothing queued.
    EXPECT_EQ(player->WritePosition, 4000) << "all 1000 queued frames, fewer than asked";
    EXPECT_EQ(player->QueuedFrames, 0);
    EXPECT_EQ(std::memcmp(voice->Data.data(), ramp.data(), 4000), 0);
    EXPECT_EQ(player->EndPosition, -1);

    // The data ends only 1000 bytes ahead of the cursor, less than the margin of 8268, so the next
    // update must write.
    voice->Cursor = 3000;
    ASSERT_EQ(UpdateSoftSoundPlayers(), 0);
    // Two margins ahead of the cursor, in silence, and the end of the data noted.
    EXPECT_EQ(player->WritePosition, 3000 + 2 * 8268);
    // The end mark is the place where silence began, not where writing stopped.
    EXPECT_EQ(player->EndPosition, 4000);
    EXPECT_EQ(player->Ended, 0);
    for (int i = 4000; i < player->WritePosition; i++) ASSERT_EQ(voice->Data[i], 0) << i;
    // 0xEE is what the test voice holds where nothing has been written.
    EXPECT_EQ(voice->Data[player->WritePosition], 0xEE) << "nothing beyond";

    // The player counts as ended only when the cursor passes the mark at 4000: 3500 is still
    // inside the data and 4100 is beyond it.
    voice->Cursor = 3500;
    UpdateSoftSoundPlayers();
    EXPECT_EQ(player->Ended, 0);
    voice->Cursor = 4100;
    UpdateSoftSoundPlayers();
    EXPECT_EQ(player->Ended, 1);

    // New data after the end clears it.
    voice->Cursor = player->WritePosition - 100;
    QueueFrames(player, std::vector<uint8_t>(400, 9));
    UpdateSoftSoundPlayers();
    EXPECT_EQ(player->Ended, 0);
    EXPECT_EQ(player->EndPosition, -1);
}

TEST_F(SoftSound, PlayerWritesWrapAroundTheVoiceAndEightBitSilenceIs127) {
    int handle = MakeSoftSound(1, 1, 8, 8000, 0, 0, -1, 0);
    SOFT_SOUND_RECORD *player = Record(handle);
    RuvioTest::TEST_VOICE *voice = Tv(&player->Voice);
    ASSERT_EQ(player->BufferBytes, 8000);
    // 8000 * 12 / 256 is exactly 375, and a frame here is one byte.
    ASSERT_EQ(player->Margin, 375);
    player->Started = 1;
    // Writing resumes 100 bytes ahead of the cursor and 100 before the end of the buffer. The
    // target is 7800 + 750 = 8550, so the 650 bytes of silence split into 100 at the end and 550
    // at the start.
    player->WritePosition = 7900;
    voice->Cursor = 7800;
    ASSERT_EQ(UpdateSoftSoundPlayers(), 0);
    EXPECT_EQ(player->WritePosition, (7800 + 750) % 8000);
    for (int i = 7900; i < 8000; i++) ASSERT_EQ(voice->Data[i], 127) << i;
    for (int i = 0; i < 550; i++) ASSERT_EQ(voice->Data[i], 127) << i;
    // The write position is now 450 bytes ahead of the cursor, more than the margin of 375, so the
    // update leaves it at 550.
    voice->Cursor = 100;
    UpdateSoftSoundPlayers();
    EXPECT_EQ(player->WritePosition, 550) << "the cursor is not yet within the margin";
}

TEST_F(SoftSound, PausingAllPlayersStopsAndRestartsOnlyPlayingStartedOnes) {
    int started = MakeSoftSound(1, 2, 16, 44100, 0, 0, -1, 0);
    int idle = MakeSoftSound(1, 2, 16, 44100, 0, 0, -1, 0);
    // Both voices are set playing below, but only this record is marked as started. That
    // difference decides which one comes back after the pause.
    Record(started)->Started = 1;
    SoundVoicePlay(&Record(started)->Voice, 1);
    SoundVoicePlay(&Record(idle)->Voice, 1);
    ASSERT_EQ(PauseAllSoftSoundPlayers(1), 0);
    EXPECT_EQ(Tv(&Record(started)->Voice)->Playing, 0);
    EXPECT_EQ(Tv(&Record(idle)->Voice)->Playing, 0);
    EXPECT_EQ(Record(idle)->Paused, 1);
    ASSERT_EQ(PauseAllSoftSoundPlayers(0), 0);
    EXPECT_EQ(Tv(&Record(started)->Voice)->Playing, 1);
    // The voice restarts looping, as a player's one-second buffer is played round and round while
    // updates refill it.
    EXPECT_EQ(Tv(&Record(started)->Voice)->Loop, 1);
    EXPECT_EQ(Tv(&Record(idle)->Voice)->Playing, 0);
    EXPECT_EQ(Record(idle)->Paused, 0);
}

// ---- Resampling and time stretch ----

TEST(SoftSoundSpans, TimeStretchSpansFollowTheRate) {
    // Window, LagMin and LagMax are the rate divided by 100, 200 and 50 with the fraction dropped,
    // and Margin is twice LagMax. At 22050 that gives 220, 110, 441 and 882.
    struct Case {
        int rate, window, lagMin, lagMax, margin;
    } cases[] = {{44100, 441, 220, 882, 1764}, {22050, 220, 110, 441, 882}, {8000, 80, 40, 160, 320}};
    for (const Case &c : cases) {
        TIME_STRETCH_SPANS spans = GetTimeStretchSpans(c.rate);
        EXPECT_EQ(spans.Window, c.window) << c.rate;
        EXPECT_EQ(spans.LagMin, c.lagMin) << c.rate;
        EXPECT_EQ(spans.LagMax, c.lagMax) << c.rate;
        EXPECT_EQ(spans.Margin, c.margin) << c.rate;
    }
}

// Each destination fails to match the source in the way its row names. The last row parts the two
// tools: 999 frames against 1000 is too small a change for the stretch, but the resampler takes
// it.
TEST_F(SoftSound, ToolsRefuseMismatchedPairsAndLeaveTheDestination) {
    int src = Make(1, 16, 44100, 1000);
    struct Case {
        const char *what;
        int dst;
    } cases[] = {
        {"equal counts", Make(1, 16, 44100, 1000)}, {"channels", Make(2, 16, 44100, 1200)},
        {"rate", Make(1, 16, 22050, 1200)},         {"bits", Make(1, 8, 44100, 1200)},
        {"tag", Make(1, 32, 44100, 1200, 1)},       {"less than 1/512 shorter", Make(1, 16, 44100, 999)},
    };
    for (const Case &c : cases) {
        SOFT_SOUND_RECORD *record = Record(c.dst);
        // A known fill shows whether the stretch wrote anything before it refused. It is checked
        // ahead of the resampling call, which does write in the last row.
        std::memset(record->SampleData, 0x5A, record->SampleCount * record->Format.nBlockAlign);
        EXPECT_EQ(TimeStretchSoftSound(src, c.dst), -1) << c.what;
        EXPECT_EQ(static_cast<uint8_t *>(record->SampleData)[0], 0x5A) << c.what;
        bool resamplable = std::string(c.what) == "less than 1/512 shorter";
        EXPECT_EQ(ResampleSoftSound(src, c.dst), resamplable ? 0 : -1) << c.what;
    }
    EXPECT_EQ(TimeStretchSoftSound(src, -1), -1);
    EXPECT_EQ(ResampleSoftSound(-1, src), -1);
    // The shortest lag is the rate divided by 200, which is 0 at 150 Hz. The pair is otherwise a
    // fair doubling of the length.
    EXPECT_EQ(TimeStretchSoftSound(Make(1, 16, 150, 100), Make(1, 16, 150, 200)), -1) << "no lag below 200 Hz";
}

// A stretch whose source runs out: every frame is written and the end is silence.
template <typename Sample>
void CheckStretchEndsInSilence(int src, int dst, Sample value, Sample silence) {
    // Works on mono sounds only, as it treats sample counts as value counts. The source is one
    // constant value, so the stretched part must hold that value whatever lag is chosen.
    Sample *in = static_cast<Sample *>(Record(src)->SampleData);
    Sample *out = static_cast<Sample *>(Record(dst)->SampleData);
    int n = Record(src)->SampleCount, m = Record(dst)->SampleCount;
    for (int i = 0; i < n; i++) in[i] = value;
    // Any value that still equals this fill was never written, so neither `value` nor `silence`
    // may be equal to it.
    std::memset(out, 0x11, m * sizeof(Sample));
    Sample marker = out[0];
    ASSERT_EQ(TimeStretchSoftSound(src, dst), 0);
    for (int i = 0; i < m; i++) ASSERT_NE(out[i], marker) << "frame " << i << " was not written";
    for (int i = 0; i < n; i++) ASSERT_EQ(out[i], value) << i;
    EXPECT_EQ(out[m - 1], silence);
}

TEST_F(SoftSound, StretchOutputFillsTheWholeDestinationAndEndsInSilence) {
    // At 44100 Hz the window is 441 frames, so a source of 100 runs out before one window is full.
    // Eight-bit silence is 128 here, while players and the float conversion use 127.
    CheckStretchEndsInSilence<uint8_t>(Make(1, 8, 44100, 100), Make(1, 8, 44100, 1000), 200, 128);
    CheckStretchEndsInSilence<int16_t>(Make(1, 16, 44100, 100), Make(1, 16, 44100, 1000), 10000, 0);
    CheckStretchEndsInSilence<float>(Make(1, 32, 44100, 100, 1), Make(1, 32, 44100, 1000, 1), 0.5f, 0.0f);
}

TEST_F(SoftSound, TimeStretchKeepsTheFrequency) {
    // One cycle is exactly 100 frames. The lengths below are 1.5, 0.6 and 2 times the source;
    // plain resampling to 1.5 times would give 294 Hz, far outside the 5 percent allowed.
    const double hz = 441.0;
    int src = MakeSine16(44100, hz, 22050);
    for (int length : {33075, 13230, 44100}) {
        int dst = Make(1, 16, 44100, length);
        ASSERT_EQ(TimeStretchSoftSound(src, dst), 0) << length;
        // Leaves out 2000 frames at each end, more than the 1764-frame margin at this rate, so
        // that the edges do not disturb the count.
        double rate = RisingCrossingsPerFrame(Samples<int16_t>(dst), 2000, length - 2000);
        EXPECT_NEAR(rate * 44100, hz, hz * 0.05) << length;
        DeleteSoftSound(dst);
    }
}

// The right channel is the left one negated. If the channels were joined at different lags, their
// sum would leave zero; the tolerance of 1 covers rounding.
TEST_F(SoftSound, StereoStretchMovesBothChannelsTogether) {
    int src = Make(2, 16, 44100, 8820);
    int16_t *in = Samples<int16_t>(src);
    for (int i = 0; i < 8820; i++) {
        in[2 * i] = static_cast<int16_t>(10000 * std::sin(2 * kPi * 300 * i / 44100));
        in[2 * i + 1] = static_cast<int16_t>(-in[2 * i]);
    }
    int dst = Make(2, 16, 44100, 13230);
    ASSERT_EQ(TimeStretchSoftSound(src, dst), 0);
    int16_t *out = Samples<int16_t>(dst);
    for (int i = 0; i < 13230; i++) ASSERT_NEAR(out[2 * i + 1], -out[2 * i], 1) << i;
}

TEST_F(SoftSound, ResamplingScalesTheFrequencyByTheLengthRatio) {
    std::vector<float> sine(44100);
    for (int i = 0; i < 44100; i++) sine[i] = static_cast<float>(0.5 * std::sin(2 * kPi * 441 * i / 44100));
    int src = MakeFloat(sine);
    // Measured in the same way as the output, so that small errors of the crossing count largely
    // cancel in the ratio. Half the length should double the frequency, and 66150 frames should
    // give two thirds of it.
    double before = RisingCrossingsPerFrame(sine.data(), 1000, 43100);
    for (int length : {22050, 66150}) {
        int dst = Make(1, 32, 44100, length, 1);
        ASSERT_EQ(ResampleSoftSound(src, dst), 0);
        double after = RisingCrossingsPerFrame(Samples<float>(dst), 1000, length - 1000);
        EXPECT_NEAR(after / before, 44100.0 / length, 44100.0 / length * 0.02) << length;
        // The level stays close: the kernel is not renormalised, but nearly 1.
        float peak = 0;
        for (int i = 1000; i < length - 1000; i++) peak = std::fmax(peak, std::fabs(Samples<float>(dst)[i]));
        EXPECT_NEAR(peak, 0.5f, 0.02f) << length;
        DeleteSoftSound(dst);
    }
}

// Compares the direct 8-bit path with the same steps done by hand: convert to float, resample,
// then convert back with clamping.
TEST_F(SoftSound, EightBitResamplingGoesThroughFloatAndClamps) {
    // A full-scale step rings past full scale on both sides when resampled.
    const int n = 400, m = 600;
    int pcm = Make(1, 8, 44100, n);
    for (int i = 0; i < n; i++) Samples<uint8_t>(pcm)[i] = i < n / 2 ? 0 : 255;
    int pcmOut = Make(1, 8, 44100, m);
    ASSERT_EQ(ResampleSoftSound(pcm, pcmOut), 0);

    int floatIn = Make(1, 32, 44100, n, 1), floatOut = Make(1, 32, 44100, m, 1);
    ASSERT_EQ(ConvertSoftSoundPcmToFloat(pcm, floatIn), 0);
    ASSERT_EQ(ResampleSoftSound(floatIn, floatOut), 0);
    int clamped = 0;
    for (int i = 0; i < m; i++) {
        float x = Samples<float>(floatOut)[i];
        // Counts values outside full scale. The test needs at least one, or the clamp would never
        // have been tried.
        if (x > 1.0f || x < -1.0f) clamped++;
        int expected = static_cast<int>(x * 128.0f + 127.0f);
        expected = expected < 0 ? 0 : expected > 255 ? 255 : expected;
        ASSERT_EQ(Samples<uint8_t>(pcmOut)[i], expected) << i;
    }
    EXPECT_GT(clamped, 0);
    // The four are the two 8-bit and two float sounds made in this test, so the resampler's own
    // temporary ones have been deleted.
    EXPECT_EQ(LiveSoftSounds(), 4) << "the float copies are gone";
}

// ---- The pitch and time-stretch road of a load ----

class SoftSoundLoad : public SoftSound {
protected:
    // The rates live in the module's shared state, so neutral values are put back here before the
    // base class ends the module. Tests that follow then do not depend on a restart clearing them.
    void TearDown() override {
        SOUND_MODULE_STATE *module = GetSoundModuleState();
        module->Global.PitchOn = module->Global.TimeStretchOn = 0;
        module->Global.PitchRate = module->Global.TimeStretchRate = 1.0f;
        SoftSound::TearDown();
    }
    // Must be called before the load it is meant for. Each rate has its own switch, so a test can
    // turn on one tool and leave the other out.
    void SetRates(int pitchOn, float pitch, int stretchOn, float stretch) {
        SOUND_MODULE_STATE *module = GetSoundModuleState();
        module->Global.PitchOn = pitchOn;
        module->Global.PitchRate = pitch;
        module->Global.TimeStretchOn = stretchOn;
        module->Global.TimeStretchRate = stretch;
    }
    // Goes through a real file so that the whole path of a load is covered. Returns the sound
    // handle, or -1 when the load is refused at once; a queued load returns its handle before the
    // result is known.
    int LoadFile(const std::wstring &name, const std::vector<uint8_t> &bytes) {
        std::wstring path = RuvioTest::TestDir() + L"\\" + name;
        RuvioTest::WriteWholeFile(path, bytes.data(), bytes.size());
        return LoadSoundFile(RuvioTest::NarrowPath(path).c_str(), 2, -1);
    }
    // Rising zero crossings per second of the PCM in the sound's first voice.
    double VoiceFrequency(int sound, int frames) {
        // Reads the voice as 16-bit mono, and the result is scaled by 44100, so it suits only
        // files of that form. `frames` must not exceed what the voice holds.
        const int16_t *pcm = reinterpret_cast<const int16_t *>(Tv(&GetSoundRecord(sound, 0)->Voices[0])->Data.data());
        return RisingCrossingsPerFrame(pcm, 2000, frames - 2000) * 44100;
    }
};

TEST_F(SoftSoundLoad, PitchedFilesKeepTheirLengthAndMoveTheirFrequency) {
    const int frames = 22050;
    struct Case {
        float pitch;
        // Source frequencies are picked so that the results stay between 300 and 500 Hz: 200 * 2,
        // 100 * 5, 800 * 0.5 and 300 * 1.
        double hz;
    } cases[] = {{2.0f, 200}, {5.0f, 100}, {0.5f, 800}, {1.0f, 300}};
    for (const Case &c : cases) {
        SetRates(1, c.pitch, 0, 1.0f);
        int sound = LoadFile(L"pitch.wav", SineWave(44100, c.hz, frames));
        ASSERT_NE(sound, -1) << c.pitch;
        EXPECT_EQ(GetSoundTotalSamples(sound), frames) << c.pitch;
        EXPECT_NEAR(VoiceFrequency(sound, frames), c.hz * c.pitch, c.hz * c.pitch * 0.05) << c.pitch;
        EXPECT_EQ(PlaySoundHandle(sound, SOUND_PLAY_BACKGROUND, 1), 0);
        EXPECT_EQ(IsSoundPlaying(sound), 1);
        DeleteHandleGeneric(sound);
    }
    // The soft sounds used on the way are temporary and must be gone once the loads are done, just
    // like the sounds deleted above.
    EXPECT_EQ(LiveSoftSounds(), 0);
    EXPECT_EQ(GetAllocCount(), allocations);
}

TEST_F(SoftSoundLoad, StretchedFilesAndImagesGetTheNewLengthAndKeepTheirFrequency) {
    const int frames = 22050;
    std::vector<uint8_t> wave = SineWave(44100, 300, frames);
    // Lengths are 22050 times the rate. The last row has the switch on with a rate of 1, which
    // must load normally although the stretch tool itself refuses equal lengths.
    struct Case {
        float stretch;
        int length;
    } cases[] = {{1.5f, 33075}, {0.6f, 13230}, {1.0f, 22050}};
    for (const Case &c : cases) {
        SetRates(0, 1.0f, 1, c.stretch);
        int sound = LoadFile(L"stretch.wav", wave);
        ASSERT_NE(sound, -1) << c.stretch;
        EXPECT_EQ(GetSoundTotalSamples(sound), c.length) << c.stretch;
        EXPECT_NEAR(VoiceFrequency(sound, c.length), 300, 15) << c.stretch;
        DeleteHandleGeneric(sound);

        SOUND_LOAD_PARAMS params;
        InitSoundLoadParams(&params);
        int fromImage = CreateSoundFromMemImage(&params, 1, -1, wave.data(), static_cast<int>(wave.size()), 1, -1, 0,
                                                nullptr);
        ASSERT_NE(fromImage, -1);
        EXPECT_EQ(GetSoundTotalSamples(fromImage), c.length) << c.stretch;
        DeleteHandleGeneric(fromImage);
    }
    EXPECT_EQ(LiveSoftSounds(), 0);
}

TEST_F(SoftSoundLoad, AQueuedStretchedLoadRunsOnALoaderThread) {
    InitializeAsyncLoad(static_cast<int>(GetCurrentThreadId()));
    StartAsyncLoadThreads(2);
    // With this on, the file load below returns its handle at once and the work runs on a loader
    // thread, so the total may be read only after the wait.
    SetAsyncLoadEnabled(1);
    SetRates(0, 1.0f, 1, 1.5f);
    int sound = LoadFile(L"queued.wav", SineWave(44100, 300, 22050));
    ASSERT_NE(sound, -1);
    WaitUntilHandleLoaded(sound);
    EXPECT_EQ(GetSoundTotalSamples(sound), 33075);
    EXPECT_EQ(LiveSoftSounds(), 0);
    // Turned off before the threads stop, so that no later load is queued with nobody to run it.
    SetAsyncLoadEnabled(0);
    TerminateAsyncLoadThreads();
    TerminateAsyncLoad();
}

TEST_F(SoftSoundLoad, ALoadTheToolsRefuseFailsWithItsStepAndLeavesNothing) {
    // A rate of 0.999 changes 22050 frames by about 22, less than the 1/512 (about 43) that the
    // stretch needs. A negative rate and NaN cannot give a usable length. The number in the text
    // tells which step refused: 3 for pitch, 4 for stretch.
    struct Case {
        int pitchOn;
        float pitch;
        int stretchOn;
        float stretch;
        const wchar_t *text;
    } cases[] = {
        {0, 1.0f, 1, 0.999f, L"Sound File Setup Error 4 : "},
        {1, 0.999f, 0, 1.0f, L"Sound File Setup Error 3 : "},
        {0, 1.0f, 1, -1.0f, L"Sound File Setup Error 4 : "},
        {1, NAN, 0, 1.0f, L"Sound File Setup Error 3 : "},
    };
    for (const Case &c : cases) {
        SetRates(c.pitchOn, c.pitch, c.stretchOn, c.stretch);
        // A new capture for each case, because two cases expect the same text and an earlier
        // message must not satisfy a later check.
        RuvioTest::LogCapture log;
        EXPECT_EQ(LoadFile(L"refused.wav", SineWave(44100, 300, 22050)), -1) << c.pitch << " " << c.stretch;
        EXPECT_NE(log.Text().find(c.text), std::wstring::npos) << c.pitch << " " << c.stretch;
    }
    SetRates(1, 2.0f, 0, 1.0f);
    RuvioTest::LogCapture log;
    // These bytes are no sound format, so the load fails while reading them, before the valid
    // pitch rate can matter, and reports step 2.
    std::vector<uint8_t> notSound(500, 0x41);
    EXPECT_EQ(LoadFile(L"broken.wav", notSound), -1);
    EXPECT_NE(log.Text().find(L"Sound File Load Error 2 : "), std::wstring::npos);
    // Checks that failed loads leave no sound handle, no temporary soft sound and no memory
    // behind.
    EXPECT_EQ(GetHandleKindTable(HANDLE_KIND_SOUND)->liveCount, 0);
    EXPECT_EQ(LiveSoftSounds(), 0);
    EXPECT_EQ(GetAllocCount(), allocations);
}

}  // namespace
