// A picture file that is a movie becomes a graph showing the movie's frames on the software path.
// RUVIO_TEST_NEEDS_WINDOW
#include "MovieFixture.h"
#include "RvGraphics.h"
#include "RvMovie.h"
#include "RvSystemWin.h"
#include "RvWindow.h"
#include "LogCapture.h"
#include "TestSupport.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <cstdlib>
#include <string>

using namespace Ruvio;
using namespace MovieFixture;

namespace {

class MovieGraph : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        ChangeWindowMode(1);
        SetScreenMode(64, 48, 32, 60);
        InitEngine();
    }
    static void TearDownTestSuite() { EndEngine(); }
};

int ScreenGreen(int x, int y) { return (ReadScreenPixel(x, y) >> 8) & 0xFF; }
int Grey(int frame) { return (int)((LumaOfFrame(frame) - 16) * 1.164); }

TEST_F(MovieGraph, MovieFileLoadsAsAGraphThatFollowsThePlay) {
    ASSERT_EQ(IsEngineInitialised(), 1);
    Bytes file = GreyMovie(60);
    std::wstring path = RuvioTest::TestDir() + L"\\clip.ogv";
    ASSERT_TRUE(RuvioTest::WriteWholeFile(path, file.data(), file.size()));
    int graph = LoadGraphFileWide(path.c_str(), 0, 0, 0);
    ASSERT_NE(graph, -1);
    GRAPH_RECORD *record = GetGraphRecord(graph, 0);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->Width, 64);
    EXPECT_EQ(record->Height, 48);
    int movie = record->MovieHandle;
    ASSERT_NE(GetMovieRecord(movie), nullptr);

    ASSERT_EQ(DrawGraphAt(0, 0, graph, 0), 0);
    EXPECT_NEAR(ScreenGreen(10, 10), Grey(0), 2);

    ASSERT_EQ(PlayMovieHandle(movie, 1), 0);
    Sleep(300);
    ASSERT_EQ(DrawGraphAt(0, 0, graph, 0), 0);
    int shown = TellMovieFrame(movie);
    EXPECT_GE(shown, 6);
    EXPECT_NEAR(ScreenGreen(40, 30), Grey(shown), 2);

    EXPECT_EQ(DeleteHandle(graph), 0);
    EXPECT_EQ(GetMovieRecord(movie), nullptr);  // the graph takes its movie with it
}

int CountTemporaryFiles() {
    wchar_t folder[MAX_PATH];
    GetTempPathW(MAX_PATH, folder);
    std::wstring pattern = std::wstring(folder) + L"tmp*.tmp";
    WIN32_FIND_DATAW found;
    HANDLE find = FindFirstFileW(pattern.c_str(), &found);
    if (find == INVALID_HANDLE_VALUE) return 0;
    int count = 0;
    do ++count;
    while (FindNextFileW(find, &found));
    FindClose(find);
    return count;
}

// A file the engine's decoder refuses goes to the platform's filter graph, which cannot play
// it either: the open fails with the graph's text, and the temporary copy tried on the way is gone.
TEST_F(MovieGraph, FileNoDecoderTakesFailsThroughTheFilterGraph) {
    Bytes junk(4000, 0x33);
    std::wstring path = RuvioTest::TestDir() + L"\\junk.avi";
    ASSERT_TRUE(RuvioTest::WriteWholeFile(path, junk.data(), junk.size()));
    int temporaries = CountTemporaryFiles();
    RuvioTest::LogCapture log;
    int width = 0, height = 0;
    EXPECT_EQ(OpenMovieHandle(nullptr, path.c_str(), nullptr, 0, &width, &height, 0, 0), -1);
    EXPECT_NE(log.Text().find(L"Movie File Open Error : " + path), std::wstring::npos) << log.Text();
    EXPECT_NE(log.Text().find(L"ムービーファイルオープン処理時にエラーが発生しました"),
              std::wstring::npos);
    EXPECT_EQ(CountTemporaryFiles(), temporaries);
    EXPECT_EQ(LoadGraphFileWide(path.c_str(), 0, 0, 0), -1);
}

}  // namespace
