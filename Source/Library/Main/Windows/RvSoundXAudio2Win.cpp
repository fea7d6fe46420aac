// XAudio2 output, version 2.8 (XAudio2_8.dll) or 2.7 (a COM class with X3DAudio1_7.dll): source
// voices fed from a shared wave block in chunks of a sixtieth of a second by the voice callback, on
// XAudio2's own thread; 3D voices with a reverb submix, positioned by X3DAudio.
#include "RvApiTableWin.h"
#include "RvCLib.h"
#include "RvLog.h"
#include "RvMemory.h"
#include "RvSoundWin.h"
#include "RvSystemWin.h"

#include <windows.h>
#include <xaudio2.h>

#include <new>

namespace Ruvio {

// The engine's own declaration of the voice callback interface, in its slot order.
class R_IXAudio2VoiceCallback {
public:
    // XAudio2 calls these methods by their place in the table, not by name, so none may be added,
    // dropped or reordered. A virtual destructor would take a slot too, which is why there is
    // none.
    virtual void STDMETHODCALLTYPE OnVoiceProcessingPassStart(UINT32 bytesRequired) = 0;
    virtual void STDMETHODCALLTYPE OnVoiceProcessingPassEnd() = 0;
    virtual void STDMETHODCALLTYPE OnStreamEnd() = 0;
    virtual void STDMETHODCALLTYPE OnBufferStart(void *context) = 0;
    virtual void STDMETHODCALLTYPE OnBufferEnd(void *context) = 0;
    virtual void STDMETHODCALLTYPE OnLoopEnd(void *context) = 0;
    virtual void STDMETHODCALLTYPE OnVoiceError(void *context, HRESULT error) = 0;
};

// Feeds one source voice with samples and records its progress. XA2CreateVoice makes one for each
// voice, and it must outlive the source voice, because XAudio2 keeps calling it until DestroyVoice
// returns.
class SOUNDBUFFER_CALLBACK final : public R_IXAudio2VoiceCallback {
public:
    explicit SOUNDBUFFER_CALLBACK(SOUND_VOICE *voice) : Voice(voice) {}
    void STDMETHODCALLTYPE OnVoiceProcessingPassStart(UINT32 bytesRequired) override;
    void STDMETHODCALLTYPE OnVoiceProcessingPassEnd() override {}
    void STDMETHODCALLTYPE OnStreamEnd() override {}
    void STDMETHODCALLTYPE OnBufferStart(void *) override {}
    // The context argument is not needed, since the object already knows its voice.
    void STDMETHODCALLTYPE OnBufferEnd(void *context) override;
    void STDMETHODCALLTYPE OnLoopEnd(void *) override {}
    void STDMETHODCALLTYPE OnVoiceError(void *, HRESULT) override {}

