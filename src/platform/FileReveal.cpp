/*
 * Starts the opener in a grandchild process and learns through a close-on-exec pipe whether exec
 * worked. A successful exec closes the write end, so the parent reads end of file; a failed one
 * sends its errno first. The parent closes its own write end before reading, or that end of file
 * would never come.
 */
#include "platform/FileReveal.h"

#include <cerrno>
#include <vector>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace kovani::platform
{
bool revealInFileManager(const std::filesystem::path& path, const std::string& opener)
{
    std::error_code error;
    // A path that cannot be examined counts as no folder, so its parent is opened: "/music/a.wav"
    // gives "/music".
    const auto folder = std::filesystem::is_directory(path, error) ? path : path.parent_path();
    const std::string folderText = folder.string();

    // Everything the children use is prepared before fork.
    std::vector<char*> arguments{const_cast<char*>(opener.c_str()), const_cast<char*>(folderText.c_str()), nullptr};

    int execPipe[2];
    if (::pipe2(execPipe, O_CLOEXEC) != 0)
        return false;

    // Double fork: the opener is adopted by init and never left as a zombie.
    const pid_t child = ::fork();
    if (child < 0)
    {
        ::close(execPipe[0]);
        ::close(execPipe[1]);
        return false;
    }
    if (child == 0)
    {
        ::setsid();
        const pid_t grandchild = ::fork();
        if (grandchild == 0)
        {
            ::execvp(arguments[0], arguments.data());
            const int execError = errno;
            [[maybe_unused]] auto ignored = ::write(execPipe[1], &execError, sizeof execError);
            ::_exit(127);
        }
        ::_exit(grandchild < 0 ? 1 : 0);
    }

    ::close(execPipe[1]);
    int status = 0;
    // The child exits right after its own fork, so this wait does not last as long as the opener
    // runs.
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR)
    {
    }

    int execError = 0;
    ssize_t got;
    do
        got = ::read(execPipe[0], &execError, sizeof execError);
    while (got < 0 && errno == EINTR);
    ::close(execPipe[0]);

    // Both halves are needed: when the second fork fails, the pipe also closes with nothing
    // written, and only exit status 1 tells.
    const bool forked = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return forked && got == 0;
}

const char* revealCommandName()
{
#if defined(__APPLE__)
    return "Show in Finder";
#else
    return "Open Containing Folder";
#endif
}
} // namespace kovani::platform
