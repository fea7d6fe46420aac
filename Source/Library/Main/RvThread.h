// The engine's thread primitives: a lock that remembers where and by whom it was last entered,
// and a thread that suspends itself at once and runs only when its creator resumes it.
#pragma once

#include "RvCommon.h"

#include <windows.h>

namespace Ruvio {

// A Win32 critical section plus the source file, line and thread of its last locker. The trace
// fields are written after entering and never cleared; they are for diagnosis only.
struct TRACED_CRITICAL_SECTION {
    CRITICAL_SECTION Section;
    char FileName[512];
    int Line;
    uint32_t ThreadId;
    // The name that FileName holds a copy of. Callers pass their source file's name, a text that
    // never changes, so a lock taken again from the same file needs no new copy.
    const char *FileNameSource;
};

struct ENGINE_THREAD;
typedef void (*ENGINE_THREAD_FUNCTION)(ENGINE_THREAD *thread, void *parameter);

// A thread record owned by the caller; the thread itself only reads it.
struct ENGINE_THREAD {
    ENGINE_THREAD_FUNCTION Function;
    void *Parameter;
    HANDLE Thread;      // null when there is no thread
    uint32_t ThreadId;
};

int WinInitCriticalSection(TRACED_CRITICAL_SECTION *cs);
int WinDeleteCriticalSection(TRACED_CRITICAL_SECTION *cs);
int WinLockCriticalSection(TRACED_CRITICAL_SECTION *cs, const char *file, int line);
int WinUnlockCriticalSection(TRACED_CRITICAL_SECTION *cs);

// Creates the thread running at once; it suspends itself before calling function. 0 / -1.
int WinCreateThread(ENGINE_THREAD *thread, ENGINE_THREAD_FUNCTION function, void *parameter);
DWORD WINAPI WinThreadEntry(void *record);
// 1 when the thread was suspended and now runs, else 0 (it may not have suspended itself yet).
int WinResumeThread(ENGINE_THREAD *thread);
void WinSuspendCurrentThread();
// Level 0 lowest, 1 below normal, 2 normal, 3 highest; any other level changes nothing.
void WinSetThreadPriority(ENGINE_THREAD *thread, int level);
int WinCloseThread(ENGINE_THREAD *thread);
int WinIsThreadValid(const ENGINE_THREAD *thread);
// The fourth 32-bit field of a record: for an ENGINE_THREAD its thread id.
int GetFourthIntField(const void *record);
void WinSleep(int milliseconds);

}  // namespace Ruvio
