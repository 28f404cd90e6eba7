#include <algorithm>
#include <csignal>
#include <regex>
#include <vector>
#include <functional>
#include <sstream>
#include <fstream>
#include <optional>
#include <iostream>

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <fcntl.h>

#include <juce_core/juce_core.h>

#include "DisplayProxy.h"
#include "platform/WorkEntries.h"
#include "platform/WorkRecords.h"
#include "support/HungDrive.h"
#include "support/KilledChild.h"
#include "support/MessageLoop.h"
#include "support/OwnDisplay.h"
#include "support/RealInput.h"
#include "support/SpawnedProcess.h"
#include "support/TempFolder.h"

// Xlib's macros (KeyPress, ...) clash with JUCE's names: it comes last.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace
{
// Waits up to 20 s for a window of the process whose title matches the pattern.
bool waitForWindow(pid_t pid, const juce::String& titlePattern)
{
    return kovani::test::pumpMessagesUntil(
        [&]
        {
            juce::ChildProcess search;
            return search.start(juce::StringArray{"xdotool", "search", "--all", "--pid", juce::String(pid), "--name",
                                                  titlePattern}) &&
                   search.readAllProcessOutput().trim().isNotEmpty();
        },
        std::chrono::seconds(20));
}

// Starts the real executable and waits for its own window on the X display.
TEST(KovaniStudioLaunch, OpensItsWindow)
{
    char* const arguments[] = {const_cast<char*>(KOVANI_STUDIO_PATH), nullptr};
    pid_t pid = 0;
    ASSERT_EQ(::posix_spawn(&pid, KOVANI_STUDIO_PATH, nullptr, nullptr, arguments, environ), 0);

    EXPECT_TRUE(waitForWindow(pid, "^Kovani Studio \\(2\\.2\\.3\\)$"))
        << "no window titled \"Kovani Studio (2.2.3)\" from the started process";

    EXPECT_EQ(::waitpid(pid, nullptr, WNOHANG), 0) << "the app is still running";
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
}

// The process's visible top-level window whose title matches the pattern on the
// display named (the test's own when empty); 0 when none. Read from the X server
// directly: a search tool walking the windows while other tests' windows come and
// go can fail and find nothing.
unsigned long visibleWindowOf(pid_t pid, const juce::String& titlePattern, const std::string& displayName)
{
    ::Display* display = ::XOpenDisplay(displayName.empty() ? nullptr : displayName.c_str());
    if (display == nullptr)
        return 0;
    const Atom pidAtom = ::XInternAtom(display, "_NET_WM_PID", False);
    const std::regex pattern(titlePattern.toStdString());
    unsigned long found = 0;
    ::Window root = 0;
    ::Window parent = 0;
    ::Window* children = nullptr;
    unsigned int count = 0;
    if (::XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count) != 0)
    {
        for (unsigned int i = count; i-- > 0 && found == 0;)
        {
            XWindowAttributes attributes{};
            if (::XGetWindowAttributes(display, children[i], &attributes) == 0 || attributes.map_state != IsViewable)
                continue;
            Atom type = 0;
            int format = 0;
            unsigned long items = 0;
            unsigned long after = 0;
            unsigned char* value = nullptr;
            const bool ours = ::XGetWindowProperty(display, children[i], pidAtom, 0, 1, False, XA_CARDINAL, &type,
                                                   &format, &items, &after, &value) == Success &&
                              value != nullptr && items == 1 &&
                              static_cast<pid_t>(*reinterpret_cast<unsigned long*>(value)) == pid;
            if (value != nullptr)
                ::XFree(value);
            XTextProperty name{};
            if (ours && ::XGetWMName(display, children[i], &name) != 0 && name.value != nullptr)
            {
                const std::string title(reinterpret_cast<const char*>(name.value), name.nitems);
                if (std::regex_search(title, pattern))
                    found = children[i];
                ::XFree(name.value);
            }
        }
        if (children != nullptr)
            ::XFree(children);
    }
    ::XCloseDisplay(display);
    return found;
}

