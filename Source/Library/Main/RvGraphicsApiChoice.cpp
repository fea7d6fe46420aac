// The choice of hardware API for tests and benchmarks: Direct3D 11 first with Direct3D 9 behind
// it, or Direct3D 9 alone.
#include "RvGraphicsApiChoice.h"

#include "RvSystemWin.h"

namespace Ruvio {

namespace {
int UseDirect3D9Only = 0;
}

int SetUseDirect3D9(int use) {
    if (IsEngineInitialised()) return -1;
    UseDirect3D9Only = use ? 1 : 0;
    return 0;
}

int GetUseDirect3D9() { return UseDirect3D9Only; }

}  // namespace Ruvio
