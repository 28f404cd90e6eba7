// The start-up benchmark's probe finds the app's main window on a display of its own, with
// no window manager and with one that puts each window into a frame of its own.
#include <chrono>
#include <filesystem>
#include <regex>
#include <thread>

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

#include <X11/Xlib.h>

#include "support/OwnDisplay.h"
#include "support/SpawnedProcess.h"
#include "support/TempFolder.h"

namespace
{
namespace fs = std::filesystem;
using kovani::test::OwnDisplay;
using kovani::test::SpawnedProcess;
using kovani::test::TempFolder;
using Clock = std::chrono::steady_clock;

// Whether a window of the test's own, mapped on the display, is put into another window
// within the time given: the window manager has taken the display.
bool reparentsWindows(const std::string& display, std::chrono::seconds within)
{
    ::Display* connection = ::XOpenDisplay(display.c_str());
    if (connection == nullptr)
        return false;
    const ::Window window = ::XCreateSimpleWindow(connection, DefaultRootWindow(connection), 0, 0, 200, 100, 0, 0, 0);
    ::XSelectInput(connection, window, StructureNotifyMask);
    const auto end = Clock::now() + within;
    bool reparented = false;
    // A window manager starting up may miss a window mapped before it: mapped again until it frames one.
    while (!reparented && Clock::now() < end)
    {
        ::XMapWindow(connection, window);
        ::XFlush(connection);
        for (int wait = 0; wait < 50 && !reparented; ++wait)
        {
            while (::XPending(connection) > 0)
            {
                XEvent event;
                ::XNextEvent(connection, &event);
                reparented = reparented || event.type == ReparentNotify;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (!reparented)
            ::XUnmapWindow(connection, window);
    }
    ::XDestroyWindow(connection, window);
    ::XCloseDisplay(connection);
    return reparented;
}

TEST(StartupProbe, FindsTheMainWindowWithAndWithoutAWindowManager)
{
    for (const bool windowManager : {false, true})
    {
        SCOPED_TRACE(windowManager ? "twm" : "no window manager");
        TempFolder folder;
        const OwnDisplay display(folder.path());
        ASSERT_FALSE(display.name().empty()) << kovani::test::readFile(folder / "Xvfb.log");

        std::unique_ptr<SpawnedProcess> manager;
        if (windowManager)
        {
            // Placed where it asks or at random, as a desktop places windows (twm's own default lets
            // the user place each with the mouse); titles in the one font every X server has.
            kovani::test::writeFile(folder / "twmrc", "RandomPlacement\nUsePPosition \"on\"\nTitleFont \"fixed\"\n"
                                                      "ResizeFont \"fixed\"\nMenuFont \"fixed\"\nIconFont \"fixed\"\n"
                                                      "IconManagerFont \"fixed\"\n");
            manager = std::make_unique<SpawnedProcess>(std::vector<std::string>{"env", "LC_ALL=C", "twm", "-display",
                                                                                display.name(), "-f",
                                                                                (folder / "twmrc").string()},
                                                       folder / "twm.log");
            ASSERT_TRUE(reparentsWindows(display.name(), std::chrono::seconds(30)))
                << kovani::test::readFile(folder / "twm.log");
        }

        juce::ChildProcess probe;
        ASSERT_TRUE(probe.start(juce::StringArray{"/usr/bin/env", "DISPLAY=" + display.name(),
                                                  "XDG_CONFIG_HOME=" + (folder / "config").string(), STARTUP_PROBE_PATH,
                                                  KOVANI_STUDIO_PATH, (folder / "app.log").string(), "0"}));
        const auto output = probe.readAllProcessOutput().toStdString();
        // "<window ms> <quit ms>"; "timeout" when it saw no main window.
        EXPECT_TRUE(std::regex_match(output, std::regex("[0-9]+ [0-9]+\n")))
            << output << kovani::test::readFile(folder / "app.log");
    }
}
} // namespace
