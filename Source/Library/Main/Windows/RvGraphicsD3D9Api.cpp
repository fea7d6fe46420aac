// Direct3D 9 backend: the call layer. Every Direct3D 9 method the backend uses goes through one
// function here; the ASync forms let an asynchronous-load thread have the main thread make the
// call while it waits.
#include "RvGraphicsD3D9Internal.h"

#include "RvASyncLoad.h"
#include "RvApiTableWin.h"
#include "RvLog.h"
#include "RvMemImg.h"
#include "RvWindow.h"

#include <cstring>

namespace Ruvio {

// Direct3D and Direct3DEx can point to one object, and so can Device and DeviceEx. Each pair
// shares a single reference, so release goes through the base pointer alone and both pointers are
// cleared together.
D3D9_API_OBJECTS D3D9Api;
// Both input and output: ChooseFullSceneMultiSample writes the accepted sample count and quality
// back here, so a later device creation starts from the lowered values, not from the first
// request.
D3D9_DEVICE_SETTINGS D3D9Settings;
// Raised before the Direct3D call is made, so failed calls count too. Calls made straight through
// Dev(), as in ShowFirstFrames, are not counted.
D3D9_CALL_COUNTS D3D9Calls;

namespace {

// These two types must match the exports of d3d9.dll exactly, calling convention included. The
// addresses come from GetProcAddress through a cast, so a mismatch would compile and then corrupt
// the stack or the arguments.
typedef IDirect3D9 *(WINAPI *DIRECT3D_CREATE9)(UINT);
typedef HRESULT(WINAPI *DIRECT3D_CREATE9_EX)(UINT, IDirect3D9Ex **);

// Passed to both creation functions, which refuse to hand out an object when the runtime does not
// support the version asked for.
const UINT D3D9_SDK_VERSION = 32;

// The lambdas given to this capture the wrapper's parameters by reference. That holds only because
// the calling thread waits for the result, which keeps its stack frame alive; a version that
// returned early would leave the main thread reading dead variables.
template <class F> HRESULT RunCall(int asyncThread, F call) {
    return (HRESULT)D3D9RunOnMainThread(asyncThread, call);
}

// Reads the pointer at the moment of the call, so a lambda run later on the main thread uses the
// device of that time. There is no null check: apart from the two buffer creators, the wrappers
// need an existing device.
IDirect3DDevice9 *Dev() { return D3D9Api.Device; }

// Without a chosen display this gives 0, which is Direct3D's default adapter.
UINT Adapter() {
    return CurrentDrawState.UseChosenDisplay ? (UINT)CurrentDrawState.DisplayIndex : 0;
}

// The settings of one device creation.
struct DEVICE_REQUEST {
    D3DPRESENT_PARAMETERS Present;
    // Filled for full screen only. A windowed CreateDeviceEx call must get a null mode, so
    // CreateDeviceOnce leaves this out in that case.
    D3DDISPLAYMODEEX Mode;
    // Combined with the vertex processing flag in both creation attempts.
    DWORD Behaviour;
    int Windowed;
};

// A windowed back buffer takes its format from the desktop, so the colour depth asked for by the
// program gives way: ColorBits and the memory image setting are changed to follow what was found.
int FillWindowedRequest(DEVICE_REQUEST *request) {
    D3DDISPLAYMODE desktop;
    // If the query fails, the format stays 0, which is D3DFMT_UNKNOWN. For a windowed device that
    // means the current display format, and ColorBits then keeps its earlier value.
    std::memset(&desktop, 0, sizeof(desktop));
    D3D9Api.Direct3D->GetAdapterDisplayMode(0, &desktop);
    D3DPRESENT_PARAMETERS &p = request->Present;
    p.BackBufferFormat = desktop.Format;
    p.BackBufferCount = 1;
    p.Windowed = TRUE;
    // Direct3D accepts multisampling only with the discard effect. This choice is provisional, as
    // it uses the requested count: a request for 4 samples picks discard here, and if the adapter
    // turns out to take none, ChooseFullSceneMultiSample puts copy back.
    p.SwapEffect = D3D9Settings.MultiSampleCount == 0 ? D3DSWAPEFFECT_COPY : D3DSWAPEFFECT_DISCARD;
    if (desktop.Format == D3DFMT_X8R8G8B8) {
        CurrentDrawState.ColorBits = 32;
        SetMemImgScreen32Bit(1);
    } else if (desktop.Format == D3DFMT_R5G6B5 || desktop.Format == D3DFMT_X1R5G5B5 ||
               desktop.Format == D3DFMT_A1R5G5B5) {
        CurrentDrawState.ColorBits = 16;
        SetMemImgScreen32Bit(0);
    }
    // With a window, mode 2 turns desktop composition off and every other value turns it on.
    WinSetDwmComposition(D3D9Settings.DwmMode == 2 ? 0 : 1);
    return 0;
}

// Fills Present and Mode from the same chosen display mode, because CreateDeviceEx rejects a
// full-screen request in which size, format or refresh rate differ between the two. A change to
// one has to be made in the other.
int FillFullScreenRequest(DEVICE_REQUEST *request) {
    ChooseFullScreenMode();
    const DISPLAY_MODE_ENTRY &mode = CurrentDrawState.ChosenMode;
    D3DFORMAT format;
    if (CurrentDrawState.ColorBits == 16) {
        // The 5-6-5 format is preferred when the adapter lists at least one mode for it. The 5-5-5
        // format is taken otherwise without a test of its own, so an adapter lacking both fails
        // later, at device creation.
        format = D3D9Api.Direct3D->GetAdapterModeCount(Adapter(), D3DFMT_R5G6B5) != 0
                     ? D3DFMT_R5G6B5
                     : D3DFMT_X1R5G5B5;
    } else if (CurrentDrawState.ColorBits == 32) {
        format = D3DFMT_X8R8G8B8;
    } else {
        // The return value of LogText serves as the failure result, and D3D9CreateDevice tests it
        // against zero. Nothing in the request has been filled at this point.
        return LogText(L"非対応のバックバッファービット深度が指定されました\n");
    }
    D3DPRESENT_PARAMETERS &p = request->Present;
    p.BackBufferWidth = mode.width;
    p.BackBufferHeight = mode.height;
    p.BackBufferFormat = format;
    p.BackBufferCount = 1;
    p.Windowed = FALSE;
    // Stays as it is: the later switch to the copy effect applies to windowed requests only.
    p.SwapEffect = D3DSWAPEFFECT_DISCARD;
    p.FullScreen_RefreshRateInHz = mode.refreshRate;
    D3DDISPLAYMODEEX &m = request->Mode;
    // Direct3D checks this size field, so it must be set even though the structure was cleared
    // before.
    m.Size = sizeof(D3DDISPLAYMODEEX);
    m.Width = mode.width;
    m.Height = mode.height;
    m.RefreshRate = mode.refreshRate;
    m.Format = format;
    m.ScanLineOrdering = D3DSCANLINEORDERING_PROGRESSIVE;
    LogFormatUtf16(L"画面解像度を %u x %u  リフレッシュレートを %dHz に変更します", mode.width,
                   mode.height, mode.refreshRate);
    // In full screen, mode 1 is the one value that leaves composition as it is.
    if (D3D9Settings.DwmMode != 1) WinSetDwmComposition(0);
    if (WinApiTable.DwmEnableCompositionFunc != nullptr)
        LogText(L"Desktop Window Manager を無効にしました\n");
    return 0;
}

// Makes one attempt and stores the device pointers only on success, so after a failure the caller
// can try again with other flags. Both attempts share the same Present structure, including
// anything Direct3D wrote into it during the first.
HRESULT CreateDeviceOnce(DEVICE_REQUEST *request, DWORD vertexProcessing) {
    DWORD flags = request->Behaviour | vertexProcessing;
    HWND focus = WinGetMainWindow();
    if (D3D9Api.Direct3DEx != nullptr) {
        IDirect3DDevice9Ex *device = nullptr;
        HRESULT hr = D3D9Api.Direct3DEx->CreateDeviceEx(
            Adapter(), D3DDEVTYPE_HAL, focus, flags, &request->Present,
            request->Windowed ? nullptr : &request->Mode, &device);
        if (SUCCEEDED(hr)) {
            // DeviceEx is a second view of the same object and adds no reference.
            // D3D9ReleaseDevice depends on this when it releases through Device alone.
            D3D9Api.DeviceEx = device;
            D3D9Api.Device = device;
        }
        return hr;
    }
    IDirect3DDevice9 *device = nullptr;
    HRESULT hr = D3D9Api.Direct3D->CreateDevice(Adapter(), D3DDEVTYPE_HAL, focus, flags,
                                                &request->Present, &device);
    if (SUCCEEDED(hr)) D3D9Api.Device = device;
    return hr;
}

// The full-scene multisampling the back buffer's format and the depth format both take, written
// back into the settings; a multisampled back buffer cannot be locked.
void ChooseFullSceneMultiSample(DEVICE_REQUEST *request) {
    D3DPRESENT_PARAMETERS &p = request->Present;
    // A negative request counts as no multisampling.
    if (D3D9Settings.MultiSampleCount < 0) D3D9Settings.MultiSampleCount = 0;
    // The last argument allows lowering, so the function ends with a usable count, possibly 0, and
    // cannot report a refusal. That is why its result is not looked at.
    if (D3D9Settings.MultiSampleCount != 0)
        Direct3D9_CheckDeviceMultiSampleType(p.BackBufferFormat, &D3D9Settings.MultiSampleCount,
                                             &D3D9Settings.MultiSampleQuality, 0);
    // Covers the case where the check above was skipped because the count was 0 from the start and
    // an old quality value was still in the settings.
    if (D3D9Settings.MultiSampleCount == 0) D3D9Settings.MultiSampleQuality = 0;
    p.MultiSampleType = (D3DMULTISAMPLE_TYPE)D3D9Settings.MultiSampleCount;
    p.MultiSampleQuality = D3D9Settings.MultiSampleQuality;
    p.Flags = D3D9Settings.MultiSampleCount == 0 ? D3DPRESENTFLAG_LOCKABLE_BACKBUFFER : 0;
    // Repairs the effect chosen by FillWindowedRequest when the count has just dropped to 0.
    if (D3D9Settings.MultiSampleCount == 0 && request->Windowed) p.SwapEffect = D3DSWAPEFFECT_COPY;
}

// Two attempts: hardware vertex processing when the adapter has 2.0 shaders, then software.
int CreateDeviceWithFallback(DEVICE_REQUEST *request) {
    int ex = D3D9Api.Direct3DEx != nullptr;
    LogText(ex ? L"IDirect3DDevice9Ex オブジェクトを取得します.... "
               : L"IDirect3DDevice9 オブジェクトを取得します.... ");
    // Mixed processing, unlike pure hardware processing, still allows software vertex processing
    // to be switched on for the same device.
    DWORD first = D3D9Device.HardwareShader ? D3DCREATE_MIXED_VERTEXPROCESSING
                                            : D3DCREATE_SOFTWARE_VERTEXPROCESSING;
    if (SUCCEEDED(CreateDeviceOnce(request, first))) {
        LogText(D3D9Device.HardwareShader ? L"ハードウエア頂点演算を使用します\n"
                                          : L"ソフトウエア頂点演算を使用します\n");
    } else {
        // Cleared before the second attempt, so later readers of the flag see that the device
        // processes vertices in software.
        D3D9Device.HardwareShader = 0;
        if (FAILED(CreateDeviceOnce(request, D3DCREATE_SOFTWARE_VERTEXPROCESSING))) {
            if (ex) {
                // Makes the next D3D9CreateDirect3DObject skip the Ex interface. The separate
                // result -2 tells the caller that recreating the API object and trying again may
                // work, while the plain path below has nothing left to fall back to.
                D3D9Api.NoEx = 1;
                LogText(L"Direct3DDevice9Ex の作成に失敗しました\n");
                return -2;
            }
            return LogText(L"Direct3DDevice9 の作成に失敗しました\n");
        }
        LogText(L"ソフトウエア頂点演算を使用します\n");
    }
    // Lets one frame at most wait in the queue, which shortens the delay between input and
    // picture. Only the Ex device has this method.
    if (D3D9Api.DeviceEx != nullptr) D3D9Api.DeviceEx->SetMaximumFrameLatency(1);
    return 0;
}

// The window shows the background colour at once.
void ShowFirstFrames(int windowed) {
    D3DCOLOR colour = 0;
    // Full screen starts in black unless the resolution mode is 1. The components are packed as
    // red, green, blue: 255, 128, 0 gives 0xFF8000. The masks keep an oversized value from
    // spilling into its neighbour, so 256 becomes 0.
    if (windowed || CurrentDrawState.FullScreenResolutionMode == 1)
        colour = ((CurrentDrawState.BackgroundRed & 0xFF) << 16) |
                 ((CurrentDrawState.BackgroundGreen & 0xFF) << 8) |
                 (CurrentDrawState.BackgroundBlue & 0xFF);
    Dev()->SetRenderState(D3DRS_ZENABLE, D3DZB_TRUE);
    // Clear and present are repeated so that the colour also reaches buffers queued behind the
    // visible one. Results are ignored, since a frame lost here does no lasting harm.
    for (int i = 0; i < 3; ++i) {
        Dev()->Clear(0, nullptr, D3DCLEAR_TARGET, colour, 1.0f, 0);
        Dev()->Present(nullptr, nullptr, WinGetPresentWindow(), nullptr);
    }
    // After a present with the discard effect the back buffer's content is undefined, so it is
    // cleared once more before the first real drawing.
    Dev()->Clear(0, nullptr, D3DCLEAR_TARGET, colour, 1.0f, 0);
}

// The count reached by lowering from the requested one until the format accepts it.
int LowerSampleCount(D3DFORMAT format, int count, DWORD *levels, int noDowngrade) {
    // Tries count, then count - 1 and so on: a request for 8 on a format that takes 4 but nothing
    // between asks for 8, 7, 6, 5, 4 and returns 4. It returns 0 if nothing is accepted or the
    // request was not positive. With noDowngrade set, the first refusal gives -1.
    BOOL windowed = WinIsWindowed() ? TRUE : FALSE;
    while (count > 0) {
        // The count can be cast directly because the enumeration's values from 2 upward equal
        // their number of samples. Value 1 is the non-maskable type, whose strength is set by the
        // quality level instead.
        if (SUCCEEDED(D3D9Api.Direct3D->CheckDeviceMultiSampleType(
                0, D3DDEVTYPE_HAL, format, windowed, (D3DMULTISAMPLE_TYPE)count, levels)))
            return count;
        if (noDowngrade) return -1;
        --count;
    }
    return 0;
}

}  // namespace

// ---------------------------------------------------------------- process-wide objects

int D3D9IsDirect3D9Valid() { return D3D9Api.Direct3D != nullptr; }
// Nonzero implies that D3D9IsDirect3D9Valid is nonzero too, because Direct3DEx is only set
// together with Direct3D.
int D3D9IsDirect3D9ExValid() { return D3D9Api.Direct3DEx != nullptr; }
// Tests the pointer alone; whether the device is lost has to be asked through
// Direct3DDevice9_TestCooperativeLevel.
int D3D9IsDeviceValid() { return D3D9Api.Device != nullptr; }

int D3D9LoadDll() {
    // Loading at run time turns a missing library into a failure result here.
    // D3D9CreateDirect3DObject needs this module handle and returns -1 without it.
    D3D9Api.Dll = LoadLibraryW(L"d3d9.dll");
    if (D3D9Api.Dll == nullptr) return LogText(L"d3d9.dll の読み込みに失敗しました\n");
    return 0;
}

// Must come after D3D9ReleaseDevice and D3D9ReleaseDirect3DObject, because the code behind their
// Release calls lives in this library. A second call finds the null handle and does nothing.
int D3D9UnloadDll() {
    if (D3D9Api.Dll == nullptr) return 0;
    LogText(L"d3d9.dll の解放 1\n");
    FreeLibrary(D3D9Api.Dll);
    D3D9Api.Dll = nullptr;
    return 0;
}

// Tries the Ex interface first and the plain one after it. Any older API object is dropped first,
// so this can be called again after a failed Ex device, when NoEx sends it straight to the plain
// interface.
int D3D9CreateDirect3DObject() {
    D3D9ReleaseDirect3DObject();
    D3D9Api.Direct3DEx = nullptr;
    if (D3D9Api.Dll == nullptr) return -1;
    if (!D3D9Api.NoEx) {
        LogText(L"IDirect3D9Ex オブジェクトを取得します.... ");
        DIRECT3D_CREATE9_EX createEx =
            (DIRECT3D_CREATE9_EX)(void *)GetProcAddress(D3D9Api.Dll, "Direct3DCreate9Ex");
        IDirect3D9Ex *ex = nullptr;
        // Each of the three tests can fail by itself: older systems do not export the function,
        // and a system that exports it may still refuse to create the object. None of these is an
        // error, as the plain interface is tried next.
        if (createEx != nullptr && createEx(D3D9_SDK_VERSION, &ex) == S_OK && ex != nullptr) {
            // One reference held under two pointers, so every plain Direct3D 9 call also works on
            // the Ex object.
            D3D9Api.Direct3DEx = ex;
            D3D9Api.Direct3D = ex;
        }
    }
    // Still null when the Ex route was skipped or failed; after an Ex success this whole block is
    // passed over.
    if (D3D9Api.Direct3D == nullptr) {
        LogText(L"IDirect3D9 オブジェクトを取得します.... ");
        DIRECT3D_CREATE9 create =
            (DIRECT3D_CREATE9)(void *)GetProcAddress(D3D9Api.Dll, "Direct3DCreate9");
        if (create == nullptr) return LogText(L"Direct3DCreate9 APIのアドレス取得に失敗しました\n");
        D3D9Api.Direct3D = create(D3D9_SDK_VERSION);
        if (D3D9Api.Direct3D == nullptr)
            return LogText(L"IDirect3D9 オブジェクトの取得に失敗しました\n");
    }
    LogText(L"成功\n");
    return 0;
}

// Gives back the references still held elsewhere, and also 0 when there was no object. The
// pointers are cleared whatever the count is, so a leaked reference cannot be released through
// here later.
int D3D9ReleaseDirect3DObject() {
    if (D3D9Api.Direct3D == nullptr) return 0;
    ULONG count = D3D9Api.Direct3D->Release();
    D3D9Api.Direct3D = nullptr;
    D3D9Api.Direct3DEx = nullptr;
    return (int)count;
}

// Needs D3D9CreateDirect3DObject first. The order inside matters: the display format must be known
// before multisampling can be checked, and the shader versions before the vertex processing is
// chosen. Returns 0 on success and -2 when the Ex device failed and the plain interface should be
// tried; other failures give another nonzero value.
int D3D9CreateDevice() {
    if (D3D9Api.Direct3D == nullptr) return -1;
    DEVICE_REQUEST request;
    // Fields not set later must be zero. A windowed request, for example, has to carry a refresh
    // rate of 0.
    std::memset(&request, 0, sizeof(request));
    // This size lasts for a window only; FillFullScreenRequest replaces it with that of the chosen
    // display mode.
    request.Present.BackBufferWidth = CurrentDrawState.ScreenWidth;
    request.Present.BackBufferHeight = CurrentDrawState.ScreenHeight;
    request.Windowed = WinIsWindowed();
    if (request.Windowed) FillWindowedRequest(&request);
    else if (FillFullScreenRequest(&request) != 0) return -1;
    // Reads the back buffer format and may change the swap effect, so it has to follow the fill
    // functions.
    ChooseFullSceneMultiSample(&request);
    request.Present.hDeviceWindow = WinGetPresentWindow();
    request.Present.PresentationInterval =
        CurrentDrawState.NoVSync ? D3DPRESENT_INTERVAL_IMMEDIATE : D3DPRESENT_INTERVAL_ONE;
    // The device creates no depth buffer of its own, so depth testing needs a surface set through
    // Direct3DDevice9_SetDepthStencilSurface.
    request.Present.EnableAutoDepthStencil = FALSE;
    D3DCAPS9 caps;
    // If the query fails, both versions read as 0 and software vertex processing is chosen.
    std::memset(&caps, 0, sizeof(caps));
    D3D9Api.Direct3D->GetDeviceCaps(Adapter(), D3DDEVTYPE_HAL, &caps);
    // The low word holds the major version in its high byte and the minor in its low byte: 2.0 is
    // 0x200 and passes, 1.1 is 0x101 and does not. The high word marks the shader kind and has to
    // be masked off before comparing.
    D3D9Device.HardwareShader = (caps.VertexShaderVersion & 0xFFFF) >= 0x200 &&
                                (caps.PixelShaderVersion & 0xFFFF) >= 0x200;
    D3D9Api.AdapterVertexShaderVersion = caps.VertexShaderVersion;
    int result = CreateDeviceWithFallback(&request);
    // Leaves before the calls below, which use the device pointer without a check.
    if (result != 0) return result;
    ShowFirstFrames(request.Windowed);
    // Takes a reference on the swap chain, which D3D9ReleaseDevice gives back.
    Dev()->GetSwapChain(0, &D3D9Api.SwapChain);
    return 0;
}

// The swap chain goes first because it belongs to the device and its reference would otherwise
// outlive our use of it. Both blocks test their pointer, so the function can be called after a
// failed creation or twice in a row.
int D3D9ReleaseDevice() {
    if (D3D9Api.SwapChain != nullptr) {
        D3D9Api.SwapChain->Release();
        D3D9Api.SwapChain = nullptr;
    }
    if (D3D9Api.Device != nullptr) {
        LogText(L"Direct3DDevice9 の解放 2\n");
        D3D9Api.Device->Release();
        D3D9Api.Device = nullptr;
        D3D9Api.DeviceEx = nullptr;
    }
    return 0;
}

// Serves textures, surfaces, shaders and buffers alike, since they all derive from IUnknown. The
// result is the number of references left. The caller's own pointer is not cleared, and null is
// not accepted.
ULONG Unknown_Release(IUnknown *object) { return object->Release(); }

ULONG Unknown_ReleaseASync(IUnknown *object, int asyncThread) {
    // The reference count passes through an HRESULT and back without losing bits, so this returns
    // the same number as the direct form.
    return (ULONG)RunCall(asyncThread, [&] { return (HRESULT)object->Release(); });
}

// ---------------------------------------------------------------- the API object

HRESULT Direct3D9_CheckDeviceFormat(UINT adapter, D3DDEVTYPE type, D3DFORMAT adapterFormat,
                                    DWORD usage, D3DRESOURCETYPE resourceType, D3DFORMAT format) {
    // This group asks the API object and not the device, so it works before a device exists;
    // D3D9CreateDevice relies on that when it checks multisampling. The object itself must already
    // have been created.
    return D3D9Api.Direct3D->CheckDeviceFormat(adapter, type, adapterFormat, usage, resourceType,
                                               format);
}

HRESULT Direct3D9_CheckDepthStencilMatch(UINT adapter, D3DDEVTYPE type, D3DFORMAT adapterFormat,
                                         D3DFORMAT renderTargetFormat, D3DFORMAT depthFormat) {
    return D3D9Api.Direct3D->CheckDepthStencilMatch(adapter, type, adapterFormat,
                                                    renderTargetFormat, depthFormat);
}

int Direct3D9_CheckDeviceMultiSampleType(D3DFORMAT format, int *sampleCount, DWORD *quality,
                                         int noDowngrade) {
    // Finds a count that both the colour format and the D16 depth format accept. With noDowngrade
    // set, a refusal by either gives -1, clears the quality and leaves sampleCount untouched.
    DWORD formatLevels = 0, depthLevels = 0;
    int count = LowerSampleCount(format, *sampleCount, &formatLevels, noDowngrade);
    // The depth search starts from the count the colour format took, so it can only keep or lower
    // it. If the colour format took none, the search is skipped.
    if (count > 0) count = LowerSampleCount(D3DFMT_D16, count, &depthLevels, noDowngrade);
    if (count < 0) {
        *quality = 0;
        return -1;
    }
    *sampleCount = count;
    if (count == 0) {
        *quality = 0;
        return 0;
    }
    DWORD levels = formatLevels < depthLevels ? formatLevels : depthLevels;
    // Valid qualities run from 0 to levels - 1. With 4 levels for the colour format and 2 for
    // depth, levels is 2 and a requested quality of 3 becomes 1.
    if (levels > 0 && *quality > levels - 1) *quality = levels - 1;
    if (levels == 0) *quality = 0;
    return 0;
}

int Direct3D9_CheckDeviceMultiSampleTypeASync(D3DFORMAT format, int *sampleCount,
                                              DWORD *quality, int noDowngrade, int asyncThread) {
    // The sample count and quality are written through the caller's pointers on the main thread,
    // before the waiting caller goes on.
    return RunCall(asyncThread, [&] {
        return (HRESULT)Direct3D9_CheckDeviceMultiSampleType(format, sampleCount, quality,
                                                             noDowngrade);
    });
}

HRESULT Direct3D9_GetAdapterIdentifier(UINT adapter, DWORD flags,
                                       D3DADAPTER_IDENTIFIER9 *identifier) {
    return D3D9Api.Direct3D->GetAdapterIdentifier(adapter, flags, identifier);
}

HMONITOR Direct3D9_GetAdapterMonitor(UINT adapter) {
    return D3D9Api.Direct3D->GetAdapterMonitor(adapter);
}

// Describes the adapter and needs no device, unlike Direct3DDevice9_GetDeviceCaps.
HRESULT Direct3D9_GetDeviceCaps(UINT adapter, D3DDEVTYPE type, D3DCAPS9 *caps) {
    return D3D9Api.Direct3D->GetDeviceCaps(adapter, type, caps);
}

// ---------------------------------------------------------------- the device

HRESULT Direct3DDevice9_BeginScene() { return Dev()->BeginScene(); }
// Must balance a successful Direct3DDevice9_BeginScene; Direct3D refuses nested scenes.
HRESULT Direct3DDevice9_EndScene() { return Dev()->EndScene(); }

// A count of 0 with null rects clears the whole viewport. Asking for depth or stencil in the flags
// makes the call fail when no matching depth surface is set.
HRESULT Direct3DDevice9_Clear(DWORD count, const D3DRECT *rects, DWORD flags, D3DCOLOR colour,
                              float z, DWORD stencil) {
    return Dev()->Clear(count, rects, flags, colour, z, stencil);
}

HRESULT Direct3DDevice9_ColorFill(IDirect3DSurface9 *surface, const RECT *rect, D3DCOLOR colour) {
    return Dev()->ColorFill(surface, rect, colour);
}

HRESULT Direct3DDevice9_ColorFillASync(IDirect3DSurface9 *surface, const RECT *rect,
                                       D3DCOLOR colour, int asyncThread) {
    return RunCall(asyncThread, [&] { return Dev()->ColorFill(surface, rect, colour); });
}

// The caller owns the texture put in out and gives it back through Unknown_Release. With levels at
// 0, Direct3D creates the full mipmap chain. The null argument, here and in the other creators, is
// the unused shared handle.
HRESULT Direct3DDevice9_CreateTexture(UINT width, UINT height, UINT levels, DWORD usage,
                                      D3DFORMAT format, D3DPOOL pool, IDirect3DTexture9 **out) {
    return Dev()->CreateTexture(width, height, levels, usage, format, pool, out, nullptr);
}

HRESULT Direct3DDevice9_CreateTextureASync(UINT width, UINT height, UINT levels, DWORD usage,
                                           D3DFORMAT format, D3DPOOL pool,
                                           IDirect3DTexture9 **out, int asyncThread) {
    // An asynchronous creator writes out on the main thread, and the pointer is ready once this
    // returns.
    return RunCall(asyncThread, [&] {
        return Dev()->CreateTexture(width, height, levels, usage, format, pool, out, nullptr);
    });
}

HRESULT Direct3DDevice9_CreateCubeTexture(UINT length, UINT levels, DWORD usage,
                                          D3DFORMAT format, D3DPOOL pool,
                                          IDirect3DCubeTexture9 **out) {
    return Dev()->CreateCubeTexture(length, levels, usage, format, pool, out, nullptr);
}

HRESULT Direct3DDevice9_CreateCubeTextureASync(UINT length, UINT levels, DWORD usage,
                                               D3DFORMAT format, D3DPOOL pool,
                                               IDirect3DCubeTexture9 **out, int asyncThread) {
    return RunCall(asyncThread, [&] {
        return Dev()->CreateCubeTexture(length, levels, usage, format, pool, out, nullptr);
    });
}

// With discard set, the depth content may be lost whenever another depth surface is selected, so
// it must not be counted on after switching back.
HRESULT Direct3DDevice9_CreateDepthStencilSurface(UINT width, UINT height, D3DFORMAT format,
                                                  D3DMULTISAMPLE_TYPE multiSample, DWORD quality,
                                                  BOOL discard, IDirect3DSurface9 **out) {
    return Dev()->CreateDepthStencilSurface(width, height, format, multiSample, quality, discard,
                                            out, nullptr);
}

HRESULT Direct3DDevice9_CreateDepthStencilSurfaceASync(UINT width, UINT height, D3DFORMAT format,
                                                       D3DMULTISAMPLE_TYPE multiSample,
                                                       DWORD quality, BOOL discard,
                                                       IDirect3DSurface9 **out,
                                                       int asyncThread) {
    return RunCall(asyncThread, [&] {
        return Dev()->CreateDepthStencilSurface(width, height, format, multiSample, quality,
                                                discard, out, nullptr);
    });
}

HRESULT Direct3DDevice9_CreateOffscreenPlainSurface(UINT width, UINT height, D3DFORMAT format,
                                                    D3DPOOL pool, IDirect3DSurface9 **out) {
    return Dev()->CreateOffscreenPlainSurface(width, height, format, pool, out, nullptr);
}

HRESULT Direct3DDevice9_CreateOffscreenPlainSurfaceASync(UINT width, UINT height,
                                                         D3DFORMAT format, D3DPOOL pool,
                                                         IDirect3DSurface9 **out,
                                                         int asyncThread) {
    return RunCall(asyncThread, [&] {
        return Dev()->CreateOffscreenPlainSurface(width, height, format, pool, out, nullptr);
    });
}

// A lockable target cannot be combined with every multisample type, so the result has to be
// checked for the pair in use.
HRESULT Direct3DDevice9_CreateRenderTarget(UINT width, UINT height, D3DFORMAT format,
                                           D3DMULTISAMPLE_TYPE multiSample, DWORD quality,
                                           BOOL lockable, IDirect3DSurface9 **out) {
    return Dev()->CreateRenderTarget(width, height, format, multiSample, quality, lockable, out,
                                     nullptr);
}

HRESULT Direct3DDevice9_CreateRenderTargetASync(UINT width, UINT height, D3DFORMAT format,
                                                D3DMULTISAMPLE_TYPE multiSample, DWORD quality,
                                                BOOL lockable, IDirect3DSurface9 **out,
                                                int asyncThread) {
    return RunCall(asyncThread, [&] {
        return Dev()->CreateRenderTarget(width, height, format, multiSample, quality, lockable,
                                         out, nullptr);
    });
}

// No length is passed: Direct3D reads the tokens up to the end marker, so the code must be
// complete.
HRESULT Direct3DDevice9_CreatePixelShader(const DWORD *code, IDirect3DPixelShader9 **out) {
    return Dev()->CreatePixelShader(code, out);
}

HRESULT Direct3DDevice9_CreateVertexShader(const DWORD *code, IDirect3DVertexShader9 **out) {
    return Dev()->CreateVertexShader(code, out);
}

HRESULT Direct3DDevice9_CreatePixelShaderASync(const DWORD *code, IDirect3DPixelShader9 **out,
                                               int asyncThread) {
    return RunCall(asyncThread, [&] { return Dev()->CreatePixelShader(code, out); });
}

HRESULT Direct3DDevice9_CreateVertexShaderASync(const DWORD *code, IDirect3DVertexShader9 **out,
                                                int asyncThread) {
    return RunCall(asyncThread, [&] { return Dev()->CreateVertexShader(code, out); });
}

// The element array also has no count and must finish with the D3DDECL_END entry.
HRESULT Direct3DDevice9_CreateVertexDeclaration(const D3DVERTEXELEMENT9 *elements,
                                                IDirect3DVertexDeclaration9 **out) {
    return Dev()->CreateVertexDeclaration(elements, out);
}

HRESULT Direct3DDevice9_CreateVolumeTexture(UINT width, UINT height, UINT depth, UINT levels,
                                            DWORD usage, D3DFORMAT format, D3DPOOL pool,
                                            IDirect3DVolumeTexture9 **out) {
    return Dev()->CreateVolumeTexture(width, height, depth, levels, usage, format, pool, out,
                                      nullptr);
}

// Unlike the wrappers around it, this reports 0 or -1 and not the HRESULT, so the cause of a
// failure is not passed on.
int Direct3DDevice9_CreateVertexBufferASync(UINT length, DWORD usage, DWORD fvf, D3DPOOL pool,
                                            IDirect3DVertexBuffer9 **out, int asyncThread) {
    return (int)RunCall(asyncThread, [&]() -> HRESULT {
        // Tested inside the lambda, on the thread that makes the call, so a device released while
        // the request was waiting is noticed as well.
        if (Dev() == nullptr) return -1;
        return SUCCEEDED(Dev()->CreateVertexBuffer(length, usage, fvf, pool, out, nullptr)) ? 0
                                                                                            : -1;
    });
}

int Direct3DDevice9_CreateIndexBufferASync(UINT length, DWORD usage, D3DFORMAT format,
                                           D3DPOOL pool, IDirect3DIndexBuffer9 **out,
                                           int asyncThread) {
    // Follows the same contract as the vertex buffer form: 0 or -1, with a missing device counted
    // as failure.
    return (int)RunCall(asyncThread, [&]() -> HRESULT {
        if (Dev() == nullptr) return -1;
        return SUCCEEDED(Dev()->CreateIndexBuffer(length, usage, format, pool, out, nullptr))
                   ? 0
                   : -1;
    });
}

// The count is in primitives: a triangle list with count 2 reads 6 vertices of stride bytes each.
// Direct3D clears stream 0 afterwards, so a vertex buffer bound there must be set again before the
// next buffered draw.
HRESULT Direct3DDevice9_DrawPrimitiveUP(D3DPRIMITIVETYPE type, UINT count, const void *vertices,
                                        UINT stride) {
    ++D3D9Calls.DrawPrimitive;
    return Dev()->DrawPrimitiveUP(type, count, vertices, stride);
}

// Clears the index buffer binding as well as stream 0, so both have to be set again before
// Direct3DDevice9_DrawIndexedPrimitive.
HRESULT Direct3DDevice9_DrawIndexedPrimitiveUP(D3DPRIMITIVETYPE type, UINT minIndex,
                                               UINT vertexCount, UINT primitiveCount,
                                               const void *indices, D3DFORMAT indexFormat,
                                               const void *vertices, UINT stride) {
    ++D3D9Calls.DrawPrimitive;
    return Dev()->DrawIndexedPrimitiveUP(type, minIndex, vertexCount, primitiveCount, indices,
                                         indexFormat, vertices, stride);
}

// The base vertex is added to each index read: index 3 with a base of 100 fetches vertex 103. The
// minimum index and vertex count describe the range before that addition.
HRESULT Direct3DDevice9_DrawIndexedPrimitive(D3DPRIMITIVETYPE type, INT baseVertex, UINT minIndex,
                                             UINT vertexCount, UINT startIndex, UINT primitiveCount) {
    ++D3D9Calls.DrawPrimitive;
    return Dev()->DrawIndexedPrimitive(type, baseVertex, minIndex, vertexCount, startIndex,
                                       primitiveCount);
}

// Adds a reference to the surface. It must be released before the device can be reset or fully
// freed.
HRESULT Direct3DDevice9_GetBackBuffer(UINT swapChain, UINT index, D3DBACKBUFFER_TYPE type,
                                      IDirect3DSurface9 **out) {
    return Dev()->GetBackBuffer(swapChain, index, type, out);
}

// Also adds a reference. When no depth surface is set, the call fails instead of giving a null
// success.
HRESULT Direct3DDevice9_GetDepthStencilSurface(IDirect3DSurface9 **out) {
    return Dev()->GetDepthStencilSurface(out);
}

HRESULT Direct3DDevice9_GetDeviceCaps(D3DCAPS9 *caps) { return Dev()->GetDeviceCaps(caps); }
HRESULT Direct3DDevice9_GetMaterial(D3DMATERIAL9 *material) {
    return Dev()->GetMaterial(material);
}

// Copies from video memory to a system memory surface of the same size and format, and waits for
// the graphics hardware to finish, so frequent use is costly. A multisampled target has to be
// resolved with Direct3DDevice9_StretchRect first.
HRESULT Direct3DDevice9_GetRenderTargetData(IDirect3DSurface9 *target, IDirect3DSurface9 *dest) {
    return Dev()->GetRenderTargetData(target, dest);
}

HRESULT Direct3DDevice9_LightEnable(DWORD index, BOOL enable) {
    return Dev()->LightEnable(index, enable);
}

// Null detaches the depth surface.
HRESULT Direct3DDevice9_SetDepthStencilSurface(IDirect3DSurface9 *surface) {
    return Dev()->SetDepthStencilSurface(surface);
}

// Needs a lockable back buffer without multisampling, so it depends on the choice made in
// ChooseFullSceneMultiSample.
HRESULT Direct3DDevice9_SetDialogBoxMode(BOOL enable) { return Dev()->SetDialogBoxMode(enable); }
// Replaces the current vertex declaration, just as Direct3DDevice9_SetVertexDeclaration replaces
// the format set here; the later call wins.
HRESULT Direct3DDevice9_SetFVF(DWORD fvf) { return Dev()->SetFVF(fvf); }
HRESULT Direct3DDevice9_SetIndices(IDirect3DIndexBuffer9 *buffer) {
    return Dev()->SetIndices(buffer);
}

HRESULT Direct3DDevice9_SetLight(DWORD index, const D3DLIGHT9 *light) {
    return Dev()->SetLight(index, light);
}

HRESULT Direct3DDevice9_SetMaterial(const D3DMATERIAL9 *material) {
    return Dev()->SetMaterial(material);
}

HRESULT Direct3DDevice9_SetPixelShader(IDirect3DPixelShader9 *shader) {
    return Dev()->SetPixelShader(shader);
}

// The count is in registers of four floats, so 2 reads 8 values. The integer form works the same
// way with four ints.
HRESULT Direct3DDevice9_SetPixelShaderConstantF(UINT start, const float *values, UINT count) {
    return Dev()->SetPixelShaderConstantF(start, values, count);
}

HRESULT Direct3DDevice9_SetPixelShaderConstantI(UINT start, const int *values, UINT count) {
    return Dev()->SetPixelShaderConstantI(start, values, count);
}

// Here one register is a single BOOL, so the count equals the number of values read.
HRESULT Direct3DDevice9_SetPixelShaderConstantB(UINT start, const BOOL *values, UINT count) {
    return Dev()->SetPixelShaderConstantB(start, values, count);
}

HRESULT Direct3DDevice9_SetRenderState(D3DRENDERSTATETYPE state, DWORD value) {
    ++D3D9Calls.RenderState;
    return Dev()->SetRenderState(state, value);
}

// Setting target 0 resets the viewport to the whole surface, so a smaller viewport has to be set
// after this call. Slot 0 cannot be null; the others can, to switch them off.
HRESULT Direct3DDevice9_SetRenderTarget(DWORD index, IDirect3DSurface9 *surface) {
    return Dev()->SetRenderTarget(index, surface);
}

HRESULT Direct3DDevice9_SetSamplerState(DWORD sampler, D3DSAMPLERSTATETYPE type, DWORD value) {
    ++D3D9Calls.SamplerState;
    return Dev()->SetSamplerState(sampler, type, value);
}

// Has no visible effect until the scissor test render state is turned on.
HRESULT Direct3DDevice9_SetScissorRect(const RECT *rect) { return Dev()->SetScissorRect(rect); }

HRESULT Direct3DDevice9_SetStreamSource(UINT stream, IDirect3DVertexBuffer9 *buffer, UINT offset,
                                        UINT stride) {
    return Dev()->SetStreamSource(stream, buffer, offset, stride);
}

// The device keeps a reference to the bound texture, so releasing it elsewhere does not free it
// while it is bound here. Null unbinds the stage.
HRESULT Direct3DDevice9_SetTexture(DWORD stage, IDirect3DBaseTexture9 *texture) {
    ++D3D9Calls.SetTexture;
    return Dev()->SetTexture(stage, texture);
}

HRESULT Direct3DDevice9_SetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type,
                                             DWORD value) {
    ++D3D9Calls.TextureStageState;
    return Dev()->SetTextureStageState(stage, type, value);
}

