// Mask screens.
#pragma once

#include "RvCommon.h"

namespace Ruvio {

int SetMaskUse(int use);

}  // namespace Ruvio
