// New Sound, the Track menu's add commands and the prompt that guards unsaved
// sound edits before the workspace is emptied.
#include <stdexcept>

#include "app/MainComponent.h"
#include "app/Settings.h"

void MainComponent::promptToSaveUnsavedChanges(std::function<void()> onContinue, std::function<void()> onCancel)
{
    if ((pluginCaptureView != nullptr && pluginCaptureView->isBusy()) ||
        (bulkPluginCaptureView != nullptr && bulkPluginCaptureView->isBusy()))
    {
        showMessageBox("Kit capture is running",
                       "Cancel the capture before closing or changing the kit. Completed sounds are already saved.",
                       juce::MessageBoxIconType::InfoIcon);
        if (onCancel)
            onCancel();
        return;
    }
    if (importer == nullptr || !importer->hasUnsavedChanges())
    {
        onContinue();
        return;
    }
    const auto options = juce::MessageBoxOptions()
                             .withIconType(juce::MessageBoxIconType::WarningIcon)
                             .withTitle("Unsaved changes")
                             .withMessage("Do you want to save your changes before closing the current project?")
                             .withButton("Save")
                             .withButton("Don't Save")
                             .withButton("Cancel");
    juce::Component::SafePointer<MainComponent> self(this);
    promptBox = kovani::compat::showScopedAsync(
        options,
        [self, onContinue = std::move(onContinue), onCancel = std::move(onCancel)](int answer)
        {
            if (self == nullptr)
                return;
            if (answer == 2)
                onContinue();
            else if (answer == 1)
                self->saveCurrentProject(
                    [onContinue, onCancel](bool saved)
                    {
                        if (saved)
                            onContinue();
                        else if (onCancel)
                            onCancel();
                    });
            else if (onCancel)
                onCancel();
        });
}

void MainComponent::saveCurrentProject(std::function<void(bool)> onDone)
{
    // Only a sound that already has a project file can be written here; choosing a
    // file for a new sound comes with the Save Sound command.
    if (importer == nullptr || importer->projectPath.empty())
    {
        showNotAvailable("Save Sound");
        onDone(false);
        return;
    }
    onDone(importer->save());
}

void MainComponent::emptySoundWorkspace()
{
    cancelCurrentOperation();
    closeCaptureViews();
    tracksView.clear();
    trackImportMode.reset();
    currentSoundPath.clear();
}

void MainComponent::newButtonClicked()
{
    promptToLeaveCurrentProject(
        [this]
        {
            emptySoundWorkspace();
            cancelKitPreviewSound();
            kitComponent.clearKit();
            currentKitName.clear();
            currentKitPath.clear();
            tracksView.setReturnToKit(false, {});
            showKitEditor(false);
            discardCurrentDraft();
            draftLock.reset();
        },
        {});
}

void MainComponent::addTrackButtonClicked(DrumImporter::TrackImportMode mode)
{
    if (soundLoading)
        return;
    const auto& folder = Settings::getInstance().lastSoundFolder;
    const auto start =
        folder.empty() ? juce::File::getCurrentWorkingDirectory() : juce::File(juce::String::fromUTF8(folder.c_str()));
    const bool individual = mode == DrumImporter::TrackImportMode::individualWavs;
    fileChooser = std::make_unique<juce::FileChooser>(individual ? "Choose individual WAVs..." : "Choose long WAVs...",
                                                      start, "*.wav", false);
    juce::Component::SafePointer<MainComponent> self(this);
    fileChooser->launchAsync(juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles |
                                 juce::FileBrowserComponent::canSelectMultipleItems,
                             [self, mode](const juce::FileChooser& chooser)
                             {
                                 if (self != nullptr)
                                     self->addChosenTracks(chooser.getURLResults(), mode);
                             });
}

void MainComponent::addChosenTracks(const juce::Array<juce::URL>& files, DrumImporter::TrackImportMode mode)
{
    if (files.isEmpty())
        return;
    try
    {
        auto& settings = Settings::getInstance();
        settings.lastSoundFolder = files.getFirst().getLocalFile().getParentDirectory().getFullPathName().toStdString();
        settings.save();
        showKitEditor(false);
        if (mode == DrumImporter::TrackImportMode::individualWavs)
            importTrackFiles(files, mode);
        else
            for (const auto& file : files)
                importTrackFiles(juce::Array<juce::URL>{file}, mode);
    }
    catch (const std::exception& error)
    {
        showMessageBox("Loading error", error.what(), juce::MessageBoxIconType::NoIcon);
    }
}

void MainComponent::importTrackFiles(const juce::Array<juce::URL>& files, DrumImporter::TrackImportMode mode)
{
    if (trackImportMode.has_value() && *trackImportMode != mode)
        throw std::invalid_argument("Individual-WAV and long-WAV tracks cannot be mixed in the same sound");
    const auto rowIndex = static_cast<int>(tracksView.getNumRows());
    bool rowAdded = false;
    try
    {
        tracksView.addTrack(rowIndex, mode == DrumImporter::TrackImportMode::individualWavs);
        rowAdded = true;
        importer->addTrack(files, mode, {});
    }
    catch (const std::exception&)
    {
        if (rowAdded)
            tracksView.removeTrack(rowIndex);
        throw;
    }
    trackImportMode = mode;
}
