// The Direct3D 11 backend on a real device: the device and swap chain of the engine's main
// window, textures made and read back, clears, the state-object caches, the vertex batch, the
// constant buffers, and that every object is released again.
#include "LogCapture.h"
#include "RvASyncLoad.h"
#include "RvGraphics.h"
#include "RvGraphicsD3D11Internal.h"
#include "RvHandle.h"
#include "RvSystemWin.h"
#include "RvWindow.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>
#include <vector>

// RUVIO_TEST_NEEDS_WINDOW
// RUVIO_TEST_DRAWS_ON_DEVICE

using namespace Ruvio;

namespace {

// An ARGB image over the given pixels (rows top to bottom).
IMAGE_BUFFER ArgbImage(int width, int height, std::vector<uint32_t> &pixels) {
    // The image borrows the vector's storage, so the vector must outlive it and must not be
    // resized meanwhile. Rows are packed at 4 bytes a pixel.
    IMAGE_BUFFER image = {};
    InitArgb8ColorFormat(&image.Format);
    image.Width = width;
    image.Height = height;
    image.Pitch = width * 4;
    image.Pixels = pixels.data();
    return image;
}

// The pixel at (x, y) of a locked image as 0xAARRGGBB.
uint32_t PixelAt(const IMAGE_BUFFER &image, int x, int y) {
    // The offset is counted in bytes, because the pitch of a locked image may be larger than its
    // width times 4.
    uint32_t raw = *reinterpret_cast<const uint32_t *>(static_cast<const uint8_t *>(image.Pixels) +
                                                        y * image.Pitch + x * 4);
    int r = 0, g = 0, b = 0, a = 0;
    // Unpacking through the image's own format gives the same answer whichever channel order the
    // device texture uses.
    UnpackColorFormatPixel(&image.Format, raw, &r, &g, &b, &a);
    // The casts come before the shifts: an alpha of 128 or more moved up by 24 bits would not fit
    // a signed int.
    return (uint32_t)a << 24 | (uint32_t)r << 16 | (uint32_t)g << 8 | (uint32_t)b;
}

// The device part of the backend, without the shader package, brought up on the engine's
// window for each test and taken down after it.
int BringUpWithoutShaders() {
    // The chain stops at the first step that fails, and its order matters: the libraries come
    // before the device, and the device before the buffers and states made on it. Nothing is
    // undone here on failure; the fixture's TearDown does that, since it runs even when SetUp has
    // failed.
    if (D3D11LoadD3D11Library() != 0 || D3D11LoadDXGILibrary() != 0 ||
        D3D11SetupDeviceAndSwapChain() != 0 || D3D11CreateStandardVertexBuffer() != 0 ||
        D3D11CreateScreenDepthBuffer() != 0 || D3D11CreateStandardConstantBuffers() != 0 ||
        D3D11CreateStretchStates() != 0)
        return -1;
    // These are set once the steps above have succeeded, so a failure there leaves the engine
    // marked as software.
    GRAPHICS_API = GRAPHICS_API_D3D11;
    CurrentDrawState.Hardware = 1;
    return D3D11InitDefaultDeviceState();
}

// The engine starts once for the program, on the software path; the tests bring Direct3D 11 up
// themselves.
class SoftwareEngine : public ::testing::Environment {
public:
    void SetUp() override {
        // Hardware rendering is switched off before InitEngine, so that the engine comes up
        // without a device of its own.
        SetUseHardwareRendering(0);
        ChangeWindowMode(1);
        // Later tests rely on these numbers: the swap chain is expected to be 64 x 48 at 60 Hz,
        // and (63, 47) is the last screen pixel.
        SetScreenMode(64, 48, 32, 60);
        ASSERT_EQ(InitEngine(), 0);
    }
    void TearDown() override {
        EndEngine();
        SetUseHardwareRendering(1);
    }
};
::testing::Environment *const softwareEngine = ::testing::AddGlobalTestEnvironment(new SoftwareEngine);

// Every test in this fixture gets a newly made device and has it taken down again. Object counts
// are therefore compared with a value read inside the test, while settings kept in the engine's
// globals carry over to the next test unless they are put back.
class D3D11Backend : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(IsEngineInitialised(), 1);
        ASSERT_EQ(BringUpWithoutShaders(), 0);
    }
    void TearDown() override {
        // The backend is taken down while the engine is still marked as using it, and the marks
        // are cleared afterwards. The live total is checked last, so a test that leaks a device
        // object fails here even if its own checks passed.
        D3D11TerminateBackend();
        GRAPHICS_API = GRAPHICS_API_NONE;
        CurrentDrawState.Hardware = 0;
        EXPECT_EQ(D3D11GetLiveObjectTotal(), 0) << "objects left behind";
        EXPECT_EQ(D3D11IsDeviceValid(), 0);
    }
    // A graph of the image, its textures made by the backend.
    int MakeGraph(int width, int height, std::vector<uint32_t> &pixels) {
        // The result is a graph handle, or -1 on failure. The caller deletes it.
        IMAGE_BUFFER image = ArgbImage(width, height, pixels);
        return CreateGraphFromImages(&image, nullptr, 0, 0);
    }
    // Null means that the handle has no record, no source or no tile. The returned object belongs
    // to the graph and is not to be released by the caller.
    D3D11_TEXTURE_OBJECT *FirstTile(int graph) {
        GRAPH_RECORD *record = GetGraphRecord(graph, 0);
        if (record == nullptr || record->Source == nullptr || record->Source->TileCount < 1)
            return nullptr;
        return TileObject(&record->Source->Tiles[0]);
    }
};

