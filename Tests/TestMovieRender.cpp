// The engine's DirectShow renderer filter on its own: the media types it takes, the frame buffer
// and planes it makes, and samples from the platform's memory allocator copied in the right row
// order, YUV samples converted to XRGB or split into planes.
#include "RvMemory.h"
#include "RvMovieRenderWin.h"

#include <gtest/gtest.h>
#include <dshow.h>
#include <windows.h>

#include <cstring>
#include <vector>

using namespace Ruvio;

namespace {

// A video media type for the tests to hand to the filter. pbFormat points at the Info member of
// the same object, so the object has to outlive each use of Type, and a copy would still point at
// the original's Info. The format block is not task memory and must not be freed as such.
// biCompression and biSizeImage stay zero, which leaves the subtype and the dimensions to describe
// the frame.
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
        // For RGB a positive height means rows stored bottom up and a negative one top down, so
        // tests pass -3 for a top-down picture of three rows.
        Info.bmiHeader.biHeight = height;
        Info.bmiHeader.biBitCount = (WORD)bits;
        Info.bmiHeader.biPlanes = 1;
    }
};

// Gives each test a fresh filter and checks afterwards that it went away completely: no references
// left, and the engine's allocation count back where it started.
class MovieRender : public ::testing::Test {
protected:
    void SetUp() override {
        CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        // Taken before the filter is created, so that the filter's own memory counts as a leak if
        // it survives TearDown.
        allocs = GetAllocCount();
        filter = CreateMovieRenderFilter(nullptr, nullptr);
        ASSERT_NE(filter, nullptr);
    }
    void TearDown() override {
        if (filter != nullptr) {
            // Release returns the references that remain. Zero means the test gave back what it
            // took, and it has to happen before the allocation count is compared.
            EXPECT_EQ(filter->Release(), 0u);
        }
        EXPECT_EQ(GetAllocCount(), allocs);
        CoUninitialize();
    }
    int allocs = 0;
    R_CMovieRender *filter = nullptr;
};

// YUV subtypes are their FOURCC followed by the standard media-type suffix.
GUID FourccSubtype(const char *fourcc) {
    // YUY2 already has the standard suffix, so replacing Data1 alone gives the GUID of another
    // FOURCC.
    GUID id = MEDIASUBTYPE_YUY2;
    // The first character goes into the lowest byte: "YV12" becomes 0x32315659. The casts to
    // uint8_t keep a char with its top bit set from spreading sign bits over the others.
    id.Data1 = (DWORD)(uint8_t)fourcc[0] | (DWORD)(uint8_t)fourcc[1] << 8 | (DWORD)(uint8_t)fourcc[2] << 16 |
               (DWORD)(uint8_t)fourcc[3] << 24;
    return id;
}

