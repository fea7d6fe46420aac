// Damaged files opened as movies through the engine's picture load: where DirectShow's graph
// building would never return, or would end the process, the load fails with -1 and the platform's
// open error, the program goes on, real movies still open, and the engine ends cleanly.
// RUVIO_TEST_NEEDS_WINDOW
#include "AllocationCost.h"
#include "LibraryHeap.h"
#include "LogCapture.h"
#include "MovieFixture.h"
#include "RvDirectShowWorkerWin.h"
#include "RvGraphics.h"
#include "RvHandle.h"
#include "RvMemory.h"
#include "RvMovie.h"
#include "RvSystemWin.h"
#include "RvWatchedCallWin.h"
#include "RvWindow.h"
#include "TestSupport.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>

using namespace Ruvio;
using namespace MovieFixture;

namespace {

// A load that never returns would hang the whole program: the watch ends it with a message instead,
// after far longer than any load may take.
class LoadWatch {
public:
    explicit LoadWatch(const std::string &what) : what_(what), done_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {
        thread_ = CreateThread(nullptr, 0, Watch, this, 0, nullptr);
    }
    ~LoadWatch() {
        SetEvent(done_);
        WaitForSingleObject(thread_, INFINITE);
        CloseHandle(thread_);
        CloseHandle(done_);
    }

private:
    static DWORD WINAPI Watch(void *parameter) {
        LoadWatch *watch = static_cast<LoadWatch *>(parameter);
        if (WaitForSingleObject(watch->done_, 180000) == WAIT_OBJECT_0) return 0;
        std::printf("the load of %s never returned\n", watch->what_.c_str());
        std::fflush(stdout);
        ExitProcess(1);
    }
    std::string what_;
    HANDLE done_;
    HANDLE thread_ = nullptr;
};

class MovieDamagedFiles : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        SetUseHardwareRendering(0);
        ChangeWindowMode(1);
        SetScreenMode(64, 48, 32, 60);
        InitEngine();
    }
    static void TearDownTestSuite() {
        EndEngine();
        SetUseHardwareRendering(1);
    }
};

int LoadWatched(const std::wstring &path, const std::string &what) {
    LoadWatch watch(what);
    return LoadGraphFileWide(path.c_str(), 0, 0, 0);
}

// The order matters: the files that leave DirectShow stuck come first, so that the real movies
// after them show that the program goes on.
TEST_F(MovieDamagedFiles, FilesThatStallOrEndDirectShowFailTheLoad) {
    ASSERT_EQ(IsEngineInitialised(), 1);
    struct CASE {
        const char *Fixture;
        const wchar_t *Why;  // a line the engine logs on the way, beside the open error
    } cases[] = {
        // Graph building never returns: given up after the stall limit.
        {"MovieDamaged/u-law-trailing-byte-directshow-graph-building-stalls.wav", nullptr},
        {"SoundDamaged/u-law-directshow-render-never-returns.wav", nullptr},
        // Ogg Vorbis that the engine's own decoder refuses: not handed to DirectShow, whose decoder
        // ends the process on it.
        {"MovieDamaged/vorbis-negative-rate-directshow-ends-process.ogg", L"Ogg Vorbis: "},
        {"SoundDamaged/vorbis-damaged-headers-directshow-kills-process.ogg", L"Ogg Vorbis: the stream's headers are damaged"},
    };
    for (const CASE &c : cases) {
        SCOPED_TRACE(c.Fixture);
        std::wstring path = RuvioTest::FixturePath(c.Fixture);
        RuvioTest::LogCapture log;
        unsigned heldBefore = GetAllocTotalSize();
        DWORD start = GetTickCount();
        EXPECT_EQ(LoadWatched(path, c.Fixture), -1);
        // What the load cost, for the record: a graph that hung keeps what it holds.
        std::printf("%s: %lu ms, %d bytes of the engine's still held\n", c.Fixture, GetTickCount() - start,
                    (int)(GetAllocTotalSize() - heldBefore));
        std::wstring text = log.Text();
        std::string shown(text.begin(), text.end());
        EXPECT_NE(text.find(L"Movie File Open Error : " + path), std::wstring::npos) << shown;
        EXPECT_NE(text.find(L"ムービーファイルオープン処理時にエラーが発生しました"), std::wstring::npos) << shown;
        if (c.Why != nullptr) {
            EXPECT_NE(text.find(c.Why), std::wstring::npos) << shown;
        }
    }
}