TEST_F(D3D11Backend, DeviceAndSwapChainOnTheMainWindow) {
    EXPECT_EQ(D3D11IsDeviceValid(), 1);
    EXPECT_GE(D3D11FeatureLevel, D3D_FEATURE_LEVEL_10_0);
    // The slot is a reference into the backend's table, so it shows later changes without being
    // fetched again.
    const D3D11_SWAP_CHAIN_SLOT &slot = D3D11Dev.SwapChains.Slots[0];
    ASSERT_EQ(slot.Used, 1);
    EXPECT_EQ(slot.Desc.OutputWindow, WinGetPresentWindow());
    EXPECT_EQ(slot.BufferDesc.Width, 64u);
    EXPECT_EQ(slot.BufferDesc.Height, 48u);
    EXPECT_EQ(slot.Desc.BufferDesc.RefreshRate.Numerator, 60u);
    EXPECT_EQ(D3D11Dev.Formats[0], DXGI_FORMAT_R8G8B8A8_UNORM);
    // These entries of the format table stay without a device format. The test of refused uploads
    // uses entry 17 for that reason.
    for (int entry = 17; entry <= 21; ++entry) EXPECT_EQ(D3D11Dev.Formats[entry], DXGI_FORMAT_UNKNOWN);
    EXPECT_NE(D3D11Dev.Formats[34], DXGI_FORMAT_UNKNOWN);
    // 8192 is the texture size that feature level 10.0 guarantees, the lowest level accepted
    // above.
    EXPECT_GE(TextureDeviceCaps.MaxTextureSize, 8192);
    EXPECT_EQ(CurrentDrawState.PixelCentresAtHalf, 1);
    // The same window again gives its slot back and makes nothing.
    int live = D3D11GetLiveObjectTotal();
    EXPECT_EQ(D3D11CreateWindowSwapChain(WinGetPresentWindow(), 1), 0);
    EXPECT_EQ(D3D11GetLiveObjectTotal(), live);
    EXPECT_EQ(D3D11Dev.SwapChains.UsedCount, 1);
}

TEST_F(D3D11Backend, ResizingTheBoundSwapChainKeepsItBound) {
    // DXGI refuses to resize a swap chain while its buffers are still referenced. A bound buffer
    // therefore has to be unbound and released first, and the new one bound in its place, which is
    // what the checks below look for.
    ASSERT_EQ(D3D11State.Targets[0].Texture, D3D11Dev.SwapChains.Slots[0].Buffer);
    ASSERT_EQ(D3D11ResizeWindowSwapChain(0, 80, 60), 0);
    const D3D11_SWAP_CHAIN_SLOT &slot = D3D11Dev.SwapChains.Slots[0];
    EXPECT_EQ(slot.BufferDesc.Width, 80u);
    EXPECT_EQ(D3D11State.Targets[0].Texture, slot.Buffer);
    // The view must be renewed along with the texture, since the old one belonged to the buffer
    // that is gone.
    EXPECT_EQ(D3D11State.Targets[0].View, slot.BufferTarget);
    EXPECT_EQ(D3D11ResizeWindowSwapChain(256, 80, 60), -1);
}

TEST_F(D3D11Backend, ClearedScreenReadsBackThroughTheCore) {
    // In hexadecimal 10, 200 and 30 are 0A, C8 and 1E, which gives 0xFF0AC81E at full alpha. Three
    // different values would expose swapped channels.
    CurrentDrawState.BackgroundRed = 10;
    CurrentDrawState.BackgroundGreen = 200;
    CurrentDrawState.BackgroundBlue = 30;
    ASSERT_EQ(D3D11ClearScreen(nullptr), 0);
    EXPECT_EQ((uint32_t)ReadScreenPixel(0, 0), 0xFF0AC81Eu);
    EXPECT_EQ((uint32_t)ReadScreenPixel(63, 47), 0xFF0AC81Eu);
    // The background colour belongs to the engine, not to the device, so it would outlast this
    // test.
    CurrentDrawState.BackgroundRed = CurrentDrawState.BackgroundGreen = CurrentDrawState.BackgroundBlue = 0;
    // A second lock while one is open is refused; the unlock releases the staging texture.
    IMAGE_BUFFER out = {};
    // Right and bottom are exclusive: 0 to 4 is four pixels, and (3, 3) is the last one.
    RECT rect = {0, 0, 4, 4};
    ASSERT_EQ(D3D11LockDrawScreen(&rect, &out, -1, nullptr, 0, 0, 0), 0);
    EXPECT_EQ(out.Width, 4);
    EXPECT_EQ(PixelAt(out, 3, 3) & 0xFFFFFF, 0x0AC81Eu);
    EXPECT_EQ(D3D11UnlockDrawScreen(), 0);
    // This rectangle starts inside the 64 x 48 screen and runs past its edges. It is refused as a
    // whole and not clipped.
    RECT outside = {60, 40, 70, 50};
    EXPECT_EQ(D3D11LockDrawScreen(&outside, &out, -1, nullptr, 0, 0, 0), -1);
}

