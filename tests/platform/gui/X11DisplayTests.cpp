#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include "platform/gui/X11Display.h"

// Another test's window may close while JUCE still asks about it (focus, the
// window stack); Xlib's own error handler would end this process.
TEST(X11Display, AnErrorAboutAWindowThatIsGoneIsNotFatal)
{
    ASSERT_TRUE(kovani::platform::prepareX11Display());
    auto* display = ::XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr);
    ::Window root = 0, parent = 0;
    ::Window* children = nullptr;
    unsigned count = 0;
    const ::Window noSuchWindow = 0x7fffff0;
    EXPECT_EQ(::XQueryTree(display, noSuchWindow, &root, &parent, &children, &count), 0);
    ::XSync(display, False);
    ::XCloseDisplay(display);
}
