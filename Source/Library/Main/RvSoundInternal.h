// Sound internals shared by the sound modules: voices, sound records, stream state, the module
// state and the platform's output operations.
#pragma once

#include "RvCommon.h"
#include "RvFile.h"
#include "RvHandle.h"
#include "RvMath.h"
#include "RvRingBuffer.h"
#include "RvSound.h"
#include "RvSoundConvert.h"
#include "RvThread.h"

#include <windows.h>
#include <mmreg.h>

namespace Ruvio {

constexpr int SOUND_MAX_VOICES = 10;
constexpr int SOUND_MAX_STREAM_ENTRIES = 3;
constexpr int SOUND_CHANNEL_VOLUMES = 8;
constexpr int SOUND_OUTPUT_RATE = 44100;
constexpr int SOUND_MAX_MEMORY_SECONDS = 180;
constexpr int STREAM_FIRST_FILL_PENDING = -800;

// Platform answer: the portable code does the job itself.
constexpr int SOUND_PLATFORM_DEFERS = 2;

// ---- Voices ----

// Sample memory of the XAudio2 path, shared by duplicated voices.
struct SOUND_WAVE_BLOCK {
    void *Data;        // 16-byte aligned
    void *StereoData;  // twice the size, 16-byte aligned, or null
    int Size;
    int RefCount;
};

// The platform objects and values of one voice.
struct SOUND_VOICE_PLATFORM {
    void *Object;    // IDirectSoundBuffer, IXAudio2SourceVoice, or a test's own voice
    void *Submix;    // XAudio2 reverb submix voice
    void *Callback;  // SOUNDBUFFER_CALLBACK of the XAudio2 path
    uint8_t ReverbParams[52];
    int SourceChannels;
    float Gain3D;  // software 3D of the DirectSound path
    float Pan3D;
    float CurveDistanceScaler;
    float DopplerScaler;
};

struct SOUND_VOICE {
    int Valid;
    int Pan;
    int Volume[SOUND_CHANNEL_VOLUMES];
    int Frequency;  // -1: the format's own rate
    int Length;     // sample frames
    WAVEFORMATEX Format;
    SOUND_WAVE_BLOCK *WaveBlock;
    volatile int Playing;
    volatile int PlayedPosition;
    volatile int SubmittedPosition;
    int LoopFlag;
    int ReverbTailState;
    int ReverbTailTime;
    int Is3D;
    VEC3_F Position3D;
    VEC3_F Front3D;
    VEC3_F Top3D;
    VEC3_F Velocity3D;
    uint8_t Extra3D[16];
    float Radius3D;
    int Further3D;
    int Dirty3D;
    SOUND_VOICE_PLATFORM Platform;
};

SOUND_WAVE_BLOCK *AllocSoundWaveBlock(int bytes, int withSecondArea);
void RetainSoundWaveBlock(SOUND_WAVE_BLOCK *block);
void ReleaseSoundWaveBlock(SOUND_WAVE_BLOCK *block);

int CreateSoundVoice(SOUND_VOICE *voice, int bytes, const WAVEFORMATEX *format, SOUND_VOICE *source, int is3D);
int DuplicateSoundVoice(SOUND_VOICE *voice, SOUND_VOICE *source, int is3D);
int ReleaseSoundVoice(SOUND_VOICE *voice);
int SoundVoiceIsPlaying(SOUND_VOICE *voice);
int SoundVoicePlay(SOUND_VOICE *voice, int loop);
int SoundVoiceStop(SOUND_VOICE *voice, int stopSubmix);
int SoundVoiceGetPosition(SOUND_VOICE *voice, int *play, int *write);
int SoundVoiceSetPosition(SOUND_VOICE *voice, int bytes);
int SoundVoiceGetFrequency(SOUND_VOICE *voice, int *out);
int SoundVoiceSetFrequency(SOUND_VOICE *voice, int hz);
int SoundVoiceGetPan(SOUND_VOICE *voice, int *out);
int SoundVoiceSetPan(SOUND_VOICE *voice, int pan);
int SoundVoiceGetChannelVolume(SOUND_VOICE *voice, int channel, int *out);
int SoundVoiceSetChannelVolume(SOUND_VOICE *voice, int channel, int volume);
int SoundVoiceSetVolume(SOUND_VOICE *voice, int volume);
int SoundVoiceApplyVolumePan(SOUND_VOICE *voice);
int SoundVoiceLock(SOUND_VOICE *voice, int offset, int bytes, void **region1, int *size1, void **region2, int *size2);
int SoundVoiceUnlock(SOUND_VOICE *voice, void *region1, int size1, void *region2, int size2);
int SoundVoiceSet3DPosition(SOUND_VOICE *voice, VEC3_F position);
int SoundVoiceSet3DRadius(SOUND_VOICE *voice, float radius);
int SoundVoiceSet3DVelocity(SOUND_VOICE *voice, VEC3_F velocity);

// ---- The platform's output: one table, swappable so that a test can drive voices itself ----

struct SOUND_OUTPUT_OPERATIONS {
    int (*Init)();
    int (*Terminate)();
    int (*IsReady)();
    int (*StartThread)();
    int (*StopThread)();
    int (*CreateVoice)(SOUND_VOICE *voice, int bytes, const WAVEFORMATEX *format, SOUND_VOICE *source, int is3D);
    int (*InitVoice3D)(SOUND_VOICE *voice, SOUND_VOICE *source, int is3D);
    int (*ReleaseVoice)(SOUND_VOICE *voice);
    int (*IsVoiceCreated)(SOUND_VOICE *voice);
    int (*GetVoicePlaying)(SOUND_VOICE *voice);
    int (*PlayVoice)(SOUND_VOICE *voice, int loop);
    int (*StopVoice)(SOUND_VOICE *voice, int reverbOff);
    int (*GetVoicePosition)(SOUND_VOICE *voice, int *play, int *write);
    int (*SetVoicePosition)(SOUND_VOICE *voice, int bytes);
    int (*GetVoiceFrequency)(SOUND_VOICE *voice, int *out);
    int (*SetVoiceFrequency)(SOUND_VOICE *voice, int hz);
    int (*SetVoiceVolume)(SOUND_VOICE *voice);
    int (*LockVoice)(SOUND_VOICE *voice, int offset, int bytes, void **region1, int *size1, void **region2,
                     int *size2);
    int (*UnlockVoice)(SOUND_VOICE *voice, void *region1, int size1, void *region2, int size2);
    int (*UpdateVoice3D)(SOUND_VOICE *voice, int unused);
    int (*SetVoice3DPosition)(SOUND_VOICE *voice, VEC3_F position);
    int (*SetVoice3DRadius)(SOUND_VOICE *voice, float radius);
    int (*SetVoice3DVelocity)(SOUND_VOICE *voice, VEC3_F velocity);
    int (*UpdateVoiceReverbTail)(SOUND_VOICE *voice);
};

// The Windows output (DirectSound, or XAudio2 when its option is on).
const SOUND_OUTPUT_OPERATIONS *GetWinSoundOutputOperations();
// Replaces the output the sound module uses; null restores the Windows output. Only while the
// sound module is not started.
int SetSoundOutputOperations(const SOUND_OUTPUT_OPERATIONS *operations);
const SOUND_OUTPUT_OPERATIONS *GetSoundOutput();

// ---- Sound records ----

struct SOUND_LOAD_PARAMS {
    int KeepFlag;
    int Is3D;
    int CreateKind;
    int PitchOn;
    float PitchRate;
    int TimeStretchOn;
    float TimeStretchRate;
    int LoopStartTime;
    int LoopStartSample;
    int LoopEndTime;
    int LoopEndSample;
    int ConverterSkipFlags;
    int VorbisSampleBytes;
    int OlderVorbisfile;
};

struct SOUND_STREAM_ENTRY {
    int LoopCount;  // read as a signed byte: -1 loop-point mode, n plays n + 1 times
    int Kind;       // 0 decoded WAVE image, 2 packed copy, 3 the caller's stream
    void *DataCopy;
    int DataCopySize;
    DATA_STREAM Stream;
    int LoopStart;  // sample frames
    int LoopEnd;    // sample frames, -1 none
    SOUND_CONVERTER Converter;
};

struct SOUND_STREAM_STATE {
    int PlayType;
    int UnionHandle;
    int UnionUsers;
    int CurrentUser;
    int DeleteAfterLastUser;
    int BufferBytes;
    int WritePosition;
    int SafePosition;
    SOUND_STREAM_ENTRY Entries[SOUND_MAX_STREAM_ENTRIES];
    uint8_t EntryOpenedHere[SOUND_MAX_STREAM_ENTRIES];
    int EntryCount;
    int CurrentEntry;
    int RepeatCount;
    int EntryReadBytes;
    int TotalSamples;
    int PlayedBytes;
    int LastCursor;
    uint8_t Active;
    uint8_t Draining;
    uint8_t LoopPending;
    uint8_t AllPlayed;
    int LoopPlayedBytes;
    int EndPosition;
    int CursorAtEnd;
    int LoopWrapPosition;
    int PendingAtEnd;      // bytes of real data still queued when the end was written
    int PlayedBytesAtEnd;  // played bytes when the end was written
    HANDLE_LIST_NODE StreamListNode;
};

struct SOUND_RECORD {
    HANDLE_HEADER Header;
    HANDLE_LIST_NODE List3DNode;
    int Is3D;
    int OnReverbTailList;
    HANDLE_LIST_NODE ReverbTailNode;
    int OnDeleteWhenEndedList;
    HANDLE_LIST_NODE DeleteWhenEndedNode;
    int KeepFlag;
    int VoiceCount;
    int Paused[SOUND_MAX_VOICES];
    int WasPlaying[SOUND_MAX_VOICES];
    SOUND_VOICE Voices[SOUND_MAX_VOICES];
    WAVEFORMATEX Format;
    int StreamFlag;
    SOUND_STREAM_STATE Stream;
    int PcmSize;
    void *PcmData;
    int *PcmRefCount;
    int CurrentVoice;
    int ReverbParamsSet;
    uint8_t ReverbParams3D[52];
    int Volume[SOUND_CHANNEL_VOLUMES];
    int Pan;
    int Frequency;
    VEC3_F Position3D;
    float Radius3D;
    VEC3_F Velocity3D;
    int PitchFactorOn;
    float PitchFactor;
};

// A soft sound: samples in plain memory, or a player fed from a byte ring into a looping voice.
// Player fields are touched only under the SoftSound kind lock.
struct SOFT_SOUND_RECORD {
    HANDLE_HEADER Header;
    int IsPlayer;
    WAVEFORMATEX Format;  // tag 1 (PCM) or 3 (float), extra size 0
    int SampleCount;      // plain: sample frames
    void *SampleData;     // plain: SampleCount x block align bytes
    HANDLE_LIST_NODE PlayerNode;
    int QueuedFrames;  // frames waiting in RingBuffer
    BYTE_RING_BUFFER RingBuffer;
    int Paused;
    int WasPlaying;
    SOUND_VOICE Voice;  // one second, looping
    int BufferBytes;
    int WritePosition;
    int EndPosition;  // where the queued data ran out, -1 for none
    int LastCursor;
    int Ended;
    int Margin;   // refill margin in bytes
    int Started;  // only started players are topped up
};

int DeleteSoftSoundRecord(HANDLE_HEADER *header);

struct MUSIC_RECORD {
    HANDLE_HEADER Header;
    int Volume;
    int Playing;
    int Started;
    void *Segment;  // DirectMusic segment, null when none was loaded
    void *MidiData;
    int MidiDataSize;
};

// The module's one state record.
struct SOUND_MODULE_STATE {
    int Initialised;
    int OutputRate;
    SOUND_LOAD_PARAMS Global;
    int Create3D;
    TRACED_CRITICAL_SECTION List3DLock;
    TRACED_CRITICAL_SECTION StreamListLock;
    TRACED_CRITICAL_SECTION ReverbTailListLock;
    HANDLE_LIST List3D;
    HANDLE_LIST StreamList;
    HANDLE_LIST PlayerList;
    HANDLE_LIST DeleteWhenEndedList;
    HANDLE_LIST ReverbTailList;
    VEC3_F ListenerPosition;
    VEC3_F ListenerFront;
    VEC3_F ListenerVelocity;
    float ListenerConeInner;
    float ListenerConeOuter;
    float ListenerInnerVolume;
    float ListenerOuterVolume;
    VEC3_F ListenerRight;
    int CurrentMusic;
    int CurrentMusicMode;
    int Capturing;  // a sound capture is running
    int CapturedFrames;
    HANDLE CaptureFile;
};

SOUND_MODULE_STATE *GetSoundModuleState();
extern int16_t SoundSineTable[65536];

// Handle checks: the record of a valid Sound handle, null otherwise. A loading handle is refused
// unless acceptLoading is set.
SOUND_RECORD *GetSoundRecord(int sound, int acceptLoading);
TRACED_CRITICAL_SECTION *GetSoundKindLock();
void LockSoundKind(const char *file, int line);
void UnlockSoundKind();
int IsSoundOutputReady();

// Loading (sound handles module).
void InitSoundLoadParams(SOUND_LOAD_PARAMS *params);
int LoopPointsGiven(const SOUND_LOAD_PARAMS *params);
int CreateSoundHandle(int is3D, int keepFlag, void *asyncData);
int CreateSoundVoices(const WAVEFORMATEX *format, int bytes, int isStream, int count, int sound, int sourceHandle,
                      void *asyncData);
int LoadSoundMemByMemImageBase(const SOUND_LOAD_PARAMS *params, int sound, const void *image, int imageSize,
                               int bufferNum, int unionHandle, void *asyncData);
int CreateSoundFromMemImage(const SOUND_LOAD_PARAMS *params, int createHandle, int sound, const void *image,
                            int imageSize, int bufferNum, int unionHandle, int asyncFlag, void *asyncData);
int CreateSoundFromFile(const SOUND_LOAD_PARAMS *params, const wchar_t *fullName, int bufferNum, int unionHandle,
                        int asyncFlag, void *asyncData);
int LoadSoundFileWorker(const SOUND_LOAD_PARAMS *params, int sound, const wchar_t *fullName, int bufferNum,
                        int unionHandle, void *asyncData);
int BuildLoopFileName(const wchar_t *fullName, wchar_t *out, int outBytes);
int ReadLoopFile(const wchar_t *name, int *start, int *end);
int LoadSoundFileImage(const wchar_t *name, void **data, int *size, int quiet);

// Streaming.
int AddSoundStreamFile(SOUND_LOAD_PARAMS *params, const wchar_t *fullName, int loopCount, int sound, int kind,
                       int unionHandle, void *asyncData);
int AddSoundStreamMemImage(SOUND_LOAD_PARAMS *params, const void *image, int size, int loopCount, int sound,
                           int kind, int unionHandle, void *asyncData);
int StartStreamSound(int sound, void *asyncData);
int RefillStreamSound(int sound, void *asyncData);
int UpdateStreamPlayPosition(int sound, int cursor, void *asyncData);
int GetStreamSoundPosition(int sound);
int ResolveStreamVoice(int sound, SOUND_RECORD *record, SOUND_VOICE **voice, int takeOver);
int SetStreamSoundPosition(int bytes, int sound, void *asyncData);
int SetSoundLoopSamplePoints(int start, int end, int sound, void *asyncData);
int SetSoundLoopTimePoints(int startMs, int endMs, int sound, void *asyncData);
int SetSoundLoopStartSample(int value, int sound, void *asyncData);
int SetSoundLoopEndSample(int value, int sound, void *asyncData);
int SetSoundLoopStartTime(int ms, int sound, void *asyncData);
int SetSoundLoopEndTime(int ms, int sound, void *asyncData);
int ConvertSoundToStream(int sound);
void RewindStream(SOUND_RECORD *record);
void CloseStreamEntries(SOUND_RECORD *record);

// Playback.
int PlayStreamSoundHandle(int sound, int playType, int fromStart);
int StopStreamSound(int sound);
int IsStreamSoundPlaying(int sound);
int GetSoundTotalSamplesAsync(int sound, void *asyncData);
int PrepareSoundVoicePlay(SOUND_RECORD *record, int fromStart);
int ApplySoundRecord3D(SOUND_RECORD *record, SOUND_VOICE *voice);
void AddToReverbTailList(SOUND_RECORD *record);

// Platform module calls (Windows output layer).
int WinInitSound();
int WinTerminateSound();
int WinIsSoundReady();
int WinStartSoundThread();
int WinStopSoundThread();
int WinGetReverbPreset(void *output, int preset);
int WinGetMusicPlaying(MUSIC_RECORD *music);
int WinStopMusic(MUSIC_RECORD *music);
int WinUpdateMusicState(MUSIC_RECORD *music);
int WinReleaseMusic(MUSIC_RECORD *music);

// The DirectSound volume and pan of a stereo or mono voice from its two channel volumes and pan.
void ComputeDirectSoundVolumePan(int left, int right, int pan, int *outVolume, int *outPan);

}  // namespace Ruvio
