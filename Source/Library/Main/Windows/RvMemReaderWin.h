// A DirectShow source filter over a block of memory: one output pin that offers one stream type
// and serves it through IAsyncReader, for a parser downstream to pull from.
#pragma once

#include "RvUseCStrmBaseFilter.h"

namespace Ruvio {

// Bytes in memory read at any position, as fast as asked. It does not own the bytes.
class R_CMemStream {
public:
    R_CMemStream(const uint8_t *data, LONGLONG length) : Data(data), Length(length) {}
    // S_OK when all was read, S_FALSE when the end cut it short.
    HRESULT Read(LONGLONG position, LONG length, BYTE *out, LONG *got) const;

    const uint8_t *Data;
    LONGLONG Length;
};

R_CMemStream *CreateMemStream(const uint8_t *data, LONGLONG length);
void DeleteMemStream(R_CMemStream *stream);

class R_CMemReader;

// The reader's output pin. Requests are read at once and wait in a queue for WaitForNext.
class R_CMemReaderPin : public R_CBasePin, public IAsyncReader {
public:
    R_CMemReaderPin(R_CMemReader *filter, R_CMemStream *stream, const AM_MEDIA_TYPE *type);
    virtual ~R_CMemReaderPin();
    HRESULT CheckMediaType(const AM_MEDIA_TYPE *type) override;
    bool GetOfferedType(AM_MEDIA_TYPE *out) override;
    bool HasQueueEvent() const { return QueueEvent != nullptr; }

    STDMETHODIMP QueryInterface(REFIID riid, void **out) override;
    STDMETHODIMP_(ULONG) AddRef() override;
    STDMETHODIMP_(ULONG) Release() override;
    STDMETHODIMP BeginFlush() override;
    STDMETHODIMP EndFlush() override;

    // IAsyncReader.
    STDMETHODIMP RequestAllocator(IMemAllocator *preferred, ALLOCATOR_PROPERTIES *props,
                                  IMemAllocator **actual) override;
    STDMETHODIMP Request(IMediaSample *sample, DWORD_PTR user) override;
    STDMETHODIMP WaitForNext(DWORD timeout, IMediaSample **sample, DWORD_PTR *user) override;
    STDMETHODIMP SyncReadAligned(IMediaSample *sample) override;
    STDMETHODIMP SyncRead(LONGLONG position, LONG length, BYTE *buffer) override;
    STDMETHODIMP Length(LONGLONG *total, LONGLONG *available) override;

private:
    struct DONE_REQUEST {
        IMediaSample *Sample;
        DWORD_PTR User;
        HRESULT Result;
    };
    static const int kQueueCapacity = 256;

    HRESULT FillSample(IMediaSample *sample);

    R_CMemStream *Stream;
    AM_MEDIA_TYPE Offered = {};
    CRITICAL_SECTION QueueLock;
    HANDLE QueueEvent;
    DONE_REQUEST Queue[kQueueCapacity] = {};
    int QueueStart = 0;
    int QueueCount = 0;
};

class R_CMemReader : public R_CBaseFilter {
public:
    R_CMemReader(R_CMemStream *stream, const AM_MEDIA_TYPE *type);
    int GetPinCount() override { return 1; }
    IPin *GetPin(int index) override { return index == 0 ? static_cast<IPin *>(&OutputPin) : nullptr; }

    R_CMemReaderPin OutputPin;
};

// A reader over the stream that offers the type (major type and subtype); null when it cannot be made.
R_CMemReader *CreateMemReader(R_CMemStream *stream, const AM_MEDIA_TYPE *type);

}  // namespace Ruvio
