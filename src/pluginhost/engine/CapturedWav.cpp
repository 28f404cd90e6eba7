#include "pluginhost/engine/CapturedWav.h"

#include "platform/FileDescriptor.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <stdexcept>

#include <fcntl.h>
#include <unistd.h>

namespace kovani::pluginhost
{
namespace
{
[[noreturn]] void failWithSystemError(const char* what, const juce::String& path, int error)
{
    throw std::runtime_error((what + path + " (" + std::strerror(error) + ")").toStdString());
}
} // namespace

void writeCapturedWav(const juce::File& file, const juce::AudioBuffer<float>& buffer, int startSample, int numSamples,
                      double sampleRate)
{
    const auto path = file.getFullPathName();
    // Built in memory, then written by a loop that goes on after a short write or an
    // interruption: the framework's file stream takes either for a failure, and says
    // nothing of why.
    juce::MemoryBlock bytes;
    {
        auto stream = std::make_unique<juce::MemoryOutputStream>(bytes, false);
        juce::WavAudioFormat format;
        std::unique_ptr<juce::AudioFormatWriter> writer(format.createWriterFor(
            stream.get(), sampleRate, juce::AudioChannelSet::canonicalChannelSet(buffer.getNumChannels()), 24, {}, 0));
        if (writer == nullptr)
            throw std::runtime_error(("Could not initialise captured WAV writer: " + path).toStdString());
        stream.release(); // the writer owns the stream now
        if (!writer->writeFromAudioSampleBuffer(buffer, startSample, numSamples))
            throw std::runtime_error(("Could not write captured WAV: " + path + " (out of memory)").toStdString());
    }

    // Never appends to or replaces a file already there.
    platform::FileDescriptor fd(::open(path.toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (fd.get() < 0)
    {
        if (errno == EEXIST)
            throw std::runtime_error(
                ("Could not create captured WAV: " + path + " (a file of that name already exists)").toStdString());
        failWithSystemError("Could not create captured WAV: ", path, errno);
    }
    if (!platform::writeAll(fd.get(), {static_cast<const char*>(bytes.getData()), bytes.getSize()}))
        failWithSystemError("Could not write captured WAV: ", path, errno);
    if (!fd.close())
        failWithSystemError("Could not write captured WAV: ", path, errno);
}

juce::File capturedWavFileName(const juce::File& busFolder, int captureIndex, int velocity)
{
    const auto pad = [](juce::int64 value) { return juce::String(value).paddedLeft('0', 3); };
    return busFolder.getChildFile(pad(static_cast<juce::int64>(captureIndex) + 1) + "-v" + pad(velocity) + ".wav");
}
} // namespace kovani::pluginhost
