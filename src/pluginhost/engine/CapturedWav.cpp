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
    throw std::runtime_error(what + path.toStdString() + " (" + std::strerror(error) + ")");
}

// A stream straight onto a descriptor, writing through a loop that goes on after a
// short write or an interruption: the framework's file stream takes either for a
// failure and keeps no word of why. The first error is kept where the caller said,
// as the writer that owns the stream deletes it.
class DescriptorOutputStream : public juce::OutputStream
{
public:
    DescriptorOutputStream(int descriptor, int& firstError) : fd(descriptor), error(firstError) {}

    bool write(const void* data, size_t bytes) override
    {
        if (error != 0)
            return false;
        if (!platform::writeAll(fd, {static_cast<const char*>(data), bytes}))
        {
            error = errno;
            return false;
        }
        position += static_cast<juce::int64>(bytes);
        return true;
    }

    bool setPosition(juce::int64 newPosition) override
    {
        if (error != 0)
            return false;
        if (::lseek(fd, static_cast<off_t>(newPosition), SEEK_SET) < 0)
        {
            error = errno;
            return false;
        }
        position = newPosition;
        return true;
    }

    juce::int64 getPosition() override { return position; }
    void flush() override {}

private:
    int fd;
    int& error;
    juce::int64 position = 0;
};
} // namespace

void writeCapturedWav(const juce::File& file, const juce::AudioBuffer<float>& buffer, int startSample, int numSamples,
                      double sampleRate)
{
    const auto path = file.getFullPathName();
    // Never appends to or replaces a file already there.
    platform::FileDescriptor fd(::open(path.toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (fd.get() < 0)
    {
        if (errno == EEXIST)
            throw std::runtime_error(
                ("Could not create captured WAV: " + path + " (a file of that name already exists)").toStdString());
        failWithSystemError("Could not create captured WAV: ", path, errno);
    }

    int error = 0;
    auto stream = std::make_unique<DescriptorOutputStream>(fd.get(), error);
    juce::WavAudioFormat format;
    std::unique_ptr<juce::AudioFormatWriter> writer(format.createWriterFor(
        stream.get(), sampleRate, juce::AudioChannelSet::canonicalChannelSet(buffer.getNumChannels()), 24, {}, 0));
    if (writer == nullptr)
        throw std::runtime_error(("Could not initialise captured WAV writer: " + path).toStdString());
    stream.release(); // the writer owns the stream now
    const bool written = writer->writeFromAudioSampleBuffer(buffer, startSample, numSamples);
    writer.reset(); // writes the header's final sizes
    if (!written || error != 0)
        failWithSystemError("Could not write captured WAV: ", path, error != 0 ? error : EIO);
    if (!fd.close())
        failWithSystemError("Could not write captured WAV: ", path, errno);
}

juce::File capturedWavFileName(const juce::File& busFolder, int captureIndex, int velocity)
{
    const auto pad = [](juce::int64 value) { return juce::String(value).paddedLeft('0', 3); };
    return busFolder.getChildFile(pad(static_cast<juce::int64>(captureIndex) + 1) + "-v" + pad(velocity) + ".wav");
}
} // namespace kovani::pluginhost