// The real executable with a settings folder of its own and its console log in a file.
struct StartedStudio
{
    kovani::test::TempFolder home;
    std::filesystem::path config = home / "config";
    std::filesystem::path appData = config / "kovani" / "kovanistudio";
    std::filesystem::path log = home / "stdout.txt";
    // The display the app is started on; the test's own when empty.
    std::string display;
    pid_t pid = 0;

    StartedStudio() { std::filesystem::create_directories(appData); }

    ~StartedStudio()
    {
        if (pid > 0 && ::waitpid(pid, nullptr, WNOHANG) == 0)
        {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    }

    // The variables given ("NAME=value") replace the test's own; the launcher's words,
    // when given, run the app (a program that executes the rest of its command line).
    bool start(std::vector<std::string> environment = {}, std::vector<std::string> launcher = {})
    {
        environment.push_back("XDG_CONFIG_HOME=" + config.string());
        if (!display.empty())
            environment.push_back("DISPLAY=" + display);
        const auto given = environment.size();
        for (char** variable = environ; *variable != nullptr; ++variable)
        {
            const std::string entry(*variable);
            bool replaced = false;
            for (std::size_t i = 0; i < given; ++i)
                replaced = replaced || entry.rfind(environment[i].substr(0, environment[i].find('=') + 1), 0) == 0;
            if (!replaced)
                environment.push_back(entry);
        }
        std::vector<char*> envp;
        for (auto& variable : environment)
            envp.push_back(variable.data());
        envp.push_back(nullptr);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        launcher.push_back(KOVANI_STUDIO_PATH);
        std::vector<char*> arguments;
        for (auto& word : launcher)
            arguments.push_back(word.data());
        arguments.push_back(nullptr);
        const bool started = ::posix_spawnp(&pid, arguments[0], &actions, nullptr, arguments.data(), envp.data()) == 0;
        posix_spawn_file_actions_destroy(&actions);
        return started;
    }

    // The visible X window of the process whose title matches the pattern; 0 when none.
    unsigned long window(const juce::String& titlePattern) const { return visibleWindowOf(pid, titlePattern, display); }

    unsigned long waitForWindow(const juce::String& titlePattern) const
    {
        unsigned long found = 0;
        kovani::test::pumpMessagesUntil([&] { return (found = window(titlePattern)) != 0; }, std::chrono::seconds(20));
        return found;
    }

    // Presses the keys on the window with the title until the condition holds: the
    // app may still replace a window it has just shown, and keys sent to the old
    // one are lost.
    bool pressUntil(const juce::String& titlePattern, const juce::String& keys, const std::function<bool()>& done)
    {
        return kovani::test::pumpMessagesUntil(
            [&]
            {
                if (const auto target = window(titlePattern); target != 0)
                    kovani::test::sendKeys(target, keys);
                return kovani::test::pumpMessagesUntil(done, std::chrono::milliseconds(500));
            },
            std::chrono::seconds(20));
    }

    // The process's windows with their parents and titles, for failure messages.
    juce::String windowTitles() const
    {
        const juce::String displayName = display.empty() ? std::getenv("DISPLAY") : display.c_str();
        juce::ChildProcess search;
        if (!search.start(juce::StringArray{"env", "DISPLAY=" + displayName, "xdotool", "search", "--pid",
                                            juce::String(pid), "--name", ""}))
            return {};
        juce::String described;
        for (const auto& id : juce::StringArray::fromLines(search.readAllProcessOutput().trim()))
        {
            juce::ChildProcess info;
            if (info.start(juce::StringArray{"xwininfo", "-display", displayName, "-id", id}))
            {
                const auto lines = juce::StringArray::fromLines(info.readAllProcessOutput());
                for (const auto& line : lines)
                    if (line.contains("Window id:") || line.contains("Map State:"))
                        described << line.trim() << " ";
                described << "\n";
            }
        }
        return described;
    }

    // SIGINT is a quit request: with nothing open the app closes at once.
    bool quit(int& status)
    {
        ::kill(pid, SIGINT);
        const bool ended = kovani::test::pumpMessagesUntil([&] { return ::waitpid(pid, &status, WNOHANG) == pid; },
                                                           std::chrono::seconds(20));
        if (ended)
            pid = 0;
        return ended;
    }
};

// A first start in an empty settings folder, then a quit request: the start-up
// steps log in their order, the files are made, and the crash session ends cleanly.
TEST(KovaniStudioLaunch, StartsInOrderAndShutsDownCleanly)
{
    StartedStudio studio;
    // A configured output device: start-up lists the devices and opens it.
    kovani::test::writeFile(studio.appData / "config.json",
                            R"({"audioDeviceOut": "Kovani Virtual Output", "lastFolder": "/music"})");
    ASSERT_TRUE(studio.start());
    ASSERT_NE(studio.waitForWindow("Kovani Studio"), 0u);

    int status = 0;
    ASSERT_TRUE(studio.quit(status)) << "the app did not quit";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    // The console log shows the steps in start-up order.
    const auto output = kovani::test::readFile(studio.log);
    const std::vector<std::string> steps{"[info] logs level is set to: debug", "[info] audio devices available:",
                                         "[info] -- device name: Kovani Virtual Output",
                                         "[info] trying to set: in:  out: Kovani Virtual Output buffer: 64"};
    std::size_t at = 0;
    for (const auto& step : steps)
    {
        const auto found = output.find(step, at);
        ASSERT_NE(found, std::string::npos) << "missing or out of order: " << step << "\n" << output;
        at = found;
    }
    EXPECT_EQ(kovani::test::readFile(studio.appData / "config.json"),
              "{\n    \"kovaniEndpoint\": \"http://kovani.local\",\n    \"lastFolder\": \"/music\",\n"
              "    \"lastSoundFolder\": \"/music\",\n    \"lastKitFolder\": \"/music\",\n"
              "    \"audioDevice\": \"Kovani Virtual Output\",\n    \"audioDeviceOut\": \"Kovani Virtual Output\",\n"
              "    \"sampleRate\": 44100,\n    \"bufferSize\": 64,\n"
              "    \"outputChannels\": 2,\n    \"inputChannels\": 0,\n    \"alsaPeriods\": 4\n}");
    EXPECT_TRUE(std::filesystem::exists(studio.appData / "clean.mix.json"));
    const auto sessions = studio.appData / "crash-reports" / "Sessions";
    EXPECT_TRUE(!std::filesystem::exists(sessions) || std::filesystem::is_empty(sessions))
        << "a clean shutdown removes its session";
}

// Ctrl+Q while the start-up clean-up waits on a drive that does not answer: the app ends
// all the same, the hang still held, and the killed Save As's record stays for the next start.
TEST(KovaniStudioLaunch, AQuitWhileADriveHangsEndsTheApp)
{
    namespace fs = std::filesystem;
    namespace wp = kovani::platform;
    StartedStudio studio;
    const auto records = wp::workRecordsFolder(studio.appData);
    const auto drive = studio.home / "drive";
    const auto entry = drive / "Kits" / ".kovani-kit-save-0123456789abcdef0123456789abcdef";
    fs::create_directories(entry.parent_path());
    ASSERT_TRUE(kovani::test::killedInChild(
        [&]
        {
            wp::WorkRecord record(records);
            wp::WorkEntryLock lock;
            wp::createRecordedFolder(entry, lock, record);
            ::raise(SIGKILL);
        }));
    kovani::test::HungDrive hung(drive);
    if (!hung.mounted())
        GTEST_SKIP() << "this machine lets the tests mount nothing";
    ASSERT_TRUE(studio.start({}, hung.enter()));
    ASSERT_NE(studio.waitForWindow("Kovani Studio"), 0u);
    ASSERT_TRUE(hung.waitForAWaiter(std::chrono::seconds(60))) << "the clean-up never reached the drive";

    int status = 0;
    const auto pressed = std::chrono::steady_clock::now();
    const bool ended = studio.pressUntil("Kovani Studio", "ctrl+q",
                                         [&] { return ::waitpid(studio.pid, &status, WNOHANG) == studio.pid; });
    const auto took = std::chrono::steady_clock::now() - pressed;
    ASSERT_TRUE(ended) << "the app was still running while the drive hung";
    studio.pid = 0;
    std::cout << "[ figure ] Ctrl+Q to the end of the app while a drive hangs: "
              << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms\n";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(kovani::test::entryCount(records), 1u);
}

// Where the windows stand among the screen's top-level windows, from the bottom
// (0) up, read in one snapshot (other tests' windows come and go in between two
// reads); -1 for a window that is not a top-level window on the screen.
std::vector<long> stackingPositions(const std::vector<unsigned long>& windows)
{
    std::vector<long> positions(windows.size(), -1);
    ::Display* display = ::XOpenDisplay(nullptr);
    if (display == nullptr)
        return positions;
    ::Window root = 0;
    ::Window parent = 0;
    ::Window* children = nullptr;
    unsigned int count = 0;
    if (::XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count) != 0)
    {
        for (std::size_t i = 0; i < windows.size(); ++i)
        {
            const auto found = std::find(children, children + count, windows[i]);
            if (windows[i] != 0 && found != children + count)
                positions[i] = static_cast<long>(found - children);
        }
        if (children != nullptr)
            ::XFree(children);
    }
    ::XCloseDisplay(display);
    return positions;
}

