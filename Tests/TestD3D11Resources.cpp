// The Direct3D 11 backend's handle resources on a real device: screen rectangles copied into
// graphs and masked drawing (compared with the software path), user shaders, vertex and index
// buffers and the mask screen, each brought back by a device rebuild and released at the end.
#include "D3D11TestDevice.h"
#include "EngineTestSupport.h"
#include "LogCapture.h"
#include "RvFont.h"
#include "RvGraphics.h"
#include "RvGraphicsD3D11Internal.h"
#include "RvHandle.h"
#include "RvMask.h"
#include "RvMemory.h"
#include "RvSystemWin.h"
#include "RvWindow.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>
#include <functional>
#include <vector>

// RUVIO_TEST_NEEDS_WINDOW
// RUVIO_TEST_DRAWS_ON_DEVICE

using namespace Ruvio;
using RuvioTest::StartDirect3D11;
using RuvioTest::StopDirect3D11;

namespace {

// Several rectangles below are worked out from this size: the refused capture in DrawCopies ends
// at (74, 56), past 64 x 48, and would become valid on a larger screen.
const int W = 64, H = 48;

std::vector<uint32_t> ReadScreen() { return RuvioTest::ReadDrawScreen(W, H); }

// The drawable flag picks the initializer for the creation parameters; a graph meant for
// SelectDrawScreen is made with 1. Failure comes back as -1.
int MakeGraph(int width, int height, int drawable) {
    GRAPH_CREATE_PARAMS params;
    if (drawable) InitDrawableGraphCreateParams(&params, 32, 0);
    else InitGraphCreateParamsFixed(&params, 32, 0, 0);
    return CreateBlankGraph(&params, width, height, 0, 0, 0, 0, 0);
}

// Stripes and blocks whose every pixel differs from its neighbours, so a copy one pixel off shows.
void DrawPattern() {
    // Only even columns are painted, one pixel wide, so odd ones keep what the clear left. Column
    // 2 gets (8, 249, 40) and column 62 gets (248, 69, 40), so no channel leaves 0 to 255 at this
    // screen width.
    for (int x = 0; x < W; x += 2)
        DrawFilledRectangle(x, 0, x + 1, H, MakeScreenColor(x * 4, 255 - x * 3, 40));
    DrawFilledRectangle(5, 7, 19, 13, MakeScreenColor(255, 255, 0));
    DrawFilledRectangle(30, 3, 33, 40, MakeScreenColor(0, 0, 255));
}

// Copies of the screen and of a drawn graph into drawable and plain graphs, shown again.
std::vector<uint32_t> DrawCopies() {
    // This runs once on each path, so blend and brightness are set first to keep leftovers of
    // earlier drawing out of the comparison.
    SetDrawBlend(BLEND_MODE_NONE, 255);
    SetDrawBrightRGB(255, 255, 255);
    ClearScreen(nullptr);
    DrawPattern();
    // Queued drawing is sent out here so that the captures below read the finished pattern.
    FlushDrawBatches();
    int drawable = MakeGraph(24, 16, 1), plain = MakeGraph(24, 16, 0), drawn = MakeGraph(16, 16, 1);
    EXPECT_NE(drawable, -1);
    EXPECT_NE(plain, -1);
    EXPECT_NE(drawn, -1);
    // The source is 27 - 3 = 24 by 21 - 5 = 16 pixels, exactly the size of the destination graph.
    EXPECT_EQ(CaptureScreenToGraph(3, 5, 27, 21, drawable), 0);
    // A 12 x 14 piece lands at (2, 1) of the plain graph. It takes in the blue bar from screen
    // columns 30 to 32, which ends up in columns 4 to 6.
    EXPECT_EQ(CopyDrawScreenToGraph(DRAW_SCREEN_FRONT, 0, 28, 1, 40, 15, 2, 1, plain), 0);
    SelectDrawScreen(drawn);
    DrawFilledRectangle(0, 0, 16, 16, MakeScreenColor(90, 10, 200));
    DrawFilledRectangle(2, 3, 9, 11, MakeScreenColor(10, 250, 30));
    SelectDrawScreen(DRAW_SCREEN_FRONT);
    // Lays 12 x 12 pixels over the earlier capture at (4, 1), so the result also shows that a
    // partial copy leaves the rest of the graph alone.
    EXPECT_EQ(CopyDrawScreenToGraph(drawn, 0, 1, 2, 13, 14, 4, 1, drawable), 0);
    // Fills columns 12 to 21 of the plain graph and overlaps the first copy in columns 12 and 13,
    // where the later copy has to win.
    EXPECT_EQ(CopyDrawScreenToGraph(drawn, 0, 0, 0, 10, 12, 12, 2, plain), 0);
    // Refused: the rectangle reaches past the source or the destination.
    EXPECT_EQ(CaptureScreenToGraph(50, 40, 74, 56, drawable), -1);
    // Here the source fits the screen, but 20 columns placed at x 10 would end at column 30 of a
    // graph 24 wide.
    EXPECT_EQ(CopyDrawScreenToGraph(DRAW_SCREEN_FRONT, 0, 0, 0, 20, 10, 10, 0, plain), -1);
    // The pattern is wiped so that the picture read back holds just the two graphs, placed where
    // they don't overlap.
    ClearScreen(nullptr);
    DrawGraphAt(1, 1, drawable, 0);
    DrawGraphAt(30, 20, plain, 0);
    FlushDrawBatches();
    std::vector<uint32_t> screen = ReadScreen();
    DeleteHandle(drawable);
    DeleteHandle(plain);
    DeleteHandle(drawn);
    return screen;
}

// The bytes of a Direct3D 11 buffer, read through a staging copy.
std::vector<uint8_t> ReadDeviceBuffer(ID3D11Buffer *buffer, int bytes) {
    // Every failure returns an empty vector, which can't equal the non-empty data the callers
    // expect, so a missing buffer shows up as a failed comparison.
    std::vector<uint8_t> out;
    if (buffer == nullptr) return out;
    // CopyResource needs both buffers to have the same size, so the caller must pass the buffer's
    // full byte size and not just the part it wants to see.
    D3D11_BUFFER_DESC desc = {(UINT)bytes, D3D11_USAGE_STAGING, 0, D3D11_CPU_ACCESS_READ, 0, 0};
    ID3D11Buffer *staging = nullptr;
    if (FAILED(D3D11Device_CreateBuffer(&desc, nullptr, &staging))) return out;
    D3D11DeviceContext_CopyResource(staging, buffer);
    D3D11_MAPPED_SUBRESOURCE mapped = {};
    // With no flags, Map waits until the device has finished the copy, so no flush or query is
    // needed before it.
    if (SUCCEEDED(D3D11DeviceContext_Map(staging, 0, D3D11_MAP_READ, 0, &mapped))) {
        const uint8_t *p = static_cast<const uint8_t *>(mapped.pData);
        // The bytes are copied out before the unmap, since the mapped pointer is invalid after it.
        out.assign(p, p + bytes);
        D3D11DeviceContext_UnmapASync(staging, 0, 0);
    }
    D3D11Buffer_Release(staging);
    return out;
}

// A buffer handle the way a creator of one sets it up: element size and count and a system copy.
int MakeBufferHandle(int kind, int elementSize, int count) {
    // Vertex and index buffers both go through VERTEX_BUFFER_RECORD here, which lets one helper
    // serve both kinds. The caller ends up with a handle to delete and never frees the system copy
    // itself.
    int handle = CreateHandle(kind, 0, -1);
    if (handle == -1) return -1;
    VERTEX_BUFFER_RECORD *record = static_cast<VERTEX_BUFFER_RECORD *>(GetHandleRecord(handle));
    record->ElementSize = elementSize;
    record->ElementCount = count;
    record->SystemCopy = AllocTracked((size_t)elementSize * count, RV_HERE);
    // Zeroed so that bytes no write has touched have a known value.
    std::memset(record->SystemCopy, 0, (size_t)elementSize * count);
    return handle;
}

// The engine runs once for the whole suite on the software path, and each test starts the device
// on top of it. A test can therefore draw its reference picture first and then repeat the same
// drawing on Direct3D 11.
class D3D11Resources : public ::testing::Test {
protected:
    // The engine starts on the software path; the tests bring Direct3D 11 up themselves.
    static void SetUpTestSuite() {
        SetUseHardwareRendering(0);
        ChangeWindowMode(1);
        SetScreenMode(W, H, 32, 60);
        InitEngine();
    }
    static void TearDownTestSuite() {
        EndEngine();
        SetUseHardwareRendering(1);
    }
    // GoogleTest calls this after a failed ASSERT too, so an aborted test doesn't hand its device
    // to the next one. The check of GRAPHICS_API covers tests that have already stopped the
    // device, and the object count is read only after the stop.
    void TearDown() override {
        if (GRAPHICS_API == GRAPHICS_API_D3D11) StopDirect3D11();
        EXPECT_EQ(D3D11GetLiveObjectTotal(), 0) << "objects left behind";
    }
};

// The software copies must be drawn before StartDirect3D11, since DrawCopies uses whichever path
// is active. The comparison is exact, without tolerance, because copies don't resample or blend.
TEST_F(D3D11Resources, ScreenAndGraphCopiesGiveTheSoftwarePixels) {
    ASSERT_EQ(CurrentDrawState.Hardware, 0);
    std::vector<uint32_t> soft = DrawCopies();
    ASSERT_EQ(StartDirect3D11(), 0);
    std::vector<uint32_t> hard = DrawCopies();
    StopDirect3D11();
    // The sizes are asserted because the loop below indexes W * H pixels in both vectors.
    ASSERT_EQ(soft.size(), (size_t)(W * H));
    ASSERT_EQ(hard.size(), (size_t)(W * H));
    int differences = 0, first = -1;
    for (int i = 0; i < W * H; ++i)
        if (soft[i] != hard[i]) {
            if (first < 0) first = i;
            ++differences;
        }
    // The index is turned back into a position for the message: 130 gives (130 % 64, 130 / 64) =
    // (2, 2).
    EXPECT_EQ(differences, 0) << "first at (" << first % W << ", " << first / W << "): software "
                              << std::hex << soft[first < 0 ? 0 : first] << ", Direct3D 11 "
                              << hard[first < 0 ? 0 : first];
}

// Borrows the byte code of the built-in transfer shaders as valid input, then checks creation,
// selection, a rebuild with both shaders selected, refusal of bad code and the ownership of
// handed-over memory.
TEST_F(D3D11Resources, UserShadersAreMadeCheckedAndBroughtBackByARebuild) {
    ASSERT_EQ(StartDirect3D11(), 0);
    std::vector<uint8_t> pixelCode(
        static_cast<const uint8_t *>(D3D11BaseCode.TransferPS.ByteCode),
        static_cast<const uint8_t *>(D3D11BaseCode.TransferPS.ByteCode) + D3D11BaseCode.TransferPS.Size);
    std::vector<uint8_t> vertexCode(
        static_cast<const uint8_t *>(D3D11BaseCode.TransferVS.ByteCode),
        static_cast<const uint8_t *>(D3D11BaseCode.TransferVS.ByteCode) + D3D11BaseCode.TransferVS.Size);
    ASSERT_FALSE(pixelCode.empty());
    int pixel = LoadPixelShaderFromMemory(pixelCode.data(), (int)pixelCode.size());
    // The leading 1 asks for a vertex shader, and the 0 after the size leaves the byte code with
    // the caller.
    int vertex = CreateShaderHandle(1, vertexCode.data(), (int)vertexCode.size(), 0, 0, nullptr);
    ASSERT_NE(pixel, -1);
    ASSERT_NE(vertex, -1);
    EXPECT_NE(D3D11GetUserPixelShader(pixel), nullptr);
    EXPECT_NE(D3D11GetUserVertexShader(vertex), nullptr);
    EXPECT_EQ(SetUserPixelShader(pixel), 0);
    EXPECT_EQ(SetUserVertexShader(pixel), -1) << "a pixel shader taken for a vertex shader";
    EXPECT_EQ(SetUserVertexShader(vertex), 0);
    // The caller's byte code may go away: the handle keeps its own copy for a rebuild.
    std::fill(pixelCode.begin(), pixelCode.end(), 0);
    // Only the pixel shader's code was wiped above; vertexCode must stay whole because a further
    // shader is made from it below.
    ASSERT_EQ(RebuildGraphicsDevice(), 0);
    EXPECT_NE(D3D11GetUserPixelShader(pixel), nullptr);
    EXPECT_NE(D3D11GetUserVertexShader(vertex), nullptr);

    {
        RuvioTest::LogCapture log;
        // Taken just before the bad input, so that a refused shader that leaves a device object
        // behind changes the count.
        int before = D3D11GetLiveObjectTotal();
        std::vector<uint8_t> garbage(64, 0x5a);
        EXPECT_EQ(LoadPixelShaderFromMemory(garbage.data(), (int)garbage.size()), -1);
        EXPECT_EQ(CreateShaderHandle(1, garbage.data(), (int)garbage.size(), 0, 0, nullptr), -1);
        EXPECT_EQ(D3D11GetLiveObjectTotal(), before);
        // The two messages say that creating the pixel shader and the vertex shader failed, so
        // each kind has to report its own failure.
        EXPECT_NE(log.Text().find(L"ピクセルシェーダーの作成に失敗しました"), std::wstring::npos);
        EXPECT_NE(log.Text().find(L"頂点シェーダーの作成に失敗しました"), std::wstring::npos);
    }
    // Code handed over with freeCode is freed on success and on failure alike.
    void *owned = AllocTracked(vertexCode.size(), RV_HERE);
    std::memcpy(owned, vertexCode.data(), vertexCode.size());
    // From this call on the block belongs to the engine. It comes from AllocTracked because the
    // engine frees it; a vector's storage would be freed twice.
    int handedOver = CreateShaderHandle(1, owned, (int)vertexCode.size(), 1, 0, nullptr);
    EXPECT_NE(handedOver, -1);
    void *badOwned = AllocTracked(16, RV_HERE);
    std::memset(badOwned, 0, 16);
    // Even though creation fails, badOwned is gone after this call and must not be freed here.
    EXPECT_EQ(CreateShaderHandle(0, badOwned, 16, 1, 0, nullptr), -1);

    // Both shaders are deselected before their handles are deleted, so the draw state doesn't keep
    // a deleted handle selected.
    SetUserPixelShader(0);
    SetUserVertexShader(0);
    DeleteHandle(pixel);
    DeleteHandle(vertex);
    DeleteHandle(handedOver);
    // Looking up a deleted handle has to give null, not the shader it used to name.
    EXPECT_EQ(D3D11GetUserPixelShader(pixel), nullptr);
}

// Each buffer is written, overwritten in part and offered bad writes, then its device contents are
// compared with a copy kept by the test. All three handles stay alive until one rebuild has been
// checked against the same copies.
TEST_F(D3D11Resources, VertexAndIndexBuffersKeepTheirDataThroughARebuild) {
    ASSERT_EQ(StartDirect3D11(), 0);
    struct Case {
        int kind, elementSize, count;
    };
    // The buffers hold 180, 18 and 12 bytes, with both 2-byte and 4-byte indices. Each count must
    // be at least 3, because the partial write below covers elements 1 and 2.
    const Case cases[] = {{HANDLE_KIND_VERTEX_BUFFER, 36, 5}, {HANDLE_KIND_INDEX_BUFFER, 2, 9},
                          {HANDLE_KIND_INDEX_BUFFER, 4, 3}};
    std::vector<int> handles;
    std::vector<std::vector<uint8_t>> expected;
    for (const Case &c : cases) {
        int handle = MakeBufferHandle(c.kind, c.elementSize, c.count);
        ASSERT_NE(handle, -1);
        // Both write functions share one signature, so the checks below run unchanged for either
        // kind.
        auto write = c.kind == HANDLE_KIND_INDEX_BUFFER ? WriteIndexBufferData : WriteVertexBufferData;
        std::vector<uint8_t> data((size_t)c.elementSize * c.count);
        // The element size shifts the sequence, so the buffers differ from one another. Values
        // wrap at 256: with 36-byte elements, byte 0 is 36 and byte 32 is 260 - 256 = 4.
        for (size_t i = 0; i < data.size(); ++i) data[i] = (uint8_t)(i * 7 + c.elementSize);
        // Written in two parts, the second over the middle of the first.
        EXPECT_EQ(write(0, data.data(), c.count, handle), 0);
        std::vector<uint8_t> middle((size_t)c.elementSize * 2, 0xEE);
        EXPECT_EQ(write(1, middle.data(), 2, handle), 0);
        // Repeats the partial write on the expected bytes; for the vertex case that is bytes 36 to
        // 107.
        std::memset(data.data() + c.elementSize, 0xEE, middle.size());
        // Refused: past the end, before the start, no data; nothing changes.
        EXPECT_EQ(write(c.count - 1, middle.data(), 2, handle), -1);
        EXPECT_EQ(write(-1, middle.data(), 1, handle), -1);
        EXPECT_EQ(write(0, nullptr, 1, handle), -1);
        // Read after the refused writes, so one comparison shows both that the good writes reached
        // the device and that the bad ones changed nothing.
        EXPECT_EQ(ReadDeviceBuffer(D3D11GetHandleBuffer(handle, c.kind), (int)data.size()), data);
        handles.push_back(handle);
        expected.push_back(data);
    }
    ASSERT_EQ(RebuildGraphicsDevice(), 0);
    for (size_t i = 0; i < handles.size(); ++i)
        EXPECT_EQ(ReadDeviceBuffer(D3D11GetHandleBuffer(handles[i], cases[i].kind),
                                   (int)expected[i].size()),
                  expected[i])
            << "case " << i;
    for (int handle : handles) DeleteHandle(handle);
}

TEST_F(D3D11Resources, ShadowMapsGetTheirTexturesBackAfterARebuild) {
    ASSERT_EQ(StartDirect3D11(), 0);
    // Counted with the device up but no shadow map made, to be compared again once both maps are
    // deleted.
    int baseline = D3D11GetLiveObjectTotal();
    // One handle gets a width and height below; the other keeps none, so that making its textures
    // must fail.
    int sized = CreateHandle(HANDLE_KIND_SHADOW_MAP, 0, -1), unsized = CreateHandle(HANDLE_KIND_SHADOW_MAP, 0, -1);
    ASSERT_NE(sized, -1);
    ASSERT_NE(unsized, -1);
    SHADOW_MAP_RECORD *map = GetShadowMapRecord(sized, 0);
    map->Width = 32;
    map->Height = 16;
    ASSERT_EQ(D3D11CreateShadowMapTextures(map, 0), 0);
    int made = D3D11GetLiveObjectTotal();
    EXPECT_EQ(D3D11CreateShadowMapTextures(map, 0), 0);
    EXPECT_EQ(D3D11GetLiveObjectTotal(), made) << "a second call makes nothing new";
    EXPECT_EQ(D3D11CreateShadowMapTextures(GetShadowMapRecord(unsized, 0), 0), -1);
    EXPECT_EQ(D3D11GetLiveObjectTotal(), made);

    ASSERT_EQ(RebuildGraphicsDevice(), 0);
    D3D11_SHADOW_MAP_OBJECTS *o = D3D11ShadowMapObjectsOf(GetShadowMapRecord(sized, 0));
    // Asserted rather than expected, because GetDesc below needs a real texture.
    ASSERT_NE(o->Texture, nullptr);
    EXPECT_NE(o->View, nullptr);
    EXPECT_NE(o->TargetView, nullptr);
    EXPECT_NE(o->DepthView, nullptr);
    D3D11_TEXTURE2D_DESC desc = {};
    D3D11Texture2D_GetDesc(o->Texture, &desc);
    EXPECT_EQ(desc.Width, 32u);
    EXPECT_EQ(desc.Height, 16u);
    EXPECT_EQ(desc.Format, DXGI_FORMAT_R32_FLOAT);
    // The map takes drawing.
    const float one[4] = {1, 1, 1, 1};
    D3D11DeviceContext_ClearRenderTargetView(o->TargetView, one);

    // Slot 1 holds the map, slots 0 and 2 are empty: the shaders' constants follow.
    map = GetShadowMapRecord(sized, 0);
    // The sixteen entries get the distinct values 1 to 16, so swapped rows and columns can't go
    // unnoticed.
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) map->LightViewProjection.m[r][c] = r * 4 + c + 1;
    map->DepthBias = 0.25f;
    CurrentDrawState.Settings.ShadowMaps[1] = sized;
    CurrentDrawState.Settings.ShadowMapCount = 1;
    EXPECT_EQ(HwApplyShadowMapMatrices(), 0);
    EXPECT_EQ(HwApplyShadowMapParams(), 0);
    const float *matrices = static_cast<const float *>(D3D11State.ConstBuffers[D3D11_CB_SHADOW_AND_TEXTURE]->Data);
    const float *params = static_cast<const float *>(D3D11State.ConstBuffers[D3D11_CB_SHADOW_PARAMS]->Data);
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) {
            // Each slot takes 16 floats, so slot 1 starts at 16. The constants hold the matrix
            // transposed: row 0, column 1 is expected to be 5, which is m[1][0].
            EXPECT_EQ(matrices[16 + r * 4 + c], (float)(c * 4 + r + 1)) << "row " << r << " column " << c;
            // An empty slot has 0, 0, 0, -1 in each row instead of a matrix.
            EXPECT_EQ(matrices[r * 4 + c], c == 3 ? -1.0f : 0.0f);
            EXPECT_EQ(matrices[32 + r * 4 + c], c == 3 ? -1.0f : 0.0f);
        }
    // Rows are slots, each 8 floats apart in the constants, of which the first five are checked.
    // Slot 1 begins with the DepthBias of 0.25 set above, while the empty slots begin with 1.
    const float expected[3][5] = {{1, 0, 1, 1, 1}, {0.25f, 0.0007f, 1, 1, 1}, {1, 0, 1, 1, 1}};
    for (int slot = 0; slot < 3; ++slot)
        for (int i = 0; i < 5; ++i) EXPECT_EQ(params[slot * 8 + i], expected[slot][i]) << slot << "/" << i;
    EXPECT_EQ(D3D11State.ConstBuffers[D3D11_CB_SHADOW_PARAMS]->Dirty, 1);
    // Deleting a map in use empties its slot and its constants.
    DeleteHandle(sized);
    EXPECT_EQ(CurrentDrawState.Settings.ShadowMaps[1], 0);
    // Row 0, column 3 of slot 1 was 13 while the map was set. The pointers taken before the delete
    // are read again here, so the constants must have been rewritten in place.
    EXPECT_EQ(matrices[16 + 3], -1.0f);
    EXPECT_EQ(params[8], 1.0f);
    DeleteHandle(unsized);
    EXPECT_EQ(D3D11GetLiveObjectTotal(), baseline);
}

}  // namespace

