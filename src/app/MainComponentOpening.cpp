// Opening documents: Load Sound and Load Kit with their choosers, the checks of a
// kit file, the hand-over of a kit to the kit editor and the background load of a
// sound project, whose superseded results are dropped by the operation generation.
#include "app/MainComponent.h"

#include <stdexcept>

#include <fmt/format.h>

#include "app/KitConversionPrompt.h"
#include "app/KitLeftovers.h"
#include "app/Settings.h"
#include "common/Files.h"
#include "common/Json.h"
#include "kitdocument/DraftFolder.h"
#include "kitdocument/InstrumentPictures.h"
#include "kitdocument/KitDocument.h"
#include "kitdocument/KitLock.h"

namespace
{
// The path's narrow string is read as UTF-8, the encoding toStdString gives back in pathOf, so a
// name with accents survives the trip both ways where narrow paths are UTF-8.
juce::File fileOf(const std::filesystem::path& path)
{
    return juce::File(juce::String::fromUTF8(path.string().c_str()));
}

std::filesystem::path pathOf(const juce::File& file)
{
    return std::filesystem::path(file.getFullPathName().toStdString());
}

std::string loadTitle(const std::filesystem::path& file)
{
    return fmt::format("Cannot load: {}", file.filename().string());
}
} // namespace

// The chooser opens from the first callback given to promptToLeaveCurrentProject, so nothing is
// picked or loaded before that step lets the user go on.
void MainComponent::openButtonClicked()
{
    // A SafePointer turns null when its component is deleted, and the callback may run after this
    // method has returned.
    juce::Component::SafePointer<MainComponent> self(this);
    promptToLeaveCurrentProject(
        [self]
        {
            if (self != nullptr)
                self->chooseProjectToOpen();
        },
        {});
}

void MainComponent::loadKitButtonClicked()
{
    juce::Component::SafePointer<MainComponent> self(this);
    promptToLeaveCurrentProject(
        [self]
        {
            // The inner callback uses self without a test because launchOpenChooser makes that
            // test just before it calls onChosen.
            if (self != nullptr)
                self->launchOpenChooser("Choose a kit to open...", Settings::getInstance().lastKitFolder,
                                        "*.k-studio-kit", [self](const auto& kit) { self->loadKit(kit); });
        },
        {});
}

void MainComponent::chooseProjectToOpen()
{
    juce::Component::SafePointer<MainComponent> self(this);
    // One chooser serves both kinds of document. A file that is not a kit goes to loadChopping
    // with true, which lets the loaded sound close the open kit.
    launchOpenChooser("Choose a file to open...", Settings::getInstance().lastSoundFolder, "*.k-studio;*.k-studio-kit",
                      [self](const std::filesystem::path& chosen)
                      {
                          // The kit test is exact: "X.K-STUDIO-KIT" goes to the sound loader.
                          if (chosen.extension() == ".k-studio-kit")
                              self->loadKit(chosen);
                          else
                              self->loadChopping(chosen, true);
                      });
}

// The chooser is held in a member because launchAsync returns at once, and a local one would be
// destroyed with its dialog still up. The last constructor argument asks for JUCE's own dialog
// instead of the system's.
void MainComponent::launchOpenChooser(const juce::String& title, const std::string& folder,
                                      const juce::String& patterns,
                                      std::function<void(const std::filesystem::path&)> onChosen)
{
    fileChooser = std::make_unique<juce::FileChooser>(title, chooserStartFolder(folder), patterns, false);
    juce::Component::SafePointer<MainComponent> self(this);
    fileChooser->launchAsync(juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles,
                             [self, onChosen = std::move(onChosen)](const juce::FileChooser& chooser)
                             {
                                 if (self == nullptr)
                                     return;
                                 // Closed without a file: a draft the user chose to discard stays.
                                 if (const auto chosen = chooser.getResult(); chosen == juce::File())
                                     self->pendingDraftDiscard.clear();
                                 else
                                     onChosen(pathOf(chosen));
                             });
}

