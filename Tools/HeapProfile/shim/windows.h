// A minimal stand-in for the few Win32 names the heap, the allocator and the traced locks use,
// for counting their instructions natively on Linux. Nothing of it ships.
#pragma once
#include <cstdint>
#include <cstddef>
#include <sched.h>
typedef uint32_t DWORD;
typedef int32_t LONG;
typedef unsigned UINT;
typedef void *HANDLE;
typedef int BOOL;
#define WINAPI
// A model of RtlEnterCriticalSection's uncontended path: one interlocked increment, owner and
// recursion bookkeeping.
struct CRITICAL_SECTION {
    void *DebugInfo;
    volatile LONG LockCount;
    LONG RecursionCount;
    volatile size_t OwningThread;
    HANDLE LockSemaphore;
    size_t SpinCount;
};
extern __thread size_t shimThreadId;
inline DWORD GetCurrentThreadId() { return (DWORD)(size_t)&shimThreadId; }
inline void InitializeCriticalSection(CRITICAL_SECTION *cs) { cs->LockCount = -1; cs->RecursionCount = 0; cs->OwningThread = 0; }
inline void DeleteCriticalSection(CRITICAL_SECTION *) {}
__attribute__((noinline)) void EnterCriticalSection(CRITICAL_SECTION *cs);
__attribute__((noinline)) void LeaveCriticalSection(CRITICAL_SECTION *cs);
inline LONG InterlockedCompareExchange(volatile LONG *d, LONG x, LONG c) { return __sync_val_compare_and_swap(d, c, x); }
inline LONG InterlockedExchange(volatile LONG *d, LONG x) { return __sync_lock_test_and_set(d, x); }
inline void Sleep(DWORD) { sched_yield(); }
struct RECT { LONG left, top, right, bottom; };
