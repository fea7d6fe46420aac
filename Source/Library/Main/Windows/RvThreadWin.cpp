// Windows form of the traced critical section.
#include "RvThread.h"

namespace Ruvio {

int WinInitCriticalSection(TRACED_CRITICAL_SECTION *cs) {
    InitializeCriticalSection(&cs->Section);
    cs->FileName[0] = '\0';
    cs->Line = 0;
    cs->ThreadId = 0;
    return 0;
}

int WinDeleteCriticalSection(TRACED_CRITICAL_SECTION *cs) {
    DeleteCriticalSection(&cs->Section);
    return 0;
}

int WinLockCriticalSection(TRACED_CRITICAL_SECTION *cs, const char *file, int line) {
    DWORD threadId = GetCurrentThreadId();
    EnterCriticalSection(&cs->Section);
    int length = 0;
    while (file && file[length] != '\0' && length < 511) {
        cs->FileName[length] = file[length];
        length++;
    }
    cs->FileName[length] = '\0';
    cs->Line = line;
    cs->ThreadId = threadId;
    return 0;
}

int WinUnlockCriticalSection(TRACED_CRITICAL_SECTION *cs) {
    LeaveCriticalSection(&cs->Section);
    return 0;
}

}  // namespace Ruvio
