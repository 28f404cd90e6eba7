/*
 * Checks the helpers around a bulk capture run using reports, rows and mappings built by hand, so
 * no plug-in has to be loaded. The group tests follow the order of a run: prepare for a sound,
 * accepted once it is in, then prepare for the next, which lists the earlier sound as well. The
 * detection tests plan one probe per usable row and then merge measurements into a mapping, where
 * evidence of stereo outlasts later evidence of mono. The remaining tests fix the wording and
 * fractions shown to the user and the rules for the preset directory.
 */
#include "pluginhost/bulk/BulkCaptureReports.h"
#include "pluginhost/bulk/BulkCapturePresetDirectories.h"
#include "pluginhost/bulk/BulkFixtures.h"
#include "support/Errors.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

using namespace kovani::pluginhost;
using kovani::test::errorOf;
using kovani::test::row;

namespace
{
// The path serves only as a value to compare; no file is created there.
juce::File soundAt(const char* name)
{
    return juce::File("/kit").getChildFile(name);
}

// In these tests mode 0 means no evidence yet, 1 mono and 2 stereo. The defaults describe a bus
// that has not been measured.
OutputBusMapping bus(int index, int channels, int mode = 0, std::optional<double> difference = {})
{
    OutputBusMapping output;
    output.busIndex = index;
    output.sourceChannelCount = channels;
    output.detectedMode = mode;
    output.normalisedDifference = difference;
    return output;
}
} // namespace

TEST(BulkCaptureGroupCommits, ASharedMappingSendsTheGroupSoFarWithTheRunsOwnIdentifier)
{
    const auto open = row("Hat", 46, 0, "Open", "g1", "Hi-Hat");
    const auto closed = row("Hat", 42, 127, "Open", "g1", "Hi-Hat");
    const auto kick = row("Kick", 36);
    // All rows of the run are handed over at the start, so the object can tell which rows share a
    // mapping before the first sound is prepared.
    BulkCaptureGroupCommits commits({kick, open, closed});

    // Kick has neither a group nor an articulation, so it is sent alone and its row comes back
    // unchanged.
    const auto alone = commits.prepare(soundAt("kick"), kick);
    EXPECT_TRUE(alone.group.empty());
    EXPECT_EQ(alone.row, kick);

    const auto first = commits.prepare(soundAt("open"), open);
    ASSERT_EQ(first.group.size(), 1u);
    EXPECT_EQ(first.group[0].soundFile, soundAt("open"));
    EXPECT_EQ(first.group[0].controllerValue, 0);
    EXPECT_NE(first.row.mappingGroup, "g1");
    // The table's "g1" is replaced by an identifier of 36 characters, the length of a UUID written
    // with dashes.
    EXPECT_EQ(first.row.mappingGroup.length(), 36);
    // Reports the open sound as added, and the next prepare for the group lists it ahead of the
    // new one.
    commits.accepted(open, soundAt("open"), first);

    const auto second = commits.prepare(soundAt("closed"), closed);
    ASSERT_EQ(second.group.size(), 2u);
    EXPECT_EQ(second.group[0].soundFile, soundAt("open"));
    EXPECT_EQ(second.group[1].soundFile, soundAt("closed"));
    EXPECT_EQ(second.group[1].controllerValue, 127);
    // Both commits of one run must carry the same identifier, or the two sounds would not end up
    // under one mapping.
    EXPECT_EQ(second.row.mappingGroup, first.row.mappingGroup);

    // A later run of the same group gets an identifier of its own.
    BulkCaptureGroupCommits later({open, closed});
    EXPECT_NE(later.prepare(soundAt("open"), open).row.mappingGroup, first.row.mappingGroup);
}

TEST(BulkCaptureGroupCommits, OneRowWithoutAControllerValueLeavesTheWholeGroupWithout)
{
    // No explicit group is given here: the rows belong together because their name and
    // articulation are the same.
    const auto open = row("Hat", 46, 10, "Open");
    const auto off = row("Hat", 46, std::nullopt, "Open");
    auto disabled = row("Hat", 46, std::nullopt, "Open");
    disabled.enabled = false;
    BulkCaptureGroupCommits commits({open, off});
    const auto first = commits.prepare(soundAt("a"), open);
    ASSERT_EQ(first.group.size(), 1u);
    // The value 10 is already dropped for the first sound, before the row without a value has been
    // prepared, because the decision looks at the whole table.
    EXPECT_FALSE(first.group[0].controllerValue.has_value());
    commits.accepted(open, soundAt("a"), first);
    EXPECT_FALSE(commits.prepare(soundAt("b"), off).group.back().controllerValue.has_value());

    // A disabled row neither joins the group nor hides its values.
    BulkCaptureGroupCommits withDisabled({open, disabled});
    // With the disabled row left out, open has no partner, and the empty group marks it as a sound
    // of its own.
    EXPECT_TRUE(withDisabled.prepare(soundAt("a"), open).group.empty());
}

