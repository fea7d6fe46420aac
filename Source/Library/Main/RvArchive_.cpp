// Archive reader: header and tables of archive files and memory images, the keystream, the
// directory walk and name lookup. Every table offset, count and size is checked against the
// archive when it is opened, so lookups and member reads stay inside what was read.
#include "RvArchive_.h"

#include "RvCLib.h"
#include "RvChar.h"
#include "RvLog.h"
#include "RvLz.h"
#include "RvMemory.h"
#include "Windows/RvFileWin.h"

#include <algorithm>
#include <atomic>

namespace Ruvio {

namespace {

constexpr uint16_t kMagic = 0x5652;  // "RV"
constexpr uint64_t kAllBits = ~0ull;
constexpr int kMaxHeaderBytes = 48;
// The longest archive text converted at once (a member path of the lookups).
constexpr int kBoundedTextBytes = 4100;

// The keystream only obscures the contents; it is no protection. The reader and the archive
// writer tool agree on these values. Without a key string the scramble gives a key of zeros: such
// archives are not enciphered and read at the speed of plain files.
constexpr uint8_t kKeyFiller = 0xAA;
constexpr uint8_t kScrambleXor[ARCHIVE_KEY_BYTES] = {0x3C, 0x91, 0x5E, 0x07, 0xB2, 0x68, 0xD4, 0x1F, 0x8A, 0x23, 0xF6, 0x4D};
constexpr uint8_t kScrambleAdd[ARCHIVE_KEY_BYTES] = {0xD3, 0x14, 0x59, 0x26, 0xFD, 0x50, 0xC1, 0x95, 0x80, 0xB4, 0x3B, 0x04};
constexpr uint8_t kFallbackKey[ARCHIVE_KEY_BYTES] = {0xC3, 0x5A, 0x1E, 0x96, 0x7B, 0x20, 0xE4, 0x4F, 0x08, 0xB1, 0x6D, 0x92};

// Pieces of a large decrypted read: each is decrypted while it is still in the cache.
constexpr int64_t kDecryptPieceBytes = 256 * 1024;

uint64_t ReadLittleEndian(const uint8_t *bytes, int size) {
    uint64_t value = 0;
    for (int i = size - 1; i >= 0; i--) value = (value << 8) | bytes[i];
    return value;
}

int HeaderBytes(int version) { return version < 4 ? 24 : version < 6 ? 28 : 48; }
int DirEntryBytes(const ARCHIVE *archive) { return archive->FormatFlag ? 16 : 32; }

bool IsAcceptedEncoding(uint64_t encoding) {
    static const uint64_t accepted[] = {932, 936, 949, 950, 1200, 1201, 1252, 32764, 32766, 32767, 65001};
    for (uint64_t value : accepted)
        if (value == encoding) return true;
    return false;
}

int LogBrokenArchive(const ARCHIVE *archive) {
    LogFormatUtf16(L"アーカイブファイル %ls の構造が壊れています", archive->Path[0] ? archive->Path : L"(メモリ)");
    return -1;
}

// a + b <= limit without overflow.
bool FitsWithin(uint64_t a, uint64_t b, uint64_t limit) { return a <= limit && b <= limit - a; }

// Reads the fields after the magic from a decrypted header of HeaderBytes(version) bytes.
void ParseArchiveHeader(const uint8_t *plain, ARCHIVE *archive) {
    ARCHIVE_HEADER *header = &archive->Header;
    header->Magic = static_cast<uint16_t>(ReadLittleEndian(plain, 2));
    header->Version = static_cast<uint16_t>(ReadLittleEndian(plain + 2, 2));
    header->TableBlockSize = static_cast<uint32_t>(ReadLittleEndian(plain + 4, 4));
    int field = header->Version < 6 ? 4 : 8;
    header->DataAreaStart = ReadLittleEndian(plain + 8, field);
    header->TableBlockStart = ReadLittleEndian(plain + 8 + field, field);
    header->FileTableOffset = ReadLittleEndian(plain + 8 + 2 * field, field);
    header->DirTableOffset = ReadLittleEndian(plain + 8 + 3 * field, field);
    header->Encoding = header->Version < 4 ? 932 : ReadLittleEndian(plain + 8 + 4 * field, field);
    archive->FormatFlag = header->Version < 6 ? 1 : 0;
    archive->Encoding = IsAcceptedEncoding(header->Encoding) ? static_cast<int>(header->Encoding) : 932;
}

// The keystream position of the table block's first byte.
int64_t TableKeystreamPosition(const ARCHIVE *archive) {
    return archive->Header.Version < 5 ? static_cast<int64_t>(archive->Header.TableBlockStart) : 0;
}

// ---- the open-time check of the tables, and the members it finds ----

// The bytes of the name entry at nameOffset, or 0 when it does not lie inside the table block.
uint64_t NameEntryBytes(const ARCHIVE *archive, uint64_t nameOffset) {
    uint64_t size = archive->Header.TableBlockSize;
    if (!FitsWithin(nameOffset, 4, size)) return 0;
    uint64_t units = ReadLittleEndian(archive->TableBlock + nameOffset, 2);
    return units >= 1 && FitsWithin(nameOffset + 4, units * 8, size) ? 4 + units * 8 : 0;
}

bool IsMemberDataInArchive(const ARCHIVE *archive, const ARCHIVE_FILE_ENTRY *entry, uint64_t dataLimit) {
    if (entry->DataSize == 0) return true;
    bool packed = IsArchiveEntryPacked(archive, entry) != 0;
    uint64_t stored = packed ? entry->PackedSize : entry->DataSize;
    if (packed && (stored < 9 || entry->DataSize > 0x7FFFFFF0u)) return false;
    uint64_t start = archive->Header.DataAreaStart;
    if (!FitsWithin(start, entry->DataOffset, dataLimit) || !FitsWithin(start + entry->DataOffset, stored, dataLimit))
        return false;
    // Members decrypted inside an image must not reach into the tables used in place beside them.
    bool tablesInImage = archive->Image && archive->TableBlock >= archive->Image &&
                         archive->TableBlock < archive->Image + archive->ImageSize;
    if (!tablesInImage) return true;
    uint64_t memberStart = start + entry->DataOffset;
    uint64_t tableStart = archive->Header.TableBlockStart;
    return memberStart + stored <= tableStart || memberStart >= tableStart + archive->Header.TableBlockSize;
}

// What one check of the tables keeps track of. Each file entry is checked once, however many
// directories list it, so the work follows the size of the tables and not the sum of their counts.
struct TREE_CHECK {
    uint64_t DirTableBytes;
    uint64_t EntryBytes;
    uint32_t SlotCount;         // file entries from the file table's start to the block's end
    uint8_t *Reached;           // a bit per byte offset of the directory table
    uint64_t *Directories;      // the directories reached, in walk order
    uint64_t DirectoryCount;
    uint64_t DirectoryCapacity;
    uint32_t *NextUnchecked;    // per slot: itself while unchecked, else a later slot
    uint32_t *FoldersBefore;    // per slot: how many slots before it have the directory attribute
    ARCHIVE_MEMBER *Members;    // one per checked entry of a file with data
    uint32_t MemberCount;
    uint64_t NameBytes;         // of the checked entries' names, counted for each entry
};

bool IsReached(const TREE_CHECK *check, uint64_t dir) { return (check->Reached[dir / 8] & (1 << (dir % 8))) != 0; }

void MarkReached(TREE_CHECK *check, uint64_t dir) {
    check->Reached[dir / 8] |= static_cast<uint8_t>(1 << (dir % 8));
    check->Directories[check->DirectoryCount++] = dir;
}

// The first unchecked slot at or after slot (the slot count when none); halves the paths it follows.
uint32_t NextUncheckedSlot(TREE_CHECK *check, uint32_t slot) {
    uint32_t *next = check->NextUnchecked;
    while (next[slot] != slot) {
        next[slot] = next[next[slot]];
        slot = next[slot];
    }
    return slot;
}

void EndTreeCheck(TREE_CHECK *check) {
    FreeTracked(check->Reached);
    FreeTracked(check->Directories);
    FreeTracked(check->NextUnchecked);
    FreeTracked(check->FoldersBefore);
    FreeTracked(check->Members);
}

// Every block is sized by the table block's own bytes; the root is reached.
int StartTreeCheck(ARCHIVE *archive, TREE_CHECK *check) {
    const ARCHIVE_HEADER *header = &archive->Header;
    FillBytes(check, 0, sizeof(*check));
    check->DirTableBytes = header->TableBlockSize - header->DirTableOffset;
    check->EntryBytes = static_cast<uint64_t>(GetArchiveFileEntrySize(archive));
    check->SlotCount = static_cast<uint32_t>((header->TableBlockSize - header->FileTableOffset) / check->EntryBytes);
    check->DirectoryCapacity = check->DirTableBytes / DirEntryBytes(archive) + 1;
    int slots = static_cast<int>(check->SlotCount) + 1;
    check->Reached = static_cast<uint8_t *>(AllocTrackedZeroed(static_cast<int>(check->DirTableBytes / 8 + 1), RV_HERE));
    check->Directories = static_cast<uint64_t *>(
        AllocTracked(static_cast<int>(check->DirectoryCapacity * sizeof(uint64_t)), RV_HERE));
    check->NextUnchecked = static_cast<uint32_t *>(AllocTracked(slots * static_cast<int>(sizeof(uint32_t)), RV_HERE));
    check->FoldersBefore = static_cast<uint32_t *>(AllocTracked(slots * static_cast<int>(sizeof(uint32_t)), RV_HERE));
    check->Members = static_cast<ARCHIVE_MEMBER *>(AllocTracked(slots * static_cast<int>(sizeof(ARCHIVE_MEMBER)), RV_HERE));
    if (!check->Reached || !check->Directories || !check->NextUnchecked || !check->FoldersBefore || !check->Members)
        return -1;
    uint32_t folders = 0;
    for (uint32_t slot = 0; slot < check->SlotCount; slot++) {
        check->NextUnchecked[slot] = slot;
        check->FoldersBefore[slot] = folders;
        ARCHIVE_FILE_ENTRY entry;
        GetArchiveFileEntry(archive, slot * check->EntryBytes, &entry);
        if (entry.Attributes & ARCHIVE_ATTRIBUTE_DIRECTORY) folders++;
    }
    check->NextUnchecked[check->SlotCount] = check->SlotCount;
    check->FoldersBefore[check->SlotCount] = folders;
    MarkReached(check, 0);
    return 0;
}

ARCHIVE_MEMBER MemberOf(const ARCHIVE *archive, const ARCHIVE_FILE_ENTRY *entry) {
    ARCHIVE_MEMBER member;
    member.Start = archive->Header.DataAreaStart + entry->DataOffset;
    member.StoredBytes = IsArchiveEntryPacked(archive, entry) ? entry->PackedSize : entry->DataSize;
    member.KeystreamPosition = archive->Header.Version < 5 ? member.Start : entry->DataSize;
    return member;
}

// Checks one file entry: its name, and a folder's directory entry or a file's data. Entries may
// share a name, but their names together may not exceed the table block: lookups and finds read
// each entry's name, so one long name named by many entries would cost its bytes once for each.
int CheckFileEntry(ARCHIVE *archive, TREE_CHECK *check, uint32_t slot, uint64_t dataLimit) {
    ARCHIVE_FILE_ENTRY entry;
    GetArchiveFileEntry(archive, slot * check->EntryBytes, &entry);
    uint64_t nameBytes = NameEntryBytes(archive, entry.NameOffset);
    check->NameBytes += nameBytes;
    if (nameBytes == 0 || check->NameBytes > archive->Header.TableBlockSize) return -1;
    if (entry.Attributes & ARCHIVE_ATTRIBUTE_DIRECTORY) {
        uint64_t child = entry.DataOffset;
        // A directory reached twice (a cycle or a shared directory) is refused.
        if (!FitsWithin(child, DirEntryBytes(archive), check->DirTableBytes) || IsReached(check, child) ||
            check->DirectoryCount >= check->DirectoryCapacity)
            return -1;
        MarkReached(check, child);
        return 0;
    }
    if (!IsMemberDataInArchive(archive, &entry, dataLimit)) return -1;
    if (entry.DataSize != 0) check->Members[check->MemberCount++] = MemberOf(archive, &entry);
    return 0;
}

// Checks the entries of a directory that no directory before it listed. Directories may list the
// same files, but one that shares entries with another lists no folder: the folder would have two
// parents.
int CheckDirectoryEntries(ARCHIVE *archive, TREE_CHECK *check, uint64_t dirOffset, uint64_t dataLimit) {
    ARCHIVE_DIR_ENTRY dir;
    if (GetArchiveDirEntry(archive, dirOffset, &dir) != 0 || dir.FirstEntry % check->EntryBytes != 0) return -1;
    uint64_t first = dir.FirstEntry / check->EntryBytes;
    if (first > check->SlotCount || dir.Count > check->SlotCount - first) return -1;
    uint32_t end = static_cast<uint32_t>(first + dir.Count);
    uint64_t checked = 0;
    for (uint32_t slot = NextUncheckedSlot(check, static_cast<uint32_t>(first)); slot < end;
         slot = NextUncheckedSlot(check, slot + 1)) {
        check->NextUnchecked[slot] = slot + 1;
        checked++;
        if (CheckFileEntry(archive, check, slot, dataLimit) != 0) return -1;
    }
    bool listsFolders = check->FoldersBefore[end] != check->FoldersBefore[first];
    return checked < dir.Count && listsFolders ? -1 : 0;
}

// Walks every directory once from the root. An entry outside the table block, member data outside
// dataLimit or a parent that is no directory of the tree fails the walk.
int CheckArchiveTree(ARCHIVE *archive, TREE_CHECK *check, uint64_t dataLimit) {
    for (uint64_t next = 0; next < check->DirectoryCount; next++)
        if (CheckDirectoryEntries(archive, check, check->Directories[next], dataLimit) != 0) return -1;
    // ".." follows parent links: each must name the root's "no parent" or a directory of the tree.
    for (uint64_t i = 0; i < check->DirectoryCount; i++) {
        ARCHIVE_DIR_ENTRY dir;
        GetArchiveDirEntry(archive, check->Directories[i], &dir);
        bool isRoot = check->Directories[i] == 0;
        if (isRoot ? dir.Parent != kAllBits
                   : (dir.Parent == kAllBits || !FitsWithin(dir.Parent, 1, check->DirTableBytes) ||
                      !IsReached(check, dir.Parent)))
            return -1;
    }
    return 0;
}

bool MemberPrecedes(const ARCHIVE_MEMBER &a, const ARCHIVE_MEMBER &b) {
    if (a.Start != b.Start) return a.Start < b.Start;
    if (a.StoredBytes != b.StoredBytes) return a.StoredBytes < b.StoredBytes;
    return a.KeystreamPosition < b.KeystreamPosition;
}

bool IsSameMember(const ARCHIVE_MEMBER &a, const ARCHIVE_MEMBER &b) {
    return a.Start == b.Start && a.StoredBytes == b.StoredBytes && a.KeystreamPosition == b.KeystreamPosition;
}

// Puts the members in file order and keeps one of each. Entries that name the same bytes with the
// same keystream share a member; -1 when two members overlap (their shared bytes cannot be
// deciphered for both).
int MergeMembers(TREE_CHECK *check) {
    ARCHIVE_MEMBER *members = check->Members;
    std::sort(members, members + check->MemberCount, MemberPrecedes);
    uint32_t kept = 0;
    for (uint32_t i = 0; i < check->MemberCount; i++) {
        if (kept > 0 && IsSameMember(members[kept - 1], members[i])) continue;
        if (kept > 0 && members[i].Start - members[kept - 1].Start < members[kept - 1].StoredBytes) return -1;
        members[kept++] = members[i];
    }
    check->MemberCount = kept;
    return 0;
}

int LogOverlappingMembers(const ARCHIVE *archive) {
    LogFormatUtf16(L"アーカイブファイル %ls の中に、データが一部重なっている二つのファイルがあります",
                   archive->Path[0] ? archive->Path : L"(メモリ)");
    return -1;
}

int KeepMembers(ARCHIVE *archive, const TREE_CHECK *check) {
    if (check->MemberCount == 0) return 0;
    int bytes = static_cast<int>(check->MemberCount * sizeof(ARCHIVE_MEMBER));
    archive->Members = static_cast<ARCHIVE_MEMBER *>(AllocTracked(bytes, RV_HERE));
    if (!archive->Members) return -1;
    CopyBytes(archive->Members, check->Members, bytes);
    archive->MemberCount = static_cast<int32_t>(check->MemberCount);
    return 0;
}

// Checks the table block's layout and every entry reachable from the root. With keepMembers the
// archive keeps its members for deciphering them in place.
int CheckArchiveTables(ARCHIVE *archive, uint64_t dataLimit, bool keepMembers) {
    const ARCHIVE_HEADER *header = &archive->Header;
    if (header->FileTableOffset > header->TableBlockSize ||
        !FitsWithin(header->DirTableOffset, DirEntryBytes(archive), header->TableBlockSize))
        return LogBrokenArchive(archive);
    TREE_CHECK check;
    int result = StartTreeCheck(archive, &check);
    if (result == 0) {
        if (CheckArchiveTree(archive, &check, dataLimit) != 0) result = LogBrokenArchive(archive);
        else if (MergeMembers(&check) != 0) result = LogOverlappingMembers(archive);
        else if (keepMembers) result = KeepMembers(archive, &check);
    }
    EndTreeCheck(&check);
    return result;
}

void ReleaseArchiveMembers(ARCHIVE *archive) {
    FreeTracked(archive->Members);
    archive->Members = nullptr;
    archive->MemberCount = 0;
}

// Combines the stored bytes of each member inside the image with the keystream once, however many
// entries name it; the same call again restores them.
void DecryptArchiveMembers(ARCHIVE *archive) {
    for (int32_t i = 0; i < archive->MemberCount; i++) {
        const ARCHIVE_MEMBER *member = &archive->Members[i];
        XorArchiveKeystream(archive->Image + member->Start, static_cast<int64_t>(member->StoredBytes),
                            static_cast<int64_t>(member->KeystreamPosition), archive->Key);
    }
}

// ---- text of the archive's encoding (characters through the engine's character functions) ----

int CharacterBytes(int encoding, const uint8_t *p) { return GetArchiveCharBytes(encoding, p); }
uint32_t AsciiOf(int encoding, const uint8_t *p, int bytes) { return GetArchiveAsciiAt(encoding, p, bytes); }

bool IsSeparatorAt(int encoding, const uint8_t *p, int bytes) {
    uint32_t c = AsciiOf(encoding, p, bytes);
    return c == '\\' || c == '/';
}

// Writes the character upper-cased (ASCII a-z only).
void WriteFolded(int encoding, const uint8_t *p, int bytes, uint8_t *out) {
    CopyBytes(out, p, bytes);
    uint32_t c = AsciiOf(encoding, p, bytes);
    if (c >= 'a' && c <= 'z') EncodeChar(c - 32, encoding, out, static_cast<uint32_t>(bytes));
}

// Whole text is exactly the ASCII characters of `ascii`.
bool TextEqualsAscii(int encoding, const uint8_t *text, const char *ascii) {
    for (; *ascii; ascii++) {
        int bytes = CharacterBytes(encoding, text);
        if (bytes == 0 || AsciiOf(encoding, text, bytes) != static_cast<uint8_t>(*ascii)) return false;
        text += bytes;
    }
    return CharacterBytes(encoding, text) == 0;
}

bool HasSeparator(int encoding, const uint8_t *text) {
    for (int bytes; (bytes = CharacterBytes(encoding, text)) != 0; text += bytes)
        if (IsSeparatorAt(encoding, text, bytes)) return true;
    return false;
}

bool EntryMatchesKey(const ARCHIVE *archive, const ARCHIVE_FILE_ENTRY *entry, const ARCHIVE_NAME_KEY *key) {
    const uint8_t *name = archive->TableBlock + entry->NameOffset;
    if (ReadLittleEndian(name, 2) != key->Length || ReadLittleEndian(name + 2, 2) != key->Parity) return false;
    return CompareBytes(name + 4, key->Name, key->Length * 4) == 0;
}

// Finds the first entry of the current directory with or without the directory attribute.
int FindInCurrentDir(const ARCHIVE *archive, const ARCHIVE_NAME_KEY *key, bool directory, ARCHIVE_FILE_ENTRY *found) {
    ARCHIVE_DIR_ENTRY dir;
    GetArchiveDirEntry(archive, archive->CurrentDir, &dir);
    uint64_t entryBytes = static_cast<uint64_t>(GetArchiveFileEntrySize(archive));
    for (uint64_t i = 0; i < dir.Count; i++) {
        ARCHIVE_FILE_ENTRY entry;
        GetArchiveFileEntry(archive, dir.FirstEntry + i * entryBytes, &entry);
        bool isDirectory = (entry.Attributes & ARCHIVE_ATTRIBUTE_DIRECTORY) != 0;
        if (isDirectory == directory && EntryMatchesKey(archive, &entry, key)) {
            *found = entry;
            return 0;
        }
    }
    return -1;
}

int EnterArchiveSubdir(ARCHIVE *archive, const ARCHIVE_NAME_KEY *key) {
    ARCHIVE_FILE_ENTRY entry;
    if (FindInCurrentDir(archive, key, true, &entry) != 0) return -1;
    archive->CurrentDir = entry.DataOffset;
    return 0;
}

// Walks a path of several components; on failure *failedAt is the failing component's offset.
int WalkArchivePath(ARCHIVE *archive, const uint8_t *path, int restoreOnFailure, ARCHIVE_NAME_KEY *lastKey,
                    int *failedAt) {
    int encoding = archive->Encoding;
    uint64_t saved = archive->CurrentDir;
    ARCHIVE_NAME_KEY key = {};
    int position = 0;
    for (;;) {
        int bytes = CharacterBytes(encoding, path + position);
        if (bytes == 0) break;
        if (IsSeparatorAt(encoding, path + position, bytes)) {
            archive->CurrentDir = 0;
            position += bytes;
            continue;
        }
        int consumed = 0;
        if (MakeArchiveNameKey(archive, path + position, &key, &consumed) != 0 || EnterArchiveSubdir(archive, &key) != 0) {
            if (restoreOnFailure) archive->CurrentDir = saved;
            if (lastKey) *lastKey = key;
            if (failedAt) *failedAt = position;
            return -1;
        }
        position += consumed;
        bytes = CharacterBytes(encoding, path + position);
        if (bytes == 0) break;
        position += bytes;  // the separator after the component
    }
    if (lastKey) *lastKey = key;
    return 0;
}

// True when nothing but one optional separator follows the component at position.
bool IsLastComponent(const ARCHIVE *archive, const uint8_t *path, int position) {
    int encoding = archive->Encoding;
    for (int bytes; (bytes = CharacterBytes(encoding, path + position)) != 0; position += bytes) {
        if (IsSeparatorAt(encoding, path + position, bytes)) {
            position += bytes;
            return CharacterBytes(encoding, path + position) == 0;
        }
    }
    return true;
}

// ---- opening ----

int ReadHeaderFromFile(ARCHIVE *archive, DISK_FILE *file) {
    uint8_t plain[kMaxHeaderBytes] = {};
    if (ReadArchiveDecrypted(plain, 4, file, archive->Key, 0) != 4) return -1;
    if (ReadLittleEndian(plain, 2) != kMagic) {
        CopyBytes(archive->Key, kFallbackKey, ARCHIVE_KEY_BYTES);
        DiskFileSeek(file, 0, SEEK_ORIGIN_START);
        if (ReadArchiveDecrypted(plain, 4, file, archive->Key, 0) != 4 || ReadLittleEndian(plain, 2) != kMagic) return -1;
    }
    int version = static_cast<int>(ReadLittleEndian(plain + 2, 2));
    if (version > 6) return -1;
    int rest = HeaderBytes(version) - 4;
    if (ReadArchiveDecrypted(plain + 4, rest, file, archive->Key, 4) != rest) return -1;
    ParseArchiveHeader(plain, archive);
    return 0;
}

int ReadTablesFromFile(ARCHIVE *archive, DISK_FILE *file, bool keepMembers) {
    const ARCHIVE_HEADER *header = &archive->Header;
    uint64_t size = header->TableBlockSize;
    if (size == 0 || size > 0x7FFFFFF0u || !FitsWithin(header->TableBlockStart, size, static_cast<uint64_t>(archive->FileSize)))
        return LogBrokenArchive(archive);
    archive->TableBlock = static_cast<uint8_t *>(AllocTracked(static_cast<int>(size), RV_HERE));
    if (!archive->TableBlock) return -1;
    archive->TableBlockOwned = 1;
    if (DiskFileSeek(file, static_cast<int64_t>(header->TableBlockStart), SEEK_ORIGIN_START) != 0 ||
        ReadArchiveDecrypted(archive->TableBlock, static_cast<int64_t>(size), file, archive->Key,
                             TableKeystreamPosition(archive)) != static_cast<int64_t>(size))
        return LogBrokenArchive(archive);
    archive->CurrentDir = 0;
    return CheckArchiveTables(archive, static_cast<uint64_t>(archive->FileSize), keepMembers);
}

void StorePath(ARCHIVE *archive, const wchar_t *path) {
    int units = 0;
    while (path && units < ARCHIVE_PATH_UNITS - 1 && path[units] != L'\0') {
        archive->Path[units] = path[units];
        units++;
    }
    archive->Path[units] = L'\0';
}

void ReleaseOnFailure(ARCHIVE *archive, DISK_FILE *file) {
    if (file) DiskFileClose(file);
    if (archive->TableBlockOwned) FreeTracked(archive->TableBlock);
    ReleaseArchiveMembers(archive);
    InitArchive(archive);
}

bool IsEmpty(const ARCHIVE *archive) { return !archive->File && !archive->Image && !archive->LoadPending; }

// Undoes the in-place decryption of a caller's image (the same exclusive-or).
void EncryptCallersImageAgain(ARCHIVE *archive) {
    if (archive->Header.Version < 5) {
        XorArchiveKeystream(archive->Image, archive->ImageSize, 0, archive->Key);
        return;
    }
    DecryptArchiveMembers(archive);
    XorArchiveKeystream(archive->TableBlock, archive->Header.TableBlockSize, 0, archive->Key);
}

// Checks the magic of an image under the derived key, else under the fallback key.
int CheckImageMagic(ARCHIVE *archive, const uint8_t *image, int imageSize) {
    if (imageSize < 4) return -1;
    uint8_t magic[4];
    CopyBytes(magic, image, 4);
    XorArchiveKeystream(magic, 4, 0, archive->Key);
    if (ReadLittleEndian(magic, 2) == kMagic) return static_cast<int>(ReadLittleEndian(magic + 2, 2));
    CopyBytes(archive->Key, kFallbackKey, ARCHIVE_KEY_BYTES);
    CopyBytes(magic, image, 4);
    XorArchiveKeystream(magic, 4, 0, archive->Key);
    if (ReadLittleEndian(magic, 2) == kMagic) return static_cast<int>(ReadLittleEndian(magic + 2, 2));
    return -1;
}

// Sets up the header and table block of an image whose magic is good.
int SetUpImageTables(ARCHIVE *archive, int version, bool tablesCopied) {
    uint8_t plain[kMaxHeaderBytes];
    int headerBytes = HeaderBytes(version);
    if (archive->ImageSize < headerBytes) return -1;
    if (version < 5 && !tablesCopied) {
        XorArchiveKeystream(archive->Image, archive->ImageSize, 0, archive->Key);
        archive->ImageDecrypted = 1;
        CopyBytes(plain, archive->Image, headerBytes);
    } else {
        CopyBytes(plain, archive->Image, headerBytes);
        XorArchiveKeystream(plain, headerBytes, 0, archive->Key);
    }
    ParseArchiveHeader(plain, archive);
    const ARCHIVE_HEADER *header = &archive->Header;
    if (header->Magic != kMagic || header->Version != version) return -1;
    uint64_t size = header->TableBlockSize;
    if (size == 0 || size > 0x7FFFFFF0u || !FitsWithin(header->TableBlockStart, size, static_cast<uint64_t>(archive->ImageSize)))
        return LogBrokenArchive(archive);
    uint8_t *table = archive->Image + header->TableBlockStart;
    if (tablesCopied) {
        archive->TableBlock = static_cast<uint8_t *>(AllocTracked(static_cast<int>(size), RV_HERE));
        if (!archive->TableBlock) return -1;
        archive->TableBlockOwned = 1;
        CopyBytes(archive->TableBlock, table, static_cast<int>(size));
        XorArchiveKeystream(archive->TableBlock, size, TableKeystreamPosition(archive), archive->Key);
    } else {
        archive->TableBlock = table;
        if (version >= 5) {
            XorArchiveKeystream(table, size, 0, archive->Key);
            archive->ImageDecrypted = 1;
        }
    }
    archive->CurrentDir = 0;
    return CheckArchiveTables(archive, static_cast<uint64_t>(archive->ImageSize), version >= 5 && !tablesCopied);
}

}  // namespace

// ---- keystream ----

void MakeArchiveKey(const char *keyString, uint8_t *key) {
    uint8_t source[ARCHIVE_KEY_BYTES];
    int length = 0;
    while (keyString && keyString[length] != '\0' && length < ARCHIVE_KEY_BYTES) length++;
    for (int i = 0; i < ARCHIVE_KEY_BYTES; i++)
        source[i] = length > 0 ? static_cast<uint8_t>(keyString[i % length]) : kKeyFiller;
    for (int i = 0; i < ARCHIVE_KEY_BYTES; i++) {
        uint8_t mixed = source[i] ^ kScrambleXor[i];
        int turn = i % 7 + 1;
        mixed = static_cast<uint8_t>((mixed << turn) | (mixed >> (8 - turn)));
        key[i] = static_cast<uint8_t>(mixed + kScrambleAdd[i]);
    }
}

static bool IsZeroKey(const uint8_t *key) {
    for (int i = 0; i < ARCHIVE_KEY_BYTES; i++)
        if (key[i] != 0) return false;
    return true;
}

namespace {
std::atomic<int64_t> keystreamBytes(0);
}

int64_t GetArchiveKeystreamBytes() { return keystreamBytes.load(std::memory_order_relaxed); }

void XorArchiveKeystream(void *data, int64_t size, int64_t position, const uint8_t *key) {
    if (IsZeroKey(key)) return;
    if (size > 0) keystreamBytes.fetch_add(size, std::memory_order_relaxed);
    uint8_t *bytes = static_cast<uint8_t *>(data);
    int phase = static_cast<int>(position % ARCHIVE_KEY_BYTES);
    int64_t i = 0;
    while (i < size && phase != 0) {
        bytes[i++] ^= key[phase];
        phase = (phase + 1) % ARCHIVE_KEY_BYTES;
    }
    // Whole 12-byte groups as three 32-bit words; four groups at a time.
    uint32_t words[3];
    CopyBytes(words, key, ARCHIVE_KEY_BYTES);
    for (; i + 48 <= size; i += 48) {
        uint32_t block[12];
        CopyBytes(block, bytes + i, 48);
        for (int w = 0; w < 12; w++) block[w] ^= words[w % 3];
        CopyBytes(bytes + i, block, 48);
    }
    for (; i < size; i++) bytes[i] ^= key[(position + i) % ARCHIVE_KEY_BYTES];
}

int64_t ReadArchiveDecrypted(void *dest, int64_t size, DISK_FILE *file, const uint8_t *key, int64_t position) {
    if (position == -1) position = DiskFileTell(file);
    uint8_t *out = static_cast<uint8_t *>(dest);
    int64_t total = 0;
    int64_t pieceBytes = IsZeroKey(key) ? size : kDecryptPieceBytes;
    while (total < size) {
        int64_t piece = size - total < pieceBytes ? size - total : pieceBytes;
        int64_t got = static_cast<int64_t>(DiskFileRead(out + total, 1, static_cast<size_t>(piece), file));
        while (!DiskFileIsIdle(file)) Sleep(1);
        XorArchiveKeystream(out + total, got, position + total, key);
        total += got;
        if (got < piece) break;
    }
    return total;
}

// ---- entries ----

int GetArchiveFileEntrySize(const ARCHIVE *archive) {
    int version = archive->Header.Version;
    return version < 2 ? 40 : version < 6 ? 44 : 64;
}

int GetArchiveFileEntry(const ARCHIVE *archive, uint64_t fileTableOffset, ARCHIVE_FILE_ENTRY *entry) {
    uint64_t at = archive->Header.FileTableOffset + fileTableOffset;
    if (!FitsWithin(at, GetArchiveFileEntrySize(archive), archive->Header.TableBlockSize)) return -1;
    const uint8_t *p = archive->TableBlock + at;
    if (archive->FormatFlag) {
        entry->NameOffset = ReadLittleEndian(p, 4);
        entry->Attributes = ReadLittleEndian(p + 4, 4);
        entry->CreationTime = ReadLittleEndian(p + 8, 8);
        entry->LastAccessTime = ReadLittleEndian(p + 16, 8);
        entry->LastWriteTime = ReadLittleEndian(p + 24, 8);
        entry->DataOffset = ReadLittleEndian(p + 32, 4);
        entry->DataSize = ReadLittleEndian(p + 36, 4);
        entry->PackedSize = archive->Header.Version < 2 ? kAllBits : ReadLittleEndian(p + 40, 4);
        if (entry->PackedSize == 0xFFFFFFFFu) entry->PackedSize = kAllBits;
    } else {
        uint64_t *fields = &entry->NameOffset;
        for (int i = 0; i < 8; i++) fields[i] = ReadLittleEndian(p + 8 * i, 8);
    }
    return 0;
}

int GetArchiveDirEntry(const ARCHIVE *archive, uint64_t dirTableOffset, ARCHIVE_DIR_ENTRY *entry) {
    int bytes = DirEntryBytes(archive);
    uint64_t at = archive->Header.DirTableOffset + dirTableOffset;
    if (!FitsWithin(at, bytes, archive->Header.TableBlockSize)) return -1;
    const uint8_t *p = archive->TableBlock + at;
    int field = bytes / 4;
    entry->OwnEntry = ReadLittleEndian(p, field);
    entry->Parent = ReadLittleEndian(p + field, field);
    entry->Count = ReadLittleEndian(p + 2 * field, field);
    entry->FirstEntry = ReadLittleEndian(p + 3 * field, field);
    if (field == 4 && entry->Parent == 0xFFFFFFFFu) entry->Parent = kAllBits;
    return 0;
}

int IsArchiveEntryPacked(const ARCHIVE *archive, const ARCHIVE_FILE_ENTRY *entry) {
    return archive->Header.Version >= 2 && entry->PackedSize != kAllBits;
}

const uint8_t *GetArchiveEntryName(const ARCHIVE *archive, const ARCHIVE_FILE_ENTRY *entry, int upperCase, int *bytes) {
    const uint8_t *name = archive->TableBlock + entry->NameOffset;
    int units = static_cast<int>(ReadLittleEndian(name, 2));
    *bytes = units * 4;
    return name + 4 + (upperCase ? 0 : units * 4);
}

// ---- names ----

int GetArchiveCodeUnitBytes(int encoding) { return GetEncodingUnitSize(encoding); }

// A character cut short by the terminator counts as the terminator, so no walk reads past a text.
int GetArchiveCharBytes(int encoding, const uint8_t *p) {
    int bytes = 0;
    return DecodeChar(p, encoding, &bytes) == 0 ? 0 : bytes;
}

uint32_t GetArchiveAsciiAt(int encoding, const uint8_t *p, int bytes) {
    if (bytes != GetEncodingUnitSize(encoding)) return 0xFFFF;
    uint32_t code = DecodeChar(p, encoding, nullptr);
    return code < 0x80 ? code : 0xFFFF;
}

void FoldArchiveText(int encoding, uint8_t *text) {
    for (int bytes; (bytes = CharacterBytes(encoding, text)) != 0; text += bytes) WriteFolded(encoding, text, bytes, text);
}

int MakeArchiveNameKey(const ARCHIVE *archive, const uint8_t *text, ARCHIVE_NAME_KEY *key, int *consumed) {
    int encoding = archive->Encoding;
    int written = 0;
    int position = 0;
    uint32_t parity = 0;
    FillBytes(key->Name, 0, ARCHIVE_NAME_KEY_BYTES);
    for (int bytes; (bytes = CharacterBytes(encoding, text + position)) != 0; position += bytes) {
        if (IsSeparatorAt(encoding, text + position, bytes)) break;
        if (written + bytes > ARCHIVE_NAME_KEY_BYTES - 4) return -1;  // longer than any stored name may be
        WriteFolded(encoding, text + position, bytes, key->Name + written);
        for (int i = 0; i < bytes; i++) parity += key->Name[written + i];
        written += bytes;
    }
    key->Length = static_cast<uint16_t>(written / 4 + 1);
    key->Parity = static_cast<uint16_t>(parity);
    if (consumed) *consumed = position;
    return 0;
}

// The whole text or nothing: a path cut to fit would name another member.
int ConvertWideToArchiveText(int encoding, const wchar_t *text, void *out, int outBytes) {
    int unit = GetEncodingUnitSize(encoding);
    if (unit <= 0 || outBytes < unit) return -1;
    int needed = ConvertStringEncoding(text, GetWideEncoding(), nullptr, 0x7FFFFFFF, encoding);
    if (needed <= 0 || needed > outBytes) {
        FillBytes(out, 0, unit);
        return -1;
    }
    ConvertStringEncoding(text, GetWideEncoding(), out, static_cast<uint32_t>(outBytes), encoding);
    // A character the archive's encoding cannot hold ends the converted text early.
    if (GetCharCount(out, encoding) != GetCharCount(text, GetWideEncoding())) {
        FillBytes(out, 0, unit);
        return -1;
    }
    return 0;
}

// Reads at most textBytes of the text; the result is cut to fit the output.
int ConvertArchiveTextToWide(int encoding, const void *text, int textBytes, wchar_t *out, int outBytes) {
    if (outBytes < 2) return -1;
    uint8_t bounded[kBoundedTextBytes];
    int unit = GetEncodingUnitSize(encoding);
    if (unit <= 0) {
        out[0] = L'\0';
        return -1;
    }
    int limit = textBytes < kBoundedTextBytes - 4 ? textBytes : kBoundedTextBytes - 4;
    int length = 0;
    const uint8_t *bytes = static_cast<const uint8_t *>(text);
    while (length + unit <= limit && GetArchiveCharBytes(encoding, bytes + length) != 0) {
        int charBytes = GetArchiveCharBytes(encoding, bytes + length);
        if (length + charBytes > limit) break;
        length += charBytes;
    }
    CopyBytes(bounded, bytes, length);
    FillBytes(bounded + length, 0, 4);
    ConvertStringEncoding(bounded, encoding, out, static_cast<uint32_t>(outBytes), GetWideEncoding());
    return 0;
}

// ---- the LZ format over untrusted bytes ----

namespace {

// The block's own header gives the entry's two sizes.
bool LzHeaderGivesSizes(const uint8_t *packed, uint64_t packedBytes, uint64_t outBytes) {
    if (packedBytes < LZ_HEADER_SIZE || packedBytes > 0xFFFFFFFFu || outBytes > 0x7FFFFFFFu) return false;
    return ReadLittleEndian(packed, 4) == outBytes && ReadLittleEndian(packed + 4, 4) == packedBytes;
}

}  // namespace

int MeasureArchiveLz(const uint8_t *packed, uint64_t packedBytes, uint64_t outBytes) {
    if (!LzHeaderGivesSizes(packed, packedBytes, outBytes)) return -1;
    int decoded = MeasureLzBlock(packed, static_cast<uint32_t>(packedBytes));
    return decoded >= 0 && static_cast<uint64_t>(decoded) == outBytes ? 0 : -1;
}

int DecompressArchiveLz(const uint8_t *packed, uint64_t packedBytes, uint8_t *out, uint64_t outBytes) {
    // The entry's sizes must be the block's own; the engine's decoder checks every item against them.
    if (!LzHeaderGivesSizes(packed, packedBytes, outBytes)) return -1;
    int decoded = DecompressLzBounded(packed, static_cast<uint32_t>(packedBytes), out, static_cast<uint32_t>(outBytes));
    return decoded >= 0 && static_cast<uint64_t>(decoded) == outBytes ? 0 : -1;
}

// ---- archive objects ----

int InitArchive(ARCHIVE *archive) {
    FillBytes(archive, 0, sizeof(ARCHIVE));
    return 0;
}

int OpenArchiveFile(ARCHIVE *archive, const wchar_t *path, const char *keyString) {
    if (!IsEmpty(archive) || !path) return -1;
    FillBytes(&archive->Header, 0, sizeof(archive->Header));
    DISK_FILE *file = DiskFileOpen(path, 0, 1, 0);
    if (!file) return -1;
    StorePath(archive, path);
    MakeArchiveKey(keyString, archive->Key);
    archive->FileSize = DiskFileSize(file);
    if (ReadHeaderFromFile(archive, file) != 0 || ReadTablesFromFile(archive, file, false) != 0) {
        ReleaseOnFailure(archive, file);
        return -1;
    }
    archive->File = file;
    return 0;
}

int OpenArchiveMemoryImage(ARCHIVE *archive, void *image, int imageSize, int copyImage, int keepImageUnchanged,
                           const char *keyString, const wchar_t *path) {
    if (!IsEmpty(archive) || !image || imageSize < 4) return -1;
    MakeArchiveKey(keyString, archive->Key);
    StorePath(archive, path);
    int version = CheckImageMagic(archive, static_cast<const uint8_t *>(image), imageSize);
    if (version < 0 || version > 6) {
        InitArchive(archive);
        return -1;
    }
    archive->Image = static_cast<uint8_t *>(image);
    if (copyImage) {
        archive->Image = static_cast<uint8_t *>(AllocTracked(imageSize, RV_HERE));
        if (!archive->Image) {
            InitArchive(archive);
            return -1;
        }
        CopyBytes(archive->Image, image, imageSize);
        archive->ImageCopied = 1;
        archive->CallersImagePointer = image;
    }
    archive->ImageSize = imageSize;
    bool tablesCopied = keepImageUnchanged && !copyImage;
    if (SetUpImageTables(archive, version, tablesCopied) != 0) {
        if (copyImage) FreeTracked(archive->Image);
        else if (archive->ImageDecrypted && version < 5) XorArchiveKeystream(archive->Image, imageSize, 0, archive->Key);
        else if (archive->ImageDecrypted) XorArchiveKeystream(archive->TableBlock, archive->Header.TableBlockSize, 0, archive->Key);
        if (archive->TableBlockOwned) FreeTracked(archive->TableBlock);
        InitArchive(archive);
        return -1;
    }
    archive->ImageUnchanged = tablesCopied ? 1 : 0;
    archive->InMemory = 1;
    archive->CallersImage = 1;
    if (!tablesCopied && version >= 5) DecryptArchiveMembers(archive);
    if (copyImage) ReleaseArchiveMembers(archive);  // the copy is freed, never enciphered again
    archive->ImageDecrypted = tablesCopied ? 0 : 1;
    return 0;
}

int LoadArchiveFile(ARCHIVE *archive, const wchar_t *path, const char *keyString, int waitForLoad) {
    if (!IsEmpty(archive) || !path) return -1;
    DISK_FILE *file = DiskFileOpen(path, 0, 1, 1);
    if (!file) return -1;
    StorePath(archive, path);
    MakeArchiveKey(keyString, archive->Key);
    archive->FileSize = DiskFileSize(file);
    if (archive->FileSize > 0x7FFFFFF0 || ReadHeaderFromFile(archive, file) != 0 ||
        ReadTablesFromFile(archive, file, archive->Header.Version >= 5) != 0) {
        ReleaseOnFailure(archive, file);
        return -1;
    }
    archive->Image = static_cast<uint8_t *>(AllocTrackedZeroed(static_cast<int>(archive->FileSize), RV_HERE));
    if (!archive->Image) {
        ReleaseOnFailure(archive, file);
        return -1;
    }
    archive->ImageSize = archive->FileSize;
    DiskFileSeek(file, 0, SEEK_ORIGIN_START);
    DiskFileRead(archive->Image, 1, static_cast<size_t>(archive->FileSize), file);
    archive->LoadFile = file;
    archive->LoadPending = 1;
    archive->InMemory = 1;
    if (waitForLoad) {
        while (!FinishArchiveLoad(archive)) Sleep(0);
    }
    return 0;
}

int FinishArchiveLoad(ARCHIVE *archive) {
    if (!archive->LoadPending) return 1;
    if (!DiskFileIsIdle(archive->LoadFile)) return 0;
    DiskFileClose(archive->LoadFile);
    archive->LoadFile = nullptr;
    archive->LoadPending = 0;
    if (archive->Header.Version < 5)
        XorArchiveKeystream(archive->Image, archive->ImageSize, 0, archive->Key);
    else
        DecryptArchiveMembers(archive);
    ReleaseArchiveMembers(archive);
    archive->ImageDecrypted = 1;
    return 1;
}

int CloseArchive(ARCHIVE *archive) {
    if (IsEmpty(archive)) return 0;
    while (!FinishArchiveLoad(archive)) Sleep(0);
    if (archive->File) {
        DiskFileClose(archive->File);
    } else if (!archive->CallersImage) {
        FreeTracked(archive->Image);
    } else if (archive->ImageCopied) {
        FreeTracked(archive->Image);
    } else if (!archive->ImageUnchanged) {
        EncryptCallersImageAgain(archive);
    }
    if (archive->TableBlockOwned) FreeTracked(archive->TableBlock);
    ReleaseArchiveMembers(archive);
    InitArchive(archive);
    return 0;
}

const void *GetArchiveMemoryImage(ARCHIVE *archive) {
    while (!FinishArchiveLoad(archive)) Sleep(0);
    return archive->InMemory ? archive->Image : nullptr;
}

int ChangeArchiveDir(ARCHIVE *archive, const void *path, int restoreOnFailure, ARCHIVE_NAME_KEY *lastKey) {
    while (!FinishArchiveLoad(archive)) Sleep(0);
    const uint8_t *text = static_cast<const uint8_t *>(path);
    int encoding = archive->Encoding;
    if (TextEqualsAscii(encoding, text, ".")) return 0;
    if (TextEqualsAscii(encoding, text, "\\") || TextEqualsAscii(encoding, text, "/")) {
        archive->CurrentDir = 0;
        return 0;
    }
    if (TextEqualsAscii(encoding, text, "..")) {
        ARCHIVE_DIR_ENTRY dir;
        GetArchiveDirEntry(archive, archive->CurrentDir, &dir);
        if (dir.Parent == kAllBits) return -1;
        archive->CurrentDir = dir.Parent;
        return 0;
    }
    return WalkArchivePath(archive, text, restoreOnFailure, lastKey, nullptr);
}

int FindArchiveEntry(ARCHIVE *archive, const void *path, ARCHIVE_FILE_ENTRY *entry) {
    const uint8_t *text = static_cast<const uint8_t *>(path);
    uint64_t saved = archive->CurrentDir;
    ARCHIVE_NAME_KEY key;
    int result = -1;
    if (!HasSeparator(archive->Encoding, text)) {
        result = MakeArchiveNameKey(archive, text, &key, nullptr);
    } else {
        int failedAt = 0;
        if (WalkArchivePath(archive, text, 0, &key, &failedAt) != 0 && IsLastComponent(archive, text, failedAt))
            result = 0;
    }
    if (result == 0) result = FindInCurrentDir(archive, &key, false, entry);
    archive->CurrentDir = saved;
    return result;
}

int LocateArchiveFile(ARCHIVE *archive, int nameEncoding, const void *name, int *outOffset, int *outSize) {
    uint8_t converted[4096];
    const void *lookup = name;
    if (nameEncoding != archive->Encoding) {
        wchar_t wide[2048];
        ConvertArchiveTextToWide(nameEncoding, name, 4096, wide, sizeof(wide));
        if (ConvertWideToArchiveText(archive->Encoding, wide, converted, sizeof(converted)) != 0) return -1;
        lookup = converted;
    }
    while (!FinishArchiveLoad(archive)) Sleep(0);
    ARCHIVE_FILE_ENTRY entry;
    if (FindArchiveEntry(archive, lookup, &entry) != 0) return -1;
    if (outOffset) *outOffset = static_cast<int>(archive->Header.DataAreaStart + entry.DataOffset);
    if (outSize) *outSize = static_cast<int>(entry.DataSize);
    return 0;
}

}  // namespace Ruvio
