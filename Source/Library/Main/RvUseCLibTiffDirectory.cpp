// The walk over a TIFF file's first directory that the decoder makes before libtiff reads it.
//
// Opening a file, the library reads every entry of its first directory: each tag it does not know
// is registered (a step that takes longer for every tag registered before it), the values of every
// tag inside the file are copied and kept, and the strip tables are sized by the picture's size
// and filled with zeros where the file's tables are shorter. So a directory costs what its numbers
// say unless they are checked first: thousands of tags naming one block of bytes made a copy of the
// block for each, and a picture claiming many strips with a table of two made tables of megabytes.
#include "RvUseCLibTiffDirectory.h"

#include "RvLog.h"
#include "RvMemory.h"

#include <tiffio.h>

#include <algorithm>

namespace Ruvio {

namespace {

// The directories of real pictures hold some tens of entries (a camera's with its raw-file tags
// about a hundred); the library's registration of unknown tags took 0.7 s for 4,080 of them.
constexpr int kMaxTiffEntries = 1024;

constexpr uint16_t kTiffClassic = 42;
constexpr uint16_t kTiffBig = 43;

// The entries the walk reads values from; the first of each tag counts, as for the library.
struct TIFF_PICTURE_FIELDS {
    uint64_t Width, Height, RowsPerStrip, Samples, Planar, TileWidth, TileLength;
    uint64_t OffsetCount, ByteCountCount;  // of the strip or tile tables
    bool HasWidth, HasHeight, HasOffsets, HasByteCounts, Tiled;
};

struct TIFF_WALK {
    DATA_STREAM *Stream;
    int64_t End;
    bool BigEndian;
    bool Big;  // BigTIFF: 8-byte counts and offsets
    TIFF_PICTURE_FIELDS Fields;
    TIFF_BYTE_RANGE *Ranges;  // the values of the tags, each inside the file
    int64_t RangeCount;
    uint32_t SeenTags[65536 / 32];
};

int RefuseWalk(const wchar_t *text) {
    LogFormat(L"%ls", text);
    return -1;
}

bool ReadAt(TIFF_WALK *walk, int64_t at, void *buffer, int64_t bytes) {
    if (at < 0 || bytes > walk->End || at > walk->End - bytes) return false;
    DATA_STREAM *stream = walk->Stream;
    stream->Functions.Seek(stream->Handle, at, 0);
    return stream->Functions.Read(buffer, 1, static_cast<size_t>(bytes), stream->Handle) == static_cast<size_t>(bytes);
}

uint64_t Unsigned(const TIFF_WALK *walk, const uint8_t *bytes, int count) {
    uint64_t value = 0;
    for (int i = 0; i < count; i++) {
        int at = walk->BigEndian ? i : count - 1 - i;
        value = value << 8 | bytes[at];
    }
    return value;
}

// The value of a one-value integer entry held in the entry itself, as the library reads it; false
// for any other entry and for a negative value, which the library refuses.
bool EntryValue(const TIFF_WALK *walk, uint16_t type, uint64_t count, const uint8_t *field, uint64_t *value) {
    bool isSigned = type == TIFF_SBYTE || type == TIFF_SSHORT || type == TIFF_SLONG || type == TIFF_SLONG8;
    bool isUnsigned = type == TIFF_BYTE || type == TIFF_SHORT || type == TIFF_LONG || type == TIFF_LONG8;
    int bytes = TIFFDataWidth(static_cast<TIFFDataType>(type));
    if (count != 1 || (!isSigned && !isUnsigned) || bytes > (walk->Big ? 8 : 4)) return false;
    uint64_t read = Unsigned(walk, field, bytes);
    if (isSigned && (read >> (8 * bytes - 1)) != 0) return false;
    *value = read;
    return true;
}

void NotePictureField(TIFF_WALK *walk, uint16_t tag, uint16_t type, uint64_t count, const uint8_t *field) {
    TIFF_PICTURE_FIELDS &f = walk->Fields;
    switch (tag) {
        case TIFFTAG_IMAGEWIDTH: f.HasWidth = EntryValue(walk, type, count, field, &f.Width); break;
        case TIFFTAG_IMAGELENGTH: f.HasHeight = EntryValue(walk, type, count, field, &f.Height); break;
        case TIFFTAG_ROWSPERSTRIP: EntryValue(walk, type, count, field, &f.RowsPerStrip); break;
        case TIFFTAG_SAMPLESPERPIXEL: EntryValue(walk, type, count, field, &f.Samples); break;
        case TIFFTAG_PLANARCONFIG: EntryValue(walk, type, count, field, &f.Planar); break;
        case TIFFTAG_TILEWIDTH: f.Tiled = true, EntryValue(walk, type, count, field, &f.TileWidth); break;
        case TIFFTAG_TILELENGTH: f.Tiled = true, EntryValue(walk, type, count, field, &f.TileLength); break;
        // Of a strip table and a tile table the library takes the one that comes later.
        case TIFFTAG_STRIPOFFSETS:
        case TIFFTAG_TILEOFFSETS: f.HasOffsets = true, f.OffsetCount = count; break;
        case TIFFTAG_STRIPBYTECOUNTS:
        case TIFFTAG_TILEBYTECOUNTS: f.HasByteCounts = true, f.ByteCountCount = count; break;
        default: break;
    }
}

// Notes the bytes an entry's values take when they lie outside the entry and inside the file: the
// library copies those; values past the end it refuses to read.
void NoteEntryBytes(TIFF_WALK *walk, uint16_t type, uint64_t count, const uint8_t *field) {
    uint64_t width = static_cast<uint64_t>(TIFFDataWidth(static_cast<TIFFDataType>(type)));
    uint64_t inside = walk->Big ? 8 : 4;
    if (width == 0 || count > static_cast<uint64_t>(walk->End) / width || count * width <= inside) return;
    uint64_t bytes = count * width, offset = Unsigned(walk, field, walk->Big ? 8 : 4);
    if (offset > static_cast<uint64_t>(walk->End) || bytes > static_cast<uint64_t>(walk->End) - offset) return;
    walk->Ranges[walk->RangeCount++] = {static_cast<int64_t>(offset), static_cast<int64_t>(offset + bytes)};
}

bool ReadEntries(TIFF_WALK *walk, int64_t at, int64_t count) {
    const int entryBytes = walk->Big ? 20 : 12, countBytes = walk->Big ? 8 : 4;
    uint8_t entry[20];
    for (int64_t i = 0; i < count; i++, at += entryBytes) {
        if (!ReadAt(walk, at, entry, entryBytes)) return false;
        uint16_t tag = static_cast<uint16_t>(Unsigned(walk, entry, 2));
        uint16_t type = static_cast<uint16_t>(Unsigned(walk, entry + 2, 2));
        uint64_t values = Unsigned(walk, entry + 4, countBytes);
        const uint8_t *field = entry + 4 + countBytes;
        uint32_t &seen = walk->SeenTags[tag / 32], bit = 1u << (tag % 32);
        if (seen & bit) continue;  // the library reads the first of a tag only
        seen |= bit;
        NotePictureField(walk, tag, type, values, field);
        NoteEntryBytes(walk, type, values, field);
    }
    return true;
}

int64_t Parts(uint64_t length, uint64_t part) {
    return static_cast<int64_t>(part >= length ? 1 : (length + part - 1) / part);
}

// The strips or tiles the library makes tables for, as it counts them; 0 where it refuses the
// values. The picture's size is within a graph's.
int64_t TiffBlockCount(const TIFF_PICTURE_FIELDS &f) {
    int64_t blocks = 0;
    if (!f.Tiled && f.RowsPerStrip != 0) blocks = Parts(f.Height, f.RowsPerStrip);
    if (f.Tiled && f.TileWidth != 0 && f.TileLength != 0)
        blocks = Parts(f.Width, f.TileWidth) * Parts(f.Height, f.TileLength);
    return f.Planar == PLANARCONFIG_SEPARATE ? blocks * static_cast<int64_t>(f.Samples) : blocks;
}

int CheckPictureFields(const TIFF_PICTURE_FIELDS &f) {
    if (!f.HasWidth || !f.HasHeight || f.Width == 0 || f.Height == 0) return 0;  // the library's to judge
    if (f.Width > INT32_MAX || f.Height > INT32_MAX ||
        !ImageSizeFits(static_cast<int64_t>(f.Width), static_cast<int64_t>(f.Height)))
        return RefuseWalk(L"TIFF: the image is larger than a graph can hold");
    int64_t blocks = TiffBlockCount(f);
    if (blocks > kMaxTiffStrips) return RefuseWalk(L"TIFF: the picture has more strips than a picture needs");
    if (f.HasOffsets && (f.OffsetCount < static_cast<uint64_t>(blocks) ||
                         (f.HasByteCounts && f.ByteCountCount < static_cast<uint64_t>(blocks))))
        return RefuseWalk(L"TIFF: the strip tables are shorter than the picture's strips");
    return 0;
}

int WalkTiffDirectory(TIFF_WALK *walk) {
    uint8_t head[16];
    if (!ReadAt(walk, 0, head, 8)) return -1;
    walk->BigEndian = head[0] == 'M';
    uint16_t version = static_cast<uint16_t>(Unsigned(walk, head + 2, 2));
    int64_t directory;
    if (version == kTiffClassic) {
        directory = static_cast<int64_t>(Unsigned(walk, head + 4, 4));
    } else if (version == kTiffBig && ReadAt(walk, 0, head, 16)) {
        walk->Big = true;
        uint64_t offset = Unsigned(walk, head + 8, 8);
        if (offset > static_cast<uint64_t>(walk->End)) return -1;
        directory = static_cast<int64_t>(offset);
    } else {
        return -1;
    }
    uint8_t countField[8];
    int countBytes = walk->Big ? 8 : 2;
    if (!ReadAt(walk, directory, countField, countBytes)) return -1;
    uint64_t count = Unsigned(walk, countField, countBytes);
    if (count == 0) return -1;
    if (count > kMaxTiffEntries) return RefuseWalk(L"TIFF: the directory has more entries than a picture needs");
    int rangeBytes = static_cast<int>(count * sizeof(TIFF_BYTE_RANGE));
    walk->Ranges = static_cast<TIFF_BYTE_RANGE *>(AllocTracked(rangeBytes, RV_HERE));
    if (!walk->Ranges || !ReadEntries(walk, directory + countBytes, static_cast<int64_t>(count))) return -1;
    if (TiffRangesOverlap(walk->Ranges, walk->RangeCount))
        return RefuseWalk(L"TIFF: tags of the directory name the same bytes");
    return CheckPictureFields(walk->Fields);
}

}  // namespace

bool TiffRangesOverlap(TIFF_BYTE_RANGE *ranges, int64_t count) {
    std::sort(ranges, ranges + count,
              [](const TIFF_BYTE_RANGE &a, const TIFF_BYTE_RANGE &b) { return a.Start < b.Start; });
    for (int64_t i = 1; i < count; i++)
        if (ranges[i].Start < ranges[i - 1].End) return true;
    return false;
}

int CheckTiffDirectory(DATA_STREAM *stream, int64_t end) {
    TIFF_WALK *walk = static_cast<TIFF_WALK *>(AllocTrackedZeroed(sizeof(TIFF_WALK), RV_HERE));
    if (!walk) return -1;
    walk->Stream = stream;
    walk->End = end;
    walk->Fields.RowsPerStrip = UINT32_MAX;
    walk->Fields.Samples = 1;
    walk->Fields.Planar = PLANARCONFIG_CONTIG;
    int64_t at = stream->Functions.Tell(stream->Handle);
    int result = WalkTiffDirectory(walk);
    stream->Functions.Seek(stream->Handle, at, 0);
    if (walk->Ranges) FreeTracked(walk->Ranges);
    FreeTracked(walk);
    return result;
}

}  // namespace Ruvio
