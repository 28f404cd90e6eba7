#include "support/RealInput.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include "support/MessageLoop.h"

namespace kovani::test
{
namespace
{
::Window windowOf(juce::Component& component)
{
    auto* peer = component.getTopLevelComponent()->getPeer();
    return peer != nullptr ? static_cast<::Window>(reinterpret_cast<juce::pointer_sized_int>(peer->getNativeHandle()))
                           : 0;
}

// JUCE reads X events only when its connection becomes readable; events that a
// round trip of its own has already pulled into Xlib's queue wait for the next
// one. A property change on the window is such a next event.
void wake(::Window window)
{
    static ::Display* display = ::XOpenDisplay(nullptr);
    if (display == nullptr || window == 0)
        return;
    static const Atom property = ::XInternAtom(display, "_KOVANI_TEST_WAKE", False);
    const unsigned long value = 1;
    ::XChangeProperty(display, window, property, XA_CARDINAL, 32, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(&value), 1);
    ::XFlush(display);
}
} // namespace

bool sendKeys(unsigned long windowId, const juce::String& keys)
{
    if (windowId == 0)
        return false;
    juce::StringArray command{"xdotool", "key", "--window", juce::String(static_cast<juce::int64>(windowId))};
    command.addTokens(keys, " ", {});
    juce::ChildProcess xdotool;
    const bool sent = xdotool.start(command) && xdotool.waitForProcessToFinish(5000) && xdotool.getExitCode() == 0;
    for (int i = 0; i < 3; ++i)
    {
        wake(windowId);
        pumpMessagesFor(std::chrono::milliseconds(20));
    }
    return sent;
}

bool sendKeys(juce::Component& window, const juce::String& keys)
{
    return sendKeys(windowOf(window), keys);
}

bool waitUntilFocused(juce::Component& window)
{
    auto* peer = window.getPeer();
    if (peer == nullptr)
        return false;
    const bool focused = pumpMessagesUntil([&] { return peer->isFocused(); }, std::chrono::seconds(5));
    for (int i = 0; i < 3; ++i)
    {
        wake(windowOf(window));
        pumpMessagesFor(std::chrono::milliseconds(20));
    }
    return focused;
}

void clickOn(juce::Component& component)
{
    auto* peer = component.getPeer();
    if (peer == nullptr)
        return;
    const auto position =
        peer->globalToLocal(component.localPointToGlobal(component.getLocalBounds().getCentre()).toFloat());
    const auto send = [&](juce::ModifierKeys modifiers)
    {
        peer->handleMouseEvent(juce::MouseInputSource::InputSourceType::mouse, position, modifiers,
                               juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
                               juce::Time::currentTimeMillis());
    };
    send({});
    send(juce::ModifierKeys::leftButtonModifier);
    send({});
}
} // namespace kovani::test
