// Traced critical sections and engine threads.
#include "RvThread.h"

#include <gtest/gtest.h>
#include <windows.h>
#include <string>
#include <thread>

using namespace Ruvio;

namespace {

// Checks that a lock call leaves its file name, line and thread id in the section, and that an
// engine thread stays idle until another thread resumes it. The thread tests share one pattern:
// WinCreateThread gets a callback and a RUN_RECORD on the test's stack, the test repeats
// WinResumeThread until it returns 1, waits on the handle, then closes the thread. The callbacks
// report through the record's Runs counter, which the tests poll or compare.
TEST(TracedCriticalSection, RecordsFileLineAndThreadOfTheLastLocker) {
    TRACED_CRITICAL_SECTION cs;
    WinInitCriticalSection(&cs);
    EXPECT_STREQ(cs.FileName, "");

    std::string longName(600, 'a');
    // Index 510 is the last character kept and 511 the first one cut, so the two letters expose a
    // copy that is one character too short or too long.
    longName[510] = 'b';
    longName[511] = 'c';
    WinLockCriticalSection(&cs, longName.c_str(), 42);
    EXPECT_EQ(std::string(cs.FileName), longName.substr(0, 511));
    EXPECT_EQ(cs.Line, 42);
    EXPECT_EQ(cs.ThreadId, GetCurrentThreadId());
    WinLockCriticalSection(&cs, "Nested.cpp", 7);  // recursive for its owner
    EXPECT_STREQ(cs.FileName, "Nested.cpp");
    WinUnlockCriticalSection(&cs);
    WinUnlockCriticalSection(&cs);
    // Back to an earlier name, and to none.
    WinLockCriticalSection(&cs, longName.c_str(), 43);
    EXPECT_EQ(std::string(cs.FileName), longName.substr(0, 511));
    WinUnlockCriticalSection(&cs);
    WinLockCriticalSection(&cs, nullptr, 44);
    EXPECT_STREQ(cs.FileName, "");
    WinUnlockCriticalSection(&cs);

    struct OTHER {
        TRACED_CRITICAL_SECTION *Section;
        DWORD ThreadId;
    } other = {&cs, 0};
    std::thread locker([&other] {
        other.ThreadId = GetCurrentThreadId();
        WinLockCriticalSection(other.Section, RV_HERE);
        WinUnlockCriticalSection(other.Section);
    });
    // The join must come before the checks, as it makes the other thread's writes visible here.
    // Unlocking does not erase the record, so the id is still there to compare.
    locker.join();
    EXPECT_EQ(cs.ThreadId, other.ThreadId);
    EXPECT_NE(std::string(cs.FileName).find("TestThread.cpp"), std::string::npos);
    WinDeleteCriticalSection(&cs);
}

struct RUN_RECORD {
    volatile LONG Runs;
    ENGINE_THREAD *SeenRecord;
    void *SeenParameter;
};

void CountRun(ENGINE_THREAD *thread, void *parameter) {
    RUN_RECORD *record = static_cast<RUN_RECORD *>(parameter);
    record->SeenRecord = thread;
    record->SeenParameter = parameter;
    InterlockedIncrement(&record->Runs);
}

TEST(EngineThread, RunsOnlyOnceResumed) {
    RUN_RECORD record = {0, nullptr, nullptr};
    ENGINE_THREAD thread = {};
    ASSERT_EQ(WinCreateThread(&thread, CountRun, &record), 0);
    EXPECT_EQ(WinIsThreadValid(&thread), 1);
    EXPECT_NE(thread.ThreadId, 0u);
    if (sizeof(void *) == 4) {
        EXPECT_EQ(GetFourthIntField(&thread), static_cast<int>(thread.ThreadId));
    }
    Sleep(100);
    EXPECT_EQ(record.Runs, 0) << "the thread ran before it was resumed";

    // The first resume may come before the thread has suspended itself; repeat until it takes.
    int resumes = 0;
    while (WinResumeThread(&thread) != 1 && resumes < 1000) {
        resumes++;
        Sleep(1);
    }
    // A thousand failed tries end the loop above, so a thread that cannot be resumed shows as a
    // test failure and not as a hang.
    ASSERT_LT(resumes, 1000);
    ASSERT_EQ(WaitForSingleObject(thread.Thread, 5000), WAIT_OBJECT_0);
    EXPECT_EQ(record.Runs, 1);
    EXPECT_EQ(record.SeenRecord, &thread);
    EXPECT_EQ(record.SeenParameter, &record);
    EXPECT_NE(WinCloseThread(&thread), 0);
    EXPECT_EQ(WinIsThreadValid(&thread), 0);
}

void SleepUntilResumed(ENGINE_THREAD *, void *parameter) {
    RUN_RECORD *record = static_cast<RUN_RECORD *>(parameter);
    // Runs reads 1 while the worker is suspended and 2 once it has been resumed and moved on.
    InterlockedIncrement(&record->Runs);
    WinSuspendCurrentThread();
    InterlockedIncrement(&record->Runs);
}

TEST(EngineThread, WorkerSleepsUntilResumedAgain) {
    RUN_RECORD record = {0, nullptr, nullptr};
    ENGINE_THREAD thread = {};
    ASSERT_EQ(WinCreateThread(&thread, SleepUntilResumed, &record), 0);
    while (WinResumeThread(&thread) != 1) Sleep(1);
    while (record.Runs < 1) Sleep(1);
    Sleep(50);
    EXPECT_EQ(record.Runs, 1);
    while (WinResumeThread(&thread) != 1) Sleep(1);
    ASSERT_EQ(WaitForSingleObject(thread.Thread, 5000), WAIT_OBJECT_0);
    EXPECT_EQ(record.Runs, 2);
    WinCloseThread(&thread);
}

TEST(EngineThread, PriorityLevels) {
    RUN_RECORD record = {0, nullptr, nullptr};
    ENGINE_THREAD thread = {};
    ASSERT_EQ(WinCreateThread(&thread, CountRun, &record), 0);
    // Levels outside 1 to 3, here 0, 4 and -1, are expected to fall to the lowest priority.
    const struct {
        int level;
        int expected;
    } cases[] = {
        {0, THREAD_PRIORITY_LOWEST},  {4, THREAD_PRIORITY_LOWEST},        {-1, THREAD_PRIORITY_LOWEST},
        {1, THREAD_PRIORITY_BELOW_NORMAL}, {2, THREAD_PRIORITY_NORMAL}, {3, THREAD_PRIORITY_HIGHEST},
    };
    for (const auto &c : cases) {
        WinSetThreadPriority(&thread, c.level);
        EXPECT_EQ(GetThreadPriority(thread.Thread), c.expected) << "level " << c.level;
    }
    while (WinResumeThread(&thread) != 1) Sleep(1);
    // The thread still uses record and thread, which are locals of this test, so it must end
    // before they go out of scope.
    WaitForSingleObject(thread.Thread, 5000);
    WinCloseThread(&thread);
}

}  // namespace
