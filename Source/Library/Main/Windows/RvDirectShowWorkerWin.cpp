// DirectShow worker processes. The program starts its own executable again, with the inheritable
// ends of two pipes named in RUVIO_DIRECTSHOW_WORKER beside the program's process id and start
// time; a static object of this module sees the variable before the program's entry point, checks
// that the process that started it is that program and that it was handed pipes, and then serves
// requests until the pipe breaks. Anything else leaves the program to run as usual. The program's
// side of a request is a watched call: it writes the request and reads the worker's records
// (progress, log lines, the result), so the stall limit applies as for work done here. A worker
// given up on is terminated, which breaks the pipe under the call's thread; idle workers beyond one
// end after a few seconds; a job object ends every worker with the program, and EndEngine ends them
// at once. Workers serve only a program whose executable holds the engine: started again, a
// program that loads the engine from a library would run as itself.
#include "RvDirectShowWorkerWin.h"

#include "RvApiTableWin.h"
#include "RvLog.h"
#include "RvMemory.h"
#include "RvWatchedCallWin.h"

#include <objbase.h>

#include <climits>
#include <cstring>
#include <cwchar>

namespace Ruvio {

namespace {

const wchar_t kWorkerVariable[] = L"RUVIO_DIRECTSHOW_WORKER";
// The variable's value: the form's name and version, then the program's process id, its start time
// (a FILETIME, high and low part) and the two pipe handles.
const wchar_t kWorkerValueFormat[] = L"ruvio-directshow-worker:1:%lu:%lu.%lu:%lu:%lu";
constexpr int kWorkerValueChars = 128;
constexpr int kWorkerSlots = 8;
// Idle workers beyond the last one to finish end after this long without work; that one stays.
constexpr DWORD kIdleWorkerLimitMs = 3000;
constexpr DWORD kReapEveryMs = 1000;
constexpr DWORD kPcmChunkBytes = 1 << 20;
constexpr DWORD kProgressEveryMs = 100;
constexpr uint32_t kMostLogChars = 4096;
constexpr int kPathChars = 32768;
// How long a new worker may take to start: longer than a stall, since starting a process can take
// seconds on a busy machine or through an emulator.
constexpr DWORD kWorkerStartLimitMs = 120000;
constexpr DWORD kStartPollMs = 50;

enum REQUEST_KIND : uint32_t { REQUEST_DECODE_SOUND = 1, REQUEST_PROBE_MOVIE = 2 };
enum RECORD_KIND : uint32_t { RECORD_PROGRESS = 1, RECORD_LOG = 2, RECORD_RESULT = 3, RECORD_READY = 4 };

struct REQUEST_HEADER {
    uint32_t Kind;
    uint32_t PayloadBytes;
};

struct RECORD_HEADER {
    uint32_t Kind;
    uint32_t Bytes;
};

// The last record of a request; a decoded sound's PCM follows it.
struct RESULT_RECORD {
    int32_t Outcome;
    int32_t PcmSize;
    WAVEFORMATEX Format;
};

// ---------------------------------------------------------------- pipes

// Whole transfers through a pipe. On the program's side every piece that moves is progress of the
// call that moves it: on a busy machine a file or its sound can take long to pass.
bool WriteAll(HANDLE pipe, const void *data, uint32_t bytes, WATCHED_CALL *call = nullptr) {
    const uint8_t *at = static_cast<const uint8_t *>(data);
    while (bytes > 0) {
        DWORD written = 0;
        if (!WriteFile(pipe, at, bytes, &written, nullptr) || written == 0) return false;
        at += written;
        bytes -= written;
        if (call != nullptr) NoteWatchedCallProgress(call);
    }
    return true;
}

bool ReadAll(HANDLE pipe, void *data, uint32_t bytes, WATCHED_CALL *call = nullptr) {
    uint8_t *at = static_cast<uint8_t *>(data);
    while (bytes > 0) {
        DWORD got = 0;
        if (!ReadFile(pipe, at, bytes, &got, nullptr) || got == 0) return false;
        at += got;
        bytes -= got;
        if (call != nullptr) NoteWatchedCallProgress(call);
    }
    return true;
}

// ---------------------------------------------------------------- the program's side

struct WORKER {
    HANDLE Process;
    HANDLE ToWorker;
    HANDLE FromWorker;
    int Busy;
    int Ready;        // its process has started and sent its first record
    DWORD IdleSince;  // when it last finished a request
};

SRWLOCK workerLock = SRWLOCK_INIT;
CONDITION_VARIABLE workerFreed = CONDITION_VARIABLE_INIT;
WORKER workers[kWorkerSlots];
HANDLE workerJob;
int useWorkers = 1;
HANDLE reaperThread;
HANDLE reaperWake;
int reaperQuits;

// Whether this program's executable holds the engine (not a library it loaded).
bool EngineIsInTheExecutable() {
    HMODULE own = nullptr;
    DWORD flags = GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT;
    return GetModuleHandleExW(flags, reinterpret_cast<LPCWSTR>(&EngineIsInTheExecutable), &own) &&
           own == GetModuleHandleW(nullptr);
}

uint64_t ProcessStartTime(HANDLE process) {
    FILETIME created = {}, exited = {}, kernel = {}, user = {};
    if (!GetProcessTimes(process, &created, &exited, &kernel, &user)) return 0;
    return (static_cast<uint64_t>(created.dwHighDateTime) << 32) | created.dwLowDateTime;
}

// A job object that ends the workers with the program, even when it is killed.
HANDLE WorkerJob() {
    if (workerJob != nullptr) return workerJob;
    workerJob = CreateJobObjectW(nullptr, nullptr);
    if (workerJob == nullptr) return nullptr;
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits = {};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    SetInformationJobObject(workerJob, JobObjectExtendedLimitInformation, &limits, sizeof(limits));
    return workerJob;
}

// This process's environment with the worker's variable added (a block of the engine allocator).
wchar_t *WorkerEnvironment(HANDLE requests, HANDLE replies) {
    wchar_t *current = GetEnvironmentStringsW();
    if (current == nullptr) return nullptr;
    size_t length = 0;
    while (current[length] != 0 || current[length + 1] != 0) length++;
    if (current[0] == 0) length = 0;
    wchar_t value[kWorkerValueChars];
    uint64_t start = ProcessStartTime(GetCurrentProcess());
    swprintf(value, kWorkerValueChars, kWorkerValueFormat, static_cast<unsigned long>(GetCurrentProcessId()),
             static_cast<unsigned long>(start >> 32), static_cast<unsigned long>(start & 0xFFFFFFFFu),
             static_cast<unsigned long>(reinterpret_cast<uintptr_t>(requests)),
             static_cast<unsigned long>(reinterpret_cast<uintptr_t>(replies)));
    wchar_t variable[kWorkerValueChars + 32];
    int variableLength = swprintf(variable, kWorkerValueChars + 32, L"%ls=%ls", kWorkerVariable, value);
    size_t chars = length + 1 + static_cast<size_t>(variableLength) + 2;
    wchar_t *block = static_cast<wchar_t *>(AllocTracked(static_cast<int>(chars * sizeof(wchar_t)), RV_HERE));
    if (block != nullptr) {
        size_t at = 0;
        if (length > 0) {
            std::memcpy(block, current, (length + 1) * sizeof(wchar_t));
            at = length + 1;
        }
        std::memcpy(block + at, variable, (static_cast<size_t>(variableLength) + 1) * sizeof(wchar_t));
        block[at + variableLength + 1] = 0;
    }
    FreeEnvironmentStringsW(current);
    return block;
}

bool StartProcess(HANDLE requests, HANDLE replies, PROCESS_INFORMATION *process) {
    static wchar_t executable[kPathChars];
    static wchar_t commandLine[kPathChars + 3];
    DWORD length = GetModuleFileNameW(nullptr, executable, kPathChars);
    if (length == 0 || length >= kPathChars) return false;
    swprintf(commandLine, kPathChars + 3, L"\"%ls\"", executable);
    wchar_t *environment = WorkerEnvironment(requests, replies);
    if (environment == nullptr) return false;
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    BOOL started = CreateProcessW(executable, commandLine, nullptr, nullptr, TRUE,
                                  CREATE_UNICODE_ENVIRONMENT | DETACHED_PROCESS | CREATE_SUSPENDED, environment,
                                  nullptr, &startup, process);
    FreeTracked(environment);
    return started != 0;
}

// Starts a worker in the slot (lock held). The worker's ends of the pipes are inheritable only
// while it starts, and the lock keeps any other worker from inheriting them.
bool StartWorker(WORKER *worker) {
    SECURITY_ATTRIBUTES inheritable = {sizeof(inheritable), nullptr, TRUE};
    HANDLE requestRead = nullptr, requestWrite = nullptr, replyRead = nullptr, replyWrite = nullptr;
    if (!CreatePipe(&requestRead, &requestWrite, &inheritable, 0)) return false;
    if (!CreatePipe(&replyRead, &replyWrite, &inheritable, 0)) {
        CloseHandle(requestRead);
        CloseHandle(requestWrite);
        return false;
    }
    SetHandleInformation(requestWrite, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(replyRead, HANDLE_FLAG_INHERIT, 0);
    PROCESS_INFORMATION process = {};
    bool started = StartProcess(requestRead, replyWrite, &process);
    CloseHandle(requestRead);
    CloseHandle(replyWrite);
    if (!started) {
        CloseHandle(requestWrite);
        CloseHandle(replyRead);
        return false;
    }
    HANDLE job = WorkerJob();
    if (job != nullptr) AssignProcessToJobObject(job, process.hProcess);
    ResumeThread(process.hThread);
    CloseHandle(process.hThread);
    *worker = WORKER{process.hProcess, requestWrite, replyRead, 0, 0, GetTickCount()};
    return true;
}

bool HasEnded(const WORKER &worker) { return WaitForSingleObject(worker.Process, 0) != WAIT_TIMEOUT; }

// Ends the worker and empties its slot (lock held).
void CloseWorker(WORKER *worker) {
    if (worker->Process == nullptr) return;
    TerminateProcess(worker->Process, 1);
    CloseHandle(worker->Process);
    CloseHandle(worker->ToWorker);
    CloseHandle(worker->FromWorker);
    *worker = WORKER{};
}

// Ends the workers that have been idle too long, all but the one that finished last (lock held).
void EndIdleWorkers(DWORD now) {
    WORKER *latest = nullptr;
    for (WORKER &worker : workers)
        if (worker.Process != nullptr && !worker.Busy && (latest == nullptr || worker.IdleSince - latest->IdleSince < 0x80000000u))
            latest = &worker;
    for (WORKER &worker : workers)
        if (worker.Process != nullptr && !worker.Busy && &worker != latest && now - worker.IdleSince > kIdleWorkerLimitMs)
            CloseWorker(&worker);
}

DWORD WINAPI ReapIdleWorkers(void *) {
    for (;;) {
        WaitForSingleObject(reaperWake, kReapEveryMs);
        AcquireSRWLockExclusive(&workerLock);
        bool quits = reaperQuits != 0;
        if (!quits) EndIdleWorkers(GetTickCount());
        ReleaseSRWLockExclusive(&workerLock);
        if (quits) return 0;
    }
}

// The thread that ends idle workers runs while there are workers (lock held).
void StartReaper() {
    if (reaperThread != nullptr) return;
    if (reaperWake == nullptr) reaperWake = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (reaperWake == nullptr) return;
    reaperQuits = 0;
    reaperThread = CreateThread(nullptr, 0, ReapIdleWorkers, nullptr, 0, nullptr);
}

void StopReaper() {
    AcquireSRWLockExclusive(&workerLock);
    HANDLE thread = reaperThread;
    reaperThread = nullptr;
    reaperQuits = 1;
    if (reaperWake != nullptr) SetEvent(reaperWake);
    ReleaseSRWLockExclusive(&workerLock);
    if (thread == nullptr) return;
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
}

// An idle worker, or a new one in a free slot, marked busy (lock held); null when all are busy, or
// with DIRECTSHOW_WORKER_UNAVAILABLE in *refusal when a new one could not be started.
WORKER *TakeIdleOrNewWorker(int *refusal) {
    for (WORKER &worker : workers)
        if (worker.Process != nullptr && !worker.Busy && !HasEnded(worker)) {
            worker.Busy = 1;
            return &worker;
        }
    for (WORKER &worker : workers)
        if (worker.Process != nullptr && !worker.Busy) CloseWorker(&worker);
    for (WORKER &worker : workers)
        if (worker.Process == nullptr) {
            if (!StartWorker(&worker)) {
                *refusal = DIRECTSHOW_WORKER_UNAVAILABLE;
                return nullptr;
            }
            StartReaper();
            worker.Busy = 1;
            return &worker;
        }
    return nullptr;
}

// A wait for a worker: the one taken, or why there is none.
struct WORKER_WAIT {
    WORKER *Taken;
    int Refusal;
};

bool WorkerTakenOrRefused(void *context) {
    WORKER_WAIT *wait = static_cast<WORKER_WAIT *>(context);
    wait->Taken = TakeIdleOrNewWorker(&wait->Refusal);
    return wait->Taken != nullptr || wait->Refusal != 0;
}

// A worker for the caller, waited for while all are busy (which is no stall: a stuck one is ended
// by its own caller); null with the reason when there is none.
WORKER *TakeWorker(int pumpMessages, int *refusal) {
    WORKER_WAIT wait = {nullptr, 0};
    AcquireSRWLockExclusive(&workerLock);
    int waited = AwaitDirectShowReady(&workerLock, &workerFreed, WorkerTakenOrRefused, &wait, pumpMessages);
    ReleaseSRWLockExclusive(&workerLock);
    *refusal = waited != 0 ? waited : wait.Refusal;
    return wait.Taken;
}

void GiveBackWorker(WORKER *worker, bool healthy) {
    AcquireSRWLockExclusive(&workerLock);
    if (healthy && !HasEnded(*worker)) {
        worker->Busy = 0;
        worker->IdleSince = GetTickCount();
    } else {
        CloseWorker(worker);
    }
    WakeAllConditionVariable(&workerFreed);
    ReleaseSRWLockExclusive(&workerLock);
}

// One request and its answer, the context of the watched call that carries them. It is a block of
// the engine allocator, as are its payload and PCM, so that the call's thread can free it when the
// caller gave up.
struct EXCHANGE {
    WORKER *Worker;
    REQUEST_HEADER Request;
    uint8_t *Payload;
    RESULT_RECORD Result;
    uint8_t *Pcm;
    int Healthy;  // the worker answered in full and may serve again
};

void FreeExchange(EXCHANGE *exchange) {
    FreeTracked(exchange->Payload);
    FreeTracked(exchange->Pcm);
    FreeTracked(exchange);
}

void ReleaseAbandonedExchange(void *context) {
    EXCHANGE *exchange = static_cast<EXCHANGE *>(context);
    GiveBackWorker(exchange->Worker, false);
    FreeExchange(exchange);
}

// Ends the worker of an exchange given up on, which breaks the pipe under the call's thread. The
// worker stays in its slot until the exchange is released.
void CancelExchange(void *context) {
    EXCHANGE *exchange = static_cast<EXCHANGE *>(context);
    AcquireSRWLockExclusive(&workerLock);
    TerminateProcess(exchange->Worker->Process, 1);
    ReleaseSRWLockExclusive(&workerLock);
}

// A worker's log line goes to this program's log, unless the caller has given up on it.
bool TakeLogRecord(WATCHED_CALL *call, HANDLE pipe, uint32_t bytes) {
    if (bytes % sizeof(wchar_t) != 0 || bytes > kMostLogChars * sizeof(wchar_t)) return false;
    wchar_t text[kMostLogChars + 1];
    if (!ReadAll(pipe, text, bytes)) return false;
    text[bytes / sizeof(wchar_t)] = 0;
    if (!WatchedCallAbandoned(call)) LogTextUtf16(text);
    return true;
}

bool TakePcm(WATCHED_CALL *call, EXCHANGE *exchange) {
    int32_t size = exchange->Result.PcmSize;
    if (size < 0) return false;
    exchange->Pcm = static_cast<uint8_t *>(AllocTracked(size > 0 ? size : 1, RV_HERE));
    if (exchange->Pcm == nullptr) return false;
    for (int32_t at = 0; at < size; at += static_cast<int32_t>(kPcmChunkBytes)) {
        uint32_t chunk = size - at < static_cast<int32_t>(kPcmChunkBytes) ? static_cast<uint32_t>(size - at) : kPcmChunkBytes;
        if (WatchedCallAbandoned(call) || !ReadAll(exchange->Worker->FromWorker, exchange->Pcm + at, chunk, call))
            return false;
    }
    return true;
}

// Waits until a new worker has started, which it says with its first record (the record loop reads
// it). Its start is not a stall: the call is kept alive while its process runs, up to the start limit.
bool AwaitWorkerStart(WATCHED_CALL *call, WORKER *worker) {
    DWORD start = GetTickCount();
    for (;;) {
        DWORD available = 0;
        if (!PeekNamedPipe(worker->FromWorker, nullptr, 0, nullptr, &available, nullptr)) return false;
        if (available > 0) break;
        if (WatchedCallAbandoned(call) || GetTickCount() - start > kWorkerStartLimitMs) return false;
        if (WaitForSingleObject(worker->Process, kStartPollMs) != WAIT_TIMEOUT) return false;
        NoteWatchedCallProgress(call);
    }
    worker->Ready = 1;
    return true;
}

// The watched call: the request out, then the worker's records until its result.
int ExchangeWithWorker(WATCHED_CALL *call, void *context) {
    EXCHANGE *exchange = static_cast<EXCHANGE *>(context);
    WORKER *worker = exchange->Worker;
    if (!worker->Ready && !AwaitWorkerStart(call, worker)) return -1;
    if (!WriteAll(worker->ToWorker, &exchange->Request, sizeof(exchange->Request)) ||
        !WriteAll(worker->ToWorker, exchange->Payload, exchange->Request.PayloadBytes, call))
        return -1;
    for (;;) {
        RECORD_HEADER record = {};
        if (!ReadAll(worker->FromWorker, &record, sizeof(record))) return -1;
        if ((record.Kind == RECORD_PROGRESS || record.Kind == RECORD_READY) && record.Bytes == 0) {
            NoteWatchedCallProgress(call);
        } else if (record.Kind == RECORD_LOG) {
            if (!TakeLogRecord(call, worker->FromWorker, record.Bytes)) return -1;
        } else if (record.Kind == RECORD_RESULT && record.Bytes == sizeof(RESULT_RECORD)) {
            if (!ReadAll(worker->FromWorker, &exchange->Result, sizeof(exchange->Result))) return -1;
            if (exchange->Result.Outcome == 0 && exchange->Request.Kind == REQUEST_DECODE_SOUND &&
                !TakePcm(call, exchange))
                return -1;
            exchange->Healthy = 1;
            return exchange->Result.Outcome == 0 ? 0 : -1;
        } else {
            return -1;
        }
    }
}

// A request with a copy of its payload; null when there is no room.
EXCHANGE *NewExchange(REQUEST_KIND kind, const void *payload, int64_t bytes) {
    if (bytes < 0 || bytes >= INT_MAX) return nullptr;
    EXCHANGE *exchange = static_cast<EXCHANGE *>(AllocTrackedZeroed(sizeof(EXCHANGE), RV_HERE));
    if (exchange == nullptr) return nullptr;
    exchange->Request = REQUEST_HEADER{kind, static_cast<uint32_t>(bytes)};
    exchange->Payload = static_cast<uint8_t *>(AllocTracked(bytes > 0 ? static_cast<int>(bytes) : 1, RV_HERE));
    if (exchange->Payload == nullptr) {
        FreeTracked(exchange);
        return nullptr;
    }
    std::memcpy(exchange->Payload, payload, static_cast<size_t>(bytes));
    return exchange;
}

// DirectShow serves the program once the engine has loaded COM's functions: before that the work
// fails here at its first object, and a worker, which loads them itself, must not do better.
bool WorkersServe() {
    return useWorkers && WinApiTable.CoCreateInstanceFunc != nullptr && EngineIsInTheExecutable();
}

// Carries the exchange to a worker: the worker's answer (0 or -1), a watched call's outcome, or
// DIRECTSHOW_WORKER_UNAVAILABLE. When the caller gave up, the exchange has been released (or will
// be by the call's thread) and its worker ended.
int RunExchange(EXCHANGE *exchange, int pumpMessages) {
    int refusal = 0;
    WORKER *worker = TakeWorker(pumpMessages, &refusal);
    if (worker == nullptr) return refusal;
    exchange->Worker = worker;
    int outcome = RunWatchedCall(ExchangeWithWorker, ReleaseAbandonedExchange, exchange, pumpMessages, CancelExchange);
    if (outcome == WATCHED_CALL_STALLED || outcome == WATCHED_CALL_PROGRAM_ENDING) return outcome;
    bool ran = outcome != WATCHED_CALL_BUSY && outcome != WATCHED_CALL_ENGINE_ENDING;
    GiveBackWorker(worker, !ran || exchange->Healthy != 0);
    return outcome;
}

// ---------------------------------------------------------------- the worker's side

HANDLE requestPipe;
HANDLE replyPipe;
SRWLOCK replyLock = SRWLOCK_INIT;
DWORD lastProgress;

// A record, with the reply lock held: records come from the graph's threads too.
bool SendRecordLocked(RECORD_KIND kind, const void *data, uint32_t bytes) {
    RECORD_HEADER header = {kind, bytes};
    return WriteAll(replyPipe, &header, sizeof(header)) && WriteAll(replyPipe, data, bytes);
}

bool SendRecord(RECORD_KIND kind, const void *data, uint32_t bytes) {
    AcquireSRWLockExclusive(&replyLock);
    bool sent = SendRecordLocked(kind, data, bytes);
    ReleaseSRWLockExclusive(&replyLock);
    return sent;
}

// A request's result, and a decoded sound's PCM after it, in one piece of the pipe.
bool SendResult(const RESULT_RECORD &result, const uint8_t *pcm) {
    AcquireSRWLockExclusive(&replyLock);
    bool sent = SendRecordLocked(RECORD_RESULT, &result, sizeof(result));
    for (int32_t at = 0; sent && at < result.PcmSize; at += static_cast<int32_t>(kPcmChunkBytes)) {
        uint32_t chunk = result.PcmSize - at < static_cast<int32_t>(kPcmChunkBytes)
                             ? static_cast<uint32_t>(result.PcmSize - at)
                             : kPcmChunkBytes;
        sent = WriteAll(replyPipe, pcm + at, chunk);
    }
    ReleaseSRWLockExclusive(&replyLock);
    return sent;
}

void SendLogText(const wchar_t *text) {
    size_t length = wcslen(text);
    if (length > kMostLogChars) length = kMostLogChars;
    SendRecord(RECORD_LOG, text, static_cast<uint32_t>(length * sizeof(wchar_t)));
}

int ServeSoundDecode(uint8_t *payload, uint32_t bytes) {
    RESULT_RECORD result = {};
    uint8_t *pcm = nullptr;
    result.Outcome = DecodeSoundForWorker(payload, bytes, &result.Format, &pcm, &result.PcmSize);
    if (result.Outcome != 0) result.PcmSize = 0;
    bool sent = SendResult(result, pcm);
    FreeTracked(pcm);
    return sent ? 0 : -1;
}

int ServeMovieProbe(uint8_t *payload, uint32_t bytes) {
    RESULT_RECORD result = {};
    wchar_t *path = reinterpret_cast<wchar_t *>(payload);
    uint32_t chars = bytes / sizeof(wchar_t);
    result.Outcome = chars > 0 && path[chars - 1] == 0 ? RenderMovieForWorker(path) : -1;
    FreeTracked(payload);
    return SendResult(result, nullptr) ? 0 : -1;
}

// Serves requests until the program's end of the pipe goes.
void ServeRequests() {
    for (;;) {
        REQUEST_HEADER request = {};
        if (!ReadAll(requestPipe, &request, sizeof(request)) || request.PayloadBytes >= INT_MAX) return;
        uint8_t *payload = static_cast<uint8_t *>(AllocTracked(static_cast<int>(request.PayloadBytes) + 2, RV_HERE));
        if (payload == nullptr || !ReadAll(requestPipe, payload, request.PayloadBytes)) return;
        lastProgress = GetTickCount();
        int served = request.Kind == REQUEST_DECODE_SOUND ? ServeSoundDecode(payload, request.PayloadBytes)
                     : request.Kind == REQUEST_PROBE_MOVIE ? ServeMovieProbe(payload, request.PayloadBytes)
                                                           : -1;
        if (served != 0) return;
    }
}

// What the program that started a worker hands it in the variable.
struct WORKER_HANDOVER {
    unsigned long ParentId;
    uint64_t ParentStart;
    HANDLE Requests;
    HANDLE Replies;
};

// The value in the engine's own form, whole; false for anything else.
bool ParseHandover(const wchar_t *value, WORKER_HANDOVER *handover) {
    unsigned long startHigh = 0, startLow = 0, requests = 0, replies = 0;
    int used = -1;
    wchar_t format[sizeof(kWorkerValueFormat) / sizeof(wchar_t) + 2];
    swprintf(format, sizeof(format) / sizeof(wchar_t), L"%ls%%n", kWorkerValueFormat);
    if (swscanf(value, format, &handover->ParentId, &startHigh, &startLow, &requests, &replies, &used) != 5 ||
        used < 0 || value[used] != 0 || requests == 0 || replies == 0 || requests == replies)
        return false;
    handover->ParentStart = (static_cast<uint64_t>(startHigh) << 32) | startLow;
    handover->Requests = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(requests));
    handover->Replies = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(replies));
    return true;
}

// The process that started this one, by id; 0 when it cannot be told.
unsigned long ParentProcessId() {
    struct BASIC_INFORMATION {
        LONG ExitStatus;
        void *PebBaseAddress;
        ULONG_PTR AffinityMask;
        LONG BasePriority;
        ULONG_PTR UniqueProcessId;
        ULONG_PTR InheritedFromUniqueProcessId;
    } information = {};
    typedef LONG(NTAPI * QUERY)(HANDLE, int, void *, ULONG, ULONG *);
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    void *entry = ntdll != nullptr ? reinterpret_cast<void *>(GetProcAddress(ntdll, "NtQueryInformationProcess")) : nullptr;
    QUERY query = reinterpret_cast<QUERY>(entry);
    if (query == nullptr || query(GetCurrentProcess(), 0, &information, sizeof(information), nullptr) != 0) return 0;
    return static_cast<unsigned long>(information.InheritedFromUniqueProcessId);
}

// The handover is this process's own: the program named in it started this process, and both
// handles are pipes.
bool HandoverIsOwn(const WORKER_HANDOVER &handover) {
    if (handover.ParentId == 0 || handover.ParentId != ParentProcessId()) return false;
    HANDLE parent = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, handover.ParentId);
    if (parent == nullptr) return false;
    bool same = ProcessStartTime(parent) == handover.ParentStart;
    CloseHandle(parent);
    return same && GetFileType(handover.Requests) == FILE_TYPE_PIPE && GetFileType(handover.Replies) == FILE_TYPE_PIPE;
}

