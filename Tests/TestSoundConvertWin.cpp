// The Windows methods of the sound converter under Wine's real ACM and DirectShow: compressed
// WAVEs (made with sox) and MP3s (made with lame) from the fixtures, MP3 frame scans over files
// built here, seeks against a straight decode, the DirectShow filters in a real graph, and
// damaged files.
#include "RvApiTableWin.h"
#include "RvFile.h"
#include "RvMemReaderWin.h"
#include "RvMemory.h"
#include "RvSampleGrabberWin.h"
#include "RvSound.h"
#include "RvSoundConvert.h"
#include "RvSoundConvertWin.h"
#include "RvWatchedCallWin.h"
#include "AllocationCost.h"
#include "LogCapture.h"
#include "SoundConverterFixture.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

using namespace Ruvio;
using RuvioTest::ConverterOver;
using RuvioTest::LogCapture;

namespace {

using Bytes = std::vector<uint8_t>;

Bytes Fixture(const char *name) {
    std::vector<unsigned char> bytes = RuvioTest::ReadWholeFile(RuvioTest::FixturePath(std::string("SoundConvert/") + name));
    return Bytes(bytes.begin(), bytes.end());
}

void PutLE16(Bytes &b, uint32_t v) {
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
}
void PutLE32(Bytes &b, uint32_t v) {
    PutLE16(b, v & 0xFFFF);
    PutLE16(b, v >> 16);
}
void SetLE32(Bytes &b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; i++) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}
void PutChunk(Bytes &b, const char *id, const Bytes &data) {
    b.insert(b.end(), id, id + 4);
    PutLE32(b, static_cast<uint32_t>(data.size()));
    b.insert(b.end(), data.begin(), data.end());
    if (data.size() & 1) b.push_back(0);
}

// A log text without the milliseconds each line starts with.
std::wstring WithoutTimes(const std::wstring &text) {
    std::wstring out;
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find(L'\n', at);
        end = end == std::wstring::npos ? text.size() : end + 1;
        size_t colon = text.find(L':', at);
        out += text.substr(colon < end ? colon + 1 : at, end - (colon < end ? colon + 1 : at));
        at = end;
    }
    return out;
}

int SampleAt(const Bytes &pcm, size_t index) { return static_cast<int16_t>(pcm[index * 2] | (pcm[index * 2 + 1] << 8)); }

// The chunks of a RIFF WAVE file, in order, with their data.
struct RiffChunk {
    std::string Id;
    Bytes Data;
};

std::vector<RiffChunk> SplitWave(const Bytes &file) {
    std::vector<RiffChunk> chunks;
    for (size_t at = 12; at + 8 <= file.size();) {
        uint32_t size = file[at + 4] | (file[at + 5] << 8) | (file[at + 6] << 16) | (static_cast<uint32_t>(file[at + 7]) << 24);
        size_t end = std::min(file.size(), at + 8 + size);
        chunks.push_back({std::string(file.begin() + at, file.begin() + at + 4), Bytes(file.begin() + at + 8, file.begin() + end)});
        at = end + (size & 1);
    }
    return chunks;
}

Bytes JoinWave(const std::vector<RiffChunk> &chunks) {
    Bytes body = {'W', 'A', 'V', 'E'};
    for (const RiffChunk &c : chunks) PutChunk(body, c.Id.c_str(), c.Data);
    Bytes file = {'R', 'I', 'F', 'F'};
    PutLE32(file, static_cast<uint32_t>(body.size()));
    file.insert(file.end(), body.begin(), body.end());
    return file;
}

Bytes PcmWave(int frames) {
    Bytes format;
    PutLE16(format, 1);
    PutLE16(format, 1);
    PutLE32(format, 8000);
    PutLE32(format, 16000);
    PutLE16(format, 2);
    PutLE16(format, 16);
    Bytes data;
    for (int i = 0; i < frames; i++) PutLE16(data, static_cast<uint32_t>(i * 37) & 0xFFFF);
    return JoinWave({{"fmt ", format}, {"data", data}});
}

// Frequency and peak level of one channel of 16-bit PCM, past the first 100 frames. A half wave is
// counted when the signal swings from below -2000 to above 2000 or back, so that the coding noise
// around zero makes no crossings.
struct TONE {
    double Frequency;
    int Peak;
};

TONE MeasureTone(const Bytes &pcm, int channels, int rate) {
    size_t frames = pcm.size() / 2 / channels;
    int halfWaves = 0, peak = 0, side = 0;
    size_t first = 100, last = frames > 200 ? frames - 100 : frames;
    size_t firstSwing = 0, lastSwing = 0;
    for (size_t i = first; i < last; i++) {
        int value = SampleAt(pcm, i * channels);
        peak = std::max(peak, std::abs(value));
        int now = value > 2000 ? 1 : value < -2000 ? -1 : side;
        if (now != side && side != 0) {
            if (halfWaves == 0) firstSwing = i;
            lastSwing = i;
            halfWaves++;
        }
        side = now;
    }
    if (halfWaves < 2) return {0, peak};
    double seconds = static_cast<double>(lastSwing - firstSwing) / rate;
    return {(halfWaves - 1) / 2.0 / seconds, peak};
}

class WinSoundConvert : public RuvioTest::SoundConverterSuite {
protected:
    int allocations = 0;
    void SetUp() override { allocations = GetAllocCount(); }
    void TearDown() override { EXPECT_EQ(GetAllocCount(), allocations) << "a block was left allocated"; }
};

// Skips DirectShow where a test is about the ACM methods.
constexpr int kAcmOnly = SOUND_CONVERT_SKIP_DIRECTSHOW;

// ---- the module ----

TEST_F(WinSoundConvert, TheConverterModuleStartsOnceAndLoadsTheAcm) {
    EXPECT_NE(GetAcmFunctions()->Module, nullptr);
    EXPECT_NE(GetAcmFunctions()->StreamSize, nullptr);
    EXPECT_EQ(InitSoundConverter(), -1) << "already started";
    EXPECT_EQ(WinInitSoundConverter(), 0) << "a second load is no load";
    EXPECT_EQ(TerminateSoundConverter(), 0);
    EXPECT_EQ(GetAcmFunctions()->Module, nullptr);
    EXPECT_EQ(TerminateSoundConverter(), -1) << "not started";
    {
        ConverterOver conv(Fixture("ima-adpcm.wav"), kAcmOnly);
        EXPECT_EQ(conv.result(), -1) << "no ACM, no ACM method";
    }
    EXPECT_EQ(InitSoundConverter(), 0);
}

// ---- compressed WAVE ----

TEST_F(WinSoundConvert, CompressedWavesDecodeToTheirToneAndLength) {
    // Each holds 1.5 s (12000 samples) of 440 Hz at half of full scale, 8000 Hz mono.
    struct Case {
        const char *file;
        uint16_t tag;
        int samplesPerBlock;
    } cases[] = {
        {"ima-adpcm.wav", 0x11, 505}, {"ms-adpcm.wav", 0x02, 500}, {"u-law.wav", 0x07, 1},
        {"a-law.wav", 0x06, 1},       {"gsm-full-rate.wav", 0x31, 320},
    };
    for (const Case &c : cases) {
        Bytes file = Fixture(c.file);
        ASSERT_FALSE(file.empty()) << c.file;
        ConverterOver conv(file);
        ASSERT_EQ(conv.result(), 0) << c.file;
        SOUND_CONVERTER *converter = conv.get();
        EXPECT_EQ(converter->Method, SOUND_CONVERT_METHOD_ACM) << c.file;
        EXPECT_EQ(AcmState(converter)->SourceFormat->wFormatTag, c.tag) << c.file;
        EXPECT_EQ(AcmState(converter)->TotalSamples, -1);
        const WAVEFORMATEX &f = converter->OutputFormat;
        EXPECT_EQ(f.wFormatTag, 1);
        EXPECT_EQ(f.nChannels, 1);
        EXPECT_EQ(f.nSamplesPerSec, 8000u);
        EXPECT_EQ(f.wBitsPerSample, 16);
        EXPECT_EQ(f.nBlockAlign, 2);
        EXPECT_EQ(converter->ReadBufferSize, 16000);

        int size = GetSoundConverterDataSize(converter);
        Bytes pcm = conv.DecodeAll();
        int samples = static_cast<int>(pcm.size() / 2);
        EXPECT_GE(samples, 12000 - c.samplesPerBlock) << c.file;
        EXPECT_LT(samples, 12000 + c.samplesPerBlock) << c.file;
        EXPECT_EQ(static_cast<int>(pcm.size()), size) << c.file << ": the size told is the size decoded";
        TONE tone = MeasureTone(pcm, 1, 8000);
        EXPECT_NEAR(tone.Frequency, 440.0, 4.0) << c.file;
        EXPECT_NEAR(tone.Peak, 16384, 2000) << c.file;
    }
}

