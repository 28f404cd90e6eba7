// Commands whose workflows are not part of this version yet: each tells the
// user plainly instead of doing nothing. They keep the preconditions of the
// finished commands, so the menus behave the same once they arrive.
#include <fmt/format.h>

#include "app/MainComponent.h"

void MainComponent::showNotAvailable(const std::string& command)
{
    showMessageBox("Not available yet", fmt::format("{} is not available in this version of Studio yet.", command),
                   juce::MessageBoxIconType::InfoIcon);
}

void MainComponent::promptToLeaveCurrentProject(std::function<void()> onContinue, std::function<void()> onCancel)
{
    if (busy || soundLoading || (pluginCaptureView != nullptr && pluginCaptureView->isBusy()) ||
        (bulkPluginCaptureView != nullptr && bulkPluginCaptureView->isBusy()))
    {
        showMessageBox("Studio is busy", "Wait for the current operation to finish before saving or changing the kit.",
                       juce::MessageBoxIconType::InfoIcon);
        if (onCancel)
            onCancel();
        return;
    }
    if (onContinue)
        onContinue();
}

void MainComponent::returnToCurrentKit()
{
    closeCaptureViews();
    tracksView.clear();
    trackImportMode.reset();
    currentSoundPath.clear();
    showKitEditor(true);
}

void MainComponent::discardCurrentDraft()
{
    draftToDiscard.clear();
}

void MainComponent::offerDraftRecovery() {}

void MainComponent::newKitButtonClicked()
{
    showNotAvailable("Creating a kit");
}

void MainComponent::loadKitButtonClicked()
{
    showNotAvailable("Loading a kit");
}

void MainComponent::saveKitButtonClicked(bool, std::function<void(bool)> onDone, bool)
{
    if (busy)
    {
        showMessageBox("Studio is busy", "Wait for the current operation to finish before saving or changing the kit.",
                       juce::MessageBoxIconType::InfoIcon);
        return;
    }
    showNotAvailable("Saving a kit");
    if (onDone)
        onDone(false);
}

void MainComponent::shareButtonClicked()
{
    if (!busy)
        showNotAvailable("Sharing a kit");
}

void MainComponent::openButtonClicked()
{
    if (!busy)
        showNotAvailable("Loading a sound");
}

void MainComponent::saveButtonClicked()
{
    if (!busy)
        showNotAvailable("Saving a sound");
}

void MainComponent::newButtonClicked()
{
    promptToLeaveCurrentProject(
        [this] {
            closeCaptureViews();
            tracksView.clear();
            trackImportMode.reset();
            currentSoundPath.clear();
            showKitEditor(false);
        },
        {});
}

void MainComponent::addTrackButtonClicked(DrumImporter::TrackImportMode)
{
    if (!busy && !soundLoading)
        showNotAvailable("Adding tracks");
}

void MainComponent::exportKitButtonClicked()
{
    if (!busy)
        showNotAvailable("Exporting a kit");
}

void MainComponent::exportSelectionButtonClicked()
{
    if (!busy)
        showNotAvailable("Exporting a selection");
}

void MainComponent::exportButtonClicked()
{
    if (!busy && !soundLoading)
        showNotAvailable("Exporting a sound");
}

void MainComponent::exportKitToKovaniButtonClicked(bool selection)
{
    if (!busy && !soundLoading)
        showNotAvailable(selection ? "Sending a selection to kovani" : "Sending a kit to kovani");
}

void MainComponent::pluginCaptureButtonClicked()
{
    if (!busy)
        showNotAvailable("Capturing from a plug-in");
}

int MainComponent::pluginCaptureTarget() const
{
    return 0;
}
