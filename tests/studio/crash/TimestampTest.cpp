/*
 * Pins down how report timestamps turn into milliseconds since the Unix epoch, and how a value is
 * looked up among the lines of a report. Neither function is expected to throw: a refused
 * timestamp gives 0, and a key that is absent gives the same empty string as a key without a
 * value.
 */
#include <gtest/gtest.h>

#include "studio/crash/NativeReportMatching.h"

using kovani::studio::crash::parseReportTimestamp;
using kovani::studio::crash::reportLineValue;

TEST(ReportTimestamp, ParsesBothFormsAndRefusesInvalidTexts)
{
    // 14:07:09 at +01:00 is 13:07:09 UTC, and .1234 is cut to 123 ms. Nine fraction digits pass,
    // ten are refused. The 1969 row would fall at 00:59:59 UTC on 1 January 1970, which is after
    // the epoch, yet it gives 0 as well.
    const std::pair<const char*, std::int64_t> cases[] = {
        {"2024-03-05 14:07:09.1234 +0100", 1709644029123},
        {"2024-03-05T14:07:09 +01:00", 1709644029000},
        {"  2024-03-05T14:07:09 +01:00\t", 1709644029000},
        {"2024-02-29 23:59:59.999 -05:30", 1709270999999},
        {"2024-03-05 13:07:09.5 +0000", 1709644029500},
        {"2024-03-05 13:07:09.123456789 +0000", 1709644029123},
        {"2000-02-29 00:00:00 +0000", 951782400000},
        {"1970-01-01 00:00:01 +0000", 1000},
        {"2023-02-29 10:00:00 +0000", 0},
        {"1900-02-29 10:00:00 +0000", 0},
        {"1970-01-01 00:00:00 +0000", 0},
        {"1969-12-31 23:59:59 -0100", 0},
        {"2024-03-05T14:07:09+01:00", 0}, // no space before the offset
        {"2024-03-05 14:07:09.1234567890 +0100", 0},
        {"2024-03-05 24:00:00 +0100", 0},
        {"2024-03-05 14:07:60 +0100", 0},
        {"2024-03-05 14:60:00 +0100", 0},
        {"2024-13-05 14:07:09 +0100", 0},
        {"2024-00-05 14:07:09 +0100", 0},
        {"2024-04-31 14:07:09 +0100", 0},
        {"2024-03-05 14:07:09 +2400", 0},
        {"2024-03-05 14:07:09 +0160", 0},
        {"2024-03-05 14:07:09", 0},
        {"2024-03-05x14:07:09 +0100", 0},
        {"", 0},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(parseReportTimestamp(text), expected) << text;
    EXPECT_EQ(parseReportTimestamp(juce::String::repeatedString("9", 100000)), 0);
}

TEST(ReportLineValue, FirstLineWithTheKeyAndAColon)
{
    const juce::StringArray lines = {"Process Name: other", "Process:   KovaniStudio [42]  ", "Process: second [1]",
                                     "process: lower [2]", "Identifier:"};
    // The colon must follow the key directly, so "Process Name" is passed over. Of the two
    // "Process" lines the first wins, and its value loses the blanks around it.
    EXPECT_EQ(reportLineValue(lines, "Process"), "KovaniStudio [42]");
    EXPECT_EQ(reportLineValue(lines, "Identifier"), "");
    EXPECT_EQ(reportLineValue(lines, "Launch Time"), "");
}
