#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include <sys/stat.h>

namespace kovani::platform
{
// Whether the two describe one file.
inline bool sameFile(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// What tells an entry made by a command from whatever takes its name and its inode
// once it is gone: its file system, its inode and, where the file system keeps one, its
// birth time. Without a birth time (ext4 with small inodes, some network shares) an
// inode used again looks the same: only the token the command wrote into its entry
// (writeWorkToken) tells them apart there.
struct EntryIdentity
{
    std::uint32_t major = 0;
    std::uint32_t minor = 0;
    std::uint64_t inode = 0;
    std::int64_t bornSeconds = 0;
    std::uint32_t bornNanoseconds = 0;
    std::uint32_t owner = 0;
    bool born = false;
    bool folder = false;

    bool operator==(const EntryIdentity&) const = default;
};

// The identity of the entry open as fd; false, with errno, when it cannot be read.
bool identityOf(int fd, EntryIdentity& identity);

// Writes the token into the entry open as fd, as an extended attribute that goes with
// the entry and with no other; false, with errno, where the file system keeps none.
bool writeWorkToken(int fd, std::string_view token);

// The token written into the entry open as fd; empty when it holds none.
std::string workTokenOf(int fd);

// Takes the token off the entry open as fd; true when it holds none afterwards.
bool removeWorkToken(int fd);

// Whether the path still names the file open as fd: someone may have removed or
// replaced it since it was opened. A link at the path is not the file, even when it
// points to it: whoever removes by the name would remove the link.
bool stillNamed(int fd, const std::filesystem::path& path);

// The same for a name in the folder open as folder.
bool stillNamedAt(int fd, int folder, const char* name);

// Where an entry lies: its type, its file system and the mount it is reached through
// (a folder bound from elsewhere on the same file system is a mount of its own).
struct MountPlace
{
    mode_t type = 0;
    dev_t device = 0;
    // Zero where the system does not tell.
    std::uint64_t mount = 0;
    bool mountRoot = false;
};

// The place of the entry of that name in the folder open as folder, or of the folder
// itself for an empty name. Only what the system already knows is looked at: no link is
// followed, nothing is mounted and no network server is asked. False, with errno, when
// the entry cannot be looked at.
bool mountPlaceOf(int folder, const char* name, MountPlace& place);

// Whether the entry, found in the folder, lies on the folder's own mount: the same file
// system, and no mount point between them.
bool onSameMount(const MountPlace& folder, const MountPlace& entry);
} // namespace kovani::platform
