// New Kit, the prompt that guards leaving the open document, the deferred
// deletion of a left draft and the recovery of drafts left on disk.
#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/MainComponent.h"
#include "app/Settings.h"
#include "common/Files.h"
#include "kitdocument/DraftFolder.h"
#include "kitdocument/KitDocument.h"
#include "kitdocument/NewDraft.h"
#include "kitdocument/StudioLocks.h"
#include "log/Log.h"
#include "platform/LocksFolder.h"
#include "pluginhost/bulkscreens/BulkPluginCaptureComponent.h"

namespace
{
namespace fs = std::filesystem;

void answerDraftQuestion(MainComponent& main, int answer, const std::function<void()>& onContinue,
                         const std::function<void()>& onCancel)
{
    if (answer == 1)
    {
        // Saved, the draft is left: the saved kit replaces it and the draft goes.
        main.saveKitButtonClicked(
            false,
            [onContinue, onCancel](bool saved)
            {
                if (saved)
                    onContinue();
                else if (onCancel)
                    onCancel();
            },
            false);
    }
    else if (answer == 2)
    {
        // Deleted only once the next document is open; a cancelled open forgets it.
        main.pendingDraftDiscard = main.currentKitPath;
        onContinue();
    }
    else if (onCancel)
    {
        onCancel();
    }
}

// The question asked when the open kit is a draft: keep it under a name, or let it go.
void askWhatToDoWithOpenDraft(MainComponent& main, std::function<void()> onContinue, std::function<void()> onCancel)
{
    if (!kitdocument::isManagedDraftFolder(main.currentKitPath, Settings::getInstance().applicationDataFolder()))
    {
        onContinue();
        return;
    }
    const auto options = juce::MessageBoxOptions()
                             .withIconType(juce::MessageBoxIconType::QuestionIcon)
                             .withTitle("Save this kit?")
                             .withMessage("Choose a name and location to keep this kit, or discard the draft.")
                             .withButton("Save")
                             .withButton("Discard")
                             .withButton("Cancel");
    juce::Component::SafePointer<MainComponent> self(&main);
    main.promptBox = kovani::compat::showScopedAsync(
        options,
        [self, onContinue = std::move(onContinue), onCancel = std::move(onCancel)](int answer)
        {
            if (self == nullptr)
                return;
            try
            {
                answerDraftQuestion(*self, answer, onContinue, onCancel);
            }
            catch (const std::exception& e)
            {
                self->showMessageBox("Cannot leave the kit", e.what(), juce::MessageBoxIconType::WarningIcon);
            }
        });
}

// What the kit capture screen is busy with, named with what ends it.
std::string kitCaptureBusyText(const kovani::pluginhost::BulkPluginCaptureComponent& kitCapture,
                               const std::string& until)
{
    if (kitCapture.captureRunner != nullptr && kitCapture.captureRunner->isRunning())
        return "The kit capture is still running. Cancel it or wait for it to finish" + until +
               " Sounds it has finished are already in the kit.";
    if (kitCapture.detectionRunning)
        return "The output detection of the kit capture is still running. Cancel it or wait for it to finish" + until;
    if (kitCapture.discoveryRunner != nullptr && kitCapture.discoveryRunner->isRunning())
        return "The hi-hat discovery of the kit capture is still running. Cancel it or wait for it to finish" + until;
    if (kitCapture.pluginLoading)
        return "The plug-in of the kit capture is still loading. Wait for it to finish" + until;
    if (kitCapture.fileDialogOpen)
        return "The kit capture has a preset dialog open. Close it" + until;
    return "The kit capture screen is closing. Wait for it to finish" + until;
}

// What the "Studio is busy" box says: a capture of the open sound or of the kit is
// named with what ends it; anything else keeps the kit's general words.
std::string busyRefusalText(const kovani::pluginhost::PluginCaptureComponent* soundCapture,
                            const kovani::pluginhost::BulkPluginCaptureComponent* kitCapture,
                            MainComponent::IdleFor purpose)
{
    const bool closing = purpose == MainComponent::IdleFor::closing;
    if (kitCapture != nullptr)
        return kitCaptureBusyText(*kitCapture,
                                  closing ? " before closing Studio." : " before saving or changing the kit.");
    if (soundCapture == nullptr)
        return closing ? "Wait for the current operation to finish before closing Studio."
                       : "Wait for the current operation to finish before saving or changing the kit.";
    const std::string until = closing ? " before closing Studio." : " before leaving this sound.";
    if (soundCapture->sweepRunning)
        return "The velocity sweep of this sound is still running. Cancel it or wait for it to finish" + until;
    if (soundCapture->probeRunning)
        return "The output detection of this sound's capture is still running. Cancel it or wait for it to finish" +
               until;
    return "The plug-in of this sound's capture is still loading. Wait for it to finish" + until;
}

// The kit files of the folders below the root, in path order; nothing is read yet.
std::vector<fs::path> draftKitFiles(const fs::path& root)
{
    std::vector<fs::path> kitFiles;
    for (const auto& entry : fs::directory_iterator(root))
        kitFiles.push_back(entry.path() / kitdocument::draftKitFileName);
    std::sort(kitFiles.begin(), kitFiles.end());
    return kitFiles;
}

// The name of a draft whose kit passes the gate, in the current or the older
// format (Recover converts that one as Load Kit does); nothing for a broken one.
std::optional<std::string> recoverableDraftName(const fs::path& kitFile)
{
    try
    {
        const auto kit = kitdocument::readJsonFile(kitFile);
        kitdocument::validate(kit);
        std::string name = "Untitled Kit";
        if (const auto member = kit.FindMember("name"); member != kit.MemberEnd() && member->value.IsString())
            name.assign(member->value.GetString(), member->value.GetStringLength());
        return name;
    }
    catch (...)
    {
        // A broken draft is neither offered nor touched.
        return std::nullopt;
    }
}

// A screen that only waits to close for its stuck plug-in does not hold a close of
// the window, which waits for the plug-in as well.
template <typename Screen> bool screenHolds(const Screen* screen, MainComponent::IdleFor purpose)
{
    return screen != nullptr && screen->isBusy() &&
           !(purpose == MainComponent::IdleFor::closing && screen->onlyWaitsForItsPlugin());
}
} // namespace

