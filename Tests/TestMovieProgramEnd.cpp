// A program that met a DirectShow call that never returns ends as it means to. Its programs are this
// one started again with a scenario in the environment (MovieProgramEnd.test.sh runs them, and
// checks the status the system reports for the process): a movie whose graph building stalled, a
// sound whose decode stalled, a movie load on a loader thread still stuck when the engine ends. Each
// ends as a game does (main returns after EndEngine, or exit is called) and must end with its own
// exit status, without a fault while the process ends, and with EndEngine in its usual time. The
// tests of the program itself: a movie refused because too many calls are stuck says so, and the
// program then ends like any other; a stalled file leaves no call stuck once its worker has gone,
// and the next movie gets a new worker.
// RUVIO_TEST_NEEDS_WINDOW
#include "LogCapture.h"
#include "MovieFixture.h"
#include "RvDirectShowWorkerWin.h"
#include "RvGraphics.h"
#include "RvHandle.h"
#include "RvMovie.h"
#include "RvSound.h"
#include "RvSystemWin.h"
#include "RvWatchedCallWin.h"
#include "RvWindow.h"
#include "TestSupport.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

using namespace Ruvio;

namespace {

const char *const kScenarioVariable = "RUVIO_PROGRAM_END_SCENARIO";
const char *const kStalledFile = "MovieDamaged/u-law-trailing-byte-directshow-graph-building-stalls.wav";

// What a program of a scenario ends with.
const int kProgramStatus = 23;   // the status it returns
const int kEndTooSlow = 24;      // EndEngine took longer than its usual time
const int kScenarioFailed = 25;  // it did not get as far as its end

// A stalled call is given up soon here, so that the programs stay cheap; a load left stuck at the
// end gets a limit far beyond the time EndEngine may take.
const DWORD kShortStallMs = 1000;
const DWORD kLongStallMs = 120000;
const DWORD kUsualEndMs = 40000;
// ------------------------------------------------------------------ the programs

int StartEngine() {
    SetUseHardwareRendering(0);
    ChangeWindowMode(1);
    SetScreenMode(64, 48, 32, 60);
    return InitEngine();
}

// Frames as a game draws them.
void RunFrames(int graph, int frames) {
    for (int i = 0; i < frames && PumpMessages() == 0; ++i) {
        ClearScreen(nullptr);
        DrawGraphAt(0, 0, graph, 0);
        FlipScreen();
    }
}

void PlayGraphMovie(int graph) {
    GRAPH_RECORD *record = graph != -1 ? GetGraphRecord(graph, 0) : nullptr;
    if (record != nullptr) PlayMovieHandle(record->MovieHandle, 1);
}

int EndWithin(DWORD bound) {
    DWORD start = GetTickCount();
    EndEngine();
    DWORD took = GetTickCount() - start;
    std::printf("EndEngine took %lu ms; %d calls stuck\n", took, CountUnfinishedWatchedCalls());
    std::fflush(stdout);
    return took < bound ? kProgramStatus : kEndTooSlow;
}

std::wstring StalledPath() { return RuvioTest::FixturePath(kStalledFile); }

// The stalled movie through the picture load, then frames and the end.
int StalledMovieProgram() {
    SetDirectShowStallLimit(kShortStallMs);
    if (StartEngine() != 0) return kScenarioFailed;
    int graph = LoadGraphFileWide(StalledPath().c_str(), 0, 0, 0);
    PlayGraphMovie(graph);
    RunFrames(graph, 10);
    int status = EndWithin(kUsualEndMs);
    return graph == -1 ? status : kScenarioFailed;
}

// The same file loaded as a sound.
int StalledSoundProgram() {
    SetDirectShowStallLimit(kShortStallMs);
    std::wstring copy = RuvioTest::TestDir() + L"\\stalled.wav";
    if (!CopyFileW(StalledPath().c_str(), copy.c_str(), FALSE)) return kScenarioFailed;
    if (StartEngine() != 0) return kScenarioFailed;
    int sound = LoadSoundFile(RuvioTest::NarrowPath(copy).c_str(), 1, -1);
    RunFrames(-1, 10);
    int status = EndWithin(kUsualEndMs);
    return sound == -1 ? status : kScenarioFailed;
}

// A movie load on a loader thread, inside the graph building when the engine ends.
int StuckAsynchronousMovieProgram() {
    SetDirectShowStallLimit(kLongStallMs);
    if (StartEngine() != 0) return kScenarioFailed;
    SetAsyncLoadEnabled(1);
    int graph = LoadGraphFileWide(StalledPath().c_str(), 0, 0, 0);
    SetAsyncLoadEnabled(0);
    DWORD start = GetTickCount();
    while (CountUnfinishedWatchedCalls() == 0 && GetTickCount() - start < 60000) RunFrames(graph, 1);
    bool stuck = CountUnfinishedWatchedCalls() != 0;
    int status = EndWithin(kUsualEndMs);
    return stuck ? status : kScenarioFailed;
}

int RunScenario(const std::string &scenario) {
    if (scenario == "movie") return StalledMovieProgram();
    if (scenario == "movie-exit") std::exit(StalledMovieProgram());
    if (scenario == "sound") return StalledSoundProgram();
    if (scenario == "asynchronous-movie") return StuckAsynchronousMovieProgram();
    return kScenarioFailed;
}

// ------------------------------------------------------------------ the tests

// A YV12 movie the platform's player reads.
MovieFixture::Bytes GreyAvi() {
    const int width = 32, height = 24;
    MovieFixture::Bytes frame(width * height, 120);
    frame.resize(width * height * 3 / 2, 128);
    return MovieFixture::AviOfFrames("YV12", 12, width, height, 8, std::vector<MovieFixture::Bytes>(4, frame));
}

bool WaitUntilNoCallIsStuck() {
    DWORD start = GetTickCount();
    while (CountUnfinishedWatchedCalls() != 0 && GetTickCount() - start < 60000) Sleep(20);
    return CountUnfinishedWatchedCalls() == 0;
}

// A graph that stalls in a worker costs the program the stall limit and nothing more: the worker is
// ended, no call of the program's stays stuck, and the next files get a worker of their own.
TEST(MovieProgramEnd, StalledFilesLeaveNoCallStuck) {
    ASSERT_EQ(StartEngine(), 0);
    DWORD previousLimit = SetDirectShowStallLimit(kShortStallMs);
    std::wstring soundCopy = RuvioTest::TestDir() + L"\\stalled-sound.wav";
    ASSERT_TRUE(CopyFileW(StalledPath().c_str(), soundCopy.c_str(), FALSE));
    for (int round = 0; round < 3; ++round) {
        EXPECT_EQ(LoadGraphFileWide(StalledPath().c_str(), 0, 0, 0), -1);
        EXPECT_EQ(LoadSoundFile(RuvioTest::NarrowPath(soundCopy).c_str(), 1, -1), -1);
        EXPECT_TRUE(WaitUntilNoCallIsStuck()) << "round " << round;
    }
    SetDirectShowStallLimit(previousLimit);
    std::wstring path = RuvioTest::TestDir() + L"\\grey-after-stalls.avi";
    MovieFixture::Bytes avi = GreyAvi();
    ASSERT_TRUE(RuvioTest::WriteWholeFile(path, avi.data(), avi.size()));
    int graph = LoadGraphFileWide(path.c_str(), 0, 0, 0);
    EXPECT_NE(graph, -1);
    if (graph != -1) DeleteHandle(graph);
    EXPECT_EQ(EndEngine(), 0);
    EXPECT_EQ(CountUnfinishedWatchedCalls(), 0);
}

// Once as many graphs are stuck as may be, a movie the platform's player would open is refused with
// a line that says why, and the program ends as usual with all of them stuck. Graphs stay stuck in
// this process only when it runs them itself.
TEST(MovieProgramEnd, AMovieRefusedForTooManyStuckCallsSaysSo) {
    int previousUse = UseDirectShowWorkers(0);
    ASSERT_EQ(StartEngine(), 0);
    DWORD previousLimit = SetDirectShowStallLimit(300);
    int stalled = 0;
    while (CountUnfinishedWatchedCalls() < 8 && stalled < 12) {
        EXPECT_EQ(LoadGraphFileWide(StalledPath().c_str(), 0, 0, 0), -1);
        stalled++;
    }
    ASSERT_EQ(CountUnfinishedWatchedCalls(), 8);
    std::wstring path = RuvioTest::TestDir() + L"\\grey.avi";
    MovieFixture::Bytes avi = GreyAvi();
    ASSERT_TRUE(RuvioTest::WriteWholeFile(path, avi.data(), avi.size()));
    RuvioTest::LogCapture log;
    EXPECT_EQ(LoadGraphFileWide(path.c_str(), 0, 0, 0), -1);
    std::wstring text = log.Text();
    std::string shown(text.begin(), text.end());
    EXPECT_NE(text.find(L"DirectShow の処理から戻らない呼び出しが上限の 8 件に達しているため、ムービーファイル " + path +
                        L" を開けません"),
              std::wstring::npos)
        << shown;
    EXPECT_NE(text.find(L"Movie File Open Error : " + path), std::wstring::npos) << shown;
    SetDirectShowStallLimit(previousLimit);
    EXPECT_EQ(EndEngine(), 0);
    UseDirectShowWorkers(previousUse);
}

}  // namespace

int main(int argc, char **argv) {
    if (const char *scenario = std::getenv(kScenarioVariable)) return RunScenario(scenario);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
