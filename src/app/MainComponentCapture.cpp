// The capture entry points of the main window: the capture command, the plug-in
// choosers and the single-sound capture screen's place in the window.
#include "app/MainComponent.h"
#include "app/Settings.h"
#include "platform/gui/LateMessage.h"
#include "pluginhost/bulk/BulkCapturePresetDirectories.h"

namespace
{
using kovani::pluginhost::PluginCatalog;

// The file state of the open sound: 2 when it has no usable file yet, 3 when it has one.
int soundFileState(const std::filesystem::path& soundFile)
{
    // An empty path means the sound was never given a file, so it gives 2 before a juce::File is
    // built from it.
    if (soundFile.empty())
        return 2;
    const juce::File file(juce::String(soundFile.string()));
    if (file.getFullPathName().isEmpty() || !file.exists())
        return 2;
    // juce::File::exists() is also true for a folder, so a folder at the path counts as no usable
    // file and gives 2.
    return file.isDirectory() ? 2 : 3;
}

bool isUsableFile(const juce::File& file)
{
    return file.getFullPathName().isNotEmpty() && file.exists() && !file.isDirectory();
}
} // namespace

// Decides what the capture command may act on now: 0 for nothing, 1 for the open kit, 2 for an
// empty sound that has to be saved first, 3 for an empty sound with a file on disk.
// pluginCaptureButtonClicked switches on these numbers and soundPluginChosen compares against 3,
// so they must change together.
int MainComponent::pluginCaptureTarget() const
{
    if (soundLoading || busy)
        return 0;
    const int fileState = soundFileState(currentSoundPath);
    // A visible kit editor wins over the sound workspace: with the kit shown the answer is 1 or 0,
    // whatever file the sound has.
    if (kitComponent.isVisible())
        return currentKitPath.empty() ? 0 : 1;
    // A sound qualifies only while its workspace is showing and has no tracks. One row is enough
    // to turn a file state of 3 into 0.
    return tracksView.isVisible() && tracksView.getNumRows() == 0 ? fileState : 0;
}

void MainComponent::returnToSoundWorkspace()
{
    tracksView.setVisible(true);
    // A progress value other than zero keeps the bar showing even when neither loading nor busy is
    // set.
    progressBar.setVisible(soundLoading || busy || progress != 0.0);
    menuBar.setLookAndFeel(&tracksView.lookAndFeel);
}

// Runs in stages: bring an open dialog forward, leave a capture screen that is idle, then start
// from whatever pluginCaptureTarget finds. The chooser opens asynchronously, so the rest of the
// work happens in the chosen callbacks.
void MainComponent::pluginCaptureButtonClicked()
{
    if (busy)
        return;
    if (auto* dialog = openDialog.getComponent())
    {
        dialog->toFront(true);
        return;
    }
    // The capture screens hide the track view, and the kit one hides the kit editor too. The
    // workspace has to be showing again before pluginCaptureTarget is asked below, since it
    // decides by visibility and would otherwise answer 0. A screen that is busy is left alone.
    if (bulkPluginCaptureView != nullptr)
    {
        if (bulkPluginCaptureView->isBusy())
            return;
        closeCaptureViews();
        showKitEditor(true);
    }
    if (pluginCaptureView != nullptr)
    {
        if (pluginCaptureView->isBusy())
            return;
        closeCaptureViews();
        if (!kitComponent.isVisible())
            returnToSoundWorkspace();
    }

    const auto warning = juce::MessageBoxIconType::WarningIcon;
    juce::Component::SafePointer<MainComponent> self(this);
    switch (pluginCaptureTarget())
    {
    case 1:
    {
        if (!isUsableFile(juce::File(juce::String(currentKitPath.string()))))
        {
            showMessageBox("Cannot capture kit", "The kit file is no longer available.", warning);
            return;
        }
        cancelKitPreviewSound();
        // Moving the number on makes callbacks from earlier choosers and screens stale. It must
        // happen before openBulkPluginSelection, which copies the current value into its callback.
        ++captureViewGeneration;
        bulkCaptureKitPath = currentKitPath;
        openBulkPluginSelection();
        return;
    }
    case 2:
        // The command starts again from the top once the save succeeds, so busy, dialogs and the
        // target are checked afresh; a sound that now has its file takes case 3. A save that fails
        // or is cancelled ends here.
        saveCurrentProject(
            [self](bool saved)
            {
                if (self != nullptr && saved)
                    self->pluginCaptureButtonClicked();
            });
        return;
    case 3:
    {
        const juce::File sound(juce::String(currentSoundPath.string()));
        if (!isUsableFile(sound))
        {
            showMessageBox("Cannot capture plug-in", "The current kovani sound file is no longer available.", warning);
            return;
        }
        // Each capture gets its own number, and late callbacks compare theirs with the current
        // one. If an earlier chooser holds 4 and this makes it 5, a choice arriving from the
        // earlier one is dropped because 4 != 5.
        const auto generation = ++captureViewGeneration;
        // The full path as JUCE writes it is kept in both the callback and pluginCaptureSoundPath,
        // so that soundPluginChosen can compare them as plain strings.
        const auto soundPath = sound.getFullPathName();
        pluginCaptureSoundPath = soundPath.toStdString();
        openPluginChooser(
            "Capture sound: choose an instrument plug-in",
            [self, generation, soundPath](std::shared_ptr<PluginCatalog> catalog, juce::PluginDescription description)
            {
                if (self != nullptr)
                    self->soundPluginChosen(generation, soundPath, std::move(catalog), description);
            });
        return;
    }
    default:
        showMessageBox("Cannot capture plug-in",
                       tracksView.getNumRows() == 0
                           ? "Open a saved kit or create an empty kovani sound before starting a plug-in capture."
                           : "Plugin capture starts from an empty sound. Remove its tracks or create a new sound "
                             "first.",
                       warning);
    }
}

