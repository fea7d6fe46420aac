// The table of Win32 functions bound at run time, and COM creation through it, also from loader
// threads.
#include "RvApiTableWin.h"
#include "RvASyncLoad.h"

#include <gtest/gtest.h>
#include <windows.h>
#include <objidl.h>
#include <cstring>

// RUVIO_TEST_NEEDS_WINDOW: COM's apartment gives this program a window of its own, and its exit
// waits on messages that every window of the desktop must answer; beside another window test that
// is busy drawing, it waits for that test to end.

using namespace Ruvio;

namespace {

TEST(ApiTable, LoadsOnceAndFreesAllButGdiAndNtdll) {
    // The checks below sample functions from different libraries, as each library is bound
    // separately.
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
    // The bound function must give the same module handle as the one this program links directly.
    EXPECT_EQ(WinApiTable.GetModuleHandleWFunc(L"kernel32.dll"), GetModuleHandleW(L"kernel32.dll"));

    // WinSock is bound but never started.
    EXPECT_EQ(WinApiTable.WSAGetLastErrorFunc(), 0);
    // A socket cannot be made before WSAStartup, so this failure and its error code show that
    // loading the table did not start WinSock.
    SOCKET probe = WinApiTable.socketFunc(AF_INET, SOCK_STREAM, 0);
    EXPECT_EQ(probe, INVALID_SOCKET);
    EXPECT_EQ(WinApiTable.WSAGetLastErrorFunc(), WSANOTINITIALISED);

    // The snapshot serves twice: a second load must leave every byte of the table as it was, and
    // after the free it tells which entries were kept.
    WIN_API_TABLE first = WinApiTable;
    ASSERT_EQ(WinLoadApiTable(), 0);
    EXPECT_EQ(std::memcmp(&first, &WinApiTable, sizeof(first)), 0);

    // One free is enough after two loads, so loads are not counted. The library handles and the
    // functions bound from them go back to null together.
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
    // These entries must keep their very values, not merely be non-null.
    EXPECT_EQ(WinApiTable.Gdi32Module, first.Gdi32Module);
    EXPECT_EQ(WinApiTable.AddFontMemResourceExFunc, first.AddFontMemResourceExFunc);
    EXPECT_EQ(WinApiTable.RtlGetVersionFunc, first.RtlGetVersionFunc);

    ASSERT_EQ(WinLoadApiTable(), 0);  // loads the released libraries again
    EXPECT_NE(WinApiTable.timeGetTimeFunc, nullptr);
    EXPECT_EQ(WinFreeApiTable(), 0);
}

TEST(ApiTable, GuidsSurvivePackingIntoWords) {
    const GUID guid = {0x12345678, 0x9ABC, 0xDEF0, {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF}};
    uint32_t words[4];
    PackGuidWords(&guid, words);
    // Words are filled in little-endian order. Data2 0x9ABC is the low half and Data3 0xDEF0 the
    // high half of the second word, giving 0xDEF09ABC; the bytes 01 23 45 67 read as 0x67452301.
    EXPECT_EQ(words[0], 0x12345678u);
    EXPECT_EQ(words[1], 0xDEF09ABCu);
    EXPECT_EQ(words[2], 0x67452301u);
    EXPECT_EQ(words[3], 0xEFCDAB89u);
    GUID back = {};
    UnpackGuidWords(words, &back);
    // A GUID has no padding, so comparing raw bytes compares every field.
    EXPECT_EQ(std::memcmp(&back, &guid, sizeof(GUID)), 0);
}

TEST(ApiTable, DirectCreationGoesThroughTheTable) {
    ASSERT_EQ(WinLoadApiTable(), 0);
    // COM must be running on this thread before anything is created, and the CoUninitialize below
    // balances this call.
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
    IGlobalInterfaceTable *table = nullptr;
    // The global interface table is a class that COM itself provides, so the test needs nothing
    // registered. The last argument is 0 here and 1 where a loader thread creates.
    EXPECT_EQ(WinCoCreateInstanceASync(&CLSID_StdGlobalInterfaceTable, nullptr, CLSCTX_INPROC_SERVER,
                                       &IID_IGlobalInterfaceTable, reinterpret_cast<void **>(&table), 0),
              S_OK);
    ASSERT_NE(table, nullptr);
    table->Release();
    void *none = nullptr;
    const CLSID unknown = {0x0BADF00D, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}};
    // No class has this id, so COM's own error code must come back unchanged.
    EXPECT_EQ(WinCoCreateInstanceASync(&unknown, nullptr, CLSCTX_INPROC_SERVER, &IID_IUnknown, &none, 0),
              REGDB_E_CLASSNOTREG);
    CoUninitialize();
    EXPECT_EQ(WinFreeApiTable(), 0);
}

// A class registered on the main thread whose factory notes the thread and the arguments it got.
const CLSID kProbeClass = {0x5EC0DE01, 0x1234, 0x5678, {0x9A, 0xBC, 0xDE, 0xF0, 0x12, 0x34, 0x56, 0x78}};

