// Engine life cycle: start-up, shut-down, the per-frame message pump, clocks and the fatal exit.
#pragma once

#include "RvCommon.h"

namespace Ruvio {

// Engine-wide flags read by many modules.
struct ENGINE_STATE {
    int initialised;
    int starting;
    int ending;
    int shuttingDown;
    int inPump;
    int keyInputGuard;
    int asyncLoadEnabled;
};

ENGINE_STATE *GetEngineState();

int InitEngineInner();
int EndEngineInner();
int PumpMessagesInner();

int WinShouldWaitWhileInactive();
void WinWaitWhileInactive();

int GetMillisecondCount();
uint64_t GetMicrosecondCount(int unused);
int GetLocalDateTime(DATE_TIME *out);

[[noreturn]] void ExitWithError(const wchar_t *text);
[[noreturn]] int ExitWithErrorUtf16(const wchar_t *text);
[[noreturn]] int ExitWithErrorFormatUtf16(const wchar_t *format, ...);

void MarkEngineEnding();
int IsEngineEnding();
void ClearEngineEnding();
int IsEngineInitialised();
int SetAsyncLoadEnabled(int enabled);
int IsAsyncLoadEnabled();

int WinInitCom();
int WinTerminateCom();

}  // namespace Ruvio
