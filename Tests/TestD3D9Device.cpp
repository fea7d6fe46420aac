// The Direct3D 9 device on a real window under Wine: a rebuild while graphs are still loading,
// the creation settings (full-scene multisampling, desktop composition), multisampled graphs,
// a movie's YUV surface, the full-screen transfer of the sub back buffer and the window present.
// RUVIO_TEST_NEEDS_WINDOW
// RUVIO_TEST_DRAWS_ON_DEVICE
#include "LogCapture.h"
#include "MovieFixture.h"
#include "RvASyncLoad.h"
#include "RvGraphics.h"
#include "RvGraphicsApiChoice.h"
#include "RvGraphicsD3D9Internal.h"
#include "RvHandle.h"
#include "RvMovie.h"
#include "RvSystemWin.h"
#include "RvTheora.h"
#include "RvWindow.h"
#include "EngineTestSupport.h"
#include "TestSupport.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <cstdlib>
#include <string>
#include <vector>

using namespace Ruvio;

namespace {

const int SCREEN_W = 64, SCREEN_H = 48;

std::wstring WriteFlatPng(const std::string &name, int width, int height, uint32_t rgb) {
    return RuvioTest::WritePngFile(name, width, height, std::vector<uint32_t>(width * height, 0xFF000000u | rgb));
}

uint32_t ScreenRgb(int x, int y) { return (uint32_t)ReadScreenPixel(x, y) & 0xFFFFFF; }

int Channel(uint32_t rgb, int shift) { return (int)((rgb >> shift) & 0xFF); }

int DrawableGraph(int width, int height) {
    GRAPH_CREATE_PARAMS params;
    InitDrawableGraphCreateParams(&params, 32, 0);
    return CreateBlankGraph(&params, width, height, 0, 0, 0, 0, 0);
}

D3D9_GRAPH_TEXTURE_OBJECT *TileObject(int graph) {
    GRAPH_RECORD *record = GetGraphRecord(graph, 0);
    if (record == nullptr || record->Source == nullptr || record->Source->TileCount == 0)
        return nullptr;
    return D3D9GetTileObject(&record->Source->Tiles[0]);
}

// The back buffer's pixels as 0x00RRGGBB (the back buffer is lockable without multisampling).
std::vector<uint32_t> ReadBackBuffer(int *width) {
    std::vector<uint32_t> out;
    D3DSURFACE_DESC desc;
    D3DLOCKED_RECT locked;
    if (FAILED(Direct3DSurface9_GetDesc(D3D9Device.BackBuffer, &desc)) ||
        FAILED(Direct3DSurface9_LockRect(D3D9Device.BackBuffer, &locked, nullptr, D3DLOCK_READONLY)))
        return out;
    for (UINT y = 0; y < desc.Height; ++y)
        for (UINT x = 0; x < desc.Width; ++x)
            out.push_back(static_cast<const uint32_t *>(locked.pBits)[y * locked.Pitch / 4 + x] &
                          0xFFFFFF);
    Direct3DSurface9_UnlockRect(D3D9Device.BackBuffer);
    *width = (int)desc.Width;
    return out;
}

struct REBUILD_CALLS {
    int Before, After;
    int DeviceAtBefore, DeviceAtAfter;
};
REBUILD_CALLS RebuildCalls;

class Direct3D9Device : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        RuvioTest::StartEngineOnDevice(1, SCREEN_W, SCREEN_H);
    }
    static void TearDownTestSuite() {
        RuvioTest::EndEngineOnDevice();
    }
    void SetUp() override {
        ASSERT_EQ(IsEngineInitialised(), 1);
        ASSERT_EQ(GRAPHICS_API, GRAPHICS_API_D3D9);
        ASSERT_EQ(CurrentDrawState.Hardware, 1);
        ASSERT_EQ(SelectDrawScreen(DRAW_SCREEN_FRONT), 0);
        SetDrawBlend(BLEND_MODE_NONE, 255);
        SetDrawBrightRGB(255, 255, 255);
    }
    void TearDown() override {
        D3D9Settings.BeforeRebuild = D3D9Settings.AfterRebuild = nullptr;
        SetAsyncLoadEnabled(0);
    }
};

