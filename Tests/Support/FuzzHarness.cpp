#include "FuzzHarness.h"

#include "AllocationCost.h"
#include "LibraryHeap.h"
#include "RvMemory.h"
#include "TestSupport.h"

#include <gtest/gtest.h>
#include <windows.h>
#include <psapi.h>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace RuvioTest {

namespace {

// What the watchdog and the crash handler know of the input being parsed. The loop changes it
// only while holding `Lock`, and the watchdog reads it only while holding it, so the watchdog
// never sees one input's start with another's number or a save path being rewritten.
struct CURRENT_INPUT {
    const FuzzBytes *Bytes;
    std::wstring SavePath;
    LONG Running;
    LONG Number;  // counts the inputs parsed, so that the watchdog can tell one from the next
    SIZE_T StartCommit;
    int HangSeconds;
    SIZE_T GrowthCeiling;
    HANDLE StopEvent;
    CRITICAL_SECTION Lock;
};

CURRENT_INPUT current;

SIZE_T CommittedBytes() {
    PROCESS_MEMORY_COUNTERS counters = {};
    counters.cb = sizeof(counters);
    return GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof(counters)) ? counters.PagefileUsage : 0;
}

// Plain Win32 output only: this runs from the watchdog and from a crash, where the heap may be broken.
void Say(const char *text) {
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_ERROR_HANDLE), text, static_cast<DWORD>(strlen(text)), &written, nullptr);
}

void SaveCurrentInput(const char *why) {
    if (!current.Bytes) return;
    HANDLE file = CreateFileW(current.SavePath.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                              nullptr);
    if (file != INVALID_HANDLE_VALUE) {
        DWORD written = 0;
        WriteFile(file, current.Bytes->data(), static_cast<DWORD>(current.Bytes->size()), &written, nullptr);
        CloseHandle(file);
    }
    char line[1024];
    snprintf(line, sizeof(line), "fuzz: %s; the input is saved as %ls\n", why, current.SavePath.c_str());
    Say(line);
}

// Ends the program when one input runs too long or makes the process grow past its ceiling.
// An input's time is measured on the watchdog's own clock, from the check that first saw it
// running, so no time stamp taken by the loop is ever compared with a later one of its own.
DWORD WINAPI Watchdog(void *) {
    LONG seen = -1;
    DWORD seenSince = 0;
    while (WaitForSingleObject(current.StopEvent, 20) == WAIT_TIMEOUT) {
        EnterCriticalSection(&current.Lock);
        DWORD now = GetTickCount();
        const char *fault = nullptr;
        if (current.Running) {
            if (current.Number != seen) {
                seen = current.Number;
                seenSince = now;
            }
            SIZE_T commit = CommittedBytes();
            if (now - seenSince > static_cast<DWORD>(current.HangSeconds) * 1000) fault = "an input hung";
            else if (commit > current.StartCommit && commit - current.StartCommit > current.GrowthCeiling)
                fault = "an input made the process grow past its ceiling";
        }
        if (fault != nullptr) {
            SaveCurrentInput(fault);
            ExitProcess(3);
        }
        LeaveCriticalSection(&current.Lock);
    }
    return 0;
}

// A crash inside a parser: the input is kept before the test framework reports the exception.
LONG WINAPI OnFatalException(EXCEPTION_POINTERS *info) {
    switch (info->ExceptionRecord->ExceptionCode) {
    case EXCEPTION_ACCESS_VIOLATION:
    case EXCEPTION_INT_DIVIDE_BY_ZERO:
    case EXCEPTION_STACK_OVERFLOW:
    case EXCEPTION_ILLEGAL_INSTRUCTION:
    case EXCEPTION_ARRAY_BOUNDS_EXCEEDED:
    case 0xC0000374:  // heap corruption
        EnterCriticalSection(&current.Lock);
        if (current.Running) SaveCurrentInput("an input crashed the parser");
        LeaveCriticalSection(&current.Lock);
        break;
    default:
        break;
    }
    return EXCEPTION_CONTINUE_SEARCH;
}

uint32_t Pick(std::mt19937 &random, uint32_t count) { return count ? random() % count : 0; }

// Half the changes fall in the first 128 bytes, where the headers are.
size_t PickOffset(std::mt19937 &random, size_t size, size_t width) {
    if (size < width) return 0;
    size_t span = size - width + 1;
    if (random() % 2 == 0 && span > 128) span = 128;
    return Pick(random, static_cast<uint32_t>(span));
}

void SetField(FuzzBytes &bytes, size_t at, uint32_t value, size_t width) {
    for (size_t i = 0; i < width && at + i < bytes.size(); i++) bytes[at + i] = static_cast<unsigned char>(value >> (8 * i));
}