    // Not owned: the voice holds this object in Platform.Callback, and XA2ReleaseVoice deletes it.
    SOUND_VOICE *Voice;
};

// The engine interface of version 2.7, a COM class (the voices share 2.8's slot order). Declared
// outside the file's own namespace: the objects come from XAudio2, so the compiler must not take
// the missing implementations here for a sign that no call reaches them.
#pragma pack(push, 1)
struct XA2_DEVICE_DETAILS_27 {
    // XAudio2 2.7 fills this block itself, so the field sizes and the one-byte packing have to
    // match its layout exactly.
    WCHAR DeviceId[256];
    WCHAR DisplayName[256];
    UINT32 Role;
    WAVEFORMATEXTENSIBLE OutputFormat;
};
#pragma pack(pop)

class R_IXAudio27 : public IUnknown {
public:
    // Several of these methods are not called here, but they must stay declared to keep the later
    // ones in their slots.
    virtual HRESULT STDMETHODCALLTYPE GetDeviceCount(UINT32 *count) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetDeviceDetails(UINT32 index, XA2_DEVICE_DETAILS_27 *details) = 0;
    // A separate step in 2.7: the COM object exists before it can be used, whereas the 2.8 create
    // function does both at once.
    virtual HRESULT STDMETHODCALLTYPE Initialize(UINT32 flags, UINT32 processor) = 0;
    virtual HRESULT STDMETHODCALLTYPE RegisterForCallbacks(void *callback) = 0;
    virtual void STDMETHODCALLTYPE UnregisterForCallbacks(void *callback) = 0;
    virtual HRESULT STDMETHODCALLTYPE CreateSourceVoice(IXAudio2SourceVoice **voice, const WAVEFORMATEX *format,
                                                        UINT32 flags, float maxFrequencyRatio,
                                                        IXAudio2VoiceCallback *callback,
                                                        const XAUDIO2_VOICE_SENDS *sends,
                                                        const XAUDIO2_EFFECT_CHAIN *effects) = 0;
    virtual HRESULT STDMETHODCALLTYPE CreateSubmixVoice(IXAudio2SubmixVoice **voice, UINT32 channels, UINT32 rate,
                                                        UINT32 flags, UINT32 stage, const XAUDIO2_VOICE_SENDS *sends,
                                                        const XAUDIO2_EFFECT_CHAIN *effects) = 0;
    // Here the output device is chosen by index, where version 2.8 takes a device id string. That
    // is one reason the two engines cannot share one interface type.
    virtual HRESULT STDMETHODCALLTYPE CreateMasteringVoice(IXAudio2MasteringVoice **voice, UINT32 channels,
                                                           UINT32 rate, UINT32 flags, UINT32 deviceIndex,
                                                           const XAUDIO2_EFFECT_CHAIN *effects) = 0;
    virtual HRESULT STDMETHODCALLTYPE StartEngine() = 0;
    virtual void STDMETHODCALLTYPE StopEngine() = 0;
    virtual HRESULT STDMETHODCALLTYPE CommitChanges(UINT32 operationSet) = 0;
    virtual void STDMETHODCALLTYPE GetPerformanceData(void *data) = 0;
    virtual void STDMETHODCALLTYPE SetDebugConfiguration(const void *configuration, void *reserved) = 0;
};

namespace {

const CLSID kXAudio27Class = {0x5a508685, 0xa254, 0x4fba, {0x9b, 0x82, 0x9a, 0x24, 0xb0, 0x03, 0x06, 0xaf}};
const IID kXAudio27Interface = {0x8bcf1f58, 0x9fe7, 0x4583, {0x8a, 0xc6, 0xe2, 0xad, 0xc4, 0x65, 0xc8, 0xbb}};
// Needed for 2.7 alone, where the reverb effect is a COM class; 2.8 exports a function that
// creates it.
const CLSID kAudioReverb27Class = {0x6a93130e, 0x1d53, 0x41d1, {0xa9, 0xcf, 0xe7, 0x58, 0x80, 0x0b, 0xb1, 0x79}};

// The two versions expect different default processor values, so each constant goes only to its
// own version's start-up.
constexpr UINT32 kDefaultProcessor28 = 0x00000001;
constexpr UINT32 kDefaultProcessor27 = 0xFFFFFFFF;

// ---- X3DAudio, as its documentation lays it out (packed to single bytes) ----

#pragma pack(push, 1)
struct X3D_VECTOR {
    float x, y, z;
};
struct X3D_CURVE_POINT {
    float Distance;
    float DspSetting;
};
// Distances along a curve are fractions of the emitter's CurveDistanceScaler, and the points have
// to run in rising distance from 0 to 1.
struct X3D_CURVE {
    X3D_CURVE_POINT *Points;
    UINT32 PointCount;
};
struct X3D_CONE {
    float InnerAngle, OuterAngle;
    float InnerVolume, OuterVolume;
    float InnerLpf, OuterLpf;
    float InnerReverb, OuterReverb;
};
// The cone is held by pointer, so its storage has to stay alive until the calculation has
// finished.
struct X3D_LISTENER {
    X3D_VECTOR OrientFront, OrientTop, Position, Velocity;
    X3D_CONE *Cone;
};
struct X3D_EMITTER {
    X3D_CONE *Cone;
    X3D_VECTOR OrientFront, OrientTop, Position, Velocity;
    float InnerRadius, InnerRadiusAngle;
    UINT32 ChannelCount;
    float ChannelRadius;
    float *ChannelAzimuths;
    X3D_CURVE *VolumeCurve, *LfeCurve, *LpfDirectCurve, *LpfReverbCurve, *ReverbCurve;
    float CurveDistanceScaler, DopplerScaler;
};
// The caller supplies the matrix memory and both channel counts; X3DAudio writes the coefficients
// and the scalar results that were asked for by flag.
struct X3D_DSP_SETTINGS {
    float *MatrixCoefficients;
    float *DelayTimes;
    UINT32 SrcChannelCount, DstChannelCount;
    float LpfDirectCoefficient, LpfReverbCoefficient, ReverbLevel, DopplerFactor;
    float EmitterToListenerAngle, EmitterToListenerDistance, EmitterVelocityComponent, ListenerVelocityComponent;
};
#pragma pack(pop)

// The handle is an opaque block that X3DAudioInitialize fills and each calculation reads back.
constexpr int kX3DHandleBytes = 20;
constexpr UINT32 kX3DCalculateMatrix = 0x1, kX3DCalculateLpfDirect = 0x4, kX3DCalculateLpfReverb = 0x8,
                 kX3DCalculateReverb = 0x10, kX3DCalculateDoppler = 0x20, kX3DRedirectToLfe = 0x20000;
constexpr float kPi = 3.14159265358979f;

// Exported by XAudio2_8.dll and X3DAudio1_7.dll: XAudio2's creators are stdcall, X3DAudio's calls cdecl.
typedef HRESULT(WINAPI *XAUDIO2_CREATE)(IXAudio2 **, UINT32, UINT32);
typedef HRESULT(WINAPI *XAUDIO2_CREATE_EFFECT)(IUnknown **);
typedef void(__cdecl *X3DAUDIO_INITIALIZE)(UINT32, float, BYTE *);
typedef void(__cdecl *X3DAUDIO_CALCULATE)(const BYTE *, const X3D_LISTENER *, const X3D_EMITTER *, UINT32,
                                          X3D_DSP_SETTINGS *);

// ---- Reverb presets: I3DL2 parameter sets as the platform documents them ----

struct I3DL2_REVERB {
    // Room, RoomHF, Reflections and Reverb are in hundredths of a decibel, the two delays in
    // seconds, and Diffusion and Density in percent. ConvertI3DL2ToNative rescales them to
    // decibels, milliseconds and small indices.
    float WetDryMix;
    int32_t Room, RoomHF;
    float RoomRolloffFactor, DecayTime, DecayHFRatio;
    int32_t Reflections;
    float ReflectionsDelay;
    int32_t Reverb;
    float ReverbDelay, Diffusion, Density, HFReference;
};

// The position in this table is the preset number that XA2GetReverbPreset accepts, so reordering
// rows changes what callers get. Row 0 is also what each new reverb submix starts with.
const I3DL2_REVERB kI3DL2Presets[XA2_REVERB_PRESET_COUNT] = {
    {100, -1000, -3300, 0.0f, 1.49f, 0.54f, -2560, 0.162f, -613, 0.088f, 79.0f, 100.0f, 5000.0f},     // FOREST
    {100, -10000, 0, 0.0f, 1.00f, 0.50f, -10000, 0.020f, -10000, 0.040f, 100.0f, 100.0f, 5000.0f},    // DEFAULT
    {100, -1000, -100, 0.0f, 1.49f, 0.83f, -2602, 0.007f, 200, 0.011f, 100.0f, 100.0f, 5000.0f},      // GENERIC
    {100, -1000, -6000, 0.0f, 0.17f, 0.10f, -1204, 0.001f, 207, 0.002f, 100.0f, 100.0f, 5000.0f},     // PADDEDCELL
    {100, -1000, -454, 0.0f, 0.40f, 0.83f, -1646, 0.002f, 53, 0.003f, 100.0f, 100.0f, 5000.0f},       // ROOM
    {100, -1000, -1200, 0.0f, 1.49f, 0.54f, -370, 0.007f, 1030, 0.011f, 100.0f, 60.0f, 5000.0f},      // BATHROOM
    {100, -1000, -6000, 0.0f, 0.50f, 0.10f, -1376, 0.003f, -1104, 0.004f, 100.0f, 100.0f, 5000.0f},   // LIVINGROOM
    {100, -1000, -300, 0.0f, 2.31f, 0.64f, -711, 0.012f, 83, 0.017f, 100.0f, 100.0f, 5000.0f},        // STONEROOM
    {100, -1000, -476, 0.0f, 4.32f, 0.59f, -789, 0.020f, -289, 0.030f, 100.0f, 100.0f, 5000.0f},      // AUDITORIUM
    {100, -1000, -500, 0.0f, 3.92f, 0.70f, -1230, 0.020f, -2, 0.029f, 100.0f, 100.0f, 5000.0f},       // CONCERTHALL
    {100, -1000, 0, 0.0f, 2.91f, 1.30f, -602, 0.015f, -302, 0.022f, 100.0f, 100.0f, 5000.0f},         // CAVE
    {100, -1000, -698, 0.0f, 7.24f, 0.33f, -1166, 0.020f, 16, 0.030f, 100.0f, 100.0f, 5000.0f},       // ARENA
    {100, -1000, -1000, 0.0f, 10.05f, 0.23f, -602, 0.020f, 198, 0.030f, 100.0f, 100.0f, 5000.0f},     // HANGAR
    {100, -1000, -4000, 0.0f, 0.30f, 0.10f, -1831, 0.002f, -1630, 0.030f, 100.0f, 100.0f, 5000.0f},   // CARPETEDHALLWAY
    {100, -1000, -300, 0.0f, 1.49f, 0.59f, -1219, 0.007f, 441, 0.011f, 100.0f, 100.0f, 5000.0f},      // HALLWAY
    {100, -1000, -237, 0.0f, 2.70f, 0.79f, -1214, 0.013f, 395, 0.020f, 100.0f, 100.0f, 5000.0f},      // STONECORRIDOR
    {100, -1000, -270, 0.0f, 1.49f, 0.86f, -1204, 0.007f, -4, 0.011f, 100.0f, 100.0f, 5000.0f},       // ALLEY
    {100, -1000, -800, 0.0f, 1.49f, 0.67f, -2273, 0.007f, -2217, 0.011f, 50.0f, 100.0f, 5000.0f},     // CITY
    {100, -1000, -2500, 0.0f, 1.49f, 0.21f, -2780, 0.300f, -2014, 0.100f, 27.0f, 100.0f, 5000.0f},    // MOUNTAINS
    {100, -1000, -1000, 0.0f, 1.49f, 0.83f, -10000, 0.061f, 500, 0.025f, 100.0f, 100.0f, 5000.0f},    // QUARRY
    {100, -1000, -2000, 0.0f, 1.49f, 0.50f, -2466, 0.179f, -2514, 0.100f, 21.0f, 100.0f, 5000.0f},    // PLAIN
    {100, -1000, 0, 0.0f, 1.65f, 1.50f, -1363, 0.008f, -1153, 0.012f, 100.0f, 100.0f, 5000.0f},       // PARKINGLOT
    {100, -1000, -1000, 0.0f, 2.81f, 0.14f, 429, 0.014f, 648, 0.021f, 80.0f, 60.0f, 5000.0f},         // SEWERPIPE
    {100, -1000, -4000, 0.0f, 1.49f, 0.10f, -449, 0.007f, 1700, 0.011f, 100.0f, 100.0f, 5000.0f},     // UNDERWATER
    {100, -1000, -600, 0.0f, 1.10f, 0.83f, -400, 0.005f, 500, 0.010f, 100.0f, 100.0f, 5000.0f},       // SMALLROOM
    {100, -1000, -600, 0.0f, 1.30f, 0.83f, -1000, 0.010f, -200, 0.020f, 100.0f, 100.0f, 5000.0f},     // MEDIUMROOM
    {100, -1000, -600, 0.0f, 1.50f, 0.83f, -1600, 0.020f, -1000, 0.040f, 100.0f, 100.0f, 5000.0f},    // LARGEROOM
    {100, -1000, -600, 0.0f, 1.80f, 0.70f, -1300, 0.015f, -800, 0.030f, 100.0f, 100.0f, 5000.0f},     // MEDIUMHALL
    {100, -1000, -600, 0.0f, 1.80f, 0.70f, -2000, 0.030f, -1400, 0.060f, 100.0f, 100.0f, 5000.0f},    // LARGEHALL
    {100, -1000, -200, 0.0f, 1.30f, 0.90f, 0, 0.002f, 0, 0.010f, 100.0f, 75.0f, 5000.0f},             // PLATE
};

// The native form of an I3DL2 set, as the platform's converter makes it (both versions alike).
void ConvertI3DL2ToNative(const I3DL2_REVERB &in, XA2_REVERB_PARAMETERS *out) {
    // These values have no counterpart in an I3DL2 set, so every preset gets the same ones.
    out->RearDelay = 5;
    out->PositionLeft = out->PositionRight = 6;
    out->PositionMatrixLeft = out->PositionMatrixRight = 27;
    out->RoomSize = 100.0f;
    out->LowEQCutoff = 4;
    out->HighEQCutoff = 6;
    // Hundredths of a decibel become decibels: a Room of -1000 gives -10.0.
    out->RoomFilterMain = static_cast<float>(in.Room) / 100.0f;
    out->RoomFilterHF = static_cast<float>(in.RoomHF) / 100.0f;
    // The native form has one decay time plus gains for the low and high bands, so the ratio
    // between high and low decay is turned into a cut in one band. At 1 or above the highs last
    // longer, so the time is stretched to theirs and the lows are cut. A ratio of 1.30 with 2.91 s
    // gives 3.783 s, and the index truncates to 0, leaving the low gain at 8.
    if (in.DecayHFRatio >= 1.0f) {
        int index = static_cast<int>(-4.0 * Log10D(in.DecayHFRatio));
        if (index < -8) index = -8;
        out->LowEQGain = static_cast<uint8_t>(index < 0 ? index + 8 : 8);
        out->HighEQGain = 8;
        out->DecayTime = in.DecayTime * in.DecayHFRatio;
    } else {
        // Below 1 the lows last longer, so the decay time stays and the highs are cut. A ratio of
        // 0.23 gives 4 * -0.638 = -2.55, truncated to -2, and so a high gain of 6.
        int index = static_cast<int>(4.0 * Log10D(in.DecayHFRatio));
        // With -8 as the lower bound, index + 8 cannot go below 0 and wrap around in the unsigned
        // byte.
        if (index < -8) index = -8;
        out->LowEQGain = 8;
        out->HighEQGain = static_cast<uint8_t>(index < 0 ? index + 8 : 8);
        out->DecayTime = in.DecayTime;
    }
    // Seconds to milliseconds, held between 1 and 299. The 0.300 s of one preset becomes 300 and
    // is then cut to 299.
    float reflectionsDelay = in.ReflectionsDelay * 1000.0f;
    if (reflectionsDelay >= 300) reflectionsDelay = 299;
    else if (reflectionsDelay <= 1) reflectionsDelay = 1;
    out->ReflectionsDelay = static_cast<uint32_t>(reflectionsDelay);
    float reverbDelay = in.ReverbDelay * 1000.0f;
    // The same conversion with a ceiling of 84: 0.088 s gives 88 and is stored as 84, while 0.011
    // s passes as about 11.
    if (reverbDelay >= 85) reverbDelay = 84;
    out->ReverbDelay = static_cast<uint8_t>(reverbDelay);
    out->ReflectionsGain = static_cast<float>(in.Reflections) / 100.0f;
    out->ReverbGain = static_cast<float>(in.Reverb) / 100.0f;
    // Percent to a 0 to 15 scale, truncated: 79 gives 11.85 and is stored as 11, while 100 gives
    // 15.
    out->EarlyDiffusion = static_cast<uint8_t>(15.0f * in.Diffusion / 100.0f);
    out->LateDiffusion = out->EarlyDiffusion;
    out->Density = in.Density;
    out->RoomFilterFreq = in.HFReference;
    out->WetDryMix = in.WetDryMix;
}

// ---- Module state ----

struct XAUDIO2_STATE {
    // Chooses the engine in every version-dependent helper, and 0 makes the public calls that
    // check it refuse to work.
    int Version;  // 8, 7, or 0 while not started
    HMODULE Module;
    // Used by 2.7 alone; in 2.8 the X3DAudio functions come from Module itself.
    HMODULE X3DModule;
    XAUDIO2_CREATE Create;
    FARPROC CreateVolumeMeter;
    XAUDIO2_CREATE_EFFECT CreateReverb;
    X3DAUDIO_INITIALIZE X3DInitialize;
    X3DAUDIO_CALCULATE X3DCalculate;
    // Just one of Engine and Engine27 is set at a time, and likewise one of Master and Master27,
    // according to Version.
    IXAudio2 *Engine;
    R_IXAudio27 *Engine27;
    IXAudio2MasteringVoice *Master;
    IXAudio2MasteringVoice *Master27;
    // The speakers of the output device. X3DAudio is initialised with this mask, and
    // OutputChannels must agree with it, because together they fix the width of the output matrix.
    DWORD ChannelMask;
    int OutputChannels;
    BYTE X3DHandle[kX3DHandleBytes];
    // Filled once at start-up in native form, then copied from by new submixes and by
    // XA2GetReverbPreset.
    XA2_REVERB_PARAMETERS Presets[XA2_REVERB_PRESET_COUNT];
};

XAUDIO2_STATE xa;

// Null until XA2CreateVoice has succeeded and again after DestroyVoices; the play, stop, volume
// and frequency calls use the result without a check.
IXAudio2SourceVoice *SourceOf(SOUND_VOICE *voice) { return static_cast<IXAudio2SourceVoice *>(voice->Platform.Object); }
// Null for voices that are not 3D, which is how the other functions tell the two kinds apart.
IXAudio2SubmixVoice *SubmixOf(SOUND_VOICE *voice) { return static_cast<IXAudio2SubmixVoice *>(voice->Platform.Submix); }
IXAudio2MasteringVoice *Master() { return xa.Version == 7 ? xa.Master27 : xa.Master; }

// The order matters: mastering voices go before their engine, and the engine before the libraries,
// whose code is still running during Release. Source and submix voices have to be gone already,
// since a mastering voice cannot be destroyed while others send to it. The null checks let this
// clean up a start that stopped halfway.
void ReleaseEngine() {
    if (xa.Master) xa.Master->DestroyVoice();
    if (xa.Master27) xa.Master27->DestroyVoice();
    if (xa.Engine) xa.Engine->Release();
    if (xa.Engine27) xa.Engine27->Release();
    if (xa.Module) FreeLibrary(xa.Module);
    if (xa.X3DModule) FreeLibrary(xa.X3DModule);
    // Back to the not-started state, so a second call does nothing and XA2Init can run again.
    xa = XAUDIO2_STATE{};
}

// Undoes whatever the failed start had acquired and closes the log indent opened by XA2Init.
int FailStart() {
    ReleaseEngine();
    DecreaseLogIndent();
    return -1;
}

int CountBits(DWORD mask) {
    int count = 0;
    // Each turn clears the lowest set bit, so it runs once per speaker: 6 (110) becomes 4 (100),
    // then 0, for a count of 2.
    for (; mask; mask &= mask - 1) count++;
    return count;
}

// Looks up an exported function and gives it its real type. A missing export yields null, which
// callers have to check before use.
template <typename Function>
Function Entry(HMODULE module, const char *name) {
    // The detour through void * keeps compilers from warning about a cast between unrelated
    // function types.
    return reinterpret_cast<Function>(reinterpret_cast<void *>(GetProcAddress(module, name)));
}

void ConvertPresets() {
    for (int i = 0; i < XA2_REVERB_PRESET_COUNT; i++) ConvertI3DL2ToNative(kI3DL2Presets[i], &xa.Presets[i]);
}

int StartVersion28() {
    LogTextUtf16(L"XAudio2_8.dll を使用します\n");
    xa.Create = Entry<XAUDIO2_CREATE>(xa.Module, "XAudio2Create");
    xa.CreateVolumeMeter = GetProcAddress(xa.Module, "CreateAudioVolumeMeter");
    xa.CreateReverb = Entry<XAUDIO2_CREATE_EFFECT>(xa.Module, "CreateAudioReverb");
    xa.X3DInitialize = Entry<X3DAUDIO_INITIALIZE>(xa.Module, "X3DAudioInitialize");
    xa.X3DCalculate = Entry<X3DAUDIO_CALCULATE>(xa.Module, "X3DAudioCalculate");
    LogTextUtf16(L"XAudio2 インターフェースの取得と初期化を行います....  ");
    // A missing export is treated as a failed creation, so both take the same logged path.
    HRESULT result = xa.Create ? xa.Create(&xa.Engine, 0, kDefaultProcessor28) : E_FAIL;
    if (FAILED(result)) {
        LogTextUtf16(L"初期化に失敗しました\n");
        LogFormatUtf16(L"エラーコード %x", static_cast<unsigned>(result));
        return -1;
    }
    LogTextUtf16(L"成功 Ver2.8\n");
    // Set before the mastering voice exists; if that step fails, FailStart clears it again through
    // ReleaseEngine.
    xa.Version = 8;
    // The channel count is left to the device, but the rate is fixed at SOUND_OUTPUT_RATE, which
    // the reverb submixes use too.
    if (FAILED(xa.Engine->CreateMasteringVoice(&xa.Master, XAUDIO2_DEFAULT_CHANNELS, SOUND_OUTPUT_RATE, 0, nullptr,
                                               nullptr, AudioCategory_GameEffects))) {
        LogTextUtf16(L"XAudio2MasteringVoiceの作成に失敗しました\n");
        return -1;
    }
    ConvertPresets();
    // The channel count is taken from the speaker mask, so the two cannot disagree: a mask of 0x3F
    // gives 6 channels.
    xa.Master->GetChannelMask(&xa.ChannelMask);
    xa.OutputChannels = CountBits(xa.ChannelMask);
    return 0;
}

void LogDeviceDetails27(const XA2_DEVICE_DETAILS_27 &details) {
    IncreaseLogIndent();
    LogFormatUtf16(L"Device Name : %s", details.DisplayName);
    LogFormatUtf16(L"チャンネル数:%d", details.OutputFormat.Format.nChannels);
    LogFormatUtf16(L"ビット精度:%dbit", details.OutputFormat.Format.wBitsPerSample);
    LogFormatUtf16(L"サンプリングレート:%dHz", static_cast<int>(details.OutputFormat.Format.nSamplesPerSec));
    DecreaseLogIndent();
}

int StartVersion27() {
    LogTextUtf16(L"XAudio2 インターフェースの取得を行います....  ");
    // A success code with a null pointer also counts as failure, because the next step calls
    // through the pointer.
    if (FAILED(WinCoCreateInstanceASync(&kXAudio27Class, nullptr, CLSCTX_INPROC_SERVER, &kXAudio27Interface,
                                        reinterpret_cast<void **>(&xa.Engine27), 0)) ||
        xa.Engine27 == nullptr) {
        // Keeps ReleaseEngine from calling Release on a value left behind by a failed creation.
        xa.Engine27 = nullptr;
        LogTextUtf16(L"XAudio2インターフェースの取得に失敗しました\n");
        return -1;
    }
    LogFormatUtf16(L"成功 Ver2.%d\n", 7);
    LogTextUtf16(L"引き続きインターフェースの初期化処理...  ");
    HRESULT result = xa.Engine27->Initialize(0, kDefaultProcessor27);
    if (FAILED(result)) {
        LogTextUtf16(L"初期化に失敗しました\n");
        LogFormatUtf16(L"エラーコード %x", static_cast<unsigned>(result));
        return -1;
    }
    LogTextUtf16(L"成功\n");
    LogTextUtf16(L"X3DAudio.DLL の読み込み中... ");
    // In 2.7 X3DAudio lives in its own library. Without it the whole start fails, even though the
    // engine itself was initialised.
    xa.X3DModule = LoadLibraryW(L"X3DAudio1_7.dll");
    if (xa.X3DModule == nullptr) {
        LogTextUtf16(L"失敗、X3DAudio、XAudio2は使用しません\n");
        return -1;
    }
    LogTextUtf16(L"成功\n");
    xa.Version = 7;
    xa.X3DInitialize = Entry<X3DAUDIO_INITIALIZE>(xa.X3DModule, "X3DAudioInitialize");
    xa.X3DCalculate = Entry<X3DAUDIO_CALCULATE>(xa.X3DModule, "X3DAudioCalculate");
    // Device index 0 here must match the index passed to GetDeviceDetails below, so that the
    // channel data describes the device being played to.
    if (FAILED(xa.Engine27->CreateMasteringVoice(&xa.Master27, XAUDIO2_DEFAULT_CHANNELS, SOUND_OUTPUT_RATE, 0, 0,
                                                 nullptr))) {
        LogTextUtf16(L"XAudio2MasteringVoiceの作成に失敗しました\n");
        return -1;
    }
    ConvertPresets();
    XA2_DEVICE_DETAILS_27 details = {};
    if (SUCCEEDED(xa.Engine27->GetDeviceDetails(0, &details))) {
        LogDeviceDetails27(details);
        xa.ChannelMask = details.OutputFormat.dwChannelMask;
        xa.OutputChannels = details.OutputFormat.Format.nChannels;
    }
    // Reached when the details could not be read or report no channels. Plain stereo keeps the
    // output matrix at a valid size.
    if (xa.OutputChannels <= 0) {
        xa.ChannelMask = SPEAKER_FRONT_LEFT | SPEAKER_FRONT_RIGHT;
        xa.OutputChannels = 2;
    }
    return 0;
}

// The 2.0 is the highest frequency ratio the voice will ever accept, so playback can be raised by
// one octave at most. Null sends route the voice straight to the mastering voice.
HRESULT CreateSourceVoice(IXAudio2SourceVoice **voice, const WAVEFORMATEX *format, IXAudio2VoiceCallback *callback,
                          const XAUDIO2_VOICE_SENDS *sends) {
    if (xa.Version == 7) return xa.Engine27->CreateSourceVoice(voice, format, 0, 2.0f, callback, sends, nullptr);
    return xa.Engine->CreateSourceVoice(voice, format, 0, 2.0f, callback, sends, nullptr);
}

// With null sends the submix plays into the mastering voice. Its channel count has to equal the
// one named in the effect descriptor.
HRESULT CreateSubmixVoice(IXAudio2SubmixVoice **voice, int channels, const XAUDIO2_EFFECT_CHAIN *effects) {
    if (xa.Version == 7)
        return xa.Engine27->CreateSubmixVoice(voice, static_cast<UINT32>(channels), SOUND_OUTPUT_RATE, 0, 0, nullptr,
                                              effects);
    return xa.Engine->CreateSubmixVoice(voice, static_cast<UINT32>(channels), SOUND_OUTPUT_RATE, 0, 0, nullptr,
                                        effects);
}

// Returns a reference that the caller must release, or null when the effect cannot be created.
IUnknown *CreateReverbEffect() {
    IUnknown *effect = nullptr;
    if (xa.Version == 8) {
        if (xa.CreateReverb == nullptr || FAILED(xa.CreateReverb(&effect))) return nullptr;
        return effect;
    }
    if (FAILED(WinCoCreateInstanceASync(&kAudioReverb27Class, nullptr, CLSCTX_INPROC_SERVER, &IID_IUnknown,
                                        reinterpret_cast<void **>(&effect), 0)))
        return nullptr;
    return effect;
}

// Sends the voice's reverb parameters to its submix's effect, in the form of the version in use.
void SendReverbParameters(SOUND_VOICE *voice) {
    // The common 52 bytes come first, so one buffer serves both versions: 2.8 is sent all 56
    // bytes, with the zeroed flag at the end, and 2.7 just the first 52. The effect rejects a size
    // that is not its own.
    struct {
        XA2_REVERB_PARAMETERS Common;
        BOOL DisableLateField;
    } params28 = {};
    CopyBytes(&params28.Common, voice->Platform.ReverbParams, sizeof(XA2_REVERB_PARAMETERS));
    UINT32 bytes = xa.Version == 8 ? static_cast<UINT32>(sizeof(params28)) : sizeof(XA2_REVERB_PARAMETERS);
    SubmixOf(voice)->SetEffectParameters(0, &params28, bytes, XAUDIO2_COMMIT_NOW);
}

// The reverb submix of a 3D voice: the reverb effect on the sound's channels, preset 0, switched off.
int CreateReverbSubmix(SOUND_VOICE *voice, int channels) {
    // On any failure no submix is left in the voice, so the caller has nothing to undo.
    IUnknown *effect = CreateReverbEffect();
    if (effect == nullptr) return -1;
    XAUDIO2_EFFECT_DESCRIPTOR descriptor = {effect, TRUE, static_cast<UINT32>(channels)};
    XAUDIO2_EFFECT_CHAIN chain = {1, &descriptor};
    IXAudio2SubmixVoice *submix = nullptr;
    HRESULT result = CreateSubmixVoice(&submix, channels, &chain);
    // The submix holds its own reference to the effect once created, so ours is dropped whether or
    // not creation worked.
    effect->Release();
    if (FAILED(result) || submix == nullptr) return -1;
    voice->Platform.Submix = submix;
    // The voice keeps its own copy of the parameters, which SendReverbParameters reads, so
    // changing one voice's reverb leaves the shared presets alone.
    CopyBytes(voice->Platform.ReverbParams, &xa.Presets[0], sizeof(XA2_REVERB_PARAMETERS));
    SendReverbParameters(voice);
    // The effect costs processing time even on silence, so it stays off until XA2PlayVoice enables
    // it.
    submix->DisableEffect(0, XAUDIO2_COMMIT_NOW);
    return 0;
}

// The source goes first because it sends to the submix, and a voice cannot be destroyed while
// another still sends to it. DestroyVoice also waits for the audio thread, so no callback for this
// voice runs afterwards.
void DestroyVoices(SOUND_VOICE *voice) {
    if (SourceOf(voice)) SourceOf(voice)->DestroyVoice();
    if (SubmixOf(voice)) SubmixOf(voice)->DestroyVoice();
    voice->Platform.Object = nullptr;
    voice->Platform.Submix = nullptr;
}

// Mirrors the written samples into the stereo copy, both channels equal.
void MirrorIntoStereo(SOUND_VOICE *voice, const uint8_t *region, int size) {
    SOUND_WAVE_BLOCK *block = voice->WaveBlock;
    // Voices without a stereo copy leave here, so XA2UnlockVoice can call this for every voice and
    // for an empty second region.
    if (region == nullptr || size <= 0 || block == nullptr || block->StereoData == nullptr) return;
    const uint8_t *data = static_cast<const uint8_t *>(block->Data);
    int bits = voice->Format.wBitsPerSample;
    // The region lies inside the block's mono data, and its distance from the start gives the
    // matching place in the copy.
    int offset = static_cast<int>(region - data);
    if (bits == 8) {
        uint16_t *stereo = static_cast<uint16_t *>(block->StereoData);
        // Multiplying by 257 repeats the byte in both halves of the word: 0x80 becomes 0x8080, one
        // stereo frame.
        for (int i = 0; i < size; i++) stereo[offset + i] = static_cast<uint16_t>(region[i] * 257);
    } else if (bits == 16) {
        uint32_t *stereo = static_cast<uint32_t *>(block->StereoData);
        const uint16_t *samples = reinterpret_cast<const uint16_t *>(region);
        // The same for 16 bits with 65537: 0x1234 becomes 0x12341234. Sizes and offsets are in
        // bytes, hence the halving.
        for (int i = 0; i < size / 2; i++) stereo[offset / 2 + i] = samples[i] * 65537u;
    }
}

// ---- 3D: emitter defaults and the listener ----

X3D_CURVE_POINT kVolumePoints[] = {{0.0f, 1.0f}, {1.0f, 0.0f}};
X3D_CURVE_POINT kLfePoints[] = {{0.0f, 1.0f}, {0.25f, 0.0f}, {1.0f, 0.0f}};
// The reverb share grows while the direct sound fades, peaking at 0.75 (10.5 units at the default
// scaler), and then drops to nothing at the same distance as the volume.
X3D_CURVE_POINT kReverbPoints[] = {{0.0f, 0.5f}, {0.75f, 1.0f}, {1.0f, 0.0f}};
X3D_CURVE kVolumeCurve = {kVolumePoints, 2};
X3D_CURVE kLfeCurve = {kLfePoints, 3};
X3D_CURVE kReverbCurve = {kReverbPoints, 3};
// With both angles at 0 the whole space lies outside the cone, so the outer values of 1 apply in
// every direction and the emitter sounds equally loud all round.
X3D_CONE kEmitterCone = {0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 1.0f, 0.0f, 1.0f};

// The filter frequency of a low-pass coefficient, as XAudio2 expresses cut-offs.
float LowPassFrequency(float coefficient) {
    // XAudio2 wants 2 * sin(pi * cutoff / rate), and a coefficient of 1 stands for a sixth of the
    // rate: 1 gives 2 * sin(30 degrees) = 1.0, fully open, 0.5 gives about 0.518, and 0 gives 0.
    float sine = 0, cosine = 0;
    SinCosF(kPi / 6.0f * coefficient, &sine, &cosine);
    return 2.0f * sine;
}

X3D_VECTOR ToX3D(VEC3_F v) { return X3D_VECTOR{v.x, v.y, v.z}; }

// The cone is written to the caller's storage and linked from the listener, so both must live
// until the calculation is done.
void FillListener(X3D_LISTENER *listener, X3D_CONE *cone) {
    const SOUND_MODULE_STATE *module = GetSoundModuleState();
    *cone = X3D_CONE{module->ListenerConeInner, module->ListenerConeOuter, module->ListenerInnerVolume,
                     module->ListenerOuterVolume, 0.0f, 0.25f, 0.708f, 1.0f};
    listener->OrientFront = ToX3D(module->ListenerFront);
    // The up direction is fixed, so the listener's front vector has to stay level and of unit
    // length for X3DAudio to accept the pair.
    listener->OrientTop = X3D_VECTOR{0, 1, 0};
    listener->Position = ToX3D(module->ListenerPosition);
    listener->Velocity = ToX3D(module->ListenerVelocity);
    listener->Cone = cone;
}

// The azimuth array belongs to the caller and needs one entry per source channel.
void FillEmitter(SOUND_VOICE *voice, X3D_EMITTER *emitter, float *azimuths) {
    *emitter = X3D_EMITTER{};
    emitter->Cone = &kEmitterCone;
    emitter->OrientFront = ToX3D(voice->Front3D);
    emitter->OrientTop = ToX3D(voice->Top3D);
    emitter->Position = ToX3D(voice->Position3D);
    emitter->Velocity = ToX3D(voice->Velocity3D);
    // Inside this radius the sound spreads over more speakers instead of jumping from one side to
    // the other as it passes the listener.
    emitter->InnerRadius = 2.0f;
    emitter->InnerRadiusAngle = kPi / 4;
    emitter->ChannelCount = static_cast<UINT32>(voice->Platform.SourceChannels);
    emitter->ChannelRadius = 0.1f;
    emitter->ChannelAzimuths = azimuths;
    // The two low-pass curves stay null from the zeroing above, which makes X3DAudio use its
    // built-in ones.
    emitter->VolumeCurve = &kVolumeCurve;
    emitter->LfeCurve = &kLfeCurve;
    emitter->ReverbCurve = &kReverbCurve;
    emitter->CurveDistanceScaler = voice->Platform.CurveDistanceScaler;
    emitter->DopplerScaler = voice->Platform.DopplerScaler;
}

}  // namespace

// Runs on the audio thread before each processing pass and queues just enough data for it.
// Positions and Length count frames, not bytes, so they hold for both the mono data and its stereo
// copy.
void SOUNDBUFFER_CALLBACK::OnVoiceProcessingPassStart(UINT32 bytesRequired) {
    SOUND_VOICE *voice = Voice;
    SOUND_WAVE_BLOCK *block = voice->WaveBlock;
    if (block == nullptr) return;
    int chunk = static_cast<int>(voice->Format.nSamplesPerSec) / 60;
    // The stereo copy is preferred when present, and bytesPerFrame uses SourceChannels, the
    // channel count actually played, to match it.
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
            // At the end a looping voice starts again from frame 0 within the same pass, so the
            // loop has no gap; any other voice is stopped.
            if (!voice->LoopFlag) {
                voice->SubmittedPosition = position;
                SoundVoiceStop(voice, 0);
                return;
            }
            position = 0;
        }
        int frames = voice->Length - position < chunk ? voice->Length - position : chunk;
        // At 44100 Hz in 16-bit stereo a chunk is 735 frames of 4 bytes. A request for 6000 bytes
        // is met by 735, 735 and, as 120 bytes remain, 30 frames.
        int fit = (static_cast<int>(bytesRequired) - total) / bytesPerFrame;
        // When less than one frame is still wanted, fit is 0 and the chunk keeps its size, so the
        // loop always moves on.
        if (frames > fit && fit > 0) frames = fit;
        // Ends the loop for a looping voice of zero length, which would otherwise wrap to 0 for
        // ever.
        if (frames <= 0) break;
        XAUDIO2_BUFFER buffer = {};
        buffer.AudioBytes = static_cast<UINT32>(frames * bytesPerFrame);
        // XAudio2 plays from this memory without copying it, so the wave block must stay alive
        // until the source voice is destroyed or the buffer has ended.
        buffer.pAudioData = data + position * bytesPerFrame;
        buffer.pContext = voice;
        SourceOf(voice)->SubmitSourceBuffer(&buffer, nullptr);
        total += frames * bytesPerFrame;
        position += frames;
        if (total >= static_cast<int>(bytesRequired)) break;
    }
    voice->SubmittedPosition = position;
}

