// The Windows methods of the sound converter: the chain after the portable methods, the ACM
// library, and the ACM method (compressed WAVE here, raw MP3 in RvSoundConvertMp3Win) with its
// block step, its seek and its loop-start pre-decoder.
#include "RvSoundConvertWin.h"

#include "RvMemory.h"
#include "RvSoundConvertInternal.h"

#include <climits>
#include <cstring>

namespace Ruvio {

namespace {

ACM_FUNCTIONS acm;

constexpr uint16_t kWaveTagPcm = 1;
constexpr int kFormatBytes = 18;
constexpr int kShortFormatBytes = 16;
// The largest "fmt " chunk taken: the 18-byte head and as many extra bytes as its size field can name.
constexpr uint32_t kMaxFormatChunk = kFormatBytes + 0xFFFF;
// ACM converts at most this many compressed bytes at once.
constexpr int kAcmPieceBytes = 2048;
// The loop-start pre-decoder waits once it stands this close before the loop start.
constexpr int kLoopStartLead = 10240;

uint32_t U32(const uint8_t *p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}

template <typename FUNCTION>
bool TakeAcmFunction(FUNCTION *slot, const char *name) {
    *slot = reinterpret_cast<FUNCTION>(reinterpret_cast<void *>(GetProcAddress(acm.Module, name)));
    return *slot != nullptr;
}

bool TakeAcmFunctions() {
    return TakeAcmFunction(&acm.FormatSuggest, "acmFormatSuggest") && TakeAcmFunction(&acm.StreamOpen, "acmStreamOpen") &&
           TakeAcmFunction(&acm.StreamClose, "acmStreamClose") && TakeAcmFunction(&acm.Metrics, "acmMetrics") &&
           TakeAcmFunction(&acm.StreamPrepareHeader, "acmStreamPrepareHeader") &&
           TakeAcmFunction(&acm.StreamConvert, "acmStreamConvert") &&
           TakeAcmFunction(&acm.StreamUnprepareHeader, "acmStreamUnprepareHeader") &&
           TakeAcmFunction(&acm.StreamSize, "acmStreamSize");
}

// ---- the ACM WAVE open ----

// The next chunk header: 0 with its id and size, -1 at the end of the stream.
int ReadChunkHeader(SOUND_CONVERTER *converter, uint8_t id[4], uint32_t *size) {
    uint8_t header[8];
    if (ReadConverterStream(converter, header, 8) != 8) return -1;
    std::memcpy(id, header, 4);
    *size = U32(header + 4);
    return 0;
}

// Skips a chunk's data and its pad byte; -1 when that would leave the stream.
int SkipChunkData(SOUND_CONVERTER *converter, uint32_t size) {
    int64_t skip = static_cast<int64_t>(size) + (size & 1);
    int64_t remaining = GetConverterStreamRemaining(converter);
    if (remaining < 0 || skip > remaining) return -1;
    return SeekConverterStream(converter, skip, SEEK_ORIGIN_CURRENT) == 0 ? 0 : -1;
}

// The fields the ACM drivers divide by.
bool HasUsableFields(const WAVEFORMATEX &format) {
    return format.nChannels != 0 && format.nSamplesPerSec != 0 && format.nBlockAlign != 0;
}

// Reads the "fmt " chunk at the stream position into a block of its own as the source format.
int ReadSourceFormat(SOUND_CONVERTER *converter, uint32_t size) {
    int64_t at = TellConverterStream(converter);
    int64_t remaining = GetConverterStreamRemaining(converter);
    if (at < 0 || at > INT_MAX || size < kShortFormatBytes || size > kMaxFormatChunk || remaining < size) return -1;
    int blockBytes = size < static_cast<uint32_t>(kFormatBytes) ? kFormatBytes : static_cast<int>(size);
    WAVEFORMATEX *format = static_cast<WAVEFORMATEX *>(AllocTrackedZeroed(blockBytes, RV_HERE));
    if (!format) return -1;
    AcmState(converter)->SourceFormat = format;
    if (ReadConverterStream(converter, format, size) != size) return -1;
    converter->FormatChunkPosition = static_cast<int32_t>(at);
    converter->FormatChunkSize = static_cast<int32_t>(size);

    if (size < static_cast<uint32_t>(kFormatBytes)) format->cbSize = 0;
    if (format->cbSize > size - kFormatBytes) return -1;  // extra bytes beyond the chunk
    if (!HasUsableFields(*format)) return -1;
    if (format->wFormatTag == kWaveTagPcm && size == kShortFormatBytes) {
        format->wBitsPerSample = static_cast<WORD>(format->nBlockAlign / format->nChannels * 8);
        format->cbSize = 0;
    }
    // A codec is only ever given a format block that keeps its format's rules; a tag no rules are
    // known for is not a format this method opens.
    if (!IsCodecFormatSound(format)) {
        if (IsKnownCodecTag(format->wFormatTag))
            LogSoundConvertFault(L"ACM WAVE", L"the format block breaks its codec's rules");
        return -1;
    }
    if ((size & 1) && SeekConverterStream(converter, 1, SEEK_ORIGIN_CURRENT) != 0) return -1;
    return 0;
}

// Skips chunks up to "data": data start and size, the size cut to the bytes the file holds.
int FindAcmDataChunk(SOUND_CONVERTER *converter) {
    uint8_t id[4];
    uint32_t size;
    for (;;) {
        if (ReadChunkHeader(converter, id, &size) != 0) return -1;
        if (std::memcmp(id, "data", 4) == 0) break;
        if (SkipChunkData(converter, size) != 0) return -1;
    }
    int64_t at = TellConverterStream(converter);
    int64_t present = GetConverterStreamRemaining(converter);
    if (at < 0 || at > INT_MAX || present < 0) return -1;
    int64_t dataSize = present < size ? present : size;
    if (dataSize > INT_MAX) return -1;
    converter->DataStart = static_cast<int32_t>(at);
    converter->DataSize = static_cast<int32_t>(dataSize);
    return 0;
}

int ReadAcmWaveHeaders(SOUND_CONVERTER *converter) {
    uint8_t header[12];
    if (ReadConverterStream(converter, header, 12) != 12) return -1;
    if (std::memcmp(header, "RIFF", 4) != 0 || std::memcmp(header + 8, "WAVE", 4) != 0) return -1;
    uint8_t id[4];
    uint32_t size;
    if (ReadChunkHeader(converter, id, &size) != 0) return -1;
    if (std::memcmp(id, "bext", 4) == 0) {
        if (SkipChunkData(converter, size) != 0 || ReadChunkHeader(converter, id, &size) != 0) return -1;
    }
    if (std::memcmp(id, "fmt ", 4) != 0) return -1;  // only "bext" may come before the format
    if (ReadSourceFormat(converter, size) != 0) return -1;
    return FindAcmDataChunk(converter);
}

// MPEG audio is sized by its frames, as in an MP3 file: the codec would size it from the bytes per
// second the file states. Data without a whole frame decodes to nothing and is refused.
int CountWaveMpegFrames(SOUND_CONVERTER *converter) {
    ACM_METHOD_STATE *state = AcmState(converter);
    if (!IsMpegAudioTag(state->SourceFormat->wFormatTag)) return 0;
    int64_t samples = CountMpegFrameSamples(state->CompressedData, state->CompressedSize);
    if (samples == 0) {
        LogSoundConvertFault(L"ACM WAVE", L"the data holds no whole MPEG audio frame");
        return -1;
    }
    state->TotalSamples = static_cast<int32_t>(samples < INT_MAX ? samples : INT_MAX);
    return 0;
}

// ---- ACM streams ----

MMRESULT OpenAcmStream(SOUND_CONVERTER *converter, HACMSTREAM *stream) {
    *stream = nullptr;
    return acm.StreamOpen(stream, nullptr, AcmState(converter)->SourceFormat, &converter->OutputFormat, nullptr, 0,
                          0, ACM_STREAMOPENF_NONREALTIME);
}

void CloseAcmStream(HACMSTREAM *stream) {
    if (*stream) acm.StreamClose(*stream, 0);
    *stream = nullptr;
}

void ReopenAcmStream(SOUND_CONVERTER *converter, HACMSTREAM *stream) {
    CloseAcmStream(stream);
    if (OpenAcmStream(converter, stream) != 0) *stream = nullptr;
}

// What the data is cut and handed to the codec in: whole blocks of the format, but single bytes of
// MPEG audio, whose frames follow one another by their own lengths whatever block align the file
// states (ffmpeg states a frame's samples, 576 or 1152).
int SourcePieceAlign(const ACM_METHOD_STATE *state) {
    return IsMpegAudioTag(state->SourceFormat->wFormatTag) ? 1 : state->SourceFormat->nBlockAlign;
}

// The sound of one block of the data, as the codec sizes it; 0 when it cannot tell.
int64_t OneBlockOutputBytes(SOUND_CONVERTER *converter) {
    ACM_METHOD_STATE *state = AcmState(converter);
    DWORD output = 0;
    if (acm.StreamSize(state->MainStream, static_cast<DWORD>(SourcePieceAlign(state)), &output,
                       ACM_STREAMSIZEF_SOURCE) != 0)
        return 0;
    return output;
}

struct ACM_PIECE {
    int SourceUsed;
    int OutputUsed;
};

// The compressed bytes of one piece: at most kAcmPieceBytes, and no more than the output can
// hold once decoded, since some drivers refuse a piece whose output does not fit; always whole
// blocks of the source format, at least one, so that a codec never reads into a block it was not
// given. None once the data is used up: the codec is then asked for what it still holds.
DWORD AcmPieceSourceBytes(HACMSTREAM stream, int sourceBytes, int outputBytes, int sourceAlign) {
    if (sourceBytes <= 0) return 0;
    DWORD bytes = static_cast<DWORD>(sourceBytes < kAcmPieceBytes ? sourceBytes : kAcmPieceBytes);
    DWORD fitting = 0;
    if (acm.StreamSize(stream, static_cast<DWORD>(outputBytes), &fitting, ACM_STREAMSIZEF_DESTINATION) == 0 &&
        fitting > 0 && fitting < bytes)
        bytes = fitting;
    DWORD align = static_cast<DWORD>(sourceAlign);
    bytes -= bytes % align;
    return bytes < align ? align : bytes;
}

// Converts one piece of compressed bytes. The piece that takes the last of the data, and every
// empty one after it, carries the end flag: a codec may hold back sound it has decoded until the
// stream is ended (Wine's MPEG codec takes a whole piece while it keeps what did not fit the output)
// and gives it out over the calls that follow. -1 when the header cannot be prepared.
int ConvertAcmPiece(HACMSTREAM stream, uint8_t *source, int sourceBytes, uint8_t *output, int outputBytes,
                    int sourceAlign, ACM_PIECE *piece) {
    piece->SourceUsed = piece->OutputUsed = 0;
    ACMSTREAMHEADER header = {};
    header.cbStruct = sizeof(header);
    header.pbSrc = source;
    header.cbSrcLength = AcmPieceSourceBytes(stream, sourceBytes, outputBytes, sourceAlign);
    header.pbDst = output;
    header.cbDstLength = static_cast<DWORD>(outputBytes);
    bool last = header.cbSrcLength >= static_cast<DWORD>(sourceBytes);
    if (acm.StreamPrepareHeader(stream, &header, 0) != 0) return -1;
    if (acm.StreamConvert(stream, &header, last ? ACM_STREAMCONVERTF_END : ACM_STREAMCONVERTF_BLOCKALIGN) == 0) {
        // A driver never reports more than it was given; the counts are bounded all the same.
        piece->SourceUsed = header.cbSrcLengthUsed > header.cbSrcLength ? 0 : static_cast<int>(header.cbSrcLengthUsed);
        piece->OutputUsed = header.cbDstLengthUsed > header.cbDstLength ? 0 : static_cast<int>(header.cbDstLengthUsed);
    }
    acm.StreamUnprepareHeader(stream, &header, 0);
    return 0;
}

// Moves the second stream one piece on towards the loop start, so that a seek back there can take
// it over instead of decoding from the beginning. -1 when its header cannot be prepared.
int AdvanceLoopStartDecoder(SOUND_CONVERTER *converter) {
    ACM_METHOD_STATE *state = AcmState(converter);
    if (converter->LoopStartPosition == state->LoopStartOutputPosition) return 0;
    if (state->LoopStartOutputPosition > converter->LoopStartPosition) {
        ReopenAcmStream(converter, &state->LoopStartStream);
        state->LoopStartSourceOffset = state->LoopStartOutputPosition = 0;
    }
    int ahead = converter->LoopStartPosition - state->LoopStartOutputPosition;
    if (ahead <= kLoopStartLead || !state->LoopStartStream) return 0;
    if (state->LoopStartSourceOffset >= state->CompressedSize) return 0;
    ACM_PIECE piece;
    int outputBytes = ahead < converter->ReadBufferSize ? ahead : converter->ReadBufferSize;
    if (ConvertAcmPiece(state->LoopStartStream, state->CompressedData + state->LoopStartSourceOffset,
                        state->CompressedSize - state->LoopStartSourceOffset, state->LoopStartBuffer, outputBytes,
                        SourcePieceAlign(state), &piece) != 0)
        return -1;
    state->LoopStartOutputPosition += piece.OutputUsed;
    state->LoopStartSourceOffset += piece.SourceUsed;
    return 0;
}

void RestartAcmMainStream(SOUND_CONVERTER *converter) {
    ACM_METHOD_STATE *state = AcmState(converter);
    ReopenAcmStream(converter, &state->MainStream);
    state->MainSourceOffset = 0;
    converter->Filled = converter->Consumed = converter->Position = 0;
}

// The pre-decoder's stream becomes the main stream; the old main stream starts again as the pre-decoder.
void TakeOverLoopStartDecoder(SOUND_CONVERTER *converter) {
    ACM_METHOD_STATE *state = AcmState(converter);
    HACMSTREAM oldMain = state->MainStream;
    state->MainStream = state->LoopStartStream;
    state->LoopStartStream = oldMain;
    ReopenAcmStream(converter, &state->LoopStartStream);
    state->MainSourceOffset = state->LoopStartSourceOffset;
    converter->Position = state->LoopStartOutputPosition;
    converter->Filled = converter->Consumed = 0;
    state->LoopStartSourceOffset = state->LoopStartOutputPosition = 0;
}

int OpenWinMethod(SOUND_CONVERTER *converter, int skipFlags) {
    if (!(skipFlags & SOUND_CONVERT_SKIP_ACM_WAVE)) {
        if (OpenAcmWaveConverter(converter) == 0) return 0;
        SeekConverterStream(converter, 0, SEEK_ORIGIN_START);
    }
    if (!(skipFlags & SOUND_CONVERT_SKIP_MP3) && OpenMp3Converter(converter) == 0) return 0;
    if (!(skipFlags & SOUND_CONVERT_SKIP_DIRECTSHOW) && OpenDirectShowConverter(converter) == 0) return 0;
    return -1;
}

}  // namespace

const ACM_FUNCTIONS *GetAcmFunctions() { return &acm; }

ACM_METHOD_STATE *AcmState(SOUND_CONVERTER *converter) { return ConverterMethodState<ACM_METHOD_STATE>(converter); }

DIRECTSHOW_METHOD_STATE *DirectShowState(SOUND_CONVERTER *converter) {
    return ConverterMethodState<DIRECTSHOW_METHOD_STATE>(converter);
}

// ---- the module ----

int WinInitSoundConverter() {
    if (acm.Module) return 0;
    acm.Module = LoadLibraryA("msacm32.dll");
    if (!acm.Module) return -1;
    if (!TakeAcmFunctions()) {
        WinTerminateSoundConverter();
        return -1;
    }
    return 0;
}

int WinTerminateSoundConverter() {
    if (acm.Module) FreeLibrary(acm.Module);
    std::memset(&acm, 0, sizeof(acm));
    return 0;
}

int OpenWinSoundConverter(SOUND_CONVERTER *converter, const DATA_STREAM *, int skipFlags) {
    return converter ? OpenWinMethod(converter, skipFlags) : -1;
}

int ReadWinConverterBlock(SOUND_CONVERTER *converter) {
    switch (converter->Method) {
    case SOUND_CONVERT_METHOD_ACM: return ReadAcmConverterBlock(converter);
    case SOUND_CONVERT_METHOD_DIRECTSHOW: return ReadDirectShowConverterBlock(converter);
    default: return -1;
    }
}

int SeekWinConverter(SOUND_CONVERTER *converter, int samplePosition) {
    switch (converter->Method) {
    case SOUND_CONVERT_METHOD_ACM: return SeekAcmConverter(converter, samplePosition);
    case SOUND_CONVERT_METHOD_DIRECTSHOW: return SeekDirectShowConverter(converter, samplePosition);
    default: return -1;
    }
}

int GetWinConverterDataSize(SOUND_CONVERTER *converter) {
    switch (converter->Method) {
    case SOUND_CONVERT_METHOD_ACM: return GetAcmConverterDataSize(converter);
    case SOUND_CONVERT_METHOD_DIRECTSHOW: return DirectShowState(converter)->PcmSize;
    default: return 0;
    }
}

int CloseWinConverter(SOUND_CONVERTER *converter) {
    switch (converter->Method) {
    case SOUND_CONVERT_METHOD_ACM: ReleaseAcmConverter(converter); return 0;
    case SOUND_CONVERT_METHOD_DIRECTSHOW: ReleaseDirectShowConverter(converter); return 0;
    default: return -1;
    }
}

// ---- ACM opens ----

int OpenAcmWaveConverter(SOUND_CONVERTER *converter) {
    if (!acm.Module) return -1;
    std::memset(converter->MethodArea, 0, sizeof(converter->MethodArea));
    AcmState(converter)->TotalSamples = -1;
    if (ReadAcmWaveHeaders(converter) != 0 || SuggestAcmOutputFormat(converter) != 0 ||
        ReadAcmCompressedData(converter) != 0 || CountWaveMpegFrames(converter) != 0 ||
        FinishAcmOpen(converter, converter->OutputFormat.nAvgBytesPerSec) != 0 || CheckAcmDecodedSize(converter) != 0) {
        ReleaseAcmConverter(converter);
        return -1;
    }
    return 0;
}

int SuggestAcmOutputFormat(SOUND_CONVERTER *converter) {
    WAVEFORMATEX *out = &converter->OutputFormat;
    std::memset(out, 0, sizeof(*out));
    out->wFormatTag = kWaveTagPcm;
    if (acm.FormatSuggest(nullptr, AcmState(converter)->SourceFormat, out, kFormatBytes,
                          ACM_FORMATSUGGESTF_WFORMATTAG) != 0)
        return -1;
    // Everything later divides by these, whatever the driver answered.
    if (out->wFormatTag != kWaveTagPcm || !HasUsableFields(*out) || out->nAvgBytesPerSec == 0) return -1;
    out->cbSize = 0;
    return 0;
}

int ReadAcmCompressedData(SOUND_CONVERTER *converter) {
    ACM_METHOD_STATE *state = AcmState(converter);
    int size = converter->DataSize;
    if (size < 0 || size == INT_MAX) return -1;
    state->CompressedData = static_cast<uint8_t *>(AllocTracked(size + 1, RV_HERE));
    if (!state->CompressedData) return -1;
    if (SeekConverterStream(converter, converter->DataStart, SEEK_ORIGIN_START) != 0) return -1;
    int present = static_cast<int>(ReadConverterStream(converter, state->CompressedData, size));
    // Only whole blocks go to the codec; a cut-off last block is never decoded. MPEG audio goes
    // whole, and a frame cut short at its end makes nothing.
    state->CompressedSize = present - present % SourcePieceAlign(state);
    state->MainSourceOffset = 0;
    return SeekConverterStream(converter, converter->DataStart, SEEK_ORIGIN_START) == 0 ? 0 : -1;
}

int FinishAcmOpen(SOUND_CONVERTER *converter, int64_t readBufferSize) {
    ACM_METHOD_STATE *state = AcmState(converter);
    if (OpenAcmStream(converter, &state->MainStream) != 0) return -1;
    if (OpenAcmStream(converter, &state->LoopStartStream) != 0) return -1;
    int blockAlign = converter->OutputFormat.nBlockAlign;
    // At least one block's sound: the codecs convert whole blocks, and give nothing for a piece
    // whose sound does not fit.
    int64_t oneBlock = OneBlockOutputBytes(converter);
    if (readBufferSize < oneBlock) readBufferSize = oneBlock;
    if (readBufferSize > kMaxConverterReadBuffer) readBufferSize = kMaxConverterReadBuffer;
    readBufferSize -= readBufferSize % blockAlign;
    if (readBufferSize < blockAlign) readBufferSize = blockAlign;
    converter->ReadBufferSize = static_cast<int32_t>(readBufferSize);
    state->LoopStartBuffer = static_cast<uint8_t *>(AllocTracked(converter->ReadBufferSize, RV_HERE));
    if (!state->LoopStartBuffer) return -1;
    converter->Method = SOUND_CONVERT_METHOD_ACM;
    return 0;
}

// ---- the ACM step, seek, size and release ----

int ReadAcmConverterBlock(SOUND_CONVERTER *converter) {
    ACM_METHOD_STATE *state = AcmState(converter);
    if (AdvanceLoopStartDecoder(converter) != 0) return -1;
    if (!state->MainStream) return -1;
    // Output positions are counted in an int.
    if (converter->Position > INT_MAX - converter->ReadBufferSize) return -1;
    // Pieces go to the codec until one gives sound: a piece may be taken whole while its sound comes
    // with a later one. Once the data is used up the codec is asked for what it holds, until it has
    // nothing more or has given all the data can make; a codec that takes no more of the data is
    // asked the same.
    int64_t most = GetMostDecodedBytes(state->SourceFormat, state->CompressedSize, converter->OutputFormat.nBlockAlign);
    for (;;) {
        bool ending = state->MainSourceOffset >= state->CompressedSize;
        if (ending && converter->Position >= most) return -1;
        ACM_PIECE piece;
        if (ConvertAcmPiece(state->MainStream, state->CompressedData + state->MainSourceOffset,
                            state->CompressedSize - state->MainSourceOffset, converter->ReadBuffer,
                            converter->ReadBufferSize, SourcePieceAlign(state), &piece) != 0)
            return -1;
        converter->Filled = piece.OutputUsed;
        state->MainSourceOffset += piece.SourceUsed;
        if (piece.OutputUsed > 0) return 0;
        if (ending) return -1;
        if (piece.SourceUsed == 0) state->MainSourceOffset = state->CompressedSize;
    }
}

int SeekAcmConverter(SOUND_CONVERTER *converter, int samplePosition) {
    ACM_METHOD_STATE *state = AcmState(converter);
    int64_t target = static_cast<int64_t>(samplePosition) * converter->OutputFormat.nBlockAlign;
    if (target < converter->Position) {
        if (target < state->LoopStartOutputPosition || !state->LoopStartStream)
            RestartAcmMainStream(converter);
        else
            TakeOverLoopStartDecoder(converter);
    }
    if (target <= static_cast<int64_t>(converter->Position) + converter->Filled) {
        int move = static_cast<int>(target - converter->Position);
        converter->Consumed += move;
        converter->Filled -= move;
        converter->Position = static_cast<int32_t>(target);
        return 0;
    }
    while (static_cast<int64_t>(converter->Position) + converter->Filled < target) {
        converter->Position += converter->Filled;
        converter->Filled = converter->Consumed = 0;
        if (ReadAcmConverterBlock(converter) == -1) {
            converter->EndFlag = 1;
            converter->Filled = 0;
            return 0;
        }
    }
    int move = static_cast<int>(target - converter->Position);
    converter->Consumed += move;
    converter->Filled -= move;
    converter->Position = static_cast<int32_t>(target);
    return 0;
}

int CheckAcmDecodedSize(SOUND_CONVERTER *converter) {
    ACM_METHOD_STATE *state = AcmState(converter);
    int declared = GetAcmConverterDataSize(converter);
    int64_t most = GetMostDecodedBytes(state->SourceFormat, state->CompressedSize, converter->OutputFormat.nBlockAlign);
    if (declared >= 0 && declared <= most) return 0;
    LogSoundConvertFault(L"ACM WAVE", L"the codec reports more sound than the data can hold");
    return -1;
}

int GetAcmConverterDataSize(SOUND_CONVERTER *converter) {
    ACM_METHOD_STATE *state = AcmState(converter);
    if (state->TotalSamples >= 0) {
        int64_t bytes = static_cast<int64_t>(state->TotalSamples) * converter->OutputFormat.nBlockAlign;
        return bytes > INT_MAX ? -1 : static_cast<int>(bytes);
    }
    if (!state->MainStream) return -1;
    DWORD source = static_cast<DWORD>(state->CompressedSize);  // whole blocks only
    DWORD output = 0;
    if (source == 0) return 0;
    if (acm.StreamSize(state->MainStream, source, &output, ACM_STREAMSIZEF_SOURCE) != 0) return -1;
    return output > INT_MAX ? -1 : static_cast<int>(output);
}

void ReleaseAcmConverter(SOUND_CONVERTER *converter) {
    ACM_METHOD_STATE *state = AcmState(converter);
    CloseAcmStream(&state->MainStream);
    CloseAcmStream(&state->LoopStartStream);
    FreeTracked(state->SourceFormat);
    FreeTracked(state->CompressedData);
    FreeTracked(state->LoopStartBuffer);
    state->SourceFormat = nullptr;
    state->CompressedData = state->LoopStartBuffer = nullptr;
    state->CompressedSize = 0;
}

}  // namespace Ruvio
