#include "support/OwnDisplay.h"

#include <cerrno>
#include <cstdio>
#include <random>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace kovani::test
{
namespace
{
constexpr int firstNumber = 2000;
constexpr int numbers = 2000;
constexpr int attempts = 50;

// Takes the number's lock file as an X server does, holding this process's id in the
// server's format: servers started meanwhile see the number taken. False when it is
// taken (a stale lock is left to the servers that know how to judge it).
bool takeLock(const std::filesystem::path& file)
{
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0444);
    if (fd < 0)
        return false;
    char pid[16];
    const int length = std::snprintf(pid, sizeof(pid), "%10d\n", static_cast<int>(::getpid()));
    const bool written = ::write(fd, pid, static_cast<std::size_t>(length)) == length;
    ::close(fd);
    if (!written)
        ::unlink(file.c_str());
    return written;
}
} // namespace

OwnDisplay::OwnDisplay(const std::filesystem::path& folder)
{
    std::mt19937 random{std::random_device{}()};
    int number = firstNumber + static_cast<int>(random() % numbers);
    for (int attempt = 0; attempt < attempts && displayName.empty(); ++attempt)
    {
        number = firstNumber + (number - firstNumber + 1) % numbers;
        const auto lock = std::filesystem::path("/tmp") / (".X" + std::to_string(number) + "-lock");
        if (!takeLock(lock))
            continue;
        lockFile = lock;
        if (!start(number, folder / "Xvfb.log"))
        {
            server.reset();
            ::unlink(lockFile.c_str());
            lockFile.clear();
        }
    }
}

OwnDisplay::~OwnDisplay()
{
    server.reset();
    if (!lockFile.empty())
        ::unlink(lockFile.c_str());
}

bool OwnDisplay::start(int number, const std::filesystem::path& log)
{
    int channel[2];
    if (::pipe2(channel, O_CLOEXEC) != 0)
        return false;
    // With a number given, -displayfd only tells when the server takes connections; it
    // ends at once when another server (one that took no lock) listens there.
    server = std::make_unique<SpawnedProcess>(std::vector<std::string>{"Xvfb", ":" + std::to_string(number),
                                                                       "-displayfd", "3", "-screen", "0",
                                                                       "1920x1080x24", "-nolisten", "tcp", "-noreset"},
                                              log, channel[1]);
    ::close(channel[1]);
    std::string written;
    pollfd ready{channel[0], POLLIN, 0};
    char c = 0;
    while (::poll(&ready, 1, 30000) > 0 && ::read(channel[0], &c, 1) == 1 && c != '\n')
        written += c;
    ::close(channel[0]);
    if (server->pid() == 0 || written != std::to_string(number))
        return false;
    displayName = ":" + written;
    return true;
}
} // namespace kovani::test
