// Windows file layer: plain files read on the caller's thread or through a reader thread of their
// own with an optional read-ahead cache; directory finds, the temporary file and output files.
#pragma once

#include "RvFile.h"

#include <windows.h>

namespace Ruvio {

enum DISK_FILE_COMMAND {
    DISK_FILE_COMMAND_OPEN = 0,
    DISK_FILE_COMMAND_CLOSE = 1,
    DISK_FILE_COMMAND_READ = 2,
    DISK_FILE_COMMAND_SEEK = 3,
    DISK_FILE_COMMAND_END = 4,
};

constexpr int DISK_FILE_CACHE_BYTES = 131072;
constexpr int DISK_FILE_PATH_UNITS = 1536;

// One read handed to the reader thread; Size becomes the count actually read.
struct DISK_FILE_READ_REQUEST {
    void *Destination;
    int64_t Position;
    int64_t Size;
};

struct DISK_FILE_THREAD {
    DWORD ThreadId;
    HANDLE Thread;
    HANDLE File;
    HANDLE CommandEvent;  // manual reset, set when a command waits
    HANDLE DoneEvent;     // manual reset, set while the thread is idle
    int32_t Command;
    volatile LONG Exited;
    int32_t OpenFailed;
    wchar_t Path[DISK_FILE_PATH_UNITS];
    DISK_FILE_READ_REQUEST Read;
    int64_t SeekTarget;
    uint8_t *Cache;
    int64_t CachePosition;
    int64_t CacheValid;
};

struct DISK_FILE {
    int32_t EndFlag;
    int64_t Position;
    int64_t Size;
    int32_t ASyncRead;
    HANDLE File;
    int64_t HandlePosition;  // where the handle itself stands in direct mode; -1 when not known
    int32_t ThreadMode;
    int32_t ReadAhead;
    DISK_FILE_THREAD Thread;
};

struct DISK_FIND {
    HANDLE FindHandle;
};

int WinOpenFile(DISK_FILE *file, const wchar_t *path, int readAhead);
int64_t WinReadFile(void *buffer, size_t elementSize, size_t count, DISK_FILE *file);
int WinSeekFile(DISK_FILE *file, int64_t position);
int WinCloseFile(DISK_FILE *file);
int WinIsFileIdle(DISK_FILE *file);
int WinFindFirst(DISK_FIND *find, const wchar_t *pattern, FILE_FIND_INFO *info);
int WinFindNext(DISK_FIND *find, FILE_FIND_INFO *info);
int WinFindClose(DISK_FIND *find);
int WinGetCurrentDir(wchar_t *buffer, size_t bufferBytes);
int WinSetCurrentDir(const wchar_t *path);
HANDLE WinCreateTempFile(wchar_t *outPath, int outPathBytes);
// A Windows FILETIME value (100 ns units since 1601, UTC) as local DATE_TIME.
void WinFileTimeToDateTime(uint64_t fileTime, DATE_TIME *dateTime);

// Output files of the sound capture; the handle comes from the caller.
int CloseOutputFile(HANDLE file);
int SeekOutputFile(HANDLE file, int64_t offset, int origin);
int WriteOutputFile(HANDLE file, const void *data, int bytes, int *written);
int WinCloseOutputFile(HANDLE file);
int WinSeekOutputFile(HANDLE file, int64_t offset, int origin);
int WinWriteOutputFile(HANDLE file, const void *data, int bytes, int *written);

}  // namespace Ruvio
