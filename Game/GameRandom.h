// The game's own random numbers: never seeded, so every run spawns the same figures.
#pragma once

#include <cstdint>

class GameRandom {
public:
    int Next() {
        state = state * 214013u + 2531011u;
        return static_cast<int>((state >> 16) & 0x7FFF);
    }

private:
    uint32_t state = 1;
};

extern GameRandom gameRandom;
