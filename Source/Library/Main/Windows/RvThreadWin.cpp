// Windows form of the traced critical section and the engine thread.
#include "RvThread.h"

#include "RvCLib.h"

#include <cstring>

namespace Ruvio {

int WinInitCriticalSection(TRACED_CRITICAL_SECTION *cs) {
    InitializeCriticalSection(&cs->Section);
    cs->FileName[0] = '\0';
    cs->FileNameSource = nullptr;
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
    // Every allocation and free takes two of these locks, nearly always from the same source file as
    // the last time: the name is then already in place. Else it is measured a word at a time and
    // copied in one block.
    if (file != cs->FileNameSource) {
        size_t length = file ? BoundedTextLength(file, sizeof(cs->FileName) - 1) : 0;
        if (length > 0) std::memcpy(cs->FileName, file, length);
        cs->FileName[length] = '\0';
        cs->FileNameSource = file;
    }
    cs->Line = line;
    cs->ThreadId = threadId;
    return 0;
}

int WinUnlockCriticalSection(TRACED_CRITICAL_SECTION *cs) {
    LeaveCriticalSection(&cs->Section);
    return 0;
}

int WinCreateThread(ENGINE_THREAD *thread, ENGINE_THREAD_FUNCTION function, void *parameter) {
    thread->Function = function;
    thread->Parameter = parameter;
    DWORD threadId = 0;
    HANDLE handle = CreateThread(nullptr, 0, WinThreadEntry, thread, 0, &threadId);
    thread->ThreadId = threadId;
    thread->Thread = handle;
    return handle ? 0 : -1;
}

DWORD WINAPI WinThreadEntry(void *record) {
    ENGINE_THREAD *thread = static_cast<ENGINE_THREAD *>(record);
    SuspendThread(GetCurrentThread());
    thread->Function(thread, thread->Parameter);
    ExitThread(0);
}

int WinResumeThread(ENGINE_THREAD *thread) {
    return ResumeThread(thread->Thread) != 0 ? 1 : 0;
}

void WinSuspendCurrentThread() { SuspendThread(GetCurrentThread()); }

void WinSetThreadPriority(ENGINE_THREAD *thread, int level) {
    static const int priorities[4] = {THREAD_PRIORITY_LOWEST, THREAD_PRIORITY_BELOW_NORMAL,
                                      THREAD_PRIORITY_NORMAL, THREAD_PRIORITY_HIGHEST};
    if (level < 0 || level > 3) return;
    SetThreadPriority(thread->Thread, priorities[level]);
}

int WinCloseThread(ENGINE_THREAD *thread) {
    int result = CloseHandle(thread->Thread);
    thread->Thread = nullptr;
    return result;
}

int WinIsThreadValid(const ENGINE_THREAD *thread) { return thread->Thread ? 1 : 0; }

int GetFourthIntField(const void *record) { return static_cast<const int32_t *>(record)[3]; }

void WinSleep(int milliseconds) { Sleep(static_cast<DWORD>(milliseconds)); }

}  // namespace Ruvio
