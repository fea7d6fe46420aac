// The DirectShow method of the sound converter: the whole file goes through a filter graph
// (memory reader, whatever decoders the graph finds, sample grabber, null renderer) at open, and
// the grabbed PCM is delivered from memory afterwards.
#include "RvSoundConvertWin.h"

#include "RvApiTableWin.h"
#include "RvDirectShowWorkerWin.h"
#include "RvLog.h"
#include "RvMemReaderWin.h"
#include "RvMemory.h"
#include "RvSampleGrabberWin.h"
#include "RvSoundConvertInternal.h"
#include "RvSystemWin.h"
#include "RvWatchedCallWin.h"

#include <climits>
#include <cstring>

namespace Ruvio {

namespace {

// {C1F400A4-3F08-11D3-9F0B-006008039E37}
const CLSID NULL_RENDERER_CLSID = {0xc1f400a4, 0x3f08, 0x11d3, {0x9f, 0x0b, 0x00, 0x60, 0x08, 0x03, 0x9e, 0x37}};
// The PCM block starts at ten times the file's bytes, but at no more than 16 MiB: nothing is known
// of what a decoder makes of them until it delivers, and a file of junk held ten times its size
// while nothing came. It grows by half its size, and by at least 1 MiB, as the samples arrive.
constexpr int kPcmGrowthBytes = 1024 * 1024;
constexpr int kPcmCapacityPerFileByte = 10;
constexpr int64_t kMostFirstPcmCapacity = 16 << 20;
constexpr DWORD kCompletionWaitMs = 100;
constexpr uint16_t kWaveTagPcm = 1;

// What the decode holds while the graph runs; all of it but the PCM is released at the end of the open.
struct DIRECTSHOW_DECODE {
    uint8_t *File;
    int64_t FileSize;
    R_CMemStream *Stream;
    R_CMemReader *Reader;
    IBaseFilter *NullRenderer;
    IGraphBuilder *Graph;
    R_CSampleGrabber *Grabber;
    IMediaFilter *MediaFilter;
    IMediaControl *Control;
    IMediaEvent *Event;
};

int Fail(const wchar_t *text) {
    LogTextUtf16(text);
    return -1;
}

template <typename T>
void ReleaseInterface(T **object) {
    if (*object != nullptr) (*object)->Release();
    *object = nullptr;
}

// Stops the graph first, so that the grabber's callback has ended before anything it writes goes.
void ReleaseDecode(DIRECTSHOW_DECODE *d) {
    if (d->Control != nullptr) d->Control->Stop();
    if (d->Grabber != nullptr) d->Grabber->SetCallback(nullptr, nullptr);
    ReleaseInterface(&d->Event);
    ReleaseInterface(&d->Control);
    ReleaseInterface(&d->MediaFilter);
    ReleaseInterface(&d->Graph);
    ReleaseInterface(&d->NullRenderer);
    ReleaseInterface(&d->Grabber);
    ReleaseInterface(&d->Reader);
    DeleteMemStream(d->Stream);
    d->Stream = nullptr;
    FreeTracked(d->File);
    d->File = nullptr;
}

int ReadWholeFile(SOUND_CONVERTER *converter, DIRECTSHOW_DECODE *d) {
    if (SeekConverterStream(converter, 0, SEEK_ORIGIN_END) != 0) return -1;
    d->FileSize = TellConverterStream(converter);
    if (d->FileSize <= 0 || d->FileSize >= INT_MAX || SeekConverterStream(converter, 0, SEEK_ORIGIN_START) != 0)
        return -1;
    d->File = static_cast<uint8_t *>(AllocTracked(static_cast<int>(d->FileSize), RV_HERE));
    if (d->File == nullptr) return -1;
    d->FileSize = ReadConverterStream(converter, d->File, d->FileSize);
    return d->FileSize > 0 ? 0 : -1;
}

int CreateFilters(DIRECTSHOW_DECODE *d) {
    d->Stream = CreateMemStream(d->File, d->FileSize);
    if (d->Stream == nullptr) return Fail(L"MP3変換用 R_CMemStream の作成に失敗しました\n");
    AM_MEDIA_TYPE readerType = {};
    readerType.majortype = MEDIATYPE_Stream;
    readerType.subtype = MEDIASUBTYPE_MPEG1Audio;
    d->Reader = CreateMemReader(d->Stream, &readerType);
    if (d->Reader == nullptr) return Fail(L"MP3変換用 R_CMemReader の作成に失敗しました\n");
    if (FAILED(CreateComObject(NULL_RENDERER_CLSID, IID_IBaseFilter, (void **)&d->NullRenderer)))
        return Fail(L"MP3変換用 NullRender の作成に失敗しました\n");
    if (FAILED(CreateComObject(CLSID_FilterGraph, IID_IGraphBuilder, (void **)&d->Graph)))
        return Fail(L"MP3変換用 IGraphBuilder の作成に失敗しました\n");
    d->Grabber = CreateSampleGrabber();
    if (d->Grabber == nullptr) return Fail(L"MP3変換用 R_CSampleGrabber の作成に失敗しました\n");
    AM_MEDIA_TYPE grabbed = {};
    grabbed.majortype = MEDIATYPE_Audio;
    grabbed.subtype = MEDIASUBTYPE_PCM;
    if (FAILED(d->Grabber->SetAcceptedMediaType(&grabbed)))
        return Fail(L"サンプルグラバフィルタのメディアタイプの設定に失敗しました\n");
    return 0;
}

// The renderers the graph chose for streams the decode does not take (a video stream's, say): they
// are taken out, so that the decode neither shows nor plays anything.
void RemoveChosenRenderers(DIRECTSHOW_DECODE *d) {
    IEnumFilters *filters = nullptr;
    if (FAILED(d->Graph->EnumFilters(&filters)) || filters == nullptr) return;
    IBaseFilter *chosen[16];
    int count = 0;
    IBaseFilter *filter = nullptr;
    while (count < 16 && filters->Next(1, &filter, nullptr) == S_OK) {
        IPin *input = FindPinByDirection(filter, PINDIR_INPUT);
        IPin *output = FindPinByDirection(filter, PINDIR_OUTPUT);
        IPin *upstream = nullptr;
        if (input != nullptr && output == nullptr && SUCCEEDED(input->ConnectedTo(&upstream)) && upstream) {
            upstream->Release();
            chosen[count++] = filter;
            filter = nullptr;
        }
        if (input != nullptr) input->Release();
        if (output != nullptr) output->Release();
        if (filter != nullptr) filter->Release();
    }
    filters->Release();
    for (int i = 0; i < count; i++) {
        d->Graph->RemoveFilter(chosen[i]);
        chosen[i]->Release();
    }
}

// The grabber's output goes to the null renderer. Rendering the graph leaves that pin alone: the
// graph builder would have put a sound renderer there, which opens a sound device, and where
// several decodes ran at once that failed for some of them, which then lost the grabber too.
int ConnectNullRenderer(DIRECTSHOW_DECODE *d) {
    IPin *grabbed = FindPinByDirection(d->Grabber, PINDIR_INPUT);
    IPin *upstream = nullptr;
    bool hasInput = grabbed != nullptr && SUCCEEDED(grabbed->ConnectedTo(&upstream)) && upstream != nullptr;
    if (upstream != nullptr) upstream->Release();
    if (grabbed != nullptr) grabbed->Release();
    if (!hasInput) return 0;  // nothing was rendered to it; the format check refuses
    IPin *output = FindPinByDirection(d->Grabber, PINDIR_OUTPUT);
    IPin *nullInput = FindPinByDirection(d->NullRenderer, PINDIR_INPUT);
    HRESULT result = output != nullptr && nullInput != nullptr ? d->Graph->Connect(output, nullInput) : E_FAIL;
    if (nullInput != nullptr) nullInput->Release();
    if (output != nullptr) output->Release();
    return SUCCEEDED(result) ? 0 : Fail(L"既存レンダラーをNullレンダラーと交換する処理が失敗しました\n");
}

int BuildGraph(DIRECTSHOW_DECODE *d) {
    if (FAILED(d->Graph->AddFilter(d->Grabber, L"SampleGrabber")))
        return Fail(L"サンプルグラバフィルタのグラフへの追加に失敗しました\n");
    if (FAILED(d->Graph->AddFilter(d->Reader, L"MemFile")))
        return Fail(L"メモリファイルフィルタのグラフへの追加に失敗しました\n");
    if (FAILED(d->Graph->Render(&d->Reader->OutputPin))) return Fail(L"グラフの構築に失敗しました\n");
    RemoveChosenRenderers(d);
    if (FAILED(d->Graph->AddFilter(d->NullRenderer, L"File Renderer")))
        return Fail(L"ヌルレンダラーフィルタのグラフへの追加に失敗しました\n");
    return ConnectNullRenderer(d);
}

// The output format from the grabber's connection: it must be PCM in a WAVEFORMATEX.
int TakeGrabbedFormat(SOUND_CONVERTER *converter, DIRECTSHOW_DECODE *d) {
    AM_MEDIA_TYPE type = {};
    if (FAILED(d->Grabber->GetConnectedMediaType(&type)))
        return Fail(L"音声が含まれていないか、オーディオフォーマットの取得に失敗しました。\n");
    WAVEFORMATEX format = {};
    bool isWave = type.formattype == FORMAT_WaveFormatEx && type.pbFormat != nullptr && type.cbFormat >= 16;
    if (isWave) std::memcpy(&format, type.pbFormat, type.cbFormat < sizeof(format) ? type.cbFormat : sizeof(format));
    FreeMediaType(&type);
    if (!isWave) return Fail(L"サポート外のストリームフォーマットです。\n");
    int64_t bytesPerSecond = static_cast<int64_t>(format.nBlockAlign) * format.nSamplesPerSec;
    if (format.wFormatTag != kWaveTagPcm || format.nChannels == 0 || format.nBlockAlign == 0 || bytesPerSecond == 0 ||
        bytesPerSecond > INT_MAX)
        return Fail(L"サポート外のオーディオフォーマットです。\n");
    WAVEFORMATEX &out = converter->OutputFormat;
    out.wFormatTag = format.wFormatTag;
    out.nChannels = format.nChannels;
    out.nBlockAlign = format.nBlockAlign;
    out.nSamplesPerSec = format.nSamplesPerSec;
    out.nAvgBytesPerSec = static_cast<DWORD>(bytesPerSecond);
    out.wBitsPerSample = static_cast<WORD>(format.nBlockAlign * 8 / format.nChannels);
    out.cbSize = 0;
    return 0;
}

// The first room for the samples; the callback grows it when that is not enough.
int AllocatePcm(SOUND_CONVERTER *converter, const DIRECTSHOW_DECODE *d) {
    DIRECTSHOW_METHOD_STATE *state = DirectShowState(converter);
    int64_t capacity = d->FileSize * kPcmCapacityPerFileByte;
    if (capacity > kMostFirstPcmCapacity) capacity = kMostFirstPcmCapacity;
    state->Pcm = static_cast<uint8_t *>(AllocTracked(static_cast<int>(capacity), RV_HERE));
    if (state->Pcm == nullptr) return Fail(L"PCMデータを格納するメモリ領域の確保に失敗しました\n");
    state->PcmCapacity = static_cast<int32_t>(capacity);
    state->PcmSize = 0;
    return 0;
}

int StartGraph(DIRECTSHOW_DECODE *d) {
    if (FAILED(d->Graph->QueryInterface(IID_IMediaFilter, (void **)&d->MediaFilter)))
        return Fail(L"IMediaFilter の取得に失敗しました\n");
    d->MediaFilter->SetSyncSource(nullptr);
    if (FAILED(d->Graph->QueryInterface(IID_IMediaControl, (void **)&d->Control)))
        return Fail(L"IMediaControl の取得に失敗しました\n");
    if (FAILED(d->Graph->QueryInterface(IID_IMediaEvent, (void **)&d->Event)))
        return Fail(L"IMediaEvent の取得に失敗しました\n");
    if (FAILED(d->Control->Run())) return Fail(L"MP3変換の途中でエラーが発生しました\n");
    return 0;
}

// The graph is built and run in a worker process, or, when no worker can be started, as a
// watched call here, so that the caller can give up on a filter that never returns. A caller that
// gives up on a watched call leaves the job to the call's thread, which releases it if its work
// ever returns.
struct DIRECTSHOW_JOB {
    DIRECTSHOW_DECODE Decode;
    SOUND_CONVERTER Result;  // output format and PCM (method area) until handed to the caller
    WATCHED_CALL *Call;      // null in a worker
};

void NoteJobProgress(DIRECTSHOW_JOB *job) {
    if (job->Call != nullptr)
        NoteWatchedCallProgress(job->Call);
    else
        NoteDirectShowWorkerProgress();
}

bool JobAbandoned(const DIRECTSHOW_JOB *job) { return job->Call != nullptr && WatchedCallAbandoned(job->Call); }

void ReleaseJob(void *context) {
    DIRECTSHOW_JOB *job = static_cast<DIRECTSHOW_JOB *>(context);
    ReleaseDecode(&job->Decode);
    ReleaseDirectShowConverter(&job->Result);
    FreeTracked(job);
}

// The sample grabber's callback on the job: progress, then the PCM append.
void AppendJobSamples(const uint8_t *data, long length, void *user) {
    DIRECTSHOW_JOB *job = static_cast<DIRECTSHOW_JOB *>(user);
    NoteJobProgress(job);
    AppendGrabbedSamples(data, length, &job->Result);
}

// Waits for the graph's completion in 100 ms steps; the caller watches the time.
int WaitForDecode(DIRECTSHOW_JOB *job) {
    DIRECTSHOW_DECODE *d = &job->Decode;
    for (;;) {
        if (JobAbandoned(job)) return -1;
        long code = 0;
        HRESULT result = d->Event->WaitForCompletion(kCompletionWaitMs, &code);
        if (SUCCEEDED(result) && code == EC_COMPLETE) return 0;
        // A wait that fails for another reason than its time running out would never end.
        if ((SUCCEEDED(result) && code == EC_ERRORABORT) || (FAILED(result) && result != E_ABORT))
            return Fail(L"MP3変換の途中でエラーが発生しました\n");
    }
}

int RunGraph(DIRECTSHOW_JOB *job) {
    DIRECTSHOW_DECODE *d = &job->Decode;
    SOUND_CONVERTER *result = &job->Result;
    auto step = [job](int outcome) {
        NoteJobProgress(job);
        return outcome == 0 && !JobAbandoned(job);
    };
    if (!step(CreateFilters(d)) || !step(BuildGraph(d)) || !step(TakeGrabbedFormat(result, d))) return -1;
    if (FAILED(d->Grabber->SetCallback(AppendJobSamples, job))) return Fail(L"コールバック関数を設定できません\n");
    if (!step(AllocatePcm(result, d)) || !step(StartGraph(d)) || WaitForDecode(job) != 0) return -1;
    d->Control->Stop();
    if (DirectShowState(result)->Pcm == nullptr)
        return Fail(L"PCMデータを格納するメモリ領域の再確保に失敗しました\n");
    return 0;
}

int DecodeOnWatchedThread(WATCHED_CALL *call, void *context) {
    DIRECTSHOW_JOB *job = static_cast<DIRECTSHOW_JOB *>(context);
    job->Call = call;
    int outcome = RunGraph(job);
    ReleaseDecode(&job->Decode);  // the graph's objects belong to this thread's apartment
    return outcome;
}

// Moves a decode's output format and PCM from one converter to another.
void TakeDecodedSound(SOUND_CONVERTER *to, SOUND_CONVERTER *from) {
    to->OutputFormat = from->OutputFormat;
    std::memcpy(DirectShowState(to), DirectShowState(from), sizeof(DIRECTSHOW_METHOD_STATE));
    std::memset(DirectShowState(from), 0, sizeof(DIRECTSHOW_METHOD_STATE));
}

// The decode in a worker: its format and PCM become the job's result.
int DecodeInWorker(DIRECTSHOW_JOB *job) {
    WAVEFORMATEX format = {};
    uint8_t *pcm = nullptr;
    int32_t pcmSize = 0;
    int outcome = DecodeSoundInWorker(job->Decode.File, job->Decode.FileSize, &format, &pcm, &pcmSize, 1);
    if (outcome != 0) return outcome;
    job->Result.OutputFormat = format;
    DIRECTSHOW_METHOD_STATE *state = DirectShowState(&job->Result);
    state->Pcm = pcm;
    state->PcmCapacity = state->PcmSize = pcmSize;
    return 0;
}

// The decode as a watched call here, on a job of its own with a copy of the file: a call given up
// on leaves that job to the call's thread. Its format and PCM become the caller's job's result.
int DecodeHere(DIRECTSHOW_JOB *job) {
    auto *here = static_cast<DIRECTSHOW_JOB *>(AllocTrackedZeroed(sizeof(DIRECTSHOW_JOB), RV_HERE));
    if (here == nullptr) return -1;
    here->Decode.FileSize = job->Decode.FileSize;
    here->Decode.File = static_cast<uint8_t *>(AllocTracked(static_cast<int>(job->Decode.FileSize), RV_HERE));
    if (here->Decode.File == nullptr) {
        FreeTracked(here);
        return -1;
    }
    std::memcpy(here->Decode.File, job->Decode.File, static_cast<size_t>(job->Decode.FileSize));
    int outcome = RunWatchedCallOneAtATime(DecodeOnWatchedThread, ReleaseJob, here, 1);
    if (outcome == WATCHED_CALL_STALLED || outcome == WATCHED_CALL_PROGRAM_ENDING) return outcome;
    if (outcome == 0) TakeDecodedSound(&job->Result, &here->Result);
    ReleaseJob(here);
    return outcome;
}

// One attempt: in a worker, or here where no worker can be started.
int AttemptDecode(void *context) {
    DIRECTSHOW_JOB *job = static_cast<DIRECTSHOW_JOB *>(context);
    int outcome = DecodeInWorker(job);
    return outcome == DIRECTSHOW_WORKER_UNAVAILABLE ? DecodeHere(job) : outcome;
}

// Keeps the message loop going while the graph decodes: 0 once it has decoded into the job's
// result, else -1. The job stays the caller's.
int DecodeWholeFile(SOUND_CONVERTER *converter, DIRECTSHOW_JOB *job) {
    if (ReadWholeFile(converter, &job->Decode) != 0) return -1;
    int outcome = RunDirectShowWork(AttemptDecode, job, 1);
    if (outcome == WATCHED_CALL_STALLED || outcome == WATCHED_CALL_BUSY)
        Fail(L"MP3変換用の DirectShow の処理が時間内に戻りませんでした\n");
    if (outcome == WATCHED_CALL_PROGRAM_ENDING || outcome == WATCHED_CALL_ENGINE_ENDING)
        Fail(L"MP3変換の途中でソフトが終了しました\n");
    return outcome == 0 ? 0 : -1;
}

}  // namespace

int DecodeSoundForWorker(uint8_t *file, int64_t fileSize, WAVEFORMATEX *format, uint8_t **pcm, int32_t *pcmSize) {
    auto *job = static_cast<DIRECTSHOW_JOB *>(AllocTrackedZeroed(sizeof(DIRECTSHOW_JOB), RV_HERE));
    if (job == nullptr) {
        FreeTracked(file);
        return -1;
    }
    job->Decode.File = file;
    job->Decode.FileSize = fileSize;
    int outcome = RunGraph(job);
    ReleaseDecode(&job->Decode);
    DIRECTSHOW_METHOD_STATE *state = DirectShowState(&job->Result);
    if (outcome == 0) {
        *format = job->Result.OutputFormat;
        *pcm = state->Pcm;
        *pcmSize = state->PcmSize;
        state->Pcm = nullptr;
    }
    ReleaseJob(job);
    return outcome;
}

int OpenDirectShowConverter(SOUND_CONVERTER *converter) {
    std::memset(converter->MethodArea, 0, sizeof(converter->MethodArea));
    auto *job = static_cast<DIRECTSHOW_JOB *>(AllocTrackedZeroed(sizeof(DIRECTSHOW_JOB), RV_HERE));
    if (job == nullptr) return -1;
    int result = DecodeWholeFile(converter, job);
    if (result == 0) TakeDecodedSound(converter, &job->Result);
    ReleaseJob(job);
    if (result != 0) return -1;
    DIRECTSHOW_METHOD_STATE *state = DirectShowState(converter);
    const WAVEFORMATEX &out = converter->OutputFormat;
    int64_t readBufferSize = out.nAvgBytesPerSec < static_cast<DWORD>(kMaxConverterReadBuffer)
                                 ? static_cast<int64_t>(out.nAvgBytesPerSec)
                                 : kMaxConverterReadBuffer;
    readBufferSize -= readBufferSize % out.nBlockAlign;
    converter->ReadBufferSize = static_cast<int32_t>(readBufferSize < out.nBlockAlign ? out.nBlockAlign : readBufferSize);
    converter->DataSize = state->PcmSize;
    converter->Method = SOUND_CONVERT_METHOD_DIRECTSHOW;
    return 0;
}

void AppendGrabbedSamples(const uint8_t *data, long length, void *user) {
    DIRECTSHOW_METHOD_STATE *state = DirectShowState(static_cast<SOUND_CONVERTER *>(user));
    if (state->Pcm == nullptr || data == nullptr || length <= 0) return;
    int64_t needed = static_cast<int64_t>(state->PcmSize) + length;
    if (needed > state->PcmCapacity) {
        int64_t capacity = state->PcmCapacity;
        while (capacity < needed) capacity += capacity / 2 > kPcmGrowthBytes ? capacity / 2 : kPcmGrowthBytes;
        uint8_t *grown = capacity <= INT_MAX ? static_cast<uint8_t *>(AllocTracked(static_cast<int>(capacity), RV_HERE))
                                             : nullptr;
        if (grown == nullptr) {
            // The decode goes on, but finds the block gone when it completes.
            FreeTracked(state->Pcm);
            state->Pcm = nullptr;
            return;
        }
        std::memcpy(grown, state->Pcm, static_cast<size_t>(state->PcmSize));
        FreeTracked(state->Pcm);
        state->Pcm = grown;
        state->PcmCapacity = static_cast<int32_t>(capacity);
    }
    std::memcpy(state->Pcm + state->PcmSize, data, static_cast<size_t>(length));
    state->PcmSize = static_cast<int32_t>(needed);
}

int ReadDirectShowConverterBlock(SOUND_CONVERTER *converter) {
    DIRECTSHOW_METHOD_STATE *state = DirectShowState(converter);
    if (state->Pcm == nullptr || state->ReadOffset >= state->PcmSize) return -1;
    int left = state->PcmSize - state->ReadOffset;
    int count = left < converter->ReadBufferSize ? left : converter->ReadBufferSize;
    std::memcpy(converter->ReadBuffer, state->Pcm + state->ReadOffset, static_cast<size_t>(count));
    state->ReadOffset += count;
    converter->Filled = count;
    return 0;
}

int SeekDirectShowConverter(SOUND_CONVERTER *converter, int samplePosition) {
    DIRECTSHOW_METHOD_STATE *state = DirectShowState(converter);
    int64_t at = static_cast<int64_t>(samplePosition) * converter->OutputFormat.nBlockAlign;
    state->ReadOffset = converter->Position = static_cast<int32_t>(at > INT_MAX ? INT_MAX : at);
    converter->Filled = converter->Consumed = 0;
    return 0;
}

void ReleaseDirectShowConverter(SOUND_CONVERTER *converter) {
    DIRECTSHOW_METHOD_STATE *state = DirectShowState(converter);
    FreeTracked(state->Pcm);
    state->Pcm = nullptr;
    state->PcmCapacity = state->PcmSize = state->ReadOffset = 0;
}

}  // namespace Ruvio
