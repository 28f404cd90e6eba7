#include "sound/LayerFileWriters.h"

#include <memory>
#include <mutex>
#include <stdexcept>
#include <system_error>

#include <fmt/format.h>

#include "common/Files.h"
#include "common/Log.h"

namespace
{
constexpr int layerStreamBufferSize = 16384;

std::filesystem::path prepareLayerFile(const RenderDestination& destination, std::filesystem::path fileName,
                                       const char* extension)
{
    const auto file = destination.folder / fileName.replace_extension(extension);

    std::error_code error;
    const auto status = std::filesystem::status(destination.folder, error);
    if (error || status.type() == std::filesystem::file_type::not_found)
    {
        logLine(LogLevel::warn, "this path does not exit: {}, creating it ...", destination.folder.string());
        createFolder(destination.folder);
    }

    if (std::filesystem::exists(std::filesystem::symlink_status(file)))
        std::filesystem::remove(file);
    return file;
}

// Hands the stream to a writer made by makeWriter and writes the audio through it.
template <typename MakeWriter>
void writeLayer(const std::filesystem::path& file, const juce::AudioBuffer<float>& audio, int numSamples,
                MakeWriter makeWriter)
{
    auto stream =
        std::make_unique<juce::FileOutputStream>(juce::File(juce::String(file.string())), layerStreamBufferSize);
    // A stream that did not open would swallow every write and the export would look fine.
    if (!stream->openedOk())
        throw std::runtime_error(fmt::format("can't open: {}", file.string()));

    std::unique_ptr<juce::AudioFormatWriter> writer(makeWriter(stream.get()));
    if (writer == nullptr)
    {
        stream.reset();
        throw std::runtime_error("could not create writer");
    }
    stream.release(); // the writer owns and closes it now

    const bool written = writer->writeFromAudioSampleBuffer(audio, 0, numSamples);
    writer.reset();
    if (!written)
        throw std::runtime_error(fmt::format("can't write: {}", file.string()));
}
} // namespace

juce::AudioFormatManager& sharedFlacFormatManager()
{
    static juce::AudioFormatManager manager;
    static std::once_flag filled;
    std::call_once(filled,
                   []
                   {
                       if (manager.getNumKnownFormats() == 0)
                           manager.registerBasicFormats();
                   });
    return manager;
}

void writeFlacFile(const RenderDestination& destination, const juce::AudioBuffer<float>& audio, int numSamples,
                   std::filesystem::path fileName, int bitsPerSample)
{
    const auto file = prepareLayerFile(destination, std::move(fileName), ".flac");
    auto* format = sharedFlacFormatManager().findFormatForFileExtension(".flac");
    writeLayer(file, audio, numSamples,
               [&](juce::OutputStream* stream) -> juce::AudioFormatWriter*
               {
                   if (format == nullptr)
                       return nullptr;
                   return format->createWriterFor(stream, destination.sampleRate,
                                                  static_cast<unsigned>(audio.getNumChannels()), bitsPerSample, {}, 0);
               });
}

void writeWavFile(const RenderDestination& destination, const juce::AudioBuffer<float>& audio, int numSamples,
                  std::filesystem::path fileName)
{
    const auto file = prepareLayerFile(destination, std::move(fileName), ".wav");
    juce::WavAudioFormat format;
    writeLayer(file, audio, numSamples,
               [&](juce::OutputStream* stream)
               {
                   return format.createWriterFor(stream, destination.sampleRate,
                                                 juce::AudioChannelSet::canonicalChannelSet(audio.getNumChannels()), 24,
                                                 {}, 0);
               });
}
