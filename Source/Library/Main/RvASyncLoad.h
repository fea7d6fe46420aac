// Asynchronous loading: jobs run on a pool of worker threads, oldest first; work that must run on
// the main thread is queued to it and served from the message pump.
#pragma once

#include "RvCommon.h"

namespace Ruvio {

constexpr int ASYNC_LOAD_WORKER_COUNT = 32;
constexpr int ASYNC_LOAD_JOB_CAPACITY = 32768;

// A queued load; its packed parameters follow the 16-byte header in the same allocation.
struct ASYNC_LOAD_JOB {
    int32_t Index;
    int32_t Running;
    int32_t QueuedTime;
    void (*Process)(ASYNC_LOAD_JOB *job);
};

// A request from a worker to run Function on the main thread; the worker waits until it has run.
struct MAIN_THREAD_CALL {
    int (*Function)(MAIN_THREAD_CALL *call);
    int32_t WorkerIndex;
    int32_t Result;
    void *Arguments[8];
};

int InitializeAsyncLoad(int mainThreadId);
int StartAsyncLoadThreads(int logicalProcessorCount);
int SetAsyncLoadWorkerLimit(int limit);
int TerminateAsyncLoadThreads();
int TerminateAsyncLoad();

ASYNC_LOAD_JOB *AllocAsyncLoadJob(int paramBytes);
uint8_t *GetAsyncLoadJobParams(ASYNC_LOAD_JOB *job);
void PackAsyncLoadInt(uint8_t *base, int *offset, int value);
void PackAsyncLoadString(uint8_t *base, int *offset, const wchar_t *text);
void PackAsyncLoadStruct(uint8_t *base, int *offset, const void *data, int size);
int UnpackAsyncLoadInt(const uint8_t *base, int *offset);
const wchar_t *UnpackAsyncLoadString(const uint8_t *base, int *offset);
const void *UnpackAsyncLoadStruct(const uint8_t *base, int *offset);

int QueueAsyncLoadJob(ASYNC_LOAD_JOB *job);

// A job whose parameters are one struct and, when path is not null, a path after it; null when
// it cannot be allocated.
template <typename Args>
ASYNC_LOAD_JOB *MakeAsyncLoadJobOf(const Args &args, const wchar_t *path, void (*process)(ASYNC_LOAD_JOB *)) {
    int bytes = 0;
    PackAsyncLoadStruct(nullptr, &bytes, &args, sizeof(args));
    if (path) PackAsyncLoadString(nullptr, &bytes, path);
    ASYNC_LOAD_JOB *job = AllocAsyncLoadJob(bytes);
    if (job == nullptr) return nullptr;
    job->Process = process;
    int offset = 0;
    PackAsyncLoadStruct(GetAsyncLoadJobParams(job), &offset, &args, sizeof(args));
    if (path) PackAsyncLoadString(GetAsyncLoadJobParams(job), &offset, path);
    return job;
}
int DeleteAsyncLoadJob(int index, int refuseIfRunning);
int GetAsyncLoadJobCount();

int CallOnMainThread(MAIN_THREAD_CALL *call);
int ProcessMainThreadCalls();
int IsMainThread();

}  // namespace Ruvio
