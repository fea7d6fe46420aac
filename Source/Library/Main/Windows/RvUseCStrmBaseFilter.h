// The engine's small DirectShow base: media-type helpers, pin and media-type enumerators, and a
// base filter and base pin that the engine's own filters build on.
#pragma once

#include "RvCommon.h"

#include <dshow.h>

namespace Ruvio {

void FreeMediaType(AM_MEDIA_TYPE *type);
HRESULT CopyMediaType(AM_MEDIA_TYPE *out, const AM_MEDIA_TYPE *in);
// True when the wanted type (whose null GUIDs match anything) covers the offered one.
bool MediaTypeMatches(const AM_MEDIA_TYPE *wanted, const AM_MEDIA_TYPE *offered);

// Enumerates a fixed set of pins (at most two), holding a reference on each.
class R_CEnumPins : public IEnumPins {
public:
    R_CEnumPins(IPin *const *pins, ULONG count, ULONG position);
    virtual ~R_CEnumPins();
    STDMETHODIMP QueryInterface(REFIID riid, void **out) override;
    STDMETHODIMP_(ULONG) AddRef() override;
    STDMETHODIMP_(ULONG) Release() override;
    STDMETHODIMP Next(ULONG count, IPin **pins, ULONG *fetched) override;
    STDMETHODIMP Skip(ULONG count) override;
    STDMETHODIMP Reset() override;
    STDMETHODIMP Clone(IEnumPins **out) override;

private:
    IPin *Pins[2] = {};
    ULONG Count = 0;
    ULONG Position = 0;
    LONG References = 1;
};

// Enumerates no media type or one.
class R_CEnumMediaTypes : public IEnumMediaTypes {
public:
    R_CEnumMediaTypes(const AM_MEDIA_TYPE *type, ULONG position);
    virtual ~R_CEnumMediaTypes();
    STDMETHODIMP QueryInterface(REFIID riid, void **out) override;
    STDMETHODIMP_(ULONG) AddRef() override;
    STDMETHODIMP_(ULONG) Release() override;
    STDMETHODIMP Next(ULONG count, AM_MEDIA_TYPE **types, ULONG *fetched) override;
    STDMETHODIMP Skip(ULONG count) override;
    STDMETHODIMP Reset() override;
    STDMETHODIMP Clone(IEnumMediaTypes **out) override;

private:
    AM_MEDIA_TYPE Type = {};
    ULONG Count = 0;
    ULONG Position = 0;
    LONG References = 1;
};

// A filter's state, clock, graph and name, and its pins through two calls of the filter.
// Filters are made with NewTrackedFilter and end with their last Release.
class R_CBaseFilter : public IBaseFilter {
public:
    explicit R_CBaseFilter(const CLSID &classId);
    virtual ~R_CBaseFilter();
    virtual int GetPinCount() = 0;
    virtual IPin *GetPin(int index) = 0;

    STDMETHODIMP QueryInterface(REFIID riid, void **out) override;
    STDMETHODIMP_(ULONG) AddRef() override;
    STDMETHODIMP_(ULONG) Release() override;
    STDMETHODIMP GetClassID(CLSID *id) override;
    STDMETHODIMP Stop() override;
    STDMETHODIMP Pause() override;
    STDMETHODIMP Run(REFERENCE_TIME start) override;
    STDMETHODIMP GetState(DWORD timeout, FILTER_STATE *state) override;
    STDMETHODIMP SetSyncSource(IReferenceClock *clock) override;
    STDMETHODIMP GetSyncSource(IReferenceClock **clock) override;
    STDMETHODIMP EnumPins(IEnumPins **pins) override;
    STDMETHODIMP FindPin(LPCWSTR id, IPin **pin) override;
    STDMETHODIMP QueryFilterInfo(FILTER_INFO *info) override;
    STDMETHODIMP JoinFilterGraph(IFilterGraph *graph, LPCWSTR name) override;
    STDMETHODIMP QueryVendorInfo(LPWSTR *info) override;

    LONG References = 1;
    CLSID ClassId;
    CRITICAL_SECTION Lock;
    volatile FILTER_STATE State = State_Stopped;
    REFERENCE_TIME StartTime = 0;
    IReferenceClock *Clock = nullptr;
    IFilterGraph *Graph = nullptr;  // the graph owns the filter, so the filter holds no count on it
    wchar_t Name[MAX_FILTER_NAME] = {};
};

// One pin of an R_CBaseFilter: its connection, its media type and the calls every pin answers alike.
// Its reference count is the filter's.
class R_CBasePin : public IPin {
public:
    R_CBasePin(R_CBaseFilter *filter, PIN_DIRECTION direction, const wchar_t *name);
    virtual ~R_CBasePin();
    // S_OK when the pin takes the type.
    virtual HRESULT CheckMediaType(const AM_MEDIA_TYPE *type) = 0;
    // The type an output pin offers; false when it has none.
    virtual bool GetOfferedType(AM_MEDIA_TYPE *) { return false; }
    // After an output pin's connection was accepted downstream; a failure undoes the connection.
    virtual HRESULT OnConnected() { return S_OK; }
    virtual void OnDisconnected() {}

    STDMETHODIMP QueryInterface(REFIID riid, void **out) override;
    STDMETHODIMP_(ULONG) AddRef() override;
    STDMETHODIMP_(ULONG) Release() override;
    STDMETHODIMP Connect(IPin *receiver, const AM_MEDIA_TYPE *type) override;
    STDMETHODIMP ReceiveConnection(IPin *connector, const AM_MEDIA_TYPE *type) override;
    STDMETHODIMP Disconnect() override;
    STDMETHODIMP ConnectedTo(IPin **pin) override;
    STDMETHODIMP ConnectionMediaType(AM_MEDIA_TYPE *type) override;
    STDMETHODIMP QueryPinInfo(PIN_INFO *info) override;
    STDMETHODIMP QueryDirection(PIN_DIRECTION *direction) override;
    STDMETHODIMP QueryId(LPWSTR *id) override;
    STDMETHODIMP QueryAccept(const AM_MEDIA_TYPE *type) override;
    STDMETHODIMP EnumMediaTypes(IEnumMediaTypes **types) override;
    STDMETHODIMP QueryInternalConnections(IPin **pins, ULONG *count) override;
    STDMETHODIMP EndOfStream() override;
    STDMETHODIMP BeginFlush() override;
    STDMETHODIMP EndFlush() override;
    STDMETHODIMP NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) override;

    R_CBaseFilter *Filter;
    PIN_DIRECTION Direction;
    wchar_t Name[16] = {};
    IPin *Connected = nullptr;
    AM_MEDIA_TYPE Type = {};
    volatile LONG Flushing = 0;
};

// Makes a filter in a tracked block; null when the block cannot be had.
template <typename FILTER, typename... ARGS>
FILTER *NewTrackedFilter(const char *file, int line, ARGS... args);

// The filter's first pin of the direction (0 input, 1 output) with a reference held, or null.
IPin *FindPinByDirection(IBaseFilter *filter, PIN_DIRECTION direction);

// COM creation through the engine's function table.
HRESULT CreateComObject(const CLSID &clsid, const IID &iid, void **out);

}  // namespace Ruvio

#include "RvMemory.h"

#include <new>

namespace Ruvio {

template <typename FILTER, typename... ARGS>
FILTER *NewTrackedFilter(const char *file, int line, ARGS... args) {
    void *block = AllocTrackedZeroed(sizeof(FILTER), file, line);
    return block ? new (block) FILTER(args...) : nullptr;
}

}  // namespace Ruvio
