// The streams an Ogg file begins, found from the bytes of its beginning pages: whether any of them
// is of the engine's Ogg Vorbis or Opus method. The libraries take their stream from whichever
// beginning page of a link holds it, so a file with a stream of another format first (a Theora
// movie's picture) is still theirs, and so is one whose own stream begins in a later link.
#include "RvSoundConvertInternal.h"

#include "RvMemory.h"

#include <cstring>

namespace Ruvio {

namespace {

constexpr int kScanBytes = 32768;
constexpr int kPageHeaderBytes = 27;
constexpr uint8_t kContinuesPacket = 0x01;
constexpr uint8_t kBeginsStream = 0x02;
// The first bytes of a stream's identification packet that tell its method.
constexpr int kSignatureBytes = 8;
// What is looked at of a page from its capture pattern on: its header, lacing values and the first
// bytes of a packet that begins with its body.
constexpr int kPageHeadBytes = kPageHeaderBytes + 255 + kSignatureBytes;

struct OGG_SIGNATURE {
    int Method;
    const char *Bytes;
};

const OGG_SIGNATURE kSignatures[] = {
    {SOUND_CONVERT_METHOD_OGG_VORBIS, "\x01vorbis"},
    {SOUND_CONVERT_METHOD_OPUS, "OpusHead"},
};

// Bytes of the stream from its start, read a window at a time; every byte is read once, and a
// window keeps the head of a page whose capture pattern lies near its end.
struct SCAN {
    SOUND_CONVERTER *Converter;
    uint8_t *Window;
    int Filled;
    int64_t WindowStart;  // stream offset of the window's first byte
    bool AtEnd;
};

bool IsCapture(const uint8_t *bytes) { return std::memcmp(bytes, "OggS", 4) == 0 && bytes[4] == 0; }

// The method whose identification packet begins with these bytes, -1 for none.
int MethodOfPacket(const uint8_t *packet, int bytes) {
    for (const OGG_SIGNATURE &signature : kSignatures) {
        int length = static_cast<int>(std::strlen(signature.Bytes));
        if (bytes >= length && std::memcmp(packet, signature.Bytes, static_cast<size_t>(length)) == 0)
            return signature.Method;
    }
    return -1;
}

// The method whose stream the page whose capture pattern is at `at` in the window begins, -1 for
// none. The packet a beginning page marked as continuing one gives (which no encoder writes) can lie
// far into its body: where it lies beyond the window the page is taken for a Vorbis one, whose
// library then decides, so that no such page costs a read of its own.
int MethodOfBeginning(SCAN *scan, int at) {
    const uint8_t *page = scan->Window + at;
    int available = scan->Filled - at;
    if (available < kPageHeaderBytes || !(page[5] & kBeginsStream)) return -1;
    int segments = page[26];
    if (available < kPageHeaderBytes + segments) return -1;
    int64_t start = 0, length = 0;
    if (!FirstPacketOfPage(page + kPageHeaderBytes, segments, (page[5] & kContinuesPacket) != 0, &start, &length))
        return -1;
    int64_t packetAt = at + kPageHeaderBytes + segments + start;
    int64_t bytes = length < kSignatureBytes ? length : kSignatureBytes;
    if (packetAt + bytes > scan->Filled) return scan->AtEnd ? -1 : SOUND_CONVERT_METHOD_OGG_VORBIS;
    return MethodOfPacket(scan->Window + packetAt, static_cast<int>(bytes));
}

// Moves the bytes from `keep` on to the window's start and fills the rest.
void NextWindow(SCAN *scan, int keep) {
    std::memmove(scan->Window, scan->Window + keep, static_cast<size_t>(scan->Filled - keep));
    scan->Filled -= keep;
    scan->WindowStart += keep;
    int64_t got = ReadConverterStream(scan->Converter, scan->Window + scan->Filled, kScanBytes);
    scan->Filled += static_cast<int>(got);
    scan->AtEnd = got == 0;
}

// Looks at every capture pattern of the stream; stops at the first page that begins a stream of an
// engine method, and where no page begins in the first bytes that the libraries search.
int ScanForBeginning(SCAN *scan) {
    bool sawPage = false;
    for (int done = 0;; ) {
        NextWindow(scan, done);
        // A capture whose page head may run past the window waits for the next one, unless the
        // stream ends there.
        int end = scan->AtEnd ? scan->Filled : scan->Filled - (kPageHeadBytes - 1);
        for (int at = 0; at < end; at++) {
            const void *found = std::memchr(scan->Window + at, 'O', static_cast<size_t>(end - at));
            if (!found) break;
            at = static_cast<int>(static_cast<const uint8_t *>(found) - scan->Window);
            if (scan->Filled - at < 5 || !IsCapture(scan->Window + at)) continue;
            sawPage = true;
            int method = MethodOfBeginning(scan, at);
            if (method >= 0) return method;
        }
        done = end > 0 ? end : 0;
        if (scan->AtEnd || (!sawPage && scan->WindowStart + done >= kMostBytesBeforeAPage)) return -1;
    }
}

}  // namespace

bool FirstPacketOfPage(const uint8_t *lacing, int segments, bool continued, int64_t *start, int64_t *length) {
    int segment = 0;
    *start = 0;
    if (continued) {
        // libogg's stream state passes over the end of a packet it did not see begin.
        while (segment < segments) {
            int value = lacing[segment++];
            *start += value;
            if (value < 255) break;
        }
    }
    if (segment == segments) return false;
    *length = 0;
    while (segment < segments) {
        int value = lacing[segment++];
        *length += value;
        if (value < 255) break;
    }
    return true;
}

int FindFirstOwnOggStream(SOUND_CONVERTER *converter) {
    SCAN scan = {converter, static_cast<uint8_t *>(AllocTracked(kScanBytes + kPageHeadBytes, RV_HERE)), 0, 0, false};
    if (!scan.Window) return -1;
    SeekConverterStream(converter, 0, SEEK_ORIGIN_START);
    int method = ScanForBeginning(&scan);
    FreeTracked(scan.Window);
    return method;
}

}  // namespace Ruvio
