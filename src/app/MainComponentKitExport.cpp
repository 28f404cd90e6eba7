// Export Kit and the kit export job both it and the send commands start: the
// destination chooser, the overwrite question, the job and its result box.
#include <fmt/format.h>

#include "app/KitExportDialogs.h"
#include "app/MainComponent.h"
#include "app/Settings.h"
#include "platform/WorkRecords.h"
#include "studio/transfer/CleanMix.h"
#include "studio/transfer/KitArchive.h"
#include "studio/transfer/KitExportJob.h"
#include "studio/transfer/KitNetworkTransfer.h"

namespace ks = kovani::studio;

// Takes a kit export from the file chooser to the result box. The collected sounds pass from
// exportKitButtonClicked to exportKitSoundFiles, which settles names and target, then to
// startKitExport, which packs everything into one request for a background job. The job reports
// through a shared atomic and through calls posted to the message thread, the last of which is
// finishKitExport. beginLongOperation sets busy, and both exportKitSoundFiles and startKitExport
// return at once while it is set.
void MainComponent::beginLongOperation(const juce::String& text, double initialProgress)
{
    // Each operation gets its own atomic instead of a reset of the old one, so a job that still
    // holds the previous pointer cannot move the new bar.
    sharedProgress = std::make_shared<std::atomic<double>>(initialProgress);
    progress = initialProgress;
    shownProgress = initialProgress;
    busy = true;
    progressBar.setVisible(true);
    setProgressText(text);
    resized();
}

// Usable from a job thread: the text is copied into the posted call, and the component is only
// touched once that call runs on the message thread.
void MainComponent::postProgressText(juce::Component::SafePointer<MainComponent> self, const std::string& text)
{
    juce::MessageManager::callAsync(
        [self, text]
        {
            // The component may have been deleted between posting and running; the SafePointer is
            // then null.
            if (self == nullptr)
                return;
            self->setProgressText(juce::String::fromUTF8(text.c_str()));
            self->progressBar.setVisible(true);
            self->resized();
        });
}

// Failures while collecting, including the empty kit thrown here, end in the same message box, and
// no chooser opens.
void MainComponent::exportKitButtonClicked()
{
    try
    {
        auto instruments = ks::buildKitInstrumentExports(kitComponent.kitDocument, kitComponent.kitPath);
        auto soundFiles = ks::collectKitSoundFiles(instruments);
        if (soundFiles.empty())
            throw std::runtime_error("The kit does not contain any sounds.");
        exportKitSoundFiles(std::move(soundFiles), kitComponent.getKitPicturePath(), std::move(instruments));
    }
    catch (const std::exception& error)
    {
        showMessageBox("Cannot export kit", error.what(), juce::MessageBoxIconType::WarningIcon);
    }
}

// The chooser is asynchronous, so sounds, picture, instruments and both names are moved into its
// callback. The names are settled before it opens, so they stay the same whatever happens to the
// current kit meanwhile.
void MainComponent::exportKitSoundFiles(std::vector<std::filesystem::path> soundFiles, std::filesystem::path kitPicture,
                                        std::vector<ks::KitInstrumentExport> instruments)
{
    if (busy)
        return;
    try
    {
        auto exportName = ks::kitExportName(currentKitName, currentKitPath);
        // An unnamed kit uses the export name for both, so the kit name follows whatever
        // kitExportName worked out.
        auto kitName = currentKitName.isNotEmpty() ? currentKitName.toStdString() : exportName;
        // The chooser starts in the folder that holds the kit file, or in Documents when no kit
        // path is set.
        const auto startFolder = currentKitPath.empty()
                                     ? juce::File::getSpecialLocation(juce::File::userDocumentsDirectory)
                                     : juce::File(juce::String(currentKitPath.parent_path().string()));
        const auto initialFile = startFolder.getChildFile(juce::String(exportName) + ".kit-zip");
        // Held in a member because launchAsync returns before the user has chosen; a local chooser
        // would be destroyed at the end of this method.
        fileChooser =
            std::make_unique<juce::FileChooser>(juce::String::fromUTF8("Export kit \u2014 choose where to save"),
                                                initialFile, "*.kit-zip", false, false, nullptr);
        juce::Component::SafePointer<MainComponent> self(this);
        fileChooser->launchAsync(
            juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::canSelectFiles,
            [self, soundFiles = std::move(soundFiles), kitPicture = std::move(kitPicture),
             exportName = std::move(exportName), kitName = std::move(kitName),
             instruments = std::move(instruments)](const juce::FileChooser& chooser)
            {
                // No result means the user cancelled. Nothing has to be undone, as progress has
                // not started yet.
                if (self == nullptr || chooser.getResults().isEmpty())
                    return;
                try
                {
                    const auto chosen = std::filesystem::path(chooser.getResult().getFullPathName().toStdString());
                    // The overwrite question and the export both use this archive path rather than
                    // the raw choice, so they cannot disagree about the target.
                    const auto archive = ks::kitArchiveForChosenFile(chosen);
                    // Captures copies, since the overwrite question may call it after the chooser
                    // callback has returned.
                    auto start =
                        [self, soundFiles, kitPicture, archive, exportName, kitName, instruments](bool overwrite)
                    {
                        if (self == nullptr)
                            return;
                        // The surrounding try no longer covers a call made later from the
                        // overwrite question, so this one catches for itself.
                        try
                        {
                            self->startKitExport(soundFiles, kitPicture, archive, exportName, kitName, overwrite,
                                                 instruments, nullptr);
                        }
                        catch (const std::exception& error)
                        {
                            // startKitExport may throw after beginLongOperation, so the progress
                            // state is cleared before the message.
                            self->clearProgress();
                            self->showMessageBox("Cannot export kit", error.what(),
                                                 juce::MessageBoxIconType::WarningIcon);
                        }
                    };
                    const juce::File archiveFile(juce::String(archive.string()));
                    if (!ks::kitArchiveTargetExists(archiveFile))
                        start(false);
                    else
                        ks::confirmKitExportOverwrite(*self, self->messageBox, archiveFile, start);
                }
                catch (const std::exception& error)
                {
                    self->showMessageBox("Cannot export kit", error.what(), juce::MessageBoxIconType::WarningIcon);
                }
            });
    }
    catch (const std::exception& error)
    {
        showMessageBox("Cannot export kit", error.what(), juce::MessageBoxIconType::WarningIcon);
    }
}