// Progress advances in whole buffers: the reported position moves to the end of what has been
// queued, not to the exact sample being heard.
void SOUNDBUFFER_CALLBACK::OnBufferEnd(void *) { Voice->PlayedPosition = Voice->SubmittedPosition; }

// Picks the version by whether XAudio2_8.dll loads; once it has, a failed 2.8 start is not retried
// with 2.7. The speed of sound given to X3DAudio is in metres per second, so positions count as
// metres and velocities as metres per second.
int XA2Init() {
    LogTextUtf16(L"XAudio2 の初期化を行います\n");
    IncreaseLogIndent();
    xa.Module = LoadLibraryW(L"XAudio2_8.dll");
    int started = xa.Module != nullptr ? StartVersion28() : StartVersion27();
    if (started != 0) return FailStart();
    // Without its start-up X3DAudio is not used: 3D voices keep XAudio2's default routing.
    if (xa.X3DInitialize) xa.X3DInitialize(xa.ChannelMask, 343.5f, xa.X3DHandle);
    else xa.X3DCalculate = nullptr;
    return 0;
}

int XA2GetVersion() { return xa.Version; }

int XA2Terminate() {
    ReleaseEngine();
    return 0;
}

// A null output just checks that the preset number is valid; otherwise the buffer must hold 52
// bytes.
int XA2GetReverbPreset(void *output, int preset) {
    if (xa.Version == 0 || preset < 0 || preset >= XA2_REVERB_PRESET_COUNT) return -1;
    if (output != nullptr) CopyBytes(output, &xa.Presets[preset], sizeof(XA2_REVERB_PARAMETERS));
    return 0;
}

