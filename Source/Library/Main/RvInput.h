// Input front end: keys, mouse buttons and position, touch records and pad vibration timers.
#pragma once

#include "RvCommon.h"

namespace Ruvio {

constexpr int kTouchPointsPerRecord = 16;
constexpr int kTouchRingSize = 120;

struct TOUCH_POINT {
    int deviceId;
    int pointId;
    int x;
    int y;
};

// One touch message: the fingers down at that time, in draw-screen pixels.
struct TOUCH_RECORD {
    uint64_t time;
    int pointCount;
    TOUCH_POINT points[kTouchPointsPerRecord];
};

int IsKeyDown(int keyCode);
int GetMouseButtons();
int GetMousePosition(int *x, int *y);
int InitInputSystem();
int TerminateInputSystem();
int UpdateInputState(int pumpFirst);
int PushTouchRecord(const TOUCH_RECORD *record);
int UpdatePadVibrationTimers();
int StopPadVibration(int pad, int motor);
int ApplyPadVibration();
int InitPads();
int ReleasePads();
int IsInputInitialised();

}  // namespace Ruvio
