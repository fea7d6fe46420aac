// Theora movie decoder: header reading, the whole-file index, the decode thread with its frame
// stock, and the frame forms the main thread fetches.
#include "RvTheora.h"

#include "RvGraphics.h"
#include "RvHandle.h"
#include "RvLog.h"
#include "RvMemory.h"
#include "RvSystemWin.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace Ruvio {

namespace {

const int READ_PIECE_BYTES = 4096;
const int INDEX_GROWTH = 1000;
const int MACROBLOCK_SIDE = 16;

uint64_t RoundUpToMacroblocks(uint64_t side) {
    return (side + MACROBLOCK_SIDE - 1) / MACROBLOCK_SIDE * MACROBLOCK_SIDE;
}

// ---------------------------------------------------------------- YUV tables (2.14 fixed point)

uint8_t ClampTableStore[1280];
const uint8_t *const ClampTable = ClampTableStore + 512;  // indexes -512 .. 767
int YTable[256], VToR[256], UToG[256], VToG[256], UToB[256];

inline uint8_t ClampByte(int value) {
    if (value < -512) value = -512;
    if (value > 767) value = 767;
    return ClampTable[value];
}

// ---------------------------------------------------------------- locking

struct SCOPED_DECODER_LOCK {
    THEORA_DECODER *Decoder;
    explicit SCOPED_DECODER_LOCK(THEORA_DECODER *d) : Decoder(d) {
        WinLockCriticalSection(&d->Lock, RV_HERE);
    }
    ~SCOPED_DECODER_LOCK() { WinUnlockCriticalSection(&Decoder->Lock); }
};

int ReadThreadState(THEORA_DECODER *d) {
    SCOPED_DECODER_LOCK lock(d);
    return d->State;
}

// ---------------------------------------------------------------- reading the Ogg stream

// Grows one of libogg's arrays to hold `needed` items, by half again at least; false when the C
// runtime has no room (libogg then fails the page itself).
template <typename T>
bool GrowOggArray(T **items, long needed, long storage, long *grown) {
    long wanted = storage + storage / 2;
    if (wanted < needed) wanted = needed;
    T *moved = static_cast<T *>(std::realloc(*items, (size_t)wanted * sizeof(T)));
    if (moved == nullptr) return false;
    *items = moved;
    *grown = wanted;
    return true;
}

// Takes a page into a stream state. libogg grows a stream's buffers by just the page it takes in,
// so a packet spanning many pages was copied again for every page (a packet of 32 MB took 9 s to
// assemble); the buffers are grown ahead by half again instead. libogg allocates them with the C
// runtime's realloc and keeps whatever storage they have.
int TakePageIn(ogg_stream_state *stream, ogg_page *page) {
    // libogg grows a buffer whenever the page would fill it exactly: one item to spare.
    long bodyNeeded = stream->body_fill + page->body_len + 1;
    long lacingNeeded = stream->lacing_fill + page->header[26] + 2;
    if (bodyNeeded > stream->body_storage && page->body_len < 0x40000000 - stream->body_fill)
        GrowOggArray(&stream->body_data, bodyNeeded, stream->body_storage, &stream->body_storage);
    if (lacingNeeded > stream->lacing_storage) {
        long lacingStorage = stream->lacing_storage, granuleStorage = stream->lacing_storage;
        if (GrowOggArray(&stream->lacing_vals, lacingNeeded, lacingStorage, &lacingStorage) &&
            GrowOggArray(&stream->granule_vals, lacingNeeded, granuleStorage, &granuleStorage))
            stream->lacing_storage = lacingStorage < granuleStorage ? lacingStorage : granuleStorage;
    }
    return ogg_stream_pagein(stream, page);
}

int ReadMoreData(THEORA_DECODER *d) {
    char *buffer = ogg_sync_buffer(&d->Sync, READ_PIECE_BYTES);
    if (buffer == nullptr) return 0;
    size_t got = d->StreamFunctions.Read(buffer, 1, READ_PIECE_BYTES, d->Stream);
    ogg_sync_wrote(&d->Sync, (long)got);
    return (int)got;
}

void RewindStream(THEORA_DECODER *d, int64_t offset) {
    ogg_sync_reset(&d->Sync);
    if (d->StreamStateReady) ogg_stream_reset(&d->StreamState);
    d->StreamFunctions.Seek(d->Stream, offset, SEEK_SET);
}

// Gives the next page of the Theora stream to its stream state; 0 at the end of the data.
int PullTheoraPage(THEORA_DECODER *d) {
    for (;;) {
        int result = ogg_sync_pageout(&d->Sync, &d->Page);
        if (result == 1) {
            if (ogg_page_serialno(&d->Page) != d->SerialNumber) continue;
            TakePageIn(&d->StreamState, &d->Page);
            return 1;
        }
        if (result == 0 && ReadMoreData(d) <= 0) return 0;
    }
}

// The next video packet of the Theora stream (header packets are passed over); 0 at the end.
int NextVideoPacket(THEORA_DECODER *d) {
    for (;;) {
        int result = ogg_stream_packetout(&d->StreamState, &d->Packet);
        if (result == 1) {
            if (theora_packet_iskeyframe(&d->Packet) < 0) continue;
            return 1;
        }
        if (result == 0 && !PullTheoraPage(d)) return 0;
    }
}

// The library keeps each comment of the comment header in a heap block of its own, with a length
// and a pointer beside it, and an empty comment takes 4 bytes of the header: 16 MB of empty comments
// cost 4 s and 53 MB, 64 MB of them 40 s and 211 MB. Movies carry a few dozen comments at most.
const uint32_t MAX_COMMENTS = 65536;

uint32_t ReadLittleEndian32(const unsigned char *bytes) {
    return (uint32_t)bytes[0] | (uint32_t)bytes[1] << 8 | (uint32_t)bytes[2] << 16 | (uint32_t)bytes[3] << 24;
}

// The number of comments a comment header states; 0 for any other packet, and for one too short to
// state it (the library refuses that itself).
uint32_t StatedCommentCount(const ogg_packet &packet) {
    const unsigned char *bytes = packet.packet;
    const long headBytes = 15;  // type, "theora", the vendor text's length and the count
    if (packet.bytes < headBytes || bytes[0] != 0x81 || std::memcmp(bytes + 1, "theora", 6) != 0) return 0;
    uint32_t vendorBytes = ReadLittleEndian32(bytes + 7);
    if (vendorBytes > (uint32_t)(packet.bytes - headBytes)) return 0;
    return ReadLittleEndian32(bytes + 11 + vendorBytes);
}

// Decodes one of the stream's later header packets: 0, -1 when the library refuses it, -2 when it
// is refused for what the library would make of it.
int DecodeLaterHeader(THEORA_DECODER *d) {
    uint32_t comments = StatedCommentCount(d->Packet);
    if (comments > MAX_COMMENTS) {
        LogFormatUtf16(L"Theora ムービーのコメントの数( %u )が上限( %u )を超えています", comments, MAX_COMMENTS);
        return -2;
    }
    return theora_decode_header(&d->Info, &d->Comment, &d->Packet) < 0 ? -1 : 0;
}

// Only a beginning-of-stream page whose first packet is Theora's identification header can begin
// the Theora stream (a stream's first page holds no part of an earlier packet): the others are
// passed over without a stream state of their own. A file of beginning pages alone took 1.4 s for
// 40 MB when each got one, and the platform's player, which a file without Theora is handed to,
// would meet every one of its streams; files carry a few.
const int MAX_STREAMS = 256;

bool BeginsWithTheoraIdentification(const ogg_page &page) {
    return page.body_len >= 7 && page.body[0] == 0x80 && std::memcmp(page.body + 1, "theora", 6) == 0;
}

// Finds the Theora stream among the beginning-of-stream pages and decodes its three headers: 0, -1
// when the file has no readable Theora headers, -2 when its headers are refused for their cost.
int ReadTheoraHeaders(THEORA_DECODER *d) {
    int bosDone = 0, streams = 0;
    while (!bosDone) {
        if (ReadMoreData(d) <= 0) return -1;
        while (ogg_sync_pageout(&d->Sync, &d->Page) > 0) {
            if (!ogg_page_bos(&d->Page)) {
                if (d->HeadersRead) TakePageIn(&d->StreamState, &d->Page);
                bosDone = 1;
                break;
            }
            if (++streams > MAX_STREAMS) {
                LogFormatUtf16(L"Theora ムービーファイルのストリームの数が上限( %d )を超えています", MAX_STREAMS);
                return -2;
            }
            if (d->HeadersRead || !BeginsWithTheoraIdentification(d->Page)) continue;
            ogg_stream_state trial;
            ogg_stream_init(&trial, ogg_page_serialno(&d->Page));
            TakePageIn(&trial, &d->Page);
            ogg_packet packet;
            if (ogg_stream_packetout(&trial, &packet) == 1 && theora_decode_header(&d->Info, &d->Comment, &packet) >= 0) {
                d->StreamState = trial;
                d->StreamStateReady = 1;
                d->SerialNumber = ogg_page_serialno(&d->Page);
                d->HeadersRead = 1;
            } else {
                ogg_stream_clear(&trial);
            }
        }
    }
    if (!d->HeadersRead) return -1;
    while (d->HeadersRead < 3) {
        int result = ogg_stream_packetout(&d->StreamState, &d->Packet);
        if (result < 0) return -1;
        if (result == 1) {
            int decoded = DecodeLaterHeader(d);
            if (decoded != 0) return decoded;
            ++d->HeadersRead;
            continue;
        }
        if (!PullTheoraPage(d)) return -1;
    }
    return 0;
}

int RefuseGeometry(const wchar_t *why) {
    LogFormatUtf16(L"Theora ムービーの画像サイズが不正です( %s )\n", why);
    return -1;
}

// The coded frame is what the decoder and the stock allocate: it must fit the picture ceiling and
// may exceed the shown picture only by the padding to whole macroblocks, wherever the picture
// lies in it (the library counts the vertical offset from the far edge, so an offset can reach
// across the whole frame). Checked before the decoder allocates anything.
int CheckPictureGeometry(const theora_info *info) {
    if (info->width == 0 || info->height == 0 || info->frame_width == 0 || info->frame_height == 0)
        return RefuseGeometry(L"empty");
    if (!ImageSizeFits(info->width, info->height)) return RefuseGeometry(L"frame");
    if ((uint64_t)info->offset_x + info->frame_width > info->width ||
        (uint64_t)info->offset_y + info->frame_height > info->height)
        return RefuseGeometry(L"picture");
    if (info->width > RoundUpToMacroblocks(info->frame_width) ||
        info->height > RoundUpToMacroblocks(info->frame_height))
        return RefuseGeometry(L"padding");
    if (info->fps_numerator == 0 || info->fps_denominator == 0) return RefuseGeometry(L"rate");
    return 0;
}

// ---------------------------------------------------------------- the memory budget

// What one movie may hold for its frames, in the library and in the engine together: a 3840 x
// 2160 movie takes about 690 MB in 4:4:4 and 360 MB in 4:2:0, so it fits with room beside a game
// in the 32-bit program, while a 16384 x 4096 frame would need 2.9 GB in 4:2:0.
const uint64_t DECODING_BUDGET_BYTES = 1024ull << 20;
// The library's fixed tables (quantizers, Huffman trees, the decoder itself) and the stock's
// bookkeeping, rounded up.
const uint64_t FIXED_DECODING_BYTES = 1ull << 20;
const int LIBRARY_REFERENCE_FRAMES = 3;
const int REFERENCE_PADDING = 16;     // pixels around each luma reference plane
const int FRAGMENT_TOKEN_BYTES = 129;  // per 8 x 8 block: tokens, extra bits and an end-of-block run

struct FRAME_LAYOUT {
    uint64_t LumaWidth, LumaHeight;
    uint64_t ChromaWidth, ChromaHeight;
    int HalfWidth, HalfHeight;  // chroma subsampled across, down
};

FRAME_LAYOUT LayoutOfFrame(const theora_info *info) {
    FRAME_LAYOUT f;
    f.HalfWidth = !(info->pixelformat & 1);
    f.HalfHeight = !(info->pixelformat & 2);
    f.LumaWidth = info->width;
    f.LumaHeight = info->height;
    f.ChromaWidth = (f.LumaWidth + f.HalfWidth) >> f.HalfWidth;
    f.ChromaHeight = (f.LumaHeight + f.HalfHeight) >> f.HalfHeight;
    return f;
}

// The decoder's reference frames (padded all round) and its per-block, per-superblock and
// per-macroblock tables, as the library sizes them from the coded frame.
uint64_t LibraryDecodingBytes(const FRAME_LAYOUT &f) {
    uint64_t paddedWidth = f.LumaWidth + 2 * REFERENCE_PADDING;
    uint64_t paddedHeight = f.LumaHeight + 2 * REFERENCE_PADDING;
    uint64_t referenceFrame = paddedWidth * paddedHeight +
                              2 * (paddedWidth >> f.HalfWidth) * (paddedHeight >> f.HalfHeight);
    uint64_t lumaBlocks = (f.LumaWidth / 8) * (f.LumaHeight / 8);
    uint64_t chromaBlocksAcross = (f.LumaWidth / 8 + f.HalfWidth) >> f.HalfWidth;
    uint64_t chromaBlocksDown = (f.LumaHeight / 8 + f.HalfHeight) >> f.HalfHeight;
    uint64_t blocks = lumaBlocks + 2 * chromaBlocksAcross * chromaBlocksDown;
    uint64_t perBlock = FRAGMENT_TOKEN_BYTES + 4 + 2 + 2 * sizeof(ptrdiff_t);
    // A superblock covers 4 x 4 blocks of one plane, a macroblock 2 x 2 luma blocks; both are
    // counted at the rate of the luma plane for every plane, which is more than they take.
    uint64_t superblocks = 3 * ((f.LumaWidth / 8 + 3) / 4) * ((f.LumaHeight / 8 + 3) / 4);
    uint64_t macroblocks = (f.LumaWidth / 16 + 1) * (f.LumaHeight / 16 + 1);
    return LIBRARY_REFERENCE_FRAMES * referenceFrame + blocks * perBlock +
           superblocks * (16 * sizeof(ptrdiff_t) + 1) + macroblocks * (12 * sizeof(ptrdiff_t) + 1);
}

// The engine's share: the stock's frames, the XRGB image of the picture, and the planes on their
// way to their graphs (the graphs and the full-range copy).
uint64_t EngineDecodingBytes(const theora_info *info, const FRAME_LAYOUT &f, int stockSize) {
    uint64_t frameBytes = f.LumaWidth * f.LumaHeight + 2 * f.ChromaWidth * f.ChromaHeight;
    uint64_t xrgbBytes = 4ull * info->frame_width * info->frame_height;
    return (uint64_t)stockSize * frameBytes + xrgbBytes + 2 * frameBytes;
}

const wchar_t *PixelFormatName(int pixelFormat) {
    switch (pixelFormat) {
    case OC_PF_420: return L"4:2:0";
    case OC_PF_422: return L"4:2:2";
    case OC_PF_444: return L"4:4:4";
    default: return L"?";
    }
}

// Checked from the headers, before the library allocates for the frame, and ahead of the geometry:
// a frame this large is refused for its size whatever its picture.
int CheckDecodingBudget(const theora_info *info, int stockSize) {
    uint64_t needed = EstimateTheoraDecodingBytes(info, stockSize);
    if (needed <= DECODING_BUDGET_BYTES) return 0;
    LogFormatUtf16(L"Theora ムービーのフレーム( %u x %u %s )のデコードに要するメモリ( %u MB )が"
                   L"上限( %u MB )を超えています",
                   (unsigned)info->width, (unsigned)info->height,
                   PixelFormatName(info->pixelformat), (unsigned)((needed + (1 << 20) - 1) >> 20),
                   (unsigned)(DECODING_BUDGET_BYTES >> 20));
    return -1;
}

// ---------------------------------------------------------------- the index

template <typename T>
int GrowTable(T **table, int count, int *capacity, const wchar_t *failureText) {
    if (count < *capacity) return 0;
    if (*capacity > 0x7FFFFFFF / (int)sizeof(T) - INDEX_GROWTH) {
        LogText(failureText);
        return -1;
    }
    int wanted = *capacity + INDEX_GROWTH;
    T *grown = static_cast<T *>(ReallocTracked(*table, wanted * (int)sizeof(T), RV_HERE));
    if (grown == nullptr) {
        LogText(failureText);
        return -1;
    }
    *table = grown;
    *capacity = wanted;
    return 0;
}

struct INDEX_SCAN {
    int PageCapacity = 0, KeyCapacity = 0, FrameCapacity = 0;
    int64_t PageOffset = 0, NextOffset = 0;
    int NewPage = 0;
    int PreviousFrame = -1;
};

int IndexVideoPacket(THEORA_DECODER *d, INDEX_SCAN *scan) {
    int key = theora_packet_iskeyframe(&d->Packet);
    if (key < 0) return 0;
    if (d->PacketCount >= 0x7FFFFFFF) return -1;
    if (scan->NewPage) {
        if (GrowTable(&d->Pages, d->PageCount, &scan->PageCapacity,
                      L"Theora ページ情報格納用メモリの確保に失敗しました\n") != 0)
            return -1;
        THEORA_PAGE_ENTRY entry = {(int)scan->PageOffset, (int)d->PacketCount, 0, 0};
        d->Pages[d->PageCount++] = entry;
        scan->NewPage = 0;
    }
    int packet = (int)d->PacketCount;
    if (GrowTable(&d->KeyFrameFlags, packet, &scan->KeyCapacity,
                  L"Theora キーフレーム情報格納用メモリの確保に失敗しました\n") != 0)
        return -1;
    d->KeyFrameFlags[packet] = key == 1 ? 1 : 0;
    // The frame number comes straight from the granule position, so no rounding of times
    // can shift it.
    int frame = scan->PreviousFrame + 1;
    if (d->Packet.granulepos >= 0) {
        int64_t fromGranule = theora_granule_frame(&d->DecoderState, d->Packet.granulepos);
        if (fromGranule >= 0 && fromGranule < 0x7FFFFFFF) frame = (int)fromGranule;
    }
    // A frame number running far ahead of the packets is a damaged stream, not a long pause.
    if (frame > packet + 0x100000) frame = scan->PreviousFrame + 1;
    while (frame >= d->FrameCount) {
        if (GrowTable(&d->FrameTable, d->FrameCount, &scan->FrameCapacity,
                      L"Theora タイムフレームとデータフレーム対応情報格納用メモリの確保に失敗しました\n") != 0)
            return -1;
        d->FrameTable[d->FrameCount++] = packet;
    }
    scan->PreviousFrame = frame;
    d->PacketCount += 1;
    d->Pages[d->PageCount - 1].PacketCount += 1;
    return 0;
}

int ScanIndex(THEORA_DECODER *d) {
    INDEX_SCAN scan;
    for (;;) {
        long result = ogg_sync_pageseek(&d->Sync, &d->Page);
        if (result == 0) {
            if (ReadMoreData(d) <= 0) break;
            continue;
        }
        if (result < 0) {  // bytes skipped while looking for a page
            scan.NextOffset += -result;
            continue;
        }
        scan.PageOffset = scan.NextOffset;
        scan.NextOffset += result;
        if (ogg_page_serialno(&d->Page) != d->SerialNumber) continue;
        scan.NewPage = 1;
        TakePageIn(&d->StreamState, &d->Page);
        while (ogg_stream_packetout(&d->StreamState, &d->Packet) == 1)
            if (IndexVideoPacket(d, &scan) != 0) return -1;
    }
    if (d->PageCount > 0) d->Pages[0].Offset = 0;
    return d->FrameCount > 0 ? 0 : -1;
}

// ---------------------------------------------------------------- decoding

// Feeds count packets starting at packet position first, giving the decoder only the packets
// from the earlier of the last two key frames on. 1 when the last packet was a key frame, 0 when
// not, -1 when the data ended or the library has not put out any picture yet. A packet the library
// refuses leaves its previous picture in place, as an empty (repeat) packet does.
int DecodeTheoraPackets(THEORA_DECODER *d, int64_t first, int64_t count) {
    int64_t end = first + count;
    if (end > d->PacketCount) end = d->PacketCount;
    int64_t feedFrom = first;
    int keysSeen = 0;
    for (int64_t p = end - 1; p >= first && keysSeen < 2; --p) {
        if (d->KeyFrameFlags[p]) {
            ++keysSeen;
            if (keysSeen == 2) feedFrom = p;
        }
    }
    int lastWasKey = 0;
    for (int64_t p = first; p < end; ++p) {
        if (!NextVideoPacket(d)) return -1;
        if (p >= feedFrom) {
            if (theora_decode_packetin(&d->DecoderState, &d->Packet) == 0 && d->Packet.bytes > 0)
                d->HasPicture = 1;
            if (d->Packet.granulepos >= 0) {
                ogg_int64_t granule = d->Packet.granulepos;
                theora_control(&d->DecoderState, TH_DECCTL_SET_GRANPOS, &granule, sizeof(granule));
            }
        }
        lastWasKey = d->KeyFrameFlags[p];
    }
    return d->HasPicture ? lastWasKey : -1;
}

void FreeFramePlanes(THEORA_FRAME *frame) {
    FreeTracked(frame->YPlane);
    FreeTracked(frame->UVPlane);
    frame->YPlane = frame->UVPlane = nullptr;
}

int EnsurePlaneBuffer(uint8_t **plane, size_t oldBytes, size_t newBytes) {
    if (*plane != nullptr && oldBytes == newBytes) return 0;
    FreeTracked(*plane);
    *plane = static_cast<uint8_t *>(AllocTracked((int)newBytes, RV_HERE));
    return *plane != nullptr ? 0 : -1;
}

int PlaneFits(int width, int height, int stride, int maxWidth, int maxHeight) {
    return width > 0 && height > 0 && width <= maxWidth && height <= maxHeight &&
           (stride >= width || -(int64_t)stride >= width);
}

// The library's picture must be the coded frame checked when the decoder was made, with chroma
// planes no larger than the luma plane.
int PictureMatchesHeader(const THEORA_DECODER *d, const yuv_buffer &yuv) {
    return yuv.y != nullptr && yuv.u != nullptr && yuv.v != nullptr &&
           yuv.y_width == (int)d->Info.width && yuv.y_height == (int)d->Info.height &&
           PlaneFits(yuv.y_width, yuv.y_height, yuv.y_stride, yuv.y_width, yuv.y_height) &&
           PlaneFits(yuv.uv_width, yuv.uv_height, yuv.uv_stride, yuv.y_width, yuv.y_height);
}

// Copies the decoder's current picture into a stock slot (the lock is not held); -1 when the
// library has not put out a picture.
int StorePicture(THEORA_DECODER *d, THEORA_FRAME *slot) {
    if (!d->HasPicture) return -1;
    yuv_buffer yuv;
    if (theora_decode_YUVout(&d->DecoderState, &yuv) != 0 || !PictureMatchesHeader(d, yuv)) {
        LogText(L"Theora ムービーのデコード結果が不正です\n");
        return -1;
    }
    int yPitch = yuv.y_width;
    int uvPitch = yuv.uv_width * 2;
    if (EnsurePlaneBuffer(&slot->YPlane, (size_t)slot->YPitch * slot->YHeight,
                          (size_t)yPitch * yuv.y_height) != 0 ||
        EnsurePlaneBuffer(&slot->UVPlane, (size_t)slot->UVPitch * slot->UVHeight,
                          (size_t)uvPitch * yuv.uv_height) != 0) {
        FreeFramePlanes(slot);
        slot->YPitch = slot->UVPitch = 0;
        return -1;
    }
    // The decoder's strides may be negative (rows stored bottom-up), so rows are copied one by one.
    for (int row = 0; row < yuv.y_height; ++row)
        std::memcpy(slot->YPlane + (size_t)row * yPitch, yuv.y + (ptrdiff_t)row * yuv.y_stride,
                    (size_t)yuv.y_width);
    for (int row = 0; row < yuv.uv_height; ++row) {
        const uint8_t *u = yuv.u + (ptrdiff_t)row * yuv.uv_stride;
        const uint8_t *v = yuv.v + (ptrdiff_t)row * yuv.uv_stride;
        uint8_t *out = slot->UVPlane + (size_t)row * uvPitch;
        for (int x = 0; x < yuv.uv_width; ++x) {
            out[x * 2] = u[x];
            out[x * 2 + 1] = v[x];
        }
    }
    slot->YWidth = yuv.y_width;
    slot->YHeight = yuv.y_height;
    slot->YPitch = yPitch;
    slot->UVWidth = yuv.uv_width;
    slot->UVHeight = yuv.uv_height;
    slot->UVPitch = uvPitch;
    return 0;
}

THEORA_FRAME *FindStockEntry(THEORA_DECODER *d, int64_t packet) {
    for (int i = 0; i < d->StockSize; ++i)
        if (d->Stock[i].Valid && d->Stock[i].PacketPosition == packet) return &d->Stock[i];
    return nullptr;
}

THEORA_FRAME *FindFreeSlot(THEORA_DECODER *d) {
    for (int i = 0; i < d->StockSize; ++i)
        if (!d->Stock[i].Valid) return &d->Stock[i];
    return nullptr;
}

// Distance from the wanted packet forward to packet, wrapping at the end of the stream.
int64_t DistanceAhead(const THEORA_DECODER *d, int64_t from, int64_t to) {
    int64_t distance = to - from;
    if (distance < 0) distance += d->PacketCount;
    return distance;
}

int InStockWindow(const THEORA_DECODER *d, int64_t packet) {
    return DistanceAhead(d, d->WantedPacket, packet) < d->StockSize;
}

void KeepStockWindow(THEORA_DECODER *d) {
    for (int i = 0; i < d->StockSize; ++i)
        if (d->Stock[i].Valid && !InStockWindow(d, d->Stock[i].PacketPosition))
            d->Stock[i].Valid = 0;
}

int CountStock(const THEORA_DECODER *d) {
    int count = 0;
    for (int i = 0; i < d->StockSize; ++i) count += d->Stock[i].Valid ? 1 : 0;
    return count;
}

// A stream shorter than the stock fills only as many entries as it has packets.
int StockWindowSize(const THEORA_DECODER *d) {
    return d->PacketCount < d->StockSize ? (int)d->PacketCount : d->StockSize;
}

void DropStock(THEORA_DECODER *d) {
    for (int i = 0; i < d->StockSize; ++i) d->Stock[i].Valid = 0;
}

// A seek decodes forward from the first page to the target (lock held on entry and exit). When
// the data ends first or the library puts out no picture, the stock stays empty and the thread
// waits for the next seek.
int RunSeek(THEORA_DECODER *d) {
    d->State = THEORA_THREAD_SEEKING;
    int64_t target = d->SeekTarget;
    WinUnlockCriticalSection(&d->Lock);
    int page = -1;
    for (int i = 0; i < d->PageCount; ++i)
        if (d->Pages[i].FirstPacket + d->Pages[i].PacketCount > target) {
            page = i;
            break;
        }
    int decoded = -1;
    if (page >= 0) {
        while (page > 0 && !d->Pages[page].Reserved) --page;
        RewindStream(d, d->Pages[page].Offset);
        int64_t first = d->Pages[page].FirstPacket;
        decoded = DecodeTheoraPackets(d, first, target - first + 1);
    }
    WinLockCriticalSection(&d->Lock, RV_HERE);
    DropStock(d);
    d->SeekRequest = 0;
    d->EndFlag = 0;
    d->DecodeFailed = decoded < 0;
    if (d->DecodeFailed) {
        LogText(L"Theora ムービーのシーク先のフレームをデコードできませんでした\n");
        return -1;
    }
    d->DecoderPosition = target;
    return 0;
}

// Decodes count packets after the decoder position, starting the file again when the stream
// ends before that (lock not held).
int DecodeAhead(THEORA_DECODER *d, int64_t count) {
    int64_t position = d->DecoderPosition;
    if (position + count >= d->PacketCount) {
        int64_t rest = position + count - d->PacketCount + 1;
        RewindStream(d, d->Pages[0].Offset);
        int result = DecodeTheoraPackets(d, 0, rest);
        d->DecoderPosition = rest - 1;
        return result;
    }
    int result = DecodeTheoraPackets(d, position + 1, count);
    d->DecoderPosition = position + count;
    return result;
}

// One round of the decode thread with the lock held; returns 1 when the thread went idle.
int RunDecodeRound(THEORA_DECODER *d) {
    if (d->DecodeFailed) {
        d->State = THEORA_THREAD_IDLE;
        return 1;
    }
    if (!d->EndFlag) KeepStockWindow(d);
    THEORA_FRAME *slot = FindFreeSlot(d);
    if (slot == nullptr || CountStock(d) >= StockWindowSize(d)) {
        if (FindStockEntry(d, d->WantedPacket) != nullptr) {
            d->State = THEORA_THREAD_IDLE;
            d->IdleTime = GetMillisecondCount();
            return 1;
        }
        DropStock(d);
        return 0;
    }
    if (d->EndFlag && FindStockEntry(d, d->DecoderPosition) != nullptr) {
        d->State = THEORA_THREAD_IDLE;
        return 1;
    }
    d->State = THEORA_THREAD_DECODING;
    int64_t position = d->DecoderPosition;
    if (FindStockEntry(d, position) == nullptr && InStockWindow(d, position)) {
        WinUnlockCriticalSection(&d->Lock);
        int stored = StorePicture(d, slot);
        WinLockCriticalSection(&d->Lock, RV_HERE);
        if (stored != 0) {
            d->DecodeFailed = 1;  // no picture or no room for it: fetching gives up
            return 1;
        }
        slot->Valid = 1;
        slot->PacketPosition = position;
        return 0;
    }
    int64_t count = 1;
    if (FindStockEntry(d, d->WantedPacket) == nullptr) {
        count = DistanceAhead(d, position, d->WantedPacket);
        if (count <= 0) count = 1;
    }
    WinUnlockCriticalSection(&d->Lock);
    int result = DecodeAhead(d, count);
    WinLockCriticalSection(&d->Lock, RV_HERE);
    if (result < 0) {
        d->EndFlag = 1;
        return 1;
    }
    return 0;
}

// 2 when the thread ends, 1 when it went idle, 0 otherwise.
int TheoraDecodeStep(THEORA_DECODER *d) {
    SCOPED_DECODER_LOCK lock(d);
    if (d->StopRequest) {
        d->State = THEORA_THREAD_STOPPED;
        return 2;
    }
    if (d->PauseRequest) {
        d->State = THEORA_THREAD_PAUSED;
        return 1;
    }
    if (d->SeekRequest) {
        RunSeek(d);
        return 0;
    }
    if (!d->DecodingAllowed) return 1;
    return RunDecodeRound(d);
}

void TheoraDecodeThreadProc(ENGINE_THREAD *, void *parameter) {
    THEORA_DECODER *d = static_cast<THEORA_DECODER *>(parameter);
    for (;;) {
        int result = TheoraDecodeStep(d);
        if (result == 2) return;
        WinSleep(result == 1 ? 1 : 0);
    }
}

int StartTheoraDecodeThread(THEORA_DECODER *d) {
    d->PauseRequest = 1;
    d->State = THEORA_THREAD_IDLE;
    if (WinCreateThread(&d->Thread, TheoraDecodeThreadProc, d) != 0) {
        LogText(L"Theora ムービーデコード用スレッドの作成に失敗しました\n");
        return -1;
    }
    while (WinResumeThread(&d->Thread) == 0) WinSleep(0);
    return 0;
}

void WaitForThreadState(THEORA_DECODER *d, int state) {
    while (ReadThreadState(d) != state) WinSleep(0);
}

// ---------------------------------------------------------------- frame forms

void ConvertHalfChroma(const THEORA_FRAME *f, IMAGE_BUFFER *image) {
    int width = f->YWidth < image->Width ? f->YWidth : image->Width;
    int height = f->YHeight < image->Height ? f->YHeight : image->Height;
    for (int y = 0; y < height; ++y) {
        const uint8_t *luma = f->YPlane + (size_t)y * f->YPitch;
        const uint8_t *chroma = f->UVPlane + (size_t)(y >> 1) * f->UVPitch;
        uint8_t *out = static_cast<uint8_t *>(image->Pixels) + (size_t)y * image->Pitch;
        for (int x = 0; x < width; ++x) {
            int u = chroma[(x >> 1) * 2], v = chroma[(x >> 1) * 2 + 1];
            int lum = YTable[luma[x]];
            out[x * 4 + 0] = ClampByte((lum + UToB[u]) >> 14);
            out[x * 4 + 1] = ClampByte((lum + UToG[u] + VToG[v]) >> 14);
            out[x * 4 + 2] = ClampByte((lum + VToR[v]) >> 14);
            out[x * 4 + 3] = 255;
        }
    }
}

uint8_t ClampFloat(double value) {
    int cut = (int)value;
    return (uint8_t)(cut < 0 ? 0 : cut > 255 ? 255 : cut);
}

void ConvertAnyChroma(const THEORA_FRAME *f, IMAGE_BUFFER *image) {
    int width = f->YWidth < image->Width ? f->YWidth : image->Width;
    int height = f->YHeight < image->Height ? f->YHeight : image->Height;
    for (int y = 0; y < height; ++y) {
        int chromaRow = y / 2 < f->UVHeight ? y / 2 : f->UVHeight - 1;
        const uint8_t *luma = f->YPlane + (size_t)y * f->YPitch;
        const uint8_t *chroma = f->UVPlane + (size_t)chromaRow * f->UVPitch;
        uint8_t *out = static_cast<uint8_t *>(image->Pixels) + (size_t)y * image->Pitch;
        for (int x = 0; x < width; ++x) {
            int column = x / 2 < f->UVWidth ? x / 2 : f->UVWidth - 1;
            double u = chroma[column * 2] - 128.0, v = chroma[column * 2 + 1] - 128.0;
            double lum = (luma[x] - 16) * 1.164;
            out[x * 4 + 0] = ClampFloat(lum + 2.018 * u);
            out[x * 4 + 1] = ClampFloat(lum - 0.391 * u - 0.813 * v);
            out[x * 4 + 2] = ClampFloat(lum + 1.596 * v);
            out[x * 4 + 3] = 255;
        }
    }
}

int MakePlaneGraph(int *graph, int channels, int width, int height) {
    if (*graph != -1) return 0;
    GRAPH_CREATE_PARAMS params;
    InitGraphCreateParams(&params);
    params.ChannelCount = channels;
    params.ChannelBits = 8;
    *graph = CreateBlankGraph(&params, width, height, 0, 0, 0, 0, 0);
    if (*graph == -1) return -1;
    WatchHandleDeletion(*graph, graph);
    return 0;
}

void DescribePlane(IMAGE_BUFFER *out, int channels, int width, int height, int pitch,
                   void *pixels) {
    std::memset(out, 0, sizeof(*out));
    InitColorFormat(&out->Format, 0, 0, 0, 0, 0, channels, 8, 0);
    out->Width = width;
    out->Height = height;
    out->Pitch = pitch;
    out->Pixels = pixels;
}

// Theora pictures are in video range (luma 16-235, chroma 16-240 around 128) while the YUV
// filter counts in full range; the planes go to their graphs stretched to full range, so that
// the filter gives the colours of the RGB conversion.
struct FULL_RANGE_TABLES {
    uint8_t Luma[256], Chroma[256];
    FULL_RANGE_TABLES() {
        for (int i = 0; i < 256; ++i) {
            int y = ((i - 16) * 255 * 2 + 219) / (219 * 2), c = ((i - 128) * 255 * 2) / 224;
            c = (c + (c < 0 ? -1 : 1)) / 2 + 128;
            Luma[i] = (uint8_t)(i < 16 ? 0 : y > 255 ? 255 : y);
            Chroma[i] = (uint8_t)(c < 0 ? 0 : c > 255 ? 255 : c);
        }
    }
};
const FULL_RANGE_TABLES FullRange;

void StretchPlane(const uint8_t *in, int bytes, const uint8_t *table, uint8_t *out) {
    for (int i = 0; i < bytes; ++i) out[i] = table[in[i]];
}

int TransferPlanes(THEORA_DECODER *d, const THEORA_FRAME *f) {
    if (MakePlaneGraph(&d->YPlaneGraph, 1, f->YWidth, f->YHeight) != 0 ||
        MakePlaneGraph(&d->UVPlaneGraph, 2, f->UVWidth, f->UVHeight) != 0)
        return -1;
    int yBytes = f->YPitch * f->YHeight, uvBytes = f->UVPitch * f->UVHeight;
    uint8_t *stretched = static_cast<uint8_t *>(AllocTracked(yBytes + uvBytes, RV_HERE));
    if (stretched == nullptr) return -1;
    StretchPlane(f->YPlane, yBytes, FullRange.Luma, stretched);
    StretchPlane(f->UVPlane, uvBytes, FullRange.Chroma, stretched + yBytes);
    IMAGE_BUFFER y, uv;
    DescribePlane(&y, 1, f->YWidth, f->YHeight, f->YPitch, stretched);
    DescribePlane(&uv, 2, f->UVWidth, f->UVHeight, f->UVPitch, stretched + yBytes);
    RECT yRect = {0, 0, f->YWidth, f->YHeight};
    RECT uvRect = {0, 0, f->UVWidth, f->UVHeight};
    int result = TransferImageToGraph(&yRect, 0, 0, d->YPlaneGraph, &y, nullptr, 0, 0, 0, 0) |
                 TransferImageToGraph(&uvRect, 0, 0, d->UVPlaneGraph, &uv, nullptr, 0, 0, 0, 0);
    FreeTracked(stretched);
    return result == 0 ? 0 : -1;
}

int PlanesUsable(const THEORA_DECODER *d) {
    return !d->NoPlanesOption && CurrentDrawState.ShadersAvailable;
}

int NothingToFetch(const THEORA_DECODER *d, int wantRgb, int wantPlanes, int wantSurface) {
    int surfaceDue = wantSurface && !d->SurfaceUpToDate && d->SurfaceUsable && !d->SurfaceLost;
    int planesDue = wantPlanes && !d->PlanesUpToDate && PlanesUsable(d);
    int rgbDue = wantRgb && !d->XrgbUpToDate;
    return !surfaceDue && !planesDue && !rgbDue;
}

// Waits for the stock entry of the wanted packet; null when none will come.
THEORA_FRAME *WaitForWantedFrame(THEORA_DECODER *d) {
    for (;;) {
        WinLockCriticalSection(&d->Lock, RV_HERE);
        int state = d->State;
        if (state == THEORA_THREAD_STOPPED || !WinIsThreadValid(&d->Thread)) {
            WinUnlockCriticalSection(&d->Lock);
            return nullptr;
        }
        if (state == THEORA_THREAD_SEEKING || d->SeekRequest) {
            WinUnlockCriticalSection(&d->Lock);
            WinSleep(1);
            continue;
        }
        THEORA_FRAME *entry = FindStockEntry(d, d->WantedPacket);
        int ended = d->EndFlag || d->DecodeFailed;
        WinUnlockCriticalSection(&d->Lock);
        if (entry != nullptr) return entry;
        if (ended) return nullptr;
        WinSleep(0);
    }
}

}  // namespace

