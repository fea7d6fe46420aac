// Direct3D 11 brought up and ended by a test program whose engine started on the software path.
#pragma once

namespace RuvioTest {

// Starts graphics on Direct3D 11 the way graphics start-up does for a hardware device, fonts
// included. 0, or -1 when no device can be made (the engine stays on the software path).
int StartDirect3D11();

// Ends it the way graphics end does: fonts (and, when asked, every graph) first, then the device;
// the engine is left on the software path with its fonts back.
void StopDirect3D11(bool deleteGraphs = false);

}  // namespace RuvioTest
