#include "EngineTestSupport.h"

#include "RvGraphics.h"
#include "RvGraphicsApiChoice.h"
#include "RvSystemWin.h"
#include "RvWindow.h"
#include "TestSupport.h"

#include <png.h>

namespace RuvioTest {

void StartEngineOnDevice(int direct3D9, int width, int height) {
    Ruvio::SetUseDirect3D9(direct3D9);
    Ruvio::ChangeWindowMode(1);
    Ruvio::SetScreenMode(width, height, 32, 60);
    Ruvio::InitEngine();
}

void EndEngineOnDevice() {
    Ruvio::EndEngine();
    Ruvio::SetUseDirect3D9(0);
}

void StartEngineInSoftware() {
    Ruvio::SetUseHardwareRendering(0);
    Ruvio::ChangeWindowMode(1);
    Ruvio::SetScreenMode(64, 48, 32, 60);
    Ruvio::InitEngine();
}

void EndEngineInSoftware() {
    Ruvio::EndEngine();
    Ruvio::SetUseHardwareRendering(1);
}

// A 0xAARRGGBB pixel lies in memory as blue, green, red, alpha: PNG's BGRA layout.
std::wstring WritePngFile(const std::string &name, int width, int height, const std::vector<uint32_t> &argb) {
    png_image image = {};
    image.version = PNG_IMAGE_VERSION;
    image.width = width;
    image.height = height;
    image.format = PNG_FORMAT_BGRA;
    png_alloc_size_t size = 0;
    png_image_write_to_memory(&image, nullptr, &size, 0, argb.data(), 0, nullptr);
    std::vector<uint8_t> bytes(size);
    png_image_write_to_memory(&image, bytes.data(), &size, 0, argb.data(), 0, nullptr);
    std::wstring path = TestDir() + L"\\" + std::wstring(name.begin(), name.end());
    WriteWholeFile(path, bytes.data(), size);
    return path;
}

}  // namespace RuvioTest
