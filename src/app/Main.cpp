#include <exception>
#include <string>

#include "app/ExitReason.h"
#include "app/GuiAppApplication.h"
#include "platform/Display.h"
#include "platform/gui/X11Display.h"
#include "pluginhost/engine/PluginScanChild.h"

juce::JUCEApplicationBase* juce_CreateApplication()
{
    return new GuiAppApplication();
}

int main(int argc, char* argv[])
{
    // Started by the plug-in browser to test one plug-in file: no display, window or crash collection.
    if (kovani::pluginhost::isPluginScanCall(argc, argv))
        return kovani::pluginhost::runPluginScanChild(argc, argv);

    // JUCE crashes when it opens a window without a display; say why instead. The
    // display is opened here, before JUCE and before crash collection starts, so a
    // DISPLAY naming a display that is gone (a stale ssh session) ends the same way.
    if (!kovani::platform::hasDisplay() || !kovani::platform::prepareX11Display())
    {
        sayWhyStudioEnds("Kovani Studio needs a graphical display, and none can be reached (DISPLAY is empty or "
                         "names a display that is not there). Start it from a desktop session, or under xvfb-run.");
        return 1;
    }
    juce::JUCEApplicationBase::createInstance = &juce_CreateApplication;
    try
    {
        return juce::JUCEApplicationBase::main(argc, const_cast<const char**>(argv));
    }
    catch (const std::exception& e)
    {
        // Start-up lets a failure to build the main window leave it; say what it was.
        sayWhyStudioEnds(std::string("Kovani Studio ended on an error: ") + e.what());
        return 1;
    }
}
