/*
 * Keeps each voice's samples in a heap TEST_VOICE that hangs on the voice's Platform.Object,
 * behind the same table of operations a real output fills. TCreate makes that object and TRelease
 * deletes it; the operations that go through Tv need it to exist. Nothing plays by itself: TPlay
 * only sets flags, and a test calls Play to move the cursor. The global testOutput is shared by
 * all voices, carries the failures a test asks for and counts releases.
 */
#include "SoundTestOutput.h"

using namespace Ruvio;

namespace RuvioTest {

TEST_OUTPUT_STATE testOutput;

TEST_VOICE *Tv(SOUND_VOICE *voice) { return static_cast<TEST_VOICE *>(voice->Platform.Object); }

namespace {

int TInit() {
    if (testOutput.FailInit) return -1;
    testOutput.Ready = true;
    return 0;
}
int TTerminate() {
    testOutput.Ready = false;
    return 0;
}
int TIsReady() { return testOutput.Ready ? 1 : 0; }
int TNothing() { return 0; }
int TCreate(SOUND_VOICE *voice, int bytes, const WAVEFORMATEX *, SOUND_VOICE *source, int) {
    // A voice made from another takes its size from the source, not from the bytes argument: 1000
    // samples of 4 bytes make 4000. Only the size is taken over, not the samples.
    if (source) bytes = source->Length * source->Format.nBlockAlign;
    if (bytes <= 0 || bytes >= testOutput.FailCreateAtOrAbove) return -1;
    TEST_VOICE *test = new TEST_VOICE;
    // The filler is not zero, so bytes that were never written can be told from zeroed silence.
    test->Data.assign(static_cast<size_t>(bytes), 0xEE);
    voice->Platform = SOUND_VOICE_PLATFORM{};
    voice->Platform.Object = test;
    return 0;
}
int TInit3D(SOUND_VOICE *, SOUND_VOICE *, int) { return 0; }
int TRelease(SOUND_VOICE *voice) {
    delete Tv(voice);
    voice->Platform.Object = nullptr;
    testOutput.Releases++;
    return 0;
}
int TIsCreated(SOUND_VOICE *voice) { return voice->Platform.Object ? 1 : 0; }
int TPlaying(SOUND_VOICE *voice) { return Tv(voice)->Playing; }
int TPlay(SOUND_VOICE *voice, int loop) {
    Tv(voice)->Playing = 1;
    Tv(voice)->Loop = loop;
    Tv(voice)->Plays++;
    return 0;
}
int TStop(SOUND_VOICE *voice, int) {
    Tv(voice)->Playing = 0;
    return 0;
}
int TGetPosition(SOUND_VOICE *voice, int *play, int *write) {
    if (play) *play = Tv(voice)->Cursor;
    if (write) *write = Tv(voice)->Cursor;
    return 0;
}
int TSetPosition(SOUND_VOICE *voice, int bytes) {
    Tv(voice)->Cursor = bytes;
    return 0;
}
int TGetFrequency(SOUND_VOICE *, int *) { return SOUND_PLATFORM_DEFERS; }
int TSetFrequency(SOUND_VOICE *voice, int hz) {
    Tv(voice)->Frequency = hz;
    return 0;
}
int TSetVolume(SOUND_VOICE *) { return 0; }
int TLock(SOUND_VOICE *voice, int offset, int bytes, void **region1, int *size1, void **region2, int *size2) {
    std::vector<uint8_t> &data = Tv(voice)->Data;
    int size = static_cast<int>(data.size());
    if (offset < 0 || offset >= size || bytes > size) return -1;
    // The buffer is a ring, so a range past its end comes back in two parts. With 100 bytes,
    // offset 80 and 50 wanted, the first region is the 20 bytes at 80 and the second the 30 bytes
    // from the start. Without a wrap the second is null with size 0.
    int first = bytes < size - offset ? bytes : size - offset;
    *region1 = data.data() + offset;
    *size1 = first;
    *region2 = bytes > first ? data.data() : nullptr;
    *size2 = bytes - first;
    return 0;
}
// TLock hands out pointers into Data itself, so there is nothing to copy back.
int TUnlock(SOUND_VOICE *, void *, int, void *, int) { return 0; }
int TUpdate3D(SOUND_VOICE *voice, int) {
    Tv(voice)->Updates3D++;
    return 0;
}
int TSet3DVector(SOUND_VOICE *, VEC3_F) { return 0; }
int TSet3DRadius(SOUND_VOICE *, float) { return 0; }
int TReverbTail(SOUND_VOICE *) { return -1; }

}  // namespace

// Entries are matched to the struct's members by position, so their order matters.
const SOUND_OUTPUT_OPERATIONS kTestOutput = {
    TInit,      TTerminate,    TIsReady,      TNothing,     TNothing,   TCreate,      TInit3D,    TRelease,
    TIsCreated, TPlaying,      TPlay,         TStop,        TGetPosition, TSetPosition, TGetFrequency,
    TSetFrequency, TSetVolume, TLock,         TUnlock,      TUpdate3D,  TSet3DVector, TSet3DRadius,
    TSet3DVector, TReverbTail,
};

void Play(SOUND_VOICE *voice, int bytes) {
    TEST_VOICE *test = Tv(voice);
    int size = static_cast<int>(test->Data.size());
    if (!test->Playing) return;
    // Reaching the end exactly counts as passing it. In a buffer of 100, a cursor at 90 moved by
    // 30 lands on 20 when looping; otherwise it returns to 0 and the voice stops.
    int cursor = test->Cursor + bytes;
    if (cursor >= size) {
        if (test->Loop) {
            cursor %= size;
        } else {
            cursor = 0;
            test->Playing = 0;
        }
    }
    test->Cursor = cursor;
}

}  // namespace RuvioTest
