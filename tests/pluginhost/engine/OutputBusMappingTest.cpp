/*
 * Checks how a plug-in's output buses become mapping rows, how a row takes a mixer input, which
 * problems validation reports and how stored settings are merged back in. Small helpers build rows
 * in a known state, and the tests compare exact message texts, so both wording and order are part
 * of the contract. Rows count buses from 0 while the messages count from 1. A row starts undecided
 * and has to end up either assigned or explicitly unused before validation lets it pass.
 */
#include "TestInstrumentProcessor.h"
#include "pluginhost/engine/OutputBusMapping.h"

#include <gtest/gtest.h>

using namespace kovani::pluginhost;

namespace
{
// An undecided stereo row: it has no mixer input and is not marked unused, so validation asks
// about it.
OutputBusMapping row(int bus)
{
    OutputBusMapping mapping;
    mapping.busIndex = bus;
    mapping.busIdentifier = "output-bus:" + juce::String(bus);
    mapping.pluginBusName = "Bus";
    mapping.trackName = "Bus";
    mapping.sourceChannelCount = 2;
    return mapping;
}

// Goes through assignMixerInput so that the input and the enabled flag change together. The input
// must be a known identifier, otherwise the row would stay unassigned.
OutputBusMapping assigned(int bus, const char* input, bool reference = false)
{
    auto mapping = row(bus);
    mapping.assignMixerInput(input);
    mapping.roundRobinReference = reference;
    return mapping;
}

// Keeps the order in which validation reports and drops the field and bus index, which are checked
// separately at the end of the validation test.
std::vector<juce::String> messages(const std::vector<OutputBusMapping>& rows)
{
    std::vector<juce::String> result;
    for (const auto& problem : validateOutputMapping(rows))
        result.push_back(problem.message);
    return result;
}

const juce::String roundRobinProblem = "Mark at least one assigned output as an RR reference for round robin grouping.";
} // namespace

TEST(OutputBusMapping, DescribesTheInstrumentBusesAndMakesADefaultMapping)
{
    kovani::test::TestInstrumentProcessor instrument;
    auto layout = instrument.getBusesLayout();
    // Switching off bus 2 leaves a gap in the channel numbering. The stereo main bus takes
    // channels 0 and 1, the mono bus takes 2, the disabled bus takes none and gets -1, and bus 3
    // therefore starts at 3.
    layout.getChannelSet(false, 2) = juce::AudioChannelSet::disabled();
    ASSERT_TRUE(instrument.setBusesLayout(layout));

    const auto buses = describeOutputBuses(instrument);
    ASSERT_EQ(buses.size(), 4u);
    EXPECT_EQ(buses[1].firstChannelIndex, 2);
    EXPECT_FALSE(buses[2].enabled);
    EXPECT_EQ(buses[2].firstChannelIndex, -1);
    EXPECT_EQ(buses[2].lastEnabledChannelCount, 2);
    EXPECT_EQ(buses[3].firstChannelIndex, 3);

    juce::PluginDescription description;
    instrument.fillInPluginDescription(description);
    auto descriptions = buses;
    // Two fallbacks are set up here: a nameless bus is called by its number, and a disabled bus
    // without a last layout uses its default layout for the channel count.
    descriptions[0].name = {};
    descriptions[3].lastEnabledLayout = {};
    descriptions[3].enabled = false;
    const auto mapping = createDefaultOutputMapping(description, descriptions);
    EXPECT_EQ(mapping.schemaVersion, 1);
    EXPECT_EQ(mapping.presetName, "KovaniTestInstrument");
    EXPECT_EQ(mapping.identity.identifier, description.createIdentifierString());
    EXPECT_EQ(mapping.identity.uniqueId, description.uniqueId);
    ASSERT_EQ(mapping.outputs.size(), 4u);
    EXPECT_EQ(mapping.outputs[0].pluginBusName, "Output 1");
    EXPECT_EQ(mapping.outputs[0].trackName, "Output 1");
    EXPECT_EQ(mapping.outputs[2].busIdentifier, "output-bus:2");
    EXPECT_EQ(mapping.outputs[2].sourceChannelCount, 2); // disabled, last enabled layout stereo
    EXPECT_EQ(mapping.outputs[3].sourceChannelCount, 2); // no last layout: the default one
    // A mono bus is known to be mono from its layout. A stereo bus starts at 0, undetected,
    // because its channels may still turn out to be the same.
    EXPECT_EQ(mapping.outputs[1].detectedMode, 1);
    EXPECT_EQ(mapping.outputs[0].detectedMode, 0);
    EXPECT_FALSE(mapping.outputs[0].enabled);
}

