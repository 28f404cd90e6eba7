#include <gtest/gtest.h>

#include "BulkFixtures.h"
#include "pluginhost/bulk/BulkInstrumentTable.h"
#include "pluginhost/bulk/SoundTableRules.h"

#include <clocale>
#include <cmath>
#include <numeric>

using namespace kovani;
using namespace kovani::pluginhost;
using test::row;

namespace
{
juce::String utf8(const char* text)
{
    return juce::String(juce::CharPointer_UTF8(text));
}

std::vector<juce::String> namesOf(const std::vector<BulkCaptureInstrument>& list)
{
    std::vector<juce::String> names;
    for (const auto& sound : list)
        names.push_back(sound.name);
    return names;
}
} // namespace

TEST(SoundTableRules, TrimNameRemovesEveryUnicodeSpaceAtBothEndsWhateverTheLocale)
{
    const std::pair<const char*, const char*> cases[] = {
        {"\xc2\xa0Kick\xc2\xa0", "Kick"},           // no-break space
        {"\xe2\x80\xafSnare\xe2\x80\xaf", "Snare"}, // narrow no-break space
        {"\xe3\x80\x80Tom\xe3\x80\x80", "Tom"},     // ideographic space
        {" \t\r\n Ride \xe2\x80\x83", "Ride"},      // ASCII and em space
        {"Hi\xc2\xa0Hat", "Hi\xc2\xa0Hat"},         // inside the name it stays
        {"\xc2\xa0\xe3\x80\x80 ", ""},              // nothing but spaces
        {"\xe2\x80\x8b"
         "Crash",
         "\xe2\x80\x8b"
         "Crash"}, // a zero-width space is no white space
    };
    for (const char* locale : {"C", "C.UTF-8"})
    {
        std::setlocale(LC_ALL, locale);
        for (const auto& [input, expected] : cases)
            EXPECT_EQ(trimName(utf8(input)), utf8(expected)) << locale << " " << input;
    }
    std::setlocale(LC_ALL, "C");
}

TEST(SoundTableRules, FarthestFreeControllerValue)
{
    const std::pair<std::vector<int>, std::optional<int>> cases[] = {
        {{}, 0}, {{0}, 127}, {{0, 127}, 63}, {{0, 63, 127}, 95}, {{64}, 0}, {{10, 20}, 127},
    };
    for (const auto& [used, expected] : cases)
        EXPECT_EQ(farthestFreeControllerValue(used), expected);
    std::vector<int> all(128);
    std::iota(all.begin(), all.end(), 0);
    EXPECT_EQ(farthestFreeControllerValue(all), std::nullopt);
}

TEST(SoundTableRules, JoiningAMappingMovesOnlyTheNewcomersCollidingValue)
{
    struct Case
    {
        std::vector<std::optional<int>> mapping;
        std::optional<int> joiner;
        std::optional<int> expected;
    } cases[] = {
        {{0}, 0, 127}, {{0, 127}, 127, 63}, {{64}, 64, 0}, {{64}, 200, 0}, {{10}, 40, 40}, {{10}, std::nullopt, {}},
    };
    for (const auto& c : cases)
    {
        std::vector<BulkCaptureInstrument> list;
        for (std::size_t k = 0; k < c.mapping.size(); ++k)
            list.push_back(row("Hat", 42, c.mapping[k], "Hi-hat"));
        list.push_back(row("Other", 43, c.joiner, "Snare"));
        const auto joiner = list.size() - 1;

        ASSERT_TRUE(joinMapping(list, joiner, 0));
        EXPECT_EQ(list[joiner].controllerValue, c.expected);
        for (std::size_t k = 0; k < c.mapping.size(); ++k)
            EXPECT_EQ(list[k].controllerValue, c.mapping[k]) << "members already in the mapping keep their value";
        EXPECT_EQ(list[joiner].mappingGroup.length(), 32);
        EXPECT_EQ(list[joiner].mappingGroup, list[0].mappingGroup);
        EXPECT_EQ(list[joiner].mappingGroupName, "Hat");
        EXPECT_EQ(list[joiner].articulation, "Hi-hat");
        EXPECT_EQ(list[joiner].name, "Other");
        EXPECT_FALSE(joinMapping(list, joiner, 0)) << "already shared";
    }
}

TEST(SoundTableRules, AJoinThatMakesTooNarrowARangeIsKeptAndReported)
{
    std::vector<BulkCaptureInstrument> list{row("Hat", 42, 0, "Hi-hat"), row("Hat", 42, 1, "Hi-hat"),
                                            row("Tom", 45, 90, "Tom")};
    EXPECT_THROW(joinMapping(list, 2, 0), std::runtime_error);
    EXPECT_EQ(list[2].mappingGroup, list[0].mappingGroup);
    EXPECT_EQ(list[2].articulation, "Hi-hat");
    EXPECT_FALSE(joinMapping(list, 5, 0));
    EXPECT_FALSE(joinMapping(list, 0, 0));
}

