// Basic types and macros shared by every module of the engine.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Ruvio {

// Every allocation and lock names the caller's source file and line.
#define RV_HERE __FILE__, __LINE__

// A local date and time: from the clock or from file times.
struct DATE_TIME {
    int Year;
    int Month;
    int Day;
    int Hour;
    int Minute;
    int Second;
};

// A 4-byte colour in memory order blue, green, red, alpha.
struct COLOR_BGRA8 {
    uint8_t Blue;
    uint8_t Green;
    uint8_t Red;
    uint8_t Alpha;
};

}  // namespace Ruvio
