// The network module: TCP connections over WinSock in asynchronous-select mode, framed messages
// with a 4-byte little-endian length prefix, collected and queued in byte ring buffers.
#include "RvNetworkWin.h"

#include "RvApiTableWin.h"
#include "RvCLib.h"
#include "RvChar.h"
#include "RvLog.h"
#include "RvThread.h"
#include "RvWindow.h"

#include <cstdarg>

namespace Ruvio {

namespace {

// Runs TCP connections as a state machine fed by window messages. ProcessNetworkMessages pumps the
// event window, HandleNetworkEvent turns a socket event into AcceptNetWork, RecvSocket or
// SendSocket, and those move bytes between the socket and the connection's two rings, which
// NetWorkRecv and NetWorkSend access for the user. The transfers pump messages themselves, so
// events nest: the busy flags in the shared state stop a transfer from starting inside another of
// its kind, and a record is looked up again by handle after each pump, since it may be gone.
// InitNetworkModule must succeed before anything else takes the lock.
constexpr long kConnectionEvents = FD_READ | FD_WRITE | FD_CLOSE;  // 35
constexpr wchar_t kEventWindowClass[] = L"RuvioNetworkEvents";
// Bounds both the messages taken by one ProcessNetworkMessages call and the rounds of
// RunPendingTransfers, so a busy peer cannot hold the caller indefinitely.
constexpr int kEventsPerCall = 64;

NETWORK_STATE state = {-1, 0, 0, 0, nullptr, 0, 0, 0};
// Exists only between InitNetworkModule and TerminateNetworkModule, which is why functions test
// state.Enabled before they take it.
TRACED_CRITICAL_SECTION networkLock;

// Taken again by a thread that already holds it: RecvSocket, for example, holds it while
// ProcessNetworkMessages locks it once more. The lock must therefore stay re-entrant, and every
// Lock needs its own Unlock on each return path.
void Lock() { WinLockCriticalSection(&networkLock, RV_HERE); }
void Unlock() { WinUnlockCriticalSection(&networkLock); }

// A usable connection record: a valid handle of kind 10 whose load is not running.
NETWORK_RECORD *RecordOf(HANDLE_VALUE handle) {
    // The kind sits in bits 26 to 30 of the handle: 0x28000000 >> 26 is 10. Testing Enabled first
    // also makes this lookup fail for any handle while the module is stopped.
    if (!state.Enabled || handle < 0 || ((handle >> 26) & 31) != HANDLE_KIND_NETWORK) return nullptr;
    NETWORK_RECORD *record = static_cast<NETWORK_RECORD *>(GetHandleRecord(handle));
    return (record && record->Header.asyncLoadCount == 0) ? record : nullptr;
}

int32_t ReadLittleEndian32(const uint8_t *bytes) {
    // The top byte is widened to unsigned before the shift, because a byte of 0x80 or more shifted
    // by 24 would overflow a signed int. The bytes 2C 01 00 00 give 300; FF FF FF FF gives -1,
    // which ReceivePrefix refuses.
    return static_cast<int32_t>(bytes[0] | (bytes[1] << 8) | (bytes[2] << 16) | (static_cast<uint32_t>(bytes[3]) << 24));
}

void WriteLittleEndian32(uint8_t *bytes, int32_t value) {
    for (int i = 0; i < 4; i++) bytes[i] = static_cast<uint8_t>(static_cast<uint32_t>(value) >> (8 * i));
}

void InitNetworkRecord(HANDLE_HEADER *header) {
    NETWORK_RECORD *record = reinterpret_cast<NETWORK_RECORD *>(header);
    // Marks that no socket is open yet, so that DeleteNetworkRecord can tell whether there is one
    // to close. Zero would not do, as it is a possible socket value.
    record->Socket = INVALID_SOCKET;
    record->FramedMode = state.RawData == 0;
    record->AutoDelete = state.KeepClosed == 0;
    // Starts as already reported, so outgoing connections and the listener are not handed out by
    // GetNewAcceptNetWork. AcceptNetWork clears it for the connections that should be.
    record->AcceptReported = 1;
}

// Runs as the delete callback registered with InitHandleKind, so the socket and both rings are
// released here. Unread and unsent bytes are lost with them.
int DeleteNetworkRecord(HANDLE_HEADER *header) {
    NETWORK_RECORD *record = reinterpret_cast<NETWORK_RECORD *>(header);
    if (record->Socket != INVALID_SOCKET) WinApiTable.closesocketFunc(record->Socket);
    record->Socket = INVALID_SOCKET;
    FreeRingBuffer(&record->RecvRing);
    FreeRingBuffer(&record->SendRing);
    // Forgetting the listener here means that every deletion that runs this callback frees the
    // slot, and PreparationListenNetWork can then open a new one.
    if (header->handle == state.ListenHandle) state.ListenHandle = -1;
    return 0;
}

// Walks the live list between its two sentinel nodes, as an event names the socket and not the
// handle. Null is an ordinary result: an event may still be queued for a socket that has since
// been closed.
NETWORK_RECORD *FindRecordOfSocket(SOCKET socket) {
    HANDLE_KIND_TABLE *table = GetHandleKindTable(HANDLE_KIND_NETWORK);
    for (HANDLE_LIST_NODE *node = table->liveList.head.next; node != &table->liveList.tail; node = node->next) {
        NETWORK_RECORD *record = static_cast<NETWORK_RECORD *>(node->record);
        if (record->Socket == socket) return record;
    }
    return nullptr;
}

// Spares a connection (nonzero) unless it is in error, or closed with its received data read.
int KeepConnection(void *pointer) {
    NETWORK_RECORD *record = static_cast<NETWORK_RECORD *>(pointer);
    // Connections still being set up, whose Valid flag is not yet set, are left to the function
    // that is creating them.
    if (!record->Valid) return 1;
    // An error deletes the connection even if AutoDelete is off or received data is still unread.
    if (record->Error) return 0;
    bool closed = !record->Connected && !record->Connecting;
    if (closed && record->ReceivedTotal == 0) record->ClosedAndDrained = 1;
    // A closed connection with 10 unread bytes stays; once they are read, the next sweep sets
    // ClosedAndDrained and deletes it at once. A listener also counts as closed, since it is
    // neither connected nor connecting, and only its cleared AutoDelete keeps it alive.
    return (closed && record->ClosedAndDrained && record->AutoDelete) ? 0 : 1;
}

// The reads and writes whose events came while another transfer ran.
void RunPendingTransfers() {
    HANDLE_KIND_TABLE *table = GetHandleKindTable(HANDLE_KIND_NETWORK);
    // Each round searches from the head again, because the transfer just run pumps messages and
    // may have deleted records, including the node the walk stood on.
    for (int round = 0; round < kEventsPerCall; round++) {
        HANDLE_VALUE handle = -1;
        bool read = false;
        for (HANDLE_LIST_NODE *node = table->liveList.head.next; node != &table->liveList.tail; node = node->next) {
            NETWORK_RECORD *record = static_cast<NETWORK_RECORD *>(node->record);
            if (!record->Suspended && (record->PendingRead || record->PendingWrite)) {
                handle = record->Header.handle;
                // When both are pending the read goes first; the write is found again in a later
                // round.
                read = record->PendingRead != 0;
                break;
            }
        }
        if (handle == -1) return;
        NETWORK_RECORD *record = RecordOf(handle);
        if (read) {
            // A failed transfer may have returned before clearing the flag itself. Clearing it
            // here stops the next rounds from choosing the same connection again. The second
            // lookup ensures the record still exists before it is written to.
            if (RecvSocket(handle) != 0 && RecordOf(handle)) record->PendingRead = 0;
        } else {
            if (SendSocket(handle) != 0 && RecordOf(handle)) record->PendingWrite = 0;
        }
    }
}

LRESULT CALLBACK NetworkWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == NETWORK_EVENT_MESSAGE) return HandleNetworkEvent(window, message, wParam, lParam);
    return DefWindowProcW(window, message, wParam, lParam);
}

