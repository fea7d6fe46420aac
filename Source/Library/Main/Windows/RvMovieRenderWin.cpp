// The engine's DirectShow renderer filter: one input pin that accepts RGB and YUV video, presents
// each sample at its time on the graph's clock and copies it into a frame buffer (YUV frames
// converted to XRGB), or splits YUV frames into a luma and a chroma plane for the device.
#include "RvMovieRenderWin.h"

#include "RvGraphics.h"
#include "RvMemory.h"
#include "RvMovie.h"
#include "RvUseCStrmBaseFilter.h"

#include <cstring>
#include <cwchar>
#include <new>

namespace Ruvio {

namespace {

// Ends a DirectShow graph in memory: a connection fixes the video format, and each sample is then
// copied or converted into buffers that the filter holds. ReceiveConnection hands the media type
// to SetMediaType, which sets the size, row order and buffers; Receive then waits for the sample's
// time and passes it to DoRenderSample, which writes the buffers under Lock and raises NewFrame.
// The pin and the seeking object count no references of their own but pass them to the filter, and
// seeking requests go on to the connected upstream pin.
const CLSID MOVIE_RENDER_CLSID = {
    0x71771540, 0x2017, 0x11CF, {0xAE, 0x26, 0x00, 0x20, 0xAF, 0xD7, 0x97, 0x67}};
const GUID SUBTYPE_RGB24 = {
    0xe436eb7d, 0x524f, 0x11ce, {0x9f, 0x53, 0x00, 0x20, 0xaf, 0x0b, 0xa7, 0x70}};
const GUID SUBTYPE_RGB32 = {
    0xe436eb7e, 0x524f, 0x11ce, {0x9f, 0x53, 0x00, 0x20, 0xaf, 0x0b, 0xa7, 0x70}};
// YUV subtypes are their FOURCC followed by the standard media-type suffix.
#define RV_FOURCC_SUBTYPE(fourcc) \
    {fourcc, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71}}
// The code is little-endian: 0x3131564E lies in memory as 4E 56 31 31, the characters NV11.
const GUID SUBTYPE_NV11 = RV_FOURCC_SUBTYPE(0x3131564E);
const GUID SUBTYPE_YVYU = RV_FOURCC_SUBTYPE(0x55595659);
const GUID SUBTYPE_UYVY = RV_FOURCC_SUBTYPE(0x59565955);
const GUID SUBTYPE_YUY2 = RV_FOURCC_SUBTYPE(0x32595559);
const GUID SUBTYPE_NV12 = RV_FOURCC_SUBTYPE(0x3231564E);
const GUID SUBTYPE_YV12 = RV_FOURCC_SUBTYPE(0x32315659);
#undef RV_FOURCC_SUBTYPE
const GUID TYPE_VIDEO = {
    0x73646976, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71}};
const GUID FORMAT_VIDEO_INFO = {
    0x05589f80, 0xc356, 0x11ce, {0xbf, 0x01, 0x00, 0xaa, 0x00, 0x55, 0x59, 0x5a}};
// Also keeps the buffer sizes within int: 16384 x 16384 pixels of 4 bytes are 2^30 bytes.
const int MAX_FRAME_SIDE = 16384;

struct SUBTYPE_KIND {
    const GUID *Subtype;
    int Kind;
};

// The subtypes taken, in the order they are tried.
const SUBTYPE_KIND ACCEPTED_SUBTYPES[] = {
    {&SUBTYPE_NV11, MOVIE_FRAME_NV11}, {&SUBTYPE_YVYU, MOVIE_FRAME_YVYU},
    {&SUBTYPE_UYVY, MOVIE_FRAME_UYVY}, {&SUBTYPE_YUY2, MOVIE_FRAME_YUY2},
    {&SUBTYPE_NV12, MOVIE_FRAME_NV12}, {&SUBTYPE_YV12, MOVIE_FRAME_YV12},
    {&SUBTYPE_RGB32, MOVIE_FRAME_RGB32}, {&SUBTYPE_RGB24, MOVIE_FRAME_RGB24},
};