TEST(BulkCaptureReports, ProgressLines)
{
    struct Case
    {
        const char* what;
        BulkCaptureProgress report;
        const char* status;
        double progress;
    };
    BulkCaptureProgress capturing;
    // The index counts from zero, so 1 is shown as "2 / 4". Progress is the index plus the share
    // done of the current sound, divided by the count. Here 5 of 10 captures give a share of 0.45,
    // and (1 + 0.45) / 4 = 0.3625.
    capturing.soundIndex = 1;
    capturing.soundCount = 4;
    capturing.instrumentName = "Snare";
    capturing.midiNote = 38;
    capturing.velocity = 120;
    capturing.pass = 2;
    capturing.completedCaptures = 5;
    capturing.totalCaptures = 10;
    auto named = capturing;
    // When a sound name is set, it is shown in place of the instrument name.
    named.soundName = "Snare 2";
    named.phase = BulkCaptureProgress::Phase::analysingSimilarity;
    named.analysisDone = 1;
    named.analysisTotal = 2;
    auto noTotal = capturing;
    // Without a capture total the current sound adds nothing, which leaves 1 / 4 = 0.25.
    noTotal.totalCaptures = 0;
    auto noSounds = capturing;
    // A count of zero must give progress 0 rather than a division by zero.
    noSounds.soundCount = 0;
    auto saving = capturing;
    saving.phase = BulkCaptureProgress::Phase::savingSound;
    auto adding = capturing;
    adding.phase = BulkCaptureProgress::Phase::addingToKit;
    const Case cases[] = {
        {"capturing", capturing, "Snare (2 / 4) - note 38, velocity 120 / 127, pass 2 / 3.", (1 + 0.45) / 4},
        {"analysing, with a sound name", named, "Snare 2 (2 / 4) - note 38, analysing sample similarity.",
         (1 + 0.94) / 4},
        {"no item total", noTotal, "Snare (2 / 4) - note 38, velocity 120 / 127, pass 2 / 3.", 0.25},
        {"no sounds", noSounds, "Snare (2 / 0) - note 38, velocity 120 / 127, pass 2 / 3.", 0.0},
        {"saving", saving, "Snare (2 / 4) - note 38, saving sound.", (1 + 0.99) / 4},
        {"adding", adding, "Snare (2 / 4) - note 38, adding sound to kit.", (1 + 0.995) / 4},
    };
    for (const auto& c : cases)
    {
        // The 127 and the 3 supply the figures after the slashes for velocity and pass.
        const auto line = describeBulkCaptureProgress(c.report, 127, 3);
        EXPECT_EQ(line.status, c.status) << c.what;
        EXPECT_DOUBLE_EQ(line.progress, c.progress) << c.what;
    }
}

TEST(BulkCaptureReports, CompletionTextsForEachOutcome)
{
    BulkPluginCaptureRunner::Completion done;
    done.soundsAdded = 2;
    done.soundCount = 3;
    done.samplesGenerated = 30;
    done.removedAsDuplicates = 4;
    done.aboveMaxRoundRobins = 5;
    done.samplesKept = 21;
    const juce::String totals = "Samples generated: 30\nRemoved as duplicates: 4\nAbove Max round robins: 5\nSamples "
                                "kept: 21";

    auto outcome = describeBulkCaptureCompletion(done);
    EXPECT_EQ(outcome.status, "Finished: 2 sounds added to the kit.");
    EXPECT_FALSE(outcome.isError);
    EXPECT_EQ(outcome.progress, 1.0);
    EXPECT_EQ(outcome.summaryTitle, "Bulk capture complete");
    EXPECT_EQ(outcome.summaryText, "Sounds added to the kit: 2 / 3\n\n" + totals);

    auto cancelled = done;
    // Only the flag changes, so the counts stay those of the finished run. Progress is left unset
    // here instead of reaching 1.0, and the sample totals gain a heading saying that they cover
    // added sounds only.
    cancelled.cancelled = true;
    outcome = describeBulkCaptureCompletion(cancelled);
    EXPECT_EQ(outcome.status, "Cancelled. 2 completed sounds remain in the kit.");
    EXPECT_FALSE(outcome.progress.has_value());
    EXPECT_EQ(outcome.summaryTitle, "Bulk capture cancelled");
    EXPECT_EQ(outcome.summaryText,
              "Sounds added to the kit: 2 / 3\n\nSample totals for sounds added to the kit:\n" + totals);

    // Copied from the cancelled report, so the cancelled flag is still set. The message takes
    // precedence over it: the outcome is an error titled as stopped, not as cancelled.
    auto stopped = cancelled;
    stopped.message = "Could not add the completed sound to the kit:\nThe destination kit is no longer open.";
    outcome = describeBulkCaptureCompletion(stopped);
    EXPECT_EQ(outcome.status, "Stopped after 2 completed sounds.\n" + stopped.message);
    EXPECT_TRUE(outcome.isError);
    EXPECT_FALSE(outcome.progress.has_value());
    EXPECT_EQ(outcome.summaryTitle, "Bulk capture stopped");
    EXPECT_EQ(outcome.summaryText, "Sounds added to the kit: 2 / 3\n\n" + stopped.message +
                                       "\n\nSample totals for sounds added to the kit:\n" + totals);
}

