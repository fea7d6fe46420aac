// The sound system's exact rules, driven through a test output whose voices are plain memory with
// a play cursor the test moves: loading, loop points, voice choice, streaming refills and the end
// of a stream, pausing, deletion and the failure paths.
#include "RvChar.h"
#include "RvFile.h"
#include "RvMemory.h"
#include "RvSoundInternal.h"
#include "LogCapture.h"
#include "SoundTestOutput.h"
#include "TestSupport.h"

#include <gtest/gtest.h>
#include <windows.h>
#include <climits>
#include <cstring>
#include <string>
#include <vector>

using namespace Ruvio;
using RuvioTest::kTestOutput;
using RuvioTest::Play;
using RuvioTest::testOutput;
using RuvioTest::Tv;
using RuvioTest::TEST_OUTPUT_STATE;

namespace {

// ---- Fixtures ----

void Put16(std::vector<uint8_t> &out, int value) {
    // The low byte goes first, as RIFF files store numbers: 0x1234 becomes 34 12. The casts keep
    // sixteen bits, so anything above them is lost without notice.
    out.push_back(static_cast<uint8_t>(value));
    out.push_back(static_cast<uint8_t>(value >> 8));
}
void Put32(std::vector<uint8_t> &out, uint32_t value) {
    // The low half goes first for the same byte order: 8000 (0x1F40) is written as 40 1F 00 00.
    Put16(out, static_cast<int>(value & 0xFFFF));
    Put16(out, static_cast<int>(value >> 16));
}
// Exactly four characters are copied and no terminator, so a tag must have at least four; "fmt "
// needs its trailing space.
void PutTag(std::vector<uint8_t> &out, const char *tag) { out.insert(out.end(), tag, tag + 4); }

// Builds the 44 bytes that stand before the samples; the caller must append exactly dataBytes
// bytes after them. Tests that compare sample data skip the header with the same fixed 44.
std::vector<uint8_t> WaveHeader(int channels, int rate, int bits, uint32_t dataBytes) {
    std::vector<uint8_t> out;
    PutTag(out, "RIFF");
    // The RIFF size leaves out its own first 8 bytes: 4 for WAVE, 24 for the fmt chunk and 8 for
    // the data chunk's head make 36, plus the samples.
    Put32(out, 36 + dataBytes);
    PutTag(out, "WAVE");
    PutTag(out, "fmt ");
    Put32(out, 16);
    Put16(out, 1);
    Put16(out, channels);
    Put32(out, static_cast<uint32_t>(rate));
    // Bytes per second. For the usual 8000 Hz 16-bit stereo fixture it is 8000 * 2 * 16 / 8 =
    // 32000, which is also the size of the one-second ring in the streaming tests.
    Put32(out, static_cast<uint32_t>(rate * channels * bits / 8));
    Put16(out, channels * bits / 8);
    Put16(out, bits);
    PutTag(out, "data");
    Put32(out, dataBytes);
    return out;
}

// 16-bit stereo whose samples equal their frame index (both channels).
std::vector<uint8_t> RampWave(int frames, int rate = 8000) {
    // Each frame takes 4 bytes, two channels of 16 bits. The index is unique up to 65535 frames,
    // so a ramp must stay below that for a ring position to name one frame.
    std::vector<uint8_t> out = WaveHeader(2, rate, 16, static_cast<uint32_t>(frames * 4));
    for (int i = 0; i < frames; i++) {
        Put16(out, i);
        Put16(out, i);
    }
    return out;
}

std::vector<uint8_t> SilentWave(int channels, int rate, int bits, int frames) {
    uint32_t bytes = static_cast<uint32_t>(frames * channels * bits / 8);
    std::vector<uint8_t> out = WaveHeader(channels, rate, bits, bytes);
    // Silence is 128 for 8-bit PCM, whose samples are unsigned, and 0 for signed 16-bit samples.
    out.resize(out.size() + bytes, bits == 8 ? 128 : 0);
    return out;
}

// The frame index a ring position holds (left channel of the ramp).
int FrameAt(SOUND_VOICE *voice, int byteOffset) {
    // The bytes are unsigned, so the result runs from 0 to 65535 and ramp frames past 32767 do not
    // come out negative. The offset must be a multiple of 4 to land on a left sample.
    const std::vector<uint8_t> &data = Tv(voice)->Data;
    return data[byteOffset] | (data[byteOffset + 1] << 8);
}

std::wstring WriteFixture(const std::wstring &name, const std::vector<uint8_t> &bytes) {
    std::wstring path = RuvioTest::TestDir() + L"\\" + name;
    RuvioTest::WriteWholeFile(path, bytes.data(), bytes.size());
    return path;
}

// Gives each test a freshly started sound system whose voices live in the test output, and helpers
// that load a sound from memory or through a file. The tests then play the part of the device:
// they move a voice's cursor, call the refill themselves and look at the ring.
class SoundRules : public ::testing::Test {
protected:
    void SetUp() override {
        InitCodePageTables();
        SetFileAccessFunctions(nullptr);
        // Counters such as Releases and switches such as FailCreateAtOrAbove are global, so they
        // are cleared before each test. The output must be installed before the module starts,
        // because the start already calls on it.
        testOutput = TEST_OUTPUT_STATE{};
        ASSERT_EQ(SetSoundOutputOperations(&kTestOutput), 0);
        ASSERT_EQ(InitSoundModule(), 0);
        // Taken after the start, so the module's own allocations are part of the baseline and a
        // later difference comes from the test's sounds.
        allocations = GetAllocCount();
    }
    void TearDown() override {
        // The module ends while the test output is still installed, the reverse of the order in
        // SetUp. Sounds a test leaves alive are still there at this point.
        EXPECT_EQ(TerminateSoundModule(), 0);
        SetSoundOutputOperations(nullptr);
    }

    // Loads without any file, and so without a loop side file. The tests pass createKind 2 to get
    // a stream from a sound short enough to be held in memory; 0 leaves the choice to the loader.
    int LoadImage(const std::vector<uint8_t> &image, int buffers, int createKind = 0) {
        SOUND_LOAD_PARAMS params;
        InitSoundLoadParams(&params);
        params.CreateKind = createKind;
        return CreateSoundFromMemImage(&params, 1, -1, image.data(), static_cast<int>(image.size()), buffers, -1, 0,
                                       nullptr);
    }
    // Goes through a real file name, so a _loop.txt with the same stem that is already in the test
    // folder takes part in the load. Tests that write such a file use a stem of their own.
    int LoadFile(const std::wstring &name, const std::vector<uint8_t> &bytes, int buffers = 3) {
        return LoadSoundFile(RuvioTest::NarrowPath(WriteFixture(name, bytes)).c_str(), buffers, -1);
    }
    SOUND_RECORD *Record(int sound) { return GetSoundRecord(sound, 0); }
    // The sound must be live: Record gives a null pointer for a handle that is gone, and this
    // follows it unchecked.
    SOUND_VOICE *StreamVoice(int sound) { return &Record(sound)->Voices[0]; }