Bytes SoundFixture(const char *name) {
    std::vector<unsigned char> bytes = RuvioTest::ReadWholeFile(RuvioTest::FixturePath(std::string("SoundDamaged/") + name));
    return Bytes(bytes.begin(), bytes.end());
}

// What a load of a file whose sound the engine refuses makes: nothing (-1), or a Theora movie that
// plays without sound (1); 0 for anything else. The movie is deleted.
int LoadWithoutSound(const std::wstring &path, const std::string &what) {
    int graph = LoadWatched(path, what);
    if (graph == -1) return -1;
    MOVIE_RECORD *movie = GetMovieRecord(GetGraphRecord(graph, 0)->MovieHandle);
    bool silentTheora = movie != nullptr && movie->Theora == 1 && movie->Sound == -1;
    DeleteHandle(graph);
    return silentTheora ? 1 : 0;
}

// Refused Vorbis and Opus streams behind a first page of another format, a Theora stream's
// identification page: the file is of the engine's Ogg formats by the other stream it begins, so it
// goes no further than the engine's decoders, with DirectShow's workers and without. Where the
// Theora stream has nothing more, the Theora decoder finds no movie and the load fails; where it is
// whole, the movie plays without its sound. Before, DirectShow had the files the Theora decoder
// refuses: the damaged headers took it 1.6 s, the chains 8.7 s each, and where no worker could be
// started its Vorbis decoder ended the process on the damaged headers.
TEST_F(MovieDamagedFiles, RefusedOggStreamsBehindAForeignFirstPageGoNoFurther) {
    struct CASE {
        const char *Name;
        Bytes File;
        int Loaded;  // as LoadWithoutSound tells
        const wchar_t *Why;
    } cases[] = {
        {"theora-page-then-vorbis-codebook-of-2pow18-entries.ogg",
         SoundFixture("theora-page-then-vorbis-codebook-of-2pow18-entries.ogg"), 1,
         L"Ogg Vorbis: a codebook has more entries than the decoder can build"},
        {"theora-page-then-vorbis-damaged-headers.ogg", SoundFixture("theora-page-then-vorbis-damaged-headers.ogg"), -1,
         L"Ogg Vorbis: the stream's headers are damaged"},
        {"8000 vorbis links", BehindTheoraPage(ChainOf(SoundFixture("vorbis-smallest-link.ogg"), 8000)), -1,
         L"Ogg Vorbis: the file has too many chained links"},
        {"16385 opus links", BehindTheoraPage(TinyOpusChain(16385)), -1, L"Opus: the file has too many chained links"},
    };
    for (int workers : {1, 0}) {
        int previous = UseDirectShowWorkers(workers);
        for (const CASE &c : cases) {
            SCOPED_TRACE(std::string(c.Name) + (workers ? " with DirectShow's workers" : " without them"));
            std::wstring path = RuvioTest::TestDir() + L"\\refused-" + std::to_wstring(&c - cases) + L".ogg";
            ASSERT_TRUE(RuvioTest::WriteWholeFile(path, c.File.data(), c.File.size()));
            {
                RuvioTest::LogCapture log;
                EXPECT_EQ(LoadWithoutSound(path, c.Name), c.Loaded);
                // The line is written where the file is kept from DirectShow, or where its sound is.
                std::wstring text = log.Text();
                EXPECT_NE(text.find(c.Why), std::wstring::npos) << std::string(text.begin(), text.end());
            }
            int live = GetAllocCount();
            int64_t blocks = RuvioTest::LibraryHeapBlocks();
            RuvioTest::AllocationCost watch;
            DWORD start = GetTickCount();
            EXPECT_EQ(LoadWithoutSound(path, c.Name), c.Loaded);
            DWORD took = GetTickCount() - start;
            std::printf("%s: %lu ms, %u bytes of the engine's, %lld of the C runtime's\n", c.Name, took,
                        watch.EngineBytes(), static_cast<long long>(watch.LibraryBytes()));
            EXPECT_LT(took, 2000u);
            EXPECT_LT(watch.EngineBytes(), 64u << 20);
            EXPECT_LT(watch.LibraryBytes(), 64 << 20);
            EXPECT_EQ(GetAllocCount(), live);
            EXPECT_EQ(RuvioTest::LibraryHeapBlocks(), blocks);
        }
        UseDirectShowWorkers(previous);
    }
}

