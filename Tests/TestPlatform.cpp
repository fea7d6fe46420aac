// The test machine itself: the locale, a real window, Direct3D and captured sound output.
// Every other test relies on these, so a broken set-up shows here first.
#include "TestSupport.h"

#include <gtest/gtest.h>
#include <windows.h>
#include <d3d11.h>
#include <d3d9.h>
#include <mmsystem.h>
#include <mmreg.h>
#include <dsound.h>
#include <cmath>
#include <vector>

// RUVIO_TEST_NEEDS_WINDOW

namespace {

// Code page 932 is the Windows page for Japanese Shift-JIS. Both pages are checked because narrow
// strings can be converted through either of them.
TEST(Platform, JapaneseCodePagesAreActive) {
    EXPECT_EQ(GetACP(), 932u);
    EXPECT_EQ(GetOEMCP(), 932u);
}

LRESULT CALLBACK PlainWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    return DefWindowProcW(window, message, wParam, lParam);
}

HWND CreatePlainWindow() {
    WNDCLASSEXW windowClass = {};
    windowClass.cbSize = sizeof(windowClass);
    windowClass.lpfnWndProc = PlainWindowProc;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.lpszClassName = L"RuvioPlatformTest";
    RegisterClassExW(&windowClass);
    HWND window = CreateWindowExW(0, L"RuvioPlatformTest", L"platform", WS_OVERLAPPEDWINDOW, 0, 0, 320, 240,
                                  nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
    ShowWindow(window, SW_SHOW);
    UpdateWindow(window);
    // Draining the queue lets the messages raised by showing the window be handled before the
    // caller asks for the foreground window. PeekMessageW returns at once on an empty queue, so
    // the loop ends without waiting.
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
    return window;
}

TEST(Platform, WindowBecomesForeground) {
    HWND window = CreatePlainWindow();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(GetForegroundWindow(), window);
    DestroyWindow(window);
}

TEST(Platform, Direct3D11DeviceIsCreated) {
    ID3D11Device *device = nullptr;
    // No list of feature levels is passed, so the runtime takes the highest of its default ones
    // that the adapter offers; the test then accepts 10_0 or better.
    D3D_FEATURE_LEVEL level = {};
    HRESULT result = D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, nullptr, 0,
                                       D3D11_SDK_VERSION, &device, &level, nullptr);
    ASSERT_TRUE(SUCCEEDED(result));
    EXPECT_GE(level, D3D_FEATURE_LEVEL_10_0);
    device->Release();
}

TEST(Platform, Direct3D9IsCreated) {
    IDirect3D9 *d3d = Direct3DCreate9(D3D_SDK_VERSION);
    ASSERT_NE(d3d, nullptr);
    d3d->Release();
}

// Plays half a second of a 441 Hz tone and finds it in the captured output.
TEST(Platform, SoundOutputIsCaptured) {
    std::string capture = RuvioTest::HostPathFromEnvironment("RUVIO_SOUND_CAPTURE");
    ASSERT_FALSE(capture.empty()) << "run through the test runner, which sets up the sound capture";

    IDirectSound8 *sound = nullptr;
    ASSERT_TRUE(SUCCEEDED(DirectSoundCreate8(nullptr, &sound, nullptr)));
    ASSERT_TRUE(SUCCEEDED(sound->SetCooperativeLevel(GetDesktopWindow(), DSSCL_PRIORITY)));

    WAVEFORMATEX format = {};
    format.wFormatTag = WAVE_FORMAT_PCM;
    format.nChannels = 1;
    format.nSamplesPerSec = 44100;
    format.wBitsPerSample = 16;
    // One channel of 16 bits makes 2 bytes a frame, and 44100 x 2 gives the 88200 bytes a second.
    format.nBlockAlign = 2;
    format.nAvgBytesPerSec = 88200;
    std::vector<short> samples(22050);
    for (size_t i = 0; i < samples.size(); i++)
        samples[i] = static_cast<short>(12000 * std::sin(2 * 3.14159265358979 * 441.0 * i / 44100.0));

    DSBUFFERDESC description = {};
    description.dwSize = sizeof(description);
    // Global focus keeps the buffer audible although the test owns no focused window.
    description.dwFlags = DSBCAPS_GLOBALFOCUS | DSBCAPS_GETCURRENTPOSITION2;
    description.dwBufferBytes = static_cast<DWORD>(samples.size() * 2);
    description.lpwfxFormat = &format;
    IDirectSoundBuffer *buffer = nullptr;
    ASSERT_TRUE(SUCCEEDED(sound->CreateSoundBuffer(&description, &buffer, nullptr)));
    void *part1 = nullptr;
    void *part2 = nullptr;
    DWORD size1 = 0, size2 = 0;
    // The lock starts at 0 and spans the whole buffer, so it does not wrap: the first part holds
    // all 44100 bytes and only that part is filled.
    ASSERT_TRUE(SUCCEEDED(buffer->Lock(0, description.dwBufferBytes, &part1, &size1, &part2, &size2, 0)));
    memcpy(part1, samples.data(), size1);
    buffer->Unlock(part1, size1, part2, size2);
    buffer->Play(0, 0, 0);
    // Play returns at once, so the test waits for as long as the tone lasts before stopping.
    Sleep(500);
    buffer->Stop();
    buffer->Release();
    sound->Release();

    std::vector<unsigned char> bytes = RuvioTest::ReadWholeFile(RuvioTest::WinePath(capture));
    size_t floats = bytes.size() / 4;
    ASSERT_GT(floats, 1000u);
    // The capture is read as 32-bit floats. A sine of amplitude 12000 peaks near 12000 / 32768 =
    // 0.37 of full scale, which leaves room above the limit of 0.2. Values that are not finite are
    // skipped because an infinity would win every comparison.
    float peak = 0;
    for (size_t i = 0; i < floats; i++) {
        float value;
        memcpy(&value, &bytes[i * 4], 4);
        if (std::isfinite(value)) peak = std::max(peak, std::fabs(value));
    }
    EXPECT_GT(peak, 0.2f) << "the captured output is silent";
}

}  // namespace
