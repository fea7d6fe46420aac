// The sound parsers under mutated input: one fuzz target per parser (WAVE in PCM and float, the
// ACM's compressed WAVEs, Ogg Vorbis with its loop-point comments, Opus, MP3, the DirectShow decode
// and the loop-point side file), and the damaged files that once crashed or hung them, each with
// the result the converter must give.
#include "AllocationCost.h"
#include "LibraryHeap.h"
#include "RvSoundConvertInternal.h"
#include "FuzzHarness.h"
#include "LogCapture.h"
#include "MovieFixture.h"
#include "RvApiTableWin.h"
#include "RvChar.h"
#include "RvDirectShowWorkerWin.h"
#include "RvFile.h"
#include "RvMemory.h"
#include "RvSoftSound.h"
#include "RvSoundConvert.h"
#include "RvSoundConvertWin.h"
#include "RvWatchedCallWin.h"
#include "RvSoundInternal.h"
#include "SoundConverterFixture.h"
#include "SoundTestOutput.h"
#include "TestSupport.h"

#include <gtest/gtest.h>
#include <ogg/ogg.h>
#include <opus/opus.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <string>
#include <thread>
#include <utility>
#include <vector>

using namespace Ruvio;
using RuvioTest::ConverterOver;
using RuvioTest::FUZZ_FIXTURE;
using RuvioTest::FUZZ_LIMITS;
using RuvioTest::FuzzBytes;
using RuvioTest::LogCapture;

namespace {

using Bytes = std::vector<uint8_t>;

// Skip flags that leave one method.
constexpr int kAllMethods = 0x3F;
constexpr int kOnlyWave = kAllMethods & ~SOUND_CONVERT_SKIP_WAVE;
constexpr int kOnlyVorbis = kAllMethods & ~SOUND_CONVERT_SKIP_OGG_VORBIS;
constexpr int kOnlyOpus = kAllMethods & ~SOUND_CONVERT_SKIP_OPUS;
constexpr int kOnlyAcmWave = kAllMethods & ~SOUND_CONVERT_SKIP_ACM_WAVE;
constexpr int kOnlyMp3 = kAllMethods & ~SOUND_CONVERT_SKIP_MP3;
constexpr int kOnlyDirectShow = kAllMethods & ~SOUND_CONVERT_SKIP_DIRECTSHOW;

// Decoded bytes past which a target stops reading: far more than any seed holds.
constexpr int kMostDecodedBytes = 8 << 20;

FUZZ_FIXTURE Seed(const std::string &relative) {
    return RuvioTest::ReadFuzzFixture(RuvioTest::FixturePath(relative), relative);
}

Bytes ToBytes(const FuzzBytes &input) { return Bytes(input.begin(), input.end()); }

// Everything a caller can ask of an open converter: format, size, loop points, reads to the end,
// and seeks to the start, the middle, past the end and back.
void ExerciseConverter(ConverterOver &conv) {
    SOUND_CONVERTER *c = conv.get();
    WAVEFORMATEX format = conv.format();
    EXPECT_EQ(format.wFormatTag, 1);
    ASSERT_GT(format.nBlockAlign, 0);
    int size = GetSoundConverterDataSize(c);
    int start = 0, end = 0;
    GetSoundConverterLoopPoints(c, &start, &end);
    size_t read = 0;
    for (Bytes piece; read < kMostDecodedBytes && !(piece = conv.Read(4096)).empty();) read += piece.size();
    int frames = size > 0 ? size / format.nBlockAlign : static_cast<int>(read / format.nBlockAlign);
    for (int sample : {frames / 2, 0, frames + 1000, frames / 3, 7}) {
        SeekSoundConverter(c, sample);
        conv.Read(3000);
    }
    // The Ogg methods' whole decode is held to what their packets make, whatever length they claim.
    bool heldToPackets = c->Method == SOUND_CONVERT_METHOD_OGG_VORBIS || c->Method == SOUND_CONVERT_METHOD_OPUS;
    if (heldToPackets || (size >= 0 && size <= kMostDecodedBytes)) conv.DecodeAll();
}

void OpenAndExercise(const FuzzBytes &input, int skipFlags) {
    ConverterOver conv(ToBytes(input), skipFlags);
    if (conv.result() == 0) ExerciseConverter(conv);
}

// The most decoded bytes any byte of a system codec's formats makes: 24 samples of 16-bit stereo
// (MPEG audio, 576 samples from a frame of 24 bytes); and one frame's, for an MP3's last frame cut short.
constexpr int64_t kMostAcmDecodedBytesPerByte = 24 * 4;
constexpr int64_t kMostMpegFrameBytes = 1152 * 4;

// The same through the ACM methods, whose decoded size must be what the input's bytes can make.
void OpenAndExerciseAcm(const FuzzBytes &input, int skipFlags) {
    ConverterOver conv(ToBytes(input), skipFlags);
    if (conv.result() != 0) return;
    int64_t most = static_cast<int64_t>(input.size()) * kMostAcmDecodedBytesPerByte + kMostMpegFrameBytes;
    EXPECT_LE(GetSoundConverterDataSize(conv.get()), most);
    ExerciseConverter(conv);
}

using MovieFixture::BehindTheoraPage;
using MovieFixture::ChainOf;
using MovieFixture::ResealOggPages;
using MovieFixture::SetSerialFrom;
using MovieFixture::TinyOpusChain;
using MovieFixture::TinyOpusLink;

// ---- Opus, encoded here: no encoder for it is at hand where the fixtures are made ----

void AppendPage(Bytes &file, const ogg_page &page) {
    file.insert(file.end(), page.header, page.header + page.header_len);
    file.insert(file.end(), page.body, page.body + page.body_len);
}

void PutLE16(Bytes &b, uint32_t v) {
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
}
void PutLE32(Bytes &b, uint32_t v) {
    PutLE16(b, v & 0xFFFF);
    PutLE16(b, v >> 16);
}

// 0.1 s of a 440 Hz tone, stereo at 48000 Hz, with the head and tag packets an Ogg Opus file needs.
FUZZ_FIXTURE MakeOpusSeed() {
    const int rate = 48000, channels = 2, frameSize = 960, packets = 5;
    int error = 0;
    OpusEncoder *encoder = opus_encoder_create(rate, channels, OPUS_APPLICATION_AUDIO, &error);
    EXPECT_EQ(error, OPUS_OK);
    ogg_stream_state os;
    ogg_stream_init(&os, 4321);
    Bytes file;
    ogg_page page;
    auto packetIn = [&](Bytes data, int bos, int eos, int64_t granule, int64_t number) {
        ogg_packet packet = {data.data(), static_cast<long>(data.size()), bos, eos, granule, number};
        ogg_stream_packetin(&os, &packet);
        while (ogg_stream_flush(&os, &page)) AppendPage(file, page);
    };
    Bytes head = {'O', 'p', 'u', 's', 'H', 'e', 'a', 'd', 1, channels};
    PutLE16(head, 312);
    PutLE32(head, rate);
    PutLE16(head, 0);
    head.push_back(0);
    packetIn(head, 1, 0, 0, 0);
    Bytes tags = {'O', 'p', 'u', 's', 'T', 'a', 'g', 's', 4, 0, 0, 0, 't', 'e', 's', 't', 0, 0, 0, 0};
    packetIn(tags, 0, 0, 0, 1);
    std::vector<opus_int16> pcm(frameSize * channels);
    unsigned char encoded[1500];
    for (int p = 0; p < packets; p++) {
        for (int i = 0; i < frameSize; i++)
            pcm[i * channels] = pcm[i * channels + 1] =
                static_cast<opus_int16>(12000 * std::sin((p * frameSize + i) * 440.0 * 2 * 3.14159265358979 / rate));
        int bytes = opus_encode(encoder, pcm.data(), frameSize, encoded, sizeof(encoded));
        EXPECT_GT(bytes, 0);
        packetIn(Bytes(encoded, encoded + bytes), 0, p == packets - 1, (p + 1) * frameSize, p + 2);
    }
    ogg_stream_clear(&os);
    opus_encoder_destroy(encoder);
    return {"opus (encoded here)", FuzzBytes(file.begin(), file.end())};
}

// ---- loop-point comments: the Vorbis seed with its comment packet made of the mutated text ----

struct OGG_PACKETS {
    std::vector<Bytes> Packets;
    std::vector<int64_t> Granules;
    long Serial = 0;
};

OGG_PACKETS ReadOggPackets(const FuzzBytes &file) {
    OGG_PACKETS out;
    for (MovieFixture::Packet &packet : MovieFixture::PacketsOf(Bytes(file.begin(), file.end()), &out.Serial)) {
        out.Packets.push_back(std::move(packet.Data));
        out.Granules.push_back(packet.Granule);
    }
    return out;
}

// A Vorbis comment packet whose comments are the lines of `text`.
Bytes CommentPacket(const FuzzBytes &text) {
    Bytes packet = {3, 'v', 'o', 'r', 'b', 'i', 's'};
    const char vendor[] = "fuzz";
    PutLE32(packet, 4);
    packet.insert(packet.end(), vendor, vendor + 4);
    std::vector<Bytes> lines(1);
    for (unsigned char c : text) {
        if (c == '\n') lines.emplace_back();
        else lines.back().push_back(c);
    }
    PutLE32(packet, static_cast<uint32_t>(lines.size()));
    for (const Bytes &line : lines) {
        PutLE32(packet, static_cast<uint32_t>(line.size()));
        packet.insert(packet.end(), line.begin(), line.end());
    }
    packet.push_back(1);  // framing bit
    return packet;
}

Bytes WriteOggPackets(const OGG_PACKETS &source) {
    ogg_stream_state os;
    ogg_stream_init(&os, static_cast<int>(source.Serial));
    Bytes file;
    ogg_page page;
    for (size_t i = 0; i < source.Packets.size(); i++) {
        Bytes data = source.Packets[i];
        ogg_packet packet = {data.data(), static_cast<long>(data.size()), i == 0, i + 1 == source.Packets.size(),
                             source.Granules[i], static_cast<int64_t>(i)};
        ogg_stream_packetin(&os, &packet);
        // The headers end their pages, as the library expects.
        if (i < 3) {
            while (ogg_stream_flush(&os, &page)) AppendPage(file, page);
        } else {
            while (ogg_stream_pageout(&os, &page)) AppendPage(file, page);
        }
    }
    while (ogg_stream_flush(&os, &page)) AppendPage(file, page);
    ogg_stream_clear(&os);
    return file;
}

// ---- the damaged files ----

class SoundFuzz : public RuvioTest::SoundConverterSuite {
protected:
    FUZZ_LIMITS limits;
};

}  // namespace