HRESULT Direct3DDevice9_SetTransform(D3DTRANSFORMSTATETYPE state, const D3DMATRIX *matrix) {
    return Dev()->SetTransform(state, matrix);
}

HRESULT Direct3DDevice9_SetVertexDeclaration(IDirect3DVertexDeclaration9 *declaration) {
    return Dev()->SetVertexDeclaration(declaration);
}

HRESULT Direct3DDevice9_SetVertexShader(IDirect3DVertexShader9 *shader) {
    return Dev()->SetVertexShader(shader);
}

// Counts in registers of four, like the pixel shader form; a 4 by 4 matrix takes a count of 4.
HRESULT Direct3DDevice9_SetVertexShaderConstantF(UINT start, const float *values, UINT count) {
    return Dev()->SetVertexShaderConstantF(start, values, count);
}

HRESULT Direct3DDevice9_SetVertexShaderConstantI(UINT start, const int *values, UINT count) {
    return Dev()->SetVertexShaderConstantI(start, values, count);
}

HRESULT Direct3DDevice9_SetVertexShaderConstantB(UINT start, const BOOL *values, UINT count) {
    return Dev()->SetVertexShaderConstantB(start, values, count);
}

HRESULT Direct3DDevice9_SetViewport(const D3DVIEWPORT9 *viewport) {
    return Dev()->SetViewport(viewport);
}

