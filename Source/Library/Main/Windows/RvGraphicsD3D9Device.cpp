// Direct3D 9 backend: bringing the device up, describing what it can do (capabilities, the
// device format of every engine texture format, depth formats) and the objects every draw needs.
#include "RvGraphicsD3D9Internal.h"

#include "RvLog.h"
#include "RvMemImg.h"
#include "RvMemory.h"
#include "RvSystemWin.h"
#include "RvWindow.h"

#include <cstdio>
#include <cstring>
#include <cstdarg>
#include <cwchar>

namespace Ruvio {

// Starts Direct3D 9 and records in D3D9Device what the rest of the backend may use. D3D9InitDevice
// loads the library, creates the Direct3D object and calls D3D9SetupDevice, which creates the
// device, reads its capabilities and then picks formats, in that order because each choice is
// tested against the back buffer format. The depth buffer, shaders, declarations, lookup volume
// and sub back buffer come last. A failure in a required step ends in FailStart, which undoes the
// work in reverse. The colour-format and tile helpers at the end serve as lookups.
D3D9_DEVICE_INFO D3D9Device;

namespace {

// Uses the chosen display only when that option is on, otherwise the primary adapter, number 0.
UINT Adapter() {
    return CurrentDrawState.UseChosenDisplay ? (UINT)CurrentDrawState.DisplayIndex : 0;
}

// Logs one formatted line.
void LogLine(const wchar_t *format, ...) {
    wchar_t line[1024];
    va_list args;
    va_start(args, format);
    std::vswprintf(line, 1024, format, args);
    va_end(args);
    LogText(line);
    LogText(L"\n");
}

// A wide copy of a narrow system string, for the log.
struct WIDE_TEXT {
    wchar_t Text[512];
    explicit WIDE_TEXT(const char *narrow) {
        // Text is emptied first so that a failed conversion logs as an empty name, and the last
        // character is forced to zero because a string that does not fit is left without a
        // terminator.
        Text[0] = 0;
        MultiByteToWideChar(CP_ACP, 0, narrow, -1, Text, 512);
        Text[511] = 0;
    }
};

struct FORMAT_NAME {
    D3DFORMAT Format;
    const wchar_t *Name;
};

const FORMAT_NAME FormatNames[] = {
    {D3DFMT_R5G6B5, L"D3DFMT_R5G6B5"},
    {D3DFMT_X1R5G5B5, L"D3DFMT_X1R5G5B5"},
    {D3DFMT_X8R8G8B8, L"D3DFMT_X8R8G8B8"},
    {D3DFMT_A8R8G8B8, L"D3DFMT_A8R8G8B8"},
    {D3DFMT_A4R4G4B4, L"D3DFMT_A4R4G4B4"},
    {D3DFMT_A1R5G5B5, L"D3DFMT_A1R5G5B5"},
    {D3DFMT_A16B16G16R16, L"D3DFMT_A16B16G16R16"},
    {D3DFMT_A16B16G16R16F, L"D3DFMT_A16B16G16R16F"},
    {D3DFMT_A32B32G32R32F, L"D3DFMT_A32B32G32R32F"},
    {D3DFMT_G16R16, L"D3DFMT_G16R16"},
    {D3DFMT_R16F, L"D3DFMT_R16F"},
    {D3DFMT_G16R16F, L"D3DFMT_G16R16F"},
    {D3DFMT_R32F, L"D3DFMT_R32F"},
    {D3DFMT_G32R32F, L"D3DFMT_G32R32F"},
    {D3DFMT_L8, L"D3DFMT_L8"},
    {D3DFMT_A8L8, L"D3DFMT_A8L8"},
    {D3DFMT_L16, L"D3DFMT_L16"},
    {D3DFMT_D16, L"D3DFMT_D16"},
    {D3DFMT_D24X8, L"D3DFMT_D24X8"},
    {D3DFMT_D32, L"D3DFMT_D32"},
};

// A format outside the table gives an empty string, never null, so it can go straight into a %ls.
const wchar_t *FormatName(D3DFORMAT format) {
    for (const FORMAT_NAME &n : FormatNames)
        if (n.Format == format) return n.Name;
    return L"";
}

// One engine texture format: the logged category, the candidates in order and the log line
// when none is accepted (null: not logged). Fatal entries end the set-up.
struct FORMAT_CHOICE {
    // Slot in D3D9Device.Formats that receives the result. Slots from 33 up are for textures that
    // are drawn to.
    int Index;
    const wchar_t *Category;
    // Tried from first to last. Unused places are zero, which is D3DFMT_UNKNOWN, and end the
    // search early.
    D3DFORMAT Candidates[4];
    const wchar_t *Missing;
    int Fatal;
};

// The order of the entries matters. Slot 7 may fall back on slot 6, the DXT slots chosen after
// entry 11 fall back on 9 and 10, and entry 34 triggers the choice of slot 33 before its own.
const FORMAT_CHOICE TextureChoices[] = {
    {6, L"16bit カラーフォーマット", {D3DFMT_R5G6B5, D3DFMT_X1R5G5B5},
     L"使用できる 16bit カラーフォーマットが見つかりませんでした\n", 1},
    {7, L"32bit カラーフォーマット", {D3DFMT_X8R8G8B8}, nullptr, 0},
    {8, L"アルファ付き 16bit カラーフォーマット", {D3DFMT_A4R4G4B4, D3DFMT_A8R8G8B8},
     L"使用できるアルファ付き 16bit カラーフォーマットが見つかりませんでした\n", 1},
    {9, L"アルファ付き 32bit カラーフォーマット", {D3DFMT_A8R8G8B8, D3DFMT_A4R4G4B4},
     L"使用できるアルファ付き 32bit カラーフォーマットが見つかりませんでした\n", 1},
    {10, L"アルファテスト用 16bit カラーフォーマット",
     {D3DFMT_A1R5G5B5, D3DFMT_A8R8G8B8, D3DFMT_A4R4G4B4},
     L"使用できるアルファテスト用 16bit カラーフォーマットが見つかりませんでした\n", 1},
    {11, L"アルファテスト用 32bit カラーフォーマット",
     {D3DFMT_A8R8G8B8, D3DFMT_A1R5G5B5, D3DFMT_A4R4G4B4},
     L"使用できるアルファテスト用 32bit カラーフォーマットが見つかりませんでした\n", 1},
    {22, L"ABGR 整数 16 ビット型カラーフォーマット", {D3DFMT_A16B16G16R16},
     L"使用できるABGR整数16ビット型カラーフォーマットがありませんでした\n", 0},
    {23, L"ABGR 浮動小数点 16 ビット型カラーフォーマット", {D3DFMT_A16B16G16R16F},
     L"使用できるABGR浮動小数点16ビット型カラーフォーマットがありませんでした\n", 0},
    {24, L"ABGR 浮動小数点 32 ビット型カラーフォーマット",
     {D3DFMT_A32B32G32R32F, D3DFMT_A16B16G16R16F},
     L"使用できるABGR浮動小数点32ビット型カラーフォーマットがありませんでした\n", 0},
    {25, L"１チャンネル整数 8 ビット型カラーフォーマット", {D3DFMT_A8R8G8B8},
     L"使用できる１チャンネル整数8ビット型カラーフォーマットがありませんでした\n", 0},
    {26, L"１チャンネル整数 16 ビット型カラーフォーマット",
     {D3DFMT_G16R16, D3DFMT_A16B16G16R16},
     L"使用できる１チャンネル整数16ビット型カラーフォーマットがありませんでした\n", 0},
    {27, L"１チャンネル浮動小数点 16 ビット型カラーフォーマット",
     {D3DFMT_R16F, D3DFMT_G16R16F, D3DFMT_A16B16G16R16F, D3DFMT_A32B32G32R32F},
     L"使用できる１チャンネル浮動小数点16ビット型カラーフォーマットがありませんでした\n", 0},
    {28, L"１チャンネル浮動小数点 32 ビット型カラーフォーマット",
     {D3DFMT_R32F, D3DFMT_G32R32F, D3DFMT_A32B32G32R32F, D3DFMT_A16B16G16R16F},
     L"使用できる１チャンネル浮動小数点32ビット型カラーフォーマットがありませんでした\n", 0},
    {29, L"２チャンネル整数 8 ビット型カラーフォーマット", {D3DFMT_A8R8G8B8},
     L"使用できる２チャンネル整数8ビット型カラーフォーマットがありませんでした\n", 0},
    {30, L"２チャンネル整数 16 ビット型カラーフォーマット",
     {D3DFMT_G16R16, D3DFMT_A16B16G16R16},
     L"使用できる２チャンネル整数16ビット型カラーフォーマットがありませんでした\n", 0},
    {31, L"２チャンネル浮動小数点 16 ビット型カラーフォーマット",
     {D3DFMT_G16R16F, D3DFMT_A16B16G16R16F, D3DFMT_A32B32G32R32F},
     L"使用できる２チャンネル浮動小数点16ビット型カラーフォーマットがありませんでした\n", 0},
    {32, L"２チャンネル浮動小数点 32 ビット型カラーフォーマット",
     {D3DFMT_G32R32F, D3DFMT_A32B32G32R32F, D3DFMT_A16B16G16R16F},
     L"使用できる２チャンネル浮動小数点32ビット型カラーフォーマットがありませんでした\n", 0},
    {34, L"描画用 32bit カラーフォーマット", {D3DFMT_X8R8G8B8, D3DFMT_R5G6B5, D3DFMT_X1R5G5B5},
     L"使用できる描画用 32bit カラーフォーマットがありませんでした\n", 0},
    {35, L"描画用アルファ付き 32bit カラーフォーマット", {D3DFMT_A8R8G8B8, D3DFMT_A4R4G4B4},
     L"使用できる描画用アルファ付き 32bit カラーフォーマットがありませんでした\n", 0},
    {36, L"描画用 ABGR 整数 16 ビット型カラーフォーマット", {D3DFMT_A16B16G16R16},
     L"使用できる描画用ABGR整数16ビット型カラーフォーマットがありませんでした\n", 0},
    {37, L"描画用 ABGR 浮動小数点 16 ビット型カラーフォーマット", {D3DFMT_A16B16G16R16F},
     L"使用できる描画用ABGR浮動小数点16ビット型カラーフォーマットがありませんでした\n", 0},
    {38, L"描画用 ABGR 浮動小数点 32 ビット型カラーフォーマット",
     {D3DFMT_A32B32G32R32F, D3DFMT_A16B16G16R16F},
     L"使用できる描画用ABGR浮動小数点32ビット型カラーフォーマットがありませんでした\n", 0},
    {39, L"描画用１チャンネル整数 8 ビット型カラーフォーマット",
     {D3DFMT_L8, D3DFMT_A8L8, D3DFMT_A8R8G8B8},
     L"使用できる描画用１チャンネル整数8ビット型カラーフォーマットがありませんでした\n", 0},
    {40, L"描画用１チャンネル整数 16 ビット型カラーフォーマット",
     {D3DFMT_L16, D3DFMT_G16R16, D3DFMT_A16B16G16R16},
     L"使用できる描画用１チャンネル整数16ビット型カラーフォーマットがありませんでした\n", 0},
    {41, L"描画用１チャンネル浮動小数点 16 ビット型カラーフォーマット",
     {D3DFMT_R16F, D3DFMT_G16R16F, D3DFMT_A16B16G16R16F, D3DFMT_A32B32G32R32F},
     L"使用できる描画用１チャンネル浮動小数点16ビット型カラーフォーマットがありませんでした\n", 0},
    {42, L"描画用１チャンネル浮動小数点 32 ビット型カラーフォーマット",
     {D3DFMT_R32F, D3DFMT_G32R32F, D3DFMT_A32B32G32R32F, D3DFMT_A16B16G16R16F},
     L"使用できる描画用１チャンネル浮動小数点32ビット型カラーフォーマットがありませんでした\n", 0},
    {43, L"描画用２チャンネル整数 8 ビット型カラーフォーマット", {D3DFMT_A8L8, D3DFMT_A8R8G8B8},
     L"使用できる描画用２チャンネル整数8ビット型カラーフォーマットがありませんでした\n", 0},
    {44, L"描画用２チャンネル整数 16 ビット型カラーフォーマット",
     {D3DFMT_G16R16, D3DFMT_A16B16G16R16},
     L"使用できる描画用２チャンネル整数16ビット型カラーフォーマットがありませんでした\n", 0},
    {45, L"描画用２チャンネル浮動小数点 16 ビット型カラーフォーマット",
     {D3DFMT_G16R16F, D3DFMT_A16B16G16R16F, D3DFMT_A32B32G32R32F},
     L"使用できる描画用２チャンネル浮動小数点16ビット型カラーフォーマットがありませんでした\n", 0},
    {46, L"描画用２チャンネル浮動小数点 32 ビット型カラーフォーマット",
     {D3DFMT_G32R32F, D3DFMT_A32B32G32R32F, D3DFMT_A16B16G16R16F},
     L"使用できる描画用２チャンネル浮動小数点32ビット型カラーフォーマットがありませんでした\n", 0},
};

int IsTextureFormatAccepted(D3DFORMAT format, int index) {
    // Slots from 33 up must also work as render targets, so the same format can pass for one slot
    // and fail for a lower or higher one.
    DWORD usage = index >= 33 ? D3DUSAGE_RENDERTARGET : 0;
    return SUCCEEDED(Direct3D9_CheckDeviceFormat(Adapter(), D3DDEVTYPE_HAL,
                                                 D3D9Device.BackBufferFormat, usage,
                                                 D3DRTYPE_TEXTURE, format));
}

// The name a choice is logged with; a few formats go by another name in some entries.
const wchar_t *ChoiceName(int index, D3DFORMAT format) {
    // These names change the log text alone; the format stored in the slot is the real one.
    if (format == D3DFMT_X1R5G5B5 && (index == 33 || index == 34)) return L"D3DFMT_R5G5B5";
    if (format == D3DFMT_A8R8G8B8 && (index == 29 || index == 43)) return L"D3DFMT_A8B8G8R8";
    return FormatName(format);
}

// Stores the first accepted candidate in the slot. With none accepted the slot stays
// D3DFMT_UNKNOWN, and the result is -1 for a fatal entry and 0 for the others, so users of
// optional slots must expect the unknown value.
int ChooseOne(int index, const wchar_t *category, const D3DFORMAT *candidates, int count,
              const wchar_t *missing, int fatal) {
    D3DFORMAT *entry = &D3D9Device.Formats[index];
    *entry = D3DFMT_UNKNOWN;
    for (int i = 0; i < count && candidates[i] != D3DFMT_UNKNOWN; ++i) {
        if (!IsTextureFormatAccepted(candidates[i], index)) continue;
        *entry = candidates[i];
        break;
    }
    // A device without a 32-bit colour texture uses the 16-bit format of slot 6 here, which is why
    // that slot has to be filled earlier.
    if (index == 7 && *entry == D3DFMT_UNKNOWN) *entry = D3D9Device.Formats[6];
    if (*entry == D3DFMT_UNKNOWN) {
        if (missing != nullptr) LogText(missing);
        return fatal ? -1 : 0;
    }
    LogLine(L"%lsは %ls です", category, ChoiceName(index, *entry));
    return 0;
}

int ChooseDrawable16() {
    // The back buffer's own 16-bit format goes first. For an R5G6B5 back buffer the order is
    // R5G6B5, X1R5G5B5, X8R8G8B8; for any other, including a 32-bit one, X1R5G5B5 leads.
    D3DFORMAT own = D3D9Device.BackBufferFormat == D3DFMT_R5G6B5 ? D3DFMT_R5G6B5 : D3DFMT_X1R5G5B5;
    D3DFORMAT other = own == D3DFMT_R5G6B5 ? D3DFMT_X1R5G5B5 : D3DFMT_R5G6B5;
    D3DFORMAT candidates[3] = {own, other, D3DFMT_X8R8G8B8};
    return ChooseOne(33, L"描画用 16bit カラーフォーマット", candidates, 3,
                     L"使用できる描画用 16bit カラーフォーマットがありませんでした\n", 0);
}

void ChooseDxtFormats() {
    static const wchar_t *const Digits[5] = {L"１", L"２", L"３", L"４", L"５"};
    for (int i = 0; i < 5; ++i) {
        // The code is built from its four characters, i = 0 giving DXT1 and i = 4 giving DXT5; the
        // results go to slots 12 to 16.
        D3DFORMAT dxt = (D3DFORMAT)MAKEFOURCC('D', 'X', 'T', '1' + i);
        int ok = IsTextureFormatAccepted(dxt, 12 + i);
        // Without DXT1 the slot takes the 16-bit alpha-test format, and the other four take the
        // 32-bit alpha format. Both were chosen before this runs.
        D3D9Device.Formats[12 + i] =
            ok ? dxt : i == 0 ? D3D9Device.Formats[10] : D3D9Device.Formats[9];
        if (ok) LogLine(L"ＤＸＴ%lsテクスチャフォーマットはD3DFMT_DXT%d です", Digits[i], i + 1);
        else LogLine(L"ＤＸＴ%lsテクスチャフォーマットは使えません", Digits[i]);
    }
}

void ChooseDepthFormats() {
    D3DFORMAT bb = D3D9Device.BackBufferFormat;
    // D16 is taken without asking the device, and it is the format D3D9CreateDepthBuffer uses.
    D3D9Device.DepthFormats[0] = D3DFMT_D16;
    LogLine(L"16bit Zバッファフォーマットは %ls です", L"D3DFMT_D16");
    const D3DFORMAT order24[3] = {D3DFMT_D24X8, D3DFMT_D32, D3DFMT_D16};
    const D3DFORMAT order32[3] = {D3DFMT_D32, D3DFMT_D24X8, D3DFMT_D16};
    // D16 stands when no candidate passes the check.
    D3D9Device.DepthFormats[1] = D3DFMT_D16;
    for (D3DFORMAT f : order24)
        if (D3D9CheckDepthFormat(Adapter(), D3DDEVTYPE_HAL, bb, bb, f) == 0) {
            D3D9Device.DepthFormats[1] = f;
            break;
        }
    LogLine(L"24bit Zバッファフォーマットは %ls です", FormatName(D3D9Device.DepthFormats[1]));
    // The 32-bit slot starts from the 24-bit result. A device that accepts D24X8 but not D32
    // therefore ends with D24X8 in both.
    D3D9Device.DepthFormats[2] = D3D9Device.DepthFormats[1];
    for (D3DFORMAT f : order32)
        if (D3D9CheckDepthFormat(Adapter(), D3DDEVTYPE_HAL, bb, bb, f) == 0) {
            D3D9Device.DepthFormats[2] = f;
            break;
        }
    LogLine(L"32bit Zバッファフォーマットは %ls です", FormatName(D3D9Device.DepthFormats[2]));
}

// The capability fields of the device description and of the graphics core.
void DescribeCaps() {
    D3DCAPS9 &caps = D3D9Device.Caps;
    // A reported size of zero is replaced with 256, so the size limit worked out below is not
    // zero.
    if (caps.MaxTextureWidth == 0) caps.MaxTextureWidth = 256;
    if (caps.MaxTextureHeight == 0) caps.MaxTextureHeight = 256;
    D3D9Device.TextureStageCount = (int)caps.MaxTextureBlendStages;
    // The low word holds the major version in the high byte and the minor in the low one:
    // 0xFFFE0300 becomes 0x300, shader model 3.0.
    int vs = (int)(caps.VertexShaderVersion & 0xFFFF), ps = (int)(caps.PixelShaderVersion & 0xFFFF);
    D3D9Device.VertexShader20 = vs >= 0x200;
    D3D9Device.PixelShader20 = ps >= 0x200;
    // Model 3.0 counts only when both stages have it, since Direct3D 9 does not allow a 3.0 shader
    // in one stage to be paired with an older one in the other.
    D3D9Device.VertexShader30 = D3D9Device.PixelShader30 = vs >= 0x300 && ps >= 0x300;
    D3D9Device.TempRegister = (caps.PrimitiveMiscCaps & D3DPMISCCAPS_TSSARGTEMP) != 0;
    D3D9Device.BlendOperation = (caps.PrimitiveMiscCaps & D3DPMISCCAPS_BLENDOP) != 0;
    int targets = (int)caps.NumSimultaneousRTs;
    // Capped at 8 whatever the driver reports.
    CurrentDrawState.RenderTargetCount = targets > 8 ? 8 : targets;
    TextureDeviceCaps.PowerOfTwoOnly = (caps.TextureCaps & D3DPTEXTURECAPS_POW2) != 0;
    TextureDeviceCaps.SquareOnly = (caps.TextureCaps & D3DPTEXTURECAPS_SQUAREONLY) != 0;
    TextureDeviceCaps.NonPowerOfTwoConditional =
        (caps.TextureCaps & D3DPTEXTURECAPS_NONPOW2CONDITIONAL) != 0;
    int w = (int)caps.MaxTextureWidth, h = (int)caps.MaxTextureHeight;
    // One limit serves for both sides, so the smaller wins: 4096 x 2048 gives 2048.
    TextureDeviceCaps.MaxTextureSize = w < h ? w : h;
    CurrentDrawState.HasBlendOperations = D3D9Device.BlendOperation;
    CurrentDrawState.PixelCentresAtHalf = 0;
}

void LogCaps() {
    const D3DCAPS9 &caps = D3D9Device.Caps;
    LogLine(L"一度に描画できるプリミティブの最大数:%d", (int)caps.MaxPrimitiveCount);
    LogLine(L"対応している最大頂点インデックス:%d", (int)caps.MaxVertexIndex);
    LogLine(L"同時にレンダリングできるバッファの数:%d", (int)caps.NumSimultaneousRTs);
    LogLine(L"最大テクスチャサイズ　幅:%d 高さ:%d", (int)caps.MaxTextureWidth,
                    (int)caps.MaxTextureHeight);
    LogLine(L"テクスチャステージテンポラリレジスタ：%ls",
                    D3D9Device.TempRegister ? L"使用可" : L"使用不可");
    LogLine(L"減算合成のハードウェア対応：%ls",
                    D3D9Device.BlendOperation ? L"ネイティブ" : L"エミュレート");
    // Without hardware vertex shaders the device capabilities describe the software emulation, so
    // the hardware version is taken from the value saved for the adapter.
    if (D3D9Device.HardwareShader) {
        LogLine(L"ハードウェア頂点シェーダーバージョンコード：%x",
                        (unsigned)(caps.VertexShaderVersion & 0xFFFF));
        LogLine(L"エミュレーション頂点シェーダーバージョンコード：エミュレーション無し");
    } else {
        LogLine(L"ハードウェア頂点シェーダーバージョンコード：%x",
                        (unsigned)(D3D9Api.AdapterVertexShaderVersion & 0xFFFF));
        LogLine(L"エミュレーション頂点シェーダーバージョンコード：%x",
                        (unsigned)(caps.VertexShaderVersion & 0xFFFF));
    }
    LogLine(L"ピクセルシェーダーバージョンコード：%x",
                    (unsigned)(caps.PixelShaderVersion & 0xFFFF));
}

void LogBackBufferFormat() {
    D3DFORMAT f = D3D9Device.BackBufferFormat;
    // An unexpected format is logged but does not stop the start.
    if (f != D3DFMT_X8R8G8B8 && f != D3DFMT_R5G6B5 && f != D3DFMT_X1R5G5B5)
        LogLine(L"バックバッファが対応していないフォーマット %d です", (int)f);
    LogLine(L"画面のフォーマットは %ls です", FormatName(f));
}

// Device creation with the fall backs: 32-bit colour, then 800 x 600, then 1024 x 768.
int CreateDeviceWithFallbacks() {
    int result = D3D9CreateDevice();
    // Only -1 leads to another try. Success and other codes, such as the -2 that D3D9InitDevice
    // handles, go straight back to the caller.
    if (result != -1) return result;
    // Each change stays in force for the later tries and after success, so the engine may end up
    // with another colour depth or screen size than it asked for.
    CurrentDrawState.ColorBits = 32;
    SetMemImgScreen32Bit(1);
    if ((result = D3D9CreateDevice()) != -1) return result;
    StoreScreenSize(800, 600);
    if ((result = D3D9CreateDevice()) != -1) return result;
    StoreScreenSize(1024, 768);
    return D3D9CreateDevice();
}

// Microseconds of one read of an n x n square: A by locking the back buffer, B through a
// render target and GetRenderTargetData; -1 where a step failed.
void TimeBackBufferReads(int n, int64_t *timeA, int64_t *timeB) {
    *timeA = *timeB = -1;
    D3DFORMAT format = D3D9Device.BackBufferFormat;
    const COLOR_FORMAT *cf = D3D9GetColorFormatFromD3DFormat(format);
    // Four bytes a pixel are assumed when the format is not in the colour-format table.
    int rowBytes = n * (cf != nullptr ? cf->BytesPerPixel : 4);
    IDirect3DSurface9 *plain = nullptr, *target = nullptr, *second = nullptr;
    D3DLOCKED_RECT dest, src;
    RECT square = {0, 0, n, n};
    // Both methods copy into this one system-memory surface, which stays locked throughout, so the
    // cost of the destination is the same for the two times.
    if (FAILED(Direct3DDevice9_CreateOffscreenPlainSurface(n, n, format, D3DPOOL_SYSTEMMEM,
                                                           &plain)))
        return;
    if (FAILED(Direct3DSurface9_LockRect(plain, &dest, nullptr, 0))) {
        D3D9ReleaseObject(plain);
        return;
    }
    uint64_t start = GetMicrosecondCount(0);
    if (SUCCEEDED(Direct3DSurface9_LockRect(D3D9Device.BackBuffer, &src, &square,
                                            D3DLOCK_READONLY))) {
        // Rows are copied one at a time because the pitch of either surface may be larger than
        // rowBytes.
        for (int y = 0; y < n; ++y)
            std::memcpy((uint8_t *)dest.pBits + y * dest.Pitch,
                        (const uint8_t *)src.pBits + y * src.Pitch, rowBytes);
        Direct3DSurface9_UnlockRect(D3D9Device.BackBuffer);
        *timeA = (int64_t)(GetMicrosecondCount(0) - start);
    }
    // The clock for B also covers creating its two surfaces. The chained conditions stop at the
    // first failure and leave timeB at -1.
    start = GetMicrosecondCount(0);
    if (SUCCEEDED(Direct3DDevice9_CreateRenderTarget(n, n, format, D3DMULTISAMPLE_NONE, 0, FALSE,
                                                     &target)) &&
        SUCCEEDED(Direct3DDevice9_CreateOffscreenPlainSurface(n, n, format, D3DPOOL_SYSTEMMEM,
                                                              &second)) &&
        SUCCEEDED(Direct3DDevice9_StretchRect(D3D9Device.BackBuffer, &square, target, nullptr,
                                              D3DTEXF_NONE)) &&
        SUCCEEDED(Direct3DDevice9_GetRenderTargetData(target, second)) &&
        SUCCEEDED(Direct3DSurface9_LockRect(second, &src, nullptr, D3DLOCK_READONLY))) {
        for (int y = 0; y < n; ++y)
            std::memcpy((uint8_t *)dest.pBits + y * dest.Pitch,
                        (const uint8_t *)src.pBits + y * src.Pitch, rowBytes);
        Direct3DSurface9_UnlockRect(second);
        *timeB = (int64_t)(GetMicrosecondCount(0) - start);
    }
    Direct3DSurface9_UnlockRect(plain);
    D3D9ReleaseObject(second);
    D3D9ReleaseObject(target);
    D3D9ReleaseObject(plain);
}

void ChooseBackBufferReadPath() {
    D3D9Device.BackBufferLock = 0;
    // Direct3D 9 does not allow a multisampled back buffer to be locked, so no timing is tried.
    if (D3D9IsFullSceneMultiSampled()) {
        LogText(L"フルシーンアンチエイリアスを使用する場合はバックバッファはロックできません\n");
        return;
    }
    // The square is halved until it fits the screen: 640 x 200 goes from 256 to 128. A screen side
    // of zero brings n to 0, no pass runs, and both times stay -1.
    int n = 256;
    while (n > CurrentDrawState.ScreenWidth || n > CurrentDrawState.ScreenHeight) n /= 2;
    int64_t a = -1, b = -1;
    // Every pass overwrites both times, so the decision rests on the last one, after the earlier
    // passes have absorbed first-use costs.
    for (int pass = 0; pass < 3 && n > 0; ++pass) TimeBackBufferReads(n, &a, &b);
    if (a == -1 || b == -1) {
        LogText(L"バックバッファはロックできません\n");
        return;
    }
    LogFormatUtf16(L"バックバッファロック転送の時間:%dnsec  一時的な描画可能バッファを使用した転送の時間:%dnsec",
                   (int)a, (int)b);
    // Locking has to be strictly faster; a tie goes to the render-target path.
    D3D9Device.BackBufferLock = a < b ? 1 : 0;
    LogText(a < b ? L"バックバッファロックを使用します\n" : L"バックバッファロックを使用しません\n");
}

D3DMULTISAMPLE_TYPE FullSceneSampleType() {
    // The enumeration's values equal the number of samples, and 0 means no multisampling, so the
    // cast is enough.
    return (D3DMULTISAMPLE_TYPE)D3D9Settings.MultiSampleCount;
}

// Gives 1024 for 640, 512 for 480 and 1024 for 1024 itself; values of 1 or less give 1.
int NextPowerOfTwo(int value) {
    int p = 1;
    while (p < value) p <<= 1;
    return p;
}

void ReleaseDeviceObjects() {
    D3D9ReleaseObject(D3D9Device.DepthBuffer);
    D3D9ReleaseObject(D3D9Device.SubBackBuffer);
    D3D9ReleaseObject(D3D9Device.SubBackBufferTexture);
    D3D9ReleaseObject(D3D9Device.BackBuffer);
    D3D9ReleaseObject(D3D9Device.FullBrightnessLut);
}

// Releases everything the start left behind after a failure.
int FailStart() {
    // Objects go before the device, the device before the Direct3D object, and that before the DLL
    // whose code they run. The result of -1 lets callers return this call directly.
    ReleaseDeviceObjects();
    D3D9ReleaseDevice();
    D3D9Batch.InScene = 0;
    D3D9ReleaseDirect3DObject();
    D3D9UnloadDll();
    WinReleaseDirectDraw();
    return -1;
}

}  // namespace

// ---------------------------------------------------------------- start sequence

int D3D9IsFullSceneMultiSampled() {
    return D3D9Settings.MultiSampleCount != 0 || D3D9Settings.MultiSampleQuality != 0;
}

int D3D9StartGraphicsDevice() {
    if (D3D9InitDevice() != 0) return -1;
    // The store is set up empty with mask 0, so selecting mask 1 counts as a change and enables
    // layer 0, the one D3D9SetEngineFloat4 writes to.
    D3D9InitShaderConstants(&D3D9Constants);
    D3D9SelectShaderConstantLayers(&D3D9Constants, 1);
    return 0;
}

int D3D9InitDevice() {
    // Stays 0 until the end, so a failed start is not taken for a working device.
    CurrentDrawState.Hardware = 0;
    if (D3D9LoadDll() != 0) return -1;
    if (WinCreateDirectDraw() != 0) {
        // Nothing but the DLL exists yet, so the full clean-up of FailStart is not needed.
        D3D9UnloadDll();
        return -1;
    }
    if (D3D9CreateDirect3DObject() != 0) return FailStart();
    int result = D3D9SetupDevice();
    // A result of -2 asks for a new Direct3D object. The set-up is repeated once, and a second -2
    // counts as a failure like any other.
    if (result == -2) {
        if (D3D9CreateDirect3DObject() != 0) return FailStart();
        result = D3D9SetupDevice();
    }
    if (result != 0 || D3D9CreateDepthBuffer() != 0) return FailStart();
    D3D9CreateBaseShaders();
    // The declarations and the lookup volume serve the shader path alone, so a device without
    // shaders still starts. Their results are not checked: failing to create them does not end the
    // start.
    if (CurrentDrawState.ShadersAvailable) {
        D3D9CreateVertexDeclarations();
        D3D9CreateFullBrightnessLut();
        // In a window the drawing goes without a sub back buffer.
        if (!WinIsWindowed()) D3D9CreateSubBackBuffer();
    }
    CurrentDrawState.Hardware = 1;
    return 0;
}

int D3D9SetupDevice() {
    if (D3D9Api.Direct3D == nullptr) return -1;
    // Makes the call repeatable: a device from an earlier set-up is gone before the next is
    // created.
    D3D9ReleaseDevice();
    D3D9Batch.InScene = 0;
    // Below shader model 2.0 multisampling is switched off. This has to come before the device and
    // its surfaces are created from these settings.
    if (D3D9GetShaderModelVersion() < 200) {
        D3D9Settings.MultiSampleCount = 0;
        D3D9Settings.MultiSampleQuality = 0;
    }
    int result = CreateDeviceWithFallbacks();
    if (result != 0) return result;
    WinMeasureVSyncPeriod();
    // Where the platform has no vertical blank to wait for (a virtual display), Present has none
    // either: the engine paces the flips from the first one. Left to find that out from the
    // flips, it may never: on a busy machine the device's queue holds Present back, the flips
    // come late, and the game stays at the pace of a device that works through a full queue.
    D3D9Device.PresentDoesNotWait = WinIsVSyncWaitTimed();
    D3D9ForgetObjectBindings();
    // The reference to the earlier back buffer is dropped before the pointer is overwritten,
    // otherwise it would leak.
    D3D9ReleaseObject(D3D9Device.BackBuffer);
    Direct3DDevice9_GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &D3D9Device.BackBuffer);
    LogText(L"成功\n");
    if (!WinIsWindowed()) {
        MONITORINFO info;
        std::memset(&info, 0, sizeof(info));
        // GetMonitorInfo fails unless the structure's size is filled in.
        info.cbSize = sizeof(info);
        if (GetMonitorInfoA(Direct3D9_GetAdapterMonitor(Adapter()), &info))
            CurrentDrawState.FitRect = info.rcMonitor;
    }
    Direct3DDevice9_GetDeviceCaps(&D3D9Device.Caps);
    DescribeCaps();
    D3D9Draw.StateChanged = 1;
    D3DADAPTER_IDENTIFIER9 id;
    std::memset(&id, 0, sizeof(id));
    Direct3D9_GetAdapterIdentifier(0, 0, &id);
    LogLine(L"Driver:%ls  Description:%ls", WIDE_TEXT(id.Driver).Text, WIDE_TEXT(id.Description).Text);
    D3DSURFACE_DESC desc;
    // A zeroed description leaves the format at D3DFMT_UNKNOWN when there is no back buffer to
    // ask.
    std::memset(&desc, 0, sizeof(desc));
    if (D3D9Device.BackBuffer != nullptr) Direct3DSurface9_GetDesc(D3D9Device.BackBuffer, &desc);
    // Has to be stored before the depth and texture formats are chosen, because their checks pass
    // it to Direct3D.
    D3D9Device.BackBufferFormat = desc.Format;
    LogBackBufferFormat();
    ChooseDepthFormats();
    if (D3D9ChooseFormats() != 0) return -1;
    LogCaps();
    // Comes last because it reads the back buffer and its format, both set above.
    ChooseBackBufferReadPath();
    return 0;
}

