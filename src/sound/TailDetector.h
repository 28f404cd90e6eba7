#pragma once

#include <optional>

#include <juce_audio_basics/juce_audio_basics.h>

// Follows a peak envelope and finds where a sound has died away.
struct TailDetector
{
    float threshold = 0.0f; // linear amplitude the envelope must exceed to count as sound
    float decay = 0.0f;     // factor by which the envelope falls per sample
    int holdSamples = 1;    // consecutive quiet samples that end the tail

    // The settings the sound model uses: 60 dB fall in 15 ms, 35 ms of quiet.
    static TailDetector forSound(float silenceDb, double sampleRate);

    // One past the last sample of the quiet hold, or empty when the tail does not end
    // inside [start, end). Out-of-range arguments are clamped.
    std::optional<int> findEnd(const juce::AudioBuffer<float>& buffer, int start, int end) const;

private:
    // The envelope followed sample by sample over [first, last).
    std::optional<int> followEnvelope(const float* const* data, int channels, int first, int last) const;
};

// Rounds half to even and clamps to the int range (NaN gives 0).
int roundToIntClamped(double value);

// 10^(silenceDb / 20), or 0 for -100 dB and below.
float silenceThreshold(float silenceDb);
