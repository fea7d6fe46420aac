// Engine life cycle: start-up and end flags, the message pump's waits, clocks and fatal stops.
#pragma once

#include "RvCommon.h"

namespace Ruvio {

int IsEngineInitialised();
int IsEngineEnding();
int IsAsyncLoadEnabled();
int WinShouldWaitWhileInactive();
void WinWaitWhileInactive();
uint64_t GetMicrosecondCount(int unused);
int ExitWithErrorUtf16(const wchar_t *text);

}  // namespace Ruvio
