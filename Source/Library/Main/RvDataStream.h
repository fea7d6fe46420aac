// Streams the decoders read through, and streams over bytes in memory.
// Interim: the file module's stream tables and memory streams take this header's place.
#pragma once

#include "RvCommon.h"
#include "RvMemory.h"
#include <cstring>

namespace Ruvio {

// Six stream operations; origin of Seek: 0 start, 1 current, 2 end.
struct STREAM_FUNCTIONS {
    int64_t (*Tell)(void *stream);
    int (*Seek)(void *stream, int64_t offset, int origin);
    size_t (*Read)(void *buffer, size_t elementSize, size_t count, void *stream);
    int (*Eof)(void *stream);
    int (*IsIdle)(void *stream);
    int (*Close)(void *stream);
};

// A copy of one stream table and the handle it works on.
struct DATA_STREAM {
    STREAM_FUNCTIONS Functions;
    void *Handle;
};

// Bytes in memory read as a stream; the bytes stay the caller's.
struct MEMORY_STREAM {
    const void *Data;
    int32_t Size;
    uint32_t Position;
    int32_t EndFlag;
};

inline int64_t TellMemoryStream(void *stream) {
    return static_cast<MEMORY_STREAM *>(stream)->Position;
}

inline int SeekMemoryStream(void *stream, int64_t offset, int origin) {
    MEMORY_STREAM *memory = static_cast<MEMORY_STREAM *>(stream);
    int64_t target = 0;
    if (origin == 0) target = offset;
    else if (origin == 1) target = memory->Position + offset;
    else if (origin == 2) target = memory->Size + offset;
    if (target < 0) target = 0;
    if (target > memory->Size) target = memory->Size;
    memory->Position = static_cast<uint32_t>(target);
    memory->EndFlag = 0;
    return 0;
}

inline size_t ReadFromMemoryStream(void *buffer, size_t elementSize, size_t count, void *stream) {
    MEMORY_STREAM *memory = static_cast<MEMORY_STREAM *>(stream);
    if (count == 0 || elementSize == 0) return 0;
    size_t remaining = static_cast<size_t>(memory->Size) - memory->Position;
    if (remaining == 0) {
        memory->EndFlag = 1;
        return 0;
    }
    const unsigned char *from = static_cast<const unsigned char *>(memory->Data) + memory->Position;
    size_t elements = count;
    size_t bytes = elementSize * count;
    if (count > remaining / elementSize || bytes > remaining) {
        elements = remaining / elementSize;
        bytes = elements * elementSize;
        if (elements == 0) {
            elements = 1;
            bytes = remaining;
        }
    }
    std::memcpy(buffer, from, bytes);
    memory->Position += static_cast<uint32_t>(bytes);
    memory->EndFlag = 0;
    return elements;
}

inline int CheckMemoryStreamEof(void *stream) { return static_cast<MEMORY_STREAM *>(stream)->EndFlag; }
inline int CheckMemoryStreamIdle(void *) { return 1; }

inline int CloseMemoryStream(void *stream) {
    FreeTracked(stream);
    return 0;
}

inline MEMORY_STREAM *OpenMemoryStream(const void *data, int size) {
    MEMORY_STREAM *memory = static_cast<MEMORY_STREAM *>(AllocTracked(sizeof(MEMORY_STREAM), RV_HERE));
    if (!memory) return nullptr;
    memory->Data = data;
    memory->Size = size < 0 ? 0 : size;
    memory->Position = 0;
    memory->EndFlag = 0;
    return memory;
}

inline const STREAM_FUNCTIONS *GetMemoryStreamFunctions() {
    static const STREAM_FUNCTIONS table = {TellMemoryStream,     SeekMemoryStream,      ReadFromMemoryStream,
                                           CheckMemoryStreamEof, CheckMemoryStreamIdle, CloseMemoryStream};
    return &table;
}

// The file-access table: how files are opened and read. Only the slots the image pipeline uses
// are filled here (Open, Close, Tell, Seek, Read, Eof, IsIdle); the rest are null.
struct FILE_FIND_INFO;
typedef uintptr_t FILE_HANDLE_VALUE;  // 0 when a file cannot be opened
typedef intptr_t FIND_HANDLE_VALUE;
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

const FILE_ACCESS_FUNCTIONS *GetFileAccessFunctions();
const STREAM_FUNCTIONS *GetFileStreamFunctions();

}  // namespace Ruvio
