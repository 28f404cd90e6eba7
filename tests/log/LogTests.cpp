#include <utility>

#include <gtest/gtest.h>

#include "log/Log.h"

namespace
{
TEST(LogLine, KeepsTaggedLinesInTheHistory)
{
    logLine(LogLevel::debug, "loading {}", "Kick.k-studio");
    logLine(LogLevel::info, "tracks: {}", 3);
    logLine(LogLevel::warn, "odd {}", 1.5);
    logLine(LogLevel::error, "failed");

    const auto lines = LogHistory::instance().snapshot();
    ASSERT_GE(lines.size(), 4u);
    const std::vector<std::string> last(lines.end() - 4, lines.end());
    EXPECT_EQ(last, (std::vector<std::string>{"[debug]: loading Kick.k-studio", "[info]: tracks: 3", "[warn]: odd 1.5",
                                              "[error]: failed"}));
}

TEST(LogHistory, KeepsTheLastHundredLines)
{
    for (int i = 0; i < 101; ++i)
        logLine(LogLevel::debug, "line {}", i);
    const auto lines = LogHistory::instance().snapshot();
    ASSERT_EQ(lines.size(), LogHistory::maxLines);
    EXPECT_EQ(lines.front(), "[debug]: line 1");
    EXPECT_EQ(lines.back(), "[debug]: line 100");
}

// A path in a log line is one line whatever its name holds, and reads back unambiguously.
TEST(LoggedPath, EscapesWhatWouldBreakOrForgeALine)
{
    const std::pair<std::string, std::string> cases[] = {
        {"/home/user/Kits/Rock", "/home/user/Kits/Rock"},
        {"/tmp/a\\nRemoved /home", "/tmp/a\\\\nRemoved /home"},
        {"/tmp/a\nRemoved /home", "/tmp/a\\nRemoved /home"},
        {"/tmp/a\r\tb", "/tmp/a\\r\\tb"},
        {std::string("/tmp/a\0b\x1b[2K\x7f", 13), "/tmp/a\\x00b\\x1b[2K\\x7f"},
        {"/tmp/next line \xc2\x85 here", "/tmp/next line \\u0085 here"},
        {"/home/user/Kits/Caf\xc3\xa9 \xe2\x80\x94 Dr\xc3\xbcms",
         "/home/user/Kits/Caf\xc3\xa9 \xe2\x80\x94 Dr\xc3\xbcms"},
        {"/tmp/separated\xe2\x80\xa8line\xe2\x80\xa9paragraph", "/tmp/separated\\u2028line\\u2029paragraph"},
        // Bidirectional controls, which would make the rest of the line read backwards.
        {"/tmp/Kick\xe2\x80\xaevaw.exe", "/tmp/Kick\\u202evaw.exe"},
        {"/tmp/\xe2\x81\xa6p\xe2\x81\xa7q\xe2\x81\xa8r\xe2\x81\xa9", "/tmp/\\u2066p\\u2067q\\u2068r\\u2069"},
        {"/tmp/\xe2\x80\xaap\xe2\x80\xab\xe2\x80\xacq\xe2\x80\xad", "/tmp/\\u202ap\\u202b\\u202cq\\u202d"},
        {"/tmp/\xe2\x80\x8eltr\xe2\x80\x8frtl\xd8\x9c arabic \xd8\xa8",
         "/tmp/\\u200eltr\\u200frtl\\u061c arabic \xd8\xa8"},
        // Their neighbours are letters and spaces, shown as they are.
        {"/tmp/\xe2\x80\x8d\xe2\x80\xaf\xe2\x81\xa5\xe2\x81\xb0",
         "/tmp/\xe2\x80\x8d\xe2\x80\xaf\xe2\x81\xa5\xe2\x81\xb0"},
        // Bytes that are no UTF-8: stray, cut short, overlong, a surrogate, past U+10FFFF.
        {"/tmp/\xff\xfe latin1 caf\xe9", "/tmp/\\xff\\xfe latin1 caf\\xe9"},
        {"/tmp/cut \xe2\x80", "/tmp/cut \\xe2\\x80"},
        {"/tmp/overlong \xc0\xaf \xe0\x80\xaf", "/tmp/overlong \\xc0\\xaf \\xe0\\x80\\xaf"},
        {"/tmp/surrogate \xed\xa0\x80", "/tmp/surrogate \\xed\\xa0\\x80"},
        {"/tmp/beyond \xf4\x90\x80\x80 \xf0\x9f\xa5\x81", "/tmp/beyond \\xf4\\x90\\x80\\x80 \xf0\x9f\xa5\x81"},
    };
    for (const auto& [path, shown] : cases)
    {
        EXPECT_EQ(loggedPath(path), shown);
        EXPECT_EQ(loggedText(path), shown);
    }
}

// A message box's text goes to the log as one line: its own line breaks and the paths
// it names are escaped as a path in a log line is.
TEST(LoggedPath, AShownErrorIsOneLine)
{
    logShownError("Cannot open kit", "The kit /tmp/a\nRemoved /home \xff cannot be read.\n\nChoose another.");
    const auto lines = LogHistory::instance().snapshot();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(),
              "[error]: Cannot open kit: The kit /tmp/a\\nRemoved /home \\xff cannot be read.\\n\\nChoose another.");
}
} // namespace
