// The engine's DirectShow renderer filter: one input pin that accepts 24- and 32-bit RGB video,
// presents each sample at its time on the graph's clock and copies it into a frame buffer.
#include "RvMovieRenderWin.h"

#include "RvMemory.h"
#include "RvUseCStrmBaseFilter.h"

#include <cstring>
#include <cwchar>
#include <new>

namespace Ruvio {

namespace {

const CLSID MOVIE_RENDER_CLSID = {
    0x71771540, 0x2017, 0x11CF, {0xAE, 0x26, 0x00, 0x20, 0xAF, 0xD7, 0x97, 0x67}};
const GUID SUBTYPE_RGB24 = {
    0xe436eb7d, 0x524f, 0x11ce, {0x9f, 0x53, 0x00, 0x20, 0xaf, 0x0b, 0xa7, 0x70}};
const GUID SUBTYPE_RGB32 = {
    0xe436eb7e, 0x524f, 0x11ce, {0x9f, 0x53, 0x00, 0x20, 0xaf, 0x0b, 0xa7, 0x70}};
const GUID TYPE_VIDEO = {
    0x73646976, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71}};
const GUID FORMAT_VIDEO_INFO = {
    0x05589f80, 0xc356, 0x11ce, {0xbf, 0x01, 0x00, 0xaa, 0x00, 0x55, 0x59, 0x5a}};
const int MAX_FRAME_SIDE = 16384;

}  // namespace

// ---------------------------------------------------------------- the pin

STDMETHODIMP R_CMovieRenderPin::QueryInterface(REFIID riid, void **out) {
    if (out == nullptr) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IPin) {
        *out = static_cast<IPin *>(this);
    } else if (riid == IID_IMemInputPin) {
        *out = static_cast<IMemInputPin *>(this);
    } else {
        *out = nullptr;
        return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
}

STDMETHODIMP_(ULONG) R_CMovieRenderPin::AddRef() { return Filter->AddRef(); }
STDMETHODIMP_(ULONG) R_CMovieRenderPin::Release() { return Filter->Release(); }

STDMETHODIMP R_CMovieRenderPin::Connect(IPin *, const AM_MEDIA_TYPE *) { return E_UNEXPECTED; }

STDMETHODIMP R_CMovieRenderPin::ReceiveConnection(IPin *connector, const AM_MEDIA_TYPE *type) {
    if (connector == nullptr || type == nullptr) return E_POINTER;
    if (Connected != nullptr) return VFW_E_ALREADY_CONNECTED;
    if (Filter->State != State_Stopped) return VFW_E_NOT_STOPPED;
    if (Filter->CheckMediaType(type) != S_OK) return VFW_E_TYPE_NOT_ACCEPTED;
    HRESULT result = Filter->SetMediaType(type);
    if (FAILED(result)) return result;
    if (FAILED(CopyMediaType(&Type, type))) return E_OUTOFMEMORY;
    Connected = connector;
    Connected->AddRef();
    return S_OK;
}

STDMETHODIMP R_CMovieRenderPin::Disconnect() {
    if (Connected == nullptr) return S_FALSE;
    Connected->Release();
    Connected = nullptr;
    FreeMediaType(&Type);
    return S_OK;
}

STDMETHODIMP R_CMovieRenderPin::ConnectedTo(IPin **pin) {
    if (pin == nullptr) return E_POINTER;
    *pin = Connected;
    if (Connected == nullptr) return VFW_E_NOT_CONNECTED;
    Connected->AddRef();
    return S_OK;
}

STDMETHODIMP R_CMovieRenderPin::ConnectionMediaType(AM_MEDIA_TYPE *type) {
    if (type == nullptr) return E_POINTER;
    if (Connected == nullptr) {
        std::memset(type, 0, sizeof(*type));
        return VFW_E_NOT_CONNECTED;
    }
    return CopyMediaType(type, &Type);
}

STDMETHODIMP R_CMovieRenderPin::QueryPinInfo(PIN_INFO *info) {
    if (info == nullptr) return E_POINTER;
    info->pFilter = Filter;
    Filter->AddRef();
    info->dir = PINDIR_INPUT;
    std::memcpy(info->achName, L"In", sizeof(L"In"));
    return S_OK;
}

