#include "platform/FileLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace kovani::platform
{
FileLock::FileLock(std::filesystem::path lockFile) : path(std::move(lockFile)) {}

FileLock::~FileLock()
{
    unlock();
}

bool FileLock::tryLock()
{
    if (fd >= 0)
        return true;

    const int candidate = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (candidate < 0)
        return false;

    if (::flock(candidate, LOCK_EX | LOCK_NB) != 0)
    {
        ::close(candidate);
        return false;
    }
    fd = candidate;
    return true;
}

void FileLock::unlock()
{
    if (fd < 0)
        return;
    ::flock(fd, LOCK_UN);
    ::close(fd);
    fd = -1;
}
} // namespace kovani::platform
