/*
 * Pins the rules of the sound table: how names are trimmed and grouped, how rows join mappings and
 * move, and how pads get their colours. Most tests build rows with the row fixture, call one rule
 * and compare the changed list, often through small tables of cases. The colour tests also carry a
 * plain, slow version of the colour search and require equal results for the same pads and taken
 * colours. Two tests switch the process-wide locale and set it back to "C" at their end.
 */
#include <gtest/gtest.h>

#include "BulkFixtures.h"
#include "pluginhost/bulk/BulkInstrumentTable.h"
#include "pluginhost/bulk/CapturedSoundNames.h"
#include "pluginhost/bulk/SoundTableRules.h"

#include <array>
#include <clocale>
#include <cmath>
#include <limits>
#include <map>
#include <numeric>

using namespace kovani;
using namespace kovani::pluginhost;
using test::row;

namespace
{
juce::String utf8(const char* text)
{
    // Marks the bytes as UTF-8; the plain juce::String constructor is meant for ASCII text.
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
    // The literals before Crash are split because a hex escape takes as many hex digits as follow,
    // and the C would be read as part of it.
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
    // A space test that depends on the locale could treat the no-break space differently in the
    // two. Where C.UTF-8 is not installed, setlocale leaves the locale as it was.
    for (const char* locale : {"C", "C.UTF-8"})
    {
        std::setlocale(LC_ALL, locale);
        for (const auto& [input, expected] : cases)
            EXPECT_EQ(trimName(utf8(input)), utf8(expected)) << locale << " " << input;
    }
    // The locale belongs to the whole process, so it is put back for the tests that follow.
    std::setlocale(LC_ALL, "C");
}

// Names differing only by spaces at their ends share a group, a mapping and a file
// name, on every locale: the keys trim as trimName does.
TEST(SoundTableRules, GroupingKeysTrimNamesWithTheFixedSpaceSet)
{
    const auto ideographic = utf8("\xe3\x80\x80");
    const auto noBreak = utf8("\xc2\xa0");
    for (const char* locale : {"C", "C.UTF-8"})
    {
        std::setlocale(LC_ALL, locale);
        // The arguments after the name are the note, the controller value and the articulation.
        const auto kick = row("Kick", 36, {}, "Rim");
        const auto trailing = row("Kick" + ideographic, 37, {}, "Rim" + noBreak);
        // Differs from the first row in case as well as in spaces, and must still get the same
        // mapping id.
        const auto leading = row(noBreak + "kick", 38, {}, ideographic + "Rim");
        EXPECT_EQ(capturegrouping::groupId(trailing), capturegrouping::groupId(kick)) << locale;
        EXPECT_EQ(capturegrouping::mappingId(leading), capturegrouping::mappingId(kick)) << locale;
        // Snare stands between the kicks, so the group must collect rows 0, 2 and 3 although they
        // are not neighbours and have notes 36, 37 and 38.
        const auto groups = capturegrouping::groupInstruments({kick, row("Snare", 38), trailing, leading});
        ASSERT_EQ(groups.size(), 2u) << locale;
        EXPECT_EQ(groups[0].rows, (std::vector<std::size_t>{0, 2, 3})) << locale;

        // The two rows of mapping g1 have articulations that differ only by a no-break space at
        // the end, and validation must not report that as a conflict.
        auto shared = trailing;
        shared.name = "Kick open";
        shared.mappingGroup = "g1";
        shared.mappingGroupName = "Kick";
        auto other = kick;
        other.mappingGroup = "g1";
        other.mappingGroupName = "Kick";
        EXPECT_TRUE(validateBulkCaptureInstruments({other, shared}).empty()) << locale;

        EXPECT_FALSE(isValidCaptureFileName("Kick" + ideographic)) << locale;
        EXPECT_EQ(sanitiseCapturedSoundName(ideographic + "Kick" + noBreak, "-note-36"), "Kick-note-36") << locale;
        // The dot at the end goes too, along with the spaces on both sides of it.
        EXPECT_EQ(sanitiseCapturedSoundName(" Kick . ", "-note-36"), "Kick-note-36") << locale;
    }
    std::setlocale(LC_ALL, "C");
}

TEST(SoundTableRules, FarthestFreeControllerValue)
{
    // The value picked has the largest distance to its nearest used value, and a tie goes to the
    // lower one. For {0, 127} both 63 and 64 are 63 away from the nearer end, so 63 wins; for
    // {64}, 0 is 64 away and 127 only 63. With nothing used the answer is 0.
    const std::pair<std::vector<int>, std::optional<int>> cases[] = {
        {{}, 0}, {{0}, 127}, {{0, 127}, 63}, {{0, 63, 127}, 95}, {{64}, 0}, {{10, 20}, 127},
    };
    for (const auto& [used, expected] : cases)
        EXPECT_EQ(farthestFreeControllerValue(used), expected);
    // With all of 0 to 127 used there is no value left to give.
    std::vector<int> all(128);
    std::iota(all.begin(), all.end(), 0);
    EXPECT_EQ(farthestFreeControllerValue(all), std::nullopt);
}

TEST(SoundTableRules, JoiningAMappingMovesOnlyTheNewcomersCollidingValue)
{
    // A joiner keeps a free value, as 40 beside 10, and an unset value stays unset. A taken value
    // is replaced by the farthest free one: 127 joining {0, 127} becomes 63. The value 200 lies
    // outside the controller range and is replaced as well, here by 0.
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
        // These rows share name and articulation but have no mapping key, so they form a mapping
        // only by their names until the join gives them one.
        for (std::size_t k = 0; k < c.mapping.size(); ++k)
            list.push_back(row("Hat", 42, c.mapping[k], "Hi-hat"));
        list.push_back(row("Other", 43, c.joiner, "Snare"));
        const auto joiner = list.size() - 1;

        ASSERT_TRUE(joinMapping(list, joiner, 0));
        EXPECT_EQ(list[joiner].controllerValue, c.expected);
        for (std::size_t k = 0; k < c.mapping.size(); ++k)
            EXPECT_EQ(list[k].controllerValue, c.mapping[k]) << "members already in the mapping keep their value";
        // None of the rows had a key before, so the join has to create one, 32 characters long,
        // and give it to the old members too.
        EXPECT_EQ(list[joiner].mappingGroup.length(), 32);
        EXPECT_EQ(list[joiner].mappingGroup, list[0].mappingGroup);
        // The mapping is named after the pad it had, and the joiner takes over the articulation
        // but keeps its own name.
        EXPECT_EQ(list[joiner].mappingGroupName, "Hat");
        EXPECT_EQ(list[joiner].articulation, "Hi-hat");
        EXPECT_EQ(list[joiner].name, "Other");
        EXPECT_FALSE(joinMapping(list, joiner, 0)) << "already shared";
    }
}

