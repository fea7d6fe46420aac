// A movie that the platform's filter graph decodes to YUV video: on a device with shaders its
// frames reach the movie graph as Y and UV planes, frame after frame, in the colours of the
// renderer's own XRGB conversion.
// RUVIO_TEST_NEEDS_WINDOW
// RUVIO_TEST_DRAWS_ON_DEVICE
#include "RvBaseImage.h"
#include "RvGraphics.h"
#include "RvGraphicsApiChoice.h"
#include "RvGraphicsFilter.h"
#include "RvMovie.h"
#include "RvMovieRenderWin.h"
#include "RvWindow.h"
#include "MovieFixture.h"
#include "TestSupport.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

using namespace Ruvio;

namespace {

using MovieFixture::AviOfFrames;
using MovieFixture::Bytes;

const int W = 64, H = 48;
const int FRAME_COUNT = 12;
const int FRAMES_PER_SECOND = 8;

// Frame i: diagonal ramps of luma and chroma that move with the frame number, so that every
// frame differs from the others everywhere.
uint8_t LumaAt(int i, int x, int y) { return (uint8_t)(16 + (x * 3 + y * 2 + i * 17) % 220); }
uint8_t CbAt(int i, int x, int y) { return (uint8_t)(40 + (x * 5 + i * 29) % 180); }
uint8_t CrAt(int i, int x, int y) { return (uint8_t)(40 + (y * 7 + i * 23) % 180); }

// The frame in the layout the file stores: YV12 (Y, V, U), I420 (Y, U, V) or YUY2.
Bytes FrameOf(const char *fourcc, int i) {
    Bytes f;
    if (std::strcmp(fourcc, "YUY2") == 0) {
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; x += 2) {
                f.push_back(LumaAt(i, x, y));
                f.push_back(CbAt(i, x / 2, y / 2));
                f.push_back(LumaAt(i, x + 1, y));
                f.push_back(CrAt(i, x / 2, y / 2));
            }
        return f;
    }
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) f.push_back(LumaAt(i, x, y));
    bool vFirst = std::strcmp(fourcc, "YV12") == 0;
    for (int plane = 0; plane < 2; ++plane)
        for (int y = 0; y < H / 2; ++y)
            for (int x = 0; x < W / 2; ++x) f.push_back((plane == 0) == vFirst ? CrAt(i, x, y) : CbAt(i, x, y));
    return f;
}

// What the renderer's XRGB path shows for frame i (the I420 frames arrive as YV12).
std::vector<uint32_t> XrgbOfFrame(const char *fourcc, int i) {
    bool packed = std::strcmp(fourcc, "YUY2") == 0;
    Bytes frame = FrameOf(packed ? "YUY2" : "YV12", i);
    IMAGE_BUFFER image;
    std::vector<uint32_t> out;
    if (CreateXrgb8ImageBuffer(W, H, &image) != 0) return out;
    int decoded = packed ? DecodeYUY2FrameToImageBuffer(frame.data(), W, H, &image)
                         : DecodeYV12FrameToImageBuffer(frame.data(), W, H, &image);
    if (decoded == 0)
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) out.push_back(FilterRow(&image, y)[x] & 0x00FFFFFFu);
    ReleaseImageBuffer(&image);
    return out;
}

std::vector<uint32_t> ReadGraph(int graph) {
    std::vector<uint32_t> out;
    IMAGE_BUFFER read;
    if (CopyGraphRectToImage(graph, &read, nullptr) != 0) return out;
    for (int y = 0; y < read.Height; ++y)
        for (int x = 0; x < read.Width; ++x) out.push_back(FilterRow(&read, y)[x] & 0x00FFFFFFu);
    ReleaseImageBuffer(&read);
    return out;
}

int LargestChannelDifference(const std::vector<uint32_t> &a, const std::vector<uint32_t> &b) {
    if (a.size() != b.size() || a.empty()) return 256;
    int worst = 0;
    for (size_t p = 0; p < a.size(); ++p)
        for (int shift = 0; shift < 24; shift += 8) {
            int d = std::abs((int)(a[p] >> shift & 255) - (int)(b[p] >> shift & 255));
            worst = d > worst ? d : worst;
        }
    return worst;
}

struct BACKEND {
    const char *Name;
    int Hardware, Direct3D9;
    int Api;
};

struct LAYOUT {
    const char *Fourcc;
    int BitsPerPixel;
};

void StartEngine(const BACKEND &backend) {
    SetUseHardwareRendering(backend.Hardware);
    SetUseDirect3D9(backend.Direct3D9);
    ChangeWindowMode(1);
    SetScreenMode(W, H, 32, 60);
    InitEngine();
}

void StopEngine() {
    EndEngine();
    SetUseDirect3D9(0);
    SetUseHardwareRendering(1);
}

