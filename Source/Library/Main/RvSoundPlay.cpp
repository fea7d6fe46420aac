// Playback control: play, wait, loop, stop and pause sound handles, their volume, pan, frequency
// and position, the per-frame services and the small Music calls.
#include "RvCLib.h"
#include "RvSoundInternal.h"
#include "RvSystemWin.h"

#include <climits>

namespace Ruvio {

namespace {

// Holds a pan within -10000 to 10000, so 12000 becomes 10000 and -300 passes unchanged.
int ClampPan(int pan) { return pan < -10000 ? -10000 : (pan > 10000 ? 10000 : pan); }

// The record of a valid, loaded Sound handle while the output is ready.
SOUND_RECORD *PlayableRecord(int sound) {
    if (!GetSoundModuleState()->Initialised || !IsSoundOutputReady()) return nullptr;
    return GetSoundRecord(sound, 0);
}

// Applies the record's pitch factor to a rate: 22050 Hz with a factor of 2.0 gives 44100. A rate
// of 0, which stands for the format's own rate, stays 0 with a finite factor.
int PitchedFrequency(const SOUND_RECORD *record, int hz) {
    if (!record->PitchFactorOn) return hz;
    return TruncateFloatToInt(static_cast<float>(hz) * record->PitchFactor);
}

// Copies the handle's settings from the record to the voice about to play. The voices of a handle
// take turns, so the record is the master copy, and one that has sat idle is brought up to date
// here.
void ApplyHandleSettings(SOUND_RECORD *record, SOUND_VOICE *voice) {
    for (int i = 0; i < SOUND_CHANNEL_VOLUMES; i++) voice->Volume[i] = record->Volume[i];
    voice->Pan = ClampPan(record->Pan);
    SoundVoiceApplyVolumePan(voice);
    int hz = PitchedFrequency(record, record->Frequency);
    // The record marks the format's own rate with 0 and the voice field marks it with -1, so 0 is
    // translated for the field. The output operation below still receives the 0.
    voice->Frequency = hz == 0 ? -1 : hz;
    GetSoundOutput()->SetVoiceFrequency(voice, hz);
    if (record->Is3D) ApplySoundRecord3D(record, voice);
}

// Plays on, pumping the window, until the sound has stopped or the window is gone.
void WaitUntilSoundEnds(int sound) {
    // The handle is looked up again on each pass instead of keeping a record pointer, because
    // pumped messages can run code that deletes the sound. An invalid handle reports -1 and ends
    // the wait. A voice paused while playing still reports 1, so the wait lasts through a pause.
    for (;;) {
        if (PumpMessagesInner() != 0) return;
        if (IsSoundPlaying(sound) != 1) return;
        WinSleep(1);
    }
}

// A voice paused in mid-play has not ended, since it will be resumed. A negative state from the
// voice also counts as not ended, so an error alone does not get the handle deleted by
// DeleteFinishedSoundHandles.
int VoiceHasEnded(SOUND_RECORD *record, int i) {
    if (record->Paused[i]) return record->WasPlaying[i] ? 0 : 1;
    return SoundVoiceIsPlaying(&record->Voices[i]) == 0 ? 1 : 0;
}

int HandleHasEnded(int sound, SOUND_RECORD *record) {
    // A result of -1 is not treated as an end here; 0 is the one value that is.
    if (record->StreamFlag) return IsStreamSoundPlaying(sound) == 0;
    for (int i = 0; i < record->VoiceCount; i++)
        if (!VoiceHasEnded(record, i)) return 0;
    return 1;
}

// Notes whether the voice was running before stopping it, because that can no longer be read from
// the voice afterwards. An idle voice is marked paused too, but with WasPlaying 0, so ResumeVoice
// just clears its mark.
void PauseVoice(SOUND_RECORD *record, int i) {
    SOUND_VOICE *voice = &record->Voices[i];
    int state = SoundVoiceIsPlaying(voice);
    if (state < 0) return;
    record->Paused[i] = 1;
    record->WasPlaying[i] = state == 1;
    if (state == 1) SoundVoiceStop(voice, 0);
}

void ResumeVoice(SOUND_RECORD *record, int i) {
    // The voice's own LoopFlag is passed back, so a looping sound is still looping after the
    // pause. The position is not set here.
    if (record->Paused[i] && record->WasPlaying[i]) SoundVoicePlay(&record->Voices[i], record->Voices[i].LoopFlag);
    record->Paused[i] = 0;
}

// Follows the same rule as PauseVoice, for a player's single voice. The caller holds the SoftSound
// kind lock, which guards these fields.
void PausePlayer(SOFT_SOUND_RECORD *player) {
    int state = SoundVoiceIsPlaying(&player->Voice);
    if (state < 0) return;
    player->Paused = 1;
    player->WasPlaying = state == 1;
    if (state == 1) SoundVoiceStop(&player->Voice, 0);
}

// A player that is not started only loses its paused mark.
void ResumePlayer(SOFT_SOUND_RECORD *player) {
    if (player->Paused && player->WasPlaying && player->Started)
        SoundVoicePlay(&player->Voice, player->Voice.LoopFlag);
    player->Paused = 0;
}

// Readies a stream and its voice for SoundVoicePlay; PlayStreamSoundHandle calls it with the Sound
// kind lock held. The order matters: find the voice, stop it, rewind if needed, then fill it
// again.
int PrepareStreamPlay(int sound, SOUND_RECORD *record, int playType, int fromStart, SOUND_VOICE **voice) {
    if (ResolveStreamVoice(sound, record, voice, 1) != 0) return -1;
    if (!fromStart && SoundVoiceIsPlaying(*voice) == 1) return 1;
    // StopStreamSound updates the play position before it stops the voice, and the PlayedBytes
    // test below relies on that. It takes the kind lock a second time, which a critical section
    // allows on the same thread.
    StopStreamSound(sound);
    SOUND_STREAM_STATE *stream = &record->Stream;
    // Play type 3 is the looping one. A stream that has played out is rewound when play switches
    // into or out of looping: after a finished type 1 play, type 3 rewinds here, while type 0 does
    // not.
    if (((playType == 3) != (stream->PlayType == 3)) && stream->AllPlayed) RewindStream(record);
    if (fromStart) {
        stream->AllPlayed = 0;
        // A stream that has played nothing yet is still at its start and is not rewound again.
        if (stream->PlayedBytes != 0) RewindStream(record);
    }
    // Stored after the comparison above, which needs the type of the previous play.
    stream->PlayType = playType;
    StartStreamSound(sound, nullptr);
    // A union handle of -1 means the stream plays through its own voice 0. A stream that borrows
    // another handle's voice does not push its settings from here.
    if (stream->UnionHandle == -1) ApplyHandleSettings(record, &record->Voices[0]);
    return 0;
}

}  // namespace

void AddToReverbTailList(SOUND_RECORD *record) {
    // The list node is embedded in the record, so it can be linked just once; adding it twice
    // would break the list's links.
    if (!record->Is3D || record->OnReverbTailList) return;
    SOUND_MODULE_STATE *module = GetSoundModuleState();
    WinLockCriticalSection(&module->ReverbTailListLock, RV_HERE);
    AddHandleListNode(&module->ReverbTailList.head, &record->ReverbTailNode, record->Header.handle, record);
    record->OnReverbTailList = 1;
    WinUnlockCriticalSection(&module->ReverbTailListLock);
}

int ApplySoundRecord3D(SOUND_RECORD *record, SOUND_VOICE *voice) {
    // The flag is saved and cleared so that a change left from earlier and one marked by the three
    // setters can be told apart from no change. Either of them leads to a single UpdateVoice3D
    // call.
    int before = voice->Dirty3D;
    voice->Dirty3D = 0;
    SoundVoiceSet3DPosition(voice, record->Position3D);
    SoundVoiceSet3DRadius(voice, record->Radius3D);
    SoundVoiceSet3DVelocity(voice, record->Velocity3D);
    if (before || voice->Dirty3D) {
        if (GetSoundOutput()->UpdateVoice3D(voice, 0) == 0) voice->Dirty3D = 0;
    }
    return 0;
}

// Moves on to the handle's next voice, so that a repeated play can overlap the one before. Returns
// 0 when the voice is ready, 1 when it is already running and may go on, and -1 on failure.
int PrepareSoundVoicePlay(SOUND_RECORD *record, int fromStart) {
    int position = 0;
    // Read before CurrentVoice moves on: a play that does not begin at the start continues on the
    // next voice from where this one stood.
    if (record->VoiceCount > 0) SoundVoiceGetPosition(&record->Voices[record->CurrentVoice], &position, nullptr);
    // With three voices the turn goes 0, 1, 2 and back to 0; with one voice it stays at 0.
    record->CurrentVoice = record->CurrentVoice + 1 >= record->VoiceCount ? 0 : record->CurrentVoice + 1;
    SOUND_VOICE *voice = &record->Voices[record->CurrentVoice];
    if (!voice->Valid) return -1;
    int state = SoundVoiceIsPlaying(voice);
    if (state < 0) return -1;
    if (state == 1) {
        if (!fromStart) return 1;
        SoundVoiceStop(voice, 0);
    }
    SoundVoiceSetPosition(voice, fromStart ? 0 : position);
    ApplyHandleSettings(record, voice);
    return 0;
}

int PlaySoundHandle(int sound, int playType, int fromStart) {
    if (PlayableRecord(sound) == nullptr) return -1;
    WinWaitWhileInactive();
    // Fetched anew because the sound may have been deleted, or the output lost, while the window
    // was inactive.
    SOUND_RECORD *record = PlayableRecord(sound);
    if (record == nullptr) return -1;
    if (record->StreamFlag) return PlayStreamSoundHandle(sound, playType, fromStart);
    int prepared = PrepareSoundVoicePlay(record, fromStart);
    // The voice is already running, which counts as success. This returns before the wait below,
    // even for play type 0.
    if (prepared == 1) return 0;
    SOUND_VOICE *voice = &record->Voices[record->CurrentVoice];
    if (SoundVoicePlay(voice, playType == 3) != 0) return -1;
    AddToReverbTailList(record);
    if (playType == 0) WaitUntilSoundEnds(sound);
    return 0;
}

int PlayStreamSoundHandle(int sound, int playType, int fromStart) {
    LockSoundKind(RV_HERE);
    SOUND_RECORD *record = PlayableRecord(sound);
    SOUND_VOICE *voice = nullptr;
    // StreamFlag is tested again because the caller's test was made before the lock was taken.
    int prepared = record != nullptr && record->StreamFlag ? PrepareStreamPlay(sound, record, playType, fromStart, &voice)
                                                           : -1;
    int result = -1;
    // The voice loops whatever the play type, because its buffer is refilled as a ring while it
    // plays. Whether the sound itself repeats is kept in the stream's PlayType.
    if (prepared == 0 && SoundVoicePlay(voice, 1) == 0) {
        AddToReverbTailList(record);
        result = 0;
    }
    UnlockSoundKind();
    // The wait comes after the unlock; otherwise other threads would be shut out of the sound
    // handles for the whole length of the sound.
    if (result == 0 && playType == 0) WaitUntilSoundEnds(sound);
    return result;
}

int StopSoundHandle(int sound) {
    SOUND_RECORD *record = PlayableRecord(sound);
    if (record == nullptr) return -1;
    if (record->StreamFlag) return StopStreamSound(sound);
    for (int i = 0; i < record->VoiceCount; i++) {
        // Both marks are cleared so that a later PauseAllSoundHandles(0) does not restart a voice
        // that was stopped during the pause.
        record->Paused[i] = 0;
        record->WasPlaying[i] = 0;
        int state = SoundVoiceIsPlaying(&record->Voices[i]);
        if (state < 0) return -1;
        if (state == 1) SoundVoiceStop(&record->Voices[i], 0);
    }
    return 0;
}

int StopStreamSound(int sound) {
    LockSoundKind(RV_HERE);
    SOUND_RECORD *record = GetSoundRecord(sound, 1);
    int result = -1;
    if (record != nullptr && record->StreamFlag) {
        // The position is brought up to date while the voice may still be running, so that what
        // has been heard so far is counted before the stop.
        UpdateStreamPlayPosition(sound, -1, nullptr);
        SOUND_RECORD *owner = record;
        if (record->Stream.UnionHandle != -1) owner = GetSoundRecord(record->Stream.UnionHandle, 1);
        // A shared voice is stopped just for the handle that is using it now. If streams A and B
        // share a voice and A is playing, stopping B leaves A alone and still returns 0.
        if (owner != nullptr && owner->Voices[0].Valid && (owner == record || owner->Stream.CurrentUser == sound)) {
            if (owner != record) owner->Stream.CurrentUser = -1;
            if (SoundVoiceIsPlaying(&owner->Voices[0]) == 1) {
                SoundVoiceStop(&owner->Voices[0], 0);
                record->Paused[0] = 0;
                record->WasPlaying[0] = 0;
            }
        }
        result = 0;
    }
    UnlockSoundKind();
    return result;
}

int IsSoundPlaying(int sound) {
    SOUND_RECORD *record = PlayableRecord(sound);
    if (record == nullptr) return -1;
    if (record->StreamFlag) return IsStreamSoundPlaying(sound);
    // A paused voice counts by whether it was playing; the other voices still have their say.
    for (int i = 0; i < record->VoiceCount; i++) {
        if (record->Paused[i]) {
            if (record->WasPlaying[i]) return 1;
            continue;
        }
        if (SoundVoiceIsPlaying(&record->Voices[i]) != 0) return 1;
    }
    return 0;
}

int IsStreamSoundPlaying(int sound) {
    SOUND_RECORD *record = GetSoundRecord(sound, 1);
    if (record == nullptr) return -1;
    SOUND_RECORD *owner = record;
    if (record->Stream.UnionHandle != -1) {
        owner = GetSoundRecord(record->Stream.UnionHandle, 1);
        if (owner == nullptr) return 0;
        // Another stream has the shared voice, so whatever it is playing does not belong to this
        // handle.
        if (owner->Stream.CurrentUser != sound) return 0;
    }
    if (record->Paused[0]) return record->WasPlaying[0] ? 1 : 0;
    return SoundVoiceIsPlaying(&owner->Voices[0]) == 1 ? 1 : 0;
}

// ---- Settings ----

int SetSoundVolume(int volume, int sound) {
    SOUND_RECORD *record = PlayableRecord(sound);
    if (record == nullptr) return -1;
    // Callers count volume up from 0, while records and voices count down from 0: 10000 is stored
    // as 0, 4000 as -6000, and -50 is held at -10000.
    int value = volume - 10000 < -10000 ? -10000 : volume - 10000;
    for (int i = 0; i < SOUND_MAX_VOICES; i++)
        if (record->Voices[i].Valid) SoundVoiceSetVolume(&record->Voices[i], value);
    // The record must be changed as well as the voices, because ApplyHandleSettings copies it over
    // the voice at the next play and would bring the old volume back.
    for (int &channel : record->Volume) channel = value;
    return 0;
}

int SetSoundPan(int pan, int sound) {
    SOUND_RECORD *record = PlayableRecord(sound);
    if (record == nullptr) return -1;
    pan = ClampPan(pan);
    for (int i = 0; i < SOUND_MAX_VOICES; i++)
        if (record->Voices[i].Valid) SoundVoiceSetPan(&record->Voices[i], pan);
    record->Pan = pan;
    return 0;
}

int SetSoundFrequency(int hz, int sound) {
    SOUND_RECORD *record = PlayableRecord(sound);
    if (record == nullptr) return -1;
    // Both -1 and 0 ask for the format's own rate; the record keeps 0.
    if (hz == -1) hz = 0;
    for (int i = 0; i < SOUND_MAX_VOICES; i++)
        if (record->Voices[i].Valid) SoundVoiceSetFrequency(&record->Voices[i], PitchedFrequency(record, hz));
    // Stored without the pitch factor, which is applied afresh at each play. Storing the pitched
    // rate would apply the factor twice.
    record->Frequency = hz;
    return 0;
}

int SetSoundPosition(int bytes, int sound) {
    SOUND_RECORD *record = PlayableRecord(sound);
    if (record == nullptr || bytes < 0) return -1;
    if (record->StreamFlag) return SetStreamSoundPosition(bytes, sound, nullptr);
    // Moves the current voice alone. A following play that does not begin at the start picks this
    // position up and carries it to the next voice.
    return SoundVoiceSetPosition(&record->Voices[record->CurrentVoice], bytes);
}

namespace {

// Finds the voice whose values the getters report: the current one for a plain sound, voice 0 for
// a stream, or voice 0 of the union handle. Null means that the union handle is no longer valid,
// and the getters then return -1.
SOUND_VOICE *ReadVoice(int sound, SOUND_RECORD *record) {
    if (!record->StreamFlag) return &record->Voices[record->CurrentVoice];
    SOUND_RECORD *owner = record->Stream.UnionHandle == -1 ? record : GetSoundRecord(record->Stream.UnionHandle, 1);
    (void)sound;
    return owner ? &owner->Voices[0] : nullptr;
}

}  // namespace

int GetSoundChannelVolume(int channel, int sound) {
    SOUND_RECORD *record = PlayableRecord(sound);
    SOUND_VOICE *voice = record ? ReadVoice(sound, record) : nullptr;
    int volume = 0;
    if (voice == nullptr || SoundVoiceGetChannelVolume(voice, channel, &volume) != 0) return -1;
    // Undoes the shift made by SetSoundVolume, so -6000 is reported as 4000.
    return volume + 10000;
}

int GetSoundFrequency(int sound) {
    SOUND_RECORD *record = PlayableRecord(sound);
    SOUND_VOICE *voice = record ? ReadVoice(sound, record) : nullptr;
    int hz = 0;
    if (voice == nullptr || SoundVoiceGetFrequency(voice, &hz) != 0) return -1;
    return hz;
}

int GetSoundPan(int sound) {
    SOUND_RECORD *record = PlayableRecord(sound);
    SOUND_VOICE *voice = record ? ReadVoice(sound, record) : nullptr;
    int pan = 0;
    if (voice == nullptr || SoundVoiceGetPan(voice, &pan) != 0) return -1;
    return pan;
}

int GetSoundPosition(int sound) {
    SOUND_RECORD *record = PlayableRecord(sound);
    if (record == nullptr) return -1;
    if (record->StreamFlag) return GetStreamSoundPosition(sound);
    int position = 0;
    if (SoundVoiceGetPosition(&record->Voices[record->CurrentVoice], &position, nullptr) != 0) return -1;
    return position;
}

int GetSoundTotalSamplesAsync(int sound, void *asyncData) {
    // A caller with async data is part of a load, so it may ask about a handle that is still
    // loading; others are refused.
    SOUND_RECORD *record = GetSoundRecord(sound, asyncData != nullptr);
    if (record == nullptr || record->Format.nBlockAlign == 0) return -1;
    if (record->StreamFlag) return record->Stream.TotalSamples;
    // PcmSize is in bytes: 176400 bytes with a block align of 4 are 44100 sample frames.
    return record->PcmSize / record->Format.nBlockAlign;
}

int GetSoundTotalSamples(int sound) {
    if (PlayableRecord(sound) == nullptr) return -1;
    return GetSoundTotalSamplesAsync(sound, nullptr);
}

int GetSoundTotalTime(int sound) {
    SOUND_RECORD *record = PlayableRecord(sound);
    int samples = GetSoundTotalSamples(sound);
    if (record == nullptr || samples < 0) return -1;
    return SamplesToMilliseconds(static_cast<int>(record->Format.nSamplesPerSec), samples);
}

namespace {

// Computes value x multiplier / divisor, cut toward zero. The sign is worked out apart, so the
// product and division can run on unsigned magnitudes.
int ScaleSigned(int value, int multiplier, int divisor) {
    if (divisor == 0) return 0;
    bool negative = (value < 0) != (multiplier < 0);
    if (divisor < 0) negative = !negative;
    // Widened to 64 bits before the negation, because the magnitude of INT_MIN does not fit an
    // int.
    uint64_t a = static_cast<uint64_t>(value < 0 ? -static_cast<int64_t>(value) : value);
    uint64_t b = static_cast<uint64_t>(multiplier < 0 ? -static_cast<int64_t>(multiplier) : multiplier);
    uint64_t d = static_cast<uint64_t>(divisor < 0 ? -static_cast<int64_t>(divisor) : divisor);
    uint64_t product[2];
    MultiplyU64ToU128(&a, &b, product);
    uint64_t quotient = 0;
    DivideU128ByU64(product, &d, &quotient);
    // A result beyond an int's range is held at its limit rather than wrapped.
    if (quotient > static_cast<uint64_t>(INT_MAX)) return negative ? INT_MIN : INT_MAX;
    return negative ? -static_cast<int>(quotient) : static_cast<int>(quotient);
}

}  // namespace

int MillisecondsToSamples(int rate, int ms) { return ScaleSigned(rate, ms, 1000); }
// Both conversions drop the fraction, so a round trip can lose a little: at 22050 Hz, 5 ms gives
// 110 samples, and 110 samples give 4 ms. A rate of 0 gives 0.
int SamplesToMilliseconds(int rate, int samples) { return ScaleSigned(samples, 1000, rate); }

// ---- Window activation ----

int PauseAllSoundHandles(int pause) {
    if (!GetSoundModuleState()->Initialised) return -1;
    HANDLE_KIND_TABLE *table = GetHandleKindTable(HANDLE_KIND_SOUND);
    LockSoundKind(RV_HERE);
    for (HANDLE_LIST_NODE *node = table->liveList.head.next; node && node != &table->liveList.tail; node = node->next) {
        SOUND_RECORD *record = static_cast<SOUND_RECORD *>(node->record);
        for (int i = 0; i < SOUND_MAX_VOICES; i++) {
            if (!record->Voices[i].Valid) continue;
            // A voice already paused is skipped. A second pause would find it stopped, set
            // WasPlaying to 0, and the voice would stay silent after the resume.
            if (pause && !record->Paused[i]) PauseVoice(record, i);
            if (!pause) ResumeVoice(record, i);
        }
    }
    UnlockSoundKind();
    return 0;
}

int PauseAllSoftSoundPlayers(int pause) {
    SOUND_MODULE_STATE *module = GetSoundModuleState();
    if (!module->Initialised) return -1;
    TRACED_CRITICAL_SECTION *lock = &GetHandleKindTable(HANDLE_KIND_SOFT_SOUND)->lock;
    // This lock guards the player list and the player fields, so both stay steady during the walk.
    WinLockCriticalSection(lock, RV_HERE);
    for (HANDLE_LIST_NODE *node = module->PlayerList.head.next; node && node != &module->PlayerList.tail;
         node = node->next) {
        SOFT_SOUND_RECORD *player = static_cast<SOFT_SOUND_RECORD *>(node->record);
        if (pause && !player->Paused) PausePlayer(player);
        if (!pause) ResumePlayer(player);
    }
    WinUnlockCriticalSection(lock);
    return 0;
}

// ---- Per-frame services ----

int UpdateSoundReverbTails() {
    SOUND_MODULE_STATE *module = GetSoundModuleState();
    if (!module->Initialised) return -1;
    WinLockCriticalSection(&module->ReverbTailListLock, RV_HERE);
    HANDLE_LIST_NODE *node = module->ReverbTailList.head.next;
    while (node != &module->ReverbTailList.tail) {
        SOUND_RECORD *record = static_cast<SOUND_RECORD *>(node->record);
        int running = 0;
        // A result of 0 from the output means that the tail is still sounding. One such voice
        // keeps the whole record on the list.
        for (int i = 0; i < record->VoiceCount; i++)
            if (record->Voices[i].Valid && GetSoundOutput()->UpdateVoiceReverbTail(&record->Voices[i]) == 0) running = 1;
        if (running) {
            node = node->next;
            continue;
        }
        RemoveHandleListNode(&record->ReverbTailNode);
        record->OnReverbTailList = 0;
        // The removed node can no longer lead to its successor, so the walk begins again at the
        // head. Records still running may be updated more than once in a call, and each restart
        // follows a removal, so the walk ends.
        node = module->ReverbTailList.head.next;
    }
    WinUnlockCriticalSection(&module->ReverbTailListLock);
    return 0;
}

int DeleteFinishedSoundHandles() {
    SOUND_MODULE_STATE *module = GetSoundModuleState();
    if (!module->Initialised) return -1;
    // A deletion can change the list under the walk, so each one starts a new pass from the head.
    // The loop ends with a pass that deletes nothing.
    for (bool deleted = true; deleted;) {
        deleted = false;
        for (HANDLE_LIST_NODE *node = module->DeleteWhenEndedList.head.next; node != &module->DeleteWhenEndedList.tail;
             node = node->next) {
            SOUND_RECORD *record = GetSoundRecord(node->handle, 0);
            // A handle that is still loading yields a null record here and stays on the list for a
            // later call.
            if (record == nullptr || !HandleHasEnded(node->handle, record)) continue;
            DeleteHandle(node->handle);
            deleted = true;
            break;
        }
    }
    return 0;
}

// ---- Music ----

namespace {

MUSIC_RECORD *GetMusicRecord(int music) {
    // Negative values are refused first, since the kind bits of -1 are all set and say nothing.
    if (music < 0 || ((music & HANDLE_KIND_MASK_BITS) >> 26) != HANDLE_KIND_MUSIC) return nullptr;
    MUSIC_RECORD *record = static_cast<MUSIC_RECORD *>(GetHandleRecord(music));
    return record != nullptr && record->Header.asyncLoadCount == 0 ? record : nullptr;
}

}  // namespace

int UpdateMusicPlayStates() {
    if (!GetSoundModuleState()->Initialised) return -1;
    HANDLE_KIND_TABLE *table = GetHandleKindTable(HANDLE_KIND_MUSIC);
    for (HANDLE_LIST_NODE *node = table->liveList.head.next; node && node != &table->liveList.tail; node = node->next) {
        MUSIC_RECORD *record = static_cast<MUSIC_RECORD *>(node->record);
        if (record->Playing && WinUpdateMusicState(record) != 0) return -1;
    }
    return 0;
}

int IsMusicPlaying(int music) {
    SOUND_MODULE_STATE *module = GetSoundModuleState();
    if (!module->Initialised) return -1;
    // In mode 1 the current music is a Sound handle, so it is asked instead and the argument is
    // not used.
    if (module->CurrentMusic > 0 && module->CurrentMusicMode == 1) return IsSoundPlaying(module->CurrentMusic);
    MUSIC_RECORD *record = GetMusicRecord(music);
    if (record == nullptr) return -1;
    return WinGetMusicPlaying(record);
}

int StopMusic(int music) {
    SOUND_MODULE_STATE *module = GetSoundModuleState();
    if (!module->Initialised) return -1;
    if (module->CurrentMusic > 0 && module->CurrentMusicMode == 1) {
        StopSoundHandle(module->CurrentMusic);
        DeleteHandle(module->CurrentMusic);
        module->CurrentMusic = 0;
        return 0;
    }
    MUSIC_RECORD *record = GetMusicRecord(music);
    if (record == nullptr) return -1;
    // The flags below are cleared after the platform has confirmed the stop. On failure Playing
    // keeps its value, so UpdateMusicPlayStates goes on serving a record that was playing.
    if (WinStopMusic(record) != 0) return -1;
    record->Playing = 0;
    record->Started = 0;
    return 0;
}

int StopAndDeleteMusic() {
    SOUND_MODULE_STATE *module = GetSoundModuleState();
    if (!module->Initialised || module->CurrentMusic <= 0) return 0;
    if (module->CurrentMusicMode == 1) {
        // StopMusic is not used in mode 1 because it would also delete the handle, which is done
        // once below for both modes.
        StopSoundHandle(module->CurrentMusic);
    } else {
        StopMusic(module->CurrentMusic);
    }
    DeleteHandle(module->CurrentMusic);
    module->CurrentMusic = 0;
    return 0;
}

}  // namespace Ruvio
