/*
 * Ties the sound workspace, kit editor, capture screens, preview players and background jobs
 * together, and takes them down in a fixed order. Screens are switched by visibility, and resized
 * lays out the one shown. Work posted to the message loop holds a SafePointer, so it does nothing
 * once the component is gone. A timer turns the progress of a running operation into the strip's
 * figure and text. Generation counters move on when an operation or a capture screen is closed,
 * which marks answers still under way as belonging to the past.
 */
#include "app/MainComponent.h"
#include "platform/gui/LateMessage.h"

#include <cmath>
#include <utility>

#include <fmt/format.h>

#include "app/AudioSettingsComponent.h"
#include "app/Settings.h"
#include "app/ShortcutsComponent.h"
#include "log/Log.h"
#include "kitdocument/DraftFolder.h"
#include "kitdocument/NewDraft.h"
#include "kitdocument/StudioLocks.h"
#include "platform/ExclusivePublish.h"
#include "platform/SaveTemporaries.h"
#include "platform/audio/OutputDeviceAdvice.h"
#include "platform/WorkEntries.h"
#include "platform/WorkRecords.h"
#include "pluginhost/engine/CaptureLeftovers.h"
#include "pluginhost/engine/OutputBusMapping.h"
#include "sound/SoundExport.h"
#include "studio/transfer/KitExportJob.h"
#include "style/StudioControls.h"

MainComponent::MainComponent()
{
    menuBar.setModel(this);
    setSize(1600, 1024);

    lookAndFeel.setDefaultSansSerifTypeface(StudioControls::monoTypeface());
    juce::LookAndFeel::setDefaultLookAndFeel(&lookAndFeel);
    setLookAndFeel(&lookAndFeel);

    setWantsKeyboardFocus(true);
    addKeyListener(this);

    addChildComponent(kitComponent);
    addAndMakeVisible(tracksView);
    addAndMakeVisible(menuBar);
    addAndMakeVisible(progressBar);
    tracksView.listener = this;
    menuBar.setLookAndFeel(&tracksView.lookAndFeel);

    progressBar.setColour(juce::ProgressBar::foregroundColourId, juce::Colour(0xFF3388FF));
    progressBar.setColour(juce::ProgressBar::backgroundColourId, juce::Colour(0xFF101216));

    bindKitEditorCallbacks();

    // The settings must already hold a device manager when this component is built, because both
    // players register with it below.
    auto& deviceManager = *Settings::getInstance().deviceManager;

    importer = std::make_shared<DrumImporter>(true);
    importer->addListener(this);
    tracksView.setImporter(importer);

    soundPlayer = std::make_shared<FatSamplesPlayer>();
    deviceManager.addAudioCallback(&soundPlayer->audioSourcePlayer);
    tracksView.previewPlayer = soundPlayer;
    tracksView.connectTracks();
    importer->addListener(soundPlayer.get());

    kitPreviewPlayer = std::make_shared<FatSamplesPlayer>();
    deviceManager.addAudioCallback(&kitPreviewPlayer->audioSourcePlayer);

    // The players are shared and can outlive this component, so their callback holds a SafePointer
    // instead of a bare this.
    juce::Component::SafePointer<MainComponent> self(this);
    const auto onPlay = [self]
    {
        if (self != nullptr)
            self->notePreviewPlayed();
    };
    soundPlayer->onPlay = onPlay;
    kitPreviewPlayer->onPlay = onPlay;

    startTimer(33);

    // Neither workspace shows until showKitEditor picks one, and with both hidden the next call
    // hides the progress strip too.
    kitComponent.setVisible(false);
    tracksView.setVisible(false);
    updateProgressBarVisibility();
    menuBar.setLookAndFeel(&kitComponent.lookAndFeel);
}