HRESULT Direct3DDevice9_StretchRect(IDirect3DSurface9 *source, const RECT *sourceRect,
                                    IDirect3DSurface9 *dest, const RECT *destRect,
                                    D3DTEXTUREFILTERTYPE filter) {
    return Dev()->StretchRect(source, sourceRect, dest, destRect, filter);
}

// Folds every state other than a working device into 1, so the caller cannot tell a device that is
// still lost from one that is ready to be reset.
int Direct3DDevice9_TestCooperativeLevel() {
    return Dev()->TestCooperativeLevel() == D3D_OK ? 0 : 1;
}

// The source must lie in system memory and the destination in the default pool, with equal
// formats, as no conversion or scaling is done.
HRESULT Direct3DDevice9_UpdateSurfaceASync(IDirect3DSurface9 *source, const RECT *sourceRect,
                                           IDirect3DSurface9 *dest, const POINT *destPoint,
                                           int asyncThread) {
    return RunCall(asyncThread,
                   [&] { return Dev()->UpdateSurface(source, sourceRect, dest, destPoint); });
}

// Copies only the parts of the source marked as changed. Writing to a locked texture with the flag
// that suppresses this marking would leave the new pixels behind.
HRESULT Direct3DDevice9_UpdateTexture(IDirect3DBaseTexture9 *source,
                                      IDirect3DBaseTexture9 *dest) {
    return Dev()->UpdateTexture(source, dest);
}

