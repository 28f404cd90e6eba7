/*
 * Tells whether descriptors, names and recorded identities mean the same entry, using what statx
 * and fstat report. The token functions hand one fixed attribute name to the mark functions. The
 * mount check takes two steps: mountPlaceOf fills one place for the folder and one for the entry,
 * then onSameMount compares them.
 */
#include "platform/FileIdentity.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include "platform/EntryMarks.h"

namespace kovani::platform
{
namespace
{
constexpr const char* workTokenAttribute = "user.kovani.work-token";
}

bool identityOf(int fd, EntryIdentity& identity)
{
    struct statx status
    {
    };
    // The empty path with AT_EMPTY_PATH describes fd itself, whatever its name is now.
    if (::statx(fd, "", AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS | STATX_BTIME, &status) != 0)
        return false;
    identity.major = status.stx_dev_major;
    identity.minor = status.stx_dev_minor;
    identity.inode = status.stx_ino;
    identity.owner = status.stx_uid;
    // Without a birth time both fields are zeroed, so a reused identity object carries no old
    // values into the comparison.
    identity.born = (status.stx_mask & STATX_BTIME) != 0;
    identity.bornSeconds = identity.born ? status.stx_btime.tv_sec : 0;
    identity.bornNanoseconds = identity.born ? status.stx_btime.tv_nsec : 0;
    identity.folder = S_ISDIR(status.stx_mode);
    return true;
}

bool writeWorkToken(int fd, std::string_view token)
{
    return writeMark(fd, workTokenAttribute, token);
}

std::string workTokenOf(int fd)
{
    return markOf(fd, workTokenAttribute);
}

bool removeWorkToken(int fd)
{
    return removeMark(fd, workTokenAttribute);
}

bool stillNamed(int fd, const std::filesystem::path& path)
{
    return stillNamedAt(fd, AT_FDCWD, path.c_str());
}

bool stillNamedAt(int fd, int folder, const char* name)
{
    struct stat opened
    {
    };
    struct stat named
    {
    };
    return ::fstat(fd, &opened) == 0 && ::fstatat(folder, name, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
           sameFile(opened, named);
}

bool mountPlaceOf(int folder, const char* name, MountPlace& place)
{
    struct statx facts
    {
    };
    const int flags = AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT | AT_STATX_DONT_SYNC | (*name == '\0' ? AT_EMPTY_PATH : 0);
    if (::statx(folder, name, flags, STATX_TYPE | STATX_MNT_ID, &facts) != 0)
        return false;
    place.type = facts.stx_mode & S_IFMT;
    place.device = makedev(facts.stx_dev_major, facts.stx_dev_minor);
    place.mount = (facts.stx_mask & STATX_MNT_ID) != 0 ? facts.stx_mnt_id : 0;
    // The bit counts only if the mask says it is supported; otherwise a mount root goes unmarked
    // here.
    place.mountRoot =
        (facts.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0 && (facts.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
    return true;
}

bool onSameMount(const MountPlace& folder, const MountPlace& entry)
{
    // A zero mount id is unknown and matches any: on one device, 31 and 0 pass, 31 and 42 do not.
    return !entry.mountRoot && entry.device == folder.device &&
           (entry.mount == 0 || folder.mount == 0 || entry.mount == folder.mount);
}
} // namespace kovani::platform
