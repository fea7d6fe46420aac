// The API lock: waiting threads get it strictly in order of arrival, and the owner may re-enter.
#include "RvWindow.h"

#include <gtest/gtest.h>
#include <windows.h>
#include <string>

using namespace Ruvio;

namespace {

CRITICAL_SECTION orderLock;
std::string order;

void Record(char who) {
    EnterCriticalSection(&orderLock);
    order += who;
    LeaveCriticalSection(&orderLock);
}

int WaiterCount() {
    API_LOCK *lock = &GetWinState()->apiLock;
    // Takes the short section that guards the lock's fields, not the API lock itself, so the count
    // can be read while another thread owns the lock.
    WinLockCriticalSection(&lock->section, RV_HERE);
    int count = lock->waiterCount;
    WinUnlockCriticalSection(&lock->section);
    return count;
}

// Lets a test be sure that a thread stands in the queue before it goes on; gives up after 5000
// tries of at least a millisecond.
bool WaitForWaiters(int count) {
    for (int tries = 0; tries < 5000; tries++) {
        if (WaiterCount() == count) return true;
        Sleep(1);
    }
    return false;
}

DWORD WINAPI TakeAndRecord(void *who) {
    EnterApiLock();
    Record(static_cast<char>(reinterpret_cast<intptr_t>(who)));
    // Sleeps while still owning the lock, so the threads behind it really have to wait.
    Sleep(20);
    LeaveApiLock();
    return 0;
}

HANDLE StartWaiter(char who) {
    return CreateThread(nullptr, 0, TakeAndRecord, reinterpret_cast<void *>(static_cast<intptr_t>(who)), 0, nullptr);
}

class ApiLock : public ::testing::Test {
protected:
    void SetUp() override {
        InitializeCriticalSection(&orderLock);
        order.clear();
    }
    void TearDown() override {
        // Each test starts without a lock, and EnterApiLock makes it on first use.
        DestroyApiLock();
        DeleteCriticalSection(&orderLock);
    }
};

TEST_F(ApiLock, WaitersRunInArrivalOrderAndTheOwnerQueuesBehindThem) {
    EnterApiLock();
    HANDLE b = StartWaiter('B');
    // B must be counted as waiting before C starts, otherwise their arrival order would be up to
    // the scheduler.
    ASSERT_TRUE(WaitForWaiters(1));
    HANDLE c = StartWaiter('C');
    ASSERT_TRUE(WaitForWaiters(2));
    LeaveApiLock();
    // If a released lock went to whoever asked first, this thread could overtake B and the order
    // would begin with A.
    EnterApiLock();  // the former owner arrives last
    Record('A');
    LeaveApiLock();
    HANDLE threads[2] = {b, c};
    WaitForMultipleObjects(2, threads, TRUE, INFINITE);
    CloseHandle(b);
    CloseHandle(c);
    EXPECT_EQ(order, "BCA");
    EXPECT_EQ(WaiterCount(), 0);
}

TEST_F(ApiLock, RecursiveOwnerMustLeaveAsOftenAsItEntered) {
    EnterApiLock();
    EnterApiLock();
    EnterApiLock();
    HANDLE b = StartWaiter('B');
    ASSERT_TRUE(WaitForWaiters(1));
    // Three entries less two leaves keep one hold. The sleep gives B time to run if the lock were
    // let go too early, which would record "BA".
    LeaveApiLock();
    LeaveApiLock();
    Sleep(100);
    Record('A');  // still the owner: the waiter has not run
    LeaveApiLock();
    WaitForSingleObject(b, INFINITE);
    CloseHandle(b);
    EXPECT_EQ(order, "AB");
    EXPECT_EQ(GetWinState()->apiLock.recursionCount, 0);
}

TEST_F(ApiLock, IsCreatedAgainAfterItWasDestroyed) {
    EnterApiLock();
    LeaveApiLock();
    DestroyApiLock();
    // Destroying clears the flag, and the next EnterApiLock has to build the lock anew.
    EXPECT_EQ(GetWinState()->apiLock.created, 0);
    EnterApiLock();
    EXPECT_EQ(GetWinState()->apiLock.created, 1);
    EXPECT_EQ(GetWinState()->apiLock.owned, 1);
    LeaveApiLock();
    // An id with all bits set marks a lock that nobody owns.
    EXPECT_EQ(GetWinState()->apiLock.ownerThreadId, 0xFFFFFFFFu);
}

TEST(ApiLockEntries, EndEngineBeforeInitEngineLeavesTheLockAlone) {
    EXPECT_EQ(EndEngine(), 0);
    EXPECT_EQ(GetWinState()->apiLock.created, 0);
}

}  // namespace
