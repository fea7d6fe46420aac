// Key-input strings and the IME.
#pragma once

#include "RvCommon.h"

#include <windows.h>

namespace Ruvio {

// The key-input module's IME settings that the window layer reads and writes.
struct KEY_INPUT_IME_STATE {
    int useIme;
    int imeOpen;
    int imeSequence;
};

KEY_INPUT_IME_STATE *GetKeyInputImeState();
int InitTextInputState();
int UpdateActiveKeyInput();
int PushInputChar(int utf16Unit);
LRESULT WinHandleImeMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
int DeleteAllKeyInputHandles();

}  // namespace Ruvio