int D3D9ChooseFormats() {
    D3DFORMAT *f = D3D9Device.Formats;
    std::memset(f, 0, sizeof(D3D9Device.Formats));
    for (const FORMAT_CHOICE &c : TextureChoices) {
        // Fires on entry 34, so slot 33 is filled just before it. Slot 33 has no entry of its own
        // because its candidates depend on the back buffer.
        if (c.Index == 33 + 1 && ChooseDrawable16() != 0) return -1;
        if (ChooseOne(c.Index, c.Category, c.Candidates, 4, c.Missing, c.Fatal) != 0) return -1;
        if (c.Index == 11) ChooseDxtFormats();
    }
    int is32 = CurrentDrawState.ColorBits == 32;
    // These slots follow the current colour depth: at 32 bits slots 0 and 1 take slot 7, and at 16
    // bits slot 6. The same pattern applies to the alpha, alpha-test and drawable formats, so a
    // change of depth needs a new choice.
    f[0] = f[1] = is32 ? f[7] : f[6];
    f[2] = f[3] = is32 ? f[9] : f[8];
    f[4] = f[5] = is32 ? f[11] : f[10];
    f[47] = is32 ? f[34] : f[33];
    f[48] = is32 ? f[11] : f[10];
    return 0;
}

// Returns 0 when the format can be used and -1 when not. Two questions are needed: whether the
// device supports it as a depth surface at all, and whether it can be paired with the render
// target's format.
int D3D9CheckDepthFormat(UINT adapter, D3DDEVTYPE type, D3DFORMAT adapterFormat,
                         D3DFORMAT renderTargetFormat, D3DFORMAT depthFormat) {
    if (FAILED(Direct3D9_CheckDeviceFormat(adapter, type, adapterFormat, D3DUSAGE_DEPTHSTENCIL,
                                           D3DRTYPE_SURFACE, depthFormat)))
        return -1;
    if (FAILED(Direct3D9_CheckDepthStencilMatch(adapter, type, adapterFormat, renderTargetFormat,
                                                depthFormat)))
        return -1;
    return 0;
}