    int allocations = 0;
};

// ---- Loading ----

TEST_F(SoundRules, TwoSecondWaveWithThreeBuffersIsAMemorySoundWithThreeVoices) {
    // 16000 frames at 8000 Hz are 2000 ms, and at 4 bytes a frame they fill 64000 bytes in each
    // voice.
    std::vector<uint8_t> wave = RampWave(16000);
    int sound = LoadFile(L"memory.wav", wave, 3);
    ASSERT_NE(sound, -1);
    SOUND_RECORD *record = Record(sound);
    EXPECT_EQ(record->StreamFlag, 0);
    EXPECT_EQ(record->VoiceCount, 3);
    EXPECT_EQ(GetSoundTotalSamples(sound), 16000);
    EXPECT_EQ(GetSoundTotalTime(sound), 2000);
    for (int i = 0; i < 3; i++) {
        ASSERT_EQ(Tv(&record->Voices[i])->Data.size(), 64000u);
        // Each voice must hold the whole sound by itself, so all three are compared with the
        // samples behind the 44-byte header.
        EXPECT_EQ(std::memcmp(Tv(&record->Voices[i])->Data.data(), wave.data() + 44, 64000), 0) << "voice " << i;
    }
    EXPECT_EQ(DeleteHandleGeneric(sound), 0);
    EXPECT_EQ(testOutput.Releases, 3);
}

TEST_F(SoundRules, BufferCountsAboveTenAreCutForFilesAndRefusedForImages) {
    std::vector<uint8_t> wave = RampWave(800);
    // The file path lowers 12 to 10 and goes on, while the image path below answers -1 for 11 and
    // accepts 10.
    int sound = LoadFile(L"twelve.wav", wave, 12);
    ASSERT_NE(sound, -1);
    EXPECT_EQ(Record(sound)->VoiceCount, 10);
    EXPECT_EQ(LoadImage(wave, 11), -1);
    EXPECT_NE(LoadImage(wave, 10), -1);
}

TEST_F(SoundRules, MoreThanOneHundredEightySecondsStreams) {
    // 8 kHz 8-bit mono keeps the three minutes small.
    int sound180 = LoadImage(SilentWave(1, 8000, 8, 8000 * 180), 1);
    // The limit itself still fits in memory: 180 seconds gives voices, and one second more gives a
    // stream.
    int sound181 = LoadImage(SilentWave(1, 8000, 8, 8000 * 181), 1);
    ASSERT_NE(sound180, -1);
    ASSERT_NE(sound181, -1);
    EXPECT_EQ(Record(sound180)->StreamFlag, 0);
    EXPECT_EQ(Record(sound181)->StreamFlag, 1);
    EXPECT_EQ(GetSoundTotalSamples(sound181), 8000 * 181);
}

TEST_F(SoundRules, VoicesThatCannotBeMadeFallBackToAStream) {
    testOutput.FailCreateAtOrAbove = 40000;  // the two-second sound cannot get voices, one second can
    int sound = LoadImage(RampWave(16000), 3);
    ASSERT_NE(sound, -1);
    EXPECT_EQ(Record(sound)->StreamFlag, 1);
    // The ring is one second, 8000 * 4 = 32000 bytes, which is under the 40000 limit set above; a
    // full voice of 64000 bytes is not.
    EXPECT_EQ(Tv(StreamVoice(sound))->Data.size(), 32000u);
}

TEST_F(SoundRules, AFailedLoadLeavesNothingBehind) {
    // A thousand equal bytes hold no RIFF tag, so the loader has to give up after it has begun.
    // The missing file and the null name fail at other points.
    std::vector<uint8_t> notSound(1000, 0x41);
    EXPECT_EQ(LoadImage(notSound, 3), -1);
    EXPECT_EQ(LoadSoundFile("missing-file.wav", 3, -1), -1);
    EXPECT_EQ(LoadSoundFile(nullptr, 3, -1), -1);
    // A failed load must give back both its handle and its memory; the two checks together catch
    // either one being kept.
    EXPECT_EQ(GetHandleKindTable(HANDLE_KIND_SOUND)->liveCount, 0);
    EXPECT_EQ(GetAllocCount(), allocations);
}

// ---- The loop side file ----

TEST(SoundLoopFile, NameIsCutAtTheLastDot) {
    // The cut is at the last dot of the whole path, not of the file name, so a dot in a folder
    // name cuts there when the file has no extension. Without any dot the suffix is simply
    // appended.
    struct Case {
        const wchar_t *name;
        const wchar_t *expected;
    } cases[] = {
        {L"C:\\Sound\\bgm.wav", L"C:\\Sound\\bgm_loop.txt"},
        {L"C:\\Sound\\a.b.ogg", L"C:\\Sound\\a.b_loop.txt"},
        {L"C:\\Sound.dir\\bgm", L"C:\\Sound_loop.txt"},
        {L"C:\\Sound\\bgm", L"C:\\Sound\\bgm_loop.txt"},
    };
    for (const Case &c : cases) {
        wchar_t out[256];
        // The size is passed in bytes, not characters.
        BuildLoopFileName(c.name, out, sizeof(out));
        EXPECT_EQ(std::wstring(out), std::wstring(c.expected)) << c.expected;
    }
    // Room for 16 bytes is seven characters and the terminator, so the name is cut short but still
    // ends properly.
    wchar_t small[8];
    BuildLoopFileName(L"C:\\Sound\\bgm.wav", small, sizeof(small));
    EXPECT_EQ(std::wstring(small), L"C:\\Soun");
}

// A UTF-16 text with its byte-order mark.
std::string Utf16Bytes(const std::wstring &text, bool bigEndian) {
    // The mark's own byte order tells the reader how to pair the bytes that follow.
    std::string bytes = bigEndian ? "\xFE\xFF" : "\xFF\xFE";
    for (wchar_t c : text) {
        // The letter O (0x004F) becomes 4F 00 in little-endian order and 00 4F in big-endian
        // order. The zero bytes mean the result must be handled by its length, not as a C string.
        char high = static_cast<char>(c >> 8), low = static_cast<char>(c & 0xFF);
        bytes += bigEndian ? high : low;
        bytes += bigEndian ? low : high;
    }
    return bytes;
}

TEST(SoundLoopFile, TextsAreReadOrRefused) {
    // This is a plain test without the SoundRules fixture, so it prepares the code pages and the
    // default file access itself.
    InitCodePageTables();
    SetFileAccessFunctions(nullptr);
    struct Case {
        // A std::string rather than a plain pointer, because the UTF-16 texts contain zero bytes.
        std::string bytes;
        // The points are compared only when the result is 0. A length is turned into an end: 1000
        // and 500 give 1500. 4294967301 is 2 to the 32nd plus 5, so it must be refused rather than
        // read as 5, and 2147483647 plus a length of 1 must not overflow.
        int result, start, end;
        const wchar_t *reason = nullptr;  // logged when the points were read but cannot be used
    } cases[] = {
        {"LOOPSTART=1000\r\nLOOPLENGTH=500", 0, 1000, 1500},
        {"LOOPSTART=1000\nLOOPEND=4000", 0, 1000, 4000},
        {"\xEF\xBB\xBFLOOPSTART = 7 LOOPEND = 9", 0, 7, 9},
        {Utf16Bytes(L"LOOPSTART=1 LOOPEND=2", false), 0, 1, 2},
        {Utf16Bytes(L"LOOPSTART=3 LOOPEND=4", true), 0, 3, 4},
        // The side file does not know the sound's length: setting the points checks it.
        {"LOOPSTART=1073741824\nLOOPLENGTH=10", 0, 1073741824, 1073741834},
        {"LOOPSTART=0\nLOOPEND=2147483647", 0, 0, INT_MAX},
        {"LOOPSTART=2000\nLOOPEND=1000", -1, 0, 0, L"the loop start is not below the loop end"},
        {"LOOPSTART=1000\nLOOPLENGTH=0", -1, 0, 0, L"the loop start is not below the loop end"},
        {"LOOPSTART=0\nLOOPEND=-5", -1, 0, 0, L"the loop start is not below the loop end"},
        {"LOOPSTART=-5\nLOOPLENGTH=100", -1, 0, 0, L"the loop start is negative"},
        {"LOOPSTART=4294967301\nLOOPLENGTH=100", -1, 0, 0, L"a loop point lies beyond 2147483647 samples"},
        {"LOOPSTART=2147483647\nLOOPLENGTH=1", -1, 0, 0, L"a loop point lies beyond 2147483647 samples"},
        {"Loop: LOOPSTART=1000\nLOOPEND=2000", -1, 0, 0},
        {"LOOPSTART=1000", -1, 0, 0},
        {"LO", -1, 0, 0},
        {"loopstart=1\nloopend=2", -1, 0, 0},
        {"LOOPSTART=1\nLOOPSIZE=2", -1, 0, 0},
    };
    int index = 0;
    for (const Case &c : cases) {
        // The index moves on here, which is why the messages below use index - 1.
        std::wstring path = WriteFixture(L"case" + std::to_wstring(index++) + L"_loop.txt",
                                         std::vector<uint8_t>(c.bytes.begin(), c.bytes.end()));
        int start = 0, end = 0;
        // A new capture for each case, so a line logged for an earlier text cannot satisfy this
        // one.
        RuvioTest::LogCapture log;
        EXPECT_EQ(ReadLoopFile(path.c_str(), &start, &end), c.result) << "case " << index - 1;
        if (c.result == 0) {
            EXPECT_EQ(start, c.start) << "case " << index - 1;
            EXPECT_EQ(end, c.end) << "case " << index - 1;
        }
        std::wstring logged = log.Text();
        // There are two kinds of refusal. Text that does not have the expected form is turned down
        // without an "is not used" line, while points that were read but are unusable must be
        // logged with their reason.
        if (c.reason)
            EXPECT_NE(logged.find(std::wstring(L"is not used: ") + c.reason), std::wstring::npos) << "case " << index - 1;
        else
            EXPECT_EQ(logged.find(L"is not used"), std::wstring::npos) << "case " << index - 1;
    }
    int start = 0, end = 0;
    EXPECT_EQ(ReadLoopFile(L"no-such_loop.txt", &start, &end), -1);
}

// ---- Playback ----

TEST_F(SoundRules, VoicesAreChosenRoundRobinStartingWithTheSecond) {
    int sound = LoadImage(RampWave(800), 3);
    ASSERT_NE(sound, -1);
    SOUND_RECORD *record = Record(sound);
    // The choice moves on from the current voice before playing, so the first play takes voice 1
    // and voice 0 comes third.
    const int expected[] = {1, 2, 0, 1};
    for (int play = 0; play < 4; play++) {
        // The cursor is put off zero before each play, so only a play that picks voice 1 and
        // rewinds it brings it back to 0.
        Tv(&record->Voices[1])->Cursor = 400;
        ASSERT_EQ(PlaySoundHandle(sound, SOUND_PLAY_BACKGROUND, 1), 0);
        EXPECT_EQ(record->CurrentVoice, expected[play]) << "play " << play;
    }
    // Voice 1 was used by the first and the fourth play.
    EXPECT_EQ(Tv(&record->Voices[1])->Plays, 2);
    EXPECT_EQ(Tv(&record->Voices[1])->Cursor, 0) << "the fourth play restarts voice 1";
}

TEST_F(SoundRules, OneVoiceContinuesWithoutRestartingAndResumesWhereItStopped) {
    int sound = LoadImage(RampWave(8000), 1);
    ASSERT_NE(sound, -1);
    SOUND_VOICE *voice = &Record(sound)->Voices[0];
    ASSERT_EQ(PlaySoundHandle(sound, SOUND_PLAY_BACKGROUND, 1), 0);
    Play(voice, 4000);
    // A last argument of 0 asks to go on from the present position. The voice is already running,
    // so the output must not see another start.
    EXPECT_EQ(PlaySoundHandle(sound, SOUND_PLAY_BACKGROUND, 0), 0);
    EXPECT_EQ(Tv(voice)->Plays, 1);
    EXPECT_EQ(Tv(voice)->Cursor, 4000);
    EXPECT_EQ(StopSoundHandle(sound), 0);
    EXPECT_EQ(IsSoundPlaying(sound), 0);
    // After a stop the same argument does start the voice again, but from byte 4000 where it was
    // left.
    EXPECT_EQ(PlaySoundHandle(sound, SOUND_PLAY_BACKGROUND, 0), 0);
    EXPECT_EQ(Tv(voice)->Plays, 2);
    EXPECT_EQ(Tv(voice)->Cursor, 4000);
    EXPECT_EQ(IsSoundPlaying(sound), 1);
}

TEST_F(SoundRules, PlayTypesSetTheLoopFlag) {
    int sound = LoadImage(RampWave(800), 1);
    ASSERT_NE(sound, -1);
    SOUND_VOICE *voice = &Record(sound)->Voices[0];
    // Just the loop type sets the flag. The values 2, 7 and -5 are not refused: the call answers 0
    // and the sound plays without looping.
    struct Case {
        int type, loop;
    } cases[] = {{SOUND_PLAY_BACKGROUND, 0}, {SOUND_PLAY_LOOP, 1}, {2, 0}, {7, 0}, {-5, 0}};
    for (const Case &c : cases) {
        EXPECT_EQ(PlaySoundHandle(sound, c.type, 1), 0) << c.type;
        EXPECT_EQ(Tv(voice)->Loop, c.loop) << c.type;
    }
}

TEST_F(SoundRules, VolumePanAndFrequencyAreStoredAndCopiedIntoTheVoice) {
    int sound = LoadImage(RampWave(800), 2);
    ASSERT_NE(sound, -1);
    SOUND_RECORD *record = Record(sound);
    // The record keeps the volume less 10000, so 12000 is stored as 2000 and the getter adds the
    // 10000 back. Values below 0 are held at the bottom: -5 is stored as -10000.
    EXPECT_EQ(SetSoundVolume(12000, sound), 0);
    for (int channel : record->Volume) EXPECT_EQ(channel, 2000);
    EXPECT_EQ(GetSoundChannelVolume(0, sound), 12000);
    EXPECT_EQ(SetSoundVolume(-5, sound), 0);
    for (int channel : record->Volume) EXPECT_EQ(channel, -10000);
    EXPECT_EQ(GetSoundChannelVolume(8, sound), -1);
    EXPECT_EQ(SetSoundPan(20000, sound), 0);
    EXPECT_EQ(GetSoundPan(sound), 10000);
    EXPECT_EQ(SetSoundFrequency(11025, sound), 0);
    // The voice gets its settings when it is chosen for a play, so they are checked on the current
    // voice, whichever one that is.
    ASSERT_EQ(PlaySoundHandle(sound, SOUND_PLAY_BACKGROUND, 1), 0);
    SOUND_VOICE *voice = &record->Voices[record->CurrentVoice];
    EXPECT_EQ(voice->Volume[1], -10000);
    EXPECT_EQ(voice->Pan, 10000);
    EXPECT_EQ(Tv(voice)->Frequency, 11025);
    EXPECT_EQ(GetSoundFrequency(sound), 11025);
    // A frequency of -1 goes back to the rate of the wave's own format.
    EXPECT_EQ(SetSoundFrequency(-1, sound), 0);
    EXPECT_EQ(GetSoundFrequency(sound), 8000);
}

TEST_F(SoundRules, PauseStopsExactlyThePlayingVoicesAndResumeRestartsThem) {
    int a = LoadImage(RampWave(800), 1);
    int b = LoadImage(RampWave(800), 1);
    int c = LoadImage(RampWave(800), 1);
    // Three states meet the pause: a loops, b was never started, and c is playing but gets stopped
    // while the pause lasts.
    ASSERT_EQ(PlaySoundHandle(a, SOUND_PLAY_LOOP, 1), 0);
    ASSERT_EQ(PlaySoundHandle(c, SOUND_PLAY_BACKGROUND, 1), 0);
    EXPECT_EQ(PauseAllSoundHandles(1), 0);
    EXPECT_EQ(Tv(&Record(a)->Voices[0])->Playing, 0);
    EXPECT_EQ(IsSoundPlaying(a), 1) << "a paused sound still counts as playing";
    EXPECT_EQ(IsSoundPlaying(b), 0);
    // The stop has to cancel the pending restart too; otherwise the resume below would bring c
    // back.
    EXPECT_EQ(StopSoundHandle(c), 0) << "stopped while the window is inactive";
    EXPECT_EQ(PauseAllSoundHandles(0), 0);
    EXPECT_EQ(Tv(&Record(a)->Voices[0])->Playing, 1);
    // The resume must start the voice with the loop flag it had, or a looping sound would end
    // after one more pass.
    EXPECT_EQ(Tv(&Record(a)->Voices[0])->Loop, 1);
    EXPECT_EQ(Tv(&Record(b)->Voices[0])->Playing, 0);
    EXPECT_EQ(Tv(&Record(c)->Voices[0])->Playing, 0) << "stays stopped after activation";
}

TEST_F(SoundRules, BadHandlesAreRefused) {
    int sound = LoadImage(RampWave(800), 1);
    ASSERT_NE(sound, -1);
    // Only the kind bits are exchanged, so everything else in this handle still matches the live
    // sound.
    int otherKind = (sound & ~HANDLE_KIND_MASK_BITS) | (HANDLE_KIND_GRAPH << 26);
    // One bit above the low sixteen is flipped, so the handle differs from the live one in that
    // bit alone.
    int staleCheck = sound ^ 0x00010000;
    for (int bad : {-1, 0, 12345, otherKind, staleCheck}) {
        EXPECT_EQ(PlaySoundHandle(bad, SOUND_PLAY_BACKGROUND, 1), -1) << bad;
        EXPECT_EQ(StopSoundHandle(bad), -1) << bad;
        EXPECT_EQ(IsSoundPlaying(bad), -1) << bad;
        EXPECT_EQ(SetSoundVolume(5000, bad), -1) << bad;
        EXPECT_EQ(GetSoundPosition(bad), -1) << bad;
    }
    EXPECT_EQ(DeleteHandleGeneric(sound), 0);
    // The same calls are refused once the sound is gone, and a second delete answers -1 instead of
    // releasing anything twice.
    EXPECT_EQ(PlaySoundHandle(sound, SOUND_PLAY_BACKGROUND, 1), -1);
    EXPECT_EQ(DeleteHandleGeneric(sound), -1);
}

TEST_F(SoundRules, DeletingPlayingSoundsReleasesTheirVoices) {
    int memory = LoadImage(RampWave(800), 2);
    int stream = LoadImage(RampWave(16000), 1, 2);
    ASSERT_NE(memory, -1);
    ASSERT_NE(stream, -1);
    ASSERT_EQ(PlaySoundHandle(memory, SOUND_PLAY_LOOP, 1), 0);
    ASSERT_EQ(PlaySoundHandle(stream, SOUND_PLAY_LOOP, 1), 0);
    EXPECT_EQ(DeleteHandleGeneric(memory), 0);
    EXPECT_EQ(DeleteHandleGeneric(stream), 0);
    // Two voices of the memory sound and the single voice of the stream.
    EXPECT_EQ(testOutput.Releases, 3);
    // A deleted stream must also have left whatever this update walks through, even though it was
    // looping when it was deleted.
    EXPECT_EQ(UpdateAllStreamSounds(), 0);
    EXPECT_EQ(GetAllocCount(), allocations);
}

// ---- Streaming ----

TEST_F(SoundRules, OneSecondRingForCdQuality) {
    // Two seconds of sound, twice the ring, so data is left for a refill after the first fill.
    std::vector<uint8_t> wave = SilentWave(2, 44100, 16, 44100 * 2);
    SOUND_LOAD_PARAMS params;
    InitSoundLoadParams(&params);
    params.CreateKind = 2;
    int sound = CreateSoundFromMemImage(&params, 1, -1, wave.data(), static_cast<int>(wave.size()), 1, -1, 0, nullptr);
    ASSERT_NE(sound, -1);
    SOUND_RECORD *record = GetSoundRecord(sound, 0);
    // One second is 44100 frames of 4 bytes, 176400 bytes, and three quarters of that is 132300.
    // This fill is done by the load; nothing plays yet.
    EXPECT_EQ(record->Stream.BufferBytes, 176400);
    EXPECT_EQ(record->Stream.WritePosition, 132300) << "first fill of three quarters";
    EXPECT_EQ(record->Stream.SafePosition, 0);
    EXPECT_EQ(Tv(&record->Voices[0])->Playing, 0);
    ASSERT_EQ(PlaySoundHandle(sound, SOUND_PLAY_BACKGROUND, 1), 0);
    // The first fill less the 44100 bytes played leaves 88200 bytes, half of the ring.
    Play(&record->Voices[0], 44100);  // half a second queued
    RefillStreamSound(sound, nullptr);
    EXPECT_EQ(record->Stream.WritePosition, 132300 + 22048) << "an eighth of a second, two bytes short of A >> 3";
}

TEST_F(SoundRules, RefillTopsUpAShortQueue) {
    int sound = LoadImage(RampWave(40000), 1, 2);  // A = 32000, a = 4
    ASSERT_NE(sound, -1);
    SOUND_RECORD *record = Record(sound);
    SOUND_VOICE *voice = StreamVoice(sound);
    ASSERT_EQ(PlaySoundHandle(sound, SOUND_PLAY_BACKGROUND, 1), 0);
    Play(voice, 24000 - 6400);  // 0.2 s queued: C = 102
    RefillStreamSound(sound, nullptr);
    // 90 * 32000 is 2880000, shifted right by 9 it is 5625, and cut to whole frames it is 5624
    // bytes.
    int expected = 4 * (((90 * 32000) >> 9) / 4);
    // The write position becomes 29624, still inside the 32000-byte ring, so the frames can be
    // compared without wrapping.
    EXPECT_EQ(record->Stream.WritePosition, 24000 + expected);
    // An ordinary refill is an eighth of the ring, 4000 bytes; a short queue must get more than
    // that.
    EXPECT_GT(expected, 4000);
    // The ring holds the ramp in order.
    for (int offset = 0; offset < 24000 + expected; offset += 4) ASSERT_EQ(FrameAt(voice, offset), offset / 4);
}

TEST_F(SoundRules, AStreamThatEndsStopsAfterItsDataHasPlayed) {
    int sound = LoadImage(RampWave(10000), 1, 2);  // 1.25 s
    ASSERT_NE(sound, -1);
    SOUND_RECORD *record = Record(sound);
    SOUND_VOICE *voice = StreamVoice(sound);
    ASSERT_EQ(PlaySoundHandle(sound, SOUND_PLAY_BACKGROUND, 1), 0);
    int played = 0;
    // A hundred steps of 800 bytes are twice the sound's 40000, so a stream that never ends fails
    // the checks below instead of hanging the test.
    for (int step = 0; step < 100 && IsSoundPlaying(sound) == 1; step++) {
        Play(voice, 800);
        played += 800;
        RefillStreamSound(sound, nullptr);
        if (record->Stream.Draining) {
            // The sound is longer than the ring, so its end lies on the second lap: 40000 less
            // 32000 is byte 8000.
            EXPECT_EQ(record->Stream.EndPosition, 40000 % 32000);
        }
    }
    EXPECT_EQ(IsSoundPlaying(sound), 0);
    // The stop may not cut off real data, and may come late by no more than one refill of 4000
    // bytes and one step of 800.
    EXPECT_GE(played, 40000);
    EXPECT_LE(played, 40000 + 4000 + 800);
    // The ring after the real data holds silence.
    EXPECT_EQ(FrameAt(voice, 8000 - 4), 9999);
    // Byte 8000 held ramp frame 2000 on the first lap, so a zero here shows that the old sound was
    // overwritten and cannot be heard again.
    EXPECT_EQ(FrameAt(voice, 8000), 0);
    EXPECT_EQ(FrameAt(voice, 8000 + 3996), 0);
}

TEST_F(SoundRules, AnEmptyStreamEndsToo) {
    int sound = LoadImage(RampWave(0), 1);
    ASSERT_NE(sound, -1);
    EXPECT_EQ(Record(sound)->StreamFlag, 1) << "no voice can hold nothing, so it streams";
    ASSERT_EQ(PlaySoundHandle(sound, SOUND_PLAY_BACKGROUND, 1), 0);
    // The test moves no cursor before this refill, so the stream has to end without any progress
    // of the voice.
    RefillStreamSound(sound, nullptr);
    EXPECT_EQ(IsSoundPlaying(sound), 0) << "stops although the ring's cursor never passed the end";
}

TEST_F(SoundRules, LoopPointsFromTheSideFileLoopTheirStretch) {
    // The side file must be in place before the load. It holds LOOPSTART=1000 and LOOPLENGTH=500,
    // so the loop ends at frame 1500.
    WriteFixture(L"looped_loop.txt", std::vector<uint8_t>{'L', 'O', 'O', 'P', 'S', 'T', 'A', 'R', 'T', '=', '1', '0',
                                                         '0', '0', '\r', '\n', 'L', 'O', 'O', 'P', 'L', 'E', 'N',
                                                         'G', 'T', 'H', '=', '5', '0', '0'});
    int sound = LoadFile(L"looped.wav", RampWave(8000), 3);
    ASSERT_NE(sound, -1);
    SOUND_RECORD *record = Record(sound);
    // The loop points make it a stream although three buffers were asked for and one second would
    // fit in memory.
    ASSERT_EQ(record->StreamFlag, 1);
    EXPECT_EQ(record->Stream.Entries[0].LoopStart, 1000);
    EXPECT_EQ(record->Stream.Entries[0].LoopEnd, 1500);
    SOUND_VOICE *voice = StreamVoice(sound);
    ASSERT_EQ(PlaySoundHandle(sound, SOUND_PLAY_BACKGROUND, 1), 0);
    std::vector<int> frames;
    int cursor = 0;
    for (int step = 0; step < 40; step++) {
        // The new frames are read before the next refill can overwrite them. The walk stops only
        // when both positions are equal, so the write position has to stay on whole frames.
        int written = record->Stream.WritePosition;
        while (cursor != written) {
            frames.push_back(FrameAt(voice, cursor));
            cursor = (cursor + 4) % 32000;
        }
        Play(voice, 400);
        RefillStreamSound(sound, nullptr);
        ASSERT_EQ(IsSoundPlaying(sound), 1);
    }
    ASSERT_GT(frames.size(), 4000u);
    for (size_t i = 0; i < frames.size(); i++) {
        // Frame 1499 is followed by 1000 again: ring frame 1500 expects 1000, 1999 expects 1499
        // and 2000 expects 1000.
        int expected = i < 1500 ? static_cast<int>(i) : 1000 + static_cast<int>((i - 1500) % 500);
        ASSERT_EQ(frames[i], expected) << "ring frame " << i;
    }
    // Past the jump the played position falls back into the loop.
    int position = GetSoundPosition(sound);
    // The position is in bytes, so the loop from frame 1000 to 1500 is 4000 to 6000 at 4 bytes a
    // frame.
    EXPECT_GE(position, 1000 * 4);
    EXPECT_LT(position, 1500 * 4);
}

TEST_F(SoundRules, ALoopPointMakesAMemorySoundAStreamUnderTheSameHandle) {
    int sound = LoadImage(RampWave(8000), 2);
    ASSERT_NE(sound, -1);
    // Set before the change into a stream, to show that volume, pan and frequency are carried over
    // to it.
    SetSoundVolume(6000, sound);
    SetSoundPan(-300, sound);
    SetSoundFrequency(4000, sound);
    ASSERT_EQ(SetSoundLoopSamplePoints(1000, 3000, sound, nullptr), 0);
    // The record is looked up after the change, since the sound behind the handle has been turned
    // into a stream.
    SOUND_RECORD *record = Record(sound);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->StreamFlag, 1);
    EXPECT_EQ(GetSoundChannelVolume(0, sound), 6000);
    EXPECT_EQ(GetSoundPan(sound), -300);
    EXPECT_EQ(GetSoundFrequency(sound), 4000);
    EXPECT_EQ(record->Stream.Entries[0].LoopEnd, 3000);
    EXPECT_EQ(SetSoundLoopSamplePoints(3000, 1000, sound, nullptr), -1);
    EXPECT_EQ(SetSoundLoopStartSample(9000, sound, nullptr), -1) << "beyond the sound";
}