namespace {

Bytes Damaged(const char *name) {
    std::vector<unsigned char> bytes = RuvioTest::ReadWholeFile(RuvioTest::FixturePath(std::string("SoundDamaged/") + name));
    EXPECT_FALSE(bytes.empty()) << name;
    return Bytes(bytes.begin(), bytes.end());
}

// What opening a converter over a file costs in memory, and its result.
struct OPEN_COST {
    int Result;
    unsigned EngineBytes;
    int64_t LibraryBytes;
};

OPEN_COST CostOfOpening(const Bytes &file, int skipFlags) {
    RuvioTest::AllocationCost watch;
    int result = ConverterOver(file, skipFlags).result();
    return {result, watch.EngineBytes(), watch.LibraryBytes()};
}

// An MPEG layer-3 WAVE of the first damaged file's format, with these bytes per second and data.
constexpr size_t kLayer3WaveAverageAt = 28;
Bytes Layer3Wave(uint32_t bytesPerSecond, const Bytes &data) {
    Bytes file = Damaged("mpeg-layer3-one-byte-a-second.wav");
    file.resize(54);  // its header, up to the data chunk's size
    for (int i = 0; i < 4; i++) file[kLayer3WaveAverageAt + i] = static_cast<uint8_t>(bytesPerSecond >> (8 * i));
    PutLE32(file, static_cast<uint32_t>(data.size()));
    file.insert(file.end(), data.begin(), data.end());
    for (int i = 0; i < 4; i++) file[4 + i] = static_cast<uint8_t>((file.size() - 8) >> (8 * i));
    return file;
}

// The file with `bytes` bytes at `at` set to `value`.
Bytes WithField(Bytes file, size_t at, int bytes, uint32_t value) {
    for (int i = 0; i < bytes; i++) file[at + i] = static_cast<uint8_t>(value >> (8 * i));
    return file;
}

// The first damaged file as the MPEG-1 format (Layers I and II), whose block is 10 bytes longer.
Bytes AsMpeg1Wave(const Bytes &layer3) {
    Bytes file = WithField(layer3, 20, 2, 0x50);
    file[16] += 10;  // the format chunk's size
    file[36] = 22;   // extra bytes
    const uint8_t extra[22] = {2, 0, 0x40, 0x1F, 0, 0, 1, 0, 0, 0, 1, 0, 0x10, 0};  // Layer II at 8000 bit/s
    file.erase(file.begin() + 38, file.begin() + 50);
    file.insert(file.begin() + 38, extra, extra + sizeof(extra));
    return WithField(file, 4, 4, static_cast<uint32_t>(file.size() - 8));
}

// Files that crashed or hung a decoder, or made it hold far more than their bytes can make: the
// method they reached refuses them with one log line, costs no more than the file's own size and a
// megabyte, and leaves nothing allocated. Before a system codec sees an MPEG audio format, its fields
// are held to what real files state: the MPEG codec divides by bytes per second x 1152 / rate, which
// is 0 below rate / 1152 and wraps past 3.7 million. Its data is then counted in whole frames: 1 MB
// of zeros was taken for 48 samples a byte (193 MB held, nothing decoded).
TEST_F(SoundFuzz, DamagedFilesAreRefusedByTheMethodTheyReach) {
    const wchar_t *brokenFormat = L"the format block breaks its codec's rules";
    const wchar_t *noFrame = L"the data holds no whole MPEG audio frame";
    const Bytes oneByteASecond = Damaged("mpeg-layer3-one-byte-a-second.wav");
    const Bytes layer3 = Layer3Wave(1000, Bytes(48, 0));
    Bytes freeFormatHeaders;
    for (int i = 0; i < 1024; i++) freeFormatHeaders.insert(freeFormatHeaders.end(), {0xFF, 0xFB, 0x04, 0xC4});
    struct Case {
        const char *name;
        Bytes file;
        int skipFlags;
        const wchar_t *log;
    } cases[] = {
        // The system's PCM converter asserts on a rate of 0 bytes per second.
        {"pcm-zero-bytes-per-second.wav", Damaged("pcm-zero-bytes-per-second.wav"), kOnlyAcmWave, brokenFormat},
        // MS ADPCM with 0 samples per block: the codec divides by it.
        {"ms-adpcm-zero-samples-per-block.wav", Damaged("ms-adpcm-zero-samples-per-block.wav"), kOnlyAcmWave,
         brokenFormat},
        // Samples per block that a block cannot hold: the codecs read past the data.
        {"ms-adpcm-samples-per-block-beyond-block.wav", Damaged("ms-adpcm-samples-per-block-beyond-block.wav"),
         kOnlyAcmWave, brokenFormat},
        {"ima-adpcm-samples-per-block-beyond-block.wav", Damaged("ima-adpcm-samples-per-block-beyond-block.wav"),
         kOnlyAcmWave, brokenFormat},
        // A block align of 1 with 500 samples per block: a decoded size of many megabytes.
        {"ms-adpcm-block-align-one.wav", Damaged("ms-adpcm-block-align-one.wav"), kOnlyAcmWave, brokenFormat},
        // MPEG audio whose codec block (bytes per second x 1152 / rate) is 0: the codec divides by it.
        {"mpeg-layer3-one-byte-a-second.wav", oneByteASecond, kOnlyAcmWave, brokenFormat},
        {"40 bytes a second at 48000 Hz", WithField(layer3, kLayer3WaveAverageAt, 4, 40), kOnlyAcmWave, brokenFormat},
        {"3728271 bytes a second at 44100 Hz",
         WithField(WithField(layer3, 24, 4, 44100), kLayer3WaveAverageAt, 4, 3728271), kOnlyAcmWave, brokenFormat},
        {"MPEG-1 format at 1 byte a second", AsMpeg1Wave(WithField(layer3, kLayer3WaveAverageAt, 4, 1)), kOnlyAcmWave,
         brokenFormat},
        // 0 bytes a second, as ffmpeg states variable bit rates: the same division.
        {"0 bytes a second", WithField(layer3, kLayer3WaveAverageAt, 4, 0), kOnlyAcmWave, brokenFormat},
        // Fields no real file holds: a block align of 65535 or a block size of 0 or 65535, 0 or 65535
        // frames a block, a codec delay of 65535 samples, padding flags 3, an ID of 3.
        {"block align 65535", WithField(layer3, 32, 2, 65535), kOnlyAcmWave, brokenFormat},
        {"block size 0", WithField(layer3, 44, 2, 0), kOnlyAcmWave, brokenFormat},
        {"block size 65535", WithField(layer3, 44, 2, 65535), kOnlyAcmWave, brokenFormat},
        {"0 frames a block", WithField(layer3, 46, 2, 0), kOnlyAcmWave, brokenFormat},
        {"65535 frames a block", WithField(layer3, 46, 2, 65535), kOnlyAcmWave, brokenFormat},
        {"codec delay 65535", WithField(layer3, 48, 2, 65535), kOnlyAcmWave, brokenFormat},
        {"padding flags 3", WithField(layer3, 40, 4, 3), kOnlyAcmWave, brokenFormat},
        {"ID 3", WithField(layer3, 38, 2, 3), kOnlyAcmWave, brokenFormat},
        // Data without a whole frame: zeros, frame headers whose frames run past the end, free-format
        // headers, which tell no length.
        {"1 MB of zeros as MPEG layer-3", Layer3Wave(1000, Bytes(1 << 20, 0)), kOnlyAcmWave, noFrame},
        {"frames running past the end", Layer3Wave(1000, Bytes(oneByteASecond.begin() + 58, oneByteASecond.end())),
         kOnlyAcmWave, noFrame},
        {"free-format headers", Layer3Wave(1000, freeFormatHeaders), kOnlyAcmWave, noFrame},
        // Codeword lengths the decoder cannot build a codebook from: the library keeps the half-built
        // books of the failed start and divides by zero in the residue decode of the next call.
        {"vorbis-codebook-that-cannot-be-built.ogg", Damaged("vorbis-codebook-that-cannot-be-built.ogg"), kOnlyVorbis,
         L"the decoder cannot start on the stream's setup"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        int live = GetAllocCount();
        LogCapture log;
        OPEN_COST cost = CostOfOpening(c.file, c.skipFlags);
        EXPECT_EQ(cost.Result, -1);
        std::wstring text = log.Text();
        EXPECT_NE(text.find(c.log), std::wstring::npos) << std::string(text.begin(), text.end());
        EXPECT_LE(cost.EngineBytes, c.file.size() + (1u << 20));
        EXPECT_LE(cost.LibraryBytes, static_cast<int64_t>(c.file.size()) + (1 << 20));
        EXPECT_EQ(GetAllocCount(), live);
    }
}

// The whole chain on the same files: none crashes the process, and each ends with the method that
// can read it, or with -1. Where the engine's own methods refuse a WAVE, Wine's DirectShow (through
// GStreamer) still makes sound of one of them.
TEST_F(SoundFuzz, DamagedFilesThroughEveryMethod) {
    struct Case {
        const char *file;
        int method;  // -1: refused
        int bytes;   // decoded, -1 when not checked
    } cases[] = {
        {"pcm-zero-bytes-per-second.wav", SOUND_CONVERT_METHOD_DIRECTSHOW, -1},
        {"ms-adpcm-zero-samples-per-block.wav", -1, 0},
        {"ms-adpcm-samples-per-block-beyond-block.wav", -1, 0},
        {"ima-adpcm-samples-per-block-beyond-block.wav", -1, 0},
        {"ms-adpcm-block-align-one.wav", -1, 0},
        {"u-law-directshow-render-never-returns.wav", SOUND_CONVERT_METHOD_ACM, 4800},
        // The MP3 method finds a frame header in it; the frame runs past the end and makes nothing.
        {"mpeg-layer3-one-byte-a-second.wav", SOUND_CONVERT_METHOD_ACM, 0},
    };
    for (const Case &c : cases) {
        int live = GetAllocCount();
        {
            ConverterOver conv(Damaged(c.file), 0);
            EXPECT_EQ(conv.result(), c.method < 0 ? -1 : 0) << c.file;
            if (conv.result() == 0) {
                EXPECT_EQ(conv.get()->Method, c.method) << c.file;
                size_t bytes = conv.DecodeAll().size();
                if (c.bytes >= 0) {
                    EXPECT_EQ(static_cast<int>(bytes), c.bytes) << c.file;
                }
            }
        }
        EXPECT_EQ(GetAllocCount(), live) << c.file;
    }
}

// The Opus seed with a channel count of 0 in its head packet.
Bytes OpusWithNoChannels() {
    FuzzBytes file = MakeOpusSeed().Bytes;
    size_t head = 28;  // one lacing value: the head packet follows the first page's header
    EXPECT_EQ(std::memcmp(&file[head], "OpusHead", 8), 0);
    file[head + 9] = 0;
    ResealOggPages(file);
    return ToBytes(file);
}

// The Vorbis seed cut after its first page, which holds the identification header alone.
Bytes VorbisFirstPageAlone() {
    FuzzBytes file = Seed("SoundFuzz/vorbis-loop.ogg").Bytes;
    size_t length = 27 + file[26];
    for (size_t i = 0; i < file[26]; i++) length += file[27 + i];
    file.resize(length);
    return ToBytes(file);
}

// The Opus seed with a byte of its head packet changed and the page's checksum left as it was.
Bytes OpusFirstPageFailingItsChecksum() {
    FuzzBytes file = MakeOpusSeed().Bytes;
    file[28 + 12] ^= 0x10;  // in the input rate
    return ToBytes(file);
}

// A stream whose first Ogg page opens with the Vorbis or Opus identification packet is that
// method's own: when the method refuses it, the load ends there with the method's line and nothing
// else, where before the Windows methods had it too (under Wine GStreamer's Vorbis decoder met the
// first file's damage with a segmentation fault that ended the process).
TEST_F(SoundFuzz, OwnOggFormatsRefusedByTheirMethodGoNoFurther) {
    struct Case {
        const char *name;
        Bytes file;
        const wchar_t *log;
    } cases[] = {
        {"vorbis-damaged-headers-directshow-kills-process.ogg",
         Damaged("vorbis-damaged-headers-directshow-kills-process.ogg"), L"Ogg Vorbis: the stream's headers are damaged"},
        {"vorbis-codebook-that-cannot-be-built.ogg", Damaged("vorbis-codebook-that-cannot-be-built.ogg"),
         L"Ogg Vorbis: the decoder cannot start on the stream's setup"},
        {"opus with no channels", OpusWithNoChannels(), L"Opus: the stream's headers are damaged"},
        // The libraries call these not their format at all.
        {"vorbis first page alone", VorbisFirstPageAlone(), L"Ogg Vorbis: the stream's headers are damaged"},
        {"opus first page failing its checksum", OpusFirstPageFailingItsChecksum(),
         L"Opus: the stream's headers are damaged"},
    };
    for (const Case &c : cases) {
        int live = GetAllocCount();
        LogCapture log;
        EXPECT_EQ(ConverterOver(c.file, 0).result(), -1) << c.name;
        std::wstring text = log.Text();
        EXPECT_NE(text.find(c.log), std::wstring::npos) << c.name << ": " << std::string(text.begin(), text.end());
        EXPECT_EQ(std::count(text.begin(), text.end(), L'\n'), 1) << c.name << ": " << std::string(text.begin(), text.end());
        EXPECT_EQ(GetAllocCount(), live) << c.name;
    }
}

// Comment headers whose lengths claim more than the file holds (the vendor text, the number of
// comments, a comment), in Vorbis and in Opus: the libraries check each against its packet, so
// such a file is refused and costs no more than opening the whole file does.
TEST_F(SoundFuzz, CommentLengthsClaimingMoreThanTheFileCostNothing) {
    struct FORMAT {
        const char *Name;
        FuzzBytes File;
        Bytes Signature;
        int SkipFlags;
    } formats[] = {
        {"vorbis", Seed("SoundFuzz/vorbis-loop.ogg").Bytes, {3, 'v', 'o', 'r', 'b', 'i', 's'}, kOnlyVorbis},
        {"opus", MakeOpusSeed().Bytes, {'O', 'p', 'u', 's', 'T', 'a', 'g', 's'}, kOnlyOpus},
    };
    int live = GetAllocCount();
    for (FORMAT &format : formats) {
        OPEN_COST whole = CostOfOpening(ToBytes(format.File), format.SkipFlags);
        ASSERT_EQ(whole.Result, 0) << format.Name;
        for (MovieFixture::COMMENT_FIELD field :
             {MovieFixture::kVendorLength, MovieFixture::kCommentCount, MovieFixture::kFirstCommentLength}) {
            for (uint32_t claim : {1u << 30, 0xFFFFFFFFu}) {
                Bytes file = ToBytes(format.File);
                if (!MovieFixture::SetCommentField(file, format.Signature, field, claim)) continue;
                SCOPED_TRACE(std::string(format.Name) + " field " + std::to_string(field) + " claims " + std::to_string(claim));
                OPEN_COST cost = CostOfOpening(file, format.SkipFlags);
                EXPECT_EQ(cost.Result, -1);
                EXPECT_LE(cost.EngineBytes, whole.EngineBytes + (64u << 10));
                EXPECT_LE(cost.LibraryBytes, whole.LibraryBytes + (64 << 10));
            }
        }
    }
    EXPECT_EQ(GetAllocCount(), live);
}

// ---- Vorbis codebooks that claim vectors the file does not hold ----

// Copies bits from one packer to another, as Vorbis packs them (least significant first).
void CopyBits(oggpack_buffer *from, oggpack_buffer *to, long bits) {
    for (; bits > 0; bits -= 24) {
        int n = bits < 24 ? static_cast<int>(bits) : 24;
        oggpack_write(to, static_cast<unsigned long>(oggpack_read(from, n)), n);
    }
}

int BitsFor(long value) {
    int bits = 0;
    for (; value > 0; value >>= 1) bits++;
    return bits;
}

// The quantised values of a lookup of type 1: the most whose power of the dimensions does not
// exceed the entries.
long Type1Values(long entries, long dimensions) {
    long values = 0;
    while (std::pow(values + 1.0, static_cast<double>(dimensions)) <= entries) values++;
    return values;
}

// Reads past one codebook of a setup header.
void SkipCodebook(oggpack_buffer *b) {
    oggpack_adv(b, 24);
    long dimensions = oggpack_read(b, 16), entries = oggpack_read(b, 24);
    if (oggpack_read(b, 1) == 0) {
        bool sparse = oggpack_read(b, 1) != 0;
        for (long i = 0; i < entries; i++)
            if (!sparse || oggpack_read(b, 1)) oggpack_adv(b, 5);
    } else {
        oggpack_adv(b, 5);
        for (long i = 0; i < entries;) i += oggpack_read(b, BitsFor(entries - i));
    }
    long lookup = oggpack_read(b, 4);
    if (lookup != 1 && lookup != 2) return;
    oggpack_adv(b, 64);
    long valueBits = oggpack_read(b, 4) + 1;
    oggpack_adv(b, 1);
    long values = lookup == 1 ? Type1Values(entries, dimensions) : entries * dimensions;
    oggpack_adv(b, static_cast<int>(values * valueBits));
}

// A setup header with codebooks added after its own: each of 256 entries whose vectors of
// `dimensions` values the decoder computes from quantised values of one bit.
Bytes SetupWithCodebooks(const Bytes &setup, int added, int dimensions) {
    oggpack_buffer in, out;
    oggpack_readinit(&in, const_cast<unsigned char *>(setup.data()), static_cast<int>(setup.size()));
    oggpack_writeinit(&out);
    CopyBits(&in, &out, 7 * 8);
    int books = static_cast<int>(oggpack_read(&in, 8)) + 1;
    oggpack_write(&out, static_cast<unsigned long>(books + added - 1), 8);
    long start = oggpack_bits(&in);
    for (int i = 0; i < books; i++) SkipCodebook(&in);
    long booksBits = oggpack_bits(&in) - start;
    oggpack_readinit(&in, const_cast<unsigned char *>(setup.data()), static_cast<int>(setup.size()));
    oggpack_adv(&in, 7 * 8 + 8);
    CopyBits(&in, &out, booksBits);
    for (int i = 0; i < added; i++) {
        const unsigned long fields[][2] = {{0x564342, 24}, {static_cast<unsigned long>(dimensions), 16}, {256, 24},
                                           {1, 1} /* ordered */, {7, 5} /* from length 8 */, {256, 9},
                                           {1, 4} /* lookup type 1 */, {0, 32}, {0, 32}, {0, 4}, {0, 1}};
        for (const auto &field : fields) oggpack_write(&out, field[0], static_cast<int>(field[1]));
        for (long value = 0; value < Type1Values(256, dimensions); value++) oggpack_write(&out, 0, 1);
    }
    CopyBits(&in, &out, static_cast<long>(setup.size()) * 8 - oggpack_bits(&in));
    Bytes packet(oggpack_get_buffer(&out), oggpack_get_buffer(&out) + oggpack_bytes(&out));
    oggpack_writeclear(&out);
    return packet;
}

Bytes VorbisWithCodebooks(int added, int dimensions, long serial = 0) {
    OGG_PACKETS file = ReadOggPackets(Seed("SoundFuzz/vorbis-loop.ogg").Bytes);
    file.Packets[2] = SetupWithCodebooks(file.Packets[2], added, dimensions);
    if (serial) file.Serial = serial;
    return WriteOggPackets(file);
}

// A setup header with one codebook added after its own: `entries` entries (more than 2), with
// codewords of k and k + 1 bits that make a whole tree, and no vectors.
Bytes SetupWithCodebookOfEntries(const Bytes &setup, long entries) {
    oggpack_buffer in, out;
    oggpack_readinit(&in, const_cast<unsigned char *>(setup.data()), static_cast<int>(setup.size()));
    oggpack_writeinit(&out);
    CopyBits(&in, &out, 7 * 8);
    int books = static_cast<int>(oggpack_read(&in, 8)) + 1;
    oggpack_write(&out, static_cast<unsigned long>(books), 8);
    for (int i = 0; i < books; i++) SkipCodebook(&in);
    long booksBits = oggpack_bits(&in) - (7 * 8 + 8);
    oggpack_readinit(&in, const_cast<unsigned char *>(setup.data()), static_cast<int>(setup.size()));
    oggpack_adv(&in, 7 * 8 + 8);
    CopyBits(&in, &out, booksBits);
    int k = BitsFor(entries - 1) - 1;
    unsigned long shorter = (2ul << k) - entries, longer = entries - shorter;
    const unsigned long fields[][2] = {{0x564342, 24},
                                       {1, 16},
                                       {static_cast<unsigned long>(entries), 24},
                                       {1, 1},
                                       {static_cast<unsigned long>(k - 1), 5},
                                       {shorter, static_cast<unsigned long>(BitsFor(entries))},
                                       {longer, static_cast<unsigned long>(BitsFor(longer))},
                                       {0, 4}};
    for (const auto &field : fields) oggpack_write(&out, field[0], static_cast<int>(field[1]));
    CopyBits(&in, &out, static_cast<long>(setup.size()) * 8 - oggpack_bits(&in));
    Bytes packet(oggpack_get_buffer(&out), oggpack_get_buffer(&out) + oggpack_bytes(&out));
    oggpack_writeclear(&out);
    return packet;
}

Bytes VorbisWithCodebookOfEntries(long entries) {
    OGG_PACKETS file = ReadOggPackets(Seed("SoundFuzz/vorbis-loop.ogg").Bytes);
    file.Packets[2] = SetupWithCodebookOfEntries(file.Packets[2], entries);
    return WriteOggPackets(file);
}

// The links one after the other, each given the serial number beside it.
Bytes ChainOfSerials(std::initializer_list<std::pair<Bytes, uint32_t>> links) {
    Bytes file;
    for (const auto &link : links) {
        size_t at = file.size();
        file.insert(file.end(), link.first.begin(), link.first.end());
        SetSerialFrom(file, at, link.second);
    }
    ResealOggPages(file);
    return file;
}

// The pages of a stream of no engine method, of serial number `serial`: its beginning page, then
// `pages` pages of 60,000 bytes each.
std::vector<Bytes> OtherStreamPages(uint32_t serial, int pages) {
    ogg_stream_state os;
    ogg_stream_init(&os, static_cast<int>(serial));
    std::vector<Bytes> out;
    Bytes data(60000, 'J');
    for (int i = 0; i <= pages; i++) {
        ogg_packet packet = {data.data(), i == 0 ? 8 : 60000, i == 0, 0, -1, i};
        ogg_stream_packetin(&os, &packet);
        ogg_page page;
        while (ogg_stream_flush(&os, &page)) {
            out.emplace_back();
            AppendPage(out.back(), page);
        }
    }
    ogg_stream_clear(&os);
    return out;
}

// The smallest link with its audio page left out: a link of headers alone.
Bytes LinkWithoutAudio() {
    Bytes link = Damaged("vorbis-smallest-link.ogg");
    link.resize(155);
    link[58 + 5] = 4;  // the page that ends the headers ends the stream
    return link;
}

struct REFUSED_FILE {
    const char *Name;
    Bytes File;
    const wchar_t *Log;
};

// Each file is refused with the method's one log line, at no more than opening a plain file of the
// method costs, and leaves nothing allocated in either heap (counted over an open of its own, as the
// log's capture allocates). The time each refusal took is printed; the longest is returned.
DWORD ExpectRefusedAtNoCost(const wchar_t *method, const Bytes &plain, const REFUSED_FILE *cases, size_t count) {
    OPEN_COST whole = CostOfOpening(plain, 0);
    EXPECT_EQ(whole.Result, 0);
    DWORD longest = 0;
    for (size_t i = 0; i < count; i++) {
        const REFUSED_FILE &c = cases[i];
        SCOPED_TRACE(c.Name);
        DWORD took = 0;
        {
            LogCapture log;
            DWORD start = GetTickCount();
            EXPECT_EQ(ConverterOver(c.File, 0).result(), -1);
            took = GetTickCount() - start;
            longest = std::max(longest, took);
            std::wstring text = log.Text();
            EXPECT_NE(text.find(std::wstring(method) + L": " + c.Log), std::wstring::npos)
                << std::string(text.begin(), text.end());
            EXPECT_EQ(std::count(text.begin(), text.end(), L'\n'), 1) << std::string(text.begin(), text.end());
        }
        int live = GetAllocCount();
        int64_t blocks = RuvioTest::LibraryHeapBlocks();
        OPEN_COST cost = CostOfOpening(c.File, 0);
        int leaked = GetAllocCount() - live;
        int64_t leakedBlocks = RuvioTest::LibraryHeapBlocks() - blocks;
        std::printf("%s: refused in %lu ms, %u bytes of the engine's, %lld of the C runtime's\n", c.Name, took,
                    cost.EngineBytes, static_cast<long long>(cost.LibraryBytes));
        EXPECT_EQ(cost.Result, -1);
        EXPECT_LE(cost.EngineBytes, whole.EngineBytes + (64u << 10));
        // The walk gathers a link's headers as the libraries do, by growing one buffer (old and new
        // at once), and refuses them once they pass the limit.
        EXPECT_LE(cost.LibraryBytes, whole.LibraryBytes + 2 * static_cast<int64_t>(c.File.size()) + (256 << 10));
        EXPECT_EQ(leaked, 0);
        EXPECT_EQ(leakedBlocks, 0);
    }
    return longest;
}

DWORD ExpectVorbisRefusedAtNoCost(const REFUSED_FILE *cases, size_t count) {
    return ExpectRefusedAtNoCost(L"Ogg Vorbis", VorbisWithCodebooks(0, 1), cases, count);
}

DWORD ExpectOpusRefusedAtNoCost(const REFUSED_FILE *cases, size_t count) {
    return ExpectRefusedAtNoCost(L"Opus", ToBytes(MakeOpusSeed().Bytes), cases, count);
}

// The smallest link with a whole page (its own first) inside its comment packet.
Bytes VorbisWithPageInsideAComment() {
    const Bytes link = Damaged("vorbis-smallest-link.ogg");
    OGG_PACKETS file = ReadOggPackets(FuzzBytes(link.begin(), link.end()));
    Bytes comment = {3, 'v', 'o', 'r', 'b', 'i', 's'};
    PutLE32(comment, 0);
    PutLE32(comment, 1);
    PutLE32(comment, 58);
    comment.insert(comment.end(), link.begin(), link.begin() + 58);
    comment.push_back(1);
    file.Packets[1] = comment;
    return WriteOggPackets(file);
}

// Opus files whose links opusfile could not keep or lose: it keeps a record of about 470 bytes for
// each link (100,000 tiny links in 12 MB took 47 MB) and the comments of each; it gathers a link's
// headers by growing one buffer a page at a time (a comment of 16 MB took 2.8 s); it compares each
// stream that a link begins with every other (20,000 in 720 KB took 0.17 s, and grow as their
// square); and where a later link's first audio page cannot be timed, or a later link without
// audio asks for pre-skip, it refused the file and lost that link's comments (three blocks each
// open). Each is refused before opusfile sees it.
TEST_F(SoundFuzz, OpusChainsTheLibraryCouldNotKeepAreRefused) {
    const Bytes first = TinyOpusLink({1});
    Bytes manyStreams(first.begin(), first.begin() + 47);  // the head's page
    for (uint32_t serial = 100; serial < 164; serial++) {
        const Bytes begins = OtherStreamPages(serial, 0)[0];
        manyStreams.insert(manyStreams.end(), begins.begin(), begins.end());
    }
    manyStreams.insert(manyStreams.end(), first.begin() + 47, first.end());
    const REFUSED_FILE cases[] = {
        {"a later link whose audio page has no granule position",
         ChainOfSerials({{first, 1}, {TinyOpusLink({2, 0, 3, -1}), 2}}), L"the stream's headers are damaged"},
        {"a later link without audio that asks for pre-skip",
         ChainOfSerials({{first, 1}, {TinyOpusLink({2, 312, 0}), 2}, {first, 3}}), L"the stream's headers are damaged"},
        {"comments of 4 MB", TinyOpusLink({1, 0, 1, 960, static_cast<size_t>(kMostOggHeaderBytes)}),
         L"the links' headers are too long"},
        {"64 streams after the Opus stream", manyStreams, L"a link has too many streams"},
        {"one link more than the most", TinyOpusChain(kMostOpusLinks + 1), L"the file has too many chained links"},
    };
    ExpectOpusRefusedAtNoCost(cases, sizeof(cases) / sizeof(cases[0]));
}

// Chains of encoded links, and the most links a chain may have, open with every link's samples.
TEST_F(SoundFuzz, OpusChainsOfTheMostLinksOpen) {
    const Bytes encoded = ToBytes(MakeOpusSeed().Bytes);
    ConverterOver one(encoded, kOnlyOpus);
    ASSERT_EQ(one.result(), 0);
    const size_t linkBytes = one.ReadToEnd().size();
    ConverterOver three(ChainOfSerials({{encoded, 1}, {encoded, 2}, {encoded, 3}}), kOnlyOpus);
    ASSERT_EQ(three.result(), 0);
    EXPECT_EQ(three.ReadToEnd().size(), 3 * linkBytes);
    const Bytes most = TinyOpusChain(kMostOpusLinks);
    int live = GetAllocCount();
    int64_t blocks = RuvioTest::LibraryHeapBlocks();
    {
        RuvioTest::AllocationCost watch;
        ConverterOver chain(most, kOnlyOpus);
        ASSERT_EQ(chain.result(), 0);
        EXPECT_EQ(GetSoundConverterDataSize(chain.get()), kMostOpusLinks * 960 * 2);
        EXPECT_LT(watch.LibraryBytes(), 16 << 20);
    }
    EXPECT_EQ(GetAllocCount(), live);
    EXPECT_EQ(RuvioTest::LibraryHeapBlocks(), blocks);
}

const wchar_t kTooMuchMemory[] = L"the stream's codebooks would take too much memory";
const wchar_t kTooManyEntries[] = L"a codebook has more entries than the decoder can build";

// What the library would unpack, build or keep for a file is measured from the whole file before
// the library is given it. A setup header whose codebooks claim vectors of thousands of values for
// each of their entries made the decoder build tables of 33 MB for each such codebook of 20 bytes:
// 60 of them in a file of 4 KB ended the 32-bit program. A later link's setup was unpacked by the
// library before it was measured (512 MB), links that each fit the limit took 577 MB together,
// and where a later link failed the library's open, the links before it (134 MB of them, or 11
// blocks of links without audio) were never freed. Such files are refused before the library
// builds anything; codebooks of a real size still play.
TEST_F(SoundFuzz, VorbisCodebooksTooLargeForTheFileAreRefused) {
    EXPECT_EQ(CostOfOpening(VorbisWithCodebooks(4, 8), 0).Result, 0);
    EXPECT_EQ(CostOfOpening(VorbisWithCodebookOfEntries(kMostVorbisCodebookEntries), 0).Result, 0);
    Bytes chained = VorbisWithCodebooks(0, 1);
    Bytes hostileLink = VorbisWithCodebooks(1, 32767, 99);
    chained.insert(chained.end(), hostileLink.begin(), hostileLink.end());
    // Links of 8 MB of codebooks each: three fit together, four do not.
    Bytes eachFits;
    for (int link = 0; link < 4; link++) {
        Bytes next = VorbisWithCodebooks(1, 8191, 100 + link);
        eachFits.insert(eachFits.end(), next.begin(), next.end());
    }
    Bytes afterLinksWithoutAudio = ChainOf(LinkWithoutAudio(), 3);
    Bytes smallest = Damaged("vorbis-smallest-link.ogg");
    afterLinksWithoutAudio.insert(afterLinksWithoutAudio.end(), smallest.begin(), smallest.end());
    ResealOggPages(afterLinksWithoutAudio);
    const REFUSED_FILE cases[] = {
        {"one codebook of 33 MB", VorbisWithCodebooks(1, 32767), kTooMuchMemory},
        {"sixty of them", VorbisWithCodebooks(60, 32767), kTooMuchMemory},
        {"one of 33 MB in the second link", chained, kTooMuchMemory},
        {"vorbis-codebooks-claim-2GB.ogg", Damaged("vorbis-codebooks-claim-2GB.ogg"), kTooMuchMemory},
        {"four links of 8 MB", eachFits, kTooMuchMemory},
        {"a codebook of one entry more than the limit", VorbisWithCodebookOfEntries(kMostVorbisCodebookEntries + 1),
         kTooManyEntries},
        {"vorbis-second-link-codebooks-claim-512MB.ogg", Damaged("vorbis-second-link-codebooks-claim-512MB.ogg"),
         kTooManyEntries},
        {"vorbis-64-links-each-under-the-old-codebook-limit.ogg",
         Damaged("vorbis-64-links-each-under-the-old-codebook-limit.ogg"), kTooManyEntries},
        {"vorbis-damaged-link-after-large-codebooks.ogg", Damaged("vorbis-damaged-link-after-large-codebooks.ogg"),
         kTooManyEntries},
        {"links without audio before the last", afterLinksWithoutAudio, L"a link between others has no timed audio page"},
        {"500 links without audio", ChainOf(LinkWithoutAudio(), 500), L"a link between others has no timed audio page"},
        {"a whole page inside a comment", VorbisWithPageInsideAComment(), L"the file holds pages inside other pages"},
    };
    ExpectVorbisRefusedAtNoCost(cases, sizeof(cases) / sizeof(cases[0]));
}

// The smallest link beside another of the same serial number two links on (A, B, A): vorbisfile's
// search, which tells a link from the one before by its serial numbers alone, opened it as its
// first link, of 256 samples. The second file's third link also holds a stream of the first link's
// serial number, on which the search landed and began a link in the middle of the third: vorbisfile
// refused a file that the walk had let through. Opus files alike: opusfile opened A, B, A as its
// first link, whose decode then stopped at the second. Such files are refused before the library
// sees them; a file of the same link twice in a row stays one link, as the libraries read it.
TEST_F(SoundFuzz, OggChainsWhoseLinksShareSerialNumbersAreRefused) {
    const Bytes vorbis = Damaged("vorbis-smallest-link.ogg");
    const std::vector<Bytes> other = OtherStreamPages(1, 20);
    Bytes third = ChainOfSerials({{vorbis, 3}});
    Bytes sharing = ChainOfSerials({{vorbis, 1}, {vorbis, 2}});
    sharing.insert(sharing.end(), other[0].begin(), other[0].end());
    sharing.insert(sharing.end(), third.begin(), third.begin() + 155);  // its header pages
    for (size_t i = 1; i < other.size(); i++) sharing.insert(sharing.end(), other[i].begin(), other[i].end());
    sharing.insert(sharing.end(), third.begin() + 155, third.end());
    ResealOggPages(sharing);
    const wchar_t kShared[] = L"two links have streams of the same serial number";
    const REFUSED_FILE vorbisCases[] = {
        {"vorbis links A, B, A", ChainOfSerials({{vorbis, 1}, {vorbis, 2}, {vorbis, 1}}), kShared},
        {"vorbis third link holding the first link's serial number", sharing, kShared},
    };
    ExpectVorbisRefusedAtNoCost(vorbisCases, sizeof(vorbisCases) / sizeof(vorbisCases[0]));
    const Bytes opus = TinyOpusLink({1});
    const REFUSED_FILE opusCases[] = {
        {"opus links A, B, A", ChainOfSerials({{opus, 1}, {opus, 2}, {opus, 1}}), kShared},
    };
    ExpectOpusRefusedAtNoCost(opusCases, sizeof(opusCases) / sizeof(opusCases[0]));
    ConverterOver twice(ChainOfSerials({{vorbis, 1}, {vorbis, 1}}), kOnlyVorbis);
    ASSERT_EQ(twice.result(), 0);
    EXPECT_EQ(twice.ReadToEnd().size(), 512u);
}

// The most links a chain may have open and play, each link's samples after the one before.
TEST_F(SoundFuzz, VorbisChainsOfTheMostLinksPlay) {
    const Bytes link = Damaged("vorbis-smallest-link.ogg");
    ConverterOver one(link, kOnlyVorbis);
    ASSERT_EQ(one.result(), 0);
    const size_t linkBytes = one.ReadToEnd().size();
    ASSERT_GT(linkBytes, 0u);
    int live = GetAllocCount();
    int64_t blocks = RuvioTest::LibraryHeapBlocks();
    {
        RuvioTest::AllocationCost watch;
        ConverterOver chain(ChainOf(link, kMostVorbisLinks), kOnlyVorbis);
        ASSERT_EQ(chain.result(), 0);
        EXPECT_EQ(chain.DecodeAll().size(), linkBytes * kMostVorbisLinks);
        EXPECT_LT(watch.LibraryBytes(), 64 << 20);
    }
    EXPECT_EQ(GetAllocCount(), live);
    EXPECT_EQ(RuvioTest::LibraryHeapBlocks(), blocks);
}

// Files that ended the process when the library was given them: the 32-bit program's threads
// have stacks of 2 MB, which a codebook of 2^18 entries (whose decode table the library builds
// with two words an entry on the stack) or the recursion of 8,000 links overflows. They are opened
// in a run of their own (DISABLED_ keeps it out of the program's own run), so that a regression
// fails this test instead of ending the program.
TEST_F(SoundFuzz, VorbisFilesThatEndedTheProcessAreRefused) {
    EXPECT_EQ(RuvioTest::RunThisProgram(L"SoundFuzzOwnRun.DISABLED_VorbisFilesThatEndedTheProcess"), 0);
}

class SoundFuzzOwnRun : public SoundFuzz {};

TEST_F(SoundFuzzOwnRun, DISABLED_VorbisFilesThatEndedTheProcess) {
    const REFUSED_FILE cases[] = {
        {"vorbis-codebook-of-2pow18-entries.ogg", Damaged("vorbis-codebook-of-2pow18-entries.ogg"), kTooManyEntries},
        {"8000 links", ChainOf(Damaged("vorbis-smallest-link.ogg"), 8000), L"the file has too many chained links"},
        {"one link more than the most", ChainOf(Damaged("vorbis-smallest-link.ogg"), kMostVorbisLinks + 1),
         L"the file has too many chained links"},
    };
    ExpectVorbisRefusedAtNoCost(cases, sizeof(cases) / sizeof(cases[0]));
}

// A beginning page that the stream state takes as continuing a packet: its first packet, which it
// passes over, is 10 bytes of another kind, and the link's Opus head follows it.
Bytes OpusHeadAfterAPacketsEnd(const Bytes &link) {
    Bytes file(link.begin(), link.begin() + 26);
    file[5] |= 1;
    file.insert(file.end(), {2, 10, 19});
    file.insert(file.end(), 10, 'x');
    file.insert(file.end(), link.begin() + 28, link.end());
    EXPECT_EQ(std::memcmp(&file[27 + 2 + 10], "OpusHead", 8), 0);
    ResealOggPages(file);
    return file;
}

// Refused Vorbis and Opus streams behind a first page of another format: a file is of the engine's
// Ogg formats when any stream it begins is, so these go no further than their method either, with
// DirectShow's workers and without; nor do damaged headers in a later link or behind other bytes.
// Before, DirectShow had the first four: it took 3 to 4 s to decode the first to 5 ms of sound, and
// 8.5 s to fail on each chain; where no worker could be started, its Vorbis decoder ended the
// process on the damaged headers.
TEST_F(SoundFuzz, RefusedOggStreamsBehindAForeignFirstPageGoNoFurther) {
    EXPECT_EQ(RuvioTest::RunThisProgram(L"SoundFuzzOwnRun.DISABLED_RefusedOggStreamsBehindAForeignFirstPage"), 0);
}

TEST_F(SoundFuzzOwnRun, DISABLED_RefusedOggStreamsBehindAForeignFirstPage) {
    const Bytes damaged = Damaged("vorbis-damaged-headers-directshow-kills-process.ogg");
    Bytes damagedAfterTheora = MovieFixture::GreyMovie(3);
    damagedAfterTheora.insert(damagedAfterTheora.end(), damaged.begin(), damaged.end());
    Bytes damagedAfterOthers(60000, 'x');
    damagedAfterOthers.insert(damagedAfterOthers.end(), damaged.begin(), damaged.end());
    const REFUSED_FILE vorbisCases[] = {
        {"theora-page-then-vorbis-codebook-of-2pow18-entries.ogg",
         Damaged("theora-page-then-vorbis-codebook-of-2pow18-entries.ogg"), kTooManyEntries},
        {"theora-page-then-vorbis-damaged-headers.ogg", Damaged("theora-page-then-vorbis-damaged-headers.ogg"),
         L"the stream's headers are damaged"},
        {"8000 vorbis links", BehindTheoraPage(ChainOf(Damaged("vorbis-smallest-link.ogg"), 8000)),
         L"the file has too many chained links"},
        // vorbisfile reads the first link alone, and calls the file no Vorbis.
        {"damaged headers in the link after one of theora", damagedAfterTheora, L"the stream's headers are damaged"},
        {"damaged headers behind 60000 bytes of another kind", damagedAfterOthers, L"the stream's headers are damaged"},
    };
    const REFUSED_FILE opusCases[] = {
        {"opus links one more than the most", BehindTheoraPage(TinyOpusChain(kMostOpusLinks + 1)),
         L"the file has too many chained links"},
        {"the same, the first head after a packet's end", OpusHeadAfterAPacketsEnd(TinyOpusChain(kMostOpusLinks + 1)),
         L"the file has too many chained links"},
    };
    // The walk over a chain keeps a few bytes for each of its links: the refused chain costs no more
    // than the longest that opens.
    const Bytes mostOpusLinks = BehindTheoraPage(TinyOpusChain(kMostOpusLinks));
    // A decode handed to DirectShow all the same is given up at once, with a line of its own.
    DWORD previousLimit = SetDirectShowStallLimit(1);
    for (int workers : {1, 0}) {
        SCOPED_TRACE(workers ? "with DirectShow's workers" : "without them");
        int previous = UseDirectShowWorkers(workers);
        EXPECT_LT(ExpectVorbisRefusedAtNoCost(vorbisCases, sizeof(vorbisCases) / sizeof(vorbisCases[0])), 2000u);
        EXPECT_LT(ExpectRefusedAtNoCost(L"Opus", mostOpusLinks, opusCases, sizeof(opusCases) / sizeof(opusCases[0])),
                  2000u);
        UseDirectShowWorkers(previous);
    }
    SetDirectShowStallLimit(previousLimit);
}

// An Ogg stream of a kind no engine method reads (here Theora alone, in one link and in two) still
// goes on to DirectShow, which finds no sound in it. Under Wine, GStreamer's parser now and then
// never finishes a chain of Theora links (it asks a pad that has gone for its length, again and
// again): the decode is then given up as stalled, which shows as well that DirectShow had the file.
TEST_F(SoundFuzz, OggStreamsOfOtherKindsStillReachDirectShow) {
    DWORD previousLimit = SetDirectShowStallLimit(30000);  // a busy machine builds graphs slowly
    for (const Bytes &file : {MovieFixture::GreyMovie(3), ChainOf(MovieFixture::GreyMovie(3), 2)}) {
        LogCapture log;
        EXPECT_EQ(ConverterOver(file, 0).result(), -1);
        std::wstring text = log.Text();
        bool noSound = text.find(L"音声が含まれていないか") != std::wstring::npos;
        bool stalled = text.find(L"DirectShow の処理が時間内に戻りませんでした") != std::wstring::npos;
        EXPECT_TRUE(noSound || stalled) << RuvioTest::Utf8(text);
    }
    SetDirectShowStallLimit(previousLimit);
}

size_t bytesRead;

size_t CountingRead(void *buffer, size_t size, size_t count, void *stream) {
    size_t got = GetMemoryStreamFunctions()->Read(buffer, size, count, stream);
    bytesRead += got * size;
    return got;
}

// The method of the first stream of the engine's Ogg formats a file begins, and the bytes read to
// find it.
std::pair<int, size_t> FindFirstOwnOggStreamIn(const Bytes &file) {
    SOUND_CONVERTER converter = {};
    converter.Stream.Functions = *GetMemoryStreamFunctions();
    converter.Stream.Functions.Read = CountingRead;
    converter.Stream.Handle = OpenMemoryStream(file.data(), static_cast<int>(file.size()));
    bytesRead = 0;
    int method = FindFirstOwnOggStream(&converter);
    converter.Stream.Functions.Close(converter.Stream.Handle);
    return {method, bytesRead};
}

// A file is of the engine's Ogg formats when any stream it begins is, in whichever link and after
// whatever stream, as the libraries find it: also behind bytes of other kinds (which they pass over
// for 64 KB) and in a page marked as continuing a packet. Finding it reads the file up to that
// page, an Ogg file without one to its end (never a byte twice), and a file of another kind no
// further than the libraries look for a first page.
TEST_F(SoundFuzz, OwnOggStreamsAreFoundWhereverTheyBeginReadingOnlyWhatIsNeeded) {
    const Bytes vorbis = Damaged("vorbis-smallest-link.ogg");
    const Bytes opus = TinyOpusLink({1});
    const Bytes theora = MovieFixture::GreyMovie(3);
    auto joined = [](std::initializer_list<Bytes> parts) {
        Bytes file;
        for (const Bytes &part : parts) file.insert(file.end(), part.begin(), part.end());
        return file;
    };
    const Bytes eightMegabytes(8 << 20, 'x');
    const size_t firstSearch = 65536 + 32768 + 512;  // the search for a first page and the window it ends in
    struct CASE {
        const char *Name;
        Bytes File;
        int Method;
        size_t MostRead;  // 0: the whole file
    } cases[] = {
        {"vorbis", vorbis, SOUND_CONVERT_METHOD_OGG_VORBIS, 0},
        {"opus", opus, SOUND_CONVERT_METHOD_OPUS, 0},
        {"vorbis behind a theora page, 8 MB before the end", joined({BehindTheoraPage(vorbis), eightMegabytes}),
         SOUND_CONVERT_METHOD_OGG_VORBIS, firstSearch},
        {"vorbis in the link after one of theora", joined({theora, vorbis}), SOUND_CONVERT_METHOD_OGG_VORBIS, 0},
        {"opus behind 60000 bytes of another kind", joined({Bytes(60000, 'x'), opus}), SOUND_CONVERT_METHOD_OPUS, 0},
        {"opus head after a packet's end", OpusHeadAfterAPacketsEnd(opus), SOUND_CONVERT_METHOD_OPUS, 0},
        {"theora alone", theora, -1, 0},
        {"theora in two links", ChainOf(theora, 2), -1, 0},
        {"vorbis behind 70000 bytes of another kind", joined({Bytes(70000, 'x'), vorbis}), -1, firstSearch},
        {"8 MB of another kind", eightMegabytes, -1, firstSearch},
    };
    int live = GetAllocCount();
    for (const CASE &c : cases) {
        SCOPED_TRACE(c.Name);
        std::pair<int, size_t> found = FindFirstOwnOggStreamIn(c.File);
        EXPECT_EQ(found.first, c.Method);
        EXPECT_LE(found.second, c.MostRead ? c.MostRead : c.File.size());
    }
    EXPECT_EQ(GetAllocCount(), live);
}

}  // namespace

namespace {

// ---- lengths the packets cannot back ----

// The Ogg file with the granule position of its last page set to `granule`, its pages sealed again.
Bytes WithLastGranule(Bytes file, int64_t granule) {
    size_t last = 0;
    for (size_t at = 0; at + 27 <= file.size();) {
        last = at;
        size_t length = 27 + file[at + 26];
        for (size_t i = 0; i < file[at + 26] && at + 27 + i < file.size(); i++) length += file[at + 27 + i];
        at += length;
    }
    for (int k = 0; k < 8; k++) file[last + 6 + k] = static_cast<uint8_t>(static_cast<uint64_t>(granule) >> (8 * k));
    ResealOggPages(file);
    return file;
}

// The sound module over the test output, whose voices are plain memory.
class SoundFuzzLoads : public SoundFuzz {
protected:
    void SetUp() override {
        InitCodePageTables();
        SetFileAccessFunctions(nullptr);
        RuvioTest::testOutput = RuvioTest::TEST_OUTPUT_STATE{};
        ASSERT_EQ(SetSoundOutputOperations(&RuvioTest::kTestOutput), 0);
        ASSERT_EQ(InitSoundModule(), 0);
    }
    void TearDown() override {
        EXPECT_EQ(TerminateSoundModule(), 0);
        SetSoundOutputOperations(nullptr);
    }
};

// The roads by which a sound file is decoded whole, or kept packed: each makes a handle of the
// file, or -1, and says how many sample frames it holds.
struct LOAD_ROAD {
    const char *Name;
    bool Decoded;  // the whole sound is decoded at the load
    int (*Load)(const Bytes &file);
    int (*Frames)(int handle);
};

int LoadSoundOfKind(const Bytes &file, int createKind) {
    SOUND_LOAD_PARAMS params;
    InitSoundLoadParams(&params);
    params.CreateKind = createKind;
    return CreateSoundFromMemImage(&params, 1, -1, file.data(), static_cast<int>(file.size()), 1, -1, 0, nullptr);
}

// A stream sound whose one entry holds the whole sound decoded.
int LoadDecodedStreamEntry(const Bytes &file) {
    SOUND_LOAD_PARAMS params;
    InitSoundLoadParams(&params);
    int sound = CreateSoundHandle(0, 0, nullptr);
    if (sound == -1) return -1;
    if (AddSoundStreamMemImage(&params, file.data(), static_cast<int>(file.size()), 0, sound, 0, -1, nullptr) == 0)
        return sound;
    DeleteHandleGeneric(sound);
    return -1;
}

// What these loads of files of a few KB may cost: a second of voice and the decoder's own state.
constexpr unsigned kNearTheFile = 1u << 20;

const LOAD_ROAD kLoadRoads[] = {
    {"memory sound", true, [](const Bytes &file) { return LoadSoundOfKind(file, 0); }, GetSoundTotalSamples},
    {"decoded stream entry", true, LoadDecodedStreamEntry, GetSoundTotalSamples},
    {"packed stream sound", false, [](const Bytes &file) { return LoadSoundOfKind(file, 2); }, GetSoundTotalSamples},
    {"soft sound", true,
     [](const Bytes &file) { return LoadSoftSound(nullptr, nullptr, file.data(), static_cast<int>(file.size()), 0); },
     GetSoftSoundSampleCount},
};

// An Ogg file's length is the granule position of its last page, which a page added at the end
// sets to anything: 442 bytes of Opus claiming 2^30 samples made the whole decode ask for 2 GB, so
// that the 32-bit program failed the load, and an Ogg Vorbis file alike asked for 1 GB. The whole
// decode, the decoded stream entry and soft sounds are now held to what the packets decode to:
// each file loads with its real samples at a cost near its size. A length beyond what an int
// counts no longer fails the load either; a length shorter than the packets still ends the sound
// there.
TEST_F(SoundFuzzLoads, OggLengthsThePacketsCannotBackCostOnlyTheRealSound) {
    const Bytes vorbis = ToBytes(Seed("SoundFuzz/vorbis-loop.ogg").Bytes);
    const Bytes opus = ToBytes(MakeOpusSeed().Bytes);
    struct CASE {
        const char *Name;
        Bytes File;
        int SkipFlags;
    } cases[] = {
        {"opus-length-from-added-last-page.opus", Damaged("opus-length-from-added-last-page.opus"), kOnlyOpus},
        {"opus claiming 2^30 samples", WithLastGranule(opus, int64_t(1) << 30), kOnlyOpus},
        {"vorbis claiming 2^29 samples", WithLastGranule(vorbis, int64_t(1) << 29), kOnlyVorbis},
        {"vorbis claiming 2^40 samples", WithLastGranule(vorbis, int64_t(1) << 40), kOnlyVorbis},
    };
    int live = GetAllocCount();
    for (const CASE &c : cases) {
        SCOPED_TRACE(c.Name);
        Bytes real;
        int frameBytes = 0;
        {
            ConverterOver conv(c.File, c.SkipFlags);
            ASSERT_EQ(conv.result(), 0);
            frameBytes = conv.format().nBlockAlign;
            real = conv.ReadToEnd();
            ASSERT_FALSE(real.empty());
        }
        {
            RuvioTest::AllocationCost watch;
            ConverterOver conv(c.File, c.SkipFlags);
            EXPECT_TRUE(conv.DecodeAll() == real) << "the whole decode gives the samples the packets hold";
            EXPECT_LE(watch.EngineBytes(), kNearTheFile);
            EXPECT_LE(watch.LibraryBytes(), kNearTheFile);
        }
        for (const LOAD_ROAD &road : kLoadRoads) {
            SCOPED_TRACE(road.Name);
            RuvioTest::AllocationCost watch;
            int handle = road.Load(c.File);
            ASSERT_NE(handle, -1);
            if (road.Decoded) {
                EXPECT_EQ(road.Frames(handle), static_cast<int>(real.size()) / frameBytes);
            }
            EXPECT_LE(watch.EngineBytes(), kNearTheFile);
            EXPECT_LE(watch.LibraryBytes(), kNearTheFile);
            DeleteHandleGeneric(handle);
        }
    }
    EXPECT_EQ(GetAllocCount(), live);
}

// Ogg stream sounds play what their decoder makes: the stream entry was opened on the stack and
// then copied into the handle, where the libraries' pointers into its converter no longer reached
// it (an Ogg Vorbis stream ended the program at its first fill).
TEST_F(SoundFuzzLoads, OggStreamSoundsPlayTheirDecodedSamples) {
    struct CASE {
        const char *Name;
        Bytes File;
        int SkipFlags;
        int Frames;  // compared from the start; -1: all
    } cases[] = {
        // Its comments give loop points 100 to 1300: the first fill plays up to the loop end.
        {"vorbis with loop points", ToBytes(Seed("SoundFuzz/vorbis-loop.ogg").Bytes), kOnlyVorbis, 1300},
        {"opus", ToBytes(MakeOpusSeed().Bytes), kOnlyOpus, -1},
    };
    int live = GetAllocCount();
    for (const CASE &c : cases) {
        SCOPED_TRACE(c.Name);
        ConverterOver conv(c.File, c.SkipFlags);
        ASSERT_EQ(conv.result(), 0);
        Bytes real = conv.ReadToEnd();
        size_t compared = c.Frames < 0 ? real.size() : static_cast<size_t>(c.Frames) * conv.format().nBlockAlign;
        ASSERT_LE(compared, real.size());
        int sound = LoadSoundOfKind(c.File, 2);
        ASSERT_NE(sound, -1);
        const std::vector<uint8_t> &played = RuvioTest::Tv(&GetSoundRecord(sound, 0)->Voices[0])->Data;
        ASSERT_GE(played.size(), compared);
        EXPECT_EQ(std::memcmp(played.data(), real.data(), compared), 0);
        DeleteHandleGeneric(sound);
    }
    EXPECT_EQ(GetAllocCount(), live);
}

// A last page that claims less than the packets hold keeps its word: the whole decode ends there.
TEST_F(SoundFuzz, AnOggLengthShorterThanThePacketsEndsTheWholeDecode) {
    struct CASE {
        const char *Name;
        FuzzBytes File;
        int SkipFlags;
        int Frames;
    } cases[] = {
        {"vorbis", Seed("SoundFuzz/vorbis-loop.ogg").Bytes, kOnlyVorbis, 1000},
        // Within the last page: an Opus granule position counts the 312 samples of pre-skip too.
        {"opus", MakeOpusSeed().Bytes, kOnlyOpus, 4000 - 312},
    };
    for (const CASE &c : cases) {
        ConverterOver whole(ToBytes(c.File), c.SkipFlags);
        ASSERT_EQ(whole.result(), 0) << c.Name;
        int frameBytes = whole.format().nBlockAlign;
        Bytes all = whole.ReadToEnd();
        ASSERT_GT(static_cast<int>(all.size()), c.Frames * frameBytes) << c.Name;
        int64_t granule = c.Frames + (c.SkipFlags == kOnlyOpus ? 312 : 0);
        ConverterOver shorter(WithLastGranule(ToBytes(c.File), granule), c.SkipFlags);
        ASSERT_EQ(shorter.result(), 0) << c.Name;
        EXPECT_EQ(GetSoundConverterDataSize(shorter.get()), c.Frames * frameBytes) << c.Name;
        Bytes decoded = shorter.DecodeAll();
        EXPECT_EQ(decoded.size(), static_cast<size_t>(c.Frames * frameBytes)) << c.Name;
        EXPECT_TRUE(std::equal(decoded.begin(), decoded.end(), all.begin())) << c.Name;
    }
}

// ---- one fuzz target per parser ----

// Codec calls are slower than the engine's own parsers: fewer rounds for the targets through the ACM.
constexpr int kAcmRounds = 60;

TEST_F(SoundFuzz, WavePcm) {
    int tried = RunMutationLoop({Seed("SoundFuzz/pcm16-stereo.wav")}, limits,
                                [](const FuzzBytes &input) { OpenAndExercise(input, kOnlyWave); });
    RecordProperty("inputs", tried);
}

TEST_F(SoundFuzz, WaveFloat) {
    int tried = RunMutationLoop({Seed("SoundFuzz/float32-mono.wav")}, limits,
                                [](const FuzzBytes &input) { OpenAndExercise(input, kOnlyWave); });
    RecordProperty("inputs", tried);
}

TEST_F(SoundFuzz, WaveMsAdpcmThroughTheAcm) {
    limits.Rounds = kAcmRounds;
    int tried = RunMutationLoop({Seed("SoundFuzz/ms-adpcm.wav")}, limits,
                                [](const FuzzBytes &input) { OpenAndExerciseAcm(input, kOnlyAcmWave); });
    RecordProperty("inputs", tried);
}

TEST_F(SoundFuzz, WaveImaAdpcmThroughTheAcm) {
    limits.Rounds = kAcmRounds;
    int tried = RunMutationLoop({Seed("SoundFuzz/ima-adpcm.wav")}, limits,
                                [](const FuzzBytes &input) { OpenAndExerciseAcm(input, kOnlyAcmWave); });
    RecordProperty("inputs", tried);
}

TEST_F(SoundFuzz, WaveG711ThroughTheAcm) {
    limits.Rounds = kAcmRounds;
    int tried = RunMutationLoop({Seed("SoundFuzz/u-law.wav"), Seed("SoundFuzz/a-law.wav")}, limits,
                                [](const FuzzBytes &input) { OpenAndExerciseAcm(input, kOnlyAcmWave); });
    RecordProperty("inputs", tried);
}

// MPEG audio in WAVE: the format's fields are held to what real files state before the system's
// MPEG codec sees them, and the data is counted in whole frames.
TEST_F(SoundFuzz, WaveMpegThroughTheAcm) {
    limits.Rounds = kAcmRounds;
    int tried = RunMutationLoop({Seed("SoundConvert/mpeg25-layer3.wav"), Seed("SoundConvert/mpeg1-layer2.wav")}, limits,
                                [](const FuzzBytes &input) { OpenAndExerciseAcm(input, kOnlyAcmWave); });
    RecordProperty("inputs", tried);
}

TEST_F(SoundFuzz, OggVorbis) {
    int tried = RunMutationLoop({Seed("SoundFuzz/vorbis-loop.ogg")}, limits, [](const FuzzBytes &input) {
        FuzzBytes sealed = input;
        ResealOggPages(sealed);
        OpenAndExercise(sealed, kOnlyVorbis);
    });
    RecordProperty("inputs", tried);
}

TEST_F(SoundFuzz, VorbisLoopComments) {
    const OGG_PACKETS seed = ReadOggPackets(Seed("SoundFuzz/vorbis-loop.ogg").Bytes);
    ASSERT_GE(seed.Packets.size(), 4u);
    const char text[] = "LOOPSTART=100\nLOOPLENGTH=1200\nTITLE=tone";
    FUZZ_FIXTURE comments{"vorbis loop comments", FuzzBytes(text, text + sizeof(text) - 1)};
    int tried = RunMutationLoop({comments}, limits, [&seed](const FuzzBytes &input) {
        OGG_PACKETS file = seed;
        file.Packets[1] = CommentPacket(input);
        ConverterOver conv(WriteOggPackets(file), kOnlyVorbis);
        ASSERT_EQ(conv.result(), 0) << "the comments never stop the file from opening";
        int start = 0, end = 0;
        if (GetSoundConverterLoopPoints(conv.get(), &start, &end) == 0) {
            WAVEFORMATEX format = {};
            GetSoundConverterFormat(conv.get(), &format);
            EXPECT_GE(start, 0);
            EXPECT_GT(end, start);
            EXPECT_LE(end, GetSoundConverterDataSize(conv.get()) / format.nBlockAlign) << "inside the sound";
        }
    });
    RecordProperty("inputs", tried);
}

TEST_F(SoundFuzz, OggOpus) {
    limits.Rounds = 150;
    int tried = RunMutationLoop({MakeOpusSeed()}, limits, [](const FuzzBytes &input) {
        FuzzBytes sealed = input;
        ResealOggPages(sealed);
        OpenAndExercise(sealed, kOnlyOpus);
    });
    RecordProperty("inputs", tried);
}

// Each MP3 open starts the system's MPEG decoder twice, and every seek back once more.
TEST_F(SoundFuzz, Mp3ThroughTheAcm) {
    limits.Rounds = 20;
    int tried = RunMutationLoop({Seed("SoundFuzz/mpeg2-layer3-six-frames.mp3")}, limits,
                                [](const FuzzBytes &input) { OpenAndExerciseAcm(input, kOnlyMp3); });
    RecordProperty("inputs", tried);
}

// Each decode builds and runs a filter graph, so few rounds here.
TEST_F(SoundFuzz, DirectShowDecode) {
    limits.Rounds = 8;
    int tried = RunMutationLoop({Seed("SoundFuzz/u-law.wav"), Seed("SoundFuzz/mpeg2-layer3-six-frames.mp3")}, limits,
                                [](const FuzzBytes &input) { OpenAndExercise(input, kOnlyDirectShow); });
    RecordProperty("inputs", tried);
}

// The side file goes through the file layer, as a sound load reads it.
TEST_F(SoundFuzz, LoopSideFile) {
    const std::wstring path = RuvioTest::TestDir() + L"\\fuzz_loop.txt";
    int tried = RunMutationLoop(
        {Seed("SoundFuzz/loop-length_loop.txt"), Seed("SoundFuzz/loop-utf8_loop.txt"),
         Seed("SoundFuzz/loop-utf16_loop.txt"), Seed("SoundFuzz/loop-signed-and-long_loop.txt")},
        limits, [&path](const FuzzBytes &input) {
            RuvioTest::WriteWholeFile(path, input.data(), input.size());
            int start = -5, end = -5;
            if (ReadLoopFile(path.c_str(), &start, &end) == 0) {
                EXPECT_GE(start, 0);
                EXPECT_GT(end, start);
            }
        });
    RecordProperty("inputs", tried);
}

class SoundFuzzStuckGraphs : public SoundFuzz {};

// DirectShow's graph building never returns on these files (when every other method is skipped;
// the second is the first with its "data" chunk's id damaged, which no other method reads): the
// load gives up once the graph has made no progress for a while, with -1 and one log line. The
// stuck calls keep what they were given until they return. Both loads run at once, so that the
// wait is paid once. The stuck calls may return, and free what they hold, at any later moment, which
// a check of the allocator's count running then would take for a fault of its own: this suite is
// defined last, so that it runs after every other test of the program.
TEST_F(SoundFuzzStuckGraphs, DirectShowGraphsThatNeverReturnFailTheLoad) {
    const char *files[] = {"u-law-directshow-render-never-returns.wav",
                           "u-law-damaged-data-chunk-directshow-render-never-returns.wav"};
    DWORD start = GetTickCount();
    LogCapture log;
    int results[2] = {0, 0};
    std::vector<std::thread> loads;
    for (int i = 0; i < 2; i++) {
        Bytes file = Damaged(files[i]);
        loads.emplace_back([file, &results, i]() { results[i] = ConverterOver(file, kOnlyDirectShow).result(); });
    }
    for (std::thread &load : loads) load.join();
    EXPECT_EQ(results[0], -1) << files[0];
    EXPECT_EQ(results[1], -1) << files[1];
    EXPECT_LT(GetTickCount() - start, 20000u);
    std::wstring text = log.Text(), line = L"MP3変換用の DirectShow の処理が時間内に戻りませんでした";
    size_t first = text.find(line);
    ASSERT_NE(first, std::wstring::npos) << std::string(text.begin(), text.end());
    EXPECT_NE(text.find(line, first + 1), std::wstring::npos) << "one line for each load";
}

}  // namespace
