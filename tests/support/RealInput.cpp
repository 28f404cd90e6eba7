/*
 * Drives windows from outside through an X connection separate from JUCE's, so keys, clicks and
 * resizes arrive as requests of another client. Key text is split into chords and then into single
 * press and release events, while a click is aimed by its position on the root window. Each sender
 * flushes its requests and then pumps the message loop through wakeAndPump, so the app gets time
 * to handle them before the call returns.
 */
#include "support/RealInput.h"

#include <vector>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>

#include "support/MessageLoop.h"

namespace kovani::test
{
namespace
{
::Window windowOf(juce::Component& component)
{
    // JUCE hands out the X window id in the form of a pointer, hence the two casts; 0 means the
    // component has no window, and the callers here check for it.
    auto* peer = component.getTopLevelComponent()->getPeer();
    return peer != nullptr ? static_cast<::Window>(reinterpret_cast<juce::pointer_sized_int>(peer->getNativeHandle()))
                           : 0;
}

::Display* testDisplay()
{
    // Opened at first use and kept for the whole process. A failed open is kept as well: later
    // calls get the same null and the senders return false.
    static ::Display* display = ::XOpenDisplay(nullptr);
    return display;
}

// JUCE reads X events only when its connection becomes readable; events that a
// round trip of its own has already pulled into Xlib's queue wait for the next
// one. A property change on the window is such a next event.
void wake(::Window window)
{
    auto* display = testDisplay();
    if (display == nullptr || window == 0)
        return;
    // Interning an atom costs a round trip to the server, so it is done once.
    static const Atom property = ::XInternAtom(display, "_KOVANI_TEST_WAKE", False);
    // Xlib takes format 32 data as an array of longs, even where a long has 64 bits, so the type
    // must not become a 32-bit integer.
    const unsigned long value = 1;
    ::XChangeProperty(display, window, property, XA_CARDINAL, 32, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(&value), 1);
    ::XFlush(display);
}

void wakeAndPump(::Window window)
{
    // One round may leave events behind in Xlib's queue, so there are three, each with a fresh
    // property change and 20 ms of pumping, 60 ms together.
    for (int i = 0; i < 3; ++i)
    {
        wake(window);
        pumpMessagesFor(std::chrono::milliseconds(20));
    }
}

// One key event sent to the window itself, never through the server's keyboard:
// the keyboard focus (shared by every process on the display) plays no part.
bool sendKeyEvent(::Display* display, ::Window window, KeySym sym, unsigned int state, bool press)
{
    XKeyEvent event{};
    event.type = press ? KeyPress : KeyRelease;
    event.send_event = True;
    event.display = display;
    event.window = window;
    event.root = DefaultRootWindow(display);
    event.subwindow = None;
    event.time = CurrentTime;
    event.x = event.y = event.x_root = event.y_root = 1;
    event.state = state;
    // Keycode 0 means the current keyboard layout has no key for this symbol; the event is then
    // not sent and the result is false.
    event.keycode = ::XKeysymToKeycode(display, sym);
    event.same_screen = True;
    return event.keycode != 0 && ::XSendEvent(display, window, True, press ? KeyPressMask : KeyReleaseMask,
                                              reinterpret_cast<XEvent*>(&event)) != 0;
}

// "ctrl+shift+comma": the modifiers are pressed in order, the key pressed and
// released, then the modifiers released in reverse order, as a keyboard does.
bool sendChord(::Display* display, ::Window window, const juce::String& chord)
{
    auto parts = juce::StringArray::fromTokens(chord, "+", {});
    const auto keyName = parts[parts.size() - 1];
    parts.remove(parts.size() - 1);
    struct Modifier
    {
        KeySym sym;
        unsigned int mask;
    };
    std::vector<Modifier> modifiers;
    // All names are resolved before the first event goes out, so an unknown modifier or key sends
    // nothing and leaves no modifier pressed.
    for (const auto& name : parts)
    {
        if (name == "ctrl")
            modifiers.push_back({XK_Control_L, ControlMask});
        else if (name == "shift")
            modifiers.push_back({XK_Shift_L, ShiftMask});
        else if (name == "alt")
            modifiers.push_back({XK_Alt_L, Mod1Mask});
        else
            return false;
    }
    // X key names are case-sensitive: "BackSpace" is found, "backspace" is not.
    const KeySym key = ::XStringToKeysym(keyName.toRawUTF8());
    if (key == NoSymbol)
        return false;

    // X reports the modifiers held just before an event. With ControlMask 4 and ShiftMask 1,
    // "ctrl+shift+comma" sends state 0 for ctrl down, 4 for shift down, 5 for comma down and up, 5
    // for shift up and 4 for ctrl up.
    unsigned int state = 0;
    bool sent = true;
    for (const auto& modifier : modifiers)
    {
        // The call stands before "&& sent" so that a failure does not skip later events; the
        // releases must still go out.
        sent = sendKeyEvent(display, window, modifier.sym, state, true) && sent;
        state |= modifier.mask;
    }
    sent = sendKeyEvent(display, window, key, state, true) && sent;
    sent = sendKeyEvent(display, window, key, state, false) && sent;
    for (auto it = modifiers.rbegin(); it != modifiers.rend(); ++it)
    {
        sent = sendKeyEvent(display, window, it->sym, state, false) && sent;
        state &= ~it->mask;
    }
    return sent;
}
} // namespace

bool sendKeys(unsigned long windowId, const juce::String& keys)
{
    auto* display = testDisplay();
    if (display == nullptr || windowId == 0)
        return false;
    bool sent = true;
    for (const auto& chord : juce::StringArray::fromTokens(keys, " ", {}))
        sent = sendChord(display, windowId, chord) && sent;
    ::XFlush(display);
    wakeAndPump(windowId);
    return sent;
}

bool sendKeys(juce::Component& window, const juce::String& keys)
{
    return sendKeys(windowOf(window), keys);
}

bool sendClick(juce::Component& component, juce::Point<int> position)
{
    auto* display = testDisplay();
    auto* peer = component.getPeer();
    if (display == nullptr || peer == nullptr)
        return false;
    const auto top = static_cast<::Window>(reinterpret_cast<juce::pointer_sized_int>(peer->getNativeHandle()));
    const auto inPeer = peer->getComponent().getLocalPoint(&component, position);
    const auto root = DefaultRootWindow(display);
    // The point on the root stays fixed while the loop below goes from window to window. For a
    // window at (100, 50) and the point (10, 20) in it, that is (110, 70).
    int rootX = 0, rootY = 0;
    ::Window child = 0;
    ::XTranslateCoordinates(display, top, root, inPeer.x, inPeer.y, &rootX, &rootY, &child);

    // Down through the windows under the point to the innermost one.
    ::Window target = top;
    int x = inPeer.x, y = inPeer.y;
    // Each round translates the root point into the target's coordinates and learns which child
    // lies there. A borderless child at (5, 5) in the window of the example gets (5, 15). When
    // there is no child, x and y already belong to the innermost window.
    for (;;)
    {
        ::Window below = 0;
        int belowX = 0, belowY = 0;
        if (!::XTranslateCoordinates(display, root, target, rootX, rootY, &belowX, &belowY, &below))
            return false;
        x = belowX;
        y = belowY;
        if (below == 0)
            break;
        target = below;
    }

    bool sent = true;
    for (const bool press : {true, false})
    {
        XButtonEvent event{};
        event.type = press ? ButtonPress : ButtonRelease;
        event.send_event = True;
        event.display = display;
        event.window = target;
        event.root = root;
        event.time = CurrentTime;
        event.x = x;
        event.y = y;
        event.x_root = rootX;
        event.y_root = rootY;
        // As with keys, the state is the one before the event: no button held at the press, button
        // 1 held at the release.
        event.state = press ? 0 : Button1Mask;
        event.button = Button1;
        event.same_screen = True;
        sent = ::XSendEvent(display, target, True, press ? ButtonPressMask : ButtonReleaseMask,
                            reinterpret_cast<XEvent*>(&event)) != 0 &&
               sent;
        ::XFlush(display);
        // Pumping inside the loop gives the app time to handle the press before the release is
        // sent.
        pumpMessagesFor(std::chrono::milliseconds(30));
    }
    wakeAndPump(target);
    return sent;
}

bool resizeFromOutside(juce::Component& window, int width, int height)
{
    auto* display = testDisplay();
    const auto id = windowOf(window);
    // A negative size would turn into a huge one in the unsigned casts below, and X answers a size
    // of zero with an error.
    if (display == nullptr || id == 0 || width <= 0 || height <= 0)
        return false;
    ::XResizeWindow(display, id, static_cast<unsigned int>(width), static_cast<unsigned int>(height));
    ::XFlush(display);
    wakeAndPump(id);
    return true;
}

bool waitUntilFocused(juce::Component& window)
{
    auto* peer = window.getPeer();
    if (peer == nullptr)
        return false;
    const bool focused = pumpMessagesUntil([&] { return peer->isFocused(); }, std::chrono::seconds(20));
    // Done after a failed wait too, so that events queued behind the focus change are also brought
    // out.
    wakeAndPump(windowOf(window));
    return focused;
}

} // namespace kovani::test