// ---------------------------------------------------------------- rebuild

// Graphs still loading on the workers when the device goes are waited for before their textures
// are released, so every one comes back with its pixels; the callbacks run around the rebuild,
// the input devices are made again and render target 1 is bound again.
TEST_F(Direct3D9Device, RebuildWhileGraphsLoadBringsEverythingBack) {
    const uint32_t colours[4] = {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFF00};
    std::wstring paths[4];
    for (int i = 0; i < 4; ++i)
        paths[i] = WriteFlatPng("flat" + std::to_string(i) + ".png", 200, 150, colours[i]);
    int target = DrawableGraph(16, 16);
    ASSERT_GE(target, 0);
    ASSERT_GT(CurrentDrawState.RenderTargetCount, 1);
    ASSERT_EQ(BindRenderTarget(1, target, 0), 0);

    RebuildCalls = {};
    D3D9Settings.BeforeRebuild = [](void *data) {
        REBUILD_CALLS *calls = static_cast<REBUILD_CALLS *>(data);
        calls->Before++;
        calls->DeviceAtBefore = D3D9Api.Device != nullptr;
    };
    D3D9Settings.AfterRebuild = [](void *data) {
        REBUILD_CALLS *calls = static_cast<REBUILD_CALLS *>(data);
        calls->After++;
        calls->DeviceAtAfter = D3D9Api.Device != nullptr;
    };
    D3D9Settings.BeforeRebuildData = D3D9Settings.AfterRebuildData = &RebuildCalls;

    SetAsyncLoadEnabled(1);
    std::vector<int> graphs;
    for (int i = 0; i < 24; ++i) graphs.push_back(LoadGraphFileWide(paths[i % 4].c_str(), 0, 0, 0));
    int stillLoading = 0;
    for (int graph : graphs) stillLoading += IsHandleLoading(graph) == 1;
    RuvioTest::LogCapture log;
    ASSERT_EQ(RebuildGraphicsDevice(), 0);
    EXPECT_GT(stillLoading, 0) << "the rebuild was meant to meet loads still running";
    for (int graph : graphs) EXPECT_EQ(IsHandleLoading(graph), 0) << "waited for before release";
    SetAsyncLoadEnabled(0);

    EXPECT_EQ(RebuildCalls.Before, 1);
    EXPECT_EQ(RebuildCalls.DeviceAtBefore, 1);
    EXPECT_EQ(RebuildCalls.After, 1);
    EXPECT_EQ(RebuildCalls.DeviceAtAfter, 1);
    EXPECT_NE(log.Text().find(L"DirectInput"), std::wstring::npos) << "input devices made again";
    D3D9_GRAPH_TEXTURE_OBJECT *object = TileObject(target);
    ASSERT_NE(object, nullptr);
    EXPECT_EQ(CurrentDrawState.Settings.RenderTargets[1], target);
    EXPECT_NE(D3D9State.RenderTargets[1], nullptr);
    EXPECT_EQ(D3D9State.RenderTargets[1], object->Surfaces[0]) << "the new surface is bound";

    EXPECT_EQ(BindRenderTarget(1, -1, 0), 0);
    for (size_t i = 0; i < graphs.size(); ++i) {
        ClearScreen(nullptr);
        ASSERT_EQ(DrawGraphAt(0, 0, graphs[i], 0), 0);
        EXPECT_EQ(ScreenRgb(20, 20), colours[i % 4]) << "graph " << i;
        DeleteHandle(graphs[i]);
    }
    DeleteHandle(target);
}

// ---------------------------------------------------------------- creation settings

// A worker asks through the main thread; the main thread serves it while it waits.
struct MULTISAMPLE_QUERY {
    int Count;
    DWORD Quality;
    int Result;
    volatile LONG Done;
};
MULTISAMPLE_QUERY WorkerQuery;

