/*
 * Checks how sampling settings become MIDI capture requests, mostly by comparing exact sample
 * positions, bytes and error sentences. Settings are validated first, then expanded into a
 * schedule of velocities, and each entry becomes a request with its own MIDI events, length and
 * rule for stopping on silence. A separate request sends only the controller value before the
 * sweep, and its capture is then measured to make sure the plug-in has gone quiet. The numbers
 * below follow from the default rate of 44100 Hz unless a test sets another.
 */
#include "pluginhost/engine/AutomaticSampling.h"
#include "pluginhost/engine/ControllerSetup.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include "support/Errors.h"

using namespace kovani::pluginhost;

namespace
{
using kovani::test::errorOf;
// Joins the bytes of all events at one sample position in buffer order. Comparing the whole list
// therefore also proves that no other event shares the position; an empty list means nothing
// happens there.
std::vector<int> eventBytes(const juce::MidiBuffer& midi, int position)
{
    std::vector<int> bytes;
    for (const auto metadata : midi)
        if (metadata.samplePosition == position)
            for (int i = 0; i < metadata.numBytes; ++i)
                bytes.push_back(metadata.data[i]);
    return bytes;
}
} // namespace

TEST(AutomaticSamplingSettings, EachCheckReportsItsOwnSentence)
{
    // The last two cases in the table carry no prefix, because the errors of the similarity
    // settings are passed on unchanged.
    const std::string prefix = "Invalid automatic sampling settings: ";
    const std::vector<std::pair<std::function<void(AutomaticSamplingSettings&)>, std::string>> cases = {
        {[](auto& s) { s.midiChannel = 0; }, prefix + "MIDI channel must be between 1 and 16"},
        {[](auto& s) { s.noteNumber = -1; }, prefix + "MIDI note must be between 0 and 127"},
        {[](auto& s) { s.controllerNumber = 120; }, prefix + "MIDI controller must be between 0 and 119"},
        {[](auto& s) { s.controllerValue = 128; }, prefix + "MIDI controller value must be between 0 and 127"},
        {[](auto& s) { s.lowestVelocity = 0; }, prefix + "velocity range must be within 1 to 127"},
        {[](auto& s) { s.lowestVelocity = 100, s.highestVelocity = 99; },
         prefix + "velocity range must be within 1 to 127"},
        {[](auto& s) { s.passes = 33; }, prefix + "passes must be between 1 and 32"},
        {[](auto& s) { s.maxRoundRobins = 129; }, prefix + "maximum round robins must be between 1 and 128"},
        {[](auto& s) { s.sampleRate = std::numeric_limits<double>::infinity(); },
         prefix + "sample rate must be finite and positive"},
        {[](auto& s) { s.blockSize = 0; }, prefix + "block size must be positive"},
        {[](auto& s) { s.noteLengthSeconds = 0.0; }, prefix + "note length must be finite and positive"},
        {[](auto& s) { s.maximumCaptureSeconds = 0.5; }, prefix + "maximum capture length must exceed the note length"},
        {[](auto& s) { s.minimumTailCaptureSeconds = -0.1; },
         prefix + "minimum tail capture length must be finite and non-negative"},
        {[](auto& s) { s.tailHoldSeconds = 0.0; }, prefix + "tail detector times must be finite and positive"},
        {[](auto& s) { s.activityThresholdDb = NAN; }, prefix + "silence thresholds must be finite"},
        {[](auto& s) { s.monoDifferenceThreshold = -1.0; },
         prefix + "mono difference threshold must be finite and non-negative"},
        {[](auto& s) { s.monoDetectionSignalFloorDb = INFINITY; },
         prefix + "mono detection signal floor must be finite"},
        {[](auto& s) { s.similaritySettings.maxLagSeconds = 1.0; }, "Invalid sample similarity settings"},
        {[](auto& s) { s.similaritySettings.windowSeconds = 30.0; }, "Sample similarity analysis window is too large"},
    };
    for (const auto& [change, expected] : cases)
    {
        // Each case starts from fresh defaults, so only its own change can cause the error. Some
        // changes sit right on a limit: the default note length is 0.5 s, so a maximum capture of
        // 0.5 s is refused as equal, not longer.
        AutomaticSamplingSettings settings;
        change(settings);
        EXPECT_EQ(errorOf([&] { validateAutomaticSamplingSettings(settings); }), expected);
    }
    AutomaticSamplingSettings negativeZeroTail;
    // Negative zero compares equal to zero, so it counts as non-negative; a test of the sign bit
    // would refuse it.
    negativeZeroTail.minimumTailCaptureSeconds = -0.0;
    EXPECT_NO_THROW(validateAutomaticSamplingSettings(negativeZeroTail));
}

