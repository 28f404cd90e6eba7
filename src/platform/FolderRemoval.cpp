#include "platform/FolderRemoval.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <string_view>
#include <system_error>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "platform/FileDescriptor.h"
#include "platform/FileIdentity.h"
#include "platform/WorkEntries.h"

namespace fs = std::filesystem;

namespace kovani::platform
{
namespace
{
// Far deeper than anything the application makes; bounds the descriptors and the
// stack a hostile nesting could take.
constexpr int maxDepth = 256;

std::string reasonOf(int error)
{
    auto text = std::generic_category().message(error);
    if (!text.empty())
        text.front() = static_cast<char>(std::tolower(static_cast<unsigned char>(text.front())));
    return text;
}

// Where a folder lies: its file system and, where the kernel tells it, its mount (a
// bind mount shares the file system of the folder it is mounted in).
struct Place
{
    dev_t device = 0;
    std::uint64_t mount = 0;

    bool operator==(const Place&) const = default;
};

bool placeOf(int fd, Place& place)
{
    struct statx status
    {
    };
    if (::statx(fd, "", AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW, STATX_MNT_ID, &status) != 0)
        return false;
    place.device = makedev(status.stx_dev_major, status.stx_dev_minor);
    place.mount = (status.stx_mask & STATX_MNT_ID) != 0 ? status.stx_mnt_id : 0;
    return true;
}

struct Child
{
    std::string name;
    unsigned char type = DT_UNKNOWN;
};

// The names in the folder; false with the error when it cannot be listed.
bool listFolder(int folder, std::vector<Child>& children, int& error)
{
    const int copy = ::fcntl(folder, F_DUPFD_CLOEXEC, 0);
    if (copy < 0)
        return error = errno, false;
    DIR* listing = ::fdopendir(copy);
    if (listing == nullptr)
    {
        error = errno;
        ::close(copy);
        return false;
    }
    ::rewinddir(listing);
    errno = 0;
    while (const dirent* found = ::readdir(listing))
    {
        const std::string_view name = found->d_name;
        if (name != "." && name != "..")
            children.push_back({std::string(name), found->d_type});
        errno = 0;
    }
    error = errno;
    ::closedir(listing);
    return error == 0;
}

class FolderEmptying
{
public:
    explicit FolderEmptying(const Place& top) : top(top) {}

    // Empties the folder open as folder; false, with what stayed, when anything stays.
    bool empty(int folder, const fs::path& shownAs, int depth)
    {
        // A folder removed meanwhile (by another cleaner) can neither be listed nor
        // written: it is empty.
        if (::faccessat(folder, ".", W_OK | X_OK, AT_EACCESS) != 0)
            return errno == ENOENT || fail(shownAs, reasonOf(errno));
        std::vector<Child> children;
        int error = 0;
        if (!listFolder(folder, children, error))
            return error == ENOENT || fail(shownAs, reasonOf(error));
        std::stable_partition(children.begin(), children.end(),
                              [](const Child& child) { return child.name != unfinishedCaptureMarkerName; });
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

    // True when the entry is gone, whoever removed it.
    bool remove(int folder, const Child& child, const fs::path& shownAs, int depth)
    {
        const char* name = child.name.c_str();
        if (child.type != DT_DIR && child.type != DT_UNKNOWN)
        {
            if (::unlinkat(folder, name, 0) == 0 || errno == ENOENT)
                return true;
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
            if (::unlinkat(folder, name, 0) == 0 || errno == ENOENT)
                return true;
            return fail(shownAs, reasonOf(errno));
        }
        Place place;
        if (!placeOf(sub.get(), place))
            return fail(shownAs, reasonOf(errno));
        if (!(place == top))
            return fail(shownAs, "another file system is mounted there");
        if (depth >= maxDepth)
            return fail(shownAs, "it lies too deep");
        if (!empty(sub.get(), shownAs, depth + 1))
            return false;
        // Only the folder just emptied goes; whatever took its name meanwhile is not ours.
        if (!stillNamedAt(sub.get(), folder, name))
            return true;
        if (::unlinkat(folder, name, AT_REMOVEDIR) == 0 || errno == ENOENT)
            return true;
        return fail(shownAs, reasonOf(errno));
    }

    Place top;
};

EntryRemoval stayedBecause(fs::path stayed, std::string reason)
{
    return {EntryRemoval::Outcome::stayed, std::move(stayed), std::move(reason)};
}
} // namespace

EntryRemoval removeOpenEntry(int parent, const char* name, int entry, const fs::path& shownAs)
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
    if (folder)
    {
        Place place;
        Place parentPlace;
        if (!placeOf(entry, place) || !placeOf(parent, parentPlace))
            return stayedBecause(shownAs, reasonOf(errno));
        if (!(place == parentPlace))
            return stayedBecause(shownAs, "another file system is mounted there");
        FolderEmptying emptying(place);
        if (!emptying.empty(entry, shownAs, 0))
            return stayedBecause(emptying.stayed, emptying.reason);
    }
    if (!stillNamedAt(entry, parent, name))
    {
        struct stat now
        {
        };
        if (::fstat(entry, &now) == 0 && now.st_nlink == 0)
            return {EntryRemoval::Outcome::goneMeanwhile, {}, {}};
        return stayedBecause({}, "it was moved or replaced while it was being removed");
    }
    if (::unlinkat(parent, name, folder ? AT_REMOVEDIR : 0) == 0)
        return {};
    if (errno == ENOENT)
        return {EntryRemoval::Outcome::goneMeanwhile, {}, {}};
    return stayedBecause(shownAs, reasonOf(errno));
}
} // namespace kovani::platform
