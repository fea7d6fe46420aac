// A launcher that loads the engine from a library: it takes the sound file's path (in the engine's
// narrow encoding) and ends with 23 when the library loaded it with no worker process, 24 when it
// loaded it with one, 25 when it did not load.
#include <windows.h>

#include <cstdio>

typedef int (*LOAD_SOUND_IN_LIBRARY)(const char *path, int *workers);

int main(int argc, char **argv) {
    HMODULE library = LoadLibraryW(L"EngineInLibrary.dll");
    void *entry = library != nullptr ? reinterpret_cast<void *>(GetProcAddress(library, "LoadSoundInLibrary")) : nullptr;
    if (argc < 2 || entry == nullptr) return 26;
    int workers = -1;
    int samples = reinterpret_cast<LOAD_SOUND_IN_LIBRARY>(entry)(argv[1], &workers);
    std::printf("the library loaded %d samples with %d worker processes\n", samples, workers);
    if (samples <= 0) return 25;
    return workers == 0 ? 23 : 24;
}