int D3D9CreateDepthBuffer() {
    if (D3D9Api.Device == nullptr) return -1;
    D3D9ReleaseObject(D3D9Device.DepthBuffer);
    LogText(L"Ｚバッファを作成します.... ");
    // A 640 x 480 screen gets a 1024 x 512 depth buffer. It must be at least as large as the
    // target drawn to, and its multisampling must match that target's.
    int w = NextPowerOfTwo(CurrentDrawState.ScreenWidth);
    int h = NextPowerOfTwo(CurrentDrawState.ScreenHeight);
    if (FAILED(Direct3DDevice9_CreateDepthStencilSurface(w, h, D3D9Device.DepthFormats[0],
                                                         FullSceneSampleType(),
                                                         D3D9Settings.MultiSampleQuality, TRUE,
                                                         &D3D9Device.DepthBuffer)))
        return LogText(L"Ｚバッファの作成に失敗しました\n");
    D3D9Device.DepthBufferWidth = w;
    D3D9Device.DepthBufferHeight = h;
    // Matches DepthFormats[0], which is fixed to D16; the two have to change together.
    D3D9Device.DepthBufferBits = 16;
    Direct3DDevice9_SetDepthStencilSurface(D3D9Device.DepthBuffer);
    // A new depth surface has undefined contents. 1.0 is the far end, so the first drawing passes
    // a less-or-equal test.
    Direct3DDevice9_Clear(0, nullptr, D3DCLEAR_ZBUFFER, 0, 1.0f, 0);
    LogText(L"成功\n");
    return 0;
}