HRESULT Direct3DDevice9_UpdateTextureASync(IDirect3DBaseTexture9 *source,
                                           IDirect3DBaseTexture9 *dest, int asyncThread) {
    return RunCall(asyncThread, [&] { return Dev()->UpdateTexture(source, dest); });
}

// ---------------------------------------------------------------- textures, surfaces, buffers

HRESULT Direct3DCubeTexture9_GetCubeMapSurfaceASync(IDirect3DCubeTexture9 *texture,
                                                    D3DCUBEMAP_FACES face, UINT level,
                                                    IDirect3DSurface9 **out, int asyncThread) {
    // The surface given out holds a reference of its own and must be released apart from the cube
    // texture.
    return RunCall(asyncThread, [&] { return texture->GetCubeMapSurface(face, level, out); });
}

HRESULT Direct3DCubeTexture9_LockRectASync(IDirect3DCubeTexture9 *texture, D3DCUBEMAP_FACES face,
                                           UINT level, D3DLOCKED_RECT *locked, const RECT *rect,
                                           DWORD flags, int asyncThread) {
    // The lock is taken on the main thread, but the address in locked can be used by the waiting
    // thread afterwards. It stays valid until the matching unlock of the same face and level.
    return RunCall(asyncThread,
                   [&] { return texture->LockRect(face, level, locked, rect, flags); });
}