// A broken settings file: its warning stands in front of the main window, says
// how to fix the file and is in the log; once it is closed the app is usable,
// and the file is left as the user wrote it.
TEST(KovaniStudioLaunch, ABrokenSettingsFileIsReportedInFrontOfTheWindow)
{
    StartedStudio studio;
    const std::string broken = "{\n    \"audioDeviceOut\": \"Kovani Virtual Output\",\n    \"bufferSize\": 64,,\n}";
    kovani::test::writeFile(studio.appData / "config.json", broken);
    ASSERT_TRUE(studio.start());
    // A window found while the app is still setting it up may be replaced by
    // another one: ask again until both stand on the screen.
    unsigned long mainWindow = 0;
    unsigned long warning = 0;
    long mainAt = -1;
    long warningAt = -1;
    ASSERT_TRUE(kovani::test::pumpMessagesUntil(
        [&]
        {
            mainWindow = studio.window("^Kovani Studio");
            warning = studio.window("^can't open audio device$");
            const auto positions = stackingPositions({mainWindow, warning});
            mainAt = positions[0];
            warningAt = positions[1];
            return mainAt >= 0 && warningAt >= 0;
        },
        std::chrono::seconds(20)))
        << "the main window and the warning are shown";
    EXPECT_GT(warningAt, mainAt) << "the warning is stacked above the main window: " << mainWindow << " " << warning
                                 << "; windows: " << studio.windowTitles();

    EXPECT_TRUE(studio.pressUntil("^can't open audio device$", "Return",
                                  [&] { return studio.window("^can't open audio device$") == 0; }))
        << "the warning closes from the keyboard";
    EXPECT_TRUE(
        studio.pressUntil("^Kovani Studio", "ctrl+comma", [&] { return studio.window("^Audio Settings$") != 0; }))
        << "the main window takes commands; windows: " << studio.windowTitles() << "\n"
        << kovani::test::readFile(studio.log);

    int status = 0;
    ::kill(studio.pid, SIGKILL);
    ::waitpid(studio.pid, &status, 0);
    studio.pid = 0;
    const auto output = kovani::test::readFile(studio.log);
    EXPECT_NE(output.find("[error] can't open audio device: The settings file " +
                          (studio.appData / "config.json").string() +
                          " is not valid JSON: Missing a name for object member. (line 3, column 22). Correct it "
                          "in a text editor, or delete it to start again with default settings."),
              std::string::npos)
        << output;
    EXPECT_EQ(kovani::test::readFile(studio.appData / "config.json"), broken);
}

