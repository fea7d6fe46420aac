// 3D models: module start and end.
#pragma once

#include "RvCommon.h"

namespace Ruvio {

int InitModelModule();
int TerminateModelModule();
// The model system's setting that 3 x 4 matrices hold doubles.
int GetModelMatrixDoublePrecision();

}  // namespace Ruvio