MainComponent::~MainComponent()
{
    // Deleted outright, since a modal exit would need the message loop to finish it. The
    // SafePointer turns null with it, so closeOpenDialog, reached through closeCaptureViews below,
    // finds nothing left to close.
    if (auto* dialog = openDialog.getComponent())
        delete dialog;
    ++promptGeneration;
    promptBox.close();
    passwordWindow.reset();
    // Cancelling comes before joining so that a running operation is already told to stop when the
    // join starts to wait for it. It may also re-enable controls, which are still alive here.
    cancelCurrentOperation();
    jobRunner.cancelAndJoinAll();
    // No event handler of ours runs any more, and a late deletion might never come.
    pluginCaptureView.reset();
    // Both screens are destroyed directly, so closeCaptureViews then meets null pointers and
    // queues nothing for them; it still clears the paths and advances the generation.
    bulkPluginCaptureView.reset();
    closeCaptureViews();
    // Screens left for a late deletion that a stopped event loop will never run (a quit
    // chosen from the menu): their plug-ins go now, before the audio device and the
    // plug-in modules do.
    lateScreenDeletions.deleteAll();

    // The default look is application-wide and points at a member of this component, so it has to
    // be put back before that member is destroyed.
    menuBar.setLookAndFeel(nullptr);
    setLookAndFeel(nullptr);
    juce::LookAndFeel::setDefaultLookAndFeel(nullptr);

    auto& settings = Settings::getInstance();
    // The device manager calls the players from the audio thread through plain pointers; they must
    // be unregistered before the players can be freed.
    if (settings.deviceManager != nullptr)
    {
        if (soundPlayer != nullptr)
            settings.deviceManager->removeAudioCallback(&soundPlayer->audioSourcePlayer);
        if (kitPreviewPlayer != nullptr)
            settings.deviceManager->removeAudioCallback(&kitPreviewPlayer->audioSourcePlayer);
    }
    if (importer != nullptr)
    {
        importer->removeListener(this);
        importer->removeListener(soundPlayer.get());
    }
    menuBar.setModel(nullptr);
}

// Warns once per stretch without an output device: a preview that finds an open device clears the
// flag, so losing the device later brings the warning back.
void MainComponent::notePreviewPlayed()
{
    auto& manager = Settings::getInstance().deviceManager;
    if (manager != nullptr && kovani::platform::hasOpenAudioOutput(*manager))
    {
        noAudioDeviceSaid = false;
        return;
    }
    // The exchange sets the flag and yields its old value: the first silent preview gets false and
    // shows the box, the following ones get true and return.
    if (std::exchange(noAudioDeviceSaid, true))
        return;
    showMessageBox(
        "No audio device",
        ("Nothing can be heard: no audio output device is open. " + kovani::platform::chooseAudioOutputAdvice())
            .toStdString(),
        juce::MessageBoxIconType::WarningIcon);
}

namespace
{
// Work that earlier runs were killed in, in the application's own folders: temporary
// roots, drafts without their marker, captures the drafts never took over, lock files
// and preset temporaries. What a live instance still holds stays. A quit stops it
// between drafts: every entry is removed whole or not at all, so the rest waits for
// the next start.
void removeLeftoversOfKilledRuns(const std::filesystem::path& applicationDataFolder,
                                 const kovani::studio::CancellationToken& token)
{
    // With the error_code overload a missing temporary folder skips only this step instead of
    // throwing and ending the whole clean-up.
    std::error_code noTemporaryFolder;
    if (const auto temporary = std::filesystem::temp_directory_path(noTemporaryFolder); !noTemporaryFolder)
    {
        const kovani::platform::WorkEntryNames roots[] = {kovani::studio::kitExportRootNames, soundExportRootNames};
        kovani::platform::removeStaleTemporaryRoots(temporary, roots);
    }
    const auto keepGoing = [&token] { return !token.isCancelled(); };
    // What killed exports and saves left beside their destinations, as they recorded it;
    // a folder cut short at a quit is still recorded, and finished at the next start.
    kovani::platform::removeRecordedLeftovers(kovani::platform::workRecordsFolder(applicationDataFolder), keepGoing);
    for (const auto& draft : kitdocument::removeIncompleteDrafts(applicationDataFolder))
    {
        // Tested before each draft, so a cancel seen here also skips the lock and preset steps
        // after the loop.
        if (!keepGoing())
            return;
        kovani::pluginhost::removeStaleCaptureWorkInDraft(draft, keepGoing);
    }
    kitdocument::removeUnheldLocks(applicationDataFolder);
    const auto presets = kovani::pluginhost::getPluginHostDataDirectory().getChildFile("bulk-capture-presets");
    kovani::platform::removeStaleNewFileTemporaries(presets.getFullPathName().toStdString());
    kovani::platform::removeStaleSaveTemporariesIn(presets.getFullPathName().toStdString());
}
} // namespace

// Sets the running flag before posting, so a draft recovery asked for before the job has even
// started is already made to wait.
void MainComponent::init()
{
    // The window comes first: removing what killed runs left can take seconds on a
    // full profile, so it waits for the message loop and then leaves it.
    leftoverRemovalRunning = true;
    juce::Component::SafePointer<MainComponent> self(this);
    juce::MessageManager::callAsync(
        [self]
        {
            if (self != nullptr)
                self->startLeftoverRemoval();
        });
}

