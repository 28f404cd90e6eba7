#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <juce_core/juce_core.h>

#include "support/MessageLoop.h"
#include "support/OwnDisplay.h"
#include "support/Snapshot.h"
#include "support/SpawnedProcess.h"
#include "support/TempFolder.h"

// Xlib's macros (KeyPress, ...) clash with JUCE's names: it comes last.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace
{
struct Area
{
    ::Window window = 0;
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

// The process's viewable top-level windows, topmost last.
std::vector<Area> windowsOf(::Display* display, pid_t pid)
{
    const Atom pidAtom = ::XInternAtom(display, "_NET_WM_PID", False);
    std::vector<Area> found;
    ::Window root = 0;
    ::Window parent = 0;
    ::Window* children = nullptr;
    unsigned int count = 0;
    if (::XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count) == 0)
        return found;
    for (unsigned int i = 0; i < count; ++i)
    {
        XWindowAttributes attributes{};
        if (::XGetWindowAttributes(display, children[i], &attributes) == 0 || attributes.map_state != IsViewable)
            continue;
        Atom type = 0;
        int format = 0;
        unsigned long items = 0;
        unsigned long after = 0;
        unsigned char* value = nullptr;
        const bool ours = ::XGetWindowProperty(display, children[i], pidAtom, 0, 1, False, XA_CARDINAL, &type, &format,
                                               &items, &after, &value) == Success &&
                          value != nullptr && items == 1 &&
                          static_cast<pid_t>(*reinterpret_cast<unsigned long*>(value)) == pid;
        if (value != nullptr)
            ::XFree(value);
        if (ours)
            found.push_back({children[i], attributes.x, attributes.y, attributes.width, attributes.height});
    }
    if (children != nullptr)
        ::XFree(children);
    return found;
}

// What the screen shows there: a grab of the root window, as a user sees it.
std::vector<unsigned long> screenPixels(::Display* display, const Area& area)
{
    std::vector<unsigned long> pixels;
    XImage* image =
        ::XGetImage(display, DefaultRootWindow(display), area.x, area.y, static_cast<unsigned int>(area.width),
                    static_cast<unsigned int>(area.height), AllPlanes, ZPixmap);
    if (image == nullptr)
        return pixels;
    for (int y = 0; y < image->height; ++y)
        for (int x = 0; x < image->width; ++x)
            pixels.push_back(XGetPixel(image, x, y) & 0xffffff);
    XDestroyImage(image);
    return pixels;
}

// The whole screen as a picture, for a failure to be looked at afterwards.
juce::String snapshotOfScreen(::Display* display, const juce::String& name)
{
    const Area screen{0, 0, 0, DisplayWidth(display, DefaultScreen(display)),
                      DisplayHeight(display, DefaultScreen(display))};
    const auto pixels = screenPixels(display, screen);
    if (pixels.size() != static_cast<std::size_t>(screen.width) * static_cast<std::size_t>(screen.height))
        return "no snapshot";
    juce::Image image(juce::Image::RGB, screen.width, screen.height, false);
    for (int y = 0; y < screen.height; ++y)
        for (int x = 0; x < screen.width; ++x)
            image.setPixelAt(x, y,
                             juce::Colour(static_cast<juce::uint32>(
                                 0xff000000u | pixels[static_cast<std::size_t>(y * screen.width + x)])));
    return "snapshot " + kovani::test::writeSnapshot(image, name).getFullPathName();
}

bool painted(const std::vector<unsigned long>& pixels)
{
    return std::any_of(pixels.begin(), pixels.end(), [](unsigned long pixel) { return pixel != 0; });
}

bool runTool(const std::string& display, juce::StringArray arguments)
{
    arguments.insert(0, "DISPLAY=" + juce::String(display));
    arguments.insert(0, "env");
    juce::ChildProcess tool;
    return tool.start(arguments) && tool.waitForProcessToFinish(20000) && tool.getExitCode() == 0;
}

// Keys typed as on a keyboard (XTEST) into the window, given the focus first as a click
// would give it. Not "key --window": xdotool types to a window that has the focus and
// sends events to one that lacks it, so when the chooser takes the focus between Ctrl's
// press and release, the press is typed and the release only sent: the server keeps
// Ctrl held, and each Escape after it is Ctrl+Escape, which the chooser ignores.
bool sendKeys(const std::string& display, ::Window window, const std::string& keys)
{
    return runTool(display, {"xdotool", "windowfocus", "--sync", juce::String(static_cast<juce::int64>(window))}) &&
           runTool(display, {"xdotool", "key", juce::String(keys)});
}

// Without a window manager, a chooser closed with Escape leaves the screen at once: the
// window it uncovers is drawn again, though the pointer never moves.
TEST(KovaniStudioRepaint, AClosedFileChooserLeavesTheScreenWithoutThePointerMoving)
{
    const kovani::test::TempFolder serverFolder;
    const kovani::test::OwnDisplay display(serverFolder.path());
    ASSERT_FALSE(display.name().empty());
    const kovani::test::TempFolder home;
    std::filesystem::create_directories(home / "config");
    const kovani::test::SpawnedProcess studio(
        {"env", "DISPLAY=" + display.name(), "XDG_CONFIG_HOME=" + (home / "config").string(), KOVANI_STUDIO_PATH},
        home / "studio.log");
    ASSERT_GT(studio.pid(), 0);
    ::Display* watcher = ::XOpenDisplay(display.name().c_str());
    ASSERT_NE(watcher, nullptr);
    // What a failure leaves to look at: the screen and the app's log.
    const auto seen = [&](const juce::String& step)
    {
        const auto log = juce::File((home / "studio.log").string()).loadFileAsString();
        return snapshotOfScreen(watcher, "AClosedFileChooser-" + step) + "\n" + log.getLastCharacters(3000);
    };

    Area main;
    std::vector<unsigned long> before;
    ASSERT_TRUE(kovani::test::pumpMessagesUntil(
        [&]
        {
            const auto windows = windowsOf(watcher, studio.pid());
            if (windows.size() != 1)
                return false;
            main = windows.front();
            const auto now = screenPixels(watcher, main);
            const bool settled = painted(now) && now == before;
            before = now;
            return settled;
        },
        std::chrono::seconds(30)))
        << "the main window did not show\n"
        << seen("start");

    // Each round a chance for the uncovering events to be read before the app sleeps.
    for (int round = 0; round < 8; ++round)
    {
        ASSERT_TRUE(sendKeys(display.name(), main.window, "ctrl+o"));
        Area chooser;
        std::vector<unsigned long> shown;
        ASSERT_TRUE(kovani::test::pumpMessagesUntil(
            [&]
            {
                const auto windows = windowsOf(watcher, studio.pid());
                if (windows.size() != 2)
                    return false;
                chooser = windows.back().window != main.window ? windows.back() : windows.front();
                const auto now = screenPixels(watcher, chooser);
                const bool settled = painted(now) && now == shown;
                shown = now;
                return settled;
            },
            std::chrono::seconds(30)))
            << "no chooser opened (round " << round << ")\n"
            << seen("open");

        ASSERT_TRUE(sendKeys(display.name(), chooser.window, "Escape"));
        ASSERT_TRUE(kovani::test::pumpMessagesUntil([&] { return windowsOf(watcher, studio.pid()).size() == 1; },
                                                    std::chrono::seconds(30)))
            << "the chooser did not close (round " << round << ")\n"
            << seen("close");
        // Where the chooser was, the screen no longer shows it.
        const auto drawnAgain = [&] { return screenPixels(watcher, chooser) != shown; };
        ASSERT_TRUE(kovani::test::pumpMessagesUntil(drawnAgain, std::chrono::seconds(20)))
            << "the closed chooser stayed on the screen (round " << round << ")\n"
            << seen("closed");
    }
    ::XCloseDisplay(watcher);
}
} // namespace
