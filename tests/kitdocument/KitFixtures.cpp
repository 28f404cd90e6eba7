/*
 * Builds small input files and documents for the kit tests: audio, a picture, a sound project,
 * parsed JSON and a draft folder. The file writers create parent folders as needed and replace
 * what was there, so a test can call them again to change a file.
 */
#include "KitFixtures.h"

#include <cmath>
#include <memory>
#include <stdexcept>

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_graphics/juce_graphics.h>

#include "common/Json.h"
#include "support/TempFolder.h"

namespace kovani::test
{
void writeWav(const std::filesystem::path& file, int frames)
{
    std::filesystem::create_directories(file.parent_path());
    const juce::File target(file.string());
    // A FileOutputStream appends to an existing file, so the old one has to go first.
    target.deleteFile();
    auto stream = std::make_unique<juce::FileOutputStream>(target);
    juce::WavAudioFormat format;
    std::unique_ptr<juce::AudioFormatWriter> writer(format.createWriterFor(stream.get(), 48000.0, 1, 16, {}, 0));
    if (writer == nullptr)
        throw std::runtime_error("cannot write test WAV");
    // The writer owns the stream once it was created successfully; releasing earlier would leak
    // the stream on failure.
    stream.release();
    juce::AudioBuffer<float> buffer(1, frames);
    for (int i = 0; i < frames; ++i)
        buffer.setSample(0, i, 0.5f * std::sin(0.1f * static_cast<float>(i)));
    writer->writeFromAudioSampleBuffer(buffer, 0, frames);
}

void writePng(const std::filesystem::path& file)
{
    std::filesystem::create_directories(file.parent_path());
    const juce::File target(file.string());
    target.deleteFile();
    juce::Image image(juce::Image::ARGB, 2, 2, true, juce::SoftwareImageType());
    image.setPixelAt(0, 0, juce::Colours::red);
    juce::FileOutputStream stream(target);
    juce::PNGImageFormat().writeImageToStream(image, stream);
}

void writeSoundProject(const std::filesystem::path& file, const std::string& audioFilesJson)
{
    // The array text goes in unescaped. silenceDb lets a test check that unrelated members survive
    // a save.
    writeFile(file, R"({"name": "sound", "audioFiles": )" + audioFilesJson + R"(, "silenceDb": -85})");
}

rapidjson::Document parse(const std::string& json)
{
    rapidjson::Document document;
    if (parseJson(document, json).IsError())
        throw std::runtime_error("bad test JSON: " + json);
    return document;
}

std::filesystem::path makeDraft(const std::filesystem::path& applicationData, const std::string& id,
                                const std::string& kitJson)
{
    const auto folder = applicationData / "drafts" / id;
    const auto kitFile = folder / "Untitled Kit.k-studio-kit";
    writeFile(kitFile, kitJson);
    // The marker repeats the folder's name as its id and names the kit file beside it, so these
    // must agree.
    writeFile(folder / ".kovani-draft.json",
              R"({"format": 1, "id": ")" + id + R"(", "kitFile": "Untitled Kit.k-studio-kit"})");
    return kitFile;
}
} // namespace kovani::test
