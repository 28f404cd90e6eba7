/*
 * Pins the fixed list of trigger names: its exact spelling and order, its tidy form, and that
 * callers share one list.
 */
#include <set>

#include <gtest/gtest.h>

#include "kitdocument/DeviceTriggers.h"

using kovani::pluginhost::deviceTriggerNames;

TEST(DeviceTriggers, TwentyFourNamesInDeviceOrder)
{
    const std::vector<juce::String> expected{
        "crash-1-bow", "crash-1-edge",   "crash-2-bow",     "crash-2-edge",  "hihat chick", "hihat bow",
        "hihat edge",  "hihat bow open", "hihat edge open", "ride ping",     "ride edge",   "ride bell",
        "kick",        "snare",          "snare rimshot",   "snare rim",     "tom 1",       "tom 1 rimshot",
        "tom 2",       "tom 2 rimshot",  "tom 3",           "tom 3 rimshot", "floor tom",   "floor tom rimshot"};
    const auto& names = deviceTriggerNames();
    EXPECT_EQ(names, expected);

    // A set drops duplicates, so equal sizes mean that no name occurs twice.
    std::set<juce::String> distinct(names.begin(), names.end());
    EXPECT_EQ(distinct.size(), names.size());
    // These rules would still catch an untidy name if the list above were changed together with
    // the code.
    for (const auto& name : names)
    {
        EXPECT_FALSE(name.isEmpty());
        EXPECT_EQ(name, name.toLowerCase());
        EXPECT_EQ(name, name.trim());
        EXPECT_FALSE(name.contains("  "));
    }
}

TEST(DeviceTriggers, EveryCallReturnsTheSameList)
{
    // Compares addresses, not contents: the reference returned must be to one lasting list.
    EXPECT_EQ(&deviceTriggerNames(), &deviceTriggerNames());
}
