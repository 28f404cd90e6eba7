// Send Kit and Send Selection to kovani: a draft kit is saved first, the lists
// are built, the device is asked about the kit name (after a login when it wants
// its password), and the kit export job sends the kit.
//
// The password lives only in the password window until "Connect" and then in
// the login job's captured copy, which drops it; it is never logged or stored.
#include <fmt/format.h>

#include "app/KitExportDialogs.h"
#include "app/MainComponent.h"
#include "app/Settings.h"
#include "kitdocument/DraftFolder.h"
#include "studio/transfer/KitNameCheck.h"
#include "studio/transfer/KitNetworkTransfer.h"

namespace ks = kovani::studio;

namespace
{
constexpr const char* cannotSendToDevice = "Cannot send kit to kovani";
} // namespace

// Starts the chain that runs through sendKitToDevice and prepareNetworkKitExport to
// startKitExport. The click is ignored without a message while other work is under way or no kit
// is open.
void MainComponent::exportKitToKovaniButtonClicked(bool selection)
{
    // The save-kit panel is held in openDialog while it is up.
    if (busy || soundLoading || kitSaveRunning || openDialog != nullptr || currentKitPath.empty())
        return;
    // No value means the whole kit. An empty list is still a selection, so the two must not be
    // merged.
    std::optional<std::vector<std::size_t>> selected;
    if (selection)
        selected = kitComponent.getSelectedInstrumentIndices();
    const bool draft =
        kitdocument::isManagedDraftFolder(currentKitPath, Settings::getInstance().applicationDataFolder());

    juce::Component::SafePointer<MainComponent> self(this);
    try
    {
        // Gets two continuations: the first saves the kit and reports success through onSaved, the
        // second sends. The selection travels through as a value, so it is the one made at the
        // time of the click.
        ks::saveBeforeKitSend(
            *this, draft, std::move(selected),
            [self](std::function<void(bool)> onSaved)
            {
                if (self != nullptr)
                    self->saveKitButtonClicked(false, std::move(onSaved), true);
            },
            [self](std::optional<std::vector<std::size_t>> chosen)
            {
                if (self != nullptr)
                    self->sendKitToDevice(std::move(chosen));
            });
    }
    catch (const std::exception& error)
    {
        showMessageBox(cannotSendToDevice, error.what(), juce::MessageBoxIconType::WarningIcon);
    }
}

// Collects what the transfer needs into one NetworkKitExport and starts the first connection. The
// conditions are tested again because a save may have come between the click and this call, and a
// kit still in the drafts folder is not sent.
void MainComponent::sendKitToDevice(std::optional<std::vector<std::size_t>> selection)
{
    if (busy || soundLoading || currentKitPath.empty() ||
        kitdocument::isManagedDraftFolder(currentKitPath, Settings::getInstance().applicationDataFolder()))
        return;

    // Shared because the job, its message-thread callback and the password window each keep it,
    // and a retry with a password reuses the same lists and transfer.
    auto send = std::make_shared<NetworkKitExport>();
    send->selection = selection.has_value();
    try
    {
        send->instruments = ks::buildKitInstrumentExports(kitComponent.kitDocument, kitComponent.kitPath);
        if (selection)
            send->instruments = ks::selectInstrumentExports(send->instruments, *selection);
        // Comes after the narrowing, so a selection brings only the files of its own instruments.
        send->soundFiles = ks::collectKitSoundFiles(send->instruments);
        // Only a whole kit is refused for having no sounds. A selection without any goes on to the
        // device.
        if (!selection && send->soundFiles.empty())
            throw std::runtime_error("The kit does not contain any sounds.");
    }
    catch (const std::exception& error)
    {
        showMessageBox(selection ? "Cannot send selection" : "Cannot send kit", error.what(),
                       juce::MessageBoxIconType::WarningIcon);
        return;
    }
    if (!selection)
        send->kitPicture = kitComponent.getKitPicturePath();
    send->exportName = ks::kitExportName(currentKitName, currentKitPath);
    // exportName is the name checked on the device. kitName prefers the kit's own name: "Rock"
    // stays "Rock", and an empty name falls back to exportName.
    send->kitName = currentKitName.isNotEmpty() ? currentKitName.toStdString() : send->exportName;

    try
    {
        // An address the constructor rejects is reported here, before any job starts, with a hint
        // where to set it.
        send->transfer = std::make_shared<ks::KitNetworkTransfer>(Settings::getInstance().kovaniEndpoint);
    }
    catch (const std::exception& error)
    {
        showMessageBox(cannotSendToDevice, fmt::format("{}\n\nSet the kovani address in File > Audio.", error.what()),
                       juce::MessageBoxIconType::WarningIcon);
        return;
    }
    prepareNetworkKitExport(send, {});
}

