/*
 * Tests how hi-hat opening ranges are found from the length of the sound at each controller value.
 * The analysis tests feed made-up durations straight into analyseHiHatObservations, first as a
 * scan that names values to repeat and then as a final pass that may give ranges. The measurement
 * test covers the step before it, turning captured audio into tails. The remaining tests drive
 * HiHatDiscoveryRunner, mostly against a hosted test instrument, where start returns at once and
 * progress and the final outcome arrive through callbacks while the test pumps.
 */
#include "SessionFixture.h"
#include "pluginhost/engine/HiHatDiscoveryRunner.h"

#include <gtest/gtest.h>
#include "support/Errors.h"

using namespace kovani;
using namespace kovani::pluginhost;

namespace
{
using kovani::test::errorOf;
// Builds one hit with a single sounding output. Passing no seconds together with complete set to
// false stands for a tail that was still sounding when the capture ended.
HiHatObservation observation(int value, std::optional<double> seconds, int bus = 0, bool complete = true)
{
    HiHatOutputTail tail;
    tail.busIndex = bus;
    tail.hasAudio = true;
    tail.tailComplete = complete;
    tail.tailSeconds = seconds;
    return {value, {tail}};
}

// Gives one observation for each value from 0 to 127 in rising order, so the index in the vector
// equals the controller value. The tests that change or erase element 5 rely on that.
std::vector<HiHatObservation> sweep(const std::function<double(int)>& duration)
{
    std::vector<HiHatObservation> observations;
    for (int value = 0; value <= 127; ++value)
        observations.push_back(observation(value, duration(value)));
    return observations;
}

// Flattens the ranges to first, last, first, last, so that one comparison checks their number,
// order and limits, including that no value is left between neighbours.
std::vector<int> rangeBounds(const HiHatDiscoveryResult& result)
{
    std::vector<int> bounds;
    for (const auto& range : result.ranges)
    {
        bounds.push_back(range.firstValue);
        bounds.push_back(range.lastValue);
    }
    return bounds;
}

} // namespace

TEST(HiHatAnalysis, StepIsTentativeThenConfirmedByRepeatedCaptures)
{
    const HiHatDiscoverySettings settings;
    // The duration jumps by 0.6 s between 63 and 64, so these two values are the edges to be
    // captured again.
    auto observations = sweep([](int v) { return v < 64 ? 0.2 : 0.8; });
    // The last argument tells a first scan from the final pass. With false, a step only yields
    // values to repeat and a tentative message, and no ranges yet.
    auto scan = analyseHiHatObservations(settings, observations, false);
    EXPECT_EQ(scan.confirmationValues, (std::vector<int>{63, 64}));
    EXPECT_EQ(scan.diagnostics,
              juce::StringArray("Tentative duration changes require repeated captures at their edges."));
    EXPECT_TRUE(scan.ranges.empty());

    auto repeated = observations;
    // With the sweep's own hit, each edge value now has three observations. Several observations
    // of one controller value are allowed, unlike a repeated bus inside one observation.
    for (int i = 0; i < 2; ++i)
    {
        repeated.push_back(observation(63, 0.2));
        repeated.push_back(observation(64, 0.8));
    }
    const auto confirmed = analyseHiHatObservations(settings, repeated, true);
    EXPECT_EQ(rangeBounds(confirmed), (std::vector<int>{0, 63, 64, 127}));
    EXPECT_TRUE(confirmed.boundariesConfirmed);
    EXPECT_TRUE(confirmed.diagnostics.isEmpty());
    EXPECT_EQ(describeHiHatDiscoveryResult(confirmed),
              juce::String(juce::CharPointer_UTF8("2 opening ranges found:\nOpening 1: CC 0\xe2\x80\x93"
                                                  "63\nOpening 2: CC 64\xe2\x80\x93"
                                                  "127")));

    // Round-robin spread at 63 larger than the step allows.
    auto noisy = observations;
    // With the sweep's 0.2, value 63 now has 0.05, 0.2 and 0.35. The middle value and the 0.6 s
    // step are the same as in the confirmed case; what differs is the spread of 0.30 s.
    noisy.push_back(observation(63, 0.05));
    noisy.push_back(observation(63, 0.35));
    noisy.push_back(observation(64, 0.8));
    noisy.push_back(observation(64, 0.8));
    const auto unconfirmed = analyseHiHatObservations(settings, noisy, true);
    EXPECT_TRUE(unconfirmed.ranges.empty());
    // The edge values are still reported after a failed confirmation, so they alone do not mean
    // that another pass is wanted.
    EXPECT_EQ(unconfirmed.confirmationValues, (std::vector<int>{63, 64}));
    EXPECT_EQ(unconfirmed.diagnostics,
              juce::StringArray("Duration changes could not be confirmed above round-robin variability."));
    EXPECT_EQ(describeHiHatDiscoveryResult(unconfirmed),
              "No reliable opening ranges found.\nDuration changes could not be confirmed above round-robin "
              "variability.");
}

