/*
 * Builds the boxes that ask before an archive is overwritten or report how an export went, and
 * decides whether a kit must be saved before it is sent. Both overwrite questions differ only in
 * title and wording and share one helper. The boxes are asynchronous: each function returns while
 * its box is open, and the answer arrives later in a lambda that first checks that the owning
 * component still exists. The save-then-send step follows the same pattern, with a save in place
 * of a box.
 */
#include "app/KitExportDialogs.h"

#include "platform/FileReveal.h"

namespace kovani::studio
{
namespace
{
// The callback is only ever called with true: Cancel, a closed box or a vanished parent calls
// nothing, so a caller cannot count on it to undo work prepared before the question.
void confirmOverwrite(juce::Component& parent, kovani::compat::ScopedMessageBox& messageBox, const juce::String& title,
                      const juce::String& message, std::function<void(bool)> callback)
{
    const auto options = juce::MessageBoxOptions()
                             .withIconType(juce::MessageBoxIconType::WarningIcon)
                             .withTitle(title)
                             .withMessage(message)
                             .withButton("Overwrite")
                             .withButton("Cancel")
                             .withAssociatedComponent(&parent);
    // A plain reference captured here could dangle, since the parent may be deleted while the box
    // is open; the safe pointer turns null instead.
    juce::Component::SafePointer<juce::Component> owner(&parent);
    messageBox = kovani::compat::showScopedAsync(options,
                                                 [owner, callback = std::move(callback)](int result)
                                                 {
                                                     // Buttons count from 1 in the order they were added,
                                                     // so 1 is "Overwrite".
                                                     if (result == 1 && owner != nullptr && callback)
                                                         callback(true);
                                                 });
}
} // namespace

void showKitExportResult(juce::Component& owner, kovani::compat::ScopedMessageBox& messageBox,
                         const juce::File& archiveFile, bool succeeded, const juce::String& details,
                         std::function<void(const juce::File&)> reveal)
{
    // Without a handler from the caller, the platform's file manager shows the archive.
    if (!reveal)
        reveal = [](const juce::File& file)
        { kovani::platform::revealInFileManager(file.getFullPathName().toStdString()); };

    juce::String text = succeeded ? "Saved to:\n" : "No archive was created.\n\nDestination:\n";
    text << archiveFile.getFullPathName();
    if (details.isNotEmpty())
        text << "\n\n" << details;

    auto options =
        juce::MessageBoxOptions()
            .withIconType(succeeded ? juce::MessageBoxIconType::InfoIcon : juce::MessageBoxIconType::WarningIcon)
            .withTitle(succeeded ? "Kit exported" : "Kit export failed")
            .withMessage(text)
            .withAssociatedComponent(&owner);
    // The reveal button goes first so that it answers with 1, which the lambda below tests. A
    // failure box has only "OK", and as no archive exists then, the lambda checks succeeded as
    // well.
    if (succeeded)
        options = options.withButton(kovani::platform::revealCommandName()).withButton("OK");
    else
        options = options.withButton("OK");

    juce::Component::SafePointer<juce::Component> alive(&owner);
    messageBox = kovani::compat::showScopedAsync(options,
                                                 [alive, succeeded, archiveFile, reveal = std::move(reveal)](int result)
                                                 {
                                                     if (alive != nullptr && result == 1 && succeeded && reveal)
                                                         reveal(archiveFile);
                                                 });
}

void confirmKitExportOverwrite(juce::Component& parent, kovani::compat::ScopedMessageBox& messageBox,
                               const juce::File& archiveFile, std::function<void(bool)> callback)
{
    confirmOverwrite(parent, messageBox, "Overwrite kit archive?",
                     "A kit archive already exists at:\n" + archiveFile.getFullPathName() +
                         "\n\nDo you want to overwrite it?",
                     std::move(callback));
}

void confirmSoundExportOverwrite(juce::Component& parent, kovani::compat::ScopedMessageBox& messageBox,
                                 const juce::File& archiveFile, std::function<void(bool)> callback)
{
    confirmOverwrite(parent, messageBox, "Overwrite sound archive?",
                     "A sound archive already exists at:\n" + archiveFile.getFullPathName() +
                         "\n\nDo you want to overwrite it?",
                     std::move(callback));
}

// Both steps are called without a test for emptiness, so sendStep must be set, and saveStep too
// for a draft. An empty selection option is handed on as it is.
void saveBeforeKitSend(juce::Component& owner, bool kitIsDraft, std::optional<std::vector<std::size_t>> selection,
                       std::function<void(std::function<void(bool)>)> saveStep,
                       std::function<void(std::optional<std::vector<std::size_t>>)> sendStep)
{
    if (!kitIsDraft)
    {
        sendStep(std::move(selection));
        return;
    }
    juce::Component::SafePointer<juce::Component> alive(&owner);
    saveStep(
        [alive, selection = std::move(selection), sendStep = std::move(sendStep)](bool saved)
        {
            // A failed or abandoned save ends the command here without a message; telling the user
            // is left to the save step. The selection is the one captured when the command began,
            // not one made during the save.
            if (saved && alive != nullptr)
                sendStep(selection);
        });
}
} // namespace kovani::studio