// CheckMediaType does two things on success: it accepts the type and records its layout in
// FrameKind. QueryAccept on the pin gives the same verdict without recording anything, and the
// test holds the two apart.
TEST_F(MovieRender, TakesRgbAndYuvVideo) {
    CLSID id;
    ASSERT_EQ(filter->GetClassID(&id), S_OK);
    const CLSID expected = {0x71771540, 0x2017, 0x11CF, {0xAE, 0x26, 0x00, 0x20, 0xAF, 0xD7, 0x97, 0x67}};
    EXPECT_TRUE(id == expected);
    EXPECT_EQ(filter->CheckMediaType(nullptr), E_POINTER);
    struct Row {
        GUID Subtype;
        int Kind;
    } rows[] = {
        {MEDIASUBTYPE_RGB24, 0}, {MEDIASUBTYPE_RGB32, 1}, {FourccSubtype("YV12"), 2},
        {FourccSubtype("NV12"), 3}, {FourccSubtype("YUY2"), 4}, {FourccSubtype("UYVY"), 5},
        {FourccSubtype("YVYU"), 6}, {FourccSubtype("NV11"), 7},
    };
    for (const Row &r : rows) {
        // The bit count is 16 for each row, even RGB24 and RGB32, so acceptance here depends on
        // the subtype and not on biBitCount.
        VideoType t(r.Subtype, 4, 4, 16);
        EXPECT_EQ(filter->CheckMediaType(&t.Type), S_OK) << r.Kind;
        EXPECT_EQ(filter->FrameKind, r.Kind);
    }
    VideoType rgb24(MEDIASUBTYPE_RGB24, 4, 4, 24), i420(FourccSubtype("I420"), 4, 4, 12);
    VideoType rgb565(MEDIASUBTYPE_RGB565, 4, 4, 16);
    VideoType audio(MEDIASUBTYPE_RGB32, 4, 4, 32);
    audio.Type.majortype = MEDIATYPE_Audio;
    // A format block of another kind is reported as E_INVALIDARG, while a wrong major type or
    // subtype gives E_FAIL.
    VideoType otherFormat(MEDIASUBTYPE_RGB32, 4, 4, 32);
    otherFormat.Type.formattype = FORMAT_WaveFormatEx;
    EXPECT_EQ(filter->CheckMediaType(&otherFormat.Type), E_INVALIDARG);
    EXPECT_EQ(filter->CheckMediaType(&audio.Type), E_FAIL);
    EXPECT_EQ(filter->CheckMediaType(&i420.Type), E_FAIL);
    EXPECT_EQ(filter->CheckMediaType(&rgb565.Type), E_FAIL);
    VideoType yuy2(MEDIASUBTYPE_YUY2, 4, 4, 16);
    IPin *pin = nullptr;
    ASSERT_EQ(filter->FindPin(L"In", &pin), S_OK);
    // FrameKind is still 7 from NV11, the last row accepted above. The three accept queries cover
    // a refused type and two of other kinds, so a query that recorded its kind would show.
    EXPECT_EQ(pin->QueryAccept(&i420.Type), S_FALSE);
    EXPECT_EQ(pin->QueryAccept(&rgb24.Type), S_OK);
    EXPECT_EQ(pin->QueryAccept(&yuy2.Type), S_OK);
    EXPECT_EQ(filter->FrameKind, 7);  // asking does not change the kind taken
    IMemInputPin *input = nullptr;
    ASSERT_EQ(pin->QueryInterface(IID_IMemInputPin, (void **)&input), S_OK);
    input->Release();
    pin->Release();
    IEnumPins *pins = nullptr;
    ASSERT_EQ(filter->EnumPins(&pins), S_OK);
    IPin *listed[2] = {};
    ULONG fetched = 0;
    // Two pins are asked for and one exists, so Next returns S_FALSE with one fetched, and only
    // listed[0] holds a reference to release.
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

// Rows are padded to four bytes: five RGB24 pixels take 15 bytes and get a pitch of 16, four take
// exactly 12, and five RGB32 pixels take 20. The sign of the height ends up in BottomUp, while
// Height is kept positive.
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
        // The check comes first because it records the FrameKind of this row. The same filter
        // takes all rows in turn, so a buffer of an earlier type that was not freed would show in
        // the allocation count at TearDown.
        ASSERT_EQ(filter->CheckMediaType(&t.Type), S_OK);
        ASSERT_EQ(filter->SetMediaType(&t.Type), S_OK);
        EXPECT_EQ(filter->Pitch, r.Pitch);
        EXPECT_EQ(filter->Height, 3);
        EXPECT_EQ(filter->BottomUp, r.BottomUp);
        EXPECT_NE(filter->FrameBuffer, nullptr);
        EXPECT_EQ(filter->Ready, 1);
    }
    // At four bytes a pixel this frame would need 40,000,000,000 bytes, more than 32 bits can
    // count, and the type is refused.
    VideoType hostile(MEDIASUBTYPE_RGB32, 100000, 100000, 32);
    EXPECT_EQ(filter->SetMediaType(&hostile.Type), E_INVALIDARG);
    VideoType empty(MEDIASUBTYPE_RGB32, 4, 4, 32);
    // The block itself is intact; only its stated size is too short for a VIDEOINFOHEADER, and
    // that alone must be enough to refuse it.
    empty.Type.cbFormat = 4;
    EXPECT_EQ(filter->SetMediaType(&empty.Type), E_INVALIDARG);
}

