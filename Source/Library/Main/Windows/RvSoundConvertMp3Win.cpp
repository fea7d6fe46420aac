// Raw MP3 files through the ACM: the ID3 tags are stepped over, the frames are counted by their
// headers, and the data part goes to the ACM's MPEG layer-3 decoder. The frames of MPEG audio in a
// WAVE are counted here too.
#include "RvSoundConvertWin.h"

#include "RvMemory.h"
#include "RvSoundConvertInternal.h"

#include <climits>
#include <cstring>

namespace Ruvio {

namespace {

constexpr int kId3v2HeaderBytes = 10;
constexpr int kId3v1TagBytes = 128;
constexpr uint16_t kMpegLayer3Tag = 0x55;
constexpr WORD kMpegLayer3CodecDelay = 700;

// Bit rates in kbit/s by version (0 MPEG-1, 1 MPEG-2), layer index and bit-rate index (0 is free format).
const int16_t kBitrates[2][3][15] = {
    {{0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},
     {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},
     {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320}},
    {{0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},
     {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
     {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160}},
};
const int32_t kSampleRates[2][3] = {{44100, 48000, 32000}, {22050, 24000, 16000}};

void FillFrameSize(MPEG_FRAME_INFO *info) {
    int bitrate = info->Bitrate, rate = info->SampleRate;
    if (info->LayerIndex == 0) {
        info->FrameLength = (12000 * bitrate / rate + info->Padding) * 4;
        info->SamplesPerFrame = 384;
    } else if (info->LayerIndex == 2 && info->LowSamplingFrequency) {
        info->FrameLength = 72000 * bitrate / rate + info->Padding;
        info->SamplesPerFrame = 576;
    } else {
        info->FrameLength = 144000 * bitrate / rate + info->Padding;
        info->SamplesPerFrame = 1152;
    }
}

// A frame header as the system's MPEG decoder reads one in a stream it is fed: MPEG-1 and MPEG-2
// as for MP3 files, and MPEG-2.5 (11 sync bits, version bits 00), MPEG-2 at half its sample rates.
int ParseDecodableMpegFrameHeader(const uint8_t header[4], MPEG_FRAME_INFO *info) {
    bool mpeg25 = header[0] == 0xFF && (header[1] & 0xF8) == 0xE0;
    if (!mpeg25) return ParseMpegAudioFrameHeader(header, info);
    const uint8_t asMpeg2[4] = {header[0], static_cast<uint8_t>(header[1] | 0x10), header[2], header[3]};
    if (ParseMpegAudioFrameHeader(asMpeg2, info) != 0) return -1;
    info->SampleRate /= 2;
    FillFrameSize(info);
    return 0;
}

// Where the audio may begin: past an ID3v2 tag (and its footer) at the start, else 0.
int64_t Id3v2Skip(SOUND_CONVERTER *converter) {
    uint8_t header[kId3v2HeaderBytes];
    if (ReadConverterStream(converter, header, kId3v2HeaderBytes) != kId3v2HeaderBytes) return 0;
    if (std::memcmp(header, "ID3", 3) != 0) return 0;
    int majorVersion = header[3], flags = header[5];
    int64_t size = ((static_cast<int64_t>(header[6]) * 128 + header[7]) * 128 + header[8]) * 128 + header[9];
    int64_t skip = size + kId3v2HeaderBytes;
    if (majorVersion == 4 && (flags & 0x10)) skip += kId3v2HeaderBytes;  // footer
    return skip;
}

// The end of the audio: the file's end, or the start of an ID3v1 tag in its last 128 bytes.
int64_t AudioEnd(SOUND_CONVERTER *converter, int64_t fileSize) {
    if (fileSize <= kId3v1TagBytes) return fileSize;
    uint8_t tag[3];
    if (SeekConverterStream(converter, fileSize - kId3v1TagBytes, SEEK_ORIGIN_START) != 0) return fileSize;
    if (ReadConverterStream(converter, tag, 3) != 3 || std::memcmp(tag, "TAG", 3) != 0) return fileSize;
    return fileSize - kId3v1TagBytes;
}

struct MP3_SCAN {
    int64_t FirstFrame;   // -1 when none was found
    MPEG_FRAME_INFO FirstInfo;
    int64_t AudioEnd;
    int64_t TotalSamples;
};

// Walks the frames from the skip position; each frame is found by its sync bits and stepped over
// by its length. -1 when a header after a sync is invalid or the count outgrows an int.
int ScanMp3Frames(SOUND_CONVERTER *converter, int64_t at, MP3_SCAN *scan) {
    scan->FirstFrame = -1;
    scan->TotalSamples = 0;
    if (SeekConverterStream(converter, at, SEEK_ORIGIN_START) != 0) return 0;
    uint8_t header[4];
    while (at < scan->AudioEnd) {
        if (ReadConverterStream(converter, header, 1) != 1) break;
        at++;
        if (header[0] != 0xFF) continue;
        if (at >= scan->AudioEnd || ReadConverterStream(converter, header + 1, 1) != 1) break;
        at++;
        if ((header[1] & 0xF0) != 0xF0) continue;
        if (at + 2 > scan->AudioEnd || ReadConverterStream(converter, header + 2, 2) != 2) break;
        at += 2;
        MPEG_FRAME_INFO info;
        if (ParseMpegAudioFrameHeader(header, &info) != 0 || info.FrameLength == 0) return -1;
        int64_t frameStart = at - 4;
        if (scan->FirstFrame < 0) {
            scan->FirstFrame = frameStart;
            scan->FirstInfo = info;
        }
        scan->TotalSamples += info.SamplesPerFrame;
        if (scan->TotalSamples > INT_MAX) return -1;
        int64_t frameEnd = frameStart + info.FrameLength;
        if (frameEnd >= scan->AudioEnd) break;  // the last frame may be cut short by the end
        if (SeekConverterStream(converter, frameEnd, SEEK_ORIGIN_START) != 0) break;
        at = frameEnd;
    }
    return 0;
}

// The MPEG layer-3 source format of the first frame, in a block as large as the ACM's formats.
int BuildMp3SourceFormat(SOUND_CONVERTER *converter, const MPEG_FRAME_INFO &first) {
    DWORD size = 32;
    GetAcmFunctions()->Metrics(nullptr, ACM_METRIC_MAX_SIZE_FORMAT, &size);
    if (size < sizeof(MPEGLAYER3WAVEFORMAT) || size > 0xFFFF) size = sizeof(MPEGLAYER3WAVEFORMAT);
    auto *format = static_cast<MPEGLAYER3WAVEFORMAT *>(AllocTrackedZeroed(static_cast<int>(size), RV_HERE));
    if (!format) return -1;
    format->wfx.wFormatTag = kMpegLayer3Tag;
    format->wfx.nChannels = first.Channels;
    format->wfx.nSamplesPerSec = static_cast<DWORD>(first.SampleRate);
    format->wfx.nAvgBytesPerSec = static_cast<DWORD>(first.Bitrate) * 1000 / 8;
    format->wfx.nBlockAlign = 1;
    format->wfx.wBitsPerSample = 0;
    format->wfx.cbSize = MPEGLAYER3_WFX_EXTRA_BYTES;
    format->wID = MPEGLAYER3_ID_MPEG;
    format->fdwFlags = first.Padding ? MPEGLAYER3_FLAG_PADDING_ON : MPEGLAYER3_FLAG_PADDING_ISO;
    format->nBlockSize = static_cast<WORD>(first.FrameLength);
    format->nFramesPerBlock = 1;
    format->nCodecDelay = kMpegLayer3CodecDelay;
    AcmState(converter)->SourceFormat = &format->wfx;
    return 0;
}

int OpenMp3Data(SOUND_CONVERTER *converter) {
    if (SeekConverterStream(converter, 0, SEEK_ORIGIN_END) != 0) return -1;
    int64_t fileSize = TellConverterStream(converter);
    if (fileSize <= 0 || fileSize > INT_MAX || SeekConverterStream(converter, 0, SEEK_ORIGIN_START) != 0) return -1;

    int64_t skip = Id3v2Skip(converter);
    MP3_SCAN scan;
    scan.AudioEnd = AudioEnd(converter, fileSize);
    if (skip >= scan.AudioEnd) return -1;  // the tag claims the whole file
    if (ScanMp3Frames(converter, skip, &scan) != 0 || scan.FirstFrame < 0) return -1;

    if (BuildMp3SourceFormat(converter, scan.FirstInfo) != 0) return -1;
    AcmState(converter)->TotalSamples = static_cast<int32_t>(scan.TotalSamples);
    converter->DataStart = static_cast<int32_t>(scan.FirstFrame);
    converter->DataSize = static_cast<int32_t>(scan.AudioEnd - scan.FirstFrame);
    if (SuggestAcmOutputFormat(converter) != 0 || ReadAcmCompressedData(converter) != 0) return -1;
    return FinishAcmOpen(converter, static_cast<int64_t>(converter->OutputFormat.nAvgBytesPerSec) * 4 / 3);
}

}  // namespace

int ParseMpegAudioFrameHeader(const uint8_t header[4], MPEG_FRAME_INFO *info) {
    if (header[0] != 0xFF || (header[1] & 0xF0) != 0xF0) return -2;
    std::memset(info, 0, sizeof(*info));
    int layerBits = (header[1] >> 1) & 3;
    int bitrateIndex = header[2] >> 4;
    int rateIndex = (header[2] >> 2) & 3;
    // Free-format frames (bit-rate index 0) carry no length in their header.
    if (layerBits == 0 || bitrateIndex == 0 || bitrateIndex == 15 || rateIndex == 3) return -1;
    int version = (header[1] & 0x08) ? 0 : 1;
    info->LayerIndex = static_cast<uint8_t>(3 - layerBits);
    info->LowSamplingFrequency = static_cast<uint8_t>(version);
    info->BitrateIndex = static_cast<uint8_t>(bitrateIndex);
    info->SampleRateIndex = static_cast<uint8_t>(rateIndex);
    info->Padding = static_cast<uint8_t>((header[2] >> 1) & 1);
    info->Channels = static_cast<uint8_t>((header[3] >> 6) == 3 ? 1 : 2);
    info->SampleRate = kSampleRates[version][rateIndex];
    info->Bitrate = kBitrates[version][info->LayerIndex][bitrateIndex];
    FillFrameSize(info);
    return 0;
}

int64_t CountMpegFrameSamples(const uint8_t *data, int64_t size) {
    int64_t samples = 0;
    for (int64_t at = 0; at + 4 <= size;) {
        MPEG_FRAME_INFO info;
        if (ParseDecodableMpegFrameHeader(data + at, &info) == 0 && at + info.FrameLength <= size) {
            samples += info.SamplesPerFrame;
            at += info.FrameLength;
        } else {
            at++;
        }
    }
    return samples;
}

int OpenMp3Converter(SOUND_CONVERTER *converter) {
    if (!GetAcmFunctions()->Module) return -1;
    std::memset(converter->MethodArea, 0, sizeof(converter->MethodArea));
    if (OpenMp3Data(converter) != 0) {
        ReleaseAcmConverter(converter);
        return -1;
    }
    return 0;
}

}  // namespace Ruvio
