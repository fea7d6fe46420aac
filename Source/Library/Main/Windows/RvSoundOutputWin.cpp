// Sound output on Windows: opens DirectSound (or XAudio2 when its option is on), drives one
// platform buffer per voice and runs the sound thread that keeps streams fed.
#include "RvApiTableWin.h"
#include "RvCLib.h"
#include "RvLog.h"
#include "RvSoundWin.h"
#include "RvSystemWin.h"
#include "RvWindow.h"

#include <windows.h>
#include <mmreg.h>
#include <dsound.h>

namespace Ruvio {

namespace {

// Opens one output device and carries out the voice operations on it, through DirectSound here or
// by handing them to the XA2 functions. WinInitSound chooses the path, and XAudio2Ready then
// steers the operations listed in kWindowsOutput. All of it shares this one state, which the MIDI
// code also reaches through GetSoundOutputState. On DirectSound a 3D update computes a gain and a
// pan, DsSetVolume folds them into the channel volumes, and ComputeDirectSoundVolumePan turns
// those into the buffer's volume and pan. Stop the sound thread before WinTerminateSound.
SOUND_OUTPUT_STATE output;

// Valid on the DirectSound path, where DsCreateVoice stored the buffer; null before creation and
// after release.
IDirectSoundBuffer *BufferOf(SOUND_VOICE *voice) { return static_cast<IDirectSoundBuffer *>(voice->Platform.Object); }

void ReleaseDirectSound() {
    if (output.DirectSound) output.DirectSound->Release();
    output.DirectSound = nullptr;
}

// For 2 channels, 44100 Hz and 16 bits the block is 16 / 8 * 2 = 4 bytes and the byte rate 176400.
WAVEFORMATEX MakePcmFormat(int channels, int rate, int bits) {
    WAVEFORMATEX format = {};
    format.wFormatTag = WAVE_FORMAT_PCM;
    format.nChannels = static_cast<WORD>(channels);
    format.nSamplesPerSec = static_cast<DWORD>(rate);
    format.wBitsPerSample = static_cast<WORD>(bits);
    format.nBlockAlign = static_cast<WORD>(bits / 8 * channels);
    format.nAvgBytesPerSec = format.nBlockAlign * format.nSamplesPerSec;
    return format;
}

DWORD StaticOrSoftwareFlag() { return output.SoftwareBuffers ? DSBCAPS_LOCSOFTWARE : DSBCAPS_STATIC; }

int CreatePrimaryBuffer() {
    // A primary buffer must be described without size or format, so the format follows through
    // SetFormat once the buffer exists.
    DSBUFFERDESC description = {};
    description.dwSize = sizeof(description);
    description.dwFlags = DSBCAPS_PRIMARYBUFFER | (output.SoftwareBuffers ? DSBCAPS_LOCSOFTWARE : 0);
    if (FAILED(output.DirectSound->CreateSoundBuffer(&description, &output.PrimaryBuffer, nullptr))) {
        LogTextUtf16(L"DirectSoundのプライマリサウンドバッファの作成に失敗しました\n");
        return -1;
    }
    DSCAPS caps = {};
    caps.dwSize = sizeof(caps);
    output.DirectSound->GetCaps(&caps);
    // The rate is lowered to what the device can do, and channels and sample size likewise follow
    // its capability flags.
    int rate = caps.dwMaxSecondarySampleRate < SOUND_OUTPUT_RATE ? static_cast<int>(caps.dwMaxSecondarySampleRate)
                                                                   : SOUND_OUTPUT_RATE;
    WAVEFORMATEX format = MakePcmFormat((caps.dwFlags & DSCAPS_PRIMARYSTEREO) ? 2 : 1, rate,
                                        (caps.dwFlags & DSCAPS_PRIMARY16BIT) ? 16 : 8);
    // A refused format is logged but not fatal: the function still returns 0.
    if (FAILED(output.PrimaryBuffer->SetFormat(&format)))
        LogTextUtf16(L"DirectSoundのプライマリサウンドバッファのフォーマット設定に失敗しました\n");
    return 0;
}

int InitDirectSound() {
    LogTextUtf16(L"DirectSound の初期化を行います\n");
    LogTextUtf16(L"DirectSound インターフェースの取得を行います....  ");
    void *object = nullptr;
    if (FAILED(WinCoCreateInstanceASync(&CLSID_DirectSound, nullptr, CLSCTX_ALL, &IID_IDirectSound, &object, 0)) ||
        object == nullptr) {
        LogTextUtf16(L"DirectSoundインターフェースの取得に失敗しました\n");
        return -1;
    }
    output.DirectSound = static_cast<IDirectSound *>(object);
    LogTextUtf16(L"成功\n");
    LogTextUtf16(L"引き続きインターフェースの初期化処理...  ");
    // An object made through COM has to be initialised before its other methods work; null selects
    // the default device.
    HRESULT result = output.DirectSound->Initialize(nullptr);
    if (FAILED(result)) {
        LogTextUtf16(L"初期化に失敗しました\n");
        LogFormatUtf16(L"エラーコード %x", static_cast<unsigned>(result));
        ReleaseDirectSound();
        return -1;
    }
    LogTextUtf16(L"成功\n");
    // Setting the primary buffer's format needs at least the priority level, so this comes before
    // CreatePrimaryBuffer.
    if (FAILED(output.DirectSound->SetCooperativeLevel(GetDesktopWindow(), DSSCL_PRIORITY))) {
        LogTextUtf16(L"DirectSoundの協調レベルの設定に失敗しました\n");
        ReleaseDirectSound();
        return -1;
    }
    // The device is released on this and the earlier failures, which leaves the pointer null so
    // that WinIsSoundReady reports 0 and WinInitSound can be tried again.
    if (CreatePrimaryBuffer() != 0) {
        ReleaseDirectSound();
        return -1;
    }
    return 0;
}

// A quiet looping buffer keeps the device running between sounds.
void CreateSilentBuffer() {
    WAVEFORMATEX format = MakePcmFormat(2, 44100, 16);
    DSBUFFERDESC description = {};
    description.dwSize = sizeof(description);
    description.dwFlags = DSBCAPS_GLOBALFOCUS | StaticOrSoftwareFlag();
    // At 4 bytes a frame this is 100 frames, about 2.3 ms at 44100 Hz, repeated by the looping
    // play below.
    description.dwBufferBytes = 400;
    description.lpwfxFormat = &format;
    // Sound works without this buffer, so a failure is logged and the pointer left null, which
    // WinTerminateSound checks.
    if (FAILED(output.DirectSound->CreateSoundBuffer(&description, &output.SilentBuffer, nullptr))) {
        output.SilentBuffer = nullptr;
        LogFormatUtf16(L"無音バッファの作成に失敗しました");
        return;
    }
    void *part1 = nullptr, *part2 = nullptr;
    DWORD size1 = 0, size2 = 0;
    if (FAILED(output.SilentBuffer->Lock(0, 400, &part1, &size1, &part2, &size2, 0))) {
        LogFormatUtf16(L"無音バッファのロックに失敗しました");
        output.SilentBuffer->Release();
        output.SilentBuffer = nullptr;
        return;
    }
    // Lock may return a null second part when the range does not wrap. Zero is silence for 16-bit
    // samples.
    if (part1) FillBytes(part1, 0, static_cast<int>(size1));
    if (part2) FillBytes(part2, 0, static_cast<int>(size2));
    output.SilentBuffer->Unlock(part1, size1, part2, size2);
    output.SilentBuffer->Play(0, 0, DSBPLAY_LOOPING);
}

BOOL CALLBACK LogDirectSoundDevice(LPGUID, LPCWSTR description, LPCWSTR module, LPVOID) {
    LogFormatUtf16(L"Module Name : %15s   Description : %s ", module ? module : L"", description ? description : L"");
    // TRUE asks DirectSound to go on to the next device.
    return TRUE;
}

const wchar_t *OkOrNo(DWORD flags, DWORD bit) { return (flags & bit) ? L"OK" : L"NO"; }

// Writes the device list and capabilities to the log; nothing here changes the output state, and a
// failed load or lookup just shortens the report.
void LogDirectSoundDevices() {
    DSCAPS caps = {};
    caps.dwSize = sizeof(caps);
    output.DirectSound->GetCaps(&caps);
    LogTextUtf16(L"DirectSound デバイスを列挙します\n");
    HMODULE library = LoadLibraryA("DSound.DLL");
    if (library == nullptr) {
        LogTextUtf16(L"DSOUND.DLL のロードに失敗しました\n");
    } else {
        auto enumerate = reinterpret_cast<HRESULT(WINAPI *)(LPDSENUMCALLBACKW, LPVOID)>(
            reinterpret_cast<void *>(GetProcAddress(library, "DirectSoundEnumerateW")));
        if (enumerate == nullptr) {
            LogTextUtf16(L"DirectSound デバイスの列挙用関数のポインタ取得に失敗しました\n");
        } else {
            enumerate(LogDirectSoundDevice, nullptr);
        }
        FreeLibrary(library);
    }
    LogFormatUtf16(L"最大サンプリングレート:%.2fKHz 最小サンプリングレート:%.2fKHz ",
                   caps.dwMaxSecondarySampleRate / 1000.0, caps.dwMinSecondarySampleRate / 1000.0);
    LogFormatUtf16(L"総サウンドメモリ領域:%.2fKB 空きサウンドメモリ領域:%.2fKB ", caps.dwTotalHwMemBytes / 1024.0,
                   caps.dwFreeHwMemBytes / 1024.0);
    LogTextUtf16(L"利用可能サンプリング精度\n");
    LogFormatUtf16(L"  Primary    16bit = %s  8bit = %s ", OkOrNo(caps.dwFlags, DSCAPS_PRIMARY16BIT),
                   OkOrNo(caps.dwFlags, DSCAPS_PRIMARY8BIT));
    LogFormatUtf16(L"  Secondary  16bit = %s  8bit = %s ", OkOrNo(caps.dwFlags, DSCAPS_SECONDARY16BIT),
                   OkOrNo(caps.dwFlags, DSCAPS_SECONDARY8BIT));
    LogTextUtf16(L"利用可能チャンネル\n");
    LogFormatUtf16(L"  Primary    MONO = %s   STEREO = %s ", OkOrNo(caps.dwFlags, DSCAPS_PRIMARYMONO),
                   OkOrNo(caps.dwFlags, DSCAPS_PRIMARYSTEREO));
    LogFormatUtf16(L"  Secondary  MONO = %s   STEREO = %s ", OkOrNo(caps.dwFlags, DSCAPS_SECONDARYMONO),
                   OkOrNo(caps.dwFlags, DSCAPS_SECONDARYSTEREO));
}

void SetListenerDefaults() {
    SOUND_MODULE_STATE *module = GetSoundModuleState();
    module->ListenerPosition = VEC3_F{0, 0, 0};
    module->ListenerFront = VEC3_F{0, 0, 1};
    module->ListenerVelocity = VEC3_F{0, 0, 0};
    // Cone angles are full widths, not half angles: 150 degrees inner and 330 outer. A source up
    // to 75 degrees off the front therefore gets the inner volume, and one from 165 degrees on
    // gets the outer.
    module->ListenerConeInner = 3.14159265f * 5 / 6;
    module->ListenerConeOuter = 3.14159265f * 11 / 6;
    module->ListenerInnerVolume = 1.0f;
    module->ListenerOuterVolume = 0.75f;
    module->ListenerRight = VEC3_F{1, 0, 0};
}

// ---- The sound thread ----

void SoundThreadProc(ENGINE_THREAD *, void *) {
    // Ends on a stop request (1) or once the sound module is no longer initialised.
    while (output.ThreadStopState != 1 && GetSoundModuleState()->Initialised) {
        // The lock covers the stream and reverb updates and is given up before the sleep, so other
        // threads can take it in between.
        LockSoundKind(RV_HERE);
        UpdateAllStreamSounds();
        UpdateSoundReverbTails();
        UnlockSoundKind();
        UpdateSoftSoundPlayers();
        WinSleep(10);
    }
    // Written after the loop has ended; WinStopSoundThread polls for the change away from 1.
    output.ThreadStopState = 2;
}

// ---- Software 3D of the DirectSound path ----

float Dot(VEC3_F a, VEC3_F b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

// Leaves a gain and a pan in the voice's platform part for DsSetVolume; nothing is heard until
// that runs. With the listener's defaults and a radius of 14, a source 7 units straight ahead has
// attenuation 1 - 7 / 14 = 0.5, cone 1 and pan 0, so the gain is 0.5.
void ComputeSoftware3D(SOUND_VOICE *voice) {
    SOUND_MODULE_STATE *module = GetSoundModuleState();
    VEC3_F d = {voice->Position3D.x - module->ListenerPosition.x, voice->Position3D.y - module->ListenerPosition.y,
                voice->Position3D.z - module->ListenerPosition.z};
    float distance = SqrtF(Dot(d, d));
    // Keeps the divisions below defined when source and listener coincide. The direction is then
    // zero, which counts as 90 degrees off the front: with the default cone t is 1/6 and the cone
    // volume about 0.96.
    if (distance < 1e-13f) distance = 1e-13f;
    float radius = voice->Platform.CurveDistanceScaler;
    // Falls linearly to silence at the radius. A radius of zero or less gives silence too, and is
    // tested first so that it is never divided by.
    float attenuation = (radius <= 0 || distance > radius) ? 0.0f : 1.0f - distance / radius;
    VEC3_F n = {d.x / distance, d.y / distance, d.z / distance};
    float cosine = Dot(n, module->ListenerFront);
    // Rounding can push the dot product of near-unit vectors just past 1, outside the range of the
    // arc cosine.
    if (cosine > 1) cosine = 1;
    if (cosine < -1) cosine = -1;
    // Doubled to compare with the cones, which are stored as full widths.
    float angle = 2 * ArcCosF(cosine);
    float cone;
    if (angle <= module->ListenerConeInner) {
        cone = module->ListenerInnerVolume;
    } else if (angle >= module->ListenerConeOuter) {
        cone = module->ListenerOuterVolume;
    } else {
        float t = (angle - module->ListenerConeInner) / (module->ListenerConeOuter - module->ListenerConeInner);
        cone = module->ListenerInnerVolume + (module->ListenerOuterVolume - module->ListenerInnerVolume) * t;
    }
    voice->Platform.Gain3D = cone * attenuation;
    float pan = Dot(n, module->ListenerRight);
    // Limited to 0.8 so that the channel DsSetVolume turns down keeps at least a fifth of its
    // gain.
    voice->Platform.Pan3D = pan < -0.8f ? -0.8f : (pan > 0.8f ? 0.8f : pan);
}

// Linear gain to hundredths of a decibel, truncated toward zero: 0.5 gives -602. Zero and negative
// gains go straight to the -10000 floor, as they have no logarithm. A gain above 1 gives a
// positive value, which ComputeDirectSoundVolumePan later cuts to 0.
int ToHundredthsDb(double gain) {
    if (gain <= 0) return -10000;
    double value = 20 * Log10D(gain) * 100;
    if (value < -10000) return -10000;
    return static_cast<int>(value);
}

// ---- DirectSound voice operations ----

int DsCreateVoice(SOUND_VOICE *voice, int bytes, const WAVEFORMATEX *format, SOUND_VOICE *source) {
    // With a source voice, format and size come from it and the two arguments are ignored; without
    // one, format must not be null. Length counts sample frames, so 44100 frames of 4 bytes ask
    // for 176400 bytes. Only the buffer is made here; no sound data is copied.
    WAVEFORMATEX bufferFormat = source ? source->Format : *format;
    DWORD size = source ? static_cast<DWORD>(source->Format.nBlockAlign) * static_cast<DWORD>(source->Length)
                        : static_cast<DWORD>(bytes);
    DSBUFFERDESC description = {};
    description.dwSize = sizeof(description);
    description.dwFlags = DSBCAPS_CTRLFREQUENCY | DSBCAPS_CTRLPAN | DSBCAPS_CTRLVOLUME | DSBCAPS_GLOBALFOCUS |
                          DSBCAPS_GETCURRENTPOSITION2 | StaticOrSoftwareFlag();
    description.dwBufferBytes = size;
    description.lpwfxFormat = &bufferFormat;
    IDirectSoundBuffer *buffer = nullptr;
    if (FAILED(output.DirectSound->CreateSoundBuffer(&description, &buffer, nullptr))) {
        // Second try with fewer demands: no frequency control, global focus or exact position
        // reporting. A voice made this way plays, but reading its frequency can fail, and
        // OpGetVoiceFrequency then returns -1.
        description.dwFlags = DSBCAPS_CTRLPAN | DSBCAPS_CTRLVOLUME | StaticOrSoftwareFlag();
        buffer = nullptr;
        if (FAILED(output.DirectSound->CreateSoundBuffer(&description, &buffer, nullptr))) return -1;
    }
    voice->Platform.Object = buffer;
    return 0;
}

void DsSetVolume(SOUND_VOICE *voice) {
    IDirectSoundBuffer *buffer = BufferOf(voice);
    int channels = voice->Format.nChannels < 8 ? voice->Format.nChannels : 8;
    // Above two channels just the first volume is used, cut to the -10000 to 0 that SetVolume
    // accepts, and the 3D gain and pan do not enter.
    if (channels > 2) {
        int volume = voice->Volume[0] < -10000 ? -10000 : (voice->Volume[0] > 0 ? 0 : voice->Volume[0]);
        buffer->SetVolume(volume);
        buffer->SetPan(voice->Pan);
        return;
    }
    int left = voice->Volume[0];
    int right = voice->Volume[1];
    if (voice->Is3D) {
        // Back to linear gain, where the 3D factors can be multiplied in: -602 / 2000 as a power
        // of ten is about 0.5.
        double gl = PowF(10.0f, left / 2000.0f);
        double gr = PowF(10.0f, right / 2000.0f);
        float q = voice->Platform.Pan3D;
        if (q < 0) gl *= 1 + q;
        if (q > 0) gr *= 1 - q;
        left = ToHundredthsDb(gl * voice->Platform.Gain3D);
        right = ToHundredthsDb(gr * voice->Platform.Gain3D);
    }
    int volume = 0, pan = 0;
    // A DirectSound buffer has one volume and one pan, not a volume per channel, so the pair is
    // converted.
    ComputeDirectSoundVolumePan(left, right, voice->Pan, &volume, &pan);
    buffer->SetPan(pan);
    buffer->SetVolume(volume);
}

// ---- Dispatch between DirectSound and XAudio2 ----

bool UseXAudio2() { return output.XAudio2Ready != 0; }

int OpCreateVoice(SOUND_VOICE *voice, int bytes, const WAVEFORMATEX *format, SOUND_VOICE *source, int is3D) {
    // Clears what an earlier use of the voice left, then sets the 3D defaults before either path
    // sees the voice. It does not release a buffer still held, so OpReleaseVoice must have run
    // first.
    voice->Platform = SOUND_VOICE_PLATFORM{};
    voice->Platform.CurveDistanceScaler = 14.0f;
    voice->Platform.DopplerScaler = 1.0f;
    if (UseXAudio2()) return XA2CreateVoice(voice, bytes, format, source, is3D);
    if (output.DirectSound == nullptr) return -1;
    return DsCreateVoice(voice, bytes, format, source);
}

int OpInitVoice3D(SOUND_VOICE *voice, SOUND_VOICE *source, int is3D) {
    if (!is3D) return 0;
    voice->Radius3D = 14.0f;
    // A voice made from another takes over its distance and Doppler scaling in place of the
    // defaults from OpCreateVoice.
    if (source != nullptr) {
        voice->Platform.CurveDistanceScaler = source->Platform.CurveDistanceScaler;
        voice->Platform.DopplerScaler = source->Platform.DopplerScaler;
    }
    if (UseXAudio2()) return XA2InitVoice3D(voice, source, is3D);
    return 0;
}

int OpReleaseVoice(SOUND_VOICE *voice) {
    if (UseXAudio2()) return XA2ReleaseVoice(voice);
    // Releasing a voice without a buffer is allowed, and clearing the pointer makes
    // OpIsVoiceCreated return 0 afterwards.
    if (BufferOf(voice)) BufferOf(voice)->Release();
    voice->Platform.Object = nullptr;
    return 0;
}

int OpIsVoiceCreated(SOUND_VOICE *voice) { return voice->Platform.Object != nullptr ? 1 : 0; }

int OpGetVoicePlaying(SOUND_VOICE *voice) {
    if (UseXAudio2()) return voice->Playing ? 1 : 0;
    DWORD status = 0;
    // -1 means the state could not be read, so callers must not treat the result as a plain
    // boolean.
    if (BufferOf(voice) == nullptr || FAILED(BufferOf(voice)->GetStatus(&status))) return -1;
    return (status & DSBSTATUS_PLAYING) ? 1 : 0;
}

int OpPlayVoice(SOUND_VOICE *voice, int loop) {
    if (UseXAudio2()) return XA2PlayVoice(voice, loop);
    // The voice must have been created: the buffer is used here without a null test, as it is in
    // the stop, position, frequency, volume and lock operations.
    return SUCCEEDED(BufferOf(voice)->Play(0, 0, loop ? DSBPLAY_LOOPING : 0)) ? 0 : -1;
}

int OpStopVoice(SOUND_VOICE *voice, int reverbOff) {
    if (UseXAudio2()) return XA2StopVoice(voice, reverbOff);
    BufferOf(voice)->Stop();
    return 0;
}

int OpGetVoicePosition(SOUND_VOICE *voice, int *play, int *write) {
    // Under XAudio2 the caller gets this code and the outputs stay unwritten; OpGetVoiceFrequency
    // and OpLockVoice do the same.
    if (UseXAudio2()) return SOUND_PLATFORM_DEFERS;
    DWORD playCursor = 0, writeCursor = 0;
    if (FAILED(BufferOf(voice)->GetCurrentPosition(&playCursor, &writeCursor))) return -1;
    // Both cursors are byte offsets, and either output may be null.
    if (play) *play = static_cast<int>(playCursor);
    if (write) *write = static_cast<int>(writeCursor);
    return 0;
}

int OpSetVoicePosition(SOUND_VOICE *voice, int bytes) {
    if (UseXAudio2()) return XA2SetVoicePosition(voice, bytes);
    BufferOf(voice)->SetCurrentPosition(static_cast<DWORD>(bytes));
    return 0;
}

int OpGetVoiceFrequency(SOUND_VOICE *voice, int *out) {
    if (UseXAudio2()) return SOUND_PLATFORM_DEFERS;
    DWORD frequency = 0;
    if (FAILED(BufferOf(voice)->GetFrequency(&frequency))) return -1;
    *out = static_cast<int>(frequency);
    return 0;
}

int OpSetVoiceFrequency(SOUND_VOICE *voice, int hz) {
    if (UseXAudio2()) return XA2SetVoiceFrequency(voice, hz);
    // Zero or less restores the rate of the buffer's own format.
    BufferOf(voice)->SetFrequency(hz <= 0 ? DSBFREQUENCY_ORIGINAL : static_cast<DWORD>(hz));
    return 0;
}

int OpSetVoiceVolume(SOUND_VOICE *voice) {
    if (UseXAudio2()) return XA2SetVoiceVolume(voice);
    DsSetVolume(voice);
    return 0;
}

int OpLockVoice(SOUND_VOICE *voice, int offset, int bytes, void **region1, int *size1, void **region2, int *size2) {
    if (UseXAudio2()) return SOUND_PLATFORM_DEFERS;
    DWORD length1 = 0, length2 = 0;
    void *part1 = nullptr, *part2 = nullptr;
    // A range past the buffer's end wraps to its start: 300 bytes at offset 900 of a 1000-byte
    // buffer come back as 100 and 200. Without a wrap the second region is null with size 0. On
    // failure no output is written.
    if (FAILED(BufferOf(voice)->Lock(static_cast<DWORD>(offset), static_cast<DWORD>(bytes), &part1, &length1, &part2,
                                     &length2, 0)))
        return -1;
    *region1 = part1;
    *size1 = static_cast<int>(length1);
    *region2 = part2;
    *size2 = static_cast<int>(length2);
    return 0;
}

int OpUnlockVoice(SOUND_VOICE *voice, void *region1, int size1, void *region2, int size2) {
    // Locking is deferred under XAudio2 but unlocking is not, so the call still has to be made
    // there.
    if (UseXAudio2()) return XA2UnlockVoice(voice, region1, size1, region2, size2);
    // Takes the pointers that OpLockVoice returned, including a null second region.
    return SUCCEEDED(BufferOf(voice)->Unlock(region1, static_cast<DWORD>(size1), region2, static_cast<DWORD>(size2)))
               ? 0
               : -1;
}

int OpUpdateVoice3D(SOUND_VOICE *voice, int) {
    if (UseXAudio2()) return XA2UpdateVoice3D(voice);
    // The gain and pan have to be computed before the volume is applied again, since that is how
    // they reach the buffer.
    ComputeSoftware3D(voice);
    SoundVoiceApplyVolumePan(voice);
    return 0;
}

// The emitter follows the voice's own 3D values, which the portable setter has stored already.
int OpSetVoice3DPosition(SOUND_VOICE *, VEC3_F) { return 0; }
int OpSetVoice3DRadius(SOUND_VOICE *voice, float radius) {
    // Only stored; on the DirectSound path it is heard after the next OpUpdateVoice3D.
    voice->Platform.CurveDistanceScaler = radius;
    return 0;
}
int OpSetVoice3DVelocity(SOUND_VOICE *, VEC3_F) { return 0; }

int OpUpdateVoiceReverbTail(SOUND_VOICE *voice) {
    if (UseXAudio2()) return XA2UpdateVoiceReverbTail(voice);
    // The DirectSound path has no reverb tail to update.
    return -1;
}

// Filled by position, so the order must match the structure's fields. Several entries share a
// signature, such as OpReleaseVoice and OpIsVoiceCreated, and swapping those would compile without
// complaint.
const SOUND_OUTPUT_OPERATIONS kWindowsOutput = {
    WinInitSound,        WinTerminateSound,    WinIsSoundReady,      WinStartSoundThread,  WinStopSoundThread,
    OpCreateVoice,       OpInitVoice3D,        OpReleaseVoice,       OpIsVoiceCreated,     OpGetVoicePlaying,
    OpPlayVoice,         OpStopVoice,          OpGetVoicePosition,   OpSetVoicePosition,   OpGetVoiceFrequency,
    OpSetVoiceFrequency, OpSetVoiceVolume,     OpLockVoice,          OpUnlockVoice,        OpUpdateVoice3D,
    OpSetVoice3DPosition, OpSetVoice3DRadius,  OpSetVoice3DVelocity, OpUpdateVoiceReverbTail,
};

}  // namespace

SOUND_OUTPUT_STATE *GetSoundOutputState() { return &output; }

const SOUND_OUTPUT_OPERATIONS *GetWinSoundOutputOperations() { return &kWindowsOutput; }

void ComputeDirectSoundVolumePan(int left, int right, int pan, int *outVolume, int *outPan) {
    // Panning to one side scales the other down. With pan 5000 and both volumes 0, l is 5000 and r
    // is 10000, which gives pan 5000 and volume 0. The pan must lie within -10000 to 10000, or a
    // scale turns negative.
    int a = pan < 0 ? 10000 : 10000 - pan;
    int b = pan < 0 ? pan + 10000 : 10000;
    int lc = left < -10000 ? -10000 : (left > 0 ? 0 : left);
    int rc = right < -10000 ? -10000 : (right > 0 ? 0 : right);
    // Volumes are shifted to 0 to 10000 for scaling; the largest product, 100 million, fits an
    // int.
    int l = a * (lc + 10000) / 10000;
    int r = b * (rc + 10000) / 10000;
    // The louder side sets the volume and the ratio of the two sets the pan: l 8000 and r 4000
    // give pan -5000 and volume -2000. With the pan in range the divisor is above zero, as it is
    // the larger of two values that are not negative.
    if (l > r) {
        *outPan = static_cast<int>(10000.0 / l * r) - 10000;
        *outVolume = l - 10000;
    } else if (l < r) {
        *outPan = 10000 - static_cast<int>(10000.0 / r * l);
        *outVolume = r - 10000;
    } else {
        *outPan = 0;
        *outVolume = l - 10000;
    }
}

int WinInitSound() {
    // An output that is already open is left as it is and the call fails.
    if (output.DirectSound != nullptr || output.XAudio2Ready) return -1;
    // Each retry first changes the setting that led to it, so the loop ends by the second pass. If
    // DirectMusic's loader cannot be made, MidiMode becomes 0 and the next pass opens DirectSound.
    for (;;) {
        if (output.MidiMode == 1 || output.MidiMode == 2) {
            // DirectMusic plays through a DirectSound device, so XAudio2 is ruled out, and it
            // stays off after a fallback to MCI.
            output.XAudio2Option = 0;
            int result = DMusicInit();
            if (result == 1) continue;  // fell back to MCI
            if (result != 0) return -1;
            break;
        }
        if (output.XAudio2Option) {
            if (XA2Init() != 0) {
                // Without this the retry would try XAudio2 again instead of going on to
                // DirectSound.
                output.XAudio2Option = 0;
                continue;
            }
            output.XAudio2Ready = 1;
            SetListenerDefaults();
            // Returns before the silent buffer and the device report, which both need the
            // DirectSound object.
            return 0;
        }
        if (InitDirectSound() != 0) return -1;
        break;
    }
    CreateSilentBuffer();
    LogDirectSoundDevices();
    SetListenerDefaults();
    return 0;
}

int WinIsSoundReady() { return (output.DirectSound != nullptr || output.XAudio2Ready) ? 1 : 0; }

int WinStartSoundThread() {
    // With a single logical processor no thread is made and the call still returns 0;
    // WinStopSoundThread then finds no valid thread and has nothing to wait for.
    if (GetWinState()->systemInfo.logicalProcessors > 1) {
        output.ThreadStopState = 0;
        if (WinCreateThread(&output.Thread, SoundThreadProc, nullptr) == 0) {
            // Raised before the resume loop, so that busy threads elsewhere do not hold up the
            // feeding of streams.
            SetThreadPriority(output.Thread.Thread, THREAD_PRIORITY_TIME_CRITICAL);
            while (WinResumeThread(&output.Thread) == 0) WinSleep(0);
        }
    }
    if (output.XAudio2Ready) {
        DecreaseLogIndent();
        LogTextUtf16(L"XAudio2 の初期化は正常に終了しました\n");
    } else {
        LogTextUtf16(L"DirectSound の初期化は正常に終了しました\n");
    }
    return 0;
}

// Waits for the thread to leave its loop; the pump runs meanwhile until it reports the end, and
// the wait goes on after that, since the thread must be out before the handles go.
int WinStopSoundThread() {
    if (!WinIsSoundReady()) return -1;
    if (!WinIsThreadValid(&output.Thread)) return 0;
    output.ThreadStopState = 1;
    int pumping = 1;
    while (output.ThreadStopState == 1) {
        if (pumping && PumpMessagesInner() != 0) pumping = 0;
        WinSleep(2);
    }
    // The state changes just before the thread function returns, so the thread may still be
    // running; its handle must not be closed until it has really ended.
    WaitForSingleObject(output.Thread.Thread, INFINITE);
    WinCloseThread(&output.Thread);
    return 0;
}

int WinTerminateSound() {
    // DirectMusic goes first, since its performance still uses the DirectSound device released
    // below. WinStopSoundThread must come before this function: afterwards the output is no longer
    // ready, and it would return -1 without waiting.
    if (output.MidiMode == 1 || output.MidiMode == 2) DMusicTerminate();
    GetSoundModuleState()->CurrentMusic = -1;
    if (output.XAudio2Ready) {
        XA2Terminate();
        output.XAudio2Ready = 0;
        return 0;
    }
    // Null when DirectMusic opened the device, because only InitDirectSound makes a primary
    // buffer. Buffers are released before the device that made them.
    if (output.PrimaryBuffer) {
        output.PrimaryBuffer->Stop();
        output.PrimaryBuffer->Release();
        output.PrimaryBuffer = nullptr;
    }
    if (output.SilentBuffer) {
        output.SilentBuffer->Stop();
        output.SilentBuffer->Release();
        output.SilentBuffer = nullptr;
    }
    if (output.DirectSound) {
        ReleaseDirectSound();
        LogTextUtf16(L"DirectSound の終了処理は正常に終了しました\n");
    }
    return 0;
}

int WinGetReverbPreset(void *out, int preset) {
    // Presets exist on the XAudio2 path alone; otherwise the output is left unwritten.
    if (!output.XAudio2Ready) return -1;
    return XA2GetReverbPreset(out, preset);
}

}  // namespace Ruvio