// Builds the reverb submix first, then the wave block, then the source voice, because the source
// needs the other two. Each failure undoes the earlier steps. Since that cleanup reads the voice's
// platform pointers, they must be null or valid on entry.
int XA2CreateVoice(SOUND_VOICE *voice, int bytes, const WAVEFORMATEX *format, SOUND_VOICE *source, int is3D) {
    if (xa.Version == 0) return -1;
    // A duplicate takes its format from the source voice, so format may be null when source is
    // given.
    WAVEFORMATEX sourceFormat = source ? source->Format : *format;
    // Mono sounds outside 3D are played from a two-channel copy so that Pan has a left and a right
    // level to work on. 3D voices stay mono, because X3DAudio spreads them itself.
    bool stereoCopy = !is3D && sourceFormat.nChannels == 1;
    WAVEFORMATEX played = sourceFormat;
    // The local structure has no room for extension bytes, so none may be announced.
    played.cbSize = 0;
    if (stereoCopy) {
        played.nChannels = 2;
        // For 16-bit samples this gives 4 bytes per frame, and at 44100 Hz the next line gives
        // 176400 bytes per second.
        played.nBlockAlign = static_cast<WORD>(played.wBitsPerSample / 8 * 2);
        played.nAvgBytesPerSec = played.nBlockAlign * played.nSamplesPerSec;
    }
    if (is3D && CreateReverbSubmix(voice, sourceFormat.nChannels) != 0) return -1;
    if (source != nullptr && source->WaveBlock != nullptr) {
        voice->WaveBlock = source->WaveBlock;
        // A duplicate shares the samples instead of copying them, so it takes its own reference,
        // which the failure path below gives back.
        RetainSoundWaveBlock(voice->WaveBlock);
    } else {
        int size = source ? source->Length * source->Format.nBlockAlign : bytes;
        voice->WaveBlock = AllocSoundWaveBlock(size, stereoCopy);
        if (voice->WaveBlock == nullptr) {
            DestroyVoices(voice);
            return -1;
        }
    }
    // The callback reads the voice's own format and length, which the portable code fills after this.
    voice->Format = sourceFormat;
    voice->Length = source ? source->Length : bytes / sourceFormat.nBlockAlign;
    SOUNDBUFFER_CALLBACK *callback = new (std::nothrow) SOUNDBUFFER_CALLBACK(voice);
    // Both sends ask for a filter, because XA2UpdateVoice3D sets a separate low-pass on each path.
    // The second entry is null for voices without a submix, and the list is then not passed.
    XAUDIO2_SEND_DESCRIPTOR sends[2] = {{XAUDIO2_SEND_USEFILTER, Master()},
                                        {XAUDIO2_SEND_USEFILTER, SubmixOf(voice)}};
    XAUDIO2_VOICE_SENDS sendList = {2, sends};
    IXAudio2SourceVoice *sourceVoice = nullptr;
    if (callback == nullptr ||
        FAILED(CreateSourceVoice(&sourceVoice, &played, reinterpret_cast<IXAudio2VoiceCallback *>(callback),
                                 is3D ? &sendList : nullptr))) {
        delete callback;
        DestroyVoices(voice);
        ReleaseSoundWaveBlock(voice->WaveBlock);
        voice->WaveBlock = nullptr;
        return -1;
    }
    // These fields have to be set before the volume and frequency calls below, which read
    // Platform.Object and SourceChannels.
    voice->Platform.Object = sourceVoice;
    voice->Platform.Callback = callback;
    voice->Platform.SourceChannels = played.nChannels;
    if (source != nullptr) {
        for (int i = 0; i < SOUND_CHANNEL_VOLUMES; i++) voice->Volume[i] = source->Volume[i];
        voice->Pan = source->Pan;
        voice->Frequency = source->Frequency;
        XA2SetVoiceVolume(voice);
        // A negative frequency is passed as 0, which means the sound's own rate.
        XA2SetVoiceFrequency(voice, source->Frequency < 0 ? 0 : source->Frequency);
    }
    return 0;
}

