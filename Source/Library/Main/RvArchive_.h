// The engine's read-only archives ("RVA"): the reader over archive files and memory images, member
// streams, wildcard finds, and the archive-or-directory filling of the file-access table.
#pragma once

#include "RvFile.h"

namespace Ruvio {

constexpr int ARCHIVE_KEY_BYTES = 12;
constexpr int ARCHIVE_NAME_KEY_BYTES = 1024;
constexpr int ARCHIVE_PATH_UNITS = 1024;
constexpr uint32_t ARCHIVE_ATTRIBUTE_DIRECTORY = 0x10;

// The header as read and decrypted; 32-bit fields of versions 0 to 5 are widened.
struct ARCHIVE_HEADER {
    uint16_t Magic;
    uint16_t Version;
    uint32_t TableBlockSize;
    uint64_t DataAreaStart;
    uint64_t TableBlockStart;
    uint64_t FileTableOffset;
    uint64_t DirTableOffset;
    uint64_t Encoding;
};

// A file entry of any version, widened.
struct ARCHIVE_FILE_ENTRY {
    uint64_t NameOffset;
    uint64_t Attributes;
    uint64_t CreationTime;
    uint64_t LastAccessTime;
    uint64_t LastWriteTime;
    uint64_t DataOffset;  // a directory: offset of its directory entry
    uint64_t DataSize;
    uint64_t PackedSize;  // all bits set: stored
};

// A directory entry of any version, widened.
struct ARCHIVE_DIR_ENTRY {
    uint64_t OwnEntry;
    uint64_t Parent;  // all bits set for the root
    uint64_t Count;
    uint64_t FirstEntry;
};

// The stored bytes of one member, however many entries name it.
struct ARCHIVE_MEMBER {
    uint64_t Start;  // file offset
    uint64_t StoredBytes;
    uint64_t KeystreamPosition;  // of the first stored byte
};

struct DISK_FILE;

struct ARCHIVE {
    int32_t FormatFlag;  // 1: versions 0 to 5 (32-bit tables), 0: version 6
    ARCHIVE_HEADER Header;
    int32_t Encoding;
    DISK_FILE *File;
    int64_t FileSize;
    uint8_t *Image;
    uint8_t *TableBlock;
    int32_t TableBlockOwned;
    uint64_t CurrentDir;  // offset in the directory table
    wchar_t Path[ARCHIVE_PATH_UNITS];
    uint8_t Key[ARCHIVE_KEY_BYTES];
    int32_t InMemory;
    int32_t CallersImage;
    int64_t ImageSize;
    int32_t ImageCopied;
    int32_t ImageUnchanged;   // members are decrypted while read; the image is never written
    int32_t ImageDecrypted;   // the image's tables and members are plain text in place
    void *CallersImagePointer;
    int32_t LoadPending;
    DISK_FILE *LoadFile;
    // Each member once, in file order: kept while the members of an image are to be deciphered
    // (or enciphered again) in place.
    ARCHIVE_MEMBER *Members;
    int32_t MemberCount;
};

// A name prepared for comparison with the name table.
struct ARCHIVE_NAME_KEY {
    uint8_t Name[ARCHIVE_NAME_KEY_BYTES];
    uint16_t Parity;
    uint16_t Length;  // in 4-byte units
};

// One member file open for reading.
struct ARCHIVE_STREAM {
    ARCHIVE *Archive;
    ARCHIVE_FILE_ENTRY Entry;
    uint8_t *DecodedMember;
    uint8_t *PackedBuffer;
    DISK_FILE *File;
    int32_t EndFlag;
    int64_t Position;
    int32_t ASyncRead;
    int32_t PendingOperation;  // 0 none, 1 packed member being read, 2 stored read under way
    int64_t LastReadFilePosition;
    uint8_t *PendingDestination;
    int64_t PendingSize;
    int64_t PendingMemberOffset;
    int32_t Failed;  // the packed member could not be decoded
};

// A wildcard find in one archive directory.
struct ARCHIVE_FIND {
    ARCHIVE *Archive;
    uint8_t Pattern[1536];
    uint64_t Directory;
    uint64_t NextIndex;
};

// ---- reader ----
int InitArchive(ARCHIVE *archive);
int OpenArchiveMemoryImage(ARCHIVE *archive, void *image, int imageSize, int copyImage, int keepImageUnchanged,
                           const char *keyString, const wchar_t *path);
int OpenArchiveFile(ARCHIVE *archive, const wchar_t *path, const char *keyString);
int LoadArchiveFile(ARCHIVE *archive, const wchar_t *path, const char *keyString, int waitForLoad);
int CloseArchive(ARCHIVE *archive);
const void *GetArchiveMemoryImage(ARCHIVE *archive);
int LocateArchiveFile(ARCHIVE *archive, int nameEncoding, const void *name, int *outOffset, int *outSize);
int ChangeArchiveDir(ARCHIVE *archive, const void *path, int restoreOnFailure, ARCHIVE_NAME_KEY *lastKey);
int FindArchiveEntry(ARCHIVE *archive, const void *path, ARCHIVE_FILE_ENTRY *entry);
int FinishArchiveLoad(ARCHIVE *archive);
void XorArchiveKeystream(void *data, int64_t size, int64_t position, const uint8_t *key);
// The bytes combined with a key other than zeros so far, by every archive.
int64_t GetArchiveKeystreamBytes();
int64_t ReadArchiveDecrypted(void *dest, int64_t size, DISK_FILE *file, const uint8_t *key, int64_t position);
void MakeArchiveKey(const char *keyString, uint8_t *key);
int MakeArchiveNameKey(const ARCHIVE *archive, const uint8_t *text, ARCHIVE_NAME_KEY *key, int *consumed);

// Entry access (bounds were checked when the archive was opened).
int GetArchiveFileEntry(const ARCHIVE *archive, uint64_t fileTableOffset, ARCHIVE_FILE_ENTRY *entry);
int GetArchiveDirEntry(const ARCHIVE *archive, uint64_t dirTableOffset, ARCHIVE_DIR_ENTRY *entry);
int IsArchiveEntryPacked(const ARCHIVE *archive, const ARCHIVE_FILE_ENTRY *entry);
int GetArchiveFileEntrySize(const ARCHIVE *archive);
const uint8_t *GetArchiveEntryName(const ARCHIVE *archive, const ARCHIVE_FILE_ENTRY *entry, int upperCase, int *bytes);

// Text in the archive's encoding. The conversion to it fails (-1) unless the whole text fits;
// the conversion from it reads at most textBytes and cuts the result to fit.
int ConvertWideToArchiveText(int encoding, const wchar_t *text, void *out, int outBytes);
int ConvertArchiveTextToWide(int encoding, const void *text, int textBytes, wchar_t *out, int outBytes);
int GetArchiveCodeUnitBytes(int encoding);
// Bytes of the character at p, 0 at the terminator (or a character the terminator cuts short).
int GetArchiveCharBytes(int encoding, const uint8_t *p);
// The ASCII value of a character of one code unit, else 0xFFFF.
uint32_t GetArchiveAsciiAt(int encoding, const uint8_t *p, int bytes);
// Upper-cases ASCII a-z of a terminated text in place.
void FoldArchiveText(int encoding, uint8_t *text);

// 0 when a packed block's own header gives the entry's two sizes and its items, followed without
// writing, make exactly outBytes; -1 otherwise. Nothing is decoded or allocated: a caller sizes the
// decoded block only after this, so junk items cannot claim the format's ratio of their bytes.
int MeasureArchiveLz(const uint8_t *packed, uint64_t packedBytes, uint64_t outBytes);

// The LZ decoder over untrusted bytes: -1 unless the data decodes to exactly outBytes.
int DecompressArchiveLz(const uint8_t *packed, uint64_t packedBytes, uint8_t *out, uint64_t outBytes);

// ---- member streams and finds ----
int OpenArchiveStream(ARCHIVE_STREAM *stream, ARCHIVE *archive, const void *name, int asyncRead);
int64_t ReadArchiveStream(ARCHIVE_STREAM *stream, void *dest, uint64_t bytes);
int SeekArchiveStream(ARCHIVE_STREAM *stream, int64_t offset, int origin);
int CompleteArchiveStreamLoad(ARCHIVE_STREAM *stream);
int CloseArchiveStream(ARCHIVE_STREAM *stream);
ARCHIVE_FIND *FindFirstInArchive(ARCHIVE *archive, const void *pathPattern, FILE_FIND_INFO *info);
int FindNextInArchive(ARCHIVE_FIND *find, FILE_FIND_INFO *info);
int MatchArchiveWildcard(const ARCHIVE *archive, const uint8_t *name, const uint8_t *pattern);

// ---- the archive-or-directory layer ----
int InitializeArchiveManager();
int TerminateArchiveManager();
int CloseUnusedArchives();
void FillArchiveLayerFileAccessFunctions(FILE_ACCESS_FUNCTIONS *functions);
FILE_HANDLE_VALUE ArchiveLayerOpen(const wchar_t *path, int readAhead, int reserved, int asyncRead);
int ArchiveLayerClose(FILE_HANDLE_VALUE file);
int64_t ArchiveLayerTell(FILE_HANDLE_VALUE file);
int ArchiveLayerSeek(FILE_HANDLE_VALUE file, int64_t offset, int origin);
size_t ArchiveLayerRead(void *buffer, size_t elementSize, size_t count, FILE_HANDLE_VALUE file);
int ArchiveLayerEof(FILE_HANDLE_VALUE file);
int ArchiveLayerIsIdle(FILE_HANDLE_VALUE file);
int ArchiveLayerSetDir(const wchar_t *path);
int ArchiveLayerGetDir(wchar_t *buffer);
int ArchiveLayerGetDirSized(wchar_t *buffer, size_t bufferBytes);
FIND_HANDLE_VALUE ArchiveLayerFindFirst(const wchar_t *pattern, FILE_FIND_INFO *info);
int ArchiveLayerFindNext(FIND_HANDLE_VALUE find, FILE_FIND_INFO *info);
int ArchiveLayerFindClose(FIND_HANDLE_VALUE find);
int NormaliseArchivePath(const wchar_t *path, wchar_t *out, int outBytes);

}  // namespace Ruvio
