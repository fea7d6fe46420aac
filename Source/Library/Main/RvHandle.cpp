// Handle manager: record tables per kind, check numbers, live lists and load-aware deletion.
#include "RvHandle.h"

#include "RvASyncLoad.h"
#include "RvLog.h"
#include "RvMemory.h"

#include <windows.h>

namespace Ruvio {

namespace {

// There is one table per kind, and each has its own lock, records and live list. Static storage
// starts them zeroed, so a kind counts as unregistered until InitHandleKind has run.
HANDLE_KIND_TABLE kindTables[HANDLE_KIND_COUNT];

HANDLE_KIND_TABLE *TableOfHandle(HANDLE_VALUE handle) {
    if (handle < 0) return nullptr;
    // A handle holds the index in its low 16 bits, the check number in bits 16 to 25 and the kind
    // in bits 26 to 30. Kind 1, check 5 and index 3 give 0x04050003. Bit 31 stays clear, so a
    // negative value is not a handle.
    HANDLE_KIND_TABLE *table = &kindTables[(handle >> 26) & 31];
    return table->registered ? table : nullptr;
}

// The validity test shared by every operation; the caller holds the lock where it matters.
HANDLE_HEADER *ValidRecord(HANDLE_KIND_TABLE *table, HANDLE_VALUE handle) {
    if (!table || handle < 0) return nullptr;
    if ((handle & HANDLE_KIND_MASK_BITS) != table->kindBits) return nullptr;
    int index = handle & HANDLE_INDEX_MASK;
    if (index >= table->maxCount) return nullptr;
    HANDLE_HEADER *record = table->records[index];
    if (!record) return nullptr;
    // The check number tells a stale handle from a newer one that reuses the same slot.
    if ((record->checkNumber << 16) != (handle & HANDLE_CHECK_MASK)) return nullptr;
    return record;
}

void Lock(HANDLE_KIND_TABLE *table) { WinLockCriticalSection(&table->lock, RV_HERE); }
void Unlock(HANDLE_KIND_TABLE *table) { WinUnlockCriticalSection(&table->lock); }

// The counter outlives the table so that a kind registered again does not start over with the
// check numbers of handles given out before.
void ResetTableKeepingCounter(HANDLE_KIND_TABLE *table) {
    int counter = table->checkCounter;
    *table = HANDLE_KIND_TABLE();
    table->checkCounter = counter;
}

void CopyNameForMessages(HANDLE_KIND_TABLE *table, const wchar_t *name) {
    int length = 0;
    while (name && name[length] != 0 && length < 63) {
        table->nameCopy[length] = name[length];
        length++;
    }
    table->nameCopy[length] = 0;
}

// A wanted index is honoured only when its slot is free. Otherwise the search goes above the used
// range, then below it, and scans for holes last, which puts off the reuse of freed slots. With 4
// slots and 1 to 3 in use, the first two choices fail and the scan returns 0.
int ChooseIndex(HANDLE_KIND_TABLE *table, HANDLE_VALUE wanted) {
    if (wanted != -1) {
        int index = wanted & HANDLE_INDEX_MASK;
        if (index < table->maxCount && !table->records[index]) return index;
    }
    if (table->liveCount == 0) return 0;
    if (table->highestIndex + 1 < table->maxCount) return table->highestIndex + 1;
    if (table->lowestIndex - 1 >= 1) return table->lowestIndex - 1;
    for (int index = 0; index < table->maxCount; index++) {
        if (!table->records[index]) return index;
    }
    return -1;
}

int NextCheckNumber(HANDLE_KIND_TABLE *table, HANDLE_VALUE wanted) {
    // A wanted handle brings its own check number, so a handle recreated in its old slot gets its
    // old value back. The counter does not move in that case.
    if (wanted != -1) return (wanted >> 16) & 0x3FF;
    table->checkCounter++;
    if (table->checkCounter >= HANDLE_CHECK_LIMIT) table->checkCounter = 0;
    return table->checkCounter;
}

void NoteIndexUsed(HANDLE_KIND_TABLE *table, int index) {
    table->liveCount++;
    if (table->liveCount == 1) {
        table->lowestIndex = table->highestIndex = index;
        return;
    }
    if (index > table->highestIndex) table->highestIndex = index;
    if (index < table->lowestIndex) table->lowestIndex = index;
}

// The slot must be cleared before this call, since the loops step over empty slots to find the new
// end. With 2, 5 and 9 in use, freeing 9 moves the highest index down to 5.
void NoteIndexFreed(HANDLE_KIND_TABLE *table, int index) {
    table->liveCount--;
    if (table->liveCount == 0) {
        table->lowestIndex = table->highestIndex = 0;
        return;
    }
    if (index == table->highestIndex) {
        while (table->highestIndex > 0 && !table->records[table->highestIndex]) table->highestIndex--;
    } else if (index == table->lowestIndex) {
        while (table->lowestIndex < table->maxCount - 1 && !table->records[table->lowestIndex]) table->lowestIndex++;
    }
}

// Waits with the lock released until no load owns the record, serving the loader's main-thread calls.
void WaitForLoadUnlocked(HANDLE_KIND_TABLE *table, HANDLE_VALUE handle) {
    // The loader needs this lock to finish, so it cannot be held while waiting. The record may be
    // deleted or moved in the meantime, and callers must not use a pointer obtained before the
    // wait.
    Unlock(table);
    for (;;) {
        Lock(table);
        HANDLE_HEADER *record = ValidRecord(table, handle);
        bool loaded = !record || record->asyncLoadCount == 0;
        Unlock(table);
        if (loaded) break;
        ProcessMainThreadCalls();
        Sleep(0);
    }
    Lock(table);
}

// Deletes under the lock; the lock is held on entry and on return.
int DeleteLocked(HANDLE_KIND_TABLE *table, HANDLE_VALUE handle) {
    HANDLE_HEADER *record = ValidRecord(table, handle);
    if (!record) return -1;
    if (record->asyncLoadCount != 0) {
        int answer = -2;
        if (record->asyncJobIndex >= 0) answer = DeleteAsyncLoadJob(record->asyncJobIndex, 1);
        // A record without a queued job, or a job that answers -2, has to finish by itself first.
        if (record->asyncJobIndex < 0 || answer == -2) {
            WaitForLoadUnlocked(table, handle);
            // A load that failed meanwhile deletes its own handle: look the record up again.
            record = ValidRecord(table, handle);
            if (!record) return -1;
        }
    }
    // A callback that returns 1 keeps the record alive, and the call still reports success. The
    // callback runs while the record is still listed and in its slot.
    if (table->deleteCallback && table->deleteCallback(record) == 1) return 0;
    if (record->deletedFlag) *record->deletedFlag = -1;
    RemoveHandleListNode(&record->node);
    int index = handle & HANDLE_INDEX_MASK;
    table->records[index] = nullptr;
    FreeTracked(record);
    NoteIndexFreed(table, index);
    return 0;
}

HANDLE_VALUE FirstDeletableHandle(HANDLE_KIND_TABLE *table, int (*keep)(void *record)) {
    if (table->liveCount == 0) return -1;
    // The keep callback runs with the table locked, and a nonzero answer spares the record.
    for (int index = table->lowestIndex; index <= table->highestIndex; index++) {
        HANDLE_HEADER *record = table->records[index];
        if (record && (!keep || keep(record) == 0)) return record->handle;
    }
    return -1;
}

}  // namespace

HANDLE_KIND_TABLE *GetHandleKindTable(int kind) {
    if (kind < 0 || kind >= HANDLE_KIND_COUNT) return nullptr;
    return &kindTables[kind];
}

int InitHandleKind(int kind, int recordSize, int maxCount, HANDLE_INIT_CALLBACK initCallback,
                   HANDLE_DELETE_CALLBACK deleteCallback, const wchar_t *name) {
    HANDLE_KIND_TABLE *table = GetHandleKindTable(kind);
    if (!table || table->registered) return -1;
    // Records begin with a HANDLE_HEADER, so a smaller size is refused. The limit of 65536 comes
    // from the 16 index bits of a handle.
    if (recordSize < static_cast<int>(sizeof(HANDLE_HEADER)) || maxCount <= 0 || maxCount > 65536) return -1;
    ResetTableKeepingCounter(table);
    table->recordSize = recordSize;
    table->maxCount = maxCount;
    table->initCallback = initCallback;
    table->deleteCallback = deleteCallback;
    table->kindBits = kind << 26;
    table->name = name;
    CopyNameForMessages(table, name);
    table->records = static_cast<HANDLE_HEADER **>(
        AllocTrackedZeroed(maxCount * static_cast<int>(sizeof(HANDLE_HEADER *)), RV_HERE));
    if (!table->records) return -1;
    InitHandleList(&table->liveList.head, &table->liveList.tail);
    WinInitCriticalSection(&table->lock);
    // The table is marked registered last, once its records, list and lock are ready for use.
    table->registered = 1;
    return 0;
}

int TerminateHandleKind(int kind) {
    HANDLE_KIND_TABLE *table = GetHandleKindTable(kind);
    if (!table || !table->registered) return -1;
    // The records go first, while the table is still registered, because their deletion needs the
    // lock, the slots and the delete callback.
    DeleteAllHandlesOfKind(kind, nullptr);
    FreeTracked(table->records);
    WinDeleteCriticalSection(&table->lock);
    ResetTableKeepingCounter(table);
    return 0;
}

HANDLE_VALUE CreateHandle(int kind, int asyncFlag, HANDLE_VALUE wanted) {
    HANDLE_KIND_TABLE *table = GetHandleKindTable(kind);
    if (!table || !table->registered) return -1;
    Lock(table);
    if (table->liveCount == table->maxCount) {
        Unlock(table);
        return LogFormatUtf16(L"%sハンドルの数が限界数( %d )に達していて新たなハンドルを作成できません",
                              table->nameCopy, table->maxCount);
    }
    int index = ChooseIndex(table, wanted);
    HANDLE_HEADER *record = static_cast<HANDLE_HEADER *>(AllocTrackedZeroed(table->recordSize, RV_HERE));
    if (index < 0 || !record) {
        Unlock(table);
        FreeTracked(record);
        return LogFormatUtf16(L"%sハンドルのデータを格納するメモリ領域の確保に失敗しました", table->nameCopy);
    }
    int check = NextCheckNumber(table, wanted);
    record->checkNumber = check;
    record->recordSize = table->recordSize;
    // A handle made for a background load counts as loading from the start, with no job yet. The
    // creator must balance this with EndHandleAsyncLoad.
    if (asyncFlag) {
        record->asyncLoadCount = 1;
        record->asyncJobIndex = -1;
    }
    record->handle = (check << 16) | table->kindBits | index;
    table->records[index] = record;
    NoteIndexUsed(table, index);
    AddHandleListNode(&table->liveList.head, &record->node, record->handle, record);
    // The init callback runs under the lock and finds the handle, slot and list node already set.
    if (table->initCallback) table->initCallback(record);
    Unlock(table);
    return record->handle;
}

int DeleteHandle(HANDLE_VALUE handle) {
    HANDLE_KIND_TABLE *table = TableOfHandle(handle);
    if (!table) return -1;
    Lock(table);
    int result = DeleteLocked(table, handle);
    Unlock(table);
    return result;
}

int DeleteAllHandlesOfKind(int kind, int (*keep)(void *record)) {
    HANDLE_KIND_TABLE *table = GetHandleKindTable(kind);
    if (!table || !table->registered) return -1;
    // The lock is released between finding and deleting, so each round searches afresh and does
    // not continue from an old index.
    for (;;) {
        Lock(table);
        HANDLE_VALUE handle = FirstDeletableHandle(table, keep);
        Unlock(table);
        if (handle == -1) return 0;
        DeleteHandle(handle);
    }
}

// The record is returned without taking the lock. ResizeHandleRecord can move it, so the pointer
// should not be kept across a resize.
void *GetHandleRecord(HANDLE_VALUE handle) { return ValidRecord(TableOfHandle(handle), handle); }

int WatchHandleDeletion(HANDLE_VALUE handle, int *flag) {
    HANDLE_HEADER *record = ValidRecord(TableOfHandle(handle), handle);
    if (!record) return -1;
    // A record has room for one flag, so a later call replaces the earlier one. The flag must stay
    // valid until the deletion writes -1 to it.
    record->deletedFlag = flag;
    return 0;
}

int ResizeHandleRecord(HANDLE_VALUE handle, int newSize) {
    HANDLE_KIND_TABLE *table = TableOfHandle(handle);
    HANDLE_HEADER *record = ValidRecord(table, handle);
    if (!record) return -1;
    if (newSize == record->recordSize) return 0;
    if (newSize < static_cast<int>(sizeof(HANDLE_HEADER))) return -1;
    Lock(table);
    HANDLE_HEADER *moved = static_cast<HANDLE_HEADER *>(ReallocTracked(record, newSize, RV_HERE));
    if (!moved) {
        Unlock(table);
        return -1;
    }
    // The list node lives inside the record, so a move leaves the slot and both neighbours
    // pointing at the old address. The end nodes of the list guarantee that both neighbours exist.
    if (moved != record) {
        table->records[handle & HANDLE_INDEX_MASK] = moved;
        moved->node.record = moved;
        moved->node.prev->next = &moved->node;
        moved->node.next->prev = &moved->node;
    }
    Unlock(table);
    return 0;
}

int BeginHandleAsyncLoad(HANDLE_VALUE handle, int jobIndex) {
    HANDLE_KIND_TABLE *table = TableOfHandle(handle);
    if (!table) return -1;
    Lock(table);
    HANDLE_HEADER *record = ValidRecord(table, handle);
    if (record) {
        record->asyncLoadCount++;
        record->asyncJobIndex = jobIndex;
    }
    Unlock(table);
    return record ? 0 : -1;
}

// This function takes over the job and frees it on failure. The load is counted before the job is
// queued, so a quick worker cannot end a load that has not been counted yet.
int QueueHandleLoadJob(ASYNC_LOAD_JOB *job, HANDLE_VALUE handle) {
    if (BeginHandleAsyncLoad(handle, -1) != 0) {
        FreeTracked(job);
        return -1;
    }
    if (QueueAsyncLoadJob(job) != 0) {
        EndHandleAsyncLoad(handle);
        FreeTracked(job);
        return -1;
    }
    return 0;
}

int EndHandleAsyncLoad(HANDLE_VALUE handle) {
    HANDLE_KIND_TABLE *table = TableOfHandle(handle);
    if (!table) return -1;
    Lock(table);
    HANDLE_HEADER *record = ValidRecord(table, handle);
    int result = -1;
    if (record) {
        if (record->asyncLoadCount > 0) record->asyncLoadCount--;
        if (record->asyncLoadCount == 0) record->asyncJobIndex = 0;
        result = 0;
        // The count is zero here, so DeleteLocked does not enter its wait. With two loads on one
        // handle, a failed first load leaves the deletion to the end of the second.
        if (record->deleteAfterLoad && record->asyncLoadCount == 0) DeleteLocked(table, handle);
    }
    Unlock(table);
    return result;
}

int EndFailedHandleAsyncLoad(HANDLE_VALUE handle) {
    HANDLE_KIND_TABLE *table = TableOfHandle(handle);
    if (!table) return -1;
    Lock(table);
    HANDLE_HEADER *record = ValidRecord(table, handle);
    if (record) record->deleteAfterLoad = 1;
    Unlock(table);
    return record ? EndHandleAsyncLoad(handle) : -1;
}

int IsHandleLoading(HANDLE_VALUE handle) {
    HANDLE_KIND_TABLE *table = TableOfHandle(handle);
    if (!table) return -1;
    Lock(table);
    HANDLE_HEADER *record = ValidRecord(table, handle);
    int result = record ? (record->asyncLoadCount != 0 ? 1 : 0) : -1;
    Unlock(table);
    return result;
}

int WaitUntilHandleLoaded(HANDLE_VALUE handle) {
    HANDLE_KIND_TABLE *table = TableOfHandle(handle);
    if (!table) return -1;
    Lock(table);
    HANDLE_HEADER *record = ValidRecord(table, handle);
    if (!record) {
        Unlock(table);
        return -1;
    }
    // The handle may be deleted during the wait and the result is still 0, so the caller has to
    // look the record up again.
    if (record->asyncLoadCount != 0) WaitForLoadUnlocked(table, handle);
    Unlock(table);
    return 0;
}

// Two fixed end nodes enclose the list, which spares insertion and removal any test for null
// neighbours.
int InitHandleList(HANDLE_LIST_NODE *head, HANDLE_LIST_NODE *tail) {
    *head = HANDLE_LIST_NODE{-1, nullptr, nullptr, tail};
    *tail = HANDLE_LIST_NODE{-1, nullptr, head, nullptr};
    return 0;
}

int AddHandleListNode(HANDLE_LIST_NODE *head, HANDLE_LIST_NODE *node, int handle, void *record) {
    node->handle = handle;
    node->record = record;
    // New nodes go directly behind the head, so the list runs from the newest handle to the
    // oldest.
    node->prev = head;
    node->next = head->next;
    head->next->prev = node;
    head->next = node;
    return 0;
}

int RemoveHandleListNode(HANDLE_LIST_NODE *node) {
    node->prev->next = node->next;
    node->next->prev = node->prev;
    return 0;
}

}  // namespace Ruvio
