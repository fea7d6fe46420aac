// Watched calls: work that may never return runs on a thread of its own while the caller waits
// for it with a limit. The calls' own records are static, not heap blocks, so that a thread that
// returns after the engine has ended never touches memory that has gone with it.
//
// DirectShow's graphs are built in worker processes where one can be started (see
// RvDirectShowWorkerWin), and a stuck graph there ends with its worker. What follows is for the
// calls that stay in this process. A process left with stuck calls must not end the usual way, which terminates its other threads
// and then runs every module's detach code. Under Wine, a thread terminated while it waits inside
// a system filter's Unix-side library (GStreamer behind DirectShow: the reader thread the stuck
// graph's parser started) does not simply end: its exit runs over the stack its wait still uses,
// it calls through a record the exit has overwritten into a garbage address, and once Wine gives
// up on its faults the whole process dies of a segmentation fault, while the detach code still
// runs. So the threads a process may end on (those that gave up a call, and the one that ended the
// engine) hold a fiber-local value whose callback, the first thing an ending process runs after
// its threads have been terminated, ends the process at once with the status those threads were
// terminated with: the one the program gave.
#include "RvWatchedCallWin.h"

#include "RvASyncLoad.h"
#include "RvLog.h"
#include "RvSystemWin.h"

#include <objbase.h>

#include <cstdio>

