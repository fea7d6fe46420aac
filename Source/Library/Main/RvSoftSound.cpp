// Soft sounds and players: making, loading and converting soft sounds, topping up the players'
// looping voices, and the module's WAVE image and capture header writers.
#include "RvSoftSound.h"

#include "RvASyncLoad.h"
#include "RvCLib.h"
#include "RvLog.h"
#include "RvMemory.h"
#include "RvFileWin.h"
#include "RvSystemWin.h"

namespace Ruvio {

namespace {

// Every soft sound starts as a bare handle that SetupSoftSound gives a format and then either
// zeroed sample memory or a looping voice with a byte ring; a block align of 0 marks a record that
// is not set up. Making and loading use the same worker at once or in a queued job. Plain sounds
// are read through GetPlainSoftSound, while players hang in the module's PlayerList, and
// UpdateSoftSoundPlayers must run more than once per buffer length to keep them fed. The soft
// sound kind's lock guards that list.
constexpr int kFullPathBytes = 2048;
constexpr uint16_t kTagPcm = 1;
constexpr uint16_t kTagFloat = 3;
constexpr int kWaveHeaderBytes = 28;  // everything but the format and the data
constexpr int kCaptureHeaderBytes = 46;

bool IsModuleUp() { return GetSoundModuleState()->Initialised != 0; }

// A soft sound record of any state; loading ones only when acceptLoading.
SOFT_SOUND_RECORD *GetSoftSoundRecord(int handle, int acceptLoading) {
    // The kind sits in the handle's bits from 26 up, so a handle of another kind is refused before
    // its record is looked up and cast to the wrong type.
    if (handle < 0 || ((handle & HANDLE_KIND_MASK_BITS) >> 26) != HANDLE_KIND_SOFT_SOUND) return nullptr;
    SOFT_SOUND_RECORD *record = static_cast<SOFT_SOUND_RECORD *>(GetHandleRecord(handle));
    // A count above 0 means that a job may still be filling the record. Readers of samples
    // therefore pass acceptLoading 0, while set-up and deletion pass 1.
    if (record == nullptr || (!acceptLoading && record->Header.asyncLoadCount > 0)) return nullptr;
    return record;
}

int BytesOf(const SOFT_SOUND_RECORD *record) { return record->SampleCount * record->Format.nBlockAlign; }

void LockSoftSoundKind(const char *file, int line) {
    WinLockCriticalSection(&GetHandleKindTable(HANDLE_KIND_SOFT_SOUND)->lock, file, line);
}
void UnlockSoftSoundKind() { WinUnlockCriticalSection(&GetHandleKindTable(HANDLE_KIND_SOFT_SOUND)->lock); }

// ---- Making ----

struct MAKE_JOB_ARGS {
    int Handle;
    int IsPlayer;
    int Channels;
    int Bits;
    int Rate;
    int Length;
    int IsFloat;
    int LikeHandle;
};

// Looks up LikeHandle when the work runs, not when it is queued, so that sound must still be
// plain, set up and finished loading by then; otherwise the result is -1. Its format replaces the
// given channels, bits, rate and float flag, but the length stays the one asked for.
int MakeSoftSoundWorker(const MAKE_JOB_ARGS &args) {
    int channels = args.Channels, bits = args.Bits, rate = args.Rate, isFloat = args.IsFloat;
    if (args.LikeHandle >= 0) {
        SOFT_SOUND_RECORD *like = GetPlainSoftSound(args.LikeHandle);
        if (like == nullptr) return -1;
        channels = like->Format.nChannels;
        bits = like->Format.wBitsPerSample;
        rate = static_cast<int>(like->Format.nSamplesPerSec);
        isFloat = like->Format.wFormatTag == kTagFloat;
    }
    return SetupSoftSound(args.Handle, args.IsPlayer, channels, bits, rate, isFloat, args.Length);
}

// A job has no caller to return to, so the outcome is told through the handle. One of the two End
// calls must run on every path, or the handle would stay loading.
void MakeSoftSoundAsyncJob(ASYNC_LOAD_JOB *job) {
    int offset = 0;
    MAKE_JOB_ARGS args;
    CopyBytes(&args, UnpackAsyncLoadStruct(GetAsyncLoadJobParams(job), &offset), sizeof(args));
    int result = MakeSoftSoundWorker(args);
    if (result != 0) EndFailedHandleAsyncLoad(args.Handle);
    else EndHandleAsyncLoad(args.Handle);
}

// A result of 0 means queued, not done. On -1 the handle still belongs to the caller, who has to
// delete it.
template <typename Args>
int QueueSoftSoundJob(const Args &args, const wchar_t *path, void (*process)(ASYNC_LOAD_JOB *), int handle) {
    ASYNC_LOAD_JOB *job = MakeAsyncLoadJobOf(args, path, process);
    return job ? QueueHandleLoadJob(job, handle) : -1;
}

// Only the main thread may wait for the window: it pumps the messages meanwhile.
void WaitWhileWindowInactive() {
    if (IsMainThread()) WinWaitWhileInactive();
}

// ---- Loading ----

struct LOAD_JOB_ARGS {
    SOUND_LOAD_PARAMS Params;
    int Handle;
    // Only the pointer travels with the job, so the caller's memory must stay valid until the job
    // has run. Null means that a path string follows the struct.
    const void *Image;
    int Size;
};

// A file name wins over an image. On 0 the caller owns the stream and closes it through its
// Functions.Close; on -1 nothing is left open.
int OpenSourceStream(const wchar_t *fileName, const void *image, int size, DATA_STREAM *stream) {
    if (fileName != nullptr) {
        FILE_HANDLE_VALUE file = OpenFileStream(fileName, 0, 1, 0);
        if (file == 0) return -1;
        *stream = DATA_STREAM{*GetFileStreamFunctions(), reinterpret_cast<void *>(file)};
        return 0;
    }
    if (image == nullptr || size <= 0) return -1;
    MEMORY_STREAM *memory = OpenMemoryStream(image, size);
    if (memory == nullptr) return -1;
    *stream = DATA_STREAM{*GetMemoryStreamFunctions(), memory};
    return 0;
}

// Decodes the whole source into a temporary block, sets the handle up from the decoded format and
// copies the block in. The samples exist twice for that moment, and both ways out after a
// successful decode free the temporary block.
int LoadSoftSoundWorker(const SOUND_LOAD_PARAMS *params, int handle, const wchar_t *fileName, const void *image,
                        int size) {
    DATA_STREAM stream;
    if (OpenSourceStream(fileName, image, size, &stream) != 0) return -1;
    SOUND_CONVERTER converter = {};
    if (OpenSoundConverter(&converter, &stream, params->ConverterSkipFlags, params->VorbisSampleBytes,
                           params->OlderVorbisfile) != 0) {
        LogFormatUtf16(L"ソフトサウンド用の音声ファイルのＰＣＭへの変換に失敗しました");
        stream.Functions.Close(stream.Handle);
        return -1;
    }
    WAVEFORMATEX format = {};
    void *pcm = nullptr;
    int bytes = 0;
    int decoded = DecodeSoundConverterAll(&converter, &format, &pcm, &bytes);
    // The converter was opened on the stream, so it is closed before the stream under it.
    CloseSoundConverter(&converter);
    stream.Functions.Close(stream.Handle);
    if (decoded != 0 || format.nBlockAlign == 0) {
        LogFormatUtf16(L"ソフトサウンド用の音声ファイルを格納するメモリ領域の確保に失敗しました");
        // A decode can succeed and still report a block align of 0, which the length below could
        // not be divided by. In that case there is a block to free.
        if (decoded == 0) FreeTracked(pcm);
        return -1;
    }
    // Only whole blocks count: 1002 bytes of 16-bit stereo, 4 bytes a block, give 250 samples, and
    // the copy below then takes 1000 bytes.
    int result = SetupSoftSound(handle, 0, format.nChannels, format.wBitsPerSample,
                                static_cast<int>(format.nSamplesPerSec), format.wFormatTag == kTagFloat,
                                bytes / format.nBlockAlign);
    if (result == 0) {
        SOFT_SOUND_RECORD *record = GetSoftSoundRecord(handle, 1);
        CopyBytes(record->SampleData, pcm, BytesOf(record));
    }
    FreeTracked(pcm);
    return result;
}

void LoadSoftSoundAsyncJob(ASYNC_LOAD_JOB *job) {
    const uint8_t *base = GetAsyncLoadJobParams(job);
    int offset = 0;
    LOAD_JOB_ARGS args;
    CopyBytes(&args, UnpackAsyncLoadStruct(base, &offset), sizeof(args));
    // Unpacking follows the packing order: the struct first, which moves offset on, then the path,
    // present only when Image is null.
    const wchar_t *path = args.Image == nullptr ? UnpackAsyncLoadString(base, &offset) : nullptr;
    int result = LoadSoftSoundWorker(&args.Params, args.Handle, path, args.Image, args.Size);
    if (result != 0) EndFailedHandleAsyncLoad(args.Handle);
    else EndHandleAsyncLoad(args.Handle);
}

// ---- Set-up ----

// Channels, bits and length a soft sound can hold: the block align is not 0 and the bytes fit an int.
bool IsHoldableFormat(int channels, int bits, int rate, int length) {
    // The bit test leaves 8, 16, 24 and 32. A length of 0 is allowed and makes an empty sound.
    if (channels < 1 || channels > 0xFFFF || bits < 8 || bits > 32 || bits % 8 != 0 || rate < 1 || length < 0)
        return false;
    // The products are taken in 64 bits so that they are exact when compared. For 16-bit stereo
    // the align is 4 and the longest length that passes is 536870907. The last test keeps the
    // bytes per second within the DWORD that FillFormat writes.
    int64_t align = static_cast<int64_t>(channels) * bits / 8;
    return align <= 0xFFFF && align * length < 0x7FFFFFF0 && align * rate <= 0xFFFFFFFFll;
}

// Expects numbers that IsHoldableFormat has passed, since the casts would cut larger ones short.
// Two channels of 16 bits at 44100 give a block align of 4 and 176400 bytes per second.
void FillFormat(WAVEFORMATEX *format, int channels, int bits, int rate, int isFloat) {
    format->wFormatTag = isFloat ? kTagFloat : kTagPcm;
    format->nChannels = static_cast<WORD>(channels);
    format->nSamplesPerSec = static_cast<DWORD>(rate);
    format->wBitsPerSample = static_cast<WORD>(bits);
    format->nBlockAlign = static_cast<WORD>(channels * bits / 8);
    format->nAvgBytesPerSec = static_cast<DWORD>(rate) * format->nBlockAlign;
    format->cbSize = 0;
}

// Whole blocks covering bytes.
int RoundUpToBlocks(int64_t bytes, int align) { return static_cast<int>((bytes + align - 1) / align * align); }

// Gives the player a voice buffer of one second, rounded up to whole blocks. The player is linked
// into PlayerList last, so the update never meets one whose voice could not be made. Started is 0
// here, and the update skips such a player.
int SetupPlayer(SOFT_SOUND_RECORD *record, int handle) {
    InitRingBuffer(&record->RingBuffer);
    record->QueuedFrames = 0;
    int align = record->Format.nBlockAlign;
    int64_t perSecond = record->Format.nAvgBytesPerSec;
    record->BufferBytes = RoundUpToBlocks(perSecond & 0xFFFFFF, align);
    // Beyond 24 bits the one-second size would be cut short and the margin outgrow the buffer.
    if (perSecond > 0xFFFFFF ||
        CreateSoundVoice(&record->Voice, record->BufferBytes, &record->Format, nullptr, 0) != 0) {
        LogFormatUtf16(L"ソフトサウンドプレイヤー用サウンドバッファの作成に失敗しました");
        return -1;
    }
    record->WritePosition = 0;
    // -1 means that no end is marked. Any other value is the offset in the voice's buffer where
    // the queued data ran out.
    record->EndPosition = -1;
    record->LastCursor = 0;
    record->Ended = 0;
    record->Started = 0;
    // 12/256 of a second, about 47 ms. At 176400 bytes per second that is 8268 bytes, already a
    // multiple of 4.
    record->Margin = RoundUpToBlocks((perSecond * 12) >> 8, align);
    LockSoftSoundKind(RV_HERE);
    AddHandleListNode(&GetSoundModuleState()->PlayerList.head, &record->PlayerNode, handle, record);
    UnlockSoftSoundKind();
    return 0;
}

// ---- Format conversion ----

template <typename Sample>
Sample *SamplesOf(SOFT_SOUND_RECORD *record) {
    return static_cast<Sample *>(record->SampleData);
}

// Both plain with equal sample and channel counts.
bool ArePairable(SOFT_SOUND_RECORD *src, SOFT_SOUND_RECORD *dst) {
    return src != nullptr && dst != nullptr && src->SampleCount == dst->SampleCount &&
           src->Format.nChannels == dst->Format.nChannels;
}

// The middle is 127, not 128: 0.0 gives 127, 1.0 gives 255, and -1.0 gives -1, which is clamped to
// 0. The range is tested before the cast because casting a float that does not fit an int is
// undefined.
uint8_t FloatToPcm8(float x) {
    float scaled = x * 128.0f + 127.0f;
    if (scaled != scaled) return 127;  // not a number: silence
    if (scaled <= 0.0f) return 0;
    if (scaled >= 255.0f) return 255;
    return static_cast<uint8_t>(static_cast<int>(scaled));
}

// 0.5 gives 16384. 1.0 would give 32768, one more than int16_t holds, so it becomes 32767.
// Fractions are cut towards zero, and a value that is not a number gives 0.
int16_t FloatToPcm16(float x) {
    float scaled = x * 32768.0f;
    if (scaled != scaled) return 0;
    if (scaled <= -32768.0f) return -32768;
    if (scaled >= 32767.0f) return 32767;
    return static_cast<int16_t>(static_cast<int>(scaled));
}

// ---- Players ----

// Forward distance from one ring offset to another.
int RingDistance(int from, int to, int size) {
    // Both offsets must lie in 0 to size - 1. From 170000 to 1000 in a buffer of 176400 the
    // difference is -169000, so the distance is 7400. A full lap gives 0.
    int distance = to - from;
    return distance < 0 ? distance + size : distance;
}

// Sets Ended when the cursor has crossed the marked end since the last look. With LastCursor 1000,
// cursor 5000 and EndPosition 4000, the cursor moved 4000 and the end was 3000 away, so it was
// crossed. LastCursor moves on only while the end is still ahead.
void DetectPlayerEnd(SOFT_SOUND_RECORD *player, int cursor) {
    if (player->EndPosition < 0 || player->Ended) return;
    int size = player->BufferBytes;
    int moved = RingDistance(player->LastCursor, cursor, size);
    int toEnd = RingDistance(player->LastCursor, player->EndPosition, size);
    if (toEnd == 0 || (moved > 0 && toEnd <= moved)) {
        player->Ended = 1;
    } else {
        player->LastCursor = cursor;
    }
}

// Frames to write so that the write position gets two margins ahead of the cursor, or -1 when the
// cursor is not yet within the margin behind the write position.
int FramesToWrite(const SOFT_SOUND_RECORD *player, int cursor) {
    // With size 176400, margin 8268 and write 20000, refillFrom is 11732. A cursor at 15000 is
    // inside and 3268 past it, so 11536 bytes or 2884 frames are due. That takes the write
    // position to 31536, which is 16536 or two margins ahead of the cursor.
    int size = player->BufferBytes;
    int margin = player->Margin;
    int write = player->WritePosition;
    int refillFrom = write - margin;
    if (refillFrom < 0) refillFrom += size;
    // When the margin reaches back over the buffer's start the range splits in two: write 4000
    // gives refillFrom 172132, and a cursor from 172132 up or from 4000 down is inside.
    bool inside = refillFrom <= write ? (cursor >= refillFrom && cursor <= write)
                                      : (cursor >= refillFrom || cursor <= write);
    if (!inside) return -1;
    return (margin + RingDistance(refillFrom, cursor, size)) / player->Format.nBlockAlign;
}

// Copies bytes from the ring into the locked regions, then silence up to their end.
void FillPlayerRegions(SOFT_SOUND_RECORD *player, int dataBytes, uint8_t *region1, int size1, uint8_t *region2,
                       int size2) {
    // 8-bit silence is 127 to match the middle used by the float conversions.
    int silence = player->Format.wBitsPerSample == 8 ? 127 : 0;
    int first = dataBytes < size1 ? dataBytes : size1;
    int second = dataBytes - first < size2 ? dataBytes - first : size2;
    // The second read carries on where the first stopped, so region1 has to be filled before
    // region2, the part that wrapped to the buffer's start.
    if (first > 0) ReadRingBuffer(&player->RingBuffer, region1, first, 0);
    if (second > 0) ReadRingBuffer(&player->RingBuffer, region2, second, 0);
    if (region1 != nullptr && size1 > first) FillBytes(region1 + first, silence, size1 - first);
    if (region2 != nullptr && size2 > second) FillBytes(region2 + second, silence, size2 - second);
}

// One pass for a started player: find the cursor, check for the end, work out how much is due,
// then lock and write at WritePosition. The caller holds the kind's lock.
void TopUpPlayer(SOFT_SOUND_RECORD *player) {
    int cursor = 0;
    if (SoundVoiceGetPosition(&player->Voice, &cursor, nullptr) != 0) return;
    if (cursor < 0 || cursor >= player->BufferBytes) return;
    DetectPlayerEnd(player, cursor);
    int frames = FramesToWrite(player, cursor);
    if (frames <= 0) return;
    int align = player->Format.nBlockAlign;
    int dataFrames = player->QueuedFrames < frames ? player->QueuedFrames : frames;
    // With data at hand only data is written, however little: 2884 frames due and 500 queued give
    // 500, and a later pass goes on from there. Silence fills a whole pass, and only when the
    // queue is empty.
    if (dataFrames > 0) frames = dataFrames;
    int size = player->BufferBytes;
    if (dataFrames == 0 && player->EndPosition < 0) {
        // The first pass without data marks the end at the next write offset. Later silent passes
        // find the mark set and leave it where it is.
        player->EndPosition = player->WritePosition;
        player->LastCursor = cursor;
        player->Ended = 0;
    } else if (dataFrames > 0 && player->Ended) {
        // New data after the end was reached: the mark is removed, so the player no longer counts
        // as ended.
        player->EndPosition = -1;
        player->LastCursor = 0;
        player->Ended = 0;
    }
    void *region1 = nullptr, *region2 = nullptr;
    int size1 = 0, size2 = 0;
    if (SoundVoiceLock(&player->Voice, player->WritePosition, frames * align, &region1, &size1, &region2, &size2) != 0)
        return;
    // Counted down only after the lock has succeeded. A failed lock returns above with the queued
    // frames untouched, and the next pass tries again.
    player->QueuedFrames -= dataFrames;
    FillPlayerRegions(player, dataFrames * align, static_cast<uint8_t *>(region1), size1,
                      static_cast<uint8_t *>(region2), size2);
    SoundVoiceUnlock(&player->Voice, region1, size1, region2, size2);
    // Advances by the bytes really locked and wraps: 176000 plus 2000 in a buffer of 176400 gives
    // 1600.
    player->WritePosition = (player->WritePosition + size1 + size2) % size;
}

// ---- Capture header ----

void Put16(uint8_t *at, int value) {
    // Low byte first, as RIFF stores its numbers, whatever the byte order of the machine.
    at[0] = static_cast<uint8_t>(value);
    at[1] = static_cast<uint8_t>(value >> 8);
}

void Put32(uint8_t *at, uint32_t value) {
    Put16(at, static_cast<int>(value & 0xFFFF));
    Put16(at + 2, static_cast<int>(value >> 16));
}

}  // namespace

// ---- Records ----

int DeleteSoftSoundRecord(HANDLE_HEADER *header) {
    // The cast needs the handle header to stay the first part of the record. A record whose set-up
    // failed has IsPlayer 0 and takes the plain branch.
    SOFT_SOUND_RECORD *record = reinterpret_cast<SOFT_SOUND_RECORD *>(header);
    if (!record->IsPlayer) {
        FreeTracked(record->SampleData);
        record->SampleData = nullptr;
        return 0;
    }
    FreeRingBuffer(&record->RingBuffer);
    if (record->Voice.Valid) ReleaseSoundVoice(&record->Voice);
    // A null next means that the node is in no list, so there is nothing to unlink.
    if (record->PlayerNode.next != nullptr) RemoveHandleListNode(&record->PlayerNode);
    record->PlayerNode.next = nullptr;
    return 0;
}

// Refusing a block align of 0 keeps out handles that exist but were never set up, so callers can
// rely on the format and on SampleData being there.
SOFT_SOUND_RECORD *GetPlainSoftSound(int handle) {
    SOFT_SOUND_RECORD *record = GetSoftSoundRecord(handle, 0);
    if (record == nullptr || record->IsPlayer || record->Format.nBlockAlign == 0) return nullptr;
    return record;
}

// ---- Making and loading ----

int MakeSoftSound(int isPlayer, int channels, int bits, int rate, int length, int isFloat, int likeHandle,
                  int asyncFlag) {
    if (!IsModuleUp()) return -1;
    WaitWhileWindowInactive();
    int handle = CreateHandle(HANDLE_KIND_SOFT_SOUND, 0, -1);
    if (handle == -1) return -1;
    MAKE_JOB_ARGS args = {handle, isPlayer, channels, bits, rate, length, isFloat, likeHandle};
    // For a queued job the result covers only the queuing. If the work fails later the caller
    // already has the handle, which then ends its load as failed.
    int result = asyncFlag ? QueueSoftSoundJob(args, nullptr, MakeSoftSoundAsyncJob, handle) : MakeSoftSoundWorker(args);
    if (result != 0) {
        DeleteHandle(handle);
        return -1;
    }
    return handle;
}

int MakeSoftSoundOfFormat(int channels, int bits, int rate, int length, int isFloat) {
    return MakeSoftSound(0, channels, bits, rate, length, isFloat, -1, IsAsyncLoadEnabled());
}

int MakeSoftSoundNow(int channels, int bits, int rate, int length, int isFloat) {
    return MakeSoftSound(0, channels, bits, rate, length, isFloat, -1, 0);
}

int LoadSoftSound(const SOUND_LOAD_PARAMS *givenParams, const wchar_t *fileName, const void *image, int size,
                  int asyncFlag) {
    if (!IsModuleUp() || (fileName == nullptr && (image == nullptr || size <= 0))) return -1;
    SOUND_LOAD_PARAMS params;
    if (givenParams != nullptr) {
        params = *givenParams;
    } else {
        InitSoundLoadParams(&params);
    }
    WaitWhileWindowInactive();
    int handle = CreateHandle(HANDLE_KIND_SOFT_SOUND, 0, -1);
    if (handle == -1) return -1;
    int result;
    if (asyncFlag) {
        wchar_t path[kFullPathBytes / sizeof(wchar_t)];
        // The path is packed into the job as text, so fileName may go once this call returns. An
        // image is passed on as a pointer and has to outlive the load.
        LOAD_JOB_ARGS args = {params, handle, fileName ? nullptr : image, size};
        result = fileName != nullptr && BuildFullPath(fileName, path, sizeof(path), nullptr) != 0
                     ? -1
                     : QueueSoftSoundJob(args, fileName ? path : nullptr, LoadSoftSoundAsyncJob, handle);
    } else {
        result = LoadSoftSoundWorker(&params, handle, fileName, image, size);
    }
    if (result != 0) {
        DeleteHandle(handle);
        return -1;
    }
    return handle;
}

int DeleteSoftSound(int handle) {
    SOFT_SOUND_RECORD *record = GetSoftSoundRecord(handle, 1);
    if (record == nullptr || record->IsPlayer) return -1;
    return DeleteHandle(handle);
}

int GetSoftSoundFormat(int handle, int *channels, int *bits, int *rate, int *isFloat) {
    SOFT_SOUND_RECORD *record = GetPlainSoftSound(handle);
    if (record == nullptr) return -1;
    if (channels) *channels = record->Format.nChannels;
    if (bits) *bits = record->Format.wBitsPerSample;
    if (rate) *rate = static_cast<int>(record->Format.nSamplesPerSec);
    if (isFloat) *isFloat = record->Format.wFormatTag == kTagFloat ? 1 : 0;
    return 0;
}

int GetSoftSoundSampleCount(int handle) {
    SOFT_SOUND_RECORD *record = GetPlainSoftSound(handle);
    return record == nullptr ? -1 : record->SampleCount;
}

// Gives a handle its format exactly once: a record with a block align is refused. When memory or
// voice cannot be had, the format is cleared again, so the record counts as not set up. A player's
// length is ignored.
int SetupSoftSound(int handle, int isPlayer, int channels, int bits, int rate, int isFloat, int length) {
    if (!IsModuleUp()) return -1;
    // The maker of a handle sets it up while its load still runs.
    SOFT_SOUND_RECORD *record = GetSoftSoundRecord(handle, 1);
    if (record == nullptr || record->Format.nBlockAlign != 0) return -1;
    if (isFloat) bits = 32;
    if (!IsHoldableFormat(channels, bits, rate, isPlayer ? 0 : length)) return -1;
    record->IsPlayer = isPlayer ? 1 : 0;
    FillFormat(&record->Format, channels, bits, rate, isFloat);
    int result;
    if (isPlayer) {
        result = SetupPlayer(record, handle);
    } else {
        record->SampleCount = length;
        int bytes = BytesOf(record);
        // An empty sound still gets one byte, so a null SampleData can only mean that the
        // allocation failed.
        record->SampleData = AllocTrackedZeroed(bytes > 0 ? bytes : 1, RV_HERE);
        result = 0;
        if (record->SampleData == nullptr) {
            LogFormatUtf16(L"ソフトハンドルの波形を格納するメモリ領域の確保に失敗しました in AddSoftSoundData");
            result = -1;
        }
    }
    if (result != 0) {
        record->Format = WAVEFORMATEX{};
        record->SampleCount = 0;
        record->IsPlayer = 0;
    }
    return result;
}

// ---- Conversions ----

int ConvertSoftSoundFloatToPcm(int srcHandle, int dstHandle) {
    SOFT_SOUND_RECORD *src = GetPlainSoftSound(srcHandle), *dst = GetPlainSoftSound(dstHandle);
    if (!ArePairable(src, dst) || src->Format.wFormatTag == kTagPcm || dst->Format.wFormatTag != kTagPcm) return -1;
    // Counts single values, not blocks: 1000 samples of stereo are 2000 values. The product fits
    // an int because the sound's byte size does.
    int samples = src->SampleCount * src->Format.nChannels;
    const float *in = SamplesOf<float>(src);
    if (dst->Format.wBitsPerSample == 8) {
        uint8_t *out = SamplesOf<uint8_t>(dst);
        for (int i = 0; i < samples; i++) out[i] = FloatToPcm8(in[i]);
    } else if (dst->Format.wBitsPerSample == 16) {
        int16_t *out = SamplesOf<int16_t>(dst);
        for (int i = 0; i < samples; i++) out[i] = FloatToPcm16(in[i]);
    }
    return 0;
}

int ConvertSoftSoundPcmToFloat(int srcHandle, int dstHandle) {
    SOFT_SOUND_RECORD *src = GetPlainSoftSound(srcHandle), *dst = GetPlainSoftSound(dstHandle);
    if (!ArePairable(src, dst) || src->Format.wFormatTag == kTagFloat || dst->Format.wFormatTag != kTagFloat)
        return -1;
    int samples = src->SampleCount * src->Format.nChannels;
    float *out = SamplesOf<float>(dst);
    if (src->Format.wBitsPerSample == 8) {
        const uint8_t *in = SamplesOf<uint8_t>(src);
        // The reverse of FloatToPcm8: 127 gives 0.0, 255 gives 1.0 and 0 gives -127/128. An 8-bit
        // value comes back unchanged from the round trip.
        for (int i = 0; i < samples; i++) out[i] = (static_cast<int>(in[i]) - 127) / 128.0f;
    } else if (src->Format.wBitsPerSample == 16) {
        const int16_t *in = SamplesOf<int16_t>(src);
        for (int i = 0; i < samples; i++) out[i] = in[i] / 32768.0f;
    }
    return 0;
}

int CopySoftSoundData(int srcHandle, int dstHandle) {
    SOFT_SOUND_RECORD *src = GetPlainSoftSound(srcHandle), *dst = GetPlainSoftSound(dstHandle);
    // Equal channels and bits mean equal block aligns, and the sample counts match too, so the
    // bytes of src fill dst exactly.
    if (!ArePairable(src, dst) || src->Format.wFormatTag != dst->Format.wFormatTag ||
        src->Format.wBitsPerSample != dst->Format.wBitsPerSample)
        return -1;
    CopyBytes(dst->SampleData, src->SampleData, BytesOf(src));
    return 0;
}

// ---- Players ----

int UpdateSoftSoundPlayers() {
    SOUND_MODULE_STATE *module = GetSoundModuleState();
    if (!module->Initialised) return -1;
    LockSoftSoundKind(RV_HERE);
    // The lock is held for the whole walk because SetupPlayer links new players under it. A player
    // that could not be topped up does not change the result.
    for (HANDLE_LIST_NODE *node = module->PlayerList.head.next; node != nullptr && node != &module->PlayerList.tail;
         node = node->next) {
        SOFT_SOUND_RECORD *player = static_cast<SOFT_SOUND_RECORD *>(node->record);
        if (player->Started) TopUpPlayer(player);
    }
    UnlockSoftSoundKind();
    return 0;
}

// ---- WAVE writers ----

int BuildWaveImage(void **image, int *size, const void *format, int formatBytes, const void *data, int dataBytes) {
    // The sizes are added in 64 bits so that the sum cannot overflow before it is compared. Null
    // data is accepted with dataBytes 0 and gives an empty data chunk.
    if (image == nullptr || size == nullptr || format == nullptr || formatBytes < 0 || dataBytes < 0 ||
        (data == nullptr && dataBytes > 0) || static_cast<int64_t>(formatBytes) + dataBytes > 0x7FFFFFF0 - kWaveHeaderBytes)
        return -1;
    int total = kWaveHeaderBytes + formatBytes + dataBytes;
    uint8_t *out = static_cast<uint8_t *>(AllocTracked(total, RV_HERE));
    if (out == nullptr) {
        LogFormatUtf16(L"仮WAVEファイルイメージ用のメモリ確保に失敗しました\n");
        return -1;
    }
    CopyBytes(out, "RIFF", 4);
    // The RIFF size leaves out its tag and itself: an 18-byte format with 1000 data bytes makes an
    // image of 1046 bytes and the value 1038.
    Put32(out + 4, static_cast<uint32_t>(total - 8));
    CopyBytes(out + 8, "WAVEfmt ", 8);
    Put32(out + 16, static_cast<uint32_t>(formatBytes));
    CopyBytes(out + 20, format, formatBytes);
    uint8_t *chunk = out + 20 + formatBytes;
    CopyBytes(chunk, "data", 4);
    Put32(chunk + 4, static_cast<uint32_t>(dataBytes));
    if (dataBytes > 0) CopyBytes(chunk + 8, data, dataBytes);
    *image = out;
    *size = total;
    return 0;
}

int EndSoundCapture() {
    SOUND_MODULE_STATE *module = GetSoundModuleState();
    if (!module->Capturing) return -1;
    // The size fields are 32 bits: a longer capture is described as the longest that fits.
    uint32_t frames = module->CapturedFrames < 0 ? 0 : static_cast<uint32_t>(module->CapturedFrames);
    // 38 is the 46-byte header without its first 8 bytes. The limit is 1073741814 frames, for
    // which the RIFF size is 4294967294 and still fits.
    const uint32_t maxFrames = (0xFFFFFFFFu - 38) / 4;
    if (frames > maxFrames) frames = maxFrames;
    uint8_t header[kCaptureHeaderBytes];
    CopyBytes(header, "RIFF", 4);
    Put32(header + 4, frames * 4 + 38);
    CopyBytes(header + 8, "WAVEfmt ", 8);
    Put32(header + 16, 18);
    Put16(header + 20, kTagPcm);
    Put16(header + 22, 2);
    Put32(header + 24, 44100);
    Put32(header + 28, 176400);
    Put16(header + 32, 4);
    Put16(header + 34, 16);
    Put16(header + 36, 0);
    CopyBytes(header + 38, "data", 4);
    Put32(header + 42, frames * 4);
    // The header goes over the first 46 bytes of the file, so the captured samples have to start
    // after them. It can only be completed now, when the frame count is known.
    SeekOutputFile(module->CaptureFile, 0, 0);
    WriteOutputFile(module->CaptureFile, header, kCaptureHeaderBytes, nullptr);
    CloseOutputFile(module->CaptureFile);
    module->CaptureFile = nullptr;
    module->Capturing = 0;
    return 0;
}

}  // namespace Ruvio