TEST(SoundTableRules, EnsuringAMappingFreezesAnImplicitGroupUnderItsPadName)
{
    std::vector<BulkCaptureInstrument> list{row(" Kick ", 36, {}, "Kick"), row("Snare", 38),
                                            row("kick", 35, {}, "Kick")};
    const auto key = ensureMappingGroup(list, 2);
    EXPECT_EQ(key.length(), 32);
    EXPECT_EQ(list[0].mappingGroup, key);
    EXPECT_EQ(list[2].mappingGroup, key);
    EXPECT_EQ(list[0].mappingGroupName, "kick");
    EXPECT_TRUE(list[1].mappingGroup.isEmpty());
    EXPECT_EQ(ensureMappingGroup(list, 0), key) << "an existing key stays";
    EXPECT_TRUE(ensureMappingGroup(list, 7).isEmpty());
}

TEST(SoundTableRules, RegroupingGathersAMappingAtItsFirstRowAndClearsStaleMappingFields)
{
    const auto regrouped = regroupedInstruments({row("Hat", 42, 0, "Hi-hat"), row("Snare", 38, {}, {}, {}, "stale"),
                                                 row("Hat", 46, 127, "Hi-hat"), row("Solo", 49, {}, {}, "key", "Pad")});
    EXPECT_EQ(namesOf(regrouped), (std::vector<juce::String>{"Hat", "Hat", "Snare", "Solo"}));
    EXPECT_EQ(regrouped[1].midiNote, 46);
    EXPECT_TRUE(regrouped[2].mappingGroupName.isEmpty());
    EXPECT_EQ(regrouped[3].mappingGroupName, "Pad") << "an explicit mapping of one row keeps its header";
}

TEST(SoundTableRules, MovesOfOneSoundAndOfABlock)
{
    const std::vector<BulkCaptureInstrument> list{row("a", 1), row("b", 2), row("c", 3), row("d", 4)};
    struct Case
    {
        std::size_t first, end;
        int before;
        std::vector<juce::String> expected;
    } cases[] = {
        {0, 1, 3, {"b", "c", "a", "d"}}, {3, 4, 0, {"d", "a", "b", "c"}}, {1, 2, 1, {}}, {1, 2, 2, {}},  {1, 2, 5, {}},
        {1, 3, 4, {"a", "d", "b", "c"}}, {2, 4, 0, {"c", "d", "a", "b"}}, {1, 3, 3, {}}, {1, 3, -1, {}},
    };
    for (const auto& c : cases)
    {
        auto moved = list;
        const bool changed = c.end == c.first + 1 ? moveSound(moved, c.first, c.before)
                                                  : moveSoundBlock(moved, c.first, c.end, c.before);
        EXPECT_EQ(changed, !c.expected.empty()) << c.first << " before " << c.before;
        EXPECT_EQ(namesOf(moved), c.expected.empty() ? namesOf(list) : c.expected) << c.first << " before " << c.before;
    }
}

TEST(SoundTableRules, PadsKeepTheirColoursAndTheSeventhGetsASearchedOne)
{
    std::map<juce::String, juce::Colour> colours;
    std::vector<BulkCaptureInstrument> list;
    for (const auto* name : {"Kick", "Snare", "Tom", "Hat", "Ride", "Crash", "China"})
        list.push_back(row(name, 36));
    list.push_back(row(utf8("\xc2\xa0kick "), 37));
    assignPadColours(colours, list);

    const juce::uint32 fixed[] = {0xffff8833, 0xff3388ff, 0xff88ff33, 0xff8833ff, 0xffff3388, 0xffffff33};
    const char* keys[] = {"kick", "snare", "tom", "hat", "ride", "crash"};
    for (std::size_t k = 0; k < 6; ++k)
        EXPECT_EQ(colours.at(keys[k]).getARGB(), fixed[k]) << keys[k];
    ASSERT_EQ(colours.size(), 7u);
    const auto china = colours.at("china");
    EXPECT_EQ(china.getAlpha(), 0xff);
    for (std::size_t k = 0; k < 6; ++k)
        EXPECT_NE(china.getARGB(), fixed[k]);
    const double r = china.getFloatRed(), g = china.getFloatGreen(), b = china.getFloatBlue();
    EXPECT_GE(std::sqrt(0.241 * r * r + 0.691 * g * g + 0.068 * b * b), 0.5) << "readable on the dark rows";

    list.erase(list.begin());
    list.back().name = "Cowbell";
    assignPadColours(colours, list);
    EXPECT_EQ(colours.count("kick"), 0u);
    EXPECT_EQ(colours.at("cowbell").getARGB(), 0xffff8833u) << "the freed orange goes to the next new pad";
    EXPECT_EQ(colours.at("china"), china);
}
