#include "platform/AtomicFile.h"
#include "platform/FileDescriptor.h"
#include "platform/SaveTemporaries.h"
#include "platform/UnnamedFile.h"

#include <cerrno>
#include <cstdio>
#include <string>
#include <functional>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kovani::platform
{
namespace
{
std::error_code lastError()
{
    return {errno, std::generic_category()};
}

// The file's own content is overwritten: less safe than a rename, so only for a
// file in a folder that allows no new entry. Nothing is truncated before the new
// bytes are written.
ReplaceResult writeInPlace(const std::filesystem::path& target, std::string_view bytes, std::error_code refused)
{
    const int fd = ::open(target.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return {ReplaceStatus::cannotOpen, refused};
    const bool written =
        writeAll(fd, bytes) && ::ftruncate(fd, static_cast<off_t>(bytes.size())) == 0 && ::fsync(fd) == 0;
    const auto error = lastError();
    const bool closed = ::close(fd) == 0;
    if (!written || !closed)
        return {ReplaceStatus::cannotWrite, written ? lastError() : error};
    return {ReplaceStatus::done, refused, true};
}

// The temporary is made without a name, marked as a save's and locked, and only then
// linked under a free temporary name: a save killed at any moment leaves nothing, or a
// temporary a later save knows for a killed save's. -1 where the file system cannot
// (no such files, no attributes), with the temporary's name left empty.
int makeMarkedTemporary(const std::filesystem::path& folder, const std::string& targetName, SaveTemporaryLock& lock,
                        std::filesystem::path& temporary)
{
    FileDescriptor fd(openUnnamedFile(folder));
    if (fd.get() < 0 || !markSaveTemporary(fd.get()) || !lock.hold(fd.get()))
        return -1;
    for (int attempt = 0; attempt < 16; ++attempt)
    {
        const auto name = folder / randomTemporaryName(targetName, saveTemporaryShape);
        const int failure = nameUnnamedFile(fd.get(), name);
        if (failure == 0)
        {
            temporary = name;
            return fd.release();
        }
        if (failure != EEXIST)
            break;
    }
    return -1;
}

void syncFolder(const std::filesystem::path& folder)
{
    const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0)
    {
        ::fsync(fd);
        ::close(fd);
    }
}
} // namespace

std::filesystem::path followLinks(const std::filesystem::path& path)
{
    auto current = path;
    for (int hop = 0; hop < 40; ++hop)
    {
        std::error_code error;
        if (!std::filesystem::is_symlink(std::filesystem::symlink_status(current, error)))
            return current;
        auto target = std::filesystem::read_symlink(current, error);
        if (error)
            return current;
        current = target.is_absolute() ? target : current.parent_path() / target;
    }
    return current;
}

ReplaceResult replaceFileContent(const std::filesystem::path& path, std::string_view bytes)
{
    return replaceFileContent(path, bytes, {});
}

ReplaceResult replaceFileContent(const std::filesystem::path& path, std::string_view bytes,
                                 const std::function<void()>& afterStep)
{
    const auto stepDone = [&afterStep]
    {
        if (afterStep)
            afterStep();
    };
    const auto target = followLinks(path);

    struct stat existing
    {
    };
    const bool targetExists = ::stat(target.c_str(), &existing) == 0;
    if (targetExists && !S_ISREG(existing.st_mode))
        return {ReplaceStatus::cannotOpen, std::make_error_code(std::errc::is_a_directory)};

    const auto folder = target.parent_path();
    removeStaleSaveTemporaries(target);
    std::filesystem::path temporary;
    SaveTemporaryLock temporaryLock;
    int fd = makeMarkedTemporary(folder, target.filename().string(), temporaryLock, temporary);
    // Where that cannot be, a named temporary, marked where the file system lets it: one
    // a save killed before it was marked stays.
    for (int attempt = 0; attempt < 16 && fd < 0; ++attempt)
    {
        temporary = folder / randomTemporaryName(target.filename().string(), saveTemporaryShape);
        fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST)
            break;
        // Locked while it is written, so another save never takes it for a stale one.
        if (fd >= 0 && !temporaryLock.claim(fd, temporary))
        {
            ::close(fd);
            fd = -1;
        }
        if (fd >= 0)
            markSaveTemporary(fd);
    }
    if (fd < 0)
    {
        const auto refused = lastError();
        if (targetExists && (refused.value() == EACCES || refused.value() == EPERM))
            return writeInPlace(target, bytes, refused);
        return {ReplaceStatus::cannotOpen, refused};
    }

    auto fail = [&](std::error_code error)
    {
        if (fd >= 0)
            ::close(fd);
        ::unlink(temporary.c_str());
        return ReplaceResult{ReplaceStatus::cannotWrite, error};
    };

    stepDone();
    if (targetExists && ::fchmod(fd, existing.st_mode & 07777) != 0)
        return fail(lastError());
    if (!writeAll(fd, bytes))
        return fail(lastError());
    if (::fsync(fd) != 0)
        return fail(lastError());
    const int closeResult = ::close(fd);
    fd = -1;
    if (closeResult != 0)
        return fail(lastError());
    stepDone();
    if (::rename(temporary.c_str(), target.c_str()) != 0)
        return fail(lastError());
    // The mark goes as the file becomes the target: it would stay on it, and on every copy
    // of it that keeps attributes. Before the rename, a save killed there would leave a
    // temporary no later save knows.
    temporaryLock.unmark();
    stepDone();

    syncFolder(folder);
    return {};
}
} // namespace kovani::platform
