// Direct3D 11 backend: bring-up and shut-down, swap chains per window, the device's limits and
// texture formats, the screen's depth buffer and sub back buffer, and the device rebuild.
#include "RvGraphicsD3D11Internal.h"

#include "RvInput.h"
#include "RvLog.h"
#include "RvMask.h"
#include "RvModel.h"
#include "RvWindow.h"

namespace Ruvio {

// Device-wide state shared by the functions below. Bring-up fills it in a fixed order: factory and
// adapters, device, main swap chain, limits, format tables, then depth buffer and, for full
// screen, the sub back buffer. Later steps read what earlier ones settled, for example the sample
// count the swap chain ended up with. D3D11TerminateBackend undoes the same objects and copes with
// a half-finished bring-up, so D3D11InitBackend calls it on failure, and D3D11RebuildDevice runs
// release and bring-up back to back before replaying the cached drawing state.
D3D11_DEVICE_RECORD D3D11Dev = {};
// Filled once by D3D11EnumAdaptersAndOutputs and kept across device rebuilds; its Filled flag
// stops a second enumeration from adding to the output counts.
D3D11_ADAPTER_INFO D3D11Adapters = {};

namespace {

// Takes the release wrapper as a parameter so one template serves each object type. The pointer is
// nulled afterwards, so calling it again, or on an object that was not created, does nothing; the
// shut-down paths rely on this.
template <typename T> void ReleaseInto(T *&object, ULONG (*release)(T *)) {
    if (object != nullptr) release(object);
    object = nullptr;
}

// ---------------------------------------------------------------- format names and choice

const wchar_t *FormatName(DXGI_FORMAT format) {
    // Covers the colour and depth view formats this backend logs. Typeless and BC formats fall to
    // the default, which is why the depth log lines pass the view format and the DXT log lines
    // carry their own name text.
    switch (format) {
    case DXGI_FORMAT_R8G8B8A8_UNORM: return L"DXGI_FORMAT_R8G8B8A8_UNORM";
    case DXGI_FORMAT_B8G8R8X8_UNORM: return L"DXGI_FORMAT_B8G8R8X8_UNORM";
    case DXGI_FORMAT_B5G6R5_UNORM: return L"DXGI_FORMAT_B5G6R5_UNORM";
    case DXGI_FORMAT_R16G16B16A16_UNORM: return L"DXGI_FORMAT_R16G16B16A16_UNORM";
    case DXGI_FORMAT_R16G16B16A16_FLOAT: return L"DXGI_FORMAT_R16G16B16A16_FLOAT";
    case DXGI_FORMAT_R32G32B32A32_FLOAT: return L"DXGI_FORMAT_R32G32B32A32_FLOAT";
    case DXGI_FORMAT_R8_UNORM: return L"DXGI_FORMAT_R8_UNORM";
    case DXGI_FORMAT_R8G8_UNORM: return L"DXGI_FORMAT_R8G8_UNORM";
    case DXGI_FORMAT_R16_UNORM: return L"DXGI_FORMAT_R16_UNORM";
    case DXGI_FORMAT_R16G16_UNORM: return L"DXGI_FORMAT_R16G16_UNORM";
    case DXGI_FORMAT_R16_FLOAT: return L"DXGI_FORMAT_R16_FLOAT";
    case DXGI_FORMAT_R16G16_FLOAT: return L"DXGI_FORMAT_R16G16_FLOAT";
    case DXGI_FORMAT_R32_FLOAT: return L"DXGI_FORMAT_R32_FLOAT";
    case DXGI_FORMAT_R32G32_FLOAT: return L"DXGI_FORMAT_R32G32_FLOAT";
    case DXGI_FORMAT_D16_UNORM: return L"DXGI_FORMAT_D16_UNORM";
    case DXGI_FORMAT_D24_UNORM_S8_UINT: return L"DXGI_FORMAT_D24_UNORM_S8_UINT";
    case DXGI_FORMAT_D32_FLOAT: return L"DXGI_FORMAT_D32_FLOAT";
    default: return L"DXGI_FORMAT_UNKNOWN";
    }
}

// True only when each bit in needed is present. A format that can be sampled but not rendered to
// fails a request for both. A failed query counts as unsupported.
int Supports(DXGI_FORMAT format, UINT needed) {
    UINT support = 0;
    return D3D11Device_CheckFormatSupport(format, &support) == S_OK &&
           (support & needed) == needed;
}

// One row of the format search: Entry is the index in D3D11Dev.Formats that receives the result,
// and Success is a format string whose %s takes the chosen format's name, while Failure is logged
// as it stands.
struct FORMAT_CHOICE {
    int Entry;
    // In order of preference. Rows with fewer than four candidates are zero-filled by the
    // initializer, and zero is DXGI_FORMAT_UNKNOWN, which ends the search in ChooseFormat.
    DXGI_FORMAT Candidates[4];
    const wchar_t *Success;
    const wchar_t *Failure;
};

#define RV_F(name) DXGI_FORMAT_##name
// Entries below 33 need texture support alone; entries from 33 on must also work as render
// targets. Fallbacks go to a format with more channels or another precision: entry 25 tries R8,
// then R8G8, then R8G8B8A8. A new row must keep to this split at 33, because ChooseFormat derives
// the needed support from the entry number.
const FORMAT_CHOICE FormatChoices[] = {
    {22, {RV_F(R16G16B16A16_UNORM)}, L"ABGR 整数 16 ビット型カラーフォーマットは %s です",
     L"使用できる ABGR 整数 16 ビット型カラーフォーマットがありませんでした\\n"},
    {23, {RV_F(R16G16B16A16_FLOAT)}, L"ABGR 浮動小数点 16 ビット型カラーフォーマットは %s です",
     L"使用できるABGR 浮動小数点 16 ビット型カラーフォーマットがありませんでした\\n"},
    {24, {RV_F(R32G32B32A32_FLOAT), RV_F(R16G16B16A16_FLOAT)},
     L"ABGR 浮動小数点 32 ビット型カラーフォーマットは %s です",
     L"使用できるABGR 浮動小数点 32 ビット型カラーフォーマットがありませんでした\\n"},
    {25, {RV_F(R8_UNORM), RV_F(R8G8_UNORM), RV_F(R8G8B8A8_UNORM)},
     L"１チャンネル整数 8 ビット型カラーフォーマットは %s です",
     L"使用できる１チャンネル整数 8 ビット型カラーフォーマットがありませんでした\\n"},
    {26, {RV_F(R16_UNORM), RV_F(R16G16_UNORM), RV_F(R16G16B16A16_UNORM)},
     L"１チャンネル整数 16 ビット型カラーフォーマットは %s です",
     L"使用できる１チャンネル整数 16 ビット型カラーフォーマットがありませんでした\\n"},
    {27, {RV_F(R16_FLOAT), RV_F(R16G16_FLOAT), RV_F(R16G16B16A16_FLOAT), RV_F(R32G32B32A32_FLOAT)},
     L"１チャンネル浮動小数点 16 ビット型カラーフォーマットは %s です",
     L"使用できる１チャンネル浮動小数点 16 ビット型カラーフォーマットがありませんでした\\n"},
    {28, {RV_F(R32_FLOAT), RV_F(R32G32_FLOAT), RV_F(R32G32B32A32_FLOAT), RV_F(R16G16B16A16_FLOAT)},
     L"１チャンネル浮動小数点 32 ビット型カラーフォーマットは %s です",
     L"使用できる１チャンネル浮動小数点 32 ビット型カラーフォーマットがありませんでした\\n"},
    {29, {RV_F(R8G8_UNORM), RV_F(R8G8B8A8_UNORM)},
     L"２チャンネル整数 8 ビット型カラーフォーマットは %s です",
     L"使用できる２チャンネル整数 8 ビット型カラーフォーマットがありませんでした\\n"},
    {30, {RV_F(R16G16_UNORM), RV_F(R16G16B16A16_UNORM)},
     L"２チャンネル整数 16 ビット型カラーフォーマットは %s です",
     L"使用できる２チャンネル整数 16 ビット型カラーフォーマットがありませんでした\\n"},
    {31, {RV_F(R16G16_FLOAT), RV_F(R16G16B16A16_FLOAT), RV_F(R32G32B32A32_FLOAT)},
     L"２チャンネル浮動小数点 16 ビット型カラーフォーマットは %s です",
     L"使用できる２チャンネル浮動小数点 16 ビット型カラーフォーマットがありませんでした\\n"},
    {32, {RV_F(R32G32_FLOAT), RV_F(R32G32B32A32_FLOAT), RV_F(R16G16B16A16_FLOAT)},
     L"２チャンネル浮動小数点 32 ビット型カラーフォーマットは %s です",
     L"使用できる２チャンネル浮動小数点 32 ビット型カラーフォーマットがありませんでした\\n"},
    {33, {RV_F(B5G6R5_UNORM), RV_F(B8G8R8X8_UNORM), RV_F(R8G8B8A8_UNORM)},
     L"描画用 16bit カラーフォーマットは %s です",
     L"使用できる 16bit 描画可能カラーフォーマットが見つかりませんでした\n"},
    {34, {RV_F(B8G8R8X8_UNORM), RV_F(R8G8B8A8_UNORM)}, L"描画用 32bit カラーフォーマットは %s です",
     L"使用できる 32bit 描画可能カラーフォーマットが見つかりませんでした\n"},
    {35, {RV_F(R8G8B8A8_UNORM)}, L"描画用アルファ付き 32bit カラーフォーマットは %s です",
     L"使用できるアルファ付き 32bit 描画可能カラーフォーマットが見つかりませんでした\n"},
    {36, {RV_F(R16G16B16A16_UNORM)}, L"描画用 ABGR 整数 16 ビット型カラーフォーマットは %s です",
     L"使用できる描画用 ABGR 整数 16 ビット型カラーフォーマットがありませんでした\n"},
    {37, {RV_F(R16G16B16A16_FLOAT)},
     L"描画用 ABGR 浮動小数点 16 ビット型カラーフォーマットは %s です",
     L"使用できる描画用 ABGR 浮動小数点 16 ビット型カラーフォーマットがありませんでした\n"},
    {38, {RV_F(R32G32B32A32_FLOAT), RV_F(R16G16B16A16_FLOAT)},
     L"描画用 ABGR 浮動小数点 32 ビット型カラーフォーマットは %s です",
     L"使用できる描画用 ABGR 浮動小数点 32 ビット型カラーフォーマットがありませんでした\n"},
    {39, {RV_F(R8_UNORM), RV_F(R8G8_UNORM), RV_F(R8G8B8A8_UNORM)},
     L"描画用１チャンネル整数 8 ビット型カラーフォーマットは %s です",
     L"使用できる描画用１チャンネル整数 8 ビット型カラーフォーマットがありませんでした\n"},
    {40, {RV_F(R16_UNORM), RV_F(R16G16_UNORM), RV_F(R16G16B16A16_UNORM)},
     L"描画用１チャンネル整数 16 ビット型カラーフォーマットは %s です",
     L"使用できる描画用１チャンネル整数 16 ビット型カラーフォーマットがありませんでした\n"},
    {41, {RV_F(R16_FLOAT), RV_F(R16G16_FLOAT), RV_F(R16G16B16A16_FLOAT), RV_F(R32G32B32A32_FLOAT)},
     L"描画用１チャンネル浮動小数点 16 ビット型カラーフォーマットは %s です",
     L"使用できる描画用１チャンネル浮動小数点 16 ビット型カラーフォーマットがありませんでした\n"},
    {42, {RV_F(R32_FLOAT), RV_F(R32G32_FLOAT), RV_F(R32G32B32A32_FLOAT), RV_F(R16G16B16A16_FLOAT)},
     L"描画用１チャンネル浮動小数点 32 ビット型カラーフォーマットは %s です",
     L"使用できる描画用１チャンネル浮動小数点 32 ビット型カラーフォーマットがありませんでした\n"},
    {43, {RV_F(R8G8_UNORM), RV_F(R8G8B8A8_UNORM)},
     L"描画用２チャンネル整数 8 ビット型カラーフォーマットは %s です",
     L"使用できる描画用２チャンネル整数 8 ビット型カラーフォーマットがありませんでした\n"},
    {44, {RV_F(R16G16_UNORM), RV_F(R16G16B16A16_UNORM)},
     L"描画用２チャンネル整数 16 ビット型カラーフォーマットは %s です",
     L"使用できる描画用２チャンネル整数 16 ビット型カラーフォーマットがありませんでした\n"},
    {45, {RV_F(R16G16_FLOAT), RV_F(R16G16B16A16_FLOAT), RV_F(R32G32B32A32_FLOAT)},
     L"描画用２チャンネル浮動小数点 16 ビット型カラーフォーマットは %s です",
     L"使用できる描画用２チャンネル浮動小数点 16 ビット型カラーフォーマットがありませんでした\n"},
    {46, {RV_F(R32G32_FLOAT), RV_F(R32G32B32A32_FLOAT), RV_F(R16G16B16A16_FLOAT)},
     L"描画用２チャンネル浮動小数点 32 ビット型カラーフォーマットは %s です",
     L"使用できる描画用２チャンネル浮動小数点 32 ビット型カラーフォーマットがありませんでした\n"},
};
#undef RV_F

// Takes the first candidate with the needed support. For entry 39, a device that can sample
// R8_UNORM but not render to it moves on to R8G8_UNORM, while entry 25, which needs no render
// target, still gets R8_UNORM.
void ChooseFormat(const FORMAT_CHOICE &choice) {
    UINT needed = D3D11_FORMAT_SUPPORT_TEXTURE2D;
    if (choice.Entry >= 33) needed |= D3D11_FORMAT_SUPPORT_RENDER_TARGET;
    for (DXGI_FORMAT candidate : choice.Candidates) {
        if (candidate == DXGI_FORMAT_UNKNOWN) break;
        if (Supports(candidate, needed)) {
            D3D11Dev.Formats[choice.Entry] = candidate;
            LogFormatUtf16(choice.Success, FormatName(candidate));
            return;
        }
    }
    // A missing format is logged and left as UNKNOWN but does not stop bring-up; code that uses an
    // entry has to allow for that value.
    D3D11Dev.Formats[choice.Entry] = DXGI_FORMAT_UNKNOWN;
    LogTextUtf16(choice.Failure);
}

// A DXT entry: the block format when the device has it, else a plain colour entry.
void ChooseDxtFormat(int entry, DXGI_FORMAT block, int fallback, const wchar_t *text,
                     const wchar_t *name) {
    // The fallback entry must already be filled when this runs, since its present value is copied
    // rather than looked up later.
    int ok = Supports(block, D3D11_FORMAT_SUPPORT_TEXTURE2D);
    D3D11Dev.Formats[entry] = ok ? block : D3D11Dev.Formats[fallback];
    LogFormatUtf16(L"%s%s", text, ok ? name : L"使えません");
}

// Index 0 is 16 bit, 1 is 24 bit and 2 is 32 bit, the same index D3D11CreateScreenDepthBuffer
// derives from the requested depth. D16 is taken without a query and is the floor the other two
// fall back to.
void ChooseDepthFormats() {
    UINT depth = D3D11_FORMAT_SUPPORT_DEPTH_STENCIL;
    D3D11Dev.DepthTextureFormats[0] = D3D11Dev.DepthViewFormats[0] = DXGI_FORMAT_D16_UNORM;
    LogFormatUtf16(L"16bit Zバッファフォーマットは %s です", FormatName(DXGI_FORMAT_D16_UNORM));
    if (Supports(DXGI_FORMAT_D24_UNORM_S8_UINT, depth)) {
        // The texture is typeless and the view gives it its depth meaning, so the two arrays must
        // change together: R24G8_TYPELESS pairs with D24_UNORM_S8_UINT, and R32_TYPELESS with
        // D32_FLOAT.
        D3D11Dev.DepthTextureFormats[1] = DXGI_FORMAT_R24G8_TYPELESS;
        D3D11Dev.DepthViewFormats[1] = DXGI_FORMAT_D24_UNORM_S8_UINT;
    } else {
        D3D11Dev.DepthTextureFormats[1] = D3D11Dev.DepthTextureFormats[0];
        D3D11Dev.DepthViewFormats[1] = D3D11Dev.DepthViewFormats[0];
    }
    LogFormatUtf16(L"24bit Zバッファフォーマットは %s です", FormatName(D3D11Dev.DepthViewFormats[1]));
    if (Supports(DXGI_FORMAT_D32_FLOAT, depth)) {
        D3D11Dev.DepthTextureFormats[2] = DXGI_FORMAT_R32_TYPELESS;
        D3D11Dev.DepthViewFormats[2] = DXGI_FORMAT_D32_FLOAT;
    } else {
        // Falls back to whatever the 24 bit step settled on, so with neither D24 nor D32 support
        // this becomes D16 as well.
        D3D11Dev.DepthTextureFormats[2] = D3D11Dev.DepthTextureFormats[1];
        D3D11Dev.DepthViewFormats[2] = D3D11Dev.DepthViewFormats[1];
    }
    LogFormatUtf16(L"32bit Zバッファフォーマットは %s です", FormatName(D3D11Dev.DepthViewFormats[2]));
}

int ChooseTextureFormats() {
    // Clears what an earlier device left, so that after a rebuild no entry keeps a format the new
    // device was not asked about.
    for (DXGI_FORMAT &f : D3D11Dev.Formats) f = DXGI_FORMAT_UNKNOWN;
    // The one format bring-up cannot do without: the plain colour entries use it directly and the
    // DXT entries fall back to it. Failure here fails the device setup.
    if (!Supports(DXGI_FORMAT_R8G8B8A8_UNORM, D3D11_FORMAT_SUPPORT_TEXTURE2D)) {
        LogTextUtf16(L"使用できるカラーフォーマットが見つかりませんでした\n");
        return -1;
    }
    // Must come before the DXT entries, which copy entry 9 or 10 when the block format is missing.
    for (int i = 0; i <= 11; ++i) D3D11Dev.Formats[i] = DXGI_FORMAT_R8G8B8A8_UNORM;
    LogFormatUtf16(L"カラーフォーマットは %s です", FormatName(DXGI_FORMAT_R8G8B8A8_UNORM));
    ChooseDxtFormat(12, DXGI_FORMAT_BC1_UNORM, 10, L"ＤＸＴ１テクスチャフォーマットは",
                    L" DXGI_FORMAT_BC1_UNORM です");
    // Entries 13 and 15 have no block format of their own here and always use the plain colour
    // format of entry 9.
    D3D11Dev.Formats[13] = D3D11Dev.Formats[9];
    LogFormatUtf16(L"ＤＸＴ２テクスチャフォーマットは使えません");
    ChooseDxtFormat(14, DXGI_FORMAT_BC2_UNORM, 9, L"ＤＸＴ３テクスチャフォーマットは",
                    L" DXGI_FORMAT_BC2_UNORM です");
    D3D11Dev.Formats[15] = D3D11Dev.Formats[9];
    LogFormatUtf16(L"ＤＸＴ４テクスチャフォーマットは使えません");
    ChooseDxtFormat(16, DXGI_FORMAT_BC3_UNORM, 9, L"ＤＸＴ５テクスチャフォーマットは",
                    L" DXGI_FORMAT_BC3_UNORM です");
    for (const FORMAT_CHOICE &choice : FormatChoices) ChooseFormat(choice);
    // Follows the screen's colour depth: entry 34 for 32 bit, entry 33 otherwise. It has to run
    // after the table loop, which fills both.
    D3D11Dev.Formats[47] = D3D11Dev.Formats[GetScreenColorBits() == 32 ? 34 : 33];
    D3D11Dev.Formats[48] = DXGI_FORMAT_R8_UNORM;
    return 0;
}

// ---------------------------------------------------------------- limits

const wchar_t *FeatureLevelName(D3D_FEATURE_LEVEL level) {
    switch (level) {
    case D3D_FEATURE_LEVEL_9_1: return L"D3D_FEATURE_LEVEL_9_1";
    case D3D_FEATURE_LEVEL_9_2: return L"D3D_FEATURE_LEVEL_9_2";
    case D3D_FEATURE_LEVEL_9_3: return L"D3D_FEATURE_LEVEL_9_3";
    case D3D_FEATURE_LEVEL_10_0: return L"D3D_FEATURE_LEVEL_10_0";
    case D3D_FEATURE_LEVEL_10_1: return L"D3D_FEATURE_LEVEL_10_1";
    case D3D_FEATURE_LEVEL_11_0: return L"D3D_FEATURE_LEVEL_11_0";
    case D3D_FEATURE_LEVEL_11_1: return L"D3D_FEATURE_LEVEL_11_1";
    default: return L"";
    }
}

// Turns the feature level into the limits the rest of the library reads. It needs the created
// device's level, so it runs after device creation. For a level outside the list it returns before
// writing, leaving the previous limits in place.
void WriteDeviceLimits() {
    int maxSize, targets, bgra, above9 = 1;
    // Example: level 9_3 gives 4096 texels, 4 render targets and no BGRA vertex colours; level
    // 11_0 gives 16384 texels, 8 targets and BGRA.
    switch (D3D11FeatureLevel) {
    case D3D_FEATURE_LEVEL_9_1: maxSize = 2048, targets = 1, bgra = 0, above9 = 0; break;
    case D3D_FEATURE_LEVEL_9_2: maxSize = 2048, targets = 1, bgra = 0, above9 = 0; break;
    case D3D_FEATURE_LEVEL_9_3: maxSize = 4096, targets = 4, bgra = 0, above9 = 0; break;
    case D3D_FEATURE_LEVEL_10_0:
    case D3D_FEATURE_LEVEL_10_1: maxSize = 8192, targets = 8, bgra = 1; break;
    case D3D_FEATURE_LEVEL_11_0:
    case D3D_FEATURE_LEVEL_11_1: maxSize = 16384, targets = 8, bgra = 1; break;
    default: return;
    }
    TextureDeviceCaps.MaxTextureSize = maxSize;
    // Cleared from level 10 on; on the 9_x levels the flag keeps the value it already had.
    if (above9) TextureDeviceCaps.PowerOfTwoOnly = 0;
    TextureDeviceCaps.NonPowerOfTwoConditional = 1;
    TextureDeviceCaps.SquareOnly = 0;
    // Also sets how many targets D3D11RebuildDevice binds again, since that loop runs from 1 up to
    // this count.
    CurrentDrawState.RenderTargetCount = targets > 8 ? 8 : targets;
    CurrentDrawState.HasBlendOperations = 1;
    CurrentDrawState.PixelCentresAtHalf = 1;
    D3D11Dev.BgraVertexColours = bgra;
    D3D11Dev.AboveLevel9 = above9;
}

// One sample means no multisampling, and below level 10_0 the request is ignored. The swap chain
// and the sub back buffer both ask here, so they reach the same decision.
int IsMultisampleAllowed() {
    return D3D11Dev.ScreenSampleCount >= 2 && D3D11FeatureLevel >= D3D_FEATURE_LEVEL_10_0;
}

// Drops the buffer and its views but keeps the swap chain, which is what a resize needs: DXGI
// refuses to resize while references to its buffers are held.
void ReleaseSlotObjects(D3D11_SWAP_CHAIN_SLOT &slot) {
    ReleaseInto(slot.BufferView, D3D11ShaderResourceView_Release);
    ReleaseInto(slot.BufferTarget, D3D11RenderTargetView_Release);
    ReleaseInto(slot.Buffer, D3D11Texture2D_Release);
}

// Leaves Used, UsedCount and Desc alone. A caller releasing a slot in use must clear Used and
// lower the count itself, while a failed creation has not set them yet.
void ReleaseSlot(D3D11_SWAP_CHAIN_SLOT &slot) {
    ReleaseSlotObjects(slot);
    if (slot.Output != nullptr) Unknown_Release(slot.Output);
    slot.Output = nullptr;
    if (slot.SwapChain != nullptr) Unknown_Release(slot.SwapChain);
    slot.SwapChain = nullptr;
}

// The slot of a window's swap chain, or a free slot to use (-1 when all are used).
int FindSwapChainSlot(HWND window, int *found) {
    // The scan stops once it has met UsedCount used slots. With slots 0 and 2 in use and an
    // unknown window, it counts slot 0, notes slot 1 as free, counts slot 2, stops and returns 1.
    D3D11_WINDOW_SWAP_CHAIN &table = D3D11Dev.SwapChains;
    *found = 0;
    int seen = 0, freeSlot = -1;
    for (int i = 0; i < D3D11_SWAP_CHAIN_SLOTS && seen < table.UsedCount; ++i) {
        if (!table.Slots[i].Used) {
            freeSlot = i;
            continue;
        }
        // Desc is not cleared on release, so the window is compared only in slots marked used;
        // otherwise a released slot could match a window by its stale handle.
        ++seen;
        if (table.Slots[i].Desc.OutputWindow == window) {
            *found = 1;
            return i;
        }
    }
    if (table.UsedCount >= D3D11_SWAP_CHAIN_SLOTS) return -1;
    if (freeSlot >= 0) return freeSlot;
    // Reached when the scan stopped before meeting a free slot. With an empty table the loop above
    // does not run at all and this returns slot 0, so the first swap chain, the main window's,
    // lands in the slot PresentSlot is set to.
    for (int i = 0; i < D3D11_SWAP_CHAIN_SLOTS; ++i)
        if (!table.Slots[i].Used) return i;
    return -1;
}

// The size and mode of a new swap chain.
void ChooseSwapChainMode(HWND window, int mainWindow, DXGI_SWAP_CHAIN_DESC *desc) {
    // Other windows take their client size and are always windowed. The main window takes the
    // screen size when windowed, or the chosen display mode when full screen, which may differ
    // from the screen size.
    if (!mainWindow) {
        RECT client = {};
        GetClientRect(window, &client);
        desc->BufferDesc.Width = (UINT)(client.right - client.left);
        desc->BufferDesc.Height = (UINT)(client.bottom - client.top);
        desc->Windowed = TRUE;
        LogTextUtf16(L"[ウインドウモード] ");
    } else if (WinIsWindowed()) {
        desc->BufferDesc.Width = (UINT)CurrentDrawState.ScreenWidth;
        desc->BufferDesc.Height = (UINT)CurrentDrawState.ScreenHeight;
        desc->Windowed = TRUE;
        LogFormatUtf16(L"[ウインドウモード %dx%d]", CurrentDrawState.ScreenWidth,
                       CurrentDrawState.ScreenHeight);
    } else {
        // Has to run before ChosenMode is read for the buffer size.
        ChooseFullScreenMode();
        desc->BufferDesc.Width = (UINT)CurrentDrawState.ChosenMode.width;
        desc->BufferDesc.Height = (UINT)CurrentDrawState.ChosenMode.height;
        desc->Windowed = FALSE;
        // Remembered so that D3D11TerminateBackend leaves full screen before it releases the swap
        // chain.
        D3D11Dev.FullScreen = 1;
        LogFormatUtf16(L"[フルスクリーンモード %dx%d]", CurrentDrawState.ChosenMode.width,
                       CurrentDrawState.ChosenMode.height);
    }
}

}  // namespace

// ---------------------------------------------------------------- adapters and swap chains

int D3D11EnumAdaptersAndOutputs() {
    // Already filled counts as success. A failure below returns before Filled is set, so a later
    // call tries again.
    if (D3D11Adapters.Filled) return 0;
    int temporary = 0;
    // Enumeration can be asked for before the device exists. A factory made just for this is
    // released at the end, while one that was already there is left for its owner.
    if (D3D11Api.Factory == nullptr) {
        if (D3D11Api.DxgiModule == nullptr && D3D11LoadDXGILibrary() != 0) return -1;
        if (D3D11CreateDXGIFactory() != 0) return -1;
        temporary = 1;
    }
    IDXGIAdapter *adapter = nullptr;
    // The bounds cap what is recorded at 16 adapters with 32 outputs each; a failed call, normally
    // the end of the list, also ends the loop. Each adapter and output is released once its
    // description is copied, so the table holds no COM references.
    for (UINT a = 0; a < 16 && SUCCEEDED(DXGIFactory_EnumAdapters(a, &adapter)); ++a) {
        D3D11_ADAPTER_ENTRY &entry = D3D11Adapters.Adapters[a];
        DXGIAdapter_GetDesc(adapter, &entry.Desc);
        IDXGIOutput *output = nullptr;
        for (UINT o = 0; o < 32 && SUCCEEDED(DXGIAdapter_EnumOutputs(adapter, o, &output)); ++o) {
            DXGIOutput_GetDesc(output, &entry.Outputs[entry.OutputCount++]);
            Unknown_Release(output);
        }
        Unknown_Release(adapter);
        D3D11Adapters.AdapterCount = (int)a + 1;
    }
    D3D11Adapters.Filled = 1;
    if (temporary) D3D11ReleaseDXGIFactory();
    return 0;
}

// Fetches buffer 0 and makes both views with a null description, so they take the texture's own
// format and sample layout. On failure it leaves what it made in the slot, to be released by the
// caller or at shut-down. GetBuffer adds a reference, which ReleaseSlotObjects gives back.
int D3D11CreateSwapChainViews(unsigned slot) {
    if (slot >= (unsigned)D3D11_SWAP_CHAIN_SLOTS) return -1;
    D3D11_SWAP_CHAIN_SLOT &s = D3D11Dev.SwapChains.Slots[slot];
    void *buffer = nullptr;
    if (FAILED(DXGISwapChain_GetBuffer(s.SwapChain, 0, __uuidof(ID3D11Texture2D), &buffer))) {
        LogTextUtf16(L"スワップチェインのバッファの ID3D11Texture2D の取得に失敗しました\n");
        return -1;
    }
    s.Buffer = static_cast<ID3D11Texture2D *>(buffer);
    D3D11Texture2D_GetDesc(s.Buffer, &s.BufferDesc);
    if (FAILED(D3D11Device_CreateShaderResourceView(s.Buffer, nullptr, &s.BufferView))) {
        LogTextUtf16(L"スワップチェインのバッファの ID3D11ShaderResourceView の作成に失敗しました\n");
        return -1;
    }
    if (FAILED(D3D11Device_CreateRenderTargetView(s.Buffer, nullptr, &s.BufferTarget))) {
        LogTextUtf16(L"スワップチェインのバッファの ID3D11RenderTargetView の作成に失敗しました\n");
        return -1;
    }
    return 0;
}

// Returns the slot index, or -1 when the table is full or a step fails. A window that already has
// a swap chain gets its existing slot back unchanged, so compare the result with 0 as a negative
// test, not as a zero-for-success code.
int D3D11CreateWindowSwapChain(HWND window, int mainWindow) {
    int found = 0;
    int index = FindSwapChainSlot(window, &found);
    if (found || index < 0) return index;
    D3D11_SWAP_CHAIN_SLOT &slot = D3D11Dev.SwapChains.Slots[index];
    DXGI_SWAP_CHAIN_DESC desc = {};
    int rate = CurrentDrawState.RefreshRate;
    // A refresh rate of 0 means none was set and becomes 60/1 Hz.
    desc.BufferDesc.RefreshRate.Numerator = rate != 0 ? (UINT)rate : 60;
    desc.BufferDesc.RefreshRate.Denominator = 1;
    desc.BufferDesc.Format = DXGI_FORMAT_R8G8B8A8_UNORM;
    // Shader input is needed as well as render target output, because the buffer is read through
    // BufferView when its picture is copied into the sub back buffer or a graph.
    desc.BufferUsage = DXGI_USAGE_SHADER_INPUT | DXGI_USAGE_RENDER_TARGET_OUTPUT;
    desc.BufferCount = 2;
    desc.OutputWindow = window;
    desc.SwapEffect = DXGI_SWAP_EFFECT_DISCARD;
    desc.Flags = DXGI_SWAP_CHAIN_FLAG_ALLOW_MODE_SWITCH;
    ChooseSwapChainMode(window, mainWindow, &desc);
    unsigned count = 1, quality = 0;
    if (IsMultisampleAllowed()) {
        count = D3D11Dev.ScreenSampleCount;
        quality = D3D11Dev.ScreenSampleQuality;
        // count and quality go in as the wish and come back as what the format supports.
        D3D11FindSupportedMultisample(DXGI_FORMAT_R8G8B8A8_UNORM, &count, &quality, 0);
    }
    // Written back so that the depth buffer, made later, uses the same sample count; Direct3D 11
    // requires a render target and the depth buffer bound with it to match.
    D3D11Dev.ScreenSampleCount = count;
    D3D11Dev.ScreenSampleQuality = quality;
    desc.SampleDesc.Count = count;
    desc.SampleDesc.Quality = quality;
    LogTextUtf16(L"IDXGISwapChain を作成します.... ");
    if (FAILED(DXGIFactory_CreateSwapChain(&desc, &slot.SwapChain)) || slot.SwapChain == nullptr) {
        LogTextUtf16(L"失敗\n");
        ReleaseSlot(slot);
        return -1;
    }
    // Keeps DXGI from handling Alt+Enter and from changing the window by itself, so mode changes
    // stay with the library.
    DXGIFactory_MakeWindowAssociation(window, DXGI_MWA_NO_WINDOW_CHANGES | DXGI_MWA_NO_ALT_ENTER);
    LogTextUtf16(L"成功\n");
    // Read back because Desc.OutputWindow is the key by which FindSwapChainSlot and
    // D3D11ReleaseWindowSwapChain recognise the window.
    DXGISwapChain_GetDesc(slot.SwapChain, &slot.Desc);
    LogTextUtf16(L"IDXGIOutput を取得します.... ");
    if (FAILED(DXGISwapChain_GetContainingOutput(slot.SwapChain, &slot.Output))) {
        LogTextUtf16(L"失敗\n");
        ReleaseSlot(slot);
        return -1;
    }
    LogTextUtf16(L"成功\n");
    if (D3D11CreateSwapChainViews((unsigned)index) != 0) {
        ReleaseSlot(slot);
        return -1;
    }
    // Marked used only after each step succeeded; the failure paths above release the objects and
    // leave the slot free and the count unchanged.
    slot.Used = 1;
    ++D3D11Dev.SwapChains.UsedCount;
    return index;
}

int D3D11ResizeWindowSwapChain(unsigned slot, int width, int height) {
    if (slot >= (unsigned)D3D11_SWAP_CHAIN_SLOTS) return -1;
    D3D11_SWAP_CHAIN_SLOT &s = D3D11Dev.SwapChains.Slots[slot];
    // Remembers the target slot this buffer is bound to, so the new buffer can take its place. The
    // null check matters: without it a slot with no buffer would match a target slot that holds no
    // texture.
    int boundAs = -1;
    for (int n = 0; n < RENDER_TARGET_SLOTS; ++n)
        if (s.Buffer != nullptr && D3D11State.Targets[n].Texture == s.Buffer) boundAs = n;
    // Must come before the release and the resize, since a bound target keeps a reference to the
    // old buffer and ResizeBuffers would then fail.
    if (boundAs >= 0) D3D11SetRenderTarget(nullptr, nullptr, (unsigned)boundAs);
    ReleaseSlotObjects(s);
    if (FAILED(DXGISwapChain_ResizeBuffers(s.SwapChain, 2, (UINT)width, (UINT)height,
                                           DXGI_FORMAT_R8G8B8A8_UNORM, 0))) {
        LogTextUtf16(L"バックバッファのサイズ変更に失敗しました\n");
        return -1;
    }
    if (D3D11CreateSwapChainViews(slot) != 0) return -1;
    if (boundAs >= 0) D3D11SetRenderTarget(s.Buffer, s.BufferTarget, (unsigned)boundAs);
    return 0;
}

// A non-null window selects by window and ignores slot; a null window selects by slot number. An
// unused slot gives -1 with nothing changed, so shut-down can simply try each number.
int D3D11ReleaseWindowSwapChain(HWND window, unsigned slot) {
    D3D11_WINDOW_SWAP_CHAIN &table = D3D11Dev.SwapChains;
    int index = -1;
    if (window != nullptr) {
        for (int i = 0; i < D3D11_SWAP_CHAIN_SLOTS; ++i)
            if (table.Slots[i].Used && table.Slots[i].Desc.OutputWindow == window) index = i;
    } else if (slot < (unsigned)D3D11_SWAP_CHAIN_SLOTS && table.Slots[slot].Used) {
        index = (int)slot;
    }
    if (index < 0) return -1;
    ReleaseSlot(table.Slots[index]);
    table.Slots[index].Used = 0;
    --table.UsedCount;
    return 0;
}

// The sub back buffer stands in for the screen as soon as it exists; until then the present slot's
// buffer does. The pointers are lent without an added reference, so the caller must not release
// them, and they go stale after a resize or rebuild. shaderView may be null when no view is
// wanted.
void D3D11GetScreenTarget(ID3D11Texture2D **texture, ID3D11RenderTargetView **view,
                          ID3D11ShaderResourceView **shaderView) {
    if (D3D11Dev.SubBackBuffer != nullptr) {
        *texture = D3D11Dev.SubBackBuffer;
        *view = D3D11Dev.SubBackBufferTarget;
        if (shaderView != nullptr) *shaderView = D3D11Dev.SubBackBufferView;
        return;
    }
    D3D11_SWAP_CHAIN_SLOT &s = D3D11Dev.SwapChains.Slots[D3D11Dev.PresentSlot];
    *texture = s.Buffer;
    *view = s.BufferTarget;
    if (shaderView != nullptr) *shaderView = s.BufferView;
}

// ---------------------------------------------------------------- screen objects

int D3D11CreateScreenDepthBuffer() {
    // Can be called again to replace the buffer: the old one is released first. It must run after
    // the swap chain is made, because it takes the sample count and quality settled there.
    if (!D3D11IsDeviceValid()) return -1;
    ReleaseInto(D3D11Dev.DepthView, D3D11DepthStencilView_Release);
    ReleaseInto(D3D11Dev.DepthTexture, D3D11Texture2D_Release);
    LogTextUtf16(L"深度バッファを作成します.... ");
    D3D11Dev.DepthWidth = CurrentDrawState.ScreenWidth;
    D3D11Dev.DepthHeight = CurrentDrawState.ScreenHeight;
    int bits = D3D11Dev.RequestedDepthBits;
    // 24 gives index 1, 32 gives index 2, and anything else, including 0, gives the 16 bit formats
    // at index 0.
    int index = bits == 24 ? 1 : bits == 32 ? 2 : 0;
    D3D11Dev.DepthBits = index == 0 ? 16 : bits;
    D3D11_TEXTURE2D_DESC desc = {};
    desc.Width = (UINT)D3D11Dev.DepthWidth;
    desc.Height = (UINT)D3D11Dev.DepthHeight;
    desc.MipLevels = 1;
    desc.ArraySize = 1;
    desc.Format = D3D11Dev.DepthTextureFormats[index];
    // A sample count of 0 is not valid in a texture description, so an unset count becomes 1.
    desc.SampleDesc.Count = D3D11Dev.ScreenSampleCount > 0 ? D3D11Dev.ScreenSampleCount : 1;
    desc.SampleDesc.Quality = D3D11Dev.ScreenSampleQuality;
    desc.Usage = D3D11_USAGE_DEFAULT;
    desc.BindFlags = D3D11_BIND_DEPTH_STENCIL;
    if (FAILED(D3D11Device_CreateTexture2D(&desc, nullptr, &D3D11Dev.DepthTexture))) {
        LogTextUtf16(L"深度バッファ用 Texture2D の作成に失敗しました\n");
        return -1;
    }
    D3D11_DEPTH_STENCIL_VIEW_DESC view = {};
    view.Format = D3D11Dev.DepthViewFormats[index];
    // The view dimension has to agree with the texture's sample count, or creating the view fails.
    view.ViewDimension = desc.SampleDesc.Count > 1 ? D3D11_DSV_DIMENSION_TEXTURE2DMS
                                                   : D3D11_DSV_DIMENSION_TEXTURE2D;
    if (FAILED(D3D11Device_CreateDepthStencilView(D3D11Dev.DepthTexture, &view,
                                                  &D3D11Dev.DepthView))) {
        LogTextUtf16(L"深度バッファ用 DepthStencilView の作成に失敗しました\n");
        return -1;
    }
    D3D11SetDepthStencilView(D3D11Dev.DepthTexture, D3D11Dev.DepthView);
    // 1.0 is the far end of the depth range, so the first draws pass a less-than test. The clear
    // flag covers depth alone and leaves stencil untouched.
    D3D11DeviceContext_ClearDepthStencilView(D3D11Dev.DepthView, D3D11_CLEAR_DEPTH, 1.0f, 0);
    LogTextUtf16(L"成功\n");
    return 0;
}

namespace {

void ReleaseSubBackBuffer() {
    ReleaseInto(D3D11Dev.SubBackBufferView, D3D11ShaderResourceView_Release);
    ReleaseInto(D3D11Dev.SubBackBufferTarget, D3D11RenderTargetView_Release);
    ReleaseInto(D3D11Dev.SubBackBuffer, D3D11Texture2D_Release);
}

// Shared exit for the three creation steps. text must hold three %d, for format, width and height
// in that order. Releasing here also nulls SubBackBuffer, so D3D11GetScreenTarget goes back to the
// swap-chain buffer and a later call can try again.
int FailSubBackBuffer(const wchar_t *text, int width, int height) {
    LogFormatUtf16(text, (int)DXGI_FORMAT_R8G8B8A8_UNORM, width, height);
    ReleaseSubBackBuffer();
    return -1;
}

}  // namespace

int D3D11CreateSubBackBuffer() {
    // Makes repeated calls cheap: D3D11PrepareSubBackBuffer can call this before each repaint, and
    // just the first one does the work.
    if (D3D11Dev.SubBackBuffer != nullptr) return 0;
    if (!D3D11IsDeviceValid()) return -1;
    // Comes before the picture is copied and the target is switched, so that queued drawing
    // belongs to the old screen target.
    D3D11FlushPending();
    int width = CurrentDrawState.ScreenWidth, height = CurrentDrawState.ScreenHeight;
    unsigned count = 1, quality = 0;
    // Repeats the swap chain's choice so that the texture matches the depth buffer it will be
    // drawn with.
    if (IsMultisampleAllowed()) {
        count = D3D11Dev.ScreenSampleCount;
        quality = D3D11Dev.ScreenSampleQuality;
        D3D11FindSupportedMultisample(DXGI_FORMAT_R8G8B8A8_UNORM, &count, &quality, 0);
    }
    D3D11_TEXTURE2D_DESC desc = {};
    desc.Width = (UINT)width;
    desc.Height = (UINT)height;
    desc.MipLevels = 1;
    desc.ArraySize = 1;
    desc.Format = DXGI_FORMAT_R8G8B8A8_UNORM;
    desc.SampleDesc.Count = count;
    desc.SampleDesc.Quality = quality;
    desc.Usage = D3D11_USAGE_DEFAULT;
    desc.BindFlags = D3D11_BIND_SHADER_RESOURCE | D3D11_BIND_RENDER_TARGET;
    if (FAILED(D3D11Device_CreateTexture2D(&desc, nullptr, &D3D11Dev.SubBackBuffer)))
        return FailSubBackBuffer(L"サブバックバッファ用テクスチャの作成に失敗しました  "
                                 L"Format:%d  SizeX:%d  SizeY:%d \n", width, height);
    D3D11_RENDER_TARGET_VIEW_DESC target = {};
    target.Format = desc.Format;
    target.ViewDimension = count > 1 ? D3D11_RTV_DIMENSION_TEXTURE2DMS
                                     : D3D11_RTV_DIMENSION_TEXTURE2D;
    if (FAILED(D3D11Device_CreateRenderTargetView(D3D11Dev.SubBackBuffer, &target,
                                                  &D3D11Dev.SubBackBufferTarget)))
        return FailSubBackBuffer(L"サブバックバッファ用レンダーターゲットビューの作成に失敗しました  "
                                 L"Format:%d  SizeX:%d  SizeY:%d \n", width, height);
    D3D11_SHADER_RESOURCE_VIEW_DESC view = {};
    view.Format = desc.Format;
    view.ViewDimension = count > 1 ? D3D11_SRV_DIMENSION_TEXTURE2DMS
                                   : D3D11_SRV_DIMENSION_TEXTURE2D;
    // Has meaning for the single-sampled view alone; a multisampled view has no mip setting and
    // ignores it.
    view.Texture2D.MipLevels = 1;
    if (FAILED(D3D11Device_CreateShaderResourceView(D3D11Dev.SubBackBuffer, &view,
                                                    &D3D11Dev.SubBackBufferView)))
        return FailSubBackBuffer(L"サブバックバッファ用シェーダーリソースビューの作成に失敗しました  "
                                 L"Format:%d  SizeX:%d  SizeY:%d \n", width, height);
    D3D11Dev.SubBackBufferWidth = width;
    D3D11Dev.SubBackBufferHeight = height;
    D3D11_SWAP_CHAIN_SLOT &main = D3D11Dev.SwapChains.Slots[D3D11Dev.PresentSlot];
    if (main.Buffer != nullptr) {
        // The same rectangle serves as source and destination, so the picture is copied 1:1 and
        // cropped, not scaled. With a 1920x1080 buffer and a 640x480 screen, the area becomes
        // 640x480.
        RECT area = {0, 0, (LONG)main.BufferDesc.Width, (LONG)main.BufferDesc.Height};
        if (area.right > width) area.right = width;
        if (area.bottom > height) area.bottom = height;
        D3D11StretchTexture(main.Buffer, main.BufferView, &area, D3D11Dev.SubBackBuffer,
                            D3D11Dev.SubBackBufferTarget, &area, 0, 0, nullptr, nullptr, nullptr,
                            nullptr, nullptr, nullptr);
        // The picture now lives in the sub back buffer, so the swap-chain buffer is emptied.
        const float zero[4] = {0, 0, 0, 0};
        D3D11DeviceContext_ClearRenderTargetView(main.BufferTarget, zero);
    }
    // Restored to its previous value rather than to 0, so a caller that had already raised Force
    // keeps it.
    int force = D3D11Draw.Force;
    D3D11Draw.Force = 1;
    D3D11SetRenderTarget(D3D11Dev.SubBackBuffer, D3D11Dev.SubBackBufferTarget, 0);
    D3D11Draw.Force = force;
    return 0;
}

int D3D11CreateStandardVertexBuffer() {
    LogTextUtf16(L"標準描画用の頂点バッファの作成.... ");
    D3D11_BUFFER_DESC desc = {};
    desc.ByteWidth = D3D11_VERTEX_BUFFER_BYTES;
    // Dynamic with CPU write access, so the batch can be mapped and filled by the CPU; shut-down
    // unmaps it if it is still mapped.
    desc.Usage = D3D11_USAGE_DYNAMIC;
    desc.BindFlags = D3D11_BIND_VERTEX_BUFFER;
    desc.CPUAccessFlags = D3D11_CPU_ACCESS_WRITE;
    if (FAILED(D3D11Device_CreateBuffer(&desc, nullptr, &D3D11Batch.Buffer))) {
        LogTextUtf16(L"失敗\n");
        return -1;
    }
    LogTextUtf16(L"成功\n");
    return 0;
}

// ---------------------------------------------------------------- bring-up

// The software rasterizers behind some drivers gather each frame's triangles in memory taken
// from the C heap and given back when the frame is drawn; a heap that returns that memory to the
// system after every frame makes every frame touch it afresh (thousands of page faults a frame
// with many sprites). A large texture made, drawn into and released once at start raises the
// heap's threshold for keeping freed memory, so later frames reuse theirs.
namespace {

// The texture takes 2048 x 1024 x 4 bytes, which is 8 MiB. A failure at any step is ignored, since
// bring-up does not depend on the result.
void PrimeDriverHeap() {
    D3D11_TEXTURE2D_DESC desc = {};
    desc.Width = 2048;
    desc.Height = 1024;
    desc.MipLevels = 1;
    desc.ArraySize = 1;
    desc.Format = DXGI_FORMAT_R8G8B8A8_UNORM;
    desc.SampleDesc.Count = 1;
    desc.Usage = D3D11_USAGE_DEFAULT;
    desc.BindFlags = D3D11_BIND_RENDER_TARGET;
    ID3D11Texture2D *texture = nullptr;
    if (FAILED(D3D11Device_CreateTexture2D(&desc, nullptr, &texture)) || texture == nullptr) return;
    ID3D11RenderTargetView *view = nullptr;
    if (SUCCEEDED(D3D11Device_CreateRenderTargetView(texture, nullptr, &view)) && view != nullptr) {
        const float clear[4] = {0, 0, 0, 0};
        D3D11DeviceContext_ClearRenderTargetView(view, clear);
        D3D11RenderTargetView_Release(view);
    }
    D3D11Texture2D_Release(texture);
}

}  // namespace

// The chain runs left to right and stops at the first failure: the factory is needed for the
// adapter list and the swap chain, and the device for the swap chain. Nothing is cleaned up here
// on failure; D3D11InitBackend does that by ending the backend.
int D3D11SetupDeviceAndSwapChain() {
    D3D11DestroyDeviceObjects();
    if (D3D11CreateDXGIFactory() != 0 || D3D11EnumAdaptersAndOutputs() != 0 ||
        D3D11CreateDeviceObjects() != 0 ||
        D3D11CreateWindowSwapChain(WinGetPresentWindow(), 1) < 0)
        return -1;
    PrimeDriverHeap();
    D3D11Dev.PresentSlot = 0;
    if (!WinIsWindowed() && D3D11Adapters.AdapterCount > 0) {
        // Display 0 of the first adapter unless one was chosen. An index without a matching output
        // leaves FitRect as it was.
        int n = CurrentDrawState.UseChosenDisplay ? CurrentDrawState.DisplayIndex : 0;
        if (n >= 0 && n < D3D11Adapters.Adapters[0].OutputCount)
            CurrentDrawState.FitRect = D3D11Adapters.Adapters[0].Outputs[n].DesktopCoordinates;
    }
    WriteDeviceLimits();
    D3D11Draw.StateChanged = 1;
    if (D3D11Adapters.AdapterCount > 0)
        LogFormat(L"Graphics Device:%s", D3D11Adapters.Adapters[0].Desc.Description);
    LogFormatUtf16(L"画面のフォーマットは %s です", FormatName(DXGI_FORMAT_R8G8B8A8_UNORM));
    ChooseDepthFormats();
    if (ChooseTextureFormats() != 0) return -1;
    LogFormatUtf16(L"使用する機能レベル:%s", FeatureLevelName(D3D11FeatureLevel));
    LogFormatUtf16(L"同時にレンダリングできるバッファの数:%d", CurrentDrawState.RenderTargetCount);
    LogFormatUtf16(L"最大テクスチャサイズ　幅:%d 高さ:%d", TextureDeviceCaps.MaxTextureSize,
                   TextureDeviceCaps.MaxTextureSize);
    D3D11GetColorFormatFromDXGIFormat(DXGI_FORMAT_R8G8B8A8_UNORM);
    return 0;
}

int D3D11InitBackend() {
    // Zero means the sample count was not set; 1 stands for no multisampling.
    if (D3D11Dev.ScreenSampleCount == 0) D3D11Dev.ScreenSampleCount = 1;
    // Order matters: the libraries come first, then the device with its swap chain, and then the
    // objects made on that device. Any failure ends the whole backend, which accepts objects that
    // were never made.
    if (D3D11LoadD3D11Library() != 0 || D3D11LoadDXGILibrary() != 0 ||
        D3D11SetupDeviceAndSwapChain() != 0 || D3D11CreateStandardVertexBuffer() != 0 ||
        D3D11CreateScreenDepthBuffer() != 0 || D3D11CreateStandardShaders() != 0 ||
        D3D11CreateStandardConstantBuffers() != 0 || D3D11CreateInputLayouts() != 0) {
        D3D11TerminateBackend();
        return -1;
    }
    D3D11CreateFullBrightnessVolumeTexture();
    // Full screen draws into a texture of the screen size, because the swap-chain buffers have the
    // size of the display mode, which can be different. In window mode the sub back buffer waits
    // until D3D11PrepareSubBackBuffer asks for it.
    if ((!WinIsWindowed() && D3D11CreateSubBackBuffer() != 0) || D3D11CreateStretchStates() != 0) {
        D3D11TerminateBackend();
        return -1;
    }
    CurrentDrawState.Hardware = 1;
    return 0;
}

// Graphics start on this backend; on failure every object made so far is released and the
// graphics core goes on to the next backend.
int D3D11InitGraphicsDevice() {
    if (D3D11InitBackend() == 0) {
        // Frames that a present does not pace are paced by the platform's timer.
        WinMeasureVSyncPeriod();
        return 0;
    }
    // Undoes the flag that a successful bring-up sets, so no hardware backend is reported.
    CurrentDrawState.Hardware = 0;
    LogTextUtf16(L"Direct3D 11 のデバイスを作成できませんでした\n");
    return -1;
}

int D3D11FinishDeviceSetup() {
    D3D11ResendCachedState();
    D3D11ClearScreen(nullptr);
    return 0;
}

// Before a repaint of the front screen. A presented swap-chain buffer keeps no defined picture,
// so a front screen that is presented again without being drawn again is drawn into the sub back
// buffer from then on, in window mode too.
int D3D11PrepareSubBackBuffer() {
    // Full screen normally has the sub back buffer since bring-up, and the call then returns at
    // once. The result is not passed on: without a sub back buffer, drawing stays on the
    // swap-chain buffer.
    if (!WinIsWindowed() || CurrentDrawState.Settings.DrawScreen == DRAW_SCREEN_FRONT)
        D3D11CreateSubBackBuffer();
    return 0;
}

// ---------------------------------------------------------------- shut-down

int D3D11ReleaseHandleResources() {
    for (int i = 0; i < GRAPH_MAX_COUNT; ++i) {
        int handle = GetGraphHandleAtIndex(i);
        if (handle == -1) continue;
        // A graph may still be loading, so its load is waited for before its record is fetched and
        // its textures are released.
        WaitUntilHandleLoaded(handle);
        GRAPH_RECORD *graph = GetGraphRecord(handle, 1);
        if (graph != nullptr && graph->Source != nullptr) HwReleaseGraphTextures(graph->Source);
    }
    // The bindings remembered for the device may name textures just released, so they are
    // forgotten before anything is compared with them.
    D3D11ForgetCachedBindings();
    return 0;
}

// Releases go from dependents to owners: objects made on the device, then swap chains, device,
// factory and finally the libraries, whose code the earlier releases still call. Keep new device
// objects above D3D11DestroyDeviceObjects.
int D3D11TerminateBackend() {
    ReleaseAllModelVertexBuffers();
    D3D11ReleaseMaskSurfaces();
    D3D11ReleaseUserHandleObjects();
    D3D11ReleaseStretchStates();
    D3D11FreeTransferBuffer();
    D3D11ReleaseSamplerStateCache();
    D3D11ReleaseRasterizerStateCache();
    D3D11ReleaseDepthStencilStateCache();
    D3D11ReleaseBlendStateCache();
    D3D11ReleaseGeneralVertexBuffer();
    D3D11ReleaseGeneralIndexBuffer();
    if (D3D11Batch.Buffer != nullptr) {
        // A buffer still mapped is unmapped before it goes, and both write pointers are cleared
        // afterwards because they point into its memory.
        if (D3D11Batch.Mapped != nullptr) D3D11UnmapBatchBuffer();
        ReleaseInto(D3D11Batch.Buffer, D3D11Buffer_Release);
    }
    D3D11Batch.Mapped = D3D11Batch.Write = nullptr;
    D3D11ReleaseInputLayouts();
    D3D11ReleaseStandardShaders();
    D3D11DeleteStandardConstantBuffers();
    D3D11_SWAP_CHAIN_SLOT &main = D3D11Dev.SwapChains.Slots[0];
    if (D3D11Dev.FullScreen) {
        D3D11Dev.FullScreen = 0;
        // DXGI does not allow a swap chain to be released while it is full screen, so it is
        // switched to windowed first. Slot 0 is the main window's.
        if (main.SwapChain != nullptr) DXGISwapChain_SetFullscreenState(main.SwapChain, FALSE, nullptr);
    }
    ReleaseInto(D3D11Dev.DepthView, D3D11DepthStencilView_Release);
    ReleaseInto(D3D11Dev.DepthTexture, D3D11Texture2D_Release);
    ReleaseSubBackBuffer();
    D3D11ReleaseFullBrightnessVolumeTexture();
    // Free slots answer -1, which is ignored here.
    for (unsigned i = 0; i < (unsigned)D3D11_SWAP_CHAIN_SLOTS; ++i)
        D3D11ReleaseWindowSwapChain(nullptr, i);
    D3D11DestroyDeviceObjects();
    D3D11ReleaseDXGIFactory();
    D3D11FreeD3D11Library();
    D3D11FreeDXGILibrary();
    D3D11DumpObjectCounts();
    D3D11ForgetCachedBindings();
    return 0;
}

// Final shut-down. The shader packages are freed here and not in D3D11TerminateBackend, so they
// stay loaded across a device rebuild.
int D3D11TerminateGraphicsDevice() {
    D3D11TerminateBackend();
    D3D11FreeBaseShaderPackage();
    D3D11Free3DShaderPackage();
    D3D11FreeModelShaderPackage();
    return 0;
}

// Mask surfaces and graph textures belong to the device, so they go before the backend does. The
// graph handles themselves stay, which lets a rebuild fill them again.
int D3D11ReleaseDeviceResources() {
    ReleaseMaskSurfaces();
    D3D11ReleaseHandleResources();
    D3D11TerminateBackend();
    return 0;
}

// ---------------------------------------------------------------- whole-state replay and rebuild

int D3D11ApplyAllCachedState() {
    if (!D3D11IsDeviceValid()) return -1;
    // The values sent below are mostly the ones D3D11State already holds, so Force stays raised
    // during the replay and is lowered before the final resend.
    D3D11Draw.Force = 1;
    D3D11SetDrawTexture(nullptr, nullptr);
    D3D11SetDrawBlendMode(D3D11Draw.BlendMode, 0, 0);
    D3D11SetMaxAnisotropy(D3D11State.MaxAnisotropy, -1);
    for (int i = 0; i < D3D11_SAMPLER_COUNT; ++i)
        D3D11SetSamplerAddressUVW(D3D11State.SamplerDescs[i].AddressU,
                                  D3D11State.SamplerDescs[i].AddressV,
                                  D3D11State.SamplerDescs[i].AddressW, i);
    D3D11SetTextureTransform(D3D11State.TextureTransformEnable, &D3D11State.TextureTransform);
    D3D11SetPrimitiveTopology(D3D11State.Topology);
    D3D11SetFogEnable(D3D11State.FogEnable);
    D3D11SetFogColor(D3D11State.FogColor);
    D3D11SetFogRange(D3D11State.FogStart, D3D11State.FogEnd);
    const DRAW_SETTINGS &s = CurrentDrawState.Settings;
    D3D11SetWorldMatrix(&s.WorldF);
    D3D11SetViewMatrix(&s.ViewF);
    D3D11SetProjectionMatrix(&s.ProjectionF);
    D3D11SetViewportMatrix(&s.AreaViewportF);
    D3D11SetMaterial(&D3D11State.Material);
    for (int i = 0; i < 6; ++i) {
        D3D11SetLight(i, &D3D11State.Lights[i]);
        D3D11SetLightEnable(i, D3D11State.LightEnabled[i]);
    }
    D3D11Draw.Force = 0;
    D3D11ResendCachedState();
    return 0;
}

// Releases the device and brings it up again, then puts resources and drawing state back in
// dependency order: graphs and masks first, then the screen target, cached state, reloaded
// graphics and model buffers. changeMode 1 stores a new screen size, colour depth and refresh
// rate; other values restart the input system instead. The BeforeRebuild callback runs while the
// old device still exists, the AfterRebuild callback once graphics are reloaded.
int D3D11RebuildDevice(int changeMode, int width, int height, int colorBits, int refreshRate) {
    if (D3D11Dev.BeforeRebuild != nullptr) D3D11Dev.BeforeRebuild(D3D11Dev.BeforeRebuildData);
    HwReleaseDeviceResources();
    if (changeMode == 1) {
        // Must precede D3D11InitBackend, which sizes the swap chain, depth buffer and sub back
        // buffer from these values.
        StoreScreenSize(width, height);
        CurrentDrawState.ColorBits = colorBits;
        CurrentDrawState.RefreshRate = refreshRate;
    } else {
        TerminateInputSystem();
        InitInputSystem();
    }
    CurrentDrawState.EffectiveResolutionMode = CurrentDrawState.FullScreenResolutionMode;
    D3D11InitBackend();
    D3D11RecreateHandleResources();
    RestoreMaskScreen();
    DRAW_SETTINGS &s = CurrentDrawState.Settings;
    // Copies, not references: s refers to the live settings, which the calls below may change, and
    // these three matrices are needed again at the end.
    MAT4_D view = s.View, projection = s.Projection, viewport = s.CameraViewport;
    BindRenderTarget(0, s.DrawScreen, s.SurfaceIndexes[0]);
    D3D11ApplyAllCachedState();
    DeleteDiscardOnRestoreGraphs();
    ReloadGraphicsResources();
    if (D3D11Dev.AfterRebuild != nullptr) D3D11Dev.AfterRebuild(D3D11Dev.AfterRebuildData);
    D3D11ResendCachedState();
    CreateAllModelVertexBuffers(nullptr);
    s.ReapplyAllLights = 1;
    // With the screen mode unchanged, the caller's draw area and matrices still fit and are set
    // again. After a mode change (changeMode 1) they are left as the rebuild made them.
    if (changeMode == 0) {
        SetDrawAreaRect(s.DrawArea.left, s.DrawArea.top, s.DrawArea.right, s.DrawArea.bottom);
        SetWorldMatrixD(&s.World);
        SetViewMatrixD(&view);
        SetUserProjectionMatrix(&projection);
        SetViewportMatrixD(&viewport);
    }
    // Starts at 1 because target 0, the screen, was bound above. The count comes from the new
    // device's feature level, written during bring-up.
    for (int n = 1; n < CurrentDrawState.RenderTargetCount; ++n)
        BindRenderTarget(n, s.RenderTargets[n], s.SurfaceIndexes[n]);
    return 0;
}

}  // namespace Ruvio