void QueryOnWorker(ASYNC_LOAD_JOB *) {
    WorkerQuery.Result = Direct3D9_CheckDeviceMultiSampleTypeASync(
        D3D9Device.BackBufferFormat, &WorkerQuery.Count, &WorkerQuery.Quality, 0, 1);
    InterlockedExchange(&WorkerQuery.Done, 1);
}

// An unsupported count is lowered to one both the back buffer and the depth format take, the
// quality to one below their level count; the device, its depth buffer and the sub back buffer
// are then made with it and drawing still reads back. A count of 0 clears the quality.
TEST_F(Direct3D9Device, FullSceneMultiSampleIsSearchedAndWrittenBack) {
    int count = 16;
    DWORD quality = 99;
    EXPECT_EQ(Direct3D9_CheckDeviceMultiSampleType(D3D9Device.BackBufferFormat, &count, &quality, 1), -1)
        << "no downgrade: 16 samples are refused";
    EXPECT_EQ(quality, 0u);
    count = 16;
    quality = 99;
    ASSERT_EQ(Direct3D9_CheckDeviceMultiSampleType(D3D9Device.BackBufferFormat, &count, &quality, 0), 0);
    ASSERT_GT(count, 0) << "Wine's device multisamples";
    ASSERT_LT(count, 16);
    EXPECT_LT(quality, 99u);

    WorkerQuery = {16, 99, -5, 0};
    ASYNC_LOAD_JOB *job = AllocAsyncLoadJob(0);
    ASSERT_NE(job, nullptr);
    job->Process = QueryOnWorker;
    ASSERT_EQ(QueueAsyncLoadJob(job), 0);
    for (int i = 0; i < 5000 && !WorkerQuery.Done; ++i) {
        ProcessMainThreadCalls();
        Sleep(1);
    }
    ASSERT_EQ(WorkerQuery.Done, 1);
    EXPECT_EQ(WorkerQuery.Result, 0);
    EXPECT_EQ(WorkerQuery.Count, count);
    EXPECT_EQ(WorkerQuery.Quality, quality);

    D3D9Settings.MultiSampleCount = 16;
    D3D9Settings.MultiSampleQuality = 99;
    ASSERT_EQ(RebuildGraphicsDevice(), 0);
    ASSERT_NE(D3D9Api.Device, nullptr);
    EXPECT_EQ(D3D9Settings.MultiSampleCount, count) << "written back";
    EXPECT_EQ(D3D9Settings.MultiSampleQuality, quality);
    D3DSURFACE_DESC desc;
    ASSERT_EQ(Direct3DSurface9_GetDesc(D3D9Device.BackBuffer, &desc), D3D_OK);
    EXPECT_EQ((int)desc.MultiSampleType, count);
    IDirect3DSurface9 *depth = nullptr;
    ASSERT_EQ(Direct3DDevice9_GetDepthStencilSurface(&depth), D3D_OK);
    EXPECT_EQ(depth, D3D9Device.DepthBuffer);
    ASSERT_EQ(Direct3DSurface9_GetDesc(depth, &desc), D3D_OK);
    EXPECT_EQ((int)desc.MultiSampleType, count) << "the depth buffer matches the back buffer";
    depth->Release();
    EXPECT_EQ(D3D9Device.BackBufferLock, 0);
    ClearScreen(nullptr);
    DrawFilledRectangle(10, 10, 30, 30, 0x40C020);
    EXPECT_EQ(ScreenRgb(20, 20), 0x40C020u);
    EXPECT_EQ(ScreenRgb(40, 20), 0u);
    EXPECT_EQ(FlipScreen(), 0);

    D3D9Settings.MultiSampleCount = 0;
    D3D9Settings.MultiSampleQuality = 5;
    ASSERT_EQ(RebuildGraphicsDevice(), 0);
    EXPECT_EQ(D3D9Settings.MultiSampleQuality, 0u);
    ASSERT_EQ(Direct3DSurface9_GetDesc(D3D9Device.BackBuffer, &desc), D3D_OK);
    EXPECT_EQ(desc.MultiSampleType, D3DMULTISAMPLE_NONE);
}

