/*
 * Shows a JUCE alert window asynchronously and ties its life to a movable handle.
 * showScopedAsync() creates the window and a State that the handle and the modal callback share,
 * so either of the two may outlive the other. A pressed button clears the window from State and
 * then runs the caller's callback. Closing or destroying the handle sets a flag in State before it
 * deletes the window, and that flag keeps the caller's callback from running.
 */
#include "platform/gui/ScopedMessageBox.h"

namespace kovani::compat
{
struct ScopedMessageBox::State
{
    juce::Component::SafePointer<juce::AlertWindow> window;
    juce::String message;
    bool dismissedByOwner = false;
};

ScopedMessageBox::~ScopedMessageBox()
{
    close();
}

ScopedMessageBox::ScopedMessageBox(ScopedMessageBox&& other) noexcept : state(std::move(other.state)) {}

ScopedMessageBox& ScopedMessageBox::operator=(ScopedMessageBox&& other) noexcept
{
    // Without this check a self-move would dismiss the very box the handle is meant to keep.
    if (this != &other)
    {
        close();
        state = std::move(other.state);
    }
    return *this;
}

void ScopedMessageBox::close()
{
    if (state == nullptr)
        return;
    // Emptying the handle first makes a nested or repeated close() return at the null check, while
    // the local pointer keeps State alive through the delete.
    auto closing = std::move(state);
    closing->dismissedByOwner = true;
    // Deleting a modal component ends its modal state; the callback sees the flag.
    delete closing->window.getComponent();
}

juce::AlertWindow* ScopedMessageBox::getWindow() const
{
    return state != nullptr ? state->window.getComponent() : nullptr;
}

juce::String ScopedMessageBox::getMessage() const
{
    return getWindow() != nullptr ? state->message : juce::String();
}

ScopedMessageBox showScopedAsync(const juce::MessageBoxOptions& options, std::function<void(int)> callback)
{
    auto* associated = options.getAssociatedComponent();
    auto& lookAndFeel =
        associated != nullptr ? associated->getLookAndFeel() : juce::LookAndFeel::getDefaultLookAndFeel();

    auto* window = lookAndFeel.createAlertWindow(options.getTitle(), options.getMessage(), options.getButtonText(0),
                                                 options.getButtonText(1), options.getButtonText(2),
                                                 options.getIconType(), options.getNumButtons(), associated);

    auto state = std::make_shared<ScopedMessageBox::State>();
    state->window = window;
    state->message = options.getMessage();

    auto finished = [state, callback = std::move(callback)](int result)
    {
        if (state->dismissedByOwner)
            return;
        // Cleared before the callback runs, so that inside it getWindow() gives null and close()
        // has nothing to delete; the modal state deletes the window itself.
        state->window = nullptr;
        if (callback)
            callback(result);
    };
    // The last argument hands the window to the modal state, which deletes it on dismissal; the
    // SafePointer in State then reads null.
    window->enterModalState(true, juce::ModalCallbackFunction::create(std::move(finished)), true);
    // A caller that drops this handle closes the box at once, as the destructor calls close().
    return ScopedMessageBox(std::move(state));
}

juce::MessageBoxOptions makeOptionsOk(juce::MessageBoxIconType iconType, const juce::String& title,
                                      const juce::String& message, const juce::String& buttonText,
                                      juce::Component* associatedComponent)
{
    return juce::MessageBoxOptions()
        .withIconType(iconType)
        .withTitle(title)
        .withMessage(message)
        .withButton(buttonText.isEmpty() ? TRANS("OK") : buttonText)
        .withAssociatedComponent(associatedComponent);
}

juce::MessageBoxOptions makeOptionsOkCancel(juce::MessageBoxIconType iconType, const juce::String& title,
                                            const juce::String& message, const juce::String& button1Text,
                                            const juce::String& button2Text, juce::Component* associatedComponent)
{
    return juce::MessageBoxOptions()
        .withIconType(iconType)
        .withTitle(title)
        .withMessage(message)
        .withButton(button1Text.isEmpty() ? TRANS("OK") : button1Text)
        .withButton(button2Text.isEmpty() ? TRANS("Cancel") : button2Text)
        .withAssociatedComponent(associatedComponent);
}
} // namespace kovani::compat
