// A DirectShow pass-through filter that hands every sample it receives to a callback before it
// passes the sample on downstream.
#pragma once

#include "RvUseCStrmBaseFilter.h"

namespace Ruvio {

// One sample's bytes, with the user pointer given to SetCallback.
typedef void (*SAMPLE_GRAB_CALLBACK)(const uint8_t *data, long length, void *user);

class R_CSampleGrabber;

class R_CSampleGrabberInPin : public R_CBasePin, public IMemInputPin {
public:
    explicit R_CSampleGrabberInPin(R_CSampleGrabber *filter);
    virtual ~R_CSampleGrabberInPin();
    HRESULT CheckMediaType(const AM_MEDIA_TYPE *type) override;
    void OnDisconnected() override;

    STDMETHODIMP QueryInterface(REFIID riid, void **out) override;
    STDMETHODIMP_(ULONG) AddRef() override;
    STDMETHODIMP_(ULONG) Release() override;
    STDMETHODIMP EndOfStream() override;
    STDMETHODIMP BeginFlush() override;
    STDMETHODIMP EndFlush() override;
    STDMETHODIMP NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) override;

    // IMemInputPin.
    STDMETHODIMP GetAllocator(IMemAllocator **allocator) override;
    STDMETHODIMP NotifyAllocator(IMemAllocator *allocator, BOOL readOnly) override;
    STDMETHODIMP GetAllocatorRequirements(ALLOCATOR_PROPERTIES *props) override;
    STDMETHODIMP Receive(IMediaSample *sample) override;
    STDMETHODIMP ReceiveMultiple(IMediaSample **samples, long count, long *done) override;
    STDMETHODIMP ReceiveCanBlock() override;

    R_CSampleGrabber *Grabber;
    IMemAllocator *Allocator = nullptr;  // the one upstream chose
    BOOL ReadOnly = FALSE;
};

// Offers downstream the type its input pin was connected with.
class R_CSampleGrabberOutPin : public R_CBasePin {
public:
    explicit R_CSampleGrabberOutPin(R_CSampleGrabber *filter);
    HRESULT CheckMediaType(const AM_MEDIA_TYPE *type) override;
    bool GetOfferedType(AM_MEDIA_TYPE *out) override;
    HRESULT OnConnected() override;
    void OnDisconnected() override;

    R_CSampleGrabber *Grabber;
    IMemInputPin *Downstream = nullptr;
};

class R_CSampleGrabber : public R_CBaseFilter {
public:
    R_CSampleGrabber();
    int GetPinCount() override { return 2; }
    IPin *GetPin(int index) override;

    // The major type and subtype (null GUIDs match anything) the input pin takes.
    HRESULT SetAcceptedMediaType(const AM_MEDIA_TYPE *type);
    HRESULT SetCallback(SAMPLE_GRAB_CALLBACK callback, void *user);
    // The input pin's connection type; VFW_E_NOT_CONNECTED before it is connected.
    HRESULT GetConnectedMediaType(AM_MEDIA_TYPE *type);
    void Grab(IMediaSample *sample);

    R_CSampleGrabberInPin InputPin;
    R_CSampleGrabberOutPin OutputPin;
    AM_MEDIA_TYPE Accepted = {};
    SAMPLE_GRAB_CALLBACK Callback = nullptr;
    void *CallbackUser = nullptr;
};

// Null when it cannot be made.
R_CSampleGrabber *CreateSampleGrabber();

}  // namespace Ruvio