struct PROBE_RECORD {
    DWORD Thread;
    IUnknown *Outer;
    IID Iid;
    int Creations;
};
PROBE_RECORD probe;

// Both factories are globals, so AddRef and Release return fixed counts and nothing is ever
// deleted. That is also why QueryInterface can hand out the object without counting a reference.
class ProbeFactory : public IClassFactory {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void **out) override {
        if (iid == IID_IUnknown || iid == IID_IClassFactory) {
            *out = this;
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown *outer, REFIID iid, void **out) override {
        probe.Thread = GetCurrentThreadId();
        probe.Outer = outer;
        probe.Iid = iid;
        probe.Creations++;
        *out = this;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }
};
ProbeFactory probeFactory;
// Passed as the outer object only to see whether its address arrives whole; the factory records it
// and does not call it.
ProbeFactory outerObject;  // in the image: above 4 GB in the x86-64 build

// Carries the outcome from the loader thread to the test. Done is set last, so once it is seen the
// other fields hold their final values.
struct LOADER_CREATION {
    void **Out;  // placed high, so that a cut pointer would miss it
    HRESULT Result;
    HRESULT UnknownResult;
    DWORD Thread;
    volatile LONG Done;
};
LOADER_CREATION creation;

void CreateFromLoaderThread(ASYNC_LOAD_JOB *) {
    creation.Thread = GetCurrentThreadId();
    creation.Result = WinCoCreateInstanceASync(&kProbeClass, &outerObject, CLSCTX_INPROC_SERVER, &IID_IUnknown,
                                               creation.Out, 1);
    void *none = nullptr;
    const CLSID unknown = {0x0BADF00D, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}};
    // A failed creation must bring its error back across the threads too, not just a success.
    creation.UnknownResult =
        WinCoCreateInstanceASync(&unknown, nullptr, CLSCTX_INPROC_SERVER, &IID_IUnknown, &none, 1);
    // The interlocked write is a full barrier, so the results above are visible before Done is.
    InterlockedExchange(&creation.Done, 1);
}

TEST(ApiTable, ALoaderThreadsCreationRunsOnTheMainThread) {
    ASSERT_EQ(WinLoadApiTable(), 0);
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
    DWORD cookie = 0;
    // The class is registered for this process only, on the main thread, and stays so until the
    // cookie is revoked.
    ASSERT_EQ(CoRegisterClassObject(kProbeClass, &probeFactory, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie),
              S_OK);
    ASSERT_EQ(InitializeAsyncLoad(static_cast<int>(GetCurrentThreadId())), 0);
    ASSERT_EQ(StartAsyncLoadThreads(2), 0);
    // Taking the highest free address puts the pointer above 4 GB in a 64-bit process, where
    // cutting it to 32 bits would change it.
    creation.Out = static_cast<void **>(
        VirtualAlloc(nullptr, 4096, MEM_COMMIT | MEM_RESERVE | MEM_TOP_DOWN, PAGE_READWRITE));
    ASSERT_NE(creation.Out, nullptr);

    ASYNC_LOAD_JOB *job = AllocAsyncLoadJob(0);
    ASSERT_NE(job, nullptr);
    job->Process = CreateFromLoaderThread;
    QueueAsyncLoadJob(job);
    // The loader thread waits inside its creation until this thread serves the call, so the loop
    // must keep processing calls. The unsigned tick difference stays right when the counter wraps,
    // and the loop gives up after 10 seconds.
    for (DWORD start = GetTickCount(); !creation.Done && GetTickCount() - start < 10000;) {
        ProcessMainThreadCalls();
        Sleep(1);
    }
    ASSERT_TRUE(creation.Done);
    EXPECT_NE(creation.Thread, GetCurrentThreadId());
    EXPECT_EQ(creation.Result, S_OK);
    // Just one creation: the unknown class fails without reaching this factory.
    EXPECT_EQ(probe.Creations, 1);
    EXPECT_EQ(probe.Thread, GetCurrentThreadId()) << "created on the main thread";
    EXPECT_EQ(probe.Outer, static_cast<IUnknown *>(&outerObject));
    EXPECT_TRUE(probe.Iid == IID_IUnknown);
    EXPECT_EQ(*creation.Out, static_cast<void *>(&probeFactory));
    EXPECT_EQ(creation.UnknownResult, REGDB_E_CLASSNOTREG);

    // The workers stop before the page they write to is released. The class is revoked while COM
    // still runs, and the table is freed last.
    TerminateAsyncLoadThreads();
    TerminateAsyncLoad();
    VirtualFree(creation.Out, 0, MEM_RELEASE);
    CoRevokeClassObject(cookie);
    CoUninitialize();
    EXPECT_EQ(WinFreeApiTable(), 0);
}

}  // namespace