// Both kinds of function return 0 on success; on any other result the caller does not announce a
// new frame.
typedef int (*YUV_DECODE_FN)(const void *frame, int width, int height, IMAGE_BUFFER *dest);
typedef int (*YUV_SPLIT_FN)(const void *frame, int width, int height, void *luma, void *chroma);

// The table below is indexed by frame kind minus MOVIE_FRAME_YV12, so its rows must stay in the
// order of the kinds.
struct YUV_FRAME_FUNCTIONS {
    YUV_DECODE_FN Decode;
    YUV_SPLIT_FN Split;
};

// By frame kind, from YV12 on.
const YUV_FRAME_FUNCTIONS YUV_FUNCTIONS[] = {
    {DecodeYV12FrameToImageBuffer, SplitYV12FrameToPlanes},
    {DecodeNV12FrameToImageBuffer, SplitNV12FrameToPlanes},
    {DecodeYUY2FrameToImageBuffer, SplitYUY2FrameToPlanes},
    {DecodeUYVYFrameToImageBuffer, SplitUYVYFrameToPlanes},
    {DecodeYVYUFrameToImageBuffer, SplitYVYUFrameToPlanes},
    {DecodeNV11FrameToImageBuffer, SplitNV11FrameToPlanes},
};

// Relies on the YUV kinds being consecutive, from YV12 to NV11.
bool IsYuvKind(int kind) { return kind >= MOVIE_FRAME_YV12 && kind <= MOVIE_FRAME_NV11; }

// Writes kind only on success. Accepting just the plain video-info format is what later lets
// SetMediaType read the format block as a VIDEOINFOHEADER; the block's size is not checked here.
HRESULT FrameKindOfType(const AM_MEDIA_TYPE *type, int *kind) {
    if (type == nullptr) return E_POINTER;
    if (type->formattype != FORMAT_VIDEO_INFO) return E_INVALIDARG;
    if (type->majortype != TYPE_VIDEO) return E_FAIL;
    for (const SUBTYPE_KIND &accepted : ACCEPTED_SUBTYPES) {
        if (type->subtype == *accepted.Subtype) {
            *kind = accepted.Kind;
            return S_OK;
        }
    }
    return E_FAIL;
}

// Bytes one sample of the kind holds; YUV frames are tightly packed.
int64_t SampleBytesOfKind(int kind, int width, int height, int pitch) {
    // Computed in 64 bits. For 640 x 480, YV12 and NV12 hold 307200 + 153600 = 460800 bytes and
    // the packed 4:2:2 kinds 614400. Halves are rounded down, so an odd last row or column has no
    // chroma sample. The RGB kinds count whole rows including padding.
    int64_t luma = int64_t(width) * height;
    switch (kind) {
    case MOVIE_FRAME_YV12: return luma + int64_t(width / 2) * (height / 2) * 2;
    case MOVIE_FRAME_NV12: return luma + int64_t(width) * (height / 2);
    case MOVIE_FRAME_NV11: return luma + int64_t(width / 2) * height;
    case MOVIE_FRAME_YUY2:
    case MOVIE_FRAME_UYVY:
    case MOVIE_FRAME_YVYU: return luma * 2;
    default: return int64_t(pitch) * height;
    }
}

}  // namespace

// ---------------------------------------------------------------- the pin

