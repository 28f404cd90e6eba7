#include "platform/FileIdentity.h"

#include <fcntl.h>

namespace kovani::platform
{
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
} // namespace kovani::platform
