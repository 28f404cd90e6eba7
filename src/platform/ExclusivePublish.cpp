#include "platform/ExclusivePublish.h"

#include "platform/FileDescriptor.h"
#include "platform/SaveTemporaries.h"
#include "platform/WorkEntries.h"
#include "platform/WorkRecords.h"

#include <cerrno>
#include <cstdio>
#include <string>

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
    return publishFolderExclusively(from, to, {}, rename);
}

std::error_code publishFolderExclusively(const std::filesystem::path& from, const std::filesystem::path& to,
                                         const std::filesystem::path& recordsFolder, NoReplaceRename rename,
                                         const std::function<void()>& afterStep)
{
    const int error = rename(from.c_str(), to.c_str());
    if (error == 0)
        return {0, std::system_category()};
    if (!isExclusiveRenameUnsupported(error))
        return {error, std::generic_category()};

    const auto step = [&afterStep]
    {
        if (afterStep)
            afterStep();
    };
    // Claim the name first: mkdir never replaces, and rename(2) moves a folder
    // only over an empty one, so nothing that appears meanwhile is lost. The claim is
    // recorded first, so a kill before the move leaves no empty folder for good.
    WorkRecord claim(recordsFolder);
    claim.reserve(to, RecordedKind::emptyFolder);
    step();
    if (::mkdir(to.c_str(), 0700) != 0)
    {
        const std::error_code failure(errno, std::generic_category());
        claim.withdraw();
        return failure;
    }
    step();
    {
        const FileDescriptor claimed(::open(to.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (claimed.get() >= 0)
            claim.note(claimed.get());
    }
    step();
    if (::rename(from.c_str(), to.c_str()) != 0)
    {
        const int renameError = errno;
        ::rmdir(to.c_str());
        return {renameError, std::generic_category()};
    }
    step();
    return {0, std::system_category()};
}
namespace
{
// ".new-" and the six letters or digits mkstemp would use, the shape these names always had.
constexpr TemporaryNameShape newFileShape{".new-", 6, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789"};

std::filesystem::path folderOf(const std::filesystem::path& file)
{
    return file.parent_path().empty() ? std::filesystem::path(".") : file.parent_path();
}
} // namespace

bool isNewFileTemporaryName(std::string_view name)
{
    return isTemporaryNameOfShape(name, newFileShape);
}

bool isNewFileTemporaryOf(std::string_view name, std::string_view targetName)
{
    return isTemporaryNameOfShapeFor(name, newFileShape, targetName);
}

void removeStaleNewFileTemporaries(const std::filesystem::path& folder)
{
    removeStaleWorkEntries(folder, WorkEntryKind::file, isNewFileTemporaryName);
}

NewFileResult writeNewFileExclusively(const std::filesystem::path& to, std::string_view bytes)
{
    const auto folder = folderOf(to);
    const auto targetName = to.filename().string();
    // Beside the user's files a name proves nothing: a leftover goes to the Trash.
    removeStaleWorkEntries(
        folder, WorkEntryKind::file,
        [&targetName](std::string_view name) { return isNewFileTemporaryOf(name, targetName); },
        [](const OpenStaleEntry&) { return StaleEntryVerdict::moveToTrash; });

    // Created with 0666 like every other file the app writes, so the umask (and a
    // folder's default ACL) decides who may read it; held locked until published, so
    // a cleaner never takes it for a killed writer's leftover.
    std::filesystem::path temporary;
    SaveTemporaryLock temporaryLock;
    int fd = -1;
    int createError = EEXIST;
    for (int attempt = 0; attempt < 64 && fd < 0 && createError == EEXIST; ++attempt)
    {
        temporary = folder / randomTemporaryName(targetName, newFileShape);
        fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd < 0)
            createError = errno;
        else if (!temporaryLock.claim(fd, temporary))
        {
            ::close(fd);
            fd = -1;
        }
    }
    if (fd < 0)
        return {NewFileStatus::cannotCreate, {createError, std::generic_category()}};
    NewFileResult result;
    if (!writeAll(fd, bytes))
        result = {NewFileStatus::cannotWrite, {errno, std::generic_category()}};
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