STDMETHODIMP R_CMovieRenderPin::QueryDirection(PIN_DIRECTION *direction) {
    if (direction == nullptr) return E_POINTER;
    *direction = PINDIR_INPUT;
    return S_OK;
}

STDMETHODIMP R_CMovieRenderPin::QueryId(LPWSTR *id) {
    if (id == nullptr) return E_POINTER;
    *id = static_cast<LPWSTR>(CoTaskMemAlloc(sizeof(L"In")));
    if (*id == nullptr) return E_OUTOFMEMORY;
    std::memcpy(*id, L"In", sizeof(L"In"));
    return S_OK;
}

STDMETHODIMP R_CMovieRenderPin::QueryAccept(const AM_MEDIA_TYPE *type) {
    return Filter->CheckMediaType(type) == S_OK ? S_OK : S_FALSE;
}

STDMETHODIMP R_CMovieRenderPin::EnumMediaTypes(IEnumMediaTypes **types) {
    if (types != nullptr) *types = nullptr;
    return E_NOTIMPL;
}

STDMETHODIMP R_CMovieRenderPin::QueryInternalConnections(IPin **, ULONG *) { return E_NOTIMPL; }
STDMETHODIMP R_CMovieRenderPin::EndOfStream() { return S_OK; }

STDMETHODIMP R_CMovieRenderPin::BeginFlush() {
    Flushing = 1;
    return S_OK;
}

STDMETHODIMP R_CMovieRenderPin::EndFlush() {
    Flushing = 0;
    return S_OK;
}

STDMETHODIMP R_CMovieRenderPin::NewSegment(REFERENCE_TIME, REFERENCE_TIME, double) {
    return S_OK;
}

STDMETHODIMP R_CMovieRenderPin::GetAllocator(IMemAllocator **allocator) {
    if (allocator != nullptr) *allocator = nullptr;
    return VFW_E_NO_ALLOCATOR;
}

STDMETHODIMP R_CMovieRenderPin::NotifyAllocator(IMemAllocator *, BOOL) { return S_OK; }
STDMETHODIMP R_CMovieRenderPin::GetAllocatorRequirements(ALLOCATOR_PROPERTIES *) {
    return E_NOTIMPL;
}

STDMETHODIMP R_CMovieRenderPin::Receive(IMediaSample *sample) {
    if (sample == nullptr) return E_POINTER;
    if (Flushing || Filter->State == State_Stopped) return S_FALSE;
    if (!Filter->WaitForPresentation(sample)) return S_FALSE;
    return Filter->DoRenderSample(sample);
}

STDMETHODIMP R_CMovieRenderPin::ReceiveMultiple(IMediaSample **samples, long count, long *done) {
    if (samples == nullptr || done == nullptr) return E_POINTER;
    *done = 0;
    for (long i = 0; i < count; ++i) {
        HRESULT result = Receive(samples[i]);
        if (result != S_OK) return result;
        ++*done;
    }
    return S_OK;
}

STDMETHODIMP R_CMovieRenderPin::ReceiveCanBlock() { return S_OK; }

// ---------------------------------------------------------------- position pass-through

STDMETHODIMP R_CMovieRenderSeeking::QueryInterface(REFIID riid, void **out) {
    return Filter->QueryInterface(riid, out);
}
STDMETHODIMP_(ULONG) R_CMovieRenderSeeking::AddRef() { return Filter->AddRef(); }
STDMETHODIMP_(ULONG) R_CMovieRenderSeeking::Release() { return Filter->Release(); }

IMediaSeeking *R_CMovieRenderSeeking::Upstream() {
    IPin *connected = Filter->InputPin.Connected;
    IMediaSeeking *seeking = nullptr;
    if (connected == nullptr ||
        FAILED(connected->QueryInterface(IID_IMediaSeeking, (void **)&seeking)))
        return nullptr;
    return seeking;
}

#define RV_FORWARD_SEEKING(call)                    \
    IMediaSeeking *upstream = Upstream();           \
    if (upstream == nullptr) return E_NOTIMPL;      \
    HRESULT result = upstream->call;                \
    upstream->Release();                            \
    return result;

