/*
 * Takes the finished captures of one sound's batch and ends with a sound project on disk. The
 * leading batch items are controller setup and are only measured; each later one is a take, handed
 * to the sound's sampler under an index that leaves out the setup items. The last index closes the
 * sampler, so the other takes must have been added before it. The result is then validated,
 * written and summarised in the shared CurrentBulkSound, and cancellation or failure leaves by
 * exception.
 */
#include "pluginhost/bulk/BulkPluginCaptureRunner.h"
#include "pluginhost/bulk/SoundTableRules.h"

#include "pluginhost/bulk/CapturedSoundProject.h"
#include "pluginhost/bulk/SamplingResultValidation.h"
#include "pluginhost/engine/CapturedAudioCheck.h"
#include "pluginhost/engine/ControllerSetup.h"

#include <stdexcept>

namespace kovani::pluginhost
{
namespace
{

void checkNotCancelled(const CurrentBulkSound& sound)
{
    if (sound.cancelled)
        throw std::runtime_error(bulkCaptureCancelledText);
}

void post(const std::weak_ptr<BulkPluginCaptureRunner::State>& state, const std::shared_ptr<CurrentBulkSound>& sound,
          BulkCaptureProgress::Phase phase)
{
    // Changes a copy, so the sound's own progress keeps its values. All captures count as done
    // here because post is called only from the last take onwards.
    auto progress = sound->progress;
    progress.phase = phase;
    progress.completedCaptures = progress.totalCaptures;
    BulkPluginCaptureRunner::State::publishFromWorker(state, sound, std::move(progress));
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
    if (trimName(sound->soundName).isEmpty())
        throw std::invalid_argument("A captured sound must have a name");
    // Refused before any project is built; writeCapturedSoundProject looks again just before it
    // publishes, since a file can appear in between.
    if (soundFile.exists())
        throw std::invalid_argument(("A sound already exists at " + soundFile.getFullPathName()).toStdString());
    if (!soundFile.getParentDirectory().isDirectory())
        throw std::invalid_argument("The captured sound directory does not exist");

    const auto kept =
        writeCapturedSoundProject(result, soundFile, sound->soundName, [&sound] { return sound->cancelled.load(); });

    // Set only after the project is written, so a throw above leaves these fields as they were.
    // Retained takes that the project did not keep are counted by subtraction: 40 retained and 32
    // kept give 8.
    sound->samplesGenerated = result.captureVelocities.size();
    sound->removedAsDuplicates = result.removedDuplicateCaptureIndices.size();
    sound->aboveMaxRoundRobins = result.retainedCaptureIndices.size() - kept.size();
    sound->samplesKept = kept.size();
    sound->clippedTakes = result.clippedCaptureCount;
    sound->completedSound = CompletedBulkSound{soundFile, result.outputs.size(), kept};
}
} // namespace

void buildBulkSoundItem(const std::weak_ptr<BulkPluginCaptureRunner::State>& state,
                        const std::shared_ptr<CurrentBulkSound>& sound, std::size_t setupItems, std::size_t batchIndex,
                        CaptureResult&& result)
{
    // An expired state means the runner is gone and nobody waits for the sound, so it ends like a
    // cancel.
    if (sound->cancelled || state.expired())
        throw std::runtime_error(bulkCaptureCancelledText);
    if (batchIndex < setupItems)
    {
        measureControllerSettling(*sound->controllerSetupRequest, result);
        return;
    }
    // With 2 setup items and 10 captures, batch index 2 is take 0 and batch index 11 is take 9,
    // the last.
    const auto n = batchIndex - setupItems;
    const auto last = n + 1 == sound->progress.totalCaptures;
    if (last)
        post(state, sound, BulkCaptureProgress::Phase::analysingSimilarity);
    try
    {
        sound->sampler->addCaptureResult(n, std::move(result));
    }
    catch (const std::runtime_error& error)
    {
        // The run's report names the sound whose garbage kept it out of the kit.
        if (!isInvalidPluginAudioError(error.what()))
            throw;
        throw std::runtime_error(
            ("The sound \"" + sound->soundName + "\" was not added to the kit. " + error.what()).toStdString());
    }
    if (last)
        buildSoundProject(state, sound);
}
} // namespace kovani::pluginhost
