// The Win32 function table: libraries and functions bound at run time.
#include "RvApiTableWin.h"

namespace Ruvio {

WIN_API_TABLE WinApiTable;

namespace {

template <typename FUNCTION>
void Bind(HMODULE module, FUNCTION &entry, const char *name) {
    entry = module ? reinterpret_cast<FUNCTION>(reinterpret_cast<void *>(GetProcAddress(module, name))) : nullptr;
}

#define RV_BIND(name) Bind(module, WinApiTable.name##Func, #name);
#define RV_CLEAR(name) WinApiTable.name##Func = nullptr;

// Each library is loaded once; the functions are looked up only when it loaded.
#define RV_LOAD_LIBRARY(field, fileName, FUNCTIONS)  \
    if (!WinApiTable.field) {                          \
        HMODULE module = LoadLibraryW(fileName);       \
        WinApiTable.field = module;                    \
        FUNCTIONS(RV_BIND)                             \
    }

#define RV_FREE_LIBRARY(field, FUNCTIONS)                            \
    if (WinApiTable.field) FreeLibrary(WinApiTable.field);           \
    WinApiTable.field = nullptr;                                     \
    FUNCTIONS(RV_CLEAR)

#define RV_USER32_WITH_IME(X) X(WINNLSEnableIME) RV_USER32_FUNCTIONS(X)
#define RV_NTDLL_FUNCTIONS(X) X(RtlGetVersion)

uint32_t ReadWord(const uint8_t *bytes) {
    return bytes[0] | (bytes[1] << 8) | (bytes[2] << 16) | (static_cast<uint32_t>(bytes[3]) << 24);
}

void WriteWord(uint8_t *bytes, uint32_t word) {
    for (int i = 0; i < 4; i++) bytes[i] = static_cast<uint8_t>(word >> (8 * i));
}

}  // namespace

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
                              uint32_t words[CO_CREATE_ARG_WORDS]) {
    PackGuidWords(clsid, words);
    words[4] = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(outer));
    words[5] = context;
    PackGuidWords(iid, words + 6);
    words[10] = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(out));
}

int WinCoCreateInstanceFromWords(const uint32_t words[CO_CREATE_ARG_WORDS]) {
    CLSID clsid;
    IID iid;
    UnpackGuidWords(words, &clsid);
    UnpackGuidWords(words + 6, &iid);
    IUnknown *outer = reinterpret_cast<IUnknown *>(static_cast<uintptr_t>(words[4]));
    void **out = reinterpret_cast<void **>(static_cast<uintptr_t>(words[10]));
    if (!WinApiTable.CoCreateInstanceFunc) return E_NOTIMPL;
    return WinApiTable.CoCreateInstanceFunc(clsid, outer, words[5], iid, out);
}

// Until the loader's main-thread call queue takes these calls, the packed call runs on the
// calling thread.
HRESULT WinCoCreateInstanceASync(const CLSID *clsid, IUnknown *outer, DWORD context, const IID *iid, void **out,
                                 int asyncThread) {
    if (!asyncThread) {
        if (!WinApiTable.CoCreateInstanceFunc) return E_NOTIMPL;
        return WinApiTable.CoCreateInstanceFunc(*clsid, outer, context, *iid, out);
    }
    uint32_t words[CO_CREATE_ARG_WORDS];
    PackCoCreateInstanceArgs(clsid, outer, context, iid, out, words);
    return WinCoCreateInstanceFromWords(words);
}

}  // namespace Ruvio
