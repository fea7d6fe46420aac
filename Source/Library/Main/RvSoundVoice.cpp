// Sound voices: one playable buffer of PCM each. Every operation keeps the portable copy of the
// settings and forwards to the platform output, which may defer the job back to this code.
#include "RvCLib.h"
#include "RvMemory.h"
#include "RvSoundInternal.h"

namespace Ruvio {

namespace {

const SOUND_OUTPUT_OPERATIONS *Out() { return GetSoundOutput(); }

// Accepts exactly 1 in Valid, while CreateSoundVoice refuses any nonzero value, so a struct must
// have Valid cleared to 0 before its first use.
bool IsValid(const SOUND_VOICE *voice) { return voice != nullptr && voice->Valid == 1; }

// Limits pan to -10000..10000, so a request of 12000 is stored as 10000.
int ClampPan(int pan) {
    if (pan < -10000) return -10000;
    if (pan > 10000) return 10000;
    return pan;
}

// Compares each axis with a strict tolerance of 0.001: 1.0 and 1.0005 match, 1.0 and 1.002 do not.
// A NaN fails both comparisons and so counts as a change.
bool CloseEnough(VEC3_F a, VEC3_F b) {
    auto isClose = [](float x, float y) { return x - y < 0.001f && y - x < 0.001f; };
    return isClose(a.x, b.x) && isClose(a.y, b.y) && isClose(a.z, b.z);
}

// Stores a changed 3D value and applies it now when the voice plays.
template <typename Value, typename Setter>
int Set3DValue(SOUND_VOICE *voice, Value *stored, Value value, bool unchanged, Setter platformSet) {
    if (!IsValid(voice) || !voice->Is3D) return -1;
    // The stored value stays as it was when a change is skipped, so a slow drift is measured from
    // the last accepted value and goes through once it adds up to the tolerance.
    if (unchanged) return 0;
    *stored = value;
    if (platformSet(voice, value) == -1) return -1;
    voice->Dirty3D = 1;
    // The flag is cleared only when the voice is playing and the update succeeds. Otherwise
    // Dirty3D stays 1, marking the new value as not yet applied.
    if (Out()->GetVoicePlaying(voice) == 1 && Out()->UpdateVoice3D(voice, 0) == 0) voice->Dirty3D = 0;
    return 0;
}

// Takes over settings and format only. The wave block, the play state and the positions are not
// copied here.
void CopySettingsFrom(SOUND_VOICE *voice, const SOUND_VOICE *source) {
    voice->Pan = source->Pan;
    for (int i = 0; i < SOUND_CHANNEL_VOLUMES; i++) voice->Volume[i] = source->Volume[i];
    voice->Frequency = source->Frequency;
    voice->Length = source->Length;
    voice->Format = source->Format;
}

void Init3DFrom(SOUND_VOICE *voice, const SOUND_VOICE *source) {
    if (source != nullptr) {
        voice->Position3D = source->Position3D;
        voice->Front3D = source->Front3D;
        voice->Top3D = source->Top3D;
        voice->Velocity3D = source->Velocity3D;
        CopyBytes(voice->Extra3D, source->Extra3D, sizeof(voice->Extra3D));
        voice->Radius3D = source->Radius3D;
        voice->Further3D = source->Further3D;
        return;
    }
    // Without a source the voice sits at the origin, at rest, facing +Z with +Y up.
    voice->Position3D = VEC3_F{0, 0, 0};
    voice->Front3D = VEC3_F{0, 0, 1};
    voice->Top3D = VEC3_F{0, 1, 0};
    voice->Velocity3D = VEC3_F{0, 0, 0};
}

}  // namespace

// Makes header and sample data one zeroed allocation, so a single free releases everything. The
// caller starts with one reference and gives it up through ReleaseSoundWaveBlock.
SOUND_WAVE_BLOCK *AllocSoundWaveBlock(int bytes, int withSecondArea) {
    // The upper limit also keeps the size arithmetic inside an int: 0x20000000 * 3 + 64 is
    // 0x60000040, still below 0x7FFFFFFF.
    if (bytes < 0 || bytes > 0x20000000) return nullptr;
    int storage = withSecondArea ? bytes * 3 + 64 : bytes + 32;
    uint8_t *block = static_cast<uint8_t *>(AllocTrackedZeroed((int)sizeof(SOUND_WAVE_BLOCK) + storage, RV_HERE));
    if (block == nullptr) return nullptr;
    SOUND_WAVE_BLOCK *wave = reinterpret_cast<SOUND_WAVE_BLOCK *>(block);
    uintptr_t base = reinterpret_cast<uintptr_t>(block + sizeof(SOUND_WAVE_BLOCK));
    // Rounds up to the next 16-byte boundary, for example 0x1008 to 0x1010. This can use up to 15
    // bytes, which the extra 32 or 64 bytes of storage cover.
    uintptr_t data = (base + 15) & ~static_cast<uintptr_t>(15);
    wave->Data = reinterpret_cast<void *>(data);
    // The second area starts at the first 16-byte boundary after the main data and has room for at
    // least twice its size.
    if (withSecondArea) wave->StereoData = reinterpret_cast<void *>((data + bytes + 15) & ~static_cast<uintptr_t>(15));
    wave->Size = bytes;
    wave->RefCount = 1;
    return wave;
}

void RetainSoundWaveBlock(SOUND_WAVE_BLOCK *block) {
    if (block) InterlockedIncrement(reinterpret_cast<volatile LONG *>(&block->RefCount));
}

// The count drops atomically, so only the caller that takes it to zero frees the block. Null is
// ignored.
void ReleaseSoundWaveBlock(SOUND_WAVE_BLOCK *block) {
    if (block && InterlockedDecrement(reinterpret_cast<volatile LONG *>(&block->RefCount)) == 0) FreeTracked(block);
}

int CreateSoundVoice(SOUND_VOICE *voice, int bytes, const WAVEFORMATEX *format, SOUND_VOICE *source, int is3D) {
    if (voice == nullptr || voice->Valid) return -1;
    if (source == nullptr && (format == nullptr || format->nBlockAlign == 0)) return -1;
    // Cleared ahead of the platform call, so a block that CreateVoice attaches is kept.
    voice->WaveBlock = nullptr;
    voice->ReverbTailState = 0;
    voice->ReverbTailTime = 0;
    voice->Is3D = is3D;
    if (Out()->CreateVoice(voice, bytes, format, source, is3D) != 0) return -1;
    voice->Playing = 0;
    voice->PlayedPosition = 0;
    voice->SubmittedPosition = 0;
    voice->LoopFlag = 0;
    if (source != nullptr) {
        CopySettingsFrom(voice, source);
    } else {
        voice->Pan = 0;
        for (int i = 0; i < SOUND_CHANNEL_VOLUMES; i++) voice->Volume[i] = 0;
        // A negative frequency stands for the format's own sample rate; SoundVoiceGetFrequency
        // resolves it when the platform defers.
        voice->Frequency = -1;
        // Length counts whole sample frames, not bytes: 4096 bytes with a block align of 4 give
        // 1024.
        voice->Length = bytes / format->nBlockAlign;
        voice->Format = *format;
    }
    if (is3D) {
        voice->Dirty3D = 1;
        Out()->InitVoice3D(voice, source, is3D);
        Init3DFrom(voice, source);
    }
    // Set last, so a voice whose creation failed is still rejected by the other operations.
    voice->Valid = 1;
    return 0;
}

int DuplicateSoundVoice(SOUND_VOICE *voice, SOUND_VOICE *source, int is3D) {
    if (!IsValid(source)) return -1;
    // Zero bytes and a null format are fine here because length and format come from the source.
    return CreateSoundVoice(voice, 0, nullptr, source, is3D);
}

int ReleaseSoundVoice(SOUND_VOICE *voice) {
    if (!IsValid(voice)) return -1;
    // The platform lets go of the voice before its reference to the wave block is dropped. Other
    // holders of the block keep it alive.
    Out()->ReleaseVoice(voice);
    ReleaseSoundWaveBlock(voice->WaveBlock);
    voice->WaveBlock = nullptr;
    voice->Valid = 0;
    return 0;
}

// Returns the platform's answer unchanged, or -1 for an invalid voice, so compare with 1 instead
// of testing for nonzero.
int SoundVoiceIsPlaying(SOUND_VOICE *voice) {
    if (!IsValid(voice)) return -1;
    return Out()->GetVoicePlaying(voice);
}

int SoundVoicePlay(SOUND_VOICE *voice, int loop) {
    if (!IsValid(voice)) return -1;
    voice->LoopFlag = loop;
    return Out()->PlayVoice(voice, loop) == 0 ? 0 : -1;
}

int SoundVoiceStop(SOUND_VOICE *voice, int stopSubmix) {
    if (!IsValid(voice)) return -1;
    return Out()->StopVoice(voice, stopSubmix) == 0 ? 0 : -1;
}

int SoundVoiceGetPosition(SOUND_VOICE *voice, int *play, int *write) {
    if (!IsValid(voice)) return -1;
    int result = Out()->GetVoicePosition(voice, play, write);
    if (result == SOUND_PLATFORM_DEFERS) {
        // PlayedPosition is in frames, so frame 1000 with a block align of 4 is reported as byte
        // 4000, for both play and write.
        int bytes = voice->PlayedPosition * voice->Format.nBlockAlign;
        if (play) *play = bytes;
        if (write) *write = bytes;
        return 0;
    }
    return result < 0 ? -1 : 0;
}

int SoundVoiceSetPosition(SOUND_VOICE *voice, int bytes) {
    if (!IsValid(voice)) return -1;
    return Out()->SetVoicePosition(voice, bytes) == 0 ? 0 : -1;
}

int SoundVoiceGetFrequency(SOUND_VOICE *voice, int *out) {
    if (!IsValid(voice) || out == nullptr) return -1;
    int result = Out()->GetVoiceFrequency(voice, out);
    if (result == SOUND_PLATFORM_DEFERS) {
        *out = voice->Frequency < 0 ? static_cast<int>(voice->Format.nSamplesPerSec) : voice->Frequency;
        return 0;
    }
    return result == 0 ? 0 : -1;
}

int SoundVoiceSetFrequency(SOUND_VOICE *voice, int hz) {
    if (!IsValid(voice)) return -1;
    // Zero asks for the format's own rate and is stored as -1, while the platform receives the
    // original 0.
    voice->Frequency = hz == 0 ? -1 : hz;
    return Out()->SetVoiceFrequency(voice, hz) == 0 ? 0 : -1;
}

int SoundVoiceGetPan(SOUND_VOICE *voice, int *out) {
    if (!IsValid(voice) || out == nullptr) return -1;
    *out = voice->Pan;
    return 0;
}

int SoundVoiceSetPan(SOUND_VOICE *voice, int pan) {
    if (!IsValid(voice)) return -1;
    voice->Pan = ClampPan(pan);
    return SoundVoiceApplyVolumePan(voice);
}

int SoundVoiceGetChannelVolume(SOUND_VOICE *voice, int channel, int *out) {
    if (!IsValid(voice) || out == nullptr || channel < 0 || channel >= SOUND_CHANNEL_VOLUMES) return -1;
    *out = voice->Volume[channel];
    return 0;
}

int SoundVoiceSetChannelVolume(SOUND_VOICE *voice, int channel, int volume) {
    if (!IsValid(voice) || channel < 0 || channel >= SOUND_CHANNEL_VOLUMES) return -1;
    // SetVoiceVolume is passed only the voice, so the new value has to be stored before the apply
    // call.
    voice->Volume[channel] = volume;
    return SoundVoiceApplyVolumePan(voice);
}

int SoundVoiceSetVolume(SOUND_VOICE *voice, int volume) {
    if (!IsValid(voice)) return -1;
    for (int i = 0; i < SOUND_CHANNEL_VOLUMES; i++) voice->Volume[i] = volume;
    return Out()->SetVoiceVolume(voice) == 0 ? 0 : -1;
}

int SoundVoiceApplyVolumePan(SOUND_VOICE *voice) {
    if (!IsValid(voice)) return -1;
    return Out()->SetVoiceVolume(voice) == 0 ? 0 : -1;
}

int SoundVoiceLock(SOUND_VOICE *voice, int offset, int bytes, void **region1, int *size1, void **region2,
                   int *size2) {
    if (!IsValid(voice) || offset < 0 || bytes < 0) return -1;
    int result = Out()->LockVoice(voice, offset, bytes, region1, size1, region2, size2);
    if (result != SOUND_PLATFORM_DEFERS) return result == 0 ? 0 : -1;
    // From here the region is worked out from the wave block, and all four output pointers must be
    // non-null.
    if (voice->WaveBlock == nullptr) return -1;
    int align = voice->Format.nBlockAlign;
    int length = voice->Length;
    uint8_t *data = static_cast<uint8_t *>(voice->WaveBlock->Data);
    if (offset / align >= length) return -1;
    *region1 = data + offset;
    // A range running past the end wraps to the start. With align 4, length 1000, offset 3600 and
    // 800 bytes, 900 + 200 exceeds 1000, so region1 gets the last 400 bytes and region2 the first
    // 400.
    if (offset / align + bytes / align > length) {
        *size1 = (length - offset / align) * align;
        *region2 = data;
        *size2 = (bytes / align + offset / align - length) * align;
        // Keeps the wrapped part within one full buffer when the request is longer than the voice.
        if (*size2 > length * align) *size2 = length * align;
    } else {
        *size1 = bytes;
        *region2 = nullptr;
        *size2 = 0;
    }
    return 0;
}

int SoundVoiceUnlock(SOUND_VOICE *voice, void *region1, int size1, void *region2, int size2) {
    if (!IsValid(voice)) return -1;
    return Out()->UnlockVoice(voice, region1, size1, region2, size2) == 0 ? 0 : -1;
}

int SoundVoiceSet3DPosition(SOUND_VOICE *voice, VEC3_F position) {
    // Checked here as well as in Set3DValue, because the comparison in the argument list reads the
    // voice before that call begins.
    if (!IsValid(voice)) return -1;
    return Set3DValue(voice, &voice->Position3D, position, CloseEnough(voice->Position3D, position) != 0,
                      Out()->SetVoice3DPosition);
}

int SoundVoiceSet3DRadius(SOUND_VOICE *voice, float radius) {
    if (!IsValid(voice)) return -1;
    float difference = voice->Radius3D - radius;
    return Set3DValue(voice, &voice->Radius3D, radius, difference < 0.001f && difference > -0.001f,
                      Out()->SetVoice3DRadius);
}

int SoundVoiceSet3DVelocity(SOUND_VOICE *voice, VEC3_F velocity) {
    if (!IsValid(voice)) return -1;
    return Set3DValue(voice, &voice->Velocity3D, velocity, CloseEnough(voice->Velocity3D, velocity) != 0,
                      Out()->SetVoice3DVelocity);
}

}  // namespace Ruvio