TEST(OutputBusMapping, AssignMixerInputFromChooserText)
{
    auto mapping = row(0);
    mapping.explicitlyUnused = true;
    mapping.assignMixerInput("  kick-in ");
    EXPECT_EQ(mapping.mixerInput, "kick-in");
    EXPECT_TRUE(mapping.enabled);
    EXPECT_FALSE(mapping.explicitlyUnused);

    // Unknown text is ignored and the previous assignment survives, so a typing mistake cannot
    // clear a row.
    mapping.assignMixerInput("cowbell");
    EXPECT_EQ(mapping.mixerInput, "kick-in");
    EXPECT_TRUE(mapping.enabled);

    mapping.explicitlyUnused = true;
    // Empty text does clear the row. It also lifts the unused mark, which makes the row undecided
    // again.
    mapping.assignMixerInput("");
    EXPECT_EQ(mapping.mixerInput, "");
    EXPECT_FALSE(mapping.enabled);
    EXPECT_FALSE(mapping.explicitlyUnused);
}

TEST(OutputBusMapping, ValidationTable)
{
    // With no rows at all this is the only message; the round robin problem is not added.
    EXPECT_EQ(messages({}), std::vector<juce::String>{"The plug-in exposes no capturable output buses."});

    EXPECT_EQ(
        messages({row(0), row(1), row(2)}),
        (std::vector<juce::String>{"Assign a Kovani mixer input to bus 1 or set it to Unused.",
                                   "Assign a Kovani mixer input to bus 2 or set it to Unused.",
                                   "Assign a Kovani mixer input to bus 3 or set it to Unused.", roundRobinProblem}));

    auto unused = row(0);
    unused.explicitlyUnused = true;
    EXPECT_EQ(
        messages({unused, unused}),
        (std::vector<juce::String>{"Assign a mixer input to at least one plug-in output bus.", roundRobinProblem}));

    // The fields are set directly because assignMixerInput would reject this input. A name made of
    // spaces counts as missing, and the reference flag does not help: a row with problems cannot
    // serve as the reference.
    auto broken = row(4);
    broken.enabled = true;
    broken.trackName = "   ";
    broken.mixerInput = "cowbell";
    broken.sourceChannelCount = 0;
    broken.roundRobinReference = true;
    EXPECT_EQ(messages({broken}),
              (std::vector<juce::String>{"Bus 5 needs a Kovani track name.", "Bus 5 needs a Kovani mixer input.",
                                         "Bus 5 has no available audio channels.", roundRobinProblem}));

    auto stillAssigned = assigned(1, "kick-in");
    stillAssigned.explicitlyUnused = true;
    // The second row is a valid reference, so the contradiction in the first is the only problem
    // left.
    EXPECT_EQ(messages({stillAssigned, assigned(0, "snare-top-dyn", true)}),
              std::vector<juce::String>{"Bus 2 is marked unused but still assigned for capture."});

    // The round robin problem comes after the row problems, so back() finds it whatever else is
    // reported for the row.
    auto noChannels = assigned(0, "kick-in", true);
    noChannels.sourceChannelCount = 0;
    EXPECT_EQ(messages({noChannels}).back(), roundRobinProblem);

    auto spaced = assigned(0, "kick-in", true);
    spaced.mixerInput = " kick-in"; // stored untrimmed: not a known identifier
    EXPECT_EQ(messages({spaced}).back(), roundRobinProblem);

    EXPECT_TRUE(messages({assigned(0, "kick-in", true), unused}).empty());
    EXPECT_EQ(firstOutputMappingProblem(std::vector<OutputBusMapping>{row(0)}),
              "Assign a Kovani mixer input to bus 1 or set it to Unused.");
    // An empty string means that the mapping has no problem.
    EXPECT_EQ(firstOutputMappingProblem(std::vector<OutputBusMapping>{assigned(0, "kick-in", true)}), "");

    const auto problems = validateOutputMapping(std::vector<OutputBusMapping>{broken});
    EXPECT_EQ(problems[0].field, OutputMappingField::trackName);
    EXPECT_EQ(problems[0].busIndex, 4);
    EXPECT_EQ(problems.back().field, OutputMappingField::roundRobinReference);
    // A problem of the whole mapping carries bus index -1, as it belongs to no single row.
    EXPECT_EQ(problems.back().busIndex, -1);
}

