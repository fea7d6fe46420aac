// File access: the one replaceable table every loader opens files through, data streams over
// files and memory, the direct-disk filling and full-path building.
#pragma once

#include "RvCommon.h"
#include "RvHandle.h"

namespace Ruvio {

// What FindFirst and FindNext report about one directory entry.
struct FILE_FIND_INFO {
    wchar_t Name[260];
    int32_t IsDirectory;
    uint64_t Size;
    DATE_TIME CreationTime;
    DATE_TIME LastWriteTime;
};

// The same record for a user filling whose text is narrow.
struct FILE_FIND_INFO_NARROW {
    char Name[260];
    int32_t IsDirectory;
    uint64_t Size;
    DATE_TIME CreationTime;
    DATE_TIME LastWriteTime;
};

// A file handle is nonzero; 0 means the file could not be opened. A find handle is -1 on failure.
typedef uintptr_t FILE_HANDLE_VALUE;
typedef intptr_t FIND_HANDLE_VALUE;

// Seek origins.
enum { SEEK_ORIGIN_START = 0, SEEK_ORIGIN_CURRENT = 1, SEEK_ORIGIN_END = 2 };

struct FILE_ACCESS_FUNCTIONS {
    FILE_HANDLE_VALUE (*Open)(const wchar_t *path, int readAhead, int reserved, int asyncRead);
    int (*Close)(FILE_HANDLE_VALUE file);
    int64_t (*Tell)(FILE_HANDLE_VALUE file);
    int (*Seek)(FILE_HANDLE_VALUE file, int64_t offset, int origin);
    size_t (*Read)(void *buffer, size_t elementSize, size_t count, FILE_HANDLE_VALUE file);
    int (*Eof)(FILE_HANDLE_VALUE file);
    int (*IsIdle)(FILE_HANDLE_VALUE file);
    int (*SetDir)(const wchar_t *path);
    int (*GetDir)(wchar_t *buffer);
    int (*GetDirSized)(wchar_t *buffer, size_t bufferBytes);
    FIND_HANDLE_VALUE (*FindFirst)(const wchar_t *pattern, FILE_FIND_INFO *info);
    int (*FindNext)(FIND_HANDLE_VALUE find, FILE_FIND_INFO *info);
    int (*FindClose)(FIND_HANDLE_VALUE find);
};

// A user's filling whose paths are narrow text in the system's default encoding.
struct FILE_ACCESS_FUNCTIONS_NARROW {
    FILE_HANDLE_VALUE (*Open)(const char *path, int readAhead, int reserved, int asyncRead);
    int (*Close)(FILE_HANDLE_VALUE file);
    int64_t (*Tell)(FILE_HANDLE_VALUE file);
    int (*Seek)(FILE_HANDLE_VALUE file, int64_t offset, int origin);
    size_t (*Read)(void *buffer, size_t elementSize, size_t count, FILE_HANDLE_VALUE file);
    int (*Eof)(FILE_HANDLE_VALUE file);
    int (*IsIdle)(FILE_HANDLE_VALUE file);
    int (*SetDir)(const char *path);
    int (*GetDir)(char *buffer);
    int (*GetDirSized)(char *buffer, size_t bufferBytes);
    FIND_HANDLE_VALUE (*FindFirst)(const char *pattern, FILE_FIND_INFO_NARROW *info);
    int (*FindNext)(FIND_HANDLE_VALUE find, FILE_FIND_INFO_NARROW *info);
    int (*FindClose)(FIND_HANDLE_VALUE find);
};

// What a decoder reads through; the handle is a file handle or a MEMORY_STREAM.
struct STREAM_FUNCTIONS {
    int64_t (*Tell)(void *stream);
    int (*Seek)(void *stream, int64_t offset, int origin);
    size_t (*Read)(void *buffer, size_t elementSize, size_t count, void *stream);
    int (*Eof)(void *stream);
    int (*IsIdle)(void *stream);
    int (*Close)(void *stream);
};

struct DATA_STREAM {
    STREAM_FUNCTIONS Functions;
    void *Handle;
};

// A stream over bytes that stay the caller's.
struct MEMORY_STREAM {
    const void *Data;
    int32_t Size;
    uint32_t Position;
    int32_t EndFlag;
};

// The record of a File handle (kind 17).
enum { FILE_SOURCE_TABLE = 0, FILE_SOURCE_MEMORY_IMAGE = 1 };
struct FILE_RECORD {
    HANDLE_HEADER Header;
    int32_t SourceKind;
    DATA_STREAM Stream;
    FILE_HANDLE_VALUE File;     // source kind 0
    int32_t OwnsImage;          // source kind 1: the record frees the image
    void *Image;
};
constexpr int FILE_HANDLE_MAX = 32768;

// The table.
int SetFileAccessFunctions(const FILE_ACCESS_FUNCTIONS_NARROW *userFunctions);
const FILE_ACCESS_FUNCTIONS *GetFileAccessFunctions();
const STREAM_FUNCTIONS *GetFileStreamFunctions();
const STREAM_FUNCTIONS *GetMemoryStreamFunctions();
// Registers the File handle kind and fills the stream tables; 0, or -1 when already started.
int InitializeFileSystem();
// Deletes the remaining File handles (closing their files) and unregisters the kind.
int TerminateFileSystem();

// Forwarders through the current table.
FILE_HANDLE_VALUE OpenFileStream(const wchar_t *path, int readAhead, int reserved, int asyncRead);
int CloseFileStream(FILE_HANDLE_VALUE file);
int64_t TellFileStream(FILE_HANDLE_VALUE file);
int SeekFileStream(FILE_HANDLE_VALUE file, int64_t offset, int origin);
size_t ReadFileStream(void *buffer, size_t elementSize, size_t count, FILE_HANDLE_VALUE file);
int CheckFileStreamEof(FILE_HANDLE_VALUE file);
int CheckFileStreamIdle(FILE_HANDLE_VALUE file);
int ChangeFileAccessDir(const wchar_t *path);
int GetFileAccessDir(wchar_t *buffer, size_t bufferBytes);

// Memory streams.
MEMORY_STREAM *OpenMemoryStream(const void *data, int size);
int64_t TellMemoryStream(void *stream);
int SeekMemoryStream(void *stream, int64_t offset, int origin);
size_t ReadFromMemoryStream(void *buffer, size_t elementSize, size_t count, void *stream);
int CheckMemoryStreamEof(void *stream);
int CloseMemoryStream(void *stream);

// A full path with backslashes from a path relative to currentDir (or the current directory).
// Returns -1 when the path does not fit or a component is too long.
int BuildFullPath(const wchar_t *path, wchar_t *out, int outBytes, const wchar_t *currentDir);
int ConvertFindInfoFromNarrow(const FILE_FIND_INFO_NARROW *narrow, FILE_FIND_INFO *wide);

// The direct-disk filling: plain files through the Windows file layer.
struct DISK_FILE;
DISK_FILE *DiskFileOpen(const wchar_t *path, int readAhead, int reserved, int asyncRead);
int DiskFileClose(DISK_FILE *file);
int64_t DiskFileTell(DISK_FILE *file);
int DiskFileSeek(DISK_FILE *file, int64_t offset, int origin);
size_t DiskFileRead(void *buffer, size_t elementSize, size_t count, DISK_FILE *file);
int DiskFileEof(DISK_FILE *file);
int DiskFileIsIdle(DISK_FILE *file);
int64_t DiskFileSize(DISK_FILE *file);
int DiskSetDir(const wchar_t *path);
int DiskGetDir(wchar_t *buffer);
int DiskGetDirSized(wchar_t *buffer, size_t bufferBytes);
FIND_HANDLE_VALUE DiskFindFirst(const wchar_t *pattern, FILE_FIND_INFO *info);
int DiskFindNext(FIND_HANDLE_VALUE find, FILE_FIND_INFO *info);
int DiskFindClose(FIND_HANDLE_VALUE find);

// Fills the table with the direct-disk operations (the built-in alternative to the archive layer).
void FillDiskFileAccessFunctions(FILE_ACCESS_FUNCTIONS *functions);

}  // namespace Ruvio