// The emitter is made from the voice's 3D values at each update; its cone, curves and radii are the
// same for every voice, so a duplicate has its source's emitter already.
int XA2InitVoice3D(SOUND_VOICE *voice, SOUND_VOICE *source, int is3D) {
    // Voices outside 3D never reach the emitter code, so their scalers are left untouched.
    if (!is3D) return 0;
    voice->Platform.CurveDistanceScaler = source ? source->Platform.CurveDistanceScaler : 14.0f;
    voice->Platform.DopplerScaler = source ? source->Platform.DopplerScaler : 1.0f;
    return 0;
}

// The voices are destroyed before the callback object, since the audio thread may still be inside
// it until then. The reference to the wave block is not given up here.
int XA2ReleaseVoice(SOUND_VOICE *voice) {
    DestroyVoices(voice);
    // The cast restores the concrete type, which delete needs because the interface has no virtual
    // destructor.
    delete static_cast<SOUNDBUFFER_CALLBACK *>(voice->Platform.Callback);
    voice->Platform.Callback = nullptr;
    return 0;
}

// The loop argument is not used: the callback reads the voice's LoopFlag at each pass. Nothing is
// queued here either, as the first processing pass fetches the data from SubmittedPosition.
int XA2PlayVoice(SOUND_VOICE *voice, int) {
    voice->Playing = 1;
    if (FAILED(SourceOf(voice)->Start(0, XAUDIO2_COMMIT_NOW))) return -1;
    if (SubmixOf(voice)) {
        SubmixOf(voice)->EnableEffect(0, XAUDIO2_COMMIT_NOW);
        // State 1 means the voice has played and its tail has not begun; setting it again also
        // cancels a tail still counting from an earlier play.
        voice->ReverbTailState = 1;
        voice->ReverbTailTime = 0;
    }
    return 0;
}

