// The Windows sound output's parts: DirectSound, XAudio2 and MIDI share this state.
#pragma once

#include "RvSoundInternal.h"

#include <windows.h>

struct IDirectSound;
struct IDirectSoundBuffer;

namespace Ruvio {

struct SOUND_OUTPUT_STATE {
    IDirectSound *DirectSound;  // also made by DirectMusic's InitAudio
    IDirectSoundBuffer *PrimaryBuffer;
    IDirectSoundBuffer *SilentBuffer;
    int XAudio2Option;    // 0 at start; cleared again whenever XAudio2 cannot start
    int XAudio2Ready;     // XAudio2 is the output
    int SoftwareBuffers;  // buffers ask for software mixing
    int MidiMode;         // 0 MCI, 1 or 2 DirectMusic
    ENGINE_THREAD Thread;
    volatile int ThreadStopState;  // 0 running, 1 asked to stop, 2 stopped
};

SOUND_OUTPUT_STATE *GetSoundOutputState();

// The reverb effect's native parameters as both versions share them; version 2.8 sends them
// followed by its late-field flag (always off here).
#pragma pack(push, 1)
struct XA2_REVERB_PARAMETERS {
    float WetDryMix;
    uint32_t ReflectionsDelay;
    uint8_t ReverbDelay;
    uint8_t RearDelay;
    uint8_t PositionLeft;
    uint8_t PositionRight;
    uint8_t PositionMatrixLeft;
    uint8_t PositionMatrixRight;
    uint8_t EarlyDiffusion;
    uint8_t LateDiffusion;
    uint8_t LowEQGain;
    uint8_t LowEQCutoff;
    uint8_t HighEQGain;
    uint8_t HighEQCutoff;
    float RoomFilterFreq;
    float RoomFilterMain;
    float RoomFilterHF;
    float ReflectionsGain;
    float ReverbGain;
    float DecayTime;
    float Density;
    float RoomSize;
};
#pragma pack(pop)
static_assert(sizeof(XA2_REVERB_PARAMETERS) == 52, "the stored reverb parameters are 52 bytes");

constexpr int XA2_REVERB_PRESET_COUNT = 30;

// XAudio2 (RvSoundXAudio2Win): start-up answers 0, or -1 after logging when the caller must fall back.
int XA2Init();
// The XAudio2 version in use: 8, 7, or 0 when it is not started.
int XA2GetVersion();
int XA2Terminate();
int XA2GetReverbPreset(void *output, int preset);
int XA2CreateVoice(SOUND_VOICE *voice, int bytes, const WAVEFORMATEX *format, SOUND_VOICE *source, int is3D);
int XA2InitVoice3D(SOUND_VOICE *voice, SOUND_VOICE *source, int is3D);
int XA2ReleaseVoice(SOUND_VOICE *voice);
int XA2PlayVoice(SOUND_VOICE *voice, int loop);
int XA2StopVoice(SOUND_VOICE *voice, int reverbOff);
int XA2SetVoicePosition(SOUND_VOICE *voice, int bytes);
int XA2SetVoiceFrequency(SOUND_VOICE *voice, int hz);
int XA2SetVoiceVolume(SOUND_VOICE *voice);
int XA2UnlockVoice(SOUND_VOICE *voice, void *region1, int size1, void *region2, int size2);
int XA2UpdateVoice3D(SOUND_VOICE *voice);
int XA2UpdateVoiceReverbTail(SOUND_VOICE *voice);

// DirectMusic (RvSoundMidiWin): 0 started (DirectSound made by it), 1 fall back to MCI, -1 failed.
int DMusicInit();
int DMusicTerminate();

}  // namespace Ruvio