// Socket events go to the main window when it runs on this thread, else to a window of our own.
int OpenEventWindow() {
    HWND main = WinGetMainWindow();
    // Window messages can be retrieved only by the thread that owns the window. A main window of
    // another thread would leave the events out of reach of PeekMessageW here.
    if (main && GetWindowThreadProcessId(main, nullptr) == GetCurrentThreadId()) {
        state.EventWindow = main;
        state.EventWindowForeign = 1;
        return 0;
    }
    WNDCLASSEXW windowClass = {};
    windowClass.cbSize = sizeof(windowClass);
    windowClass.lpfnWndProc = NetworkWindowProc;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.lpszClassName = kEventWindowClass;
    RegisterClassExW(&windowClass);
    // A message-only window is invisible and receives no broadcasts, but it can be the target of
    // WSAAsyncSelect.
    state.EventWindow = CreateWindowExW(0, kEventWindowClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                        GetModuleHandleW(nullptr), nullptr);
    state.EventWindowForeign = 0;
    return state.EventWindow ? 0 : -1;
}

void CloseEventWindow() {
    MSG message;
    if (state.EventWindowForeign) {
        // Events of sockets already closed must not reach a later start of the module.
        while (PeekMessageW(&message, state.EventWindow, NETWORK_EVENT_MESSAGE, NETWORK_EVENT_MESSAGE, PM_REMOVE)) {}
        return;
    }
    DestroyWindow(state.EventWindow);
    while (PeekMessageW(&message, state.EventWindow, 0, 0, PM_REMOVE)) {}
    // The window has to be destroyed first, since a class with open windows cannot be
    // unregistered. Removing the class lets a later start register it again.
    UnregisterClassW(kEventWindowClass, GetModuleHandleW(nullptr));
}

