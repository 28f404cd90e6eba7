#include "pluginhost/bulk/BulkPluginCaptureRunner.h"

#include "pluginhost/bulk/SamplingResultValidation.h"
#include "pluginhost/engine/ControllerSetup.h"
#include "sound/DrumImporter.h"

#include <stdexcept>

namespace kovani::pluginhost
{
namespace
{
const char* const cancelledText = "Bulk plug-in capture was cancelled";

void checkNotCancelled(const CurrentBulkSound& sound)
{
    if (sound.cancelled)
        throw std::runtime_error(cancelledText);
}

void post(const std::weak_ptr<BulkPluginCaptureRunner::State>& state, const std::shared_ptr<CurrentBulkSound>& sound,
          BulkCaptureProgress::Phase phase)
{
    auto progress = sound->progress;
    progress.phase = phase;
    progress.completedCaptures = progress.totalCaptures;
    BulkPluginCaptureRunner::State::publishFromWorker(state, sound, std::move(progress));
}

std::shared_ptr<DrumImporter> newSoundProject(const CurrentBulkSound& sound, const juce::File& soundFile)
{
    auto importer = std::make_shared<DrumImporter>(false);
    importer->projectPath = soundFile.getFullPathName().toStdString();
    importer->name = sound.soundName.trim().toStdString();
    importer->projectFolder = sound.folder.getFullPathName().toStdString();
    importer->exportFolderName = sound.folder.getChildFile("export").getFullPathName().toStdString();
    return importer;
}

// Adds one track per output with its takes in plan order; returns the kept file positions.
std::vector<std::size_t> addTracks(DrumImporter& importer, const AutomaticSamplingResult& result,
                                   const CurrentBulkSound& sound)
{
    juce::Array<juce::URL> references;
    for (const auto& file : result.outputs.front().files)
        references.add(juce::URL(file));
    const auto plan = importer.planRoundRobinImport(references);
    if (plan.empty())
        throw std::runtime_error("Round-robin limiting retained no captured samples");

    for (std::size_t t = 0; t < result.outputs.size(); ++t)
    {
        checkNotCancelled(sound);
        const auto& output = result.outputs[t];
        juce::Array<juce::URL> files;
        for (const auto position : plan)
        {
            if (position >= static_cast<std::size_t>(output.files.size()))
                throw std::runtime_error("Captured output buses have inconsistent sample positions");
            files.add(juce::URL(output.files[static_cast<int>(position)]));
        }
        importer.addTrack(files, DrumImporter::TrackImportMode::individualWavs, {});
        const auto trackName = output.trackName.isNotEmpty() ? output.trackName : output.pluginBusName;
        importer.setTrackMetadata(static_cast<int>(t), trackName.toStdString(), output.mixerInput.toStdString());
    }

    const auto kept = importer.cleanUpCapturedSound([&sound] { return sound.cancelled.load(); });
    std::vector<std::size_t> positions;
    for (const auto index : kept)
        positions.push_back(plan.at(index));
    return positions;
}

void buildSoundProject(const std::weak_ptr<BulkPluginCaptureRunner::State>& state,
                       const std::shared_ptr<CurrentBulkSound>& sound)
{
    auto result = sound->sampler->finish();
    post(state, sound, BulkCaptureProgress::Phase::savingSound);
    const auto soundFile = sound->folder.getChildFile(sound->folder.getFileName() + ".k-studio");
    checkNotCancelled(*sound);
    if (const auto valid =
            validateSamplingResult(result, sound->settings.highestVelocity, sound->settings.lowestVelocity);
        valid.failed())
        throw std::invalid_argument(valid.getErrorMessage().toStdString());
    if (sound->soundName.trim().isEmpty())
        throw std::invalid_argument("A captured sound must have a name");
    if (soundFile.exists())
        throw std::invalid_argument(("A sound already exists at " + soundFile.getFullPathName()).toStdString());
    if (!soundFile.getParentDirectory().isDirectory())
        throw std::invalid_argument("The captured sound directory does not exist");

    const auto importer = newSoundProject(*sound, soundFile);
    importer->setMaxRoundRobins(result.maxRoundRobins);
    const auto kept = addTracks(*importer, result, *sound);
    checkNotCancelled(*sound);
    if (soundFile.exists())
        throw std::runtime_error("The captured sound destination already exists");
    // Published without ever replacing a file that appeared meanwhile.
    if (const auto error = importer->writeNewProjectFile(); error.isNotEmpty())
        throw std::runtime_error(error.toStdString());

    sound->samplesGenerated = result.captureVelocities.size();
    sound->removedAsDuplicates = result.removedDuplicateCaptureIndices.size();
    sound->aboveMaxRoundRobins = result.retainedCaptureIndices.size() - kept.size();
    sound->samplesKept = kept.size();
    sound->completedSound = CompletedBulkSound{soundFile, result.outputs.size(), kept};
}
} // namespace

void buildBulkSoundItem(const std::weak_ptr<BulkPluginCaptureRunner::State>& state,
                        const std::shared_ptr<CurrentBulkSound>& sound, std::size_t setupItems, std::size_t batchIndex,
                        CaptureResult&& result)
{
    if (sound->cancelled || state.expired())
        throw std::runtime_error(cancelledText);
    if (batchIndex < setupItems)
    {
        measureControllerSettling(*sound->controllerSetupRequest, result);
        return;
    }
    const auto n = batchIndex - setupItems;
    const auto last = n + 1 == sound->progress.totalCaptures;
    if (last)
        post(state, sound, BulkCaptureProgress::Phase::analysingSimilarity);
    sound->sampler->addCaptureResult(n, std::move(result));
    if (last)
        buildSoundProject(state, sound);
}
} // namespace kovani::pluginhost