TEST_F(WinSoundConvert, BlockReadsDeliverTheWholeDecodeThenEnd) {
    Bytes file = Fixture("ima-adpcm.wav");
    Bytes whole = ConverterOver(file).DecodeAll();
    ConverterOver conv(file);
    ASSERT_EQ(conv.result(), 0);
    EXPECT_EQ(conv.ReadToEnd(), whole);
    EXPECT_EQ(conv.get()->EndFlag, 1);
    EXPECT_EQ(conv.Read(100).size(), 0u);
}

TEST_F(WinSoundConvert, PlainWaveGoesThroughTheAcmWhenThePortableMethodsAreSkipped) {
    Bytes file = PcmWave(3000);
    ConverterOver conv(file, SOUND_CONVERT_SKIP_WAVE | SOUND_CONVERT_SKIP_OGG_VORBIS | SOUND_CONVERT_SKIP_OPUS);
    ASSERT_EQ(conv.result(), 0);
    EXPECT_EQ(conv.get()->Method, SOUND_CONVERT_METHOD_ACM);
    EXPECT_EQ(GetSoundConverterDataSize(conv.get()), 6000);
    Bytes pcm = conv.DecodeAll();
    ASSERT_EQ(pcm.size(), 6000u);
    for (int i = 0; i < 3000; i++) ASSERT_EQ(SampleAt(pcm, i), static_cast<int16_t>(i * 37)) << i;
}

TEST_F(WinSoundConvert, OnlyABextChunkMayComeBeforeTheFormat) {
    std::vector<RiffChunk> chunks = SplitWave(Fixture("ima-adpcm.wav"));
    ASSERT_EQ(chunks[0].Id, "fmt ");
    Bytes decoded = ConverterOver(JoinWave(chunks)).DecodeAll();
    struct Case {
        const char *name;
        std::vector<RiffChunk> before;
        int result;
    } cases[] = {
        {"bext of odd size", {{"bext", Bytes(603, 'b')}}, 0},
        {"LIST", {{"LIST", Bytes(10, 'l')}}, -1},
        {"bext then LIST", {{"bext", Bytes(8, 'b')}, {"LIST", Bytes(4, 'l')}}, -1},
    };
    for (const Case &c : cases) {
        std::vector<RiffChunk> all = c.before;
        all.insert(all.end(), chunks.begin(), chunks.end());
        ConverterOver conv(JoinWave(all), kAcmOnly);
        ASSERT_EQ(conv.result(), c.result) << c.name;
        if (c.result == 0) {
            EXPECT_EQ(conv.DecodeAll(), decoded) << c.name;
        }
    }
}

TEST_F(WinSoundConvert, DataBeyondTheFileIsReadToWhatIsPresent) {
    Bytes file = Fixture("ima-adpcm.wav");
    std::vector<RiffChunk> chunks = SplitWave(file);
    size_t dataAt = file.size() - chunks.back().Data.size();
    ASSERT_EQ(chunks.back().Id, "data");
    Bytes whole = ConverterOver(file).DecodeAll();

    struct Case {
        const char *name;
        uint32_t sizeField;
        size_t cut;  // data bytes kept
        size_t samples;
    } cases[] = {
        {"size beyond the file", 0x7FFFFFF0, 6144, whole.size() / 2},
        {"size all ones", 0xFFFFFFFF, 6144, whole.size() / 2},
        {"file cut after 10 of 12 blocks", 6144, 2560 + 100, 10 * 505},
    };
    for (const Case &c : cases) {
        Bytes damaged(file.begin(), file.begin() + static_cast<long>(dataAt + c.cut));
        SetLE32(damaged, dataAt - 4, c.sizeField);
        ConverterOver conv(damaged, kAcmOnly);
        ASSERT_EQ(conv.result(), 0) << c.name;
        EXPECT_EQ(conv.get()->DataSize, static_cast<int>(c.cut)) << c.name;
        Bytes pcm = conv.DecodeAll();
        ASSERT_EQ(pcm.size(), c.samples * 2) << c.name;
        EXPECT_TRUE(std::equal(pcm.begin(), pcm.end(), whole.begin())) << c.name;
    }
}

TEST_F(WinSoundConvert, DamagedFormatChunksAreRefused) {
    std::vector<RiffChunk> chunks = SplitWave(Fixture("ima-adpcm.wav"));
    auto withFormat = [&](auto change) {
        std::vector<RiffChunk> copy = chunks;
        change(copy[0].Data);
        return JoinWave(copy);
    };
    struct Case {
        const char *name;
        Bytes file;
    } cases[] = {
        {"extra bytes beyond the chunk", withFormat([](Bytes &f) { f[16] = 40; })},
        {"no channels", withFormat([](Bytes &f) { f[2] = 0; })},
        {"block align 0", withFormat([](Bytes &f) { f[12] = f[13] = 0; })},
        {"sample rate 0", withFormat([](Bytes &f) { f[4] = f[5] = f[6] = f[7] = 0; })},
        {"format of 14 bytes", withFormat([](Bytes &f) { f.resize(14); })},
        {"unknown codec", withFormat([](Bytes &f) { f[0] = 0x34; f[1] = 0x12; })},
    };
    for (const Case &c : cases) {
        LogCapture log;
        ConverterOver conv(c.file, kAcmOnly | SOUND_CONVERT_SKIP_WAVE);
        EXPECT_EQ(conv.result(), -1) << c.name;
        EXPECT_EQ(log.Text(), L"") << c.name << ": the ACM methods refuse quietly";
    }
    // A format chunk whose size reaches past the file.
    Bytes file = JoinWave(chunks);
    SetLE32(file, 16, 0xFFFFFF00);
    EXPECT_EQ(ConverterOver(file, kAcmOnly).result(), -1);
    SetLE32(file, 16, 0x7FFFFFFF);
    EXPECT_EQ(ConverterOver(file, kAcmOnly).result(), -1);
}

// Cuts and byte flips of a valid file: no crash, no leak, never more output than the whole decode
// could make of the bytes.
TEST_F(WinSoundConvert, MutatedCompressedFilesNeverCrashOrLeak) {
    for (const char *name : {"ima-adpcm.wav", "ms-adpcm.wav", "gsm-full-rate.wav", "mpeg2-layer3.mp3"}) {
        Bytes valid = Fixture(name);
        uint32_t state = 77;
        auto next = [&state]() {
            state = state * 1664525u + 1013904223u;
            return state >> 8;
        };
        for (int round = 0; round < 60; round++) {
            Bytes file = valid;
            if (round % 3 == 0) {
                file.resize(next() % file.size());
            } else {
                for (int i = 0; i < 1 + round % 4; i++) {
                    size_t at = next() % 2 ? next() % 120 : next() % file.size();
                    file[at] = static_cast<uint8_t>(next());
                }
            }
            ConverterOver conv(file, kAcmOnly);
            if (conv.result() != 0) continue;
            int total = GetSoundConverterDataSize(conv.get());
            Bytes pcm = total >= 0 && total < 8 * 1024 * 1024 ? conv.DecodeAll() : conv.Read(1 << 20);
            EXPECT_LE(pcm.size(), 4u * 1024 * 1024) << name << " round " << round;
        }
    }
}