// The frames a stream puts into its ring, read just behind the refill while it plays, until
// `wanted` frames have come or the play has ended.
std::vector<int> RingFramesWhilePlaying(int sound, SOUND_RECORD *record, size_t wanted) {
    // The sound must already be playing, or the result is empty. When the play ends, silence
    // written behind the data may be among the frames, so callers compare only the ones they
    // expect.
    SOUND_VOICE *voice = &record->Voices[0];
    std::vector<int> frames;
    int cursor = 0;
    // The step limit keeps a stream that never ends from hanging the test when wanted is SIZE_MAX.
    for (int step = 0; step < 1000 && frames.size() < wanted && IsSoundPlaying(sound) == 1; step++) {
        for (int written = record->Stream.WritePosition; cursor != written;
             cursor = (cursor + 4) % record->Stream.BufferBytes)
            frames.push_back(FrameAt(voice, cursor));
        // Playing frees space in the ring and the refill then fills it; the next step reads what
        // was added.
        Play(voice, 1000);
        RefillStreamSound(sound, nullptr);
    }
    return frames;
}

// A sound of 8000 frames with side files whose points lie at its edges and far past them. Points
// the side file cannot hold leave a memory sound; points it holds make a stream, which loops them
// when the sound can, and otherwise plays through once and stops.
TEST_F(SoundRules, SideFileLoopPointsAreUsedOnlyInsideTheSound) {
    struct Case {
        const char *text;
        int start, end;        // the loop that plays, -1 for none
        bool stream;
        const wchar_t *reason; // the log line's reason when the points are not used
    } cases[] = {
        {"LOOPSTART=0\nLOOPEND=1000", 0, 1000, true, nullptr},
        {"LOOPSTART=1000\nLOOPLENGTH=2500", 1000, 3500, true, nullptr},
        {"LOOPSTART=6000\nLOOPEND=8000", 6000, 8000, true, nullptr},
        {"LOOPSTART=6000\nLOOPEND=8001", -1, -1, true, L"the loop end lies past the end of the sound"},
        {"LOOPSTART=8000\nLOOPLENGTH=10", -1, -1, true, L"the loop start lies past the end of the sound"},
        {"LOOPSTART=536870912\nLOOPLENGTH=100", -1, -1, true, L"the loop start lies past the end of the sound"},
        {"LOOPSTART=1073741824\nLOOPLENGTH=100", -1, -1, true, L"the loop start lies past the end of the sound"},
        {"LOOPSTART=0\nLOOPEND=2147483647", -1, -1, true, L"the loop end lies past the end of the sound"},
        {"LOOPSTART=2147483647\nLOOPLENGTH=1", -1, -1, false, L"a loop point lies beyond 2147483647 samples"},
        {"LOOPSTART=4294967301\nLOOPLENGTH=100", -1, -1, false, L"a loop point lies beyond 2147483647 samples"},
        {"LOOPSTART=-5\nLOOPLENGTH=100", -1, -1, false, L"the loop start is negative"},
        {"LOOPSTART=3000\nLOOPEND=3000", -1, -1, false, L"the loop start is not below the loop end"},
    };
    // 8000 frames are 32000 bytes, exactly the ring's size, so a loop or an ending soon reaches
    // the second lap.
    const std::vector<uint8_t> ramp = RampWave(8000);
    int index = 0;
    for (const Case &c : cases) {
        std::wstring name = L"edge" + std::to_wstring(index++);
        WriteFixture(name + L"_loop.txt", std::vector<uint8_t>(c.text, c.text + std::strlen(c.text)));
        // The capture starts before the load because the reason for unused points is logged while
        // loading.
        RuvioTest::LogCapture log;
        int sound = LoadFile(name + L".wav", ramp, 1);
        ASSERT_NE(sound, -1) << c.text;
        SOUND_RECORD *record = Record(sound);
        ASSERT_EQ(record->StreamFlag, c.stream ? 1 : 0) << c.text;
        std::wstring logged = log.Text();
        if (c.reason)
            EXPECT_NE(logged.find(c.reason), std::wstring::npos) << c.text;
        else
            EXPECT_EQ(logged.find(L"is not used"), std::wstring::npos) << c.text;
        ASSERT_EQ(PlaySoundHandle(sound, SOUND_PLAY_BACKGROUND, 1), 0);
        if (!c.stream) {
            EXPECT_EQ(std::memcmp(Tv(&record->Voices[0])->Data.data(), ramp.data() + 44, 32000), 0) << c.text;
            // Playing the whole buffer without a loop must end the sound.
            Play(&record->Voices[0], 32000);
            EXPECT_EQ(IsSoundPlaying(sound), 0) << c.text;
        } else if (c.start >= 0) {
            // A count of -1 goes with a loop that does not end; the 20000 frames asked for below
            // are two and a half times the sound.
            EXPECT_EQ(record->Stream.Entries[0].LoopCount, -1) << c.text;
            std::vector<int> frames = RingFramesWhilePlaying(sound, record, 20000);
            ASSERT_GE(frames.size(), 20000u) << c.text << ": the loop goes on";
            for (size_t i = 0; i < frames.size(); i++) {
                int at = static_cast<int>(i);
                // For the loop 1000 to 3500, ring frame 3499 expects 3499, frame 3500 expects
                // 1000, and frame 6000 expects 1000 again.
                int expected = at < c.end ? at : c.start + (at - c.end) % (c.end - c.start);
                ASSERT_EQ(frames[i], expected) << c.text << ", ring frame " << i;
            }
        } else {
            // Unusable points leave no trace in the entry: no repeats and no loop end, so the
            // whole ramp is played.
            EXPECT_EQ(record->Stream.Entries[0].LoopCount, 0) << c.text;
            EXPECT_EQ(record->Stream.Entries[0].LoopEnd, -1) << c.text;
            std::vector<int> frames = RingFramesWhilePlaying(sound, record, SIZE_MAX);
            EXPECT_EQ(IsSoundPlaying(sound), 0) << c.text << ": plays through once and stops";
            ASSERT_GE(frames.size(), 8000u) << c.text;
            for (int i = 0; i < 8000; i++) ASSERT_EQ(frames[i], i) << c.text << ", ring frame " << i;
        }
        EXPECT_EQ(DeleteHandleGeneric(sound), 0);
    }
    EXPECT_EQ(GetAllocCount(), allocations);
}

