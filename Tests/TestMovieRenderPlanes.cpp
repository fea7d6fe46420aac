// The DirectShow renderer's YUV frames as Y and UV plane graphs on a device with shaders: through
// the YUV filter they show the colours of the renderer's own XRGB conversion, in every YUV layout
// the renderer takes; planes that cannot be shown are given up for the colour path.
// RUVIO_TEST_NEEDS_WINDOW
// RUVIO_TEST_DRAWS_ON_DEVICE
#include "D3D11TestDevice.h"
#include "RvGraphics.h"
#include "RvGraphicsFilter.h"
#include "RvGraphicsFilterD3D11.h"
#include "RvHandle.h"
#include "RvMovie.h"
#include "RvMovieRenderWin.h"
#include "RvWindow.h"
#include "EngineTestSupport.h"
#include "TestSupport.h"

#include <gtest/gtest.h>
#include <dshow.h>
#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <vector>

using namespace Ruvio;

namespace {

typedef std::vector<uint8_t> Bytes;

class MovieRenderPlanes : public ::testing::Test {
protected:
    static void SetUpTestSuite() { RuvioTest::StartEngineInSoftware(); }
    static void TearDownTestSuite() { RuvioTest::EndEngineInSoftware(); }
};

GUID FourccSubtype(const char *fourcc) {
    GUID id = MEDIASUBTYPE_YUY2;
    id.Data1 = (DWORD)(uint8_t)fourcc[0] | (DWORD)(uint8_t)fourcc[1] << 8 | (DWORD)(uint8_t)fourcc[2] << 16 |
               (DWORD)(uint8_t)fourcc[3] << 24;
    return id;
}

// A renderer connected (as far as it knows) to video of the given layout, with planes wanted.
struct PlaneRenderer {
    R_CMovieRender *Filter = nullptr;
    AM_MEDIA_TYPE Type = {};
    VIDEOINFOHEADER Info = {};
    PlaneRenderer(const char *fourcc, int width, int height) {
        Filter = CreateMovieRenderFilter(nullptr, nullptr);
        Type.majortype = MEDIATYPE_Video;
        Type.subtype = FourccSubtype(fourcc);
        Type.formattype = FORMAT_VideoInfo;
        Type.cbFormat = sizeof(Info);
        Type.pbFormat = reinterpret_cast<BYTE *>(&Info);
        Info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
        Info.bmiHeader.biWidth = width;
        Info.bmiHeader.biHeight = height;
        Info.bmiHeader.biBitCount = 16;
        Info.bmiHeader.biPlanes = 1;
        EXPECT_EQ(Filter->CheckMediaType(&Type), S_OK);
        EXPECT_EQ(Filter->SetMediaType(&Type), S_OK);
        Filter->NoPlanes = 0;
        Filter->MakeBuffers();
    }
    ~PlaneRenderer() { EXPECT_EQ(Filter->Release(), 0u); }
};

// A sample of the platform's memory allocator holding the given bytes.
struct MadeSample {
    IMemAllocator *Allocator = nullptr;
    IMediaSample *Sample = nullptr;
    explicit MadeSample(const Bytes &bytes) {
        EXPECT_EQ(CoCreateInstance(CLSID_MemoryAllocator, nullptr, CLSCTX_INPROC_SERVER, IID_IMemAllocator,
                                   (void **)&Allocator),
                  S_OK);
        ALLOCATOR_PROPERTIES wanted = {1, (long)bytes.size(), 1, 0}, got = {};
        EXPECT_EQ(Allocator->SetProperties(&wanted, &got), S_OK);
        EXPECT_EQ(Allocator->Commit(), S_OK);
        EXPECT_EQ(Allocator->GetBuffer(&Sample, nullptr, nullptr, 0), S_OK);
        BYTE *data = nullptr;
        Sample->GetPointer(&data);
        std::memcpy(data, bytes.data(), bytes.size());
        Sample->SetActualDataLength((long)bytes.size());
    }
    ~MadeSample() {
        Sample->Release();
        Allocator->Decommit();
        Allocator->Release();
    }
};

Bytes RandomFrame(size_t size, uint32_t seed) {
    Bytes frame(size);
    for (uint8_t &b : frame) {
        seed = seed * 1664525u + 1013904223u;
        b = (uint8_t)(seed >> 24);
    }
    return frame;
}

// A movie record that shows the renderer's frames through the graphics core's frame callback.
struct PlainMovie {
    MOVIE_RECORD Record;
    PlainMovie() {
        std::memset(&Record, 0, sizeof(Record));
        Record.YPlaneGraph = Record.UVPlaneGraph = -1;
        Record.NewFrame = 1;
    }
    ~PlainMovie() {
        if (Record.YPlaneGraph != -1) DeleteHandle(Record.YPlaneGraph);
        if (Record.UVPlaneGraph != -1) DeleteHandle(Record.UVPlaneGraph);
    }
};

std::vector<uint32_t> ReadGraph(int graph) {
    std::vector<uint32_t> out;
    IMAGE_BUFFER read;
    if (CopyGraphRectToImage(graph, &read, nullptr) != 0) return out;
    for (int y = 0; y < read.Height; ++y)
        for (int x = 0; x < read.Width; ++x) out.push_back(FilterRow(&read, y)[x]);
    ReleaseImageBuffer(&read);
    return out;
}

TEST_F(MovieRenderPlanes, PlanesThroughTheYuvFilterShowTheXrgbFrame) {
    ASSERT_EQ(RuvioTest::StartDirect3D11(), 0);
    ASSERT_EQ(CurrentDrawState.ShadersAvailable, 1);
    const int W = 64, H = 48;
    const struct {
        const char *Fourcc;
        size_t Bytes;
    } kinds[] = {{"YV12", W * H * 3 / 2}, {"NV12", W * H * 3 / 2}, {"YUY2", W * H * 2},
                 {"UYVY", W * H * 2},     {"YVYU", W * H * 2},     {"NV11", W * H * 3 / 2}};
    GRAPH_CREATE_PARAMS params;
    InitGraphCreateParamsFixed(&params, 32, 1, 0);
    for (const auto &k : kinds) {
        SCOPED_TRACE(k.Fourcc);
        PlaneRenderer renderer(k.Fourcc, W, H);
        ASSERT_NE(renderer.Filter->PlaneBlock, nullptr);
        MadeSample sample(RandomFrame(k.Bytes, 7));
        ASSERT_EQ(renderer.Filter->DoRenderSample(sample.Sample), S_OK);
        // The first frame also arrives in colour, as the XRGB path shows it.
        const uint32_t *xrgb = reinterpret_cast<const uint32_t *>(renderer.Filter->FrameBuffer);

        PlainMovie movie;
        ASSERT_EQ(TransferRendererPlanes(&movie.Record, renderer.Filter), 0);
        ASSERT_NE(movie.Record.YPlaneGraph, -1);
        ASSERT_NE(movie.Record.UVPlaneGraph, -1);
        int graph = CreateBlankGraph(&params, W, H, 0, 0, 0, 0, 0);
        ASSERT_NE(graph, -1);
        ASSERT_EQ(MovieFrameToGraph(&movie.Record, graph), 0);
        EXPECT_TRUE(D3D11FilterShaderLoaded("Y2uv1ToRgb.pso"));
        std::vector<uint32_t> shown = ReadGraph(graph);
        ASSERT_EQ(shown.size(), (size_t)(W * H));
        int misses = 0;
        for (int i = 0; i < W * H && misses < 4; ++i)
            for (int shift = 0; shift < 24; shift += 8)
                if (std::abs((int)(shown[i] >> shift & 255) - (int)(xrgb[i] >> shift & 255)) > 1) {
                    ADD_FAILURE() << "pixel " << i << ": XRGB " << std::hex << xrgb[i] << ", planes " << shown[i];
                    ++misses;
                    break;
                }
        EXPECT_EQ(DeleteHandle(graph), 0);
    }
    RuvioTest::StopDirect3D11(true);
}

// A frame too narrow for a chroma plane cannot go to the device as planes: the renderer gives its
// planes up and the next frame arrives in colour.
TEST_F(MovieRenderPlanes, PlanesThatCannotBeShownGiveWayToColour) {
    ASSERT_EQ(RuvioTest::StartDirect3D11(), 0);
    PlaneRenderer renderer("NV12", 1, 4);
    ASSERT_NE(renderer.Filter->PlaneBlock, nullptr);
    MadeSample first(Bytes(6, 100));
    ASSERT_EQ(renderer.Filter->DoRenderSample(first.Sample), S_OK);
    PlainMovie movie;
    EXPECT_EQ(TransferRendererPlanes(&movie.Record, renderer.Filter), -1);
    EXPECT_EQ(renderer.Filter->PlaneBlock, nullptr);
    EXPECT_EQ(renderer.Filter->NoPlanes, 1);
    EXPECT_EQ(movie.Record.YPlaneGraph, -1);
    EXPECT_EQ(movie.Record.UVPlaneGraph, -1);
    renderer.Filter->NewFrame = 0;
    MadeSample second(Bytes(6, 200));
    ASSERT_EQ(renderer.Filter->DoRenderSample(second.Sample), S_OK);
    EXPECT_EQ(renderer.Filter->NewFrame, 1);
    EXPECT_EQ(renderer.Filter->PlaneBlock, nullptr);
    RuvioTest::StopDirect3D11(true);
}

}  // namespace
