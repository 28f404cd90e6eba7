#include "platform/FolderRemoval.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <stdexcept>
#include <system_error>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "log/Log.h"
#include "platform/FileDescriptor.h"
#include "platform/FileIdentity.h"
#include "platform/FolderListing.h"
#include "platform/WorkNames.h"

namespace fs = std::filesystem;

namespace kovani::platform
{
namespace
{
// Far deeper than anything the application makes; bounds the descriptors and the
// stack a hostile nesting could take.
constexpr int maxDepth = 256;

// Written as ".kovani-removing-" and 32 hex digits.
constexpr std::string_view removalPrefix = ".kovani-removing-";
constexpr std::size_t removalDigits = 32;

std::string reasonOf(int error)
{
    auto text = std::generic_category().message(error);
    if (!text.empty())
        text.front() = static_cast<char>(std::tolower(static_cast<unsigned char>(text.front())));
    return text;
}

struct Child
{
    std::string name;
    unsigned char type = DT_UNKNOWN;
};

class FolderEmptying
{
public:
    FolderEmptying(const MountPlace& top, const RemovalOptions& options) : top(top), options(options) {}

    // Empties the folder open as folder; false, with what stayed, when anything stays.
    bool empty(int folder, const fs::path& shownAs, int depth)
    {
        // A folder removed meanwhile (by another cleaner) can neither be listed nor
        // written: it is empty.
        if (::faccessat(folder, ".", W_OK | X_OK, AT_EACCESS) != 0)
            return errno == ENOENT || fail(shownAs, reasonOf(errno));
        std::vector<Child> children;
        const int error = listOpenFolder(folder,
                                         [&](std::string_view name, unsigned char type)
                                         {
                                             children.push_back({std::string(name), type});
                                             return true;
                                         });
        if (error != 0)
            return error == ENOENT || fail(shownAs, reasonOf(error));
        if (!options.lastName.empty())
            std::stable_partition(children.begin(), children.end(),
                                  [&](const Child& child) { return child.name != options.lastName; });
        for (const auto& child : children)
            if (!remove(folder, child, shownAs / child.name, depth))
                return false;
        return true;
    }

    fs::path stayed;
    std::string reason;

private:
    bool fail(const fs::path& path, std::string why)
    {
        stayed = path;
        reason = std::move(why);
        return false;
    }

    bool unlinked(int folder, const char* name, int flags, const fs::path& shownAs)
    {
        if (::unlinkat(folder, name, flags) != 0 && errno != ENOENT)
            return fail(shownAs, reasonOf(errno));
        return stepDone();
    }

    bool stepDone()
    {
        if (options.afterStep)
            options.afterStep();
        return true;
    }

