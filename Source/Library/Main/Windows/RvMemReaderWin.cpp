// A DirectShow source filter over a block of memory, read through IAsyncReader.
#include "RvMemReaderWin.h"

#include <cstring>

namespace Ruvio {

namespace {

// {6B1D4E7A-3C52-4F0B-9A21-52D6E0C4A811}: the engine's memory reader.
const CLSID MEM_READER_CLSID = {0x6b1d4e7a, 0x3c52, 0x4f0b, {0x9a, 0x21, 0x52, 0xd6, 0xe0, 0xc4, 0xa8, 0x11}};
// A byte offset times 10,000,000 gives the sample time, so byte 512 is time 5,120,000,000.
const LONGLONG kUnitsPerByte = 10000000;  // sample times of a pull pin are byte offsets in these units

}  // namespace

// ---------------------------------------------------------------- the stream

HRESULT R_CMemStream::Read(LONGLONG position, LONG length, BYTE *out, LONG *got) const {
    *got = 0;
    if (position < 0 || length < 0) return E_INVALIDARG;
    // At or past the end nothing can be copied; an empty read still counts as complete, and a
    // longer one reports S_FALSE with a count of zero.
    if (position >= Length) return length == 0 ? S_OK : S_FALSE;
    LONGLONG available = Length - position;
    // The comparison is made in 64 bits, so the cast only sees values below length. With 1000
    // bytes, a read of 200 at 900 copies 100 and returns S_FALSE.
    LONG count = available < length ? static_cast<LONG>(available) : length;
    if (count > 0) std::memcpy(out, Data + position, static_cast<size_t>(count));
    *got = count;
    return count == length ? S_OK : S_FALSE;
}

R_CMemStream *CreateMemStream(const uint8_t *data, LONGLONG length) {
    if (data == nullptr || length < 0) return nullptr;
    void *block = AllocTracked(sizeof(R_CMemStream), RV_HERE);
    // Placement new in a tracked block means the stream must go back through DeleteMemStream, not
    // through delete.
    return block ? new (block) R_CMemStream(data, length) : nullptr;
}

void DeleteMemStream(R_CMemStream *stream) {
    if (stream == nullptr) return;
    stream->~R_CMemStream();
    FreeTracked(stream);
}

// ---------------------------------------------------------------- the pin

R_CMemReaderPin::R_CMemReaderPin(R_CMemReader *filter, R_CMemStream *stream, const AM_MEDIA_TYPE *type)
    : R_CBasePin(filter, PINDIR_OUTPUT, L"Output"), Stream(stream) {
    // Only the two GUIDs are taken from the caller's type; its format block is not kept, hence
    // GUID_NULL below.
    Offered.majortype = type->majortype;
    Offered.subtype = type->subtype;
    Offered.bFixedSizeSamples = TRUE;
    Offered.lSampleSize = 1;
    Offered.formattype = GUID_NULL;
    InitializeCriticalSection(&QueueLock);
    // Auto-reset and initially unset: each successful wait clears it. A failed creation leaves
    // null, which CreateMemReader checks for.
    QueueEvent = CreateEventW(nullptr, FALSE, FALSE, nullptr);
}

R_CMemReaderPin::~R_CMemReaderPin() {
    // Entries nobody collected still hold the reference taken in Request. The walk wraps: start
    // 254 with 4 entries visits slots 254, 255, 0 and 1.
    for (int i = 0; i < QueueCount; ++i) Queue[(QueueStart + i) % kQueueCapacity].Sample->Release();
    if (QueueEvent != nullptr) CloseHandle(QueueEvent);
    DeleteCriticalSection(&QueueLock);
}

HRESULT R_CMemReaderPin::CheckMediaType(const AM_MEDIA_TYPE *type) {
    // A mismatch gives S_FALSE, which is a success code, so callers must compare with S_OK instead
    // of using SUCCEEDED.
    return type->majortype == Offered.majortype && type->subtype == Offered.subtype ? S_OK : S_FALSE;
}

bool R_CMemReaderPin::GetOfferedType(AM_MEDIA_TYPE *out) { return SUCCEEDED(CopyMediaType(out, &Offered)); }

STDMETHODIMP R_CMemReaderPin::QueryInterface(REFIID riid, void **out) {
    if (out == nullptr) return E_POINTER;
    if (riid == IID_IAsyncReader) {
        *out = static_cast<IAsyncReader *>(this);
        AddRef();
        return S_OK;
    }
    return R_CBasePin::QueryInterface(riid, out);
}

STDMETHODIMP_(ULONG) R_CMemReaderPin::AddRef() { return R_CBasePin::AddRef(); }
STDMETHODIMP_(ULONG) R_CMemReaderPin::Release() { return R_CBasePin::Release(); }

STDMETHODIMP R_CMemReaderPin::BeginFlush() {
    // The base call comes before the wake-up because a woken WaitForNext tests Flushing at once
    // and sleeps again if it is clear.
    R_CBasePin::BeginFlush();
    SetEvent(QueueEvent);  // a waiting WaitForNext returns
    return S_OK;
}

STDMETHODIMP R_CMemReaderPin::EndFlush() { return R_CBasePin::EndFlush(); }

STDMETHODIMP R_CMemReaderPin::RequestAllocator(IMemAllocator *preferred, ALLOCATOR_PROPERTIES *props,
                                               IMemAllocator **actual) {
    if (props == nullptr || actual == nullptr) return E_POINTER;
    *actual = nullptr;
    // Adjusting a copy leaves the caller's properties untouched; an alignment of 0 becomes 1, as
    // the allocator needs a real alignment.
    ALLOCATOR_PROPERTIES wanted = *props;
    if (wanted.cbAlign == 0) wanted.cbAlign = 1;
    IMemAllocator *allocator = preferred;
    // Either branch leaves this method owning one reference, which it releases on failure or
    // passes to the caller.
    if (allocator != nullptr)
        allocator->AddRef();
    else if (FAILED(CreateComObject(CLSID_MemoryAllocator, IID_IMemAllocator, (void **)&allocator)))
        return E_FAIL;
    ALLOCATOR_PROPERTIES granted = {};
    HRESULT result = allocator->SetProperties(&wanted, &granted);
    if (FAILED(result)) {
        allocator->Release();
        return result;
    }
    *actual = allocator;
    return S_OK;
}

// Turns the sample's start and stop times into a byte range and fills its buffer; Request and
// SyncReadAligned share it. Times 5,120,000,000 to 10,240,000,000 mean 512 bytes from offset 512.
HRESULT R_CMemReaderPin::FillSample(IMediaSample *sample) {
    REFERENCE_TIME start = 0, stop = 0;
    HRESULT result = sample->GetTime(&start, &stop);
    if (FAILED(result)) return result;
    BYTE *buffer = nullptr;
    if (FAILED(sample->GetPointer(&buffer)) || buffer == nullptr) return E_POINTER;
    LONGLONG position = start / kUnitsPerByte;
    LONGLONG length = (stop - start) / kUnitsPerByte;
    if (position < 0 || length < 0) return E_INVALIDARG;
    // Limiting to the buffer size prevents an overrun and also makes the cast to LONG below
    // lossless.
    if (length > sample->GetSize()) length = sample->GetSize();
    LONG got = 0;
    result = Stream->Read(position, static_cast<LONG>(length), buffer, &got);
    sample->SetActualDataLength(got);
    return result;
}

STDMETHODIMP R_CMemReaderPin::Request(IMediaSample *sample, DWORD_PTR user) {
    if (sample == nullptr) return E_POINTER;
    if (Flushing) return VFW_E_WRONG_STATE;
    // The read finishes here, on the caller's thread and outside the lock. Its result, even a
    // failure, is queued and comes out of WaitForNext, while Request itself returns S_OK.
    HRESULT result = FillSample(sample);
    EnterCriticalSection(&QueueLock);
    if (QueueCount == kQueueCapacity) {
        LeaveCriticalSection(&QueueLock);
        return E_OUTOFMEMORY;
    }
    // Taken only after the capacity check, so a refused sample carries no extra reference.
    sample->AddRef();
    // The ring wraps: with start 250 and 10 entries, the new one goes into slot 260 % 256 = 4.
    Queue[(QueueStart + QueueCount++) % kQueueCapacity] = {sample, user, result};
    LeaveCriticalSection(&QueueLock);
    SetEvent(QueueEvent);
    return S_OK;
}

STDMETHODIMP R_CMemReaderPin::WaitForNext(DWORD timeout, IMediaSample **sample, DWORD_PTR *user) {
    if (sample == nullptr || user == nullptr) return E_POINTER;
    *sample = nullptr;
    *user = 0;
    // A wake-up does not prove there is an entry: the event can stay set after its entry was taken
    // without waiting. So each pass checks the queue again, and each wait gets the full timeout.
    for (;;) {
        EnterCriticalSection(&QueueLock);
        if (QueueCount > 0) {
            DONE_REQUEST done = Queue[QueueStart];
            QueueStart = (QueueStart + 1) % kQueueCapacity;
            QueueCount--;
            LeaveCriticalSection(&QueueLock);
            // The queue's reference passes to the caller.
            *sample = done.Sample;
            *user = done.User;
            // During a flush, queued samples are still handed out, with an error code, so the
            // caller must release the sample even when the call fails.
            return Flushing ? VFW_E_WRONG_STATE : done.Result;
        }
        LeaveCriticalSection(&QueueLock);
        if (Flushing) return VFW_E_WRONG_STATE;
        if (WaitForSingleObject(QueueEvent, timeout) != WAIT_OBJECT_0) return VFW_E_TIMEOUT;
    }
}

STDMETHODIMP R_CMemReaderPin::SyncReadAligned(IMediaSample *sample) {
    if (sample == nullptr) return E_POINTER;
    return FillSample(sample);
}

STDMETHODIMP R_CMemReaderPin::SyncRead(LONGLONG position, LONG length, BYTE *buffer) {
    if (buffer == nullptr) return E_POINTER;
    LONG got = 0;
    // The byte count is dropped, so S_FALSE is the caller's only sign of a short read.
    return Stream->Read(position, length, buffer, &got);
}

STDMETHODIMP R_CMemReaderPin::Length(LONGLONG *total, LONGLONG *available) {
    if (total == nullptr || available == nullptr) return E_POINTER;
    *total = *available = Stream->Length;
    return S_OK;
}

// ---------------------------------------------------------------- the filter

R_CMemReader::R_CMemReader(R_CMemStream *stream, const AM_MEDIA_TYPE *type)
    : R_CBaseFilter(MEM_READER_CLSID), OutputPin(this, stream, type) {}

R_CMemReader *CreateMemReader(R_CMemStream *stream, const AM_MEDIA_TYPE *type) {
    if (stream == nullptr || type == nullptr) return nullptr;
    // The pin keeps the bare stream pointer and never deletes it, so the stream and its bytes must
    // outlive the reader.
    R_CMemReader *reader = NewTrackedFilter<R_CMemReader>(RV_HERE, stream, type);
    // The queue's event is what a waiting parser sleeps on: without it there is no reader.
    if (reader != nullptr && !reader->OutputPin.HasQueueEvent()) {
        reader->Release();
        return nullptr;
    }
    return reader;
}

}  // namespace Ruvio