HRESULT Direct3DCubeTexture9_UnlockRectASync(IDirect3DCubeTexture9 *texture,
                                             D3DCUBEMAP_FACES face, UINT level, int asyncThread) {
    return RunCall(asyncThread, [&] { return texture->UnlockRect(face, level); });
}

// The surface shares the level's memory and adds a reference, so it has to be released too.
HRESULT Direct3DTexture9_GetSurfaceLevel(IDirect3DTexture9 *texture, UINT level,
                                         IDirect3DSurface9 **out) {
    return texture->GetSurfaceLevel(level, out);
}

HRESULT Direct3DTexture9_GetSurfaceLevelASync(IDirect3DTexture9 *texture, UINT level,
                                              IDirect3DSurface9 **out, int asyncThread) {
    return RunCall(asyncThread, [&] { return texture->GetSurfaceLevel(level, out); });
}

// Rows lie Pitch bytes apart, which can exceed the width in bytes, so copying has to step by that
// value. A null rect locks the whole level.
HRESULT Direct3DTexture9_LockRectASync(IDirect3DTexture9 *texture, UINT level,
                                       D3DLOCKED_RECT *locked, const RECT *rect, DWORD flags,
                                       int asyncThread) {
    return RunCall(asyncThread, [&] { return texture->LockRect(level, locked, rect, flags); });
}