void DropLogText(const wchar_t *) {}

// A few samples of silence as a WAVE file, decoded once when a worker starts: what the system's
// filters set up once for a process (under Wine, GStreamer and the list of its plugins, which it
// makes anew where none is kept) is then part of the worker's start, which may take long, and not
// of its first request, which would be given up as stalled on a busy machine.
void WarmUpDirectShow() {
    static const uint8_t silence[] = {'R', 'I', 'F', 'F', 44, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ',
                                      16, 0, 0, 0, 1, 0, 1, 0, 0x40, 0x1F, 0, 0, 0x80, 0x3E, 0, 0,
                                      2, 0, 16, 0, 'd', 'a', 't', 'a', 8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    uint8_t *file = static_cast<uint8_t *>(AllocTracked(sizeof(silence), RV_HERE));
    if (file == nullptr) return;
    std::memcpy(file, silence, sizeof(silence));
    WAVEFORMATEX format = {};
    uint8_t *pcm = nullptr;
    int32_t pcmSize = 0;
    if (DecodeSoundForWorker(file, sizeof(silence), &format, &pcm, &pcmSize) == 0) FreeTracked(pcm);
}

// Takes the process over when the program started it as a worker, before the program's entry point.
// A variable that is not such a handover is dropped, and the program runs as usual.
struct WORKER_TAKEOVER {
    WORKER_TAKEOVER() {
        wchar_t value[kWorkerValueChars];
        DWORD length = GetEnvironmentVariableW(kWorkerVariable, value, kWorkerValueChars);
        if (length == 0) return;
        SetEnvironmentVariableW(kWorkerVariable, nullptr);
        WORKER_HANDOVER handover = {};
        if (length >= kWorkerValueChars || !EngineIsInTheExecutable() || !ParseHandover(value, &handover) ||
            !HandoverIsOwn(handover))
            return;
        RedirectLog(DropLogText);
        WinLoadApiTable();
        if (SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))) {
            WarmUpDirectShow();
            requestPipe = handover.Requests;
            replyPipe = handover.Replies;
            RedirectLog(SendLogText);
            if (SendRecord(RECORD_READY, nullptr, 0)) ServeRequests();
        }
        // Nothing of the program is set up here: the worker ends without module detach code.
        TerminateProcess(GetCurrentProcess(), 0);
    }
};

