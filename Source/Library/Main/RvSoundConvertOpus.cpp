// The sound converter's Opus method through opusfile: always 16-bit samples at 48000 Hz.
#include "RvSoundConvertInternal.h"

#include "RvMemory.h"

#include <opusfile.h>

#include <climits>
#include <cstring>

namespace Ruvio {

namespace {

constexpr int kOpusReadBufferBytes = 4096;
constexpr int kOpusRate = 48000;
// The longest an Opus packet lasts: 120 ms.
constexpr int kMostPacketSamples = 5760;

// The Opus method's part of the converter's method area. opusfile keeps a pointer to the
// converter's stream copy, so an open converter must not be moved.
struct OPUS_METHOD_STATE {
    int32_t Open;
    OggOpusFile *File;
    int32_t FrameBytes;  // 2 x channels
    int32_t FaultLogged;
};

OPUS_METHOD_STATE *OpusState(SOUND_CONVERTER *converter) { return ConverterMethodState<OPUS_METHOD_STATE>(converter); }

int ReadCallback(void *source, unsigned char *buffer, int bytes) {
    DATA_STREAM *stream = static_cast<DATA_STREAM *>(source);
    if (!stream || bytes < 0) return -1;
    return static_cast<int>(stream->Functions.Read(buffer, 1, static_cast<size_t>(bytes), stream->Handle));
}

int SeekCallback(void *source, opus_int64 offset, int origin) {
    DATA_STREAM *stream = static_cast<DATA_STREAM *>(source);
    if (!stream) return -1;
    return stream->Functions.Seek(stream->Handle, offset, origin);
}

opus_int64 TellCallback(void *source) {
    DATA_STREAM *stream = static_cast<DATA_STREAM *>(source);
    if (!stream) return -1;
    return stream->Functions.Tell(stream->Handle);
}

int CloseCallback(void *) { return 0; }  // the stream stays the caller's

const OpusFileCallbacks kOpusCallbacks = {ReadCallback, SeekCallback, TellCallback, CloseCallback};

// One link of a chained file, read as a stream of its own that cannot seek.
struct LINK_READER {
    SOUND_CONVERTER *Converter;
    int64_t Position;
    int64_t End;
};

int ReadLinkCallback(void *source, unsigned char *buffer, int bytes) {
    LINK_READER *link = static_cast<LINK_READER *>(source);
    int64_t left = link->End - link->Position;
    int64_t got = ReadConverterStream(link->Converter, buffer, bytes < left ? bytes : left);
    link->Position += got;
    return static_cast<int>(got);
}

// Whether opusfile reads the headers of a later link and finds where its samples start, from where
// the walk found the link begins to where the next begins, as its open will: where that fails, the
// open loses the link's comments, which it has read, and never frees them.
bool LinkOpens(SOUND_CONVERTER *converter, int64_t end) {
    LINK_READER link = {converter, TellConverterStream(converter), end};
    const OpusFileCallbacks callbacks = {ReadLinkCallback, nullptr, nullptr, nullptr};
    OggOpusFile *test = op_test_callbacks(&link, &callbacks, nullptr, 0, nullptr);
    if (!test) return false;
    op_free(test);
    return true;
}

const OGG_CHAIN_RULES kOpusChainRules = {L"Opus", "OpusHead", 8, 2, kMostOpusLinks, false, nullptr, LinkOpens};

void LogFaultOnce(OPUS_METHOD_STATE *state, const wchar_t *text) {
    if (state->FaultLogged) return;
    LogSoundConvertFault(L"Opus", text);
    state->FaultLogged = 1;
}

void SetUpOutput(SOUND_CONVERTER *converter, int channels) {
    OPUS_METHOD_STATE *state = OpusState(converter);
    state->FrameBytes = 2 * channels;
    WAVEFORMATEX &out = converter->OutputFormat;
    out.wFormatTag = 1;
    out.nChannels = static_cast<WORD>(channels);
    out.nSamplesPerSec = kOpusRate;
    out.wBitsPerSample = 16;
    out.nBlockAlign = static_cast<WORD>(state->FrameBytes);
    out.nAvgBytesPerSec = static_cast<DWORD>(state->FrameBytes) * kOpusRate;
    out.cbSize = 0;
    converter->ReadBufferSize = kOpusReadBufferBytes;

    int64_t samples = op_pcm_total(state->File, -1);
    int64_t bytes = samples < 0 ? -1 : samples * state->FrameBytes;
    converter->DataSize = bytes < 0 || bytes > INT_MAX ? -1 : static_cast<int32_t>(bytes);
}

// What opusfile makes of a packet: the duration its table of contents gives, nothing for a packet
// it cannot time or that claims more than an Opus packet can last.
int64_t OpusPacketSamples(const OGG_DECODED_STREAM *, const uint8_t *head, int headBytes, int64_t) {
    int frames = headBytes > 0 ? opus_packet_get_nb_frames(head, headBytes) : -1;
    if (frames <= 0) return 0;
    int samples = frames * opus_packet_get_samples_per_frame(head, kOpusRate);
    return samples > 0 && samples <= kMostPacketSamples ? samples : 0;
}

}  // namespace

int OpenOpusConverter(SOUND_CONVERTER *converter) {
    OPUS_METHOD_STATE *state = OpusState(converter);
    std::memset(state, 0, sizeof(*state));
    int checked = CheckOggChain(converter, &kOpusChainRules);
    if (checked != 0) return checked;
    int error = 0;
    state->File = op_open_callbacks(&converter->Stream, &kOpusCallbacks, nullptr, 0, &error);
    if (!state->File) {
        if (error == OP_ENOTFORMAT) return kNotOfMethod;
        LogSoundConvertFault(L"Opus", L"the stream's headers are damaged");
        return -1;
    }
    state->Open = 1;
    const OpusHead *head = op_head(state->File, -1);
    if (!head || head->channel_count < 1 || head->channel_count > 255) {
        LogSoundConvertFault(L"Opus", L"the stream has no usable header");
        ReleaseOpusConverter(converter);
        return -1;
    }
    SetUpOutput(converter, head->channel_count);
    converter->Method = SOUND_CONVERT_METHOD_OPUS;
    return 0;
}

int ReadOpusConverterBlock(SOUND_CONVERTER *converter) {
    OPUS_METHOD_STATE *state = OpusState(converter);
    int link = 0;
    int values = converter->ReadBufferSize / 2;
    int frames = op_read(state->File, reinterpret_cast<opus_int16 *>(converter->ReadBuffer), values, &link);
    if (frames < 0) LogFaultOnce(state, L"decoding stopped at damaged data");
    if (frames <= 0) return -1;
    // A chained link with another channel count would not fit the format delivered.
    if (op_channel_count(state->File, link) * 2 != state->FrameBytes) {
        LogFaultOnce(state, L"a later part of the stream has another channel count");
        return -1;
    }
    converter->Filled = frames * state->FrameBytes;
    return 0;
}

int SeekOpusConverter(SOUND_CONVERTER *converter, int samplePosition) {
    op_pcm_seek(OpusState(converter)->File, samplePosition);
    converter->Position = samplePosition * converter->OutputFormat.nBlockAlign;
    converter->Filled = converter->Consumed = 0;
    return 0;
}

int GetOpusConverterDataSize(SOUND_CONVERTER *converter) { return converter->DataSize; }

int GetOpusConverterDecodeBound(SOUND_CONVERTER *converter) {
    OggOpusFile *file = OpusState(converter)->File;
    int64_t samples = op_pcm_total(file, -1);
    if (samples < 0) return -1;
    int64_t claimed = samples * OpusState(converter)->FrameBytes;
    int links = op_link_count(file);
    if (links <= 0 || links > kMostOggDecodedStreams) return -1;
    auto *streams = static_cast<OGG_DECODED_STREAM *>(AllocTracked(links * static_cast<int>(sizeof(OGG_DECODED_STREAM)), RV_HERE));
    if (!streams) return -1;
    for (int link = 0; link < links; link++)
        streams[link] = {static_cast<int32_t>(op_serialno(file, link)), 2 * op_channel_count(file, link),
                         kMostPacketSamples, nullptr};
    int64_t backed = MeasureOggPacketOutput(converter, streams, links, OpusPacketSamples, claimed);
    FreeTracked(streams);
    int64_t bound = backed < claimed ? backed : claimed;
    return bound < 0 || bound > INT_MAX - 1 ? -1 : static_cast<int>(bound);
}

void ReleaseOpusConverter(SOUND_CONVERTER *converter) {
    OPUS_METHOD_STATE *state = OpusState(converter);
    if (state->Open && state->File) op_free(state->File);
    state->File = nullptr;
    state->Open = 0;
}

}  // namespace Ruvio
