// The Windows methods of the sound converter: compressed WAVE and raw MP3 through the Audio
// Compression Manager (method 3), and a whole-file decode through a DirectShow graph (method 4).
#pragma once

#include "RvSoundConvert.h"

#include <mmreg.h>
#include <msacm.h>

namespace Ruvio {

// The ACM entry points, taken from msacm32.dll at start-up.
struct ACM_FUNCTIONS {
    HMODULE Module;
    decltype(&::acmFormatSuggest) FormatSuggest;
    decltype(&::acmStreamOpen) StreamOpen;
    decltype(&::acmStreamClose) StreamClose;
    decltype(&::acmMetrics) Metrics;
    decltype(&::acmStreamPrepareHeader) StreamPrepareHeader;
    decltype(&::acmStreamConvert) StreamConvert;
    decltype(&::acmStreamUnprepareHeader) StreamUnprepareHeader;
    decltype(&::acmStreamSize) StreamSize;
};

// The ACM table; its module is null while msacm32 is not loaded.
const ACM_FUNCTIONS *GetAcmFunctions();

// The ACM method's part of the converter's method area.
struct ACM_METHOD_STATE {
    WAVEFORMATEX *SourceFormat;  // the file's "fmt " chunk, or the MPEG layer-3 format built for MP3
    HACMSTREAM MainStream;
    HACMSTREAM LoopStartStream;
    uint8_t *CompressedData;     // the file's whole data part
    int32_t CompressedSize;
    int32_t MainSourceOffset;    // compressed bytes the main stream has used
    int32_t TotalSamples;        // MP3 and MPEG audio in a WAVE: samples of all frames; other ACM WAVEs: -1
    int32_t LoopStartSourceOffset;
    int32_t LoopStartOutputPosition;
    uint8_t *LoopStartBuffer;    // the loop-start stream's output (read-buffer size)
};

// The DirectShow method's part: the whole decoded PCM.
struct DIRECTSHOW_METHOD_STATE {
    uint8_t *Pcm;
    int32_t PcmCapacity;
    int32_t PcmSize;
    int32_t ReadOffset;
};

ACM_METHOD_STATE *AcmState(SOUND_CONVERTER *converter);
DIRECTSHOW_METHOD_STATE *DirectShowState(SOUND_CONVERTER *converter);

// A decoded MPEG audio frame header.
struct MPEG_FRAME_INFO {
    uint8_t LayerIndex;            // 0 Layer I, 1 Layer II, 2 Layer III
    uint8_t LowSamplingFrequency;  // 1 for MPEG-2
    uint8_t BitrateIndex;
    uint8_t SampleRateIndex;
    uint8_t Padding;
    uint8_t Channels;              // 1 for the single-channel mode, else 2
    int32_t SampleRate;            // Hz
    int32_t Bitrate;               // kbit/s
    int32_t FrameLength;           // bytes
    int32_t SamplesPerFrame;
};

// 0, -1 for an invalid field, -2 when the first 12 bits are not all set.
int ParseMpegAudioFrameHeader(const uint8_t header[4], MPEG_FRAME_INFO *info);
// The samples of the whole MPEG audio frames (MPEG-1, 2 and 2.5, any layer) in a block of data,
// each frame followed to the next by its length and bytes that start no frame stepped over, as the
// system's decoder finds them in what it is fed. Free-format frames, whose header tells no length,
// are not counted, as they are not in an MP3 file.
int64_t CountMpegFrameSamples(const uint8_t *data, int64_t size);

int OpenAcmWaveConverter(SOUND_CONVERTER *converter);
int OpenMp3Converter(SOUND_CONVERTER *converter);
int OpenDirectShowConverter(SOUND_CONVERTER *converter);

// Shared by the two ACM opens: the output format suggested for the source format, then the two
// streams, the read-buffer size and the loop-start buffer. 0 / -1 (what was made is released by
// ReleaseAcmConverter).
int SuggestAcmOutputFormat(SOUND_CONVERTER *converter);
int FinishAcmOpen(SOUND_CONVERTER *converter, int64_t readBufferSize);
// Reads the data part (data start, data size) into memory and leaves the stream at its start.
int ReadAcmCompressedData(SOUND_CONVERTER *converter);

// The ACM WAVE method's check of a file's format block: true when it keeps the rules of its
// format (a tag without known rules never does). IsKnownCodecTag: whether rules are known.
bool IsCodecFormatSound(const WAVEFORMATEX *format);
bool IsKnownCodecTag(uint16_t tag);
// MPEG audio (Layers I and II, or Layer III): sized by its frames, not by the codec.
bool IsMpegAudioTag(uint16_t tag);
// The most decoded bytes that this many compressed bytes of the format can make.
int64_t GetMostDecodedBytes(const WAVEFORMATEX *format, int64_t compressedBytes, int outputBlockAlign);
// Refuses (with a log line) a codec that reports more decoded sound than the data can hold.
int CheckAcmDecodedSize(SOUND_CONVERTER *converter);

int ReadAcmConverterBlock(SOUND_CONVERTER *converter);
int SeekAcmConverter(SOUND_CONVERTER *converter, int samplePosition);
int GetAcmConverterDataSize(SOUND_CONVERTER *converter);
void ReleaseAcmConverter(SOUND_CONVERTER *converter);

int ReadDirectShowConverterBlock(SOUND_CONVERTER *converter);
int SeekDirectShowConverter(SOUND_CONVERTER *converter, int samplePosition);
void ReleaseDirectShowConverter(SOUND_CONVERTER *converter);

// The sample grabber's callback: appends one sample's bytes to the converter's PCM block.
void AppendGrabbedSamples(const uint8_t *data, long length, void *user);

}  // namespace Ruvio
