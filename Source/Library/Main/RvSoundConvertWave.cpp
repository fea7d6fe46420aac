// The sound converter's own RIFF WAVE reader: PCM delivered as stored, IEEE float (32 or 64 bits)
// delivered as 16-bit PCM. Every header field and chunk size is outside input and is checked first.
#include "RvSoundConvertInternal.h"

#include "RvMemory.h"

#include <climits>
#include <cstring>

namespace Ruvio {

namespace {

constexpr uint16_t kWaveTagPcm = 1;
constexpr uint16_t kWaveTagFloat = 3;
constexpr int kFormatBytes = 18;
constexpr int kShortFormatBytes = 16;

// The WAVE method's part of the converter's method area.
struct WAVE_METHOD_STATE {
    // Null for a PCM file. SetUpFloat allocates it, and ReleaseWaveConverter frees it and sets it
    // back to null.
    uint8_t *FloatBuffer;
    // In bytes, a whole number of the file's frames rather than of the output's.
    int32_t FloatBufferSize;
    WAVEFORMATEX FileFormat;  // the first 18 bytes of the file's "fmt " chunk
};

WAVE_METHOD_STATE *WaveState(SOUND_CONVERTER *converter) {
    return ConverterMethodState<WAVE_METHOD_STATE>(converter);
}

// Builds the value byte by byte, least significant first, so the pointer needs no alignment: the
// bytes 0x44 0xAC give 0xAC44, or 44100.
uint16_t U16(const uint8_t *p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t U32(const uint8_t *p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}

// Returns -1 every time, so a caller can log the reason and fail in one return statement.
int Refuse(const wchar_t *text) {
    LogSoundConvertFault(L"WAVE", text);
    return -1;
}

// Reads chunk headers, skipping other chunks (and their pad byte), until one with the id.
// 0 with the stream at the chunk's data, -1 when the stream ends first.
int FindChunk(SOUND_CONVERTER *converter, const char *id, uint32_t *size) {
    uint8_t header[8];
    for (;;) {
        // A header cut short by the end of the stream counts as no chunk found, the same as a
        // clean end.
        if (ReadConverterStream(converter, header, 8) != 8) return -1;
        uint32_t chunkSize = U32(header + 4);
        if (std::memcmp(header, id, 4) == 0) {
            *size = chunkSize;
            return 0;
        }
        // Chunks are padded to an even length, so a chunk of 5 bytes is skipped by 6. The sum is
        // made in 64 bits because a size of 0xFFFFFFFF plus its pad byte would wrap to 0 in 32.
        int64_t skip = static_cast<int64_t>(chunkSize) + (chunkSize & 1);
        if (SeekConverterStream(converter, skip, SEEK_ORIGIN_CURRENT) != 0) return -1;
    }
}

// One block of about a second: the given bytes, bounded, in whole frames of the block align.
int WholeFrameBlockBytes(uint32_t bytesPerSecond, int blockAlign) {
    int64_t bytes = bytesPerSecond < static_cast<uint32_t>(kMaxConverterReadBuffer) ? bytesPerSecond
                                                                                   : kMaxConverterReadBuffer;
    bytes -= bytes % blockAlign;
    // Rounding down leaves 0 when a second holds less than one frame, and the block is then one
    // frame: with an align of 4, 1001 bytes become 1000 and 3 bytes become 4.
    return bytes < blockAlign ? blockAlign : static_cast<int>(bytes);
}

WAVEFORMATEX ParseFormat(const uint8_t *bytes) {
    WAVEFORMATEX format;
    format.wFormatTag = U16(bytes);
    format.nChannels = U16(bytes + 2);
    format.nSamplesPerSec = U32(bytes + 4);
    format.nAvgBytesPerSec = U32(bytes + 8);
    format.nBlockAlign = U16(bytes + 12);
    format.wBitsPerSample = U16(bytes + 14);
    format.cbSize = U16(bytes + 16);
    return format;
}

// The fields every later division and allocation rests on.
int CheckCommonFields(const WAVEFORMATEX &file) {
    // SetUpPcm divides by the channel count, while WholeFrameBlockBytes, FindDataChunk and
    // ReadFloatBlock divide by the block align, so this check has to run before any of them.
    if (file.nChannels == 0) return Refuse(L"the format has no channels");
    if (file.nBlockAlign == 0) return Refuse(L"the format's block align is 0");
    if (file.nSamplesPerSec == 0) return Refuse(L"the format's sample rate is 0");
    if (file.nAvgBytesPerSec == 0) return Refuse(L"the format's bytes per second are 0");
    return 0;
}

int SetUpPcm(SOUND_CONVERTER *converter, const WAVEFORMATEX &file, uint32_t chunkSize) {
    converter->OutputFormat = file;
    if (chunkSize == kShortFormatBytes) {
        // A 16-byte chunk has its depth worked out from the block align, whatever it stores: 4
        // bytes over 2 channels give 2 * 8 = 16 bits. A block align smaller than the channel count
        // divides to 0 and is refused below.
        converter->OutputFormat.wBitsPerSample = static_cast<WORD>(file.nBlockAlign / file.nChannels * 8);
        converter->OutputFormat.cbSize = 0;
    }
    if (converter->OutputFormat.wBitsPerSample == 0) return Refuse(L"the PCM format has no bits per sample");
    converter->ReadBufferSize = WholeFrameBlockBytes(file.nAvgBytesPerSec, file.nBlockAlign);
    return 0;
}

int SetUpFloat(SOUND_CONVERTER *converter, const WAVEFORMATEX &file) {
    if (file.wBitsPerSample != 32 && file.wBitsPerSample != 64)
        return Refuse(L"a float format has 32 or 64 bits per sample");
    // ConvertFloatSamples steps 4 or 8 bytes a sample with no gaps, so a padded frame would be
    // misread. As the block align is a 16-bit field, this also holds 32-bit files to 16383
    // channels and 64-bit files to 8191, which keeps outputAlign within a WORD.
    if (file.nBlockAlign != file.nChannels * (file.wBitsPerSample / 8))
        return Refuse(L"the float format's block align does not match its channels");
    int outputAlign = file.nChannels * 2;
    int64_t outputBytesPerSecond = static_cast<int64_t>(outputAlign) * file.nSamplesPerSec;
    if (outputBytesPerSecond > INT_MAX) return Refuse(L"the format's sample rate is too high");

    WAVEFORMATEX &out = converter->OutputFormat;
    out.wFormatTag = kWaveTagPcm;
    out.nChannels = file.nChannels;
    out.nSamplesPerSec = file.nSamplesPerSec;
    out.wBitsPerSample = 16;
    out.nBlockAlign = static_cast<WORD>(outputAlign);
    out.nAvgBytesPerSec = static_cast<DWORD>(outputBytesPerSecond);
    out.cbSize = 0;
    // The read buffer is measured in converted 16-bit bytes here, not in the file's bytes as for
    // PCM.
    converter->ReadBufferSize = WholeFrameBlockBytes(out.nAvgBytesPerSec, outputAlign);

    // The float buffer holds as many file frames as the read buffer holds output frames.
    WAVE_METHOD_STATE *state = WaveState(converter);
    // For stereo 32-bit float, a read buffer of 8000 bytes holds 2000 output frames of 4 bytes, so
    // the float buffer needs 2000 * 8 = 16000 bytes.
    int frames = converter->ReadBufferSize / outputAlign;
    state->FloatBufferSize = frames * file.nBlockAlign;
    state->FloatBuffer = static_cast<uint8_t *>(AllocTracked(state->FloatBufferSize, RV_HERE));
    return state->FloatBuffer ? 0 : -1;
}

// Reads "fmt " at the stream position: 0, -1 refused (the caller frees what was made).
int ReadFormatChunk(SOUND_CONVERTER *converter, uint32_t chunkSize) {
    // The position is kept in a 32-bit field, hence the upper bound. It also anchors the seek to
    // the next chunk at the end.
    int64_t at = TellConverterStream(converter);
    if (at < 0 || at > INT_MAX) return Refuse(L"the \"fmt \" chunk lies beyond what a position can count");
    if (chunkSize < kShortFormatBytes) return Refuse(L"the \"fmt \" chunk is too short");
    converter->FormatChunkPosition = static_cast<int32_t>(at);
    // Only the recorded size is clamped; the seek past the chunk uses the full chunkSize.
    converter->FormatChunkSize = chunkSize > INT_MAX ? INT_MAX : static_cast<int32_t>(chunkSize);

    uint8_t bytes[kFormatBytes] = {};
    // Bytes the chunk doesn't have stay zero, so a 16-byte chunk parses with a cbSize of 0.
    // Anything after the first 18 bytes is left unread.
    int wanted = chunkSize < kFormatBytes ? static_cast<int>(chunkSize) : kFormatBytes;
    if (ReadConverterStream(converter, bytes, wanted) != wanted) return Refuse(L"the file ends inside \"fmt \"");
    WAVEFORMATEX file = ParseFormat(bytes);
    if (file.wFormatTag != kWaveTagPcm && file.wFormatTag != kWaveTagFloat) return -1;  // for the ACM methods
    if (CheckCommonFields(file) != 0) return -1;
    // FindDataChunk and the read, seek and size functions work from this copy, because
    // OutputFormat no longer describes the file once SetUpFloat has filled it.
    WaveState(converter)->FileFormat = file;
    int result = file.wFormatTag == kWaveTagPcm ? SetUpPcm(converter, file, chunkSize) : SetUpFloat(converter, file);
    if (result != 0) return -1;

    // Counted from the chunk's start rather than from where reading stopped, so a longer chunk is
    // passed whole: 40 bytes at position 20 lead to 60.
    int64_t next = at + chunkSize + (chunkSize & 1);
    return SeekConverterStream(converter, next, SEEK_ORIGIN_START) == 0 ? 0 : Refuse(L"the file ends inside \"fmt \"");
}

// Finds "data": the data start and the size, cut to the bytes the file holds, in whole frames.
int FindDataChunk(SOUND_CONVERTER *converter) {
    uint32_t storedSize;
    // The search only moves forward from the end of "fmt ", passing over any chunks between the
    // two.
    if (FindChunk(converter, "data", &storedSize) != 0) return Refuse(L"there is no \"data\" chunk");
    int64_t at = TellConverterStream(converter);
    if (at < 0 || at > INT_MAX) return Refuse(L"the \"data\" chunk lies beyond what a position can count");
    int64_t size = storedSize;
    int64_t present = GetConverterStreamRemaining(converter);
    // A negative remaining count leaves the stored size as it is. The cut comes before the INT_MAX
    // test, so a short file whose header claims 0xFFFFFFFF bytes is still accepted.
    if (present >= 0 && present < size) size = present;
    if (size > INT_MAX) return Refuse(L"the \"data\" chunk is too large");
    // A partial last frame is dropped: 1003 bytes with a block align of 4 become 1000.
    size -= size % WaveState(converter)->FileFormat.nBlockAlign;
    converter->DataStart = static_cast<int32_t>(at);
    converter->DataSize = static_cast<int32_t>(size);
    return 0;
}

// Worked out from the stream's own position, so no count has to be kept in step after a seek. Past
// the end of the data the result is negative, which ReadWaveConverterBlock treats like 0.
int64_t DataRemaining(SOUND_CONVERTER *converter) {
    int64_t at = TellConverterStream(converter);
    if (at < converter->DataStart) return 0;
    return converter->DataSize - (at - converter->DataStart);
}

int ReadPcmBlock(SOUND_CONVERTER *converter, int64_t remaining) {
    int64_t wanted = remaining < converter->ReadBufferSize ? remaining : converter->ReadBufferSize;
    // Filled takes what was actually read, which may be less than wanted; a read that gives
    // nothing ends the data.
    converter->Filled = static_cast<int32_t>(ReadConverterStream(converter, converter->ReadBuffer, wanted));
    return converter->Filled > 0 ? 0 : -1;
}

int16_t ScaleFloatSample(float value) {
    float scaled = value * 32768.0f;
    // The limits are tested before the cast because converting an out-of-range float to an integer
    // is undefined. 1.0 scales to 32768 and is held at 32767, while 0.5 gives 16384.
    if (scaled >= 32767.0f) return 32767;
    if (scaled <= -32768.0f) return -32768;
    // A NaN fails both comparisons above and so reaches this test, where it becomes silence.
    if (scaled != scaled) return 0;  // not a number
    return static_cast<int16_t>(scaled);
}

int16_t ScaleDoubleSample(double value) {
    double scaled = value * 32768.0;
    if (scaled >= 32767.0) return 32767;
    if (scaled <= -32768.0) return -32768;
    if (scaled != scaled) return 0;
    return static_cast<int16_t>(scaled);
}

void ConvertFloatSamples(const uint8_t *in, int16_t *out, int samples, int bits) {
    for (int i = 0; i < samples; i++) {
        if (bits == 32) {
            float value;
            // Copied rather than read through a cast pointer, which would break the aliasing
            // rules.
            std::memcpy(&value, in + i * 4, 4);
            out[i] = ScaleFloatSample(value);
        } else {
            double value;
            std::memcpy(&value, in + i * 8, 8);
            out[i] = ScaleDoubleSample(value);
        }
    }
}

int ReadFloatBlock(SOUND_CONVERTER *converter, int64_t remaining) {
    WAVE_METHOD_STATE *state = WaveState(converter);
    const WAVEFORMATEX &file = state->FileFormat;
    int64_t frames = state->FloatBufferSize / file.nBlockAlign;
    // Three bounds apply, all in frames: the float buffer, the data left and the room in the read
    // buffer. The smallest wins, so neither buffer is overrun and no chunk after the data is
    // decoded.
    if (remaining / file.nBlockAlign < frames) frames = remaining / file.nBlockAlign;
    int64_t outputFrames = converter->ReadBufferSize / converter->OutputFormat.nBlockAlign;
    if (outputFrames < frames) frames = outputFrames;
    int64_t read = ReadConverterStream(converter, state->FloatBuffer, frames * file.nBlockAlign);
    // Division drops a frame the stream cut short, and a failed read comes out as 0 or less.
    int framesRead = static_cast<int>(read / file.nBlockAlign);
    if (framesRead <= 0) return -1;
    ConvertFloatSamples(state->FloatBuffer, reinterpret_cast<int16_t *>(converter->ReadBuffer),
                        framesRead * file.nChannels, file.wBitsPerSample);
    // Counted in output bytes: 100 stereo frames of 64-bit float take 1600 bytes from the file but
    // fill 400.
    converter->Filled = framesRead * converter->OutputFormat.nBlockAlign;
    return 0;
}

}  // namespace

int OpenWaveConverter(SOUND_CONVERTER *converter) {
    uint8_t header[12];
    if (ReadConverterStream(converter, header, 12) != 12) return -1;
    if (std::memcmp(header, "RIFF", 4) != 0 || std::memcmp(header + 8, "WAVE", 4) != 0) return -1;

    // Must come before any step that can fail, since ReleaseWaveConverter frees whatever
    // FloatBuffer holds.
    std::memset(converter->MethodArea, 0, sizeof(converter->MethodArea));
    std::memset(&converter->OutputFormat, 0, sizeof(converter->OutputFormat));
    uint32_t formatSize;
    int result = FindChunk(converter, "fmt ", &formatSize) == 0 ? 0 : Refuse(L"there is no \"fmt \" chunk");
    if (result == 0) result = ReadFormatChunk(converter, formatSize);
    if (result == 0) result = FindDataChunk(converter);
    if (result != 0) {
        ReleaseWaveConverter(converter);
        return -1;
    }
    // Set only once both chunks have been accepted, so a refused file leaves Method as it was.
    converter->Method = SOUND_CONVERT_METHOD_WAVE;
    return 0;
}

int ReadWaveConverterBlock(SOUND_CONVERTER *converter) {
    int64_t remaining = DataRemaining(converter);
    if (remaining <= 0) return -1;
    switch (WaveState(converter)->FileFormat.wFormatTag) {
    case kWaveTagPcm: return ReadPcmBlock(converter, remaining);
    case kWaveTagFloat: return ReadFloatBlock(converter, remaining);
    default: return -1;
    }
}

int SeekWaveConverter(SOUND_CONVERTER *converter, int samplePosition) {
    int64_t fileBlockAlign = WaveState(converter)->FileFormat.nBlockAlign;
    // samplePosition counts frames, not single samples of one channel. The 64-bit block align
    // makes the product 64-bit too.
    int64_t offset = converter->DataStart + samplePosition * fileBlockAlign;
    int result = SeekConverterStream(converter, offset, SEEK_ORIGIN_START);
    // Position is in output bytes while the seek is in file bytes: frame 100 of a stereo 64-bit
    // file lies 1600 bytes into the data, but Position becomes 400.
    converter->Position = samplePosition * converter->OutputFormat.nBlockAlign;
    // Drops the block already converted, so the next one comes from the new place.
    converter->Filled = converter->Consumed = 0;
    return result;
}

int GetWaveConverterDataSize(SOUND_CONVERTER *converter) {
    const WAVEFORMATEX &file = WaveState(converter)->FileFormat;
    if (file.wFormatTag == kWaveTagPcm) return converter->DataSize;
    // Gives the size after conversion to 16 bits: 32-bit samples halve it and 64-bit samples
    // quarter it, so 1600 bytes of 64-bit data count as 400.
    if (file.wFormatTag == kWaveTagFloat) return converter->DataSize / (file.wBitsPerSample / 16);
    return -1;
}

void ReleaseWaveConverter(SOUND_CONVERTER *converter) {
    WAVE_METHOD_STATE *state = WaveState(converter);
    if (state->FloatBuffer) FreeTracked(state->FloatBuffer);
    // Cleared so that a second release finds nothing to free.
    state->FloatBuffer = nullptr;
    state->FloatBufferSize = 0;
}

bool IsWaveConverterPcm(SOUND_CONVERTER *converter) {
    // Asks about the file's tag, because OutputFormat says PCM for float files as well.
    return WaveState(converter)->FileFormat.wFormatTag == kWaveTagPcm;
}

}  // namespace Ruvio
