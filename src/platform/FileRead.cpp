/*
 * Opens a file once, takes its status from the open descriptor and reads through that same
 * descriptor, so the checks and the bytes concern one file even if the name changes hands
 * meanwhile. Both constructors end in checkOpened, which stores the first problem it meets.
 * readInto returns that stored problem before it touches the descriptor, so a caller may skip
 * asking for it first.
 */
#include "platform/FileRead.h"

#include <algorithm>
#include <cerrno>

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/FileDescriptor.h"

namespace kovani::platform
{
namespace
{

// Megabytes are used only for exact multiples, so the size is never rounded: 67108864 gives "64
// MB", 1048577 stays "1048577 bytes".
std::string sizeText(std::uintmax_t bytes)
{
    if (bytes >= 1024 * 1024 && bytes % (1024 * 1024) == 0)
        return fmt::format("{} MB", bytes / (1024 * 1024));
    return fmt::format("{} bytes", bytes);
}
} // namespace

FileContent readRegularFile(const std::filesystem::path& path, std::uintmax_t maxBytes)
{
    FileContent content;
    OpenedFile file(path);
    content.problem = file.readInto(content.bytes, maxBytes);
    return content;
}

OpenedFile::OpenedFile(int folder, const char* name)
    : descriptor(::openat(folder, name, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | O_NOFOLLOW))
{
    checkOpened();
}

OpenedFile::OpenedFile(const std::filesystem::path& path)
    : descriptor(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC))
{
    checkOpened();
}

void OpenedFile::checkOpened()
{
    // The order matters: fstat needs a valid descriptor, and st_mode means something only once
    // fstat has filled info.
    if (descriptor.get() < 0)
        openProblem = FileReadProblem::cannotOpen;
    else if (::fstat(descriptor.get(), &info) != 0)
        openProblem = FileReadProblem::cannotRead;
    else if (!S_ISREG(info.st_mode))
        openProblem = FileReadProblem::notRegularFile;
}

FileReadProblem OpenedFile::readInto(std::string& bytes, std::uintmax_t maxBytes)
{
    // Emptied before the first early return, so a refused file never leaves the bytes of an
    // earlier read behind.
    bytes.clear();
    if (openProblem != FileReadProblem::none)
        return openProblem;
    if (static_cast<std::uintmax_t>(info.st_size) > maxBytes)
        return FileReadProblem::tooLarge;
    // Straight into the buffer, one byte more than the size so that the end is seen
    // without growing it; a file that grows while it is read is held to the same limit.
    std::size_t filled = 0;
    bytes.resize(static_cast<std::size_t>(info.st_size) + 1);
    // A 10-byte file gets an 11-byte buffer: the first read gives 10 of the 11 asked for, and that
    // short count ends the loop.
    for (;;)
    {
        if (filled == bytes.size())
        {
            if (filled > maxBytes)
            {
                bytes.clear();
                return FileReadProblem::tooLarge;
            }
            // Doubles up to one byte past the limit, the byte that tells a file over the limit
            // from one exactly at it. With maxBytes 100, a full buffer of 60 grows to 101, not
            // 120.
            bytes.resize(static_cast<std::size_t>(std::min<std::uintmax_t>(maxBytes + 1, filled * 2)));
        }
        const auto wanted = bytes.size() - filled;
        const auto count = ::read(descriptor.get(), bytes.data() + filled, wanted);
        if (count == 0)
            break;
        if (count < 0)
        {
            // An interrupted read delivered nothing, so filled is unchanged and the same read is
            // asked for again.
            if (errno == EINTR)
                continue;
            bytes.clear();
            return FileReadProblem::cannotRead;
        }
        filled += static_cast<std::size_t>(count);
        // A regular file gives less than asked only at its end: no second call to hear it.
        if (static_cast<std::size_t>(count) < wanted)
            break;
    }
    if (filled > maxBytes)
    {
        bytes.clear();
        return FileReadProblem::tooLarge;
    }
    bytes.resize(filled);
    return FileReadProblem::none;
}

std::string describeFileReadProblem(FileReadProblem problem, const std::string& name, std::uintmax_t maxBytes)
{
    switch (problem)
    {
    case FileReadProblem::none: return {};
    case FileReadProblem::cannotOpen: return fmt::format("Cannot open {}.", name);
    case FileReadProblem::notRegularFile: return fmt::format("{} is not a regular file.", name);
    case FileReadProblem::tooLarge: return fmt::format("{} is larger than {}.", name, sizeText(maxBytes));
    case FileReadProblem::cannotRead: return fmt::format("Cannot read {}.", name);
    }
    return {};
}
} // namespace kovani::platform
