#include "support/ReadOnlyMount.h"

#include <cerrno>
#include <exception>

#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

namespace kovani::test
{
namespace
{
constexpr int cannotMount = 77;

bool enterOwnMountNamespace()
{
    // Root makes a mount namespace; anyone else one inside a user namespace of their own.
    if (::unshare(CLONE_NEWNS) != 0 && (errno != EPERM || ::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0))
        return false;
    return ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}

bool makeReadOnly(const std::filesystem::path& folder)
{
    return enterOwnMountNamespace() && ::mount(folder.c_str(), folder.c_str(), nullptr, MS_BIND, nullptr) == 0 &&
           ::mount(nullptr, folder.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) == 0;
}

std::optional<std::string> runInChild(const std::function<bool()>& prepare, const std::function<std::string()>& action)
{
    int pipe[2];
    if (::pipe(pipe) != 0)
        return std::nullopt;
    const pid_t child = ::fork();
    if (child == 0)
    {
        ::close(pipe[0]);
        if (!prepare())
            ::_exit(cannotMount);
        std::string text;
        try
        {
            text = action();
        }
        catch (const std::exception& error)
        {
            text = std::string("the action threw: ") + error.what();
        }
        for (std::size_t at = 0; at < text.size();)
        {
            const auto written = ::write(pipe[1], text.data() + at, text.size() - at);
            if (written <= 0)
                ::_exit(1);
            at += static_cast<std::size_t>(written);
        }
        ::_exit(0);
    }
    ::close(pipe[1]);
    std::string text;
    char buffer[4096];
    for (ssize_t got; (got = ::read(pipe[0], buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<std::size_t>(got));
    ::close(pipe[0]);
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) == cannotMount)
        return std::nullopt;
    return text;
}
} // namespace

std::optional<std::string> runWithReadOnlyMount(const std::filesystem::path& folder,
                                                const std::function<std::string()>& action)
{
    return runInChild([&] { return makeReadOnly(folder); }, action);
}

std::optional<std::string> runInOwnMountNamespace(const std::function<std::string()>& action)
{
    return runInChild(enterOwnMountNamespace, action);
}
} // namespace kovani::test