// A settings file too large to be one is a settings problem, not the audio device's.
TEST(KovaniStudioLaunch, ASettingsFileTooLargeIsReportedAsSuch)
{
    StartedStudio studio;
    const auto file = studio.appData / "config.json";
    kovani::test::writeFile(file, "{}");
    std::filesystem::resize_file(file, std::uintmax_t{2} << 30); // sparse
    ASSERT_TRUE(studio.start());
    EXPECT_NE(studio.waitForWindow("^can't load settings$"), 0u) << "windows: " << studio.windowTitles();
    EXPECT_EQ(studio.window("^can't open audio device$"), 0u);
    ::kill(studio.pid, SIGKILL);
    ::waitpid(studio.pid, nullptr, 0);
    studio.pid = 0;
    EXPECT_NE(kovani::test::readFile(studio.log)
                  .find("[error] can't load settings: The settings file " + file.string() + " is larger than 64 MB."),
              std::string::npos)
        << kovani::test::readFile(studio.log);
    EXPECT_EQ(std::filesystem::file_size(file), std::uintmax_t{2} << 30);
}

// The main window reaches the screen once, at its own size: no other window of
// the app is shown before it (a window switched to the native title bar, or made
// resizable, while on the desktop is made again and shown at once). On a display
// of the test's own: every window mapped there is the app's.
TEST(KovaniStudioLaunch, ShowsOnlyItsMainWindowAtItsSize)
{
    const kovani::test::TempFolder serverFolder;
    const kovani::test::OwnDisplay display(serverFolder.path());
    ASSERT_FALSE(display.name().empty()) << kovani::test::readFile(serverFolder / "Xvfb.log");
    StartedStudio studio;
    studio.display = display.name();

    // Every top-level window mapped on the screen from now on is told to this connection.
    ::Display* watcher = ::XOpenDisplay(display.name().c_str());
    ASSERT_NE(watcher, nullptr);
    ::XSelectInput(watcher, DefaultRootWindow(watcher), SubstructureNotifyMask);
    ::XSync(watcher, False);

    ASSERT_TRUE(studio.start());
    const auto mainWindow = studio.waitForWindow("^Kovani Studio");
    ASSERT_NE(mainWindow, 0u) << kovani::test::readFile(studio.log);
    ::XSync(watcher, False);

    std::vector<unsigned long> mapped;
    while (::XPending(watcher) > 0)
    {
        XEvent event{};
        ::XNextEvent(watcher, &event);
        if (event.type == MapNotify)
            mapped.push_back(event.xmap.window);
    }
    XWindowAttributes attributes{};
    ASSERT_NE(::XGetWindowAttributes(watcher, mainWindow, &attributes), 0);
    ::XCloseDisplay(watcher);
    EXPECT_EQ(mapped, std::vector<unsigned long>{mainWindow}) << "windows: " << studio.windowTitles();
    EXPECT_EQ(attributes.width, 1280);
    EXPECT_EQ(attributes.height, 716);
}

