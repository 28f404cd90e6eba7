/*
 * Checks the rules behind an editable table of output mappings without any user interface:
 * choosing a mixer input, toggling a row, describing its channel mode, scaling the level meter,
 * picking the messages for a row and dragging rows. The functions work on plain mapping rows and
 * numbers, so most tests are tables of input and expected result. Choices and toggles change the
 * row in place, and the outcome of a choice tells whether the row changed, the old text has to be
 * restored or nothing happened.
 */
#include "pluginhost/engine/OutputMappingRows.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace kovani::pluginhost;

namespace
{
OutputBusMapping output(int bus, int channels = 2)
{
    OutputBusMapping mapping;
    mapping.busIndex = bus;
    mapping.sourceChannelCount = channels;
    mapping.trackName = "Track";
    return mapping;
}

// The input must be a known identifier; any other text would leave the row unassigned and not
// enabled.
OutputBusMapping assigned(const juce::String& input, bool reference = false)
{
    auto mapping = output(0);
    mapping.assignMixerInput(input);
    mapping.roundRobinReference = reference;
    return mapping;
}
} // namespace

// Typed text is trimmed and then has to match an identifier exactly, including letter case, while
// the word for unused is accepted in any case. Text that matches neither leaves the row as it was
// and reports restored.
TEST(OutputMappingRows, MixerChoicesTypedOrPicked)
{
    struct Case
    {
        const char* what;
        OutputBusMapping before;
        int id;
        juce::String text;
        MixerChoiceOutcome outcome;
        bool enabled;
        bool unused;
        juce::String input;
    } cases[] = {
        {"exact identifier typed", output(0), 0, " kick-in ", MixerChoiceOutcome::changed, true, false, "kick-in"},
        {"wrong letter case", assigned("snare-top-dyn"), 0, "Kick-in", MixerChoiceOutcome::restored, true, false,
         "snare-top-dyn"},
        {"unknown text", output(0), 0, "bass drum", MixerChoiceOutcome::restored, false, false, ""},
        {"unused in any case", assigned("kick-in"), 0, "uNUSED", MixerChoiceOutcome::changed, false, true, ""},
        {"unused item", assigned("kick-in"), unusedMixerChoiceId, "Unused", MixerChoiceOutcome::changed, false, true,
         ""},
        {"picked item", output(0), 17, "cymbals-hihat", MixerChoiceOutcome::changed, true, false, "cymbals-hihat"},
        {"cleared", assigned("kick-in"), 0, "  ", MixerChoiceOutcome::changed, false, false, ""},
        {"cleared when already empty", output(0), 0, "", MixerChoiceOutcome::ignored, false, false, ""},
    };
    // Index 7 is the last row of the table, so this line has to follow if rows are added before
    // it. With the unused mark set, clearing would count as a change instead of being ignored, as
    // the check after the loop shows.
    cases[7].before.explicitlyUnused = false;
    for (auto& c : cases)
    {
        auto after = c.before;
        EXPECT_EQ(applyMixerInputChoice(after, c.id, c.text), c.outcome) << c.what;
        EXPECT_EQ(after.enabled, c.enabled) << c.what;
        EXPECT_EQ(after.explicitlyUnused, c.unused) << c.what;
        EXPECT_EQ(after.mixerInput, c.input) << c.what;
    }

    // Clearing an unused output lifts the mark; the validation then asks again.
    auto unused = output(0);
    markUnused(unused);
    EXPECT_EQ(applyMixerInputChoice(unused, 0, ""), MixerChoiceOutcome::changed);
    EXPECT_FALSE(unused.explicitlyUnused);
}

