/*
 * Inspects rendered audio for garbage and words the messages about it. The refusal walks the buses
 * of a result, scans each accepted one in full, and throws a described error at the first bad bus.
 * That error is later recognised by its opening words alone, so the describing and the recognising
 * function must keep sharing the same constant. Peak measurement and the clipping message stand
 * apart from this path and never throw an error for loud audio themselves.
 */
#include "pluginhost/engine/CapturedAudioCheck.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace kovani::pluginhost
{
CapturedAudioProblem findCapturedAudioProblem(const juce::AudioBuffer<float>& audio, int start, int count)
{
    // JUCE flags a cleared buffer as silent, so there are no samples worth scanning.
    if (audio.hasBeenCleared())
        return CapturedAudioProblem::none;
    // Clamps the span to the buffer: start -10 with count 20 scans samples 0 to 9. A negative
    // count counts as zero and finds no problem.
    const int begin = std::max(0, start);
    const int end = std::min(audio.getNumSamples(), start + std::max(0, count));
    auto found = CapturedAudioProblem::none;
    for (int channel = 0; channel < audio.getNumChannels(); ++channel)
    {
        const auto* data = audio.getReadPointer(channel);
        for (int t = begin; t < end; ++t)
        {
            const auto value = data[t];
            // Nothing outranks this problem, so the scan can end here. An absurd level is only
            // remembered, since a later sample or channel may still hold a NaN.
            if (!std::isfinite(value))
                return CapturedAudioProblem::notFinite;
            if (std::abs(value) > absurdSampleLevel)
                found = CapturedAudioProblem::absurd;
        }
    }
    return found;
}

float capturedPeak(const juce::AudioBuffer<float>& audio, int start, int count)
{
    const int begin = std::max(0, start);
    const int end = std::min(audio.getNumSamples(), start + std::max(0, count));
    // A span that is empty after clamping gives 0 instead of passing a zero or negative length to
    // getMagnitude.
    return begin < end ? audio.getMagnitude(begin, end - begin) : 0.0f;
}

juce::String describeInvalidPluginAudio(CapturedAudioProblem problem, const juce::String& busName, int velocity,
                                        int pass)
{
    const auto values =
        problem == CapturedAudioProblem::notFinite
            ? juce::String("non-finite values (NaN or infinity)")
            : "values more than " + juce::String(static_cast<int>(absurdSampleLevel)) + " times full scale";
    return juce::String(invalidPluginAudioText) + " at velocity " + juce::String(velocity) + ", pass " +
           juce::String(pass) + ": output \"" + busName + "\" contains " + values + ".";
}

juce::String describeClippedTakes(std::size_t clipped, std::size_t takes)
{
    // The verb follows the clipped count, not the total: 1 of 127 gives "was clipped", while 0 or
    // 3 gives "were clipped".
    return juce::String(static_cast<juce::uint64>(clipped)) + " of " + juce::String(static_cast<juce::uint64>(takes)) +
           (clipped == 1 ? " takes reached full scale and was clipped."
                         : " takes reached full scale and were clipped.") +
           " Lower the plug-in's output level and capture again to keep the peaks.";
}

bool isInvalidPluginAudioError(const juce::String& error)
{
    // Matches only at the very start, so text put in front of the error hides it from this test.
    return error.startsWith(invalidPluginAudioText);
}

void refuseInvalidPluginAudio(const CaptureResult& result, const std::function<bool(int busIndex)>& includesBus,
                              int velocity, int pass)
{
    for (const auto& bus : result.outputBuses)
    {
        // Buses the filter rejects are never scanned, so garbage on them does not fail the take.
        if (!includesBus(bus.busIndex))
            continue;
        const auto problem = findCapturedAudioProblem(bus.audio, 0, bus.audio.getNumSamples());
        if (problem == CapturedAudioProblem::none)
            continue;
        // An unnamed bus with index 0 is reported as "Output 1".
        const auto name = bus.name.isNotEmpty() ? bus.name : "Output " + juce::String(bus.busIndex + 1);
        throw std::runtime_error(describeInvalidPluginAudio(problem, name, velocity, pass).toStdString());
    }
}
} // namespace kovani::pluginhost
