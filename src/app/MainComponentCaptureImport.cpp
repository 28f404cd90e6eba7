// A finished sweep of the single-sound capture screen becomes the tracks of the open sound.
#include <fmt/format.h>

#include "app/MainComponent.h"
#include "pluginhost/bulk/SamplingResultValidation.h"
#include "pluginhost/engine/CaptureLeftovers.h"
#include "pluginhost/screens/CaptureImportSummary.h"

using kovani::pluginhost::AutomaticSamplingResult;

// Adds one track for each output bus. It reports failure by throwing and does not undo the tracks
// already added; importPluginCapture does that.
void MainComponent::addCapturedTracks(const AutomaticSamplingResult& result)
{
    if (const auto valid = kovani::pluginhost::validateSamplingResult(result, 127, 1); valid.failed())
        throw std::runtime_error(valid.getErrorMessage().toStdString());
    // The limit has to be set before planRoundRobinImport, which works out the kept takes under
    // it.
    importer->setMaxRoundRobins(result.maxRoundRobins);

    // The lead round-robin reference bus decides which takes every bus keeps.
    juce::Array<juce::URL> reference;
    for (const auto& file : result.outputs.front().files)
        reference.add(juce::URL(file));
    const auto positions = importer->planRoundRobinImport(reference);
    if (positions.empty())
        throw std::runtime_error("Round-robin limiting retained no captured samples");

    for (const auto& output : result.outputs)
    {
        juce::Array<juce::URL> files;
        for (const auto position : positions)
        {
            // Positions index into each bus's file list. With kept positions 0, 2 and 3, a bus of
            // four files gives three of them, while a bus of three files throws at position 3,
            // since taking another file would misalign the buses.
            if (position >= static_cast<std::size_t>(output.files.size()))
                throw std::runtime_error("Captured output buses do not contain the same sample positions");
            files.add(juce::URL(output.files[static_cast<int>(position)]));
        }
        importTrackFiles(files, DrumImporter::TrackImportMode::individualWavs);
        const auto& name = output.trackName.isNotEmpty() ? output.trackName : output.pluginBusName;
        // The track just imported is the last row, so with three rows its index is 2. Metadata
        // must be set before the next bus adds its own row.
        importer->setTrackMetadata(static_cast<int>(tracksView.getNumRows()) - 1, name.toStdString(),
                                   output.mixerInput.toStdString());
    }
    importer->cleanUpCapturedSound({});
}

void MainComponent::importPluginCapture(unsigned long long generation, const juce::File& sound,
                                        AutomaticSamplingResult captured)
{
    // The result is owned by this call, so the closing message can still describe it after the
    // screen has been dismissed.
    const auto result = std::move(captured);
    const auto folder = result.outputDirectory.getFullPathName().toStdString();
    const std::filesystem::path soundPath = sound.getFullPathName().toStdString();
    const juce::File openSound(juce::String(currentSoundPath.string()));

    // Besides matching the generation and path, the sound must have no tracks. The failure path
    // below depends on this: every row it removes came from this import.
    const bool stillTarget = pluginCaptureView != nullptr && pluginCaptureView->isVisible() &&
                             !kitComponent.isVisible() && !currentSoundPath.empty() &&
                             openSound.getFullPathName() == sound.getFullPathName() &&
                             generation == captureViewGeneration && soundPath == pluginCaptureSoundPath &&
                             sound.exists() && !sound.isDirectory() && tracksView.getNumRows() == 0;
    if (!stillTarget)
    {
        // The user is told where the files are: they are the user's now.
        kovani::pluginhost::markCaptureHandedOver(result.outputDirectory);
        showMessageBox("Plugin capture was not imported",
                       fmt::format("The active sound changed while the plug-in was being captured.\n\nThe captured "
                                   "WAV files are available at:\n{}",
                                   folder),
                       juce::MessageBoxIconType::WarningIcon);
        // Has its own generation and path checks, so when a newer capture has taken over, this
        // leaves that one's screen in place.
        dismissPluginCaptureView(generation, soundPath);
        return;
    }

    // Kept because addCapturedTracks overwrites the limit, and a failed import must put the old
    // value back.
    const int earlierMaxRoundRobins = importer->maxRoundRobins;
    try
    {
        addCapturedTracks(result);
    }
    catch (const std::exception& failure)
    {
        // Goes from the last row down, so a removal does not shift the rows still to come: three
        // rows go as 2, 1, 0.
        for (auto row = static_cast<int>(tracksView.getNumRows()) - 1; row >= 0; --row)
            tracksView.removeTrack(row);
        trackImportMode.reset();
        importer->setMaxRoundRobins(earlierMaxRoundRobins);
        kovani::pluginhost::markCaptureHandedOver(result.outputDirectory);
        showMessageBox("Cannot import plug-in capture",
                       fmt::format("{}\n\nThe captured WAV files are available at:\n{}", failure.what(), folder),
                       juce::MessageBoxIconType::WarningIcon);
        // The capture screen is not dismissed here, so it stays open after a failed import.
        return;
    }

    // Handed over only once the import has succeeded; the two failure paths above do the same
    // before showing the folder.
    kovani::pluginhost::markCaptureHandedOver(result.outputDirectory);
    dismissPluginCaptureView(generation, soundPath);
    showMessageBox("Sample similarity", kovani::pluginhost::describeImportedCapture(result).toStdString(),
                   juce::MessageBoxIconType::InfoIcon);
}