int D3D9CreateSubBackBuffer() {
    if (D3D9Device.SubBackBuffer != nullptr) return 0;
    if (D3D9Api.Device == nullptr) return -1;
    // Waiting vertices belong to the present target and must be drawn, and the scene closed,
    // before the target is changed.
    HwFlushVertexBatch(0);
    D3D9EndScene();
    int w = CurrentDrawState.ScreenWidth, h = CurrentDrawState.ScreenHeight;
    if (TextureDeviceCaps.PowerOfTwoOnly) {
        w = NextPowerOfTwo(w);
        h = NextPowerOfTwo(h);
    }
    D3DFORMAT format = D3D9SubBackBufferFormat();
    int multiSampled = D3D9IsFullSceneMultiSampled();
    // A Direct3D 9 texture cannot be multisampled, so that case goes to a plain render target, as
    // does a failed texture creation. In that branch the texture pointer stays null, so code that
    // wants to sample it must check.
    if (!multiSampled && SUCCEEDED(Direct3DDevice9_CreateTexture(w, h, 1, D3DUSAGE_RENDERTARGET,
                                                                format, D3DPOOL_DEFAULT,
                                                                &D3D9Device.SubBackBufferTexture))) {
        D3D9Device.SubBackBufferWidth = w;
        D3D9Device.SubBackBufferHeight = h;
        if (FAILED(Direct3DTexture9_GetSurfaceLevel(D3D9Device.SubBackBufferTexture, 0,
                                                    &D3D9Device.SubBackBuffer)))
            return LogText(L"サブバックバッファ用テクスチャのサーフェスアドレスの取得に失敗しました\n");
    } else {
        if (!multiSampled)
            LogFormatUtf16(L"サブバックバッファ用テクスチャの作成に失敗しました  Format:%d  SizeX:%d  SizeY:%d \n",
                           (int)format, w, h);
        if (FAILED(Direct3DDevice9_CreateRenderTarget(
                CurrentDrawState.ScreenWidth, CurrentDrawState.ScreenHeight, format,
                FullSceneSampleType(), D3D9Settings.MultiSampleQuality, FALSE,
                &D3D9Device.SubBackBuffer)))
            return LogText(L"サブバックバッファの作成に失敗しました\n");
    }
    // The picture is copied before the back buffer is blanked, so what was already on the screen
    // carries over to the new target.
    Direct3DDevice9_StretchRect(D3D9Device.BackBuffer, nullptr, D3D9Device.SubBackBuffer, nullptr,
                                D3DTEXF_NONE);
    Direct3DDevice9_ColorFill(D3D9Device.BackBuffer, nullptr, 0);
    int force = D3D9Draw.Force;
    // Force overrides the check for an unchanged state, as in D3D9SetModelVertexDeclaration. The
    // earlier value is put back because a caller may have set it already.
    D3D9Draw.Force = 1;
    D3D9SetRenderTarget(D3D9Device.SubBackBuffer, 0);
    D3D9Draw.Force = force;
    return 0;
}

