// The log file: byte-order mark, one prefix per line start, CR LF line ends and tab indents.
#include "RvLog.h"
#include "TestSupport.h"

#include <gtest/gtest.h>
#include <regex>
#include <string>
#include <vector>

using namespace Ruvio;

namespace {

TEST(LifeCycleLog, TextsBeforeStartUpOpenTheFileAndFormLines) {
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

    std::vector<unsigned char> bytes = RuvioTest::ReadWholeFile(RuvioTest::TestDir() + L"\\Log.txt");
    ASSERT_GE(bytes.size(), 2u);
    EXPECT_EQ(bytes[0], 0xFF);
    EXPECT_EQ(bytes[1], 0xFE);
    std::wstring text(reinterpret_cast<const wchar_t *>(bytes.data() + 2), (bytes.size() - 2) / 2);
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