TEST(OutputMappingRows, EnableToggleAndReferences)
{
    auto noInput = output(0);
    noInput.explicitlyUnused = true;
    // A row without a mixer input cannot be enabled; the toggle only lifts its unused mark and
    // leaves it undecided.
    applyEnabledToggle(noInput, true);
    EXPECT_FALSE(noInput.enabled);
    EXPECT_FALSE(noInput.explicitlyUnused);

    auto reference = assigned("kick-in", true);
    EXPECT_TRUE(canBeRoundRobinReference(reference));
    // Switching a row off drops its input and marks it unused. It can then no longer be a
    // reference, so clearUnavailableReference removes the flag.
    applyEnabledToggle(reference, false);
    EXPECT_TRUE(reference.explicitlyUnused);
    EXPECT_EQ(reference.mixerInput, "");
    clearUnavailableReference(reference);
    EXPECT_FALSE(reference.roundRobinReference);

    auto silent = assigned("kick-in", true);
    silent.sourceChannelCount = 0;
    EXPECT_FALSE(canBeRoundRobinReference(silent));

    PluginOutputMapping mapping;
    mapping.outputs = {output(0, 1), output(1, 2), output(2, 6)};
    for (auto& o : mapping.outputs)
        o.channelMode = 2;
    // Mono and stereo rows keep their override. The row with six channels goes back to 0, because
    // its channels are all preserved and a mono or stereo choice does not apply.
    resetMultichannelModes(mapping);
    EXPECT_EQ(mapping.outputs[0].channelMode, 2);
    EXPECT_EQ(mapping.outputs[1].channelMode, 2);
    EXPECT_EQ(mapping.outputs[2].channelMode, 0);
}

// Mode 0 follows the detection, 1 forces mono and 2 forces stereo. A single channel reads as mono
// even when nothing was detected, an undetected stereo bus is imported as stereo, and with more
// than two channels the detected value is not shown.
TEST(OutputMappingRows, ModeTexts)
{
    struct Case
    {
        int channels;
        int detected;
        int mode;
        const char* text;
    } cases[] = {
        {0, 0, 0, "Source: unavailable\nImport: unavailable"},
        {6, 2, 0, "Source: 6 channels\nImport: preserve all channels"},
        {1, 0, 0, "Detected: Mono\nImport: Mono"},
        {2, 0, 0, "Detected: Unknown\nImport: Stereo"},
        {2, 1, 0, "Detected: Mono\nImport: Mono"},
        {2, 2, 1, "Detected: Stereo\nImport: Mono (override)"},
        {2, 1, 2, "Detected: Mono\nImport: Stereo (override)"},
    };
    for (const auto& c : cases)
    {
        auto o = output(0, c.channels);
        o.detectedMode = c.detected;
        o.channelMode = c.mode;
        EXPECT_EQ(describeOutputBusMode(o), c.text);
    }
    auto measured = output(0, 2);
    measured.detectedMode = 1;
    measured.normalisedDifference = 0.00012345678;
    // The tooltip puts both lines on one and adds the measured difference, shortened here from
    // 0.00012345678 to 0.000123.
    EXPECT_EQ(describeOutputBusModeTooltip(measured),
              "Detected: Mono Import: Mono (normalised L/R difference: 0.000123)");
}

TEST(OutputMappingRows, ColumnWidthAndLevelMeter)
{
    // The width is the widest text plus 8, held between 77 and 240: 68 gives 76 and is raised to
    // 77, 100 gives 108, and 300 is cut to 240.
    const std::pair<int, int> widths[] = {{0, 77}, {68, 77}, {69, 77}, {100, 108}, {232, 240}, {300, 240}};
    for (const auto& [widest, expected] : widths)
        EXPECT_EQ(busNameColumnWidth(widest), expected) << widest;

    float peak = nextLevelPeak(0.0f, 1.0f);
    EXPECT_FLOAT_EQ(levelMeterValue(peak), 1.0f);
    // Without new sound the peak falls to 0.65 of its value on each call. The meter maps -60 dB to
    // 0 and 0 dB to 1, so the first step of about -3.74 dB reads roughly 0.938.
    peak = nextLevelPeak(peak, 0.0f);
    EXPECT_NEAR(levelMeterValue(peak), (20.0 * std::log10(0.65) + 60.0) / 60.0, 1e-5);
    peak = nextLevelPeak(peak, 0.0f);
    EXPECT_NEAR(levelMeterValue(peak), (20.0 * std::log10(0.65 * 0.65) + 60.0) / 60.0, 1e-5); // about 0.875
    // 0.0005 is about -66 dB, below the bottom of the meter, so the value is held at 0 instead of
    // going negative.
    EXPECT_EQ(levelMeterValue(nextLevelPeak(0.0f, 0.0005f)), 0.0f);
    EXPECT_EQ(nextLevelPeak(0.0f, 7.0f), 1.0f);
    // A negative level cannot pull the peak down faster than the normal fall: 0.5 becomes 0.325.
    EXPECT_EQ(nextLevelPeak(0.5f, -1.0f), 0.65f * 0.5f);
}

