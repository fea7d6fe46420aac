// DirectShow work in worker processes: this program's own executable, started again with the ends
// of two pipes named in its environment, builds and runs the graphs. A graph that never returns,
// or a filter that faults, then holds up or ends only the worker: the program gives up on it, ends
// it and starts another for the next file, and no thread of its own is left inside the system's
// filters when it ends.
#pragma once

#include <windows.h>
#include <mmreg.h>

#include <cstdint>

namespace Ruvio {

// What the worker calls answer besides 0, -1 and the watched call's outcomes: no worker could be
// started, and the caller does the work itself.
constexpr int DIRECTSHOW_WORKER_UNAVAILABLE = -6;

// Decodes a whole sound file through a DirectShow graph in a worker, pumping messages meanwhile
// when asked. On 0, *pcm is the caller's block of the engine allocator with *pcmSize bytes of
// *format.
int DecodeSoundInWorker(const uint8_t *file, int64_t fileSize, WAVEFORMATEX *format, uint8_t **pcm,
                        int32_t *pcmSize, int pumpMessages);

// Builds a movie graph for the file in a worker and lets it go: 0 when the file rendered there.
int ProbeMovieInWorker(const wchar_t *path, int pumpMessages);

// At engine end: every worker is ended, those still working too.
void EndDirectShowWorkers();

// The worker processes alive: those at work, and idle ones not yet ended.
int CountDirectShowWorkers();

// Whether DirectShow work goes to workers (1, the default) or runs in this process (0), for a test
// of the calls that stay here. Returns the setting it replaces.
int UseDirectShowWorkers(int use);

// In a worker: the work in hand has moved on (the program watches for stalls by it).
void NoteDirectShowWorkerProgress();

// The work itself, from the modules the workers serve; it runs on a worker's main thread.
// Takes the file (a block of the engine allocator); on 0 the PCM is the caller's as above.
int DecodeSoundForWorker(uint8_t *file, int64_t fileSize, WAVEFORMATEX *format, uint8_t **pcm, int32_t *pcmSize);
// 0 when a movie graph rendered the file.
int RenderMovieForWorker(const wchar_t *path);

}  // namespace Ruvio