TEST(HiHatAnalysis, OutcomesWithoutBoundaries)
{
    const HiHatDiscoverySettings settings;
    const auto gradual =
        "Tail duration changes were gradual or inconsistent; no discrete opening ranges were inferred.";
    const auto flat = "No duration changes detected; openings with similar tails cannot be distinguished.";
    // Each entry holds the duration curve, the expected message and the number of ranges. A step
    // has to pass both limits: 1.00 to 1.10 is 0.10 s, well over 0.04 s, yet fails on its 10 %.
    // The flat curve moves by 0.005 s, about 1.7 %, and gives one range instead of none.
    const std::vector<std::tuple<std::function<double(int)>, juce::String, size_t>> cases = {
        {[](int v) { return v < 64 ? 0.50 : 0.53; }, gradual, 0}, // 0.03 s step: below 0.04 s
        {[](int v) { return v < 64 ? 1.00 : 1.10; }, gradual, 0}, // 10 %: below 12 %
        {[](int v) { return v == 11 ? 0.9 : 0.3; }, gradual, 0},  // one outlier
        {[](int v) { return 0.300 + 0.005 * (v % 2); }, flat, 1}, // within 0.01 s and 3 %
        {[](int v) { return 0.1 + 0.01 * v; }, gradual, 0},       // a drift
    };
    for (const auto& [duration, diagnostic, ranges] : cases)
    {
        const auto observations = sweep(duration);
        const auto scan = analyseHiHatObservations(settings, observations, false);
        EXPECT_TRUE(scan.confirmationValues.empty()) << diagnostic;
        EXPECT_EQ(scan.diagnostics, juce::StringArray(diagnostic));
        EXPECT_EQ(scan.ranges.size(), ranges);
        // Where the scan found no edge to repeat, the final pass must give the same message, as
        // there is nothing to confirm.
        EXPECT_EQ(analyseHiHatObservations(settings, observations, true).diagnostics, scan.diagnostics);
    }

    auto withLoose = sweep([](int) { return 0.3; });
    // A second output that sounds but has no completed tail, added to a single controller value.
    // It is left out of the analysis with a message, and although bus 0 is flat at 0.3 s
    // throughout, the result is no longer the single range a flat sweep gives.
    HiHatOutputTail loose;
    loose.busIndex = 1;
    loose.hasAudio = true;
    withLoose[5].outputs.push_back(loose);
    auto result = analyseHiHatObservations(settings, withLoose, true);
    EXPECT_EQ(result.diagnostics,
              juce::StringArray({"Some output tails did not return to silence and were excluded.", gradual}));
    EXPECT_TRUE(result.ranges.empty());

    auto missing = sweep([](int) { return 0.3; });
    // Leaves 127 observations with value 5 absent. One gap is enough to withhold ranges, even in
    // the final pass.
    missing.erase(missing.begin() + 5);
    EXPECT_EQ(analyseHiHatObservations(settings, missing, true).diagnostics,
              juce::StringArray("A complete CC 0-127 sweep is required before ranges can be inferred."));

    // A default tail counts as silent, so the answer is that no audio was found, and the
    // incomplete sweep is not mentioned.
    HiHatObservation silent{3, {HiHatOutputTail{}}};
    EXPECT_EQ(analyseHiHatObservations(settings, {silent}, true).diagnostics,
              juce::StringArray("No meaningful audio was detected at any controller value."));
    EXPECT_EQ(analyseHiHatObservations(settings, {observation(3, std::nullopt, 0, false)}, true).diagnostics,
              juce::StringArray({"Some output tails did not return to silence and were excluded.",
                                 "No complete output tail was available for duration analysis."}));
}