void MainComponent::openPluginChooser(const juce::String& title,
                                      kovani::pluginhost::PluginSelectionComponent::ChosenCallback onChosen)
{
    juce::DialogWindow::LaunchOptions options;
    // The launch options own the chooser and pass it on to the dialog, which deletes itself when
    // dismissed. openDialog then reads as null, which pluginCaptureButtonClicked and
    // pluginChooserIsForemost rely on.
    options.content.setOwned(
        new kovani::pluginhost::PluginSelectionComponent(std::move(onChosen), juce::File(), pluginScanOptions));
    options.dialogTitle = title;
    options.componentToCentreAround = this;
    options.escapeKeyTriggersCloseButton = true;
    options.useNativeTitleBar = true;
    options.resizable = false;
    options.useBottomRightCornerResizer = false;
    openDialog = options.launchAsync();
}

bool MainComponent::pluginChooserIsForemost() const
{
    const auto* dialog = openDialog.getComponent();
    // The true argument asks for the foremost modal component only, so a choice made while another
    // modal window covers the chooser is not accepted.
    return dialog != nullptr && dialog->isVisible() && dialog->isCurrentlyModal(true);
}

void MainComponent::soundPluginChosen(unsigned long long generation, const juce::String& soundPath,
                                      std::shared_ptr<PluginCatalog> catalog,
                                      const juce::PluginDescription& description)
{
    // These checks come before closeOpenDialog, so a stale choice cannot close a dialog that
    // belongs to something else.
    if (generation != captureViewGeneration || soundPath.toStdString() != pluginCaptureSoundPath.string() ||
        !pluginChooserIsForemost())
        return;
    closeOpenDialog();
    // The sound is checked again because it may have changed while the chooser was open: it must
    // still be empty, idle, showing and the same file. Anything else ends the capture without a
    // message.
    if (pluginCaptureTarget() != 3 ||
        juce::File(juce::String(currentSoundPath.string())).getFullPathName() != soundPath)
        return;
    try
    {
        pluginSelectedForCapture(generation, juce::File(soundPath), std::move(catalog), description);
    }
    catch (const std::exception& failure)
    {
        showMessageBox("Cannot open plug-in capture", failure.what(), juce::MessageBoxIconType::WarningIcon);
    }
}

