// XAudio2 output: source voices fed from a shared wave block in chunks of a sixtieth of a second by
// the voice callback, on XAudio2's own thread.
#include "RvCLib.h"
#include "RvLog.h"
#include "RvMemory.h"
#include "RvSoundWin.h"

#include <windows.h>
#include <xaudio2.h>

#include <new>

namespace Ruvio {

// The engine's own declaration of the voice callback interface, in its slot order.
class R_IXAudio2VoiceCallback {
public:
    virtual void STDMETHODCALLTYPE OnVoiceProcessingPassStart(UINT32 bytesRequired) = 0;
    virtual void STDMETHODCALLTYPE OnVoiceProcessingPassEnd() = 0;
    virtual void STDMETHODCALLTYPE OnStreamEnd() = 0;
    virtual void STDMETHODCALLTYPE OnBufferStart(void *context) = 0;
    virtual void STDMETHODCALLTYPE OnBufferEnd(void *context) = 0;
    virtual void STDMETHODCALLTYPE OnLoopEnd(void *context) = 0;
    virtual void STDMETHODCALLTYPE OnVoiceError(void *context, HRESULT error) = 0;
};

class SOUNDBUFFER_CALLBACK final : public R_IXAudio2VoiceCallback {
public:
    explicit SOUNDBUFFER_CALLBACK(SOUND_VOICE *voice) : Voice(voice) {}
    void STDMETHODCALLTYPE OnVoiceProcessingPassStart(UINT32 bytesRequired) override;
    void STDMETHODCALLTYPE OnVoiceProcessingPassEnd() override {}
    void STDMETHODCALLTYPE OnStreamEnd() override {}
    void STDMETHODCALLTYPE OnBufferStart(void *) override {}
    void STDMETHODCALLTYPE OnBufferEnd(void *context) override;
    void STDMETHODCALLTYPE OnLoopEnd(void *) override {}
    void STDMETHODCALLTYPE OnVoiceError(void *, HRESULT) override {}

