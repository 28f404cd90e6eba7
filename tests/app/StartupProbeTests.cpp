// The start-up benchmark's probe finds the app's main window on a display of its own, with
// no window manager and with one that puts each window into a frame of its own.
#include <chrono>
#include <filesystem>
#include <regex>
#include <thread>

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <X11/Xlib.h>

#include "support/TempFolder.h"

extern char** environ;

namespace
{
namespace fs = std::filesystem;
using kovani::test::TempFolder;
using Clock = std::chrono::steady_clock;

// A process of the test's, its output going to the log, asked to end with the test.
class Helper
{
public:
    // descriptor, when given, is the helper's descriptor 3.
    Helper(std::vector<std::string> command, const fs::path& log, int descriptor = -1)
    {
        std::vector<char*> arguments;
        for (auto& argument : command)
            arguments.push_back(argument.data());
        arguments.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        if (descriptor >= 0)
            posix_spawn_file_actions_adddup2(&actions, descriptor, 3);
        if (::posix_spawnp(&pid, arguments[0], &actions, nullptr, arguments.data(), environ) != 0)
            pid = 0;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~Helper()
    {
        // Asked, not killed: an X server removes its socket and lock file as it ends.
        if (pid > 0 && ::kill(pid, SIGTERM) == 0)
            ::waitpid(pid, nullptr, 0);
    }
    Helper(const Helper&) = delete;
    Helper& operator=(const Helper&) = delete;

    pid_t pid = 0;
};

// A virtual X server of the test's own: no other test's windows, and a window manager
// on it manages only the test's.
class OwnDisplay
{
public:
    explicit OwnDisplay(const fs::path& folder)
    {
        int channel[2];
        if (::pipe2(channel, O_CLOEXEC) != 0)
            return;
        server = std::make_unique<Helper>(std::vector<std::string>{"Xvfb", "-displayfd", "3", "-screen", "0",
                                                                   "1920x1080x24", "-nolisten", "tcp", "-noreset"},
                                          folder / "Xvfb.log", channel[1]);
        ::close(channel[1]);
        // The server writes its display number when it takes connections.
        std::string number;
        pollfd ready{channel[0], POLLIN, 0};
        char c = 0;
        while (::poll(&ready, 1, 30000) > 0 && ::read(channel[0], &c, 1) == 1 && c != '\n')
            number += c;
        ::close(channel[0]);
        if (!number.empty())
            name = ":" + number;
    }

    std::string name;

private:
    std::unique_ptr<Helper> server;
};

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
        ASSERT_FALSE(display.name.empty()) << kovani::test::readFile(folder / "Xvfb.log");

        std::unique_ptr<Helper> manager;
        if (windowManager)
        {
            // Placed where it asks or at random, as a desktop places windows (twm's own default lets
            // the user place each with the mouse); titles in the one font every X server has.
            kovani::test::writeFile(folder / "twmrc", "RandomPlacement\nUsePPosition \"on\"\nTitleFont \"fixed\"\n"
                                                      "ResizeFont \"fixed\"\nMenuFont \"fixed\"\nIconFont \"fixed\"\n"
                                                      "IconManagerFont \"fixed\"\n");
            manager =
                std::make_unique<Helper>(std::vector<std::string>{"env", "LC_ALL=C", "twm", "-display", display.name,
                                                                  "-f", (folder / "twmrc").string()},
                                         folder / "twm.log");
            ASSERT_TRUE(reparentsWindows(display.name, std::chrono::seconds(30)))
                << kovani::test::readFile(folder / "twm.log");
        }

        juce::ChildProcess probe;
        ASSERT_TRUE(probe.start(juce::StringArray{"/usr/bin/env", "DISPLAY=" + display.name,
                                                  "XDG_CONFIG_HOME=" + (folder / "config").string(), STARTUP_PROBE_PATH,
                                                  KOVANI_STUDIO_PATH, (folder / "app.log").string(), "0"}));
        const auto output = probe.readAllProcessOutput().toStdString();
        // "<window ms> <quit ms>"; "timeout" when it saw no main window.
        EXPECT_TRUE(std::regex_match(output, std::regex("[0-9]+ [0-9]+\n")))
            << output << kovani::test::readFile(folder / "app.log");
    }
}
} // namespace