TEST_F(D3D11Backend, TextureUploadReadsBackPixelForPixel) {
    // Rows of 5 pixels take 20 bytes, so mixing up the width and the pitch of the locked texture
    // would shift the later rows. The half-transparent white pixel must keep its colour:
    // multiplied by its alpha it would read back as 0x80808080.
    std::vector<uint32_t> pixels = {0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0x80FFFFFF, 0x00000000,
                                    0xFF102030, 0xFF405060, 0xFF708090, 0xFFA0B0C0, 0xFFD0E0F0,
                                    0xFF010203, 0xFF040506, 0xFF070809, 0xFF0A0B0C, 0xFF0D0E0F};
    int graph = MakeGraph(5, 3, pixels);
    ASSERT_NE(graph, -1);
    GRAPH_RECORD *record = GetGraphRecord(graph, 0);
    ASSERT_NE(record, nullptr);
    // Without the hardware flag the graph would have no device texture, and the checks below would
    // have nothing to look at.
    ASSERT_EQ(record->Source->Request.Bytes[TFR_HARDWARE], 1);
    D3D11_TEXTURE_OBJECT *object = FirstTile(graph);
    ASSERT_NE(object->Texture, nullptr);
    ASSERT_NE(object->View, nullptr);
    IMAGE_BUFFER out = {};
    // A null rectangle locks the whole graph.
    ASSERT_EQ(D3D11LockDrawScreen(nullptr, &out, 0, record, 0, 0, 0), 0);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x) {
            uint32_t want = pixels[y * 5 + x];
            EXPECT_EQ(PixelAt(out, x, y), want) << x << "," << y;
        }
    D3D11UnlockDrawScreen();
    // A rectangle of another image lands at (1, 1) and nowhere else.
    std::vector<uint32_t> patch = {0xFF111111, 0xFF222222, 0xFF333333, 0xFF444444};
    IMAGE_BUFFER patchImage = ArgbImage(2, 2, patch);
    RECT all = {0, 0, 2, 2};
    // The 2 x 2 patch covers (1, 1) to (2, 2), so its last pixel lands at (2, 2). The pixel at (3,
    // 1), index 1 * 5 + 3 = 8 of the first image, lies just right of it and must be unchanged.
    ASSERT_EQ(D3D11TransferImageToGraph(&all, 1, 1, graph, &patchImage, nullptr, 0, 0, 0, 0), 0);
    ASSERT_EQ(D3D11LockDrawScreen(nullptr, &out, 0, record, 0, 0, 0), 0);
    EXPECT_EQ(PixelAt(out, 1, 1), 0xFF111111u);
    EXPECT_EQ(PixelAt(out, 2, 2), 0xFF444444u);
    EXPECT_EQ(PixelAt(out, 0, 0), 0xFFFF0000u);
    EXPECT_EQ(PixelAt(out, 3, 1), 0xFFA0B0C0u);
    D3D11UnlockDrawScreen();
    // Making the textures of the source again makes nothing new.
    int textures = D3D11Api.LiveCounts[D3D11_OBJECT_TEXTURE2D];
    int views = D3D11Api.LiveCounts[D3D11_OBJECT_SRV];
    EXPECT_EQ(D3D11CreateGraphTextures(record->Source, 0), 0);
    EXPECT_EQ(D3D11Api.LiveCounts[D3D11_OBJECT_TEXTURE2D], textures);
    EXPECT_EQ(D3D11Api.LiveCounts[D3D11_OBJECT_SRV], views);
    EXPECT_EQ(DeleteHandle(graph), 0);
    EXPECT_EQ(D3D11Api.LiveCounts[D3D11_OBJECT_TEXTURE2D], textures - 1);
    EXPECT_EQ(D3D11Api.LiveCounts[D3D11_OBJECT_SRV], views - 1);
}

TEST_F(D3D11Backend, BadUploadsAreRefused) {
    std::vector<uint32_t> pixels(4, 0xFF000000);
    IMAGE_BUFFER image = ArgbImage(2, 2, pixels);
    RECT all = {0, 0, 2, 2}, empty = {1, 1, 1, 2};
    EXPECT_EQ(D3D11TransferImageToGraph(&all, 0, 0, -1, &image, nullptr, 0, 0, 0, 0), -1);
    // The rectangle is looked at before the graph: a width of 0 means there is nothing to do and
    // succeeds even with handle -1, which fails for a rectangle that has an area.
    EXPECT_EQ(D3D11TransferImageToGraph(&empty, 0, 0, -1, &image, nullptr, 0, 0, 0, 0), 0);
    EXPECT_EQ(D3D11TransferImageToGraph(nullptr, 0, 0, -1, &image, nullptr, 0, 0, 0, 0), -1);
    // The source lives on the stack and is zeroed, with just the hardware flag and the format
    // filled in. It belongs to no handle, so there is nothing to delete afterwards.
    GRAPH_SOURCE source = {};
    source.Request.Bytes[TFR_HARDWARE] = 1;
    source.TextureFormat = 17;  // an entry that has no device format
    RuvioTest::LogCapture log;
    EXPECT_EQ(D3D11CreateGraphTextures(&source, 0), -1);
    // The log text is checked as well, because -1 alone would not show that the format was the
    // cause.
    EXPECT_NE(log.Text().find(L"指定のフォーマットで作成できるテクスチャフォーマットがありませんでした"),
              std::wstring::npos);
}

TEST_F(D3D11Backend, RenderTargetGraphFillsAndReadsBack) {
    GRAPH_CREATE_PARAMS params;
    InitDrawableGraphCreateParams(&params, 32, 1);
    int graph = CreateBlankGraph(&params, 16, 8, 0, 0, 0, 0, 0);
    ASSERT_NE(graph, -1);
    GRAPH_RECORD *record = GetGraphRecord(graph, 0);
    D3D11_TEXTURE_OBJECT *object = FirstTile(graph);
    ASSERT_NE(object, nullptr);
    // The target view is what lets the graph be cleared and drawn to, beside the view used for
    // sampling.
    EXPECT_NE(object->TargetViews[0], nullptr);
    // The arguments are red, green, blue and alpha: 255, 128, 0 and 64 read back as 0x40FF8000.
    ASSERT_EQ(D3D11FillGraphWithColor(record, 255, 128, 0, 64, 0), 0);
    IMAGE_BUFFER out = {};
    ASSERT_EQ(D3D11LockDrawScreen(nullptr, &out, 0, record, 0, 0, 0), 0);
    EXPECT_EQ(PixelAt(out, 0, 0), 0x40FF8000u);
    EXPECT_EQ(PixelAt(out, 15, 7), 0x40FF8000u);
    D3D11UnlockDrawScreen();
    // A plain graph is not a render target.
    std::vector<uint32_t> pixels(4, 0xFF000000);
    int plain = MakeGraph(2, 2, pixels);
    // The answer here is 2, distinct from 0 for success and the -1 used elsewhere for failure.
    EXPECT_EQ(D3D11FillGraphWithColor(GetGraphRecord(plain, 0), 1, 2, 3, 4, 0), 2);
    DeleteHandle(plain);
    DeleteHandle(graph);
}

