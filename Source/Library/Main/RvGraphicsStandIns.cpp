// Interim bodies of the calls whose modules are not in yet: the Direct3D 11 backend, whose device
// creation fails so that graphics starts on the next path. The real bodies replace them.
#include "RvBaseImage.h"
#include "RvChar.h"
#include "RvGraphics.h"
#include "RvGraphicsD3D11.h"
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

int D3D11InitGraphicsDevice() {
    LogText(L"Direct3D 11 のデバイスはまだ使えません\n");
    return -1;
}

}  // namespace Ruvio
