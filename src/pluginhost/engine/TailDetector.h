#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <optional>

namespace kovani::pluginhost
{
// Finds where a sound has stayed under a threshold for a hold length, following
// a peak envelope that falls by a fixed factor per sample.
struct TailDetector
{
    float threshold = 0.0f;
    float decay = 0.0f;
    int holdSamples = 1;

    std::optional<int> findEnd(const juce::AudioBuffer<float>& buffer, int startSample, int endSample) const;
};
} // namespace kovani::pluginhost