// The rest of the module calls these pointers without testing them, so a new WinSock call needs
// its pointer added to this list.
bool HasSocketFunctions() {
    const WIN_API_TABLE &api = WinApiTable;
    return api.WSAStartupFunc && api.WSACleanupFunc && api.WSAGetLastErrorFunc && api.WSAAsyncSelectFunc &&
           api.socketFunc && api.closesocketFunc && api.connectFunc && api.bindFunc && api.listenFunc &&
           api.acceptFunc && api.sendFunc && api.recvFunc && api.htonsFunc;
}

// ---- receiving framed messages ----

// Reads the next length prefix once all four bytes are there; 1 read, 0 not yet, -1 refused.
int ReceivePrefix(NETWORK_RECORD *record) {
    uint8_t prefix[4];
    char *bytes = reinterpret_cast<char *>(prefix);
    // Peeking leaves an incomplete prefix in the socket. With 2 of the 4 bytes there, nothing is
    // consumed and the next call starts over. A closed or failing socket also gives a count other
    // than 4 and counts as not yet.
    if (WinApiTable.recvFunc(record->Socket, bytes, 4, MSG_PEEK) != 4) return 0;
    if (WinApiTable.recvFunc(record->Socket, bytes, 4, 0) != 4) return 0;
    int32_t size = ReadLittleEndian32(prefix);
    // The length comes from the peer: it is checked before anything is reserved for it.
    if (size < 0 || size > NETWORK_MAX_MESSAGE_BYTES) {
        record->Error = 1;
        return LogFormatUtf16(L"受け付けられない長さのメッセージを受信しました(データサイズ %d byte)", size);
    }
    // Room for the whole message is reserved up front, so ReceiveBody can fill the ring without
    // checking whether it would overrun unread data.
    if (ReserveRingBuffer(&record->RecvRing, size) != 0) {
        record->Error = 1;
        return LogFormatUtf16(L"受信データを保存するリングバッファのリサイズに失敗しました(データサイズ %d byte)", size);
    }
    record->RecvRemaining = size;
    // RecvRemaining counts down as the body arrives; this keeps the full size to add to
    // ReceivedTotal at the end.
    record->CurrentMessageSize = size;
    return 1;
}

// Reads what has arrived of the current message body into the ring; the bytes read.
int ReceiveBody(NETWORK_RECORD *record) {
    BYTE_RING_BUFFER *ring = &record->RecvRing;
    int total = 0;
    while (record->RecvRemaining > 0) {
        NormalizeRingBuffer(ring);
        // Only the stretch up to the end of the buffer can be filled by one recv. With a capacity
        // of 100, End at 90 and 30 bytes to come, the first pass takes 10 and the second takes 20
        // from the front, once NormalizeRingBuffer has wrapped End.
        int room = ring->Capacity - ring->End;
        int wanted = record->RecvRemaining < room ? record->RecvRemaining : room;
        int got = WinApiTable.recvFunc(record->Socket, reinterpret_cast<char *>(ring->Data + ring->End), wanted, 0);
        // No data yet, an orderly close and an error all just end the reading here. The close
        // itself is handled through FD_CLOSE.
        if (got <= 0) break;
        ring->End += got;
        ring->Used += got;
        record->RecvRemaining -= got;
        total += got;
        // A short read means that the socket has been emptied for now; a further FD_READ announces
        // more.
        if (got < wanted) break;
    }
    return total;
}

// Takes messages until the socket runs dry. For the bytes 03 00 00 00 a b c 00 00 00 00 the first
// pass adds 3 to ReceivedTotal, the second completes an empty message, and the third finds no
// prefix and returns 0. A body cut short leaves RecvRemaining above zero, so the next call goes
// straight on with the body.
int ReceiveFramedMessages(HANDLE_VALUE handle, NETWORK_RECORD *record) {
    for (;;) {
        bool progress = false;
        if (record->RecvRemaining == 0) {
            int prefix = ReceivePrefix(record);
            if (prefix <= 0) return prefix;
            progress = true;  // an empty message is complete with its prefix
        }
        if (ReceiveBody(record) > 0) progress = true;
        bool complete = record->RecvRemaining == 0;
        // The total grows by whole messages only, so a reader cannot get part of a message whose
        // rest is still on its way.
        if (complete) record->ReceivedTotal += record->CurrentMessageSize;
        ProcessNetworkMessages(0);
        // The pump above can run handlers that delete this connection, so the old pointer must not
        // be used after it.
        record = RecordOf(handle);
        if (!record || !complete || !progress) return 0;
    }
}

