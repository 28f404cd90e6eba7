/*
 * Builds a sound project in memory from the files of a sweep and publishes it as a new file. The
 * importer gets its paths and round-robin limit first, then plans the takes from the lead output,
 * receives one track per output in that order and cleans up. The takes left after the cleanup are
 * translated back to positions in the outputs' file lists for the caller. Cancellation is checked
 * before each track and again before publishing, so a cancel seen there leaves no project file.
 */
#include "pluginhost/bulk/CapturedSoundProject.h"
#include "pluginhost/bulk/SoundTableRules.h"

#include "sound/DrumImporter.h"

#include <stdexcept>

namespace kovani::pluginhost
{
namespace
{
// An empty function is allowed and means that the work cannot be cancelled.
void checkNotCancelled(const std::function<bool()>& isCancelled)
{
    if (isCancelled && isCancelled())
        throw std::runtime_error("Bulk plug-in capture was cancelled");
}

std::unique_ptr<DrumImporter> newSoundProject(const juce::File& soundFile, const juce::String& soundName)
{
    // Notifications off: this runs on the capture worker.
    auto importer = std::make_unique<DrumImporter>(false);
    const auto folder = soundFile.getParentDirectory();
    importer->projectPath = soundFile.getFullPathName().toStdString();
    importer->name = trimName(soundName).toStdString();
    importer->projectFolder = folder.getFullPathName().toStdString();
    importer->exportFolderName = folder.getChildFile("export").getFullPathName().toStdString();
    return importer;
}

// One track per output with its takes in plan order; the plan comes from the lead output.
std::vector<std::size_t> addTracks(DrumImporter& importer, const AutomaticSamplingResult& result,
                                   const std::function<bool()>& isCancelled)
{
    // The lead output is read without a check, so the result must hold at least one output.
    juce::Array<juce::URL> references;
    for (const auto& file : result.outputs.front().files)
        references.add(juce::URL(file));
    const auto plan = importer.planRoundRobinImport(references);
    if (plan.empty())
        throw std::runtime_error("Round-robin limiting retained no captured samples");

    // Every output uses the same plan, which keeps the tracks aligned: round robin k comes from
    // the same capture position on each of them.
    for (std::size_t t = 0; t < result.outputs.size(); ++t)
    {
        checkNotCancelled(isCancelled);
        const auto& output = result.outputs[t];
        juce::Array<juce::URL> files;
        for (const auto position : plan)
        {
            // An output with fewer files than the lead one is refused here, before the position is
            // used as an index.
            if (position >= static_cast<std::size_t>(output.files.size()))
                throw std::runtime_error("Captured output buses have inconsistent sample positions");
            files.add(juce::URL(output.files[static_cast<int>(position)]));
        }
        importer.addTrack(files, DrumImporter::TrackImportMode::individualWavs, {});
        const auto trackName = output.trackName.isNotEmpty() ? output.trackName : output.pluginBusName;
        // The importer starts without tracks and gets one per pass, so t is also the track's
        // index.
        importer.setTrackMetadata(static_cast<int>(t), trackName.toStdString(), output.mixerInput.toStdString());
    }

    const auto kept = importer.cleanUpCapturedSound(isCancelled);
    // The cleanup returns indices into the plan, not into the file lists: with plan 0, 2, 5 and
    // kept 0, 2 the positions are 0 and 5.
    std::vector<std::size_t> positions;
    for (const auto index : kept)
        positions.push_back(plan.at(index));
    return positions;
}
} // namespace

std::vector<std::size_t> writeCapturedSoundProject(const AutomaticSamplingResult& result, const juce::File& soundFile,
                                                   const juce::String& soundName,
                                                   const std::function<bool()>& isCancelled)
{
    const auto importer = newSoundProject(soundFile, soundName);
    importer->setMaxRoundRobins(result.maxRoundRobins);
    const auto kept = addTracks(*importer, result, isCancelled);
    checkNotCancelled(isCancelled);
    if (soundFile.exists())
        throw std::runtime_error("The captured sound destination already exists");
    // Published without ever replacing a file that appeared meanwhile.
    if (const auto error = importer->writeNewProjectFile(); error.isNotEmpty())
        throw std::runtime_error(error.toStdString());
    return kept;
}
} // namespace kovani::pluginhost
