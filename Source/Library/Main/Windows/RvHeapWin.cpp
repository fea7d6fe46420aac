// Windows page memory behind the engine heaps, and the stop after detected heap damage.
#include "RvHeap.h"

namespace Ruvio {

int WinHeapPageAlloc(void *parameter, PAGE_MEMORY_INFO *info, uint32_t size) {
    void *address = VirtualAlloc(nullptr, size, MEM_COMMIT, PAGE_READWRITE);
    if (!address) return -1;
    MEMORY_BASIC_INFORMATION memoryInfo;
    if (VirtualQuery(address, &memoryInfo, sizeof(memoryInfo)) == 0) {
        VirtualFree(address, 0, MEM_RELEASE);
        return -1;
    }
    info->Address = address;
    info->Size = static_cast<uint32_t>(memoryInfo.RegionSize);
    return 0;
}

int WinHeapPageFree(void *parameter, PAGE_MEMORY_INFO *info) {
    VirtualFree(info->Address, 0, MEM_RELEASE);
    return 0;
}

void *WinHeapPageAddress(void *parameter, PAGE_MEMORY_INFO *info) { return info->Address; }

uint32_t WinHeapPageSize(void *parameter, PAGE_MEMORY_INFO *info) { return info->Size; }

// A damaged heap must not run on: the process ends at once, without running anything that might
// touch the heap again. The message has already gone to the log.
void WinStopOnHeapDamage() {
    TerminateProcess(GetCurrentProcess(), static_cast<UINT>(-1));
    ExitProcess(static_cast<UINT>(-1));
}

}  // namespace Ruvio
