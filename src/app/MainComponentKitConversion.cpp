// Opening a kit of the older format: the conversion prompt, then the conversion
// in place (with its verified backup) and the open of the converted kit.
#include "app/KitConversionPrompt.h"
#include "app/MainComponent.h"
#include "app/Settings.h"

#include <fmt/format.h>

#include "kitdocument/LegacyKitConversion.h"
#include "platform/WorkRecords.h"

// Returns as soon as the box is shown; the answer arrives later through one of the two callbacks.
// The box is kept in the caller's holder, so the caller decides how long that handle lives.
void kitdocument::confirmMigration(juce::Component& parent, kovani::compat::ScopedMessageBox& holder,
                                   std::function<void()> onConfirm, std::function<void()> onCancel)
{
    const auto options = kovani::compat::makeOptionsOkCancel(
        juce::MessageBoxIconType::NoIcon, "Convert kit format?",
        "Each existing sound will become an instrument containing one articulation. Mappings will be left "
        "unassigned.\n\nStudio will save a backup of the original file, then update this kit. Older Studio versions "
        "cannot open the converted kit.",
        "Convert", "Cancel", &parent);
    juce::Component::SafePointer<juce::Component> owner(&parent);
    holder = kovani::compat::showScopedAsync(
        options,
        [owner, onConfirm = std::move(onConfirm), onCancel = std::move(onCancel)](int answer)
        {
            // With the parent gone neither callback runs, since both may refer to it.
            if (owner == nullptr)
                return;
            // Only answer 1, the Convert button, confirms; every other value counts as a cancel.
            // Either callback may be empty.
            const auto& action = answer == 1 ? onConfirm : onCancel;
            if (action)
                action();
        });
}

void MainComponent::convertKitFile(std::uint64_t generation, const std::filesystem::path& kitFile,
                                   const juce::String& readText)
{
    // A changed counter means this request is outdated, so the file stays unconverted.
    if (kitLoadGeneration != generation)
        return;
    try
    {
        kitdocument::convertLegacyKitFile(
            kitFile, readText, {},
            kovani::platform::workRecordsFolder(Settings::getInstance().applicationDataFolder()));
        openKitDocument(kitFile);
    }
    catch (const std::exception& error)
    {
        // The next kit did not open, so a draft marked for deletion on leaving is forgotten here
        // and stays on disk.
        pendingDraftDiscard.clear();
        showMessageBox(fmt::format("Cannot load: {}", kitFile.filename().string()), error.what(),
                       juce::MessageBoxIconType::WarningIcon);
    }
}
