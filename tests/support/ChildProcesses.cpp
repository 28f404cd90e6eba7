#include "support/ChildProcesses.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include <signal.h>
#include <unistd.h>

namespace kovani::test
{
namespace
{
std::string readWhole(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The state letter and parent of a process from /proc/<pid>/stat; the name in
// brackets may hold spaces, so the fields are read after its closing bracket.
bool readStat(const std::filesystem::path& folder, char& state, pid_t& parent)
{
    const auto stat = readWhole(folder / "stat");
    const auto close = stat.rfind(')');
    if (close == std::string::npos)
        return false;
    std::istringstream fields(stat.substr(close + 1));
    return static_cast<bool>(fields >> state >> parent);
}
} // namespace

std::vector<pid_t> runningChildrenWithArgument(const std::string& argument)
{
    std::vector<pid_t> found;
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ignored))
    {
        const auto name = entry.path().filename().string();
        if (name.empty() || !std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; }))
            continue;
        char state = 0;
        pid_t parent = 0;
        if (!readStat(entry.path(), state, parent) || parent != ::getpid() || state == 'Z' || state == 'X')
            continue;
        // Arguments are separated by zero bytes.
        const auto commandLine = readWhole(entry.path() / "cmdline");
        std::string_view rest(commandLine);
        while (!rest.empty())
        {
            const auto end = rest.find('\0');
            if (rest.substr(0, end) == argument)
            {
                found.push_back(static_cast<pid_t>(std::stoi(name)));
                break;
            }
            if (end == std::string_view::npos)
                break;
            rest.remove_prefix(end + 1);
        }
    }
    return found;
}

bool processExists(pid_t pid)
{
    return pid > 0 && ::kill(pid, 0) == 0;
}
} // namespace kovani::test
