#pragma once

#include <functional>
#include <memory>

#include <juce_gui_basics/juce_gui_basics.h>

namespace kovani::compat
{
// JUCE 8's ScopedMessageBox: owns an asynchronous message box; closing or
// destroying it dismisses the box without calling its callback.
class ScopedMessageBox
{
public:
    ScopedMessageBox() = default;
    ~ScopedMessageBox();

    ScopedMessageBox(ScopedMessageBox&& other) noexcept;
    ScopedMessageBox& operator=(ScopedMessageBox&& other) noexcept;
    ScopedMessageBox(const ScopedMessageBox&) = delete;
    ScopedMessageBox& operator=(const ScopedMessageBox&) = delete;

    void close();

    // The shown window while it is open, for tests and placement.
    juce::AlertWindow* getWindow() const;
    // The open box's message text (AlertWindow keeps its own private).
    juce::String getMessage() const;

    struct State;

private:
    friend ScopedMessageBox showScopedAsync(const juce::MessageBoxOptions&, std::function<void(int)>);
    explicit ScopedMessageBox(std::shared_ptr<State> s) : state(std::move(s)) {}

    std::shared_ptr<State> state;
};

// JUCE 8's AlertWindow::showScopedAsync. The callback receives the value the
// look-and-feel gives the pressed button: with one button 0; with OK and Cancel 1
// and 0; with three buttons 1, 2 and 0.
ScopedMessageBox showScopedAsync(const juce::MessageBoxOptions& options, std::function<void(int)> callback);

// JUCE 8's MessageBoxOptions::makeOptionsOk and makeOptionsOkCancel.
juce::MessageBoxOptions makeOptionsOk(juce::MessageBoxIconType iconType, const juce::String& title,
                                      const juce::String& message, const juce::String& buttonText = {},
                                      juce::Component* associatedComponent = nullptr);
juce::MessageBoxOptions makeOptionsOkCancel(juce::MessageBoxIconType iconType, const juce::String& title,
                                            const juce::String& message, const juce::String& button1Text = {},
                                            const juce::String& button2Text = {},
                                            juce::Component* associatedComponent = nullptr);
} // namespace kovani::compat
