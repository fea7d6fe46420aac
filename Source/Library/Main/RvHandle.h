// Handle manager: every engine object is named by a checked integer handle.
#pragma once

#include "RvCommon.h"

namespace Ruvio {

typedef int HANDLE_VALUE;

enum HANDLE_KIND {
    HANDLE_KIND_GRAPH = 1,
    HANDLE_KIND_SOFT_IMAGE = 2,
    HANDLE_KIND_SOUND = 3,
    HANDLE_KIND_SOFT_SOUND = 4,
    HANDLE_KIND_MUSIC = 5,
    HANDLE_KIND_MOVIE = 6,
    HANDLE_KIND_MASK = 7,
    HANDLE_KIND_FONT = 8,
    HANDLE_KIND_KEY_INPUT = 9,
    HANDLE_KIND_NETWORK = 10,
    HANDLE_KIND_LIGHT = 11,
    HANDLE_KIND_SHADER = 12,
    HANDLE_KIND_MODEL_BASE = 13,
    HANDLE_KIND_MODEL = 14,
    HANDLE_KIND_VERTEX_BUFFER = 15,
    HANDLE_KIND_INDEX_BUFFER = 16,
    HANDLE_KIND_FILE = 17,
    HANDLE_KIND_SHADOW_MAP = 18,
    HANDLE_KIND_SHADER_CONSTANT_BUFFER = 19,
};

struct HANDLE_LIST_NODE {
    int Handle;
    void *Record;
    HANDLE_LIST_NODE *Prev;
    HANDLE_LIST_NODE *Next;
};

// The common head of every handle record.
struct HANDLE_HEADER {
    int CheckNumber;
    int Handle;
    int RecordSize;
    int *DeletedFlag;
    volatile int ASyncLoadCount;
    int ASyncJobIndex;
    int DeleteAfterLoad;
    HANDLE_LIST_NODE ListNode;
};

typedef int (*HANDLE_INIT_CALLBACK)(HANDLE_HEADER *record);
typedef int (*HANDLE_DELETE_CALLBACK)(HANDLE_HEADER *record);

int InitHandleKind(int kind, int recordSize, int maxCount, HANDLE_INIT_CALLBACK init,
                   HANDLE_DELETE_CALLBACK del, const wchar_t *name);
int TerminateHandleKind(int kind);
HANDLE_VALUE CreateHandle(int kind, int asyncFlag, HANDLE_VALUE wanted);
int DeleteHandle(HANDLE_VALUE handle);
int DeleteAllHandlesOfKind(int kind, int (*keep)(void *record));
void *GetHandleRecord(HANDLE_VALUE handle);
int WatchHandleDeletion(HANDLE_VALUE handle, int *flag);
int ResizeHandleRecord(HANDLE_VALUE handle, int newSize);
int BeginHandleAsyncLoad(HANDLE_VALUE handle, int jobIndex);
int EndHandleAsyncLoad(HANDLE_VALUE handle);
int IsHandleLoading(HANDLE_VALUE handle);

}  // namespace Ruvio