// ---------------------------------------------------------------- public operations

void InitYuvToRgbTables() {
    for (int i = -512; i < 768; ++i)
        ClampTableStore[i + 512] = (uint8_t)(i < 0 ? 0 : i > 255 ? 255 : i);
    for (int i = 0; i < 256; ++i) {
        YTable[i] = (i - 16) * 19070;
        VToR[i] = (i - 128) * 26148;
        UToG[i] = -(i - 128) * 6406;
        VToG[i] = -(i - 128) * 13320;
        UToB[i] = (i - 128) * 33062;
    }
}

uint64_t EstimateTheoraDecodingBytes(const theora_info *info, int stockSize) {
    FRAME_LAYOUT f = LayoutOfFrame(info);
    return FIXED_DECODING_BYTES + LibraryDecodingBytes(f) + EngineDecodingBytes(info, f, stockSize);
}

void ConvertYuvFrameToXrgb(const THEORA_FRAME *frame, IMAGE_BUFFER *image) {
    if (ClampTableStore[767] != 255) InitYuvToRgbTables();
    if (frame->UVWidth * 2 == frame->YWidth && frame->UVHeight * 2 == frame->YHeight)
        ConvertHalfChroma(frame, image);
    else
        ConvertAnyChroma(frame, image);
}

THEORA_DECODER *OpenTheoraDecoder(const STREAM_FUNCTIONS *functions, void *stream, int stockSize,
                                  int surfaceOption, int noPlanesOption, void *asyncData,
                                  int *refusedForSize) {
    if (refusedForSize != nullptr) *refusedForSize = 0;
    if (functions == nullptr || stockSize <= 0 || stockSize > 1024) return nullptr;
    char magic[4] = {0, 0, 0, 0};
    if (functions->Read(magic, 1, 4, stream) != 4 || std::memcmp(magic, "OggS", 4) != 0)
        return nullptr;
    functions->Seek(stream, 0, SEEK_SET);

    THEORA_DECODER *d =
        static_cast<THEORA_DECODER *>(AllocTrackedZeroed(sizeof(THEORA_DECODER), RV_HERE));
    if (d == nullptr) {
        LogText(L"Theora ムービーデコード処理用のメモリ確保に失敗しました\n");
        return nullptr;
    }
    WinInitCriticalSection(&d->Lock);
    d->CurrentFrame = -1;
    d->WantedPacket = -1;
    d->YPlaneGraph = d->UVPlaneGraph = -1;
    d->SurfaceOption = surfaceOption;
    d->NoPlanesOption = noPlanesOption;
    ogg_sync_init(&d->Sync);
    theora_info_init(&d->Info);
    theora_comment_init(&d->Comment);
    d->StreamFunctions = *functions;
    d->Stream = stream;

    int headers = ReadTheoraHeaders(d);
    if (headers != 0) {
        if (headers == -2 && refusedForSize != nullptr) *refusedForSize = 1;
        CloseTheoraDecoder(d);
        return nullptr;
    }
    if (CheckDecodingBudget(&d->Info, stockSize) != 0) {
        if (refusedForSize != nullptr) *refusedForSize = 1;
        CloseTheoraDecoder(d);
        return nullptr;
    }
    if (CheckPictureGeometry(&d->Info) != 0) {
        CloseTheoraDecoder(d);
        return nullptr;
    }
    // The thread does not run yet, so the lock is not needed for the set-up.
    if (theora_decode_init(&d->DecoderState, &d->Info) != 0) {
        CloseTheoraDecoder(d);
        return nullptr;
    }
    d->DecoderStateReady = 1;
    RewindStream(d, 0);
    if (ScanIndex(d) != 0) {
        CloseTheoraDecoder(d);
        return nullptr;
    }
    ResetTheoraSurface(d, asyncData);
    int failed = 0;
    {
        SCOPED_DECODER_LOCK lock(d);
        // As large as the picture a movie shows; the conversion fills it from the coded frame's
        // top left corner, as far as it reaches.
        if (CreateXrgb8ImageBuffer((int)d->Info.frame_width, (int)d->Info.frame_height,
                                   &d->FrameImage) != 0) {
            LogText(L"Theora ムービーデコードフレームストック用画像バッファの確保に失敗しました\n");
            failed = 1;
        } else {
            d->Stock = static_cast<THEORA_FRAME *>(
                AllocTrackedZeroed(stockSize * (int)sizeof(THEORA_FRAME), RV_HERE));
            if (d->Stock == nullptr) {
                LogText(L"Theora ムービーデコードフレームストック用のメモリ確保に失敗しました\n");
                failed = 1;
            } else {
                d->StockSize = stockSize;
            }
        }
    }
    if (failed || StartTheoraDecodeThread(d) != 0) {
        CloseTheoraDecoder(d);
        return nullptr;
    }
    SeekTheoraFrame(d, 0);
    {
        SCOPED_DECODER_LOCK lock(d);
        d->DecodingAllowed = 1;
    }
    if (FetchTheoraFrame(d, 1, 1, 1, asyncData) != 1) {
        LogText(L"Theora ムービーの最初のフレームをデコードできませんでした\n");
        CloseTheoraDecoder(d);
        return nullptr;
    }
    return d;
}