TEST(SoundTableRules, AJoinThatMakesTooNarrowARangeIsKeptAndReported)
{
    // Hat already holds the neighbouring values 0 and 1; Tom's 90 collides with neither.
    std::vector<BulkCaptureInstrument> list{row("Hat", 42, 0, "Hi-hat"), row("Hat", 42, 1, "Hi-hat"),
                                            row("Tom", 45, 90, "Tom")};
    // The exception comes after the rows were changed, so a caller that catches it holds the
    // joined list, as the next two checks show.
    EXPECT_THROW(joinMapping(list, 2, 0), std::runtime_error);
    EXPECT_EQ(list[2].mappingGroup, list[0].mappingGroup);
    EXPECT_EQ(list[2].articulation, "Hi-hat");
    // Returns false without throwing for a row past the end and, below, for a row joined to
    // itself.
    EXPECT_FALSE(joinMapping(list, 5, 0));
    EXPECT_FALSE(joinMapping(list, 0, 0));
}

TEST(SoundTableRules, EnsuringAMappingFreezesAnImplicitGroupUnderItsPadName)
{
    // Rows 0 and 2 belong together because their names match once trimmed and compared without
    // case.
    std::vector<BulkCaptureInstrument> list{row(" Kick ", 36, {}, "Kick"), row("Snare", 38),
                                            row("kick", 35, {}, "Kick")};
    // Asked through row 2, which decides the name: the mapping becomes "kick", where row 0 would
    // have given "Kick".
    const auto key = ensureMappingGroup(list, 2);
    EXPECT_EQ(key.length(), 32);
    EXPECT_EQ(list[0].mappingGroup, key);
    EXPECT_EQ(list[2].mappingGroup, key);
    EXPECT_EQ(list[0].mappingGroupName, "kick");
    EXPECT_TRUE(list[1].mappingGroup.isEmpty());
    EXPECT_EQ(ensureMappingGroup(list, 0), key) << "an existing key stays";
    // A row past the end gives an empty key.
    EXPECT_TRUE(ensureMappingGroup(list, 7).isEmpty());
}

