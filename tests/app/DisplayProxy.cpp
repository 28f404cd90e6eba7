/*
 * Accepts clients on a loopback TCP port and copies bytes both ways between each of them and the
 * Unix socket of the X display. The constructor finds that socket, binds a port and stores the
 * display's cookie if it finds one, and only then starts the server thread. That thread starts one
 * relay thread for each client it keeps and joins them before it ends. The polls time out after
 * 100 ms, so the loops notice the atomic stop and cut flags.
 */
#include "DisplayProxy.h"

#include <cstdlib>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <juce_core/juce_core.h>

namespace kovani::test
{
namespace
{
// ":99" or ":99.0" names /tmp/.X11-unix/X99.
std::string displaySocket()
{
    const char* display = std::getenv("DISPLAY");
    const juce::String name = display != nullptr ? display : "";
    // An unset display, or one with a host before the colon, gives an empty path, and the
    // constructor then opens no listener.
    if (!name.startsWith(":"))
        return {};
    return "/tmp/.X11-unix/X" + name.substring(1).upToFirstOccurrenceOf(".", false, false).toStdString();
}

int connectTo(const std::string& path)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The address starts zeroed and its last byte is never written, so the path stays terminated;
    // a longer one is cut short.
    path.copy(address.sun_path, sizeof(address.sun_path) - 1);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0)
        return fd;
    if (fd >= 0)
        ::close(fd);
    return -1;
}
} // namespace

DisplayProxy::DisplayProxy(const std::filesystem::path& folder, int connectionsToDrop)
    : authorityFile(folder / "Xauthority"), target(displaySocket()), toDrop(connectionsToDrop)
{
    if (target.empty())
        return;
    listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Display numbers from 400 on: a free port at 6400 or above.
    for (number = 400; listener >= 0 && number < 500; ++number)
    {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(6000 + number));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // Leaving by break keeps number at the display that was bound, such as 400 for port 6400.
        // It reaches 500 only when all 100 ports failed.
        if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 && ::listen(listener, 8) == 0)
            break;
    }
    if (listener < 0 || number == 500)
    {
        if (listener >= 0)
            ::close(listener);
        // Makes isListening() false and keeps the destructor from closing the descriptor again.
        listener = -1;
        return;
    }

    // The client looks its cookie up by this display's number: the real one's, copied.
    juce::ChildProcess list;
    juce::String cookie;
    if (list.start(juce::StringArray{"xauth", "list", std::getenv("DISPLAY")}))
    {
        // "<display>  MIT-MAGIC-COOKIE-1  <hex>"
        auto words = juce::StringArray::fromTokens(list.readAllProcessOutput(), false);
        words.removeEmptyStrings();
        // If the protocol is the last word, the index past it yields an empty string and no cookie
        // is added.
        if (const auto protocol = words.indexOf("MIT-MAGIC-COOKIE-1"); protocol >= 0)
            cookie = words[protocol + 1];
    }
    if (cookie.isNotEmpty())
    {
        juce::ChildProcess add;
        add.start(
            juce::StringArray{"xauth", "-f", authorityFile.string(), "add", ":" + juce::String(number), ".", cookie});
        // The authority file should be written before the constructor returns, as a client may
        // read it straight away.
        add.waitForProcessToFinish(10000);
    }
    server = std::thread([this] { serve(); });
}

DisplayProxy::~DisplayProxy()
{
    stopping = true;
    // Wakes the server thread's poll. The descriptor is closed only after the join, so the thread
    // cannot use a number that has been given to something else.
    if (listener >= 0)
        ::shutdown(listener, SHUT_RDWR);
    if (server.joinable())
        server.join();
    if (listener >= 0)
        ::close(listener);
}

void DisplayProxy::serve()
{
    std::vector<std::thread> relays;
    while (!stopping)
    {
        pollfd waiting{listener, POLLIN, 0};
        if (::poll(&waiting, 1, 100) <= 0)
            continue;
        const int client = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0)
            continue;
        // Dropped clients count as taken too: with toDrop at 2, the first two are closed and the
        // third is relayed.
        if (++taken <= toDrop)
        {
            ::close(client);
            continue;
        }
        relays.emplace_back([this, client] { relay(client); });
    }
    for (auto& relay : relays)
        relay.join();
}

void DisplayProxy::relay(int client)
{
    // A descriptor, which hides the thread member of the same name. This method owns both ends and
    // closes them on its way out.
    const int server = connectTo(target);
    if (server < 0)
    {
        ::close(client);
        return;
    }
    pollfd ends[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
    char buffer[65536];
    while (!stopping && !cut)
    {
        if (::poll(ends, 2, 100) <= 0)
            continue;
        bool open = true;
        for (int from = 0; from < 2 && open; ++from)
        {
            // A hang-up or error also leads to the read, which returns what is still buffered, or
            // zero or less to end the relay.
            if ((ends[from].revents & (POLLIN | POLLHUP | POLLERR)) == 0)
                continue;
            const auto count = ::read(ends[from].fd, buffer, sizeof(buffer));
            open = count > 0;
            for (ssize_t written = 0; open && written < count;)
            {
                // A write may take only part: of 1000 bytes with 600 written, the next round sends
                // 400 from offset 600.
                const auto step =
                    ::write(ends[1 - from].fd, buffer + written, static_cast<std::size_t>(count - written));
                open = step > 0;
                written += step > 0 ? step : 0;
            }
        }
        if (!open)
            break;
    }
    ::close(client);
    ::close(server);
}
} // namespace kovani::test
