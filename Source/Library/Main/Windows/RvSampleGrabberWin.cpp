// A DirectShow pass-through filter that hands every sample to a callback and then downstream.
#include "RvSampleGrabberWin.h"

namespace Ruvio {

namespace {

// {8E0C5B31-7A44-4D6E-B1F2-0C93A7D5E622}: the engine's sample grabber.
const CLSID SAMPLE_GRABBER_CLSID = {0x8e0c5b31, 0x7a44, 0x4d6e, {0xb1, 0xf2, 0x0c, 0x93, 0xa7, 0xd5, 0xe6, 0x22}};

}  // namespace

// ---------------------------------------------------------------- the input pin

R_CSampleGrabberInPin::R_CSampleGrabberInPin(R_CSampleGrabber *filter)
    : R_CBasePin(filter, PINDIR_INPUT, L"In"), Grabber(filter) {}

// OnDisconnected nulls Allocator after releasing it, so the reference taken in NotifyAllocator is
// given back once, whether or not the pin was disconnected first.
R_CSampleGrabberInPin::~R_CSampleGrabberInPin() {
    if (Allocator != nullptr) Allocator->Release();
}

// A refusal is S_FALSE, which SUCCEEDED() counts as success, so a caller has to compare with S_OK.
HRESULT R_CSampleGrabberInPin::CheckMediaType(const AM_MEDIA_TYPE *type) {
    return MediaTypeMatches(&Grabber->Accepted, type) ? S_OK : S_FALSE;
}

void R_CSampleGrabberInPin::OnDisconnected() {
    if (Allocator != nullptr) Allocator->Release();
    Allocator = nullptr;
}

// IMemInputPin is a second base with its own address inside the object, so it needs this explicit
// cast; other interfaces are left to the base pin.
STDMETHODIMP R_CSampleGrabberInPin::QueryInterface(REFIID riid, void **out) {
    if (out == nullptr) return E_POINTER;
    if (riid == IID_IMemInputPin) {
        *out = static_cast<IMemInputPin *>(this);
        AddRef();
        return S_OK;
    }
    return R_CBasePin::QueryInterface(riid, out);
}

// Both bases declare AddRef and Release. These overrides send calls through either interface to
// the base pin's single count.
STDMETHODIMP_(ULONG) R_CSampleGrabberInPin::AddRef() { return R_CBasePin::AddRef(); }
STDMETHODIMP_(ULONG) R_CSampleGrabberInPin::Release() { return R_CBasePin::Release(); }

STDMETHODIMP R_CSampleGrabberInPin::EndOfStream() {
    IPin *next = Grabber->OutputPin.Connected;
    return next != nullptr ? next->EndOfStream() : S_OK;
}

// The base pin's own flush handling comes before downstream is told, and the caller gets
// downstream's result, or S_OK when the output is unconnected.
STDMETHODIMP R_CSampleGrabberInPin::BeginFlush() {
    R_CBasePin::BeginFlush();
    IPin *next = Grabber->OutputPin.Connected;
    return next != nullptr ? next->BeginFlush() : S_OK;
}

STDMETHODIMP R_CSampleGrabberInPin::EndFlush() {
    R_CBasePin::EndFlush();
    IPin *next = Grabber->OutputPin.Connected;
    return next != nullptr ? next->EndFlush() : S_OK;
}

STDMETHODIMP R_CSampleGrabberInPin::NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) {
    IPin *next = Grabber->OutputPin.Connected;
    return next != nullptr ? next->NewSegment(start, stop, rate) : S_OK;
}

// Upstream brings its own allocator; the samples pass through unchanged.
STDMETHODIMP R_CSampleGrabberInPin::GetAllocator(IMemAllocator **allocator) {
    if (allocator == nullptr) return E_POINTER;
    *allocator = nullptr;
    return VFW_E_NO_ALLOCATOR;
}

STDMETHODIMP R_CSampleGrabberInPin::NotifyAllocator(IMemAllocator *allocator, BOOL readOnly) {
    if (allocator == nullptr) return E_POINTER;
    // The new allocator is referenced before the old one is released: if upstream names the same
    // one again, releasing first could destroy it while it is still needed.
    allocator->AddRef();
    if (Allocator != nullptr) Allocator->Release();
    Allocator = allocator;
    ReadOnly = readOnly;
    IMemInputPin *next = Grabber->OutputPin.Downstream;
    // Downstream is told the samples are read-only whatever upstream said, since they are
    // upstream's own buffers, passed on without a copy. With no output connected yet, OnConnected
    // passes the allocator on later.
    return next != nullptr ? next->NotifyAllocator(allocator, TRUE) : S_OK;
}

STDMETHODIMP R_CSampleGrabberInPin::GetAllocatorRequirements(ALLOCATOR_PROPERTIES *) { return E_NOTIMPL; }

// Runs on the thread that delivers the sample: the callback finishes before downstream sees the
// data. During a flush the sample reaches neither, and S_FALSE tells upstream to stop sending.
STDMETHODIMP R_CSampleGrabberInPin::Receive(IMediaSample *sample) {
    if (sample == nullptr) return E_POINTER;
    if (Flushing) return S_FALSE;
    Grabber->Grab(sample);
    IMemInputPin *next = Grabber->OutputPin.Downstream;
    return next != nullptr ? next->Receive(sample) : S_OK;
}

