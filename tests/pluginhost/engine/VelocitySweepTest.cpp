/*
 * Runs the automatic velocity sweep against a hosted test instrument and checks the folders,
 * files, report and counts that come out. A sweep test hosts the instrument in a SessionFixture,
 * builds an AutomaticPluginSampler on a destination inside a temporary folder, and lets runSweep
 * hand the captured takes to it; finish() then returns the result to check. The sampler and the
 * request builder get the same settings and mapping, so a capture index means the same velocity to
 * both. One test needs no plug-in and feeds hand-made buffers to the audio check.
 */
#include "SamplingFixtures.h"
#include "SessionFixture.h"
#include "pluginhost/engine/AutomaticPluginSampler.h"
#include "pluginhost/engine/CapturedAudioCheck.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <limits>

using namespace kovani;
using namespace kovani::pluginhost;

namespace
{
using kovani::test::readWav;

// Short, quick-decaying hits at 48 kHz: the instrument's shortest decay.
AutomaticSamplingSettings sweepSettings(int highest, int lowest)
{
    // The sweep goes down from the highest velocity to the lowest, both included: (127, 120) gives
    // 8 takes, with index 0 at velocity 127 and index 7 at 120.
    AutomaticSamplingSettings settings;
    settings.sampleRate = 48000.0;
    settings.blockSize = 256;
    settings.controllerValue = 127;
    settings.highestVelocity = highest;
    settings.lowestVelocity = lowest;
    settings.noteLengthSeconds = 0.05;
    // At 48 kHz this limit is 48000 samples. The first test expects its retained files to be
    // shorter, so a hit has to end by itself before the limit.
    settings.maximumCaptureSeconds = 1.0;
    settings.minimumTailCaptureSeconds = 0.05;
    return settings;
}

// State that the test shares with the callbacks of one sweep. They hold a pointer and a reference
// into it, so it must stay in place until the sweep is over.
struct SweepRun
{
    std::shared_ptr<AutomaticPluginSampler> sampler;
    test::BatchRecord record;
    std::string itemError;
};

// Feeds every item to the sampler on the capture worker, as the capture screen does.
bool runSweep(test::SessionFixture& fixture, SweepRun& run, const AutomaticSamplingSettings& settings,
              const PluginOutputMapping& mapping, std::function<void(unsigned long)> onProgress = {})
{
    auto callbacks = fixture.recordInto(run.record);
    // The callback owns its own reference, so the sampler lives as long as some copy of the
    // callbacks does. The cancel test depends on those copies being gone when runSweep returns,
    // because it expects its own reset to destroy the sampler.
    auto sampler = run.sampler;
    auto* items = &run.record.items;
    callbacks.onItem = [sampler, items](unsigned long index, CaptureResult&& result)
    {
        // The index is noted only after the sampler has accepted the take. If addCaptureResult
        // throws, push_back is skipped, so items lists accepted takes only.
        sampler->addCaptureResult(index, std::move(result));
        items->push_back(index);
    };
    // The replacement has to fill record.progress itself, and does so before the test's hook runs,
    // so the hook sees a record that includes the current step.
    if (onProgress)
        callbacks.onProgress = [onProgress, &run](unsigned long done, unsigned long total)
        {
            run.record.progress.emplace_back(done, total);
            onProgress(done);
        };
    if (!fixture.session.captureBatch(createVelocitySweepRequests(settings, mapping), callbacks))
        return false;
    // True means only that the batch ended within 20 seconds. Failed and cancelled sweeps return
    // true as well, so the tests look at record.error and record.cancelled afterwards.
    return fixture.waitFor(run.record, std::chrono::seconds(20));
}
} // namespace

