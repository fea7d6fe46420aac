// Asynchronous loader: worker threads and the queue of calls that must run on the main thread.
#pragma once

#include "RvCommon.h"

namespace Ruvio {

int InitializeAsyncLoad(int mainThreadId);
int StartAsyncLoadThreads(int logicalProcessorCount);
int TerminateAsyncLoadThreads();
int TerminateAsyncLoad();
int ProcessMainThreadCalls();
int DeleteAsyncLoadJob(int index, int refuseIfRunning);

}  // namespace Ruvio
