// MIDI on Windows: the DirectMusic start-up of the sound output, and the stop, state and release
// of music played through MCI or a DirectMusic segment.
#include "RvApiTableWin.h"
#include "RvLog.h"
#include "RvSoundWin.h"
#include "RvSystemWin.h"
#include "RvWindow.h"

#include <windows.h>
#include <dsound.h>
#include <dmusicc.h>
#include <dmusici.h>

namespace Ruvio {

namespace {

// Keeps the DirectMusic loader and performance and the MCI device's state in one shared record,
// and starts, stops and queries music through them. DMusicInit returns 0 when DirectMusic is up, 1
// when it has set MidiMode to 0 so that the caller starts over with MCI, and -1 when sound cannot
// be opened. The music functions branch on the same MidiMode: 0 works on the single MCI device, 1
// and 2 on the segment of the music record. Segments should be released before DMusicTerminate,
// because unloading one needs the performance.
struct MIDI_STATE {
    IDirectMusicLoader8 *Loader;
    IDirectMusicPerformance8 *Performance;
    UINT MciDeviceId;
    int MciPlaying;
    int MciLoop;
};

MIDI_STATE midi;

void ReleaseLoader() {
    if (midi.Loader) midi.Loader->Release();
    midi.Loader = nullptr;
}

void ReleasePerformance() {
    if (midi.Performance) midi.Performance->Release();
    midi.Performance = nullptr;
}

// Returns a reference the caller owns and must release, or null when creation fails.
template <typename Interface>
Interface *CreateComObject(const CLSID &clsid, const IID &iid) {
    void *object = nullptr;
    if (FAILED(WinCoCreateInstanceASync(&clsid, nullptr, CLSCTX_INPROC_SERVER, &iid, &object, 0))) return nullptr;
    return static_cast<Interface *>(object);
}

// The 1 makes WinInitSound run its loop again, and with MidiMode now 0 it does not come back to
// DMusicInit.
int FallBackToMci() {
    GetSoundOutputState()->MidiMode = 0;
    return 1;
}

// Serves the log alone: a failure here returns early and DMusicInit carries on.
void LogPorts() {
    IDirectMusic *music = CreateComObject<IDirectMusic>(CLSID_DirectMusic, IID_IDirectMusic);
    if (music == nullptr) {
        LogTextUtf16(L"DirectMusic オブジェクトの取得に失敗しました\n");
        return;
    }
    IDirectMusic8 *music8 = nullptr;
    if (FAILED(music->QueryInterface(IID_IDirectMusic8, reinterpret_cast<void **>(&music8)))) {
        LogTextUtf16(L"DirectMusic8 オブジェクトの取得に失敗しました\n");
        music->Release();
        return;
    }
    for (DWORD index = 0;; index++) {
        DMUS_PORTCAPS caps = {};
        caps.dwSize = sizeof(caps);
        // Past the last port EnumPort returns S_FALSE, which counts as a success code, so a FAILED
        // test would never end this loop.
        if (music8->EnumPort(index, &caps) != S_OK) break;
        LogFormatUtf16(L"%s  Device%d:%s ", caps.dwClass == DMUS_PC_OUTPUTCLASS ? L"Output port" : L"Input port",
                       static_cast<int>(index), caps.wszDescription);
    }
    music8->Release();
    music->Release();
}

}  // namespace

int DMusicInit() {
    SOUND_OUTPUT_STATE *output = GetSoundOutputState();
    LogTextUtf16(L"DirectSound8 の初期化を行います\n");
    midi.Loader = CreateComObject<IDirectMusicLoader8>(CLSID_DirectMusicLoader, IID_IDirectMusicLoader8);
    if (midi.Loader == nullptr) {
        LogTextUtf16(L"DirectMusicLoader8 オブジェクトの作成に失敗しました\n");
        LogTextUtf16(L"前バージョンでの初期化処理に移ります\n");
        return FallBackToMci();
    }
    midi.Performance = CreateComObject<IDirectMusicPerformance8>(CLSID_DirectMusicPerformance, IID_IDirectMusicPerformance8);
    if (midi.Performance == nullptr) {
        ReleaseLoader();
        LogTextUtf16(L"DirectMusicPerformance オブジェクトの作成に失敗しました\n");
        return FallBackToMci();
    }
    LogPorts();
    DMUS_AUDIOPARAMS params = {};
    params.dwSize = sizeof(params);
    params.fInitNow = TRUE;
    // Names the fields that hold requests; the rest of the structure is left to DirectMusic's
    // defaults.
    params.dwValidData = DMUS_AUDIOPARAMS_FEATURES | DMUS_AUDIOPARAMS_SAMPLERATE;
    params.dwFeatures = DMUS_AUDIOF_ALL;
    params.dwSampleRate = SOUND_OUTPUT_RATE;
    DWORD pathType = output->MidiMode == 2 ? DMUS_APATH_DYNAMIC_STEREO : DMUS_APATH_SHARED_STEREOPLUSREVERB;
    // The DirectSound pointer is passed by address and is still null here, so the performance
    // creates the device and stores it in the output state, where the voices then find it.
    if (FAILED(midi.Performance->InitAudio(nullptr, &output->DirectSound, nullptr, pathType, 64, DMUS_AUDIOF_ALL,
                                           &params))) {
        LogTextUtf16(L"DirectMusicPerformanceオブジェクトの初期化に失敗しました\n");
        ReleasePerformance();
        ReleaseLoader();
        output->DirectSound = nullptr;
        // Unlike the two creation failures above, this one makes WinInitSound give up instead of
        // turning to MCI.
        return -1;
    }
    // In hundredths of a decibel, so 0 means no attenuation.
    long volume = 0;
    midi.Performance->SetGlobalParam(GUID_PerfMasterVolume, &volume, sizeof(volume));
    return 0;
}

int DMusicTerminate() {
    if (midi.Performance) {
        midi.Performance->Stop(nullptr, nullptr, 0, 0);
        // CloseDown has to come before the last release of the performance.
        midi.Performance->CloseDown();
    }
    ReleasePerformance();
    ReleaseLoader();
    return 0;
}

int WinHandleMciNotify() {
    auto send = WinApiTable.mciSendCommandWFunc;
    if (send == nullptr) return 0;
    // MciLoop decides between restart and close. MCI_NOTIFY covers one play command, so every
    // restart asks for it again.
    if (midi.MciLoop) {
        MCI_PLAY_PARMS play = {};
        play.dwCallback = reinterpret_cast<DWORD_PTR>(WinGetMainWindow());
        play.dwFrom = 0;
        send(midi.MciDeviceId, MCI_PLAY, MCI_NOTIFY | MCI_FROM, reinterpret_cast<DWORD_PTR>(&play));
        midi.MciPlaying = 1;
    } else if (midi.MciPlaying) {
        send(midi.MciDeviceId, MCI_CLOSE, 0, 0);
        midi.MciPlaying = 0;
    }
    return 0;
}

int WinGetMusicPlaying(MUSIC_RECORD *music) {
    int mode = GetSoundOutputState()->MidiMode;
    if (mode == 0) return midi.MciPlaying;
    if (mode == 1 || mode == 2) return music->Playing;
    return -1;
}

int WinStopMusic(MUSIC_RECORD *music) {
    // Cleared first, or WinHandleMciNotify below would restart the music instead of closing the
    // device.
    midi.MciLoop = 0;
    if (GetSoundOutputState()->MidiMode == 0) {
        WinHandleMciNotify();
        for (int i = 0; i < 5; i++) PumpMessagesInner();
        return 0;
    }
    if (midi.Performance && music->Segment)
        midi.Performance->StopEx(static_cast<IUnknown *>(music->Segment), 0, 0);
    return 0;
}

int WinUpdateMusicState(MUSIC_RECORD *music) {
    int mode = GetSoundOutputState()->MidiMode;
    if ((mode != 1 && mode != 2) || midi.Performance == nullptr || music->Segment == nullptr) return 0;
    HRESULT playing = midi.Performance->IsPlaying(static_cast<IDirectMusicSegment *>(music->Segment), nullptr);
    // Started latches once the segment has been seen playing, so the delay before it sounds is not
    // taken for its end. With answers no, yes, yes, no, the second call sets Started, the third
    // sets Playing to 1 and the fourth sets it to 0.
    if (music->Started) {
        music->Playing = playing == S_OK ? 1 : 0;
    } else if (playing == S_OK) {
        music->Started = 1;
    }
    return 0;
}

int WinReleaseMusic(MUSIC_RECORD *music) {
    if (music->Segment == nullptr) return 0;
    IDirectMusicSegment8 *segment = static_cast<IDirectMusicSegment8 *>(music->Segment);
    // The instruments are unloaded and the loader's own reference dropped while the segment is
    // still held; the record's reference goes last.
    if (midi.Performance) segment->Unload(midi.Performance);
    if (midi.Loader) midi.Loader->ReleaseObjectByUnknown(segment);
    segment->Release();
    music->Segment = nullptr;
    return 0;
}

}  // namespace Ruvio
