// What a Vorbis stream's codebooks will cost the decoder, read from its setup header before the
// library builds them. A codebook's header gives its number of entries and the number of values in
// each entry's vector; the library builds a table of the vectors of all used entries, computed
// from a few quantised values rather than read, so a setup header of a few bytes can claim
// hundreds of megabytes (and the library writes through the null pointer of a failed allocation).
#include "RvSoundConvertInternal.h"

#include <ogg/ogg.h>

#include <cstring>

namespace Ruvio {

namespace {

constexpr long kCodebookSync = 0x564342;
// Besides its vector, the library keeps for each used entry its codeword, length, index and the
// lookup tables built from them.
constexpr int64_t kCodebookBytesPerEntry = 16;
constexpr int kOggReadBytes = 4096;
// Where no Ogg page begins in this many bytes the stream is no Ogg stream, as vorbisfile too
// decides: a file of another format is not read to its end.
constexpr int64_t kMostBytesBeforeAPage = 65536;

int BitsFor(long value) {
    int bits = 0;
    for (; value > 0; value >>= 1) bits++;
    return bits;
}

// Whether a read went past the packet's end (the packer then stands one bit past it).
bool Overrun(oggpack_buffer *packet) { return oggpack_bits(packet) > int64_t(packet->storage) * 8; }

// Reads past the codeword lengths of a codebook of `entries` entries; the number of used entries,
// -1 where they break the format.
long ReadCodewordLengths(oggpack_buffer *packet, long entries) {
    long used = 0;
    if (oggpack_read(packet, 1) == 0) {
        bool sparse = oggpack_read(packet, 1) == 1;
        for (long i = 0; i < entries; i++) {
            if (Overrun(packet)) return -1;
            if (sparse && oggpack_read(packet, 1) != 1) continue;
            oggpack_read(packet, 5);
            used++;
        }
        return Overrun(packet) ? -1 : used;
    }
    long length = oggpack_read(packet, 5) + 1;
    for (long i = 0; i < entries; length++) {
        long run = oggpack_read(packet, BitsFor(entries - i));
        if (run < 0 || length > 32 || run > entries - i) return -1;
        i += run;
    }
    return entries;
}

// The number of quantised values of a lookup of type 1: the largest count whose power of the
// dimensions does not exceed the entries.
long Type1ValueCount(long entries, long dimensions) {
    if (dimensions == 0 || entries < 1) return 0;
    if (dimensions == 1) return entries;
    long values = 1;
    for (;; values++) {
        int64_t power = 1;
        for (long d = 0; d < dimensions && power <= entries; d++) power *= values + 1;
        if (power > entries) return values;
    }
}

// Reads past one codebook; what its tables will take, -1 where it breaks the format.
int64_t ReadCodebookCost(oggpack_buffer *packet) {
    if (oggpack_read(packet, 24) != kCodebookSync) return -1;
    long dimensions = oggpack_read(packet, 16), entries = oggpack_read(packet, 24);
    if (dimensions < 0 || entries < 0 || BitsFor(dimensions) + BitsFor(entries) > 24) return -1;
    long used = ReadCodewordLengths(packet, entries);
    if (used < 0) return -1;
    long lookup = oggpack_read(packet, 4);
    if (lookup == 0) return used * kCodebookBytesPerEntry;
    if (lookup != 1 && lookup != 2) return -1;
    oggpack_adv(packet, 64);  // the least value and the step
    long valueBits = oggpack_read(packet, 4) + 1;
    oggpack_read(packet, 1);
    int64_t values = lookup == 1 ? Type1ValueCount(entries, dimensions) : int64_t(entries) * dimensions;
    int64_t skipped = values * valueBits;
    if (Overrun(packet) || skipped > int64_t(packet->storage) * 8) return -1;
    oggpack_adv(packet, static_cast<int>(skipped));
    if (Overrun(packet)) return -1;
    return used * (kCodebookBytesPerEntry + dimensions * static_cast<int64_t>(sizeof(float)));
}

// Reads the pages from the stream's position up to the setup header (the third packet) of the
// first Vorbis stream that begins there; what its codebooks will take, -1 where there is none to
// measure.
int64_t MeasureFirstVorbisSetup(SOUND_CONVERTER *converter) {
    ogg_sync_state sync;
    ogg_stream_state stream;
    ogg_sync_init(&sync);
    bool found = false, paged = false;
    int packets = 0;
    int64_t cost = -1, fed = 0;
    while (packets < 3) {
        ogg_page page;
        int result = ogg_sync_pageout(&sync, &page);
        if (result == 0) {
            int64_t got = paged || fed < kMostBytesBeforeAPage ? FeedOggSync(converter, &sync, kOggReadBytes) : 0;
            if (got == 0) break;
            fed += got;
        }
        if (result != 1) continue;
        paged = true;
        if (!found) {
            if (!ogg_page_bos(&page)) break;  // the beginning pages of all streams come first
            if (page.body_len < 7 || std::memcmp(page.body, "\x01vorbis", 7) != 0) continue;
            ogg_stream_init(&stream, ogg_page_serialno(&page));
            found = true;
        }
        if (ogg_stream_pagein(&stream, &page) != 0) continue;
        ogg_packet packet;
        while (packets < 3 && ogg_stream_packetout(&stream, &packet) == 1)
            if (++packets == 3) cost = MeasureVorbisCodebooks(packet.packet, packet.bytes);
    }
    if (found) ogg_stream_clear(&stream);
    ogg_sync_clear(&sync);
    return cost;
}

}  // namespace

int64_t FeedOggSync(SOUND_CONVERTER *converter, ogg_sync_state *sync, int readBytes) {
    char *buffer = ogg_sync_buffer(sync, readBytes);
    int64_t got = buffer ? ReadConverterStream(converter, buffer, readBytes) : 0;
    if (got <= 0) return 0;
    ogg_sync_wrote(sync, static_cast<long>(got));
    return got;
}

int64_t MeasureVorbisCodebooks(const uint8_t *packet, long bytes) {
    if (bytes < 8 || std::memcmp(packet, "\x05vorbis", 7) != 0) return -1;
    oggpack_buffer reader;
    oggpack_readinit(&reader, const_cast<unsigned char *>(packet), static_cast<int>(bytes));
    oggpack_adv(&reader, 7 * 8);
    long books = oggpack_read(&reader, 8) + 1;
    int64_t total = 0;
    for (long i = 0; i < books; i++) {
        int64_t cost = ReadCodebookCost(&reader);
        if (cost < 0) return -1;
        total += cost;
    }
    return total;
}

bool VorbisCodebooksFit(SOUND_CONVERTER *converter, int64_t offset) {
    int64_t position = TellConverterStream(converter);
    SeekConverterStream(converter, offset, SEEK_ORIGIN_START);
    int64_t cost = MeasureFirstVorbisSetup(converter);
    SeekConverterStream(converter, position, SEEK_ORIGIN_START);
    return cost <= kMaxVorbisCodebookBytes;
}

}  // namespace Ruvio
