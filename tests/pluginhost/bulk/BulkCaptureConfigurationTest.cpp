/*
 * Checks the default bulk capture configuration, the clean-up of track names and the messages of
 * the validator. The validation test is a table: each row takes a fresh valid configuration,
 * applies one change and names the exact message expected. Rows with several faults at once pin
 * down which check comes first, and paired strict and lenient rows show which checks are dropped
 * when strict is false.
 */
#include "pluginhost/bulk/BulkCaptureConfiguration.h"
#include "pluginhost/bulk/BulkFixtures.h"

#include <gtest/gtest.h>

#include <functional>

using namespace kovani::pluginhost;
using kovani::test::validConfiguration;

TEST(BulkCaptureConfiguration, DefaultFollowsThePluginAndNormalisesTrackNames)
{
    juce::PluginDescription description;
    description.name = "Drums";
    description.pluginFormatName = "VST3";
    OutputBusDescription main;
    main.busIndex = 0;
    main.name = "  Main ";
    // With no name, the bus falls back to its number counted from one, so index 3 becomes "Output
    // 4".
    OutputBusDescription unnamed;
    unnamed.busIndex = 3;
    const auto configuration = createDefaultBulkCaptureConfiguration(description, {main, unnamed});
    EXPECT_EQ(configuration.name, "Drums bulk capture");
    ASSERT_EQ(configuration.mapping.outputs.size(), 2u);
    EXPECT_EQ(configuration.mapping.outputs[0].trackName, "Main");
    EXPECT_EQ(configuration.mapping.outputs[1].trackName, "Output 4");
    // The default has no instruments yet, so strict validation would refuse it until one is
    // selected.
    EXPECT_TRUE(configuration.instruments.empty());
    EXPECT_EQ(configuration.controllerStepSize, 10);
    EXPECT_FALSE(configuration.settings.controllerValue.has_value());

    // One output for each step of the fallback: its own track name, trimmed; then the plug-in's
    // bus name; then the bus number counted from one.
    PluginOutputMapping mapping;
    mapping.outputs.resize(3);
    mapping.outputs[0].trackName = " Kick ";
    mapping.outputs[1].pluginBusName = "Main";
    mapping.outputs[2].busIndex = 3;
    const auto normalised = normaliseOutputTrackNames(mapping);
    EXPECT_EQ(normalised.outputs[0].trackName, "Kick");
    EXPECT_EQ(normalised.outputs[1].trackName, "Main");
    EXPECT_EQ(normalised.outputs[2].trackName, "Output 4");
}