HRESULT Direct3DTexture9_UnlockRectASync(IDirect3DTexture9 *texture, UINT level,
                                         int asyncThread) {
    return RunCall(asyncThread, [&] { return texture->UnlockRect(level); });
}

HRESULT Direct3DSurface9_GetDesc(IDirect3DSurface9 *surface, D3DSURFACE_DESC *desc) {
    return surface->GetDesc(desc);
}

HRESULT Direct3DSurface9_LockRect(IDirect3DSurface9 *surface, D3DLOCKED_RECT *locked,
                                  const RECT *rect, DWORD flags) {
    return surface->LockRect(locked, rect, flags);
}

HRESULT Direct3DSurface9_LockRectASync(IDirect3DSurface9 *surface, D3DLOCKED_RECT *locked,
                                       const RECT *rect, DWORD flags, int asyncThread) {
    return RunCall(asyncThread, [&] { return surface->LockRect(locked, rect, flags); });
}

HRESULT Direct3DSurface9_UnlockRect(IDirect3DSurface9 *surface) { return surface->UnlockRect(); }

HRESULT Direct3DSurface9_UnlockRectASync(IDirect3DSurface9 *surface, int asyncThread) {
    return RunCall(asyncThread, [&] { return surface->UnlockRect(); });
}

// An offset and size of 0 lock the whole buffer.
HRESULT Direct3DBuffer9_Lock(IDirect3DVertexBuffer9 *buffer, UINT offset, UINT size, void **data,
                             DWORD flags) {
    return buffer->Lock(offset, size, data, flags);
}

HRESULT Direct3DBuffer9_LockASync(IDirect3DVertexBuffer9 *buffer, UINT offset, UINT size,
                                  void **data, DWORD flags, int asyncThread) {
    return RunCall(asyncThread, [&] { return buffer->Lock(offset, size, data, flags); });
}

HRESULT Direct3DBuffer9_Unlock(IDirect3DVertexBuffer9 *buffer) { return buffer->Unlock(); }

HRESULT Direct3DBuffer9_UnlockASync(IDirect3DVertexBuffer9 *buffer, int asyncThread) {
    // Every successful lock needs this before the buffer is drawn from; the address from the lock
    // is no longer valid afterwards.
    return RunCall(asyncThread, [&] { return buffer->Unlock(); });
}

}  // namespace Ruvio