// Points that cannot be used fail with the reason logged, before anything changes: the sound stays
// a memory sound. Times far past the sound are refused, not wrapped into it.
TEST_F(SoundRules, LoopPointsThatCannotBeUsedChangeNothing) {
    struct Case {
        // With 4-byte frames, 1 << 30 would be byte 0 in 32 bits, a place inside the sound. Such a
        // start must be refused all the same.
        int start, end;
        bool milliseconds;
        const wchar_t *reason;
    } cases[] = {
        {-5, 100, false, L"the loop start is negative"},
        {100, 100, false, L"the loop start is not below the loop end"},
        {7999, 8001, false, L"the loop end lies past the end of the sound"},
        {8000, 8001, false, L"the loop start lies past the end of the sound"},
        {1 << 29, (1 << 29) + 1, false, L"the loop start lies past the end of the sound"},
        {1 << 30, (1 << 30) + 100, false, L"the loop start lies past the end of the sound"},
        {0, INT_MAX, false, L"the loop end lies past the end of the sound"},
        {-1, 500, true, L"the loop start is negative"},
        // 8 frames a millisecond: in 32 bits these would wrap to frames 800 and 1200.
        {536871012, 536871062, true, L"a loop point lies beyond 2147483647 samples"},
    };
    // One sound serves all the cases, so a refused call that changed it would show in the checks
    // of that case or a later one.
    int sound = LoadImage(RampWave(8000), 2);
    ASSERT_NE(sound, -1);
    for (const Case &c : cases) {
        RuvioTest::LogCapture log;
        int result = c.milliseconds ? SetSoundLoopTimePoints(c.start, c.end, sound, nullptr)
                                    : SetSoundLoopSamplePoints(c.start, c.end, sound, nullptr);
        EXPECT_EQ(result, -1) << c.start << ".." << c.end;
        EXPECT_NE(log.Text().find(c.reason), std::wstring::npos) << c.start << ".." << c.end;
        EXPECT_EQ(Record(sound)->StreamFlag, 0) << c.start << ".." << c.end;
    }
    // 500 to 1000 ms is the second half, up to the very end.
    ASSERT_EQ(SetSoundLoopTimePoints(500, 1000, sound, nullptr), 0);
    // Taken only now, because the sound becomes a stream with entries through the call above. At 8
    // frames a millisecond, 500 and 1000 become 4000 and 8000.
    SOUND_STREAM_ENTRY *entry = &Record(sound)->Stream.Entries[0];
    EXPECT_EQ(entry->LoopStart, 4000);
    EXPECT_EQ(entry->LoopEnd, 8000);
    // The start must lie before the last frame's end, so 8000 is too far, while an end of 8000 is
    // allowed and 8001 is not.
    EXPECT_EQ(SetSoundLoopStartSample(8000, sound, nullptr), -1);
    EXPECT_EQ(SetSoundLoopEndSample(8001, sound, nullptr), -1);
    // The result does not tell whether the time was used; the unchanged points below do.
    EXPECT_EQ(SetSoundLoopStartTime(INT_MAX, sound, nullptr), 0) << "the time setters answer 0 whatever";
    EXPECT_EQ(entry->LoopStart, 4000);
    EXPECT_EQ(entry->LoopEnd, 8000);
}