// Serves both kinds of export: a null transfer writes the archive, a non-null one sends the kit.
void MainComponent::startKitExport(std::vector<std::filesystem::path> soundFiles, std::filesystem::path kitPicture,
                                   std::filesystem::path archiveFile, std::string exportName, std::string kitName,
                                   bool overwriteArchive, std::vector<ks::KitInstrumentExport> instruments,
                                   std::shared_ptr<ks::KitNetworkTransfer> transfer)
{
    // Checked again because another operation may have started while the chooser or the overwrite
    // question was open.
    if (busy)
        return;

    std::string mixText;
    try
    {
        // Prepared before beginLongOperation, so a failure can return without any progress state
        // to undo.
        mixText = cleanmix::ensureValid(Settings::getInstance().cleanMixPath());
    }
    catch (const std::exception& error)
    {
        showMessageBox("Cannot export kit", fmt::format("Could not prepare clean.mix.json:\n{}", error.what()),
                       juce::MessageBoxIconType::WarningIcon);
        return;
    }

    ks::KitExportRequest request;
    request.exportRoot = ks::newKitExportRoot();
    request.workRecords = kovani::platform::workRecordsFolder(Settings::getInstance().applicationDataFolder());
    request.soundFiles = std::move(soundFiles);
    request.kitPicture = std::move(kitPicture);
    request.archiveFile = std::move(archiveFile);
    request.exportName = std::move(exportName);
    request.kitName = std::move(kitName);
    request.overwriteArchive = overwriteArchive;
    request.instruments = std::move(instruments);
    request.transfer = std::move(transfer);
    request.mixText = std::move(mixText);

    // Both flags are read now because the request is moved into the job below, which leaves its
    // transfer pointer empty here.
    const bool send = request.transfer != nullptr;
    const bool selection = send && request.transfer->selectionMode;
    // Must come before the job is created: the job captures the sharedProgress made by this call.
    beginLongOperation(selection ? "exporting selection ... " : "exporting kit ... ", 0.0);
    sendingToDevice = send;
    sendingSelection = selection;
    archivingKit = !send;

    juce::Component::SafePointer<MainComponent> self(this);
    auto token = jobRunner.run(
        [self, request = std::move(request), shared = sharedProgress](ks::CancellationToken jobToken)
        {
            const auto showStatus = [self](const std::string& text) { postProgressText(self, text); };
            auto outcome = ks::runKitExportJob(request, jobToken, *shared, showStatus);
            // A cancelled archive export ends without a result box. A cancelled send still posts
            // its outcome, which finishKitExport shows under its own title.
            if (request.transfer == nullptr && jobToken.isCancelled())
                return;
            juce::MessageManager::callAsync(
                [self, outcome = std::move(outcome)]
                {
                    if (self != nullptr)
                        self->finishKitExport(outcome);
                });
        });
    // Kept only for sends, where Cancel Kit Transfer uses it. The finish is posted to the message
    // thread, so it cannot run before this assignment.
    if (send)
        kitTransfer = token;
}

void MainComponent::finishKitExport(const ks::KitExportOutcome& outcome)
{
    clearProgress();
    // A null transfer in the outcome marks an archive export, which has its own result box.
    if (outcome.transfer == nullptr)
    {
        ks::showKitExportResult(*this, messageBox, juce::File(juce::String(outcome.archiveFile.string())),
                                outcome.succeeded, juce::String::fromUTF8(outcome.summary.c_str()));
        return;
    }
    // Cancelled is tested first, so it decides the title whatever the succeeded flag says.
    const char* title = outcome.cancelled   ? "Kit transfer cancelled"
                        : outcome.succeeded ? (outcome.selection ? "Selection sent to kovani" : "Kit sent to kovani")
                                            : "Kit transfer failed";
    // A send that succeeded but carries a device note gets the warning icon, so the note is not
    // missed.
    const bool plain = outcome.succeeded && !outcome.deviceNote;
    showMessageBox(title, outcome.summary,
                   plain ? juce::MessageBoxIconType::InfoIcon : juce::MessageBoxIconType::WarningIcon);
}