// Buffers already queued stay queued, so a later start carries on from there unless
// XA2SetVoicePosition flushes them. With reverbOff at 0 the effect keeps ringing until
// XA2UpdateVoiceReverbTail switches it off.
int XA2StopVoice(SOUND_VOICE *voice, int reverbOff) {
    SourceOf(voice)->Stop(0, XAUDIO2_COMMIT_NOW);
    if (SubmixOf(voice) && reverbOff) SubmixOf(voice)->DisableEffect(0, XAUDIO2_COMMIT_NOW);
    voice->Playing = 0;
    return 0;
}

int XA2SetVoicePosition(SOUND_VOICE *voice, int bytes) {
    // Divides by the sound's own frame size, not that of the stereo copy: 44100 bytes of 16-bit
    // mono are frame 22050.
    int frames = voice->Format.nBlockAlign ? bytes / voice->Format.nBlockAlign : 0;
    voice->PlayedPosition = frames;
    voice->SubmittedPosition = frames;
    // Flushing comes after the positions are set, because flushed buffers still raise OnBufferEnd,
    // which copies SubmittedPosition into PlayedPosition.
    SourceOf(voice)->FlushSourceBuffers();
    return 0;
}

int XA2SetVoiceFrequency(SOUND_VOICE *voice, int hz) {
    // Playing a 44100 Hz sound at 22050 gives 0.5, and zero or less means unchanged speed. Ratios
    // above the 2.0 given at creation are held to it.
    float ratio = hz <= 0 ? 1.0f : static_cast<float>(hz) / static_cast<float>(voice->Format.nSamplesPerSec);
    SourceOf(voice)->SetFrequencyRatio(ratio, XAUDIO2_COMMIT_NOW);
    return 0;
}