TEST_F(SoundRules, TheFourthEntryAndAnotherFormatAreRefused) {
    int sound = LoadImage(RampWave(4000), 1, 2);
    ASSERT_NE(sound, -1);
    std::vector<uint8_t> same = RampWave(2000);
    // Mono instead of stereo at the same rate and sample size, which is enough to make the format
    // differ.
    std::vector<uint8_t> other = SilentWave(1, 8000, 16, 1000);
    SOUND_LOAD_PARAMS params;
    InitSoundLoadParams(&params);
    EXPECT_EQ(AddSoundStreamMemImage(&params, other.data(), static_cast<int>(other.size()), 0, sound, 2, -1, nullptr), -1);
    // The refused wave must not take up one of the three places.
    EXPECT_EQ(Record(sound)->Stream.EntryCount, 1);
    EXPECT_EQ(AddSoundStreamMemImage(&params, same.data(), static_cast<int>(same.size()), 0, sound, 2, -1, nullptr), 0);
    EXPECT_EQ(AddSoundStreamMemImage(&params, same.data(), static_cast<int>(same.size()), 0, sound, 0, -1, nullptr), 0);
    EXPECT_EQ(AddSoundStreamMemImage(&params, same.data(), static_cast<int>(same.size()), 0, sound, 2, -1, nullptr), -1);
    EXPECT_EQ(Record(sound)->Stream.EntryCount, 3);
    // 4000 frames and twice 2000; neither the refused format nor the fourth entry adds to the
    // total.
    EXPECT_EQ(GetSoundTotalSamples(sound), 8000);
}