TEST_F(D3D11Backend, SameDescriptionGivesTheSameStateObject) {
    // Setters record the wanted state, and the object is chosen when the dirty state is applied.
    // The first call makes sure there is one to compare with.
    ASSERT_EQ(D3D11ApplyDirtyState(), 0);
    ID3D11RasterizerState *none = D3D11State.RasterizerState;
    ASSERT_NE(none, nullptr);
    int rasterizers = D3D11Api.LiveCounts[D3D11_OBJECT_RASTERIZER_STATE];
    D3D11SetCullMode(1);
    D3D11ApplyDirtyState();
    ID3D11RasterizerState *back = D3D11State.RasterizerState;
    EXPECT_NE(back, none);
    D3D11SetCullMode(0);
    D3D11ApplyDirtyState();
    EXPECT_EQ(D3D11State.RasterizerState, none);
    D3D11SetCullMode(1);
    D3D11ApplyDirtyState();
    EXPECT_EQ(D3D11State.RasterizerState, back);
    // Four applications ask for two descriptions in turn, and the second adds a single object.
    // Going back and forth after that finds both again by their description.
    EXPECT_EQ(D3D11Api.LiveCounts[D3D11_OBJECT_RASTERIZER_STATE], rasterizers + 1);
    D3D11SetCullMode(0);

    // A stencil description is never cached: it gets an object of its own, released when replaced.
    int depthStates = D3D11Api.LiveCounts[D3D11_OBJECT_DEPTH_STENCIL_STATE];
    // The description is edited directly, so the depth-stencil state is applied by its own
    // function and does not wait for a setter to mark it.
    D3D11State.DepthStencilDesc.StencilEnable = TRUE;
    D3D11ApplyDepthStencilState();
    EXPECT_EQ(D3D11State.DepthStencilStateOwned, 1);
    EXPECT_EQ(D3D11Api.LiveCounts[D3D11_OBJECT_DEPTH_STENCIL_STATE], depthStates + 1);
    D3D11State.DepthStencilDesc.StencilEnable = FALSE;
    // Turning the stencil off returns to a cached object. The owned one has to be released at that
    // moment, or the count would stay one higher.
    D3D11ApplyDepthStencilState();
    EXPECT_EQ(D3D11State.DepthStencilStateOwned, 0);
    EXPECT_EQ(D3D11Api.LiveCounts[D3D11_OBJECT_DEPTH_STENCIL_STATE], depthStates);

    // One sampler's filter changes only that sampler; anisotropy 8 is never cached.
    ID3D11SamplerState *before[16];
    // These are plain pointer copies without a reference, good for comparing and nothing else.
    std::memcpy(before, D3D11State.SamplerStates, sizeof(before));
    D3D11SetSamplerFilter(D3D11_FILTER_MIN_MAG_MIP_LINEAR, 3);
    D3D11ApplyDirtyState();
    for (int i = 0; i < 16; ++i) {
        if (i == 3) EXPECT_NE(D3D11State.SamplerStates[i], before[i]);
        else EXPECT_EQ(D3D11State.SamplerStates[i], before[i]) << i;
    }
    D3D11SetMaxAnisotropy(8, 5);
    D3D11ApplyDirtyState();
    EXPECT_EQ(D3D11State.SamplerStateOwned[5], 1);
    // There are 16 samplers, so index 16 is one past the end. The address setter answers -1 and
    // the filter setter 0.
    EXPECT_EQ(D3D11SetSamplerAddressU(3, 16), -1);
    EXPECT_EQ(D3D11SetSamplerFilter(D3D11_FILTER_MIN_MAG_MIP_LINEAR, 16), 0);
}

TEST_F(D3D11Backend, BatchFlushesWhenFullAndOnlyOnRealChanges) {
    // The draw area is set to the whole screen because rectangles outside it are dropped before
    // they reach the batch.
    SetDrawAreaRect(0, 0, 64, 48);
    ASSERT_EQ(D3D11DrawFilledRectangle(1, 1, 3, 3, 0xFFFFFF), 0);
    EXPECT_EQ(D3D11Batch.Kind, 0);
    // A rectangle is two triangles of three vertices each, without an index buffer.
    EXPECT_EQ(D3D11Batch.Count, 6);
    // The same cull mode again keeps the vertices queued; a different one draws them first.
    D3D11SetCullMode(0);
    EXPECT_EQ(D3D11Batch.Count, 6);
    // Queued vertices must be drawn with the state they were queued under, so a real change of
    // state has to flush them first.
    D3D11SetCullMode(2);
    EXPECT_EQ(D3D11Batch.Count, 0);
    D3D11SetCullMode(0);
    // Kind 0 holds 3276 vertices: the 546th quad in a row flushes before it is written.
    for (int i = 0; i < 545; ++i) ASSERT_EQ(D3D11DrawFilledRectangle(0, 0, 2, 2, 0x808080), 0);
    // 545 quads are 3270 vertices. One more would bring the count to exactly 3276, and the batch
    // already flushes at that point, which leaves just the new 6.
    EXPECT_EQ(D3D11Batch.Count, 3270);
    ASSERT_EQ(D3D11DrawFilledRectangle(0, 0, 2, 2, 0x808080), 0);
    EXPECT_EQ(D3D11Batch.Count, 6);
    // Outside the draw area nothing is queued; reversed corners are ordered.
    EXPECT_EQ(D3D11DrawFilledRectangle(100, 100, 120, 120, 0), 0);
    EXPECT_EQ(D3D11Batch.Count, 6);
    EXPECT_EQ(D3D11DrawFilledRectangle(3, 3, 1, 1, 0), 0);
    EXPECT_EQ(D3D11Batch.Count, 12);
    D3D11_VERTEX_PLAIN first;
    // Write points past the last vertex, and kind 0 vertices are 20 bytes, so stepping back 6 of
    // them finds the first corner of the last rectangle. It is (1, 1) although (3, 3) was passed
    // first.
    std::memcpy(&first, D3D11Batch.Write - 6 * 20, sizeof(first));
    EXPECT_EQ(first.x, 1.0f);
    EXPECT_EQ(first.y, 1.0f);
    EXPECT_EQ(D3D11FlushVertexBatch(-1, 0), 0);
    EXPECT_EQ(D3D11Batch.Count, 0);
    // After this flush writing starts again at the beginning of the mapped memory.
    EXPECT_EQ(D3D11Batch.Write, D3D11Batch.Mapped);
}

