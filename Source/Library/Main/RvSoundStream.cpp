// Stream sounds: a one-second looping voice refilled, while it plays, from up to three entries
// decoded on the fly; loop points, the end of the data and the played position.
#include "RvCLib.h"
#include "RvLog.h"
#include "RvMemory.h"
#include "RvSoftSound.h"
#include "RvSoundInternal.h"

#include <climits>

namespace Ruvio {

namespace {

// With 44100 Hz 16-bit stereo (4-byte frames, 176400 bytes a second) Buffer is 176400, FirstFill
// and Guard are 132300, and Step is 22048, which is 22050 cut to whole frames.
struct STREAM_SIZES {
    int Buffer;     // B: one second, whole frames rounded up
    int FirstFill;  // F: three quarters of a second, rounded down
    int Step;       // T: an eighth of a second, rounded down
    int Guard;      // G: three quarters of a second, rounded up
};

// Each size is a frame count times the block align, so a fill planned from it holds whole frames.
// A block align of 0 would divide by zero; AddSoundStreamEntry refuses such a format before
// storing it in the record.
STREAM_SIZES StreamSizes(const WAVEFORMATEX &format) {
    uint64_t a = format.nBlockAlign;
    uint64_t A = format.nAvgBytesPerSec;
    uint64_t threeQuarters = (A * 192) >> 8;
    STREAM_SIZES sizes;
    sizes.Buffer = static_cast<int>(a * (((A & 0xFFFFFF) + a - 1) / a));
    sizes.FirstFill = static_cast<int>(a * (threeQuarters / a));
    sizes.Step = static_cast<int>(a * ((A >> 3) / a));
    sizes.Guard = static_cast<int>(a * ((threeQuarters + a - 1) / a));
    return sizes;
}

// The lock of one refill: region 2, when there is one, starts at buffer offset 0.
struct STREAM_LOCK {
    int Offset;
    uint8_t *Region1;
    uint8_t *Region2;
    int Size1;
    int Size2;
    // In each region Written plus Room stays equal to Size, as MarkWritten moves bytes from one to
    // the other. Region 2 is used only once Room1 is 0.
    int Written1;
    int Written2;
    int Room1;
    int Room2;
};

// Gives the buffer offset of the next byte to be written. With a 1000-byte buffer, a lock at 900
// whose 100 bytes are all written and no region 2 gives 1000, which wraps to 0. When region 1 is
// full and region 2 exists, Written2 is already the offset, because that region starts at 0.
int NextWritePosition(const STREAM_LOCK &lock, int bufferBytes) {
    if (lock.Room1 > 0 || lock.Region2 == nullptr) {
        int position = lock.Offset + lock.Written1;
        return bufferBytes > 0 && position >= bufferBytes ? position - bufferBytes : position;
    }
    return lock.Written2;
}

// Strictly inside the circular interval that runs forward from `from` to `to`.
bool StrictlyInside(int from, int to, int p) {
    // From 800 to 200 in a 1000-byte buffer, 900 and 100 are inside and 500 is not. Equal ends
    // make an empty interval, not a full circle.
    if (from < to) return from < p && p < to;
    if (from > to) return p > from || p < to;
    return false;
}

// From 900 to 30 in a 1000-byte buffer is 130. Equal positions give 0, so a whole lap looks the
// same as no movement.
int ForwardDistance(int from, int to, int bufferBytes) {
    int distance = to - from;
    return distance < 0 ? distance + bufferBytes : distance;
}

int RoomLeft(const STREAM_LOCK &lock) { return lock.Room1 + lock.Room2; }

// Hands out the next piece of the lock to write into.
uint8_t *NextPiece(STREAM_LOCK *lock, int *room) {
    if (lock->Room1 > 0) {
        *room = lock->Room1;
        return lock->Region1 + lock->Written1;
    }
    *room = lock->Room2;
    return lock->Room2 > 0 ? lock->Region2 + lock->Written2 : nullptr;
}

// The count must not exceed the room NextPiece just reported. It is charged to a single region,
// and a larger count would make that region's Room negative instead of running on into the next.
void MarkWritten(STREAM_LOCK *lock, int bytes) {
    if (lock->Room1 > 0) {
        lock->Written1 += bytes;
        lock->Room1 -= bytes;
    } else {
        lock->Written2 += bytes;
        lock->Room2 -= bytes;
    }
}

// Loops because the lock may be split in two and the converter may deliver less than asked. A
// result below the request means that the lock filled up or the converter had nothing more to
// give; 0 is what sends FillFromEntries to AdvanceStreamEntry.
int ReadStreamIntoLock(STREAM_LOCK *lock, SOUND_CONVERTER *converter, int bytes) {
    int delivered = 0;
    while (delivered < bytes) {
        int room = 0;
        uint8_t *piece = NextPiece(lock, &room);
        if (piece == nullptr) break;
        int want = room < bytes - delivered ? room : bytes - delivered;
        int read = ReadSoundConverter(converter, piece, want);
        if (read <= 0) break;
        MarkWritten(lock, read);
        delivered += read;
    }
    return delivered;
}

// Stops when the lock is full, so a caller may ask for more bytes than there is room for.
void FillStreamSilence(SOUND_RECORD *record, STREAM_LOCK *lock, int bytes) {
    int value = record->Format.wBitsPerSample == 8 ? 127 : 0;
    while (bytes > 0) {
        int room = 0;
        uint8_t *piece = NextPiece(lock, &room);
        if (piece == nullptr) break;
        int count = room < bytes ? room : bytes;
        FillBytes(piece, value, count);
        MarkWritten(lock, count);
        bytes -= count;
    }
}

// Bytes of a count of sample frames. A loop point near the end of a long sound times the frame
// size does not fit an int, so every loop point meets a byte count in 64 bits.
int64_t FramesToBytes(int frames, int align) { return static_cast<int64_t>(frames) * align; }

SOUND_STREAM_ENTRY *CurrentEntry(SOUND_RECORD *record) { return &record->Stream.Entries[record->Stream.CurrentEntry]; }

// EntryReadBytes must be set before this call: it is the byte position in the decoded data, and
// the converter seeks by frames.
void SeekCurrentEntry(SOUND_RECORD *record) {
    int align = record->Format.nBlockAlign;
    SeekSoundConverter(&CurrentEntry(record)->Converter, record->Stream.EntryReadBytes / align);
}

// Decides what follows when the current entry has no more to give: loop back, repeat, go to the
// next entry, restart the list, or drain. 0 lets FillFromEntries carry on; -1 ends this round
// because an earlier wrap has not been played yet.
int AdvanceStreamEntry(SOUND_RECORD *record, STREAM_LOCK *lock, int cursor) {
    SOUND_STREAM_STATE *stream = &record->Stream;
    SOUND_STREAM_ENTRY *entry = CurrentEntry(record);
    int align = record->Format.nBlockAlign;
    // Just the low byte counts, read as signed, so both -1 and 255 mean an endless loop.
    int loopCount = static_cast<int8_t>(entry->LoopCount & 0xFF);
    stream->RepeatCount++;
    if (loopCount == -1) {
        // There is one LoopWrapPosition, so a second wrap cannot be recorded until
        // UpdateStreamPlayPosition sees the cursor pass the first and clears LoopPending. A loop
        // shorter than the queued data therefore fills the buffer over several rounds.
        if (stream->LoopPending) return -1;
        int64_t loopStartBytes = FramesToBytes(entry->LoopStart, align);
        stream->EntryReadBytes = loopStartBytes > INT_MAX ? INT_MAX : static_cast<int>(loopStartBytes);
        stream->LoopPending = 1;
        // The wrap is noted where the next byte will go: once the cursor passes that offset, the
        // played position restarts from the loop start.
        stream->LoopPlayedBytes = stream->EntryReadBytes;
        stream->LoopWrapPosition = NextWritePosition(*lock, stream->BufferBytes);
        SeekCurrentEntry(record);
        return 0;
    }
    // A loop count of 2 plays the entry three times: the first two ends raise RepeatCount to 1 and
    // 2 and start again, and the third passes the limit. No wrap is recorded here, so PlayedBytes
    // goes on growing across the repeats.
    if (stream->RepeatCount <= loopCount) {
        stream->EntryReadBytes = 0;
        SeekCurrentEntry(record);
        return 0;
    }
    bool last = stream->CurrentEntry + 1 >= stream->EntryCount;
    // Play type 3 restarts the whole list, which also needs the single wrap record, so it waits
    // while one is pending.
    if (last && stream->PlayType == 3 && stream->LoopPending) return -1;
    stream->RepeatCount = 0;
    stream->CurrentEntry++;
    if (last) {
        stream->AllPlayed = 1;
        if (stream->PlayType != 3) {
            // CurrentEntry was just moved past the last entry; it must be a valid index again,
            // since FillFromEntries looks up the current entry after this returns.
            stream->CurrentEntry = stream->EntryCount - 1;
            stream->Draining = 1;
            // These values must be taken before the silence is written, because every write moves
            // the next write position. PendingAtEnd is the number of real bytes still ahead of the
            // cursor, which DrainedDataHasPlayed waits for.
            stream->EndPosition = NextWritePosition(*lock, stream->BufferBytes);
            stream->CursorAtEnd = cursor;
            stream->PendingAtEnd = ForwardDistance(cursor, stream->EndPosition, stream->BufferBytes);
            stream->PlayedBytesAtEnd = stream->PlayedBytes;
            // The voice loops its buffer, so without silence after the end the cursor would run
            // into data from an earlier lap.
            FillStreamSilence(record, lock, StreamSizes(record->Format).Step);
            return 0;
        }
        stream->CurrentEntry = 0;
        stream->LoopPlayedBytes = 0;
        stream->LoopPending = 1;
        stream->LoopWrapPosition = NextWritePosition(*lock, stream->BufferBytes);
    }
    stream->EntryReadBytes = 0;
    SeekCurrentEntry(record);
    return 0;
}

// Reads decoded data into the lock until it is full or the data cannot go on this round.
void FillFromEntries(SOUND_RECORD *record, STREAM_LOCK *lock, int cursor) {
    SOUND_STREAM_STATE *stream = &record->Stream;
    int align = record->Format.nBlockAlign;
    // Each pass either reads some data or moves the stream on. Whatever stays unfilled is not
    // counted as written, so the next refill starts from there.
    while (RoomLeft(*lock) > 0 && !stream->Draining) {
        int entryIndex = stream->CurrentEntry;
        SOUND_STREAM_ENTRY *entry = CurrentEntry(record);
        int amount = RoomLeft(*lock);
        if (entry->LoopEnd >= 0) {
            // With 4-byte frames, LoopEnd 1000 and 3900 bytes read, at most 100 more bytes are
            // taken. The difference is negative when the position already lies past the end, as
            // after a seek, and then nothing is read and the entry advances at once.
            int64_t untilEnd = FramesToBytes(entry->LoopEnd, align) - stream->EntryReadBytes;
            if (untilEnd < amount) amount = untilEnd < 0 ? 0 : static_cast<int>(untilEnd);
        }
        int read = amount > 0 ? ReadStreamIntoLock(lock, &entry->Converter, amount) : 0;
        if (read > 0) {
            stream->EntryReadBytes += read;
            continue;
        }
        if (AdvanceStreamEntry(record, lock, cursor) != 0) break;
        entry = CurrentEntry(record);
        // The entry went back to a place at or beyond its own loop end, for example with a loop
        // start after the loop end. No byte could be read from there, so the round stops instead
        // of spinning.
        if (stream->CurrentEntry == entryIndex && entry->LoopEnd >= 0 && !stream->Draining &&
            stream->EntryReadBytes >= FramesToBytes(entry->LoopEnd, align))
            break;
    }
}

// On -1 nothing is locked and UnlockStream must not follow. A missing region gets room 0, which
// keeps NextPiece from handing it out.
int LockStream(SOUND_VOICE *voice, int offset, int bytes, STREAM_LOCK *lock) {
    *lock = STREAM_LOCK{};
    void *region1 = nullptr, *region2 = nullptr;
    int size1 = 0, size2 = 0;
    if (bytes <= 0 || SoundVoiceLock(voice, offset, bytes, &region1, &size1, &region2, &size2) != 0) return -1;
    lock->Offset = offset;
    lock->Region1 = static_cast<uint8_t *>(region1);
    lock->Region2 = static_cast<uint8_t *>(region2);
    lock->Size1 = lock->Room1 = region1 ? size1 : 0;
    lock->Size2 = lock->Room2 = region2 ? size2 : 0;
    return 0;
}

// Passes back the full locked sizes, not the written amounts; the callers advance the write
// position by the written bytes alone.
int UnlockStream(SOUND_VOICE *voice, const STREAM_LOCK &lock) {
    return SoundVoiceUnlock(voice, lock.Region1, lock.Size1, lock.Region2, lock.Size2);
}

// A failed query reads as position 0, so callers cannot tell it from the buffer start.
int ReadCursor(SOUND_VOICE *voice) {
    int play = 0;
    if (SoundVoiceGetPosition(voice, &play, nullptr) != 0) return 0;
    return play;
}

// The data has played out: stop and rewind, ready for the next play.
void FinishDrainedStream(SOUND_RECORD *record, SOUND_VOICE *voice) {
    // Leaves WritePosition, SafePosition and the buffer as they are, since StartStreamSound sets
    // the positions afresh. AllPlayed also keeps its value; RewindStream is what clears it.
    SOUND_STREAM_STATE *stream = &record->Stream;
    SoundVoiceStop(voice, 0);
    stream->Draining = 0;
    stream->LoopPending = 0;
    stream->EntryReadBytes = 0;
    stream->PlayedBytes = 0;
    stream->RepeatCount = 0;
    stream->CurrentEntry = 0;
    stream->Active = 0;
}

bool DrainedDataHasPlayed(SOUND_RECORD *record, int cursor) {
    SOUND_STREAM_STATE *stream = &record->Stream;
    // With a 1000-byte buffer, the cursor at 100 when the end was written and the end at 400, a
    // cursor at 450 or 50 has passed the data and one at 250 has not. A cursor that has lapped to
    // 150 fails this test too, and the byte count below catches it.
    if (StrictlyInside(stream->EndPosition, stream->CursorAtEnd, cursor)) return true;
    // The interval is empty when everything written had played already when the end was written.
    return stream->PlayedBytes - stream->PlayedBytesAtEnd >= stream->PendingAtEnd;
}

// A single subtraction is enough for the wrap, because one lock never covers more than the buffer.
// SafePosition trails WritePosition by Guard bytes around the circle, and the two must change
// together.
void AdvanceWritePosition(SOUND_STREAM_STATE *stream, const STREAM_SIZES &sizes, int written) {
    stream->WritePosition += written;
    if (stream->WritePosition >= stream->BufferBytes) stream->WritePosition -= stream->BufferBytes;
    stream->SafePosition = stream->WritePosition - sizes.Guard;
    if (stream->SafePosition < 0) stream->SafePosition += stream->BufferBytes;
}

// Runs under the sound lock taken by RefillStreamSound. Returns 0 for a sound that needs no
// refill, such as an inactive stream, and -1 both for failures and when enough data is already
// queued, so -1 alone does not mean that the stream is broken.
int RefillLocked(int sound, void *asyncData) {
    SOUND_RECORD *record = GetSoundRecord(sound, asyncData != nullptr);
    if (record == nullptr) return -1;
    SOUND_VOICE *voice = nullptr;
    if (!record->StreamFlag || ResolveStreamVoice(sound, record, &voice, 0) != 0 || !record->Stream.Active) return 0;
    SOUND_STREAM_STATE *stream = &record->Stream;
    STREAM_SIZES sizes = StreamSizes(record->Format);
    // Has to come before the fill: it clears LoopPending once the cursor has passed the wrap, and
    // only then may FillFromEntries loop again. It also brings PlayedBytes up to date for the
    // drain test.
    UpdateStreamPlayPosition(sound, -1, asyncData);
    STREAM_LOCK lock;

    if (stream->Draining) {
        int cursor = ReadCursor(voice);
        if (DrainedDataHasPlayed(record, cursor)) {
            FinishDrainedStream(record, voice);
            return 0;
        }
        cursor = ReadCursor(voice);
        if (StrictlyInside(stream->WritePosition, stream->SafePosition, cursor)) return -1;
        if (LockStream(voice, stream->WritePosition, sizes.Step, &lock) != 0) return -1;
        // While draining, each due refill puts another step of silence behind the last one, so the
        // looping buffer holds no old sound where the cursor goes next.
        FillStreamSilence(record, &lock, sizes.Step);
        UnlockStream(voice, lock);
        AdvanceWritePosition(stream, sizes, lock.Written1 + lock.Written2);
        return 0;
    }

    int cursor = 0;
    int bytes = 0;
    int offset = stream->WritePosition;
    if (SoundVoiceIsPlaying(voice) != 1) {
        // A voice that is not playing gets just its first fill, from offset 0. After that its
        // cursor does not use up data, so writing more could overwrite bytes not yet heard.
        if (stream->WritePosition != STREAM_FIRST_FILL_PENDING) return 0;
        cursor = ReadCursor(voice);
        offset = 0;
        bytes = sizes.FirstFill;
    } else {
        cursor = ReadCursor(voice);
        // A cursor strictly between the write and safe positions has more than Guard bytes ahead
        // of it. With a 176400-byte buffer, a write position of 100000 and a guard of 132300, the
        // safe position is 144100; a cursor at 120000 has 156400 bytes queued, so nothing is
        // written.
        if (StrictlyInside(stream->WritePosition, stream->SafePosition, cursor)) return -1;
        int w = stream->WritePosition;
        // The test above leaves the cursor between SafePosition and w, so in the first case no
        // wrap can lie between them. In the second case a cursor behind w is on the same lap, and
        // one further on must first run through the buffer end.
        int pending = w >= stream->SafePosition ? w - cursor : (cursor < w ? w - cursor : w + stream->BufferBytes - cursor);
        // The queued sound in 1/512 second, so 192 is three eighths of a second. The product is
        // formed in 64 bits because 512 times the pending bytes can overflow 32.
        unsigned queued = static_cast<unsigned>(static_cast<uint64_t>(static_cast<unsigned>(pending)) * 512 /
                                                record->Format.nAvgBytesPerSec);
        int align = record->Format.nBlockAlign;
        if (queued >= 192) {
            bytes = sizes.Step;
        } else {
            // Tops the queue up to about three eighths of a second in one go. At 176400 bytes a
            // second with 100 units queued, 92 are missing: 92 * 176400 / 512 gives 31696 bytes,
            // already whole 4-byte frames.
            uint64_t wanted = (static_cast<uint64_t>(192 - queued) * record->Format.nAvgBytesPerSec) >> 9;
            bytes = static_cast<int>(align * (wanted / align));
        }
    }
    if (LockStream(voice, offset, bytes, &lock) != 0) return -1;
    FillFromEntries(record, &lock, cursor);
    UnlockStream(voice, lock);
    int written = lock.Written1 + lock.Written2;
    // If the lock failed above, the pending mark is still set and the next refill tries the first
    // fill again. SafePosition 0 allows a refill for a cursor anywhere from the buffer start up to
    // the end of this first data.
    if (stream->WritePosition == STREAM_FIRST_FILL_PENDING) {
        stream->WritePosition = written;
        stream->SafePosition = 0;
        return 0;
    }
    AdvanceWritePosition(stream, sizes, written);
    return 0;
}

// ---- Entries ----

int ReadWholeStream(DATA_STREAM *stream, void **data, int *size) {
    // Leaves the source at its end. On success the block belongs to the caller, who releases it
    // with FreeTracked or hands it to an entry.
    stream->Functions.Seek(stream->Handle, 0, SEEK_ORIGIN_END);
    int64_t length = stream->Functions.Tell(stream->Handle);
    stream->Functions.Seek(stream->Handle, 0, SEEK_ORIGIN_START);
    // A negative length means that the position query failed. The extra byte keeps the allocation
    // above zero for an empty stream, and the upper limit keeps the length plus one within an int.
    void *block = (length >= 0 && length < 0x7FFFFFF0) ? AllocTracked(static_cast<int>(length) + 1, RV_HERE) : nullptr;
    if (block == nullptr) {
        LogFormatUtf16(L"ストリームの読み込みに必要なメモリの確保に失敗しました");
        return -1;
    }
    size_t read = stream->Functions.Read(block, 1, static_cast<size_t>(length), stream->Handle);
    *data = block;
    *size = static_cast<int>(read);
    return 0;
}

DATA_STREAM MemoryDataStream(MEMORY_STREAM *memory) { return DATA_STREAM{*GetMemoryStreamFunctions(), memory}; }

// On success the entry owns both the copy and the memory stream, and CloseEntry releases them. On
// failure the copy still belongs to the caller, which is why DataCopy goes back to null: otherwise
// it could be freed twice.
int OpenEntryOverCopy(SOUND_STREAM_ENTRY *entry, const SOUND_LOAD_PARAMS *params, void *copy, int size) {
    MEMORY_STREAM *memory = OpenMemoryStream(copy, size);
    if (memory == nullptr) return -1;
    entry->Stream = MemoryDataStream(memory);
    entry->DataCopy = copy;
    entry->DataCopySize = size;
    if (OpenSoundConverter(&entry->Converter, &entry->Stream, params->ConverterSkipFlags, params->VorbisSampleBytes,
                           params->OlderVorbisfile) != 0) {
        CloseMemoryStream(memory);
        entry->DataCopy = nullptr;
        return -1;
    }
    return 0;
}

// Points given by the caller win over those in the sound data. Found points go into params, not
// into the entry, so whoever supplied params has to apply them.
void TakeConverterLoopPoints(SOUND_LOAD_PARAMS *params, SOUND_STREAM_ENTRY *entry) {
    if (LoopPointsGiven(params)) return;
    int start = -1, end = -1;
    if (GetSoundConverterLoopPoints(&entry->Converter, &start, &end) == 0) {
        params->LoopStartSample = start;
        params->LoopEndSample = end;
    }
}

// Kind 0: the whole sound decoded now and kept as a WAVE image.
int OpenDecodedEntry(SOUND_STREAM_ENTRY *entry, const SOUND_LOAD_PARAMS *params, DATA_STREAM *source) {
    void *packed = nullptr;
    int packedSize = 0;
    if (ReadWholeStream(source, &packed, &packedSize) != 0) {
        LogFormatUtf16(L"音声データの読み込みに失敗しました");
        return -1;
    }
    MEMORY_STREAM *memory = OpenMemoryStream(packed, packedSize);
    DATA_STREAM temporary = MemoryDataStream(memory);
    SOUND_CONVERTER converter = {};
    WAVEFORMATEX format = {};
    void *pcm = nullptr;
    int pcmSize = 0;
    int result = -1;
    if (memory != nullptr && OpenSoundConverter(&converter, &temporary, params->ConverterSkipFlags,
                                                params->VorbisSampleBytes, params->OlderVorbisfile) == 0) {
        // The converter reads through the memory stream over the packed bytes, so it is closed
        // first, then the stream, and only then are the bytes freed.
        result = DecodeSoundConverterAll(&converter, &format, &pcm, &pcmSize);
        CloseSoundConverter(&converter);
    }
    if (memory) CloseMemoryStream(memory);
    FreeTracked(packed);
    if (result != 0) {
        LogFormatUtf16(L"音声データの変換に失敗しました");
        return -1;
    }
    int imageSize = 0;
    void *image = nullptr;
    // Only the 18 bytes of WAVEFORMATEX itself go into the image, so its count of extra bytes has
    // to be 0.
    format.cbSize = 0;
    BuildWaveImage(&image, &imageSize, &format, 18, pcm, pcmSize);
    FreeTracked(pcm);
    if (image == nullptr || OpenEntryOverCopy(entry, params, image, imageSize) != 0) {
        FreeTracked(image);
        LogFormatUtf16(L"音声データの変換に失敗しました");
        return -1;
    }
    return 0;
}

// Kind 2 keeps a memory copy of the still encoded data, kind 3 reads from the source itself, and
// other kinds are decoded in full. Owns becomes 1 when the entry no longer needs the source and
// the caller may close it; with 0 the source has to stay open as long as the entry.
int OpenEntry(SOUND_STREAM_ENTRY *entry, SOUND_LOAD_PARAMS *params, DATA_STREAM *stream, int kind, int *owns) {
    if (kind == 2) {
        void *copy = nullptr;
        int size = 0;
        if (ReadWholeStream(stream, &copy, &size) != 0) {
            LogFormatUtf16(L"音声データの読み込みに失敗しました");
            return -1;
        }
        if (OpenEntryOverCopy(entry, params, copy, size) != 0) {
            FreeTracked(copy);
            LogFormatUtf16(L"音声データのオープンに失敗しました");
            return -1;
        }
        TakeConverterLoopPoints(params, entry);
        *owns = 1;
        return 0;
    }
    if (kind == 3) {
        entry->Stream = *stream;
        if (OpenSoundConverter(&entry->Converter, &entry->Stream, params->ConverterSkipFlags,
                               params->VorbisSampleBytes, params->OlderVorbisfile) != 0) {
            LogFormatUtf16(L"音声データのオープンに失敗しました");
            return -1;
        }
        TakeConverterLoopPoints(params, entry);
        *owns = 0;
        return 0;
    }
    if (OpenDecodedEntry(entry, params, stream) != 0) return -1;
    *owns = 1;
    return 0;
}

// Releases in the order of use: the converter reads the stream, and the stream reads the copy. A
// kind 3 stream is the caller's source, closed here only if openedHere says that the library
// opened it.
void CloseEntry(SOUND_STREAM_ENTRY *entry, int openedHere) {
    CloseSoundConverter(&entry->Converter);
    if (entry->Kind != 3) {
        if (entry->Stream.Handle) entry->Stream.Functions.Close(entry->Stream.Handle);
    } else if (openedHere && entry->Stream.Handle) {
        entry->Stream.Functions.Close(entry->Stream.Handle);
    }
    FreeTracked(entry->DataCopy);
    *entry = SOUND_STREAM_ENTRY{};
}

// The first entry decides the format and makes the voice, or joins a union handle's voice.
int SetUpStreamVoice(SOUND_RECORD *record, int sound, int unionHandle, void *asyncData) {
    SOUND_STREAM_STATE *stream = &record->Stream;
    SOUND_RECORD *owner = unionHandle == -1 ? nullptr : GetSoundRecord(unionHandle, 0);
    // A voice can be shared only with a stream that has its own voice, not one that borrows, so
    // ResolveStreamVoice needs a single step to find the owner. If any condition fails, the sound
    // quietly gets a voice of its own.
    if (owner != nullptr && owner != record && owner->StreamFlag && owner->Stream.UnionHandle == -1 &&
        CompareBytes(&owner->Format, &record->Format, 18) == 0) {
        record->StreamFlag = 1;
        record->VoiceCount = 1;
        WinLockCriticalSection(&GetSoundModuleState()->StreamListLock, RV_HERE);
        // UpdateAllStreamSounds refills the sounds on this list, so a stream that borrows a voice
        // must join it as well.
        AddHandleListNode(&GetSoundModuleState()->StreamList.head, &stream->StreamListNode, sound, record);
        WinUnlockCriticalSection(&GetSoundModuleState()->StreamListLock);
        stream->UnionHandle = unionHandle;
        owner->Stream.UnionUsers++;
    } else {
        STREAM_SIZES sizes = StreamSizes(record->Format);
        if (CreateSoundVoices(&record->Format, sizes.Buffer, 1, 1, sound, -1, asyncData) != 0) return -1;
        stream->UnionHandle = -1;
        stream->BufferBytes = sizes.Buffer;
        record->Frequency = static_cast<int>(record->Format.nSamplesPerSec);
    }
    stream->UnionUsers = 0;
    stream->CurrentUser = -1;
    stream->DeleteAfterLastUser = 0;
    return 0;
}

// The entry counts only once EntryCount is raised near the end; each failure before that closes
// what was opened and leaves the source to the caller. The first entry fixes the format and sets
// up the voice, and later ones must match its 18 format bytes.
int AddSoundStreamEntry(SOUND_LOAD_PARAMS *params, DATA_STREAM *source, int loopCount, int sound, int kind,
                        int *owns, int unionHandle, void *asyncData) {
    *owns = 0;
    SOUND_RECORD *record = GetSoundRecord(sound, asyncData != nullptr);
    if (!IsSoundOutputReady() || record == nullptr) return -1;
    SOUND_STREAM_STATE *stream = &record->Stream;
    if (stream->EntryCount > 0) {
        if (!record->StreamFlag) {
            LogTextUtf16(L"ストリーム風サウンドではないサウンドデータが渡されました in AddSreamSound\n");
            return -1;
        }
        if (IsStreamSoundPlaying(sound) == 1) {
            LogTextUtf16(L"既に再生中のストリームサウンドデータにデータを追加しようとしました\n");
            return -1;
        }
        if (stream->EntryCount >= SOUND_MAX_STREAM_ENTRIES) {
            LogTextUtf16(L"ストリーム風サウンドの制御データ領域がいっぱいです\n");
            return -1;
        }
    }
    // The entry is opened where it stays: the Ogg libraries keep pointers into its converter.
    SOUND_STREAM_ENTRY &entry = stream->Entries[stream->EntryCount];
    entry = {};
    entry.Kind = kind;
    entry.LoopEnd = -1;
    source->Functions.Seek(source->Handle, 0, SEEK_ORIGIN_START);
    if (OpenEntry(&entry, params, source, kind, owns) != 0) {
        entry = {};
        return -1;
    }

    WAVEFORMATEX format = {};
    GetSoundConverterFormat(&entry.Converter, &format);
    // Later code divides by both fields: StreamSizes by the frame size and RefillLocked by the
    // byte rate.
    bool badFormat = format.nBlockAlign == 0 || format.nAvgBytesPerSec == 0;
    if (badFormat || (stream->EntryCount > 0 && CompareBytes(&format, &record->Format, 18) != 0)) {
        // Passing 0 keeps a kind 3 source open, because the caller closes it itself on failure and
        // would otherwise close it twice.
        CloseEntry(&entry, 0);
        *owns = 0;
        LogFormatUtf16(L"フォーマットの違う音声データは同時に使うことは出来ません");
        return -1;
    }
    if (stream->EntryCount == 0) {
        record->Format = format;
        if (SetUpStreamVoice(record, sound, unionHandle, asyncData) != 0) {
            CloseEntry(&entry, 0);
            *owns = 0;
            return -1;
        }
    }
    entry.LoopCount = loopCount;
    // The file and memory wrappers set this to 1 after success; for a stream handed in directly it
    // stays 0, so CloseEntry leaves a kind 3 source open.
    stream->EntryOpenedHere[stream->EntryCount] = 0;
    stream->EntryCount++;
    int64_t total = 0;
    // The total is counted afresh over all entries in 64 bits and then capped, because the sum of
    // several long entries can pass the int range.
    for (int i = 0; i < stream->EntryCount; i++) {
        int size = GetSoundConverterDataSize(&stream->Entries[i].Converter);
        if (size > 0) total += size / format.nBlockAlign;
    }
    stream->TotalSamples = total > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(total);
    return 0;
}

// The common checks of the loop-point setters; the stream record, or null. A start must lie inside
// the sound; an end may also be its length.
SOUND_RECORD *PrepareLoopPointChange(int value, bool isEnd, int sound, void *asyncData,
                                     const wchar_t *manyEntriesText) {
    SOUND_RECORD *record = GetSoundRecord(sound, asyncData != nullptr);
    int total = GetSoundTotalSamplesAsync(sound, asyncData);
    if (record == nullptr || total < 0) return nullptr;
    if (value < 0 || value > total || (!isEnd && value == total)) {
        LogFormatUtf16(L"Loop point %d is not used: the sound has %d samples", value, total);
        return nullptr;
    }
    if (!record->StreamFlag) {
        // Loop points exist only in stream entries, so a plain sound is turned into a stream
        // first. This is not done during an asynchronous call, which fails here instead.
        if (asyncData != nullptr || ConvertSoundToStream(sound) != 0) return nullptr;
        // The conversion deletes the handle and creates it again, so the old record pointer must
        // not be used any more.
        record = GetSoundRecord(sound, 0);
        if (record == nullptr) return nullptr;
    }
    if (record->Stream.EntryCount > 1) {
        LogTextUtf16(manyEntriesText);
        return nullptr;
    }
    if (record->Stream.EntryCount < 1) return nullptr;
    return record;
}

// Both points are checked against the sound before either is set, so a pair that cannot be used
// leaves the sound as it was.
int SetLoopFramePoints(int64_t start, int64_t end, int sound, void *asyncData) {
    int total = GetSoundTotalSamplesAsync(sound, asyncData);
    if (total < 0) return -1;
    const wchar_t *problem = GetLoopPointsProblem(start, end, total);
    if (problem) {
        LogFormatUtf16(L"Loop points %lld to %lld are not used: %s (the sound has %d samples)",
                       static_cast<long long>(start), static_cast<long long>(end), problem, total);
        return -1;
    }
    if (SetSoundLoopStartSample(static_cast<int>(start), sound, asyncData) != 0) return -1;
    return SetSoundLoopEndSample(static_cast<int>(end), sound, asyncData);
}

}  // namespace

// ---- Public to the sound modules ----

int AddSoundStreamFile(SOUND_LOAD_PARAMS *params, const wchar_t *fullName, int loopCount, int sound, int kind,
                       int unionHandle, void *asyncData) {
    // On failure the file is closed here. On success it is closed at once if the entry has its own
    // data; otherwise EntryOpenedHere makes CloseEntry close it later.
    FILE_HANDLE_VALUE file = OpenFileStream(fullName, 0, 1, 0);
    if (file == 0) {
        LogFormatUtf16(L"Sound File Open Error : %s \n", fullName);
        return -1;
    }
    DATA_STREAM stream = {*GetFileStreamFunctions(), reinterpret_cast<void *>(file)};
    int owns = 0;
    if (AddSoundStreamEntry(params, &stream, loopCount, sound, kind, &owns, unionHandle, asyncData) != 0) {
        LogFormatUtf16(L"Sound File Setup Error : %s \n", fullName);
        CloseFileStream(file);
        return -1;
    }
    SOUND_RECORD *record = GetSoundRecord(sound, 1);
    record->Stream.EntryOpenedHere[record->Stream.EntryCount - 1] = 1;
    if (owns) CloseFileStream(file);
    return 0;
}

int AddSoundStreamMemImage(SOUND_LOAD_PARAMS *params, const void *image, int size, int loopCount, int sound,
                           int kind, int unionHandle, void *asyncData) {
    MEMORY_STREAM *memory = OpenMemoryStream(image, size);
    if (memory == nullptr) return -1;
    DATA_STREAM stream = MemoryDataStream(memory);
    int owns = 0;
    // Kind 3 would go on reading the caller's image after this call, so it becomes kind 2, which
    // copies it. That is why the memory stream can be closed below in every case.
    if (AddSoundStreamEntry(params, &stream, loopCount, sound, kind == 3 ? 2 : kind, &owns, unionHandle,
                            asyncData) != 0) {
        CloseMemoryStream(memory);
        return -1;
    }
    SOUND_RECORD *record = GetSoundRecord(sound, 1);
    record->Stream.EntryOpenedHere[record->Stream.EntryCount - 1] = 1;
    CloseMemoryStream(memory);
    return 0;
}

void CloseStreamEntries(SOUND_RECORD *record) {
    SOUND_STREAM_STATE *stream = &record->Stream;
    for (int i = 0; i < stream->EntryCount; i++) CloseEntry(&stream->Entries[i], stream->EntryOpenedHere[i]);
    stream->EntryCount = 0;
}

// Sets the bookkeeping to the start without touching the voice or the converter; StartStreamSound
// seeks the converter to EntryReadBytes when the sound starts again.
void RewindStream(SOUND_RECORD *record) {
    SOUND_STREAM_STATE *stream = &record->Stream;
    stream->LoopPending = 0;
    stream->AllPlayed = 0;
    stream->EntryReadBytes = 0;
    stream->PlayedBytes = 0;
    stream->RepeatCount = 0;
    stream->CurrentEntry = 0;
    stream->Active = 0;
}

// Prepares and fills the buffer but does not start the voice; SetStreamSoundPosition, for one,
// calls SoundVoicePlay afterwards. It begins at EntryReadBytes, so a position set beforehand is
// kept. The result is 0 even when nothing was started.
int StartStreamSound(int sound, void *asyncData) {
    SOUND_RECORD *record = GetSoundRecord(sound, asyncData != nullptr);
    if (!IsSoundOutputReady() || record == nullptr || !record->StreamFlag || record->Stream.EntryCount == 0) return 0;
    if (asyncData == nullptr && IsStreamSoundPlaying(sound) == 1) return 0;
    SOUND_VOICE *voice = nullptr;
    if (ResolveStreamVoice(sound, record, &voice, 0) != 0 || record->Stream.Active) return 0;
    SOUND_STREAM_STATE *stream = &record->Stream;
    SoundVoiceSetPosition(voice, 0);
    stream->WritePosition = STREAM_FIRST_FILL_PENDING;
    stream->SafePosition = -1;
    // Must match the voice position just set, or the first position update would count a jump as
    // played bytes.
    stream->LastCursor = 0;
    stream->Draining = 0;
    SeekCurrentEntry(record);
    LockSoundKind(RV_HERE);
    // RefillLocked does nothing for an inactive stream, so the flag is set before the first fill.
    stream->Active = 1;
    UnlockSoundKind();
    RefillStreamSound(sound, asyncData);
    return 0;
}

int UpdateAllStreamSounds() {
    SOUND_MODULE_STATE *module = GetSoundModuleState();
    if (!module->Initialised) return -1;
    // The sound lock is taken before the list lock, and code that needs both must keep this order
    // to avoid a deadlock. RefillStreamSound takes the sound lock again, so it has to be
    // recursive.
    LockSoundKind(RV_HERE);
    WinLockCriticalSection(&module->StreamListLock, RV_HERE);
    for (HANDLE_LIST_NODE *node = module->StreamList.head.next; node != &module->StreamList.tail; node = node->next) {
        SOUND_RECORD *record = static_cast<SOUND_RECORD *>(node->record);
        if (record->Stream.Active) RefillStreamSound(node->handle, nullptr);
    }
    WinUnlockCriticalSection(&module->StreamListLock);
    UnlockSoundKind();
    return 0;
}

int RefillStreamSound(int sound, void *asyncData) {
    if (!GetSoundModuleState()->Initialised || GetSoundRecord(sound, asyncData != nullptr) == nullptr) return -1;
    LockSoundKind(RV_HERE);
    int result = RefillLocked(sound, asyncData);
    UnlockSoundKind();
    return result;
}

// A cursor of -1 reads the voice. Movement is measured modulo the buffer, so this must run at
// least once per lap, which is one second at normal speed, or whole laps go uncounted.
int UpdateStreamPlayPosition(int sound, int cursor, void *asyncData) {
    SOUND_RECORD *record = GetSoundRecord(sound, asyncData != nullptr);
    if (record == nullptr) return -1;
    SOUND_VOICE *voice = nullptr;
    if (!record->StreamFlag || !record->Stream.Active || ResolveStreamVoice(sound, record, &voice, 0) != 0) return 0;
    SOUND_STREAM_STATE *stream = &record->Stream;
    int p = cursor == -1 ? ReadCursor(voice) : cursor;
    if (p == stream->LastCursor) return 0;
    int moved = ForwardDistance(stream->LastCursor, p, stream->BufferBytes);
    int toWrap = ForwardDistance(stream->LastCursor, stream->LoopWrapPosition, stream->BufferBytes);
    // With a 1000-byte buffer, the last cursor at 900, the wrap at 950 and the cursor now at 30,
    // 130 bytes were moved and the wrap came after 50. The position becomes the loop start plus
    // the 80 bytes played since the wrap.
    if (stream->LoopPending && toWrap <= moved) {
        stream->PlayedBytes = stream->LoopPlayedBytes + ForwardDistance(stream->LoopWrapPosition, p, stream->BufferBytes);
        stream->LoopPending = 0;
    } else {
        stream->PlayedBytes += moved;
    }
    stream->LastCursor = p;
    return 0;
}

int GetStreamSoundPosition(int sound) {
    if (GetSoundRecord(sound, 0) == nullptr) return -1;
    LockSoundKind(RV_HERE);
    UpdateStreamPlayPosition(sound, -1, nullptr);
    // Looked up again under the lock, since the sound may have been deleted between the first
    // check and here.
    SOUND_RECORD *record = GetSoundRecord(sound, 0);
    int played = record ? record->Stream.PlayedBytes : -1;
    UnlockSoundKind();
    return played;
}

// Also claims the voice by writing CurrentUser, so even a query by an idle stream takes a free
// shared voice. Without takeOver it fails while another living sound holds the voice; a holder
// whose record is gone is simply replaced.
int ResolveStreamVoice(int sound, SOUND_RECORD *record, SOUND_VOICE **voice, int takeOver) {
    if (!record->StreamFlag) {
        *voice = &record->Voices[0];
        return 0;
    }
    SOUND_RECORD *owner = record;
    if (record->Stream.UnionHandle != -1) {
        owner = GetSoundRecord(record->Stream.UnionHandle, 1);
        if (owner == nullptr) return -1;
    }
    int user = owner->Stream.CurrentUser;
    if (user != -1 && user != sound) {
        if (!takeOver && GetSoundRecord(user, 1) != nullptr) return -1;
        if (takeOver) StopStreamSound(user);
    }
    owner->Stream.CurrentUser = sound;
    *voice = &owner->Voices[0];
    return (*voice)->Valid ? 0 : -1;
}

// The position is in bytes of decoded sound and is refused for streams of several entries. A
// stopped stream only notes the place, and StartStreamSound seeks there later.
int SetStreamSoundPosition(int bytes, int sound, void *asyncData) {
    LockSoundKind(RV_HERE);
    SOUND_RECORD *record = GetSoundRecord(sound, asyncData != nullptr);
    int result = -1;
    if (record != nullptr && record->StreamFlag && bytes >= 0 && record->Stream.EntryCount <= 1 &&
        bytes / record->Format.nBlockAlign <= record->Stream.TotalSamples) {
        SOUND_STREAM_STATE *stream = &record->Stream;
        int align = record->Format.nBlockAlign;
        // Rounds down to a whole frame: with 4-byte frames 10003 becomes 10000. A position inside
        // a frame would mix up the channels.
        bytes = bytes / align * align;
        SOUND_VOICE *voice = nullptr;
        bool wasPlaying = ResolveStreamVoice(sound, record, &voice, 0) == 0 && SoundVoiceIsPlaying(voice) == 1;
        // The voice has to be stopped and Active cleared before the restart, because
        // StartStreamSound returns early for a playing or active stream.
        if (wasPlaying) SoundVoiceStop(voice, 0);
        stream->RepeatCount = 0;
        stream->LoopPending = 0;
        stream->CurrentEntry = 0;
        stream->PlayedBytes = bytes;
        stream->EntryReadBytes = bytes;
        stream->Active = 0;
        // A playing stream goes on from the new place instead of looping its stale buffer.
        if (wasPlaying) {
            StartStreamSound(sound, asyncData);
            SoundVoicePlay(voice, 1);
        }
        result = 0;
    }
    UnlockSoundKind();
    return result;
}

int SetSoundLoopSamplePoints(int start, int end, int sound, void *asyncData) {
    return SetLoopFramePoints(start, end, sound, asyncData);
}

// Milliseconds become sample frames in 64 bits, truncating as MillisecondsToSamples does, so that
// a time far past the sound is refused rather than wrapped into it.
int SetSoundLoopTimePoints(int startMs, int endMs, int sound, void *asyncData) {
    SOUND_RECORD *record = GetSoundRecord(sound, asyncData != nullptr);
    if (record == nullptr || !(startMs < endMs)) return -1;
    int64_t rate = record->Format.nSamplesPerSec;
    // At 44100 Hz, 1500 ms gives frame 66150, and 1 ms gives 44 from 44.1.
    return SetLoopFramePoints(rate * startMs / 1000, rate * endMs / 1000, sound, asyncData);
}

// Returns 0 once the record is found, whether or not the sample setter accepts the point; -1 is
// passed on as it is and removes the loop start.
int SetSoundLoopStartTime(int ms, int sound, void *asyncData) {
    SOUND_RECORD *record = GetSoundRecord(sound, asyncData != nullptr);
    if (record == nullptr) return -1;
    int samples = ms == -1 ? -1 : MillisecondsToSamples(static_cast<int>(record->Format.nSamplesPerSec), ms);
    SetSoundLoopStartSample(samples, sound, asyncData);
    return 0;
}

int SetSoundLoopEndTime(int ms, int sound, void *asyncData) {
    SOUND_RECORD *record = GetSoundRecord(sound, asyncData != nullptr);
    if (record == nullptr) return -1;
    int samples = ms == -1 ? -1 : MillisecondsToSamples(static_cast<int>(record->Format.nSamplesPerSec), ms);
    SetSoundLoopEndSample(samples, sound, asyncData);
    return 0;
}

int SetSoundLoopStartSample(int value, int sound, void *asyncData) {
    LockSoundKind(RV_HERE);
    int result = -1;
    SOUND_RECORD *record = GetSoundRecord(sound, asyncData != nullptr);
    if (record != nullptr && value == -1) {
        if (record->StreamFlag && record->Stream.EntryCount > 0) {
            // Removing the start also ends the endless loop: with a loop count of 0 the entry
            // plays once.
            record->Stream.Entries[0].LoopStart = 0;
            record->Stream.Entries[0].LoopCount = 0;
        }
        result = 0;
    } else {
        record = PrepareLoopPointChange(
            value, false, sound, asyncData,
            L"二つ以上の音声ファイルから作成されたサウンドハンドルにループポイントを指定する事は出来ません\n");
        if (record != nullptr) {
            SOUND_STREAM_ENTRY *entry = &record->Stream.Entries[0];
            entry->LoopStart = value;
            SetSoundConverterLoopStart(&entry->Converter, value);
            // Giving a start is what turns on the endless loop; setting an end alone leaves the
            // loop count as it was.
            entry->LoopCount = -1;
            result = 0;
        }
    }
    UnlockSoundKind();
    return result;
}

int SetSoundLoopEndSample(int value, int sound, void *asyncData) {
    LockSoundKind(RV_HERE);
    int result = -1;
    SOUND_RECORD *record = GetSoundRecord(sound, asyncData != nullptr);
    if (record != nullptr && value == -1) {
        if (record->StreamFlag && record->Stream.EntryCount > 0) record->Stream.Entries[0].LoopEnd = -1;
        result = 0;
    } else {
        record = PrepareLoopPointChange(
            value, true, sound, asyncData,
            L"二つ以上の音声ファイルから作成されたサウンドハンドルにループ開始位置を指定する事は出来ません\n");
        if (record != nullptr) {
            record->Stream.Entries[0].LoopEnd = value;
            // Data beyond the new end is already in the buffer and would still be heard. The
            // played position is brought up to date and the stream set to it again, so a playing
            // stream is filled anew with the new end in force.
            if (record->Stream.EntryReadBytes > FramesToBytes(value, record->Format.nBlockAlign)) {
                UpdateStreamPlayPosition(sound, -1, asyncData);
                SetStreamSoundPosition(record->Stream.PlayedBytes, sound, asyncData);
            }
            result = 0;
        }
    }
    UnlockSoundKind();
    return result;
}

// Keeps the handle value while replacing the record behind it, so record pointers held by callers
// become stale. A failure up to the building of the image leaves the sound unchanged; after
// DeleteHandle a failure means that the sound is gone.
int ConvertSoundToStream(int sound) {
    SOUND_RECORD *record = GetSoundRecord(sound, 0);
    if (record == nullptr) return -1;
    if (record->StreamFlag) return 0;
    int imageSize = 0;
    void *image = nullptr;
    WAVEFORMATEX format = record->Format;
    format.cbSize = 0;
    if (BuildWaveImage(&image, &imageSize, &format, 18, record->PcmData, record->PcmSize) != 0) return -1;
    // Volume, position, frequency, pan and the keep flag live in the old record, so they are read
    // before the handle is deleted and set again on the new one.
    int volume = GetSoundChannelVolume(0, sound);
    int position = GetSoundPosition(sound);
    int frequency = GetSoundFrequency(sound);
    int pan = GetSoundPan(sound);
    int keepFlag = record->KeepFlag;
    StopSoundHandle(sound);
    DeleteHandle(sound);
    int made = CreateHandle(HANDLE_KIND_SOUND, 0, sound);
    SOUND_RECORD *fresh = GetSoundRecord(made, 0);
    // Callers go on using the old number, so a handle with another value is of no use and is
    // deleted.
    if (made != sound || fresh == nullptr) {
        if (made != -1) DeleteHandle(made);
        FreeTracked(image);
        return -1;
    }
    fresh->KeepFlag = keepFlag;
    SOUND_LOAD_PARAMS params;
    InitSoundLoadParams(&params);
    // Kind 0 decodes the image into a copy owned by the entry, so the image can be freed right
    // after the call.
    int result = AddSoundStreamMemImage(&params, image, imageSize, 0, sound, 0, -1, nullptr);
    FreeTracked(image);
    if (result != 0) {
        LogTextUtf16(L"ストリームサウンドハンドルの作成に失敗しました\n");
        DeleteHandle(sound);
        return -1;
    }
    SetSoundVolume(volume, sound);
    SetSoundPosition(position, sound);
    SetSoundFrequency(frequency, sound);
    SetSoundPan(pan, sound);
    return 0;
}

}  // namespace Ruvio
