#include "platform/FileLock.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "log/Log.h"
#include "platform/FileIdentity.h"

namespace kovani::platform
{
namespace
{
// A link where a lock file belongs is never followed: it goes, its target untouched.
bool removeLinkInPlaceOfLockFile(int base, const char* entry, const std::filesystem::path& path)
{
    // The link itself, open: what is removed is checked to be it right before, so a lock
    // file another instance put at the name meanwhile stays.
    const FileDescriptor link(::openat(base, entry, O_PATH | O_NOFOLLOW | O_CLOEXEC));
    struct stat named
    {
    };
    if (link.get() < 0 || ::fstat(link.get(), &named) != 0 || !S_ISLNK(named.st_mode) ||
        !stillNamedAt(link.get(), base, entry) || ::unlinkat(base, entry, 0) != 0)
        return false;
    logLine(LogLevel::warn, "Removed {}: a symbolic link where a lock file belongs.", loggedPath(path));
    return true;
}
} // namespace

FileLock::FileLock(std::filesystem::path lockFile) : path(std::move(lockFile)) {}

FileLock::FileLock(std::shared_ptr<const FileDescriptor> lockFolder, std::filesystem::path lockFile)
    : path(std::move(lockFile)), name(path.filename()), folder(std::move(lockFolder))
{
}

int FileLock::base() const
{
    return folder != nullptr ? folder->get() : AT_FDCWD;
}

const char* FileLock::entry() const
{
    return folder != nullptr ? name.c_str() : path.c_str();
}

FileLock::~FileLock()
{
    unlock();
}

bool FileLock::tryLock()
{
    if (fd >= 0)
        return true;

    // A few rounds: each one that loses its file to a cleaner opens the new one.
    for (int attempt = 0; attempt < 8; ++attempt)
    {
        const int candidate =
            ::openat(base(), entry(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, 0644);
        if (candidate < 0)
        {
            if (errno == ELOOP && removeLinkInPlaceOfLockFile(base(), entry(), path))
                continue;
            return false;
        }

        // Only a regular file is a lock file: a pipe or a device there is refused.
        struct stat opened
        {
        };
        if (::fstat(candidate, &opened) != 0 || !S_ISREG(opened.st_mode))
        {
            ::close(candidate);
            return false;
        }

        if (::flock(candidate, LOCK_EX | LOCK_NB) != 0)
        {
            ::close(candidate);
            return false;
        }
        // A cleaner may have unlinked the lock file between the open and the lock, and
        // a lock on a removed file guards nothing.
        if (stillNamedAt(candidate, base(), entry()))
        {
            fd = candidate;
            return true;
        }
        ::close(candidate);
    }
    return false;
}

void FileLock::unlock()
{
    if (fd < 0)
        return;
    ::flock(fd, LOCK_UN);
    ::close(fd);
    fd = -1;
}

bool FileLock::unlockAndRemove()
{
    if (fd < 0)
        return false;
    // Unlinked while still held: whoever opened the file meanwhile finds, once its lock
    // is granted, that the path no longer names it, and makes a new one.
    const bool removed = stillNamedAt(fd, base(), entry()) && ::unlinkat(base(), entry(), 0) == 0;
    unlock();
    return removed;
}
} // namespace kovani::platform
