// Win32 functions the engine binds at run time, and COM creation that loader threads can use.
// A library or function that cannot be found leaves its entry null; callers test before use.
#pragma once

#include "RvASyncLoad.h"
#include "RvCommon.h"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <commctrl.h>
#include <dwmapi.h>
#include <imm.h>
#include <mmsystem.h>
#include <objbase.h>

namespace Ruvio {

typedef BOOL(WINAPI *WINNLS_ENABLE_IME_FUNCTION)(HWND window, BOOL enable);
typedef LONG(WINAPI *RTL_GET_VERSION_FUNCTION)(OSVERSIONINFOW *info);

// Per library, in table order: the functions taken from it.
#define RV_WS2_32_FUNCTIONS(X)                                                                              \
    X(WSAGetLastError) X(WSAStartup) X(WSACleanup) X(WSAAsyncSelect) X(getaddrinfo) X(gethostbyaddr)           \
    X(gethostbyname) X(gethostname) X(ntohs) X(htons) X(connect) X(socket) X(send) X(sendto) X(recvfrom)       \
    X(accept) X(closesocket) X(shutdown) X(listen) X(bind) X(inet_addr) X(recv)
#define RV_IMM32_FUNCTIONS(X)                                                                               \
    X(ImmGetContext) X(ImmReleaseContext) X(ImmGetOpenStatus) X(ImmGetConversionStatus) X(ImmNotifyIME)      \
    X(ImmSetOpenStatus) X(ImmGetCandidateListW) X(ImmGetCandidateListCountW) X(ImmGetCompositionStringW)      \
    X(ImmSetCompositionStringW)
#define RV_WINMM_FUNCTIONS(X)                                                                               \
    X(timeSetEvent) X(timeKillEvent) X(timeBeginPeriod) X(timeEndPeriod) X(timeGetTime) X(timeGetDevCaps)    \
    X(joyGetPosEx) X(joyGetDevCapsW) X(mciSendCommandW)
#define RV_KERNEL32_FUNCTIONS(X) X(GetModuleHandleW) X(VerifyVersionInfoW) X(VerSetConditionMask)
#define RV_OLE32_FUNCTIONS(X)                                                                               \
    X(CoCreateInstance) X(CoTaskMemAlloc) X(CoTaskMemFree) X(CoInitializeEx) X(CoFreeUnusedLibraries)        \
    X(CoUninitialize)
#define RV_COMCTL32_FUNCTIONS(X) X(InitCommonControls)
// WINNLSEnableIME comes first from User32; it has no declaration of its own, so its entry is
// written out in the table.
#define RV_USER32_FUNCTIONS(X)                                                                              \
    X(UpdateLayeredWindow) X(CreateWindowExW) X(EnumDisplayDevicesW) X(CloseTouchInputHandle)                \
    X(GetTouchInputInfo) X(IsTouchWindow) X(RegisterTouchWindow) X(UnregisterTouchWindow)
#define RV_GDI32_FUNCTIONS(X) X(AddFontMemResourceEx) X(RemoveFontMemResourceEx)
#define RV_DWMAPI_FUNCTIONS(X) X(DwmEnableComposition)

#define RV_API_TABLE_ENTRY(name) decltype(&::name) name##Func;

struct WIN_API_TABLE {
    HMODULE Ws2_32Module;
    RV_WS2_32_FUNCTIONS(RV_API_TABLE_ENTRY)
    HMODULE Imm32Module;
    RV_IMM32_FUNCTIONS(RV_API_TABLE_ENTRY)
    HMODULE WinmmModule;
    RV_WINMM_FUNCTIONS(RV_API_TABLE_ENTRY)
    HMODULE Kernel32Module;
    RV_KERNEL32_FUNCTIONS(RV_API_TABLE_ENTRY)
    HMODULE Ole32Module;
    RV_OLE32_FUNCTIONS(RV_API_TABLE_ENTRY)
    HMODULE Comctl32Module;
    RV_COMCTL32_FUNCTIONS(RV_API_TABLE_ENTRY)
    HMODULE User32Module;
    WINNLS_ENABLE_IME_FUNCTION WINNLSEnableIMEFunc;
    RV_USER32_FUNCTIONS(RV_API_TABLE_ENTRY)
    HMODULE Gdi32Module;
    RV_GDI32_FUNCTIONS(RV_API_TABLE_ENTRY)
    HMODULE NtdllModule;
    RTL_GET_VERSION_FUNCTION RtlGetVersionFunc;
    HMODULE DwmapiModule;
    RV_DWMAPI_FUNCTIONS(RV_API_TABLE_ENTRY)
};

extern WIN_API_TABLE WinApiTable;

// Loads every library whose handle is still null and takes its functions. 0.
int WinLoadApiTable();
// Releases the libraries (gdi32 and ntdll stay) and clears their entries. 0.
int WinFreeApiTable();

// A COM creation packed for the main thread: after the call's head the CLSID as four words
// (Data1; Data2 low and Data3 high; Data4 bytes 0-3 and 4-7, little-endian), outer, context, the
// IID as four words in the same way, out. The pointers keep their full width.
struct CO_CREATE_CALL {
    MAIN_THREAD_CALL Call;
    uint32_t ClsidWords[4];
    IUnknown *Outer;
    DWORD Context;
    uint32_t IidWords[4];
    void **Out;
};
void PackGuidWords(const GUID *guid, uint32_t words[4]);
void UnpackGuidWords(const uint32_t words[4], GUID *guid);
void PackCoCreateInstanceArgs(const CLSID *clsid, IUnknown *outer, DWORD context, const IID *iid, void **out,
                              CO_CREATE_CALL *call);
// Runs on the main thread: rebuilds the arguments and calls CoCreateInstance through the table.
int WinCoCreateInstanceASyncCallback(MAIN_THREAD_CALL *call);

// CoCreateInstance through the table; with asyncThread set (a loader thread) the call runs on the
// main thread through its call queue.
HRESULT WinCoCreateInstanceASync(const CLSID *clsid, IUnknown *outer, DWORD context, const IID *iid, void **out,
                                 int asyncThread);

}  // namespace Ruvio
