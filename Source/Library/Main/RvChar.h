// Character codes: the code-page tables and the default encodings.
#pragma once

#include "RvCommon.h"

namespace Ruvio {

int InitCodePageTables();
int InitDefaultEncodings();

}  // namespace Ruvio
