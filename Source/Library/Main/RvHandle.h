// Handle manager: integer handles that name the engine's objects, one record table per kind.
#pragma once

#include "RvCommon.h"
#include "RvThread.h"

namespace Ruvio {

typedef int HANDLE_VALUE;

// The kinds of handles; the value sits in bits 26-30 of every handle.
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

constexpr int HANDLE_KIND_COUNT = 32;
constexpr int HANDLE_KIND_MASK_BITS = 0x7C000000;
constexpr int HANDLE_CHECK_MASK = 0x03FF0000;
constexpr int HANDLE_INDEX_MASK = 0x0000FFFF;
constexpr int HANDLE_CHECK_LIMIT = 1023;  // check numbers run 0 to 1022

// Intrusive doubly linked list node; sentinels hold handle -1 and no record.
struct HANDLE_LIST_NODE {
    int handle;
    void *record;
    HANDLE_LIST_NODE *prev;
    HANDLE_LIST_NODE *next;
};

struct HANDLE_LIST {
    HANDLE_LIST_NODE head;
    HANDLE_LIST_NODE tail;
};

// The common head of every handle record.
struct HANDLE_HEADER {
    int checkNumber;
    HANDLE_VALUE handle;
    int recordSize;
    int *deletedFlag;
    int asyncLoadCount;
    int reserved;
    int asyncJobIndex;  // queued job's index, -1 while a running load fills it, 0 for none
    int deleteAfterLoad;
    HANDLE_LIST_NODE node;
};

typedef void (*HANDLE_INIT_CALLBACK)(HANDLE_HEADER *record);
typedef int (*HANDLE_DELETE_CALLBACK)(HANDLE_HEADER *record);  // 1 keeps the record

struct HANDLE_KIND_TABLE {
    int registered;
    HANDLE_HEADER **records;
    HANDLE_LIST liveList;
    int kindBits;
    int recordSize;
    int maxCount;
    int liveCount;
    int lowestIndex;
    int highestIndex;
    int checkCounter;
    TRACED_CRITICAL_SECTION lock;
    HANDLE_INIT_CALLBACK initCallback;
    HANDLE_DELETE_CALLBACK deleteCallback;
    const wchar_t *name;
    wchar_t nameCopy[64];
};

int InitHandleKind(int kind, int recordSize, int maxCount, HANDLE_INIT_CALLBACK initCallback,
                   HANDLE_DELETE_CALLBACK deleteCallback, const wchar_t *name);
int TerminateHandleKind(int kind);

HANDLE_VALUE CreateHandle(int kind, int asyncFlag, HANDLE_VALUE wanted);
int DeleteHandle(HANDLE_VALUE handle);
int DeleteAllHandlesOfKind(int kind, int (*keep)(void *record));
void *GetHandleRecord(HANDLE_VALUE handle);
int WatchHandleDeletion(HANDLE_VALUE handle, int *flag);
int ResizeHandleRecord(HANDLE_VALUE handle, int newSize);

int BeginHandleAsyncLoad(HANDLE_VALUE handle, int jobIndex);
// Queues the job that loads handle, marking the handle loading first, so that a worker finishing
// before this returns cannot end a load that has not begun. Deleting the handle meanwhile waits
// for the job. On failure the job is freed and the handle is as it was.
struct ASYNC_LOAD_JOB;
int QueueHandleLoadJob(ASYNC_LOAD_JOB *job, HANDLE_VALUE handle);
int EndHandleAsyncLoad(HANDLE_VALUE handle);
// Ends a load that failed: the handle is deleted as its last load ends, under the same lock, so
// that whoever waited for the load never finds it alive without what it loaded.
int EndFailedHandleAsyncLoad(HANDLE_VALUE handle);
int IsHandleLoading(HANDLE_VALUE handle);
int WaitUntilHandleLoaded(HANDLE_VALUE handle);

int InitHandleList(HANDLE_LIST_NODE *head, HANDLE_LIST_NODE *tail);
int AddHandleListNode(HANDLE_LIST_NODE *head, HANDLE_LIST_NODE *node, int handle, void *record);
int RemoveHandleListNode(HANDLE_LIST_NODE *node);

// The kind table of a kind number (0 to 31), for modules that test handles inline.
HANDLE_KIND_TABLE *GetHandleKindTable(int kind);

}  // namespace Ruvio