TEST_F(D3D11Backend, PrimitiveColourIsTheDrawColourTimesTheShapeColour) {
    SetDrawAreaRect(0, 0, 64, 48);
    SetDrawBlend(BLEND_MODE_ALPHA, 128);
    SetDrawBrightRGB(255, 128, 0);
    // The engine's blend and brightness settings reach the batch through this call, so it has to
    // follow the setters and precede the drawing.
    HwUpdateDrawColor();
    ASSERT_EQ(D3D11DrawFilledRectangle(0, 0, 4, 4, 0x00FF80FF), 0);
    D3D11_VERTEX_PLAIN v;
    std::memcpy(&v, D3D11Batch.Write - 20, sizeof(v));
    // Each channel is the product of both colours divided by 255. Red is 255 * 255 / 255 = 255,
    // green 128 * 128 / 255 = 64 (0x40) and blue 0, with alpha 128 from the blend parameter. The
    // two values differ just in the order of red and blue.
    uint32_t expected = D3D11Dev.BgraVertexColours ? 0x80FF4000u : 0x800040FFu;
    EXPECT_EQ(v.Colour, expected);
    // Blend mode none keeps the alpha at 255 whatever the parameter.
    SetDrawBlend(BLEND_MODE_NONE, 128);
    HwUpdateDrawColor();
    EXPECT_EQ(D3D11Batch.DrawColour >> 24, 255u);
    // The brightness is an engine setting and would darken what later tests draw. The blend mode
    // is already back at none.
    SetDrawBrightRGB(255, 255, 255);
    HwUpdateDrawColor();
}

TEST_F(D3D11Backend, ConstantBuffersUploadOnlyWhenDirty) {
    RuvioTest::LogCapture log;
    // Direct3D 11 wants constant buffer sizes in multiples of 16 bytes, so 20 is refused and the
    // log gives the reason.
    EXPECT_EQ(D3D11CreateConstantBuffer(20, 0), nullptr);
    EXPECT_NE(log.Text().find(L"定数バッファのサイズは１６の倍数である必要があります"), std::wstring::npos);

    D3D11SetFogColor(0x336699);
    D3D11_CONST_BUFFER *common = D3D11State.ConstBuffers[D3D11_CB_COMMON];
    ASSERT_NE(common, nullptr);
    // The setter changes the memory copy and marks it; the device gets it when the dirty state is
    // applied, which clears the mark.
    EXPECT_EQ(common->Dirty, 1);
    ASSERT_EQ(D3D11ApplyDirtyState(), 0);
    EXPECT_EQ(common->Dirty, 0);
    // What the device holds: copy the buffer into a staging one and read it.
    D3D11_BUFFER_DESC desc = {768, D3D11_USAGE_STAGING, 0, D3D11_CPU_ACCESS_READ, 0, 0};
    ID3D11Buffer *staging = nullptr;
    ASSERT_EQ(D3D11Device_CreateBuffer(&desc, nullptr, &staging), S_OK);
    D3D11DeviceContext_CopyResource(staging, common->Buffer);
    D3D11_MAPPED_SUBRESOURCE mapped = {};
    ASSERT_EQ(D3D11DeviceContext_Map(staging, 0, D3D11_MAP_READ, 0, &mapped), S_OK);
    // The fog colour is the last 16 bytes of the buffer, 768 - 16 = 752, as four floats. Red 0x33
    // is 51, stored as 51 / 255 = 0.2.
    const float *fog = reinterpret_cast<const float *>(static_cast<uint8_t *>(mapped.pData) + 752);
    EXPECT_FLOAT_EQ(fog[0], 0x33 / 255.0f);
    EXPECT_FLOAT_EQ(fog[1], 0x66 / 255.0f);
    EXPECT_FLOAT_EQ(fog[2], 0x99 / 255.0f);
    EXPECT_FLOAT_EQ(fog[3], 1.0f);
    D3D11DeviceContext_UnmapASync(staging, 0, 0);
    // The test made this buffer itself, so it must release it, or the live total checked in
    // TearDown would not reach 0.
    D3D11Buffer_Release(staging);
    // A material power of 0 is stored as 1e-11.
    MATERIAL_PARAMS material = D3D11State.Material;
    material.Power = 0.0f;
    D3D11SetMaterial(&material);
    EXPECT_FLOAT_EQ(*reinterpret_cast<float *>(static_cast<uint8_t *>(common->Data) + 720), 1e-11f);
    // Lights: disabling the highest enabled one moves the index down to the next enabled one.
    D3D11SetLightEnable(0, 1);
    D3D11SetLightEnable(2, 1);
    D3D11SetLightEnable(5, 1);
    // With lights 0, 2 and 5 on, switching 5 off makes the search pass 4 and 3, which are off, and
    // stop at 2.
    D3D11SetLightEnable(5, 0);
    EXPECT_EQ(D3D11State.HighestEnabledLight, 2);
    EXPECT_EQ(D3D11SetLightEnable(6, 1), -1);
}

