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
NewFileResult writeNewFileExclusively(const std::filesystem::path& to, std::string_view bytes)
{
    auto pattern = (to.parent_path() / ("." + to.filename().string() + ".new-XXXXXX")).string();
    const int fd = ::mkstemp(pattern.data());
    if (fd < 0)
        return {NewFileStatus::cannotCreate, {errno, std::generic_category()}};
    const std::filesystem::path temporary(pattern);
    NewFileResult result;
    for (std::size_t written = 0; written < bytes.size();)
    {
        const auto count = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
        {
            result = {NewFileStatus::cannotWrite, {errno, std::generic_category()}};
            break;
        }
        written += static_cast<std::size_t>(count);
    }
    if (result.status == NewFileStatus::done && ::fsync(fd) != 0)
        result = {NewFileStatus::cannotWrite, {errno, std::generic_category()}};
    if (::close(fd) != 0 && result.status == NewFileStatus::done)
        result = {NewFileStatus::cannotWrite, {errno, std::generic_category()}};
    if (result.status == NewFileStatus::done)
        if (const auto error = publishFileExclusively(temporary, to))
            result = {NewFileStatus::cannotPublish, error};
    // After a rename this names nothing; after the hard-link fallback or a failure it is the temporary.
    std::error_code ignored;
    std::filesystem::remove(temporary, ignored);
    return result;
}
} // namespace kovani::platform
