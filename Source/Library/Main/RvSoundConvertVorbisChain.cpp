// The links of an Ogg Vorbis file, found by one walk over its pages before vorbisfile sees it.
// vorbisfile's open finds the links of a chained file by a search that recurses once a link, and
// unpacks the setup of every link it finds and keeps them all until the file is closed; where a
// later link's headers fail, the links found before it are lost to it and never freed. So the
// walk counts the links, measures what every link's setup will take, and reads each link's page
// structure the way the search will, before the library is given the file: the search then finds
// the links the walk found, and the links together fit the limits.
#include "RvSoundConvertInternal.h"

#include <ogg/ogg.h>

#include <cstring>

namespace Ruvio {

namespace {

constexpr int kChainReadBytes = 65536;
// Where no Ogg page begins in this many bytes the stream is no Ogg stream, as vorbisfile too
// decides: a file of another format is not read to its end.
constexpr int64_t kMostBytesBeforeAPage = 65536;
// Streams multiplexed in one link: a movie has two or three.
constexpr int kMostStreamsInALink = 64;
// Page captures inside other pages that are looked at; a real file has one in gigabytes by chance.
constexpr int kMostCapturesInsidePages = 16;
// The longest an Ogg page can be: its header, 255 lacing values and 255 segments of 255 bytes.
constexpr int kLongestPage = 27 + 255 + 255 * 255;

const wchar_t *const kTooManyLinks = L"the file has too many chained links";
const wchar_t *const kTooManyStreams = L"a link has too many streams";
const wchar_t *const kStrayPage = L"a page belongs to no stream its link began";
const wchar_t *const kPagesInsidePages = L"the file holds pages inside other pages";
const wchar_t *const kUntimedLink = L"a link between others has no timed audio page";
const wchar_t *const kDamagedHeaders = L"the stream's headers are damaged";
const wchar_t *const kCodebookTooLarge = L"a codebook has more entries than the decoder can build";
const wchar_t *const kSetupsTooLarge = L"the stream's codebooks would take too much memory";

struct CHAIN_WALK {
    VORBIS_CHAIN *Chain;
    int32_t Serials[kMostStreamsInALink];  // the streams the current link began
    int SerialCount;
    bool InBeginnings;  // the link's pages so far all begin streams
    ogg_stream_state Headers;  // the current link's Vorbis stream, while its headers are read
    int32_t HeaderSerial;
    int HeaderPackets;  // -1 before the link's Vorbis stream begins
    int Channels;
    // A page of the link's Vorbis stream after its headers has a granule position. vorbisfile,
    // having read a link's headers, reads on to the first such page to find where its samples
    // start; where a stream's first page comes first, that page is lost to the search for the
    // link after it, which then fails.
    bool Timed;
    bool Done;  // the stream is no Vorbis file: vorbisfile refuses it from its first pages
    int64_t Captures[kMostCapturesInsidePages];
    int CaptureCount;
    const wchar_t *Problem;
};

bool BeganInLink(const CHAIN_WALK *walk, int32_t serial) {
    for (int i = 0; i < walk->SerialCount; i++)
        if (walk->Serials[i] == serial) return true;
    return false;
}

bool IsVorbisIdentification(const ogg_page &page) {
    return page.body_len >= 30 && std::memcmp(page.body, "\x01vorbis", 7) == 0;
}

// The link before ends: its setup must have been measured. A first link with no Vorbis stream is
// no Vorbis file, which vorbisfile refuses.
void EndLink(CHAIN_WALK *walk) {
    if (walk->Chain->Links == 1 && walk->HeaderPackets < 0) walk->Done = true;
    else if (walk->Chain->Links > 0 && walk->HeaderPackets < 3 && !walk->Problem) walk->Problem = kDamagedHeaders;
}

void BeginLink(CHAIN_WALK *walk, int64_t offset) {
    EndLink(walk);
    if (walk->Chain->Links >= 2 && !walk->Timed && !walk->Problem) walk->Problem = kUntimedLink;
    if (walk->Chain->Links == kMostVorbisLinks) {
        walk->Problem = kTooManyLinks;
        return;
    }
    walk->Chain->Offsets[walk->Chain->Links++] = offset;
    walk->SerialCount = 0;
    walk->InBeginnings = true;
    walk->HeaderPackets = -1;
    walk->Timed = false;
}

void MeasureSetup(CHAIN_WALK *walk, const ogg_packet &packet) {
    long mostEntries = 0;
    int64_t cost = MeasureVorbisSetup(packet.packet, packet.bytes, walk->Channels, &mostEntries);
    if (mostEntries > kMostVorbisCodebookEntries) walk->Problem = kCodebookTooLarge;
    else if (cost < 0) walk->Problem = kDamagedHeaders;
    else if ((walk->Chain->SetupBytes += cost) > kMostVorbisSetupBytes) walk->Problem = kSetupsTooLarge;
}

// Gives a page of the link's Vorbis stream to its headers; the third packet is the setup.
void ReadHeaders(CHAIN_WALK *walk, ogg_page *page) {
    if (walk->HeaderPackets < 0 || ogg_page_serialno(page) != walk->HeaderSerial) return;
    if (walk->HeaderPackets >= 3) {
        walk->Timed = walk->Timed || ogg_page_granulepos(page) != -1;
        return;
    }
    if (ogg_stream_pagein(&walk->Headers, page) != 0) return;
    ogg_packet packet;
    int result;
    while (walk->HeaderPackets < 3 && (result = ogg_stream_packetout(&walk->Headers, &packet)) != 0) {
        if (result < 0) {
            walk->Problem = kDamagedHeaders;  // the library refuses headers with a gap
            return;
        }
        if (++walk->HeaderPackets == 3) MeasureSetup(walk, packet);
    }
}

void BeginStream(CHAIN_WALK *walk, ogg_page *page, int64_t offset) {
    int32_t serial = ogg_page_serialno(page);
    if (!walk->InBeginnings) BeginLink(walk, offset);
    if (walk->Problem) return;
    if (walk->SerialCount == kMostStreamsInALink) {
        walk->Problem = kTooManyStreams;
        return;
    }
    walk->Serials[walk->SerialCount++] = serial;
    // vorbisfile decodes the first Vorbis stream of a link.
    if (walk->HeaderPackets >= 0 || !IsVorbisIdentification(*page)) return;
    ogg_stream_reset_serialno(&walk->Headers, serial);
    walk->HeaderSerial = serial;
    walk->HeaderPackets = 0;
    walk->Channels = page->body[11];
}

void TakePage(CHAIN_WALK *walk, ogg_page *page, int64_t offset) {
    int32_t serial = ogg_page_serialno(page);
    bool begins = ogg_page_bos(page) != 0;
    if (walk->Chain->Links == 0) {
        // vorbisfile takes a file whose first page begins a stream.
        if (!begins) {
            walk->Done = true;
            return;
        }
        BeginLink(walk, offset);
    }
    if (begins && !BeganInLink(walk, serial)) {
        BeginStream(walk, page, offset);
    } else if (!BeganInLink(walk, serial)) {
        // The search for the links would take this page for the start of the next link.
        walk->Problem = kStrayPage;
    } else if (!begins) {
        walk->InBeginnings = false;
    }
    if (walk->Problem) return;
    if (walk->Chain->Links == 1 && !walk->InBeginnings && walk->HeaderPackets < 0) EndLink(walk);
    if (!walk->Done) ReadHeaders(walk, page);
}

// Notes where a page's bytes hold the capture pattern that begins a page: vorbisfile, which looks
// for pages from wherever its search lands, would look at it.
void NoteCapturesInside(CHAIN_WALK *walk, const ogg_page &page, int64_t offset) {
    const uint8_t *bytes = page.header;
    int64_t length = page.header_len + page.body_len;
    for (int64_t at = 1; at + 4 <= length; at++) {
        if (bytes[at] != 'O' || std::memcmp(bytes + at, "OggS", 4) != 0) continue;
        if (walk->CaptureCount == kMostCapturesInsidePages) {
            walk->Problem = kPagesInsidePages;
            return;
        }
        walk->Captures[walk->CaptureCount++] = offset + at;
    }
}

// Whether a capture pattern at `offset` begins a whole page, or claims one that runs past the end
// of the file: a search that lands before it would then find a page the walk did not, or stop there.
bool CaptureBeginsAPage(SOUND_CONVERTER *converter, int64_t offset) {
    SeekConverterStream(converter, offset, SEEK_ORIGIN_START);
    ogg_sync_state sync;
    ogg_sync_init(&sync);
    long result;
    int64_t fed = 0;
    while ((result = ogg_sync_pageseek(&sync, nullptr)) == 0 && fed < kLongestPage) {
        int64_t got = FeedOggSync(converter, &sync, kChainReadBytes);
        if (got == 0) break;
        fed += got;
    }
    ogg_sync_clear(&sync);
    return result >= 0;
}

void WalkPages(SOUND_CONVERTER *converter, CHAIN_WALK *walk, int64_t start) {
    ogg_sync_state sync;
    ogg_sync_init(&sync);
    int64_t offset = start, fed = 0;
    while (!walk->Problem && !walk->Done) {
        ogg_page page;
        long result = ogg_sync_pageseek(&sync, &page);
        if (result == 0) {
            if (walk->Chain->Links == 0 && fed >= kMostBytesBeforeAPage) break;
            int64_t got = FeedOggSync(converter, &sync, kChainReadBytes);
            if (got == 0) break;
            fed += got;
        } else if (result < 0) {
            offset -= result;
        } else {
            NoteCapturesInside(walk, page, offset);
            if (!walk->Problem) TakePage(walk, &page, offset);
            offset += result;
        }
    }
    ogg_sync_clear(&sync);
}

}  // namespace

const wchar_t *WalkVorbisChain(SOUND_CONVERTER *converter, VORBIS_CHAIN *chain) {
    chain->Links = 0;
    chain->SetupBytes = 0;
    CHAIN_WALK walk;
    std::memset(&walk, 0, sizeof(walk));
    walk.Chain = chain;
    walk.HeaderPackets = -1;
    ogg_stream_init(&walk.Headers, 0);
    int64_t start = TellConverterStream(converter);
    WalkPages(converter, &walk, start);
    ogg_stream_clear(&walk.Headers);
    if (!walk.Done) EndLink(&walk);
    for (int i = 0; i < walk.CaptureCount && !walk.Problem && !walk.Done; i++)
        if (CaptureBeginsAPage(converter, walk.Captures[i])) walk.Problem = kPagesInsidePages;
    SeekConverterStream(converter, start, SEEK_ORIGIN_START);
    return walk.Done ? nullptr : walk.Problem;
}

}  // namespace Ruvio