// Constructed ahead of the program's global objects of the usual priority, so that as little of
// the program as may be runs in a worker.
WORKER_TAKEOVER takeover __attribute__((init_priority(101)));

}  // namespace

void NoteDirectShowWorkerProgress() {
    DWORD now = GetTickCount();
    if (replyPipe == nullptr || now - lastProgress < kProgressEveryMs) return;
    lastProgress = now;
    SendRecord(RECORD_PROGRESS, nullptr, 0);
}

int DecodeSoundInWorker(const uint8_t *file, int64_t fileSize, WAVEFORMATEX *format, uint8_t **pcm,
                        int32_t *pcmSize, int pumpMessages) {
    if (!WorkersServe()) return DIRECTSHOW_WORKER_UNAVAILABLE;
    EXCHANGE *exchange = NewExchange(REQUEST_DECODE_SOUND, file, fileSize);
    if (exchange == nullptr) return -1;
    int outcome = RunExchange(exchange, pumpMessages);
    if (outcome == WATCHED_CALL_STALLED || outcome == WATCHED_CALL_PROGRAM_ENDING) return outcome;
    if (outcome == 0) {
        *format = exchange->Result.Format;
        *pcm = exchange->Pcm;
        *pcmSize = exchange->Result.PcmSize;
        exchange->Pcm = nullptr;
    }
    FreeExchange(exchange);
    return outcome;
}

