// Windows input devices: DirectInput 8 keyboard, mouse and pads, XInput pads and winmm joysticks.
#include "RvInputWin.h"

#include "RvInput.h"
#include "RvLog.h"
#include "RvSystemWin.h"
#include "RvWindow.h"

// dinput.h reads this macro to choose which interface version to declare, so it has to come before
// that include.
#define DIRECTINPUT_VERSION 0x0800
#include <windows.h>
#include <dinput.h>
#include <mmsystem.h>
#include <xinput.h>
#include <cstring>
#include <cwchar>

namespace Ruvio {

namespace {

// These must match the exported XInput functions, calling convention included, because the
// addresses from GetProcAddress are cast to them unchecked.
typedef DWORD(WINAPI *XInputGetStateFn)(DWORD, XINPUT_STATE *);
typedef DWORD(WINAPI *XInputSetStateFn)(DWORD, XINPUT_VIBRATION *);

// Stored in devices.directInput when winmm joysticks stand in for DirectInput. It is non-null, so
// input counts as started, but it points at no object: test HasDirectInput before calling through
// the pointer.
IDirectInput8W *const kJoystickMarker = reinterpret_cast<IDirectInput8W *>(-1);

// Everything the input code owns at run time. WinInitInputDevices replaces it with a zeroed copy,
// so a new field starts at zero, and a setting that must outlive a restart has to be carried over
// there.
struct INPUT_DEVICE_STATE {
    // Indexed by DirectInput key code whichever way the keyboard is read; 0x80 means held down.
    uint8_t keyState[256];
    // Millisecond time of the last refresh; polls within the same millisecond are skipped.
    DWORD lastKeyRefresh;
    // Set once the three buttons below have been filled from a Windows keyboard snapshot.
    int win32MouseValid;
    uint8_t mouseLeft, mouseRight, mouseMiddle;
    // Running sum of wheel movement, added to at each DirectInput mouse read.
    int wheelTotal;
    HMODULE xinputLibrary;
    XInputGetStateFn xinputGetState;
    XInputSetStateFn xinputSetState;
    // Survives a restart, and is also set when creating DirectInput fails.
    int directInputNotUsed;
    int directInput8;
    // Null before start-up, kJoystickMarker when winmm is used, otherwise a real interface.
    IDirectInput8W *directInput;
    IDirectInputDevice8W *mouse;
    IDirectInputDevice8W *keyboard;
    HANDLE keyboardEvent;
    // Entries below this count are the pads in use; the next pad found goes at this index.
    int padCount;
    PAD_RECORD pads[kMaxPads];
    // Nonzero while start-up runs, so a call arriving through the message pump cannot begin a
    // second one.
    int starting;
    int forceFeedbackOff;
};

INPUT_DEVICE_STATE devices;
// Up to two DirectInput key codes for each pad button, with -1 for an empty place. It sits outside
// the device state so that a restart of the devices leaves the mapping alone.
int keyToPad[kMaxPads][32][2];
int keyToPadBuilt;

// Pairs each Windows virtual key with its DirectInput code; the 0xFFFF row ends the walk and must
// stay last. VK_RETURN has two rows, so pressing either Enter key marks both 0x1C and 0x9C when
// the state comes from Windows.
const VIRTUAL_KEY_ROW kVirtualKeyTable[] = {
    {'A', 0x1E, 0}, {'B', 0x30, 0}, {'C', 0x2E, 0}, {'D', 0x20, 0}, {'E', 0x12, 0}, {'F', 0x21, 0},
    {'G', 0x22, 0}, {'H', 0x23, 0}, {'I', 0x17, 0}, {'J', 0x24, 0}, {'K', 0x25, 0}, {'L', 0x26, 0},
    {'M', 0x32, 0}, {'N', 0x31, 0}, {'O', 0x18, 0}, {'P', 0x19, 0}, {'Q', 0x10, 0}, {'R', 0x13, 0},
    {'S', 0x1F, 0}, {'T', 0x14, 0}, {'U', 0x16, 0}, {'V', 0x2F, 0}, {'W', 0x11, 0}, {'X', 0x2D, 0},
    {'Y', 0x15, 0}, {'Z', 0x2C, 0}, {'0', 0x0B, 0}, {'1', 0x02, 0}, {'2', 0x03, 0}, {'3', 0x04, 0},
    {'4', 0x05, 0}, {'5', 0x06, 0}, {'6', 0x07, 0}, {'7', 0x08, 0}, {'8', 0x09, 0}, {'9', 0x0A, 0},
    {VK_ESCAPE, 0x01, 0}, {VK_SPACE, 0x39, 0}, {VK_BACK, 0x0E, 0}, {VK_TAB, 0x0F, 0},
    {VK_RETURN, 0x1C, 0}, {VK_RETURN, 0x9C, 1},
    {VK_UP, 0xC8, 1}, {VK_DOWN, 0xD0, 1}, {VK_LEFT, 0xCB, 1}, {VK_RIGHT, 0xCD, 1},
    {VK_INSERT, 0xD2, 1}, {VK_DELETE, 0xD3, 1}, {VK_HOME, 0xC7, 1}, {VK_END, 0xCF, 1},
    {VK_PRIOR, 0xC9, 1}, {VK_NEXT, 0xD1, 1},
    {VK_NUMPAD0, 0x52, 0}, {VK_NUMPAD1, 0x4F, 0}, {VK_NUMPAD2, 0x50, 0}, {VK_NUMPAD3, 0x51, 0},
    {VK_NUMPAD4, 0x4B, 0}, {VK_NUMPAD5, 0x4C, 0}, {VK_NUMPAD6, 0x4D, 0}, {VK_NUMPAD7, 0x47, 0},
    {VK_NUMPAD8, 0x48, 0}, {VK_NUMPAD9, 0x49, 0},
    {VK_MULTIPLY, 0x37, 0}, {VK_ADD, 0x4E, 0}, {VK_SUBTRACT, 0x4A, 0}, {VK_DECIMAL, 0x53, 0}, {VK_DIVIDE, 0xB5, 1},
    {VK_NUMLOCK, 0x45, 0}, {VK_SCROLL, 0x46, 0}, {VK_CAPITAL, 0x3A, 0}, {VK_SNAPSHOT, 0xB7, 1}, {VK_PAUSE, 0xC5, 0},
    {VK_LSHIFT, 0x2A, 0}, {VK_RSHIFT, 0x36, 0}, {VK_LCONTROL, 0x1D, 0}, {VK_RCONTROL, 0x9D, 1},
    {VK_LMENU, 0x38, 0}, {VK_RMENU, 0xB8, 1},
    {VK_LWIN, 0xDB, 1}, {VK_RWIN, 0xDC, 1}, {VK_APPS, 0xDD, 1},
    {VK_F1, 0x3B, 0}, {VK_F2, 0x3C, 0}, {VK_F3, 0x3D, 0}, {VK_F4, 0x3E, 0}, {VK_F5, 0x3F, 0}, {VK_F6, 0x40, 0},
    {VK_F7, 0x41, 0}, {VK_F8, 0x42, 0}, {VK_F9, 0x43, 0}, {VK_F10, 0x44, 0}, {VK_F11, 0x57, 0}, {VK_F12, 0x58, 0},
    // The OEM keys follow the Japanese keyboard layout.
    {0xBB, 0x27, 0}, {0xBA, 0x92, 0}, {0xDB, 0x1A, 0}, {0xDD, 0x1B, 0}, {0xC0, 0x91, 0}, {0xE2, 0x2B, 0},
    {0xBC, 0x33, 0}, {0xDE, 0x90, 0}, {0xBD, 0x0C, 0}, {0xDC, 0x7D, 0}, {0xBE, 0x34, 0}, {0xBF, 0x35, 0},
    {0xF2, 0x70, 0}, {0x1C, 0x79, 0}, {0x1D, 0x7B, 0}, {0xF4, 0x94, 0},
    {0xFFFF, 0, 0},
};

// ---- Standard device data formats -----------------------------------------------------------

DIOBJECTDATAFORMAT keyboardObjects[256];
// Three axes and eight buttons.
DIOBJECTDATAFORMAT mouseObjects[11];
// Eight axes, four POV hats and 32 buttons.
DIOBJECTDATAFORMAT joystickObjects[44];
// Each format points into the arrays above, so those need static storage.
DIDATAFORMAT keyboardFormat, mouseFormat, joystickFormat;

// A null guid lets DirectInput match any object of the given type, which is how the buttons are
// requested.
DIOBJECTDATAFORMAT Object(const GUID *guid, DWORD offset, DWORD type, DWORD flags) {
    DIOBJECTDATAFORMAT object;
    object.pguid = guid;
    object.dwOfs = offset;
    object.dwType = type;
    object.dwFlags = flags;
    return object;
}

// Keeps the pointer to the object array rather than a copy, so the array must outlive the format.
DIDATAFORMAT Format(DWORD flags, DWORD dataSize, DIOBJECTDATAFORMAT *objects, DWORD count) {
    DIDATAFORMAT format;
    format.dwSize = sizeof(DIDATAFORMAT);
    format.dwObjSize = sizeof(DIOBJECTDATAFORMAT);
    format.dwFlags = flags;
    format.dwDataSize = dataSize;
    format.dwNumObjs = count;
    format.rgodf = objects;
    return format;
}

// Has to run before any device is created, since each device is given one of these formats. The
// offsets must agree with the structures that GetDeviceState later fills.
void BuildDataFormats() {
    for (DWORD key = 0; key < 256; key++) {
        // Each key's offset equals its code, so the 256-byte result can be indexed by key code
        // directly. The optional flag keeps a keyboard without some key from being rejected.
        keyboardObjects[key] = Object(&GUID_Key, key, DIDFT_BUTTON | DIDFT_MAKEINSTANCE(key) | DIDFT_OPTIONAL, 0);
    }
    keyboardFormat = Format(DIDF_RELAXIS, 256, keyboardObjects, 256);

    const DWORD anyAxis = DIDFT_AXIS | DIDFT_ANYINSTANCE;
    const DWORD anyButton = DIDFT_BUTTON | DIDFT_ANYINSTANCE;
    mouseObjects[0] = Object(&GUID_XAxis, 0, anyAxis, 0);
    mouseObjects[1] = Object(&GUID_YAxis, 4, anyAxis, 0);
    // The wheel is optional, as are buttons from the third on; a mouse must have X, Y and two
    // buttons to be accepted.
    mouseObjects[2] = Object(&GUID_ZAxis, 8, anyAxis | DIDFT_OPTIONAL, 0);
    for (DWORD button = 0; button < 8; button++) {
        mouseObjects[3 + button] = Object(nullptr, 12 + button, anyButton | (button >= 2 ? DIDFT_OPTIONAL : 0), 0);
    }
    mouseFormat = Format(DIDF_RELAXIS, sizeof(DIMOUSESTATE2), mouseObjects, 11);

    const GUID *axes[] = {&GUID_XAxis, &GUID_YAxis, &GUID_ZAxis, &GUID_RxAxis, &GUID_RyAxis, &GUID_RzAxis,
                          &GUID_Slider, &GUID_Slider};
    // One running index fills the array without gaps: axes take 0 to 7, hats 8 to 11 and buttons
    // 12 to 43.
    int at = 0;
    for (DWORD axis = 0; axis < 8; axis++) {
        joystickObjects[at++] = Object(axes[axis], axis * 4, anyAxis | DIDFT_OPTIONAL, DIDOI_ASPECTPOSITION);
    }
    for (DWORD pov = 0; pov < 4; pov++) {
        // Hats follow the eight 4-byte axes, starting at offset 32. Four hats of 4 bytes put the
        // first button at 48, and 32 one-byte buttons end at 80, the size of DIJOYSTATE.
        joystickObjects[at++] = Object(&GUID_POV, 32 + pov * 4, DIDFT_POV | DIDFT_ANYINSTANCE | DIDFT_OPTIONAL, 0);
    }
    for (DWORD button = 0; button < 32; button++) {
        joystickObjects[at++] = Object(nullptr, 48 + button, anyButton | DIDFT_OPTIONAL, 0);
    }
    joystickFormat = Format(DIDF_ABSAXIS, sizeof(DIJOYSTATE), joystickObjects, 44);
}

// ---- Start-up steps -------------------------------------------------------------------------

void LoadXInput() {
    LogTextUtf16(L"XInput DLL の読み込み中... ");
    // Tried from newest to oldest, and the first library that loads is kept. If none does, both
    // function pointers stay null, which the pad code tests before calling.
    const wchar_t *names[] = {L"xinput1_4.dll", L"xinput1_3.dll", L"xinput9_1_0.dll"};
    for (const wchar_t *name : names) {
        devices.xinputLibrary = LoadLibraryW(name);
        if (devices.xinputLibrary) break;
    }
    if (!devices.xinputLibrary) {
        LogTextUtf16(L"失敗、XInputは使用しません\n");
        return;
    }
    LogTextUtf16(L"成功\n");
    devices.xinputGetState = reinterpret_cast<XInputGetStateFn>(
        reinterpret_cast<void *>(GetProcAddress(devices.xinputLibrary, "XInputGetState")));
    devices.xinputSetState = reinterpret_cast<XInputSetStateFn>(
        reinterpret_cast<void *>(GetProcAddress(devices.xinputLibrary, "XInputSetState")));
}

// Goes through COM, so COM must already be initialised on this thread, and the object needs its
// own Initialize call before use. devices.directInput is set only after both succeed, so on
// failure it stays null and start-up can fall back to winmm.
int CreateDirectInput() {
    LogTextUtf16(L"DirectInput7 の取得中... ");
    LogTextUtf16(L"DirectInput8 の取得を試みます...");
    IDirectInput8W *directInput = nullptr;
    if (FAILED(CoCreateInstance(CLSID_DirectInput8, nullptr, CLSCTX_INPROC_SERVER, IID_IDirectInput8W,
                                reinterpret_cast<void **>(&directInput))) ||
        !directInput) {
        LogTextUtf16(L"取得に失敗。");
        return -1;
    }
    LogTextUtf16(L"成功\n");
    IncreaseLogIndent();
    LogTextUtf16(L"引き続き初期化処理... ");
    if (FAILED(directInput->Initialize(GetModuleHandleW(nullptr), 0x0800))) {
        LogTextUtf16(L"初期化に失敗。");
        directInput->Release();
        DecreaseLogIndent();
        return -1;
    }
    LogTextUtf16(L"初期化成功\n");
    DecreaseLogIndent();
    devices.directInput = directInput;
    return 0;
}

// A missing mouse is not fatal: devices.mouse stays null and the buttons are read through Windows
// instead. The device is not acquired here; the first failed read does that.
void CreateMouseDevice() {
    LogTextUtf16(L"マウスデバイスの初期化... ");
    IDirectInputDevice8W *mouse = nullptr;
    bool ok = SUCCEEDED(devices.directInput->CreateDevice(GUID_SysMouse, &mouse, nullptr)) && mouse &&
              SUCCEEDED(mouse->SetDataFormat(&mouseFormat)) &&
              SUCCEEDED(mouse->SetCooperativeLevel(WinGetMainWindow(), DISCL_NONEXCLUSIVE | DISCL_BACKGROUND));
    if (!ok) {
        if (mouse) mouse->Release();
        LogTextUtf16(L"マウスデバイスの取得に失敗しました\n");
        return;
    }
    devices.mouse = mouse;
    LogTextUtf16(L"初期化成功\n");
}

// Releases the keyboard and mouse before the DirectInput object that made them, then ends the
// program. It must not return, because its callers would go on to use the null keyboard.
[[noreturn]] void FailKeyboard(const wchar_t *text) {
    if (devices.keyboard) devices.keyboard->Release();
    devices.keyboard = nullptr;
    if (devices.mouse) devices.mouse->Release();
    devices.mouse = nullptr;
    devices.directInput->Release();
    devices.directInput = nullptr;
    ExitWithErrorUtf16(text);
}

// Creating, formatting, sharing or acquiring the keyboard must succeed or the program ends, while
// a refused buffer size is only logged. The buffer size and the event have to be set before
// Acquire, because DirectInput refuses these changes on an acquired device.
int CreateKeyboardDevice() {
    LogTextUtf16(L"キーボードデバイスの初期化... ");
    if (FAILED(devices.directInput->CreateDevice(GUID_SysKeyboard, &devices.keyboard, nullptr)) || !devices.keyboard) {
        devices.keyboard = nullptr;
        FailKeyboard(L"キーボードデバイスの取得に失敗しました");
    }
    if (FAILED(devices.keyboard->SetDataFormat(&keyboardFormat))) {
        FailKeyboard(L"キーボードデバイスのデータ形式の設定に失敗しました");
    }
    if (FAILED(devices.keyboard->SetCooperativeLevel(WinGetMainWindow(), DISCL_NONEXCLUSIVE | DISCL_BACKGROUND))) {
        FailKeyboard(L"キーボードデバイスの協調レベルの設定に失敗しました");
    }
    DIPROPDWORD bufferSize = {};
    bufferSize.diph.dwSize = sizeof(bufferSize);
    bufferSize.diph.dwHeaderSize = sizeof(DIPROPHEADER);
    bufferSize.diph.dwHow = DIPH_DEVICE;
    bufferSize.dwData = 100;
    if (FAILED(devices.keyboard->SetProperty(DIPROP_BUFFERSIZE, &bufferSize.diph))) {
        LogTextUtf16(L"キーボードのプロパティ設定に失敗しました\n");
    }
    // A manual-reset event stays signalled until PollDirectInputKeyboard has read the keys and
    // resets it, so merely testing it does not lose the signal.
    devices.keyboardEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HRESULT notified = devices.keyboard->SetEventNotification(devices.keyboardEvent);
    // DI_POLLEDDEVICE is a success code for a device that has to be polled, so it is accepted as
    // well.
    if (notified != DI_OK && notified != DI_POLLEDDEVICE) {
        return LogTextUtf16(L"キーボードイベントのセットアップが失敗しました\n");
    }
    // Acquiring gets a second try before the failure is treated as fatal.
    if (FAILED(devices.keyboard->Acquire()) && FAILED(devices.keyboard->Acquire())) {
        FailKeyboard(L"キーボードデバイスの取得に失敗しました");
    }
    LogTextUtf16(L"初期化成功\n");
    return 0;
}

void StartWinmmJoysticks() {
    IncreaseLogIndent();
    int count = 0;
    for (UINT joystick = 0; joystick < kMaxPads; joystick++) {
        JOYCAPSW caps;
        // Stopping at the first joystick winmm does not report keeps each pad's index equal to its
        // winmm joystick number.
        if (joyGetDevCapsW(joystick, &caps, sizeof(caps)) != JOYERR_NOERROR) break;
        PAD_RECORD &pad = devices.pads[count++];
        // Both capability bits are needed: a value of 3 gives 1, a value of 1 gives 0.
        pad.hasZAndR = ((caps.wCaps & 1) && (caps.wCaps & 2)) ? 1 : 0;
        pad.deadZone = kPadDeadZone;
        // Zero is a valid XInput user number, so -1 has to be set to say this is not an XInput
        // pad.
        pad.xinputIndex = -1;
    }
    devices.padCount = count;
    LogFormatUtf16(L"パッドの数は %d 個です\n", count);
    DecreaseLogIndent();
    devices.directInput = kJoystickMarker;
    LogTextUtf16(L"入力関連の初期化をしました\n");
}

// Empties the whole table with -1, then gives only the first pad default keys. Button 0, for
// instance, gets 0x50 and 0xD0, which the key table lists as numpad 2 and the down arrow.
void BuildDefaultKeyToPad() {
    for (auto &pad : keyToPad) {
        for (auto &button : pad) button[0] = button[1] = -1;
    }
    const int defaults[][2] = {{0x50, 0xD0}, {0x4B, 0xCB}, {0x4D, 0xCD}, {0x48, 0xC8}, {0x2C, -1}, {0x2D, -1},
                               {0x2E, -1},   {0x1E, -1},   {0x1F, -1},   {0x20, -1},   {0x10, -1}, {0x11, -1},
                               {0x01, -1},   {0x39, -1}};
    for (int button = 0; button < 14; button++) {
        keyToPad[0][button][0] = defaults[button][0];
        keyToPad[0][button][1] = defaults[button][1];
    }
    keyToPadBuilt = 1;
}

// True only for a real interface; both null and the winmm marker count as no.
int HasDirectInput() { return devices.directInput && devices.directInput != kJoystickMarker; }

// ---- Keyboard and mouse reading -------------------------------------------------------------

int UsesWin32Keyboard() {
    // Besides choosing the source, this keeps a null keyboard away from PollDirectInputKeyboard,
    // which uses the pointer without a test.
    return devices.directInputNotUsed || !devices.keyboard ||
           GetWinState()->systemInfo.windowsVersion >= WINDOWS_VERSION_VISTA;
}

// Translates a 256-byte Windows key snapshot into DirectInput codes, so readers of keyState need
// not know where it came from.
void FillKeyStateFromWin32(const BYTE *keys) {
    // The loop below only sets keys, so released ones would stay down without this clear.
    std::memset(devices.keyState, 0, sizeof(devices.keyState));
    for (const VIRTUAL_KEY_ROW *row = kVirtualKeyTable; row->virtualKey != 0xFFFF; row++) {
        if (keys[row->virtualKey] & 0x80) devices.keyState[row->directInputKey] = 0x80;
    }
    // The top bit means held and the lowest bit is a toggle; the shift turns 0x80 into 1 and a
    // bare 0x01 into 0.
    devices.mouseLeft = keys[VK_LBUTTON] >> 7;
    devices.mouseRight = keys[VK_RBUTTON] >> 7;
    devices.mouseMiddle = keys[VK_MBUTTON] >> 7;
    devices.win32MouseValid = 1;
}

// Returns 1 only when keyState was refreshed; on 0 the earlier state stands.
int PollWin32Keyboard(int pumpFirst) {
    // GetKeyboardState reports the input state of the calling thread, so it is of use only on the
    // thread that owns the window.
    if (GetCurrentThreadId() != GetWinState()->windowThreadId) return 0;
    DWORD now = timeGetTime();
    if (now == devices.lastKeyRefresh) return 0;
    // Stamped before pumping, so another poll made during the pump in the same millisecond returns
    // at once.
    devices.lastKeyRefresh = now;
    // Windows updates this key state as messages are taken from the queue, so pumping first picks
    // up the latest presses.
    if (pumpFirst && PumpMessagesInner() != 0) return 0;
    BYTE keys[256];
    if (!GetKeyboardState(keys)) return 0;
    FillKeyStateFromWin32(keys);
    return 1;
}

// Skips a repeat within the same millisecond unless the keyboard event says something changed. The
// time is stamped only after a good read, so a failed one may be retried straight away.
int PollDirectInputKeyboard(int pumpFirst) {
    DWORD now = timeGetTime();
    int signalled = WaitForSingleObject(devices.keyboardEvent, 0) == WAIT_OBJECT_0;
    if (now == devices.lastKeyRefresh && !signalled) return 0;
    if (pumpFirst && PumpMessagesInner() != 0) return 0;
    if (FAILED(devices.keyboard->GetDeviceState(256, devices.keyState))) {
        // Access to the device can be lost, which makes the read fail. It is acquired again and
        // read once more before giving up.
        if (FAILED(devices.keyboard->Acquire()) || FAILED(devices.keyboard->GetDeviceState(256, devices.keyState))) {
            return 0;
        }
    }
    devices.lastKeyRefresh = now;
    if (signalled) ResetEvent(devices.keyboardEvent);
    // The right Shift entry is overwritten with what Windows reports, whatever DirectInput
    // returned for it.
    devices.keyState[0x36] = (GetKeyState(VK_RSHIFT) & 0x8000) ? 0x80 : 0;
    return 1;
}

// Returns one bit per button, so buttons 0 and 2 held give 5. If the device cannot be read even
// after acquiring it again, the result is 0 and the wheel total is unchanged.
int ReadDirectInputMouseButtons() {
    DIMOUSESTATE2 state;
    if (FAILED(devices.mouse->GetDeviceState(sizeof(state), &state))) {
        if (FAILED(devices.mouse->Acquire()) || FAILED(devices.mouse->GetDeviceState(sizeof(state), &state))) return 0;
    }
    // The format asks for relative axes, so lZ is the movement since the last read and has to be
    // summed or it would be lost.
    devices.wheelTotal += state.lZ;
    int buttons = 0;
    for (int button = 0; button < 8; button++) {
        if (state.rgbButtons[button] & 0x80) buttons |= 1 << button;
    }
    return buttons;
}

// ---- Pads -----------------------------------------------------------------------------------

void SetAxisRange(IDirectInputDevice8W *device, DWORD axis, const wchar_t *failure) {
    DIPROPRANGE range = {};
    range.diph.dwSize = sizeof(range);
    range.diph.dwHeaderSize = sizeof(DIPROPHEADER);
    // DIJOFS_X is offset 0, so the X call addresses the whole device, for which dwObj has to be 0.
    // Other axes are addressed one by one.
    range.diph.dwHow = axis ? DIPH_BYOFFSET : DIPH_DEVICE;
    range.diph.dwObj = axis;
    range.lMin = -1000;
    range.lMax = 1000;
    if (FAILED(device->SetProperty(DIPROP_RANGE, &range.diph)) && failure) LogTextUtf16(failure);
}

void SetAxisDeadZone(IDirectInputDevice8W *device, DWORD axis, const wchar_t *failure) {
    DIPROPDWORD zone = {};
    zone.diph.dwSize = sizeof(zone);
    zone.diph.dwHeaderSize = sizeof(DIPROPHEADER);
    zone.diph.dwHow = DIPH_BYOFFSET;
    zone.diph.dwObj = axis;
    // Dead zones are measured on a scale of 0 to 10000, so about 35 percent of the travel around
    // the centre reads as centred. On the -1000 to 1000 range that is roughly 350 either way.
    zone.dwData = 3499;
    if (FAILED(device->SetProperty(DIPROP_DEADZONE, &zone.diph)) && failure) LogTextUtf16(failure);
}

// Failures on X and Y are logged. The other axes are missing on many pads, so their failures pass
// silently.
void ConfigurePadAxes(IDirectInputDevice8W *device) {
    SetAxisRange(device, DIJOFS_X, L"ジョイパッドデバイスのＸ軸関係の設定に失敗しました\n");
    SetAxisRange(device, DIJOFS_Y, L"ジョイパッドデバイスのＹ軸関係の設定に失敗しました\n");
    const DWORD others[] = {DIJOFS_Z, DIJOFS_RX, DIJOFS_RY, DIJOFS_RZ};
    for (DWORD axis : others) SetAxisRange(device, axis, nullptr);
    SetAxisDeadZone(device, DIJOFS_X, L"ジョイパッドデバイスのＸ軸の無効ゾーンの設定に失敗しました\n");
    SetAxisDeadZone(device, DIJOFS_Y, L"ジョイパッドデバイスのＹ軸の無効ゾーンの設定に失敗しました\n");
    for (DWORD axis : others) SetAxisDeadZone(device, axis, nullptr);
}

// Motor 0 gets a sine effect and motor 1 a constant force. A failed creation leaves a null effect,
// which WinPadHasMotor reports as no motor and ApplyEffectVibration skips.
void CreatePadEffects(IDirectInputDevice8W *device, PAD_RECORD *pad) {
    DWORD axes[2] = {DIJOFS_X, DIJOFS_Y};
    LONG directions[2] = {0, 0};
    // DirectInput counts effect times in microseconds: the strength rises from zero over half a
    // second and fades over one second, and the wave below repeats every 1.5 seconds.
    DIENVELOPE envelope = {sizeof(DIENVELOPE), 0, 500000, 0, 1000000};
    DIPERIODIC periodic = {10000, 0, 0, 1500000};
    DIEFFECT effect = {};
    effect.dwSize = sizeof(effect);
    effect.dwFlags = DIEFF_POLAR | DIEFF_OBJECTOFFSETS;
    effect.dwDuration = INFINITE;
    effect.dwGain = 10000;
    effect.dwTriggerButton = DIEB_NOTRIGGER;
    effect.cAxes = 2;
    effect.rgdwAxes = axes;
    effect.rglDirection = directions;
    effect.lpEnvelope = &envelope;
    effect.cbTypeSpecificParams = sizeof(periodic);
    effect.lpvTypeSpecificParams = &periodic;
    if (FAILED(device->CreateEffect(GUID_Sine, &effect, &pad->motors[0].effect, nullptr))) pad->motors[0].effect = nullptr;

    DICONSTANTFORCE constant = {10000};
    // The same structure is reused for the second effect, so only the fields that differ are
    // changed; duration, gain, trigger and axes carry over.
    effect.dwFlags = DIEFF_CARTESIAN | DIEFF_OBJECTOFFSETS;
    effect.lpEnvelope = nullptr;
    effect.cbTypeSpecificParams = sizeof(constant);
    effect.lpvTypeSpecificParams = &constant;
    if (FAILED(device->CreateEffect(GUID_ConstantForce, &effect, &pad->motors[1].effect, nullptr))) {
        pad->motors[1].effect = nullptr;
        LogTextUtf16(L"周期的エフェクトの作成に失敗しました。\n");
    }
}

// Sets full power on the 0 to 10000 scale and no running effect. The effect pointers and lastPower
// are left alone, so it can run after CreatePadEffects.
void ResetMotors(PAD_RECORD *pad) {
    for (PAD_MOTOR &motor : pad->motors) {
        motor.playing = 0;
        motor.power = 10000;
        motor.timeLimit = -1;
        motor.elapsed = 0;
    }
}

int XInputPadExists() {
    for (int at = 0; at < devices.padCount; at++) {
        if (devices.pads[at].xinputIndex >= 0) return 1;
    }
    return 0;
}

// Builds the pad in the slot just past the current count and raises the count only at the end, so
// a failed device leaves its slot to the next one. Failures still return DIENUM_CONTINUE, so one
// bad device does not end the search.
BOOL AddDirectInputPad(const DIDEVICEINSTANCEW *instance) {
    IDirectInputDevice8W *device = nullptr;
    if (FAILED(devices.directInput->CreateDevice(instance->guidInstance, &device, nullptr)) || !device) {
        LogTextUtf16(L"入力装置の取得に失敗しました\n");
        return DIENUM_CONTINUE;
    }
    DIDEVICEINSTANCEW info = {};
    info.dwSize = sizeof(info);
    device->GetDeviceInfo(&info);
    // An XInput controller is also listed by DirectInput. If XInput pads were already added, this
    // entry is skipped so that the same controller does not show up twice.
    if (wcsstr(info.tszProductName, L"XBOX 360 For Windows") && XInputPadExists()) {
        device->Release();
        return DIENUM_CONTINUE;
    }
    PAD_RECORD *pad = &devices.pads[devices.padCount];
    *pad = PAD_RECORD();
    pad->xinputIndex = -1;
    LogTextUtf16(L"入力装置を見つけました\n");
    lstrcpynW(pad->instanceName, info.tszInstanceName, 260);
    lstrcpynW(pad->productName, info.tszProductName, 260);
    IncreaseLogIndent();
    LogFormat(L"Device Instance Name : %s", pad->instanceName);
    LogFormat(L"Device Product Name  : %s", pad->productName);
    DecreaseLogIndent();
    if (FAILED(device->SetDataFormat(&joystickFormat))) {
        device->Release();
        LogTextUtf16(L"ジョイパッドデバイスではありませんでした、又は設定に失敗しました\n");
        return DIENUM_CONTINUE;
    }
    // Force feedback needs exclusive access. A refusal is only logged and the pad is kept.
    if (FAILED(device->SetCooperativeLevel(WinGetMainWindow(), DISCL_EXCLUSIVE | DISCL_FOREGROUND))) {
        LogTextUtf16(L"ジョイパッドデバイスの協調レベルの設定に失敗しました\n");
    }
    ConfigurePadAxes(device);
    pad->deadZone = kPadDeadZone;
    if (!devices.forceFeedbackOff) CreatePadEffects(device, pad);
    ResetMotors(pad);
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HRESULT notified = device->SetEventNotification(event);
    if (notified != DI_OK && notified != DI_POLLEDDEVICE) {
        // The effects belong to the device and are released before it; then the slot is blanked
        // for the next candidate.
        for (PAD_MOTOR &motor : pad->motors) {
            if (motor.effect) motor.effect->Release();
        }
        device->Release();
        CloseHandle(event);
        *pad = PAD_RECORD();
        LogTextUtf16(L"ジョイパッドイベントのセットアップが失敗しました\n");
        return DIENUM_CONTINUE;
    }
    device->Acquire();
    pad->device = device;
    pad->event = event;
    devices.padCount++;
    LogTextUtf16(L"ジョイパッドの追加は正常に終了しました\n");
    // Ends the enumeration as soon as the last slot is taken.
    return devices.padCount < kMaxPads ? DIENUM_CONTINUE : DIENUM_STOP;
}

// Gives DirectInput a callback of the type it expects and passes the call to WinEnumPadCallback,
// which takes an untyped pointer.
BOOL CALLBACK EnumPadThunk(const DIDEVICEINSTANCEW *instance, void *context) {
    return WinEnumPadCallback(instance, context);
}

// Sends both motor speeds in one call, and only when one of them changed. An inactive window
// forces both to 0.
void ApplyXInputVibration(PAD_RECORD *pad, int active) {
    if (!devices.xinputSetState) return;
    int speeds[2];
    for (int motor = 0; motor < 2; motor++) {
        const PAD_MOTOR &state = pad->motors[motor];
        // Scales power from 0 to 10000 up to the 16-bit XInput range: 5000 becomes 32767.
        speeds[motor] = (active && state.playing) ? state.power * 0xFFFF / 10000 : 0;
    }
    if (speeds[0] == pad->motors[0].lastPower && speeds[1] == pad->motors[1].lastPower) return;
    XINPUT_VIBRATION vibration = {static_cast<WORD>(speeds[0]), static_cast<WORD>(speeds[1])};
    devices.xinputSetState(static_cast<DWORD>(pad->xinputIndex), &vibration);
    // Here lastPower holds the scaled speed, while ApplyEffectVibration keeps the unscaled power
    // in it, so the two must not be mixed for one pad.
    pad->motors[0].lastPower = speeds[0];
    pad->motors[1].lastPower = speeds[1];
}

// Acts only on a change of power: zero stops the effect, anything above it updates the strength.
void ApplyEffectVibration(PAD_MOTOR *motor) {
    if (!motor->effect) return;
    int power = motor->playing ? motor->power : 0;
    if (power == motor->lastPower) return;
    if (power <= 0) {
        motor->effect->Stop();
    } else {
        DIPERIODIC periodic = {static_cast<DWORD>(power), 0, 0, 1500000};
        DIEFFECT effect = {};
        effect.dwSize = sizeof(effect);
        effect.dwFlags = DIEFF_OBJECTOFFSETS;
        effect.cbTypeSpecificParams = sizeof(periodic);
        effect.lpvTypeSpecificParams = &periodic;
        motor->effect->SetParameters(&effect, DIEP_TYPESPECIFICPARAMS);
        // Start would play the effect from its beginning again, so it is called only when coming
        // from a stopped state.
        if (motor->lastPower <= 0) motor->effect->Start(INFINITE, 0);
    }
    motor->lastPower = power;
}

}  // namespace

// Does nothing if input is already running or starting. It tries DirectInput first and falls back
// to winmm joysticks, and the result is that of the keyboard step, or 0 with winmm.
int WinInitInputDevices() {
    if (devices.directInput || devices.starting) return 0;
    // These two settings may have been made before start-up, so they are saved across the reset of
    // the whole state.
    int notUsed = devices.directInputNotUsed;
    int forceFeedbackOff = devices.forceFeedbackOff;
    devices = INPUT_DEVICE_STATE();
    devices.directInputNotUsed = notUsed;
    devices.forceFeedbackOff = forceFeedbackOff;
    devices.directInput8 = 1;
    devices.starting = 1;
    BuildDataFormats();
    if (!devices.directInputNotUsed) {
        LogTextUtf16(L"DirectInput関係初期化処理\n");
        IncreaseLogIndent();
    }
    LoadXInput();
    int keyboardResult = 0;
    if (CreateDirectInput() == 0) {
        PumpMessagesInner();
        // The window and DirectInput must exist by now, since device creation uses both.
        InitPads();
        CreateMouseDevice();
        devices.lastKeyRefresh = timeGetTime();
        keyboardResult = CreateKeyboardDevice();
        DecreaseLogIndent();
        LogTextUtf16(L"DirectInput 関連の初期化は正常に終了しました\n");
    } else {
        LogTextUtf16(L"DirectInput を使用しません。\n");
        DecreaseLogIndent();
        devices.directInputNotUsed = 1;
        StartWinmmJoysticks();
    }
    // Built only once, so a mapping already in place survives a later restart of the devices.
    if (!keyToPadBuilt) BuildDefaultKeyToPad();
    devices.starting = 0;
    return keyboardResult;
}

// With winmm only the marker needs clearing. Otherwise the pads, keyboard and mouse go first and
// the DirectInput object last, and the null pointer left behind allows a new start.
int WinTerminateInputDevices() {
    if (!devices.directInput) return 0;
    if (devices.directInput == kJoystickMarker) {
        LogTextUtf16(L"入力関連の終了処理... 完了\n");
        devices.directInput = nullptr;
        return 0;
    }
    LogTextUtf16(L"DirectInput 関連の終了処理... 完了\n");
    // Must come while devices.directInput is still set, because WinReleasePads does nothing
    // without it.
    WinReleasePads();
    if (devices.keyboard) {
        devices.keyboard->SetEventNotification(nullptr);
        devices.keyboard->Unacquire();
        devices.keyboard->Release();
        devices.keyboard = nullptr;
    }
    // Closed after the keyboard is released, so the device no longer holds the handle.
    if (devices.keyboardEvent) CloseHandle(devices.keyboardEvent);
    devices.keyboardEvent = nullptr;
    if (devices.mouse) {
        devices.mouse->Unacquire();
        devices.mouse->Release();
        devices.mouse = nullptr;
    }
    devices.directInput->Release();
    devices.directInput = nullptr;
    // The XInput library runs a device thread of its own that can wake after an unload and
    // run code that is gone: the library stays loaded until the process ends.
    devices.xinputLibrary = nullptr;
    devices.xinputGetState = nullptr;
    devices.xinputSetState = nullptr;
    return 0;
}

// Returns 1 when the key state was refreshed and 0 when the previous state still stands.
int WinPollKeyboard(int pumpFirst) {
    if (UsesWin32Keyboard()) return PollWin32Keyboard(pumpFirst);
    return PollDirectInputKeyboard(pumpFirst);
}

// Bit 0 is left, bit 1 right and bit 2 middle, so left and middle together give 5. Before Vista
// the DirectInput mouse is read, which can also report further buttons in higher bits.
int WinGetMouseButtons() {
    if (devices.mouse && GetWinState()->systemInfo.windowsVersion < WINDOWS_VERSION_VISTA) {
        return ReadDirectInputMouseButtons();
    }
    UpdateInputState(1);
    // If no Windows snapshot has been stored yet, the buttons are read directly for this call and
    // nothing is kept.
    if (!devices.win32MouseValid) {
        BYTE keys[256];
        if (!GetKeyboardState(keys)) return 0;
        return (keys[VK_LBUTTON] >> 7) | ((keys[VK_RBUTTON] >> 7) << 1) | ((keys[VK_MBUTTON] >> 7) << 2);
    }
    return devices.mouseLeft | (devices.mouseRight << 1) | (devices.mouseMiddle << 2);
}

// Rebuilds the pad list from nothing. XInput pads must be added before the DirectInput
// enumeration, because the duplicate check in AddDirectInputPad looks for them. Returns -1 without
// a real DirectInput object.
int WinSetupPads() {
    if (!HasDirectInput()) return -1;
    WinReleasePads();
    LogTextUtf16(L"ジョイパッドの初期化... \n");
    devices.padCount = 0;
    for (DWORD user = 0; devices.xinputGetState && user < 4; user++) {
        XINPUT_STATE state;
        // Empty user places are skipped, so pad index and user number can differ: a lone
        // controller at user 2 becomes pad 0 with xinputIndex 2.
        if (devices.xinputGetState(user, &state) != ERROR_SUCCESS) continue;
        PAD_RECORD *pad = &devices.pads[devices.padCount++];
        *pad = PAD_RECORD();
        LogFormatUtf16(L"ジョイパッドナンバー %d は Xbox360 Controller です", devices.padCount);
        pad->xinputIndex = static_cast<int>(user);
        pad->deadZone = kPadDeadZone;
        ResetMotors(pad);
        lstrcpyW(pad->productName, L"Controller (XBOX 360 For Windows)");
        lstrcpyW(pad->instanceName, L"Controller (XBOX 360 For Windows)");
    }
    devices.directInput->EnumDevices(DI8DEVCLASS_GAMECTRL, EnumPadThunk, nullptr, DIEDFL_ATTACHEDONLY);
    return 0;
}

BOOL CALLBACK WinEnumPadCallback(const void *instance, void *) {
    // XInput pads may have filled the list before the enumeration starts, so the room is checked
    // before a slot is written.
    if (devices.padCount >= kMaxPads) return DIENUM_STOP;
    return AddDirectInputPad(static_cast<const DIDEVICEINSTANCEW *>(instance));
}

int WinReleasePads() {
    if (!HasDirectInput()) return -1;
    for (int at = 0; at < devices.padCount; at++) {
        PAD_RECORD &pad = devices.pads[at];
        if (pad.device) {
            // The device has to be unacquired first, as DirectInput does not accept a change of
            // event on an acquired one.
            pad.device->Unacquire();
            pad.device->SetEventNotification(nullptr);
        }
        for (PAD_MOTOR &motor : pad.motors) {
            if (!motor.effect) continue;
            motor.effect->Stop();
            motor.effect->Release();
        }
        // Order matters here: effects are released before their device, and the event is closed
        // once the device is gone.
        if (pad.device) pad.device->Release();
        if (pad.event) CloseHandle(pad.event);
        pad = PAD_RECORD();
    }
    devices.padCount = 0;
    return 0;
}

// Refreshes device access for the current window state. Pads are exclusive while the window is
// active, as vibration requires, and shared in the background otherwise; XInput pads have no
// device and are skipped.
int WinReacquireInputDevices() {
    if (!HasDirectInput()) return 0;
    int active = WinIsWindowActive();
    for (int at = 0; at < devices.padCount; at++) {
        IDirectInputDevice8W *device = devices.pads[at].device;
        if (!device) continue;
        // The cooperative level can be changed only while the device is not acquired.
        device->Unacquire();
        device->SetCooperativeLevel(WinGetMainWindow(), active ? (DISCL_EXCLUSIVE | DISCL_FOREGROUND)
                                                                : (DISCL_NONEXCLUSIVE | DISCL_BACKGROUND));
        device->Acquire();
    }
    if (devices.keyboard) {
        devices.keyboard->Unacquire();
        devices.keyboard->Acquire();
    }
    return 0;
}

// Brings the motors in line with the stored requests. XInput pads are driven through their own
// call, the others through DirectInput effects.
int WinApplyPadVibration() {
    if (!HasDirectInput()) return 0;
    int active = WinIsWindowActive();
    for (int at = 0; at < devices.padCount; at++) {
        PAD_RECORD *pad = &devices.pads[at];
        if (pad->xinputIndex >= 0) {
            ApplyXInputVibration(pad, active);
            continue;
        }
        for (PAD_MOTOR &motor : pad->motors) {
            if (!active && motor.effect && motor.playing) motor.effect->Stop();
            if (active) ApplyEffectVibration(&motor);
        }
    }
    // An inactive window cancels the requests, so vibration does not resume by itself when focus
    // returns. This comes after the loop above, which still needs playing to know which effects to
    // stop.
    if (!active) {
        for (int at = 0; at < devices.padCount; at++) {
            for (PAD_MOTOR &motor : devices.pads[at].motors) motor.playing = 0;
        }
    }
    return 0;
}

// An XInput pad is taken to have both motors; a DirectInput pad has one only where its effect was
// created.
int WinPadHasMotor(PAD_RECORD *pad, int motor) {
    if (!pad || motor < 0 || motor > 1) return 0;
    if (pad->xinputIndex >= 0) return 1;
    return (pad->device && pad->motors[motor].effect) ? 1 : 0;
}

// Starts the input system when it is needed before start-up, but not once closing has been
// requested.
int InputNotStartedFallback() {
    if (WinGetCloseRequested()) return 0;
    return InitInputSystem();
}

int NoOpReturnZero() { return 0; }

const uint8_t *WinGetKeyState() { return devices.keyState; }
int WinGetPadCount() { return devices.padCount; }
// The index is not checked, so callers must keep it from 0 to kMaxPads - 1.
PAD_RECORD *WinGetPad(int index) { return &devices.pads[index]; }
int WinHasInputDevices() { return HasDirectInput(); }
const VIRTUAL_KEY_ROW *WinGetVirtualKeyTable() { return kVirtualKeyTable; }

// Out-of-range arguments give -1, the same value as an empty place in the table, so callers can
// treat both as no key.
int WinGetKeyToPad(int pad, int button, int which) {
    if (pad < 0 || pad >= kMaxPads || button < 0 || button >= 32 || which < 0 || which > 1) return -1;
    return keyToPad[pad][button][which];
}

}  // namespace Ruvio