int D3D9CreateFullBrightnessLut() {
    if (D3D9Api.Device == nullptr) return -1;
    D3D9ReleaseObject(D3D9Device.FullBrightnessLut);
    IDirect3DVolumeTexture9 *staging = nullptr;
    if (FAILED(Direct3DDevice9_CreateVolumeTexture(128, 128, 128, 1, 0, D3DFMT_X8R8G8B8,
                                                   D3DPOOL_DEFAULT,
                                                   &D3D9Device.FullBrightnessLut)))
        return LogText(L"RGBカラーを輝度を最大にしたRGB値に変換するためのボリュームテクスチャの作成に失敗しました\n");
    // An ordinary volume in the default pool cannot be locked, so the table is written to a
    // system-memory twin of the same size and format and then transferred.
    if (FAILED(Direct3DDevice9_CreateVolumeTexture(128, 128, 128, 1, 0, D3DFMT_X8R8G8B8,
                                                   D3DPOOL_SYSTEMMEM, &staging))) {
        D3D9ReleaseObject(D3D9Device.FullBrightnessLut);
        return LogText(L"RGBカラーを輝度を最大にしたRGB値に変換するための転送元用ボリュームテクスチャの作成に失敗しました\n");
    }
    D3DLOCKED_BOX box;
    if (FAILED(staging->LockBox(0, &box, nullptr, 0))) {
        D3D9ReleaseObject(staging);
        D3D9ReleaseObject(D3D9Device.FullBrightnessLut);
        return LogText(L"RGBカラーを輝度を最大にしたRGB値に変換するための転送元用ボリュームテクスチャのロックに失敗しました\n");
    }
    for (int z = 0; z < 128; ++z)
        for (int y = 0; y < 128; ++y) {
            // Slices and rows are stepped by the pitches the lock returned, which may include
            // padding.
            uint32_t *row = (uint32_t *)((uint8_t *)box.pBits + z * box.SlicePitch + y * box.RowPitch);
            for (int x = 0; x < 128; ++x) {
                uint8_t r = 255, g = 255, b = 255;
                // A cell stands for the colour (2x, 2y, 2z), with red along x, green along y and
                // blue along z. Cells with all three indices below 8, that is components up to 14,
                // skip the calculation and stay white.
                if (x >= 8 || y >= 8 || z >= 8) ComputeFullBrightnessRgb(2 * x, 2 * y, 2 * z, &r, &g, &b);
                row[x] = 0xFF000000u | (r << 16) | (g << 8) | b;
            }
        }
    staging->UnlockBox(0);
    // The copy has to be unlocked before this transfer, and it is released afterwards because the
    // device volume is the one kept.
    Direct3DDevice9_UpdateTexture(staging, D3D9Device.FullBrightnessLut);
    D3D9ReleaseObject(staging);
    return 0;
}

