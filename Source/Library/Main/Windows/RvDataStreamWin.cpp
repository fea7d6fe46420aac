// Interim file filling over Win32 files, until the file module's table takes its place.
#include "RvDataStream.h"

#include <windows.h>

namespace Ruvio {

namespace {

struct PLAIN_FILE {
    HANDLE Handle;
    int EndFlag;
};

void *OpenPlainFile(const wchar_t *path, int, int, int) {
    HANDLE handle = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return nullptr;
    PLAIN_FILE *file = static_cast<PLAIN_FILE *>(AllocTracked(sizeof(PLAIN_FILE), RV_HERE));
    if (!file) {
        CloseHandle(handle);
        return nullptr;
    }
    file->Handle = handle;
    file->EndFlag = 0;
    return file;
}

int ClosePlainFile(void *file) {
    if (!file) return -1;
    CloseHandle(static_cast<PLAIN_FILE *>(file)->Handle);
    FreeTracked(file);
    return 0;
}

int64_t TellPlainFile(void *file) {
    LARGE_INTEGER zero = {}, position = {};
    SetFilePointerEx(static_cast<PLAIN_FILE *>(file)->Handle, zero, &position, FILE_CURRENT);
    return position.QuadPart;
}

int SeekPlainFile(void *file, int64_t offset, int origin) {
    PLAIN_FILE *f = static_cast<PLAIN_FILE *>(file);
    LARGE_INTEGER distance;
    distance.QuadPart = offset;
    DWORD method = origin == 1 ? FILE_CURRENT : origin == 2 ? FILE_END : FILE_BEGIN;
    f->EndFlag = 0;
    return SetFilePointerEx(f->Handle, distance, nullptr, method) ? 0 : -1;
}

size_t ReadPlainFile(void *buffer, size_t elementSize, size_t count, void *file) {
    PLAIN_FILE *f = static_cast<PLAIN_FILE *>(file);
    if (elementSize == 0 || count == 0) return 0;
    uint64_t bytes = static_cast<uint64_t>(elementSize) * count;
    if (bytes > 0x7FFFFFFF) return 0;
    DWORD got = 0;
    if (!ReadFile(f->Handle, buffer, static_cast<DWORD>(bytes), &got, nullptr)) got = 0;
    if (got < bytes) f->EndFlag = 1;
    return got / elementSize;
}

int PlainFileEof(void *file) { return static_cast<PLAIN_FILE *>(file)->EndFlag; }
int PlainFileIdle(void *) { return 1; }

}  // namespace

const FILE_ACCESS_FUNCTIONS *GetFileAccessFunctions() {
    static const FILE_ACCESS_FUNCTIONS table = {OpenPlainFile, ClosePlainFile, TellPlainFile, SeekPlainFile,
                                                ReadPlainFile, PlainFileEof,   PlainFileIdle};
    return &table;
}

const STREAM_FUNCTIONS *GetFileStreamFunctions() {
    static const STREAM_FUNCTIONS table = {TellPlainFile, SeekPlainFile, ReadPlainFile,
                                           PlainFileEof,  PlainFileIdle, ClosePlainFile};
    return &table;
}

}  // namespace Ruvio
