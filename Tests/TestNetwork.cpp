// The network module over loopback inside one program: the module's own connections talk to each
// other, and plain sockets play a peer that sends by hand (split prefixes, hostile lengths, a close
// in the middle of a message).
#include "RvMemory.h"
#include "Windows/RvNetworkWin.h"
#include "LogCapture.h"

#include <gtest/gtest.h>
#include <winsock2.h>
#include <windows.h>
#include <algorithm>
#include <functional>
#include <string>

using namespace Ruvio;

namespace {

const NETWORK_IPV4 kLoopback = {127, 0, 0, 1};

// Pumps the module until the condition holds or two seconds pass.
bool PumpUntil(const std::function<bool()> &condition) {
    DWORD start = GetTickCount();
    while (!condition()) {
        if (GetTickCount() - start > 2000) return false;
        ProcessNetworkMessages(1);
        Sleep(1);
    }
    return true;
}

void PumpFor(DWORD milliseconds) {
    DWORD start = GetTickCount();
    while (GetTickCount() - start < milliseconds) {
        ProcessNetworkMessages(1);
        Sleep(1);
    }
}

std::string Frame(const std::string &payload) {
    uint32_t n = static_cast<uint32_t>(payload.size());
    std::string prefix = {static_cast<char>(n), static_cast<char>(n >> 8), static_cast<char>(n >> 16), static_cast<char>(n >> 24)};
    return prefix + payload;
}

std::string Received(HANDLE_VALUE handle) {
    int length = GetNetWorkDataLength(handle);
    if (length <= 0) return "";
    std::string out(static_cast<size_t>(length), '\0');
    if (NetWorkRecv(handle, &out[0], length) != 0) return "<refused>";
    return out;
}

// A peer made of a plain blocking socket.
struct PEER {
    SOCKET Socket = INVALID_SOCKET;
    ~PEER() { Close(); }
    bool Connect(int port) {
        Socket = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        sockaddr_in address = {};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<u_short>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return connect(Socket, reinterpret_cast<sockaddr *>(&address), sizeof(address)) == 0;
    }
    void Send(const std::string &bytes) { send(Socket, bytes.data(), static_cast<int>(bytes.size()), 0); }
    std::string ReceiveExactly(size_t bytes) {
        std::string out;
        DWORD start = GetTickCount();
        while (out.size() < bytes && GetTickCount() - start < 2000) {
            ProcessNetworkMessages(1);  // the module may still have bytes to send
            u_long waiting = 0;
            ioctlsocket(Socket, FIONREAD, &waiting);
            if (waiting == 0) {
                Sleep(1);
                continue;
            }
            char buffer[4096];
            int got = recv(Socket, buffer, static_cast<int>(std::min<size_t>(sizeof(buffer), bytes - out.size())), 0);
            if (got <= 0) break;
            out.append(buffer, static_cast<size_t>(got));
        }
        return out;
    }
    void Close() {
        if (Socket != INVALID_SOCKET) closesocket(Socket);
        Socket = INVALID_SOCKET;
    }
};

class NetworkTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        WSADATA data;
        WSAStartup(MAKEWORD(2, 2), &data);
    }
    static void TearDownTestSuite() { WSACleanup(); }
    void SetUp() override {
        allocations = GetAllocCount();
        // Ports of this process, so that test programs running side by side do not meet.
        for (int attempt = 0; attempt < 50 && port == 0; attempt++) {
            int candidate = 20000 + static_cast<int>((GetCurrentProcessId() * 7 + attempt * 131) % 30000);
            if (PreparationListenNetWork(candidate) == 0) port = candidate;
        }
        ASSERT_NE(port, 0);
    }
    void TearDown() override {
        EXPECT_EQ(TerminateNetworkModule(), 0);
        EXPECT_EQ(GetNetworkState()->Enabled, 0);
        EXPECT_EQ(GetAllocCount(), allocations);
    }
    HANDLE_VALUE AcceptOne() {
        HANDLE_VALUE accepted = -1;
        PumpUntil([&] { return (accepted = GetNewAcceptNetWork()) != -1; });
        return accepted;
    }
    int allocations = 0;
    int port = 0;
};