TEST(SoundTableRules, RegroupingGathersAMappingAtItsFirstRowAndClearsStaleMappingFields)
{
    // The second Hat moves up behind the first. Snare has a mapping name but no key, so the name
    // is cleared, while Solo has a key and keeps its name.
    const auto regrouped = regroupedInstruments({row("Hat", 42, 0, "Hi-hat"), row("Snare", 38, {}, {}, {}, "stale"),
                                                 row("Hat", 46, 127, "Hi-hat"), row("Solo", 49, {}, {}, "key", "Pad")});
    EXPECT_EQ(namesOf(regrouped), (std::vector<juce::String>{"Hat", "Hat", "Snare", "Solo"}));
    // Note 46 shows that the second Hat follows the first, which has note 42.
    EXPECT_EQ(regrouped[1].midiNote, 46);
    EXPECT_TRUE(regrouped[2].mappingGroupName.isEmpty());
    EXPECT_EQ(regrouped[3].mappingGroupName, "Pad") << "an explicit mapping of one row keeps its header";
}

TEST(SoundTableRules, MovesOfOneSoundAndOfABlock)
{
    const std::vector<BulkCaptureInstrument> list{row("a", 1), row("b", 2), row("c", 3), row("d", 4)};
    // The target is a position in the list before the move: sending row 0 before position 3 gives
    // b, c, a, d. Position 4 means the end. An empty expectation stands for a refused move, with
    // the list unchanged: the target touches the moved rows themselves, as 1 or 2 for row 1, or
    // lies outside the list, as 5 or -1.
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
        // A block of one row goes through moveSound, longer ones through moveSoundBlock.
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
    // All seven share note 36, so only their names can tell the pads apart.
    for (const auto* name : {"Kick", "Snare", "Tom", "Hat", "Ride", "Crash", "China"})
        list.push_back(row(name, 36));
    // Has the same pad key as Kick once trimmed and lower-cased, so eight rows give seven colours.
    list.push_back(row(utf8("\xc2\xa0kick "), 37));
    assignPadColours(colours, list);

    // Handed out in the order in which the pads first appear in the list.
    const juce::uint32 fixed[] = {0xffff8833, 0xff3388ff, 0xff88ff33, 0xff8833ff, 0xffff3388, 0xffffff33};
    const char* keys[] = {"kick", "snare", "tom", "hat", "ride", "crash"};
    for (std::size_t k = 0; k < 6; ++k)
        EXPECT_EQ(colours.at(keys[k]).getARGB(), fixed[k]) << keys[k];
    ASSERT_EQ(colours.size(), 7u);
    const auto china = colours.at("china");
    EXPECT_EQ(china.getAlpha(), 0xff);
    for (std::size_t k = 0; k < 6; ++k)
        EXPECT_NE(china.getARGB(), fixed[k]);
    // The weights add up to 1, so black scores 0 and white 1; 0.5 is also the limit in the
    // reference search below.
    const double r = china.getFloatRed(), g = china.getFloatGreen(), b = china.getFloatBlue();
    EXPECT_GE(std::sqrt(0.241 * r * r + 0.691 * g * g + 0.068 * b * b), 0.5) << "readable on the dark rows";

    // Dropping the first row and renaming the last removes both rows of the kick pad, so its entry
    // must go and its orange become free.
    list.erase(list.begin());
    list.back().name = "Cowbell";
    assignPadColours(colours, list);
    EXPECT_EQ(colours.count("kick"), 0u);
    EXPECT_EQ(colours.at("cowbell").getARGB(), 0xffff8833u) << "the freed orange goes to the next new pad";
    // A pad that stays keeps its searched colour, even though a palette colour has become free.
    EXPECT_EQ(colours.at("china"), china);
}

