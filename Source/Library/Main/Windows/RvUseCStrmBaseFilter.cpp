// The engine's small DirectShow base: media-type helpers, enumerators, base filter and base pin.
#include "RvUseCStrmBaseFilter.h"

#include "RvApiTableWin.h"

#include <cstring>
#include <cwchar>

namespace Ruvio {

namespace {

// Cuts a name that is too long so that the terminator still fits: with a capacity of 16, a name of
// 20 characters keeps its first 15 and the null goes to index 15. A null source gives an empty
// name. The capacity must be at least 1, since capacity - 1 would wrap at 0.
void CopyName(wchar_t *to, size_t capacity, const wchar_t *from) {
    size_t length = from ? wcslen(from) : 0;
    if (length > capacity - 1) length = capacity - 1;
    if (length) std::memcpy(to, from, length * sizeof(wchar_t));
    to[length] = 0;
}

}  // namespace

// ---------------------------------------------------------------- media types

void FreeMediaType(AM_MEDIA_TYPE *type) {
    // Frees what the type holds, not the structure itself, which is often a member or a local. The
    // zeroing at the end leaves both pointers null, so a second call on the same type does
    // nothing.
    if (type->pbFormat != nullptr) CoTaskMemFree(type->pbFormat);
    if (type->pUnk != nullptr) type->pUnk->Release();
    std::memset(type, 0, sizeof(*type));
}

// Makes a deep copy: the format block is duplicated and the copy takes its own count on pUnk, so
// each side is freed on its own. The old contents of out are overwritten without being freed, so
// it must own nothing on entry, and it must not be the same structure as in.
HRESULT CopyMediaType(AM_MEDIA_TYPE *out, const AM_MEDIA_TYPE *in) {
    *out = *in;
    out->pbFormat = nullptr;
    if (in->cbFormat > 0 && in->pbFormat != nullptr) {
        out->pbFormat = static_cast<BYTE *>(CoTaskMemAlloc(in->cbFormat));
        if (out->pbFormat == nullptr) {
            // No count has been taken on pUnk yet. Clearing it here keeps a later FreeMediaType on
            // the failed copy from releasing a reference that belongs to the source.
            out->cbFormat = 0;
            out->pUnk = nullptr;
            return E_OUTOFMEMORY;
        }
        std::memcpy(out->pbFormat, in->pbFormat, in->cbFormat);
    } else {
        out->cbFormat = 0;
    }
    if (out->pUnk != nullptr) out->pUnk->AddRef();
    return S_OK;
}

// The test is one-sided: a null subtype in wanted accepts whatever is offered, but a null subtype
// in offered fails against a wanted type that names one. The format block's contents are not
// compared.
bool MediaTypeMatches(const AM_MEDIA_TYPE *wanted, const AM_MEDIA_TYPE *offered) {
    if (wanted->majortype != GUID_NULL && wanted->majortype != offered->majortype) return false;
    if (wanted->subtype != GUID_NULL && wanted->subtype != offered->subtype) return false;
    return wanted->formattype == GUID_NULL || wanted->formattype == offered->formattype;
}

HRESULT CreateComObject(const CLSID &clsid, const IID &iid, void **out) {
    *out = nullptr;
    return WinCoCreateInstanceASync(&clsid, nullptr, CLSCTX_INPROC_SERVER, &iid, out, 0);
}

IPin *FindPinByDirection(IBaseFilter *filter, PIN_DIRECTION direction) {
    IEnumPins *pins = nullptr;
    if (filter == nullptr || FAILED(filter->EnumPins(&pins)) || pins == nullptr) return nullptr;
    IPin *found = nullptr;
    IPin *pin = nullptr;
    // Next hands over a counted pin. The match keeps that count for the caller and the others give
    // theirs back; found is tested first, so no further pin is fetched once there is a match.
    while (found == nullptr && pins->Next(1, &pin, nullptr) == S_OK) {
        PIN_DIRECTION pinDirection;
        if (SUCCEEDED(pin->QueryDirection(&pinDirection)) && pinDirection == direction)
            found = pin;
        else
            pin->Release();
    }
    pins->Release();
    return found;
}

// ---------------------------------------------------------------- enumerators

R_CEnumPins::R_CEnumPins(IPin *const *pins, ULONG count, ULONG position) : Position(position) {
    // The count is capped to the size of the Pins array. Each pin is counted here and released in
    // the destructor, so the caller's array may be a temporary, as it is in EnumPins.
    Count = count > 2 ? 2 : count;
    for (ULONG i = 0; i < Count; ++i) {
        Pins[i] = pins[i];
        Pins[i]->AddRef();
    }
}

R_CEnumPins::~R_CEnumPins() {
    for (ULONG i = 0; i < Count; ++i) Pins[i]->Release();
}

STDMETHODIMP R_CEnumPins::QueryInterface(REFIID riid, void **out) {
    if (out == nullptr) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IEnumPins) {
        *out = static_cast<IEnumPins *>(this);
        AddRef();
        return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
}

STDMETHODIMP_(ULONG) R_CEnumPins::AddRef() { return (ULONG)InterlockedIncrement(&References); }

STDMETHODIMP_(ULONG) R_CEnumPins::Release() {
    LONG left = InterlockedDecrement(&References);
    if (left == 0) {
        // The object was built by placement new in a tracked block, so it is destroyed by hand and
        // its block given back to the same allocator; delete would use the wrong one.
        this->~R_CEnumPins();
        FreeTracked(this);
    }
    return (ULONG)left;
}

STDMETHODIMP R_CEnumPins::Next(ULONG count, IPin **pins, ULONG *fetched) {
    if (pins == nullptr) return E_POINTER;
    ULONG given = 0;
    // Gives as many pins as remain: with one left and two asked for, it gives one, sets fetched to
    // 1 and returns S_FALSE. Each pin handed out carries a count that the receiver must release.
    while (given < count && Position < Count) {
        pins[given] = Pins[Position++];
        pins[given++]->AddRef();
    }
    if (fetched != nullptr) *fetched = given;
    return given == count ? S_OK : S_FALSE;
}

STDMETHODIMP R_CEnumPins::Skip(ULONG count) {
    // Comparing with what remains, rather than adding first, keeps a huge count from overflowing
    // the sum. With Count 2 and Position 1, a skip of 5 stops at 2.
    Position = count > Count - Position ? Count : Position + count;
    return Position < Count ? S_OK : S_FALSE;
}

STDMETHODIMP R_CEnumPins::Reset() {
    Position = 0;
    return S_OK;
}

STDMETHODIMP R_CEnumPins::Clone(IEnumPins **out) {
    // The clone starts at the current position, not at the beginning, and takes its own counts on
    // the pins, so either enumerator may go first.
    if (out == nullptr) return E_POINTER;
    *out = NewTrackedFilter<R_CEnumPins>(RV_HERE, static_cast<IPin *const *>(Pins), Count, Position);
    return *out != nullptr ? S_OK : E_OUTOFMEMORY;
}

R_CEnumMediaTypes::R_CEnumMediaTypes(const AM_MEDIA_TYPE *type, ULONG position) : Position(position) {
    // Count becomes 1 only after a full copy. With no type given, or a copy that failed, the
    // enumerator is simply empty.
    if (type != nullptr && SUCCEEDED(CopyMediaType(&Type, type))) Count = 1;
}

R_CEnumMediaTypes::~R_CEnumMediaTypes() { FreeMediaType(&Type); }

STDMETHODIMP R_CEnumMediaTypes::QueryInterface(REFIID riid, void **out) {
    if (out == nullptr) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IEnumMediaTypes) {
        *out = static_cast<IEnumMediaTypes *>(this);
        AddRef();
        return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
}

STDMETHODIMP_(ULONG) R_CEnumMediaTypes::AddRef() { return (ULONG)InterlockedIncrement(&References); }

STDMETHODIMP_(ULONG) R_CEnumMediaTypes::Release() {
    LONG left = InterlockedDecrement(&References);
    if (left == 0) {
        this->~R_CEnumMediaTypes();
        FreeTracked(this);
    }
    return (ULONG)left;
}

STDMETHODIMP R_CEnumMediaTypes::Next(ULONG count, AM_MEDIA_TYPE **types, ULONG *fetched) {
    if (types == nullptr) return E_POINTER;
    ULONG given = 0;
    while (given < count && Position < Count) {
        // The receiver frees the type with DeleteMediaType: the block comes from CoTaskMemAlloc.
        auto *copy = static_cast<AM_MEDIA_TYPE *>(CoTaskMemAlloc(sizeof(AM_MEDIA_TYPE)));
        // CopyMediaType leaves nothing owned when it fails, so freeing the bare block is enough.
        // The loop then ends, and fetched covers only the copies that were completed.
        if (copy == nullptr || FAILED(CopyMediaType(copy, &Type))) {
            if (copy != nullptr) CoTaskMemFree(copy);
            break;
        }
        types[given++] = copy;
        Position++;
    }
    if (fetched != nullptr) *fetched = given;
    return given == count ? S_OK : S_FALSE;
}

STDMETHODIMP R_CEnumMediaTypes::Skip(ULONG count) {
    Position = count > Count - Position ? Count : Position + count;
    return Position < Count ? S_OK : S_FALSE;
}

STDMETHODIMP R_CEnumMediaTypes::Reset() {
    Position = 0;
    return S_OK;
}

STDMETHODIMP R_CEnumMediaTypes::Clone(IEnumMediaTypes **out) {
    if (out == nullptr) return E_POINTER;
    *out = NewTrackedFilter<R_CEnumMediaTypes>(RV_HERE, Count ? &Type : nullptr, Position);
    return *out != nullptr ? S_OK : E_OUTOFMEMORY;
}

// ---------------------------------------------------------------- the base filter

R_CBaseFilter::R_CBaseFilter(const CLSID &classId) : ClassId(classId) { InitializeCriticalSection(&Lock); }

R_CBaseFilter::~R_CBaseFilter() {
    // The clock is the one interface here that the filter holds a count on; Graph is left alone
    // because none was taken for it.
    if (Clock != nullptr) Clock->Release();
    DeleteCriticalSection(&Lock);
}

STDMETHODIMP R_CBaseFilter::QueryInterface(REFIID riid, void **out) {
    if (out == nullptr) return E_POINTER;
    // All four interfaces lie on one inheritance chain, so the same IBaseFilter pointer answers
    // for each of them.
    if (riid == IID_IUnknown || riid == IID_IPersist || riid == IID_IMediaFilter || riid == IID_IBaseFilter) {
        *out = static_cast<IBaseFilter *>(this);
        AddRef();
        return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
}

STDMETHODIMP_(ULONG) R_CBaseFilter::AddRef() { return (ULONG)InterlockedIncrement(&References); }

STDMETHODIMP_(ULONG) R_CBaseFilter::Release() {
    LONG left = InterlockedDecrement(&References);
    if (left == 0) {
        // A derived filter may have several bases, so this may not point at the start of its
        // block. The cast to void finds the start of the whole object, and it must be done before
        // the destructor runs, while the object's type information is still complete.
        void *block = dynamic_cast<void *>(this);
        this->~R_CBaseFilter();
        FreeTracked(block);
    }
    return (ULONG)left;
}

STDMETHODIMP R_CBaseFilter::GetClassID(CLSID *id) {
    if (id == nullptr) return E_POINTER;
    *id = ClassId;
    return S_OK;
}

STDMETHODIMP R_CBaseFilter::Stop() {
    // The state calls only record the new state and finish at once, so GetState can ignore its
    // timeout. The pins read State to refuse connections unless the filter is stopped.
    State = State_Stopped;
    return S_OK;
}

STDMETHODIMP R_CBaseFilter::Pause() {
    State = State_Paused;
    return S_OK;
}

STDMETHODIMP R_CBaseFilter::Run(REFERENCE_TIME start) {
    StartTime = start;
    State = State_Running;
    return S_OK;
}

STDMETHODIMP R_CBaseFilter::GetState(DWORD, FILTER_STATE *state) {
    if (state == nullptr) return E_POINTER;
    *state = State;
    return S_OK;
}

STDMETHODIMP R_CBaseFilter::SetSyncSource(IReferenceClock *clock) {
    EnterCriticalSection(&Lock);
    // The new clock is counted before the old one is released. If both are the same object and the
    // filter holds its last count, the other order would destroy it just before it is stored
    // again.
    if (clock != nullptr) clock->AddRef();
    if (Clock != nullptr) Clock->Release();
    Clock = clock;
    LeaveCriticalSection(&Lock);
    return S_OK;
}

STDMETHODIMP R_CBaseFilter::GetSyncSource(IReferenceClock **clock) {
    if (clock == nullptr) return E_POINTER;
    // The pointer is read and counted under the lock that SetSyncSource takes, so the clock cannot
    // be replaced and released between the two steps.
    EnterCriticalSection(&Lock);
    *clock = Clock;
    if (Clock != nullptr) Clock->AddRef();
    LeaveCriticalSection(&Lock);
    return S_OK;
}

STDMETHODIMP R_CBaseFilter::EnumPins(IEnumPins **pins) {
    if (pins == nullptr) return E_POINTER;
    IPin *list[2] = {};
    int count = GetPinCount() > 2 ? 2 : GetPinCount();
    // The list only borrows the pins; the enumerator takes the counts. GetPin must return a pin
    // for each index below GetPinCount, because the pointers are used without a null test.
    for (int i = 0; i < count; ++i) list[i] = GetPin(i);
    *pins = NewTrackedFilter<R_CEnumPins>(RV_HERE, static_cast<IPin *const *>(list), (ULONG)count, 0UL);
    return *pins != nullptr ? S_OK : E_OUTOFMEMORY;
}

STDMETHODIMP R_CBaseFilter::FindPin(LPCWSTR id, IPin **pin) {
    if (id == nullptr || pin == nullptr) return E_POINTER;
    *pin = nullptr;
    // Matches the text that QueryId gives, so a filter's pins need distinct names: the first match
    // wins. The pin is returned with a count for the caller.
    for (int i = 0; i < GetPinCount(); ++i) {
        IPin *candidate = GetPin(i);
        LPWSTR name = nullptr;
        if (FAILED(candidate->QueryId(&name))) continue;
        bool found = wcscmp(name, id) == 0;
        CoTaskMemFree(name);
        if (found) {
            *pin = candidate;
            candidate->AddRef();
            return S_OK;
        }
    }
    return VFW_E_NOT_FOUND;
}

STDMETHODIMP R_CBaseFilter::QueryFilterInfo(FILTER_INFO *info) {
    if (info == nullptr) return E_POINTER;
    CopyName(info->achName, MAX_FILTER_NAME, Name);
    info->pGraph = Graph;
    // The caller receives a counted graph pointer and must release it, even though the filter
    // itself holds no count.
    if (Graph != nullptr) Graph->AddRef();
    return S_OK;
}

STDMETHODIMP R_CBaseFilter::JoinFilterGraph(IFilterGraph *graph, LPCWSTR name) {
    // A null graph means the filter is leaving its graph. The stored pointer must then be cleared,
    // as nothing here keeps the graph alive.
    Graph = graph;
    CopyName(Name, MAX_FILTER_NAME, name);
    return S_OK;
}

STDMETHODIMP R_CBaseFilter::QueryVendorInfo(LPWSTR *info) {
    if (info != nullptr) *info = nullptr;
    return E_NOTIMPL;
}

// ---------------------------------------------------------------- the base pin

R_CBasePin::R_CBasePin(R_CBaseFilter *filter, PIN_DIRECTION direction, const wchar_t *name)
    : Filter(filter), Direction(direction) {
    CopyName(Name, 16, name);
}

R_CBasePin::~R_CBasePin() {
    // OnDisconnected is not called from here: the derived part of the pin is already destroyed, so
    // its override could no longer be reached.
    if (Connected != nullptr) Connected->Release();
    FreeMediaType(&Type);
}

STDMETHODIMP R_CBasePin::QueryInterface(REFIID riid, void **out) {
    if (out == nullptr) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IPin) {
        *out = static_cast<IPin *>(this);
        AddRef();
        return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
}

// A pin has no lifetime of its own: a count on it keeps the whole filter alive, and the last
// Release through a pin destroys the filter. For the same reason the pin's own Filter pointer is
// uncounted; a count there would keep the filter from ever reaching zero.
STDMETHODIMP_(ULONG) R_CBasePin::AddRef() { return Filter->AddRef(); }
STDMETHODIMP_(ULONG) R_CBasePin::Release() { return Filter->Release(); }

STDMETHODIMP R_CBasePin::Connect(IPin *receiver, const AM_MEDIA_TYPE *type) {
    if (receiver == nullptr) return E_POINTER;
    if (Direction != PINDIR_OUTPUT) return E_UNEXPECTED;
    if (Connected != nullptr) return VFW_E_ALREADY_CONNECTED;
    if (Filter->State != State_Stopped) return VFW_E_NOT_STOPPED;
    AM_MEDIA_TYPE offered = {};
    // On this path the type is not freed, so a GetOfferedType that returns false must leave
    // nothing allocated in it.
    if (!GetOfferedType(&offered)) return VFW_E_NO_ACCEPTABLE_TYPES;
    // The caller's type only filters: the connection is made with the pin's own full offer, never
    // with the partial type passed in.
    if (type != nullptr && !MediaTypeMatches(type, &offered)) {
        FreeMediaType(&offered);
        return VFW_E_NO_ACCEPTABLE_TYPES;
    }
    // The receiving pin must make its own copy of the type, as ReceiveConnection below does,
    // because this one stays with the output pin.
    HRESULT result = receiver->ReceiveConnection(this, &offered);
    if (FAILED(result)) {
        FreeMediaType(&offered);
        return result;
    }
    // This plain assignment moves ownership of the format block and pUnk into the member, so
    // offered must not be freed after it.
    Type = offered;
    Connected = receiver;
    Connected->AddRef();
    result = OnConnected();
    if (FAILED(result)) {
        // Both sides already count as connected, so both are undone. The pin's own Disconnect
        // calls OnDisconnected, which must therefore cope with an OnConnected that stopped
        // halfway.
        receiver->Disconnect();
        Disconnect();
    }
    return result;
}

STDMETHODIMP R_CBasePin::ReceiveConnection(IPin *connector, const AM_MEDIA_TYPE *type) {
    if (connector == nullptr || type == nullptr) return E_POINTER;
    if (Direction != PINDIR_INPUT) return E_UNEXPECTED;
    if (Connected != nullptr) return VFW_E_ALREADY_CONNECTED;
    if (Filter->State != State_Stopped) return VFW_E_NOT_STOPPED;
    if (CheckMediaType(type) != S_OK) return VFW_E_TYPE_NOT_ACCEPTED;
    // Type owns nothing at this point, since Disconnect empties it, so the copy overwrites no live
    // block. Connected is set only after the copy succeeds, so a failure leaves the pin
    // unconnected.
    if (FAILED(CopyMediaType(&Type, type))) return E_OUTOFMEMORY;
    Connected = connector;
    Connected->AddRef();
    return S_OK;
}

STDMETHODIMP R_CBasePin::Disconnect() {
    if (Connected == nullptr) return S_FALSE;
    // The hook runs first, while the peer and the media type can still be used.
    OnDisconnected();
    Connected->Release();
    Connected = nullptr;
    FreeMediaType(&Type);
    return S_OK;
}

STDMETHODIMP R_CBasePin::ConnectedTo(IPin **pin) {
    if (pin == nullptr) return E_POINTER;
    *pin = Connected;
    if (Connected == nullptr) return VFW_E_NOT_CONNECTED;
    Connected->AddRef();
    return S_OK;
}

STDMETHODIMP R_CBasePin::ConnectionMediaType(AM_MEDIA_TYPE *type) {
    if (type == nullptr) return E_POINTER;
    // The output is zeroed so that a caller who frees it despite the error does no harm. When
    // connected, the caller gets a deep copy to free.
    if (Connected == nullptr) {
        std::memset(type, 0, sizeof(*type));
        return VFW_E_NOT_CONNECTED;
    }
    return CopyMediaType(type, &Type);
}

STDMETHODIMP R_CBasePin::QueryPinInfo(PIN_INFO *info) {
    if (info == nullptr) return E_POINTER;
    // The filter is handed out with a count that the caller must release.
    info->pFilter = Filter;
    Filter->AddRef();
    info->dir = Direction;
    CopyName(info->achName, MAX_PIN_NAME, Name);
    return S_OK;
}

STDMETHODIMP R_CBasePin::QueryDirection(PIN_DIRECTION *direction) {
    if (direction == nullptr) return E_POINTER;
    *direction = Direction;
    return S_OK;
}

STDMETHODIMP R_CBasePin::QueryId(LPWSTR *id) {
    if (id == nullptr) return E_POINTER;
    // The size is in bytes and includes the terminator: a name of two characters takes (2 + 1) * 2
    // = 6 bytes. The caller frees the copy with CoTaskMemFree, as FindPin does.
    size_t bytes = (wcslen(Name) + 1) * sizeof(wchar_t);
    *id = static_cast<LPWSTR>(CoTaskMemAlloc(bytes));
    if (*id == nullptr) return E_OUTOFMEMORY;
    std::memcpy(*id, Name, bytes);
    return S_OK;
}

STDMETHODIMP R_CBasePin::QueryAccept(const AM_MEDIA_TYPE *type) {
    if (type == nullptr) return E_POINTER;
    // Any answer other than S_OK, failure codes included, is reported as S_FALSE.
    return CheckMediaType(type) == S_OK ? S_OK : S_FALSE;
}

STDMETHODIMP R_CBasePin::EnumMediaTypes(IEnumMediaTypes **types) {
    if (types == nullptr) return E_POINTER;
    AM_MEDIA_TYPE offered = {};
    // A pin with nothing to offer still gets a valid, empty enumerator. The enumerator makes its
    // own copy, so the local type is freed either way; it started zeroed, which makes that
    // harmless when nothing was filled in.
    bool has = GetOfferedType(&offered);
    *types = NewTrackedFilter<R_CEnumMediaTypes>(RV_HERE, has ? static_cast<const AM_MEDIA_TYPE *>(&offered)
                                                                : static_cast<const AM_MEDIA_TYPE *>(nullptr),
                                                 0UL);
    FreeMediaType(&offered);
    return *types != nullptr ? S_OK : E_OUTOFMEMORY;
}

// DirectShow gives E_NOTIMPL a meaning here: each input pin is taken to lead to all the output
// pins.
STDMETHODIMP R_CBasePin::QueryInternalConnections(IPin **, ULONG *) { return E_NOTIMPL; }
// The base accepts the call and passes nothing downstream; a derived pin that has to forward the
// end of the stream must override it.
STDMETHODIMP R_CBasePin::EndOfStream() { return S_OK; }

STDMETHODIMP R_CBasePin::BeginFlush() {
    // Only raises the flag, with an interlocked write because streaming code may read it on
    // another thread. Waking blocked work, dropping samples and forwarding the flush are left to
    // derived pins.
    InterlockedExchange(&Flushing, 1);
    return S_OK;
}

STDMETHODIMP R_CBasePin::EndFlush() {
    InterlockedExchange(&Flushing, 0);
    return S_OK;
}

STDMETHODIMP R_CBasePin::NewSegment(REFERENCE_TIME, REFERENCE_TIME, double) { return S_OK; }

}  // namespace Ruvio
