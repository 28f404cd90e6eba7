// Export Sound (the open sound to a ".sound-zip" the user names) and Export
// Selection (the sounds behind the kit editor's selection, beside the kit file).
#include <fmt/format.h>

#include "app/KitExportDialogs.h"
#include "app/MainComponent.h"
#include "app/Settings.h"
#include "log/Log.h"
#include "platform/WorkRecords.h"
#include "studio/transfer/SoundArchiveExport.h"

namespace ks = kovani::studio;

namespace
{
// Remembers the chosen folder for the next sound chooser. A configuration file
// that cannot be read at this moment must not cost the user the export: the
// problem is returned as a sentence for the export's closing box.
std::string rememberSoundFolder(const std::filesystem::path& folder)
{
    try
    {
        auto& settings = Settings::getInstance();
        settings.lastSoundFolder = folder.string();
        settings.save();
        return {};
    }
    catch (const std::exception& error)
    {
        logLine(LogLevel::warn, "could not remember the sound folder: {}", loggedText(error.what()));
        return fmt::format("\n\nThe folder could not be remembered for the next export: {}", error.what());
    }
}
} // namespace

void MainComponent::exportButtonClicked()
{
    // The chooser is not opened while a sound loads or another operation runs. exportSoundTo
    // checks both again, because either may start while the user is still choosing.
    if (soundLoading || busy)
        return;
    const auto start = chooserStartFolder(Settings::getInstance().lastSoundFolder);
    fileChooser =
        std::make_unique<juce::FileChooser>("Exporting to file ...", start, "*.sound-zip", false, false, nullptr);
    // The callbacks below run after this method has returned, so they reach the component only
    // through this pointer, which is null once the component is deleted.
    juce::Component::SafePointer<MainComponent> self(this);
    // The chooser's own overwrite warning would ask about the typed name; the
    // question below asks about the archive that is really written.
    fileChooser->launchAsync(
        juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::canSelectFiles,
        [self](const juce::FileChooser& chooser)
        {
            // An empty result list means that the chooser was cancelled.
            if (self == nullptr || chooser.getResults().isEmpty())
                return;
            try
            {
                const auto chosen = std::filesystem::path(chooser.getResult().getFullPathName().toStdString());
                // The archive path can differ from the typed one, so the existence check, the
                // question and the export all use this derived path.
                const auto archive = ks::soundArchiveForChosenFile(chosen);
                // The folder is remembered before the export starts, whatever its outcome. A
                // problem here travels along as text and is appended to the closing message.
                const auto settingsProblem = rememberSoundFolder(archive.parent_path());
                // A free name is exported at once; only a taken one needs the question.
                if (!ks::soundArchiveTargetExists(archive))
                {
                    self->exportSoundTo(archive, settingsProblem);
                    return;
                }
                ks::confirmSoundExportOverwrite(*self, self->messageBox, juce::File(juce::String(archive.string())),
                                                [self, archive, settingsProblem](bool)
                                                {
                                                    if (self != nullptr)
                                                        self->exportSoundTo(archive, settingsProblem);
                                                });
            }
            catch (const std::exception& error)
            {
                self->showMessageBox("Cannot export sound", error.what(), juce::MessageBoxIconType::WarningIcon);
            }
        });
}

// Starts the export as a background job and reports its end in a message box. The job works on its
// own importer copy and carries what it needs by value, since this method returns long before the
// job ends. settingsProblem is empty, or a sentence to add to the box.
void MainComponent::exportSoundTo(const std::filesystem::path& archive, const std::string& settingsProblem)
{
    if (busy || soundLoading)
        return;
    try
    {
        // The job works on a copy: edits made while it runs stay out of the archive.
        auto copy = std::make_shared<DrumImporter>(false);
        *copy = *importer;
        beginLongOperation("exporting preset ... ", 0.0);
        juce::Component::SafePointer<MainComponent> self(this);
        // The records folder is worked out here, while the capture is built, so the job itself
        // does not touch the settings object.
        jobRunner.run(
            [self, copy, archive, settingsProblem, shared = sharedProgress,
             workRecords = kovani::platform::workRecordsFolder(Settings::getInstance().applicationDataFolder())](
                ks::CancellationToken token)
            {
                int samples = 0;
                std::string error;
                // The outer catch covers only the set-up, as this code runs after the outer try
                // block has been left. A failure is therefore turned into text that the message
                // callback can show.
                try
                {
                    samples = ks::exportSoundArchive(*copy, archive, *shared, workRecords);
                }
                catch (const std::exception& failure)
                {
                    error = failure.what();
                    samples = 0;
                }
                // A cancelled job posts nothing: no box appears, and the busy flag and the
                // progress are not touched from here. The check comes after the export call, so it
                // also silences a failure that was caught above.
                if (token.isCancelled())
                    return;
                // Components may only be touched on the message thread, so the result is handed
                // over there.
                juce::MessageManager::callAsync(
                    [self, samples, error, settingsProblem, archive]
                    {
                        // The component may have been deleted between the posting and this call.
                        if (self == nullptr)
                            return;
                        // The busy flag is cleared before the box is shown, so a new export can
                        // start while the box is still open.
                        self->busy = false;
                        self->progress = 0.0;
                        self->setProgressText({});
                        // Empty error text stands for success. A finished export still gets the
                        // warning icon when the folder could not be remembered.
                        if (error.empty())
                            self->showMessageBox("Export finished",
                                                 ks::soundExportFinishedText(samples, archive) + settingsProblem,
                                                 settingsProblem.empty() ? juce::MessageBoxIconType::InfoIcon
                                                                         : juce::MessageBoxIconType::WarningIcon);
                        else
                            self->showMessageBox("Export failed", error + settingsProblem,
                                                 juce::MessageBoxIconType::WarningIcon);
                    });
            });
    }
    catch (const std::exception& error)
    {
        // Reached when copying the importer or starting the job throws. No callback will follow in
        // that case, so the busy state is undone here.
        busy = false;
        resetProgressBar();
        showMessageBox("Cannot export sound", error.what() + settingsProblem, juce::MessageBoxIconType::WarningIcon);
    }
}