TEST(BulkCaptureReports, ClippedTakesAreCountedAfterTheTotals)
{
    BulkPluginCaptureRunner::Completion done;
    done.soundsAdded = 2;
    done.soundCount = 2;
    done.samplesGenerated = 30;
    done.samplesKept = 30;
    // The verb follows the clipped count, "1 of 30 takes ... was" against "12 of 30 takes ...
    // were", while "takes" stays plural in both.
    done.clippedTakes = 1;
    EXPECT_TRUE(describeBulkCaptureCompletion(done).summaryText.endsWith(
        "Samples kept: 30\n\n1 of 30 takes reached full scale and was clipped. Lower the plug-in's output level and "
        "capture again to keep the peaks."));
    done.clippedTakes = 12;
    EXPECT_TRUE(describeBulkCaptureCompletion(done).summaryText.endsWith(
        "\n\n12 of 30 takes reached full scale and were clipped. Lower the plug-in's output level and capture again "
        "to keep the peaks."));
}

TEST(OutputDetectionPlan, OneProbePerEnabledValidRowAfterItsControllerSetUp)
{
    auto configuration = kovani::test::validConfiguration();
    auto disabled = row("Off", 40);
    disabled.enabled = false;
    // Five rows give four batch items: Kick, a controller set-up for Hat, Hat itself and the
    // second Kick. The disabled row and note 128 are skipped, but the repeated Kick is still
    // probed.
    configuration.instruments = {row("Kick", 36), row("Hat", 46, 90), disabled, row("Bad", 128), row("Kick", 36)};
    // Several passes and a low bottom velocity would multiply the hits of a normal capture; the
    // plan must ignore both.
    configuration.settings.passes = 4;
    configuration.settings.lowestVelocity = 1;

    const auto plan = planOutputDetection(configuration);
    ASSERT_EQ(plan.batch.size(), 4u);
    ASSERT_EQ(plan.setups.size(), 4u);
    EXPECT_FALSE(plan.setups[0].has_value());
    EXPECT_TRUE(plan.setups[1].has_value());
    EXPECT_FALSE(plan.setups[2].has_value());
    // Entry i is the number of notes finished before item i, with one last entry for the end. The
    // set-up at index 1 plays no note, so the count stays at 1 across it.
    EXPECT_EQ(plan.notesDone, (std::vector<std::size_t>{0, 1, 1, 2, 3}));
    EXPECT_EQ(plan.noteCount, 3u);
    // Every probe is one hit at velocity 127.
    for (std::size_t item : {0, 2, 3})
    {
        std::vector<int> velocities;
        for (const auto event : plan.batch[item].midi)
            if (event.getMessage().isNoteOn())
                velocities.push_back(event.getMessage().getVelocity());
        EXPECT_EQ(velocities, std::vector<int>{127}) << item;
    }

    configuration.instruments = {disabled, row("Bad", -1)};
    EXPECT_EQ(errorOf([&] { planOutputDetection(configuration); }),
              "Select at least one valid MIDI note to detect outputs");
    configuration.instruments.clear();
    EXPECT_EQ(errorOf([&] { planOutputDetection(configuration); }),
              "Select at least one valid MIDI note to detect outputs");
}

