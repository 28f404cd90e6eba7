#include "platform/UnnamedFile.h"

#include <cerrno>
#include <string>

#include <fcntl.h>
#include <unistd.h>

namespace kovani::platform
{
int openUnnamedFile(const std::filesystem::path& folder)
{
    return ::open(folder.empty() ? "." : folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
}

int nameUnnamedFile(int fd, const std::filesystem::path& path)
{
    // Through /proc, which needs no privilege; AT_EMPTY_PATH where /proc is not mounted.
    const auto self = "/proc/self/fd/" + std::to_string(fd);
    if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0)
        return 0;
    if (errno != EEXIST && ::linkat(fd, "", AT_FDCWD, path.c_str(), AT_EMPTY_PATH) == 0)
        return 0;
    return errno;
}
} // namespace kovani::platform
