// Share Kit: gathers the open kit and every file it needs into a new folder that
// can be handed to someone else. It never makes the main window busy.
#include <memory>
#include <stdexcept>
#include <string>

#include <fmt/format.h>

#include "app/MainComponent.h"
#include "app/Settings.h"
#include "kitdocument/ShareDestination.h"
#include "platform/WorkRecords.h"

namespace fs = std::filesystem;

// Picks the folder that will hold the shared copy. Unlike the send, a missing kit is answered with
// a message.
void MainComponent::shareButtonClicked()
{
    if (busy)
        return;
    if (currentKitPath.empty())
    {
        showMessageBox("Cannot share kit", "Load a kit before sharing it.", juce::MessageBoxIconType::WarningIcon);
        return;
    }

    const auto remembered = juce::String::fromUTF8(Settings::getInstance().lastKitFolder.c_str());
    // juce::File expects an absolute path, so an empty or relative remembered folder is replaced
    // by the working directory.
    const auto start = remembered.isNotEmpty() && juce::File::isAbsolutePath(remembered)
                           ? juce::File(remembered)
                           : juce::File::getCurrentWorkingDirectory();
    fileChooser = std::make_unique<juce::FileChooser>("Choose where to create the shared kit folder...", start,
                                                      juce::String(), false);
    // Save mode lets the user name a folder that does not exist yet; shareKitInto creates it.
    fileChooser->launchAsync(juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::canSelectDirectories,
                             [this](const juce::FileChooser& chooser)
                             {
                                 const auto chosen = chooser.getResult();
                                 // Tested again because a long operation may have started while
                                 // the dialog was up.
                                 if (busy || chosen == juce::File())
                                     return;
                                 try
                                 {
                                     shareKitInto(chosen);
                                 }
                                 catch (const std::exception& e)
                                 {
                                     showMessageBox("Cannot share kit", e.what(),
                                                    juce::MessageBoxIconType::WarningIcon);
                                 }
                             });
}

// The chosen folder becomes the parent, and the kit goes into a folder below it named by
// shareFolderName. The copying runs in a job that reports back to the message thread without
// setting busy.
void MainComponent::shareKitInto(const juce::File& chosen)
{
    if (!chosen.isDirectory())
        if (const auto created = chosen.createDirectory(); created.failed())
        {
            showMessageBox("Cannot create share destination", created.getErrorMessage().toStdString(),
                           juce::MessageBoxIconType::WarningIcon);
            return;
        }
    // Stored before the copying starts, so it is kept even if the share fails. Load Kit starts its
    // chooser from the same setting.
    Settings::getInstance().lastKitFolder = chosen.getFullPathName().toStdString();
    saveSettings();

    const fs::path parent(chosen.getFullPathName().toStdString());
    const auto name = kovani::studio::shareFolderName(currentKitPath);

    progress = 0.0;
    progressBar.setVisible(true);
    setProgressText("collecting files for sharing ... ");
    resized();

    juce::Component::SafePointer<MainComponent> self(this);
    // The job works on captured copies of the paths, so opening another kit meanwhile does not
    // change what is being shared.
    jobRunner.run(
        [self, kitFile = currentKitPath.string(), parent = parent.string(), name,
         workRecords = kovani::platform::workRecordsFolder(Settings::getInstance().applicationDataFolder())](
            kovani::studio::CancellationToken token)
        {
            // Touched by this job thread only.
            int lastPercent = -1;
            kovani::studio::ProjectShare::Result result;
            std::string error;
            try
            {
                // A folder that cannot be searched is reported before any copying.
                kovani::studio::firstFreeShareFolder(parent, name);
                result = kovani::studio::shareKitIntoFreeFolder(
                    kitFile, parent, name,
                    [self, token, &lastPercent](double fraction)
                    {
                        // Throwing is how the progress callback stops the copying. The catch below
                        // stores the text, but the token test after it returns first, so a
                        // cancelled share shows no message.
                        if (token.isCancelled())
                            throw std::runtime_error("Sharing cancelled");
                        const int percent = static_cast<int>(100.0 * fraction);
                        // Only a new whole percent is posted: 0.501 and 0.509 both give 50 and
                        // cost one message. Starting from -1 lets 0 percent through.
                        if (percent == lastPercent)
                            return;
                        lastPercent = percent;
                        juce::MessageManager::callAsync(
                            [self, token, fraction]
                            {
                                // A long operation that began in the meantime owns the progress
                                // bar, so a late value must not overwrite its progress.
                                if (token.isCancelled() || self == nullptr || self->busy)
                                    return;
                                self->progress = fraction;
                            });
                    },
                    workRecords);
            }
            catch (const std::exception& e)
            {
                // From here on the text decides the outcome: a non-empty error shows the failure
                // message, and the emptied result is not used.
                error = e.what();
                result = {};
            }
            if (token.isCancelled())
                return;
            juce::MessageManager::callAsync(
                [self, token, result, error]
                {
                    // Tested a second time because the share may be cancelled, or the window
                    // closed, after this call was posted.
                    if (token.isCancelled() || self == nullptr)
                        return;
                    auto& main = *self;
                    // Done before success and failure part ways, so the bar goes in both cases
                    // unless a long operation needs it.
                    main.hideProgressUnlessBusy();
                    if (!error.empty())
                    {
                        main.showMessageBox("Cannot share kit", error, juce::MessageBoxIconType::WarningIcon);
                        return;
                    }
                    main.showMessageBox("Kit ready to share",
                                        fmt::format("Copied {} sound files and {} audio files.\n\nOpen this project "
                                                    "to verify it:\n{}",
                                                    result.soundFileCount, result.audioFileCount,
                                                    result.projectFile.string()),
                                        juce::MessageBoxIconType::InfoIcon);
                });
        });
}