TEST(NetworkDisabled, EveryOperationReturnsAtOnce) {
    RuvioTest::LogCapture log;
    EXPECT_EQ(GetNetworkState()->Enabled, 0);
    EXPECT_EQ(AcceptNetWork(), -1);
    EXPECT_EQ(RecvSocket(0x28010000), -1);
    EXPECT_EQ(SendSocket(0x28010000), -1);
    EXPECT_EQ(ProcessNetworkMessages(1), 0);
    EXPECT_EQ(TerminateNetworkModule(), 0);
    EXPECT_EQ(NetWorkSend(0x28010000, "x", 1), -1);
    EXPECT_EQ(GetNewAcceptNetWork(), -1);
    EXPECT_TRUE(log.Text().empty());
}

// Connect, framed messages both ways (one batch is one message), close, and the peer's address.
TEST_F(NetworkTest, ConnectSendReceiveAndClose) {
    HANDLE_VALUE client = ConnectNetWork(&kLoopback, port);
    ASSERT_GE(client, 0);
    EXPECT_EQ((client >> 26) & 31, HANDLE_KIND_NETWORK);
    HANDLE_VALUE server = AcceptOne();
    ASSERT_GE(server, 0);
    EXPECT_EQ(GetNewAcceptNetWork(), -1);
    NETWORK_IPV4 ip = {};
    EXPECT_EQ(GetNetWorkIP(server, &ip), 0);
    EXPECT_EQ(ip.D1, 127);
    EXPECT_EQ(ip.D4, 1);

    EXPECT_EQ(NetWorkSend(client, "hello", 5), 0);
    EXPECT_TRUE(PumpUntil([&] { return GetNetWorkDataLength(server) == 5; }));
    char peek[5];
    EXPECT_EQ(NetWorkRecvToPeek(server, peek, 5), 0);
    EXPECT_EQ(NetWorkRecv(server, peek, 6), -1);
    EXPECT_EQ(Received(server), "hello");

    std::string big(300000, '\0');
    for (size_t i = 0; i < big.size(); i++) big[i] = static_cast<char>(i * 7);
    EXPECT_EQ(NetWorkSend(server, big.data(), static_cast<int>(big.size())), 0);
    EXPECT_EQ(NetWorkSend(server, "tail", 4), 0);
    EXPECT_TRUE(PumpUntil([&] { return GetNetWorkDataLength(client) == 300004; }));
    EXPECT_EQ(GetNetWorkSendDataLength(server), 0);
    EXPECT_TRUE(Received(client) == big + "tail");

    EXPECT_EQ(CloseNetWork(client), 0);
    EXPECT_EQ(GetNetWorkConnectState(client), -1);
    // The server's side sees the close; with nothing left to read its handle goes.
    EXPECT_TRUE(PumpUntil([&] { return GetNetWorkConnectState(server) == -1; }));
    EXPECT_EQ(NetWorkSend(server, "late", 4), -1);
}

TEST_F(NetworkTest, ConnectingToNobodyFails) {
    EXPECT_EQ(StopListenNetWork(), 0);
    EXPECT_EQ(StopListenNetWork(), -1);
    EXPECT_EQ(ConnectNetWork(&kLoopback, port), -1);
    EXPECT_EQ(ConnectNetWork(nullptr, port), -1);
    EXPECT_EQ(ConnectNetWork(&kLoopback, 70000), -1);
    EXPECT_EQ(PreparationListenNetWork(port), 0);
    EXPECT_EQ(PreparationListenNetWork(port), -1);  // one listener at a time
}

// A prefix in two pieces is not taken until all four bytes are there; a body that arrives in
// pieces counts only once it is complete.
TEST_F(NetworkTest, MessagesArriveInPieces) {
    PEER peer;
    ASSERT_TRUE(peer.Connect(port));
    HANDLE_VALUE server = AcceptOne();
    ASSERT_GE(server, 0);
    std::string framed = Frame("piecewise");
    peer.Send(framed.substr(0, 2));
    PumpFor(200);
    EXPECT_EQ(GetNetWorkDataLength(server), 0);
    const NETWORK_RECORD *record = static_cast<const NETWORK_RECORD *>(GetHandleRecord(server));
    EXPECT_EQ(record->RecvRemaining, 0);
    peer.Send(framed.substr(2, 5));
    EXPECT_TRUE(PumpUntil([&] { return record->RecvRemaining == 6; }));
    EXPECT_EQ(GetNetWorkDataLength(server), 0);
    peer.Send(framed.substr(7) + Frame("") + Frame("next"));
    EXPECT_TRUE(PumpUntil([&] { return GetNetWorkDataLength(server) == 13; }));
    EXPECT_EQ(Received(server), "piecewisenext");

    // What the module sends reaches a plain peer framed.
    EXPECT_EQ(NetWorkSend(server, "answer", 6), 0);
    EXPECT_EQ(peer.ReceiveExactly(10), Frame("answer"));
}