// Gathers the kit editor's current selection into one value, lets selectedSoundFiles turn it into
// file paths, and hands those to the shared batch export. An empty result ends here with a
// message, before any operation begins.
void MainComponent::exportSelectionButtonClicked()
{
    ks::KitSoundSelection selection;
    selection.instrument = kitComponent.selectedInstrument;
    selection.groupArticulation = kitComponent.articulationPanel.selectedGroup;
    selection.articulation = kitComponent.selectedArticulation;
    selection.selectedSound = kitComponent.getSelectedSoundPath();
    selection.padInstruments = kitComponent.getSelectedInstrumentIndices();
    auto files = ks::selectedSoundFiles(kitComponent.kitDocument, kitComponent.kitPath, selection);
    if (files.empty())
    {
        showMessageBox("Cannot export selection", "No sounds are selected.", juce::MessageBoxIconType::WarningIcon);
        return;
    }
    exportSoundFiles(std::move(files), "exporting selection ... ", "selection export finished",
                     "Selection export failed");
}

// Exports several sounds in one background job, into the folder of the open kit. The texts come
// from the caller, so the titles fit the command that started it. Unlike exportSoundTo it reads
// sound files from disk, not the sound open in the editor.
void MainComponent::exportSoundFiles(std::vector<std::filesystem::path> soundFiles, const std::string& progressText,
                                     const std::string& finishedTitle, const std::string& failedTitle)
{
    if (busy)
        return;
    // A kit that was never saved has an empty path, and so an empty parent folder.
    const auto destination = currentKitPath.parent_path();
    if (destination.empty())
    {
        // A relative destination would put the archives wherever the process runs.
        showMessageBox("Cannot export selection", "Save the kit first: the archives are written beside the kit file.",
                       juce::MessageBoxIconType::WarningIcon);
        return;
    }
    try
    {
        beginLongOperation(juce::String::fromUTF8(progressText.c_str()), 0.0);
        juce::Component::SafePointer<MainComponent> self(this);
        // The token is not kept: "Cancel Kit Transfer" is for sends only.
        jobRunner.run(
            [self, shared = sharedProgress, soundFiles = std::move(soundFiles), destination, finishedTitle, failedTitle,
             workRecords = kovani::platform::workRecordsFolder(Settings::getInstance().applicationDataFolder())](
                ks::CancellationToken token)
            {
                // The index counts from zero and the display from one: index 0 of 3 reads "1/3".
                const auto onSoundStarted = [self](std::size_t index, std::size_t count, const std::string& name)
                { postProgressText(self, fmt::format("exporting sound {}/{}: {} ... ", index + 1, count, name)); };
                auto outcome =
                    ks::exportSoundFiles(soundFiles, destination, token, *shared, onSoundStarted, workRecords);
                // A cancelled batch shows no report, and its progress display is not cleared from
                // here.
                if (outcome.cancelled)
                    return;
                // The report is built here, in the job, while the captures are made; the message
                // thread only shows the finished text.
                juce::MessageManager::callAsync(
                    [self, report = ks::soundFilesExportReport(outcome, destination), clean = outcome.problems.empty(),
                     finishedTitle, failedTitle]
                    {
                        if (self == nullptr)
                            return;
                        self->clearProgress();
                        // Title and icon are chosen separately. A batch that finished with some
                        // problems keeps the finished title but gets the warning icon.
                        self->showMessageBox(report.failed ? failedTitle : finishedTitle, report.text,
                                             clean ? juce::MessageBoxIconType::InfoIcon
                                                   : juce::MessageBoxIconType::WarningIcon);
                    });
            });
    }
    catch (const std::exception& error)
    {
        // The progress shown by beginLongOperation is taken down here, because a job that did not
        // start posts no callback to do it.
        clearProgress();
        showMessageBox("Cannot export selection", error.what(), juce::MessageBoxIconType::WarningIcon);
    }
}
