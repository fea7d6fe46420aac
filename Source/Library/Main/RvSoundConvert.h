// Sound format converter: turns a sound file read through a DATA_STREAM into 16-bit (or 8-bit) PCM.
// One SOUND_CONVERTER serves one open file; the methods are tried in a fixed order at open.
#pragma once

#include "RvCommon.h"
#include "RvFile.h"

#include <windows.h>
#include <mmsystem.h>

namespace Ruvio {

// Decoding methods, in the order they are tried.
enum SOUND_CONVERT_METHOD {
    SOUND_CONVERT_METHOD_WAVE = 0,
    SOUND_CONVERT_METHOD_OGG_VORBIS = 1,
    SOUND_CONVERT_METHOD_OPUS = 2,
    SOUND_CONVERT_METHOD_ACM = 3,
    SOUND_CONVERT_METHOD_DIRECTSHOW = 4,
};

// Skip flags of OpenSoundConverter: a set bit leaves that method out.
enum SOUND_CONVERT_SKIP {
    SOUND_CONVERT_SKIP_WAVE = 0x01,
    SOUND_CONVERT_SKIP_OGG_VORBIS = 0x02,
    SOUND_CONVERT_SKIP_OPUS = 0x04,
    SOUND_CONVERT_SKIP_ACM_WAVE = 0x08,
    SOUND_CONVERT_SKIP_MP3 = 0x10,
    SOUND_CONVERT_SKIP_DIRECTSHOW = 0x20,
};

constexpr int kSoundConverterMethodAreaBytes = 1024;

// One open sound file. Positions and sizes are in bytes of decoded output unless named otherwise.
// The decoding libraries keep pointers into an open converter, so it must not be moved or copied
// between OpenSoundConverter and CloseSoundConverter.
struct SOUND_CONVERTER {
    int32_t Initialized;          // 1 after a successful open
    int32_t EndFlag;              // 1 once a read found the end of the data
    int32_t Method;               // SOUND_CONVERT_METHOD
    DATA_STREAM Stream;           // copy of the caller's stream; the caller closes it
    int32_t FormatChunkPosition;  // stream position of the "fmt " chunk's data (WAVE)
    int32_t FormatChunkSize;
    int32_t DataStart;            // stream position of the first data byte
    int32_t DataSize;             // WAVE: the "data" chunk's size; other methods: total decoded bytes
    WAVEFORMATEX OutputFormat;    // what the converter delivers: always PCM
    alignas(8) uint8_t MethodArea[kSoundConverterMethodAreaBytes];  // per-method state
    uint8_t *ReadBuffer;          // decoded bytes waiting to be delivered
    int32_t ReadBufferSize;
    int32_t Filled;               // bytes in the read buffer not yet delivered
    int32_t Consumed;             // bytes of the read buffer already delivered
    int32_t Position;             // decoded bytes delivered since the start of the data
    int32_t LoopStartPosition;    // loop start in output bytes, 0 when none (ACM method)
    int32_t VorbisSampleBytes;    // 1 or 2
    int32_t OlderVorbisFile;      // nonzero selects the older vorbisfile release
};

// Opens the converter over the stream (copied; it stays the caller's). 0 / -1 when no method accepts it.
int OpenSoundConverter(SOUND_CONVERTER *converter, const DATA_STREAM *stream, int skipFlags,
                       int vorbisSampleBytes, int olderVorbisFile);
// Bytes delivered (0 at the end), or -1 when the converter is not open.
int ReadSoundConverter(SOUND_CONVERTER *converter, void *dest, int bytes);
// The method's result; 0 when the target lies within 15 bytes of the current position.
int SeekSoundConverter(SOUND_CONVERTER *converter, int samplePosition);
int SetSoundConverterLoopStart(SOUND_CONVERTER *converter, int samplePosition);
int GetSoundConverterFormat(SOUND_CONVERTER *converter, WAVEFORMATEX *format);
// Total decoded bytes, -1 when the method cannot tell.
int GetSoundConverterDataSize(SOUND_CONVERTER *converter);
// Loop start and end in samples (Ogg Vorbis comments only); both -1 and the result -1 when absent.
int GetSoundConverterLoopPoints(SOUND_CONVERTER *converter, int *loopStart, int *loopEnd);
// Why a loop from start to end (sample frames, end not included) cannot be used in a sound of
// totalFrames frames (-1 when the length is unknown), or null when it can. The end may be the
// sound's length.
const wchar_t *GetLoopPointsProblem(int64_t start, int64_t end, int64_t totalFrames);
// Decodes everything into one new block, which the caller frees with FreeTracked.
int DecodeSoundConverterAll(SOUND_CONVERTER *converter, WAVEFORMATEX *format, void **data, int *size);
int CloseSoundConverter(SOUND_CONVERTER *converter);

// Whether the stream is an Ogg stream that begins a Vorbis or Opus stream on any of its beginning
// pages, whichever comes first, and that the engine's Ogg Vorbis and Opus decoders both refuse (the
// refusal logged). Such a stream goes to no other decoder: under Wine, DirectShow's decoders of the
// same formats have ended the process on such damage. A stream of another kind is read no further
// than its first bytes; an Ogg stream with no such stream is read to its end.
bool IsRefusedOwnOggStream(const DATA_STREAM *stream);

// The Windows methods (ACM WAVE, MP3 through ACM, DirectShow) that follow the portable ones.
int WinInitSoundConverter();
int WinTerminateSoundConverter();
int OpenWinSoundConverter(SOUND_CONVERTER *converter, const DATA_STREAM *stream, int skipFlags);
int ReadWinConverterBlock(SOUND_CONVERTER *converter);
int SeekWinConverter(SOUND_CONVERTER *converter, int samplePosition);
int GetWinConverterDataSize(SOUND_CONVERTER *converter);
int CloseWinConverter(SOUND_CONVERTER *converter);

}  // namespace Ruvio