// Sorts a kit file three ways: a valid one is opened at once, one that parses but fails validation
// is offered for conversion, and anything else ends in the catch block as a message. Exceptions
// from openKitDocument end there too, so it can throw freely when called from here.
void MainComponent::loadKit(const std::filesystem::path& kitFile)
{
    // Each load takes a new number and hands it to convertKitFile with the file, so a conversion
    // agreed to for an earlier load carries an older number than kitLoadGeneration. A conversion
    // question still up from an earlier load is closed as well.
    const auto generation = ++kitLoadGeneration;
    migrationBox.close();
    try
    {
        // Only a regular file is read: a pipe or a device named like a kit would block the window.
        std::error_code error;
        // The error_code overload does not throw. A missing file or an unreadable folder gives
        // false and ends in the same message.
        if (kitFile.empty() || !std::filesystem::is_regular_file(kitFile, error))
            throw std::runtime_error("The kit file does not exist.");
        const auto text = fileOf(kitFile).loadFileAsString();
        rapidjson::Document document;
        if (parseJson(document, text.toStdString()).IsError())
            throw std::runtime_error("The kit file is not valid JSON.");
        // A false result is not an error here: it leads to the conversion question below.
        if (kitdocument::validate(document))
        {
            openKitDocument(kitFile);
            return;
        }
        juce::Component::SafePointer<MainComponent> self(this);
        // The file, its text and the generation are captured by value because the answer may come
        // after this method has returned. The conversion gets the very text that was tested above.
        kitdocument::confirmMigration(
            *this, migrationBox,
            [self, generation, kitFile, text]
            {
                if (self != nullptr)
                    self->convertKitFile(generation, kitFile, text);
            },
            [self]
            {
                // Declining opens nothing, so the choice to discard the current draft is
                // withdrawn, as it is after a failed load.
                if (self != nullptr)
                    self->pendingDraftDiscard.clear();
            });
    }
    catch (const std::exception& error)
    {
        pendingDraftDiscard.clear();
        showMessageBox(loadTitle(kitFile), error.what(), juce::MessageBoxIconType::WarningIcon);
    }
}

