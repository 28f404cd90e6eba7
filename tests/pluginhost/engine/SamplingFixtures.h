#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <memory>

namespace kovani::test
{
// The sample rate of the synthetic captures: low, so analyses and sweeps stay small.
inline constexpr double rate = 8000.0;

// A written WAV file as a reader sees it; all zero when it does not open.
struct WavInfo
{
    int channels = 0;
    int bits = 0;
    juce::int64 length = 0;
    double sampleRate = 0;
    juce::AudioBuffer<float> audio;
};

inline WavInfo readWav(const juce::File& file)
{
    juce::WavAudioFormat format;
    std::unique_ptr<juce::AudioFormatReader> reader(format.createReaderFor(file.createInputStream().release(), true));
    WavInfo info;
    if (reader == nullptr)
        return info;
    info.channels = static_cast<int>(reader->numChannels);
    info.bits = static_cast<int>(reader->bitsPerSample);
    info.length = reader->lengthInSamples;
    info.sampleRate = reader->sampleRate;
    info.audio.setSize(info.channels, static_cast<int>(info.length));
    reader->read(&info.audio, 0, static_cast<int>(info.length), 0, true, true);
    return info;
}
} // namespace kovani::test
