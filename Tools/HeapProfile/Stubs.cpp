// Linux stand-ins for what the heap, the allocator and the traced locks call outside themselves.
#include <windows.h>
#include <cstdio>
#include <cstdlib>
#include <sys/mman.h>
#include "RvHeap.h"
#include "RvLog.h"
#include "RvChar.h"
// Replaces the services around the heap with the least that works: a lock that only counts, pages
// straight from mmap, and log calls that do nothing. Of this variable only the address matters:
// each thread has its own copy, and GetCurrentThreadId returns that address as the thread's id.
__thread size_t shimThreadId;
void EnterCriticalSection(CRITICAL_SECTION *cs) {
    size_t me = GetCurrentThreadId();
    // LockCount rests at -1, so a first entry brings it to 0 and takes the lock; a nested entry
    // gets 1 or more and must find itself as the owner.
    if (__sync_add_and_fetch(&cs->LockCount, 1) != 0) {
        if (cs->OwningThread == me) { cs->RecursionCount++; return; }
        abort();  // the profile runs one thread
    }
    cs->OwningThread = me;
    cs->RecursionCount = 1;
}
void LeaveCriticalSection(CRITICAL_SECTION *cs) {
    if (--cs->RecursionCount) { __sync_sub_and_fetch(&cs->LockCount, 1); return; }
    cs->OwningThread = 0;
    __sync_sub_and_fetch(&cs->LockCount, 1);
}
namespace Ruvio {
int WinHeapPageAlloc(void *, PAGE_MEMORY_INFO *info, uint32_t size) {
    void *a = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (a == MAP_FAILED) return -1;
    // Records the size rounded up to whole 4096-byte pages: a request for 5000 bytes is stored as
    // 8192.
    info->Address = a; info->Size = (size + 4095) & ~4095u; return 0;
}
int WinHeapPageFree(void *, PAGE_MEMORY_INFO *info) { munmap(info->Address, info->Size); return 0; }
void *WinHeapPageAddress(void *, PAGE_MEMORY_INFO *info) { return info->Address; }
uint32_t WinHeapPageSize(void *, PAGE_MEMORY_INFO *info) { return info->Size; }
void WinStopOnHeapDamage() { abort(); }
int LogText(const wchar_t *) { return 0; }
int LogTextCp932(const char *) { return 0; }
int LogFormatUtf16(const wchar_t *, ...) { return 0; }
int LogFormat(const wchar_t *, ...) { return 0; }
int FormatNarrowString(char *d, int, const char *, ...) { d[0] = 0; return 0; }
int GetMillisecondCount() { return 0; }
}