TEST_F(D3D11Backend, BlendChoiceFollowsTheTable) {
    D3D11ClearDrawTexture();
    // The table lookup depends on whether the target has alpha, so the flag is set by hand and
    // does not follow from the real target.
    D3D11Draw.DrawTargetHasAlpha = 1;
    D3D11SetDrawBlendMode(BLEND_MODE_NONE, 0, 0);
    D3D11SelectBlendAndShader();
    EXPECT_EQ(D3D11State.BlendIndex, 14);
    EXPECT_EQ(D3D11Batch.Kind, 0);
    D3D11Draw.DrawTargetHasAlpha = 0;
    D3D11SetDrawBlendMode(BLEND_MODE_SUBTRACT, 0, 0);
    D3D11SelectBlendAndShader();
    EXPECT_EQ(D3D11State.BlendIndex, 16);
    // A texture that asks for alpha testing gets GREATER against 16 by default.
    std::vector<uint32_t> pixels(4, 0xFF000000);
    int graph = MakeGraph(2, 2, pixels);
    D3D11_TEXTURE_OBJECT *object = FirstTile(graph);
    D3D11SetDrawTexture(object->Texture, object->View);
    // A function of -1 means that the caller asks for no alpha test of its own, which leaves room
    // for the default checked below.
    D3D11SetDrawAlphaTest(-1, 0);
    D3D11SetDrawBlendMode(BLEND_MODE_NONE, 1, 0);
    D3D11SelectBlendAndShader();
    // With a texture set the vertices need texture coordinates, so the kind changes from 0 to 1.
    EXPECT_EQ(D3D11Batch.Kind, 1);
    EXPECT_EQ(D3D11State.AlphaTestFunc, D3D11_COMPARISON_GREATER);
    EXPECT_EQ(D3D11State.AlphaTestRef, 16);
    EXPECT_EQ(D3D11State.PSResources[0], object->View);
    D3D11SetDrawBlendMode(BLEND_MODE_NONE, 0, 1);
    D3D11SelectBlendAndShader();
    EXPECT_EQ(D3D11State.BlendIndex, 1);
    DeleteHandle(graph);
    // Deleting the graph must also clear the slot it was bound to, or the state would keep a
    // pointer to a released view.
    EXPECT_EQ(D3D11State.PSResources[0], nullptr);
}

TEST_F(D3D11Backend, BlendGraphWipeUsesRowZeroAndItsBorder) {
    std::vector<uint32_t> pixels(16, 0xFF808080);
    int graph = MakeGraph(4, 4, pixels);
    D3D11_TEXTURE_OBJECT *object = FirstTile(graph);
    // One graph serves as both the drawn texture and the blend texture, so both slots are expected
    // to hold the same view.
    D3D11SetDrawTexture(object->Texture, object->View);
    D3D11SetDrawBlendTexture(object->Texture, object->View, 4, 4);
    D3D11SetDrawAlphaTest(-1, 0);
    D3D11SetDrawBlendMode(BLEND_MODE_ALPHA, 1, 0);
    // A hard wipe: row 0, GREATER_EQUAL against the border; border 0 with texture alpha tests 1.
    int hard[2] = {0, 1};
    D3D11SetDrawBlendGraphParams(1, hard);
    D3D11SelectBlendAndShader();
    EXPECT_EQ(D3D11Batch.Kind, 2);
    EXPECT_EQ(D3D11State.BlendIndex, 0);
    EXPECT_EQ(D3D11State.AlphaTestFunc, D3D11_COMPARISON_GREATER_EQUAL);
    EXPECT_EQ(D3D11State.AlphaTestRef, 1);
    EXPECT_EQ(D3D11Batch.BorderFull, 0);
    EXPECT_EQ(D3D11State.PSResources[1], object->View);
    // A soft wipe over 100: factor z 2 and the signed offset of the border.
    int soft[2] = {128, 100};
    D3D11SetDrawBlendGraphParams(1, soft);
    D3D11SelectBlendAndShader();
    // The soft wipe leaves no alpha reference behind: the one set by the hard wipe has gone back
    // to -1.
    EXPECT_EQ(D3D11State.AlphaTestRef, -1);
    EXPECT_FLOAT_EQ(D3D11State.FactorColor.b, 2.0f);
    // The division is done in integers: (768 - 385) * 255 / 512 is 97665 / 512 = 190. That leaves
    // 255 - 190 = 65, and 65 / -255 is about -0.255.
    EXPECT_FLOAT_EQ(D3D11State.FactorColor.a, (255 - (768 - 385) * 255 / 512) / -255.0f);
    // Border 255 lets no pixel through: the batch discards what it holds.
    int full[2] = {255, 100};
    D3D11SetDrawBlendGraphParams(1, full);
    D3D11SelectBlendAndShader();
    EXPECT_EQ(D3D11Batch.BorderFull, 1);
    // Taking the blend texture away returns the batch to kind 1. BorderFull must be cleared with
    // it, or the ordinary drawing that follows would be discarded too.
    D3D11SetDrawBlendTexture(nullptr, nullptr, 0, 0);
    D3D11SetDrawBlendGraphParams(0, hard);
    D3D11SelectBlendAndShader();
    EXPECT_EQ(D3D11Batch.Kind, 1);
    EXPECT_EQ(D3D11Batch.BorderFull, 0);
    DeleteHandle(graph);
}

TEST_F(D3D11Backend, BlendGraphDrawsCarryBothTextures) {
    SetDrawAreaRect(0, 0, 64, 48);
    std::vector<uint32_t> pixels(16 * 8, 0xFF808080);
    int graph = MakeGraph(16, 8, pixels);
    int blend = MakeGraph(16, 8, pixels);
    GRAPH_RECORD *record = GetGraphRecord(graph, 0), *blendRecord = GetGraphRecord(blend, 0);
    int ratio[1] = {128};
    ASSERT_EQ(D3D11SelectBlendGraph(blendRecord, 0, ratio), 0);
    // The graph is 16 pixels wide and drawn at x = 4, so its right edge is at 20.
    ASSERT_EQ(D3D11DrawGraphAt(4, 4, 4.0f, 4.0f, record, blendRecord, 1, 1), 0);
    EXPECT_EQ(D3D11Batch.Kind, 2);
    ASSERT_EQ(D3D11Batch.Count, 6);
    D3D11_VERTEX_BLEND v[6];
    // Kind 2 vertices are 40 bytes, since they carry a second pair of texture coordinates. Vertex
    // 3 is the bottom-right corner, where both pairs reach 1 because the two graphs have the same
    // size.
    std::memcpy(v, D3D11Batch.Write - 6 * 40, sizeof(v));
    EXPECT_EQ(v[0].x, 4.0f);
    EXPECT_EQ(v[3].x, 20.0f);
    EXPECT_EQ(v[3].bu, 1.0f);
    EXPECT_EQ(v[3].bv, 1.0f);
    EXPECT_EQ(v[3].u, 1.0f);
    EXPECT_EQ(D3D11State.PSResources[1], FirstTile(blend)->View);
    EXPECT_FLOAT_EQ(D3D11State.FactorColor.a, 128 / 255.0f);
    // The blend graph is deselected before it is deleted, so the draw state no longer refers to
    // its texture.
    ASSERT_EQ(D3D11SelectBlendGraph(nullptr, 0, ratio), 0);
    EXPECT_EQ(D3D11Draw.BlendTexture, nullptr);
    DeleteHandle(blend);
    DeleteHandle(graph);
}

