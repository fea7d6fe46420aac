// The file-access table, its forwarders, the two stream tables, memory streams, full paths and
// the direct-disk filling over the Windows file layer.
#include "RvFile.h"

#include "RvArchive_.h"
#include "RvCLib.h"
#include "RvChar.h"
#include "RvLog.h"
#include "RvMemory.h"
#include "Windows/RvFileWin.h"

namespace Ruvio {

namespace {

// Limits of this module: a narrow path holds at most 1536 bytes with its terminator, and one path
// component at most 1535 units. The current directory takes 3072 bytes, which is 1536 two-byte
// units.
constexpr int kNarrowPathBytes = 1536;
constexpr int kComponentUnits = 1536;
constexpr int kCurrentDirBytes = 3072;

// The one table that the forwarders call. GetFileAccessFunctions hands out its address, so a later
// SetFileAccessFunctions also changes what earlier holders of that pointer call.
FILE_ACCESS_FUNCTIONS currentFunctions;
// A copy of the caller's narrow table, read by the Narrow wrappers. It has meaning only while
// those wrappers are installed in currentFunctions.
FILE_ACCESS_FUNCTIONS_NARROW userFunctions;
STREAM_FUNCTIONS fileStreamFunctions;
STREAM_FUNCTIONS memoryStreamFunctions;
bool fileSystemStarted = false;
// Independent of fileSystemStarted: the table is filled on first use, and TerminateFileSystem
// leaves it installed.
bool tableInstalled = false;
int directDiskSelector = 0;  // nothing in the engine selects the direct-disk filling

// ---- narrow text of a user filling (the engine's narrow default encoding) ----

// The whole path or nothing: a path cut to fit would name another file.
int WideToNarrow(const wchar_t *wide, char *narrow, int narrowBytes) {
    // A null wide path counts as an empty one and succeeds. When the path does not fit, narrow is
    // left as an empty string and the result is -1.
    if (narrowBytes <= 0) return -1;
    narrow[0] = '\0';
    if (!wide) return 0;
    // This call has no output buffer, so its result serves as the number of bytes needed. With a
    // 1536-byte buffer a need of 1536 passes and 1537 is refused before anything is converted.
    int needed = ConvertStringEncoding(wide, GetWideEncoding(), nullptr, 0x7FFFFFFF, GetNarrowEncoding());
    if (needed <= 0 || needed > narrowBytes) return -1;
    ConvertStringEncoding(wide, GetWideEncoding(), narrow, static_cast<uint32_t>(narrowBytes), GetNarrowEncoding());
    return 0;
}

int NarrowToWide(const char *narrow, wchar_t *wide, int wideBytes) {
    // Two bytes are the least that can hold the terminator, which is written before the conversion
    // starts.
    if (wideBytes < 2) return -1;
    wide[0] = L'\0';
    return ConvertStringEncoding(narrow, GetNarrowEncoding(), wide, static_cast<uint32_t>(wideBytes), GetWideEncoding()) > 0
               ? 0
               : -1;
}

FILE_HANDLE_VALUE NarrowOpen(const wchar_t *path, int readAhead, int reserved, int asyncRead) {
    char narrow[kNarrowPathBytes];
    // 0 is the table's value for a file that cannot be opened, so a path that cannot be converted
    // looks to the caller like a failed open.
    if (WideToNarrow(path, narrow, sizeof(narrow)) != 0) return 0;
    return userFunctions.Open(narrow, readAhead, reserved, asyncRead);
}
// Handles pass through unchanged: they are the user table's own values, and nothing here looks
// inside them.
int NarrowClose(FILE_HANDLE_VALUE file) { return userFunctions.Close(file); }
int64_t NarrowTell(FILE_HANDLE_VALUE file) { return userFunctions.Tell(file); }
int NarrowSeek(FILE_HANDLE_VALUE file, int64_t offset, int origin) { return userFunctions.Seek(file, offset, origin); }
size_t NarrowRead(void *buffer, size_t elementSize, size_t count, FILE_HANDLE_VALUE file) {
    return userFunctions.Read(buffer, elementSize, count, file);
}
int NarrowEof(FILE_HANDLE_VALUE file) { return userFunctions.Eof(file); }
int NarrowIsIdle(FILE_HANDLE_VALUE file) { return userFunctions.IsIdle(file); }
int NarrowSetDir(const wchar_t *path) {
    char narrow[kNarrowPathBytes];
    if (WideToNarrow(path, narrow, sizeof(narrow)) != 0) return -1;
    return userFunctions.SetDir(narrow);
}

int NarrowGetDirWithin(wchar_t *buffer, size_t bufferBytes) {
    // The zero fill leaves an empty string if the user function writes nothing. GetDirSized is
    // used when the user table has it, and is told the smaller of the two buffer sizes.
    char narrow[kNarrowPathBytes] = {};
    size_t narrowBytes = bufferBytes < sizeof(narrow) ? bufferBytes : sizeof(narrow);
    int result = userFunctions.GetDirSized ? userFunctions.GetDirSized(narrow, narrowBytes) : userFunctions.GetDir(narrow);
    // Ends the text even if the user function filled the whole buffer without a terminator.
    narrow[sizeof(narrow) - 1] = '\0';
    // NarrowToWide takes an int, so a larger size is capped first; otherwise the cast could turn
    // it negative and the conversion would be refused.
    NarrowToWide(narrow, buffer, static_cast<int>(bufferBytes > 0x7FFFFFFF ? 0x7FFFFFFF : bufferBytes));
    return result;
}
// The caller's buffer has no stated size; a path of the narrow buffer's length always fits in it.
int NarrowGetDir(wchar_t *buffer) { return NarrowGetDirWithin(buffer, kNarrowPathBytes * sizeof(wchar_t)); }
int NarrowGetDirSized(wchar_t *buffer, size_t bufferBytes) { return NarrowGetDirWithin(buffer, bufferBytes); }

FIND_HANDLE_VALUE NarrowFindFirst(const wchar_t *pattern, FILE_FIND_INFO *info) {
    char narrow[kNarrowPathBytes];
    // A find handle reports failure as -1, unlike a file handle, which uses 0.
    if (WideToNarrow(pattern, narrow, sizeof(narrow)) != 0) return -1;
    FILE_FIND_INFO_NARROW found = {};
    FIND_HANDLE_VALUE find = userFunctions.FindFirst(narrow, &found);
    // info may be null, and it is left untouched when the search fails.
    if (find != -1 && info) ConvertFindInfoFromNarrow(&found, info);
    return find;
}
int NarrowFindNext(FIND_HANDLE_VALUE find, FILE_FIND_INFO *info) {
    FILE_FIND_INFO_NARROW found = {};
    int result = userFunctions.FindNext(find, &found);
    if (result != -1 && info) ConvertFindInfoFromNarrow(&found, info);
    return result;
}
int NarrowFindClose(FIND_HANDLE_VALUE find) { return userFunctions.FindClose(find); }

void InstallNarrowWrappers() {
    // The values are matched to the slots by position, so this list must keep the field order of
    // FILE_ACCESS_FUNCTIONS.
    currentFunctions = {NarrowOpen, NarrowClose, NarrowTell, NarrowSeek, NarrowRead, NarrowEof, NarrowIsIdle,
                        NarrowSetDir, NarrowGetDir, NarrowGetDirSized, NarrowFindFirst, NarrowFindNext, NarrowFindClose};
}

void InstallBuiltInFilling() {
    if (directDiskSelector == 0)
        FillArchiveLayerFileAccessFunctions(&currentFunctions);
    else
        FillDiskFileAccessFunctions(&currentFunctions);
}

// The File kind's delete callback: closes what the record holds.
int DeleteFileRecord(HANDLE_HEADER *header) {
    // The cast relies on HANDLE_HEADER standing at the start of FILE_RECORD.
    FILE_RECORD *record = reinterpret_cast<FILE_RECORD *>(header);
    if (record->SourceKind == FILE_SOURCE_TABLE && record->File != 0) {
        // The handle goes back through the current table, so the table that opened the file must
        // still be installed. Clearing File afterwards keeps a second call from closing it again.
        CloseFileStream(record->File);
        record->File = 0;
    } else if (record->SourceKind == FILE_SOURCE_MEMORY_IMAGE && record->Stream.Handle) {
        // The stream is closed through the function table copied into the record, and before its
        // image is freed, so the stream does not outlive its bytes. An image that the record does
        // not own is merely forgotten.
        record->Stream.Functions.Close(record->Stream.Handle);
        record->Stream.Handle = nullptr;
        if (record->OwnsImage) FreeTracked(record->Image);
        record->Image = nullptr;
    }
    return 0;
}

void EnsureTable() {
    // Installs the built-in filling on first use; a user table that was set earlier is kept.
    if (!tableInstalled) SetFileAccessFunctions(nullptr);
}

// ---- stream tables over file handles ----

int64_t FileStreamTell(void *stream) { return TellFileStream(reinterpret_cast<FILE_HANDLE_VALUE>(stream)); }
// These adapters carry the file handle in the void pointer of a stream. They go through the
// forwarders, so each call uses the table installed at that moment.
int FileStreamSeek(void *stream, int64_t offset, int origin) {
    return SeekFileStream(reinterpret_cast<FILE_HANDLE_VALUE>(stream), offset, origin);
}
size_t FileStreamRead(void *buffer, size_t elementSize, size_t count, void *stream) {
    return ReadFileStream(buffer, elementSize, count, reinterpret_cast<FILE_HANDLE_VALUE>(stream));
}
int FileStreamEof(void *stream) { return CheckFileStreamEof(reinterpret_cast<FILE_HANDLE_VALUE>(stream)); }
int FileStreamIsIdle(void *stream) { return CheckFileStreamIdle(reinterpret_cast<FILE_HANDLE_VALUE>(stream)); }
int FileStreamClose(void *stream) { return CloseFileStream(reinterpret_cast<FILE_HANDLE_VALUE>(stream)); }
int MemoryStreamIsIdle(void *) { return 1; }

// Writes the same values on every call, so the getters can call it without InitializeFileSystem
// having run, and pointers handed out before stay usable.
void FillStreamTables() {
    fileStreamFunctions = {FileStreamTell, FileStreamSeek, FileStreamRead, FileStreamEof, FileStreamIsIdle, FileStreamClose};
    memoryStreamFunctions = {TellMemoryStream, SeekMemoryStream, ReadFromMemoryStream, CheckMemoryStreamEof,
                             MemoryStreamIsIdle, CloseMemoryStream};
}

// ---- full paths ----

bool IsSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }
bool IsHighSurrogate(wchar_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLowSurrogate(wchar_t c) { return c >= 0xDC00 && c <= 0xDFFF; }
bool IsDriveNameUnit(wchar_t c) {
    return (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z') || (c >= L'0' && c <= L'9');
}

int TextLength(const wchar_t *text) {
    int length = 0;
    while (text[length] != L'\0') length++;
    return length;
}

// The output under construction, bounded by the caller's buffer.
struct PATH_BUILDER {
    wchar_t *Text;
    // Units written so far; Text[Length] is kept as the terminator, so Text is a complete string
    // between steps.
    int Length;
    int MaxLength;  // units, without the terminator
};

bool AppendUnits(PATH_BUILDER *out, const wchar_t *units, int count) {
    // All or nothing: units that do not fit leave the text as it was. With MaxLength 259 and
    // Length 250, nine more units fit and ten are refused.
    if (out->Length + count > out->MaxLength) return false;
    for (int i = 0; i < count; i++) out->Text[out->Length++] = units[i];
    out->Text[out->Length] = L'\0';
    return true;
}

bool AppendComponent(PATH_BUILDER *out, const wchar_t *component, int count) {
    // An empty output gets no separator. Roots are therefore stored without the one that follows
    // them: "C:" plus "dir" becomes "C:\dir".
    if (out->Length > 0 && !AppendUnits(out, L"\\", 1)) return false;
    return AppendUnits(out, component, count);
}

// Removes the last component and the separator before it; a drive ("X:") stays.
void RemoveLastComponent(PATH_BUILDER *out) {
    // "C:\a\b" becomes "C:\a", then "C:", and stays there, so surplus ".." components cannot
    // remove the drive. Text with neither a separator nor a colon is emptied.
    while (out->Length > 0) {
        wchar_t last = out->Text[out->Length - 1];
        if (last == L':') break;
        out->Length--;
        if (IsSeparator(last)) break;
    }
    out->Text[out->Length] = L'\0';
}

// Length of a drive name ("C", "abc") directly followed by a colon at the start of path, else 0.
int DriveNameLength(const wchar_t *path) {
    // "C:\x" gives 1, "abc:/x" gives 3, and "dir\x" gives 0 because the scan stops at the
    // backslash. A surrogate pair counts as two units; looking one unit ahead stays within the
    // string, since the current unit is not the terminator.
    int length = 0;
    for (;;) {
        wchar_t c = path[length];
        if (IsDriveNameUnit(c)) {
            length++;
        } else if (IsHighSurrogate(c) && IsLowSurrogate(path[length + 1])) {
            length += 2;
        } else {
            break;
        }
    }
    return (length > 0 && path[length] == L':') ? length : 0;
}

// Writes the root of the result; returns the units of path consumed, or -1 when it does not fit.
int BuildRoot(const wchar_t *path, const wchar_t *currentDir, PATH_BUILDER *out) {
    // A network path: two separators are consumed but one is written, because AppendComponent adds
    // the second. "\\server\share" thus starts as "\" and grows to "\\server".
    if (IsSeparator(path[0]) && IsSeparator(path[1])) return AppendUnits(out, L"\\", 1) ? 2 : -1;
    // A path from the root of the current drive takes the first two units of the current
    // directory: "\tmp" with "D:\work" gives the root "D:" and then "D:\tmp".
    if (IsSeparator(path[0])) {
        int length = TextLength(currentDir);
        return AppendUnits(out, currentDir, length < 2 ? length : 2) ? 1 : -1;
    }
    // "C:\dir" consumes 3 units and "C:dir" consumes 2, and both start from the root "C:". A path
    // without a separator after the colon is thus read from the drive's root, not from a directory
    // on that drive.
    int driveLength = DriveNameLength(path);
    if (driveLength > 0) {
        if (!AppendUnits(out, path, driveLength + 1)) return -1;
        return driveLength + 1 + (IsSeparator(path[driveLength + 1]) ? 1 : 0);
    }
    // A relative path starts from the current directory without its trailing separators, so "D:\"
    // gives "D:" and the next component does not get a double separator. Nothing of path is
    // consumed, hence 0.
    int length = TextLength(currentDir);
    while (length > 0 && IsSeparator(currentDir[length - 1])) length--;
    return AppendUnits(out, currentDir, length) ? 0 : -1;
}

bool IsDots(const wchar_t *component, int count, int dots) {
    // The length must match exactly, so a name such as "..." is an ordinary component.
    if (count != dots) return false;
    for (int i = 0; i < count; i++)
        if (component[i] != L'.') return false;
    return true;
}

}  // namespace

// ---- the table ----

int SetFileAccessFunctions(const FILE_ACCESS_FUNCTIONS_NARROW *user) {
    if (user) {
        // The table is copied before the wrappers that read it are installed, so the caller's
        // struct need not outlive this call. Change tables only while no file or search is open:
        // existing handles would be passed to the new functions.
        userFunctions = *user;
        InstallNarrowWrappers();
    } else {
        InstallBuiltInFilling();
    }
    tableInstalled = true;
    return 0;
}

const FILE_ACCESS_FUNCTIONS *GetFileAccessFunctions() {
    EnsureTable();
    return &currentFunctions;
}

const STREAM_FUNCTIONS *GetFileStreamFunctions() {
    FillStreamTables();
    return &fileStreamFunctions;
}

const STREAM_FUNCTIONS *GetMemoryStreamFunctions() {
    FillStreamTables();
    return &memoryStreamFunctions;
}

int InitializeFileSystem() {
    // A second start without TerminateFileSystem in between is refused. If the handle kind cannot
    // be registered the flag stays false, so the call can be repeated.
    if (fileSystemStarted) return -1;
    if (InitHandleKind(HANDLE_KIND_FILE, sizeof(FILE_RECORD), FILE_HANDLE_MAX, nullptr, DeleteFileRecord, L"File") != 0)
        return -1;
    FillStreamTables();
    fileSystemStarted = true;
    return 0;
}

int TerminateFileSystem() {
    if (!fileSystemStarted) return -1;
    TerminateHandleKind(HANDLE_KIND_FILE);
    fileSystemStarted = false;
    return 0;
}

// ---- forwarders ----

FILE_HANDLE_VALUE OpenFileStream(const wchar_t *path, int readAhead, int reserved, int asyncRead) {
    EnsureTable();
    return currentFunctions.Open(path, readAhead, reserved, asyncRead);
}
// Close, Tell, Seek, Read, Eof and IsIdle skip EnsureTable because their handle comes from an
// open, which has already installed the table.
int CloseFileStream(FILE_HANDLE_VALUE file) { return currentFunctions.Close(file); }
int64_t TellFileStream(FILE_HANDLE_VALUE file) { return currentFunctions.Tell(file); }
int SeekFileStream(FILE_HANDLE_VALUE file, int64_t offset, int origin) { return currentFunctions.Seek(file, offset, origin); }
size_t ReadFileStream(void *buffer, size_t elementSize, size_t count, FILE_HANDLE_VALUE file) {
    return currentFunctions.Read(buffer, elementSize, count, file);
}
int CheckFileStreamEof(FILE_HANDLE_VALUE file) { return currentFunctions.Eof(file); }
int CheckFileStreamIdle(FILE_HANDLE_VALUE file) { return currentFunctions.IsIdle(file); }
int ChangeFileAccessDir(const wchar_t *path) {
    EnsureTable();
    return currentFunctions.SetDir(path);
}
int GetFileAccessDir(wchar_t *buffer, size_t bufferBytes) {
    EnsureTable();
    // GetDirSized may be null in a table; GetDir then serves instead and is not told the buffer's
    // size.
    if (currentFunctions.GetDirSized) return currentFunctions.GetDirSized(buffer, bufferBytes);
    return currentFunctions.GetDir(buffer);
}

// ---- memory streams ----

MEMORY_STREAM *OpenMemoryStream(const void *data, int size) {
    MEMORY_STREAM *stream = static_cast<MEMORY_STREAM *>(AllocTracked(sizeof(MEMORY_STREAM), RV_HERE));
    if (!stream) return nullptr;
    // Only the pointer is kept, so the bytes must stay in place until the stream is closed. A
    // negative size makes an empty stream.
    stream->Data = data;
    stream->Size = size < 0 ? 0 : size;
    stream->Position = 0;
    stream->EndFlag = 0;
    return stream;
}

int64_t TellMemoryStream(void *handle) { return static_cast<MEMORY_STREAM *>(handle)->Position; }

int SeekMemoryStream(void *handle, int64_t offset, int origin) {
    MEMORY_STREAM *stream = static_cast<MEMORY_STREAM *>(handle);
    // An unknown origin leaves the target at 0 and so rewinds the stream.
    int64_t target = 0;
    if (origin == SEEK_ORIGIN_START) target = offset;
    else if (origin == SEEK_ORIGIN_CURRENT) target = static_cast<int64_t>(stream->Position) + offset;
    else if (origin == SEEK_ORIGIN_END) target = static_cast<int64_t>(stream->Size) + offset;
    // Targets are held within 0 to Size: in a stream of 100 bytes, 50 past the end becomes 100.
    // Reads rely on this when they subtract Position from Size.
    if (target < 0) target = 0;
    if (target > stream->Size) target = stream->Size;
    stream->Position = static_cast<uint32_t>(target);
    // Even a seek to the very end clears the flag; a read that starts there sets it.
    stream->EndFlag = 0;
    return 0;
}

// A partial last element is copied and counted as one element.
size_t ReadFromMemoryStream(void *buffer, size_t elementSize, size_t count, void *handle) {
    MEMORY_STREAM *stream = static_cast<MEMORY_STREAM *>(handle);
    if (count == 0 || elementSize == 0) return 0;
    uint32_t remaining = static_cast<uint32_t>(stream->Size) - stream->Position;
    if (remaining == 0) {
        stream->EndFlag = 1;
        return 0;
    }
    const uint8_t *source = static_cast<const uint8_t *>(stream->Data) + stream->Position;
    // Multiplying in 64 bits keeps the product from wrapping where size_t has 32 bits.
    uint64_t wanted = static_cast<uint64_t>(elementSize) * count;
    if (wanted > remaining) {
        // With Size 10 and three 4-byte elements wanted, 12 exceeds 10, so two elements are copied
        // and Position becomes 8. The next read finds 2 bytes, copies them and returns 1; the one
        // after that returns 0 and sets EndFlag.
        count = remaining / elementSize;
        if (count == 0) {
            CopyBytes(buffer, source, static_cast<int>(remaining));
            stream->Position = static_cast<uint32_t>(stream->Size);
            stream->EndFlag = 0;
            return 1;
        }
        wanted = static_cast<uint64_t>(elementSize) * count;
    }
    CopyBytes(buffer, source, static_cast<int>(wanted));
    stream->Position += static_cast<uint32_t>(wanted);
    stream->EndFlag = 0;
    return count;
}

int CheckMemoryStreamEof(void *handle) { return static_cast<MEMORY_STREAM *>(handle)->EndFlag; }

int CloseMemoryStream(void *handle) {
    // Frees the stream record alone; the bytes it read from are not touched.
    FreeTracked(handle);
    return 0;
}

// ---- full paths ----

int BuildFullPath(const wchar_t *path, wchar_t *out, int outBytes, const wchar_t *currentDir) {
    if (!out || outBytes < 2) return -1;
    // Used when no current directory is given. The zero fill makes it an empty string if the
    // lookup writes nothing.
    wchar_t readDir[kCurrentDirBytes / 2] = {};
    if (!currentDir) {
        GetFileAccessDir(readDir, sizeof(readDir));
        readDir[kCurrentDirBytes / 2 - 1] = L'\0';
        currentDir = readDir;
    }
    // One unit is kept back for the terminator: 520 bytes give 260 units, of which 259 are for
    // text.
    PATH_BUILDER builder = {out, 0, outBytes / 2 - 1};
    out[0] = L'\0';
    // A null path yields the current directory exactly as it is, with no component handling.
    if (!path) return AppendUnits(&builder, currentDir, TextLength(currentDir)) ? 0 : -1;
    int position = BuildRoot(path, currentDir, &builder);
    if (position < 0) return -1;
    wchar_t component[kComponentUnits];
    int count = 0;
    // Collects units up to a separator, then applies the component. With "C:\game\bin" and
    // "..\data\.\a.txt", ".." leaves "C:\game", "data" gives "C:\game\data", "." is skipped, and
    // the end of the text appends "a.txt".
    for (;; position++) {
        wchar_t c = path[position];
        if (c != L'\0' && !IsSeparator(c)) {
            if (count >= kComponentUnits - 1) return -1;  // a component this long is refused
            component[count++] = c;
            continue;
        }
        if (c == L'\0') {
            if (count > 0 && !AppendComponent(&builder, component, count)) return -1;
            return 0;
        }
        if (IsDots(component, count, 2)) {
            RemoveLastComponent(&builder);
        } else if (count > 0 && !IsDots(component, count, 1)) {
            if (!AppendComponent(&builder, component, count)) return -1;
        }
        // Repeated separators reach this point with a count of 0 and add nothing, so "a\\b" and
        // "a\b" give the same result.
        count = 0;
    }
}

int ConvertFindInfoFromNarrow(const FILE_FIND_INFO_NARROW *narrow, FILE_FIND_INFO *wide) {
    // The extra byte guarantees a terminator even when the name fills its array completely.
    char name[sizeof(narrow->Name) + 1];
    CopyBytes(name, narrow->Name, sizeof(narrow->Name));
    name[sizeof(narrow->Name)] = '\0';
    NarrowToWide(name, wide->Name, sizeof(wide->Name));
    wide->IsDirectory = narrow->IsDirectory;
    wide->Size = narrow->Size;
    wide->CreationTime = narrow->CreationTime;
    wide->LastWriteTime = narrow->LastWriteTime;
    return 0;
}

// ---- the direct-disk filling ----

DISK_FILE *DiskFileOpen(const wchar_t *path, int readAhead, int reserved, int asyncRead) {
    // Null is the failure result here; DiskSlotOpen turns it into the table's 0.
    if (!path) return nullptr;
    DISK_FILE *file = static_cast<DISK_FILE *>(AllocTrackedZeroed(sizeof(DISK_FILE), RV_HERE));
    if (!file) return nullptr;
    // Set before WinOpenFile, which receives the record. If that call fails the record is freed,
    // so the caller has nothing to close.
    file->ASyncRead = asyncRead;
    if (WinOpenFile(file, path, readAhead) != 0) {
        FreeTracked(file);
        return nullptr;
    }
    return file;
}

int DiskFileClose(DISK_FILE *file) {
    // The record is freed only once WinCloseFile succeeds; after -1 from that call it still
    // exists.
    if (!file || WinCloseFile(file) != 0) return -1;
    FreeTracked(file);
    return 0;
}

int64_t DiskFileTell(DISK_FILE *file) { return file->Position; }
int64_t DiskFileSize(DISK_FILE *file) { return file->Size; }

int DiskFileSeek(DISK_FILE *file, int64_t offset, int origin) {
    int64_t target;
    if (origin == SEEK_ORIGIN_START) target = offset;
    else if (origin == SEEK_ORIGIN_CURRENT) target = file->Position + offset;
    else if (origin == SEEK_ORIGIN_END) target = file->Size + offset;
    else return -1;
    if (target < 0) target = 0;
    if (target > file->Size) target = file->Size;
    // Position follows only after the system's file pointer has moved, so a failed seek leaves the
    // record unchanged. An unknown origin was already refused, unlike in a memory stream.
    if (WinSeekFile(file, target) != 0) return -1;
    file->Position = target;
    file->EndFlag = 0;
    return 0;
}

// Whole elements only: a partial last element is not read.
size_t DiskFileRead(void *buffer, size_t elementSize, size_t count, DISK_FILE *file) {
    if (elementSize == 0 || count == 0) return 0;
    if (file->Position >= file->Size) {
        file->EndFlag = 1;
        return 0;
    }
    uint64_t left = static_cast<uint64_t>(file->Size - file->Position);
    if (static_cast<uint64_t>(elementSize) * count > left) {
        // With Size 10 and three 4-byte elements wanted, two are read and Position normally
        // becomes 8. The next read finds 2 bytes, less than one element, so it sets EndFlag and
        // returns 0 with those bytes unread; a memory stream would deliver them.
        count = static_cast<size_t>(left / elementSize);
        if (count == 0) {
            file->EndFlag = 1;
            return 0;
        }
    }
    int64_t bytes = WinReadFile(buffer, elementSize, count, file);
    // Position advances by the bytes WinReadFile reports, not by the number requested.
    file->Position += bytes;
    return static_cast<size_t>(bytes / static_cast<int64_t>(elementSize));
}

// The end is reported as -1 here but as 1 by memory streams, so callers should test for nonzero.
int DiskFileEof(DISK_FILE *file) { return file->EndFlag ? -1 : 0; }
int DiskFileIsIdle(DISK_FILE *file) { return WinIsFileIdle(file); }
int DiskSetDir(const wchar_t *path) { return WinSetCurrentDir(path); }
// The caller states no size, so its buffer must hold 3072 bytes.
int DiskGetDir(wchar_t *buffer) { return WinGetCurrentDir(buffer, kCurrentDirBytes); }
int DiskGetDirSized(wchar_t *buffer, size_t bufferBytes) { return WinGetCurrentDir(buffer, bufferBytes); }

FIND_HANDLE_VALUE DiskFindFirst(const wchar_t *pattern, FILE_FIND_INFO *info) {
    // The address of this record becomes the find handle, and DiskFindClose frees it. When nothing
    // is found it is freed here, so -1 needs no close.
    DISK_FIND *find = static_cast<DISK_FIND *>(AllocTrackedZeroed(sizeof(DISK_FIND), RV_HERE));
    if (!find) return -1;
    if (WinFindFirst(find, pattern, info) != 0) {
        FreeTracked(find);
        return -1;
    }
    return reinterpret_cast<FIND_HANDLE_VALUE>(find);
}

int DiskFindNext(FIND_HANDLE_VALUE find, FILE_FIND_INFO *info) {
    return WinFindNext(reinterpret_cast<DISK_FIND *>(find), info);
}

int DiskFindClose(FIND_HANDLE_VALUE find) {
    DISK_FIND *record = reinterpret_cast<DISK_FIND *>(find);
    // As with files, the record survives a failed close.
    if (WinFindClose(record) != 0) return -1;
    FreeTracked(record);
    return 0;
}

namespace {
FILE_HANDLE_VALUE DiskSlotOpen(const wchar_t *path, int readAhead, int reserved, int asyncRead) {
    return reinterpret_cast<FILE_HANDLE_VALUE>(DiskFileOpen(path, readAhead, reserved, asyncRead));
}
// A table handle is the address of its DISK_FILE, so these slots accept only handles that
// DiskSlotOpen returned.
DISK_FILE *AsDisk(FILE_HANDLE_VALUE file) { return reinterpret_cast<DISK_FILE *>(file); }
int DiskSlotClose(FILE_HANDLE_VALUE file) { return DiskFileClose(AsDisk(file)); }
int64_t DiskSlotTell(FILE_HANDLE_VALUE file) { return DiskFileTell(AsDisk(file)); }
int DiskSlotSeek(FILE_HANDLE_VALUE file, int64_t offset, int origin) { return DiskFileSeek(AsDisk(file), offset, origin); }
size_t DiskSlotRead(void *buffer, size_t elementSize, size_t count, FILE_HANDLE_VALUE file) {
    return DiskFileRead(buffer, elementSize, count, AsDisk(file));
}
int DiskSlotEof(FILE_HANDLE_VALUE file) { return DiskFileEof(AsDisk(file)); }
int DiskSlotIsIdle(FILE_HANDLE_VALUE file) { return DiskFileIsIdle(AsDisk(file)); }
}  // namespace

// The file slots need adapters for the handle type, while the directory and search functions
// already have the table's signatures and go in directly. Order matters here too, since the slots
// are filled by position.
void FillDiskFileAccessFunctions(FILE_ACCESS_FUNCTIONS *functions) {
    *functions = {DiskSlotOpen, DiskSlotClose, DiskSlotTell, DiskSlotSeek, DiskSlotRead, DiskSlotEof, DiskSlotIsIdle,
                  DiskSetDir, DiskGetDir, DiskGetDirSized, DiskFindFirst, DiskFindNext, DiskFindClose};
}

}  // namespace Ruvio