// The order of checks is part of what is tested, since the validator returns one message. Moving a
// check can break the rows that hold more than one fault.
TEST(BulkCaptureConfiguration, ValidationReportsTheFirstProblemInOrder)
{
    using Change = std::function<void(BulkCaptureConfiguration&)>;
    struct Case
    {
        const char* what;
        Change change;
        // Passed on to the validator. The lenient form accepts an empty table, repeated CC values
        // and a missing round-robin reference, but still refuses bad row names and values out of
        // range.
        bool strict;
        // Empty means the configuration is valid; a text ending in ": " is compared as a prefix
        // only.
        juce::String expected;
    };
    // Returns a reference, so a row can edit the bus inside the configuration. It needs at least
    // one output to be there.
    const auto lastBus = [](BulkCaptureConfiguration& c) -> OutputBusMapping& { return c.mapping.outputs.back(); };
    // Adds a second output copied from the first, with its own index, no mixer input and disabled.
    // It is meant to pass by itself, so that a row's further change is the single fault.
    const auto secondBus = [](BulkCaptureConfiguration& c)
    {
        auto bus = c.mapping.outputs[0];
        bus.busIndex = 1;
        bus.mixerInput = {};
        bus.enabled = false;
        c.mapping.outputs.push_back(bus);
    };
    // Limits are tested on both sides: step 127 passes while 0 and 128 fail, and controller 119
    // passes while -1 and 120 fail.
    const std::vector<Case> cases{
        {"valid", [](auto&) {}, true, ""},
        {"blank name before everything",
         [](auto& c)
         {
             // Name, step size and MIDI channel are all wrong here, and the message about the name
             // must win.
             c.name = "   ";
             c.controllerStepSize = 0;
             c.settings.midiChannel = 0;
         },
         true, "The bulk capture configuration needs a name."},
        {"step 0", [](auto& c) { c.controllerStepSize = 0; }, true,
         "The controller step size must be between 1 and 127."},
        {"step 128", [](auto& c) { c.controllerStepSize = 128; }, false,
         "The controller step size must be between 1 and 127."},
        {"step 127", [](auto& c) { c.controllerStepSize = 127; }, true, ""},
        {"empty table strict", [](auto& c) { c.instruments.clear(); }, true,
         "Select at least one instrument to capture."},
        {"empty table lenient", [](auto& c) { c.instruments.clear(); }, false, ""},
        {"repeated CC strict",
         [](auto& c)
         {
             // The copied row shares name, articulation and CC value 10 with the first, and the
             // message has to quote all three.
             c.instruments[0].articulation = "Open";
             c.instruments[0].controllerValue = 10;
             c.instruments.push_back(c.instruments[0]);
         },
         true, "Shared articulation 'Open' in 'Kick' needs different CC values; 10 is repeated."},
        {"repeated CC lenient",
         [](auto& c)
         {
             // The same repeated row as above, accepted because strict is false.
             c.instruments[0].articulation = "Open";
             c.instruments[0].controllerValue = 10;
             c.instruments.push_back(c.instruments[0]);
         },
         false, ""},
        {"bad row name counts leniently", [](auto& c) { c.instruments[0].name = "A/B"; }, false,
         "Every selected instrument needs a valid name without path separators or reserved filename characters."},
        {"channel 17", [](auto& c) { c.settings.midiChannel = 17; }, true,
         "The sampling MIDI channel must be between 1 and 16."},
        {"controller -1", [](auto& c) { c.settings.controllerNumber = -1; }, true,
         "The sampling MIDI controller must be between 0 and 119."},
        {"controller 120", [](auto& c) { c.settings.controllerNumber = 120; }, true,
         "The sampling MIDI controller must be between 0 and 119."},
        {"controller 119", [](auto& c) { c.settings.controllerNumber = 119; }, true, ""},
        {"velocity 0", [](auto& c) { c.settings.lowestVelocity = 0; }, true,
         "The sampling velocity range must be within 1 to 127."},
        {"velocity 128", [](auto& c) { c.settings.highestVelocity = 128; }, true,
         "The sampling velocity range must be within 1 to 127."},
        {"velocity reversed",
         [](auto& c)
         {
             // Both values lie within 1 to 127, so just their order is wrong. Equal values are
             // allowed, as the next row shows.
             c.settings.lowestVelocity = 100;
             c.settings.highestVelocity = 90;
         },
         true, "The sampling velocity range must be within 1 to 127."},
        {"velocity single", [](auto& c) { c.settings.lowestVelocity = c.settings.highestVelocity = 90; }, true, ""},
        {"33 passes", [](auto& c) { c.settings.passes = 33; }, true,
         "The sampling pass count must be between 1 and 32."},
        {"processing mode", [](auto& c) { c.settings.processingMode = static_cast<CaptureProcessingMode>(2); }, true,
         "The sampling processing mode is invalid."},
        {"48700 s capture", [](auto& c) { c.settings.maximumCaptureSeconds = 48700.0; }, true,
         "Sampling durations exceed the supported audio-buffer length."},
        {"mapping version 2 before buses",
         [](auto& c)
         {
             // The negative bus index is a second fault; the version has to be reported first.
             c.mapping.schemaVersion = 2;
             c.mapping.outputs[0].busIndex = -1;
         },
         true, "The output mapping version is not supported."},
        {"identity incomplete", [](auto& c) { c.mapping.identity.format = " "; }, true,
         "The output mapping needs a name and complete plug-in identity."},
        {"manufacturer may be empty", [](auto& c) { c.mapping.identity.manufacturer = {}; }, true, ""},
        {"negative bus", [](auto& c) { c.mapping.outputs[0].busIndex = -1; }, true,
         "Plug-in output bus indices must be unique and non-negative."},
        {"repeated bus",
         [&](auto& c)
         {
             // The added bus goes back to index 0, which the first output already uses.
             secondBus(c);
             lastBus(c).busIndex = 0;
         },
         true, "Plug-in output bus indices must be unique and non-negative."},
        {"negative channels", [](auto& c) { c.mapping.outputs[0].sourceChannelCount = -1; }, true,
         "Plug-in output channel counts must not be negative."},
        {"channel mode 3", [](auto& c) { c.mapping.outputs[0].channelMode = 3; }, true,
         "An output bus has an invalid channel mode."},
        {"unknown mixer input", [](auto& c) { c.mapping.outputs[0].mixerInput = "kick-over"; }, true,
         "A plug-in output has an unknown Kovani mixer input."},
        {"unused but enabled", [](auto& c) { c.mapping.outputs[0].explicitlyUnused = true; }, true,
         "An unused plug-in output must be disabled and have no mixer assignment."},
        {"unused, disabled, no input",
         [&](auto& c)
         {
             // The flag is accepted because secondBus leaves the output disabled and without a
             // mixer input. The earlier row sets it on the first output instead and must fail.
             secondBus(c);
             lastBus(c).explicitlyUnused = true;
         },
         true, ""},
        {"no round-robin reference strict", [](auto& c) { c.mapping.outputs[0].roundRobinReference = false; }, true,
         "Mark at least one assigned output as an RR reference for round robin grouping."},
        {"no round-robin reference lenient", [](auto& c) { c.mapping.outputs[0].roundRobinReference = false; }, false,
         ""},
        {"sweep check surfaces the settings check", [](auto& c) { c.settings.sampleRate = 0.0; }, false,
         "Invalid automatic sampling settings: "},
    };
    for (const auto& c : cases)
    {
        // A fresh configuration for each row keeps one row's change from reaching the next.
        auto configuration = validConfiguration();
        c.change(configuration);
        // Taken after the change, so the check below compares with what the validator was given: a
        // name of three blanks must not come back trimmed.
        const auto before = configuration.name;
        const auto result = validateBulkCaptureConfiguration(configuration, c.strict);
        // The text after the colon comes from the check of the sampling settings, so this test
        // does not fix its wording.
        if (c.expected.endsWith(": "))
            EXPECT_TRUE(result.startsWith(c.expected)) << c.what << ": " << result;
        else
            EXPECT_EQ(result, c.expected) << c.what;
        EXPECT_EQ(configuration.name, before) << c.what;
    }
}
