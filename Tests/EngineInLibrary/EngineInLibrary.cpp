// The engine linked into a library that a launcher loads: the launcher's executable is not the
// engine's, so the engine must not start it again as a DirectShow worker. The library starts the
// engine, loads a sound that only DirectShow decodes and ends the engine again.
#include "RvDirectShowWorkerWin.h"
#include "RvGraphics.h"
#include "RvSound.h"
#include "RvSystemWin.h"
#include "RvWindow.h"

#include <windows.h>

using namespace Ruvio;

// The sound's samples (-1 when it did not load); *workers the worker processes it started.
extern "C" __declspec(dllexport) int LoadSoundInLibrary(const char *path, int *workers) {
    SetUseHardwareRendering(0);
    ChangeWindowMode(1);
    SetScreenMode(64, 48, 32, 60);
    if (InitEngine() != 0) return -1;
    int sound = LoadSoundFile(path, 1, -1);
    int samples = GetSoundTotalSamples(sound);
    *workers = CountDirectShowWorkers();
    EndEngine();
    return samples;
}
