// 3D models: the Model and ModelBase handle kinds and the calls graphics makes of the model system.
// This system loads no models: the kinds exist so that their handles are managed and ended like any
// other, and nothing is ever pending to draw.
#pragma once

#include "RvCommon.h"

namespace Ruvio {

int InitModelModule();
int TerminateModelModule();
int DeleteAllModels();
int DeleteAllModelBases();
// Draws a model draw that is still pending; there is none in this system.
int FlushPendingModelDraw();
// After a device rebuild, the model textures come back; there are none in this system.
int RestoreModelTextures();
// Before a device goes and after it came back: the hardware vertex buffers of the models; there
// are none in this system.
int ReleaseAllModelVertexBuffers();
int CreateAllModelVertexBuffers(void *asyncData);
// The model system's setting that 3 x 4 matrices hold doubles.
int GetModelMatrixDoublePrecision();

}  // namespace Ruvio
