/*
 * Keeps lock files in one folder, held open by descriptor and reached by name relative to it, so
 * swapping the folder's path later does not redirect the work on its entries. Taking a lock first
 * clears an empty folder or a pipe from the lock file's name, then tries the lock, and on failure
 * opens the file itself to tell a held lock from an unusable place. Clearing and the clean-up of
 * leftovers share one removal step, which unlinks an entry only while holding a lock on it.
 */
#include "platform/LocksFolder.h"

#include <cerrno>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "log/Log.h"
#include "platform/FileIdentity.h"
#include "platform/FolderListing.h"

namespace fs = std::filesystem;

namespace kovani::platform
{
namespace
{
std::string errorText(int error)
{
    return std::system_category().message(error);
}

// The error arrives by value, so the lstat calls here cannot disturb the errno that is reported.
// They only choose a more exact message when a link or a non-folder is at the path.
std::runtime_error unusableFolder(const fs::path& folder, int error)
{
    struct stat entry
    {
    };
    if (::lstat(folder.c_str(), &entry) == 0 && S_ISLNK(entry.st_mode))
        return std::runtime_error(fmt::format("The locks folder {} is a symbolic link, and Studio keeps its locks "
                                              "only in a folder of its own. Remove the link and try again.",
                                              folder.string()));
    if (::lstat(folder.c_str(), &entry) == 0 && !S_ISDIR(entry.st_mode))
        return std::runtime_error(fmt::format(
            "The locks folder {} is not a folder, so Studio cannot keep its locks there. Move it away and try again.",
            folder.string()));
    return std::runtime_error(fmt::format("The locks folder {} cannot be used: {}. Studio keeps its locks there: "
                                          "make that folder and the folders holding it writable, or free space on "
                                          "their disk, and try again.",
                                          folder.string(), errorText(error)));
}

std::runtime_error unusableLockFile(const fs::path& lockFile, std::string_view why)
{
    return std::runtime_error(fmt::format("The lock file {} cannot be made: {}.", lockFile.string(), why));
}

constexpr std::string_view notAFile = "something that is not a file is in its place. Remove it and try again";

} // namespace

LocksFolder::LocksFolder(fs::path lockFolder) : path(std::move(lockFolder))
{
    // A failure to make the parents is not reported here: mkdir then fails too, and its errno goes
    // into the exception.
    std::error_code parentError;
    fs::create_directories(path.parent_path(), parentError);
    // Made by mkdir, which never follows a link at the path, and opened without
    // following one: a link here is refused, whatever it points to.
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
        throw unusableFolder(path, errno);
    // EEXIST from mkdir does not tell what is at the path; O_DIRECTORY and O_NOFOLLOW make this
    // open the check that it is a real folder.
    const int opened = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (opened < 0)
        throw unusableFolder(path, errno);
    folder = std::make_shared<const FileDescriptor>(opened);
}

// Removes the entry only if what was opened still has the file type the caller saw. A pipe
// replaced by a regular file in between is left alone and reported as clear.
LocksFolder::Clearing LocksFolder::removeIfUnheld(const std::string& name, mode_t type) const
{
    // Opened as it is, never made and never followed; removed under its lock, as a lock
    // file is: two instances clearing the same name never remove the lock file the
    // other has put there meanwhile.
    const FileDescriptor entry(
        ::openat(folder->get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    // A name that vanished or became a link leaves nothing for this step to remove.
    if (entry.get() < 0)
        return errno == ENOENT || errno == ELOOP ? Clearing::clear : Clearing::notRemovable;
    struct stat opened
    {
    };
    if (::fstat(entry.get(), &opened) != 0 || (opened.st_mode & S_IFMT) != type)
        return Clearing::clear;
    // Never waits: a lock held elsewhere means the entry is in use. The lock taken here ends when
    // entry closes its descriptor on return.
    if (::flock(entry.get(), LOCK_EX | LOCK_NB) != 0)
        return Clearing::inUse;
    // Between the open and the lock another process may have removed the entry and made a new one;
    // unlinking by name would then take the newer one.
    if (!stillNamedAt(entry.get(), folder->get(), name.c_str()))
        return Clearing::clear;
    const bool isFolder = S_ISDIR(opened.st_mode);
    if (::unlinkat(folder->get(), name.c_str(), isFolder ? AT_REMOVEDIR : 0) != 0)
    {
        if (errno == ENOENT)
            return Clearing::clear;
        // Removing a folder with content may be reported as either ENOTEMPTY or EEXIST, so both
        // count as not empty.
        return isFolder && (errno == ENOTEMPTY || errno == EEXIST) ? Clearing::notEmpty : Clearing::notRemovable;
    }
    return Clearing::removed;
}

// Regular files and links are left as they are and reported as clear. Sockets and devices are
// refused without being opened; only folders and pipes go on to removal.
LocksFolder::Clearing LocksFolder::clearForLockFile(const std::string& name) const
{
    struct stat found
    {
    };
    if (::fstatat(folder->get(), name.c_str(), &found, AT_SYMLINK_NOFOLLOW) != 0 || S_ISREG(found.st_mode) ||
        S_ISLNK(found.st_mode))
        return Clearing::clear;
    if (!S_ISDIR(found.st_mode) && !S_ISFIFO(found.st_mode))
        return Clearing::notRemovable;
    const auto clearing = removeIfUnheld(name, found.st_mode & S_IFMT);
    if (clearing != Clearing::removed)
        return clearing;
    logLine(LogLevel::warn, "Removed {}: {} where a lock file belongs.", loggedPath(path / name),
            S_ISDIR(found.st_mode) ? "an empty folder" : "a pipe");
    // A successful removal becomes clear, so callers of this method never receive removed, and the
    // warning above is its only trace.
    return Clearing::clear;
}

// Returns the held lock, or null when the lock could not be taken although a regular lock file can
// be opened. It throws when no such file can be had, so null never stands for a broken place.
std::shared_ptr<FileLock> LocksFolder::tryLock(std::string_view lockName) const
{
    const std::string name(lockName);
    const auto lockFile = path / name;
    switch (clearForLockFile(name))
    {
    case Clearing::notEmpty:
        throw unusableLockFile(lockFile,
                               "a folder with something in it is in its place. Move that folder away and try again");
    case Clearing::notRemovable: throw unusableLockFile(lockFile, notAFile);
    case Clearing::clear:
    case Clearing::removed:
    // An entry in use does not end the attempt: the lock attempt and the open below judge what is
    // at the name by then.
    case Clearing::inUse: break;
    }

    auto lock = std::make_shared<FileLock>(folder, lockFile);
    if (lock->tryLock())
        return lock;

    // Not taken: another process holds the lock file, or there is none to be had.
    const FileDescriptor existing(::openat(folder->get(), name.c_str(),
                                           O_RDONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0644));
    if (existing.get() < 0)
        throw unusableLockFile(lockFile, errorText(errno));
    struct stat opened
    {
    };
    if (::fstat(existing.get(), &opened) != 0 || !S_ISREG(opened.st_mode))
        throw unusableLockFile(lockFile, notAFile);
    return nullptr;
}

void LocksFolder::removeUnheld(const std::function<bool(std::string_view)>& isLockName) const
{
    // Names are gathered first, so nothing is unlinked while the folder is still being read. A
    // listing cut short still leaves the names found so far to be handled.
    std::vector<std::string> names;
    listOpenFolder(folder->get(),
                   [&](std::string_view name, unsigned char)
                   {
                       names.emplace_back(name);
                       return true;
                   });
    for (const auto& name : names)
    {
        // The caller's test decides what may be touched; other names stay without a log line.
        if (!isLockName(name))
            continue;
        const auto entry = path / name;
        struct stat found
        {
        };
        if (::fstatat(folder->get(), name.c_str(), &found, AT_SYMLINK_NOFOLLOW) != 0 || S_ISLNK(found.st_mode))
            continue;
        if (S_ISREG(found.st_mode))
        {
            // Locked first and unlinked while held, as its holder would.
            if (removeIfUnheld(name, S_IFREG) == Clearing::removed)
                logLine(LogLevel::info,
                        "Removed {}: left by a run that ended before it finished, and no process "
                        "holds it.",
                        loggedPath(entry));
            // A regular file that is still held, or cannot be removed, stays without a log line.
            continue;
        }
        // Only non-regular entries get here. A removal is already logged by clearForLockFile, so
        // just the kept ones are reported.
        switch (clearForLockFile(name))
        {
        case Clearing::notEmpty:
            logLine(LogLevel::warn, "Kept {}: a folder with something in it where a lock file belongs.",
                    loggedPath(entry));
            break;
        case Clearing::notRemovable:
            logLine(LogLevel::warn, "Kept {}: something that is not a file where a lock file belongs.",
                    loggedPath(entry));
            break;
        case Clearing::clear:
        case Clearing::removed:
        case Clearing::inUse: break;
        }
    }
}
} // namespace kovani::platform