// Mask bytes: blocks and stripes that let drawing through (0) or keep the target (255).
std::vector<uint8_t> MaskPattern() {
    std::vector<uint8_t> bytes(W * H, 0);
    // The mask is a checkerboard of 4 x 3 blocks with the top right corner closed as a whole.
    // Pixel (2, 3) gives 0 + 1, odd, so 255; pixel (5, 3) gives 1 + 1, even, so 0.
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
            if ((x / 4 + y / 3) % 2 == 1 || (x > 40 && y < 20)) bytes[y * W + x] = 255;
    return bytes;
}

// A pattern, then shapes and a graph drawn through the mask, read back.
std::vector<uint32_t> DrawMasked() {
    SetDrawBlend(BLEND_MODE_NONE, 255);
    ClearScreen(nullptr);
    DrawPattern();
    // The graph is painted before the mask is set up, so its whole surface has one colour and any
    // gaps in the final picture come from drawing it through the mask.
    int graph = MakeGraph(16, 16, 1);
    SelectDrawScreen(graph);
    DrawFilledRectangle(0, 0, 16, 16, MakeScreenColor(200, 30, 90));
    SelectDrawScreen(DRAW_SCREEN_FRONT);
    EXPECT_EQ(SetUpMaskScreen(1, W, H), 0);
    std::vector<uint8_t> mask = MaskPattern();
    RECT whole = {0, 0, W, H};
    EXPECT_EQ(WriteMaskScreenBytes(&whole, mask.data(), W), 0);
    EXPECT_EQ(SetMaskUse(1), 0);
    EXPECT_EQ(CurrentDrawState.MaskActive, 1);
    DrawFilledRectangle(2, 2, 50, 30, MakeScreenColor(10, 200, 250));
    SetDrawBlend(BLEND_MODE_ALPHA, 128);
    // The graph covers columns 36 to 51 and rows 10 to 25, across the edge of the closed corner,
    // so blending is tested on open and closed pixels alike.
    DrawGraphAt(36, 10, graph, 0);
    SetDrawBlend(BLEND_MODE_NONE, 255);
    EXPECT_EQ(SetMaskUse(0), 0);
    // Drawn with the mask switched off but still present, this rectangle must appear whole.
    DrawFilledRectangle(56, 40, 62, 46, MakeScreenColor(255, 255, 255));
    FlushDrawBatches();
    std::vector<uint32_t> screen = ReadScreen();
    // The mask is removed before returning so that the second run, on the other path, sets up its
    // own from nothing.
    EXPECT_EQ(DestroyMaskScreen(), 0);
    DeleteHandle(graph);
    return screen;
}