void MutateOnce(std::mt19937 &random, FuzzBytes &bytes) {
    static const uint32_t kBoundaries[] = {0, 1, 2, 0x7F, 0x80, 0xFF, 0x7FFF, 0x8000, 0xFFFF, 0x7FFFFFFF, 0x80000000u,
                                           0xFFFFFFFFu, 0x10000, 0x4000};
    size_t size = bytes.size();
    switch (random() % 8) {
    case 0:
    case 1:
        bytes[PickOffset(random, size, 1)] ^= static_cast<unsigned char>(1u << (random() % 8));
        break;
    case 2:
        bytes[PickOffset(random, size, 1)] = static_cast<unsigned char>(kBoundaries[random() % 6]);
        break;
    case 3: {
        size_t width = (random() % 2) ? 2 : 4;
        uint32_t value = (random() % 3 == 0) ? random() : kBoundaries[Pick(random, sizeof(kBoundaries) / 4)];
        SetField(bytes, PickOffset(random, size, width), value, width);
        break;
    }
    case 4: {
        size_t width = (random() % 2) ? 2 : 4;
        size_t at = PickOffset(random, size, width);
        uint32_t value = 0;
        for (size_t i = 0; i < width && at + i < size; i++) value |= uint32_t(bytes[at + i]) << (8 * i);
        SetField(bytes, at, value + static_cast<uint32_t>(static_cast<int>(random() % 33) - 16), width);
        break;
    }
    case 5:
        bytes.resize(Pick(random, static_cast<uint32_t>(size)) + 1);
        break;
    case 6: {
        size_t at = Pick(random, static_cast<uint32_t>(size));
        size_t count = 1 + Pick(random, 64);
        bytes.erase(bytes.begin() + at, bytes.begin() + std::min(size, at + count));
        if (bytes.empty()) bytes.push_back(0);
        break;
    }
    default: {
        size_t at = Pick(random, static_cast<uint32_t>(size));
        size_t count = std::min<size_t>(1 + Pick(random, 64), size - at);
        FuzzBytes span(bytes.begin() + at, bytes.begin() + at + count);
        bytes.insert(bytes.begin() + Pick(random, static_cast<uint32_t>(size)), span.begin(), span.end());
        break;
    }
    }
}

std::wstring SavePathFor(const std::string &fixture, int round) {
    std::wstring name(fixture.begin(), fixture.end());
    for (wchar_t &c : name)
        if (c == L'/' || c == L'\\' || c == L':') c = L'_';
    return TestDir() + L"\\fuzz-" + name + L"-round" + std::to_wstring(round) + L".bin";
}

// What one input did to both allocators, read as soon as it is parsed: before any failure is
// reported, as the test framework allocates in the C runtime's heap too.
struct INPUT_MEMORY {
    int EngineBlocks;         // more than before
    int64_t LibraryBlocks;    // more than before (a block of the runtime's own freed here may leave fewer)
    unsigned EngineGrowth;    // the most held, or asked for, beyond before
    int64_t LibraryGrowth;
};

// The most one input of a loop made each allocator hold, for the loop's last line.
INPUT_MEMORY loopMost;

bool CheckInputMemory(const std::string &fixture, int round, const FUZZ_LIMITS &limits, bool checkLeaks,
                      const INPUT_MEMORY &use) {
    loopMost.EngineGrowth = std::max(loopMost.EngineGrowth, use.EngineGrowth);
    loopMost.LibraryGrowth = std::max(loopMost.LibraryGrowth, use.LibraryGrowth);
    bool ok = true;
    if (use.EngineGrowth > limits.AllocCeilingBytes) {
        ADD_FAILURE() << fixture << " round " << round << ": one input held or asked for " << use.EngineGrowth
                      << " bytes of the engine's heaps";
        ok = false;
    }
    if (checkLeaks && use.EngineBlocks != 0) {
        ADD_FAILURE() << fixture << " round " << round << ": " << use.EngineBlocks
                      << " blocks more are allocated after the input than before";
        ok = false;
    }
    if (use.LibraryGrowth > static_cast<int64_t>(limits.LibraryCeilingBytes)) {
        ADD_FAILURE() << fixture << " round " << round << ": one input held or asked for " << use.LibraryGrowth
                      << " bytes of the C runtime's heap (the libraries' blocks)";
        ok = false;
    }
    if (checkLeaks && limits.LibraryLeaksChecked && use.LibraryBlocks > 0) {
        ADD_FAILURE() << fixture << " round " << round << ": " << use.LibraryBlocks
                      << " blocks more of the C runtime's heap are allocated after the input than before";
        ok = false;
    }
    return ok;
}