TEST(VelocitySweep, TestInstrumentSweepWritesBusFoldersWavsAndReportWithDuplicatesRemoved)
{
    test::SessionFixture fixture;
    // Pitch steps every 4 velocities: 127-125, 124-121 and 120 are three distinct sounds.
    ASSERT_EQ(fixture.hostVst3("velocity-steps=4"), "");
    test::TempFolder temp;
    const auto destination = juce::File(temp.path().string()).getChildFile("Snare");
    const auto settings = sweepSettings(127, 120);
    std::vector<std::pair<std::size_t, std::size_t>> analysisProgress;
    SweepRun run;
    run.sampler = std::make_shared<AutomaticPluginSampler>(
        destination, PluginOutputMapping{},
        [&](std::size_t done, std::size_t total) { analysisProgress.emplace_back(done, total); }, settings);
    ASSERT_TRUE(runSweep(fixture, run, settings, {}));
    ASSERT_EQ(run.record.error, "");
    ASSERT_EQ(run.record.items.size(), 8u);
    ASSERT_FALSE(analysisProgress.empty());
    // Every pair of the 8 takes is compared once: 8 × 7 / 2 = 28. This is read before finish(), so
    // the comparisons must already be complete when the sweep ends.
    EXPECT_EQ(analysisProgress.back(), (std::pair<std::size_t, std::size_t>{28, 28}));

    const auto result = run.sampler->finish();
    // An index is 127 minus the velocity, so 0, 3 and 7 are velocities 127, 124 and 120: the first
    // and loudest take of each distinct sound.
    EXPECT_EQ(result.retainedCaptureIndices, (std::vector<int>{0, 3, 7}));
    EXPECT_EQ(result.removedDuplicateCaptureIndices, (std::vector<int>{1, 2, 4, 5, 6}));
    // Take 7 is the only one of its sound, and a group needs at least two members, so three sounds
    // give two groups.
    ASSERT_EQ(result.similarity.groups.size(), 2u);
    EXPECT_EQ(result.similarity.groups[0].memberCaptureIndices, (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(result.similarity.groups[1].memberCaptureIndices, (std::vector<int>{3, 4, 5, 6}));

    // Main (stereo), Mono and Twin (identical sides, stored mono) sound; Silent never does.
    ASSERT_EQ(result.outputs.size(), 3u);
    const std::vector<std::pair<juce::String, int>> expected = {{"01-Main", 2}, {"02-Mono", 1}, {"03-Twin", 1}};
    for (size_t bus = 0; bus < expected.size(); ++bus)
    {
        const auto folder = destination.getChildFile(expected[bus].first);
        ASSERT_TRUE(folder.isDirectory()) << expected[bus].first;
        EXPECT_EQ(folder.getNumberOfChildFiles(juce::File::findFiles), 8); // duplicates keep their files
        EXPECT_EQ(result.outputs[bus].velocities, (std::vector<int>{127, 124, 120}));
        ASSERT_EQ(result.outputs[bus].files.size(), 3);
        // File numbers are the capture index plus one, in three digits, and keep their gaps when
        // duplicates drop out: index 3 is file 004.
        EXPECT_EQ(result.outputs[bus].files[0], folder.getChildFile("001-v127.wav"));
        EXPECT_EQ(result.outputs[bus].files[1].getFileName(), "004-v124.wav");
        EXPECT_EQ(result.outputs[bus].files[2].getFileName(), "008-v120.wav");
        for (const auto& file : result.outputs[bus].files)
        {
            const auto wav = readWav(file);
            EXPECT_EQ(wav.bits, 24) << file.getFullPathName();
            EXPECT_EQ(wav.channels, expected[bus].second) << file.getFullPathName();
            EXPECT_GT(wav.length, 480);
            EXPECT_LT(wav.length, 48000);
        }
    }
    EXPECT_FALSE(destination.getChildFile("04-Silent").exists());
    EXPECT_EQ(result.outputs[2].detectedMode, 1);
    EXPECT_EQ(result.outputs[0].detectedMode, 2);

    const auto report = juce::JSON::parse(result.similarityReport);
    ASSERT_TRUE(report.isObject());
    EXPECT_EQ(static_cast<int>(report["retainedAfterDuplicateRemovalCount"]), 3);
    EXPECT_EQ(report["captures"].size(), 8);
    EXPECT_EQ(static_cast<int>(report["comparisonChannel"]["busIndex"]), 0);
    // The report lists files for all eight takes, removed duplicates included, as paths relative
    // to the destination. Entry 7 is therefore velocity 120, although only three takes were
    // retained.
    EXPECT_EQ(report["outputBuses"][2]["velocityFiles"][7].toString(), "03-Twin/008-v120.wav");
    // Nothing else was left beside the destination.
    EXPECT_EQ(destination.getParentDirectory().getNumberOfChildFiles(juce::File::findFilesAndDirectories), 1);
}

TEST(VelocitySweep, MappedSweepCapturesOnlyEnabledRowsInMappingOrder)
{
    test::SessionFixture fixture;
    ASSERT_EQ(fixture.hostVst3(), "");
    auto* plugin = fixture.session.getPluginInstance();
    juce::PluginDescription description;
    plugin->fillInPluginDescription(description);
    auto mapping = createDefaultOutputMapping(description, describeOutputBuses(*plugin));
    ASSERT_EQ(mapping.outputs.size(), 4u);
    // A row keeps its bus index when it moves: row 0 now stands for bus 2 and row 2 for bus 0. The
    // checks on busIndex below tell row order and bus order apart.
    std::swap(mapping.outputs[0], mapping.outputs[2]); // Twin row first
    for (auto& row : mapping.outputs)
        row.enabled = false;
    mapping.outputs[0].enabled = true;
    mapping.outputs[0].trackName = "Snare Bottom";
    mapping.outputs[0].channelMode = 2;
    mapping.outputs[2].enabled = true;
    mapping.outputs[2].trackName = "Snare Top";
    mapping.outputs[2].roundRobinReference = true;

    test::TempFolder temp;
    const auto destination = juce::File(temp.path().string()).getChildFile("Mapped");
    auto settings = sweepSettings(100, 99);
    // With removal off, both takes stay in the result however alike they sound.
    settings.removeDuplicates = false;
    SweepRun run;
    run.sampler = std::make_shared<AutomaticPluginSampler>(destination, mapping, nullptr, settings);
    ASSERT_TRUE(runSweep(fixture, run, settings, mapping));
    ASSERT_EQ(run.record.error, "");
    const auto result = run.sampler->finish();
    ASSERT_EQ(result.outputs.size(), 2u);
    // By row order bus 2 would come first; the roundRobinReference flag on the other row moves bus
    // 0 ahead of it.
    EXPECT_EQ(result.outputs[0].busIndex, 0); // the reference bus leads
    EXPECT_EQ(result.outputs[0].trackName, "Snare Top");
    EXPECT_EQ(result.outputs[1].busIndex, 2);
    EXPECT_EQ(readWav(result.outputs[1].files[0]).channels, 2); // forced stereo although its sides are equal
    // The folder number is the bus index plus one, not the row, so bus 2 gives 03. The space in
    // the track name becomes an underscore.
    EXPECT_TRUE(destination.getChildFile("03-Snare_Bottom/002-v099.wav").existsAsFile());
    EXPECT_FALSE(destination.getChildFile("02-Mono").exists());
}

TEST(VelocitySweep, CancelledSweepLeavesNoWorkingFolder)
{
    test::SessionFixture fixture;
    ASSERT_EQ(fixture.hostVst3(), "");
    test::TempFolder temp;
    const auto parent = juce::File(temp.path().string());
    const auto settings = sweepSettings(127, 100);
    SweepRun run;
    run.sampler = std::make_shared<AutomaticPluginSampler>(parent.getChildFile("Cancelled"), PluginOutputMapping{},
                                                           nullptr, settings);
    // The path is fetched now because the sampler no longer exists when the folder is checked for
    // the last time.
    const auto working = run.sampler->getWorkingDirectory();
    ASSERT_TRUE(runSweep(fixture, run, settings, {},
                         [&](unsigned long done)
                         {
                             if (done == 2)
                             {
                                 // Both sides are told to stop: the flag makes the sampler refuse
                                 // further takes, and cancelCapture ends the batch. Either may
                                 // take effect first, which is why two outcomes are accepted
                                 // below.
                                 run.sampler->cancelled = true;
                                 fixture.session.cancelCapture();
                             }
                         }));
    EXPECT_TRUE(run.record.cancelled || run.record.error == "Automatic sampling was cancelled");
    EXPECT_LT(run.record.items.size(), 28u);
    // The lambda turns the exception into its text. If finish() did not throw, the empty string
    // would fail the comparison.
    EXPECT_EQ(std::string(
                  [&]
                  {
                      try
                      {
                          run.sampler->finish();
                      }
                      catch (const std::exception& e)
                      {
                          return std::string(e.what());
                      }
                      return std::string();
                  }()),
              "Automatic sampling was cancelled");
    // The failed finish() leaves the working folder in place; it goes away with the sampler
    // itself.
    EXPECT_TRUE(working.isDirectory());
    run.sampler.reset();
    EXPECT_FALSE(working.exists());
    EXPECT_EQ(parent.getNumberOfChildFiles(juce::File::findFilesAndDirectories), 0);
}

TEST(CapturedAudioCheck, NonFiniteOutweighsAbsurdAndLoudIsNoGarbage)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // The rows pin the limit from both sides: 100 still passes and 270 does not. In the last row
    // the huge value comes before the infinity, so a search that stopped at the first absurd
    // sample would give the wrong answer.
    const struct
    {
        std::vector<float> samples;
        CapturedAudioProblem expected;
    } cases[] = {
        {{0.0f, 0.5f, -0.9f}, CapturedAudioProblem::none},
        {{0.0f, 4.0f, -3.6f}, CapturedAudioProblem::none}, // a loud instrument clips, nothing more
        {{0.0f, 100.0f, -100.0f}, CapturedAudioProblem::none},
        {{0.0f, 270.0f, -270.0f}, CapturedAudioProblem::absurd}, // finite garbage short of a thousand times
        {{0.0f, 1.0e27f}, CapturedAudioProblem::absurd},
        {{-2000.0f, 0.1f}, CapturedAudioProblem::absurd},
        {{0.1f, nan}, CapturedAudioProblem::notFinite},
        {{-inf}, CapturedAudioProblem::notFinite},
        {{1.0e27f, 0.0f, inf}, CapturedAudioProblem::notFinite},
    };
    for (const auto& c : cases)
    {
        // The samples go into the second channel while the first stays silent, so a check that
        // looked at channel 0 alone would miss them. New buffer memory is not zeroed, hence the
        // clear().
        juce::AudioBuffer<float> audio(2, static_cast<int>(c.samples.size()));
        audio.clear();
        for (int t = 0; t < audio.getNumSamples(); ++t)
            audio.setSample(1, t, c.samples[static_cast<std::size_t>(t)]);
        EXPECT_EQ(findCapturedAudioProblem(audio, 0, audio.getNumSamples()), c.expected) << c.samples[1];
    }
    EXPECT_TRUE(reachesFullScale(1.0f));
    EXPECT_FALSE(reachesFullScale(0.999f));
}

TEST(VelocitySweep, GarbageOutputEndsTheSweepBeforeItsTakeIsWritten)
{
    const std::pair<const char*, const char*> modes[] = {
        {"output=nonfinite", "non-finite values (NaN or infinity)"},
        {"output=absurd", "values more than 100 times full scale"},
    };
    for (const auto& [switches, values] : modes)
    {
        SCOPED_TRACE(switches);
        test::SessionFixture fixture;
        ASSERT_EQ(fixture.hostVst3(switches), "");
        test::TempFolder temp;
        const auto settings = sweepSettings(127, 120);
        SweepRun run;
        run.sampler = std::make_shared<AutomaticPluginSampler>(juce::File(temp.path().string()).getChildFile("Snare"),
                                                               PluginOutputMapping{}, nullptr, settings);
        const auto working = run.sampler->getWorkingDirectory();
        ASSERT_TRUE(runSweep(fixture, run, settings, {}));
        // Velocity 127 and pass 1 name the very first take, so the sweep must stop there and not
        // go on to the other seven.
        EXPECT_EQ(run.record.error, juce::String("The plug-in produced invalid audio at velocity 127, pass 1: output "
                                                 "\"Main\" contains ") +
                                        values + ".");
        EXPECT_TRUE(isInvalidPluginAudioError(run.record.error));
        EXPECT_TRUE(run.record.items.empty());
        // Nothing but the hidden unfinished-capture marker the folder was made with.
        EXPECT_EQ(working.findChildFiles(juce::File::findFilesAndDirectories | juce::File::ignoreHiddenFiles, true, "*")
                      .size(),
                  0);
    }
}

TEST(VelocitySweep, TakesThatReachFullScaleAreCounted)
{
    // The loudest hit peaks near 0.9 × gain × velocity / 127: at four times the level
    // velocities from about 40 up pass full scale.
    const struct
    {
        const char* switches;
        int highest, lowest;
        // Inclusive bounds. At gain 4 velocity 120 still peaks near 3.4, so all 8 takes count; at
        // gain 1 the peak stays near 0.9 and none does. The sweep from 50 to 30 crosses full scale
        // somewhere inside its 21 takes, so only a range is required.
        std::size_t fewest, most;
    } cases[] = {
        {"gain=4", 127, 120, 8, 8},
        {"gain=4", 50, 30, 3, 17},
        {"gain=1", 127, 120, 0, 0},
    };
    for (const auto& c : cases)
    {
        // Two rows share the same switches, so the highest velocity is added to tell them apart in
        // a failure message.
        SCOPED_TRACE(c.switches + juce::String(" ") + juce::String(c.highest));
        test::SessionFixture fixture;
        ASSERT_EQ(fixture.hostVst3(c.switches), "");
        test::TempFolder temp;
        auto settings = sweepSettings(c.highest, c.lowest);
        settings.removeDuplicates = false;
        SweepRun run;
        run.sampler = std::make_shared<AutomaticPluginSampler>(juce::File(temp.path().string()).getChildFile("Loud"),
                                                               PluginOutputMapping{}, nullptr, settings);
        ASSERT_TRUE(runSweep(fixture, run, settings, {}));
        ASSERT_EQ(run.record.error, "");
        const auto result = run.sampler->finish();
        EXPECT_GE(result.clippedCaptureCount, c.fewest);
        EXPECT_LE(result.clippedCaptureCount, c.most);
        // The loudest take is clipped in the file exactly when it was counted.
        const auto loudest = readWav(result.outputs[0].files[0]);
        // fewest > 0 doubles as the expectation for the loudest take. The largest 24-bit sample
        // reads back just under 1.0, so the comparison uses 0.999.
        EXPECT_EQ(loudest.audio.getMagnitude(0, static_cast<int>(loudest.length)) > 0.999f, c.fewest > 0);
    }
}
