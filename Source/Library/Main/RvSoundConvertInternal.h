// What the sound converter's methods share: their open, block, seek, size and release steps, and
// reads through the converter's copy of the stream.
#pragma once

#include "RvSoundConvert.h"

#include <ogg/ogg.h>

namespace Ruvio {

// Largest block a method decodes at once: it bounds what a header's rate fields can make us allocate.
constexpr int kMaxConverterReadBuffer = 4 * 1024 * 1024;

// Stream access through the converter's copy.
int64_t TellConverterStream(SOUND_CONVERTER *converter);
int SeekConverterStream(SOUND_CONVERTER *converter, int64_t offset, int origin);
// Bytes actually read (never more than asked).
int64_t ReadConverterStream(SOUND_CONVERTER *converter, void *buffer, int64_t bytes);
// Bytes from the position to the end of the stream; the position is kept. -1 when the stream cannot tell.
int64_t GetConverterStreamRemaining(SOUND_CONVERTER *converter);

// Where no Ogg page begins in this many bytes the stream is no Ogg stream, as the libraries too
// decide: a file of another format is not read to its end.
constexpr int64_t kMostBytesBeforeAPage = 65536;

// What a method's open answers, logging nothing, for a stream its library takes for another format.
constexpr int kNotOfMethod = -2;

// The engine's Ogg method (SOUND_CONVERT_METHOD_OGG_VORBIS or SOUND_CONVERT_METHOD_OPUS) whose
// identification packet the first beginning-of-stream page to hold one opens with, anywhere in the
// stream (in any link, after any bytes); -1 when none does. A stream with such a page is that
// method's own, whatever its library makes of it and whatever stream comes first. Reads the stream
// from its start up to that page, to its end when there is none, and no further than the bytes
// the libraries search for a first page when no page begins there. The position is left anywhere.
int FindFirstOwnOggStream(SOUND_CONVERTER *converter);

// The first packet libogg's stream state takes from a page, as the offset into its body and the
// bytes it has there: a page marked as continuing a packet has that packet's end passed over.
// False when no packet begins on the page.
bool FirstPacketOfPage(const uint8_t *lacing, int segments, bool continued, int64_t *start, int64_t *length);

// Logs one line about damaged data found by a method.
void LogSoundConvertFault(const wchar_t *method, const wchar_t *text);

// The per-method steps. Open: 0 / -1 and fills the method, output format, data size and read-buffer
// size. Block: fills the read buffer once, -1 at the end. Release: frees what the open made.
int OpenWaveConverter(SOUND_CONVERTER *converter);
int ReadWaveConverterBlock(SOUND_CONVERTER *converter);
int SeekWaveConverter(SOUND_CONVERTER *converter, int samplePosition);
int GetWaveConverterDataSize(SOUND_CONVERTER *converter);
void ReleaseWaveConverter(SOUND_CONVERTER *converter);
// True when the WAVE method delivers the data chunk's bytes unchanged (PCM).
bool IsWaveConverterPcm(SOUND_CONVERTER *converter);

int OpenVorbisConverter(SOUND_CONVERTER *converter);
int ReadVorbisConverterBlock(SOUND_CONVERTER *converter);
int SeekVorbisConverter(SOUND_CONVERTER *converter, int samplePosition);
int GetVorbisConverterDataSize(SOUND_CONVERTER *converter);
int GetVorbisConverterLoopPoints(SOUND_CONVERTER *converter, int *loopStart, int *loopEnd);
void ReleaseVorbisConverter(SOUND_CONVERTER *converter);

// What the Vorbis decoder keeps for the setup header packet of a stream of `channels` channels,
// in bytes (the unpacked setup and the tables decoding builds from it), and the most entries of
// any of its codebooks; -1 when the packet's codebooks break the format.
int64_t MeasureVorbisSetup(const uint8_t *packet, long bytes, int channels, long *mostEntries);

// What one file's links may make the Vorbis decoder keep together: far more than any encoder's.
constexpr int64_t kMostVorbisSetupBytes = 32 << 20;
// The most entries of a codebook: the decoder builds its tables with two words an entry on the
// stack of the thread that decodes. The encoder's largest codebook has 6561.
constexpr long kMostVorbisCodebookEntries = 1 << 15;
// The most links of a chained Vorbis file: vorbisfile's open recurses once a link, on the stack
// of the thread that opens the file.
constexpr int kMostVorbisLinks = 1024;
// The most links of a chained Opus file: opusfile keeps a record of about 400 bytes and the
// comments of each link until the file is closed, and its open reads every link's headers.
constexpr int kMostOpusLinks = 16384;
// The most bytes of header packets the links of one Ogg file may have together: the libraries
// gather a header packet by growing its buffer a page at a time, and keep every link's comments
// (with two words and a heap block for each) until the file is closed. A cover picture is the
// largest comment an encoder writes.
constexpr int64_t kMostOggHeaderBytes = 4 << 20;
// Where the links of a chained Ogg file begin, and what the method's library keeps of them.
struct OGG_CHAIN {
    int Links;
    int64_t KeptBytes;
    int64_t *Offsets;  // room for the most links of the method
};
// What the walk over a chained Ogg file's pages follows of a method and its library.
struct OGG_CHAIN_RULES {
    const wchar_t *Method;  // for the log
    const char *Signature;  // how the identification packet of the method's stream begins
    int IdentificationBytes;  // the fewest bytes of that packet that the walk takes for it
    int HeaderPackets;  // the packets the library reads as a link's headers, the identification's included
    int MostLinks;
    bool InnerLinksTimed;  // the library's open fails on a link between others with no timed page
    // Adds what the library keeps for a header packet after the identification (`index` from 1)
    // to the chain's count; why the file is refused, or null. May be null.
    const wchar_t *(*MeasureHeader)(OGG_CHAIN *chain, const uint8_t *identification, int index,
                                    const ogg_packet &packet);
    // Whether the library reads the headers of a later link from the stream's position, where it
    // begins, as its open will (the link ends at `end`).
    bool (*LinkOpens)(SOUND_CONVERTER *converter, int64_t end);
};
extern const wchar_t *const kOggChainDamagedHeaders;
// Walks every page of the stream from its position (which is kept) before the method's library is
// given it, then has the library read each later link: 0 when the file may be handed over, else -1
// with the log line saying why. A stream that the library refuses as not of its method from its
// first pages is handed over, but one with more streams before the method's than a link may have
// gets kNotOfMethod.
int CheckOggChain(SOUND_CONVERTER *converter, const OGG_CHAIN_RULES *rules);

// Feeds the sync state up to `readBytes` more of the converter's stream; the bytes fed, 0 at its end.
int64_t FeedOggSync(SOUND_CONVERTER *converter, ogg_sync_state *sync, int readBytes);

// The most links of a chained Ogg file whose packets are measured.
constexpr int kMostOggDecodedStreams = 1 << 24;

// One logical stream of an Ogg file that a method's library decodes (a link of a chained file).
struct OGG_DECODED_STREAM {
    int32_t Serial;
    int32_t FrameBytes;         // output bytes of one sample frame
    int64_t MostPacketSamples;  // the most samples any packet of it decodes to
    const void *Codec;          // what reading a packet's first bytes needs (Vorbis: its vorbis_info), or null
};
// The sample frames one packet decodes to at most, from its first bytes (`headBytes` of them, at
// most 2) and its length; 0 for a packet the library decodes to nothing.
using OGG_PACKET_SAMPLES = int64_t (*)(const OGG_DECODED_STREAM *stream, const uint8_t *head, int headBytes,
                                       int64_t length);
// The most output bytes the packets of these streams decode to, over the whole of the converter's
// stream, or the limit once that is reached; -1 when the stream cannot be read from its start.
// The stream position is kept.
int64_t MeasureOggPacketOutput(SOUND_CONVERTER *converter, const OGG_DECODED_STREAM *streams, int count,
                               OGG_PACKET_SAMPLES samplesOf, int64_t limit);

// What a whole decode may deliver, in bytes: the method's total, for the Ogg methods held to what
// their packets can make; -1 when it is not known or an int cannot count it.
int GetVorbisConverterDecodeBound(SOUND_CONVERTER *converter);
int GetOpusConverterDecodeBound(SOUND_CONVERTER *converter);

int OpenOpusConverter(SOUND_CONVERTER *converter);
int ReadOpusConverterBlock(SOUND_CONVERTER *converter);
int SeekOpusConverter(SOUND_CONVERTER *converter, int samplePosition);
int GetOpusConverterDataSize(SOUND_CONVERTER *converter);
void ReleaseOpusConverter(SOUND_CONVERTER *converter);

// Typed view of the converter's method area.
template <typename STATE>
STATE *ConverterMethodState(SOUND_CONVERTER *converter) {
    static_assert(sizeof(STATE) <= kSoundConverterMethodAreaBytes, "method state outgrows the method area");
    static_assert(alignof(STATE) <= 8, "method state needs more alignment than the method area has");
    return reinterpret_cast<STATE *>(converter->MethodArea);
}

}  // namespace Ruvio
