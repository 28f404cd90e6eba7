#include "platform/WorkEntries.h"

#include <cerrno>
#include <climits>
#include <string>
#include <system_error>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "log/Log.h"
#include "platform/ExclusivePublish.h"
#include "platform/FileDescriptor.h"
#include "platform/FileIdentity.h"
#include "platform/FolderListing.h"
#include "platform/FolderRemoval.h"
#include "platform/SaveTemporaries.h"
#include "platform/Trash.h"
#include "platform/WorkNames.h"

namespace fs = std::filesystem;

namespace kovani::platform
{
namespace
{
int openEntry(const fs::path& entry)
{
    return ::open(entry.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
}

bool isOfKind(const struct stat& status, WorkEntryKind kind)
{
    return kind == WorkEntryKind::folder ? S_ISDIR(status.st_mode) : S_ISREG(status.st_mode);
}

// Who may own an entry that is removed: in a folder others may write to, such as the
// system temporary folder, an entry of another user's is not the application's work,
// whatever its name.
enum class Owner
{
    anyone,
    us
};

// The Trash takes an entry by its path: the one of the entry checked, as the system now
// finds it, and only while that path still leads to it. A link swapped in on the way
// since the check makes it stay.
bool moveCheckedEntryToTrash(int fd, const fs::path& shownAs, std::string_view why)
{
    char current[PATH_MAX + 1] = {};
    const auto self = "/proc/self/fd/" + std::to_string(fd);
    const auto length = ::readlink(self.c_str(), current, PATH_MAX);
    struct stat opened
    {
    };
    struct stat named
    {
    };
    if (length <= 0 || current[0] != '/' || ::fstat(fd, &opened) != 0 || ::lstat(current, &named) != 0 ||
        !sameFile(opened, named))
    {
        logLine(LogLevel::warn, "Kept {}, which moved while it was checked: {}.", loggedPath(shownAs), why);
        return false;
    }
    return moveToTrashOrLog(fs::path(current), why);
}

bool removeStaleEntryAt(int parent, const fs::path& parentPath, std::string_view entryName, WorkEntryKind kind,
                        const StaleEntryCheck& check, std::string_view reason, Owner owner,
                        const RemovalOptions& options)
{
    const std::string name(entryName);
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos)
        return false;
    const auto entry = parentPath / name;
    const FileDescriptor fd(::openat(parent, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (fd.get() < 0)
        return false;
    struct stat opened
    {
    };
    // The lock is held while removing, so a command that opens the entry meanwhile
    // sees it vanish when its own lock is granted.
    if (::fstat(fd.get(), &opened) != 0 || !isOfKind(opened, kind) ||
        (owner == Owner::us && opened.st_uid != ::geteuid()) || ::flock(fd.get(), LOCK_EX | LOCK_NB) != 0 ||
        !stillNamedAt(fd.get(), parent, name.c_str()))
        return false;
    try
    {
        const auto verdict = check ? check(OpenStaleEntry{entry, fd.get()}) : StaleEntryVerdict::remove;
        if (verdict == StaleEntryVerdict::keep)
            return false;
        const auto why = reason.empty() ? staleWorkEntryReason(name) : reason;
        // Whole, as it is: the Trash keeps it for the user to put back.
        if (verdict == StaleEntryVerdict::moveToTrash)
            return stillNamedAt(fd.get(), parent, name.c_str()) && moveCheckedEntryToTrash(fd.get(), entry, why);
        // Through the descriptors just checked: a link swapped in at the name since
        // then leads nowhere.
        const auto removal = removeOpenEntry(parent, name.c_str(), fd.get(), entry, options);
        switch (removal.outcome)
        {
        case EntryRemoval::Outcome::removed:
            logLine(LogLevel::info, "Removed {}: {}.", loggedPath(entry), why);
            return true;
        case EntryRemoval::Outcome::goneMeanwhile: return true;
        case EntryRemoval::Outcome::stayed: logRemovalFailure(entry, removal, why); return false;
        }
    }
    catch (...)
    {
        // Kept as it is: whatever the check could not decide stays.
    }
    return false;
}

// The entry is checked and removed by its name in this one folder, whatever the
// folder's path names meanwhile.
int openFolder(const fs::path& folder)
{
    return ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

// The names in the open folder of entries of the kind whose names pass the test.
std::vector<std::string> listWorkEntries(int parent, WorkEntryKind kind,
                                         const std::function<bool(std::string_view)>& isWorkEntryName)
{
    // The listing already knows each entry's type: one of another kind (a take beside
    // capture folders, a link) is not opened at all.
    const unsigned char wanted = kind == WorkEntryKind::folder ? DT_DIR : DT_REG;
    std::vector<std::string> names;
    listOpenFolder(parent,
                   [&](std::string_view name, unsigned char type)
                   {
                       if ((type == wanted || type == DT_UNKNOWN) && isWorkEntryName(name))
                           names.emplace_back(name);
                       return true;
                   });
    return names;
}

void removeStaleEntries(const fs::path& folder, WorkEntryKind kind,
                        const std::function<bool(std::string_view)>& isWorkEntryName, const StaleEntryCheck& check,
                        std::string_view reason, Owner owner, const RemovalOptions& options)
{
    const FileDescriptor parent(openFolder(folder));
    if (parent.get() < 0)
        return;
    for (const auto& name : listWorkEntries(parent.get(), kind, isWorkEntryName))
        removeStaleEntryAt(parent.get(), folder, name, kind, check, reason, owner, options);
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

void createLockedFolder(const fs::path& folder, WorkEntryLock& lock, fs::perms permissions)
{
    constexpr int attempts = 8;
    for (int attempt = 0; attempt < attempts; ++attempt)
    {
        if (::mkdir(folder.c_str(), static_cast<mode_t>(permissions)) != 0)
            throw fs::filesystem_error("Cannot create the work folder", folder,
                                       std::error_code(errno, std::generic_category()));
        if (lock.claim(folder))
            return;
        // Another command's cleaner took the new, still unlocked folder for a leftover.
    }
    throw fs::filesystem_error("Cannot lock the work folder", folder,
                               std::make_error_code(std::errc::resource_unavailable_try_again));
}

EntryRemoval WorkEntryLock::remove(const fs::path& entry, const RemovalOptions& options)
{
    if (held < 0)
        return {EntryRemoval::Outcome::stayed, entry, "it is not locked"};
    const auto parentPath = entry.parent_path();
    const FileDescriptor parent(openFolder(parentPath));
    if (parent.get() < 0 || !stillNamedAt(held, parent.get(), entry.filename().c_str()))
    {
        release();
        return {EntryRemoval::Outcome::stayed, {}, "it was moved or replaced while it was being removed"};
    }
    auto removal = removeOpenEntry(parent.get(), entry.filename().c_str(), held, entry, options);
    release();
    return removal;
}

bool removeStaleWorkEntry(const fs::path& entry, WorkEntryKind kind, const StaleEntryCheck& check,
                          std::string_view reason, const RemovalOptions& options)
{
    const FileDescriptor parent(openFolder(entry.parent_path()));
    return parent.get() >= 0 && removeStaleEntryAt(parent.get(), entry.parent_path(), entry.filename().native(), kind,
                                                   check, reason, Owner::anyone, options);
}

bool removeStaleWorkEntryAt(int folder, const fs::path& folderPath, std::string_view name, WorkEntryKind kind,
                            const StaleEntryCheck& check, std::string_view reason, const RemovalOptions& options)
{
    return removeStaleEntryAt(folder, folderPath, name, kind, check, reason, Owner::anyone, options);
}

void removeStaleWorkEntries(const fs::path& folder, WorkEntryKind kind,
                            const std::function<bool(std::string_view)>& isWorkEntryName, const StaleEntryCheck& check,
                            std::string_view reason, const RemovalOptions& options)
{
    removeStaleEntries(folder, kind, isWorkEntryName, check, reason, Owner::anyone, options);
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
    if (isCaptureWorkName(name))
        return "the working folder of a capture that ended before it finished";
    if (isCaptureReservationName(name))
        return "a capture folder that ended before it got its name";
    if (isRemovalWorkName(name))
        return "a folder whose removal ended before it finished";
    return "left by a run that ended before it finished, and no process holds it";
}

bool isKitSaveWorkName(std::string_view name)
{
    return isPrefixAndHexName(name, ".kovani-kit-save-", 32);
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
    if (archiveAt == std::string_view::npos || archiveAt == 0)
        return false;
    // The process id, and the number of a later try when that name was taken.
    const auto number = rest.substr(archiveAt + archive.size());
    const auto dash = number.find('-');
    return isDigits(number.substr(0, dash)) && (dash == std::string_view::npos || isDigits(number.substr(dash + 1)));
}

bool isKitConversionWorkName(std::string_view name)
{
    return isPrefixAndHexName(name, ".kit-conversion-", 32);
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
    return isPrefixAndHexName(name, ".kovani-capture-new-", 32);
}

bool isWorkEntryName(std::string_view name)
{
    return isSaveTemporaryName(name) || isNewFileTemporaryName(name) || isKitSaveWorkName(name) ||
           isShareWorkName(name) || isKitArchiveTemporaryName(name) || isSoundArchivePartialName(name) ||
           isKitConversionWorkName(name) || isCaptureWorkName(name) || isCaptureReservationName(name) ||
           isRemovalWorkName(name);
}

void removeStaleTemporaryRoots(const fs::path& temporaryFolder, std::span<const WorkEntryNames> roots)
{
    // The system temporary folder is no place the user keeps anything: a root of ours
    // that no process holds is unlinked. It may hold many entries: it is listed once.
    const FileDescriptor parent(openFolder(temporaryFolder));
    if (parent.get() < 0)
        return;
    const auto rootOf = [&](std::string_view name) -> const WorkEntryNames*
    {
        for (const auto& root : roots)
            if (root.isName(name))
                return &root;
        return nullptr;
    };
    const auto isRoot = [&](std::string_view name) { return rootOf(name) != nullptr; };
    for (const auto& name : listWorkEntries(parent.get(), WorkEntryKind::folder, isRoot))
        removeStaleEntryAt(parent.get(), temporaryFolder, name, WorkEntryKind::folder,
                           [](const OpenStaleEntry&) { return StaleEntryVerdict::remove; }, rootOf(name)->reason,
                           Owner::us, {});
}
} // namespace kovani::platform
