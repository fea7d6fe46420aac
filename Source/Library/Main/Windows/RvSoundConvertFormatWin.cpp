// The rules a compressed WAVE's format block must keep before a system codec sees it, and the
// largest decode its data can back. The codecs divide by these fields and size their reads from
// them, so a block that breaks its format's rules never reaches them.
#include "RvSoundConvertWin.h"

#include <mmreg.h>

#include <cstring>
#include <initializer_list>

namespace Ruvio {

namespace {

constexpr uint16_t kTagPcm = 1;
constexpr uint16_t kTagMsAdpcm = 2;
constexpr uint16_t kTagFloat = 3;
constexpr uint16_t kTagALaw = 6;
constexpr uint16_t kTagMuLaw = 7;
constexpr uint16_t kTagImaAdpcm = 0x11;
constexpr uint16_t kTagGsm610 = 0x31;
constexpr uint16_t kTagMpeg = 0x50;
constexpr uint16_t kTagMpegLayer3 = 0x55;

constexpr int kMsAdpcmHeaderBytesPerChannel = 7;
constexpr int kMsAdpcmStandardCoefficients = 7;
constexpr int kImaAdpcmHeaderBytesPerChannel = 4;
constexpr int kGsmBlockBytes = 65;
constexpr int kGsmSamplesPerBlock = 320;
// The most samples a byte of MPEG audio makes: 24, in the frames of 8 kbit/s at 24000 Hz (Layer III
// makes 576 from 24 bytes, Layer II 1152 from 48); every other frame makes fewer a byte.
constexpr int64_t kMostMpegSamplesPerByte = 24;
constexpr int kShortestMpegFrame = 24;
// What real MPEG audio WAVEs state, with a margin. Bytes per second: the standard's bit rates run from
// 8 to 448 kbit/s (1000 to 56000 bytes), and ffmpeg writes the rate it was asked for whatever its
// encoder made (500 for 4 kbit/s, 62500 for 500 kbit/s, 0 for a variable rate). The system's MPEG
// codec divides by bytes per second x 1152 / rate, which is 0 below rate / 1152 and wraps past 3.7
// million.
constexpr DWORD kLeastMpegBytesPerSecond = 500;
constexpr DWORD kMostMpegBytesPerSecond = 125000;
// Block align and block size: 1, a frame's samples (576 or 1152) or a frame's length, which is at
// most 1729 bytes (MPEG-1 Layer II at 384 kbit/s and 32000 Hz).
constexpr int kMostMpegBlockBytes = 2 * 1729;
constexpr int kLeastMpegBlockSize = kShortestMpegFrame / 2;
// Frames per block: 1 in every file. Codec delay: 700 or 1393 samples.
constexpr int kMostMpegFramesPerBlock = 4;
constexpr int kMostMpegCodecDelay = 4 * 1152;
// The MPEG-1 format also states its layer (1, 2 or 4 for Layers I, II and III) and its bit rate in
// bits per second, held to the bound of the bytes per second.
constexpr DWORD kMostMpegHeadBitrate = kMostMpegBytesPerSecond * 8;

uint16_t U16(const uint8_t *p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

// The extra bytes after the 18-byte head, as many as the block holds.
const uint8_t *Extra(const WAVEFORMATEX *format) { return reinterpret_cast<const uint8_t *>(format) + 18; }

bool AverageMatchesFrames(const WAVEFORMATEX &f) {
    return static_cast<uint64_t>(f.nSamplesPerSec) * f.nBlockAlign == f.nAvgBytesPerSec;
}

bool IsPlainSampleFormat(const WAVEFORMATEX &f, bool isFloat) {
    bool widthKnown = isFloat ? (f.wBitsPerSample == 32 || f.wBitsPerSample == 64)
                              : (f.wBitsPerSample == 8 || f.wBitsPerSample == 16 || f.wBitsPerSample == 24 ||
                                 f.wBitsPerSample == 32);
    return widthKnown && f.nBlockAlign == f.nChannels * f.wBitsPerSample / 8 && AverageMatchesFrames(f);
}

bool IsG711Format(const WAVEFORMATEX &f) {
    return f.wBitsPerSample == 8 && f.nBlockAlign == f.nChannels && AverageMatchesFrames(f);
}

// MS ADPCM: a 7-byte header per channel, then two 4-bit samples a byte; the two header samples
// count too. The extra bytes hold samples per block, the coefficient count and the pairs.
bool IsMsAdpcmFormat(const WAVEFORMATEX &f) {
    int channels = f.nChannels, align = f.nBlockAlign;
    if (channels > 2 || f.wBitsPerSample != 4 || f.cbSize < 4) return false;
    if (align <= kMsAdpcmHeaderBytesPerChannel * channels) return false;
    int samplesPerBlock = U16(Extra(&f)), coefficients = U16(Extra(&f) + 2);
    if (samplesPerBlock != (align - kMsAdpcmHeaderBytesPerChannel * channels) * 2 / channels + 2) return false;
    return coefficients >= kMsAdpcmStandardCoefficients && coefficients <= 256 && f.cbSize >= 4 + 4 * coefficients;
}

// IMA ADPCM: a 4-byte header per channel, then 4-byte words of eight 4-bit samples per channel;
// the header sample counts too.
bool IsImaAdpcmFormat(const WAVEFORMATEX &f) {
    int channels = f.nChannels, align = f.nBlockAlign;
    int header = kImaAdpcmHeaderBytesPerChannel * channels;
    if (channels > 2 || f.wBitsPerSample != 4 || f.cbSize < 2) return false;
    if (align <= header || align % header != 0) return false;
    return U16(Extra(&f)) == (align - header) * 2 / channels + 1;
}

bool IsGsmFormat(const WAVEFORMATEX &f) {
    return f.nChannels == 1 && f.nBlockAlign == kGsmBlockBytes && f.cbSize >= 2 &&
           U16(Extra(&f)) == kGsmSamplesPerBlock;
}

bool IsMpegRate(DWORD rate) {
    for (DWORD known : {8000u, 11025u, 12000u, 16000u, 22050u, 24000u, 32000u, 44100u, 48000u})
        if (rate == known) return true;
    return false;
}

bool IsMpegLayer3Extra(const WAVEFORMATEX &f) {
    if (f.cbSize < MPEGLAYER3_WFX_EXTRA_BYTES) return false;
    MPEGLAYER3WAVEFORMAT layer3;
    std::memcpy(&layer3, &f, sizeof(layer3));
    return layer3.wID <= MPEGLAYER3_ID_CONSTANTFRAMESIZE && layer3.fdwFlags <= MPEGLAYER3_FLAG_PADDING_OFF &&
           layer3.nBlockSize >= kLeastMpegBlockSize && layer3.nBlockSize <= kMostMpegBlockBytes &&
           layer3.nFramesPerBlock >= 1 && layer3.nFramesPerBlock <= kMostMpegFramesPerBlock &&
           layer3.nCodecDelay <= kMostMpegCodecDelay;
}

bool IsMpeg1Extra(const WAVEFORMATEX &f) {
    if (f.cbSize < sizeof(MPEG1WAVEFORMAT) - sizeof(WAVEFORMATEX)) return false;
    MPEG1WAVEFORMAT mpeg;
    std::memcpy(&mpeg, &f, sizeof(mpeg));
    bool knownLayer = mpeg.fwHeadLayer == ACM_MPEG_LAYER1 || mpeg.fwHeadLayer == ACM_MPEG_LAYER2 ||
                      mpeg.fwHeadLayer == ACM_MPEG_LAYER3;
    return knownLayer && mpeg.dwHeadBitrate <= kMostMpegHeadBitrate;
}

bool IsMpegFormat(const WAVEFORMATEX &f) {
    if (f.nChannels > 2 || !IsMpegRate(f.nSamplesPerSec) || f.nBlockAlign > kMostMpegBlockBytes) return false;
    if (f.nAvgBytesPerSec < kLeastMpegBytesPerSecond || f.nAvgBytesPerSec > kMostMpegBytesPerSecond) return false;
    return f.wFormatTag == kTagMpegLayer3 ? IsMpegLayer3Extra(f) : IsMpeg1Extra(f);
}

int64_t Blocks(int64_t bytes, int align) { return (bytes + align - 1) / align; }

}  // namespace

bool IsCodecFormatSound(const WAVEFORMATEX *format) {
    const WAVEFORMATEX &f = *format;
    if (f.nChannels == 0 || f.nSamplesPerSec == 0 || f.nBlockAlign == 0) return false;
    switch (f.wFormatTag) {
    case kTagPcm: return IsPlainSampleFormat(f, false);
    case kTagFloat: return IsPlainSampleFormat(f, true);
    case kTagALaw:
    case kTagMuLaw: return IsG711Format(f);
    case kTagMsAdpcm: return IsMsAdpcmFormat(f);
    case kTagImaAdpcm: return IsImaAdpcmFormat(f);
    case kTagGsm610: return IsGsmFormat(f);
    case kTagMpeg:
    case kTagMpegLayer3: return IsMpegFormat(f);
    default: return false;
    }
}

bool IsKnownCodecTag(uint16_t tag) {
    switch (tag) {
    case kTagPcm: case kTagFloat: case kTagALaw: case kTagMuLaw: case kTagMsAdpcm: case kTagImaAdpcm:
    case kTagGsm610: case kTagMpeg: case kTagMpegLayer3: return true;
    default: return false;
    }
}

bool IsMpegAudioTag(uint16_t tag) { return tag == kTagMpeg || tag == kTagMpegLayer3; }

int64_t GetMostDecodedBytes(const WAVEFORMATEX *format, int64_t compressedBytes, int outputBlockAlign) {
    const WAVEFORMATEX &f = *format;
    int64_t frames;
    switch (f.wFormatTag) {
    case kTagMsAdpcm:
    case kTagImaAdpcm:
    case kTagGsm610: frames = Blocks(compressedBytes, f.nBlockAlign) * U16(Extra(&f)); break;
    case kTagMpeg:
    case kTagMpegLayer3: frames = compressedBytes * kMostMpegSamplesPerByte; break;
    default: frames = Blocks(compressedBytes, f.nBlockAlign); break;
    }
    return frames * outputBlockAlign;
}

}  // namespace Ruvio