TEST_F(D3D11Backend, RotatedAndFreeQuadGraphsGoWhereTheCornersSay) {
    SetDrawAreaRect(0, 0, 64, 48);
    std::vector<uint32_t> pixels(8, 0xFFFFFFFF);
    int graph = MakeGraph(4, 2, pixels);
    GRAPH_RECORD *record = GetGraphRecord(graph, 0);
    ASSERT_NE(record, nullptr);
    // Emptying the batch makes the count of 6 below belong to the rotated graph alone.
    D3D11FlushVertexBatch(0, 0);
    // An even-sized graph turned by 0 sits centred on the integer point.
    ASSERT_EQ(D3D11DrawGraphRotated(10, 10, 10.0f, 10.0f, 1.0, 0.0, record, nullptr, 0, 0, 1), 0);
    ASSERT_EQ(D3D11Batch.Kind, 1);
    ASSERT_EQ(D3D11Batch.Count, 6);
    D3D11_VERTEX_TEX v[6];
    std::memcpy(v, D3D11Batch.Write - 6 * 28, sizeof(v));
    // Half of 4 x 2 is 2 and 1, so around (10, 10) the corners are (8, 9) and (12, 11).
    EXPECT_EQ(v[0].x, 8.0f);
    EXPECT_EQ(v[0].y, 9.0f);
    EXPECT_EQ(v[3].x, 12.0f);
    EXPECT_EQ(v[3].y, 11.0f);
    // Turned by a quarter: the top-left corner goes to the top right.
    ASSERT_EQ(D3D11DrawGraphRotated(10, 10, 10.0f, 10.0f, 1.0, 3.14159265358979 / 2, record,
                                    nullptr, 0, 0, 1), 0);
    std::memcpy(v, D3D11Batch.Write - 6 * 28, sizeof(v));
    // The top-left corner lies at (-2, -1) from the centre. With y pointing down, a quarter turn
    // makes that (1, -2), hence (11, 8). The comparison allows a small error because the cosine of
    // the rounded angle is not exactly 0.
    EXPECT_NEAR(v[0].x, 11.0f, 1e-4);
    EXPECT_NEAR(v[0].y, 8.0f, 1e-4);
    // A scale of 0 would leave no area and is refused.
    EXPECT_EQ(D3D11DrawGraphRotated(10, 10, 10.0f, 10.0f, 0.0, 0.0, record, nullptr, 0, 0, 1), -1);
    // A parallelogram is one quad in the batch; any other quad is drawn as a grid at once.
    int before = D3D11Batch.Count;
    // The corners are passed as top left, top right, bottom left, bottom right. Both sides go by
    // (1, 2) here, so two triangles map the texture evenly.
    ASSERT_EQ(D3D11DrawGraphQuadF(0, 0, 4, 0, 1, 2, 5, 2, record, nullptr, 0, 0), 0);
    EXPECT_EQ(D3D11Batch.Count, before + 6);
    // The top edge is 10 long and the bottom one 30, so two triangles would show a crease along
    // the diagonal. The grid has its own vertex and index buffers, and the batch is flushed first
    // to keep the drawing order.
    ASSERT_EQ(D3D11DrawGraphQuadF(0, 0, 10, 0, 0, 20, 30, 20, record, nullptr, 0, 0), 0);
    EXPECT_EQ(D3D11Batch.Count, 0);
    // The capacities are in bytes: 64 vertices of 28 bytes and 112 indices of 2 bytes.
    EXPECT_GE(D3D11GeneralBuffers.VertexCapacity, 64 * 28);
    EXPECT_GE(D3D11GeneralBuffers.IndexCapacity, 112 * 2);
    D3D11_VERTEX_TEX grid[4] = {};
    // A grid one point wide encloses no cell, so there is nothing to draw and the call is refused.
    EXPECT_EQ(D3D11DrawTexturedGrid(grid, 1, 4), -1);
    DeleteHandle(graph);
}

TEST_F(D3D11Backend, CirclesDrawThroughTheGeneralBuffer) {
    SetDrawAreaRect(0, 0, 64, 48);
    // A radius of 0 counts as success.
    EXPECT_EQ(D3D11DrawCircleShape(20, 20, 0, 0xFFFFFF, 1), 0);
    EXPECT_EQ(D3D11DrawCircleShape(20, 20, 10, 0xFFFFFF, 1), 0);
    EXPECT_EQ(D3D11DrawCircleShape(20, 20, 10, 0xFFFFFF, 0), 0);
    // The thick circle refuses a thickness of 1 and accepts 3.
    EXPECT_EQ(D3D11DrawThickCircle(20, 20, 10, 0xFFFFFF, 1), -1);
    EXPECT_EQ(D3D11DrawThickCircle(20, 20, 10, 0xFFFFFF, 3), 0);
    EXPECT_GT(D3D11GeneralBuffers.VertexCapacity, 0);
    // Circles bypass the batch, so it must be empty afterwards.
    EXPECT_EQ(D3D11Batch.Count, 0);
}

TEST_F(D3D11Backend, PresentKeepsTheBufferTheClientSize) {
    // This makes the buffer larger than the window's client area, the mismatch that presenting has
    // to resolve.
    ASSERT_EQ(D3D11ResizeWindowSwapChain(0, 80, 60), 0);
    EXPECT_EQ(D3D11Dev.SubBackBuffer, nullptr);
    ASSERT_EQ(D3D11PresentScreen(), 0);
    // The client area is 64 x 48: the buffer follows it and drawing moves to a sub back buffer.
    const D3D11_SWAP_CHAIN_SLOT &slot = D3D11Dev.SwapChains.Slots[0];
    EXPECT_EQ(slot.BufferDesc.Width, 64u);
    EXPECT_EQ(slot.BufferDesc.Height, 48u);
    ASSERT_NE(D3D11Dev.SubBackBuffer, nullptr);
    // Drawing must already go to the sub back buffer when the call returns, since whatever is
    // drawn next belongs to the next frame.
    EXPECT_EQ(D3D11State.Targets[0].Texture, D3D11Dev.SubBackBuffer);
    // The second call presents with the sub back buffer in place, a different route from the
    // first.
    EXPECT_EQ(D3D11PresentScreen(), 0);
}