// ---- Voices and the output's arithmetic ----

TEST(SoundVoices, GenericLockSplitsAtTheEndOfTheBuffer) {
    SOUND_OUTPUT_OPERATIONS deferring = kTestOutput;
    // The output hands the lock back, so the generic code has to work out the pieces itself from
    // the voice's wave block.
    deferring.LockVoice = [](SOUND_VOICE *, int, int, void **, int *, void **, int *) { return SOUND_PLATFORM_DEFERS; };
    SetSoundOutputOperations(&deferring);
    SOUND_VOICE voice = {};
    WAVEFORMATEX format = {WAVE_FORMAT_PCM, 2, 8000, 32000, 4, 16, 0};
    ASSERT_EQ(CreateSoundVoice(&voice, 4000, &format, nullptr, 0), 0);
    // The test supplies the memory itself; the pointers checked below all lie in this block.
    voice.WaveBlock = AllocSoundWaveBlock(4000, 0);
    uint8_t *data = static_cast<uint8_t *>(voice.WaveBlock->Data);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(data) % 16, 0u);
    void *r1, *r2;
    int s1, s2;
    // 3000 and 1000 end exactly at byte 4000, which is one piece and no second pointer.
    ASSERT_EQ(SoundVoiceLock(&voice, 3000, 1000, &r1, &s1, &r2, &s2), 0);
    EXPECT_EQ(r1, data + 3000);
    EXPECT_EQ(s1, 1000);
    EXPECT_EQ(r2, nullptr);
    // 3600 and 1000 pass the end by 600: the first piece has the last 400 bytes and the second
    // starts again at byte 0.
    ASSERT_EQ(SoundVoiceLock(&voice, 3600, 1000, &r1, &s1, &r2, &s2), 0);
    EXPECT_EQ(s1, 400);
    EXPECT_EQ(r2, data);
    EXPECT_EQ(s2, 600);
    // A start equal to the buffer's size is refused, not wrapped to 0.
    EXPECT_EQ(SoundVoiceLock(&voice, 4000, 10, &r1, &s1, &r2, &s2), -1);
    SoundVoiceSetPan(&voice, 20000);
    EXPECT_EQ(voice.Pan, 10000);
    SoundVoiceSetPan(&voice, -20000);
    EXPECT_EQ(voice.Pan, -10000);
    // 0 asks for the rate of the format the voice was made with.
    SoundVoiceSetFrequency(&voice, 0);
    int hz = 0;
    EXPECT_EQ(SoundVoiceGetFrequency(&voice, &hz), 0);
    EXPECT_EQ(hz, 8000);
    SOUND_VOICE copy = {};
    ASSERT_EQ(DuplicateSoundVoice(&copy, &voice, 0), 0);
    EXPECT_EQ(copy.Pan, -10000);
    // The length is counted in frames: 4000 bytes at 4 bytes each.
    EXPECT_EQ(copy.Length, 1000);
    ReleaseSoundVoice(&copy);
    ReleaseSoundVoice(&voice);
    // A released voice has to be marked as such, so that a second release does nothing but answer
    // -1.
    EXPECT_EQ(ReleaseSoundVoice(&voice), -1);
    // The table is a local variable, so it is withdrawn before the test returns.
    SetSoundOutputOperations(nullptr);
}

