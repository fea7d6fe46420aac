// Archive member streams (stored members read in place, packed members decoded whole when
// opened) and wildcard finds in archive directories.
#include "RvArchive_.h"

#include "RvCLib.h"
#include "RvLog.h"
#include "RvMemory.h"
#include "Windows/RvFileWin.h"

namespace Ruvio {

namespace {

// Opens archive members as streams and lists directory entries that match a wildcard. A packed
// member is decoded whole into memory, while a stored one is read piece by piece from the image or
// from the stream's own file handle. An asynchronous disk read leaves PendingOperation set, and
// CompleteArchiveStreamLoad must finish it, removing the keystream and decoding, before its bytes
// can be used; reading, seeking and closing wait for that themselves. A find keeps only a
// directory, a folded pattern and the next index, so each call resumes after the previous match.
constexpr int kFindNameBytes = ARCHIVE_NAME_KEY_BYTES + 8;

// The version decides where a member's keystream begins: below 5 it follows the position in the
// archive, from 5 on it depends only on the member's size and the offset inside it.
bool IsOldKeystream(const ARCHIVE *archive) { return archive->Header.Version < 5; }

// DataOffset counts from the data area, so the area's start is added to get a position that serves
// both the file and the memory image.
uint64_t MemberStart(const ARCHIVE *archive, const ARCHIVE_FILE_ENTRY *entry) {
    return archive->Header.DataAreaStart + entry->DataOffset;
}

// The keystream position of byte memberOffset of a member's stored bytes.
int64_t MemberKeystreamPosition(const ARCHIVE *archive, const ARCHIVE_FILE_ENTRY *entry, int64_t memberOffset) {
    // With a member starting at 300, a DataSize of 50 and a memberOffset of 8, an old archive
    // gives 308 and a newer one gives 58.
    if (IsOldKeystream(archive)) return static_cast<int64_t>(MemberStart(archive, entry)) + memberOffset;
    return static_cast<int64_t>(entry->DataSize) + memberOffset;
}

// Returns -1 so that a caller can log and fail in one statement. An empty Path is shown as the
// in-memory label.
int LogBrokenMember(const ARCHIVE *archive) {
    LogFormatUtf16(L"アーカイブファイル %ls の圧縮データが壊れています", archive->Path[0] ? archive->Path : L"(メモリ)");
    return -1;
}

// Every way of opening a packed member decodes it here. The decoded block is allocated only once
// the packed block's own header agrees with the entry and its items, followed without writing,
// make that size: neither a table's decoded size nor a header's is trusted alone.
int DecodeMember(ARCHIVE_STREAM *stream, const uint8_t *packed) {
    const ARCHIVE_FILE_ENTRY *entry = &stream->Entry;
    if (MeasureArchiveLz(packed, entry->PackedSize, entry->DataSize) == 0) {
        // The int cast comes after the measuring step, so a size that the packed data does not
        // support never reaches the allocator.
        stream->DecodedMember = static_cast<uint8_t *>(AllocTracked(static_cast<int>(entry->DataSize), RV_HERE));
        if (stream->DecodedMember &&
            DecompressArchiveLz(packed, entry->PackedSize, stream->DecodedMember, entry->DataSize) == 0)
            return 0;
    }
    // An asynchronous open has already reported success by the time decoding runs, so the failure
    // is kept in the stream, where ReadArchiveStream sees it and returns 0.
    stream->Failed = 1;
    return LogBrokenMember(stream->Archive);
}

void FreeBuffers(ARCHIVE_STREAM *stream) {
    FreeTracked(stream->DecodedMember);
    FreeTracked(stream->PackedBuffer);
    stream->DecodedMember = nullptr;
    stream->PackedBuffer = nullptr;
}

int LoadPackedMember(ARCHIVE_STREAM *stream) {
    ARCHIVE *archive = stream->Archive;
    const ARCHIVE_FILE_ENTRY *entry = &stream->Entry;
    int packedBytes = static_cast<int>(entry->PackedSize);
    // With ImageUnchanged clear, the image bytes are decoded directly, with no keystream step and
    // no packed copy.
    if (archive->InMemory && !archive->ImageUnchanged) return DecodeMember(stream, archive->Image + MemberStart(archive, entry));
    stream->PackedBuffer = static_cast<uint8_t *>(AllocTracked(packedBytes, RV_HERE));
    if (!stream->PackedBuffer) return -1;
    int result = 0;
    if (archive->InMemory) {
        // The keystream is removed from a private copy because the image must keep its stored
        // bytes for other members and later opens.
        CopyBytes(stream->PackedBuffer, archive->Image + MemberStart(archive, entry), packedBytes);
        XorArchiveKeystream(stream->PackedBuffer, packedBytes, MemberKeystreamPosition(archive, entry, 0), archive->Key);
        result = DecodeMember(stream, stream->PackedBuffer);
    } else {
        // Kept for CompleteArchiveStreamLoad, which needs this position to remove the keystream of
        // an old archive.
        stream->LastReadFilePosition = static_cast<int64_t>(MemberStart(archive, entry));
        DiskFileSeek(stream->File, stream->LastReadFilePosition, SEEK_ORIGIN_START);
        if (stream->ASyncRead) {
            DiskFileRead(stream->PackedBuffer, 1, packedBytes, stream->File);
            // Operation 1 marks a packed member on its way into PackedBuffer. The buffer must stay
            // allocated until the read is completed, so this path returns before the free below.
            stream->PendingOperation = 1;
            return 0;
        }
        int64_t got = ReadArchiveDecrypted(stream->PackedBuffer, packedBytes, stream->File, archive->Key,
                                           IsOldKeystream(archive) ? -1 : static_cast<int64_t>(entry->DataSize));
        // A short read is reported as broken data without trying to decode the partial block.
        result = got == packedBytes ? DecodeMember(stream, stream->PackedBuffer) : LogBrokenMember(archive);
    }
    // Decoding has made its own block, so the packed copy is dropped whether or not it succeeded.
    FreeTracked(stream->PackedBuffer);
    stream->PackedBuffer = nullptr;
    return result;
}

// Polls with a short sleep until the pending read is finished and processed. A synchronous stream
// passes at once, because CompleteArchiveStreamLoad answers 1 for it.
void WaitForPending(ARCHIVE_STREAM *stream) {
    while (!CompleteArchiveStreamLoad(stream)) Sleep(1);
}

// ---- paths and names of finds ----

int CharacterBytesOf(int encoding, const uint8_t *p) { return GetArchiveCharBytes(encoding, p); }
uint32_t AsciiAt(int encoding, const uint8_t *p, int bytes) { return GetArchiveAsciiAt(encoding, p, bytes); }

// Copies a terminated text within outBytes (cut at a character boundary, always terminated).
void CopyText(int encoding, const uint8_t *text, uint8_t *out, int outBytes) {
    int unit = GetArchiveCodeUnitBytes(encoding);
    int written = 0;
    // Room for one code unit is held back for the terminator. With 8 output bytes and 2-byte
    // units, three 2-byte characters fit; a fourth would need 6 + 2 + 2 = 10 bytes and stops the
    // loop.
    for (int bytes; (bytes = CharacterBytesOf(encoding, text + written)) != 0 && written + bytes + unit <= outBytes;)
        written += bytes;
    CopyBytes(out, text, written);
    FillBytes(out + written, 0, unit);
}

// Splits at the last backslash, slash or colon.
void SplitArchivePath(int encoding, const uint8_t *path, uint8_t *namePart, int nameBytes, uint8_t *dirPart, int dirBytes) {
    int split = -1;
    int splitBytes = 0;
    int position = 0;
    // Steps by whole characters, because in an encoding such as Shift-JIS the second byte of a
    // character can equal a backslash.
    for (int bytes; (bytes = CharacterBytesOf(encoding, path + position)) != 0; position += bytes) {
        uint32_t c = AsciiAt(encoding, path + position, bytes);
        if (c == '\\' || c == '/' || c == ':') {
            split = position;
            splitBytes = bytes;
        }
    }
    int unit = GetArchiveCodeUnitBytes(encoding);
    // Without a separator the whole text is the name, and the empty directory part tells
    // FindFirstInArchive to use the current directory.
    if (split < 0) {
        CopyText(encoding, path, namePart, nameBytes);
        FillBytes(dirPart, 0, unit);
        return;
    }
    // The separator goes to neither part: "a/b/c.png" splits at position 3 into the directory
    // "a/b" and the name "c.png".
    CopyText(encoding, path + split + splitBytes, namePart, nameBytes);
    int dirLength = split + unit <= dirBytes ? split : dirBytes - unit;
    CopyBytes(dirPart, path, dirLength);
    FillBytes(dirPart + dirLength, 0, unit);
}

// The stored name of an entry as a terminated text (stored names need not be terminated).
void CopyEntryName(const ARCHIVE *archive, const ARCHIVE_FILE_ENTRY *entry, int upperCase, uint8_t *out) {
    int bytes = 0;
    const uint8_t *name = GetArchiveEntryName(archive, entry, upperCase, &bytes);
    // The output must hold kFindNameBytes. Limiting the name to ARCHIVE_NAME_KEY_BYTES leaves at
    // least 8 zero bytes behind it, which end the text in one-byte and wide encodings alike.
    if (bytes > ARCHIVE_NAME_KEY_BYTES) bytes = ARCHIVE_NAME_KEY_BYTES;
    CopyBytes(out, name, bytes);
    FillBytes(out + bytes, 0, kFindNameBytes - bytes);
}

// The text "." or ".." in the archive's encoding.
void MakeDotName(int encoding, int dots, uint8_t *out) {
    FillBytes(out, 0, kFindNameBytes);
    wchar_t text[3] = {L'.', dots == 2 ? L'.' : L'\0', L'\0'};
    ConvertWideToArchiveText(encoding, text, out, kFindNameBytes);
}

// Fetches the name again with upperCase 0 for reporting, since the copy used for matching was
// taken with upperCase 1. Size is the decoded size, also for a packed member.
void FillEntryInfo(const ARCHIVE *archive, const ARCHIVE_FILE_ENTRY *entry, FILE_FIND_INFO *info) {
    uint8_t name[kFindNameBytes];
    CopyEntryName(archive, entry, 0, name);
    FillBytes(info, 0, sizeof(*info));
    ConvertArchiveTextToWide(archive->Encoding, name, kFindNameBytes, info->Name, sizeof(info->Name));
    info->IsDirectory = (entry->Attributes & ARCHIVE_ATTRIBUTE_DIRECTORY) ? 1 : 0;
    info->Size = entry->DataSize;
    WinFileTimeToDateTime(entry->CreationTime, &info->CreationTime);
    WinFileTimeToDateTime(entry->LastWriteTime, &info->LastWriteTime);
}

// Tests entries from the find's next index; fills the info of the first match.
int FindNextMatch(ARCHIVE_FIND *find, FILE_FIND_INFO *info) {
    ARCHIVE *archive = find->Archive;
    ARCHIVE_DIR_ENTRY dir;
    if (GetArchiveDirEntry(archive, find->Directory, &dir) != 0) return -1;
    // A Parent of all ones marks a directory without a parent, which lists only "."; others also
    // list "..". The dot names follow the real entries: with Count 3 and a parent, indexes 0 to 2
    // are entries, 3 is "." and 4 is "..".
    uint64_t dotEntries = dir.Parent == ~0ull ? 1 : 2;
    uint64_t entryBytes = static_cast<uint64_t>(GetArchiveFileEntrySize(archive));
    uint8_t name[kFindNameBytes];
    for (; find->NextIndex < dir.Count + dotEntries; find->NextIndex++) {
        uint64_t index = find->NextIndex;
        ARCHIVE_FILE_ENTRY entry;
        if (index < dir.Count) {
            // Directory entries lie one after another, and their size depends on the archive, so
            // the offset is computed from entryBytes and not from a struct size.
            GetArchiveFileEntry(archive, dir.FirstEntry + index * entryBytes, &entry);
            CopyEntryName(archive, &entry, 1, name);
        } else {
            MakeDotName(archive->Encoding, static_cast<int>(index - dir.Count) + 1, name);
        }
        if (MatchArchiveWildcard(archive, name, find->Pattern) != 0) continue;
        if (info) {
            if (index < dir.Count) {
                FillEntryInfo(archive, &entry, info);
            } else {
                FillBytes(info, 0, sizeof(*info));
                ConvertArchiveTextToWide(archive->Encoding, name, kFindNameBytes, info->Name, sizeof(info->Name));
            }
        }
        // Returning skips the loop's own increment. Without this step the next call would report
        // the same entry again.
        find->NextIndex++;
        return 0;
    }
    return -1;
}

}  // namespace

// ---- member streams ----

int OpenArchiveStream(ARCHIVE_STREAM *stream, ARCHIVE *archive, const void *name, int asyncRead) {
    while (!FinishArchiveLoad(archive)) Sleep(0);
    // Overwrites the whole stream, so a stream that is still open must be closed before it is
    // passed in again.
    FillBytes(stream, 0, sizeof(*stream));
    stream->Archive = archive;
    stream->ASyncRead = asyncRead;
    if (FindArchiveEntry(archive, name, &stream->Entry) != 0) return -1;
    if (!archive->InMemory) {
        // Each stream opens its own handle, so its file position and pending read are independent
        // of other streams.
        stream->File = DiskFileOpen(archive->Path, 0, 1, 0);
        if (!stream->File) return -1;
    }
    // A stored member needs no preparation, and a packed one of size 0 has nothing to decode; its
    // first read finds no bytes left and sets EndFlag.
    if (!IsArchiveEntryPacked(archive, &stream->Entry) || stream->Entry.DataSize == 0) return 0;
    // For an asynchronous disk load, success here means only that the read was started. A decoding
    // failure shows later, as reads that return 0.
    if (LoadPackedMember(stream) != 0) {
        CloseArchiveStream(stream);
        return -1;
    }
    return 0;
}

int64_t ReadArchiveStream(ARCHIVE_STREAM *stream, void *dest, uint64_t bytes) {
    // An earlier read may still be using the file, or the packed member may not be decoded yet.
    if (stream->ASyncRead) WaitForPending(stream);
    if (stream->Failed || stream->EndFlag) return 0;
    const ARCHIVE_FILE_ENTRY *entry = &stream->Entry;
    ARCHIVE *archive = stream->Archive;
    // Does not wrap below zero, because SeekArchiveStream keeps Position within 0 to DataSize and
    // reads are cut to what is left.
    uint64_t left = entry->DataSize - static_cast<uint64_t>(stream->Position);
    if (left == 0) {
        // Set only by a read that starts at the end. The read that delivers the last bytes returns
        // their count and leaves the flag clear.
        stream->EndFlag = 1;
        return 0;
    }
    if (bytes > left) bytes = left;
    int64_t got = static_cast<int64_t>(bytes);
    if (stream->DecodedMember) {
        CopyBytes(dest, stream->DecodedMember + stream->Position, static_cast<int>(bytes));
    } else if (archive->InMemory) {
        CopyBytes(dest, archive->Image + MemberStart(archive, entry) + stream->Position, static_cast<int>(bytes));
        // The stored bytes are copied first and the keystream removed in dest, so the image stays
        // as it was.
        if (archive->ImageUnchanged)
            XorArchiveKeystream(dest, got, MemberKeystreamPosition(archive, entry, stream->Position), archive->Key);
    } else {
        int64_t filePosition = static_cast<int64_t>(MemberStart(archive, entry)) + stream->Position;
        // Seeks only move Position, so the file is brought into line here, and consecutive reads
        // need no seek.
        if (DiskFileTell(stream->File) != filePosition) DiskFileSeek(stream->File, filePosition, SEEK_ORIGIN_START);
        if (stream->ASyncRead) {
            DiskFileRead(dest, 1, static_cast<size_t>(bytes), stream->File);
            // Operation 2 marks a read straight into the caller's memory. That memory must stay
            // valid, and its contents are still under the keystream, until
            // CompleteArchiveStreamLoad has returned 1.
            stream->PendingOperation = 2;
            stream->PendingDestination = static_cast<uint8_t *>(dest);
            stream->PendingSize = got;
            // The offset is saved before Position moves on below, since the keystream position
            // belongs to the start of this read.
            stream->PendingMemberOffset = stream->Position;
            stream->LastReadFilePosition = filePosition;
        } else {
            got = ReadArchiveDecrypted(dest, got, stream->File, archive->Key,
                                       MemberKeystreamPosition(archive, entry, stream->Position));
        }
    }
    stream->EndFlag = 0;
    // For an asynchronous read this is the requested count, added before the data has arrived.
    stream->Position += got;
    return got;
}

int SeekArchiveStream(ARCHIVE_STREAM *stream, int64_t offset, int origin) {
    // Finishes the read in progress before Position changes.
    WaitForPending(stream);
    int64_t size = static_cast<int64_t>(stream->Entry.DataSize);
    int64_t target = offset;
    if (origin == SEEK_ORIGIN_CURRENT) target += stream->Position;
    else if (origin == SEEK_ORIGIN_END) target += size;
    // Targets outside the member are clamped and still return 0. In a member of 100 bytes, 50 past
    // position 80 becomes 100, and -10 from the end becomes 90.
    if (target > size) target = size;
    if (target < 0) target = 0;
    stream->Position = target;
    stream->EndFlag = 0;
    return 0;
}

// Returns 1 when nothing is pending any more and 0 while the disk is still busy. Keystream removal
// and decoding run inside the call that first finds the file idle.
int CompleteArchiveStreamLoad(ARCHIVE_STREAM *stream) {
    if (!stream->ASyncRead || stream->PendingOperation == 0) return 1;
    if (stream->File && !DiskFileIsIdle(stream->File)) return 0;
    ARCHIVE *archive = stream->Archive;
    const ARCHIVE_FILE_ENTRY *entry = &stream->Entry;
    if (stream->PendingOperation == 1) {
        int64_t position = IsOldKeystream(archive) ? stream->LastReadFilePosition : static_cast<int64_t>(entry->DataSize);
        XorArchiveKeystream(stream->PackedBuffer, static_cast<int64_t>(entry->PackedSize), position, archive->Key);
        // The result is not returned from here; a failed decode is recorded in Failed.
        DecodeMember(stream, stream->PackedBuffer);
        FreeTracked(stream->PackedBuffer);
        stream->PackedBuffer = nullptr;
    } else {
        int64_t position = IsOldKeystream(archive) ? stream->LastReadFilePosition
                                                   : MemberKeystreamPosition(archive, entry, stream->PendingMemberOffset);
        XorArchiveKeystream(stream->PendingDestination, stream->PendingSize, position, archive->Key);
    }
    // Cleared only after the keystream step, which must run exactly once: applying the same XOR
    // again would restore the encrypted bytes.
    stream->PendingOperation = 0;
    return 1;
}

int CloseArchiveStream(ARCHIVE_STREAM *stream) {
    // A read in progress still writes into PackedBuffer or the caller's memory and uses the file,
    // so neither may be released before it ends.
    WaitForPending(stream);
    FreeBuffers(stream);
    if (stream->File) DiskFileClose(stream->File);
    FillBytes(stream, 0, sizeof(*stream));
    return 0;
}

// ---- finds ----

int MatchArchiveWildcard(const ARCHIVE *archive, const uint8_t *name, const uint8_t *pattern) {
    int encoding = archive->Encoding;
    for (;;) {
        int nameBytes = CharacterBytesOf(encoding, name);
        int patternBytes = CharacterBytesOf(encoding, pattern);
        if (nameBytes == 0 || patternBytes == 0) return 0;
        uint32_t p = AsciiAt(encoding, pattern, patternBytes);
        if (p == '*') {
            // A run of stars acts as one star.
            while (patternBytes != 0 && AsciiAt(encoding, pattern, patternBytes) == '*') {
                pattern += patternBytes;
                patternBytes = CharacterBytesOf(encoding, pattern);
            }
            if (patternBytes == 0) return 0;
            // Moves to the first name character equal to the one after the star. For "*.PNG" and
            // "A.PNG" it passes "A", stops at the dot and lets the main loop compare the rest.
            // Lengths are compared first, so characters of different byte counts are never equal.
            while (nameBytes != 0 && (nameBytes != patternBytes || CompareBytes(name, pattern, nameBytes) != 0)) {
                name += nameBytes;
                nameBytes = CharacterBytesOf(encoding, name);
            }
            if (nameBytes == 0) return -1;
        } else if (p != '?' && (nameBytes != patternBytes || CompareBytes(name, pattern, nameBytes) != 0)) {
            return -1;
        }
        // A question mark takes one whole character, whatever its byte length.
        name += nameBytes;
        pattern += patternBytes;
    }
}

ARCHIVE_FIND *FindFirstInArchive(ARCHIVE *archive, const void *pathPattern, FILE_FIND_INFO *info) {
    while (!FinishArchiveLoad(archive)) Sleep(0);
    int encoding = archive->Encoding;
    uint8_t namePart[1536];
    uint8_t dirPart[1536];
    SplitArchivePath(encoding, static_cast<const uint8_t *>(pathPattern), namePart, sizeof(namePart), dirPart, sizeof(dirPart));
    // Matching is done on names fetched with upperCase 1, so the pattern and directory are folded
    // as well. Only the local copies change, not the caller's text.
    FoldArchiveText(encoding, namePart);
    FoldArchiveText(encoding, dirPart);
    uint64_t directory = archive->CurrentDir;
    if (CharacterBytesOf(encoding, dirPart) != 0) {
        // ChangeArchiveDir resolves the path by moving CurrentDir. The old value is put back
        // before the result is tested, so a failed lookup leaves the archive where it was too.
        uint64_t saved = archive->CurrentDir;
        int changed = ChangeArchiveDir(archive, dirPart, 1, nullptr);
        directory = archive->CurrentDir;
        archive->CurrentDir = saved;
        if (changed != 0) return nullptr;
    }
    // Zeroed memory makes NextIndex start at the first entry.
    ARCHIVE_FIND *find = static_cast<ARCHIVE_FIND *>(AllocTrackedZeroed(sizeof(ARCHIVE_FIND), RV_HERE));
    if (!find) return nullptr;
    find->Archive = archive;
    find->Directory = directory;
    CopyText(encoding, namePart, find->Pattern, sizeof(find->Pattern));
    // The first match is fetched at once, so a pattern that matches nothing gives null and not an
    // empty find.
    if (FindNextMatch(find, info) != 0) {
        FreeTracked(find);
        return nullptr;
    }
    return find;
}

// NextIndex already lies past the last match. After the final one it stays at the end, so repeated
// calls keep returning -1.
int FindNextInArchive(ARCHIVE_FIND *find, FILE_FIND_INFO *info) { return FindNextMatch(find, info); }

}  // namespace Ruvio