int XA2SetVoiceVolume(SOUND_VOICE *voice) {
    float levels[SOUND_CHANNEL_VOLUMES];
    // Volumes are in hundredths of a decibel: 0 gives 1.0, -600 about 0.5 and -2000 gives 0.1.
    for (int i = 0; i < SOUND_CHANNEL_VOLUMES; i++) levels[i] = PowF(10.0f, voice->Volume[i] / 2000.0f);
    int channels = voice->Format.nChannels < 8 ? voice->Format.nChannels : 8;
    if (channels <= 2) {
        // Pan lowers the opposite side and never raises one: -2000 leaves the left as it is and
        // cuts the right to a tenth. A mono sound played in stereo is panned too, as the test
        // looks at its original channel count.
        if (voice->Pan < 0) levels[1] *= PowF(10.0f, voice->Pan / 2000.0f);
        if (voice->Pan > 0) levels[0] *= PowF(10.0f, -voice->Pan / 2000.0f);
    }
    SourceOf(voice)->SetChannelVolumes(static_cast<UINT32>(voice->Platform.SourceChannels), levels,
                                       XAUDIO2_COMMIT_NOW);
    return 0;
}

// A locked range can wrap round the end of the buffer and so arrive in two parts. Samples written
// without this call would not be heard on a voice that plays from the stereo copy.
int XA2UnlockVoice(SOUND_VOICE *voice, void *region1, int size1, void *region2, int size2) {
    MirrorIntoStereo(voice, static_cast<const uint8_t *>(region1), size1);
    MirrorIntoStereo(voice, static_cast<const uint8_t *>(region2), size2);
    return 0;
}

