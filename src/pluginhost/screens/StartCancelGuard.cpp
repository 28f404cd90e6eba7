/*
 * Tells a click meant for Cancel from the end of a double click on Start: mouseDown compares the
 * press times and sets a flag, which the wrapped handler reads before mouseUp clears it.
 */
#include "pluginhost/screens/StartCancelGuard.h"

#include <utility>

namespace kovani::pluginhost::capturetable
{
bool isSecondClickOfStart(juce::Time startPress, juce::Time cancelPress, int doubleClickTimeoutMs)
{
    // With a limit of 400 ms, gaps of 0 to 399 count; 400 does not, nor does a Cancel press
    // stamped before Start's.
    const auto sinceStart = (cancelPress - startPress).inMilliseconds();
    return sinceStart >= 0 && sinceStart < doubleClickTimeoutMs;
}

StartCancelGuard::StartCancelGuard(juce::Button& start, juce::Button& cancel) : startButton(start), cancelButton(cancel)
{
    // A button's own handlers run first: the press is noted before its click,
    // which comes with the release, and forgotten after it.
    startButton.addMouseListener(this, false);
    cancelButton.addMouseListener(this, false);
}

StartCancelGuard::~StartCancelGuard()
{
    startButton.removeMouseListener(this);
    cancelButton.removeMouseListener(this);
}

std::function<void()> StartCancelGuard::unlessPartOfStart(std::function<void()> cancel)
{
    // Captures this guard by pointer, so the handler must not run after the guard is destroyed.
    return [this, cancel = std::move(cancel)]
    {
        if (!cancelPressIsPartOfStart)
            cancel();
    };
}

void StartCancelGuard::mouseDown(const juce::MouseEvent& event)
{
    if (event.eventComponent == &startButton)
        lastStartPress = event.eventTime;
    else if (event.eventComponent == &cancelButton)
        cancelPressIsPartOfStart = lastStartPress.has_value() && isSecondClickOfStart(*lastStartPress, event.eventTime);
}

void StartCancelGuard::mouseUp(const juce::MouseEvent& event)
{
    // Otherwise a later click without a mouse press, as from the keyboard, would be ignored too.
    if (event.eventComponent == &cancelButton)
        cancelPressIsPartOfStart = false;
}
} // namespace kovani::pluginhost::capturetable
