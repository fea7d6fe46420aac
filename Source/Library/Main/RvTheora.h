// Theora movie decoder: an index of the whole file, a decode thread that keeps a stock of decoded
// frames around the wanted one, and the frame in XRGB or as Y and UV plane graphs.
#pragma once

#include "RvBaseImage.h"
#include "RvCommon.h"
#include "RvFile.h"
#include "RvThread.h"

#include <ogg/ogg.h>
#include <theora/theora.h>

namespace Ruvio {

// States of the decode thread.
enum THEORA_THREAD_STATE {
    THEORA_THREAD_IDLE = 0,
    THEORA_THREAD_DECODING = 1,
    THEORA_THREAD_SEEKING = 2,
    THEORA_THREAD_STOPPED = 3,
    THEORA_THREAD_PAUSED = 4,
};

struct THEORA_PAGE_ENTRY {
    int Offset;        // byte offset of the page in the file
    int FirstPacket;   // first video packet taken after the page was read
    int Reserved;      // 0: seeks always start at the first page
    int PacketCount;   // video packets attributed to the page
};

// One decoded picture of the stock. The UV plane holds U and V interleaved, U first.
struct THEORA_FRAME {
    int Valid;
    int64_t PacketPosition;
    uint8_t *YPlane;
    uint8_t *UVPlane;
    int YWidth, YHeight, YPitch;
    int UVWidth, UVHeight, UVPitch;
};

struct THEORA_INFO {
    double FramesPerSecond;
    int FrameCount;
    int Width, Height;
};

struct THEORA_DECODER {
    TRACED_CRITICAL_SECTION Lock;

    // Decode thread.
    int State;
    int PauseRequest;
    int StopRequest;
    int SeekRequest;
    int DecodingAllowed;
    int64_t SeekTarget;
    int EndFlag;
    int IdleTime;
    ENGINE_THREAD Thread;

    // The stream.
    STREAM_FUNCTIONS StreamFunctions;
    void *Stream;

    // libogg.
    ogg_sync_state Sync;
    ogg_page Page;
    ogg_stream_state StreamState;
    ogg_packet Packet;
    int StreamStateReady;

    // libtheora.
    theora_info Info;
    theora_comment Comment;
    theora_state DecoderState;
    int DecoderStateReady;
    int SerialNumber;

    // Index.
    THEORA_PAGE_ENTRY *Pages;
    int PageCount;
    int *FrameTable;      // frame -> packet position
    uint8_t *KeyFrameFlags;  // one byte per packet
    int64_t PacketCount;
    int FrameCount;

    int CurrentFrame;
    int64_t WantedPacket;
    int64_t DecoderPosition;
    int HeadersRead;
    int HasPicture;    // the library has put out at least one picture
    int DecodeFailed;  // no picture for the decoder position: the thread waits for a seek

    THEORA_FRAME *Stock;
    int StockSize;

    IMAGE_BUFFER FrameImage;  // XRGB, picture width x height
    int XrgbUpToDate;
    int SurfaceOption;
    int SurfaceUsable;
    int SurfaceLost;
    uint32_t SurfaceFormat;
    int SurfaceUpToDate;
    int NoPlanesOption;
    int YPlaneGraph;
    int UVPlaneGraph;
    int PlanesUpToDate;
    void **YuvSurface;
};

void InitYuvToRgbTables();

// Null when the stream is not Theora or cannot be played; *refusedForSize is then 1 where playing
// it would cost more than a movie may (frames that would take more memory than a movie may hold, a
// comment header of more comments than movies carry, more streams than files carry), checked before
// the library allocates.
THEORA_DECODER *OpenTheoraDecoder(const STREAM_FUNCTIONS *functions, void *stream, int stockSize,
                                  int surfaceOption, int noPlanesOption, void *asyncData,
                                  int *refusedForSize = nullptr);
int CloseTheoraDecoder(THEORA_DECODER *decoder);
int GetTheoraInfo(THEORA_DECODER *decoder, THEORA_INFO *out);
int GetTheoraCurrentFrame(THEORA_DECODER *decoder);
int AdvanceTheoraFrames(THEORA_DECODER *decoder, int frames);
int SeekTheoraFrame(THEORA_DECODER *decoder, int frame);
int FetchTheoraFrame(THEORA_DECODER *decoder, int wantRgb, int wantPlanes, int wantSurface,
                     void *asyncData);
const IMAGE_BUFFER *GetTheoraFrameImage(THEORA_DECODER *decoder);
int GetTheoraYPlaneGraph(THEORA_DECODER *decoder);
int GetTheoraUVPlaneGraph(THEORA_DECODER *decoder);
void *GetTheoraYuvSurface(THEORA_DECODER *decoder);
int MarkTheoraSurfaceLost(THEORA_DECODER *decoder);
int ResetTheoraSurface(THEORA_DECODER *decoder, void *asyncData);
// Writes a 4:2:0 frame into the decoder's usable Direct3D 9 YUV surface ("YV12", "YUY2" or
// "UYVY"); the surface is then up to date. 0, or -1 on other devices and failures.
int WinCopyFrameToTheoraSurface(THEORA_DECODER *decoder, const THEORA_FRAME *frame);

// What decoding a stream with these headers holds at most, in the library and in the engine, with
// a stock of stockSize frames; a stream whose estimate passes the decoder's budget is refused.
uint64_t EstimateTheoraDecodingBytes(const theora_info *info, int stockSize);

// The 4:2:0 and general YUV to XRGB conversions of one picture (exposed for the tests).
void ConvertYuvFrameToXrgb(const THEORA_FRAME *frame, IMAGE_BUFFER *image);

}  // namespace Ruvio
