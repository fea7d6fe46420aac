// The mutation harness itself: it must see a leak and a runaway request, or every fuzz target that
// passes on it proves nothing.
#include "FuzzHarness.h"
#include "RvMemory.h"

#include <cstdlib>

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <windows.h>

using namespace RuvioTest;

namespace {

const std::vector<FUZZ_FIXTURE> kOneFixture = {{"plain", FuzzBytes(64, 'a')}};

FUZZ_LIMITS FewRounds() {
    FUZZ_LIMITS limits;
    limits.Rounds = 20;
    return limits;
}

void LeakOnTheThirdMutation(const FuzzBytes &) {
    static int calls = 0;
    if (++calls == 4) Ruvio::AllocTracked(16, RV_HERE);
}

void AskForFourMegabytes(const FuzzBytes &input) {
    if (input.size() > 8) return;
    void *block = Ruvio::AllocTracked(4 << 20, RV_HERE);
    Ruvio::FreeTracked(block);
}

// What a library does with the C runtime's heap; the block is kept where the compiler cannot drop it.
void *volatile runtimeBlock = nullptr;

void LeakARuntimeBlockOnTheThirdMutation(const FuzzBytes &) {
    static int calls = 0;
    if (++calls == 4) runtimeBlock = std::malloc(16);
}

void AskTheRuntimeForFourMegabytes(const FuzzBytes &input) {
    if (input.size() > 8) return;
    runtimeBlock = std::calloc(4 << 20, 1);
    std::free(runtimeBlock);
}

}  // namespace

TEST(FuzzHarness, MutationsAreRepeatableAndChangeTheInput) {
    FuzzBytes fixture(256, 0x55);
    std::vector<FuzzBytes> first = MakeMutations(fixture, 7, 50), second = MakeMutations(fixture, 7, 50);
    EXPECT_EQ(first, second);
    int changed = 0;
    for (const FuzzBytes &input : first) changed += input != fixture;
    EXPECT_GE(changed, 45);
}

TEST(FuzzHarness, ALeakedBlockFailsTheLoop) {
    EXPECT_NONFATAL_FAILURE(RunMutationLoop(kOneFixture, FewRounds(), LeakOnTheThirdMutation),
                            "blocks more are allocated");
}

TEST(FuzzHarness, ARequestPastTheCeilingFailsTheLoop) {
    FUZZ_LIMITS limits = FewRounds();
    limits.Rounds = 400;  // enough for a cut to leave at most 8 bytes
    limits.AllocCeilingBytes = 1 << 20;
    EXPECT_NONFATAL_FAILURE(RunMutationLoop(kOneFixture, limits, AskForFourMegabytes), "bytes of the engine's heaps");
}

// The same for the blocks of the C runtime's heap, where the libraries the engine calls allocate.
TEST(FuzzHarness, ARuntimeBlockLeakedOrPastTheCeilingFailsTheLoop) {
    EXPECT_NONFATAL_FAILURE(RunMutationLoop(kOneFixture, FewRounds(), LeakARuntimeBlockOnTheThirdMutation),
                            "blocks more of the C runtime's heap");
    std::free(runtimeBlock);
    FUZZ_LIMITS limits = FewRounds();
    limits.Rounds = 400;
    limits.LibraryCeilingBytes = 1 << 20;
    EXPECT_NONFATAL_FAILURE(RunMutationLoop(kOneFixture, limits, AskTheRuntimeForFourMegabytes),
                            "bytes of the C runtime's heap");
}

TEST(FuzzHarness, TheUnchangedFixtureComesFirstThenEveryRound) {
    std::vector<FuzzBytes> seen;
    FUZZ_LIMITS limits = FewRounds();
    limits.LibraryLeaksChecked = false;
    int tried = RunMutationLoop(kOneFixture, limits, [&](const FuzzBytes &input) { seen.push_back(input); });
    EXPECT_EQ(tried, 20);
    ASSERT_EQ(seen.size(), 21u);
    EXPECT_EQ(seen[0], kOneFixture[0].Bytes);
}

// The watchdog ends the program when one input runs past the hang limit, and keeps that input.
TEST(FuzzHarness, AnInputThatNeverReturnsEndsTheProgram) {
    EXPECT_EXIT(
        {
            FUZZ_LIMITS limits = FewRounds();
            limits.HangSeconds = 1;
            RunMutationLoop(kOneFixture, limits, [](const FuzzBytes &input) {
                if (input.size() != 64) Sleep(INFINITE);
            });
        },
        testing::ExitedWithCode(3), "an input hung; the input is saved as .*fuzz-plain-round");
}