// Plays the movie file into its graph and checks every picture the graph shows: each must be one
// of the movie's frames as the XRGB path gives it, and later frames must follow the first. With
// shaders the frames come as planes; without, as XRGB frames.
void ExpectFramesFollowThePlay(const BACKEND &backend, const LAYOUT &layout) {
    SCOPED_TRACE(std::string(backend.Name) + ", " + layout.Fourcc);
    std::vector<Bytes> frames;
    std::vector<std::vector<uint32_t>> expected;
    for (int i = 0; i < FRAME_COUNT; ++i) {
        frames.push_back(FrameOf(layout.Fourcc, i));
        expected.push_back(XrgbOfFrame(layout.Fourcc, i));
    }
    Bytes file = AviOfFrames(layout.Fourcc, layout.BitsPerPixel, W, H, FRAMES_PER_SECOND, frames);
    std::wstring path = RuvioTest::TestDir() + L"\\clip" + std::wstring(layout.Fourcc, layout.Fourcc + 4) + L".avi";
    ASSERT_TRUE(RuvioTest::WriteWholeFile(path, file.data(), file.size()));

    int graph = LoadGraphFileWide(path.c_str(), 0, 0, 0);
    ASSERT_NE(graph, -1);
    int movie = GetGraphRecord(graph, 0)->MovieHandle;
    MOVIE_RECORD *record = GetMovieRecord(movie);
    ASSERT_NE(record, nullptr);
    ASSERT_EQ(record->Theora, 0);
    EXPECT_EQ(record->Width, W);
    EXPECT_EQ(record->Height, H);
    bool planes = backend.Api != GRAPHICS_API_NONE;

    // Looping, so that a slow first draw (the device compiles its shaders then) cannot miss the
    // whole movie. Each draw of the graph takes a frame that has arrived; while none has, the
    // draws are spaced out: every one is queued on the device, and the first read would wait
    // for all of them.
    ASSERT_EQ(PlayMovieHandle(movie, MOVIE_PLAY_LOOP), 0);
    std::vector<int> shown;
    DWORD start = GetTickCount();
    while (GetTickCount() - start < 120000 && shown.size() < 4) {
        ASSERT_EQ(DrawGraphAt(0, 0, graph, 0), 0);
        if (!record->FrameCallbackCalled) {  // nothing has arrived yet
            Sleep(10);
            continue;
        }
        std::vector<uint32_t> picture = ReadGraph(graph);
        int best = -1, bestDifference = 256;
        for (int i = 0; i < FRAME_COUNT; ++i) {
            int d = LargestChannelDifference(picture, expected[i]);
            if (d < bestDifference) best = i, bestDifference = d;
        }
        ASSERT_LE(bestDifference, planes ? 2 : 0) << "a picture that is none of the frames, after " << shown.size();
        if (shown.empty() || shown.back() != best) shown.push_back(best);
        Sleep(10);
    }
    EXPECT_GE(shown.size(), 4u) << "the frames stopped after the first";
    EXPECT_EQ(record->YPlaneGraph != -1, planes);
    EXPECT_EQ(record->UVPlaneGraph != -1, planes);
    EXPECT_EQ(DeleteHandle(graph), 0);
}

const LAYOUT YV12 = {"YV12", 12}, YUY2 = {"YUY2", 16};
// Frames the platform turns into YV12 on the way, since the renderer does not take I420.
const LAYOUT I420 = {"I420", 12};

void ExpectFramesOnBackend(const BACKEND &backend, const std::vector<LAYOUT> &layouts) {
    StartEngine(backend);
    bool ready = GRAPHICS_API == backend.Api &&
                 (backend.Api == GRAPHICS_API_NONE ||
                  (CurrentDrawState.ShadersAvailable == 1 && HwGetShaderModelLevel() >= 200));
    EXPECT_TRUE(ready) << backend.Name << " did not start with shader model 2.0 or better";
    if (ready)
        for (const LAYOUT &layout : layouts) ExpectFramesFollowThePlay(backend, layout);
    StopEngine();
}

TEST(MovieDirectShow, YuvFramesReachTheGraphAsPlanesOnDirect3D11) {
    ExpectFramesOnBackend({"Direct3D 11", 1, 0, GRAPHICS_API_D3D11}, {YV12, YUY2, I420});
}

TEST(MovieDirectShow, YuvFramesReachTheGraphAsPlanesOnDirect3D9) {
    ExpectFramesOnBackend({"Direct3D 9", 1, 1, GRAPHICS_API_D3D9}, {YV12, YUY2});
}

TEST(MovieDirectShow, YuvFramesReachTheGraphInColourOnTheSoftwarePath) {
    ExpectFramesOnBackend({"software", 0, 0, GRAPHICS_API_NONE}, {YV12});
}

}  // namespace
