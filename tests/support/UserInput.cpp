/*
 * Plays mouse and keyboard input by calling the handlers of the JUCE peer directly, without going
 * through the display server. Positions are relative to a component and are converted to the
 * peer's coordinates by inPeer, and mouse events take their times from the one clock in
 * nextEventTime. Clicks and drags first wait until the window can be hit at that point. Where a
 * helper sets the global current modifiers, it clears them again at its end, so nothing stays held
 * for the next input.
 */
#include "support/UserInput.h"

#include "support/MessageLoop.h"

namespace kovani::test
{
namespace
{
// Events are far apart, so two clicks never count as a double click, unless a
// double click asks for a short step.
juce::int64 nextEventTime(juce::int64 step = 1000)
{
    // Starts at the real time but then moves by the steps alone, so whether two clicks make a
    // double click does not depend on how fast the test runs.
    static juce::int64 time = juce::Time::currentTimeMillis();
    time += step;
    return time;
}

// The component must be in a window with a peer: jassert checks this in debug builds only, and the
// result is dereferenced either way.
juce::ComponentPeer& peerOf(juce::Component& component)
{
    auto* peer = component.getPeer();
    jassert(peer != nullptr);
    return *peer;
}

juce::Point<float> inPeer(juce::Component& component, juce::Point<int> position)
{
    // A component at (30, 40) in its window and the position (5, 5) give (35, 45), the point the
    // peer's handlers expect.
    auto& peer = peerOf(component);
    return peer.getComponent().getLocalPoint(&component, position).toFloat();
}
} // namespace

bool windowTakesClickAt(juce::Component& component, juce::Point<int> position)
{
    // The top-level component is asked because, for a component on the desktop, contains also
    // consults the peer, which can tell when another window covers the point.
    auto* top = component.getTopLevelComponent();
    return top != nullptr && top->isOnDesktop() && top->contains(top->getLocalPoint(&component, position).toFloat());
}

namespace
{
// A press where another window lies would go to no component: a window placed over it on
// purpose stays, and the press goes ahead after the wait.
void waitUntilWindowTakesClickAt(juce::Component& component, juce::Point<int> position)
{
    if (!windowTakesClickAt(component, position))
        pumpMessagesUntil([&] { return windowTakesClickAt(component, position); }, std::chrono::seconds(10));
}
} // namespace

void clickAt(juce::Component& component, juce::Point<int> position, juce::ModifierKeys modifiers,
             juce::ModifierKeys::Flags button)
{
    waitUntilWindowTakesClickAt(component, position);
    // Peer and position are taken after the wait, since messages handled during it may have moved
    // the component.
    auto& peer = peerOf(component);
    const auto where = inPeer(component, position);
    const auto mouse = juce::MouseInputSource::InputSourceType::mouse;
    const auto down = modifiers.withFlags(button);

    // Components can read the modifiers from this global as well as from the event, so both must
    // agree for each event.
    juce::ModifierKeys::currentModifiers = down;
    peer.handleMouseEvent(mouse, where, down, juce::MouseInputSource::defaultPressure,
                          juce::MouseInputSource::defaultOrientation, nextEventTime());
    // The same event without the button flag is what the peer takes as the release; keys such as
    // shift stay held through it.
    juce::ModifierKeys::currentModifiers = modifiers;
    peer.handleMouseEvent(mouse, where, modifiers, juce::MouseInputSource::defaultPressure,
                          juce::MouseInputSource::defaultOrientation, nextEventTime());
    juce::ModifierKeys::currentModifiers = {};
}

void shortClickAt(juce::Component& component, juce::Point<int> position, juce::ModifierKeys modifiers)
{
    waitUntilWindowTakesClickAt(component, position);
    auto& peer = peerOf(component);
    const auto where = inPeer(component, position);
    const auto mouse = juce::MouseInputSource::InputSourceType::mouse;
    const auto down = modifiers.withFlags(juce::ModifierKeys::leftButtonModifier);
    // An event without a button comes first and brings the pointer there. The press and release
    // follow 50 ms apart, where clickAt leaves 1000 ms between them.
    peer.handleMouseEvent(mouse, where, modifiers, juce::MouseInputSource::defaultPressure,
                          juce::MouseInputSource::defaultOrientation, nextEventTime());
    juce::ModifierKeys::currentModifiers = down;
    peer.handleMouseEvent(mouse, where, down, juce::MouseInputSource::defaultPressure,
                          juce::MouseInputSource::defaultOrientation, nextEventTime(50));
    juce::ModifierKeys::currentModifiers = modifiers;
    peer.handleMouseEvent(mouse, where, modifiers, juce::MouseInputSource::defaultPressure,
                          juce::MouseInputSource::defaultOrientation, nextEventTime(50));
    juce::ModifierKeys::currentModifiers = {};
}

void doubleClickAt(juce::Component& component, juce::Point<int> position)
{
    waitUntilWindowTakesClickAt(component, position);
    // The reference is used for both clicks, so the first one must not close the window.
    auto& peer = peerOf(component);
    const auto where = inPeer(component, position);
    const auto mouse = juce::MouseInputSource::InputSourceType::mouse;
    const juce::ModifierKeys down(juce::ModifierKeys::leftButtonModifier);
    // With the clock at 0, the press and release times are 1000 and 1050, then 1100 and 1150. The
    // presses are 100 ms apart, close enough for a double click, while the first is far from any
    // earlier input.
    for (int click = 0; click < 2; ++click)
    {
        juce::ModifierKeys::currentModifiers = down;
        peer.handleMouseEvent(mouse, where, down, juce::MouseInputSource::defaultPressure,
                              juce::MouseInputSource::defaultOrientation, nextEventTime(click == 0 ? 1000 : 50));
        juce::ModifierKeys::currentModifiers = {};
        peer.handleMouseEvent(mouse, where, {}, juce::MouseInputSource::defaultPressure,
                              juce::MouseInputSource::defaultOrientation, nextEventTime(50));
    }
}

void rightClickAt(juce::Component& component, juce::Point<int> position)
{
    clickAt(component, position, {}, juce::ModifierKeys::rightButtonModifier);
}

void moveMouseTo(juce::Component& component, juce::Point<int> position)
{
    // With no button in the modifiers the peer sees a plain move. Unlike the clicks, this does not
    // wait for the window to be uncovered.
    peerOf(component).handleMouseEvent(juce::MouseInputSource::InputSourceType::mouse, inPeer(component, position), {},
                                       juce::MouseInputSource::defaultPressure,
                                       juce::MouseInputSource::defaultOrientation, nextEventTime());
}

void dragFrom(juce::Component& component, juce::Point<int> from, juce::Point<int> to, int steps)
{
    waitUntilWindowTakesClickAt(component, from);
    auto& peer = peerOf(component);
    const auto mouse = juce::MouseInputSource::InputSourceType::mouse;
    const juce::ModifierKeys down(juce::ModifierKeys::leftButtonModifier);
    // Window positions taken before the drag: the component may move while dragged.
    const auto start = inPeer(component, from);
    const auto end = inPeer(component, to);
    const auto send = [&](juce::Point<float> at, juce::ModifierKeys mods)
    {
        juce::ModifierKeys::currentModifiers = mods;
        peer.handleMouseEvent(mouse, at, mods, juce::MouseInputSource::defaultPressure,
                              juce::MouseInputSource::defaultOrientation, nextEventTime());
    };
    // The pointer arrives without a button before the press, so the component under it is known
    // when the drag starts.
    send(start, {});
    send(start, down);
    // From x 10 to 50 in 4 steps the drag visits 20, 30, 40 and 50: the last step lands on the
    // end, and the release follows at the same place. With steps at 0 no move is sent between
    // press and release.
    for (int i = 1; i <= steps; ++i)
        send(start + (end - start) * static_cast<float>(i) / static_cast<float>(steps), down);
    send(end, {});
    juce::ModifierKeys::currentModifiers = {};
}

void wheelAt(juce::Component& component, juce::Point<int> position, float deltaY, juce::ModifierKeys modifiers)
{
    auto& peer = peerOf(component);
    const auto where = inPeer(component, position);
    // Zeroed first, so the wheel has no sideways movement and is neither reversed, smooth nor
    // inertial.
    juce::MouseWheelDetails wheel{};
    wheel.deltaY = deltaY;
    juce::ModifierKeys::currentModifiers = modifiers;
    // The pointer has to be there first, as it would be after moving there.
    peer.handleMouseEvent(juce::MouseInputSource::InputSourceType::mouse, where, modifiers,
                          juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
                          nextEventTime());
    // handleMouseWheel takes no modifiers, so the global set above is how ctrl or shift reaches
    // the component; it may be cleared only after this call.
    peer.handleMouseWheel(juce::MouseInputSource::InputSourceType::mouse, where, nextEventTime(), wheel);
    juce::ModifierKeys::currentModifiers = {};
}

bool pressKey(juce::Component& anyInWindow, const juce::KeyPress& key)
{
    juce::ModifierKeys::currentModifiers = key.getModifiers();
    // The result tells whether something in the window used the key; it is stored so that the
    // modifiers can be cleared before returning.
    const bool used = peerOf(anyInWindow).handleKeyPress(key);
    juce::ModifierKeys::currentModifiers = {};
    return used;
}

void typeText(juce::Component& anyInWindow, const juce::String& text)
{
    // A juce::String iterates by Unicode character, so an accented letter stored as one code point
    // is one key press. Whether a key was used is not checked here.
    for (const auto character : text)
        pressKey(anyInWindow, juce::KeyPress(static_cast<int>(character), {}, character));
    // The presses are handled as they are sent; this gives messages they posted time to run.
    pumpMessagesFor(std::chrono::milliseconds(30));
}
} // namespace kovani::test
