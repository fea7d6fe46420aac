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

// The mask bytes as the hardware surfaces read them (null bytes: no mask screen).
struct MASK_SCREEN_BYTES {
    const uint8_t *Bytes;
    int Pitch, Width, Height;
    int Reverse;
};
MASK_SCREEN_BYTES GetMaskScreenBytes();
// What a call that creates a mask screen does once the mask screen is set up: fills the mask
// bytes (width bytes from each row of the source), marks the screen as existing and refreshes
// the device's mask image. -1 without mask bytes.
int FillMaskScreen(const uint8_t *bytes, int pitch);

}  // namespace Ruvio