STDMETHODIMP R_CMovieRenderSeeking::GetCapabilities(DWORD *v) { RV_FORWARD_SEEKING(GetCapabilities(v)) }
STDMETHODIMP R_CMovieRenderSeeking::CheckCapabilities(DWORD *v) { RV_FORWARD_SEEKING(CheckCapabilities(v)) }
STDMETHODIMP R_CMovieRenderSeeking::IsFormatSupported(const GUID *f) { RV_FORWARD_SEEKING(IsFormatSupported(f)) }
STDMETHODIMP R_CMovieRenderSeeking::QueryPreferredFormat(GUID *f) { RV_FORWARD_SEEKING(QueryPreferredFormat(f)) }
STDMETHODIMP R_CMovieRenderSeeking::GetTimeFormat(GUID *f) { RV_FORWARD_SEEKING(GetTimeFormat(f)) }
STDMETHODIMP R_CMovieRenderSeeking::IsUsingTimeFormat(const GUID *f) { RV_FORWARD_SEEKING(IsUsingTimeFormat(f)) }
STDMETHODIMP R_CMovieRenderSeeking::SetTimeFormat(const GUID *f) { RV_FORWARD_SEEKING(SetTimeFormat(f)) }
STDMETHODIMP R_CMovieRenderSeeking::GetDuration(LONGLONG *v) { RV_FORWARD_SEEKING(GetDuration(v)) }
STDMETHODIMP R_CMovieRenderSeeking::GetStopPosition(LONGLONG *v) { RV_FORWARD_SEEKING(GetStopPosition(v)) }
STDMETHODIMP R_CMovieRenderSeeking::GetCurrentPosition(LONGLONG *v) { RV_FORWARD_SEEKING(GetCurrentPosition(v)) }
STDMETHODIMP R_CMovieRenderSeeking::ConvertTimeFormat(LONGLONG *t, const GUID *tf, LONGLONG s,
                                                      const GUID *sf) {
    RV_FORWARD_SEEKING(ConvertTimeFormat(t, tf, s, sf))
}
STDMETHODIMP R_CMovieRenderSeeking::SetPositions(LONGLONG *c, DWORD cf, LONGLONG *s, DWORD sf) {
    RV_FORWARD_SEEKING(SetPositions(c, cf, s, sf))
}
STDMETHODIMP R_CMovieRenderSeeking::GetPositions(LONGLONG *c, LONGLONG *s) { RV_FORWARD_SEEKING(GetPositions(c, s)) }
STDMETHODIMP R_CMovieRenderSeeking::GetAvailable(LONGLONG *e, LONGLONG *l) { RV_FORWARD_SEEKING(GetAvailable(e, l)) }
STDMETHODIMP R_CMovieRenderSeeking::SetRate(double r) { RV_FORWARD_SEEKING(SetRate(r)) }
STDMETHODIMP R_CMovieRenderSeeking::GetRate(double *r) { RV_FORWARD_SEEKING(GetRate(r)) }
STDMETHODIMP R_CMovieRenderSeeking::GetPreroll(LONGLONG *v) { RV_FORWARD_SEEKING(GetPreroll(v)) }

#undef RV_FORWARD_SEEKING

// ---------------------------------------------------------------- the filter

R_CMovieRender::R_CMovieRender() : R_CBaseFilter(MOVIE_RENDER_CLSID), InputPin(this), Seeking(this) {}

R_CMovieRender::~R_CMovieRender() {
    InputPin.Disconnect();
    FreeTracked(FrameBuffer);
    FreeTracked(PlaneBlock);
    ReleaseImageBuffer(&XrgbImage);
}

HRESULT R_CMovieRender::CheckMediaType(const AM_MEDIA_TYPE *type) {
    if (type == nullptr) return E_POINTER;
    if (type->formattype != FORMAT_VIDEO_INFO) return E_INVALIDARG;
    if (type->majortype != TYPE_VIDEO) return E_FAIL;
    // The YUV layouts need the image-buffer converters, so only RGB frames are taken; the graph
    // puts a colour converter in front of this filter for the others.
    if (type->subtype == SUBTYPE_RGB32) {
        FrameKind = 1;
        return S_OK;
    }
    if (type->subtype == SUBTYPE_RGB24) {
        FrameKind = 0;
        return S_OK;
    }
    return E_FAIL;
}

