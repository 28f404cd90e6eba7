/*
 * Checks how a process start time is derived: ticks are parsed from a stat line, then converted to
 * milliseconds and added to a base time.
 */
#include <chrono>

#include <gtest/gtest.h>
#include <unistd.h>

#include "platform/process/ProcessInfo.h"

using namespace kovani::platform;

TEST(ProcessInfo, StartTicksAreCountedFromTheLastClosingParenthesis)
{
    // The name itself holds parentheses and spaces. Counting after the last ")", S is field 1 and
    // 987654 is field 20.
    const char* line = "4321 (odd) name (x) S 1 4321 4321 0 -1 4194560 100 0 0 0 1 2 0 0 20 0 1 0 987654 1000 10";
    EXPECT_EQ(parseProcStatStartTicks(line), 987654u);
    EXPECT_EQ(parseProcStatStartTicks("12 (a) S 1 2 3"), std::nullopt);
    EXPECT_EQ(parseProcStatStartTicks("no parenthesis"), std::nullopt);
    EXPECT_EQ(parseProcStatStartTicks("1 (a) S 1 1 1 0 -1 0 0 0 0 0 0 0 0 0 20 0 1 0 12x 1"), std::nullopt);
}

TEST(ProcessInfo, StartMsFromTicks)
{
    // 250 ticks at 100 per second add 2500 ms; 7 at 3 are cut to 2333. A rate of 0 gives 0.
    EXPECT_EQ(processStartMsFromTicks(250, 100, 1'700'000'000'000), 1'700'000'002'500);
    EXPECT_EQ(processStartMsFromTicks(7, 3, 0), 2333);
    EXPECT_EQ(processStartMsFromTicks(7, 0, 1000), 0);
}

TEST(ProcessInfo, ThisProcessStartedRecentlyAndHasItsId)
{
    using namespace std::chrono;
    const auto now = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
    const auto start = currentProcessStartMs();
    EXPECT_LE(start, now + 1000);
    EXPECT_GT(start, now - 10 * 60 * 1000);
    EXPECT_EQ(currentProcessId(), ::getpid());
}
