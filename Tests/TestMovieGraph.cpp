// A picture file that is a movie becomes a graph showing the movie's frames on the software path.
// RUVIO_TEST_NEEDS_WINDOW
#include "MovieFixture.h"
#include "RvGraphics.h"
#include "RvMovie.h"
#include "RvSystemWin.h"
#include "RvWatchedCallWin.h"
#include "RvWindow.h"
#include "LogCapture.h"
#include "TestSupport.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <cstdlib>
#include <string>
#include <vector>

using namespace Ruvio;
using namespace MovieFixture;

namespace {

class MovieGraph : public ::testing::Test {
protected:
    // The frames are checked in the graphs' own pixels, which the software path keeps.
    static void SetUpTestSuite() {
        // These checks are of the software path.
        SetUseHardwareRendering(0);
        ChangeWindowMode(1);
        SetUseHardwareRendering(0);
        SetScreenMode(64, 48, 32, 60);
        InitEngine();
    }
    static void TearDownTestSuite() {
        EndEngine();
        SetUseHardwareRendering(1);
    }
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

const int kAlphaMovieLuma = 180;
const int kAlphaMovieGrey = (int)((kAlphaMovieLuma - 16) * 1.164);

// A movie that carries its alpha beside the picture: the left half is a flat grey, the right half's
// luma is the alpha of the left half, opaque in the top half and transparent in the bottom half.
Bytes AlphaMovie(int frameCount) {
    std::vector<Picture> frames;
    for (int i = 0; i < frameCount; ++i) {
        Picture p = FlatPicture(kAlphaMovieLuma, 128, 128);
        for (int y = 0; y < kHeight; ++y)
            for (int x = kWidth / 2; x < kWidth; ++x) p.Y[y * kWidth + x] = y < kHeight / 2 ? 235 : 16;
        frames.push_back(p);
    }
    return EncodeMovie(frames, 8, false);
}

uint32_t MemImgPixel(int graph, int x, int y) {
    const MEMIMG &view = GetGraphRecord(graph, 0)->SoftView;
    return reinterpret_cast<const uint32_t *>(view.Pixels + y * view.Store->Pitch)[x];
}

int BlankGraph(int width, int height, int alpha) {
    GRAPH_CREATE_PARAMS params;
    InitGraphCreateParamsFixed(&params, 32, alpha, 0);
    return CreateBlankGraph(&params, width, height, 0, 0, 0, 0, 0);
}

TEST_F(MovieGraph, AlphaMovieFillsAHalfWidthGraphWithColourAndAlpha) {
    Bytes file = AlphaMovie(4);
    std::wstring path = RuvioTest::TestDir() + L"\\alpha.ogv";
    ASSERT_TRUE(RuvioTest::WriteWholeFile(path, file.data(), file.size()));
    int movieGraph = LoadGraphFileWide(path.c_str(), 0, 0, 0);
    ASSERT_NE(movieGraph, -1);
    MOVIE_RECORD *movie = GetMovieRecord(GetGraphRecord(movieGraph, 0)->MovieHandle);
    ASSERT_NE(movie, nullptr);
    movie->AlphaMovie = 1;
    int graph = BlankGraph(kWidth / 2, kHeight, 1);
    ASSERT_NE(graph, -1);
    ASSERT_EQ(MovieFrameToGraph(movie, graph), 0);
    for (int x : {0, 10, kWidth / 2 - 1}) {
        uint32_t top = MemImgPixel(graph, x, 8), bottom = MemImgPixel(graph, x, kHeight - 8);
        EXPECT_NEAR((int)(top >> 8 & 0xFF), kAlphaMovieGrey, 2) << x;
        EXPECT_NEAR((int)(top >> 24), 255, 2) << x;
        EXPECT_NEAR((int)(bottom >> 8 & 0xFF), kAlphaMovieGrey, 2) << x;
        EXPECT_NEAR((int)(bottom >> 24), 0, 2) << x;
    }
    // Without a new frame the graph is left alone.
    uint32_t *first = reinterpret_cast<uint32_t *>(GetGraphRecord(graph, 0)->SoftView.Pixels);
    *first = 0x12345678u;
    EXPECT_EQ(MovieFrameToGraph(movie, graph), 0);
    EXPECT_EQ(*first, 0x12345678u);

    // A plain movie frame in the graph's own format is copied row by row, only as far as a
    // smaller graph reaches.
    movie->AlphaMovie = 0;
    movie->FrameShown = 0;
    int small = BlankGraph(kWidth / 2, kHeight / 2, 0);
    ASSERT_NE(small, -1);
    ASSERT_EQ(MovieFrameToGraph(movie, small), 0);
    EXPECT_NEAR((int)(MemImgPixel(small, 5, 5) >> 8 & 0xFF), kAlphaMovieGrey, 2);
    EXPECT_NEAR((int)(MemImgPixel(small, kWidth / 2 - 1, kHeight / 2 - 1) >> 8 & 0xFF), kAlphaMovieGrey, 2);
    EXPECT_EQ(DeleteHandle(small), 0);
    EXPECT_EQ(DeleteHandle(graph), 0);
    EXPECT_EQ(DeleteHandle(movieGraph), 0);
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
    // A busy machine builds graphs slowly; what is checked here is the graph's own failure.
    DWORD previousLimit = SetDirectShowStallLimit(120000);
    RuvioTest::LogCapture log;
    int width = 0, height = 0;
    EXPECT_EQ(OpenMovieHandle(nullptr, path.c_str(), nullptr, 0, &width, &height, 0, 0), -1);
    EXPECT_NE(log.Text().find(L"Movie File Open Error : " + path), std::wstring::npos) << log.Text();
    EXPECT_NE(log.Text().find(L"ムービーファイルオープン処理時にエラーが発生しました"),
              std::wstring::npos);
    EXPECT_EQ(CountTemporaryFiles(), temporaries);
    EXPECT_EQ(LoadGraphFileWide(path.c_str(), 0, 0, 0), -1);
    SetDirectShowStallLimit(previousLimit);
}

}  // namespace
