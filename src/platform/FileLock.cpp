#include "platform/FileLock.h"
#include "platform/WorkEntries.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/Log.h"
#include "platform/FileIdentity.h"

namespace kovani::platform
{
namespace
{
// A link where a lock file belongs is never followed: it goes, its target untouched.
bool removeLinkInPlaceOfLockFile(const std::filesystem::path& path)
{
    struct stat named
    {
    };
    if (::lstat(path.c_str(), &named) != 0 || !S_ISLNK(named.st_mode) || ::unlink(path.c_str()) != 0)
        return false;
    logLine(LogLevel::warn, "Removed {}: a symbolic link where a lock file belongs.", loggedPath(path));
    return true;
}
} // namespace

FileLock::FileLock(std::filesystem::path lockFile) : path(std::move(lockFile)) {}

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
            ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, 0644);
        if (candidate < 0)
        {
            if (errno == ELOOP && removeLinkInPlaceOfLockFile(path))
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
        if (stillNamed(candidate, path))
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
    const bool removed = stillNamed(fd, path) && ::unlink(path.c_str()) == 0;
    unlock();
    return removed;
}

void removeUnheldLockFiles(const std::filesystem::path& folder, std::string_view prefix)
{
    // A work entry's removal is exactly this: a non-blocking lock, the check that the
    // name still holds the locked file, and the unlink while the lock is held.
    removeStaleWorkEntries(folder, WorkEntryKind::file,
                           [prefix](std::string_view name) { return name.starts_with(prefix) && name != prefix; });
}
} // namespace kovani::platform
