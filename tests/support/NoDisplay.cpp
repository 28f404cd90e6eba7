#include "support/NoDisplay.h"

#include <cstdlib>
#include <string_view>

// The framework's X window system is declared in its headers only on request.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_gui_basics/juce_gui_basics.h>

namespace kovani::test
{
void useNoDisplayUnlessSet()
{
    const char* display = std::getenv("DISPLAY");
    if (display == nullptr || *display == '\0')
        ::setenv("DISPLAY", KOVANI_NO_DISPLAY, 1);
}

bool runsWithNoDisplay()
{
    const char* display = std::getenv("DISPLAY");
    return display != nullptr && std::string_view(display) == KOVANI_NO_DISPLAY;
}

bool frameworkReachedForDisplay()
{
    return juce::XWindowSystem::getInstanceWithoutCreating() != nullptr;
}
} // namespace kovani::test
