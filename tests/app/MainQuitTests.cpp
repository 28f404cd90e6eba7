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
#include <functional>
#include <iostream>
#include <spawn.h>
#include <sys/wait.h>

#include "CaptureWindow.h"
#include "app/GuiAppApplication.h"
#include "support/InstrumentGate.h"
#include "support/ScopedEnvironment.h"
#include "support/Snapshot.h"

namespace mainquit
{
using namespace kovani::test;
using namespace capturewindow;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr const char* screenVariable = "KOVANI_QUIT_WITH_SCREEN";
constexpr const char* roadVariable = "KOVANI_QUIT_ROAD";

// Opens the named capture screen in the window as a user does and waits until its plug-in is hosted; the
// wait is only a bound for a failure, generous for a loaded machine.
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
            60s);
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
        60s);
}

// Plays a note on the open capture screen as a user does: a row's Play on the kit screen, Audition on the other.
void playANote(MainComponent& main)
{
    if (auto* kit = main.bulkPluginCaptureView.get())
    {
        ASSERT_FALSE(kit->noteTable.rows.empty());
        click(kit->noteTable.rows[0]->auditionButton);
    }
    else
        click(main.pluginCaptureView->auditionButton);
}

// Starts a run on the kit screen, or a sweep of every bus on the other, as a user does.
void startARun(MainComponent& main)
{
    if (auto* kit = main.bulkPluginCaptureView.get())
    {
        click(kit->startButton);
        ASSERT_TRUE(kit->captureRunner->isRunning()) << kit->statusLabel.getText();
        return;
    }
    auto& screen = *main.pluginCaptureView;
    auto mapping = screen.mappingTable.mapping;
    for (auto& output : mapping.outputs)
        output.assignMixerInput("kick-in");
    mapping.outputs[0].roundRobinReference = true;
    screen.mappingTable.setMapping(mapping);
    screen.updateControls();
    click(screen.startSweepButton);
    ASSERT_TRUE(screen.sweepRunning) << screen.getStatusText();
}

juce::TextButton& cancelButtonOf(MainComponent& main)
{
    if (auto* kit = main.bulkPluginCaptureView.get())
        return kit->cancelButton;
    return main.pluginCaptureView->cancelButton;
}

HostedPluginSession& sessionOf(MainComponent& main)
{
    if (auto* kit = main.bulkPluginCaptureView.get())
        return kit->session;
    return main.pluginCaptureView->getSession();
}

juce::String statusOf(MainComponent& main)
{
    if (auto* kit = main.bulkPluginCaptureView.get())
        return kit->statusLabel.getText();
    if (auto* sound = main.pluginCaptureView.get())
        return sound->getStatusText();
    return "(no capture screen is open)";
}

// Whether the File menu, as the menu bar shows it now, offers Quit enabled.
bool fileMenuOffersQuit(MainComponent& main)
{
    for (juce::PopupMenu::MenuItemIterator items(main.getMenuForIndex(0, "File")); items.next();)
        if (items.getItem().itemID == 1016)
            return items.getItem().isEnabled;
    return false;
}

// Asks to quit by the road's way: Quit in the File menu, which delivers its choice in a
// message, as here; or the window's close button, which comes from an X event.
void askToQuit(GuiAppApplication::MainWindow& window, const std::string& road)
{
    if (road == "menu")
    {
        auto& main = *window.mainComponent;
        ASSERT_TRUE(fileMenuOffersQuit(main)) << "The File menu offers no Quit.";
        juce::MessageManager::callAsync([&main] { main.menuItemSelected(1016, 0); });
    }
    else
        window.closeButtonPressed();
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

    askToQuit(*window, road);
    juce::MessageManager::getInstance()->runDispatchLoop();

    // What the application's shutdown does; the framework's follows when the process ends.
    window.reset();
    Settings::getInstance().deviceManager.reset();
}