int CloseTheoraDecoder(THEORA_DECODER *d) {
    if (d == nullptr) return 0;
    if (d->Thread.Thread != nullptr) {
        WinLockCriticalSection(&d->Lock, RV_HERE);
        d->StopRequest = 1;
        WinUnlockCriticalSection(&d->Lock);
        WaitForThreadState(d, THEORA_THREAD_STOPPED);
        WinCloseThread(&d->Thread);
    }
    if (d->Stock != nullptr)
        for (int i = 0; i < d->StockSize; ++i) FreeFramePlanes(&d->Stock[i]);
    FreeTracked(d->Stock);
    ResetTheoraSurface(d, nullptr);
    FreeTracked(d->Pages);
    FreeTracked(d->FrameTable);
    FreeTracked(d->KeyFrameFlags);
    ReleaseImageBuffer(&d->FrameImage);
    if (d->YPlaneGraph != -1) DeleteHandle(d->YPlaneGraph);
    if (d->UVPlaneGraph != -1) DeleteHandle(d->UVPlaneGraph);
    if (d->StreamStateReady) ogg_stream_clear(&d->StreamState);
    if (d->DecoderStateReady) theora_clear(&d->DecoderState);
    theora_comment_clear(&d->Comment);
    theora_info_clear(&d->Info);
    ogg_sync_clear(&d->Sync);
    WinDeleteCriticalSection(&d->Lock);
    FreeTracked(d);
    return 0;
}