TEST(OutputBusMapping, MergeTakesStoredSettingsAndOrder)
{
    PluginOutputMapping current;
    current.presetName = "current";
    current.outputs = {row(0), row(1), row(2)};
    current.outputs[2].detectedMode = 2;

    PluginOutputMapping stored;
    stored.presetName = "stored";
    // Bus 2 is stored twice and bus 1 not at all. Stored order 2, 0, 2 merged into current 0, 1, 2
    // gives 2, 0, 1: the second entry for bus 2 is skipped, and the bus without stored settings
    // goes to the end.
    stored.outputs = {assigned(2, "kick-in", true), assigned(0, "snare-top-dyn"), assigned(2, "kick-out")};
    stored.outputs[0].trackName = "Kick";
    stored.outputs[0].channelMode = 1;
    stored.outputs[0].detectedMode = 1;

    mergeStoredOutputMappings(stored, current);
    ASSERT_EQ(current.outputs.size(), 3u);
    EXPECT_EQ(current.outputs[0].busIndex, 2);
    EXPECT_EQ(current.outputs[1].busIndex, 0);
    EXPECT_EQ(current.outputs[2].busIndex, 1);
    EXPECT_EQ(current.outputs[0].mixerInput, "kick-in"); // first of the duplicates
    EXPECT_EQ(current.outputs[0].trackName, "Kick");
    EXPECT_EQ(current.outputs[0].channelMode, 1);
    EXPECT_EQ(current.outputs[0].detectedMode, 2); // detection stays current
    EXPECT_TRUE(current.outputs[0].roundRobinReference);
    EXPECT_EQ(current.outputs[1].mixerInput, "snare-top-dyn");
    EXPECT_FALSE(current.outputs[2].enabled);
    EXPECT_EQ(current.presetName, "stored");

    PluginOutputMapping unrelated;
    unrelated.presetName = "other";
    // Bus 7 does not exist in the current mapping. With no bus in common the merge changes
    // nothing, not even the preset name.
    unrelated.outputs = {assigned(7, "kick-in")};
    const auto before = current.outputs;
    mergeStoredOutputMappings(unrelated, current);
    EXPECT_EQ(current.presetName, "stored");
    EXPECT_EQ(current.outputs[0].busIndex, before[0].busIndex);
}

TEST(OutputBusMapping, HostDataFolderIsNotCreated)
{
    const auto folder = getPluginHostDataDirectory();
    EXPECT_TRUE(folder.getFullPathName().endsWith("kovani/kovanistudio/plugin-host"));
    // Asking for the path must not create the folder. The check can pass only on a machine where
    // the folder does not exist yet.
    EXPECT_FALSE(folder.exists());
}
