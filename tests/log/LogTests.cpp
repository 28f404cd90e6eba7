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
    };
    for (const auto& [path, shown] : cases)
        EXPECT_EQ(loggedPath(path), shown);
}
} // namespace
