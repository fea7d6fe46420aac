// The network inside the running engine: socket events reach the main window's procedure, the
// engine's pump serves the connections, and engine end closes the module.
#include "Ruvio.h"
#include "RvSystemWin.h"
#include "Windows/RvNetworkWin.h"
#include "Windows/RvWindow.h"
#include "TestSupport.h"

#include <gtest/gtest.h>
#include <windows.h>
#include <string>
#include <vector>

// RUVIO_TEST_NEEDS_WINDOW

using namespace Ruvio;

namespace {

bool PumpUntil(bool (*condition)(HANDLE_VALUE), HANDLE_VALUE handle) {
    for (int frame = 0; frame < 300; frame++) {
        if (condition(handle)) return true;
        if (PumpMessages() != 0) return false;
        Sleep(5);
    }
    return condition(handle);
}

std::wstring ReadLog() {
    std::vector<unsigned char> bytes = RuvioTest::ReadWholeFile(RuvioTest::TestDir() + L"\\Log.txt");
    if (bytes.size() < 2) return std::wstring();
    return std::wstring(reinterpret_cast<const wchar_t *>(bytes.data() + 2), (bytes.size() - 2) / 2);
}

TEST(NetworkInTheEngine, TheMainWindowCarriesTheEvents) {
    ASSERT_EQ(ChangeWindowMode(1), 0);
    ASSERT_EQ(InitEngine(), 0);
    EXPECT_EQ(GetNetworkState()->Enabled, 0);  // nothing is started until a connection is asked for

    int port = 0;
    for (int attempt = 0; attempt < 50 && port == 0; attempt++) {
        int candidate = 20000 + static_cast<int>((GetCurrentProcessId() * 11 + attempt * 137) % 30000);
        if (PreparationListenNetWork(candidate) == 0) port = candidate;
    }
    ASSERT_NE(port, 0);
    EXPECT_EQ(GetNetworkState()->EventWindow, WinGetMainWindow());
    const NETWORK_IPV4 loopback = {127, 0, 0, 1};
    HANDLE_VALUE client = ConnectNetWork(&loopback, port);
    ASSERT_GE(client, 0);
    static HANDLE_VALUE server = -1;
    ASSERT_TRUE(PumpUntil([](HANDLE_VALUE) { return (server = GetNewAcceptNetWork()) != -1; }, -1));
    EXPECT_EQ(NetWorkSend(client, "ping", 4), 0);
    ASSERT_TRUE(PumpUntil([](HANDLE_VALUE h) { return GetNetWorkDataLength(h) == 4; }, server));
    char text[4];
    EXPECT_EQ(NetWorkRecv(server, text, 4), 0);
    EXPECT_EQ(std::string(text, 4), "ping");
    // A peer that goes away is cleaned up by the pump.
    EXPECT_EQ(CloseNetWork(client), 0);
    EXPECT_TRUE(PumpUntil([](HANDLE_VALUE h) { return GetNetWorkConnectState(h) == -1; }, server));

    EXPECT_EQ(EndEngine(), 0);
    EXPECT_EQ(GetNetworkState()->Enabled, 0);
    std::wstring log = ReadLog();
    EXPECT_NE(log.find(L"ネットワーク関連の終了処理は完了しました"), std::wstring::npos);
}

}  // namespace
