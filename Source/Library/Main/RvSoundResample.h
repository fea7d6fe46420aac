// Resampling and time stretch of soft sounds, and the pitch change and time stretch that a sound
// load runs when its settings ask for them.
#pragma once

#include "RvSoundInternal.h"

namespace Ruvio {

// Both take two plain soft sounds of equal format and different sample counts; the destination's
// count is the new length. -1 and nothing written otherwise.
int ResampleSoftSound(int src, int dst);
int TimeStretchSoftSound(int src, int dst);

// The time stretch's spans in frames at a sample rate: the correlation window (10 ms), the
// shortest and longest lag (5 and 20 ms) and the margin kept from the ends (two longest lags).
struct TIME_STRETCH_SPANS {
    int Window;
    int LagMin;
    int LagMax;
    int Margin;
};
TIME_STRETCH_SPANS GetTimeStretchSpans(int rate);

// Rewrites softSound by the pitch and time-stretch settings of params and loads the result into
// sound. 0, or -1 to -7 by the step that failed.
int ApplySoundPitchAndStretch(int sound, const SOUND_LOAD_PARAMS *params, int softSound, int bufferNum,
                              void *asyncData);

}  // namespace Ruvio