HRESULT R_CMovieRender::SetMediaType(const AM_MEDIA_TYPE *type) {
    if (type->cbFormat < sizeof(VIDEOINFOHEADER) || type->pbFormat == nullptr)
        return E_INVALIDARG;
    const VIDEOINFOHEADER *info = reinterpret_cast<const VIDEOINFOHEADER *>(type->pbFormat);
    LONG height = info->bmiHeader.biHeight;
    if (info->bmiHeader.biWidth <= 0 || info->bmiHeader.biWidth > MAX_FRAME_SIDE ||
        height == 0 || height > MAX_FRAME_SIDE || height < -MAX_FRAME_SIDE)
        return E_INVALIDARG;
    EnterCriticalSection(&Lock);
    Width = info->bmiHeader.biWidth;
    Height = height < 0 ? -height : height;
    BottomUp = height >= 0;
    ReleaseImageBuffer(&XrgbImage);
    Pitch = FrameKind == 0 ? (Width * 3 + 3) / 4 * 4 : Width * 4;
    FreeTracked(FrameBuffer);
    FreeTracked(PlaneBlock);
    FrameBuffer = PlaneBlock = UVPlane = nullptr;
    MakeBuffers();
    NewFrame = 0;
    Ready = 1;
    LeaveCriticalSection(&Lock);
    return FrameBuffer != nullptr ? S_OK : E_OUTOFMEMORY;
}

void R_CMovieRender::MakeBuffers() {
    if (FrameBuffer == nullptr)
        FrameBuffer = static_cast<uint8_t *>(AllocTrackedZeroed(Pitch * Height, RV_HERE));
}

HRESULT R_CMovieRender::DoRenderSample(IMediaSample *sample) {
    if (sample == nullptr) return E_POINTER;
    BYTE *data = nullptr;
    if (FAILED(sample->GetPointer(&data)) || data == nullptr) return S_OK;
    long size = sample->GetActualDataLength();
    EnterCriticalSection(&Lock);
    MakeBuffers();
    if (FrameBuffer != nullptr && size >= (long)Pitch * Height) {
        FirstFrame = 1;
        if (BottomUp) {
            for (int row = 0; row < Height; ++row)
                std::memcpy(FrameBuffer + (size_t)row * Pitch,
                            data + (size_t)(Height - 1 - row) * Pitch, (size_t)Pitch);
        } else {
            std::memcpy(FrameBuffer, data, (size_t)Pitch * Height);
        }
        InterlockedExchange(&NewFrame, 1);
    }
    LeaveCriticalSection(&Lock);
    return S_OK;
}

bool R_CMovieRender::WaitForPresentation(IMediaSample *sample) {
    REFERENCE_TIME start = 0, end = 0;
    if (FAILED(sample->GetTime(&start, &end))) return true;
    for (;;) {
        if (InputPin.Flushing || State == State_Stopped) return false;
        if (State == State_Paused) {
            if (!FirstFrame) return true;  // a paused graph shows its first frame at once
            Sleep(1);
            continue;
        }
        REFERENCE_TIME now = 0;
        if (Clock == nullptr || FAILED(Clock->GetTime(&now))) return true;
        if (now >= StartTime + start) return true;
        Sleep(1);
    }
}

STDMETHODIMP R_CMovieRender::QueryInterface(REFIID riid, void **out) {
    if (out == nullptr) return E_POINTER;
    if (riid == IID_IMediaSeeking) {
        *out = static_cast<IMediaSeeking *>(&Seeking);
        AddRef();
        return S_OK;
    }
    return R_CBaseFilter::QueryInterface(riid, out);
}

R_CMovieRender *CreateMovieRenderFilter(IUnknown *, HRESULT *result) {
    void *block = AllocTrackedZeroed(sizeof(R_CMovieRender), RV_HERE);
    if (block == nullptr) {
        if (result != nullptr) *result = E_OUTOFMEMORY;
        return nullptr;
    }
    R_CMovieRender *filter = new (block) R_CMovieRender();
    if (result != nullptr) *result = S_OK;
    return filter;
}

}  // namespace Ruvio