// Chroma sizes round down. YV12 and NV12 halve both directions (5x3 gives 2x1), the packed 4:2:2
// types halve only the width (5x3 gives 2x3), and NV11 quarters the width (9 gives 2). UVPitch is
// twice UVWidth because each chroma sample is a pair of bytes.
TEST_F(MovieRender, YuvTypesSizeTheirPlanes) {
    struct Row {
        const char *Fourcc;
        int Width, Height, UVWidth, UVHeight, UVPitch;
    } rows[] = {
        {"YV12", 5, 3, 2, 1, 4}, {"NV12", 6, 4, 3, 2, 6}, {"YUY2", 5, 3, 2, 3, 4},
        {"UYVY", 4, 2, 2, 2, 4}, {"YVYU", 3, 1, 1, 1, 2}, {"NV11", 6, 2, 1, 2, 2},
        {"NV11", 9, 1, 2, 1, 4},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(testing::Message() << r.Fourcc << " " << r.Width << "x" << r.Height);
        VideoType t(FourccSubtype(r.Fourcc), r.Width, r.Height, 16);
        ASSERT_EQ(filter->CheckMediaType(&t.Type), S_OK);
        ASSERT_EQ(filter->SetMediaType(&t.Type), S_OK);
        // The pitch is that of the XRGB frame the samples are converted to, four bytes a pixel,
        // and not that of the incoming YUV rows.
        EXPECT_EQ(filter->Pitch, r.Width * 4);
        EXPECT_EQ(filter->BottomUp, 0);  // YUV rows always run top down
        EXPECT_EQ(filter->NeedsXrgb, 1);
        EXPECT_EQ(filter->XrgbImage.Width, r.Width);
        EXPECT_NE(filter->XrgbImage.Pixels, nullptr);
        EXPECT_NE(filter->FrameBuffer, nullptr);
        EXPECT_EQ(filter->YWidth, r.Width);
        EXPECT_EQ(filter->YPitch, r.Width);
        EXPECT_EQ(filter->YHeight, r.Height);
        EXPECT_EQ(filter->UVWidth, r.UVWidth);
        EXPECT_EQ(filter->UVHeight, r.UVHeight);
        EXPECT_EQ(filter->UVPitch, r.UVPitch);
        // Without a graphics device that converts planes, frames only take the XRGB path.
        EXPECT_EQ(filter->NoPlanes, 1);
        EXPECT_EQ(filter->PlaneBlock, nullptr);
    }
    // Going back to RGB after YUV must also drop the conversion image, which the last row above
    // left allocated.
    VideoType rgb(MEDIASUBTYPE_RGB32, 4, 4, 32);
    ASSERT_EQ(filter->CheckMediaType(&rgb.Type), S_OK);
    ASSERT_EQ(filter->SetMediaType(&rgb.Type), S_OK);
    EXPECT_EQ(filter->NeedsXrgb, 0);
    EXPECT_EQ(filter->XrgbImage.Pixels, nullptr);
}

// A sample of the platform's memory allocator holding the given bytes.
struct MadeSample {
    IMemAllocator *Allocator = nullptr;
    IMediaSample *Sample = nullptr;
    // EXPECT is used because gtest's fatal assertions cannot stand in a constructor.
    explicit MadeSample(const std::vector<uint8_t> &bytes) {
        EXPECT_EQ(CoCreateInstance(CLSID_MemoryAllocator, nullptr, CLSCTX_INPROC_SERVER,
                                   IID_IMemAllocator, (void **)&Allocator),
                  S_OK);
        ALLOCATOR_PROPERTIES wanted = {1, (long)bytes.size(), 1, 0}, got = {};
        EXPECT_EQ(Allocator->SetProperties(&wanted, &got), S_OK);
        // The allocator hands out buffers only once it is committed, and its properties have to be
        // set before that.
        EXPECT_EQ(Allocator->Commit(), S_OK);
        EXPECT_EQ(Allocator->GetBuffer(&Sample, nullptr, nullptr, 0), S_OK);
        BYTE *data = nullptr;
        Sample->GetPointer(&data);
        std::memcpy(data, bytes.data(), bytes.size());
        // The length of the valid data is set separately from the buffer size; this is how a test
        // makes a sample too short for its frame.
        Sample->SetActualDataLength((long)bytes.size());
    }
    ~MadeSample() {
        // The sample goes back to its allocator before the allocator is decommitted and released.
        Sample->Release();
        Allocator->Decommit();
        Allocator->Release();
    }
};

// The frame as the image-buffer converter makes it.
std::vector<uint8_t> DecodedNv12(const std::vector<uint8_t> &frame, int width, int height) {
    IMAGE_BUFFER image = {};
    EXPECT_EQ(CreateXrgb8ImageBuffer(width, height, &image), 0);
    EXPECT_EQ(DecodeNV12FrameToImageBuffer(frame.data(), width, height, &image), 0);
    const uint8_t *pixels = static_cast<const uint8_t *>(image.Pixels);
    // Whole rows are copied at the image's own pitch, so a comparison with FrameBuffer also
    // requires both to use the same pitch.
    std::vector<uint8_t> bytes(pixels, pixels + (size_t)image.Pitch * height);
    // The image is released after the copy, or TearDown would count it as a leak.
    ReleaseImageBuffer(&image);
    return bytes;
}

