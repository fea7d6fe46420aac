// The links of a chained Ogg file, found by one walk over its pages before vorbisfile or opusfile
// sees it. Both libraries find the links of a chained file by a search over the serial numbers of
// its pages, read the headers of every link they find and keep them all until the file is closed;
// where a later link fails their open, what they kept of it or of the links before it is lost to
// them and never freed. So the walk counts the links and what their headers take, and reads each
// link's page structure the way the search will, before the library is given the file: the search
// then finds the links the walk found, and the links together fit the limits.
#include "RvSoundConvertInternal.h"

#include "RvMemory.h"

#include <ogg/ogg.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace Ruvio {

namespace {

constexpr int kChainReadBytes = 65536;
// Streams multiplexed in one link: a movie has two or three.
constexpr int kMostStreamsInALink = 64;
// Page captures inside other pages that are looked at; a real file has one in gigabytes by chance.
constexpr int kMostCapturesInsidePages = 16;
// The longest an Ogg page can be: its header, 255 lacing values and 255 segments of 255 bytes.
constexpr int kLongestPage = 27 + 255 + 255 * 255;

const wchar_t *const kTooManyLinks = L"the file has too many chained links";
const wchar_t *const kTooManyStreams = L"a link has too many streams";
const wchar_t *const kStrayPage = L"a page belongs to no stream its link began";
const wchar_t *const kSerialInTwoLinks = L"two links have streams of the same serial number";
const wchar_t *const kPagesInsidePages = L"the file holds pages inside other pages";
const wchar_t *const kUntimedLink = L"a link between others has no timed audio page";
const wchar_t *const kHeadersTooLong = L"the links' headers are too long";

struct CHAIN_WALK {
    const OGG_CHAIN_RULES *Rules;
    OGG_CHAIN *Chain;
    int32_t Serials[kMostStreamsInALink];  // the streams the current link began
    int SerialCount;
    int32_t *AllSerials;  // the streams every link began, one entry each
    int AllSerialCount;
    int AllSerialCapacity;
    bool InBeginnings;  // the link's pages so far all begin streams
    ogg_stream_state Headers;  // the current link's stream of the method, while its headers are read
    int32_t HeaderSerial;
    int HeaderPackets;  // -1 before the link's stream of the method begins
    uint8_t Identification[32];  // the first bytes of that stream's identification packet
    int64_t HeaderBytes;  // of every link's header pages
    // A page of the link's stream after its headers has a granule position. vorbisfile, having read
    // a link's headers, reads on to the first such page to find where its samples start; where a
    // stream's first page comes first, that page is lost to the search for the link after it,
    // which then fails.
    bool Timed;
    bool Done;  // the stream is not of the method: its library refuses it from its first pages
    bool TooManyStreamsFirst;  // more streams began than are kept before the method's: not given it either
    int64_t Captures[kMostCapturesInsidePages];
    int CaptureCount;
    const wchar_t *Problem;
};

bool BeganInLink(const CHAIN_WALK *walk, int32_t serial) {
    for (int i = 0; i < walk->SerialCount; i++)
        if (walk->Serials[i] == serial) return true;
    return false;
}

// Keeps a serial number a link began, to find one that two links begin.
bool NoteSerial(CHAIN_WALK *walk, int32_t serial) {
    if (walk->AllSerialCount == walk->AllSerialCapacity) {
        int capacity = walk->AllSerialCapacity ? 2 * walk->AllSerialCapacity : 256;
        void *grown = ReallocTracked(walk->AllSerials, capacity * static_cast<int>(sizeof(int32_t)), RV_HERE);
        if (!grown) return false;
        walk->AllSerials = static_cast<int32_t *>(grown);
        walk->AllSerialCapacity = capacity;
    }
    walk->AllSerials[walk->AllSerialCount++] = serial;
    return true;
}

// Where the packet the library takes for a stream's identification lies in a beginning page's
// body, -1 when the page holds no identification of the method.
int64_t IdentificationStart(const CHAIN_WALK *walk, const ogg_page &page) {
    const OGG_CHAIN_RULES *rules = walk->Rules;
    int64_t start = 0, length = 0;
    if (!FirstPacketOfPage(page.header + 27, page.header[26], ogg_page_continued(&page) != 0, &start, &length))
        return -1;
    bool identifies = page.body_len - start >= rules->IdentificationBytes &&
                      std::memcmp(page.body + start, rules->Signature, std::strlen(rules->Signature)) == 0;
    return identifies ? start : -1;
}

// The link before ends: its headers must have been read. A first link with no stream of the
// method is no file of the method, which its library refuses.
void EndLink(CHAIN_WALK *walk) {
    if (walk->Chain->Links == 1 && walk->HeaderPackets < 0) walk->Done = true;
    else if (walk->Chain->Links > 0 && walk->HeaderPackets < walk->Rules->HeaderPackets && !walk->Problem)
        walk->Problem = kOggChainDamagedHeaders;
}

void BeginLink(CHAIN_WALK *walk, int64_t offset) {
    EndLink(walk);
    if (walk->Rules->InnerLinksTimed && walk->Chain->Links >= 2 && !walk->Timed && !walk->Problem)
        walk->Problem = kUntimedLink;
    if (walk->Chain->Links == walk->Rules->MostLinks) {
        walk->Problem = kTooManyLinks;
        return;
    }
    walk->Chain->Offsets[walk->Chain->Links++] = offset;
    walk->SerialCount = 0;
    walk->InBeginnings = true;
    walk->HeaderPackets = -1;
    walk->Timed = false;
}

// Gives a page of the link's stream of the method to its headers, each of which the method
// measures.
void ReadHeaders(CHAIN_WALK *walk, ogg_page *page) {
    const OGG_CHAIN_RULES *rules = walk->Rules;
    if (walk->HeaderPackets < 0 || ogg_page_serialno(page) != walk->HeaderSerial) return;
    if (walk->HeaderPackets >= rules->HeaderPackets) {
        walk->Timed = walk->Timed || ogg_page_granulepos(page) != -1;
        return;
    }
    // The libraries gather a header packet by growing its buffer a page at a time, and keep it.
    if ((walk->HeaderBytes += page->body_len) > kMostOggHeaderBytes) {
        walk->Problem = kHeadersTooLong;
        return;
    }
    if (ogg_stream_pagein(&walk->Headers, page) != 0) return;
    ogg_packet packet;
    int result;
    while (walk->HeaderPackets < rules->HeaderPackets &&
           (result = ogg_stream_packetout(&walk->Headers, &packet)) != 0) {
        if (result < 0) {
            walk->Problem = kOggChainDamagedHeaders;  // the libraries refuse headers with a gap
            return;
        }
        int index = walk->HeaderPackets++;
        if (index > 0 && rules->MeasureHeader)
            walk->Problem = rules->MeasureHeader(walk->Chain, walk->Identification, index, packet);
        if (walk->Problem) return;
    }
}

void BeginStream(CHAIN_WALK *walk, ogg_page *page, int64_t offset) {
    int32_t serial = ogg_page_serialno(page);
    if (!walk->InBeginnings) BeginLink(walk, offset);
    if (walk->Problem) return;
    if (walk->SerialCount == kMostStreamsInALink) {
        // A first link whose stream of the method has not begun yet is taken for a file of another
        // format, which the library, comparing each stream with every other, is not given either.
        if (walk->Chain->Links == 1 && walk->HeaderPackets < 0) walk->Done = walk->TooManyStreamsFirst = true;
        else walk->Problem = kTooManyStreams;
        return;
    }
    walk->Serials[walk->SerialCount++] = serial;
    if (!NoteSerial(walk, serial)) walk->Problem = kTooManyStreams;
    // The libraries decode the first stream of their method in a link.
    int64_t start = walk->HeaderPackets < 0 ? IdentificationStart(walk, *page) : -1;
    if (start < 0) return;
    ogg_stream_reset_serialno(&walk->Headers, serial);
    walk->HeaderSerial = serial;
    walk->HeaderPackets = 0;
    std::memset(walk->Identification, 0, sizeof(walk->Identification));
    std::memcpy(walk->Identification, page->body + start,
                std::min<size_t>(static_cast<size_t>(page->body_len - start), sizeof(walk->Identification)));
}

void TakePage(CHAIN_WALK *walk, ogg_page *page, int64_t offset) {
    int32_t serial = ogg_page_serialno(page);
    bool begins = ogg_page_bos(page) != 0;
    if (walk->Chain->Links == 0) {
        // The libraries take a file whose first page begins a stream.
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

// Notes where a page's bytes hold the capture pattern that begins a page: the libraries, which
// look for pages from wherever their search lands, would look at it.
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

// Whether a serial number begins streams in two links: the search for the links, which tells a
// link by the serial numbers of its streams, would then find other links than the walk.
bool SerialInTwoLinks(CHAIN_WALK *walk) {
    std::sort(walk->AllSerials, walk->AllSerials + walk->AllSerialCount);
    return std::adjacent_find(walk->AllSerials, walk->AllSerials + walk->AllSerialCount) !=
           walk->AllSerials + walk->AllSerialCount;
}

// Why a file of another format is refused without a word.
const wchar_t *const kOtherFormat = L"";

// Walks every page of the stream from its position (which is kept): null when the file may be
// handed over, else why it is refused. A stream that the library refuses as not of its method from
// its first pages is handed over.
const wchar_t *WalkOggChain(SOUND_CONVERTER *converter, const OGG_CHAIN_RULES *rules, OGG_CHAIN *chain) {
    chain->Links = 0;
    chain->KeptBytes = 0;
    CHAIN_WALK walk;
    std::memset(&walk, 0, sizeof(walk));
    walk.Rules = rules;
    walk.Chain = chain;
    walk.HeaderPackets = -1;
    ogg_stream_init(&walk.Headers, 0);
    int64_t start = TellConverterStream(converter);
    WalkPages(converter, &walk, start);
    ogg_stream_clear(&walk.Headers);
    if (!walk.Done && !walk.Problem) EndLink(&walk);
    if (!walk.Problem && !walk.Done && SerialInTwoLinks(&walk)) walk.Problem = kSerialInTwoLinks;
    FreeTracked(walk.AllSerials);
    for (int i = 0; i < walk.CaptureCount && !walk.Problem && !walk.Done; i++)
        if (CaptureBeginsAPage(converter, walk.Captures[i])) walk.Problem = kPagesInsidePages;
    SeekConverterStream(converter, start, SEEK_ORIGIN_START);
    if (walk.Done) return walk.TooManyStreamsFirst ? kOtherFormat : nullptr;
    return walk.Problem;
}

}  // namespace

const wchar_t *const kOggChainDamagedHeaders = L"the stream's headers are damaged";

int CheckOggChain(SOUND_CONVERTER *converter, const OGG_CHAIN_RULES *rules) {
    OGG_CHAIN chain = {};
    chain.Offsets = static_cast<int64_t *>(AllocTracked(rules->MostLinks * static_cast<int>(sizeof(int64_t)), RV_HERE));
    if (!chain.Offsets) return -1;
    int64_t start = TellConverterStream(converter);
    int64_t remaining = GetConverterStreamRemaining(converter);
    int64_t end = remaining < 0 ? INT64_MAX : start + remaining;
    const wchar_t *problem = WalkOggChain(converter, rules, &chain);
    for (int link = 1; !problem && link < chain.Links; link++) {
        int64_t linkEnd = link + 1 < chain.Links ? chain.Offsets[link + 1] : end;
        SeekConverterStream(converter, chain.Offsets[link], SEEK_ORIGIN_START);
        if (!rules->LinkOpens(converter, linkEnd)) problem = kOggChainDamagedHeaders;
    }
    FreeTracked(chain.Offsets);
    SeekConverterStream(converter, start, SEEK_ORIGIN_START);
    if (!problem) return 0;
    if (problem == kOtherFormat) return kNotOfMethod;
    LogSoundConvertFault(rules->Method, problem);
    return -1;
}

}  // namespace Ruvio