// On a loader thread the open gives up the same way, and the failed load deletes its handle.
TEST_F(MovieDamagedFiles, AStalledGraphFailsAnAsynchronousLoad) {
    const char *fixture = "MovieDamaged/u-law-trailing-byte-directshow-graph-building-stalls.wav";
    std::wstring path = RuvioTest::FixturePath(fixture);
    RuvioTest::LogCapture log;
    SetAsyncLoadEnabled(1);
    int graph = LoadWatched(path, fixture);
    SetAsyncLoadEnabled(0);
    ASSERT_GE(graph, 0) << "the handle is made before the file is looked at";
    {
        LoadWatch watch(fixture);
        WaitUntilHandleLoaded(graph);
    }
    EXPECT_EQ(IsGraphReady(graph), 0);
    std::wstring text = log.Text();
    EXPECT_NE(text.find(L"Movie File Open Error : " + path), std::wstring::npos) << std::string(text.begin(), text.end());
}

// A YV12 movie of flat grey frames, read by the platform's player.
Bytes GreyAvi() {
    const int width = 32, height = 24;
    Bytes frame(width * height, 120);
    frame.resize(width * height * 3 / 2, 128);
    return AviOfFrames("YV12", 12, width, height, 8, std::vector<Bytes>(4, frame));
}

// The length of the Ogg page at `at`.
size_t PageLength(const Bytes &file, size_t at) {
    size_t length = 27 + file[at + 26];
    for (size_t i = 0; i < file[at + 26]; i++) length += file[at + 27 + i];
    return length;
}

// The movie with a Vorbis sound track: the two beginning pages first, then the movie's pages and
// the sound's.
Bytes WithSoundTrack(const Bytes &movie) {
    std::vector<unsigned char> read = RuvioTest::ReadWholeFile(RuvioTest::FixturePath("SoundFuzz/vorbis-loop.ogg"));
    Bytes sound(read.begin(), read.end());
    SetSerialFrom(sound, 0, 4321);
    size_t movieFirst = PageLength(movie, 0), soundFirst = PageLength(sound, 0);
    Bytes file(movie.begin(), movie.begin() + movieFirst);
    file.insert(file.end(), sound.begin(), sound.begin() + soundFirst);
    file.insert(file.end(), movie.begin() + movieFirst, movie.end());
    file.insert(file.end(), sound.begin() + soundFirst, sound.end());
    ResealOggPages(file);
    return file;
}

// Among them Theora movies with a Vorbis track: played by the Theora decoder with their sound, and
// by DirectShow where the Theora decoder refuses the picture (here 16 pixels inside its frame).
TEST_F(MovieDamagedFiles, RealMoviesStillOpenAfterwards) {
    // A busy machine builds real graphs slowly, and this is not what is checked here.
    DWORD previousLimit = SetDirectShowStallLimit(120000);
    struct CASE {
        const wchar_t *Name;
        Bytes File;
        int Theora;
        bool Sound;  // of the engine's own
    } cases[] = {
        {L"grey.ogv", GreyMovie(8), 1, false},
        {L"grey.avi", GreyAvi(), 0, false},
        {L"grey-with-sound.ogv", WithSoundTrack(GreyMovie(8)), 1, true},
        {L"grey-inside-its-frame-with-sound.ogv", WithSoundTrack(WithGeometry(GreyMovie(8), 96, 48, 64, 48)), 0, false},
    };
    for (const CASE &c : cases) {
        SCOPED_TRACE(std::string(c.Name, c.Name + wcslen(c.Name)));
        std::wstring path = RuvioTest::TestDir() + L"\\" + c.Name;
        ASSERT_TRUE(RuvioTest::WriteWholeFile(path, c.File.data(), c.File.size()));
        int graph = LoadWatched(path, "a real movie");
        ASSERT_NE(graph, -1);
        MOVIE_RECORD *movie = GetMovieRecord(GetGraphRecord(graph, 0)->MovieHandle);
        ASSERT_NE(movie, nullptr);
        EXPECT_EQ(movie->Theora, c.Theora);
        EXPECT_EQ(movie->Sound != -1, c.Sound);
        EXPECT_EQ(DeleteHandle(graph), 0);
    }
    SetDirectShowStallLimit(previousLimit);
}

}  // namespace
