/*
 * Checks that logged lines reach the shared LogHistory in order, formatted and tagged with their
 * level, and that old lines give way to new ones.
 */
#include <gtest/gtest.h>

#include "common/Log.h"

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
    // The history is shared by the whole process, so earlier lines may precede these four.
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
} // namespace