// The exit status of this executable run as the child above, with the screen and the road named; its
// output goes to the log. When stopNow holds while the child runs, the child is killed and -4 returned.
int runQuitChild(const std::string& screen, const std::string& road, const fs::path& log,
                 const std::string& test = "QuitWithACaptureScreenOpen", const std::string& instrument = "buses=16",
                 const std::function<bool()>& stopNow = {})
{
    ::setenv(screenVariable, screen.c_str(), 1);
    ::setenv(roadVariable, road.c_str(), 1);
    ::setenv("KOVANI_TEST_INSTRUMENT", instrument.c_str(), 1);
    const auto self = juce::File::getSpecialLocation(juce::File::currentExecutableFile).getFullPathName();
    std::string program = self.toStdString();
    std::string filter = "--gtest_filter=MainQuitChild." + test;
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
    bool reaped = false;
    bool stopped = false;
    // Longer than the instrument's gate holds a note, so that a child waiting for its
    // plug-in is caught by stopNow, not by this bound.
    pumpMessagesUntil(
        [&]
        {
            reaped = ::waitpid(pid, &status, WNOHANG) == pid;
            stopped = !reaped && stopNow && stopNow();
            return reaped || stopped;
        },
        180s);
    if (!reaped)
    {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        return stopped ? -4 : -2;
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

constexpr const char* endVariable = "KOVANI_QUIT_END";
constexpr const char* gateVariable = "KOVANI_QUIT_GATE";
constexpr const char* choosingQuitNow = "Choosing Quit Now.";

// Runs in a child process of the test below: a note is played while the plug-in is held in
// its audio block, then Quit is asked for. The window goes on working and says why it waits;
// the plug-in is released, or the user chooses Quit Now, and the process ends.
TEST(MainQuitChild, QuitWhileThePluginIsStuck)
{
    const char* screen = std::getenv(screenVariable);
    const char* road = std::getenv(roadVariable);
    const char* end = std::getenv(endVariable);
    const char* gate = std::getenv(gateVariable);
    if (screen == nullptr || road == nullptr || end == nullptr || gate == nullptr)
        GTEST_SKIP() << "runs only as the child of the quit test";
    TempFolder folder;
    useVirtualDeviceAndTestInstrument(R"(, "lastSoundFolder": ")" + folder.path().string() + "\"");
    auto window = std::make_unique<GuiAppApplication::MainWindow>("Kovani Studio");
    // Large enough for every column of the kit screen's table, Play among them.
    window->setBounds(0, 0, 1920, 1080);
    auto& main = *window->mainComponent;
    // Whatever fails, the plug-in is let go before the window, whose teardown waits for it.
    const kovani::test::OnExit releasedAtTheEnd([gate] { std::filesystem::remove(gate); });
    ASSERT_TRUE(openCaptureScreen(main, screen, folder.path()));
    ASSERT_TRUE(pumpMessagesUntil([&] { return sessionOf(main).isLiveAudioRunning(); }, 20s));
    // The plug-in's own window stays clear of the screen's buttons.
    if (auto* view = main.pluginCaptureView.get())
        if (auto* editor = view->getEditorWindow().getWindow())
            editor->setTopLeftPosition(1400, 760);
    window->toFront(false);
    PaintCounter paintCounter;
    main.addAndMakeVisible(paintCounter);
    paintCounter.setBounds(0, 0, 4, 4);

    std::string quitRoad = road;
    const std::string cancelFirst = "cancel-then-";
    const bool running = quitRoad.rfind(cancelFirst, 0) == 0;
    if (running)
        startARun(main);
    else
        playANote(main);
    ASSERT_TRUE(pumpMessagesUntil([&] { return sessionOf(main).isPluginNotAnswering(); }, 20s)) << statusOf(main);
    // A run first: a close is refused while it runs; once cancelled, it only waits for its
    // plug-in, and the Quit waits with it.
    if (running)
    {
        quitRoad = quitRoad.substr(cancelFirst.size());
        askToQuit(*window, quitRoad);
        ASSERT_TRUE(pumpMessagesUntil([&] { return main.messageBox.getWindow() != nullptr; }, 10s));
        EXPECT_EQ(main.messageBox.getWindow()->getName(), "Studio is busy");
        EXPECT_TRUE(main.messageBox.getMessage().contains(
            " is still running. Cancel it or wait for it to finish before closing Studio."))
            << main.messageBox.getMessage();
        main.messageBox.close();
        EXPECT_EQ(main.endNowBox.getWindow(), nullptr);
        EXPECT_FALSE(main.waitsToClose());
        click(cancelButtonOf(main));
        EXPECT_FALSE(cancelButtonOf(main).isEnabled());
        ASSERT_TRUE(pumpMessagesUntil(
            [&] { return statusOf(main).endsWith(" s in one audio block. Cancelling ends as soon as it returns."); },
            10s))
            << statusOf(main);
        writeSnapshot(*window, juce::String("quit-after-cancel-before-") + screen);
    }
    // Back first: the screen waits to close for its plug-in, and the Quit waits with it.
    if (quitRoad.rfind("back-then-", 0) == 0)
    {
        quitRoad = quitRoad.substr(std::string("back-then-").size());
        if (auto* kit = main.bulkPluginCaptureView.get())
            click(kit->backButton);
        else
            click(main.pluginCaptureView->backButton);
        ASSERT_TRUE(main.bulkPluginCaptureView != nullptr ? main.bulkPluginCaptureView->leaving
                                                          : main.pluginCaptureView->leaving);
    }
    askToQuit(*window, quitRoad);

    // The close waits: the screen stays and says why, and a box offers to end now. The box
    // names no time, which would stay as it opened while the status counts on.
    const juce::String notAnswering = "The plug-in is not answering: it has spent ";
    ASSERT_TRUE(pumpMessagesUntil([&] { return main.endNowBox.getWindow() != nullptr; }, 10s))
        << "other box: " << main.messageBox.getMessage() << " / " << main.promptBox.getMessage() << " / "
        << statusOf(main);
    EXPECT_TRUE(main.waitsToClose());
    EXPECT_EQ(main.endNowBox.getMessage(),
              "The plug-in has not returned from its audio block. Studio closes as soon as it returns. Quit Now ends "
              "Studio at once, without waiting for it.");
    writeSnapshot(*main.endNowBox.getWindow(), "quit-now-box");
    ASSERT_TRUE(pumpMessagesUntil([&] { return statusOf(main).startsWith(notAnswering); }, 10s)) << statusOf(main);
    EXPECT_TRUE(statusOf(main).endsWith(" s in one audio block. Studio closes as soon as it returns."))
        << statusOf(main);

    // The window keeps painting, and the status follows the time spent in the block.
    const auto shownStatus = statusOf(main);
    ASSERT_TRUE(pumpMessagesUntil([&] { return statusOf(main) != shownStatus; }, 20s)) << statusOf(main);
    const int paints = paintCounter.paints;
    paintCounter.repaint();
    EXPECT_TRUE(pumpMessagesUntil([&] { return paintCounter.paints > paints; }, 10s));
    writeSnapshot(*window, juce::String("quit-waits-for-stuck-plugin-") + screen);

    // A second Quit while the box is away brings the choice back.
    click(*findButton(*main.endNowBox.getWindow(), "Wait"));
    EXPECT_TRUE(pumpMessagesUntil([&] { return main.endNowBox.getWindow() == nullptr; }, 10s));
    EXPECT_TRUE(main.waitsToClose());
    window->requestClose();
    ASSERT_TRUE(pumpMessagesUntil([&] { return main.endNowBox.getWindow() != nullptr; }, 10s));

    if (std::string(end) == "quit-now")
    {
        // The parent sees the process end while the plug-in is still held.
        ASSERT_TRUE(heldAtTheGate(gate));
        std::cout << choosingQuitNow << std::endl;
        click(*findButton(*main.endNowBox.getWindow(), "Quit Now"));
        // The box's choice has been acted on once the box is gone.
        pumpMessagesUntil([&] { return main.endNowBox.getWindow() == nullptr; }, 30s);
        FAIL() << "Quit Now did not end the process";
    }

    std::filesystem::remove(gate);
    juce::MessageManager::getInstance()->runDispatchLoop();
    EXPECT_EQ(main.endNowBox.getWindow(), nullptr);
    EXPECT_TRUE(main.bulkPluginCaptureView == nullptr);
    EXPECT_TRUE(main.pluginCaptureView == nullptr);
    main.removeChildComponent(&paintCounter);
    window.reset();
    Settings::getInstance().deviceManager.reset();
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

// A Quit or a close while the plug-in is stuck in its audio block: the process ends once the
// plug-in returns, or at once when the user chooses Quit Now, with exit status 0 either way.
TEST(MainQuit, QuittingWhileThePluginIsStuckEndsWhenItReturnsOrWhenTheUserChoosesQuitNow)
{
    TempFolder folder;
    struct Case
    {
        std::string screen, road, end;
    };
    for (const auto& run :
         {Case{"kit", "menu", "released"}, Case{"kit", "close-button", "quit-now"},
          Case{"sound", "close-button", "released"}, Case{"sound", "menu", "quit-now"},
          Case{"kit", "back-then-menu", "released"}, Case{"sound", "back-then-menu", "quit-now"},
          Case{"kit", "cancel-then-menu", "quit-now"}, Case{"sound", "cancel-then-close-button", "quit-now"},
          Case{"kit", "cancel-then-close-button", "released"}, Case{"sound", "cancel-then-menu", "released"}})
    {
        const auto name = run.screen + "-" + run.road + "-" + run.end;
        SCOPED_TRACE(name);
        const auto log = folder / (name + ".log");
        // The instrument holds every note while the gate is closed; the child opens it, but
        // never on the way to Quit Now: the process must end with the plug-in held.
        const InstrumentGate gate;
        const ScopedEnvironment end(endVariable, run.end);
        const ScopedEnvironment gatePath(gateVariable, gate.path().string());
        const bool quitNow = run.end == "quit-now";
        bool pluginReturned = false;
        const auto status = runQuitChild(run.screen, run.road, log, "QuitWhileThePluginIsStuck", gate.switchText(),
                                         [&]
                                         {
                                             pluginReturned = quitNow &&
                                                              textOf(log).find(choosingQuitNow) != std::string::npos &&
                                                              !gate.holdsANote();
                                             return pluginReturned;
                                         });
        const auto text = textOf(log);
        EXPECT_FALSE(pluginReturned) << "The plug-in left its block while the process still ran: Quit Now waited "
                                        "for it.\n"
                                     << text;
        EXPECT_EQ(status, 0) << text;
        if (run.end == "released")
            EXPECT_NE(text.find("[  PASSED  ] 1 test"), std::string::npos) << text;
        else
        {
            EXPECT_TRUE(gate.holdsANote()) << "The process ended only after the plug-in had returned.";
            EXPECT_TRUE(fs::exists(gate.path()));
            EXPECT_NE(text.find(choosingQuitNow), std::string::npos) << text;
            EXPECT_NE(text.find("Quit Now: Studio ends without waiting for the plug-in that is not answering."),
                      std::string::npos)
                << text;
            EXPECT_EQ(text.find("Failure"), std::string::npos) << text;
        }
    }
}
} // namespace mainquit