// ---- seeks ----

// Every seek lands on the bytes a straight decode has at that place.
void CheckSeeksAgainstStraightDecode(const Bytes &file, int loopStartSample) {
    Bytes straight = ConverterOver(file).DecodeAll();
    ConverterOver conv(file);
    ASSERT_EQ(conv.result(), 0);
    SOUND_CONVERTER *c = conv.get();
    const int align = c->OutputFormat.nBlockAlign;
    const int loopStart = loopStartSample * align;
    ASSERT_LT(loopStart + 20000, static_cast<int>(straight.size()));
    ASSERT_EQ(SetSoundConverterLoopStart(c, loopStartSample), 0);
    auto expectAt = [&](int sample, const char *what) {
        Bytes got = conv.Read(4000);
        size_t at = static_cast<size_t>(sample) * align;
        size_t expected = std::min<size_t>(4000, straight.size() - at);
        ASSERT_EQ(got.size(), expected) << what;
        EXPECT_TRUE(std::equal(got.begin(), got.end(), straight.begin() + static_cast<long>(at))) << what;
    };

    // Reading past the loop start: the pre-decoder stops within 10240 bytes before it.
    Bytes head = conv.Read(loopStart + 8000);
    ASSERT_EQ(head.size(), static_cast<size_t>(loopStart + 8000));
    EXPECT_TRUE(std::equal(head.begin(), head.end(), straight.begin()));
    ACM_METHOD_STATE *state = AcmState(c);
    EXPECT_LE(state->LoopStartOutputPosition, loopStart);
    EXPECT_GE(state->LoopStartOutputPosition, loopStart - 10240 - c->ReadBufferSize);
    EXPECT_GT(state->LoopStartOutputPosition, 0);

    // Back to the loop start: the pre-decoder's stream is taken over, no restart.
    HACMSTREAM preDecoder = state->LoopStartStream;
    EXPECT_EQ(SeekSoundConverter(c, loopStartSample), 0);
    EXPECT_EQ(state->MainStream, preDecoder);
    expectAt(loopStartSample, "back to the loop start");

    // Forward past the read buffer, forward within it, and back to the start.
    int ahead = loopStartSample + 9000 / align * 2;
    EXPECT_EQ(SeekSoundConverter(c, ahead), 0);
    expectAt(ahead, "far forward");
    EXPECT_EQ(SeekSoundConverter(c, ahead + 2000 + 100), 0);
    expectAt(ahead + 2000 + 100, "forward within the buffer");
    EXPECT_EQ(SeekSoundConverter(c, 3), 0);
    expectAt(3, "back near the start");
    EXPECT_EQ(SeekSoundConverter(c, loopStartSample), 0);
    expectAt(loopStartSample, "the loop start again");

    // Past the end: nothing more, until a seek back.
    EXPECT_EQ(SeekSoundConverter(c, static_cast<int>(straight.size()) / align + 100), 0);
    EXPECT_EQ(conv.Read(100).size(), 0u);
    EXPECT_EQ(SeekSoundConverter(c, 50), 0);
    expectAt(50, "after the end");

    // A loop start moved before the pre-decoder starts it again from the beginning.
    int earlier = loopStartSample / 2;
    ASSERT_EQ(SetSoundConverterLoopStart(c, earlier), 0);
    EXPECT_EQ(SeekSoundConverter(c, ahead), 0);
    expectAt(ahead, "forward with the earlier loop start");
    EXPECT_GT(state->LoopStartOutputPosition, 0);
    EXPECT_LE(state->LoopStartOutputPosition, earlier * align);
    preDecoder = state->LoopStartStream;
    EXPECT_EQ(SeekSoundConverter(c, earlier), 0);
    EXPECT_EQ(state->MainStream, preDecoder);
    expectAt(earlier, "back to the earlier loop start");
}

TEST_F(WinSoundConvert, SeeksGiveTheSamplesOfAStraightDecode) {
    {
        SCOPED_TRACE("IMA ADPCM");
        // Its blocks stand alone, so four copies of the data make a longer file of the same tone.
        std::vector<RiffChunk> chunks = SplitWave(Fixture("ima-adpcm.wav"));
        Bytes data = chunks.back().Data;
        for (int i = 0; i < 3; i++) chunks.back().Data.insert(chunks.back().Data.end(), data.begin(), data.end());
        CheckSeeksAgainstStraightDecode(JoinWave(chunks), 14000);
    }
    {
        SCOPED_TRACE("MP3");
        CheckSeeksAgainstStraightDecode(Fixture("mpeg1-layer3.mp3"), 12000);
    }
}

// ---- MP3 ----

TEST_F(WinSoundConvert, Mp3DecodesThroughTheAcm) {
    struct Case {
        const char *file;
        int channels, rate, frames, samplesPerFrame;
    } cases[] = {{"mpeg1-layer3.mp3", 2, 44100, 21, 1152}, {"mpeg2-layer3.mp3", 1, 16000, 30, 576}};
    for (const Case &c : cases) {
        Bytes file = Fixture(c.file);
        ConverterOver conv(file);
        ASSERT_EQ(conv.result(), 0) << c.file;
        SOUND_CONVERTER *converter = conv.get();
        EXPECT_EQ(converter->Method, SOUND_CONVERT_METHOD_ACM);
        const WAVEFORMATEX &f = converter->OutputFormat;
        EXPECT_EQ(f.wFormatTag, 1);
        EXPECT_EQ(f.nChannels, c.channels);
        EXPECT_EQ(f.nSamplesPerSec, static_cast<DWORD>(c.rate));
        EXPECT_EQ(f.wBitsPerSample, 16);
        EXPECT_EQ(converter->ReadBufferSize, static_cast<int>(f.nAvgBytesPerSec * 4 / 3 / f.nBlockAlign * f.nBlockAlign));
        EXPECT_EQ(AcmState(converter)->TotalSamples, c.frames * c.samplesPerFrame);
        EXPECT_EQ(GetSoundConverterDataSize(converter), c.frames * c.samplesPerFrame * f.nBlockAlign);
        EXPECT_EQ(converter->DataStart, 0);
        EXPECT_EQ(converter->DataSize, static_cast<int>(file.size()));

        const MPEGLAYER3WAVEFORMAT *source = reinterpret_cast<const MPEGLAYER3WAVEFORMAT *>(AcmState(converter)->SourceFormat);
        EXPECT_EQ(source->wfx.wFormatTag, 0x55);
        EXPECT_EQ(source->wfx.cbSize, 12);
        EXPECT_EQ(source->nCodecDelay, 700);
        EXPECT_EQ(source->nFramesPerBlock, 1);

        Bytes pcm = conv.DecodeAll();
        size_t frameBytes = static_cast<size_t>(c.samplesPerFrame) * f.nBlockAlign;
        EXPECT_EQ(pcm.size(), static_cast<size_t>(GetSoundConverterDataSize(converter))) << c.file;
        TONE tone = MeasureTone(Bytes(pcm.begin() + static_cast<long>(frameBytes * 2), pcm.end()), c.channels, c.rate);
        EXPECT_NEAR(tone.Frequency, 440.0, 6.0) << c.file;
        EXPECT_NEAR(tone.Peak, 16384, 3000) << c.file;
    }
}

