#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace kovani::platform
{
// What the system says about drives: the mount table now ("/proc/self/mountinfo"),
// the configured mounts ("/etc/fstab"), and the folders that hold nothing but the
// mount points of removable drives ("/media", "/run/media").
struct MountTables
{
    std::string mountInfo;
    std::string fstab;
    std::vector<std::filesystem::path> removableRoots;
};

// The tables of this machine, read now; a table that cannot be read is empty.
MountTables systemMountTables();

// For a path where nothing is found: the place of the drive that would hold it, when
// the tables prove that drive is not mounted now. Proof is one of:
// - a mount point the configured mounts name lies on the path, and nothing is
//   mounted there now;
// - the path lies under a removable root, and no drive is mounted under that root
//   on the way to it (the place named is then the first folder missing on the path,
//   as the desktop removes a drive's folder with the drive).
// A path on a drive that is mounted gives none: what is not there was deleted. The
// path's links are followed as far as they lead, so a link into a drive counts.
std::optional<std::filesystem::path> unmountedDriveHolding(const std::filesystem::path& path,
                                                           const MountTables& tables);
} // namespace kovani::platform
