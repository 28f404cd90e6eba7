#pragma once

#include <filesystem>

#include <sys/stat.h>

namespace kovani::platform
{
// Whether the two describe one file.
inline bool sameFile(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Whether the path still names the file open as fd: someone may have removed or
// replaced it since it was opened. A link at the path is not the file, even when it
// points to it: whoever removes by the name would remove the link.
bool stillNamed(int fd, const std::filesystem::path& path);

// The same for a name in the folder open as folder.
bool stillNamedAt(int fd, int folder, const char* name);
} // namespace kovani::platform