TEST(OutputMappingRows, RowProblemsPickTheirFields)
{
    const std::vector<OutputMappingProblem> problems{
        {"first mixer", OutputMappingField::mixerInput, 3},
        {"second mixer", OutputMappingField::mixerInput, 3},
        {"other bus", OutputMappingField::trackName, 4},
        {"no channels", OutputMappingField::bus, 3},
        {"whole mapping", OutputMappingField::trackName, -1},
        {"first reference", OutputMappingField::roundRobinReference, -1},
        {"last reference", OutputMappingField::roundRobinReference, 3},
    };
    // For bus 3 the entry for bus 4 is skipped, while -1 applies to any row. The first mixer input
    // message wins, but for the reference the later one does.
    const auto messages = rowProblemMessages(problems, 3);
    EXPECT_EQ(messages.mixerInput, "first mixer");
    EXPECT_EQ(messages.trackName, "whole mapping");
    EXPECT_EQ(messages.roundRobinReference, "last reference");
}

// A slot is a gap between rows, from 0 above the first to 5 below the last, and it changes at the
// middle of a row: 19 gives slot 0 and 20 gives slot 1. Slots 2 and 3 touch the dragged row and
// would not move it, so 60 to 139 give no slot. Positions outside the table are held at its ends.
TEST(OutputMappingRows, DropSlotsAndMoves)
{
    // Five rows of 40; the third row (position 2) is dragged.
    const std::tuple<int, std::optional<int>> slots[] = {
        {-100, 0},           {0, 0},   {19, 0},  {20, 1}, {59, 1}, {60, std::nullopt}, {100, std::nullopt},
        {139, std::nullopt}, {140, 4}, {180, 5}, {900, 5}};
    for (const auto& [y, slot] : slots)
        EXPECT_EQ(rowDropSlot(y, 40, 5, 2), slot) << y;

    const auto order = [](std::vector<int> items, const std::vector<std::size_t>& visible, int from, int slot)
    {
        // Without a target the items stay as they are. A slot is not yet a position: taking the
        // row out closes its gap, so moving row 2 to slot 5 puts it at position 4.
        if (const auto target = rowMoveTarget(from, slot, static_cast<int>(visible.size())))
            moveAmongVisible(items, visible, from, *target);
        return items;
    };
    const std::vector<std::size_t> all{0, 1, 2, 3, 4};
    EXPECT_EQ(order({1, 2, 3, 4, 5}, all, 2, 0), (std::vector<int>{3, 1, 2, 4, 5}));
    EXPECT_EQ(order({1, 2, 3, 4, 5}, all, 2, 5), (std::vector<int>{1, 2, 4, 5, 3}));
    EXPECT_EQ(order({1, 2, 3, 4, 5}, all, 2, 3), (std::vector<int>{1, 2, 3, 4, 5}));
    EXPECT_EQ(rowMoveTarget(2, 3, 5), std::nullopt);
    // Five rows have slots 0 to 5, so slot 6 is out of range.
    EXPECT_EQ(rowMoveTarget(2, 6, 5), std::nullopt);
    // Visible outputs 0, 2 and 5; output 5 goes to the top, the hidden ones stay.
    EXPECT_EQ(order({0, 1, 2, 3, 4, 5}, {0, 2, 5}, 2, 0), (std::vector<int>{5, 1, 0, 3, 4, 2}));
}
