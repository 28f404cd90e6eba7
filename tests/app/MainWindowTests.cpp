/*
 * Checks the main window twice: built in the test process, where its title and close callback are
 * read directly, and as the launched executable, whose window is searched for from outside by
 * process id and title.
 */
#include <csignal>

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include "app/MainWindow.h"
#include "support/MessageLoop.h"
#include "support/Snapshot.h"

namespace
{
using kovani::studio::MainWindow;

TEST(MainWindow, ShowsTheVersionInItsTitle)
{
    // Declared before the window, so the flag the callback refers to outlives it.
    bool closeRequested = false;
    MainWindow window([&] { closeRequested = true; });
    window.setVisible(true);
    EXPECT_EQ(window.getName(), "Kovani Studio (2.2.3)");
    EXPECT_TRUE(window.isOnDesktop());
    kovani::test::writeSnapshot(window, "main-window");

    window.closeButtonPressed();
    EXPECT_TRUE(closeRequested);
}

// Starts the real executable and waits for its own window on the X display.
TEST(KovaniStudioLaunch, OpensItsWindow)
{
    char* const arguments[] = {const_cast<char*>(KOVANI_STUDIO_PATH), nullptr};
    pid_t pid = 0;
    ASSERT_EQ(::posix_spawn(&pid, KOVANI_STUDIO_PATH, nullptr, nullptr, arguments, environ), 0);

    juce::String window;
    const bool found = kovani::test::pumpMessagesUntil(
        [&] {
            juce::ChildProcess search;
            // With --all a window must match both the pid and the name, so another process's
            // window of the same title does not count.
            if (!search.start(juce::StringArray{"xdotool", "search", "--all", "--pid", juce::String(pid), "--name",
                                                "^Kovani Studio \\(2\\.2\\.3\\)$"}))
                return false;
            window = search.readAllProcessOutput().trim();
            return window.isNotEmpty();
        },
        std::chrono::seconds(20));
    EXPECT_TRUE(found) << "no window titled \"Kovani Studio (2.2.3)\" from the started process";

    // With WNOHANG, waitpid returns 0 while the child runs and its pid once it has exited.
    EXPECT_EQ(::waitpid(pid, nullptr, WNOHANG), 0) << "the app is still running";
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
}
} // namespace
