#include "platform/gui/FrameExtents.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace kovani::platform
{
namespace
{
// The window's ancestor just below the root: a window manager's frame, or the window itself.
::Window outermost(::Display* display, ::Window window)
{
    for (int depth = 0; depth < 32; ++depth)
    {
        ::Window root = 0;
        ::Window parent = 0;
        ::Window* children = nullptr;
        unsigned int count = 0;
        if (::XQueryTree(display, window, &root, &parent, &children, &count) == 0)
            return 0;
        if (children != nullptr)
            ::XFree(children);
        if (parent == root || parent == 0)
            return window;
        window = parent;
    }
    return 0;
}

bool hasProperty(::Display* display, ::Window window, Atom property)
{
    Atom type = 0;
    int format = 0;
    unsigned long items = 0;
    unsigned long after = 0;
    unsigned char* value = nullptr;
    const bool read = ::XGetWindowProperty(display, window, property, 0, 4, False, AnyPropertyType, &type, &format,
                                           &items, &after, &value) == Success;
    if (value != nullptr)
        ::XFree(value);
    return read && type != None;
}

FrameExtentsState stateOn(::Display* display, ::Window window)
{
    const Atom extents = ::XInternAtom(display, "_NET_FRAME_EXTENTS", False);
    if (hasProperty(display, window, extents))
        return FrameExtentsState::known;
    const ::Window frame = outermost(display, window);
    if (frame == 0 || frame == window)
        return FrameExtentsState::noFrame;

    ::Window root = 0;
    int x = 0;
    int y = 0;
    unsigned int width = 0;
    unsigned int height = 0;
    unsigned int border = 0;
    unsigned int depth = 0;
    ::Window child = 0;
    int clientX = 0;
    int clientY = 0;
    unsigned int clientWidth = 0;
    unsigned int clientHeight = 0;
    unsigned int clientBorder = 0;
    if (::XGetGeometry(display, frame, &root, &x, &y, &width, &height, &border, &depth) == 0 ||
        ::XGetGeometry(display, window, &root, &clientX, &clientY, &clientWidth, &clientHeight, &clientBorder,
                       &depth) == 0 ||
        ::XTranslateCoordinates(display, window, root, 0, 0, &clientX, &clientY, &child) == 0)
        return FrameExtentsState::noFrame;
    // Measured from the inside of the frame's own border: such a window manager keeps that
    // border outside the position asked for (twm places the frame's inside there).
    const long left = clientX - (x + static_cast<long>(border));
    const long top = clientY - (y + static_cast<long>(border));
    const long right = static_cast<long>(width) - left - static_cast<long>(clientWidth);
    const long bottom = static_cast<long>(height) - top - static_cast<long>(clientHeight);
    if (left < 0 || top < 0 || right < 0 || bottom < 0)
        return FrameExtentsState::noFrame; // caught between two steps of the window manager
    long values[] = {left, right, top, bottom};
    ::XChangeProperty(display, window, extents, XA_CARDINAL, 32, PropModeReplace,
                      reinterpret_cast<unsigned char*>(values), 4);
    return FrameExtentsState::published;
}
} // namespace

FrameExtentsState stateFrameExtents(unsigned long window)
{
    if (window == 0)
        return FrameExtentsState::noFrame;
    // A connection of its own: the framework's is not open to the app.
    ::Display* display = ::XOpenDisplay(nullptr);
    if (display == nullptr)
        return FrameExtentsState::noFrame;
    const auto state = stateOn(display, static_cast<::Window>(window));
    ::XSync(display, False);
    ::XCloseDisplay(display);
    return state;
}
} // namespace kovani::platform
