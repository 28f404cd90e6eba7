#include "platform/gui/X11Display.h"

#include <iterator>

#include <X11/Xlib.h>

namespace kovani::platform
{
namespace
{
int ignoreXError(::Display*, ::XErrorEvent*)
{
    return 0;
}
} // namespace

bool prepareX11Display()
{
    // Kept open on purpose: an X server without clients resets and forgets atoms.
    static ::Display* display = ::XOpenDisplay(nullptr);
    if (display == nullptr)
        return false;
    ::XSetErrorHandler(ignoreXError);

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
    return true;
}
} // namespace kovani::platform