// Works in two halves. The lock, the read, the validation and the completion of the file come
// first and may throw while currentKitPath, draftLock and kitLock still describe the old kit. The
// window's own state is switched only after that. A freshly taken lock lives in a local until the
// end, so an exception releases it.
void MainComponent::openKitDocument(const std::filesystem::path& kitFile, const std::filesystem::path& rememberFolder)
{
    const auto dataFolder = Settings::getInstance().applicationDataFolder();
    const bool draft = kitdocument::isManagedDraftFolder(kitFile, dataFolder);
    std::shared_ptr<kovani::platform::FileLock> lock;
    // Filled when the lock could not really be taken although a non-null pointer came back.
    // Opening then goes on and the reason is shown at the end, while a null pointer refuses the
    // kit.
    std::string whyUnlocked;
    if (draft)
    {
        // The draft open here already holds its lock; a second FileLock on the
        // same file would conflict with it.
        lock = draftLock != nullptr && isSameFile(kitFile, currentKitPath) ? draftLock
                                                                           : kitdocument::acquireDraftLock(kitFile);
        if (lock == nullptr)
            throw std::runtime_error("This unfinished kit is open in another Studio window.");
    }
    else
    {
        // Every edit is written through: a kit open in two instances would lose edits.
        lock = kitLock != nullptr && isSameFile(kitFile, currentKitPath)
                   ? kitLock
                   : kitdocument::acquireKitLock(kitFile, dataFolder, &whyUnlocked);
        if (lock == nullptr)
            throw std::runtime_error("This kit is open in another Studio window.");
    }

    // Read only once the lock is held, so another window that respects the lock cannot change the
    // file between this read and the opening. The text loadKit read earlier is not reused.
    auto read = readJsonDocument(kitFile);
    auto& document = *read;
    // Tested again because the file may have changed since loadKit looked at it, and because this
    // method reads its own copy.
    if (!kitdocument::validate(document))
        throw std::runtime_error("This kit needs conversion before it can be opened");
    const auto file = fileOf(kitFile);
    bool completed = kitComponent.assignInstrumentNames(document, file);
    // The call stands left of || on purpose. Written as "completed || assign...", a true result
    // from the names step would skip the identities and the images.
    completed = kitComponent.assignInstrumentIdentities(document) || completed;
    completed = assignInstrumentImages(document, file) || completed;
    // The file is rewritten only when one of the three steps filled something in. This has to come
    // before openDocument, which takes the document by move.
    if (completed)
        kitComponent.writeKitFile(kitFile, document);

    kitComponent.openDocument(kitFile, std::move(document));

    emptySoundWorkspace();
    cancelKitPreviewSound();

    // Changed only now because the lock choice above compares kitFile with the old path to see
    // whether the same kit is being reopened.
    currentKitPath = kitFile;
    currentKitName = kitComponent.getKitName();
    if (!draft)
    {
        // A draft's folder is not remembered, as it lies in the application data. Without
        // rememberFolder, /kits/Rock/Rock.k-studio-kit stores /kits/Rock.
        Settings::getInstance().lastKitFolder =
            (rememberFolder.empty() ? kitFile.parent_path() : rememberFolder).string();
        saveSettings();
    }
    tracksView.setReturnToKit(true, currentKitName);
    showKitEditor(true);
    // Runs before the lock members are replaced, so the old draft's lock is still held while the
    // draft is dealt with.
    discardCurrentDraft();
    // One member receives the lock and the other is emptied. Reopening the same document is
    // harmless to its lock, since the local shares ownership with the member.
    draftLock = draft ? lock : nullptr;
    kitLock = draft ? nullptr : std::move(lock);
    // A draft's are cleared at start-up; a saved kit's only now, off the message thread.
    // A quit cancels it between entries.
    if (!draft)
        jobRunner.run(
            [kitFile, step = beforeKitLeftoverStep](kovani::studio::CancellationToken token)
            {
                // The callback returns false to stop. The hook runs before the token is read, so a
                // cancellation made inside the hook counts for that same step.
                kovani::studio::removeStaleWorkOfKit(kitFile,
                                                     [&]
                                                     {
                                                         if (step)
                                                             step(token);
                                                         return !token.isCancelled();
                                                     });
            });
    if (!whyUnlocked.empty())
        showMessageBox("Kit opened without its lock",
                       whyUnlocked + " The kit is open without its lock: another Studio window can open it too, "
                                     "and the two would overwrite each other's edits.",
                       juce::MessageBoxIconType::WarningIcon);
}

// Checks the project on the calling thread, fills a new DrumImporter in a job and hands it to
// finishSoundLoad on the message thread. Until then the current sound stays in place. mayLeaveKit
// is only passed through.
void MainComponent::loadChopping(const std::filesystem::path& soundFile, bool mayLeaveKit)
{
    cancelCurrentOperation();
    try
    {
        std::error_code error;
        const auto size = std::filesystem::is_regular_file(soundFile, error) && !error
                              ? std::filesystem::file_size(soundFile, error)
                              : std::uintmax_t{0};
        // The error is tested beside the size because a failing file_size returns the largest
        // uintmax_t, not 0. A missing file or a folder gets size 0 and fails as well.
        if (error || size == 0)
            throw std::runtime_error("sound file is missing or empty");
        DrumImporter::validateProjectSettings(*readJsonDocument(soundFile), soundFile);

        Settings::getInstance().lastSoundFolder = soundFile.parent_path().string();
        saveSettings();

        soundLoading = true;
        kitComponent.setEnabled(false);
        tracksView.setControlsEnabled(false);
        // While another long operation is busy, the bar and its text belong to it. A negative
        // progress makes a JUCE progress bar show activity without a percentage.
        if (!busy)
        {
            progress = -1.0;
            setProgressText("loading waveform ... ");
        }

        juce::Component::SafePointer<MainComponent> self(this);
        // Read after cancelCurrentOperation at the top, so the number belongs to this load.
        const auto generation = operationGeneration;
        currentOperation = jobRunner.run(
            [self, generation, soundFile, mayLeaveKit](kovani::studio::CancellationToken token)
            {
                auto sound = std::make_shared<DrumImporter>(false);
                std::string failure;
                try
                {
                    // The loader wants a progress variable, but nobody reads this one, as the bar
                    // shows no percentage.
                    double unread = 0.0;
                    sound->loadProject(soundFile, unread, [token] { return token.isCancelled(); }, {});
                }
                catch (const std::exception& error)
                {
                    // The error crosses to the message thread as text. finishSoundLoad takes an
                    // empty string for success.
                    failure = error.what();
                }
                if (token.isCancelled())
                    return;
                juce::MessageManager::callAsync(
                    [self, generation, soundFile, mayLeaveKit, sound, failure]
                    {
                        // The token test on the job thread is not enough: another operation can
                        // start after this call is posted and before it runs. The generation
                        // catches that case.
                        if (self != nullptr && self->operationGeneration == generation)
                            self->finishSoundLoad(soundFile, mayLeaveKit, sound, failure);
                    });
            });
        updateProgressBarVisibility();
        resized();
    }
    catch (const std::exception& error)
    {
        cancelCurrentOperation();
        pendingDraftDiscard.clear();
        if (!busy)
            setProgressText({});
        showMessageBox(loadTitle(soundFile), error.what(), juce::MessageBoxIconType::WarningIcon);
    }
}