// Parses one input under the watchdog; false when it leaked or went past an allocation ceiling.
bool ParseChecked(const std::string &fixture, int round, const FuzzBytes &input, const FUZZ_LIMITS &limits,
                  const std::function<void(const FuzzBytes &)> &parse, bool checkLeaks) {
    int engineBlocks = Ruvio::GetAllocCount();
    int64_t libraryBlocks = LibraryHeapBlocks();
    AllocationCost cost;
    EnterCriticalSection(&current.Lock);
    current.Bytes = &input;
    current.SavePath = SavePathFor(fixture, round);
    current.StartCommit = CommittedBytes();
    current.Number++;
    current.Running = 1;
    LeaveCriticalSection(&current.Lock);
    parse(input);
    INPUT_MEMORY use = {Ruvio::GetAllocCount() - engineBlocks, LibraryHeapBlocks() - libraryBlocks, cost.EngineBytes(),
                        cost.LibraryBytes()};
    EnterCriticalSection(&current.Lock);
    current.Running = 0;
    LeaveCriticalSection(&current.Lock);
    bool ok = CheckInputMemory(fixture, round, limits, checkLeaks, use);
    if (!ok) SaveCurrentInput("an input failed its checks");
    EnterCriticalSection(&current.Lock);
    current.Bytes = nullptr;
    LeaveCriticalSection(&current.Lock);
    return ok;
}

}  // namespace

void MutateFuzzInput(std::mt19937 &random, FuzzBytes &bytes) {
    if (bytes.empty()) bytes.push_back(0);
    int changes = 1 + static_cast<int>(random() % 3);
    for (int i = 0; i < changes; i++) MutateOnce(random, bytes);
}

std::vector<FuzzBytes> MakeMutations(const FuzzBytes &fixture, unsigned seed, int rounds) {
    std::mt19937 random(seed);
    std::vector<FuzzBytes> inputs;
    for (int round = 0; round < rounds; round++) {
        inputs.push_back(fixture);
        MutateFuzzInput(random, inputs.back());
    }
    return inputs;
}

int FuzzRounds(int rounds) {
    const char *value = std::getenv("RUVIO_FUZZ_ROUNDS");
    return value && atoi(value) > 0 ? atoi(value) : rounds;
}

FUZZ_FIXTURE ReadFuzzFixture(const std::wstring &path, const std::string &name) {
    FUZZ_FIXTURE fixture{name, ReadWholeFile(path)};
    EXPECT_FALSE(fixture.Bytes.empty()) << "fixture " << name << " is missing";
    return fixture;
}

int RunMutationLoop(const std::vector<FUZZ_FIXTURE> &fixtures, const FUZZ_LIMITS &limits,
                    const std::function<void(const FuzzBytes &input)> &parse) {
    InitializeCriticalSection(&current.Lock);
    current.HangSeconds = limits.HangSeconds;
    current.GrowthCeiling = limits.ProcessGrowthCeilingBytes;
    current.StopEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE watchdog = CreateThread(nullptr, 0, Watchdog, nullptr, 0, nullptr);
    void *handler = AddVectoredExceptionHandler(1, OnFatalException);
    int rounds = FuzzRounds(limits.Rounds);
    int tried = 0;
    loopMost = {};
    for (size_t index = 0; index < fixtures.size(); index++) {
        const FUZZ_FIXTURE &fixture = fixtures[index];
        if (fixture.Bytes.empty()) continue;
        // The unchanged fixture first: whatever a parser makes once and keeps is not counted as a leak.
        bool ok = ParseChecked(fixture.Name, -1, fixture.Bytes, limits, parse, false);
        std::mt19937 random(limits.Seed + static_cast<unsigned>(index) * 7919u);
        for (int round = 0; ok && round < rounds; round++) {
            FuzzBytes input = fixture.Bytes;
            MutateFuzzInput(random, input);
            ok = ParseChecked(fixture.Name, round, input, limits, parse, true);
            tried++;
            if (testing::Test::HasFatalFailure()) ok = false;
        }
    }
    std::printf("fuzz: one input held at most %u bytes of the engine's heaps and %lld of the C runtime's heap\n",
                loopMost.EngineGrowth, static_cast<long long>(loopMost.LibraryGrowth));
    RemoveVectoredExceptionHandler(handler);
    SetEvent(current.StopEvent);
    WaitForSingleObject(watchdog, INFINITE);
    CloseHandle(watchdog);
    CloseHandle(current.StopEvent);
    DeleteCriticalSection(&current.Lock);
    return tried;
}

}  // namespace RuvioTest
