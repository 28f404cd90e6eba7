/*
 * Builds small sounds from generated constant-level WAVs and reads exported audio back for
 * comparison. exportableSound writes the source WAVs and returns a sound that exists only in
 * memory; writeSoundProject goes on from there and saves it as a project file. On the checking
 * side, the two readers give decoded samples with their format, concatenatedHits computes the
 * samples to expect, and largestDifference reduces the two to one number. Both readers draw on one
 * shared format manager, filled at first use.
 */
#include "sound/SoundExportFixtures.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

#include <fmt/format.h>

#include "sound/SoundFixtures.h"

namespace kovani::test
{
std::shared_ptr<DrumImporter> exportableSound(const std::filesystem::path& folder,
                                              const std::vector<ExportTrack>& tracks,
                                              const std::vector<ExportHit>& hits, double sampleRate)
{
    auto sound = std::make_shared<DrumImporter>(false);
    for (std::size_t t = 0; t < tracks.size(); ++t)
    {
        std::vector<std::filesystem::path> files;
        for (std::size_t h = 0; h < hits.size(); ++h)
        {
            juce::AudioBuffer<float> audio(tracks[t].channels, hits[h].length);
            for (int ch = 0; ch < audio.getNumChannels(); ++ch)
                juce::FloatVectorOperations::fill(audio.getWritePointer(ch), hits[h].amplitude * tracks[t].gain,
                                                  hits[h].length);
            // Source names use only one-based numbers, as in t1-hit-1.wav, so a track label that
            // is no legal file name does not matter here.
            files.push_back(folder / "sources" / fmt::format("t{}-hit-{}.wav", t + 1, h + 1));
            writeWav(files.back(), audio, sampleRate);
        }
        sound->addTrack(fileUrls(files), DrumImporter::TrackImportMode::individualWavs, {});
    }
    sound->name = "Kick";
    sound->projectFolder = folder.string();
    sound->exportFolderName = "Kick";
    sound->sampleFadeOutMs = 0;
    // The list must end up with one label per track, in track order, so anything addTrack may have
    // put there goes first.
    sound->trackBaseNames.clear();
    for (const auto& track : tracks)
        sound->trackBaseNames.push_back(track.label);
    return sound;
}

std::filesystem::path writeSoundProject(const std::filesystem::path& folder, const std::string& name,
                                        const std::vector<std::string>& mixerInputs, bool activeHits, int hitLength)
{
    // A hitLength of 400 gives hits of 400 and 300 samples. The product comes before the integer
    // division, because 3 / 4 alone would be 0.
    const std::vector<ExportHit> twoHits{{hitLength, 0.8f}, {hitLength * 3 / 4, 0.4f}};
    std::vector<ExportTrack> tracks(mixerInputs.size(), {"", 1, 1.0f});
    auto sound = exportableSound(folder, tracks, twoHits);
    sound->name = name;
    for (std::size_t i = 0; i < mixerInputs.size(); ++i)
    {
        auto& track = *(*sound->tracks)[i];
        track.mixerInput = mixerInputs[i];
        // The same switch goes to each track, since an export yields nothing when the tracks
        // disagree about which hits are active.
        for (auto& [start, chop] : *track.chops)
            chop->active = activeHits;
    }
    // A folder path ending in a separator has an empty filename(), which would leave the file
    // named just ".k-studio".
    sound->projectPath = (folder / (folder.filename().string() + ".k-studio")).string();
    const auto error = sound->writeProjectFile();
    if (error.isNotEmpty())
        throw std::runtime_error(error.toStdString());
    return sound->projectPath;
}

juce::AudioBuffer<float> concatenatedHits(const std::vector<ExportHit>& hits, int channels, float gain)
{
    int length = 0;
    for (const auto& hit : hits)
        length += hit.length;
    // JUCE leaves the samples of a new buffer undefined; the fills below cover all of them because
    // the lengths add up to its size.
    juce::AudioBuffer<float> audio(channels, length);
    int position = 0;
    for (const auto& hit : hits)
    {
        for (int ch = 0; ch < channels; ++ch)
            juce::FloatVectorOperations::fill(audio.getWritePointer(ch, position), hit.amplitude * gain, hit.length);
        position += hit.length;
    }
    return audio;
}

namespace
{
ReadAudio readWith(juce::AudioFormatReader* created, const std::string& what)
{
    // Takes ownership of the raw pointer first, so the reader is freed on the throwing path too.
    std::unique_ptr<juce::AudioFormatReader> reader(created);
    if (reader == nullptr)
        throw std::runtime_error("cannot read " + what);
    ReadAudio result;
    result.bitsPerSample = static_cast<int>(reader->bitsPerSample);
    result.sampleRate = reader->sampleRate;
    result.audio.setSize(static_cast<int>(reader->numChannels), static_cast<int>(reader->lengthInSamples));
    reader->read(&result.audio, 0, result.audio.getNumSamples(), 0, true, true);
    return result;
}

juce::AudioFormatManager& formats()
{
    static juce::AudioFormatManager manager;
    // Registers once, as a second registration would add the same formats again.
    if (manager.getNumKnownFormats() == 0)
        manager.registerBasicFormats();
    return manager;
}
} // namespace

ReadAudio readAudioFile(const std::filesystem::path& file)
{
    return readWith(formats().createReaderFor(juce::File(juce::String(file.string()))), file.string());
}

ReadAudio readAudioData(const juce::MemoryBlock& data, const std::string& extension)
{
    auto* format = formats().findFormatForFileExtension(juce::String(extension));
    if (format == nullptr)
        throw std::runtime_error("no format for " + extension);
    // The stream copies the bytes, so the reader does not depend on the block. The last argument
    // has JUCE delete the stream if no reader can be opened; otherwise the reader owns it.
    return readWith(format->createReaderFor(new juce::MemoryInputStream(data, true), true), "archive entry");
}

float largestDifference(const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    // Infinity exceeds any finite tolerance, so a wrong shape fails the caller's comparison
    // without reading out of range.
    if (a.getNumChannels() != b.getNumChannels() || a.getNumSamples() != b.getNumSamples())
        return std::numeric_limits<float>::infinity();
    float largest = 0.0f;
    for (int ch = 0; ch < a.getNumChannels(); ++ch)
        for (int i = 0; i < a.getNumSamples(); ++i)
            largest = std::max(largest, std::abs(a.getSample(ch, i) - b.getSample(ch, i)));
    return largest;
}

std::vector<std::string> fileNamesIn(const std::filesystem::path& folder)
{
    std::vector<std::string> names;
    std::error_code error;
    // Subfolders are listed as well as files. A missing folder sets error at once, so the loop
    // body does not run.
    for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
        names.push_back(it->path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<std::string> temporaryExportFolders()
{
    std::vector<std::string> found;
    // rfind with position 0 can match only at the start, so this is a prefix test.
    for (const auto& name : fileNamesIn(std::filesystem::temp_directory_path()))
        if (name.rfind("kovani-sound-export-", 0) == 0)
            found.push_back(name);
    return found;
}
} // namespace kovani::test
