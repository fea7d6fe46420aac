// The log file: byte-order mark, one prefix per line start, CR LF line ends and tab indents.
#include "RvLog.h"
#include "TestSupport.h"

#include <gtest/gtest.h>
#include <regex>
#include <string>
#include <thread>
#include <vector>

using namespace Ruvio;

namespace {

// The log file's text after its byte-order mark, which must be there.
std::wstring LogFileText() {
    std::vector<unsigned char> bytes = RuvioTest::ReadWholeFile(RuvioTest::TestDir() + L"\\Log.txt");
    EXPECT_GE(bytes.size(), 2u);
    if (bytes.size() < 2) return std::wstring();
    EXPECT_EQ(bytes[0], 0xFF);
    EXPECT_EQ(bytes[1], 0xFE);
    return std::wstring(reinterpret_cast<const wchar_t *>(bytes.data() + 2), (bytes.size() - 2) / 2);
}

// Nothing has logged yet in this program: the first texts, from several threads at once, open the
// file once, and every text reaches it whole.
TEST(LifeCycleLog, TextsOfThreadsWritingAtOnceAreAllKept) {
    constexpr int kThreads = 4, kTexts = 200;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; t++) {
        threads.emplace_back([t]() {
            for (int i = 0; i < kTexts; i++) LogFormatUtf16(L"thread %d text %d", t, i);
        });
    }
    for (std::thread &thread : threads) thread.join();

    std::wstring text = LogFileText();
    for (int t = 0; t < kThreads; t++) {
        for (int i = 0; i < kTexts; i++) {
            std::wstring line = L"thread " + std::to_wstring(t) + L" text " + std::to_wstring(i) + L"\r\n";
            ASSERT_NE(text.find(line), std::wstring::npos) << "thread " << t << " text " << i;
        }
    }
}

TEST(LifeCycleLog, TextsFormLines) {
    size_t before = LogFileText().size();
    EXPECT_EQ(LogText(L"abc"), -1);
    LogText(L"def\n");
    LogText(L"a\nb\n");
    LogText(L"a\r\nb\nc\n");
    EXPECT_EQ(LogText(nullptr), -1);
    IncreaseLogIndent();
    IncreaseLogIndent();
    LogFormatUtf16(L"x %d %s", 5, L"ルヴィオ");
    DecreaseLogIndent();
    DecreaseLogIndent();
    DecreaseLogIndent();  // stays at level 0
    LogTextCp932("\x83\x8B y");  // "ル y" in code page 932
    LogFormatNarrow("%d", 7);
    LogText(L"\n");

    std::wstring text = LogFileText().substr(before);
    const std::wregex expected(
        L"[0-9]+:abcdef\r\n"
        L"[0-9]+:a\r\nb\r\n"
        L"[0-9]+:a\r\nb\nc\n"
        L"[0-9]+:\t\tx 5 ルヴィオ\r\n"
        L"[0-9]+:ル y7\r\n"
        L"[0-9]+:\r\n");
    EXPECT_TRUE(std::regex_match(text, expected));
}

TEST(LifeCycleLog, OpeningAgainKeepsTheFile) {
    EXPECT_EQ(OpenLogFile(), 0);
    std::vector<unsigned char> bytes = RuvioTest::ReadWholeFile(RuvioTest::TestDir() + L"\\Log.txt");
    EXPECT_GT(bytes.size(), 2u);
}

}  // namespace
