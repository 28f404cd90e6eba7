#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace kovani::test
{
// Mouse clicks and keys delivered through the peer are in support/UserInput.h.

// Sends keys to a window as X key events addressed to that window, so neither
// the display's keyboard focus nor windows of other test processes on the same
// display play a part. Keys are X key names with "ctrl+", "shift+" and "alt+",
// separated by blanks: "ctrl+comma", "ctrl+a BackSpace", "Escape".
bool sendKeys(juce::Component& window, const juce::String& keys);
// The same for a window of another process, by its X window id.
bool sendKeys(unsigned long windowId, const juce::String& keys);

// A left click at the position of the component, sent as X button events to the
// innermost X window there: a plug-in editor embedded as a window of its own,
// which no JUCE component of this process can reach, gets it too.
bool sendClick(juce::Component& component, juce::Point<int> position);

// Resizes the window as another client does (a window manager, or a tool such as
// xdotool): an X request from a connection of its own, which the app's own limits
// play no part in; then lets the app hear of it.
bool resizeFromOutside(juce::Component& window, int width, int height);

// Waits until the window has the X input focus and its focus events are handled,
// as they are by the time a user acts in a window that just opened.
bool waitUntilFocused(juce::Component& window);

// The showing desktop window of the type with the name, or null.
template <typename Type> Type* findWindow(const juce::String& name)
{
    auto& desktop = juce::Desktop::getInstance();
    for (int i = 0; i < desktop.getNumComponents(); ++i)
        if (auto* window = dynamic_cast<Type*>(desktop.getComponent(i)))
            if (window->getName() == name && window->isShowing())
                return window;
    return nullptr;
}
} // namespace kovani::test
