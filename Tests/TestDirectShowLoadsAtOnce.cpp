// Loads that the system's DirectShow filters serve, made as a game makes them: many asynchronous
// loads of valid files at once, a frame loop while they run, the loader's thread count at its
// default and raised. Every valid file loads every time; a file that stalls DirectShow fails alone
// within its limit; idle workers end; a call that gives up on a worker holds nothing afterwards;
// and a program handed a worker's variable that is not its own runs as usual.
// RUVIO_TEST_NEEDS_WINDOW
#include "EngineTestSupport.h"
#include "LogCapture.h"
#include "MovieFixture.h"
#include "RvASyncLoad.h"
#include "RvDirectShowWorkerWin.h"
#include "RvGraphics.h"
#include "RvHandle.h"
#include "RvMemory.h"
#include "RvSound.h"
#include "RvSystemWin.h"
#include "RvWatchedCallWin.h"
#include "RvWindow.h"
#include "TestSupport.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

using namespace Ruvio;

namespace {

using Bytes = std::vector<uint8_t>;

const char *const kStallingFixture = "MovieDamaged/u-law-trailing-byte-directshow-graph-building-stalls.wav";
const int kSoundSeconds = 2;
const int kSoundRate = 44100;
const int kMovieWidth = 32, kMovieHeight = 24;
// However busy the machine, a load ends long before this; the frame loop gives up after it.
const DWORD kLoadsEndWithinMs = 600000;
// The tests run side by side, on a busy machine through an emulator, where a valid graph can go
// longer than the engine's 8 s without progress: where only valid files load, they get two minutes;
// beside stalling ones, which must be given up within the test's time, 20 s.
const DWORD kValidLoadsStallLimitMs = 120000;
const DWORD kBesideStallingFilesStallLimitMs = 20000;
// A stalling file is given up after the stall limit without progress, and a busy machine may take a
// while to tell and to end its worker.
const DWORD kStallGivenUpWithinMs = kBesideStallingFilesStallLimitMs + 40000;

// A stall limit for the test that sets it.
class StallLimit {
public:
    explicit StallLimit(DWORD milliseconds) : previous_(SetDirectShowStallLimit(milliseconds)) {}
    ~StallLimit() { SetDirectShowStallLimit(previous_); }

private:
    DWORD previous_;
};

void Put16(Bytes *b, int v) {
    b->push_back(static_cast<uint8_t>(v));
    b->push_back(static_cast<uint8_t>(v >> 8));
}

void Put32(Bytes *b, uint32_t v) {
    for (int i = 0; i < 4; i++) b->push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// Stereo 16-bit PCM at 44.1 kHz in the extensible format, which only DirectShow decodes here.
Bytes ExtensibleWave() {
    const uint32_t frames = kSoundRate * kSoundSeconds;
    Bytes b = {'R', 'I', 'F', 'F'};
    Put32(&b, 4 + 8 + 40 + 8 + frames * 4);
    b.insert(b.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    Put32(&b, 40);
    Put16(&b, 0xFFFE), Put16(&b, 2), Put32(&b, kSoundRate), Put32(&b, kSoundRate * 4), Put16(&b, 4), Put16(&b, 16);
    Put16(&b, 22), Put16(&b, 16), Put32(&b, 3);
    const uint8_t pcm[16] = {1, 0, 0, 0, 0, 0, 0x10, 0, 0x80, 0, 0, 0xAA, 0, 0x38, 0x9B, 0x71};
    b.insert(b.end(), pcm, pcm + 16);
    b.insert(b.end(), {'d', 'a', 't', 'a'});
    Put32(&b, frames * 4);
    for (uint32_t i = 0; i < frames; i++) {
        int v = (i / 50) % 2 ? 8000 : -8000;
        Put16(&b, v), Put16(&b, v);
    }
    return b;
}

// A YV12 movie the platform's player reads.
Bytes GreyAvi() {
    MovieFixture::Bytes frame(kMovieWidth * kMovieHeight, 120);
    frame.resize(kMovieWidth * kMovieHeight * 3 / 2, 128);
    return MovieFixture::AviOfFrames("YV12", 12, kMovieWidth, kMovieHeight, 8, std::vector<MovieFixture::Bytes>(4, frame));
}

enum LOAD_KIND { SOUND, MOVIE };

std::wstring loadLog;

struct LOAD {
    LOAD_KIND Kind;
    std::wstring Path;
    bool Valid;
    int Handle = -1;
    DWORD EndedAfterMs = 0;
};

std::wstring WriteTestFile(const wchar_t *name, const Bytes &bytes) {
    std::wstring path = RuvioTest::TestDir() + L"\\" + name;
    return RuvioTest::WriteWholeFile(path, bytes.data(), bytes.size()) ? path : L"";
}

int DefaultLoaderThreads() {
    SYSTEM_INFO info = {};
    GetSystemInfo(&info);
    return info.dwNumberOfProcessors > 1 ? static_cast<int>(info.dwNumberOfProcessors) - 1 : 1;
}

class DirectShowLoadsAtOnce : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        RuvioTest::StartEngineInSoftware();
        soundPath = WriteTestFile(L"only-directshow-decodes-this.wav", ExtensibleWave());
        moviePath = WriteTestFile(L"grey.avi", GreyAvi());
        stallingPath = RuvioTest::FixturePath(kStallingFixture);
    }
    static void TearDownTestSuite() { RuvioTest::EndEngineInSoftware(); }
    void SetUp() override {
        ASSERT_EQ(IsEngineInitialised(), 1);
        ASSERT_FALSE(soundPath.empty());
        ASSERT_FALSE(moviePath.empty());
    }
    void TearDown() override { SetAsyncLoadWorkerLimit(DefaultLoaderThreads()); }

    // The stalling files come first, so that their time is their own: the loader takes the jobs
    // queued first first, and a load's time is counted from its queueing.
    static std::vector<LOAD> Loads(int sounds, int movies, int stallingSounds, int stallingMovies) {
        std::vector<LOAD> loads;
        for (int i = 0; i < stallingSounds; i++) loads.push_back({SOUND, stallingPath, false});
        for (int i = 0; i < stallingMovies; i++) loads.push_back({MOVIE, stallingPath, false});
        for (int i = 0; i < sounds; i++) loads.push_back({SOUND, soundPath, true});
        for (int i = 0; i < movies; i++) loads.push_back({MOVIE, moviePath, true});
        return loads;
    }

    static std::wstring soundPath, moviePath, stallingPath;
};

std::wstring DirectShowLoadsAtOnce::soundPath, DirectShowLoadsAtOnce::moviePath, DirectShowLoadsAtOnce::stallingPath;

// Queues every load at once on the loader's threads, then draws frames until none is loading.
// What the engine logged meanwhile is shown when a check of the loads fails.
void LoadAsAGameDoes(std::vector<LOAD> *loads, int loaderThreads) {
    RuvioTest::LogCapture log;
    SetAsyncLoadWorkerLimit(loaderThreads);
    SetAsyncLoadEnabled(1);
    bool stalling = !loads->empty() && !loads->front().Valid;
    for (LOAD &load : *loads) {
        // The loader takes jobs of the same millisecond latest first.
        if (stalling && load.Valid) Sleep(2);
        stalling = !load.Valid;
        load.Handle = load.Kind == SOUND ? LoadSoundFile(RuvioTest::NarrowPath(load.Path).c_str(), 1, -1)
                                         : LoadGraphFileWide(load.Path.c_str(), 0, 0, 0);
    }
    SetAsyncLoadEnabled(0);
    DWORD start = GetTickCount();
    for (int loading = 1; loading > 0 && GetTickCount() - start < kLoadsEndWithinMs && PumpMessages() == 0;) {
        loading = 0;
        for (LOAD &load : *loads) {
            if (load.EndedAfterMs != 0) continue;
            if (IsHandleLoading(load.Handle) == 1)
                loading++;
            else
                load.EndedAfterMs = GetTickCount() - start + 1;
        }
        ClearScreen(nullptr);
        FlipScreen();
    }
    loadLog = log.Text();
}

// Whether the load made what its file holds.
bool Loaded(const LOAD &load) {
    if (load.Kind == SOUND) return GetSoundTotalSamples(load.Handle) == kSoundRate * kSoundSeconds;
    int width = 0, height = 0;
    return IsGraphReady(load.Handle) == 1 && QueryGraphSize(load.Handle, &width, &height) == 0 &&
           width == kMovieWidth && height == kMovieHeight;
}

void DeleteLoaded(const std::vector<LOAD> &loads) {
    for (const LOAD &load : loads)
        if (load.Kind == SOUND ? GetSoundTotalSamples(load.Handle) != -1 : IsGraphReady(load.Handle) == 1)
            DeleteHandle(load.Handle);
}

// Every valid file loaded, every stalling one failed within its limit.
void CheckLoads(const std::vector<LOAD> &loads, int loaderThreads) {
    int loaded = 0, valid = 0;
    for (size_t i = 0; i < loads.size(); i++) {
        const LOAD &load = loads[i];
        SCOPED_TRACE(testing::Message() << "load " << i << " of " << (load.Kind == SOUND ? "a sound" : "a movie")
                                        << (load.Valid ? "" : " that stalls") << ", " << loaderThreads << " loader threads");
        ASSERT_NE(load.Handle, -1) << "the handle is made before the file is looked at";
        EXPECT_NE(load.EndedAfterMs, 0u) << "the load never ended";
        EXPECT_EQ(Loaded(load), load.Valid);
        if (!load.Valid) {
            EXPECT_LT(load.EndedAfterMs, kStallGivenUpWithinMs);
        }
        valid += load.Valid ? 1 : 0;
        loaded += load.Valid && Loaded(load) ? 1 : 0;
    }
    std::printf("%d loader threads: %d of %d valid files loaded\n", loaderThreads, loaded, valid);
    if (::testing::Test::HasFailure()) std::printf("The engine's log:\n%s\n", RuvioTest::Utf8(loadLog).c_str());
    DeleteLoaded(loads);
}

// A sound that only DirectShow decodes, loaded fourteen times at once: the graphs ran beside each
// other, and each of them once opened a sound device it did not need, which failed for some.
TEST_F(DirectShowLoadsAtOnce, EverySoundLoadsWithTheDefaultAndThirtyTwoLoaderThreads) {
    StallLimit limit(kValidLoadsStallLimitMs);
    for (int threads : {DefaultLoaderThreads(), 32}) {
        std::vector<LOAD> loads = Loads(14, 0, 0, 0);
        LoadAsAGameDoes(&loads, threads);
        CheckLoads(loads, threads);
    }
}

// More movies than there are workers: the ones beyond wait for a worker, which is no stall and does
// not count against the calls that may be stuck.
TEST_F(DirectShowLoadsAtOnce, EveryMovieLoadsWithSixteenAndThirtyTwoLoaderThreads) {
    StallLimit limit(kValidLoadsStallLimitMs);
    for (int threads : {16, 32}) {
        std::vector<LOAD> loads = Loads(0, 14, 0, 0);
        LoadAsAGameDoes(&loads, threads);
        CheckLoads(loads, threads);
    }
}

// Files whose graph building never returns among valid ones: only they fail, each within its limit.
TEST_F(DirectShowLoadsAtOnce, OnlyTheStallingFilesFailAmongValidOnes) {
    StallLimit limit(kBesideStallingFilesStallLimitMs);
    RuvioTest::LogCapture log;
    for (int threads : {16, 32}) {
        std::vector<LOAD> loads = Loads(14, 14, 2, 2);
        LoadAsAGameDoes(&loads, threads);
        CheckLoads(loads, threads);
    }
    EXPECT_EQ(log.Text().find(L"上限の"), std::wstring::npos) << "no load was refused for calls stuck";
}

// After the loads, idle workers end but the last one; a decode then starts at once in it.
TEST_F(DirectShowLoadsAtOnce, IdleWorkersEndButOne) {
    StallLimit limit(kValidLoadsStallLimitMs);
    std::vector<LOAD> loads = Loads(6, 6, 0, 0);
    LoadAsAGameDoes(&loads, 32);
    CheckLoads(loads, 32);
    std::printf("%d workers alive after the loads\n", CountDirectShowWorkers());
    DWORD start = GetTickCount();
    while (CountDirectShowWorkers() > 1 && GetTickCount() - start < 120000) {
        PumpMessages();
        Sleep(50);
    }
    std::printf("%lu ms until at most one worker was left\n", GetTickCount() - start);
    EXPECT_LE(CountDirectShowWorkers(), 1);
    int sound = LoadSoundFile(RuvioTest::NarrowPath(soundPath).c_str(), 1, -1);
    EXPECT_EQ(GetSoundTotalSamples(sound), kSoundRate * kSoundSeconds);
    DeleteHandle(sound);
}

// A call that gives up on a stalled worker lets go of the request and its copy of the file before
// the load returns: nothing of it is held afterwards.
TEST_F(DirectShowLoadsAtOnce, AWorkerGivenUpOnHoldsNothingOfTheCall) {
    std::wstring copy = RuvioTest::TestDir() + L"\\stalls.wav";
    ASSERT_TRUE(CopyFileW(stallingPath.c_str(), copy.c_str(), FALSE));
    StallLimit limit(1000);
    for (int round = 0; round < 2; round++) {
        int blocks = GetAllocCount();
        EXPECT_EQ(LoadSoundFile(RuvioTest::NarrowPath(copy).c_str(), 1, -1), -1);
        EXPECT_EQ(GetAllocCount(), blocks) << "round " << round;
        EXPECT_EQ(LoadGraphFileWide(copy.c_str(), 0, 0, 0), -1);
        EXPECT_EQ(GetAllocCount(), blocks) << "round " << round;
    }
    EXPECT_EQ(CountStuckWatchedCalls(), 0);
}

const wchar_t kChildRanVariable[] = L"RUVIO_TEST_CHILD_RAN";

// Runs as this program's child with the worker's variable set to something it was not handed by
// its parent: it must run as usual, which it shows by making the file its parent names.
TEST(DirectShowWorkerVariable, DISABLED_ChildRunsAsUsual) {
    wchar_t path[MAX_PATH];
    ASSERT_GT(GetEnvironmentVariableW(kChildRanVariable, path, MAX_PATH), 0u);
    EXPECT_TRUE(RuvioTest::WriteWholeFile(path, "ran", 3));
    EXPECT_EQ(GetEnvironmentVariableW(L"RUVIO_DIRECTSHOW_WORKER", path, MAX_PATH), 0u) << "its children do not see it";
}

// A stray RUVIO_DIRECTSHOW_WORKER: values of no form, handles of the child's own, and the engine's
// form naming a process that did not start the child, or handles the child does not have.
TEST(DirectShowWorkerVariable, AStrayVariableLeavesTheProgramRunning) {
    FILETIME created = {}, unused = {};
    GetProcessTimes(GetCurrentProcess(), &created, &unused, &unused, &unused);
    wchar_t ownParent[128], otherParent[128];
    swprintf(ownParent, 128, L"ruvio-directshow-worker:1:%lu:%lu.%lu:32760:32764", GetCurrentProcessId(),
             created.dwHighDateTime, created.dwLowDateTime);
    swprintf(otherParent, 128, L"ruvio-directshow-worker:1:%lu:%lu.%lu:8:12", GetCurrentProcessId(),
             created.dwHighDateTime, created.dwLowDateTime + 1);
    const wchar_t *values[] = {L"x", L"1,2", L"yes", L"8,12", ownParent, otherParent};
    std::wstring ran = RuvioTest::TestDir() + L"\\child-ran.txt";
    SetEnvironmentVariableW(kChildRanVariable, ran.c_str());
    for (const wchar_t *value : values) {
        SCOPED_TRACE(std::string(value, value + wcslen(value)));
        DeleteFileW(ran.c_str());
        SetEnvironmentVariableW(L"RUVIO_DIRECTSHOW_WORKER", value);
        EXPECT_EQ(RuvioTest::RunThisProgram(L"DirectShowWorkerVariable.DISABLED_ChildRunsAsUsual", 120), 0);
        SetEnvironmentVariableW(L"RUVIO_DIRECTSHOW_WORKER", nullptr);
        EXPECT_EQ(GetFileAttributesW(ran.c_str()) != INVALID_FILE_ATTRIBUTES, true) << "the child ran";
    }
    SetEnvironmentVariableW(kChildRanVariable, nullptr);
}

// Starts the launcher of the engine in a library with the sound's path and waits for it: its exit
// code, or -1 when it did not end in time.
int RunEngineInLibraryLauncher(const std::wstring &sound) {
    wchar_t program[MAX_PATH];
    DWORD length = GetModuleFileNameW(nullptr, program, MAX_PATH);
    std::wstring folder(program, length);
    folder.resize(folder.find_last_of(L'\\') + 1);
    std::string narrow = RuvioTest::NarrowPath(sound);
    std::wstring command = L"\"" + folder + L"EngineInLibraryLauncher.exe\" \"" + std::wstring(narrow.begin(), narrow.end()) + L"\"";
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process = {};
    if (!CreateProcessW(nullptr, &command[0], nullptr, nullptr, TRUE, 0, nullptr, folder.c_str(), &startup, &process))
        return -1;
    DWORD code = static_cast<DWORD>(-1);
    if (WaitForSingleObject(process.hProcess, 300000) == WAIT_OBJECT_0)
        GetExitCodeProcess(process.hProcess, &code);
    else
        TerminateProcess(process.hProcess, static_cast<UINT>(-1));
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return static_cast<int>(code);
}

// An engine in a library that a launcher loads decodes in its own process: started again, the
// launcher would run as itself, not as a worker.
TEST(EngineInALibrary, DecodesThroughDirectShowWithoutWorkers) {
    std::wstring sound = RuvioTest::TestDir() + L"\\for-the-library.wav";
    Bytes wave = ExtensibleWave();
    ASSERT_TRUE(RuvioTest::WriteWholeFile(sound, wave.data(), wave.size()));
    EXPECT_EQ(RunEngineInLibraryLauncher(sound), 23) << "23: loaded in the program; 24: with a worker; 25: not loaded";
}

}  // namespace
