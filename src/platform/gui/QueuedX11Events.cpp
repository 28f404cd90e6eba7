#include "platform/gui/QueuedX11Events.h"

// The framework's window system, which holds its display connection, comes with its X headers.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_gui_basics/juce_gui_basics.h>
// The framework's own handler of its display connection is reached through this.
#include <juce_events/native/juce_linux_EventLoopInternal.h>

#include <X11/Xlib.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <array>
#include <cstdint>

// Xlibint.h, which declares it, redefines too much to share a unity build.
struct _xEvent;
extern "C" Bool (*XESetWireToEvent(::Display*, int, Bool (*)(::Display*, XEvent*, _xEvent*)))(::Display*, XEvent*,
                                                                                              _xEvent*);

namespace kovani::platform
{
namespace
{
using WireToEvent = Bool (*)(::Display*, XEvent*, _xEvent*);

constexpr int eventTypes = 128; // the wire's type byte without its "sent by a client" bit
std::array<WireToEvent, eventTypes> converters{};
int wakeDescriptor = -1;

// Called by Xlib, display locked, for each event read from the connection; the event
// is queued when the converter says so. Any thread may have read it.
Bool convertThenWake(::Display* display, XEvent* event, _xEvent* wire)
{
    const int type = *reinterpret_cast<const unsigned char*>(wire) & (eventTypes - 1);
    const auto convert = converters[static_cast<std::size_t>(type)];
    const Bool queued = convert != nullptr ? convert(display, event, wire) : False;
    if (queued)
    {
        const std::uint64_t one = 1;
        [[maybe_unused]] const auto written = ::write(wakeDescriptor, &one, sizeof one);
    }
    return queued;
}
} // namespace

void handleQueuedX11Events()
{
    auto* windowSystem = juce::XWindowSystem::getInstanceWithoutCreating();
    ::Display* display = windowSystem != nullptr ? windowSystem->getDisplay() : nullptr;
    if (display == nullptr || wakeDescriptor >= 0)
        return;
    wakeDescriptor = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wakeDescriptor < 0)
        return;
    const int connection = ConnectionNumber(display);
    juce::LinuxEventLoop::registerFdCallback(wakeDescriptor,
                                             [connection](int fd)
                                             {
                                                 std::uint64_t count = 0;
                                                 [[maybe_unused]] const auto read = ::read(fd, &count, sizeof count);
                                                 juce::LinuxEventLoopInternal::invokeEventLoopCallbackForFd(connection);
                                             });
    // Types an extension registers later convert without the wake.
    ::XLockDisplay(display);
    constexpr int firstEventType = 2; // KeyPress, a name the framework's headers take away
    for (int type = firstEventType; type < eventTypes; ++type)
        converters[static_cast<std::size_t>(type)] = ::XESetWireToEvent(display, type, convertThenWake);
    ::XUnlockDisplay(display);
}
} // namespace kovani::platform