TEST(SoundVoices, ThreeDimensionalValuesApplyOnlyWhenTheyChange) {
    SetSoundOutputOperations(&kTestOutput);
    SOUND_VOICE voice = {};
    WAVEFORMATEX format = {WAVE_FORMAT_PCM, 1, 8000, 16000, 2, 16, 0};
    ASSERT_EQ(CreateSoundVoice(&voice, 2000, &format, nullptr, 1), 0);
    Tv(&voice)->Playing = 1;
    EXPECT_EQ(SoundVoiceSet3DPosition(&voice, VEC3_F{1, 2, 3}), 0);
    // A move of 0.0005 counts as no change: the call succeeds, but the output still sees a single
    // update.
    EXPECT_EQ(SoundVoiceSet3DPosition(&voice, VEC3_F{1, 2, 3.0005f}), 0);
    EXPECT_EQ(Tv(&voice)->Updates3D, 1);
    SOUND_VOICE flat = {};
    ASSERT_EQ(CreateSoundVoice(&flat, 2000, &format, nullptr, 0), 0);
    // A voice made with 0 as its last argument has no position to set.
    EXPECT_EQ(SoundVoiceSet3DPosition(&flat, VEC3_F{1, 2, 3}), -1);
    ReleaseSoundVoice(&flat);
    ReleaseSoundVoice(&voice);
    SetSoundOutputOperations(nullptr);
}

