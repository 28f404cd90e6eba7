/*
 * Checks how instrument rows become folder names: one name is first made valid for a file system,
 * then a whole list is made unique against itself and the names already in the kit.
 */
#include "pluginhost/bulk/BulkFixtures.h"
#include "pluginhost/bulk/CapturedSoundNames.h"

#include <gtest/gtest.h>

using namespace kovani::pluginhost;

namespace
{
using kovani::test::row;

std::vector<juce::String> names(std::vector<BulkCaptureInstrument> rows, juce::StringArray existing = {})
{
    return assignCapturedSoundNames(rows, existing);
}
} // namespace

TEST(CapturedSoundNames, SanitisedNames)
{
    struct Case
    {
        juce::String name;
        juce::String suffix;
        juce::String expected;
    };
    // Forbidden and control characters become one dash each, and outer spaces and dots are trimmed
    // before the suffix is added. Windows device names get an underscore in any case and with an
    // extension, but COM0 and COMA are not such names.
    const std::vector<Case> cases{
        {"Kick", "", "Kick"},
        {"<>:\"/\\|?*", "", "---------"},
        {" . . ", "", "Sound"},
        {"NUL", "", "_NUL"},
        {"com3", "", "_com3"},
        {"LPT9.wav", "", "_LPT9.wav"},
        {"COM0", "", "COM0"},
        {"COMA", "", "COMA"},
        {"Snare. ", "-note-38", "Snare-note-38"},
        {"Tab\there", "", "Tab-here"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(sanitiseCapturedSoundName(c.name, c.suffix), c.expected) << c.name;

    const auto longName = juce::String::repeatedString(juce::String::fromUTF8("\xc3\xa9"), 100); // 200 bytes
    const auto cut = sanitiseCapturedSoundName(longName, "-note-36");
    EXPECT_TRUE(cut.endsWith("-note-36"));
    EXPECT_LE(cut.getNumBytesAsUTF8(), 180u);
    // The limit of 180 bytes less 8 for the suffix leaves 172, which is 86 two-byte characters.
    EXPECT_EQ(cut.getNumBytesAsUTF8(), 86u * 2 + 8u); // whole characters only
}

TEST(CapturedSoundNames, AssignsUniqueNamesIgnoringCase)
{
    EXPECT_EQ(names({row("Tom", 36), row("Tom", 38)}), (std::vector<juce::String>{"Tom-note-36", "Tom-note-38"}));
    EXPECT_EQ(names({row("Kick", 36)}, {"kick"}), (std::vector<juce::String>{"Kick-note-36"}));
    // The note is tried first, then numbers from 2 up; both are taken here, so 3 is used.
    EXPECT_EQ(names({row("Kick", 36)}, {"kick", "KICK-note-36", "Kick-note-36-2"}),
              (std::vector<juce::String>{"Kick-note-36-3"}));
    EXPECT_EQ(names({row("Hat", 36, 64), row("Hat", 36, 64)}),
              (std::vector<juce::String>{"Hat-note-36-cc-64", "Hat-note-36-cc-64-2"}));
    // The row with "g1" keeps its own name and the other takes its trimmed fourth argument. They
    // no longer clash, so no note is added.
    EXPECT_EQ(names({row("Hat", 42, 64, " Open ", "g1"), row("Hat", 42, 0, " Closed ")}),
              (std::vector<juce::String>{"Hat", "Closed"}));
    EXPECT_EQ(names({row("Snare", 38), row("snare", 40)}),
              (std::vector<juce::String>{"Snare-note-38", "snare-note-40"}));
}
