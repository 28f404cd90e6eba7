// Quitting with a capture screen open: the real main window of the application,
// the screen hosting the VST3 test instrument with sixteen output buses, Quit
// chosen from the menu or the window's close button pressed, the event loop run
// until it stops, then the application's shutdown and the framework's own. Each
// run is a child process, so that a crash at the very end is seen.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <spawn.h>
#include <sys/wait.h>

#include "CaptureWindow.h"
#include "app/GuiAppApplication.h"

namespace mainquit
{
using namespace kovani::test;
using namespace capturewindow;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr const char* screenVariable = "KOVANI_QUIT_WITH_SCREEN";
constexpr const char* roadVariable = "KOVANI_QUIT_ROAD";

// Opens the named capture screen in the window as a user does and waits until its plug-in is hosted.
bool openCaptureScreen(MainComponent& main, const std::string& screen, const fs::path& folder)
{
    if (screen == "kit")
    {
        if (!openKitCaptureOnEmptyKit(main, folder))
            return false;
        return pumpMessagesUntil(
            [&]
            {
                auto* view = main.bulkPluginCaptureView.get();
                return view != nullptr && !view->pluginLoading && view->session.getPluginInstance() != nullptr;
            },
            20s);
    }
    main.newButtonClicked();
    if (!pumpMessagesUntil([&] { return main.pluginCaptureTarget() == 2; }))
        return false;
    main.menuItemSelected(20, 1);
    auto* chooser = shownFileChooser();
    if (chooser == nullptr)
        return false;
    findBelow<juce::TextEditor>(*chooser)->setText("drum", true);
    auto* save = findButton(*chooser, "Save");
    if (!pumpMessagesUntil([&] { return save->isEnabled(); }))
        return false;
    click(*save);
    auto* dialog = shownDialog("Capture sound: choose an instrument plug-in");
    if (dialog == nullptr)
        return false;
    pickTestInstrument(*dialog);
    return pumpMessagesUntil(
        [&]
        {
            auto* view = main.pluginCaptureView.get();
            return view != nullptr && !view->loadingPlugin && view->isHosted();
        },
        20s);
}

// Runs in a child process of the test below; its end (the framework's shutdown) is part of the test.
TEST(MainQuitChild, QuitWithACaptureScreenOpen)
{
    const char* screen = std::getenv(screenVariable);
    const char* road = std::getenv(roadVariable);
    if (screen == nullptr || road == nullptr)
        GTEST_SKIP() << "runs only as the child of the quit test";
    TempFolder folder;
    useVirtualDeviceAndTestInstrument(R"(, "lastSoundFolder": ")" + folder.path().string() + "\"");
    auto window = std::make_unique<GuiAppApplication::MainWindow>("Kovani Studio");
    auto& main = *window->mainComponent;
    ASSERT_TRUE(openCaptureScreen(main, screen, folder.path()));
    pumpMessagesFor(300ms);

    // The menu delivers its choice in a message, as here; the close button comes from an X event.
    if (std::string(road) == "menu")
        juce::MessageManager::callAsync([&main] { main.menuItemSelected(1016, 0); });
    else
        window->closeButtonPressed();
    juce::MessageManager::getInstance()->runDispatchLoop();

    // What the application's shutdown does; the framework's follows when the process ends.
    window.reset();
    Settings::getInstance().deviceManager.reset();
}

// The exit status of this executable run as the child above, with the screen and the road named; its
// output goes to the log.
int runQuitChild(const std::string& screen, const std::string& road, const fs::path& log)
{
    ::setenv(screenVariable, screen.c_str(), 1);
    ::setenv(roadVariable, road.c_str(), 1);
    ::setenv("KOVANI_TEST_INSTRUMENT", "buses=16", 1);
    const auto self = juce::File::getSpecialLocation(juce::File::currentExecutableFile).getFullPathName();
    std::string program = self.toStdString();
    std::string filter = "--gtest_filter=MainQuitChild.*";
    char* const arguments[] = {program.data(), filter.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = 0;
    const auto started = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, arguments, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::unsetenv(screenVariable);
    ::unsetenv(roadVariable);
    ::unsetenv("KOVANI_TEST_INSTRUMENT");
    if (started != 0)
        return -1;
    int status = 0;
    const bool ended = pumpMessagesUntil([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, 120s);
    if (!ended)
    {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        return -2;
    }
    if (WIFSIGNALED(status))
        return 1000 + WTERMSIG(status);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -3;
}

std::string textOf(const fs::path& file)
{
    std::ifstream in(file);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(MainQuit, QuittingWithEitherCaptureScreenOpenEndsTheProcessCleanly)
{
    TempFolder folder;
    for (const std::string screen : {"kit", "sound"})
        for (const std::string road : {"menu", "close-button"})
        {
            SCOPED_TRACE(screen + ", " + road);
            const auto log = folder / (screen + "-" + road + ".log");
            // 1000 + the signal when the child died of one.
            EXPECT_EQ(runQuitChild(screen, road, log), 0) << textOf(log);
            EXPECT_NE(textOf(log).find("[  PASSED  ] 1 test"), std::string::npos) << textOf(log);
        }
}
} // namespace mainquit