TEST_F(WinSoundConvert, ParsesMpegAudioFrameHeaders) {
    struct Case {
        uint8_t h[4];
        int result;
        int layer, lsf, channels, rate, bitrate, length, samples;
    } cases[] = {
        // MPEG-1 Layer III 128 kbit/s 44100 Hz, joint stereo, without and with padding.
        {{0xFF, 0xFB, 0x90, 0x64}, 0, 2, 0, 2, 44100, 128, 417, 1152},
        {{0xFF, 0xFB, 0x92, 0x64}, 0, 2, 0, 2, 44100, 128, 418, 1152},
        // MPEG-1 Layer III 320 kbit/s 48000 Hz, single channel.
        {{0xFF, 0xFB, 0xE4, 0xC0}, 0, 2, 0, 1, 48000, 320, 960, 1152},
        // MPEG-1 Layer II 192 kbit/s 32000 Hz; Layer I 448 kbit/s 44100 Hz with padding.
        {{0xFF, 0xFD, 0xA8, 0x00}, 0, 1, 0, 2, 32000, 192, 864, 1152},
        {{0xFF, 0xFF, 0xE2, 0x00}, 0, 0, 0, 2, 44100, 448, (12000 * 448 / 44100 + 1) * 4, 384},
        // MPEG-2 Layer III 144 kbit/s at 22050, 24000 and 16000 Hz, one with padding.
        {{0xFF, 0xF3, 0xD0, 0x00}, 0, 2, 1, 2, 22050, 144, 72000 * 144 / 22050, 576},
        {{0xFF, 0xF3, 0xD6, 0xC0}, 0, 2, 1, 1, 24000, 144, 72000 * 144 / 24000 + 1, 576},
        {{0xFF, 0xF3, 0xD8, 0x00}, 0, 2, 1, 2, 16000, 144, 72000 * 144 / 16000, 576},
        // MPEG-2 Layer II 160 kbit/s 24000 Hz: 1152 samples a frame, as in MPEG-1.
        {{0xFF, 0xF5, 0xE4, 0x00}, 0, 1, 1, 2, 24000, 160, 144000 * 160 / 24000, 1152},
        // MPEG-2 Layer I 256 kbit/s 16000 Hz.
        {{0xFF, 0xF7, 0xE8, 0x00}, 0, 0, 1, 2, 16000, 256, (12000 * 256 / 16000) * 4, 384},
        // Refused fields: layer 0, bit-rate index 15, free format, sample-rate index 3.
        {{0xFF, 0xF9, 0x90, 0x00}, -1},
        {{0xFF, 0xFB, 0xF0, 0x00}, -1},
        {{0xFF, 0xFB, 0x00, 0x00}, -1},
        {{0xFF, 0xFB, 0x9C, 0x00}, -1},
        // No sync: MPEG-2.5 (11 bits set), a wrong first byte.
        {{0xFF, 0xE3, 0x90, 0x00}, -2},
        {{0xFE, 0xFB, 0x90, 0x00}, -2},
    };
    for (const Case &c : cases) {
        MPEG_FRAME_INFO info;
        std::memset(&info, 0xCC, sizeof(info));
        int result = ParseMpegAudioFrameHeader(c.h, &info);
        char name[32];
        snprintf(name, sizeof(name), "%02X %02X %02X %02X", c.h[0], c.h[1], c.h[2], c.h[3]);
        ASSERT_EQ(result, c.result) << name;
        if (result != 0) continue;
        EXPECT_EQ(info.LayerIndex, c.layer) << name;
        EXPECT_EQ(info.LowSamplingFrequency, c.lsf) << name;
        EXPECT_EQ(info.Channels, c.channels) << name;
        EXPECT_EQ(info.SampleRate, c.rate) << name;
        EXPECT_EQ(info.Bitrate, c.bitrate) << name;
        EXPECT_EQ(info.FrameLength, c.length) << name;
        EXPECT_EQ(info.SamplesPerFrame, c.samples) << name;
        EXPECT_EQ(info.Padding, (c.h[2] >> 1) & 1) << name;
        EXPECT_EQ(info.BitrateIndex, c.h[2] >> 4) << name;
        EXPECT_EQ(info.SampleRateIndex, (c.h[2] >> 2) & 3) << name;
    }
}

// Frames of MPEG-2 Layer III at 8 kbit/s and 16000 Hz: 36 bytes, 576 samples each, the payload zero.
Bytes SmallFrames(int count) {
    Bytes frames;
    for (int i = 0; i < count; i++) {
        Bytes frame(36, 0);
        frame[0] = 0xFF, frame[1] = 0xF3, frame[2] = 0x18, frame[3] = 0xC4;
        frames.insert(frames.end(), frame.begin(), frame.end());
    }
    return frames;
}

Bytes Id3v2(int majorVersion, int flags, uint32_t size) {
    Bytes tag = {'I', 'D', '3', static_cast<uint8_t>(majorVersion), 0, static_cast<uint8_t>(flags)};
    for (int shift = 21; shift >= 0; shift -= 7) tag.push_back(static_cast<uint8_t>((size >> shift) & 0x7F));
    tag.resize(10 + size, 0xFF);  // 0xFF 0xFF inside a tag would be a bad header if it were scanned
    if (majorVersion == 4 && (flags & 0x10)) {
        Bytes footer = {'3', 'D', 'I', 4, 0, static_cast<uint8_t>(flags)};
        footer.insert(footer.end(), tag.begin() + 6, tag.begin() + 10);
        tag.insert(tag.end(), footer.begin(), footer.end());
    }
    return tag;
}

Bytes Id3v1() {
    Bytes tag = {'T', 'A', 'G'};
    tag.resize(128, 0xFF);
    return tag;
}

