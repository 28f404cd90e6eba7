/*
 * Writes a minimum size into a window's WM_NORMAL_HINTS over a short-lived X connection, and only
 * when the stored hints differ. A zero window or a display that cannot be opened leaves everything
 * as it was.
 */
#include "platform/gui/SizeHints.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace kovani::platform
{
void stateMinimumSize(unsigned long window, int width, int height)
{
    if (window == 0)
        return;
    // A connection of its own: the framework's is not open to the app.
    ::Display* display = ::XOpenDisplay(nullptr);
    if (display == nullptr)
        return;
    if (XSizeHints* hints = ::XAllocSizeHints())
    {
        long supplied = 0;
        if (::XGetWMNormalHints(display, static_cast<::Window>(window), hints, &supplied) == 0)
            hints->flags = 0;
        if ((hints->flags & PMinSize) == 0 || hints->min_width != width || hints->min_height != height)
        {
            // Adding the flag to those read keeps the window's other hints, such as position and
            // size, in the rewritten property.
            hints->flags |= PMinSize;
            hints->min_width = width;
            hints->min_height = height;
            ::XSetWMNormalHints(display, static_cast<::Window>(window), hints);
        }
        ::XFree(hints);
    }
    ::XSync(display, False);
    ::XCloseDisplay(display);
}
} // namespace kovani::platform