// In a window composition stays on unless the mode switches it off everywhere.
TEST_F(Direct3D9Device, CompositionModeDecidesTheWindowedComposition) {
    const struct {
        int Mode, Disabled;
    } cases[] = {{2, 1}, {1, 0}, {0, 0}};
    for (const auto &c : cases) {
        D3D9Settings.DwmMode = c.Mode;
        ASSERT_EQ(RebuildGraphicsDevice(), 0);
        EXPECT_EQ(GetWinState()->compositionDisabled, c.Disabled) << "mode " << c.Mode;
    }
    D3D9Settings.DwmMode = 0;
}

TEST_F(Direct3D9Device, CubeTexturesAreMadeDirectly) {
    IDirect3DCubeTexture9 *cube = nullptr;
    ASSERT_EQ(Direct3DDevice9_CreateCubeTexture(16, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &cube),
              D3D_OK);
    ASSERT_NE(cube, nullptr);
    EXPECT_EQ(cube->GetLevelCount(), 1u);
    cube->Release();
}

// ---------------------------------------------------------------- platform operations

// What is drawn into a graph's multisample surface reaches its texture when the draw screen
// moves on, so the graph then shows it.
TEST_F(Direct3D9Device, MultiSampledGraphIsResolvedWhenTheDrawScreenMoves) {
    int count = 4;
    DWORD quality = 0;
    ASSERT_EQ(Direct3D9_CheckDeviceMultiSampleType(D3D9Device.BackBufferFormat, &count, &quality, 0), 0);
    ASSERT_GT(count, 0);
    int graph = DrawableGraph(32, 32);
    D3D9_GRAPH_TEXTURE_OBJECT *object = TileObject(graph);
    ASSERT_NE(object, nullptr);
    D3DSURFACE_DESC desc;
    ASSERT_EQ(Direct3DSurface9_GetDesc(object->Surfaces[0], &desc), D3D_OK);
    ASSERT_EQ(Direct3DDevice9_CreateRenderTarget(desc.Width, desc.Height, desc.Format,
                                                 (D3DMULTISAMPLE_TYPE)count, 0, FALSE,
                                                 &object->MultiSampleSurface),
              D3D_OK);
    ASSERT_EQ(SelectDrawScreen(graph), 0);
    EXPECT_EQ(D3D9State.RenderTargets[0], object->MultiSampleSurface);
    ClearScreen(nullptr);
    DrawFilledRectangle(0, 0, 32, 32, 0xC03060);
    ASSERT_EQ(SelectDrawScreen(DRAW_SCREEN_FRONT), 0);
    ClearScreen(nullptr);
    ASSERT_EQ(DrawGraphAt(4, 4, graph, 0), 0);
    EXPECT_EQ(ScreenRgb(10, 10), 0xC03060u);
    DeleteHandle(graph);
}

TEST_F(Direct3D9Device, LightingConstantsAndConstantBuffersAnswerForDirect3D9) {
    EXPECT_EQ(HwReleaseShaderConstantBuffer(nullptr), -1) << "no constant buffers on Direct3D 9";
    int *maps = CurrentDrawState.Settings.ShadowMaps;
    int saved = maps[0];
    maps[0] = 1;
    EXPECT_EQ(HwUpdateLightingConstants(), 0);
    EXPECT_GE(D3D9GetModelShaderSelectors().VertexCode, 960) << "a shadow map in use";
    maps[0] = saved;
    EXPECT_EQ(HwUpdateLightingConstants(), 0);
    EXPECT_LT(D3D9GetModelShaderSelectors().VertexCode, 960);
}

// ---------------------------------------------------------------- movie frames

const uint32_t FOURCC_YV12 = MAKEFOURCC('Y', 'V', '1', '2');
const uint32_t FOURCC_YUY2 = MAKEFOURCC('Y', 'U', 'Y', '2');
const uint32_t FOURCC_UYVY = MAKEFOURCC('U', 'Y', 'V', 'Y');