TEST_F(MovieRender, YuvSamplesBecomeXrgbFramesAndPlanes) {
    VideoType t(MEDIASUBTYPE_NV12, 4, 2, 12);  // a positive height does not turn YUV rows over
    ASSERT_EQ(filter->CheckMediaType(&t.Type), S_OK);
    ASSERT_EQ(filter->SetMediaType(&t.Type), S_OK);
    // A 4x2 NV12 frame is 12 bytes: eight of luma, then one row of two interleaved chroma pairs.
    const std::vector<uint8_t> first = {16, 60, 120, 235, 90, 100, 110, 120, 40, 200, 220, 30};
    const std::vector<uint8_t> second = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};

    // Eleven of the twelve bytes. The filter still answers S_OK, so NewFrame is what tells that
    // the sample was dropped.
    MadeSample shortSample(std::vector<uint8_t>(first.begin(), first.end() - 1));
    EXPECT_EQ(filter->DoRenderSample(shortSample.Sample), S_OK);
    EXPECT_EQ(filter->NewFrame, 0);  // too short for its frame: dropped

    MadeSample one(first);
    EXPECT_EQ(filter->DoRenderSample(one.Sample), S_OK);
    EXPECT_EQ(filter->NewFrame, 1);
    std::vector<uint8_t> expected = DecodedNv12(first, 4, 2);
    EXPECT_EQ(std::memcmp(filter->FrameBuffer, expected.data(), expected.size()), 0);

    // With a device that converts planes, later frames only go to the planes.
    filter->NoPlanes = 0;
    // Clearing NoPlanes allocates nothing by itself; the buffers have to be made again before
    // PlaneBlock exists.
    filter->MakeBuffers();
    ASSERT_NE(filter->PlaneBlock, nullptr);
    // The chroma follows the luma directly in one block: a pitch of 4 times 2 rows is 8.
    ASSERT_EQ(filter->UVPlane, filter->PlaneBlock + 8);
    // The flag is still set from the first frame and would otherwise hide a second one that never
    // arrived.
    filter->NewFrame = 0;
    MadeSample two(second);
    EXPECT_EQ(filter->DoRenderSample(two.Sample), S_OK);
    EXPECT_EQ(filter->NewFrame, 1);
    // NV12 already has the layout of the planes, so the block must equal the sample byte for byte.
    EXPECT_EQ(std::memcmp(filter->PlaneBlock, second.data(), 12), 0);
    // The XRGB frame still shows the first sample, which proves that the second was not converted
    // as well.
    EXPECT_EQ(std::memcmp(filter->FrameBuffer, expected.data(), expected.size()), 0);
    EXPECT_EQ(filter->DoRenderSample(nullptr), E_POINTER);
}

// Takes the route of a real graph, through the pin's connection and Receive, where the other tests
// call the filter directly. The positive height of 3 makes the type bottom up, so the filter has
// to reverse the rows.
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
    // One buffer of 24 bytes: two pixels of four bytes in each of three rows.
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
    // Receive delivers only while the filter runs; the same sample refused above is now taken.
    filter->Run(0);
    EXPECT_EQ(input->Receive(sample), S_OK);
    EXPECT_EQ(filter->NewFrame, 1);
    const uint32_t *frame = reinterpret_cast<const uint32_t *>(filter->FrameBuffer);
    // The last stored row, 0x555555 and 0x666666, comes out first. With two pixels a row, index 4
    // is the start of the third row, which holds the first stored one.
    EXPECT_EQ(frame[0], 0x555555u);
    EXPECT_EQ(frame[1], 0x666666u);
    EXPECT_EQ(frame[4], 0x111111u);
    EXPECT_EQ(input->Receive(nullptr), E_POINTER);
    filter->Stop();

    sample->Release();
    allocator->Decommit();
    allocator->Release();
    input->Release();
    // The pin is its own peer, so the connection has to be ended before the test gives up its last
    // reference to the pin.
    EXPECT_EQ(pin->Disconnect(), S_OK);
    pin->Release();
}

}  // namespace