// An X server that resets because its last client just left drops the connections
// it takes meanwhile: the start tries again instead of ending without a window.
TEST(KovaniStudioLaunch, ADisplayConnectionDroppedAtTheStartIsTriedAgain)
{
    StartedStudio studio;
    kovani::test::DisplayProxy proxy(studio.home.path(), 2);
    ASSERT_TRUE(proxy.isListening()) << "no display to relay to: " << std::getenv("DISPLAY");
    ASSERT_TRUE(studio.start({"DISPLAY=" + proxy.display(), "XAUTHORITY=" + proxy.authority().string()}));
    const auto mainWindow = studio.waitForWindow("^Kovani Studio");
    EXPECT_NE(mainWindow, 0u) << "the start ended: " << kovani::test::readFile(studio.log);
    EXPECT_GT(proxy.connectionsTaken(), 2);
    int status = 0;
    if (mainWindow != 0)
    {
        EXPECT_TRUE(studio.quit(status));
    }
}

// A display that goes away ends the app, which says why instead of ending quietly.
TEST(KovaniStudioLaunch, ALostDisplayIsSaidWhenTheAppEnds)
{
    StartedStudio studio;
    kovani::test::DisplayProxy proxy(studio.home.path(), 0);
    ASSERT_TRUE(proxy.isListening()) << "no display to relay to: " << std::getenv("DISPLAY");
    ASSERT_TRUE(studio.start({"DISPLAY=" + proxy.display(), "XAUTHORITY=" + proxy.authority().string()}));
    ASSERT_NE(studio.waitForWindow("^Kovani Studio"), 0u) << kovani::test::readFile(studio.log);

    proxy.cutAll();
    int status = 0;
    ASSERT_TRUE(kovani::test::pumpMessagesUntil([&] { return ::waitpid(studio.pid, &status, WNOHANG) == studio.pid; },
                                                std::chrono::seconds(20)));
    studio.pid = 0;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) != 0);
    const auto output = kovani::test::readFile(studio.log);
    EXPECT_NE(output.find("[error] Kovani Studio lost its connection to the graphical display and closes."),
              std::string::npos)
        << output;
}