namespace
{
// The pad colour rule as it first was, every new pad scoring every candidate against
// every colour taken: the reference the faster search must match colour for colour.
double referenceBrightness(juce::Colour c)
{
    // Green counts most and blue least: pure blue scores about 0.26 and falls below the limit of
    // 0.5.
    const double r = c.getFloatRed(), g = c.getFloatGreen(), b = c.getFloatBlue();
    return std::sqrt(0.241 * r * r + 0.691 * g * g + 0.068 * b * b);
}

// A squared distance, which is enough for comparing. Red counts more and blue less as the mean red
// rises; black to white gives 2.5 + 4 + 2.5 = 9. Alpha plays no part.
double referenceDistance(juce::Colour a, juce::Colour b)
{
    const double meanRed = (a.getFloatRed() + b.getFloatRed()) / 2.0;
    const double dr = a.getFloatRed() - b.getFloatRed();
    const double dg = a.getFloatGreen() - b.getFloatGreen();
    const double db = a.getFloatBlue() - b.getFloatBlue();
    return (2.0 + meanRed) * dr * dr + 4.0 * dg * dg + (3.0 - meanRed) * db * db;
}

// Picks the candidate whose nearest taken colour is farthest away, among those bright enough and
// not yet taken.
juce::Colour referenceSearchedColour(const std::vector<juce::Colour>& taken)
{
    static constexpr float saturations[] = {0.0f, 0.35f, 0.65f, 0.95f};
    static constexpr float brightnesses[] = {0.65f, 0.85f, 1.0f};
    // Starts with 24 hues and doubles them only when a round finds nothing. A round of 24 has at
    // most 219 different colours, 24 * 9 tinted ones and 3 greys, since saturation 0 looks the
    // same at every hue.
    for (int steps = 24; steps <= 24 * 1024; steps *= 2)
    {
        juce::Colour best;
        double bestDistance = 0.0;
        for (int o = 0; o < steps; ++o)
            for (const auto saturation : saturations)
                for (const auto brightness : brightnesses)
                {
                    const auto candidate = juce::Colour::fromHSV(static_cast<float>(o) / static_cast<float>(steps),
                                                                 saturation, brightness, 1.0f);
                    // Compares alpha too, so half-transparent white does not rule out opaque white
                    // here. Its distance is 0, though, and the strict comparison below then drops
                    // it.
                    if (referenceBrightness(candidate) < 0.5 ||
                        std::find(taken.begin(), taken.end(), candidate) != taken.end())
                        continue;
                    // With nothing taken this value stays for every candidate, so the first one
                    // that is bright enough wins, a grey of brightness 0.65.
                    double distance = std::numeric_limits<double>::max();
                    for (const auto other : taken)
                        distance = std::min(distance, referenceDistance(candidate, other));
                    // Strictly greater, so the earlier candidate wins a tie. The order of the
                    // three loops is therefore part of the rule.
                    if (distance > bestDistance)
                    {
                        best = candidate;
                        bestDistance = distance;
                    }
                }
        if (bestDistance > 0.0)
            return best;
    }
    // Reached only when every round up to 24 * 1024 hues found no usable candidate.
    return juce::Colour(0xff343b45);
}

void referenceAssignPadColours(std::map<juce::String, juce::Colour>& colours,
                               const std::vector<BulkCaptureInstrument>& list)
{
    static const std::array<juce::Colour, 6> palette{juce::Colour(0xffff8833), juce::Colour(0xff3388ff),
                                                     juce::Colour(0xff88ff33), juce::Colour(0xff8833ff),
                                                     juce::Colour(0xffff3388), juce::Colour(0xffffff33)};
    // Holds each pad once, in the order of first appearance, which decides who gets the next
    // colour. Rows with an empty key get none.
    juce::StringArray keys;
    for (const auto& sound : list)
        if (const auto key = padKeyOf(sound); key.isNotEmpty())
            keys.addIfNotAlreadyThere(key);
    // Runs before new colours are given, so those of removed pads can be used again in the same
    // call.
    for (auto entry = colours.begin(); entry != colours.end();)
        entry = keys.contains(entry->first) ? std::next(entry) : colours.erase(entry);
    for (const auto& key : keys)
    {
        if (colours.count(key) != 0)
            continue;
        // Built anew for each pad, so it includes the colours given earlier in this call.
        std::vector<juce::Colour> taken;
        for (const auto& [_, colour] : colours)
            taken.push_back(colour);
        // The first free palette colour wins, and the search is used only when all six are taken.
        const auto free =
            std::find_if(palette.begin(), palette.end(),
                         [&](juce::Colour c) { return std::find(taken.begin(), taken.end(), c) == taken.end(); });
        colours[key] = free != palette.end() ? *free : referenceSearchedColour(taken);
    }
}

std::vector<BulkCaptureInstrument> padRows(int first, int end)
{
    std::vector<BulkCaptureInstrument> list;
    // The notes wrap round to stay within 0 to 127, while the names stay different, so the list
    // holds end - first pads.
    for (int i = first; i < end; ++i)
        list.push_back(row("Pad " + juce::String(i), i % 128));
    return list;
}
} // namespace

