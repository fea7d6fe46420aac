// Which hardware API graphics starts on: an internal hook for the tests and benchmarks, which
// check the Direct3D 9 backend on a machine where Direct3D 11 starts too. Games do not see it.
#pragma once

namespace Ruvio {

// 1: hardware drawing on Direct3D 9 alone, without trying Direct3D 11 first; 0: Direct3D 11
// first, then Direct3D 9. Takes effect at the next start of graphics; -1 once the engine runs.
int SetUseDirect3D9(int use);
int GetUseDirect3D9();

}  // namespace Ruvio
