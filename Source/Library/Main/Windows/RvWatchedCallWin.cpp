// Watched calls: work that may never return runs on a thread of its own while the caller waits
// for it with a limit. The calls' own records are static, not heap blocks, so that a thread that
// returns after the engine has ended never touches memory that has gone with it.
#include "RvWatchedCallWin.h"

#include "RvSystemWin.h"

#include <objbase.h>

namespace Ruvio {

struct WATCHED_CALL {
    int InUse;
    int Generation;  // the engine run the call belongs to
    WATCHED_CALL_WORK Work;
    WATCHED_CALL_RELEASE Release;
    void *Context;
    volatile LONG Progress;  // counts the steps the work reports
    volatile LONG Abandoned;
    int Finished;
    int Result;
};

namespace {

// The longest a call may go without progress. DirectShow's filters are the system's: one that never
// returns must not take the load with it.
constexpr DWORD kStallLimitMs = 8000;
constexpr DWORD kWaitStepMs = 100;
// Calls that may be stuck at once; each keeps its thread and whatever its work holds.
constexpr int kCallSlots = 8;

DWORD stallLimitMs = kStallLimitMs;
SRWLOCK callLock = SRWLOCK_INIT;
WATCHED_CALL calls[kCallSlots];
int generation;

WATCHED_CALL *TakeSlot() {
    AcquireSRWLockExclusive(&callLock);
    WATCHED_CALL *taken = nullptr;
    for (WATCHED_CALL &call : calls)
        if (!call.InUse) {
            call = WATCHED_CALL{};
            call.InUse = 1;
            call.Generation = generation;
            taken = &call;
            break;
        }
    ReleaseSRWLockExclusive(&callLock);
    return taken;
}

void FreeSlot(WATCHED_CALL *call) {
    AcquireSRWLockExclusive(&callLock);
    call->InUse = 0;
    ReleaseSRWLockExclusive(&callLock);
}

DWORD WINAPI WatchedThread(void *parameter) {
    WATCHED_CALL *call = static_cast<WATCHED_CALL *>(parameter);
    bool com = SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED));
    int result = com ? call->Work(call, call->Context) : -1;
    AcquireSRWLockExclusive(&callLock);
    call->Result = result;
    call->Finished = 1;
    bool abandoned = call->Abandoned != 0;
    bool engineRuns = call->Generation == generation;
    ReleaseSRWLockExclusive(&callLock);
    // The context may hold objects of this thread's apartment: they go before it ends.
    if (abandoned && engineRuns) call->Release(call->Context);
    if (com) CoUninitialize();
    if (abandoned) FreeSlot(call);
    return 0;
}

// Gives the call up unless it has just finished: then its result stands.
bool GiveUp(WATCHED_CALL *call, int *result) {
    AcquireSRWLockExclusive(&callLock);
    bool finished = call->Finished != 0;
    if (finished)
        *result = call->Result;
    else
        call->Abandoned = 1;
    ReleaseSRWLockExclusive(&callLock);
    return !finished;
}

// The work's result once the thread has ended, else why the caller gave up.
int WaitForCall(WATCHED_CALL *call, HANDLE thread, int pumpMessages) {
    LONG seen = call->Progress;
    DWORD lastProgress = GetTickCount();
    for (;;) {
        if (pumpMessages && PumpMessagesInner() != 0) return WATCHED_CALL_PROGRAM_ENDING;
        if (WaitForSingleObject(thread, kWaitStepMs) == WAIT_OBJECT_0) return call->Result;
        LONG now = call->Progress;
        if (now != seen) {
            seen = now;
            lastProgress = GetTickCount();
        } else if (GetTickCount() - lastProgress > stallLimitMs) {
            return WATCHED_CALL_STALLED;
        }
    }
}

}  // namespace

int RunWatchedCall(WATCHED_CALL_WORK work, WATCHED_CALL_RELEASE release, void *context, int pumpMessages) {
    WATCHED_CALL *call = TakeSlot();
    if (call == nullptr) return WATCHED_CALL_BUSY;
    call->Work = work;
    call->Release = release;
    call->Context = context;
    HANDLE thread = CreateThread(nullptr, 0, WatchedThread, call, 0, nullptr);
    if (thread == nullptr) {
        FreeSlot(call);
        return -1;
    }
    int result = WaitForCall(call, thread, pumpMessages);
    if (result == WATCHED_CALL_STALLED || result == WATCHED_CALL_PROGRAM_ENDING) {
        if (GiveUp(call, &result)) {
            CloseHandle(thread);
            return result;  // the slot is the thread's now
        }
        WaitForSingleObject(thread, INFINITE);  // it had finished: only its last steps remain
    }
    CloseHandle(thread);
    FreeSlot(call);
    return result;
}

void NoteWatchedCallProgress(WATCHED_CALL *call) { InterlockedIncrement(&call->Progress); }

bool WatchedCallAbandoned(const WATCHED_CALL *call) { return call->Abandoned != 0; }

DWORD SetDirectShowStallLimit(DWORD milliseconds) {
    DWORD previous = stallLimitMs;
    stallLimitMs = milliseconds != 0 ? milliseconds : kStallLimitMs;
    return previous;
}

void LeaveWatchedCallsToProcessEnd() {
    AcquireSRWLockExclusive(&callLock);
    generation++;
    ReleaseSRWLockExclusive(&callLock);
}

}  // namespace Ruvio