// ---- sending framed messages ----

// Sends what is left of the length prefix; 1 when all of it is out, 0 partial, -1 error.
int SendPrefixRest(NETWORK_RECORD *record) {
    uint8_t prefix[4];
    // The prefix is rebuilt from SendRemaining on each try. This works because no body byte is
    // sent before the prefix is out, so SendRemaining is still the full length. For 300 the bytes
    // are 2C 01 00 00; if one has gone, PrefixRemaining is 3, the offset is 1 and 01 00 00 follow.
    WriteLittleEndian32(prefix, record->SendRemaining);
    int offset = 4 - record->PrefixRemaining;
    int sent = WinApiTable.sendFunc(record->Socket, reinterpret_cast<char *>(prefix + offset), record->PrefixRemaining, 0);
    if (sent == SOCKET_ERROR) return -1;
    record->PrefixRemaining -= sent;
    return record->PrefixRemaining == 0 ? 1 : 0;
}

int SendBody(NETWORK_RECORD *record) {
    BYTE_RING_BUFFER *ring = &record->SendRing;
    int total = 0;
    while (record->SendRemaining > 0) {
        NormalizeRingBuffer(ring);
        // Mirrors ReceiveBody: a message that wraps round the end of the buffer goes out in two
        // sends.
        int contiguous = ring->Capacity - ring->Start;
        int wanted = record->SendRemaining < contiguous ? record->SendRemaining : contiguous;
        int sent = WinApiTable.sendFunc(record->Socket, reinterpret_cast<char *>(ring->Data + ring->Start), wanted, 0);
        if (sent <= 0) break;
        ring->Start += sent;
        ring->Used -= sent;
        record->SendRemaining -= sent;
        total += sent;
        // A short send means that the socket's buffer is full; FD_WRITE announces when there is
        // room again, and SendRemaining marks where to resume.
        if (sent < wanted) break;
    }
    return total;
}

// Continues a half-sent prefix or body before it starts a new message. Its three states are prefix
// bytes left, body bytes left, and neither.
void SendFramedMessages(HANDLE_VALUE handle, NETWORK_RECORD *record) {
    while (record->SendRing.Used > 0) {
        if (record->PrefixRemaining > 0) {
            if (SendPrefixRest(record) != 1) return;
        } else if (record->SendRemaining == 0) {
            // Everything queued at this moment becomes one message, and its length is then fixed.
            // If 100 bytes are queued, 40 go out and 50 more are added, the ring holds 110 but
            // SendRemaining is 60; the 50 new bytes form the next message.
            record->SendRemaining = record->SendRing.Used;
            record->PrefixRemaining = 4;
            int prefix = SendPrefixRest(record);
            if (prefix < 0) {
                // Nothing of the prefix went out, so the batch is undone and bytes queued later
                // can still join it. After a partial prefix the counters must stay, because the
                // peer has already been promised that length.
                record->SendRemaining = 0;
                record->PrefixRemaining = 0;
            }
            if (prefix != 1) return;
        }
        int sent = SendBody(record);
        ProcessNetworkMessages(0);
        record = RecordOf(handle);
        if (!record || sent == 0 || record->SendRemaining != 0) return;
    }
}

// Writes bytes at the ring's end; the room was reserved.
void WriteToRing(BYTE_RING_BUFFER *ring, const void *data, int len) {
    NormalizeRingBuffer(ring);
    const uint8_t *bytes = static_cast<const uint8_t *>(data);
    // With a capacity of 100, End at 90 and 30 bytes to write, 10 go to the end and 20 to the
    // front, leaving End at 20.
    int tail = ring->Capacity - ring->End;
    if (len <= tail) {
        CopyBytes(ring->Data + ring->End, bytes, len);
        ring->End += len;
    } else {
        CopyBytes(ring->Data + ring->End, bytes, tail);
        CopyBytes(ring->Data, bytes + tail, len - tail);
        ring->End = len - tail;
    }
    ring->Used += len;
}

int ReadReceived(HANDLE_VALUE handle, void *buffer, int len, int peek) {
    if (!state.Enabled) return -1;
    Lock();
    NETWORK_RECORD *record = RecordOf(handle);
    int result = -1;
    // All or nothing: asking for more than ReceivedTotal reads nothing. The limit is ReceivedTotal
    // and not the ring's Used, which may include the start of an unfinished message.
    if (record && len >= 0 && len <= record->ReceivedTotal && (buffer || len == 0) &&
        ReadRingBuffer(&record->RecvRing, buffer, len, peek) == 0) {
        if (!peek) record->ReceivedTotal -= len;
        result = 0;
    }
    Unlock();
    return result;
}