// Where a window's inside lies on the screen, and whether a window manager framed it.
struct ScreenPlace
{
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    bool framed = false;
};

std::optional<ScreenPlace> screenPlace(::Display* display, unsigned long window)
{
    ::Window root = 0;
    ::Window parent = 0;
    ::Window* children = nullptr;
    unsigned int count = 0;
    if (::XQueryTree(display, window, &root, &parent, &children, &count) == 0)
        return std::nullopt;
    if (children != nullptr)
        ::XFree(children);
    XWindowAttributes attributes{};
    ::Window child = 0;
    ScreenPlace place;
    if (::XGetWindowAttributes(display, window, &attributes) == 0 || attributes.map_state != IsViewable ||
        ::XTranslateCoordinates(display, window, root, 0, 0, &place.x, &place.y, &child) == 0)
        return std::nullopt;
    place.width = attributes.width;
    place.height = attributes.height;
    place.framed = parent != root;
    return place;
}

// Whether the window shows something other than black along its top: it has been painted.
bool painted(::Display* display, unsigned long window, int width)
{
    XImage* image =
        ::XGetImage(display, window, 0, 0, static_cast<unsigned int>(std::min(width, 200)), 20, AllPlanes, ZPixmap);
    if (image == nullptr)
        return false;
    bool found = false;
    for (int y = 0; y < image->height && !found; ++y)
        for (int x = 0; x < image->width && !found; ++x)
            found = (XGetPixel(image, x, y) & 0xffffff) != 0;
    XDestroyImage(image);
    return found;
}

// The visible window of the process on the display whose title matches; 0 when none.
unsigned long framedWindow(const std::string& displayName, pid_t pid, const juce::String& titlePattern)
{
    juce::ChildProcess search;
    if (!search.start(juce::StringArray{"env", "DISPLAY=" + juce::String(displayName), "xdotool", "search", "--all",
                                        "--onlyvisible", "--pid", juce::String(pid), "--name", titlePattern}))
        return 0;
    return static_cast<unsigned long>(
        juce::StringArray::fromLines(search.readAllProcessOutput().trim())[0].getLargeIntValue());
}

// How many shared memory segments the process made and still holds: the framework paints
// each window through one, and lets it go once the window has not painted for a while.
int sharedSegmentsOf(pid_t pid)
{
    std::ifstream table("/proc/sysvipc/shm");
    std::string line;
    std::getline(table, line);
    int count = 0;
    while (std::getline(table, line))
    {
        std::istringstream fields(line);
        std::string key, id, perms, size;
        long creator = 0;
        if (fields >> key >> id >> perms >> size >> creator && creator == pid)
            ++count;
    }
    return count;
}