TEST(HiHatAnalysis, RefusesMalformedObservations)
{
    const HiHatDiscoverySettings settings;
    // The same bus appears twice within one hit, which is refused by an exception and not by a
    // diagnostic.
    auto twice = observation(1, 0.2);
    twice.outputs.push_back(twice.outputs[0]);
    EXPECT_EQ(errorOf([&] { analyseHiHatObservations(settings, {twice}, true); }),
              "Hi-hat observation contains a duplicate output bus");
    EXPECT_EQ(errorOf([&] { analyseHiHatObservations(settings, {observation(128, 0.2)}, true); }),
              "Hi-hat observation CC value must be between 0 and 127");
    // A completed tail must have a duration above zero; exactly 0.0 is already refused.
    EXPECT_EQ(errorOf([&] { analyseHiHatObservations(settings, {observation(1, 0.0)}, true); }),
              "Hi-hat observation contains an invalid duration");
    auto bad = settings;
    // MIDI keeps 120 to 127 for channel mode messages, so 119 is the last usable controller number
    // and 120 the first one refused.
    bad.controllerNumber = 120;
    EXPECT_EQ(validateHiHatDiscoverySettings(bad), "MIDI controller must be between 0 and 119.");
    bad = settings;
    // Zero is the edge of the rule: a floor must lie strictly below 0 dB.
    bad.tailFloorDb = 0.0f;
    EXPECT_EQ(validateHiHatDiscoverySettings(bad), "Tail floors must be finite negative decibel values.");
}

TEST(HiHatMeasurement, SoundingAndCompleteTails)
{
    HiHatDiscoverySettings settings;
    settings.sampleRate = 8000.0;
    CaptureResult result;
    result.sampleRate = 8000.0;
    result.sampleCount = 8000;
    // Adds a mono bus that is silent except for a constant level on samples first to first + count
    // - 1.
    const auto addBus = [&](int index, int first, int count, float level)
    {
        CapturedOutputBus bus;
        bus.busIndex = index;
        bus.audio.setSize(1, 8000);
        // setSize does not promise zeroed samples, so without this the silent part could hold
        // arbitrary values and count as sound.
        bus.audio.clear();
        for (int t = first; t < first + count; ++t)
            bus.audio.setSample(0, t, level);
        result.outputBuses.push_back(std::move(bus));
    };
    // Turns -90 dB into a gain, as 0.05 is 1/20: 10 to the power -4.5, about 0.0000316. A level
    // equal to this must not count, so the comparison with the floor is strict.
    const auto floor = std::pow(10.0f, -90.0f * 0.05f);
    addBus(0, 100, 800, 0.5f);  // sounds, ends long before the end
    addBus(1, 100, 10, 0.5f);   // 10 samples: fewer than 3 ms at 8 kHz (24)
    addBus(2, 7700, 300, 0.5f); // ends at the end of the capture: incomplete
    addBus(3, 0, 8000, floor);  // exactly at the floor: not sounding
    const auto observation = HiHatDiscoveryRunner::measureHit(settings, 9, result);
    ASSERT_EQ(observation.outputs.size(), 4u);
    EXPECT_TRUE(observation.outputs[0].hasAudio);
    EXPECT_TRUE(observation.outputs[0].tailComplete);
    EXPECT_EQ(observation.outputs[0].firstAudibleSample, 100);
    // The end is exclusive: sound on samples 100 to 899 gives 900, and (900 - 100) / 8000 is the
    // 0.1 s expected below.
    EXPECT_EQ(observation.outputs[0].endSample, 900);
    EXPECT_DOUBLE_EQ(*observation.outputs[0].tailSeconds, 0.1);
    EXPECT_FALSE(observation.outputs[1].hasAudio);
    EXPECT_TRUE(observation.outputs[2].hasAudio);
    EXPECT_FALSE(observation.outputs[2].tailComplete);
    EXPECT_FALSE(observation.outputs[3].hasAudio);
}

