// Mask screens: present but only active once a mask screen exists.
#pragma once

#include "RvCommon.h"

#include <windows.h>

namespace Ruvio {

int InitMaskModule();
int TerminateMaskModule();
// Creates or enlarges the mask screen (it never shrinks); create 0 does nothing.
int SetUpMaskScreen(int create, int width, int height);
int DestroyMaskScreen();
int SetMaskUse(int use);
int GetMaskUse();
int IsMaskScreenPresent();
// Closes a masked draw left open over the whole draw area.
int FinishPendingMaskedDraw();
int BeginMaskedDraw(int x1, int y1, int x2, int y2);
// With the mask on, begins one masked draw over the whole draw area unless such a draw is open;
// the next state change, clear or present closes it.
int BeginMaskedDrawOverDrawArea();
int EndMaskedDraw(int x1, int y1, int x2, int y2);
int ReleaseMaskSurfaces();
int RestoreMaskScreen();
// The mask bytes (0 lets drawing through), their pitch and the mask size; null without a mask
// screen.
const uint8_t *GetMaskScreenBytes(int *pitch, int *width, int *height);
int IsMaskScreenReversed();
// Writes a rectangle of mask bytes (one a pixel, rows pitch bytes apart) into the mask screen
// set up before, which from then on counts as made: masking can become active. 0 / -1.
int WriteMaskScreenBytes(const RECT *rect, const uint8_t *bytes, int pitch);

}  // namespace Ruvio
