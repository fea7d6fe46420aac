// Calls into the system's DirectShow filters run on a thread of their own, watched by the caller:
// a filter that never returns must not take the load, or the program, with it.
#pragma once

#include <windows.h>

namespace Ruvio {

struct WATCHED_CALL;

// The work of a watched call, on its own thread with COM started for it (multithreaded); 0 / -1.
// It reports progress with NoteWatchedCallProgress and may stop early once WatchedCallAbandoned.
typedef int (*WATCHED_CALL_WORK)(WATCHED_CALL *call, void *context);
// Frees the context of a call the caller gave up on, on the call's thread once the work returns.
typedef void (*WATCHED_CALL_RELEASE)(void *context);
// Makes the work of a call the caller gives up on return soon (ends the process it waits for, say).
typedef void (*WATCHED_CALL_CANCEL)(void *context);

// What RunWatchedCall answers besides the work's own 0 or -1.
enum WATCHED_CALL_OUTCOME {
    WATCHED_CALL_STALLED = -2,         // given up: no progress for the stall limit
    WATCHED_CALL_PROGRAM_ENDING = -3,  // given up: the program or the engine is ending
    WATCHED_CALL_BUSY = -4,            // not run: as many calls are stuck as may be; the context stays the caller's
    WATCHED_CALL_ENGINE_ENDING = -5,   // not run: the engine is ending; the context stays the caller's
};

// Runs work(call, context) on a thread of its own and waits for it, pumping messages meanwhile
// when asked, until it returns (its result) or makes no progress for the stall limit. A call given
// up on keeps its context: the thread releases it with `release` if its work ever returns while the
// engine runs. With `cancel`, a call given up on is cancelled and waited for a little: once its work
// has returned, its context is released before this returns. At most a few calls may be stuck at
// once; beyond that a call is not run.
int RunWatchedCall(WATCHED_CALL_WORK work, WATCHED_CALL_RELEASE release, void *context, int pumpMessages,
                   WATCHED_CALL_CANCEL cancel = nullptr, DWORD leastStallLimitMs = 0);

// RunWatchedCall, one at a time among the calls of this process made through here: under Wine,
// building DirectShow graphs on several threads of one process at once faulted in the system's
// sound device list, which every graph building reads. The wait for the turn is no stall; it pumps
// messages when asked, and ends with the engine. A call may be given a longer stall limit than the
// one set (work known to finish, slow on a busy machine).
int RunWatchedCallOneAtATime(WATCHED_CALL_WORK work, WATCHED_CALL_RELEASE release, void *context, int pumpMessages,
                             DWORD leastStallLimitMs = 0);

// Calls whose work has not returned: those running and those given up on.
int CountUnfinishedWatchedCalls();
// Calls given up on whose work has not returned: the ones that count against the limit.
int CountStuckWatchedCalls();

// One attempt at some DirectShow work (its calls are watched calls): 0, -1 or a watched call's
// outcome.
typedef int (*DIRECTSHOW_ATTEMPT)(void *context);

// Runs the attempt as one piece of the program's DirectShow work. An attempt that failed (-1) while
// other DirectShow work ran beside it is made once more alone: the system's filters fail for reasons
// of their own when several graphs run at once, and the file itself is known bad only when it fails
// alone. The wait for that turn is no stall; it pumps messages when asked.
int RunDirectShowWork(DIRECTSHOW_ATTEMPT attempt, void *context, int pumpMessages);

void NoteWatchedCallProgress(WATCHED_CALL *call);
bool WatchedCallAbandoned(const WATCHED_CALL *call);

// How long a watched call may make no progress: 8 s, or longer for a test that checks another
// outcome on a busy machine (0 sets the 8 s again). Returns the limit it replaces.
DWORD SetDirectShowStallLimit(DWORD milliseconds);

// At the start of engine end: every call still waited for is given up at once, and no new one runs
// until LeaveWatchedCallsToProcessEnd.
void GiveUpWatchedCalls();
// Whether the engine is ending, so that no new call runs.
bool WatchedCallsRefused();

// Waits, `lock` held on entry and on return, until ready(context) is true: 0, or why the DirectShow
// work that waits is not run (the engine or the program is ending). It sleeps on `changed` between
// looks and pumps messages when asked, on the thread that owns the window; the wait is no stall.
typedef bool (*DIRECTSHOW_READY)(void *context);
int AwaitDirectShowReady(SRWLOCK *lock, CONDITION_VARIABLE *changed, DIRECTSHOW_READY ready, void *context,
                         int pumpMessages);

// At engine end: calls still stuck then belong to the process's end. Should one return later, its
// thread leaves its context alone, since the heaps it came from are gone. Should the process end
// while one is stuck, it ends at once with the status it was given (see the module).
void LeaveWatchedCallsToProcessEnd();

}  // namespace Ruvio
