#include <cstdio>

#include "app/GuiAppApplication.h"
#include "platform/Display.h"
#include "platform/gui/X11Display.h"

juce::JUCEApplicationBase* juce_CreateApplication()
{
    return new GuiAppApplication();
}

int main(int argc, char* argv[])
{
    // JUCE crashes when it opens a window without a display; say why instead.
    if (!kovani::platform::hasDisplay())
    {
        std::fprintf(stderr, "Kovani Studio needs a graphical display, and none is set (DISPLAY is empty). "
                             "Start it from a desktop session, or under xvfb-run.\n");
        return 1;
    }
    kovani::platform::prepareX11Display();
    juce::JUCEApplicationBase::createInstance = &juce_CreateApplication;
    return juce::JUCEApplicationBase::main(argc, const_cast<const char**>(argv));
}