STDMETHODIMP R_CMovieRenderPin::QueryInterface(REFIID riid, void **out) {
    if (out == nullptr) return E_POINTER;
    // The pin has two COM bases, each with its own IUnknown. Answering IUnknown through IPin every
    // time gives the object the single identity COM requires.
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

// The pin is a member of the filter and shares its lifetime, so holding the pin keeps the whole
// filter alive.
STDMETHODIMP_(ULONG) R_CMovieRenderPin::AddRef() { return Filter->AddRef(); }
STDMETHODIMP_(ULONG) R_CMovieRenderPin::Release() { return Filter->Release(); }

// An input pin does not start connections; the output pin calls ReceiveConnection instead.
STDMETHODIMP R_CMovieRenderPin::Connect(IPin *, const AM_MEDIA_TYPE *) { return E_UNEXPECTED; }

STDMETHODIMP R_CMovieRenderPin::ReceiveConnection(IPin *connector, const AM_MEDIA_TYPE *type) {
    if (connector == nullptr || type == nullptr) return E_POINTER;
    if (Connected != nullptr) return VFW_E_ALREADY_CONNECTED;
    if (Filter->State != State_Stopped) return VFW_E_NOT_STOPPED;
    if (Filter->CheckMediaType(type) != S_OK) return VFW_E_TYPE_NOT_ACCEPTED;
    // The format is applied before the peer is recorded, so a failure here or in the copy below
    // leaves the pin unconnected.
    HRESULT result = Filter->SetMediaType(type);
    if (FAILED(result)) return result;
    if (FAILED(CopyMediaType(&Type, type))) return E_OUTOFMEMORY;
    // This reference is held until Disconnect.
    Connected = connector;
    Connected->AddRef();
    return S_OK;
}

STDMETHODIMP R_CMovieRenderPin::Disconnect() {
    // Calling this on an unconnected pin is harmless, which the filter's destructor relies on.
    if (Connected == nullptr) return S_FALSE;
    Connected->Release();
    Connected = nullptr;
    FreeMediaType(&Type);
    return S_OK;
}

STDMETHODIMP R_CMovieRenderPin::ConnectedTo(IPin **pin) {
    if (pin == nullptr) return E_POINTER;
    *pin = Connected;
    // The caller's pointer has already been set to null at this point, as the connected pin is
    // stored before the test.
    if (Connected == nullptr) return VFW_E_NOT_CONNECTED;
    Connected->AddRef();
    return S_OK;
}

STDMETHODIMP R_CMovieRenderPin::ConnectionMediaType(AM_MEDIA_TYPE *type) {
    if (type == nullptr) return E_POINTER;
    if (Connected == nullptr) {
        // The caller gets an empty type rather than leftover memory. On success it gets its own
        // copy and has to free it.
        std::memset(type, 0, sizeof(*type));
        return VFW_E_NOT_CONNECTED;
    }
    return CopyMediaType(type, &Type);
}

STDMETHODIMP R_CMovieRenderPin::QueryPinInfo(PIN_INFO *info) {
    if (info == nullptr) return E_POINTER;
    info->pFilter = Filter;
    // The reference belongs to the caller, who must release info->pFilter.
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

// Asking leaves the connected type's frame kind as it is.
STDMETHODIMP R_CMovieRenderPin::QueryAccept(const AM_MEDIA_TYPE *type) {
    // A local kind is used because the filter's CheckMediaType would store the result. A rejected
    // type is answered with S_FALSE, not with an error code.
    int kind = 0;
    return FrameKindOfType(type, &kind) == S_OK ? S_OK : S_FALSE;
}

STDMETHODIMP R_CMovieRenderPin::EnumMediaTypes(IEnumMediaTypes **types) {
    if (types != nullptr) *types = nullptr;
    return E_NOTIMPL;
}

STDMETHODIMP R_CMovieRenderPin::QueryInternalConnections(IPin **, ULONG *) { return E_NOTIMPL; }
STDMETHODIMP R_CMovieRenderPin::EndOfStream() { return S_OK; }

STDMETHODIMP R_CMovieRenderPin::BeginFlush() {
    // A Receive waiting for its time sees this on its next pass and gives up, and further samples
    // are refused until EndFlush.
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

// The pin offers no allocator, so the upstream pin has to bring its own; NotifyAllocator then
// accepts whichever it chose.
STDMETHODIMP R_CMovieRenderPin::GetAllocator(IMemAllocator **allocator) {
    if (allocator != nullptr) *allocator = nullptr;
    return VFW_E_NO_ALLOCATOR;
}

STDMETHODIMP R_CMovieRenderPin::NotifyAllocator(IMemAllocator *, BOOL) { return S_OK; }
STDMETHODIMP R_CMovieRenderPin::GetAllocatorRequirements(ALLOCATOR_PROPERTIES *) {
    return E_NOTIMPL;
}

// Runs on the upstream's streaming thread and blocks there until the sample is due, which paces
// the whole stream. S_FALSE tells the sender to stop delivering, either at once or because a flush
// or stop ended the wait.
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
        // Stops at the first sample that is not taken, and done counts only those before it: if a
        // flush starts at the third of five, done is 2 and S_FALSE is returned.
        if (result != S_OK) return result;
        ++*done;
    }
    return S_OK;
}

// S_OK here means that Receive may block, which it does while waiting for the presentation time.
STDMETHODIMP R_CMovieRenderPin::ReceiveCanBlock() { return S_OK; }

// ---------------------------------------------------------------- position pass-through

STDMETHODIMP R_CMovieRenderSeeking::QueryInterface(REFIID riid, void **out) {
    return Filter->QueryInterface(riid, out);
}
STDMETHODIMP_(ULONG) R_CMovieRenderSeeking::AddRef() { return Filter->AddRef(); }
STDMETHODIMP_(ULONG) R_CMovieRenderSeeking::Release() { return Filter->Release(); }

// Returns a new reference that the caller must release, or null when nothing is connected or the
// upstream pin has no seeking interface.
IMediaSeeking *R_CMovieRenderSeeking::Upstream() {
    IPin *connected = Filter->InputPin.Connected;
    IMediaSeeking *seeking = nullptr;
    if (connected == nullptr ||
        FAILED(connected->QueryInterface(IID_IMediaSeeking, (void **)&seeking)))
        return nullptr;
    return seeking;
}

// Expands to a complete function body including the return, so nothing may follow it. The
// interface is fetched anew for every call, so it follows changes of the connection.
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

// UVPlane is not freed because it points into PlaneBlock.
R_CMovieRender::~R_CMovieRender() {
    InputPin.Disconnect();
    FreeTracked(FrameBuffer);
    FreeTracked(PlaneBlock);
    ReleaseImageBuffer(&XrgbImage);
}

// Has a side effect: an accepted type also becomes the filter's current frame kind. Code that only
// wants to ask must use FrameKindOfType, as QueryAccept does.
HRESULT R_CMovieRender::CheckMediaType(const AM_MEDIA_TYPE *type) {
    int kind = 0;
    HRESULT result = FrameKindOfType(type, &kind);
    if (result == S_OK) FrameKind = kind;
    return result;
}

// Chroma width and height count U/V pairs, and the pitch is two bytes per pair. For 640 x 480 this
// gives 320 x 240 with pitch 640 for YV12 and NV12, 160 x 480 with pitch 320 for NV11, and 320 x
// 480 with pitch 640 for the packed kinds.
void R_CMovieRender::SetPlaneGeometry() {
    YWidth = YPitch = Width;
    YHeight = Height;
    switch (FrameKind) {
    case MOVIE_FRAME_YV12:
    case MOVIE_FRAME_NV12:
        UVWidth = Width / 2;
        UVHeight = Height / 2;
        // The same as twice the rounded-down half: a width of 641 gives 320 pairs and 640 bytes.
        UVPitch = Width & ~1;
        break;
    case MOVIE_FRAME_NV11:
        UVWidth = Width / 4;
        UVHeight = Height;
        UVPitch = UVWidth * 2;
        break;
    default:
        UVWidth = Width / 2;
        UVHeight = Height;
        UVPitch = UVWidth * 2;
        break;
    }
}

HRESULT R_CMovieRender::SetMediaType(const AM_MEDIA_TYPE *type) {
    int kind = 0;
    if (FrameKindOfType(type, &kind) != S_OK) return E_INVALIDARG;
    // The block must hold a whole header before it is read as one.
    if (type->cbFormat < sizeof(VIDEOINFOHEADER) || type->pbFormat == nullptr)
        return E_INVALIDARG;
    const VIDEOINFOHEADER *info = reinterpret_cast<const VIDEOINFOHEADER *>(type->pbFormat);
    LONG height = info->bmiHeader.biHeight;
    if (info->bmiHeader.biWidth <= 0 || info->bmiHeader.biWidth > MAX_FRAME_SIDE ||
        height == 0 || height > MAX_FRAME_SIDE || height < -MAX_FRAME_SIDE)
        return E_INVALIDARG;
    // Samples can arrive on the streaming thread, so the format and its buffers change together
    // under the lock that DoRenderSample also takes.
    EnterCriticalSection(&Lock);
    FrameKind = kind;
    Width = info->bmiHeader.biWidth;
    // A negative height marks an image stored top row first; the sign moves into BottomUp. The
    // range check above has already excluded values that could not be negated.
    Height = height < 0 ? -height : height;
    BottomUp = height >= 0;
    ReleaseImageBuffer(&XrgbImage);
    NeedsXrgb = 0;
    if (FrameKind == MOVIE_FRAME_RGB24) {
        // RGB24 rows are padded to a multiple of 4 bytes: 5 pixels are 15 bytes and take 16.
        Pitch = (Width * 3 + 3) / 4 * 4;
    } else {
        Pitch = Width * 4;
    }
    if (IsYuvKind(FrameKind)) {
        // YUV frames run from the top row down whatever the sign of the height, and their decoded
        // form is 4 bytes per pixel, matching the pitch set above.
        BottomUp = 0;
        NeedsXrgb = 1;
        // From shader model 2.0 on frames also go to the device as planes, which the movie
        // update puts into plane graphs that the YUV filter converts.
        NoPlanes = HwGetShaderModelLevel() < 200;
        SetPlaneGeometry();
    }
    // The old buffers have the old size. They must be gone and their pointers null before
    // MakeBuffers runs, because it creates only what is missing.
    FreeTracked(FrameBuffer);
    FreeTracked(PlaneBlock);
    FrameBuffer = PlaneBlock = UVPlane = nullptr;
    // Set before MakeBuffers, which does nothing until a format is known.
    Ready = 1;
    MakeBuffers();
    NewFrame = 0;
    // A missing plane block is no failure, since frames then go through the frame buffer alone.
    bool made = FrameBuffer != nullptr && (!NeedsXrgb || XrgbImage.Pixels != nullptr);
    LeaveCriticalSection(&Lock);
    return made ? S_OK : E_OUTOFMEMORY;
}

// May be called repeatedly: existing buffers are kept, and one that could not be allocated is
// tried again with the next sample.
void R_CMovieRender::MakeBuffers() {
    if (!Ready) return;
    if (NeedsXrgb && XrgbImage.Pixels == nullptr &&
        CreateXrgb8ImageBuffer(Width, Height, &XrgbImage) == 0) {
        // Edge pixels without a whole chroma sample are never converted; they stay black.
        std::memset(XrgbImage.Pixels, 0, (size_t)XrgbImage.Pitch * Height);
    }
    if (FrameBuffer == nullptr)
        FrameBuffer = static_cast<uint8_t *>(AllocTrackedZeroed(Pitch * Height, RV_HERE));
    if (PlaneBlock == nullptr && !NoPlanes && IsYuvKind(FrameKind)) {
        // Both planes share one block, luma first. For NV12 at 640 x 480 the chroma plane starts
        // at byte 307200 and takes another 153600.
        int lumaBytes = YPitch * YHeight;
        PlaneBlock =
            static_cast<uint8_t *>(AllocTrackedZeroed(lumaBytes + UVPitch * UVHeight, RV_HERE));
        UVPlane = PlaneBlock != nullptr ? PlaneBlock + lumaBytes : nullptr;
    }
}

void R_CMovieRender::DropPlanes() {
    // The flag keeps MakeBuffers from creating the planes again; from then on each sample goes
    // through the frame buffer.
    NoPlanes = 1;
    FreeTracked(PlaneBlock);
    PlaneBlock = UVPlane = nullptr;
}

// The sample's colour frame into the frame buffer, top row first.
void R_CMovieRender::CopyColourFrame(const uint8_t *data) {
    const uint8_t *colour = data;
    if (IsYuvKind(FrameKind)) {
        // A frame that cannot be decoded leaves the previous picture and the flags untouched.
        if (XrgbImage.Pixels == nullptr ||
            YUV_FUNCTIONS[FrameKind - MOVIE_FRAME_YV12].Decode(data, Width, Height, &XrgbImage) != 0)
            return;
        colour = static_cast<const uint8_t *>(XrgbImage.Pixels);
    }
    FirstFrame = 1;
    if (BottomUp) {
        // Rows are turned over one by one: with a height of 480, row 0 comes from source row 479.
        for (int row = 0; row < Height; ++row)
            std::memcpy(FrameBuffer + (size_t)row * Pitch,
                        colour + (size_t)(Height - 1 - row) * Pitch, (size_t)Pitch);
    } else {
        std::memcpy(FrameBuffer, colour, (size_t)Pitch * Height);
    }
    // Raised only once the pixels are in place.
    InterlockedExchange(&NewFrame, 1);
}

HRESULT R_CMovieRender::DoRenderSample(IMediaSample *sample) {
    if (sample == nullptr) return E_POINTER;
    BYTE *data = nullptr;
    // A sample without data is skipped but reported as handled, so the stream goes on.
    if (FAILED(sample->GetPointer(&data)) || data == nullptr) return S_OK;
    long size = sample->GetActualDataLength();
    EnterCriticalSection(&Lock);
    MakeBuffers();
    // A sample shorter than its frame is dropped rather than read past its end.
    if (Ready && size >= SampleBytesOfKind(FrameKind, Width, Height, Pitch)) {
        // While planes are in use only the first frame is also converted to colour, which spares
        // the conversion for the rest. Without planes every sample takes this path.
        if (FrameBuffer != nullptr && (PlaneBlock == nullptr || !FirstFrame))
            CopyColourFrame(data);
        if (PlaneBlock != nullptr &&
            YUV_FUNCTIONS[FrameKind - MOVIE_FRAME_YV12].Split(data, YWidth, YHeight, PlaneBlock,
                                                              UVPlane) == 0)
            InterlockedExchange(&NewFrame, 1);
    }
    LeaveCriticalSection(&Lock);
    return S_OK;
}

// Returns true when the sample should be shown and false when it should be dropped because of a
// flush or stop. These are tested on every pass, so a waiting thread can be released at any time.
bool R_CMovieRender::WaitForPresentation(IMediaSample *sample) {
    REFERENCE_TIME start = 0, end = 0;
    // A sample without a time stamp is shown at once.
    if (FAILED(sample->GetTime(&start, &end))) return true;
    for (;;) {
        if (InputPin.Flushing || State == State_Stopped) return false;
        if (State == State_Paused) {
            if (!FirstFrame) return true;  // a paused graph shows its first frame at once
            // After the first frame a paused graph holds the streaming thread here until it runs,
            // stops or flushes.
            Sleep(1);
            continue;
        }
        REFERENCE_TIME now = 0;
        // Without a working clock there is nothing to wait for.
        if (Clock == nullptr || FAILED(Clock->GetTime(&now))) return true;
        // Sample times count from the start of the run in units of 100 ns: with StartTime at
        // 50000000 and a start of 400000, the frame is due at 50400000. A late sample passes at
        // once and is not dropped.
        if (now >= StartTime + start) return true;
        Sleep(1);
    }
}

STDMETHODIMP R_CMovieRender::QueryInterface(REFIID riid, void **out) {
    if (out == nullptr) return E_POINTER;
    // Seeking is a separate member object, so the base class cannot find this interface by itself.
    if (riid == IID_IMediaSeeking) {
        *out = static_cast<IMediaSeeking *>(&Seeking);
        AddRef();
        return S_OK;
    }
    return R_CBaseFilter::QueryInterface(riid, out);
}

// The outer object is ignored, so aggregation is not supported, and result may be null. The filter
// is constructed inside a block of the tracked allocator, so its memory must go back there and not
// to the global delete.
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
