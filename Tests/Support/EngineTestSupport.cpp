/*
 * Starts and ends the engine for tests, reads the draw screen back as plain pixels and writes PNG
 * pictures with libpng. The start functions choose device, window mode and size before InitEngine;
 * each end function ends the engine first and only then changes its device switch, ready for the
 * next start.
 */
#include "EngineTestSupport.h"

#include "RvBaseImage.h"
#include "RvGraphics.h"
#include "RvGraphicsApiChoice.h"
#include "RvSystemWin.h"
#include "RvWindow.h"
#include "TestSupport.h"

#include <gtest/gtest.h>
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

std::vector<uint32_t> ReadDrawScreen(int width, int height) {
    Ruvio::FlushDrawBatches();
    // Full size even when the lock fails, so callers can still index it; the picture is then all
    // white and a failure is already recorded.
    std::vector<uint32_t> out((size_t)width * height, 0xFFFFFF);
    RECT all = {0, 0, width, height};
    Ruvio::IMAGE_BUFFER image = {};
    if (Ruvio::LockDrawScreenImage(&all, &image, -1, 0, 0, 0) != 0) {
        ADD_FAILURE() << "the draw screen does not lock";
        return out;
    }
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            out[(size_t)y * width + x] = Ruvio::GetImageBufferPixelArgb(&image, x, y) & 0xFFFFFF;
    Ruvio::UnlockDrawScreenImage();
    // First, middle and last pixel: for 64 x 48 these are indexes 0, 1568 and 3071, at (0, 0),
    // (32, 24) and (63, 47).
    for (int at : {0, width * (height / 2) + width / 2, width * height - 1})
        EXPECT_EQ((uint32_t)Ruvio::ReadScreenPixel(at % width, at / width) & 0xFFFFFF, out[at])
            << "pixel " << at % width << ", " << at / width;
    return out;
}

// A 0xAARRGGBB pixel lies in memory as blue, green, red, alpha: PNG's BGRA layout.
std::wstring WritePngFile(const std::string &name, int width, int height, const std::vector<uint32_t> &argb) {
    png_image image = {};
    image.version = PNG_IMAGE_VERSION;
    image.width = width;
    image.height = height;
    image.format = PNG_FORMAT_BGRA;
    png_alloc_size_t size = 0;
    // Without a buffer libpng only reports the size needed; the second call fills a buffer of that
    // size.
    png_image_write_to_memory(&image, nullptr, &size, 0, argb.data(), 0, nullptr);
    std::vector<uint8_t> bytes(size);
    png_image_write_to_memory(&image, bytes.data(), &size, 0, argb.data(), 0, nullptr);
    std::wstring path = TestDir() + L"\\" + std::wstring(name.begin(), name.end());
    WriteWholeFile(path, bytes.data(), size);
    return path;
}

}  // namespace RuvioTest