namespace
{
// At 8000 samples per second the 6 s limit is 48000 samples for a capture. The note number comes
// back in the cancellation test, which expects a note-off for 60.
HiHatDiscoverySettings quickSettings()
{
    HiHatDiscoverySettings settings;
    settings.sampleRate = 8000.0;
    settings.blockSize = 512;
    settings.maximumCaptureSeconds = 6.0;
    settings.noteNumber = 60;
    return settings;
}

// Collects what the runner's callbacks deliver. The done flag is separate because an error, a
// cancellation and a result all end a run, and the wait loops need one thing to watch.
struct Outcome
{
    bool done = false;
    std::optional<HiHatDiscoveryResult> result;
    juce::String error;
    bool cancelled = false;
    std::vector<std::tuple<unsigned long, unsigned long, juce::String>> progress;
};

// The callbacks hold a reference to the outcome, so it must outlive any call the runner can still
// make. The tests therefore declare the outcome outside the runner's scope or keep both to the end
// of the test.
HiHatDiscoveryRunner::Callbacks recordInto(Outcome& outcome)
{
    return {[&outcome](unsigned long done, unsigned long total, juce::String phase)
            { outcome.progress.emplace_back(done, total, phase); },
            [&outcome](std::optional<HiHatDiscoveryResult> result, juce::String error, bool cancelled)
            {
                outcome.done = true;
                outcome.result = std::move(result);
                outcome.error = error;
                outcome.cancelled = cancelled;
            }};
}
} // namespace

TEST(HiHatDiscovery, FindsTheControllerStepsOfTheTestInstrument)
{
    test::SessionFixture fixture;
    ASSERT_EQ(fixture.hostVst3(), "");
    HiHatDiscoveryRunner runner(fixture.session);
    Outcome outcome;
    ASSERT_TRUE(runner.start(quickSettings(), recordInto(outcome)).wasOk());
    // A second start is refused through its return value while the first run goes on undisturbed,
    // as the empty error and the result further down show.
    EXPECT_EQ(runner.start(quickSettings(), recordInto(outcome)).getErrorMessage(),
              "Hi-hat discovery is already running");
    ASSERT_TRUE(fixture.pumpUntil([&] { return outcome.done; }, std::chrono::seconds(30)));
    ASSERT_EQ(outcome.error, "");
    ASSERT_TRUE(outcome.result.has_value());
    // The instrument's four decay times change at controller values 32, 64 and 96.
    EXPECT_EQ(rangeBounds(*outcome.result), (std::vector<int>{0, 31, 32, 63, 64, 95, 96, 127}));
    EXPECT_TRUE(outcome.result->boundariesConfirmed);
    ASSERT_FALSE(outcome.progress.empty());
    // The first phase counts one step for each of the 128 controller values.
    EXPECT_EQ(std::get<1>(outcome.progress.front()), 128u);
    // The second phase repeats only the values beside the three steps: 31, 32, 63, 64, 95 and 96.
    EXPECT_EQ(std::get<2>(outcome.progress.back()), "Checking boundaries");
    EXPECT_EQ(std::get<1>(outcome.progress.back()), 12u); // 6 edge values captured twice more
    for (const auto& [done, total, phase] : outcome.progress)
        EXPECT_LE(done, total);
    EXPECT_FALSE(runner.isRunning());
}

