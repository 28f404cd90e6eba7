#include "support/ChildProcesses.h"

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <optional>
#include <sstream>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

namespace kovani::test
{
namespace
{
// The whole of a /proc file; nothing when the process ended before or while it
// was read (the kernel then answers ESRCH or ENOENT rather than an end of file).
std::optional<std::string> readProcFile(const std::filesystem::path& file)
{
    const int descriptor = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0)
        return std::nullopt;
    std::string text;
    char buffer[4096];
    for (;;)
    {
        const auto count = ::read(descriptor, buffer, sizeof buffer);
        if (count == 0)
            break;
        if (count < 0)
        {
            if (errno == EINTR)
                continue;
            ::close(descriptor);
            return std::nullopt;
        }
        text.append(buffer, static_cast<std::size_t>(count));
    }
    ::close(descriptor);
    return text;
}

// The state letter and parent of a process from /proc/<pid>/stat; the name in
// brackets may hold spaces, so the fields are read after its closing bracket.
bool readStat(const std::filesystem::path& folder, char& state, pid_t& parent)
{
    const auto stat = readProcFile(folder / "stat");
    if (!stat)
        return false;
    const auto close = stat->rfind(')');
    if (close == std::string::npos)
        return false;
    std::istringstream fields(stat->substr(close + 1));
    return static_cast<bool>(fields >> state >> parent);
}

bool holdsArgument(std::string_view commandLine, const std::string& argument)
{
    // Arguments are separated by zero bytes.
    while (!commandLine.empty())
    {
        const auto end = commandLine.find('\0');
        if (commandLine.substr(0, end) == argument)
            return true;
        if (end == std::string_view::npos)
            break;
        commandLine.remove_prefix(end + 1);
    }
    return false;
}
} // namespace

std::vector<pid_t> runningChildrenWithArgument(const std::string& argument)
{
    std::vector<pid_t> found;
    std::error_code error;
    std::filesystem::directory_iterator entries("/proc", error);
    // Processes come and go while the folder is listed: one that vanishes is not running.
    for (const std::filesystem::directory_iterator end; !error && entries != end; entries.increment(error))
    {
        const auto name = entries->path().filename().string();
        if (name.empty() || !std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; }))
            continue;
        char state = 0;
        pid_t parent = 0;
        if (!readStat(entries->path(), state, parent) || parent != ::getpid() || state == 'Z' || state == 'X')
            continue;
        const auto commandLine = readProcFile(entries->path() / "cmdline");
        if (commandLine && holdsArgument(*commandLine, argument))
            found.push_back(static_cast<pid_t>(std::stoi(name)));
    }
    return found;
}

bool processExists(pid_t pid)
{
    return pid > 0 && ::kill(pid, 0) == 0;
}
} // namespace kovani::test
