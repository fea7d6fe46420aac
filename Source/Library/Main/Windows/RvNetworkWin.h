// TCP connections as handles of kind 10 over WinSock in asynchronous-select mode. Socket events
// arrive as window message NETWORK_EVENT_MESSAGE; received data is framed as messages with a 4-byte
// little-endian length prefix and collected per connection, and queued data is sent as one framed
// message per batch.
//
// The module starts on the first ConnectNetWork or PreparationListenNetWork; until then every
// operation returns at once and WinSock is not started, so the engine's start-up costs nothing.
#pragma once

#include "RvCommon.h"
#include "RvHandle.h"
#include "RvRingBuffer.h"

#include <winsock2.h>
#include <windows.h>

namespace Ruvio {

constexpr UINT NETWORK_EVENT_MESSAGE = WM_USER + 261;  // 0x505
constexpr int NETWORK_HANDLE_MAX = 8192;
// The longest framed message a peer may announce; a longer or negative length is an error of the
// connection, never an allocation.
constexpr int NETWORK_MAX_MESSAGE_BYTES = 64 * 1024 * 1024;
// How long ConnectNetWork waits for the connection to be made.
constexpr int NETWORK_CONNECT_TIMEOUT_MS = 3000;

struct NETWORK_IPV4 {
    uint8_t D1, D2, D3, D4;
};

struct NETWORK_STATE {
    HANDLE_VALUE ListenHandle;
    int32_t Enabled;
    int32_t RawData;     // 0: new connections use framed messages
    int32_t KeepClosed;  // 0: closed connections are deleted once their data has been read
    HWND EventWindow;
    int32_t EventWindowForeign;  // the window belongs to another owner: it is neither pumped whole nor closed
    int32_t RecvBusy;
    int32_t SendBusy;
};

struct NETWORK_RECORD {
    HANDLE_HEADER Header;
    int32_t Suspended;
    int32_t Valid;
    int32_t IPv6;
    int32_t Error;
    int32_t Connecting;
    int32_t Connected;
    int32_t ClosedAndDrained;
    int32_t FramedMode;
    int32_t AutoDelete;
    SOCKET Socket;
    int32_t RecvRemaining;    // bytes of the current incoming message still to come (0: a prefix is next)
    BYTE_RING_BUFFER RecvRing;
    int32_t CurrentMessageSize;
    int32_t ReceivedTotal;    // bytes of completely received messages, ready for the user
    BYTE_RING_BUFFER SendRing;
    int32_t SendRemaining;    // body bytes of the message being sent still to go (0: a new message starts)
    int32_t PrefixRemaining;  // bytes of its length prefix still to go
    uint8_t PeerAddress[16];  // IPv4 in the first 4 bytes
    uint16_t PeerPort;        // network byte order
    int32_t PendingRead;
    int32_t PendingWrite;
    int32_t AcceptReported;   // an accepted connection not yet handed out by GetNewAcceptNetWork
};

// The event-driven core.
int AcceptNetWork();
int RecvSocket(HANDLE_VALUE handle);
int SendSocket(HANDLE_VALUE handle);
int ProcessNetworkMessages(int deleteClosed);
int HandleNetworkEvent(HWND window, UINT message, WPARAM socket, LPARAM event);
int LogNetworkError(const wchar_t *format, ...);
int TerminateNetworkModule();

// Starting the module and using connections. Handles are -1 on failure.
int InitNetworkModule();
HANDLE_VALUE ConnectNetWork(const NETWORK_IPV4 *ip, int port);
int PreparationListenNetWork(int port);
int StopListenNetWork();
// The oldest accepted connection not yet handed out, or -1.
HANDLE_VALUE GetNewAcceptNetWork();
int CloseNetWork(HANDLE_VALUE handle);
// Queues len bytes; they go out as (part of) one framed message.
int NetWorkSend(HANDLE_VALUE handle, const void *data, int len);
// Bytes of complete messages received and not yet read, or -1.
int GetNetWorkDataLength(HANDLE_VALUE handle);
// Bytes queued and not yet sent, or -1.
int GetNetWorkSendDataLength(HANDLE_VALUE handle);
// Reads (or peeks) len bytes of complete messages; -1 when fewer are there.
int NetWorkRecv(HANDLE_VALUE handle, void *buffer, int len);
int NetWorkRecvToPeek(HANDLE_VALUE handle, void *buffer, int len);
// 1 while connected, 0 while connecting or after the peer closed; -1 for an invalid handle. A
// closed connection's handle stays valid until its received data has been read.
int GetNetWorkConnectState(HANDLE_VALUE handle);
int GetNetWorkIP(HANDLE_VALUE handle, NETWORK_IPV4 *ip);

// The module's state, for tests.
const NETWORK_STATE *GetNetworkState();

}  // namespace Ruvio
