// The engine's DirectShow renderer filter: the end of a movie's filter graph, it keeps the latest
// frame in memory (and, for YUV video, its luma and chroma planes) for the movie handle to pick up.
#pragma once

#include "RvBaseImage.h"
#include "RvCommon.h"
#include "RvUseCStrmBaseFilter.h"

#include <dshow.h>

namespace Ruvio {

class R_CMovieRender;

// Position pass-through: the filter graph's seeking reaches the filter upstream of the renderer.
class R_CMovieRenderSeeking : public IMediaSeeking {
public:
    explicit R_CMovieRenderSeeking(R_CMovieRender *filter) : Filter(filter) {}
    STDMETHODIMP QueryInterface(REFIID riid, void **out) override;
    STDMETHODIMP_(ULONG) AddRef() override;
    STDMETHODIMP_(ULONG) Release() override;
    STDMETHODIMP GetCapabilities(DWORD *value) override;
    STDMETHODIMP CheckCapabilities(DWORD *value) override;
    STDMETHODIMP IsFormatSupported(const GUID *format) override;
    STDMETHODIMP QueryPreferredFormat(GUID *format) override;
    STDMETHODIMP GetTimeFormat(GUID *format) override;
    STDMETHODIMP IsUsingTimeFormat(const GUID *format) override;
    STDMETHODIMP SetTimeFormat(const GUID *format) override;
    STDMETHODIMP GetDuration(LONGLONG *value) override;
    STDMETHODIMP GetStopPosition(LONGLONG *value) override;
    STDMETHODIMP GetCurrentPosition(LONGLONG *value) override;
    STDMETHODIMP ConvertTimeFormat(LONGLONG *target, const GUID *targetFormat, LONGLONG source,
                                   const GUID *sourceFormat) override;
    STDMETHODIMP SetPositions(LONGLONG *current, DWORD currentFlags, LONGLONG *stop,
                              DWORD stopFlags) override;
    STDMETHODIMP GetPositions(LONGLONG *current, LONGLONG *stop) override;
    STDMETHODIMP GetAvailable(LONGLONG *earliest, LONGLONG *latest) override;
    STDMETHODIMP SetRate(double rate) override;
    STDMETHODIMP GetRate(double *rate) override;
    STDMETHODIMP GetPreroll(LONGLONG *value) override;

    R_CMovieRender *Filter;

private:
    // The upstream filter's seeking, or null (the caller releases it).
    IMediaSeeking *Upstream();
};

// The filter's one input pin, which also receives the samples.
class R_CMovieRenderPin : public IPin, public IMemInputPin {
public:
    explicit R_CMovieRenderPin(R_CMovieRender *filter) : Filter(filter) {}

    // IUnknown (forwarded to the filter's count).
    STDMETHODIMP QueryInterface(REFIID riid, void **out) override;
    STDMETHODIMP_(ULONG) AddRef() override;
    STDMETHODIMP_(ULONG) Release() override;

    // IPin.
    STDMETHODIMP Connect(IPin *, const AM_MEDIA_TYPE *) override;
    STDMETHODIMP ReceiveConnection(IPin *connector, const AM_MEDIA_TYPE *type) override;
    STDMETHODIMP Disconnect() override;
    STDMETHODIMP ConnectedTo(IPin **pin) override;
    STDMETHODIMP ConnectionMediaType(AM_MEDIA_TYPE *type) override;
    STDMETHODIMP QueryPinInfo(PIN_INFO *info) override;
    STDMETHODIMP QueryDirection(PIN_DIRECTION *direction) override;
    STDMETHODIMP QueryId(LPWSTR *id) override;
    STDMETHODIMP QueryAccept(const AM_MEDIA_TYPE *type) override;
    STDMETHODIMP EnumMediaTypes(IEnumMediaTypes **) override;
    STDMETHODIMP QueryInternalConnections(IPin **, ULONG *) override;
    STDMETHODIMP EndOfStream() override;
    STDMETHODIMP BeginFlush() override;
    STDMETHODIMP EndFlush() override;
    STDMETHODIMP NewSegment(REFERENCE_TIME, REFERENCE_TIME, double) override;

    // IMemInputPin.
    STDMETHODIMP GetAllocator(IMemAllocator **) override;
    STDMETHODIMP NotifyAllocator(IMemAllocator *, BOOL) override;
    STDMETHODIMP GetAllocatorRequirements(ALLOCATOR_PROPERTIES *) override;
    STDMETHODIMP Receive(IMediaSample *sample) override;
    STDMETHODIMP ReceiveMultiple(IMediaSample **samples, long count, long *done) override;
    STDMETHODIMP ReceiveCanBlock() override;

    R_CMovieRender *Filter;
    IPin *Connected = nullptr;
    AM_MEDIA_TYPE Type = {};
    int Flushing = 0;
};

class R_CMovieRender : public R_CBaseFilter {
public:
    R_CMovieRender();
    ~R_CMovieRender() override;
    HRESULT SetMediaType(const AM_MEDIA_TYPE *type);
    HRESULT DoRenderSample(IMediaSample *sample);
    HRESULT CheckMediaType(const AM_MEDIA_TYPE *type);

    int GetPinCount() override { return 1; }
    IPin *GetPin(int) override { return &InputPin; }
    // The filter's interfaces, and the position pass-through.
    STDMETHODIMP QueryInterface(REFIID riid, void **out) override;

    // Waits until the sample's time has come on the graph's clock; false when stopped meanwhile.
    bool WaitForPresentation(IMediaSample *sample);
    // Makes the buffers the current media type needs and that are missing.
    void MakeBuffers();
    // Luma and chroma plane sizes of a YUV frame kind.
    void SetPlaneGeometry();
    void CopyColourFrame(const uint8_t *data);
    // Frees the planes and takes the colour path from the next frame on (under the lock).
    void DropPlanes();

    // Fields of the renderer.
    int Ready = 0;
    int NoPlanes = 1;
    int FirstFrame = 0;
    int NeedsXrgb = 0;
    IMAGE_BUFFER XrgbImage = {};
    int FrameKind = 0;
    uint8_t *FrameBuffer = nullptr;
    uint8_t *PlaneBlock = nullptr;
    uint8_t *UVPlane = nullptr;
    volatile LONG NewFrame = 0;
    int BottomUp = 0;
    int Width = 0, Height = 0, Pitch = 0;
    int YWidth = 0, YHeight = 0, YPitch = 0;
    int UVWidth = 0, UVHeight = 0, UVPitch = 0;

    R_CMovieRenderPin InputPin;
    R_CMovieRenderSeeking Seeking;
};

R_CMovieRender *CreateMovieRenderFilter(IUnknown *owner, HRESULT *result);

struct MOVIE_RECORD;
// The renderer's latest planes into the movie's Y-plane graph (one 8-bit channel) and UV-plane
// graph (two), made on first use; 0 / -1. On failure the renderer gives its planes up.
int TransferRendererPlanes(MOVIE_RECORD *movie, R_CMovieRender *renderer);

}  // namespace Ruvio
