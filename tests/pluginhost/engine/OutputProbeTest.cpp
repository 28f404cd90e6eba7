/*
 * Exercises the stereo difference measurement on synthetic audio and the bus analysis that stores
 * its results in mapping rows. The helpers build sine buffers, wrap them as captured buses and
 * create rows prefilled with marker values. A test passes a probe and a mapping to the analysis,
 * then reads both the returned counts and the mapping, which is modified in place. The marker
 * values show which rows were written, left alone or cleared.
 */
#include "pluginhost/engine/OutputProbe.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace kovani::pluginhost;

namespace
{
// Both channels carry the same sine with a peak of 0.5, so their relative difference depends on
// the gains alone. Gains of 1.0 and 0.5 differ by half of the louder channel at every non-zero
// sample.
juce::AudioBuffer<float> stereo(int samples, float leftGain, float rightGain)
{
    juce::AudioBuffer<float> buffer(2, samples);
    for (int i = 0; i < samples; ++i)
    {
        const auto value = 0.5f * std::sin(0.05f * static_cast<float>(i));
        buffer.setSample(0, i, leftGain * value);
        buffer.setSample(1, i, rightGain * value);
    }
    return buffer;
}

CapturedOutputBus bus(int index, juce::AudioBuffer<float> audio)
{
    return {index, "bus", audio.getNumChannels() == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo(),
            std::move(audio)};
}

// The prefilled values are markers. No bus in these tests has 7 channels, so a source channel
// count of 7 after an analysis means that the row was not written.
PluginOutputMapping mappingFor(std::initializer_list<int> buses)
{
    PluginOutputMapping mapping;
    for (const auto index : buses)
    {
        OutputBusMapping row;
        row.busIndex = index;
        row.sourceChannelCount = 7;
        row.detectedMode = 2;
        row.normalisedDifference = 0.25;
        mapping.outputs.push_back(row);
    }
    return mapping;
}
} // namespace

TEST(OutputProbe, StereoDifferenceMeasurements)
{
    const auto identical = stereo(1000, 1.0f, 1.0f);
    auto measured = measureStereoDifference(identical, 0, 1000, 1e-9, -90.0f);
    EXPECT_EQ(measured.mode, 1);
    EXPECT_EQ(measured.normalisedDifference, 0.0);
    // The count stays below 1000 because samples under the -90 dB floor are left out, starting
    // with sample 0, where the sine is exactly zero.
    EXPECT_GT(measured.measuredSamples, 900);
    EXPECT_EQ(measureStereoDifference(identical, 0, 1000, 0.0, -90.0f).mode, 2); // threshold 0: always stereo

    juce::AudioBuffer<float> single(2, 100);
    single.clear();
    // One left sample against a silent right channel gives |0.5 - 0| / 0.5 = 1.0, the largest
    // difference for a one-sided signal. The 99 silent samples must not dilute it.
    single.setSample(0, 40, 0.5f);
    measured = measureStereoDifference(single, 0, 100, 0.001, -90.0f);
    EXPECT_EQ(measured.mode, 2);
    EXPECT_DOUBLE_EQ(measured.normalisedDifference, 1.0);
    EXPECT_EQ(measured.measuredSamples, 1);

    const auto half = stereo(1000, 1.0f, 0.5f);
    EXPECT_NEAR(measureStereoDifference(half, 0, 1000, 0.001, -90.0f).normalisedDifference, 0.5, 1e-6);

    juce::AudioBuffer<float> quiet(2, 100);
    quiet.clear();
    // 1.0e-6 is -120 dB, under the -90 dB floor. With nothing left to measure the mode is 0, which
    // is distinct from mono (1) and stereo (2).
    quiet.setSample(0, 3, 1.0e-6f);
    measured = measureStereoDifference(quiet, 0, 100, 0.001, -90.0f);
    EXPECT_EQ(measured.mode, 0);
    EXPECT_EQ(measured.measuredSamples, 0);

    EXPECT_EQ(measureStereoDifference(half, 2000, 10, 0.001, -90.0f).measuredSamples, 0); // range clamped empty
    EXPECT_EQ(measureStereoDifference(half, 990, 0, 0.001, -90.0f).measuredSamples, 0);
}

TEST(OutputProbe, StereoDifferenceArgumentChecks)
{
    const auto nan = std::numeric_limits<double>::quiet_NaN();
    juce::AudioBuffer<float> mono(1, 10);
    const auto two = stereo(10, 1.0f, 1.0f);
    // Each case breaks a single argument and keeps the others valid, so the exact message shows
    // which check fired.
    const struct
    {
        const juce::AudioBuffer<float>* audio;
        double threshold;
        float floor;
        const char* message;
    } cases[] = {
        {&mono, 0.001, -90.0f, "Stereo difference detection needs two channels"},
        {&two, -0.1, -90.0f, "Mono difference threshold must be finite and non-negative"},
        {&two, nan, -90.0f, "Mono difference threshold must be finite and non-negative"},
        {&two, 0.001, std::numeric_limits<float>::infinity(), "Meaningful signal floor must be finite"},
    };
    for (const auto& c : cases)
    {
        try
        {
            measureStereoDifference(*c.audio, 0, 10, c.threshold, c.floor);
            ADD_FAILURE() << c.message;
        }
        catch (const std::invalid_argument& error)
        {
            EXPECT_STREQ(error.what(), c.message);
        }
    }
    // Negative zero compares equal to zero, so it passes the non-negative check despite its sign
    // bit.
    EXPECT_NO_THROW(measureStereoDifference(two, 0, 10, -0.0, -90.0f));
}