// The app on an X server of the test's own under twm, which frames its windows without
// stating the frame's size on them, and a connection that watches the windows.
class UnderTwm : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_FALSE(display.name().empty()) << kovani::test::readFile(serverFolder / "Xvfb.log");
        // Windows go where they ask to be, no server grabs hold the app, and the server's
        // own font serves every caption.
        kovani::test::writeFile(
            serverFolder / "twmrc",
            "UsePPosition \"on\"\nRandomPlacement\nNoGrabServer\nTitleFont \"fixed\"\n"
            "ResizeFont \"fixed\"\nMenuFont \"fixed\"\nIconFont \"fixed\"\nIconManagerFont \"fixed\"\n");
        manager = std::make_unique<kovani::test::SpawnedProcess>(
            std::vector<std::string>{"twm", "-display", display.name(), "-f", (serverFolder / "twmrc").string()},
            serverFolder / "twm.log");
        ASSERT_GT(manager->pid(), 0);
        watcher = ::XOpenDisplay(display.name().c_str());
        ASSERT_NE(watcher, nullptr);
        const auto managing = [&]
        {
            XWindowAttributes root{};
            return ::XGetWindowAttributes(watcher, DefaultRootWindow(watcher), &root) != 0 &&
                   (root.all_event_masks & SubstructureRedirectMask) != 0;
        };
        ASSERT_TRUE(kovani::test::pumpMessagesUntil(managing, std::chrono::seconds(20)))
            << kovani::test::readFile(serverFolder / "twm.log");

        studio.display = display.name();
        ASSERT_TRUE(studio.start());
        // The window inside its frame, once it has been painted.
        ASSERT_TRUE(kovani::test::pumpMessagesUntil(
            [&]
            {
                mainWindow = framedWindow(display.name(), studio.pid, "^Kovani Studio");
                before = mainWindow != 0 ? screenPlace(watcher, mainWindow) : std::nullopt;
                return before.has_value() && before->framed && painted(watcher, mainWindow, before->width);
            },
            std::chrono::seconds(20)))
            << kovani::test::readFile(studio.log);
    }

    void TearDown() override
    {
        if (watcher != nullptr)
            ::XCloseDisplay(watcher);
    }

    const kovani::test::TempFolder serverFolder;
    const kovani::test::OwnDisplay display{serverFolder.path()};
    std::unique_ptr<kovani::test::SpawnedProcess> manager;
    ::Display* watcher = nullptr;
    StartedStudio studio;
    unsigned long mainWindow = 0;
    std::optional<ScreenPlace> before;
};

// Under twm the main window stays where it is. The framework moves the window of its
// own accord on its first paint after an idle spell, once it has let its paint buffers
// go (as when a Load Kit chooser opens a while after the last click).
TEST_F(UnderTwm, TheWindowStaysWhereItIs)
{
    const auto pointTo = [&](int x, int y)
    {
        juce::ChildProcess tool;
        return tool.start(juce::StringArray{"env", "DISPLAY=" + juce::String(display.name()), "xdotool", "mousemove",
                                            "--sync", "--window", juce::String(static_cast<juce::int64>(mainWindow)),
                                            juce::String(x), juce::String(y)}) &&
               tool.waitForProcessToFinish(20000);
    };
    const auto idle = [&] { return sharedSegmentsOf(studio.pid) == 0; };
    // The pointer goes from one menu of the menu bar to another: each time the window paints
    // the menu under it after an idle spell. Its place is read once the window is idle again,
    // by when the window manager has long answered what the paint asked.
    const int menus[] = {20, 60, 20, 60};
    for (const int menu : menus)
    {
        ASSERT_TRUE(kovani::test::pumpMessagesUntil(idle, std::chrono::seconds(60))) << "the app kept painting";
        const auto now = screenPlace(watcher, mainWindow);
        ASSERT_TRUE(now.has_value()) << kovani::test::readFile(studio.log);
        EXPECT_EQ(now->x, before->x);
        ASSERT_EQ(now->y, before->y);
        ASSERT_TRUE(pointTo(menu, 10));
        ASSERT_TRUE(kovani::test::pumpMessagesUntil([&] { return !idle(); }, std::chrono::seconds(20)))
            << "the window did not paint the menu under the pointer";
    }
    ASSERT_TRUE(kovani::test::pumpMessagesUntil(idle, std::chrono::seconds(60))) << "the app kept painting";
    const auto after = screenPlace(watcher, mainWindow);
    ASSERT_TRUE(after.has_value());
    EXPECT_EQ(after->x, before->x);
    EXPECT_EQ(after->y, before->y);
}

} // namespace