HANDLE_VALUE CreateConnectionHandle() {
    HANDLE_VALUE handle = CreateHandle(HANDLE_KIND_NETWORK, 0, -1);
    if (handle < 0) return -1;
    NETWORK_RECORD *record = RecordOf(handle);
    record->Socket = WinApiTable.socketFunc(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (record->Socket == INVALID_SOCKET) {
        LogNetworkError(L"socketの作成に失敗しました");
        DeleteHandle(handle);
        return -1;
    }
    return handle;
}

// Fails a connection being set up: logs, deletes the handle, -1.
int DropConnection(HANDLE_VALUE handle, const wchar_t *text) {
    // Logged before the handle is deleted, because closing the socket could replace the WinSock
    // error code that the log prints.
    LogNetworkError(text);
    DeleteHandle(handle);
    return -1;
}

bool StartConnect(NETWORK_RECORD *record, const NETWORK_IPV4 *ip, int port) {
    // Events are requested before connecting, so the outcome arrives as FD_CONNECT. The call also
    // makes the socket non-blocking, which keeps connectFunc from stalling while the lock is held.
    if (WinApiTable.WSAAsyncSelectFunc(record->Socket, state.EventWindow, NETWORK_EVENT_MESSAGE,
                                       FD_CONNECT | kConnectionEvents) == SOCKET_ERROR)
        return false;
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_port = WinApiTable.htonsFunc(static_cast<u_short>(port));
    uint8_t *bytes = reinterpret_cast<uint8_t *>(&address.sin_addr);
    bytes[0] = ip->D1;
    bytes[1] = ip->D2;
    bytes[2] = ip->D3;
    bytes[3] = ip->D4;
    CopyBytes(record->PeerAddress, bytes, 4);
    record->PeerPort = address.sin_port;
    record->Valid = 1;
    record->Connecting = 1;
    if (WinApiTable.connectFunc(record->Socket, reinterpret_cast<sockaddr *>(&address), sizeof(address)) != SOCKET_ERROR)
        return true;
    // On a non-blocking socket this error is the normal answer and means that the attempt is under
    // way.
    return WinApiTable.WSAGetLastErrorFunc() == WSAEWOULDBLOCK;
}

}  // namespace

const NETWORK_STATE *GetNetworkState() { return &state; }

int LogNetworkError(const wchar_t *format, ...) {
    wchar_t text[512];
    va_list args;
    va_start(args, format);
    FormatWideStringNV(text, 512, format, args);
    va_end(args);
    // The pointer is tested because a log can be requested before the function table is loaded;
    // the code shown is then 0.
    int error = WinApiTable.WSAGetLastErrorFunc ? WinApiTable.WSAGetLastErrorFunc() : 0;
    LogFormatUtf16(L"ネットワークログ。%s[%d]", text, error);
    // The constant -1 lets a caller log and fail in one return statement.
    return -1;
}

// Can be called before every use: a running module returns 0 at once. A step that fails undoes the
// earlier ones in reverse order, so a later call can try again from the start.
int InitNetworkModule() {
    if (state.Enabled) return 0;
    WinLoadApiTable();
    if (!HasSocketFunctions()) return LogFormatUtf16(L"ネットワーク関連の関数が見つかりません");
    WSADATA data;
    if (WinApiTable.WSAStartupFunc(MAKEWORD(2, 2), &data) != 0) return LogNetworkError(L"WSAStartupに失敗しました");
    if (InitHandleKind(HANDLE_KIND_NETWORK, sizeof(NETWORK_RECORD), NETWORK_HANDLE_MAX, InitNetworkRecord,
                       DeleteNetworkRecord, L"Network") != 0) {
        WinApiTable.WSACleanupFunc();
        return -1;
    }
    if (OpenEventWindow() != 0) {
        TerminateHandleKind(HANDLE_KIND_NETWORK);
        WinApiTable.WSACleanupFunc();
        return LogFormatUtf16(L"ネットワークイベント用のウインドウの作成に失敗しました");
    }
    // The lock must exist before Enabled is set, since other functions take it as soon as they see
    // that flag.
    WinInitCriticalSection(&networkLock);
    state.ListenHandle = -1;
    state.Enabled = 1;
    return 0;
}

