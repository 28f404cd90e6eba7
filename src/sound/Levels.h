#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

// The peak of [start, end) over every channel in dB, floored at -100; -100 for a
// cleared buffer, one without channels or an empty range.
float peakDb(const juce::AudioBuffer<float>& audio, int start, int end);

// The RMS level of [start, start + count) over every channel in dB, floored at -100;
// -100 for silence, a buffer without channels or no samples.
float rmsDb(const juce::AudioBuffer<float>& audio, int start, int count);
