// The sound converter on WAVE files written here, and on Ogg Vorbis and Opus files encoded here with
// the libraries' encoders: formats, sizes, block reads, seeks, loop points and damaged files.
#include "RvFile.h"
#include "RvMemory.h"
#include "RvSoundConvert.h"
#include "RvSoundConvertInternal.h"
#include "LogCapture.h"
#include "SoundConverterFixture.h"
#include "TestSupport.h"

#include <gtest/gtest.h>
#include <ogg/ogg.h>
#include <opus/opus.h>
#include <vorbis/vorbisenc.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

using namespace Ruvio;
using RuvioTest::ConverterOver;
using RuvioTest::LogCapture;

namespace {

using Bytes = std::vector<uint8_t>;

// Appends the low 16 bits of v, low byte first, and drops the rest. Callers lean on that: PutLE32
// passes v >> 16 for the upper half, and a negative sample cast to unsigned keeps its two's
// complement pattern, so -1 is stored as FF FF.
void PutLE16(Bytes &b, uint32_t v) {
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
}
void PutLE32(Bytes &b, uint32_t v) {
    PutLE16(b, v & 0xFFFF);
    PutLE16(b, v >> 16);
}
// Copies exactly four characters and no terminator. The string must hold at least four, which is
// why an id such as "fmt " carries its trailing space.
void PutId(Bytes &b, const char *id) { b.insert(b.end(), id, id + 4); }
void PutBytes(Bytes &b, const void *data, size_t size) {
    const uint8_t *p = static_cast<const uint8_t *>(data);
    b.insert(b.end(), p, p + size);
}

// Counts newline characters, so text after the last newline is not counted. The log tests rely on
// each logged message ending in one.
int CountLines(const std::wstring &text) {
    int lines = 0;
    for (wchar_t c : text) lines += c == L'\n';
    return lines;
}

// ---- WAVE fixtures ----

struct Chunk {
    // Must point to four characters at least, since PutChunk hands it to PutId. The tests use
    // string literals, so the pointer stays valid however often the chunk is copied.
    const char *Id;
    Bytes Data;
};

// Describes a WAVE file for WriteWave. Left alone, the defaults give a consistent mono 16-bit PCM
// file at 8000 Hz. Each header field can be overridden without the others following, which is how
// the tests build headers that contradict themselves.
struct WaveFixture {
    uint16_t Tag = 1;
    uint16_t Channels = 1;
    uint32_t Rate = 8000;
    uint16_t Bits = 16;
    // The sentinel is -1 and not 0, because 0 is a value the damaged header tests need to write
    // into the file. AvgBytes follows the same rule.
    int BlockAlign = -1;      // -1: channels x bits / 8
    int64_t AvgBytes = -1;    // -1: block align x rate
    // WriteWave cuts or extends the format chunk to this size. A value under 16 drops the last
    // fields: 10 ends the chunk in the middle of the bytes per second.
    int FormatSize = 16;      // 16 or 18
    // Held in 64 bits so that a size field of 0xFFFFFFFF stays a positive number and is not
    // mistaken for the -1 sentinel.
    int64_t DataSizeField = -1;  // -1: the data's size
    Bytes Data;
    // Extra chunks ahead of the format chunk, between it and the data chunk, and behind the data,
    // written in the order of each vector.
    std::vector<Chunk> Before, Between, After;
};

// Writes id, size and data, then a zero byte if the size is odd, as RIFF chunks start on even
// offsets. The size field leaves the pad out: 3 bytes of data give a size of 3 followed by 4
// bytes.
void PutChunk(Bytes &b, const char *id, const Bytes &data) {
    PutId(b, id);
    PutLE32(b, static_cast<uint32_t>(data.size()));
    b.insert(b.end(), data.begin(), data.end());
    if (data.size() & 1) b.push_back(0);
}

Bytes WriteWave(const WaveFixture &s) {
    int blockAlign = s.BlockAlign >= 0 ? s.BlockAlign : s.Channels * s.Bits / 8;
    // The product is unsigned and wraps at 32 bits. With a rate of 0xFFFFFFF0 and a block align of
    // 4 the field becomes 0xFFFFFFC0, still not zero, so that test is not refused for lacking
    // bytes per second.
    uint32_t avg = s.AvgBytes >= 0 ? static_cast<uint32_t>(s.AvgBytes) : blockAlign * s.Rate;
    Bytes format;
    PutLE16(format, s.Tag);
    PutLE16(format, s.Channels);
    PutLE32(format, s.Rate);
    PutLE32(format, avg);
    PutLE16(format, static_cast<uint32_t>(blockAlign));
    PutLE16(format, s.Bits);
    // The size of the extra format bytes, which exists only in the 18-byte form. Zero says that
    // nothing follows it.
    if (s.FormatSize >= 18) PutLE16(format, 0);
    format.resize(static_cast<size_t>(s.FormatSize), 0);

    Bytes body;
    PutId(body, "WAVE");
    for (const Chunk &c : s.Before) PutChunk(body, c.Id, c.Data);
    PutChunk(body, "fmt ", format);
    for (const Chunk &c : s.Between) PutChunk(body, c.Id, c.Data);
    // The data chunk is written by hand and not through PutChunk, since its size field may be told
    // to disagree with the bytes that follow.
    PutId(body, "data");
    PutLE32(body, s.DataSizeField >= 0 ? static_cast<uint32_t>(s.DataSizeField) : static_cast<uint32_t>(s.Data.size()));
    body.insert(body.end(), s.Data.begin(), s.Data.end());
    if (s.Data.size() & 1) body.push_back(0);
    for (const Chunk &c : s.After) PutChunk(body, c.Id, c.Data);

    Bytes file;
    PutId(file, "RIFF");
    // The RIFF size counts everything after itself, from "WAVE" on, pad bytes included. It comes
    // from the real body, so it stays right even where DataSizeField lies.
    PutLE32(file, static_cast<uint32_t>(body.size()));
    file.insert(file.end(), body.begin(), body.end());
    return file;
}

// 16-bit samples equal to their frame index (and its negation on a second channel).
Bytes FrameIndexSamples(int frames, int channels) {
    // The mask keeps the first channel at 0 to 32767, so the pattern starts again at frame 32768.
    // Below that, each frame names its own position, and a test can tell from one sample where a
    // read began. Frame 1 in stereo is stored as 1 and -1, or 01 00 FF FF.
    Bytes data;
    for (int i = 0; i < frames; i++) {
        PutLE16(data, static_cast<uint32_t>(i & 0x7FFF));
        if (channels == 2) PutLE16(data, static_cast<uint32_t>(-(i & 0x7FFF)) & 0xFFFF);
    }
    return data;
}

// Keeps the fixture's 8000 Hz and 16 bits, so a frame is 2 bytes in mono and 4 in stereo.
// FrameIndexSamples writes a second channel only for exactly 2 channels, so other counts would not
// match the header.
WaveFixture FrameIndexWave(int frames, int channels = 1) {
    WaveFixture s;
    s.Channels = static_cast<uint16_t>(channels);
    s.Data = FrameIndexSamples(frames, channels);
    return s;
}

// The index counts samples and not frames: in stereo, frame n has its left sample at 2n and its
// right one at 2n + 1. The cast to int16_t restores the sign. Nothing checks the range, so callers
// assert the size first or stay below it.
int SampleAt(const Bytes &data, size_t index) {
    return static_cast<int16_t>(data[index * 2] | (data[index * 2 + 1] << 8));
}

// ---- Ogg fixtures, encoded by the libraries ----

void AppendPage(Bytes &file, const ogg_page &page) {
    // The header and body pointers lead into memory owned by the stream state and may be reused by
    // its next call. They are copied out at once for that reason.
    PutBytes(file, page.header, static_cast<size_t>(page.header_len));
    PutBytes(file, page.body, static_cast<size_t>(page.body_len));
}

// A sine at a quarter of full scale, 440 Hz on channel 0 and 220 Hz more on each further channel.
// The different pitches keep the channels distinct. In 16 bits the peak is 0.25 x 32768 = 8192,
// the value the Vorbis test looks for.
double TestTone(int frame, int rate, int channel) {
    return 0.25 * std::sin(2 * 3.14159265358979 * (440.0 + 220.0 * channel) * frame / rate);
}

// Encodes TestTone to an Ogg Vorbis file in memory, with the comments added in the given order and
// duplicates kept. Audio goes into the encoder in pieces, drain moves finished packets into the
// Ogg stream, and full pages are appended to the file.
Bytes MakeVorbis(int channels, int rate, int frames, const std::vector<std::string> &comments) {
    vorbis_info info;
    vorbis_info_init(&info);
    EXPECT_EQ(vorbis_encode_init_vbr(&info, channels, rate, 0.2f), 0);
    vorbis_comment tags;
    vorbis_comment_init(&tags);
    for (const std::string &c : comments) vorbis_comment_add(&tags, c.c_str());
    vorbis_dsp_state dsp;
    vorbis_block block;
    vorbis_analysis_init(&dsp, &info);
    vorbis_block_init(&dsp, &block);
    ogg_stream_state os;
    // The stream's serial number. Each file holds a single logical stream, so a fixed number is
    // enough and keeps it the same from run to run.
    ogg_stream_init(&os, 5678);

    Bytes file;
    ogg_packet header, commentHeader, codeHeader, packet;
    ogg_page page;
    vorbis_analysis_headerout(&dsp, &tags, &header, &commentHeader, &codeHeader);
    // The three header packets must come first and in this order. The flush behind them ends their
    // page early, because audio has to begin on a new page.
    ogg_stream_packetin(&os, &header);
    ogg_stream_packetin(&os, &commentHeader);
    ogg_stream_packetin(&os, &codeHeader);
    while (ogg_stream_flush(&os, &page)) AppendPage(file, page);

    // Takes every block the encoder has ready. With bitrate management in use the packet does not
    // come from vorbis_analysis, hence the null, but from vorbis_bitrate_flushpacket. pageout
    // hands over a page only once enough data has gathered, so packets may stay in the stream
    // until a later call or the final flush.
    auto drain = [&]() {
        while (vorbis_analysis_blockout(&dsp, &block) == 1) {
            vorbis_analysis(&block, nullptr);
            vorbis_bitrate_addblock(&block);
            while (vorbis_bitrate_flushpacket(&dsp, &packet)) {
                ogg_stream_packetin(&os, &packet);
                while (ogg_stream_pageout(&os, &page)) AppendPage(file, page);
            }
        }
    };
    // Feeds at most 1024 frames at a time. For 20000 frames that is 19 full pieces and one of 544.
    // The tone is computed from done + i, so its phase runs on across the pieces.
    for (int done = 0; done < frames;) {
        int count = frames - done < 1024 ? frames - done : 1024;
        float **buffer = vorbis_analysis_buffer(&dsp, count);
        for (int c = 0; c < channels; c++)
            for (int i = 0; i < count; i++) buffer[c][i] = static_cast<float>(TestTone(done + i, rate, c));
        vorbis_analysis_wrote(&dsp, count);
        drain();
        done += count;
    }
    // Writing zero frames marks the end of the input. Only then does the encoder release its last
    // blocks and mark the final packet, whose granule position gives the file its exact length, so
    // one more drain has to follow.
    vorbis_analysis_wrote(&dsp, 0);
    drain();
    while (ogg_stream_flush(&os, &page)) AppendPage(file, page);

    // The info goes last, as the block and the encoder state were set up on it and may still refer
    // to it while they are cleared.
    ogg_stream_clear(&os);
    vorbis_block_clear(&block);
    vorbis_dsp_clear(&dsp);
    vorbis_comment_clear(&tags);
    vorbis_info_clear(&info);
    return file;
}

// An Ogg Opus file of the given input frames; its final granule position trims it to exactly
// frames x 48000 / rate samples.
Bytes MakeOpus(int channels, int rate, int frames) {
    int error = 0;
    OpusEncoder *encoder = opus_encoder_create(rate, channels, OPUS_APPLICATION_AUDIO, &error);
    EXPECT_EQ(error, OPUS_OK);
    opus_int32 lookahead = 0;
    opus_encoder_ctl(encoder, OPUS_GET_LOOKAHEAD(&lookahead));
    // Ogg Opus counts positions at 48 kHz whatever the input rate. The encoder's rates, from 8000
    // to 48000, all divide 48000 evenly, so the factor is exact: 3 for 16000.
    const int factor = 48000 / rate;
    // The encoder's delay, given in input samples, becomes the number of 48 kHz samples a decoder
    // drops at the start. The end position includes it, so 8000 frames at 16000 Hz end at preSkip
    // + 24000 and play as 24000 samples.
    const int64_t preSkip = static_cast<int64_t>(lookahead) * factor;
    const int64_t endGranule = preSkip + static_cast<int64_t>(frames) * factor;

    ogg_stream_state os;
    ogg_stream_init(&os, 1234);
    Bytes file;
    ogg_page page;
    // The data is taken by value because ogg_packet wants a pointer it may write through.
    // ogg_stream_packetin copies the bytes, so the local copy may go when the call returns. Packet
    // numbers run on over the file: 0 for the head, 1 for the tags, and p + 2 for audio packet p.
    auto packetIn = [&](Bytes data, int bos, int eos, int64_t granule, int64_t number) {
        ogg_packet packet = {};
        packet.packet = data.data();
        packet.bytes = static_cast<long>(data.size());
        packet.b_o_s = bos;
        packet.e_o_s = eos;
        packet.granulepos = granule;
        packet.packetno = number;
        ogg_stream_packetin(&os, &packet);
    };
    // The identification header: magic, version 1 and channel count, then pre-skip, input rate, an
    // output gain of 0 and mapping family 0. That family covers mono and stereo only, so channels
    // has to be 1 or 2.
    Bytes head = {'O', 'p', 'u', 's', 'H', 'e', 'a', 'd', 1, static_cast<uint8_t>(channels)};
    PutLE16(head, static_cast<uint32_t>(preSkip));
    PutLE32(head, static_cast<uint32_t>(rate));
    PutLE16(head, 0);
    head.push_back(0);
    // The head and the tags are each flushed to pages of their own, since the format wants the
    // head alone on the first page and audio on a fresh page after the tags.
    packetIn(head, 1, 0, 0, 0);
    while (ogg_stream_flush(&os, &page)) AppendPage(file, page);
    Bytes tags = {'O', 'p', 'u', 's', 'T', 'a', 'g', 's'};
    // A vendor string of 4 bytes, then a count of zero comments.
    PutLE32(tags, 4);
    PutId(tags, "test");
    PutLE32(tags, 0);
    packetIn(tags, 0, 0, 0, 1);
    while (ogg_stream_flush(&os, &page)) AppendPage(file, page);

    // One packet holds 20 ms: 960 frames at 48000 Hz, 320 at 16000 Hz.
    const int frameSize = rate / 50;
    // Rounds up over the input plus the lookahead, because the last input frames come out of the
    // encoder late by that much. 8000 frames at 320 would fill 25 packets exactly, and a lookahead
    // of 1 to 320 makes it 26. Without the extra packet the stream would end before its stated
    // final position.
    const int packets = static_cast<int>((frames + lookahead + frameSize - 1) / frameSize);
    std::vector<opus_int16> pcm(static_cast<size_t>(frameSize * channels));
    unsigned char encoded[4000];
    for (int p = 0; p < packets; p++) {
        for (int i = 0; i < frameSize; i++)
            for (int c = 0; c < channels; c++) {
                // Frames past the input are fed as silence to push the delayed tail out. The final
                // granule position trims them off again.
                int frame = p * frameSize + i;
                pcm[static_cast<size_t>(i * channels + c)] =
                    frame < frames ? static_cast<opus_int16>(TestTone(frame, rate, c) * 32767) : 0;
            }
        int bytes = opus_encode(encoder, pcm.data(), frameSize, encoded, sizeof(encoded));
        EXPECT_GT(bytes, 0);
        bool last = p == packets - 1;
        // A granule position names the end of its packet in 48 kHz samples, pre-skip included:
        // packet 0 at 48000 Hz ends at 960. The last packet states endGranule instead, which is
        // never above the full count, and a decoder drops what lies behind it.
        int64_t granule = last ? endGranule : static_cast<int64_t>(p + 1) * frameSize * factor;
        packetIn(Bytes(encoded, encoded + bytes), 0, last, granule, p + 2);
        while (ogg_stream_pageout(&os, &page)) AppendPage(file, page);
    }
    while (ogg_stream_flush(&os, &page)) AppendPage(file, page);
    ogg_stream_clear(&os);
    opus_encoder_destroy(encoder);
    return file;
}

// ---- running the converter ----

// The DirectShow decode logs its own failures (and needs COM); where these tests count log lines
// it is left out. Its tests are with the other Windows methods.
constexpr int kNoDirectShow = SOUND_CONVERT_SKIP_DIRECTSHOW;

// Every test runs between two readings of the allocation count. A test body's locals are destroyed
// before TearDown, so whatever a local converter holds must be released by its destructor, and
// blocks handed to the test must be freed by the test itself.
class SoundConvert : public ::testing::Test {
protected:
    int allocations = 0;
    void SetUp() override { allocations = GetAllocCount(); }
    void TearDown() override { EXPECT_EQ(GetAllocCount(), allocations) << "a block was left allocated"; }
};

// ---- WAVE ----

TEST_F(SoundConvert, PcmOfEveryWidthIsDeliveredAsStored) {
    // Both format chunk sizes are spread over the widths. The 24 and 32-bit cases show that
    // integer PCM is passed on in its own width and not reduced to 16 bits.
    struct Case {
        uint16_t channels, bits;
        int formatSize;
    } cases[] = {{1, 8, 16}, {2, 8, 18}, {1, 16, 16}, {2, 16, 18}, {2, 24, 16}, {1, 32, 18}};
    for (const Case &c : cases) {
        WaveFixture s;
        s.Channels = c.channels;
        s.Bits = c.bits;
        s.Rate = 11025;
        s.FormatSize = c.formatSize;
        // 3000 frames of a byte pattern. i * 7 alone would repeat every 256 bytes; the i / 256
        // term shifts each run by one, so a block delivered twice or from a wrong offset does not
        // match.
        for (int i = 0; i < 3000 * c.channels * c.bits / 8; i++)
            s.Data.push_back(static_cast<uint8_t>(i * 7 + i / 256));
        Bytes file = WriteWave(s);
        ConverterOver conv(file);
        ASSERT_EQ(conv.result(), 0) << c.bits;
        WAVEFORMATEX f = conv.format();
        EXPECT_EQ(f.wFormatTag, 1);
        EXPECT_EQ(f.nChannels, c.channels);
        EXPECT_EQ(f.nSamplesPerSec, 11025u);
        EXPECT_EQ(f.wBitsPerSample, c.bits);
        EXPECT_EQ(f.nBlockAlign, c.channels * c.bits / 8);
        EXPECT_EQ(GetSoundConverterDataSize(conv.get()), static_cast<int>(s.Data.size()));
        EXPECT_EQ(conv.DecodeAll(), s.Data) << c.bits;
    }
}

// Four of the five extra chunks have an odd size. The 3-byte LIST takes 4 bytes in the file, so a
// reader that forgets the pad looks for the next header one byte early and never finds the format
// or the data.
TEST_F(SoundConvert, ChunksAroundFormatAndDataAreSkippedWithTheirPadByte) {
    WaveFixture s = FrameIndexWave(500, 2);
    s.Before = {{"LIST", Bytes(3, 'x')}, {"bext", Bytes(10, 'y')}};
    s.Between = {{"fact", Bytes(5, 'z')}, {"junk", Bytes(1, 'w')}};
    s.After = {{"smpl", Bytes(7, 'v')}};
    ConverterOver conv(WriteWave(s));
    ASSERT_EQ(conv.result(), 0);
    EXPECT_EQ(conv.format().nChannels, 2);
    EXPECT_EQ(conv.DecodeAll(), s.Data);
}

TEST_F(SoundConvert, ShortFormatTakesItsBitsFromTheBlockAlign) {
    WaveFixture s = FrameIndexWave(100, 2);
    // The block align wins: 4 bytes over 2 channels is 2 bytes a sample, hence the 16 bits
    // expected below.
    s.Bits = 8;  // disagrees with the block align of 4
    s.BlockAlign = 4;
    ConverterOver conv(WriteWave(s));
    ASSERT_EQ(conv.result(), 0);
    EXPECT_EQ(conv.format().wBitsPerSample, 16);
    EXPECT_EQ(conv.format().cbSize, 0);
}

TEST_F(SoundConvert, FloatBecomesSixteenBitPcm) {
    // Values scale by 32768 and are clamped: 0.25 gives 8192, -0.5 gives -16384, and 1.0 would
    // give 32768 and is held at 32767. Values outside -1 to 1 stop at the same limits, and a NaN
    // becomes silence.
    const double values[] = {1.0, 1.5, -1.0, 0.99999, -0.5, 0.0, -2.0, std::numeric_limits<double>::quiet_NaN(),
                             0.25, -0.000001};
    const int expected[] = {32767, 32767, -32768, 32767, -16384, 0, -32768, 0, 8192, 0};
    // Ten samples over two channels, so five frames. The result is 10 x 2 = 20 bytes for both
    // input widths, and the data size has to be given in converted bytes, not in those stored in
    // the file.
    const int count = 10;
    for (int bits : {32, 64}) {
        WaveFixture s;
        s.Tag = 3;
        s.Channels = 2;
        s.Rate = 22050;
        s.Bits = static_cast<uint16_t>(bits);
        s.FormatSize = 18;
        for (int i = 0; i < count; i++) {
            if (bits == 32) {
                float v = static_cast<float>(values[i]);
                PutBytes(s.Data, &v, 4);
            } else {
                PutBytes(s.Data, &values[i], 8);
            }
        }
        ConverterOver conv(WriteWave(s));
        ASSERT_EQ(conv.result(), 0) << bits;
        WAVEFORMATEX f = conv.format();
        EXPECT_EQ(f.wFormatTag, 1);
        EXPECT_EQ(f.nChannels, 2);
        EXPECT_EQ(f.nSamplesPerSec, 22050u);
        EXPECT_EQ(f.wBitsPerSample, 16);
        EXPECT_EQ(f.nBlockAlign, 4);
        EXPECT_EQ(f.nAvgBytesPerSec, 4u * 22050);
        EXPECT_EQ(GetSoundConverterDataSize(conv.get()), count * 2) << bits;
        Bytes pcm = conv.DecodeAll();
        ASSERT_EQ(pcm.size(), static_cast<size_t>(count * 2)) << bits;
        for (int i = 0; i < count; i++) EXPECT_EQ(SampleAt(pcm, i), expected[i]) << bits << " #" << i;
    }
}

// 777 is odd and does not divide a second's 16000 bytes, so reads end inside samples and run
// across block borders. The 56000 bytes arrive as 72 full pieces and one of 56.
TEST_F(SoundConvert, BlockReadsDeliverEveryByteOnceThenEnd) {
    // Three and a half seconds: several one-second blocks and a partial one.
    WaveFixture s = FrameIndexWave(28000);
    ConverterOver conv(WriteWave(s));
    ASSERT_EQ(conv.result(), 0);
    Bytes all;
    for (;;) {
        Bytes piece = conv.Read(777);
        if (piece.empty()) break;
        all.insert(all.end(), piece.begin(), piece.end());
    }
    ASSERT_EQ(all.size(), s.Data.size());
    for (size_t i = 0; i < all.size(); i++) ASSERT_EQ(all[i], s.Data[i]) << i;
    // Once the end is reached the flag stays set and further reads give nothing. A read of 0 bytes
    // still succeeds, even with a null buffer.
    EXPECT_EQ(conv.get()->EndFlag, 1);
    EXPECT_EQ(conv.Read(100).size(), 0u);
    EXPECT_EQ(ReadSoundConverter(conv.get(), nullptr, 0), 0);
}

TEST_F(SoundConvert, SeekMovesBySamplesAndIgnoresMovesUnderSixteenBytes) {
    WaveFixture s = FrameIndexWave(20000, 2);  // 4 bytes a frame
    ConverterOver conv(WriteWave(s));
    ASSERT_EQ(conv.result(), 0);
    // Positions are given in frames over all channels: 12345 lands on byte 49380. The 8 bytes read
    // are two frames, so sample 2 is the left channel of frame 12346.
    EXPECT_EQ(SeekSoundConverter(conv.get(), 12345), 0);
    Bytes piece = conv.Read(8);
    EXPECT_EQ(SampleAt(piece, 0), 12345);
    EXPECT_EQ(SampleAt(piece, 1), -12345);
    EXPECT_EQ(SampleAt(piece, 2), 12346);

    // At the end: a seek within 15 bytes keeps the end flag, one of 16 bytes clears it.
    while (!conv.Read(4096).empty()) {
    }
    ASSERT_EQ(conv.get()->EndFlag, 1);
    // The data ends at byte 80000. Frame 19997 starts at 79988, only 12 bytes away, so the call
    // reports success but the position stays at the end. Frame 19996 starts at 79984, a full 16
    // bytes back, and does move.
    EXPECT_EQ(SeekSoundConverter(conv.get(), 20000 - 3), 0);  // 12 bytes back
    EXPECT_EQ(conv.get()->EndFlag, 1);
    EXPECT_EQ(conv.Read(16).size(), 0u);
    EXPECT_EQ(SeekSoundConverter(conv.get(), 20000 - 4), 0);  // 16 bytes back
    EXPECT_EQ(conv.get()->EndFlag, 0);
    piece = conv.Read(100);
    ASSERT_EQ(piece.size(), 16u);
    EXPECT_EQ(SampleAt(piece, 0), 19996);

    EXPECT_EQ(SeekSoundConverter(conv.get(), -1), -1);
    // The loop start is passed in frames but kept in bytes: 100 frames of 4 bytes give 400.
    EXPECT_EQ(SetSoundConverterLoopStart(conv.get(), 100), 0);
    EXPECT_EQ(conv.get()->LoopStartPosition, 400);
}

TEST_F(SoundConvert, WholeDecodeStartsAgainAfterPartialReads) {
    WaveFixture s = FrameIndexWave(1000);
    ConverterOver conv(WriteWave(s));
    ASSERT_EQ(conv.result(), 0);
    // Leaves the position 6 bytes in. A plain seek back to 0 would be ignored as too short and the
    // decode would lose those bytes, so the whole decode must return to the start regardless of
    // the window.
    conv.Read(6);  // less than the seek window
    EXPECT_EQ(conv.DecodeAll(), s.Data);
}

TEST_F(SoundConvert, TruncatedOrLyingDataDeliversOnlyTheBytesPresent) {
    struct Case {
        const char *name;
        // Goes into DataSizeField, so -1 leaves the true size of 2000 in the header.
        int64_t sizeField;
        size_t cutTo;  // bytes of sample data left in the file
    } cases[] = {
        {"cut inside data", -1, 1001},
        {"size beyond the file", 20000000, 2000},
        {"size field all ones", 0xFFFFFFFF, 2000},
    };
    for (const Case &c : cases) {
        WaveFixture s = FrameIndexWave(1000);
        s.DataSizeField = c.sizeField;
        Bytes file = WriteWave(s);
        // Shortens the file from its end. This hits sample data only because the fixture has no
        // chunks after the data and its even length needs no pad byte.
        file.resize(file.size() - (s.Data.size() - c.cutTo));
        ConverterOver conv(file);
        ASSERT_EQ(conv.result(), 0) << c.name;
        // Only whole frames count, 2 bytes each here: 1001 bytes present give 1000. The other two
        // cases cut nothing and get their 2000 bytes back despite the size field.
        size_t whole = c.cutTo & ~static_cast<size_t>(1);
        EXPECT_EQ(GetSoundConverterDataSize(conv.get()), static_cast<int>(whole)) << c.name;
        EXPECT_EQ(conv.DecodeAll(), Bytes(s.Data.begin(), s.Data.begin() + static_cast<long>(whole))) << c.name;
    }
}

TEST_F(SoundConvert, DamagedWaveHeadersAreRefusedWithOneLogLine) {
    struct Case {
        const char *name;
        WaveFixture wave;
    };
    // Starts from a valid file of 100 frames and applies one change, so that each case has a
    // single reason to be refused.
    auto with = [](auto change) {
        WaveFixture s = FrameIndexWave(100);
        change(s);
        return s;
    };
    // Some cases set a second field to keep the first one the only fault. Without a block align of
    // 2, zero channels would also give a block align of 0, and a rate of 0 needs its own bytes per
    // second to stay above 0. In the overflowing rate case, 16-bit output would need 2 x
    // 0xFFFFFFF0 bytes per second, more than 32 bits hold.
    std::vector<Case> cases = {
        {"no channels", with([](WaveFixture &s) { s.Channels = 0; s.BlockAlign = 2; })},
        {"block align 0", with([](WaveFixture &s) { s.BlockAlign = 0; })},
        {"no bytes per second", with([](WaveFixture &s) { s.AvgBytes = 0; })},
        {"sample rate 0", with([](WaveFixture &s) { s.Rate = 0; s.AvgBytes = 2; })},
        {"block align below the channels", with([](WaveFixture &s) { s.Channels = 2; s.BlockAlign = 1; })},
        {"float of 8 bits", with([](WaveFixture &s) { s.Tag = 3; s.Bits = 8; })},
        {"float of 16 bits", with([](WaveFixture &s) { s.Tag = 3; s.Bits = 16; })},
        {"float block align off", with([](WaveFixture &s) { s.Tag = 3; s.Bits = 32; s.BlockAlign = 6; })},
        {"float rate overflowing", with([](WaveFixture &s) { s.Tag = 3; s.Bits = 32; s.Rate = 0xFFFFFFF0; })},
        {"format chunk of 10 bytes", with([](WaveFixture &s) { s.FormatSize = 10; })},
        {"chunk before fmt reaching past the end", with([](WaveFixture &s) { s.Before = {{"LIST", Bytes(3)}}; })},
    };
    for (Case &c : cases) {
        Bytes file = WriteWave(c.wave);
        // The fixture always writes true sizes for extra chunks, so this one is patched in place.
        // The first chunk's id is at byte 12, after the RIFF header, and its size at 16 to 19,
        // which becomes 0x7FFFFFF0.
        if (std::string(c.name) == "chunk before fmt reaching past the end") {
            file[16] = 0xF0, file[17] = 0xFF, file[18] = 0xFF, file[19] = 0x7F;
        }
        // Made before the converter, so that lines logged while it opens are caught.
        LogCapture log;
        ConverterOver conv(file, kNoDirectShow);
        EXPECT_EQ(conv.result(), -1) << c.name;
        std::wstring text = log.Text();
        EXPECT_EQ(CountLines(text), 1) << c.name << ": " << std::string(text.begin(), text.end());
    }

    // A file without a data chunk, and one with a format size that swallows the rest of the file.
    WaveFixture s = FrameIndexWave(10);
    Bytes file = WriteWave(s);
    // 12 bytes of RIFF header, 8 of chunk header and 16 of format: the file stops right where the
    // data chunk would begin.
    Bytes noData(file.begin(), file.begin() + 36);
    Bytes hugeFormat = file;
    // Bytes 16 to 19 are the format chunk's size here, as no chunk precedes it. They become
    // 0xFFFFFFF0, near enough to the top that adding an offset in 32 bits would wrap.
    hugeFormat[16] = 0xF0, hugeFormat[17] = 0xFF, hugeFormat[18] = 0xFF, hugeFormat[19] = 0xFF;
    for (const Bytes *bad : {&noData, &hugeFormat}) {
        LogCapture log;
        ConverterOver conv(*bad, kNoDirectShow);
        EXPECT_EQ(conv.result(), -1);
        EXPECT_EQ(CountLines(log.Text()), 1);
    }
}

TEST_F(SoundConvert, FilesNoMethodTakesFailQuietly) {
    // Only the tag changes; the rest still describes 16-bit PCM. Unlike a damaged PCM header, a
    // format that no method claims must fail without a line in the log.
    WaveFixture adpcm = FrameIndexWave(100);
    adpcm.Tag = 2;  // left to the Windows methods
    Bytes junk(5000);
    for (size_t i = 0; i < junk.size(); i++) junk[i] = static_cast<uint8_t>(i * 131 + 17);
    Bytes wave = WriteWave(FrameIndexWave(100));
    struct Case {
        const char *name;
        Bytes file;
        // Bits of methods to leave out, joined with kNoDirectShow when the converter opens. 0x01
        // takes out the WAVE method alone, so the remaining ones see a WAVE file and must pass it
        // over in silence.
        int skip;
    } cases[] = {
        {"ADPCM WAVE", WriteWave(adpcm), 0},
        {"junk", junk, 0},
        {"empty", Bytes(), 0},
        {"plain WAVE with the portable methods skipped", wave, 0x07},
        {"plain WAVE with only the WAVE method skipped", wave, 0x01},
    };
    for (const Case &c : cases) {
        LogCapture log;
        ConverterOver conv(c.file, c.skip | kNoDirectShow);
        EXPECT_EQ(conv.result(), -1) << c.name;
        EXPECT_EQ(CountLines(log.Text()), 0) << c.name;
    }
}

// Cuts and byte flips of a valid file: no crash, no leak, at most one line logged, and never
// more bytes than the whole file decodes to.
void DecodeMutations(const Bytes &valid, size_t wholeSize, int rounds, uint32_t seed) {
    // A small generator with a fixed seed, so a failing round number can be run again with the
    // same bytes. The low 8 bits are dropped because they repeat quickly in such a generator; the
    // lowest one simply alternates.
    uint32_t state = seed;
    auto next = [&state]() {
        state = state * 1664525u + 1013904223u;
        return state >> 8;
    };
    for (int round = 0; round < rounds; round++) {
        Bytes file = valid;
        // Every third round cuts the file, to anything from empty to one byte short. The others
        // overwrite one to four bytes with new values. 300 rounds make 100 cuts.
        if (round % 3 == 0) {
            file.resize(next() % file.size());
        } else {
            int flips = 1 + static_cast<int>(next() % 4);
            for (int i = 0; i < flips; i++) {
                // Half of the flips go into the first 200 bytes, where the headers are.
                size_t at = next() % 2 ? next() % (file.size() < 200 ? file.size() : 200) : next() % file.size();
                file[at] = static_cast<uint8_t>(next());
            }
        }
        LogCapture log;
        ConverterOver conv(file, kNoDirectShow);
        if (conv.result() == 0) {
            // A changed header can claim a huge size. A whole decode is tried only below 64 MiB;
            // otherwise a single read of 1 MiB exercises the decoder without a large allocation.
            int total = GetSoundConverterDataSize(conv.get());
            Bytes pcm = total >= 0 && total < 64 * 1024 * 1024 ? conv.DecodeAll() : conv.Read(1 << 20);
            // A cut file may not give more than the whole one. A file with changed bytes is
            // allowed up to twice that, since its header may now describe the same data
            // differently.
            EXPECT_LE(pcm.size(), wholeSize + (round % 3 == 0 ? 0 : wholeSize)) << "round " << round;
        }
        std::wstring text = log.Text();
        EXPECT_LE(CountLines(text), 1) << "round " << round << ": " << std::string(text.begin(), text.end());
    }
}

TEST_F(SoundConvert, MutatedWaveFilesNeverCrashOrLeak) {
    WaveFixture s = FrameIndexWave(300, 2);
    s.Before = {{"LIST", Bytes(5, 'a')}};
    Bytes file = WriteWave(s);
    // The data chunk's header ends at byte 58: a cut before it refuses, one after it delivers the
    // whole frames left.
    for (size_t cut = 0; cut < 80; cut++) {
        // Covers each length from 0 to 79. From 58 on, the file opens even with no full frame: 58
        // to 61 give 0 bytes, 63 has 5 bytes of data and gives 4.
        ConverterOver conv(Bytes(file.begin(), file.begin() + static_cast<long>(cut)));
        if (cut < 58) {
            EXPECT_EQ(conv.result(), -1) << cut;
        } else {
            ASSERT_EQ(conv.result(), 0) << cut;
            EXPECT_EQ(conv.DecodeAll().size(), (cut - 58) / 4 * 4) << cut;
        }
    }
    DecodeMutations(file, s.Data.size(), 300, 11);
}

// ---- Ogg Vorbis ----

TEST_F(SoundConvert, VorbisDecodesToItsLengthWithLoopPoints) {
    const int frames = 20000;
    // The loop comments are a start and a length, while the converter reports a start and an end:
    // 1000 + 500 = 1500.
    Bytes file = MakeVorbis(2, 44100, frames, {"TITLE=tone", "LOOPSTART=1000", "LOOPLENGTH=500"});
    ConverterOver conv(file);
    ASSERT_EQ(conv.result(), 0);
    EXPECT_EQ(conv.get()->Method, SOUND_CONVERT_METHOD_OGG_VORBIS);
    WAVEFORMATEX f = conv.format();
    EXPECT_EQ(f.wFormatTag, 1);
    EXPECT_EQ(f.nChannels, 2);
    EXPECT_EQ(f.nSamplesPerSec, 44100u);
    EXPECT_EQ(f.wBitsPerSample, 16);
    EXPECT_EQ(f.nBlockAlign, 4);
    EXPECT_EQ(f.nAvgBytesPerSec, 4u * 44100);
    EXPECT_EQ(GetSoundConverterDataSize(conv.get()), frames * 4);
    int start = 0, end = 0;
    EXPECT_EQ(GetSoundConverterLoopPoints(conv.get(), &start, &end), 0);
    EXPECT_EQ(start, 1000);
    EXPECT_EQ(end, 1500);

    Bytes all = conv.DecodeAll();
    ASSERT_EQ(all.size(), static_cast<size_t>(frames * 4));
    // The tone is there: the left channel at a quarter of full scale.
    int peak = 0;
    // The index runs over samples in steps of 2 and so stays on the left channel. The wide margin
    // around 8192 allows for the lossy coding.
    for (size_t i = 0; i < all.size() / 2; i += 2) peak = std::max(peak, std::abs(SampleAt(all, i)));
    EXPECT_NEAR(peak, 8192, 1200);

    // A seek lands on the same samples the whole decode gave.
    EXPECT_EQ(SeekSoundConverter(conv.get(), 12000), 0);
    Bytes rest;
    // Reads until a piece comes back empty. 3000 bytes are 750 frames, so the 32000 bytes behind
    // the seek end with a partial piece.
    for (Bytes piece; !(piece = conv.Read(3000)).empty();) rest.insert(rest.end(), piece.begin(), piece.end());
    ASSERT_EQ(rest.size(), static_cast<size_t>((frames - 12000) * 4));
    int worst = 0;
    for (size_t i = 0; i < rest.size() / 2; i++)
        worst = std::max(worst, std::abs(SampleAt(rest, i) - SampleAt(all, 12000 * 2 + i)));
    // Compared sample by sample, with the whole decode offset by 12000 x 2 samples. A difference
    // of up to 2 steps is accepted, so the test does not demand identical bytes after a seek.
    EXPECT_LE(worst, 2);
}

// A mono file of 2000 frames: points at its edges, past them and beyond an int's range.
TEST_F(SoundConvert, VorbisLoopCommentsFollowTheirRules) {
    // Names match in capitals only and in either order, the last of a repeated name counts, and
    // characters before the digits are passed over, so "  x20" reads as 20. The end may equal the
    // length of 2000 but the start may not. A negative start is refused even if the end would be
    // positive. A start of 1073741824 is 2147483648 bytes at 2 bytes a frame, one more than an int
    // holds, and must still be reported as past the end.
    struct Case {
        std::vector<std::string> comments;
        int start, end;
        const wchar_t *reason;  // logged when the comments are there but not used
    } cases[] = {
        {{"LOOPSTART=1000", "LOOPLENGTH=500"}, 1000, 1500, nullptr},
        {{"LOOPLENGTH=500", "LOOPSTART=1000"}, 1000, 1500, nullptr},
        {{"LOOPSTART=0", "LOOPLENGTH=2000"}, 0, 2000, nullptr},
        {{"LOOPSTART=1999", "LOOPLENGTH=1"}, 1999, 2000, nullptr},
        {{"LOOPSTART=5", "LOOPSTART=  x20", "LOOPLENGTH=7"}, 20, 27, nullptr},
        {{"loopstart=1000", "looplength=500"}, -1, -1, nullptr},
        {{}, -1, -1, nullptr},
        {{"LOOPSTART=1000"}, -1, -1, L"LOOPSTART comes without LOOPLENGTH"},
        {{"LOOPSTART=0", "LOOPLENGTH=0"}, -1, -1, L"LOOPLENGTH is not above 0"},
        {{"LOOPSTART=-4", "LOOPLENGTH=10"}, -1, -1, L"the loop start is negative"},
        {{"LOOPSTART=-5", "LOOPLENGTH=100"}, -1, -1, L"the loop start is negative"},
        {{"LOOPSTART=1000", "LOOPLENGTH=1001"}, -1, -1, L"the loop end lies past the end of the sound"},
        {{"LOOPSTART=2000", "LOOPLENGTH=1"}, -1, -1, L"the loop start lies past the end of the sound"},
        {{"LOOPSTART=536870912", "LOOPLENGTH=10"}, -1, -1, L"the loop start lies past the end of the sound"},
        {{"LOOPSTART=1073741824", "LOOPLENGTH=10"}, -1, -1, L"the loop start lies past the end of the sound"},
        {{"LOOPSTART=2147483000", "LOOPLENGTH=2000"}, -1, -1, L"a loop point lies beyond 2147483647 samples"},
        {{"LOOPSTART=2147483647", "LOOPLENGTH=1"}, -1, -1, L"a loop point lies beyond 2147483647 samples"},
        // Read in 32 bits these would wrap to 5 and to a length of 100.
        {{"LOOPSTART=4294967301", "LOOPLENGTH=100"}, -1, -1, L"a loop point lies beyond 2147483647 samples"},
        {{"LOOPSTART=5", "LOOPLENGTH=4294967396"}, -1, -1, L"a loop point lies beyond 2147483647 samples"},
    };
    for (const Case &c : cases) {
        std::string name = c.comments.empty() ? "" : c.comments[0] + " " + c.comments.back();
        RuvioTest::LogCapture log;
        ConverterOver conv(MakeVorbis(1, 8000, 2000, c.comments));
        ASSERT_EQ(conv.result(), 0);
        // Set to 0 first, so that the -1 expected for unused comments must have been written by
        // the call.
        int start = 0, end = 0;
        EXPECT_EQ(GetSoundConverterLoopPoints(conv.get(), &start, &end), c.start >= 0 ? 0 : -1) << name;
        EXPECT_EQ(start, c.start) << name;
        EXPECT_EQ(end, c.end) << name;
        std::wstring logged = log.Text();
        if (c.reason)
            EXPECT_NE(logged.find(std::wstring(L"loop comments are not used: ") + c.reason), std::wstring::npos) << name;
        else
            EXPECT_EQ(logged.find(L"loop comments"), std::wstring::npos) << name;
    }
    // Only the Vorbis method answers.
    ConverterOver wave(WriteWave(FrameIndexWave(10)));
    int start = 0, end = 0;
    EXPECT_EQ(GetSoundConverterLoopPoints(wave.get(), &start, &end), -1);
    EXPECT_EQ(start, -1);
    EXPECT_EQ(end, -1);
}

// Every setup the Vorbis encoder makes (every quality, rates from 8 to 192 kHz, one to eight
// channels) is measured whole, and takes far less than what the links of one file may take
// together; its largest codebook has far fewer entries than the limit that keeps the decoder's
// table building on the stack of the thread that decodes.
TEST_F(SoundConvert, VorbisEncoderSetupsFitFarUnderTheLimits) {
    // Collects the highest cost and the largest codebook over all 72 combinations of channels,
    // rate and quality, for the limits checked after the loops.
    int64_t most = 0;
    long mostEntries = 0;
    for (int channels : {1, 2, 6, 8})
        for (int rate : {8000, 22050, 44100, 48000, 96000, 192000})
            for (float quality : {-0.1f, 0.4f, 1.0f}) {
                SCOPED_TRACE(std::to_string(channels) + " channels at " + std::to_string(rate) + " Hz, quality " +
                             std::to_string(quality));
                vorbis_info info;
                vorbis_info_init(&info);
                ASSERT_EQ(vorbis_encode_init_vbr(&info, channels, rate, quality), 0);
                vorbis_comment tags;
                vorbis_comment_init(&tags);
                vorbis_dsp_state dsp;
                vorbis_analysis_init(&dsp, &info);
                ogg_packet header, commentHeader, codeHeader;
                vorbis_analysis_headerout(&dsp, &tags, &header, &commentHeader, &codeHeader);
                long entries = 0;
                // The header packets point into memory owned by the encoder state, so the setup is
                // measured before vorbis_dsp_clear.
                int64_t cost = MeasureVorbisSetup(codeHeader.packet, codeHeader.bytes, channels, &entries);
                EXPECT_GT(cost, 0);
                // Every section is followed: a walk that stops counts 64 of each at their largest.
                EXPECT_LT(cost, 2 << 20);
                most = std::max(most, cost);
                mostEntries = std::max(mostEntries, entries);
                vorbis_dsp_clear(&dsp);
                vorbis_comment_clear(&tags);
                vorbis_info_clear(&info);
            }
    std::printf("the encoder's setups take at most %lld bytes; its largest codebook has %ld entries\n",
                static_cast<long long>(most), mostEntries);
    // An exact count, so an encoder library with other codebooks fails here and calls for a new
    // look at the limit. The next two lines demand room for 40 of the costliest setups and for
    // four times this many entries.
    EXPECT_EQ(mostEntries, 6561);
    EXPECT_LT(most * 40, kMostVorbisSetupBytes);
    EXPECT_LE(mostEntries * 4, kMostVorbisCodebookEntries);
}

TEST_F(SoundConvert, VorbisAsEightBitIsUnsigned) {
    const int frames = 4000;
    // No method is skipped and samples are asked for at 1 byte each, so a mono frame is one byte
    // and the 4000 frames give 4000 bytes.
    ConverterOver conv(MakeVorbis(1, 8000, frames, {}), 0, 1);
    ASSERT_EQ(conv.result(), 0);
    EXPECT_EQ(conv.format().wBitsPerSample, 8);
    EXPECT_EQ(conv.format().nBlockAlign, 1);
    Bytes all = conv.DecodeAll();
    ASSERT_EQ(all.size(), static_cast<size_t>(frames));
    // Half a second of 440 Hz is 220 full cycles, whose swings cancel out. What remains is the
    // middle level, 128 in unsigned 8-bit audio.
    long sum = 0;
    for (uint8_t b : all) sum += b;
    EXPECT_NEAR(static_cast<double>(sum) / frames, 128.0, 2.0);
}

TEST_F(SoundConvert, VorbisIsSkippedByItsFlag) {
    Bytes file = MakeVorbis(1, 8000, 1000, {});
    // With the Vorbis method's bit set the open must fail as a whole; no other method takes the
    // file over.
    ConverterOver conv(file, 0x02);
    EXPECT_EQ(conv.result(), -1);
}

TEST_F(SoundConvert, MutatedVorbisFilesNeverCrashOrLeak) {
    const int frames = 8000;
    Bytes file = MakeVorbis(2, 22050, frames, {"LOOPSTART=10", "LOOPLENGTH=20"});
    DecodeMutations(file, frames * 4, 120, 29);
}

// ---- Opus ----

TEST_F(SoundConvert, OpusIsSixteenBitAt48000WhateverTheInputRate) {
    // samples48k is frames x 48000 / rate, so 8000 frames at 16000 Hz become 24000. It sets the
    // data size and is also the unit for seeking, whatever rate went into the encoder.
    struct Case {
        int channels, rate, frames;
        int samples48k;
    } cases[] = {{1, 48000, 30000, 30000}, {2, 16000, 8000, 24000}};
    for (const Case &c : cases) {
        ConverterOver conv(MakeOpus(c.channels, c.rate, c.frames));
        ASSERT_EQ(conv.result(), 0) << c.channels;
        EXPECT_EQ(conv.get()->Method, SOUND_CONVERT_METHOD_OPUS);
        WAVEFORMATEX f = conv.format();
        EXPECT_EQ(f.wFormatTag, 1);
        EXPECT_EQ(f.nChannels, c.channels);
        EXPECT_EQ(f.nSamplesPerSec, 48000u);
        EXPECT_EQ(f.wBitsPerSample, 16);
        EXPECT_EQ(f.nBlockAlign, 2 * c.channels);
        EXPECT_EQ(GetSoundConverterDataSize(conv.get()), c.samples48k * 2 * c.channels);
        int start = 0, end = 0;
        EXPECT_EQ(GetSoundConverterLoopPoints(conv.get(), &start, &end), -1);
        EXPECT_EQ(conv.DecodeAll().size(), static_cast<size_t>(c.samples48k * 2 * c.channels));

        EXPECT_EQ(SeekSoundConverter(conv.get(), c.samples48k / 2), 0);
        size_t rest = 0;
        // Only lengths are compared, as the coding is lossy. The stereo case seeks to 12000 of
        // 24000 and must deliver 12000 x 4 = 48000 bytes.
        for (Bytes piece; !(piece = conv.Read(5000)).empty();) rest += piece.size();
        EXPECT_EQ(rest, static_cast<size_t>((c.samples48k - c.samples48k / 2) * 2 * c.channels));
    }
}

TEST_F(SoundConvert, MutatedOpusFilesNeverCrashOrLeak) {
    // 9600 stereo frames at 48000 Hz keep their count, so the whole file decodes to 38400 bytes.
    DecodeMutations(MakeOpus(2, 48000, 9600), 9600 * 4, 120, 47);
}

// ---- files and bad calls ----

TEST_F(SoundConvert, ReadsThroughTheFileStreams) {
    WaveFixture s = FrameIndexWave(5000, 2);
    struct Case {
        const wchar_t *name;
        Bytes file;
        // Decoded bytes at 2 bytes a sample. For the Ogg files this is worked out from the
        // encoder's input: 3000 stereo frames give 12000 bytes.
        size_t size;
    } cases[] = {
        {L"frames.wav", WriteWave(s), s.Data.size()},
        {L"tone.ogg", MakeVorbis(2, 8000, 3000, {"LOOPSTART=1", "LOOPLENGTH=2"}), 3000 * 4},
        {L"tone.opus", MakeOpus(1, 48000, 4800), 4800 * 2},
    };
    for (const Case &c : cases) {
        std::wstring path = RuvioTest::TestDir() + L"\\" + c.name;
        ASSERT_TRUE(RuvioTest::WriteWholeFile(path, c.file.data(), c.file.size()));
        FILE_HANDLE_VALUE file = OpenFileStream(path.c_str(), 0, 1, 0);
        ASSERT_NE(file, static_cast<FILE_HANDLE_VALUE>(0));
        // Joins the file functions with the open handle as their context. It is declared ahead of
        // the converter and outlives its close, so the pointer passed to the open call stays valid
        // throughout.
        DATA_STREAM stream = {*GetFileStreamFunctions(), reinterpret_cast<void *>(file)};
        SOUND_CONVERTER converter;
        ASSERT_EQ(OpenSoundConverter(&converter, &stream, 0, 2, 0), 0);
        WAVEFORMATEX f;
        void *data = nullptr;
        int size = 0;
        ASSERT_EQ(DecodeSoundConverterAll(&converter, &f, &data, &size), 0);
        EXPECT_EQ(static_cast<size_t>(size), c.size);
        // The WAVE samples are the only ones that come back unchanged; the encoded files can be
        // checked for size alone.
        if (c.name == std::wstring(L"frames.wav")) {
            EXPECT_EQ(std::memcmp(data, s.Data.data(), s.Data.size()), 0);
        }
        // The decoded block belongs to the caller. If it were not freed here, the allocation check
        // in TearDown would fail.
        FreeTracked(data);
        // The converter is closed while its file is still open, and the handle is then closed by
        // the test that opened it.
        EXPECT_EQ(CloseSoundConverter(&converter), 0);
        CloseFileStream(file);
    }
}

TEST_F(SoundConvert, CallsOnConvertersThatAreNotOpenFail) {
    SOUND_CONVERTER closed;
    // A zeroed converter counts as not open, so each call below has to return -1, a second close
    // included.
    std::memset(&closed, 0, sizeof(closed));
    uint8_t buffer[16];
    WAVEFORMATEX f;
    void *data = nullptr;
    int size = 0, start = 0, end = 0;
    EXPECT_EQ(ReadSoundConverter(&closed, buffer, 16), -1);
    EXPECT_EQ(ReadSoundConverter(nullptr, buffer, 16), -1);
    EXPECT_EQ(SeekSoundConverter(&closed, 10), -1);
    EXPECT_EQ(SetSoundConverterLoopStart(&closed, 10), -1);
    EXPECT_EQ(GetSoundConverterFormat(&closed, &f), -1);
    EXPECT_EQ(GetSoundConverterDataSize(&closed), -1);
    EXPECT_EQ(GetSoundConverterLoopPoints(&closed, &start, &end), -1);
    EXPECT_EQ(DecodeSoundConverterAll(&closed, &f, &data, &size), -1);
    EXPECT_EQ(CloseSoundConverter(&closed), -1);
    EXPECT_EQ(CloseSoundConverter(nullptr), -1);

    Bytes wave = WriteWave(FrameIndexWave(100));
    {
        // The scope limits the capture to these two failures. A null stream and a sample width of
        // 3 bytes each log one line, which makes the 2 expected.
        LogCapture log;
        EXPECT_EQ(OpenSoundConverter(&closed, nullptr, 0, 2, 0), -1);
        ConverterOver badSampleBytes(wave, 0, 3);
        EXPECT_EQ(badSampleBytes.result(), -1);
        std::wstring text = log.Text();
        EXPECT_EQ(CountLines(text), 2) << std::string(text.begin(), text.end());
    }
    ConverterOver conv(wave);
    ASSERT_EQ(conv.result(), 0);
    // A negative size is refused, and so is a null buffer once bytes are asked for. The seek after
    // them would lie at 0x7FFFFFFF x 2 bytes, beyond an int, and must fail instead of wrapping.
    EXPECT_EQ(ReadSoundConverter(conv.get(), buffer, -1), -1);
    EXPECT_EQ(ReadSoundConverter(conv.get(), nullptr, 16), -1);
    EXPECT_EQ(SeekSoundConverter(conv.get(), 0x7FFFFFFF), -1);
    // The first close succeeds and leaves the converter in the closed state, so a second close and
    // a read both return -1.
    EXPECT_EQ(CloseSoundConverter(conv.get()), 0);
    EXPECT_EQ(CloseSoundConverter(conv.get()), -1);
    EXPECT_EQ(ReadSoundConverter(conv.get(), buffer, 16), -1);
}

}  // namespace
