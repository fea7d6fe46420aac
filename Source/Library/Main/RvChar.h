// Text encodings and conversion between them.
#pragma once

#include "RvCommon.h"

namespace Ruvio {

typedef int TEXT_ENCODING;

extern TEXT_ENCODING WideEncoding;
extern TEXT_ENCODING NarrowEncoding;

int ConvertStringEncoding(const void *src, TEXT_ENCODING srcEncoding, void *dest,
                          unsigned destBytes, TEXT_ENCODING destEncoding);

}  // namespace Ruvio