STDMETHODIMP R_CSampleGrabberInPin::ReceiveMultiple(IMediaSample **samples, long count, long *done) {
    if (samples == nullptr || done == nullptr) return E_POINTER;
    *done = 0;
    for (long i = 0; i < count; ++i) {
        HRESULT result = Receive(samples[i]);
        // S_FALSE also ends the batch, so the test is against S_OK and not FAILED(). If the third
        // of five samples gets S_FALSE, *done is 2.
        if (result != S_OK) return result;
        ++*done;
    }
    return S_OK;
}

STDMETHODIMP R_CSampleGrabberInPin::ReceiveCanBlock() {
    IMemInputPin *next = Grabber->OutputPin.Downstream;
    return next != nullptr ? next->ReceiveCanBlock() : S_FALSE;
}

// ---------------------------------------------------------------- the output pin

// The graph builder renders no pin whose name begins with '~': the owner of the graph connects the
// output itself, and rendering the graph opens no sound device behind it.
R_CSampleGrabberOutPin::R_CSampleGrabberOutPin(R_CSampleGrabber *filter)
    : R_CBasePin(filter, PINDIR_OUTPUT, L"~Out"), Grabber(filter) {}

// The input has to be connected first, as its type is the only one the output can deliver: samples
// are never converted.
HRESULT R_CSampleGrabberOutPin::CheckMediaType(const AM_MEDIA_TYPE *type) {
    return Grabber->InputPin.Connected != nullptr && MediaTypeMatches(type, &Grabber->InputPin.Type) ? S_OK
                                                                                                     : S_FALSE;
}

bool R_CSampleGrabberOutPin::GetOfferedType(AM_MEDIA_TYPE *out) {
    if (Grabber->InputPin.Connected == nullptr) return false;
    return SUCCEEDED(CopyMediaType(out, &Grabber->InputPin.Type));
}

HRESULT R_CSampleGrabberOutPin::OnConnected() {
    HRESULT result = Connected->QueryInterface(IID_IMemInputPin, (void **)&Downstream);
    if (FAILED(result)) {
        Downstream = nullptr;
        return result;
    }
    // When the input agreed its allocator before this connection, NotifyAllocator had no
    // downstream pin to tell, so it is told here.
    IMemAllocator *allocator = Grabber->InputPin.Allocator;
    if (allocator != nullptr) Downstream->NotifyAllocator(allocator, TRUE);
    return S_OK;
}

void R_CSampleGrabberOutPin::OnDisconnected() {
    if (Downstream != nullptr) Downstream->Release();
    Downstream = nullptr;
}

// ---------------------------------------------------------------- the filter

R_CSampleGrabber::R_CSampleGrabber()
    : R_CBaseFilter(SAMPLE_GRABBER_CLSID), InputPin(this), OutputPin(this) {}

// The pointer is returned without an added reference. The valid indexes, 0 and 1, must agree with
// GetPinCount.
IPin *R_CSampleGrabber::GetPin(int index) {
    if (index == 0) return static_cast<IPin *>(&InputPin);
    if (index == 1) return static_cast<IPin *>(&OutputPin);
    return nullptr;
}

HRESULT R_CSampleGrabber::SetAcceptedMediaType(const AM_MEDIA_TYPE *type) {
    if (type == nullptr) return E_POINTER;
    // An existing connection was checked against the old type, so the type cannot change under it.
    if (InputPin.Connected != nullptr) return VFW_E_ALREADY_CONNECTED;
    Accepted = {};
    // Only the two GUIDs are taken, so Accepted keeps no pointer into the caller's format block.
    Accepted.majortype = type->majortype;
    Accepted.subtype = type->subtype;
    return S_OK;
}

HRESULT R_CSampleGrabber::SetCallback(SAMPLE_GRAB_CALLBACK callback, void *user) {
    // Grab holds the same lock while it calls back, so this waits for a running callback. Once
    // another thread's SetCallback(nullptr, nullptr) returns, the old user pointer is no longer
    // used, and ReleaseDecode can go on to free what lies behind it.
    EnterCriticalSection(&Lock);
    Callback = callback;
    CallbackUser = user;
    LeaveCriticalSection(&Lock);
    return S_OK;
}

// On success the caller has a format block to free, as TakeGrabbedFormat does with FreeMediaType.
HRESULT R_CSampleGrabber::GetConnectedMediaType(AM_MEDIA_TYPE *type) {
    if (type == nullptr) return E_POINTER;
    return InputPin.ConnectionMediaType(type);
}

// A sample without readable bytes skips the callback, but Receive still passes it on. The length
// is the filled part, not the buffer's size: 1000 bytes in a 4096-byte buffer are reported as
// 1000. The callback has to copy what it wants to keep, because the buffer belongs to the sample.
void R_CSampleGrabber::Grab(IMediaSample *sample) {
    BYTE *data = nullptr;
    if (FAILED(sample->GetPointer(&data)) || data == nullptr) return;
    long length = sample->GetActualDataLength();
    if (length <= 0) return;
    EnterCriticalSection(&Lock);
    if (Callback != nullptr) Callback(data, length, CallbackUser);
    LeaveCriticalSection(&Lock);
}

R_CSampleGrabber *CreateSampleGrabber() { return NewTrackedFilter<R_CSampleGrabber>(RV_HERE); }

}  // namespace Ruvio