int AcceptNetWork() {
    if (!state.Enabled) return -1;
    Lock();
    // Pumped before the listener is looked up, because a handler run here could delete it.
    ProcessNetworkMessages(0);
    NETWORK_RECORD *listener = RecordOf(state.ListenHandle);
    HANDLE_VALUE handle = listener ? CreateHandle(HANDLE_KIND_NETWORK, 0, -1) : -1;
    if (handle < 0) {
        if (listener) LogTextUtf16(L"accept 用のハンドル作成に失敗しました \n");
        Unlock();
        return -1;
    }
    NETWORK_RECORD *record = RecordOf(handle);
    record->Valid = 1;
    record->IPv6 = listener->IPv6;
    record->Connected = 1;
    record->AcceptReported = 0;
    sockaddr_in6 address = {};
    // These are the sizes of sockaddr_in6 and sockaddr_in; the buffer above is large enough for
    // either.
    int addressBytes = record->IPv6 ? 28 : 16;
    record->Socket = WinApiTable.acceptFunc(listener->Socket, reinterpret_cast<sockaddr *>(&address), &addressBytes);
    int result = 1;
    if (record->Socket == INVALID_SOCKET) {
        result = DropConnection(handle, L"acceptに失敗しました");
    } else {
        const sockaddr_in *ipv4 = reinterpret_cast<const sockaddr_in *>(&address);
        CopyBytes(record->PeerAddress, &ipv4->sin_addr, 4);
        record->PeerPort = ipv4->sin_port;
        // An accepted socket inherits the listener's event selection, which is FD_ACCEPT alone, so
        // it must ask for read, write and close events itself.
        if (WinApiTable.WSAAsyncSelectFunc(record->Socket, state.EventWindow, NETWORK_EVENT_MESSAGE, kConnectionEvents) ==
            SOCKET_ERROR)
            result = DropConnection(handle, L"WSAAsyncSelectのエラー in AcceptNetWork");
    }
    Unlock();
    return result;
}

int RecvSocket(HANDLE_VALUE handle) {
    if (!state.Enabled) return -1;
    Lock();
    NETWORK_RECORD *record = RecordOf(handle);
    // The flag is shared by all connections, so a receive on one also turns away a receive on
    // another. HandleNetworkEvent tests it first and notes PendingRead instead of losing the
    // event.
    if (!record || record->Suspended || state.RecvBusy) {
        Unlock();
        return -1;
    }
    state.RecvBusy = 1;
    // Cleared before the pump, so a read event that arrives during this transfer sets it again and
    // is served afterwards.
    record->PendingRead = 0;
    ProcessNetworkMessages(0);
    record = RecordOf(handle);
    int result = -1;
    if (!record || !record->Valid)
        LogTextUtf16(L"有効なネットワークハンドルではありません in RecvSocket\n");
    else if (record->Error)
        LogTextUtf16(L"このネットワークハンドルにはエラーが発生しています in RecvSocket\n");
    else
        result = record->FramedMode ? ReceiveFramedMessages(handle, record) : 0;
    state.RecvBusy = 0;
    Unlock();
    return result;
}

int SendSocket(HANDLE_VALUE handle) {
    if (!state.Enabled) return -1;
    Lock();
    NETWORK_RECORD *record = RecordOf(handle);
    if (!record || record->Suspended || state.SendBusy) {
        Unlock();
        return -1;
    }
    // Separate from RecvBusy, so a send may run inside a receive and the reverse. With one flag
    // for each direction, the nesting stops at one transfer of each.
    state.SendBusy = 1;
    record->PendingWrite = 0;
    ProcessNetworkMessages(0);
    record = RecordOf(handle);
    int result = -1;
    if (!record || !record->Valid) {
        LogTextUtf16(L"有効なネットワークハンドルではありません in SendSocket\n");
    } else if (record->Error) {
        LogTextUtf16(L"このネットワークハンドルにはエラーが発生しています in SendSocket\n");
    } else {
        if (record->FramedMode) SendFramedMessages(handle, record);
        result = 0;
    }
    state.SendBusy = 0;
    Unlock();
    return result;
}

int ProcessNetworkMessages(int deleteClosed) {
    if (!state.Enabled) return 0;
    Lock();
    // The module's own calls pass 0, so the sweep for closed connections does not run in the
    // middle of their transfers.
    if (deleteClosed) DeleteAllHandlesOfKind(HANDLE_KIND_NETWORK, KeepConnection);
    MSG message;
    // Of a window that is not ours only the socket events are taken; its owner pumps the rest.
    UINT first = state.EventWindowForeign ? NETWORK_EVENT_MESSAGE : 0;
    UINT last = state.EventWindowForeign ? NETWORK_EVENT_MESSAGE : 0;
    // A peek at a partial length prefix re-posts the read event while the bytes wait, so one call
    // takes a bounded number of events and leaves the rest to the next.
    for (int taken = 0; taken < kEventsPerCall && state.Enabled &&
                        PeekMessageW(&message, state.EventWindow, first, last, PM_REMOVE);
         taken++) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    // Calls made from inside a transfer skip this; the deferred work waits for a call made when
    // neither direction is busy.
    if (!state.RecvBusy && !state.SendBusy) RunPendingTransfers();
    Unlock();
    return 0;
}