Bytes Join(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes &p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

TEST_F(WinSoundConvert, Mp3FrameScanStepsOverTagsAndJunk) {
    Bytes junk = {0x00, 0x12, 0xFF, 0x00, 0x34, 0xFF, 0xE0, 0x56, 0x78};  // two syncs that are none
    Bytes tag3 = {'T', 'A', 'G'};
    struct Case {
        const char *name;
        Bytes file;
        int result;
        int dataStart, dataSize, frames;
    } cases[] = {
        {"plain", SmallFrames(10), 0, 0, 360, 10},
        {"ID3v2.3", Join({Id3v2(3, 0, 300), SmallFrames(10)}), 0, 310, 360, 10},
        {"ID3v2.3 with the footer bit", Join({Id3v2(3, 0x10, 300), SmallFrames(10)}), 0, 310, 360, 10},
        {"ID3v2.4 with footer", Join({Id3v2(4, 0x10, 300), SmallFrames(10)}), 0, 320, 360, 10},
        {"ID3v1", Join({SmallFrames(10), Id3v1()}), 0, 0, 360, 10},
        {"both tags", Join({Id3v2(4, 0, 50), SmallFrames(10), Id3v1()}), 0, 60, 360, 10},
        {"junk before the first frame", Join({junk, SmallFrames(10)}), 0, 9, 360, 10},
        {"a last frame cut short", Join({SmallFrames(10), Bytes{0xFF, 0xF3, 0x18, 0xC4, 0, 0}}), 0, 0, 366, 11},
        {"128 bytes are not searched for ID3v1", Join({tag3, SmallFrames(3), Bytes(17, 0)}), 0, 3, 125, 3},
        {"129 bytes are", Join({Bytes{0}, tag3, SmallFrames(3), Bytes(17, 0)}), -1, 0, 0, 0},
        {"a bad header after a valid sync", Join({junk, Bytes{0xFF, 0xF3, 0xF8, 0xC4}, SmallFrames(10)}), -1, 0, 0, 0},
        {"a bad header between frames", Join({SmallFrames(3), Bytes{0xFF, 0xF1, 0x18, 0xC4}, SmallFrames(3)}), -1, 0, 0, 0},
        {"no frame", junk, -1, 0, 0, 0},
        {"a small tag", Join({Id3v2(3, 0, 10), SmallFrames(2)}), 0, 20, 72, 2},
        {"a tag size past the end", [] {
             Bytes f = Join({Id3v2(3, 0, 100), SmallFrames(2)});
             f[8] = 3, f[9] = 16;  // 400 bytes
             return f;
         }(), -1, 0, 0, 0},
        {"an ID3 size field of all ones", [] {
             Bytes f = Join({Id3v2(4, 0x10, 10), SmallFrames(2)});
             f[6] = f[7] = f[8] = f[9] = 0xFF;
             return f;
         }(), -1, 0, 0, 0},
    };
    for (const Case &c : cases) {
        ConverterOver conv(c.file, kAcmOnly);
        ASSERT_EQ(conv.result(), c.result) << c.name;
        if (c.result != 0) continue;
        EXPECT_EQ(conv.get()->DataStart, c.dataStart) << c.name;
        EXPECT_EQ(conv.get()->DataSize, c.dataSize) << c.name;
        EXPECT_EQ(AcmState(conv.get())->TotalSamples, c.frames * 576) << c.name;
        EXPECT_EQ(AcmState(conv.get())->CompressedSize, c.dataSize) << c.name;
        EXPECT_EQ(GetSoundConverterDataSize(conv.get()), c.frames * 576 * 2) << c.name;
    }
}

TEST_F(WinSoundConvert, Mp3WithTagsDecodesLikeTheBareFile) {
    Bytes bare = Fixture("mpeg2-layer3.mp3");
    Bytes expected = ConverterOver(bare).DecodeAll();
    ASSERT_FALSE(expected.empty());
    Bytes junk(333, 0x20);
    Bytes tagged = Join({Id3v2(4, 0x10, 1000), junk, bare, Id3v1()});
    ConverterOver conv(tagged);
    ASSERT_EQ(conv.result(), 0);
    EXPECT_EQ(conv.get()->DataStart, 1020 + 333);
    EXPECT_EQ(conv.DecodeAll(), expected);
}

// ---- MPEG audio in WAVE ----

// MPEG audio in a WAVE is sized by its whole frames, as an MP3 is. The codec sized it from the bytes
// per second the header states, and ffmpeg states the bit rate it was asked for: the first file,
// whose frames are at 32 kbit/s, states 8 and reported four times the sound it holds. Its frames
// follow their own lengths, not the block align ffmpeg states (a frame's samples, 576 or 1152): the
// first file lost 10 of its 22 frames to the last whole block and the second 1 of its 9, and the
// last file, whose frames of 1440 bytes are longer than its block, decoded to nothing.
TEST_F(WinSoundConvert, MpegAudioInAWaveIsSizedByItsFrames) {
    struct Case {
        const char *file;
        uint16_t tag;
        int channels, rate, frames, samplesPerFrame;
    } cases[] = {
        {"mpeg1-layer3-stating-8kbps.wav", 0x55, 2, 48000, 22, 1152},
        {"mpeg25-layer3.wav", 0x55, 1, 8000, 9, 576},
        {"mpeg1-layer2.wav", 0x50, 1, 48000, 21, 1152},
        {"mpeg1-layer3-320kbps.wav", 0x55, 1, 32000, 4, 1152},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        ConverterOver conv(Fixture(c.file), kAcmOnly);
        ASSERT_EQ(conv.result(), 0);
        SOUND_CONVERTER *converter = conv.get();
        EXPECT_EQ(converter->Method, SOUND_CONVERT_METHOD_ACM);
        EXPECT_EQ(AcmState(converter)->SourceFormat->wFormatTag, c.tag);
        const WAVEFORMATEX &f = converter->OutputFormat;
        EXPECT_EQ(f.nChannels, c.channels);
        EXPECT_EQ(f.nSamplesPerSec, static_cast<DWORD>(c.rate));
        EXPECT_EQ(AcmState(converter)->TotalSamples, c.frames * c.samplesPerFrame);
        int size = GetSoundConverterDataSize(converter);
        EXPECT_EQ(size, c.frames * c.samplesPerFrame * f.nBlockAlign);
        Bytes pcm = conv.DecodeAll();
        EXPECT_EQ(static_cast<int>(pcm.size()), size) << "the size told is the size decoded";
        EXPECT_NEAR(MeasureTone(pcm, c.channels, c.rate).Frequency, 440.0, 6.0);
    }
}

// One MPEG audio frame: its header, then zeros to its length.
Bytes MpegFrame(std::initializer_list<uint8_t> header, size_t length) {
    Bytes frame(header);
    frame.resize(length, 0);
    return frame;
}

// The frames of MPEG audio data are counted as a decoder fed the data finds them: the bytes of one
// frame back that frame alone, a frame must be whole, and a header that tells no length starts none.
TEST_F(WinSoundConvert, CountsTheWholeMpegFramesOfData) {
    const Bytes layer3 = MpegFrame({0xFF, 0xF3, 0x14, 0xC4}, 24);    // MPEG-2, 8 kbit/s, 24000 Hz: 576 samples
    const Bytes mpeg25 = MpegFrame({0xFF, 0xE3, 0x18, 0xC4}, 72);    // MPEG-2.5, 8 kbit/s, 8000 Hz: 576
    const Bytes layer2 = MpegFrame({0xFF, 0xFD, 0x14, 0xC0}, 96);    // MPEG-1, 32 kbit/s, 48000 Hz: 1152
    const Bytes layer1 = MpegFrame({0xFF, 0xFF, 0x18, 0xC0}, 48);    // MPEG-1, 32 kbit/s, 32000 Hz: 384
    const Bytes freeFormat = MpegFrame({0xFF, 0xFB, 0x04, 0xC4}, 96);
    const Bytes reservedVersion = MpegFrame({0xFF, 0xEB, 0x14, 0xC4}, 96);
    const Bytes junk = {0x00, 0xFF, 0x12, 0xFF, 0xE0, 0x56};
    Bytes headerInside = layer3;
    std::copy(layer3.begin(), layer3.begin() + 4, headerInside.begin() + 8);
    Bytes headersEveryFourBytes;
    for (int i = 0; i < 24; i++)
        headersEveryFourBytes.insert(headersEveryFourBytes.end(), layer3.begin(), layer3.begin() + 4);
    struct Case {
        const char *name;
        Bytes data;
        int64_t samples;
    } cases[] = {
        {"three frames", Join({layer3, layer3, layer3}), 3 * 576},
        {"junk around and between", Join({junk, layer3, junk, layer3, junk}), 2 * 576},
        {"a last frame cut short", Join({layer3, layer3, Bytes(layer3.begin(), layer3.end() - 1)}), 2 * 576},
        {"a header inside a frame", Join({headerInside, layer3}), 2 * 576},
        {"a header every four bytes", headersEveryFourBytes, 4 * 576},
        {"MPEG-2.5, Layer II and Layer I", Join({mpeg25, layer2, layer1}), 576 + 1152 + 384},
        {"free format and a reserved version", Join({freeFormat, reservedVersion}), 0},
        {"zeros", Bytes(1000, 0), 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(CountMpegFrameSamples(c.data.data(), static_cast<int64_t>(c.data.size())), c.samples) << c.name;
}

// ---- everything a file holds ----

// Every codec fixture decodes to all it holds, read to its end and no further: each whole block of
// ADPCM and GSM, each byte of G.711 and each frame of MPEG audio (Wine's MPEG codec gives every
// sample of a frame, its delay among them). The size told is the same.
TEST_F(WinSoundConvert, CodecFixturesDecodeToEverythingTheyHold) {
    struct Case {
        const char *file;
        int units, samplesPerUnit;
    } cases[] = {
        // 1.5 s at 8000 Hz; sox fills the last ADPCM and GSM block.
        {"ima-adpcm.wav", 24, 505},
        {"ms-adpcm.wav", 24, 500},
        {"gsm-full-rate.wav", 38, 320},
        {"u-law.wav", 12000, 1},
        {"a-law.wav", 12000, 1},
        // The data's bytes over the frame length: 2016 / 96, 2112 / 96, 1944 / 216, 5760 / 1440.
        {"mpeg1-layer2.wav", 21, 1152},
        {"mpeg1-layer3-stating-8kbps.wav", 22, 1152},
        {"mpeg25-layer3.wav", 9, 576},
        {"mpeg1-layer3-320kbps.wav", 4, 1152},
        {"mpeg1-layer3.mp3", 21, 1152},
        {"mpeg2-layer3.mp3", 30, 576},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        ConverterOver conv(Fixture(c.file), kAcmOnly);
        ASSERT_EQ(conv.result(), 0);
        const int align = conv.get()->OutputFormat.nBlockAlign, samples = c.units * c.samplesPerUnit;
        EXPECT_EQ(GetSoundConverterDataSize(conv.get()), samples * align);
        EXPECT_EQ(conv.ReadToEnd().size(), static_cast<size_t>(samples * align));
    }
}

// `count` blocks of `align` bytes, each starting with `header` and filled with `fill`, then `tail`
// bytes of `fill`.
Bytes Blocks(const Bytes &header, int align, uint8_t fill, int count, int tail) {
    Bytes block(static_cast<size_t>(align), fill);
    std::copy(header.begin(), header.end(), block.begin());
    Bytes data;
    for (int i = 0; i < count; i++) data.insert(data.end(), block.begin(), block.end());
    data.resize(data.size() + static_cast<size_t>(tail), fill);
    return data;
}

// IMA ADPCM, mono at 8000 Hz, in blocks of `align` bytes: (align - 4) x 2 + 1 samples each.
Bytes ImaAdpcmWave(int align, int count, int tail) {
    Bytes format;
    for (uint32_t field : {0x11u, 1u}) PutLE16(format, field);
    for (uint32_t field : {8000u, 4055u}) PutLE32(format, field);
    for (int field : {align, 4, 2, (align - 4) * 2 + 1}) PutLE16(format, static_cast<uint32_t>(field));
    const Bytes header = {0, 0, 20, 0};  // first sample 0, step index 20
    return JoinWave({{"fmt ", format}, {"data", Blocks(header, align, 0x71, count, tail)}});
}

// MS ADPCM as in the fixture, in blocks of `align` bytes: (align - 7) x 2 + 2 samples each.
Bytes MsAdpcmWave(int align, int count, int tail) {
    Bytes format = SplitWave(Fixture("ms-adpcm.wav"))[0].Data;
    for (int i = 0; i < 2; i++) {
        format[12 + i] = static_cast<uint8_t>(align >> (8 * i));
        format[18 + i] = static_cast<uint8_t>(((align - 7) * 2 + 2) >> (8 * i));
    }
    const Bytes header = {1, 16, 0, 0, 0, 0, 0};  // predictor 1, delta 16, both first samples 0
    return JoinWave({{"fmt ", format}, {"data", Blocks(header, align, 0x35, count, tail)}});
}

// Pieces a codec cannot turn into sound at once, in files built here. What Wine's MPEG codec keeps
// back comes out at the end: it takes every piece whole, keeps the sound that does not fit the
// output and gives nothing for bytes that hold no whole frame yet. A block whose sound is longer than
// the read buffer's second fits it all the same: the codecs convert whole blocks only.
TEST_F(WinSoundConvert, SoundACodecHoldsBackIsNotLost) {
    std::vector<RiffChunk> layer3 = SplitWave(Fixture("mpeg1-layer3-stating-8kbps.wav"));
    layer3.back().Data = Join({Id3v2(3, 0, 5000), layer3.back().Data});
    struct Case {
        const char *name;
        Bytes file;
        int samples;
    } cases[] = {
        // Pieces are sized by the first frame's bit rate, 20 times the rest's: each decodes to half as
        // much again as the read buffer holds. 45399 samples were lost.
        {"an MP3 that falls from 160 to 8 kbit/s", Join({MpegFrame({0xFF, 0xF3, 0xE8, 0xC4}, 720), SmallFrames(300)}),
         301 * 576},
        // The tag's pieces make no sound, and it moves the frames off the blocks the header states.
        {"MPEG audio in a WAVE after an ID3 tag", JoinWave(layer3), 22 * 1152},
        // A second and a bit of sound a block at 8000 Hz, and a block cut short: they decoded to nothing.
        {"IMA ADPCM in blocks of 4096 bytes", ImaAdpcmWave(4096, 3, 100), 3 * 8185},
        {"MS ADPCM in blocks of 4096 bytes", MsAdpcmWave(4096, 3, 100), 3 * 8180},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ConverterOver conv(c.file, kAcmOnly);
        ASSERT_EQ(conv.result(), 0);
        const int align = conv.get()->OutputFormat.nBlockAlign;
        EXPECT_EQ(GetSoundConverterDataSize(conv.get()), c.samples * align);
        EXPECT_EQ(conv.ReadToEnd().size(), static_cast<size_t>(c.samples * align));
    }
}

// ---- DirectShow ----

// On a busy machine the graph's building can go longer than the engine's limit without progress:
// a test of another outcome lets it run for two minutes, so that the decode returns that outcome
// with everything it held released.
class LONGER_DIRECTSHOW_LIMIT {
public:
    LONGER_DIRECTSHOW_LIMIT() : previous_(SetDirectShowStallLimit(120000)) {}
    ~LONGER_DIRECTSHOW_LIMIT() { SetDirectShowStallLimit(previous_); }

private:
    DWORD previous_;
};

TEST_F(WinSoundConvert, DirectShowRefusesWhatThisSystemCannotDecode) {
    // No parser takes these, so the graph cannot be built: the decode ends with one log line and
    // leaves nothing behind.
    LONGER_DIRECTSHOW_LIMIT longer;
    const int onlyDirectShow = 0x1F;
    struct Case {
        const char *name;
        Bytes file;
        const wchar_t *log;
    } cases[] = {
        {"junk", Bytes(3000, 0x41), L"グラフの構築に失敗しました\n"},
        {"empty", Bytes(), L""},
    };
    for (const Case &c : cases) {
        LogCapture log;
        ConverterOver conv(c.file, onlyDirectShow);
        EXPECT_EQ(conv.result(), -1) << c.name;
        EXPECT_EQ(WithoutTimes(log.Text()), c.log) << c.name;
    }
}

// With GStreamer's plugins Wine's DirectShow decodes MP3 too: the same format and, give or take
// the decoders' padding, as many samples as through the ACM.
TEST_F(WinSoundConvert, DirectShowDecodesMp3LikeTheAcm) {
    LONGER_DIRECTSHOW_LIMIT longer;
    const int onlyDirectShow = 0x1F;
    Bytes file = Fixture("mpeg1-layer3.mp3");
    ConverterOver acm(file), directShow(file, onlyDirectShow);
    ASSERT_EQ(acm.result(), 0);
    ASSERT_EQ(directShow.result(), 0);
    EXPECT_EQ(directShow.get()->Method, SOUND_CONVERT_METHOD_DIRECTSHOW);
    WAVEFORMATEX f = directShow.format();
    EXPECT_EQ(f.wFormatTag, 1);
    EXPECT_EQ(f.nChannels, 2);
    EXPECT_EQ(f.nSamplesPerSec, 44100u);
    EXPECT_EQ(f.wBitsPerSample, 16);
    size_t acmBytes = acm.ReadToEnd().size(), directShowBytes = directShow.ReadToEnd().size();
    ASSERT_GT(acmBytes, 0u);
    EXPECT_NEAR((double)directShowBytes, (double)acmBytes, 2 * 1152 * 4);
}

// The PCM block of a DirectShow decode starts at ten times the file's bytes, but at no more than
// 16 MiB, and follows what the decoders deliver: a 2 MB u-law WAVE (which the ACM method refuses for
// its bytes per second) held 20 MB before a sample came, and one of 16 MB 160 MB.
TEST_F(WinSoundConvert, DirectShowHoldsOnlyWhatItsDecodeMakes) {
    LONGER_DIRECTSHOW_LIMIT longer;
    const int onlyDirectShow = 0x1F;
    Bytes format;
    for (uint32_t field : {7u, 1u}) PutLE16(format, field);
    for (uint32_t field : {8000u, 7999u}) PutLE32(format, field);
    for (uint32_t field : {1u, 8u, 0u}) PutLE16(format, field);
    Bytes data(2 << 20);
    for (size_t i = 0; i < data.size(); i++) data[i] = static_cast<uint8_t>(i * 7);
    Bytes file = JoinWave({{"fmt ", format}, {"data", data}});
    RuvioTest::AllocationCost watch;
    ConverterOver conv(file, onlyDirectShow);
    ASSERT_EQ(conv.result(), 0);
    EXPECT_EQ(conv.get()->Method, SOUND_CONVERT_METHOD_DIRECTSHOW);
    EXPECT_EQ(GetSoundConverterDataSize(conv.get()), static_cast<int>(2 * data.size())) << "two bytes of PCM a byte";
    EXPECT_LE(watch.EngineBytes(), file.size() + (17u << 20));
}

TEST_F(WinSoundConvert, MemoryReaderServesItsBytesThroughIAsyncReader) {
    Bytes data(5000);
    for (size_t i = 0; i < data.size(); i++) data[i] = static_cast<uint8_t>(i * 7 + 3);
    R_CMemStream *stream = CreateMemStream(data.data(), static_cast<LONGLONG>(data.size()));
    AM_MEDIA_TYPE type = {};
    type.majortype = MEDIATYPE_Stream;
    type.subtype = MEDIASUBTYPE_MPEG1Audio;
    R_CMemReader *reader = CreateMemReader(stream, &type);
    ASSERT_NE(reader, nullptr);
    EXPECT_EQ(FindPinByDirection(reader, PINDIR_INPUT), nullptr);
    IPin *pin = FindPinByDirection(reader, PINDIR_OUTPUT);
    ASSERT_NE(pin, nullptr);

    IEnumMediaTypes *types = nullptr;
    ASSERT_EQ(pin->EnumMediaTypes(&types), S_OK);
    AM_MEDIA_TYPE *offered = nullptr;
    ASSERT_EQ(types->Next(1, &offered, nullptr), S_OK);
    EXPECT_TRUE(offered->majortype == MEDIATYPE_Stream && offered->subtype == MEDIASUBTYPE_MPEG1Audio);
    FreeMediaType(offered);
    CoTaskMemFree(offered);
    EXPECT_EQ(types->Next(1, &offered, nullptr), S_FALSE);
    types->Release();

    IAsyncReader *async = nullptr;
    ASSERT_EQ(pin->QueryInterface(IID_IAsyncReader, (void **)&async), S_OK);
    LONGLONG total = 0, available = 0;
    EXPECT_EQ(async->Length(&total, &available), S_OK);
    EXPECT_EQ(total, 5000);
    EXPECT_EQ(available, 5000);
    BYTE buffer[600];
    EXPECT_EQ(async->SyncRead(1000, 600, buffer), S_OK);
    EXPECT_EQ(std::memcmp(buffer, data.data() + 1000, 600), 0);
    EXPECT_EQ(async->SyncRead(4800, 600, buffer), S_FALSE) << "cut short by the end";
    EXPECT_EQ(std::memcmp(buffer, data.data() + 4800, 200), 0);
    EXPECT_EQ(async->SyncRead(-5, 10, buffer), E_INVALIDARG);

    // Requests through an allocator of the system's own.
    ALLOCATOR_PROPERTIES props = {2, 1024, 0, 0};
    IMemAllocator *allocator = nullptr;
    ASSERT_EQ(async->RequestAllocator(nullptr, &props, &allocator), S_OK);
    ASSERT_EQ(allocator->Commit(), S_OK);
    const LONGLONG units = 10000000;
    for (LONGLONG at : {LONGLONG(0), LONGLONG(4500)}) {
        IMediaSample *sample = nullptr;
        ASSERT_EQ(allocator->GetBuffer(&sample, nullptr, nullptr, 0), S_OK);
        REFERENCE_TIME start = at * units, stop = (at + 1000) * units;
        sample->SetTime(&start, &stop);
        ASSERT_EQ(async->Request(sample, 42), S_OK);
        IMediaSample *done = nullptr;
        DWORD_PTR user = 0;
        EXPECT_EQ(async->WaitForNext(1000, &done, &user), at == 0 ? S_OK : S_FALSE);
        EXPECT_EQ(done, sample);
        EXPECT_EQ(user, 42u);
        long expected = at == 0 ? 1000 : 500;
        EXPECT_EQ(sample->GetActualDataLength(), expected);
        BYTE *bytes = nullptr;
        sample->GetPointer(&bytes);
        EXPECT_EQ(std::memcmp(bytes, data.data() + at, static_cast<size_t>(expected)), 0);
        done->Release();
        sample->Release();
    }
    // Nothing queued: a wait times out, and a flush wakes it at once.
    IMediaSample *none = nullptr;
    DWORD_PTR user = 0;
    EXPECT_EQ(async->WaitForNext(10, &none, &user), VFW_E_TIMEOUT);
    pin->BeginFlush();
    EXPECT_EQ(async->WaitForNext(INFINITE, &none, &user), VFW_E_WRONG_STATE);
    EXPECT_EQ(none, nullptr);
    pin->EndFlush();

    allocator->Decommit();
    allocator->Release();
    async->Release();
    pin->Release();
    reader->Release();
    DeleteMemStream(stream);
}

// A PCM media type of 8000 Hz mono 16-bit.
AM_MEDIA_TYPE PcmMediaType(WAVEFORMATEX *format) {
    *format = {1, 1, 8000, 16000, 2, 16, 0};
    AM_MEDIA_TYPE type = {};
    type.majortype = MEDIATYPE_Audio;
    type.subtype = MEDIASUBTYPE_PCM;
    type.formattype = FORMAT_WaveFormatEx;
    type.cbFormat = sizeof(*format);
    type.pbFormat = reinterpret_cast<BYTE *>(format);
    return type;
}

TEST_F(WinSoundConvert, SampleGrabberFeedsItsCallbackAndTheNullRendererInARealGraph) {
    IGraphBuilder *graph = nullptr;
    IBaseFilter *nullRenderer = nullptr;
    const CLSID nullRendererClass = {0xc1f400a4, 0x3f08, 0x11d3, {0x9f, 0x0b, 0x00, 0x60, 0x08, 0x03, 0x9e, 0x37}};
    ASSERT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder, (void **)&graph), S_OK);
    ASSERT_EQ(CoCreateInstance(nullRendererClass, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, (void **)&nullRenderer), S_OK);
    IPin *rendererInput = FindPinByDirection(nullRenderer, PINDIR_INPUT);
    ASSERT_NE(rendererInput, nullptr);
    EXPECT_EQ(FindPinByDirection(nullRenderer, PINDIR_OUTPUT), nullptr);

    R_CSampleGrabber *grabber = CreateSampleGrabber();
    ASSERT_NE(grabber, nullptr);
    WAVEFORMATEX format;
    AM_MEDIA_TYPE pcm = PcmMediaType(&format);
    AM_MEDIA_TYPE accepted = {};
    accepted.majortype = MEDIATYPE_Audio;
    accepted.subtype = MEDIASUBTYPE_PCM;
    ASSERT_EQ(grabber->SetAcceptedMediaType(&accepted), S_OK);
    AM_MEDIA_TYPE connected = {};
    EXPECT_EQ(grabber->GetConnectedMediaType(&connected), VFW_E_NOT_CONNECTED);
    ASSERT_EQ(graph->AddFilter(grabber, L"SampleGrabber"), S_OK);
    ASSERT_EQ(graph->AddFilter(nullRenderer, L"File Renderer"), S_OK);

    // The input takes audio PCM only. A memory reader outside the graph stands in for the decoder
    // upstream; the samples are then pushed into the input by hand.
    uint8_t nothing[4] = {};
    R_CMemStream *standInStream = CreateMemStream(nothing, 4);
    R_CMemReader *standIn = CreateMemReader(standInStream, &accepted);
    IPin *input = FindPinByDirection(grabber, PINDIR_INPUT);
    IPin *output = FindPinByDirection(grabber, PINDIR_OUTPUT);
    AM_MEDIA_TYPE video = pcm;
    video.majortype = MEDIATYPE_Video;
    EXPECT_EQ(input->ReceiveConnection(&standIn->OutputPin, &video), VFW_E_TYPE_NOT_ACCEPTED);
    ASSERT_EQ(input->ReceiveConnection(&standIn->OutputPin, &pcm), S_OK);
    ASSERT_EQ(grabber->GetConnectedMediaType(&connected), S_OK);
    EXPECT_TRUE(connected.formattype == FORMAT_WaveFormatEx);
    EXPECT_EQ(reinterpret_cast<WAVEFORMATEX *>(connected.pbFormat)->nSamplesPerSec, 8000u);
    FreeMediaType(&connected);

    IMemAllocator *allocator = nullptr;
    ASSERT_EQ(CoCreateInstance(CLSID_MemoryAllocator, nullptr, CLSCTX_INPROC_SERVER, IID_IMemAllocator, (void **)&allocator), S_OK);
    ALLOCATOR_PROPERTIES props = {4, 4000, 1, 0}, got;
    ASSERT_EQ(allocator->SetProperties(&props, &got), S_OK);
    IMemInputPin *memInput = nullptr;
    ASSERT_EQ(input->QueryInterface(IID_IMemInputPin, (void **)&memInput), S_OK);
    ASSERT_EQ(memInput->NotifyAllocator(allocator, FALSE), S_OK);
    ASSERT_EQ(graph->ConnectDirect(output, rendererInput, nullptr), S_OK);

    // The PCM block starts small, so that the samples make it grow.
    SOUND_CONVERTER converter;
    std::memset(&converter, 0, sizeof(converter));
    DIRECTSHOW_METHOD_STATE *state = DirectShowState(&converter);
    state->Pcm = static_cast<uint8_t *>(AllocTracked(100, RV_HERE));
    state->PcmCapacity = 100;
    ASSERT_EQ(grabber->SetCallback(AppendGrabbedSamples, &converter), S_OK);

    IMediaFilter *mediaFilter = nullptr;
    IMediaControl *control = nullptr;
    IMediaEvent *events = nullptr;
    ASSERT_EQ(graph->QueryInterface(IID_IMediaFilter, (void **)&mediaFilter), S_OK);
    mediaFilter->SetSyncSource(nullptr);
    ASSERT_EQ(graph->QueryInterface(IID_IMediaControl, (void **)&control), S_OK);
    ASSERT_EQ(graph->QueryInterface(IID_IMediaEvent, (void **)&events), S_OK);
    ASSERT_EQ(allocator->Commit(), S_OK);
    ASSERT_TRUE(SUCCEEDED(control->Run()));

    Bytes sent;
    for (int i = 0; i < 5; i++) {
        IMediaSample *sample = nullptr;
        ASSERT_EQ(allocator->GetBuffer(&sample, nullptr, nullptr, 0), S_OK);
        BYTE *bytes = nullptr;
        sample->GetPointer(&bytes);
        long length = 1000 + i * 500;
        for (long j = 0; j < length; j++) bytes[j] = static_cast<BYTE>(j * 3 + i);
        sample->SetActualDataLength(length);
        sent.insert(sent.end(), bytes, bytes + length);
        EXPECT_EQ(memInput->Receive(sample), S_OK);
        sample->Release();
    }
    EXPECT_EQ(input->EndOfStream(), S_OK);
    long code = 0;
    EXPECT_EQ(events->WaitForCompletion(5000, &code), S_OK) << "the null renderer completes the graph";
    EXPECT_EQ(code, EC_COMPLETE);
    control->Stop();

    ASSERT_EQ(state->PcmSize, static_cast<int>(sent.size()));
    EXPECT_EQ(std::memcmp(state->Pcm, sent.data(), sent.size()), 0);
    EXPECT_EQ(state->PcmCapacity, 100 + 1024 * 1024) << "grown by 1 MiB steps";

    events->Release();
    control->Release();
    mediaFilter->Release();
    memInput->Release();
    allocator->Decommit();
    allocator->Release();
    graph->Disconnect(output);
    graph->Disconnect(rendererInput);
    input->Disconnect();
    input->Release();
    output->Release();
    rendererInput->Release();
    graph->RemoveFilter(grabber);
    graph->Release();
    nullRenderer->Release();
    grabber->Release();
    standIn->Release();
    DeleteMemStream(standInStream);
    ReleaseDirectShowConverter(&converter);
}

// A block that is full grows by half its size (by 1 MiB at least), so that a long decode copies
// what it holds a few times and not once for every MiB.
TEST_F(WinSoundConvert, GrabbedSamplesGrowTheBlockByHalfItsSize) {
    SOUND_CONVERTER converter;
    std::memset(&converter, 0, sizeof(converter));
    DIRECTSHOW_METHOD_STATE *state = DirectShowState(&converter);
    const int full = 4 << 20;
    state->Pcm = static_cast<uint8_t *>(AllocTracked(full, RV_HERE));
    std::memset(state->Pcm, 0x5A, full);
    state->PcmCapacity = state->PcmSize = full;
    uint8_t bytes[100];
    std::memset(bytes, 0xA5, sizeof(bytes));
    AppendGrabbedSamples(bytes, 100, &converter);
    ASSERT_NE(state->Pcm, nullptr);
    EXPECT_EQ(state->PcmCapacity, full + full / 2);
    EXPECT_EQ(state->PcmSize, full + 100);
    EXPECT_EQ(state->Pcm[full - 1], 0x5A);
    EXPECT_EQ(state->Pcm[full + 99], 0xA5);
    ReleaseDirectShowConverter(&converter);
}

TEST_F(WinSoundConvert, GrabbedSamplesThatCannotBeKeptDropTheBlock) {
    SOUND_CONVERTER converter;
    std::memset(&converter, 0, sizeof(converter));
    DIRECTSHOW_METHOD_STATE *state = DirectShowState(&converter);
    uint8_t bytes[100] = {};
    // A block that would have to outgrow what an int counts.
    state->Pcm = static_cast<uint8_t *>(AllocTracked(16, RV_HERE));
    state->PcmCapacity = INT_MAX - 10;
    state->PcmSize = INT_MAX - 10;
    AppendGrabbedSamples(bytes, 100, &converter);
    EXPECT_EQ(state->Pcm, nullptr);
    AppendGrabbedSamples(bytes, 100, &converter);
    EXPECT_EQ(state->Pcm, nullptr) << "nothing is appended once the block is gone";
    ReleaseDirectShowConverter(&converter);
}

}  // namespace
