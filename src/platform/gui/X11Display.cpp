#include "platform/gui/X11Display.h"

#include <chrono>
#include <iterator>
#include <thread>

#include <X11/Xlib.h>

namespace kovani::platform
{
namespace
{
int ignoreXError(::Display*, ::XErrorEvent*)
{
    return 0;
}

// While a connection is tried, its loss is an answer, not the end of the process.
int ignoreLostConnection(::Display*)
{
    return 0;
}

void noteLostConnection(::Display*, void* lost)
{
    *static_cast<bool*>(lost) = true;
}

// Opens the display and creates the atoms on it; null when the connection was
// refused or lost on the way.
::Display* openDisplayWithAtoms()
{
    ::Display* display = ::XOpenDisplay(nullptr);
    if (display == nullptr)
        return nullptr;
    static bool lost = false;
    lost = false;
    ::XSetIOErrorExitHandler(display, noteLostConnection, &lost);

    static const char* names[] = {"WM_PROTOCOLS",
                                  "WM_TAKE_FOCUS",
                                  "WM_DELETE_WINDOW",
                                  "_NET_WM_PING",
                                  "WM_CHANGE_STATE",
                                  "WM_STATE",
                                  "_NET_WM_WINDOW_TYPE",
                                  "_NET_WM_STATE",
                                  "_NET_WM_STATE_HIDDEN",
                                  "_NET_WM_WINDOW_TYPE_NORMAL",
                                  "_NET_WM_WINDOW_TYPE_COMBO",
                                  "_NET_FRAME_EXTENTS",
                                  "_MOTIF_WM_HINTS",
                                  "_NET_WM_ALLOWED_ACTIONS",
                                  "_NET_WM_STATE_SKIP_TASKBAR",
                                  "_NET_WM_STATE_ABOVE",
                                  "_NET_WORKAREA"};
    Atom atoms[std::size(names)];
    ::XInternAtoms(display, const_cast<char**>(names), static_cast<int>(std::size(names)), False, atoms);
    ::XSync(display, False);
    if (lost)
        return nullptr; // a broken connection cannot even be closed safely: left as it is
    return display;
}

XIOErrorHandler frameworkHandler = nullptr;
void (*lostDisplayReport)() = nullptr;

int reportThenEnd(::Display* display)
{
    if (lostDisplayReport != nullptr)
        lostDisplayReport();
    return frameworkHandler != nullptr ? frameworkHandler(display) : 0;
}
} // namespace

bool prepareX11Display()
{
    // Kept open on purpose: an X server without clients resets and forgets atoms.
    static ::Display* display = nullptr;
    if (display != nullptr)
        return true;
    const auto previous = ::XSetIOErrorHandler(ignoreLostConnection);
    // A server resetting after its last client left refuses or drops connections for
    // a moment; one that is not there at all costs these few tries before the answer.
    constexpr int attempts = 5;
    for (int attempt = 0; attempt < attempts && display == nullptr; ++attempt)
    {
        if (attempt > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        display = openDisplayWithAtoms();
    }
    ::XSetIOErrorHandler(previous);
    if (display == nullptr)
        return false;
    ::XSetErrorHandler(ignoreXError);
    return true;
}

void reportLostX11Display(void (*report)())
{
    lostDisplayReport = report;
    const auto previous = ::XSetIOErrorHandler(reportThenEnd);
    if (previous != reportThenEnd)
        frameworkHandler = previous;
}
} // namespace kovani::platform