TEST(AutomaticSamplingSettings, ScheduleRepeatsEachVelocityForEveryPassHighestFirst)
{
    AutomaticSamplingSettings settings;
    settings.highestVelocity = 3;
    settings.lowestVelocity = 1;
    settings.passes = 3;
    EXPECT_EQ(createVelocitySchedule(settings), (std::vector<int>{3, 3, 3, 2, 2, 2, 1, 1, 1}));
    // An equal highest and lowest velocity is a valid range of one, still repeated for every pass.
    settings.lowestVelocity = 3;
    EXPECT_EQ(createVelocitySchedule(settings), (std::vector<int>{3, 3, 3}));
    settings = {};
    settings.passes = 3;
    const auto full = createVelocitySchedule(settings);
    // The default range is 1 to 127, and 127 × 3 passes gives 381. The first three entries are
    // velocity 127, so index 3 is the first 126.
    ASSERT_EQ(full.size(), 381u);
    EXPECT_EQ(full[3], 126);
    EXPECT_EQ(full.back(), 1);
}

TEST(VelocitySweepRequests, TimelineAndSilenceStopFollowTheSettings)
{
    AutomaticSamplingSettings settings;
    settings.highestVelocity = 100;
    settings.lowestVelocity = 99;
    settings.midiChannel = 10;
    const auto requests = createVelocitySweepRequests(settings, {});
    ASSERT_EQ(requests.size(), 2u);
    const auto& first = requests[0];
    // Ten seconds are 441000 samples. One more is added because the note starts at sample 1,
    // leaving sample 0 for a controller change; the minimum before a silence stop is shifted by
    // one in the same way.
    EXPECT_EQ(first.sampleCount, 441001);
    // Without a mapping the list of buses is absent, which differs from an empty list: at the end
    // of this test, rows that are all disabled give a list with nothing in it.
    EXPECT_FALSE(first.capturedOutputBuses.has_value());
    ASSERT_TRUE(first.silenceStop.has_value());
    EXPECT_EQ(first.silenceStop->minimumSamples, 44101);
    EXPECT_FALSE(first.silenceStop->outputBuses.has_value());
    EXPECT_TRUE(eventBytes(first.midi, 0).empty());
    // Channel 10 is sent as 9 in the low half of the status byte, so note-on is 0x99 and note-off
    // 0x89. The note lasts 0.5 s, 22050 samples, which puts the note-off at 1 + 22050 = 22051.
    EXPECT_EQ(eventBytes(first.midi, 1), (std::vector<int>{0x99, 60, 100}));
    EXPECT_EQ(eventBytes(first.midi, 22051), (std::vector<int>{0x89, 60, 0}));
    EXPECT_EQ(eventBytes(requests[1].midi, 1), (std::vector<int>{0x99, 60, 99}));

    settings.controllerValue = 90;
    PluginOutputMapping mapping;
    mapping.outputs.resize(3);
    // The bus indices run 2, 1, 0 against the row order, so the expected {2, 0} shows that the
    // list follows the rows and is not sorted.
    for (int i = 0; i < 3; ++i)
        mapping.outputs[static_cast<size_t>(i)].busIndex = 2 - i;
    mapping.outputs[0].enabled = mapping.outputs[2].enabled = true;
    const auto mapped = createVelocitySweepRequests(settings, mapping);
    // The controller change sits at sample 0, one sample ahead of the note-on, so the plug-in has
    // the value before the note starts.
    EXPECT_EQ(eventBytes(mapped[0].midi, 0), (std::vector<int>{0xB9, 4, 90}));
    EXPECT_EQ(*mapped[0].capturedOutputBuses, (std::vector<int>{2, 0}));
    EXPECT_EQ(*mapped[0].silenceStop->outputBuses, (std::vector<int>{2, 0}));

    for (auto& row : mapping.outputs)
        row.enabled = false;
    EXPECT_TRUE(createVelocitySweepRequests(settings, mapping)[0].capturedOutputBuses->empty());
}