// The bytes of a surface row, as many as the frame's width needs.
std::vector<uint8_t> SurfaceBytes(IDirect3DSurface9 *surface, int offset, int count) {
    std::vector<uint8_t> out;
    D3DLOCKED_RECT locked;
    if (FAILED(surface->LockRect(&locked, nullptr, D3DLOCK_READONLY))) return out;
    const uint8_t *bits = static_cast<const uint8_t *>(locked.pBits);
    if (offset < 0) offset = locked.Pitch * -offset;  // a row number, as a negative value
    out.assign(bits + offset, bits + offset + count);
    surface->UnlockRect();
    return out;
}

// A Theora frame written into a YUV surface of each format holds the frame's samples in that
// layout; the movie graph then takes its picture from the surface through the device, and a
// rebuild marks the surface lost.
TEST_F(Direct3D9Device, TheoraFramesGoThroughTheYuvSurface) {
    const int luma = 150, cb = 90, cr = 200;
    std::vector<MovieFixture::Picture> frames(3, MovieFixture::FlatPicture(luma, cb, cr));
    MovieFixture::Bytes file = MovieFixture::EncodeMovie(frames, 8, false);
    std::wstring path = RuvioTest::TestDir() + L"\\yuv.ogv";
    ASSERT_TRUE(RuvioTest::WriteWholeFile(path, file.data(), file.size()));
    int graph = LoadGraphFileWide(path.c_str(), 0, 0, 0);
    ASSERT_GE(graph, 0);
    MOVIE_RECORD *movie = GetMovieRecord(GetGraphRecord(graph, 0)->MovieHandle);
    ASSERT_NE(movie, nullptr);
    ASSERT_EQ(movie->Theora, 1);
    THEORA_DECODER *decoder = movie->Decoder;

    const struct {
        uint32_t FourCc;
        int Offset;  // where to look: a byte offset, or minus a row number
        std::vector<uint8_t> Expected;
    } cases[] = {
        {FOURCC_YUY2, 0, {luma, cb, luma, cr}},
        {FOURCC_UYVY, 0, {cb, luma, cr, luma}},
        {FOURCC_YV12, 0, {luma, luma, luma, luma}},
        {FOURCC_YV12, -MovieFixture::kHeight, {cr, cr, cr, cr}},  // the V plane comes first
    };
    IDirect3DSurface9 *slot = nullptr;
    decoder->YuvSurface = reinterpret_cast<void **>(&slot);
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(reinterpret_cast<const char *>(&c.FourCc), 4));
        IDirect3DSurface9 *surface = nullptr;
        if (FAILED(Direct3DDevice9_CreateOffscreenPlainSurface(MovieFixture::kWidth, MovieFixture::kHeight,
                                                               (D3DFORMAT)c.FourCc, D3DPOOL_DEFAULT,
                                                               &surface))) {
            ADD_FAILURE() << "Wine makes no surface of this format";
            continue;
        }
        slot = surface;
        decoder->SurfaceFormat = c.FourCc;
        decoder->SurfaceUsable = 1;
        decoder->SurfaceUpToDate = 0;
        EXPECT_EQ(FetchTheoraFrame(decoder, 0, 0, 1, nullptr), 1);
        EXPECT_EQ(decoder->SurfaceUpToDate, 1);
        std::vector<uint8_t> bytes = SurfaceBytes(surface, c.Offset, 4);
        for (size_t i = 0; i < bytes.size() && i < c.Expected.size(); ++i)
            EXPECT_NEAR(bytes[i], c.Expected[i], 2) << "byte " << i;
        if (c.FourCc == FOURCC_YUY2) {
            EXPECT_EQ(HwCopyMovieFrameToGraph(movie, GetGraphRecord(graph, 0)), 0);
            movie->FrameShown = 0;
            ClearScreen(nullptr);
            ASSERT_EQ(DrawGraphAt(0, 0, graph, 0), 0);
            uint32_t shown = ScreenRgb(20, 20);
            // BT.601 video range: the device's conversion and the decoder's own.
            double y = 1.164 * (luma - 16);
            auto clamp = [](double v) { return v < 0 ? 0.0 : v > 255 ? 255.0 : v; };
            EXPECT_NEAR(Channel(shown, 16), clamp(y + 1.596 * (cr - 128)), 12);
            EXPECT_NEAR(Channel(shown, 8), clamp(y - 0.391 * (cb - 128) - 0.813 * (cr - 128)), 12);
            EXPECT_NEAR(Channel(shown, 0), clamp(y + 2.018 * (cb - 128)), 12);
        }
        slot = nullptr;
        surface->Release();
    }
    decoder->SurfaceUsable = 0;
    EXPECT_EQ(HwCopyMovieFrameToGraph(movie, GetGraphRecord(graph, 0)), -1) << "no surface";
    ASSERT_EQ(RebuildGraphicsDevice(), 0);
    EXPECT_EQ(decoder->SurfaceLost, 1);
    decoder->YuvSurface = nullptr;
    DeleteHandle(graph);
}

