// The preset bar's Save, Save As and Load: the name prompt, the file dialogs,
// the replace confirmation and the writes.
#include "pluginhost/bulkscreens/BulkPluginCaptureComponent.h"

#include "pluginhost/bulk/PresetFileWriting.h"
#include "pluginhost/screens/GuiCallbackGuard.h"

#include <stdexcept>

namespace kovani::pluginhost
{
namespace
{
using SafeScreen = juce::Component::SafePointer<BulkPluginCaptureComponent>;
} // namespace

// Chooses between three outcomes: the name prompt when no preset is selected or loaded, a write to
// the loaded file when it is also the selected one, and otherwise a status message that writes
// nothing.
void BulkPluginCaptureComponent::savePreset()
{
    if (isBusy())
        return;
    // Item ids run one above the index into presets, because a combo box reports id 0 for no
    // selection. Id 3 gives presets[2]; no selection gives -1 and leaves chosen null.
    const auto index = presetChooser.getSelectedId() - 1;
    const auto* chosen =
        index >= 0 && index < static_cast<int>(presets.size()) ? &presets[static_cast<std::size_t>(index)] : nullptr;
    if (chosen == nullptr && loadedPresetFile == juce::File())
    {
        showPresetNamePrompt();
        return;
    }
    // The selected preset must be the one loaded. Otherwise picking another entry without loading
    // it and pressing Save would overwrite that entry with the settings on the screen. A loaded
    // file that has since disappeared also falls through to the message.
    if (chosen != nullptr && chosen->file == loadedPresetFile && !chosen->isFactory && !loadedPresetIsFactory &&
        loadedPresetFile.existsAsFile())
    {
        if (presetStore.isUserPreset(loadedPresetFile))
            saveUserPreset(configuration.name, loadedPresetFile);
        else
            // A remembered profile is often a file others share: replacing it is asked first.
            confirmPresetReplacement({this, 0, true, collectConfiguration()}, loadedPresetFile);
        return;
    }
    setStatus("Load the selected preset before saving changes, or use Save As to create a new preset.");
}

// Returns as soon as the prompt is up; the saving happens in the callback, with an empty file so
// that saveUserPreset creates a new preset.
void BulkPluginCaptureComponent::showPresetNamePrompt()
{
    auto* prompt = new juce::AlertWindow("Save bulk capture preset", "Choose a name for this configuration.",
                                         juce::MessageBoxIconType::NoIcon);
    prompt->addTextEditor("name", configuration.name);
    prompt->addButton("Save", 1, juce::KeyPress(juce::KeyPress::returnKey));
    prompt->addButton("Cancel", 0, juce::KeyPress(juce::KeyPress::escapeKey));
    // Screen and prompt are both held weakly, since either may be gone when the answer arrives.
    // isBusy is asked again because an operation may have begun while the prompt was open.
    auto answered =
        [screen = SafeScreen(this), prompt = juce::Component::SafePointer<juce::AlertWindow>(prompt)](int result)
    {
        guardGuiCallback("saving a capture preset",
                         [&]
                         {
                             if (result == 1 && screen != nullptr && prompt != nullptr && !screen->isBusy())
                                 screen->saveUserPreset(prompt->getTextEditorContents("name"), juce::File());
                         });
    };
    // The last argument makes the window delete itself once dismissed, which is why the plain new
    // above has no matching delete. The callback runs before that deletion, so the text editor can
    // still be read.
    prompt->enterModalState(true, juce::ModalCallbackFunction::create(std::move(answered)), true);
}

// An empty file means a new preset, any other file an update of that user preset. The checks and
// the write throw on failure and come before the members change, so a failed save keeps the old
// name and loaded file.
void BulkPluginCaptureComponent::saveUserPreset(const juce::String& name, const juce::File& file)
{
    try
    {
        auto collected = collectConfiguration();
        collected.name = name.trim();
        // Serialised before the folder is created, so a configuration that cannot be written out
        // leaves the disk untouched.
        const auto text = BulkCapturePresetStore::serialisePreset(collected);
        const auto userDirectory = weaklyCanonicalPath(presetStore.userDirectory);
        for (const auto& directory : presetStore.factoryDirectories)
            if (isInsideDirectory(userDirectory, weaklyCanonicalPath(directory)))
                throw std::runtime_error("Cannot save bulk capture presets into a factory directory");
        const bool update = file != juce::File();
        if (update && !presetStore.isUserPreset(file))
            throw std::runtime_error("Only an existing user bulk capture preset may be updated");
        if (const auto created = presetStore.userDirectory.createDirectory(); created.failed())
            throw std::runtime_error(created.getErrorMessage().toStdString());

        const auto destination = update ? file : newUserPresetFile(presetStore.userDirectory, collected.name);
        writeUserPresetText(text, destination, update);

        configuration.name = collected.name;
        loadedPresetFile = destination;
        loadedPresetIsFactory = false;
        // Selecting the file just recorded as loaded is what lets the next Save meet savePreset's
        // condition and update it directly.
        rebuildPresetList(destination);
        setInformationStatus("Saved preset '" + collected.name + "'.");
    }
    catch (const std::exception& error)
    {
        setStatus(juce::String::fromUTF8(error.what()));
    }
}

// Opens the dialog and returns; handleChosenPresetFile continues with the answer. Both saving and
// loading need a loaded plug-in.
void BulkPluginCaptureComponent::choosePresetFile(bool save)
{
    if (isBusy() || session.getPluginInstance() == nullptr)
        return;
    endAudition();
    try
    {
        // The configuration is collected before the dialog opens, so a save writes the settings as
        // they stood then.
        PendingPresetDialog pending{this, 0, save, collectConfiguration()};
        const auto folder = presetDialogStartFolder(
            lastPresetFolder, juce::File::getSpecialLocation(juce::File::userDocumentsDirectory), save);
        const auto initial = save ? proposedProfileFile(folder, pending.snapshot.name) : folder;

        // Must precede the lambda, which copies pending. If the counter goes from 4 to 5, the
        // answer carries 5; handling it moves the counter to 6, so a repeated answer with 5 is
        // ignored.
        pending.generation = ++fileDialogGeneration;
        fileDialogOpen = true;
        updateControls();

        const juce::String title = save ? "Save capture preset as..." : "Load capture preset";
        const auto flags = (save ? juce::FileBrowserComponent::saveMode : juce::FileBrowserComponent::openMode) |
                           juce::FileBrowserComponent::canSelectFiles;
        auto answer = [pending](juce::File chosen) {
            guardGuiCallback("choosing a capture preset file",
                             [&] { handleChosenPresetFile(pending, std::move(chosen)); });
        };
        if (chooseFileHook)
        {
            chooseFileHook(title, initial, flags, std::move(answer));
            return;
        }
        // Held in a member because launchAsync returns at once and the chooser has to live until
        // the user answers.
        fileChooser = std::make_unique<juce::FileChooser>(title, initial, "*.json", false, false, nullptr);
        fileChooser->launchAsync(flags, [answer](const juce::FileChooser& chooser) { answer(chooser.getResult()); });
    }
    catch (const std::exception& error)
    {
        // Moving the counter on voids an answer that might still arrive from the failed attempt.
        ++fileDialogGeneration;
        fileDialogOpen = false;
        setStatus(juce::String::fromUTF8(error.what()));
        updateControls();
    }
}

// Static, because the screen may have been destroyed before the answer comes; it is reached only
// through the weak pointer in pending.
void BulkPluginCaptureComponent::handleChosenPresetFile(PendingPresetDialog pending, juce::File chosen)
{
    auto* screen = pending.screen.getComponent();
    if (screen == nullptr || pending.generation != screen->fileDialogGeneration || !screen->fileDialogOpen)
        return;
    ++screen->fileDialogGeneration;
    screen->fileDialogOpen = false;
    // A cancelled dialog answers with an empty file.
    if (chosen == juce::File())
    {
        screen->updateControls();
        return;
    }
    screen->lastPresetFolder = chosen.getParentDirectory();
    if (!pending.save)
    {
        screen->applyPreset(chosen);
        screen->updateControls();
        return;
    }
    try
    {
        // "Kit" becomes "Kit.json", "Kit.JSON" is accepted as it is, and "Kit.txt" is refused.
        // This comes before the existence test so that the test sees the final name.
        if (chosen.getFileExtension().isEmpty())
            chosen = chosen.withFileExtension("json");
        if (!chosen.getFileExtension().equalsIgnoreCase(".json"))
        {
            screen->setStatus("Choose a .json filename for the capture preset.");
            screen->updateControls();
            return;
        }
        // The file name replaces the name in the snapshot: "Kit A.json" is saved as preset "Kit
        // A".
        pending.snapshot.name = chosen.getFileNameWithoutExtension().trim();
        if (isRegularFileNotLink(chosen.getFullPathName()) && !screen->presetStore.isInFactoryDirectory(chosen))
            screen->confirmPresetReplacement(std::move(pending), chosen);
        else
            screen->writePresetFile(std::move(pending.snapshot), chosen, false);
    }
    catch (const std::exception& error)
    {
        screen->setStatus(juce::String::fromUTF8(error.what()));
        screen->updateControls();
    }
}

// Callers arrive with generation 0 or one already used up, so pending is stamped with the current
// counter here; without that the answer would be discarded as stale.
void BulkPluginCaptureComponent::confirmPresetReplacement(PendingPresetDialog pending, const juce::File& file)
{
    pending.screen = this;
    pending.generation = fileDialogGeneration;
    fileDialogOpen = true;
    updateControls();
    const auto options = compat::makeOptionsOkCancel(juce::MessageBoxIconType::WarningIcon, "Replace capture preset?",
                                                     "A file already exists at:\n" + file.getFullPathName() +
                                                         "\n\nReplace it with this capture preset?",
                                                     "Replace", "Cancel", this);
    confirmationBox = compat::showScopedAsync(
        options,
        [pending = std::move(pending), file](int result)
        {
            guardGuiCallback("replacing a capture preset",
                             [&]
                             {
                                 auto* screen = pending.screen.getComponent();
                                 if (screen == nullptr || pending.generation != screen->fileDialogGeneration ||
                                     !screen->fileDialogOpen)
                                     return;
                                 ++screen->fileDialogGeneration;
                                 screen->fileDialogOpen = false;
                                 // Only Replace writes. Any other result just refreshes the
                                 // controls, which writePresetFile otherwise does itself.
                                 if (result == 1)
                                     screen->writePresetFile(pending.snapshot, file, true);
                                 else
                                     screen->updateControls();
                             });
        });
}

// The write comes first and throws on failure, so the name and loaded file change only once it has
// succeeded.
void BulkPluginCaptureComponent::writePresetFile(BulkCaptureConfiguration presetConfiguration, const juce::File& file,
                                                 bool replacementApproved)
{
    try
    {
        writeChosenPresetFile(presetStore, BulkCapturePresetStore::serialisePreset(presetConfiguration), file,
                              replacementApproved);
        configuration.name = presetConfiguration.name;
        loadedPresetFile = file;
        loadedPresetIsFactory = false;
        const auto note = rememberExternalProfile(file);
        rebuildPresetList(file);
        const auto text = "Saved preset '" + presetConfiguration.name + "' to " + file.getFullPathName() + "." + note;
        // A note from rememberExternalProfile turns the message to the error colour, although the
        // preset itself has been written.
        if (note.isEmpty())
            setInformationStatus(text);
        else
            setStatus(text);
    }
    catch (const std::exception& error)
    {
        setStatus(juce::String::fromUTF8(error.what()));
    }
    // Runs after success and failure alike, since the controls were last refreshed while a dialog
    // still counted as open.
    updateControls();
}
} // namespace kovani::pluginhost
