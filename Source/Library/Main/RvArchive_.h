// The engine's archives: the manager that opens and closes them.
#pragma once

#include "RvCommon.h"

namespace Ruvio {

int InitializeArchiveManager();
int TerminateArchiveManager();

}  // namespace Ruvio
