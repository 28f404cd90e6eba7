/*
 * Moves a file's bytes from one opened file to another, starting with copy_file_range and changing
 * to a read and write loop once the kernel refuses that call. The overload for path strings
 * forwards to the one for folder handles, which does the work. Hooks run in a fixed order: opened,
 * then chunk after each piece, then finished once the destination has closed without error.
 */
#include "kitdocument/ChunkedCopy.h"

#include <algorithm>
#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

#include "platform/FileDescriptor.h"

namespace kitdocument
{
namespace
{
using kovani::platform::FileDescriptor;

// Errors that mean this kernel or this pair of files cannot use copy_file_range, so an ordinary
// read and write may still succeed.
bool kernelCopyUnavailable(int error)
{
    return error == EXDEV || error == ENOSYS || error == EINVAL || error == EOPNOTSUPP || error == EBADF;
}
} // namespace

CopyFailure copyFileInChunks(const std::string& from, const std::string& to, std::vector<char>& buffer,
                             const CopyHooks& hooks, std::error_code* reason)
{
    return copyFileInChunks(FileAt{AT_FDCWD, from.c_str()}, FileAt{AT_FDCWD, to.c_str()}, buffer, hooks, reason);
}

CopyFailure copyFileInChunks(FileAt from, FileAt to, std::vector<char>& buffer, const CopyHooks& hooks,
                             std::error_code* reason)
{
    // Taken from errno right at the failure, before closing the files can change it.
    const auto fail = [reason](CopyFailure failure)
    {
        if (reason != nullptr)
            *reason = std::error_code(errno, std::generic_category());
        return failure;
    };
    FileDescriptor source(
        ::openat(from.folder, from.name, O_RDONLY | O_CLOEXEC | (hooks.refuseLinks ? O_NOFOLLOW : 0)));
    if (source.get() < 0)
        return fail(CopyFailure::cannotOpen);
    // Runs before the destination is opened with O_TRUNC, so a hook that throws here leaves an
    // existing destination as it was.
    if (hooks.opened)
        hooks.opened(source.get());
    FileDescriptor destination(::openat(to.folder, to.name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (destination.get() < 0)
        return fail(CopyFailure::cannotOpen);

    // Counts the bytes really moved, since a request may be served in part. With a known size of
    // 150 MiB, fully served requests are 64, 64 and 22 MiB.
    std::uintmax_t copied = 0;
    bool useKernelCopy = true;
    while (!hooks.knownSize || copied < *hooks.knownSize)
    {
        ssize_t count = -1;
        if (useKernelCopy)
        {
            // One request copies a whole file up to the limit; a larger one is copied in
            // pieces of the limit, so the hooks still run while it copies.
            const std::uintmax_t wanted =
                hooks.knownSize ? std::min<std::uintmax_t>(*hooks.knownSize - copied, kernelCopyRequestLimit)
                                : kernelCopyRequestLimit;
            // The null offsets make the kernel use and advance both files' own positions, so the
            // read and write loop can take over at the same byte.
            count = ::copy_file_range(source.get(), nullptr, destination.get(), nullptr,
                                      static_cast<std::size_t>(wanted), 0);
            if (count < 0 && kernelCopyUnavailable(errno))
            {
                useKernelCopy = false;
                continue;
            }
            if (count < 0 && errno == EINTR)
                continue;
            if (count < 0)
                return fail(errno == EIO ? CopyFailure::cannotRead : CopyFailure::cannotWrite);
        }
        else
        {
            // The buffer must not be empty: a read of zero bytes returns 0, which ends the loop
            // like the end of the file.
            count = ::read(source.get(), buffer.data(), buffer.size());
            if (count < 0 && errno == EINTR)
                continue;
            if (count < 0)
                return fail(CopyFailure::cannotRead);
            if (!kovani::platform::writeAll(destination.get(), {buffer.data(), static_cast<std::size_t>(count)}))
                return fail(CopyFailure::cannotWrite);
        }
        // A source shorter than knownSize also ends here and still counts as a success; the
        // finished hook gets the real byte count to compare.
        if (count == 0)
            break;
        copied += static_cast<std::uintmax_t>(count);
        if (hooks.chunk)
            hooks.chunk(static_cast<std::size_t>(count));
    }

    // Some file systems report a failed write only at close, so the copy is not complete until
    // this succeeds.
    if (!destination.close())
        return fail(CopyFailure::cannotFinish);
    if (hooks.finished)
        hooks.finished(source.get(), copied);
    return CopyFailure::none;
}
} // namespace kitdocument
