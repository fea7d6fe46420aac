// What the packets of an Ogg file can decode to, counted from its pages without decoding them. The
// length an Ogg file reports is the granule position of its last page: one number that a page
// added at the end can set to anything. The packets themselves cannot lie about what their decoder
// makes of them, so a whole decode is sized by them instead.
#include "RvSoundConvertInternal.h"

#include "RvMemory.h"

#include <ogg/ogg.h>

#include <algorithm>

namespace Ruvio {

namespace {

constexpr int kOggReadBytes = 65536;

// One serial number the library decodes, with the packet it is assembling. Links that share a
// serial number are merged: the packet count then uses the most any of them can make.
struct SERIAL_WALK {
    OGG_DECODED_STREAM Stream;
    int32_t NextSequence;  // page sequence number expected next, -1 before the first page
    uint8_t Head[2];       // the first bytes of the packet being assembled
    int32_t HeadBytes;
    int64_t Length;
    bool Open;             // a packet began on an earlier page and is not finished
};

bool BySerial(const SERIAL_WALK &a, const SERIAL_WALK &b) { return a.Stream.Serial < b.Stream.Serial; }

// The streams sorted by serial number, those sharing one merged; the count kept, 0 when the list
// cannot be made.
int BuildSerialWalks(const OGG_DECODED_STREAM *streams, int count, SERIAL_WALK **out) {
    *out = nullptr;
    if (count <= 0 || count > kMostOggDecodedStreams) return 0;
    auto *walks = static_cast<SERIAL_WALK *>(AllocTrackedZeroed(count * static_cast<int>(sizeof(SERIAL_WALK)), RV_HERE));
    if (!walks) return 0;
    for (int i = 0; i < count; i++) {
        walks[i].Stream = streams[i];
        walks[i].NextSequence = -1;
    }
    std::sort(walks, walks + count, BySerial);
    int kept = 1;
    for (int i = 1; i < count; i++) {
        OGG_DECODED_STREAM &last = walks[kept - 1].Stream;
        const OGG_DECODED_STREAM &next = walks[i].Stream;
        if (last.Serial != next.Serial) {
            walks[kept++] = walks[i];
            continue;
        }
        last.FrameBytes = std::max(last.FrameBytes, next.FrameBytes);
        last.MostPacketSamples = std::max(last.MostPacketSamples, next.MostPacketSamples);
        last.Codec = nullptr;  // which link's setup a packet follows is not known
    }
    *out = walks;
    return kept;
}

SERIAL_WALK *FindSerial(SERIAL_WALK *walks, int count, int serial) {
    SERIAL_WALK key = {};
    key.Stream.Serial = serial;
    SERIAL_WALK *found = std::lower_bound(walks, walks + count, key, BySerial);
    return found != walks + count && found->Stream.Serial == serial ? found : nullptr;
}

void AddPacketBytes(SERIAL_WALK *walk, const uint8_t *bytes, int length) {
    for (int i = 0; i < length && walk->HeadBytes < 2; i++) walk->Head[walk->HeadBytes++] = bytes[i];
    walk->Length += length;
}

// Output bytes of the packets that end on this page. The page is taken as libogg's stream state
// takes it: a gap in the page sequence drops an unfinished packet, and a page that continues a
// packet whose beginning was not seen skips that packet's rest.
int64_t CountPage(SERIAL_WALK *walk, const ogg_page &page, OGG_PACKET_SAMPLES samplesOf) {
    int sequence = static_cast<int>(ogg_page_pageno(&page));
    if (walk->NextSequence != sequence) walk->Open = false;
    walk->NextSequence = sequence + 1;
    int segments = page.header[26];
    const uint8_t *lacing = page.header + 27;
    const uint8_t *body = page.body;
    int segment = 0;
    if (ogg_page_continued(&page) && !walk->Open) {
        while (segment < segments) {
            int value = lacing[segment++];
            body += value;
            if (value < 255) break;
        }
    }
    int64_t bytes = 0;
    for (; segment < segments; segment++) {
        if (!walk->Open) {
            walk->Open = true;
            walk->HeadBytes = 0;
            walk->Length = 0;
        }
        int value = lacing[segment];
        AddPacketBytes(walk, body, value);
        body += value;
        if (value == 255) continue;
        bytes += samplesOf(&walk->Stream, walk->Head, walk->HeadBytes, walk->Length) * walk->Stream.FrameBytes;
        walk->Open = false;
    }
    return bytes;
}

int64_t CountPages(SOUND_CONVERTER *converter, SERIAL_WALK *walks, int count, OGG_PACKET_SAMPLES samplesOf,
                   int64_t limit) {
    ogg_sync_state sync;
    ogg_sync_init(&sync);
    int64_t total = 0;
    while (total < limit) {
        ogg_page page;
        int result = ogg_sync_pageout(&sync, &page);
        if (result == 0 && FeedOggSync(converter, &sync, kOggReadBytes) == 0) break;
        if (result != 1) continue;
        SERIAL_WALK *walk = FindSerial(walks, count, ogg_page_serialno(&page));
        if (walk) total += CountPage(walk, page, samplesOf);
    }
    ogg_sync_clear(&sync);
    return total;
}

}  // namespace

int64_t MeasureOggPacketOutput(SOUND_CONVERTER *converter, const OGG_DECODED_STREAM *streams, int count,
                               OGG_PACKET_SAMPLES samplesOf, int64_t limit) {
    SERIAL_WALK *walks = nullptr;
    int kept = BuildSerialWalks(streams, count, &walks);
    if (!walks) return -1;
    int64_t position = TellConverterStream(converter);
    int64_t total = -1;
    if (position >= 0 && SeekConverterStream(converter, 0, SEEK_ORIGIN_START) == 0) {
        total = CountPages(converter, walks, kept, samplesOf, limit);
        SeekConverterStream(converter, position, SEEK_ORIGIN_START);
    }
    FreeTracked(walks);
    return total;
}

}  // namespace Ruvio