TEST_F(D3D11Resources, MaskedDrawingGivesTheSoftwarePixels) {
    ASSERT_EQ(CurrentDrawState.Hardware, 0);
    std::vector<uint32_t> soft = DrawMasked();
    ASSERT_EQ(StartDirect3D11(), 0);
    std::vector<uint32_t> hard = DrawMasked();
    ASSERT_EQ(soft.size(), (size_t)(W * H));
    ASSERT_EQ(hard.size(), (size_t)(W * H));
    int differences = 0, first = -1;
    for (int i = 0; i < W * H; ++i)
        if (soft[i] != hard[i]) {
            if (first < 0) first = i;
            ++differences;
        }
    EXPECT_EQ(differences, 0) << "first at (" << first % W << ", " << first / W << "): software "
                              << std::hex << soft[first < 0 ? 0 : first] << ", Direct3D 11 "
                              << hard[first < 0 ? 0 : first];
    // The mask keeps the target where its byte is 255 and lets the drawing through where it is 0.
    EXPECT_EQ(hard[3 * W + 2], 0x08F928u);
    // Pixel (2, 3) is closed and keeps its stripe, (8, 249, 40) or 08F928. Pixel (5, 3) is open
    // and takes the rectangle's (10, 200, 250), or 0AC8FA.
    EXPECT_EQ(hard[3 * W + 5], 0x0AC8FAu);
}

