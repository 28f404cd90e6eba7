// New Sound and the Track menu's add commands.
#include <stdexcept>

#include "app/MainComponent.h"
#include "app/Settings.h"

// Returns the sound side of the window to its empty state, for newButtonClicked and
// returnToCurrentKit. Running work is cancelled before the tracks and the path it belongs to are
// dropped. It asks nothing about unsaved edits, so callers prompt first.
void MainComponent::emptySoundWorkspace()
{
    cancelCurrentOperation();
    closeCaptureViews();
    tracksView.clear();
    // With no mode held, the next import may be of either kind; otherwise importTrackFiles would
    // still refuse the other one.
    trackImportMode.reset();
    currentSoundPath.clear();
}

void MainComponent::newButtonClicked()
{
    // Everything is emptied inside the continue callback, so the open sound and kit stay as they
    // are until leaving is agreed. The empty second callback means that a refusal needs no
    // follow-up.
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
            kitLock.reset();
        },
        {});
}

void MainComponent::addTrackButtonClicked(DrumImporter::TrackImportMode mode)
{
    if (soundLoading)
        return;
    const auto start = chooserStartFolder(Settings::getInstance().lastSoundFolder);
    const bool individual = mode == DrumImporter::TrackImportMode::individualWavs;
    fileChooser = std::make_unique<juce::FileChooser>(individual ? "Choose individual WAVs..." : "Choose long WAVs...",
                                                      start, "*.wav", false);
    // The chooser answers after this method has returned. The safe pointer turns null if the
    // component is deleted in the meantime.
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
        saveSettings();
        showKitEditor(false);
        // Individual WAVs go in together as one track, long WAVs as one track per file: three
        // chosen files give one track or three. If the second long file fails, the first stays and
        // the third is not tried.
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

// Adds one track to both the view and the importer. The row comes first and is taken out again if
// the importer throws, so the two stay in step; the exception then goes on to addChosenTracks,
// which shows it.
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
        // A long take joins the cuts the sound already has, as a reload would give
        // it: a track without them leaves no hit any track agrees on.
        importer->addTrack(files, mode,
                           mode == DrumImporter::TrackImportMode::longWav ? importer->savedCuts()
                                                                          : std::vector<Track::Chop>{});
    }
    catch (const std::exception&)
    {
        if (rowAdded)
            tracksView.removeTrack(rowIndex);
        throw;
    }
    // Set only after success, so a failed first import does not tie the sound to a mode.
    trackImportMode = mode;
}
