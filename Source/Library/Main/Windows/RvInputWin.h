// Windows input devices: DirectInput 8 keyboard, mouse and pads, XInput pads and winmm joysticks.
#pragma once

#include "RvCommon.h"

#include <windows.h>

struct IDirectInputDevice8W;
struct IDirectInputEffect;

namespace Ruvio {

struct PAD_MOTOR {
    int playing;
    int power;      // 0 to 10000
    int timeLimit;  // milliseconds, -1 none
    int elapsed;
    int lastTime;
    IDirectInputEffect *effect;
    int lastPower;
};

struct PAD_RECORD {
    PAD_MOTOR motors[2];
    int deadZone;
    wchar_t productName[260];
    wchar_t instanceName[260];
    int xinputIndex;  // 0 to 3, or -1 for a DirectInput pad
    IDirectInputDevice8W *device;
    HANDLE event;
    int hasZAndR;
};

constexpr int kMaxPads = 16;
constexpr int kPadDeadZone = 22937;

// One row of the virtual-key to DirectInput key table.
struct VIRTUAL_KEY_ROW {
    uint16_t virtualKey;
    uint16_t directInputKey;
    uint16_t extended;
};

int WinInitInputDevices();
int WinTerminateInputDevices();
int WinPollKeyboard(int pumpFirst);
int WinGetMouseButtons();
int WinSetupPads();
int WinReleasePads();
BOOL CALLBACK WinEnumPadCallback(const void *instance, void *context);
int WinReacquireInputDevices();
int WinApplyPadVibration();
int WinPadHasMotor(PAD_RECORD *pad, int motor);
int InputNotStartedFallback();
int NoOpReturnZero();

// Device-layer state for the front end.
const uint8_t *WinGetKeyState();
int WinGetPadCount();
PAD_RECORD *WinGetPad(int index);
int WinHasInputDevices();
const VIRTUAL_KEY_ROW *WinGetVirtualKeyTable();
int WinGetKeyToPad(int pad, int button, int which);

}  // namespace Ruvio