TEST(OutputDetectionMerge, StereoOnceStaysStereoMonoNeedsAMeasurementSilentStaysUnknown)
{
    PluginOutputMapping merged;
    merged.outputs = {bus(0, 2, 2, 0.5), bus(1, 1, 0), bus(2, 2, 1, 0.1), bus(3, 2)};
    // Clears earlier results on the two-channel buses. A one-channel bus goes straight to mono, as
    // there is no second channel to compare.
    resetDetectionResults(merged);
    EXPECT_EQ(merged.outputs[0].detectedMode, 0);
    EXPECT_FALSE(merged.outputs[0].normalisedDifference.has_value());
    EXPECT_EQ(merged.outputs[1].detectedMode, 1);

    struct Probe
    {
        std::vector<OutputBusMapping> outputs;
    };
    // With the threshold 0.001, bus 0 reads mono at 0.0002, turns stereo at 0.002 and stays so
    // after 0.0001. Bus 2 is stereo from its first probe at 0.01, and the later -1.0 does not
    // count. Bus 3 gets only missing or infinite values and stays unknown. Bus 9 is not in the
    // merged mapping and must not be added to it.
    const Probe probes[] = {
        {{bus(0, 2, 1, 0.0002), bus(1, 1, 1), bus(2, 2, 2, 0.01), bus(3, 2)}},
        {{bus(0, 2, 2, 0.002), bus(2, 2, 1, 0.0001), bus(3, 2), bus(9, 2, 2, 0.5)}},
        {{bus(0, 2, 1, 0.0001), bus(2, 2, 1, -1.0), bus(3, 2, 1, std::numeric_limits<double>::infinity())}},
    };
    for (const auto& probe : probes)
    {
        PluginOutputMapping analysed;
        analysed.outputs = probe.outputs;
        mergeProbeEvidence(merged, analysed, 0.001);
    }
    EXPECT_EQ(merged.outputs[0].detectedMode, 2);
    EXPECT_EQ(merged.outputs[0].normalisedDifference, 0.002);
    EXPECT_EQ(merged.outputs[1].detectedMode, 1);
    EXPECT_EQ(merged.outputs[2].detectedMode, 2);
    EXPECT_EQ(merged.outputs[2].normalisedDifference, 0.01);
    EXPECT_EQ(merged.outputs[3].detectedMode, 0);
    EXPECT_FALSE(merged.outputs[3].normalisedDifference.has_value());
    EXPECT_EQ(merged.outputs.size(), 4u);

    // A threshold that is not a number decides nothing.
    PluginOutputMapping fresh;
    fresh.outputs = {bus(0, 2)};
    PluginOutputMapping analysed;
    analysed.outputs = {bus(0, 2, 1, 0.0)};
    // Comparisons with NaN are false, so a difference of 0.0 must not be taken as mono merely
    // because it is not above the threshold.
    mergeProbeEvidence(fresh, analysed, std::nan(""));
    EXPECT_EQ(fresh.outputs[0].detectedMode, 0);
}

TEST(OutputDetectionMerge, LiveMeasurementsChangeARowOnlyWhenTheyAddSomething)
{
    // The changed flag is the return value of the merge. It is false when a new value agrees with
    // the stored mode without raising the difference, as with 0.0005 after 0.0008, and the stored
    // value then stays.
    struct Case
    {
        const char* what;
        OutputBusMapping row;
        double difference;
        bool changed;
        int mode;
        std::optional<double> stored;
    } cases[] = {
        {"first mono evidence", bus(0, 2), 0.0005, true, 1, 0.0005},
        {"a smaller mono value", bus(0, 2, 1, 0.0008), 0.0005, false, 1, 0.0008},
        {"stereo after mono", bus(0, 2, 1, 0.0008), 0.002, true, 2, 0.002},
        {"mono after stereo", bus(0, 2, 2, 0.002), 0.0001, false, 2, 0.002},
        {"a one-channel bus", bus(0, 1, 1), 0.5, false, 1, std::nullopt},
        {"a negative value", bus(0, 2), -0.1, false, 0, std::nullopt},
        {"not a number", bus(0, 2), std::nan(""), false, 0, std::nullopt},
    };
    // The reference is not const because the merge edits the row in place, and the checks after it
    // read that edited row.
    for (auto& c : cases)
    {
        EXPECT_EQ(mergeLiveDifference(c.row, c.difference), c.changed) << c.what;
        EXPECT_EQ(c.row.detectedMode, c.mode) << c.what;
        EXPECT_EQ(c.row.normalisedDifference, c.stored) << c.what;
    }
}

TEST(BulkCapturePresetDirectories, TheUserDirectoryMustStandApartFromTheFactoryOnes)
{
    kovani::test::TempFolder folder;
    const juce::File root(folder.path().string());
    // The test does not create these directories, so acceptance and refusal rest on the paths
    // alone.
    const auto factory = root.getChildFile("Resources/BulkCapturePresets");
    const auto user = root.getChildFile("user/bulk-capture-presets");
    EXPECT_EQ(makeBulkCapturePresetStore(user, {factory}).userDirectory, user);

    // Being equal to a factory directory and lying below one are refused alike, while an empty
    // path and the file system root get a message of their own.
    struct Case
    {
        const char* what;
        juce::File user;
        const char* error;
    } cases[] = {
        {"empty", juce::File(), "Choose a dedicated user bulk capture preset directory"},
        {"the root", juce::File("/"), "Choose a dedicated user bulk capture preset directory"},
        {"the factory directory", factory, "User bulk capture presets must be outside factory directories"},
        {"inside it", factory.getChildFile("mine"), "User bulk capture presets must be outside factory directories"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(errorOf([&] { makeBulkCapturePresetStore(c.user, {factory}); }), c.error) << c.what;
}