void MainComponent::startLeftoverRemoval()
{
    // Read here on the message thread and copied into the job, which then needs no access to the
    // settings for it.
    const auto applicationDataFolder = Settings::getInstance().applicationDataFolder();
    juce::Component::SafePointer<MainComponent> self(this);
    // Each entry is removed under its own lock, so a second instance starting meanwhile
    // takes only what it may. A quit cancels it without waiting: it may be held in a
    // drive that does not answer, and whatever it left stays recorded for the next start.
    jobRunner.run(
        [self, applicationDataFolder, gate = beforeLeftoverRemoval](kovani::studio::CancellationToken token)
        {
            try
            {
                if (gate)
                    gate();
                removeLeftoversOfKilledRuns(applicationDataFolder, token);
            }
            catch (const std::exception& e)
            {
                logLine(LogLevel::error, "The leftovers of earlier runs could not all be removed: {}",
                        loggedText(e.what()));
            }
            // Posted after a caught failure as well; otherwise the running flag would stay set and
            // a recovery that was asked for would wait for good.
            juce::MessageManager::callAsync(
                [self]
                {
                    if (self != nullptr)
                        self->leftoverRemovalFinished();
                });
        },
        kovani::studio::BackgroundJobRunner::AtEnd::leave);
}

void MainComponent::leftoverRemovalFinished()
{
    // Cleared before the offer, because a recovery asked for while the flag is set is put off
    // until the clean-up ends.
    leftoverRemovalRunning = false;
    // Offered at start-up only while the user has opened nothing, and when asked for meanwhile.
    if (std::exchange(draftRecoveryAsked, false) || (currentKitPath.empty() && currentSoundPath.empty()))
        offerDraftRecovery();
}

void MainComponent::paint(juce::Graphics& g)
{
    g.fillAll(getLookAndFeel().findColour(juce::ResizableWindow::backgroundColourId));
}

// The 4 added pixels must match the margins taken off in the screenBounds lambda of resized;
// change both together.
int MainComponent::screenMinimumWidth() const
{
    if (bulkPluginCaptureView == nullptr || !bulkPluginCaptureView->isVisible())
        return 0;
    // The screen lies 2 pixels inside this component on each side.
    return bulkPluginCaptureView->narrowestWidth() + 4;
}

void MainComponent::resized()
{
    // Told first on every layout, since which screen is visible decides the minimum width.
    if (onScreenMinimumChanged)
        onScreenMinimumChanged();
    const int width = getWidth();
    const int height = getHeight();
    const int menuHeight = std::min(height, 24);
    menuBar.setBounds(0, 0, width, menuHeight);
    int rest = height - menuHeight;

    // Captures rest by reference, so it must be called after the strip's height has been taken
    // off. At 1600 x 1024 the menu takes 24 and leaves 1000; a 20 pixel strip leaves 980, and the
    // kit editor gets 1596 x 976 at (2, 26), ending above the strip at 1004.
    auto screenBounds = [&]
    { return juce::Rectangle<int>(2, menuHeight + 2, std::max(0, width - 4), std::max(0, rest - 4)); };

    // The order of the tests is the priority: the kit capture screen covers everything, the
    // single-sound one gives way to a visible kit editor, and the sound workspace comes last.
    if (bulkPluginCaptureView != nullptr && bulkPluginCaptureView->isVisible())
    {
        bulkPluginCaptureView->setBounds(screenBounds());
    }
    else if (!kitComponent.isVisible() && pluginCaptureView != nullptr && pluginCaptureView->isVisible())
    {
        pluginCaptureView->setBounds(screenBounds());
    }
    else if (kitComponent.isVisible())
    {
        if (progressBar.isVisible())
        {
            const int strip = std::min(rest, 20);
            progressBar.setBounds(0, menuHeight + rest - strip, width, strip);
            rest -= strip;
        }
        kitComponent.setBounds(screenBounds());
    }
    else if (tracksView.isVisible())
    {
        tracksView.setReturnToKit(!currentKitPath.empty(), currentKitName);
        tracksView.setBounds(0, menuHeight, width, rest);
        // The row area is in the workspace's own coordinates; adding its position converts it to
        // this component's, where the strip is a child.
        progressBar.setBounds(tracksView.scrollBarRowArea + tracksView.getPosition());
    }
}

void MainComponent::returnToKitClicked()
{
    returnToCurrentKit();
}