int GetTheoraInfo(THEORA_DECODER *d, THEORA_INFO *out) {
    out->FramesPerSecond = (double)d->Info.fps_numerator / (double)d->Info.fps_denominator;
    out->FrameCount = d->FrameCount;
    out->Width = (int)d->Info.frame_width;
    out->Height = (int)d->Info.frame_height;
    return 0;
}

int GetTheoraCurrentFrame(THEORA_DECODER *d) { return d->CurrentFrame; }

int AdvanceTheoraFrames(THEORA_DECODER *d, int frames) {
    if (frames <= 0) return 0;
    SCOPED_DECODER_LOCK lock(d);
    int64_t next = (int64_t)d->CurrentFrame + frames;
    if (next >= d->FrameCount) next -= d->FrameCount;
    if (next >= d->FrameCount || next < 0) next %= d->FrameCount;
    d->CurrentFrame = (int)next;
    d->WantedPacket = d->FrameTable[d->CurrentFrame];
    d->XrgbUpToDate = d->SurfaceUpToDate = d->PlanesUpToDate = 0;
    return 0;
}

int SeekTheoraFrame(THEORA_DECODER *d, int frame) {
    if (frame < 0) frame = 0;
    if (frame > d->FrameCount - 1) frame = d->FrameCount - 1;
    int64_t packet = d->FrameTable[frame];
    WinLockCriticalSection(&d->Lock, RV_HERE);
    if (packet == d->WantedPacket) {
        d->CurrentFrame = frame;
        WinUnlockCriticalSection(&d->Lock);
        return 0;
    }
    d->XrgbUpToDate = d->SurfaceUpToDate = d->PlanesUpToDate = 0;
    d->PauseRequest = 1;
    WinUnlockCriticalSection(&d->Lock);
    WaitForThreadState(d, THEORA_THREAD_PAUSED);
    SCOPED_DECODER_LOCK lock(d);
    d->WantedPacket = packet;
    d->CurrentFrame = frame;
    d->SeekTarget = packet;
    d->SeekRequest = 1;
    d->PauseRequest = 0;
    return 0;
}

