// Running a bulk capture from the kit capture screen: the configuration the
// controls describe, the start with its checks, the run's callbacks and cancel.
#include "pluginhost/bulkscreens/BulkPluginCaptureComponent.h"

#include "pluginhost/engine/OutputMappingRows.h"
#include "pluginhost/screens/GuiCallbackGuard.h"

#include <utility>

namespace kovani::pluginhost
{
// Starts from the stored configuration and lays the controls' present values over it. The settings
// are copied first, since a later copy would undo the values set from the sliders.
BulkCaptureConfiguration BulkPluginCaptureComponent::collectConfiguration() const
{
    BulkCaptureConfiguration collected;
    collected.name = configuration.name;
    collected.settings = configuration.settings;
    collected.instruments = noteTable.instruments;
    collected.controllerStepSize = configuration.controllerStepSize;
    collected.mapping = outputMapping.mapping;
    // Fixed here whatever the stored settings hold, and equal to the rate startHiHatDiscovery
    // uses.
    collected.settings.sampleRate = 44100.0;
    collected.settings.passes = juce::roundToInt(passesSlider.getValue());
    collected.settings.maxRoundRobins = juce::roundToInt(roundRobinsSlider.getValue());
    collected.settings.controllerNumber = juce::roundToInt(controllerSlider.getValue());
    collected.controllerStepSize = juce::roundToInt(stepsSlider.getValue());
    collected.settings.removeDuplicates = removeDuplicatesToggle.getToggleState();
    collected.settings.processingMode = processingModeChooser.getSelectedId() == 2
                                            ? CaptureProcessingMode::pacedRealtime
                                            : CaptureProcessingMode::offline;
    return collected;
}

// Builds a default mapping from the plug-in's present buses, merges the stored choices into it and
// then replaces the table. Without a plug-in the table stays as it is.
void BulkPluginCaptureComponent::refreshOutputMapping()
{
    auto* instance = session.getPluginInstance();
    if (instance == nullptr)
        return;
    // A reference to the live mapping: it has to stay unchanged until setMapping, because both the
    // merge and the loop below read the old rows through it.
    const auto& shown = outputMapping.mapping;
    auto fresh = createDefaultOutputMapping(pluginDescription, describeOutputBuses(*instance));
    mergeStoredOutputMappings(shown, fresh);
    // A bus that is still the same keeps what detection found out about it.
    for (auto& row : fresh.outputs)
        for (const auto& old : shown.outputs)
            if (old.busIndex == row.busIndex && old.sourceChannelCount == row.sourceChannelCount)
            {
                // Both the index and the channel count must match. If bus 3 went from two channels
                // to one, its old mono/stereo verdict no longer applies and is dropped.
                row.detectedMode = old.detectedMode;
                row.normalisedDifference = old.normalisedDifference;
                break;
            }
    outputMapping.setMapping(std::move(fresh));
    outputMapping.showAllBuses();
}

// Checks the kit, the mapping and the configuration, then hands everything to the runner. Failures
// are thrown inside the try block, so they all reset the controls and show their text in one
// place.
void BulkPluginCaptureComponent::startCapture()
{
    if (isBusy())
        return;
    // Stays true on each early exit below and is cleared once the runner has started, so
    // updateControls can tell a refused attempt from an untouched screen.
    captureAttempted = true;
    if (session.getPluginInstance() == nullptr)
    {
        updateControls();
        return;
    }
    try
    {
        if (!targetKitFile.existsAsFile())
            throw std::runtime_error("The target kit is no longer available");
        endAudition();
        refreshOutputMapping();
        auto collected = collectConfiguration();
        // The message itself is not shown here; updateControls refreshes the screen with
        // captureAttempted set.
        if (validateBulkCaptureConfiguration(collected, true).isNotEmpty())
        {
            updateControls();
            return;
        }
        // Throws if the kit cannot take these instruments; the names it returns go to the runner
        // with the start.
        auto usedNames = checkTargetKit(targetKitFile, collected.instruments);
        outputMapping.resetBusLevels();
        progress = 0.0;
        cancelRequested = false;
        // Raised after the checks, so a refused configuration does not disown the callbacks of an
        // earlier operation.
        const auto generation = ++operationGeneration;

        juce::Component::SafePointer<BulkPluginCaptureComponent> self(this);
        // Shared with the commit callback, which outlives this function. It takes its copy of the
        // instruments before collected is moved into the runner.
        auto commits = std::make_shared<BulkCaptureGroupCommits>(collected.instruments);
        BulkPluginCaptureRunner::Callbacks callbacks;
        callbacks.commitSound = [self, generation, commits](const juce::File& sound, const BulkCaptureInstrument& row)
        {
            // Answers with a failure instead of returning quietly, because the runner must not
            // count a sound as added when its screen is gone or has moved on.
            if (self == nullptr || self->operationGeneration != generation || !self->addSounds)
                return juce::Result::fail("The bulk capture target is no longer available");
            auto commit = commits->prepare(sound, row);
            auto result = self->addSounds(sound, commit.row, commit.group);
            // The group is recorded only after the kit has taken the sound, so a failed row leaves
            // no trace that later rows would build on.
            if (result.wasOk())
                commits->accepted(row, sound, commit);
            return result;
        };
        callbacks.progress = [self, generation](const BulkPluginCaptureRunner::Progress& report)
        {
            if (self != nullptr)
                guardGuiCallback("showing the capture progress", [&] { self->captureProgressed(generation, report); });
        };
        callbacks.completion = [self, generation](const BulkPluginCaptureRunner::Completion& completion)
        {
            if (self != nullptr)
                guardGuiCallback("finishing the kit capture", [&] { self->captureFinished(generation, completion); });
        };
        const auto started = captureRunner->start(std::move(collected), targetKitFile.getParentDirectory(),
                                                  std::move(callbacks), std::move(usedNames));
        // Turned into an exception to share the catch block's clean-up; captureAttempted then
        // remains true.
        if (started.failed())
            throw std::runtime_error(started.getErrorMessage().toStdString());
        captureAttempted = false;
        updateControls();
        // The first sound waits for the clean-up of what killed runs left in the kit folder.
        if (captureRunner->leftoverJob().isRunning())
            setInformationStatus("Clearing what earlier kit captures left in the kit folder...");
    }
    catch (const std::exception& error)
    {
        cancelRequested = false;
        updateControls();
        setStatus(juce::String::fromUTF8(error.what()));
    }
}

void BulkPluginCaptureComponent::captureProgressed(std::uint64_t generation,
                                                   const BulkPluginCaptureRunner::Progress& report)
{
    // The SafePointer shows that the screen exists, the generation that this report belongs to its
    // latest operation.
    if (generation != operationGeneration)
        return;
    const auto line = describeBulkCaptureProgress(report, configuration.settings.highestVelocity,
                                                  juce::roundToInt(passesSlider.getValue()));
    progress = line.progress;
    setInformationStatus(line.status);
}

void BulkPluginCaptureComponent::captureFinished(std::uint64_t generation,
                                                 const BulkPluginCaptureRunner::Completion& completion)
{
    if (generation != operationGeneration)
        return;
    cancelRequested = false;
    const auto outcome = describeBulkCaptureCompletion(completion);
    // An outcome without a progress value leaves the bar where the run stopped.
    if (outcome.progress.has_value())
        progress = *outcome.progress;
    if (outcome.isError)
        setStatus(outcome.status);
    else
        setInformationStatus(outcome.status);
    updateControls();
    // The handle is kept in a member because a JUCE scoped message box closes when its handle is
    // destroyed.
    summaryBox = compat::showScopedAsync(juce::MessageBoxOptions()
                                             .withIconType(juce::MessageBoxIconType::NoIcon)
                                             .withTitle(outcome.summaryTitle)
                                             .withMessage(outcome.summaryText)
                                             .withButton("OK")
                                             .withAssociatedComponent(this),
                                         nullptr);
}

// Cancels whatever is running, or leaves the screen when nothing is. A second press during a
// cancellation is ignored, as is a press while a file dialog is open; the completion callbacks
// clear cancelRequested again.
void BulkPluginCaptureComponent::cancelOperation()
{
    if (cancelRequested || fileDialogOpen)
        return;
    if (discoveryRunner != nullptr && discoveryRunner->isRunning())
    {
        cancelRequested = true;
        setInformationStatus("Cancelling hi-hat discovery...");
        discoveryRunner->cancel();
    }
    else if (detectionRunning)
    {
        cancelRequested = true;
        setInformationStatus("Cancelling the current operation...");
        session.cancelCapture();
    }
    else if (captureRunner != nullptr && captureRunner->isRunning())
    {
        cancelRequested = true;
        setInformationStatus("Cancelling the current operation...");
        captureRunner->cancel();
    }
    else
    {
        leaveWhenPluginReturns();
        return;
    }
    updateControls();
}

// May be called repeatedly until the live audio is released. The first call waits up to 20 ms,
// later ones do not wait, since leaving is already set and the caller must not be held up.
void BulkPluginCaptureComponent::leaveWhenPluginReturns()
{
    // The first try waits for an ordinary audio block to end, so that Back leaves at once.
    if (!session.releaseLiveAudio(leaving ? std::chrono::milliseconds(0) : std::chrono::milliseconds(20)))
    {
        // The exchange makes this block run on the first failed try alone, so repeated tries do
        // not rewrite the status.
        if (!std::exchange(leaving, true))
        {
            endAudition();
            updateControls();
            setInformationStatus("Leaving: waiting for the plug-in to return from its audio block...");
        }
        return;
    }
    // Cleared before onClose, after which no member is touched, because the callback may destroy
    // this screen.
    leaving = false;
    if (onClose)
        onClose();
}

void BulkPluginCaptureComponent::holdForQuit()
{
    // Set before the report below, so that its wait text is the one for quitting and not the one
    // for leaving.
    quitting = true;
    if (!std::exchange(leaving, true))
    {
        endAudition();
        updateControls();
    }
    setInformationStatus(liveaudio::closingStudioStatus);
    reportUnansweredPlugin();
}
} // namespace kovani::pluginhost
