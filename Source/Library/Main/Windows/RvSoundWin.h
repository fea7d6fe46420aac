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

// XAudio2 (RvSoundXAudio2Win): start-up answers 0, or -1 after logging when the caller must fall back.
int XA2Init();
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