TEST(SoundOutput, DirectSoundVolumeAndPanFromChannelVolumes) {
    // In these cases the volume is the louder channel, held at 0 at most, and the pan is right
    // less left plus the given pan. Left 0 and right -5000 give volume 0 and pan -5000.
    struct Case {
        int left, right, pan, volume, outPan;
    } cases[] = {
        {0, 0, 0, 0, 0},
        {-10000, 0, 0, 0, 10000},
        {0, 0, -10000, 0, -10000},
        {0, 0, 10000, 0, 10000},
        {2000, 2000, 0, 0, 0},
        {0, -5000, 0, 0, -5000},
        {-2000, -2000, 5000, -2000, 5000},
    };
    for (const Case &c : cases) {
        // No case expects 1, so a result that was never written is noticed.
        int volume = 1, pan = 1;
        ComputeDirectSoundVolumePan(c.left, c.right, c.pan, &volume, &pan);
        EXPECT_EQ(volume, c.volume) << c.left << " " << c.right << " " << c.pan;
        EXPECT_EQ(pan, c.outPan) << c.left << " " << c.right << " " << c.pan;
    }
}

TEST(SoundModule, WithoutADeviceEverythingRefusesAndNothingStaysRegistered) {
    testOutput = TEST_OUTPUT_STATE{};
    testOutput.FailInit = true;
    ASSERT_EQ(SetSoundOutputOperations(&kTestOutput), 0);
    EXPECT_EQ(InitSoundModule(), -1);
    // A failed start must take back the registration of the sound handles, which would otherwise
    // outlive it.
    EXPECT_EQ(GetHandleKindTable(HANDLE_KIND_SOUND)->registered, 0);
    EXPECT_EQ(LoadSoundFile("Sound/any.wav", 3, -1), -1);
    // The waiting play type is used on purpose: without a device the call must return at once
    // rather than wait for an end that never comes.
    EXPECT_EQ(PlaySoundHandle(0, SOUND_PLAY_WAIT, 1), -1);
    EXPECT_EQ(StopSoundHandle(0), -1);
    EXPECT_EQ(PauseAllSoundHandles(1), -1);
    EXPECT_EQ(TerminateSoundModule(), -1);
    testOutput.FailInit = false;
    // The failed start must leave the module able to start again once a device is there.
    EXPECT_EQ(InitSoundModule(), 0) << "a later start works";
    EXPECT_EQ(TerminateSoundModule(), 0);
    SetSoundOutputOperations(nullptr);
}

TEST(SoundModule, SamplesAndMillisecondsConvertWithoutOverflow) {
    EXPECT_EQ(MillisecondsToSamples(44100, 1000), 44100);
    EXPECT_EQ(MillisecondsToSamples(44100, 1500), 66150);
    // The product before the division is about 1.76 million million, far beyond 32 bits, although
    // the result fits.
    EXPECT_EQ(MillisecondsToSamples(44100, 40000000), 1764000000);
    // 44099 * 1000 / 44100 is just under 1000 and is cut down, not rounded.
    EXPECT_EQ(SamplesToMilliseconds(44100, 44099), 999);
    EXPECT_EQ(MillisecondsToSamples(44100, -1000), -44100);
    EXPECT_EQ(MillisecondsToSamples(8000, 536871012), INT_MAX) << "held at the limit, not wrapped to 800";
    EXPECT_EQ(MillisecondsToSamples(8000, -536871012), INT_MIN);
    // A rate of 0 gives 0 instead of a division by zero.
    EXPECT_EQ(SamplesToMilliseconds(0, 100), 0);
}

}  // namespace