// A peer that closes inside a message: the complete messages before it can still be read, the
// cut one never appears, and the handle goes once the data has been read.
TEST_F(NetworkTest, PeerClosingMidMessage) {
    PEER peer;
    ASSERT_TRUE(peer.Connect(port));
    HANDLE_VALUE server = AcceptOne();
    ASSERT_GE(server, 0);
    peer.Send(Frame("whole") + Frame("cut short here").substr(0, 9));
    peer.Close();
    EXPECT_TRUE(PumpUntil([&] { return GetNetWorkConnectState(server) == 0; }));
    EXPECT_EQ(GetNetWorkDataLength(server), 5);
    ProcessNetworkMessages(1);
    EXPECT_EQ(GetNetWorkConnectState(server), 0);  // kept while its data waits
    EXPECT_EQ(Received(server), "whole");
    EXPECT_TRUE(PumpUntil([&] { return GetNetWorkConnectState(server) == -1; }));
}

// Lengths a peer announces are checked: a negative or oversized one ends that connection and
// reserves nothing.
TEST_F(NetworkTest, HostileLengthsAreRefused) {
    const std::string hostile[] = {std::string("\xFF\xFF\xFF\xFF", 4), std::string("\x00\x00\x00\x7F", 4),
                                   std::string("\x01\x00\x00\x04", 4)};
    for (const std::string &prefix : hostile) {
        RuvioTest::LogCapture log;
        PEER peer;
        ASSERT_TRUE(peer.Connect(port));
        HANDLE_VALUE server = AcceptOne();
        ASSERT_GE(server, 0);
        peer.Send(prefix + "data");
        EXPECT_TRUE(PumpUntil([&] { return GetNetWorkConnectState(server) == -1; }));
        EXPECT_NE(log.Text().find(L"受け付けられない長さのメッセージ"), std::wstring::npos);
    }
}

TEST_F(NetworkTest, BadHandlesAndArguments) {
    RuvioTest::LogCapture log;
    HANDLE_VALUE client = ConnectNetWork(&kLoopback, port);
    ASSERT_GE(client, 0);
    const HANDLE_VALUE foreign = (1 << 26) | (client & 0xFFFF);  // same index, kind Graph
    const HANDLE_VALUE stale = client ^ 0x00010000;              // another check number
    for (HANDLE_VALUE bad : {-1, 0, foreign, stale}) {
        char buffer[4];
        EXPECT_EQ(NetWorkSend(bad, "x", 1), -1);
        EXPECT_EQ(NetWorkRecv(bad, buffer, 0), -1);
        EXPECT_EQ(GetNetWorkDataLength(bad), -1);
        EXPECT_EQ(RecvSocket(bad), -1);
        EXPECT_EQ(SendSocket(bad), -1);
        EXPECT_EQ(CloseNetWork(bad), -1);
    }
    EXPECT_EQ(NetWorkSend(client, nullptr, 4), -1);
    EXPECT_EQ(NetWorkSend(client, "x", -1), -1);
    EXPECT_EQ(NetWorkSend(client, "", 0), 0);
    char buffer[4];
    EXPECT_EQ(NetWorkRecv(client, buffer, -1), -1);
    EXPECT_EQ(NetWorkRecv(client, nullptr, 1), -1);
    EXPECT_EQ(HandleNetworkEvent(nullptr, NETWORK_EVENT_MESSAGE, 12345, FD_READ), 0);
    EXPECT_NE(log.Text().find(L"通信エラー No.1"), std::wstring::npos);
}

}  // namespace