// Follows one mask through its life: smaller than the screen and fully closed, grown to full size,
// rebuilt with the device and finally destroyed.
TEST_F(D3D11Resources, MaskScreenGrowsKeepsItsDrawingAndComesBackClearedAfterARebuild) {
    ASSERT_EQ(StartDirect3D11(), 0);
    ClearScreen(nullptr);
    ASSERT_EQ(SetUpMaskScreen(1, 30, 20), 0);
    std::vector<uint8_t> closed(30 * 20, 255);
    RECT corner = {0, 0, 30, 20};
    ASSERT_EQ(WriteMaskScreenBytes(&corner, closed.data(), 30), 0);
    ASSERT_EQ(SetMaskUse(1), 0);
    // Drawn into the mask screen but kept off the real target by the closed mask.
    DrawFilledRectangle(0, 0, 10, 10, MakeScreenColor(255, 0, 0));
    FlushDrawBatches();
    // The top byte is masked off so that only the colour is compared.
    EXPECT_EQ((uint32_t)ReadScreenPixel(5, 5) & 0xFFFFFF, 0u);
    // Growing keeps the old bytes in the corner (closed there) and opens the new area.
    ASSERT_EQ(SetUpMaskScreen(1, W, H), 0);
    int pitch = 0, width = 0, height = 0;
    const uint8_t *bytes = GetMaskScreenBytes(&pitch, &width, &height);
    ASSERT_NE(bytes, nullptr);
    EXPECT_EQ(width, W);
    // These three bytes sit around the old edge: the last pixel of the 30 x 20 area, the one to
    // its right, and one in the first row below. Rows are stepped by pitch, which need not equal
    // the width.
    EXPECT_EQ(bytes[19 * pitch + 29], 255);
    EXPECT_EQ(bytes[19 * pitch + 30], 0);
    EXPECT_EQ(bytes[20 * pitch + 5], 0);
    // Crosses the old edge on both sides, so a single draw has to be stopped in the corner and let
    // through beyond it.
    DrawFilledRectangle(0, 0, 40, 30, MakeScreenColor(0, 255, 0));
    FlushDrawBatches();
    EXPECT_EQ((uint32_t)ReadScreenPixel(5, 5) & 0xFFFFFF, 0u) << "closed corner";
    EXPECT_EQ((uint32_t)ReadScreenPixel(35, 5) & 0xFFFFFF, 0x00FF00u) << "opened by growing";
    EXPECT_EQ((uint32_t)ReadScreenPixel(5, 25) & 0xFFFFFF, 0x00FF00u);
    // After a rebuild the mask is back, in use and open everywhere.
    ASSERT_EQ(RebuildGraphicsDevice(), 0);
    EXPECT_EQ(GetMaskUse(), 1);
    // The pointer is fetched again because the one from before the rebuild may no longer be valid.
    bytes = GetMaskScreenBytes(&pitch, &width, &height);
    ASSERT_NE(bytes, nullptr);
    // This byte was 255 before the rebuild, so a 0 shows that the contents were cleared and not
    // restored.
    EXPECT_EQ(bytes[5 * pitch + 5], 0);
    ClearScreen(nullptr);
    DrawFilledRectangle(0, 0, 10, 10, MakeScreenColor(0, 0, 255));
    FlushDrawBatches();
    EXPECT_EQ((uint32_t)ReadScreenPixel(5, 5) & 0xFFFFFF, 0x0000FFu);
    EXPECT_EQ(DestroyMaskScreen(), 0);
    // Once the mask screen is destroyed, switching the mask on must be refused.
    EXPECT_EQ(SetMaskUse(1), -1);
}
