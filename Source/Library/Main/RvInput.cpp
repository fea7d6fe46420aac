// Input front end over the Windows device layer.
#include "RvInput.h"

#include "RvInputWin.h"
#include "RvLog.h"
#include "RvSystemWin.h"
#include "RvWindow.h"

#include <windows.h>

namespace Ruvio {

namespace {

// Holds the shared input state in one static record and answers key, mouse, touch and pad calls,
// leaving device work to the Win functions. PushTouchRecord stores a touch message, makes it the
// current one and has the main point chosen; from then on GetMouseButtons and GetMousePosition let
// that point stand in for the mouse until a record without points arrives. IsKeyDown and
// UpdateInputState share a guard so that keyboard polls do not nest. The key and vibration calls
// depend on InitInputSystem having succeeded.
struct INPUT_STATE {
    int initialised;
    int refreshGuard;
    TOUCH_RECORD touchRing[kTouchRingSize];
    int touchStart;
    int touchCount;
    TOUCH_RECORD currentTouch;
    int mainDeviceId;
    int mainPointId;
    int mainPointIndex;
};

INPUT_STATE input = {0, 0, {}, 0, 0, {}, -1, -1, -1};

int IsTouchActive() { return input.currentTouch.pointCount > 0 && input.mainPointId >= 0; }

void ChooseMainTouchPoint() {
    const TOUCH_RECORD &record = input.currentTouch;
    if (record.pointCount == 0) {
        input.mainDeviceId = input.mainPointId = input.mainPointIndex = -1;
        return;
    }
    // The same finger stays the main one while it is down, even if its place in the record
    // changes: with point 7 as main, a record listing points 3 and 7 moves the index to 1 and
    // keeps the ids.
    for (int at = 0; at < record.pointCount; at++) {
        if (record.points[at].deviceId == input.mainDeviceId && record.points[at].pointId == input.mainPointId) {
            input.mainPointIndex = at;
            return;
        }
    }
    // The former main finger is gone, so the first listed point takes over.
    input.mainPointIndex = 0;
    input.mainDeviceId = record.points[0].deviceId;
    input.mainPointId = record.points[0].pointId;
}

}  // namespace

int IsInputInitialised() { return input.initialised; }

int IsKeyDown(int keyCode) {
    WinWaitWhileInactive();
    if (!input.initialised) return InputNotStartedFallback();
    if (keyCode < 0 || keyCode > 255) return 0;
    // A call that arrives while a poll is running skips its own poll and reads the key state as it
    // stands.
    if (!input.refreshGuard) {
        input.refreshGuard = 1;
        WinPollKeyboard(1);
        input.refreshGuard = 0;
    }
    return (WinGetKeyState()[keyCode] & 0x80) ? 1 : 0;
}

int GetMouseButtons() {
    int buttons = WinGetMouseButtons();
    if (IsTouchActive()) buttons |= 1;
    return buttons;
}

int GetMousePosition(int *x, int *y) {
    if (IsTouchActive()) {
        const TOUCH_POINT &point = input.currentTouch.points[input.mainPointIndex];
        if (x) *x = point.x;
        if (y) *y = point.y;
        return 0;
    }
    POINT cursor = {0, 0};
    GetCursorPos(&cursor);
    int drawX = 0, drawY = 0;
    WinScreenToDrawPos(cursor.x, cursor.y, &drawX, &drawY);
    if (x) *x = drawX;
    if (y) *y = drawY;
    return 0;
}

int InitInputSystem() {
    if (input.initialised) return 0;
    // Set before the devices are set up, so that code testing the flag meanwhile sees input as
    // started; a failure takes it back.
    input.initialised = 1;
    if (WinInitInputDevices() != 0) {
        input.initialised = 0;
        return -1;
    }
    return 0;
}

int TerminateInputSystem() {
    if (!input.initialised) return 0;
    int result = WinTerminateInputDevices() != 0 ? -1 : 0;
    input.initialised = 0;
    return result;
}

int UpdateInputState(int pumpFirst) {
    if (input.refreshGuard) return 0;
    input.refreshGuard = 1;
    int result = WinPollKeyboard(pumpFirst);
    input.refreshGuard = 0;
    return result;
}

int PushTouchRecord(const TOUCH_RECORD *record) {
    if (!record) return -1;
    int slot;
    // A full ring overwrites its oldest record: with start 5 and count 120, slot 5 is rewritten
    // and start becomes 6.
    if (input.touchCount == kTouchRingSize) {
        slot = input.touchStart;
        input.touchStart = (input.touchStart + 1) % kTouchRingSize;
    } else {
        slot = (input.touchStart + input.touchCount) % kTouchRingSize;
        input.touchCount++;
    }
    input.touchRing[slot] = *record;
    input.currentTouch = *record;
    // Keeps the loop in ChooseMainTouchPoint within the 16 entries of the points array.
    if (input.currentTouch.pointCount > kTouchPointsPerRecord) input.currentTouch.pointCount = kTouchPointsPerRecord;
    ChooseMainTouchPoint();
    return 0;
}

int UpdatePadVibrationTimers() {
    if (!input.initialised) return 0;
    int now = GetMillisecondCount();
    for (int pad = 0; pad < WinGetPadCount(); pad++) {
        PAD_RECORD *record = WinGetPad(pad);
        for (int motor = 0; motor < 2; motor++) {
            PAD_MOTOR &state = record->motors[motor];
            // A negative time limit means the motor runs until it is stopped by a call.
            if (!WinPadHasMotor(record, motor) || !state.playing || state.timeLimit < 0) continue;
            // If the clock reads earlier than the last time, counting restarts from now, so
            // elapsed time never shrinks.
            if (state.lastTime > now) state.lastTime = now;
            if (now != state.lastTime) {
                state.elapsed += now - state.lastTime;
                state.lastTime = now;
            }
            // Pads are counted from 0 here, but StopPadVibration takes numbers from 1.
            if (state.elapsed >= state.timeLimit) StopPadVibration(pad + 1, motor);
        }
    }
    WinApplyPadVibration();
    return 0;
}

int StopPadVibration(int pad, int motor) {
    WinWaitWhileInactive();
    if (!input.initialised) return InputNotStartedFallback();
    // Drops the 0x1000 bit and turns the number into an index: 0x1001 and 1 both give 0, while 0
    // gives -1 and is turned away below.
    int index = (pad & ~0x1000) - 1;
    if (index < 0 || index >= WinGetPadCount()) return 0;
    PAD_RECORD *record = WinGetPad(index);
    for (int each = 0; each < 2; each++) {
        // A negative motor number selects both motors.
        if (motor >= 0 && motor != each) continue;
        PAD_MOTOR &state = record->motors[each];
        if (!WinPadHasMotor(record, each) || !state.playing) continue;
        state.playing = 0;
        state.power = 10000;
        ApplyPadVibration();
    }
    return 0;
}

int ApplyPadVibration() {
    if (input.initialised) WinApplyPadVibration();
    return 0;
}

int InitPads() {
    if (!WinHasInputDevices()) return -1;
    if (WinSetupPads() != 0) return -1;
    LogTextUtf16(L"ジョイパッドの初期化は正常に終了しました\n");
    return 0;
}

int ReleasePads() {
    if (!input.initialised) return -1;
    return WinReleasePads() != 0 ? -1 : 0;
}

}  // namespace Ruvio
