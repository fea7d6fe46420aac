// The asynchronous loader: packed parameters, queue order on the workers, the awake limit, the
// high-water index and calls that workers hand to the main thread.
#include "RvASyncLoad.h"
#include "RvHandle.h"
#include "RvMemory.h"

#include <gtest/gtest.h>
#include <windows.h>
#include <atomic>
#include <mutex>
#include <vector>

using namespace Ruvio;

namespace {

class ASyncLoadTest : public ::testing::Test {
protected:
    // The thread that runs the tests is registered as the main thread, so calls handed over by the
    // four workers are served only when a test calls ProcessMainThreadCalls.
    static void SetUpTestSuite() {
        InitializeAsyncLoad(static_cast<int>(GetCurrentThreadId()));
        StartAsyncLoadThreads(4);
    }
    static void TearDownTestSuite() {
        TerminateAsyncLoadThreads();
        TerminateAsyncLoad();
    }
    // The limit belongs to the loader that the whole suite shares, so a test's own limit must not
    // reach the next one.
    void TearDown() override { SetAsyncLoadWorkerLimit(3); }
    // Waiting has to serve main-thread calls as well: a job blocked in CallOnMainThread would
    // otherwise never end and the count would never reach 0.
    static void WaitForAllJobs() {
        while (GetAsyncLoadJobCount() > 0) {
            ProcessMainThreadCalls();
            Sleep(1);
        }
    }
};

TEST(ASyncLoadPacking, EntriesRoundTrip) {
    const wchar_t *texts[] = {nullptr, L"", L"./Graph/title.png"};
    int offset = 0;
    // With a null base the pack functions only advance the offset, which measures the block before
    // it is allocated. The int takes 4 bytes, a null string 2 and an empty string 4, giving
    // offsets 4, 6 and 10. The different sizes reflect that null and empty must come back as
    // different things.
    PackAsyncLoadInt(nullptr, &offset, 0);
    EXPECT_EQ(offset, 4);
    PackAsyncLoadString(nullptr, &offset, nullptr);
    EXPECT_EQ(offset, 6);
    PackAsyncLoadString(nullptr, &offset, L"");
    EXPECT_EQ(offset, 10);
    PackAsyncLoadString(nullptr, &offset, texts[2]);
    const char block[3] = {1, 2, 3};
    PackAsyncLoadStruct(nullptr, &offset, block, 3);
    int measured = offset;
    std::vector<uint8_t> base(measured);
    offset = 0;
    PackAsyncLoadInt(base.data(), &offset, -12345);
    for (const wchar_t *text : texts) PackAsyncLoadString(base.data(), &offset, text);
    PackAsyncLoadStruct(base.data(), &offset, block, 3);
    // Writing must end at the offset the measuring pass gave, or the allocated block would have
    // the wrong size.
    EXPECT_EQ(offset, measured);
    offset = 0;
    // Entries carry no names, so they are read back in the order they were packed.
    EXPECT_EQ(UnpackAsyncLoadInt(base.data(), &offset), -12345);
    EXPECT_EQ(UnpackAsyncLoadString(base.data(), &offset), nullptr);
    EXPECT_STREQ(UnpackAsyncLoadString(base.data(), &offset), L"");
    EXPECT_STREQ(UnpackAsyncLoadString(base.data(), &offset), texts[2]);
    EXPECT_EQ(memcmp(UnpackAsyncLoadStruct(base.data(), &offset), block, 3), 0);
    EXPECT_EQ(offset, measured);
}

HANDLE releaseBlocker;
HANDLE blockerStarted;
std::vector<int> order;
std::mutex orderLock;
std::atomic<int> runningNow{0};
std::atomic<int> mostRunning{0};

void BlockingJob(ASYNC_LOAD_JOB *);
ASYNC_LOAD_JOB *MakeJob(void (*process)(ASYNC_LOAD_JOB *), int id) {
    // The 4 bytes are exactly the one packed int. Process is set before the job is returned,
    // because a worker may run it as soon as it is queued.
    ASYNC_LOAD_JOB *job = AllocAsyncLoadJob(4);
    int offset = 0;
    PackAsyncLoadInt(GetAsyncLoadJobParams(job), &offset, id);
    job->Process = process;
    return job;
}

void BlockingJob(ASYNC_LOAD_JOB *) {
    SetEvent(blockerStarted);
    WaitForSingleObject(releaseBlocker, INFINITE);
}

// Queues a job that holds its worker until released, and waits until it runs.
ASYNC_LOAD_JOB *StartBlocker() {
    // Both events are manual-reset and start unsignalled, so a signal set before the other thread
    // begins to wait is not lost.
    releaseBlocker = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    blockerStarted = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ASYNC_LOAD_JOB *blocker = MakeJob(BlockingJob, -1);
    QueueAsyncLoadJob(blocker);
    EXPECT_EQ(WaitForSingleObject(blockerStarted, 10000), WAIT_OBJECT_0);
    return blocker;
}

// Only blockerStarted can be closed here, as StartBlocker has already waited for it. The worker
// may still be waiting on releaseBlocker, so the tests close that one after WaitForAllJobs.
void ReleaseBlocker() {
    SetEvent(releaseBlocker);
    CloseHandle(blockerStarted);
}

void RecordingJob(ASYNC_LOAD_JOB *job) {
    int running = ++runningNow;
    if (running > mostRunning) mostRunning = running;
    int offset = 0;
    int id = UnpackAsyncLoadInt(GetAsyncLoadJobParams(job), &offset);
    // Keeps the job running long enough for a second one to overlap it and raise mostRunning.
    Sleep(5);
    {
        std::lock_guard<std::mutex> hold(orderLock);
        order.push_back(id);
    }
    --runningNow;
}

// With one worker awake, jobs run one at a time, oldest first, the later slot first on equal times.
TEST_F(ASyncLoadTest, JobsRunInQueueOrderOneAtATime) {
    // Compared again at the end: by then the loader must have freed the blocker and all six jobs.
    int allocations = GetAllocCount();
    SetAsyncLoadWorkerLimit(1);
    order.clear();
    mostRunning = 0;
    // Holds the only worker allowed awake, so all six jobs are in the queue before the first is
    // chosen.
    StartBlocker();
    struct QUEUED { int id; int slot; int time; };
    std::vector<QUEUED> queued;
    for (int id = 0; id < 6; id++) {
        ASYNC_LOAD_JOB *job = MakeJob(RecordingJob, id);
        QueueAsyncLoadJob(job);
        // The job can still be read after queueing because the held worker cannot run and free it
        // yet.
        queued.push_back({id, job->Index, job->QueuedTime});
        // Gives ids 3 to 5 a later time than ids 0 to 2, so that both the time rule and the slot
        // rule come into play.
        if (id == 2) Sleep(20);
    }
    // Which jobs share a time is not known in advance, so the expected order is worked out from
    // the recorded times. If ids 0 to 2 share one time in slots 1 to 3, and ids 3 to 5 a later one
    // in slots 4 to 6, the order is 2, 1, 0, 5, 4, 3.
    std::stable_sort(queued.begin(), queued.end(), [](const QUEUED &a, const QUEUED &b) {
        return a.time != b.time ? a.time < b.time : a.slot > b.slot;
    });
    ReleaseBlocker();
    WaitForAllJobs();
    std::vector<int> expected;
    for (const QUEUED &q : queued) expected.push_back(q.id);
    EXPECT_EQ(order, expected);
    EXPECT_EQ(mostRunning.load(), 1);
    CloseHandle(releaseBlocker);
    EXPECT_EQ(GetAsyncLoadJobCount(), 0);
    EXPECT_EQ(GetAllocCount(), allocations);
}

TEST_F(ASyncLoadTest, DeletingTheLastJobLowersTheHighWaterIndex) {
    SetAsyncLoadWorkerLimit(1);
    // The running blocker takes slot 0, which puts the three waiting jobs in slots 1 to 3.
    ASYNC_LOAD_JOB *blocker = StartBlocker();
    std::vector<ASYNC_LOAD_JOB *> jobs;
    for (int i = 0; i < 3; i++) {
        jobs.push_back(MakeJob(RecordingJob, i));
        QueueAsyncLoadJob(jobs.back());
    }
    EXPECT_EQ(jobs[2]->Index, 3);
    EXPECT_EQ(DeleteAsyncLoadJob(blocker->Index, 1), -2);  // running
    int first = jobs[0]->Index;
    // The middle job goes first and the last one after it, so the high-water index has to fall
    // past two empty slots, back to slot 1.
    EXPECT_EQ(DeleteAsyncLoadJob(jobs[1]->Index, 1), 0);
    EXPECT_EQ(DeleteAsyncLoadJob(jobs[2]->Index, 1), 0);
    // A slot that was just emptied gives the same answer as an index far out of range.
    EXPECT_EQ(DeleteAsyncLoadJob(3, 1), -1);
    EXPECT_EQ(DeleteAsyncLoadJob(99999, 1), -1);
    ASYNC_LOAD_JOB *next = MakeJob(RecordingJob, 9);
    QueueAsyncLoadJob(next);
    // The new job lands in slot 2, right behind the one job left waiting.
    EXPECT_EQ(next->Index, first + 1);
    ReleaseBlocker();
    WaitForAllJobs();
    CloseHandle(releaseBlocker);
}

DWORD callThread;
int RecordThread(MAIN_THREAD_CALL *call) {
    callThread = GetCurrentThreadId();
    // The 40 is added on the main thread to the argument 2 from the worker. A result of 42 shows
    // that the argument went over and the result came back.
    return 40 + static_cast<int>(reinterpret_cast<intptr_t>(call->Arguments[0]));
}

std::atomic<int> callResults{0};
void CallingJob(ASYNC_LOAD_JOB *) {
    MAIN_THREAD_CALL call = {};
    call.Function = RecordThread;
    call.Arguments[0] = reinterpret_cast<void *>(2);
    // The call record lives on the worker's stack, which works because CallOnMainThread returns
    // only once it has the result.
    callResults += CallOnMainThread(&call);
}

// A worker's main-thread call runs on the main thread from ProcessMainThreadCalls; meanwhile other
// workers keep running jobs.
TEST_F(ASyncLoadTest, MainThreadCallsRunOnTheMainThread) {
    SetAsyncLoadWorkerLimit(2);
    callResults = 0;
    order.clear();
    // Twice as many calling jobs as workers allowed awake are queued ahead of the plain ones.
    for (int i = 0; i < 4; i++) QueueAsyncLoadJob(MakeJob(CallingJob, i));
    for (int i = 0; i < 3; i++) QueueAsyncLoadJob(MakeJob(RecordingJob, i));
    // The plain jobs finish while the callers wait: nothing runs their calls until the main thread does.
    for (int waited = 0; waited < 10000 && order.size() < 3; waited++) Sleep(1);
    EXPECT_EQ(order.size(), 3u);
    // No caller has its result yet, since this thread has not served any call.
    EXPECT_EQ(callResults.load(), 0);
    WaitForAllJobs();
    EXPECT_EQ(callResults.load(), 4 * 42);
    EXPECT_EQ(callThread, GetCurrentThreadId());
    EXPECT_EQ(IsMainThread(), 1);
}

DWORD WINAPI ProcessFromAnotherThread(void *result) {
    static_cast<std::atomic<int> *>(result)->store(ProcessMainThreadCalls());
    return 0;
}

TEST_F(ASyncLoadTest, ProcessingIsRefusedOffTheMainThread) {
    std::atomic<int> result{0};
    HANDLE thread = CreateThread(nullptr, 0, ProcessFromAnotherThread, &result, 0, nullptr);
    // The thread writes into this function's local result, so the function must not go on before
    // it has ended.
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
    EXPECT_EQ(result.load(), -1);
}

void EndLoadJob(ASYNC_LOAD_JOB *job) {
    int offset = 0;
    EndHandleAsyncLoad(UnpackAsyncLoadInt(GetAsyncLoadJobParams(job), &offset));
}

// A handle's load job that a worker finishes at once still leaves the handle loaded: the handle
// is marked loading before its job can run, never after.
TEST_F(ASyncLoadTest, HandleLoadJobsThatEndAtOnceLeaveTheirHandlesLoaded) {
    const int kKind = 22;
    ASSERT_EQ(InitHandleKind(kKind, sizeof(HANDLE_HEADER) + 16, 16, nullptr, nullptr, L"Loaded"), 0);
    int allocations = GetAllocCount();
    // One round might miss the moment when the worker finishes before QueueHandleLoadJob returns;
    // many rounds make it likely to occur.
    for (int round = 0; round < 2000; round++) {
        HANDLE_VALUE handle = CreateHandle(kKind, 0, -1);
        ASSERT_NE(handle, -1);
        ASSERT_EQ(QueueHandleLoadJob(MakeJob(EndLoadJob, handle), handle), 0);
        DWORD start = GetTickCount();
        while (IsHandleLoading(handle) == 1 && GetTickCount() - start < 2000) Sleep(0);
        // Were the handle marked loading after its job had ended, nothing would clear the mark
        // again. The loop above then gives up after 2 seconds and this names the round.
        ASSERT_EQ(IsHandleLoading(handle), 0) << "round " << round;
        // The handle stops loading from inside the job, so the job itself may still be finishing;
        // it must be gone before the next round and the allocation check.
        WaitForAllJobs();
        EXPECT_EQ(DeleteHandle(handle), 0);
    }
    EXPECT_EQ(GetAllocCount(), allocations);
    TerminateHandleKind(kKind);
}

}  // namespace
