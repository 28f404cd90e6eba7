#include "platform/WorkEntries.h"

#include <cerrno>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/Log.h"
#include "platform/ExclusivePublish.h"
#include "platform/SaveTemporaries.h"

namespace fs = std::filesystem;

namespace kovani::platform
{
namespace
{
bool isLowerHex(std::string_view text)
{
    for (const char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    return !text.empty();
}

bool isDigits(std::string_view text)
{
    for (const char c : text)
        if (c < '0' || c > '9')
            return false;
    return !text.empty();
}

bool isPrefixAndHex(std::string_view name, std::string_view prefix, std::size_t digits)
{
    return name.size() == prefix.size() + digits && name.starts_with(prefix) && isLowerHex(name.substr(prefix.size()));
}

bool sameFile(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

int openEntry(const fs::path& entry)
{
    return ::open(entry.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
}

// Whether the path still names the file open as fd.
bool stillNamed(int fd, const fs::path& entry)
{
    struct stat opened
    {
    };
    struct stat named
    {
    };
    return ::fstat(fd, &opened) == 0 && ::lstat(entry.c_str(), &named) == 0 && sameFile(opened, named);
}

// Removes a folder with its unfinished-capture marker last: a removal cut short by a
// kill leaves a folder that is still marked, so a later clean-up finishes it instead of
// keeping an unmarked half for good.
bool removeFolderMarkerLast(const fs::path& folder)
{
    std::error_code error;
    std::vector<fs::path> contents;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
        if (it->path().filename() != unfinishedCaptureMarkerName)
            contents.push_back(it->path());
    for (const auto& entry : contents)
        if (!error)
            fs::remove_all(entry, error);
    return !error && fs::remove_all(folder, error) > 0 && !error;
}
} // namespace

WorkEntryLock::~WorkEntryLock()
{
    release();
}

void WorkEntryLock::release()
{
    if (held >= 0)
        ::close(held);
    held = -1;
}

bool WorkEntryLock::names(const fs::path& entry) const
{
    return held >= 0 && stillNamed(held, entry);
}

bool WorkEntryLock::claim(const fs::path& entry)
{
    release();
    held = openEntry(entry);
    if (held < 0)
        return false;
    // Waits for a cleaner that took the lock first; the entry is gone afterwards.
    int locked = -1;
    while ((locked = ::flock(held, LOCK_EX)) != 0 && errno == EINTR)
    {
    }
    // A file system without locks (some network shares) still lets the command work;
    // its entries are never taken for leftovers there, as no cleaner gets their lock.
    const bool noLocks = locked != 0 && (errno == EBADF || errno == ENOLCK || errno == EOPNOTSUPP || errno == EINVAL);
    if ((locked == 0 || noLocks) && stillNamed(held, entry))
        return true;
    release();
    return false;
}

void createLockedFolder(const fs::path& folder, WorkEntryLock& lock)
{
    constexpr int attempts = 8;
    for (int attempt = 0; attempt < attempts; ++attempt)
    {
        std::error_code error;
        if (!fs::create_directory(folder, error))
            throw fs::filesystem_error("Cannot create the work folder", folder,
                                       error ? error : std::make_error_code(std::errc::file_exists));
        if (lock.claim(folder))
            return;
        // Another command's cleaner took the new, still unlocked folder for a leftover.
    }
    throw fs::filesystem_error("Cannot lock the work folder", folder,
                               std::make_error_code(std::errc::resource_unavailable_try_again));
}

bool removeStaleWorkEntry(const fs::path& entry, WorkEntryKind kind, const BeforeRemoving& beforeRemoving,
                          std::string_view reason)
{
    const int fd = openEntry(entry);
    if (fd < 0)
        return false;
    bool removed = false;
    struct stat opened
    {
    };
    // The lock is held while removing, so a command that opens the entry meanwhile
    // sees it vanish when its own lock is granted.
    if (::fstat(fd, &opened) == 0 &&
        (kind == WorkEntryKind::folder ? S_ISDIR(opened.st_mode) : S_ISREG(opened.st_mode)) &&
        ::flock(fd, LOCK_EX | LOCK_NB) == 0 && stillNamed(fd, entry))
    {
        try
        {
            if (beforeRemoving)
                beforeRemoving(entry);
            if (S_ISDIR(opened.st_mode))
                removed = removeFolderMarkerLast(entry);
            else
                removed = ::unlink(entry.c_str()) == 0;
            const auto why = reason.empty() ? staleWorkEntryReason(entry.filename().native()) : reason;
            if (removed)
                logLine(LogLevel::info, "Removed {}: {}.", entry.string(), why);
            else
                logLine(LogLevel::warn, "Could not remove all of {} ({}).", entry.string(), why);
        }
        catch (...)
        {
            // Kept as it is: whatever the check could not decide stays.
        }
    }
    ::close(fd);
    return removed;
}

void removeStaleWorkEntries(const fs::path& folder, WorkEntryKind kind,
                            const std::function<bool(std::string_view)>& isWorkEntryName,
                            const BeforeRemoving& beforeRemoving, std::string_view reason)
{
    const auto wanted = kind == WorkEntryKind::folder ? fs::file_type::directory : fs::file_type::regular;
    std::error_code error;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
    {
        if (!isWorkEntryName(it->path().filename().native()))
            continue;
        // The listing already knows each entry's type: one of another kind (a take
        // beside capture folders, a link) is not opened at all.
        std::error_code typeError;
        if (const auto type = it->symlink_status(typeError).type(); !typeError && type != wanted)
            continue;
        removeStaleWorkEntry(it->path(), kind, beforeRemoving, reason);
    }
}

std::string_view staleWorkEntryReason(std::string_view name)
{
    if (isSaveTemporaryName(name))
        return "the temporary of a save that ended before it finished";
    if (isNewFileTemporaryName(name))
        return "the temporary of a write that ended before it finished";
    if (isKitSaveWorkName(name))
        return "the work folder of a kit save that ended before it finished";
    if (isShareWorkName(name))
        return "the work folder of a share that ended before it finished";
    if (isKitArchiveTemporaryName(name) || isSoundArchivePartialName(name))
        return "the unfinished archive of a run that ended before it finished";
    if (isKitConversionWorkName(name))
        return "the work folder of a kit conversion that ended before it finished";
    if (isKitExportRootName(name) || isSoundExportRootName(name))
        return "the temporary folder of an export that ended before it finished";
    if (isCaptureWorkName(name))
        return "the working folder of a capture that ended before it finished";
    if (isCaptureReservationName(name))
        return "a capture folder that ended before it got its name";
    return "left by a run that ended before it finished, and no process holds it";
}

bool isKitSaveWorkName(std::string_view name)
{
    return isPrefixAndHex(name, ".kovani-kit-save-", 32);
}

bool isShareWorkName(std::string_view name)
{
    constexpr std::string_view marker = ".sharing-";
    constexpr std::size_t digits = 8;
    if (name.size() < 1 + 1 + marker.size() + digits || name.front() != '.')
        return false;
    const auto markerAt = name.size() - digits - marker.size();
    return name.substr(markerAt, marker.size()) == marker && isLowerHex(name.substr(markerAt + marker.size()));
}

bool isKitArchiveTemporaryName(std::string_view name)
{
    constexpr std::string_view extension = ".kit-zip";
    constexpr std::string_view marker = "_temp";
    if (!name.ends_with(extension))
        return false;
    const auto stem = name.substr(0, name.size() - extension.size());
    const auto markerAt = stem.rfind(marker);
    if (markerAt == std::string_view::npos)
        return false;
    const auto digits = stem.substr(markerAt + marker.size());
    return digits.size() <= 8 && isLowerHex(digits);
}

bool isSoundArchivePartialName(std::string_view name)
{
    constexpr std::string_view archive = ".sound-zip.";
    constexpr std::string_view suffix = ".partial";
    if (name.size() < 1 + archive.size() + 1 + suffix.size() || name.front() != '.' || !name.ends_with(suffix))
        return false;
    const auto rest = name.substr(0, name.size() - suffix.size());
    const auto archiveAt = rest.rfind(archive);
    return archiveAt != std::string_view::npos && archiveAt > 0 && isDigits(rest.substr(archiveAt + archive.size()));
}

bool isKitConversionWorkName(std::string_view name)
{
    return isPrefixAndHex(name, ".kit-conversion-", 32);
}

bool isKitExportRootName(std::string_view name)
{
    return isPrefixAndHex(name, "quibbleton-kit-export-", 32);
}

bool isSoundExportRootName(std::string_view name)
{
    return isPrefixAndHex(name, "kovani-sound-export-", 32);
}

bool isCaptureWorkName(std::string_view name)
{
    constexpr std::string_view base = ".capture-tmp";
    if (!name.starts_with(base))
        return false;
    const auto rest = name.substr(base.size());
    return rest.empty() || (rest.size() > 1 && rest.front() == '-' && isDigits(rest.substr(1)));
}

bool isCaptureReservationName(std::string_view name)
{
    return isPrefixAndHex(name, ".kovani-capture-new-", 32);
}

bool isWorkEntryName(std::string_view name)
{
    return isSaveTemporaryName(name) || isNewFileTemporaryName(name) || isKitSaveWorkName(name) ||
           isShareWorkName(name) || isKitArchiveTemporaryName(name) || isSoundArchivePartialName(name) ||
           isKitConversionWorkName(name) || isCaptureWorkName(name) || isCaptureReservationName(name);
}

bool isPrefixAndHexName(std::string_view name, std::string_view prefix, std::size_t digits)
{
    return isPrefixAndHex(name, prefix, digits);
}

void removeStaleTemporaryRoots(const fs::path& temporaryFolder)
{
    removeStaleWorkEntries(temporaryFolder, WorkEntryKind::folder,
                           [](std::string_view name)
                           { return isKitExportRootName(name) || isSoundExportRootName(name); });
}
} // namespace kovani::platform