namespace Ruvio {

struct WATCHED_CALL {
    int InUse;
    int Generation;  // the engine run the call belongs to
    WATCHED_CALL_WORK Work;
    WATCHED_CALL_RELEASE Release;
    void *Context;
    HANDLE Thread;           // the call's thread, kept with the slot
    volatile LONG Progress;  // counts the steps the work reports
    volatile LONG Abandoned;
    int CallerReleases;      // given up on and cancelled: the caller releases the context
    int Finished;
    int Result;
};

namespace {

// The longest a call may go without progress. DirectShow's filters are the system's: one that never
// returns must not take the load with it.
constexpr DWORD kStallLimitMs = 8000;
constexpr DWORD kWaitStepMs = 100;
// Calls that may be stuck at once; each keeps its thread and whatever its work holds.
constexpr int kMostStuckCalls = 8;
// Room for the calls at work besides: every loader thread and the main thread may wait for one.
constexpr int kCallSlots = 64;
// How long a cancelled call's work may take to return before its context is left to its thread.
constexpr DWORD kCancelWaitMs = 10000;
// How often waiting DirectShow work looks again (it is woken when what it waits for changes).
constexpr DWORD kReadyLookMs = 50;

DWORD stallLimitMs = kStallLimitMs;
SRWLOCK callLock = SRWLOCK_INIT;
WATCHED_CALL calls[kCallSlots];
int generation;
// Set while the engine ends: calls waited for are given up, and none is started.
int engineEnding;
HANDLE engineEndingEvent;
DWORD processEndSlot = FLS_OUT_OF_INDEXES;

// ---------------------------------------------------------------- the end of the process

// True once the process has begun to end (its module detach is under way).
bool ProcessIsEnding() {
    typedef BOOLEAN(NTAPI * SHUTDOWN_QUERY)();
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    void *entry = ntdll != nullptr ? reinterpret_cast<void *>(GetProcAddress(ntdll, "RtlDllShutdownInProgress")) : nullptr;
    SHUTDOWN_QUERY query = reinterpret_cast<SHUTDOWN_QUERY>(entry);
    return query != nullptr && query() != 0;
}

// The status of a stuck call's thread once the ending process has terminated it, which is the
// process's own; false while every stuck thread still runs. No lock is taken: a terminated thread
// may have held it.
bool StatusOfTerminatedCall(DWORD *status) {
    for (const WATCHED_CALL &call : calls) {
        if (!call.InUse || call.Finished || call.Thread == nullptr) continue;
        DWORD code = STILL_ACTIVE;
        if (GetExitCodeThread(call.Thread, &code) && code != STILL_ACTIVE) {
            *status = code;
            return true;
        }
    }
    return false;
}

// The fiber-local callback: at a thread's own end it does nothing; at the process's end, with a
// call stuck, it ends the process before the threads terminated in their waits can fault.
void NTAPI EndProcessLeftWithStuckCalls(void *) {
    DWORD status = 0;
    if (!ProcessIsEnding() || !StatusOfTerminatedCall(&status)) return;
    std::fflush(nullptr);  // the runtime's streams would be flushed by the detach code skipped here
    TerminateProcess(GetCurrentProcess(), status);
}

// Makes the calling thread one whose end of the process is watched (lock held).
void WatchProcessEndOnThisThread() {
    if (processEndSlot == FLS_OUT_OF_INDEXES) processEndSlot = FlsAlloc(EndProcessLeftWithStuckCalls);
    if (processEndSlot != FLS_OUT_OF_INDEXES) FlsSetValue(processEndSlot, calls);
}

// ---------------------------------------------------------------- the calls

bool IsStuck(const WATCHED_CALL &call) { return call.InUse && call.Abandoned && !call.Finished; }

int CountStuck() {
    int count = 0;
    for (const WATCHED_CALL &call : calls) count += IsStuck(call) ? 1 : 0;
    return count;
}

// A free slot, or null with the reason the call is not run.
WATCHED_CALL *TakeSlot(int *refusal) {
    AcquireSRWLockExclusive(&callLock);
    WATCHED_CALL *taken = nullptr;
    *refusal = engineEnding ? WATCHED_CALL_ENGINE_ENDING : WATCHED_CALL_BUSY;
    if (engineEndingEvent == nullptr) engineEndingEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    bool runs = !engineEnding && engineEndingEvent != nullptr && CountStuck() < kMostStuckCalls;
    for (WATCHED_CALL &call : calls)
        if (runs && !call.InUse) {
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
    if (call->Thread != nullptr) CloseHandle(call->Thread);
    call->Thread = nullptr;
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
    // A context the caller releases, and the slot with it, are not touched here any more.
    bool left = call->Abandoned != 0 && !call->CallerReleases;
    bool engineRuns = call->Generation == generation;
    ReleaseSRWLockExclusive(&callLock);
    // The context may hold objects of this thread's apartment: they go before it ends.
    if (left && engineRuns) call->Release(call->Context);
    if (com) CoUninitialize();
    if (left) FreeSlot(call);
    return 0;
}

// Gives the call up unless it has just finished: then its result stands.
bool GiveUp(WATCHED_CALL *call, bool cancelled, int *result) {
    AcquireSRWLockExclusive(&callLock);
    bool finished = call->Finished != 0;
    if (finished) {
        *result = call->Result;
    } else {
        call->Abandoned = 1;
        call->CallerReleases = cancelled ? 1 : 0;
        WatchProcessEndOnThisThread();
    }
    ReleaseSRWLockExclusive(&callLock);
    return !finished;
}

// After a cancel: true when the work has returned, so that the context is the caller's to release;
// else the context is left to the call's thread.
bool TakeBackCancelledCall(WATCHED_CALL *call) {
    WaitForSingleObject(call->Thread, kCancelWaitMs);
    AcquireSRWLockExclusive(&callLock);
    bool finished = call->Finished != 0;
    if (!finished) call->CallerReleases = 0;
    ReleaseSRWLockExclusive(&callLock);
    return finished;
}

// The work's result once the thread has ended, else why the caller gave up.
int WaitForCall(WATCHED_CALL *call, int pumpMessages, DWORD limitMs) {
    HANDLE waits[2] = {call->Thread, engineEndingEvent};
    LONG seen = call->Progress;
    DWORD lastProgress = GetTickCount();
    for (;;) {
        if (pumpMessages && PumpMessagesInner() != 0) return WATCHED_CALL_PROGRAM_ENDING;
        DWORD woken = WaitForMultipleObjects(2, waits, FALSE, kWaitStepMs);
        if (woken == WAIT_OBJECT_0) return call->Result;
        if (woken == WAIT_OBJECT_0 + 1) return WATCHED_CALL_PROGRAM_ENDING;
        LONG now = call->Progress;
        if (now != seen) {
            seen = now;
            lastProgress = GetTickCount();
        } else if (GetTickCount() - lastProgress > limitMs) {
            return WATCHED_CALL_STALLED;
        }
    }
}

// ---------------------------------------------------------------- turns of DirectShow work

// The DirectShow work running, and whether a turn alone runs or waits: while one waits, no new
// turn begins beside the others.
SRWLOCK turnLock = SRWLOCK_INIT;
CONDITION_VARIABLE turnChanged = CONDITION_VARIABLE_INIT;
int turnsRunning;
int aloneTurnsWaiting;
int aloneTurnRunning;
LONG turnsBegun;
// A call of this process made one at a time runs.
int oneAtATimeRunning;

struct DIRECTSHOW_TURN {
    int Alone;
    bool Beside;    // other work ran when it began
    LONG BegunAs;   // turnsBegun once it began: a later count means work began beside it
};

bool TurnMayBegin(int alone) {
    if (aloneTurnRunning) return false;
    return alone ? turnsRunning == 0 : aloneTurnsWaiting == 0;
}

bool AloneTurnMayBegin(void *) { return TurnMayBegin(1); }
bool TurnBesideOthersMayBegin(void *) { return TurnMayBegin(0); }
bool NoCallOneAtATimeRuns(void *) { return !oneAtATimeRunning; }

int BeginTurn(DIRECTSHOW_TURN *turn, int alone, int pumpMessages) {
    AcquireSRWLockExclusive(&turnLock);
    aloneTurnsWaiting += alone;
    int begun = AwaitDirectShowReady(&turnLock, &turnChanged, alone ? AloneTurnMayBegin : TurnBesideOthersMayBegin,
                                     nullptr, pumpMessages);
    aloneTurnsWaiting -= alone;
    if (begun == 0) {
        turnsRunning++;
        aloneTurnRunning = alone;
        *turn = DIRECTSHOW_TURN{alone, turnsRunning > 1, ++turnsBegun};
    }
    WakeAllConditionVariable(&turnChanged);
    ReleaseSRWLockExclusive(&turnLock);
    return begun;
}

// Ends the turn: true when other work ran beside it.
bool EndTurn(const DIRECTSHOW_TURN &turn) {
    AcquireSRWLockExclusive(&turnLock);
    turnsRunning--;
    if (turn.Alone) aloneTurnRunning = 0;
    bool beside = turn.Beside || turnsBegun != turn.BegunAs;
    WakeAllConditionVariable(&turnChanged);
    ReleaseSRWLockExclusive(&turnLock);
    return beside;
}

}  // namespace

int RunDirectShowWork(DIRECTSHOW_ATTEMPT attempt, void *context, int pumpMessages) {
    for (int alone = 0;; alone++) {
        DIRECTSHOW_TURN turn;
        int begun = BeginTurn(&turn, alone, pumpMessages);
        if (begun != 0) return begun;
        int outcome = attempt(context);
        bool beside = EndTurn(turn);
        if (outcome != -1 || !beside || alone) return outcome;
        LogText(L"DirectShow の処理がほかの処理と同時に行われて失敗したため、単独でやり直します\n");
    }
}

int RunWatchedCallOneAtATime(WATCHED_CALL_WORK work, WATCHED_CALL_RELEASE release, void *context, int pumpMessages,
                             DWORD leastStallLimitMs) {
    AcquireSRWLockExclusive(&turnLock);
    int begun = AwaitDirectShowReady(&turnLock, &turnChanged, NoCallOneAtATimeRuns, nullptr, pumpMessages);
    if (begun == 0) oneAtATimeRunning = 1;
    ReleaseSRWLockExclusive(&turnLock);
    if (begun != 0) return begun;
    int outcome = RunWatchedCall(work, release, context, pumpMessages, nullptr, leastStallLimitMs);
    AcquireSRWLockExclusive(&turnLock);
    oneAtATimeRunning = 0;
    WakeAllConditionVariable(&turnChanged);
    ReleaseSRWLockExclusive(&turnLock);
    return outcome;
}

int RunWatchedCall(WATCHED_CALL_WORK work, WATCHED_CALL_RELEASE release, void *context, int pumpMessages,
                   WATCHED_CALL_CANCEL cancel, DWORD leastStallLimitMs) {
    int refusal = 0;
    WATCHED_CALL *call = TakeSlot(&refusal);
    if (call == nullptr) return refusal;
    call->Work = work;
    call->Release = release;
    call->Context = context;
    HANDLE thread = CreateThread(nullptr, 0, WatchedThread, call, CREATE_SUSPENDED, nullptr);
    if (thread == nullptr) {
        FreeSlot(call);
        return -1;
    }
    call->Thread = thread;
    ResumeThread(thread);
    int result = WaitForCall(call, pumpMessages, stallLimitMs > leastStallLimitMs ? stallLimitMs : leastStallLimitMs);
    if (result == WATCHED_CALL_STALLED || result == WATCHED_CALL_PROGRAM_ENDING) {
        if (GiveUp(call, cancel != nullptr, &result)) {
            if (cancel == nullptr) return result;  // the slot, and its thread handle, are the thread's now
            cancel(context);
            if (!TakeBackCancelledCall(call)) return result;
            WaitForSingleObject(thread, INFINITE);
            release(context);
            FreeSlot(call);
            return result;
        }
        WaitForSingleObject(thread, INFINITE);  // it had finished: only its last steps remain
    }
    FreeSlot(call);
    return result;
}

int CountUnfinishedWatchedCalls() {
    AcquireSRWLockExclusive(&callLock);
    int count = 0;
    for (const WATCHED_CALL &call : calls) count += call.InUse && !call.Finished ? 1 : 0;
    ReleaseSRWLockExclusive(&callLock);
    return count;
}

int CountStuckWatchedCalls() {
    AcquireSRWLockExclusive(&callLock);
    int count = CountStuck();
    ReleaseSRWLockExclusive(&callLock);
    return count;
}

void NoteWatchedCallProgress(WATCHED_CALL *call) { InterlockedIncrement(&call->Progress); }

bool WatchedCallAbandoned(const WATCHED_CALL *call) { return call->Abandoned != 0; }

DWORD SetDirectShowStallLimit(DWORD milliseconds) {
    DWORD previous = stallLimitMs;
    stallLimitMs = milliseconds != 0 ? milliseconds : kStallLimitMs;
    return previous;
}

void GiveUpWatchedCalls() {
    AcquireSRWLockExclusive(&callLock);
    engineEnding = 1;
    if (engineEndingEvent != nullptr) SetEvent(engineEndingEvent);
    ReleaseSRWLockExclusive(&callLock);
}

int AwaitDirectShowReady(SRWLOCK *lock, CONDITION_VARIABLE *changed, DIRECTSHOW_READY ready, void *context,
                         int pumpMessages) {
    while (!ready(context)) {
        if (WatchedCallsRefused()) return WATCHED_CALL_ENGINE_ENDING;
        if (pumpMessages && IsMainThread()) {
            ReleaseSRWLockExclusive(lock);
            int ended = PumpMessagesInner();
            AcquireSRWLockExclusive(lock);
            if (ended != 0) return WATCHED_CALL_PROGRAM_ENDING;
        }
        SleepConditionVariableSRW(changed, lock, kReadyLookMs, 0);
    }
    return 0;
}

bool WatchedCallsRefused() {
    AcquireSRWLockExclusive(&callLock);
    bool refused = engineEnding != 0;
    ReleaseSRWLockExclusive(&callLock);
    return refused;
}

void LeaveWatchedCallsToProcessEnd() {
    AcquireSRWLockExclusive(&callLock);
    generation++;
    engineEnding = 0;
    if (engineEndingEvent != nullptr) ResetEvent(engineEndingEvent);
    for (const WATCHED_CALL &call : calls)
        if (call.InUse && !call.Finished) {
            WatchProcessEndOnThisThread();
            break;
        }
    ReleaseSRWLockExclusive(&callLock);
}

}  // namespace Ruvio