void MainComponent::finishSoundLoad(const std::filesystem::path& soundFile, bool mayLeaveKit,
                                    const std::shared_ptr<DrumImporter>& sound, const std::string& failure)
{
    endSoundLoading();
    if (!failure.empty())
    {
        pendingDraftDiscard.clear();
        showMessageBox("Cannot load sound", failure, juce::MessageBoxIconType::WarningIcon);
        return;
    }

    // Both listeners leave the old importer while the member still points to it. The view is
    // cleared before the assignment too, since that may drop the old importer's last owner.
    importer->removeListener(this);
    importer->removeListener(soundPlayer.get());
    tracksView.clear();
    importer = sound;
    tracksView.setImporter(importer);
    importer->addListener(this);
    importer->addListener(soundPlayer.get());
    currentSoundPath = soundFile;

    const auto trackCount = importer->tracks != nullptr ? importer->tracks->size() : 0;
    if (trackCount == 0)
        trackImportMode.reset();
    else
        trackImportMode = importer->individualWav ? DrumImporter::TrackImportMode::individualWavs
                                                  : DrumImporter::TrackImportMode::longWav;
    for (std::size_t i = 0; i < trackCount; ++i)
        tracksView.addTrack(static_cast<int>(i), importer->individualWav);

    // Set once the listeners are attached and the track rows exist, so the updates below find the
    // view complete.
    importer->notifyListeners = true;
    importer->updateInfo();
    importer->updateTracksLoad();
    importer->updateSamplesStats();
    importer->updateFatSamples();

    if (mayLeaveKit)
    {
        // The kit stays open when the sound lies in its folder. With /kits/Rock/Rock.k-studio-kit
        // open, /kits/Rock/Snare/Snare.k-studio keeps it and /sounds/Snare.k-studio closes it.
        if (currentKitPath.empty() || !isInsideFolder(soundFile, currentKitPath.parent_path()))
        {
            cancelKitPreviewSound();
            kitComponent.clearKit();
            currentKitPath.clear();
            currentKitName.clear();
            tracksView.setReturnToKit(false, {});
            discardCurrentDraft();
            // Released after discardCurrentDraft, so a draft is still locked while it is handled.
            draftLock.reset();
            kitLock.reset();
        }
        else
        {
            discardCurrentDraft();
        }
        showKitEditor(false);
    }
    resized();
}

// Opens a sound of the current kit. The view is switched and emptied before the load, so a failed
// load leaves an empty workspace, and false keeps the kit with its lock.
void MainComponent::openKitSound(const std::filesystem::path& soundProject)
{
    juce::Component::SafePointer<MainComponent> self(this);
    promptToSaveUnsavedChanges(
        [self, soundProject]
        {
            if (self == nullptr)
                return;
            self->showKitEditor(false);
            self->emptySoundWorkspace();
            self->loadChopping(soundProject, false);
        },
        {});
}
