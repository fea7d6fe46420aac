// Asynchronous loader: 32 worker threads at the lowest priority, at most `limit` of them awake;
// idle workers suspend themselves and are resumed by the wake rules below.
#include "RvASyncLoad.h"

#include "RvCLib.h"
#include "RvLog.h"
#include "RvMemory.h"
#include "RvSystemWin.h"
#include "RvThread.h"

namespace Ruvio {

namespace {

// Runs loading jobs on worker threads. A job is allocated with room for its parameters, filled
// with the Pack functions and queued; a worker claims it, runs its Process and deletes it. Work
// for the main thread goes through CallOnMainThread, which puts the worker to sleep until
// ProcessMainThreadCalls has run it. While the threads run, the job table, the call list and
// awakeCount change only under loadLock. InitializeAsyncLoad has to come before
// StartAsyncLoadThreads, and TerminateAsyncLoadThreads before TerminateAsyncLoad, which deletes
// the lock.
constexpr int kMainThreadCallCapacity = ASYNC_LOAD_WORKER_COUNT;
constexpr int kHeaderBytes = sizeof(ASYNC_LOAD_JOB);  // 16 bytes in the 32-bit engine
constexpr int kMaxPackedEntry = 65535;

// Busy and CurrentJob are set and cleared together. A worker that is both Busy and Suspended
// stopped inside CallOnMainThread, in the middle of a job.
struct ASYNC_WORKER {
    ENGINE_THREAD Thread;
    volatile int32_t Exited;
    int32_t Busy;
    int32_t WaitingForMainThread;
    int32_t Suspended;
    int32_t SuspendTime;
    ASYNC_LOAD_JOB *CurrentJob;
};

bool started = false;
bool threadsStarted = false;
DWORD mainThreadId = 0;
TRACED_CRITICAL_SECTION loadLock;
volatile LONG quitFlag = 0;
int workerCount = 0;
int awakeLimit = 0;
int awakeCount = 0;
ASYNC_WORKER workers[ASYNC_LOAD_WORKER_COUNT];
ASYNC_LOAD_JOB *jobs[ASYNC_LOAD_JOB_CAPACITY];
int jobCount = 0;
int highWater = 0;
MAIN_THREAD_CALL *mainThreadCalls[kMainThreadCallCapacity];
int mainThreadCallCount = 0;

// Taken again by functions whose caller already holds it, such as WakeAsyncLoadWorker from
// QueueAsyncLoadJob, so the lock has to be re-entrant.
void Lock() { WinLockCriticalSection(&loadLock, RV_HERE); }
void Unlock() { WinUnlockCriticalSection(&loadLock); }

int WorkerIndexOfCurrentThread() {
    uint32_t id = GetCurrentThreadId();
    for (int i = 0; i < workerCount; i++)
        if (workers[i].Thread.ThreadId == id) return i;
    return -1;
}

// True when a job waits that no worker runs yet.
bool HasWaitingJob() {
    for (int slot = 0; slot < highWater; slot++)
        if (jobs[slot] && !jobs[slot]->Running) return true;
    return false;
}

// Call with the lock held. Workers stopped in mid-job come first, the one with the oldest job
// leading; failing that, the one asleep longest. Workers still waiting for the main thread are
// passed over, and -1 means nobody can be woken.
int ChooseWorkerToWake() {
    int chosen = -1;
    for (int i = 0; i < workerCount; i++) {
        const ASYNC_WORKER &w = workers[i];
        if (w.Exited || !w.Suspended || !w.Busy || w.WaitingForMainThread) continue;
        if (chosen < 0 || w.CurrentJob->QueuedTime < workers[chosen].CurrentJob->QueuedTime) chosen = i;
    }
    if (chosen >= 0) return chosen;
    for (int i = 0; i < workerCount; i++) {
        const ASYNC_WORKER &w = workers[i];
        if (w.Exited || !w.Suspended || w.WaitingForMainThread) continue;
        if (chosen < 0 || w.SuspendTime < workers[chosen].SuspendTime) chosen = i;
    }
    return chosen;
}

// Marks the calling worker suspended and stops it until a wake resumes it.
void SuspendSelf(ASYNC_WORKER *worker) {
    worker->Suspended = 1;
    worker->SuspendTime = GetMillisecondCount();
    awakeCount--;
    // Entered with the lock held; it is let go before stopping, or no waker could get in.
    Unlock();
    WinSuspendCurrentThread();
}

void WakeAsyncLoadWorker(int extra) {
    Lock();
    // Wakes one worker at most. An extra of 1 serves a worker that is about to sleep but still
    // counts as awake: with limit 3 and 3 awake, 3 < 4 lets one in before the caller drops out.
    while (awakeCount < awakeLimit + extra) {
        int chosen = ChooseWorkerToWake();
        if (chosen < 0) break;
        // A worker that has marked itself but not yet stopped is resumed once it has stopped.
        if (WinResumeThread(&workers[chosen].Thread) == 0) {
            WinSleep(1);
            continue;
        }
        // Done here and not by the woken thread, so that the next wake neither chooses it again
        // nor miscounts.
        workers[chosen].Suspended = 0;
        awakeCount++;
        break;
    }
    Unlock();
}

// The waiting job queued first; on equal times the later slot.
int FindOldestWaitingJob() {
    int chosen = -1;
    for (int slot = 0; slot < highWater; slot++) {
        ASYNC_LOAD_JOB *job = jobs[slot];
        if (job && !job->Running && (chosen < 0 || job->QueuedTime <= jobs[chosen]->QueuedTime)) chosen = slot;
    }
    return chosen;
}

bool RunOneJob(ASYNC_WORKER *worker) {
    Lock();
    int slot = FindOldestWaitingJob();
    if (slot < 0) {
        Unlock();
        return false;
    }
    ASYNC_LOAD_JOB *job = jobs[slot];
    job->Running = 1;
    worker->Busy = 1;
    worker->CurrentJob = job;
    Unlock();
    // Run without the lock, so other workers go on meanwhile; Running keeps the job from being
    // claimed twice.
    job->Process(job);
    Lock();
    // The 0 is needed because the job is still marked Running and would otherwise be refused.
    // Deleting it and clearing CurrentJob under one lock keeps ChooseWorkerToWake from reading a
    // freed job.
    DeleteAsyncLoadJob(slot, 0);
    worker->Busy = 0;
    worker->CurrentJob = nullptr;
    Unlock();
    return true;
}

void RunAsyncLoadWorker(ENGINE_THREAD *, void *parameter) {
    ASYNC_WORKER *worker = static_cast<ASYNC_WORKER *>(parameter);
    while (!quitFlag) {
        if (highWater != 0) {
            if (RunOneJob(worker)) continue;
            // Nothing is left to claim, but a worker stopped in mid-job may be ready to go on and
            // can take this one's place.
            WakeAsyncLoadWorker(1);
        }
        Lock();
        // A job queued while this worker still counted as awake is taken now instead of waiting.
        if (HasWaitingJob() && !quitFlag) {
            Unlock();
            continue;
        }
        // The lock has been held since the check, so a job queued later sees the lowered
        // awakeCount.
        SuspendSelf(worker);
    }
    Lock();
    worker->Exited = 1;
    awakeCount--;
    Unlock();
}

int EntryBytes(int payloadBytes) { return payloadBytes + 2; }

void WriteEntry(uint8_t *base, int *offset, const void *payload, int payloadBytes) {
    // Without a buffer only the offset moves, so the same calls can first measure the space: an
    // int and the text "ab" take 4 + 8 = 12 bytes.
    if (base) {
        uint16_t n = static_cast<uint16_t>(EntryBytes(payloadBytes));
        CopyBytes(base + *offset, &n, 2);
        CopyBytes(base + *offset + 2, payload, payloadBytes);
    }
    *offset += EntryBytes(payloadBytes);
}

}  // namespace

int InitializeAsyncLoad(int threadId) {
    if (started) return -1;
    mainThreadId = static_cast<DWORD>(threadId);
    WinInitCriticalSection(&loadLock);
    started = true;
    return 0;
}

int StartAsyncLoadThreads(int logicalProcessorCount) {
    if (!started || threadsStarted) return -1;
    workerCount = ASYNC_LOAD_WORKER_COUNT;
    // A limit set earlier wins; otherwise one processor is left over: 8 give 7 workers awake, 1
    // gives 1, and 64 are capped at 32.
    int limit = awakeLimit > 0 ? awakeLimit : (logicalProcessorCount - 1 > 1 ? logicalProcessorCount - 1 : 1);
    awakeLimit = limit < 1 ? 1 : limit > workerCount ? workerCount : limit;
    FillBytes(workers, 0, sizeof(workers));
    for (int i = 0; i < workerCount; i++) {
        ASYNC_WORKER *worker = &workers[i];
        // The thread suspends itself before it runs the worker body; a wake resumes it.
        if (WinCreateThread(&worker->Thread, RunAsyncLoadWorker, worker) != 0) {
            workerCount = i;
            return -1;
        }
        WinSetThreadPriority(&worker->Thread, 0);
        worker->Suspended = 1;
        worker->SuspendTime = GetMillisecondCount();
    }
    awakeCount = 0;
    threadsStarted = true;
    WinSleep(16);
    return 0;
}

int SetAsyncLoadWorkerLimit(int limit) {
    if (!threadsStarted) {
        // Clamped when the threads start; 0 or less leaves the choice to the processor count.
        awakeLimit = limit;
        return 0;
    }
    Lock();
    awakeLimit = limit < 1 ? 1 : limit > workerCount ? workerCount : limit;
    Unlock();
    return 0;
}

ASYNC_LOAD_JOB *AllocAsyncLoadJob(int paramBytes) {
    // Header, parameters and 4 more bytes share one block, which DeleteAsyncLoadJob frees: 12
    // parameter bytes take 32 with a 16-byte header.
    int bytes = paramBytes + kHeaderBytes + 4;
    ASYNC_LOAD_JOB *job = paramBytes < 0 ? nullptr : static_cast<ASYNC_LOAD_JOB *>(AllocTrackedZeroed(bytes, RV_HERE));
    if (!job) LogFormatUtf16(L"非同期読み込みデータを格納するメモリ領域 %dByte の確保に失敗しました", bytes);
    return job;
}

uint8_t *GetAsyncLoadJobParams(ASYNC_LOAD_JOB *job) { return reinterpret_cast<uint8_t *>(job) + kHeaderBytes; }

void PackAsyncLoadInt(uint8_t *base, int *offset, int value) {
    if (base) CopyBytes(base + *offset, &value, 4);
    *offset += 4;
}

// A text longer than an entry can hold is cut (and terminated).
void PackAsyncLoadString(uint8_t *base, int *offset, const wchar_t *text) {
    if (!text) {
        // A null text is the bare 2-byte length, while an empty one takes 4 bytes, so unpacking
        // can tell them apart.
        WriteEntry(base, offset, nullptr, 0);
        return;
    }
    int units = 0;
    while (text[units] != L'\0' && (units + 2) * 2 + 2 <= kMaxPackedEntry) units++;
    int payload = (units + 1) * 2;
    if (base) {
        uint16_t n = static_cast<uint16_t>(EntryBytes(payload));
        CopyBytes(base + *offset, &n, 2);
        CopyBytes(base + *offset + 2, text, units * 2);
        FillBytes(base + *offset + 2 + units * 2, 0, 2);
    }
    *offset += EntryBytes(payload);
}

void PackAsyncLoadStruct(uint8_t *base, int *offset, const void *data, int size) {
    if (size < 0) size = 0;
    if (size > kMaxPackedEntry - 2) size = kMaxPackedEntry - 2;
    WriteEntry(base, offset, data, size);
}

// Entries carry no type, so they must be unpacked in the order they were packed.
int UnpackAsyncLoadInt(const uint8_t *base, int *offset) {
    int value;
    CopyBytes(&value, base + *offset, 4);
    *offset += 4;
    return value;
}

const wchar_t *UnpackAsyncLoadString(const uint8_t *base, int *offset) {
    uint16_t n;
    CopyBytes(&n, base + *offset, 2);
    // Points into the buffer and is no copy, so it is good only as long as the buffer exists.
    const wchar_t *text = n == 2 ? nullptr : reinterpret_cast<const wchar_t *>(base + *offset + 2);
    *offset += n;
    return text;
}

const void *UnpackAsyncLoadStruct(const uint8_t *base, int *offset) {
    uint16_t n;
    CopyBytes(&n, base + *offset, 2);
    const void *data = base + *offset + 2;
    *offset += n;
    return data;
}

int QueueAsyncLoadJob(ASYNC_LOAD_JOB *job) {
    Lock();
    if (jobCount >= ASYNC_LOAD_JOB_CAPACITY) {
        Unlock();
        ExitWithErrorUtf16(L"非同期読み込みデータの数が許容量を越えました終了します");
    }
    // Jobs are appended until the end of the table is reached; then the first hole is taken, and
    // the count check above guarantees one.
    int slot = highWater;
    if (slot == ASYNC_LOAD_JOB_CAPACITY)
        for (slot = 0; jobs[slot]; slot++) {}
    job->Index = slot;
    job->Running = 0;
    job->QueuedTime = GetMillisecondCount();
    jobs[slot] = job;
    if (slot == highWater) highWater++;
    jobCount++;
    if (awakeCount < awakeLimit) WakeAsyncLoadWorker(0);
    Unlock();
    return 0;
}

int DeleteAsyncLoadJob(int index, int refuseIfRunning) {
    // Before the loader starts there are no jobs, and its lock does not exist yet.
    if (!started || index < 0 || index >= ASYNC_LOAD_JOB_CAPACITY) return -1;
    Lock();
    ASYNC_LOAD_JOB *job = jobs[index];
    if (!job) {
        Unlock();
        return -1;
    }
    if (job->Running && refuseIfRunning) {
        Unlock();
        return -2;
    }
    jobs[index] = nullptr;
    jobCount--;
    // Empty slots at the end are given up: with 0 and 3 in use, deleting 3 takes highWater from 4
    // to 1.
    if (index == highWater - 1)
        while (highWater > 0 && !jobs[highWater - 1]) highWater--;
    FreeTracked(job);
    Unlock();
    return 0;
}

int GetAsyncLoadJobCount() {
    Lock();
    int count = jobCount;
    Unlock();
    return count;
}

int CallOnMainThread(MAIN_THREAD_CALL *call) {
    Lock();
    if (mainThreadCallCount >= kMainThreadCallCapacity) {
        Unlock();
        ExitWithErrorUtf16(L"非同期読み込みスレッドからメインスレッドへの処理依頼数が許容量を越えました終了します");
    }
    int index = WorkerIndexOfCurrentThread();
    if (index < 0) {
        Unlock();
        ExitWithErrorUtf16(L"非同期読み込みスレッド以外からメインスレッドへの処理依頼が行われました");
    }
    call->Result = 0;
    call->WorkerIndex = index;
    mainThreadCalls[mainThreadCallCount++] = call;
    workers[index].WaitingForMainThread = 1;
    Unlock();
    // Lets another worker take this one's place while it sleeps.
    WakeAsyncLoadWorker(1);
    Lock();
    SuspendSelf(&workers[index]);
    return call->Result;
}

int ProcessMainThreadCalls() {
    if (!IsMainThread()) return -1;
    Lock();
    int32_t start = GetMillisecondCount();
    int done = 0;
    // At least one call runs, and another starts only while no more than 2 ms have passed; the
    // rest move to the front for the next time.
    while (done < mainThreadCallCount && (done == 0 || GetMillisecondCount() - start <= 2)) {
        MAIN_THREAD_CALL *call = mainThreadCalls[done++];
        call->Result = call->Function(call);
        workers[call->WorkerIndex].WaitingForMainThread = 0;
        WakeAsyncLoadWorker(0);
    }
    for (int i = done; i < mainThreadCallCount; i++) mainThreadCalls[i - done] = mainThreadCalls[i];
    mainThreadCallCount -= done;
    // Makes up for a worker that fell asleep only after its call was answered, which the wake
    // above passes over. With limit 4 and 2 jobs the target is 3, cut to 2.
    int target = awakeLimit - 1 < 1 ? 1 : awakeLimit - 1;
    if (target > jobCount) target = jobCount;
    for (int missing = target - awakeCount; jobCount > 0 && missing > 0; missing--) WakeAsyncLoadWorker(0);
    Unlock();
    return 0;
}

int IsMainThread() { return GetCurrentThreadId() == mainThreadId ? 1 : 0; }

int TerminateAsyncLoadThreads() {
    if (!threadsStarted) return 0;
    InterlockedExchange(&quitFlag, 1);
    for (int i = 0; i < workerCount; i++) {
        if (!WinIsThreadValid(&workers[i].Thread)) continue;
        while (!workers[i].Exited) {
            // A worker waiting for the main thread cannot finish its job unless calls are still
            // served here, so this has to run on the main thread.
            ProcessMainThreadCalls();
            // Sleeping workers do not see quitFlag, so once none is awake they are woken one at a
            // time.
            if (awakeCount == 0) {
                Lock();
                int chosen = ChooseWorkerToWake();
                Unlock();
                if (chosen >= 0) WakeAsyncLoadWorker(1);
            }
            WinSleep(1);
        }
        // The flag is set just before the body returns; wait for the thread itself to end.
        WaitForSingleObject(workers[i].Thread.Thread, INFINITE);
        WinCloseThread(&workers[i].Thread);
    }
    InterlockedExchange(&quitFlag, 0);
    threadsStarted = false;
    return 0;
}

int TerminateAsyncLoad() {
    if (!started) return -1;
    WinDeleteCriticalSection(&loadLock);
    started = false;
    return 0;
}

}  // namespace Ruvio
