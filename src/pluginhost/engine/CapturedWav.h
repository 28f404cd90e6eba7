#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>

namespace kovani::pluginhost
{
// Writes a new 24-bit PCM WAV of the span; refuses a file that already exists,
// since the stream would append to it. Throws std::runtime_error.
void writeCapturedWav(const juce::File& file, const juce::AudioBuffer<float>& buffer, int startSample, int numSamples,
                      double sampleRate);

// "001-v127.wav": capture index + 1 and velocity, each padded to three digits.
juce::File capturedWavFileName(const juce::File& busFolder, int captureIndex, int velocity);
} // namespace kovani::pluginhost
