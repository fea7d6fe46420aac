// The table of Win32 functions bound at run time, and COM creation through it.
#include "RvApiTableWin.h"

#include <gtest/gtest.h>
#include <windows.h>
#include <objidl.h>
#include <cstring>

using namespace Ruvio;

namespace {

TEST(ApiTable, LoadsOnceAndFreesAllButGdiAndNtdll) {
    ASSERT_EQ(WinLoadApiTable(), 0);
    EXPECT_NE(WinApiTable.Ws2_32Module, nullptr);
    EXPECT_NE(WinApiTable.WSAStartupFunc, nullptr);
    EXPECT_NE(WinApiTable.recvFunc, nullptr);
    EXPECT_NE(WinApiTable.ImmGetContextFunc, nullptr);
    EXPECT_NE(WinApiTable.timeGetTimeFunc, nullptr);
    EXPECT_NE(WinApiTable.mciSendCommandWFunc, nullptr);
    EXPECT_NE(WinApiTable.GetModuleHandleWFunc, nullptr);
    EXPECT_NE(WinApiTable.CoCreateInstanceFunc, nullptr);
    EXPECT_NE(WinApiTable.InitCommonControlsFunc, nullptr);
    EXPECT_NE(WinApiTable.CreateWindowExWFunc, nullptr);
    EXPECT_NE(WinApiTable.AddFontMemResourceExFunc, nullptr);
    EXPECT_NE(WinApiTable.RtlGetVersionFunc, nullptr);
    EXPECT_EQ(WinApiTable.GetModuleHandleWFunc(L"kernel32.dll"), GetModuleHandleW(L"kernel32.dll"));

    // WinSock is bound but never started.
    EXPECT_EQ(WinApiTable.WSAGetLastErrorFunc(), 0);
    SOCKET probe = WinApiTable.socketFunc(AF_INET, SOCK_STREAM, 0);
    EXPECT_EQ(probe, INVALID_SOCKET);
    EXPECT_EQ(WinApiTable.WSAGetLastErrorFunc(), WSANOTINITIALISED);

    WIN_API_TABLE first = WinApiTable;
    ASSERT_EQ(WinLoadApiTable(), 0);
    EXPECT_EQ(std::memcmp(&first, &WinApiTable, sizeof(first)), 0);

    ASSERT_EQ(WinFreeApiTable(), 0);
    EXPECT_EQ(WinApiTable.Ws2_32Module, nullptr);
    EXPECT_EQ(WinApiTable.recvFunc, nullptr);
    EXPECT_EQ(WinApiTable.Imm32Module, nullptr);
    EXPECT_EQ(WinApiTable.timeGetTimeFunc, nullptr);
    EXPECT_EQ(WinApiTable.CoCreateInstanceFunc, nullptr);
    EXPECT_EQ(WinApiTable.WINNLSEnableIMEFunc, nullptr);
    EXPECT_EQ(WinApiTable.CreateWindowExWFunc, nullptr);
    EXPECT_EQ(WinApiTable.DwmEnableCompositionFunc, nullptr);
    EXPECT_EQ(WinApiTable.InitCommonControlsFunc, nullptr);
    EXPECT_EQ(WinApiTable.Gdi32Module, first.Gdi32Module);
    EXPECT_EQ(WinApiTable.AddFontMemResourceExFunc, first.AddFontMemResourceExFunc);
    EXPECT_EQ(WinApiTable.RtlGetVersionFunc, first.RtlGetVersionFunc);

    ASSERT_EQ(WinLoadApiTable(), 0);  // loads the released libraries again
    EXPECT_NE(WinApiTable.timeGetTimeFunc, nullptr);
}

TEST(ApiTable, GuidsSurvivePackingIntoWords) {
    const GUID guid = {0x12345678, 0x9ABC, 0xDEF0, {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF}};
    uint32_t words[4];
    PackGuidWords(&guid, words);
    EXPECT_EQ(words[0], 0x12345678u);
    EXPECT_EQ(words[1], 0xDEF09ABCu);
    EXPECT_EQ(words[2], 0x67452301u);
    EXPECT_EQ(words[3], 0xEFCDAB89u);
    GUID back = {};
    UnpackGuidWords(words, &back);
    EXPECT_EQ(std::memcmp(&back, &guid, sizeof(GUID)), 0);
}

TEST(ApiTable, PackedCreationGivesWhatADirectCallGives) {
    ASSERT_EQ(WinLoadApiTable(), 0);
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
    for (int asyncThread : {0, 1}) {
        IGlobalInterfaceTable *table = nullptr;
        HRESULT result = WinCoCreateInstanceASync(&CLSID_StdGlobalInterfaceTable, nullptr, CLSCTX_INPROC_SERVER,
                                                  &IID_IGlobalInterfaceTable, reinterpret_cast<void **>(&table),
                                                  asyncThread);
        EXPECT_EQ(result, S_OK) << asyncThread;
        ASSERT_NE(table, nullptr);
        table->Release();
        void *none = nullptr;
        const CLSID unknown = {0x0BADF00D, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}};
        EXPECT_EQ(WinCoCreateInstanceASync(&unknown, nullptr, CLSCTX_INPROC_SERVER, &IID_IUnknown, &none, asyncThread),
                  REGDB_E_CLASSNOTREG);
    }
    CoUninitialize();
}

}  // namespace
