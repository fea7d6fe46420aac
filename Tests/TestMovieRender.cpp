// The engine's DirectShow renderer filter on its own: the media types it takes, the frame buffer
// it makes, and samples from the platform's memory allocator copied in the right row order.
#include "RvMemory.h"
#include "RvMovieRenderWin.h"

#include <gtest/gtest.h>
#include <dshow.h>
#include <windows.h>

#include <cstring>
#include <vector>

using namespace Ruvio;

namespace {

struct VideoType {
    AM_MEDIA_TYPE Type = {};
    VIDEOINFOHEADER Info = {};
    VideoType(const GUID &subtype, int width, int height, int bits) {
        Type.majortype = MEDIATYPE_Video;
        Type.subtype = subtype;
        Type.formattype = FORMAT_VideoInfo;
        Type.cbFormat = sizeof(Info);
        Type.pbFormat = reinterpret_cast<BYTE *>(&Info);
        Info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
        Info.bmiHeader.biWidth = width;
        Info.bmiHeader.biHeight = height;
        Info.bmiHeader.biBitCount = (WORD)bits;
        Info.bmiHeader.biPlanes = 1;
    }
};

class MovieRender : public ::testing::Test {
protected:
    void SetUp() override {
        CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        allocs = GetAllocCount();
        filter = CreateMovieRenderFilter(nullptr, nullptr);
        ASSERT_NE(filter, nullptr);
    }
    void TearDown() override {
        if (filter != nullptr) {
            EXPECT_EQ(filter->Release(), 0u);
        }
        EXPECT_EQ(GetAllocCount(), allocs);
        CoUninitialize();
    }
    int allocs = 0;
    R_CMovieRender *filter = nullptr;
};

TEST_F(MovieRender, TakesRgbVideoOnly) {
    CLSID id;
    ASSERT_EQ(filter->GetClassID(&id), S_OK);
    const CLSID expected = {0x71771540, 0x2017, 0x11CF, {0xAE, 0x26, 0x00, 0x20, 0xAF, 0xD7, 0x97, 0x67}};
    EXPECT_TRUE(id == expected);
    EXPECT_EQ(filter->CheckMediaType(nullptr), E_POINTER);
    VideoType rgb32(MEDIASUBTYPE_RGB32, 4, 4, 32), rgb24(MEDIASUBTYPE_RGB24, 4, 4, 24);
    VideoType yuy2(MEDIASUBTYPE_YUY2, 4, 4, 16);
    VideoType audio(MEDIASUBTYPE_RGB32, 4, 4, 32);
    audio.Type.majortype = MEDIATYPE_Audio;
    VideoType otherFormat(MEDIASUBTYPE_RGB32, 4, 4, 32);
    otherFormat.Type.formattype = FORMAT_WaveFormatEx;
    EXPECT_EQ(filter->CheckMediaType(&otherFormat.Type), E_INVALIDARG);
    EXPECT_EQ(filter->CheckMediaType(&audio.Type), E_FAIL);
    EXPECT_EQ(filter->CheckMediaType(&yuy2.Type), E_FAIL);
    EXPECT_EQ(filter->CheckMediaType(&rgb24.Type), S_OK);
    EXPECT_EQ(filter->FrameKind, 0);
    EXPECT_EQ(filter->CheckMediaType(&rgb32.Type), S_OK);
    EXPECT_EQ(filter->FrameKind, 1);
    IPin *pin = nullptr;
    ASSERT_EQ(filter->FindPin(L"In", &pin), S_OK);
    EXPECT_EQ(pin->QueryAccept(&yuy2.Type), S_FALSE);
    EXPECT_EQ(pin->QueryAccept(&rgb24.Type), S_OK);
    IMemInputPin *input = nullptr;
    ASSERT_EQ(pin->QueryInterface(IID_IMemInputPin, (void **)&input), S_OK);
    input->Release();
    pin->Release();
    IEnumPins *pins = nullptr;
    ASSERT_EQ(filter->EnumPins(&pins), S_OK);
    IPin *listed[2] = {};
    ULONG fetched = 0;
    EXPECT_EQ(pins->Next(2, listed, &fetched), S_FALSE);
    EXPECT_EQ(fetched, 1u);
    listed[0]->Release();
    pins->Release();
    // Positions pass through to the filter upstream; with none there is nothing to ask.
    IMediaSeeking *seeking = nullptr;
    ASSERT_EQ(filter->QueryInterface(IID_IMediaSeeking, (void **)&seeking), S_OK);
    LONGLONG duration = 0;
    EXPECT_EQ(seeking->GetDuration(&duration), E_NOTIMPL);
    seeking->Release();
}

TEST_F(MovieRender, FrameBufferPitchFollowsTheType) {
    struct Row {
        GUID Subtype;
        int Width, Height, Bits, Pitch, BottomUp;
    } rows[] = {
        {MEDIASUBTYPE_RGB24, 5, 3, 24, 16, 1},
        {MEDIASUBTYPE_RGB24, 4, -3, 24, 12, 0},
        {MEDIASUBTYPE_RGB32, 5, 3, 32, 20, 1},
    };
    for (const Row &r : rows) {
        VideoType t(r.Subtype, r.Width, r.Height, r.Bits);
        ASSERT_EQ(filter->CheckMediaType(&t.Type), S_OK);
        ASSERT_EQ(filter->SetMediaType(&t.Type), S_OK);
        EXPECT_EQ(filter->Pitch, r.Pitch);
        EXPECT_EQ(filter->Height, 3);
        EXPECT_EQ(filter->BottomUp, r.BottomUp);
        EXPECT_NE(filter->FrameBuffer, nullptr);
        EXPECT_EQ(filter->Ready, 1);
    }
    VideoType hostile(MEDIASUBTYPE_RGB32, 100000, 100000, 32);
    EXPECT_EQ(filter->SetMediaType(&hostile.Type), E_INVALIDARG);
    VideoType empty(MEDIASUBTYPE_RGB32, 4, 4, 32);
    empty.Type.cbFormat = 4;
    EXPECT_EQ(filter->SetMediaType(&empty.Type), E_INVALIDARG);
}

TEST_F(MovieRender, BottomUpSamplesArriveTopDown) {
    VideoType t(MEDIASUBTYPE_RGB32, 2, 3, 32);
    IPin *pin = nullptr;
    ASSERT_EQ(filter->FindPin(L"In", &pin), S_OK);
    // Any pin will do as the other end; the renderer only keeps it.
    ASSERT_EQ(pin->ReceiveConnection(pin, &t.Type), S_OK);
    EXPECT_EQ(pin->ReceiveConnection(pin, &t.Type), VFW_E_ALREADY_CONNECTED);

    IMemAllocator *allocator = nullptr;
    ASSERT_EQ(CoCreateInstance(CLSID_MemoryAllocator, nullptr, CLSCTX_INPROC_SERVER,
                               IID_IMemAllocator, (void **)&allocator),
              S_OK);
    ALLOCATOR_PROPERTIES wanted = {1, 24, 1, 0}, got = {};
    ASSERT_EQ(allocator->SetProperties(&wanted, &got), S_OK);
    ASSERT_EQ(allocator->Commit(), S_OK);
    IMediaSample *sample = nullptr;
    ASSERT_EQ(allocator->GetBuffer(&sample, nullptr, nullptr, 0), S_OK);
    BYTE *data = nullptr;
    sample->GetPointer(&data);
    const uint32_t rows[3][2] = {{0x111111, 0x222222}, {0x333333, 0x444444}, {0x555555, 0x666666}};
    std::memcpy(data, rows, sizeof(rows));  // stored bottom row first
    sample->SetActualDataLength(sizeof(rows));

    IMemInputPin *input = nullptr;
    ASSERT_EQ(pin->QueryInterface(IID_IMemInputPin, (void **)&input), S_OK);
    EXPECT_EQ(input->Receive(sample), S_FALSE);  // a stopped renderer takes nothing
    EXPECT_EQ(filter->NewFrame, 0);
    filter->Run(0);
    EXPECT_EQ(input->Receive(sample), S_OK);
    EXPECT_EQ(filter->NewFrame, 1);
    const uint32_t *frame = reinterpret_cast<const uint32_t *>(filter->FrameBuffer);
    EXPECT_EQ(frame[0], 0x555555u);
    EXPECT_EQ(frame[1], 0x666666u);
    EXPECT_EQ(frame[4], 0x111111u);
    EXPECT_EQ(input->Receive(nullptr), E_POINTER);
    filter->Stop();

    sample->Release();
    allocator->Decommit();
    allocator->Release();
    input->Release();
    EXPECT_EQ(pin->Disconnect(), S_OK);
    pin->Release();
}

}  // namespace
