/*
 * Moves an engine already running in software onto Direct3D 11 and back, rebuilding draw state,
 * draw screen and fonts on either side of the device's life.
 */
#include "D3D11TestDevice.h"

#include "RvFont.h"
#include "RvGraphics.h"
#include "RvGraphicsD3D11Internal.h"
#include "RvHandle.h"

namespace RuvioTest {

using namespace Ruvio;

int StartDirect3D11() {
    GRAPHICS_API = GRAPHICS_API_D3D11;
    if (D3D11InitBackend() != 0) {
        GRAPHICS_API = GRAPHICS_API_NONE;
        return -1;
    }
    HwInitDefaultDrawState();
    ResetDrawState();
    HwFinishDeviceSetup();
    SelectDrawScreen(DRAW_SCREEN_FRONT);
    RecreateAllFontHandles();
    return 0;
}

void StopDirect3D11(bool deleteGraphs) {
    TerminateFontModule();
    if (deleteGraphs) DeleteAllHandlesOfKind(HANDLE_KIND_GRAPH, nullptr);
    D3D11TerminateGraphicsDevice();
    GRAPHICS_API = GRAPHICS_API_NONE;
    // Cleared before ResetDrawState, so the reset no longer sees a state that claims a hardware
    // device.
    CurrentDrawState.Hardware = 0;
    ResetDrawState();
    SelectDrawScreen(DRAW_SCREEN_FRONT);
    InitFontModule();
}

}  // namespace RuvioTest
