// The sound converter's Ogg Vorbis method through vorbisfile, with loop points from the
// "LOOPSTART=" and "LOOPLENGTH=" comments.
#define OV_EXCLUDE_STATIC_CALLBACKS
#include "RvSoundConvertInternal.h"

#include "RvChar.h"
#include "RvLog.h"
#include "RvMemory.h"

#include <vorbis/vorbisfile.h>

#include <climits>
#include <cstring>

namespace Ruvio {

namespace {

constexpr int kVorbisReadBufferBytes = 4096;

// The Vorbis method's part of the converter's method area. The vorbisfile state points at the
// converter's stream copy, so an open converter must not be moved.
struct VORBIS_METHOD_STATE {
    int32_t Open;
    OggVorbis_File File;
    int32_t SampleBytes;
    int32_t LoopStart;  // samples, -1 when absent
    int32_t LoopEnd;
    int32_t FaultLogged;
    // Set once the library could not start its decoder. It keeps the half-built codebooks of such
    // a start and builds nothing again on the next call, whose decode then divides by zero, so the
    // file is not handed to it any more.
    int32_t DecoderBroken;
};

VORBIS_METHOD_STATE *VorbisState(SOUND_CONVERTER *converter) {
    return ConverterMethodState<VORBIS_METHOD_STATE>(converter);
}

size_t ReadCallback(void *buffer, size_t size, size_t count, void *source) {
    DATA_STREAM *stream = static_cast<DATA_STREAM *>(source);
    if (!stream) return 0;
    return stream->Functions.Read(buffer, size, count, stream->Handle);
}

int SeekCallback(void *source, ogg_int64_t offset, int origin) {
    DATA_STREAM *stream = static_cast<DATA_STREAM *>(source);
    if (!stream) return -1;
    return stream->Functions.Seek(stream->Handle, offset, origin);
}

int CloseCallback(void *) { return 0; }  // the stream stays the caller's

long TellCallback(void *source) {
    DATA_STREAM *stream = static_cast<DATA_STREAM *>(source);
    if (!stream) return -1;
    return static_cast<long>(stream->Functions.Tell(stream->Handle));
}

// A comment's number: everything before the first digit or minus sign is skipped, then an optional
// minus and the digit run (0 when there is none). A number beyond an int's range stays beyond it
// instead of wrapping, so that 4294967301 is not taken for 5.
int64_t ReadCommentNumber(const char *text) {
    while (*text && *text != '-' && !(*text >= '0' && *text <= '9')) text++;
    bool negative = *text == '-';
    if (negative) text++;
    int64_t value = 0;
    for (; *text >= '0' && *text <= '9'; text++)
        if (value <= INT_MAX) value = value * 10 + (*text - '0');
    return negative ? -value : value;
}

// "LOOPSTART=" gives the start, "LOOPLENGTH=" the length, both in samples; later comments win.
// Points the sound cannot use are dropped with a log line.
void ReadLoopComments(SOUND_CONVERTER *converter, const vorbis_comment *comments) {
    VORBIS_METHOD_STATE *state = VorbisState(converter);
    state->LoopStart = state->LoopEnd = -1;
    bool haveStart = false, haveLength = false;
    int64_t start = 0, length = 0;
    for (int i = 0; comments && i < comments->comments; i++) {
        const char *text = comments->user_comments[i];
        if (!text) continue;
        if (std::strncmp(text, "LOOPSTART=", 10) == 0) {
            start = ReadCommentNumber(text + 10);
            haveStart = true;
        } else if (std::strncmp(text, "LOOPLENGTH=", 11) == 0) {
            length = ReadCommentNumber(text + 11);
            haveLength = true;
        }
    }
    if (!haveStart && !haveLength) return;
    int blockAlign = converter->OutputFormat.nBlockAlign;
    int64_t frames = converter->DataSize < 0 || blockAlign == 0 ? -1 : converter->DataSize / blockAlign;
    const wchar_t *problem = !haveStart    ? L"LOOPLENGTH comes without LOOPSTART"
                             : !haveLength ? L"LOOPSTART comes without LOOPLENGTH"
                             : length <= 0 ? L"LOOPLENGTH is not above 0"
                                           : GetLoopPointsProblem(start, start + length, frames);
    if (problem) {
        LogFormat(L"Ogg Vorbis: the loop comments are not used: %ls (LOOPSTART %lld, LOOPLENGTH %lld, %lld samples)",
                  problem, static_cast<long long>(start), static_cast<long long>(length),
                  static_cast<long long>(frames));
        return;
    }
    state->LoopStart = static_cast<int32_t>(start);
    state->LoopEnd = static_cast<int32_t>(start + length);
}

int SetUpOutput(SOUND_CONVERTER *converter, const vorbis_info *info) {
    int sampleBytes = converter->VorbisSampleBytes;
    int blockAlign = sampleBytes * info->channels;
    int64_t bytesPerSecond = static_cast<int64_t>(blockAlign) * info->rate;
    if (info->channels <= 0 || info->channels > 255 || info->rate <= 0 || bytesPerSecond > INT_MAX) {
        LogSoundConvertFault(L"Ogg Vorbis", L"the stream's channels or rate are out of range");
        return -1;
    }
    WAVEFORMATEX &out = converter->OutputFormat;
    out.wFormatTag = 1;
    out.nChannels = static_cast<WORD>(info->channels);
    out.nSamplesPerSec = static_cast<DWORD>(info->rate);
    out.wBitsPerSample = static_cast<WORD>(sampleBytes * 8);
    out.nBlockAlign = static_cast<WORD>(blockAlign);
    out.nAvgBytesPerSec = static_cast<DWORD>(bytesPerSecond);
    out.cbSize = 0;
    converter->ReadBufferSize = kVorbisReadBufferBytes;

    int64_t samples = ov_pcm_total(&VorbisState(converter)->File, -1);
    int64_t bytes = samples < 0 ? -1 : samples * blockAlign;
    converter->DataSize = bytes < 0 || bytes > INT_MAX ? -1 : static_cast<int32_t>(bytes);
    return 0;
}

bool BreaksDecoder(long result) { return result == OV_EBADLINK || result == OV_EFAULT; }

void MarkDecoderBroken(VORBIS_METHOD_STATE *state) {
    state->DecoderBroken = 1;
    if (!state->FaultLogged) LogSoundConvertFault(L"Ogg Vorbis", L"the decoder cannot start on the stream's setup");
    state->FaultLogged = 1;
}

// Starts the decoder on the first samples and goes back to the start, so that a file whose setup
// the decoder cannot start on is refused at the open.
int ProbeDecoder(VORBIS_METHOD_STATE *state) {
    char samples[64];
    int link = 0;
    long got = ov_read(&state->File, samples, sizeof(samples), 0, 2, 1, &link);
    if (!BreaksDecoder(got) && !BreaksDecoder(ov_pcm_seek(&state->File, 0))) return 0;
    MarkDecoderBroken(state);
    return -1;
}

ov_callbacks VorbisCallbacks() { return {ReadCallback, SeekCallback, CloseCallback, TellCallback}; }

// Whether vorbisfile reads the headers of a later link from where the walk found it begins, as
// its open will: a link whose headers fail there would make the open lose the links it had found
// before it. The link's setup is unpacked and freed again.
bool LinkOpens(SOUND_CONVERTER *converter, int64_t) {
    OggVorbis_File test;
    if (ov_test_callbacks(&converter->Stream, &test, nullptr, 0, VorbisCallbacks()) != 0) return false;
    ov_clear(&test);
    return true;
}

// Measures a link's setup header, the third packet, for the stream of the channels its
// identification header gives.
const wchar_t *MeasureSetup(OGG_CHAIN *chain, const uint8_t *identification, int index, const ogg_packet &packet) {
    if (index != 2) return nullptr;
    long mostEntries = 0;
    int64_t cost = MeasureVorbisSetup(packet.packet, packet.bytes, identification[11], &mostEntries);
    if (mostEntries > kMostVorbisCodebookEntries) return L"a codebook has more entries than the decoder can build";
    if (cost < 0) return kOggChainDamagedHeaders;
    if ((chain->KeptBytes += cost) > kMostVorbisSetupBytes) return L"the stream's codebooks would take too much memory";
    return nullptr;
}

const OGG_CHAIN_RULES kVorbisChainRules = {L"Ogg Vorbis", "\x01vorbis", 30, 3, kMostVorbisLinks, true, MeasureSetup,
                                           LinkOpens};

// What the decoder makes of a packet: from the centre of the previous block to the centre of this
// one, so never more than half the packet's block, and nothing for a packet that is no audio or
// whose mode the setup does not have. Where links that share a serial number may differ in their
// setup, half the longest block of any of them.
int64_t VorbisPacketSamples(const OGG_DECODED_STREAM *stream, const uint8_t *head, int headBytes, int64_t) {
    if (headBytes < 1 || (head[0] & 1)) return 0;
    if (!stream->Codec) return stream->MostPacketSamples;
    ogg_packet packet = {};
    packet.packet = const_cast<uint8_t *>(head);
    packet.bytes = headBytes;
    long block = vorbis_packet_blocksize(static_cast<vorbis_info *>(const_cast<void *>(stream->Codec)), &packet);
    return block > 0 ? block / 2 : 0;
}

}  // namespace

int OpenVorbisConverter(SOUND_CONVERTER *converter) {
    VORBIS_METHOD_STATE *state = VorbisState(converter);
    std::memset(state, 0, sizeof(*state));
    state->SampleBytes = converter->VorbisSampleBytes;
    int checked = CheckOggChain(converter, &kVorbisChainRules);
    if (checked != 0) return checked;
    // One vorbisfile release serves both the current and the older-release requests.
    int error = ov_open_callbacks(&converter->Stream, &state->File, nullptr, 0, VorbisCallbacks());
    if (error == OV_ENOTVORBIS) return kNotOfMethod;
    if (error != 0) {
        LogSoundConvertFault(L"Ogg Vorbis", L"the stream's headers are damaged");
        return -1;
    }
    state->Open = 1;
    vorbis_info *info = ov_info(&state->File, -1);
    if (!info || SetUpOutput(converter, info) != 0 || ProbeDecoder(state) != 0) {
        ReleaseVorbisConverter(converter);
        return -1;
    }
    ReadLoopComments(converter, ov_comment(&state->File, -1));
    converter->Method = SOUND_CONVERT_METHOD_OGG_VORBIS;
    return 0;
}

int ReadVorbisConverterBlock(SOUND_CONVERTER *converter) {
    VORBIS_METHOD_STATE *state = VorbisState(converter);
    if (state->DecoderBroken) return -1;
    int sampleBytes = state->SampleBytes;
    int link = 0;
    long bytes = ov_read(&state->File, reinterpret_cast<char *>(converter->ReadBuffer), converter->ReadBufferSize,
                         0, sampleBytes, sampleBytes == 1 ? 0 : 1, &link);
    if (BreaksDecoder(bytes)) {
        MarkDecoderBroken(state);
        return -1;
    }
    if (bytes <= 0) {
        if (bytes < 0 && !state->FaultLogged) {
            LogSoundConvertFault(L"Ogg Vorbis", L"decoding stopped at damaged data");
            state->FaultLogged = 1;
        }
        return -1;
    }
    converter->Filled = static_cast<int32_t>(bytes);
    return 0;
}

int SeekVorbisConverter(SOUND_CONVERTER *converter, int samplePosition) {
    VORBIS_METHOD_STATE *state = VorbisState(converter);
    if (!state->DecoderBroken && BreaksDecoder(ov_pcm_seek(&state->File, samplePosition))) MarkDecoderBroken(state);
    converter->Position = samplePosition * converter->OutputFormat.nBlockAlign;
    converter->Filled = converter->Consumed = 0;
    return 0;
}

int GetVorbisConverterDataSize(SOUND_CONVERTER *converter) { return converter->DataSize; }

int GetVorbisConverterDecodeBound(SOUND_CONVERTER *converter) {
    VORBIS_METHOD_STATE *state = VorbisState(converter);
    int64_t samples = ov_pcm_total(&state->File, -1);
    if (samples < 0) return -1;
    int64_t claimed = samples * converter->OutputFormat.nBlockAlign;
    long links = ov_streams(&state->File);
    if (links <= 0 || links > kMostOggDecodedStreams) return -1;
    auto *streams = static_cast<OGG_DECODED_STREAM *>(AllocTracked(static_cast<int>(links * sizeof(OGG_DECODED_STREAM)), RV_HERE));
    if (!streams) return -1;
    int count = 0;
    for (int link = 0; link < links; link++) {
        vorbis_info *info = ov_info(&state->File, link);
        if (!info || info->channels <= 0) continue;
        streams[count++] = {static_cast<int32_t>(ov_serialnumber(&state->File, link)), info->channels * state->SampleBytes,
                            vorbis_info_blocksize(info, 1) / 2, info};
    }
    int64_t backed = MeasureOggPacketOutput(converter, streams, count, VorbisPacketSamples, claimed);
    FreeTracked(streams);
    int64_t bound = backed < claimed ? backed : claimed;
    return bound < 0 || bound > INT_MAX - 1 ? -1 : static_cast<int>(bound);
}

int GetVorbisConverterLoopPoints(SOUND_CONVERTER *converter, int *loopStart, int *loopEnd) {
    VORBIS_METHOD_STATE *state = VorbisState(converter);
    if (state->LoopStart < 0 || state->LoopEnd < 0) return -1;
    *loopStart = state->LoopStart;
    *loopEnd = state->LoopEnd;
    return 0;
}

void ReleaseVorbisConverter(SOUND_CONVERTER *converter) {
    VORBIS_METHOD_STATE *state = VorbisState(converter);
    if (state->Open) ov_clear(&state->File);
    state->Open = 0;
}

}  // namespace Ruvio
