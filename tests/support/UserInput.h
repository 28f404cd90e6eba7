#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace kovani::test
{
// Whether the component's window takes a click there: the framework takes no other
// window of the app (such as a plug-in editor's) for lying over that point.
bool windowTakesClickAt(juce::Component& component, juce::Point<int> position);

// Mouse and key input delivered through the window's peer, as the windowing system
// delivers it: the held modifiers are set first, then the event goes to the
// component under the pointer (keys to the focused component). The component must
// be on the desktop. A press first waits until the window takes it there, as it does
// by the time a user clicks in a window whose other windows were just shown or moved.
void clickAt(juce::Component& component, juce::Point<int> position, juce::ModifierKeys modifiers = {},
             juce::ModifierKeys::Flags button = juce::ModifierKeys::leftButtonModifier);
// A left click as a quick tap, after the pointer came to rest there: the press is
// short enough not to count as a long press or a drag, which a click on a table
// header or on a text that opens a popup needs.
void shortClickAt(juce::Component& component, juce::Point<int> position, juce::ModifierKeys modifiers = {});
// Two left clicks close enough in time and place to count as a double click.
void doubleClickAt(juce::Component& component, juce::Point<int> position);
void rightClickAt(juce::Component& component, juce::Point<int> position);
// The pointer moves there with no button held.
void moveMouseTo(juce::Component& component, juce::Point<int> position);
// Left-button drag: down at from, moves through steps points to to, up at to.
void dragFrom(juce::Component& component, juce::Point<int> from, juce::Point<int> to, int steps = 4);
void wheelAt(juce::Component& component, juce::Point<int> position, float deltaY, juce::ModifierKeys modifiers = {});
// Returns whether some component used the key.
bool pressKey(juce::Component& anyInWindow, const juce::KeyPress& key);
// Types the text key by key into the focused component of the window, then lets
// the message loop carry the changes.
void typeText(juce::Component& anyInWindow, const juce::String& text);
} // namespace kovani::test
