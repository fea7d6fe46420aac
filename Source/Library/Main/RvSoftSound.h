// Soft sounds: sound samples in plain memory (8- or 16-bit PCM or 32-bit float, interleaved), or
// players that feed a looping voice from a byte ring. Also the module's two WAVE writers: the
// in-memory WAVE image and the header of the sound capture file.
#pragma once

#include "RvSoundInternal.h"

namespace Ruvio {

// An empty soft sound; with likeHandle >= 0 the format is that soft sound's. With asyncFlag the
// work is queued and the handle comes back loading.
int MakeSoftSound(int isPlayer, int channels, int bits, int rate, int length, int isFloat, int likeHandle,
                  int asyncFlag);
// A plain soft sound, queued when asynchronous loading is on.
int MakeSoftSoundOfFormat(int channels, int bits, int rate, int length, int isFloat);
// A plain soft sound made at once, on any thread: the module's own working material.
int MakeSoftSoundNow(int channels, int bits, int rate, int length, int isFloat);
// A plain soft sound holding a decoded sound file (fileName) or file image (image, size).
int LoadSoftSound(const SOUND_LOAD_PARAMS *params, const wchar_t *fileName, const void *image, int size,
                  int asyncFlag);
int DeleteSoftSound(int handle);
int GetSoftSoundFormat(int handle, int *channels, int *bits, int *rate, int *isFloat);
int GetSoftSoundSampleCount(int handle);

// Both plain, with equal sample and channel counts.
int ConvertSoftSoundFloatToPcm(int src, int dst);
int ConvertSoftSoundPcmToFloat(int src, int dst);
int CopySoftSoundData(int src, int dst);

int SetupSoftSound(int handle, int isPlayer, int channels, int bits, int rate, int isFloat, int length);

// The record of a valid plain soft sound whose load has ended, null otherwise.
SOFT_SOUND_RECORD *GetPlainSoftSound(int handle);

// RIFF WAVE image of format (formatBytes long) and data; the caller frees *image.
int BuildWaveImage(void **image, int *size, const void *format, int formatBytes, const void *data, int dataBytes);
// Writes the capture file's header and closes it; -1 when no capture runs.
int EndSoundCapture();

}  // namespace Ruvio