TEST(VelocitySweepRequests, RefusesNoteOffsOutsideTheCaptureAndHugeCaptures)
{
    AutomaticSamplingSettings settings;
    // A note of 0.4 samples comes to no whole sample, which would put the note-off on top of the
    // note-on.
    settings.noteLengthSeconds = 0.4 / settings.sampleRate;
    EXPECT_EQ(errorOf([&] { createVelocitySweepRequests(settings, {}); }),
              "Invalid automatic sampling settings: note-off must fall inside the capture");
    settings = {};
    settings.sampleRate = 192000.0;
    // 192000 × 20000 is 3.84 billion samples, more than a signed 32-bit count can hold. The length
    // must be refused before it is converted.
    settings.maximumCaptureSeconds = 20000.0;
    EXPECT_EQ(errorOf([&] { createVelocitySweepRequests(settings, {}); }),
              "Invalid automatic sampling settings: maximum capture length exceeds the supported sample count");
}

TEST(SampleSimilaritySettings, WindowLimitsAndBoundaries)
{
    SampleSimilaritySettings s;
    // With no lag the analysis length equals the window, so the size limit is tested on the window
    // alone: 21.8 s at 48 kHz is 1046400 samples and passes, while 21.9 s is 1051200 and does not.
    s.maxLagSeconds = 0.0;
    s.windowSeconds = 21.8;
    const auto windows = validateSampleSimilaritySettings(s, 48000.0);
    EXPECT_EQ(windows.windowSamples, 1046400);
    EXPECT_EQ(windows.analysisSamples, 1046400);
    s.windowSeconds = 21.9;
    EXPECT_EQ(errorOf([&] { validateSampleSimilaritySettings(s, 48000.0); }),
              "Sample similarity analysis window is too large");

    // The flag says whether the changed settings are valid. Several pairs straddle a limit to show
    // which side it belongs to: a lag equal to the window, a floor of exactly -300 dB and a
    // correlation of 1 are all allowed.
    const std::vector<std::pair<std::function<void(SampleSimilaritySettings&)>, bool>> cases = {
        {[](auto& v) { v.maxLagSeconds = v.windowSeconds; }, true},
        {[](auto& v) { v.minimumWindowSeconds = 0.0; }, false},
        {[](auto& v) { v.silenceFloorDb = -300.0; }, true},
        {[](auto& v) { v.silenceFloorDb = -300.5; }, false},
        {[](auto& v) { v.durationToleranceSeconds = -0.0; }, true},
        {[](auto& v) { v.comparisonMode = 2; }, false},
        {[](auto& v) { v.minimumCorrelation = 1.0; }, true},
        {[](auto& v) { v.durationToleranceFraction = 1.5; }, false},
    };
    for (const auto& [change, valid] : cases)
    {
        SampleSimilaritySettings settings;
        change(settings);
        // An empty string from errorOf stands for a call that did not throw.
        EXPECT_EQ(errorOf([&] { validateSampleSimilaritySettings(settings, 44100.0); }).empty(), valid);
    }
    const auto defaults = validateSampleSimilaritySettings({}, 44100.0);
    EXPECT_EQ(defaults.windowSamples, 11025);
    // 0.005 s is 220.5 samples, rounded up to 221. The analysis length below is the window plus
    // this lag, 11025 + 221 = 11246.
    EXPECT_EQ(defaults.maxLagSamples, 221);
    EXPECT_EQ(defaults.minimumWindowSamples, 882);
    EXPECT_EQ(defaults.analysisSamples, 11246);
}

