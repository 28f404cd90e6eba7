#include "platform/ExclusivePublish.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kovani::platform
{
int systemNoReplaceRename(const char* from, const char* to)
{
    if (::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0)
        return 0;
    return errno;
}

bool isExclusiveRenameUnsupported(int error)
{
    return error == ENOTSUP || error == ENOSYS || error == EOPNOTSUPP || error == EINVAL;
}

std::error_code publishFileExclusively(const std::filesystem::path& from, const std::filesystem::path& to,
                                       NoReplaceRename rename)
{
    const int error = rename(from.c_str(), to.c_str());
    if (error == 0)
        return {0, std::system_category()};

    if (isExclusiveRenameUnsupported(error))
    {
        std::error_code linkError;
        std::filesystem::create_hard_link(from, to, linkError);
        return linkError;
    }
    return {error, std::generic_category()};
}

std::error_code publishFolderExclusively(const std::filesystem::path& from, const std::filesystem::path& to,
                                         NoReplaceRename rename)
{
    const int error = rename(from.c_str(), to.c_str());
    if (error == 0)
        return {0, std::system_category()};
    if (!isExclusiveRenameUnsupported(error))
        return {error, std::generic_category()};

    // Claim the name first: mkdir never replaces, and rename(2) moves a folder
    // only over an empty one, so nothing that appears meanwhile is lost.
    if (::mkdir(to.c_str(), 0700) != 0)
        return {errno, std::generic_category()};
    if (::rename(from.c_str(), to.c_str()) != 0)
    {
        const int renameError = errno;
        ::rmdir(to.c_str());
        return {renameError, std::generic_category()};
    }
    return {0, std::system_category()};
}
} // namespace kovani::platform