bool MainComponent::captureScreensHold(IdleFor purpose) const
{
    return screenHolds(pluginCaptureView.get(), purpose) || screenHolds(bulkPluginCaptureView.get(), purpose);
}

bool MainComponent::ensureIdleForKitChange(IdleFor purpose)
{
    const bool capturingSound = screenHolds(pluginCaptureView.get(), purpose);
    const bool capturingKit = screenHolds(bulkPluginCaptureView.get(), purpose);
    if (busy || soundLoading || capturingKit || capturingSound)
    {
        showMessageBox("Studio is busy",
                       busyRefusalText(capturingSound ? pluginCaptureView.get() : nullptr,
                                       capturingKit ? bulkPluginCaptureView.get() : nullptr, purpose),
                       juce::MessageBoxIconType::InfoIcon);
        return false;
    }
    if (auto* dialog = openDialog.getComponent(); dialog != nullptr && dialog->isShowing())
        return false;
    return true;
}

void MainComponent::promptToLeaveCurrentProject(std::function<void()> onContinue, std::function<void()> onCancel,
                                                IdleFor purpose)
{
    pendingDraftDiscard.clear();
    if (!ensureIdleForKitChange(purpose))
    {
        if (onCancel)
            onCancel();
        return;
    }
    juce::Component::SafePointer<MainComponent> self(this);
    auto askAboutDraft = [self, onContinue = std::move(onContinue), onCancel]
    {
        if (self == nullptr)
            return;
        try
        {
            askWhatToDoWithOpenDraft(*self, onContinue, onCancel);
        }
        catch (const std::exception& e)
        {
            self->showMessageBox("Cannot leave the kit", e.what(), juce::MessageBoxIconType::WarningIcon);
        }
    };
    promptToSaveUnsavedChanges(std::move(askAboutDraft), std::move(onCancel), purpose);
}

void MainComponent::newKitButtonClicked()
{
    juce::Component::SafePointer<MainComponent> self(this);
    promptToLeaveCurrentProject(
        [self]
        {
            if (self == nullptr)
                return;
            try
            {
                const auto kitFile = kitdocument::createDraftKit(Settings::getInstance().applicationDataFolder());
                // A draft that cannot be opened stays complete on disk and is offered for recovery.
                self->openKitDocument(kitFile);
            }
            catch (const std::exception& e)
            {
                self->pendingDraftDiscard.clear();
                self->showMessageBox("Cannot create kit", e.what(), juce::MessageBoxIconType::WarningIcon);
            }
        },
        {});
}

