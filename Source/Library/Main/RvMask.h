// Mask screens: present but only active once a mask screen exists.
#pragma once

#include "RvCommon.h"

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
int EndMaskedDraw(int x1, int y1, int x2, int y2);
int ReleaseMaskSurfaces();
int RestoreMaskScreen();

}  // namespace Ruvio
