// startup_probe <app> <log> [quit-after-ms]: starts the app in the current environment, its
// output going to the log file, and prints, in milliseconds, the time until its main window
// stands on the screen at the main window's size and painted, as a user first sees it (in a
// window manager's frame or not); then, after the wait given, asks it to quit (SIGINT) and
// prints the time until the process has ended.
// Output: "<window ms> <quit ms>", or "no-window <exit status>" when the process
// ended first, or "timeout" after 30 s.
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace
{
using Clock = std::chrono::steady_clock;

long millisecondsSince(Clock::time_point start)
{
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

bool ownedBy(::Display* display, ::Window window, Atom pidAtom, pid_t pid)
{
    Atom type = 0;
    int format = 0;
    unsigned long items = 0;
    unsigned long after = 0;
    unsigned char* value = nullptr;
    const bool owned = ::XGetWindowProperty(display, window, pidAtom, 0, 1, False, XA_CARDINAL, &type, &format, &items,
                                            &after, &value) == Success &&
                       value != nullptr && items == 1 &&
                       static_cast<pid_t>(*reinterpret_cast<unsigned long*>(value)) == pid;
    if (value != nullptr)
        ::XFree(value);
    return owned;
}

// Whatever JUCE paints differs from the black of a window not painted yet.
bool painted(::Display* display, ::Window window, int x, int y)
{
    XImage* image = ::XGetImage(display, window, x, y, 1, 1, AllPlanes, ZPixmap);
    if (image == nullptr)
        return false;
    const bool coloured = (XGetPixel(image, 0, 0) & 0xffffff) != 0;
    XDestroyImage(image);
    return coloured;
}

// The windows the window holds, top-most last.
std::vector<::Window> childrenOf(::Display* display, ::Window window)
{
    ::Window root = 0;
    ::Window parent = 0;
    ::Window* children = nullptr;
    unsigned int count = 0;
    std::vector<::Window> found;
    if (::XQueryTree(display, window, &root, &parent, &children, &count) != 0 && children != nullptr)
    {
        found.assign(children, children + count);
        ::XFree(children);
    }
    return found;
}

// The process's viewable window of at least the main window's smallest size, with its menu
// bar and lower left corner painted. A window manager puts a top-level window into a frame
// of its own, so the tree is searched, not only the root window's children; below a window
// that is not viewable, or smaller than the main window, it cannot be.
bool mainWindowShown(::Display* display, Atom pidAtom, pid_t pid)
{
    std::vector<::Window> waiting = childrenOf(display, DefaultRootWindow(display));
    while (!waiting.empty())
    {
        const ::Window window = waiting.back();
        waiting.pop_back();
        XWindowAttributes attributes{};
        if (::XGetWindowAttributes(display, window, &attributes) == 0 || attributes.map_state != IsViewable ||
            attributes.width < 1024 || attributes.height < 640)
            continue;
        // Clear of the boxes that start-up may centre on it.
        if (ownedBy(display, window, pidAtom, pid) && painted(display, window, 8, 12) &&
            painted(display, window, 8, attributes.height - 8))
            return true;
        const auto children = childrenOf(display, window);
        waiting.insert(waiting.end(), children.begin(), children.end());
    }
    return false;
}
} // namespace

int main(int argc, char** argv)
{
    if (argc < 3)
    {
        std::fprintf(stderr, "usage: startup_probe <app> <log> [quit-after-ms]\n");
        return 2;
    }
    const long quitAfter = argc > 3 ? std::atol(argv[3]) : 0;
    ::Display* display = ::XOpenDisplay(nullptr);
    if (display == nullptr)
    {
        std::fprintf(stderr, "startup_probe: no X display\n");
        return 2;
    }
    const Atom pidAtom = ::XInternAtom(display, "_NET_WM_PID", False);
    ::XSetErrorHandler([](::Display*, XErrorEvent*) { return 0; }); // windows vanish while they are read

    pid_t pid = 0;
    char* const arguments[] = {argv[1], nullptr};
    const auto start = Clock::now();
    posix_spawn_file_actions_t output;
    posix_spawn_file_actions_init(&output);
    posix_spawn_file_actions_addopen(&output, 1, argv[2], O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&output, 1, 2);
    const int spawned = ::posix_spawn(&pid, argv[1], &output, nullptr, arguments, environ);
    posix_spawn_file_actions_destroy(&output);
    if (spawned != 0)
    {
        std::fprintf(stderr, "startup_probe: cannot start %s\n", argv[1]);
        return 2;
    }
    int status = 0;
    for (;;)
    {
        if (::waitpid(pid, &status, WNOHANG) == pid)
        {
            std::printf("no-window %d\n", WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
            return 1;
        }
        if (mainWindowShown(display, pidAtom, pid))
            break;
        if (millisecondsSince(start) > 30000)
        {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            std::printf("timeout\n");
            return 1;
        }
        ::usleep(2000);
    }
    const long shown = millisecondsSince(start);
    if (quitAfter > 0)
        ::usleep(static_cast<useconds_t>(quitAfter * 1000));
    const auto quitting = Clock::now();
    ::kill(pid, SIGINT);
    ::waitpid(pid, &status, 0);
    std::printf("%ld %ld\n", shown, millisecondsSince(quitting));
    ::XCloseDisplay(display);
    return 0;
}
