// Save Kit and Save Kit As: a kit in its own folder is written in place; a draft,
// or any kit saved under a new name, goes through the save panel and is built as a
// new kit folder on a background job, which then opens in place of the working kit.
#include <stdexcept>
#include <string>

#include <fmt/format.h>

#include "app/KitSavePanel.h"
#include "app/MainComponent.h"
#include "app/Settings.h"
#include "platform/WorkRecords.h"
#include "kitdocument/DraftFolder.h"
#include "kitdocument/KitFolderSave.h"
#include "kitdocument/KitNameRules.h"

namespace
{
namespace fs = std::filesystem;

// What the user confirmed in one save dialog; empty until then.
struct Destination
{
    // Written by the panel's onConfirm and read by the modal callback, after validation has looked
    // at both values again.
    juce::String name;
    juce::File folder;
};

// Saves the sound open in the workspace when it has unsaved changes; the sound
// shows its own message when that fails.
void saveOpenSoundFirst(MainComponent& main)
{
    // save runs only when there are unsaved changes. A failure is thrown, so the caller stops
    // before it writes the kit.
    if (main.importer != nullptr && main.importer->hasUnsavedChanges() && !main.importer->save())
        throw std::runtime_error("The open sound could not be saved.");
    // Runs even if the sound had nothing to save, as long as a sound path is set.
    if (!main.currentSoundPath.empty())
        main.refreshKitAfterSoundSave(main.currentSoundPath);
}

// A juce::File needs an absolute path, so a relative one is resolved against the working
// directory.
juce::File fileOf(const std::string& path)
{
    const auto text = juce::String::fromUTF8(path.c_str());
    return juce::File::isAbsolutePath(text) ? juce::File(text)
                                            : juce::File::getCurrentWorkingDirectory().getChildFile(text);
}

// A draft starts from the last used kit folder. Any other kit starts two levels above its file, so
// /music/MyKit/file gives /music and the new kit lands beside the old one.
juce::File startingFolder(const fs::path& kitFile, bool draft)
{
    juce::File folder;
    if (draft)
    {
        folder = kovani::studio::proposedKitParentFolder(chooserStartFolder(Settings::getInstance().lastKitFolder));
    }
    else
    {
        folder = fileOf(kitFile.parent_path().parent_path().string());
    }
    // The folder may have been moved or deleted since; Documents stands in for it.
    if (folder.getFullPathName().isEmpty() || !folder.isDirectory())
        folder = juce::File::getSpecialLocation(juce::File::userDocumentsDirectory);
    return folder;
}
} // namespace

