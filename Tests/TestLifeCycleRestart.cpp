// Starting and ending the engine again and again in one process, after messages that make the
// system load its own modules into the window's thread (the IME): each end leaves nothing behind
// that runs later, and the process ends cleanly. The pad library starts a worker thread of its
// own that still runs its last instructions after it signals its end, so ending the engine must
// not unload it; busy threads make that worker lose the processor at the worst moment.
#include "Ruvio.h"
#include "RvSystemWin.h"

#include <gtest/gtest.h>
#include <windows.h>

// RUVIO_TEST_NEEDS_WINDOW

using namespace Ruvio;

namespace {

constexpr int kRounds = 8;

volatile LONG spinnersStop;

DWORD WINAPI Spin(void *) {
    while (!spinnersStop) {
    }
    return 0;
}

// Threads that keep every processor busy while the engine ends.
class BusyProcessors {
  public:
    BusyProcessors() {
        SYSTEM_INFO info;
        GetSystemInfo(&info);
        spinnersStop = 0;
        for (DWORD i = 0; i < info.dwNumberOfProcessors && count < kMaxThreads; i++) {
            threads[count] = CreateThread(nullptr, 0, Spin, nullptr, 0, nullptr);
            if (threads[count]) count++;
        }
    }
    ~BusyProcessors() {
        spinnersStop = 1;
        WaitForMultipleObjects(count, threads, TRUE, INFINITE);
        for (DWORD i = 0; i < count; i++) CloseHandle(threads[i]);
    }

  private:
    static constexpr DWORD kMaxThreads = 64;
    HANDLE threads[kMaxThreads] = {};
    DWORD count = 0;
};

bool PadLibraryLoaded() {
    const wchar_t *names[] = {L"xinput1_4.dll", L"xinput1_3.dll", L"xinput9_1_0.dll"};
    for (const wchar_t *name : names) {
        if (GetModuleHandleW(name)) return true;
    }
    return false;
}

void RunOneRound(int round) {
    ChangeWindowMode(1);
    SetScreenMode(640, 480, 32, 60);
    ASSERT_EQ(InitEngine(), 0) << round;
    HWND window = WinGetMainWindow();
    ASSERT_NE(window, nullptr) << round;
    PumpMessages();
    // No key-input string is active, so the request goes on to the system's default handling.
    SendMessageW(window, WM_IME_REQUEST, IMR_RECONVERTSTRING, 0);
    SendMessageW(window, WM_IME_REQUEST, IMR_COMPOSITIONWINDOW, 0);
    PostMessageW(window, WM_CLOSE, 0, 0);
    int frames = 0;
    while (PumpMessages() != -1 && frames < 300) frames++;
    EXPECT_LT(frames, 300) << round;
    bool padLibraryLoaded = PadLibraryLoaded();
    {
        BusyProcessors busy;
        EXPECT_EQ(EndEngine(), 0) << round;
    }
    EXPECT_EQ(PadLibraryLoaded(), padLibraryLoaded) << "the pad library's worker may still run: " << round;
    EXPECT_EQ(IsEngineInitialised(), 0) << round;
    // Whatever the system still has for this thread must find its code loaded.
    MSG message;
    for (int i = 0; i < 20; i++) {
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
        Sleep(5);
    }
}

TEST(LifeCycleRestart, EndingAfterImeRequestsLeavesNoStaleCodeBehind) {
    for (int round = 0; round < kRounds; round++) RunOneRound(round);
}

// The same on a thread of its own that then ends, as the thread's system state is torn down
// when it exits.
DWORD WINAPI RunRoundOnThread(void *) {
    RunOneRound(-1);
    return 0;
}

TEST(LifeCycleRestart, AThreadThatRanTheEngineEndsCleanly) {
    HANDLE thread = CreateThread(nullptr, 0, RunRoundOnThread, nullptr, 0, nullptr);
    ASSERT_NE(thread, nullptr);
    EXPECT_EQ(WaitForSingleObject(thread, 60000), WAIT_OBJECT_0);
    CloseHandle(thread);
}

}  // namespace