// ---------------------------------------------------------------- colour formats

const COLOR_FORMAT *D3D9GetColorFormatFromD3DFormat(D3DFORMAT format) {
    // Packed colours give a bit count and channel masks. Formats with Bits 0 are described by
    // number of channels, bits per channel and whether they hold floats.
    struct MASKED {
        D3DFORMAT Format;
        int Bits;
        uint32_t R, G, B, A;
        int Channels, ChannelBits, Float;
    };
    static const MASKED Table[] = {
        {D3DFMT_R8G8B8, 24, 0xFF0000, 0xFF00, 0xFF, 0, 0, 0, 0},
        {D3DFMT_A8R8G8B8, 32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000, 0, 0, 0},
        {D3DFMT_X8R8G8B8, 32, 0xFF0000, 0xFF00, 0xFF, 0, 0, 0, 0},
        {D3DFMT_R5G6B5, 16, 0xF800, 0x7E0, 0x1F, 0, 0, 0, 0},
        {D3DFMT_X1R5G5B5, 16, 0x7C00, 0x3E0, 0x1F, 0, 0, 0, 0},
        {D3DFMT_A1R5G5B5, 16, 0x7C00, 0x3E0, 0x1F, 0x8000, 0, 0, 0},
        {D3DFMT_A4R4G4B4, 16, 0xF00, 0xF0, 0xF, 0xF000, 0, 0, 0},
        {D3DFMT_R3G3B2, 8, 0xE0, 0x1C, 0x3, 0, 0, 0, 0},
        {D3DFMT_A8R3G3B2, 16, 0xE0, 0x1C, 0x3, 0xFF00, 0, 0, 0},
        {D3DFMT_X4R4G4B4, 16, 0xF00, 0xF0, 0xF, 0, 0, 0, 0},
        {D3DFMT_A2B10G10R10, 32, 0x3FF, 0xFFC00, 0x3FF00000, 0xC0000000, 0, 0, 0},
        {D3DFMT_A8B8G8R8, 32, 0xFF, 0xFF00, 0xFF0000, 0xFF000000, 0, 0, 0},
        {D3DFMT_X8B8G8R8, 32, 0xFF, 0xFF00, 0xFF0000, 0, 0, 0, 0},
        {D3DFMT_A2R10G10B10, 32, 0x3FF00000, 0xFFC00, 0x3FF, 0xC0000000, 0, 0, 0},
        {D3DFMT_G16R16, 0, 0, 0, 0, 0, 2, 16, 0},
        {D3DFMT_A16B16G16R16, 0, 0, 0, 0, 0, 4, 16, 0},
        {D3DFMT_L8, 0, 0, 0, 0, 0, 1, 8, 0},
        {D3DFMT_A8L8, 0, 0, 0, 0, 0, 2, 8, 0},
        {D3DFMT_V8U8, 0, 0, 0, 0, 0, 2, 8, 0},
        {D3DFMT_L16, 0, 0, 0, 0, 0, 1, 16, 0},
        {D3DFMT_R16F, 0, 0, 0, 0, 0, 1, 16, 1},
        {D3DFMT_G16R16F, 0, 0, 0, 0, 0, 2, 16, 1},
        {D3DFMT_A16B16G16R16F, 0, 0, 0, 0, 0, 4, 16, 1},
        {D3DFMT_R32F, 0, 0, 0, 0, 0, 1, 32, 1},
        {D3DFMT_G32R32F, 0, 0, 0, 0, 0, 2, 32, 1},
        {D3DFMT_A32B32G32R32F, 0, 0, 0, 0, 0, 4, 32, 1},
    };
    const int count = (int)(sizeof(Table) / sizeof(Table[0]));
    // Runs parallel to Table, entry for entry. The returned pointers lead into this array, so they
    // stay valid for the life of the program and must not be freed.
    static COLOR_FORMAT formats[sizeof(Table) / sizeof(Table[0])];
    static int built = 0;
    // The descriptions are worked out on the first call and reused afterwards.
    if (!built) {
        for (int i = 0; i < count; ++i) {
            const MASKED &m = Table[i];
            InitColorFormat(&formats[i], m.Bits, m.R, m.G, m.B, m.A, m.Channels, m.ChannelBits,
                            m.Float);
        }
        built = 1;
    }
    for (int i = 0; i < count; ++i)
        if (Table[i].Format == format) return &formats[i];
    // Formats outside the table, the DXT ones for example, give null, which callers have to handle
    // as TimeBackBufferReads does.
    return nullptr;
}

// ---------------------------------------------------------------- tile objects

D3D9_GRAPH_TEXTURE_OBJECT *D3D9GetTileObject(const GRAPH_TEXTURE_TILE *tile) {
    if (tile == nullptr || tile->Object == nullptr) return nullptr;
    D3D9_GRAPH_TEXTURE_OBJECT *object;
    // The first bytes of Words hold the pointer to the backend's own object. Copying them out
    // avoids reading the array through a pointer of another type.
    std::memcpy(&object, tile->Object->Words, sizeof(object));
    return object;
}

IDirect3DTexture9 *D3D9GetTileTexture(const GRAPH_TEXTURE_TILE *tile) {
    D3D9_GRAPH_TEXTURE_OBJECT *object = D3D9GetTileObject(tile);
    // The cast is not checked at run time, so this is for tiles whose texture is an ordinary
    // two-dimensional one.
    return object != nullptr ? static_cast<IDirect3DTexture9 *>(object->Texture) : nullptr;
}

}  // namespace Ruvio
