// Saving the edited sound project, the prompt that guards unsaved sound edits
// before the workspace is emptied, and the way back to the open kit.
#include "app/MainComponent.h"

#include <fmt/format.h>

#include "app/Settings.h"

namespace
{
// The file a first save writes: the chosen name with the sound project extension
// in place of any other ("drum.wav" becomes "drum.k-studio").
std::filesystem::path soundProjectPathFor(const juce::File& chosen)
{
    return std::filesystem::path(chosen.withFileExtension(".k-studio").getFullPathName().toStdString());
}

// The kit editor shows the saved sound's new name and channels; the sound is
// saved whatever happens here.
void refreshKitRows(MainComponent& main, const std::filesystem::path& soundProject)
{
    try
    {
        // Caught here so that a failed refresh cannot reach the save methods and keep them from
        // reporting the successful save through onDone.
        main.refreshKitAfterSoundSave(soundProject);
    }
    catch (const std::exception& error)
    {
        main.showMessageBox("Cannot refresh kit view", error.what(), juce::MessageBoxIconType::WarningIcon);
    }
}
} // namespace

void MainComponent::saveButtonClicked()
{
    // The button needs no follow-up, so the result is dropped.
    saveCurrentProject([](bool) {});
}

// Saves to the known path, or asks for one on the first save. onDone gets true only after the
// project is written, and false when saving is refused, fails or is cancelled;
// promptToSaveUnsavedChanges relies on this to decide whether the workspace may go. It can run
// before this method returns or much later, and is not called once the component is gone.
void MainComponent::saveCurrentProject(std::function<void(bool)> onDone)
{
    if (soundLoading || kitSaveRunning || importer == nullptr)
    {
        onDone(false);
        return;
    }
    // A sound that already has a file is written in place, without a chooser.
    if (!currentSoundPath.empty())
    {
        const bool saved = importer->save();
        if (saved)
            refreshKitRows(*this, currentSoundPath);
        onDone(saved);
        return;
    }

    const auto start = chooserStartFolder(Settings::getInstance().lastSoundFolder);
    fileChooser = std::make_unique<juce::FileChooser>("saving to file ...", start, "*.k-studio", false);
    juce::Component::SafePointer<MainComponent> self(this);
    fileChooser->launchAsync(juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::canSelectFiles |
                                 juce::FileBrowserComponent::warnAboutOverwriting,
                             [self, onDone](const juce::FileChooser& chooser)
                             {
                                 if (self == nullptr)
                                     return;
                                 const auto chosen = chooser.getResult();
                                 // A default File is what the chooser returns when it is
                                 // cancelled.
                                 if (chosen == juce::File())
                                     onDone(false);
                                 else
                                     self->saveProjectAs(chosen, onDone);
                             });
}

// Writes the sound under a new name, after a question if that would replace a file the chooser did
// not ask about. Choosing "drum.wav" gives the name "drum" and the file "drum.k-studio".
void MainComponent::saveProjectAs(const juce::File& chosen, std::function<void(bool)> onDone)
{
    const auto target = soundProjectPathFor(chosen);
    // Kept as a callable because it runs either at once or from the answer to the question. It
    // copies its values, but holds a plain this pointer, so the delayed caller must check the safe
    // pointer first.
    const auto write = [this, chosen, target, onDone]
    {
        Settings::getInstance().lastSoundFolder = chosen.getParentDirectory().getFullPathName().toStdString();
        saveSettings();
        // The sound takes the new file only once it is written there.
        auto previousName = importer->name;
        auto previousFolder = importer->projectFolder;
        auto previousPath = importer->projectPath;
        // The importer must hold the new name and place before save runs. A failed save puts all
        // three old values back, so the sound still belongs to its previous file.
        importer->name = chosen.getFileNameWithoutExtension().toStdString();
        importer->projectFolder = chosen.getParentDirectory().getFullPathName().toStdString();
        importer->projectPath = target.string();
        if (!importer->save())
        {
            importer->name = std::move(previousName);
            importer->projectFolder = std::move(previousFolder);
            importer->projectPath = std::move(previousPath);
            onDone(false);
            return;
        }
        // From here on saveCurrentProject writes to this path without asking.
        currentSoundPath = target;
        refreshKitRows(*this, target);
        onDone(true);
    };

    // The chooser warned only about the name it showed; the file written may be another one.
    std::error_code error;
    // When both paths are equal, the chooser has already asked about overwriting. symlink_status
    // looks at a link itself, so a link that points nowhere also counts as an existing file.
    if (target == std::filesystem::path(chosen.getFullPathName().toStdString()) ||
        !std::filesystem::exists(std::filesystem::symlink_status(target, error)))
    {
        write();
        return;
    }
    const auto options = kovani::compat::makeOptionsOkCancel(
        juce::MessageBoxIconType::WarningIcon, "Replace sound?",
        juce::String::fromUTF8(
            fmt::format("\"{}\" already exists in this folder. Do you want to replace it with this sound?",
                        target.filename().string())
                .c_str()),
        "Replace", "Cancel", this);
    juce::Component::SafePointer<MainComponent> self(this);
    promptBox = kovani::compat::showScopedAsync(options,
                                                [self, write, onDone](int answer)
                                                {
                                                    if (self == nullptr)
                                                        return;
                                                    // Any answer but Replace, such as closing the box,
                                                    // counts as a cancelled save.
                                                    if (answer == 1)
                                                        write();
                                                    else
                                                        onDone(false);
                                                });
}

// Runs exactly one of two paths: onContinue when the sound may be dropped, or onCancel, which may
// be empty, when it must stay. A running capture refuses outright. Without unsaved changes
// onContinue runs before this method returns, otherwise from the box or even the save chooser, so
// callbacks must not rely on the caller's locals.
void MainComponent::promptToSaveUnsavedChanges(std::function<void()> onContinue, std::function<void()> onCancel,
                                               IdleFor purpose)
{
    ++kitLoadGeneration;
    migrationBox.close();
    if (captureScreensHold(purpose))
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
                             .withButton("Cancel")
                             .withAssociatedComponent(this);
    juce::Component::SafePointer<MainComponent> self(this);
    promptBox = kovani::compat::showScopedAsync(
        options,
        [self, onContinue = std::move(onContinue), onCancel = std::move(onCancel)](int answer)
        {
            if (self == nullptr)
                return;
            // Answer 2 is "Don't Save", 1 is "Save", and anything else cancels. After "Save" the
            // work goes on only if the save succeeded, so a failed save or a closed chooser keeps
            // the edits open.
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

// Leaves the sound and shows the kit editor again. It does nothing without a saved kit to go back
// to, or while that kit is being saved.
void MainComponent::returnToCurrentKit()
{
    if (currentKitPath.empty() || kitSaveRunning)
        return;
    if (soundLoading)
    {
        // A sound that is still loading is given up first, before the prompt looks at unsaved
        // changes.
        cancelCurrentOperation();
        pendingDraftDiscard.clear();
    }
    juce::Component::SafePointer<MainComponent> self(this);
    promptToSaveUnsavedChanges(
        [self]
        {
            // The prompt may be answered long after this method returned, hence the check.
            if (self == nullptr)
                return;
            self->emptySoundWorkspace();
            self->showKitEditor(true);
        },
        {});
}
