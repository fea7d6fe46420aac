// The engine's lock, which remembers where and by whom it was last entered.
#pragma once

#include "RvCommon.h"

#include <windows.h>

namespace Ruvio {

struct TRACED_CRITICAL_SECTION {
    CRITICAL_SECTION Section;
    char FileName[512];
    int Line;
    uint32_t ThreadId;
};

int WinInitCriticalSection(TRACED_CRITICAL_SECTION *cs);
int WinDeleteCriticalSection(TRACED_CRITICAL_SECTION *cs);
int WinLockCriticalSection(TRACED_CRITICAL_SECTION *cs, const char *file, int line);
int WinUnlockCriticalSection(TRACED_CRITICAL_SECTION *cs);

}  // namespace Ruvio