TEST(SoundTableRules, PadColoursMatchTheRuleOfScoringEveryTakenColourForEveryPad)
{
    // Each case colours its pads in steps from the colours the step before left, as the
    // table does when sounds are added and removed; the colours of a first step may be given.
    struct Step
    {
        int first;
        int end;
    };
    struct Case
    {
        const char* name;
        std::map<juce::String, juce::Colour> given;
        std::vector<Step> steps;
    };
    // The keys are in the lower-cased form that the rows of padRows get, so the first step of that
    // case finds all five pads coloured and must leave them alone, the repeated colour included.
    const std::map<juce::String, juce::Colour> odd{{"pad 0", juce::Colour(0xffff8833)},
                                                   {"pad 1", juce::Colour(0xffff8833)},
                                                   {"pad 2", juce::Colour(0x80ffffff)},
                                                   {"pad 3", juce::Colour(0xff000000)},
                                                   {"pad 4", juce::Colour(0xffffffff)}};
    // Removing pads 0 to 4 frees the first five palette colours, which the next step must hand to
    // new pads. The cases with 300 pads need more than the 219 colours of the first search round.
    const Case cases[] = {
        {"no pad", {}, {{0, 0}}},
        {"one pad", {}, {{0, 1}}},
        {"the palette's six", {}, {{0, 6}}},
        {"one past the palette", {}, {{0, 7}}},
        {"128 pads", {}, {{0, 128}}},
        {"300 pads, past the coarsest hues", {}, {{0, 300}}},
        {"pads added in steps", {}, {{0, 3}, {0, 10}, {0, 128}, {0, 300}}},
        {"pads removed then others added", {}, {{0, 40}, {5, 40}, {5, 140}, {100, 200}}},
        {"given colours: twice the same, half-transparent, black, white", odd, {{0, 5}, {0, 60}}},
    };
    for (const auto& c : cases)
    {
        // Each map goes on from its own earlier result, so a difference in one step can carry over
        // into the next.
        auto expected = c.given;
        auto colours = c.given;
        for (const auto& step : c.steps)
        {
            const auto list = padRows(step.first, step.end);
            referenceAssignPadColours(expected, list);
            assignPadColours(colours, list);
            // Equal sizes rule out left-over pads, and at() throws if an expected one is absent.
            ASSERT_EQ(colours.size(), expected.size()) << c.name;
            for (const auto& [key, colour] : expected)
                EXPECT_EQ(colours.at(key).getARGB(), colour.getARGB())
                    << c.name << ": " << key << " after pads " << step.first << "-" << step.end;
        }
    }
}

TEST(SoundTableRules, SearchedPadColourMatchesTheReferenceForAnyTakenColours)
{
    // Takes every candidate of the first round, 24 * 12 = 288 entries with the greys repeated, so
    // that the search has to go on to 48 hues.
    std::vector<juce::Colour> everyCoarseHue;
    for (int o = 0; o < 24; ++o)
        for (const auto saturation : {0.0f, 0.35f, 0.65f, 0.95f})
            for (const auto brightness : {0.65f, 0.85f, 1.0f})
                everyCoarseHue.push_back(
                    juce::Colour::fromHSV(static_cast<float>(o) / 24.0f, saturation, brightness, 1.0f));
    // Besides the full first round, these cover an empty list, where the order of candidates
    // decides, and a repeated colour, which must count no differently from a single one.
    const std::pair<const char*, std::vector<juce::Colour>> cases[] = {
        {"nothing taken", {}},
        {"one grey", {juce::Colour(0xff808080)}},
        {"the same colour twice", {juce::Colour(0xff3388ff), juce::Colour(0xff3388ff)}},
        {"every coarse hue taken", everyCoarseHue},
    };
    for (const auto& [name, taken] : cases)
        EXPECT_EQ(searchedPadColour(taken).getARGB(), referenceSearchedColour(taken).getARGB()) << name;
}