TEST(ControllerSetup, RequestCarriesOnlyTheControllerAndWatchesEnabledBuses)
{
    AutomaticSamplingSettings settings;
    settings.midiChannel = 0; // ignored without a controller value
    // With no controller value there is nothing to send, so no request is made and the bad channel
    // is not looked at.
    EXPECT_FALSE(createControllerSetupRequest(settings, {}).has_value());

    settings.midiChannel = 10;
    settings.controllerValue = 127;
    settings.tailSilenceThresholdDb = -70.0f;
    auto request = createControllerSetupRequest(settings, {});
    ASSERT_TRUE(request.has_value());
    // No note is played, so the length is ten seconds exactly, without the extra sample of a sweep
    // request.
    EXPECT_EQ(request->sampleCount, 441000);
    EXPECT_EQ(request->silenceStop->minimumSamples, 4410);
    // The stop threshold comes out below the tail threshold of -70 dB set above, so the request
    // does not simply reuse that setting.
    EXPECT_FLOAT_EQ(request->silenceStop->thresholdDb, -90.0f);
    EXPECT_EQ(eventBytes(request->midi, 0), (std::vector<int>{0xB9, 0x04, 0x7F}));
    EXPECT_FALSE(request->capturedOutputBuses.has_value());
    EXPECT_FALSE(request->silenceStop->outputBuses.has_value());

    std::vector<OutputBusMapping> rows(3);
    for (int i = 0; i < 3; ++i)
        rows[static_cast<size_t>(i)].busIndex = i;
    rows[0].enabled = rows[2].enabled = true;
    settings.maximumCaptureSeconds = 0.05;
    request = createControllerSetupRequest(settings, rows);
    EXPECT_EQ(request->sampleCount, 2205);
    // The quiet stretch asked for is normally 4410 samples, but this capture has only 0.05 × 44100
    // = 2205. It is cut to the capture length; otherwise it could never be reached.
    EXPECT_EQ(request->silenceStop->minimumSamples, 2205);
    EXPECT_EQ(*request->capturedOutputBuses, (std::vector<int>{0, 2}));
    EXPECT_EQ(*request->silenceStop->outputBuses, (std::vector<int>{0, 2}));

    const std::string prefix = "Invalid plug-in controller setup: ";
    const std::vector<std::pair<std::function<void(AutomaticSamplingSettings&)>, std::string>> cases = {
        {[](auto& s) { s.midiChannel = 17; }, "MIDI channel must be between 1 and 16"},
        {[](auto& s) { s.controllerNumber = 120; }, "MIDI controller must be between 0 and 119"},
        {[](auto& s) { s.controllerValue = -1; }, "MIDI controller value must be between 0 and 127"},
        {[](auto& s) { s.maximumCaptureSeconds = 0.0; }, "maximum capture length must be finite and positive"},
        {[](auto& s) { s.activityThresholdDb = s.tailSilenceThresholdDb = 800.0f; },
         "silence threshold is outside the supported range"},
        {[](auto& s) { s.maximumCaptureSeconds = 1.0e6; },
         "maximum capture length is outside the supported sample range"},
    };
    for (const auto& [change, expected] : cases)
    {
        AutomaticSamplingSettings s;
        // A value must be set before the change is applied, because without one the function
        // returns early and none of the errors could occur.
        s.controllerValue = 10;
        change(s);
        EXPECT_EQ(errorOf([&] { createControllerSetupRequest(s, {}); }), prefix + expected);
    }
    AutomaticSamplingSettings edge;
    // Zero is a real controller value and must not be mistaken for an unset one; 119 is the
    // highest controller number allowed.
    edge.controllerValue = 0;
    edge.controllerNumber = 119;
    EXPECT_NO_THROW(createControllerSetupRequest(edge, {}));
}