TEST(HiHatDiscovery, CancellationAndRefusalSilenceTheHiHat)
{
    test::SessionFixture fixture;
    ASSERT_EQ(fixture.hostVst3(), "");
    std::vector<std::pair<int, int>> noteOffs;
    // Wraps the real session so the test can see what the runner asks for: the batch is checked
    // and passed on, cancelling goes through, and note-offs are recorded instead of sent.
    HiHatDiscoveryRunner::CaptureDriver driver{
        [&](std::vector<CaptureRequest> requests, HostedPluginSession::CaptureBatchCallbacks callbacks)
        {
            EXPECT_EQ(requests.size(), 257u);
            return fixture.session.captureBatch(std::move(requests), std::move(callbacks));
        },
        [&] { fixture.session.cancelCapture(); }, [&](int channel, int note) { noteOffs.emplace_back(channel, note); }};
    HiHatDiscoveryRunner runner(driver);
    Outcome outcome;
    ASSERT_TRUE(runner.start(quickSettings(), recordInto(outcome)).wasOk());
    // Waiting for the first progress report makes sure that the scan is under way when it is
    // cancelled.
    ASSERT_TRUE(fixture.pumpUntil([&] { return !outcome.progress.empty(); }, std::chrono::seconds(10)));
    runner.cancel();
    ASSERT_TRUE(fixture.pumpUntil([&] { return outcome.done; }, std::chrono::seconds(10)));
    EXPECT_TRUE(outcome.cancelled);
    EXPECT_FALSE(outcome.result.has_value());
    // Exactly one note-off is expected, on channel 1 for the note in the settings, so the
    // cancelled hit is not left ringing.
    EXPECT_EQ(noteOffs, (std::vector<std::pair<int, int>>{{1, 60}}));

    // A busy session refuses the scan.
    HiHatDiscoveryRunner refused({[](auto, auto) { return false; }, [] {}, {}});
    EXPECT_EQ(refused.start(quickSettings(), {}).getErrorMessage(),
              "Load a plug-in and finish other captures before discovering hi-hat openings");
    EXPECT_FALSE(refused.isRunning());
    auto invalid = quickSettings();
    invalid.controllerNumber = 120;
    // The driver would refuse anyway, so getting the settings message shows that the settings are
    // checked before the driver is asked.
    EXPECT_EQ(refused.start(invalid, {}).getErrorMessage(), "MIDI controller must be between 0 and 119.");
    EXPECT_EQ(errorOf([] { HiHatDiscoveryRunner({}); }), "Hi-hat discovery requires a capture driver");
}

TEST(HiHatDiscovery, DestroyingTheRunnerCancelsWithoutCallingBack)
{
    test::SessionFixture fixture;
    ASSERT_EQ(fixture.hostVst3("endless-tail"), "");
    Outcome outcome;
    {
        // The inner scope ends right after the start, destroying the runner while its batch is
        // still in the session. The fixture and the outcome live on, so a late callback would be
        // seen.
        HiHatDiscoveryRunner runner(fixture.session);
        ASSERT_TRUE(runner.start(quickSettings(), recordInto(outcome)).wasOk());
    }
    ASSERT_TRUE(fixture.pumpUntil([&] { return !fixture.session.isBatchRunning(); }, std::chrono::seconds(10)));
    // Gives any message still queued after the batch ended a chance to arrive before the test
    // claims that nothing was called.
    test::pumpMessagesFor(std::chrono::milliseconds(50));
    EXPECT_FALSE(outcome.done);
    EXPECT_TRUE(outcome.progress.empty() || outcome.progress.size() < 3);
}

TEST(HiHatDiscovery, SoundThatNeverSettlesEndsTheRun)
{
    test::SessionFixture fixture;
    ASSERT_EQ(fixture.hostVst3("endless-tail"), "");
    HiHatDiscoveryRunner runner(fixture.session);
    Outcome outcome;
    auto settings = quickSettings();
    // A shorter limit than in quickSettings, for an instrument whose sound does not die away.
    settings.maximumCaptureSeconds = 1.0;
    ASSERT_TRUE(runner.start(settings, recordInto(outcome)).wasOk());
    ASSERT_TRUE(fixture.pumpUntil([&] { return outcome.done; }, std::chrono::seconds(20)));
    EXPECT_EQ(
        outcome.error,
        "Plug-in audio did not settle before the next hi-hat hit. Stop grooves or sustained audio and try again.");
    // The run ends by itself with an error, which callers must be able to tell from a cancellation
    // by the user.
    EXPECT_FALSE(outcome.cancelled);
}
