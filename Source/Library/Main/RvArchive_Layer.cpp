// The archive-or-directory filling of the file-access table: each path is looked for first in an
// archive named after one of its folders ("Graph\title.png" as TITLE.PNG in "Graph.RVA"), then on
// disk. Archives stay registered after their last file closes; the last match is cached.
#include "RvArchive_.h"

#include "RvCLib.h"
#include "RvLog.h"
#include "RvMemory.h"
#include "RvThread.h"

namespace Ruvio {

namespace {

// The registry is a sparse table of this many slots. An archive keeps its slot until it is closed,
// because open members and finds refer to it by index.
constexpr int kMaxArchives = 4096;
constexpr int kMaxOpenFiles = 32768;
constexpr int kPathUnits = 1536;
constexpr int kRecordPathUnits = 520;
// These top four bits mark a handle made here, so slot 5 is returned as 0xF0000005 and slot 0
// stays distinct from 0, the value that reports a failed open.
constexpr FILE_HANDLE_VALUE kHandleBits = 0xF0000000u;
const wchar_t kArchiveExtension[] = L"RVA";

// ReferenceCount has one reference for each open member and each archive find. At zero the archive
// stays open for reuse until CloseUnusedArchives runs. Streams and finds keep a pointer to the
// Archive inside, so a record must not be moved or freed while it is referenced.
struct ARCHIVE_RECORD {
    int32_t ReferenceCount;
    ARCHIVE Archive;
    wchar_t Path[kRecordPathUnits];
};

// Kind decides which fields are in use: DiskFile for 0, ArchiveIndex and Stream for 1.
struct OPEN_FILE_RECORD {
    int32_t Kind;  // 0 a disk file, 1 an archive member
    DISK_FILE *DiskFile;
    int32_t ArchiveIndex;
    ARCHIVE_STREAM Stream;
};

// The address of this record is itself the find handle, unlike file handles, which carry a slot
// number.
struct LAYER_FIND_RECORD {
    int32_t Kind;  // 0 disk, 1 archive
    int32_t ArchiveIndex;
    FIND_HANDLE_VALUE DiskFind;
    ARCHIVE_FIND *ArchiveFind;
};

bool started = false;
// The lock is taken again by a thread that already holds it: ArchiveLayerClose calls
// ReleaseReference, and OpenRegisteredArchive can call CloseUnusedArchives. It must therefore stay
// re-entrant.
TRACED_CRITICAL_SECTION layerLock;
ARCHIVE_RECORD *registry[kMaxArchives];
int registryCount = 0;
OPEN_FILE_RECORD *openFiles[kMaxOpenFiles];
int openFileCount = 0;
// The cached path includes the ".RVA" ending, while cachedPrefixBytes covers only the folder part
// before it, at two bytes per unit. cachedIndex is no more than a hint, since the slot may have
// been emptied or refilled since. OpenRegisteredArchive compares the path before using it.
wchar_t cachedArchivePath[kPathUnits];
int cachedPrefixBytes = 0;
int cachedIndex = -1;
const char *layerKeyString = nullptr;  // archives are read with the key of no key string

void Lock() { WinLockCriticalSection(&layerLock, RV_HERE); }
void Unlock() { WinUnlockCriticalSection(&layerLock); }

// This has to run before Lock, because InitializeArchiveManager creates the critical section.
void EnsureStarted() {
    if (!started) InitializeArchiveManager();
}


// The comparison is exact, which suffices because registered paths come from NormaliseArchivePath
// and are already upper-cased.
bool TextEquals(const wchar_t *a, const wchar_t *b) {
    int i = 0;
    for (; a[i] != L'\0' && a[i] == b[i]; i++) {}
    return a[i] == b[i];
}

void CopyPath(wchar_t *out, const wchar_t *text, int maxUnits) {
    int units = 0;
    for (; units < maxUnits - 1 && text[units] != L'\0'; units++) out[units] = text[units];
    out[units] = L'\0';
}

bool IsSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

// The slot of a handle from ArchiveLayerOpen, or null for anything else.
OPEN_FILE_RECORD *RecordOf(FILE_HANDLE_VALUE file) {
    // All four marker bits must be set, and the remaining bits must be below kMaxOpenFiles:
    // 0xF0008000 gives slot 32768 and is refused. A closed file's slot also yields null.
    if ((file & kHandleBits) != kHandleBits) return nullptr;
    FILE_HANDLE_VALUE slot = file & ~kHandleBits;
    return slot < static_cast<FILE_HANDLE_VALUE>(kMaxOpenFiles) ? openFiles[slot] : nullptr;
}

void ReleaseReference(int index) {
    Lock();
    if (index >= 0 && index < kMaxArchives && registry[index] && registry[index]->ReferenceCount > 0)
        registry[index]->ReferenceCount--;
    Unlock();
}

// Finds or opens the archive at path; returns its registry index holding one more reference.
int OpenRegisteredArchive(const wchar_t *path, int hintIndex) {
    // The caller must hold the lock, as the registry and the counts are changed here without
    // taking it.
    if (hintIndex >= 0 && hintIndex < kMaxArchives && registry[hintIndex] && TextEquals(registry[hintIndex]->Path, path)) {
        registry[hintIndex]->ReferenceCount++;
        return hintIndex;
    }
    int freeSlot = -1;
    // The scan stops once every registered archive has been seen, so it may end without meeting a
    // gap. With slots 0 and 2 in use it notes slot 1, but with 0 and 1 in use freeSlot stays -1
    // and the search further down finds slot 2.
    for (int slot = 0, seen = 0; slot < kMaxArchives && seen < registryCount; slot++) {
        if (!registry[slot]) {
            freeSlot = slot;
            continue;
        }
        seen++;
        if (TextEquals(registry[slot]->Path, path)) {
            registry[slot]->ReferenceCount++;
            return slot;
        }
    }
    // With a full table, room can come only from archives nobody references. If none could be
    // closed, the open fails.
    if (registryCount == kMaxArchives) {
        CloseUnusedArchives();
        if (registryCount == kMaxArchives) return -1;
        freeSlot = -1;
    }
    // This loop needs no bound, because the check above leaves at least one slot empty.
    if (freeSlot < 0)
        for (freeSlot = 0; registry[freeSlot]; freeSlot++) {}
    // The archive is opened into a local first, so a folder without an archive, the ordinary case
    // while a path is being probed, costs no allocation and no slot.
    ARCHIVE archive;
    InitArchive(&archive);
    if (OpenArchiveFile(&archive, path, layerKeyString) != 0) return -1;
    ARCHIVE_RECORD *record = static_cast<ARCHIVE_RECORD *>(AllocTracked(sizeof(ARCHIVE_RECORD), RV_HERE));
    if (!record) {
        CloseArchive(&archive);
        return -1;
    }
    // The record takes over the open archive with this copy, so the local must not be closed from
    // here on.
    record->Archive = archive;
    record->ReferenceCount = 1;
    CopyPath(record->Path, path, kRecordPathUnits);
    registry[freeSlot] = record;
    registryCount++;
    return freeSlot;
}

// A path shorter than the prefix is not read past its end, since its terminator already differs
// from the prefix there.
bool StartsWithPrefix(const wchar_t *path, const wchar_t *prefix, int units) {
    for (int i = 0; i < units; i++)
        if (path[i] != prefix[i]) return false;
    return true;
}

// Tries the archive named by the prefix; on success caches it and returns its index.
int TryFolderArchive(const wchar_t *prefix, int prefixUnits) {
    wchar_t archivePath[kPathUnits];
    // Five more units are needed: the dot, three letters and the terminator. "C:\GAME\GRAPH" has
    // 13 units and becomes "C:\GAME\GRAPH.RVA", with 26 stored as cachedPrefixBytes.
    if (prefixUnits + 5 >= kPathUnits) return -1;
    CopyBytes(archivePath, prefix, prefixUnits * 2);
    archivePath[prefixUnits] = L'.';
    CopyPath(archivePath + prefixUnits + 1, kArchiveExtension, 4);
    int index = OpenRegisteredArchive(archivePath, -1);
    if (index < 0) return -1;
    // The cache changes only after a successful open, so failed probes leave the previous match in
    // place.
    CopyPath(cachedArchivePath, archivePath, kPathUnits);
    cachedPrefixBytes = prefixUnits * 2;
    cachedIndex = index;
    return index;
}

// Finds the archive that holds path; the member path is written in the archive's encoding.
int ResolveArchivePath(const wchar_t *path, int *outIndex, void *outMemberPath, int outMemberBytes) {
    // On success the caller owns one reference to the archive at outIndex and must hand it on or
    // give it back. The lock must be held throughout.
    wchar_t normalised[kPathUnits];
    if (NormaliseArchivePath(path, normalised, sizeof(normalised)) != 0) return -1;
    int index = -1;
    const wchar_t *member = nullptr;
    int prefixUnits = cachedPrefixBytes / 2;
    // The separator test keeps a cached "C:\GAME\GRAPH" from matching "C:\GAME\GRAPH2\A.PNG".
    if (prefixUnits > 0 && StartsWithPrefix(normalised, cachedArchivePath, prefixUnits) && IsSeparator(normalised[prefixUnits])) {
        index = OpenRegisteredArchive(cachedArchivePath, cachedIndex);
        if (index < 0) return -1;
        member = normalised + prefixUnits + 1;
    } else {
        // Folders are tried from the outermost inwards, and the first archive that opens wins.
        // "C:\GAME\GRAPH\TITLE.PNG" probes "C:.RVA", "C:\GAME.RVA" and then "C:\GAME\GRAPH.RVA",
        // which leaves "TITLE.PNG" as the member. The two leading backslashes of a network path
        // are skipped so that they do not count as empty components.
        int position = (normalised[0] == L'\\' && normalised[1] == L'\\') ? 2 : 0;
        int componentStart = position;
        for (;; position++) {
            wchar_t c = normalised[position];
            if (c == L'\0') return -1;  // the last component is the file, never an archive
            if (!IsSeparator(c)) continue;
            // An empty component, as in a doubled separator, ends the search.
            if (position == componentStart) return -1;
            index = TryFolderArchive(normalised, position);
            if (index >= 0) {
                member = normalised + position + 1;
                break;
            }
            componentStart = position + 1;
        }
    }
    *outIndex = index;
    // Conversion fails if the member path does not fit, and the reference just gained is then
    // given back.
    if (outMemberPath &&
        ConvertWideToArchiveText(registry[index]->Archive.Encoding, member, outMemberPath, outMemberBytes) != 0) {
        registry[index]->ReferenceCount--;
        return -1;
    }
    return 0;
}

// The slot is only found, not reserved. It stays free for the caller because the lock is held
// until openFiles is filled.
int TakeFreeFileSlot() {
    for (int slot = 0; slot < kMaxOpenFiles; slot++)
        if (!openFiles[slot]) return slot;
    return -1;
}

// Opens the member or the disk file into the record; 0 when either worked.
int OpenIntoRecord(OPEN_FILE_RECORD *record, const wchar_t *path, int readAhead, int asyncRead) {
    uint8_t member[kPathUnits * 2];
    int index = -1;
    if (ResolveArchivePath(path, &index, member, sizeof(member)) == 0) {
        // When the stream opens, the reference passes to the record and is released by
        // ArchiveLayerClose.
        if (OpenArchiveStream(&record->Stream, &registry[index]->Archive, member, asyncRead) == 0) {
            record->Kind = 1;
            record->ArchiveIndex = index;
            return 0;
        }
        // The archive lacks the member or could not open it, so its reference is returned and the
        // disk is tried with the path as the caller gave it.
        registry[index]->ReferenceCount--;
    }
    record->DiskFile = DiskFileOpen(path, readAhead, 1, asyncRead);
    if (!record->DiskFile) return -1;
    record->Kind = 0;
    return 0;
}

}  // namespace

int InitializeArchiveManager() {
    if (started) return -1;
    WinInitCriticalSection(&layerLock);
    // The flag must be set before the next call, because CloseUnusedArchives returns at once while
    // it is false.
    started = true;
    CloseUnusedArchives();
    return 0;
}

int TerminateArchiveManager() {
    if (!started) return -1;
    // This needs both the flag and the lock, so it comes before either is taken down. Archives
    // that are still referenced stay registered.
    CloseUnusedArchives();
    WinDeleteCriticalSection(&layerLock);
    cachedPrefixBytes = 0;
    cachedIndex = -1;
    started = false;
    return 0;
}

int CloseUnusedArchives() {
    if (!started) return 0;
    Lock();
    int visited = 0;
    for (int slot = 0, seen = 0; slot < kMaxArchives && seen < registryCount; slot++) {
        ARCHIVE_RECORD *record = registry[slot];
        if (!record) continue;
        seen++;
        if (record->ReferenceCount > 0) continue;
        CloseArchive(&record->Archive);
        FreeTracked(record);
        registry[slot] = nullptr;
        registryCount--;
        // seen falls together with registryCount to keep the loop's bound right. If the first of
        // three archives is closed, the count becomes 2 and seen returns to 0, so the other two
        // are still visited.
        seen--;
        visited++;
    }
    Unlock();
    return visited;
}

int NormaliseArchivePath(const wchar_t *path, wchar_t *out, int outBytes) {
    wchar_t currentDir[kPathUnits];
    if (DiskGetDirSized(currentDir, sizeof(currentDir)) != 0) return -1;
    if (BuildFullPath(path, out, outBytes, currentDir) != 0) return -1;
    // Only ASCII letters are folded. Full, upper-cased paths let the cache and the registry
    // compare text exactly, whatever case or relative form the caller used.
    for (wchar_t *c = out; *c != L'\0'; c++)
        if (*c >= L'a' && *c <= L'z') *c = static_cast<wchar_t>(*c - 32);
    return 0;
}

FILE_HANDLE_VALUE ArchiveLayerOpen(const wchar_t *path, int readAhead, int reserved, int asyncRead) {
    if (!path) return 0;
    EnsureStarted();
    Lock();
    // This check also guarantees that TakeFreeFileSlot finds a slot below, so its -1 needs no
    // handling.
    if (openFileCount >= kMaxOpenFiles) {
        Unlock();
        LogTextUtf16(L"同時に開けるファイルの数が限界を超えました\n");
        return 0;
    }
    int slot = TakeFreeFileSlot();
    OPEN_FILE_RECORD *record = static_cast<OPEN_FILE_RECORD *>(AllocTrackedZeroed(sizeof(OPEN_FILE_RECORD), RV_HERE));
    if (!record) {
        Unlock();
        LogTextUtf16(L"ファイルの情報を格納するメモリの確保に失敗しました\n");
        return 0;
    }
    if (OpenIntoRecord(record, path, readAhead, asyncRead) != 0) {
        FreeTracked(record);
        Unlock();
        return 0;
    }
    // The record is published only once its file is open, so a handle never leads to a half-opened
    // record.
    openFiles[slot] = record;
    openFileCount++;
    Unlock();
    return static_cast<FILE_HANDLE_VALUE>(slot) | kHandleBits;
}

int ArchiveLayerClose(FILE_HANDLE_VALUE file) {
    if (!started) return -1;
    Lock();
    OPEN_FILE_RECORD *record = RecordOf(file);
    if (!record) {
        Unlock();
        return -1;
    }
    // The reference may reach zero before the stream is closed. Holding the lock across both calls
    // keeps CloseUnusedArchives on another thread from closing the archive in between.
    if (record->Kind == 1) {
        ReleaseReference(record->ArchiveIndex);
        CloseArchiveStream(&record->Stream);
    } else {
        DiskFileClose(record->DiskFile);
    }
    openFiles[file & ~kHandleBits] = nullptr;
    openFileCount--;
    FreeTracked(record);
    Unlock();
    return 0;
}

int64_t ArchiveLayerTell(FILE_HANDLE_VALUE file) {
    OPEN_FILE_RECORD *record = RecordOf(file);
    if (!record) return -1;
    if (record->Kind == 0) return DiskFileTell(record->DiskFile);
    while (!CompleteArchiveStreamLoad(&record->Stream)) Sleep(1);
    // The position is read only after a pending load has completed, which the loop above polls for
    // at one-millisecond intervals.
    return record->Stream.Position;
}

int ArchiveLayerSeek(FILE_HANDLE_VALUE file, int64_t offset, int origin) {
    OPEN_FILE_RECORD *record = RecordOf(file);
    if (!record) return -1;
    if (record->Kind == 0) return DiskFileSeek(record->DiskFile, offset, origin);
    return SeekArchiveStream(&record->Stream, offset, origin);
}

// An element size of 0, or a handle that names no open file, reads nothing.
size_t ArchiveLayerRead(void *buffer, size_t elementSize, size_t count, FILE_HANDLE_VALUE file) {
    OPEN_FILE_RECORD *record = RecordOf(file);
    if (!record || elementSize == 0 || count == 0) return 0;
    if (record->Kind == 0) return DiskFileRead(buffer, elementSize, count, record->DiskFile);
    uint64_t bytes = static_cast<uint64_t>(elementSize) * count;
    int64_t got = ReadArchiveStream(&record->Stream, buffer, bytes);
    // Only whole elements are counted: 10 bytes read with an element size of 4 return 2.
    return static_cast<size_t>(static_cast<uint64_t>(got) / elementSize);
}

int ArchiveLayerEof(FILE_HANDLE_VALUE file) {
    OPEN_FILE_RECORD *record = RecordOf(file);
    if (!record) return -1;
    if (record->Kind == 0) return DiskFileEof(record->DiskFile);
    while (!CompleteArchiveStreamLoad(&record->Stream)) Sleep(1);
    // The end of the file is reported as -1, the same value as for an invalid handle.
    return record->Stream.EndFlag ? -1 : 0;
}

int ArchiveLayerIsIdle(FILE_HANDLE_VALUE file) {
    OPEN_FILE_RECORD *record = RecordOf(file);
    if (!record) return -1;
    if (record->Kind == 0) return DiskFileIsIdle(record->DiskFile);
    // Unlike Tell and Eof, this checks the load once and does not wait for it.
    return CompleteArchiveStreamLoad(&record->Stream);
}

// The current directory is the disk layer's own. NormaliseArchivePath reads it from there, so
// relative archive paths follow a change made here.
int ArchiveLayerSetDir(const wchar_t *path) { return DiskSetDir(path); }
int ArchiveLayerGetDir(wchar_t *buffer) { return DiskGetDir(buffer); }
int ArchiveLayerGetDirSized(wchar_t *buffer, size_t bufferBytes) { return DiskGetDirSized(buffer, bufferBytes); }

// Archive paths are resolved and searched under the layer's lock, as opens are.
FIND_HANDLE_VALUE ArchiveLayerFindFirst(const wchar_t *pattern, FILE_FIND_INFO *info) {
    if (!pattern) return -1;
    EnsureStarted();
    LAYER_FIND_RECORD *record = static_cast<LAYER_FIND_RECORD *>(AllocTrackedZeroed(sizeof(LAYER_FIND_RECORD), RV_HERE));
    if (!record) return -1;
    uint8_t member[1536];
    int index = -1;
    Lock();
    // The wildcard sits in the last component and so ends up in the member path:
    // "C:\GAME\GRAPH\*.PNG" searches "GRAPH.RVA" for "*.PNG".
    if (ResolveArchivePath(pattern, &index, member, sizeof(member)) == 0) {
        record->Kind = 1;
        record->ArchiveIndex = index;
        record->ArchiveFind = FindFirstInArchive(&registry[index]->Archive, member, info);
        // A successful find keeps the reference until ArchiveLayerFindClose. If nothing matches,
        // the call fails without searching the disk, unlike an open, which falls back to it.
        if (!record->ArchiveFind) registry[index]->ReferenceCount--;
        Unlock();
        if (record->ArchiveFind) return reinterpret_cast<FIND_HANDLE_VALUE>(record);
    } else {
        Unlock();
        record->DiskFind = DiskFindFirst(pattern, info);
        if (record->DiskFind != -1) return reinterpret_cast<FIND_HANDLE_VALUE>(record);
    }
    FreeTracked(record);
    return -1;
}

int ArchiveLayerFindNext(FIND_HANDLE_VALUE find, FILE_FIND_INFO *info) {
    if (find == -1 || find == 0) return -1;
    // The handle is used directly as a pointer, and only 0 and -1 are filtered out, so it must not
    // be used after ArchiveLayerFindClose.
    LAYER_FIND_RECORD *record = reinterpret_cast<LAYER_FIND_RECORD *>(find);
    if (record->Kind == 0) return DiskFindNext(record->DiskFind, info);
    Lock();
    int result = FindNextInArchive(record->ArchiveFind, info);
    Unlock();
    return result;
}

int ArchiveLayerFindClose(FIND_HANDLE_VALUE find) {
    if (find == -1 || find == 0) return -1;
    LAYER_FIND_RECORD *record = reinterpret_cast<LAYER_FIND_RECORD *>(find);
    if (record->Kind == 0) {
        DiskFindClose(record->DiskFind);
    } else {
        // The find points into the archive, so it is freed before the reference that keeps the
        // archive open is released.
        FreeTracked(record->ArchiveFind);
        ReleaseReference(record->ArchiveIndex);
    }
    FreeTracked(record);
    return 0;
}

// The table is filled by position, so the order here must match the field order of
// FILE_ACCESS_FUNCTIONS.
void FillArchiveLayerFileAccessFunctions(FILE_ACCESS_FUNCTIONS *functions) {
    *functions = {ArchiveLayerOpen, ArchiveLayerClose, ArchiveLayerTell, ArchiveLayerSeek, ArchiveLayerRead,
                  ArchiveLayerEof, ArchiveLayerIsIdle, ArchiveLayerSetDir, ArchiveLayerGetDir, ArchiveLayerGetDirSized,
                  ArchiveLayerFindFirst, ArchiveLayerFindNext, ArchiveLayerFindClose};
}

}  // namespace Ruvio