// Builds the single-sound capture screen and swaps it in for the track view. Its two callbacks
// carry the generation, so importPluginCapture and dismissPluginCaptureView can tell whether they
// still concern the current capture.
void MainComponent::pluginSelectedForCapture(unsigned long long generation, const juce::File& sound,
                                             std::shared_ptr<PluginCatalog> catalog,
                                             juce::PluginDescription description)
{
    // The callbacks may run after the window is gone, so they hold a SafePointer that becomes null
    // instead of a bare this.
    juce::Component::SafePointer<MainComponent> self(this);
    const std::filesystem::path soundPath = sound.getFullPathName().toStdString();
    auto onCaptured = [self, generation](const juce::File& captured, kovani::pluginhost::AutomaticSamplingResult result)
    {
        if (self != nullptr)
            self->importPluginCapture(generation, captured, std::move(result));
    };
    auto onClose = [self, generation, soundPath]
    {
        if (self != nullptr)
            self->dismissPluginCaptureView(generation, soundPath);
    };
    // Built before anything changes, so a screen that cannot be made leaves the window as it was.
    auto screen = std::make_unique<kovani::pluginhost::PluginCaptureComponent>(
        *Settings::getInstance().deviceManager, sound, std::move(catalog), std::move(description),
        std::move(onCaptured), std::move(onClose));
    screen->setReturnTarget(sound.getFileNameWithoutExtension());
    // The sweep clears what killed sweeps left on a job of this window, which a quit cancels.
    screen->leftoverJob.startJob = [this](kovani::pluginhost::CaptureLeftoverJob::Job job)
    { return jobRunner.run(std::move(job)); };
    pluginCaptureSoundPath = soundPath;
    // Taking over the new screen destroys one still held from before, such as a dismissed screen
    // whose delayed deletion was skipped because the generation had moved on.
    pluginCaptureView = std::move(screen);
    addAndMakeVisible(*pluginCaptureView);

    tracksView.setVisible(false);
    progressBar.setVisible(kitComponent.isVisible() && busy);
    menuBar.setLookAndFeel(&kitComponent.getLookAndFeel());
    // The window's own size has not changed, so JUCE will not call this by itself, and the new
    // screen needs its bounds.
    resized();
}

void MainComponent::dismissPluginCaptureView(unsigned long long generation, const std::filesystem::path& sound)
{
    // The generation, the path and an existing screen must all match, so a late close from an
    // older capture leaves the current one alone.
    if (generation != captureViewGeneration || sound != pluginCaptureSoundPath || pluginCaptureView == nullptr)
        return;
    pluginCaptureView->setVisible(false);
    if (!kitComponent.isVisible())
        returnToSoundWorkspace();
    resized();
    // Usually called from inside one of the screen's own callbacks: it is deleted later, after every event
    // handler due now, since deleting its plug-in can free the plug-in's own event loop.
    juce::Component::SafePointer<MainComponent> self(this);
    kovani::platform::callAfterPendingEvents(
        [self, generation, sound]
        {
            // Checked again because a new capture may start between the hiding and this call. Its
            // path and screen must then survive, so the old handler does nothing.
            if (self == nullptr || generation != self->captureViewGeneration || sound != self->pluginCaptureSoundPath)
                return;
            self->pluginCaptureView.reset();
            self->pluginCaptureSoundPath.clear();
        });
}

void MainComponent::openBulkPluginSelection()
{
    juce::Component::SafePointer<MainComponent> self(this);
    // Reads the number without raising it: pluginCaptureButtonClicked has already done so for this
    // capture.
    const auto generation = captureViewGeneration;
    const juce::File kit(juce::String(bulkCaptureKitPath.string()));
    openPluginChooser(
        "Capture kit: choose an instrument plug-in",
        [self, generation, kit](std::shared_ptr<PluginCatalog> catalog, juce::PluginDescription description)
        {
            if (self != nullptr)
                self->bulkPluginSelectedForCapture(generation, kit, std::move(catalog), std::move(description));
        });
}

bool MainComponent::isOpenKit(const juce::File& kit) const
{
    // Compares as juce::File objects, so the platform's rule on upper and lower case in file names
    // applies.
    return juce::File(juce::String(currentKitPath.string())) == kit;
}

