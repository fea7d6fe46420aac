// Sound format converter: opens a sound file with the first method that accepts it (WAVE, Ogg
// Vorbis, Opus, then the Windows methods), and delivers its decoded PCM block by block.
#include "RvSoundConvert.h"
#include "RvSoundConvertInternal.h"

#include "RvLog.h"
#include "RvMemory.h"
#include "RvSound.h"

#include <climits>
#include <cstring>

namespace Ruvio {

namespace {

int converterStarted = 0;

// A seek that moves the output by less than this many bytes is dropped.
constexpr int kSeekIgnoreBytes = 16;

bool IsOpen(const SOUND_CONVERTER *converter) { return converter && converter->Initialized == 1; }

int OpenPortableMethod(SOUND_CONVERTER *converter, int method) {
    switch (method) {
    case SOUND_CONVERT_METHOD_WAVE: return OpenWaveConverter(converter);
    case SOUND_CONVERT_METHOD_OGG_VORBIS: return OpenVorbisConverter(converter);
    case SOUND_CONVERT_METHOD_OPUS: return OpenOpusConverter(converter);
    default: return -1;
    }
}

// Not yet known which of the engine's Ogg methods a stream begins a stream of.
constexpr int kOwnOggStreamNotSought = -2;

const wchar_t *OggMethodName(int method) {
    return method == SOUND_CONVERT_METHOD_OGG_VORBIS ? L"Ogg Vorbis" : L"Opus";
}

// Tries the portable methods not skipped, in their fixed order, the stream back at its start after
// each refusal: 0 when one accepts it, else -1. A stream that an Ogg method refuses is sought for
// the first beginning page of an engine method's stream (into `own`, which starts as
// kOwnOggStreamNotSought), and the stream of that method's own format goes no further. Where its
// library took it for another format (its stream behind a link of others, or a first page that
// fails its checksum), the refusal is logged here.
int OpenPortableMethods(SOUND_CONVERTER *converter, int skipFlags, int *own) {
    static const int portableSkipBits[] = {SOUND_CONVERT_SKIP_WAVE, SOUND_CONVERT_SKIP_OGG_VORBIS,
                                           SOUND_CONVERT_SKIP_OPUS};
    for (int method = 0; method < 3; method++) {
        if (skipFlags & portableSkipBits[method]) continue;
        int result = OpenPortableMethod(converter, method);
        if (result == 0) return 0;
        if (method == SOUND_CONVERT_METHOD_WAVE) {
            SeekConverterStream(converter, 0, SEEK_ORIGIN_START);
            continue;
        }
        if (*own == kOwnOggStreamNotSought) *own = FindFirstOwnOggStream(converter);
        SeekConverterStream(converter, 0, SEEK_ORIGIN_START);
        if (*own != method) continue;
        if (result == kNotOfMethod) LogSoundConvertFault(OggMethodName(method), kOggChainDamagedHeaders);
        return -1;
    }
    return -1;
}

// A stream of an engine method's own Ogg formats goes no further than the portable methods,
// whichever stream its file begins first: the Windows methods have nothing to add to its library's
// verdict, and under Wine DirectShow's decoders of the same formats have taken the whole process
// down on such damage.
int OpenFirstAcceptingMethod(SOUND_CONVERTER *converter, const DATA_STREAM *stream, int skipFlags) {
    int own = kOwnOggStreamNotSought;
    if (OpenPortableMethods(converter, skipFlags, &own) == 0) return 0;
    if (own == kOwnOggStreamNotSought) {
        own = FindFirstOwnOggStream(converter);
        SeekConverterStream(converter, 0, SEEK_ORIGIN_START);
    }
    if (own >= 0) return -1;
    return OpenWinSoundConverter(converter, stream, skipFlags);
}

void ReleaseMethod(SOUND_CONVERTER *converter) {
    switch (converter->Method) {
    case SOUND_CONVERT_METHOD_WAVE: ReleaseWaveConverter(converter); break;
    case SOUND_CONVERT_METHOD_OGG_VORBIS: ReleaseVorbisConverter(converter); break;
    case SOUND_CONVERT_METHOD_OPUS: ReleaseOpusConverter(converter); break;
    default: CloseWinConverter(converter); break;
    }
}

int ReadMethodBlock(SOUND_CONVERTER *converter) {
    switch (converter->Method) {
    case SOUND_CONVERT_METHOD_WAVE: return ReadWaveConverterBlock(converter);
    case SOUND_CONVERT_METHOD_OGG_VORBIS: return ReadVorbisConverterBlock(converter);
    case SOUND_CONVERT_METHOD_OPUS: return ReadOpusConverterBlock(converter);
    default: return ReadWinConverterBlock(converter);
    }
}

int SeekMethod(SOUND_CONVERTER *converter, int samplePosition) {
    int result;
    switch (converter->Method) {
    case SOUND_CONVERT_METHOD_WAVE: result = SeekWaveConverter(converter, samplePosition); break;
    case SOUND_CONVERT_METHOD_OGG_VORBIS: result = SeekVorbisConverter(converter, samplePosition); break;
    case SOUND_CONVERT_METHOD_OPUS: result = SeekOpusConverter(converter, samplePosition); break;
    default: result = SeekWinConverter(converter, samplePosition); break;
    }
    converter->EndFlag = 0;
    return result;
}

// Output bytes of a sample position, -1 when it is negative or lies beyond what an int can count.
int64_t SampleToOutputBytes(const SOUND_CONVERTER *converter, int samplePosition) {
    if (samplePosition < 0) return -1;
    int64_t bytes = static_cast<int64_t>(samplePosition) * converter->OutputFormat.nBlockAlign;
    return bytes > INT_MAX ? -1 : bytes;
}

// WAVE PCM decodes in one stream read straight from the data chunk.
int DecodeWavePcmAll(SOUND_CONVERTER *converter, void *block, int total) {
    SeekConverterStream(converter, converter->DataStart, SEEK_ORIGIN_START);
    int read = static_cast<int>(ReadConverterStream(converter, block, total));
    converter->Position = read;
    converter->Filled = converter->Consumed = 0;
    converter->EndFlag = 1;
    return read;
}

// What the whole decode may deliver: the method's total, where an Ogg method's total (the granule
// position of the last page, which nothing ties to the packets) is held to what the packets make.
int GetDecodeBound(SOUND_CONVERTER *converter) {
    switch (converter->Method) {
    case SOUND_CONVERT_METHOD_OGG_VORBIS: return GetVorbisConverterDecodeBound(converter);
    case SOUND_CONVERT_METHOD_OPUS: return GetOpusConverterDecodeBound(converter);
    default: return GetSoundConverterDataSize(converter);
    }
}

// A block decoded short of its size ends at what was decoded (and the spare byte).
void *KeepDecodedBytes(void *block, int total, int decoded) {
    if (decoded >= total) return block;
    void *kept = ReallocTracked(block, decoded + 1, RV_HERE);
    return kept ? kept : block;
}

}  // namespace

// ---- the stream copy ----

int64_t TellConverterStream(SOUND_CONVERTER *converter) {
    return converter->Stream.Functions.Tell(converter->Stream.Handle);
}

int SeekConverterStream(SOUND_CONVERTER *converter, int64_t offset, int origin) {
    return converter->Stream.Functions.Seek(converter->Stream.Handle, offset, origin);
}

int64_t ReadConverterStream(SOUND_CONVERTER *converter, void *buffer, int64_t bytes) {
    if (bytes <= 0) return 0;
    size_t read = converter->Stream.Functions.Read(buffer, 1, static_cast<size_t>(bytes), converter->Stream.Handle);
    return read > static_cast<size_t>(bytes) ? bytes : static_cast<int64_t>(read);
}

int64_t GetConverterStreamRemaining(SOUND_CONVERTER *converter) {
    int64_t at = TellConverterStream(converter);
    if (at < 0 || SeekConverterStream(converter, 0, SEEK_ORIGIN_END) != 0) return -1;
    int64_t end = TellConverterStream(converter);
    SeekConverterStream(converter, at, SEEK_ORIGIN_START);
    return end < at ? -1 : end - at;
}

bool IsRefusedOwnOggStream(const DATA_STREAM *stream) {
    SOUND_CONVERTER converter;
    std::memset(&converter, 0, sizeof(converter));
    converter.Stream = *stream;
    converter.VorbisSampleBytes = 2;
    int own = FindFirstOwnOggStream(&converter);
    SeekConverterStream(&converter, 0, SEEK_ORIGIN_START);
    if (own < 0) return false;
    bool refused = OpenPortableMethods(&converter, SOUND_CONVERT_SKIP_WAVE, &own) != 0;
    if (!refused) ReleaseMethod(&converter);
    SeekConverterStream(&converter, 0, SEEK_ORIGIN_START);
    return refused;
}

void LogSoundConvertFault(const wchar_t *method, const wchar_t *text) { LogFormat(L"%ls: %ls", method, text); }

// ---- the module ----

int InitSoundConverter() {
    if (converterStarted) return -1;
    if (WinInitSoundConverter() != 0) return -1;
    converterStarted = 1;
    return 0;
}

int TerminateSoundConverter() {
    if (!converterStarted) return -1;
    WinTerminateSoundConverter();
    converterStarted = 0;
    return 0;
}

// ---- public calls ----

int OpenSoundConverter(SOUND_CONVERTER *converter, const DATA_STREAM *stream, int skipFlags, int vorbisSampleBytes,
                       int olderVorbisFile) {
    if (!converter || !stream || !stream->Functions.Tell || !stream->Functions.Seek || !stream->Functions.Read) {
        LogText(L"Sound converter: no converter or no stream to read from\n");
        return -1;
    }
    if (vorbisSampleBytes != 1 && vorbisSampleBytes != 2) {
        LogFormat(L"Sound converter: a Vorbis sample is 1 or 2 bytes, not %d", vorbisSampleBytes);
        return -1;
    }
    std::memset(converter, 0, sizeof(*converter));
    converter->VorbisSampleBytes = vorbisSampleBytes;
    converter->OlderVorbisFile = olderVorbisFile;
    converter->Stream = *stream;
    converter->LoopStartPosition = 0;
    SeekConverterStream(converter, 0, SEEK_ORIGIN_START);

    if (OpenFirstAcceptingMethod(converter, stream, skipFlags) != 0) return -1;

    converter->Initialized = 0;
    converter->EndFlag = 0;
    converter->ReadBuffer = static_cast<uint8_t *>(AllocTracked(converter->ReadBufferSize, RV_HERE));
    if (!converter->ReadBuffer) {
        ReleaseMethod(converter);
        return -1;
    }
    converter->Filled = converter->Consumed = converter->Position = 0;
    converter->Initialized = 1;
    return 0;
}

int ReadSoundConverter(SOUND_CONVERTER *converter, void *dest, int bytes) {
    if (!IsOpen(converter) || bytes < 0 || (bytes > 0 && !dest)) return -1;
    if (converter->EndFlag || bytes == 0) return 0;
    uint8_t *out = static_cast<uint8_t *>(dest);
    int delivered = 0;
    while (delivered < bytes) {
        if (converter->Filled == 0) {
            converter->Consumed = 0;
            if (ReadMethodBlock(converter) == -1 || converter->Filled <= 0) {
                converter->Filled = 0;
                converter->EndFlag = 1;
                break;
            }
        }
        int copy = bytes - delivered < converter->Filled ? bytes - delivered : converter->Filled;
        std::memcpy(out + delivered, converter->ReadBuffer + converter->Consumed, static_cast<size_t>(copy));
        converter->Filled -= copy;
        converter->Consumed += copy;
        converter->Position += copy;
        delivered += copy;
    }
    return delivered;
}

int SeekSoundConverter(SOUND_CONVERTER *converter, int samplePosition) {
    if (!IsOpen(converter)) return -1;
    int64_t target = SampleToOutputBytes(converter, samplePosition);
    if (target < 0) return -1;
    int64_t distance = target - converter->Position;
    if (distance > -kSeekIgnoreBytes && distance < kSeekIgnoreBytes) return 0;
    return SeekMethod(converter, samplePosition);
}

int SetSoundConverterLoopStart(SOUND_CONVERTER *converter, int samplePosition) {
    if (!IsOpen(converter)) return -1;
    int64_t bytes = SampleToOutputBytes(converter, samplePosition);
    if (bytes < 0) return -1;
    converter->LoopStartPosition = static_cast<int32_t>(bytes);
    return 0;
}

int GetSoundConverterFormat(SOUND_CONVERTER *converter, WAVEFORMATEX *format) {
    if (!IsOpen(converter) || !format) return -1;
    *format = converter->OutputFormat;
    return 0;
}

int GetSoundConverterDataSize(SOUND_CONVERTER *converter) {
    if (!IsOpen(converter)) return -1;
    switch (converter->Method) {
    case SOUND_CONVERT_METHOD_WAVE: return GetWaveConverterDataSize(converter);
    case SOUND_CONVERT_METHOD_OGG_VORBIS: return GetVorbisConverterDataSize(converter);
    case SOUND_CONVERT_METHOD_OPUS: return GetOpusConverterDataSize(converter);
    default: return GetWinConverterDataSize(converter);
    }
}

int GetSoundConverterLoopPoints(SOUND_CONVERTER *converter, int *loopStart, int *loopEnd) {
    if (loopStart) *loopStart = -1;
    if (loopEnd) *loopEnd = -1;
    if (!IsOpen(converter) || !loopStart || !loopEnd) return -1;
    if (converter->Method != SOUND_CONVERT_METHOD_OGG_VORBIS) return -1;
    return GetVorbisConverterLoopPoints(converter, loopStart, loopEnd);
}

const wchar_t *GetLoopPointsProblem(int64_t start, int64_t end, int64_t totalFrames) {
    if (start < 0) return L"the loop start is negative";
    if (start > INT_MAX || end > INT_MAX) return L"a loop point lies beyond 2147483647 samples";
    if (start >= end) return L"the loop start is not below the loop end";
    if (totalFrames >= 0 && start >= totalFrames) return L"the loop start lies past the end of the sound";
    if (totalFrames >= 0 && end > totalFrames) return L"the loop end lies past the end of the sound";
    return nullptr;
}

int DecodeSoundConverterAll(SOUND_CONVERTER *converter, WAVEFORMATEX *format, void **data, int *size) {
    if (!IsOpen(converter) || !format || !data || !size) return -1;
    int total = GetDecodeBound(converter);
    if (total < 0) return -1;
    // One spare byte keeps an empty sound a real block.
    void *block = AllocTracked(total + 1, RV_HERE);
    if (!block) return -1;

    // A move of a few bytes is no seek for SeekSoundConverter, but here every byte must come again.
    if (converter->Position != 0 || converter->EndFlag) SeekMethod(converter, 0);
    int decoded;
    if (converter->Method == SOUND_CONVERT_METHOD_WAVE && IsWaveConverterPcm(converter))
        decoded = DecodeWavePcmAll(converter, block, total);
    else
        decoded = ReadSoundConverter(converter, block, total);
    if (decoded < 0) decoded = 0;

    *format = converter->OutputFormat;
    *data = KeepDecodedBytes(block, total, decoded);
    *size = decoded;
    return 0;
}

int CloseSoundConverter(SOUND_CONVERTER *converter) {
    if (!IsOpen(converter)) return -1;
    FreeTracked(converter->ReadBuffer);
    converter->ReadBuffer = nullptr;
    ReleaseMethod(converter);
    converter->Initialized = 0;
    return 0;
}

}  // namespace Ruvio