// onDone receives true after a save and false after a refusal, a cancelled dialog or a failure. It
// is not called if the main component is gone when the dialog closes. For a new folder, the answer
// comes from publishKit.
void MainComponent::saveKitButtonClicked(bool saveAs, std::function<void(bool)> onDone, bool saveOpenSoundFirstToo)
{
    // Calling an empty std::function throws, so the menu's empty callback is replaced by one that
    // does nothing.
    if (!onDone)
        onDone = [](bool) {};
    if (currentKitPath.empty())
    {
        onDone(false);
        return;
    }
    if (!ensureIdleForKitChange())
    {
        onDone(false);
        return;
    }
    if (isShowing())
        grabKeyboardFocus();

    try
    {
        const bool draft =
            kitdocument::isManagedDraftFolder(currentKitPath, Settings::getInstance().applicationDataFolder());
        // Only Save on a kit outside the draft folder is written in place; a draft needs a name
        // and folder first.
        if (!saveAs && !draft)
        {
            // The sound goes first, so that the kit is refreshed from it before the kit document
            // is written.
            if (saveOpenSoundFirstToo)
                saveOpenSoundFirst(*this);
            kitComponent.saveKitDocument();
            onDone(true);
            return;
        }

        // Shared, because this method returns while the dialog is still open and both callbacks
        // need the same values.
        auto destination = std::make_shared<Destination>();
        auto panel = std::make_unique<kovani::studio::KitSavePanel>(kitComponent.getKitName(),
                                                                    startingFolder(currentKitPath, draft));
        // The window takes ownership of the panel below; this pointer is only used to set it up
        // while the window is open.
        auto* panelPointer = panel.get();

        juce::DialogWindow::LaunchOptions options;
        options.dialogTitle = saveAs ? "Save Kit As" : "Save Kit";
        options.content.setOwned(panel.release());
        options.dialogBackgroundColour = getLookAndFeel().findColour(juce::ResizableWindow::backgroundColourId);
        options.componentToCentreAround = this;
        options.escapeKeyTriggersCloseButton = true;
        options.useNativeTitleBar = true;
        options.resizable = false;
        auto* window = options.launchAsync();
        openDialog = window;

        // The panel's callbacks must not keep the window alive or use it after it has closed,
        // hence the safe pointer.
        juce::Component::SafePointer<juce::DialogWindow> safeWindow(window);
        // The choice is stored before the modal state ends, since ending it leads to the callback
        // that reads it.
        panelPointer->onConfirm = [destination, safeWindow](juce::String name, juce::File folder)
        {
            destination->name = name;
            destination->folder = folder;
            if (safeWindow != nullptr)
                safeWindow->exitModalState(1);
        };
        panelPointer->onCancel = [safeWindow]
        {
            if (safeWindow != nullptr)
                safeWindow->exitModalState(0);
        };
        panelPointer->nameEditor.grabKeyboardFocus();

        juce::Component::SafePointer<MainComponent> self(this);
        juce::ModalComponentManager::getInstance()->attachCallback(
            window,
            juce::ModalCallbackFunction::create(
                [self, destination, onDone, saveOpenSoundFirstToo](int result)
                {
                    if (self == nullptr)
                        return;
                    self->openDialog = nullptr;
                    // Only a confirmed panel ends with 1. Cancel gives 0, and any other way of
                    // closing counts as cancel too.
                    if (result != 1)
                    {
                        onDone(false);
                        return;
                    }
                    // This runs long after the outer try has ended, so exceptions have to be
                    // caught here.
                    try
                    {
                        // The folder may have changed between Save and this moment.
                        const auto valid = kovani::studio::validateKitName(destination->name, destination->folder);
                        if (valid.failed())
                        {
                            self->showMessageBox("Cannot save kit", valid.getErrorMessage().toStdString(),
                                                 juce::MessageBoxIconType::WarningIcon);
                            onDone(false);
                            return;
                        }
                        // Checked a second time because work may have started while the dialog was
                        // open.
                        if (!self->ensureIdleForKitChange())
                        {
                            onDone(false);
                            return;
                        }
                        self->publishKit(destination->name, destination->folder, onDone, saveOpenSoundFirstToo);
                    }
                    catch (const std::exception& e)
                    {
                        self->showMessageBox("Cannot save kit", e.what(), juce::MessageBoxIconType::WarningIcon);
                        onDone(false);
                    }
                }));
    }
    catch (const std::exception& e)
    {
        showMessageBox("Cannot save kit", e.what(), juce::MessageBoxIconType::WarningIcon);
        onDone(false);
    }
}