// Ignored during a long operation, whose figure comes from sharedProgress through the timer; two
// sources would make the strip jump.
void MainComponent::progressChanged(float value)
{
    if (!busy)
        progress = value;
}

void MainComponent::setProgressText(const juce::String& text)
{
    progressText = text;
    progressBar.setTextToDisplay(text);
}

// A progress other than 0 counts as activity by itself, so whatever ends an operation must also
// reset it to 0 or the strip stays.
bool MainComponent::operationActive() const
{
    return soundLoading || busy || progress != 0.0;
}

void MainComponent::updateProgressBarVisibility()
{
    const bool workspaceShown = !kitComponent.isVisible() && tracksView.isVisible();
    // The workspace shows the strip for any activity, the kit editor only for a long operation, so
    // a mere sound load does not appear there.
    progressBar.setVisible(operationActive() && (workspaceShown || (kitComponent.isVisible() && busy)));
}

void MainComponent::timerCallback()
{
    followCloseWait();
    // The timer polls the shared atomic here, so the code that advances it need not touch any
    // component.
    if (busy && sharedProgress != nullptr)
        progress = sharedProgress->load();

    shownProgress = progress;
    if (kitSaveRunning)
        setProgressText(fmt::format("saving kit ... {}%", static_cast<long>(std::nearbyint(progress * 100.0))));

    // The stretch from 0.6 to 1 is shown as a bar of its own: a progress of 0.8 fills half of it
    // and reads 50%. Once the transfer is cancelled this text is no longer written over whatever
    // the strip says.
    if (sendingToDevice && progress >= 0.6 && !kitTransfer.isCancelled())
    {
        shownProgress = std::clamp((progress - 0.6) / 0.4, 0.0, 1.0);
        const auto sent = static_cast<long>(std::nearbyint((progress - 0.6) * 100.0 / 0.4));
        // The figure is rounded, so it reaches 100 slightly before the end, at about 0.998; from
        // there the text says finalizing instead of a percentage.
        if (sent > 99)
            setProgressText(sendingSelection ? "finalizing selection on kovani ... " : "finalizing kit on kovani ... ");
        else
            setProgressText(fmt::format("sending {} to kovani ... {}%", sendingSelection ? "selection" : "kit",
                                        std::max(0L, sent)));
    }

    // The last tenth is stretched over the whole bar in the same way, but the text truncates
    // instead of rounding: 0.9555 reads 55%.
    if (archivingKit && progress >= 0.9)
    {
        shownProgress = std::clamp((progress - 0.9) / (1.0 - 0.9), 0.0, 1.0);
        const auto done = std::clamp(static_cast<long>((progress - 0.9) * 100.0 / (1.0 - 0.9)), 0L, 100L);
        setProgressText(fmt::format("compressing kit ... {}%", done));
    }

    // Acts only when the wanted visibility differs, so the layout is not redone on every tick. The
    // new layout is needed because the strip's bounds are set only in resized.
    if (!kitComponent.isVisible() && tracksView.isVisible())
    {
        const bool shouldShow = operationActive();
        if (progressBar.isVisible() != shouldShow)
        {
            progressBar.setVisible(shouldShow);
            resized();
        }
    }

    if (!kitComponent.isVisible())
    {
        selectedKitSoundPath.clear();
        return;
    }
    selectedKitSoundPath = kitComponent.getSelectedSoundPath();
    if (selectedKitSoundPath.empty())
        return;
    // A request id of 0 means nothing is playing, so the remembered path is dropped. This is
    // reached only while the kit editor is visible with a sound selected.
    if (kitPreviewPlayer->playingRequestId.load() == 0)
        kitPreviewPlayingPath.clear();
}

// Advancing the generation makes the result of a cancelled load outdated, so the loading state is
// ended here rather than left to that result. The busy flag is not touched.
void MainComponent::cancelCurrentOperation()
{
    ++operationGeneration;
    currentOperation.cancel();
    if (soundLoading)
        endSoundLoading();
}

void MainComponent::endSoundLoading()
{
    soundLoading = false;
    // While a long operation runs, the figure and text belong to it and are kept; the controls
    // come back either way.
    if (!busy)
    {
        progress = 0.0;
        setProgressText({});
    }
    tracksView.setControlsEnabled(true);
    kitComponent.setEnabled(true);
}