// Runs once with an empty password and again for each password entered. The name check blocks on
// the network, so it runs in a job, and its outcome is handled on the message thread.
void MainComponent::prepareNetworkKitExport(std::shared_ptr<NetworkKitExport> send, const juce::String& password)
{
    if (busy || send == nullptr)
        return;
    beginLongOperation("connecting to kovani ... ", -1.0);
    sendingToDevice = true;
    sendingSelection = send->selection;

    juce::Component::SafePointer<MainComponent> self(this);
    try
    {
        // The lambda is mutable so that std::exchange can empty the captured password while
        // handing it to the check; a const capture could not be changed.
        kitTransfer = jobRunner.run(
            [self, send, password = juce::String(password)](ks::CancellationToken token) mutable
            {
                auto outcome = ks::runKitNameCheck(*send->transfer, send->exportName, send->selection,
                                                   std::exchange(password, {}), token);
                juce::MessageManager::callAsync(
                    [self, send, outcome = std::move(outcome)]
                    {
                        if (self == nullptr)
                            return;
                        // Ends the connecting stage before any outcome is handled, since the
                        // password window leads back into this method, which returns at once while
                        // busy.
                        self->clearProgress();
                        // The outcome carries its own token, so a cancellation made after the job
                        // posted this call is still noticed.
                        if (outcome.token.isCancelled())
                            return;
                        // Tested before errorMessage because a refused password sets both. The
                        // first attempt prompts without a message; after a wrong password the
                        // device's text appears above the prompt.
                        if (outcome.passwordRequired)
                        {
                            self->promptForKovaniPassword(
                                send, outcome.passwordWasGiven ? juce::String::fromUTF8(outcome.errorMessage.c_str())
                                                               : juce::String());
                            return;
                        }
                        if (!outcome.errorMessage.empty())
                        {
                            self->showMessageBox(cannotSendToDevice, outcome.errorMessage,
                                                 juce::MessageBoxIconType::WarningIcon);
                            return;
                        }
                        try
                        {
                            // Caught here because this runs from the message loop, out of reach of
                            // the try block around jobRunner.run.
                            self->startKitExport(send->soundFiles, send->kitPicture, {}, send->exportName,
                                                 send->kitName, false, send->instruments, send->transfer);
                        }
                        catch (const std::exception& error)
                        {
                            self->clearProgress();
                            self->showMessageBox(cannotSendToDevice, error.what(),
                                                 juce::MessageBoxIconType::WarningIcon);
                        }
                    });
            });
    }
    catch (const std::exception& error)
    {
        // Takes back beginLongOperation when the job could not be started, as no callback will
        // come to do it.
        clearProgress();
        showMessageBox(cannotSendToDevice, error.what(), juce::MessageBoxIconType::WarningIcon);
    }
}

// Shows the prompt and returns at once; the answer arrives in the modal callback. A message, if
// given, goes above the standard text and turns on the warning icon.
void MainComponent::promptForKovaniPassword(std::shared_ptr<NetworkKitExport> send, const juce::String& message)
{
    juce::String body = "Enter the password set on your kovani.";
    if (message.isNotEmpty())
        body = message + "\n\n" + body;
    const auto icon = message.isNotEmpty() ? juce::MessageBoxIconType::WarningIcon : juce::MessageBoxIconType::NoIcon;

    // Closes an earlier window first. Assignment alone would build the new window before
    // destroying the old one.
    passwordWindow.reset();
    passwordWindow = std::make_unique<juce::AlertWindow>("Connect to kovani", body, icon, this);
    passwordWindow->addTextEditor("password", {}, "Password", true);
    passwordWindow->addButton("Connect", 1, juce::KeyPress(juce::KeyPress::returnKey));
    passwordWindow->addButton("Cancel", 0, juce::KeyPress(juce::KeyPress::escapeKey));

    juce::Component::SafePointer<MainComponent> self(this);
    // The last argument, false, keeps JUCE from deleting the window when it is dismissed, because
    // passwordWindow owns it.
    passwordWindow->enterModalState(true,
                                    juce::ModalCallbackFunction::create(
                                        [self, send](int result)
                                        {
                                            if (self == nullptr || self->passwordWindow == nullptr)
                                                return;
                                            juce::String password;
                                            if (auto* editor = self->passwordWindow->getTextEditor("password"))
                                            {
                                                password = editor->getText();
                                                // The text is copied out and the field cleared while
                                                // the window still exists.
                                                editor->clear();
                                            }
                                            // Destroyed before the next step, which may put up a
                                            // new password window in the same member.
                                            self->passwordWindow.reset();
                                            try
                                            {
                                                // Connect with text tries again with that password,
                                                // and Connect with an empty field asks once more.
                                                // Cancel, result 0, matches neither branch and ends
                                                // the send.
                                                if (result == 1 && password.isNotEmpty())
                                                    self->prepareNetworkKitExport(send, std::exchange(password, {}));
                                                else if (result == 1)
                                                    self->promptForKovaniPassword(send, "Enter a password to connect.");
                                            }
                                            catch (const std::exception& error)
                                            {
                                                self->clearProgress();
                                                self->showMessageBox(cannotSendToDevice, error.what(),
                                                                     juce::MessageBoxIconType::WarningIcon);
                                            }
                                        }),
                                    false);
}