TEST(OutputProbe, AnalysesBusesIntoTheMapping)
{
    CaptureResult probe;
    probe.sampleRate = 48000.0;
    probe.sampleCount = 1000;
    juce::AudioBuffer<float> mono(1, 1000);
    mono.clear();
    mono.setSample(0, 500, 0.3f);
    juce::AudioBuffer<float> silentStereo(2, 1000);
    silentStereo.clear();
    silentStereo.setSample(0, 10, 1.0e-5f); // above -110 dB, below the -90 dB floor
    juce::AudioBuffer<float> six(6, 1000);
    six.clear();
    // The only signal sits in the last of six channels, so the bus counts as active only if the
    // search for a peak covers more than the first two.
    six.setSample(5, 3, 0.5f);
    probe.outputBuses.push_back(bus(0, stereo(1000, 1.0f, 0.5f)));
    probe.outputBuses.push_back(bus(1, std::move(mono)));
    probe.outputBuses.push_back(bus(2, stereo(1000, 0.6f, 0.6f)));
    probe.outputBuses.push_back(bus(3, std::move(silentStereo)));
    probe.outputBuses.push_back(bus(4, std::move(six)));
    probe.outputBuses.push_back(bus(9, stereo(1000, 1.0f, 1.0f))); // no row

    // Bus 4 appears twice and bus 5 is not in the probe, which gives two rows that must keep their
    // marker values.
    auto mapping = mappingFor({0, 1, 2, 3, 4, 4, 5});
    auto summary = analyseOutputProbe(probe, mapping, {-90.0f, 0.001, -90.0f});
    // Buses 0, 1, 2 and 4 count. Bus 3 peaks at -100 dB, under the -90 dB activity threshold, and
    // bus 9 has no row. Bus 4 is active but neither mono nor stereo, so the other two counts add
    // up to 3, not 4.
    EXPECT_EQ(summary.activeBusCount, 4);
    EXPECT_EQ(summary.monoBusCount, 2);
    EXPECT_EQ(summary.stereoBusCount, 1);
    EXPECT_EQ(mapping.outputs[0].detectedMode, 2);
    EXPECT_NEAR(*mapping.outputs[0].normalisedDifference, 0.5, 1e-6);
    EXPECT_EQ(mapping.outputs[1].detectedMode, 1);
    EXPECT_EQ(mapping.outputs[1].sourceChannelCount, 1);
    EXPECT_EQ(mapping.outputs[2].detectedMode, 1);
    EXPECT_EQ(*mapping.outputs[2].normalisedDifference, 0.0);
    EXPECT_EQ(mapping.outputs[3].detectedMode, 0);
    // A stereo bus without measurable samples loses the prefilled 0.25, so an old difference
    // cannot pass for a new result.
    EXPECT_FALSE(mapping.outputs[3].normalisedDifference.has_value());
    EXPECT_EQ(mapping.outputs[4].detectedMode, 0);
    EXPECT_EQ(mapping.outputs[4].sourceChannelCount, 6);
    EXPECT_EQ(mapping.outputs[5].sourceChannelCount, 7); // second row of bus 4 untouched
    EXPECT_EQ(mapping.outputs[6].detectedMode, 2);       // bus 5 missing from the probe

    // At -200 dB every bus with a non-zero sample is active; the near-silent stereo one counts as neither.
    mapping = mappingFor({3});
    summary = analyseOutputProbe(probe, mapping, {-200.0f, 0.001, -90.0f});
    EXPECT_EQ(summary.activeBusCount, 1);
    EXPECT_EQ(summary.monoBusCount + summary.stereoBusCount, 0);
}

TEST(OutputProbe, LatencyBeyondTheCaptureCountsNothing)
{
    CaptureResult probe;
    probe.sampleCount = 100;
    // A latency equal to the sample count leaves no samples to analyse, so the full-scale sample
    // at 50 does not make its bus active.
    probe.latencySamples = 100;
    juce::AudioBuffer<float> mono(1, 100);
    mono.clear();
    mono.setSample(0, 50, 1.0f);
    probe.outputBuses.push_back(bus(0, std::move(mono)));
    probe.outputBuses.push_back(bus(1, stereo(100, 1.0f, 0.0f)));
    auto mapping = mappingFor({0, 1});
    const auto summary = analyseOutputProbe(probe, mapping, {});
    EXPECT_EQ(summary.activeBusCount, 0);
    // A one-channel bus is mono by its channel count, even with nothing to measure. The stereo bus
    // below needs samples for a decision and gets mode 0.
    EXPECT_EQ(mapping.outputs[0].detectedMode, 1);
    EXPECT_EQ(mapping.outputs[0].sourceChannelCount, 1);
    EXPECT_EQ(mapping.outputs[1].detectedMode, 0);
    EXPECT_FALSE(mapping.outputs[1].normalisedDifference.has_value());
}

TEST(OutputProbe, RejectsNonFiniteSettings)
{
    CaptureResult probe;
    probe.sampleCount = 100;
    probe.outputBuses.push_back(bus(0, stereo(100, 1.0f, 0.5f)));
    probe.outputBuses.push_back(bus(1, stereo(100, 1.0f, 0.5f)));
    auto mapping = mappingFor({0, 1});
    EXPECT_THROW(analyseOutputProbe(probe, mapping, {std::numeric_limits<float>::quiet_NaN(), 0.001, -90.0f}),
                 std::invalid_argument);
    EXPECT_EQ(mapping.outputs[0].sourceChannelCount, 7); // nothing written
    // Unlike the NaN activity threshold, an infinite signal floor is rejected only after row 0 has
    // received its channel count. A caller that catches this exception cannot assume an unchanged
    // mapping.
    EXPECT_THROW(analyseOutputProbe(probe, mapping, {-90.0f, 0.001, std::numeric_limits<float>::infinity()}),
                 std::invalid_argument);
    EXPECT_EQ(mapping.outputs[0].sourceChannelCount, 2); // the first row was visited
}