namespace
{
// Builds a mono capture that is silent except for one click at `lastLoud`, so the quiet stretch
// after it is length - lastLoud - 1 samples. A negative position leaves the capture silent.
CaptureResult settlingResult(int length, int lastLoud, double rate = 44100.0)
{
    CaptureResult result;
    result.sampleRate = rate;
    result.sampleCount = length;
    CapturedOutputBus bus;
    bus.audio.setSize(1, length);
    bus.audio.clear();
    if (lastLoud >= 0)
        bus.audio.setSample(0, lastLoud, 0.5f);
    result.outputBuses.push_back(std::move(bus));
    return result;
}
} // namespace

TEST(ControllerSetup, SettlingNeedsTheHoldLengthOfQuietBeforeTheEnd)
{
    AutomaticSamplingSettings settings;
    settings.controllerValue = 64;
    settings.maximumCaptureSeconds = 1.0;
    settings.tailReleaseSeconds = 0.0001; // envelope falls at once, so positions count from the click
    const auto request = *createControllerSetupRequest(settings, {});
    const int length = request.sampleCount;
    const std::string unsettled = "The plug-in produced audio while setting the controller and did not return to "
                                  "silence before the first sampled note. Stop grooves or sustained audio, or "
                                  "increase the maximum capture time.";
    // The hold length is 4410 samples. A click at length - 3001 leaves 3000 quiet samples, too
    // few, while one at length - 5001 leaves 5000 and passes.
    EXPECT_EQ(errorOf([&] { measureControllerSettling(request, settlingResult(length, length - 3001)); }), unsettled);
    EXPECT_EQ(errorOf([&] { measureControllerSettling(request, settlingResult(length, length - 5001)); }), "");
    EXPECT_EQ(errorOf([&] { measureControllerSettling(request, settlingResult(length, -1)); }), "");
    // Only 9 quiet samples follow this click, yet the capture passes because it is shorter than
    // the request: ending early means that the silence stop already took effect.
    EXPECT_EQ(errorOf([&] { measureControllerSettling(request, settlingResult(length - 10, length - 20)); }), "");
    // The rate may differ by a fraction of a hertz: 0.4 off is accepted, and 0.6 off is refused
    // below.
    EXPECT_EQ(errorOf([&] { measureControllerSettling(request, settlingResult(length, -1, 44100.4)); }), "");
    EXPECT_EQ(errorOf([&] { measureControllerSettling(request, settlingResult(length, -1, 44100.6)); }),
              "Invalid plug-in controller setup: capture has an unexpected sample rate");
    auto empty = settlingResult(length, -1);
    empty.outputBuses.clear();
    EXPECT_EQ(errorOf([&] { measureControllerSettling(request, empty); }),
              "Invalid plug-in controller setup: capture contains no output buses");
    auto nan = settlingResult(length, -1);
    // A NaN compares false with any threshold, so without a check of its own it could pass for
    // silence.
    nan.outputBuses[0].audio.setSample(0, 5, NAN);
    EXPECT_EQ(errorOf([&] { measureControllerSettling(request, nan); }),
              "Invalid plug-in controller setup: capture contains a non-finite audio sample");
    auto noStop = request;
    // The length of quiet to look for is part of the silence stop, so a request without one cannot
    // be measured and is refused even for a silent capture.
    noStop.silenceStop.reset();
    EXPECT_EQ(errorOf([&] { measureControllerSettling(noStop, settlingResult(length, -1)); }),
              "Invalid plug-in controller setup: capture request has no silence-stop policy");
}