// ---------------------------------------------------------------- present

// The full-screen transfer puts the sub back buffer into the fit rectangle of the back buffer,
// as a textured quad or, without the texture, through StretchRect, and leaves the draw state as
// it found it.
TEST_F(Direct3D9Device, SubBackBufferIsTransferredIntoTheFitRectangle) {
    ASSERT_EQ(D3D9CreateSubBackBuffer(), 0);
    ASSERT_NE(D3D9Device.SubBackBufferTexture, nullptr);
    ClearScreen(nullptr);
    DrawFilledRectangle(0, 0, SCREEN_W / 2, SCREEN_H, 0xFF0000);
    DrawFilledRectangle(SCREEN_W / 2, 0, SCREEN_W, SCREEN_H, 0x0000FF);
    HwFlushVertexBatch(0);
    D3D9EndScene();
    int mode = CurrentDrawState.EffectiveResolutionMode;
    DISPLAY_MODE_ENTRY chosen = CurrentDrawState.ChosenMode;
    CurrentDrawState.EffectiveResolutionMode = 2;
    CurrentDrawState.ChosenMode.width = 48;  // a 48 x 24 display: the picture halved, centred
    CurrentDrawState.ChosenMode.height = 24;
    IDirect3DTexture9 *texture = D3D9Device.SubBackBufferTexture;
    for (int asQuad : {1, 0}) {
        SCOPED_TRACE(asQuad ? "quad" : "StretchRect");
        D3D9Device.SubBackBufferTexture = asQuad ? texture : nullptr;
        Direct3DDevice9_ColorFill(D3D9Device.BackBuffer, nullptr, 0x00FF00);
        D3DVIEWPORT9 viewport = D3D9State.Viewport;
        RECT whole = {0, 0, SCREEN_W, SCREEN_H};
        ASSERT_EQ(D3D9TransferSubBackBuffer(&whole), 0);
        EXPECT_EQ(CurrentDrawState.FitRect.left, 8);
        EXPECT_EQ(CurrentDrawState.FitRect.right, 40);
        int width = 0;
        std::vector<uint32_t> back = ReadBackBuffer(&width);
        ASSERT_FALSE(back.empty());
        EXPECT_EQ(back[10 * width + 4], 0x00FF00u) << "left of the fit rectangle";
        EXPECT_EQ(back[10 * width + 12], 0xFF0000u);
        EXPECT_EQ(back[10 * width + 36], 0x0000FFu);
        EXPECT_EQ(back[10 * width + 44], 0x00FF00u) << "right of the fit rectangle";
        EXPECT_EQ(back[30 * width + 12], 0x00FF00u) << "below it";
        EXPECT_EQ(D3D9State.RenderTargets[0], D3D9Device.SubBackBuffer);
        EXPECT_EQ(D3D9State.Viewport.Width, viewport.Width);
        EXPECT_EQ(D3D9State.Viewport.Height, viewport.Height);
    }
    D3D9Device.SubBackBufferTexture = texture;
    CurrentDrawState.EffectiveResolutionMode = mode;
    CurrentDrawState.ChosenMode = chosen;
    EXPECT_EQ(ScreenRgb(5, 5), 0xFF0000u) << "the screen is still drawn into the sub back buffer";
    D3D9SetRenderTarget(D3D9Device.BackBuffer, 0);
    D3D9ReleaseObject(D3D9Device.SubBackBuffer);
    D3D9ReleaseObject(D3D9Device.SubBackBufferTexture);
}

