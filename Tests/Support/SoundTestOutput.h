// A sound output for tests: voices are plain memory with a play cursor the test moves, so the
// sound module's rules can be checked byte for byte without a device.
#pragma once

#include "RvSoundInternal.h"

#include <vector>

namespace RuvioTest {

struct TEST_VOICE {
    std::vector<uint8_t> Data;
    int Cursor = 0;
    int Playing = 0;
    int Loop = 0;
    int Plays = 0;
    int Frequency = 0;
    int Updates3D = 0;
};

struct TEST_OUTPUT_STATE {
    bool Ready = false;
    bool FailInit = false;
    int FailCreateAtOrAbove = 0x7FFFFFFF;  // voices of this many bytes or more cannot be made
    int Releases = 0;
};

extern TEST_OUTPUT_STATE testOutput;
extern const Ruvio::SOUND_OUTPUT_OPERATIONS kTestOutput;

TEST_VOICE *Tv(Ruvio::SOUND_VOICE *voice);

// Moves a voice's cursor as the device would: a looping voice wraps, another stops at its end.
void Play(Ruvio::SOUND_VOICE *voice, int bytes);

}  // namespace RuvioTest