void MainComponent::discardCurrentDraft()
{
    const auto kitFile = std::exchange(pendingDraftDiscard, {});
    if (kitFile.empty())
        return;
    const auto draftFolder = kitFile.parent_path();
    // The document now open may be the draft itself, reached through another spelling.
    if (!currentKitPath.empty() && (isSameFile(currentKitPath, kitFile) || isInsideFolder(currentKitPath, draftFolder)))
        return;
    if (!currentSoundPath.empty() && isInsideFolder(currentSoundPath, draftFolder))
        return;
    try
    {
        kitdocument::discardDraftFolder(kitFile, Settings::getInstance().applicationDataFolder());
    }
    catch (const std::exception& e)
    {
        showMessageBox("Draft retained", e.what(), juce::MessageBoxIconType::WarningIcon);
    }
}

void MainComponent::offerDraftRecovery()
{
    if (leftoverRemovalRunning)
    {
        draftRecoveryAsked = true;
        return;
    }
    try
    {
        const auto appData = Settings::getInstance().applicationDataFolder();
        const auto root = kitdocument::draftRoot(appData);
        const auto rootStatus = fs::symlink_status(root);
        if (!fs::exists(rootStatus) || fs::is_symlink(rootStatus))
        {
            pendingDraftDiscard.clear();
            return;
        }

        // One draft is read at a time, and only once it is known to be free. Without a
        // locks folder no draft can be held: that ends the round, said in a box.
        std::optional<kovani::platform::LocksFolder> locks;
        for (const auto& kitFile : draftKitFiles(root))
        {
            if (!kitdocument::isManagedDraftFolder(kitFile, appData))
                continue;
            if (!currentKitPath.empty() && isSameFile(kitFile, currentKitPath))
                continue;
            if (!locks)
                locks.emplace(kitdocument::locksFolder(appData));
            std::shared_ptr<kovani::platform::FileLock> lock;
            try
            {
                lock = locks->tryLock(kitdocument::draftLockFile(kitFile).filename().native());
            }
            catch (const std::exception& problem)
            {
                // One lock file that cannot be had costs its own draft only.
                logLine(LogLevel::warn, "Not offered for recovery: {}: {}", loggedPath(kitFile.parent_path()),
                        loggedText(problem.what()));
                continue;
            }
            if (lock == nullptr)
                continue; // open in another instance
            const auto name = recoverableDraftName(kitFile);
            if (!name)
                continue;

            const auto options = juce::MessageBoxOptions()
                                     .withIconType(juce::MessageBoxIconType::QuestionIcon)
                                     .withTitle("Recover unfinished kit?")
                                     .withMessage(juce::String("An unfinished kit is available: ") +
                                                  juce::String::fromUTF8(name->c_str()))
                                     .withButton("Recover")
                                     .withButton("Discard")
                                     .withButton("Later");
            // The handler owns the lock until it decides; released with it otherwise.
            auto heldLock = std::make_shared<std::shared_ptr<kovani::platform::FileLock>>(std::move(lock));
            juce::Component::SafePointer<MainComponent> self(this);
            promptBox =
                kovani::compat::showScopedAsync(options,
                                                [self, kitFile, heldLock, appData](int answer)
                                                {
                                                    if (self == nullptr)
                                                        return;
                                                    if (answer == 1)
                                                    {
                                                        heldLock->reset();
                                                        self->loadKit(kitFile);
                                                    }
                                                    else if (answer == 2)
                                                    {
                                                        try
                                                        {
                                                            kitdocument::discardDraftFolder(kitFile, appData);
                                                            heldLock->reset();
                                                            self->offerDraftRecovery();
                                                        }
                                                        catch (const std::exception& e)
                                                        {
                                                            self->showMessageBox("Cannot discard draft", e.what(),
                                                                                 juce::MessageBoxIconType::WarningIcon);
                                                        }
                                                    }
                                                    else
                                                    {
                                                        self->pendingDraftDiscard.clear();
                                                        heldLock->reset();
                                                    }
                                                });
            return;
        }
        pendingDraftDiscard.clear();
    }
    catch (const std::exception& e)
    {
        pendingDraftDiscard.clear();
        showMessageBox("Cannot recover drafts", e.what(), juce::MessageBoxIconType::WarningIcon);
    }
}
