// Interim file filling over Win32 files, until the file module's table takes its place.
#include "RvDataStream.h"

#include <windows.h>

namespace Ruvio {

namespace {

// Reads files through Win32 handles and offers the operations as two tables, one on file handles
// and one on untyped stream handles. Both kinds of handle are the address of the same tracked
// PLAIN_FILE block, so the stream functions just cast and pass on. Opening is only in the file
// table, and 0 stands for a failed open. A read sets the end flag and a seek clears it, and
// closing frees the block, after which neither kind of handle may be used.
struct PLAIN_FILE {
    HANDLE Handle;
    // Set once a read gets fewer bytes than asked. Reading exactly up to the end leaves it 0 until
    // the next read.
    int EndFlag;
};

FILE_HANDLE_VALUE OpenPlainFile(const wchar_t *path, int, int, int) {
    // Sharing for reading only makes the open fail while another handle has the file open for
    // writing.
    HANDLE handle = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return 0;
    PLAIN_FILE *file = static_cast<PLAIN_FILE *>(AllocTracked(sizeof(PLAIN_FILE), RV_HERE));
    if (!file) {
        CloseHandle(handle);
        return 0;
    }
    file->Handle = handle;
    file->EndFlag = 0;
    return reinterpret_cast<FILE_HANDLE_VALUE>(file);
}

PLAIN_FILE *FileOf(FILE_HANDLE_VALUE file) { return reinterpret_cast<PLAIN_FILE *>(file); }
FILE_HANDLE_VALUE HandleOf(void *stream) { return reinterpret_cast<FILE_HANDLE_VALUE>(stream); }

int ClosePlainFile(FILE_HANDLE_VALUE file) {
    if (!file) return -1;
    CloseHandle(FileOf(file)->Handle);
    FreeTracked(FileOf(file));
    return 0;
}

int64_t TellPlainFile(FILE_HANDLE_VALUE file) {
    LARGE_INTEGER zero = {}, position = {};
    SetFilePointerEx(FileOf(file)->Handle, zero, &position, FILE_CURRENT);
    return position.QuadPart;
}

int SeekPlainFile(FILE_HANDLE_VALUE file, int64_t offset, int origin) {
    PLAIN_FILE *f = FileOf(file);
    LARGE_INTEGER distance;
    distance.QuadPart = offset;
    // Origins count as in fseek: offset -4 with origin 2 lands four bytes before the end.
    DWORD method = origin == 1 ? FILE_CURRENT : origin == 2 ? FILE_END : FILE_BEGIN;
    f->EndFlag = 0;
    return SetFilePointerEx(f->Handle, distance, nullptr, method) ? 0 : -1;
}

size_t ReadPlainFile(void *buffer, size_t elementSize, size_t count, FILE_HANDLE_VALUE file) {
    PLAIN_FILE *f = FileOf(file);
    if (elementSize == 0 || count == 0) return 0;
    uint64_t bytes = static_cast<uint64_t>(elementSize) * count;
    // ReadFile takes a 32-bit count; a larger request reads nothing and leaves the end flag alone.
    if (bytes > 0x7FFFFFFF) return 0;
    DWORD got = 0;
    // A failed read counts as zero bytes and so also sets the end flag.
    if (!ReadFile(f->Handle, buffer, static_cast<DWORD>(bytes), &got, nullptr)) got = 0;
    if (got < bytes) f->EndFlag = 1;
    // Counts whole elements only: 10 bytes read as elements of 4 give 2, though the position has
    // moved by 10.
    return got / elementSize;
}

int PlainFileEof(FILE_HANDLE_VALUE file) { return FileOf(file)->EndFlag; }
// Reads finish before they return, so there is never one pending.
int PlainFileIdle(FILE_HANDLE_VALUE) { return 1; }

// The same operations on a stream handle.
int64_t TellStream(void *s) { return TellPlainFile(HandleOf(s)); }
int SeekStream(void *s, int64_t offset, int origin) { return SeekPlainFile(HandleOf(s), offset, origin); }
size_t ReadStream(void *buffer, size_t size, size_t count, void *s) { return ReadPlainFile(buffer, size, count, HandleOf(s)); }
int EofStream(void *s) { return PlainFileEof(HandleOf(s)); }
int IdleStream(void *) { return 1; }
int CloseStream(void *s) { return ClosePlainFile(HandleOf(s)); }

}  // namespace

const FILE_ACCESS_FUNCTIONS *GetFileAccessFunctions() {
    static const FILE_ACCESS_FUNCTIONS table = {OpenPlainFile, ClosePlainFile, TellPlainFile, SeekPlainFile,
                                                ReadPlainFile, PlainFileEof,   PlainFileIdle};
    return &table;
}

const STREAM_FUNCTIONS *GetFileStreamFunctions() {
    static const STREAM_FUNCTIONS table = {TellStream, SeekStream, ReadStream, EofStream, IdleStream, CloseStream};
    return &table;
}

}  // namespace Ruvio
