// Image decoders that hand the data to libjpeg, libpng and libtiff, and a processor probe.
#pragma once

#include "RvBaseImage.h"

namespace Ruvio {

int DecodeJpegImage(DATA_STREAM *stream, IMAGE_BUFFER *out, int headerOnly);
int DecodePngImage(DATA_STREAM *stream, IMAGE_BUFFER *out, int headerOnly);
int DecodeTiffImage(DATA_STREAM *stream, IMAGE_BUFFER *out, int headerOnly);

// 1 when the processor has the CPUID instruction and reports MMX, else 0.
int CheckMmxSupport();

}  // namespace Ruvio
