/*
 * Decides from a probe capture which output buses sounded and whether two-channel buses carry mono
 * or stereo material. analyseOutputProbe matches each captured bus to its mapping row, checks its
 * peak after the latency, and measures active two-channel buses. The buffer version of
 * measureStereoDifference checks the arguments and limits the range, then passes raw pointers and
 * a linear floor to the pointer version, which does the arithmetic. Results go into the caller's
 * mapping rows, and the returned summary holds the counts.
 */
#include "pluginhost/engine/OutputProbe.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace kovani::pluginhost
{
StereoDifferenceMeasurement measureStereoDifference(const juce::AudioBuffer<float>& audio, int startSample,
                                                    int sampleCount, double threshold, float floorDb)
{
    if (audio.getNumChannels() < 2)
        throw std::invalid_argument("Stereo difference detection needs two channels");
    if (!std::isfinite(threshold) || threshold < 0.0)
        throw std::invalid_argument("Mono difference threshold must be finite and non-negative");
    if (!std::isfinite(floorDb))
        throw std::invalid_argument("Meaningful signal floor must be finite");

    const auto length = audio.getNumSamples();
    const auto start = juce::jlimit(0, length, startSample);
    // The sum is formed in 64 bits, so a very large sampleCount ends at the buffer's length
    // instead of overflowing.
    const auto end =
        static_cast<int>(juce::jmin<juce::int64>(length, static_cast<juce::int64>(start) + juce::jmax(0, sampleCount)));
    // Levels at or below -200 dB become a floor of exactly 0; -90 dB becomes about 0.00003.
    const auto floor = juce::Decibels::decibelsToGain(floorDb, -200.0f);
    const auto* left = audio.getReadPointer(0);
    const auto* right = audio.getReadPointer(1);
    if (start >= end || left == nullptr || right == nullptr || std::isinf(floor))
        return {};
    return measureStereoDifference(left + start, right + start, end - start, threshold, floor);
}

// Both pointers must hold sampleCount samples; a count of zero or less gives the empty result with
// mode 0.
StereoDifferenceMeasurement measureStereoDifference(const float* left, const float* right, int sampleCount,
                                                    double threshold, float floor)
{
    double sumDifference = 0.0, sumLeft = 0.0, sumRight = 0.0;
    int count = 0;
    for (int i = 0; i < sampleCount; ++i)
    {
        const double l = left[i], r = right[i];
        // A sample counts when either channel is above the floor, so a signal on one side only is
        // still measured. With a floor of 0, digital silence is still left out.
        if (std::max(std::abs(l), std::abs(r)) <= floor)
            continue;
        ++count;
        sumDifference += (l - r) * (l - r);
        sumLeft += l * l;
        sumRight += r * r;
    }
    if (count == 0)
        return {};
    const auto reference = std::max(std::sqrt(sumLeft / count), std::sqrt(sumRight / count));
    // A negative floor lets zero samples through, which would leave nothing to divide by.
    if (reference == 0.0)
        return {};
    // Dividing by the louder channel's RMS makes the result independent of level: constant 0.5 and
    // 0.4 give 0.1 / 0.5 = 0.2, and one silent side gives 1. The comparison is strict, so a
    // threshold of 0 reports even identical channels as stereo.
    const auto difference = std::sqrt(sumDifference / count) / reference;
    return {difference < threshold ? 1 : 2, difference, count};
}

OutputProbeSummary analyseOutputProbe(const CaptureResult& probe, PluginOutputMapping& mapping,
                                      OutputProbeSettings settings)
{
    if (!std::isfinite(settings.activityThresholdDb))
        throw std::invalid_argument("Probe activity threshold must be finite");
    // The plug-in's latency is skipped: 48000 samples with a latency of 512 leave 47488 from
    // sample 512 on. A latency beyond the capture leaves a length of 0.
    const auto start = juce::jlimit(0, juce::jmax(0, probe.sampleCount), probe.latencySamples);
    const auto length = probe.sampleCount - start;
    const auto activityFloor = juce::Decibels::decibelsToGain(settings.activityThresholdDb, -200.0f);

    OutputProbeSummary summary;
    for (const auto& bus : probe.outputBuses)
    {
        const auto row = std::find_if(mapping.outputs.begin(), mapping.outputs.end(),
                                      [&bus](const OutputBusMapping& r) { return r.busIndex == bus.busIndex; });
        if (row == mapping.outputs.end())
            continue;
        const auto channels = bus.audio.getNumChannels();
        // Written before the activity checks, so a bus that stays silent this time does not keep
        // the result of an earlier probe.
        row->sourceChannelCount = channels;
        row->normalisedDifference.reset();
        row->detectedMode = channels == 1 ? 1 : 0;
        if (length <= 0)
            continue;

        float peak = 0.0f;
        if (channels > 0 && !bus.audio.hasBeenCleared())
        {
            // The bus buffer may be shorter than the capture's sample count; without samples after
            // start the peak stays 0.
            const auto count = juce::jmin(length, bus.audio.getNumSamples() - start);
            for (int channel = 0; channel < channels && count > 0; ++channel)
                peak = juce::jmax(peak, bus.audio.getMagnitude(channel, start, count));
        }
        if (peak <= activityFloor)
            continue;

        // Buses with more than two channels, and pairs that never pass the detection floor, count
        // only here, so mono and stereo need not add up to the active count.
        ++summary.activeBusCount;
        if (channels == 2)
        {
            const auto measured = measureStereoDifference(bus.audio, start, length, settings.monoDifferenceThreshold,
                                                          settings.monoDetectionSignalFloorDb);
            row->detectedMode = measured.mode;
            // Left unset without measured samples, so that a stored 0 means identical channels.
            if (measured.measuredSamples > 0)
                row->normalisedDifference = measured.normalisedDifference;
            if (measured.mode == 2)
                ++summary.stereoBusCount;
            else if (measured.mode == 1)
                ++summary.monoBusCount;
        }
        else if (channels == 1)
            ++summary.monoBusCount;
    }
    return summary;
}
} // namespace kovani::pluginhost
