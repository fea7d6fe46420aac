// Sound handles: module start and end, the Sound, SoftSound and Music kinds, and loading sound
// files (or file images in memory) into memory sounds or stream sounds.
#include "RvASyncLoad.h"
#include "RvCLib.h"
#include "RvChar.h"
#include "RvLog.h"
#include "RvMemory.h"
#include "RvSoftSound.h"
#include "RvSoundInternal.h"
#include "RvSoundResample.h"
#include "RvSystemWin.h"

#include <climits>

namespace Ruvio {

// Manages sound handles on top of an output layer that can be exchanged before start-up.
// InitSoundModule comes first: it registers the three handle kinds with their callbacks, then
// starts the output and its thread; TerminateSoundModule takes this down while the locks the
// callbacks need still exist. A load makes a handle and runs a worker at once or in a job, which
// fills memory voices or sets up a stream, and turns to a stream when memory voices do not suit. A
// non-null asyncData handed down the calls means that the handle may count as loading.
int16_t SoundSineTable[65536];

namespace {

SOUND_MODULE_STATE module;
// Null stands for the Windows output, which GetSoundOutput then supplies.
const SOUND_OUTPUT_OPERATIONS *outputOperations = nullptr;

constexpr int kPathStackChars = 512;
constexpr int kFullPathBytes = 2048;
constexpr int kLoopFileNameBytes = 3072;

// Sets the fields whose resting value needs stating. The two stream handles start at -1, meaning
// none, because ReleaseStreamSound takes any other UnionHandle for an owner to sign off from.
void InitSoundRecord(HANDLE_HEADER *header) {
    SOUND_RECORD *record = reinterpret_cast<SOUND_RECORD *>(header);
    record->ReverbParamsSet = 0;
    // The preset comes from the output layer, so it is fetched only when that layer is ready.
    if (IsSoundOutputReady()) WinGetReverbPreset(record->ReverbParams3D, 0);
    for (int &volume : record->Volume) volume = 0;
    record->Pan = 0;
    record->Frequency = 0;
    record->Position3D = VEC3_F{0, 0, 0};
    record->Velocity3D = VEC3_F{0, 0, 0};
    record->PitchFactorOn = 0;
    record->PitchFactor = 0;
    record->Radius3D = 14.0f;
    record->OnDeleteWhenEndedList = 0;
    record->Stream.EntryCount = 0;
    record->Stream.UnionHandle = -1;
    record->Stream.CurrentUser = -1;
}

void InitMusicRecord(HANDLE_HEADER *header) { reinterpret_cast<MUSIC_RECORD *>(header)->Volume = 255; }

// Goes through all voice slots by their Valid flag rather than by VoiceCount, so voices made
// before a failed load had set the count are released too.
void ReleaseMemorySound(SOUND_RECORD *record) {
    for (int i = 0; i < SOUND_MAX_VOICES; i++)
        if (record->Voices[i].Valid) ReleaseSoundVoice(&record->Voices[i]);
    // Handles may share one PCM block through the counter. The one that brings it to 0 frees both
    // the block and the counter; the others only drop their pointers.
    if (record->PcmRefCount != nullptr && --*record->PcmRefCount == 0) {
        FreeTracked(record->PcmData);
        FreeTracked(record->PcmRefCount);
    }
    record->PcmData = nullptr;
    record->PcmRefCount = nullptr;
}

// A stream that other handles still play through stays until its last user is gone: 1 keeps it.
int ReleaseStreamSound(SOUND_RECORD *record) {
    // A record can be a user of another stream or the owner that others use. If A owns a stream
    // used by B and C, deleting A only marks it and returns 1. Deleting B lowers UnionUsers to 1,
    // deleting C lowers it to 0, and that deletes A for real.
    SOUND_STREAM_STATE *stream = &record->Stream;
    if (stream->UnionHandle != -1) {
        SOUND_RECORD *owner = GetSoundRecord(stream->UnionHandle, 1);
        if (owner != nullptr) {
            owner->Stream.UnionUsers--;
            // The owner must not go on naming a handle that is about to vanish as its current
            // user.
            if (owner->Stream.CurrentUser == record->Header.handle) owner->Stream.CurrentUser = -1;
            if (owner->Stream.DeleteAfterLastUser && owner->Stream.UnionUsers <= 0) DeleteHandle(stream->UnionHandle);
        }
        stream->UnionHandle = -1;
    }
    if (stream->UnionUsers > 0) {
        stream->DeleteAfterLastUser = 1;
        return 1;
    }
    WinLockCriticalSection(&module.StreamListLock, RV_HERE);
    // The node is taken out under the lock before the entries are closed, so a walk over
    // StreamList cannot reach a stream that is half taken down.
    if (stream->StreamListNode.next != nullptr) RemoveHandleListNode(&stream->StreamListNode);
    stream->StreamListNode.next = nullptr;
    WinUnlockCriticalSection(&module.StreamListLock);
    CloseStreamEntries(record);
    if (record->Voices[0].Valid) ReleaseSoundVoice(&record->Voices[0]);
    return 0;
}

// Stops playback first, then takes the record off the lists, then releases voices and data. A
// nonzero result keeps the handle alive, which happens to a stream that still has users.
int DeleteSoundRecord(HANDLE_HEADER *header) {
    SOUND_RECORD *record = reinterpret_cast<SOUND_RECORD *>(header);
    int sound = header->handle;
    if (record->StreamFlag) {
        // A stream that was kept for its users was stopped on the first delete, so the second one,
        // after the last user, does not stop it again.
        if (record->Stream.DeleteAfterLastUser == 0) StopStreamSound(sound);
    } else if (record->Voices[0].Valid) {
        StopSoundHandle(sound);
    }
    if (record->Is3D) {
        WinLockCriticalSection(&module.List3DLock, RV_HERE);
        RemoveHandleListNode(&record->List3DNode);
        WinUnlockCriticalSection(&module.List3DLock);
        if (record->OnReverbTailList) {
            WinLockCriticalSection(&module.ReverbTailListLock, RV_HERE);
            RemoveHandleListNode(&record->ReverbTailNode);
            record->OnReverbTailList = 0;
            WinUnlockCriticalSection(&module.ReverbTailListLock);
        }
    }
    // The flag is cleared together with the unlinking because a kept stream passes through here a
    // second time.
    if (record->OnDeleteWhenEndedList) {
        RemoveHandleListNode(&record->DeleteWhenEndedNode);
        record->OnDeleteWhenEndedList = 0;
    }
    if (!record->StreamFlag) {
        ReleaseMemorySound(record);
        return 0;
    }
    return ReleaseStreamSound(record);
}

// If the output layer cannot release the music, the MIDI data stays in place and the result is -1.
// Otherwise the data is overwritten with zeros before it is freed.
int DeleteMusicRecord(HANDLE_HEADER *header) {
    MUSIC_RECORD *record = reinterpret_cast<MUSIC_RECORD *>(header);
    if (record->Playing) StopMusic(header->handle);
    if (WinReleaseMusic(record) != 0) return -1;
    if (record->MidiData != nullptr) {
        FillBytes(record->MidiData, 0, record->MidiDataSize);
        FreeTracked(record->MidiData);
        record->MidiData = nullptr;
    }
    return 0;
}

int IsKeptSound(void *record) { return static_cast<SOUND_RECORD *>(record)->KeepFlag; }
int IsSoftSoundPlayer(void *record) { return static_cast<SOFT_SOUND_RECORD *>(record)->IsPlayer; }

// One full turn is 65536 steps, so a 16-bit unsigned phase wraps by itself. The values are fixed
// point with 16384 for 1.0: index 16384, a quarter turn, lies at about 16384 and index 49152 at
// about -16384.
void FillSineTable() {
    for (int i = 0; i < 65536; i++) {
        float angle = static_cast<float>(i) * 3.14159265358979f * 2.0f * (1.0f / 65536.0f);
        float sine, cosine;
        SinCosF(angle, &sine, &cosine);
        SoundSineTable[i] = static_cast<int16_t>(TruncateFloatToInt(sine * 16384.0f));
    }
}

// Clears every field, so the rates have to be set to 1.0, meaning unchanged speed and pitch,
// afterwards. It runs inside InitSoundModule, so values stored in Global earlier do not survive
// the start.
void SetGlobalLoadDefaults() {
    module.Global = SOUND_LOAD_PARAMS{};
    module.Global.PitchRate = 1.0f;
    module.Global.TimeStretchRate = 1.0f;
    module.Global.VorbisSampleBytes = 2;
}

// Tells UnregisterKinds whether the three critical sections exist, since RegisterKinds can fail
// before it makes them.
int locksMade = 0;

// Also the clean-up after a RegisterKinds that stopped half way, so it runs with some kinds never
// registered. All handles must be gone first, because their delete callbacks enter the locks
// deleted here.
void UnregisterKinds() {
    TerminateHandleKind(HANDLE_KIND_SOUND);
    TerminateHandleKind(HANDLE_KIND_SOFT_SOUND);
    TerminateHandleKind(HANDLE_KIND_MUSIC);
    if (!locksMade) return;
    WinDeleteCriticalSection(&module.List3DLock);
    WinDeleteCriticalSection(&module.StreamListLock);
    WinDeleteCriticalSection(&module.ReverbTailListLock);
    locksMade = 0;
}

// On failure it leaves what was done so far for UnregisterKinds to undo. The lists are set up
// before the first handle can be made, as making 3D sounds and streams links nodes into them.
int RegisterKinds() {
    if (InitHandleKind(HANDLE_KIND_SOUND, sizeof(SOUND_RECORD), 32768, InitSoundRecord, DeleteSoundRecord,
                       L"Sound") != 0 ||
        InitHandleKind(HANDLE_KIND_SOFT_SOUND, sizeof(SOFT_SOUND_RECORD), 8192, nullptr, DeleteSoftSoundRecord,
                       L"SoftSound") != 0 ||
        InitHandleKind(HANDLE_KIND_MUSIC, sizeof(MUSIC_RECORD), 256, InitMusicRecord, DeleteMusicRecord,
                       L"Music") != 0)
        return -1;
    WinInitCriticalSection(&module.List3DLock);
    WinInitCriticalSection(&module.StreamListLock);
    WinInitCriticalSection(&module.ReverbTailListLock);
    locksMade = 1;
    InitHandleList(&module.List3D.head, &module.List3D.tail);
    InitHandleList(&module.StreamList.head, &module.StreamList.tail);
    InitHandleList(&module.PlayerList.head, &module.PlayerList.tail);
    InitHandleList(&module.DeleteWhenEndedList.head, &module.DeleteWhenEndedList.tail);
    InitHandleList(&module.ReverbTailList.head, &module.ReverbTailList.tail);
    return 0;
}

// ---- Memory sounds ----

int CopyPcmIntoVoices(SOUND_RECORD *record, const void *pcm, int size) {
    // Each voice gets the whole sound from offset 0. A lock may hand back two regions, so the
    // first takes what fits and the second the rest, neither more than was locked.
    for (int i = 0; i < record->VoiceCount; i++) {
        void *region1 = nullptr, *region2 = nullptr;
        int size1 = 0, size2 = 0;
        if (SoundVoiceLock(&record->Voices[i], 0, size, &region1, &size1, &region2, &size2) != 0) {
            LogFormatUtf16(L"サウンドデータの転送に失敗しました_1");
            return -1;
        }
        int first = size1 < size ? size1 : size;
        if (region1) CopyBytes(region1, pcm, first);
        if (region2 && size2 > 0 && size - first > 0)
            CopyBytes(region2, static_cast<const uint8_t *>(pcm) + first, size2 < size - first ? size2 : size - first);
        if (SoundVoiceUnlock(&record->Voices[i], region1, size1, region2, size2) != 0) {
            LogFormatUtf16(L"サウンドデータの転送に失敗しました_2");
            return -1;
        }
    }
    return 0;
}

// The voices must exist already, since the last step copies into them. The record owns pcm only
// from the moment PcmData is set: if the counter cannot be allocated, the block still belongs to
// the caller, and if the copy fails, it belongs to the record.
int StoreMemorySound(int sound, const WAVEFORMATEX *format, void *pcm, int size) {
    SOUND_RECORD *record = GetSoundRecord(sound, 1);
    if (record == nullptr) return -1;
    int *refCount = static_cast<int *>(AllocTracked(sizeof(int), RV_HERE));
    if (refCount == nullptr) {
        LogFormatUtf16(L"サウンドデータの参照数を保存するメモリ領域の確保に失敗しました");
        return -1;
    }
    record->Frequency = static_cast<int>(format->nSamplesPerSec);
    record->Format = *format;
    record->PcmData = pcm;
    record->PcmSize = size;
    record->PcmRefCount = refCount;
    *refCount = 1;
    return CopyPcmIntoVoices(record, pcm, size);
}

// Times win over sample positions when both are given. A start equal to its end means not given,
// so the usual 0 and 0 leave the sound without a loop.
void ApplyLoopPoints(const SOUND_LOAD_PARAMS *params, int sound, void *asyncData) {
    if (params->LoopStartTime != params->LoopEndTime)
        SetSoundLoopTimePoints(params->LoopStartTime, params->LoopEndTime, sound, asyncData);
    else if (params->LoopStartSample != params->LoopEndSample)
        SetSoundLoopSamplePoints(params->LoopStartSample, params->LoopEndSample, sound, asyncData);
}

struct DECODED_SOUND {
    WAVEFORMATEX Format;
    // The caller owns this block after a successful decode; after a failed one it is null.
    void *Data;
    int Size;
    // Both loop fields are -1 when the file names no loop or when the load parameters already give
    // one.
    int LoopStart;
    int LoopEnd;
};

// Decodes a whole file image into one block and fetches the loop points stored in it. The
// converter stays open until the loop points have been asked for, and the memory stream is closed
// after it.
int DecodeSoundImage(const SOUND_LOAD_PARAMS *params, const void *image, int size, DECODED_SOUND *out) {
    MEMORY_STREAM *memory = OpenMemoryStream(image, size);
    if (memory == nullptr) return -1;
    DATA_STREAM stream = {*GetMemoryStreamFunctions(), memory};
    SOUND_CONVERTER converter = {};
    if (OpenSoundConverter(&converter, &stream, params->ConverterSkipFlags, params->VorbisSampleBytes,
                           params->OlderVorbisfile) != 0) {
        LogFormatUtf16(L"音声ファイルのＰＣＭへの変換に失敗しました");
        CloseMemoryStream(memory);
        return -1;
    }
    int result = DecodeSoundConverterAll(&converter, &out->Format, &out->Data, &out->Size);
    // A rate of 0 bytes per second counts as a failure because the caller divides the size by it
    // to get the length in seconds.
    if (result != 0 || out->Format.nBlockAlign == 0 || out->Format.nAvgBytesPerSec == 0) {
        LogFormatUtf16(L"音声ファイルを格納するメモリ領域の確保に失敗しました");
        if (result == 0) FreeTracked(out->Data);
        out->Data = nullptr;
        result = -1;
    }
    out->LoopStart = out->LoopEnd = -1;
    if (result == 0 && !LoopPointsGiven(params)) GetSoundConverterLoopPoints(&converter, &out->LoopStart, &out->LoopEnd);
    CloseSoundConverter(&converter);
    CloseMemoryStream(memory);
    return result;
}

// CreateKind 3 is passed on as 2 for an image in memory; other kinds go through unchanged. The
// loop points are applied after the stream is started.
int LoadAsStream(SOUND_LOAD_PARAMS *params, int sound, const void *image, int size, int kind, int unionHandle,
                 void *asyncData) {
    if (AddSoundStreamMemImage(params, image, size, 0, sound, kind == 3 ? 2 : kind, unionHandle, asyncData) != 0)
        return -1;
    StartStreamSound(sound, asyncData);
    ApplyLoopPoints(params, sound, asyncData);
    return 0;
}

// The pitch and time-stretch road: the file is decoded into a soft sound, rewritten and loaded.
int LoadRewrittenSoundFile(const SOUND_LOAD_PARAMS *params, int sound, const wchar_t *fullName, int bufferNum,
                           void *asyncData) {
    SOUND_LOAD_PARAMS fresh;
    InitSoundLoadParams(&fresh);
    // Asks for the load at once, not queued, because the samples are needed on the next step and
    // this may itself be running inside a job.
    int soft = LoadSoftSound(&fresh, fullName, nullptr, 0, 0);
    if (soft == -1) {
        LogFormatUtf16(L"Sound File Load Error 2 : %s", fullName);
        return -1;
    }
    // The soft sound is only a stopover and is deleted whatever came out. Errors are negative
    // numbers, logged without the sign: -3 shows as 3.
    int result = ApplySoundPitchAndStretch(sound, params, soft, bufferNum, asyncData);
    DeleteSoftSound(soft);
    if (result < 0) {
        LogFormatUtf16(L"Sound File Setup Error %d : %s", -result, fullName);
        return -1;
    }
    return 0;
}

// ---- Asynchronous jobs ----

struct FILE_JOB_ARGS {
    SOUND_LOAD_PARAMS Params;
    int Sound;
    int BufferNum;
    int UnionHandle;
};

// Runs the same worker as a direct load. The address of asyncData is what matters: being non-null,
// it lets the worker reach the record of a handle that still counts as loading.
void LoadSoundFileAsyncJob(ASYNC_LOAD_JOB *job) {
    const uint8_t *base = GetAsyncLoadJobParams(job);
    int offset = 0;
    FILE_JOB_ARGS args;
    CopyBytes(&args, UnpackAsyncLoadStruct(base, &offset), sizeof(args));
    const wchar_t *path = UnpackAsyncLoadString(base, &offset);
    int asyncData = 1;
    int result = LoadSoundFileWorker(&args.Params, args.Sound, path, args.BufferNum, args.UnionHandle, &asyncData);
    if (result != 0) EndFailedHandleAsyncLoad(args.Sound);
    else EndHandleAsyncLoad(args.Sound);
}

struct MEM_JOB_ARGS {
    SOUND_LOAD_PARAMS Params;
    int Sound;
    const void *Image;
    int ImageSize;
    int BufferNum;
    int UnionHandle;
    // Nonzero when the call that queued the job also made the handle. A failed load then ends it
    // as failed; a handle that existed before just has its load ended.
    int MadeHere;
};

void LoadSoundMemAsyncJob(ASYNC_LOAD_JOB *job) {
    const uint8_t *base = GetAsyncLoadJobParams(job);
    int offset = 0;
    MEM_JOB_ARGS args;
    CopyBytes(&args, UnpackAsyncLoadStruct(base, &offset), sizeof(args));
    int asyncData = 1;
    int result = LoadSoundMemByMemImageBase(&args.Params, args.Sound, args.Image, args.ImageSize, args.BufferNum,
                                            args.UnionHandle, &asyncData);
    if (result != 0 && args.MadeHere) EndFailedHandleAsyncLoad(args.Sound);
    else EndHandleAsyncLoad(args.Sound);
}

template <typename Args>
int QueueSoundJob(const Args &args, const wchar_t *path, void (*process)(ASYNC_LOAD_JOB *), int sound) {
    ASYNC_LOAD_JOB *job = MakeAsyncLoadJobOf(args, path, process);
    return job ? QueueHandleLoadJob(job, sound) : -1;
}

// ---- Loop side file ----

int FindWide(const wchar_t *text, wchar_t wanted) {
    // The index counts from text, so callers that pass a pointer into the middle have to add their
    // own offset.
    for (int i = 0; text[i]; i++)
        if (text[i] == wanted) return i;
    return -1;
}

// Stops at the first difference, and the text's terminator is one, so a text shorter than the
// prefix is never read past its end.
bool StartsWith(const wchar_t *text, const wchar_t *prefix) {
    for (; *prefix; text++, prefix++)
        if (*text != *prefix) return false;
    return true;
}

// Reads "=" and the digit run after it, skipping anything else before the digits; a minus sign just
// before them makes the number negative. A number beyond an int's range stays beyond it. The
// position after the digits, or -1.
int ReadLoopValue(const wchar_t *text, int at, int64_t *value) {
    int equals = FindWide(text + at, L'=');
    if (equals < 0) return -1;
    at += equals + 1;
    while (text[at] && !(text[at] >= L'0' && text[at] <= L'9')) at++;
    if (!text[at]) return -1;
    // There is always a character before the digits, at least the equals sign, so looking one back
    // stays inside the text.
    bool negative = text[at - 1] == L'-';
    int64_t number = 0;
    // Digits past the int range are skipped but no longer added, so the 64-bit number cannot
    // overflow and the position still ends after the run. 99999999999 stops growing at 9999999999.
    for (; text[at] >= L'0' && text[at] <= L'9'; at++)
        if (number <= INT_MAX) number = number * 10 + (text[at] - L'0');
    *value = negative ? -number : number;
    return at;
}

// 0 with the points, or -1; points that were read but cannot be used come with the reason.
int ParseLoopText(const wchar_t *text, int *start, int *end, const wchar_t **problem) {
    // "LOOPSTART=1000" followed by "LOOPLENGTH=5000" gives 1000 and 6000; with "LOOPEND=5000" the
    // end is 5000. The first L in the text has to begin LOOPSTART, so a heading with an L in it
    // makes the file unusable.
    int at = FindWide(text, L'L');
    if (at < 0 || !StartsWith(text + at, L"LOOPSTART")) return -1;
    int64_t first = 0;
    at = ReadLoopValue(text, at + 9, &first);
    if (at < 0 || !text[at]) return -1;
    // The character right after the number is skipped without a look, so the second keyword needs
    // a separator in front of it.
    at++;
    int next = FindWide(text + at, L'L');
    if (next < 0) return -1;
    at += next;
    bool isLength = StartsWith(text + at, L"LOOPLENGTH");
    if (!isLength && !StartsWith(text + at, L"LOOPEND")) return -1;
    int64_t second = 0;
    // 10 and 7 are the lengths of LOOPLENGTH and LOOPEND, which puts the search for the equals
    // sign behind the keyword.
    if (ReadLoopValue(text, at + (isLength ? 10 : 7), &second) < 0) return -1;
    // Added in 64 bits, so a large start plus a large length cannot wrap. The narrowing to int
    // comes after the check of the points.
    int64_t last = isLength ? first + second : second;
    *problem = GetLoopPointsProblem(first, last, -1);
    if (*problem) return -1;
    *start = static_cast<int>(first);
    *end = static_cast<int>(last);
    return 0;
}

}  // namespace

// ---- Module ----

SOUND_MODULE_STATE *GetSoundModuleState() { return &module; }

const SOUND_OUTPUT_OPERATIONS *GetSoundOutput() {
    return outputOperations ? outputOperations : GetWinSoundOutputOperations();
}

// Refused once the module runs, as the old layer would never be shut down. The pointer is kept, so
// the table must outlive the module; null brings back the Windows output.
int SetSoundOutputOperations(const SOUND_OUTPUT_OPERATIONS *operations) {
    if (module.Initialised) return -1;
    outputOperations = operations;
    return 0;
}

int IsSoundOutputReady() { return GetSoundOutput()->IsReady() ? 1 : 0; }

TRACED_CRITICAL_SECTION *GetSoundKindLock() { return &GetHandleKindTable(HANDLE_KIND_SOUND)->lock; }
void LockSoundKind(const char *file, int line) { WinLockCriticalSection(GetSoundKindLock(), file, line); }
void UnlockSoundKind() { WinUnlockCriticalSection(GetSoundKindLock()); }

// With acceptLoading 0 a sound that is still loading is treated like an invalid handle. Code that
// builds or deletes a sound passes 1.
SOUND_RECORD *GetSoundRecord(int sound, int acceptLoading) {
    if (sound < 0 || ((sound & HANDLE_KIND_MASK_BITS) >> 26) != HANDLE_KIND_SOUND) return nullptr;
    SOUND_RECORD *record = static_cast<SOUND_RECORD *>(GetHandleRecord(sound));
    if (record == nullptr || (!acceptLoading && record->Header.asyncLoadCount > 0)) return nullptr;
    return record;
}

// Kinds come before the output and the thread last. If the kinds or the output fail, the kinds are
// taken down again and the module can be started anew. An OutputRate chosen beforehand is kept.
int InitSoundModule() {
    if (module.Initialised) return -1;
    if (module.OutputRate == 0) module.OutputRate = SOUND_OUTPUT_RATE;
    if (RegisterKinds() != 0) {
        UnregisterKinds();
        return -1;
    }
    FillSineTable();
    if (GetSoundOutput()->Init() != 0) {
        UnregisterKinds();
        return -1;
    }
    SetGlobalLoadDefaults();
    module.CurrentMusic = 0;
    // Set before the thread starts, so functions that test it, such as UpdateSoftSoundPlayers,
    // already work on the thread's first pass.
    module.Initialised = 1;
    return GetSoundOutput()->StartThread() == 0 ? 0 : -1;
}

// The thread is stopped first, so it cannot touch records while they are deleted; if it will not
// stop, nothing else is changed. The output goes last because deleting handles still releases
// voices through it.
int TerminateSoundModule() {
    if (!module.Initialised) return -1;
    if (GetSoundOutput()->StopThread() != 0) return -1;
    // Returns -1 when no capture is running, which is fine here and ignored.
    EndSoundCapture();
    DeleteAllHandlesOfKind(HANDLE_KIND_SOUND, IsKeptSound);
    DeleteAllHandlesOfKind(HANDLE_KIND_SOFT_SOUND, IsSoftSoundPlayer);
    // The second pass has no test, so it covers whatever soft sounds the pass with the player test
    // left.
    DeleteAllHandlesOfKind(HANDLE_KIND_SOFT_SOUND, nullptr);
    DeleteAllHandlesOfKind(HANDLE_KIND_MUSIC, nullptr);
    UnregisterKinds();
    if (GetSoundOutput()->Terminate() != 0) return -1;
    module.Initialised = 0;
    return 0;
}

int DeleteHandleGeneric(int handle) { return DeleteHandle(handle); }

void InitSoundLoadParams(SOUND_LOAD_PARAMS *params) {
    *params = module.Global;
    // The 3D setting comes from Create3D and overrides the one in Global.
    params->Is3D = module.Create3D;
    // Kind 0 is a sound held in memory; given loop points turn that default into a stream of kind
    // 2.
    if (params->CreateKind == 0 && LoopPointsGiven(params)) params->CreateKind = 2;
}

int LoopPointsGiven(const SOUND_LOAD_PARAMS *params) {
    return (params->LoopStartTime != params->LoopEndTime || params->LoopStartSample != params->LoopEndSample) ? 1 : 0;
}

// With asyncData the handle is born with one load counted, so whoever passes it must end that
// load. The record is fetched with acceptLoading 1 for the same reason.
int CreateSoundHandle(int is3D, int keepFlag, void *asyncData) {
    int sound = CreateHandle(HANDLE_KIND_SOUND, asyncData != nullptr ? 1 : 0, -1);
    if (sound == -1) return -1;
    SOUND_RECORD *record = GetSoundRecord(sound, 1);
    record->Is3D = is3D;
    record->KeepFlag = keepFlag;
    if (is3D) {
        WinLockCriticalSection(&module.List3DLock, RV_HERE);
        AddHandleListNode(&module.List3D.head, &record->List3DNode, sound, record);
        WinUnlockCriticalSection(&module.List3DLock);
    }
    return sound;
}

// Makes one voice for a stream, or count voices for a memory sound. count must not exceed
// SOUND_MAX_VOICES. With sourceHandle the format and size come from that sound, which has to be
// loaded and not a stream.
int CreateSoundVoices(const WAVEFORMATEX *format, int bytes, int isStream, int count, int sound, int sourceHandle,
                      void *asyncData) {
    SOUND_RECORD *record = GetSoundRecord(sound, asyncData != nullptr);
    if (record == nullptr) return -1;
    SOUND_RECORD *source = nullptr;
    if (sourceHandle != -1) {
        source = GetSoundRecord(sourceHandle, 0);
        if (source == nullptr || isStream || source->StreamFlag) return -1;
        format = &source->Format;
        bytes = source->PcmSize;
    }
    if (isStream) {
        if (CreateSoundVoice(&record->Voices[0], bytes, format, nullptr, record->Is3D) != 0) {
            LogTextUtf16(L"ストリーム風サウンドバッファの作成に失敗しました\n");
            return -1;
        }
        record->VoiceCount = 1;
    } else {
        if (count < 1) count = 1;
        int made = 0;
        for (int i = 0; i < count; i++) {
            // Slot 0 copies the source sound's first voice, if there is one, and later slots do
            // the same; without a source they copy this sound's own slot 0, made just before.
            SOUND_VOICE *from = source ? &source->Voices[0] : (i > 0 ? &record->Voices[0] : nullptr);
            if (from != nullptr && DuplicateSoundVoice(&record->Voices[i], from, record->Is3D) == 0) {
                made++;
                continue;
            }
            // A failed copy for a later slot ends the loop but not the load: asked for 3 and
            // failing at the third, the sound works with 2. Slot 0 instead falls back to a new
            // voice.
            if (i > 0) break;
            if (CreateSoundVoice(&record->Voices[0], bytes, format, nullptr, record->Is3D) != 0) {
                LogTextUtf16(L"DirectSoundBuffer の作成に失敗しました\n");
                return -1;
            }
            made++;
        }
        record->VoiceCount = made;
    }
    record->StreamFlag = isStream;
    if (isStream) {
        WinLockCriticalSection(&module.StreamListLock, RV_HERE);
        AddHandleListNode(&module.StreamList.head, &record->Stream.StreamListNode, sound, record);
        WinUnlockCriticalSection(&module.StreamListLock);
    }
    return 0;
}

// ---- Loading ----

int LoadSoundFile(const char *fileName, int bufferNum, int unionHandle) {
    if (!module.Initialised || fileName == nullptr) return -1;
    int length = GetNarrowStringLength(fileName);
    wchar_t stackName[kPathStackChars];
    wchar_t *name = stackName;
    // A name of up to 496 bytes fits the stack buffer with its 16 spare characters. One of 600
    // bytes needs 616 characters, and the 1232 bytes allocated below are just that at two bytes a
    // character.
    int chars = length + 16;
    if (chars > kPathStackChars) {
        name = static_cast<wchar_t *>(AllocTracked(length * 2 + 32, RV_HERE));
        if (name == nullptr) return -1;
    }
    ConvertStringEncoding(fileName, GetNarrowEncoding(), name, static_cast<uint32_t>(chars * sizeof(wchar_t)),
                          GetWideEncoding());
    SOUND_LOAD_PARAMS params;
    InitSoundLoadParams(&params);
    int result = CreateSoundFromFile(&params, name, bufferNum, unionHandle, IsAsyncLoadEnabled(), nullptr);
    // The name can go even if the load was only queued, because the full path was built into
    // another buffer and packed with the job.
    if (name != stackName) FreeTracked(name);
    return result;
}

// Queues only when asked to and not already inside a job. Returns the handle at once for a queued
// load, which may still fail later; a direct load that fails deletes the handle.
int CreateSoundFromFile(const SOUND_LOAD_PARAMS *params, const wchar_t *fullName, int bufferNum, int unionHandle,
                        int asyncFlag, void *asyncData) {
    if (!IsSoundOutputReady()) return -1;
    int sound = CreateSoundHandle(params->Is3D, params->KeepFlag, asyncData);
    if (sound == -1) return -1;
    wchar_t path[kFullPathBytes / sizeof(wchar_t)];
    if (BuildFullPath(fullName, path, sizeof(path), nullptr) != 0) {
        DeleteHandle(sound);
        return -1;
    }
    if (asyncFlag && asyncData == nullptr) {
        FILE_JOB_ARGS args = {*params, sound, bufferNum, unionHandle};
        if (QueueSoundJob(args, path, LoadSoundFileAsyncJob, sound) != 0) {
            DeleteHandle(sound);
            return -1;
        }
        return sound;
    }
    int result = LoadSoundFileWorker(params, sound, path, bufferNum, unionHandle, asyncData);
    // Ends the load that CreateSoundHandle counted because of asyncData. It comes before the
    // result check so that both outcomes leave the count even.
    if (asyncData) EndHandleAsyncLoad(sound);
    if (result != 0) {
        DeleteHandle(sound);
        return -1;
    }
    return sound;
}

// Chooses between three ways: rewritten for pitch or tempo, decoded into memory for kind 0, or
// streamed from the file. Works on its own copy of the parameters, as the loop side file may
// change them.
int LoadSoundFileWorker(const SOUND_LOAD_PARAMS *givenParams, int sound, const wchar_t *fullName, int bufferNum,
                        int unionHandle, void *asyncData) {
    if (!IsSoundOutputReady()) return -1;
    // Too many voices are cut to the limit here, whereas LoadSoundMemByMemImageBase refuses them.
    if (bufferNum > SOUND_MAX_VOICES) bufferNum = SOUND_MAX_VOICES;
    SOUND_LOAD_PARAMS params = *givenParams;
    // Loop points given by the caller win, and the side file is not even opened then.
    if (!LoopPointsGiven(&params)) {
        wchar_t loopName[kLoopFileNameBytes / sizeof(wchar_t)];
        int start = 0, end = 0;
        BuildLoopFileName(fullName, loopName, sizeof(loopName));
        if (ReadLoopFile(loopName, &start, &end) == 0) {
            params.LoopStartSample = start;
            params.LoopEndSample = end;
            if (params.CreateKind == 0) params.CreateKind = 2;
        }
    }
    if (params.PitchOn || params.TimeStretchOn) {
        if (LoadRewrittenSoundFile(&params, sound, fullName, bufferNum, asyncData) != 0) return -1;
        ApplyLoopPoints(&params, sound, asyncData);
        return 0;
    }
    if (params.CreateKind == 0) {
        void *image = nullptr;
        int size = 0;
        if (LoadSoundFileImage(fullName, &image, &size, 0) != 0) {
            LogFormatUtf16(L"Sound File Load Error : %s", fullName);
            return -1;
        }
        // Taken and given back around the nested load, so the count of the surrounding job comes
        // out unchanged.
        if (asyncData) BeginHandleAsyncLoad(sound, -1);
        // unionHandle is not passed on: if this load ends up as a stream, it gets one of its own.
        int result = LoadSoundMemByMemImageBase(&params, sound, image, size, bufferNum, -1, asyncData);
        if (asyncData) EndHandleAsyncLoad(sound);
        // Freed even when the image became a stream, so the stream must not depend on this block
        // after the call.
        FreeTracked(image);
        if (result != 0) {
            LogFormatUtf16(L"Sound File Setup Error : %s", fullName);
            return -1;
        }
        return 0;
    }
    if (AddSoundStreamFile(&params, fullName, 0, sound, params.CreateKind, unionHandle, asyncData) != 0) return -1;
    StartStreamSound(sound, asyncData);
    ApplyLoopPoints(&params, sound, asyncData);
    return 0;
}

// Kind 0 decodes first and then decides. The sound becomes a stream of kind 2 if the file carries
// loop points, if it is too long, or if its voices cannot be made; otherwise the decoded block
// becomes the sound's PCM.
int LoadSoundMemByMemImageBase(const SOUND_LOAD_PARAMS *givenParams, int sound, const void *image, int imageSize,
                               int bufferNum, int unionHandle, void *asyncData) {
    if (!IsSoundOutputReady() || bufferNum > SOUND_MAX_VOICES || image == nullptr || imageSize <= 0) return -1;
    SOUND_LOAD_PARAMS params = *givenParams;
    if (params.PitchOn || params.TimeStretchOn) {
        int soft = LoadSoftSound(&params, nullptr, image, imageSize, 0);
        if (soft == -1) {
            LogFormatUtf16(L"LoadSoundMemByMemImageBase Error 1");
            return -1;
        }
        int result = ApplySoundPitchAndStretch(sound, &params, soft, bufferNum, asyncData);
        if (result < 0) LogFormatUtf16(L"LoadSoundMemByMemImageBase Error %d", -result);
        DeleteSoftSound(soft);
        return result < 0 ? -1 : 0;
    }
    if (params.CreateKind != 0) return LoadAsStream(&params, sound, image, imageSize, params.CreateKind, unionHandle, asyncData);

    DECODED_SOUND decoded = {};
    if (DecodeSoundImage(&params, image, imageSize, &decoded) != 0) return -1;
    bool stream = false;
    if (decoded.LoopStart >= 0 && decoded.LoopEnd >= 0) {
        params.LoopStartSample = decoded.LoopStart;
        params.LoopEndSample = decoded.LoopEnd;
        // Whole seconds are compared, since the division drops the fraction: 176400 x 10 + 100000
        // bytes at 176400 per second count as 10.
        stream = true;
    } else if (decoded.Size / static_cast<int>(decoded.Format.nAvgBytesPerSec) > SOUND_MAX_MEMORY_SECONDS) {
        stream = true;
    } else if (CreateSoundVoices(&decoded.Format, decoded.Size, 0, bufferNum, sound, -1, asyncData) != 0) {
        stream = true;
    }
    if (stream) {
        // A stream decodes from the image itself, so the decoded block is of no more use.
        FreeTracked(decoded.Data);
        return LoadAsStream(&params, sound, image, imageSize, 2, unionHandle, asyncData);
    }
    if (StoreMemorySound(sound, &decoded.Format, decoded.Data, decoded.Size) != 0) {
        SOUND_RECORD *record = GetSoundRecord(sound, 1);
        // Tells who owns the block after the failure. Once the record holds it, ReleaseMemorySound
        // frees it with the counter; before that it has to be freed here, and freeing it both ways
        // would be a double free.
        if (record != nullptr && record->PcmData == decoded.Data) {
            ReleaseMemorySound(record);
        } else {
            FreeTracked(decoded.Data);
        }
        return -1;
    }
    ApplyLoopPoints(&params, sound, asyncData);
    return 0;
}

// Loads into a new handle and returns it, or into an existing one and returns 0. A failure deletes
// only a handle made here. With a queued load the image has to stay valid until the job is done.
int CreateSoundFromMemImage(const SOUND_LOAD_PARAMS *params, int createHandle, int sound, const void *image,
                            int imageSize, int bufferNum, int unionHandle, int asyncFlag, void *asyncData) {
    if (!IsSoundOutputReady()) return -1;
    if (createHandle) {
        sound = CreateSoundHandle(params->Is3D, params->KeepFlag, asyncData);
        if (sound == -1) return -1;
    } else {
        if (GetSoundRecord(sound, 1) == nullptr) return -1;
        // A new handle starts out with this load counted; for an existing one it is counted here,
        // so the single End call below fits both.
        if (asyncData) BeginHandleAsyncLoad(sound, -1);
    }
    if (asyncFlag && asyncData == nullptr) {
        MEM_JOB_ARGS args = {*params, sound, image, imageSize, bufferNum, unionHandle, createHandle};
        if (QueueSoundJob(args, nullptr, LoadSoundMemAsyncJob, sound) != 0) {
            if (createHandle) DeleteHandle(sound);
            return -1;
        }
        return createHandle ? sound : 0;
    }
    int result = LoadSoundMemByMemImageBase(params, sound, image, imageSize, bufferNum, unionHandle, asyncData);
    if (asyncData) EndHandleAsyncLoad(sound);
    if (result != 0) {
        if (createHandle) DeleteHandle(sound);
        return -1;
    }
    return createHandle ? sound : 0;
}

// ---- Files and the loop side file ----

int LoadSoundFileImage(const wchar_t *name, void **data, int *size, int quiet) {
    FILE_HANDLE_VALUE file = OpenFileStream(name, 0, 1, 0);
    if (file == 0) {
        if (!quiet) LogFormatUtf16(L"File Open Error : %s", name);
        return -1;
    }
    SeekFileStream(file, 0, SEEK_ORIGIN_END);
    int64_t length = TellFileStream(file);
    SeekFileStream(file, 0, SEEK_ORIGIN_START);
    // The extra byte keeps the request above zero for an empty file. Files of 0x7FFFFFF0 bytes or
    // more, and a failed length query, leave block null and end as an allocation error.
    void *block = (length >= 0 && length < 0x7FFFFFF0) ? AllocTracked(static_cast<int>(length) + 1, RV_HERE) : nullptr;
    if (block == nullptr) {
        LogFormatUtf16(L"File Load : Memory Alloc Error : %s", name);
        CloseFileStream(file);
        return -1;
    }
    size_t read = ReadFileStream(block, 1, static_cast<size_t>(length), file);
    CloseFileStream(file);
    *data = block;
    *size = static_cast<int>(read);
    return 0;
}

// "bgm.ogg" becomes "bgm_loop.txt", and a name without a dot gets the suffix at its end. The walk
// goes character by character in byte offsets, which are divided by the unit size before copying.
// A name too long for out is cut, but always terminated.
int BuildLoopFileName(const wchar_t *fullName, wchar_t *out, int outBytes) {
    TEXT_ENCODING encoding = GetWideEncoding();
    int lastDot = -1;
    int bytes = 0;
    for (int at = 0;;) {
        int length = 0;
        uint32_t code = DecodeChar(reinterpret_cast<const uint8_t *>(fullName) + at, encoding, &length);
        if (code == 0 || length <= 0) break;
        if (code == '.') lastDot = at;
        at += length;
        bytes = at;
    }
    int keep = lastDot >= 0 ? lastDot : bytes;
    int unit = static_cast<int>(sizeof(wchar_t));
    int room = outBytes / unit - 1;
    if (room < 0) return -1;
    int written = 0;
    for (int i = 0; i < keep / unit && written < room; i++) out[written++] = fullName[i];
    for (const wchar_t *suffix = L"_loop.txt"; *suffix && written < room; suffix++) out[written++] = *suffix;
    out[written] = 0;
    return 0;
}

int ReadLoopFile(const wchar_t *name, int *start, int *end) {
    void *data = nullptr;
    int size = 0;
    if (LoadSoundFileImage(name, &data, &size, 1) != 0) return -1;
    // The checks below read three bytes, and nothing shorter could hold loop points anyway.
    if (size < 3) {
        FreeTracked(data);
        return -1;
    }
    const uint8_t *bytes = static_cast<const uint8_t *>(data);
    // Shift-JIS is assumed unless a byte order mark says otherwise; the mark itself is skipped so
    // that it does not reach the parser.
    TEXT_ENCODING encoding = TEXT_ENCODING_SHIFT_JIS;
    int skip = 0;
    if (bytes[0] == 0xFF && bytes[1] == 0xFE) {
        encoding = TEXT_ENCODING_UTF16LE;
        skip = 2;
    } else if (bytes[0] == 0xFE && bytes[1] == 0xFF) {
        encoding = TEXT_ENCODING_UTF16BE;
        skip = 2;
    } else if (bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF) {
        encoding = TEXT_ENCODING_UTF8;
        skip = 3;
    }
    // The text ends with the file: copy it with a terminator first.
    uint8_t *source = static_cast<uint8_t *>(AllocTrackedZeroed(size - skip + 4, RV_HERE));
    int result = -1;
    if (source != nullptr) {
        CopyBytes(source, bytes + skip, size - skip);
        wchar_t text[256] = {};
        // Only 480 of the buffer's bytes are offered, so the zeroed rest ends the text. The loop
        // points must therefore stand near the start of the file.
        ConvertStringEncoding(source, encoding, text, 480, GetWideEncoding());
        const wchar_t *problem = nullptr;
        result = ParseLoopText(text, start, end, &problem);
        // A file that is missing or does not parse is passed over in silence; a message appears
        // only for points that were read and turned down.
        if (problem) LogFormatUtf16(L"Loop file %s is not used: %s", name, problem);
        FreeTracked(source);
    }
    FreeTracked(data);
    return result;
}

}  // namespace Ruvio