    // True when the entry is gone, whoever removed it.
    bool remove(int folder, const Child& child, const fs::path& shownAs, int depth)
    {
        const char* name = child.name.c_str();
        if (child.type != DT_DIR && child.type != DT_UNKNOWN)
        {
            if (::unlinkat(folder, name, 0) == 0 || errno == ENOENT)
                return stepDone();
            if (errno != EISDIR)
                return fail(shownAs, reasonOf(errno));
            // It became a folder since it was listed.
        }
        const FileDescriptor sub(::openat(folder, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        if (sub.get() < 0)
        {
            if (errno == ENOENT)
                return true;
            if (errno != ENOTDIR && errno != ELOOP)
                return fail(shownAs, reasonOf(errno));
            // Not a folder: a link goes itself, what it points to is never reached.
            return unlinked(folder, name, 0, shownAs);
        }
        MountPlace place;
        if (!mountPlaceOf(sub.get(), "", place))
            return fail(shownAs, reasonOf(errno));
        if (!onSameMount(top, place))
            return fail(shownAs, "another file system is mounted there");
        if (depth >= maxDepth)
            return fail(shownAs, "it lies too deep");
        if (!empty(sub.get(), shownAs, depth + 1))
            return false;
        // Only the folder just emptied goes; whatever took its name meanwhile is not ours.
        if (!stillNamedAt(sub.get(), folder, name))
            return true;
        return unlinked(folder, name, AT_REMOVEDIR, shownAs);
    }

    MountPlace top;
    const RemovalOptions& options;
};

EntryRemoval stayedBecause(fs::path stayed, std::string reason)
{
    return {EntryRemoval::Outcome::stayed, std::move(stayed), std::move(reason)};
}

EntryRemoval movedOrReplaced(int entry)
{
    struct stat now
    {
    };
    if (::fstat(entry, &now) == 0 && now.st_nlink == 0)
        return {EntryRemoval::Outcome::goneMeanwhile, {}, {}};
    return stayedBecause({}, "it was moved or replaced while it was being removed");
}

// Renames without replacing anything; false with errno.
bool renameBeside(int parent, const char* from, const char* to)
{
    if (::renameat2(parent, from, parent, to, RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EINVAL && errno != ENOSYS)
        return false;
    // A file system without the exclusive rename: a random name nobody else uses.
    return ::renameat(parent, from, parent, to) == 0;
}
} // namespace

EntryRemoval removeOpenEntry(int parent, const char* name, int entry, const fs::path& shownAs)
{
    return removeOpenEntry(parent, name, entry, shownAs, {});
}

EntryRemoval removeOpenEntry(int parent, const char* name, int entry, const fs::path& shownAs,
                             const RemovalOptions& options)
{
    struct stat opened
    {
    };
    if (::fstat(entry, &opened) != 0)
        return stayedBecause(shownAs, reasonOf(errno));
    // A folder that does not let the entry go keeps all of it, its marker included.
    if (::faccessat(parent, ".", W_OK | X_OK, AT_EACCESS) != 0)
        return stayedBecause(shownAs, reasonOf(errno));
    const bool folder = S_ISDIR(opened.st_mode);
    std::string current = name;
    if (folder)
    {
        MountPlace place;
        MountPlace parentPlace;
        if (!mountPlaceOf(entry, "", place) || !mountPlaceOf(parent, "", parentPlace))
            return stayedBecause(shownAs, reasonOf(errno));
        if (!onSameMount(parentPlace, place))
            return stayedBecause(shownAs, "another file system is mounted there");
        if (!options.lastName.empty() && !options.emptyOnly)
        {
            // Marked by what is inside it: under a work name before anything goes.
            if (!stillNamedAt(entry, parent, name))
                return movedOrReplaced(entry);
            const auto work = randomHexName(removalPrefix, removalDigits);
            if (!renameBeside(parent, name, work.c_str()))
                return errno == ENOENT ? movedOrReplaced(entry) : stayedBecause(shownAs, reasonOf(errno));
            if (!stillNamedAt(entry, parent, work.c_str()))
            {
                // Something took the name between the check and the rename: it is not ours.
                renameBeside(parent, work.c_str(), name);
                return movedOrReplaced(entry);
            }
            current = work;
            if (options.afterStep)
                options.afterStep();
        }
        FolderEmptying emptying(place, options);
        if (!options.emptyOnly && !emptying.empty(entry, shownAs, 0))
        {
            // Still marked inside: it keeps its own name when that is free.
            if (current != name && renameBeside(parent, current.c_str(), name) && options.afterStep)
                options.afterStep();
            return stayedBecause(emptying.stayed, emptying.reason);
        }
    }
    if (!stillNamedAt(entry, parent, current.c_str()))
        return movedOrReplaced(entry);
    if (::unlinkat(parent, current.c_str(), folder ? AT_REMOVEDIR : 0) == 0)
        return {};
    if (errno == ENOENT)
        return {EntryRemoval::Outcome::goneMeanwhile, {}, {}};
    return stayedBecause(shownAs, reasonOf(errno));
}

EntryRemoval tryRemoveEntry(const fs::path& entry, const RemovalOptions& options)
{
    const auto name = entry.filename();
    if (name.empty() || name == "." || name == "..")
        return stayedBecause(entry, "it names no entry of its own");
    const FileDescriptor parent(
        ::open(entry.has_parent_path() ? entry.parent_path().c_str() : ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (parent.get() < 0)
        return errno == ENOENT ? EntryRemoval{} : stayedBecause(entry.parent_path(), reasonOf(errno));
    int fd = ::openat(parent.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0 && errno != ENOENT)
        // A link, or a file that cannot be read: what is at the name itself goes.
        fd = ::openat(parent.get(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    const FileDescriptor opened(fd);
    if (opened.get() < 0)
        return errno == ENOENT ? EntryRemoval{} : stayedBecause(entry, reasonOf(errno));
    return removeOpenEntry(parent.get(), name.c_str(), opened.get(), entry, options);
}

void removeEntry(const fs::path& entry, const RemovalOptions& options)
{
    const auto removal = tryRemoveEntry(entry, options);
    if (removal.outcome == EntryRemoval::Outcome::stayed)
        throw std::runtime_error(removalFailureText(entry, removal));
}

namespace
{
// The one sentence of a removal that stayed, with paths shown as show gives them.
template <typename Show>
std::string failureSentence(const fs::path& entry, const EntryRemoval& removal, std::string_view why, Show show)
{
    auto text = "Could not remove all of " + show(entry);
    if (!why.empty())
        text.append(" (").append(why).append(")");
    text += ": ";
    if (!removal.stayed.empty())
        text += show(removal.stayed) + " stays: ";
    return text + removal.reason + ".";
}
} // namespace

std::string removalFailureText(const fs::path& entry, const EntryRemoval& removal)
{
    return failureSentence(entry, removal, {}, [](const fs::path& path) { return path.string(); });
}

void removeEntryOrLog(const fs::path& entry, const RemovalOptions& options)
{
    try
    {
        logRemovalFailure(entry, tryRemoveEntry(entry, options));
    }
    catch (...)
    {
        // Out of memory on the way: what stays, stays.
    }
}

void logRemovalFailure(const fs::path& entry, const EntryRemoval& removal, std::string_view why)
{
    if (removal.outcome != EntryRemoval::Outcome::stayed)
        return;
    try
    {
        logLine(LogLevel::warn, "{}",
                failureSentence(entry, removal, why, [](const fs::path& path) { return loggedPath(path); }));
    }
    catch (...)
    {
        // Out of memory for the log line: what stays, stays.
    }
}

bool isRemovalWorkName(std::string_view name)
{
    return isPrefixAndHexName(name, removalPrefix, removalDigits);
}
} // namespace kovani::platform
