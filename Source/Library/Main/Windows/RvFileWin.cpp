// Windows file layer: direct reads with ReadFile, or a reader thread per file that executes one
// command at a time and, with read-ahead, keeps a 128 KB cache filled ahead of the reader.
#include "RvFileWin.h"

#include "RvCLib.h"
#include "RvLog.h"
#include "RvMemory.h"

namespace Ruvio {

namespace {

// ReadFile takes 32-bit counts; bigger reads go in pieces.
constexpr DWORD kMaxReadPiece = 0x40000000;

// Shared for reading only: while the handle is open, nobody else can open the file for writing or
// delete it, and the open fails if someone already has it open for writing.
HANDLE OpenForReading(const wchar_t *path) {
    return CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

bool SetPosition(HANDLE file, int64_t position) {
    LARGE_INTEGER target;
    target.QuadPart = position;
    return SetFilePointerEx(file, target, nullptr, FILE_BEGIN) != 0;
}

// Reads up to size bytes; returns the count that arrived.
int64_t ReadAvailable(HANDLE file, void *destination, int64_t size) {
    int64_t total = 0;
    uint8_t *out = static_cast<uint8_t *>(destination);
    while (total < size) {
        int64_t left = size - total;
        // A read of 0xC0000000 bytes goes as three pieces of 0x40000000; without the cap the cast
        // could cut the upper bits off a large count.
        DWORD piece = left > kMaxReadPiece ? kMaxReadPiece : static_cast<DWORD>(left);
        DWORD got = 0;
        if (!ReadFile(file, out + total, piece, &got, nullptr) || got == 0) break;
        total += got;
    }
    return total;
}

// Local time of a file time, as the engine's DATE_TIME.
void ConvertFileTimeToDateTime(const FILETIME *fileTime, DATE_TIME *dateTime) {
    FILETIME local;
    // Zeroed first, so a time that FileTimeToSystemTime rejects gives a date of zeros instead of
    // stack contents.
    SYSTEMTIME system = {};
    FileTimeToLocalFileTime(fileTime, &local);
    FileTimeToSystemTime(&local, &system);
    dateTime->Year = system.wYear;
    dateTime->Month = system.wMonth;
    dateTime->Day = system.wDay;
    dateTime->Hour = system.wHour;
    dateTime->Minute = system.wMinute;
    dateTime->Second = system.wSecond;
}

void ConvertFindData(const WIN32_FIND_DATAW *data, FILE_FIND_INFO *info) {
    int units = 0;
    // Stops at 259 units, which leaves the last place of a 260-unit name for the terminator.
    while (units < 259 && data->cFileName[units] != L'\0') {
        info->Name[units] = data->cFileName[units];
        units++;
    }
    info->Name[units] = L'\0';
    info->IsDirectory = (data->dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? 1 : 0;
    // The size comes in two 32-bit halves: high 1 and low 5 give 4294967301.
    info->Size = (static_cast<uint64_t>(data->nFileSizeHigh) << 32) | data->nFileSizeLow;
    ConvertFileTimeToDateTime(&data->ftCreationTime, &info->CreationTime);
    ConvertFileTimeToDateTime(&data->ftLastWriteTime, &info->LastWriteTime);
}

// ---- reader thread ----

void FillReadAheadCache(DISK_FILE_THREAD *thread) {
    if (thread->CacheValid >= DISK_FILE_CACHE_BYTES) return;
    if (!SetPosition(thread->File, thread->CachePosition + thread->CacheValid)) return;
    thread->CacheValid += ReadAvailable(thread->File, thread->Cache + thread->CacheValid,
                                        DISK_FILE_CACHE_BYTES - thread->CacheValid);
}

// Serves a request from the cache first and from the file for the rest. The cache counts only when
// the request starts exactly at CachePosition. Example: 300 bytes cached at 1000 and a request for
// 500 at 1000 copy 300, then read 200 at 1300, and leave an empty cache at 1500.
void ExecuteRead(DISK_FILE_THREAD *thread) {
    DISK_FILE_READ_REQUEST *request = &thread->Read;
    uint8_t *destination = static_cast<uint8_t *>(request->Destination);
    int64_t wanted = request->Size;
    int64_t delivered = 0;
    if (thread->Cache && request->Position == thread->CachePosition && thread->CacheValid > 0) {
        int64_t fromCache = thread->CacheValid < wanted ? thread->CacheValid : wanted;
        // The cast to int can't lose anything, as fromCache is at most CacheValid, which the cache
        // size bounds.
        CopyBytes(destination, thread->Cache, static_cast<int>(fromCache));
        destination += fromCache;
        request->Position += fromCache;
        thread->CachePosition += fromCache;
        thread->CacheValid -= fromCache;
        // Cache[0] must always be the byte at CachePosition, so the unread rest slides to the
        // front. Source and destination can overlap here.
        MoveBytes(thread->Cache, thread->Cache + fromCache, static_cast<int>(thread->CacheValid));
        wanted -= fromCache;
        delivered = fromCache;
    }
    if (wanted > 0) {
        int64_t got = SetPosition(thread->File, request->Position) ? ReadAvailable(thread->File, destination, wanted) : 0;
        delivered += got;
        if (thread->Cache) {
            // The file was read past whatever was cached, so the cache restarts empty right behind
            // this read, where a sequential reader asks next; the idle time-outs refill it from
            // there.
            thread->CachePosition = request->Position + got;
            thread->CacheValid = 0;
        }
    }
    // Size goes in as the count wanted and comes out as the count delivered; WinReadFile returns
    // it after its wait.
    request->Size = delivered;
}

// Body of the reader thread: waits for a command, runs it, then signals DoneEvent. It alone uses
// thread->File and the cache contents while it runs, so those need no lock. A failed open or the
// end command leaves the loop.
DWORD WINAPI WinFileReaderThread(void *parameter) {
    DISK_FILE_THREAD *thread = &static_cast<DISK_FILE *>(parameter)->Thread;
    for (;;) {
        // With a cache, 100 ms without a command counts as idle time and goes to filling it;
        // without one there is nothing to do, and the thread sleeps until a command comes.
        DWORD waited = WaitForSingleObject(thread->CommandEvent, thread->Cache ? 100 : INFINITE);
        if (waited == WAIT_TIMEOUT) {
            if (thread->Cache && thread->File) FillReadAheadCache(thread);
            continue;
        }
        // The event is manual-reset: left set, it would make the loop run the same command again.
        ResetEvent(thread->CommandEvent);
        ResetEvent(thread->DoneEvent);
        switch (thread->Command) {
        case DISK_FILE_COMMAND_OPEN: {
            HANDLE file = OpenForReading(thread->Path);
            if (file == INVALID_HANDLE_VALUE) {
                // Set before DoneEvent, so that StartReaderThread sees it once its wait returns.
                thread->OpenFailed = 1;
                SetEvent(thread->DoneEvent);
                InterlockedExchange(&thread->Exited, 1);
                return 1;
            }
            thread->File = file;
            break;
        }
        case DISK_FILE_COMMAND_CLOSE:
            if (thread->File) CloseHandle(thread->File);
            thread->File = nullptr;
            break;
        case DISK_FILE_COMMAND_READ:
            ExecuteRead(thread);
            break;
        case DISK_FILE_COMMAND_SEEK:
            SetPosition(thread->File, thread->SeekTarget);
            if (thread->Cache) {
                thread->CachePosition = thread->SeekTarget;
                thread->CacheValid = 0;
            }
            break;
        // The end command has no case of its own and arrives here.
        default:
            if (thread->File) CloseHandle(thread->File);
            thread->File = nullptr;
            SetEvent(thread->DoneEvent);
            InterlockedExchange(&thread->Exited, 1);
            return 1;
        }
        SetEvent(thread->DoneEvent);
    }
}

// Hands one command to the reader thread once it has finished the previous one.
void SendCommand(DISK_FILE_THREAD *thread, int command) {
    WaitForSingleObject(thread->DoneEvent, INFINITE);
    thread->Command = command;
    // Cleared before the command is signalled; otherwise a caller that waits right after this
    // could take the previous command's completion for its own.
    ResetEvent(thread->DoneEvent);
    SetEvent(thread->CommandEvent);
}

// Polls the exit code until it is no longer STILL_ACTIVE. This works because the reader returns 1,
// which differs from that value.
void WaitForThreadEnd(HANDLE thread, DWORD pause) {
    DWORD code = STILL_ACTIVE;
    while (GetExitCodeThread(thread, &code) && code == STILL_ACTIVE) Sleep(pause);
}

// Also cleans up after a start that got only part of the way, hence the tests on the events. The
// thread handle stays with the caller.
void ReleaseThreadParts(DISK_FILE_THREAD *thread) {
    FreeTracked(thread->Cache);
    thread->Cache = nullptr;
    if (thread->CommandEvent) CloseHandle(thread->CommandEvent);
    if (thread->DoneEvent) CloseHandle(thread->DoneEvent);
    thread->CommandEvent = nullptr;
    thread->DoneEvent = nullptr;
}

// Creates the cache, events and thread, then waits for the open so that its failure can be
// returned. The thread keeps the pointer to file, so the DISK_FILE must not move or be freed
// before WinCloseFile.
int StartReaderThread(DISK_FILE *file, const wchar_t *path) {
    DISK_FILE_THREAD *thread = &file->Thread;
    if (file->ReadAhead) {
        thread->Cache = static_cast<uint8_t *>(AllocTracked(DISK_FILE_CACHE_BYTES, RV_HERE));
        if (!thread->Cache) {
            LogTextUtf16(L"ファイル読み込みキャッシュ用メモリの確保に失敗しました\n");
            return -1;
        }
    }
    thread->CommandEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    // Starts signalled, as if a command had just finished; the first SendCommand would otherwise
    // wait forever.
    thread->DoneEvent = CreateEventW(nullptr, TRUE, TRUE, nullptr);
    if (thread->CommandEvent && thread->DoneEvent)
        thread->Thread = CreateThread(nullptr, 0, WinFileReaderThread, file, 0, &thread->ThreadId);
    if (!thread->Thread) {
        ReleaseThreadParts(thread);
        LogTextUtf16(L"ファイルアクセス専用スレッドの作成に失敗しました\n");
        return -1;
    }
    SetThreadPriority(thread->Thread, THREAD_PRIORITY_LOWEST);
    int units = 0;
    while (units < DISK_FILE_PATH_UNITS - 1 && path[units] != L'\0') {
        thread->Path[units] = path[units];
        units++;
    }
    thread->Path[units] = L'\0';
    SendCommand(thread, DISK_FILE_COMMAND_OPEN);
    WaitForSingleObject(thread->DoneEvent, INFINITE);
    if (thread->OpenFailed) {
        // Possible before the thread has ended, because after signalling a failed open the reader
        // touches only Exited, neither the events nor the cache.
        ReleaseThreadParts(thread);
        WaitForThreadEnd(thread->Thread, 0);
        CloseHandle(thread->Thread);
        thread->Thread = nullptr;
        LogTextUtf16(L"ファイルのオープンに失敗しました\n");
        return -1;
    }
    return 0;
}

}  // namespace

int WinOpenFile(DISK_FILE *file, const wchar_t *path, int readAhead) {
    file->ReadAhead = readAhead;
    // ASyncRead is read here and must be set before the open: it also selects the reader thread.
    file->ThreadMode = (readAhead || file->ASyncRead) ? 1 : 0;
    HANDLE handle = OpenForReading(path);
    if (handle == INVALID_HANDLE_VALUE) return -1;
    LARGE_INTEGER size;
    if (!GetFileSizeEx(handle, &size)) {
        CloseHandle(handle);
        return -1;
    }
    file->Size = size.QuadPart;
    if (!file->ThreadMode) {
        file->File = handle;
        file->HandlePosition = 0;
        return 0;
    }
    // In thread mode this handle served only to find a missing file early and to get the size; the
    // reader opens its own.
    CloseHandle(handle);
    return StartReaderThread(file, path);
}

// Direct mode and synchronous thread mode return the bytes that arrived; an asynchronous read
// returns the request, as its bytes arrive later.
int64_t WinReadFile(void *buffer, size_t elementSize, size_t count, DISK_FILE *file) {
    int64_t bytes = static_cast<int64_t>(elementSize) * static_cast<int64_t>(count);
    if (bytes <= 0) return 0;
    if (!file->ThreadMode) {
        // Consecutive reads leave the handle where the next one starts: no call to position it.
        if (file->HandlePosition != file->Position) {
            // -1 stands for an unknown handle position. It stays if the move fails, so the next
            // read positions the handle again.
            file->HandlePosition = -1;
            if (!SetPosition(file->File, file->Position)) return 0;
        }
        int64_t got = ReadAvailable(file->File, buffer, bytes);
        file->HandlePosition = file->Position + got;
        return got;
    }
    DISK_FILE_THREAD *thread = &file->Thread;
    // The reader changes Read while it works, so the previous command must be over before the
    // fields are refilled.
    WaitForSingleObject(thread->DoneEvent, INFINITE);
    thread->Read.Destination = buffer;
    thread->Read.Position = file->Position;
    thread->Read.Size = bytes;
    SendCommand(thread, DISK_FILE_COMMAND_READ);
    // The buffer belongs to the reader until WinIsFileIdle reports 1; it must stay valid and
    // untouched until then.
    if (file->ASyncRead) return bytes;
    WaitForSingleObject(thread->DoneEvent, INFINITE);
    return thread->Read.Size;
}

// In thread mode this returns once the seek is handed over. Reads carry their own position, so the
// seek mainly moves the cache to where filling should go on.
int WinSeekFile(DISK_FILE *file, int64_t position) {
    if (!file->ThreadMode) {
        bool moved = SetPosition(file->File, position);
        file->HandlePosition = moved ? position : -1;
        return moved ? 0 : -1;
    }
    WaitForSingleObject(file->Thread.DoneEvent, INFINITE);
    file->Thread.SeekTarget = position;
    SendCommand(&file->Thread, DISK_FILE_COMMAND_SEEK);
    return 0;
}

int WinCloseFile(DISK_FILE *file) {
    if (!file->ThreadMode) return CloseHandle(file->File) ? 0 : -1;
    DISK_FILE_THREAD *thread = &file->Thread;
    SendCommand(thread, DISK_FILE_COMMAND_END);
    WaitForSingleObject(thread->DoneEvent, INFINITE);
    // DoneEvent comes before the reader's last write to Exited, which lies in the DISK_FILE.
    // Waiting for the real end lets the caller free the structure afterwards.
    WaitForThreadEnd(thread->Thread, 1);
    CloseHandle(thread->Thread);
    thread->Thread = nullptr;
    ReleaseThreadParts(thread);
    return 0;
}

// The zero time-out only looks at the event and never blocks; direct reads are finished on return,
// so that mode is always idle.
int WinIsFileIdle(DISK_FILE *file) {
    if (!file->ThreadMode) return 1;
    return WaitForSingleObject(file->Thread.DoneEvent, 0) == WAIT_OBJECT_0 ? 1 : 0;
}

int WinFindFirst(DISK_FIND *find, const wchar_t *pattern, FILE_FIND_INFO *info) {
    WIN32_FIND_DATAW data;
    find->FindHandle = FindFirstFileW(pattern, &data);
    if (find->FindHandle == INVALID_HANDLE_VALUE) return -1;
    if (info) ConvertFindData(&data, info);
    return 0;
}

// -1 means no further entry as well as an error. The search handle stays open either way until
// WinFindClose.
int WinFindNext(DISK_FIND *find, FILE_FIND_INFO *info) {
    WIN32_FIND_DATAW data;
    if (!FindNextFileW(find->FindHandle, &data)) return -1;
    if (info) ConvertFindData(&data, info);
    return 0;
}

int WinFindClose(DISK_FIND *find) { return FindClose(find->FindHandle) ? 0 : -1; }

int WinGetCurrentDir(wchar_t *buffer, size_t bufferBytes) {
    DWORD units = static_cast<DWORD>(bufferBytes / sizeof(wchar_t));
    DWORD length = GetCurrentDirectoryW(units, buffer);
    // On success the length excludes the terminator; for a short buffer it is the size needed,
    // including it. A 5-character path in 5 units gives 6, so the test catches it and the buffer
    // is left as an empty string.
    if (length == 0 || length >= units) {
        if (units > 0) buffer[0] = L'\0';
        return -1;
    }
    return 0;
}

int WinSetCurrentDir(const wchar_t *path) { return SetCurrentDirectoryW(path) ? 0 : -1; }

// Creates a new file for writing in the temporary folder and passes its full path back, cut to fit
// outPath. Failure shows as null from the early steps but as INVALID_HANDLE_VALUE from the last
// CreateFileW, so callers must test for both.
HANDLE WinCreateTempFile(wchar_t *outPath, int outPathBytes) {
    wchar_t folder[DISK_FILE_PATH_UNITS];
    DWORD length = GetTempPathW(DISK_FILE_PATH_UNITS - 1, folder);
    // Keeps length at most DISK_FILE_PATH_UNITS - 2, which leaves room for the added backslash and
    // the terminator.
    if (length == 0 || length >= DISK_FILE_PATH_UNITS - 1) return nullptr;
    if (folder[length - 1] != L'\\') {
        folder[length] = L'\\';
        folder[length + 1] = L'\0';
    }
    wchar_t name[MAX_PATH + 1];
    if (GetTempFileNameW(folder, L"tmp", 0, name) == 0) return nullptr;
    wchar_t fullPath[DISK_FILE_PATH_UNITS];
    if (BuildFullPath(name, fullPath, sizeof(fullPath), nullptr) != 0) return nullptr;
    // With 0 as its number, GetTempFileNameW has already created an empty file of that name, and
    // CREATE_NEW would fail while it exists.
    DeleteFileW(fullPath);
    HANDLE file = CreateFileW(fullPath, GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file && file != INVALID_HANDLE_VALUE && outPath && outPathBytes >= 2) {
        int units = 0;
        // Bytes to characters, less the terminator: 520 bytes hold 259 characters.
        int maxUnits = outPathBytes / 2 - 1;
        while (units < maxUnits && fullPath[units] != L'\0') {
            outPath[units] = fullPath[units];
            units++;
        }
        outPath[units] = L'\0';
    }
    return file;
}

void WinFileTimeToDateTime(uint64_t fileTime, DATE_TIME *dateTime) {
    FILETIME value;
    value.dwLowDateTime = static_cast<DWORD>(fileTime);
    value.dwHighDateTime = static_cast<DWORD>(fileTime >> 32);
    ConvertFileTimeToDateTime(&value, dateTime);
}

int WinCloseOutputFile(HANDLE file) { return CloseHandle(file) ? 0 : -1; }

// The whole 64-bit offset is passed, so capture files beyond 2 GB are positioned correctly.
int WinSeekOutputFile(HANDLE file, int64_t offset, int origin) {
    // An origin other than current or end counts from the start of the file.
    DWORD method = origin == SEEK_ORIGIN_CURRENT ? FILE_CURRENT : origin == SEEK_ORIGIN_END ? FILE_END : FILE_BEGIN;
    LARGE_INTEGER distance;
    distance.QuadPart = offset;
    SetFilePointerEx(file, distance, nullptr, method);
    return 0;
}

// The result is 0 even when the write fails, so the count in written is what tells a caller how
// much went out. A negative size writes nothing.
int WinWriteOutputFile(HANDLE file, const void *data, int bytes, int *written) {
    DWORD count = 0;
    WriteFile(file, data, bytes > 0 ? static_cast<DWORD>(bytes) : 0, &count, nullptr);
    if (written) *written = static_cast<int>(count);
    return 0;
}

int CloseOutputFile(HANDLE file) { return WinCloseOutputFile(file); }
int SeekOutputFile(HANDLE file, int64_t offset, int origin) { return WinSeekOutputFile(file, offset, origin); }
int WriteOutputFile(HANDLE file, const void *data, int bytes, int *written) {
    return WinWriteOutputFile(file, data, bytes, written);
}

}  // namespace Ruvio
