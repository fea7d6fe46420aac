// The TIFF decoder's own reading of a file's layout: its first directory, walked before libtiff
// reads it, and the byte ranges the directory's tags and the picture's strips name.
#pragma once

#include "RvBaseImage.h"

#include <cstdint>

namespace Ruvio {

// The bytes [Start, End) of the file that one tag's values or one strip take.
struct TIFF_BYTE_RANGE {
    int64_t Start;
    int64_t End;
};

// Whether two of the ranges share a byte; the ranges are sorted on the way.
bool TiffRangesOverlap(TIFF_BYTE_RANGE *ranges, int64_t count);

// The most strips or tiles a picture may have: a row a strip in 64 planes of the tallest picture.
// Real pictures have far fewer (a row a strip in a few planes, or tiles of at least 16 x 16, of
// which the largest picture has 262,144); the library pads short tables up to as many.
constexpr int64_t kMaxTiffStrips = int64_t(1) << 20;

// Walks the first directory of the TIFF file in the stream, whose bytes end at `end`, and refuses
// with a log line what would make the library's reading of it cost more than the file's bytes
// back: more entries than a picture has, tags whose values share bytes, a picture larger than a
// graph holds, and strip or tile tables shorter than the picture's strips or tiles, or for more of
// them than any picture needs. -1 also for a directory the library cannot read. The stream
// position is kept.
int CheckTiffDirectory(DATA_STREAM *stream, int64_t end);

}  // namespace Ruvio