namespace
{
// A screen hosting a VST3 deleted inside an event handler can free the plug-in's own
// event loop while that loop's handler is still due in the same round: it leaves the
// window now and is deleted once every handler due now has run, or with the window.
template <typename Screen>
void deleteAfterPendingEvents(std::unique_ptr<Screen>& screen, kovani::platform::LateDeletions& deletions)
{
    if (screen == nullptr)
        return;
    screen->setVisible(false);
    if (auto* parent = screen->getParentComponent())
        parent->removeChildComponent(screen.get());
    // The move leaves the caller's pointer null at once, so tests such as the one in showKitEditor
    // see no screen although the object lives on until its late deletion.
    deletions.add(std::shared_ptr<Screen>(std::move(screen)));
}
} // namespace

void MainComponent::closeCaptureViews()
{
    // Moves on before the dialog and screens go, so an answer that closing them sets off already
    // carries an old generation.
    ++captureViewGeneration;
    closeOpenDialog();
    deleteAfterPendingEvents(pluginCaptureView, lateScreenDeletions);
    pluginCaptureSoundPath.clear();
    deleteAfterPendingEvents(bulkPluginCaptureView, lateScreenDeletions);
    bulkCaptureKitPath.clear();
    if (onScreenMinimumChanged)
        onScreenMinimumChanged();
}

void MainComponent::closeOpenDialog()
{
    // The member is cleared before the modal exit, so code run by the closing dialog finds no open
    // dialog and may set a new one without it being wiped here.
    auto dialog = openDialog;
    openDialog = nullptr;
    if (auto* window = dialog.getComponent())
    {
        window->setVisible(false);
        window->exitModalState(0);
    }
}

void MainComponent::showMessageBox(const std::string& title, const std::string& text, juce::MessageBoxIconType icon)
{
    if (icon == juce::MessageBoxIconType::WarningIcon)
        logShownError(title, text);
    juce::Component::SafePointer<MainComponent> self(this);
    // The box opens on a later turn of the message loop, outside the handler that reported the
    // problem; the texts are captured by value because the caller's strings may be gone by then.
    juce::MessageManager::callAsync(
        [self, title, text, icon]
        {
            if (self == nullptr)
                return;
            self->messageBox = kovani::compat::showScopedAsync(
                kovani::compat::makeOptionsOk(icon, juce::String::fromUTF8(title.c_str()),
                                              juce::String::fromUTF8(text.c_str()), "ok "),
                nullptr);
        });
}

void MainComponent::showKitEditor(bool showKit)
{
    // Capture screens must go first, since resized would otherwise lay out the kit capture screen
    // in place of the one chosen here.
    if (pluginCaptureView != nullptr || bulkPluginCaptureView != nullptr || openDialog != nullptr)
        closeCaptureViews();
    kitComponent.setVisible(showKit);
    tracksView.setVisible(!showKit);
    updateProgressBarVisibility();
    menuBar.setLookAndFeel(showKit ? static_cast<juce::LookAndFeel*>(&kitComponent.lookAndFeel)
                                   : static_cast<juce::LookAndFeel*>(&tracksView.lookAndFeel));
    resized();
}

// Ends a long operation's display unconditionally. The phase flags are reset with busy, or the
// timer would go on writing send or compression texts into the strip at the next operation.
void MainComponent::clearProgress()
{
    progress = 0.0;
    shownProgress = 0.0;
    busy = false;
    sendingToDevice = false;
    sendingSelection = false;
    archivingKit = false;
    setProgressText({});
    progressBar.setVisible(false);
    resized();
}

void MainComponent::hideProgressUnlessBusy()
{
    if (busy)
        return;
    progress = 0.0;
    setProgressText({});
    progressBar.setVisible(false);
    resized();
}

void MainComponent::resetProgressBar()
{
    juce::Component::SafePointer<MainComponent> self(this);
    juce::MessageManager::callAsync(
        [self]
        {
            // Busy is tested when the message runs, not when it was posted, so an operation begun
            // in between keeps its progress.
            if (self == nullptr || self->busy)
                return;
            self->progress = 0.0;
            self->setProgressText({});
            self->repaint();
        });
}

bool MainComponent::saveSettings()
{
    try
    {
        Settings::getInstance().save();
        return true;
    }
    catch (const std::exception& e)
    {
        showMessageBox("Cannot save settings", e.what(), juce::MessageBoxIconType::WarningIcon);
        return false;
    }
}

void MainComponent::showAudioSettings()
{
    AudioSettingsComponent::showDialog(Settings::getInstance());
}

void MainComponent::showKeyboardShortcuts()
{
    ShortcutsComponent::showWindow();
}