TEST_F(D3D11Backend, HandleResourcesComeBackAfterRelease) {
    std::vector<uint32_t> pixels(16, 0xFF00FF00);
    int graph = MakeGraph(4, 4, pixels);
    ASSERT_NE(graph, -1);
    int textures = D3D11Api.LiveCounts[D3D11_OBJECT_TEXTURE2D];
    ASSERT_EQ(D3D11ReleaseHandleResources(), 0);
    // The handle and its tile survive, and just the device objects are gone. That is what lets the
    // textures be made again under the same handle.
    EXPECT_EQ(FirstTile(graph)->Texture, nullptr);
    EXPECT_EQ(D3D11Api.LiveCounts[D3D11_OBJECT_TEXTURE2D], textures - 1);
    ASSERT_EQ(D3D11RecreateHandleResources(), 0);
    EXPECT_NE(FirstTile(graph)->Texture, nullptr);
    EXPECT_NE(FirstTile(graph)->View, nullptr);
    EXPECT_EQ(D3D11Api.LiveCounts[D3D11_OBJECT_TEXTURE2D], textures);
    DeleteHandle(graph);
}

// A loader thread's texture creation runs on the main thread and is counted there.
struct LOADER_RESULT {
    // Done is written last by the loader and polled by the test. The interlocked write makes the
    // other fields visible to a thread that has seen it become 1.
    volatile LONG Done;
    HRESULT Created;
    ID3D11Texture2D *Texture;
    ULONG Released;
};
LOADER_RESULT LoaderResult;

void CreateTextureOnLoader(ASYNC_LOAD_JOB *) {
    D3D11_TEXTURE2D_DESC desc = {4, 4, 1, 1, DXGI_FORMAT_R8G8B8A8_UNORM, {1, 0},
                                 D3D11_USAGE_DEFAULT, D3D11_BIND_SHADER_RESOURCE, 0, 0};
    // The results are used as soon as the call returns, so it has to wait on the loader thread
    // until the main thread has done the work.
    LoaderResult.Created = D3D11Device_CreateTexture2DASync(&desc, nullptr, &LoaderResult.Texture, 1);
    // 99 tells a release that did not happen apart from one that returned 0, the count when the
    // last reference is gone.
    LoaderResult.Released = 99;
    if (LoaderResult.Texture != nullptr)
        LoaderResult.Released = D3D11Texture2D_ReleaseASync(LoaderResult.Texture, 1);
    InterlockedExchange(&LoaderResult.Done, 1);
}

TEST_F(D3D11Backend, LoaderThreadCallsRunOnTheMainThread) {
    // The result is global, so a Done left from an earlier run would end the wait at once.
    LoaderResult = {};
    int textures = D3D11Api.LiveCounts[D3D11_OBJECT_TEXTURE2D];
    ASYNC_LOAD_JOB *job = AllocAsyncLoadJob(0);
    ASSERT_NE(job, nullptr);
    // The function must be in place before the job is queued, because a loader may pick it up
    // immediately.
    job->Process = CreateTextureOnLoader;
    ASSERT_EQ(QueueAsyncLoadJob(job), 0);
    DWORD start = GetTickCount();
    // The main thread has to keep serving calls while it waits. If it just slept, the loader would
    // wait for it and neither would go on. The limit is 10 seconds, and the unsigned subtraction
    // stays right when the tick count wraps.
    while (!LoaderResult.Done && GetTickCount() - start < 10000) {
        ProcessMainThreadCalls();
        Sleep(1);
    }
    ASSERT_EQ(LoaderResult.Done, 1);
    EXPECT_EQ(LoaderResult.Created, S_OK);
    // The texture has already been released, so the pointer may be compared but not used.
    EXPECT_NE(LoaderResult.Texture, nullptr);
    EXPECT_EQ(LoaderResult.Released, 0u);
    EXPECT_EQ(D3D11Api.LiveCounts[D3D11_OBJECT_TEXTURE2D], textures);
}

// Without the shader package the bring-up stops, says why and keeps nothing.
TEST(D3D11BringUp, FailsWithoutShadersAndReleasesEverything) {
    ASSERT_EQ(IsEngineInitialised(), 1);
    // This test runs outside the fixture and needs the engine on the software path, as the
    // fixture's TearDown leaves it.
    ASSERT_EQ(CurrentDrawState.Hardware, 0);
    RuvioTest::LogCapture log;
    D3D11SetBaseShaderBlobs(nullptr, nullptr, nullptr);
    EXPECT_EQ(D3D11InitBackend(), -1);
    std::wstring text = log.Text();
    EXPECT_NE(text.find(L"シェーダーコードを展開するメモリ領域の確保に失敗しました"), std::wstring::npos);
    // The bring-up makes its device before it gets to the shaders, so the failure has real objects
    // to release. The log must report a total of 0 of them.
    EXPECT_NE(text.find(L"Direct3D11 のオブジェクト合計数 : 0"), std::wstring::npos);
    EXPECT_EQ(D3D11IsDeviceValid(), 0);
    EXPECT_EQ(D3D11GetLiveObjectTotal(), 0);
    // Both module handles must be null again, so that a later bring-up loads the libraries anew.
    EXPECT_EQ(D3D11Api.D3D11Module, nullptr);
    EXPECT_EQ(D3D11Api.DxgiModule, nullptr);
    EXPECT_EQ(CurrentDrawState.Hardware, 0);
    // The shader blobs are a setting for the whole program, so the built-in ones are put back.
    D3D11UseBuiltInShaderBlobs();
}

}  // namespace