int HandleNetworkEvent(HWND, UINT, WPARAM socket, LPARAM lParam) {
    if (!state.Enabled) return 0;
    Lock();
    NETWORK_RECORD *record = FindRecordOfSocket(static_cast<SOCKET>(socket));
    if (!record) {
        LogTextUtf16(L"通信エラー No.1\n");
        Unlock();
        return 0;
    }
    HANDLE_VALUE handle = record->Header.handle;
    int event = WSAGETSELECTEVENT(lParam);
    // The low word of lParam is the event and the high word the error. A refused connection brings
    // FD_CONNECT with 10061, so Connecting ends and Error is set.
    int error = WSAGETSELECTERROR(lParam);
    int result = 1;
    if (record->Suspended) {
        if (event == FD_READ) record->PendingRead = 1;
        if (event == FD_WRITE) record->PendingWrite = 1;
    } else if (event == FD_READ) {
        // An event met inside a transfer is kept for after it: WinSock posts it only once.
        if (state.RecvBusy) record->PendingRead = 1;
        else RecvSocket(handle);
    } else if (event == FD_WRITE) {
        if (state.SendBusy) record->PendingWrite = 1;
        else SendSocket(handle);
    } else if (event == FD_ACCEPT) {
        result = AcceptNetWork();
    } else if (event == FD_CONNECT) {
        record->Connecting = 0;
        if (error == 0) record->Connected = 1;
        else record->Error = 1;
    } else if (event == FD_CLOSE) {
        // What arrived before the close is taken in first, so that none of it is lost.
        if (state.RecvBusy) record->PendingRead = 1;
        else RecvSocket(handle);
        // RecvSocket pumps messages, so the connection may have been deleted in the meantime.
        record = RecordOf(handle);
        if (record) {
            record->Connected = 0;
            // Whether the data is drained is decided afresh by KeepConnection, from what is unread
            // at the next sweep.
            record->ClosedAndDrained = 0;
        }
    }
    Unlock();
    return result;
}

int TerminateNetworkModule() {
    if (!state.Enabled) return 0;
    LogNetworkError(L"ネットワーク関連の終了処理を行います \n");
    Lock();
    // The sockets are closed first so that they post no more events; only then can
    // CloseEventWindow clear out what is queued.
    TerminateHandleKind(HANDLE_KIND_NETWORK);
    CloseEventWindow();
    // Back to the starting values, so InitNetworkModule can run again. RawData and KeepClosed
    // return to 0 as well.
    state = NETWORK_STATE{-1, 0, 0, 0, nullptr, 0, 0, 0};
    Unlock();
    WinDeleteCriticalSection(&networkLock);
    WinApiTable.WSACleanupFunc();
    LogNetworkError(L"ネットワーク関連の終了処理は完了しました\n");
    return 0;
}

HANDLE_VALUE ConnectNetWork(const NETWORK_IPV4 *ip, int port) {
    if (!ip || port <= 0 || port > 65535 || InitNetworkModule() != 0) return -1;
    Lock();
    HANDLE_VALUE handle = CreateConnectionHandle();
    if (handle >= 0 && !StartConnect(RecordOf(handle), ip, port)) handle = DropConnection(handle, L"connectに失敗しました");
    Unlock();
    if (handle < 0) return -1;
    // Blocks the caller for up to NETWORK_CONNECT_TIMEOUT_MS and pumps the events itself, as
    // FD_CONNECT would otherwise go unseen. The unsigned subtraction stays right when the tick
    // count wraps: from 0xFFFFFFF0 to 0x10 gives 32 ms.
    DWORD start = GetTickCount();
    NETWORK_RECORD *record = RecordOf(handle);
    while (record && record->Connecting && !record->Error && GetTickCount() - start < NETWORK_CONNECT_TIMEOUT_MS) {
        ProcessNetworkMessages(0);
        Sleep(1);
        record = RecordOf(handle);
    }
    // A timeout, a refusal and a connection deleted during the wait all end here.
    if (!record || !record->Connected) return DropConnection(handle, L"接続できませんでした");
    return handle;
}