int FetchTheoraFrame(THEORA_DECODER *d, int wantRgb, int wantPlanes, int wantSurface, void *) {
    if (NothingToFetch(d, wantRgb, wantPlanes, wantSurface)) return 0;
    THEORA_FRAME *frame = WaitForWantedFrame(d);
    if (frame == nullptr) return 0;
    if (wantSurface && !d->SurfaceUpToDate && d->SurfaceUsable && !d->SurfaceLost)
        WinCopyFrameToTheoraSurface(d, frame);
    if (wantPlanes && !d->PlanesUpToDate && PlanesUsable(d)) {
        if (TransferPlanes(d, frame) == 0) d->PlanesUpToDate = 1;
    }
    if (wantRgb && !d->XrgbUpToDate) {
        ConvertYuvFrameToXrgb(frame, &d->FrameImage);
        d->XrgbUpToDate = 1;
    }
    return 1;
}

const IMAGE_BUFFER *GetTheoraFrameImage(THEORA_DECODER *d) {
    if (!d->XrgbUpToDate) FetchTheoraFrame(d, 1, 0, 0, nullptr);
    return &d->FrameImage;
}

int GetTheoraYPlaneGraph(THEORA_DECODER *d) { return d->YPlaneGraph; }
int GetTheoraUVPlaneGraph(THEORA_DECODER *d) { return d->UVPlaneGraph; }

// No operation of the engine creates the YUV surface; the slot only serves one a caller put there.
void *GetTheoraYuvSurface(THEORA_DECODER *d) {
    if (d->YuvSurface == nullptr || !d->SurfaceUsable) return nullptr;
    return *d->YuvSurface;
}

int MarkTheoraSurfaceLost(THEORA_DECODER *d) {
    d->SurfaceLost = 1;
    return 0;
}

int ResetTheoraSurface(THEORA_DECODER *d, void *) {
    d->SurfaceFormat = 0;
    d->SurfaceUsable = 0;
    d->SurfaceUpToDate = 0;
    return 0;
}

}  // namespace Ruvio