    SOUND_VOICE *Voice;
};

namespace {

typedef HRESULT(WINAPI *XAUDIO2_CREATE)(IXAudio2 **, UINT32, XAUDIO2_PROCESSOR);
typedef HRESULT(WINAPI *X3DAUDIO_INITIALIZE)(UINT32, float, BYTE *);

struct XAUDIO2_STATE {
    HMODULE Module;
    XAUDIO2_CREATE Create;
    FARPROC CreateVolumeMeter;
    FARPROC CreateReverb;
    X3DAUDIO_INITIALIZE X3DInitialize;
    FARPROC X3DCalculate;
    IXAudio2 *Engine;
    IXAudio2MasteringVoice *Master;
    DWORD ChannelMask;
    int OutputChannels;
    BYTE X3DHandle[20];
};

XAUDIO2_STATE xa;

IXAudio2SourceVoice *SourceOf(SOUND_VOICE *voice) { return static_cast<IXAudio2SourceVoice *>(voice->Platform.Object); }

void ReleaseEngine() {
    if (xa.Master) xa.Master->DestroyVoice();
    xa.Master = nullptr;
    if (xa.Engine) xa.Engine->Release();
    xa.Engine = nullptr;
    if (xa.Module) FreeLibrary(xa.Module);
    xa = XAUDIO2_STATE{};
}

int FailStart() {
    ReleaseEngine();
    DecreaseLogIndent();
    return -1;
}

int CountBits(DWORD mask) {
    int count = 0;
    for (; mask; mask &= mask - 1) count++;
    return count;
}

template <typename Function>
Function Entry(const char *name) {
    return reinterpret_cast<Function>(reinterpret_cast<void *>(GetProcAddress(xa.Module, name)));
}

// Mirrors the written samples into the stereo copy, both channels equal.
void MirrorIntoStereo(SOUND_VOICE *voice, const uint8_t *region, int size) {
    SOUND_WAVE_BLOCK *block = voice->WaveBlock;
    if (region == nullptr || size <= 0 || block == nullptr || block->StereoData == nullptr) return;
    const uint8_t *data = static_cast<const uint8_t *>(block->Data);
    int bits = voice->Format.wBitsPerSample;
    int offset = static_cast<int>(region - data);
    if (bits == 8) {
        uint16_t *stereo = static_cast<uint16_t *>(block->StereoData);
        for (int i = 0; i < size; i++) stereo[offset + i] = static_cast<uint16_t>(region[i] * 257);
    } else if (bits == 16) {
        uint32_t *stereo = static_cast<uint32_t *>(block->StereoData);
        const uint16_t *samples = reinterpret_cast<const uint16_t *>(region);
        for (int i = 0; i < size / 2; i++) stereo[offset / 2 + i] = samples[i] * 65537u;
    }
}

}  // namespace

void SOUNDBUFFER_CALLBACK::OnVoiceProcessingPassStart(UINT32 bytesRequired) {
    SOUND_VOICE *voice = Voice;
    SOUND_WAVE_BLOCK *block = voice->WaveBlock;
    if (block == nullptr) return;
    int chunk = static_cast<int>(voice->Format.nSamplesPerSec) / 60;
    const uint8_t *data = static_cast<const uint8_t *>(block->StereoData ? block->StereoData : block->Data);
    int bytesPerFrame = voice->Format.wBitsPerSample * voice->Platform.SourceChannels / 8;
    int position = voice->SubmittedPosition;
    if (bytesRequired == 0 || bytesPerFrame <= 0 || chunk <= 0) {
        voice->SubmittedPosition = position;
        return;
    }
    int total = 0;
    for (;;) {
        if (position >= voice->Length) {
            if (!voice->LoopFlag) {
                voice->SubmittedPosition = position;
                SoundVoiceStop(voice, 0);
                return;
            }
            position = 0;
        }
        int frames = voice->Length - position < chunk ? voice->Length - position : chunk;
        int fit = (static_cast<int>(bytesRequired) - total) / bytesPerFrame;
        if (frames > fit && fit > 0) frames = fit;
        if (frames <= 0) break;
        XAUDIO2_BUFFER buffer = {};
        buffer.AudioBytes = static_cast<UINT32>(frames * bytesPerFrame);
        buffer.pAudioData = data + position * bytesPerFrame;
        buffer.pContext = voice;
        SourceOf(voice)->SubmitSourceBuffer(&buffer, nullptr);
        total += frames * bytesPerFrame;
        position += frames;
        if (total >= static_cast<int>(bytesRequired)) break;
    }
    voice->SubmittedPosition = position;
}

void SOUNDBUFFER_CALLBACK::OnBufferEnd(void *) { Voice->PlayedPosition = Voice->SubmittedPosition; }

int XA2Init() {
    LogTextUtf16(L"XAudio2 の初期化を行います\n");
    IncreaseLogIndent();
    xa.Module = LoadLibraryW(L"XAudio2_8.dll");
    if (xa.Module == nullptr) {
        // The 2.7 interface differs from the one declared here: without 2.8 the output falls back.
        LogTextUtf16(L"XAudio2 インターフェースの取得を行います....  ");
        LogTextUtf16(L"XAudio2インターフェースの取得に失敗しました\n");
        return FailStart();
    }
    LogTextUtf16(L"XAudio2_8.dll を使用します\n");
    xa.Create = Entry<XAUDIO2_CREATE>("XAudio2Create");
    xa.CreateVolumeMeter = GetProcAddress(xa.Module, "CreateAudioVolumeMeter");
    xa.CreateReverb = GetProcAddress(xa.Module, "CreateAudioReverb");
    xa.X3DInitialize = Entry<X3DAUDIO_INITIALIZE>("X3DAudioInitialize");
    xa.X3DCalculate = GetProcAddress(xa.Module, "X3DAudioCalculate");
    LogTextUtf16(L"XAudio2 インターフェースの取得と初期化を行います....  ");
    HRESULT result = xa.Create ? xa.Create(&xa.Engine, 0, XAUDIO2_DEFAULT_PROCESSOR) : E_FAIL;
    if (FAILED(result)) {
        LogTextUtf16(L"初期化に失敗しました\n");
        LogFormatUtf16(L"エラーコード %x", static_cast<unsigned>(result));
        return FailStart();
    }
    LogTextUtf16(L"成功 Ver2.8\n");
    if (FAILED(xa.Engine->CreateMasteringVoice(&xa.Master, XAUDIO2_DEFAULT_CHANNELS, SOUND_OUTPUT_RATE, 0, nullptr,
                                               nullptr, AudioCategory_GameEffects))) {
        LogTextUtf16(L"XAudio2MasteringVoiceの作成に失敗しました\n");
        return FailStart();
    }
    xa.Master->GetChannelMask(&xa.ChannelMask);
    xa.OutputChannels = CountBits(xa.ChannelMask);
    if (xa.X3DInitialize) xa.X3DInitialize(xa.ChannelMask, 343.5f, xa.X3DHandle);
    return 0;
}

int XA2Terminate() {
    ReleaseEngine();
    return 0;
}

// The reverb presets are not carried by this engine: there is nothing to copy.
int XA2GetReverbPreset(void *, int) { return -1; }

int XA2CreateVoice(SOUND_VOICE *voice, int bytes, const WAVEFORMATEX *format, SOUND_VOICE *source, int is3D) {
    if (xa.Engine == nullptr) return -1;
    WAVEFORMATEX sourceFormat = source ? source->Format : *format;
    bool stereoCopy = !is3D && sourceFormat.nChannels == 1;
    WAVEFORMATEX played = sourceFormat;
    played.cbSize = 0;
    if (stereoCopy) {
        played.nChannels = 2;
        played.nBlockAlign = static_cast<WORD>(played.wBitsPerSample / 8 * 2);
        played.nAvgBytesPerSec = played.nBlockAlign * played.nSamplesPerSec;
    }
    if (source != nullptr && source->WaveBlock != nullptr) {
        voice->WaveBlock = source->WaveBlock;
        RetainSoundWaveBlock(voice->WaveBlock);
    } else {
        voice->WaveBlock = AllocSoundWaveBlock(source ? source->Length * source->Format.nBlockAlign : bytes, stereoCopy);
        if (voice->WaveBlock == nullptr) return -1;
    }
    // The callback reads the voice's own format and length, which the portable code fills after this.
    voice->Format = sourceFormat;
    voice->Length = source ? source->Length : bytes / sourceFormat.nBlockAlign;
    SOUNDBUFFER_CALLBACK *callback = new (std::nothrow) SOUNDBUFFER_CALLBACK(voice);
    IXAudio2SourceVoice *sourceVoice = nullptr;
    if (callback == nullptr ||
        FAILED(xa.Engine->CreateSourceVoice(&sourceVoice, &played, 0, 2.0f,
                                            reinterpret_cast<IXAudio2VoiceCallback *>(callback), nullptr, nullptr))) {
        delete callback;
        ReleaseSoundWaveBlock(voice->WaveBlock);
        voice->WaveBlock = nullptr;
        return -1;
    }
    voice->Platform.Object = sourceVoice;
    voice->Platform.Callback = callback;
    voice->Platform.SourceChannels = played.nChannels;
    if (source != nullptr) {
        for (int i = 0; i < SOUND_CHANNEL_VOLUMES; i++) voice->Volume[i] = source->Volume[i];
        voice->Pan = source->Pan;
        voice->Frequency = source->Frequency;
        XA2SetVoiceVolume(voice);
        XA2SetVoiceFrequency(voice, source->Frequency < 0 ? 0 : source->Frequency);
    }
    return 0;
}

int XA2InitVoice3D(SOUND_VOICE *, SOUND_VOICE *, int) { return 0; }

int XA2ReleaseVoice(SOUND_VOICE *voice) {
    if (SourceOf(voice)) SourceOf(voice)->DestroyVoice();
    voice->Platform.Object = nullptr;
    delete static_cast<SOUNDBUFFER_CALLBACK *>(voice->Platform.Callback);
    voice->Platform.Callback = nullptr;
    return 0;
}

int XA2PlayVoice(SOUND_VOICE *voice, int) {
    voice->Playing = 1;
    return SUCCEEDED(SourceOf(voice)->Start(0, XAUDIO2_COMMIT_NOW)) ? 0 : -1;
}

int XA2StopVoice(SOUND_VOICE *voice, int) {
    SourceOf(voice)->Stop(0, XAUDIO2_COMMIT_NOW);
    voice->Playing = 0;
    return 0;
}

int XA2SetVoicePosition(SOUND_VOICE *voice, int bytes) {
    int frames = voice->Format.nBlockAlign ? bytes / voice->Format.nBlockAlign : 0;
    voice->PlayedPosition = frames;
    voice->SubmittedPosition = frames;
    SourceOf(voice)->FlushSourceBuffers();
    return 0;
}

int XA2SetVoiceFrequency(SOUND_VOICE *voice, int hz) {
    float ratio = hz <= 0 ? 1.0f : static_cast<float>(hz) / static_cast<float>(voice->Format.nSamplesPerSec);
    SourceOf(voice)->SetFrequencyRatio(ratio, XAUDIO2_COMMIT_NOW);
    return 0;
}

int XA2SetVoiceVolume(SOUND_VOICE *voice) {
    float levels[SOUND_CHANNEL_VOLUMES];
    for (int i = 0; i < SOUND_CHANNEL_VOLUMES; i++) levels[i] = PowF(10.0f, voice->Volume[i] / 2000.0f);
    int channels = voice->Format.nChannels < 8 ? voice->Format.nChannels : 8;
    if (channels <= 2) {
        if (voice->Pan < 0) levels[1] *= PowF(10.0f, voice->Pan / 2000.0f);
        if (voice->Pan > 0) levels[0] *= PowF(10.0f, -voice->Pan / 2000.0f);
    }
    SourceOf(voice)->SetChannelVolumes(static_cast<UINT32>(voice->Platform.SourceChannels), levels,
                                       XAUDIO2_COMMIT_NOW);
    return 0;
}

int XA2UnlockVoice(SOUND_VOICE *voice, void *region1, int size1, void *region2, int size2) {
    MirrorIntoStereo(voice, static_cast<const uint8_t *>(region1), size1);
    MirrorIntoStereo(voice, static_cast<const uint8_t *>(region2), size2);
    return 0;
}

// Positioned sound on XAudio2 needs X3DAudio's structures, which this engine does not declare.
int XA2UpdateVoice3D(SOUND_VOICE *) { return 0; }

int XA2UpdateVoiceReverbTail(SOUND_VOICE *) { return -1; }

}  // namespace Ruvio