// Writes the working kit in place, has a job build the new folder from it, then opens the result.
// The kit view and the track controls stay disabled until the posted callback runs. onDone gets
// true only once the new kit is open.
void MainComponent::publishKit(const juce::String& name, const juce::File& folder, std::function<void(bool)> onDone,
                               bool saveOpenSoundFirstToo)
{
    if (!onDone)
        onDone = [](bool) {};
    // Path and draft state are taken now, as opening the new kit later replaces the current one.
    const auto workingKit = currentKitPath;
    const auto target = fs::path(folder.getChildFile(name).getFullPathName().toStdString());
    const bool draft = kitdocument::isManagedDraftFolder(workingKit, Settings::getInstance().applicationDataFolder());

    try
    {
        if (saveOpenSoundFirstToo)
            saveOpenSoundFirst(*this);
        // The job is given only the working kit's path, so edits held in memory must be on disk
        // before it starts.
        kitComponent.saveKitDocument();
    }
    catch (const std::exception& e)
    {
        showMessageBox("Cannot save kit", e.what(), juce::MessageBoxIconType::WarningIcon);
        onDone(false);
        return;
    }

    // Captures, an open chooser and the preview all belong to the working kit and are ended before
    // the job reads it.
    closeCaptureViews();
    fileChooser.reset();
    cancelKitPreviewSound();
    // Holds a plain this, so the posted callback may only call it after its check of self.
    auto enableEditing = [this](bool enabled)
    {
        kitComponent.setEnabled(enabled);
        tracksView.setControlsEnabled(enabled);
    };
    enableEditing(false);

    // While this is set, the menus offer nothing and keys are swallowed. Each way out below that
    // still has a component must reset it.
    kitSaveRunning = true;
    // Comes before the job is created, which captures the sharedProgress made here.
    beginLongOperation("saving kit ... 0%", 0.0);

    try
    {
        juce::Component::SafePointer<MainComponent> self(this);
        jobRunner.run(
            [self, workingKit = workingKit.string(), target = target.string(), kitName = name.toStdString(), draft,
             onDone, progressValue = sharedProgress, enableEditing,
             workRecords = kovani::platform::workRecordsFolder(Settings::getInstance().applicationDataFolder())](
                kovani::studio::CancellationToken token)
            {
                std::string error;
                fs::path newKit;
                try
                {
                    newKit = kitdocument::saveKitAs(
                        workingKit, target, kitName,
                        [progressValue, token](double fraction, const std::string&)
                        {
                            // Throwing from the progress callback is how a cancel gets out of
                            // saveKitAs; the catch below turns it into the error text.
                            if (token.isCancelled())
                                throw std::runtime_error("Saving was cancelled. Your working kit is unchanged.");
                            progressValue->exchange(fraction);
                        },
                        workRecords);
                }
                catch (const std::exception& e)
                {
                    // The posted callback takes an empty error for success, so a failure has to
                    // leave its text here.
                    error = e.what();
                    newKit.clear();
                }
                juce::MessageManager::callAsync(
                    [self, workingKit, draft, newKit, error, onDone, enableEditing]
                    {
                        // With the component gone there is nothing to restore, and onDone is not
                        // called.
                        if (self == nullptr)
                            return;
                        auto& main = *self;
                        // The window is made usable again before the outcome is handled, since
                        // opening the kit or onDone may start further work.
                        main.kitSaveRunning = false;
                        main.clearProgress();
                        enableEditing(true);
                        if (!error.empty())
                        {
                            main.showMessageBox("Cannot save kit", error, juce::MessageBoxIconType::WarningIcon);
                            onDone(false);
                            return;
                        }
                        try
                        {
                            // Only a draft is marked for discarding; after Save Kit As on a normal
                            // kit, the old folder stays. The mark is set before the new kit opens.
                            if (draft)
                                main.pendingDraftDiscard = workingKit;
                            // A settings file that cannot be written is reported; the kit is saved all the same.
                            main.openKitDocument(newKit, newKit.parent_path().parent_path());
                        }
                        catch (const std::exception& e)
                        {
                            // The new folder exists by now, so the box names it, but onDone gets
                            // false because the switch to it failed.
                            main.showMessageBox(
                                "Kit saved, but could not be opened",
                                fmt::format("{}\n\n{}\n\nThe working copy was retained.", newKit.string(), e.what()),
                                juce::MessageBoxIconType::WarningIcon);
                            onDone(false);
                            return;
                        }
                        onDone(true);
                    });
            });
    }
    catch (const std::exception& e)
    {
        // Reached when the job could not be started. No posted callback will follow, so the state
        // set above is undone here.
        kitSaveRunning = false;
        clearProgress();
        enableEditing(true);
        showMessageBox("Cannot save kit", e.what(), juce::MessageBoxIconType::WarningIcon);
        onDone(false);
    }
}
