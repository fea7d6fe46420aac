// The Win32 function table: libraries and functions bound at run time.
#include "RvApiTableWin.h"

namespace Ruvio {

// Keeps one global table of Win32 entry points that WinLoadApiTable fills by name and
// WinFreeApiTable mostly empties again. Each library has a list of function names, and the macros
// run through that list once to bind and once to clear, so both stay in step. COM creation uses
// the same table: it either calls CoCreateInstance directly or packs the arguments into a
// CO_CREATE_CALL, which the main thread unpacks in the callback. The table must be loaded before
// that, otherwise creation returns E_NOTIMPL.
WIN_API_TABLE WinApiTable;

namespace {

template <typename FUNCTION>
void Bind(HMODULE module, FUNCTION &entry, const char *name) {
    // The step through void * turns the generic GetProcAddress result into the entry's own pointer
    // type. Nothing checks the signature, so the field's type must match the export.
    entry = module ? reinterpret_cast<FUNCTION>(reinterpret_cast<void *>(GetProcAddress(module, name))) : nullptr;
}

// X(send) becomes Bind(module, WinApiTable.sendFunc, "send"). `module` is the local variable of
// RV_LOAD_LIBRARY, so this expands only inside it.
#define RV_BIND(name) Bind(module, WinApiTable.name##Func, #name);
#define RV_CLEAR(name) WinApiTable.name##Func = nullptr;

// Each library is loaded once; the functions are looked up only when it loaded.
#define RV_LOAD_LIBRARY(field, fileName, FUNCTIONS)  \
    if (!WinApiTable.field) {                          \
        HMODULE module = LoadLibraryW(fileName);       \
        WinApiTable.field = module;                    \
        FUNCTIONS(RV_BIND)                             \
    }

// The entries are cleared along with the handle, so none is left pointing into an unloaded
// library. It expands to several statements and cannot be the body of an unbraced if.
#define RV_FREE_LIBRARY(field, FUNCTIONS)                            \
    if (WinApiTable.field) FreeLibrary(WinApiTable.field);           \
    WinApiTable.field = nullptr;                                     \
    FUNCTIONS(RV_CLEAR)

#define RV_USER32_WITH_IME(X) X(WINNLSEnableIME) RV_USER32_FUNCTIONS(X)
#define RV_NTDLL_FUNCTIONS(X) X(RtlGetVersion)

uint32_t ReadWord(const uint8_t *bytes) {
    // Bytes 78 56 34 12 give 0x12345678. The top byte is widened first, because shifting a value
    // of 0x80 or more by 24 as an int would reach the sign bit.
    return bytes[0] | (bytes[1] << 8) | (bytes[2] << 16) | (static_cast<uint32_t>(bytes[3]) << 24);
}

void WriteWord(uint8_t *bytes, uint32_t word) {
    for (int i = 0; i < 4; i++) bytes[i] = static_cast<uint8_t>(word >> (8 * i));
}

}  // namespace

// A second call retries only the libraries that failed before. The result is 0 even when some are
// missing, so it says nothing about single entries.
int WinLoadApiTable() {
    RV_LOAD_LIBRARY(Ws2_32Module, L"ws2_32.dll", RV_WS2_32_FUNCTIONS)
    RV_LOAD_LIBRARY(Imm32Module, L"Imm32.dll", RV_IMM32_FUNCTIONS)
    RV_LOAD_LIBRARY(WinmmModule, L"winmm.dll", RV_WINMM_FUNCTIONS)
    RV_LOAD_LIBRARY(Kernel32Module, L"kernel32.dll", RV_KERNEL32_FUNCTIONS)
    RV_LOAD_LIBRARY(Ole32Module, L"ole32.dll", RV_OLE32_FUNCTIONS)
    RV_LOAD_LIBRARY(Comctl32Module, L"comctl32.dll", RV_COMCTL32_FUNCTIONS)
    RV_LOAD_LIBRARY(User32Module, L"User32.dll", RV_USER32_WITH_IME)
    RV_LOAD_LIBRARY(Gdi32Module, L"gdi32.dll", RV_GDI32_FUNCTIONS)
    RV_LOAD_LIBRARY(NtdllModule, L"ntdll.dll", RV_NTDLL_FUNCTIONS)
    RV_LOAD_LIBRARY(DwmapiModule, L"dwmapi.dll", RV_DWMAPI_FUNCTIONS)
    return 0;
}

int WinFreeApiTable() {
    RV_FREE_LIBRARY(DwmapiModule, RV_DWMAPI_FUNCTIONS)
    RV_FREE_LIBRARY(User32Module, RV_USER32_WITH_IME)
    RV_FREE_LIBRARY(Ws2_32Module, RV_WS2_32_FUNCTIONS)
    RV_FREE_LIBRARY(Imm32Module, RV_IMM32_FUNCTIONS)
    RV_FREE_LIBRARY(WinmmModule, RV_WINMM_FUNCTIONS)
    RV_FREE_LIBRARY(Kernel32Module, RV_KERNEL32_FUNCTIONS)
    RV_FREE_LIBRARY(Ole32Module, RV_OLE32_FUNCTIONS)
    RV_FREE_LIBRARY(Comctl32Module, RV_COMCTL32_FUNCTIONS)
    return 0;
}

void PackGuidWords(const GUID *guid, uint32_t words[4]) {
    words[0] = guid->Data1;
    // Data2 0x1234 and Data3 0xABCD give 0xABCD1234.
    words[1] = guid->Data2 | (static_cast<uint32_t>(guid->Data3) << 16);
    words[2] = ReadWord(guid->Data4);
    words[3] = ReadWord(guid->Data4 + 4);
}

void UnpackGuidWords(const uint32_t words[4], GUID *guid) {
    guid->Data1 = words[0];
    guid->Data2 = static_cast<uint16_t>(words[1]);
    guid->Data3 = static_cast<uint16_t>(words[1] >> 16);
    WriteWord(guid->Data4, words[2]);
    WriteWord(guid->Data4 + 4, words[3]);
}

void PackCoCreateInstanceArgs(const CLSID *clsid, IUnknown *outer, DWORD context, const IID *iid, void **out,
                              CO_CREATE_CALL *call) {
    PackGuidWords(clsid, call->ClsidWords);
    call->Outer = outer;
    call->Context = context;
    PackGuidWords(iid, call->IidWords);
    // The class and interface ids are copied, but this still points at the caller's variable,
    // which must live until the call has run.
    call->Out = out;
}

int WinCoCreateInstanceASyncCallback(MAIN_THREAD_CALL *call) {
    // The cast holds because Call is the first member of CO_CREATE_CALL.
    const CO_CREATE_CALL *packed = reinterpret_cast<const CO_CREATE_CALL *>(call);
    CLSID clsid;
    IID iid;
    UnpackGuidWords(packed->ClsidWords, &clsid);
    UnpackGuidWords(packed->IidWords, &iid);
    if (!WinApiTable.CoCreateInstanceFunc) return E_NOTIMPL;
    return WinApiTable.CoCreateInstanceFunc(clsid, packed->Outer, packed->Context, iid, packed->Out);
}

// From a loader thread the creation runs on the main thread, which owns the COM apartment; the
// calling thread waits until it has run.
HRESULT WinCoCreateInstanceASync(const CLSID *clsid, IUnknown *outer, DWORD context, const IID *iid, void **out,
                                 int asyncThread) {
    if (!asyncThread) {
        if (!WinApiTable.CoCreateInstanceFunc) return E_NOTIMPL;
        return WinApiTable.CoCreateInstanceFunc(*clsid, outer, context, *iid, out);
    }
    CO_CREATE_CALL call = {};
    call.Call.Function = WinCoCreateInstanceASyncCallback;
    PackCoCreateInstanceArgs(clsid, outer, context, iid, out, &call);
    return CallOnMainThread(&call.Call);
}

}  // namespace Ruvio