int ProbeMovieInWorker(const wchar_t *path, int pumpMessages) {
    if (!WorkersServe()) return DIRECTSHOW_WORKER_UNAVAILABLE;
    // The worker's current directory is the one this process had when it started it.
    wchar_t *fullPath = static_cast<wchar_t *>(AllocTracked(kPathChars * sizeof(wchar_t), RV_HERE));
    DWORD length = fullPath != nullptr ? GetFullPathNameW(path, kPathChars, fullPath, nullptr) : 0;
    EXCHANGE *exchange = length > 0 && length < kPathChars
                             ? NewExchange(REQUEST_PROBE_MOVIE, fullPath, (static_cast<int64_t>(length) + 1) * sizeof(wchar_t))
                             : nullptr;
    FreeTracked(fullPath);
    if (exchange == nullptr) return -1;
    int outcome = RunExchange(exchange, pumpMessages);
    if (outcome != WATCHED_CALL_STALLED && outcome != WATCHED_CALL_PROGRAM_ENDING) FreeExchange(exchange);
    return outcome;
}

void EndDirectShowWorkers() {
    StopReaper();
    AcquireSRWLockExclusive(&workerLock);
    // A busy worker's slot is emptied by its call's thread once the pipe has broken under it.
    for (WORKER &worker : workers)
        if (worker.Process != nullptr && worker.Busy)
            TerminateProcess(worker.Process, 1);
        else
            CloseWorker(&worker);
    WakeAllConditionVariable(&workerFreed);
    ReleaseSRWLockExclusive(&workerLock);
}

int CountDirectShowWorkers() {
    AcquireSRWLockExclusive(&workerLock);
    int count = 0;
    for (const WORKER &worker : workers) count += worker.Process != nullptr ? 1 : 0;
    ReleaseSRWLockExclusive(&workerLock);
    return count;
}

int UseDirectShowWorkers(int use) {
    int previous = useWorkers;
    useWorkers = use != 0 ? 1 : 0;
    return previous;
}

}  // namespace Ruvio
