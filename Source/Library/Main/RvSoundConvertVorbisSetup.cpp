// What the Vorbis decoder will hold for a stream, read from its setup header before the library
// unpacks it. A codebook's header gives its number of entries and the number of values in each
// entry's vector; the library builds a table of the vectors of all used entries, computed from a
// few quantised values rather than read, so a setup header of a few bytes can claim hundreds of
// megabytes (and the library writes through the null pointer of a failed allocation). The floors,
// residues, mappings and modes after the codebooks are records of a few kilobytes each, however
// few bits describe them, and a residue's table of partition patterns grows with the codebook that
// codes them.
#include "RvSoundConvertInternal.h"

#include <ogg/ogg.h>

#include <cstring>

namespace Ruvio {

namespace {

constexpr long kCodebookSync = 0x564342;
// Besides its vector, the library keeps for each used entry its codeword, length, index and the
// lookup tables built from them.
constexpr int64_t kCodebookBytesPerEntry = 16;
// The library's records, rounded up from their sizes in the 32-bit and the 64-bit program: a
// stream's setup, a codebook's two records, and a floor, residue or mapping with what decoding it
// sets up. A floor of type 0 keeps a map of each block's frequencies (4096 values at most).
constexpr int64_t kSetupRecordBytes = 8 << 10;
constexpr int64_t kCodebookRecordBytes = 160;
constexpr int64_t kFloor0Bytes = (32 << 10) + 256;
constexpr int64_t kFloor1Bytes = 4 << 10;
constexpr int64_t kResidueBytes = 4 << 10;
constexpr int64_t kMappingBytes = 4 << 10;
constexpr int64_t kModeBytes = 64;
// Each section holds at most 64 items; each codebook's header at most 256.
constexpr int kMostSectionItems = 64;
constexpr int kMostCodebooks = 256;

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

struct CODEBOOK_SHAPE {
    long Entries;
    long Dimensions;
};

// Reads past one codebook; what the library keeps for it (its unpacked header and its decode
// tables), -1 where it breaks the format.
int64_t ReadCodebookCost(oggpack_buffer *packet, CODEBOOK_SHAPE *shape) {
    if (oggpack_read(packet, 24) != kCodebookSync) return -1;
    long dimensions = oggpack_read(packet, 16), entries = oggpack_read(packet, 24);
    if (dimensions < 0 || entries < 0 || BitsFor(dimensions) + BitsFor(entries) > 24) return -1;
    *shape = {entries, dimensions};
    long used = ReadCodewordLengths(packet, entries);
    if (used < 0) return -1;
    int64_t header = kCodebookRecordBytes + entries;
    long lookup = oggpack_read(packet, 4);
    if (lookup == 0) return header + used * kCodebookBytesPerEntry;
    if (lookup != 1 && lookup != 2) return -1;
    oggpack_adv(packet, 64);  // the least value and the step
    long valueBits = oggpack_read(packet, 4) + 1;
    oggpack_read(packet, 1);
    int64_t values = lookup == 1 ? Type1ValueCount(entries, dimensions) : int64_t(entries) * dimensions;
    int64_t skipped = values * valueBits;
    if (Overrun(packet) || skipped > int64_t(packet->storage) * 8) return -1;
    oggpack_adv(packet, static_cast<int>(skipped));
    if (Overrun(packet)) return -1;
    header += values * 4;
    return header + used * (kCodebookBytesPerEntry + dimensions * static_cast<int64_t>(sizeof(float)));
}

struct SETUP_READ {
    oggpack_buffer *Packet;
    int Channels;
    int Books;
    CODEBOOK_SHAPE Shapes[kMostCodebooks];
};

// Reads a section's item count; -1 past the packet's end.
int ReadSectionCount(oggpack_buffer *packet) {
    long count = oggpack_read(packet, 6);
    return count < 0 ? -1 : static_cast<int>(count) + 1;
}

// Reads past one floor; what the library keeps for it, -1 where the walk cannot follow.
int64_t ReadFloorCost(oggpack_buffer *packet) {
    long type = oggpack_read(packet, 16);
    if (type == 0) {
        oggpack_adv(packet, 8 + 16 + 16 + 6 + 8);
        long books = oggpack_read(packet, 4) + 1;
        oggpack_adv(packet, static_cast<int>(books * 8));
        return Overrun(packet) ? -1 : kFloor0Bytes;
    }
    if (type != 1) return -1;
    long partitions = oggpack_read(packet, 5), classes = 0;
    long partitionClass[32] = {};
    for (long i = 0; i < partitions && i < 32; i++) {
        partitionClass[i] = oggpack_read(packet, 4);
        if (partitionClass[i] + 1 > classes) classes = partitionClass[i] + 1;
    }
    long classDimensions[16] = {};
    for (long i = 0; i < classes && i < 16; i++) {
        classDimensions[i] = oggpack_read(packet, 3) + 1;
        long subclasses = oggpack_read(packet, 2);
        if (subclasses > 0) oggpack_adv(packet, 8);
        oggpack_adv(packet, static_cast<int>((1 << (subclasses < 0 ? 0 : subclasses)) * 8));
    }
    oggpack_adv(packet, 2);
    long rangeBits = oggpack_read(packet, 4);
    for (long i = 0; i < partitions && i < 32 && rangeBits >= 0; i++)
        if (partitionClass[i] >= 0) oggpack_adv(packet, static_cast<int>(classDimensions[partitionClass[i]] * rangeBits));
    return Overrun(packet) ? -1 : kFloor1Bytes;
}

// Reads past one residue; what the library keeps for it, with the table of partition patterns its
// decoding builds (one pointer and a class of each dimension for each value of its phrase book),
// -1 where the walk cannot follow.
int64_t ReadResidueCost(SETUP_READ *read) {
    oggpack_buffer *packet = read->Packet;
    long type = oggpack_read(packet, 16);
    if (type < 0 || type > 2) return -1;
    oggpack_adv(packet, 24 + 24 + 24);
    long classifications = oggpack_read(packet, 6) + 1, phraseBook = oggpack_read(packet, 8);
    long cascades = 0;
    for (long i = 0; i < classifications; i++) {
        long cascade = oggpack_read(packet, 3);
        if (oggpack_read(packet, 1) == 1) cascade |= oggpack_read(packet, 5) << 3;
        for (; cascade > 0; cascade >>= 1) cascades += cascade & 1;
    }
    oggpack_adv(packet, static_cast<int>(cascades * 8));
    if (Overrun(packet) || phraseBook < 0 || phraseBook >= read->Books) return -1;
    const CODEBOOK_SHAPE &phrase = read->Shapes[phraseBook];
    // The library refuses a phrase book with fewer entries than the patterns it would code.
    int64_t patterns = 1;
    for (long d = 0; d < phrase.Dimensions && patterns <= phrase.Entries; d++) patterns *= classifications;
    if (patterns > phrase.Entries) patterns = phrase.Entries;
    return kResidueBytes + patterns * (8 + phrase.Dimensions * 4);
}

// Reads past one mapping, -1 where the walk cannot follow.
int64_t ReadMappingCost(SETUP_READ *read) {
    oggpack_buffer *packet = read->Packet;
    if (oggpack_read(packet, 16) != 0) return -1;
    long submaps = oggpack_read(packet, 1) == 1 ? oggpack_read(packet, 4) + 1 : 1;
    if (oggpack_read(packet, 1) == 1) {
        long steps = oggpack_read(packet, 8) + 1;
        oggpack_adv(packet, static_cast<int>(steps * 2 * BitsFor(read->Channels - 1)));
    }
    oggpack_adv(packet, 2);
    if (submaps > 1) oggpack_adv(packet, read->Channels * 4);
    oggpack_adv(packet, static_cast<int>(submaps * 24));
    return Overrun(packet) ? -1 : kMappingBytes;
}

// Adds the items of one section after the codebooks; false where the walk cannot follow.
template <typename READ_ITEM>
bool AddSection(oggpack_buffer *packet, int64_t *total, READ_ITEM readItem) {
    int count = ReadSectionCount(packet);
    for (int i = 0; i < count; i++) {
        int64_t cost = readItem();
        if (cost < 0) return false;
        *total += cost;
    }
    return count > 0;
}

// What the floors, residues, mappings and modes of a setup keep; where the walk cannot follow
// them, the most that the library could keep for them.
int64_t MeasureSectionsAfterCodebooks(SETUP_READ *read) {
    int64_t mostPatterns = 0;
    for (int i = 0; i < read->Books; i++) {
        int64_t patterns = int64_t(read->Shapes[i].Entries) * (8 + read->Shapes[i].Dimensions * 4);
        if (patterns > mostPatterns) mostPatterns = patterns;
    }
    const int64_t most = kMostSectionItems * (kFloor0Bytes + kResidueBytes + mostPatterns + kMappingBytes + kModeBytes);
    oggpack_buffer *packet = read->Packet;
    int64_t total = 0;
    int times = ReadSectionCount(packet);
    oggpack_adv(packet, times * 16);
    bool followed = times > 0 && AddSection(packet, &total, [packet] { return ReadFloorCost(packet); }) &&
                    AddSection(packet, &total, [read] { return ReadResidueCost(read); }) &&
                    AddSection(packet, &total, [read] { return ReadMappingCost(read); }) &&
                    AddSection(packet, &total, [packet] {
                        oggpack_adv(packet, 1 + 16 + 16 + 8);
                        return Overrun(packet) ? int64_t(-1) : kModeBytes;
                    });
    return followed ? total : most;
}

}  // namespace

int64_t FeedOggSync(SOUND_CONVERTER *converter, ogg_sync_state *sync, int readBytes) {
    char *buffer = ogg_sync_buffer(sync, readBytes);
    int64_t got = buffer ? ReadConverterStream(converter, buffer, readBytes) : 0;
    if (got <= 0) return 0;
    ogg_sync_wrote(sync, static_cast<long>(got));
    return got;
}

int64_t MeasureVorbisSetup(const uint8_t *packet, long bytes, int channels, long *mostEntries) {
    *mostEntries = 0;
    if (bytes < 8 || std::memcmp(packet, "\x05vorbis", 7) != 0) return -1;
    SETUP_READ read;
    oggpack_buffer reader;
    oggpack_readinit(&reader, const_cast<unsigned char *>(packet), static_cast<int>(bytes));
    oggpack_adv(&reader, 7 * 8);
    read.Packet = &reader;
    read.Channels = channels < 1 ? 1 : channels;
    read.Books = static_cast<int>(oggpack_read(&reader, 8)) + 1;
    int64_t total = kSetupRecordBytes;
    for (int i = 0; i < read.Books; i++) {
        int64_t cost = ReadCodebookCost(&reader, &read.Shapes[i]);
        if (read.Shapes[i].Entries > *mostEntries) *mostEntries = read.Shapes[i].Entries;
        if (cost < 0) return -1;
        total += cost;
    }
    return total + MeasureSectionsAfterCodebooks(&read);
}

}  // namespace Ruvio