void MainComponent::bulkPluginSelectedForCapture(unsigned long long generation, const juce::File& kit,
                                                 std::shared_ptr<PluginCatalog> catalog,
                                                 juce::PluginDescription description)
{
    if (generation != captureViewGeneration)
        return;
    // The kit must be the one the chooser was opened for, still open and showing, with the chooser
    // in front. Otherwise the choice is ignored and the dialog stays as it is.
    if (!isOpenKit(kit) || bulkCaptureKitPath != currentKitPath || !pluginChooserIsForemost() ||
        !kitComponent.isVisible())
        return;
    closeOpenDialog();
    try
    {
        auto& settings = Settings::getInstance();
        juce::Component::SafePointer<MainComponent> self(this);
        auto addSounds = [self, generation, kit](const juce::File& sound,
                                                 const kovani::pluginhost::BulkCaptureInstrument& row,
                                                 const std::vector<BulkCapturedSound>& group)
        {
            if (self == nullptr)
                return juce::Result::fail("The destination kit is no longer open.");
            return self->addBulkCapturedSound(generation, kit, sound, row, group);
        };
        auto onClose = [self, generation]
        {
            if (self != nullptr)
                self->closeBulkPluginCaptureView(generation);
        };
        auto presetStore = kovani::pluginhost::makeBulkCapturePresetStore(
            kovani::pluginhost::getPluginHostDataDirectory().getChildFile("bulk-capture-presets"),
            {kovani::pluginhost::factoryBulkCapturePresetDirectory()});
        // The old screen is destroyed before the new one is built, so two never exist together. If
        // building throws, the member stays null and the kit editor is still showing, because
        // nothing is hidden until further down.
        bulkPluginCaptureView.reset();
        bulkPluginCaptureView = std::make_unique<kovani::pluginhost::BulkPluginCaptureComponent>(
            *settings.deviceManager, kit, std::move(catalog), std::move(description), std::move(addSounds),
            std::move(onClose), std::move(presetStore), nullptr);
        // The job goes to this window's jobRunner, which endNowLeavingStuckPlugins cancels and
        // joins before the program ends.
        bulkPluginCaptureView->captureRunner->leftoverJob().startJob =
            [this](kovani::pluginhost::CaptureLeftoverJob::Job job) { return jobRunner.run(std::move(job)); };
        const auto kitName = kitComponent.getKitName();
        bulkPluginCaptureView->backButton.setTarget(kitName.isEmpty() ? juce::String("Kit") : kitName);
        bulkPluginCaptureView->onNarrowestWidthChanged = [this]
        {
            if (onScreenMinimumChanged)
                onScreenMinimumChanged();
        };

        kitComponent.setVisible(false);
        tracksView.setVisible(false);
        updateProgressBarVisibility();
        menuBar.setLookAndFeel(&kitComponent.lookAndFeel);
        addAndMakeVisible(*bulkPluginCaptureView);
        bulkPluginCaptureView->toFront(false);
        resized();
    }
    catch (const std::exception& failure)
    {
        showMessageBox("Cannot open kit capture", failure.what(), juce::MessageBoxIconType::WarningIcon);
    }
}

// Called by the capture screen for a completed sound. The outcome goes back as a juce::Result, so
// a kit that was closed, replaced or deleted from disk becomes a failure the screen receives
// instead of an exception.
juce::Result MainComponent::addBulkCapturedSound(unsigned long long generation, const juce::File& kit,
                                                 const juce::File& sound,
                                                 const kovani::pluginhost::BulkCaptureInstrument& row,
                                                 const std::vector<BulkCapturedSound>& group)
{
    if (generation != captureViewGeneration || !isOpenKit(kit) || !kit.existsAsFile())
        return juce::Result::fail("The destination kit is no longer open.");
    std::vector<KitComponent::CapturedGroupSound> kitGroup;
    kitGroup.reserve(group.size());
    for (const auto& member : group)
        kitGroup.push_back({member.soundFile.getFullPathName().toStdString(), member.controllerValue});
    // Rows of one mapping group share an instrument name. A row named "Strings Soft" in a group
    // named "Strings" is added under "Strings"; with an empty mappingGroup it keeps "Strings
    // Soft".
    const auto instrumentName = row.mappingGroup.isNotEmpty() ? row.mappingGroupName : row.name;
    juce::String error;
    if (kitComponent.addCapturedControllerGroup(sound.getFullPathName().toStdString(), instrumentName, row.articulation,
                                                kitGroup, &error, row.mappingGroup))
        return juce::Result::ok();
    return juce::Result::fail(error.isNotEmpty() ? error : "Could not save the completed sound into the kit.");
}

void MainComponent::closeBulkPluginCaptureView(unsigned long long generation)
{
    if (generation != captureViewGeneration || bulkPluginCaptureView == nullptr)
        return;
    // The kit editor is put back at once, while the hidden screen lives on until
    // dismissBulkPluginCaptureView's delayed call, since this may be running inside one of its
    // handlers.
    bulkPluginCaptureView->setVisible(false);
    kitComponent.setVisible(true);
    tracksView.setVisible(false);
    updateProgressBarVisibility();
    menuBar.setLookAndFeel(&kitComponent.lookAndFeel);
    resized();
    dismissBulkPluginCaptureView(generation);
}

void MainComponent::dismissBulkPluginCaptureView(unsigned long long generation)
{
    // Called from inside the screen's own handlers: it is destroyed after every event handler due now,
    // since deleting its plug-in can free the plug-in's own event loop.
    juce::Component::SafePointer<MainComponent> self(this);
    kovani::platform::callAfterPendingEvents(
        [self, generation]
        {
            // A changed generation means another capture has begun, and bulkCaptureKitPath may
            // already hold its kit, so neither member may be cleared here.
            if (self == nullptr || generation != self->captureViewGeneration)
                return;
            self->bulkPluginCaptureView.reset();
            self->bulkCaptureKitPath.clear();
        });
}
