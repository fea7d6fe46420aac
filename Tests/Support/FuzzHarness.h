// Mutation fuzzing of the engine's parsers of outside bytes, inside one test program.
//
// Each run is bounded and repeatable: a fixed seed and a fixed number of mutated inputs per fixture,
// so that CI stays fast and a failure comes back on the next run. RUVIO_FUZZ_ROUNDS in the
// environment sets the number of rounds for a longer run by hand.
#pragma once

#include <functional>
#include <random>
#include <string>
#include <vector>

namespace RuvioTest {

using FuzzBytes = std::vector<unsigned char>;

struct FUZZ_FIXTURE {
    std::string Name;
    FuzzBytes Bytes;
};

struct FUZZ_LIMITS {
    int Rounds = 300;        // mutated inputs per fixture
    unsigned Seed = 20261216;
    int HangSeconds = 30;    // one input that takes longer ends the program as hung
    // What the engine allocator may hold, or be asked for, at once for one input (a refused request
    // counts); the same for the C runtime's heap, where the libraries the engine calls allocate;
    // and how far the process's committed memory may grow while one input runs.
    unsigned AllocCeilingBytes = 320u << 20;
    unsigned LibraryCeilingBytes = 64u << 20;
    unsigned ProcessGrowthCeilingBytes = 512u << 20;
    // Off where `parse` itself keeps what it is given, in blocks of the C runtime's heap.
    bool LibraryLeaksChecked = true;
};

// One random change of `bytes`: bit flips, bytes set to boundary values, a 16- or 32-bit field set
// to 0, a small or a huge value, a span repeated or removed, or the tail cut off.
void MutateFuzzInput(std::mt19937 &random, FuzzBytes &bytes);

// Mutated copies of each fixture, made for the given number of rounds; a starting point for a
// target that drives `parse` itself.
std::vector<FuzzBytes> MakeMutations(const FuzzBytes &fixture, unsigned seed, int rounds);

// Feeds `parse` each fixture unchanged and then `Rounds` mutations of it. After each input the
// engine allocator must hold exactly the blocks it held before and the C runtime's heap no more
// than before, and neither they nor the process may have grown past the ceilings; a watchdog ends the program when one input hangs. An input that
// fails, hangs or crashes is written to the test's working folder, named after its fixture and
// round, so that it can become a fixture of its own. Returns the number of inputs tried.
int RunMutationLoop(const std::vector<FUZZ_FIXTURE> &fixtures, const FUZZ_LIMITS &limits,
                    const std::function<void(const FuzzBytes &input)> &parse);

// The rounds to run: RUVIO_FUZZ_ROUNDS when set, else `rounds`.
int FuzzRounds(int rounds);

// A fixture file read whole; the test fails when it is missing or empty.
FUZZ_FIXTURE ReadFuzzFixture(const std::wstring &path, const std::string &name);

}  // namespace RuvioTest
