#include "pluginhost/engine/CapturedWav.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <memory>
#include <stdexcept>

namespace kovani::pluginhost
{
void writeCapturedWav(const juce::File& file, const juce::AudioBuffer<float>& buffer, int startSample, int numSamples,
                      double sampleRate)
{
    const auto path = file.getFullPathName();
    if (file.exists())
        throw std::runtime_error(
            ("Could not create captured WAV: " + path + " (a file of that name already exists)").toStdString());
    auto stream = std::make_unique<juce::FileOutputStream>(file, 16384);
    if (stream->failedToOpen() || stream->getStatus().failed())
        throw std::runtime_error(
            ("Could not create captured WAV: " + path + " (" + stream->getStatus().getErrorMessage() + ")")
                .toStdString());

    juce::WavAudioFormat format;
    std::unique_ptr<juce::AudioFormatWriter> writer(format.createWriterFor(
        stream.get(), sampleRate, juce::AudioChannelSet::canonicalChannelSet(buffer.getNumChannels()), 24, {}, 0));
    if (writer == nullptr)
        throw std::runtime_error(("Could not initialise captured WAV writer: " + path).toStdString());
    stream.release(); // the writer owns the stream now

    const bool written = writer->writeFromAudioSampleBuffer(buffer, startSample, numSamples);
    writer.reset();
    if (!written)
        throw std::runtime_error(("Could not write captured WAV: " + path).toStdString());
}

juce::File capturedWavFileName(const juce::File& busFolder, int captureIndex, int velocity)
{
    const auto pad = [](juce::int64 value) { return juce::String(value).paddedLeft('0', 3); };
    return busFolder.getChildFile(pad(static_cast<juce::int64>(captureIndex) + 1) + "-v" + pad(velocity) + ".wav");
}
} // namespace kovani::pluginhost
