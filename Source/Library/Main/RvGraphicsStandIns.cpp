// Interim bodies of the calls whose modules are not in yet: the Direct3D 9 backend, whose device
// creation fails so that graphics starts on the software path. The real bodies replace them.
#include "RvBaseImage.h"
#include "RvChar.h"
#include "RvGraphics.h"
#include "RvGraphicsD3D9.h"
#include "RvHandle.h"
#include "RvLog.h"
#include "RvMath.h"
#include "RvMemImg.h"
#include "RvMemImgBridge.h"
#include "RvMemory.h"
#include "RvSystemWin.h"
#include "RvWindow.h"

#include <png.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <mutex>
#include <vector>

namespace Ruvio {

// ============================================================ Direct3D backends

int D3D9InitGraphicsDevice() {
    if (D3D9BackendEnabled) return D3D9StartGraphicsDevice();
    LogText(L"Direct3D 9 のデバイスはまだ使えません\n");
    return -1;
}

// ============================================================ Direct3D backends: later entries
// Without a device: nothing is sent, no graph has a depth surface, no shader model is known.

int D3D9ApplyTextureTransform(int use, const MAT4_F *matrix, int stage) { return 0; }
int D3D9CheckDepthBufferGraph(int depthGraph, GRAPH_RECORD *graph) {
    return graph == nullptr ? 0 : -1;
}
int D3D9ReapplyBlendState() { return -1; }
int D3D9RestoreFogEnable() { return 0; }
int D3D9GetShaderModelVersion() { return 0; }

}  // namespace Ruvio
