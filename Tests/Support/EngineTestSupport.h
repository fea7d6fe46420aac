// What the test programs that start the engine share: the engine started in a window on the device
// of choice, and pictures written as PNG files for the loaders to read.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace RuvioTest {

// Starts the engine in a window of width x height at 32-bit colour: on Direct3D 9 when direct3D9 is
// set, else on the first device that starts. EndEngineOnDevice ends it and clears that choice.
void StartEngineOnDevice(int direct3D9, int width, int height);
void EndEngineOnDevice();

// Starts the engine in a 64 x 48 window drawing with the software rasterizer, for tests that bring a
// device up themselves or need none; EndEngineInSoftware ends it and allows hardware drawing again.
void StartEngineInSoftware();
void EndEngineInSoftware();

// The draw screen's top-left width x height pixels as 0x00RRGGBB, read in one lock after the
// pending draws; a few of them are read again one by one, which must give the same values.
std::vector<uint32_t> ReadDrawScreen(int width, int height);

// Writes 0xAARRGGBB pixels, row by row, as a PNG file in the test's folder; returns its Windows path.
std::wstring WritePngFile(const std::string &name, int width, int height, const std::vector<uint32_t> &argb);

}  // namespace RuvioTest