int PreparationListenNetWork(int port) {
    if (port <= 0 || port > 65535 || InitNetworkModule() != 0) return -1;
    Lock();
    // One listener at a time; it must be stopped before another port can be opened.
    if (RecordOf(state.ListenHandle)) {
        Unlock();
        return -1;
    }
    HANDLE_VALUE handle = CreateConnectionHandle();
    NETWORK_RECORD *record = RecordOf(handle);
    int result = handle < 0 ? -1 : 0;
    if (record) {
        // The address stays zero, which is INADDR_ANY, so connections are accepted on all local
        // IPv4 interfaces.
        sockaddr_in address = {};
        address.sin_family = AF_INET;
        address.sin_port = WinApiTable.htonsFunc(static_cast<u_short>(port));
        if (WinApiTable.bindFunc(record->Socket, reinterpret_cast<sockaddr *>(&address), sizeof(address)) == SOCKET_ERROR)
            result = DropConnection(handle, L"bindに失敗しました");
        else if (WinApiTable.listenFunc(record->Socket, SOMAXCONN) == SOCKET_ERROR)
            result = DropConnection(handle, L"listenに失敗しました");
        else if (WinApiTable.WSAAsyncSelectFunc(record->Socket, state.EventWindow, NETWORK_EVENT_MESSAGE, FD_ACCEPT) ==
                 SOCKET_ERROR)
            result = DropConnection(handle, L"WSAAsyncSelectのエラー in PreparationListenNetWork");
    }
    if (result == 0) {
        record->Valid = 1;
        // Without this, KeepConnection would take the listener for a closed connection and delete
        // it at the next sweep.
        record->AutoDelete = 0;
        state.ListenHandle = handle;
    }
    Unlock();
    return result;
}

int StopListenNetWork() {
    if (!state.Enabled || !RecordOf(state.ListenHandle)) return -1;
    // ListenHandle is reset by DeleteNetworkRecord. Connections already accepted have their own
    // handles and stay open.
    return DeleteHandle(state.ListenHandle);
}

HANDLE_VALUE GetNewAcceptNetWork() {
    if (!state.Enabled) return -1;
    Lock();
    HANDLE_VALUE found = -1;
    HANDLE_KIND_TABLE *table = GetHandleKindTable(HANDLE_KIND_NETWORK);
    // The live list runs newest first: walk it backwards for the oldest.
    for (HANDLE_LIST_NODE *node = table->liveList.tail.prev; node != &table->liveList.head; node = node->prev) {
        NETWORK_RECORD *record = static_cast<NETWORK_RECORD *>(node->record);
        if (record->Valid && !record->AcceptReported) {
            // Set under the lock, so each accepted connection is handed out once.
            record->AcceptReported = 1;
            found = record->Header.handle;
            break;
        }
    }
    Unlock();
    return found;
}

int CloseNetWork(HANDLE_VALUE handle) {
    if (!RecordOf(handle)) return -1;
    if (handle == state.ListenHandle) return StopListenNetWork();
    // This is one attempt and not a wait: whatever the socket does not take now is dropped with
    // the ring.
    SendSocket(handle);  // what can still go out goes before the close
    return DeleteHandle(handle);
}

// Copies the bytes into the ring, so the caller may reuse its buffer at once. The size test
// subtracts instead of adding, which avoids overflow: with 60 MiB queued, at most 4 MiB more is
// taken.
int NetWorkSend(HANDLE_VALUE handle, const void *data, int len) {
    if (!state.Enabled) return -1;
    Lock();
    NETWORK_RECORD *record = RecordOf(handle);
    int result = -1;
    // One batch goes out as one message, so a batch never grows beyond what a peer accepts.
    if (record && record->Valid && record->Connected && !record->Error && len >= 0 && (data || len == 0) &&
        len <= NETWORK_MAX_MESSAGE_BYTES - record->SendRing.Used && ReserveRingBuffer(&record->SendRing, len) == 0) {
        WriteToRing(&record->SendRing, data, len);
        result = 0;
    }
    Unlock();
    // The result stays 0 even if nothing could be sent yet, since the bytes are queued and
    // FD_WRITE resumes the sending.
    if (result == 0) SendSocket(handle);
    return result;
}

int GetNetWorkDataLength(HANDLE_VALUE handle) {
    NETWORK_RECORD *record = RecordOf(handle);
    return record ? record->ReceivedTotal : -1;
}

int GetNetWorkSendDataLength(HANDLE_VALUE handle) {
    NETWORK_RECORD *record = RecordOf(handle);
    // Counts body bytes only, without the 4 bytes of a prefix still to go.
    return record ? record->SendRing.Used : -1;
}

int NetWorkRecv(HANDLE_VALUE handle, void *buffer, int len) { return ReadReceived(handle, buffer, len, 0); }
int NetWorkRecvToPeek(HANDLE_VALUE handle, void *buffer, int len) { return ReadReceived(handle, buffer, len, 1); }

int GetNetWorkConnectState(HANDLE_VALUE handle) {
    NETWORK_RECORD *record = RecordOf(handle);
    return record ? (record->Connected ? 1 : 0) : -1;
}

int GetNetWorkIP(HANDLE_VALUE handle, NETWORK_IPV4 *ip) {
    NETWORK_RECORD *record = RecordOf(handle);
    if (!record || !ip) return -1;
    *ip = NETWORK_IPV4{record->PeerAddress[0], record->PeerAddress[1], record->PeerAddress[2], record->PeerAddress[3]};
    return 0;
}

}  // namespace Ruvio