// Positions the voice for the listener: the output matrix and filter towards the mastering voice,
// the reverb level and filter towards the submix, and the Doppler shift.
int XA2UpdateVoice3D(SOUND_VOICE *voice) {
    // X3DCalculate is null when X3DAudio could not be initialised, and the voice then keeps its
    // default routing.
    if (xa.X3DCalculate == nullptr || SourceOf(voice) == nullptr) return 0;
    int sourceChannels = voice->Platform.SourceChannels;
    // These limits match the local arrays: 8 azimuths, 8 * 32 = 256 matrix entries and 8 * 8 = 64
    // reverb entries.
    if (sourceChannels <= 0 || sourceChannels > 8 || xa.OutputChannels <= 0 || xa.OutputChannels > 32) return 0;
    X3D_CONE listenerCone;
    X3D_LISTENER listener;
    FillListener(&listener, &listenerCone);
    float azimuths[8] = {};
    X3D_EMITTER emitter;
    FillEmitter(voice, &emitter, azimuths);
    float matrix[256] = {};
    X3D_DSP_SETTINGS dsp = {};
    dsp.MatrixCoefficients = matrix;
    dsp.SrcChannelCount = static_cast<UINT32>(sourceChannels);
    dsp.DstChannelCount = static_cast<UINT32>(xa.OutputChannels);
    UINT32 flags = kX3DCalculateMatrix | kX3DCalculateLpfDirect | kX3DCalculateLpfReverb | kX3DCalculateReverb |
                   kX3DCalculateDoppler;
    // Asked for just when the device has a low-frequency speaker to redirect to.
    if (xa.ChannelMask & SPEAKER_LOW_FREQUENCY) flags |= kX3DRedirectToLfe;
    xa.X3DCalculate(xa.X3DHandle, &listener, &emitter, flags, &dsp);
    IXAudio2SourceVoice *source = SourceOf(voice);
    // This sets the same ratio as XA2SetVoiceFrequency, so whichever of the two ran last decides
    // the pitch.
    source->SetFrequencyRatio(dsp.DopplerFactor, XAUDIO2_COMMIT_NOW);
    source->SetOutputMatrix(Master(), dsp.SrcChannelCount, dsp.DstChannelCount, matrix, XAUDIO2_COMMIT_NOW);
    XAUDIO2_FILTER_PARAMETERS direct = {LowPassFilter, LowPassFrequency(dsp.LpfDirectCoefficient), 1.0f};
    source->SetOutputFilterParameters(Master(), &direct, XAUDIO2_COMMIT_NOW);
    if (SubmixOf(voice)) {
        float reverb[64];
        // Every source channel feeds every reverb channel at the same level. The matrix is square
        // because the submix was created with the sound's own channel count.
        for (int i = 0; i < sourceChannels * sourceChannels; i++) reverb[i] = dsp.ReverbLevel;
        source->SetOutputMatrix(SubmixOf(voice), dsp.SrcChannelCount, dsp.SrcChannelCount, reverb,
                                XAUDIO2_COMMIT_NOW);
        XAUDIO2_FILTER_PARAMETERS reverbFilter = {LowPassFilter, LowPassFrequency(dsp.LpfReverbCoefficient), 1.0f};
        source->SetOutputFilterParameters(SubmixOf(voice), &reverbFilter, XAUDIO2_COMMIT_NOW);
    }
    return 0;
}

// After a 3D voice ends, its reverb rings on for three seconds before the effect is switched off.
int XA2UpdateVoiceReverbTail(SOUND_VOICE *voice) {
    if (xa.Version == 0 || SubmixOf(voice) == nullptr || voice->ReverbTailState == 0) return -1;
    if (voice->Playing) return 0;
    if (voice->ReverbTailState == 1) {
        // The three seconds count from the first call that finds the voice stopped, not from the
        // stop itself.
        voice->ReverbTailState = 2;
        voice->ReverbTailTime = GetMillisecondCount();
        return 0;
    }
    // A start of 0x7FFFFF00 and a present count of 0x100 give 0x200, or 512 ms.
    int elapsed = (GetMillisecondCount() - voice->ReverbTailTime) & 0x7FFFFFFF;  // across the counter's wrap
    if (elapsed < 3000) return 0;
    voice->ReverbTailState = 0;
    SubmixOf(voice)->DisableEffect(0, XAUDIO2_COMMIT_NOW);
    return -1;
}

}  // namespace Ruvio