COLORREF WindowPixel(int x, int y) {
    for (int i = 0; i < 10; ++i) {
        PumpMessages();
        Sleep(10);
    }
    HDC dc = GetDC(WinGetMainWindow());
    COLORREF shown = GetPixel(dc, x, y);
    ReleaseDC(WinGetMainWindow(), dc);
    return shown;
}

// A maximised window fits the screen into its client area, centred, with edges within a pixel of
// the client's put on it; the borders beside the picture are painted on the three presents after
// a request, and not on the fourth.
TEST_F(Direct3D9Device, MaximisedWindowCentresThePictureAndPaintsItsBorders) {
    // The back screen: no refresh timer presents in between.
    ASSERT_EQ(SelectDrawScreen(DRAW_SCREEN_BACK), 0);
    WIN_STATE *win = GetWinState();
    RECT client = win->clientRect, maximisedClient = win->maximisedClientRect;
    ClearScreen(nullptr);
    DrawFilledRectangle(0, 0, SCREEN_W, SCREEN_H, 0xFFFFFF);
    ASSERT_EQ(FlipScreen(), 0);
    ASSERT_EQ(WindowPixel(4, 20), RGB(255, 255, 255));

    // A 137 x 77 client: scale (77 - 1) / 48, 101 x 76 centred at 18, the bottom snapped to 77.
    win->maximised = 1;
    win->maximisedClientRect = {0, 0, 137, 77};
    win->clientRect = {client.left, client.top, client.left + 137, client.top + 77};
    win->borderRepaintRequest = 1;
    D3D9Device.BorderRepaintCount = 0;
    const int counts[] = {2, 1, 0, 0};
    for (int present = 0; present < 4; ++present) {
        DrawFilledRectangle(0, 0, SCREEN_W, SCREEN_H, 0xFFFFFF);
        ASSERT_EQ(FlipScreen(), 0);
        EXPECT_EQ(D3D9Device.BorderRepaintCount, counts[present]) << "present " << present;
        if (present == 0) {
            EXPECT_EQ(WindowPixel(4, 20), RGB(0, 0, 0)) << "the left border painted";
        }
    }
    RECT dest = D3D9WindowPresentDestination();
    EXPECT_EQ(dest.left, 18);
    EXPECT_EQ(dest.top, 0);
    EXPECT_EQ(dest.right, 119);
    EXPECT_EQ(dest.bottom, 77);
    win->maximised = 0;
    win->clientRect = client;
    win->maximisedClientRect = maximisedClient;
    dest = D3D9WindowPresentDestination();
    EXPECT_EQ(dest.right, SCREEN_W);
    EXPECT_EQ(dest.bottom, SCREEN_H);
    ASSERT_EQ(FlipScreen(), 0);
}

// With the front screen as the draw screen the refresh timer keeps running while the window is
// inactive, so the window is repainted again once it is back.
TEST_F(Direct3D9Device, FrontScreenTimerRunsOnWhileInactive) {
    ASSERT_EQ(SelectDrawScreen(DRAW_SCREEN_FRONT), 0);
    WIN_STATE *win = GetWinState();
    int active = win->active;
    win->active = 0;
    ASSERT_EQ(D3D9UpdateFrontScreenTimer(DRAW_SCREEN_FRONT), 0);
    Sleep(50);
    MSG message;
    int ticks = 0;
    for (int i = 0; i < 30 && ticks < 2; ++i) {
        while (PeekMessageW(&message, WinGetMainWindow(), WM_TIMER, WM_TIMER, PM_REMOVE)) {
            if (message.wParam == 0x7FFF) ++ticks;
            DispatchMessageW(&message);
        }
        Sleep(20);
    }
    win->active = active;
    EXPECT_GE(ticks, 2) << "the timer fired again after an inactive tick";
    KillTimer(WinGetMainWindow(), 0x7FFF);
}

}  // namespace
