#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <optional>

namespace kovani::pluginhost::capturetable
{
// Whether a press on Cancel is the second click of a double click on Start: it
// comes within the double-click time of the press on Start. A capture screen's
// Cancel appears where Start was, under the pointer.
bool isSecondClickOfStart(juce::Time startPress, juce::Time cancelPress,
                          int doubleClickTimeoutMs = juce::MouseEvent::getDoubleClickTimeout());

// Watches the presses on a screen's Start and Cancel buttons, by the times the
// windowing system gave them, so that Cancel's click handler can ignore a click
// that only finished a double click on Start. Both buttons outlive the guard.
class StartCancelGuard : private juce::MouseListener
{
public:
    StartCancelGuard(juce::Button& start, juce::Button& cancel);
    ~StartCancelGuard() override;

    // Cancel's click handler: runs the action unless the click only finished a double click on Start.
    std::function<void()> unlessPartOfStart(std::function<void()> cancel);

private:
    void mouseDown(const juce::MouseEvent& event) override;
    void mouseUp(const juce::MouseEvent& event) override;

    juce::Button& startButton;
    juce::Button& cancelButton;
    std::optional<juce::Time> lastStartPress;
    // True while Cancel reports a click whose press was the second click on Start.
    bool cancelPressIsPartOfStart = false;

    JUCE_DECLARE_NON_COPYABLE(StartCancelGuard)
};
} // namespace kovani::pluginhost::capturetable
